// The screen model: each case runs console operations on a reset screen, then
// reads back the rows it names (every other row must be blank) and the cursor.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A blank row gives an empty string: find_last_not_of returns npos, and npos + 1 wraps to 0, so
// erase drops everything.
std::string row_text(int row) {
    std::string s(reinterpret_cast<const char*>(screen_cells[row - 1]), screen_cols);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// col counts from 1. Appended to other text it counts on from that text's end: "menu" + at(74,
// "xyz") puts the x in column 4 + 74 = 78.
std::string at(int col, const std::string& text) { return std::string(col - 1, ' ') + text; }

struct screen_case {
    const char* name;
    void (*run)();
    std::vector<std::pair<int, std::string>> rows;  // row, its text (trailing blanks dropped)
    int cur_row, cur_col;
};

const screen_case cases[] = {
    {"reversed window is swapped and clamped to the screen",
     [] {
         set_text_window(30, 90, 20, 70);  // rows 20-25, columns 70-80
         out_text("x");
         // Both values are clamped, to row 6 and column 11 of the window, which is 25,80 on the
         // screen.
         set_text_position(100, 100);
     },
     {{20, at(70, "x")}},
     25,
     80},
    {"position below 1 becomes 1, relative to the window",
     [] {
         set_text_window(5, 10, 8, 20);
         set_text_position(0, -3);
         out_text("ab");
         // Window row 2, column 3 is screen row 5 + 2 - 1 = 6, column 10 + 3 - 1 = 12.
         set_text_position(2, 3);
         out_text("Q");
     },
     {{5, at(10, "ab")}, {6, at(12, "Q")}},
     6,
     13},
    {"text wraps after the window's last column",
     [] {
         set_text_window(1, 1, 3, 5);
         out_text("abcdefg");
     },
     {{1, "abcde"}, {2, "fg"}},
     2,
     3},
    {"the last column of the last row scrolls the window at once",
     [] {
         set_text_window(1, 1, 2, 3);
         // The f fills row 2's last cell and scrolls without waiting for a seventh character, so
         // abc is lost and the cursor is at 2,1.
         out_text("abcdef");
     },
     {{1, "def"}},
     2,
     1},
    {"a line feed on the window's last row scrolls it, row 25 stays",
     [] {
         set_text_window(25, 1, 25, 80);
         out_text("menu");
         set_text_window(1, 1, 24, 80);
         set_text_position(24, 1);
         out_text("one\n");
         // Needs no new position: the feed after "one" moved it to row 23 and left the position at
         // 24,1. This feed moves it on to 22.
         out_text("two\n");
     },
     {{22, "one"}, {23, "two"}, {25, "menu"}},
     24,
     1},
    {"line feed and carriage return go to the window's left column",
     [] {
         set_text_window(3, 5, 4, 20);
         // X overwrites the a in column 5; the line feed then returns to column 5 without a
         // carriage return.
         out_text("abc\rX\ncd");
     },
     {{3, at(5, "Xbc")}, {4, at(5, "cd")}},
     4,
     7},
    {"a window scroll moves only the window's columns",
     [] {
         out_text("123456\nabcdef");
         set_text_window(1, 3, 2, 4);
         set_text_position(2, 1);
         // Y lands in the window's last cell and scrolls columns 3-4: XY replaces 34 in row 1, and
         // row 2 gets blanks there.
         out_text("XY");
     },
     {{1, "12XY56"}, {2, "ab  ef"}},
     2,
     3},
    {"control bytes, escape and high bytes are stored as cells",
     [] { out_text("\x01\x1b[2J\x7f\xff\t\b"); },
     {{1, "\x01\x1b[2J\x7f\xff\t\b"}},
     1,
     10},
    {"clear_screen blanks everything and goes to the window's start",
     [] {
         // Six line feeds put "inside" on row 7, columns 1-6, across the window's left edge;
         // "outside" is wholly above the window. Both must go.
         out_text("outside\n\n\n\n\n\ninside");
         set_text_window(5, 5, 10, 10);
         clear_screen();
     },
     {},
     5,
     5},
    {"con_puts writes at the cursor and ignores the window",
     [] {
         set_text_window(1, 1, 24, 80);
         set_text_position(24, 75);
         con_puts("abcdefghij");
     },
     {{24, at(75, "abcdef")}, {25, "ghij"}},
     25,
     5},
    {"con_puts leaves the text position where it was",
     [] {
         set_text_window(1, 1, 24, 80);
         set_text_position(24, 75);
         con_puts("abcdefghij");
         // Overwrites the a at 24,75 and takes the cursor from 25,5 back to 24,76.
         out_text("Z");
     },
     {{24, at(75, "Zbcdef")}, {25, "ghij"}},
     24,
     76},
    {"con_* past column 80 of row 25 scrolls the whole screen",
     [] {
         out_text("first\nsecond");
         set_text_window(25, 1, 25, 80);
         out_text("menu");
         set_text_position(1, 78);
         // z fills 25,80 and scrolls everything, so menu and xyz rise to row 24 and the ! starts
         // row 25.
         con_puts("xyz!");
         out_text("T");  // the text position did not scroll
     },
     {{1, "second"}, {24, "menu" + at(74, "xyz")}, {25, "!" + at(77, "T")}},
     25,
     79},
    {"a line feed through con_* on row 25 scrolls the whole screen",
     [] {
         out_text("gone\nstays");
         set_text_position(25, 1);
         con_puts("end\n");
     },
     {{1, "stays"}, {24, "end"}},
     25,
     1},
    {"con_printf formats",
     [] { con_printf("%d-%s %.1f|%c", 42, "ab", 2.5, 'z'); },
     {{1, "42-ab 2.5|z"}},
     1,
     12},
    {"con_printf cuts a result longer than its buffer",
     [] { con_printf("%s", std::string(600, 'x').c_str()); },
     {{1, std::string(80, 'x')},
      {2, std::string(80, 'x')},
      {3, std::string(80, 'x')},
      {4, std::string(80, 'x')},
      {5, std::string(80, 'x')},
      {6, std::string(80, 'x')},
      {7, std::string(31, 'x')}},
     7,
     32},
    {"con_perror gives the message, the system's text and a line end",
     [] {
         set_text_position(3, 5);
         // Set last, so that no other call can change errno before con_perror reads it.
         errno = ENOENT;
         con_perror("raw.bin");
     },
     {{3, at(5, std::string("raw.bin: ") + strerror(ENOENT))}},
     4,
     1},
    {"the cursor steps back over a line start, never before 1,1",
     [] {
         set_text_position(2, 1);
         screen_cursor_back();
         con_puts("<");
         set_text_position(1, 1);
         screen_cursor_back();
     },
     {{1, at(80, "<")}},
     1,
     1},
};

TEST(Screen, Cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Window, position and cells outlive a case, so without this its leftovers would reach the
        // next one.
        screen_reset();
        c.run();
        for (int row = 1; row <= screen_rows; ++row) {
            // Stays empty for a row the case does not name, so stray text on it fails the test.
            std::string want;
            for (const auto& [r, text] : c.rows)
                if (r == row) want = text;
            EXPECT_EQ(row_text(row), want) << "row " << row;
        }
        EXPECT_EQ(screen_cursor_row(), c.cur_row);
        EXPECT_EQ(screen_cursor_col(), c.cur_col);
    }
}

}  // namespace
