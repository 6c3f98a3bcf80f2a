// Fuzz target for the descriptor value copies (get_descriptor_data and
// set_descriptor_data) on a variable of any type, length and contents and
// a caller's buffer of any length. Input: byte 0 bit 0 picks set over get;
// bytes 1-2 the variable's type word, 3-4 its length, 5-6 the caller's
// length (little-endian, signed); then the variable's bytes, then the
// caller's.
// - Every buffer is a heap block of exactly the size its side may use (the
//   variable: its length for texts and varying values, its type's storage
//   for the others; the caller: its length, and for a NUL-terminated value
//   its bytes and a NUL), so a read or write outside one stops the run.
// - The call reports 0 "00000", 101 "01004", or an error with nothing
//   copied; never another code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "esql/esql.h"

#include "fuzz/fuzz_entry.h"

namespace esql_descriptor_fuzz {

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Whether a variable of the code uses its length as its buffer's size.
bool sized_by_length(int16_t code) {
    switch (code) {
        case SQLDA_DATE:
        case SQLDA_TIME:
        case SQLDA_TIMESTAMP:
        case SQLDA_TEXT:
        case SQLDA_VARTEXT:
        case SQLDA_VARBINARY:
        case SQLDA_FIXTEXT: return true;
        default: return false;
    }
}

// A heap block of exactly n bytes (at least one, so it has an address),
// filled from the input as far as it reaches.
std::unique_ptr<uint8_t[]> block(size_t n, const uint8_t* from, size_t available) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[n > 0 ? n : 1]);
    memset(b.get(), 0xA5, n > 0 ? n : 1);
    if (n > 0) memcpy(b.get(), from, available < n ? available : n);
    return b;
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_descriptor)(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const bool set = (data[0] & 1) != 0;
    const auto type = static_cast<int16_t>(u16(data + 1));
    const auto length = static_cast<int16_t>(u16(data + 3));
    const auto caller_length = static_cast<int16_t>(u16(data + 5));
    const uint8_t* rest = data + 7;
    size_t left = size - 7;

    const int16_t code = db_type_code(type);
    const int32_t storage = db_storage_size(code, length);
    const size_t variable_size =
        sized_by_length(code) ? (length > 0 ? static_cast<size_t>(length) : 0) : (storage > 0 ? static_cast<size_t>(storage) : 0);
    auto variable = block(variable_size, rest, left);
    const size_t used = variable_size < left ? variable_size : left;
    rest += used;
    left -= used;
    // A negative length hands over a NUL-terminated value.
    const size_t caller_size = caller_length >= 0 ? static_cast<size_t>(caller_length) : left + 1;
    auto caller = block(caller_size, rest, left);
    if (caller_length < 0) caller[caller_size - 1] = 0;

    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    sql_descriptor* d = alloc_descriptor(&ca, 1);
    if (d == nullptr) return 0;
    set_descriptor_count(&ca, d, 1);
    d->var[0].type = type;
    d->var[0].length = length;
    d->var[0].data = variable.get();
    const int r = set ? set_descriptor_data(&ca, d, 1, type, caller.get(), caller_length, 0, 0)
                      : get_descriptor_data(&ca, d, 1, type, caller.get(), caller_length, 0, 0);
    if (r == 1 && !(ca.code == 0 && strcmp(ca.state, "00000") == 0) &&
        !(ca.code == 101 && strcmp(ca.state, "01004") == 0))
        abort();
    if (r == 0 && ca.code >= 0) abort();
    d->var[0].data = nullptr;
    dealloc_descriptor(&ca, d);
    return 0;
}

}  // namespace esql_descriptor_fuzz
