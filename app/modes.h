// The full-screen modes started from the monitor. Each runs to its end and
// does its own way back to the monitor (show_menu_line).
#pragma once

void telemetry_mode();                     // key T
void file_mode();                          // key F

// Row 1 of both telemetry displays: the current satellite's name at column 70,
// redrawn when identification has changed it (clears sat_changed).
void show_sat_name_if_changed();

// Row 1 of both telemetry displays, columns 62 to 68, between an uptime text
// (57 characters) and the name: the status marks.
constexpr int display_marks_col = 62;
// Draws them there when they have changed, or (after an uptime text that may
// have covered them) when forced and they say something.
void show_display_marks(bool force = false);
