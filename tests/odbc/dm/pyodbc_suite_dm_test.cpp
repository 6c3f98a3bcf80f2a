// Python's pyodbc end to end through unixODBC's driver manager and the
// driver, against a stand-in server of each test's own, the way a Python
// program uses a database: parameters of every kind the server stores read
// back equal, the fetch calls, cursor.description and rowcount, executemany
// row by row and as parameter arrays (more rows than one request carries),
// a 300,000-character value through a long-data variable and back, decimals
// of more digits than a double holds at their column's scale,
// commits and rollbacks seen from a second connection, close and
// reconnect, a syntax error with the server's state and text, and a server
// that stops: 08S01, then "not connected" without a connection attempt.
// Texts travel as UTF-8 (the driver takes no wide characters).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/odbc/dm/dm_client.h"

namespace {

class PyodbcSuite : public dm_client::ServedTest {
protected:
    void SetUp() override { serve("pysuite"); }
    odbc_sandbox::ChildResult python(const std::string& script) const {
        return pyodbc_script(script);
    }
};

// Every kind of value the server stores goes in as a parameter and comes
// back equal (a NULL of each kind too; a timestamp to the microsecond, which
// pyodbc binds at the precision SQLGetTypeInfo reports), described with its
// Python type; texts and bytes carry ";" and quotes.
TEST_F(PyodbcSuite, ParametersOfEveryKindComeBackEqual) {
    const auto run = python(R"PY(
c = connect()
cur = c.cursor()
cur.execute('CREATE TABLE kinds(i INT, g BIGINT, f DOUBLE, n NUMERIC(12,3), s VARCHAR(40), '
            'b LONG BINARY, d DATE, t TIME, ts TIMESTAMP, x BIT, l LONG VARCHAR)')
print('create', cur.rowcount)
values = (7, 2**40 + 3, -2.5, decimal.Decimal('-1234.567'), "it's; \"quoted\" ünï",
          b'\x00\x01;\xff\'', datetime.date(2024, 2, 29), datetime.time(13, 14, 15),
          datetime.datetime(2024, 2, 29, 23, 59, 58, 123456), True, 'x' * 70000)
cur.execute('INSERT INTO kinds VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', *values)
print('insert', cur.rowcount)
cur.execute('INSERT INTO kinds VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)', 8, *([None] * 10))
row = cur.execute('SELECT * FROM kinds WHERE i = ?', 7).fetchone()
print('equal', tuple(row) == values, [k for k in range(11) if row[k] != values[k]])
print('nulls', tuple(cur.execute('SELECT * FROM kinds WHERE i = ?', 8).fetchone())[1:])
print([(d[0], d[1].__name__) for d in cur.description])
print('by name', row.s, row.n)
c.close()
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "create -1\n"
              "insert 1\n"
              "equal True []\n"
              "nulls (None, None, None, None, None, None, None, None, None, None)\n"
              "[('i', 'int'), ('g', 'int'), ('f', 'float'), ('n', 'Decimal'), ('s', 'str'), ('b', 'bytearray'), "
              "('d', 'date'), ('t', 'time'), ('ts', 'datetime'), ('x', 'bool'), ('l', 'str')]\n"
              "by name it's; \"quoted\" ünï -1234.567\n");
}

// The fetch calls and row counts over rows put one request a row
// (executemany) and as parameter arrays (fast_executemany) of more rows
// than one request carries: every row arrives once.
TEST_F(PyodbcSuite, FetchCallsRowCountsAndParameterArrays) {
    const auto run = python(R"PY(
c = connect()
cur = c.cursor()
cur.execute('CREATE TABLE many(k INT, v VARCHAR(20))')
cur.executemany('INSERT INTO many VALUES(?, ?)', [(i, 'row %d' % i) for i in range(1, 21)])
cur.execute('SELECT k, v FROM many ORDER BY k')
print('one', cur.fetchone())
print('three', cur.fetchmany(3))
rest = cur.fetchall()
print('rest', len(rest), rest[-1])
print('after', cur.fetchone())
cur.execute('UPDATE many SET v = ? WHERE k > ?', 'changed', 15)
print('update', cur.rowcount)
cur.execute('DELETE FROM many WHERE k <= ?', 5)
print('delete', cur.rowcount)
cur.execute('DELETE FROM many WHERE k = ?', 999)
print('none', cur.rowcount)
print('description', cur.execute('SELECT COUNT(*) AS n, MAX(v) AS top FROM many').description[1][:2])
print(cur.fetchone())
cur.execute('CREATE TABLE wide(k INT, f DOUBLE)')
cur.fast_executemany = True
cur.executemany('INSERT INTO wide VALUES(?, ?)', [(i, i / 4) for i in range(20000)])
cur.fast_executemany = False
print(cur.execute('SELECT COUNT(*), COUNT(DISTINCT k), SUM(k), SUM(f) FROM wide').fetchone())
c.close()
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "one (1, 'row 1')\n"
              "three [(2, 'row 2'), (3, 'row 3'), (4, 'row 4')]\n"
              "rest 16 (20, 'row 20')\n"
              "after None\n"
              "update 5\n"
              "delete 5\n"
              "none 0\n"
              "description ('top', <class 'str'>)\n"
              "(15, 'row 9')\n"
              "(20000, 20000, 199990000, 49997500.0)\n");
    // The executemany went a row a request; the 20,000 rows of the array in
    // requests of many rows each, more than one of them.
    const std::vector<size_t> rows = dm_client::rows_per_execute(server->log_lines());
    EXPECT_GE(std::count(rows.begin(), rows.end(), 1u), 20);
    size_t arrays = 0, array_rows = 0;
    for (size_t r : rows) {
        if (r <= 1) continue;
        ++arrays;
        array_rows += r;
    }
    EXPECT_GE(arrays, 2u);
    EXPECT_EQ(array_rows, 20000u);
}

// A 300,000-character value goes at execution in pieces into a long-data
// variable, which is dropped afterwards, and reads back equal.
TEST_F(PyodbcSuite, ALongValueThroughALongDataVariable) {
    const auto run = python(R"PY(
c = connect()
cur = c.cursor()
cur.execute('CREATE TABLE notes(id INT, body LONG VARCHAR)')
body = ''.join('%05d;\'"' % i for i in range(37500))
cur.execute('INSERT INTO notes VALUES(?, ?)', 1, body)
print('insert', cur.rowcount, len(body))
back = cur.execute('SELECT body FROM notes WHERE id = ?', 1).fetchone()[0]
print('back', len(back), back == body)
c.close()
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "insert 1 300000\nback 300000 True\n");
    EXPECT_GE(log_count("variable create name="), 1u);
    EXPECT_EQ(log_count("variable create name="), log_count("variable drop name="));
}

// Without autocommit, a second connection sees rows once they are
// committed and never the ones rolled back; a closed connection refuses
// work and a new one goes on.
TEST_F(PyodbcSuite, CommitAndRollbackSeenFromASecondConnection) {
    const auto run = python(R"PY(
a = connect(autocommit=False)
b = connect()
def seen():
    return [r[0] for r in b.cursor().execute('SELECT k FROM w ORDER BY k').fetchall()]
a.cursor().execute('CREATE TABLE w(k INT)')
a.commit()
a.cursor().execute('INSERT INTO w VALUES(?)', 1)
print('uncommitted', seen())
a.commit()
print('committed', seen())
a.cursor().execute('INSERT INTO w VALUES(?)', 2)
a.rollback()
print('rolled back', seen())
a.close()
try:
    a.cursor()
except pyodbc.ProgrammingError as e:
    print('closed:', e.args[0])
a = connect(autocommit=False)
a.cursor().execute('INSERT INTO w VALUES(?)', 3)
a.commit()
print('reconnected', seen())
a.close()
b.close()
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "uncommitted []\n"
              "committed [1]\n"
              "rolled back [1]\n"
              "closed: Attempt to use a closed connection.\n"
              "reconnected [1, 3]\n");
}

// DECIMAL and NUMERIC values keep every digit at their column's scale,
// whether they arrive as Decimal parameters, texts or literals (more digits
// than a double holds among them), and read back so through pyodbc and
// through isql; a value rounds half away from zero to the scale, and one
// too large for its column is refused. A kept value is found by an equal
// parameter.
TEST_F(PyodbcSuite, DecimalsKeepEveryDigitAtTheirColumnsScale) {
    const auto run = python(R"PY(
c = connect()
cur = c.cursor()
cur.execute('CREATE TABLE money(k INT, n NUMERIC(30,8), d DECIMAL(10,2))')
big = decimal.Decimal('1234567890123456789012.12345678')
cur.execute('INSERT INTO money VALUES (?, ?, ?)', 1, big, decimal.Decimal('-0.005'))
cur.execute('INSERT INTO money VALUES (2, 0.000001, 12.345)')
cur.execute('INSERT INTO money VALUES (?, ?, ?)', 3, '-98765432109876543210.00000001', '7')
cur.execute('UPDATE money SET d = d * 2 WHERE k = 2')
for row in cur.execute('SELECT k, n, d FROM money ORDER BY k'):
    print(row.k, row.n, row.d)
print('equal', cur.execute('SELECT n FROM money WHERE k = 1').fetchone()[0] == big)
print('found', [r.k for r in cur.execute('SELECT k FROM money WHERE n = ?', decimal.Decimal('0.000001'))])
try:
    cur.execute('INSERT INTO money(k, d) VALUES (4, 123456789)')
except pyodbc.Error as e:
    print('refused', 'out of range' in e.args[1])
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "1 1234567890123456789012.12345678 -0.01\n"
              "2 0.00000100 24.70\n"
              "3 -98765432109876543210.00000001 7.00\n"
              "equal True\n"
              "found [2]\n"
              "refused True\n");
    const auto shown = dm_client::isql(sandbox, {"-b", "-v", "zrvdsn", "DBA", "sql"}, "SELECT k, n FROM money ORDER BY k\n");
    ASSERT_EQ(shown.status, 0) << shown.output;
    for (const char* text : {" 1234567890123456789012.12345678 ", " 0.00000100 ", " -98765432109876543210.00000001 "})
        EXPECT_NE(shown.output.find(text), std::string::npos) << text << "\n" << shown.output;
}

// A statement the server cannot parse raises ProgrammingError with the
// server's state, native code and text behind the driver's prefix.
TEST_F(PyodbcSuite, ASyntaxErrorRaisesWithTheServersStateAndText) {
    const auto run = python(R"PY(
c = connect()
try:
    c.cursor().execute('SELEC 1 FROM nowhere')
except pyodbc.ProgrammingError as e:
    print(e.args[0])
    print(e.args[1])
print(c.cursor().execute('SELECT 5').fetchone()[0])
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::regex expected(R"(42W04\n\[42W04\] \[[^\]]+\]\[ODBC Driver\]\[[^\]]+\])"
                              R"(near "SELEC": syntax error \(-131\) \(SQLExecDirectW\)\n5\n)");
    EXPECT_TRUE(std::regex_match(run.output, expected)) << run.output;
}

// A listening socket on the stopped server's port: what connects to it.
class PortWatch {
public:
    explicit PortWatch(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int on = 1;
        (void)setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
    }
    ~PortWatch() { close(fd_); }
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;
    bool listening() const { return listening_; }
    int connections() const {
        int n = 0;
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; ++n) close(c);
        return n;
    }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// The server stops while the connection is open: the next statement fails
// with 08S01, the connection is given up, and the one after answers "not
// connected" (-308) at once, without trying to reach the server's address
// again.
TEST_F(PyodbcSuite, AStoppedServerRaises08S01ThenNotConnected) {
    const std::string ready = sandbox.file("ready");
    const std::string stopped = sandbox.file("stopped");
    const std::string script = std::string(R"PY(
def wait_for(path):
    for _ in range(600):
        if os.path.exists(path): return
        time.sleep(0.05)
    sys.exit('no ' + path)
c = connect()
cur = c.cursor()
print(cur.execute('SELECT 1').fetchone()[0])
open(sys.argv[1], 'w').close()
wait_for(sys.argv[2])
for attempt in ('first', 'second'):
    try:
        cur.execute('SELECT 2')
        print(attempt, 'went through')
    except pyodbc.OperationalError as e:
        print(attempt, e.args[0], 'not connected (-308)' if '(-308)' in e.args[1] else '')
try:
    c.close()
except pyodbc.Error as e:
    print('close', e.args[0])
)PY");
    odbc_sandbox::ChildResult run;
    std::thread peer([&] {
        run = odbc_sandbox::run_child({"/usr/bin/python3", "-c", std::string(dm_client::kPyodbcPrelude) + script, ready, stopped},
                                      dm_client::peer_environment(sandbox));
    });
    bool was_ready = false;
    for (int i = 0; i < 600 && !was_ready; ++i) {
        was_ready = access(ready.c_str(), F_OK) == 0;
        if (!was_ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const uint16_t port = server->port();
    EXPECT_TRUE(was_ready);
    EXPECT_EQ(server->stop(), 0);
    PortWatch watch(port);
    EXPECT_TRUE(watch.listening());
    testing_util::write_file(stopped, "");
    peer.join();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.output.rfind("1\nfirst 08S01 ", 0) == 0) << run.output;
    EXPECT_NE(run.output.find("\nsecond 08S01 not connected (-308)\n"), std::string::npos) << run.output;
    EXPECT_EQ(watch.connections(), 0);
}


// fast_executemany binds each value as SQLDescribeParam describes its
// marker and cuts a timestamp's fraction to the digits described: the
// microseconds arrive, and cursor.description sizes each kind by its text.
TEST_F(PyodbcSuite, FastExecutemanyKeepsATimestampsMicroseconds) {
    const auto run = python(R"PY(
c = connect()
cur = c.cursor()
cur.execute('CREATE TABLE stamps(k INT, d DATE, t TIME, ts TIMESTAMP)')
rows = [(k, datetime.date(2024, 1, k), datetime.time(3, 4, k), datetime.datetime(2024, 1, 2, 3, 4, 5, 100000 * k + k))
        for k in range(1, 6)] + [(6, None, None, None)]
cur.fast_executemany = True
cur.executemany('INSERT INTO stamps VALUES(?, ?, ?, ?)', rows)
back = [tuple(r) for r in cur.execute('SELECT * FROM stamps ORDER BY k').fetchall()]
print('equal', back == rows, [r for r in back if r not in rows])
print([d[3:6] for d in cur.execute('SELECT d, t, ts FROM stamps').description])
c.close()
)PY");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "equal True []\n[(10, 10, 0), (15, 15, 6), (26, 26, 6)]\n");
}

}  // namespace
