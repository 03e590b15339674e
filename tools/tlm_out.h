// An output file that is there whole or not at all: written under a hidden
// temporary name in the same directory, renamed into place when complete,
// removed on an error or a terminating signal. A symbolic link is followed
// (the temporary file goes beside its target); a device node or a FIFO is
// opened and written in place, never replaced.
#pragma once
#include <cstdio>

// Opens the temporary file for path (an absolute path); null with errno set.
FILE* out_open(const char* path);

// The temporary file's name, for a program (gnuplot) that writes it by name
// (the device's or FIFO's own name when written in place).
const char* out_tmp_name();

// Whether the output is a device or FIFO written in place.
bool out_direct();

// Flushes, syncs and closes f (null: already closed), then renames the
// temporary file to the path (in place: flushes and closes); false with errno set.
bool out_commit(FILE* f);

// Removes the temporary file, if any. Safe in a signal handler.
void out_discard();
