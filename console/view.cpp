/*
 * Maps the 25-row model onto terminals of 24 rows or more. For 24 rows, view_left_out picks the
 * row to drop; the same answer must go to both view_row and view_y, so that cells and cursor shift
 * alike. view_row hands out pointers, not copies.
 */
#include "console/view.h"

#include <cstring>

#include "console/screen.h"

namespace {

bool row_blank(int row) {
    for (uint8_t b : screen_cells[row - 1])
        if (b != ' ') return false;
    return true;
}

// Row 1 with row 2's note over its first columns.
const uint8_t* heading_with_note() {
    // Shared by every call: a later call overwrites the row an earlier one returned.
    static uint8_t both[screen_cols];
    memcpy(both, screen_cells[1], view_note_cols);
    memcpy(both + view_note_cols, screen_cells[0] + view_note_cols, screen_cols - view_note_cols);
    return both;
}

}  // namespace

int view_left_out(screen_layout layout) {
    switch (layout) {
    case screen_layout::monitor: return 1;
    case screen_layout::display:
    case screen_layout::noted_display:
        // A field that ends in the screen's last cell scrolls it, and row 1
        // (blank then) takes row 2's place.
        return !row_blank(2) && row_blank(1) ? 1 : 2;
    case screen_layout::text:
        return row_blank(screen_rows) && screen_cursor_row() != screen_rows ? screen_rows : 1;
    }
    return 1;
}

const uint8_t* view_row(screen_layout layout, int lines, int left_out, int y) {
    int row;
    if (lines == view_min_rows) {
        row = y + 1;
        if (row >= left_out) ++row;
        if (layout == screen_layout::noted_display && left_out == 2 && row == 1)
            return heading_with_note();
    } else {
        row = y - (lines - screen_rows) + 1;
    }
    if (row > screen_rows) return nullptr;
    if (row >= 1) return screen_cells[row - 1];
    return layout == screen_layout::monitor ? screen_history_line(1 - row) : nullptr;
}

int view_y(int lines, int left_out, int row) {
    if (lines != view_min_rows) return row - 1 + (lines - screen_rows);
    if (row < left_out) return row - 1;
    // A left-out row 1 has no row above it, so it gets 0 instead of -1.
    return row == 1 ? 0 : row - 2;
}
