// Telemetry channel display and transmitter status line.
#pragma once
#include <cstddef>
#include <cstdint>

#include "telemetry/sat.h"

constexpr int channel_text_size = 40;

// Shows the channel:value pairs of info_text at their screen places.
void show_telemetry();

// The 25-column text of one channel (name, engineering value, unit), valid until the next call.
const char* format_channel(uint8_t channel, uint8_t raw);

// Reads the channel:value pair (" %x:%x", 16 bits each) at *pos of a telemetry
// text of len characters and moves *pos on to the next pair, 6 characters on.
// False at the end of the text or where no pair can be read: the frame ends there.
bool tlm_next_pair(const char* text, size_t len, size_t* pos, uint16_t* channel, uint16_t* raw);

// The engineering value a + b*x + c*x*x of raw x, computed in double and rounded to float.
float cal_value(const cal_entry& e, uint8_t raw);

// Writes the transmitter status line of the current satellite at row 25, column 1.
void show_tx_status();

// The fields of a status text as the status line shows them, and the bytes
// they come from (each read with " %2X" at its offset; 0 where none can be read).
struct tx_status {
    unsigned txa, txb, pwr, sbt, bcr;
    unsigned tx_byte, pwr_byte, sbt_byte; // offsets 21, 18, 27; bcr is its own byte (offset 9)
    bool has_sbt;                          // PACSAT and DOVE only
};

// Reads the status fields of text (null: no text) with the bit layout of
// satellite sat. False, with nothing read, when sat is no satellite.
bool tx_status_read(const char* text, uint8_t sat, tx_status* out);
