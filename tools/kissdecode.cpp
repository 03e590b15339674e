// kissdecode: decodes KISS recordings into the monitor's text, one frame's
// text after another, on standard output.
//
//   kissdecode [FILE...]     FILE "-" or none: standard input
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frames/ax25.h"
#include "frames/kiss.h"

namespace {

constexpr size_t io_buf_size = 1 << 20;  // few large reads and writes
char file_buf[io_buf_size];
char stdin_buf[io_buf_size];
char out_buf[io_buf_size];

const char usage[] =
    "usage: kissdecode [FILE...]\n"
    "Decodes KISS recordings (raw byte files of a TNC's stream) into one text\n"
    "per AX.25 frame, as the monitor shows it, on standard output.\n"
    "With no FILE, or when FILE is -, reads standard input.\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n";

enum class outcome { done, read_error, write_error };

// Decodes one stream to standard output; errno tells the cause of an error.
outcome decode(FILE* in) {
    kiss_reset_file();
    int n;
    while ((n = kiss_read_file(frame_buf, in)) >= 0) {
        ax25_format(frame_buf, n);
        size_t len = strlen(line_buf);
        if (fwrite_unlocked(line_buf, 1, len, stdout) != len) return outcome::write_error;
    }
    return ferror(in) ? outcome::read_error : outcome::done;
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
        outcome r = decode(in);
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
