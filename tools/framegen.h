// Frame generator: AX.25 frames from monitor-format text, KISS framing, and
// generated passes of the four satellites. Used by tncsim, the tests and the
// benchmarks to make streams that look like a TNC's.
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

constexpr uint8_t gen_fend = 0xC0;
constexpr uint8_t gen_fesc = 0xDB;
constexpr uint8_t gen_tfend = 0xDC;
constexpr uint8_t gen_tfesc = 0xDD;

constexpr uint8_t gen_ctl_ui = 0x03;
constexpr uint8_t gen_pid_none = 0xF0;     // no layer-3 protocol
constexpr int gen_max_digis = 8;           // the AX.25 limit on digipeaters
constexpr int gen_max_info = 256;          // AX.25 default N1
// Largest frame the generator makes: 2 + 8 address blocks, control, PID, 256 info.
constexpr int gen_max_frame = 7 * (2 + gen_max_digis) + 2 + gen_max_info;
// Every byte escaped, plus the command byte and two FENDs.
constexpr int gen_max_kiss = 2 * gen_max_frame + 3;

// Encodes the addresses "SRC[-n]>DST[-n][,DIGI[-n][*]...]" (ended by ':' or the
// end of the text), the control byte, the PID (pid < 0: none, as for S and U
// frames) and info_len bytes of info into out. Callsigns are 1 to 6 letters or
// digits (letters upper-cased), SSIDs 0 to 15. Returns the frame length, or -1
// when the addresses are malformed or the frame does not fit in cap bytes.
int gen_ax25(const char* addrs, uint8_t control, int pid, const uint8_t* info, int info_len,
             uint8_t* out, int cap);

// A UI frame (PID 0xF0) from a monitor-format line "SRC-n>DST-n[,DIGI...]:info".
// Returns the frame length, or -1 (no ':', bad addresses, too long for cap).
int gen_ax25_text(const char* line, uint8_t* out, int cap);

// KISS data frame (command byte 0x00) of a frame into out; the opening FEND is
// written only when open_fend is set. Returns the length, or -1 if cap is too small.
int gen_kiss(const uint8_t* frame, int len, bool open_fend, uint8_t* out, int cap);

// Generated traffic: passes of PACSAT, DOVE, WEBER and LUSAT in turn, each with
// telemetry, status, uptime and bulletin frames and some ground-station traffic,
// followed by a little traffic between passes. Everything follows from the seed.
void gen_reset(uint64_t seed);

// The next generated frame into out (cap >= gen_max_frame): its length.
// *gap_ms is a realistic idle time (300 to 1500 ms) to leave after it.
int gen_next(uint8_t* out, int cap, int* gap_ms);

// Rounds of four passes completed since gen_reset (a round ends with the
// traffic after LUSAT's pass).
int gen_rounds_done();
