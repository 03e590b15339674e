// Which satellite a decoded line belongs to, loading its calibration, and its
// name on the screen.
#include "telemetry/sat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "frames/ax25.h"
#include "telemetry/cal.h"

const char* const sat_names[sat_count] = {
    sat_table[sat_pacsat].name, sat_table[sat_dove].name, sat_table[sat_weber].name,
    sat_table[sat_lusat].name};
satellite cur_sat = sat_none;
uint8_t sat_changed = 0;

namespace {

const char* cal_dir;                       // null: the working directory

constexpr char name_blank[] = "       ";
static_assert(sizeof name_blank - 1 == sat_name_width);

constexpr bool names_fit() {
    for (const sat_facts& s : sat_table)
        if (std::string_view(s.name).size() >= sat_name_width) return false;
    return true;
}
static_assert(names_fit(), "a name and one blank fit in sat_name_width");

// Opened without waiting: a FIFO with no writer reads as an empty file
// instead of holding the program until a writer comes.
FILE* cal_open(const char* name) {
    char path[4096];
    if (cal_dir && *cal_dir) {
        if (snprintf(path, sizeof path, "%s/%s", cal_dir, name) >= static_cast<int>(sizeof path)) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        name = path;
    }
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "r");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

}  // namespace

void sat_set_cal_dir(const char* dir) { cal_dir = dir; }

const char* sat_cal_dir() { return cal_dir && *cal_dir ? cal_dir : "."; }

bool sat_load_cal() {
    FILE* f = cur_sat < sat_count ? cal_open(sat_names[cur_sat]) : nullptr;
    if (f == nullptr) {
        const int err = errno;
        for (cal_entry& e : cal_table) e = cal_entry{};
        errno = err;
        return false;
    }
    cal_load(f);
    fclose(f);
    return true;
}

sat_result identify_satellite() {
    // The first name found anywhere in the line decides, in the order of sat_names.
    int i = 0;
    while (i < sat_count && strstr(line_buf, sat_names[i]) == nullptr) i++;
    if (i == sat_count || i == cur_sat) return sat_result::unchanged;

    cur_sat = static_cast<satellite>(i);
    sat_changed = 1;
    return sat_load_cal() ? sat_result::changed : sat_result::no_cal_file;
}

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
}
