// tlmexport's frames: each frame of a recording through the monitor's own
// steps (identification, calibration, the pair and status parses), to CSV rows
// or to points of the plot.
#pragma once
#include <cstdint>
#include <cstdio>

struct export_options {
    FILE* csv = nullptr;       // where the rows go; unused with plot
    bool status_rows = false;  // status frames as rows too
    int sat = -1;              // only this satellite's frames (-1: every one)
    bool plot = false;         // points of the picked channels instead of rows
};

// Exports every frame of in: a raw recording (KISS bytes, or a pcap capture:
// told by its first bytes, its times fill time_utc) when raw, else an ascii
// dump (mapped, when it is a regular file; the mapping and the buffers of
// its export are left to the end of the process). False when a satellite's
// calibration file cannot be opened (cur_sat names it); *frame_no is the
// number of the last frame read, from 1.
bool export_frames(FILE* in, bool raw, const export_options& o, uint64_t* frame_no);
