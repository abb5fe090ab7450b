// The fuzz targets linked into one program (cmake/FuzzTargets.cmake generates the table).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtest {

struct FuzzTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;

} // namespace kvtest
