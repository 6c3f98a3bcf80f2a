// The charset table and the external-name table with their lookups. Both
// tables are constant; every lookup is a linear scan that stops at the first
// match, so the order of the rows is part of the meaning (an external name
// listed twice belongs to its first row).
#include "utils/ut_charset.h"

#include "utils/ut_str.h"

// {id, placeholder id, code page, label, second name, third name, flag, max bytes}
const ut_charset_entry ut_charset_table[UT_CHARSET_COUNT] = {
    {-3, -1, -1, "unknown", nullptr, nullptr, 1, 1},  // 0
    {-6, -2, -2, "unspecified", nullptr, nullptr, 1, 1},  // 1
    {1, -1, 28591, "iso_1", "iso_8859-1:1987", "ISO-8859-1", 1, 1},  // 2
    {2, -1, 850, "cp850", nullptr, nullptr, 0, 1},  // 3
    {3, -1, 437, "cp437", nullptr, nullptr, 0, 1},  // 4
    {4, -1, -1, "roman8", "hp-roman8", nullptr, 1, 1},  // 5
    {5, -1, 10000, "mac", "macintosh", nullptr, 1, 1},  // 6
    {11, -1, 932, "cp932", "windows-31j", nullptr, 1, 2},  // 7
    {6, -1, 932, "sjis", "shift_jis", nullptr, 1, 2},  // 8
    {7, -1, -1, "eucjis", "euc-jp", nullptr, 1, 2},  // 9
    {8, -1, -1, "deckanji", nullptr, nullptr, 1, 2},  // 10
    {10, -1, -1, "eucgb", nullptr, nullptr, 1, 2},  // 11
    {12, -1, 28592, "iso88592", "iso_8859-2:1987", "iso-8859-2", 1, 1},  // 12
    {13, -1, 28595, "iso88595", "iso_8859-5:1988", "iso-8859-5", 1, 1},  // 13
    {14, -1, 28596, "iso88596", "iso_8859-6:1987", "iso-8859-6", 1, 1},  // 14
    {15, -1, 28597, "iso88597", "iso_8859-7:1987", "iso-8859-7", 1, 1},  // 15
    {16, -1, 28598, "iso88598", "iso_8859-8:1988", "iso-8859-8", 1, 1},  // 16
    {17, -1, 28599, "iso88599", "iso_8859-9:1989", "iso-8859-9", 1, 1},  // 17
    {21, -1, 28605, "iso15", nullptr, "iso-8859-15", 1, 1},  // 18
    {26, -1, 10007, "mac_cyr", nullptr, "MacCyrillic", 1, 1},  // 19
    {27, -1, 10029, "mac_ee", nullptr, nullptr, 1, 1},  // 20
    {28, -1, 10006, "macgrk2", nullptr, nullptr, 1, 1},  // 21
    {29, -1, 10081, "macturk", nullptr, nullptr, 1, 1},  // 22
    {30, -1, -1, "greek8", nullptr, "iso-8859-7", 1, 1},  // 23
    {31, -1, -1, "turkish8", nullptr, nullptr, 1, 1},  // 24
    {32, -1, -1, "koi8", nullptr, "KOI8R", 1, 1},  // 25
    {33, -1, 874, "tis620", nullptr, "cp874", 1, 1},  // 26
    {47, -1, 950, "big5hk", nullptr, "Big5-HKSCS", 1, 2},  // 27
    {34, -1, 950, "eucb5", nullptr, "Big5", 1, 2},  // 28
    {36, -1, -1, "eucksc", nullptr, "EUC-KR", 1, 2},  // 29
    {852, -1, 852, "cp852", nullptr, nullptr, 0, 1},  // 30
    {855, -1, 855, "cp855", nullptr, nullptr, 0, 1},  // 31
    {856, -1, -1, "cp856", nullptr, nullptr, 0, 1},  // 32
    {857, -1, 857, "cp857", nullptr, nullptr, 0, 1},  // 33
    {860, -1, 860, "cp860", nullptr, nullptr, 0, 1},  // 34
    {861, -1, 861, "cp861", nullptr, nullptr, 0, 1},  // 35
    {862, -1, 862, "cp862", nullptr, nullptr, 0, 1},  // 36
    {863, -1, 863, "cp863", nullptr, nullptr, 0, 1},  // 37
    {864, -1, 864, "cp864", nullptr, nullptr, 0, 1},  // 38
    {865, -1, 865, "cp865", nullptr, nullptr, 0, 1},  // 39
    {866, -1, 866, "cp866", nullptr, nullptr, 0, 1},  // 40
    {869, -1, 869, "cp869", nullptr, nullptr, 0, 1},  // 41
    {874, -1, 874, "cp874", nullptr, nullptr, 1, 1},  // 42
    {48, -1, 936, "cp936", nullptr, nullptr, 1, 2},  // 43
    {949, -1, 949, "cp949", nullptr, nullptr, 1, 2},  // 44
    {950, -1, 950, "cp950", nullptr, nullptr, 1, 2},  // 45
    {1250, -1, 1250, "cp1250", nullptr, nullptr, 1, 1},  // 46
    {1251, -1, 1251, "cp1251", nullptr, nullptr, 1, 1},  // 47
    {1252, -1, 1252, "cp1252", nullptr, nullptr, 1, 1},  // 48
    {1253, -1, 1253, "cp1253", nullptr, nullptr, 1, 1},  // 49
    {1254, -1, 1254, "cp1254", nullptr, nullptr, 1, 1},  // 50
    {1255, -1, 1255, "cp1255", nullptr, nullptr, 1, 1},  // 51
    {1256, -1, 1256, "cp1256", nullptr, nullptr, 1, 1},  // 52
    {1257, -1, 1257, "cp1257", nullptr, nullptr, 1, 1},  // 53
    {1258, -1, 1258, "cp1258", nullptr, nullptr, 1, 1},  // 54
    {-4, -1, 65001, "utf8", "utf-8", nullptr, 1, 3},  // 55
    {-1, -1, -1, "utf16", "utf-16", nullptr, 1, 2},  // 56
};

// The Greek row's "iso-ir-126" is the registry name of ISO 8859-7; "iso-ir-127"
// belongs to ISO 8859-6 alone, which comes first and would win anyway.
const ut_charset_alias ut_charset_alias_table[UT_CHARSET_ALIAS_COUNT] = {
    {1, "ISO-8859-1"}, {1252, "windows-1252"}, {-4, "utf-8"}, {-1, "UTF-16"},
    {48, "windows-936"}, {1250, "windows-1250"}, {1251, "windows-1251"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"},
    {1256, "windows-1256"}, {1257, "windows-1257"}, {1258, "windows-1258"}, {6, "Shift_JIS"},
    {7, "EUC-JP"}, {12, "ISO-8859-2"}, {13, "ISO-8859-5"}, {14, "ISO-8859-6"},
    {15, "ISO-8859-7"}, {16, "ISO-8859-8"}, {17, "ISO-8859-9"}, {32, "KOI8-R"}, {34, "Big5"},
    {11, "Windows-31J"}, {949, "EUC-KR"}, {950, "Big5"}, {856, "ISO-8859-8"}, {48, "gb18030"},
    {10, "GB2312"}, {36, "ks_c_5601-1987"}, {874, "TIS-620"}, {1, "ISO_8859-1:1987"},
    {1, "ISO_8859-1"}, {1, "iso-ir-100"}, {1, "latin1"}, {1, "l1"}, {1, "IBM819"},
    {1, "CP819"}, {1, "csISOLatin1"}, {2, "IBM850"}, {2, "cp850"}, {2, "850"},
    {2, "csPC850Multilingual"}, {3, "IBM437"}, {3, "cp437"}, {3, "437"},
    {3, "pcPC8CodePage437"}, {4, "hp-roman8"}, {4, "roman8"}, {4, "r8"}, {4, "csHPRoman8"},
    {5, "macintosh"}, {5, "mac"}, {5, "csMacintosh"}, {6, "MS_Kanji"}, {6, "csShiftJIS"},
    {7, "Extended_UNIX_Code_Packet_Format_for_Japanese"}, {7, "csEUCPkdFmtJapanese"},
    {12, "ISO_8859-2:1987"}, {12, "iso-ir-101"}, {12, "ISO_8859-2"}, {12, "latin2"},
    {12, "l2"}, {12, "csISOLatin2"}, {13, "ISO_8859-5:1988"}, {13, "iso-ir-144"},
    {13, "ISO_8859-5"}, {13, "cyrillic"}, {13, "csISOLatinCyrillic"}, {14, "ISO_8859-6:1987"},
    {14, "iso-ir-127"}, {14, "ISO_8859-6"}, {14, "ECMA-114"}, {14, "ASMO-708"}, {14, "arabic"},
    {14, "csISOLatinArabic"}, {15, "ISO_8859-7:1987"}, {15, "iso-ir-126"}, {15, "ISO_8859-7"},
    {15, "ELOT_928"}, {15, "ECMA-118"}, {15, "greek"}, {15, "greek8"}, {15, "csISOLatinGreek"},
    {16, "ISO_8859-8:1988"}, {16, "iso-ir-138"}, {16, "ISO_8859-8"}, {16, "hebrew"},
    {16, "csISOLatinHebrew"}, {17, "ISO_8859-9:1989"}, {17, "iso-ir-148"}, {17, "ISO_8859-9"},
    {17, "latin5"}, {17, "l5"}, {17, "csISOLatin5"}, {21, "ISO-8859-15"}, {21, "ISO_8859-15"},
    {21, "Latin-9"}, {31, "PC8-Turkish"}, {31, "csPC8Turkish"}, {32, "csKOI8R"},
    {33, "TIS-620"}, {34, "csBig5"}, {47, "Big5-HKSCS"}, {852, "IBM852"}, {852, "cp852"},
    {852, "852"}, {852, "cpPCp852"}, {855, "IBM855"}, {855, "cp855"}, {855, "855"},
    {855, "csIBM855"}, {857, "IBM857"}, {857, "cp857"}, {857, "857"}, {857, "csIBM857"},
    {860, "IBM860"}, {860, "cp860"}, {860, "860"}, {860, "csIBM860"}, {861, "IBM861"},
    {861, "cp861"}, {861, "861"}, {861, "cp-is"}, {861, "csIBM861"}, {862, "IBM862"},
    {862, "cp862"}, {862, "862"}, {862, "csPC862LatinHebrew"}, {863, "IBM863"}, {863, "cp863"},
    {863, "863"}, {863, "csIBM863"}, {864, "IBM864"}, {864, "cp864"}, {864, "csIBM864"},
    {865, "IBM865"}, {865, "cp865"}, {865, "865"}, {865, "csIBM865"}, {866, "IBM866"},
    {866, "cp866"}, {866, "866"}, {866, "csIBM866"}, {869, "IBM869"}, {869, "cp869"},
    {869, "869"}, {869, "cp-gr"}, {869, "csIBM869"}, {48, "GBK"}, {48, "CP936"}, {48, "MS936"},
    {10, "csGB2312"}, {10, "GB_2312-80"}, {-3, nullptr},
};

namespace {

// Lets a null name be searched like an empty one, which no row carries, so the lookup ends at row
// 0.
inline const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

// The null test comes first because absent names and the closing alias row hold null, which must
// match nothing, not even an empty wanted name.
inline bool same(const char* name, const char* wanted) {
    return name != nullptr && ut_stricmp(name, wanted) == 0;
}

// The shared result of a failed search: a real row whose fields can be read without a null test.
const ut_charset_entry* unknown_row() { return &ut_charset_table[UT_CHARSET_UNKNOWN]; }

}  // namespace

// Unlike the searches below, this one can return null, and it does so for rows 0 and 1 as well,
// although both exist. A caller holding an index from ut_charset_index must check before it reads
// the row.
const ut_charset_entry* ut_charset_by_index(int index) {
    if (index < UT_CHARSET_FIRST_REAL || index >= UT_CHARSET_COUNT) return nullptr;
    return &ut_charset_table[index];
}

// Compares the label column and neither name2 nor name3. "utf-8" therefore gives row 0 here
// although row 55 lists it as a second name; ut_charset_by_alias is the lookup that finds it.
const ut_charset_entry* ut_charset_by_label(const char* label) {
    const char* wanted = or_empty(label);
    for (const auto& row : ut_charset_table) {
        if (same(row.label, wanted)) return &row;
    }
    return unknown_row();
}

// An id is not an index, and the ids do not rise with the rows: id 1 is row 2, id 11 is row 7 and
// id 6 is row 8. No id occurs twice, so the scan order does not affect the result.
const ut_charset_entry* ut_charset_by_id(int32_t id) {
    for (const auto& row : ut_charset_table) {
        if (row.id == id) return &row;
    }
    return unknown_row();
}

// Row 0 already holds -1, so a search for -1 stops there and never reaches a real charset. Just -2
// gives row 1; a value no row holds gives row 0 too.
const ut_charset_entry* ut_charset_by_placeholder_id(int32_t placeholder_id) {
    for (const auto& row : ut_charset_table) {
        if (row.placeholder_id == placeholder_id) return &row;
    }
    return unknown_row();
}

// Works in two steps, from the name to an id and from the id to a row: "latin1" gives id 1, which
// is row 2. Names listed twice depend on the order of the alias rows: "Big5" stands with id 34
// before id 950 and so gives row 28, and "TIS-620" stands with 874 before 33 and gives row 42.
const ut_charset_entry* ut_charset_by_alias(const char* name) {
    const char* wanted = or_empty(name);
    for (const auto& alias : ut_charset_alias_table) {
        if (same(alias.name, wanted)) return ut_charset_by_id(alias.id);
    }
    return unknown_row();
}

// Goes by the address and not by the contents, so a copy of a row gives -1. Row 0 gives 0, which
// lets a caller test for a real or unspecified charset with one comparison against
// UT_CHARSET_UNKNOWN.
int ut_charset_index(const ut_charset_entry* row) {
    if (row < ut_charset_table || row >= ut_charset_table + UT_CHARSET_COUNT) return -1;
    return (int)(row - ut_charset_table);
}

const char* ut_charset_alias_by_id(int32_t id) {
    for (const auto& alias : ut_charset_alias_table) {
        // The closing row carries id -3, the same as the unknown charset. Without the null test a
        // search for -3 would return a null pointer instead of "none".
        if (alias.name != nullptr && alias.id == id) return alias.name;
    }
    // Also the answer for a charset that has a row but no alias, such as id 8, "deckanji".
    // ut_charset_label_is_none recognises this text.
    return "none";
}

// The result -3 is an ordinary row id, so it can be handed back to ut_charset_label_by_id, which
// then gives "unknown".
int32_t ut_charset_id_by_label(const char* label) {
    if (label == nullptr) return unknown_row()->id;
    return ut_charset_by_label(label)->id;
}

// Id -3 and an id without a row both give "unknown", so the result does not tell them apart.
const char* ut_charset_label_by_id(int32_t id) { return ut_charset_by_id(id)->label; }

const char* ut_charset_label_by_placeholder_id(int32_t placeholder_id) {
    return ut_charset_by_placeholder_id(placeholder_id)->label;
}

// Several charsets can share a code page, so it cannot be turned back into one label: "cp932" and
// "sjis" both give 932 with 2 bytes, and "big5hk", "eucb5" and "cp950" all give 950. A result of
// -1 does not prove the label unknown either, since "eucjis" has no code page but still reports 2
// bytes.
int32_t ut_charset_codepage(const char* label, int32_t* max_bytes) {
    const ut_charset_entry* row = ut_charset_by_label(label);
    if (max_bytes != nullptr) *max_bytes = row->max_bytes;
    return row->codepage;
}

// An unknown label takes the flag of row 0, which is 1, the same as most real charsets. Check the
// label first where the difference matters.
int32_t ut_charset_flag(const char* label) { return ut_charset_by_label(label)->flag; }

// The order decides which spelling leaves the program: "iso_1" gives "ISO-8859-1" and not its
// second name "iso_8859-1:1987", "sjis" has no third name and gives "shift_jis", and "cp850" has
// neither and gives its label. A null row gives "unknown".
const char* ut_charset_external_name(const ut_charset_entry* row) {
    if (row == nullptr) row = unknown_row();
    if (row->name3 != nullptr) return row->name3;
    if (row->name2 != nullptr) return row->name2;
    return row->label;
}

// Compares the text alone and does not search the table. An empty label, "unspecified" and a label
// the table lacks all give 0, so a 0 does not mean that the charset exists.
int ut_charset_label_is_none(const char* label) {
    if (label == nullptr) return 1;
    return ut_stricmp(label, "none") == 0 || ut_stricmp(label, "null") == 0 ||
                   ut_stricmp(label, "unknown") == 0
               ? 1
               : 0;
}
