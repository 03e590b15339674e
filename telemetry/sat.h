// Satellite identification and the calibration table of the current satellite.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int sat_count = 4;
constexpr uint8_t no_sat = 4;              // cur_sat while none has been heard
constexpr int cal_channels = 80;

extern const char* const sat_names[sat_count];   // PACSAT, DOVE, WEBER, LUSAT: search order
extern uint8_t cur_sat;
extern uint8_t sat_changed;

struct cal_entry {
    uint8_t channel;                       // written in the file, never used for look-up
    char name[16];
    char unit[8];
    uint8_t valid;                         // exactly 1 when a line filled the entry
    uint8_t last_raw;
    float coef_a;
    float coef_b;
    float coef_c;
};

extern cal_entry cal_table[cal_channels];

// Searches line_buf for the satellite names; on a new satellite makes it
// current and loads its calibration file from the working directory. A missing
// file ends the program (through quit_program).
void identify_satellite();

// What identify_satellite_in found.
enum class sat_ident : uint8_t {
    same,                                  // no satellite named, or the current one
    changed,                               // a new current satellite, its calibration loaded
    no_cal_file,                           // a new current satellite whose file cannot be
                                           // opened (errno): cal_table is left empty
};

// identify_satellite without ending the program: the calibration file is
// looked for in dir (null: the working directory).
sat_ident identify_satellite_in(const char* dir);

// Loads the calibration file of cur_sat from dir (null: the working
// directory). False, with cal_table emptied and errno set, when it cannot be opened.
bool sat_load_cal(const char* dir);

// Clears cal_table and fills it from f, read by read. Does not close f.
void cal_load(FILE* f);

// For tests: cur_sat 4, sat_changed 0, the table cleared.
void sat_reset();
