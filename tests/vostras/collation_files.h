// Collation definition files for the tests: a parse of a file through
// DBParseCollation (or DBParseCollationLabel) with what its two callbacks
// received kept apart (errors, warnings), and readers of the data block it
// filled. Tests of the exports (through libvostra9.so) and of the writers
// (through the static library) share it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vostra9.h"

namespace vostras_test {

struct ParseCallbacks {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

inline ParseCallbacks& parse_callbacks() {
    static ParseCallbacks c;
    return c;
}

inline int record_parse_error(const char* text) {
    parse_callbacks().errors.push_back(text != nullptr ? text : "(null)");
    return 0;
}

inline int record_parse_warning(const char* text) {
    parse_callbacks().warnings.push_back(text != nullptr ? text : "(null)");
    return 0;
}

// Offsets of the tables in the data block.
constexpr size_t kSortAt = DB_COLLATION_ORDER_OFFSET;
constexpr size_t kCaselessAt = kSortAt + 256;
constexpr size_t kUpperAt = kSortAt + 512;
constexpr size_t kLowerAt = kSortAt + 768;
constexpr size_t kClassesAt = kSortAt + 1024;

struct Parsed {
    int result = -1;
    std::vector<uint8_t> block;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    std::string text_at(size_t offset) const { return reinterpret_cast<const char*>(block.data() + offset); }
    std::string label() const { return text_at(DB_COLLATION_LABEL_OFFSET); }
    std::string name() const { return text_at(DB_COLLATION_NAME_OFFSET); }
    std::string cs_label() const { return text_at(DB_COLLATION_CS_LABEL_OFFSET); }
    std::string case_label() const { return text_at(DB_COLLATION_CASE_LABEL_OFFSET); }
    std::string caseless_label() const { return text_at(DB_COLLATION_CASELESS_LABEL_OFFSET); }
    std::string jdk_label() const { return text_at(DB_COLLATION_JDK_LABEL_OFFSET); }
    int sort(int b) const { return block[kSortAt + b]; }
    int caseless(int b) const { return block[kCaselessAt + b]; }
    int upper(int b) const { return block[kUpperAt + b]; }
    int lower(int b) const { return block[kLowerAt + b]; }
    int classes(int b) const { return block[kClassesAt + b]; }
    const uint8_t* order() const { return block.data() + DB_COLLATION_ORDER_OFFSET; }
    // Everything the parser writes: the block from the label on.
    std::vector<uint8_t> written() const {
        return std::vector<uint8_t>(block.begin() + DB_COLLATION_LABEL_OFFSET, block.end());
    }
};

// The block starts as 0xA5 bytes, so that what the parser leaves alone shows.
inline Parsed parse_collation(const char* path, uint8_t flags = DB_COLLATION_NO_UNASSIGNED_WARNINGS,
                              bool label_only = false, uint16_t version = VOSTRAS_INTERFACE_VERSION) {
    parse_callbacks() = ParseCallbacks{};
    Parsed p;
    p.block.assign(DB_COLLATION_BLOCK_SIZE, 0xA5);
    const DBCollationParseParms parms{version, path, p.block.data(), record_parse_error, record_parse_warning, flags};
    p.result = label_only ? DBParseCollationLabel(&parms) : DBParseCollation(&parms);
    p.errors = parse_callbacks().errors;
    p.warnings = parse_callbacks().warnings;
    return p;
}

inline Parsed parse_collation(const std::string& path, uint8_t flags = DB_COLLATION_NO_UNASSIGNED_WARNINGS,
                              bool label_only = false) {
    return parse_collation(path.c_str(), flags, label_only);
}

}  // namespace vostras_test
