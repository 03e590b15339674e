// The terminal: ncurses (wide build) shows the screen model, reads keys,
// waits on the terminal, the receiver's fd and the signals together.
//
// Safety of the terminal: every cell is drawn as a printable glyph (its code
// page 437 symbol, or an ASCII stand-in), so no byte of the model ever
// reaches the terminal as a control code or the start of an escape sequence.
//
// Signals: SIGINT, SIGTERM, SIGHUP and SIGWINCH only set a flag and write to a
// self-pipe; the main thread acts on them inside term_wait, read_key and
// key_waiting. Crash signals put the terminal back with async-signal-safe
// calls (the saved termios, a reset string written with write(2)) and die by
// the default action. Ctrl-C is SIGINT: the line keeps ISIG, so it takes the
// same path as kill -INT.
#define NCURSES_WIDECHAR 1
#include "app/term.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "app/console.h"
#include "app/cp437.h"
#include "app/keys.h"
#include "app/screen.h"

// keys.h spells the curses key numbers out so its map needs no terminal.
static_assert(curses_key::down == KEY_DOWN && curses_key::up == KEY_UP);
static_assert(curses_key::left == KEY_LEFT && curses_key::right == KEY_RIGHT);
static_assert(curses_key::home == KEY_HOME && curses_key::end == KEY_END);
static_assert(curses_key::backspace == KEY_BACKSPACE && curses_key::f0 == KEY_F0);
static_assert(curses_key::dc == KEY_DC && curses_key::ic == KEY_IC);
static_assert(curses_key::sf == KEY_SF && curses_key::sr == KEY_SR);
static_assert(curses_key::npage == KEY_NPAGE && curses_key::ppage == KEY_PPAGE);
static_assert(curses_key::enter == KEY_ENTER && curses_key::btab == KEY_BTAB);
static_assert(curses_key::a1 == KEY_A1 && curses_key::a3 == KEY_A3 && curses_key::b2 == KEY_B2);
static_assert(curses_key::c1 == KEY_C1 && curses_key::c3 == KEY_C3);
static_assert(curses_key::sdc == KEY_SDC && curses_key::send == KEY_SEND);
static_assert(curses_key::shome == KEY_SHOME && curses_key::sic == KEY_SIC);
static_assert(curses_key::sleft == KEY_SLEFT && curses_key::sright == KEY_SRIGHT);
static_assert(curses_key::snext == KEY_SNEXT && curses_key::sprevious == KEY_SPREVIOUS);
static_assert(curses_key::resize == KEY_RESIZE);

namespace {

enum class term_state { off, up, suspended };

constexpr int render_interval_ms = 20;     // while busy, at most 50 draws a second
constexpr int esc_delay_ms = 25;           // a lone Esc waits this long for a sequence
// Key codes read ahead of the program: one key is at most two codes, and
// reading stops while fewer than two places are free, so a paste waits in
// the terminal's own buffers instead of being dropped.
constexpr int key_queue_size = 16;
// sgr0, cnorm, rmkx and rmcup of any terminal description fit with room.
constexpr int reset_max = 256;
constexpr int alt_stack_size = 64 * 1024;  // the crash handler's stack, for stack overflows

const int quit_signals[] = {SIGINT, SIGTERM, SIGHUP};
const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

term_state state;
void (*quit_handler)(int);
SCREEN* scr;

// Shared with the signal handlers.
volatile sig_atomic_t quit_signal;         // the last quit signal, 0: none
volatile sig_atomic_t winch_pending;
volatile sig_atomic_t curses_up;           // the crash handler resets only then
int sig_pipe[2] = {-1, -1};
termios saved_tio;                         // the terminal as the program found it
bool have_tio;
char reset_seq[reset_max];
size_t reset_len;
alignas(16) char alt_stack[alt_stack_size];

cchar_t cell_glyph[256];                   // what each byte of the model is drawn as

uint8_t shown[screen_rows][screen_cols];   // the model as last drawn
bool shown_valid;                          // false: draw every cell next time
bool small_shown;                          // the too-small message is up
bool erase_pending;                        // the size changed: clear what is there
int64_t last_draw_ms;

uint8_t key_queue[key_queue_size];
int key_head, key_count;
int64_t keys_empty_ms = -1;                // when the terminal last had no key to give

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void on_quit_sig(int sig) {
    int saved = errno;
    quit_signal = sig;
    if (sig_pipe[1] >= 0) (void)!write(sig_pipe[1], "q", 1);
    errno = saved;
}

void on_winch(int) {
    int saved = errno;
    winch_pending = 1;
    if (sig_pipe[1] >= 0) (void)!write(sig_pipe[1], "w", 1);
    errno = saved;
}

// Runs with the handler reset to the default action (SA_RESETHAND) and the
// signal not blocked (SA_NODEFER), so the raise ends the program.
void on_crash(int sig) {
    if (curses_up && reset_len) (void)!write(STDOUT_FILENO, reset_seq, reset_len);
    if (have_tio) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    signal(sig, SIG_DFL);
    raise(sig);
}

void set_handler(int sig, void (*fn)(int), int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void install_handlers() {
    for (int s : quit_signals) set_handler(s, on_quit_sig, SA_RESTART);
    set_handler(SIGWINCH, on_winch, SA_RESTART);
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    for (int s : crash_signals) set_handler(s, on_crash, SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
}

void remove_handlers() {
    for (int s : quit_signals) set_handler(s, SIG_DFL, 0);
    for (int s : crash_signals) set_handler(s, SIG_DFL, 0);
    set_handler(SIGWINCH, SIG_DFL, 0);
}

// Appends a terminfo string without its "$<..>" padding, which only tputs
// understands.
void add_reset(const char* cap) {
    const char* s = tigetstr(const_cast<char*>(cap));
    if (!s || s == reinterpret_cast<const char*>(-1)) return;
    for (; *s; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const char* close = strchr(s, '>');
            if (close) {
                s = close;
                continue;
            }
        }
        if (reset_len < sizeof reset_seq) reset_seq[reset_len++] = *s;
    }
}

void build_reset() {
    reset_len = 0;
    reset_seq[reset_len++] = 0x18;         // CAN: ends a sequence cut short by the crash
    add_reset("sgr0");
    add_reset("cnorm");
    add_reset("rmkx");
    add_reset("rmcup");
}

void build_glyphs() {
    const char* codeset = nl_langinfo(CODESET);
    bool utf8 = codeset && strcmp(codeset, "UTF-8") == 0;
    for (int b = 0; b < 256; ++b) {
        wchar_t g = cp437_glyph(static_cast<uint8_t>(b));
        // A glyph the locale cannot show, or one a terminal might draw two
        // cells wide, would shift the row: it gets the ASCII stand-in.
        if (g >= 0x80 && (!utf8 || wcwidth(g) != 1)) g = cp437_ascii(static_cast<uint8_t>(b));
        wchar_t text[2] = {g, L'\0'};
        setcchar(&cell_glyph[b], text, A_NORMAL, 0, nullptr);
    }
}

void bind_extended_keys() {
    keys_reset();
    for (int i = 0; i < key_caps_count; ++i) {
        const char* s = tigetstr(const_cast<char*>(key_caps[i].name));
        if (!s || s == reinterpret_cast<const char*>(-1)) continue;
        int code = key_defined(s);
        if (code > 0) key_bind(code, key_caps[i].scan);
    }
    for (int i = 0; i < key_alt_seqs_count; ++i)
        if (key_defined(key_alt_seqs[i].seq) == 0) define_key(key_alt_seqs[i].seq, key_alt_seqs[i].code);
}

void drain_pipe() {
    char buf[64];
    while (read(sig_pipe[0], buf, sizeof buf) > 0) {
    }
}

// The terminal's size changed (or may have, after the shell): take the new
// size and draw everything again.
void take_size() {
    winch_pending = 0;
    winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resize_term(ws.ws_row, ws.ws_col);
    shown_valid = false;
    small_shown = false;
    erase_pending = true;
    clearok(curscr, TRUE);
}

void draw_too_small() {
    char msg[96];
    int n = snprintf(msg, sizeof msg, "satmon needs %d x %d; this terminal is %d x %d",
                     screen_cols, screen_rows, COLS, LINES);
    erase();
    // Broken over as many rows as the width needs.
    int row = 0;
    for (int at = 0; at < n && row < LINES; at += COLS, ++row) mvaddnstr(row, 0, msg + at, COLS);
    small_shown = true;
    shown_valid = false;
}

void draw_model() {
    small_shown = false;
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) {
            uint8_t b = screen_cells[r][c];
            if (shown_valid && shown[r][c] == b) continue;
            mvadd_wch(r, c, &cell_glyph[b]);  // the bottom right cell reports ERR, yet is drawn
            shown[r][c] = b;
        }
    shown_valid = true;
    move(screen_cursor_row() - 1, screen_cursor_col() - 1);
}

void push_key(uint8_t code) {
    key_queue[(key_head + key_count) % key_queue_size] = code;
    ++key_count;
}

uint8_t pop_key() {
    uint8_t code = key_queue[key_head];
    key_head = (key_head + 1) % key_queue_size;
    --key_count;
    return code;
}

// Moves what the terminal has typed into the key queue.
void pump_keys() {
    while (key_count <= key_queue_size - key_codes_max) {
        wint_t wc;
        int r = wget_wch(stdscr, &wc);
        if (r == ERR) {
            keys_empty_ms = now_ms();
            break;
        }
        bool function_key = r == KEY_CODE_YES;
        if (function_key && wc == KEY_RESIZE) {
            take_size();
            continue;
        }
        uint8_t out[key_codes_max];
        int n = key_translate(static_cast<int>(wc), function_key, out);
        for (int i = 0; i < n; ++i) push_key(out[i]);
    }
}

// Acts on what the signal handlers noted. A quit signal goes to the
// program's handler; should it return, the program ends by the signal.
void check_signals() {
    if (winch_pending && state == term_state::up) {
        take_size();
        term_render(true);
    }
    int sig = quit_signal;
    if (!sig) return;
    quit_signal = 0;
    if (quit_handler) quit_handler(sig);
    term_stop();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Waits without the terminal (not started, or the shell has it).
int wait_plain(int extra_fd, int timeout_ms) {
    if (extra_fd < 0) {
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return 0;
    }
    pollfd p = {extra_fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 ? 2 : 0;
}

}  // namespace

void term_start(void (*on_quit_signal)(int sig)) {
    if (state != term_state::off) return;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        fputs("satmon: standard input and output must be a terminal\n", stderr);
        exit(1);
    }
    quit_handler = on_quit_signal;
    have_tio = tcgetattr(STDIN_FILENO, &saved_tio) == 0;
    if (sig_pipe[0] < 0 && pipe2(sig_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("satmon: pipe");
        exit(1);
    }
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");            // printf's %f keeps its '.'
    // Before curses starts, so that it leaves these signals to us.
    install_handlers();
    if (!scr) {
        scr = newterm(nullptr, stdout, stdin);
        if (!scr) {
            remove_handlers();
            const char* t = getenv("TERM");
            fprintf(stderr, "satmon: cannot use the terminal type \"%s\"\n", t ? t : "");
            exit(1);
        }
    } else {
        set_term(scr);
        reset_prog_mode();
    }
    static bool at_exit_set;
    if (!at_exit_set) {
        at_exit_set = true;
        atexit(term_stop);
    }
    set_escdelay(esc_delay_ms);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    // No look for typed keys in the middle of a refresh: it would flush the
    // output once a row and poll the keyboard each time; keys wait anyway.
    typeahead(-1);
    if (has_colors()) {
        start_color();
        use_default_colors();
    }
    // Ctrl-S and Ctrl-Q are keys, never flow control that freezes the output.
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_iflag &= ~(IXON | IXOFF);
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    def_prog_mode();
    build_glyphs();
    build_reset();
    bind_extended_keys();
    key_head = key_count = 0;
    state = term_state::up;
    curses_up = 1;
    // Until a program has once left curses mode and come back, ncurses writes
    // out its buffer at every cursor move of a refresh (a write per row, each
    // waking the terminal's reader). One round trip before anything is drawn
    // lets every refresh go out in a single write.
    endwin();
    take_size();
    term_render(true);
}

void term_stop() {
    if (state == term_state::off) return;
    if (state == term_state::up) endwin();
    state = term_state::off;
    curses_up = 0;
    remove_handlers();
    if (have_tio) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    fflush(stdout);
}

void term_render(bool now) {
    if (state != term_state::up) return;
    int64_t t = now_ms();
    if (!now && t - last_draw_ms < render_interval_ms) return;
    last_draw_ms = t;
    if (erase_pending) {
        erase();
        erase_pending = false;
    }
    if (LINES < screen_rows || COLS < screen_cols) {
        if (!small_shown) draw_too_small();
    } else {
        draw_model();
    }
    refresh();
}

namespace {

int render_due() {
    const int64_t left = last_draw_ms + render_interval_ms - now_ms();
    if (left > 0) return static_cast<int>(left);
    term_render(true);
    return -1;
}

}  // namespace

int term_before_wait() {
    if (state != term_state::up) return -1;
    check_signals();
    return render_due();
}

int term_wait(int extra_fd, int timeout_ms) {
    if (state != term_state::up) return wait_plain(extra_fd, timeout_ms);
    term_render(true);
    int64_t deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        check_signals();
        if (key_count > 0) return 1;
        pump_keys();
        if (key_count > 0) return 1;
        int left = -1;
        if (timeout_ms >= 0) {
            int64_t rest = deadline - now_ms();
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
        pollfd p[3] = {{STDIN_FILENO, POLLIN, 0}, {sig_pipe[0], POLLIN, 0}, {extra_fd, POLLIN, 0}};
        int r = poll(p, extra_fd >= 0 ? 3 : 2, left);
        if (r < 0 && errno != EINTR) return 0;
        if (r == 0) return 0;
        if (p[1].revents & POLLIN) drain_pipe();
        if (extra_fd >= 0 && (p[2].revents & POLLIN)) {
            // The poll has just said whether the terminal has input.
            if (p[0].revents & POLLIN)
                pump_keys();
            else
                keys_empty_ms = now_ms();
            return key_count > 0 ? 1 : 2;
        }
        if (p[0].revents & POLLIN) {
            pump_keys();
            if (key_count > 0) return 1;
        }
        // The terminal is gone: the same way out as a hang-up signal.
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            quit_signal = SIGHUP;
            check_signals();
        }
    }
}

// Asked after every frame while frames stream in: the terminal itself is asked
// at most once a millisecond once it has had nothing to give (every wait
// watches it, so no key waits longer than that).
int key_waiting() {
    if (state != term_state::up) return 0;
    check_signals();
    term_render(false);
    if (key_count == 0 && now_ms() != keys_empty_ms) pump_keys();
    return key_count > 0;
}

int read_key() {
    if (state == term_state::off) {
        // No terminal started (tools, tests): one byte of standard input.
        unsigned char b;
        return read(STDIN_FILENO, &b, 1) == 1 ? b : -1;
    }
    for (;;) {
        if (state == term_state::up) check_signals();
        if (key_count > 0) return pop_key();
        term_wait(-1, -1);
    }
}

void term_suspend() {
    if (state != term_state::up) return;
    def_prog_mode();
    endwin();
    state = term_state::suspended;
    curses_up = 0;
}

void term_resume() {
    if (state != term_state::suspended) return;
    reset_prog_mode();
    state = term_state::up;
    curses_up = 1;
    take_size();
    term_render(true);
}
