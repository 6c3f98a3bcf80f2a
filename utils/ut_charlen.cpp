// Character lengths by charset label (ut_charlen.h).
#include "utils/ut_charlen.h"

#include <cstring>

#include "utils/ut_charset.h"
#include "utils/ut_str.h"

void CharLengthsFromClasses(CharLengths* lengths, const uint8_t classes[256]) {
    lengths->multibyte = 0;
    for (unsigned b = 0; b < 256; ++b) {
        // Just the low two bits count, so a class byte of 0x06 gives length 3, and no byte can
        // give more than 4.
        lengths->length[b] = (uint8_t)(1u + (classes[b] & 3u));
        if (lengths->length[b] > 1) lengths->multibyte = 1;
    }
}

const char* CharsetLabelOf(const char* name) {
    if (name == nullptr) return "";
    // The label is tried before the other names because they can disagree: "greek8" is the label
    // of row 23, while the alias table gives that name to id 15, row 15.
    const ut_charset_entry* row = ut_charset_by_label(name);
    if (ut_charset_index(row) == UT_CHARSET_UNKNOWN) row = ut_charset_by_alias(name);
    return ut_charset_index(row) > UT_CHARSET_UNKNOWN ? row->label : name;
}

bool CharsetsAgree(const char* a, const char* b) {
    if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0') return false;
    return ut_stricmp(CharsetLabelOf(a), CharsetLabelOf(b)) == 0;
}

void CharLengthsForLabel(CharLengths* lengths, const char* label) {
    memset(lengths->length, 1, sizeof lengths->length);
    lengths->multibyte = 0;
    const char* l = CharsetLabelOf(label);
    unsigned low = 0, high = 0, gap_low = 0, gap_high = 0;
    if (ut_stricmp(l, "cp932") == 0 || ut_stricmp(l, "sjis") == 0) {
        low = 0x81, high = 0xFC, gap_low = 0xA0, gap_high = 0xDF;
    } else if (ut_stricmp(l, "cp936") == 0 || ut_stricmp(l, "cp950") == 0 || ut_stricmp(l, "big5hk") == 0) {
        low = 0x81, high = 0xFE;
    } else {
        return;
    }
    // A gap_high of 0 means there is no gap. For cp932 the bytes 0xA0 to 0xDF fall in the gap and
    // keep the length 1 set above.
    for (unsigned b = low; b <= high; ++b)
        if (gap_high == 0 || b < gap_low || b > gap_high) lengths->length[b] = 2;
    lengths->multibyte = 1;
}
