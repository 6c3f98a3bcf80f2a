// Fuzz target for the tools' command-line splitter, whose text comes from
// inside the server (the in-server synchronisation entry). Input: one byte
// whose bit 0 picks the charset (Shift-JIS when set), then the command line.
// The line lies in an exact block, so a read or write past its terminator is
// caught; every word must lie in it, be terminated there, follow the word
// before it, and the vector must end with a null entry.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/tool_text.h"

namespace tool_argv_fuzz {

using tool_fuzz::fail;

ZRV_FUZZ_ENTRY(tool_argv)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tool_fuzz::use_charset(data[0] & 1);
    std::vector<char> line(data + 1, data + size);
    line.push_back('\0');
    const char* const start = line.data();
    const char* const end = start + line.size();

    char** vector = nullptr;
    const int count = BuildArgumentVector(line.data(), "prog", &vector);
    if (vector == nullptr || count < 1 || vector[count] != nullptr || strcmp(vector[0], "prog") != 0) fail();
    const char* previous_end = start - 1;
    for (int i = 1; i < count; ++i) {
        const char* word = vector[i];
        if (word < start || word >= end || word <= previous_end) fail();
        const void* nul = memchr(word, '\0', (size_t)(end - word));
        if (nul == nullptr) fail();
        previous_end = static_cast<const char*>(nul);
    }
    FreeArgumentVector(count, vector);
    return 0;
}

}  // namespace tool_argv_fuzz
