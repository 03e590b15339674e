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
