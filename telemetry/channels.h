// Telemetry channels: the channel:value pairs of a TLM frame on the screen.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int channel_text_size = 40;

// Shows the channel:value pairs of info_text at their screen places.
void show_telemetry();

// The 25-column text of one channel (name, engineering value, unit), valid until the next call.
const char* format_channel(uint8_t channel, uint8_t raw);

// Reads the channel:value pair (" %x:%x", 16 bits each) at *pos of a telemetry
// text of len characters and moves *pos on to the next pair, 6 characters on.
// False at the end of the text or where no pair can be read: the frame ends there.
bool tlm_next_pair(const char* text, size_t len, size_t* pos, uint16_t* channel, uint16_t* raw);

// Telemetry drawn later, for a display that decodes a recording far faster
// than anyone can read it: the writes of show_telemetry and of the display's
// few other frequent writes are kept, the latest of each screen place with the
// order they came in, and written into the screen model by later_draw exactly
// as the writes themselves would have left it (cells, lines scrolled off the
// top, text position, cursor). A field is formatted only if it is still there
// to be seen.
//
// While anything is kept, nothing else may write the screen model or draw it:
// call later_draw first. The text window must be the whole screen. The
// calibration is taken as cal_table holds it at the first write after a
// later_draw and after each change of cur_sat, the only times it is loaded.
void later_telemetry();  // show_telemetry
// For each row from top to bottom: set_text_position(row, 1), then out_text
// of cols blanks (0 to 80).
void later_blank(int top, int bottom, int cols);
// set_text_position(row, col), out_text of width blanks, set_text_position(row,
// col) again, out_text(text): a name over the blanks of a longer one.
void later_label(int row, int col, const char* text, int width);
void later_draw();
