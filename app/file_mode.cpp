// File decoding (key F): a raw recording decoded on the telemetry display,
// as fast as the file can be read, stopping at every status frame.
//
//   row 1     col 1: uptime text   col 62: status marks   col 70: satellite name
//   rows 3-24 telemetry channels
//   row 25    col 1: transmitter status   col 55: "Q=Quit,space to continue"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/keys.h"
#include "app/marks.h"
#include "app/modes.h"
#include "app/monitor.h"
#include "app/record.h"
#include "app/term.h"
#include "app/word.h"
#include "console/console.h"
#include "frames/ax25.h"
#include "frames/kiss.h"
#include "telemetry/channels.h"
#include "telemetry/sat.h"
#include "telemetry/tx_status.h"

namespace {

constexpr int name_row = 1;
constexpr int name_col = 70;
constexpr int prompt_col = 55;

// Large reads: decoding is bound by the file, not by the calls.
constexpr size_t file_buf_size = 1 << 16;
char file_buf[file_buf_size];

// Opens raw_name for decoding. A directory opens on Linux but cannot be read,
// so it is refused like a file that is not there. The open never waits for a
// writer: a FIFO that has none reads as an empty file.
bool open_input() {
    int fd = open(raw_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        !(raw_file = fdopen(fd, "rb"))) {
        close(fd);
        return false;
    }
    setvbuf(raw_file, file_buf, _IOFBF, file_buf_size);
    kiss_reset_file();
    return true;
}

void close_input() {
    if (raw_file) fclose(raw_file);
    raw_file = nullptr;
}

// How often a wait for a key looks at the status marks. Not on every
// received byte: the monitor reads those later.
constexpr int marks_poll_ms = 250;

// read_key, with the status marks kept up to date meanwhile.
int read_key_showing_marks() {
    while (!key_waiting()) {
        show_display_marks();
        term_wait(-1, marks_poll_ms);
    }
    return read_key();
}

// The pause at a status frame: true when the user asked to leave.
bool status_pause() {
    return key_upper(read_key_showing_marks()) == 'Q';
}

}  // namespace

void file_mode() {
    // raw_file is about to hold the input: recording ends here and stays off.
    dump_on = 0;
    close_all_files();

    term_layout(screen_layout::text);
    set_text_window(1, 1, screen_rows, screen_cols);
    clear_screen();
    ask_word("Input raw data file to read: ", raw_name, raw_name_size);
    if (!open_input()) {
        out_text("\nFile Not found. Strike a key");
        read_key();
        show_menu_line();
        return;
    }

    term_layout(screen_layout::display);
    clear_screen();
    show_sat_name(name_row, name_col);
    show_marks(name_row, display_marks_col);
    set_text_position(screen_rows, prompt_col);
    out_text("Q=Quit,space to continue");

    int n;
    while ((n = kiss_read_file(frame_buf, raw_file)) >= 0) {
        ax25_format(frame_buf, n);
        const char* uptime;
        if (strstr(line_buf, ">TLM")) {
            identify_or_quit();
            show_telemetry();
        } else if ((uptime = strstr(line_buf, "uptime"))) {
            set_text_position(1, 1);
            out_text(uptime);
            show_display_marks(true);
        } else if (strstr(line_buf, ">STATUS")) {
            identify_or_quit();
            show_tx_status();
            if (status_pause()) {
                close_input();
                clear_screen();
                show_menu_line();
                return;
            }
        }
        show_sat_name_if_changed();
        show_display_marks();
        term_render(false);
    }

    close_input();
    set_text_position(screen_rows, prompt_col);
    while (key_waiting()) read_key();  // keys typed during decoding are not answers
    out_text("File end, strike a key  ");
    read_key_showing_marks();
    clear_screen();
    show_menu_line();
}
