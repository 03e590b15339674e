// tlmexport's frame handling.
//
// Frames are taken in batches: read in turn (the readers keep state), searched
// for satellite names by the workers, followed in input order (the current
// satellite, its calibration loaded when first needed), then turned into rows
// by the workers, each into its own buffer, written in order, while the next
// batch is read. Batches are small enough for the rows to stay in the caches
// between being made and being written.
//
// A batch run over a recording: each satellite's calibration file is read
// once, when the satellite is first heard, and its table kept for the rest of
// the run (the monitor looks at the file at every change).
#include "tools/tlm_frames.h"

#include <charconv>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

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
#include "tools/tlm_workers.h"

namespace {

// "1991-03-08T14:05:09.123Z" and the NUL, with room for any year.
constexpr size_t iso_millis_size = 64;
// A frame's time as the rows use it: the CSV takes at most 24 characters.
constexpr size_t time_size = 32;

// Name and unit of each channel of a calibration: the name with the blanks
// (and the line feed of a short line) at its end trimmed, and both as CSV fields.
struct channel_label {
    char name[sizeof(cal_entry::name)];
    csv_field name_csv;
    csv_field unit_csv;
};

// Where the row tail of a channel and raw byte stands in the pool.
struct tail_ref {
    uint32_t at;
    uint8_t len;
};

// What the rows of one satellite's frames are made of, worked out when its
// table is loaded: the table, the labels, the picks, and the tail of every
// row a channel below cal_channels can give.
struct sat_rows {
    cal_entry table[cal_channels];
    channel_label label[cal_channels];
    bool pick_of[cal_channels];
    tail_ref tail[cal_channels][256];
    std::vector<char> pool;
};
// One per satellite once it is loaded; the last for the empty table before the first one.
std::unique_ptr<sat_rows> sets[sat_count + 1];

int set_index(int sat) { return sat < sat_count ? sat : sat_count; }

// Copies of at most this many bytes are done at this fixed size, into room
// kept for them: a fixed-size copy is a few moves, a sized one a call.
constexpr size_t copy_block = 64;
static_assert(csv_prefix_max <= copy_block);

size_t value_text(const cal_entry& e, uint8_t raw, char* out) {
    // The display's digits: "%.3f" of the float, as its "%7.3f" without the padding.
    const float v = cal_value(e, raw);
    return static_cast<size_t>(
        std::to_chars(out, out + csv_value_max, static_cast<double>(v), std::chars_format::fixed, 3)
            .ptr -
        out);
}

void sat_rows_build(sat_rows& set, bool plot) {
    memcpy(set.table, cal_table, sizeof set.table);
    set.pool.clear();
    char tail[csv_tail_max];
    for (int k = 0; k < cal_channels; k++) {
        const cal_entry& e = set.table[k];
        channel_label& l = set.label[k];
        memcpy(l.name, e.name, sizeof l.name);
        size_t n = strnlen(l.name, sizeof l.name - 1);
        while (n > 0 && (l.name[n - 1] == ' ' || l.name[n - 1] == '\t' || l.name[n - 1] == '\n' ||
                         l.name[n - 1] == '\r'))
            n--;
        l.name[n] = '\0';
        csv_escape(&l.name_csv, l.name, n);
        csv_escape(&l.unit_csv, e.unit, strnlen(e.unit, sizeof e.unit - 1));
        set.pick_of[k] = plot && picked(k, l.name);
        if (plot) continue;
        for (int raw = 0; raw < 256; raw++) {
            size_t len;
            if (e.valid == 1) {
                char value[csv_value_max];
                const size_t value_len = value_text(e, static_cast<uint8_t>(raw), value);
                len = csv_tail(tail, k, l.name_csv, static_cast<unsigned>(raw), value, value_len,
                               l.unit_csv);
            } else {
                len =
                    csv_tail(tail, k, csv_field{}, static_cast<unsigned>(raw), "", 0, csv_field{});
            }
            set.tail[k][raw] = {static_cast<uint32_t>(set.pool.size()), static_cast<uint8_t>(len)};
            set.pool.insert(set.pool.end(), tail, tail + len);
        }
    }
    set.pool.resize(set.pool.size() + copy_block);  // room for the last tail's fixed copy
}

// The set of cur_sat from cal_table, just loaded.
void sat_rows_make(bool plot) {
    auto set = std::make_unique<sat_rows>();
    sat_rows_build(*set, plot);
    sets[set_index(cur_sat)] = std::move(set);
}

// A frame as read: its text, the information text of a UI frame, its time.
struct frame_rec {
    uint32_t text;  // offsets into the batch's text
    int32_t info;   // -1: not a UI frame
    uint8_t named;  // the satellite named in the text, sat_count for none
    uint8_t sat;    // the current satellite at this frame
    char time[time_size];
};

struct batch {
    std::vector<char> text;
    size_t text_len = 0;
    std::vector<frame_rec> frames;
    uint64_t first_no = 0;  // the number of frames[0]

    // Room for one more frame's texts (a line and an information text).
    char* room() {
        if (text.size() - text_len < 2 * line_buf_size) text.resize(text.size() * 2);
        return text.data() + text_len;
    }
};
constexpr size_t batch_frames = 1 << 12;
constexpr size_t batch_text = batch_frames * 256;

// A growing output buffer of one worker, with copy_block bytes of room past
// what reserve asked for.
struct alignas(64) out_buf {  // one cache line each: the workers write theirs
    char* data = nullptr;
    size_t len = 0, cap = 0;
    ~out_buf() { free(data); }
    char* reserve(size_t n) {
        if (cap - len < n + copy_block) {
            size_t want = cap ? cap : 1 << 20;
            while (want - len < n + copy_block) want *= 2;
            char* grown = static_cast<char*>(realloc(data, want));
            if (!grown) abort();
            data = grown;
            cap = want;
        }
        return data + len;
    }
};

// The rows of frames [lo, hi) of b into out, or their points with plot.
void frame_rows(const batch& b, size_t lo, size_t hi, const export_options& o, out_buf* out) {
    for (size_t i = lo; i < hi; i++) {
        const frame_rec& f = b.frames[i];
        if (f.info < 0 || (o.sat >= 0 && f.sat != o.sat)) continue;
        const uint64_t frame_no = b.first_no + i;
        const char* text = b.text.data() + f.text;
        const char* info = b.text.data() + f.info;
        const sat_rows& set = *sets[set_index(f.sat)];
        const char* sat_name = f.sat < sat_count ? sat_names[f.sat] : nullptr;
        char prefix[copy_block];
        size_t prefix_len = 0;
        if (!o.plot) prefix_len = csv_prefix(prefix, f.time, frame_no, sat_name);
        if (strstr(text, ">TLM")) {
            const size_t len = strlen(info);
            size_t pos = 0;
            uint16_t ch16, raw16;
            char* p = o.plot ? nullptr : out->reserve((len / 6 + 1) * (prefix_len + csv_tail_max));
            while (tlm_next_pair(info, len, &pos, &ch16, &raw16)) {
                // Looked up, like the display, by the low 8 bits of each number.
                const uint8_t ch = static_cast<uint8_t>(ch16), raw = static_cast<uint8_t>(raw16);
                if (o.plot) {
                    if (ch < cal_channels && set.table[ch].valid == 1 && set.pick_of[ch])
                        plot_point_add(f.time, frame_no, f.sat, sat_names[f.sat], ch,
                                       set.label[ch].name, set.table[ch].unit,
                                       cal_value(set.table[ch], raw));
                    continue;
                }
                memcpy(p, prefix, copy_block);
                p += prefix_len;
                if (ch < cal_channels) {
                    const tail_ref t = set.tail[ch][raw];
                    memcpy(p, set.pool.data() + t.at, copy_block);
                    if (t.len > copy_block) memcpy(p, set.pool.data() + t.at, t.len);
                    p += t.len;
                } else {
                    p += csv_tail(p, ch, csv_field{}, raw, "", 0, csv_field{});
                }
            }
            if (p) out->len = static_cast<size_t>(p - out->data);
        } else if (strstr(text, ">STATUS") && o.status_rows && !o.plot) {
            tx_status s;
            if (!tx_status_read(info, static_cast<satellite>(f.sat), &s)) continue;
            auto field = [&](const char* name, unsigned raw, unsigned value) {
                csv_field n;
                csv_escape(&n, name, strlen(name));
                char v[4];
                const size_t v_len =
                    static_cast<size_t>(std::to_chars(v, v + sizeof v, value).ptr - v);
                char* p = out->reserve(prefix_len + csv_tail_max);
                memcpy(p, prefix, prefix_len);
                p += prefix_len;
                p += csv_tail(p, -1, n, raw, v, v_len, csv_field{});
                out->len = static_cast<size_t>(p - out->data);
            };
            field("TXA", s.tx_byte, s.txa);
            field("TXB", s.tx_byte, s.txb);
            field("TX Pwr", s.pwr_byte, s.pwr);
            if (s.has_sbt) field("SbT", s.sbt_byte, s.sbt);
            field("BCR", s.bcr, s.bcr);
        }
    }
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

void set_time(frame_rec& f, const char* time) {
    const size_t n = strnlen(time, time_size - 1);
    memcpy(f.time, time, n);
    f.time[n] = '\0';
}

// Reads the next frames of the input into b; false when there were none.
class frame_source {
public:
    virtual ~frame_source() = default;
    virtual bool fill(batch& b) = 0;
};

// An ascii dump: the frame texts as the dump holds them.
class ascii_source : public frame_source {
public:
    explicit ascii_source(FILE* in) { dump_open(&reader_, in); }
    ~ascii_source() override { dump_close(&reader_); }
    bool fill(batch& b) override {
        while (b.frames.size() < batch_frames) {
            char* text = b.room();
            const int n = dump_read_frame(&reader_, text);
            if (n < 0) break;
            frame_rec& f = b.frames.emplace_back();  // filled in place, not copied
            f.text = static_cast<uint32_t>(b.text_len);
            // A UI frame's text: header, stamp, information text.
            static_assert(iso_time_size <= time_size);
            const bool ui = dump_stamp_iso(text, static_cast<size_t>(n), f.time);
            f.info = ui ? static_cast<int32_t>(b.text_len + header_len + stamp_len) : -1;
            if (!ui) f.time[0] = '\0';
            b.text_len += static_cast<size_t>(n) + 1;
        }
        return !b.frames.empty();
    }

private:
    dump_reader reader_{};
};

// A raw recording (no times) or a pcap capture (each frame's time), decoded
// as the monitor does: the text of the line and the information text apart.
class raw_source : public frame_source {
public:
    explicit raw_source(FILE* in) : open_(recording_open(r_, in)) {}
    ~raw_source() override {
        if (open_) recording_close(r_);
    }
    bool fill(batch& b) override {
        int n;
        while (open_ && b.frames.size() < batch_frames &&
               (n = recording_read(r_, frame_buf)) >= 0) {
            info_text = nullptr;  // set again only by a UI frame
            char iso[iso_millis_size] = "";
            if (frame_time_us > 0) iso_millis(frame_time_us, iso);
            ax25_format(frame_buf, n);
            frame_rec f;
            char* text = b.room();
            const size_t line_len = strnlen(line_buf, line_buf_size - 1);
            memcpy(text, line_buf, line_len);
            text[line_len] = '\0';
            f.text = static_cast<uint32_t>(b.text_len);
            b.text_len += line_len + 1;
            f.info = -1;
            if (info_text) {
                const size_t info_len = strnlen(info_text, line_buf_size - 1);
                memcpy(text + line_len + 1, info_text, info_len);
                text[line_len + 1 + info_len] = '\0';
                f.info = static_cast<int32_t>(b.text_len);
                b.text_len += info_len + 1;
            }
            set_time(f, info_text ? iso : "");
            b.frames.push_back(f);
        }
        return !b.frames.empty();
    }

private:
    recording r_;
    bool open_;  // false: ferror(in) tells
};

}  // namespace

bool export_frames(FILE* in, bool raw, const export_options& o, uint64_t* frames) {
    sat_rows_make(o.plot);  // the empty table before the first satellite
    std::unique_ptr<frame_source> source;
    if (raw)
        source = std::make_unique<raw_source>(in);
    else
        source = std::make_unique<ascii_source>(in);
    // The points of a plot go in input order: no workers.
    workers pool(o.plot ? 0 : worker_threads());
    const int count = pool.count();
    std::vector<out_buf> outs(static_cast<size_t>(count));
    // What each worker found in its share: the last satellite named (sat_count:
    // none) and every one named, a bit each.
    struct alignas(64) names_seen {
        int last;
        unsigned all;
    };
    std::vector<names_seen> seen(static_cast<size_t>(count));
    std::barrier names_found(count);

    // One batch is read while the rows of the other are made.
    batch batches[2];
    for (batch& b : batches) {
        b.text.resize(batch_text);
        b.frames.reserve(batch_frames);
    }
    uint64_t frame_no = 0;
    bool done = true;
    int sat = cur_sat;  // the current satellite before the batch; cur_sat is the last one loaded
    batch* making = nullptr;  // whose rows are being made
    size_t making_n = 0;
    bool followed = false;  // the satellite of each frame of the batch set (else the job sets it)
    std::atomic<bool> unloaded{false};  // the job found a satellite not loaded yet: no rows made

    // The satellites named in the worker's share; then, if each is loaded, the
    // satellite of each frame (from what the workers before found) and the rows.
    std::function<void(int)> job = [&](int w) {
        batch& b = *making;
        size_t lo, hi;
        share(making_n, w, count, &lo, &hi);
        outs[static_cast<size_t>(w)].len = 0;
        if (!followed) {
            names_seen& mine = seen[static_cast<size_t>(w)];
            mine = {sat_count, 0};
            for (size_t i = lo; i < hi; i++) {
                const int named = sat_named_in(b.text.data() + b.frames[i].text);
                b.frames[i].named = static_cast<uint8_t>(named);
                if (named < sat_count) {
                    mine.last = named;
                    mine.all |= 1u << named;
                }
            }
            names_found.arrive_and_wait();
            int now = sat;
            unsigned all = 0;
            for (int v = 0; v < count; v++) {
                if (v < w && seen[static_cast<size_t>(v)].last < sat_count)
                    now = seen[static_cast<size_t>(v)].last;
                all |= seen[static_cast<size_t>(v)].all;
            }
            for (int k = 0; k < sat_count; k++)
                if ((all >> k & 1u) && !sets[k]) {
                    unloaded = true;
                    return;
                }
            for (size_t i = lo; i < hi; i++) {
                frame_rec& f = b.frames[i];
                if (f.named < sat_count) now = f.named;
                f.sat = static_cast<uint8_t>(now);
            }
        }
        frame_rows(b, lo, hi, o, &outs[static_cast<size_t>(w)]);
    };
    auto finish = [&] {
        if (!making) return;
        pool.wait();
        if (unloaded) {
            // A satellite heard for the first time: followed here in input order, its
            // calibration loaded at its first frame, then the rows made.
            unloaded = false;
            batch& b = *making;
            size_t usable = making_n;
            int now = sat;
            for (size_t i = 0; i < making_n; i++) {
                frame_rec& f = b.frames[i];
                if (f.named < sat_count && f.named != now) {
                    now = f.named;
                    if (!sets[now]) {
                        if (sat_select(now) == sat_result::no_cal_file) {
                            usable = i;
                            done = false;
                            break;
                        }
                        sat_rows_make(o.plot);
                    }
                }
                f.sat = static_cast<uint8_t>(now);
            }
            if (!done) frame_no -= making_n - usable - 1;
            making_n = usable;
            followed = true;
            pool.run(job);
        }
        if (making_n > 0) sat = making->frames[making_n - 1].sat;
        making = nullptr;
        if (!o.plot)
            for (const out_buf& out : outs)
                if (out.len) fwrite_unlocked(out.data, 1, out.len, o.csv);
    };
    for (int turn = 0; done; turn ^= 1) {
        batch& b = batches[turn];
        b.text_len = 0;
        b.frames.clear();
        b.first_no = frame_no + 1;
        const bool more = source->fill(b);
        finish();
        if (!more || !done) break;
        frame_no += b.frames.size();
        making = &b;
        making_n = b.frames.size();
        followed = false;
        pool.start(job);
    }
    finish();
    *frames = frame_no;
    return done;
}
