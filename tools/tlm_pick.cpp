// tlmexport's plot selection.
#include "tools/tlm_pick.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace {

// Turns the --plot list into picks, tells whether a channel matches one, and gathers values into
// series, all in file-level state. picks_parse has to run before picked can match anything.
// plot_point_add doesn't consult the picks, so that filter is left to its caller.
struct plot_pick {
    int channel = -1;  // a channel number, or
    std::string name;  // a channel name, upper case
};
std::vector<plot_pick> picks;
std::vector<plot_series> series;
std::map<int, size_t> series_of;  // satellite * 256 + channel -> index in series

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Reads fixed offsets, as in 2024-05-06T07:08:09; atoi stops at each separator and a fraction of a
// second is dropped. timegm takes the fields as UTC, whatever the local zone.
double time_value(const char* iso) {
    struct tm t {};
    t.tm_year = atoi(iso) - 1900;
    t.tm_mon = atoi(iso + 5) - 1;
    t.tm_mday = atoi(iso + 8);
    t.tm_hour = atoi(iso + 11);
    t.tm_min = atoi(iso + 14);
    t.tm_sec = atoi(iso + 17);
    return static_cast<double>(timegm(&t));
}

}  // namespace

bool picks_parse(const char* text) {
    std::string all = text;
    size_t start = 0;
    // At the end of the text start becomes size + 1, which ends the loop; empty items, as in
    // "0C,,0D", are skipped.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty()) {
            plot_pick pick;
            // One or two hex digits make a number ("0C" is 12), so a name like "AB" is taken as
            // channel 171.
            bool number = item.size() <= 2;
            for (char c : item) number = number && isxdigit(static_cast<unsigned char>(c));
            if (number)
                pick.channel = static_cast<int>(strtol(item.c_str(), nullptr, 16));
            else
                pick.name = upper(item);
            picks.push_back(pick);
        }
        start = end + 1;
    }
    return !picks.empty();
}

bool picked(int channel, const char* name) {
    // A name picks every channel that bears it.
    for (const plot_pick& p : picks)
        if (p.channel == channel || (p.channel < 0 && p.name == upper(name))) return true;
    return false;
}

void plot_point_add(const char* time, uint64_t frame, int sat, const char* sat_name, int channel,
                    const char* name, const char* unit, float value) {
    if (!std::isfinite(value)) return;
    // Satellite 1, channel 0x0C gives 268; keys stay distinct while channels are 0 to 255.
    int key = sat * 256 + channel;
    auto it = series_of.find(key);
    size_t i;
    if (it == series_of.end()) {
        char number[4];
        snprintf(number, sizeof number, "%02X", channel);
        plot_series s;
        s.label = std::string(sat_name) + " " + number + " " + name;
        s.unit = unit;
        s.sat = sat;
        series.push_back(std::move(s));
        i = series.size() - 1;
        // An index stays valid when push_back moves the series; a pointer would not.
        series_of[key] = i;
    } else {
        i = it->second;
    }
    double x = time[0] ? time_value(time) : static_cast<double>(frame);
    series[i].points.push_back({x, value});
}

const std::vector<plot_series>& plot_all_series() { return series; }
