// The screen model and the console writes over it.
//
// Two writers share the cells:
//   out_text    at the text position, inside the window; scrolls the window.
//   con_*       at the cursor, over the whole screen; scrolls the whole screen.
// Both make their line moves at once: writing the last column, or a line
// feed on the last row, wraps or scrolls before the call returns.
// Every window or position operation also puts the cursor at the text position.
#include "console/screen.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

uint8_t screen_cells[screen_rows][screen_cols];

namespace {

constexpr uint8_t blank = 0x20;
// Longer than any line the program formats (a decoded line is at most 327
// characters); a longer result is cut to this.
constexpr int con_printf_max = 512;

struct rect {
    int top, left, bottom, right;  // screen coordinates, from 1
};

// Value-initialised state reads as "not set up yet"; setup() gives the start
// state of the console: the whole screen, position and cursor at 1,1.
bool ready;
rect win;
int pos_row, pos_col;  // text position, screen coordinates
int cur_row, cur_col;  // cursor, screen coordinates

// The history: a ring of lines, hist_next the place of the next one.
uint8_t hist[screen_history_max][screen_cols];
int hist_next, hist_size;
uint32_t scroll_count;  // not reset with the rest: only differences count

void history_push(const uint8_t* line) {
    ++scroll_count;
    memcpy(hist[hist_next], line, screen_cols);
    hist_next = (hist_next + 1) % screen_history_max;
    if (hist_size < screen_history_max) ++hist_size;
}

void setup() {
    if (ready) return;
    ready = true;
    memset(screen_cells, blank, sizeof screen_cells);
    win = {1, 1, screen_rows, screen_cols};
    pos_row = pos_col = cur_row = cur_col = 1;
    hist_next = hist_size = 0;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Moves rows top+1..bottom of the columns left..right up by one, blanks the
// bottom row. A whole line leaving row 1 goes to the history.
void scroll_up(const rect& r) {
    int width = r.right - r.left + 1;
    if (r.top == 1 && width == screen_cols) history_push(screen_cells[0]);
    for (int row = r.top; row < r.bottom; ++row)
        memcpy(&screen_cells[row - 1][r.left - 1], &screen_cells[row][r.left - 1], width);
    memset(&screen_cells[r.bottom - 1][r.left - 1], blank, width);
}

// One byte at (row, col) inside r: a cell, a line feed or a carriage return,
// followed by the wrap and scroll moves.
void put_byte(const rect& r, int& row, int& col, uint8_t b) {
    if (b == '\r') {
        col = r.left;
        return;
    }
    if (b == '\n') {
        col = r.left;
        ++row;
    } else {
        screen_cells[row - 1][col - 1] = b;
        if (++col > r.right) {
            col = r.left;
            ++row;
        }
    }
    if (row > r.bottom) {
        scroll_up(r);
        row = r.bottom;
    }
}

constexpr uint64_t byte_ones = 0x0101010101010101;
constexpr uint64_t byte_highs = 0x8080808080808080;

// True when one of the eight bytes of w is b.
inline bool has_byte(uint64_t w, uint8_t b) {
    const uint64_t x = w ^ (byte_ones * b);
    return ((x - byte_ones) & ~x & byte_highs) != 0;
}

// How many of the first max bytes at p come before a CR or LF: eight at a
// time, as every channel field and frame line goes through here.
size_t plain_run(const uint8_t* p, size_t max) {
    size_t n = 0;
    for (; n + 8 <= max; n += 8) {
        uint64_t w;
        memcpy(&w, p + n, sizeof w);
        if (has_byte(w, '\r') || has_byte(w, '\n')) break;
    }
    while (n < max && p[n] != '\r' && p[n] != '\n') ++n;
    return n;
}

// len bytes at (row, col) inside r. Runs of plain bytes go into the cells a
// row at a time; line ends, wrap and scroll as put_byte does them.
void put_text(const rect& r, int& row, int& col, const uint8_t* p, size_t len) {
    size_t i = 0;
    while (i < len) {
        if (p[i] == '\r' || p[i] == '\n') {
            put_byte(r, row, col, p[i++]);
            continue;
        }
        size_t room = static_cast<size_t>(r.right - col + 1);
        size_t n = plain_run(p + i, room < len - i ? room : len - i);
        memcpy(&screen_cells[row - 1][col - 1], p + i, n);
        i += n;
        col += static_cast<int>(n);
        if (col > r.right) {
            col = r.left;
            if (++row > r.bottom) {
                scroll_up(r);
                row = r.bottom;
            }
        }
    }
}

void cursor_to_position() {
    cur_row = pos_row;
    cur_col = pos_col;
}

}  // namespace

void screen_reset() {
    ready = false;
    setup();
}

int screen_history_size() {
    setup();
    return hist_size;
}

const uint8_t* screen_history_line(int k) {
    setup();
    if (k < 1 || k > hist_size) return nullptr;
    return hist[(hist_next - k + screen_history_max) % screen_history_max];
}

void screen_set_cursor(int row, int col) {
    setup();
    cur_row = clamp(row, 1, screen_rows);
    cur_col = clamp(col, 1, screen_cols);
}

void screen_history_add(const uint8_t* line) {
    setup();
    history_push(line);
}

uint32_t screen_scroll_count() { return scroll_count; }

int screen_cursor_row() {
    setup();
    return cur_row;
}

int screen_cursor_col() {
    setup();
    return cur_col;
}

void screen_cursor_back() {
    setup();
    if (cur_col > 1) {
        --cur_col;
    } else if (cur_row > 1) {
        --cur_row;
        cur_col = screen_cols;
    }
}

void set_text_window(int top_row, int left_col, int bottom_row, int right_col) {
    setup();
    if (top_row > bottom_row) std::swap(top_row, bottom_row);
    if (left_col > right_col) std::swap(left_col, right_col);
    win.top = clamp(top_row, 1, screen_rows);
    win.bottom = clamp(bottom_row, 1, screen_rows);
    win.left = clamp(left_col, 1, screen_cols);
    win.right = clamp(right_col, 1, screen_cols);
    pos_row = win.top;
    pos_col = win.left;
    cursor_to_position();
}

void set_text_position(int row, int col) {
    setup();
    pos_row = win.top - 1 + clamp(row, 1, win.bottom - win.top + 1);
    pos_col = win.left - 1 + clamp(col, 1, win.right - win.left + 1);
    cursor_to_position();
}

void out_text(const char* text) {
    setup();
    put_text(win, pos_row, pos_col, reinterpret_cast<const uint8_t*>(text), strlen(text));
    cursor_to_position();
}

void clear_screen() {
    setup();
    memset(screen_cells, blank, sizeof screen_cells);
    hist_next = hist_size = 0;
    pos_row = win.top;
    pos_col = win.left;
    cursor_to_position();
}

void screen_put(int row, int col, const char* text, int width) {
    setup();
    if (row < 1 || row > screen_rows || col < 1) return;
    uint8_t* cells = screen_cells[row - 1];
    for (int c = col; c < col + width && c <= screen_cols; c++) {
        cells[c - 1] = *text ? static_cast<uint8_t>(*text++) : blank;
    }
}

void con_write(const char* text, size_t len) {
    setup();
    static constexpr rect whole = {1, 1, screen_rows, screen_cols};
    put_text(whole, cur_row, cur_col, reinterpret_cast<const uint8_t*>(text), len);
}

void con_puts(const char* text) { con_write(text, strlen(text)); }

void con_printf(const char* fmt, ...) {
    char buf[con_printf_max];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    con_write(buf, n < con_printf_max ? static_cast<size_t>(n) : sizeof buf - 1);
}

void con_perror(const char* msg) {
    int err = errno;  // before anything here can change it
    if (msg && *msg) {
        con_puts(msg);
        con_puts(": ");
    }
    con_puts(strerror(err));
    con_puts("\n");
}
