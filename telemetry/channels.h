// Telemetry channels: the channel:value pairs of a TLM frame on the screen.
#pragma once
#include <cstddef>
#include <cstdint>

#include "telemetry/pairs.h"

constexpr int channel_text_size = 40;

// Shows the channel:value pairs of info_text at their screen places.
void show_telemetry();

// The 25-column text of one channel (name, engineering value, unit), valid until the next call.
const char* format_channel(uint8_t channel, uint8_t raw);
