// The referential-integrity check after a download (sync_apply_table.h) on
// real fenro9 servers that enforce foreign keys and defer them to the
// commit: an orphan left by a parent deleted at the server is found, heard
// by both RI hooks and deleted, and the commit succeeds; a chain of three
// tables is cleaned level by level; a violation the check cannot place, a
// key it cannot find and a failing hook; and a violation the resolver has
// no rows for ends the check instead of looping.
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/sync/apply/apply_rig.h"

namespace apply_ri_test {
namespace {

using apply_rig::ApplyTest;
using apply_rig::Applied;
using apply_rig::column;
using apply_rig::hook;
using apply_rig::K;
using apply_rig::N;
using apply_rig::quiet;
using apply_rig::Table;
using Rows = std::vector<std::string>;
using vostras_test::id_text;

struct SorterDeleter {
    void operator()(TableSortBase* s) const { delete s; }
};
using Sorter = std::unique_ptr<TableSortBase, SorterDeleter>;

class ApplyRI : public ApplyTest {
protected:
    // Parent p and child c (its pid references p).
    void SetUp() override {
        ApplyTest::SetUp();
        p_ = std::make_unique<Table>(30, "p", std::vector<SyncColumn>{column(1, "id", 2, 0, K)});
        c_ = std::make_unique<Table>(31, "c", std::vector<SyncColumn>{column(1, "id", 2, 0, K), column(2, "pid", 2, 0, N)});
        c_->reference("p", 30, {{1, 2}});
    }
    std::vector<std::string> parentChild() {
        return {"create table p( id integer not null primary key )",
                "create table c( id integer not null primary key, pid integer references p(id) )",
                "insert into p values (1)", "insert into p values (2)", "insert into c values (1, 1)",
                "insert into c values (2, 1)", "insert into c values (3, 2)"};
    }
    // The synchronisation's tables in order.
    Sorter sorter(const std::vector<Table*>& tables) {
        Sorter s(new TableSorter(1, static_cast<uint32_t>(tables.size())));
        for (Table* t : tables) {
            bool added = false;
            EXPECT_NE(s->addTable(&t->t, &added), nullptr);
        }
        return s;
    }
    // Deletes p's row 1 as the server's download says, with foreign keys
    // deferred to the commit.
    void deleteParent() {
        ASSERT_EQ(SetWaitForCommit(db_), 1);
        const Applied a = apply(*p_, served("table p 2\ndelete 1\nend\n", p_->bits()));
        ASSERT_EQ(a.status, 0) << testing::PrintToString(reports());
        ASSERT_EQ(a.deletes, 1u);
    }
    int32_t commit() {
        (void)ToolSqlCommit(&db_->ca);
        return db_->ca.code;
    }
    int checks() { return sent("call qv_check_commit( tzap, kzap )"); }

    std::unique_ptr<Table> p_, c_;
};

TEST_F(ApplyRI, AnOrphanIsHeardByBothHooksDeletedAndTheCommitSucceeds) {
    std::vector<std::string> s = parentChild();
    s.push_back(hook("download_ri_violation"));
    s.push_back(quiet("download_log_ri_violation"));
    prepare(s, {p_.get(), c_.get()});
    deleteParent();
    Sorter order = sorter({p_.get(), c_.get()});
    EXPECT_EQ(ResolveDownloadRIViolations(db_, &manager_, order.get(), SYNC_VERBOSE_MIN), 1);
    EXPECT_EQ(texts("select id from c order by id"), Rows{"3"});
    EXPECT_EQ(logged(), (Rows{"download_ri_violation|Foreign key table|c", "download_ri_violation|Primary key table|p",
                              "download_ri_violation|Role name|p"}));
    // The logging hook ran on a connection of its own with the same three.
    EXPECT_EQ(executed("download_log_ri_violation"), 1);
    EXPECT_EQ(filled("Foreign key table", "c"), 2);
    EXPECT_EQ(filled("Primary key table", "p"), 2);
    EXPECT_EQ(filled("Role name", "p"), 2);
    EXPECT_EQ(sync_db_test::warnings(), Rows{id_text(9045, {"c", "p"})});
    EXPECT_EQ(checks(), 2);
    EXPECT_EQ(commit(), 0);
    EXPECT_EQ(reports(), Rows{});
}

// c references b references a: deleting a's row orphans b's rows, and
// deleting those orphans c's; c's foreign key comes back once its parent's
// orphans are gone, and each pass deletes rows, so the check goes on.
TEST_F(ApplyRI, AChainOfThreeTablesIsCleanedLevelByLevel) {
    Table a(40, "a", {column(1, "id", 2, 0, K)});
    Table b(41, "b", {column(1, "id", 2, 0, K), column(2, "aid", 2, 0, N)});
    Table c(42, "c", {column(1, "id", 2, 0, K), column(2, "bid", 2, 0, N)});
    b.reference("a", 40, {{1, 2}});
    c.reference("b", 41, {{1, 2}});
    prepare({"create table a( id integer not null primary key )",
             "create table b( id integer not null primary key, aid integer references a(id) )",
             "create table c( id integer not null primary key, bid integer references b(id) )",
             "insert into a values (1)", "insert into a values (2)", "insert into b values (1, 1)",
             "insert into b values (2, 2)", "insert into c values (1, 1)", "insert into c values (2, 2)"},
            {&a, &b, &c});
    ASSERT_EQ(SetWaitForCommit(db_), 1);
    // b's row 2 goes first, so c's row 2 is an orphan before a's row goes.
    ASSERT_EQ(apply(b, served("table b 2 / 2?\ndelete 2\nend\n", b.bits())).status, 0);
    ASSERT_EQ(apply(a, served("table a 2\ndelete 1\nend\n", a.bits())).status, 0);
    Sorter order = sorter({&a, &b, &c});
    EXPECT_EQ(ResolveDownloadRIViolations(db_, &manager_, order.get(), 0), 1);
    EXPECT_EQ(count("select count(*) from b"), 0);
    EXPECT_EQ(count("select count(*) from c"), 0);
    EXPECT_GE(checks(), 3);
    EXPECT_EQ(commit(), 0);
}

// Places the check cannot resolve leave the commit to refuse; a failing
// hook fails the download.
TEST_F(ApplyRI, AViolationTheCheckCannotPlaceIsLeftToTheCommit) {
    struct Case {
        const char* name;
        bool child_listed;
        bool child_key;
        bool failing_hook;
        int result;
        Rows messages;
    };
    const Case cases[] = {
        {"child not in the download", false, true, false, 1, {id_text(13758, {"c", "p", "c"})}},
        {"foreign key unknown", true, false, false, 1, {id_text(13759, {"c", "p"})}},
        {"hook fails", true, true, true, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> s = parentChild();
        if (k.failing_hook) s.push_back(hook("download_ri_violation", apply_rig::kFail));
        Table bare(31, "c", {column(1, "id", 2, 0, K), column(2, "pid", 2, 0, N)});
        Table* child = k.child_key ? c_.get() : &bare;
        prepare(s, {p_.get(), child});
        deleteParent();
        sync_db_test::messages().clear();
        Sorter order = k.child_listed ? sorter({p_.get(), child}) : sorter({p_.get()});
        EXPECT_EQ(ResolveDownloadRIViolations(db_, &manager_, order.get(), 0), k.result);
        EXPECT_EQ(sync_db_test::messages(), k.messages);
        EXPECT_EQ(count("select count(*) from c"), 3);
        if (k.result == 1) {
            EXPECT_EQ(commit(), -194);
        }
        (void)reports();
        restoreTables();
        manager_.destroy();
        DestroySyncDatabase(db_, 1);
        db_ = nullptr;
        server_.reset();
    }
}

// The database keeps naming a violation the resolver finds no row for: one
// pass that deletes nothing ends the check, where it used to ask again
// without end.
TEST_F(ApplyRI, AViolationWithoutOrphanRowsEndsTheCheckAfterOnePass) {
    prepare(parentChild(), {p_.get(), c_.get()},
            "match select tzap, kzap from sys.dummy\nrows=SELECT 'c', 'p'\n");
    Sorter order = sorter({p_.get(), c_.get()});
    EXPECT_EQ(ResolveDownloadRIViolations(db_, &manager_, order.get(), 0), 1);
    EXPECT_EQ(checks(), 1);
    EXPECT_EQ(count("select count(*) from c"), 3);
    EXPECT_EQ(reports(), Rows{});
}

}  // namespace
}  // namespace apply_ri_test
