// Python's pyodbc through unixODBC's driver manager and the driver over
// replies an honest server may send, through the choices of
// honest_rows_cases.h: reply value 1 of 0, far above the rows and of the
// largest count in every reply (a proxy that changes nothing else), and
// servers drawing what the protocol leaves them (prefetch replies shorter
// than asked, replies cut into packets anywhere). fetchone, fetchmany and
// fetchall each give every row once at its place with its own values, over
// a table whose last prefetch is short; cursor.nextset() walks two and
// three result sets of 1500 rows, each whole; the connection still answers
// afterwards. One Python run per server, over a data source for each case.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/honest_rows_cases.h"
#include "tests/support/test_util.h"

namespace pyodbc_honest_rows_dm_test {
namespace {

using wire::DamagingProxy;

constexpr int kRows = 1234;
constexpr int kSetRows = 1500;

// Each data source named on the script's first line: the rows of t by
// fetchone, by fetchmany(7) and by fetchall, and the result sets of two
// and three SELECTs of m by fetchall and nextset(), judged as the table
// holds them; then a statement on the same connection.
constexpr char kScript[] = R"PY(
def judge(rows, n, want):
    for i, r in enumerate(rows):
        if tuple(r) != want(i + 1):
            return 'place %d came as %r' % (i + 1, tuple(r))
    return 'whole' if len(rows) == n else '%d of %d rows' % (len(rows), n)

def by_one(cur):
    rows = []
    while True:
        r = cur.fetchone()
        if r is None:
            return rows
        rows.append(r)

def by_seven(cur):
    rows = []
    while True:
        some = cur.fetchmany(7)
        if not some:
            return rows
        rows.extend(some)

s = connect(dsn=SOURCES[0]).cursor()
s.execute('CREATE TABLE t(id INT PRIMARY KEY, name VARCHAR(20))')
s.execute('INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %d) '
          'SELECT x, \'row \' || x FROM n' % ROWS)
s.execute('CREATE TABLE m(id INT PRIMARY KEY, part INT)')
s.execute('INSERT INTO m WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < %d) '
          'SELECT x, (x - 1) / %d FROM n' % (3 * SET, SET))
s.connection.close()

for dsn in SOURCES:
    try:
        c = connect(dsn=dsn)
        cur = c.cursor()
        for name, way in (('fetchone', by_one), ('fetchmany', by_seven), ('fetchall', lambda k: k.fetchall())):
            cur.execute('SELECT id, name FROM t ORDER BY id')
            print(dsn, name, judge(way(cur), ROWS, lambda k: (k, 'row %d' % k)))
        for sets in (2, 3):
            cur.execute(';'.join('SELECT id, part FROM m WHERE part = %d ORDER BY id' % p for p in range(sets)))
            said = []
            for p in range(sets):
                said.append(judge(cur.fetchall(), SET, lambda k: (p * SET + k, p)))
                said.append(bool(cur.nextset()))
            print(dsn, 'nextset', sets, said)
        print(dsn, 'kept', cur.execute('SELECT count(*) FROM t').fetchone()[0])
        c.close()
    except pyodbc.Error as e:
        print(dsn, 'failed', e)
)PY";

class PyodbcHonestRows : public ::testing::Test {
protected:
    void SetUp() override { sandbox.add_driver("ZRV", dm_client::driver_library()); }

    // A data source on `port` for the server named `name`.
    void add_source(const std::string& dsn, const std::string& name, uint16_t port) {
        sandbox.add_dsn(dsn, "ZRV",
                        {{"ServerName", name},
                         {"CommLinks", "tcpip{host=127.0.0.1:" + std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}"},
                         {"DatabaseName", name},
                         {"UID", "DBA"}});
    }

    // What the script prints for a data source whose every reply is honest.
    static std::string whole(const std::string& dsn) {
        std::string out;
        for (const char* way : {"fetchone", "fetchmany", "fetchall"}) out += dsn + " " + way + " whole\n";
        out += dsn + " nextset 2 ['whole', True, 'whole', False]\n";
        out += dsn + " nextset 3 ['whole', True, 'whole', True, 'whole', False]\n";
        out += dsn + " kept " + std::to_string(kRows) + "\n";
        return out;
    }

    odbc_sandbox::Sandbox sandbox;
};

TEST_F(PyodbcHonestRows, EveryChoiceOfTheServerGivesEveryRowAndEveryResultSet) {
    const std::vector<honest_rows::Case> cases = honest_rows::choices();
    for (size_t first = 0; first < cases.size();) {
        // The cases of one server: its seed's.
        const uint64_t seed = cases[first].seed;
        size_t end = first;
        while (end < cases.size() && cases[end].seed == seed) ++end;
        const std::string name = "pyhonest" + std::to_string(seed);
        std::unique_ptr<wire::StandInServer> server;
        {
            const std::string value = std::to_string(seed);
            testing_util::ScopedEnv seeded("ZRV_STANDIN_SEED", seed != 0 ? value.c_str() : nullptr);
            server = dm_client::server(sandbox, name);
        }
        ASSERT_TRUE(server->started());
        std::vector<std::unique_ptr<DamagingProxy>> proxies;
        std::string sources, want;
        for (size_t i = first; i < end; ++i) {
            const honest_rows::Case& k = cases[i];
            if (k.recount) proxies.push_back(std::make_unique<DamagingProxy>(server->port(), k.count));
            const std::string dsn = name + "_" + std::to_string(i);
            add_source(dsn, name, k.recount ? proxies.back()->port() : server->port());
            sources += (sources.empty() ? "'" : ", '") + dsn + "'";
            want += whole(dsn);
        }
        const std::string script = std::string(dm_client::kPyodbcPrelude) + "SOURCES = [" + sources +
                                   "]\nROWS = " + std::to_string(kRows) + "\nSET = " + std::to_string(kSetRows) +
                                   "\n" + kScript;
        const odbc_sandbox::ChildResult run = dm_client::python(sandbox, script);
        std::string names;
        for (size_t i = first; i < end; ++i) names += " " + std::to_string(i) + ": " + cases[i].name + ";";
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, want) << names;
        for (const auto& p : proxies) {
            EXPECT_FALSE(p->saw_compressed());
            EXPECT_GT(p->damaged(), 0);
        }
        first = end;
    }
}

}  // namespace
}  // namespace pyodbc_honest_rows_dm_test
