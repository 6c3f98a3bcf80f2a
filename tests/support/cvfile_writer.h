// Writers of conversion-file fixtures ("zrv.cvf" pair tables and "zrv.cvu"
// UTF-16 tables), built byte by byte from the file layout so a test can make
// the exact file, or the exact damage, it needs; and the glibc iconv
// conversions that give the fixtures real data to compare against.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvfile_writer {

using Upper = std::array<uint8_t, 128>;
using Upper16 = std::array<uint16_t, 128>;

// A "zrv.cvf" image and where its parts landed, for tests that damage it.
struct CvfImage {
    std::string bytes;
    uint32_t map_offset = 0;
    uint32_t side = 0;
    std::map<std::pair<int, int>, uint32_t> data_offsets;  // (source, target)
    uint32_t entry_offset(int source, int target) const {
        return map_offset + 4u * (uint32_t)(source * (int)side + target);
    }
};

struct CvfLayout {
    uint32_t side = 57;
    // The description text; "%N" is replaced by side x side. Written with a
    // terminating NUL unless `terminate` is false.
    std::string description = "single-byte conversion tables;mapcount=%N";
    bool terminate = true;
    std::map<std::pair<int, int>, Upper> pairs;  // (source, target) -> bytes 128..255
};
CvfImage build_cvf(const CvfLayout& desc);

struct CvuImage {
    std::string bytes;
    uint32_t table_offset = 0;
    std::map<int, uint32_t> data_offsets;
    uint32_t entry_offset(int index) const { return table_offset + 40u * (uint32_t)index; }
};

struct CvuLayout {
    uint32_t magic = 0xC0DE4371u;
    uint32_t version = 1;
    uint32_t count = 57;  // entries in the table; slots without data say -1
    std::map<int, Upper16> tables;
};
CvuImage build_cvu(const CvuLayout& desc);

void put_u32le(std::string& bytes, size_t offset, uint32_t value);

// What glibc's iconv makes of each byte 128..255 of `from` in `to`, one byte
// at a time; nullopt for a byte it cannot convert to exactly one byte.
std::array<std::optional<uint8_t>, 128> iconv_upper(const char* from, const char* to);
// The UTF-16 code of each byte 128..255 of `from`; nullopt where iconv
// rejects the byte or needs more than one code.
std::array<std::optional<uint16_t>, 128> iconv_upper16(const char* from);
// Whole text through iconv; nullopt when iconv rejects any of it.
std::optional<std::string> iconv_text(const char* from, const char* to, const std::string& text);

// The byte tables a fixture stores: iconv's answer, and `fill` where iconv
// has none.
Upper upper_or(const std::array<std::optional<uint8_t>, 128>& conv, uint8_t fill);
Upper16 upper16_or(const std::array<std::optional<uint16_t>, 128>& conv, uint16_t fill);

}  // namespace cvfile_writer
