// The stand-in server reads a statement as the readers of reload scripts
// split it: over the table of script forms they share
// (tests/support/script_forms.h) and the hostile definitions of the unload
// tests, every byte of every statement a reader gives is, to the server's
// token reader, in a literal, a quoted name, a comment or plain text just
// as it is to the readers. And what the server takes for a comment, SQLite
// gets in a form it takes for one too: "%" and "//" lines and nested block
// comments hide nothing from a statement and add nothing to it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect.h"
#include "tests/support/script_forms.h"
#include "tests/support/script_parts.h"

namespace engine_script_forms_test {
namespace {

using script_forms::pwned;

// The hostile texts of the unload tests' catalogue, each as a statement
// the server might be sent.
std::vector<std::string> hostile_texts() {
    const std::string name = "x" + pwned();
    std::vector<std::string> out = {
        "SELECT 7 % 3 || '" + pwned() + "' AS r",
        "SELECT 7 % /*" + pwned() + "*/ 3 AS r",
        "SELECT 7 % \"" + name + "\" AS r",
        "SELECT [" + name + "] + 1 AS r",
        "SELECT `" + name + "` + 1 AS r",
        "SELECT 'it\\'s" + pwned() + "' AS r",
        "SELECT k +\ngo\n+ 1 AS r",
        "SELECT k AS r /* open",
        "SELECT 'a\\' || '" + pwned() + "' AS r",
        "SELECT 4 // 2, 1 /* a /* b */ c */ AS r",
    };
    for (const script_forms::LineEnd& e : script_forms::line_ends())
        out.push_back("SELECT 'a' || '" + pwned(e.bytes) + "' -- c" + pwned(e.bytes) + "\n|| 'z' AS r");
    return out;
}

TEST(EngineScriptForms, EveryByteBelongsWhereTheScriptReadersPutIt) {
    struct Script {
        std::string name, text;
        const char* charset;
    };
    std::vector<Script> scripts;
    for (const script_forms::Split& c : script_forms::splits()) scripts.push_back({c.name, c.script, c.charset});
    for (const std::string& t : hostile_texts()) scripts.push_back({t, t, ""});
    for (const Script& c : scripts) {
        SCOPED_TRACE(c.name);
        for (const script_parts::Statement& s : script_parts::reader_statements(c.text.data(), c.text.size(), c.charset))
            EXPECT_EQ(script_parts::server_parts(s.text, c.charset, s.escapes), s.parts)
                << ::testing::PrintToString(s.text);
    }
}

// The statement's result columns as SQLite gives them after the dialect:
// "name=value" each, or the error.
std::string run_on_sqlite(const std::string& text) {
    c_engine_buf out;
    std::string sql = text;
    switch (engine_dialect_translate(text.data(), text.size(), &out)) {
    case e_dialect::translated: sql = reinterpret_cast<const char*>(out.data()); break;
    case e_dialect::same: break;
    case e_dialect::too_long: return "too long";
    }
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        result = std::string("error: ") + sqlite3_errmsg(db);
    } else if (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const unsigned char* v = sqlite3_column_text(stmt, i);
            result += std::string(i > 0 ? " " : "") + sqlite3_column_name(stmt, i) + "=" +
                      (v != nullptr ? reinterpret_cast<const char*>(v) : "NULL");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

TEST(EngineScriptForms, CommentsReachSQLiteAsComments) {
    const struct {
        std::string text, columns;
    } cases[] = {
        {"SELECT 7 AS m % 3", "m=7"},
        {"SELECT 7 AS a % , 'x' AS b\n, 2 AS c", "a=7 c=2"},
        {"SELECT 7 AS a %", "a=7"},
        {"SELECT 1 AS a // , 2 AS b\n, 3 AS c", "a=1 c=3"},
        {"SELECT 1 /* a /* b */ , 2 AS b */ AS a", "a=1"},
        {"SELECT 1 /* plain */ AS a -- line\n, 2 AS b", "a=1 b=2"},
        {"SELECT '%' AS a, '//' AS b, '/*' AS c", "a=% b=// c=/*"},
        {"SELECT 1 AS [a % b], 2 AS `c // d`, 3 AS \"e /* f\"", "a % b=1 c // d=2 e /* f=3"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_on_sqlite(c.text), c.columns) << c.text;
}

}  // namespace
}  // namespace engine_script_forms_test
