// The ops of a log file the stand-in wrote, read back by the tools' op
// decoder: each op's name and start offset, then "end" with the offset
// past the last whole op. Tests find the offsets their scans name here.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_format.h"

namespace logged_ops {

inline std::vector<std::pair<std::string, uint64_t>> ops_of(const std::string& path) {
    LogFilePages pages;
    int32_t code = 0;
    std::vector<std::pair<std::string, uint64_t>> ops;
    if (!pages.open(path.c_str(), nullptr, &code, nullptr, 1)) return ops;
    LogPageSource source(&pages, pages.layout());
    LogDecoder decoder(pages.format(), nullptr, nullptr);
    LogOpInfo info;
    while (decoder.next(&source, &info) == LOG_STATUS_OK) ops.emplace_back(LogOpName(info.code), info.offset);
    ops.emplace_back("end", source.offset());
    return ops;
}

}  // namespace logged_ops
