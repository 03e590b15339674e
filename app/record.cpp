// Recording (key D), the ascii dump and closing files.
//
// Raw dump:   every byte the port reader takes while recording, unchanged
//             (written by read_port_byte, flushed after each frame read).
// Ascii dump: each frame's decoded text, appended as it stands except that
//             every LF is stored as CR LF, as DOS text files hold it.
#include "app/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/monitor.h"
#include "app/term.h"
#include "app/word.h"
#include "console/console.h"
#include "console/screen.h"
#include "frames/ax25.h"
#include "frames/kiss.h"

char raw_name[raw_name_size];

namespace {

char ascii_name[ascii_name_size];
FILE* ascii_file;

void close_stream(FILE*& f) {
    if (f && f != stdin && f != stdout && f != stderr) fclose(f);
    f = nullptr;
}

// fopen(name, "ab") that never waits: a FIFO with no reader fails at once
// (ENXIO) instead of holding the program until a reader comes. Writes then
// block as usual, so a FIFO's reader sets the pace. Not inherited by the
// shell of U.
FILE* open_append(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "ab");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

}  // namespace

void close_all_files() {
    close_stream(raw_file);
    close_stream(ascii_file);
}

void dump_key() {
    if (dump_on) {
        // Off: back to the monitor at once, its window left as it was.
        dump_on = 0;
        close_all_files();
        return;
    }
    term_layout(screen_layout::text);
    set_text_window(1, 1, screen_rows, screen_cols);
    clear_screen();
    // Both names are asked for before any file is opened.
    ask_word("Input raw data dump file: ", raw_name, raw_name_size);
    ask_word("\nInput ascii dump file: ", ascii_name, ascii_name_size);

    // Binary appends; ascii_append makes the CR LF itself.
    raw_file = open_append(raw_name);
    if (raw_file) ascii_file = open_append(ascii_name);
    if (raw_file && ascii_file) {
        dump_on = 1;
    } else {
        // Shown until a key, so nobody believes recording is on.
        int err = errno;
        if (screen_cursor_col() != 1) con_write("\n", 1);
        errno = err;
        con_perror("Error opening files");
        close_all_files();
        dump_on = 0;
        read_key();
    }
    show_menu_line();
}

void ascii_append(const char* line) {
    if (!dump_on || !ascii_file) return;
    char text[ax25_dos_text_size];
    fwrite(text, 1, ax25_dos_text(line, text), ascii_file);
    // Written out with each frame: a crash loses at most the frame being received.
    fflush(ascii_file);
}
