// tncsim: a simulated KISS TNC. Serves recordings, or satellite passes of its
// own, on a pseudo-terminal or a TCP port of 127.0.0.1, paced like a serial line
// (10 bits per byte) or as fast as the reader takes them; or writes the stream
// to a file.
//
// The stream runs from the moment the first reader arrives. Paced, it then runs
// on by the clock whether anyone reads or not, as a real line does: a reader that
// comes later gets the stream from where it stands, and bytes that find no reader
// (or a full buffer) are lost. Fast, it waits for a reader.
#include "tools/framegen.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int64_t ns_per_s = 1000000000;
constexpr int64_t ns_per_ms = 1000000;
constexpr int bits_per_byte = 10;          // start bit, 8 data bits, stop bit
constexpr long max_rate = 10000000;
constexpr int chunk_cap = gen_max_kiss > 4096 ? gen_max_kiss : 4096;
// How often a pty is checked for a reader coming back when inotify cannot tell.
constexpr int64_t absent_poll_ns = 20 * ns_per_ms;
// Fallen this far behind the line's clock (the process was stopped), the clock
// is moved on instead of sending the backlog in one burst.
constexpr int64_t resync_ns = 500 * ns_per_ms;
// At the end of --once, how long the reader may leave the last bytes unread.
constexpr int64_t drain_stall_ns = 2 * ns_per_s;

enum class sink_kind { none, pty, tcp, file };
enum class repeat { unset, once, loop };

struct options {
    sink_kind sink = sink_kind::none;
    const char* target = nullptr;          // pty link path or output file
    long tcp_port = 0;
    long rate = 9600;
    bool fast = false;
    repeat rep = repeat::unset;
    bool generate = false;
    uint64_t seed = 1;
    long fend = 2;
    long count = -1;
    long gap_ms = -1;                      // -1: realistic random gaps
    char** files = nullptr;
    int nfiles = 0;
};

options opt;
volatile sig_atomic_t stop_signal = 0;

// ---- the stream ----

struct stream_state {
    uint8_t chunk[chunk_cap];
    int len = 0;
    int pos = 0;
    int gap_ms = 0;                        // idle time after the current chunk
    long frames = 0;
    int file_idx = 0;
    FILE* file = nullptr;
    long round_bytes = 0;                  // bytes of recordings in this round
};

stream_state st;

void fail(const char* what, const char* name) {
    if (name)
        std::fprintf(stderr, "tncsim: %s %s: %s\n", what, name, std::strerror(errno));
    else
        std::fprintf(stderr, "tncsim: %s: %s\n", what, std::strerror(errno));
}

// Loads the next chunk of the stream into st; false at its end.
bool next_chunk() {
    st.pos = st.len = 0;
    st.gap_ms = 0;
    if (opt.generate) {
        if (opt.count >= 0 ? st.frames >= opt.count
                           : opt.rep == repeat::once && gen_rounds_done() >= 1)
            return false;
        uint8_t frame[gen_max_frame];
        int gap = 0;
        int n = gen_next(frame, sizeof frame, &gap);
        bool open = opt.fend == 2 || st.frames == 0;
        st.len = gen_kiss(frame, n, open, st.chunk, sizeof st.chunk);
        st.gap_ms = opt.gap_ms >= 0 ? static_cast<int>(opt.gap_ms) : (opt.fast ? 0 : gap);
        st.frames++;
        return true;
    }
    for (;;) {
        if (!st.file) {
            if (st.file_idx == opt.nfiles) {
                if (opt.rep != repeat::loop || st.round_bytes == 0)
                    return false;
                st.file_idx = 0;
                st.round_bytes = 0;
            }
            const char* name = opt.files[st.file_idx];
            st.file = std::fopen(name, "rb");
            if (!st.file) {
                fail("cannot open", name);
                std::exit(1);
            }
        }
        size_t n = std::fread(st.chunk, 1, sizeof st.chunk, st.file);
        if (n > 0) {
            st.len = static_cast<int>(n);
            st.round_bytes += static_cast<long>(n);
            return true;
        }
        if (std::ferror(st.file)) {
            fail("cannot read", opt.files[st.file_idx]);
            std::exit(1);
        }
        std::fclose(st.file);
        st.file = nullptr;
        st.file_idx++;
    }
}

// ---- the reader's end: a pty or a TCP client ----

struct link_state {
    int fd = -1;                           // pty master, or the TCP client (-1: none)
    int listen_fd = -1;
    int notify_fd = -1;                    // inotify: the pty slave opened or closed
    char slave_name[64] = {};
    bool linked = false;                   // the symlink is ours to remove
};

link_state ln;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A pty master reports a hang-up while no slave is open: that is, no reader.
bool pty_reader_present() {
    pollfd p = {ln.fd, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

// Throws away what a departed reader left unread, so the next one starts where
// the stream stands.
void pty_flush_stale() {
    int s = open(ln.slave_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s >= 0) {
        tcflush(s, TCIFLUSH);
        close(s);
    }
}

void open_pty() {
    ln.fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (ln.fd < 0 || grantpt(ln.fd) < 0 || unlockpt(ln.fd) < 0 ||
        ptsname_r(ln.fd, ln.slave_name, sizeof ln.slave_name) != 0) {
        fail("cannot create a pseudo-terminal", nullptr);
        std::exit(1);
    }
    fcntl(ln.fd, F_SETFD, FD_CLOEXEC);
    set_nonblock(ln.fd);
    // Raw before anyone reads: no echo, no CR/LF translation, no XON/XOFF, so
    // every byte arrives as sent. Closing the slave again leaves the pty in the
    // "no reader" state that the serving loop watches for.
    int s = open(ln.slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (s < 0 || tcgetattr(s, &t) < 0) {
        fail("cannot open", ln.slave_name);
        std::exit(1);
    }
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    close(s);
    // A reader's open and close of the slave wake the serving loop; without
    // inotify it looks every absent_poll_ns instead.
    ln.notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ln.notify_fd >= 0 && inotify_add_watch(ln.notify_fd, ln.slave_name, IN_OPEN | IN_CLOSE) < 0) {
        close(ln.notify_fd);
        ln.notify_fd = -1;
    }

    struct stat sb;
    if (lstat(opt.target, &sb) == 0) {
        if (!S_ISLNK(sb.st_mode)) {
            std::fprintf(stderr, "tncsim: %s exists and is not a symbolic link; not replacing it\n",
                         opt.target);
            std::exit(1);
        }
        unlink(opt.target);
    }
    if (symlink(ln.slave_name, opt.target) < 0) {
        fail("cannot create the link", opt.target);
        std::exit(1);
    }
    ln.linked = true;
    std::printf("tncsim: serving KISS on %s (%s)\n", opt.target, ln.slave_name);
}

void remove_link() {
    if (!ln.linked)
        return;
    char buf[sizeof ln.slave_name];
    ssize_t n = readlink(opt.target, buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        if (std::strcmp(buf, ln.slave_name) == 0)
            unlink(opt.target);
    }
    ln.linked = false;
}

void open_tcp() {
    ln.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(opt.tcp_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    if (ln.listen_fd < 0 ||
        setsockopt(ln.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        bind(ln.listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ||
        listen(ln.listen_fd, 4) < 0 ||
        getsockname(ln.listen_fd, reinterpret_cast<sockaddr*>(&a), &alen) < 0) {
        char port[16];
        std::snprintf(port, sizeof port, "%ld", opt.tcp_port);
        fail("cannot listen on 127.0.0.1 port", port);
        std::exit(1);
    }
    std::printf("tncsim: serving KISS on 127.0.0.1:%u\n", ntohs(a.sin_port));
}

void drop_client() {
    if (opt.sink == sink_kind::tcp && ln.fd >= 0) {
        close(ln.fd);
        ln.fd = -1;
    }
}

// Accepts a client when none is served, throws away what the reader sends, and
// notices a reader that has gone. Never blocks.
void service_link() {
    uint8_t scratch[512];
    if (opt.sink == sink_kind::pty) {
        while (ln.notify_fd >= 0 && read(ln.notify_fd, scratch, sizeof scratch) > 0) {
        }
        if (pty_reader_present())
            while (read(ln.fd, scratch, sizeof scratch) > 0) {
            }
        return;
    }
    if (ln.fd < 0) {
        ln.fd = accept4(ln.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (ln.fd >= 0) {
            int one = 1;
            setsockopt(ln.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        return;
    }
    for (;;) {
        ssize_t n = recv(ln.fd, scratch, sizeof scratch, 0);
        if (n > 0)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            drop_client();
        return;
    }
}

bool reader_present() {
    return opt.sink == sink_kind::pty ? pty_reader_present() : ln.fd >= 0;
}

// Waits for the link to need attention, a signal, or timeout_ns (-1: no limit).
void wait_events(int64_t timeout_ns, bool want_write) {
    pollfd p[2];
    int n = 0;
    if (opt.sink == sink_kind::tcp) {
        if (ln.fd < 0)
            p[n++] = {ln.listen_fd, POLLIN, 0};
        else
            p[n++] = {ln.fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
    } else {
        if (ln.notify_fd >= 0)
            p[n++] = {ln.notify_fd, POLLIN, 0};
        // The master reports a hang-up at once and for ever while nobody reads,
        // so it is polled only while a reader is there.
        if (pty_reader_present())
            p[n++] = {ln.fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
        else if (ln.notify_fd < 0 && (timeout_ns < 0 || timeout_ns > absent_poll_ns))
            timeout_ns = absent_poll_ns;
    }
    timespec ts = {static_cast<time_t>(timeout_ns / ns_per_s), static_cast<long>(timeout_ns % ns_per_s)};
    sigset_t none;
    sigemptyset(&none);
    ppoll(p, static_cast<nfds_t>(n), timeout_ns < 0 ? nullptr : &ts, &none);
}

// Writes up to n bytes without blocking; returns how many were taken.
int write_some(const uint8_t* p, int n) {
    ssize_t w = opt.sink == sink_kind::tcp ? send(ln.fd, p, static_cast<size_t>(n), MSG_NOSIGNAL)
                                           : write(ln.fd, p, static_cast<size_t>(n));
    if (w >= 0)
        return static_cast<int>(w);
    if (errno != EAGAIN && errno != EINTR)
        drop_client();                     // a pty reader's departure shows as a hang-up instead
    return 0;
}

// At the end of --once: lets the reader take what is still buffered.
void drain() {
    if (opt.sink == sink_kind::tcp) {
        if (ln.fd < 0)
            return;
        shutdown(ln.fd, SHUT_WR);
        int64_t end = now_ns() + drain_stall_ns;
        while (!stop_signal && ln.fd >= 0 && now_ns() < end) {
            wait_events(end - now_ns(), false);
            service_link();
        }
        drop_client();
        return;
    }
    if (!pty_reader_present())
        return;
    int s = open(ln.slave_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0)
        return;
    int last = -1;
    int empty_checks = 0;
    int64_t last_change = now_ns();
    // Twice empty: a pty write may still be on its way into the slave's queue.
    while (!stop_signal && empty_checks < 2 && now_ns() - last_change < drain_stall_ns) {
        int queued = 0;
        if (ioctl(s, FIONREAD, &queued) < 0)
            break;
        empty_checks = queued == 0 ? empty_checks + 1 : 0;
        if (queued != last) {
            last = queued;
            last_change = now_ns();
        }
        timespec ts = {0, static_cast<long>(absent_poll_ns)};
        sigset_t none;
        sigemptyset(&none);
        ppoll(nullptr, 0, &ts, &none);
    }
    close(s);
}

void serve() {
    const int64_t byte_ns = bits_per_byte * ns_per_s / opt.rate;
    bool started = false;
    bool was_present = false;
    int64_t next_due = 0;                  // when the next byte goes on the line
    while (!stop_signal) {
        service_link();
        bool present = reader_present();
        if (!started) {
            if (!present) {
                wait_events(-1, false);
                continue;
            }
            started = true;
            was_present = true;
            next_due = now_ns();
        }
        if (was_present && !present && opt.sink == sink_kind::pty)
            pty_flush_stale();
        bool arrived = present && !was_present;
        was_present = present;
        if (st.pos == st.len && !next_chunk())
            break;
        int64_t now = now_ns();
        if (opt.fast) {
            if (now < next_due) {
                wait_events(next_due - now, false);
                continue;
            }
            if (!present) {
                wait_events(-1, false);
                continue;
            }
            int n = write_some(st.chunk + st.pos, st.len - st.pos);
            if (n == 0) {
                wait_events(-1, true);
                continue;
            }
            st.pos += n;
            if (st.pos == st.len)
                next_due = now_ns() + st.gap_ms * ns_per_ms;
            continue;
        }
        if (present && !arrived && now - next_due > resync_ns)
            next_due = now;
        // Without a reader the rest of the chunk is dropped at once, when the
        // line would have finished sending it.
        int64_t wake = present ? next_due : next_due + (st.len - st.pos - 1) * byte_ns;
        if (now < wake && !arrived) {
            wait_events(wake - now, false);
            continue;
        }
        int due = now < next_due ? 0 : static_cast<int>(1 + (now - next_due) / byte_ns);
        if (due > st.len - st.pos)
            due = st.len - st.pos;
        // A reader that has just come finds the stream where it stands: what the
        // line carried while nobody listened is gone.
        if (present && !arrived && due > 0)
            write_some(st.chunk + st.pos, due);
        st.pos += due;
        next_due += due * byte_ns;
        if (st.pos == st.len)
            next_due += st.gap_ms * ns_per_ms;
    }
    if (!stop_signal && opt.rep != repeat::loop)
        drain();
}

void write_file() {
    FILE* out = std::fopen(opt.target, "wb");
    if (!out) {
        fail("cannot create", opt.target);
        std::exit(1);
    }
    while (!stop_signal && next_chunk())
        std::fwrite(st.chunk, 1, static_cast<size_t>(st.len), out);
    if (std::fclose(out) != 0) {
        fail("cannot write", opt.target);
        std::exit(1);
    }
}

void on_signal(int) { stop_signal = 1; }

const char usage[] =
    "Usage: tncsim (--pty PATH | --tcp PORT | --write FILE) [options] [RECORDING...]\n"
    "A simulated KISS TNC: serves recordings (raw KISS files, sent byte for byte)\n"
    "or generated passes of PACSAT, DOVE, WEBER and LUSAT.\n"
    "\n"
    "Where the stream goes (one of):\n"
    "  --pty PATH     a pseudo-terminal, with a symbolic link to it at PATH\n"
    "                 (removed on exit); e.g. SATMON_COM1=PATH build/satmon\n"
    "  --tcp PORT     KISS over TCP on 127.0.0.1:PORT, one client at a time;\n"
    "                 port 0 lets the system pick one; the port is printed\n"
    "  --write FILE   write the stream to FILE and end (no pacing, no gaps)\n"
    "\n"
    "What it sends:\n"
    "  --generate     frames of its own (the default without recordings)\n"
    "  --seed N       seed of the generated traffic (default 1); same seed, same bytes\n"
    "  --count N      stop after N generated frames\n"
    "  --fend 1|2     FENDs between generated frames: 1 (the closing FEND opens the\n"
    "                 next frame) or 2 (closing and opening; the default)\n"
    "  --once         send the stream once and end: the recordings, or one round of\n"
    "                 the four passes (the default with recordings and with --write)\n"
    "  --loop         repeat for ever (the default with --generate on a pty or TCP)\n"
    "\n"
    "How fast:\n"
    "  --rate BPS     line rate in bit/s, 10 bits per byte (default 9600)\n"
    "  --fast         as fast as the reader takes it\n"
    "  --gap MS       idle time after each generated frame (default 300 to 1500 ms\n"
    "                 at random, 0 with --fast)\n"
    "\n"
    "The stream starts when the first reader opens the pty or connects. Paced, it\n"
    "then runs on by the clock: a reader that goes away does not end tncsim, and a\n"
    "new one gets the stream from where it stands. SIGINT, SIGTERM or SIGHUP end it.\n"
    "  --help         this text\n"
    "  --version      the version\n";

bool parse_long(const char* s, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

[[noreturn]] void usage_error(const char* msg, const char* arg) {
    std::fprintf(stderr, "tncsim: %s%s%s\nTry 'tncsim --help'.\n", msg, arg ? ": " : "",
                 arg ? arg : "");
    std::exit(1);
}

void set_sink(sink_kind k, const char* target) {
    if (opt.sink != sink_kind::none)
        usage_error("give only one of --pty, --tcp and --write", nullptr);
    opt.sink = k;
    opt.target = target;
}

void parse_args(int argc, char** argv) {
    enum { o_pty = 1, o_tcp, o_write, o_rate, o_fast, o_once, o_loop, o_generate, o_seed,
           o_fend, o_count, o_gap, o_help, o_version };
    static const option longs[] = {
        {"pty", required_argument, nullptr, o_pty},     {"tcp", required_argument, nullptr, o_tcp},
        {"write", required_argument, nullptr, o_write}, {"rate", required_argument, nullptr, o_rate},
        {"fast", no_argument, nullptr, o_fast},         {"once", no_argument, nullptr, o_once},
        {"loop", no_argument, nullptr, o_loop},         {"generate", no_argument, nullptr, o_generate},
        {"seed", required_argument, nullptr, o_seed},   {"fend", required_argument, nullptr, o_fend},
        {"count", required_argument, nullptr, o_count}, {"gap", required_argument, nullptr, o_gap},
        {"help", no_argument, nullptr, o_help},         {"version", no_argument, nullptr, o_version},
        {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    long v;
    while ((c = getopt_long(argc, argv, "", longs, nullptr)) != -1) {
        switch (c) {
        case o_pty: set_sink(sink_kind::pty, optarg); break;
        case o_tcp:
            if (!parse_long(optarg, 0, 65535, &opt.tcp_port))
                usage_error("--tcp wants a port number 0 to 65535", optarg);
            set_sink(sink_kind::tcp, nullptr);
            break;
        case o_write: set_sink(sink_kind::file, optarg); break;
        case o_rate:
            if (!parse_long(optarg, 1, max_rate, &opt.rate))
                usage_error("--rate wants bits per second, 1 to 10000000", optarg);
            break;
        case o_fast: opt.fast = true; break;
        case o_once: opt.rep = repeat::once; break;
        case o_loop: opt.rep = repeat::loop; break;
        case o_generate: opt.generate = true; break;
        case o_seed:
            if (!parse_long(optarg, 0, LONG_MAX, &v))
                usage_error("--seed wants a number 0 or more", optarg);
            opt.seed = static_cast<uint64_t>(v);
            break;
        case o_fend:
            if (!parse_long(optarg, 1, 2, &opt.fend))
                usage_error("--fend wants 1 or 2", optarg);
            break;
        case o_count:
            if (!parse_long(optarg, 0, LONG_MAX, &opt.count))
                usage_error("--count wants a number of frames", optarg);
            break;
        case o_gap:
            if (!parse_long(optarg, 0, 3600000, &opt.gap_ms))
                usage_error("--gap wants milliseconds, 0 to 3600000", optarg);
            break;
        case o_help: std::fputs(usage, stdout); std::exit(0);
        case o_version: std::printf("tncsim %s\n", SATMON_VERSION); std::exit(0);
        default:
            usage_error(optopt ? "an option is missing its value" : "unknown option",
                        argv[optind - 1]);
        }
    }
    opt.files = argv + optind;
    opt.nfiles = argc - optind;
    if (opt.sink == sink_kind::none)
        usage_error("say where the stream goes: --pty PATH, --tcp PORT or --write FILE", nullptr);
    if (opt.nfiles > 0 && opt.generate)
        usage_error("give recordings or --generate, not both", nullptr);
    if (opt.nfiles == 0)
        opt.generate = true;
    if (!opt.generate && (opt.count >= 0 || opt.fend != 2 || opt.gap_ms >= 0))
        usage_error("--count, --fend and --gap apply to generated frames only", nullptr);
    if (opt.sink == sink_kind::file && opt.rep == repeat::loop)
        usage_error("--loop cannot be written to a file", nullptr);
    if (opt.rep == repeat::unset)
        opt.rep = opt.generate && opt.sink != sink_kind::file ? repeat::loop : repeat::once;
    for (int i = 0; i < opt.nfiles; i++) {
        FILE* f = std::fopen(opt.files[i], "rb");
        if (!f) {
            fail("cannot open", opt.files[i]);
            std::exit(1);
        }
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    parse_args(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    gen_reset(opt.seed);

    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (opt.sink == sink_kind::file) {
        write_file();
        return 0;
    }
    // Signals are taken only inside the waits (ppoll), so none is missed
    // between a test of stop_signal and the wait after it.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, nullptr);

    if (opt.sink == sink_kind::pty)
        open_pty();
    else
        open_tcp();
    serve();
    remove_link();
    return 0;
}
