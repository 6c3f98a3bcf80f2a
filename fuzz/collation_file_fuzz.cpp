// Fuzz target for the reader of collation definition files. Input: the
// file's bytes, written to a temporary file and read with DBParseCollation
// twice (with and without the warnings about characters left out), and with
// DBParseCollationLabel. Any input gives one of the documented results, both
// flag values give the same block, and a block that parsed satisfies the
// tables' rules; written out again with the writers it reads back to the
// same block from its label on.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/collation_fuzz_files.h"
#include "fuzz/fuzz_entry.h"
#include "vostra9.h"
#include "vostras/collation_file.h"
#include "vostras/collations.h"

namespace collation_file_fuzz {

using collation_fuzz::files;
using collation_fuzz::parse;
using collation_fuzz::write_bytes;
using tool_fuzz::fail;

namespace {

const char* text_at(const std::vector<uint8_t>& block, size_t offset) {
    return reinterpret_cast<const char*>(block.data() + offset);
}

}  // namespace

ZRV_FUZZ_ENTRY(collation_file)(const uint8_t* data, size_t size) {
    collation_fuzz::Files& f = files();
    write_bytes(f.input, data, size);
    std::vector<uint8_t> loud, quiet, label;
    const int result = parse(f.input, 0, loud);
    if (result != TOOL_OK && result != TOOL_PARTIAL && result != TOOL_OUT_OF_MEMORY) fail();
    if (parse(f.input, DB_COLLATION_NO_UNASSIGNED_WARNINGS, quiet) != result || quiet != loud) fail();
    // The header alone: what a whole parse found there, or its failure.
    const int label_result = parse(f.input, 0, label, true);
    if (label_result != TOOL_OK && label_result != result) fail();
    if (result == TOOL_OK &&
        (label_result != TOOL_OK || memcmp(label.data(), loud.data(), DB_COLLATION_ORDER_OFFSET) != 0)) {
        fail();
    }
    for (size_t i = 0; i < DB_COLLATION_LABEL_OFFSET; ++i) {
        if (loud[i] != 0x5A) fail();
    }
    if (result != TOOL_OK) return 0;

    const uint8_t* order = loud.data() + DB_COLLATION_ORDER_OFFSET;
    const uint8_t* sort = order + COLLATION_SORT_OFFSET;
    const uint8_t* caseless = order + COLLATION_CASELESS_OFFSET;
    const uint8_t* upper = order + COLLATION_UPPER_OFFSET;
    const uint8_t* classes = order + COLLATION_CLASSES_OFFSET;
    for (int b = 0; b < 256; ++b) {
        if (caseless[b] != sort[upper[b]]) fail();
        if (classes[b] & 0x1C) fail();
        const uint8_t props = classes[b] & 0xE0;
        if (props != 0 && props != 0x20 && props != 0x40 && props != 0x80) fail();
    }
    if (strnlen(text_at(loud, DB_COLLATION_LABEL_OFFSET), 11) > COLLATION_LABEL_MAX) fail();

    CollationMapping* mapping =
        NewCollationMapping(text_at(loud, DB_COLLATION_LABEL_OFFSET), text_at(loud, DB_COLLATION_CS_LABEL_OFFSET),
                            text_at(loud, DB_COLLATION_CASE_LABEL_OFFSET),
                            text_at(loud, DB_COLLATION_CASELESS_LABEL_OFFSET), text_at(loud, DB_COLLATION_JDK_LABEL_OFFSET));
    if (mapping == nullptr) fail();
    collation_fuzz::write_definition(f.output.c_str(), text_at(loud, DB_COLLATION_LABEL_OFFSET),
                                     text_at(loud, DB_COLLATION_NAME_OFFSET), mapping, order, 0);
    FreeCollationMapping(mapping);
    std::vector<uint8_t> again;
    if (parse(f.output, DB_COLLATION_NO_UNASSIGNED_WARNINGS, again) != TOOL_OK) fail();
    if (memcmp(again.data() + DB_COLLATION_LABEL_OFFSET, loud.data() + DB_COLLATION_LABEL_OFFSET,
               DB_COLLATION_BLOCK_SIZE - DB_COLLATION_LABEL_OFFSET) != 0) {
        fail();
    }
    return 0;
}

}  // namespace collation_file_fuzz
