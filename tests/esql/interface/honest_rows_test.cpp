// Replies an honest server may send, from a real fenro9 to the real
// libtamso9.so, through every case of honest_rows_cases.h and its one
// oracle: rows another connection deleted under a cursor opened with the
// keyset option, reply value 1 of any size (a proxy changing nothing else),
// and servers drawing the choices the protocol leaves them. Paths:
// dbpp_fetch a row at a time and dbpp_fetch_array in arrays of 10 and of
// 100, on keyset-driven and plain cursors; dbpp_resume over two and three
// result sets of one statement. Every row comes once at its place, each
// deleted row as -197 at its place with the rows after it on the next
// fetches, and the connection stays. The SQLCA's counters on the way:
// counters[2] the rows a fetch wrote, counters[1] a running total that only
// value 1 moves (never back; not at all when every value 1 is 0; by at
// least the proxy's raise when it moves).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_error_codes.h"
#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/honest_rows_cases.h"
#include "tests/support/test_util.h"

namespace honest_rows_esql_test {
namespace {

using esqltest::set_var;
using esqltest::sqlda;
using honest_rows::Outcome;
using wire::DamagingProxy;

constexpr int64_t kRows = 250;
constexpr int64_t kManyRows = 1000;  // for arrays of 100
constexpr int kPrefetchRows = 5;
// What the proxy's raised value 1 adds to the server's own.
constexpr int64_t kRaise = 1000000;
// The open option of a keyset-driven cursor.
constexpr int kKeyset = 0x0080;
constexpr int kSetRows = 1500;

std::string name_of(int64_t id) { return "row " + std::to_string(id); }

union Name {
    sqlda_varying v;
    char bytes[2 + 32];
};

struct Path {
    const char* name;
    int array;  // 0: dbpp_fetch
    int options;
    const char* table;
    int64_t rows;
};

constexpr Path kKeysetRows{"keyset-driven, a row at a time", 0, kKeyset, "t", kRows};
constexpr Path kKeyset10{"keyset-driven, arrays of 10", 10, kKeyset, "t", kRows};
constexpr Path kKeyset100{"keyset-driven, arrays of 100", 100, kKeyset, "many", kManyRows};
const Path kAllPaths[] = {
    kKeysetRows, kKeyset10, kKeyset100,
    {"a row at a time", 0, 0, "t", kRows},
    {"arrays of 100", 100, 0, "many", kManyRows},
};

// What value 1 may do to the running total in one call: the server's own
// count never takes it back; 0 in every reply leaves it where it was; a
// proxy's raise moves it by at least the raise, or not at all (a call the
// cache served).
class Total {
public:
    Total(const honest_rows::Case& k, SQLCA* ca) : k_(k), ca_(ca), before_(ca->counters[1]) {}
    // After a call named `what`: what went wrong with the total, or "".
    std::string check(const char* what) {
        const int64_t moved = int64_t{ca_->counters[1]} - before_;
        before_ = ca_->counters[1];
        moved_ += moved;
        std::string why;
        if (!k_.recount && moved < 0) why = "went back";
        else if (k_.recount && k_.count == DamagingProxy::Count::zero && moved != 0) why = "moved with value 1 of 0";
        else if (k_.recount && k_.count == DamagingProxy::Count::raised && moved != 0 && moved < kRaise &&
                 ca_->counters[1] != INT32_MAX)
            why = "moved by less than value 1";
        return why.empty() ? "" : std::string(what) + ": the running total " + why + " (" + std::to_string(moved) + ")";
    }

    // What the calls so far added up to.
    int64_t moved() const { return moved_; }

private:
    const honest_rows::Case& k_;
    SQLCA* ca_;
    int64_t before_;
    int64_t moved_ = 0;
};

// One walk over a table's rows on a connection of its own.
class Walk {
public:
    Walk(const std::string& text, const Path& path, const honest_rows::Case& k) : path_(path), k_(k) {
        EXPECT_EQ(db_init(&ca_), 1);
        connected_ = db_string_connect(&ca_, text.c_str()) == 1;
        if (!connected_) {
            failed();
            return;
        }
        total_ = std::make_unique<Total>(k, &ca_);
        int16_t n = 0;
        const std::string sql = std::string("SELECT id, name FROM ") + path.table + " ORDER BY id";
        dbpp_prepare(&ca_, nullptr, nullptr, &n, sql.c_str(), nullptr, 0);
        note_total("prepare");
        if (ca_.code == 0) {
            dbpp_open(&ca_, "honest", nullptr, nullptr, &n, nullptr, 0, 0, path.options);
            note_total("open");
        }
        if (ca_.code != 0) failed();
    }
    ~Walk() {
        if (connected_) dbpp_disconnect(&ca_, nullptr);
        EXPECT_EQ(db_fini(&ca_), 1);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    bool open() const { return !o_.failed; }

    Outcome walk() {
        if (o_.failed) return o_;
        if (path_.array == 0) rows();
        else arrays();
        return o_;
    }

    // After the cursor's close, what the connection answers for the rows
    // the table holds.
    std::string kept() {
        if (!connected_) return "<not connected>";
        dbpp_close(&ca_, "honest");
        if (ca_.code != 0) return "<close " + std::to_string(ca_.code) + ">";
        return esqltest::one(&ca_, std::string("SELECT count(*) FROM ") + path_.table);
    }

    // What the counters said that they should not have.
    std::string counters() const {
        // The raise of every reply reaches the total: at least one came.
        if (counters_.empty() && total_ != nullptr && k_.recount && k_.count == DamagingProxy::Count::raised &&
            total_->moved() < kRaise)
            return "the running total moved by " + std::to_string(total_->moved()) + " with value 1 raised";
        return counters_;
    }

private:
    // Enough calls for every row and every gone row once, and some.
    int64_t call_limit() const { return 2 * path_.rows + 20; }

    void rows() {
        int32_t id = 0;
        Name name;
        esqltest::Sqlda out = sqlda(2);
        set_var(out.get(), 0, SQLDA_INT, 4, &id);
        set_var(out.get(), 1, SQLDA_VARTEXT, sizeof name, &name);
        for (int64_t calls = 0; calls < call_limit(); ++calls) {
            id = -1;
            memset(&name, 'Q', sizeof name);
            *out->var[0].indicator = *out->var[1].indicator = 77;
            dbpp_fetch(&ca_, "honest", 0, 1, out.get(), 0, 0);
            note_total("dbpp_fetch");
            if (ca_.code == CS_WARN_ROW_NOT_FOUND) return;
            if (ca_.code == CS_ERR_ROW_ERROR) {
                if (ca_.counters[2] != 0) note("a gone row", "counters[2] " + std::to_string(ca_.counters[2]));
                o_.ids.push_back(Outcome::kGone);
                continue;
            }
            if (ca_.code != 0) {
                failed();
                return;
            }
            if (ca_.counters[2] != 1) note("a row", "counters[2] " + std::to_string(ca_.counters[2]));
            take(id, *out->var[0].indicator, name, *out->var[1].indicator);
        }
        o_.failed = true;
        o_.message = "the fetches never ended";
    }

    // The rows each array fetch reports (counters[2]) are taken, then a gone
    // row when it ended at one.
    void arrays() {
        const int n = path_.array;
        std::vector<int32_t> ids(n);
        std::vector<Name> names(n);
        esqltest::Sqlda out = sqlda(2 * n);
        for (int r = 0; r < n; ++r) {
            set_var(out.get(), 2 * r, SQLDA_INT, 4, &ids[r]);
            set_var(out.get(), 2 * r + 1, SQLDA_VARTEXT, sizeof names[r], &names[r]);
        }
        for (int64_t calls = 0; calls < call_limit(); ++calls) {
            std::fill(ids.begin(), ids.end(), -1);
            memset(names.data(), 'Q', names.size() * sizeof(Name));
            for (int v = 0; v < 2 * n; ++v) *out->var[v].indicator = 77;
            ca_.counters[2] = -1;
            dbpp_fetch_array(&ca_, "honest", 0, 1, out.get(), 0, 0, n);
            note_total("dbpp_fetch_array");
            const int32_t code = ca_.code;
            // "Not found" comes with no rows (an array cut short by the end
            // is a success); counters[2] is then what the end left unserved.
            if (code == CS_WARN_ROW_NOT_FOUND) return;
            const int32_t fetched = ca_.counters[2];
            if (fetched < 0 || fetched > n) {
                ++o_.wrong;
                return;
            }
            for (int r = 0; r < fetched; ++r)
                take(ids[r], *out->var[2 * r].indicator, names[r], *out->var[2 * r + 1].indicator);
            if (code == CS_ERR_ROW_ERROR) {
                o_.ids.push_back(Outcome::kGone);
                continue;
            }
            if (code != 0) {
                failed();
                return;
            }
        }
        o_.failed = true;
        o_.message = "the fetches never ended";
    }

    void take(int32_t id, int16_t id_indicator, const Name& name, int16_t name_indicator) {
        const bool whole = id_indicator == 0 && name_indicator == 0 && name.v.length <= sizeof name - 2 &&
                           std::string(name.v.bytes, name.v.length) == name_of(id);
        if (whole) o_.ids.push_back(id);
        else ++o_.wrong;
    }

    void note_total(const char* what) {
        if (total_ == nullptr) return;
        const std::string why = total_->check(what);
        if (!why.empty() && counters_.empty()) counters_ = why;
    }
    void note(const char* where, const std::string& what) {
        if (counters_.empty()) counters_ = std::string(where) + " at place " + std::to_string(o_.ids.size() + 1) + ": " + what;
    }

    void failed() {
        char message[256] = "";
        sqlerror_message(&ca_, message, sizeof message);
        o_.failed = true;
        o_.message = std::to_string(ca_.code) + " " + message;
    }

    const Path& path_;
    const honest_rows::Case& k_;
    SQLCA ca_{};
    bool connected_ = false;
    std::unique_ptr<Total> total_;
    Outcome o_;
    std::string counters_;
};

class HonestRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sandbox_ = new esqltest::Sandbox; }
    static void TearDownTestSuite() {
        delete plain_;
        delete sandbox_;
        plain_ = nullptr;
        sandbox_ = nullptr;
    }

    // The server of a case: one with its fixed choices shared by the
    // suite, or one drawing them from the case's seed, for the case alone.
    static esqltest::Server& server_for(uint64_t seed, std::unique_ptr<esqltest::Server>* own) {
        if (seed == 0 && plain_ != nullptr) return *plain_;
        const std::string value = std::to_string(seed);
        testing_util::ScopedEnv seeded("ZRV_STANDIN_SEED", seed != 0 ? value.c_str() : nullptr);
        auto s = std::make_unique<esqltest::Server>("honest_esql" + (seed != 0 ? "_s" + value : std::string()));
        EXPECT_TRUE(s->started());
        fill(*s);
        if (seed == 0) {
            plain_ = s.release();
            return *plain_;
        }
        *own = std::move(s);
        return **own;
    }

    static void fill(esqltest::Server& s) {
        esqltest::ConnectedClient c(s);
        for (const Path* p : {&kKeysetRows, &kKeyset100}) refill(&c, p->table, p->rows);
        c.run("CREATE TABLE m(id INT PRIMARY KEY, part INT)");
        c.run("INSERT INTO m WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
              std::to_string(3 * kSetRows) + ") SELECT x, (x - 1) / " + std::to_string(kSetRows) + " FROM n");
        c.commit();
    }

    static void refill(esqltest::ConnectedClient* c, const std::string& table, int64_t rows) {
        (void)c->code(("DROP TABLE " + table).c_str());
        c->run("CREATE TABLE " + table + "(id INT PRIMARY KEY, name VARCHAR(20))");
        c->run("INSERT INTO " + table + " WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
               std::to_string(rows) + ") SELECT x, 'row ' || x FROM n");
        c->commit();
    }

    static void run(const std::vector<const Path*>& paths, const std::vector<honest_rows::Case>& cases) {
        for (const honest_rows::Case& k : cases) {
            std::unique_ptr<esqltest::Server> own;
            esqltest::Server& server = server_for(k.seed, &own);
            ASSERT_TRUE(server.started());
            std::unique_ptr<DamagingProxy> proxy;
            if (k.recount) proxy = std::make_unique<DamagingProxy>(server.port(), k.count);
            const std::string text = "UID=DBA;PWD=sql;ENG=" + server.name() + ";PROWS=" +
                                     std::to_string(kPrefetchRows) + ";" +
                                     esqltest::links(proxy != nullptr ? proxy->port() : server.port());
            for (const Path* path : paths) {
                SCOPED_TRACE(std::string(path->name) + ": " + k.name);
                Walk w(text, *path, k);
                if (!k.deleted.empty() && w.open()) {
                    esqltest::ConnectedClient other(server);
                    std::string list;
                    for (int64_t r : k.deleted) list += (list.empty() ? "" : ", ") + std::to_string(r);
                    other.run(std::string("DELETE FROM ") + path->table + " WHERE id IN (" + list + ")");
                    other.commit();
                }
                const Outcome o = w.walk();
                EXPECT_TRUE(honest_rows::judge(o, path->rows, k.deleted));
                EXPECT_EQ(w.counters(), "");
                EXPECT_EQ(w.kept(), std::to_string(path->rows - static_cast<int64_t>(k.deleted.size())));
                if (!k.deleted.empty()) {
                    esqltest::ConnectedClient c(server);
                    refill(&c, path->table, path->rows);
                }
            }
            if (proxy != nullptr) {
                EXPECT_FALSE(proxy->saw_compressed());
                EXPECT_GT(proxy->damaged(), 0);
            }
        }
    }

    static esqltest::Sandbox* sandbox_;
    static esqltest::Server* plain_;
};

esqltest::Sandbox* HonestRows::sandbox_ = nullptr;
esqltest::Server* HonestRows::plain_ = nullptr;

TEST_F(HonestRows, RowsDeletedUnderAKeysetCursorComeAsGoneAtTheirPlaces) {
    for (const Path* path : {&kKeysetRows, &kKeyset10, &kKeyset100}) {
        const int64_t rowset = path->array == 0 ? 1 : path->array;
        run({path}, honest_rows::deletions(rowset, kPrefetchRows * rowset, path->rows));
    }
}

TEST_F(HonestRows, EveryChoiceOfTheServerGivesEveryRowOnEveryPath) {
    std::vector<const Path*> paths;
    for (const Path& p : kAllPaths) paths.push_back(&p);
    run(paths, honest_rows::choices());
}

// Two and three result sets of one statement, on a plain and a
// keyset-driven cursor, in arrays of 100: each set whole after
// dbpp_resume, then 105.
TEST_F(HonestRows, ResumeDeliversEveryResultSetWhole) {
    for (const honest_rows::Case& k : honest_rows::choices()) {
        std::unique_ptr<esqltest::Server> own;
        esqltest::Server& server = server_for(k.seed, &own);
        ASSERT_TRUE(server.started());
        std::unique_ptr<DamagingProxy> proxy;
        if (k.recount) proxy = std::make_unique<DamagingProxy>(server.port(), k.count);
        const std::string text = "UID=DBA;PWD=sql;ENG=" + server.name() + ";PROWS=" + std::to_string(kPrefetchRows) +
                                 ";" + esqltest::links(proxy != nullptr ? proxy->port() : server.port());
        for (const int options : {0, kKeyset}) {
            for (const int sets : {2, 3}) {
                SCOPED_TRACE(k.name + ", " + std::to_string(sets) + " result sets" +
                             (options != 0 ? ", keyset-driven" : ""));
                esqltest::ConnectedClient c(text);
                std::string sql;
                for (int part = 0; part < sets; ++part)
                    sql += "SELECT id, part FROM m WHERE part = " + std::to_string(part) + " ORDER BY id;";
                int16_t n = 0;
                dbpp_prepare(&c.ca, nullptr, nullptr, &n, sql.c_str(), nullptr, 0);
                ASSERT_EQ(c.ca.code, 0);
                dbpp_open(&c.ca, "sets", nullptr, nullptr, &n, nullptr, 0, 0, options);
                ASSERT_EQ(c.ca.code, 0);
                constexpr int kArray = 100;
                int32_t values[2 * kArray];
                esqltest::Sqlda out = sqlda(2 * kArray);
                for (int v = 0; v < 2 * kArray; ++v) set_var(out.get(), v, SQLDA_INT, 4, &values[v]);
                for (int part = 0; part < sets; ++part) {
                    if (part > 0) {
                        dbpp_resume(&c.ca, "sets");
                        ASSERT_EQ(c.ca.code, 0) << "set " << part;
                    }
                    Outcome o;
                    for (int calls = 0; calls < kSetRows; ++calls) {
                        memset(values, 0xff, sizeof values);
                        dbpp_fetch_array(&c.ca, "sets", 0, 1, out.get(), 0, 0, kArray);
                        if (c.ca.code == CS_WARN_ROW_NOT_FOUND) break;
                        if (c.ca.code != 0 || c.ca.counters[2] < 0 || c.ca.counters[2] > kArray) {
                            o.failed = true;
                            o.message = "code " + std::to_string(c.ca.code) + ", counters[2] " +
                                        std::to_string(c.ca.counters[2]);
                            break;
                        }
                        for (int r = 0; r < c.ca.counters[2]; ++r) {
                            if (values[2 * r + 1] == part) o.ids.push_back(values[2 * r] - part * kSetRows);
                            else ++o.wrong;
                        }
                    }
                    EXPECT_TRUE(honest_rows::judge(o, kSetRows, {})) << "set " << part;
                }
                dbpp_resume(&c.ca, "sets");
                EXPECT_EQ(c.ca.code, CS_WARN_NO_RESULT_SET);
                EXPECT_EQ(esqltest::one(&c.ca, "SELECT count(*) FROM m"), std::to_string(3 * kSetRows));
            }
        }
    }
}

}  // namespace
}  // namespace honest_rows_esql_test
