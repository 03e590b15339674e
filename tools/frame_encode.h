// AX.25 and KISS encoding of the frames tncsim sends.
//
// AX.25 frame as built here (no flags, no FCS: what a KISS TNC passes on):
//
//   dest(7) src(7) [digi(7) ...] control(1) [pid(1)] info(...)
//
//   address block:  CCCCCC S        C = callsign character << 1, blank-padded to 6
//                                   S = H R R s s s s E
//                                       H: command bit (destination), has-been-
//                                          repeated bit (digipeater, '*')
//                                       R: reserved, sent as 1
//                                       ssss: SSID 0 to 15
//                                       E: 1 on the last address block
//
// KISS data frame:  FEND 0x00 data FEND, with data 0xC0 sent as FESC TFEND and
// 0xDB as FESC TFESC. With one FEND between frames the closing FEND of one frame
// is also the opening FEND of the next.
#pragma once
#include <cstdint>

constexpr uint8_t kiss_fend = 0xC0;
constexpr uint8_t kiss_fesc = 0xDB;

constexpr int ax25_max_digis = 8;   // the AX.25 limit on digipeaters
constexpr int ax25_max_info = 256;  // AX.25 default N1
// Largest frame encoded: 2 + 8 address blocks, control, PID, 256 info.
constexpr int ax25_max_frame = 7 * (2 + ax25_max_digis) + 2 + ax25_max_info;
// Every byte escaped, plus the command byte and two FENDs.
constexpr int kiss_max_frame = 2 * ax25_max_frame + 3;

// Encodes the addresses "SRC[-n]>DST[-n][,DIGI[-n][*]...]" (ended by ':' or the
// end of the text), the control byte, the PID (pid < 0: none, as for S and U
// frames) and info_len bytes of info into out. Callsigns are 1 to 6 letters or
// digits (letters upper-cased), SSIDs 0 to 15. Returns the frame length, or -1
// when the addresses are malformed or the frame does not fit in cap bytes.
int ax25_encode(const char* addrs, uint8_t control, int pid, const uint8_t* info, int info_len,
                uint8_t* out, int cap);

// KISS data frame (command byte 0x00) of a frame into out; the opening FEND is
// written only when open_fend is set. Returns the length, or -1 if cap is too small.
int kiss_encode(const uint8_t* frame, int len, bool open_fend, uint8_t* out, int cap);
