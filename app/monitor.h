// Start-up and the monitor loop.
#pragma once
#include "serial/port.h"

extern char port_spec[port_spec_max + 1];

// The bottom row: satellite name and menu; leaves the monitor window (rows 1-24) set.
void show_menu_line();

// Runs the monitor for the rest of the program's life.
[[noreturn]] void monitor_loop();
