// The data copy of one table with each of its allocations failing in turn,
// each run in a forked child of its own (tests/esql/fail_loop.h) that
// connects both sides first: the table is copied whole, or it fails and
// says so (a report, and result 0 or the trap); a short copy never passes
// for a copied one, and nothing is leaked (the child's leak check). And a
// batch whose descriptor cannot be had is a failure, never the end of the
// rows.
#include <string>

#include "tests/cmdseq/fail_at.h"
#include "tests/esql/fail_loop.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/unload_sequence.h"

namespace reload_copy_alloc_test {
namespace {

using unload_test::trapped;

enum Verdict : int {
    kWhole = 0,       // copied, every row whole
    kFailed = 2,      // reported, and the copy said it failed
    kWrong = 10,      // anything else: above all a short copy called copied
};

class ReloadCopyAlloc : public unload_test::UnloadTest {};

TEST_F(ReloadCopyAlloc, EachAllocationOfATableFailingInTurn) {
    start("", {"-zr-reply", "user.DBA=sql"});
    const std::string table =
        "CREATE TABLE \"DBA\".\"t\" (\"k\" integer PRIMARY KEY, \"v\" varchar(10), \"l\" long varchar)";
    const std::string source = scriptrun_rig::fresh_database(server(), sandbox_.dir(), "asrc");
    const std::string target = scriptrun_rig::fresh_database(server(), sandbox_.dir(), "adst");
    scriptrun_rig::run_all(source, {table, "INSERT INTO \"DBA\".\"t\" VALUES (1, 'one', 'short')",
                                    "INSERT INTO \"DBA\".\"t\" VALUES (2, NULL, substr(hex(randomblob(15000)), 1, "
                                    "30000))"});
    scriptrun_rig::run_all(target, {table});
    const std::string whole = "SELECT count(*) || ':' || sum(length(l)) FROM \"DBA\".\"t\"";
    {
        esqltest::ConnectedClient s(source);
        ASSERT_EQ(esqltest::one(&s.ca, whole), "2:30005");
    }
    // Every allocation under scripts/soak; every thirteenth in the ordinary
    // run, where each run's fork, connects and leak check take their time.
    const int stride = testing_util::loop_count(13, 1);
    const auto codes = esqltest::each_failed_allocation(6000, [&](int at) {
        UnloadParms block = unload_test::unload_block(source, "", "");
        block.reload_file_name = nullptr;
        block.data_directory = nullptr;
        UnloadContext context{};
        FillUnloadContextHead(&context, &block);
        context.source = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                                  source.c_str(), 0);
        context.target = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                                  target.c_str(), 0);
        int code = kWrong;
        if (context.source != nullptr && context.target != nullptr &&
            trapped([&] {
                (void)context.target->execute("DELETE FROM \"DBA\".\"t\"");
                (void)context.target->commit();
            }) == 0) {
            (void)reports();
            int result = -1;
            int status = 0;
            {
                cmdseq_test::FailAt fail(at);
                status = trapped([&] { result = CopyTableData(&context); });
                if (!fail.reached()) {
                    CleanupUnloadContext(&context);
                    return esqltest::kNotReached;
                }
            }
            const bool reported = !reports().empty();
            esqltest::ConnectedClient t(target);
            const std::string rows = esqltest::one(&t.ca, whole);
            if (status == 0 && result == 1)
                code = rows == "2:30005" ? kWhole : kWrong;
            else if ((status == 1 || result == 0) && reported)
                code = kFailed;
        }
        CleanupUnloadContext(&context);
        return code;
    }, stride);
    std::set<int> seen(codes.begin(), codes.end());
    EXPECT_EQ(seen.count(kWrong), 0u) << ::testing::PrintToString(codes);
    EXPECT_EQ(seen.count(esqltest::kLeaked), 0u) << ::testing::PrintToString(codes);
    EXPECT_EQ(seen.count(kFailed), 1u) << ::testing::PrintToString(codes);
}

TEST_F(ReloadCopyAlloc, ABatchWithoutItsDescriptorFailsAndTheKindStaysUsable) {
    start();
    sql("CREATE TABLE b (k INT PRIMARY KEY, v VARCHAR(10))");
    sql("INSERT INTO b VALUES (1, 'one')");
    sql("INSERT INTO b VALUES (2, 'two')");
    UnloadConnection* c = connect();
    ASSERT_EQ(c->openCursor(UNLOAD_CURSOR_TABLEDATA, "SELECT k, v FROM b ORDER BY k"), 1);
    (void)reports();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int32_t fetched = 0;
        {
            // The batch descriptor.
            cmdseq_test::FailAt fail(1);
            EXPECT_EQ(trapped([&] { fetched = c->fetchArray(UNLOAD_CURSOR_TABLEDATA, 1, 4); }), 0);
        }
        EXPECT_EQ(fetched, kUnloadFetchFailed);
        const std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), 1u) << ::testing::PrintToString(r);
        EXPECT_EQ(r[0].rfind("ID 5524:", 0), 0u) << r[0];
        EXPECT_TRUE(c->isOpen(UNLOAD_CURSOR_TABLEDATA));
    }
    // The rows are all still there.
    EXPECT_EQ(c->fetchArray(UNLOAD_CURSOR_TABLEDATA, 1, 4), 2);
    const SQLDA* d = c->batchDescriptor(UNLOAD_CURSOR_TABLEDATA);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 8);
    EXPECT_EQ(std::string(static_cast<const char*>(d->var[3].data) + 2, 3), "two");
    EXPECT_EQ(c->fetchArray(UNLOAD_CURSOR_TABLEDATA, 0, 4), 0);
}

}  // namespace
}  // namespace reload_copy_alloc_test
