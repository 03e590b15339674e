// The program's one way out, for the fuzz build: no parser reached by a target
// may end the program, so getting here is a finding.
#include "fuzz/support.h"

#include "app/console.h"

[[noreturn]] void quit_program(int status, const char* message) {
    fprintf(stderr, "fuzz: quit_program(%d, \"%s\") reached: a parser tried to end the program\n",
            status, message ? message : "");
    abort();
}

FILE* fuzz_stream(const uint8_t* data, size_t size) {
    if (size == 0) return fopen("/dev/null", "rb");
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}
