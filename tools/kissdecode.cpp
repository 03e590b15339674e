// kissdecode: decodes KISS recordings into the monitor's text, one frame's
// text after another, on standard output.
//
//   kissdecode [FILE...]     FILE "-" or none: standard input
//
// A FILE is a raw KISS recording or a pcap capture (told by its first bytes).
// A UI frame's stamp is the capture's time, or the time of decoding for raw
// KISS, which holds no times.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frames/ax25.h"
#include "frames/kiss.h"
#include "frames/recording.h"

namespace {

constexpr size_t io_buf_size = 1 << 20;  // few large reads and writes
char file_buf[io_buf_size];
char stdin_buf[io_buf_size];
char out_buf[io_buf_size];

const char usage[] =
    "usage: kissdecode [FILE...]\n"
    "Decodes KISS recordings into one text per AX.25 frame, as the monitor shows\n"
    "it, on standard output. A FILE is a raw recording (the TNC's KISS byte\n"
    "stream) or a pcap capture (satmon --pcap, Wireshark), told by its first bytes.\n"
    "A UI frame's stamp is the capture's time of the frame; a raw recording holds\n"
    "no times, so its frames are stamped with the time of decoding.\n"
    "With no FILE, or when FILE is -, reads standard input.\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n";

enum class outcome { done, read_error, write_error };

// Decodes one stream to standard output; errno tells the cause of an error.
// What a capture held besides its frames is said on standard error.
outcome decode(FILE* in, const char* name) {
    static recording r;
    if (!recording_open(r, in)) return outcome::read_error;
    int n;
    outcome result = outcome::done;
    while ((n = recording_read(r, frame_buf)) >= 0) {
        ax25_format(frame_buf, n);
        size_t len = strlen(line_buf);
        if (fwrite_unlocked(line_buf, 1, len, stdout) != len) {
            result = outcome::write_error;
            break;
        }
    }
    if (result == outcome::done && recording_error(r)) result = outcome::read_error;
    const int err = errno;
    recording_close(r);
    if (r.kind == recording_kind::pcap && result == outcome::done) {
        if (r.pcap_begin != pcap_status::ok)
            fprintf(stderr, "kissdecode: %s: pcap header cut short\n", name);
        else if (r.pcap.link_type != pcap_link_ax25_kiss)
            fprintf(stderr,
                    "kissdecode: %s: link type %u, not AX.25 KISS (202): %u records skipped\n",
                    name, r.pcap.link_type, r.pcap.skipped_link);
        if (r.pcap.skipped_size)
            fprintf(stderr,
                    "kissdecode: %s: %u records too short or too long for a frame skipped\n", name,
                    r.pcap.skipped_size);
        if (r.pcap.truncated)
            fprintf(stderr, "kissdecode: %s: the last record is cut short\n", name);
    }
    errno = err;
    return result;
}

void report(const char* name, int err) {
    fprintf(stderr, "kissdecode: %s: %s\n", name, strerror(err));
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        if (strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (strcmp(argv[first], "--help") == 0 || strcmp(argv[first], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(argv[first], "--version") == 0 || strcmp(argv[first], "-V") == 0) {
            puts("kissdecode " SATMON_VERSION);
            return 0;
        }
        fprintf(stderr, "kissdecode: unknown option %s\n", argv[first]);
        fputs(usage, stderr);
        return 2;
    }
    setvbuf(stdin, stdin_buf, _IOFBF, io_buf_size);
    setvbuf(stdout, out_buf, _IOFBF, io_buf_size);

    static const char* const stdin_only[] = {"-"};
    const char* const* names = first < argc ? argv + first : stdin_only;
    int count = first < argc ? argc - first : 1;
    int status = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = names[i];
        bool is_stdin = strcmp(name, "-") == 0;
        FILE* in = is_stdin ? stdin : fopen(name, "rb");
        if (!in) {
            report(name, errno);
            status = 1;
            continue;
        }
        if (!is_stdin) setvbuf(in, file_buf, _IOFBF, io_buf_size);
        outcome r = decode(in, is_stdin ? "standard input" : name);
        int err = errno;
        if (!is_stdin) fclose(in);
        if (r == outcome::write_error) {
            report("standard output", err);
            return 1;
        }
        if (r == outcome::read_error) {
            report(name, err);
            status = 1;
        }
    }
    if (fflush(stdout) != 0) {
        report("standard output", errno);
        return 1;
    }
    return status;
}
