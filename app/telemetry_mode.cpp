// Live telemetry (key T): the whole screen shows the frames as they arrive.
//
//   row 1     col 1: uptime text          col 70: satellite name
//   rows 3-24 telemetry channels, three a row
//   row 25    col 1: transmitter status   col 60: "Keystroke to Quit"
//
// Frames are recorded as in the monitor while recording is on.
#include <cstring>

#include "app/console.h"
#include "app/modes.h"
#include "app/monitor.h"
#include "app/record.h"
#include "app/term.h"
#include "frames/ax25.h"
#include "frames/kiss.h"
#include "serial/port.h"
#include "telemetry/sat.h"
#include "telemetry/show.h"

namespace {

constexpr int name_row = 1;
constexpr int name_col = 70;
constexpr char name_blank[] = "       ";  // 7 blanks: wider than the longest name, "PACSAT"

// One frame from the port, shown by what it carries. The first match of the
// three searches decides.
void handle_frame() {
    int n = kiss_read_port(frame_buf);
    if (n == -1) return;
    ax25_format(frame_buf, n);
    if (dump_on) ascii_append(line_buf);  // every frame, also those that show nothing
    if (strstr(line_buf, ">TLM")) {
        identify_satellite();
        show_telemetry();
    } else if (strstr(line_buf, ">STATUS")) {
        identify_satellite();
        show_tx_status();
    } else {
        info_text = strstr(line_buf, "uptime");
        if (info_text) {
            set_text_position(1, 1);
            out_text(info_text);
        }
    }
}

}  // namespace

void show_sat_name_if_changed() {
    if (!sat_changed) return;
    set_text_position(name_row, name_col);
    out_text(name_blank);
    set_text_position(name_row, name_col);
    out_text(sat_names[cur_sat]);
    sat_changed = 0;
}

void telemetry_mode() {
    set_text_window(1, 1, screen_rows, screen_cols);
    clear_screen();
    set_text_position(name_row, name_col);
    out_text(cur_sat == no_sat ? name_blank : sat_names[cur_sat]);
    set_text_position(screen_rows, 60);
    out_text("Keystroke to Quit");

    for (;;) {
        if (port_rx_ready(port_index)) handle_frame();
        show_sat_name_if_changed();
        term_render(false);
        if (key_waiting()) break;
        // Sleep until a byte is queued or a key comes; clear the wake-up first
        // so a byte queued after the check still wakes us.
        port_wait_clear(port_index);
        if (!port_rx_ready(port_index)) term_wait(port_event_fd(port_index), -1);
    }

    // Any key leaves; the second code of an extended key goes with it.
    if (read_key() == 0) read_key();
    clear_screen();
    show_menu_line();
}
