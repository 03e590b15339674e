// pcap captures of KISS frames (LINKTYPE_AX25_KISS): written with reception
// times, read back wherever a raw KISS recording is read.
//
//   global header (24 bytes)                 record header (16 bytes)
//   0      4     6     8        12     16     20        0      4        8        12
//   | magic | maj | min | zone  | sigfigs | snaplen | link |  | sec | usec/nsec | incl | orig | data
//
//   magic a1b2c3d4 (microseconds) or a1b23c4d (nanoseconds), in the writer's
//   byte order: read as d4c3b2a1 / 4d3cb2a1 the whole file is byte-swapped.
//   link 202: data is the KISS command byte, then the AX.25 frame (no FENDs, no escapes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t pcap_link_ax25_kiss = 202;
constexpr int pcap_file_header_len = 24;
constexpr int pcap_record_header_len = 16;
// A record of the writer: its header, the command byte and the longest frame.
constexpr int pcap_record_max = pcap_record_header_len + 1 + 299;
// Records larger than this are taken as a damaged file, not skipped.
constexpr uint32_t pcap_sane_record_max = 1u << 18;

enum class pcap_status : uint8_t {
    ok,
    io_error,         // errno-style code in err
    not_pcap,         // the file has bytes but no pcap magic
    wrong_link_type,  // a pcap of another link type: never appended to
    bad_header,       // a pcap magic, but the header is cut short
};

struct pcap_writer {
    int fd = -1;
    bool swapped;      // the existing file's byte order is not ours
    bool nanos;        // the existing file counts nanoseconds
    int64_t size;      // bytes of whole records in the file
    int64_t cut_tail;  // bytes of a cut last record removed at open
};

// Prepares fd (opened for reading and appending) for records: writes the
// global header when the file is empty, else checks it is a pcap of link type
// 202 and takes its byte order and time unit; a cut last record is removed.
// io_error with *err set on a failing system call. Never touches the file on
// refusal.
pcap_status pcap_writer_begin(pcap_writer& w, int fd, int* err);

// One record, into out[pcap_record_max]; its length. Written whole, records
// keep the file ending on a whole record.
int pcap_record(const pcap_writer& w, int64_t usec, uint8_t cmd, const uint8_t* frame, int len,
                uint8_t* out);

// The header of a new capture into out[pcap_file_header_len].
void pcap_file_header(uint8_t* out);

struct pcap_reader {
    bool swapped;
    bool nanos;
    uint32_t link_type;
    uint32_t skipped_link;  // records of a link type other than 202
    uint32_t skipped_size;  // records too short or too long for a frame
    bool truncated;         // the last record was cut short (or damaged)
};

// True when the first bytes of a file (at least 4) are a pcap magic.
bool pcap_is_magic(const uint8_t* head, size_t n);

// Reads the global header from f. not_pcap when its first bytes are no pcap
// magic: those bytes are consumed, so the caller rewinds to read the file as
// raw KISS.
pcap_status pcap_reader_begin(pcap_reader& r, FILE* f);
// The same, when the 4 bytes of magic have been read from f already.
pcap_status pcap_reader_begin_after(pcap_reader& r, const uint8_t* magic, FILE* f);

// The next frame: its length (without the command byte) into frame (room for
// max bytes), its time in microseconds since 1970 and its command byte; -1 at
// the end of the file, or at a cut or damaged last record (r.truncated).
int pcap_read(pcap_reader& r, FILE* f, uint8_t* frame, int max, int64_t* usec, uint8_t* cmd);
