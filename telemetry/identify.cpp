// Which satellite a decoded line belongs to, loading its calibration, and its
// name on the screen.
#include "telemetry/sat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "console/console.h"
#include "frames/ax25.h"
#include "telemetry/cal.h"
#include "telemetry/cal_watch.h"

const char* const sat_names[sat_count] = {sat_table[sat_pacsat].name, sat_table[sat_dove].name,
                                          sat_table[sat_weber].name, sat_table[sat_lusat].name};
satellite cur_sat = sat_none;
uint8_t sat_changed = 0;

namespace {

const char* cal_dir;  // null: the working directory
bool cal_batched;     // the watch's reports are taken by sat_cal_sync only
bool cal_deferred;    // a load does not copy the table into cal_table
// The cached table that cal_table stands for since a deferred load, not
// copied in yet; null when cal_table holds it.
const cal_entry* cal_stands_for;
bool cal_raws_void;  // a deferred load left cal_table's last_raw as they were

constexpr char name_blank[] = "       ";
static_assert(sizeof name_blank - 1 == sat_name_width);

constexpr bool names_fit() {
    for (const sat_facts& s : sat_table)
        if (std::string_view(s.name).size() >= sat_name_width) return false;
    return true;
}
static_assert(names_fit(), "a name and one blank fit in sat_name_width");

// A table as loaded, and what it was loaded from. A regular file is read
// again only when one of these differs: the change time moves with every
// write, rename onto the name, chmod or link and cannot be set back.
struct cal_cached {
    bool held;
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtim;
    timespec ctim;
    unsigned long version;  // cal_table_version of this table
    cal_entry table[cal_channels];
};

cal_cached cal_cache[sat_count];
unsigned long cal_parses;
unsigned long cal_loads;

// An edit in the same tick of the file system's clock as the load, of the
// same size, leaves every stamp as it was: a file changed this recently is
// not trusted and is read at every change. A file system whose stamps show
// no fraction of a second may count in whole seconds (or two).
constexpr long racy_ns = 20'000'000;
constexpr long racy_coarse_ns = 2'000'000'000;

int64_t ns_of(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const cal_cached& c, const struct stat& st) {
    return c.held && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
           same_time(c.mtim, st.st_mtim) && same_time(c.ctim, st.st_ctim);
}

bool trusted(const struct stat& st, const timespec& load_start) {
    if (!S_ISREG(st.st_mode)) return false;
    const long margin =
        st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? racy_coarse_ns : racy_ns;
    const int64_t newest = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
    return newest < ns_of(load_start) - margin;
}

// The path of a satellite's file in cal_dir; false (errno set) when too long.
bool cal_path(const char* name, char (&path)[4096]) {
    const char* dir = cal_dir && *cal_dir ? cal_dir : nullptr;
    const int n = dir ? snprintf(path, sizeof path, "%s/%s", dir, name)
                      : snprintf(path, sizeof path, "%s", name);
    if (n >= static_cast<int>(sizeof path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Reads the file into c.table in one go. Opened without waiting: a FIFO with
// no writer reads as an empty file instead of holding the program until a
// writer comes. False, errno set, when it cannot be opened.
bool cal_read_file(const char* path, cal_cached& c) {
    c.held = false;
    timespec load_start{};
    clock_gettime(CLOCK_REALTIME, &load_start);
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    const bool have_stat = fstat(fd, &st) == 0;
    // No more is ever used: 80 reads of 79 characters, CR LF counting as one.
    static char text[cal_channels * 79 * 2];
    size_t size = 0;
    while (size < sizeof text) {
        ssize_t got = read(fd, text + size, sizeof text - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<size_t>(got);
    }
    close(fd);
    cal_parse(text, size, c.table);
    c.version = ++cal_parses;
    if (have_stat && trusted(st, load_start)) {
        c.held = true;
        c.dev = st.st_dev;
        c.ino = st.st_ino;
        c.size = st.st_size;
        c.mtim = st.st_mtim;
        c.ctim = st.st_ctim;
    }
    return true;
}

}  // namespace

void sat_set_cal_dir(const char* dir) {
    cal_dir = dir;
    cal_watch_reset();
}

void sat_cal_sync() { cal_watch_sync(); }

void sat_cal_batched(bool on) { cal_batched = on; }

const char* sat_cal_dir() { return cal_dir && *cal_dir ? cal_dir : "."; }

namespace {

// Looks at the file of cur_sat and parses it when it changed. Watched from
// before the look, so a change after it is reported.
bool cal_look(cal_cached& c) {
    char path[4096];
    if (!cal_path(sat_names[cur_sat], path)) return false;
    cal_watch_arm(cur_sat, sat_cal_dir(), path);
    struct stat st;
    if (stat(path, &st) != 0) {
        c.held = false;
        return false;
    }
    return unchanged(c, st) || cal_read_file(path, c);
}

}  // namespace

bool sat_load_cal() {
    ++cal_loads;
    bool ok = cur_sat < sat_count;
    if (ok) {
        cal_cached& c = cal_cache[cur_sat];
        // The file is consulted every time, through the watch where it can
        // tell, else by its stamps; it is parsed only when it changed.
        if (!cal_batched) cal_watch_sync();
        if (!c.held || !cal_watch_clean(cur_sat)) ok = cal_look(c);
        if (ok && cal_deferred) {
            cal_stands_for = c.table;  // copied when it is read
            cal_raws_void = true;
        } else if (ok) {
            memcpy(cal_table, c.table, sizeof cal_table);
            cal_stands_for = nullptr;
            cal_raws_void = false;
        }
        if (ok) cal_table_version = c.version;
    }
    if (!ok) {
        const int err = errno;
        cal_stands_for = nullptr;
        cal_raws_void = false;
        for (cal_entry& e : cal_table) e = cal_entry{};
        cal_table_version = 0;
        errno = err;
    }
    return ok;
}

unsigned long sat_cal_parses() { return cal_parses; }

unsigned long sat_cal_loads() { return cal_loads; }

void sat_cal_deferred(bool on) {
    if (!on) sat_cal_fill();
    cal_deferred = on;
}

const cal_entry* sat_cal_source() { return cal_stands_for ? cal_stands_for : cal_table; }

void sat_cal_fill() {
    if (cal_stands_for) {
        for (int k = 0; k < cal_channels; k++) {
            const uint8_t raw = cal_table[k].last_raw;
            cal_table[k] = cal_stands_for[k];
            cal_table[k].last_raw = raw;
        }
        cal_stands_for = nullptr;
    }
    if (cal_raws_void)
        for (cal_entry& e : cal_table) e.last_raw = 0;
    cal_raws_void = false;
}

bool sat_cal_raws_void() { return cal_raws_void; }

void sat_cal_raws_settled() { cal_raws_void = false; }

int sat_named_in(const char* text) {
    // The first name found anywhere in the text decides, in the order of sat_names.
    int i = 0;
    while (i < sat_count && strstr(text, sat_names[i]) == nullptr) i++;
    return i;
}

sat_result sat_select(int i) {
    if (i >= sat_count || i == cur_sat) return sat_result::unchanged;

    cur_sat = static_cast<satellite>(i);
    sat_changed = 1;
    return sat_load_cal() ? sat_result::changed : sat_result::no_cal_file;
}

sat_result identify_satellite() { return sat_select(sat_named_in(line_buf)); }

void show_sat_name(int row, int col) {
    set_text_position(row, col);
    out_text(name_blank);
    set_text_position(row, col);
    if (cur_sat != sat_none) out_text(sat_names[cur_sat]);
}

void sat_reset() {
    cur_sat = sat_none;
    sat_changed = 0;
    for (cal_entry& e : cal_table) e = cal_entry{};
    cal_table_version = 0;
    cal_stands_for = nullptr;
    cal_raws_void = false;
    cal_deferred = false;
    for (cal_cached& c : cal_cache) c.held = false;
    cal_watch_reset();
    cal_batched = false;
}
