// One received frame as the station's outputs see it: what the recorder
// worked out once (the JSON line, the calibrated values, the status), handed
// to every output so none of them decodes anything again.
#pragma once
#include <cstdint>
#include <string>

constexpr int station_sat_count = 4;
constexpr uint8_t station_no_sat = 4;      // no satellite identified yet

// By satellite index, in the search order of the identification.
constexpr const char* station_sat_names[station_sat_count] = {"PACSAT", "DOVE", "WEBER", "LUSAT"};
constexpr int station_norad_ids[station_sat_count] = {20439, 20440, 20441, 20442};

struct station_frame {
    int64_t time_us = 0;                   // reception time, microseconds since 1970-01-01 UTC
    uint8_t sat = station_no_sat;          // 0 to 3, or station_no_sat
    std::string raw;                       // the whole AX.25 frame as received (no FCS)
    std::string json;                      // the frame's JSON line, without the line feed
    std::string telemetry;                 // TLM frames: the calibrated channels as a JSON object, else empty
    std::string status;                    // STATUS frames: the status fields as a JSON object, else empty
};
