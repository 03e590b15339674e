// The full-screen modes started from the monitor. Each runs to its end and
// does its own way back to the monitor (show_menu_line).
#pragma once

void telemetry_mode();                     // key T
void file_mode();                          // key F
