// Calibration table of the current satellite, loaded from its text file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int cal_channels = 80;

struct cal_entry {
    uint8_t channel;  // written in the file, never used for look-up
    char name[16];
    char unit[8];
    uint8_t valid;  // exactly 1 when a line filled the entry
    uint8_t last_raw;
    float coef_a;
    float coef_b;
    float coef_c;
};

extern cal_entry cal_table[cal_channels];
// Stands for what cal_table holds (last_raw aside), or stands for while its
// loads are deferred (sat_cal_deferred): the same number, the same table, as
// sat_load_cal loaded it; 0 when not known (cal_load, an emptied table).
extern unsigned long cal_table_version;

// Clears cal_table and fills it from f, read by read. Does not close f.
void cal_load(FILE* f);

// Clears table (cal_channels entries) and fills it from the file's text,
// size bytes of it, as cal_load does.
void cal_parse(const char* text, size_t size, cal_entry* table);

// The engineering value a + b*x + c*x*x of raw x, computed in double and rounded to float.
float cal_value(const cal_entry& e, uint8_t raw);
