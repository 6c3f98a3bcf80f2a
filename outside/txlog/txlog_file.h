// The stand-in's transaction-log file: page 0 a log file header (page word
// 0xD0000000, signature, version, page-size exponent, start offset, the
// capability bits with the capability block and its flag word, the last
// checkpoint, the truncation offsets and agent value, the first op's offset
// and bound, the page count), then pages 0xD0000000 + n with their used
// bytes, ops running on from page to page. Every page goes through the
// database-file page encoder (outside/engine/engine_dbfile.h): checksums and
// ciphers are its. A mirror file, when named, gets every page too.
//
// Offsets: the log's start + page index x page size + byte in the page.
// Pages reach the disk at flush(): full pages as they fill, the partial
// last page rewritten in place, then the header. A log that exists is
// continued on the page after its last written one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_dbfile.h"
#include "outside/txlog/txlog_ops.h"

namespace txlog {

// Capability bits and block words of a log header.
constexpr uint32_t kCapPageCount = 0x80;
constexpr uint32_t kCapBlock = 0x400;
constexpr uint32_t kCapAuditing = 0x200;
constexpr uint32_t kFlagWideIds = 0x0A;
constexpr uint32_t kFlagWideProcs = 0x1000;
constexpr uint32_t kFlagSecondOffsets = 0x10000;

struct a_options {
    a_dbfile_layout layout;  // page size, checksums, cipher
    a_format format;
    uint64_t start_offset = 0;
    // Added to the capability block's first word (a fixture's unknown bit).
    uint32_t extra_flag_bits = 0;
    uint16_t agent_value = 0;
    bool auditing = false;  // capability 0x200
};

// The flag word the options give: wide ids and procedures, the second set of
// offsets, the cipher kind bit.
uint32_t flag_word_of(const a_options& options);
// The header of a log with these options.
void log_header(const a_options& options, a_dbfile_header* header);

class c_file : public c_utils_base {
public:
    c_file() = default;
    ~c_file();
    c_file(const c_file&) = delete;
    c_file& operator=(const c_file&) = delete;

    // Opens the log (and the mirror, when not null): continued after its
    // last page when it is a log of the same page size and version, made
    // new when it does not exist. False with a reason otherwise.
    [[nodiscard]] bool open(const char* path, const char* mirror, const a_options& options, char* error,
                            size_t error_size);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Op bytes appended (whole ops: offsets of ops are taken before).
    [[nodiscard]] bool append(const uint8_t* bytes, size_t n);
    // Full pages and the partial page on disk, then the header.
    [[nodiscard]] bool flush();
    // The same written but not synced: for ops no commit waits on, which
    // the next flush makes durable with the rest.
    [[nodiscard]] bool write_out();

    // The offset at which the next op begins, and of the first op written.
    uint64_t next_offset() const;
    // The offset just past the last op written.
    uint64_t end_offset() const;
    uint64_t start_offset() const { return options_.start_offset; }
    void set_last_checkpoint(uint64_t offset) { last_checkpoint_ = offset; }
    uint64_t last_checkpoint() const { return last_checkpoint_; }
    const a_options& options() const { return options_; }
    // The truncation offsets the header carries (all ones: not set): the
    // log-transfer agent's two, the replication agent's, the
    // synchronisation client's. They reach the disk with the next header.
    struct a_truncation {
        uint64_t transfer = kDbfileNotSet;
        uint64_t replication = kDbfileNotSet;
        uint64_t sync = kDbfileNotSet;
        uint64_t transfer2 = kDbfileNotSet;
    };
    a_truncation& truncation() { return truncation_; }
    // Page index and used bytes of the page being filled.
    uint32_t page_index() const { return page_index_; }
    uint32_t page_used() const { return used_; }

private:
    [[nodiscard]] bool write_page(uint32_t index, const uint8_t* logical);
    [[nodiscard]] bool write_header();

    int fd_ = -1;
    int mirror_fd_ = -1;
    a_options options_;
    uint8_t* data_ = nullptr;  // the op bytes of the page being filled, from its byte 20
    uint8_t* page_ = nullptr;  // that page built
    uint8_t* disk_ = nullptr;
    uint32_t page_index_ = 1;
    uint32_t used_ = kDbfilePageHeaderSize;
    uint32_t written_pages_ = 1;  // pages on disk, page 0 included
    uint64_t first_op_ = kDbfileNotSet;
    uint64_t last_checkpoint_ = kDbfileNotSet;
    a_truncation truncation_;
};

// A whole log image in memory: the header and the op bytes over pages.
[[nodiscard]] bool log_image(const a_options& options, const uint8_t* ops, size_t n, c_engine_buf* out);

}  // namespace txlog
