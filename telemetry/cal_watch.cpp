// The calibration files' watch. inotify tells of every change made through
// this machine's kernel to a local file system; it does not see a remote
// writer (NFS, CIFS, FUSE), nor the target of a symbolic link replaced in
// another directory, so on those the files are looked at every time.
#include "telemetry/cal_watch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t file_events =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
// Any change of a name in the directory, and of the directory itself.
constexpr uint32_t dir_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW;
// A directory the path passes through: moved, removed or its access changed.
constexpr uint32_t above_events =
    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

int fd = -1;
bool unusable;  // the directory cannot be watched reliably: until the next reset
std::string dir_watched;
int dir_wd = -1;
std::vector<int> above_wds;
int file_wd[sat_count] = {-1, -1, -1, -1};
bool clean[sat_count];

bool local_fs(const char* path) {
    struct statfs s;
    if (statfs(path, &s) != 0) return false;
    switch (static_cast<unsigned long>(s.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC: return true;
    default: return false;
    }
}

void all_unclean() {
    for (bool& c : clean) c = false;
}

bool is_dir_not_link(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory and every directory its path names on the way there, each
// a real directory (no link) on a local file system; ".." is refused, since
// it follows the working directory wherever that is moved.
bool watch_dir(const std::string& dir) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || !local_fs(dir.c_str())) return false;
    size_t at = dir[0] == '/' ? 1 : 0;
    while (at <= dir.size()) {
        size_t end = dir.find('/', at);
        if (end == std::string::npos) end = dir.size();
        const std::string part = dir.substr(at, end - at);
        if (part == "..") return false;
        if (!part.empty() && part != "." && end < dir.size()) {
            const std::string prefix = dir.substr(0, end);
            if (!is_dir_not_link(prefix.c_str())) return false;
            const int wd = inotify_add_watch(fd, prefix.c_str(), above_events);
            if (wd < 0) return false;
            above_wds.push_back(wd);
        }
        at = end + 1;
    }
    dir_wd = inotify_add_watch(fd, dir.c_str(), dir_events);
    return dir_wd >= 0 && is_dir_not_link(dir.c_str());
}

int sat_of_name(const char* name) {
    for (int s = 0; s < sat_count; s++)
        if (strcmp(name, sat_names[s]) == 0) return s;
    return -1;
}

void on_event(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
        all_unclean();
        return;
    }
    if (e.wd == dir_wd && e.len > 0 && !(e.mask & IN_IGNORED)) {
        const int s = sat_of_name(e.name);
        if (s >= 0) clean[s] = false;
        return;
    }
    for (int s = 0; s < sat_count; s++)
        if (file_wd[s] == e.wd) {
            clean[s] = false;
            if (e.mask & IN_IGNORED) file_wd[s] = -1;
            return;
        }
    // The directory itself or one above it: nothing is known any more, and
    // the watch is built again at the next look.
    if (e.wd == dir_wd || std::find(above_wds.begin(), above_wds.end(), e.wd) != above_wds.end())
        cal_watch_reset();
}

}  // namespace

void cal_watch_sync() {
    if (fd < 0) return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n && fd >= 0;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            on_event(*e);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
        if (fd < 0) return;
    }
}

bool cal_watch_clean(satellite s) { return s < sat_count && clean[s]; }

void cal_watch_arm(satellite s, const char* dir, const char* path) {
    if (s >= sat_count || unusable) return;
    clean[s] = false;
    if (fd < 0 || dir_watched != dir) {
        cal_watch_reset();
        dir_watched = dir;
        if (!watch_dir(dir_watched)) {
            cal_watch_reset();
            unusable = true;
            return;
        }
    }
    const int wd = inotify_add_watch(fd, path, file_events);
    struct stat st;
    // A link is not followed by the watch; another file system (mounted on
    // the name) may not be seen by it.
    if (wd < 0 || lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !local_fs(path)) return;
    const int old = file_wd[s];
    file_wd[s] = wd;
    if (old >= 0 && old != wd) {
        bool shared = false;
        for (int w : file_wd) shared = shared || w == old;
        if (!shared) inotify_rm_watch(fd, old);
    }
    clean[s] = true;
}

void cal_watch_reset() {
    if (fd >= 0) close(fd);
    fd = -1;
    unusable = false;
    dir_watched.clear();
    dir_wd = -1;
    above_wds.clear();
    for (int& w : file_wd) w = -1;
    all_unclean();
}
