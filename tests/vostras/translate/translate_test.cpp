// DBTranslateLog through the real libvostra9.so over logs the stand-in's
// writer makes from op streams: the script of a log, its separators and
// headers, the options that change what goes in, the refusals that leave
// the output alone, and the damage the corruption check searches past.
#include <gtest/gtest.h>

#include <string>

#include "tests/vostras/translate/translate_rig.h"

namespace {

using namespace translate_test;
using namespace txlog;

// Each connect and checkpoint op in these streams carries this one moment, so the golden script
// can spell it out as "2026-12-12 16:52".
const uint32_t kWhen = c_ops::stored_time(2026, 12, 12, 16, 52);
const uint8_t kDdl[4] = {1, 1, 0, 0};

// The golden script shows what the table is: dba.t with key column k and a second column v. Tests
// that need other columns or articles swap those pointers in their own copy.
a_table table_t() { return txlog_fixture::keyed_table(8); }

// Two connections: 5 inserts, updates and commits; 6 inserts and rolls
// back; 5 deletes, runs DDL and commits.
OpStream scripted(uint16_t version = 41) {
    // The tests name ops by their index in this stream: 0 connect, 1 table definition, 2 and 3
    // inserts, 4 update, 5 commit, 6 connect, 7 insert, 8 rollback, 9 delete, 10 DDL, 11 commit.
    // An op added in the middle shifts the later indexes and with them the offsets and damage
    // points the tests pick.
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(version, true));
    const a_table t = table_t();
    b.op(kConnect).connect(5, "dba", kWhen);
    // The definition stands ahead of the first row op and is given once; connection 6 inserts into
    // the same table without defining it again.
    b.op(kDefineTable).define_table(t, 5);
    a_value r1[2] = {int_value(1), text_value("a")};
    b.op(kInsert).insert(t, 5, r1);
    a_value r2[2] = {int_value(2), null_value()};
    b.op(kInsert).insert(t, 5, r2);
    a_value key1[1] = {int_value(1)};
    // The entry's 1 is the column's place counted from 0, so this sets v. The quote in the value
    // is there to be doubled: it's comes out as 'it''s'.
    a_column_entry set[1] = {{1, text_value("it's")}};
    b.op(kUpdate).update(t, 5, key1, set, 1);
    b.op(kCommit).simple(kCommit, 5);
    b.op(kConnect).connect(6, "bo", kWhen);
    a_value r3[2] = {int_value(3), text_value("c")};
    b.op(kInsert).insert(t, 6, r3);
    b.op(kRollback).simple(kRollback, 6);
    a_value key2[1] = {int_value(2)};
    b.op(kDelete).delete_row(t, 5, key2);
    b.op(kText).text(5, "dba", "CREATE TABLE u (a INT)", kDdl);
    b.op(kCommit).simple(kCommit, 5);
    return b.finish();
}

// Offsets are padded with zeros to ten digits, so 1234 gives 0000001234. The script's comment
// lines, the listing and the corruption check's patch messages are all matched in this form.
std::string off(uint64_t offset) {
    char t[32];
    snprintf(t, sizeof t, "%010llu", static_cast<unsigned long long>(offset));
    return t;
}

// Adds damage to the rig: garbage is put between two whole ops, so the ops on both sides stay
// intact and what a translation loses or keeps comes from the garbage alone.
class TranslateTest : public TranslateFixture {
protected:
    // The stream with `garbage` in front of op `index`, as the log file;
    // the garbage's first offset.
    uint64_t write_damaged(OpStream s, size_t index, const Bytes& garbage) {
        // The stream is taken by value, so the caller's copy stays undamaged and can be used again
        // for another case. The bytes from here on move up by the garbage's length, while the
        // recorded op starts keep their old values.
        const size_t at_byte = s.ops[index].start;
        s.bytes.insert(s.bytes.begin() + static_cast<std::ptrdiff_t>(at_byte), garbage.begin(), garbage.end());
        write_log(s);
        // Computed after write_log, which sets the format in the options this conversion reads.
        // The same order holds for at(): write the log first, then ask for offsets.
        return txlog_fixture::offset_in_file(options, at_byte);
    }
};

// The headers show a connection's number plus 1000, so 5 reads 1005. The table definition at index
// 1 leaves no line of its own, which is why the expected offsets go from op 0 straight to op 2.
TEST_F(TranslateTest, TheScriptOfALog) {
    const OpStream s = scripted();
    write_log(s);
    ASSERT_EQ(translate(), 0) << texts();
    // Committed and rolled-back transactions in the order they ended, each
    // statement followed by a "go" line; at the end the connections still
    // open are rolled back (their comments name the last op read).
    EXPECT_EQ(script(),
              "--CONNECT-1005-" + off(at(s, 0)) + "-\"dba\"-2026-12-12 16:52\n"
              "--INSERT-1005-" + off(at(s, 2)) + "\nINSERT INTO dba.t(k,v)\nVALUES (1,'a')\ngo\n"
              "--INSERT-1005-" + off(at(s, 3)) + "\nINSERT INTO dba.t(k,v)\nVALUES (2,NULL)\ngo\n"
              "--UPDATE-1005-" + off(at(s, 4)) + "\nUPDATE dba.t\n   SET v='it''s'\n WHERE k=1\ngo\n"
              "--COMMIT-1005-" + off(at(s, 5)) + "\nCOMMIT WORK\ngo\n"
              "--CONNECT-1006-" + off(at(s, 6)) + "-\"bo\"-2026-12-12 16:52\n"
              "--INSERT-1006-" + off(at(s, 7)) + "\nINSERT INTO dba.t(k,v)\nVALUES (3,'c')\ngo\n"
              "--ROLLBACK-1006-" + off(at(s, 8)) + "\nROLLBACK WORK\ngo\n"
              "--DELETE-1005-" + off(at(s, 9)) + "\nDELETE FROM dba.t\n WHERE k=2\ngo\n"
              "SETUSER WITH OPTION \"dba\"\ngo\n"
              "--SQL-1005-" + off(at(s, 10)) + "\nCREATE TABLE u (a INT)\ngo\nSETUSER\ngo\n"
              "--COMMIT-1005-" + off(at(s, 11)) + "\nCOMMIT WORK\ngo\n"
              "--ROLLBACK-1005-" + off(at(s, 11)) + "\nROLLBACK WORK\ngo\n"
              "--ROLLBACK-1006-" + off(at(s, 11)) + "\nROLLBACK WORK\ngo\n");
    // The output is the caller's alone.
    struct stat st;
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds; 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TranslateTest, OptionsThatChangeTheScript) {
    const OpStream s = scripted();
    write_log(s);
    // Each case gives the option bits to add and the texts that must or must not turn up. Texts
    // that begin with "M " can match a message callback's record, while the dashed headers are
    // those written to the script, so a case can tell the two places apart.
    struct Case {
        const char* name;
        uint8_t options1, options2, options3, options5;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"rolled-back transactions left out", DB_TRANSLATE_NO_ROLLED_BACK, 0, 0, 0,
         {"VALUES (1,'a')", "CREATE TABLE u"}, {"VALUES (3,'c')", "ROLLBACK WORK"}},
        {"no comments", DB_TRANSLATE_NO_COMMENTS, 0, 0, 0, {"INSERT INTO dba.t(k,v)\nVALUES (1,'a')\ngo\n"}, {"--"}},
        // A line feed ends each statement; the header says so, and the
        // message callback hears it too.
        {"single stream", 0, 0, DB_TRANSLATE_SINGLE_STREAM, 0,
         {"-----------------------------------------\n-- ID 8287:\n-----------------------------------------\n\n",
          "VALUES (1,'a')\n--", "M ID 8287:"},
         {"\ngo\n"}},
        {"verify", 0, DB_TRANSLATE_VERIFY, 0, 0,
         {"-----------------------------------------\n-- ID 8010:\n-----------------------------------------\n\n",
          "M ID 8010:"},
         {}},
        {"the header of 9614, no copies", 0, DB_TRANSLATE_VERIFY, 0, DB_TRANSLATE_HEADER | DB_TRANSLATE_NO_PROGRESS,
         {"-- ID 8010:", "-- ID 9614:"},
         {"M ID 8010:", "M ID 9614:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block lives through the whole loop, so each of the four option bytes is written in
        // each round; one left out would carry over from the case before. Overwrite is always
        // added because the previous round's script is still there.
        block.options1 = static_cast<uint8_t>(DB_TRANSLATE_OVERWRITE | c.options1);
        block.options2 = c.options2;
        block.options3 = c.options3;
        block.options5 = c.options5;
        ASSERT_EQ(translate(), 0) << texts();
        // Script and callback texts are searched as one string, so a text in "lacks" must be
        // missing from both. Leaving out rolled-back transactions thus also removes the closing
        // ROLLBACK WORK of connections still open at the end of the log.
        const std::string all = script() + texts();
        for (const std::string& h : c.has) EXPECT_NE(all.find(h), std::string::npos) << h << "\n" << all;
        for (const std::string& l : c.lacks) EXPECT_EQ(all.find(l), std::string::npos) << l << "\n" << all;
    }
}

TEST_F(TranslateTest, RefusalsLeaveTheOutputAlone) {
    write_log(scripted());
    // The answer is what the confirmation callback returns, and first_text is how the first
    // recorded text must begin, tag included: "E " for an error, "C " for the question about
    // replacing the file.
    struct Case {
        const char* name;
        uint16_t version;
        uint8_t options1, options3;
        int answer;
        int result;
        const char* first_text;
    } cases[] = {
        {"a block of a later version", 9023, DB_TRANSLATE_OVERWRITE, 0, 0, 1, "E ID 5521: 9023"},
        {"replacement declined", 9022, 0, 0, 0, 1, "C ID 5559: "},
        {"single stream without rolled-back transactions", 9022,
         DB_TRANSLATE_OVERWRITE | DB_TRANSLATE_NO_ROLLED_BACK, DB_TRANSLATE_SINGLE_STREAM, 0, 1, "E ID 8284:"},
        {"single stream without comments", 9022, DB_TRANSLATE_OVERWRITE | DB_TRANSLATE_NO_COMMENTS,
         DB_TRANSLATE_SINGLE_STREAM, 0, 1, "E ID 8284:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Known contents are put back before each case, so finding "keep" afterwards shows that
        // the refused call neither emptied, replaced nor removed the file.
        testing_util::write_file(output, "keep");
        block.version = c.version;
        block.options1 = c.options1;
        block.options3 = c.options3;
        vostras_test::callback_record().answer = c.answer;
        EXPECT_EQ(translate(), c.result);
        vostras_test::callback_record().answer = 0;
        // With a start position of 0, rfind can match at the very beginning and nowhere else, so
        // this is a prefix test: no other text may come before the refusal.
        EXPECT_EQ(texts().rfind(c.first_text, 0), 0u) << texts();
        EXPECT_EQ(script(), "keep");
        // Nothing was read.
        EXPECT_EQ(texts().find("ID 5509"), std::string::npos) << texts();
    }
    // A yes replaces it.
    block.version = 9022;
    // Without the overwrite option the call asks before it replaces an existing file, and the last
    // case has left its "keep" file there to ask about.
    block.options1 = 0;
    block.options3 = 0;
    vostras_test::callback_record().answer = 1;
    EXPECT_EQ(translate(), 0) << texts();
    vostras_test::callback_record().answer = 0;
    EXPECT_EQ(texts().rfind("C ID 5559: " + output, 0), 0u) << texts();
    EXPECT_NE(script().find("VALUES (1,'a')"), std::string::npos);
}

TEST_F(TranslateTest, FailuresLeaveNoOutput) {
    const OpStream s = scripted();
    // Three cases fail on the source lists with result 255, and one fails in the scan with result
    // 2. The lists are echoed in the error text just as they were given.
    struct Case {
        const char* name;
        const char* list1;
        const char* list2;
        bool damaged;
        int result;
        const char* text;
    } cases[] = {
        {"an unknown include source", "local,bogus", nullptr, false, 255, "E ID 8055: local,bogus\n"},
        {"a remote user 0", "DT(3;0)", nullptr, false, 255, "E ID 8055: DT(3;0)\n"},
        {"users in the second list", "all", "DT(3)", false, 255, "E ID 8055: DT(3)\n"},
        // The scan's own failure: the partial script goes.
        {"a corrupt log", nullptr, nullptr, true, 2, "E ID 5459: 63\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte goes in front of connection 6's insert, op 7, so several statements have
        // already been translated when the scan fails.
        if (c.damaged) write_damaged(s, 7, {0xFF});
        else write_log(s);
        // The corrupt log is translated with this option byte at 0. That leaves the corruption
        // check off, so the scan stops at the damage instead of searching past it.
        block.options3 = c.damaged ? 0 : DB_TRANSLATE_INCLUDE_SOURCES;
        block.include_sources1 = c.list1;
        block.include_sources2 = c.list2;
        EXPECT_EQ(translate(), c.result);
        EXPECT_NE(texts().find(c.text), std::string::npos) << texts();
        // No case creates the file beforehand, so one found here would be the failed call's own
        // leftover.
        EXPECT_FALSE(file_exists(output));
        // An include source is checked before any scan.
        EXPECT_EQ(texts().find("ID 5509") == std::string::npos, !c.damaged) << texts();
    }
}

TEST_F(TranslateTest, AnOutputThatCannotBeMade) {
    write_log(scripted());
    // None of the parent folders exist, so the file cannot be created; the call does not make the
    // folders itself.
    const std::string missing = dir.file("no/such/folder/out.sql");
    block.output_file = missing.c_str();
    EXPECT_EQ(translate(), 3);
    // The bar ends the path in the message's arguments. As a prefix test this also shows that the
    // failure comes before any other callback text.
    EXPECT_EQ(texts().rfind("E ID 5526: " + missing + "|", 0), 0u) << texts();
    EXPECT_FALSE(file_exists(missing));
}

TEST_F(TranslateTest, ARangeOfTheLog) {
    const OpStream s = scripted();
    write_log(s);
    // From connection 6's connect to the end: connection 5's first
    // transaction ended before it, the rest is in.
    const std::string range = std::to_string(at(s, 6)) + ",";
    // Nothing after the comma means that the range runs to the end of the log. The block holds a
    // bare pointer, so the string has to outlive the call.
    block.offset_range = range.c_str();
    ASSERT_EQ(translate(), 0) << texts();
    const std::string out = script();
    EXPECT_EQ(out.find("VALUES (1,'a')"), std::string::npos) << out;
    EXPECT_NE(out.find("VALUES (3,'c')"), std::string::npos) << out;
    // This delete is op 9 of connection 5. Its connect and the table's definition lie before the
    // start of the range, yet the statement still names its table and key column, so what comes
    // ahead of the range is not simply ignored.
    EXPECT_NE(out.find("WHERE k=2"), std::string::npos) << out;
    // The range is shown, the start plus one.
    EXPECT_NE(texts().find("M ID 6180:"), std::string::npos) << texts();
    // An end before the DDL leaves it out.
    const std::string part = std::to_string(at(s, 6)) + "," + std::to_string(at(s, 10));
    // The end is the offset at which op 10 starts, and that op is already outside: the end is
    // exclusive. Connection 6's insert, op 7, lies between the two offsets and stays in.
    block.offset_range = part.c_str();
    ASSERT_EQ(translate(), 0) << texts();
    EXPECT_NE(script().find("VALUES (3,'c')"), std::string::npos);
    EXPECT_EQ(script().find("CREATE TABLE u"), std::string::npos) << script();
}

// With the checkpoint-stop option, what was translated before the checkpoint is dropped from the
// script, even though that transaction was committed.
TEST_F(TranslateTest, ACheckpointStopStartsTheScriptAgain) {
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = table_t();
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    a_value r1[2] = {int_value(1), text_value("before")};
    b.op(kInsert).insert(t, 5, r1);
    b.op(kCommit).simple(kCommit, 5);
    b.op(kCheckpoint).checkpoint(0, kWhen, UINT64_MAX, UINT64_MAX);
    a_value r2[2] = {int_value(2), text_value("after")};
    // The connection and the table were introduced before the checkpoint and are not repeated
    // after it. The script starts again there, but the scan must still know both to translate this
    // row.
    b.op(kInsert).insert(t, 5, r2);
    b.op(kCommit).simple(kCommit, 5);
    write_log(b.finish());
    for (bool single : {false, true}) {
        SCOPED_TRACE(single);
        block.options1 = DB_TRANSLATE_OVERWRITE | DB_TRANSLATE_CHECKPOINT_STOP;
        block.options3 = single ? DB_TRANSLATE_SINGLE_STREAM : 0;
        ASSERT_EQ(translate(), 0) << texts();
        const std::string out = script();
        EXPECT_EQ(out.find("'before'"), std::string::npos) << out;
        EXPECT_NE(out.find("'after'"), std::string::npos) << out;
        // In single-stream mode the header opens the script again.
        EXPECT_EQ(out.rfind("-----------------------------------------\n-- ID 8287:", 0) == 0, single) << out;
    }
}

TEST_F(TranslateTest, LongValuesDiscardedOrKept) {
    static const a_column columns[] = {{"k", false, kInt, kAnyLength, false}, {"doc", false, kLongChar, kAnyLength, true}};
    a_table t = table_t();
    // The second column becomes a long one while the table keeps its name and key. The table holds
    // a pointer to the array, which is static and so outlives each use.
    t.columns = columns;
    // At 300 bytes the value is above the default limit of 256 and far below the 0x200000 of the
    // keep option, so one log serves both halves of the test.
    const std::string doc(300, 'd');
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    a_value row[2] = {int_value(1), text_value(doc.c_str())};
    b.op(kInsert).insert(t, 5, row);
    b.op(kCommit).simple(kCommit, 5);
    write_log(b.finish());
    // Above 256 bytes a value is left out, with the warning in its place.
    ASSERT_EQ(translate(), 0) << texts();
    EXPECT_EQ(script().find(doc), std::string::npos);
    EXPECT_NE(script().find("'Warning: Blob data discarded'"), std::string::npos) << script();
    // The loss is reported twice: by the text in the value's place in the script and by a line to
    // the status callback.
    EXPECT_NE(texts().find("S Warning: Blob data discarded"), std::string::npos) << texts();
    block.options1 = DB_TRANSLATE_OVERWRITE | DB_TRANSLATE_KEEP_LONG;
    ASSERT_EQ(translate(), 0) << texts();
    EXPECT_NE(script().find("VALUES (1,'" + doc + "')"), std::string::npos) << script();
}

// Each limit is the longest value kept: 256 bytes, or 0x200000 with the
// keep option; one byte more and the warning stands in the value's place.
// The values vary byte by byte, so a value cut short or shifted shows.
TEST_F(TranslateTest, LongValuesAtAndPastEachLimit) {
    static const a_column columns[] = {{"k", false, kInt, kAnyLength, false}, {"doc", false, kLongChar, kAnyLength, true}};
    a_table t = table_t();
    t.columns = columns;
    const std::string warning = "Warning: Blob data discarded";
    // Pairs of lengths on either side of each limit: 256 is kept and 257 is not; with the keep
    // option 2097152 is kept and 2097153 is not.
    struct Case {
        bool keep;
        size_t length;
        bool kept;
    } cases[] = {
        {false, 256, true},
        {false, 257, false},
        {true, 0x200000, true},
        {true, 0x200001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.keep ? " keeping" : ""));
        std::string doc(c.length, ' ');
        // The letters run from a to w and begin again at index 23. There is no quote among them
        // that the script would have to double, so the expected statement can be put together from
        // the value as it is.
        for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>('a' + i % 23);
        txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
        b.op(kConnect).connect(5, "dba", kWhen);
        b.op(kDefineTable).define_table(t, 5);
        a_value row[2] = {int_value(1), text_value(doc.c_str())};
        b.op(kInsert).insert(t, 5, row);
        b.op(kCommit).simple(kCommit, 5);
        write_log(b.finish());
        block.options1 = DB_TRANSLATE_OVERWRITE | (c.keep ? DB_TRANSLATE_KEEP_LONG : 0);
        ASSERT_EQ(translate(), 0) << texts();
        const std::string out = script();
        // The statement is matched whole, with its closing quote and "go", so a kept value that
        // lost bytes at its end would not be found.
        const std::string statement = "INSERT INTO dba.t(k,doc)\nVALUES (1,'" + (c.kept ? doc : warning) + "')\ngo\n";
        // The script alone, not its megabytes, when it is not as expected.
        EXPECT_NE(out.find(statement), std::string::npos) << out.size() << " bytes: " << out.substr(0, 400);
        // The first 200 bytes are below both limits. For a discarded value this catches a script
        // that holds the beginning of the value beside or before the warning.
        EXPECT_EQ(out.find(doc.substr(0, 200)) != std::string::npos, c.kept);
        // The match is exact: one status line for the discarded value, and none for a value that
        // fits.
        EXPECT_EQ(texts_tagged("S Warning"), c.kept ? "" : "S " + warning + "\n");
    }
}

TEST_F(TranslateTest, IncludeSourcesChooseTheOrigins) {
    // Connection 5 is the database's own work; 6 applies remote user 3's
    // message and 7 remote user 4's.
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = table_t();
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    int k = 0;
    // Each connection inserts one row whose text is its own name, 'c5' to 'c7', so a search of the
    // script tells whose work was translated.
    for (uint16_t c : {5, 6, 7}) {
        if (c != 5) b.op(kConnect).connect(c, "agent", kWhen);
        if (c != 5) {
            // The op with the remote user's id comes before the connection's insert, so the row
            // that follows counts as that user's work. Connection 5 gets no such op and stays
            // local.
            b.op(kFilterUser).header(kFilterUser, 10, c);
            b.ops().object_id(c == 6 ? 3 : 4);
        }
        const std::string v = "c" + std::to_string(c);
        a_value row[2] = {int_value(++k), text_value(v.c_str())};
        b.op(kInsert).insert(t, c, row);
        // Each connection ends its own transaction, so leaving one out does not touch the others'
        // rows.
        b.op(kCommit).simple(kCommit, c);
    }
    write_log(b.finish());
    block.options3 = DB_TRANSLATE_INCLUDE_SOURCES;
    // The flags say which of the three rows the script must hold. Without lists all come through.
    // DT(3;5) takes user 3's row and not user 4's, and naming a user absent from the log is no
    // error. A blank after a comma is accepted too.
    struct Case {
        const char* list1;
        const char* list2;
        bool c5, c6, c7;
    } cases[] = {
        {nullptr, nullptr, true, true, true},
        {"local", nullptr, true, false, false},
        {"local,DT(3;5)", nullptr, true, true, false},
        {"dastrel", "local", false, true, true},
        {"CV, MW", nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list1 != nullptr ? c.list1 : "(null)");
        block.include_sources1 = c.list1;
        block.include_sources2 = c.list2;
        ASSERT_EQ(translate(), 0) << texts();
        const std::string out = script();
        EXPECT_EQ(out.find("'c5'") != std::string::npos, c.c5) << out;
        EXPECT_EQ(out.find("'c6'") != std::string::npos, c.c6) << out;
        EXPECT_EQ(out.find("'c7'") != std::string::npos, c.c7) << out;
    }
}

TEST_F(TranslateTest, DefaultUsersJoinAPrivateList) {
    // Connection 5 is dba's, 6 sa's, 7 bo's.
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    const a_table t = table_t();
    int k = 0;
    for (uint16_t c : {5, 6, 7}) {
        b.op(kConnect).connect(c, c == 5 ? "dba" : c == 6 ? "sa" : "bo", kWhen);
        // Defined once, after connection 5's connect and before the first insert; the other two
        // connections use the same definition.
        if (c == 5) b.op(kDefineTable).define_table(t, 5);
        const std::string v = "c" + std::to_string(c);
        a_value row[2] = {int_value(++k), text_value(v.c_str())};
        b.op(kInsert).insert(t, c, row);
        b.op(kCommit).simple(kCommit, c);
    }
    write_log(b.finish());
    // The caller excludes bo; without the replication server among the
    // sources the default users (sa) are excluded too.
    struct Node {
        DBNameNode* next;
        // Room for the two letters and the closing zero. The characters follow the link directly,
        // which is the layout the cast below relies on.
        char name[3];
    } bo{nullptr, "bo"};
    block.user_list = reinterpret_cast<const DBNameNode*>(&bo);
    // Mode 2 leaves out the listed users; mode 1, used further down, takes them alone.
    block.user_list_mode = 2;
    block.options3 = DB_TRANSLATE_INCLUDE_SOURCES;
    block.include_sources1 = "local";
    std::string first;
    // The defaults are joined to the list for a call, so a second call with the same block would
    // show names left behind by the first.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ASSERT_EQ(translate(), 0) << texts();
        const std::string out = script();
        EXPECT_NE(out.find("'c5'"), std::string::npos) << out;
        EXPECT_EQ(out.find("'c6'"), std::string::npos) << out;
        EXPECT_EQ(out.find("'c7'"), std::string::npos) << out;
        // The caller's list is as it was, and a second call reads it the same.
        EXPECT_EQ(bo.next, nullptr);
        EXPECT_STREQ(bo.name, "bo");
        if (call == 0) first = out;
        else EXPECT_EQ(out, first);
    }
    // With the replication server as a source and an include list, the
    // default users join it: the block's own names this time.
    block.user_list_mode = 1;
    block.include_sources1 = "local,MW";
    // The blanks around the names do not count, and a name that no connection uses does no harm.
    // The include list is then bo and sa, so the rows of 6 and 7 come out and dba's row from 5
    // does not.
    block.default_users = " sa , nobody";
    ASSERT_EQ(translate(), 0) << texts();
    EXPECT_EQ(script().find("'c5'"), std::string::npos) << script();
    EXPECT_NE(script().find("'c6'"), std::string::npos) << script();
    EXPECT_NE(script().find("'c7'"), std::string::npos) << script();
}

TEST_F(TranslateTest, ATableNameListKeepsTheRowsOfItsPublications) {
    // One article, number 7, on column v. The array is static because the table keeps a pointer to
    // it.
    static const a_article articles[] = {{7, nullptr, "v", nullptr, 0}};
    a_table t = table_t();
    t.articles = articles;
    t.article_count = 1;
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(41, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    int k = 0;
    for (const char* v : {"ann", "zed", "ann"}) {
        // One entry for each article of the table, here one. Its value is the row's v without a
        // closing zero, hence the length from strlen.
        a_article_value art[1];
        art[0].kind = 1;
        art[0].new_value = reinterpret_cast<const uint8_t*>(v);
        art[0].new_length = strlen(v);
        a_value row[2] = {int_value(++k), text_value(v)};
        b.op(kInsert).insert(t, 5, row, art);
    }
    b.op(kCommit).simple(kCommit, 5);
    write_log(b.finish());
    // An article number, a colon and the value to keep. Rows 1 and 3 carry "ann" for article 7 and
    // stay; row 2 carries "zed" and is left out, although the three share one transaction.
    block.table_name_list = "7:ann";
    ASSERT_EQ(translate(), 0) << texts();
    const std::string out = script();
    EXPECT_NE(out.find("VALUES (1,'ann')\ngo\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("'zed'"), std::string::npos) << out;
    EXPECT_NE(out.find("VALUES (3,'ann')\ngo\n"), std::string::npos) << out;
}

TEST_F(TranslateTest, TheListingAndTheDump) {
    const OpStream s = scripted();
    write_log(s);
    block.options1 = DB_TRANSLATE_OVERWRITE | DB_TRANSLATE_LISTING;
    // The dump shows this many bytes of an op and then dots for the rest, as in "08 00 00 00
    // ...".
    block.dump_length = 4;
    block.options2 = DB_TRANSLATE_HEX_DUMP;
    ASSERT_EQ(translate(), 0) << texts();
    EXPECT_NE(texts().find("S Position   Operation\t\t Len CID TID\n"), std::string::npos) << texts();
    EXPECT_NE(texts().find("S " + off(at(s, 0)) + " Connect \t\t"), std::string::npos) << texts();
    EXPECT_NE(texts().find("M Hex:  08 00 00 00  ...\n"), std::string::npos) << texts();
    // Before 6020 the message callback takes the listing.
    block.version = 6000;
    ASSERT_EQ(translate(), 0) << texts();
    EXPECT_NE(texts().find("M Position   Operation"), std::string::npos) << texts();
    // The block still asks for the hex dump, but with version 6000 it gets none.
    EXPECT_EQ(texts().find("Hex:"), std::string::npos) << texts();
}

TEST_F(TranslateTest, ProgressByPercentage) {
    write_log(scripted());
    std::vector<int>* seen = new std::vector<int>;
    // The callback is a plain function pointer, so its lambda cannot capture anything; it reaches
    // the vector through this static pointer instead.
    static std::vector<int>* g_seen;
    g_seen = seen;
    block.progress_callback = [](const char* t) {
        int p = -1;
        // Other texts, and a null one, are passed over, so the list holds nothing but percentages
        // that were really read.
        if (t != nullptr && sscanf(t, "ID 9388: %d", &p) == 1) g_seen->push_back(p);
        return 0;
    };
    ASSERT_EQ(translate(), 0) << texts();
    ASSERT_FALSE(seen->empty());
    // Strictly rising: a percentage is reported once and not repeated while the scan stays within
    // it.
    for (size_t i = 1; i < seen->size(); ++i) EXPECT_GT((*seen)[i], (*seen)[i - 1]);
    EXPECT_LE(seen->back(), 100);
    // None when asked for none.
    seen->clear();
    block.options5 = DB_TRANSLATE_NO_PROGRESS;
    ASSERT_EQ(translate(), 0);
    EXPECT_TRUE(seen->empty());
    delete seen;
}

// ---- Damaged logs with the corruption check ----

class TranslateCheckTest : public TranslateTest {
protected:
    // Small limits, 3 ops and 16 bytes, suit logs of about a dozen ops. The tests below set or
    // keep options1 themselves and rely on options3 staying as it is here.
    void SetUp() override {
        TranslateTest::SetUp();
        block.options3 = DB_TRANSLATE_CORRUPTION_CHECK;
        block.check_op_limit = 3;
        block.check_byte_limit = 16;
    }
};

TEST_F(TranslateCheckTest, GarbageBetweenOpsIsPatchedWithANop) {
    const OpStream s = scripted();
    write_log(s);
    // Comment lines carry offsets, and the three garbage bytes move each later op up by three.
    // Without the comments the two scripts can be compared as a whole.
    block.options1 = DB_TRANSLATE_OVERWRITE | DB_TRANSLATE_NO_COMMENTS;
    ASSERT_EQ(translate(), 0) << texts();
    // Read before the second call, which overwrites the same output file.
    const std::string clean = script();
    const uint64_t from = write_damaged(s, 4, {0xFF, 0xFE, 0xFD});
    ASSERT_EQ(translate(), 0) << texts();
    // Both ends of the patch are inclusive: three bytes of garbage starting at "from" end at from
    // + 2.
    EXPECT_NE(texts().find("E Corruption in log file was detected\nE Patch from " + off(from) + " to " +
                           off(from + 2) + " using NOP\n"),
              std::string::npos)
        << texts();
    // Every op after the damage is translated as in the clean log.
    EXPECT_EQ(script(), clean);
}

TEST_F(TranslateCheckTest, OlderLogsPatchInsideAndOutsideATrigger) {
    // Format 35: a damage after a Trigger_Begin is inside the trigger, one
    // after its Trigger_End outside.
    const a_table t = table_t();
    txlog_fixture::StreamBuilder b(txlog_fixture::format_of(35, true));
    b.op(kConnect).connect(5, "dba", kWhen);
    b.op(kDefineTable).define_table(t, 5);
    b.op(kTriggerBegin).simple(kTriggerBegin, 5);                // 2
    a_value r1[2] = {int_value(1), text_value("in")};
    b.op(kInsert).insert(t, 5, r1);                              // 3
    a_value r2[2] = {int_value(2), text_value("in")};
    b.op(kInsert).insert(t, 5, r2);                              // 4
    b.op(kTriggerEnd).simple(kTriggerEnd, 5);                    // 5
    for (int k = 3; k < 7; ++k) {
        a_value r[2] = {int_value(k), text_value("out")};
        b.op(kInsert).insert(t, 5, r);                           // 6..9
    }
    b.op(kCommit).simple(kCommit, 5);
    const OpStream s = b.finish();
    // The index is the op the garbage goes in front of. Op 4 is the second insert within the
    // trigger, which gives TB; op 7 comes after the trigger's end at 5, which gives TE.
    struct Case {
        size_t before;
        const char* kind;
    } cases[] = {{4, "TB"}, {7, "TE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const uint64_t from = write_damaged(s, c.before, {0xFF});
        ASSERT_EQ(translate(), 0) << texts();
        // With a single byte of garbage the first and the last patched offset are the same.
        EXPECT_NE(texts().find("E Patch from " + off(from) + " to " + off(from) + " using " + c.kind + "\n"),
                  std::string::npos)
            << texts();
    }
}

TEST_F(TranslateCheckTest, ADamagedTailEndsTheScript) {
    OpStream s = scripted();
    // The garbage follows the last op, so there is no valid op behind it to go on from, and its 64
    // bytes run well past the byte limit of 16 set above.
    s.bytes.insert(s.bytes.end(), 64, 0xFF);
    write_log(s);
    // With the check on, a damaged end still counts as success and the script stays, whereas the
    // corrupt log translated without it fails with result 2 and leaves no file.
    ASSERT_EQ(translate(), 0) << texts();
    EXPECT_NE(texts().find("E Entire log after "), std::string::npos) << texts();
    // The DDL is the last statement before the damage, so finding it shows that the work up to the
    // tail was written out.
    EXPECT_NE(script().find("CREATE TABLE u"), std::string::npos);
}

}  // namespace
