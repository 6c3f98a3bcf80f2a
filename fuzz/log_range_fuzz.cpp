// Fuzz target for offset range texts: any bytes (cut at the first NUL) give
// a start and an end, an absent end all ones, and one line of bounded size;
// white space and a line end around the text change nothing it reads.
#include <cstdint>
#include <cstring>
#include <string>

#include "vostras/logscan/scan_range.h"

#include "fuzz/fuzz_entry.h"

namespace log_range_fuzz {

namespace {
int lines = 0;
int take(const char* text) {
    if (text == nullptr || strlen(text) > 2000) __builtin_trap();
    ++lines;
    return 0;
}
}  // namespace

ZRV_FUZZ_ENTRY(log_range)(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint64_t start = 1, end = 1;
    lines = 0;
    LogScanParseRange(take, text.c_str(), &start, &end);
    if (lines != 1) __builtin_trap();
    if (strchr(text.c_str(), ',') == nullptr && end != UINT64_MAX) __builtin_trap();
    const bool parsed = LogScanParseRange(nullptr, text.c_str(), &start, &end);
    const std::string padded = " \t" + std::string(text.c_str()) + " \r\n";
    uint64_t padded_start = 1, padded_end = 1;
    if (LogScanParseRange(nullptr, padded.c_str(), &padded_start, &padded_end) != parsed) __builtin_trap();
    if (padded_start != start || padded_end != end) __builtin_trap();
    return 0;
}

}  // namespace log_range_fuzz
