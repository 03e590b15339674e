// pcap writer and reader for LINKTYPE_AX25_KISS (see pcap.h for the layout).
#include "frames/pcap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frames/kiss.h"

namespace {

// Both magics as this machine reads them from a file in its own byte order; read_magic also tries
// each one byte-swapped.
constexpr uint32_t magic_usec = 0xa1b2c3d4;
constexpr uint32_t magic_nsec = 0xa1b23c4d;
constexpr uint16_t version_major = 2;
constexpr uint16_t version_minor = 4;
constexpr uint32_t snap_len = 65535;

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Copied with memcpy because p may point at any offset in a byte buffer, with no alignment
// promised. swapped means that the file's order differs from this machine's, not that the file is
// big-endian.
uint32_t get32(const uint8_t* p, bool swapped) {
    uint32_t v;
    memcpy(&v, p, 4);
    return swapped ? swap32(v) : v;
}

void put32(uint8_t* p, uint32_t v, bool swapped) {
    if (swapped) v = swap32(v);
    memcpy(p, &v, 4);
}

// Takes no swapped flag: it writes just the version fields of a new file's header, which is in
// this machine's byte order.
void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

// Whether p holds a pcap magic; sets the byte order and time unit it names.
bool read_magic(const uint8_t* p, bool* swapped, bool* nanos) {
    // On a little-endian machine the bytes a1 b2 c3 d4 read as 0xd4c3b2a1, which matches only
    // after a swap, so *swapped becomes true. When neither form matches, both outputs are left
    // unwritten.
    uint32_t m;
    memcpy(&m, p, 4);
    if (m == magic_usec || m == magic_nsec) {
        *swapped = false;
    } else if (swap32(m) == magic_usec || swap32(m) == magic_nsec) {
        *swapped = true;
        // From here m is in this machine's order, so the one comparison for the time unit serves
        // both byte orders.
        m = swap32(m);
    } else {
        return false;
    }
    *nanos = m == magic_nsec;
    return true;
}

// Reads at a given offset without moving the descriptor's own. The result is below n only when the
// file ends first; an error gives -1 with errno set, even after some bytes were read.
ssize_t pread_full(int fd, uint8_t* buf, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Where the whole records of a capture end: walks the record headers.
int64_t whole_records_end(int fd, int64_t size, bool swapped, int* err) {
    int64_t at = pcap_file_header_len;
    uint8_t h[pcap_record_header_len];
    // With two records of 20 data bytes and the last 5 bytes missing, the size is 91. The walk
    // goes from 24 to 60, finds that the next record would end at 96, and returns 60.
    while (at + pcap_record_header_len <= size) {
        if (pread_full(fd, h, sizeof h, at) != static_cast<ssize_t>(sizeof h)) {
            *err = errno ? errno : EIO;
            return -1;
        }
        const uint32_t incl = get32(h + 8, swapped);
        // An implausible length ends the walk just as a cut record does, since no later header
        // could be located from it. Everything from this record on then counts as tail.
        if (incl > pcap_sane_record_max || at + pcap_record_header_len + incl > size) break;
        at += pcap_record_header_len + incl;
    }
    return at;
}

}  // namespace

void pcap_file_header(uint8_t* out) {
    put32(out, magic_usec, false);
    put16(out + 4, version_major);
    put16(out + 6, version_minor);
    put32(out + 8, 0, false);   // GMT offset: times are UTC
    put32(out + 12, 0, false);  // accuracy of the stamps, by custom 0
    put32(out + 16, snap_len, false);
    put32(out + 20, pcap_link_ax25_kiss, false);
}

pcap_status pcap_writer_begin(pcap_writer& w, int fd, int* err) {
    // Reset first, so that fd stays -1 on each failing return and is set only just before ok.
    w = pcap_writer{};
    *err = 0;
    struct stat st;
    if (fstat(fd, &st) < 0) {
        *err = errno;
        return pcap_status::io_error;
    }
    if (st.st_size == 0) {
        uint8_t h[pcap_file_header_len];
        pcap_file_header(h);
        ssize_t n = write(fd, h, sizeof h);
        // A short write sets no errno, so it is reported as a full disk.
        if (n != static_cast<ssize_t>(sizeof h)) {
            *err = n < 0 ? errno : ENOSPC;
            // Emptied again after a partial write, so that the next begin finds size 0 and writes
            // a fresh header.
            if (n > 0 && ftruncate(fd, 0) < 0) {
                // The file is left with a cut header; the next begin refuses it.
            }
            return pcap_status::io_error;
        }
        w.fd = fd;
        w.size = pcap_file_header_len;
        return pcap_status::ok;
    }
    uint8_t h[pcap_file_header_len];
    ssize_t got = pread_full(fd, h, sizeof h, 0);
    if (got < 0) {
        *err = errno;
        return pcap_status::io_error;
    }
    // The length test comes first because read_magic needs 4 bytes. A shorter file is not_pcap,
    // while a recognized magic with an incomplete header is bad_header.
    if (got < 4 || !read_magic(h, &w.swapped, &w.nanos)) return pcap_status::not_pcap;
    if (got < pcap_file_header_len) return pcap_status::bad_header;
    if (get32(h + 20, w.swapped) != pcap_link_ax25_kiss) return pcap_status::wrong_link_type;
    const int64_t end = whole_records_end(fd, st.st_size, w.swapped, err);
    if (end < 0) return pcap_status::io_error;
    // Appending behind a partial record would make a reader take the new record's bytes as the
    // rest of the old one. This is reached only after the magic and link type have passed, so
    // refused files keep their bytes.
    if (end < st.st_size) {
        if (ftruncate(fd, end) < 0) {
            *err = errno;
            return pcap_status::io_error;
        }
        w.cut_tail = st.st_size - end;
    }
    w.fd = fd;
    w.size = end;
    return pcap_status::ok;
}

int pcap_record(const pcap_writer& w, int64_t usec, uint8_t cmd, const uint8_t* frame, int len,
                uint8_t* out) {
    if (len < 0) len = 0;
    // pcap_record_max has room for 299 frame bytes, so max_frame_len must not exceed that, or out
    // would be overrun.
    if (len > max_frame_len) len = max_frame_len;
    int64_t sec = usec / 1000000;
    int64_t frac = usec % 1000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For usec
    // -1, sec 0 and frac -1 become sec -1 and frac 999999.
    if (frac < 0) {
        frac += 1000000;
        sec -= 1;
    }
    // The command byte counts as data. Both length fields get the same value because the whole
    // frame is stored.
    const uint32_t incl = static_cast<uint32_t>(len + 1);
    put32(out, static_cast<uint32_t>(sec), w.swapped);
    put32(out + 4, static_cast<uint32_t>(w.nanos ? frac * 1000 : frac), w.swapped);
    put32(out + 8, incl, w.swapped);
    put32(out + 12, incl, w.swapped);
    out[pcap_record_header_len] = cmd;
    memcpy(out + pcap_record_header_len + 1, frame, static_cast<size_t>(len));
    return pcap_record_header_len + 1 + len;
}

bool pcap_is_magic(const uint8_t* head, size_t n) {
    bool swapped, nanos;
    return n >= 4 && read_magic(head, &swapped, &nanos);
}

pcap_status pcap_reader_begin(pcap_reader& r, FILE* f) {
    uint8_t magic[4];
    if (fread(magic, 1, 4, f) < 4) {
        // Cleared here too, so that the counters and flags are zero even when no magic could be
        // read.
        r = pcap_reader{};
        return pcap_status::not_pcap;
    }
    return pcap_reader_begin_after(r, magic, f);
}

pcap_status pcap_reader_begin_after(pcap_reader& r, const uint8_t* magic, FILE* f) {
    r = pcap_reader{};
    uint8_t h[pcap_file_header_len];
    // The magic is put back in front, so that the header offsets hold although the stream is
    // already 4 bytes in.
    memcpy(h, magic, 4);
    if (!read_magic(h, &r.swapped, &r.nanos)) return pcap_status::not_pcap;
    size_t got = 4 + fread(h + 4, 1, sizeof h - 4, f);
    if (got < sizeof h) return pcap_status::bad_header;
    // Another link type is not refused here; pcap_read skips such records and counts them.
    r.link_type = get32(h + 20, r.swapped);
    return pcap_status::ok;
}

int pcap_read(pcap_reader& r, FILE* f, uint8_t* frame, int max, int64_t* usec, uint8_t* cmd) {
    for (;;) {
        uint8_t h[pcap_record_header_len];
        size_t got = fread(h, 1, sizeof h, f);
        // No byte at all is a normal end between records, so truncated stays as it was.
        if (got == 0) return -1;
        if (got < sizeof h) {
            r.truncated = true;
            return -1;
        }
        const uint32_t sec = get32(h, r.swapped);
        const uint32_t frac = get32(h + 4, r.swapped);
        const uint32_t incl = get32(h + 8, r.swapped);
        if (incl > pcap_sane_record_max) {
            r.truncated = true;
            return -1;
        }
        // incl includes the command byte, hence the 1 added on both bounds: with max 299, a record
        // of 300 data bytes still fits.
        const bool fits = r.link_type == pcap_link_ax25_kiss && incl >= 1 + min_frame_len &&
                          incl <= static_cast<uint32_t>(max) + 1;
        if (!fits) {
            // Skipped: read past its data.
            if (r.link_type != pcap_link_ax25_kiss)
                r.skipped_link++;
            else
                r.skipped_size++;
            // Read and discarded rather than seeked over, so streams that cannot seek work too,
            // and missing data shows up as a short read.
            uint8_t sink[512];
            uint32_t left = incl;
            while (left > 0) {
                size_t step = left < sizeof sink ? left : sizeof sink;
                if (fread(sink, 1, step, f) != step) {
                    r.truncated = true;
                    return -1;
                }
                left -= static_cast<uint32_t>(step);
            }
            continue;
        }
        uint8_t c;
        // fits guarantees that incl is at least 1, so incl - 1 cannot wrap. cmd and usec are set
        // only once the record is complete, but frame may hold part of a cut one.
        if (fread(&c, 1, 1, f) != 1 || fread(frame, 1, incl - 1, f) != incl - 1) {
            r.truncated = true;
            return -1;
        }
        *cmd = c;
        *usec = static_cast<int64_t>(sec) * 1000000 + (r.nanos ? frac / 1000 : frac);
        return static_cast<int>(incl - 1);
    }
}
