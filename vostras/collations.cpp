// The built-in collation table, the label mapping table and the lookups
// that read them (collations.h, and the exports of vostra9.h).
#include "vostras/collations.h"

#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/tools_start.h"

namespace {

// Answers questions about the built-in collations from two constant tables: kBuiltin, addressed by
// row number, and kMappings, searched by label. Names and numbers are turned into each other by
// BuiltinCollationRow and BuiltinCollationNumber, and the DBGet exports are thin layers over these
// two. Callers walk the table by passing each returned index back in. Mapping records share one
// type whether they are static rows or heap copies, and the owned field tells FreeCollationMapping
// which it was given. IsAnsiOEMTranslationRequired stands apart and only compares a name with a
// list of prefixes.
constexpr uint16_t R = COLLATION_KIND_RECOMMENDED;
constexpr uint16_t O = COLLATION_KIND_OLDER;

// Row n is element n - 1; the order is the rows' numbers, which callers keep.
const BuiltinCollation kBuiltin[BUILTIN_COLLATION_COUNT] = {
    {"1250LATIN2", R, 0, 0, 13666}, {"1250POL", R, 0, 0, 13667},    {"1251CYR", R, 0, 0, 13668},
    {"1252LATIN1", R, 0, 0, 13669}, {"1252NOR", R, 0, 0, 14634},    {"1252SPA", R, 0, 0, 14470},
    {"1252SWEFIN", R, 0, 0, 13988}, {"1253ELL", R, 0, 0, 13670},    {"1254TRK", R, 0, 0, 13671},
    {"1254TRKALT", R, 0, 0, 13933}, {"1255HEB", R, 0, 0, 14243},    {"1256ARA", R, 0, 0, 14323},
    {"1257LIT", R, 0, 0, 13910},    {"874THAIBIN", R, 0, 0, 14421}, {"932JPN", R, 0, 0, 13672},
    {"936ZHO", R, 0, 0, 13673},     {"949KOR", R, 0, 0, 13674},     {"950ZHO_HK", R, 0, 0, 14370},
    {"950ZHO_TW", R, 0, 0, 14371},  {"ISO_1", R, 0, 0, 13676},      {"ISO_BINENG", R, 0, 0, 13677},
    {"ISO1LATIN1", R, 0, 0, 13678}, {"ISO9LATIN1", R, 0, 0, 13679}, {"EUC_JAPAN", R, 0, 0, 13680},
    {"EUC_CHINA", R, 0, 0, 13681},  {"EUC_TAIWAN", R, 0, 0, 13682}, {"EUC_KOREA", R, 0, 0, 13683},
    {"UTF8", R, 0, 0, 13684},       {"437", O, 0, 0, 13685},        {"850", O, 0, 0, 13686},
    {"852", O, 0, 0, 13687},        {"860", O, 0, 0, 13688},        {"863", O, 0, 0, 13689},
    {"865", O, 0, 0, 13690},        {"437LATIN1", R, 0, 0, 13691},  {"437ESP", R, 0, 0, 13692},
    {"437SVE", R, 0, 0, 13693},     {"437EBCDIC", R, 0, 0, 13694},  {"819CYR", R, 0, 0, 13695},
    {"819DAN", R, 0, 0, 13696},     {"819ELL", R, 0, 0, 13697},     {"819ESP", R, 0, 0, 13698},
    {"819ISL", R, 0, 0, 13699},     {"819LATIN1", R, 0, 0, 13700},  {"819LATIN2", R, 0, 0, 13701},
    {"819NOR", R, 0, 0, 13702},     {"819RUS", R, 0, 0, 13703},     {"819SVE", R, 0, 0, 13704},
    {"819TRK", R, 0, 0, 13705},     {"850CYR", R, 0, 0, 13706},     {"850DAN", R, 0, 0, 13707},
    {"850ELL", R, 0, 0, 13708},     {"850ESP", R, 0, 0, 13709},     {"850ISL", R, 0, 0, 13710},
    {"850LATIN1", R, 0, 0, 13711},  {"850LATIN2", R, 0, 0, 13712},  {"850NOR", R, 0, 0, 13713},
    {"850RUS", R, 0, 0, 13714},     {"850SVE", R, 0, 0, 13715},     {"850TRK", R, 0, 0, 13716},
    {"852LATIN2", R, 0, 0, 13717},  {"852CYR", R, 0, 0, 13718},     {"852POL", R, 0, 0, 13719},
    {"855CYR", R, 0, 0, 13720},     {"856HEB", R, 0, 0, 13721},     {"857TRK", R, 0, 0, 13722},
    {"860LATIN1", R, 0, 0, 13723},  {"861ISL", R, 0, 0, 13724},     {"862HEB", R, 0, 0, 13725},
    {"863LATIN1", R, 0, 0, 13726},  {"865NOR", R, 0, 0, 13727},     {"866RUS", R, 0, 0, 13728},
    {"869ELL", R, 0, 0, 13729},     {"920TRK", R, 0, 0, 13730},     {"950TWN", R, 0, 0, 13675},
    {"1252DEU", R, 0, 0, 13731},    {"WIN_LATIN1", R, 0, 0, 13732}, {"WIN_LATIN5", R, 0, 0, 13733},
    {"SJIS", R, 0, 0, 13734},       {"SJIS2", R, 0, 0, 13735},      {"internal", O, 0, 0, 13736},
};

// Searched in this order: a label that two rows could answer takes the first.
const CollationMapping kMappings[] = {
    {"1250LATIN2", "cp1250", "bin_cp1250", "bin_cp1250", "Cp1250", 0},
    {"1250POL", "cp1250", "bin_cp1250", "bin_cp1250", "Cp1250", 0},
    {"1251CYR", "cp1251", "cyrdict_cp1251", "cyrnocs_cp1251", "Cp1251", 0},
    {"1252DEU", "cp1252", "dictionary_iso_1", "nocase_iso_1", "Cp1252", 0},
    {"1252LATIN1", "cp1252", "dictionary_iso_1", "nocase_iso_1", "Cp1252", 0},
    {"WIN_LATIN1", "cp1252", "dictionary_iso_1", "nocase_iso_1", "Cp1252", 0},
    {"1252NOR", "cp1252", "bin_iso_1", "bin_iso_1", "Cp1252", 0},
    {"1252SWEFIN", "cp1252", "bin_iso_1", "bin_iso_1", "Cp1252", 0},
    {"1252SPA", "cp1252", "espdict_iso_1", "espnocase_iso_1", "Cp1252", 0},
    {"1253ELL", "cp1253", "elldict_iso88597", "bin_iso88597", "Cp1253", 0},
    {"1254TRK", "cp1254", "turdict_iso88599", "turnocs_iso88599", "Cp1254", 0},
    {"1254TRKALT", "cp1254", "turdict_iso88599", "turnocs_iso88599", "Cp1254", 0},
    {"WIN_LATIN5", "cp1254", "turdict_iso88599", "turnocs_iso88599", "Cp1254", 0},
    {"1255HEB", "cp1255", "bin_cp1255", "bin_cp1255", "Cp1255", 0},
    {"1256ARA", "cp1256", "bin_cp1256", "bin_cp1256", "Cp1256", 0},
    {"1257LIT", "cp1257", "bin_1257", "bin_1257", "Cp1257", 0},
    {"874THAIBIN", "cp874", "dictionary_cp874", "dictionary_cp874", "Cp874", 0},
    {"920TRK", "iso88599", "turdict_iso88599", "turnocs_iso88599", "8859_9", 0},
    {"932JPN", "cp932", "bin_cp932", "bin_cp932", "SJIS", 0},
    {"936ZHO", "cp936", "bin_cp936", "bin_cp936", "GBK", 0},
    {"949KOR", "cp949", "bin_eucksc", "bin_eucksc", "Cp949", 0},
    {"950ZHO_HK", "big5hk", "bin_cp950", "bin_cp950", "Cp950", 0},
    {"950TWN", "big5hk", "bin_cp950", "bin_cp950", "Cp950", 0},
    {"950ZHO_TW", "cp950", "bin_cp950", "bin_cp950", "Cp950", 0},
    {"EUC_JAPAN", "eucjis", "bin_eucjis", "bin_eucjis", "EUCJIS", 0},
    {"EUC_CHINA", "eucgb", "bin_eucgb", "bin_eucgb", "GB2312", 0},
    {"EUC_TAIWAN", "eucb5", "bin_big5", "bin_big5", "Big5", 0},
    {"EUC_KOREA", "eucksc", "bin_eucksc", "bin_eucksc", "KSC5601", 0},
    {"ISO_1", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"ISO1LATIN1", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"ISO_BINENG", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819CYR", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819DAN", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819ELL", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819ISL", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819LATIN2", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819NOR", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819RUS", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819SVE", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"819TRK", "iso_1", "bin_iso_1", "bin_iso_1", "8859_1", 0},
    {"ISO9LATIN1", "iso15", "bin_iso15", "bin_iso15", "8859_15", 0},
    {"437LATIN1", "cp437", "dictionary_cp437", "nocase_cp437", "Cp437", 0},
    {"437", "cp437", "dictionary_cp437", "nocase_cp437", "Cp437", 0},
    {"437EBCDIC", "cp437", "dictionary_cp437", "nocase_cp437", "Cp437", 0},
    {"437ESP", "cp437", "espdict_cp437", "espnocs_cp437", "Cp437", 0},
    {"437SVE", "cp437", "bin_cp437", "bin_cp437", "Cp437", 0},
    {"819ESP", "iso_1", "espdict_iso_1", "espnocs_iso_1", "8859_1", 0},
    {"819LATIN1", "iso_1", "dictionary_iso_1", "nocase_iso_1", "8859_1", 0},
    {"850CYR", "cp850", "bin_cp850", "bin_cp850", "Cp850", 0},
    {"850ELL", "cp850", "bin_cp850", "bin_cp850", "Cp850", 0},
    {"850LATIN2", "cp850", "bin_cp850", "bin_cp850", "Cp850", 0},
    {"850RUS", "cp850", "bin_cp850", "bin_cp850", "Cp850", 0},
    {"850TRK", "cp850", "bin_cp850", "bin_cp850", "Cp850", 0},
    {"850DAN", "cp850", "scandict_cp850", "scannocp_cp850", "Cp850", 0},
    {"850ISL", "cp850", "scandict_cp850", "scannocp_cp850", "Cp850", 0},
    {"850NOR", "cp850", "scandict_cp850", "scannocp_cp850", "Cp850", 0},
    {"850SVE", "cp850", "scandict_cp850", "scannocp_cp850", "Cp850", 0},
    {"850ESP", "cp850", "espdict_cp850", "espnocs_cp850", "Cp850", 0},
    {"850LATIN1", "cp850", "dictionary_cp850", "nocase_cp850", "Cp850", 0},
    {"internal", "cp850", "dictionary_cp850", "nocase_cp850", "Cp850", 0},
    {"850", "cp850", "dictionary_cp850", "nocase_cp850", "Cp850", 0},
    {"852LATIN2", "cp852", "bin_cp852", "bin_cp852", "Cp852", 0},
    {"852CYR", "cp852", "bin_cp852", "bin_cp852", "Cp852", 0},
    {"852POL", "cp852", "bin_cp852", "bin_cp852", "Cp852", 0},
    {"852", "cp852", "bin_cp852", "bin_cp852", "Cp852", 0},
    {"855CYR", "cp855", "cyrdict_cp855", "cyrnocs_cp855", "Cp855", 0},
    {"857TRK", "cp857", "bin_cp857", "bin_cp857", "Cp857", 0},
    {"860LATIN1", "cp860", "bin_cp860", "bin_cp860", "Cp860", 0},
    {"860", "cp860", "bin_cp860", "bin_cp860", "Cp860", 0},
    {"866RUS", "cp866", "rusdict_cp866", "rusnocs_cp866", "Cp866", 0},
    {"869ELL", "cp869", "bin_cp869", "bin_cp869", "Cp869", 0},
    {"856HEB", "cp856", "bin_cp856", "bin_cp856", "Cp856", 0},
    {"861ISL", "cp861", "bin_cp861", "bin_cp861", "Cp861", 0},
    {"862HEB", "cp862", "bin_cp862", "bin_cp862", "Cp862", 0},
    {"863LATIN1", "cp863", "bin_cp863", "bin_cp863", "Cp863", 0},
    {"863", "cp863", "bin_cp863", "bin_cp863", "Cp863", 0},
    {"865NOR", "cp865", "bin_cp865", "bin_cp865", "Cp865", 0},
    {"865", "cp865", "bin_cp865", "bin_cp865", "Cp865", 0},
    {"UTF8", "utf8", "bin_utf8", "bin_utf8", "UTF8", 0},
    {"SJIS", "sjis", "bin_sjis", "bin_sjis", "SJIS", 0},
    {"SJIS2", "sjis", "bin_sjis", "bin_sjis", "SJIS", 0},
};

// Code pages whose text needs no ANSI/OEM translation, by prefix.
const char* const kAnsiPrefixes[] = {"1252", "WIN", "ISO", "SJIS", "EUC", "UTF", "1250", "1251", "1253", "1254",
                                     "1255", "1256", "1257", "813",  "819", "920", "932", "936",  "949", "950"};

// Characters of a code page name that are looked at. The longest prefix above has 4, so cutting a
// longer name here can't change the answer.
constexpr size_t kCodePageCut = 10;

// Index 0 counts as 1; the next index, or -1 past the table (or for a kind-0
// row when only recommended ones are asked for).
int collate_name(int index, const char** label, char* description, size_t size, bool recommended_only) {
    // Done before the lookup, which refuses 0. A walk may therefore start at 0 or at 1: both give
    // row 1 and return 2.
    if (index == 0) index = 1;
    const BuiltinCollation* row = BuiltinCollationRow(index);
    // -1 has two meanings when recommended_only is set, so it doesn't prove the end of the table.
    // Index 28 ("UTF8") returns 29, and 29 ("437") then returns -1, although row 35 ("437LATIN1")
    // is recommended again. On -1 neither output is written.
    if (row == nullptr || (recommended_only && row->kind == COLLATION_KIND_OLDER)) return -1;
    // The caller gets a pointer into the static table, valid for the life of the program and not
    // to be freed.
    if (label != nullptr) *label = row->label;
    // A size of 0 leaves no room even for the terminator, so the buffer is then left untouched.
    if (description != nullptr && size > 0) {
        // Emptied first, so that the caller has a valid string even when there is no message
        // catalog to take the text from.
        description[0] = '\0';
        if (UTMsgCatalog* catalog = ToolMessages()) ut_msg_format_id(catalog, row->description_id, description, size);
    }
    // The last row, 81, returns 82 and not -1; it is the next call, with 82, that finds no row.
    return index + 1;
}

// Copies a text into memory of its own. Because a null source is replaced, a null result can only
// mean that the allocation failed, which NewCollationMapping relies on.
char* copy_or_null_text(const char* text) {
    if (text == nullptr) text = "NULL";
    // Counts the terminator, so the memcpy below carries it over with the text.
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(ut_try_alloc(size));
    if (copy != nullptr) memcpy(copy, text, size);
    return copy;
}

}  // namespace

const BuiltinCollation* BuiltinCollationRow(int number) {
    // Row numbers start at 1, so 0, negative numbers and 82 upwards are refused here, before the
    // subtraction below could index outside the array.
    if (number < 1 || number > BUILTIN_COLLATION_COUNT) return nullptr;
    return &kBuiltin[number - 1];
}

// The inverse of BuiltinCollationRow: "utf8" matches element 27 and gives 28. The whole label has
// to match, so "1252" alone finds nothing although several labels begin with it.
int BuiltinCollationNumber(const char* label) {
    if (label == nullptr) return -1;
    for (int i = 0; i < BUILTIN_COLLATION_COUNT; ++i) {
        if (ut_stricmp(label, kBuiltin[i].label) == 0) return i + 1;
    }
    return -1;
}

const CollationMapping* FindCollationMapping(const char* label) {
    if (label == nullptr) return nullptr;
    for (const CollationMapping& row : kMappings) {
        // The result points into the static table. Its owned field is 0, so a caller may pass it
        // to FreeCollationMapping just like a record made at run time.
        if (ut_stricmp(label, row.label) == 0) return &row;
    }
    return nullptr;
}

// Builds a record on the heap in two steps, filling all fields first and checking the copies
// afterwards, so that a single test covers a failure of any of the five.
CollationMapping* NewCollationMapping(const char* label, const char* cs_label, const char* so_case_label,
                                      const char* so_caseless_label, const char* jdk_label) {
    auto* mapping = static_cast<CollationMapping*>(ut_try_alloc(sizeof(CollationMapping)));
    if (mapping == nullptr) return nullptr;
    *mapping = CollationMapping{copy_or_null_text(label),         copy_or_null_text(cs_label),
                                copy_or_null_text(so_case_label), copy_or_null_text(so_caseless_label),
                                copy_or_null_text(jdk_label),     1};
    // A null here is a failed allocation and not a missing argument, since missing texts were
    // copied as "NULL".
    if (mapping->label == nullptr || mapping->cs_label == nullptr || mapping->so_case_label == nullptr ||
        mapping->so_caseless_label == nullptr || mapping->jdk_label == nullptr) {
        // The record is already marked as owned, so this call does release it, along with the
        // copies that succeeded.
        FreeCollationMapping(mapping);
        return nullptr;
    }
    return mapping;
}

void FreeCollationMapping(const CollationMapping* mapping) {
    // Static rows consist of string literals inside a constant array, and freeing them would
    // corrupt the heap; owned is what keeps them out of the code below.
    if (mapping == nullptr || !mapping->owned) return;
    for (const char* text : {mapping->label, mapping->cs_label, mapping->so_case_label, mapping->so_caseless_label,
                             mapping->jdk_label}) {
        // The fields are const because static rows share the type; in an owned record the memory
        // came from ut_try_alloc and may be given back.
        ut_free(const_cast<char*>(text));
    }
    // Last, because the text pointers are read out of the record above.
    ut_free(const_cast<CollationMapping*>(mapping));
}

int DBGetCollateLabel(int index, const char** label) {
    // Only the low 16 bits of the index count: 65537 is taken as 1 and returns 2, while -1 becomes
    // 65535 and is refused. Unlike in DBGetCollateName, 0 is not turned into 1 and gives -1.
    const int number = static_cast<uint16_t>(index);
    const BuiltinCollation* row = BuiltinCollationRow(number);
    if (row == nullptr) return -1;
    if (label != nullptr) *label = row->label;
    return number + 1;
}

// Walks all 81 rows, those of the older kind included.
int DBGetCollateName(int index, const char** label, char* description, size_t size) {
    return collate_name(index, label, description, size, false);
}

// Takes the same indexes as DBGetCollateName but answers -1 at a row of the older kind, so a
// caller wanting the later recommended rows has to step over it.
int DBGetRecommendedCollateName(int index, const char** label, char* description, size_t size) {
    return collate_name(index, label, description, size, true);
}

int DBGetCollateNumber(const char* label) { return BuiltinCollationNumber(label); }

// Gives 0 when the upper-cased name begins with one of kAnsiPrefixes, otherwise 1. "utf8" becomes
// "UTF8", which begins with "UTF", and gives 0; "cp1252" becomes "CP1252", which begins with none
// of them, and gives 1.
int IsAnsiOEMTranslationRequired(const char* code_page) {
    // An unknown code page is treated as one that needs translation.
    if (code_page == nullptr) return 1;
    char name[kCodePageCut + 1];
    size_t n = 0;
    // The length is tested before the character is read, so at most ten characters are touched and
    // name keeps room for its terminator.
    for (; n < kCodePageCut && code_page[n] != '\0'; ++n) {
        const unsigned char c = static_cast<unsigned char>(code_page[n]);
        // Upper-cases a to z by arithmetic, so the result doesn't depend on the locale; other
        // bytes pass unchanged.
        name[n] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    name[n] = '\0';
    for (const char* prefix : kAnsiPrefixes) {
        // Comparing over the prefix's length makes this a "begins with" test: "1252LATIN1" matches
        // "1252", but the shorter "125" fails at its terminator.
        if (strncmp(name, prefix, strlen(prefix)) == 0) return 0;
    }
    return 1;
}
