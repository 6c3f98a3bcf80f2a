// A transaction-log file's pages for the op decoder, read through the tools'
// database-file access (vostras/db_file.h): the header decides the page
// size, the checksum, the cipher, the start offset and the op format; each
// page read is made ready for use (checksum, byte swap, cipher). A page that
// fails its checksum ends the log there, as a page out of sequence does:
// what follows it cannot be trusted to be ops.
#pragma once
#include <cstdint>

#include "vostras/logscan/log_format.h"
#include "vostras/qv_tools.h"

class LogFilePages final : public LogPageReader {
public:
    LogFilePages() = default;
    ~LogFilePages() override;
    LogFilePages(const LogFilePages&) = delete;
    LogFilePages& operator=(const LogFilePages&) = delete;

    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // Opens a log file (the key for an enciphered one): 1, or 0 with the
    // tool error code (messages through the callback unless quiet).
    [[nodiscard]] int open(const char* path, const char* key_text, int32_t* error_code,
                           ToolMessageCallback error_callback, int quiet);
    void close();

    bool readPage(uint32_t index, uint8_t* page) override;
    uint32_t pageCount() const override { return page_count_; }

    LogPageLayout layout() const;
    LogFormat format() const;
    const DBFileState& state() const { return state_; }

private:
    DBFileState state_{};
    bool open_ = false;
    uint32_t page_count_ = 0;
};
