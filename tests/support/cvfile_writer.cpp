// Conversion-file fixtures, laid out as: header, description, map (4-byte
// aligned), then one 128-byte block per pair; and header, entry table, then
// one 256-byte block per charset. iconv is glibc's.
#include "tests/support/cvfile_writer.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace cvfile_writer {

// Grows the buffer with NULs when the four bytes reach past its end, so a test may write beyond
// the image; 0x12345678 is stored as 78 56 34 12 whatever the host's byte order.
void put_u32le(std::string& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
    for (int i = 0; i < 4; ++i) bytes[offset + i] = (char)(uint8_t)(value >> (8 * i));
}

CvfImage build_cvf(const CvfLayout& desc) {
    CvfImage image;
    image.side = desc.side;
    std::string text = desc.description;
    const size_t n = text.find("%N");
    // Only the first %N is replaced; the default side of 57 gives 3249.
    if (n != std::string::npos) text.replace(n, 2, std::to_string((uint64_t)desc.side * desc.side));
    if (desc.terminate) text.push_back('\0');
    // The length has a single byte in the header, and the terminating NUL counts towards it.
    if (text.size() > 255) throw std::invalid_argument("description longer than 255 bytes");

    std::string& b = image.bytes;
    // Four bytes for the map offset, filled in once it is known, then the length byte.
    b.assign(5, '\0');
    b[4] = (char)(uint8_t)text.size();
    b += text;
    while (b.size() % 4 != 0) b.push_back('\0');
    // With the default layout, 5 + 44 bytes are padded from 49 to 52, and the 12996-byte map puts
    // the first block at 13048.
    image.map_offset = (uint32_t)b.size();
    put_u32le(b, 0, image.map_offset);
    b.resize(b.size() + 4ull * desc.side * desc.side, '\0');
    for (const auto& [key, upper] : desc.pairs) {
        const uint32_t data = (uint32_t)b.size();
        b.append(reinterpret_cast<const char*>(upper.data()), upper.size());
        image.data_offsets[key] = data;
        // Pairs not listed keep the zero entry from the resize. Keys must lie in 0..side-1:
        // entry_offset does not check them, and (0, side) would overwrite the entry of (1, 0).
        put_u32le(b, image.entry_offset(key.first, key.second), (1u << 30) | data);
    }
    return image;
}

CvuImage build_cvu(const CvuLayout& desc) {
    CvuImage image;
    std::string& b = image.bytes;
    b.assign(32, '\0');
    put_u32le(b, 0, desc.magic);
    put_u32le(b, 4, desc.version);
    put_u32le(b, 8, desc.count);
    image.table_offset = 32;
    put_u32le(b, 12, image.table_offset);
    // The table must have its full size before any data is appended, since data offsets are taken
    // from the current end: 2312 for 57 entries.
    b.resize(32 + 40ull * desc.count, '\0');
    for (uint32_t i = 0; i < desc.count; ++i) put_u32le(b, image.entry_offset((int)i), 0xFFFFFFFFu);
    for (const auto& [index, table] : desc.tables) {
        const uint32_t data = (uint32_t)b.size();
        for (uint16_t code : table) {
            b.push_back((char)(uint8_t)code);
            b.push_back((char)(uint8_t)(code >> 8));
        }
        image.data_offsets[index] = data;
        // An index outside the table, negative ones included through the cast, still gets its data
        // and its data_offsets value, but no entry points to it.
        if ((uint32_t)index < desc.count) {
            put_u32le(b, image.entry_offset(index), (uint32_t)index);
            put_u32le(b, image.entry_offset(index) + 4, data);
        }
    }
    return image;
}

namespace {

// One conversion with a fresh descriptor; nullopt when iconv refuses.
std::optional<std::string> convert(const char* from, const char* to, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    // An unknown charset name throws, so nullopt is left to mean that the text itself did not
    // convert.
    if (cd == (iconv_t)-1) throw std::runtime_error(std::string("iconv_open ") + from + " -> " + to);
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    // The call without input writes out whatever the descriptor still holds, such as a closing
    // shift sequence; after a failure it is skipped to keep the error in r.
    if (r != (size_t)-1) r = iconv(cd, nullptr, nullptr, &dst, &dst_left);
    iconv_close(cd);
    // A reversible conversion only: an irreversible count means iconv put in
    // a substitute of its own.
    if (r != 0 || src_left != 0) return std::nullopt;
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace

// Each byte is converted alone, so a lead byte of a multibyte charset is incomplete input and
// stays nullopt.
std::array<std::optional<uint8_t>, 128> iconv_upper(const char* from, const char* to) {
    std::array<std::optional<uint8_t>, 128> result;
    for (int b = 128; b < 256; ++b) {
        auto out = convert(from, to, std::string(1, (char)b));
        if (out && out->size() == 1) result[b - 128] = (uint8_t)(*out)[0];
    }
    return result;
}

std::array<std::optional<uint16_t>, 128> iconv_upper16(const char* from) {
    std::array<std::optional<uint16_t>, 128> result;
    for (int b = 128; b < 256; ++b) {
        // Naming the byte order keeps iconv from putting a byte order mark in front, which would
        // break the two-byte check; a surrogate pair takes four bytes and is left out.
        auto out = convert(from, "UTF-16LE", std::string(1, (char)b));
        if (out && out->size() == 2) result[b - 128] = (uint16_t)((uint8_t)(*out)[0] | (uint8_t)(*out)[1] << 8);
    }
    return result;
}

std::optional<std::string> iconv_text(const char* from, const char* to, const std::string& text) {
    return convert(from, to, text);
}

Upper upper_or(const std::array<std::optional<uint8_t>, 128>& conv, uint8_t fill) {
    Upper u;
    for (size_t i = 0; i < 128; ++i) u[i] = conv[i].value_or(fill);
    return u;
}

Upper16 upper16_or(const std::array<std::optional<uint16_t>, 128>& conv, uint16_t fill) {
    Upper16 u;
    // A code of 0 that iconv did return is kept; only missing ones take the fill.
    for (size_t i = 0; i < 128; ++i) u[i] = conv[i].value_or(fill);
    return u;
}

}  // namespace cvfile_writer
