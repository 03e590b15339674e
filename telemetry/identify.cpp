// Which satellite a decoded line belongs to, and loading its calibration.
#include "telemetry/sat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "frames/ax25.h"

const char* const sat_names[sat_count] = {"PACSAT", "DOVE", "WEBER", "LUSAT"};
uint8_t cur_sat = no_sat;
uint8_t sat_changed = 0;

namespace {

// Opened without waiting: a FIFO with no writer reads as an empty file
// instead of holding the program until a writer comes.
FILE* open_cal(const char* dir, const char* name) {
    char path[4096];
    if (dir && *dir) {
        if (snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path)) {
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

bool sat_load_cal(const char* dir) {
    FILE* f = cur_sat < sat_count ? open_cal(dir, sat_names[cur_sat]) : nullptr;
    if (f == nullptr) {
        for (cal_entry& e : cal_table) e = cal_entry{};
        return false;
    }
    cal_load(f);
    fclose(f);
    return true;
}

sat_ident identify_satellite_in(const char* dir) {
    // The first name found anywhere in the line decides, in the order of sat_names.
    int i = 0;
    while (i < sat_count && strstr(line_buf, sat_names[i]) == nullptr) i++;
    if (i == sat_count || i == cur_sat) return sat_ident::same;

    cur_sat = static_cast<uint8_t>(i);
    sat_changed = 1;
    return sat_load_cal(dir) ? sat_ident::changed : sat_ident::no_cal_file;
}

void identify_satellite() {
    if (identify_satellite_in(nullptr) == sat_ident::no_cal_file)
        quit_program(1, "OOPS, you forgot to leave those files around!");
}

void sat_reset() {
    cur_sat = no_sat;
    sat_changed = 0;
    for (cal_entry& e : cal_table) e = cal_entry{};
}
