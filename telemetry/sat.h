// The four satellites, the facts that set them apart, and which one is being
// heard: identification from a decoded line and the name on the screen.
#pragma once
#include <cstdint>

struct cal_entry;

// The satellites in the order their names are searched; the value indexes
// sat_table and sat_names. sat_none while no satellite has been heard.
enum satellite : uint8_t { sat_pacsat, sat_dove, sat_weber, sat_lusat, sat_none };
constexpr int sat_count = sat_none;

struct sat_facts {
    const char* name;  // as it appears in the frames, and the calibration file's name
    bool tx_inverted;  // TXA and TXB of the status text read inverted
    bool has_sbt;      // the status text carries SbT
    uint32_t norad;    // catalogue number
};

inline constexpr sat_facts sat_table[sat_count] = {
    {"PACSAT", true, true, 20439},
    {"DOVE", false, true, 20440},
    {"WEBER", true, false, 20441},
    {"LUSAT", true, false, 20442},
};

extern const char* const sat_names[sat_count];  // the names of sat_table, in its order
extern satellite cur_sat;
extern uint8_t sat_changed;  // set on a new satellite, cleared by who redraws the name

enum class sat_result { unchanged, changed, no_cal_file };

// The directory the calibration files are read from; null or empty (the
// start) is the working directory. dir must outlive its use.
void sat_set_cal_dir(const char* dir);
const char* sat_cal_dir();  // as set, or "." for the working directory

// Searches line_buf for the satellite names; on a new satellite makes it
// current, sets sat_changed and loads its calibration file. no_cal_file when
// that file cannot be opened (errno says why): the satellite is current then,
// its table empty, so no value of another satellite is shown under its name,
// and the caller decides what follows.
[[nodiscard]] sat_result identify_satellite();

// identify_satellite in two steps, for a reader that searches many texts at
// once: the first satellite named in text (sat_count: none), and the change
// to satellite i (none: unchanged) with its calibration loaded.
int sat_named_in(const char* text);
[[nodiscard]] sat_result sat_select(int i);

// Loads the calibration file of cur_sat. False, with the table emptied and
// errno set, when it cannot be opened. Each satellite's table is kept: the
// file is looked up every time but parsed again only when it changed.
bool sat_load_cal();

// Where the file system can tell every change (inotify on a local file
// system), a kept table is used without looking at its file until the watch
// reports a change of it. sat_cal_sync takes those reports. By default every
// sat_load_cal takes them itself; after sat_cal_batched(true) only
// sat_cal_sync does, and whoever takes in input calls it each time it takes
// in newly received bytes, before identifying a frame of them: a frame is
// then identified against every edit finished before it was received.
void sat_cal_sync();
void sat_cal_batched(bool on);

// For a reader that keeps the tables it formats with and the last_raw it
// sets (the kept display, later.h): after sat_cal_deferred(true), a load
// leaves cal_table as it was, and sat_cal_source tells the table it stands
// for. Its last_raw are void then (sat_cal_raws_void): each stands for 0
// unless the reader set it since, and the reader writes them all and calls
// sat_cal_raws_settled. sat_cal_fill copies the table in (the last_raw that
// are not void kept, the others 0), as does sat_cal_deferred(false); whoever
// turns it on calls it before anything else reads cal_table.
void sat_cal_deferred(bool on);
// The table that cal_table holds or stands for, as loaded; valid until the
// next load.
const cal_entry* sat_cal_source();
void sat_cal_fill();
bool sat_cal_raws_void();
void sat_cal_raws_settled();
// How many times sat_load_cal ran: each time, cal_table is loaded afresh.
unsigned long sat_cal_loads();

// How many times a calibration file was parsed, for tests.
unsigned long sat_cal_parses();

// The longest name, "PACSAT", and a blank.
constexpr int sat_name_width = 7;

// Writes the current satellite's name at row, col of the text window over
// sat_name_width blanks, so that it replaces a longer one; blanks alone while
// there is none. The text position is left after the name.
void show_sat_name(int row, int col);

// For tests: cur_sat sat_none, sat_changed 0, the calibration table and the kept ones cleared.
void sat_reset();
