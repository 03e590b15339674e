// Whole-or-nothing output file.
#include "tools/tlm_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Fixed buffers, not strings: the signal handler reads tmp_name.
constexpr size_t name_max = 4096;
char final_name[name_max];
char tmp_name[name_max];

void on_signal(int sig) {
    out_discard();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

FILE* out_open(const char* path) {
    const char* slash = strrchr(path, '/');
    size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (strlen(path) + 9 >= name_max) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    snprintf(final_name, name_max, "%s", path);
    char pattern[name_max];
    snprintf(pattern, name_max, "%.*s.%s.XXXXXX", static_cast<int>(dir_len), path, path + dir_len);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_signal);
    int fd = mkstemp(pattern);
    if (fd < 0) return nullptr;
    memcpy(tmp_name, pattern, name_max);
    // mkstemp makes it private; the file gets the mode a new file would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        out_discard();
        errno = err;
    }
    return f;
}

const char* out_tmp_name() { return tmp_name; }

bool out_commit(FILE* f) {
    if (f && (fflush(f) != 0 || fsync(fileno(f)) != 0 || ferror(f))) return false;
    if (f && fclose(f) != 0) return false;
    if (rename(tmp_name, final_name) != 0) return false;
    tmp_name[0] = '\0';
    return true;
}

void out_discard() {
    if (tmp_name[0]) unlink(tmp_name);
    tmp_name[0] = '\0';
}
