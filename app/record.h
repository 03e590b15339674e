// Recording (key D), the ascii dump and closing files.
#pragma once

constexpr int raw_name_size = 40;          // 39 characters and the NUL
constexpr int ascii_name_size = 54;        // 53 characters and the NUL

extern char raw_name[raw_name_size];       // also the input file name of file decoding

// Key D: switches recording on (two prompts, files opened) or off (files
// closed). Does its own way back to the monitor.
void dump_key();

// At start-up: the port reader gathers the dumps' frames under a backlog
// (within about 20 ms) instead of writing each one out before the next.
void record_start();

// Writes out what the dumps gathered: before the program turns away from
// the port (a key), so nothing waits on it meanwhile.
void record_flush();

// For a crash handler (async-signal-safe): writes what the dumps gathered
// to their descriptors with write(2), closing nothing.
void record_crash_write();

// Appends a decoded line to the ascii dump, each line feed stored as CR LF,
// and flushes it unless frames are being gathered under a backlog. Only
// while dump_on is set.
void ascii_append(const char* line);

// After a frame: when a write, flush or close of a dump failed, recording is
// stopped and both files closed; true then (the caller shows record_failure).
bool record_check();

// The failure that stopped recording ("Recording stopped: NAME: reason"),
// kept until the next D; null when there is none.
const char* record_failure();

// The last such failure of the program's life, for the way out; null: none.
const char* record_exit_message();

// Closes every file the program opened (both dumps, an input file); never the
// standard streams.
void close_all_files();
