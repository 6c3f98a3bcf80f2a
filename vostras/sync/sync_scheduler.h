// The synchronisation client's scheduler: the groups of publications
// synchronised together, the queue of their due times (stable: equal times
// keep their order of arrival), the next time a schedule text allows, the
// delay the delay hook may ask for, and the waits until a group is due,
// asleep through the sleep adapter or hovering over the log. The driver asks
// it for the next due group and hands each finished group back. Sources:
// sync_scheduler.cpp (queue, schedule steps, delays, waits), sync_groups.cpp
// (groups, preparation, the driver's calls).
#pragma once
#include <cstdint>

#include "utils/ut_minutes.h"
#include "vostras/sync/sync_entry.h"

struct LogScanParms;
struct SyncContext;
struct SyncDatabase;
struct SyncHookManager;
struct a_cs_parms;

// "No limit" and "never".
constexpr uint32_t SYNC_NO_DELAY_LIMIT = 0xFFFFFFFFu;
constexpr uint32_t SYNC_NEVER_MINUTE = 0xFFFFFFFFu;

// Answers of the sleep adapter and of the waits.
enum SyncSleepAnswer : int {
    SYNC_SLEEP_STOP = 0,
    SYNC_SLEEP_GO_ON = 1,
    SYNC_SLEEP_WAKE = 2,
};

// Calls the callback with the seconds × 1000; its 0 sets the cancel flag.
// 0 while the cancel flag is set, 2 once for a set wake flag (cleared), else 1.
int SyncSleepFor(SyncSleepAdapter* adapter, uint32_t seconds);

struct SyncPublicationEntry {
    SyncPublicationEntry* next;
    char* name;
    uint32_t publication_id;
};

struct SyncGroup {
    const SyncPublicationNode* node;  // null when none
    char* names;                      // the node's text cut at the commas
    SyncPublicationEntry first;       // further names hang off first.next
    uint32_t last_sync_minute;
    uint32_t first_allowed_minute;
    void* table_set;
};

struct SyncEvent {
    SyncEvent* next;
    ut_dt_stamp due;         // minute SYNC_NEVER_MINUTE: never
    uint32_t delay_limit;    // seconds; SYNC_NO_DELAY_LIMIT: none
    uint32_t delay_accumulated;
    uint32_t kind;           // always 2
    SyncGroup* group;
    int32_t scheduled;       // 1 computed from a schedule, 0 one-time
};

// Hover scan: 0 on success. `first` asks for reset and report.
using SyncHoverScan = int (*)(void* scan_record, int first);

struct SyncScheduler {
    SyncGroup* groups;
    SyncEvent* queue;
    SyncDatabase* db;
    SyncParms* block;
    a_cs_parms* options;         // the parsed extended options of the last group built
    LogScanParms* scan_record;
    SyncContext* context;
    SyncHookManager* hooks;
    SyncSleepAdapter* sleeper;   // null: ut_sleep_ms
    int32_t hovering;
    int32_t several_events;
    uint32_t polling_period;     // seconds
    SyncHoverScan hover_scan;    // called with the scan record
    SyncGroup* cursor_group;            // the (group, publication) iteration
    SyncPublicationEntry* cursor_entry;
    uint32_t group_count;
    uint32_t publication_count;  // resolved over all groups
};

// ---- Set-up and the driver's calls ----

// Stores the run's objects, loads the definitions, forms the groups,
// prepares and schedules each (stopping at the first failure or when the
// abort hook asks to stop: *stop), decides on hovering and the polling
// period and gives the hook manager its publication map. 0 or a code.
[[nodiscard]] int InitSyncScheduler(SyncScheduler* scheduler, SyncParms* block, SyncDatabase* db,
                                    SyncHoverScan scan, SyncSleepAdapter* sleeper, a_cs_parms* options,
                                    LogScanParms* scan_record, SyncContext* context, SyncHookManager* hooks,
                                    int* stop);
// Frees the groups with their entries and texts, then the queue.
void FreeSyncScheduler(SyncScheduler* scheduler);
// One group per publication-list node (one for an empty list: the site's
// single download subscription; one for an applied download file: the
// block's download_file_text): 0, 1 (reported), 4 when memory is short.
[[nodiscard]] int BuildSyncGroups(SyncScheduler* scheduler);
// The group's publications from one name or a comma-separated list, in
// the database's charset, each with its subscription, all of one site
// (9908, 9747): 0, 1 or 4.
[[nodiscard]] int ResolveGroupPublications(SyncScheduler* scheduler, const char* text, SyncGroup* group);
// Definitions (released first with reload while hovering) and coverage,
// the hooks with the group's publications, the registration, the options
// rebuilt and applied: 0, 1, 248, a state code or the options' refusal.
[[nodiscard]] int PrepareGroupSync(SyncScheduler* scheduler, SyncGroup* group, int reload, int hook);
// Options rebuilt, the schedule or its absence queued, the abort hook
// (*abort set when it asks to stop): 0, 255 or a code.
[[nodiscard]] int ScheduleNextSync(SyncScheduler* scheduler, SyncGroup* group, int first, int* abort);
// Waits for the head's group and hands it over once due (0). 1 when the
// queue is empty, the wait was stopped (*stop set) or its scan failed,
// else the code of a failed preparation or of the abort hook (also in
// *exit_code). An event dropped for a lost subscription leaves its exit
// code (1, or what the exit-code hook made of it) in *exit_code.
[[nodiscard]] int NextSyncEvent(SyncScheduler* scheduler, SyncGroup** group, int first, int* stop, int* exit_code);
// The head's group is done: its next event from its schedule, the head
// freed. 1 for an empty queue, else ScheduleNextSync's result.
[[nodiscard]] int PopSyncEvent(SyncScheduler* scheduler, int* abort);

// ---- Queue ----

// Inserts after every event due earlier or at the same time.
void SyncQueueEvent(SyncScheduler* scheduler, SyncEvent* event);
// A new event for the group: 0, or 4 when memory is exhausted.
[[nodiscard]] int SyncQueueNew(SyncScheduler* scheduler, SyncGroup* group, ut_dt_stamp due, int32_t scheduled,
                               uint32_t limit = SYNC_NO_DELAY_LIMIT, uint32_t accumulated = 0);
// Replaces the head by an event due now + seconds with the head's scheduled
// flag: 0, 1 for an empty queue, 4 when memory is exhausted (the head stays).
[[nodiscard]] int ScheduleSyncEvent(SyncScheduler* scheduler, SyncGroup* group, uint32_t seconds, uint32_t limit,
                                    uint32_t accumulated);
// Removes the head and gives it to the caller (null when empty).
SyncEvent* SyncTakeHead(SyncScheduler* scheduler);
// The head stays and is due at its next look: no limit, nothing accumulated.
void SyncRestartCurrentEvent(SyncScheduler* scheduler);
int SyncCurrentEventIsLast(const SyncScheduler* scheduler);
int SyncCurrentEventIsScheduled(const SyncScheduler* scheduler);
// The queue holds two events or more and hovering is on.
void SyncRecountEvents(SyncScheduler* scheduler);
void SyncFreeQueue(SyncScheduler* scheduler);

// ---- Schedules and delays ----

// The delay from the delay hook's duration and maximum: never past the
// maximum, 0 once the accumulated delay has reached it.
uint32_t SyncHookDelay(uint32_t duration, uint32_t maximum, uint32_t accumulated);

// Queues the group's next event from its schedule text (null: none) as the
// schedule steps of ScheduleNextSync do; `queued` tells whether an event was
// queued. 0, 255 for a text that does not parse (8989 through the context's
// error callback), 4 when memory is exhausted. A first call that queued
// nothing queues a one-time event due at once.
[[nodiscard]] int SyncScheduleGroup(SyncScheduler* scheduler, SyncGroup* group, const char* schedule,
                                    int no_sync_on_startup, int first, int* queued);

// The abort and delay hooks as the due check calls them (the hook
// manager's abortHook and delayHook in a run).
struct SyncDueHooks {
    void* hooks;
    int (*abort)(void* hooks);  // exit code to stop with, 0 to go on
    int (*delay)(void* hooks, uint32_t* duration, uint32_t* maximum);  // 0 failed
};
// The hook manager's.
SyncDueHooks SyncDueHooksOf(SyncHookManager* hooks);

enum SyncDueAnswer : int {
    SYNC_DUE = 0,
    SYNC_DELAYED = 1,  // the head was replaced by a later event
    SYNC_STOPPED = 2,  // exit code in *code
};
// Whether the head's group is due now or the delay hook postpones it
// (message 9338): the head's accumulated delay against its limit, the abort
// hook, the delay hook, the abort hook once more before it is due.
[[nodiscard]] int SyncCheckDelay(SyncScheduler* scheduler, const SyncDueHooks* hooks, int* code);

// ---- Accessors ----

// The group's node text, else its first publication's name.
const char* SyncGroupText(const SyncGroup* group);
// Every (group, publication) pair in group order: 1 with a pair, 0 at the end.
int SyncFirstPair(SyncScheduler* scheduler, SyncGroup** group, SyncPublicationEntry** entry);
int SyncNextPair(SyncScheduler* scheduler, SyncGroup** group, SyncPublicationEntry** entry);
// The current group's last synchronisation is now.
void SyncMarkCurrentGroupSynced(SyncScheduler* scheduler);
// The due time as "Mmm dd hh:nn:ssaa" (at most 17 characters) into a
// terminated buffer of at least 18 bytes; the length.
size_t SyncFormatDueTime(const ut_dt_stamp* due, char* buffer, size_t size);

// 1 when the schedule is ignored: a download file created or applied
// (13338 through the context's message callback), the block's
// ignore_scheduling, or the IgnoreScheduling option of yes.
int SyncSchedulingIgnored(SyncScheduler* scheduler, const SyncParms* block, const char* ignore_option);

// Whether to hover: not under the block's disable_polling nor a DisablePolling
// option of yes, and with several groups only when the first publications'
// site names (one per group) are all equal without regard to case.
int SyncDecideHovering(const SyncParms* block, const char* disable_polling_option, const char* const* site_names,
                       uint32_t group_count);
// The block's polling_period, else the PollingPeriod option, else 60 s.
uint32_t SyncPollingPeriod(const SyncParms* block, const char* polling_period_option);
// Before the wait for the head: 11229 for a head due never, else for one in
// the future its time in 8966, to the progress text and message_callback.
void SyncAnnounceWait(SyncScheduler* scheduler);

// ---- Waits ----

// 1 when the due time is reached, 0 when asked to stop.
int WaitUntilDue(SyncScheduler* scheduler, const ut_dt_stamp* due);
int WaitWithPolling(SyncScheduler* scheduler, const ut_dt_stamp* due);

// Test seams: the generator drawn for time windows and the plain sleep
// (null restores rand and ut_sleep_ms).
void SetSyncSchedulerSeamsForTests(int (*draw)(), void (*sleep_ms)(uint32_t ms));
