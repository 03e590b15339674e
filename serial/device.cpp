// The device layer: naming the device, opening it, setting the line up.
#include "serial/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// By rate code: 110, 150, 300, 600, 1200, 2400, 4800, 9600 bit/s.
constexpr speed_t code_speed[] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};

struct fast_rate {
    long bits_per_s;
    speed_t speed;
};

// Computer-side rates of TNCs that the rate table cannot name.
constexpr fast_rate fast_rates[] = {
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The device named on the command line, for the port opened next; null: none.
const char* given_device;

constexpr char tcp_prefix[] = "tcp:";
constexpr size_t tcp_prefix_len = sizeof tcp_prefix - 1;

// Copies src into dst (device_name_max + 1 bytes); false when it does not fit.
bool copy_name(char* dst, const char* src, size_t len) {
    if (len > static_cast<size_t>(device_name_max)) return false;
    memcpy(dst, src, len);
    dst[len] = '\0';
    return true;
}

const char* error_text(int err, char* buf, size_t size) { return strerror_r(err, buf, size); }

void say_cannot(char* msg, size_t size, const char* what, const port_device& d, int err) {
    char text[128];
    snprintf(msg, size, "Cannot %s %s: %s", what, d.name, error_text(err, text, sizeof text));
}

// After "Permission denied" on a tty: who may open it. Serial devices
// belong to a group (dialout on Debian) whose members may use them.
void add_group_hint(const char* path, char* msg, size_t size) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return;
    group gr;
    group* found = nullptr;
    char buf[4096];
    const size_t used = strlen(msg);
    if (getgrgid_r(st.st_gid, &gr, buf, sizeof buf, &found) == 0 && found && st.st_gid != 0) {
        snprintf(msg + used, size - used,
                 " (members of group %s may open it: sudo usermod -aG %s $USER, then log in "
                 "again)",
                 found->gr_name, found->gr_name);
    } else if (st.st_gid != 0) {
        snprintf(msg + used, size - used, " (members of group %u may open it)",
                 static_cast<unsigned>(st.st_gid));
    }
}

// Splits tcp:HOST:PORT (HOST may be [IPv6]) into d.host and d.service.
bool split_tcp(port_device& d, const char* value) {
    const char* host = value + tcp_prefix_len;
    const char* colon = strrchr(host, ':');
    if (!colon || colon == host || colon[1] == '\0') return false;
    const char* host_end = colon;
    if (*host == '[') {
        if (host_end[-1] != ']' || host_end - host < 3) return false;
        ++host;
        --host_end;
    }
    return copy_name(d.host, host, static_cast<size_t>(host_end - host)) &&
           copy_name(d.service, colon + 1, strlen(colon + 1));
}

// Waits for a non-blocking connect; 0 or the error number.
int finish_connect(int fd, int stop_fd) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    int n;
    do n = poll(p, stop_fd >= 0 ? 2 : 1, connect_timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    if (p[1].revents) return ECANCELED;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

// One connect attempt to addr; the connected fd, or -1 with the error in err.
int connect_to(const sockaddr* addr, socklen_t len, int stop_fd, int& err) {
    int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    err = connect(fd, addr, len) == 0 ? 0 : errno;
    if (err == EINPROGRESS) err = finish_connect(fd, stop_fd);
    if (err == 0) return fd;
    close(fd);
    return -1;
}

bool open_tcp(port_device& d, int stop_fd, char* msg, size_t size) {
    int err = 0;
    if (d.addr_len > 0) {  // reconnect: the address that answered before, no name lookup
        d.fd = connect_to(reinterpret_cast<const sockaddr*>(&d.addr), d.addr_len, stop_fd, err);
        if (d.fd < 0) say_cannot(msg, size, "open", d, err);
        return d.fd >= 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int gai = getaddrinfo(d.host, d.service, &hints, &list);
    if (gai != 0) {
        if (gai == EAI_SYSTEM) {
            say_cannot(msg, size, "open", d, errno);
        } else {
            snprintf(msg, size, "Cannot open %s: %s", d.name, gai_strerror(gai));
        }
        return false;
    }
    for (addrinfo* a = list; a && d.fd < 0; a = a->ai_next) {
        d.fd = connect_to(a->ai_addr, a->ai_addrlen, stop_fd, err);
        if (d.fd >= 0) {
            memcpy(&d.addr, a->ai_addr, a->ai_addrlen);
            d.addr_len = a->ai_addrlen;
        }
    }
    freeaddrinfo(list);
    if (d.fd < 0) say_cannot(msg, size, "open", d, err);
    return d.fd >= 0;
}

// A process whose controlling terminal is the tty rdev, or 0. Field 7 of
// /proc/PID/stat, tty_nr: minor in bits 31-20 and 7-0, major in bits 15-8.
long controlling_process(dev_t rdev) {
    DIR* procs = opendir("/proc");
    if (!procs) return 0;
    long found = 0;
    while (dirent* e = readdir(procs)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        char path[32], stat[512];
        snprintf(path, sizeof path, "/proc/%.16s/stat", e->d_name);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        const char* after_comm = strrchr(stat, ')');  // the name may hold blanks and parentheses
        unsigned long tty_nr;
        if (!after_comm || sscanf(after_comm + 1, " %*c %*d %*d %*d %lu", &tty_nr) != 1) continue;
        const unsigned long maj = (tty_nr >> 8) & 0xfff;
        const unsigned long min = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
        if (tty_nr != 0 && maj == major(rdev) && min == minor(rdev)) {
            found = strtol(e->d_name, nullptr, 10);
            break;
        }
    }
    closedir(procs);
    return found;
}

bool open_tty(port_device& d, char* msg, size_t size) {
    // Read only: the system never sends on the line. Non-blocking, so neither
    // the open (no carrier yet) nor a read ever blocks; the receiver polls.
    d.fd = open(d.path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.fd < 0) {
        const int err = errno;
        say_cannot(msg, size, "open", d, err);
        if (err == EACCES) add_group_hint(d.path, msg, size);
        return false;
    }
    // Some process's controlling terminal is a person's (a login, a shell, a
    // terminal window), not a TNC: taking it would set it raw and read their
    // keys. A lost pty's number is soon given to such a terminal, and a link
    // left behind by a software TNC then leads there.
    struct stat st;
    if (fstat(d.fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        // /dev/tty is whichever terminal controls this program, under any
        // name a link gives it; /dev/ptmx makes a new pty's master, which
        // no TNC is at the other end of.
        const char* not_tnc = st.st_rdev == makedev(5, 0)   ? "it is this program's terminal"
                              : st.st_rdev == makedev(5, 2) ? "it makes new pseudo-terminals"
                                                            : nullptr;
        if (not_tnc) {
            snprintf(msg, size, "Cannot open %s: %s, not a TNC", d.name, not_tnc);
            close(d.fd);
            d.fd = -1;
            return false;
        }
        if (long pid = controlling_process(st.st_rdev)) {
            snprintf(msg, size, "Cannot open %s: it is the terminal of process %ld, not a TNC",
                     d.name, pid);
            close(d.fd);
            d.fd = -1;
            return false;
        }
    }
    // The TNC is this program's alone while it is open: another program
    // holding the same lock (a second satmon, tio, picocom) is told apart,
    // and would otherwise take half of the bytes.
    if (flock(d.fd, LOCK_EX | LOCK_NB) < 0) {
        if (errno == EWOULDBLOCK)
            snprintf(msg, size, "Cannot open %s: in use by another program", d.name);
        else
            say_cannot(msg, size, "lock", d, errno);
        close(d.fd);
        d.fd = -1;
        return false;
    }
    termios t;
    if (tcgetattr(d.fd, &t) < 0) {
        say_cannot(msg, size, "set up", d, errno);
        close(d.fd);
        d.fd = -1;
        return false;
    }
    // With HUPCL the last close drops DTR and RTS; they are to stay as they
    // are, so the settings put back at close go without it too.
    if (d.modem_lines) t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    d.saved = t;
    d.saved_ok = true;
    device_line_termios(t, d.line_params, d.speed);
    if (tcsetattr(d.fd, TCSANOW, &t) < 0) {
        say_cannot(msg, size, "set up", d, errno);
        device_close(d);
        return false;
    }
    if (d.modem_lines) {
        // A pty has no modem lines and refuses this; that is no reason to fail.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(d.fd, TIOCMBIS, &lines);
    }
    return true;
}

}  // namespace

void device_line_termios(termios& t, uint8_t params, speed_t speed) {
    const int parity = (params >> 3) & 3;  // 0 none, 1 odd, 3 even
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK);
    t.c_iflag |= IGNBRK | IGNPAR;
    if (parity) t.c_iflag |= INPCK;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL | ((params & 3) == 2 ? CS7 : CS8);
    if (parity) t.c_cflag |= PARENB;
    if (parity == 1) t.c_cflag |= PARODD;
    if (params & 4) t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
}

void device_give(const char* device) { given_device = device; }

bool device_config(port_device& d, int idx, uint8_t params, char* msg, size_t size) {
    char env_var[] = "SATMON_COM0";
    env_var[sizeof env_var - 2] = static_cast<char>('1' + idx);
    // Messages name where the value came from: the variable, or the argument.
    const char* var = given_device ? "The device argument" : env_var;
    const char* value = given_device ? given_device : getenv(env_var);
    const char* var_eq = given_device ? "" : env_var;  // before "=VALUE" in a message
    const char* eq = given_device ? "" : "=";
    char fallback[sizeof "/dev/ttyS7"];
    if (!value || !*value) {
        snprintf(fallback, sizeof fallback, "/dev/ttyS%d", idx);
        value = fallback;
    }
    d.fd = -1;
    d.saved_ok = false;
    d.addr_len = 0;
    d.line_params = params;
    d.speed = code_speed[params >> 5];
    if (!copy_name(d.name, value, strlen(value))) {
        snprintf(msg, size, "%s is longer than %d characters", var, device_name_max);
        return false;
    }
    d.tcp = strncmp(value, tcp_prefix, tcp_prefix_len) == 0;
    if (d.tcp) {
        if (!split_tcp(d, value)) {
            snprintf(msg, size, "%s%s%s is not of the form tcp:HOST:PORT", var_eq, eq, value);
            return false;
        }
        return true;
    }
    const char* at = strrchr(value, '@');
    size_t path_len = at ? static_cast<size_t>(at - value) : strlen(value);
    copy_name(d.path, value, path_len);
    copy_name(d.name, value, path_len);
    if (at) {
        char* end = nullptr;
        long rate = at[1] >= '0' && at[1] <= '9' ? strtol(at + 1, &end, 10) : 0;
        const fast_rate* found = nullptr;
        if (end && *end == '\0')
            for (const fast_rate& r : fast_rates)
                if (r.bits_per_s == rate) found = &r;
        if (!found) {
            snprintf(msg, size,
                     "Rate %s in %s%s%s not supported: use 19200, 38400, 57600, 115200 or 230400",
                     at + 1, var_eq, eq, value);
            return false;
        }
        d.speed = found->speed;
    }
    return true;
}

bool device_open(port_device& d, int stop_fd, char* msg, size_t size) {
    d.fd = -1;
    return d.tcp ? open_tcp(d, stop_fd, msg, size) : open_tty(d, msg, size);
}

void device_close(port_device& d) {
    if (d.fd < 0) return;
    if (d.saved_ok) tcsetattr(d.fd, TCSANOW, &d.saved);
    d.saved_ok = false;
    close(d.fd);
    d.fd = -1;
}
