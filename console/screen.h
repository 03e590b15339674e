// The screen model: 25 x 80 cells of bytes, the text window, the text position
// and the cursor. No terminal here: unit tests drive it and read the cells;
// the renderer copies it to the terminal.
#pragma once
#include <cstdint>
#include "console/console.h"

// Row r, column c of the screen (both from 1) is screen_cells[r - 1][c - 1].
extern uint8_t screen_cells[screen_rows][screen_cols];

int screen_cursor_row();  // 1 to 25
int screen_cursor_col();  // 1 to 80

// Moves the cursor one cell back (to column 80 of the row above from column
// 1), never past row 1 column 1; the text position stays. For line editing.
void screen_cursor_back();

// Lines that scrolled off the top of a window that starts at row 1 and spans
// all 80 columns (the monitor window, or the whole screen), kept for a
// terminal taller than the model. clear_screen empties it.
constexpr int screen_history_max = 512;
int screen_history_size();  // lines held, at most screen_history_max
// History line k, 80 cells: 1 is the last line to leave the top, 2 the one
// before it; null past the lines held.
const uint8_t* screen_history_line(int k);
// Lines that have gone to the history since the start, counting on through
// clear_screen and wrapping at 2^32: the difference between two readings is
// how far such a window scrolled meanwhile (as long as it stayed below 2^32).
uint32_t screen_scroll_count();

// For a writer that fills screen_cells itself: the cursor alone (the text
// position stays), and a line added to the history as if it had left the top.
void screen_set_cursor(int row, int col);  // clamped to the screen
void screen_history_add(const uint8_t* line);

// For tests: a blank screen and no history, the window the whole screen,
// position and cursor at 1,1.
void screen_reset();
