// The service's log: one line per event on standard error (journald takes it).
#pragma once

void rec_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
