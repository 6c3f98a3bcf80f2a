// Rows of a prefetched batch damaged on their way from a real fenro9 to the
// real libtamso9.so (the damaging proxy of tests/support): a cursor read a
// row per dbpp_fetch with PrefetchRows 1000, through every case of
// row_damage_cases.h, with the batch read off the wire as its rows are
// fetched, and with the batch taken into the row cache by another request
// after the 100th row. Each run gives every row as the server holds it, or
// the rows before the damaged one and an error where that row is fetched;
// never a success over a row that is missing or a value the server never
// sent. One server and table serve every case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/row_damage_cases.h"

namespace damaged_rows_test {
namespace {

using esqltest::set_var;
using esqltest::sqlda;
using wire::DamagingProxy;

constexpr int kRows = 1200;
constexpr size_t kBatch = 1000;

std::string name_of(int64_t id) { return "row " + std::to_string(id) + " of the table"; }

// Every row of the table through a connection text, as far as it goes;
// with `between`, another request on the connection after the 100th row,
// which takes the rest of the batch still arriving into the row cache.
row_damage::Outcome fetch_all(const std::string& text, bool between) {
    row_damage::Outcome o;
    SQLCA ca{};
    EXPECT_EQ(db_init(&ca), 1);
    auto failed = [&]() {
        char message[256] = "";
        sqlerror_message(&ca, message, sizeof message);
        o.failed = true;
        o.message = std::to_string(ca.code) + " " + message;
    };
    if (db_string_connect(&ca, text.c_str()) != 1) {
        failed();
        EXPECT_EQ(db_fini(&ca), 1);
        return o;
    }
    int16_t n = 0;
    dbpp_prepare(&ca, nullptr, nullptr, &n, "SELECT id, name FROM t ORDER BY id", nullptr, 0);
    EXPECT_EQ(ca.code, 0);
    dbpp_open(&ca, "damaged", nullptr, nullptr, &n, nullptr, 0, 0, 0);
    EXPECT_EQ(ca.code, 0);
    int32_t id = 0;
    union {
        sqlda_varying v;
        char bytes[2 + 64];
    } name;
    esqltest::Sqlda out = sqlda(2);
    set_var(out.get(), 0, SQLDA_INT, 4, &id);
    set_var(out.get(), 1, SQLDA_VARTEXT, sizeof name, &name);
    for (;;) {
        // What a fetch does not write shows.
        id = -1;
        memset(&name, 'Q', sizeof name);
        dbpp_fetch(&ca, "damaged", 0, 1, out.get(), 0, 0);
        if (ca.code == 100) break;
        if (ca.code < 0) {
            failed();
            break;
        }
        const bool whole = ca.code == 0 && *out->var[0].indicator == 0 && *out->var[1].indicator == 0 &&
                           name.v.length <= sizeof name - 2 &&
                           std::string(name.v.bytes, name.v.length) == name_of(id);
        if (whole) o.ids.push_back(id);
        else ++o.wrong;
        if (between && o.ids.size() == 100) {
            db_ping_server(&ca);
            if (ca.code != 0) {
                failed();
                break;
            }
        }
    }
    dbpp_close(&ca, "damaged");
    dbpp_disconnect(&ca, nullptr);
    EXPECT_EQ(db_fini(&ca), 1);
    return o;
}

TEST(DamagedRows, EveryRowOrAnErrorAtTheDamagedRow) {
    esqltest::Sandbox sandbox;
    esqltest::Server server("damaged_rows");
    ASSERT_TRUE(server.started());
    {
        esqltest::ConnectedClient c(server);
        c.run("CREATE TABLE t(id INT PRIMARY KEY, name VARCHAR(40))");
        c.run("INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
              std::to_string(kRows) + ") SELECT x, 'row ' || x || ' of the table' FROM n");
        c.commit();
    }
    const std::string reach = "UID=DBA;PWD=sql;ENG=" + server.name() + ";PROWS=1000;PBUF=1024;";
    for (const bool between : {false, true}) {
        SCOPED_TRACE(between ? "the batch taken into the cache" : "the batch read as it is fetched");
        const row_damage::Outcome whole = fetch_all(reach + esqltest::links(server.port()), between);
        EXPECT_FALSE(whole.failed) << whole.message;
        EXPECT_EQ(whole.ids.size(), static_cast<size_t>(kRows));
    }
    // The first batch read as it is fetched, and taken into the cache.
    struct Run {
        row_damage::Case k;
        bool between;
    };
    std::vector<Run> runs;
    for (const bool between : {false, true})
        for (const row_damage::Case& k : row_damage::cases({1})) runs.push_back({k, between});
    for (const Run& run : runs) {
        const row_damage::Case& k = run.k;
        SCOPED_TRACE(k.name + (run.between ? ", taken into the cache" : ""));
        const DamagingProxy proxy(server.port(), k.damage, k.at, kBatch, k.batch);
        const row_damage::Outcome o = fetch_all(reach + esqltest::links(proxy.port()), run.between);
        EXPECT_FALSE(proxy.saw_compressed());
        EXPECT_EQ(proxy.damaged(), 1);
        EXPECT_TRUE(row_damage::judge(o, kRows, proxy.damaged_row(), 1, k.damage));
    }
}

}  // namespace
}  // namespace damaged_rows_test
