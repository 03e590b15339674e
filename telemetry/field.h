// The screen fields of the telemetry channels: their layout and text, shared
// by the display (channels.cpp) and its kept form (later.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "telemetry/cal.h"

inline constexpr int first_channel_row = 3;  // rows 1 and 2 belong to the mode's headings
inline constexpr int field_step = 26;        // field start columns 1, 27, 53
inline constexpr size_t name_columns = 14;
inline constexpr size_t text_columns = 25;               // the channel text, cut or padded
inline constexpr size_t field_width = text_columns + 3;  // and three blanks

// Up to max characters of a zero-terminated name: the names are short, and a
// loop beats a library call on them.
inline size_t name_length(const char* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

// The field_width cells of a channel's field, from table: "%-25.25s   " of
// its text.
void format_field(const cal_entry* table, uint8_t channel, uint8_t raw, char* field);

// The screen place of a pair's channel number: signed 16-bit arithmetic,
// division truncating toward zero; the window clamps what falls outside.
inline int16_t field_row(uint16_t channel) {
    return static_cast<int16_t>(static_cast<int16_t>(channel) / 3 + first_channel_row);
}
inline int16_t field_col(uint16_t channel) {
    return static_cast<int16_t>((static_cast<int16_t>(channel) % 3) * field_step + 1);
}
