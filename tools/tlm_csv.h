// CSV rows of tlmexport (RFC 4180): fields separated by commas, a field that
// holds a comma, a quote or a line end quoted with its quotes doubled, every
// record ended by CR LF.
//
//   time_utc,frame,satellite,channel,name,raw,value,unit
//   1991-03-10T14:05:09Z,2,PACSAT,3,"Solar, ""A""",16,33.500,mA
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "telemetry/cal.h"

constexpr char csv_header[] = "time_utc,frame,satellite,channel,name,raw,value,unit\r\n";

// A field ready for a row. Room for a channel name (15 characters) with every
// character a quote, doubled, and the two enclosing quotes; units are shorter.
struct csv_field {
    char text[2 * (sizeof(cal_entry::name) - 1) + 2];
    size_t len;
};

// s (n characters, at most a name's 15) as a field.
void csv_escape(csv_field* f, const char* s, size_t n);

// What the rows of one frame begin with, "time,frame,satellite,", into out
// (csv_prefix_max bytes): time (ISO 8601 or empty), the frame number and the
// satellite's name (null: none yet). Its length.
constexpr size_t csv_prefix_max = 64;
size_t csv_prefix(char* out, const char* time, uint64_t frame, const char* satellite);

// The rest of a row, "channel,name,raw,value,unit" and CR LF, into out
// (csv_tail_max bytes): channel (-1: none), name, raw, value text (value_len
// characters, at most csv_value_max), unit. Its length.
constexpr size_t csv_value_max = 64;  // "-", 39 digits, ".", 3 decimals; or "inf", "nan"
constexpr size_t csv_tail_max =
    3 + 1 + sizeof(csv_field::text) + 1 + 3 + 1 + csv_value_max + 1 + sizeof(csv_field::text) + 2;
size_t csv_tail(char* out, int channel, const csv_field& name, unsigned raw, const char* value,
                size_t value_len, const csv_field& unit);
