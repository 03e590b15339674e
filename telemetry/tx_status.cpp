// Transmitter status line on row 25, from the byte values of a STATUS frame.
//
// Each value is read at its own offset with " %2X" (blanks skipped, at most
// two hex digits):
//
//   0        9        18 21    27
//   |        |        |  |     |
//   .........5C.......07.02....80...
//            BCR      |  |     bit 7: SbT (PACSAT, DOVE only)
//                     |  bits 0, 1: TXA, TXB
//                     bits 0-3: TX Pwr
//
// TXA and TXB are inverted on every satellite but DOVE; SbT is inverted.
#include "telemetry/show.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "frames/ax25.h"
#include "telemetry/sat.h"

namespace {

constexpr int status_row = 25;
constexpr size_t bcr_offset = 9;
constexpr size_t pwr_offset = 18;
constexpr size_t tx_offset = 21;
constexpr size_t sbt_offset = 27;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// " %2X" at offset of text; a value that cannot be read gives 0.
unsigned status_value(const char* text, size_t len, size_t offset) {
    if (text == nullptr || offset >= len) return 0;
    const char* p = text + offset;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    unsigned v = 0;
    for (int i = 0; i < 2 && hex_digit(*p) >= 0; i++, p++)
        v = v * 16 + static_cast<unsigned>(hex_digit(*p));
    return v;
}

unsigned bit(unsigned value, int n) { return (value >> n) & 1u; }

}  // namespace

void show_tx_status() {
    set_text_position(status_row, 1);
    if (cur_sat >= sat_count) return;

    const size_t len = info_text != nullptr ? strlen(info_text) : 0;
    const unsigned bcr = status_value(info_text, len, bcr_offset);
    const unsigned pwr = status_value(info_text, len, pwr_offset) & 0xFu;
    const unsigned tx = status_value(info_text, len, tx_offset);

    switch (cur_sat) {
    case 0:                                // PACSAT
    case 1: {                              // DOVE: its TX bits are not inverted
        const unsigned flip = cur_sat == 1 ? 0u : 1u;
        const unsigned sbt = bit(status_value(info_text, len, sbt_offset), 7) ^ 1u;
        snprintf(line_buf, sizeof line_buf, "TXA:%1u TXB:%1u TX Pwr:%1X SbT:%1X BCR:%2X",
                 bit(tx, 0) ^ flip, bit(tx, 1) ^ flip, pwr, sbt, bcr);
        break;
    }
    default:                               // WEBER, LUSAT
        snprintf(line_buf, sizeof line_buf, "TXA:%1u TXB:%1u TX Pwr:%1X, BCR:%2X",
                 bit(tx, 0) ^ 1u, bit(tx, 1) ^ 1u, pwr, bcr);
        break;
    }
    out_text(line_buf);
}
