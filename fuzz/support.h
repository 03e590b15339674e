// What every fuzz target shares: a check that reports and aborts (libFuzzer
// then saves the input), and a fixed-size heap copy of the input so that
// AddressSanitizer sees any access one byte past what the parser was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* what) {
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    abort();
}

#define FUZZ_CHECK(cond)                                   \
    do {                                                   \
        if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond); \
    } while (0)

// True when s holds a NUL within its first size bytes.
inline bool fuzz_terminated(const char* s, size_t size) { return memchr(s, 0, size) != nullptr; }

// A heap buffer of exactly size bytes, freed at the end of the scope.
struct fuzz_buf {
    uint8_t* p;
    explicit fuzz_buf(size_t size) : p(static_cast<uint8_t*>(calloc(size ? size : 1, 1))) {}
    ~fuzz_buf() { free(p); }
    fuzz_buf(const fuzz_buf&) = delete;
    fuzz_buf& operator=(const fuzz_buf&) = delete;
    char* text() { return reinterpret_cast<char*>(p); }
};

// A NUL-terminated copy of the input in a buffer of exactly size + 1 bytes.
inline void fuzz_copy_text(fuzz_buf& b, const uint8_t* data, size_t size) {
    if (size) memcpy(b.p, data, size);
    b.p[size] = 0;
}

// A read stream over the input; null for an empty input (fmemopen refuses size 0).
FILE* fuzz_stream(const uint8_t* data, size_t size);
