// Fuzz target for the driver front's trace level, read from the value of
// ZRV_ODBCTRACE_VERBOSE: any text gives a level from 0 to 0xFFFF, and any
// level but 0 has its tracing bit set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "odbcfront/front_trace.h"

#include "fuzz/fuzz_entry.h"

namespace front_level_fuzz {

ZRV_FUZZ_ENTRY(front_level)(const uint8_t* data, size_t size) {
    // An environment value ends at its first NUL.
    const std::string value(reinterpret_cast<const char*>(data), size);
    const int level = front_trace_level_parse(value.c_str());
    if (level < 0 || level > 0xFFFF || (level != 0 && !(level & kTraceOn))) {
        fprintf(stderr, "front_level_fuzz: level %d\n", level);
        abort();
    }
    return 0;
}

}  // namespace front_level_fuzz
