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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/screen.h"
#include "frames/ax25.h"
#include "telemetry/cal.h"
#include "telemetry/hex.h"
#include "telemetry/sat.h"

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

// The channel text of entry e (valid) for raw into out (channel_text_size
// bytes); returns its length.
size_t format_entry_text(const cal_entry& e, uint8_t raw, char* out) {
    float v = cal_value(e, raw);

    // "%-14.14s %7.3f %c ", built by hand: it runs for every channel of every
    // frame a recording holds. With an empty unit the text ends after the
    // value and its blank.
    char* p = out;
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
    return static_cast<size_t>(p - out);
}

// format_channel's text into channel_text; returns its length.
size_t format_channel_text(uint8_t channel, uint8_t raw) {
    channel_text[0] = '\0';
    if (channel >= cal_channels || cal_table[channel].valid != 1) return 0;
    cal_table[channel].last_raw = raw;
    return format_entry_text(cal_table[channel], raw, channel_text);
}

// The field_width cells of a channel's field, from table: "%-25.25s   " of
// its text.
void format_field(const cal_entry* table, uint8_t channel, uint8_t raw, char* field) {
    char text[channel_text_size];
    size_t len = 0;
    if (channel < cal_channels && table[channel].valid == 1)
        len = format_entry_text(table[channel], raw, text);
    if (len > text_columns) len = text_columns;
    memcpy(field, text, len);
    memset(field + len, ' ', field_width - len);
}

// The screen place of a pair's channel number: signed 16-bit arithmetic,
// division truncating toward zero; the window clamps what falls outside.
int16_t field_row(uint16_t channel) {
    return static_cast<int16_t>(static_cast<int16_t>(channel) / 3 + first_channel_row);
}
int16_t field_col(uint16_t channel) {
    return static_cast<int16_t>((static_cast<int16_t>(channel) % 3) * field_step + 1);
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
        set_text_position(field_row(channel), field_col(channel));
        const auto ch = static_cast<uint8_t>(channel);
        if (ch < cal_channels && cal_table[ch].valid == 1)
            cal_table[ch].last_raw = static_cast<uint8_t>(raw);
        // "%-25.25s   " of the channel text, written to standard output.
        char field[field_width];
        format_field(cal_table, ch, static_cast<uint8_t>(raw), field);
        con_write(field, field_width);
    }
}

// Telemetry drawn later.
//
// Rows are counted in one line that grows at the bottom as the screen
// scrolls: screen row r is line scrolls + r, so a write keeps its line while
// the screen moves. Each line keeps the latest write of each of its three
// field places (columns 1, 27 and 53, the only ones a pair can give) and of
// one label, each with its stamp, the order of the writes; drawing paints a
// line's kept writes in stamp order over what the line held at the last draw
// (the base), or over blanks for a line that scrolled in since.
namespace {

constexpr int field_places = 3;
constexpr int ring_lines = 1024;  // the history and the screen's rows fit; a power of two
static_assert(ring_lines >= screen_history_max + screen_rows + 1);
static_assert((ring_lines & (ring_lines - 1)) == 0);
constexpr uint32_t stamp_limit = 0xFFFF0000;  // far above any frame's writes
constexpr int label_max = 8;

enum class kept_kind : uint8_t { field, blank, label };

struct kept_field {
    uint32_t stamp;  // 0: nothing kept
    kept_kind kind;  // field or blank
    uint8_t table, channel, raw;
};

struct kept_label {
    uint32_t stamp;  // 0: nothing kept
    uint8_t col, width;
    char text[label_max];  // the text over the blanks, width cells
};

struct kept_line {
    bool from_base;  // else scrolled in, blank
    kept_field field[field_places];
    kept_label label;
};

bool keeping;
uint8_t base[screen_rows][screen_cols];
kept_line lines[ring_lines];
uint32_t stamp;
uint32_t scrolls;  // since the base
bool moved;        // the text position and the cursor are kept
int pos_row, pos_col, cur_row, cur_col;

// The calibrations the kept fields are formatted with, as loaded.
constexpr int tables_max = 8;
cal_entry tables[tables_max][cal_channels];
bool table_plain[tables_max];  // no name that holds a line end
// Per satellite (and none): the kept table found for its cal_table_version last.
unsigned long sat_version[sat_count + 1];
int sat_kept[sat_count + 1];
int tables_used;
int table_now = -1;  // the one cal_table holds, -1 until looked up
satellite table_sat;

kept_line& line_at(int row) {
    return lines[(scrolls + static_cast<uint32_t>(row)) & (ring_lines - 1)];
}

void start_keeping() {
    memcpy(base, screen_cells, sizeof base);
    scrolls = 0;
    for (int row = 1; row <= screen_rows; row++) line_at(row) = kept_line{true, {}, {}};
    stamp = 0;
    moved = false;
    table_now = -1;
    keeping = true;
}

void keep_position(int row, int col, int crow, int ccol) {
    pos_row = row;
    pos_col = col;
    cur_row = crow;
    cur_col = ccol;
    moved = true;
}

// Ready to keep one more write: keeping, with stamps to spare.
void ready_to_keep() {
    if (keeping && stamp < stamp_limit) return;
    later_draw();
    start_keeping();
}

// cal_table as kept in tables[t], last_raw aside (it changes as fields are
// shown, and the kept tables do not format with it: theirs is set to match).
bool same_calibration(int t) {
    cal_entry* kept = tables[t];
    for (int k = 0; k < cal_channels; k++) kept[k].last_raw = cal_table[k].last_raw;
    return memcmp(kept, cal_table, sizeof cal_table) == 0;
}

// A field text holding a CR or LF moves the cursor as it is written: such a
// table is shown at once, not kept.
bool plain_names(const cal_entry* table) {
    for (int k = 0; k < cal_channels; k++) {
        if (table[k].valid != 1) continue;
        const size_t n = name_length(table[k].name, name_columns);
        if (memchr(table[k].name, '\r', n) || memchr(table[k].name, '\n', n)) return false;
    }
    return true;
}

// The kept table that cal_table holds, added when none does; -1 when all
// places are taken by others.
int find_table() {
    if (table_now >= 0 && table_sat == cur_sat) return table_now;
    int found = -1;
    // By the loader's number first; by content when it is not known or new.
    const unsigned long version = cal_table_version;
    const int s = cur_sat < sat_count ? cur_sat : sat_count;
    if (version != 0 && sat_version[s] == version && sat_kept[s] < tables_used) found = sat_kept[s];
    if (found < 0 && table_now >= 0 && same_calibration(table_now)) found = table_now;
    for (int t = 0; found < 0 && t < tables_used; t++)
        if (same_calibration(t)) found = t;
    if (found < 0) {
        if (tables_used == tables_max) return -1;
        found = tables_used++;
        memcpy(tables[found], cal_table, sizeof cal_table);
        table_plain[found] = plain_names(tables[found]);
    }
    sat_version[s] = version;
    sat_kept[s] = found;
    table_now = found;
    table_sat = cur_sat;
    return found;
}

// Paints line v as the kept writes leave it into out.
void draw_line(uint32_t v, uint8_t* out) {
    const kept_line& l = lines[v & (ring_lines - 1)];
    if (l.from_base)
        memcpy(out, base[v - 1], screen_cols);
    else
        memset(out, ' ', screen_cols);
    // Up to four writes, oldest first.
    int order[field_places + 1];
    uint32_t stamps[field_places + 1];
    int n = 0;
    for (int i = 0; i <= field_places; i++) {
        const uint32_t s = i < field_places ? l.field[i].stamp : l.label.stamp;
        if (s == 0) continue;
        int j = n++;
        for (; j > 0 && stamps[j - 1] > s; j--) {
            stamps[j] = stamps[j - 1];
            order[j] = order[j - 1];
        }
        stamps[j] = s;
        order[j] = i;
    }
    for (int k = 0; k < n; k++) {
        const int i = order[k];
        if (i == field_places) {
            memcpy(out + l.label.col - 1, l.label.text, l.label.width);
            continue;
        }
        uint8_t* at = out + i * field_step;
        const kept_field& f = l.field[i];
        if (f.kind == kept_kind::blank)
            memset(at, ' ', field_width);
        else
            format_field(tables[f.table], f.channel, f.raw, reinterpret_cast<char*>(at));
    }
}

// set_text_position(row, col) and out_text of n blanks (0 to 80).
void blanks_now(int row, int col, int n) {
    char blank[screen_cols + 1];
    memset(blank, ' ', static_cast<size_t>(n));
    blank[n] = '\0';
    set_text_position(row, col);
    out_text(blank);
}

}  // namespace

void later_draw() {
    if (!keeping) return;
    keeping = false;
    // The lines that left the top, oldest first; the history keeps the latest.
    const uint32_t first = scrolls > screen_history_max ? scrolls - screen_history_max + 1 : 1;
    uint8_t line[screen_cols];
    for (uint32_t v = first; v <= scrolls; v++) {
        draw_line(v, line);
        screen_history_add(line);
    }
    for (int row = 1; row <= screen_rows; row++) draw_line(scrolls + row, screen_cells[row - 1]);
    if (moved) {
        set_text_position(pos_row, pos_col);
        screen_set_cursor(cur_row, cur_col);
    }
}

void later_telemetry() {
    if (info_text == nullptr || strchr(info_text, ':') == nullptr) return;
    ready_to_keep();
    int table = find_table();
    if (table < 0) {
        later_draw();
        tables_used = 0;
        for (unsigned long& v : sat_version) v = 0;
        start_keeping();
        table = find_table();
    }
    if (!table_plain[table]) {
        later_draw();
        show_telemetry();
        return;
    }

    const size_t len = strlen(info_text);
    size_t pos = 0;
    uint16_t channel, raw;
    int row = 0, col = 0;
    // In locals: the byte stores below could alias the globals.
    uint32_t s = stamp, sc = scrolls;
    const auto t = static_cast<uint8_t>(table);
    while (tlm_next_pair(info_text, len, &pos, &channel, &raw)) {
        // As set_text_position clamps into the whole screen: columns 1, 27
        // and 53 only.
        row = std::clamp<int>(field_row(channel), 1, screen_rows);
        col = std::clamp<int>(field_col(channel), 1, screen_cols);
        const int place = (col - 1) / field_step;
        const auto ch = static_cast<uint8_t>(channel);
        if (ch < cal_channels && cal_table[ch].valid == 1)
            cal_table[ch].last_raw = static_cast<uint8_t>(raw);
        lines[(sc + static_cast<uint32_t>(row)) & (ring_lines - 1)].field[place] = {
            ++s, kept_kind::field, t, ch, static_cast<uint8_t>(raw)};
        // A field ends in column 80 only from column 53: the cursor goes to
        // the next row, and from row 25 the screen scrolls a blank line in.
        if (place == field_places - 1 && row == screen_rows)
            lines[(++sc + screen_rows) & (ring_lines - 1)] = kept_line{false, {}, {}};
    }
    stamp = s;
    scrolls = sc;
    if (row == 0) return;
    if (col + static_cast<int>(field_width) <= screen_cols)
        keep_position(row, col, row, col + static_cast<int>(field_width));
    else
        keep_position(row, col, std::min(row + 1, screen_rows), 1);
}

void later_blank(int top, int bottom, int cols) {
    cols = std::clamp(cols, 0, screen_cols);
    // The blanks of one, two or three field places, and not the row 25's
    // last column, which scrolls.
    const int places = cols == static_cast<int>(field_width)                ? 1
                       : cols == field_step + static_cast<int>(field_width) ? 2
                       : cols == screen_cols && bottom < screen_rows        ? 3
                                                                            : 0;
    if (places == 0 || top < 1 || bottom > screen_rows) {
        later_draw();
        for (int row = top; row <= bottom; row++) blanks_now(row, 1, cols);
        return;
    }
    if (top > bottom) return;
    ready_to_keep();
    for (int row = top; row <= bottom; row++) {
        kept_line& l = line_at(row);
        if (places == field_places)
            l = kept_line{false, {}, {}};  // nothing written before shows
        else
            for (int i = 0; i < places; i++) l.field[i] = {++stamp, kept_kind::blank, 0, 0, 0};
    }
    if (cols < screen_cols)
        keep_position(bottom, cols + 1, bottom, cols + 1);
    else
        keep_position(bottom + 1, 1, bottom + 1, 1);
}

void later_label(int row, int col, const char* text, int width) {
    const size_t len = strlen(text);
    bool keep = row >= 1 && row <= screen_rows && col >= 1 && width <= label_max &&
                len <= static_cast<size_t>(width) && col + width - 1 < screen_cols &&
                !memchr(text, '\r', len) && !memchr(text, '\n', len);
    if (keep) {
        ready_to_keep();
        const kept_label& was = line_at(row).label;
        // One label a line: another place is drawn first.
        if (was.stamp != 0 && (was.col != col || was.width != width)) {
            later_draw();
            start_keeping();
        }
    }
    if (!keep) {
        later_draw();
        blanks_now(row, col, std::clamp(width, 0, screen_cols));
        set_text_position(row, col);
        out_text(text);
        return;
    }
    kept_label& l = line_at(row).label;
    l.stamp = ++stamp;
    l.col = static_cast<uint8_t>(col);
    l.width = static_cast<uint8_t>(width);
    memset(l.text, ' ', sizeof l.text);
    memcpy(l.text, text, len);
    keep_position(row, col + static_cast<int>(len), row, col + static_cast<int>(len));
}
