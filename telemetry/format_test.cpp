// format_channel builds its text by hand for speed; it must give exactly what
// "%-14.14s %7.3f %c " gives, for every value a calibration can produce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "telemetry/show.h"
#include "telemetry/test_util.h"

namespace {

std::string reference(const cal_entry& e, uint8_t raw) {
    double x = raw;
    double d = (static_cast<double>(e.coef_c) * x + e.coef_b) * x + e.coef_a;
    float v = std::fabs(d) >= 0x1.ffffffp127 ? (d > 0 ? INFINITY : -INFINITY) : static_cast<float>(d);
    char text[channel_text_size];
    snprintf(text, sizeof text, "%-14.14s %7.3f %c ", e.name, static_cast<double>(v), e.unit[0]);
    return text;
}

TEST(FormatChannel, SameTextAsPrintfForAnyCalibration) {
    struct coefs { float a, b, c; };
    // Ties in the third decimal (0.0625 * k), negative zero, sub-thousandths,
    // wide values, values near and past the float range.
    std::vector<coefs> cases = {
        {0, 0.0625f, 0}, {-0.0625f, 0.125f, 0}, {0.0005f, 0, 0}, {-0.0004f, 0, 0},
        {-0.0f, 0, 0}, {0, 0, 1}, {1, 0.5f, 0}, {-40, 0.5f, 0}, {0, 0, 1e8f},
        {1e11f, 0, 0}, {-1e12f, 0, 0}, {3e38f, 0, 3e36f}, {NAN, 0, 0}, {0, 1e-7f, 1e-9f},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> small(-50, 50), tiny(-0.01f, 0.01f), wide(-1e6f, 1e6f);
    for (int i = 0; i < 300; ++i) cases.push_back({small(rng), tiny(rng) * 100, tiny(rng)});
    for (int i = 0; i < 100; ++i) cases.push_back({wide(rng), small(rng), tiny(rng)});

    const char* units[] = {"V", "", "mA"};
    const char* names[] = {"+5V BUS", "", "A NAME OF 15 CH"};
    for (size_t k = 0; k < cases.size(); ++k) {
        calibrate(0, names[k % 3], cases[k].a, cases[k].b, cases[k].c, units[k % 3]);
        for (int raw = 0; raw < 256; ++raw) {
            std::string want = reference(cal_table[0], static_cast<uint8_t>(raw));
            ASSERT_EQ(format_channel(0, static_cast<uint8_t>(raw)), want)
                << "case " << k << " raw " << raw;
        }
    }
}

}  // namespace
