// The monitor: the bottom row, the loop that turns received frames into lines
// in the monitor window, and the key dispatch that starts the modes.
//
//   rows 1-24   monitor window: each frame's text starts at row 24, column 1,
//               older lines scroll up
//   row 25      col 1: satellite name   col 10: menu   col 70: the status marks
#include "app/keys.h"
#include "app/monitor.h"

#include "app/marks.h"
#include "app/modes.h"
#include "app/quit.h"
#include "app/record.h"
#include "app/shell.h"
#include "app/term.h"
#include "console/console.h"
#include "frames/ax25.h"
#include "frames/kiss.h"
#include "serial/port.h"
#include "telemetry/sat.h"

namespace {

constexpr int window_rows = screen_rows - 1;  // the monitor window, above the status row
constexpr int status_row = screen_rows;
constexpr int menu_col = 10;
constexpr char menu_text[] = "D = Toggle Dump, T = Tlm Decode, F = Decode File, Q = Quit";
// Menu from column 10 to 67; the status row is free from column 68 on.
constexpr int marks_col = 70;

void monitor_window() { set_text_window(1, 1, window_rows, screen_cols); }

// Draws the status marks; the monitor window is set again afterwards with
// the text position where the next frame starts.
void draw_marks() {
    set_text_window(status_row, 1, status_row, screen_cols);
    show_marks(1, marks_col);
    monitor_window();
    set_text_position(window_rows, 1);
}

void draw_sat_name() {
    set_text_window(status_row, 1, status_row, screen_cols);
    show_sat_name(1, 1);
    monitor_window();
    sat_changed = 0;
}

// One frame from the port into the monitor window (and the ascii dump).
void read_frame() {
    set_text_position(window_rows, 1);
    int n = kiss_read_port(frame_buf);
    if (n == -1) return;
    ax25_format(frame_buf, n);
    identify_or_quit();
    out_text(line_buf);
    if (dump_on) ascii_append(line_buf);
}

// Sleeps until a key, a queued byte or a change of the status marks. The wake-up is
// cleared before the checks, so an event after them still ends the wait.
void wait_for_work() {
    port_wait_clear(port_index);
    if (key_waiting() || port_rx_ready(port_index) || marks_changed())
        return;
    term_wait(port_event_fd(port_index), -1);
}

// One cycle of the monitor: the name, the marks, at most one frame.
void cycle() {
    if (sat_changed) draw_sat_name();
    if (marks_changed()) draw_marks();
    if (port_rx_ready(port_index)) {
        read_frame();
        term_render(false);
    } else if (!key_waiting()) {
        wait_for_work();
    }
}

void dispatch_key() {
    const int c = key_upper(read_key());
    // An extended key's 0 selects nothing; its second code comes in the next
    // pass like a typed character (PgDn, 0x51, is Q).
    switch (c) {
    case 'D': dump_key(); break;
    case 'F': file_mode(); break;
    case 'T': telemetry_mode(); break;
    case 'U': shell_key(); break;
    case 'Q':
        clear_screen();
        quit_program(0, nullptr);
    default: break;
    }
}

}  // namespace

void show_menu_line() {
    term_layout(screen_layout::monitor);
    set_text_window(status_row, 1, status_row, screen_cols);
    clear_screen();
    show_sat_name(1, 1);                   // blanks on the cleared row while there is none
    set_text_position(1, menu_col);
    out_text(menu_text);
    show_marks(1, marks_col);              // the clear wiped them
    monitor_window();
}

void identify_or_quit() {
    if (identify_satellite() == sat_result::no_cal_file)
        quit_program(1, "OOPS, you forgot to leave those files around!");
}

void monitor_loop() {
    for (;;) {
        if (key_waiting()) dispatch_key();
        monitor_window();
        do {
            cycle();
        } while (!key_waiting());
    }
}
