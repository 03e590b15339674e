// Recording (key D), the ascii dump, the shell escape (key U) and closing files.
#pragma once
#include <cstdio>

constexpr int raw_name_size = 40;          // 39 characters and the NUL
constexpr int ascii_name_size = 54;        // 53 characters and the NUL

extern char raw_name[raw_name_size];       // also the input file name of file decoding
extern char ascii_name[ascii_name_size];
extern FILE* ascii_file;

// Writes prompt at the text position and reads one word into buf (size
// bytes); a word too long for it is refused and the prompt asked again.
void ask_word(const char* prompt, char* buf, size_t size);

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

// Key U: the user's shell in the same terminal; then the monitor comes back.
void shell_key();
