// Fetches in every direction against the real stand-in server, checked
// against a model of the result set: random sequences of relative,
// absolute and from-the-end fetches, one row and arrays, with and without
// output variables, with the variables bound anew now and then, under
// several prefetch sizes, budgets and with prefetching off. Every
// configuration must give the model's rows, codes and indicators, the
// server must agree with the client on the position after every step, and
// the prefetch budget must hold.
#include <random>

#include "tests/cmdseq/fetch_rig.h"
#include "tests/support/test_util.h"

namespace csrig {
namespace {

constexpr int kRows = 40;
constexpr uint16_t kArray = 8;

struct Config {
    const char* name;
    std::string connection;
    uint16_t options;  // cursor options (0x0004: no prefetch)
};

std::vector<Config> configs() {
    std::vector<Config> out;
    for (int rows : {3, 10, 1000})
        for (int kb : {4, 512}) {
            const std::string base = "PROWS=" + std::to_string(rows) + ";PBUF=" + std::to_string(kb) + ";";
            out.push_back({"prefetch", base, 0});
            out.push_back({"no prefetch", base, CS_CURSOR_OPT_NO_PREFETCH});
        }
    out.push_back({"no multi-row", "DMRF=YES;", 0});
    return out;
}

std::vector<CursorModel::Step> random_steps(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<CursorModel::Step> steps;
    for (int i = 0; i < count; ++i) {
        CursorModel::Step s;
        const int kind = pick(0, 9);
        if (kind < 6) {
            // Mostly forward, as applications read.
            s.offset = pick(0, 9) < 7 ? 1 : pick(-4, 6);
        } else if (kind < 8) {
            s.absolute = true;
            s.offset = pick(1, kRows + 2);
        } else {
            s.absolute = true;
            s.offset = -pick(1, kRows + 2);
        }
        s.values = pick(0, 5) != 0;
        if (s.values && pick(0, 2) == 0) {
            s.first_row = static_cast<uint16_t>(pick(0, 2));
            s.rows = static_cast<uint16_t>(pick(1, kArray - s.first_row));
        }
        steps.push_back(s);
    }
    return steps;
}

class FetchModelTest : public FetchServerTest {};

TEST_F(FetchModelTest, EveryConfigurationFollowsTheModel) {
    start();
    ASSERT_TRUE(server->started());
    {
        a_cmdseq_conn* maker = connect();
        ASSERT_NE(maker, nullptr);
        make_table(maker, kRows);
        disconnect_all();
    }
    const uint32_t name_lengths[] = {20, 8, 30};
    // One fixed sequence in the ordinary run; the soak adds many more.
    const int sequences = testing_util::loop_count(1, 40);
    std::vector<std::pair<int, Config>> runs;
    for (int seq = 0; seq < sequences; ++seq)
        for (const Config& config : configs()) runs.emplace_back(seq, config);
    for (const auto& [seq, config] : runs) {
        const std::vector<CursorModel::Step> steps = random_steps(2112 + static_cast<uint32_t>(seq), 90);
        SCOPED_TRACE(config.name + (" " + config.connection) + " sequence " + std::to_string(seq));
        a_cmdseq_conn* conn = connect(config.connection);
        ASSERT_NE(conn, nullptr);
        a_cmdseq_cursor* c = open_query(conn, kQuery, config.options);
        ASSERT_TRUE(c->state_flags & CS_CURSOR_OPEN);
        LogFollower log(server->log_path());
        (void)log.fresh();
        const uint64_t limit = static_cast<uint64_t>(env.prefetch_budget) * 3 / 2;
        CursorModel model;
        model.n = kRows;
        auto vars = std::make_unique<RowVars>(kArray, name_lengths[0]);
        for (size_t i = 0; i < steps.size(); ++i) {
            const CursorModel::Step& s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + (s.absolute ? " absolute " : " relative ") +
                         std::to_string(s.offset) + " rows " + std::to_string(s.rows) + " first " +
                         std::to_string(s.first_row) + (s.values ? "" : " no values"));
            // Bound anew now and then, to a longer or shorter name.
            if (i % 17 == 16) vars = std::make_unique<RowVars>(kArray, name_lengths[(i / 17) % 3]);
            vars->reset();
            const CursorModel::Expect x = model.apply(s);
            const FetchOutcome got = fetch(conn, c, s.values ? vars->set() : nullptr, s.offset, s.values ? s.rows : 1,
                                           s.first_row, s.absolute ? CS_FETCH_REQ_ABSOLUTE : 0);
            ASSERT_EQ(got, x.outcome);
            for (size_t k = 0; k < x.delivered.size(); ++k) {
                const auto row = static_cast<uint16_t>(s.first_row + k);
                EXPECT_EQ(vars->id(row), x.delivered[k]) << "array row " << row;
                EXPECT_EQ(vars->name(row), "row " + std::to_string(x.delivered[k])) << "array row " << row;
                EXPECT_EQ(vars->indicator(0, row), 0);
            }
            if (x.fill_rest && !x.delivered.empty()) {
                for (uint16_t row = static_cast<uint16_t>(s.first_row + x.delivered.size());
                     row < s.first_row + s.rows; ++row) {
                    for (uint16_t col = 0; col < 3; ++col) {
                        EXPECT_EQ(vars->indicator(col, row), -1) << row;
                    }
                }
            }
            EXPECT_LE(env.prefetch_in_use, limit);
            // The next message tells the server where the client stands.
            ASSERT_EQ(ping(conn), CS_REQ_OK);
            ASSERT_EQ(log.position_of(c->handle), model.position);
        }
        // Prefetching saves round trips where it may run, and never runs
        // where it may not.
        if (config.options & CS_CURSOR_OPT_NO_PREFETCH || config.connection.find("DMRF") != std::string::npos)
            EXPECT_EQ(log.prefetches(), 0u);
        else
            EXPECT_GT(log.prefetches(), 0u);
        ASSERT_EQ(close(conn, c, "c1"), CS_REQ_OK);
        EXPECT_EQ(env.prefetch_in_use, 0u);
        disconnect_all();
    }
}

}  // namespace
}  // namespace csrig
