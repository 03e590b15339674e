// Telemetry drawn later: the channel fields and the display's few other
// frequent writes kept and written into the screen model only before it is
// drawn.
#include "telemetry/later.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/console.h"
#include "console/screen.h"
#include "frames/ax25.h"
#include "telemetry/cal.h"
#include "telemetry/channels.h"
#include "telemetry/field.h"
#include "telemetry/sat.h"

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

// Where the pairs of the channels on the air go, as set_text_position clamps
// them into the whole screen: columns 1, 27 and 53 only.
struct field_place {
    uint8_t row, col, place;
};
constexpr auto place_table = [] {
    std::array<field_place, 256> t{};
    for (int ch = 0; ch < static_cast<int>(t.size()); ch++) {
        const int row = std::clamp(ch / 3 + first_channel_row, 1, screen_rows);
        t[static_cast<size_t>(ch)] = {static_cast<uint8_t>(row),
                                      static_cast<uint8_t>(ch % 3 * field_step + 1),
                                      static_cast<uint8_t>(ch % 3)};
    }
    return t;
}();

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
        int place;
        if (channel < place_table.size()) {
            const field_place& f = place_table[channel];
            row = f.row;
            col = f.col;
            place = f.place;
        } else {
            row = std::clamp<int>(field_row(channel), 1, screen_rows);
            col = std::clamp<int>(field_col(channel), 1, screen_cols);
            place = (col - 1) / field_step;
        }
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
