// Statements, properties, the database-info record and the probes on real
// fenro9 servers, with the server's answers from a statement-answer file
// where a case needs an answer the database would not give.
#include <cstring>
#include <map>
#include <string>

#include "tests/vostras/unload/unload_rig.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_sql.h"

namespace unload_test {
namespace {

class UnloadStatements : public UnloadTest {
protected:
    // A server with property settings.
    void start_with(const std::string& settings, const std::string& answers = "") {
        const std::string file = sandbox_.dir().file("settings.txt");
        testing_util::write_file(file, settings);
        start(answers, {"-zr-settings", file});
    }
    std::string property(int scope, const char* name, const char* charset = nullptr) {
        char* p = c_->getPropertyText(scope, name, charset);
        if (p == nullptr) return "(null)";
        std::string out = p;
        DBFree(p);
        return out;
    }
};

TEST_F(UnloadStatements, ExecuteByTheServersCode) {
    start("match update w100\nerror=100,02000,Row not found\n"
          "match update w120\nerror=120,01W20,Cut\n"
          "match update w200\nerror=200,01W99,Mind this\n"
          "match update e141\nerror=-141,42W33,Table e141 not found\n");
    connect(1);
    EXPECT_EQ(c_->execute("CREATE TABLE z (n INT)"), 1);
    EXPECT_EQ(c_->execute("update w100"), 0);
    EXPECT_EQ(c_->execute("update w120"), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    EXPECT_EQ(c_->execute("update w200"), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5452, {"Mind this"})});
    EXPECT_EQ(trapped([&] { c_->execute("update e141"); }), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5451, {"Table e141 not found"})});
    // Verbose: each text went to the message callback first.
    EXPECT_EQ(echoes(), (std::vector<std::string>{"CREATE TABLE z (n INT)", "update w100", "update w120",
                                                   "update w200", "update e141"}));
    EXPECT_EQ(c_->commit(), 1);
}

TEST_F(UnloadStatements, PropertiesOfEachScope) {
    start_with("property.Flavour = sweet\n");
    connect();
    EXPECT_EQ(property(0, "Name"), server().name());
    EXPECT_EQ(property(0, "Flavour"), "sweet");
    EXPECT_EQ(property(0, "NoSuchProperty"), "(null)");
    EXPECT_EQ(property(1, "Name"), server().name());
    EXPECT_EQ(property(1, "NamedConstraints"), "ON");
    EXPECT_EQ(property(1, "CaseSensitivePasswords"), "OFF");
    EXPECT_EQ(property(1, "ConnCount"), "1");
    EXPECT_EQ(property(1, "jdkversion"), "(null)");
    EXPECT_EQ(property(1, "KVQTrunc"), "(null)");
    EXPECT_EQ(property(2, "CommLink"), "TCPIP");
    EXPECT_EQ(property(2, "EventName"), "");
    const std::string number = property(2, "Number");
    EXPECT_NE(number, "(null)");
    EXPECT_EQ(property(2, "NoSuchProperty"), "(null)");
    EXPECT_EQ(property(3, "Name"), "(null)");
    EXPECT_EQ(property(-1, "Name"), "(null)");
    EXPECT_EQ(c_->getFileVersion() > 0, true);
    {
        // Another connection's number and event name; none for a number no
        // connection has.
        esqltest::ConnectedClient other(server());
        EXPECT_EQ(property(1, "ConnCount"), "2");
        static char theirs[16];
        int16_t null = 0;
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT | SQLDA_NULLABLE, sizeof theirs}};
        ToolStaticSqlda<1> out(kOut);
        out.bind(0, theirs, &null);
        ASSERT_EQ(ToolSqlSelectRow(&other.ca, "SELECT connection_property('Number')", nullptr, out.get()), 1);
        const std::string text = std::string("SELECT connection_property('Number', ") + theirs +
                                 "), connection_property('EventName', " + theirs +
                                 "), connection_property('CommLink', " + theirs +
                                 "), connection_property('Number', 9999), connection_property('CommLink', " +
                                 number + ")";
        ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_DBVERSION, text.c_str()), 1);
        ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_DBVERSION), 1);
        EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 0), theirs);
        EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 1), "");
        EXPECT_TRUE(c_->isNull(UNLOAD_CURSOR_DBVERSION, 2));
        EXPECT_TRUE(c_->isNull(UNLOAD_CURSOR_DBVERSION, 3));
        EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 4), "TCPIP");
        c_->closeCursor(UNLOAD_CURSOR_DBVERSION);
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// An answer longer than the block is cut to 4096 bytes; a NULL one is null.
TEST_F(UnloadStatements, PropertyAnswersBeyondTheBlock) {
    start("match select property(*\nfirst=1\nrows=SELECT substr(hex(zeroblob(3000)), 1, 5000)\n"
          "match select property(*\nrows=SELECT NULL\n");
    connect();
    EXPECT_EQ(property(0, "Long"), std::string(4096, '0'));
    EXPECT_EQ(property(0, "Null"), "(null)");
}

// The client charset is switched around the query and back after it.
TEST_F(UnloadStatements, CharsetSwitchesAroundAPropertyQuery) {
    start();
    connect();
    char before[64] = "";
    ASSERT_EQ(c_->getConnectionCharset(before, sizeof before), 1);
    EXPECT_EQ(property(2, "CharSet", "iso_1"), "iso_1");
    const auto switches = log_lines("charset name=");
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_NE(switches[0].find("charset name=iso_1"), std::string::npos) << switches[0];
    EXPECT_NE(switches[1].find(std::string("charset name=") + before), std::string::npos) << switches[1];
    char after[64] = "";
    ASSERT_EQ(c_->getConnectionCharset(after, sizeof after), 1);
    EXPECT_STREQ(after, before);
    // A buffer too small for the name.
    char tiny[2] = "x";
    EXPECT_EQ(c_->getConnectionCharset(tiny, sizeof tiny), 0);
    char db[64] = "";
    EXPECT_EQ(c_->getDatabaseCharset(db, sizeof db), 1);
    EXPECT_NE(db[0], '\0');
    // changeCharset hands back the old name.
    char old[64] = "";
    EXPECT_EQ(c_->changeCharset("utf8", old, sizeof old), 1);
    EXPECT_STREQ(old, before);
    EXPECT_EQ(property(2, "CharSet"), "utf8");
}

TEST_F(UnloadStatements, DatabaseInfoRecord) {
    start("match select page_size*\nfirst=1\nrows=SELECT 4096, 'Y', 'y', 'N', '1252LATIN1', 'y'\n"
          "match select page_size*\nfirst=1\nrows=SELECT 2048, 'n', 'Y', 'y', 'abcdefghijk', 'n'\n"
          "match select page_size*\nfirst=1\nrows=SELECT NULL, NULL, NULL, NULL, NULL, NULL\n"
          "match select page_size*\nerror=-141,42W33,Table SYSINFO not found\n");
    connect();
    struct Case {
        int result;
        uint8_t flags;
        const char* collation;
        uint16_t page_size;
    };
    const Case kCases[] = {
        {1, UNLOAD_INFO_VALID | UNLOAD_INFO_ENCRYPTED | UNLOAD_INFO_BLANK_PADDING | UNLOAD_INFO_CASE_SENSITIVE_PASSWORDS,
         "1252LATIN1", 4096},
        // Eleven characters: cut to ten, 0.
        {0, UNLOAD_INFO_VALID | UNLOAD_INFO_BLANK_PADDING | UNLOAD_INFO_CASE_SENSITIVE, "abcdefghij", 2048},
        {1, UNLOAD_INFO_VALID, "", 0},
        // The query fails: a record from zeroes, nothing reported.
        {1, UNLOAD_INFO_VALID, "", 0},
    };
    for (const Case& c : kCases) {
        UnloadDatabaseInfo info;
        memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(c_->readDatabaseInfo(&info), c.result);
        EXPECT_EQ(info.info_flags, c.flags);
        EXPECT_STREQ(info.collation, c.collation);
        EXPECT_EQ(info.page_size, c.page_size);
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(UnloadStatements, ProbesAndTheirConditions) {
    start("match select user_id from sys.sysuserperm*\nfirst=1\nrows=SELECT 1 WHERE 0\n"
          "match select user_id from sys.sysuserperm*\nrows=SELECT 7\n"
          "match select table_id from sys.systable where table_name = 'EXCLUDEOBJECT'*\nfirst=1\n"
          "rows=SELECT 1 WHERE 0\n"
          "match select table_id from sys.systable where table_name = 'EXCLUDEOBJECT'*\nrows=SELECT 9\n"
          "match select count(*) from dbo.excludeobject\nfirst=1\nrows=SELECT 0\n"
          "match select count(*) from dbo.excludeobject\nfirst=1\nrows=SELECT NULL\n"
          "match select count(*) from dbo.excludeobject\nrows=SELECT 3\n"
          "match select table_id from sys.systable where table_name = 'SYSLOGIN'*\nfirst=1\nrows=SELECT 12\n"
          "match select table_id from sys.systable where table_name = 'SYSLOGIN'*\nrows=SELECT 1 WHERE 0\n"
          "match select if exists(select * from \"DBA\".\"a\"\"b\") then 1 else 0 endif\nrows=SELECT 1\n"
          "match select if exists(select * from \"o\"\"\".\"t\") then 1 else 0 endif\nrows=SELECT 0\n");
    connect();
    // No dbo; no EXCLUDEOBJECT; empty; a NULL count; three rows.
    for (int expected : {0, 0, 0, 0, 1}) EXPECT_EQ(HasExcludeObjects(c_), expected);
    EXPECT_EQ(HasLoginTable(c_), 1);
    EXPECT_EQ(HasLoginTable(c_), 0);
    // Names holding a double quote stay inside their identifiers.
    EXPECT_EQ(IsTableEmpty(c_, "DBA", "a\"b"), 0);
    EXPECT_EQ(IsTableEmpty(c_, "o\"", "t"), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // A query the server refuses ends the probe through the trap.
    EXPECT_EQ(trapped([&] { IsTableEmpty(c_, "x", "no_such_table"); }), 1);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(UnloadStatements, OptionDefaultsReadBack) {
    start();
    connect();
    ASSERT_EQ(CreateOptionDefaults(c_, 1), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_OPTIONS, "SELECT optname, optval FROM #option_default"), 1);
    std::vector<std::pair<std::string, std::string>> got;
    while (c_->fetch(UNLOAD_CURSOR_OPTIONS) == 1)
        got.emplace_back(c_->columnText(UNLOAD_CURSOR_OPTIONS, 0), c_->columnText(UNLOAD_CURSOR_OPTIONS, 1));
    c_->closeCursor(UNLOAD_CURSOR_OPTIONS);
    std::vector<std::pair<std::string, std::string>> expected;
    const std::map<std::string, std::string> kChanged = {
        {"ISQL_escape_character", "\\"}, {"ISQL_quote", "'"}, {"Ansi_update_constraints", "Cursors"}};
    for (size_t i = 0; i < kUnloadOptionDefaultCount; ++i) {
        const UnloadOptionDefault& d = kUnloadOptionDefaults[i];
        if (std::string(d.name) == "Preserve_source_format") continue;
        const auto changed = kChanged.find(d.name);
        // char(128) keeps its blanks: compare the names without them.
        expected.emplace_back(d.name, changed != kChanged.end() ? changed->second : d.value);
    }
    for (auto& g : got) g.first.erase(g.first.find_last_not_of(' ') + 1);
    EXPECT_EQ(got.size(), 158u);
    EXPECT_EQ(got, expected);
}

// The temporary options the unload sets, read back as the connection sees
// them; the row width both ways; a reconnect.
TEST_F(UnloadStatements, SettingsWidthsAndReconnect) {
    start();
    connect();
    auto option = [&](const char* name) {
        static char value[64];
        value[0] = '\0';
        static const ToolSqlVarDesc kOut[] = {{SQLDA_TEXT, sizeof value}};
        ToolStaticSqlda<1> out(kOut);
        out.bind(0, value);
        dbpp_getoption(c_->sqlca(), nullptr, nullptr, name, out.get());
        return std::string(value);
    };
    EXPECT_EQ(c_->setIsolationLevel(3), 1);
    EXPECT_EQ(option("isolation_level"), "3");
    EXPECT_EQ(c_->setDateTimeFormats(), 1);
    EXPECT_EQ(option("Date_format"), "yyyy-mm-dd hh:nn");
    EXPECT_EQ(option("Time_format"), "hh:nn:ss.ssssss");
    EXPECT_EQ(option("Timestamp_format"), "yyyy-mm-dd hh:nn:ss.ssssss");
    EXPECT_EQ(c_->setQuotedIdentifierOn(), 1);
    EXPECT_EQ(option("Quoted_identifier"), "ON");
    ASSERT_EQ(ToolSqlSetOption(c_->sqlca(), nullptr, "Compression", "7", 1), 1);
    EXPECT_EQ(c_->readCompressionOption(), 7);

    sql("CREATE TABLE wide (a VARCHAR(1000), b INT, c CHAR(8))");
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TYPES, "SELECT a, b, c FROM wide"), 1);
    const int32_t open_width = c_->describedRowWidth(UNLOAD_CURSOR_TYPES, 1);
    const int32_t described = c_->describedRowWidth(UNLOAD_CURSOR_TYPES, 0);
    // The open descriptor's lengths are capped at 512; the fresh describe's
    // are the columns' own.
    EXPECT_EQ(open_width, c_->columnLength(UNLOAD_CURSOR_TYPES, 0) + c_->columnLength(UNLOAD_CURSOR_TYPES, 1) +
                              c_->columnLength(UNLOAD_CURSOR_TYPES, 2));
    EXPECT_EQ(c_->columnLength(UNLOAD_CURSOR_TYPES, 0), 512);
    EXPECT_GT(described, open_width);
    c_->closeCursor(UNLOAD_CURSOR_TYPES);

    EXPECT_EQ(c_->reconnect(server().dba().c_str(), 0), 1);
    EXPECT_EQ(property(2, "CommLink"), "TCPIP");
    EXPECT_EQ(c_->reconnect("UID=DBA;PWD=wrong;ENG=nobody_here;LINKS=tcpip(host=127.0.0.1;port=1)", 0), 0);
    const auto r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("ID 5451:", 0), 0u) << r[0];
}

// Without CSCONVERT the server refuses the conversion: every text comes back
// as it was, the empty one and one of 4000 bytes included.
TEST_F(UnloadStatements, ConversionRefusedKeepsTheText) {
    start("match select csconvert(*\nerror=-141,42W33,No conversion here\n");
    connect();
    for (const std::string& text : {std::string(""), std::string("caf\xe9"), std::string(4000, 'k')}) {
        char* out = c_->convertCharset(text.data(), text.size(), "utf8", "cp1252");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out), text);
        DBFree(out);
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // Prepared on every call.
    size_t prepared = 0;
    for (const std::string& line : log_lines("statement text="))
        if (line.find("CSCONVERT") != std::string::npos) ++prepared;
    EXPECT_EQ(prepared, 3u);
}

// The link of the connection: "local" over shared memory.
TEST_F(UnloadStatements, CommLinkOverSharedMemory) {
    start("", {"-x", "sharedmemory,tcpip"});
    // The IPC area is this test's sandbox, not where an earlier test of the
    // process first looked.
    ut_tmp_forget_for_tests();
    const std::string text = "UID=DBA;PWD=sql;ENG=" + server().name() + ";LINKS=ShMem";
    c_ = UnloadConnection::create(vostras_test::record_text, record_echo, 0, text.c_str(), 0);
    ASSERT_NE(c_, nullptr) << ::testing::PrintToString(reports());
    EXPECT_EQ(property(2, "CommLink"), "local");
}

// A second database started and stopped through the connection's SQLCA.
TEST_F(UnloadStatements, StartAndStopADatabase) {
    start();
    connect();
    const std::string file = sandbox_.dir().file("second.db");
    ASSERT_TRUE(wire::make_database(file));
    EXPECT_EQ(c_->startDatabase(("DBF=" + file + ";DBN=second").c_str()), 1) << c_->sqlca()->code;
    EXPECT_EQ(log_lines("started database name=second").size(), 1u);
    EXPECT_EQ(c_->stopDatabase(server().dba("DBN=second").c_str()), 1) << c_->sqlca()->code;
    EXPECT_EQ(log_lines("database stopped name=second").size(), 1u);
    // The connection's own database still serves.
    EXPECT_EQ(property(1, "Name"), server().name());
}

// getDataAsType reads with the type the caller set: a text column as
// binary bytes.
TEST_F(UnloadStatements, GetDataAsTheCallersType) {
    start();
    sql("CREATE TABLE g (t LONG VARCHAR)");
    sql("INSERT INTO g VALUES ('abcdef')");
    connect();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLEDATA, "SELECT t FROM g"), 1);
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_TABLEDATA), 1);
    char piece[16] = {};
    c_->getDataDescriptor()->var[0].type = SQLDA_VARBINARY;
    ASSERT_EQ(c_->getDataAsType(UNLOAD_CURSOR_TABLEDATA, 1, 2, piece, sizeof piece), 1);
    uint16_t n = 0;
    memcpy(&n, piece, 2);
    EXPECT_EQ(std::string(piece + 2, n), "cdef");
    EXPECT_EQ(c_->getDataDescriptor()->var[0].type, SQLDA_VARBINARY);
    // getColumnData takes the column's own type again.
    ASSERT_EQ(c_->getColumnData(UNLOAD_CURSOR_TABLEDATA, 1, 0, piece, sizeof piece), 1);
    EXPECT_EQ(c_->getDataDescriptor()->var[0].type, SQLDA_VARTEXT);
}

// A commit the server refuses ends the unload through the trap.
TEST_F(UnloadStatements, AFailedCommitRaisesTheTrap) {
    start_with("commit.error=-210,42W18\ncommit.text=Row locked\n");
    connect();
    EXPECT_EQ(trapped([&] { c_->commit(); }), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5451, {"Row locked"})});
}

// Owner-qualified names on real tables, a name holding a double quote
// among them: 1 while the table is empty, 0 once it has a row.
TEST_F(UnloadStatements, IsTableEmptyOnRealTables) {
    start();
    sql("CREATE TABLE \"a\"\"b\" (n INT)");
    sql("CREATE TABLE plain (n INT)");
    sql("INSERT INTO plain VALUES (1)");
    connect();
    EXPECT_EQ(IsTableEmpty(c_, "DBA", "a\"b"), 1);
    EXPECT_EQ(IsTableEmpty(c_, "DBA", "plain"), 0);
    sql("INSERT INTO \"a\"\"b\" VALUES (1)");
    EXPECT_EQ(IsTableEmpty(c_, "DBA", "a\"b"), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Conversions by the server: cp1252 to UTF-8 and back, into the database's
// charset, NONE converting nothing, and a name the server does not know
// leaving the text as it was.
TEST_F(UnloadStatements, ConvertCharsets) {
    start();
    connect();
    auto convert = [&](const std::string& text, const char* to, const char* from) {
        char* out = c_->convertCharset(text.data(), text.size(), to, from);
        if (out == nullptr) return std::string("(null)");
        std::string s = out;
        DBFree(out);
        return s;
    };
    const std::string cp1252 = "caf\xe9 \x80";
    const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac";
    EXPECT_EQ(convert(cp1252, "UTF-8", "windows-1252"), utf8);
    EXPECT_EQ(convert(utf8, "windows-1252", "UTF-8"), cp1252);
    char db[64] = "";
    ASSERT_EQ(c_->getDatabaseCharset(db, sizeof db), 1);
    EXPECT_EQ(convert(utf8, "db_charset", "UTF-8"), convert(utf8, db, "UTF-8"));
    EXPECT_EQ(convert(cp1252, "NONE", "windows-1252"), cp1252);
    EXPECT_EQ(convert(cp1252, "no-such-charset", "windows-1252"), cp1252);
    EXPECT_EQ(convert("", "UTF-8", "windows-1252"), "");
    // 4000 bytes, each growing to two.
    const std::string many(4000, '\xe9');
    std::string doubled;
    for (int i = 0; i < 4000; ++i) doubled += "\xc3\xa9";
    EXPECT_EQ(convert(many, "UTF-8", "windows-1252"), doubled);
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // The server's side: binary in, binary out; NONE is no conversion.
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_DBVERSION,
                             "SELECT typeof(CSCONVERT(x'e9', 'UTF-8', 'windows-1252')), "
                             "hex(CSCONVERT(x'e9', 'UTF-8', 'windows-1252')), CSCONVERT('abc', 'NONE', 'UTF-8')"),
              1);
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_DBVERSION), 1);
    EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 0), "blob");
    EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 1), "C3A9");
    EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_DBVERSION, 2), "abc");
    c_->closeCursor(UNLOAD_CURSOR_DBVERSION);
}

// The unload's one way of writing a name between double quotes.
TEST(UnloadQuotedName, QuotingSwitch) {
    const struct {
        const char* name;
        int quote;
        const char* expected;
    } kCases[] = {{"t", 1, "\"t\""}, {"a\"b", 1, "\"a\"\"b\""}, {"\"", 1, "\"\"\"\""}, {"", 1, "\"\""},
                  {"a\"b", 0, "a\"b"}, {"plain", 0, "plain"}};
    for (const auto& c : kCases) {
        GrowBuffer out{};
        AppendQuotedName(&out, c.name, c.quote);
        out.terminate();
        EXPECT_STREQ(out.data != nullptr ? out.data : "", c.expected) << c.name;
        out.release();
    }
}

}  // namespace
}  // namespace unload_test
