// SQLTables, SQLColumns, SQLTablePrivileges and SQLColumnPrivileges through
// unixODBC's driver manager against a stand-in server whose database has
// tables and views of several owners, remarks, grants to users and to
// groups nested four deep, and a column grant: the rows each call answers
// (SQLFetch and SQLGetData), the enumerations of SQLTables, system tables
// and views, 24000 and HYC00, the two ways a value could leave its literal,
// and pyodbc's tables() and columns().
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/odbc/dm/catalog_rig.h"
#include "tests/odbc/dm/dm_client.h"

namespace {

using catalog_rig::Rows;

class CatalogThroughTheManager : public catalog_rig::Rig {
protected:
    // The database: parts (DBA's, with remarks) and its view cheap, notes
    // (ann's), a view of SYS's, a table of the replication group's, two of
    // dbo's of which EXCLUDEOBJECT lists one, and a table whose name holds
    // a backslash. staff (bob, and the group team: carl and the group squad:
    // dave and the group unit: eve) may select parts and insert into it
    // with the grant option, ann update it, bob update its column name.
    void SetUp() override {
        serve("dmcat",
              {"user.DBA=sql", "user.ann=pw", "user.bob=pw", "fixed.mwgroup=yes", "fixed.dbo=dbo",
               "catalog.owner.notes=ann", "catalog.owner.sys_view=SYS", "catalog.owner.mw_t=mw_systabgroup",
               "catalog.owner.dbo_listed=dbo", "catalog.owner.dbo_free=dbo", "catalog.remarks.parts=what is sold",
               "catalog.remarks.parts.name=the name shown", "catalog.group.staff=bob,team",
               "catalog.group.team=carl,squad", "catalog.group.squad=dave,unit", "catalog.group.unit=eve",
               "catalog.grant.parts=staff:sI", "catalog.grant.parts=ann:u", "catalog.colgrant.parts.name=bob:G"},
              "zrvcat");
        run_all({"CREATE TABLE parts(id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, price NUMERIC(10,2) DEFAULT 0, "
                 "note LONG VARCHAR, made TIMESTAMP DEFAULT CURRENT_TIMESTAMP, kind CHAR(2))",
                 "INSERT INTO parts(id, name) VALUES (1, 'bolt'), (2, 'nut')",
                 "CREATE VIEW cheap AS SELECT id FROM parts", "CREATE TABLE notes(n INT)",
                 "CREATE VIEW sys_view AS SELECT 1 AS one", "CREATE TABLE mw_t(x INT)",
                 "CREATE TABLE dbo_listed(x INT)", "CREATE TABLE dbo_free(x INT)",
                 "CREATE TABLE EXCLUDEOBJECT(name VARCHAR(128))", "INSERT INTO EXCLUDEOBJECT VALUES ('dbo_listed')",
                 "CREATE TABLE \"back\\slash\"(x INT)"});
    }
    // The result's column names.
    std::vector<std::string> names() {
        SQLSMALLINT count = 0;
        EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
        std::vector<std::string> out;
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR name[129] = {};
            EXPECT_EQ(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i), name, sizeof name, nullptr, nullptr,
                                     nullptr, nullptr, nullptr),
                      SQL_SUCCESS);
            out.emplace_back(reinterpret_cast<char*>(name));
        }
        return out;
    }
    // Every row of the result (columns from `first`), and the cursor closed.
    Rows rows(SQLRETURN rc, SQLSMALLINT first = 1) {
        SQLSMALLINT count = 0;
        if (SQL_SUCCEEDED(rc)) {
            EXPECT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
        }
        std::vector<SQLUSMALLINT> columns;
        for (SQLSMALLINT i = first; i <= count; ++i) columns.push_back(static_cast<SQLUSMALLINT>(i));
        return catalog_rig::fetch_rows(stmt, rc, columns);
    }
    SQLRETURN tables(const char* catalog, const char* schema, const char* table, const char* types) {
        return SQLTables(stmt, text(catalog), SQL_NTS, text(schema), SQL_NTS, text(table), SQL_NTS, text(types),
                         SQL_NTS);
    }
    // Table rows as "owner.name type".
    std::vector<std::string> listed(SQLRETURN rc) {
        std::vector<std::string> out;
        for (const auto& r : rows(rc, 2)) out.push_back(r[0] + "." + r[1] + " " + r[2]);
        return out;
    }
};

TEST_F(CatalogThroughTheManager, TablesAndTheirTypes) {
    // The user's tables and views, ordered by type, owner and name.
    EXPECT_EQ(listed(tables(nullptr, nullptr, nullptr, "TABLE,VIEW")),
              (std::vector<std::string>{"ann.notes TABLE", "DBA.back\\slash TABLE", "DBA.EXCLUDEOBJECT TABLE",
                                        "DBA.parts TABLE", "dbo.dbo_free TABLE", "DBA.cheap VIEW"}));
    // SYS's, the replication group's and the listed dbo table are the
    // system's.
    const std::vector<std::string> system = listed(tables(nullptr, nullptr, nullptr, "'SYSTEM TABLE','SYSTEM VIEW'"));
    for (const char* t : {"dbo.dbo_listed SYSTEM TABLE", "mw_systabgroup.mw_t SYSTEM TABLE",
                          "SYS.SYSDOMAIN SYSTEM TABLE", "SYS.sys_view SYSTEM VIEW"})
        EXPECT_NE(std::find(system.begin(), system.end(), t), system.end()) << t;
    EXPECT_EQ(listed(tables(nullptr, nullptr, nullptr, "SYSTEM")), listed(tables(nullptr, nullptr, nullptr, "SYSTEM TABLE")));
    // Patterns on owner and name; the remarks.
    EXPECT_EQ(rows(tables(nullptr, "D_A", "p%", nullptr)),
              (Rows{{"NULL", "DBA", "parts", "TABLE", "what is sold"}}));

    // The enumerations: no catalogs (but the five columns), the owners of
    // tables by name, the four table types.
    ASSERT_EQ(tables("%", "", "", nullptr), SQL_SUCCESS) << state();
    EXPECT_EQ(names(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
    EXPECT_TRUE(rows(SQL_SUCCESS).empty());
    EXPECT_EQ(rows(tables("", "%", "", nullptr), 2),
              (Rows{{"ann", "NULL", "NULL", "NULL"}, {"DBA", "NULL", "NULL", "NULL"}, {"dbo", "NULL", "NULL", "NULL"},
                    {"mw_systabgroup", "NULL", "NULL", "NULL"}, {"SYS", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(rows(tables("", "", "", "%"), 4),
              (Rows{{"TABLE", "NULL"}, {"VIEW", "NULL"}, {"SYSTEM TABLE", "NULL"}, {"GLOBAL TEMPORARY", "NULL"}}));
}

// A value never leaves its literal: a backslash is a backslash, and a
// pattern that would end its literal early finds nothing.
TEST_F(CatalogThroughTheManager, ValuesStayInsideTheirLiterals) {
    EXPECT_EQ(listed(tables(nullptr, nullptr, "back\\slash", nullptr)),
              std::vector<std::string>{"DBA.back\\slash TABLE"});
    EXPECT_EQ(listed(tables(nullptr, nullptr, "back\\%", nullptr)), std::vector<std::string>{"DBA.back\\slash TABLE"});
    EXPECT_TRUE(listed(tables(nullptr, nullptr, "x\\' OR 1=1 --", nullptr)).empty());
    EXPECT_TRUE(listed(tables(nullptr, "x\\' OR 1=1 --", nullptr, nullptr)).empty());
    EXPECT_TRUE(rows(SQLColumns(stmt, nullptr, 0, nullptr, 0, text("x\\' OR 1=1 --"), SQL_NTS, nullptr, 0)).empty());
    EXPECT_TRUE(listed(tables(nullptr, nullptr, nullptr, "'VIEW') OR (1=1")).empty());
}

TEST_F(CatalogThroughTheManager, ColumnsOfATable) {
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, text("DBA"), SQL_NTS, text("parts"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << state();
    EXPECT_EQ(names(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE",
                                                 "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS",
                                                 "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF",
                                                 "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH",
                                                 "ORDINAL_POSITION", "IS_NULLABLE"}));
    // Numbers are numbers.
    SQLSMALLINT type = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 5, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_SMALLINT);
    ASSERT_EQ(SQLDescribeCol(stmt, 7, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_INTEGER);
    // CHAR is VARCHAR unless the data source asks otherwise; a timestamp is
    // 11; the primary key takes no NULL.
    EXPECT_EQ(rows(SQL_SUCCESS, 4),
              (Rows{{"id", "4", "integer", "10", "4", "0", "10", "0", "NULL", "NULL", "4", "NULL", "NULL", "1", "NO"},
                    {"name", "12", "varchar", "20", "20", "NULL", "NULL", "0", "the name shown", "NULL", "12", "NULL",
                     "20", "2", "NO"},
                    {"price", "2", "numeric", "10", "12", "2", "10", "1", "NULL", "0", "2", "NULL", "NULL", "3", "YES"},
                    {"note", "-1", "long varchar", "2000000000", "32767", "NULL", "NULL", "1", "NULL", "NULL", "-1",
                     "NULL", "2000000000", "4", "YES"},
                    {"made", "11", "timestamp", "26", "16", "6", "NULL", "1", "NULL", "current timestamp", "9", "11",
                     "NULL", "5", "YES"},
                    {"kind", "12", "char", "2", "2", "NULL", "NULL", "1", "NULL", "NULL", "12", "NULL", "2", "6",
                     "YES"}}));
    // A column pattern (the catalogue's own tables match too); a view's
    // columns.
    const Rows named = rows(SQLColumns(stmt, nullptr, 0, nullptr, 0, text("%"), SQL_NTS, text("na_e"), SQL_NTS), 3);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0][0] + "." + named[0][1], "EXCLUDEOBJECT.name");
    EXPECT_EQ(named[1][0] + "." + named[1][1], "parts.name");
    EXPECT_EQ(named[2][0] + "." + named[2][1], "SYSEVENTTYPE.name");
    const Rows view = rows(SQLColumns(stmt, nullptr, 0, nullptr, 0, text("cheap"), SQL_NTS, nullptr, 0), 3);
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0][0], "cheap");
    EXPECT_EQ(view[0][1], "id");
}

// Granted privileges go to the grantee and the members of its groups,
// three levels deep; the owner has every one.
TEST_F(CatalogThroughTheManager, TablePrivileges) {
    Rows got = rows(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, text("parts"), SQL_NTS), 2);
    std::sort(got.begin(), got.end());
    Rows expected;
    for (const char* word : {"delete", "insert", "references", "select", "update"})
        expected.push_back({"DBA", "parts", "DBA", "DBA", word, "YES"});
    // staff (level 0) has bob and team (1), team carl and squad (2), squad
    // dave and unit (3); unit's eve is a level too deep.
    for (const char* member : {"bob", "carl", "dave", "squad", "staff", "team", "unit"}) {
        expected.push_back({"DBA", "parts", "DBA", member, "insert", "YES"});
        expected.push_back({"DBA", "parts", "DBA", member, "select", "NO"});
    }
    expected.push_back({"DBA", "parts", "DBA", "ann", "update", "NO"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// The table's privileges hold for each of its columns; a column grant is
// UPDATE.
TEST_F(CatalogThroughTheManager, ColumnPrivileges) {
    Rows got = rows(SQLColumnPrivileges(stmt, nullptr, 0, text("DBA"), SQL_NTS, text("parts"), SQL_NTS, text("na%"),
                                        SQL_NTS),
                    2);
    std::sort(got.begin(), got.end());
    Rows expected;
    for (const char* word : {"delete", "insert", "references", "select", "update"})
        expected.push_back({"DBA", "parts", "name", "DBA", "DBA", word, "YES"});
    for (const char* member : {"bob", "carl", "dave", "squad", "staff", "team", "unit"}) {
        expected.push_back({"DBA", "parts", "name", "DBA", member, "insert", "YES"});
        expected.push_back({"DBA", "parts", "name", "DBA", member, "select", "NO"});
    }
    expected.push_back({"DBA", "parts", "name", "DBA", "ann", "update", "NO"});
    expected.push_back({"DBA", "parts", "name", "DBA", "bob", "UPDATE", "YES"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // Another column has no column grant.
    got = rows(SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, text("parts"), SQL_NTS, text("price"), SQL_NTS), 6);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::vector<std::string>{"UPDATE", "YES"}), 0);
    EXPECT_EQ(got.size(), expected.size() - 1);
}

TEST_F(CatalogThroughTheManager, RefusedCalls) {
    // An open cursor.
    ASSERT_EQ(tables(nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(state().substr(0, 5), "24000");
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // A catalog name.
    EXPECT_EQ(tables("dmcat", nullptr, "parts", nullptr), SQL_ERROR);
    EXPECT_EQ(state().substr(0, 5), "HYC00");
    EXPECT_EQ(SQLTablePrivileges(stmt, text("dmcat"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(state().substr(0, 5), "HYC00");
}

TEST_F(CatalogThroughTheManager, PyodbcTablesAndColumns) {
    const auto run = dm_client::python(sandbox, R"PY(
import pyodbc
c = pyodbc.connect('DSN=zrvcat;UID=DBA;PWD=sql', autocommit=True)
c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')
c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')
c.setencoding(encoding='utf-8')
cur = c.cursor()
for r in cur.tables(tableType='TABLE,VIEW'):
    print(r.table_schem, r.table_name, r.table_type)
for r in cur.columns(table='parts'):
    print(r.column_name, r.data_type, r.type_name, r.column_size, r.nullable, r.ordinal_position)
print(len(cur.tables(schema='%').fetchall()) > 0)
)PY");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "ann notes TABLE\nDBA back\\slash TABLE\nDBA EXCLUDEOBJECT TABLE\nDBA parts TABLE\ndbo dbo_free TABLE\n"
              "DBA cheap VIEW\n"
              "id 4 integer 10 0 1\nname 12 varchar 20 0 2\nprice 2 numeric 10 1 3\nnote -1 long varchar 2000000000 1 "
              "4\nmade 11 timestamp 26 1 5\nkind 12 char 2 1 6\nTrue\n");
}

}  // namespace
