// The history of scrolled-off lines and the view of the model on terminals of
// 24 rows and more: what each terminal row shows, against a model of what a
// window as tall as the terminal would hold.
#include "console/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"

namespace {

std::string cells_text(const uint8_t* cells) {
    if (!cells) return "";
    std::string s(reinterpret_cast<const char*>(cells), screen_cols);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Every terminal row's text, top to bottom.
std::vector<std::string> terminal(screen_layout layout, int lines) {
    int left_out = lines == view_min_rows ? view_left_out(layout) : 0;
    std::vector<std::string> rows;
    for (int y = 0; y < lines; ++y)
        rows.push_back(cells_text(view_row(layout, lines, left_out, y)));
    return rows;
}

// The monitor: a status row, then n frame lines written as the monitor
// writes them (each at row 24, column 1, ending in a line feed).
std::vector<std::string> monitor_lines(int n) {
    screen_reset();
    set_text_window(25, 1, 25, 80);
    clear_screen();
    out_text("MENU");
    set_text_window(1, 1, 24, 80);
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) {
        lines.push_back("frame " + std::to_string(i));
        set_text_position(24, 1);
        out_text((lines.back() + "\n").c_str());
    }
    return lines;
}

TEST(View, MonitorShowsWhatATallerWindowWould) {
    const int heights[] = {24, 25, 40, 43, 100};
    const int frames[] = {0, 5, 23, 24, 60, 700};  // 700: more than the history holds
    for (int lines : heights)
        for (int n : frames) {
            SCOPED_TRACE("lines " + std::to_string(lines) + ", frames " + std::to_string(n));
            std::vector<std::string> written = monitor_lines(n);
            // A window of lines - 1 rows: the last line fed leaves its bottom
            // row empty; above it the latest frames, blank above the first.
            std::vector<std::string> want(lines, "");
            want[lines - 1] = "MENU";
            for (int k = 1; k <= n && lines - 2 - k >= 0; ++k)
                if (k <= screen_history_max + 23) want[lines - 2 - k] = written[n - k];
            EXPECT_EQ(terminal(screen_layout::monitor, lines), want);
        }
}

TEST(View, HistoryRingKeepsTheLatestAndClearEmptiesIt) {
    const int n = screen_history_max + 30;
    const uint32_t scrolls = screen_scroll_count();
    monitor_lines(n);
    // The last 23 frames are still in the window; those before left its top.
    const int left = n - 23;
    EXPECT_EQ(screen_history_size(), screen_history_max);
    EXPECT_EQ(cells_text(screen_history_line(1)), "frame " + std::to_string(left));
    EXPECT_EQ(cells_text(screen_history_line(screen_history_max)),
              "frame " + std::to_string(left - screen_history_max + 1));
    EXPECT_EQ(screen_history_line(screen_history_max + 1), nullptr);
    EXPECT_EQ(screen_history_line(0), nullptr);
    // One scroll a frame (the first ones pushed blank lines), counted past
    // what the ring holds and on through a clear.
    EXPECT_EQ(screen_scroll_count() - scrolls, static_cast<uint32_t>(n));
    clear_screen();
    EXPECT_EQ(screen_history_size(), 0);
    EXPECT_EQ(screen_history_line(1), nullptr);
    set_text_position(24, 1);
    out_text("one more\n");
    EXPECT_EQ(screen_scroll_count() - scrolls, static_cast<uint32_t>(n + 1));
}

TEST(View, OnlyWholeLinesLeavingRowOneGoToTheHistory) {
    struct {
        const char* name;
        void (*run)();
        std::vector<std::string> history;  // newest first
    } cases[] = {
        {"a window below row 1",
         [] {
             set_text_window(2, 1, 24, 80);
             out_text("a\nb\n");
             for (int i = 0; i < 30; ++i) out_text("x\n");
         },
         {}},
        {"a window narrower than the screen",
         [] {
             set_text_window(1, 1, 24, 40);
             for (int i = 0; i < 30; ++i) out_text("x\n");
         },
         {}},
        {"the whole screen, scrolled by con_*",
         [] {
             con_puts("one\n");
             set_text_position(25, 1);
             con_puts("two\nthree\n");
         },
         {"", "one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen_reset();
        const uint32_t scrolls = screen_scroll_count();
        c.run();
        std::vector<std::string> got;
        for (int k = 1; k <= screen_history_size(); ++k)
            got.push_back(cells_text(screen_history_line(k)));
        EXPECT_EQ(got, c.history);
        EXPECT_EQ(screen_scroll_count() - scrolls, c.history.size());
    }
}

TEST(View, FullScreenLayouts) {
    struct {
        screen_layout layout;
        int lines;
        bool row25;                             // model row 25 holds text, else it is blank
        std::vector<std::pair<int, int>> rows;  // terminal row (from 1), model row shown there
        bool scrolled = false;                  // row 1 left blank, as after a scroll
    } cases[] = {
        // 24 rows: the display leaves out row 2, the rest one row up.
        {screen_layout::display, 24, true, {{1, 1}, {2, 3}, {24, 25}}},
        // Scrolled up by one: a blank row 1 goes instead of row 2.
        {screen_layout::display, 24, true, {{1, 2}, {2, 3}, {24, 25}}, true},
        // Text leaves out a blank row 25, else its oldest line, row 1.
        {screen_layout::text, 24, false, {{1, 1}, {2, 2}, {3, 3}}},
        {screen_layout::text, 24, true, {{1, 2}, {2, 3}, {24, 25}}},
        // 25 rows and taller: the model whole at the bottom, blank above.
        {screen_layout::display, 25, true, {{1, 1}, {2, 2}, {3, 3}, {25, 25}}},
        {screen_layout::display, 43, true, {{19, 1}, {20, 2}, {21, 3}, {43, 25}}},
        {screen_layout::text, 40, false, {{16, 1}, {17, 2}, {18, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(static_cast<int>(c.layout)) + ", lines " +
                     std::to_string(c.lines) + (c.row25 ? ", row 25" : ""));
        screen_reset();
        for (int r : {1, 2, 3, 25}) {
            if (r == 25 && !c.row25) continue;
            if (r == 1 && c.scrolled) continue;
            set_text_position(r, 1);
            out_text(("row " + std::to_string(r)).c_str());
        }
        set_text_position(1, 1);
        std::vector<std::string> want(c.lines, "");
        for (auto [y, r] : c.rows) want[y - 1] = "row " + std::to_string(r);
        EXPECT_EQ(terminal(c.layout, c.lines), want);
    }
}

// A note on row 2 of a display (a recording failure): a 24-row terminal shows
// it in row 1's first columns, row 1's marks and name beside it; taller ones
// show both rows as they are.
TEST(View, NotedDisplayKeepsTheNoteAndTheHeading) {
    screen_reset();
    set_text_position(1, 1);
    out_text("uptime is 1/02:03:04");
    set_text_position(1, 62);
    out_text("NO LINK PACSAT  REC");
    set_text_position(2, 1);
    const std::string note = "Recording stopped: a.raw: No space left on device";
    out_text(note.c_str());
    set_text_position(3, 1);
    out_text("channels");
    const std::string heading =
        std::string("uptime is 1/02:03:04").append(41, ' ') + "NO LINK PACSAT  REC";
    const std::string noted =
        std::string(note).append(view_note_cols - note.size(), ' ') + "NO LINK PACSAT  REC";
    EXPECT_EQ(terminal(screen_layout::noted_display, 24)[0], noted);
    EXPECT_EQ(terminal(screen_layout::noted_display, 24)[1], "channels");
    EXPECT_EQ(terminal(screen_layout::display, 24)[0], heading);  // without the note: row 2 goes
    std::vector<std::string> tall = terminal(screen_layout::noted_display, 25);
    EXPECT_EQ(tall[0], heading);
    EXPECT_EQ(tall[1], note);
}

TEST(View, TextKeepsTheRowWithTheCursor) {
    screen_reset();
    out_text("prompt");
    set_text_position(25, 1);  // a blank row 25 with the cursor on it
    EXPECT_EQ(view_left_out(screen_layout::text), 1);
    set_text_position(24, 1);
    EXPECT_EQ(view_left_out(screen_layout::text), 25);
}

TEST(View, CursorRow) {
    struct {
        int lines, left_out, row, y;
    } cases[] = {
        {25, 0, 1, 0},    {25, 0, 25, 24},  {43, 0, 1, 18}, {43, 0, 25, 42},
        {24, 1, 24, 22},  {24, 1, 25, 23},  {24, 1, 1, 0},  // the monitor: row 1 left out
        {24, 2, 1, 0},    {24, 2, 2, 0},    {24, 2, 3, 1},  // the display: row 2 left out
        {24, 25, 24, 23}, {24, 25, 25, 23},                 // text: a blank row 25 left out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("lines " + std::to_string(c.lines) + ", left out " +
                     std::to_string(c.left_out) + ", row " + std::to_string(c.row));
        EXPECT_EQ(view_y(c.lines, c.left_out, c.row), c.y);
    }
}

}  // namespace
