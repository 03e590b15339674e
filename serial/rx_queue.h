// The receive queue of one port: a single-producer single-consumer ring.
//
//   slots  [0 .......................................... 4095]
//                 ^ out (oldest unread)      ^ in (next free)
//   unread = (in - out) & mask; empty when in == out; full at 4095 unread, so
//   in never catches up with out and a full queue never reads as empty.
//
// The receiver thread alone writes the slots and `in`: it fills slots, then
// publishes the advanced, wrapped `in` with a release store. The main thread
// alone writes `out`: it loads `in` with acquire, reads the slot, then
// publishes `out` with release, which hands the slot back to the producer.
// Both indices are stored already wrapped, so no one sees 4096.
//
// Internal to serial/ (and its tests); the rest of the program uses port.h.
#pragma once
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "serial/port.h"

constexpr uint16_t rx_mask = rx_queue_size - 1;
constexpr int rx_queue_max = rx_queue_size - 1;  // one slot stays free to tell full from empty
constexpr size_t cache_line = 64;

struct rx_ring {
    uint8_t* slots = nullptr;
    alignas(cache_line) std::atomic<uint16_t> in{0};   // producer's
    alignas(cache_line) std::atomic<uint16_t> out{0};  // consumer's
};

// Producer. Describes the free slots as up to two runs (the second after the
// wrap) and returns how many runs; 0 when the queue is full.
inline int rx_ring_space(rx_ring& r, iovec v[2]) {
    const uint16_t in = r.in.load(std::memory_order_relaxed);
    const uint16_t out = r.out.load(std::memory_order_acquire);
    const size_t free = static_cast<uint16_t>(out - in - 1) & rx_mask;
    if (free == 0) return 0;
    const size_t to_end = rx_queue_size - in;
    v[0] = {r.slots + in, free < to_end ? free : to_end};
    if (free <= to_end) return 1;
    v[1] = {r.slots, free - to_end};
    return 2;
}

// Producer. Publishes n slots written since rx_ring_space.
inline void rx_ring_publish(rx_ring& r, size_t n) {
    const uint16_t in = r.in.load(std::memory_order_relaxed);
    r.in.store(static_cast<uint16_t>((in + n) & rx_mask), std::memory_order_release);
}

// Consumer. 1 if a byte is queued, else 0: one comparison.
inline int rx_ring_ready(const rx_ring& r) {
    return r.in.load(std::memory_order_acquire) != r.out.load(std::memory_order_relaxed);
}

// Consumer. Unread bytes, 0 to 4095.
inline int rx_ring_count(const rx_ring& r) {
    return static_cast<uint16_t>(r.in.load(std::memory_order_acquire) -
                                 r.out.load(std::memory_order_relaxed)) & rx_mask;
}

// Consumer. The oldest byte (0 to 255), removed, or -1 when empty. was_full
// tells whether the queue was full when the byte was taken: the producer may
// be waiting for room.
inline int rx_ring_take(rx_ring& r, bool& was_full) {
    const uint16_t out = r.out.load(std::memory_order_relaxed);
    const uint16_t in = r.in.load(std::memory_order_acquire);
    if (in == out) return -1;
    const uint8_t b = r.slots[out];
    r.out.store(static_cast<uint16_t>((out + 1) & rx_mask), std::memory_order_release);
    was_full = static_cast<uint16_t>((in + 1) & rx_mask) == out;
    return b;
}
