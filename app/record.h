// Recording (key D), the ascii dump and closing files.
#pragma once

constexpr int raw_name_size = 40;          // 39 characters and the NUL
constexpr int ascii_name_size = 54;        // 53 characters and the NUL

extern char raw_name[raw_name_size];       // also the input file name of file decoding

// Key D: switches recording on (two prompts, files opened) or off (files
// closed). Does its own way back to the monitor.
void dump_key();

// Appends a decoded line to the ascii dump, each line feed stored as CR LF,
// and flushes it unless more bytes are queued (see kiss_read_port). Only
// while dump_on is set.
void ascii_append(const char* line);

// Closes every file the program opened (both dumps, an input file); never the
// standard streams.
void close_all_files();
