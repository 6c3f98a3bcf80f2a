// The collation-label table and the default-collation rule. The rows are
// constant and scanned in order: the first row of a charset is its default.
#include "utils/ut_collation_label.h"

#include "utils/ut_charset.h"
#include "utils/ut_language.h"
#include "utils/ut_str.h"

namespace {

// One bit per language index of the language table.
constexpr uint32_t L_en = 1u << 0, L_fr = 1u << 1, L_de = 1u << 2, L_es = 1u << 3,
                   L_ja = 1u << 4, L_ko = 1u << 5, L_pt = 1u << 6, L_it = 1u << 7,
                   L_da = 1u << 8, L_no = 1u << 9, L_sv = 1u << 10, L_fi = 1u << 11,
                   L_tw = 1u << 12, L_zh = 1u << 13, L_pl = 1u << 14, L_ru = 1u << 15,
                   L_uk = 1u << 16, L_cs = 1u << 17, L_hu = 1u << 18, L_el = 1u << 19,
                   L_he = 1u << 20, L_ar = 1u << 21, L_tr = 1u << 22, L_nl = 1u << 23,
                   L_lt = 1u << 24, L_th = 1u << 25;
// Sets bits 0 to count - 1, so a count of 3 would give 7. The count has to stay below 32, the
// width of the shifted value.
constexpr uint32_t kAll = (1u << UT_LANGUAGE_REAL_COUNT) - 1;

}  // namespace

// Row order is behaviour here. For charset 4, English gives 437LATIN1, while Spanish passes over
// rows 1 to 3 and gives 437ESP, so a row inserted ahead of others can change a default. Row 0 must
// stay the unknown row, and the rows must number UT_COLLATION_COUNT, since a missing one would be
// left with a null label that the lookups hand to ut_stricmp.
const ut_collation_entry ut_collation_table[UT_COLLATION_COUNT] = {
    {"unknown", 0, 0},  // 0
    {"437LATIN1", 4, L_en},  // 1
    {"437", 4, L_en},  // 2
    {"437EBCDIC", 4, L_en},  // 3
    {"437ESP", 4, L_en | L_es},  // 4
    {"437SVE", 4, L_en | L_sv},  // 5
    {"850LATIN1", 3, L_en | L_fr | L_de | L_es | L_pt | L_it | L_da | L_no | L_sv | L_fi | L_nl},  // 6
    {"850LATIN2", 3, L_en},  // 7
    {"internal", 3, L_en},  // 8
    {"850", 3, L_en},  // 9
    {"850CYR", 3, L_en},  // 10
    {"850ISL", 3, L_en},  // 11
    {"850ESP", 3, L_en | L_es},  // 12
    {"850SVE", 3, L_en | L_sv},  // 13
    {"850NOR", 3, L_en | L_no},  // 14
    {"850DAN", 3, L_en | L_da},  // 15
    {"850ELL", 3, L_en | L_el},  // 16
    {"850RUS", 3, L_en | L_ru},  // 17
    {"850TRK", 3, L_en | L_tr},  // 18
    {"852LATIN2", 30, L_en | L_cs | L_hu},  // 19
    {"852", 30, L_en | L_cs | L_hu},  // 20
    {"852CYR", 30, L_en | L_cs | L_hu},  // 21
    {"852POL", 30, L_en | L_pl},  // 22
    {"855CYR", 31, L_en | L_ru | L_uk},  // 23
    {"856HEB", 32, L_en | L_he},  // 24
    {"857TRK", 33, L_en | L_tr},  // 25
    {"860LATIN1", 34, L_en | L_fr | L_de | L_es | L_pt | L_it | L_da | L_no | L_sv | L_fi | L_nl},  // 26
    {"860", 34, L_en},  // 27
    {"861ISL", 35, L_en},  // 28
    {"862HEB", 36, L_en | L_he},  // 29
    {"863LATIN1", 37, L_en | L_fr},  // 30
    {"863", 37, L_en | L_fr},  // 31
    {"865NOR", 39, L_en | L_da | L_no | L_sv | L_fi},  // 32
    {"865", 39, L_en | L_da | L_no | L_sv | L_fi},  // 33
    {"866RUS", 40, L_en | L_ru},  // 34
    {"869ELL", 41, L_en | L_el},  // 35
    {"936ZHO", 43, L_en | L_zh},  // 36
    {"949KOR", 44, L_en | L_ko},  // 37
    {"950ZHO_TW", 45, L_en | L_tw},  // 38
    {"950ZHO_HK", 27, L_en | L_tw},  // 39
    {"950TWN", 27, L_en | L_tw},  // 40
    {"1250LATIN2", 46, L_en | L_cs | L_hu},  // 41
    {"1250POL", 46, L_en | L_pl},  // 42
    {"1251CYR", 47, L_en | L_ru | L_uk},  // 43
    {"ISO9LATIN1", 18, L_en | L_fr | L_de | L_es | L_pt | L_it | L_da | L_no | L_sv | L_fi | L_nl},  // 44
    {"ISO1LATIN1", 2, L_en | L_fr | L_de | L_es | L_pt | L_it | L_da | L_no | L_sv | L_fi | L_nl},  // 45
    {"ISO_1", 2, L_en | L_fr | L_de | L_es | L_pt | L_it | L_da | L_no | L_sv | L_fi | L_nl},  // 46
    {"ISO_BINENG", 2, L_en | L_fr | L_de | L_es | L_pt | L_it | L_da | L_no | L_sv | L_fi | L_nl},  // 47
    {"819LATIN1", 2, L_en | L_fr | L_de | L_es | L_pt | L_it | L_da | L_no | L_sv | L_fi | L_nl},  // 48
    {"819LATIN2", 2, L_en},  // 49
    {"819CYR", 2, L_en},  // 50
    {"819ISL", 2, L_en},  // 51
    {"819ESP", 2, L_en | L_es},  // 52
    {"819SVE", 2, L_en | L_sv},  // 53
    {"819NOR", 2, L_en | L_no},  // 54
    {"819DAN", 2, L_en | L_da},  // 55
    {"819ELL", 2, L_en | L_el},  // 56
    {"819RUS", 2, L_en | L_ru},  // 57
    {"819TRK", 2, L_en | L_tr},  // 58
    {"1252LATIN1", 48, L_en | L_fr | L_de | L_pt | L_it | L_da | L_nl},  // 59
    {"WIN_LATIN1", 48, L_en | L_fr | L_de | L_pt | L_it | L_da | L_nl},  // 60
    {"1252NOR", 48, L_en | L_no},  // 61
    {"1252SWEFIN", 48, L_en | L_sv | L_fi},  // 62
    {"1252SPA", 48, L_en | L_es},  // 63
    {"1252DEU", 48, L_en | L_de},  // 64
    {"1253ELL", 49, L_en | L_el},  // 65
    {"1254TRK", 50, L_en | L_tr},  // 66
    {"1254TRKALT", 50, L_en | L_tr},  // 67
    {"WIN_LATIN5", 50, L_en | L_tr},  // 68
    {"1255HEB", 51, L_en | L_he},  // 69
    {"1256ARA", 52, L_en | L_ar},  // 70
    {"1257LIT", 53, L_en | L_lt},  // 71
    {"874THAIBIN", 42, L_en | L_th},  // 72
    {"SJIS2", 8, L_en | L_ja},  // 73
    {"SJIS", 8, L_en | L_ja},  // 74
    {"932JPN", 7, L_en | L_ja},  // 75
    {"EUC_JAPAN", 9, L_en | L_ja},  // 76
    {"EUC_CHINA", 11, L_en | L_zh},  // 77
    {"EUC_TAIWAN", 28, L_en | L_tw},  // 78
    {"EUC_KOREA", 29, L_en | L_ko},  // 79
    {"UTF8", 55, kAll},  // 80
    {"920TRK", 17, L_en | L_tr},  // 81
};

namespace {

// The public row lookups give this row instead of null, so callers can use the result directly and
// detect a miss by comparing pointers.
const ut_collation_entry* unknown_row() { return &ut_collation_table[0]; }

// Returns null on a miss, which lets the callers choose between a second search and row 0.
const ut_collation_entry* first_of_charset(int charset_index, uint32_t bit) {
    for (const auto& row : ut_collation_table) {
        // Comparing with bit rather than testing for nonzero makes an empty mask fit any row, so
        // bit 0 yields the charset's first row.
        if (row.charset == charset_index && (row.languages & bit) == bit) return &row;
    }
    return nullptr;
}

}  // namespace

// The result points into the constant table and is not to be freed. Asking for "unknown" and
// asking for a label the table lacks both give row 0, so the result cannot tell them apart.
const ut_collation_entry* ut_collation_by_label(const char* label) {
    const char* wanted = label != nullptr ? label : "";
    for (const auto& row : ut_collation_table) {
        if (ut_stricmp(row.label, wanted) == 0) return &row;
    }
    return unknown_row();
}

// Strict about the language: for charset 4 and language 1 no row has the bit 1u << 1, so the
// result is row 0, whereas ut_collation_label_for falls back to the charset's first row.
const ut_collation_entry* ut_collation_by_pair(int charset_index, int language_index) {
    // The unknown language asks for no bit, so any row of the charset suits.
    uint32_t bit = 0;
    if (language_index != UT_LANGUAGE_UNKNOWN) {
        // A shift by a negative amount or by 32 and more is undefined, so such indexes are turned
        // away first.
        if (language_index < 0 || language_index >= 32) return unknown_row();
        bit = 1u << language_index;
    }
    const ut_collation_entry* row = first_of_charset(charset_index, bit);
    return row != nullptr ? row : unknown_row();
}

// Found by name, so it still works if the table is reordered, but a change to that row's label
// would quietly give row 0.
const ut_collation_entry* ut_collation_binary() { return ut_collation_by_label("ISO_BINENG"); }

const char* ut_collation_label_for(const char* charset_label, const char* language) {
    const int charset = ut_charset_index(ut_charset_by_label(charset_label));
    const int lang = ut_language_index(ut_language_by_name(language));
    // An unknown language becomes an empty mask, so the first search already settles for the
    // charset's first row.
    const uint32_t bit = lang == UT_LANGUAGE_UNKNOWN ? 0 : 1u << lang;
    const ut_collation_entry* row = first_of_charset(charset, bit);
    // The second search drops the language, which helps only if the first one asked for it; with
    // an empty mask the same search would just fail again. For charset 43 and Korean, row 36 lacks
    // the bit at first, then matches and gives 936ZHO.
    if (row == nullptr && charset != UT_CHARSET_UNKNOWN && lang != UT_LANGUAGE_UNKNOWN) {
        row = first_of_charset(charset, 0);
    }
    return row != nullptr ? row->label : unknown_row()->label;
}

int32_t ut_collation_codepage(const char* label, int32_t* max_bytes) {
    // The row's charset number is used as an index without a range test, so each number in the
    // collation table must be a valid row of ut_charset_table. An unknown label reads entry 0.
    const ut_charset_entry* cs = &ut_charset_table[ut_collation_by_label(label)->charset];
    if (max_bytes != nullptr) *max_bytes = cs->max_bytes;
    return cs->codepage;
}

// The text belongs to the charset table and is not to be freed.
const char* ut_collation_charset_label(const char* label) {
    return ut_charset_table[ut_collation_by_label(label)->charset].label;
}

int ut_collation_language_codes(char* buffer, size_t size, char separator, const char* label) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    const ut_collation_entry* row = ut_collation_by_label(label);
    // Compares addresses, so the label "unknown" itself also ends here and returns 0.
    if (row == unknown_row()) {
        (void)ut_str_copy(buffer, size, unknown_row()->label, nullptr, nullptr);
        return 0;
    }
    char* end = buffer;
    size_t room = size;
    bool first = true;
    for (int i = UT_LANGUAGE_REAL_COUNT - 1; i >= 0; --i) {
        if ((row->languages & (1u << i)) == 0) continue;
        // The separator goes in only together with the code after it, so a
        // cut list never ends in a dangling separator.
        char piece[4] = {0};
        size_t n = 0;
        // With a separator of 0 the codes follow each other directly. The longest piece is the
        // separator, two letters and the terminator, which fill the 4 bytes of the array.
        if (!first && separator != '\0') piece[n++] = separator;
        const char* code = ut_language_table[i].code;
        piece[n++] = code[0];
        piece[n++] = code[1];
        // Equality is refused too, because the terminator needs a byte: with size 2 the first code
        // (n = 2) does not fit and the buffer stays empty.
        if (n >= room) return 0;
        (void)ut_str_copy(end, room, piece, &end, &room);
        first = false;
    }
    return 1;
}
