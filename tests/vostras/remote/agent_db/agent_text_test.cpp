// The texts the agent's database layer reads and cuts itself
// (vostras/remote/agent_sql_text.h), ToolStrUpper, and names compared and
// normalised as the database does (CompareNames, NormaliseName) with the
// database's collation, a case-sensitive one, and none.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_util.h"
#include "tests/vostras/remote/agent_db/agent_rig.h"
#include "utils/ut_chartab.h"
#include "vostras/remote/agent_sql_text.h"
#include "vostras/tool_text.h"

namespace {

using agent_test::AgentTest;
using agent_test::Connection;

// Each reading gives three results: the kind, the offset of the name in the caller's own text and
// its length. The test cuts the name out with these two, so a wrong offset shows as well as a
// wrong kind.
TEST(AgentSqlText, TrackedStatements) {
    // The expected name is a raw slice, quotes included: a doubled quote inside it stays doubled,
    // and a quote left open runs to the end of the text. Keywords match in any letter case and
    // over tabs and line breaks, but only as whole words, so "create variables" and
    // "createvariable" are not tracked.
    const struct {
        const char* text;
        AgentTrackedKind kind;
        const char* name;
    } cases[] = {
        {"CREATE VARIABLE V0 LONG BINARY", AGENT_TRACKED_CREATE, "V0"},
        {"  create\tvariable\n  CurrentTime TIMESTAMP", AGENT_TRACKED_CREATE, "CurrentTime"},
        {"DROP VARIABLE v1", AGENT_TRACKED_DROP, "v1"},
        {"drop variable x;", AGENT_TRACKED_DROP, "x"},
        {"create variable y(int)", AGENT_TRACKED_CREATE, "y"},
        {"create variable \"odd name\" int", AGENT_TRACKED_CREATE, "\"odd name\""},
        {"create variable \"a\"\"b\" int", AGENT_TRACKED_CREATE, "\"a\"\"b\""},
        {"create variable \"open", AGENT_TRACKED_CREATE, "\"open"},
        {"create variable", AGENT_TRACKED_OTHER, ""},
        {"create variable   ", AGENT_TRACKED_OTHER, ""},
        {"create variables x int", AGENT_TRACKED_OTHER, ""},
        {"createvariable x", AGENT_TRACKED_OTHER, ""},
        {"create table variable(x int)", AGENT_TRACKED_OTHER, ""},
        {"drop table t", AGENT_TRACKED_OTHER, ""},
        {"set x = 1", AGENT_TRACKED_OTHER, ""},
        {"", AGENT_TRACKED_OTHER, ""},
    };
    for (const auto& k : cases) {
        // With n at 99, a reading that leaves the length alone for an untracked statement cannot
        // match the empty name expected there.
        size_t start = 99, n = 99;
        EXPECT_EQ(ReadTrackedStatement(k.text, strlen(k.text), &start, &n), k.kind) << k.text;
        EXPECT_EQ(std::string(k.text + start, n), k.name) << k.text;
    }
    // The length is the end: nothing after it is read.
    const char text[] = "drop variable abcdef";
    size_t start = 0, n = 0;
    // "drop variable " takes 14 characters, so a length of 17 leaves three for the name: "abc" out
    // of "abcdef".
    EXPECT_EQ(ReadTrackedStatement(text, 17, &start, &n), AGENT_TRACKED_DROP);
    EXPECT_EQ(std::string(text + start, n), "abc");
    EXPECT_EQ(ReadTrackedStatement(nullptr, 0, &start, &n), AGENT_TRACKED_OTHER);
}

TEST(AgentSqlText, PiecesOfAText) {
    const std::string text(600, 'e');
    std::vector<size_t> ends;
    // The loop ends only because a call made before the end returns a larger offset. The limit of
    // 255 gives 0 to 255, 255 to 510, then the remaining 90 bytes to 600.
    for (size_t at = 0; at < text.size();) ends.push_back(at = NextTextPiece(text.data(), text.size(), at, 255));
    EXPECT_EQ(ends, (std::vector<size_t>{255, 510, 600}));
    EXPECT_EQ(NextTextPiece(text.data(), text.size(), 600, 255), 600u);
    EXPECT_EQ(NextTextPiece("", 0, 0, 255), 0u);
    EXPECT_EQ(NextTextPiece(text.data(), 255, 0, 255), 255u);
}

TEST(AgentSqlText, PiecesNeverEndInsideADoubleByteCharacter) {
    // Shift-JIS: 0x82 leads a two-byte character.
    testing_util::ScopedEnv charset("QNCHARSET", "sjis");
    // The character table is global: one filled under another character set would not know 0x82 as
    // a lead byte. It also outlives the test, hence the second reset at the end.
    ut_char_table_reset(&ut_char_table);
    std::string text = "ab";
    for (int i = 0; i < 10; ++i) text += "\x82\xa0";
    // Pieces of 5 bytes end after whole characters: 2 + 2 + ... never 5.
    std::vector<size_t> ends;
    // The text has 22 bytes, with two-byte characters starting at 2, 4, 6 and so on. From 0 a
    // limit of 5 would cut the character at 4, so the piece ends at 4; the next ends are 8, 12,
    // 16, 20 and 22.
    for (size_t at = 0; at < text.size();) ends.push_back(at = NextTextPiece(text.data(), text.size(), at, 5));
    for (size_t e : ends) EXPECT_TRUE(e == 2 || e % 2 == 0) << e;
    EXPECT_EQ(ends.back(), text.size());
    // A limit smaller than a character still moves on, by that character.
    EXPECT_EQ(NextTextPiece(text.data(), text.size(), 2, 1), 4u);
    // The upper-casing leaves trail bytes alone ('a' is one here).
    std::string mixed = "ab\x82" "abc";
    ToolStrUpper(mixed.data());
    // The literal is split because a to f are hex digits and would be read as part of the \x82
    // escape. The first a is the trail byte and stays; the b and c after it are characters of
    // their own and change.
    EXPECT_EQ(mixed, "AB\x82" "aBC");
    ut_char_table_reset(&ut_char_table);
}

TEST(AgentSqlText, ToolStrUpper) {
    char text[] = "abc XYZ 09_{}~ \xe9t\xe9";
    EXPECT_EQ(ToolStrUpper(text), text);
    // The t after \xe9 changes, so \xe9 counts as a whole character here. Under Shift-JIS it would
    // be a lead byte and the t its trail byte, left as it is.
    EXPECT_STREQ(text, "ABC XYZ 09_{}~ \xe9T\xe9");
    EXPECT_EQ(ToolStrUpper(nullptr), nullptr);
}

TEST_F(AgentTest, NamesCompareAndNormaliseAsTheDatabaseDoes) {
    const struct {
        const char* sql;  // made before the reading
        int case_sensitive;
    } cases[] = {
        {"", 0},
        {"UPDATE SYS.SYSINFO SET case_sensitivity = 'Y'", 1},
        {"DROP TABLE SYS.SYSCOLLATION", 0},
    };
    for (const auto& k : cases) {
        start();
        // The change is committed by a separate client before the agent connects, so that the
        // options read below already reflect it.
        if (k.sql[0] != '\0') {
            esqltest::ConnectedClient client(server());
            client.run(k.sql);
            client.commit();
        }
        Connection c(OpenAgentConnection(info(), AGENT_CONNECTION_APPLY, "Apply", 0));
        ASSERT_TRUE(c);
        ASSERT_EQ(ReadAgentOptions(c.c), AGENT_OK);
        EXPECT_EQ(AgentCaseSensitive(c.c), k.case_sensitive) << k.sql;
        // The names are 11 characters long and differ only in case, so they are equal exactly when
        // the database is not case-sensitive.
        EXPECT_EQ(CompareNames(c.c, "Remote_User", "remote_user", 11) == 0, k.case_sensitive == 0) << k.sql;
        EXPECT_EQ(CompareNames(c.c, "same", "same", 4), 0);
        EXPECT_LT(CompareNames(c.c, "abc", "abd", 3), 0);
        // At most `length` characters.
        EXPECT_EQ(CompareNames(c.c, "abcX", "abcY", 3), 0);
        char name[] = "dba.Remote_User1";
        EXPECT_EQ(NormaliseName(c.c, name), name);
        // Names are upper-cased in place even in the case-sensitive database, so normalising does
        // not depend on the setting that CompareNames follows.
        EXPECT_STREQ(name, "DBA.REMOTE_USER1");
        EXPECT_EQ(NormaliseName(c.c, nullptr), nullptr);
        // This holds with SYS.SYSCOLLATION dropped too: without a collation the names compare
        // without regard to case, and no error is reported.
        EXPECT_TRUE(reports().empty());
    }
}

}  // namespace
