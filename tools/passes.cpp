// Generated passes: the frames of the four satellites in turn, and the traffic
// between them.
//
// Generated telemetry text (TLM frames): pairs of channel and raw value, two
// hexadecimal digits each, so every pair starts 6 characters after the one before:
//
//   00:5C 01:A3 02:7F ...
//
// Generated status text (STATUS frames): twelve two-digit hexadecimal values
// separated by blanks, value k at offset 3k. The receiver reads offsets 9, 18, 21
// and 27, that is values 3 (BCR), 6 (TX power, low four bits), 7 (TXA bit 0,
// TXB bit 1) and 9 (SbT bit 7):
//
//   offset  0  3  6  9  12 15 18 21 24 27 30 33
//   value   0  1  2  3  4  5  6  7  8  9  10 11
#include "tools/passes.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "frames/utc.h"
#include "telemetry/sat.h"
#include "tools/frame_encode.h"

namespace {

constexpr uint8_t ax25_ctl_ui = 0x03;
constexpr uint8_t ax25_pid_none = 0xF0;    // no layer-3 protocol

constexpr int max_channels = 64;
constexpr int status_values = 12;
constexpr int plan_cap = 24;
constexpr int gap_min_ms = 300;
constexpr int gap_max_ms = 1500;
constexpr int airtime_ms_per_byte = 1;     // about 10 bits at 9600 bit/s
// Simulated clock start: Tue 22 Dec 2026 13:40:00 UTC.
constexpr int64_t sim_epoch_s = 1797946800;

struct sat_def {
    const char* call;
    int channels;          // TLM channels 0 to channels - 1
    int pairs_per_frame;
    bool tlm_cr;           // TLM text ends with a carriage return
    const char* uptime_dest;
    const char* bulletin_dest;
    bool file_server;      // broadcasts pieces of files (PID 0xBB)
};

// In the order of sat_table: each call holds the satellite's name, which is
// how the monitor identifies it.
const sat_def sats[sat_count] = {
    {"PACSAT-11", 52, 13, false, "BCAST", "BBSTAT", true},
    {"DOVE-1", 51, 17, true, "BCAST", "QST", false},
    {"WEBER-11", 50, 10, false, "BCAST", "QST", false},
    {"LUSAT-11", 45, 15, true, "LSTAT", "QST", false},
};

const char* const ground_calls[] = {"W2ABC-1", "G7XYZ", "JA1QRS-2", "VK5TT", "DL4KW-3", "KB9ZZ-9"};
constexpr int ground_count = sizeof ground_calls / sizeof ground_calls[0];
const char* const local_bbs = "K1BBS";

enum class kind { tlm, status, uptime, bulletin, binary, ground_i, ground_sabm, sat_ua, sat_rr,
                  digi, local_i };

enum class phase { pass, between };

struct gen_state {
    uint64_t rng;
    satellite sat;
    phase ph;
    int cycles_left;
    kind plan[plan_cap];
    int plan_part[plan_cap];   // TLM: which frame of the channel set
    int plan_len;
    int plan_pos;
    int rounds;
    int64_t sim_ms;
    uint32_t uptime_s[sat_count];
    double chan[sat_count][max_channels];
    double trend[sat_count][max_channels];
    uint8_t status[sat_count][status_values];
    int ns;                    // ground station's I-frame sequence number
};

gen_state traffic;

uint64_t next_rand() {
    // splitmix64: small, fast, and the same on every platform.
    uint64_t z = (traffic.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int rnd(int n) { return static_cast<int>(next_rand() % static_cast<uint64_t>(n)); }

double rnd_unit() { return static_cast<double>(next_rand() >> 11) / 9007199254740992.0; }

void plan_add(kind k, int part = 0) {
    if (traffic.plan_len < plan_cap) {
        traffic.plan[traffic.plan_len] = k;
        traffic.plan_part[traffic.plan_len] = part;
        traffic.plan_len++;
    }
}

// One telemetry cycle of the current pass: all channels, the status, and now
// and then something else.
void plan_cycle(bool first) {
    const sat_def& s = sats[traffic.sat];
    traffic.plan_len = traffic.plan_pos = 0;
    if (first)
        plan_add(kind::uptime);
    int parts = (s.channels + s.pairs_per_frame - 1) / s.pairs_per_frame;
    for (int i = 0; i < parts; i++)
        plan_add(kind::tlm, i);
    plan_add(kind::status);
    switch (rnd(6)) {
    case 0: plan_add(kind::bulletin); break;
    case 1: plan_add(kind::ground_sabm); plan_add(kind::sat_ua); break;
    case 2: plan_add(kind::ground_i); plan_add(kind::sat_rr); break;
    case 3: plan_add(kind::uptime); break;
    case 4: plan_add(kind::digi); break;
    default: break;
    }
    if (sats[traffic.sat].file_server && rnd(2) == 0)
        plan_add(kind::binary);
    if (rnd(3) == 0)
        plan_add(kind::bulletin);
}

void plan_between() {
    traffic.plan_len = traffic.plan_pos = 0;
    int n = 1 + rnd(3);
    for (int i = 0; i < n; i++)
        plan_add(rnd(2) ? kind::local_i : kind::digi);
}

void start_pass() {
    traffic.ph = phase::pass;
    traffic.cycles_left = 4 + rnd(4);
    plan_cycle(true);
}

void drift_channels() {
    const sat_def& s = sats[traffic.sat];
    for (int c = 0; c < s.channels; c++) {
        double v = traffic.chan[traffic.sat][c] + traffic.trend[traffic.sat][c] + (rnd_unit() - 0.5) * 3.0;
        if (v < 2 || v > 253) {
            traffic.trend[traffic.sat][c] = -traffic.trend[traffic.sat][c];
            v = v < 2 ? 2 : 253;
        }
        traffic.chan[traffic.sat][c] = v;
    }
}

void drift_status() {
    uint8_t* v = traffic.status[traffic.sat];
    for (int k = 0; k < status_values; k++) {
        if (k == 6 || k == 7 || k == 9)
            continue;
        if (rnd(3) == 0)
            v[k] = static_cast<uint8_t>(v[k] + rnd(5) - 2);
    }
    if (rnd(4) == 0)                       // a transmitter switched
        v[7] ^= static_cast<uint8_t>(1 << rnd(2));
    if (rnd(5) == 0)                       // power stepped
        v[6] = static_cast<uint8_t>((v[6] & 0xF0) | ((v[6] + 1 + rnd(3)) & 0x0F));
    if (rnd(8) == 0)
        v[9] ^= 0x80;
    v[9] = static_cast<uint8_t>((v[9] & 0x80) | ((v[9] + rnd(3) - 1) & 0x7F));
}

// Appends fmt of a and b at out + at, cut at cap; returns the new end.
int put_ints(char* out, int cap, int at, const char* fmt, int a, int b) {
    if (at >= cap)
        return at;
    int n = std::snprintf(out + at, static_cast<size_t>(cap - at), fmt, a, b);
    return n < 0 ? at : (at + n < cap ? at + n : cap - 1);
}

int put_str(char* out, int cap, int at, const char* str) {
    while (*str && at < cap - 1)
        out[at++] = *str++;
    if (at < cap)
        out[at] = '\0';
    return at;
}

int tlm_text(int part, char* out, int cap) {
    const sat_def& s = sats[traffic.sat];
    if (part == 0)
        drift_channels();
    int at = 0;
    int first = part * s.pairs_per_frame;
    for (int c = first; c < first + s.pairs_per_frame && c < s.channels; c++) {
        int raw = static_cast<int>(std::lround(traffic.chan[traffic.sat][c]));
        at = put_ints(out, cap, at, c == first ? "%02X:%02X" : " %02X:%02X", c, raw);
    }
    if (s.tlm_cr)
        at = put_str(out, cap, at, "\r");
    return at;
}

int status_text(char* out, int cap) {
    drift_status();
    int at = 0;
    for (int k = 0; k < status_values; k++)
        at = put_ints(out, cap, at, k ? " %02X" : "%02X", traffic.status[traffic.sat][k], 0);
    return at;
}

int uptime_text(char* out, int cap) {
    uint32_t up = traffic.uptime_s[traffic.sat] + static_cast<uint32_t>(traffic.sim_ms / 1000);
    time_t now = static_cast<time_t>(sim_epoch_s + traffic.sim_ms / 1000);
    struct tm tm;
    gmtime_r(&now, &tm);
    int n = std::snprintf(out, static_cast<size_t>(cap),
                          "uptime is %u/%02u:%02u:%02u.  Time is %s %s %02d %02d:%02d:%02d %04d",
                          up / 86400, up / 3600 % 24, up / 60 % 60, up % 60,
                          day_names[tm.tm_wday], month_names[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return n < 0 ? 0 : (n < cap ? n : cap - 1);
}

int bulletin_text(char* out, int cap) {
    static const char* const dove_msgs[] = {
        "Hi, this is DOVE-1. Greetings to all stations from orbit. 73\r",
        "DOVE-1 speech beacon on 145.825 MHz next orbit\r",
        "Please send reports of reception to the command team\r",
    };
    static const char* const lusat_msgs[] = {
        "CW beacon on. Digipeater on.\r",
        "CW beacon off. Digipeater on.\r",
    };
    switch (traffic.sat) {
    case sat_pacsat: {
        // The file server's open channels and who is on them.
        int at = put_str(out, cap, 0, "Open ABCD: ");
        for (int i = rnd(4); i > 0; i--) {
            at = put_str(out, cap, at, ground_calls[rnd(ground_count)]);
            at = put_str(out, cap, at, " ");
        }
        return put_str(out, cap, at, "\r");
    }
    case sat_dove:
        return std::snprintf(out, static_cast<size_t>(cap), "%s", dove_msgs[rnd(3)]);
    case sat_weber:
        return std::snprintf(out, static_cast<size_t>(cap), "Image %d ready: %d blocks\r",
                             100 + rnd(900), 20 + rnd(60));
    default:
        return std::snprintf(out, static_cast<size_t>(cap), "%s", lusat_msgs[rnd(2)]);
    }
}

// A file-broadcast fragment: bytes from 0x80 up, with a FEND and a FESC among them
// so that every pass exercises the receiver's escapes.
int binary_info(uint8_t* out, int n) {
    for (int i = 0; i < n; i++)
        out[i] = static_cast<uint8_t>(0x80 + rnd(128));
    out[rnd(n)] = kiss_fend;
    out[rnd(n)] = kiss_fesc;
    return n;
}

}  // namespace

void gen_reset(uint64_t seed) {
    traffic = gen_state{};
    traffic.rng = seed;
    traffic.sim_ms = static_cast<int64_t>(seed % 86400) * 1000;
    for (int s = 0; s < sat_count; s++) {
        traffic.uptime_s[s] = static_cast<uint32_t>(86400 * (20 + rnd(900)) + rnd(86400));
        for (int c = 0; c < max_channels; c++) {
            traffic.chan[s][c] = 24 + rnd(208);
            traffic.trend[s][c] = (rnd_unit() - 0.5) * 4.0;
        }
        for (int k = 0; k < status_values; k++)
            traffic.status[s][k] = static_cast<uint8_t>(rnd(256));
    }
    traffic.sat = sat_pacsat;
    start_pass();
}

int gen_next(uint8_t* out, int cap, int* gap_ms) {
    while (traffic.plan_pos == traffic.plan_len) {
        if (traffic.ph == phase::pass && --traffic.cycles_left > 0) {
            plan_cycle(false);
        } else if (traffic.ph == phase::pass) {
            traffic.ph = phase::between;
            plan_between();
        } else {
            traffic.sat = static_cast<satellite>((traffic.sat + 1) % sat_count);
            start_pass();
        }
    }
    kind k = traffic.plan[traffic.plan_pos];
    int part = traffic.plan_part[traffic.plan_pos];
    traffic.plan_pos++;
    if (traffic.ph == phase::between && traffic.plan_pos == traffic.plan_len && traffic.sat == sat_lusat)
        traffic.rounds++;                  // this is the round's last frame

    const char* sat = sats[traffic.sat].call;
    const char* ground = ground_calls[rnd(ground_count)];
    char addrs[80];
    char text[ax25_max_info + 1];
    uint8_t bin[ax25_max_info];
    uint8_t control = ax25_ctl_ui;
    int pid = ax25_pid_none;
    int n = 0;
    const uint8_t* info = reinterpret_cast<const uint8_t*>(text);
    switch (k) {
    case kind::tlm:
        std::snprintf(addrs, sizeof addrs, "%s>TLM", sat);
        n = tlm_text(part, text, sizeof text);
        break;
    case kind::status:
        std::snprintf(addrs, sizeof addrs, "%s>STATUS", sat);
        n = status_text(text, sizeof text);
        break;
    case kind::uptime:
        std::snprintf(addrs, sizeof addrs, "%s>%s", sat, sats[traffic.sat].uptime_dest);
        n = uptime_text(text, sizeof text);
        break;
    case kind::bulletin:
        std::snprintf(addrs, sizeof addrs, "%s>%s", sat, sats[traffic.sat].bulletin_dest);
        n = bulletin_text(text, sizeof text);
        break;
    case kind::binary:
        std::snprintf(addrs, sizeof addrs, "%s>QST", sat);
        pid = 0xBB;
        n = binary_info(bin, 24 + rnd(40));
        info = bin;
        break;
    case kind::ground_i:
        std::snprintf(addrs, sizeof addrs, "%s>%s", ground, sat);
        control = static_cast<uint8_t>((traffic.ns & 7) << 1);
        traffic.ns++;
        n = std::snprintf(text, sizeof text, "DIR\r");
        break;
    case kind::ground_sabm:
        std::snprintf(addrs, sizeof addrs, "%s>%s", ground, sat);
        control = 0x3F;                    // SABM, P set
        pid = -1;
        break;
    case kind::sat_ua:
        std::snprintf(addrs, sizeof addrs, "%s>%s", sat, ground);
        control = 0x73;                    // UA, F set
        pid = -1;
        break;
    case kind::sat_rr:
        std::snprintf(addrs, sizeof addrs, "%s>%s", sat, ground);
        control = static_cast<uint8_t>(((traffic.ns & 7) << 5) | 0x01);
        pid = -1;
        break;
    case kind::digi:
        std::snprintf(addrs, sizeof addrs, "%s>CQ,RELAY*,WIDE2-1", ground);
        n = std::snprintf(text, sizeof text, "QRV on the birds tonight, grid %c%c%d%d\r",
                          'A' + rnd(18), 'A' + rnd(18), rnd(10), rnd(10));
        break;
    case kind::local_i:
        std::snprintf(addrs, sizeof addrs, "%s>%s", ground, local_bbs);
        control = static_cast<uint8_t>(((traffic.ns & 7) << 5) | 0x10 | ((traffic.ns & 7) << 1));
        traffic.ns++;
        n = std::snprintf(text, sizeof text, "Msg #%d read, 73\r", 1000 + rnd(9000));
        break;
    }
    int len = ax25_encode(addrs, control, pid, info, n, out, cap);
    int gap = gap_min_ms + rnd(gap_max_ms - gap_min_ms + 1);
    traffic.sim_ms += gap + airtime_ms_per_byte * len;
    *gap_ms = gap;
    return len;
}

int gen_rounds_done() { return traffic.rounds; }
