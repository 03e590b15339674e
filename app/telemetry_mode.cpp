// Live telemetry (key T): the whole screen shows the frames as they arrive.
//
//   row 1     col 1: uptime text   col 62: status marks   col 70: satellite name
//   rows 3-24 telemetry channels, three a row
//   row 25    col 1: transmitter status   col 60: "Keystroke to Quit"
//
// Frames are recorded as in the monitor while recording is on.
#include <cstring>

#include "app/marks.h"
#include "app/modes.h"
#include "app/monitor.h"
#include "app/record.h"
#include "app/term.h"
#include "console/console.h"
#include "frames/ax25.h"
#include "frames/kiss.h"
#include "serial/port.h"
#include "telemetry/channels.h"
#include "telemetry/sat.h"
#include "telemetry/tx_status.h"

namespace {

constexpr int name_row = 1;
constexpr int name_col = 70;

// One frame from the port, shown by what it carries. The first match of the
// three searches decides.
void handle_frame() {
    int n = kiss_read_port(frame_buf);
    if (n == -1) return;
    ax25_format(frame_buf, n);
    if (dump_on) ascii_append(line_buf);  // every frame, also those that show nothing
    if (strstr(line_buf, ">TLM")) {
        identify_or_quit();
        show_telemetry();
    } else if (strstr(line_buf, ">STATUS")) {
        identify_or_quit();
        show_tx_status();
    } else if (const char* uptime = strstr(line_buf, "uptime")) {
        set_text_position(1, 1);
        out_text(uptime);
        show_display_marks(true);
    }
}

}  // namespace

void show_sat_name_if_changed() {
    if (!sat_changed) return;
    show_sat_name(name_row, name_col);
    sat_changed = 0;
}

void show_display_marks(bool force) {
    if (marks_changed() || (force && marks_shown())) show_marks(name_row, display_marks_col);
}

void telemetry_mode() {
    term_layout(screen_layout::display);
    set_text_window(1, 1, screen_rows, screen_cols);
    clear_screen();
    show_sat_name(name_row, name_col);
    show_marks(name_row, display_marks_col);
    set_text_position(screen_rows, 60);
    out_text("Keystroke to Quit");

    for (;;) {
        if (port_rx_ready(port_index)) handle_frame();
        show_sat_name_if_changed();
        show_display_marks();
        term_render(false);
        if (key_waiting()) break;
        // Sleep until a byte is queued, the link changes or a key comes; clear
        // the wake-up first so an event after the checks still wakes us.
        port_wait_clear(port_index);
        if (!port_rx_ready(port_index) && !marks_changed()) term_wait(port_event_fd(port_index), -1);
    }

    // Any key leaves; the second code of an extended key goes with it.
    if (read_key() == 0) read_key();
    clear_screen();
    show_menu_line();
}
