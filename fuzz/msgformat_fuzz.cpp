// Fuzz target for the message formatter, whose texts come from resource files
// on disk. Input: one byte choosing the output size (its low 6 bits, plus 1)
// and the form (its top 2 bits: typed values, array, block, by-position
// values past the text's needs), then the text up to a NUL, then for the
// block form the block. The block is copied into exactly its length, so a
// read past it is caught; the output must be terminated within its size and
// its length must be the result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/ut_msg.h"

#include "fuzz/fuzz_entry.h"

namespace msgformat_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

}  // namespace

ZRV_FUZZ_ENTRY(msgformat)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t out_size = (data[0] & 0x3F) + 1;
    const int form = data[0] >> 6;
    const uint8_t* rest = data + 1;
    const size_t rest_len = size - 1;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(rest, 0, rest_len));
    const size_t text_len = nul != nullptr ? (size_t)(nul - rest) : rest_len;
    const std::string text(reinterpret_cast<const char*>(rest), text_len);
    std::vector<char> block;
    if (nul != nullptr) block.assign(reinterpret_cast<const char*>(nul + 1), reinterpret_cast<const char*>(data + size));

    std::vector<char> out(out_size + 8, '\x5A');
    size_t n = 0;
    switch (form) {
        case 0: {
            const ut_msg_arg args[] = {"s", -7, 7u, 'c', (long long)INT64_MIN, nullptr};
            n = ut_msg_format_va(out.data(), out_size, text.c_str(), {args, sizeof args / sizeof args[0]});
            break;
        }
        case 1: {
            const char* argv[] = {"a", "%%b%", "", nullptr};
            n = ut_msg_format_argv(out.data(), out_size, text.c_str(), argv);
            break;
        }
        case 2: {
            std::vector<char> exact(block);
            n = ut_msg_format_block(out.data(), out_size, text.c_str(), exact.empty() ? nullptr : exact.data(), exact.size());
            break;
        }
        default:
            n = ut_msg_format_va(out.data(), out_size, text.c_str(), {nullptr, 0});
            break;
    }
    if (n >= out_size || out[n] != '\0' || strlen(out.data()) != n) fail();
    for (size_t i = out_size; i < out.size(); ++i) {
        if (out[i] != '\x5A') fail();
    }
    return 0;
}

}  // namespace msgformat_fuzz
