// The upload's sections byte for byte: the header's flags by their rules and
// its forms, the publication lists, the schema, rows with long values in
// page-sized chunks, the trailer, the run id and the new-publication test.
#include "tests/vostras/sync/upload/upload_rig.h"

namespace upload_test {
namespace {

using stream_test::received;

// The expected words below are these bases with other bits ORed in. A plain run's first word is
// 0x480A | 0x20 | 0x80 = 0x48AA, and its second stays 0x0424.
constexpr uint16_t F1 = 0x480A;  // bits set on every run
constexpr uint16_t F2 = 0x0424;

TEST(UploadFlags, EachBitByItsRule) {
    struct Case {
        const char* name;
        UploadFlagInputs in;
        uint16_t f1, f2;
    };
    // Acknowledging the download is the normal state, and its bit is inverted: 0x8000 is set when
    // send_download_ack is false. A zeroed input would therefore carry that bit into every case.
    auto base = [] {
        UploadFlagInputs in{};
        in.send_download_ack = true;
        return in;
    };
    // Each call starts from a fresh base(), so an input set for one case can't leak into the next.
    // The generic parameter lets every case pass its own lambda.
    auto with = [&](auto set) {
        UploadFlagInputs in = base();
        set(in);
        return in;
    };
    // Some bits depend on combinations. 0x200 marks an upload-only run or an increment, but a
    // multi-part increment sets 0x800 in the second word instead. 0x20 goes away for all-new,
    // download-file and scan-range runs, and 0x80 only for download-only. 0x1000 in the second
    // word needs all_new without a download file. A new password adds 0x100 only beside a
    // password, so the pair gives 0x500 and new_password alone changes nothing.
    const Case cases[] = {
        {"plain", base(), F1 | 0x20 | 0x80, F2},
        {"upload-only", with([](auto& i) { i.upload_only = true; }), F1 | 0x20 | 0x80 | 0x200, F2},
        {"download-only", with([](auto& i) { i.download_only = true; }), F1 | 0x20, F2 | 0x100},
        {"increment", with([](auto& i) { i.incremental_stop = true; }), F1 | 0x20 | 0x80 | 0x200, F2},
        {"multi-part increment", with([](auto& i) { i.incremental_stop = i.multi_part = true; }), F1 | 0x20 | 0x80,
         F2 | 0x800},
        {"all new", with([](auto& i) { i.all_new = true; }), F1 | 0x80, F2 | 0x1000},
        {"all new, download file", with([](auto& i) { i.all_new = i.creating_download_file = true; }), F1 | 0x80, F2},
        {"download file", with([](auto& i) { i.creating_download_file = true; }), F1 | 0x80, F2},
        {"scan range", with([](auto& i) { i.scan_range_applied = true; }), F1 | 0x80, F2},
        {"retry after the server's offsets", with([](auto& i) { i.retry_from_server = true; }), F1 | 0x20 | 0x80,
         F2 | 0x80},
        {"ping", with([](auto& i) { i.ping = true; }), F1 | 0x20 | 0x80, F2 | 0x08},
        {"password", with([](auto& i) { i.password = true; }), F1 | 0x20 | 0x80 | 0x400, F2},
        {"new password", with([](auto& i) { i.password = i.new_password = true; }), F1 | 0x20 | 0x80 | 0x500, F2},
        {"new password alone", with([](auto& i) { i.new_password = true; }), F1 | 0x20 | 0x80, F2},
        {"column names", with([](auto& i) { i.send_column_names = true; }), F1 | 0x20 | 0x80 | 0x1000, F2},
        {"no download ack", with([](auto& i) { i.send_download_ack = false; }), F1 | 0x20 | 0x80 | 0x8000, F2},
    };
    for (const Case& c : cases) {
        uint16_t f1 = 0, f2 = 0;
        UploadHeaderFlags(c.in, &f1, &f2);
        EXPECT_EQ(f1, c.f1) << c.name;
        EXPECT_EQ(f2, c.f2) << c.name;
    }
    // The header flags and the site list follow the same inputs. An all-new upload still carries
    // the list but leaves offsets out of the publication entries; creating a download file as well
    // drops the list.
    UploadFlagInputs in = base();
    EXPECT_TRUE(UploadHasSiteList(in));
    in.all_new = true;
    EXPECT_TRUE(UploadHasSiteList(in));
    EXPECT_FALSE(UploadListHasOffsets(in));
    in.creating_download_file = true;
    EXPECT_FALSE(UploadHasSiteList(in));
}

TEST(UploadRules, RunIdAndNewPublication) {
    // The id is minutes * 60000 plus whole milliseconds plus 1, so the zero stamp gives 1 and
    // never 0. For {1, 2500} that is 60000 + 2 + 1 = 60003, the odd 500 microseconds being
    // dropped.
    EXPECT_EQ(UploadRunId({0, 0}), 1u);
    EXPECT_EQ(UploadRunId({1, 2500}), 60003u);
    // s = 0xFFFFFFFE and 0xFFFFFFFF: the id wraps to 1 past the top.
    const uint64_t top = 0xFFFFFFFEull;
    // The millisecond count is split back into a stamp: 4294967294 is 71582 minutes and 47294 ms,
    // passed as 47294000 microseconds. Adding 1 gives the largest 32-bit id.
    EXPECT_EQ(UploadRunId({(uint32_t)(top / 60000), (uint32_t)(top % 60000) * 1000}), 0xFFFFFFFFu);
    // One millisecond later the sum would be 0 in 32 bits, which is skipped in favour of 1. The
    // extra 999 microseconds show that the division rounds down, since rounding up would give 2.
    EXPECT_EQ(UploadRunId({(uint32_t)((top + 1) / 60000), (uint32_t)((top + 1) % 60000) * 1000 + 999}), 1u);
    EXPECT_GE(UploadRunIdNow(), 1u);

    // A publication counts as new only while its progress still equals its creation offset and the
    // log sent has not fallen below it. Progress of 200 against creation at 100 is never new here,
    // and neither is 100/100 with only 50 sent.
    struct Case {
        uint64_t progress, created, log_sent;
        bool is_new;
    } cases[] = {
        {100, 100, SYNC_ALL_ONES, true}, {100, 100, 100, true}, {100, 100, 50, false},
        {200, 100, SYNC_ALL_ONES, false}, {200, 100, 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UploadPublicationIsNew(c.progress, c.created, c.log_sent), c.is_new) << c.progress << " " << c.log_sent;
    // The first word of the row the label names; an unknown label names the
    // "unknown" row.
    EXPECT_EQ(UploadCharsetId("cp850"), 2u);
    // Ids can be negative in the table but travel as unsigned 32-bit words, so -4 is compared as
    // 0xFFFFFFFC.
    EXPECT_EQ(UploadCharsetId("UTF8"), (uint32_t)-4);
    EXPECT_EQ(UploadCharsetId("no-such-charset-label"), (uint32_t)-3);
}

// Adds nothing to UploadTest but a suite name of its own. The test framework builds a new fixture
// object for each TEST_F.
class UploadHeaderTest : public UploadTest {};

TEST_F(UploadHeaderTest, Forms) {
    const char* params[] = {"a", "bc"};
    // The other three headers are copied from this one and change only what their form needs, so
    // they share its pointers. The strings and params must outlive all the writes.
    UploadHeader full{};
    full.flags1 = F1 | 0x20 | 0x80 | 0x500;
    full.flags2 = F2;
    full.charset_id = 0x6A;
    full.user = "u1";
    full.password = "pw";
    full.new_password = "npw";
    full.run_id = 0x01020304;
    full.precision = 3;
    full.auth_parameters = params;
    full.auth_count = 2;
    full.restart_bytes = 99;  // ignored outside a continued download

    UploadHeader cont = full;
    cont.mode = UPLOAD_MODE_CONTINUE_DOWNLOAD;
    // The two halves differ, so swapped 32-bit words would show in the expected bytes.
    cont.restart_bytes = 0x0000000100000002ull;

    UploadHeader ping = full;
    ping.flags2 = F2 | 0x08;
    // new_password stays set in this copy, yet the expected bytes hold neither record: the new
    // password goes out only behind a password.
    ping.password = nullptr;
    ping.flags1 = F1 | 0x20 | 0x80;
    ping.auth_count = 0;
    ping.script_version = "v7";

    UploadHeader lost = ping;
    lost.mode = UPLOAD_MODE_LOST_ACK;
    lost.flags2 = F2;

    // The fourth word is the mode: 0 normal, 1 lost acknowledgement, 2 continued download. A
    // continued download sends zero flags and stops after the run id and restart offset, with no
    // passwords, script version, precision or parameters. In the other forms a null script_version
    // is written as "default", and the parameter count is a single byte that is present even when
    // 0.
    struct Case {
        const char* name;
        const UploadHeader* header;
        Bytes expected;
    } cases[] = {
        {"full", &full,
         Expect{}.be16(0x0220).be16(full.flags1).be16(F2).be16(0).be32(0x6A).text("u1").scrambled("pw")
             .scrambled("npw").text("default").be32(0x01020304).be16(3).u8(2).scrambled("a").scrambled("bc").b},
        {"continued download", &cont,
         Expect{}.be16(0x0220).be16(0).be16(0).be16(2).be32(0x6A).text("u1").be32(0x01020304)
             .be64(0x0000000100000002ull).b},
        {"ping", &ping,
         Expect{}.be16(0x0220).be16(ping.flags1).be16(F2 | 0x08).be16(0).be32(0x6A).text("u1").text("v7")
             .be32(0x01020304).be16(3).u8(0).b},
        {"lost acknowledgement", &lost,
         Expect{}.be16(0x0220).be16(ping.flags1).be16(F2).be16(1).be32(0x6A).text("u1").text("v7")
             .be32(0x01020304).be16(3).u8(0).b},
    };
    for (const Case& c : cases) {
        int r = 0;
        const Bytes got = written([&] { return WriteUploadHeaderSection(&context_, *c.header); }, &r);
        EXPECT_EQ(r, 1) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// The padded length is the text's length plus 1, rounded up to a multiple of 8: 7 gives 8, 8 gives
// 16 and 245 gives 248. An empty but non-null password still produces a record. 246 would also
// round to 248 but is over the limit, so the writer returns 0.
TEST_F(UploadHeaderTest, ScrambledRecordLengths) {
    struct Case {
        size_t length;
        int result;
        size_t record;  // 0: none written
    } cases[] = {{0, 1, 8}, {7, 1, 8}, {8, 1, 16}, {245, 1, 248}, {246, 0, 0}, {300, 0, 0}};
    for (const Case& c : cases) {
        const std::string pw(c.length, 'p');
        // flags1 stays 0 here and the password is still written, so the writer goes by the pointer
        // and not by the flag bits. A caller has to keep the two in step.
        UploadHeader h{};
        h.user = "u";
        h.password = pw.c_str();
        // -1 is neither of the writer's results, so a match proves that its return value was
        // stored.
        int r = -1;
        const Bytes got = written([&] { return WriteUploadHeaderSection(&context_, h); }, &r);
        EXPECT_EQ(r, c.result) << c.length;
        // Bytes ahead of the password record: version, two flag words and mode at 2 each, the
        // charset id at 4, then the user name "u" as a two-byte length and one character, 15 in
        // all.
        const size_t head = 2 + 2 + 2 + 2 + 4 + 3;
        if (c.record == 0) {
            EXPECT_EQ(got.size(), head) << "nothing of the record goes out";
            continue;
        }
        // Has to be fatal, because the lines below index into got and would read past the end of a
        // short result.
        ASSERT_GT(got.size(), head + 1);
        // The record opens with one byte holding its padded length, not the password's own length.
        EXPECT_EQ(got[head], c.record) << c.length;
        const Bytes expected = Expect{}.scrambled(pw).b;
        EXPECT_EQ(Bytes(got.begin() + head, got.begin() + head + 1 + c.record), expected) << c.length;
    }
    int r = -1;
    // A user name beyond a BE16 count fails the header instead of being cut.
    const std::string long_user(0x10000, 'u');
    UploadHeader lu{};
    lu.user = long_user.c_str();
    (void)written([&] { return WriteUploadHeaderSection(&context_, lu); }, &r);
    EXPECT_EQ(r, 0);
    // An authentication parameter of 246 bytes fails the header as well.
    const std::string big(246, 'a');
    const char* params[] = {big.c_str()};
    UploadHeader h{};
    h.user = "u";
    h.auth_parameters = params;
    // Parameters go out in the same scrambled form as passwords, so the 245-byte limit holds for
    // them too.
    h.auth_count = 1;
    r = -1;
    (void)written([&] { return WriteUploadHeaderSection(&context_, h); }, &r);
    EXPECT_EQ(r, 0);
}

class UploadSections : public UploadTest {};

TEST_F(UploadSections, PublicationLists) {
    ut_dt_record t{};
    t.year = 2024;
    t.month = 3;
    t.day = 4;
    t.hour = 5;
    t.minute = 6;
    t.second = 7;
    t.microseconds = 8;
    // Times are sent as a stamp's minute and microsecond words, so the expected bytes use the same
    // conversion of t.
    ut_dt_stamp stamp;
    ut_dt_stamp_from_record(&t, &stamp);
    const UploadPublication group[] = {{"p1", true, 11, 0x1122334455667788ull, t}, {"p2", true, 12, 77, t}};
    const UploadPublication site[] = {{"s1", true, 21, 1000, {}}};
    // Builds the group list: a count, the entries, then a zero word. The offset is the only
    // optional field of an entry. The auto return type copies the Expect out, so the reference
    // from the chained call doesn't outlive e.
    auto pubs = [&](bool offsets) {
        Expect e;
        e.be16(2);
        for (const UploadPublication& p : group) {
            e.text(p.name).be32(p.sync_id);
            if (offsets) e.be64(p.offset);
            e.be32(stamp.minute).be32(stamp.microseconds);
        }
        return e.be16(0);
    };
    // The two booleans are independent: the first puts offsets in the group entries, the second
    // adds the site list. Site entries have an offset but no time. An empty site list still sends
    // its zero count, while a list turned off sends nothing, even with an entry passed in.
    EXPECT_EQ(written([&] { return WriteUploadPublicationLists(&context_, "u", group, 2, true, true, site, 1); }),
              pubs(true).be16(1).text("s1").be32(21).be64(1000).b);
    EXPECT_EQ(written([&] { return WriteUploadPublicationLists(&context_, "u", group, 2, false, true, site, 0); }),
              pubs(false).be16(0).b);
    EXPECT_EQ(written([&] { return WriteUploadPublicationLists(&context_, "u", group, 2, false, false, site, 1); }),
              pubs(false).b);

    // The unknown publication comes second, so the empty output shows that the whole group is
    // checked before the count or p1 is written.
    const UploadPublication missing[] = {group[0], {"p9", false, 0, 0, t}};
    int r = -1;
    const Bytes none =
        written([&] { return WriteUploadPublicationLists(&context_, "u", missing, 2, true, true, site, 1); }, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(stream_test::has(received().errors, stream_test::id_text(10230, {"u", "p9"})));
}

TEST_F(UploadSections, SchemaMembershipTypesAndWidths) {
    const UploadColumn columns[] = {
        {"id", COLUMN_DOMAIN_INTEGER, false, true, 0, 0},
        {"amount", COLUMN_DOMAIN_NUMERIC, true, false, 10, 2},
        {"name", COLUMN_DOMAIN_VARCHAR, true, false, 300, 0},
        {"raw", COLUMN_DOMAIN_VARBINARY, false, false, 16, 0},
        {"d", COLUMN_DOMAIN_DECIMAL, false, true, 30, 6},
        {"memo", COLUMN_DOMAIN_LONG_VARCHAR, true, false, 0, 0},
    };
    // A column is an optional name, a type byte, then its widths. The first boolean of a column
    // adds 0x80 and the second 0x40. Numeric and decimal send scale before precision, one byte
    // each; varchar and varbinary send a two-byte width; integer and long varchar send none.
    auto body = [](bool names) {
        Expect e;
        // The explicit reference return matters: with plain auto the lambda would return a copy,
        // and the type and width bytes chained onto it would be lost from e.
        auto col = [&](const char* n) -> Expect& { return names ? e.text(n) : e; };
        col("id").u8(0x40 | 2);
        col("amount").u8(0x80 | 3).u8(2).u8(10);
        col("name").u8(0x80 | 8).be16(300);
        col("raw").u8(28).be16(16);
        col("d").u8(0x40 | 27).u8(6).u8(30);
        col("memo").u8(0x80 | 10);
        return e.b;
    };
    const uint8_t one[] = {0x01};
    // Bits run from the lowest up, eight publications to a byte: 0x05 is 0 and 2, and bit 0 of the
    // second byte is 8.
    const uint8_t nine_a[] = {0x05, 0x01};  // publications 0, 2 and 8
    const uint8_t nine_b[] = {0xFF, 0x00};
    // With a single publication the membership byte is left out altogether, so 0x01 doesn't appear
    // in the expected bytes.
    const UploadTable single[] = {{"t1", one, columns, 6}};
    EXPECT_EQ(written([&] { return WriteUploadSchema(&context_, single, 1, 1, false); }),
              Expect{}.be16(1).text("t1").be16(6).raw(body(false)).b);
    EXPECT_EQ(written([&] { return WriteUploadSchema(&context_, single, 1, 1, true); }),
              Expect{}.be16(1).text("t1").be16(6).raw(body(true)).b);
    // Nine publications need two membership bytes, which sit between the table name and the column
    // count. Both are written even when the second is 0.
    const UploadTable nine[] = {{"a", nine_a, columns, 1}, {"b", nine_b, columns + 1, 1}};
    EXPECT_EQ(written([&] { return WriteUploadSchema(&context_, nine, 2, 9, false); }),
              Expect{}.be16(2).text("a").u8(0x05).u8(0x01).be16(1).u8(0x42).text("b").u8(0xFF).u8(0).be16(1)
                  .u8(0x83).u8(2).u8(10).b);
    // Eight publications still fit one byte, with 0x80 standing for the last of them, number 7.
    // This guards the rounding at the byte boundary.
    const uint8_t eight[] = {0x80};
    const UploadTable eight_pubs[] = {{"c", eight, columns, 1}};
    EXPECT_EQ(written([&] { return WriteUploadSchema(&context_, eight_pubs, 1, 8, false); }),
              Expect{}.be16(1).text("c").u8(0x80).be16(1).u8(0x42).b);
}

TEST_F(UploadSections, RowsAndLongValueChunks) {
    std::string five(5000, 0);
    // The pattern repeats every 256 bytes and 4085 is not a multiple of that, so a second chunk
    // that started again from the value's beginning would not match.
    for (size_t i = 0; i < five.size(); ++i) five[i] = (char)(i * 7);
    const UploadLongValue longs[] = {{five.data(), five.size()}, {"", 0}};
    const uint8_t image[] = {0x00, 0x2A, 0, 0, 0, 1, 0, 0, 0, 2};
    const uint8_t after[] = {0x00, 0x2B, 0, 0, 0, 1, 0, 0, 0, 2};
    const UploadImage before_image{image, sizeof image, longs, 2};
    const UploadImage after_image{after, sizeof after, longs + 1, 1};
    const Bytes img(image, image + sizeof image), aft(after, after + sizeof after);
    // Each chunk has a two-byte length and each value ends with a zero length. 5000 bytes split
    // into 4085 and 915, then 0; the empty second value is just its closing 0.
    const Bytes long_bytes = Expect{}.be16(4085).raw(five.substr(0, 4085)).be16(915).raw(five.substr(4085)).be16(0)
                                 .be16(0).b;

    EXPECT_EQ(written([&] { return WriteUploadRow(&context_, UPLOAD_OP_INSERT, before_image); }),
              Expect{}.u8(1).raw(img).raw(long_bytes).b);
    // A delete sends only the row image. Its long values are left out although before_image
    // carries them.
    EXPECT_EQ(written([&] { return WriteUploadRow(&context_, UPLOAD_OP_DELETE, before_image); }),
              Expect{}.u8(2).raw(img).b);
    // An update sends the before image with its long values, a byte of 1, then the after image
    // with its own. The after image has just the empty value, hence the single zero word.
    EXPECT_EQ(written([&] { return WriteUploadRow(&context_, UPLOAD_OP_UPDATE, before_image, &after_image); }),
              Expect{}.u8(3).raw(img).raw(long_bytes).u8(1).raw(aft).be16(0).b);
    int r = -1;
    (void)written([&] { return WriteUploadRow(&context_, UPLOAD_OP_UPDATE, before_image); }, &r);
    EXPECT_EQ(r, 0) << "an update needs its after image";
    // A zero byte ends the table's rows. It can't be confused with a row, whose first byte is 1, 2
    // or 3.
    EXPECT_EQ(written([&] { return WriteUploadTableEnd(&context_); }), Bytes{0});

    // A piece beyond 65535 bytes is split by the chunk writer itself.
    const std::string big(70000, 'x');
    // The remainder is 4465 bytes. No zero length follows, since closing the value is left to the
    // row writer.
    EXPECT_EQ(written([&] { return WriteLongValueChunks(&context_, big.data(), big.size()); }),
              Expect{}.be16(65535).raw(big.substr(0, 65535)).be16(70000 - 65535).raw(big.substr(65535)).b);
}

TEST_F(UploadSections, Trailer) {
    // Download-only drops the leading 64-bit value. Multi-part adds a byte: 15 when more parts
    // follow, which ends the trailer there without the error code (the -1 is not sent), or 0 on
    // the last part, followed by the code.
    struct Case {
        const char* name;
        UploadTrailer t;
        Bytes expected;
    } cases[] = {
        {"plain", {false, 0x0102030405060708ull, false, false, 0}, Expect{}.be64(0x0102030405060708ull).be32(0).b},
        {"download-only", {true, 55, false, false, -193}, Expect{}.be32((uint32_t)-193).b},
        {"multi-part, more", {false, 9, true, true, -1}, Expect{}.be64(9).u8(15).b},
        {"multi-part, last", {false, 9, true, false, 0}, Expect{}.be64(9).u8(0).be32(0).b},
        {"download-only, multi-part", {true, 9, true, false, 0}, Expect{}.u8(0).be32(0).b},
    };
    for (const Case& c : cases) EXPECT_EQ(written([&] { return WriteUploadTrailer(&context_, c.t); }), c.expected) << c.name;

    // After an error, the output log's tail since the run began, within the
    // limit, ends the upload (in the upload file too).
    testing_util::TempDir dir;
    const std::string log = dir.file("out.log");
    testing_util::write_file(log, "0123456789");
    block_.output_log_file = log.c_str();
    // The run's own output starts at offset 4, so at most "456789" may be sent, and "0123" belongs
    // to earlier output.
    connection_.output_log_start = 4;
    // The limit keeps the end of the log: 3 gives "789", and 100 gives all six bytes. With a limit
    // of 0 or no error, the whole record is left out, including its leading 9.
    struct LogCase {
        uint32_t limit;
        int32_t error;
        Bytes expected;
    } logs[] = {
        {3, -5, Expect{}.be32((uint32_t)-5).u8(9).be32(3).raw("789").b},
        {100, -5, Expect{}.be32((uint32_t)-5).u8(9).be32(6).raw("456789").b},
        {0, -5, Expect{}.be32((uint32_t)-5).b},
        {100, 0, Expect{}.be32(0).b},
    };
    for (const LogCase& c : logs) {
        context_.ErrorLogSendLimit = c.limit;
        EXPECT_EQ(written([&] { return WriteUploadTrailer(&context_, UploadTrailer{true, 0, false, false, c.error}); }),
                  c.expected)
            << c.limit << " " << c.error;
    }
    // A log shorter now than when the run began sends an empty record: its
    // length is never negative and the record holds what it announces.
    connection_.output_log_start = 50;
    context_.ErrorLogSendLimit = 100;
    EXPECT_EQ(written([&] { return WriteUploadTrailer(&context_, UploadTrailer{true, 0, false, false, -5}); }),
              Expect{}.be32((uint32_t)-5).u8(9).be32(0).b);
    // The block holds a pointer into the local string log, which is destroyed when the test body
    // ends, before the fixture is torn down.
    block_.output_log_file = nullptr;
}

TEST_F(UploadSections, AFailedWriteStopsTheSection) {
    // A stream output that already failed refuses every write.
    connection_.write_failed = true;
    const UploadColumn col{"id", COLUMN_DOMAIN_INTEGER, false, true, 0, 0};
    // Membership can be null because a schema for one publication writes no membership bytes.
    const UploadTable t{"t", nullptr, &col, 1};
    int r = -1;
    EXPECT_TRUE(written([&] { return WriteUploadSchema(&context_, &t, 1, 1, false); }, &r).empty());
    EXPECT_EQ(r, 0);
    UploadHeader h{};
    h.user = "u";
    EXPECT_TRUE(written([&] { return WriteUploadHeaderSection(&context_, h); }, &r).empty());
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(written([&] { return WriteUploadTrailer(&context_, UploadTrailer{}); }, &r).empty());
    EXPECT_EQ(r, 0);
}

}  // namespace
}  // namespace upload_test
