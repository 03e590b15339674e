// Pictures of telemetry channels over time, drawn by gnuplot: one panel per
// unit, one line per satellite and channel.
#pragma once
#include <string>
#include <vector>

struct plot_point {
    double x;  // seconds since 1970 (UTC), or the frame number
    double y;
};

struct plot_series {
    std::string label;               // "PACSAT 0C BATT VOLTS"
    std::string unit;                // the panel it goes in
    int sat;                         // satellite number: the line's colour
    std::vector<plot_point> points;  // in input order
};

// Whether a gnuplot program is on the PATH.
bool plot_have_gnuplot();

// Draws series into a PNG at png_path. x is a time axis when time_axis is set,
// else frame numbers. Returns 0, or -1 after a message on standard error.
int plot_write(const std::vector<plot_series>& series, bool time_axis, const std::string& title,
               const std::string& png_path);
