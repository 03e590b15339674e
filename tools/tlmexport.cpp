// tlmexport: the telemetry history of a recording as CSV, or as a picture.
//
//   tlmexport [options] FILE      FILE: an ascii dump or a raw recording
//
// Every frame goes through the monitor's own steps: the decoded text of each
// frame, whatever it is addressed to, is searched for the satellite names
// (identify_satellite, as the monitor loop calls it; it loads the calibration
// file when the satellite changes), the pairs of a UI frame to TLM are
// read and calibrated as the telemetry display does, and a STATUS frame is
// read with the current satellite's bit layout. So each value in the export
// is the value the screen showed. Only UI frames give rows: for another kind
// of frame to TLM the display would parse whatever its stale information
// pointer still designates.
//
// CSV (RFC 4180, CR LF records, header row):
//   time_utc,frame,satellite,channel,name,raw,value,unit
//   2026-12-22T14:46:43Z,3,PACSAT,12,BATT VOLTS,46,2.875,V
// time_utc is the UI stamp of an ascii dump (empty for a raw recording, which
// holds no times); frame counts every frame of the input from 1; channel and
// raw are decimal; value has the display's three decimals, and is empty with
// name and unit for a channel without calibration. Status rows (--status)
// have no channel; raw is the byte the field comes from, value the field.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/console.h"
#include "frames/ax25.h"
#include "frames/kiss.h"
#include "telemetry/sat.h"
#include "telemetry/show.h"
#include "tools/tlm_csv.h"
#include "tools/tlm_dump.h"
#include "tools/tlm_out.h"
#include "tools/tlm_plot.h"

namespace {

const char usage[] =
    "usage: tlmexport [options] FILE\n"
    "Exports the telemetry of a recording: an ascii dump (the decoded lines, with the\n"
    "UTC time of each UI frame) or a raw recording (the KISS byte stream; frames are\n"
    "numbered, times are empty). The satellite is followed and its calibration file\n"
    "applied exactly as the monitor does.\n"
    "\n"
    "  -o, --output FILE  write to FILE (made whole or not at all) instead of stdout\n"
    "  --cal DIR          calibration files PACSAT, DOVE, WEBER, LUSAT from DIR\n"
    "                     (default: the working directory)\n"
    "  --format KIND      ascii or raw (default: told from the file's first bytes)\n"
    "  --status           status frames as rows too: TXA, TXB, TX Pwr, SbT, BCR\n"
    "  --sat NAME         only frames heard while NAME is the current satellite\n"
    "  --plot CHANNELS    draw these channels over time into --output FILE.png\n"
    "                     instead of CSV, one panel per unit (needs gnuplot);\n"
    "                     CHANNELS: comma-separated hex numbers (0C) or names\n"
    "                     (\"BATT VOLTS\", any case)\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "CSV columns: time_utc,frame,satellite,channel,name,raw,value,unit\n"
    "Exit status: 0 done, 1 an input, output or calibration error, 2 a usage error.\n";

enum class input_kind { detect, ascii, raw };

struct options {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* cal_dir = nullptr;
    input_kind kind = input_kind::detect;
    bool status_rows = false;
    int sat = -1;                          // -1: every satellite
    const char* plot = nullptr;
};

options opt;

FILE* out = nullptr;                       // the CSV stream: stdout or the temporary file
uint64_t frame_no = 0;

constexpr size_t out_buf_size = 1 << 20;
char out_buf[out_buf_size];
char in_buf[1 << 16];

[[noreturn]] void fail(const char* what, int err) {
    fprintf(stderr, "tlmexport: %s: %s\n", what, strerror(err));
    out_discard();
    exit(1);
}

[[noreturn]] void fail_msg(const char* msg) {
    fprintf(stderr, "tlmexport: %s\n", msg);
    out_discard();
    exit(1);
}

[[noreturn]] void usage_error(const char* msg, const char* arg) {
    fprintf(stderr, "tlmexport: %s%s\n", msg, arg ? arg : "");
    fputs(usage, stderr);
    exit(2);
}

// Absolute, so that the rename still finds it after a change into --cal DIR.
std::string absolute(const char* path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) fail("working directory", errno);
    return std::string(cwd) + "/" + path;
}

// ---- CSV ----

// Name and unit of each channel of the current calibration, worked out when
// the table is loaded: the name with the blanks (and the line feed of a short
// line) at its end trimmed, and both as CSV fields.
struct channel_label {
    char name[sizeof(cal_entry::name)];
    csv_field name_csv;
    csv_field unit_csv;
};
channel_label labels[cal_channels];

void labels_refresh() {
    for (int k = 0; k < cal_channels; k++) {
        channel_label& l = labels[k];
        memcpy(l.name, cal_table[k].name, sizeof l.name);
        size_t n = strnlen(l.name, sizeof l.name - 1);
        while (n > 0 && (l.name[n - 1] == ' ' || l.name[n - 1] == '\t' || l.name[n - 1] == '\n' ||
                         l.name[n - 1] == '\r'))
            n--;
        l.name[n] = '\0';
        csv_escape(&l.name_csv, l.name, n);
        csv_escape(&l.unit_csv, cal_table[k].unit, strnlen(cal_table[k].unit, sizeof cal_table[k].unit - 1));
    }
}

// ---- plot ----

struct plot_pick {
    int channel = -1;                      // a channel number, or
    std::string name;                      // a channel name, upper case
};
std::vector<plot_pick> picks;
std::vector<plot_series> series;
std::map<int, size_t> series_of;           // satellite * 256 + channel -> index in series

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void parse_picks(const char* text) {
    std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty()) {
            plot_pick pick;
            bool number = item.size() <= 2;
            for (char c : item) number = number && isxdigit(static_cast<unsigned char>(c));
            if (number)
                pick.channel = static_cast<int>(strtol(item.c_str(), nullptr, 16));
            else
                pick.name = upper(item);
            picks.push_back(pick);
        }
        start = end + 1;
    }
    if (picks.empty()) usage_error("--plot needs at least one channel", nullptr);
}

bool picked(int channel) {
    for (const plot_pick& p : picks)
        if (p.channel == channel || (p.channel < 0 && p.name == upper(labels[channel].name)))
            return true;
    return false;
}

// Which channels of the current calibration are picked, worked out once per table.
bool pick_of[cal_channels];

void picks_refresh() {
    for (int k = 0; k < cal_channels; k++) pick_of[k] = picked(k);
}

double time_value(const char* iso) {
    struct tm t{};
    t.tm_year = atoi(iso) - 1900;
    t.tm_mon = atoi(iso + 5) - 1;
    t.tm_mday = atoi(iso + 8);
    t.tm_hour = atoi(iso + 11);
    t.tm_min = atoi(iso + 14);
    t.tm_sec = atoi(iso + 17);
    return static_cast<double>(timegm(&t));
}

void plot_point_add(const char* time, int channel, float value) {
    if (!std::isfinite(value)) return;
    int key = cur_sat * 256 + channel;
    auto it = series_of.find(key);
    size_t i;
    if (it == series_of.end()) {
        char number[4];
        snprintf(number, sizeof number, "%02X", channel);
        plot_series s;
        s.label = std::string(sat_names[cur_sat]) + " " + number + " " + labels[channel].name;
        s.unit = cal_table[channel].unit;
        s.sat = cur_sat;
        series.push_back(std::move(s));
        i = series.size() - 1;
        series_of[key] = i;
    } else {
        i = it->second;
    }
    double x = time[0] ? time_value(time) : static_cast<double>(frame_no);
    series[i].points.push_back({x, value});
}

// ---- frames ----

// The rows of one decoded frame whose text is in line_buf. info is the
// information text of a UI frame, or null for every other frame.
void handle_frame(const char* time, const char* info) {
    identify_satellite();
    if (sat_changed) {
        labels_refresh();
        if (opt.plot) picks_refresh();
        sat_changed = 0;
    }
    if (info == nullptr || (opt.sat >= 0 && cur_sat != opt.sat)) return;

    if (!opt.plot) csv_frame(time, frame_no, cur_sat < sat_count ? sat_names[cur_sat] : nullptr);
    if (strstr(line_buf, ">TLM")) {
        const size_t len = strlen(info);
        size_t pos = 0;
        uint16_t ch16, raw16;
        while (tlm_next_pair(info, len, &pos, &ch16, &raw16)) {
            // Looked up, like the display, by the low 8 bits of each number.
            const uint8_t ch = static_cast<uint8_t>(ch16), raw = static_cast<uint8_t>(raw16);
            const bool valid = ch < cal_channels && cal_table[ch].valid == 1;
            if (opt.plot) {
                if (valid && pick_of[ch]) plot_point_add(time, ch, cal_value(cal_table[ch], raw));
                continue;
            }
            if (valid) {
                // The display's digits: "%.3f" of the float, as its "%7.3f" without the padding.
                char value[csv_value_max];
                const float v = cal_value(cal_table[ch], raw);
                size_t value_len = static_cast<size_t>(
                    std::to_chars(value, value + csv_value_max, static_cast<double>(v),
                                  std::chars_format::fixed, 3).ptr - value);
                csv_row(out, ch, labels[ch].name_csv, raw, value, value_len, labels[ch].unit_csv);
            } else {
                csv_row(out, ch, csv_field{}, raw, "", 0, csv_field{});
            }
        }
    } else if (strstr(line_buf, ">STATUS") && opt.status_rows && !opt.plot) {
        tx_status s;
        if (!tx_status_read(info, cur_sat, &s)) return;
        auto field = [](const char* name, unsigned raw, unsigned value) {
            csv_field f;
            csv_escape(&f, name, strlen(name));
            char text[4];
            size_t len = static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
            csv_row(out, -1, f, raw, text, len, csv_field{});
        };
        field("TXA", s.tx_byte, s.txa);
        field("TXB", s.tx_byte, s.txb);
        field("TX Pwr", s.pwr_byte, s.pwr);
        if (s.has_sbt) field("SbT", s.sbt_byte, s.sbt);
        field("BCR", s.bcr, s.bcr);
    }
}

void export_raw(FILE* in) {
    kiss_reset_file();
    int n;
    while ((n = kiss_read_file(frame_buf, in)) >= 0) {
        frame_no++;
        info_text = nullptr;               // set again only by a UI frame
        ax25_format(frame_buf, n);
        handle_frame("", info_text);
    }
}

void export_ascii(FILE* in) {
    static dump_reader reader;
    dump_open(&reader, in);
    int n;
    while ((n = dump_read_frame(&reader, line_buf)) >= 0) {
        frame_no++;
        char iso[iso_time_size];
        // A UI frame's text: header, stamp, information text.
        bool ui = dump_stamp_iso(line_buf, static_cast<size_t>(n), iso);
        handle_frame(ui ? iso : "", ui ? line_buf + header_len + stamp_len : nullptr);
    }
    dump_close(&reader);
}

// An ascii dump starts with an address header; a raw recording holds FENDs.
input_kind detect(FILE* in) {
    char sample[4096];
    size_t n = fread(sample, 1, sizeof sample, in);
    if (ferror(in)) fail(opt.input, errno);
    if (fseek(in, 0, SEEK_SET) != 0) {
        // A pipe: only what was read can tell, and it cannot be read again.
        fail_msg("cannot tell the kind of a stream that cannot be rewound; give --format");
    }
    if (dump_is_header(sample, n)) return input_kind::ascii;
    return memchr(sample, 0xC0, n) ? input_kind::raw : input_kind::ascii;
}

void parse_args(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage_error("missing value after ", a);
            return argv[++i];
        };
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            fputs(usage, stdout);
            exit(0);
        } else if (strcmp(a, "-V") == 0 || strcmp(a, "--version") == 0) {
            puts("tlmexport " SATMON_VERSION);
            exit(0);
        } else if (strcmp(a, "-o") == 0 || strcmp(a, "--output") == 0) {
            opt.output = value();
        } else if (strcmp(a, "--cal") == 0) {
            opt.cal_dir = value();
        } else if (strcmp(a, "--format") == 0) {
            const char* k = value();
            if (strcmp(k, "ascii") == 0) opt.kind = input_kind::ascii;
            else if (strcmp(k, "raw") == 0) opt.kind = input_kind::raw;
            else usage_error("--format is ascii or raw, not ", k);
        } else if (strcmp(a, "--status") == 0) {
            opt.status_rows = true;
        } else if (strcmp(a, "--sat") == 0) {
            std::string name = upper(value());
            for (int s = 0; s < sat_count; s++)
                if (name == sat_names[s]) opt.sat = s;
            if (opt.sat < 0) usage_error("--sat is PACSAT, DOVE, WEBER or LUSAT, not ", argv[i]);
        } else if (strcmp(a, "--plot") == 0) {
            opt.plot = value();
        } else if (a[0] == '-' && a[1] != '\0') {
            usage_error("unknown option ", a);
        } else if (opt.input) {
            usage_error("only one input file: ", a);
        } else {
            opt.input = a;
        }
    }
    if (!opt.input) usage_error("no input file", nullptr);
    if (opt.plot) {
        if (!opt.output) usage_error("--plot needs --output FILE.png", nullptr);
        parse_picks(opt.plot);
    }
}

}  // namespace

// identify_satellite's way out when a calibration file is missing. The
// monitor ends there; so does the export, with nothing written.
void quit_program(int status, const char* message) {
    (void)status;
    (void)message;
    char cwd[4096];
    std::string msg = std::string("no calibration file ") +
                      (cur_sat < sat_count ? sat_names[cur_sat] : "?") + " in " +
                      (getcwd(cwd, sizeof cwd) ? cwd : ".") + " (needed from frame " +
                      std::to_string(frame_no) + " on); --cal DIR names another directory";
    fail_msg(msg.c_str());
}

int main(int argc, char** argv) {
    parse_args(argc, argv);
    if (opt.plot && !plot_have_gnuplot())
        fail_msg("--plot draws with gnuplot, which is not installed (Debian: apt-get install "
                 "gnuplot-nox)");

    FILE* in = strcmp(opt.input, "-") == 0 ? stdin : fopen(opt.input, "rb");
    if (!in) fail(opt.input, errno);
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) fail(opt.input, EISDIR);
    setvbuf(in, in_buf, _IOFBF, sizeof in_buf);
    input_kind kind = opt.kind == input_kind::detect ? detect(in) : opt.kind;

    std::string out_path = opt.output ? absolute(opt.output) : "";
    if (opt.output) {
        out = out_open(out_path.c_str());
        if (!out) fail(opt.output, errno);
    } else {
        out = stdout;
    }
    if (!opt.plot) {
        setvbuf(out, out_buf, _IOFBF, out_buf_size);
        fputs(csv_header, out);
    }
    if (opt.cal_dir && chdir(opt.cal_dir) != 0) fail(opt.cal_dir, errno);

    labels_refresh();
    if (kind == input_kind::raw) export_raw(in);
    else export_ascii(in);
    if (ferror(in)) fail(opt.input, errno);
    if (in != stdin) fclose(in);

    if (opt.plot) {
        if (series.empty()) fail_msg("none of the channels to plot has a calibrated value in the input");
        fclose(out);                       // gnuplot writes the picture by name
        out = nullptr;
        const char* base = strrchr(opt.input, '/');
        std::string title = std::string("telemetry of ") + (base ? base + 1 : opt.input);
        if (plot_write(series, kind == input_kind::ascii, title, out_tmp_name()) != 0)
            fail_msg("no picture written");
        struct stat ps;
        if (stat(out_tmp_name(), &ps) != 0 || ps.st_size == 0) fail_msg("gnuplot wrote no picture");
    }
    if (out == stdout) {
        if (fflush(stdout) != 0 || ferror(stdout)) fail("standard output", errno);
    } else if (!out_commit(out)) {
        fail(opt.output, errno);
    }
    return 0;
}
