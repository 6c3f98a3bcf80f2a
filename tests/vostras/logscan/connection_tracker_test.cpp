// Connection records, the switch, the user filter and transaction ends:
// golden traces of the recording handler, the streams the handler is given,
// the outcomes of every end under every scan state, the confirm limit's
// status through the error trap, and each allocation failing in turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/recording_log_handler.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/connection_tracker.h"

namespace {

using log_recorder::Options;
using log_recorder::RecordingLogHandler;

// Joins a tracker to a recording handler and to callbacks that record texts. The setup holds a
// pointer to the recorder, so the tests declare the recorder before the tracker, which makes it
// outlive the tracker.
class ConnectionTracker : public vostras_test::StartedTools {
protected:
    LogTrackerSetup setup(RecordingLogHandler& rec) {
        LogTrackerSetup s;
        s.handler = &RecordingLogHandler::table();
        s.state = &rec;
        s.error = vostras_test::record_text;
        s.info = vostras_test::record_text;
        return s;
    }
};

// Runs the work under the error trap and returns its status: 0 when the work finishes, otherwise
// the status the tracker ended with, such as 253 or 4. The trap takes a plain function and a void
// pointer, so the callable travels by address. The const_cast is only for that pointer: the lambda
// casts back to const before calling.
int trapped(const std::function<void()>& work) {
    return RunUnderErrorTrap([](void* w) { (*static_cast<const std::function<void()>*>(w))(); },
                             const_cast<std::function<void()>*>(&work));
}

TEST_F(ConnectionTracker, ConnectionsFiveSevenFiveGetTheirKeptValuesBack) {
    // The recorder hands out these values on the first two leaveConnection calls: 5 leaves with 11
    // and 7 with 22. The tracker must store each with its connection, so the second
    // enterConnection for 5 shows kept=11, and 7 gets its 22 back while everything is being ended.
    RecordingLogHandler rec(Options{.kept = {11, 22}});
    LogConnectionTracker t(setup(rec));
    ASSERT_EQ(trapped([&] {
                  t.switchTo(5);
                  t.switchTo(7);
                  t.switchTo(5);
                  // 0x900 is the 2304 in the trace. Connection 5 is current at this point, yet it
                  // is left and entered again like any other before its rollback, so its newest
                  // kept value, 105, is the one handed back. Once disconnected it is not left
                  // again, and 7 follows directly.
                  t.endAll(0x900);
              }),
              0);
    EXPECT_EQ(rec.trace(),
              "tempStoreParms\n"
              "enterConnection connection=5 stream kept=0\n"
              "leaveConnection connection=5 keeps=11\n"
              "enterConnection connection=7 stream kept=0\n"
              "leaveConnection connection=7 keeps=22\n"
              "enterConnection connection=5 stream kept=11\n"
              // Ending all: lowest id first, each switched to, rolled back
              // implicitly and disconnected.
              "leaveConnection connection=5 keeps=105\n"
              "enterConnection connection=5 stream kept=105\n"
              "rollback\n"
              "endTransaction outcome=2 offset=2304 final=0\n"
              "disconnect included=1 offset=2304\n"
              "enterConnection connection=7 stream kept=22\n"
              "rollback\n"
              "endTransaction outcome=2 offset=2304 final=0\n"
              "disconnect included=1 offset=2304\n");
    EXPECT_EQ(log_.only(), "ID 8862:");
    // Ending all connections also gives up the connection table.
    EXPECT_FALSE(t.hasTable());
    EXPECT_EQ(t.announced(), 0u);
}

// Which stream each enterConnection got, by call.
std::vector<TempStream*>& entered() {
    // The handler entry below is a captureless lambda and cannot reach a test's locals, so the
    // list lives in a static. It outlasts each tracker and has to be cleared before each pass.
    static std::vector<TempStream*> streams;
    return streams;
}
constexpr LogOpHandler kStreamHandler = LogOpHandlerFrom([](LogOpHandler& h) {
    h.enterConnection = [](LogHandlerState, uint32_t, TempStream* s, LogConnectionValue) { entered().push_back(s); };
});

TEST_F(ConnectionTracker, SingleStreamSharesOneStreamUntilARelease) {
    for (bool single : {false, true}) {
        SCOPED_TRACE(single);
        entered().clear();
        LogTrackerSetup s;
        s.handler = &kStreamHandler;
        s.quiet = true;
        s.single_stream = single;
        LogConnectionTracker t(s);
        // Five switches give five enterConnection calls, at indexes 0 to 4: connections 5, 7, 5, 7
        // and 9. The release adds none.
        ASSERT_EQ(trapped([&] {
                      t.switchTo(5);
                      t.switchTo(7);
                      t.switchTo(5);
                      t.switchTo(7);
                      t.release(7, 10);
                      t.switchTo(9);
                  }),
                  0);
        ASSERT_EQ(entered().size(), 5u);
        // With one shared stream, 7 gets the stream that 5 was given and no record of its own.
        // After the release, 9 no longer shares and gets a second record. With separate streams, 5
        // and 7 each get their own stream back on return, and the release removes the record of 7
        // before 9 adds one.
        if (single) {
            EXPECT_EQ(entered()[1], entered()[0]);
            EXPECT_EQ(entered()[3], entered()[0]);
            EXPECT_EQ(t.openConnections(), 2u);  // 5's record, then 9's
        } else {
            EXPECT_NE(entered()[1], entered()[0]);
            EXPECT_EQ(entered()[2], entered()[0]);
            EXPECT_EQ(entered()[3], entered()[1]);
            EXPECT_EQ(t.openConnections(), 2u);  // 5 and 9
        }
        // Only the pass with separate streams demands that 7 has no record; the condition holds
        // for the shared stream either way.
        EXPECT_FALSE(t.hasRecord(7) && !single);
        EXPECT_TRUE(log_.texts().empty());  // quiet
    }
}

TEST_F(ConnectionTracker, UserFilterMatchesWithoutRegardToCase) {
    const char* dbo[] = {"dbo"};
    const char* two[] = {"dba", "Sales"};
    struct Case {
        const char* name;
        const char* const* users;
        uint32_t count;
        bool include;
        const char* user;  // recorded for connection 3; null: none
        int included_3, included_4;
    };
    // Connection 4 never has a user, so its column shows the default: an exclude list lets an
    // unknown user through, an include list does not. "dbox" against "dbo" and "db" against "dba"
    // show that whole names are compared, not prefixes.
    const Case cases[] = {
        {"no list", nullptr, 0, true, "DBO", 1, 1},
        {"exclude dbo, user DBO", dbo, 1, false, "DBO", 0, 1},
        {"exclude dbo, user dbox", dbo, 1, false, "dbox", 1, 1},
        {"include, user SALES", two, 2, true, "SALES", 1, 0},
        {"include, user db", two, 2, true, "db", 0, 0},
        {"include, no user", two, 2, true, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLogHandler rec;
        LogTrackerSetup s = setup(rec);
        s.users = c.users;
        s.user_count = c.count;
        s.include_users = c.include;
        LogConnectionTracker t(s);
        // The length is passed without the terminator. With no user in the case, connection 3
        // stays as unknown as connection 4.
        if (c.user != nullptr) t.recordUser(3, c.user, strlen(c.user));
        EXPECT_EQ(t.included(3), c.included_3);
        EXPECT_EQ(t.included(4), c.included_4);
        t.dropUser(3);
        // Dropping the user makes 3 behave like 4. In the second case, for example, the excluded
        // DBO gives 0 before the drop and 1 after it.
        EXPECT_EQ(t.included(3), c.users == nullptr || !c.include ? 1 : 0);
    }
}

TEST_F(ConnectionTracker, OutcomesOfEveryEndUnderEachScanState) {
    const char* dba[] = {"dba"};
    struct Case {
        const char* name;
        bool excluded, positioning, discard, confirm_pending;
        int commit, rollback, text;
    };
    // The numbers are the outcomes passed to endTransaction, 2 or 0. Exclusion and positioning
    // turn every end into 0, discarding affects the rollback alone, and an unreached confirm limit
    // holds back the commit and the rollback but not the text end.
    const Case cases[] = {
        {"main pass", false, false, false, false, 2, 2, 2},
        {"excluded", true, false, false, false, 0, 0, 0},
        {"positioning", false, true, false, false, 0, 0, 0},
        {"rollbacks discarded", false, false, true, false, 2, 0, 2},
        {"confirm limit not reached", false, false, false, true, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLogHandler rec;
        LogTrackerSetup s = setup(rec);
        s.users = dba;
        s.user_count = 1;
        s.include_users = false;
        s.discard_rollbacks = c.discard;
        LogConnectionTracker t(s);
        // "DBA" matches the excluded "dba" despite its case. In the other cases 5 has no user,
        // which an exclude list lets through.
        if (c.excluded) t.recordUser(5, "DBA", 3);
        t.setPositioning(c.positioning);
        // No remote offset is ever noted here, so the limit stays unreached for all three ends.
        if (c.confirm_pending) t.setConfirmLimit(1000);
        ASSERT_EQ(trapped([&] {
                      t.commit(5, 40);
                      t.rollback(5, 50, 1);
                      t.textEnd(5, 60);
                  }),
                  0);
        // The handler hears of the commit and the rollback even when the outcome is 0; only the
        // number differs between the cases. A text end brings no call of its own before
        // endTransaction, and it is not final.
        EXPECT_EQ(rec.trace(), "commit offset=40\nendTransaction outcome=" + std::to_string(c.commit) +
                                   " offset=40 final=1\nrollback\nendTransaction outcome=" +
                                   std::to_string(c.rollback) + " offset=50 final=1\nendTransaction outcome=" +
                                   std::to_string(c.text) + " offset=60 final=0\n");
    }
}

TEST_F(ConnectionTracker, ReachedConfirmLimitEndsTheScanAfterTheNextEnd) {
    RecordingLogHandler rec;
    LogConnectionTracker t(setup(rec));
    t.setConfirmLimit(1000);
    // Taken as a number, UINT64_MAX would be far past the limit, so it has to be ignored before
    // any comparison.
    t.noteRemoteOffset(UINT64_MAX);  // carries no offset
    t.noteRemoteOffset(999);
    EXPECT_FALSE(t.confirmReached());
    // The limit is inclusive: 999 is short of it, 1000 reaches it.
    t.noteRemoteOffset(1000);
    EXPECT_TRUE(t.confirmReached());
    // The handler receives the commit and its endTransaction, with outcome 2 now that the limit is
    // reached, before the tracker leaves through the trap with 253. Stopping earlier would lose
    // this transaction.
    EXPECT_EQ(trapped([&] { t.commit(5, 70); }), 253);
    EXPECT_EQ(rec.trace(), "commit offset=70\nendTransaction outcome=2 offset=70 final=1\n");
}

TEST_F(ConnectionTracker, SingleStreamEndsWithoutRollback) {
    RecordingLogHandler rec;
    LogTrackerSetup s = setup(rec);
    s.single_stream = true;
    s.quiet = true;
    LogConnectionTracker t(s);
    ASSERT_EQ(trapped([&] {
                  t.switchTo(1);
                  // Unlike the ending with separate streams, there is no leaveConnection and no
                  // rollback: connection 1 is entered once more, its transaction ends with outcome
                  // 2, and it is disconnected.
                  t.endAll(80);
              }),
              0);
    EXPECT_EQ(rec.trace(),
              "tempStoreParms\n"
              "enterConnection connection=1 stream kept=0\n"
              "enterConnection connection=1 stream kept=0\n"
              "endTransaction outcome=2 offset=80 final=0\n"
              "disconnect included=1 offset=80\n");
}

TEST_F(ConnectionTracker, SuppliedStoreOutlivesTheConnections) {
    TempStore store{};
    ASSERT_EQ(store.open(ToolMessages(), vostras_test::record_text, vostras_test::record_text,
                         vostras_test::record_text, nullptr, nullptr, 0, 0, 0, 1u << 20, nullptr),
              1);
    {
        RecordingLogHandler rec;
        LogTrackerSetup s = setup(rec);
        // The tracker uses the caller's store instead of opening its own and must not close it.
        // After endAll() it only forgets the pointer, which is why store() is null below.
        s.supplied_store = &store;
        s.quiet = true;
        LogConnectionTracker t(s);
        ASSERT_EQ(trapped([&] {
                      t.switchTo(2);
                      t.endAll(5);
                  }),
                  0);
        EXPECT_EQ(t.store(), nullptr);
    }
    // Still open and usable.
    TempStream* s = store.createStream(TEMP_POOL_STREAMS);
    ASSERT_NE(s, nullptr);
    TempStream::destroy(s);
    store.close();
}

TEST_F(ConnectionTracker, EachAllocationFailingEndsWithStatusFourAndNoLeak) {
    // Each round fails one later allocation. The loop needs no fixed count: if a run makes 20
    // allocations, round 21 never reaches its failure, must finish with status 0 and ends the
    // loop.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        RecordingLogHandler rec;
        int status = 0;
        bool reached = false;
        {
            // Declared before the tracker, so it is destroyed after it and the tracker's whole
            // life, its destructor included, falls under this allocator.
            vostras_test::NthAllocation fail(n);
            LogTrackerSetup s = setup(rec);
            s.quiet = true;
            const char* users[] = {"dba"};
            s.users = users;
            s.user_count = 1;
            LogConnectionTracker t(s);
            status = trapped([&] {
                t.switchTo(5);
                t.recordUser(5, "dba", 3);
                t.switchTo(7);
                t.endAll(9);
            });
            // A failure can cut the work short before endAll() has finished, so whatever records
            // remain are dropped here. This runs outside the trap and must cope with a tracker
            // stopped at any point.
            t.dropAll();
            reached = fail.reached();
        }
        if (!reached) {
            EXPECT_EQ(status, 0);
            break;
        }
        // Whichever allocation failed, the status must be the same 4, with no special case for the
        // first switch, the user record or the ending.
        EXPECT_EQ(status, 4);
    }
}

}  // namespace
