// Fuzz target for the SQL text writer's escaped and plain literals. Input:
// a flags byte (bit 0 identifier, bit 1 a charset table, bit 2 plain mode),
// 64 bytes of character lengths (2 bits per lead byte: 1 to 4 bytes) used
// when bit 1 is set, a count byte k (up to 8) and k split points, then the
// value's bytes. The value is written whole as a literal and, in escape
// mode, also in pieces cut at the split points; the tests' reader turns
// each back into bytes, which must equal the value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vostras/logscan/sql_literal_reader.h"
#include "utils/ut_collation.h"
#include "vostras/logscan/sql_text_writer.h"
#include "vostras/temp_store.h"

#include "fuzz/fuzz_entry.h"

namespace sql_escaped_text_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

void fatal(int) { fail(); }

TempStore& store() {
    static TempStore s{};
    static bool opened = false;
    if (!opened) {
        if (s.open(nullptr, nullptr, nullptr, nullptr, fatal, nullptr, 0, 0, 0, 0, nullptr) != 1) fail();
        opened = true;
    }
    return s;
}

int collect(void* context, void*, TempRecordInfo* record) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(record->data), record->length);
    return (int)record->length;
}

// The text of the stream's only record.
std::string text_of(TempStream* stream) {
    std::string out;
    if (stream->replay(0, 0, 0, collect, &out, nullptr) != 1) fail();
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(sql_escaped_text)(const uint8_t* data, size_t size) {
    if (size < 66) return 0;
    const uint8_t flags = data[0];
    const bool identifier = flags & 1;
    const bool with_charset = flags & 2;
    const bool escape = (flags & 4) == 0;
    CollationTable charset;
    charset.buildDefault(0);
    uint8_t lengths[256];
    for (int b = 0; b < 256; ++b) {
        const uint8_t extra = (uint8_t)(data[1 + b / 4] >> (2 * (b % 4)) & 3);
        charset.classes[b] = (uint8_t)((charset.classes[b] & ~UT_CLASS_TRAIL_MASK) | extra);
        lengths[b] = (uint8_t)(1 + extra);
    }
    size_t at = 65;
    const size_t k = data[at++] % 9;
    if (size < at + k) return 0;
    std::vector<size_t> splits(data + at, data + at + k);
    at += k;
    const std::string value(reinterpret_cast<const char*>(data + at), size - at);
    const char quote = identifier ? '"' : '\'';
    const CollationTable* table = with_charset ? &charset : nullptr;

    TempStream* out = store().createStream(TEMP_POOL_STREAMS);
    if (out == nullptr || out->beginRecord(1, 0, 0) != 1) fail();
    SQLTextWriter* writer = SQLTextWriter::create(nullptr, false, false, escape, &out, table);
    ColumnValue v{};
    v.setBuffer(value.data(), (uint32_t)value.size());
    v.flags |= identifier ? COLUMN_VALUE_IDENTIFIER : COLUMN_VALUE_QUOTED;
    writer->writeValue(v);
    auto back = logscan_test::read_literal(text_of(out), quote, escape, with_charset ? lengths : nullptr);
    if (!back || *back != value) fail();

    if (escape) {
        TempStream::destroy(out);
        out = store().createStream(TEMP_POOL_STREAMS);
        if (out == nullptr || out->beginRecord(1, 0, 0) != 1) fail();
        size_t from = 0;
        for (size_t s : splits) {
            const size_t cut = value.empty() ? 0 : s % (value.size() + 1);
            if (cut <= from) continue;
            writer->writeEscaped(value.data() + from, (uint32_t)(cut - from), identifier);
            from = cut;
        }
        writer->writeEscaped(value.data() + from, (uint32_t)(value.size() - from), identifier);
        back = logscan_test::read_escaped(text_of(out), quote, with_charset ? lengths : nullptr);
        if (!back || *back != value) fail();
    }
    SQLTextWriter::destroy(writer);
    TempStream::destroy(out);
    return 0;
}

}  // namespace sql_escaped_text_fuzz
