// News of the calibration files without asking the file system at every
// satellite change: the directory, each file and the directories the path
// passes through are watched (inotify) where that tells every change. Used
// by identify.cpp.
#pragma once
#include "telemetry/sat.h"

// Takes the reports the watch holds: each file they name is no longer clean.
void cal_watch_sync();

// True while s's file is watched and nothing has been reported of it since
// cal_watch_arm(s).
bool cal_watch_clean(satellite s);

// Watches the file at path (in directory dir, "." for the working one) of s,
// just looked at, from now on; s is clean if the watch can tell its changes,
// else it stays unwatched and is looked at every time.
void cal_watch_arm(satellite s, const char* dir, const char* path);

// Everything unwatched and the watch closed (the directory changed, tests).
void cal_watch_reset();
