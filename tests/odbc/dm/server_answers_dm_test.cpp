// What the stand-in server answers, seen the way a Python program sees it
// through unixODBC's manager, pyodbc and the driver: one case rule per
// database (the connection set-up answer, comparisons of texts, ORDER BY,
// GROUP BY and SQLGetTypeInfo's CASE_SENSITIVE agree, on a database that
// ignores case and on one that respects it), row counts after each kind of
// statement, and result columns that are expressions described by what
// they hold.
#include <gtest/gtest.h>

#include <string>

#include "tests/odbc/dm/dm_client.h"

using ServerAnswers = dm_client::ServedTest;

TEST_F(ServerAnswers, OneCaseRuleOnEachDatabase) {
    serve("ignores");
    auto respects = dm_client::server(sandbox, "respects", {"property.CaseSensitive=On"});
    ASSERT_TRUE(respects->started());
    sandbox.add_dsn("respects", "ZRV", dm_client::data_source(*respects, "respects"));
    const auto run = pyodbc_script(R"PY(
for dsn in ('zrvdsn', 'respects'):
    cur = connect(dsn=dsn).cursor()
    setup = cur.execute("SELECT @@version, if 'A'<>'a' then 1 else 0 endif, "
                        "if property('IsZenda') = 'YES' then 1 else 0 endif").fetchone()[1]
    differ = cur.execute("SELECT if 'A'<>'a' then 1 else 0 endif FROM SYS.DUMMY").fetchone()[0]
    types = [cur.getTypeInfo(t).fetchone()[7] for t in (pyodbc.SQL_CHAR, pyodbc.SQL_VARCHAR)]
    cur.execute("CREATE TABLE names(n VARCHAR(10))")
    for n in ('abc', 'ABD', 'abe', 'ABE'):
        cur.execute("INSERT INTO names VALUES(?)", n)
    equal = cur.execute("SELECT count(*) FROM names WHERE n = 'ABC'").fetchone()[0]
    upper = cur.execute("SELECT count(*) FROM names WHERE upper(n) = 'abd'").fetchone()[0]
    ordered = [r[0] for r in cur.execute("SELECT n FROM names WHERE n <> 'ABE' ORDER BY n")]
    groups = cur.execute("SELECT count(*) FROM (SELECT n FROM names GROUP BY n)").fetchone()[0]
    print(dsn, setup, differ, types, equal, upper, ordered, groups)
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "zrvdsn 0 0 [0, 0] 1 1 ['abc', 'ABD'] 3\n"
              "respects 1 1 [1, 1] 0 0 ['ABD', 'abc', 'abe'] 4\n");
}

// pyodbc's rowcount is the driver's SQLRowCount: -1 where the server
// reports no rows changed by a statement that changes none, the rows
// changed otherwise; a statement that changes nothing never repeats the
// count of the change before it.
TEST_F(ServerAnswers, RowCountsAfterEachKindOfStatement) {
    serve("counts");
    const auto run = pyodbc_script(R"PY(
cur = connect().cursor()
for sql in ("CREATE TABLE t(a INT, b VARCHAR(5))",
            "INSERT INTO t VALUES(1, 'x')",
            "SELECT * FROM t",
            "CREATE TABLE u(a INT)",
            "INSERT INTO t SELECT a + 1, b FROM t",
            "CREATE INDEX ta ON t(a)",
            "UPDATE t SET b = 'y'",
            "SET TEMPORARY OPTION Date_order = 'YMD'",
            "UPDATE t SET b = 'z' WHERE a = 99",
            "CREATE VIEW v AS SELECT a FROM t",
            "DELETE FROM t",
            "DROP TABLE u",
            "INSERT INTO t VALUES(3, 'w')",
            "DROP VIEW v"):
    cur.execute(sql)
    print(cur.rowcount, sql.split(' ')[0])
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "-1 CREATE\n"
              "1 INSERT\n"
              "-1 SELECT\n"
              "-1 CREATE\n"
              "1 INSERT\n"
              "-1 CREATE\n"
              "2 UPDATE\n"
              "-1 SET\n"
              "0 UPDATE\n"
              "-1 CREATE\n"
              "2 DELETE\n"
              "-1 DROP\n"
              "1 INSERT\n"
              "-1 DROP\n");
}

// Each expression comes back as the Python type of what it holds, with
// the ODBC type the driver was told (cursor.description's type code), also
// when every row holds NULL; a name with a dot that qualifies nothing
// stays whole.
TEST_F(ServerAnswers, ExpressionColumnsAreDescribedByWhatTheyHold) {
    serve("typed");
    const auto run = pyodbc_script(R"PY(
c = connect()
cur = c.cursor()
cur.execute("CREATE TABLE p(id INT, name VARCHAR(20), price NUMERIC(10,2))")
cur.execute("CREATE TABLE none_here(id INT, name VARCHAR(20))")
for row in ((1, 'ab', decimal.Decimal('1.50')), (2, 'cd', decimal.Decimal('2.25')), (3, None, None)):
    cur.execute("INSERT INTO p VALUES(?, ?, ?)", *row)
for sql in ("SELECT count(*) FROM p",
            "SELECT 1+1 FROM SYS.DUMMY",
            "SELECT 2.5*2 FROM SYS.DUMMY",
            "SELECT sum(id) FROM p",
            "SELECT avg(id) FROM p",
            "SELECT sum(price) FROM p",
            "SELECT max(id) FROM p",
            "SELECT upper(name) FROM p WHERE id = 1",
            "SELECT cast(price AS INTEGER) FROM p WHERE id = 2",
            "SELECT id * 10 FROM p WHERE id = 3",
            "SELECT max(id) FROM none_here",
            "SELECT min(name) FROM none_here",
            "SELECT sum(1.5) FROM SYS.DUMMY"):
    value = cur.execute(sql).fetchone()[0]
    d = cur.description[0]
    print(repr(d[0]), d[1].__name__, repr(value))
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "'count(*)' int 3\n"
              "'1+1' int 2\n"
              "'2.5*2' float 5.0\n"
              "'sum(id)' int 6\n"
              "'avg(id)' float 2.0\n"
              "'sum(price)' float 3.75\n"
              "'max(id)' int 3\n"
              "'upper(name)' str 'AB'\n"
              "'cast(price AS INTEGER)' int 2\n"
              "'id * 10' int 30\n"
              "'max(id)' int None\n"
              "'min(name)' str None\n"
              "'sum(1.5)' float 1.5\n");
}
