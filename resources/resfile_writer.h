// Writer of language resource files, built byte by byte from the layouts: the
// native layout in versions 0 to 3, and the 16- and 32-bit .RES layouts. The
// resource compiler (rescompile.cpp) writes the shipped files with it, and
// tests take from it the exact file, or the exact damage, they need (the
// image says where each part landed). Standard C++ only, so the build tool
// can carry it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace resfile_writer {

struct ResId {
    bool is_name = false;
    uint16_t number = 0;
    std::string name;
    static ResId num(uint16_t n) { return ResId{false, n, {}}; }
    static ResId named(std::string s) { return ResId{true, 0, std::move(s)}; }
};

struct Resource {
    ResId type;
    ResId name;
    uint16_t language = 0;
    uint8_t sublanguage = 0;
    uint16_t memory_flags = 0x1030;
    std::string data;
};

enum class Format { native0, native1, native2, native3, res16, res32 };
const char* format_name(Format f);
constexpr Format kAllFormats[] = {Format::native0, Format::native1, Format::native2,
                                  Format::native3, Format::res16,   Format::res32};

// message id -> text (at most 255 bytes)
using Messages = std::map<int32_t, std::string>;

// The data of one string-table resource: 16 length-prefixed strings.
std::string string_table_data(const std::vector<std::string>& strings);
// String-table resources (type 6) holding the messages, one per block of 16
// ids (named id / 16 + 1), in id order; ids without a text get an empty
// string.
std::vector<Resource> string_tables(const Messages& messages);

// Where the parts of an image landed.
struct Image {
    std::string bytes;
    size_t directory_offset = 0;             // native: the directory
    std::vector<size_t> type_entries;        // native: each type entry
    std::vector<size_t> name_entries;        // native: each name entry
    std::vector<size_t> data_offsets;        // every resource written, in order
    std::vector<size_t> header_offsets;      // .RES: each header (after the leading one)
};

struct Options {
    uint16_t target_system = 1;   // the native extension header (versions 1 to 3)
    uint16_t version_field = 0;   // nonzero: written as the version instead
};

// Native layout: header, the resources' data, then the directory. Types and
// names are grouped in order of first appearance; versions 0 and 1 write one
// name entry per resource (language 0), versions 2 and 3 one per name with
// its language entries. Aborts on what the layout cannot hold (a name longer
// than 255 characters below version 3).
Image build(Format format, const std::vector<Resource>& resources, const Options& options = {});
// The messages as string tables in the format.
Image build_messages(Format format, const Messages& messages, const Options& options = {});

void put_u16le(std::string& bytes, size_t offset, uint16_t value);
void put_u32le(std::string& bytes, size_t offset, uint32_t value);
void add_u16le(std::string& bytes, uint16_t value);
void add_u32le(std::string& bytes, uint32_t value);

// A 16-byte trailer record {signature, 10 bytes, size} at the end.
void add_trailer(std::string& bytes, uint16_t signature, uint32_t size);

}  // namespace resfile_writer
