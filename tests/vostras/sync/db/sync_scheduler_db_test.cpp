// The scheduler over a real catalogue on fenro9: groups resolved from the
// publication list, the options of each group's levels, the next-event
// loop with its long wait, lost subscriptions and the delay hook, under a
// held clock that the sleep callback moves on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixed_clock.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "utils/ut_keywords.h"
#include "utils/ut_minutes.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_scheduler.h"

namespace sync_db_test {
namespace {

using Rows = std::vector<std::string>;

// The first term is a whole number of days, 19676 times 86400 seconds, so the clock starts at noon
// UTC. An hourly schedule then first falls due at 1 pm, the time the long-wait test looks for in
// its message.
constexpr int64_t kStart = 1'700'006'400 + 12 * 3600;

// The sleep callback: moves the held clock on by what it was asked to
// sleep and answers from the test's list (1 once it is used up).
testing_util::FixedClock* g_clock = nullptr;
int64_t g_now = 0;
std::vector<uint32_t> g_sleeps;
std::vector<int> g_answers;
// A plain function handed over as a pointer, so its state is global and SetUp has to reset it.
// Milliseconds below a full second are dropped: 300000 moves the clock on by 300 s, but 999 would
// not move it. An answer of 1 lets the wait go on; the 0 used by the INFINITE test ends it.
int clock_sleep(uint32_t ms) {
    g_sleeps.push_back(ms);
    g_now += ms / 1000;
    g_clock->set(g_now);
    if (g_answers.empty()) return 1;
    const int a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

// A test calls catalogue(), then groups(), then init(), because init() hands over the list that
// groups() built and the connection that catalogue() opened. To set up a second time it must free
// s_ and blank it first; hooks_ is renewed by init() itself.
class SyncSchedulerDb : public SyncSqlTest {
protected:
    // g_clock points at this fixture's own clock, and g_now must begin at the same kStart as
    // clock_; otherwise the first sleep would make the time jump.
    void SetUp() override {
        SyncSqlTest::SetUp();
        g_clock = &clock_;
        g_now = kStart;
        g_sleeps.clear();
        g_answers.clear();
    }
    // gtest runs this after a failed ASSERT too, so the releases may meet members that were not
    // filled. They go before the base's TearDown, since the scheduler and the hooks were set up on
    // db_.
    void TearDown() override {
        FreeSyncScheduler(&s_);
        i_cs_FreeParms(&options_);
        hooks_.destroy();
        g_clock = nullptr;
        SyncSqlTest::TearDown();
    }

    // Tables t1..t3 in publications p1..p3: p1 and p2 subscribed by site
    // "one", p3 by site "two"; and the test's own statements.
    void catalogue(const std::function<void(replication_setup::ReplicationSetup&)>& more = {}) {
        start();
        sql("CREATE TABLE t1 (id INTEGER PRIMARY KEY)");
        sql("CREATE TABLE t2 (id INTEGER PRIMARY KEY)");
        sql("CREATE TABLE t3 (id INTEGER PRIMARY KEY)");
        sql("CREATE TABLE hook_log (event VARCHAR(64))");
        replication_setup::ReplicationSetup r;
        r.publication(1, "p1").article(1, "t1");
        r.publication(2, "p2").article(2, "t2");
        r.publication(3, "p3").article(3, "t3");
        // The arguments begin with the subscription's id, the publication's id and the site. Tests
        // later delete or update a row of SYS.SYSSYNC by that first number.
        r.sync_row(1, 1, "one").sync_row(2, 2, "one").sync_row(3, 3, "two");
        if (more) more(r);
        setup(r);
        connected();
    }
    // The publication list of the texts (each "publications" or
    // "publications|group options").
    void groups(const std::vector<std::string>& texts) {
        // "p1|SV=group" gives the publications "p1" and the options "SV=group"; a text without a
        // bar is all publications, since substr(0, npos) takes the whole string. The nodes keep
        // bare pointers into names_ and group_options_ and to one another, so the vectors get
        // their full size before the second loop. Growing one later would leave those pointers
        // dangling.
        texts_ = texts;
        nodes_.assign(texts.size(), SyncPublicationNode{});
        names_.assign(texts.size(), "");
        group_options_.assign(texts.size(), "");
        for (size_t i = 0; i < texts.size(); ++i) {
            const size_t bar = texts[i].find('|');
            names_[i] = texts[i].substr(0, bar);
            if (bar != std::string::npos) group_options_[i] = texts[i].substr(bar + 1);
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            nodes_[i].publication = names_[i].c_str();
            nodes_[i].extended_options = group_options_[i].empty() ? nullptr : group_options_[i].c_str();
            nodes_[i].next = i + 1 < texts.size() ? &nodes_[i + 1] : nullptr;
        }
        block_.publication_list = nodes_.empty() ? nullptr : nodes_.data();
    }
    // Returns what InitSyncScheduler returned: 0 on success, 1 in the failures tested here. It may
    // be called several times in a test; what the test put into the other fields of block_ and
    // context_ stays in force.
    int init(const char* site_name = nullptr) {
        site(site_name);
        block_.version = 9022;
        block_.error_callback = vostras_test::record_text;
        block_.message_callback = record_message;
        block_.warning_callback = record_warning;
        block_.stream_error_callback = vostras_test::record_text;
        context_.error_callback = vostras_test::record_text;
        context_.message_callback = record_message;
        context_.verbose_word = &context_.verbose;
        hooks_.destroy();
        hooks_.init(&block_, db_, &context_);
        // cancel_ and wake_ go in by address, so a test can read afterwards what the wait left
        // there: cancel_ is 1 once the callback has answered 0.
        adapter_ = SyncSleepAdapter{&cancel_, &wake_, &clock_sleep};
        return InitSyncScheduler(&s_, &block_, db_, hover_scan_, &adapter_, &options_, &scan_, &context_, &hooks_,
                                 &stop_);
    }
    // Follows the links from the head, so the groups come in the order in which their events stand
    // in the queue.
    std::vector<SyncGroup*> queued() const {
        std::vector<SyncGroup*> v;
        for (SyncEvent* e = s_.queue; e != nullptr; e = e->next) v.push_back(e->group);
        return v;
    }
    // Uses a connection of its own and commits, so that the scheduler's connection finds the
    // procedure. An empty body leaves a hook that does nothing but record its call in hook_log,
    // where hook_calls() counts it.
    void hook_procedure(const std::string& event, const std::string& body) {
        esqltest::ConnectedClient c(server());
        c.run("create procedure DBA.sp_hook_morvetta_" + event + "() begin insert into hook_log values('" + event +
              "'); " + body + " end");
        c.commit();
    }
    int hook_calls(const std::string& event) {
        esqltest::ConnectedClient c(server());
        const std::string q = "select count(*) from hook_log where event = '" + event + "'";
        return std::stoi(c.value(q.c_str()));
    }

    testing_util::FixedClock clock_{kStart};
    SyncParms block_{};
    SyncContext context_{};
    LogScanParms scan_{};
    a_cs_parms options_{};
    SyncHookManager hooks_{};
    SyncScheduler s_{};
    SyncSleepAdapter adapter_{};
    int32_t cancel_ = 0, wake_ = 0;
    int stop_ = 0;
    SyncHoverScan hover_scan_ = nullptr;
    std::vector<std::string> texts_, names_, group_options_;
    std::vector<SyncPublicationNode> nodes_;
};

TEST_F(SyncSchedulerDb, GroupsRunOnceEachInTheirOrderAndTheRunEndsWhenTheQueueIsEmpty) {
    catalogue();
    groups({"p1", "p2 , p1"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    ASSERT_EQ(s_.group_count, 2u);
    // Three, because p1 counts once in each group: one publication in the first and two in the
    // second. The hook map below holds just the two different ones.
    EXPECT_EQ(s_.publication_count, 3u);
    EXPECT_EQ(s_.groups[1].first.publication_id, 2u);
    ASSERT_NE(s_.groups[1].first.next, nullptr);
    EXPECT_STREQ(s_.groups[1].first.next->name, "p1");
    EXPECT_STREQ(SyncGroupText(&s_.groups[1]), "p2 , p1");
    // Same site: hovering, the default period; the hook map by id, once each.
    EXPECT_EQ(s_.hovering, 1);
    EXPECT_EQ(s_.polling_period, 60u);
    ASSERT_EQ(hooks_.map_count, 2u);
    EXPECT_STREQ(hooks_.map[0].name, "p1");
    EXPECT_STREQ(hooks_.map[1].name, "p2");
    // Both due at once, in the list's order.
    EXPECT_EQ(queued(), (std::vector<SyncGroup*>{&s_.groups[0], &s_.groups[1]}));
    EXPECT_EQ(s_.several_events, 1);

    SyncGroup* g = nullptr;
    int exit_code = -1;
    // Hands out the event at the head but leaves it queued; PopSyncEvent is what removes it. The
    // hooks' publication_count follows the group handed out, so it is 1 here and 2 for "p2 , p1".
    ASSERT_EQ(NextSyncEvent(&s_, &g, 1, &stop_, &exit_code), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(g, &s_.groups[0]);
    EXPECT_EQ(hooks_.publication_count, 1u);
    int abort = 0;
    EXPECT_EQ(PopSyncEvent(&s_, &abort), 0);  // no schedule: the group is done
    EXPECT_EQ(queued(), (std::vector<SyncGroup*>{&s_.groups[1]}));
    EXPECT_EQ(s_.several_events, 0);
    ASSERT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 0);
    EXPECT_EQ(g, &s_.groups[1]);
    EXPECT_EQ(hooks_.publication_count, 2u);
    EXPECT_EQ(PopSyncEvent(&s_, &abort), 0);
    // With nothing queued both calls return 1 while stop_ stays 0, so a run that is finished can
    // be told from one that was stopped.
    EXPECT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 1);
    EXPECT_EQ(PopSyncEvent(&s_, &abort), 1);
    EXPECT_EQ(stop_, 0);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_TRUE(reports().empty());
}

// "nope" is not in the catalogue. p1 and p3 exist but belong to the sites "one" and "two", and a
// group cannot mix sites; that message names the publication that does not fit and then the whole
// group text.
TEST_F(SyncSchedulerDb, GroupFailures) {
    struct Case {
        std::vector<std::string> groups;
        const char* site;
        int rc;
        Rows reports;
    } cases[] = {
        {{"p1,nope"}, nullptr, 1, {id_text(9908, {"nope"})}},
        {{"p1, p3"}, nullptr, 1, {id_text(9747, {"p3", "p1, p3"})}},
    };
    catalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups[0]);
        // The set-up of the round before has failed, so the free has to cope with a partly built
        // scheduler as well as with the blank one of the first round.
        FreeSyncScheduler(&s_);
        s_ = SyncScheduler{};
        groups(c.groups);
        EXPECT_EQ(init(c.site), c.rc);
        EXPECT_EQ(reports(), c.reports);
    }
}

TEST_F(SyncSchedulerDb, TheSitesSinglePublicationAndGroupsOfTwoSitesThatNeverHover) {
    catalogue();
    groups({});
    ASSERT_EQ(init("two"), 0) << ::testing::PrintToString(reports());
    ASSERT_EQ(s_.group_count, 1u);
    EXPECT_STREQ(s_.groups[0].first.name, "p3");
    EXPECT_EQ(s_.groups[0].first.publication_id, 3u);
    EXPECT_EQ(s_.hovering, 1);

    FreeSyncScheduler(&s_);
    s_ = SyncScheduler{};
    groups({"p1", "p3"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    // Each group here keeps to one site, so the set-up succeeds, but the sites differ between the
    // groups. several_events stays 0 too, unlike in the test with two groups of one site.
    EXPECT_EQ(s_.hovering, 0);
    EXPECT_EQ(s_.several_events, 0);

    // An applied download file: its one group whatever the list says, and
    // its schedule ignored (13338).
    FreeSyncScheduler(&s_);
    s_ = SyncScheduler{};
    // Both this group and the command options below ask for an hourly run, so the due minute of 0
    // shows that neither schedule was taken.
    groups({"p1|SCH=EVERY:01:00", "p3"});
    block_.apply_download_file = "download.df";
    block_.download_file_text = "p2";
    block_.extended_options = "SCH=EVERY:01:00";
    messages().clear();
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    ASSERT_EQ(s_.group_count, 1u);
    EXPECT_EQ(s_.groups[0].first.publication_id, 2u);
    EXPECT_EQ(s_.groups[0].node, nullptr);
    EXPECT_EQ(messages(), Rows{id_text(13338)});
    ASSERT_NE(s_.queue, nullptr);
    EXPECT_EQ(s_.queue->due.minute, 0u);  // once, at once
    EXPECT_EQ(s_.queue->scheduled, 0);

    // Once the file is open, its own list names the group.
    FreeSyncScheduler(&s_);
    s_ = SyncScheduler{};
    groups({"p1"});
    // block_ still gives p2 as the file's text; the group found is p3, so the list in the ack
    // record wins over it.
    context_.ack.record.file_publications = "p3";
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    context_.ack.record.file_publications = nullptr;
    ASSERT_EQ(s_.group_count, 1u);
    EXPECT_EQ(s_.groups[0].first.publication_id, 3u);
}

TEST_F(SyncSchedulerDb, OptionsComeFromEveryLevelInOrderAndAreEchoed) {
    // 300 characters in all, 3 plus 297. The echo cuts the text after 247, so the expected lines
    // carry 247 and then the remaining 53.
    const std::string long_text = "SV=" + std::string(297, 'x');
    catalogue([&](replication_setup::ReplicationSetup& r) {
        // Row 4 has a publication and no site, row 5 a site and no publication, and row 1 has
        // both. These levels are read from the catalogue in that order, and a later one overrides
        // an earlier one.
        r.sync_row(4, 1, "", "", long_text).sync_row(5, 0, "one", "", "V=no;SV=site");
        // The doubled quote is SQL's way of writing one, so the address holds "it's". The V=yes
        // after the semicolon shows that an address is not split up as options are.
        r.statement("UPDATE SYS.SYSSYNC SET server_connect = 'host=it''s;V=yes' WHERE sync_id = 5");
        r.statement("UPDATE SYS.SYSSYNC SET option = 'SV=sub' WHERE sync_id = 1");
    });
    // A hook answers by changing rows of #hook_dict. Its text is applied after the group's, so
    // SV=hook beats SV=group.
    hook_procedure("set_extended_options",
                   "update #hook_dict set value = 'SV=hook;DBS=2000' where name = 'extended options'");
    block_.extended_options = "SV=cmd";
    groups({"p1|SV=group"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    // The set-up runs no hook: the group's own text is the last.
    EXPECT_STREQ(context_.script_version, "group");
    EXPECT_EQ(hook_calls("set_extended_options"), 0);
    EXPECT_STREQ(context_.CommunicationAddress, "host=it's;V=yes");
    EXPECT_EQ(context_.verbose, 0u);  // V=yes stayed inside the address

    messages().clear();
    context_.verbose = SYNC_VERBOSE_WORD_OPTIONS;
    ASSERT_EQ(ReloadExtendedOptions(&s_, &s_.groups[0], 1), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(hook_calls("set_extended_options"), 1);
    EXPECT_STREQ(context_.script_version, "hook");
    // The hook asked for 2000, which is raised to 4096; the last expected message reports both
    // numbers.
    EXPECT_EQ(context_.DownloadBufferSize, 4096u);
    // The texts of the command, the group and the hook are not among these lines: just the
    // catalogue's rows are echoed, the long one in two pieces.
    const Rows expected = {id_text(9849, {"p1"}),
                           "        " + long_text.substr(0, 247),
                           "        " + long_text.substr(247),
                           id_text(9850, {"one"}),
                           "        V=no;SV=site",
                           id_text(9847, {"p1", "one"}),
                           "        SV=sub",
                           id_text(10225, {"2000", "4096"})};
    EXPECT_EQ(messages(), expected);
    EXPECT_TRUE(reports().empty());

    // A failing hook fails the build: 248.
    {
        esqltest::ConnectedClient c(server());
        c.run("drop procedure DBA.sp_hook_morvetta_set_extended_options");
        c.run("create procedure DBA.sp_hook_morvetta_set_extended_options() begin select * from no_such_table end");
        c.commit();
    }
    // loadHooks returns 1 for success, whereas the scheduler's calls return 0. It runs again
    // because the procedure was replaced.
    ASSERT_EQ(hooks_.loadHooks(&block_, &options_), 1);
    scan_.mirror_directory = SyncOption(&options_, SYNC_OPT_SCRIPT_VERSION);  // a text of the list
    EXPECT_EQ(ReloadExtendedOptions(&s_, &s_.groups[0], 1), 248);
    // Nothing points into the list the failed build freed.
    EXPECT_EQ(context_.CommunicationAddress, nullptr);
    EXPECT_STREQ(context_.script_version, "default");
    EXPECT_EQ(scan_.mirror_directory, nullptr);
}

TEST_F(SyncSchedulerDb, ALostSubscriptionDropsItsEventAndTheRunGoesOn) {
    catalogue();
    hook_procedure("process_exit_code", "");
    groups({"p1", "p2"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    db_->bits |= SYNC_DB_BIT_RELEASE_DEFINITIONS;  // read again for each synchronisation
    // The row goes after init() has resolved p1, so the loss shows when the event is about to run.
    // The one NextSyncEvent call below deals with it and goes straight on to p2.
    sql("DELETE FROM SYS.SYSSYNC WHERE sync_id = 1");
    SyncGroup* g = nullptr;
    int exit_code = -1;
    ASSERT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(g, &s_.groups[1]);
    Rows m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), id_text(10735, {"p1", "", "1"})), 1) << ::testing::PrintToString(m);
    EXPECT_EQ(hook_calls("process_exit_code"), 1);
    EXPECT_NE(hooks_.enable_mask & SYNC_HOOK_PROCESS_EXIT_CODE, 0u);  // an event is left
    EXPECT_EQ(queued(), (std::vector<SyncGroup*>{&s_.groups[1]}));
    EXPECT_EQ(stop_, 0);
}

TEST_F(SyncSchedulerDb, LosingTheLastEventsSubscriptionEndsTheRunAndSilencesTheExitCodeHook) {
    catalogue();
    hook_procedure("process_exit_code", "");
    groups({"p1", "p2"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    SyncGroup* g = nullptr;
    int exit_code = -1, abort = 0;
    ASSERT_EQ(NextSyncEvent(&s_, &g, 1, &stop_, &exit_code), 0);
    // p1's event ends normally, leaving p2's as the last one. The row of p2 is deleted after that,
    // so the next call finds nothing left to run.
    ASSERT_EQ(PopSyncEvent(&s_, &abort), 0);
    db_->bits |= SYNC_DB_BIT_RELEASE_DEFINITIONS;
    sql("DELETE FROM SYS.SYSSYNC WHERE sync_id = 2");
    messages().clear();
    EXPECT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 1);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(messages(), (Rows{id_text(10735, {"p2", "", "2"})}));
    EXPECT_EQ(hook_calls("process_exit_code"), 1);
    // The hook has already run for the lost event; with its bit cleared it is not run a second
    // time when the whole run ends.
    EXPECT_EQ(hooks_.enable_mask & SYNC_HOOK_PROCESS_EXIT_CODE, 0u);
    EXPECT_EQ(s_.queue, nullptr);
    EXPECT_EQ(stop_, 0);
}

TEST_F(SyncSchedulerDb, ALongWaitClosesTheMainConnectionAndPreparesAgainAfterIt) {
    catalogue();
    hook_procedure("set_extended_options", "");
    verbose_ = SYNC_VERBOSE_MIN;
    block_.wait_flags = SYNC_WAIT_DISABLE_POLLING;
    groups({"p1|SCH=EVERY:01:00;NSS=yes"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    ASSERT_NE(s_.queue, nullptr);
    EXPECT_EQ(s_.queue->due.minute, ut_dt_now_minutes() + 60);
    EXPECT_EQ(s_.hovering, 0);
    const int disconnects = server().count_log("disconnect");
    messages().clear();
    SyncGroup* g = nullptr;
    int exit_code = -1;
    ASSERT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(g, &s_.groups[0]);
    // An hour in steps of five minutes: 12 times 300000 ms is 3600 s, which brings the clock
    // exactly to the due minute.
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>(12, 300000));
    EXPECT_EQ(server().count_log("disconnect"), disconnects + 1);
    // Closed before the wait (and announced), connected again after it; only
    // the preparation after the wait runs the set_extended_options hook.
    const Rows m = messages();
    const auto closed = std::find(m.begin(), m.end(), id_text(8933));
    const auto next = std::find(m.begin(), m.end(), id_text(8966, {"Nov 15 01:00:00pm"}));
    const auto opened = std::find(m.begin(), m.end(), id_text(8914));
    ASSERT_NE(closed, m.end()) << ::testing::PrintToString(m);
    ASSERT_NE(next, m.end()) << ::testing::PrintToString(m);
    ASSERT_NE(opened, m.end()) << ::testing::PrintToString(m);
    EXPECT_LT(closed, next);
    EXPECT_LT(next, opened);
    EXPECT_EQ(hook_calls("set_extended_options"), 1);
    EXPECT_EQ(db_->connected, 1);

    // Its next event an hour after this synchronisation.
    SyncMarkCurrentGroupSynced(&s_);
    int abort = 0;
    ASSERT_EQ(PopSyncEvent(&s_, &abort), 0);
    ASSERT_NE(s_.queue, nullptr);
    EXPECT_EQ(s_.queue->due.minute, ut_dt_now_minutes() + 60);
}

std::vector<int> g_scans;
const void* g_scan_record = nullptr;
// Global state again, as the callback is a plain function. SetUp does not clear g_scans, so the
// test does that itself.
int counting_scan(void* record, int first) {
    g_scans.push_back(first);
    g_scan_record = record;
    return 0;
}

// A bare PollingPeriod number counts minutes: "30s" for seconds.
TEST_F(SyncSchedulerDb, AShortWaitHoversWithTheOptionsPollingPeriod) {
    catalogue();
    hook_procedure("set_extended_options", "");
    g_scans.clear();
    hover_scan_ = &counting_scan;
    groups({"p1|SCH=EVERY:00:02;NSS=yes;PP=30s"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(s_.hovering, 1);
    EXPECT_EQ(s_.polling_period, 30u);
    const int disconnects = server().count_log("disconnect");
    SyncGroup* g = nullptr;
    int exit_code = -1;
    ASSERT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(g, &s_.groups[0]);
    // Two minutes at 30 s a step makes four sleeps. Five scans go with them, and just the first is
    // told so by a 1.
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>(4, 30000));
    EXPECT_EQ(g_scans, (std::vector<int>{1, 0, 0, 0, 0}));
    EXPECT_EQ(g_scan_record, &scan_);
    // Not a long wait: connected throughout, the hook run before it.
    EXPECT_EQ(server().count_log("disconnect"), disconnects);
    EXPECT_EQ(hook_calls("set_extended_options"), 1);
}

TEST_F(SyncSchedulerDb, InfiniteWaitsUntilTheCallbackStops) {
    catalogue();
    groups({"p1|SCH=INFINITE;NSS=yes"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(s_.queue->due.minute, SYNC_NEVER_MINUTE);
    messages().clear();
    // The third wait is answered with 0, which ends the loop. With an empty list the callback
    // would go on answering 1, and an event that is never due would keep the test running for
    // ever.
    g_answers = {1, 1, 0};
    SyncGroup* g = nullptr;
    int exit_code = -1;
    EXPECT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 1);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(stop_, 1);
    EXPECT_EQ(cancel_, 1);
    EXPECT_EQ(messages(), Rows{id_text(11229)});
    EXPECT_EQ(g_sleeps.size(), 3u);
}

TEST_F(SyncSchedulerDb, TheDelayHookPostponesWithinItsMaximumAndAbortStops) {
    catalogue();
    // The hook asks for 600 s every time and allows 900 s in all. The first call waits 600 s, as
    // two sleeps of 300 s; the second is cut to the 300 s that remain.
    hook_procedure("delay", "update #hook_dict set value = '600' where name = 'delay duration'; "
                            "update #hook_dict set value = '900' where name = 'maximum accumulated delay'");
    block_.wait_flags = SYNC_WAIT_DISABLE_POLLING;
    groups({"p1"});
    ASSERT_EQ(init(), 0) << ::testing::PrintToString(reports());
    messages().clear();
    SyncGroup* g = nullptr;
    int exit_code = -1;
    ASSERT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(g, &s_.groups[0]);
    // 600 s, then the 300 s left of the maximum, then due.
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{300000, 300000, 300000}));
    EXPECT_EQ(hook_calls("delay"), 2);  // not asked once the maximum is reached
    const Rows m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), id_text(9338, {"600", "sp_hook_morvetta_delay"})), 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), id_text(9338, {"300", "sp_hook_morvetta_delay"})), 1);

    // The abort hook's code ends the loop.
    hook_procedure("abort", "update #hook_dict set value = 'TRUE' where name = 'abort synchronization'; "
                            "update #hook_dict set value = '7' where name = 'exit code'");
    // Makes the loop take up the current event again, this time with an abort hook in place. The
    // hook's code, 7, comes back both as the result and in exit_code.
    SyncRestartCurrentEvent(&s_);
    EXPECT_EQ(NextSyncEvent(&s_, &g, 0, &stop_, &exit_code), 7);
    EXPECT_EQ(exit_code, 7);
    EXPECT_EQ(g, nullptr);
}

}  // namespace
}  // namespace sync_db_test
