// Readers of the two conversion data files shipped beside the libraries:
// "zrv.cvf", byte-to-byte tables between pairs of single-byte charsets, and
// "zrv.cvu", byte-to-UTF-16 tables of single-byte charsets. Both are
// little-endian and read field by field through a ut_cv_source, which hands
// out exactly the bytes asked for or says why not; nothing here reads past
// what the source holds, and every damage is reported with its offset. The
// conversion caches (ut_cvcache.h) are the users.
//
// "zrv.cvf": offset 0 a 32-bit map offset; offset 4 a byte L; offset 5 L
// bytes of NUL-terminated description holding "mapcount=" and a decimal count
// N, a perfect square. The map is D x D 32-bit entries (D = sqrt(N)), entry
// (source x D + target); an entry whose top two bits are 01 holds in its low
// 30 bits the offset of 128 target bytes for the source bytes 128..255.
//
// "zrv.cvu": a 32-byte header {magic 0xC0DE4371, version 1, entry count,
// entry-table offset, 16 bytes unused}; 40-byte entries by charset index
// {charset index (-1: none), data offset, 32 bytes unused}; the data are 128
// 16-bit UTF-16 codes for the bytes 128..255.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

enum ut_cv_status : int {
    UT_CV_OK = 0,
    UT_CV_ABSENT,           // well-formed, but without data for what was asked
    UT_CV_NO_FILE,          // the file cannot be found or opened
    UT_CV_IO_ERROR,         // the system failed a read
    UT_CV_TRUNCATED,        // a field or block runs past the end of the data
    UT_CV_BAD_DESCRIPTION,  // no NUL within the description, or no "mapcount=" count
    UT_CV_BAD_MAPCOUNT,     // the count is 0, too large or not a perfect square
    UT_CV_OUT_OF_MAP,       // a charset index is not below the map's side
    UT_CV_BAD_MAGIC,
    UT_CV_BAD_VERSION,
    UT_CV_BAD_ENTRY,        // an entry names another charset than its slot
};

const char* ut_cv_status_text(ut_cv_status status);

// Where the bytes come from: a file or a memory block.
class ut_cv_source : public c_utils_base {
public:
    virtual ~ut_cv_source() = default;
    // Exactly n bytes at the offset: UT_CV_OK, UT_CV_TRUNCATED when the data
    // end first, or UT_CV_IO_ERROR.
    [[nodiscard]] virtual ut_cv_status readAt(uint64_t offset, void* buffer, size_t n) = 0;
};

class ut_cv_memory_source : public ut_cv_source {
public:
    ut_cv_memory_source(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    ut_cv_status readAt(uint64_t offset, void* buffer, size_t n) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// Owns a descriptor opened read-only on the path (close-on-exec).
class ut_cv_file_source : public ut_cv_source {
public:
    explicit ut_cv_file_source(const char* path);
    ~ut_cv_file_source() override;
    ut_cv_file_source(const ut_cv_file_source&) = delete;
    ut_cv_file_source& operator=(const ut_cv_file_source&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    ut_cv_status readAt(uint64_t offset, void* buffer, size_t n) override;

private:
    int fd_;
};

// What a read found; fault_offset is where the damage lies (0 when none).
struct ut_cv_result {
    ut_cv_status status;
    uint64_t fault_offset;
};

// The head of a "zrv.cvf": map offset, entry count and the map's side.
struct ut_cvf_header {
    uint32_t map_offset;
    uint32_t count;
    uint32_t side;
};
[[nodiscard]] ut_cv_result ut_cvf_read_header(ut_cv_source* source, ut_cvf_header* header);

// The target bytes for the source bytes 128..255 of the pair (source charset
// index, target charset index), into out.
[[nodiscard]] ut_cv_result ut_cvf_read_upper(ut_cv_source* source, int source_index, int target_index,
                                             uint8_t out[128]);

// The UTF-16 codes of the bytes 128..255 of the charset index, into out.
[[nodiscard]] ut_cv_result ut_cvu_read_upper(ut_cv_source* source, int index, uint16_t out[128]);

constexpr uint32_t UT_CVU_MAGIC = 0xC0DE4371u;
constexpr uint32_t UT_CVU_VERSION = 1;
constexpr size_t UT_CVU_HEADER_SIZE = 32;
constexpr size_t UT_CVU_ENTRY_SIZE = 40;
