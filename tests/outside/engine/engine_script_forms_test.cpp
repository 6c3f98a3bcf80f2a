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
#include "outside/engine/engine_dialect_reader.h"
#include "tests/support/script_forms.h"
#include "vostras/unload/reload_script_scan.h"

namespace engine_script_forms_test {
namespace {

using reload_script::Part;
using script_forms::pwned;

// A blank is plain text to the server whether or not it ends a comment.
Part seen(char byte, Part part) {
    return part == Part::comment && reload_script::IsScriptBlank(static_cast<unsigned char>(byte)) ? Part::code
                                                                                                    : part;
}

struct Statement {
    std::string text;
    std::vector<Part> parts;
};

// The statements of a script as the readers give them, with what each byte
// belongs to.
std::vector<Statement> read_script(const std::string& script) {
    struct Sink {
        Statement current;
        void put(char byte, Part part) {
            current.text.push_back(byte);
            current.parts.push_back(seen(byte, part));
        }
    };
    reload_script::TextSource in(script.data(), script.size());
    Sink sink;
    reload_script::StatementScan<reload_script::TextSource, Sink> scan(in, sink);
    std::vector<Statement> out;
    for (;;) {
        const reload_script::ScanEnd end = scan.next();
        if (!end.any) break;
        out.push_back(sink.current);
        sink.current = Statement{};
        if (!end.go) break;
    }
    return out;
}

// What each byte of a statement belongs to, by the server's token reader.
std::vector<Part> server_parts(const std::string& text) {
    std::vector<Part> out;
    engine_dialect::c_reader r(text.data(), text.size(), true);
    while (!r.end()) {
        const size_t k = r.token();
        const char c = r.peek();
        Part part = Part::code;
        if (c == '\'') part = Part::literal;
        else if (c == '"' || c == '`' || c == '[') part = Part::name;
        else if (r.comment()) part = Part::comment;
        for (size_t i = 0; i < k; ++i) out.push_back(seen(text[r.at() + i], part));
        r.skip(k);
    }
    return out;
}

std::string parts_text(const std::vector<Part>& parts) {
    std::string out;
    for (Part p : parts) out.push_back("cCLN"[static_cast<int>(p)]);
    return out;
}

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
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const script_forms::Split& c : script_forms::splits()) scripts.emplace_back(c.name, c.script);
    for (const std::string& t : hostile_texts()) scripts.emplace_back(t, t);
    for (const auto& [name, script] : scripts) {
        SCOPED_TRACE(name);
        for (const Statement& s : read_script(script))
            EXPECT_EQ(parts_text(server_parts(s.text)), parts_text(s.parts)) << ::testing::PrintToString(s.text);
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
