// The get-data pieces every long-value path is run through: what a server
// may choose (the value whole, or cut into pieces smaller than asked) and
// what a damaging proxy does to a piece. The one oracle, on every path:
// the value whole and exact, or an error at the call that met the damage,
// never a value cut or grown under success.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/damaging_proxy.h"

namespace get_data_pieces {

using D = wire::DamagingProxy::Damage;

// `n` letters that differ from one piece to the next.
inline std::string letters(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return out;
}

// `n` bytes of a pattern that repeats only every 251.
inline std::string pattern(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(i % 251);
    return out;
}

inline std::string hex_of(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Rows 1 and 2 of table p: a text (column 1) and a binary value (column 2)
// of 100,000 and of 8,000 bytes.
inline const std::string& value(int id, int column) {
    static const std::string values[2][2] = {{letters(100000), pattern(100000)}, {letters(8000), pattern(8000)}};
    return values[id - 1][column - 1];
}

inline constexpr char kCreateTable[] = "CREATE TABLE p(id INT PRIMARY KEY, t LONG VARCHAR, b LONG BINARY)";

// The insert of row `id` of table p.
inline std::string insert_row(int id) {
    return "INSERT INTO p VALUES (" + std::to_string(id) + ", '" + value(id, 1) + "', x'" + hex_of(value(id, 2)) +
           "')";
}

struct Case {
    const char* what;
    D damage;
    bool honest;  // a shape a server may choose: the value whole
    bool direct() const { return std::string(what) == "direct"; }
};

inline constexpr Case kCases[] = {
    {"direct", D::none, true},
    {"undamaged", D::none, true},
    {"halved pieces", D::halved_piece, true},
    {"no more to come", D::no_more_to_come, false},
    {"short piece", D::short_piece, false},
    {"long piece", D::long_piece, false},
    {"no piece", D::no_piece, false},
};

// Every read of a case: rows 1 (the long value) and 2, columns 1 (text) and
// 2 (binary), in pieces of 64 and 8000; `read(id, column, piece)`.
template <class Read>
void each_read(const Case& c, Read read) {
    for (int id : {1, 2})
        for (int column : {1, 2})
            for (int32_t piece : {64, 8000}) {
                // Halving each piece of a long value down to a byte asks a
                // dozen times a call: enough with big calls.
                if (c.damage == D::halved_piece && id == 1 && piece == 64) continue;
                read(id, column, piece);
            }
}

}  // namespace get_data_pieces
