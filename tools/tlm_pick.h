// The channels tlmexport --plot draws, and the points it collects for them: one
// series per satellite and channel, in input order.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/tlm_plot.h"

// Reads the --plot list: comma-separated hex channel numbers ("0C") or channel
// names (any case). False when it names no channel.
bool picks_parse(const char* text);

// Whether channel, whose calibration names it name, is one of the picks.
bool picked(int channel, const char* name);

// Adds value (dropped unless finite) to the series of sat and channel, made on
// its first point with label "SAT CH NAME" and unit. x is the time of an ascii
// dump's frame (time, ISO 8601) or else the frame number.
void plot_point_add(const char* time, uint64_t frame, int sat, const char* sat_name, int channel,
                    const char* name, const char* unit, float value);

const std::vector<plot_series>& plot_all_series();
