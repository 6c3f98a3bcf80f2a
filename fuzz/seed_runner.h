// The seed runner's table of fuzz targets, made by the build.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

// Ends with an entry whose name is null.
extern const FuzzTarget kFuzzTargets[];
