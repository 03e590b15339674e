// Transmitter status line of the current satellite, from a STATUS frame.
#pragma once
#include "telemetry/sat.h"

// Writes the transmitter status line of the current satellite at row 25, column 1.
void show_tx_status();

// The fields of a status text as the status line shows them, and the bytes
// they come from (each read with " %2X" at its offset; 0 where none can be read).
struct tx_status {
    unsigned txa, txb, pwr, sbt, bcr;
    unsigned tx_byte, pwr_byte, sbt_byte;  // offsets 21, 18, 27; bcr is its own byte (offset 9)
    bool has_sbt;
};

// Reads the status fields of text (null: no text) with the bit layout of
// satellite sat. False, with nothing read, when sat is no satellite.
bool tx_status_read(const char* text, satellite sat, tx_status* out);
