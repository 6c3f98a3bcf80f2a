// Fuzz target for reading and writing dates by picture. Input: one option
// byte (bit 0 a collation with two-byte characters and names that use them,
// bits 1-7 the output buffer's size), then the picture, a NUL, and the text.
// A parse that succeeds must give fields in range; formatting must count the
// same length whatever the buffer and write only within it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/ut_collation.h"
#include "utils/ut_datetime.h"
#include "utils/ut_dtnames.h"
#include "utils/ut_dtpicture.h"

#include "fuzz/fuzz_entry.h"

namespace dtpicture_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

// A set time in place of the real clock, so that an input gives the same result on every run and a
// failure can be repeated.
void fixed_now(int64_t* seconds, uint32_t* microseconds) {
    *seconds = 1709629623;  // 2024-03-05 09:07:03 UTC
    *microseconds = 250000;
}

// The table is built on the first call and kept for the life of the process, so later inputs don't
// pay for it again.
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
            // Every byte from 0x80 up counts as a letter, so the non-ASCII characters in kNames
            // are made of letters throughout.
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) cls = UT_CLASS_LETTER;
            if (c >= '0' && c <= '9') cls = UT_CLASS_DIGIT;
            // The low bits hold how many bytes follow a lead byte: 0xC3, which starts the a-umlaut
            // in kNames, gets 1, and 0xE2, which starts the euro sign, gets 2.
            if (c >= 0xC0 && c <= 0xDF) cls |= 1;
            if (c >= 0xE0 && c <= 0xEF) cls |= 2;
            if (c >= 0xF0) cls |= 3;
            block[1024 + c] = cls;
        }
        t->loadTablesWithClasses(block, 0);
        return t;
    }();
    return table;
}

// Names with multibyte characters, and holes.
const char* const kNames[UT_DT_NAME_COUNT] = {
    "Sonntag", "Montag", nullptr, "Mittwoch", "Donnerstag", "Freitag", "Samstag", nullptr,
    "So", "Mo", "Di", "Mi", "Do", "Fr", "Sa", nullptr,
    "Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
    nullptr, "Dezember", nullptr,
    "Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez", nullptr,
    "vorm.", "nachm.", "\xE2\x82\xAC", nullptr,
};

// Month, weekday and day of year count from zero, so December is 11 and the last day of a leap
// year 365. Each field is checked alone: 31 February would pass.
void check_parsed(const ut_dt_record& r) {
    if (r.year < 1 || r.year > 9999 || r.month > 11 || r.day < 1 || r.day > 31) fail();
    if (r.hour > 23 || r.minute > 59 || r.second > 59 || r.microseconds > 999000) fail();
    if (r.weekday > 6 || r.day_of_year > 365) fail();
}

void check_format(const ut_dt_record& r, const std::string& picture, size_t size, const char* const* names) {
    const size_t full = ut_dt_format(&r, nullptr, 0, picture.c_str(), names);
    // Allocated at exactly the size asked for, so the address sanitizer can catch a write past the
    // end.
    std::vector<char> small(size);
    const size_t n = ut_dt_format(&r, small.data(), small.size(), picture.c_str(), names);
    if (n != full) fail();
    std::vector<char> big(full + 1);
    if (ut_dt_format(&r, big.data(), big.size(), picture.c_str(), names) != full) fail();
    // Only the part both buffers hold is compared. With size 4 and a full length of 10, all 4
    // bytes must match, so a cut result can't give its last byte to a terminator. A zero length
    // skips memcmp, as an empty vector's pointer may be null.
    const size_t shown = size < full ? size : full;
    if (shown && memcmp(small.data(), big.data(), shown) != 0) fail();
}

}  // namespace

ZRV_FUZZ_ENTRY(dtpicture)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ut_dt_set_clock(fixed_now);
    const uint8_t options = data[0];
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t rest_size = size - 1;
    const void* nul = memchr(rest, 0, rest_size);
    // Without a NUL the whole rest is the picture and the text is empty. With "YY", NUL, "24" the
    // rest is 5 bytes, the picture 2 and the text 5 - 2 - 1 = 2.
    const size_t picture_size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - rest) : rest_size;
    const std::string picture(rest, picture_size);
    const std::string text = nul ? std::string(rest + picture_size + 1, rest_size - picture_size - 1) : std::string();

    const bool multibyte = options & 1;
    const CollationTable* coll = multibyte ? multibyte_collation() : nullptr;
    ut_dt_name_sets sets;
    sets.count = 2;
    sets.sets[0] = multibyte ? kNames : ut_dt_english_names;
    sets.sets[1] = ut_dt_english_names;

    ut_dt_record r;
    if (ut_dt_parse(text.c_str(), &r, picture.c_str(), coll, 50, &sets) == 1) check_parsed(r);
    // The shift leaves a size from 0 to 127: an option byte of 0x21 means multibyte names and a
    // 16-byte buffer.
    check_format(r, picture, options >> 1, multibyte ? kNames : nullptr);

    // Any record, however broken, formats without failing.
    ut_dt_record raw;
    if (text.size() >= 16) {
        const auto* b = reinterpret_cast<const uint8_t*>(text.data());
        // Low byte first: 0xE8 0x07 gives 2024.
        raw.year = static_cast<uint16_t>(b[0] | b[1] << 8);
        raw.month = b[2];
        raw.weekday = b[3];
        raw.day_of_year = static_cast<uint16_t>(b[4] | b[5] << 8);
        raw.day = b[6];
        raw.hour = b[7];
        raw.minute = b[8];
        raw.second = b[9];
        // The top byte is widened to unsigned before the shift, which could otherwise reach the
        // sign bit of an int.
        raw.microseconds = static_cast<uint32_t>(b[10] | b[11] << 8 | b[12] << 16 | static_cast<uint32_t>(b[13]) << 24);
    }
    check_format(raw, picture, options >> 1, multibyte ? kNames : nullptr);
    ut_dt_set_clock(nullptr);
    return 0;
}

}  // namespace dtpicture_fuzz
