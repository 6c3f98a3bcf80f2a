// The server's built-in collations as the tools know them: the numbered
// table of the 81 labels with their kinds and the message ids of their
// descriptions (the lookups exported in vostra9.h read it), and the mapping
// of each label to the names other components use for its character set and
// sort orders. The collation definition files (collation_file.h) refuse a
// file name that is one of these labels and name their mappings the same way.
#pragma once
#include <cstddef>
#include <cstdint>

// Kinds of a built-in collation.
constexpr uint16_t COLLATION_KIND_OLDER = 0;        // kept for older databases
constexpr uint16_t COLLATION_KIND_RECOMMENDED = 2;

struct BuiltinCollation {
    const char* label;
    uint16_t kind;
    uint16_t reserved;
    uint32_t data;           // not used
    int32_t description_id;  // its text in the language resources
};

constexpr int BUILTIN_COLLATION_COUNT = 81;

// Row 1 to BUILTIN_COLLATION_COUNT, or null.
const BuiltinCollation* BuiltinCollationRow(int number);
// The row number of the label (any letter case), or -1 (also for null).
int BuiltinCollationNumber(const char* label);

// What a collation label maps to. The static rows are not owned; a record
// made at run time owns its five texts (owned is then 1).
struct CollationMapping {
    const char* label;
    const char* cs_label;           // character set
    const char* so_case_label;      // case-sensitive sort
    const char* so_caseless_label;  // case-insensitive sort
    const char* jdk_label;          // Java character set
    int owned;
};

// The first static row whose label matches (any letter case), or null.
const CollationMapping* FindCollationMapping(const char* label);
// A record owning copies of the five texts, a missing text becoming "NULL";
// null when memory is short.
CollationMapping* NewCollationMapping(const char* label, const char* cs_label, const char* so_case_label,
                                      const char* so_caseless_label, const char* jdk_label);
// Frees a record made by NewCollationMapping; null and static rows are
// left alone.
void FreeCollationMapping(const CollationMapping* mapping);
