// Rows damaged on their way from a real fenro9 to the real libtamso9.so
// (the damaging proxy of tests/support), through every case of
// row_damage_cases.h, with PrefetchRows 1000: a cursor read a row per
// dbpp_fetch, with the first batch read off the wire as its rows are
// fetched, with that batch taken into the row cache by another request
// after the 100th row, and with the second batch in the cache; and read by
// dbpp_fetch_array in arrays of 100, the damaged row first, in the middle
// or last of an array. Each run gives every row as the server holds it (a
// warning in place of a row at that row, with no values), or the rows
// before the damaged one and an error where that row is fetched; never a
// success over a row that is missing, a row twice, or a length word or
// indicator left as it was for a row reported fetched. One server and
// table serve every case.
#include <gtest/gtest.h>

#include <cstdio>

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

// Two full batches of 1000 after the first row, and a short third.
constexpr int kRows = 2100;
constexpr size_t kBatch = 1000;
constexpr int kArray = 100;

std::string name_of(int64_t id) { return "row " + std::to_string(id) + " of the table"; }

union Name {
    sqlda_varying v;
    char bytes[2 + 64];
};

// One fetched row as the caller sees it, into the outcome: its id when it
// is the server's row whole, a warning with no values, or a wrong row.
void take(row_damage::Outcome* o, int32_t code, int32_t id, int16_t id_indicator, const Name& name,
          int16_t name_indicator) {
    const bool whole = id_indicator == 0 && name_indicator == 0 && name.v.length <= sizeof name - 2 &&
                       std::string(name.v.bytes, name.v.length) == name_of(id);
    if (whole) o->ids.push_back(id);
    else if (code == DamagingProxy::kRowWarningCode) o->ids.push_back(row_damage::Outcome::kWarned);
    else ++o->wrong;
}

class Reader {
public:
    explicit Reader(const std::string& text, uint16_t options = 0) {
        EXPECT_EQ(db_init(&ca_), 1);
        connected_ = db_string_connect(&ca_, text.c_str()) == 1;
        if (!connected_) {
            failed();
            return;
        }
        int16_t n = 0;
        dbpp_prepare(&ca_, nullptr, nullptr, &n, "SELECT id, name FROM t ORDER BY id", nullptr, 0);
        EXPECT_EQ(ca_.code, 0);
        dbpp_open(&ca_, "damaged", nullptr, nullptr, &n, nullptr, 0, 0, options);
        EXPECT_EQ(ca_.code, 0);
    }
    ~Reader() {
        if (connected_) {
            dbpp_close(&ca_, "damaged");
            dbpp_disconnect(&ca_, nullptr);
        }
        EXPECT_EQ(db_fini(&ca_), 1);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // A row per fetch, as far as it goes; with `between`, another request
    // on the connection after the 100th row, which takes the rest of the
    // batch still arriving into the row cache.
    row_damage::Outcome rows(bool between) {
        if (!connected_) return o_;
        int32_t id = 0;
        Name name;
        esqltest::Sqlda out = sqlda(2);
        set_var(out.get(), 0, SQLDA_INT, 4, &id);
        set_var(out.get(), 1, SQLDA_VARTEXT, sizeof name, &name);
        for (;;) {
            // What a fetch does not write shows.
            id = -1;
            memset(&name, 'Q', sizeof name);
            *out->var[0].indicator = *out->var[1].indicator = 77;
            dbpp_fetch(&ca_, "damaged", 0, 1, out.get(), 0, 0);
            if (ca_.code == 100) break;
            if (ca_.code < 0) {
                failed();
                break;
            }
            take(&o_, ca_.code, id, *out->var[0].indicator, name, *out->var[1].indicator);
            if (between && o_.ids.size() == 100) {
                db_ping_server(&ca_);
                if (ca_.code != 0) {
                    failed();
                    break;
                }
            }
        }
        return o_;
    }

    // Arrays of kArray rows, as far as they go: the rows reported fetched
    // (counters[2]) are taken whatever the code; an error ends the run.
    row_damage::Outcome arrays() {
        if (!connected_) return o_;
        int32_t ids[kArray];
        Name names[kArray];
        esqltest::Sqlda out = sqlda(2 * kArray);
        for (int r = 0; r < kArray; ++r) {
            set_var(out.get(), 2 * r, SQLDA_INT, 4, &ids[r]);
            set_var(out.get(), 2 * r + 1, SQLDA_VARTEXT, sizeof names[r], &names[r]);
        }
        for (;;) {
            memset(ids, 0xff, sizeof ids);
            memset(names, 'Q', sizeof names);
            for (int v = 0; v < 2 * kArray; ++v) *out->var[v].indicator = 77;
            ca_.counters[2] = -1;
            dbpp_fetch_array(&ca_, "damaged", 0, 1, out.get(), 0, 0, kArray);
            const int32_t code = ca_.code;
            const int32_t fetched = ca_.counters[2];
            if (fetched < 0 || fetched > kArray) {
                ++o_.wrong;
                return o_;
            }
            for (int r = 0; r < fetched; ++r)
                take(&o_, code, ids[r], *out->var[2 * r].indicator, names[r], *out->var[2 * r + 1].indicator);
            // A row of a warning alone ends the array, after the rows before it.
            if (code == DamagingProxy::kRowWarningCode && fetched < kArray)
                o_.ids.push_back(row_damage::Outcome::kWarned);
            if (code < 0) {
                failed();
                return o_;
            }
            if (code == 100 || (fetched == 0 && code != DamagingProxy::kRowWarningCode)) return o_;
        }
    }

private:
    void failed() {
        char message[256] = "";
        sqlerror_message(&ca_, message, sizeof message);
        o_.failed = true;
        o_.message = std::to_string(ca_.code) + " " + message;
    }

    SQLCA ca_{};
    bool connected_ = false;
    row_damage::Outcome o_;
};

enum class Path { rows, rows_between, arrays };

struct DamageRun {
    row_damage::Case k;
    Path path;
    size_t rows;            // the fewest rows of the list damaged
    uint16_t options = 0;   // the cursor's open options: its kind
};

// The cursor kinds a server is asked for by the open options.
constexpr uint16_t kStatic = 0x0400;
constexpr uint16_t kKeyset = 0x0080;
constexpr uint16_t kForwardOnly = 0x4000;

constexpr char kDamagedRowsServer[] = "damaged_rows";

class DamagedRows : public esqltest::SharedServerSuite<kDamagedRowsServer> {
protected:
    static void SetUpTestSuite() {
        SharedServerSuite::SetUpTestSuite();
        ASSERT_TRUE(server_->started());
        esqltest::ConnectedClient c(*server_);
        esqltest::make_numbered_table(&c, kRows);
    }

    static row_damage::Outcome read(uint16_t port, Path path, uint16_t options = 0) {
        Reader r("UID=DBA;PWD=sql;ENG=" + server_->name() + ";PROWS=1000;PBUF=1024;" + esqltest::links(port),
                 options);
        return path == Path::arrays ? r.arrays() : r.rows(path == Path::rows_between);
    }

    static void run(const std::vector<DamageRun>& runs) {
        ASSERT_TRUE(server_->started());
        for (const DamageRun& run : runs) {
            const row_damage::Case& k = run.k;
            const int64_t group = run.path == Path::arrays ? kArray : 1;
            SCOPED_TRACE(k.name + (run.path == Path::rows_between ? ", taken into the cache" : "") +
                         (run.path == Path::arrays ? ", arrays of 100" : ""));
            const DamagingProxy proxy(server_->port(), k.target(run.rows));
            const row_damage::Outcome o = read(proxy.port(), run.path, run.options);
            EXPECT_FALSE(proxy.saw_compressed());
            EXPECT_TRUE(row_damage::damaged_once(proxy.damaged()));
            if (!row_damage::told(k.damage, proxy.damaged_list_short())) {
                std::printf("not told: %s: a row twice in a list shorter than asked\n", k.name.c_str());
                continue;
            }
            EXPECT_TRUE(row_damage::judge(o, kRows, proxy.damaged_row(), group, k.damage));
        }
    }
};

TEST_F(DamagedRows, UndamagedEveryPathGivesEveryRow) {
    ASSERT_TRUE(server_->started());
    for (const Path path : {Path::rows, Path::rows_between, Path::arrays}) {
        const row_damage::Outcome whole = read(server_->port(), path);
        EXPECT_FALSE(whole.failed) << whole.message;
        EXPECT_EQ(whole.wrong, 0);
        EXPECT_EQ(whole.ids.size(), static_cast<size_t>(kRows));
    }
}

// The first batch read as it is fetched, and taken into the cache.
TEST_F(DamagedRows, SingleRowsEveryRowOrAnErrorAtTheDamagedRow) {
    std::vector<DamageRun> runs;
    for (const Path path : {Path::rows, Path::rows_between})
        for (const row_damage::Case& k : row_damage::cases({1})) runs.push_back({k, path, kBatch});
    // The second batch through the cache.
    for (const row_damage::Case& k : row_damage::cases({2})) runs.push_back({k, Path::rows, kBatch});
    run(runs);
}

// Arrays of 100: the rows an array fetch asks for itself, and rows of a
// later array that a prefetch brought.
TEST_F(DamagedRows, ArraysTheRowsBeforeTheDamagedOneAndAnErrorAtIt) {
    std::vector<DamageRun> runs;
    for (const row_damage::Case& k : row_damage::cases({1}, row_damage::Part::fetch))
        runs.push_back({k, Path::arrays, kArray});
    for (const row_damage::Case& k : row_damage::group_cases(1, kArray, 2)) runs.push_back({k, Path::arrays, 500});
    run(runs);
}

// A row twice in the first and the second prefetched batch, on static,
// keyset-driven and forward-only cursors, a row at a time and in arrays of
// 100: the batch runs longer than asked, so none of its rows is handed over
// and they come again by their position.
TEST_F(DamagedRows, ARowTwiceOnEveryCursorKind) {
    std::vector<DamageRun> runs;
    for (const uint16_t kind : {kStatic, kKeyset, kForwardOnly})
        for (const row_damage::Case& k : row_damage::cases({1, 2})) {
            if (k.damage != row_damage::Damage::twice) continue;
            runs.push_back({k, Path::rows, kBatch, kind});
            runs.push_back({k, Path::arrays, 500, kind});
        }
    run(runs);
}

}  // namespace
}  // namespace damaged_rows_test
