// A transaction log file's operations as the log decoder prints them, one
// line each ("<offset> <name> ..."), for tests that read back what a
// server wrote. {"(log not opened)"} when the file does not open.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "vostras/grow_buffer.h"
#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_format.h"

namespace vostras_test {

inline std::vector<std::string> log_dump_lines(const std::string& path) {
    LogFilePages pages;
    int32_t code = 0;
    if (!pages.open(path.c_str(), nullptr, &code, nullptr, 1)) return {"(log not opened)"};
    GrowBuffer dump{};
    LogPageSource source(&pages, pages.layout());
    LogDecoder decoder(pages.format(), nullptr, &dump);
    LogOpInfo info;
    while (decoder.next(&source, &info) == LOG_STATUS_OK) {
    }
    dump.terminate();
    std::istringstream text(dump.data != nullptr ? dump.data : "");
    dump.release();
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

}  // namespace vostras_test
