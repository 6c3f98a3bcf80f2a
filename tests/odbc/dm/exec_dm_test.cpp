// Executing statements through unixODBC's driver manager against a real
// stand-in server: isql running a script of CREATE, INSERT, UPDATE and
// DELETE in batch mode, prepared (-b) and executed directly (-b -e), with
// the row counts it prints and what the server holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"

namespace {

using dm_client::row_counts;

class ExecutionThroughTheManager : public dm_client::ServedTest {
protected:
    void SetUp() override {
        dm_client::pin_driver();
        serve("dmexec");
    }
    odbc_sandbox::ChildResult isql(const std::vector<std::string>& arguments, const std::string& input) const {
        return dm_client::isql(sandbox, arguments, input);
    }
};

// Each statement's row count: -1 for the table, the rows each change made,
// and 0 for the change that matched nothing, which the driver answers
// SQL_NO_DATA with the server's "no row" to isql's ODBC 2 calls as a
// warning when executed directly.
TEST_F(ExecutionThroughTheManager, IsqlRunsAScriptWithItsRowCounts) {
    const auto script = [](const std::string& t) {
        return "CREATE TABLE " + t + "(a INT, b VARCHAR(10))\n"
               "INSERT INTO " + t + " VALUES(1, 'one')\n"
               "INSERT INTO " + t + " VALUES(2, 'two'),(3, 'three')\n"
               "UPDATE " + t + " SET b = 'many' WHERE a > 1\n"
               "DELETE FROM " + t + " WHERE a = 3\n"
               "UPDATE " + t + " SET b = 'none' WHERE a > 100\n";
    };
    struct Case {
        std::vector<std::string> arguments;
        const char* table;
        bool direct;
    };
    const Case cases[] = {
        {{"-b", "zrvdsn", "DBA", "sql"}, "t", false},
        {{"-b", "-e", "zrvdsn", "DBA", "sql"}, "u", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto run = isql(c.arguments, script(c.table));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(row_counts(run.output), (std::vector<std::string>{"-1", "1", "2", "2", "1", "0"})) << run.output;
        EXPECT_EQ(run.output.find("SQL_SUCCESS_WITH_INFO") != std::string::npos, c.direct) << run.output;
    }
    // What the server's store holds.
    const auto held = odbc_sandbox::run_child(
        {"/usr/bin/python3", "-c",
         "import sqlite3, sys\n"
         "db = sqlite3.connect(sys.argv[1])\n"
         "for t in ('t', 'u'): print(db.execute('SELECT group_concat(a || b, \\',\\') FROM ' + t).fetchone()[0])\n",
         wire::database_store(sandbox.file("dmexec.db"))},
        {});
    EXPECT_EQ(held.output, "1one,2many\n1one,2many\n");
}

// pyodbc with the text encodings set to UTF-8 (the driver takes no wide
// types): parameters of every Python kind, executemany row by row and as a
// parameter array (fast_executemany, of numbers: pyodbc binds text there as
// wide characters), a 300,000-character string that goes
// at execution in pieces into a long-data variable, and rowcount; with
// autocommit on the rows are committed at once, with it off only by the
// commit.
TEST_F(ExecutionThroughTheManager, PyodbcExecutesWithParameters) {
    for (const bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "autocommit" : "no autocommit");
        const std::string table = autocommit ? "p" : "q";
        const std::string script =
            "import pyodbc\n"
            "c = pyodbc.connect('DSN=zrvdsn;PWD=sql', autocommit=" + std::string(autocommit ? "True" : "False") +
            ")\n"
            "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
            "c.setdecoding(pyodbc.SQL_WCHAR, encoding='utf-8')\n"
            "c.setencoding(encoding='utf-8')\n"
            "t = '" + table + "'\n"
            "cur = c.cursor()\n"
            "cur.execute('CREATE TABLE ' + t + '(i INT, f DOUBLE, s VARCHAR(20), b BLOB, l LONG VARCHAR)')\n"
            "print('create', cur.rowcount)\n"
            "cur.execute('INSERT INTO ' + t + ' VALUES(?, ?, ?, ?, ?)', 1, 2.5, 'text', b'\\x00\\x01\\xff', None)\n"
            "print('insert', cur.rowcount)\n"
            "cur.executemany('INSERT INTO ' + t + '(i, s) VALUES(?, ?)', [(i, 'row %d' % i) for i in range(10, 15)])\n"
            "print('many', cur.rowcount)\n"
            "cur.fast_executemany = True\n"
            "cur.executemany('INSERT INTO ' + t + '(i, f) VALUES(?, ?)', [(i, i / 2) for i in range(100, 150)])\n"
            "print('fast', cur.rowcount)\n"
            "cur.fast_executemany = False\n"
            "long = ''.join(chr(ord('a') + i % 26) for i in range(300000))\n"
            "cur.execute('INSERT INTO ' + t + '(i, l) VALUES(?, ?)', 2, long)\n"
            "print('long', cur.rowcount)\n"
            "cur.execute('UPDATE ' + t + ' SET f = ? WHERE i >= ?', 0.5, 100)\n"
            "print('update', cur.rowcount)\n"
            "cur.execute('DELETE FROM ' + t + ' WHERE i = ?', 999)\n"
            "print('none', cur.rowcount)\n"
            "if not " + std::string(autocommit ? "True" : "False") + ":\n"
            "    c.commit()\n"
            "c.close()\n";
        const size_t executes_line = server->log_lines().size();
        const auto run = dm_client::python(sandbox, script);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, "create -1\ninsert 1\nmany -1\nfast -1\nlong 1\nupdate 50\nnone 0\n") << run.output;
        // The plain executemany went as five requests of a row each, the
        // fast one as one request of fifty rows.
        const std::vector<std::string> lines = server->log_lines();
        const std::vector<size_t> rows =
            dm_client::rows_per_execute({lines.begin() + static_cast<std::ptrdiff_t>(executes_line), lines.end()});
        EXPECT_EQ(std::count(rows.begin(), rows.end(), 50u), 1);
        EXPECT_GE(std::count(rows.begin(), rows.end(), 1u), 5);
        const auto held = odbc_sandbox::run_child(
            {"/usr/bin/python3", "-c",
             "import sqlite3, sys\n"
             "db = sqlite3.connect(sys.argv[1])\n"
             "t = sys.argv[2]\n"
             "print(db.execute('SELECT i, f, s, hex(b), quote(l) FROM ' + t + ' WHERE i = 1').fetchone())\n"
             "print(db.execute('SELECT COUNT(*), MIN(s), MAX(s) FROM ' + t + ' WHERE i BETWEEN 10 AND 14').fetchone())\n"
             "print(db.execute('SELECT COUNT(*), SUM(f) FROM ' + t + ' WHERE i >= 100').fetchone())\n"
             "l = db.execute('SELECT l FROM ' + t + ' WHERE i = 2').fetchone()[0]\n"
             "print(len(l), l == ''.join(chr(ord('a') + i % 26) for i in range(300000)))\n",
             wire::database_store(sandbox.file("dmexec.db")), table},
            {});
        EXPECT_EQ(held.output,
                  "(1, 2.5, 'text', '0001FF', 'NULL')\n(5, 'row 10', 'row 14')\n(50, 25.0)\n300000 True\n")
            << held.output;
        // The long string went into a variable and left none behind.
        EXPECT_GE(log_count("variable create name="), 1u);
        EXPECT_EQ(log_count("variable create name="), log_count("variable drop name="));
    }
}

}  // namespace
