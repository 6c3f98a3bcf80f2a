// syncserv's download writer on its own: the bytes of each record against
// the layout (tags, big-endian fields, the row format's bits, varints and
// scrambling, long values' pieces, fillers), decimal records from text, and
// the scripts it refuses with their line and reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/download_fixture.h"

namespace download_writer_syncserv_test {

using download_fixture::Bytes;

std::string Hex(const Bytes& b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
    return s;
}

TEST(DownloadWriter, RecordsAsTheLayoutHasThem) {
    struct Case {
        const char* script;
        const char* hex;
    } cases[] = {
        // Varints of 127, 128 and the largest unsigned 32-bit value; the
        // key's sign bit is the area's only bit.
        {"table t 2 / 21\nupsert 127 | 4294967295", "01007fffffffff0f"},
        {"table t 2 / 21\nupsert 128 | 0", "0100800100"},
        // A nullable 16-bit -5: NULL bit clear, sign bit set; NULL takes one
        // bit and no bytes.
        {"table t 2 / 1?\nupsert 0 | -5", "01040005"},
        {"table t 2 / 1?\nupsert 0 | NULL", "010200"},
        // Scrambled texts: the empty one is its NUL alone; the running byte
        // starts afresh for each image.
        {"table t 2 / 8\nupsert 1 | ''", "010001e4"},
        {"table t 2 / 8\nupsert 1 | 'abc'\nupsert 1 | 'abc'", "010001854 33d9b010001854 33d9b"},
        // A time of 25 hours' worth of minutes goes as 60.
        {"table t 2 / 14\nupsert 1 | time:1500.7", "010001073c"},
        // A delete carries the key columns alone, in the table's bit area.
        {"table t 2 8 / 8?\ndelete 3 | 'k'", "0200038f21"},
        // A long value: its reference, then its pieces and a 0 length; NULL
        // has neither; an empty one has the 0 length alone.
        {"table t 2 / 12?\nupsert 1 | 'xyz'/2", "01000100000001000278790001 7a0000"},
        {"table t 2 / 12?\nupsert 1 | NULL", "010201"},
        {"table t 2 / 12?\nupsert 1 | ''", "0100010000000 10000"},
        {"delete-all", "0a"},
        {"header 5.6", "0c00000005000000060e"},
        {"fillers on\nheader 5.6", "0446494c4c0c0000000500000006 0446494c4c0e"},
        {"filler 1\nend", "040000000100"},
        {"error -131 bad", "05ff7d0003626164"},
        {"trailer 7.8\ntag 9\nend", "08000000070000000809 00"},
        {"table t 2 bits=3\nupsert -1", "0101000001"},
        {"bytes 00ff\nstamp 1.2", "00ff0000000100000002"},
    };
    for (const Case& c : cases) {
        std::string want;
        for (const char* p = c.hex; *p != 0; ++p) {
            if (*p != ' ') want += *p;
        }
        EXPECT_EQ(Hex(download_fixture::download(c.script)), want) << c.script;
    }
}

TEST(DownloadWriter, BitAreaSizeFollowsTheColumns) {
    DownloadTable t;
    t.key = {{2, true}};
    t.others = {{2, true}, {2, true}, {24, false}};
    EXPECT_EQ(DownloadBitBytes(t), 1);  // 3 NULL bits, 3 signs, one bit
    t.others.push_back({21, true});
    EXPECT_EQ(DownloadBitBytes(t), 1);
    t.others.push_back({7, true});
    EXPECT_EQ(DownloadBitBytes(t), 2);
}

TEST(DownloadWriter, LongValuesGoInThePiecesAsked) {
    const DownloadScript d = download_fixture::make(
        "table t 2 / 12? 10?\n"
        "upsert 1 | pattern:70000/65535,4465 | fill:100000:41\n");
    ASSERT_EQ(d.rows.size(), 1u);
    const Bytes& b = d.bytes;
    size_t at = d.rows[0].image_at + d.rows[0].image_length;
    auto piece = [&]() {
        const size_t n = (size_t)b[at] << 8 | b[at + 1];
        at += 2 + n;
        return n;
    };
    EXPECT_EQ(piece(), 65535u);
    EXPECT_EQ(piece(), 4465u);
    EXPECT_EQ(piece(), 0u);
    // Without sizes: pieces of 32767.
    EXPECT_EQ(piece(), 32767u);
    EXPECT_EQ(piece(), 32767u);
    EXPECT_EQ(piece(), 32767u);
    EXPECT_EQ(piece(), 100000u - 3 * 32767u);
    EXPECT_EQ(piece(), 0u);
    EXPECT_EQ(at, b.size());
    EXPECT_EQ(d.rows[0].end, b.size());
    // The pattern's bytes, in order.
    const size_t first = d.rows[0].image_at + d.rows[0].image_length + 2;
    EXPECT_EQ(b[first], 7);
    EXPECT_EQ(b[first + 1], 38);
}

TEST(DownloadWriter, DecimalRecordsFromText) {
    struct Case {
        const char* text;
        std::string record;
    } cases[] = {
        {"12.345", std::string("\x03\xbe\x32\x22\x0c", 5)},
        {"-0.5", std::string("\x01\x3f\x32", 3)},
        {"0", std::string("\x00\x81", 2)},
        {"-0.00", std::string("\x00\x81", 2)},
        {"100", std::string("\x01\xc1\x01", 3)},
        {"+7", std::string("\x01\xc0\x07", 3)},
    };
    for (const Case& c : cases) {
        std::string r;
        ASSERT_TRUE(DownloadDecimalRecord(c.text, &r)) << c.text;
        EXPECT_EQ(r, c.record) << c.text;
    }
    std::string r;
    for (const char* bad : {"", "-", "1.2.3", "1e5", "12a", "."}) EXPECT_FALSE(DownloadDecimalRecord(bad, &r)) << bad;
    // Past the exponent's range.
    EXPECT_FALSE(DownloadDecimalRecord("1" + std::string(200, '0'), &r));
}

TEST(DownloadWriter, ScriptsItRefuses) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"upsert 1", "line 1: upsert before any table"},
        {"table t 2\nupsert x", "line 2: bad integer 'x'"},
        {"table t 2 / 8\n\nupsert 1", "line 3: 1 values for 2 columns"},
        {"table t 2\nupsert NULL", "line 2: NULL in column 1, which is not nullable"},
        {"table t 15", "line 1: domain 15 outside the table"},
        {"table t", "line 1: a table needs a key column"},
        {"frobnicate", "line 1: unknown record 'frobnicate'"},
        {"repeat 3 pieces 1", "line 1: repeat needs one record that writes bytes"},
        {"table t 29\nupsert uuid:0011", "line 2: a UUID takes 16 bytes"},
        {"table t 2 / 12\nupsert 1 | fill:10:41/0", "line 2: a piece size of 0"},
        {"table t 2 / 8\nupsert 1 | 'a\\q'", "line 2: bad escape in 'a\\q'"},
        {"cut 5 sideways", "line 1: cut <n> [end|close]"},
        {"pieces 0", "line 1: a piece size of 0"},
        {"header x.1", "line 1: bad minute number 'x'"},
    };
    for (const Case& c : cases) {
        DownloadScript d;
        std::string why;
        EXPECT_FALSE(ParseDownloadScript(c.script, &d, &why)) << c.script;
        EXPECT_EQ(why, c.error) << c.script;
    }
    // A script cannot make more bytes than it is allowed.
    DownloadScript d;
    std::string why;
    EXPECT_FALSE(ParseDownloadScript("table t 2 / 11\nrepeat 100 upsert 1 | fill:100:41", &d, &why, 1000));
    EXPECT_EQ(why, "line 2: download longer than 1000 bytes");
}

TEST(DownloadWriter, DeliveryAndRepeats) {
    const DownloadScript d = download_fixture::make(
        "pieces 3,5\nhold 7\ncut 9 end\nfrom 4\n"
        "table t 2 / 8\nrepeat 3 upsert {i} | 'r{i}'\npause 40\nend\n");
    EXPECT_EQ(d.pieces, (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(d.hold_ms, 7);
    EXPECT_EQ(d.cut, 9);
    EXPECT_TRUE(d.cut_ends);
    EXPECT_EQ(d.from, 4u);
    ASSERT_EQ(d.pauses.size(), 1u);
    EXPECT_EQ(d.pauses[0].at, d.bytes.size() - 1);
    EXPECT_EQ(d.pauses[0].ms, 40);
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(d.bytes[d.rows[2].image_at + 1], 2);  // the third row's key
    ASSERT_EQ(d.tables.size(), 1u);
    EXPECT_EQ(d.tables[0].name, "t");
}

// A record repeated without a counter is the same bytes each time, its
// rows marked in each copy.
TEST(DownloadWriter, RepeatsOfOneRecord) {
    const DownloadScript once = download_fixture::make("fillers on\ntable t 2 / 8\nupsert 1 | 'x'\n");
    const DownloadScript thrice = download_fixture::make("fillers on\ntable t 2 / 8\nrepeat 3 upsert 1 | 'x'\nend\n");
    const size_t n = once.bytes.size();
    ASSERT_EQ(thrice.bytes.size(), 3 * n + 6);
    ASSERT_EQ(thrice.rows.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Bytes(thrice.bytes.begin() + (long)(k * n), thrice.bytes.begin() + (long)((k + 1) * n)), once.bytes);
        EXPECT_EQ(thrice.rows[k].tag_at, once.rows[0].tag_at + k * n);
        EXPECT_EQ(thrice.rows[k].image_at, once.rows[0].image_at + k * n);
        EXPECT_EQ(thrice.rows[k].end, once.rows[0].end + k * n);
    }
    DownloadScript d;
    std::string why;
    EXPECT_FALSE(ParseDownloadScript("table t 2 / 11\nrepeat 1000 upsert 1 | fill:100:41", &d, &why, 10000));
    EXPECT_EQ(why, "line 2: download longer than 10000 bytes");
}

}  // namespace download_writer_syncserv_test
