// Text console operations: a 25 x 80 screen and one text window. Rows and
// columns count from 1. These write into the screen model; the terminal
// layer shows the model and reads the keyboard.
#pragma once
#include <cstddef>

constexpr int screen_rows = 25;
constexpr int screen_cols = 80;

void set_text_window(int top_row, int left_col, int bottom_row, int right_col);
void set_text_position(int row, int col);  // relative to the window, clamped into it
void out_text(const char* text);           // at the text position, inside the window
void clear_screen();                       // the whole screen, whatever the window

// Writes text into width cells of row from col, blanks after its end, cut at
// column 80: whatever the window, without moving the text position or the
// cursor, and never wrapping or scrolling. For marks in a display's corner.
void screen_put(int row, int col, const char* text, int width);

// Standard-output-like writes: at the cursor, ignoring the window, scrolling the
// whole screen on row 25; they move the cursor but not the text position.
void con_write(const char* text, size_t len);
void con_puts(const char* text);
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "msg: <system's text for errno>\n" at the cursor, as the error reporter does.
void con_perror(const char* msg);
