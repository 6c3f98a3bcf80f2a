// The AVX-512 division kernel at the edges the equivalence tables do not
// reach: records and results against a page that faults on any access (the
// kernel's masked loads and stores must keep to the bytes of a record), and
// dividends of up to 32 pairs moved over the whole range the kernel takes,
// each checked against the portable code on the same machine.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_internal.h"
#include "tests/odbc/decimal/decimal_test_util.h"

namespace div512_test {

using dectest::Bytes;
using dectest::show;

// The quotient from the portable code and from the kernel, with the
// kernel's switch put back afterwards.
Bytes divide_with(bool vector, const a_decimal* a, const a_decimal* b, int pairs) {
    decimal_detail::g_vector_kernels.store(vector);
    uint8_t out[kDecimalMaxBytes];
    decimal_div_pairs(out, a, b, pairs);
    decimal_detail::g_vector_kernels.store(decimal_detail::vector_kernels_supported());
    return dectest::bytes_of(out);
}

class DecimalDiv512 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!decimal_detail::vector_kernels_supported()) GTEST_SKIP() << "no AVX-512 kernels here";
    }
};

// Three pages, the first and the last without access: a block placed flush
// against either guard faults on a byte read or written beyond it.
class GuardedPages {
public:
    GuardedPages() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = static_cast<uint8_t*>(p);
        EXPECT_EQ(mprotect(base_, page_, PROT_NONE), 0);
        EXPECT_EQ(mprotect(base_ + 2 * page_, page_, PROT_NONE), 0);
    }
    ~GuardedPages() { munmap(base_, 3 * page_); }
    // n bytes ending at the upper guard, or starting at the lower one.
    uint8_t* at_end(size_t n) { return base_ + 2 * page_ - n; }
    uint8_t* at_start() { return base_ + page_; }

private:
    size_t page_;
    uint8_t* base_;
};

TEST_F(DecimalDiv512, RecordsAndResultFlushAgainstFaultingPages) {
    // Dividends and divisors of the lengths the kernel takes, in normal
    // form and with zero pairs at the ends, at precisions that fill the
    // result or cut it.
    const char* dividends[] = {"7", "123456789", "3141592653589793238", "31415926535897932384626433832795028841",
                               "0.000000000000000000000000000000000000000000000000000000000001",
                               "9999999999999999999999999999999999999999999999999999999999999999"};
    const char* divisors[] = {"3", "314159265", "3141592653589793238", "0.0000000000000007", "18446744073709551615"};
    GuardedPages a_pages, b_pages, out_pages;
    for (const char* ta : dividends)
        for (const char* tb : divisors)
            for (int pairs : {1, 5, 10, 20, 21, 32})
                for (int zeros : {0, 3}) {
                    Bytes a = dectest::dec(ta), b = dectest::dec(tb);
                    // Zero pairs on top change nothing but the scan.
                    a.insert(a.end(), static_cast<size_t>(zeros), 0);
                    a[0] = static_cast<uint8_t>(a.size() - 2);
                    const Bytes want = divide_with(false, a.data(), b.data(), pairs);
                    for (bool a_at_end : {true, false})
                        for (bool b_at_end : {true, false}) {
                            uint8_t* pa = a_at_end ? a_pages.at_end(a.size()) : a_pages.at_start();
                            uint8_t* pb = b_at_end ? b_pages.at_end(b.size()) : b_pages.at_start();
                            memcpy(pa, a.data(), a.size());
                            memcpy(pb, b.data(), b.size());
                            // The result's buffer holds exactly P + 2 bytes.
                            a_decimal* out = out_pages.at_end(decimal_buffer_size(pairs));
                            decimal_div_pairs(out, pa, pb, pairs);
                            EXPECT_EQ(show(out), show(want)) << ta << " / " << tb << " P=" << pairs << " zeros=" << zeros;
                        }
                }
}

// A record of `count` significant pairs (top and bottom non-zero) with
// `below` zero pairs under them and `above` over them.
Bytes spanned(int below, int count, int above, int exponent, bool negative, unsigned seed) {
    Bytes d(2 + static_cast<size_t>(below + count + above), 0);
    d[0] = static_cast<uint8_t>(below + count + above);
    d[1] = static_cast<uint8_t>(exponent | (negative ? 0 : kDecimalPositive));
    for (int i = 0; i < count; ++i) d[2 + static_cast<size_t>(below + i)] = static_cast<uint8_t>((seed * 37 + 11 * i) % 100);
    d[2 + static_cast<size_t>(below)] = static_cast<uint8_t>(1 + seed % 99);
    d[1 + static_cast<size_t>(below + count)] = static_cast<uint8_t>(1 + (seed / 3) % 99);
    return d;
}

TEST_F(DecimalDiv512, DividendMovedOverTheWholeRange) {
    // The dividend lands in the quotient's place moved by shift - x_low,
    // from 31 pairs down (one pair, precision 31) to 31 pairs up (32 pairs
    // with 31 zeros below, or 32 significant pairs, precision 0); the
    // shifted dividend fills 1 to 32 pairs, and 33 leaves it to the
    // portable code.
    const int kBelow[] = {0, 1, 7, 8, 23, 31};
    const int kCount[] = {1, 2, 8, 9, 16, 17, 24, 25, 31, 32};
    const int kDivisor[][2] = {{0, 1}, {0, 5}, {0, 10}, {3, 8}, {22, 10}, {0, 11}};
    const int kPairs[] = {0, 1, 2, 10, 20, 21, 22, 30, 31, 32, 255};
    const int kExponents[] = {1, 2, 33, 64, 127};
    unsigned seed = 1;
    for (int below : kBelow)
        for (int count : kCount) {
            if (below + count > 32) continue;
            for (const auto& y : kDivisor)
                for (int pairs : kPairs)
                    for (int ea : kExponents) {
                        ++seed;
                        const Bytes a = spanned(below, count, seed % 3 == 0 ? 1 : 0, ea, seed & 1, seed);
                        const Bytes b = spanned(y[0], y[1], 0, kExponents[seed % 5], seed & 2, seed * 7);
                        const Bytes want = divide_with(false, a.data(), b.data(), pairs);
                        const Bytes got = divide_with(true, a.data(), b.data(), pairs);
                        ASSERT_EQ(show(got), show(want)) << show(a) << " / " << show(b) << " P=" << pairs;
                    }
        }
}

TEST_F(DecimalDiv512, QuotientsWhoseLowestKeptPairIsZero) {
    // Exact quotients end in zero pairs where the kernel guesses the lowest
    // kept pair; others come out zero, or beyond the exponent's range.
    const struct {
        const char *a, *b;
        int pairs;
    } cases[] = {
        {"1", "4", 20},        {"10", "4", 20},  {"1", "3", 20},       {"100000000000000000000", "1", 5},
        {"1", "8", 1},         {"2", "0.01", 1}, {"7", "70000000", 3}, {"0.0000001", "1000000000000000000", 20},
        {"1e120", "1e-120", 10}, {"1e-120", "1e120", 10},
    };
    for (const auto& c : cases) {
        const Bytes a = dectest::dec(c.a), b = dectest::dec(c.b);
        EXPECT_EQ(show(divide_with(true, a.data(), b.data(), c.pairs)), show(divide_with(false, a.data(), b.data(), c.pairs)))
            << c.a << " / " << c.b << " P=" << c.pairs;
    }
}

}  // namespace div512_test
