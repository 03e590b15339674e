// pcap writer and reader: files on disk written, appended, refused, cut, and
// read back in both byte orders and both time units.
#include "frames/pcap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// mkstemp replaces the X's in path and creates the file empty, which is the state in which
// pcap_writer_begin writes a new header. The file is removed when the object goes out of scope.
struct temp_file {
    char path[64] = "/tmp/pcap_test_XXXXXX";
    temp_file() { close(mkstemp(path)); }
    ~temp_file() { unlink(path); }
    // Opening with "wb" drops the earlier contents, so the file holds exactly b.
    void set(const bytes& b) const {
        FILE* f = fopen(path, "wb");
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
    bytes get() const {
        bytes b;
        FILE* f = fopen(path, "rb");
        int c;
        while ((c = getc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
        fclose(f);
        return b;
    }
};

// Test data in which the first byte serves as the command byte: frame(20, 1) stands for command 1
// and a 19-byte frame. Values wrap past 255.
bytes frame(int n, uint8_t seed) {
    bytes f;
    for (int i = 0; i < n; i++) f.push_back(static_cast<uint8_t>(seed + i));
    return f;
}

// Built by shifting, so the bytes don't depend on the machine running the test: 0xa1b2c3d4 gives
// a1 b2 c3 d4 when big, and d4 c3 b2 a1 otherwise.
void put(bytes& out, uint32_t v, bool big) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// A capture built by hand, as other programs write them.
bytes capture(uint32_t magic, bool big, uint32_t link, std::vector<std::pair<uint32_t, bytes>> recs,
              uint32_t frac = 0) {
    bytes out;
    put(out, magic, big);
    // The two version fields are 16 bits wide, so put, which emits 32 bits, can't write them.
    const bytes version = big ? bytes{0, 2, 0, 4} : bytes{2, 0, 4, 0};
    out.insert(out.end(), version.begin(), version.end());
    put(out, 0, big);
    put(out, 0, big);
    put(out, 65535, big);
    put(out, link, big);
    for (auto& [sec, data] : recs) {
        put(out, sec, big);
        put(out, frac, big);
        // Included and original length are equal, as for a capture that stored its packets whole.
        put(out, static_cast<uint32_t>(data.size()), big);
        put(out, static_cast<uint32_t>(data.size()), big);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// n must not exceed b.size(), as the iterator would pass the end.
bytes head(const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Keeps the reader as well, so that tests can check its skip counters and truncated flag after the
// last read.
struct read_result {
    pcap_status status;
    std::vector<bytes> frames;  // command byte first
    std::vector<int64_t> times;
    pcap_reader r;
};

read_result read_all(const bytes& file) {
    read_result res{};
    static uint8_t none;
    // fmemopen may refuse a zero size, so an empty file is imitated by a one-byte stream whose
    // byte is consumed before the reader starts. The const_cast is acceptable because the stream
    // is opened for reading only.
    FILE* f = file.empty() ? fmemopen(&none, 1, "r")
                           : fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
    if (file.empty()) getc(f);
    res.status = pcap_reader_begin(res.r, f);
    if (res.status == pcap_status::ok) {
        uint8_t buf[300], cmd;
        int64_t t;
        int n;
        // Stops at the first -1, which means either a normal end or a cut record; res.r.truncated
        // tells them apart.
        while ((n = pcap_read(res.r, f, buf, 299, &t, &cmd)) >= 0) {
            bytes b{cmd};
            b.insert(b.end(), buf, buf + n);
            res.frames.push_back(b);
            res.times.push_back(t);
        }
    }
    fclose(f);
    return res;
}

TEST(Pcap, ReadsEveryVariant) {
    // b is a command byte and 299 frame bytes, exactly the max that read_all passes, so it checks
    // the upper bound of what fits.
    const bytes a = frame(15, 0x40), b = frame(299 + 1, 0x10);
    struct tcase {
        const char* name;
        uint32_t magic;
        bool big;
        uint32_t frac;
        int64_t want_usec;  // of the first record (second 1000)
    } cases[] = {
        {"little-endian microseconds", 0xa1b2c3d4, false, 123456, 1000123456},
        {"big-endian microseconds", 0xa1b2c3d4, true, 123456, 1000123456},
        {"little-endian nanoseconds", 0xa1b23c4d, false, 123456789, 1000123456},
        {"big-endian nanoseconds", 0xa1b23c4d, true, 999999999, 1000999999},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        read_result r = read_all(capture(c.magic, c.big, 202, {{1000, a}, {2000, b}}, c.frac));
        ASSERT_EQ(r.status, pcap_status::ok);
        ASSERT_EQ(r.frames.size(), 2u);
        EXPECT_EQ(r.frames[0], a);
        EXPECT_EQ(r.frames[1], b);
        // Nanoseconds are cut to microseconds, not rounded: 999999999 becomes 999999, so second
        // 1000 gives 1000999999.
        EXPECT_EQ(r.times[0], c.want_usec);
        EXPECT_FALSE(r.r.truncated);
    }
}

TEST(Pcap, SkipsAndStops) {
    // Less the command byte, these are frames of 19, 9 and 399 bytes. Only the first is delivered;
    // the others raise skipped_size without ending the read.
    const bytes ok = frame(20, 1), tiny = frame(10, 1), huge = frame(400, 1);
    struct tcase {
        const char* name;
        bytes file;
        pcap_status status;
        size_t frames;
        uint32_t skipped_link, skipped_size;
        bool truncated;
    } cases[] = {
        {"raw KISS", {0xC0, 0x00, 0x41, 0xC0}, pcap_status::not_pcap, 0, 0, 0, false},
        {"empty", {}, pcap_status::not_pcap, 0, 0, 0, false},
        {"header cut", head(capture(0xa1b2c3d4, false, 202, {}), 10), pcap_status::bad_header, 0, 0,
         0, false},
        {"other link type", capture(0xa1b2c3d4, false, 1, {{1, ok}, {2, ok}}), pcap_status::ok, 0,
         2, 0, false},
        {"too short and too long for a frame",
         capture(0xa1b2c3d4, false, 202, {{1, tiny}, {2, ok}, {3, huge}}), pcap_status::ok, 1, 0, 2,
         false},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        read_result r = read_all(c.file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.frames.size(), c.frames);
        EXPECT_EQ(r.r.skipped_link, c.skipped_link);
        EXPECT_EQ(r.r.skipped_size, c.skipped_size);
        EXPECT_EQ(r.r.truncated, c.truncated);
    }
    // A cut last record, at every length inside it: the whole ones before it are read.
    const bytes whole = capture(0xa1b2c3d4, false, 202, {{1, ok}, {2, ok}});
    // The second record takes 16 + 20 = 36 bytes, so cuts of 1 to 35 leave part of it: first data
    // goes missing, then header bytes. A cut of 36 would remove it entirely and look like a normal
    // end.
    for (size_t cut = 1; cut < 16 + ok.size(); cut++) {
        SCOPED_TRACE(cut);
        read_result r = read_all(bytes(whole.begin(), whole.end() - static_cast<long>(cut)));
        EXPECT_EQ(r.frames.size(), 1u);
        EXPECT_TRUE(r.r.truncated);
    }
}

// Writes frames to path through pcap_writer_begin; the status of the begin.
pcap_status write_frames(const temp_file& t, std::vector<bytes> frames, int64_t usec,
                         pcap_writer* out = nullptr) {
    // Reading is needed to check an existing header, and O_APPEND puts each record at the end of
    // the file wherever the descriptor's offset stands.
    int fd = open(t.path, O_RDWR | O_APPEND);
    pcap_writer w;
    int err;
    pcap_status s = pcap_writer_begin(w, fd, &err);
    if (s == pcap_status::ok) {
        for (const bytes& f : frames) {
            uint8_t rec[pcap_record_max];
            // The first byte of each element goes in as the command, the rest as the frame,
            // mirroring how read_all joins them again.
            const int n =
                pcap_record(w, usec, f[0], f.data() + 1, static_cast<int>(f.size() - 1), rec);
            EXPECT_EQ(write(fd, rec, static_cast<size_t>(n)), n);
        }
    }
    // Copied for its size and cut_tail values; the descriptor in it is closed on the next line.
    if (out) *out = w;
    close(fd);
    return s;
}

TEST(Pcap, WritesNewAndAppends) {
    temp_file t;
    const bytes a = frame(15, 0), b = frame(300, 0xB0);
    ASSERT_EQ(write_frames(t, {a}, 1767225600123456), pcap_status::ok);
    ASSERT_EQ(write_frames(t, {b}, 1767225601000001), pcap_status::ok);
    bytes file = t.get();
    // One 24-byte header for both sessions: the second begin must find the first one's header and
    // not add its own.
    EXPECT_EQ(file.size(), 24u + 16 + 15 + 16 + 300);
    read_result r = read_all(file);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0], a);
    EXPECT_EQ(r.frames[1], b);
    EXPECT_EQ(r.times[0], 1767225600123456);
    EXPECT_EQ(r.times[1], 1767225601000001);
}

TEST(Pcap, AppendsInTheFilesOwnFormat) {
    const bytes a = frame(20, 3);
    for (bool big : {false, true})
        for (uint32_t magic : {0xa1b2c3d4u, 0xa1b23c4du}) {
            SCOPED_TRACE(std::to_string(big) + " " + std::to_string(magic));
            temp_file t;
            t.set(capture(magic, big, 202, {{5, a}}, 0));
            // The time must survive either unit: 7000042 is second 7 and 42 microseconds, stored
            // as 42000 in a nanosecond file and divided back on reading.
            ASSERT_EQ(write_frames(t, {a}, 7000042), pcap_status::ok);
            read_result r = read_all(t.get());
            // A record in the wrong byte order would be lost here: its length of 20 would read as
            // 0x14000000, above pcap_sane_record_max, and the reader would stop after one frame.
            ASSERT_EQ(r.frames.size(), 2u);
            EXPECT_EQ(r.times[1], 7000042);
        }
}

TEST(Pcap, RefusesWithoutTouching) {
    struct tcase {
        const char* name;
        bytes file;
        pcap_status status;
    } cases[] = {
        {"raw KISS", {0xC0, 0x00, 0x41, 0x42, 0xC0}, pcap_status::not_pcap},
        {"text", {'h', 'i', '\n'}, pcap_status::not_pcap},
        {"Ethernet capture", capture(0xa1b2c3d4, false, 1, {{1, frame(20, 0)}}),
         pcap_status::wrong_link_type},
        {"cut header", {0xd4, 0xc3, 0xb2, 0xa1, 2, 0}, pcap_status::bad_header},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t;
        t.set(c.file);
        // write_frames writes no record unless begin returns ok, so a change found by the next
        // check would come from begin itself.
        EXPECT_EQ(write_frames(t, {frame(20, 0)}, 1), c.status);
        EXPECT_EQ(t.get(), c.file);
    }
}

TEST(Pcap, CutLastRecordRemovedBeforeAppending) {
    temp_file t;
    const bytes a = frame(20, 1);
    bytes file = capture(0xa1b2c3d4, false, 202, {{1, a}, {2, a}});
    // Takes 5 bytes off the second record, leaving 91 of 96 bytes.
    file.resize(file.size() - 5);
    t.set(file);
    pcap_writer w;
    ASSERT_EQ(write_frames(t, {a}, 3000000, &w), pcap_status::ok);
    // The whole remainder of the damaged record goes, 31 bytes, not just the 5 needed to complete
    // it.
    EXPECT_EQ(w.cut_tail, 16 + 20 - 5);
    read_result r = read_all(t.get());
    EXPECT_EQ(r.frames.size(), 2u);
    EXPECT_FALSE(r.r.truncated);
    // The second frame is the newly appended one: its time is 3 s, where the removed record had 2
    // s.
    EXPECT_EQ(r.times[1], 3000000);
}

TEST(Pcap, HeaderWriteErrorIsAnIoError) {
    // Writes to this device fail with ENOSPC, which exercises the header write without filling a
    // disk. Systems lacking it skip the test.
    int fd = open("/dev/full", O_RDWR | O_APPEND);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    pcap_writer w;
    int err;
    // /dev/full reads as zeros of size 0: the header write fails.
    EXPECT_EQ(pcap_writer_begin(w, fd, &err), pcap_status::io_error);
    // The error must come out through err, because the status alone doesn't say which system error
    // occurred.
    EXPECT_EQ(err, ENOSPC);
    close(fd);
}

}  // namespace
