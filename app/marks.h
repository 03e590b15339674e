// The status marks: what the user must see in every mode, whatever the
// display. Two fields, each in its own columns of one row:
//   the link    "NO LINK" while the TNC's device is lost, else "RX FULL" once
//               the receive queue has been full (bytes may have been lost at
//               the device since); 7 columns at the display's marks column
//   recording   "REC" while recording is on; columns 78 to 80
// Each display has one row for them (the monitor's status row with the link
// field at column 70, row 1 of the telemetry displays with it at column 62)
// and draws them there as it starts and again whenever they change.
#pragma once

enum status_mark : unsigned { mark_no_link = 1u, mark_rec = 2u, mark_rx_full = 4u };

constexpr int marks_link_width = 7;  // "NO LINK", "RX FULL"
constexpr int marks_rec_col = 78;    // "REC", ending in the row's last column

unsigned status_marks_now();  // the marks that hold now

// The marks would read otherwise than when last drawn.
bool marks_changed();
// The marks last drawn say something (they are not blanks).
bool marks_shown();
// Draws both fields on row of the screen, the link field from link_col, as
// their texts or as blanks, straight into the cells: a mark that ends in
// column 80 neither wraps nor scrolls, and the window, the text position and
// the cursor stay.
void show_marks(int row, int link_col);
