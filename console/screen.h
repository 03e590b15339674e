// The screen model: 25 x 80 cells of bytes, the text window, the text position
// and the cursor. No terminal here: unit tests drive it and read the cells;
// the renderer copies it to the terminal.
#pragma once
#include <cstdint>
#include "console/console.h"

// Row r, column c of the screen (both from 1) is screen_cells[r - 1][c - 1].
extern uint8_t screen_cells[screen_rows][screen_cols];

int screen_cursor_row();                   // 1 to 25
int screen_cursor_col();                   // 1 to 80

// Moves the cursor one cell back (to column 80 of the row above from column
// 1), never past row 1 column 1; the text position stays. For line editing.
void screen_cursor_back();

// For tests: a blank screen, the window the whole screen, position and cursor at 1,1.
void screen_reset();
