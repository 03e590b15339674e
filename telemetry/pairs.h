// The channel:value pairs of a telemetry text, read in line: the displays
// read every pair of every frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "telemetry/hex.h"

inline constexpr int pair_step = 6;  // two hex digits, ':', two hex digits, a separator

// Reads a number with "%x" into 16 bits; returns the end of its text, or null.
// Two hex digits and no third, the form every pair has on the air, are read
// here; anything else (blanks, a sign, "0x", more digits) goes to strtoul,
// which reads as %x does.
inline const char* read_hex16(const char* text, uint16_t* out) {
    const int hi = hex_digit(text[0]);
    if (hi >= 0) {
        const int lo = hex_digit(text[1]);
        if (lo >= 0 && hex_digit(text[2]) < 0) {
            *out = static_cast<uint16_t>(hi << 4 | lo);
            return text + 2;
        }
    }
    char* end;
    unsigned long v = strtoul(text, &end, 16);
    if (end == text) return nullptr;
    *out = static_cast<uint16_t>(v);
    return end;
}

// Reads the channel:value pair (" %x:%x", 16 bits each) at *pos of a telemetry
// text of len characters and moves *pos on to the next pair, 6 characters on.
// False at the end of the text or where no pair can be read: the frame ends there.
inline bool tlm_next_pair(const char* text, size_t len, size_t* pos, uint16_t* channel,
                          uint16_t* raw) {
    if (*pos >= len) return false;
    const char* p = text + *pos;
    // The form every pair has on the air, in one run of tests: two hex
    // digits, ':', two hex digits, no third (the text ends in a NUL, which is
    // no digit, so nothing past it is read).
    const int c1 = hex_digit(p[0]);
    if (c1 >= 0) {
        const int c2 = hex_digit(p[1]);
        if (c2 >= 0 && p[2] == ':') {
            const int r1 = hex_digit(p[3]);
            if (r1 >= 0) {
                const int r2 = hex_digit(p[4]);
                if (r2 >= 0 && hex_digit(p[5]) < 0) {
                    *channel = static_cast<uint16_t>(c1 << 4 | c2);
                    *raw = static_cast<uint16_t>(r1 << 4 | r2);
                    *pos += pair_step;
                    return true;
                }
            }
        }
    }
    // " %x:%x"
    const char* q = read_hex16(p, channel);
    if (q == nullptr || *q != ':') return false;
    if (read_hex16(q + 1, raw) == nullptr) return false;
    *pos += pair_step;
    return true;
}
