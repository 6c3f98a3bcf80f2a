// The values a scan hands over: raw bytes or text by type, long values kept,
// read past with the warning or spilled into the value stream of the
// scan's temporary store (a store of the caller's here, so the test can
// read them back).
#include <gtest/gtest.h>

#include <regex>

#include "tests/vostras/logscan/scan_rig.h"
#include "utils/ut_minutes.h"
#include "vostras/logscan/row_images.h"
#include "vostras/tools_start.h"

namespace {

using namespace scan_test;
using namespace txlog;

const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);

const a_column kLongColumns[] = {
    {"k", false, kInt, kAnyLength, false},
    {"t", false, kTextType, kAnyLength, true},
    {"b", false, kLongBinary, kAnyLength, true},
};

a_table long_table() { return txlog_fixture::keyed_on_first(20, "dba", "docs", kLongColumns, 3); }

// Row 1: two values of 300 bytes; row 2: short ones.
OpStream long_rows() {
    static const std::string text(300, 'x');
    static const std::vector<uint8_t> binary(300, 0xAB);
    const a_table t = long_table();
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    a_value row1[3] = {int_value(1), text_value(text.c_str()), bytes_value(binary.data(), binary.size())};
    b.op(kInsert).insert(t, 5, row1);
    static const uint8_t two[] = {1, 2};
    a_value row2[3] = {int_value(2), text_value("short"), bytes_value(two, 2)};
    b.op(kInsert).insert(t, 5, row2);
    b.op(kCommit).simple(kCommit, 5);
    return b.finish();
}

TempStore* g_store = nullptr;

// The recorder's insertRow, then each spilled value read back from the
// value stream: its leading record (length and kind), its bytes and the
// lengths of the pieces its replay hands over.
void insert_reading_spills(LogHandlerState state, int included, uint64_t at) {
    RecordingLogHandler::table().insertRow(state, included, at);
    auto* r = static_cast<RecordingLogHandler*>(state);
    const SchemaImage& image = r->dict()->image(SCHEMA_IMAGE_NEW);
    TempStream* values = r->dict()->storedValues();
    for (const SchemaValueEntry* e = image.first; e != nullptr; e = e->next) {
        if (!e->stored) continue;
        std::string line = "spilled c" + std::to_string(e->column->index) + ":";
        uint32_t length = 0;
        int32_t kind = 0;
        if (!LogStoredValueHead(values, e->stream_position, &length, &kind)) {
            r->record(line + " no value");
            continue;
        }
        line += " length=" + std::to_string(length) + " kind=" + std::to_string(kind);
        struct Read {
            std::string bytes, pieces;
        } read;
        EXPECT_EQ(LogReplayStoredValue(
                      values, e->stream_position,
                      [](void* context, void*, TempRecordInfo* record) {
                          auto* x = static_cast<Read*>(context);
                          EXPECT_EQ(record->total, x->bytes.size());
                          x->bytes.append(reinterpret_cast<const char*>(record->data), record->length);
                          x->pieces += (x->pieces.empty() ? "" : "+") + std::to_string(record->length);
                          return static_cast<int>(record->length);
                      },
                      &read, nullptr),
                  1);
        const std::string& bytes = read.bytes;
        line += " bytes=" + std::to_string(bytes.size());
        if (!bytes.empty()) {
            char first[8];
            snprintf(first, sizeof first, "%02X", static_cast<uint8_t>(bytes[0]));
            line += std::string(" first=") + first + (bytes.find_first_not_of(bytes[0]) == std::string::npos ? " all" : "");
        }
        r->record(line + " pieces=" + read.pieces);
    }
}
const LogOpHandler kSpillReader = [] {
    LogOpHandler h = RecordingLogHandler::table();
    h.insertRow = insert_reading_spills;
    return h;
}();

class LogScanValuesTest : public ScanFixture {};

TEST_F(LogScanValuesTest, LongValuesAreKeptReadPastOrSpilled) {
    const OpStream s = long_rows();
    write(s);
    const std::string x300(300, 'x');
    const std::string ab300 = "0x" + [] {
        std::string h;
        for (int i = 0; i < 300; ++i) h += "AB";
        return h;
    }();
    const std::string warning = "'Warning: Blob data discarded'";
    struct Case {
        const char* name;
        uint8_t keep_long, spill;
        std::string row1, row2;
        int warnings;
    } cases[] = {
        {"past the threshold: read past with the warning", 0, 0, "c1=" + warning + " c2=" + warning,
         "c1='short' c2=0x0102", 2},
        {"kept whole", 1, 0, "c1='" + x300 + "' c2=" + ab300, "c1='short' c2=0x0102", 0},
        // The store exists from the first connection on: no warning.
        {"spilled", 0, 1, "c1=stored@S c2=stored@S", "c1='short' c2=0x0102", 0},
        // Kept long, the unbounded columns of a table defined while spill is
        // on go to the store, short values too.
        {"kept long but spill columns", 1, 1, "c1=stored@S c2=stored@S", "c1=stored@S c2=stored@S", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempStore store{};
        ASSERT_EQ(store.open(ToolMessages(), nullptr, error_cb, info_cb, nullptr, nullptr, 0, 0, 0, 1u << 20, nullptr),
                  1);
        g_store = &store;
        vostras_test::callback_record().texts.clear();
        RecordingLogHandler rec;
        LogScanParms p = parms();
        p.handler = &kSpillReader;
        p.quiet = 0;
        p.long_value_threshold = 100;
        p.keep_long_flag = c.keep_long;
        p.spill_flag = c.spill;
        uint16_t status = 0;
        LogScan* scan = LogScanOpen(&p, &status);
        ASSERT_NE(scan, nullptr);
        scan->store = &store;
        scan->store_supplied = true;
        EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), 0) << callback_texts();
        EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
        g_store = nullptr;
        const std::string inserts = lines_with(rec.trace(), "insertRow");
        // Stream identities are shown as S.
        const std::string shown = std::regex_replace(inserts, std::regex("stored@[0-9]+"), "stored@S");
        const std::string t = " table=20 \"dba\".\"docs\" flags=09 cols=k:k,t:t:n,b:b:n\n";
        EXPECT_EQ(shown, "insertRow included=1 offset=" + std::to_string(at(s, 3)) + " new[c0=1 " + c.row1 + "]" + t +
                             "insertRow included=1 offset=" + std::to_string(at(s, 4)) + " new[c0=2 " + c.row2 + "]" +
                             t);
        if (c.spill) {
            std::string spilled = "spilled c1: length=300 kind=1 bytes=300 first=78 all pieces=300\n"
                                  "spilled c2: length=300 kind=2 bytes=300 first=AB all pieces=300\n";
            if (c.keep_long) spilled += "spilled c1: length=5 kind=1 bytes=5 first=73 pieces=5\n"
                                        "spilled c2: length=2 kind=2 bytes=2 first=01 pieces=2\n";
            EXPECT_EQ(lines_with(rec.trace(), "spilled"), spilled);
        }
        size_t warned = 0;
        for (const auto& text : vostras_test::callback_record().texts)
            warned += text && *text == "I Warning: Blob data discarded";
        EXPECT_EQ(warned, static_cast<size_t>(c.warnings));
        // No stream of the store is registered for a value.
        EXPECT_EQ(store.registry->count(), 0u);
        store.close();
    }
}

// Values read past that span several pages, the second starting mid-page:
// the scan goes on at the op after them, its offset exact.
TEST_F(LogScanValuesTest, ValuesReadPastAcrossPages) {
    static const std::string text(20000, 'x');
    static const std::vector<uint8_t> binary(9000, 0xAB);
    const a_table t = long_table();
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    a_value row1[3] = {int_value(1), text_value(text.c_str()), bytes_value(binary.data(), binary.size())};
    b.op(kInsert).insert(t, 5, row1);
    static const uint8_t two[] = {1, 2};
    a_value row2[3] = {int_value(2), text_value("short"), bytes_value(two, 2)};
    b.op(kInsert).insert(t, 5, row2);
    b.op(kCommit).simple(kCommit, 5);
    const OpStream s = b.finish();
    write(s);
    RecordingLogHandler rec;
    LogScanParms p = parms();
    p.long_value_threshold = 100;
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), 0) << callback_texts();
    EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
    const std::string warning = "'Warning: Blob data discarded'";
    const std::string tail = " table=20 \"dba\".\"docs\" flags=09 cols=k:k,t:t:n,b:b:n\n";
    EXPECT_EQ(lines_with(rec.trace(), "insertRow"),
              "insertRow included=1 offset=" + std::to_string(at(s, 3)) + " new[c0=1 c1=" + warning + " c2=" + warning +
                  "]" + tail + "insertRow included=1 offset=" + std::to_string(at(s, 4)) +
                  " new[c0=2 c1='short' c2=0x0102]" + tail);
}

// The values of an op share one stream, but each reaches the handler in
// the pieces a stream of its own would hold: a value that does not fit the
// rest of the page starts a fresh one (4066 bytes beside its leading
// record, then 4082 a page). Handlers cut their output at those pieces.
TEST_F(LogScanValuesTest, StoredValuesArePiecedAsInAStreamOfTheirOwn) {
    const a_table t = long_table();
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    struct Row {
        size_t text, binary;
        const char* pieces;
    } rows[] = {
        {100, 9000, "spilled c1: length=100 kind=1 bytes=100 first=74 all pieces=100\n"
                    "spilled c2: length=9000 kind=2 bytes=9000 first=62 all pieces=4066+4082+852\n"},
        // The first fills the page but for 66 bytes: the second goes on.
        {4000, 4000, "spilled c1: length=4000 kind=1 bytes=4000 first=74 all pieces=4000\n"
                     "spilled c2: length=4000 kind=2 bytes=4000 first=62 all pieces=4000\n"},
        {4066, 0, "spilled c1: length=4066 kind=1 bytes=4066 first=74 all pieces=4066\n"
                  "spilled c2: length=0 kind=2 bytes=0 pieces=0\n"},
        {4067, 20, "spilled c1: length=4067 kind=1 bytes=4067 first=74 all pieces=4066+1\n"
                   "spilled c2: length=20 kind=2 bytes=20 first=62 all pieces=20\n"},
    };
    std::vector<std::string> texts;
    std::vector<std::vector<uint8_t>> binaries;
    for (const Row& r : rows) {
        texts.emplace_back(r.text, 't');
        binaries.emplace_back(r.binary, 'b');
        binaries.back().reserve(1);  // a real pointer for the empty value
    }
    std::string expected;
    for (size_t i = 0; i < std::size(rows); ++i) {
        a_value row[3] = {int_value(static_cast<int64_t>(i)), text_value(texts[i].c_str()),
                          bytes_value(binaries[i].data(), binaries[i].size())};
        b.op(kInsert).insert(t, 5, row);
        expected += rows[i].pieces;
    }
    b.op(kCommit).simple(kCommit, 5);
    write(b.finish());
    TempStore store{};
    ASSERT_EQ(store.open(ToolMessages(), nullptr, error_cb, info_cb, nullptr, nullptr, 0, 0, 0, 1u << 20, nullptr), 1);
    RecordingLogHandler rec;
    LogScanParms p = parms();
    p.handler = &kSpillReader;
    p.long_value_threshold = 100;
    p.keep_long_flag = 1;
    p.spill_flag = 1;
    uint16_t status = 0;
    LogScan* scan = LogScanOpen(&p, &status);
    ASSERT_NE(scan, nullptr);
    scan->store = &store;
    scan->store_supplied = true;
    EXPECT_EQ(LogScanRun(scan, 0, nullptr, nullptr), 0) << callback_texts();
    EXPECT_EQ(LogScanClose(scan, 0, 1), 0);
    EXPECT_EQ(lines_with(rec.trace(), "spilled"), expected);
    store.close();
}

}  // namespace

namespace {

TEST_F(LogScanValuesTest, RawValuesAreTheStoredBytes) {
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(7, "dba", kWhen);
    b.op(kDefineClass).header(kDefineClass, 11, 7);
    add_all_types(b, 7);
    const OpStream s = b.finish();
    write(s);
    LogScanParms p = parms();
    p.raw_values = 1;
    const Result r = scan(p);
    ASSERT_EQ(r.run, 0) << r.texts;
    // Numbers little-endian at their widths (a tiny integer widened to 16
    // bits), dates and times as their minute numbers and microseconds,
    // the decimal record whole, strings quoted, the rest binary.
    auto le = [](uint64_t v, int n) {
        std::string h = "0x";
        char b[4];
        for (int i = 0; i < n; ++i) {
            snprintf(b, sizeof b, "%02X", static_cast<unsigned>((v >> (8 * i)) & 0xFF));
            h += b;
        }
        return h;
    };
    const uint32_t date = ut_dt_minutes_from_offset(static_cast<int32_t>(c_ops::stored_date(2000, 2, 29)));
    const uint32_t time = ut_dt_minutes_from_offset(static_cast<int32_t>(c_ops::stored_time(1990, 1, 1, 23, 59)));
    float f = 1.5f;
    double d = -0.25;
    uint32_t fw;
    uint64_t dw;
    memcpy(&fw, &f, 4);
    memcpy(&dw, &d, 8);
    const std::string expected = "new[c0=" + le(0xFFFE, 2) + " c1=" + le(static_cast<uint32_t>(-70000), 4) +
                                 " c2=" + le(fw, 4) + " c3=" + le(dw, 8) + " c4=" + le(date, 4) + " c5=" +
                                 le(time | static_cast<uint64_t>(5000005) << 32, 8) + " c6=" + le(255, 2) +
                                 " c7=" + le(static_cast<uint64_t>(-(1ll << 40)), 8) + " c8=" + le(4000000000u, 4) +
                                 " c9=" + le(65535, 2) + " c10=" + le(UINT64_MAX, 8) + " c11=0x01" +
                                 " c12=0x63C1A5830072657374 c13=0x0102030405060708090A0B0C0D0E0F10 c14='it's'"
                                 " c15=0x01C10C c16=NULL c17=0xDEAD]";
    const std::string insert = lines_with(r.trace, "insertRow");
    EXPECT_NE(insert.find(expected), std::string::npos) << insert;
}

}  // namespace
