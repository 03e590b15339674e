// tlmexport's frame handling.
#include "tools/tlm_frames.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "frames/ax25.h"
#include "frames/kiss.h"
#include "frames/recording.h"
#include "telemetry/cal.h"
#include "telemetry/channels.h"
#include "telemetry/sat.h"
#include "telemetry/tx_status.h"
#include "tools/tlm_csv.h"
#include "tools/tlm_dump.h"
#include "tools/tlm_pick.h"

namespace {

uint64_t frame_no = 0;
// "1991-03-08T14:05:09.123Z" and the NUL, with room for any year.
constexpr size_t iso_millis_size = 64;

// Name and unit of each channel of the current calibration, worked out when
// the table is loaded: the name with the blanks (and the line feed of a short
// line) at its end trimmed, and both as CSV fields.
struct channel_label {
    char name[sizeof(cal_entry::name)];
    csv_field name_csv;
    csv_field unit_csv;
};
channel_label labels[cal_channels];

void labels_refresh() {
    for (int k = 0; k < cal_channels; k++) {
        channel_label& l = labels[k];
        memcpy(l.name, cal_table[k].name, sizeof l.name);
        size_t n = strnlen(l.name, sizeof l.name - 1);
        while (n > 0 && (l.name[n - 1] == ' ' || l.name[n - 1] == '\t' || l.name[n - 1] == '\n' ||
                         l.name[n - 1] == '\r'))
            n--;
        l.name[n] = '\0';
        csv_escape(&l.name_csv, l.name, n);
        csv_escape(&l.unit_csv, cal_table[k].unit,
                   strnlen(cal_table[k].unit, sizeof cal_table[k].unit - 1));
    }
}

// Which channels of the current calibration are picked, worked out once per table.
bool pick_of[cal_channels];

void picks_refresh() {
    for (int k = 0; k < cal_channels; k++) pick_of[k] = picked(k, labels[k].name);
}

// The rows of one decoded frame whose text is in line_buf. info is the
// information text of a UI frame, or null for every other frame. False when
// the satellite's calibration file cannot be opened.
bool handle_frame(const char* time, const char* info, const export_options& o) {
    switch (identify_satellite()) {
    case sat_result::no_cal_file: return false;
    case sat_result::changed:
        labels_refresh();
        if (o.plot) picks_refresh();
        break;
    case sat_result::unchanged: break;
    }
    if (info == nullptr || (o.sat >= 0 && cur_sat != o.sat)) return true;

    if (!o.plot) csv_frame(time, frame_no, cur_sat < sat_count ? sat_names[cur_sat] : nullptr);
    if (strstr(line_buf, ">TLM")) {
        const size_t len = strlen(info);
        size_t pos = 0;
        uint16_t ch16, raw16;
        while (tlm_next_pair(info, len, &pos, &ch16, &raw16)) {
            // Looked up, like the display, by the low 8 bits of each number.
            const uint8_t ch = static_cast<uint8_t>(ch16), raw = static_cast<uint8_t>(raw16);
            const bool valid = ch < cal_channels && cal_table[ch].valid == 1;
            if (o.plot) {
                if (valid && pick_of[ch])
                    plot_point_add(time, frame_no, cur_sat, sat_names[cur_sat], ch, labels[ch].name,
                                   cal_table[ch].unit, cal_value(cal_table[ch], raw));
                continue;
            }
            if (valid) {
                // The display's digits: "%.3f" of the float, as its "%7.3f" without the padding.
                char value[csv_value_max];
                const float v = cal_value(cal_table[ch], raw);
                size_t value_len = static_cast<size_t>(std::to_chars(value, value + csv_value_max,
                                                                     static_cast<double>(v),
                                                                     std::chars_format::fixed, 3)
                                                           .ptr -
                                                       value);
                csv_row(o.csv, ch, labels[ch].name_csv, raw, value, value_len, labels[ch].unit_csv);
            } else {
                csv_row(o.csv, ch, csv_field{}, raw, "", 0, csv_field{});
            }
        }
    } else if (strstr(line_buf, ">STATUS") && o.status_rows && !o.plot) {
        tx_status s;
        if (!tx_status_read(info, cur_sat, &s)) return true;
        auto field = [&o](const char* name, unsigned raw, unsigned value) {
            csv_field f;
            csv_escape(&f, name, strlen(name));
            char text[4];
            size_t len =
                static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
            csv_row(o.csv, -1, f, raw, text, len, csv_field{});
        };
        field("TXA", s.tx_byte, s.txa);
        field("TXB", s.tx_byte, s.txb);
        field("TX Pwr", s.pwr_byte, s.pwr);
        if (s.has_sbt) field("SbT", s.sbt_byte, s.sbt);
        field("BCR", s.bcr, s.bcr);
    }
    return true;
}

// The capture's time of a frame, ISO 8601 to the millisecond.
void iso_millis(int64_t usec, char* out) {
    const time_t sec = static_cast<time_t>(usec / 1000000);
    struct tm t;
    gmtime_r(&sec, &t);
    snprintf(out, iso_millis_size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
             static_cast<int>(usec % 1000000 / 1000));
}

// A raw recording (no times) or a pcap capture (each frame's time).
bool export_raw(FILE* in, const export_options& o) {
    static recording r;
    if (!recording_open(r, in)) return true;  // ferror(in) tells
    int n;
    bool done = true;
    while ((n = recording_read(r, frame_buf)) >= 0) {
        frame_no++;
        info_text = nullptr;  // set again only by a UI frame
        char iso[iso_millis_size] = "";
        if (frame_time_us > 0) iso_millis(frame_time_us, iso);
        ax25_format(frame_buf, n);
        if (!handle_frame(info_text ? iso : "", info_text, o)) {
            done = false;
            break;
        }
    }
    recording_close(r);
    return done;
}

bool export_ascii(FILE* in, const export_options& o) {
    static dump_reader reader;
    dump_open(&reader, in);
    int n;
    while ((n = dump_read_frame(&reader, line_buf)) >= 0) {
        frame_no++;
        char iso[iso_time_size];
        // A UI frame's text: header, stamp, information text.
        bool ui = dump_stamp_iso(line_buf, static_cast<size_t>(n), iso);
        if (!handle_frame(ui ? iso : "", ui ? line_buf + header_len + stamp_len : nullptr, o)) {
            dump_close(&reader);
            return false;
        }
    }
    dump_close(&reader);
    return true;
}

}  // namespace

bool export_frames(FILE* in, bool raw, const export_options& o, uint64_t* frames) {
    labels_refresh();
    bool done = raw ? export_raw(in, o) : export_ascii(in, o);
    *frames = frame_no;
    return done;
}
