// The scheduler's queue, schedule steps, delay rule and waits
// (sync_scheduler.h). Time comes from the clock seam of the date routines,
// so a held clock drives every decision here.
#include "vostras/sync/sync_scheduler.h"

#include <cstdlib>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_schedule.h"
#include "utils/unix/ut_time.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scan_context.h"
#include "utils/ut_str.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

// Both seams belong to the process, not to one scheduler. A draw put here must stay within 0 to
// 2147483647, the divisor SyncScheduleGroup scales it by.
int (*g_draw)() = nullptr;
void (*g_sleep_ms)(uint32_t) = nullptr;

int draw() { return g_draw != nullptr ? g_draw() : rand(); }
void sleep_ms(uint32_t ms) {
    if (g_sleep_ms != nullptr) g_sleep_ms(ms);
    else ut_sleep_ms(ms);
}

SyncStatusRecord* status_of(const SyncScheduler* s) { return s->context != nullptr ? s->context->status : nullptr; }

void progress_start(const SyncScheduler* s, uint32_t seconds) {
    if (SyncStatusRecord* status = status_of(s)) (void)SyncReportStatus(status, SYNC_STATUS_PROGRESS_START, 0, seconds, nullptr);
}

// Seconds from now until the due time; 0 once it has passed, never negative.
uint32_t seconds_left(const ut_dt_stamp* due) {
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    int64_t left = ut_dt_stamp_diff_seconds(&now, due);
    if (left <= 0) return 0;
    // A due minute of SYNC_NEVER_MINUTE lies more than UINT32_MAX seconds ahead, so the value is
    // capped before it is narrowed.
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

bool passed(const ut_dt_stamp* due) {
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    // The comparison gives 2 while now is still the earlier of the two, so a time exactly equal to
    // the due time counts as passed.
    return ut_dt_stamp_compare(&now, due) != 2;
}

// Within a second of the due time: sleeps just that much.
void sleep_rest(const ut_dt_stamp* due) {
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    // A stamp is a minute plus the microseconds within it, so both parts are brought to
    // microseconds before the difference is taken.
    int64_t us = (static_cast<int64_t>(due->minute) - now.minute) * 60000000LL +
                 (static_cast<int64_t>(due->microseconds) - now.microseconds);
    // Rounded up, since waking early would only send the wait round its loop again: 1500
    // microseconds become 2 ms. If the due time went by in the meantime the sleep is 1 ms.
    sleep_ms(us > 0 ? static_cast<uint32_t>((us + 999) / 1000) : 1);
}

// One sleep of the given seconds: 0 stop, 1 go on, 2 wake.
int sleep_piece(SyncScheduler* s, uint32_t seconds) {
    if (s->sleeper == nullptr) {
        // Seconds above 4294967 would overflow when turned into milliseconds, so they become the
        // longest sleep instead. Without an adapter there is nothing to cancel or wake, hence
        // always go on.
        sleep_ms(seconds > UINT32_MAX / 1000 ? UINT32_MAX : seconds * 1000);
        return SYNC_SLEEP_GO_ON;
    }
    progress_start(s, seconds);
    return SyncSleepFor(s->sleeper, seconds);
}

}  // namespace

void SetSyncSchedulerSeamsForTests(int (*d)(), void (*sl)(uint32_t)) {
    g_draw = d;
    g_sleep_ms = sl;
}

int SyncSleepFor(SyncSleepAdapter* adapter, uint32_t seconds) {
    uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
    if (adapter->sleep_callback != nullptr &&
        adapter->sleep_callback(ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms)) == 0)
        *adapter->cancel = 1;
    // The cancel flag is read whether or not a callback exists, so it must not be null; the
    // callback and the wake flag may be. Cancel is tested first: with both flags set the answer is
    // stop and the wake flag stays set.
    if (*adapter->cancel != 0) return SYNC_SLEEP_STOP;
    if (adapter->wake != nullptr && *adapter->wake != 0) {
        *adapter->wake = 0;
        return SYNC_SLEEP_WAKE;
    }
    return SYNC_SLEEP_GO_ON;
}

// ---- Queue ----

void SyncQueueEvent(SyncScheduler* s, SyncEvent* event) {
    // Walks the links rather than the events, so inserting at the head, in the middle or at the
    // end of an empty or filled queue is the same two assignments. With 10, 20, 20 queued, a new
    // 20 goes last and a 5 becomes the head.
    SyncEvent** at = &s->queue;
    // Past every event due earlier or at the same time: arrival order holds.
    while (*at != nullptr && ut_dt_stamp_compare(&(*at)->due, &event->due) != 1) at = &(*at)->next;
    event->next = *at;
    *at = event;
}

int SyncQueueNew(SyncScheduler* s, SyncGroup* group, ut_dt_stamp due, int32_t scheduled, uint32_t limit,
                 uint32_t accumulated) {
    auto* event = new (std::nothrow) SyncEvent{nullptr, due, limit, accumulated, 2, group, scheduled};
    if (event == nullptr) return 4;
    SyncQueueEvent(s, event);
    return 0;
}

// Ownership passes to the caller, who must delete the event or queue it again. The link is cleared
// so that it no longer points into the queue.
SyncEvent* SyncTakeHead(SyncScheduler* s) {
    SyncEvent* head = s->queue;
    if (head != nullptr) {
        s->queue = head->next;
        head->next = nullptr;
    }
    return head;
}

int ScheduleSyncEvent(SyncScheduler* s, SyncGroup* group, uint32_t seconds, uint32_t limit, uint32_t accumulated) {
    SyncEvent* head = s->queue;
    if (head == nullptr) return 1;
    ut_dt_stamp due;
    ut_dt_stamp_now(&due);
    // Whole minutes carried first: a delay may exceed the adder's range.
    due.minute += seconds / 60;
    // 3725 seconds have added 62 minutes above and leave 5 here, so the adder sees 0 to 59.
    ut_dt_stamp_add_seconds(&due, static_cast<int32_t>(seconds % 60));
    SyncTakeHead(s);
    // The old head is off the queue but not yet freed: its scheduled flag is still read here, and
    // it can be put back if the allocation fails.
    int rc = SyncQueueNew(s, group, due, head->scheduled, limit, accumulated);
    if (rc != 0) {
        SyncQueueEvent(s, head);
        return rc;
    }
    delete head;
    return 0;
}

void SyncRestartCurrentEvent(SyncScheduler* s) {
    if (s->queue == nullptr) return;
    // Nothing accumulated against the largest limit makes SyncCheckDelay ask the hooks afresh
    // instead of answering due straight away. The due time itself is left alone.
    s->queue->delay_limit = SYNC_NO_DELAY_LIMIT;
    s->queue->delay_accumulated = 0;
}

// An empty queue also counts as last.
int SyncCurrentEventIsLast(const SyncScheduler* s) { return s->queue == nullptr || s->queue->next == nullptr; }
int SyncCurrentEventIsScheduled(const SyncScheduler* s) { return s->queue != nullptr && s->queue->scheduled != 0; }

void SyncRecountEvents(SyncScheduler* s) {
    s->several_events = s->hovering != 0 && s->queue != nullptr && s->queue->next != nullptr;
}

// Frees the events only; the groups they point to belong to the scheduler's group array.
void SyncFreeQueue(SyncScheduler* s) {
    while (SyncEvent* e = SyncTakeHead(s)) delete e;
}

// ---- Schedules and delays ----

uint32_t SyncHookDelay(uint32_t duration, uint32_t maximum, uint32_t accumulated) {
    // Reached the maximum already: due now (the difference would wrap).
    if (accumulated >= maximum) return 0;
    // Example with a hook that keeps answering 300 and 500: the first delay is 300, the second
    // finds room for only 200, and the total of 500 then stops further delays.
    uint32_t room = maximum - accumulated;
    return duration < room ? duration : room;
}

int SyncScheduleGroup(SyncScheduler* s, SyncGroup* group, const char* schedule, int no_sync_on_startup, int first,
                      int* queued) {
    *queued = 0;
    if (schedule != nullptr && schedule[0] != '\0') {
        uint32_t now = ut_dt_now_minutes();
        // A window already used has moved first_allowed_minute past its end, so the later of the
        // two minutes keeps the group from being placed in the same window again.
        uint32_t reference = group->first_allowed_minute > now ? group->first_allowed_minute : now;
        int repeat = 0;
        uint32_t start = 0, end = 0;
        if (ut_sched_parse(nullptr, nullptr, schedule, reference, &repeat, &start, &end) == 0) {
            ToolPrintMessage(s->context != nullptr ? s->context->error_callback : nullptr, SYNC_MSG_SCHEDULE_INVALID,
                             schedule);
            return 255;
        }
        if (repeat != 0) {
            // A repeating schedule counts from the last synchronisation, so a bound left by an
            // earlier window must not hold it back.
            group->first_allowed_minute = 0;
            bool on_startup = no_sync_on_startup == 0;
            // Without a synchronisation at startup the reference stands in for the last one:
            // reference 1000 and an interval of 30 give a due minute of 1030.
            if (!on_startup) group->last_sync_minute = reference;
            // A first call that may synchronise at startup queues nothing here and falls through
            // to the one-time event below; the interval is applied on a later call.
            if (!(first != 0 && on_startup)) {
                ut_dt_stamp due{SYNC_NEVER_MINUTE, 0};
                if (start != UT_SCHED_NONE) due.minute = group->last_sync_minute + start;
                if (int rc = SyncQueueNew(s, group, due, 1); rc != 0) return rc;
                *queued = 1;
            }
        } else if (start == UT_SCHED_NONE || end < start) {
            // No window the parser could place: never, rather than a wrapped minute.
            if (int rc = SyncQueueNew(s, group, ut_dt_stamp{SYNC_NEVER_MINUTE, 0}, 1); rc != 0) return rc;
            *queued = 1;
        } else {
            uint32_t span = end - start;
            // The span becomes a double before the multiplication, so the product cannot overflow
            // an integer. A span of 60 with a draw of 1073741823 gives 29 after truncation, and
            // only the largest draw reaches the full 60.
            auto offset = static_cast<uint32_t>(static_cast<double>(span) * draw() / 2147483647.0);
            ut_dt_stamp due{reference + start + offset, 0};
            if (int rc = SyncQueueNew(s, group, due, 1); rc != 0) return rc;
            // With reference 1000, start 10 and end 70 the event falls within 1010 to 1070, and
            // the next call starts from 1071 at the earliest.
            group->first_allowed_minute = reference + end + 1;
            *queued = 1;
        }
    }
    if (*queued == 0 && first != 0) {
        // Minute 0 has long passed, so the event sorts ahead of later due times and needs no wait.
        // Its scheduled flag of 0 marks it as one-time.
        if (int rc = SyncQueueNew(s, group, ut_dt_stamp{0, 0}, 0); rc != 0) return rc;
        *queued = 1;
    }
    SyncRecountEvents(s);
    return 0;
}

SyncDueHooks SyncDueHooksOf(SyncHookManager* hooks) {
    // The lambdas capture nothing and so convert to plain function pointers. The manager travels
    // as the untyped pointer and must outlive the returned struct.
    return SyncDueHooks{hooks, [](void* h) { return static_cast<SyncHookManager*>(h)->abortHook(); },
                        [](void* h, uint32_t* d, uint32_t* m) { return static_cast<SyncHookManager*>(h)->delayHook(d, m); }};
}

int SyncCheckDelay(SyncScheduler* s, const SyncDueHooks* hooks, int* code) {
    *code = 0;
    SyncEvent* head = s->queue;
    if (head == nullptr) {
        *code = 1;
        return SYNC_STOPPED;
    }
    // Once the accumulated delay has reached the limit set by an earlier postponement, the group
    // is due without either hook being asked.
    if (head->delay_accumulated >= head->delay_limit) return SYNC_DUE;
    if ((*code = hooks->abort(hooks->hooks)) != 0) return SYNC_STOPPED;
    uint32_t duration = 0, maximum = 0;
    if (hooks->delay(hooks->hooks, &duration, &maximum) == 0) {
        *code = 1;
        return SYNC_STOPPED;
    }
    uint32_t delay = SyncHookDelay(duration, maximum, head->delay_accumulated);
    if (delay != 0) {
        ToolPrintMessage(s->context != nullptr ? s->context->message_callback : nullptr, SYNC_MSG_DELAYED,
                         static_cast<int32_t>(delay > INT32_MAX ? INT32_MAX : delay), "sp_hook_morvetta_delay");
        // The head's fields are read as arguments before the call frees it, so head must not be
        // used after a success. The new total cannot exceed maximum, because SyncHookDelay kept
        // the delay within the remaining room.
        if (int rc = ScheduleSyncEvent(s, head->group, delay, maximum, head->delay_accumulated + delay); rc != 0) {
            *code = rc;
            return SYNC_STOPPED;
        }
        SyncRecountEvents(s);
        return SYNC_DELAYED;
    }
    // The delay hook has run since the first question, so the abort hook has the last word before
    // the group is handed out.
    if ((*code = hooks->abort(hooks->hooks)) != 0) return SYNC_STOPPED;
    return SYNC_DUE;
}

// ---- Accessors ----

const char* SyncGroupText(const SyncGroup* group) {
    if (group->node != nullptr && group->node->publication != nullptr) return group->node->publication;
    return group->first.name != nullptr ? group->first.name : "";
}

int SyncFirstPair(SyncScheduler* s, SyncGroup** group, SyncPublicationEntry** entry) {
    // The cursor lives in the scheduler, so only one iteration can run at a time; starting another
    // moves the first.
    s->cursor_group = s->group_count != 0 ? s->groups : nullptr;
    s->cursor_entry = s->cursor_group != nullptr ? &s->cursor_group->first : nullptr;
    *group = s->cursor_group;
    *entry = s->cursor_entry;
    return *group != nullptr;
}

int SyncNextPair(SyncScheduler* s, SyncGroup** group, SyncPublicationEntry** entry) {
    // Once the end is reached, further calls keep answering 0 until SyncFirstPair starts again.
    if (s->cursor_group == nullptr) return 0;
    if (s->cursor_entry->next != nullptr) {
        s->cursor_entry = s->cursor_entry->next;
    } else if (s->cursor_group + 1 < s->groups + s->group_count) {
        ++s->cursor_group;
        // The first entry is embedded in the group, so every group yields at least one pair.
        s->cursor_entry = &s->cursor_group->first;
    } else {
        s->cursor_group = nullptr;
        s->cursor_entry = nullptr;
    }
    *group = s->cursor_group;
    *entry = s->cursor_entry;
    return *group != nullptr;
}

void SyncMarkCurrentGroupSynced(SyncScheduler* s) {
    // SyncScheduleGroup adds a repeating interval to this minute, so the mark has to be set while
    // the group's event is still the head and before its next event is computed.
    if (s->queue != nullptr && s->queue->group != nullptr) s->queue->group->last_sync_minute = ut_dt_now_minutes();
}

size_t SyncFormatDueTime(const ut_dt_stamp* due, char* buffer, size_t size) {
    ut_dt_record record;
    ut_dt_stamp_to_record(due, &record);
    // One byte is held back for the terminator. A size of 0 writes nothing and returns 0, and a
    // longer result is cut to the buffer below.
    size_t n = ut_dt_format(&record, buffer, size != 0 ? size - 1 : 0, "Mmm dd hh:nn:ssaa", nullptr);
    if (size == 0) return 0;
    if (n > size - 1) n = size - 1;
    buffer[n] = '\0';
    return n;
}

int SyncSchedulingIgnored(SyncScheduler* s, const SyncParms* block, const char* ignore_option) {
    // Tested before the flag and the option, so the message appears even when those would also
    // ignore the schedule; they do so silently.
    if (block->apply_download_file != nullptr || block->create_download_file != nullptr) {
        ToolPrintMessage(s->context != nullptr ? s->context->message_callback : nullptr, SYNC_MSG_SCHEDULE_IGNORED);
        return 1;
    }
    if ((block->user_flags & SYNC_USER_IGNORE_SCHEDULING) != 0) return 1;
    return ignore_option != nullptr && IsYesString(ignore_option);
}

int SyncDecideHovering(const SyncParms* block, const char* disable_polling_option, const char* const* site_names,
                       uint32_t group_count) {
    if ((block->wait_flags & SYNC_WAIT_DISABLE_POLLING) != 0) return 0;
    if (disable_polling_option != nullptr && IsYesString(disable_polling_option)) return 0;
    // Starts at the second group, so with one group or none the names are not read. A null name
    // equals an empty one.
    for (uint32_t i = 1; i < group_count; ++i) {
        const char* a = site_names[0] != nullptr ? site_names[0] : "";
        const char* b = site_names[i] != nullptr ? site_names[i] : "";
        if (ut_strcasecmp(a, b) != 0) return 0;
    }
    return 1;
}

uint32_t SyncPollingPeriod(const SyncParms* block, const char* polling_period_option) {
    if (block->polling_period != 0) return block->polling_period;
    if (polling_period_option != nullptr) return ParseDurationSeconds(polling_period_option);
    return 60;
}

void SyncAnnounceWait(SyncScheduler* s) {
    const SyncEvent* head = s->queue;
    if (head == nullptr) return;
    ToolMessageCallback message = s->context != nullptr ? s->context->message_callback : nullptr;
    if (head->due.minute == SYNC_NEVER_MINUTE) {
        ToolPrintMessage(message, SYNC_MSG_WAIT_FOREVER);
        return;
    }
    // A head that is already due needs no wait and is not announced.
    if (passed(&head->due)) return;
    char when[18];
    SyncFormatDueTime(&head->due, when, sizeof when);
    if (SyncStatusRecord* status = status_of(s)) {
        char text[256];
        ut_msg_format_id(ToolMessages(), SYNC_MSG_NEXT_SYNC, text, sizeof text, static_cast<const char*>(when));
        (void)SyncReportStatus(status, SYNC_STATUS_TEXT, 0, 0, text);
    }
    ToolPrintMessage(message, SYNC_MSG_NEXT_SYNC, when);
}

// ---- Waits ----

int WaitUntilDue(SyncScheduler* s, const ut_dt_stamp* due) {
    for (;;) {
        if (passed(due)) return 1;
        uint32_t left = seconds_left(due);
        if (left == 0) {
            sleep_rest(due);
            continue;
        }
        // Sleeping at most 300 seconds at a time makes the loop read the clock again: 750 seconds
        // left become 300, 300 and 150, apart from time lost in between.
        int answer = sleep_piece(s, left < 300 ? left : 300);
        if (answer == SYNC_SLEEP_STOP) return 0;
        // A wake ends the wait as if the time had come, even though it may still lie ahead.
        if (answer == SYNC_SLEEP_WAKE) return 1;
    }
}

int WaitWithPolling(SyncScheduler* s, const ut_dt_stamp* due) {
    for (int turn = 0;; ++turn) {
        ut_dt_stamp before;
        ut_dt_stamp_now(&before);
        // The scan comes before the due check, so one takes place even for a time already passed.
        // Its failure returns 0, the same answer as a stop.
        if (s->hover_scan != nullptr && s->hover_scan(s->scan_record, turn == 0) != 0) return 0;
        if (passed(due)) return 1;
        ut_dt_stamp after;
        ut_dt_stamp_now(&after);
        int64_t took = ut_dt_stamp_diff_seconds(&before, &after);
        uint32_t left = seconds_left(due);
        uint32_t pause = left;
        if (took >= 0 && static_cast<uint64_t>(took) <= s->polling_period) {
            // The time the scan took is deducted: a period of 60 seconds after a 12-second scan
            // leaves 48, or less if the due time is nearer.
            uint32_t rest = s->polling_period - static_cast<uint32_t>(took);
            if (rest < pause) pause = rest;
        }
        if (pause == 0) {
            sleep_rest(due);
            continue;
        }
        SyncReportMessage(status_of(s), AGENT_MSG_WAITING);
        int answer = sleep_piece(s, pause);
        if (answer == SYNC_SLEEP_STOP) return 0;
        if (answer == SYNC_SLEEP_WAKE) return 1;
    }
}
