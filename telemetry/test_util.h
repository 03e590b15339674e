// Helpers of the telemetry tests: calibration entries and screen rows.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/screen.h"
#include "telemetry/cal.h"

inline void calibrate(int k, const char* name, float a, float b, float c, const char* unit) {
    cal_entry& e = cal_table[k];
    e = cal_entry{};
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.unit, sizeof e.unit, "%s", unit);
    e.coef_a = a;
    e.coef_b = b;
    e.coef_c = c;
    e.valid = 1;
}

// The 25 screen rows as text, row r at index r - 1.
using screen_text = std::vector<std::string>;

inline screen_text screen_now() {
    screen_text rows;
    for (int r = 0; r < screen_rows; r++)
        rows.emplace_back(reinterpret_cast<const char*>(screen_cells[r]), screen_cols);
    return rows;
}

// Fills every cell of the model with fill, so written blanks show.
inline screen_text screen_fill(char fill) {
    memset(screen_cells, fill, sizeof screen_cells);
    return screen_now();
}

// Writes text into rows at row, col (from 1), as the screen would hold it.
inline void place(screen_text& rows, int row, int col, const std::string& text) {
    rows[row - 1].replace(col - 1, text.size(), text);
}

inline void expect_screen(const screen_text& want) {
    screen_text got = screen_now();
    for (int r = 0; r < screen_rows; r++) EXPECT_EQ(got[r], want[r]) << "row " << r + 1;
}
