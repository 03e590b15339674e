// CSV rows: the fields of a frame are put together once, each row is one write.
#include "tools/tlm_csv.h"

#include <charconv>
#include <cstring>

#include "tools/tlm_dump.h"

namespace {

constexpr size_t uint_max = 20;     // digits of a 64-bit number
constexpr size_t sat_name_max = 6;  // "PACSAT"

// "time_utc,frame,satellite," of the current frame.
// The longest time is a capture's, to the millisecond: "1991-03-08T14:05:09.123Z".
constexpr size_t time_max = iso_time_size + 4;
char row_prefix[time_max + uint_max + sat_name_max + 3];
size_t row_prefix_len;

constexpr size_t row_max = sizeof row_prefix + 3 + 1 + sizeof(csv_field::text) + 1 + 3 + 1 +
                           csv_value_max + 1 + sizeof(csv_field::text) + 2;

char* put_uint(char* p, uint64_t v) { return std::to_chars(p, p + uint_max, v).ptr; }

char* put(char* p, const char* s, size_t n) {
    memcpy(p, s, n);
    return p + n;
}

}  // namespace

void csv_escape(csv_field* f, const char* s, size_t n) {
    bool quote = false;
    for (size_t i = 0; i < n; i++)
        if (s[i] == ',' || s[i] == '"' || s[i] == '\r' || s[i] == '\n') quote = true;
    char* p = f->text;
    if (quote) *p++ = '"';
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '"') *p++ = '"';
        *p++ = s[i];
    }
    if (quote) *p++ = '"';
    f->len = static_cast<size_t>(p - f->text);
}

void csv_frame(const char* time, uint64_t frame, const char* satellite) {
    char* p = put(row_prefix, time, strnlen(time, time_max - 1));
    *p++ = ',';
    p = put_uint(p, frame);
    *p++ = ',';
    if (satellite) p = put(p, satellite, strnlen(satellite, sat_name_max));
    *p++ = ',';
    row_prefix_len = static_cast<size_t>(p - row_prefix);
}

void csv_row(FILE* out, int channel, const csv_field& name, unsigned raw, const char* value,
             size_t value_len, const csv_field& unit) {
    char row[row_max];
    char* p = put(row, row_prefix, row_prefix_len);
    if (channel >= 0) p = put_uint(p, static_cast<unsigned>(channel));
    *p++ = ',';
    p = put(p, name.text, name.len);
    *p++ = ',';
    p = put_uint(p, raw);
    *p++ = ',';
    p = put(p, value, value_len < csv_value_max ? value_len : csv_value_max);
    *p++ = ',';
    p = put(p, unit.text, unit.len);
    *p++ = '\r';
    *p++ = '\n';
    fwrite_unlocked(row, 1, static_cast<size_t>(p - row), out);
}
