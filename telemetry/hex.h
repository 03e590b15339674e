// The value of a hex digit, for the readers of telemetry text.
#pragma once
#include <cstdint>

// The value of each byte as a hex digit, -1 for the bytes that are none.
struct hex_table {
    int8_t v[256];
    constexpr hex_table() : v() {
        for (int c = 0; c < 256; ++c)
            v[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                   : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                   : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                          : -1;
    }
};

inline constexpr hex_table hex_values;

inline int hex_digit(char c) { return hex_values.v[static_cast<uint8_t>(c)]; }
