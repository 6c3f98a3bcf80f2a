// The get-data pieces every long-value path is run through: what a server
// may choose (the value whole, or cut into pieces smaller than asked) and
// what a damaging proxy does to a piece. The one oracle, on every path:
// the value whole and exact, or an error at the call that met the damage,
// never a value cut or grown under success.
#pragma once
#include <cstdint>
#include <string>

#include "tests/support/damaging_proxy.h"

namespace get_data_pieces {

using D = wire::DamagingProxy::Damage;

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
