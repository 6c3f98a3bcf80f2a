// Collation definition files: the text form of a collation (a header line
// with the label and names, the sort order with the case forms, the
// encodings and the properties). DBParseCollation and DBParseCollationLabel
// (vostra9.h, collation_parse.cpp) read one into a collation data block; the
// writers here (collation_writer.cpp) write one from a collation's order
// value, in the form the parser reads back to the same block, and write the
// SQL script that installs a collation into a database's catalogue.
// DBCollate (collation_extract.cpp) drives both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vostra9.h"

struct CollationMapping;

// The order value's tables, in the order the value stores them.
constexpr size_t COLLATION_TABLE_SIZE = 256;
constexpr size_t COLLATION_SORT_OFFSET = 0;
constexpr size_t COLLATION_CASELESS_OFFSET = 256;
constexpr size_t COLLATION_UPPER_OFFSET = 512;
constexpr size_t COLLATION_LOWER_OFFSET = 768;
constexpr size_t COLLATION_CLASSES_OFFSET = 1024;
static_assert(COLLATION_CLASSES_OFFSET + COLLATION_TABLE_SIZE == DB_COLLATION_ORDER_SIZE);

// The longest label and the longest of the five names (without terminator).
constexpr size_t COLLATION_LABEL_MAX = 10;
constexpr size_t COLLATION_NAME_MAX = 128;

// Flags of WriteSortOrder.
constexpr unsigned COLLATION_WRITE_EMPTY_POSITIONS = 0x01;  // a line for every position
constexpr unsigned COLLATION_WRITE_HIGH_AS_HEX = 0x02;      // bytes from 128 as \xHH

// Where the writers write: an open file and its name for the failure report.
struct CollationOutput {
    FILE* file;
    const char* file_name;
    ToolMessageCallback error_callback;
};

// Each writer writes its part and flushes it. A failed write reports
// message 5453 (the file name and the system error's text) and raises the
// error trap with 1; with no trap frame it returns false instead.
// "Collation <label> (<name>) (<four mapping labels>)" and a line of "%="
// under it; without a mapping each of the four is NULL.
[[nodiscard]] bool WriteCollationHeader(const CollationOutput& out, const char* label, const char* name,
                                        const CollationMapping* mapping);
// The sort positions of the 1280-byte order value, with the case forms of
// every character whose forms are not itself.
[[nodiscard]] bool WriteSortOrder(const CollationOutput& out, const uint8_t* order, unsigned flags);
// The lead bytes of each character length found in the 256 classes.
[[nodiscard]] bool WriteEncodings(const CollationOutput& out, const uint8_t* classes);
// The space, digit and letter bytes of the 256 classes.
[[nodiscard]] bool WriteProperties(const CollationOutput& out, const uint8_t* classes);

// ---- The SQL script that installs a collation ----
// Two conditional statements, each ended by "go": the SYSCOLLATION row
// (its order bytes in hexadecimal) when the database's default collation is
// the label, and the SYSCOLLATIONMAPPINGS row when its default collation
// mapping is. Texts are quoted literals with backslash escapes. Failures
// as the writers above.

// The collation id of a script written from a definition file.
constexpr int COLLATION_SCRIPT_ID = 1000;

// "// <text>" and an empty line: the comment that opens a script.
[[nodiscard]] bool WriteCollationComment(const CollationOutput& out, const char* text);
// Unless keep_name is set, a built-in collation's label takes its
// description as the name. A "internal" label (exactly) is compared in
// lower case, any other in upper case on both sides.
[[nodiscard]] bool WriteCollationScript(const CollationOutput& out, int collation_id, const char* label,
                                        const char* name, const uint8_t* order, size_t order_length,
                                        const CollationMapping* mapping, int keep_name);
// The SYSCOLLATIONMAPPINGS insert: the given mapping, else the static row
// of the label (whose own label is then written), else four NULLs.
[[nodiscard]] bool WriteCollationMappingInsert(const CollationOutput& out, const char* label, const char* name,
                                               const CollationMapping* mapping);
