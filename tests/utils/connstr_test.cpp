// Parameter sets written back as text, parse-error messages by id, data
// sources read from a real ".odbc.ini" (ours and odbcinst's), and server lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msgid.h"
#include "utils/ut_odbcini.h"
#include "utils/ut_password.h"
#include "utils/ut_serverlist.h"
#include "utils/ut_str.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

// Takes ownership of text: the bytes are copied into the string and the original goes to ut_free,
// so a freshly built text can be compared in one expression without a leak. A null result becomes
// "<null>" and so can't be mistaken for an empty text.
std::string take(char* text) {
    std::string s = text != nullptr ? text : "<null>";
    ut_free(text);
    return s;
}

// Turns the value array into strings that gtest can compare and print. The leading "=" keeps an
// empty value ("=") apart from an unset slot ("<null>"), and a value that happens to read "<null>"
// still differs as "=<null>".
std::vector<std::string> slots(const a_cs_parms& p) {
    std::vector<std::string> v;
    for (uint16_t i = 0; i < p.count; ++i) v.push_back(p.values[i] ? std::string("=") + p.values[i] : "<null>");
    return v;
}

TEST(ConnString, BuildsShortNamesInSlotOrder) {
    a_cs_parms p{};
    // The database file comes first in the input and the user id second, yet the output has UID
    // first: the order follows the slots, not the text that was parsed. The long names also come
    // back as their short forms.
    ASSERT_EQ(i_cs_ParseConnString("DatabaseFile=/db/x.db;Userid=dba", &p), 0);
    EXPECT_EQ(take(i_cs_BuildConnString(&p)), "UID=dba;DBF=/db/x.db");
    i_cs_FreeParms(&p);

    // The same p is parsed into again after i_cs_FreeParms. This builder uses commas and puts each
    // value in single quotes, so "on" comes out as 'YES' and the quote inside it's is doubled to
    // 'it''s'.
    ASSERT_EQ(i_cs_ParseSyncOptions("Verbose=on;MEM=1;SCH=it's", &p), 0);
    EXPECT_EQ(take(i_cs_BuildSyncOptions(&p)), "MEM='1',V='YES',SCH='it''s'");
    i_cs_FreeParms(&p);

    // A set with a value array but no values builds an empty text, not null; take() would show
    // null as "<null>". Once the array is freed, the same call returns null.
    ASSERT_EQ(i_cs_AllocParms(&p, CS_CONN_ROWS), 1);
    EXPECT_EQ(take(i_cs_BuildConnString(&p)), "");
    i_cs_FreeParms(&p);
    EXPECT_EQ(i_cs_BuildConnString(&p), nullptr);  // no value array
    EXPECT_EQ(i_cs_BuildConnString(nullptr), nullptr);
    EXPECT_EQ(i_cs_BuildParmText(&p, 99, 0, ";"), nullptr);
}

// Whatever parsed writes back into a text that parses to the same set: no
// value can split into another keyword or into an engine start line.
TEST(ConnString, ParseBuildParseGivesTheSameSet) {
    // The kind selects the keyword set and is passed unchanged to the parse, the build and the
    // second parse, because slots can only be compared within one kind.
    struct Case {
        int kind;
        const char* text;
    } cases[] = {
        {0, "UID=dba;PWD='a;b'"},
        {0, "PWD='x;ENG=evil'"},
        {0, "PWD=\"it's \"\"quoted\"\"\""},
        {0, "PWD='x START=eng -x{a;b}';UID=u"},
        {0, "PWD='  padded  '"},
        {0, "START=eng -x tcpip{host=a;port=2};LINKS=tcpip{host=a;port=2},shmem"},
        {0, "StartLine='eng {a;b}'"},
        {0, "LINKS='tcpip{a'"},
        {0, "ENC=ecc_tls(certificate=c;password=p);CON=c1;ASTART=on;CBSIZE=1460"},
        {0, "ENG='" "0123456789012345678901234567890123456789xyz'"},
        {1, "DSN=d;Description='a;b';Driver=/lib/x.so;VBRDO=no"},
        {4, "IP=1.2.3.4;EXE='/bin/a;b';API=esql"},
        {5, "certificate=c.pem;certificate_password='p;q'"},
    };
    // For the first row the value in the slot is a;b without its quotes. Written back bare,
    // "PWD=a;b" would end the password at the semicolon and leave b as a keyword of its own, so
    // the builder has to quote it again. The braces, START and padding rows put the same demand on
    // other characters.
    for (const auto& c : cases) {
        a_cs_parms first{};
        ASSERT_EQ(i_cs_ParseParmsOfKind(c.text, &first, c.kind, 0), 0) << c.text;
        char* built = i_cs_BuildParmText(&first, c.kind, 0, ";");
        ASSERT_NE(built, nullptr);
        a_cs_parms second{};
        // EXPECT, not ASSERT, so that a mismatch still reaches the three frees below. The sets are
        // compared slot by slot rather than as text, since the builder may choose other quotes or
        // shorter names than the input had.
        EXPECT_EQ(i_cs_ParseParmsOfKind(built, &second, c.kind, 0), 0) << built;
        EXPECT_EQ(slots(first), slots(second)) << c.text << " -> " << built;
        i_cs_FreeConnString(built);
        i_cs_FreeParms(&first);
        i_cs_FreeParms(&second);
    }
}

struct Recorded {
    uint32_t id = 0;
    std::string arg = "<none>";
};
// Global because the formatter is a plain function with no context pointer of the test's own to
// write through.
Recorded g_recorded;

// Replaces the message catalogue: it keeps the id and a copy of the first argument, then writes a
// fixed text so the caller's buffer can be checked too. Both a null args array and a null first
// element count as no argument.
size_t recorder(UTMsgCatalog*, uint32_t id, char* buffer, size_t size, const char* const* args) {
    g_recorded.id = id;
    g_recorded.arg = args != nullptr && args[0] != nullptr ? args[0] : "<none>";
    return static_cast<size_t>(snprintf(buffer, size, "msg"));
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorded = Recorded();
        i_cs_SetMessageFormatter(recorder);
    }
    // The formatter setting outlives a test, so it is taken out again here; otherwise later tests
    // would still end up in recorder.
    void TearDown() override { i_cs_SetMessageFormatter(nullptr); }
};

TEST_F(Messages, ParseErrorsByCode) {
    a_cs_parms p{};
    // The failed parse is what the messages below report on. They receive only a code and p, yet
    // expect "bogus" as the argument, so p has to stay alive until the last message.
    ASSERT_EQ(i_cs_ParseConnString("UID=a;bogus=1", &p), 4);
    // A data-source name for code 9.
    p.values[CS_CONN_DATA_SOURCE_NAME] = ut_strdup("mydsn");
    struct Case {
        int code;
        uint32_t id;
        const char* arg;
    } cases[] = {
        {1, 7941, ""},      {2, 7942, "bogus"}, {3, 7943, "bogus"}, {4, 7944, "bogus"}, {5, 7945, "bogus"},
        {6, 7946, "bogus"}, {7, 9371, "bogus"}, {8, 9372, "bogus"}, {9, 8340, "mydsn"}, {42, 7946, "bogus"},
    };
    // Code 42 has no message of its own and shares id 7946 with code 6. Code 9 names the data
    // source instead of the keyword.
    for (const auto& c : cases) {
        char buf[64] = "x";
        i_cs_ParmErrorMessage(c.code, &p, nullptr, buf, sizeof buf);
        EXPECT_EQ(g_recorded.id, c.id) << c.code;
        EXPECT_EQ(g_recorded.arg, c.arg) << c.code;
        EXPECT_STREQ(buf, "msg");
    }
    g_recorded = Recorded();
    char buf[8] = "x";
    // Code 0 is no error: the formatter is not called and the buffer keeps its "x". The record is
    // reset just before, or the id from the last loop round would still be there.
    i_cs_ParmErrorMessage(0, &p, nullptr, buf, sizeof buf);
    EXPECT_EQ(g_recorded.id, 0u);
    EXPECT_STREQ(buf, "x");
    i_cs_FreeParms(&p);
}

TEST(ConnString, DefaultFormatterIsBounded) {
    char small[8];
    const std::string arg(100, 'a');
    // A 100-character argument cannot fit in 8 bytes. The text is cut to 7 characters plus the
    // terminator, and the return value stays below the buffer size, unlike that of snprintf, which
    // reports the uncut length.
    EXPECT_LT(i_cs_FormatMessage(nullptr, 7944, small, sizeof small, arg.c_str()), sizeof small);
    EXPECT_EQ(strlen(small), sizeof small - 1);
}

TEST(ConnString, PasswordsAndParameterEntries) {
    char* hex = ut_password_scramble_hex("secret");
    EXPECT_EQ(take(i_cs_DecodePassword(hex)), "secret");
    ut_free(hex);
    EXPECT_EQ(i_cs_DecodePassword(nullptr), nullptr);

    const char *l, *s, *a;
    // Starts at -1 so that the first check proves the call wrote a value. Later calls overwrite
    // the same variables, and the strings are not freed here.
    int flag = -1;
    ASSERT_EQ(GetConnectionParameterEntry(5, &l, &s, &a, &flag), 1);
    EXPECT_STREQ(l, "ServerName");
    EXPECT_STREQ(s, "ENG");
    EXPECT_STREQ(a, "EngineName");
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(GetConnectionParameterEntry(15, &l, &s, &a, &flag), 1);
    EXPECT_EQ(flag, 0);  // Debug
    ASSERT_EQ(GetConnectionParameterEntry(37, &l, &s, &a, &flag), 1);
    EXPECT_STREQ(l, "DSN");
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(GetConnectionParameterEntry(58, &l, &s, &a, &flag), 1);
    EXPECT_STREQ(l, "SuppressWarnings");
    ASSERT_EQ(GetConnectionParameterEntry(39, &l, &s, &a, &flag), 1);
    EXPECT_EQ(flag, 0);  // Database
    EXPECT_EQ(GetConnectionParameterEntry(59, &l, &s, &a, &flag), 0);
}

class DataSources : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // path is made from it, and the environment is put back before the folder goes. Setting
    // ODBC_INI and ODBCHOME to null keeps the settings of the machine out of the search.
    TempDir dir;
    std::string ini = dir.file(".odbc.ini");
    ScopedEnv e1{"ODBCINI", ini.c_str()};
    ScopedEnv e2{"ODBC_INI", nullptr};
    ScopedEnv e3{"ODBCHOME", nullptr};
    ScopedEnv e4{"HOME", dir.path().c_str()};
    // The opened ini stays in memory between calls, so it is released here; the next test uses
    // another folder and must not meet this one's sections.
    void TearDown() override { i_cs_ReleaseOdbcIni(); }

    // Copies and frees the text and hands the result code back through code. "<null>" means no
    // text was returned, while an empty string means the source was found with nothing to pass on.
    std::string read(const char* name, int* code, int file_dsn = 0) {
        char* text = nullptr;
        *code = i_cs_ReadOdbcDataSource(name, &text, file_dsn);
        std::string s = text != nullptr ? text : "<null>";
        i_cs_FreeConnString(text);
        return s;
    }
};

TEST_F(DataSources, ReadsIntoConnectionText) {
    write_file(ini,
               "[ODBC Data Sources]\nd=x\n\n[d]\nuid=dba\nDatabaseName=demo\nDataSourceName=other\n"
               "Password=a;b\nEngineName=eng1\nServerName=\nCommLinks=tcpip{host=h;port=1}\n"
               "Driver=/lib/libcardel9.so\n");
    int code = -1;
    // "D" finds section [d], so the case of the name does not count. EngineName and ServerName are
    // one parameter (ENG), and the empty ServerName does not wipe out eng1. DataSourceName and
    // Driver are left out, and the password is quoted because of its semicolon.
    std::string text = read("D", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "UID=dba;PWD=\"a;b\";DBN=demo;ENG=eng1;LINKS=tcpip{host=h;port=1}");
    // The text parses to exactly what the file holds.
    a_cs_parms p{};
    ASSERT_EQ(i_cs_ParseConnString(text.c_str(), &p), 0);
    EXPECT_STREQ(p.values[CS_CONN_PASSWORD], "a;b");
    EXPECT_EQ(p.values[CS_CONN_DATA_SOURCE_NAME], nullptr);
    i_cs_FreeParms(&p);

    // An empty section gives an empty text.
    write_file(ini, "[e]\nDriver=x\n");
    EXPECT_EQ(read("e", &code), "");
    EXPECT_EQ(code, 0);
}

TEST_F(DataSources, Failures) {
    int code = -1;
    write_file(ini, "[d]\nUID=a\n");
    EXPECT_EQ(read("missing", &code), "<null>");
    EXPECT_EQ(code, 9);
    EXPECT_EQ(i_cs_OdbcIni(), nullptr);  // dropped after a miss

    // These guards override the fixture's and are undone before them. Each place now points to a
    // folder or file without an ini, and the unlink is needed because dir is still on PATH. Code 7
    // then means no ini was found, 9 that one was found without the source, and 8 comes from
    // opening a given path.
    ScopedEnv none("ODBCINI", dir.file("nowhere.ini").c_str());
    ScopedEnv path("PATH", dir.path().c_str());
    ScopedEnv home("HOME", dir.file("nohome").c_str());
    ScopedEnv passwd_home("ZRV_TEST_PASSWD_HOME", dir.file("nohome").c_str());
    unlink(ini.c_str());
    EXPECT_EQ(read("d", &code), "<null>");
    EXPECT_EQ(code, 7);
    EXPECT_EQ(i_cs_OpenOdbcIni(dir.file("nowhere.ini").c_str()), 8);
}

TEST_F(DataSources, FileDataSource) {
    std::string dsn = dir.file("my.dsn");
    write_file(dsn, "[ODBC]\nUID=fileuser\nDBF=/db/f.db\n");
    // The same section name with another user sits in the ordinary ini, so reading the wrong file
    // would show up as UID=wrong.
    write_file(ini, "[ODBC]\nUID=wrong\n");
    int code = -1;
    EXPECT_EQ(read(dsn.c_str(), &code, 1), "UID=fileuser;DBF=/db/f.db");
    EXPECT_EQ(code, 0);
}

TEST_F(DataSources, DriverIsCopiedWithABound) {
    write_file(ini, "[d]\nDriver=/opt/lib/libcardel9.so\n[n]\nUID=x\n");
    char buf[64] = "x";
    i_cs_GetOdbcDriver("d", buf, sizeof buf);
    EXPECT_STREQ(buf, "/opt/lib/libcardel9.so");
    // The path has 22 characters and needs 23 bytes, so with 8 bytes the result is empty. The "x"
    // put in beforehand shows that the buffer really was cleared. A source without a driver and an
    // unknown source also give the empty string.
    char small[8] = "x";
    i_cs_GetOdbcDriver("d", small, sizeof small);
    EXPECT_STREQ(small, "");  // never a cut path
    i_cs_GetOdbcDriver("n", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    i_cs_GetOdbcDriver("none", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST_F(DataSources, ReadsWhatOdbcinstWrote) {
    if (system("command -v odbcinst >/dev/null 2>&1") != 0) GTEST_SKIP() << "odbcinst is not installed";
    std::string tmpl = dir.file("template.ini");
    write_file(tmpl,
               "[fromodbcinst]\nDriver=/opt/lib/libcardel9.so\nDescription=written by odbcinst\n"
               "UID=dba\nDatabaseFile=/db/demo.db\nLINKS=tcpip{host=localhost}\n");
    // ODBCINI from the fixture makes odbcinst write the user source into the temporary ini, and
    // ODBCSYSINI keeps its system files in the same folder. Driver and Description must not appear
    // in the connection text read back.
    std::string cmd = "ODBCSYSINI='" + dir.path() + "' odbcinst -i -s -h -f '" + tmpl + "' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    int code = -1;
    EXPECT_EQ(read("fromodbcinst", &code), "UID=dba;DBF=/db/demo.db;LINKS=tcpip{host=localhost}");
    EXPECT_EQ(code, 0);
    char driver[256];
    i_cs_GetOdbcDriver("fromodbcinst", driver, sizeof driver);
    EXPECT_STREQ(driver, "/opt/lib/libcardel9.so");
}

// Walks the list with its own cursor, so a call moves that cursor past the end and must not be
// made in the middle of another walk. Entries without address text are printed without "@".
std::string order(a_cs_server_list& list) {
    std::string out;
    for (a_cs_server_entry* e = i_cs_ServerListFirst(&list); e != nullptr; e = i_cs_ServerListNext(&list))
        out += std::string(e->name) + (e->address_text ? "@" + std::string(e->address_text) : "") + " ";
    return out;
}

TEST(ServerList, SortedByNameIgnoringCase) {
    a_cs_server_list list;
    ASSERT_EQ(i_cs_ServerListInit(&list), 1);
    EXPECT_EQ(i_cs_ServerListFirst(&list), nullptr);
    ASSERT_EQ(i_cs_ServerListAdd(&list, 6, 2638, "b", nullptr, 1), 1);
    ASSERT_EQ(i_cs_ServerListAdd(&list, 6, 2638, "A", "h1", 2), 1);
    ASSERT_EQ(i_cs_ServerListAdd(&list, 6, 2639, "a", "h2", 3), 1);
    EXPECT_EQ(order(list), "A@h1 a@h2 b ");
    EXPECT_EQ(i_cs_ServerListCount(&list), 3u);

    // A null address text leaves the address out of the comparison, so this finds the entry that
    // holds "h2". A given text has to match.
    EXPECT_NE(i_cs_ServerListFind(&list, 6, 2639, "a", nullptr, 3), nullptr);
    EXPECT_NE(i_cs_ServerListFind(&list, 6, 2639, "a", "h2", 3), nullptr);
    EXPECT_EQ(i_cs_ServerListFind(&list, 6, 2639, "a", "h3", 3), nullptr);
    EXPECT_EQ(i_cs_ServerListFind(&list, 6, 2638, "B", nullptr, 1), nullptr);  // case matters here
    EXPECT_EQ(i_cs_ServerListFind(&list, 6, 2638, "b", "any", 1), nullptr);    // no address text

    // Removing during a walk ends the walk.
    ASSERT_NE(i_cs_ServerListFirst(&list), nullptr);
    // First and Next leave the cursor on "a", the second of three, and Remove takes out that
    // entry. The cursor is then on nothing, so Next gives null and a second Remove gives 0 until
    // First starts a new walk.
    ASSERT_NE(i_cs_ServerListNext(&list), nullptr);
    EXPECT_EQ(i_cs_ServerListRemove(&list), 1);
    EXPECT_EQ(i_cs_ServerListNext(&list), nullptr);
    EXPECT_EQ(i_cs_ServerListRemove(&list), 0);
    EXPECT_EQ(order(list), "A@h1 b ");
    i_cs_ServerListFree(&list);
    EXPECT_EQ(i_cs_ServerListCount(&list), 0u);
}

// Far more answers than a 16-bit slot count could hold: the list stops at its
// cap, stays sorted, and nothing wraps.
TEST(ServerList, ManyServersStopAtTheCap) {
    a_cs_server_list list;
    ASSERT_EQ(i_cs_ServerListInit(&list), 1);
    char name[16];
    uint32_t added = 0;
    // Add returns 1 or 0, so the sum counts the accepted entries. Zero padding to seven digits
    // makes name order equal to number order, which is why the last accepted i, 65534, must be the
    // last name in the array.
    for (uint32_t i = 0; i < CS_SERVER_LIST_MAX + 100; ++i) {
        snprintf(name, sizeof name, "s%07u", i);
        added += static_cast<uint32_t>(i_cs_ServerListAdd(&list, 6, 2638, name, nullptr, i));
    }
    EXPECT_EQ(added, CS_SERVER_LIST_MAX);
    EXPECT_EQ(i_cs_ServerListCount(&list), CS_SERVER_LIST_MAX);
    EXPECT_GE(list.capacity, list.count);
    EXPECT_STREQ(list.entries[0]->name, "s0000000");
    EXPECT_STREQ(list.entries[CS_SERVER_LIST_MAX - 1]->name, "s0065534");
    // Out of order arrivals still land in place.
    ASSERT_EQ(i_cs_ServerListRemove(&list), 0);  // current is past the end after adds
    ASSERT_NE(i_cs_ServerListFirst(&list), nullptr);
    ASSERT_EQ(i_cs_ServerListRemove(&list), 1);
    // Removing the first entry made room below the cap. Ignoring case, S0000000 sorts before
    // s0000001, so the new entry has to move to the front although it arrives last.
    ASSERT_EQ(i_cs_ServerListAdd(&list, 6, 1, "S0000000", nullptr, 0), 1);
    EXPECT_STREQ(list.entries[0]->name, "S0000000");
    i_cs_ServerListFree(&list);
}

}  // namespace
