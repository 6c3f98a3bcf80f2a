// The scheduler's queue, schedule steps, delay rule, sleep adapter and the
// sleeping wait, under a held clock and a seeded generator.
#include "vostras/sync/sync_scheduler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/fixed_clock.h"
#include "utils/ut_minutes.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scan_context.h"

namespace {

// Drives a scheduler through its queue, schedule parsing, delay hooks and waits without real time
// passing. A held clock starts at noon, and the fake sleep callback records the length asked for,
// moves that clock on and hands back scripted answers, so a wait loop sees time advance and ends
// by itself. The fake sleep, scan and clock pointer share file-level variables, so a test has to
// reset the ones it reads and point g_clock at its own rig before it waits. Due times are compared
// with the same held clock, which makes exact equality checks possible.
constexpr int64_t kNoon = 1'700'006'400 + 12 * 3600;  // a UTC midnight plus 12 hours

// Queue events hold plain pointers into the group array here, so the groups must outlive the
// queue. The destructor body frees the queue before the members go away, and puts both test seams
// back so that a scripted draw or sleep does not leak into the next test.
struct Rig {
    testing_util::FixedClock clock{kNoon};
    SyncScheduler s{};
    SyncGroup g[3]{};
    SyncContext context{};
    vostras_test::CallbackLog log;
    Rig() {
        s.hovering = 1;
        context.error_callback = &vostras_test::record_text;
        context.message_callback = &vostras_test::record_text;
        s.context = &context;
    }
    ~Rig() {
        SyncFreeQueue(&s);
        SetSyncSchedulerSeamsForTests(nullptr, nullptr);
    }
    std::vector<SyncGroup*> order() const {
        std::vector<SyncGroup*> v;
        for (SyncEvent* e = s.queue; e != nullptr; e = e->next) v.push_back(e->group);
        return v;
    }
};

std::vector<uint32_t> g_calls;
int64_t g_now = 0;
std::vector<int> g_answers;
testing_util::FixedClock* g_clock = nullptr;

// An empty answer list means go on (1), so a test scripts only as many answers as it needs. Time
// moves in whole seconds: 1999 ms would advance the clock by 1.
int recording_sleep(uint32_t ms) {
    g_calls.push_back(ms);
    g_now += ms / 1000;
    // Without this step a wait would compute the same remaining time after each sleep and not
    // reach its due time. The pointer is null in tests that only look at the adapter.
    if (g_clock != nullptr) g_clock->set(g_now);
    if (g_answers.empty()) return 1;
    int a = g_answers.front();
    g_answers.erase(g_answers.begin());
    return a;
}

TEST(SyncSleepAdapter, AnswersStopWakeAndGoOn) {
    g_calls.clear();
    // One answer for each of the four calls below. The last is 1 although that call must still
    // report a stop, which shows that the cancel flag set by the earlier 0 outweighs a later go-on
    // answer.
    g_answers = {1, 1, 0, 1};
    int32_t cancel = 0, wake = 1;
    SyncSleepAdapter a{&cancel, &wake, &recording_sleep};
    EXPECT_EQ(SyncSleepFor(&a, 7), SYNC_SLEEP_WAKE);  // wake answered once
    EXPECT_EQ(wake, 0);
    EXPECT_EQ(SyncSleepFor(&a, 300), SYNC_SLEEP_GO_ON);
    EXPECT_EQ(SyncSleepFor(&a, 1), SYNC_SLEEP_STOP);  // the callback's 0
    EXPECT_EQ(cancel, 1);
    EXPECT_EQ(SyncSleepFor(&a, 1), SYNC_SLEEP_STOP);  // stays stopped
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{7000, 300000, 1000, 1000}));
    // A count of seconds past the callback's range is capped, not wrapped.
    g_calls.clear();
    // The stop above left the flag set, so it is cleared for a fresh run. 5,000,000 s is
    // 5,000,000,000 ms, above the 32-bit limit of 4,294,967,295; a wrapped value would ask for
    // only 705,032,704 ms.
    cancel = 0;
    (void)SyncSleepFor(&a, 5'000'000);
    EXPECT_EQ(g_calls.back(), UINT32_MAX);
}

TEST(SyncQueue, EqualTimesKeepArrivalOrderAndHeadIsReplaced) {
    Rig r;
    ut_dt_stamp t1{100, 0}, t0{50, 0};
    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[0], t1, 1), 0);
    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[1], t1, 1), 0);
    // Added last but due at minute 50, so it goes in front of the two events at minute 100. Its
    // scheduled flag is 0, which is what the check on the current event reads below.
    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[2], t0, 0), 0);
    EXPECT_EQ(r.order(), (std::vector<SyncGroup*>{&r.g[2], &r.g[0], &r.g[1]}));
    EXPECT_FALSE(SyncCurrentEventIsScheduled(&r.s));
    EXPECT_FALSE(SyncCurrentEventIsLast(&r.s));
    SyncRecountEvents(&r.s);
    EXPECT_EQ(r.s.several_events, 1);

    // The head delayed by 90 s: due now + 1 min 30 s, limit and sum kept, its
    // flag copied; it lands before the events at minute 100.
    ASSERT_EQ(ScheduleSyncEvent(&r.s, &r.g[2], 90, 900, 90), 0);
    EXPECT_EQ(r.order(), (std::vector<SyncGroup*>{&r.g[0], &r.g[1], &r.g[2]}));  // minute 100 < now
    // The held time is far beyond minute 100, so the event put off by 90 s now sorts behind the
    // other two and is found two links after the head.
    SyncEvent* head = r.s.queue->next->next;
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    EXPECT_EQ(head->group, &r.g[2]);
    EXPECT_EQ(ut_dt_stamp_diff_seconds(&now, &head->due), 90);
    EXPECT_EQ(head->delay_limit, 900u);
    EXPECT_EQ(head->delay_accumulated, 90u);
    // The replaced head was queued with 0, and the delayed event has to carry that on; otherwise a
    // one-time run would turn into a scheduled one by being delayed.
    EXPECT_EQ(head->scheduled, 0);
    EXPECT_EQ(head->kind, 2u);

    SyncRestartCurrentEvent(&r.s);
    EXPECT_EQ(r.s.queue->delay_limit, SYNC_NO_DELAY_LIMIT);
    EXPECT_EQ(r.s.queue->delay_accumulated, 0u);

    // Taking the head unlinks it and leaves the caller to delete it. After two of the three are
    // gone, the one left counts as the last event.
    delete SyncTakeHead(&r.s);
    delete SyncTakeHead(&r.s);
    EXPECT_TRUE(SyncCurrentEventIsLast(&r.s));
    delete SyncTakeHead(&r.s);
    EXPECT_EQ(SyncTakeHead(&r.s), nullptr);
    // With no head to replace there is nothing to delay, so the answer is 1 instead of the 0 that
    // means success.
    EXPECT_EQ(ScheduleSyncEvent(&r.s, &r.g[0], 1, 1, 0), 1);
}

TEST(SyncHookDelay, NeverPastTheMaximum) {
    // The expected delay is the smaller of the duration and what is left of the maximum: with 600
    // asked, 900 allowed and 600 used, 300 remain. What is left must be found by subtracting only
    // when the maximum is the larger; 300 - 600 unsigned would be a huge remainder and let the
    // full 600 through. The last row guards the other direction, where adding 1 to UINT32_MAX
    // would wrap to 0.
    struct Case {
        uint32_t duration, maximum, accumulated, delay;
    } cases[] = {
        {600, 900, 0, 600}, {600, 900, 600, 300}, {600, 900, 900, 0},
        // The maximum already passed (a hook lowering it): due, no wrap.
        {600, 300, 600, 0}, {0, 900, 0, 0}, {UINT32_MAX, UINT32_MAX, 1, UINT32_MAX - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncHookDelay(c.duration, c.maximum, c.accumulated), c.delay)
            << c.duration << " " << c.maximum << " " << c.accumulated;
}

std::mt19937 g_gen;
// The mask keeps 31 bits, so the cast to int cannot give a negative draw.
int seeded_draw() { return static_cast<int>(g_gen() & 0x7FFFFFFF); }

TEST(SyncSchedule, CaseTable) {
    struct Case {
        const char* schedule;
        int no_startup, first;
        int rc, queued;
        int64_t due_offset;  // minutes after now; -1 due at once (time 0); -2 never
        int32_t scheduled;
    } cases[] = {
        {nullptr, 0, 1, 0, 1, -1, 0},           // no schedule: once, at once
        {nullptr, 0, 0, 0, 0, 0, 0},            // ... and done after its run
        {"EVERY:01:00", 0, 1, 0, 1, -1, 0},     // sync on startup: at once
        {"EVERY:01:00", 1, 1, 0, 1, 60, 1},     // no startup sync: one interval on
        {"INFINITE", 0, 0, 0, 1, -2, 1},
        {"not a schedule", 0, 1, 255, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        // An interval counts from the last synchronisation. Setting that to the present makes the
        // one-hour schedule without a startup sync fall exactly 60 minutes on.
        r.g[0].last_sync_minute = ut_dt_now_minutes();
        // Starts at a value the call does not give, so the check proves that the output is written
        // in each case, the failing one included.
        int queued = -1;
        EXPECT_EQ(SyncScheduleGroup(&r.s, &r.g[0], c.schedule, c.no_startup, c.first, &queued), c.rc)
            << (c.schedule ? c.schedule : "(none)");
        EXPECT_EQ(queued, c.queued) << (c.schedule ? c.schedule : "(none)");
        EXPECT_EQ(r.log.calls(), c.rc == 255 ? 1u : 0u);  // 8989 for the text that does not parse
        if (c.queued == 0) {
            EXPECT_EQ(r.s.queue, nullptr);
            continue;
        }
        ASSERT_NE(r.s.queue, nullptr);
        const SyncEvent* e = r.s.queue;
        EXPECT_EQ(e->scheduled, c.scheduled);
        // Minute 0 lies before any held time, so such an event is due the moment it is looked at;
        // no current time is stored in it.
        if (c.due_offset == -1) EXPECT_EQ(e->due.minute, 0u);
        else if (c.due_offset == -2) EXPECT_EQ(e->due.minute, SYNC_NEVER_MINUTE);
        else EXPECT_EQ(e->due.minute, ut_dt_now_minutes() + c.due_offset) << c.schedule;
    }
}

TEST(SyncSchedule, EveryAfterARunIsOneIntervalAfterTheLastSynchronisation) {
    Rig r;
    // Ten of the thirty minutes have already passed, so 20 remain. Counting from the present
    // instead would give 30.
    r.g[0].last_sync_minute = ut_dt_now_minutes() - 10;
    int queued = 0;
    ASSERT_EQ(SyncScheduleGroup(&r.s, &r.g[0], "EVERY:00:30", 0, 0, &queued), 0);
    ASSERT_EQ(queued, 1);
    EXPECT_EQ(r.s.queue->due.minute, ut_dt_now_minutes() + 20);
}

TEST(SyncSchedule, WindowsDrawAMinuteInsideAndMoveOnPastThem) {
    g_gen.seed(87);
    Rig r;
    uint32_t now = ut_dt_now_minutes();
    ut_dt_record rec;
    ut_dt_from_minutes(now, &rec);
    char zero[32], sixty[48];
    // The windows are built from the held time, one with equal start and end an hour ahead and one
    // running from one to two hours ahead. The modulo keeps the hour valid should the clock be
    // moved to late evening.
    snprintf(zero, sizeof zero, "EVERYDAY@%02d:%02d", (rec.hour + 1) % 24, rec.minute);
    snprintf(sixty, sizeof sixty, "EVERYDAY@%02d:%02d-%02d:%02d", (rec.hour + 1) % 24, rec.minute,
             (rec.hour + 2) % 24, rec.minute);
    SetSyncSchedulerSeamsForTests(&seeded_draw, nullptr);
    // One slot for each offset from 0 to 60, since the bounds checked below admit both ends of the
    // window.
    std::vector<int> seen(61, 0);
    for (int i = 0; i < 400; ++i) {
        for (const char* text : {zero, sixty}) {
            // Scheduling a window moves this mark past its end. Without the reset, the second
            // round would get tomorrow's window and fail the checks against today's.
            r.g[0].first_allowed_minute = 0;
            int queued = 0;
            ASSERT_EQ(SyncScheduleGroup(&r.s, &r.g[0], text, 0, 1, &queued), 0);
            SyncEvent* e = SyncTakeHead(&r.s);
            ASSERT_NE(e, nullptr);
            // Read before the event is deleted; the checks further down use only this copy.
            uint32_t at = e->due.minute;
            delete e;
            // Compares addresses, not text: the loop variable points at one of the two buffers.
            if (text == zero) {
                EXPECT_EQ(at, now + 60);  // a 0-minute window: always its start
                continue;
            }
            ASSERT_GE(at, now + 60);
            ASSERT_LE(at, now + 120);
            ++seen[at - now - 60];
            // The window ends at now + 120, so the first minute allowed afterwards is 121,
            // whichever minute was drawn. This keeps a run early in a window from being followed
            // by a second one in the same window.
            EXPECT_EQ(r.g[0].first_allowed_minute, now + 121);
            // The next computation starts past the window: tomorrow's.
            ASSERT_EQ(SyncScheduleGroup(&r.s, &r.g[0], text, 0, 0, &queued), 0);
            e = SyncTakeHead(&r.s);
            ASSERT_NE(e, nullptr);
            EXPECT_GE(e->due.minute, now + 60 + 1440 - 60);  // a daylight change moves it an hour at most
            delete e;
        }
    }
    int minutes_drawn = 0;
    for (int n : seen) minutes_drawn += n != 0;
    EXPECT_GE(minutes_drawn, 50);  // spread over the window, not stuck at one end
    EXPECT_GT(seen[0] + seen[1] + seen[2], 0);
    // Looks at offsets 57 to 59 only, so it holds whether or not the closing minute, 60, is ever
    // drawn.
    EXPECT_GT(seen[57] + seen[58] + seen[59], 0);
}

TEST(SyncWait, SleepsInPiecesOfAtMostFiveMinutesThroughTheAdapter) {
    Rig r;
    g_clock = &r.clock;
    g_now = kNoon;
    g_calls.clear();
    g_answers.clear();
    int32_t cancel = 0, wake = 0;
    SyncSleepAdapter a{&cancel, &wake, &recording_sleep};
    r.s.sleeper = &a;
    ut_dt_stamp due;
    ut_dt_stamp_now(&due);
    // 12 minutes are 720 s, which must come out as 300 + 300 + 120: the last piece is cut to the
    // time left so the wait does not overshoot.
    due.minute += 12;
    EXPECT_EQ(WaitUntilDue(&r.s, &due), 1);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{300000, 300000, 120000}));

    // The callback's 0 stops; a wake flag makes it due at once.
    g_calls.clear();
    // The first wait moved the clock up to the old due time, so this puts the due time 12 minutes
    // ahead again. The stopped wait uses one 5-minute sleep and the woken one a second, 10 minutes
    // in all, so the time has not come when the wait answers 1; the wake flag alone ends it.
    due.minute += 12;
    g_answers = {0};
    EXPECT_EQ(WaitUntilDue(&r.s, &due), 0);
    // The adapter recorded the stop here, and left set it would stop the next wait too.
    cancel = 0;
    wake = 1;
    g_answers.clear();
    EXPECT_EQ(WaitUntilDue(&r.s, &due), 1);
    EXPECT_EQ(g_calls.size(), 2u);
    // The clock belongs to this test's rig, so the pointer must be dropped before the rig is
    // destroyed.
    g_clock = nullptr;
}

std::vector<int> g_scan_firsts;
int64_t g_scan_takes = 0;
// Plays a scan that takes g_scan_takes seconds and succeeds, which is the answer 0. It uses
// g_clock unchecked, so a test must set that pointer before waiting with this scan.
int advancing_scan(void*, int first) {
    g_scan_firsts.push_back(first);
    g_now += g_scan_takes;
    g_clock->set(g_now);
    return 0;
}

TEST(SyncWait, HoveringScansOncePerPollingPeriodLessTheScansDuration) {
    struct Case {
        int64_t scan_takes;
        // Due in 150 s with a 60 s period. A 10 s scan leaves 50 s: scan to 10, sleep to 60, scan
        // to 70, sleep to 120, scan to 130, then only 20 s remain. A 70 s scan has used up its
        // period, and the sleep takes the 80 s left until the due time.
        std::vector<uint32_t> sleeps;
        // One more than the sleeps, because a scan also follows the last sleep, at the due time
        // itself; its length does not add another sleep.
        size_t scans;
    } cases[] = {
        {10, {50000, 50000, 20000}, 4},  // 60 s period less a 10 s scan
        {0, {60000, 60000, 30000}, 4},
        {70, {80000}, 2},  // longer than the period: the time left
    };
    for (const Case& c : cases) {
        Rig r;
        g_clock = &r.clock;
        g_now = kNoon;
        g_calls.clear();
        g_answers.clear();
        g_scan_firsts.clear();
        g_scan_takes = c.scan_takes;
        int32_t cancel = 0, wake = 0;
        SyncSleepAdapter a{&cancel, &wake, &recording_sleep};
        r.s.sleeper = &a;
        r.s.polling_period = 60;
        r.s.hover_scan = &advancing_scan;
        ut_dt_stamp due;
        ut_dt_stamp_now(&due);
        ut_dt_stamp_add_seconds(&due, 150);
        EXPECT_EQ(WaitWithPolling(&r.s, &due), 1) << c.scan_takes;
        EXPECT_EQ(g_calls, c.sleeps) << c.scan_takes;
        ASSERT_EQ(g_scan_firsts.size(), c.scans) << c.scan_takes;
        EXPECT_EQ(g_scan_firsts[0], 1);
        // Only the opening scan of a wait is told that it is the first.
        for (size_t i = 1; i < g_scan_firsts.size(); ++i) EXPECT_EQ(g_scan_firsts[i], 0);
        g_clock = nullptr;
    }
}

int failing_scan(void*, int) { return 1; }

TEST(SyncWait, HoveringStopsOnAFailedScanOrTheCallbacksStop) {
    Rig r;
    g_clock = &r.clock;
    g_now = kNoon;
    g_answers = {0};
    int32_t cancel = 0, wake = 0;
    SyncSleepAdapter a{&cancel, &wake, &recording_sleep};
    r.s.sleeper = &a;
    r.s.polling_period = 60;
    ut_dt_stamp due{SYNC_NEVER_MINUTE, 0};  // INFINITE: only the callback ends it
    g_scan_takes = 0;
    g_scan_firsts.clear();
    r.s.hover_scan = &advancing_scan;
    EXPECT_EQ(WaitWithPolling(&r.s, &due), 0);
    EXPECT_EQ(cancel, 1);
    // The stop answer has been used up, so the sleep callback would now say go on, and the flag is
    // clear. The failed scan is therefore what ends this wait, whose due time never comes.
    cancel = 0;
    r.s.hover_scan = &failing_scan;
    EXPECT_EQ(WaitWithPolling(&r.s, &due), 0);
    g_clock = nullptr;
}

std::vector<std::string> g_progress_texts;
int record_progress_text(const char* text) {
    // A null text is kept as an empty string, since building a std::string from a null pointer is
    // undefined.
    g_progress_texts.push_back(text != nullptr ? text : "");
    return 1;
}

// The waits' progress texts (8966 for the next synchronisation, 9389 while
// hovering) go through the status dispatcher like every other: once the
// run is cancelled they are not shown; 8966 still goes to the message
// callback.
TEST(SyncWait, ProgressTextsFallSilentOnceCancelled) {
    vostras_test::ToolResources resources;
    resources.write();
    ToolInitParms init{vostras_test::record_text};
    ASSERT_EQ(VostrasInit(&init), TOOL_OK);
    for (int32_t cancelled : {0, 1}) {
        SCOPED_TRACE(cancelled);
        Rig r;
        g_clock = &r.clock;
        g_now = kNoon;
        g_calls.clear();
        g_answers = {0};
        g_progress_texts.clear();
        int32_t cancel = cancelled, wake = 0;
        SyncStatusRecord status{};
        // The status record and the sleep adapter point at the same flag, so one cancel both
        // silences the progress texts and stops the wait.
        status.cancel = &cancel;
        status.progress_message_callback = record_progress_text;
        r.context.status = &status;
        SyncSleepAdapter a{&cancel, &wake, &recording_sleep};
        r.s.sleeper = &a;
        r.s.polling_period = 60;
        r.s.hover_scan = &advancing_scan;
        g_scan_takes = 0;
        ut_dt_stamp due;
        ut_dt_stamp_now(&due);
        ut_dt_stamp_add_seconds(&due, 3605);
        ASSERT_EQ(SyncQueueNew(&r.s, &r.g[0], due, 1), 0);
        SyncAnnounceWait(&r.s);
        EXPECT_EQ(WaitWithPolling(&r.s, &due), 0);
        // Taking the texts also empties the log, so each round of the loop counts its own message.
        EXPECT_EQ(vostras_test::take_texts().size(), 1u);  // 8966 to the message callback
        EXPECT_EQ(g_progress_texts.size(), cancelled ? 0u : 2u) << ::testing::PrintToString(g_progress_texts);
        // The status record is declared after the rig and destroyed before it, so the context must
        // not keep pointing at it while the rig is torn down.
        r.context.status = nullptr;
        g_clock = nullptr;
    }
    VostrasFini(&init);
}

TEST(SyncAccessors, PairsInGroupOrderFeedTheHookMap) {
    Rig r;
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    SyncPublicationEntry b_entry{nullptr, b, 7};
    SyncPublicationNode node{nullptr, "a,b", nullptr, 0};
    r.g[0].node = &node;
    r.g[0].first = SyncPublicationEntry{&b_entry, a, 9};
    r.g[1].first = SyncPublicationEntry{nullptr, c, 3};
    r.g[2].first = SyncPublicationEntry{nullptr, d, 9};  // a repeated id
    r.s.groups = r.g;
    r.s.group_count = 3;
    // A group with a node answers with the node's whole list; one without falls back on the name
    // of its first entry.
    EXPECT_STREQ(SyncGroupText(&r.g[0]), "a,b");
    EXPECT_STREQ(SyncGroupText(&r.g[1]), "c");

    std::vector<std::pair<SyncGroup*, std::string>> seen;
    SyncGroup* g;
    SyncPublicationEntry* e;
    for (int more = SyncFirstPair(&r.s, &g, &e); more; more = SyncNextPair(&r.s, &g, &e)) seen.emplace_back(g, e->name);
    EXPECT_EQ(seen, (std::vector<std::pair<SyncGroup*, std::string>>{
                        {&r.g[0], "a"}, {&r.g[0], "b"}, {&r.g[1], "c"}, {&r.g[2], "d"}}));

    SyncHookManager hooks{};
    hooks.init(nullptr, nullptr, nullptr);
    ASSERT_EQ(hooks.setPublicationMap(&r.s), 1);
    // Four pairs carry the ids 9, 7, 3 and 9. The map is sorted to 3, 7, 9, and for the repeated 9
    // the pair met first, "a", wins over "d".
    ASSERT_EQ(hooks.map_count, 3u);  // by id, the repeated id once
    EXPECT_EQ(hooks.map[0].id, 3u);
    EXPECT_STREQ(hooks.map[2].name, "a");
    hooks.destroy();

    SyncScheduler empty{};
    EXPECT_EQ(SyncFirstPair(&empty, &g, &e), 0);
}

TEST(SyncAccessors, DueTimeFormatAndLastSynchronisation) {
    Rig r;
    ut_dt_stamp due;
    ut_dt_stamp_now(&due);
    ut_dt_stamp_add_seconds(&due, 3600 + 5);
    // Exactly 17 characters and the terminator; a smaller buffer gets a cut text.
    char text[18];
    size_t n = SyncFormatDueTime(&due, text, sizeof text);
    EXPECT_EQ(n, strlen(text));
    EXPECT_STREQ(text, "Nov 15 01:00:05pm");
    char small[5];
    // The answer is the number of characters stored, not the length the full text would need as
    // snprintf reports it.
    EXPECT_EQ(SyncFormatDueTime(&due, small, sizeof small), 4u);
    EXPECT_STREQ(small, "Nov ");

    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[1], due, 1), 0);
    SyncMarkCurrentGroupSynced(&r.s);
    EXPECT_EQ(r.g[1].last_sync_minute, ut_dt_now_minutes());
}

// Stands in for the hook object behind the two function pointers, and counts calls so a test can
// prove that a hook was not asked.
struct FakeHooks {
    std::vector<int> aborts;  // answers in turn; 0 once used up
    uint32_t duration = 0, maximum = 0;
    int delay_ok = 1;
    int abort_calls = 0, delay_calls = 0;
};
int fake_abort(void* h) {
    auto* f = static_cast<FakeHooks*>(h);
    ++f->abort_calls;
    if (f->aborts.empty()) return 0;
    int a = f->aborts.front();
    f->aborts.erase(f->aborts.begin());
    return a;
}
int fake_delay(void* h, uint32_t* d, uint32_t* m) {
    auto* f = static_cast<FakeHooks*>(h);
    ++f->delay_calls;
    *d = f->duration;
    *m = f->maximum;
    return f->delay_ok;
}

TEST(SyncDelay, HookDelaysSixHundredThenAtMostThreeHundredThenDue) {
    Rig r;
    FakeHooks f;
    f.duration = 600;
    f.maximum = 900;
    SyncDueHooks hooks{&f, &fake_abort, &fake_delay};
    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[0], ut_dt_stamp{0, 0}, 1), 0);
    int code = -1;
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    ASSERT_EQ(SyncCheckDelay(&r.s, &hooks, &code), SYNC_DELAYED);
    EXPECT_EQ(ut_dt_stamp_diff_seconds(&now, &r.s.queue->due), 600);
    EXPECT_EQ(r.s.queue->delay_accumulated, 600u);
    EXPECT_EQ(r.s.queue->delay_limit, 900u);
    EXPECT_EQ(r.s.queue->scheduled, 1);
    // The clock has not moved, so the same "now" still serves. The hook asks for 600 again, but
    // 600 of 900 are used and only 300 are granted, bringing the sum to the limit.
    ASSERT_EQ(SyncCheckDelay(&r.s, &hooks, &code), SYNC_DELAYED);
    EXPECT_EQ(ut_dt_stamp_diff_seconds(&now, &r.s.queue->due), 300);
    EXPECT_EQ(r.s.queue->delay_accumulated, 900u);
    EXPECT_EQ(r.log.calls(), 2u);  // 9338 for each delay
    f.abort_calls = f.delay_calls = 0;
    EXPECT_EQ(SyncCheckDelay(&r.s, &hooks, &code), SYNC_DUE);
    EXPECT_EQ(f.abort_calls + f.delay_calls, 0);  // the limit reached: no hook asked
    EXPECT_TRUE(SyncCurrentEventIsLast(&r.s));

    // A hook lowering its maximum below what has accumulated: due, not a
    // wrapped delay past the maximum.
    SyncRestartCurrentEvent(&r.s);
    // The restart has cleared the limit and the sum, so a half-used delay is set up by hand: 600
    // accumulated, against a hook that now allows 300.
    r.s.queue->delay_accumulated = 600;
    r.s.queue->delay_limit = 900;
    f.maximum = 300;
    EXPECT_EQ(SyncCheckDelay(&r.s, &hooks, &code), SYNC_DUE);
    EXPECT_EQ(f.abort_calls, 2);  // before the delay hook and once more
}

TEST(SyncDelay, AbortAndFailuresStop) {
    struct Case {
        // The abort hook is asked once before the delay hook and once after it, so {0, 9} lets the
        // first look pass and stops on the second. A nonzero answer becomes the code handed back,
        // while a failed delay hook gives 1.
        std::vector<int> aborts;
        int delay_ok;
        uint32_t duration;
        int answer, code;
    } cases[] = {
        {{7}, 1, 0, SYNC_STOPPED, 7},     // abort before the delay hook
        {{0, 9}, 1, 0, SYNC_STOPPED, 9},  // abort on the second look
        {{}, 0, 0, SYNC_STOPPED, 1},      // the delay hook failed
        {{}, 1, 0, SYNC_DUE, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        FakeHooks f;
        f.aborts = c.aborts;
        f.delay_ok = c.delay_ok;
        f.duration = c.duration;
        f.maximum = 900;
        SyncDueHooks hooks{&f, &fake_abort, &fake_delay};
        ASSERT_EQ(SyncQueueNew(&r.s, &r.g[0], ut_dt_stamp{0, 0}, 0), 0);
        int code = -1;
        EXPECT_EQ(SyncCheckDelay(&r.s, &hooks, &code), c.answer);
        EXPECT_EQ(code, c.code);
    }
}

TEST(SyncSetup, HoveringAndPollingPeriod) {
    SyncParms block{};
    const char* same[] = {"Site1", "SITE1", "site1"};
    const char* differ[] = {"site1", "site2"};
    const char* one[] = {"x"};
    // Hovering needs the sites to agree, the polling flag to be unset and the option not to be
    // "YES"; each row that expects 0 breaks one of these.
    struct Case {
        uint8_t wait_flags;
        const char* option;
        const char* const* sites;
        uint32_t groups;
        int hover;
    } cases[] = {
        {0, nullptr, one, 1, 1},
        {0, nullptr, same, 3, 1},    // equal without regard to case
        {0, nullptr, differ, 2, 0},  // two groups with different sites never hover
        {SYNC_WAIT_DISABLE_POLLING, nullptr, one, 1, 0},
        {0, "YES", one, 1, 0},
        {0, "no", same, 3, 1},
    };
    for (const Case& c : cases) {
        block.wait_flags = c.wait_flags;
        EXPECT_EQ(SyncDecideHovering(&block, c.option, c.sites, c.groups), c.hover) << c.groups;
    }
    block.polling_period = 0;
    EXPECT_EQ(SyncPollingPeriod(&block, nullptr), 60u);
    EXPECT_EQ(SyncPollingPeriod(&block, "2m"), 120u);
    // A period set in the block outranks the option; the option counts only while the block holds
    // 0, and 60 s applies when neither is given.
    block.polling_period = 5;
    EXPECT_EQ(SyncPollingPeriod(&block, "2m"), 5u);
}

TEST(SyncSetup, TheWaitIsAnnounced) {
    Rig r;
    SyncAnnounceWait(&r.s);  // empty queue: nothing
    EXPECT_EQ(r.log.calls(), 0u);
    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[0], ut_dt_stamp{SYNC_NEVER_MINUTE, 0}, 1), 0);
    SyncAnnounceWait(&r.s);
    auto texts = vostras_test::take_texts();
    ASSERT_EQ(texts.size(), 1u);  // 11229
    // Only the head is announced, so the never-due event must go before the next case is queued.
    SyncFreeQueue(&r.s);
    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[0], ut_dt_stamp{0, 0}, 1), 0);
    SyncAnnounceWait(&r.s);  // already due: nothing
    EXPECT_EQ(r.log.calls(), 0u);
    SyncFreeQueue(&r.s);
    ut_dt_stamp due;
    ut_dt_stamp_now(&due);
    ut_dt_stamp_add_seconds(&due, 3605);
    ASSERT_EQ(SyncQueueNew(&r.s, &r.g[0], due, 1), 0);
    SyncAnnounceWait(&r.s);
    texts = vostras_test::take_texts();
    EXPECT_EQ(texts.size(), 1u);  // 8966 (no status record here)
}

TEST(SyncSetup, SchedulingIgnored) {
    struct Case {
        const char* apply;
        const char* create;
        uint8_t user_flags;
        const char* option;
        int ignored;
        // A message is expected only where a download file forces scheduling off; asking for it by
        // flag or by option stays silent.
        size_t messages;
    } cases[] = {
        {nullptr, nullptr, 0, nullptr, 0, 0},
        {"in.dl", nullptr, 0, nullptr, 1, 1},  // 13338
        {nullptr, "out.dl", 0, "NO", 1, 1},
        {nullptr, nullptr, SYNC_USER_IGNORE_SCHEDULING, nullptr, 1, 0},
        {nullptr, nullptr, 0, "YES", 1, 0},
        {nullptr, nullptr, 0, "NO", 0, 0},
    };
    for (const Case& c : cases) {
        Rig r;
        SyncParms block{};
        block.apply_download_file = c.apply;
        block.create_download_file = c.create;
        block.user_flags = c.user_flags;
        EXPECT_EQ(SyncSchedulingIgnored(&r.s, &block, c.option), c.ignored);
        EXPECT_EQ(r.log.calls(), c.messages);
        // An ignored schedule runs the group once, at once, and no more.
        int queued = 0;
        // Startup sync is turned off here, so a schedule that is kept queues an event with the
        // scheduled flag 1, while the null schedule of an ignored one gives a single run with 0.
        // That flag tells the two apart.
        ASSERT_EQ(SyncScheduleGroup(&r.s, &r.g[0], c.ignored ? nullptr : "EVERY:00:10", 1, 1, &queued), 0);
        ASSERT_NE(r.s.queue, nullptr);
        EXPECT_EQ(r.s.queue->scheduled, c.ignored ? 0 : 1);
    }
}

// The plain sleep has no way to report a stop, so the scripted answer is dropped and only the
// recording and the clock step matter.
void advancing_sleep_ms(uint32_t ms) { (void)recording_sleep(ms); }

TEST(SyncWait, InfiniteWaitsUntilTheCallbackStopsAndNoAdapterSleepsPlainly) {
    Rig r;
    g_clock = &r.clock;
    g_now = kNoon;
    g_calls.clear();
    // A due time that never comes has no remainder to cut to, so each piece is the full 300 s
    // until the third answer, 0, ends the wait.
    g_answers = {1, 1, 0};
    int32_t cancel = 0, wake = 0;
    SyncSleepAdapter a{&cancel, &wake, &recording_sleep};
    r.s.sleeper = &a;
    ut_dt_stamp never{SYNC_NEVER_MINUTE, 0};
    EXPECT_EQ(WaitUntilDue(&r.s, &never), 0);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{300000, 300000, 300000}));

    // Without an adapter: the plain sleep, in the same pieces.
    r.s.sleeper = nullptr;
    g_calls.clear();
    g_answers.clear();
    // Replaces the plain sleep used when there is no adapter; otherwise the test would sleep for
    // real and the held clock would stand still. The 400 s split into 300 and 100, the same rule
    // as with an adapter.
    SetSyncSchedulerSeamsForTests(nullptr, &advancing_sleep_ms);
    ut_dt_stamp due;
    ut_dt_stamp_now(&due);
    ut_dt_stamp_add_seconds(&due, 400);
    EXPECT_EQ(WaitUntilDue(&r.s, &due), 1);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{300000, 100000}));
    g_clock = nullptr;
}

}  // namespace
