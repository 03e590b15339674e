// station_outputs_driver: feeds frame events from standard input through the
// MQTT and SiDS outputs, for the end-to-end tests of those outputs alone.
// One event per line, six fields separated by tabs:
//
//   TIME_US  SAT  HEX  JSON  TELEMETRY  STATUS
//
// TIME_US is the reception time in microseconds of UTC, SAT 0 to 3 or -, HEX
// the whole AX.25 frame, JSON the frame's JSON line, TELEMETRY and STATUS
// JSON objects or empty. With --wait it stays after the end of its input
// until both outputs have delivered everything (or SIGTERM).
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "station/frame_event.h"
#include "station/mqtt.h"
#include "station/sids.h"

namespace {

// A type that a signal handler may write; volatile makes the loops in main read it afresh each
// time.
volatile sig_atomic_t stop_signal = 0;

void on_signal(int) { stop_signal = 1; }

// Exits with 2 for a wrong command line; an output that cannot be opened ends main with 1.
[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "station_outputs_driver: %s\n", why);
    std::fprintf(stderr,
                 "usage: station_outputs_driver [--mqtt URL [--mqtt-password-file FILE] [--mqtt-ca FILE]"
                 " [--mqtt-queue N]]\n"
                 "       [--sids URL --callsign CALL --lat DEG --lon DEG [--sids-spool DIR] [--sids-timeout MS]]\n"
                 "       [--dir DIR] [--wait] [--linger MS] < events\n");
    std::exit(2);
}

// Accepts the text only if strtod uses all of it: "12x", an empty string and a value out of range
// all end in usage().
double number(const char* s, const char* what) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s, &end);
    if (errno || end == s || *end)
        usage((std::string("bad number for ") + what).c_str());
    return v;
}

// Returns 0 to 15, or -1 for anything else, which parse_event takes as a bad line.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Splits one input line into f; false when it is not six fields.
bool parse_event(std::string line, station_frame& f) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Split by hand so that empty fields survive: a line ending in two tabs has an empty TELEMETRY
    // and an empty STATUS and still counts six fields.
    std::vector<std::string> field;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // For the last field tab is npos and the length becomes very large; substr cuts it at the
        // end of the line.
        field.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    // Two hex digits make a byte, so an odd count is refused here, and the loop below can read i +
    // 1 without a further check.
    if (field.size() != 6 || field[2].size() % 2)
        return false;
    f.time_us = std::strtoll(field[0].c_str(), nullptr, 10);
    f.sat = field[1] == "-" ? station_no_sat : static_cast<uint8_t>(std::atoi(field[1].c_str()));
    if (f.sat > station_sat_count)
        return false;
    // main passes the same f for every line and the bytes are appended, so the previous frame has
    // to go first.
    f.raw.clear();
    for (size_t i = 0; i < field[2].size(); i += 2) {
        int hi = hex_digit(field[2][i]), lo = hex_digit(field[2][i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // "A5" gives hi 10 and lo 5, and 10 << 4 | 5 is 165.
        f.raw += static_cast<char>(hi << 4 | lo);
    }
    f.json = field[3];
    f.telemetry = field[4];
    f.status = field[5];
    return true;
}

}  // namespace

// Checks all options first, then opens the outputs, feeds them line by line, waits if asked to,
// and closes them with the linger time.
int main(int argc, char** argv) {
    const char* mqtt_url = nullptr;
    const char* password_file = nullptr;
    const char* dir = ".";
    bool wait = false;
    int linger_ms = 2000;
    mqtt_settings ms;
    sids_settings ss;
    bool have_lat = false, have_lon = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Returns the argument after the current option and moves i past it, so the loop does not
        // take the value for an option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                usage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--mqtt")
            mqtt_url = value();
        else if (a == "--mqtt-password-file")
            password_file = value();
        else if (a == "--mqtt-ca")
            ms.ca_file = value();
        else if (a == "--mqtt-queue")
            ms.queue_limit = static_cast<size_t>(number(value(), "--mqtt-queue"));
        else if (a == "--sids")
            ss.url = value();
        else if (a == "--callsign")
            ss.callsign = value();
        else if (a == "--lat") {
            // A flag records that the option was given, since 0 is a valid latitude and could not
            // serve as "not set".
            ss.lat = number(value(), "--lat");
            have_lat = true;
        } else if (a == "--lon") {
            ss.lon = number(value(), "--lon");
            have_lon = true;
        } else if (a == "--sids-spool")
            ss.spool_dir = value();
        else if (a == "--sids-timeout")
            ss.timeout_ms = static_cast<int>(number(value(), "--sids-timeout"));
        else if (a == "--dir")
            dir = value();
        else if (a == "--wait")
            wait = true;
        else if (a == "--linger")
            linger_ms = static_cast<int>(number(value(), "--linger"));
        else
            usage(("unknown option " + a).c_str());
    }
    bool mqtt_on = mqtt_url != nullptr, sids_on = !ss.url.empty();
    if (mqtt_on) {
        if (const char* err = mqtt_parse_url(mqtt_url, ms))
            usage((std::string("--mqtt: ") + err).c_str());
        std::string err = mqtt_read_password(password_file, ms);
        if (!err.empty())
            usage(err.c_str());
    }
    if (sids_on) {
        if (ss.callsign.empty() || !have_lat || !have_lon)
            usage("--sids needs --callsign, --lat and --lon");
        if (ss.lat < -90 || ss.lat > 90 || ss.lon < -180 || ss.lon > 180)
            usage("--lat is -90 to 90, --lon -180 to 180");
        // Filled in after the option loop, so --dir works wherever it stands on the command line.
        if (ss.spool_dir.empty())
            ss.spool_dir = std::string(dir) + "/sids-spool";
    }

    struct sigaction sa{};
    sa.sa_handler = on_signal;   // no SA_RESTART: a signal ends the blocking read of the input
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the other side has closed then fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    if (mqtt_on) {
        std::string err = mqtt_open(ms);
        if (!err.empty()) {
            std::fprintf(stderr, "station_outputs_driver: mqtt: %s\n", err.c_str());
            return 1;
        }
    }
    if (sids_on) {
        std::string err = sids_open(ss);
        if (!err.empty()) {
            std::fprintf(stderr, "station_outputs_driver: sids: %s\n", err.c_str());
            return 1;
        }
    }

    auto t0 = std::chrono::steady_clock::now();
    uint64_t frames = 0, bad = 0;
    // getline allocates this buffer, enlarges it as needed and reuses it for each line, so one
    // free after the loop is enough.
    char* line = nullptr;
    size_t cap = 0;
    station_frame f;
    // Ends at the end of the input or on a signal: the interrupted read makes getline return -1.
    while (!stop_signal && getline(&line, &cap, stdin) >= 0) {
        if (!parse_event(line, f)) {
            // A bad line is counted and skipped. f may be half overwritten by then, but the next
            // line sets it anew before it is used.
            bad++;
            continue;
        }
        if (mqtt_on)
            mqtt_frame(f);
        if (sids_on)
            sids_frame(f);
        frames++;
    }
    std::free(line);
    // Covers reading and queuing only; delivery goes on in the background, so this rate says how
    // fast the outputs accept frames.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "driver: %llu frames in %.3f s (%.0f frames/s), %llu bad lines\n",
                 static_cast<unsigned long long>(frames), secs, secs > 0 ? frames / secs : 0.0,
                 static_cast<unsigned long long>(bad));

    // For MQTT, pending reaches 0 once each message is acknowledged or dropped as unpublishable.
    // With the broker away it stays above 0, and a signal is then the way out.
    while (wait && !stop_signal && ((mqtt_on && mqtt_get_stats().pending) || (sids_on && sids_get_stats().pending)))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    if (mqtt_on) {
        // Taken before mqtt_close, so messages acknowledged during the linger time are not in
        // these numbers.
        mqtt_stats m = mqtt_get_stats();
        std::fprintf(stderr, "driver: mqtt queued %llu sent %llu dropped %llu peak %llu\n",
                     static_cast<unsigned long long>(m.queued), static_cast<unsigned long long>(m.sent),
                     static_cast<unsigned long long>(m.dropped), static_cast<unsigned long long>(m.queue_peak));
        mqtt_close(linger_ms);
    }
    if (sids_on) {
        sids_stats s = sids_get_stats();
        std::fprintf(stderr, "driver: sids accepted %llu refused %llu dropped %llu pending %zu\n",
                     static_cast<unsigned long long>(s.accepted), static_cast<unsigned long long>(s.refused),
                     static_cast<unsigned long long>(s.dropped), s.pending);
        // The outputs are closed one after the other, and each is given the full linger time.
        sids_close(linger_ms);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Measured from the same start but including the wait and the closing: 10000 frames read in
    // 0.5 s and finished after 2.5 s show 20000 frames/s above and 4000 here.
    std::fprintf(stderr, "driver: max resident %ld kB, %.0f frames/s overall\n", ru.ru_maxrss,
                 frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
