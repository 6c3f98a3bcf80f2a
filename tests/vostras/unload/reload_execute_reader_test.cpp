// The rebuild's statement reader over section files on disk: the table of
// script forms every reader of scripts shares (terminator lines and what
// only looks like one, comments of every kind, literals with their escapes,
// quoted, back-quoted and bracketed names, line ends, damaged ends;
// tests/support/script_forms.h), each read through buffers of every size
// from 1 to 64 bytes and the full one with the same statements and the same
// line count; an unreadable file; the reader against the script runner's
// own splitter; and the connection string a CONNECT statement asks for.
#include <string>
#include <vector>

#include "outside/scriptrun/scriptrun_script.h"
#include "tests/support/script_forms.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_connstr.h"
#include "utils/ut_str.h"
#include "vostras/unload/reload_execute.h"

namespace reload_reader_test {
namespace {

using unload_test::id_text;

using script_forms::Split;
using script_forms::splits;

class ReloadReader : public unload_test::UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        parms_.version = VOSTRAS_INTERFACE_VERSION;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        context_.parms = &parms_;
    }

    // The statements of the file read through a buffer of `size` bytes;
    // the reader's line and column at the end.
    std::vector<std::string> read(const std::string& file, size_t size, int32_t* line = nullptr,
                                  int32_t* column = nullptr, bool* failed = nullptr) {
        std::vector<char> buffer(size);
        StatementReader reader(&context_, buffer.data(), size);
        GrowBuffer statement{};
        std::vector<std::string> out;
        // Under the backslash rule the statements before set, as the
        // rebuild reads them.
        reload_script::EscapesInForce escapes;
        if (reader.open(file.c_str()) == 1) {
            while (reader.next(&statement, escapes.rule()) == 1) {
                EXPECT_EQ(statement.data[statement.length], '\0');
                out.emplace_back(statement.data, statement.length);
                escapes.ran(statement.data, (size_t)statement.length);
            }
        }
        if (line != nullptr) *line = reader.line();
        if (column != nullptr) *column = reader.column();
        if (failed != nullptr) *failed = reader.failed();
        statement.release();
        return out;
    }

    testing_util::TempDir dir_;
    UnloadParms parms_{};
    UnloadContext context_{};
};

TEST_F(ReloadReader, ScriptsSplitAlikeThroughEveryBufferSize) {
    const std::string file = dir_.file("section.sql");
    for (const Split& c : splits()) {
        SCOPED_TRACE(c.name);
        ut_str_copy(context_.scriptCharset, sizeof context_.scriptCharset, c.charset, nullptr, nullptr);
        testing_util::write_file(file, c.script);
        int32_t lines = 1, column = 0;
        for (char ch : c.script) {
            column = ch == '\n' ? 0 : column + 1;
            lines += ch == '\n';
        }
        for (size_t size = 1; size <= 65; ++size) {
            const size_t used = size == 65 ? kReloadReadBufferSize : size;
            int32_t line = 0, at = 0;
            bool failed = true;
            ASSERT_EQ(read(file, used, &line, &at, &failed), c.statements) << "buffer of " << used;
            EXPECT_EQ(line, lines) << used;
            EXPECT_EQ(at, column) << used;
            EXPECT_FALSE(failed);
        }
    }
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(ReloadReader, AFileThatCannotBeOpenedOrReadEndsWithTheFlag) {
    const std::string missing = dir_.file("missing.sql");
    bool failed = false;
    EXPECT_EQ(read(missing, 64, nullptr, nullptr, &failed), std::vector<std::string>{});
    EXPECT_TRUE(failed);
    std::vector<std::string> texts = reports();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(id_text(5379, {missing}), 0), 0u) << texts[0];
    // A directory opens and then cannot be read.
    EXPECT_EQ(read(dir_.path(), 64, nullptr, nullptr, &failed), std::vector<std::string>{});
    EXPECT_TRUE(failed);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(5548, {dir_.path()})});
}

TEST_F(ReloadReader, TheScriptRunnerSplitsTheSameStatements) {
    // A script in the writers' form: comment blocks, setuser lines, texts
    // and definitions over several lines.
    const std::string script =
        "\n\n--\n-- Create tables\n--\n\n"
        "CREATE TABLE \"DBA\".\"t\" (\n\t\"a\" integer NOT NULL,\n\t\"b\" varchar(10) DEFAULT 'x''y',\n"
        "\tPRIMARY KEY (\"a\")\n)\ngo\n"
        "COMMENT ON TABLE \"DBA\".\"t\" IS 'two\\nlines -- not a comment'\ngo\n"
        "setuser \"ann\" \ngo\n\n--\n-- Create procedures\n--\n\n"
        "create procedure \"ann\".p()\nbegin\n  select 1;\n  // a comment\n  select 2\nend\ngo\n"
        "CONNECT USING 'UID=DBA;PWD=KWT'\ngo\n";
    const std::string file = dir_.file("writers.sql");
    testing_util::write_file(file, script);
    const std::vector<std::string> mine = read(file, 7);
    std::vector<std::string> runner;
    for (const ScriptStatement& s : SplitScript(script, "")) runner.push_back(s.text);
    EXPECT_EQ(mine, runner);
    EXPECT_EQ(mine.size(), 5u);
}

// The set the client library reads from a text: the given values by row.
struct Parsed {
    std::string uid, pwd, enp, charset, dbn, eng;
    bool ok = false;
    bool operator==(const Parsed&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Parsed& p) {
    return o << "{ok " << p.ok << " uid[" << p.uid << "] pwd[" << p.pwd << "] enp[" << p.enp << "] cs["
             << p.charset << "] dbn[" << p.dbn << "] eng[" << p.eng << "]}";
}
Parsed parsed(const char* text) {
    Parsed out;
    if (text == nullptr) return out;
    a_db_string_parms p{};
    out.ok = db_parse_string_parms(text, &p) == 1;
    const auto value = [&](uint16_t row) {
        return p.values != nullptr && p.values[row] != nullptr ? std::string(p.values[row]) : std::string();
    };
    out.uid = value(CS_CONN_USERID);
    out.pwd = value(CS_CONN_PASSWORD);
    out.enp = value(CS_CONN_ENCRYPTED_PASSWORD);
    out.charset = value(CS_CONN_CHARSET);
    out.dbn = value(CS_CONN_DATABASE_NAME);
    out.eng = value(CS_CONN_SERVER_NAME);
    db_free_string_parms(&p);
    return out;
}

TEST_F(ReloadReader, ConnectStatementsAskForTheTargetAsAnotherUser) {
    testing_util::ScopedEnv no_default("SQLCONNECT", nullptr);
    using reload_script::Escapes;
    // A cp932 name and password whose last character's later byte is 0x5C.
    const std::string name = "\x88\xEA\x95\x5C", password = "p\x95\x5C";
    const std::string cp932_statement = "CONNECT USING 'UID=" + name + ";PWD=" + password + "'";
    const struct {
        const char* target;
        std::string statement;
        Parsed expected;  // ok false: no string
        const char* charset = "";  // the script's
        Escapes rule = Escapes::on;
    } rows[] = {
        {"UID=DBA;PWD=sql;ENG=srv;DBN=db;CS=utf8", "CONNECT USING 'UID=ann;PWD=pw'",
         {"ann", "pw", "", "NONE", "db", "srv", true}},
        // The target's encrypted password does not go with another user, and
        // a statement without a password gives none.
        {"UID=DBA;ENP=0011;ENG=srv", "CONNECT USING 'UID=ann'", {"ann", "", "", "NONE", "", "srv", true}},
        // Names holding ";" and apostrophes, quoted for the connection
        // string and doubled or escaped for the literal.
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT USING 'UID=\"a;b\";PWD=p;w'", {}},
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT USING 'UID=\"a;b\";PWD=\"p;w\"'",
         {"a;b", "p;w", "", "NONE", "", "srv", true}},
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT USING 'UID=\"o''neil\";PWD=it''s'",
         {"o'neil", "it's", "", "NONE", "", "srv", true}},
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT USING 'UID=o\\'neil;PWD=a\\\\b\\x41'",
         {"o'neil", "a\\bA", "", "NONE", "", "srv", true}},
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT USING 'UID=\"x;PWD=y\";PWD=\"z''\"' -- and 'more'",
         {"x;PWD=y", "z'", "", "NONE", "", "srv", true}},
        // A quote in a comment before the literal is none.
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT /* it's */ USING 'UID=ann;PWD=pw'",
         {"ann", "pw", "", "NONE", "", "srv", true}},
        // None without two apostrophes, or with a string that does not parse.
        {"UID=DBA;PWD=sql", "CONNECT USING UID=ann", {}},
        {"UID=DBA;PWD=sql", "CONNECT USING 'UID=ann;PWD=pw", {}},
        {"UID=DBA;PWD=sql", "CONNECT USING 'UID=ann;nokey=1'", {}},
        // Read by character of the script's charset, in which the new
        // connection reads the script; byte by byte the 0x5C escapes the
        // apostrophe and the literal never ends.
        {"UID=DBA;PWD=sql;ENG=srv;CS=utf8", cp932_statement, {name, password, "", "cp932", "", "srv", true}, "cp932"},
        {"UID=DBA;PWD=sql;ENG=srv", cp932_statement, {}, "windows-1252"},
        // Under the rule Off a backslash is a plain character.
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT USING 'UID=ann;PWD=a\\b'", {"ann", "a\\b", "", "NONE", "", "srv", true},
         "", Escapes::off},
        {"UID=DBA;PWD=sql;ENG=srv", "CONNECT USING 'UID=ann;PWD=a\\'", {"ann", "a\\", "", "NONE", "", "srv", true},
         "", Escapes::off},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.statement));
        context_.reloadConnectionString = row.target;
        ut_str_copy(context_.scriptCharset, sizeof context_.scriptCharset, row.charset, nullptr, nullptr);
        char* text = ConnectStatementToConnString(&context_, row.statement.c_str(), row.rule);
        EXPECT_EQ(parsed(text), row.expected) << (text != nullptr ? text : "(none)");
        if (text != nullptr) i_cs_FreeConnString(text);
    }
    context_.reloadConnectionString = nullptr;
}

}  // namespace
}  // namespace reload_reader_test
