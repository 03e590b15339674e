// The receive ring alone: order, the full limit, and a producer that outruns
// its consumer (run it under the thread sanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "serial/rx_queue.h"

namespace {

// Producer side as the receiver does it: fill the free runs, then publish.
size_t put(rx_ring& r, const uint8_t* data, size_t n) {
    iovec v[2];
    const int runs = rx_ring_space(r, v);
    size_t done = 0;
    for (int i = 0; i < runs && done < n; ++i) {
        const size_t k = std::min(v[i].iov_len, n - done);
        memcpy(v[i].iov_base, data + done, k);
        done += k;
    }
    rx_ring_publish(r, done);
    return done;
}

std::vector<uint8_t> sequence(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

struct ring_fixture {
    std::vector<uint8_t> slots = std::vector<uint8_t>(rx_queue_size);
    rx_ring r;
    ring_fixture() { r.slots = slots.data(); }
};

TEST(RxRing, OrderAcrossTheWrapAndTheFullLimit) {
    ring_fixture f;
    bool was_full = true;
    EXPECT_EQ(rx_ring_ready(f.r), 0);
    EXPECT_EQ(rx_ring_take(f.r, was_full), -1);

    // Move both indices to 3000 so that the next fill wraps.
    std::vector<uint8_t> a = sequence(3000, 1);
    ASSERT_EQ(put(f.r, a.data(), a.size()), a.size());
    for (uint8_t want : a) ASSERT_EQ(rx_ring_take(f.r, was_full), want);

    // Every byte value, 0xFF among them, then more than fits: 4095 are taken.
    std::vector<uint8_t> b(rx_queue_size + 10);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(put(f.r, b.data(), b.size()), static_cast<size_t>(rx_queue_max));
    EXPECT_EQ(rx_ring_count(f.r), rx_queue_max);
    EXPECT_EQ(put(f.r, b.data(), 1), 0u);  // full: nothing more goes in, nothing is wiped
    EXPECT_EQ(rx_ring_ready(f.r), 1);

    // The first byte taken from a full ring tells the producer there is room.
    EXPECT_EQ(rx_ring_take(f.r, was_full), 255);
    EXPECT_TRUE(was_full);
    EXPECT_EQ(rx_ring_take(f.r, was_full), 254);
    EXPECT_FALSE(was_full);
    for (int i = 2; i < rx_queue_max; ++i) ASSERT_EQ(rx_ring_take(f.r, was_full), b[i]) << i;
    EXPECT_EQ(rx_ring_ready(f.r), 0);
    EXPECT_EQ(rx_ring_take(f.r, was_full), -1);
}

TEST(RxRing, ProducerOutrunsConsumerAndLosesNothing) {
    ring_fixture f;
    const std::vector<uint8_t> data = sequence(3 << 20, 7);
    std::thread producer([&] {
        size_t sent = 0, chunk = 1;
        while (sent < data.size()) {
            chunk = chunk * 5 % 997 + 1;  // chunk sizes 1 to 997, in a jumbled order
            size_t n = put(f.r, data.data() + sent, std::min(chunk, data.size() - sent));
            sent += n;
            if (n == 0) std::this_thread::yield();  // full: wait for room
        }
    });
    size_t got = 0, mismatches = 0;
    bool was_full;
    while (got < data.size()) {
        int b = rx_ring_take(f.r, was_full);
        if (b < 0) continue;
        if (b != data[got]) ++mismatches;
        ++got;
        if (got % (256 << 10) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(rx_ring_ready(f.r), 0);
}

}  // namespace
