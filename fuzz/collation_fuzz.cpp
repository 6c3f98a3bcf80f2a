// Fuzz target for collation tables loaded from outside blocks and their
// comparisons. Input: a flags byte (bit 0 case-sensitive), a count byte, the
// 1280-byte block with classes, then two texts separated by a NUL. Each text
// sits in a block of exactly its bytes and the NUL, so reading past a text
// (or past the count, for the counted form over blocks without a NUL) is
// caught. Comparisons must be antisymmetric and a text equal to itself; the
// character walkers must stay inside the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_entry.h"
#include "utils/ut_collation.h"

namespace collation_fuzz {

namespace {

// Names the check that failed, for the crash report.
[[noreturn]] void fail_at(int line) {
    fprintf(stderr, "check at line %d failed\n", line);
    abort();
}
#define fail() fail_at(__LINE__)

int sign(int v) { return (v > 0) - (v < 0); }

std::unique_ptr<char[]> exact(const uint8_t* p, size_t n, bool nul) {
    std::unique_ptr<char[]> b(new char[n + (nul ? 1 : 0)]);
    if (n > 0) memcpy(b.get(), p, n);
    if (nul) b[n] = 0;
    return b;
}

}  // namespace

ZRV_FUZZ_ENTRY(collation)(const uint8_t* data, size_t size) {
    if (size < 2 + UT_COLLATION_BLOCK_WITH_CLASSES) return 0;
    const int case_sensitive = data[0] & 1;
    const size_t count = data[1];
    CollationTable t;
    t.loadTablesWithClasses(data + 2, case_sensitive);

    const uint8_t* rest = data + 2 + UT_COLLATION_BLOCK_WITH_CLASSES;
    const size_t rest_size = size - 2 - UT_COLLATION_BLOCK_WITH_CLASSES;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(rest, 0, rest_size));
    const size_t la = nul != nullptr ? static_cast<size_t>(nul - rest) : rest_size;
    const uint8_t* bp = nul != nullptr ? nul + 1 : rest + rest_size;
    const size_t lb = rest_size - la - (nul != nullptr ? 1 : 0);
    // The second text ends at its first NUL as well.
    const size_t lb_text = nul != nullptr && memchr(bp, 0, lb) ? static_cast<size_t>((const uint8_t*)memchr(bp, 0, lb) - bp) : lb;

    auto a = exact(rest, la, true);
    auto b = exact(bp, lb_text, true);
    if (sign(t.compare(a.get(), b.get())) != -sign(t.compare(b.get(), a.get()))) fail();
    if (t.compare(a.get(), a.get()) != 0) fail();
    if (sign(t.compareCounted(a.get(), b.get(), count)) != -sign(t.compareCounted(b.get(), a.get(), count))) fail();

    // Counted over blocks without a NUL, each exactly the count.
    const size_t n = la < lb_text ? la : lb_text;
    auto ra = exact(rest, n, false);
    auto rb = exact(bp, n, false);
    if (sign(t.compareCounted(ra.get(), rb.get(), n)) != -sign(t.compareCounted(rb.get(), ra.get(), n))) fail();

    if (t.charCount(a.get(), la) > la) fail();
    for (size_t pos = 0; pos <= la; ++pos) {
        const char* s = t.charStart(a.get(), a.get() + pos);
        if (s < a.get() || s > a.get() + pos) fail();
    }
    t.mapInPlace(a.get(), t.upper);
    // A map may turn a lead byte into a NUL, which ends the text there.
    if (strlen(a.get()) > la) fail();
    return 0;
}

}  // namespace collation_fuzz

#undef fail
