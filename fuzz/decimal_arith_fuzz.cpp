// Fuzz target for the decimal arithmetic on records decoded from fuzz bytes:
// any count, any sign and exponent byte, pairs above 99. Each record sits in
// a block of exactly its 2 + count bytes and each result in one of P + 2
// bytes (or the operand's size when out aliases it), so nothing is read past
// a count or written past P + 2 bytes unseen. Every result is in normal form;
// for well-formed operands the signs of sums, differences and products agree
// with compare.
// Input: P, p, s, a normalising exponent, then the two records.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/decimal_fuzz.h"
#include "fuzz/fuzz_entry.h"

namespace decimal_arith_fuzz {

using namespace fuzz_decimal;

namespace {

std::vector<uint8_t> take_record(Cursor& in) {
    const uint8_t count = in.u8();
    std::vector<uint8_t> r = exact(2 + static_cast<size_t>(count));
    r[0] = count;
    r[1] = in.u8();
    for (size_t i = 0; i < count; ++i) r[2 + i] = in.u8();
    return r;
}

using BinaryOp = void (*)(a_decimal*, const a_decimal*, const a_decimal*, int);

// op into a fresh block, then with out aliasing a and b: the same result.
std::vector<uint8_t> run(BinaryOp op, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int pairs) {
    const size_t room = decimal_buffer_size(pairs);
    std::vector<uint8_t> out = exact(room);
    op(out.data(), a.data(), b.data(), pairs);
    require(is_normal(out.data(), pairs));
    const std::vector<uint8_t> want(out.begin(), out.begin() + static_cast<long>(decimal_size(out.data())));
    for (int which = 0; which < 2; ++which) {
        const std::vector<uint8_t>& self = which == 0 ? a : b;
        std::vector<uint8_t> buf = exact(room > self.size() ? room : self.size());
        memcpy(buf.data(), self.data(), self.size());
        op(buf.data(), which == 0 ? buf.data() : a.data(), which == 0 ? b.data() : buf.data(), pairs);
        require(memcmp(buf.data(), want.data(), want.size()) == 0);
    }
    return want;
}

int sign_of_record(const std::vector<uint8_t>& r) {
    if (r[0] == 0) return 0;
    return decimal_is_negative(r.data()) ? -1 : 1;
}

}  // namespace

ZRV_FUZZ_ENTRY(decimal_arith)(const uint8_t* data, size_t size) {
    Cursor in{data, size};
    const int pairs = in.u8();
    const int p = in.u8();
    const int s = static_cast<int8_t>(in.u8());
    const int exponent = static_cast<int8_t>(in.u8()) + 64;
    const std::vector<uint8_t> a = take_record(in);
    const std::vector<uint8_t> b = take_record(in);
    const bool well_formed = is_normal(a.data(), kDecimalMaxPairs) && is_normal(b.data(), kDecimalMaxPairs) &&
                             !decimal_is_invalid(a.data()) && !decimal_is_invalid(b.data());

    const std::vector<uint8_t> sum = run(decimal_add_pairs, a, b, pairs);
    const std::vector<uint8_t> diff = run(decimal_sub_pairs, a, b, pairs);
    const std::vector<uint8_t> product = run(decimal_mul_pairs, a, b, pairs);
    (void)run(decimal_div_pairs, a, b, pairs);
    (void)run(decimal_div_pairs, b, a, pairs);

    const int ab = decimal_compare(a.data(), b.data());
    require(sign_of(ab) == -sign_of(decimal_compare(b.data(), a.data())));
    require(decimal_compare(a.data(), a.data()) == 0);
    if (well_formed) {
        // Cutting toward zero never flips a sign; it can only reach zero
        // through underflow, and overflow gives the invalid value.
        if (!decimal_is_invalid(diff.data())) {
            if (ab == 0) require(diff[0] == 0);
            else if (diff[0] != 0) require(sign_of_record(diff) == sign_of(ab));
        }
        if (!decimal_is_invalid(product.data()) && product[0] != 0)
            require(sign_of_record(product) == sign_of_record(a) * sign_of_record(b));
        const std::vector<uint8_t> zero = {0, kDecimalZeroByte};
        const int a_sign = sign_of(decimal_compare(a.data(), zero.data()));
        const int b_sign = sign_of(decimal_compare(b.data(), zero.data()));
        if (!decimal_is_invalid(sum.data()) && sum[0] != 0 && a_sign == b_sign) require(sign_of_record(sum) == a_sign);
    }

    // One object minus itself: zero, whatever it holds.
    std::vector<uint8_t> self = a;
    decimal_sub_pairs(self.data(), self.data(), self.data(), pairs);
    require(self[0] == 0 && self[1] == kDecimalZeroByte);

    std::vector<uint8_t> out = exact(decimal_buffer_size(pairs));
    decimal_normalize_pairs(out.data(), a.data(), exponent, pairs);
    require(is_normal(out.data(), pairs));

    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> v = exact(a.size() > decimal_buffer_size(pairs) ? a.size() : decimal_buffer_size(pairs));
        memcpy(v.data(), a.data(), a.size());
        (round ? decimal_round_pairs : decimal_truncate_pairs)(v.data(), p, s, pairs);
        if (well_formed && a[0] <= pairs) require(is_normal(v.data(), pairs));
    }

    std::vector<uint8_t> copy = exact(a.size());
    decimal_abs(copy.data(), a.data());
    decimal_negate(copy.data(), copy.data());

    (void)decimal_to_int32(a.data());
    (void)decimal_to_int64(a.data());
    (void)decimal_fits_int32(a.data());
    (void)decimal_fits_uint32(a.data());
    (void)decimal_fits_int64(a.data());
    (void)decimal_fits_uint64(a.data());
    int scale;
    (void)decimal_integer_digits(a.data(), &scale);
    (void)decimal_digit_count(a.data(), &scale);
    std::vector<uint8_t> text = exact(static_cast<size_t>(p) + 1);
    require(decimal_format(a.data(), reinterpret_cast<char*>(text.data()), p, s) <= static_cast<size_t>(p));
    std::vector<uint8_t> bcd = exact(decimal_bcd_size(p));
    const int bcd_ok = decimal_to_bcd(a.data(), bcd.data(), p, s);
    require(bcd_ok == 0 || bcd_ok == 1);
    return 0;
}

}  // namespace decimal_arith_fuzz
