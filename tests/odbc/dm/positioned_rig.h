// What the tests of positioned and bulk operations through unixODBC's
// driver manager share: the fetch tests' stand-in and tables (fetch_rig.h),
// a cursor statement set up for changes (cursor type, concurrency, rowset,
// row statuses), and the table as the server's SQLite store holds it,
// read with SQLite itself, so every change is checked where it landed.
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/odbc/dm/fetch_rig.h"

namespace dm_positioned {

using Table = std::vector<std::vector<std::string>>;

// The rows of a query on the store of database file `file` (NULL as
// "NULL"); opened read-only, so only committed rows are seen.
inline Table store_rows(const std::string& file, const std::string& sql) {
    Table out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(wire::database_store(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "store of " << file;
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    while (sqlite3_step(q) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(q); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, i));
            row.emplace_back(text != nullptr ? text : "NULL");
        }
        out.push_back(row);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

// A statement on a cursor that may change rows: the type and concurrency,
// `rowset` rows a fetch, the row statuses and rows fetched in this record.
class CursorStatement : public dm_fetch::Statement {
public:
    CursorStatement(SQLHDBC dbc, SQLULEN type, SQLULEN concurrency, SQLULEN rowset) : dm_fetch::Statement(dbc) {
        statuses.assign(rowset + 2, 0xEEEE);
        EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, type), SQL_SUCCESS) << diagnostic();
        EXPECT_EQ(set(SQL_ATTR_CONCURRENCY, concurrency), SQL_SUCCESS) << diagnostic();
        EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, rowset), SQL_SUCCESS) << diagnostic();
        EXPECT_EQ(set(SQL_ATTR_ROW_STATUS_PTR, statuses.data()), SQL_SUCCESS);
        EXPECT_EQ(set(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
    }
    // The first `n` statuses.
    std::vector<SQLUSMALLINT> status(size_t n) const { return {statuses.begin(), statuses.begin() + n}; }
    SQLLEN row_count() const {
        SQLLEN n = -2;
        EXPECT_EQ(SQLRowCount(h, &n), SQL_SUCCESS);
        return n;
    }
    std::vector<SQLUSMALLINT> statuses;
    SQLULEN fetched = 0;
};

class PositionedThroughTheManager : public dm_fetch::FetchThroughTheManager {
protected:
    Table store(const std::string& sql) const { return store_rows(sandbox.file("dmfetch.db"), sql); }
};

}  // namespace dm_positioned
