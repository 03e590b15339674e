// Recording (key D), the ascii dump, closing files, and the shell escape (key U).
//
// Raw dump:   every byte the port reader takes while recording, unchanged
//             (written by read_port_byte, flushed after each frame read).
// Ascii dump: each frame's decoded text, appended as it stands except that
//             every LF is stored as CR LF, as DOS text files hold it.
#include "app/record.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/monitor.h"
#include "app/screen.h"
#include "app/term.h"
#include "frames/ax25.h"
#include "frames/kiss.h"

char raw_name[raw_name_size];
char ascii_name[ascii_name_size];
FILE* ascii_file;

// A word too long for buf is refused by read_word (which names the limit);
// the prompt is then asked again on a fresh line at the cursor, so a name is
// never cut.
void ask_word(const char* prompt, char* buf, size_t size) {
    out_text(prompt);
    while (read_word(buf, size) < 0) {
        set_text_position(screen_cursor_row(), screen_cursor_col());
        if (screen_cursor_col() != 1) out_text("\n");
        out_text(prompt[0] == '\n' ? prompt + 1 : prompt);
    }
}

namespace {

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

namespace {

// Gives the terminal back to our process group if the shell left another one
// in the foreground (job-control shells normally restore it themselves).
void take_terminal() {
    pid_t mine = getpgrp();
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) == mine) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, mine);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Starts path with no arguments: an interactive shell on our terminal, with the
// keyboard's signals at their defaults. 0 or the error number.
int spawn_shell(const char* path, pid_t* pid) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char* const argv[] = {const_cast<char*>(path), nullptr};
    int err = posix_spawn(pid, path, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return err;
}

}  // namespace

void shell_key() {
    clear_screen();
    term_suspend();

    // The shell owns the keyboard's signals while it runs; satmon ignores them.
    struct sigaction ign {}, old_int {}, old_quit {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGQUIT, &ign, &old_quit);
    fflush(nullptr);

    // No command text is built: $SHELL is run as a program, else /bin/sh.
    const char* shell = getenv("SHELL");
    pid_t pid;
    int err = shell && *shell ? spawn_shell(shell, &pid) : ENOENT;
    if (err) err = spawn_shell("/bin/sh", &pid);
    if (!err) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        take_terminal();
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);

    term_resume();
    if (err) {
        set_text_window(1, 1, screen_rows, screen_cols);
        clear_screen();
        errno = err;
        con_perror("Cannot start a shell");
        read_key();
    }
    show_menu_line();
}
