// What the fuzz targets share beyond support.h: the input as a stream.
#include "fuzz/support.h"

FILE* fuzz_stream(const uint8_t* data, size_t size) {
    if (size == 0) return fopen("/dev/null", "rb");
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}
