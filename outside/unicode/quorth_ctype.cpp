// Character properties, case mapping and plain UTF-16 comparison: the
// handle-free calls beside the converters, on ICU's character data.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "outside/unicode/quorth_internal.h"

namespace {

using case_fn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Shared body of both case mappings; fn is the ICU call that does the mapping. On success count
// includes the terminator: "abc" with capacity 4 gives n = 3 and count 4. With capacity 3 it gives
// QUORTH_TOO_SMALL, an empty text and count 1, not the size needed.
int map_case(case_fn fn, uint16_t* out, size_t capacity, const uint16_t* source,
             size_t* count) {
    if (count != nullptr) *count = 0;
    if (out == nullptr || capacity == 0 || source == nullptr || count == nullptr)
        return QUORTH_BAD_ARGUMENT;
    size_t units = q_units(source);
    // ICU takes int32_t lengths, so the cast below must not overflow.
    if (units > static_cast<size_t>(INT32_MAX) - 1) return QUORTH_BAD_ARGUMENT;
    int32_t cap = capacity > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                           : static_cast<int32_t>(capacity);
    UErrorCode st = U_ZERO_ERROR;
    // Room for the terminator is kept out of ICU's hands so it is always ours
    // to write.
    int32_t n = fn(reinterpret_cast<UChar*>(out), cap - 1,
                   reinterpret_cast<const UChar*>(source), static_cast<int32_t>(units), "", &st);
    // Must come before the U_FAILURE test, which is also true for an overflow and would turn it
    // into QUORTH_FATAL.
    if (st == U_BUFFER_OVERFLOW_ERROR || n > cap - 1) {
        out[0] = 0;
        *count = 1;
        return QUORTH_TOO_SMALL;
    }
    if (U_FAILURE(st)) {
        out[0] = 0;
        *count = 1;
        return QUORTH_FATAL;
    }
    out[n] = 0;
    *count = static_cast<size_t>(n) + 1;
    return QUORTH_OK;
}

}  // namespace

extern "C" {

QUORTH_API int unistrcmp(const uint16_t* a, const uint16_t* b) {
    // NULL sorts before every text, even an empty one; two NULLs are equal.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    size_t i = 0;
    while (a[i] != 0 && a[i] == b[i]) ++i;
    // Compares units, not code points: U+10000 starts with 0xD800 and so sorts before U+E000.
    return static_cast<int>(a[i]) - static_cast<int>(b[i]);
}

// The property of the first character of a NUL-terminated text.
QUORTH_API int unictype_UTF16GetProperty(const uint16_t* text, int32_t property,
                                         int32_t* value) {
    if (text == nullptr || value == nullptr) return QUORTH_BAD_ARGUMENT;
    UChar32 c = text[0];
    // Reading text[1] stays in bounds because a lead surrogate is not the terminator. 0xD83D
    // 0xDE00 becomes U+1F600; an unpaired surrogate is looked up as itself.
    if (U16_IS_LEAD(text[0]) && U16_IS_TRAIL(text[1])) c = U16_GET_SUPPLEMENTARY(text[0], text[1]);
    switch (property) {
    case QUORTH_PROP_CATEGORY: *value = u_charType(c); break;
    case QUORTH_PROP_ALPHABETIC: *value = u_isUAlphabetic(c) ? 1 : 0; break;
    case QUORTH_PROP_LOWER: *value = u_isULowercase(c) ? 1 : 0; break;
    case QUORTH_PROP_UPPER: *value = u_isUUppercase(c) ? 1 : 0; break;
    case QUORTH_PROP_WHITE_SPACE: *value = u_isUWhiteSpace(c) ? 1 : 0; break;
    // Gives -1 for a character that is no decimal digit.
    case QUORTH_PROP_DIGIT_VALUE: *value = u_charDigitValue(c); break;
    // Leaves *value unwritten.
    default: return QUORTH_BAD_ARGUMENT;
    }
    return QUORTH_OK;
}

QUORTH_API int unictfrm_StrToLower(uint16_t* out, size_t capacity, const uint16_t* source,
                                   size_t* count) {
    return map_case(u_strToLower, out, capacity, source, count);
}

#ifndef QUORTH_NO_ENTRY
// The result can outgrow the source: "ß" becomes "SS", which needs capacity 3.
QUORTH_API int unictfrm_StrToUpper(uint16_t* out, size_t capacity, const uint16_t* source,
                                   size_t* count) {
    return map_case(u_strToUpper, out, capacity, source, count);
}
#endif

}  // extern "C"
