// The status marks: what the user must see in every mode, whatever the
// display: "NO LINK" while the TNC's device is lost. Each display has one
// place for them (the monitor's status row, row 1 of the telemetry displays)
// and draws them there as it starts and again whenever they change.
#pragma once

constexpr int marks_width = 7;             // the columns the marks take

// The marks would read otherwise than when last drawn.
bool marks_changed();
// The marks last drawn say something (they are not blanks).
bool marks_shown();
// Draws the marks at row, col of the text window, over marks_width columns
// (blanks when there is nothing to say). The text position is left after them.
void show_marks(int row, int col);
