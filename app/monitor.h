// Start-up and the monitor loop.
#pragma once

// The bottom row: satellite name and menu; leaves the monitor window (rows 1-24) set.
void show_menu_line();

// The marks at the right of the status row (row 25): "NO LINK" at column 70
// while the link is down, else "RX FULL" there once the receive queue has been
// full; "REC" at column 78 while recording is on.
enum status_mark : unsigned { mark_no_link = 1u, mark_rec = 2u, mark_rx_full = 4u };
unsigned status_marks_now();               // the marks that hold now
// The one function that draws them: each mark of which (the marks this
// display has room for) as its text or as blanks, straight into the cells:
// window, text position and cursor stay. Returns the marks of which now on.
unsigned draw_status_marks(unsigned which);

// identify_satellite for the monitor and both telemetry displays: a missing
// calibration file ends the program. True when the satellite changed.
bool identify_or_quit();

// Runs the monitor for the rest of the program's life.
[[noreturn]] void monitor_loop();
