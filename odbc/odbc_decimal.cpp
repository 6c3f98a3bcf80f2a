// Arithmetic on base-100 decimal records (odbc_decimal.h): the operand
// reader, the normaliser, add, subtract, compare, abs, negate, truncate and
// round. Every intermediate value lives in a stack array, so an operation
// reads its operands whole before it writes its result, which is what lets
// out be the same buffer as an operand. Multiply and divide live beside it
// (odbc_decimal_muldiv.cpp), and so do the conversions to and from other
// forms (odbc_decimal_conv.cpp).
#include <cstring>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_internal.h"

namespace decimal_detail {

namespace {

bool has_pair_above_99(const uint8_t* p, int n) {
    uint64_t marks = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, sizeof w);
        marks |= pairs_above_99(w);
    }
    bool above = marks != 0;
    for (; i < n; ++i) above |= p[i] > 99;
    return above;
}

}  // namespace

Operand read_operand(const a_decimal* d) {
    Operand o;
    int n = d[0];
    const uint8_t* p = d + 2;
    o.bad = (d[1] & kDecimalExponentMask) == 0 || has_pair_above_99(p, n);
    o.negative = (d[1] & kDecimalPositive) == 0;
    while (n > 0 && p[n - 1] == 0) --n;
    int k = 0;
    while (k < n && p[k] == 0) ++k;
    o.pairs = p + k;
    o.count = n - k;
    o.exponent = (d[1] & kDecimalExponentMask) + k;
    return o;
}

void put_normalized(a_decimal* out, const uint8_t* pairs, int n, bool negative, long long exponent, int pairs_kept) {
    const int limit = clamp_pairs(pairs_kept);
    // Products and quotients come with many zero pairs on top: skipped eight
    // at a time.
    uint64_t word;
    while (n >= 8 && (memcpy(&word, pairs + n - 8, sizeof word), word == 0)) n -= 8;
    while (n > 0 && pairs[n - 1] == 0) --n;
    int k = n > limit ? n - limit : 0;
    while (k + 8 <= n && (memcpy(&word, pairs + k, sizeof word), word == 0)) k += 8;
    while (k < n && pairs[k] == 0) ++k;
    const long long e = exponent + k;
    // Underflow drops the whole value, not only the pairs below exponent 1.
    if (n == k || e < 1) {
        decimal_set_zero(out);
    } else if (e > kDecimalExponentMask) {
        decimal_set_invalid(out);
    } else {
        memmove(out + 2, pairs + k, static_cast<size_t>(n - k));
        out[0] = static_cast<uint8_t>(n - k);
        out[1] = static_cast<uint8_t>((negative ? 0 : kDecimalPositive) | e);
    }
}

namespace {

// Magnitudes of two pair arrays aligned on their lowest pair, both without a
// zero pair at the top.
int compare_aligned(const uint8_t* u, int nu, const uint8_t* w, int nw) {
    if (nu != nw) return nu - nw;
    for (int i = nu - 1; i >= 0; --i)
        if (u[i] != w[i]) return u[i] - w[i];
    return 0;
}

}  // namespace

void add_operands(a_decimal* out, const Operand& a, const Operand& b, int pairs_kept) {
    if (a.bad || b.bad) {
        decimal_set_invalid(out);
        return;
    }
    const int limit = clamp_pairs(pairs_kept);
    const bool a_is_x = a.exponent >= b.exponent;
    const Operand& x = a_is_x ? a : b;
    const Operand& y = a_is_x ? b : a;
    if (y.count == 0 || x.count == 0) {
        const Operand& v = y.count == 0 ? x : y;
        put_normalized(out, v.pairs, v.count, v.negative, v.exponent, limit);
        return;
    }
    const int shift = x.exponent - y.exponent;
    // y below x's lowest pair and below the kept pairs: nothing of it, not even
    // a carry or a borrow, reaches the result. With the signs apart a borrow
    // always would, so that case is added out.
    if (x.negative == y.negative && y.count <= shift && y.count + limit <= x.count + shift) {
        put_normalized(out, x.pairs, x.count, x.negative, x.exponent, limit);
        return;
    }
    // x with shift zero pairs below, aligned with y.
    uint8_t u[kWorkPairs + 1];
    const int nu = x.count + shift;
    memset(u, 0, static_cast<size_t>(shift));
    memcpy(u + shift, x.pairs, static_cast<size_t>(x.count));
    const uint8_t* w = y.pairs;
    const int nw = y.count;

    uint8_t r[kWorkPairs + 2];
    int n = 0;
    bool negative = x.negative;
    if (x.negative == y.negative) {
        const int longest = nu > nw ? nu : nw;
        int carry = 0;
        for (int i = 0; i < longest; ++i) {
            int sum = (i < nu ? u[i] : 0) + (i < nw ? w[i] : 0) + carry;
            carry = sum >= 100;
            r[i] = static_cast<uint8_t>(carry ? sum - 100 : sum);
        }
        n = longest;
        if (carry) r[n++] = 1;
    } else {
        const int c = compare_aligned(u, nu, w, nw);
        if (c == 0) {
            decimal_set_zero(out);
            return;
        }
        const uint8_t* big = c > 0 ? u : w;
        const uint8_t* small = c > 0 ? w : u;
        const int nbig = c > 0 ? nu : nw;
        const int nsmall = c > 0 ? nw : nu;
        negative = c > 0 ? x.negative : y.negative;
        int borrow = 0;
        for (int i = 0; i < nbig; ++i) {
            int diff = big[i] - (i < nsmall ? small[i] : 0) - borrow;
            borrow = diff < 0;
            r[i] = static_cast<uint8_t>(borrow ? diff + 100 : diff);
        }
        n = nbig;
    }
    put_normalized(out, r, n, negative, y.exponent, limit);
}

}  // namespace decimal_detail

using namespace decimal_detail;

namespace {

// Reads a value that truncate or round work on in place; false when there
// is nothing to do: zero and invalid stay as they are, a malformed record
// becomes the invalid value.
bool read_in_place(a_decimal* value, Operand* v) {
    if (decimal_is_invalid(value)) return false;
    *v = read_operand(value);
    if (v->bad) decimal_set_invalid(value);
    return !v->bad && v->count != 0;
}

void truncate_value(a_decimal* value, int p, int s, int pairs_kept) {
    Operand v;
    if (!read_in_place(value, &v)) return;
    const long long pc = clamp_digits(p), sc = clamp_digits(s);
    const long long allowed = pc > sc ? pc - sc : 0;
    const long long limit = (allowed + 1) / 2;
    const long long integer_pairs = static_cast<long long>(v.count) + v.exponent - kDecimalBias;
    if (integer_pairs > limit ||
        (integer_pairs == limit && integer_pairs > 0 && (allowed & 1) && v.pairs[v.count - 1] >= 10)) {
        decimal_set_invalid(value);
        return;
    }
    // k: the pair holding the last fraction digit to keep.
    const long long k = kDecimalBias - floor_half(sc + 1) - v.exponent;
    if (k >= v.count) {
        decimal_set_zero(value);
        return;
    }
    if (k < 0) return;
    uint8_t w[kDecimalMaxPairs];
    memcpy(w, v.pairs, static_cast<size_t>(v.count));
    if (sc & 1) w[k] = static_cast<uint8_t>(w[k] / 10 * 10);
    memset(w, 0, static_cast<size_t>(k));
    put_normalized(value, w, v.count, v.negative, v.exponent, pairs_kept);
}

}  // namespace

void decimal_normalize_pairs(a_decimal* out, const a_decimal* in, int exponent, int pairs) {
    for (int i = 0; i < in[0]; ++i) {
        if (in[2 + i] > 99) {
            decimal_set_invalid(out);
            return;
        }
    }
    put_normalized(out, in + 2, in[0], decimal_is_negative(in), exponent, pairs);
}

void decimal_normalize(a_decimal* out, const a_decimal* in, int exponent, int digits) {
    decimal_normalize_pairs(out, in, exponent, decimal_pairs_for_digits(digits));
}

void decimal_add_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    add_operands(out, read_operand(a), read_operand(b), pairs);
}

void decimal_add(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_add_pairs(out, a, b, decimal_pairs_for_digits(digits));
}

void decimal_sub_pairs(a_decimal* out, const a_decimal* a, const a_decimal* b, int pairs) {
    if (a == b) {
        decimal_set_zero(out);
        return;
    }
    // b's sign is flipped in the read copy, so b itself is never written.
    Operand nb = read_operand(b);
    nb.negative = !nb.negative;
    add_operands(out, read_operand(a), nb, pairs);
}

void decimal_sub(a_decimal* out, const a_decimal* a, const a_decimal* b, int digits) {
    decimal_sub_pairs(out, a, b, decimal_pairs_for_digits(digits));
}

int decimal_compare(const a_decimal* a, const a_decimal* b) {
    const Operand x = read_operand(a), y = read_operand(b);
    const bool x_zero = x.bad || x.count == 0;
    const bool y_zero = y.bad || y.count == 0;
    if (x_zero) return y_zero ? 0 : (y.negative ? 1 : -1);
    if (y_zero) return x.negative ? -1 : 1;
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    const int sign = x.negative ? -1 : 1;
    const int top_x = x.exponent + x.count, top_y = y.exponent + y.count;
    if (top_x != top_y) return sign * (top_x - top_y);
    int i = x.count - 1, j = y.count - 1;
    for (; i >= 0 && j >= 0; --i, --j)
        if (x.pairs[i] != y.pairs[j]) return sign * (x.pairs[i] - y.pairs[j]);
    // The longer one holds more (non-zero) pairs below.
    return sign * (x.count - y.count);
}

void decimal_abs(a_decimal* out, const a_decimal* in) {
    if (out != in) memmove(out, in, decimal_size(in));
    out[1] |= kDecimalPositive;
}

void decimal_negate(a_decimal* out, const a_decimal* in) {
    if (out != in) memmove(out, in, decimal_size(in));
    if (out[0] != 0) out[1] ^= kDecimalPositive;
}

void decimal_truncate_pairs(a_decimal* value, int p, int s, int pairs) { truncate_value(value, p, s, pairs); }

void decimal_truncate(a_decimal* value, int p, int s, int digits) {
    truncate_value(value, p, s, decimal_pairs_for_digits(digits));
}

void decimal_round_pairs(a_decimal* value, int p, int s, int pairs) {
    Operand v;
    if (!read_in_place(value, &v)) return;
    const long long sc = clamp_digits(s);
    // Half a unit of the last kept digit: 50 in the pair below it for an even
    // scale, 5 in the units of its own pair for an odd one.
    const bool even = (sc & 1) == 0;
    const long long half_exponent = even ? kDecimalBias - sc / 2 - 1 : kDecimalBias - (sc + 1) / 2;
    if (v.exponent > half_exponent || v.exponent + v.count - 1 < half_exponent) {
        truncate_value(value, p, s, pairs);
        return;
    }
    const uint8_t half_pair = even ? 50 : 5;
    const Operand half{&half_pair, 1, static_cast<int>(half_exponent), v.negative, false};
    uint8_t sum[kDecimalMaxBytes];
    add_operands(sum, v, half, pairs);
    truncate_value(sum, p, s, pairs);
    memcpy(value, sum, decimal_size(sum));
}

void decimal_round(a_decimal* value, int p, int s, int digits) {
    decimal_round_pairs(value, p, s, decimal_pairs_for_digits(digits));
}
