// Telemetry channel display and transmitter status line.
#pragma once
#include <cstdint>

constexpr int channel_text_size = 40;

// Shows the channel:value pairs of info_text at their screen places.
void show_telemetry();

// The 25-column text of one channel (name, engineering value, unit), valid until the next call.
const char* format_channel(uint8_t channel, uint8_t raw);

// Writes the transmitter status line of the current satellite at row 25, column 1.
void show_tx_status();
