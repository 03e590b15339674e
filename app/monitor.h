// Start-up and the monitor loop.
#pragma once

// The bottom row: satellite name and menu; leaves the monitor window (rows 1-24) set.
void show_menu_line();

// identify_satellite for the monitor and both telemetry displays: a missing
// calibration file ends the program. True when the satellite changed.
bool identify_or_quit();

// Runs the monitor for the rest of the program's life.
[[noreturn]] void monitor_loop();
