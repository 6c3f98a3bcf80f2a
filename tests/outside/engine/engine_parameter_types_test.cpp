// The types the stand-in describes an insert's markers with
// (engine_result_types.h): a bare "?" value of INSERT ... VALUES takes its
// column's declared type, in every row and whichever columns are named;
// markers inside expressions, after the rows, in other statements, and
// every marker of a statement that numbers or names them, take none.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "outside/engine/engine_result_types.h"

namespace parameter_types_test {

TEST(ParameterTypes, AnInsertsBareMarkersTakeTheirColumnsTypes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE s(k INT PRIMARY KEY, at TIMESTAMP, note VARCHAR(10))", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    using Types = std::vector<std::string>;
    const struct {
        const char* sql;
        Types types;
    } cases[] = {
        {"INSERT INTO s VALUES (?, ?, ?)", {"INT", "TIMESTAMP", "VARCHAR(10)"}},
        {"INSERT INTO s(at, k) VALUES (?, ?), (?, ?)", {"TIMESTAMP", "INT", "TIMESTAMP", "INT"}},
        {"insert /* rows */ into main.\"s\" ( \"note\" ) values ( ? )", {"VARCHAR(10)"}},
        {"INSERT INTO s(k, at, note) VALUES (? + 1, ?, coalesce(?, 'x,)'))", {"", "TIMESTAMP", ""}},
        {"INSERT INTO s(k, note) VALUES ((?), ?)", {"", "VARCHAR(10)"}},
        {"INSERT INTO s VALUES (?, ?, ?) ON CONFLICT(k) DO UPDATE SET note = ?",
         {"INT", "TIMESTAMP", "VARCHAR(10)", ""}},
        {"INSERT INTO s(k) SELECT ? FROM s", {""}},
        {"UPDATE s SET at = ? WHERE k = ?", {"", ""}},
        {"INSERT INTO s VALUES (?1, ?2, ?3)", {"", "", ""}},
        {"INSERT INTO s(k, note) VALUES (?, :note)", {"", ""}},
        {"SELECT 1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, c.sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        EXPECT_EQ(engine_parameter_types(stmt), c.types);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
}

}  // namespace parameter_types_test
