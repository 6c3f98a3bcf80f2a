// The tests' reader of what the SQL text writer writes: it turns a literal
// body back into its bytes, in escape mode ("\xHH", a doubled backslash, a
// doubled quote, characters of the charset's lengths copied) or in plain
// mode (a doubled quote). Used as the oracle of the writer's property test
// and fuzz target: what is read back must equal what went in.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace logscan_test {

// classes: the charset's 256 lead-byte lengths (null: every byte is one).
inline std::optional<std::string> read_escaped(const std::string& body, char quote, const uint8_t* lengths) {
    std::string out;
    size_t i = 0;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;  // the writer uses upper case only
    };
    while (i < body.size()) {
        const auto c = (uint8_t)body[i];
        if (c == '\\') {
            if (i + 1 >= body.size()) return std::nullopt;
            if (body[i + 1] == '\\') {
                out += '\\';
                i += 2;
                continue;
            }
            if (body[i + 1] != 'x' || i + 3 >= body.size()) return std::nullopt;
            const int hi = hex(body[i + 2]), lo = hex(body[i + 3]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += (char)(hi * 16 + lo);
            i += 4;
            continue;
        }
        if (c == (uint8_t)quote) {
            if (i + 1 >= body.size() || body[i + 1] != quote) return std::nullopt;
            out += quote;
            i += 2;
            continue;
        }
        if (c < 0x20) return std::nullopt;  // control bytes never travel raw
        const size_t n = lengths != nullptr ? lengths[c] : 1;
        if (i + n > body.size()) return std::nullopt;
        out.append(body, i, n);
        i += n;
    }
    return out;
}

inline std::optional<std::string> read_plain(const std::string& body, char quote) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == quote) {
            if (i + 1 >= body.size() || body[i + 1] != quote) return std::nullopt;
            ++i;
        }
        out += body[i];
    }
    return out;
}

// A whole literal: the quotes around the body.
inline std::optional<std::string> read_literal(const std::string& text, char quote, bool escape,
                                               const uint8_t* lengths) {
    if (text.size() < 2 || text.front() != quote || text.back() != quote) return std::nullopt;
    const std::string body = text.substr(1, text.size() - 2);
    return escape ? read_escaped(body, quote, lengths) : read_plain(body, quote);
}

}  // namespace logscan_test
