// Telemetry channels: the channel:value pairs of a TLM frame, each shown with
// its calibrated value at a screen place given by the channel number.
//
// Pairs start every 6 characters from the start of the text, whatever stands
// between them; each is read with " %x:%x":
//
//   0     6     12
//   |     |     |
//   00:5C 01:A3 02:7F ...\n
//
// Screen place of channel ch: row ch/3 + 3, column (ch mod 3) * 26 + 1, so
// rows 3 to 25 hold channels 0 to 68 and later channels clamp to row 25. A
// field is 28 columns and its neighbour starts at 27: the later write wins.
#include "telemetry/channels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "frames/ax25.h"
#include "telemetry/cal.h"
#include "telemetry/hex.h"

namespace {

constexpr int pair_step = 6;          // two hex digits, ':', two hex digits, a separator
constexpr int first_channel_row = 3;  // rows 1 and 2 belong to the mode's headings
constexpr int field_step = 26;        // field start columns 1, 27, 53
constexpr size_t name_columns = 14;
constexpr size_t text_columns = 25;               // the channel text, cut or padded
constexpr size_t field_width = text_columns + 3;  // and three blanks
// What the field has for the value after the name and its blank.
constexpr int value_columns = static_cast<int>(text_columns - name_columns - 1);

char channel_text[channel_text_size];

// Reads a number with "%x" into 16 bits; returns the end of its text, or null.
// Two hex digits and no third, the form every pair has on the air, are read
// here; anything else (blanks, a sign, "0x", more digits) goes to strtoul,
// which reads as %x does.
const char* read_hex16(const char* text, uint16_t* out) {
    const int hi = hex_digit(text[0]);
    if (hi >= 0) {
        const int lo = hex_digit(text[1]);
        if (lo >= 0 && hex_digit(text[2]) < 0) {
            *out = static_cast<uint16_t>(hi << 4 | lo);
            return text + 2;
        }
    }
    char* end;
    unsigned long v = strtoul(text, &end, 16);
    if (end == text) return nullptr;
    *out = static_cast<uint16_t>(v);
    return end;
}

// Writes v as printf's "%7.3f" would, into out; returns the length, or -1 when
// v needs printf (infinite, NaN, or too large for the exact path). A float
// times 1000 is exact in double (24 + 10 bits of mantissa), so rounding that
// product to an integer in the default rounding mode (ties to even) gives the
// same digits as printf's exact decimal rounding.
int format_value(float v, char* out) {
    if (!std::isfinite(v) || std::fabs(v) >= 1e12f) return -1;
    double scaled = static_cast<double>(v) * 1000.0;
    long long thousandths = std::llrint(std::fabs(scaled));
    char digits[24];
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        digits[n++] = static_cast<char>('0' + thousandths % 10);
        thousandths /= 10;
    }
    digits[n++] = '.';
    do {
        digits[n++] = static_cast<char>('0' + thousandths % 10);
        thousandths /= 10;
    } while (thousandths != 0);
    if (std::signbit(v)) digits[n++] = '-';
    int len = 0;
    for (int pad = 7 - n; pad > 0; --pad) out[len++] = ' ';
    while (n > 0) out[len++] = digits[--n];
    return len;
}

// Up to max characters of a zero-terminated name: the names are short, and a
// loop beats a library call on them.
size_t name_length(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

// format_channel's text into channel_text; returns its length.
size_t format_channel_text(uint8_t channel, uint8_t raw) {
    channel_text[0] = '\0';
    if (channel >= cal_channels || cal_table[channel].valid != 1) return 0;

    cal_entry& e = cal_table[channel];
    e.last_raw = raw;
    float v = cal_value(e, raw);

    // "%-14.14s %7.3f %c ", built by hand: it runs for every channel of every
    // frame a recording holds. With an empty unit the text ends after the
    // value and its blank.
    char* p = channel_text;
    size_t name_len = name_length(e.name, name_columns);
    memcpy(p, e.name, name_len);
    memset(p + name_len, ' ', name_columns - name_len);
    p += name_columns;
    *p++ = ' ';
    int value_len = format_value(v, p);
    if (value_len < 0 || value_len > value_columns) {
        // Too wide for the columns the field has left after the name: cut
        // there, it would lose digits of the integer part and show a value
        // ten or more times too small. Such a value goes in exponent form
        // (1.000e+11), which fits; the unit may drop out of the field.
        char wide[64];
        snprintf(wide, sizeof wide, "%7.3f", static_cast<double>(v));
        if (strlen(wide) > static_cast<size_t>(value_columns))
            snprintf(wide, sizeof wide, "%.3e", static_cast<double>(v));
        value_len = static_cast<int>(strlen(wide));
        memcpy(p, wide, static_cast<size_t>(value_len));
    }
    p += value_len;
    *p++ = ' ';
    if (e.unit[0] != '\0') {
        *p++ = e.unit[0];
        *p++ = ' ';
    }
    *p = '\0';
    return static_cast<size_t>(p - channel_text);
}

}  // namespace

bool tlm_next_pair(const char* text, size_t len, size_t* pos, uint16_t* channel, uint16_t* raw) {
    if (*pos >= len) return false;
    // " %x:%x"
    const char* p = read_hex16(text + *pos, channel);
    if (p == nullptr || *p != ':') return false;
    if (read_hex16(p + 1, raw) == nullptr) return false;
    *pos += pair_step;
    return true;
}

const char* format_channel(uint8_t channel, uint8_t raw) {
    format_channel_text(channel, raw);
    return channel_text;
}

void show_telemetry() {
    if (info_text == nullptr || strchr(info_text, ':') == nullptr) return;

    const size_t len = strlen(info_text);
    size_t pos = 0;
    uint16_t channel, raw;
    while (tlm_next_pair(info_text, len, &pos, &channel, &raw)) {
        // Signed 16-bit place arithmetic, division truncating toward zero;
        // the console clamps what falls outside the window.
        int16_t ch = static_cast<int16_t>(channel);
        int16_t row = static_cast<int16_t>(ch / 3 + first_channel_row);
        int16_t col = static_cast<int16_t>((ch % 3) * field_step + 1);
        set_text_position(row, col);

        // "%-25.25s   " of the channel text, written to standard output.
        char field[field_width];
        size_t text_len =
            format_channel_text(static_cast<uint8_t>(channel), static_cast<uint8_t>(raw));
        if (text_len > text_columns) text_len = text_columns;
        memcpy(field, channel_text, text_len);
        memset(field + text_len, ' ', field_width - text_len);
        con_write(field, field_width);
    }
}
