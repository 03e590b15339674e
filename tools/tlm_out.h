// An output file that is there whole or not at all: written under a hidden
// temporary name in the same directory, renamed into place when complete,
// removed on an error or a terminating signal.
#pragma once
#include <cstdio>

// Opens the temporary file for path (an absolute path); null with errno set.
FILE* out_open(const char* path);

// The temporary file's name, for a program (gnuplot) that writes it by name.
const char* out_tmp_name();

// Flushes, syncs and closes f (null: already closed), then renames the
// temporary file to the path; false with errno set.
bool out_commit(FILE* f);

// Removes the temporary file, if any. Safe in a signal handler.
void out_discard();
