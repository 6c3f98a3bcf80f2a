// The op decoder against op bytes written by hand: each field kind, the op
// header's carried ids, definitions and the row images that depend on them,
// the version's optional fields, and the corruption reports (the message,
// then the offset of the last byte read) for each rule the format states,
// including lengths and counts that would size an allocation past the bytes
// that remain.
#include <gtest/gtest.h>

#include "tests/vostras/logscan/logscan_rig.h"
#include "utils/ut_minutes.h"
#include "vostras/logscan/log_reader.h"

namespace {

using namespace logscan_test;
using vostras_test::id_text;

// Feeds the log op decoder streams put together in memory and compares its text dump, its end
// status and the messages it reports. A test lays down bytes with a Builder, picks a format (id
// widths and version) and hands both to decode(). Ops lean on earlier ops of the same stream: a
// header may take its ids from the op before, and row images and calls are read by definitions
// seen earlier, so the order in which a test writes its ops matters. Marks set while building
// supply many of the expected offsets. Time conversion and page offsets are tested on the cursor
// and on LogOffset directly.
class LogDecode : public vostras_test::StartedTools {};

// A table of ten: INT a (max 4, not nullable), VARCHAR b (max 0x8000),
// TEXT "C" (0x8001: any length; quoted), key a.
Builder& define_table(Builder& b, uint16_t version = 41) {
    // The mark makes at(0) the offset of this definition, so a test that calls this first finds
    // the op after it at at(1).
    b.mark().u8(0).u16(10).u16(1).name("main").name("t").u16(3);
    b.name("a").u16(2);
    // Maximum lengths are in the stream from version 35 on. Written for an older format, the four
    // bytes would be taken for the nullable flag and the start of the next name.
    if (version >= 35) b.u32(4);
    // The byte that closes a column is its nullable flag: 0 for a, 1 for b and "C". Row images
    // later carry one mask bit for each nullable column, so a flag changed here also changes the
    // mask bytes the tests have to write.
    b.u8(0).name("b").u16(8);
    if (version >= 35) b.u32(0x8000);
    b.u8(1).name("C", true).u16(10);
    if (version >= 35) b.u32(0x8001);
    // After the last column's flag comes the key: a count of one, then index 0, which is column a.
    b.u8(1).u16(1).u16(0);
    // From version 20 on a list of articles follows the key. 0xFFFF in the place of an article id
    // ends it, here at once.
    if (version >= 20) b.u16(0xFFFF);
    return b;
}

// The low six bits of an op's first byte are its code. 0x40 leaves out the table id and 0x80 the
// connection id, and the decoder then uses those of the op before. With two-byte ids the four ops
// take 5, 1, 3 and 3 bytes, which gives the dump its offsets 0, 5, 6 and 9.
TEST_F(LogDecode, HeaderBitsCarryTableAndConnection) {
    Builder b;
    b.mark().u8(6).u16(5).u16(2);         // Commit, table 5, connection 2
    b.mark().u8(6 | 0xC0);                // both carried: one byte of header
    b.mark().u8(7 | 0x40).u16(3);         // same table, connection 3
    b.mark().u8(39 | 0x80).u16(0xFFFF);   // same connection, table -1
    const Decoded d = decode(b.bytes(), narrow());
    EXPECT_EQ(d.status, LOG_STATUS_END);
    EXPECT_EQ(d.dump, "0 Commit t=5 c=2\n5 Commit t=5 c=2\n6 Rollback t=5 c=3\n9 NOP t=-1 c=3\n");
    ASSERT_EQ(d.infos.size(), 4u);
    EXPECT_EQ(d.infos[3].offset, b.at(3));
    // An op's end is the offset one past its last byte, so for the last op it is the length of the
    // stream, 12.
    EXPECT_EQ(d.infos[3].end, b.bytes().size());
    EXPECT_TRUE(d.messages.empty());
}

// Table ids and a Marker's number take two bytes when narrow and four when wide, while the
// connection takes two in both. All bits set in the width that was read means -1, so the wide
// bytes FF FF 00 00 are 65535. An Undo count has four bytes even in the narrow format, and there
// the same bytes are 65535 as well.
TEST_F(LogDecode, IdWidthsFollowTheFormat) {
    struct Case {
        const char* name;
        LogFormat format;
        Bytes bytes;
        const char* dump;
    };
    const Case cases[] = {
        {"narrow -1", narrow(), {22, 0xFF, 0xFF, 1, 0, 0xFF, 0xFF}, "0 Marker t=-1 c=1 number=-1\n"},
        {"wide -1", wide(), {22, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         "0 Marker t=-1 c=1 number=-1\n"},
        {"wide 0xFFFF is no -1", wide(), {22, 0xFF, 0xFF, 0, 0, 1, 0, 0xFF, 0xFF, 0, 0},
         "0 Marker t=65535 c=1 number=65535\n"},
        {"narrow count 0xFFFF is a count", narrow(), {5, 1, 0, 1, 0, 0xFF, 0xFF, 0, 0}, "0 Undo t=1 c=1 count=65535\n"},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.bytes, c.format);
        EXPECT_EQ(d.status, LOG_STATUS_END) << c.name;
        EXPECT_EQ(d.dump, c.dump) << c.name;
    }
    EXPECT_TRUE(LogFormatOf(41, 0x400, 0x0A).wide_ids);
    EXPECT_FALSE(LogFormatOf(41, 0x400, 0x10000).wide_ids);
    EXPECT_TRUE(LogFormatOf(41, 0x400, 0x1000).wide_procs);
    // The version alone doesn't settle the width: 1003 gives wide ids when the second argument is
    // 0 and narrow ones when it is 0x400.
    EXPECT_TRUE(LogFormatOf(1003, 0, 0).wide_ids);
    EXPECT_FALSE(LogFormatOf(1003, 0x400, 0).wide_ids);
}

// The low seven bits of a name's first byte are its length and the top bit marks it as quoted.
// Seven bits reach 127, so a length of 0 stands for 128: 0x00 gives 128 bare letters, 0x80 the
// same letters in quotes.
TEST_F(LogDecode, NamesOfLengthZeroHold128Bytes) {
    const std::string a128(128, 'a');
    for (uint8_t length : {0x00, 0x80}) {
        Builder b;
        b.u8(47).u16(1).u16(1).u8(length).text(a128);
        const Decoded d = decode(b.bytes(), narrow());
        EXPECT_EQ(d.status, LOG_STATUS_END);
        const std::string name = length ? "\"" + a128 + "\"" : a128;
        EXPECT_EQ(d.dump, "0 User t=1 c=1 user=" + name + "\n");
    }
}

TEST_F(LogDecode, ValuesOf255BytesTakeTheEscape) {
    const std::string x255(255, 'x');
    Builder b;
    // One byte covers lengths up to 254, and 255 announces a four-byte length. A value of exactly
    // 255 bytes thus needs both: with the first 255 alone, the decoder would read four of the x's
    // as the length.
    b.u8(13).u16(1).u16(1).name("DBA").u8(255).u32(255).text(x255);
    Decoded d = decode(b.bytes(), narrow());
    EXPECT_EQ(d.status, LOG_STATUS_END);
    EXPECT_EQ(d.dump, "0 Text t=1 c=1 user=DBA text='" + x255 + "'\n");
    // 254 bytes need no escape.
    Builder c;
    c.u8(13).u16(1).u16(1).name("DBA").u8(254).text(x255.substr(1));
    d = decode(c.bytes(), narrow());
    EXPECT_EQ(d.status, LOG_STATUS_END);
}

// A stored time is a signed number, and the minute number is normally stored + 841518720: 0 gives
// 841518720 and -841518720 gives 0. The 2^27 values from -975736448 to -841518721 are date-only
// and give 0xF8000000 | n, with n counting from 1. For the last of them n is 0x8000000, a bit the
// prefix already has, so the result is 0xF8000000. One below the range, the plain sum applies
// again and wraps to 0xF7FFFFFF.
TEST_F(LogDecode, TimesBecomeMinuteNumbers) {
    struct Case {
        uint32_t stored;
        uint32_t minutes;
    };
    const Case cases[] = {
        {static_cast<uint32_t>(-975736448), 0xF8000001u},  // the first date-only value
        {static_cast<uint32_t>(-841518721), 0xF8000000u | 0x8000000u},
        {static_cast<uint32_t>(-841518720), 0},
        {static_cast<uint32_t>(-975736449), 0xF7FFFFFFu},
        {0, 841518720u},
    };
    for (const Case& c : cases) {
        Builder b;
        b.u32(c.stored);
        LogMemorySource source(b.bytes().data(), b.bytes().size(), 0);
        // The cursor is used without an op around the field, so that the minute number itself can
        // be compared and not a printed time.
        LogCursor cursor(&source, narrow(), nullptr, nullptr);
        uint32_t minutes = 0;
        ASSERT_TRUE(cursor.time(&minutes));
        EXPECT_EQ(minutes, c.minutes) << c.stored;
    }
}

// The rows can be read only because the definition comes first in the stream: it tells how many
// mask bits there are, the type of each value and which columns form the key image.
TEST_F(LogDecode, DefinitionShapesTheRowImages) {
    Builder b;
    define_table(b);
    // The mask has a bit for each nullable column, from the top bit down, and a set bit means that
    // a value follows. Column a is not nullable and has no bit, so 0x80 speaks of b (present) and
    // "C" (NULL).
    b.mark().u8(1 | 0xC0).u8(0x80).u32(7).value("hi");              // Insert: b set, C NULL
    // A key image of a alone has no mask byte. Then come the changed columns: the low bits are the
    // column index, 0x8000 marks the last entry and 0x4000 a NULL without value bytes. 1 is thus b
    // with more to come, and 0xC002 is "C", NULL and last.
    b.mark().u8(2 | 0xC0).u32(7).u16(1).value("x").u16(0xC002);     // Update key 7: b = 'x', C = NULL
    b.mark().u8(3 | 0xC0).u32(7);                                   // Delete key 7
    b.mark().u8(1 | 0xC0).u8(0x00).u32(8);                          // every nullable column NULL
    // This op holds the whole old row, with its mask, and then a list of changed columns as in
    // Update. 0x8001 is column 1 and the last entry.
    b.mark().u8(14 | 0xC0).u8(0xC0).u32(8).value("o").value("c").u16(0x8001).value("n");
    const Decoded d = decode(b.bytes(), narrow());
    EXPECT_EQ(d.status, LOG_STATUS_END) << (d.messages.empty() ? "" : d.messages[0]);
    const std::string lines[] = {
        "0 Define_Table t=10 c=1 owner=main name=t cols=[a:2/4, b:8/32768?, \"C\":10?] keys=[0]",
        std::to_string(b.at(1)) + " Insert t=10 c=1 new=(7, 'hi', NULL)",
        std::to_string(b.at(2)) + " Update t=10 c=1 key=(7) set={1:'x', 2:NULL}",
        std::to_string(b.at(3)) + " Delete t=10 c=1 key=(7)",
        std::to_string(b.at(4)) + " Insert t=10 c=1 new=(8, NULL, NULL)",
        std::to_string(b.at(5)) + " Update_All_Cols t=10 c=1 old=(8, 'o', 'c') set={1:'n'}",
    };
    std::string expected;
    for (const std::string& l : lines) expected += l + "\n";
    EXPECT_EQ(d.dump, expected);
}

// Fields an older version lacks must not be read at all, since each byte taken too many would
// shift everything after it. What is missing gets a default, or is left out of the dump.
TEST_F(LogDecode, OlderVersionsLackTheirFields) {
    // Version 19: no maximum lengths, no articles; text ops without flags.
    Builder b;
    define_table(b, 19);
    b.mark().u8(4 | 0xC0).name("DBA").value("drop table t");
    Decoded d = decode(b.bytes(), narrow(19));
    EXPECT_EQ(d.status, LOG_STATUS_END);
    EXPECT_EQ(d.dump, "0 Define_Table t=10 c=1 owner=main name=t cols=[a:2, b:8?, \"C\":10?] keys=[0]\n" +
                          std::to_string(b.at(1)) + " Text t=10 c=1 user=DBA text='drop table t' flags=1,1,0,0\n");
    // Text flags: three from 26, four from 32.
    struct Case {
        uint16_t version;
        Bytes flags;
        const char* shown;
    };
    // Flags that are not in the stream default to 1,1,0,0. Version 25 shows just these, and
    // version 26 writes three flags, 0,1,1, and gets its fourth as 0.
    const Case cases[] = {{25, {}, "1,1,0,0"}, {26, {0, 1, 1}, "0,1,1,0"}, {32, {0, 0, 1, 1}, "0,0,1,1"}};
    for (const Case& c : cases) {
        Builder t;
        t.u8(36).u16(1).u16(1).name("u").value("s");
        for (uint8_t f : c.flags) t.u8(f);
        d = decode(t.bytes(), narrow(c.version));
        EXPECT_EQ(d.dump, std::string("0 Ext_Text_DDL t=1 c=1 user=u text='s' flags=") + c.shown + "\n") << c.version;
    }
}

// Versions from 1000 on are a series of their own, so a plain "at least 38" would be wrong: 999
// has all the fields, 1000 has none of them, the checkpoint offsets come back at 1001 and the
// replay fields at 1005.
TEST_F(LogDecode, CheckpointAndReplayFieldsByVersion) {
    struct Case {
        uint16_t version;
        bool offsets;  // checkpoint offsets
        bool replay;   // replay's op byte and object id
    };
    const Case cases[] = {{37, false, false}, {38, true, false}, {39, true, true},     {999, true, true},
                          {1000, false, false}, {1001, true, false}, {1004, true, false}, {1005, true, true}};
    for (const Case& c : cases) {
        Builder b;
        b.u8(12).u16(0).u16(0).u32(0);
        if (c.offsets) b.u64(100).u64(200);
        b.u8(40 | 0xC0).u16(2).u64(300);
        if (c.replay) b.u8(0x41).u32(9);
        LogFormat f = narrow(c.version);
        const Decoded d = decode(b.bytes(), f);
        EXPECT_EQ(d.status, LOG_STATUS_END) << c.version;
        // The count shows that the field sizes were right: a checkpoint read too short or too long
        // would put the next header in the wrong place.
        EXPECT_EQ(d.ops, 2u) << c.version;
        EXPECT_EQ(d.dump.find("previous=100 oldest=200") != std::string::npos, c.offsets) << c.version;
        EXPECT_EQ(d.dump.find("op=0x41 object=9") != std::string::npos, c.replay) << c.version;
    }
}

TEST_F(LogDecode, ArticleValuesByVersion) {
    // One article with a where clause and a subscribe-by expression on
    // column b, and one without either.
    auto table = [](uint16_t version) {
        Builder b;
        b.u8(0).u16(10).u16(1).name("main").name("t").u16(2);
        b.name("a").u16(2);
        if (version >= 35) b.u32(4);
        b.u8(0).name("b").u16(8);
        if (version >= 35) b.u32(10);
        b.u8(1);
        b.u16(1).u16(0);
        // Article 7: a flag byte and the where text, a flag byte and the subscribe-by text, then
        // its column indexes up to 0xFFFF.
        b.u16(7).u8(1).u8(5).text("a > 0").u8(1).u8(1).text("b").u16(1).u16(0xFFFF);
        // Article 8 has both flags 0 and an empty column list. The 0xFFFF after it stands where
        // the next article's id would be and ends the articles.
        b.u16(8).u8(0).u8(0).u16(0xFFFF);
        b.u16(0xFFFF);
        return b;
    };
    {
        Builder b = table(41);
        // Version 41: kind 4 (old, new) for the first article, kind 0 for
        // the second; key images of a table with articles are full.
        b.mark().u8(3 | 0xC0).u8(4).value("old").value("new").u8(0).u8(0x80).u32(1).value("v");
        const Decoded d = decode(b.bytes(), narrow(41));
        EXPECT_EQ(d.status, LOG_STATUS_END) << (d.messages.empty() ? "" : d.messages[0]);
        EXPECT_NE(d.dump.find("art(7 where='a > 0' by='b' cols=[1]) art(8 cols=[])"), std::string::npos) << d.dump;
        // The key is column a alone, yet the image shows both columns, so it also carries a mask
        // byte for the nullable b.
        EXPECT_NE(d.dump.find("Delete t=10 c=1 arts=[k4 old='old' new='new', k0] key=(1, 'v')"), std::string::npos)
            << d.dump;
    }
    {
        Builder b = table(25);
        // Version 25: the where byte, then the subscribe-by value; key
        // images are the key columns.
        b.mark().u8(3 | 0xC0).u8(0).value("sb").u32(1);
        const Decoded d = decode(b.bytes(), narrow(25));
        EXPECT_EQ(d.status, LOG_STATUS_END) << (d.messages.empty() ? "" : d.messages[0]);
        EXPECT_NE(d.dump.find("Delete t=10 c=1 arts=[out new='sb', in] key=(1)"), std::string::npos) << d.dump;
    }
}

// 0x8000 is still a limit and is printed as one. 0x8001 is the first value that means no limit,
// and the dump then shows the type alone.
TEST_F(LogDecode, MaximumLengthsAbove0x8000AreAnyLength) {
    Builder b;
    b.u8(0).u16(1).u16(1).name("o").name("t").u16(2);
    b.name("k").u16(8).u32(0x8000).u8(0).name("l").u16(8).u32(0x8001).u8(0);
    b.u16(0).u16(0xFFFF);
    const Decoded d = decode(b.bytes(), narrow());
    EXPECT_EQ(d.dump, "0 Define_Table t=1 c=1 owner=o name=t cols=[k:8/32768, l:8] keys=[]\n");
}

// A class definition op ties a number to code bytes. An object value names its classes by number,
// and the decoder hands it on with the numbers replaced by those bytes.
TEST_F(LogDecode, ObjectValuesAreHandedOnWithTheirClasses) {
    Builder b;
    b.u8(37).u16(1).u16(1).u32(5).value("\xC1\xA5");
    b.u8(37 | 0xC0).u32(0x1234).value("\x77");
    b.u8(37 | 0xC0).u32(0x12345).value("\x66");
    // The single column is not nullable and there is no key, so the Insert below has no mask byte
    // and goes straight to the object value.
    b.u8(0 | 0xC0).name("o").name("t").u16(1).name("v").u16(25).u32(100).u8(0).u16(0).u16(0xFFFF);
    // Header 0x23 (001: class numbers), numbers 5, 0x1234, 0x12345 in the
    // three compact forms, 0, then the rest.
    const std::string object = std::string("\x23\x05\x52\x34\x63\x01\x23\x45\x00", 9) + "rest";
    // Numbers 5, 0x1234 and 0x12345 become the bytes c1a5, 77 and 66 in the expected value, the
    // header 0x23 becomes 0x63, and "rest" comes through unchanged after the plus sign. The
    // explicit length of 9 keeps the NUL that ends the numbers, which a plain C string would lose.
    b.mark().u8(1 | 0xC0).value(object);
    const Decoded d = decode(b.bytes(), narrow());
    ASSERT_EQ(d.status, LOG_STATUS_END) << (d.messages.empty() ? "" : d.messages[0]);
    EXPECT_NE(d.dump.find(" Insert t=1 c=1 new=(obj:x'63c1a577668300'+x'72657374')"), std::string::npos) << d.dump;
}

// Each payload stands behind the same header, table 1 and connection 2, in a stream of its own, so
// a failure points to one op code.
TEST_F(LogDecode, EveryOpNameAndItsPayload) {
    // Ops with small payloads, one each, with the dump they give.
    struct Case {
        Bytes payload;
        uint8_t code;
        const char* tail;
    };
    Builder when;
    // The time is made with the tools' own conversion to the stored form, so the cases below need
    // no raw number for it.
    when.u32(static_cast<uint32_t>(ut_dt_minutes_to_offset(ut_dt_date_to_minutes(2026, 12, 12) + 16 * 60 + 52)));
    const Bytes t = when.bytes();
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Several payloads depend on a byte of their own. For op 31 the kind decides whether a number
    // follows and whether it is shown as a or b; for op 45 the first byte chooses one of three
    // sets of fields. The counts of ops 5 and 17 are signed, so FD FF FF FF is -3.
    const Case cases[] = {
        {{}, 6, ""},
        {{}, 7, ""},
        {cat({{3, 'D', 'B', 'A'}, t}), 8, " user=DBA time=2026-12-12 16:52"},
        {t, 9, " time=2026-12-12 16:52"},
        {t, 10, " time=2026-12-12 16:52"},
        {t, 11, " time=2026-12-12 16:52"},
        {{0xFD, 0xFF, 0xFF, 0xFF}, 5, " count=-3"},
        {{0xFE, 0xFF, 0xFF, 0xFF}, 17, " count=-2"},
        {{}, 15, ""}, {{}, 16, ""}, {{}, 20, ""}, {{}, 21, ""}, {{}, 23, ""}, {{}, 29, ""}, {{}, 30, ""},
        {{}, 34, ""}, {{}, 35, ""}, {{}, 39, ""}, {{}, 44, ""}, {{}, 46, ""},
        {{3, 0}, 18, " number=3"},
        {{7, 0, 2, 'o', 'k', 1, 1, 3, 0, 4, 0, 0xFF, 0xFF}, 25,
         " pub=7 value='ok' delete=1 send=1 users=[3,4]"},
        {{12, 0, 0}, 26, " number=12 text=''"},
        {{5, 0, 0x04, 1, 0, 0, 0, 0, 0, 0, 0}, 31, " user=5 kind=4 a=1"},
        {{5, 0, 0x01, 2, 0, 0, 0, 0, 0, 0, 0}, 31, " user=5 kind=1 b=2"},
        {{5, 0, 0x00}, 31, " user=5 kind=0"},
        {{2, 'z', 'z'}, 33, " skipped=2"},
        {{1, 'u', 1, 'c', 1, 0xAB, 1}, 38, " user=u class='c' code=x'ab' kind=1"},
        {{3, 0, 1}, 42, " number=3 start"},
        {{1, 0, 2, 0, 0, 0, 'a', 'b'}, 43, " skipped=2"},
        {{0, 1, 'a', 0, 1, 'l', 9, 0, 0, 0}, 45, " kind=0 app='a' info='' label='l' status=9"},
        {{1, 8, 0, 0, 0, 1, 'x', 0, 0}, 45, " kind=1 number=8 t1='x' t2='' t3=''"},
        {{2}, 45, " kind=2"},
        {{0x81, 'U'}, 47, " user=\"U\""},
        {t, 48, " time=2026-12-12 16:52"},
        {{1, 'u', 1, 2, 3, 4, 5, 6, 7, 8}, 49, " user=u trans=x'0102030405060708'"},
    };
    for (const Case& c : cases) {
        Builder b;
        // text() adds the bytes as they are, without a length, which makes it fit for a whole
        // payload.
        b.u8(c.code).u16(1).u16(2).text(std::string(c.payload.begin(), c.payload.end()));
        const Decoded d = decode(b.bytes(), narrow());
        EXPECT_EQ(d.status, LOG_STATUS_END) << int(c.code) << (d.messages.empty() ? "" : d.messages[0]);
        // Comparing the whole dump also catches a payload that is not read to its end, because the
        // bytes left over would be taken for another op.
        EXPECT_EQ(d.dump, std::string("0 ") + LogOpName(c.code) + " t=1 c=2" + c.tail + "\n") << int(c.code);
    }
}

TEST_F(LogDecode, ProceduresAndCalls) {
    Builder b;
    b.u8(24).u16(1).u16(1).u16(77).name("main").name("p").u16(3);
    b.name("x").u16(2).name("y").u16(8).name("z").u16(5);
    // In a call each parameter has a mask bit, unlike the columns of a row, where just the
    // nullable ones do. 0xA0 is 101 from the top: x and z have values and y is NULL. The eight
    // bytes for z are the double 2.5.
    b.mark().u8(19 | 0xC0).u16(77).u8(0xA0).u32(42).u64(0x4004000000000000ull);  // y NULL, z 2.5
    // Decoding stops once the unknown number 78 has been read. The op byte is at at(1) and the
    // number in the two bytes after it, so the last byte read is at(1) + 2 and the mask byte stays
    // unread.
    b.mark().u8(19 | 0xC0).u16(78).u8(0);
    const Decoded d = decode(b.bytes(), narrow());
    EXPECT_EQ(d.status, LOG_STATUS_CORRUPT);
    EXPECT_NE(d.dump.find("Define_Proc t=1 c=1 proc=77 owner=main name=p params=[x:2, y:8, z:5]"), std::string::npos);
    EXPECT_NE(d.dump.find("Call_Begin t=1 c=1 proc=77 args=(42, NULL, 2.5)"), std::string::npos) << d.dump;
    // A call of a procedure never defined.
    EXPECT_EQ(d.messages, (std::vector<std::string>{id_text(5404), id_text(8558, {std::to_string(b.at(1) + 2)})}));
}

// ---- Corruption ----

struct CorruptCase {
    const char* name;
    Bytes bytes;
    std::vector<std::string> messages;  // before the offset message
    size_t offset;                      // of the last byte read
};

// The expected offset shows how early each rule is applied. Op code 50 is refused at byte 0,
// before any ids are read, and the undefined table at byte 4, the end of the header, with the mask
// byte after it untouched.
TEST_F(LogDecode, CorruptionIsReportedWithItsOffset) {
    Builder table;
    define_table(table);
    const Bytes def = table.bytes();
    const size_t d = def.size();
    // Appends an op to the three-column table, so an offset inside that op is d plus its place in
    // the tail.
    auto with = [&](std::initializer_list<uint8_t> tail) {
        Bytes b = def;
        b.insert(b.end(), tail);
        return b;
    };
    // Column type 15 passes in a definition and fails when a row needs a value of it, hence offset
    // 24, the Insert's own op byte. In the column-list case 0x8003 is index 3 with the last-entry
    // bit, while the table has indexes 0 to 2.
    const CorruptCase cases[] = {
        {"op code 50", {50}, {id_text(5459, {"50"})}, 0},
        {"op code 63 after an op", {6, 1, 0, 1, 0, 0x3F}, {id_text(5459, {"63"})}, 5},
        {"column type 32", {0, 1, 0, 1, 0, 1, 'o', 1, 't', 1, 0, 1, 'c', 32, 0},
         {id_text(8784, {"32", "t"})}, 14},
        {"key index past the columns", {0, 1, 0, 1, 0, 1, 'o', 1, 't', 1, 0, 1, 'c', 2, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},
         {id_text(8550, {"1", "t"})}, 23},
        {"column-list index past the columns", with({2 | 0xC0, 7, 0, 0, 0, 0x03, 0x80}), {id_text(8550, {"3", "t"})},
         d + 6},
        {"value of type 15",
         {0, 1, 0, 1, 0, 1, 'o', 1, 't', 1, 0, 1, 'c', 15, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1 | 0xC0},
         {id_text(5590, {"15"})}, 24},
        {"row of a table never defined", {1, 9, 0, 1, 0, 0}, {id_text(5404)}, 4},
    };
    for (const CorruptCase& c : cases) {
        const Decoded r = decode(c.bytes, narrow());
        EXPECT_EQ(r.status, LOG_STATUS_CORRUPT) << c.name;
        std::vector<std::string> expected = c.messages;
        expected.push_back(id_text(8558, {std::to_string(c.offset)}));
        EXPECT_EQ(r.messages, expected) << c.name;
    }
}

TEST_F(LogDecode, UnknownClassesAreCorrupt) {
    Builder b;
    b.u8(0).u16(1).u16(1).name("o").name("t").u16(1).name("v").u16(26).u32(100).u8(0).u16(0).u16(0xFFFF);
    // The object names class 9, which no op in this stream has defined.
    b.u8(1 | 0xC0).value(std::string("\x20\x09\x00", 3));
    const Decoded d = decode(b.bytes(), narrow());
    EXPECT_EQ(d.status, LOG_STATUS_CORRUPT);
    ASSERT_EQ(d.messages.size(), 2u);
    EXPECT_EQ(d.messages[0], id_text(9927, {"9"}));
}

// Lengths and counts from the log are checked against the bytes left (and
// a cap) before anything is allocated for them: the sanitizers see no huge
// allocation and the decoding ends as corruption, not as a crash.
TEST_F(LogDecode, LengthsAndCountsPastTheBytesLeftAreCorrupt) {
    struct Case {
        const char* name;
        Bytes bytes;
        LogFormat format;
    };
    // These must end as corrupt and not as cut, although the data does run out: a length of 256
    // with one byte left is judged by the length, not by reading on until the end.
    const Case cases[] = {
        {"value length 0xFFFFFFFF", {13, 1, 0, 1, 0, 1, 'u', 255, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, narrow()},
        {"value length past the end", {13, 1, 0, 1, 0, 1, 'u', 255, 0x00, 0x01, 0x00, 0x00, 'x'}, narrow()},
        {"column count 0xFFFF", {0, 1, 0, 1, 0, 1, 'o', 1, 't', 0xFF, 0xFF, 1, 'c'}, narrow()},
        {"wide column count 2^32-1", {0, 1, 0, 0, 0, 1, 0, 1, 'o', 1, 't', 0xFF, 0xFF, 0xFF, 0xFF, 1, 'c'}, wide()},
        {"key count 0xFFFF", {0, 1, 0, 1, 0, 1, 'o', 1, 't', 0, 0, 0xFF, 0xFF, 0}, narrow()},
        {"where clause 2^32-1 (a NUL past it would wrap)",
         {0, 1, 0, 1, 0, 1, 'o', 1, 't', 0, 0, 0, 0, 7, 0, 1, 255, 0xFF, 0xFF, 0xFF, 0xFF}, narrow()},
        {"parameter count 0xFFFF", {24, 1, 0, 1, 0, 1, 0, 1, 'o', 1, 'p', 0xFF, 0xFF, 1, 'x'}, narrow()},
        {"prepare length past the end", {43, 1, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1}, narrow()},
        {"class definition past the end", {37, 1, 0, 1, 0, 1, 0, 0, 0, 255, 0xF0, 0xFF, 0xFF, 0xFF}, narrow()},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.bytes, c.format);
        EXPECT_EQ(d.status, LOG_STATUS_CORRUPT) << c.name;
        ASSERT_EQ(d.messages.size(), 2u) << c.name;
        EXPECT_EQ(d.messages[0], id_text(5404)) << c.name;
        // Just the start of the offset message is compared, so these cases don't pin down the byte
        // at which each check gives up.
        EXPECT_EQ(d.messages[1].rfind("ID 8558: ", 0), 0u) << c.name;
    }
}

// The audit time's month indexes a table once one is taken from it: month
// 0 and 13, and the other fields out of their ranges, are corruption.
TEST_F(LogDecode, AuditTimesOutOfRangeAreCorrupt) {
    struct Case {
        uint8_t month, day, hour, minute, second;
        uint32_t micro;
        bool valid;
    };
    // The valid rows are the lowest and highest values of each field and the others go one step
    // past a limit, or further, one field at a time, so a failing case names the check at fault.
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0, true},       {12, 31, 23, 59, 59, 999999, true}, {0, 1, 0, 0, 0, 0, false},
        {13, 1, 0, 0, 0, 0, false},     {255, 1, 0, 0, 0, 0, false},        {1, 0, 0, 0, 0, 0, false},
        {1, 32, 0, 0, 0, 0, false},     {1, 1, 24, 0, 0, 0, false},         {1, 1, 0, 60, 0, 0, false},
        {1, 1, 0, 0, 60, 0, false},     {1, 1, 0, 0, 0, 1000000, false},
    };
    for (const Case& c : cases) {
        Builder b;
        b.u8(41).u16(1).u16(1).u16(2026).u8(c.month).u8(c.day).u8(c.hour).u8(c.minute).u8(c.second).u32(c.micro);
        // A payload of kind 4 follows even the bad times, so the time is the one thing wrong with
        // the op.
        b.u16(4).u8(1);
        const Decoded d = decode(b.bytes(), narrow());
        EXPECT_EQ(d.status, c.valid ? LOG_STATUS_END : LOG_STATUS_CORRUPT) << int(c.month) << " " << int(c.day);
        if (!c.valid) {
            ASSERT_EQ(d.messages.size(), 2u);
            EXPECT_EQ(d.messages[0], id_text(5404));
        }
    }
}

TEST_F(LogDecode, AuditKindsBuildTheirTexts) {
    struct Case {
        uint16_t kind;
        Bytes payload;
        const char* text;
    };
    // A line break in a text is followed by "--  " so that the next line remains a comment. For
    // kind 5 the number of filled strings picks the message, 8585 for three, 8584 for two and 8583
    // for one, and the leading byte picks 8373 for 1 or 8374 for 0. For kind 7 an empty last
    // string shows as "unknown".
    const Case cases[] = {
        {0, {3, 0, 'a', '\n', 'b'}, "a\\n--  b"},
        {1, {1}, "ID 8384:"},
        {1, {0}, "ID 8385:"},
        {2, {1, 0, 'm'}, "ID 8382: m"},
        {3, {1, 0, 's'}, "ID 8367:\\n--  s"},
        {4, {0}, "ID 8369:"},
        {5, {1, 1, 0, 'a', 1, 0, 'b', 1, 0, 'c'}, "ID 8585: a|b|c|ID 8373:"},
        {5, {0, 1, 0, 'a', 1, 0, 'b', 0, 0}, "ID 8584: a|b|ID 8374:"},
        {5, {0, 1, 0, 'a', 0, 0, 0, 0}, "ID 8583: a|ID 8374:"},
        {6, {1, 1, 0, 'u'}, "ID 8586: u|ID 5620:"},
        {7, {1, 1, 0, 'u', 0, 0, 0, 0}, "ID 8587: u|ID 8380:|unknown"},
        {7, {0, 1, 0, 'u', 1, 0, 'd', 1, 0, 'h'}, "ID 8588: d|h"},
        {8, {1, 0, 'f'}, "ID 8383: f"},
        {9, {0, 1, 0, 'x'}, "ID 8387: x"},
        {10, {1, 0, 'h'}, "ID 11119: h"},
    };
    for (const Case& c : cases) {
        Builder b;
        b.u8(41).u16(1).u16(1).u16(2026).u8(12).u8(12).u8(16).u8(52).u8(30).u32(0).u16(c.kind);
        b.text(std::string(c.payload.begin(), c.payload.end()));
        const Decoded d = decode(b.bytes(), narrow());
        ASSERT_EQ(d.status, LOG_STATUS_END) << c.kind << (d.messages.empty() ? "" : d.messages[0]);
        // The time comes first, written by the picture of message 8596 (in
        // the test resources the picture is that message's test text).
        const std::string tail = std::string(" ") + c.text + "\n";
        // Without this check a dump shorter than the tail would make the subtraction below wrap
        // around, and substr would throw.
        ASSERT_GE(d.dump.size(), tail.size());
        EXPECT_EQ(d.dump.substr(d.dump.size() - tail.size()), tail) << c.kind << ": " << d.dump;
    }
    Builder unknown;
    // Kind 11 is the first number after the kinds in the table above and must be refused, not
    // skipped.
    unknown.u8(41).u16(1).u16(1).u16(2026).u8(12).u8(12).u8(16).u8(52).u8(30).u32(0).u16(11);
    const Decoded d = decode(unknown.bytes(), narrow());
    EXPECT_EQ(d.status, LOG_STATUS_CORRUPT);
    ASSERT_FALSE(d.messages.empty());
    EXPECT_EQ(d.messages[0], id_text(5404));
}

// A log that ends inside an op is cut, one that ends between ops has
// ended: every prefix of a stream decodes to whole ops and then one of the
// two, or to corruption where a length reaches past the end.
TEST_F(LogDecode, EveryPrefixEndsCleanly) {
    Builder b;
    define_table(b);
    b.mark().u8(1 | 0xC0).u8(0xC0).u32(7).value("hi").value("there");
    b.mark().u8(8 | 0x40).u16(3).name("DBA").u32(0);
    const Bytes all = b.bytes();
    for (size_t n = 0; n <= all.size(); ++n) {
        const Bytes prefix(all.begin(), all.begin() + n);
        const Decoded d = decode(prefix, narrow());
        // at(0) is the definition itself, so at(1) and at(2) are the starts of the Insert and of
        // the last op. With 0 and the full length they are the places where an end is no error.
        const bool at_boundary = n == 0 || n == b.at(1) || n == b.at(2) || n == all.size();
        if (at_boundary) {
            EXPECT_EQ(d.status, LOG_STATUS_END) << n;
        } else {
            EXPECT_TRUE(d.status == LOG_STATUS_CUT || d.status == LOG_STATUS_CORRUPT) << n;
        }
    }
    // A cut inside a fixed-size field is a cut, not corruption.
    const Bytes cut(all.begin(), all.begin() + b.at(2) + 4);
    // Four bytes of the last op are left: its code, the two-byte connection and the name's length
    // byte, which promises three letters. A name that runs out is thus reported as cut, unlike a
    // value whose length goes past the end.
    EXPECT_EQ(decode(cut, narrow()).status, LOG_STATUS_CUT);
}

// The low 28 bits of the counter are the page number and the leading 0xD is dropped. The offset is
// start + (page << log2) + position, so page 5 of 4096 bytes at position 300 lies 20780 bytes
// after the start. The last case needs the shift done in 64 bits, since 0x0FFFFFFF << 15 doesn't
// fit in 32.
TEST_F(LogDecode, OffsetsCountPagesFromTheLogStart) {
    struct Case {
        uint64_t start;
        uint32_t counter;
        uint32_t log2;
        uint32_t position;
        uint64_t offset;
    };
    const Case cases[] = {
        {0, 0xD0000000u, 12, 0, 0},
        {0, 0xD0000001u, 12, 20, 4096 + 20},
        {0x30000, 0xD0000005u, 12, 300, 0x30000 + 5 * 4096 + 300},
        {1ull << 40, 0xD0000002u, 16, 24, (1ull << 40) + 2 * 65536 + 24},
        {0, 0xDFFFFFFFu, 15, 0, (0x0FFFFFFFull) << 15},
    };
    for (const Case& c : cases) EXPECT_EQ(LogOffset(c.start, c.counter, c.log2, c.position), c.offset) << c.counter;
}

}  // namespace
