// SQLSpecialColumns, SQLStatistics, SQLPrimaryKeys, SQLForeignKeys,
// SQLGetTypeInfo, SQLProcedures and SQLProcedureColumns through unixODBC's
// driver manager against a stand-in server whose database has primary
// keys (one of two columns), a unique constraint, unique and plain
// indexes, nullable key columns, foreign keys with cascade, set-null,
// restrict and no actions, a timestamp-default column, and procedures with
// a return value, in, out and in-out parameters and result-set columns:
// the rows each call answers, by isolation level and data-source option,
// and pyodbc's rowIdColumns(), rowVerColumns(), statistics(),
// primaryKeys(), foreignKeys(), getTypeInfo(), procedures() and
// procedureColumns().
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/odbc/dm/catalog_rig.h"
#include "tests/odbc/dm/dm_client.h"

namespace {

using catalog_rig::Rows;

const std::vector<std::string> kProcedureSettings = {
    "catalog.procedure.sp_total=DBA:adds things up",
    "catalog.parameter.sp_total=@ret:out:return:integer",
    "catalog.parameter.sp_total=@name:in:parameter:varchar(20)::'none'",
    "catalog.parameter.sp_total=@amount:inout:parameter:numeric(10,2):the amount",
    "catalog.parameter.sp_total=@code:out:parameter:char(4)",
    "catalog.parameter.sp_total=total:out:result:integer",
    "catalog.procedure.sp_list=ann",
    "catalog.parameter.sp_list=id:none:result:integer",
    "catalog.parameter.sp_list=label:none:result:varchar(30)",
};

class KeysThroughTheManager : public catalog_rig::Rig {
protected:
    void SetUp() override {
        std::vector<std::string> settings = {"user.DBA=sql", "user.ann=pw"};
        settings.insert(settings.end(), kProcedureSettings.begin(), kProcedureSettings.end());
        serve("dmkeys", settings, "zrvkeys", {{"zrvkeys2", {{"KeysInSQLStatistics", "YES"}}}});
        run_all({"CREATE TABLE parts(id INT PRIMARY KEY, code CHAR(4) UNIQUE, name VARCHAR(20) NOT NULL, ts TIMESTAMP "
                 "DEFAULT timestamp, price NUMERIC(10,2))",
                 "CREATE UNIQUE INDEX parts_name ON parts(name)", "CREATE INDEX parts_price ON parts(price DESC, id)",
                 "INSERT INTO parts(id, code, name, ts) VALUES (1, 'a', 'bolt', '2024-01-01 10:00:00'), (2, 'b', "
                 "'nut', '2024-01-02 10:00:00'), (3, 'c', 'screw', '2024-01-03 10:00:00')",
                 "CREATE TABLE pairs(a INT NOT NULL, b INT, c INT, UNIQUE(a, b))",
                 "CREATE TABLE idx_only(x INT NOT NULL, y INT)", "CREATE UNIQUE INDEX idx_only_y ON idx_only(y)",
                 "CREATE UNIQUE INDEX idx_only_x ON idx_only(x)",
                 "CREATE TABLE orders(id INT PRIMARY KEY, part INT REFERENCES parts(id) ON DELETE CASCADE ON UPDATE "
                 "SET NULL, part2 INT REFERENCES parts(id) ON DELETE RESTRICT, qty INT)",
                 "CREATE TABLE lines(o INT, p INT, FOREIGN KEY (o) REFERENCES orders(id))",
                 "CREATE TABLE pk2(b INT, a INT, PRIMARY KEY (a, b))"});
    }
    void isolation(SQLULEN value) {
        ASSERT_EQ(SQLSetConnectAttr(connection->dbc(), SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(value), 0),
                  SQL_SUCCESS);
    }
    Rows rows(SQLRETURN rc, const std::vector<SQLUSMALLINT>& columns) {
        return catalog_rig::fetch_rows(stmt, rc, columns);
    }
    // SCOPE and COLUMN_NAME of the special columns.
    Rows special(SQLUSMALLINT type, const char* table, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
        return rows(SQLSpecialColumns(stmt, type, nullptr, 0, text("DBA"), SQL_NTS, text(table), SQL_NTS, scope,
                                      nullable),
                    {1, 2});
    }
};

TEST_F(KeysThroughTheManager, SpecialColumns) {
    // Read uncommitted: nothing holds for the row.
    EXPECT_TRUE(special(SQL_BEST_ROWID, "parts", SQL_SCOPE_CURROW, SQL_NULLABLE).empty());
    // Read committed: for the current row, not the transaction.
    isolation(SQL_TXN_READ_COMMITTED);
    EXPECT_EQ(special(SQL_BEST_ROWID, "parts", SQL_SCOPE_CURROW, SQL_NULLABLE), (Rows{{"0", "id"}}));
    EXPECT_TRUE(special(SQL_BEST_ROWID, "parts", SQL_SCOPE_TRANSACTION, SQL_NULLABLE).empty());
    // Repeatable read and up: the transaction, whatever the scope asked.
    isolation(SQL_TXN_SERIALIZABLE);
    EXPECT_EQ(special(SQL_BEST_ROWID, "parts", SQL_SCOPE_CURROW, SQL_NULLABLE), (Rows{{"1", "id"}}));
    EXPECT_EQ(special(SQL_BEST_ROWID, "parts", SQL_SCOPE_TRANSACTION, SQL_NO_NULLS), (Rows{{"1", "id"}}));
    EXPECT_TRUE(special(SQL_BEST_ROWID, "parts", SQL_SCOPE_SESSION, SQL_NULLABLE).empty());
    // No primary key: the first unique constraint, its non-null columns
    // only for a non-null identifier.
    EXPECT_EQ(special(SQL_BEST_ROWID, "pairs", SQL_SCOPE_TRANSACTION, SQL_NULLABLE), (Rows{{"1", "a"}, {"1", "b"}}));
    EXPECT_EQ(special(SQL_BEST_ROWID, "pairs", SQL_SCOPE_TRANSACTION, SQL_NO_NULLS), (Rows{{"1", "a"}}));
    // No constraint: the first unique index, or the first without nullable
    // columns.
    EXPECT_EQ(special(SQL_BEST_ROWID, "idx_only", SQL_SCOPE_TRANSACTION, SQL_NULLABLE), (Rows{{"1", "y"}}));
    EXPECT_EQ(special(SQL_BEST_ROWID, "idx_only", SQL_SCOPE_TRANSACTION, SQL_NO_NULLS), (Rows{{"1", "x"}}));
    // The row-version columns: those whose default is timestamp.
    EXPECT_EQ(special(SQL_ROWVER, "parts", SQL_SCOPE_TRANSACTION, SQL_NULLABLE), (Rows{{"1", "ts"}}));
    EXPECT_TRUE(special(SQL_ROWVER, "pairs", SQL_SCOPE_TRANSACTION, SQL_NULLABLE).empty());
    // The whole row of one: SCOPE, name, type, type name, size, length,
    // digits, pseudo column.
    EXPECT_EQ(rows(SQLSpecialColumns(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, text("parts"), SQL_NTS,
                                     SQL_SCOPE_TRANSACTION, SQL_NULLABLE),
                   {1, 2, 3, 4, 5, 6, 7, 8}),
              (Rows{{"1", "ts", "11", "timestamp", "26", "16", "6", "1"}}));
    // Refused arguments.
    EXPECT_EQ(SQLSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("parts"), SQL_NTS, 3, 0),
              SQL_ERROR);
    EXPECT_EQ(state().substr(0, 5), "HY098");
}

TEST_F(KeysThroughTheManager, Statistics) {
    // INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME, NON_UNIQUE,
    // ASC_OR_DESC, CARDINALITY: the table's row first (its rows counted),
    // then the unique indexes, then the others.
    const std::vector<SQLUSMALLINT> columns = {6, 7, 8, 9, 4, 10, 11};
    EXPECT_EQ(rows(SQLStatistics(stmt, nullptr, 0, nullptr, 0, text("parts"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
                   columns),
              (Rows{{"NULL", "0", "NULL", "NULL", "NULL", "NULL", "3"},
                    {"parts_name", "1", "1", "name", "0", "A", "3"},
                    {"sqlite_autoindex_parts_2", "1", "1", "code", "0", "A", "3"}}));
    const Rows all =
        rows(SQLStatistics(stmt, nullptr, 0, nullptr, 0, text("parts"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), columns);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[3], (std::vector<std::string>{"parts_price", "1", "1", "price", "1", "D", "NULL"}));
    EXPECT_EQ(all[4], (std::vector<std::string>{"parts_price", "1", "2", "id", "1", "A", "NULL"}));

    // KeysInSQLStatistics: the primary key and, for every index, the
    // foreign keys as indexes.
    connect("zrvkeys2");
    const Rows keys =
        rows(SQLStatistics(stmt, nullptr, 0, nullptr, 0, text("orders"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), columns);
    EXPECT_EQ(keys, (Rows{{"NULL", "0", "NULL", "NULL", "NULL", "NULL", "0"},
                          {"orders(primary key)", "1", "1", "id", "0", "A", "0"},
                          {"parts(foreign key)", "1", "1", "part", "1", "A", "NULL"},
                          {"parts1(foreign key)", "1", "1", "part2", "1", "A", "NULL"}}));
    EXPECT_EQ(rows(SQLStatistics(stmt, nullptr, 0, nullptr, 0, text("orders"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
                   columns)
                  .size(),
              2u);
    EXPECT_EQ(SQLStatistics(stmt, nullptr, 0, nullptr, 0, text("orders"), SQL_NTS, 2, SQL_QUICK), SQL_ERROR);
    EXPECT_EQ(state().substr(0, 5), "HY100");
}

TEST_F(KeysThroughTheManager, PrimaryAndForeignKeys) {
    // KEY_SEQ by the order of the key's columns in the table.
    EXPECT_EQ(rows(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, text("pk2"), SQL_NTS), {3, 4, 5, 6}),
              (Rows{{"pk2", "b", "1", "pk2"}, {"pk2", "a", "2", "pk2"}}));
    EXPECT_EQ(rows(SQLPrimaryKeys(stmt, nullptr, 0, text("DBA"), SQL_NTS, text("parts"), SQL_NTS), {3, 4, 5}),
              (Rows{{"parts", "id", "1"}}));

    // PKTABLE_NAME, PKCOLUMN_NAME, FKTABLE_NAME, FKCOLUMN_NAME, KEY_SEQ,
    // UPDATE_RULE, DELETE_RULE, FK_NAME, DEFERRABILITY: cascade 0, set
    // null 2, restrict 3, no action 1.
    const std::vector<SQLUSMALLINT> columns = {3, 4, 7, 8, 9, 10, 11, 12, 14};
    EXPECT_EQ(rows(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, text("orders"),
                                  SQL_NTS),
                   columns),
              (Rows{{"parts", "id", "orders", "part", "1", "2", "0", "parts", "6"},
                    {"parts", "id", "orders", "part2", "1", "1", "3", "parts1", "6"}}));
    EXPECT_EQ(rows(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, text("orders"), SQL_NTS, nullptr, 0, nullptr, 0,
                                  nullptr, 0),
                   columns),
              (Rows{{"orders", "id", "lines", "o", "1", "1", "1", "orders", "6"}}));
    EXPECT_EQ(SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(state().substr(0, 5), "HY009");
}

TEST_F(KeysThroughTheManager, TypeInfo) {
    // TYPE_NAME, DATA_TYPE, COLUMN_SIZE, FIXED_PREC_SCALE, MINIMUM_SCALE,
    // MAXIMUM_SCALE.
    const Rows all = rows(SQLGetTypeInfo(stmt, SQL_ALL_TYPES), {1, 2, 3, 11, 14, 15});
    ASSERT_FALSE(all.empty());
    for (size_t i = 1; i < all.size(); ++i) {
        const int a = std::stoi(all[i - 1][1]), b = std::stoi(all[i][1]);
        EXPECT_TRUE(a < b || (a == b && all[i - 1][0] <= all[i][0])) << all[i - 1][0] << " " << all[i][0];
    }
    auto find = [&](const std::string& name) {
        for (const auto& r : all)
            if (r[0] == name) return r;
        return std::vector<std::string>{};
    };
    EXPECT_EQ(find("real"), (std::vector<std::string>{"real", "7", "7", "0", "NULL", "NULL"}));
    EXPECT_EQ(find("float"), (std::vector<std::string>{"float", "6", "15", "0", "NULL", "NULL"}));
    EXPECT_EQ(find("money"), (std::vector<std::string>{"money", "2", "19", "1", "4", "4"}));
    EXPECT_EQ(find("smallmoney"), (std::vector<std::string>{"smallmoney", "2", "10", "1", "4", "4"}));
    EXPECT_EQ(find("uniqueidentifier"), (std::vector<std::string>{"uniqueidentifier", "-11", "36", "0", "NULL", "NULL"}));
    EXPECT_TRUE(find("java.lang.Object").empty());
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& r) { return r[0] == "float"; }), 1);
    EXPECT_EQ(rows(SQLGetTypeInfo(stmt, SQL_INTEGER), {1, 2, 3}), (Rows{{"integer", "4", "10"}}));
    EXPECT_EQ(rows(SQLGetTypeInfo(stmt, SQL_DECIMAL), {1, 2}), (Rows{{"money", "2"}, {"smallmoney", "2"}, {"decimal", "3"}}));
    EXPECT_EQ(SQLGetTypeInfo(stmt, 99), SQL_ERROR);
    EXPECT_EQ(state().substr(0, 5), "HY004");
}

TEST_F(KeysThroughTheManager, Procedures) {
    // PROCEDURE_SCHEM, PROCEDURE_NAME, inputs, outputs, result sets,
    // REMARKS, PROCEDURE_TYPE.
    EXPECT_EQ(rows(SQLProcedures(stmt, nullptr, 0, nullptr, 0, text("sp_%"), SQL_NTS), {2, 3, 4, 5, 6, 7, 8}),
              (Rows{{"ann", "sp_list", "0", "0", "2", "NULL", "1"},
                    {"DBA", "sp_total", "2", "3", "1", "adds things up", "2"}}));
    // COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, TYPE_NAME, COLUMN_SIZE,
    // DECIMAL_DIGITS, REMARKS, COLUMN_DEF, ORDINAL_POSITION: 5 the return
    // value (at 0), 1 in, 2 in-out, 4 out, 3 a result-set column.
    EXPECT_EQ(rows(SQLProcedureColumns(stmt, nullptr, 0, text("DBA"), SQL_NTS, text("sp_total"), SQL_NTS, nullptr,
                                       0),
                   {4, 5, 6, 7, 8, 10, 13, 14, 18}),
              (Rows{{"@ret", "5", "4", "integer", "10", "0", "NULL", "NULL", "0"},
                    {"@name", "1", "12", "varchar", "20", "NULL", "NULL", "'none'", "2"},
                    {"@amount", "2", "2", "numeric", "10", "2", "the amount", "NULL", "3"},
                    {"@code", "4", "12", "char", "4", "NULL", "NULL", "NULL", "4"},
                    {"total", "3", "4", "integer", "10", "0", "NULL", "NULL", "5"}}));
    EXPECT_EQ(rows(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, text("la%"), SQL_NTS), {3, 4}),
              (Rows{{"sp_list", "label"}}));
}

TEST_F(KeysThroughTheManager, Pyodbc) {
    const auto run = dm_client::python(sandbox, R"PY(
import pyodbc
c = pyodbc.connect('DSN=zrvkeys;UID=DBA;PWD=sql', autocommit=True)
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')
c.setencoding(encoding='utf-8')
c.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_SERIALIZABLE)
cur = c.cursor()
print('rowid', [r.column_name for r in cur.rowIdColumns('pairs')])
print('rowver', [r.column_name for r in cur.rowVerColumns('parts')])
print('statistics', [(r.index_name, r.column_name, r.non_unique) for r in cur.statistics('parts', unique=True)])
print('primary', [(r.column_name, r.key_seq) for r in cur.primaryKeys('pk2')])
print('foreign', [(r.fkcolumn_name, r.update_rule, r.delete_rule) for r in cur.foreignKeys(foreignTable='orders')])
types = cur.getTypeInfo().fetchall()
print('types', len(types) > 20, [t.type_name for t in types if t.data_type == 2])
print('procedures', [(p.procedure_name, p.procedure_type) for p in cur.procedures()])
print('columns', [(p.column_name, p.column_type) for p in cur.procedureColumns(procedure='sp_total')])
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    // The server's own dbo.qv_conn_info is listed beside the test's.
    EXPECT_EQ(run.output,
              "rowid ['a', 'b']\nrowver ['ts']\nstatistics [(None, None, None), ('parts_name', 'name', 0), "
              "('sqlite_autoindex_parts_2', 'code', 0)]\nprimary [('b', 1), ('a', 2)]\nforeign [('part', 2, 0), "
              "('part2', 1, 3)]\ntypes True ['money', 'numeric', 'smallmoney']\nprocedures [('sp_list', 1), "
              "('sp_total', 2), ('qv_conn_info', 1)]\ncolumns [('@ret', 5), ('@name', 1), ('@amount', 2), ('@code', 4), ('total', 3)]\n");
}

}  // namespace
