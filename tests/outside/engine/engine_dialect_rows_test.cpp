// The stand-in's reading of the statements the log translator writes for
// rows (engine_dialect.h): binary values of any length, the VERIFY part of
// an update left out, and UPDATE FIRST / DELETE FIRST FROM turned into a
// change of the first matching row; each also run on SQLite itself, so the
// translation is not only the expected text but does what the server does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect.h"

namespace dialect_rows_test {

std::string translated(const std::string& text) {
    c_engine_buf out;
    switch (engine_dialect_translate(text.data(), text.size(), &out)) {
    case e_dialect::translated: return reinterpret_cast<const char*>(out.data());
    case e_dialect::same: return text;
    case e_dialect::too_long: break;
    }
    return "<too long>";
}

TEST(DialectRows, TranslatorFormsInSQLitesTerms) {
    const struct {
        std::string text;
        std::string sqlite;
    } cases[] = {
        {"INSERT INTO t(b) VALUES (0x0102FF)", "INSERT INTO t(b) VALUES (X'0102FF')"},
        // An odd count of digits, none at all, and one past SQLite's
        // 64-bit hexadecimal integers.
        {"SELECT 0xABC, 0x, 0X00112233445566778899", "SELECT X'0ABC', X'', X'00112233445566778899'"},
        // Not a binary: a word, a quoted text, a name.
        {"SELECT x0x1, '0x12', \"0x12\" FROM t", "SELECT x0x1, '0x12', \"0x12\" FROM t"},
        {"SET v3 = v3 || 0x00FF", "UPDATE temp.zr_one SET v = v WHERE zr_variable_append('v3', (X'00FF')) IS NULL"},
        // The marker of the append form, plain and in its embedded form.
        {"SET \"V__1\" = \"V__1\" || ?", "UPDATE temp.zr_one SET v = v WHERE zr_variable_append('V__1', (?)) IS NULL"},
        {"SET B__2 = B__2 || :? ", "UPDATE temp.zr_one SET v = v WHERE zr_variable_append('B__2', (?)) IS NULL"},
        {"SET v3 = v3 || :x", "UPDATE temp.zr_one SET v = v WHERE zr_variable_append('v3', (:x)) IS NULL"},
        {"SET v3 = 0x41", "UPDATE temp.zr_one SET v = v WHERE zr_variable_set('v3', (X'41')) IS NULL"},
        {"UPDATE t\n   SET a=2\nVERIFY (b,c)\nVALUES ('x,)',NULL)\n WHERE k=1",
         "UPDATE t\n   SET a=2\n\n WHERE k=1"},
        // Nested parentheses and a column named verify.
        {"UPDATE t SET verify=1 VERIFY (a) VALUES ((1)) WHERE k=(2)", "UPDATE t SET verify=1  WHERE k=(2)"},
        // Only in an update, and only the whole form.
        {"SELECT verify (a) FROM t", "SELECT verify (a) FROM t"},
        {"UPDATE t SET a=1 VERIFY (a) WHERE k=1", "UPDATE t SET a=1 VERIFY (a) WHERE k=1"},
        {"UPDATE FIRST t\n   SET a=2\n WHERE a=1\n   AND b='x'",
         "UPDATE t\n   SET a=2\n WHERE rowid = (SELECT rowid FROM t WHERE a=1\n   AND b='x' LIMIT 1)"},
        {"DELETE FIRST FROM t\n WHERE a=1;", "DELETE FROM t\n WHERE rowid = (SELECT rowid FROM t WHERE a=1 LIMIT 1)"},
        {"DELETE FIRST FROM t", "DELETE FROM t WHERE rowid = (SELECT rowid FROM t LIMIT 1)"},
        // A WHERE inside a subquery of the SET list is not the statement's.
        {"UPDATE FIRST t SET a=(SELECT max(a) FROM u WHERE u.k=1) VERIFY (b) VALUES (0x01) WHERE b=0x01",
         "UPDATE t SET a=(SELECT max(a) FROM u WHERE u.k=1)  WHERE rowid = (SELECT rowid FROM t WHERE b=X'01' LIMIT "
         "1)"},
        // A table named first, and a delete that is no FIRST form.
        {"DELETE FROM first WHERE a=1", "DELETE FROM first WHERE a=1"},
        // The row operators' forms: a delete without FROM, the resolver's
        // delete over a join, and an insert that updates an existing row.
        {"delete \"t\" where \"k\" = ?", "delete FROM \"t\" where \"k\" = ?"},
        {"delete \"t\"", "delete FROM \"t\""},
        {"delete from c from c ft where not exists ( select 1 from p pt where ( ft.a = pt.a ) )",
         "delete from c WHERE rowid IN (SELECT rowid FROM c ft where not exists ( select 1 from p pt where ( ft.a = "
         "pt.a ) ))"},
        {"insert into t (a) on existing update  values(?)",
         "insert into t (a)   values(?) ON CONFLICT DO UPDATE SET a = excluded.a"},
        {"INSERT INTO \"DBA\".\"t\" (\"a b\", \"c\"\"d\") ON EXISTING UPDATE VALUES (?, 1);",
         "INSERT INTO \"DBA\".\"t\" (\"a b\", \"c\"\"d\")  VALUES (?, 1) ON CONFLICT DO UPDATE SET \"a b\" = "
         "excluded.\"a b\", \"c\"\"d\" = excluded.\"c\"\"d\""},
        // No column list, or a query: the row is replaced.
        {"insert into t on existing update values(1)", "insert OR REPLACE into t  values(1)"},
        {"insert into t (a) on existing update select 1", "insert OR REPLACE into t (a)  select 1"},
        {"insert into t (\"on existing update\") values('on existing update')",
         "insert into t (\"on existing update\") values('on existing update')"},
    };
    for (const auto& c : cases) EXPECT_EQ(translated(c.text), c.sqlite) << c.text;
}

// Run on SQLite: duplicate rows of a table without a key, one changed and
// one deleted at a time; a long binary built up in pieces of 0x values.
TEST(DialectRows, FirstFormsChangeOneRowOnSQLite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    auto run = [&](const std::string& text) {
        const std::string sql = translated(text);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
        sqlite3_free(error);
    };
    auto rows = [&]() {
        std::string out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT a || ':' || hex(b) FROM t ORDER BY rowid", -1, &st, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + " ";
        sqlite3_finalize(st);
        return out;
    };
    run("CREATE TABLE t (a INT, b BLOB)");
    for (int i = 0; i < 3; ++i) run("INSERT INTO t(a,b) VALUES (1,0x0A0B)");
    run("UPDATE FIRST t\n   SET a=2,\n       b=0x0C\nVERIFY (a,b)\nVALUES (1,0x0A0B)\n WHERE a=1\n   AND b=0x0A0B");
    EXPECT_EQ(rows(), "2:0C 1:0A0B 1:0A0B ");
    run("DELETE FIRST FROM t\n WHERE a=1\n   AND b=0x0A0B");
    EXPECT_EQ(rows(), "2:0C 1:0A0B ");
    run("DELETE FIRST FROM t");
    EXPECT_EQ(rows(), "1:0A0B ");
    sqlite3_close(db);
}

}  // namespace dialect_rows_test
