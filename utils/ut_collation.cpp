// Collation tables (see ut_collation.h). The comparison functions stop at
// the first NUL of either text, also inside a multibyte character whose
// trailing bytes the text does not have, so a text cut in the middle of a
// character is never read past its end.
#include "utils/ut_collation.h"

#include <cstring>

#include "utils/ut_alloc.h"

namespace {

// The code page 850 letters with accents sort as their base letters.
const uint8_t kBuiltinUpper[128] = {
    67,  117, 101, 97,  97,  97,  97,  99,  101, 101, 101, 105, 105, 105, 65,  65,   // 128-143
    69,  97,  65,  111, 111, 111, 117, 117, 121, 79,  85,  111, 156, 79,  158, 102,  // 144-159
    97,  105, 111, 117, 110, 78,  166, 167, 168, 169, 170, 171, 172, 173, 174, 175,  // 160-175
    176, 177, 178, 179, 180, 65,  65,  65,  184, 185, 186, 187, 188, 189, 190, 191,  // 176-191
    192, 193, 194, 195, 196, 197, 97,  65,  200, 201, 202, 203, 204, 205, 206, 207,  // 192-207
    100, 68,  69,  69,  69,  105, 73,  73,  73,  217, 218, 219, 220, 221, 73,  223,  // 208-223
    79,  225, 79,  79,  111, 79,  230, 231, 232, 85,  85,  85,  121, 89,  238, 239,  // 224-239
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,  // 240-255
};

// Letters move by 32 ('A', 65, becomes 97); bytes from 128 up come back unchanged whatever the C
// locale says, so the maps built from this do not vary with process settings.
uint8_t ascii_lower(int c) { return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c); }
uint8_t ascii_upper(int c) { return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// Where one text has ended: the weights decide, and when they are equal the
// text that ended sorts first.
int ended(const uint8_t* w, uint8_t a, uint8_t b) {
    // Callers come here once a or b is 0, so equal values mean that both texts ended together.
    if (a == b) return 0;
    const int d = w[a] - w[b];
    if (d != 0) return d;
    // Reached when a real byte weighs the same as NUL; the longer text must still sort after its
    // own prefix.
    return a == 0 ? -1 : 1;
}

int single_compare(const CollationTable*, const char* a, const char* b, const uint8_t* w) {
    auto* x = reinterpret_cast<const uint8_t*>(a);
    auto* y = reinterpret_cast<const uint8_t*>(b);
    for (size_t i = 0;; ++i) {
        // The end test comes before the weights: a byte that weighs the same as NUL would
        // otherwise let the loop run on past the end of the shorter text.
        if (x[i] == 0 || y[i] == 0) return ended(w, x[i], y[i]);
        const int d = w[x[i]] - w[y[i]];
        if (d != 0) return d;
    }
}

int single_compare_counted(const CollationTable*, const char* a, const char* b, size_t count, const uint8_t* w) {
    auto* x = reinterpret_cast<const uint8_t*>(a);
    auto* y = reinterpret_cast<const uint8_t*>(b);
    // The texts need no NUL if they hold count bytes; count 0 gives 0 without reading either.
    for (size_t i = 0; i < count; ++i) {
        if (x[i] == 0 || y[i] == 0) return ended(w, x[i], y[i]);
        const int d = w[x[i]] - w[y[i]];
        if (d != 0) return d;
    }
    return 0;
}

// Lead bytes by weight, then the characters' lengths, then the trailing
// bytes as they are.
int multi_compare_n(const CollationTable* t, const uint8_t* x, const uint8_t* y, size_t count, const uint8_t* w) {
    size_t i = 0;
    while (i < count) {
        const uint8_t ca = x[i], cb = y[i];
        if (ca == 0 || cb == 0) return ended(w, ca, cb);
        const int d = w[ca] - w[cb];
        if (d != 0) return d;
        const int la = t->classes[ca] & UT_CLASS_TRAIL_MASK;
        const int lb = t->classes[cb] & UT_CLASS_TRAIL_MASK;
        // Equal weights do not imply equal lead bytes, so the lengths can still differ; ending
        // here keeps one index valid for both texts. A two-byte character against a single byte
        // gives 1 - 0 = 1 and sorts later.
        if (la != lb) return la - lb;
        ++i;
        for (int k = 0; k < la; ++k, ++i) {
            // The count ended inside a character whose bytes agree so far, which counts as equal.
            if (i >= count) return 0;
            // Weights and case folding apply to lead bytes only. When just one text ends here, its
            // 0 makes it the smaller.
            if (x[i] != y[i]) return x[i] - y[i];
            if (x[i] == 0) return 0;
        }
    }
    return 0;
}

int multi_compare(const CollationTable* t, const char* a, const char* b, const uint8_t* w) {
    return multi_compare_n(t, reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), SIZE_MAX, w);
}

int multi_compare_counted(const CollationTable* t, const char* a, const char* b, size_t count, const uint8_t* w) {
    return multi_compare_n(t, reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), count, w);
}

}  // namespace

CollationTable::CollationTable() = default;

CollationTable::~CollationTable() {
    for (char*& n : names_) {
        ut_free(n);
        n = nullptr;
    }
}

// Each old name is released before its new text is copied, so a pointer obtained from name() must
// not be passed back in and is invalid after the call.
void CollationTable::setNames(const char* n1, size_t l1, const char* n2, size_t l2, const char* n3, size_t l3,
                              const char* n4, size_t l4, const char* n5, size_t l5) {
    const char* texts[kNames] = {n1, n2, n3, n4, n5};
    const size_t lengths[kNames] = {l1, l2, l3, l4, l5};
    for (int i = 0; i < kNames; ++i) {
        ut_free(names_[i]);
        names_[i] = nullptr;
        if (texts[i] == nullptr || lengths[i] == 0) continue;
        // A length of SIZE_MAX would wrap the terminator's byte to nothing.
        if (lengths[i] == SIZE_MAX) continue;
        char* copy = static_cast<char*>(ut_alloc(lengths[i] + 1));
        memcpy(copy, texts[i], lengths[i]);
        copy[lengths[i]] = 0;
        names_[i] = copy;
    }
}

// Sets no trail bits, so a table that keeps these classes is single-byte.
void CollationTable::asciiCaseAndClasses() {
    for (int c = 0; c < 256; ++c) {
        lower[c] = ascii_lower(c);
        upper[c] = ascii_upper(c);
        uint8_t cls = 0;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) cls = UT_CLASS_LETTER;
        else if (c >= '0' && c <= '9') cls = UT_CLASS_DIGIT;
        else if (c == ' ' || (c >= '\t' && c <= '\r')) cls = UT_CLASS_SPACE;
        classes[c] = cls;
    }
}

// 'B' (66) sorts before 'a' (97) when case counts, and after it (98 against 97) when the folded
// weights are used.
void CollationTable::buildDefault(int case_sensitive) {
    asciiCaseAndClasses();
    for (int c = 0; c < 256; ++c) {
        weights[c] = static_cast<uint8_t>(c);
        folded[c] = lower[c];
    }
    finish(case_sensitive);
}

void CollationTable::buildFromSortOrder(const uint8_t* order, int case_sensitive, int fold_first) {
    uint8_t builtin[256];
    if (order == nullptr) {
        (void)ut_collation_builtin_order(builtin, sizeof builtin);
        order = builtin;
    }
    asciiCaseAndClasses();
    memcpy(weights, order, 256);
    // fold_first lowers the byte and then looks up its weight; otherwise the weight itself is
    // lowered as if it were a character. With the built-in order byte 128 has weight 67: folding
    // first leaves 67, since lower[128] is 128, while folding last gives lower[67] = 99.
    for (int c = 0; c < 256; ++c) folded[c] = fold_first ? weights[lower[c]] : lower[weights[c]];
    finish(case_sensitive);
}

void CollationTable::loadTables(const uint8_t* block, int case_sensitive) {
    if (block == nullptr) {
        buildDefault(case_sensitive);
        return;
    }
    // Only the classes survive from this call, as the block's maps replace lower and upper below.
    // The result therefore compares byte by byte.
    asciiCaseAndClasses();
    memcpy(weights, block, 256);
    memcpy(folded, block + 256, 256);
    memcpy(lower, block + 512, 256);
    memcpy(upper, block + 768, 256);
    finish(case_sensitive);
}

void CollationTable::loadTablesWithClasses(const uint8_t* block, int case_sensitive) {
    if (block == nullptr) {
        buildDefault(case_sensitive);
        return;
    }
    memcpy(weights, block, 256);
    memcpy(folded, block + 256, 256);
    memcpy(lower, block + 512, 256);
    memcpy(upper, block + 768, 256);
    memcpy(classes, block + 1024, 256);
    finish(case_sensitive);
}

// Must run again after a change to the weights, case maps or classes, because the flags and
// functions it stores are derived from them. weights_in_use points into this object's own arrays,
// not at a copy.
void CollationTable::finish(int case_sensitive) {
    weights_in_use = case_sensitive ? weights : folded;
    const uint8_t* w = weights_in_use;

    multibyte = (classes[0] & UT_CLASS_TRAIL_MASK) > 1 ? 1 : 0;
    for (int c = 1; c < 256 && !multibyte; ++c)
        if (classes[c] & UT_CLASS_TRAIL_MASK) multibyte = 1;
    compare_fn = multibyte ? multi_compare : single_compare;
    compare_counted_fn = multibyte ? multi_compare_counted : single_compare_counted;

    case_blind = 1;
    for (int c = 0; c < 256; ++c) {
        // One byte whose weight differs from that of its lower or upper form settles it. In the
        // default case-sensitive table that is 'A', 97 against 65; with the folded weights of the
        // same table no byte differs.
        if (w[lower[c]] != w[c] || w[upper[c]] != w[c]) {
            case_blind = 0;
            break;
        }
    }

    // NUL is left out since it ends a text. The strict comparisons keep the smallest byte value
    // among equal weights.
    lowest = highest = 1;
    for (int c = 2; c < 256; ++c) {
        if (w[c] < w[lowest]) lowest = static_cast<uint8_t>(c);
        if (w[c] > w[highest]) highest = static_cast<uint8_t>(c);
    }
}

// Before a builder has run, the weights are all zero and single_compare is used, so just the
// lengths decide: "a" against "bc" gives -1. A weight table passed in replaces the weights but not
// the choice of comparison function.
int CollationTable::compare(const char* a, const char* b, const uint8_t* w) const {
    if (w == nullptr) w = weights_in_use != nullptr ? weights_in_use : weights;
    CompareFn fn = compare_fn != nullptr ? compare_fn : single_compare;
    return fn(this, a != nullptr ? a : "", b != nullptr ? b : "", w);
}

int CollationTable::compareCounted(const char* a, const char* b, size_t count, const uint8_t* w) const {
    if (w == nullptr) w = weights_in_use != nullptr ? weights_in_use : weights;
    CompareCountedFn fn = compare_counted_fn != nullptr ? compare_counted_fn : single_compare_counted;
    return fn(this, a != nullptr ? a : "", b != nullptr ? b : "", count, w);
}

void CollationTable::mapInPlace(char* text, const uint8_t* map) const {
    if (text == nullptr || map == nullptr) return;
    auto* t = reinterpret_cast<uint8_t*>(text);
    size_t i = 0;
    while (t[i] != 0) {
        // Taken before the byte is mapped, because its replacement may belong to a different
        // class.
        const size_t trail = classes[t[i]] & UT_CLASS_TRAIL_MASK;
        t[i] = map[t[i]];
        ++i;
        // Trailing bytes can have the values of ASCII letters, so they are stepped over unmapped;
        // the NUL test keeps a cut character from leading past the end.
        for (size_t k = 0; k < trail && t[i] != 0; ++k) ++i;
    }
}

// Walks forward from start, which must be a character boundary, as a byte seen alone does not tell
// whether it is a trailing byte. For a two-byte character followed by 'a', pos = start + 2 gives
// start, and start + 3 gives start + 2. Only bytes before pos are read.
const char* CollationTable::charStart(const char* start, const char* pos) const {
    if (start == nullptr || pos == nullptr || pos <= start) return pos;
    const char* at = start;
    for (;;) {
        const char* next = at + charLength(static_cast<uint8_t>(*at));
        if (next >= pos) return at;
        at = next;
    }
}

// A NUL does not stop the count, so text must hold count bytes. A character cut by the end still
// counts: two two-byte characters with count 3 step through 0, 2, 4 and give 2.
size_t CollationTable::charCount(const char* text, size_t count) const {
    if (text == nullptr) return 0;
    size_t chars = 0;
    for (size_t i = 0; i < count; i += charLength(static_cast<uint8_t>(text[i]))) ++chars;
    return chars;
}

size_t ut_collation_builtin_order(uint8_t* buffer, size_t size) {
    if (buffer == nullptr) return 0;
    const size_t n = size < 256 ? size : 256;
    for (size_t i = 0; i < n; ++i) buffer[i] = i < 128 ? static_cast<uint8_t>(i) : kBuiltinUpper[i - 128];
    return n;
}
