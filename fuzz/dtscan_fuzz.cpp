// Fuzz target for the free-form date scanners: the text is walked token by
// token the way a free-form reader takes a date apart (numbers with their
// separators, names of months and days, designators, other words), with the
// plain collation and with one of two- to four-byte characters. Input: one
// option byte (bit 0 the multibyte collation), then the text. Every position
// must stay inside the text and every step must move forward.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ut_collation.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_dtpicture.h"

#include "fuzz/fuzz_entry.h"

namespace dtscan_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

const CollationTable* multibyte_collation() {
    static CollationTable* table = [] {
        auto* t = new CollationTable;
        uint8_t block[UT_COLLATION_BLOCK_WITH_CLASSES];
        for (int c = 0; c < 256; ++c) {
            const uint8_t lower = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            block[c] = static_cast<uint8_t>(c);
            block[256 + c] = lower;
            block[512 + c] = lower;
            block[768 + c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
            uint8_t cls = 0;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) cls = UT_CLASS_LETTER;
            if (c >= 0xC0) cls |= static_cast<uint8_t>(1 + (c >= 0xE0) + (c >= 0xF0));
            block[1024 + c] = cls;
        }
        t->loadTablesWithClasses(block, 0);
        return t;
    }();
    return table;
}

const char* const kNames[UT_DT_NAME_COUNT] = {
    "Sonntag", "Montag", "Dienstag", nullptr, "Donnerstag", "Freitag", "Samstag", nullptr,
    "So", "Mo", "Di", "Mi", "Do", "Fr", "Sa", nullptr,
    "Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
    "November", "Dezember", nullptr,
    "Jan", "Feb", "M\xC3\xA4r", nullptr, "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez", nullptr,
    "vorm.", "nachm.", "\xF0\x9F\x95\x90", "\xE2\x82\xAC",
};

void walk(const std::string& text, const CollationTable* coll, const ut_dt_name_sets* sets) {
    const char* const begin = text.c_str();
    const char* const end = begin + text.size();
    const char* pos = begin;
    ut_dt_number_list numbers;
    // The text may hold NULs; the scanners see the text up to the first.
    const char* const stop = begin + strlen(begin);
    while (pos < stop) {
        const char* before = pos;
        size_t length = 0;
        int index = -1;
        const int kind = ut_dt_classify_token(pos, coll, &length, &index, sets);
        if (kind < UT_DT_TOKEN_NUMBER || kind > UT_DT_TOKEN_OTHER) fail();
        if (length > static_cast<size_t>(stop - pos)) fail();
        if ((kind == UT_DT_TOKEN_MONTH && (index < 0 || index > 11)) ||
            (kind == UT_DT_TOKEN_DAY && (index < 0 || index > 6)))
            fail();
        const int day = ut_dt_day_index(pos, coll, sets);
        if (day < -1 || day > 6) fail();
        if (kind == UT_DT_TOKEN_NUMBER) {
            int32_t value = -1;
            (void)ut_dt_scan_number(&pos, &numbers, &value);
            if (value < 0 || numbers.count > 6) fail();
        } else {
            pos += length;
            pos = ut_dt_skip_separator(pos);
        }
        if (pos < begin || pos > end) fail();
        if (pos == before) ++pos;  // a lone byte no scanner takes
    }
    const char* digits = begin;
    (void)ut_dt_parse_digits(&digits, 9);
    if (digits < begin || digits > stop) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(dtscan)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ut_dt_name_sets sets;
    sets.count = 2;
    sets.sets[0] = kNames;
    sets.sets[1] = ut_dt_english_names;
    if (data[0] & 1) walk(text, multibyte_collation(), &sets);
    else walk(text, nullptr, &sets);
    return 0;
}

}  // namespace dtscan_fuzz
