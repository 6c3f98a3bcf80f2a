// The decimal module takes no heap memory: every operation runs under the
// guarded allocator's counting hook and, in the sanitizer build, the
// sanitizer's own allocation hook, which sees every malloc of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include "odbc/odbc_decimal.h"
#include "odbc/odbc_decimal_numeric.h"
#include "tests/support/test_alloc_hook.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_mallocs{0};

#if defined(__SANITIZE_ADDRESS__)
void on_malloc(const volatile void*, size_t) {
    if (g_counting) ++g_mallocs;
}
void on_free(const volatile void*) {}
#endif

// Every operation of the module once, on operands that reach their long paths.
void every_operation() {
    uint8_t a[kDecimalMaxBytes], b[kDecimalMaxBytes], out[kDecimalMaxBytes];
    static const char kA[] = "-123456789012345678901234567890.123456789";
    static const char kB[] = "0.000987654321987654321";
    decimal_parse(kA, 0, a, 38, nullptr);
    decimal_parse(kB, sizeof kB - 1, b, 38, nullptr);
    decimal_parse_checked(" 12.345 ", 0, out, 5, 2, 38);
    decimal_normalize(out, a, 60, 38);
    decimal_add(out, a, b, 38);
    decimal_sub(out, a, b, 38);
    decimal_mul(out, a, b, 38);
    decimal_div(out, a, b, 38);
    decimal_div(out, b, a, 38);
    (void)decimal_compare(a, b);
    decimal_abs(out, a);
    decimal_negate(out, out);
    decimal_truncate(out, 40, 3, 38);
    decimal_round(out, 40, 3, 38);
    decimal_from_int64(INT64_MIN, out, 19);
    decimal_from_uint64(UINT64_MAX, out, 20);
    decimal_from_int32(INT32_MIN, out, 10);
    decimal_from_uint32(UINT32_MAX, out, 10);
    decimal_from_double(-1.25e-7, out, 38);
    (void)decimal_to_int64(a);
    (void)decimal_to_int32(out);
    (void)decimal_fits_int32(a);
    (void)decimal_fits_uint64(a);
    int scale;
    (void)decimal_integer_digits(a, &scale);
    (void)decimal_digit_count(a, &scale);
    char text[200];
    (void)decimal_format(a, text, 60, 5);
    (void)decimal_format_natural(a, text, 12);
    uint8_t bcd[20];
    (void)decimal_to_bcd(a, bcd, 38, 9);
    (void)decimal_from_bcd(bcd, 38, 9, out, 38);
    SQL_NUMERIC_STRUCT n;
    bool overflow;
    (void)odbc_bcd_to_numeric(bcd, 38, 0, &n, &overflow);
    (void)odbc_numeric_to_bcd(&n, bcd, sizeof bcd);
    odbc_numeric_to_decimal(&n, 38, -2, out, 16);
    (void)odbc_decimal_to_numeric_val(out, &n);
}

TEST(DecimalNoHeap, NoOperationAllocates) {
#if defined(__SANITIZE_ADDRESS__)
    static bool installed = false;
    if (!installed) installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    ASSERT_TRUE(installed);
#endif
    every_operation();  // anything the C library sets up on first use, outside the count
    testing_alloc::FailingAllocator counting(0);
    g_mallocs = 0;
    g_counting = true;
    for (int i = 0; i < 10; ++i) every_operation();
    g_counting = false;
    EXPECT_EQ(counting.calls(), 0);
    EXPECT_EQ(g_mallocs.load(), 0);
}

}  // namespace
