// Sort handles and sort keys: a library sort id picks an ICU collator (a
// locale with a strength and case settings) or one of the binary orders
// (UTF-16 units, code points, or the bytes of a Far-East charset). Sort id -2
// takes its order from a tailoring text: one of the order names below, ICU
// collation rules (text starting with "&" or "["), or an ICU locale id that
// ICU has collation data for. Keys compare as byte strings: memcmp over the
// shorter key, then the shorter key first.
#include <iconv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "outside/unicode/quorth_internal.h"

namespace {

constexpr uint32_t kSortMagic = 0x71736f72;  // "qsor"
constexpr int32_t kTailoredId = -2;
constexpr size_t kLocaleMax = 157;

enum class sort_kind { collator, utf16_units, code_points, charset_bytes };

struct sort_form {
    int32_t sort_id;
    const char* name;
    sort_kind kind;
    const char* locale;            // collator: ICU locale; charset_bytes: iconv name
    UColAttributeValue strength;
    UColAttributeValue case_level; // UCOL_ON: case matters even at primary strength
    UColAttributeValue case_first;
};

constexpr auto T = UCOL_TERTIARY;
constexpr auto S = UCOL_SECONDARY;
constexpr auto P = UCOL_PRIMARY;
constexpr auto On = UCOL_ON;
constexpr auto Off = UCOL_OFF;
constexpr auto Up = UCOL_UPPER_FIRST;
constexpr auto Lo = UCOL_LOWER_FIRST;
constexpr auto Def = UCOL_DEFAULT;

// "dictionary" orders put upper case first, "no case preference" leaves it to
// ICU, "no case" compares at secondary strength, "no accent" at primary
// strength with case kept as its own level.
const sort_form kSorts[] = {
    {0, "default", sort_kind::collator, "root", T, Off, Def},
    {50, "binary", sort_kind::utf16_units, nullptr, T, Off, Def},
    {51, "dict", sort_kind::collator, "en", T, Off, Up},
    {52, "nocase", sort_kind::collator, "en", S, Off, Def},
    {53, "nocasep", sort_kind::collator, "en", T, Off, Off},
    {54, "noaccent", sort_kind::collator, "en", P, On, Def},
    {55, "espdict", sort_kind::collator, "es", T, Off, Up},
    {56, "espnocs", sort_kind::collator, "es", S, Off, Def},
    {57, "espnoac", sort_kind::collator, "es", P, On, Def},
    {45, "altdict", sort_kind::collator, "en", T, Off, Lo},
    {39, "altnoacc", sort_kind::collator, "en", P, On, Def},
    {46, "altnocsp", sort_kind::collator, "en", T, Off, Off},
    {47, "scandict", sort_kind::collator, "sv", T, Off, Up},
    {58, "rusdict", sort_kind::collator, "ru", T, Off, Up},
    {59, "rusnocs", sort_kind::collator, "ru", S, Off, Def},
    {63, "cyrdict", sort_kind::collator, "root", T, Off, Up},
    {64, "cyrnocs", sort_kind::collator, "root", S, Off, Def},
    {65, "elldict", sort_kind::collator, "el", T, Off, Up},
    {69, "hundict", sort_kind::collator, "hu", T, Off, Up},
    {70, "hunnoac", sort_kind::collator, "hu", P, On, Def},
    {71, "hunnocs", sort_kind::collator, "hu", S, Off, Def},
    {72, "turdict", sort_kind::collator, "tr", T, Off, Up},
    {73, "turnoac", sort_kind::collator, "tr", P, On, Def},
    {74, "turnocs", sort_kind::collator, "tr", S, Off, Def},
    {257, "thaidict", sort_kind::collator, "th", T, Off, Def},
    {258, "14651", sort_kind::collator, "root", T, Off, Def},
    {259, "sjisbin", sort_kind::charset_bytes, "SHIFT_JIS", T, Off, Def},
    {260, "utf8bin", sort_kind::code_points, nullptr, T, Off, Def},
    {261, "eucjisbn", sort_kind::charset_bytes, "EUC-JP", T, Off, Def},
    {262, "gb2312bn", sort_kind::charset_bytes, "EUC-CN", T, Off, Def},
    {263, "cp932bin", sort_kind::charset_bytes, "CP932", T, Off, Def},
    {264, "big5bin", sort_kind::charset_bytes, "BIG5", T, Off, Def},
    {265, "euckscbn", sort_kind::charset_bytes, "EUC-KR", T, Off, Def},
};
// Reached only by name through sort id -2.
const sort_form kPinyin = {kTailoredId, "gbpinyin", sort_kind::collator, "zh", T, Off, Def};

const sort_form* sort_by_id(int32_t id) {
    for (const auto& s : kSorts)
        if (s.sort_id == id) return &s;
    return nullptr;
}

const sort_form* sort_by_name(const char* name) {
    for (const auto& s : kSorts)
        if (strcasecmp(s.name, name) == 0) return &s;
    if (strcasecmp(kPinyin.name, name) == 0) return &kPinyin;
    return nullptr;
}

}  // namespace

struct quorth_sort {
    uint32_t magic;
    sort_kind kind;
    UCollator* collator;
    iconv_t to_charset;  // charset_bytes: UTF-16 -> the charset
};

namespace {

UCollator* open_collator(const sort_form& s) {
    UErrorCode st = U_ZERO_ERROR;
    UCollator* c = ucol_open(s.locale, &st);
    if (U_FAILURE(st)) return nullptr;
    ucol_setStrength(c, s.strength);
    ucol_setAttribute(c, UCOL_CASE_LEVEL, s.case_level, &st);
    ucol_setAttribute(c, UCOL_CASE_FIRST, s.case_first, &st);
    ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &st);
    if (U_FAILURE(st)) {
        ucol_close(c);
        return nullptr;
    }
    return c;
}

// Rules are taken as they are; anything else must be a plain ASCII name.
UCollator* open_tailored(const uint16_t* tailoring, const sort_form** named) {
    *named = nullptr;
    const UChar* t = reinterpret_cast<const UChar*>(tailoring);
    if (t[0] == u'&' || t[0] == u'[') {
        UParseError pe;
        UErrorCode st = U_ZERO_ERROR;
        UCollator* c = ucol_openRules(t, -1, UCOL_DEFAULT, UCOL_DEFAULT_STRENGTH, &pe, &st);
        return U_SUCCESS(st) ? c : nullptr;
    }
    char name[kLocaleMax];
    size_t n = 0;
    for (; tailoring[n] != 0; ++n) {
        uint16_t u = tailoring[n];
        bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                  u == '_' || u == '-' || u == '@' || u == '=' || u == ';';
        if (!ok || n + 1 >= sizeof name) return nullptr;
        name[n] = static_cast<char>(u);
    }
    name[n] = 0;
    if (n == 0) return nullptr;
    if ((*named = sort_by_name(name)) != nullptr) return nullptr;
    UErrorCode st = U_ZERO_ERROR;
    UCollator* c = ucol_open(name, &st);
    if (U_FAILURE(st)) return nullptr;
    // ICU falls back to the root order for any name; only names it has data
    // for (or that ask for the root order) count.
    UErrorCode st2 = U_ZERO_ERROR;
    const char* got = ucol_getLocaleByType(c, ULOC_VALID_LOCALE, &st2);
    bool asked_root = strcasecmp(name, "root") == 0 || strcasecmp(name, "und") == 0;
    if (U_FAILURE(st2) || got == nullptr || (strcmp(got, "root") == 0 && !asked_root)) {
        ucol_close(c);
        return nullptr;
    }
    return c;
}

// Growing scratch for keys whose length is known only once built.
struct key_buffer {
    uint8_t* data = nullptr;
    size_t used = 0;
    size_t room = 0;
    bool failed = false;
    ~key_buffer() { q_free(data); }
    bool reserve(size_t extra) {
        if (failed) return false;
        if (room - used >= extra) return true;
        size_t want = room == 0 ? 256 : room;
        while (want - used < extra) want *= 2;
        auto* grown = static_cast<uint8_t*>(q_realloc(data, want));
        if (grown == nullptr) return !(failed = true);
        data = grown;
        room = want;
        return true;
    }
    void put(uint8_t b) {
        if (reserve(1)) data[used++] = b;
    }
};

// A character the charset lacks sorts after every character it has: 0xFF
// leads no character of these charsets.
void put_unmapped(key_buffer& kb, uint32_t cp) {
    kb.put(0xff);
    kb.put(static_cast<uint8_t>(cp >> 16));
    kb.put(static_cast<uint8_t>(cp >> 8));
    kb.put(static_cast<uint8_t>(cp));
}

void charset_key(iconv_t cd, const uint16_t* text, size_t units, key_buffer& kb) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = reinterpret_cast<char*>(const_cast<uint16_t*>(text));
    size_t il = units * 2;
    while (!kb.failed) {
        if (!kb.reserve(64)) return;
        char* op = reinterpret_cast<char*>(kb.data + kb.used);
        size_t ol = kb.room - kb.used;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        int err = errno;
        kb.used = static_cast<size_t>(reinterpret_cast<uint8_t*>(op) - kb.data);
        if (r != static_cast<size_t>(-1)) {
            if (!kb.reserve(64)) return;
            op = reinterpret_cast<char*>(kb.data + kb.used);
            ol = kb.room - kb.used;
            iconv(cd, nullptr, nullptr, &op, &ol);
            kb.used = static_cast<size_t>(reinterpret_cast<uint8_t*>(op) - kb.data);
            return;
        }
        if (err == E2BIG) {
            if (!kb.reserve(kb.room)) return;
            continue;
        }
        if (err != EILSEQ && err != EINVAL) {
            kb.failed = true;
            return;
        }
        uint16_t u;
        memcpy(&u, ip, 2);
        uint32_t cp = u;
        size_t skip = 2;
        if (u >= 0xd800 && u <= 0xdbff && il >= 4) {
            uint16_t lo;
            memcpy(&lo, ip + 2, 2);
            if (lo >= 0xdc00 && lo <= 0xdfff) {
                cp = 0x10000 + ((u - 0xd800u) << 10) + (lo - 0xdc00u);
                skip = 4;
            }
        }
        put_unmapped(kb, cp);
        ip += skip;
        il -= skip;
    }
}

void utf16_key(const uint16_t* text, size_t units, key_buffer& kb) {
    for (size_t i = 0; i < units; ++i) {
        kb.put(static_cast<uint8_t>(text[i] >> 8));
        kb.put(static_cast<uint8_t>(text[i] & 0xff));
    }
}

// UTF-8 bytes order as code points; a lone surrogate is written as its own
// three-byte form so that it keeps its place between U+D7FF and U+E000.
void code_point_key(const uint16_t* text, size_t units, key_buffer& kb) {
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < units && text[i + 1] >= 0xdc00 &&
            text[i + 1] <= 0xdfff) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (text[i + 1] - 0xdc00u);
            ++i;
        }
        if (cp < 0x80) {
            kb.put(static_cast<uint8_t>(cp));
        } else if (cp < 0x800) {
            kb.put(static_cast<uint8_t>(0xc0 | (cp >> 6)));
            kb.put(static_cast<uint8_t>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            kb.put(static_cast<uint8_t>(0xe0 | (cp >> 12)));
            kb.put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f)));
            kb.put(static_cast<uint8_t>(0x80 | (cp & 0x3f)));
        } else {
            kb.put(static_cast<uint8_t>(0xf0 | (cp >> 18)));
            kb.put(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3f)));
            kb.put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f)));
            kb.put(static_cast<uint8_t>(0x80 | (cp & 0x3f)));
        }
    }
}

bool valid(const quorth_sort* h) { return h != nullptr && h->magic == kSortMagic; }

}  // namespace

extern "C" {

QUORTH_API int unisort_HandleGetById(int32_t sort_id, const int32_t* options,
                                     const uint16_t* data_dir, const uint16_t* tailoring,
                                     quorth_sort** handle) {
    (void)data_dir;  // the orders need no data beyond ICU's own
    if (handle == nullptr) return QUORTH_BAD_ARGUMENT;
    *handle = nullptr;
    if (q_options_data_flag(options) < 0) return QUORTH_BAD_ARGUMENT;
    if (kHandleLookupFails) return QUORTH_NO_CONVERTER;
    const sort_form* desc = nullptr;
    UCollator* tailored = nullptr;
    if (sort_id == kTailoredId) {
        if (tailoring == nullptr) return QUORTH_NO_SORT_ORDER;
        tailored = open_tailored(tailoring, &desc);
        if (tailored == nullptr && desc == nullptr) return QUORTH_NO_SORT_ORDER;
    } else {
        // A known order needs no tailoring; one given is not looked at.
        desc = sort_by_id(sort_id);
        if (desc == nullptr) return QUORTH_NO_SORT_ORDER;
    }

    auto* h = static_cast<quorth_sort*>(q_alloc(sizeof(quorth_sort)));
    if (h == nullptr) {
        if (tailored != nullptr) ucol_close(tailored);
        return QUORTH_FATAL;
    }
    h->magic = kSortMagic;
    h->kind = tailored != nullptr ? sort_kind::collator : desc->kind;
    h->collator = tailored;
    h->to_charset = reinterpret_cast<iconv_t>(-1);
    bool ok = true;
    if (h->collator == nullptr && h->kind == sort_kind::collator) {
        h->collator = open_collator(*desc);
        ok = h->collator != nullptr;
    } else if (h->kind == sort_kind::charset_bytes) {
        h->to_charset = iconv_open(desc->locale, kNativeUtf16);
        ok = h->to_charset != reinterpret_cast<iconv_t>(-1);
    }
    if (!ok) {
        h->magic = 0;
        q_free(h);
        return QUORTH_FATAL;
    }
    *handle = h;
    return QUORTH_OK;
}

QUORTH_API int unisort_HandleFree(quorth_sort* handle) {
    if (!valid(handle)) return QUORTH_BAD_ARGUMENT;
    handle->magic = 0;
    if (handle->collator != nullptr) ucol_close(handle->collator);
    if (handle->to_charset != reinterpret_cast<iconv_t>(-1)) iconv_close(handle->to_charset);
    q_free(handle);
    return QUORTH_OK;
}

// key may be NULL with key_size 0 to ask for the length. Too small a key
// gives QUORTH_TOO_SMALL with the length needed; the key's bytes are then
// unspecified.
QUORTH_API int unisort_GroupSortkeyConstruct(quorth_sort* handle, const uint16_t* text,
                                             uint8_t* key, size_t key_size,
                                             size_t* key_length) {
    if (key_length != nullptr) *key_length = 0;
    if (!valid(handle) || text == nullptr || key_length == nullptr ||
        (key == nullptr && key_size != 0))
        return QUORTH_BAD_ARGUMENT;
    size_t units = q_units(text);
    if (handle->kind == sort_kind::collator) {
        if (units > static_cast<size_t>(INT32_MAX)) return QUORTH_BAD_ARGUMENT;
        int32_t cap = key_size > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                                : static_cast<int32_t>(key_size);
        int32_t n = ucol_getSortKey(handle->collator, reinterpret_cast<const UChar*>(text),
                                    static_cast<int32_t>(units), key, cap);
        if (n <= 0) return QUORTH_FATAL;
        *key_length = static_cast<size_t>(n);
        return static_cast<size_t>(n) <= key_size ? QUORTH_OK : QUORTH_TOO_SMALL;
    }
    key_buffer kb;
    if (handle->kind == sort_kind::utf16_units) utf16_key(text, units, kb);
    else if (handle->kind == sort_kind::code_points) code_point_key(text, units, kb);
    else charset_key(handle->to_charset, text, units, kb);
    if (kb.failed) return QUORTH_FATAL;
    *key_length = kb.used;
    if (kb.used > key_size) return QUORTH_TOO_SMALL;
    if (kb.used > 0) memcpy(key, kb.data, kb.used);
    return QUORTH_OK;
}

}  // extern "C"
