// How the 25 x 80 screen model stands on a terminal of another height: the
// model's rows are always the terminal's bottom rows, so the status row stays
// the bottom row. Pure: the renderer asks, unit tests check.
//
//   24 rows    one model row is left out (view_left_out), the rows below it
//              one row up
//   25 rows    the model as it is
//   taller     the rows above the model: in the monitor, the lines that
//              scrolled off the top of its window, the latest just above row 1
//              (as a taller window would show them); otherwise blank
//
// Columns: the model's 80; a wider terminal's other columns stay blank.
#pragma once
#include <cstdint>

#include "console/console.h"

// What the screen holds, for the choice of rows: the monitor (window and
// status row), the telemetry displays (noted: with a note on row 2, in its
// first view_note_cols columns), or text that flows down the whole screen
// (the prompts and their messages).
enum class screen_layout : uint8_t { monitor, display, noted_display, text };

constexpr int view_min_rows = screen_rows - 1;
constexpr int view_min_cols = screen_cols;

// Row 1 of the telemetry displays: an uptime text in these columns, the
// status marks and the name after them. A terminal of view_min_rows shows a
// noted display's note there in row 1's place, beside the marks and the name.
constexpr int view_note_cols = 61;

// The model row a terminal of view_min_rows leaves out: the monitor window's
// oldest line (row 1); row 2 of the telemetry displays, which only an uptime
// text of more than 80 characters or a note reaches (row 1 when it is blank
// and row 2 is not, as after the display has scrolled); for text, row 25
// while it is blank and the cursor is elsewhere, else row 1, the oldest line.
int view_left_out(screen_layout layout);

// The 80 cells terminal row y (from 0) of a terminal lines high shows, or
// null for a blank row; at view_min_rows, a noted display's row 1 has row 2's
// first view_note_cols cells over its own. left_out is view_left_out's answer
// when lines is view_min_rows (ignored otherwise); lines is at least
// view_min_rows.
const uint8_t* view_row(screen_layout layout, int lines, int left_out, int y);

// The terminal row (from 0) that shows model row (from 1); the left-out row
// is given the place of the row above it.
int view_y(int lines, int left_out, int row);
