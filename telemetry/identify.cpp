// Which satellite a decoded line belongs to, and loading its calibration.
#include "telemetry/sat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "app/console.h"
#include "frames/ax25.h"

const char* const sat_names[sat_count] = {"PACSAT", "DOVE", "WEBER", "LUSAT"};
uint8_t cur_sat = no_sat;
uint8_t sat_changed = 0;

void identify_satellite() {
    // The first name found anywhere in the line decides, in the order of sat_names.
    int i = 0;
    while (i < sat_count && strstr(line_buf, sat_names[i]) == nullptr) i++;
    if (i == sat_count || i == cur_sat) return;

    cur_sat = static_cast<uint8_t>(i);
    sat_changed = 1;
    // Opened without waiting: a FIFO with no writer reads as an empty file
    // instead of holding the program until a writer comes.
    int fd = open(sat_names[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE* f = nullptr;
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        f = fdopen(fd, "r");
        if (!f) close(fd);
    }
    if (f == nullptr) quit_program(1, "OOPS, you forgot to leave those files around!");
    cal_load(f);
    fclose(f);
}

void sat_reset() {
    cur_sat = no_sat;
    sat_changed = 0;
    for (cal_entry& e : cal_table) e = cal_entry{};
}
