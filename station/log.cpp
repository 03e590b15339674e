/*
 * Formats a message into a fixed 1024-byte buffer, cutting what is too long, and writes it flushed
 * with a line feed.
 */
#include "station/log.h"

#include <cstdarg>
#include <cstdio>

void rec_log(const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
    line[n++] = '\n';
    fwrite(line, 1, static_cast<size_t>(n), stderr);
    fflush(stderr);
}
