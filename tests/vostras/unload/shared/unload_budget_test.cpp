// An application's own cursors around DBUnload, all through the real
// libtamso9.so and libvostra9.so in one process with a real fenro9: the
// unload's connections ask for a prefetch budget of their own (1 MiB), and
// the budget is the client environment's, which the application's
// connections share. Before several unloads and a rebuild, and after them,
// the application's cursor asks the server for the same rows per prefetch:
// with the client's default budget, and with a larger budget its own
// connection set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace unload_budget_test {
namespace {

constexpr int kRows = 300;
constexpr int kText = 2000;
constexpr const char* kFew = "CREATE TABLE few(k INT PRIMARY KEY, v VARCHAR(10))";

class UnloadBudget : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        server_ = sandbox_.server("bud");
        ASSERT_TRUE(server_->started());
        esqltest::ConnectedClient c(*server_);
        c.run("CREATE TABLE wide(k INT PRIMARY KEY, t VARCHAR(" + std::to_string(kText) + "))");
        c.run("INSERT INTO wide WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < " +
              std::to_string(kRows) + ") SELECT x, replace(hex(zeroblob(" + std::to_string(kText / 2) +
              ")), '0', 'w') FROM r");
        c.commit();
    }
    void TearDown() override { VostrasFini(&init_); }

    // The most rows one prefetch request of the item log asked for, from
    // line `from` on.
    unsigned most_rows_asked(size_t from) {
        const std::vector<std::string> lines = server_->process().log_lines();
        unsigned most = 0;
        for (size_t i = from; i < lines.size(); ++i) {
            const size_t at = lines[i].find("prefetch cursor=");
            const size_t rows = lines[i].find(" rows=", at);
            if (at == std::string::npos || rows == std::string::npos) continue;
            most = std::max(most, static_cast<unsigned>(strtoul(lines[i].c_str() + rows + 6, nullptr, 10)));
        }
        return most;
    }

    // The application's cursor over the table through its own connection,
    // every row fetched into a text variable as long as a value: the most
    // rows a prefetch asked for.
    unsigned application_prefetch(SQLCA* ca) {
        const size_t from = server_->process().log_lines().size();
        int16_t statement = 0;
        dbpp_prepare_describe(ca, nullptr, nullptr, &statement, "SELECT k, t FROM wide ORDER BY k", nullptr,
                              nullptr, DB_PREPARE_KIND(0, 0), 0);
        EXPECT_EQ(ca->code, 0);
        dbpp_open(ca, "app", nullptr, nullptr, &statement, nullptr, 0, 0, 0);
        EXPECT_EQ(ca->code, 0);
        SQLDA* d = alloc_sqlda(2);
        d->count = 2;
        d->var[0].type = SQLDA_INT;
        d->var[0].length = 4;
        d->var[1].type = SQLDA_VARTEXT;
        d->var[1].length = kText + 2;
        EXPECT_NE(fill_sqlda(d), nullptr);
        int fetched = 0;
        for (;;) {
            dbpp_fetch(ca, "app", DB_FETCH_RELATIVE, 1, d, 0, 0);
            if (ca->code != 0) break;
            ++fetched;
        }
        EXPECT_EQ(ca->code, 100);
        EXPECT_EQ(fetched, kRows);
        free_filled_sqlda(d);
        dbpp_close(ca, "app");
        dbpp_dropstmt(ca, nullptr, nullptr, &statement);
        return most_rows_asked(from);
    }

    // A new database on the server: its DBA string.
    std::string database(const std::string& name) {
        const std::string file = sandbox_.dir().file(name + ".db");
        esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + server_->reach() + ";DBN=utility_db");
        utility.run("CREATE DATABASE '" + file + "'");
        EXPECT_EQ(db_start_database(&utility.ca,
                                    (server_->reach() + ";DBN=" + name + ";DBF=" + file + ";AutoStop=NO").c_str()),
                  1);
        return "UID=DBA;PWD=sql;" + server_->reach() + ";DBN=" + name;
    }

    // An unload of a small database's data into data files and a copy of
    // it into a new one (two unload connections at once), each through
    // libvostra9.so.
    void unloads() {
        if (small_.empty()) {
            small_ = database("small");
            esqltest::ConnectedClient c(small_);
            c.run(kFew);
            c.run("INSERT INTO few VALUES (1, 'one'), (2, 'two')");
            c.commit();
        }
        const std::string data = sandbox_.dir().file("data" + std::to_string(++runs_));
        const std::string script = data + ".sql";
        UnloadParms block{};
        block.version = VOSTRAS_INTERFACE_VERSION;
        block.connection_string = small_.c_str();
        block.error_callback = vostras_test::record_text;
        block.message_callback = vostras_test::record_text;
        block.reload_file_name = script.c_str();
        block.data_directory = data.c_str();
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        block.options = DB_UNLOAD_NO_CONFIRM;
        EXPECT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(vostras_test::take_texts());
        const std::string target = database("copy" + std::to_string(runs_));
        esqltest::ConnectedClient(target).run(kFew);
        block.reload_file_name = nullptr;
        block.data_directory = nullptr;
        block.reload_connection_string = target.c_str();
        EXPECT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(vostras_test::take_texts());
    }

    esqltest::Sandbox sandbox_;
    vostras_test::ToolResources resources_;
    ToolInitParms init_{vostras_test::record_text};
    std::unique_ptr<esqltest::Server> server_;
    std::string small_;
    int runs_ = 0;
};

TEST_F(UnloadBudget, TheApplicationsCursorsPrefetchAsBeforeAfterUnloads) {
    struct Case {
        const char* what;
        const char* extra;  // on the application's own connection
    };
    for (const Case& c : {Case{"the client's default budget", "PrefetchRows=1000"},
                          Case{"a budget of the application's, above the unload's", "PrefetchRows=1000;PBUF=4096"}}) {
        SCOPED_TRACE(c.what);
        SQLCA ca{};
        ASSERT_EQ(db_init(&ca), 1);
        ASSERT_EQ(db_string_connect(&ca, server_->dba(c.extra).c_str()), 1) << ca.code;
        const unsigned before = application_prefetch(&ca);
        unloads();
        const unsigned after = application_prefetch(&ca);
        unloads();
        const unsigned again = application_prefetch(&ca);
        EXPECT_EQ(after, before);
        EXPECT_EQ(again, before);
        dbpp_disconnect(&ca, nullptr);
        EXPECT_EQ(db_fini(&ca), 1);
    }
}

// The interface option the unload's connections use, on SQLCAs of the
// test's: a holder's budget is everyone's while it lasts and goes when it
// ends; a budget another connection set meanwhile stays.
TEST_F(UnloadBudget, AKeptBudgetGoesWithItsSqlcaUnlessAnotherConnectionSetOneSince) {
    SQLCA app{}, holder{}, other{};
    ASSERT_EQ(db_init(&app), 1);
    ASSERT_EQ(db_string_connect(&app, server_->dba("PrefetchRows=1000").c_str()), 1);
    const unsigned plain = application_prefetch(&app);
    const auto hold = [&] {
        EXPECT_EQ(db_init(&holder), 1);
        db_interface_option(&holder, DB_OPTION_KEEP_PREFETCH_BUFFER, 1);
        EXPECT_EQ(holder.code, 0);
        EXPECT_EQ(db_string_connect(&holder, server_->dba("PrefetchBuffer=1024").c_str()), 1);
    };
    hold();
    const unsigned held = application_prefetch(&app);
    EXPECT_GT(held, plain);
    dbpp_disconnect(&holder, nullptr);
    EXPECT_EQ(db_fini(&holder), 1);
    EXPECT_EQ(application_prefetch(&app), plain);

    hold();
    EXPECT_EQ(db_init(&other), 1);
    EXPECT_EQ(db_string_connect(&other, server_->dba("PrefetchBuffer=4096").c_str()), 1);
    const unsigned others = application_prefetch(&app);
    EXPECT_GT(others, held);
    EXPECT_EQ(db_fini(&holder), 1);
    EXPECT_EQ(application_prefetch(&app), others);
    EXPECT_EQ(db_fini(&other), 1);
    EXPECT_EQ(application_prefetch(&app), others);
    EXPECT_EQ(db_fini(&app), 1);
}

}  // namespace
}  // namespace unload_budget_test
