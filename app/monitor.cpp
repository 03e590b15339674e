// The monitor: the bottom row, the loop that turns received frames into lines
// in the monitor window, and the key dispatch that starts the modes.
//
//   rows 1-24   monitor window: each frame's text starts at row 24, column 1,
//               older lines scroll up
//   row 25      col 1: satellite name   col 10: menu   col 70: "NO LINK", or
//               "RX FULL" once the receive queue has been full (bytes may
//               have been lost at the device since)
#include "app/keys.h"
#include "app/monitor.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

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
constexpr int link_col = 70;
constexpr char link_blank[] = "       ";  // as wide as the texts
// By link state: up, down, up after a full queue.
constexpr const char* link_texts[] = {link_blank, "NO LINK", "RX FULL"};

// What the status row shows of the link, so it is drawn only on a change.
int link_shown = 0;

void monitor_window() { set_text_window(1, 1, window_rows, screen_cols); }

int link_state() {
    if (!port_link_up(port_index)) return 1;
    return port_rx_was_full(port_index) ? 2 : 0;
}

// Draws the link indicator; the monitor window is set again afterwards with
// the text position where the next frame starts.
void draw_link(int state) {
    set_text_window(status_row, 1, status_row, screen_cols);
    set_text_position(1, link_col);
    out_text(link_texts[state]);
    monitor_window();
    set_text_position(window_rows, 1);
    link_shown = state;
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

// Sleeps until a key, a queued byte or a change of the link. The wake-up is
// cleared before the checks, so an event after them still ends the wait.
void wait_for_work() {
    port_wait_clear(port_index);
    if (key_waiting() || port_rx_ready(port_index) || link_state() != link_shown)
        return;
    term_wait(port_event_fd(port_index), -1);
}

// One cycle of the monitor: the name, the link, at most one frame.
void cycle() {
    if (sat_changed) draw_sat_name();
    if (link_state() != link_shown) draw_link(link_state());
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
    set_text_window(status_row, 1, status_row, screen_cols);
    clear_screen();
    show_sat_name(1, 1);                   // blanks on the cleared row while there is none
    set_text_position(1, menu_col);
    out_text(menu_text);
    // The clear wiped the link indicator; it stays on the row while it says something.
    link_shown = link_state();
    if (link_shown) {
        set_text_position(1, link_col);
        out_text(link_texts[link_shown]);
    }
    monitor_window();
}

void identify_or_quit() {
    if (identify_satellite() != sat_result::no_cal_file) return;
    const int err = errno;
    // The directory as given, or the working directory in full: the user
    // may not know where the program was started.
    const char* dir = sat_cal_dir();
    char cwd[PATH_MAX];
    if (strcmp(dir, ".") == 0 && getcwd(cwd, sizeof cwd)) dir = cwd;
    static char msg[PATH_MAX + 256];
    snprintf(msg, sizeof msg,
             "OOPS, you forgot to leave those files around!\n"
             "No calibration file %s in %s (%s): copy the calibration files there, or name "
             "their directory with --cal DIR.",
             sat_names[cur_sat], dir, strerror(err));
    quit_program(1, msg);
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
