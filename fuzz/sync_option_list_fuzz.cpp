// Fuzz target for the reload script's OPTION list of a synchronisation
// definition (ConvertSyncOptions): the catalogue's "name=value;" text turned
// into name='value' pairs. Input: one byte (bit 0: the client charset is
// Shift-JIS, else single-byte), then the option text up to its first NUL.
// The list must read back, by the server's literal and identifier rules,
// as exactly the pairs the text holds: names without their outer blanks,
// values from the first "=" to the ";" or the end, nameless pairs left out.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "utils/ut_chartab.h"
#include "vostras/unload/unload_writers.h"

namespace sync_option_list_fuzz {

using tool_fuzz::fail;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs expected_pairs(const std::string& text) {
    Pairs out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(at, end - at);
        at = end + 1;
        const size_t equals = pair.find('=');
        std::string name = pair.substr(0, equals);
        const size_t first = name.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
        out.emplace_back(name, equals == std::string::npos ? "" : pair.substr(equals + 1));
    }
    return out;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail();
}

bool word_byte(char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

Pairs read_list(const std::string& list) {
    Pairs out;
    size_t i = 0;
    const size_t n = list.size();
    while (true) {
        std::string name;
        if (i < n && list[i] == '"') {
            for (++i;; ++i) {
                if (i >= n) fail();
                if (list[i] == '"') {
                    if (i + 1 < n && list[i + 1] == '"') {
                        name += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += list[i];
            }
        } else {
            while (i < n && word_byte(list[i])) name += list[i++];
            if (name.empty()) fail();
        }
        if (i + 1 >= n || list[i] != '=' || list[i + 1] != '\'') fail();
        i += 2;
        std::string value;
        while (true) {
            if (i >= n) fail();
            const auto b = (unsigned char)list[i];
            if (b < 0x20) fail();
            const size_t length = (size_t)ut_char_len(b);
            if (length > 1 && i + length <= n) {
                value.append(list, i, length);
                i += length;
            } else if (b == '\'') {
                if (i + 1 < n && list[i + 1] == '\'') {
                    value += '\'';
                    i += 2;
                } else {
                    ++i;
                    break;
                }
            } else if (b == '\\') {
                if (i + 1 < n && list[i + 1] == '\\') {
                    value += '\\';
                    i += 2;
                } else if (i + 3 < n && list[i + 1] == 'x') {
                    value += (char)(hex(list[i + 2]) * 16 + hex(list[i + 3]));
                    i += 4;
                } else {
                    fail();
                }
            } else {
                value += (char)b;
                ++i;
            }
        }
        out.emplace_back(std::move(name), std::move(value));
        if (i == n) return out;
        if (list[i] != ',') fail();
        ++i;
    }
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_option_list)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tool_fuzz::use_charset((data[0] & 1) != 0);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string options = text.c_str();
    const Pairs expected = expected_pairs(options);
    char* list = ConvertSyncOptions(options.c_str());
    if (list == nullptr) {
        if (!expected.empty()) fail();
        return 0;
    }
    const std::string written = list;
    ut_free(list);
    if (read_list(written) != expected) fail();
    return 0;
}

}  // namespace sync_option_list_fuzz
