// Live telemetry (key T): the whole screen shows the frames as they arrive.
//
//   row 1     col 1: uptime text          col 70: satellite name
//   rows 3-24 telemetry channels, three a row
//   row 2     a recording failure, when one stops recording
//   row 25    col 1: transmitter status   col 60: "Keystroke to Quit"   col 78: "REC"
//
// Frames are recorded as in the monitor while recording is on.
#include <cstdio>
#include <cstring>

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
constexpr int prompt_col = 60;
constexpr int failure_row = 2;             // free between the uptime and the channels

// identify_satellite for a telemetry or status frame: a new satellite's
// values are never drawn beside the old one's.
void identify_and_blank() {
    if (identify_or_quit()) blank_sat_values(prompt_col - 1);
}

// One frame from the port, shown by what it carries. The first match of the
// three searches decides.
void handle_frame() {
    int n = kiss_read_port(frame_buf);
    if (n == -1) return;
    capture_frame(n);
    ax25_format(frame_buf, n);
    if (dump_on) ascii_append(line_buf);  // every frame, also those that show nothing
    if (strstr(line_buf, ">TLM")) {
        identify_and_blank();
        show_telemetry();
    } else if (strstr(line_buf, ">STATUS")) {
        identify_and_blank();
        show_tx_status();
    } else if (const char* uptime = strstr(line_buf, "uptime")) {
        set_text_position(1, 1);
        out_text(uptime);
    }
}

// The recording mark beside the prompt, and a recording failure on row 2 (the
// monitor's status row shows it again on the way back).
unsigned marks_shown;
bool failure_shown;

void show_recording() {
    if (status_marks_now() != marks_shown) {
        marks_shown = draw_status_marks(mark_rec);
        set_text_window(1, 1, screen_rows, screen_cols);
    }
    const char* fail = record_failure();
    if ((fail != nullptr) != failure_shown) {
        failure_shown = fail != nullptr;
        char text[screen_cols + 1];
        snprintf(text, sizeof text, "%-*.*s", screen_cols - 1, screen_cols - 1, fail ? fail : "");
        set_text_position(failure_row, 1);
        out_text(text);
    }
}

}  // namespace

void blank_sat_values(int status_cols) {
    char blank[screen_cols + 1];
    snprintf(blank, sizeof blank, "%*s", screen_cols, "");
    for (int row = 3; row < screen_rows; row++) {
        set_text_position(row, 1);
        out_text(blank);
    }
    blank[status_cols] = 0;
    set_text_position(screen_rows, 1);
    out_text(blank);
}

void show_sat_name_if_changed() {
    if (!sat_changed) return;
    show_sat_name(name_row, name_col);
    sat_changed = 0;
}

void telemetry_mode() {
    set_text_window(1, 1, screen_rows, screen_cols);
    clear_screen();
    show_sat_name(name_row, name_col);
    set_text_position(screen_rows, prompt_col);
    out_text("Keystroke to Quit");
    marks_shown = draw_status_marks(mark_rec);
    set_text_window(1, 1, screen_rows, screen_cols);
    failure_shown = false;

    for (;;) {
        if (port_rx_ready(port_index)) {
            handle_frame();
            record_check();
        }
        show_recording();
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
