// Text console operations: a 25 x 80 screen, one text window, the keyboard.
// Rows and columns count from 1. These write into the screen model; the
// renderer shows the model on the terminal.
#pragma once
#include <cstddef>

constexpr int screen_rows = 25;
constexpr int screen_cols = 80;

void set_text_window(int top_row, int left_col, int bottom_row, int right_col);
void set_text_position(int row, int col);  // relative to the window, clamped into it
void out_text(const char* text);           // at the text position, inside the window
void clear_screen();                       // the whole screen, whatever the window

// Standard-output-like writes: at the cursor, ignoring the window, scrolling the
// whole screen on row 25; they move the cursor but not the text position.
void con_write(const char* text, size_t len);
void con_puts(const char* text);
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "msg: <system's text for errno>\n" at the cursor, as the error reporter does.
void con_perror(const char* msg);

int key_waiting();                         // non-zero when a key code is waiting; takes nothing
int read_key();                            // waits; extended keys give 0, then the PC scan code

// Reads one word typed by the user (echoed at the cursor, Backspace edits,
// Enter ends; empty lines skipped, leftover words answer the next read).
// Returns its length, or -1 when the word does not fit in size - 1 characters
// (a message naming the limit is shown and the word is discarded).
int read_word(char* buf, size_t size);

// Ends the program the one orderly way: releases the port, closes every file
// the program opened, restores the terminal, then prints message (if any) and
// a line end on the real standard output, and exits with status.
[[noreturn]] void quit_program(int status, const char* message);
