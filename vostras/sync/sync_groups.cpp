// The scheduler's groups and the driver's calls (sync_scheduler.h): the
// publication list turned into groups resolved in the database, each group
// prepared (definitions, hooks, registration, options) and scheduled, and
// the loop that waits for the head of the queue and hands its group over.
#include <cstdlib>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_upload_writer.h"
#include "vostras/tool_common.h"

namespace {

// A site's single publication's name, and the buffer a group without a
// named publication gets for it.
constexpr size_t kSiteNameBuffer = 129;

// The context's callback goes before the block's, and null comes back when neither has one.
// message_cb follows the same order.
ToolMessageCallback error_cb(const SyncScheduler* s) {
    if (s->context != nullptr && s->context->error_callback != nullptr) return s->context->error_callback;
    return s->block != nullptr ? s->block->error_callback : nullptr;
}
ToolMessageCallback message_cb(const SyncScheduler* s) {
    if (s->context != nullptr && s->context->message_callback != nullptr) return s->context->message_callback;
    return s->block != nullptr ? s->block->message_callback : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first entry is part of the group itself, so just its name is freed; the entries chained
// behind it are allocations of their own. The group is blanked at the end so that no freed pointer
// stays in it.
void free_group(SyncGroup* g) {
    SyncPublicationEntry* e = g->first.next;
    while (e != nullptr) {
        SyncPublicationEntry* next = e->next;
        ut_free(e->name);
        ut_free(e);
        e = next;
    }
    ut_free(g->first.name);
    ut_free(g->names);
    *g = SyncGroup{};
}

// The name in the database's charset into a new buffer of three bytes a
// character and five more.
char* db_name(SyncScheduler* s, const char* name) {
    const size_t size = 3 * strlen(name) + 5;
    char* out = static_cast<char*>(ut_try_alloc(size));
    if (out == nullptr) return nullptr;
    (void)ConvertToDbCharset(s->db, name, out, size);
    // The caller owns the buffer; in a group it becomes the entry's name, which free_group gives
    // back.
    return out;
}

// Marks the tables of the run's publications (every group's) as this
// synchronisation's, for the coverage check.
void mark_run_tables(SyncScheduler* s) {
    SyncDatabase* db = s->db;
    for (uint32_t i = 0; i < db->table_count; ++i) {
        SyncDbTable* t = db->tables[i];
        bool in = false;
        SyncGroup* g;
        SyncPublicationEntry* e;
        // Walks the pairs of all groups, not just the one being prepared, and stops at the first
        // publication the table belongs to. The mark is cleared as well as set, so one left from
        // an earlier pass does not linger.
        for (int more = SyncFirstPair(s, &g, &e); more && !in; more = SyncNextPair(s, &g, &e))
            for (uint32_t p = 0; p < t->publication_count && !in; ++p) in = t->publications[p] == e->publication_id;
        if (in)
            t->table.flags |= SYNC_TABLE_IN_SYNC;
        else
            t->table.flags &= static_cast<uint8_t>(~SYNC_TABLE_IN_SYNC);
    }
}

// The loaded subscription of the publication: same id, and the same site
// name as the configured site when both are known.
const SyncSubscription* loaded_subscription(const SyncDatabase* db, uint32_t publication_id) {
    if (db->subscriptions == nullptr) return nullptr;
    const char* site = db->site;
    for (uint32_t i = 0; i < db->subscriptions->count; ++i) {
        const SyncSubscription& r = db->subscriptions->records[i];
        if (r.publication_id != publication_id) continue;
        // The site decides only when both names are known; otherwise the publication id alone is
        // enough. The names are compared without regard to case.
        if (site != nullptr && site[0] != '\0' && r.site_name != nullptr && r.site_name[0] != '\0' &&
            ut_stricmp(site, r.site_name) != 0)
            continue;
        return &r;
    }
    return nullptr;
}

// Whether the run was asked to stop (a wait that ended otherwise failed).
bool stopped(const SyncScheduler* s) {
    // Without hovering there is no polling scan that could have failed, so an ended wait counts as
    // a stop. With hovering the cancel flag tells the two apart, and a missing flag also counts as
    // a stop.
    return s->hovering == 0 || s->sleeper == nullptr || s->sleeper->cancel == nullptr || *s->sleeper->cancel != 0;
}

int load_definitions(SyncScheduler* s) {
    // Definitions kept over a long wait do not reconnect by themselves.
    if (LoadSyncDefinitions(s->db) && (s->db->connected || ConnectMainConnection(s->db))) return 0;
    // The failure is reported here and its code passed on; a reported code of 0 becomes 1 so that
    // callers do not take the failure for success.
    const int rc = ReportSyncDbState(s->db);
    return rc != 0 ? rc : 1;
}

}  // namespace

// Cuts the text at its commas in place and gives each trimmed piece an entry with its id, in the
// order of the text. Returns 0, 4 when memory runs out, or 1 when a publication or its
// subscription is not found or the sites differ. After a failure the entries made so far stay in
// the group for free_group.
int ResolveGroupPublications(SyncScheduler* s, const char* text, SyncGroup* group) {
    if (text == nullptr) text = "";
    const bool several = strchr(text, ',') != nullptr;
    char* names = ToolStrdup(text, error_cb(s));
    if (names == nullptr) return 4;
    // With several names the group keeps the cut copy and free_group releases it; a single name's
    // copy is released at the end of this method.
    if (several) group->names = names;
    SyncPublicationEntry** tail = nullptr;
    const char* first_site = nullptr;
    int rc = 0;
    // An empty text still makes one pass and is looked up as an empty name, as is the middle piece
    // of "a,,b".
    for (char* piece = names; piece != nullptr && rc == 0;) {
        char* comma = strchr(piece, ',');
        if (comma != nullptr) *comma = '\0';
        while (is_blank(*piece)) ++piece;
        // Testing n before reading piece[n - 1] keeps a piece of blanks alone from being read in
        // front of its start.
        for (size_t n = strlen(piece); n != 0 && is_blank(piece[n - 1]); --n) piece[n - 1] = '\0';
        SyncPublicationEntry* entry = &group->first;
        // A null tail marks the first piece, which uses the entry inside the group. Later entries
        // are linked before they are filled, so a failure halfway still leaves them reachable for
        // freeing.
        if (tail != nullptr) {
            entry = static_cast<SyncPublicationEntry*>(ut_try_alloc(sizeof(SyncPublicationEntry)));
            if (entry == nullptr) {
                rc = 4;
                break;
            }
            *entry = SyncPublicationEntry{};
            *tail = entry;
        }
        tail = &entry->next;
        entry->name = db_name(s, piece);
        if (entry->name == nullptr) {
            rc = 4;
            break;
        }
        if (!GetPublicationId(s->db, entry->name, &entry->publication_id)) {
            (void)ToolPrintMessage(error_cb(s), SYNC_MSG_PUBLICATION_NOT_FOUND, entry->name);
            rc = 1;
            break;
        }
        if (FindSubscription(s->db, entry->publication_id) == nullptr) {
            rc = 1;
            break;
        }
        // Counts over the whole run; the groups add to the same total.
        ++s->publication_count;
        // The publications of one group must share a site. The first piece's site is the measure
        // for the rest, and an unknown site is compared as an empty name.
        if (several) {
            const char* site = SiteNameForPublication(s->db, entry->publication_id);
            if (first_site == nullptr) {
                first_site = site != nullptr ? site : "";
            } else if (ut_stricmp(first_site, site != nullptr ? site : "") != 0) {
                (void)ToolPrintMessage(error_cb(s), SYNC_MSG_GROUP_MIXES_SITES, entry->name, SyncGroupText(group));
                rc = 1;
                break;
            }
        }
        piece = comma != nullptr ? comma + 1 : nullptr;
    }
    // The entry holds its own converted name, so the copy is no longer needed.
    if (!several) ut_free(names);
    return rc;
}

int BuildSyncGroups(SyncScheduler* s) {
    const SyncParms* block = s->block;
    // A download file, a null list and a single node each make one group; a list of three nodes
    // makes three.
    uint32_t count = 1;
    if (block->apply_download_file == nullptr)
        for (const SyncPublicationNode* n = block->publication_list; n != nullptr && n->next != nullptr; n = n->next)
            ++count;
    s->groups = static_cast<SyncGroup*>(ut_try_alloc(count * sizeof(SyncGroup)));
    if (s->groups == nullptr) {
        (void)ToolReportAllocFailure(count * sizeof(SyncGroup), error_cb(s));
        return 4;
    }
    // The groups are blanked before group_count covers them, so FreeSyncScheduler after a later
    // failure meets null pointers and not raw memory.
    for (uint32_t i = 0; i < count; ++i) s->groups[i] = SyncGroup{};
    s->group_count = count;
    if (block->apply_download_file != nullptr) {
        // The group is what the opened file holds the download of.
        const char* file = s->context != nullptr ? s->context->ack.record.file_publications : nullptr;
        return ResolveGroupPublications(s, file != nullptr ? file : block->download_file_text, s->groups);
    }
    // Without a list, the run is for the site's single publication. Its name is written into the
    // group's own buffer, which free_group releases like a converted name.
    if (block->publication_list == nullptr) {
        SyncGroup* g = s->groups;
        g->first.name = static_cast<char*>(ut_try_alloc(kSiteNameBuffer));
        if (g->first.name == nullptr) return 4;
        g->first.name[0] = '\0';
        if (!FindSitePublication(s->db, &g->first.publication_id, g->first.name, kSiteNameBuffer)) return 1;
        ++s->publication_count;
        return 0;
    }
    uint32_t i = 0;
    // The index stays below group_count because the count above came from the same list. The first
    // group that fails ends the build, leaving later ones blank.
    for (const SyncPublicationNode* n = block->publication_list; n != nullptr; n = n->next, ++i) {
        s->groups[i].node = n;
        if (int rc = ResolveGroupPublications(s, n->publication, &s->groups[i]); rc != 0) return rc;
    }
    return 0;
}

// Brings the database state, hooks and options into line with one group. The order matters: the
// marks need loaded definitions, and the coverage check reads the marks. Returns 0 or the first
// failing step's code, with 4 for the hook manager's failures before the publications are added.
int PrepareGroupSync(SyncScheduler* s, SyncGroup* g, int reload, int hook) {
    // A reload releases the old definitions here just when hovering; otherwise NextSyncEvent has
    // already released them before its long wait.
    if (reload != 0 && s->hovering != 0) (void)ReleaseRunDefinitions(s->context, s->db);
    if (int rc = load_definitions(s); rc != 0) return rc;
    mark_run_tables(s);
    if (!CheckPublicationCoverage(s->db)) return 1;
    if (s->hooks != nullptr) {
        if (!s->hooks->loadHooks(s->block, s->options)) return 4;
        uint32_t n = 0;
        for (const SyncPublicationEntry* e = &g->first; e != nullptr; e = e->next) ++n;
        if (!s->hooks->resetPublications(n)) return 4;
        // A publication without a user is reported and still counts.
        for (const SyncPublicationEntry* e = &g->first; e != nullptr; e = e->next)
            (void)s->hooks->addPublication(e->name, e->publication_id);
    }
    if (!RegisterApplication(s->db, SyncGroupText(g), nullptr)) return 1;
    return ReloadExtendedOptions(s, g, hook);
}

// Reads the group's options again, then queues its next event by them. Ignored scheduling passes
// no schedule at all. A non-zero return with *abort still 0 is a failure; with *abort set it is
// the abort hook's own code.
int ScheduleNextSync(SyncScheduler* s, SyncGroup* g, int first, int* abort) {
    if (int rc = ReloadExtendedOptions(s, g, 0); rc != 0) return rc;
    const bool ignored = SyncSchedulingIgnored(s, s->block, SyncOption(s->options, SYNC_OPT_IGNORE_SCHEDULING)) != 0;
    int queued = 0;
    if (int rc = SyncScheduleGroup(s, g, ignored ? nullptr : SyncOption(s->options, SYNC_OPT_SCHEDULE),
                                   SyncOptionYes(s->options, SYNC_OPT_NO_SYNC_ON_STARTUP) ? 1 : 0, first, &queued);
        rc != 0)
        return rc;
    // Nothing queued means there is nothing to abort, so the hook is not asked.
    if (queued == 0) return 0;
    if (s->hooks == nullptr) return 0;
    const int code = s->hooks->abortHook();
    if (code != 0 && abort != nullptr) *abort = 1;
    return code;
}

// Sets up in an order the steps depend on: definitions, groups, then preparing and scheduling each
// group, and last the hovering decision, which needs the groups' sites and the options. On failure
// the scheduler is left partly filled, and FreeSyncScheduler gives back its groups and queue.
int InitSyncScheduler(SyncScheduler* s, SyncParms* block, SyncDatabase* db, SyncHoverScan scan,
                      SyncSleepAdapter* sleeper, a_cs_parms* options, LogScanParms* scan_record, SyncContext* context,
                      SyncHookManager* hooks, int* stop) {
    s->block = block;
    s->db = db;
    s->hover_scan = scan;
    s->sleeper = sleeper;
    s->options = options;
    s->scan_record = scan_record;
    s->context = context;
    s->hooks = hooks;
    // Provisional until SyncDecideHovering answers below.
    s->hovering = 1;
    // The windows' minutes are drawn with rand (tests replace the draw).
    ut_dt_stamp now;
    ut_dt_stamp_now(&now);
    // The microseconds make runs that start within the same second likely to draw different
    // minutes.
    srand(now.microseconds);
    if (int rc = load_definitions(s); rc != 0) return rc;
    // All groups are resolved before the first is prepared, because mark_run_tables looks at the
    // publications of every group.
    if (int rc = BuildSyncGroups(s); rc != 0) return rc;
    for (uint32_t i = 0; i < s->group_count; ++i) {
        if (int rc = PrepareGroupSync(s, &s->groups[i], 0, 0); rc != 0) return rc;
        int abort = 0;
        if (int rc = ScheduleNextSync(s, &s->groups[i], 1, &abort); rc != 0 || abort != 0) {
            // Lets the caller tell a hook's abort from a failure, as both come back as a non-zero
            // code.
            if (abort != 0 && stop != nullptr) *stop = 1;
            return rc;
        }
    }
    const char* sites_inline[4];
    // Up to four groups use the array on the stack; from five on it is allocated, and the
    // comparison with sites_inline further down decides whether to free it.
    const char** sites = s->group_count <= 4 ? sites_inline
                                             : static_cast<const char**>(ut_try_alloc(s->group_count * sizeof(char*)));
    if (sites == nullptr) return 4;
    // The first publication speaks for its group, since ResolveGroupPublications refuses a group
    // that mixes sites.
    for (uint32_t i = 0; i < s->group_count; ++i) sites[i] = SiteNameForPublication(db, s->groups[i].first.publication_id);
    s->hovering = SyncDecideHovering(block, SyncOption(options, SYNC_OPT_DISABLE_POLLING), sites, s->group_count);
    if (sites != sites_inline) ut_free(sites);
    s->polling_period = SyncPollingPeriod(block, SyncOption(options, SYNC_OPT_POLLING_PERIOD));
    SyncRecountEvents(s);
    if (hooks != nullptr && !hooks->setPublicationMap(s)) return 4;
    return 0;
}

void FreeSyncScheduler(SyncScheduler* s) {
    for (uint32_t i = 0; i < s->group_count; ++i) free_group(&s->groups[i]);
    ut_free(s->groups);
    s->groups = nullptr;
    // With the count at 0 a second call finds no groups to free.
    s->group_count = 0;
    SyncFreeQueue(s);
}

// Waits for the head of the queue and returns 0 with its group once it is due. The event stays
// queued until PopSyncEvent takes it. An empty queue and an ended wait both return 1; *stop is set
// for a wait that was stopped. A lost subscription's result stays in *exit_code even when a later
// event of the same call is handed over.
int NextSyncEvent(SyncScheduler* s, SyncGroup** group, int first, int* stop, int* exit_code) {
    *group = nullptr;
    if (exit_code != nullptr) *exit_code = 0;
    for (;;) {
        SyncEvent* head = s->queue;
        if (head == nullptr) return 1;
        SyncGroup* g = head->group;
        ut_dt_stamp now;
        ut_dt_stamp_now(&now);
        const bool future = ut_dt_stamp_compare(&now, &head->due) == 2;
        // With definitions read at minute 100, an event due at 102 is no long wait, but one due at
        // 103 is. The first comparison keeps the subtraction from going below zero.
        const bool long_wait = future && head->due.minute > s->db->read_minute &&
                               head->due.minute - s->db->read_minute > 2;
        // The first call uses the definitions as InitSyncScheduler left them. Before a long wait
        // the hook argument is 0, because the group is prepared again afterwards with 1.
        if (int rc = PrepareGroupSync(s, g, first != 0 ? 0 : 1, long_wait ? 0 : 1); rc != 0) return rc;
        // The main connection is not held open over a long wait. When hovering, the definitions
        // are kept for the polling, and the second preparation below replaces them.
        if (long_wait) {
            if (s->hovering == 0) (void)ReleaseRunDefinitions(s->context, s->db);
            CloseMainConnection(s->db);
        }
        SyncAnnounceWait(s);
        const int waited = s->hovering != 0 ? WaitWithPolling(s, &head->due) : WaitUntilDue(s, &head->due);
        if (waited == 0) {
            // A wait that ends without a stop ended in its failed scan.
            if (stop != nullptr && stopped(s)) *stop = 1;
            return 1;
        }
        // The reload drops definitions kept while hovering, and load_definitions restores the
        // connection closed before the wait.
        if (long_wait)
            if (int rc = PrepareGroupSync(s, g, 1, 1); rc != 0) return rc;

        const SyncPublicationEntry* lost = nullptr;
        // Definitions may have been loaded anew since the event was queued, so every publication
        // is looked up again. One missing subscription is enough to drop the event for the whole
        // group.
        for (const SyncPublicationEntry* e = &g->first; e != nullptr && lost == nullptr; e = e->next)
            if (loaded_subscription(s->db, e->publication_id) == nullptr) lost = e;
        if (lost != nullptr) {
            (void)ToolPrintMessage(message_cb(s), SYNC_MSG_SUBSCRIPTION_LOST, lost->name,
                                   s->db->site != nullptr ? s->db->site : "",
                                   static_cast<int32_t>(lost->publication_id));
            // The event is deleted without ScheduleNextSync, so unlike in PopSyncEvent the group
            // gets no follow-up event here.
            delete SyncTakeHead(s);
            SyncRecountEvents(s);
            int32_t result = 1;
            if (s->hooks != nullptr) {
                if (!s->hooks->processExitCode(1, 0, &result, 0, 0)) return 1;
                // With the queue empty the next pass returns 1 at the top, so no further event of
                // this loop needs the exit-code hook.
                if (s->queue == nullptr) s->hooks->enable_mask &= ~SYNC_HOOK_PROCESS_EXIT_CODE;
            }
            // The event's failure, as the exit-code hook left it, for the
            // run's exit code.
            if (exit_code != nullptr) *exit_code = result;
            continue;
        }

        int code = 0;
        const SyncDueHooks hooks = s->hooks != nullptr ? SyncDueHooksOf(s->hooks) : SyncDueHooks{};
        // Without delay hooks the event counts as due as soon as its wait is over.
        const int due = hooks.hooks != nullptr ? SyncCheckDelay(s, &hooks, &code) : SYNC_DUE;
        // Starts over from the head of the queue, with preparation and waiting done anew.
        if (due == SYNC_DELAYED) continue;
        if (due == SYNC_STOPPED) {
            if (exit_code != nullptr) *exit_code = code;
            // A stop with code 0 still returns 1, so it cannot pass for an event handed over;
            // *exit_code keeps the 0.
            return code != 0 ? code : 1;
        }
        *group = g;
        return 0;
    }
}

// Called for the event NextSyncEvent handed over: takes it off the queue and schedules its group
// again. An empty queue gives 1 with *abort untouched.
int PopSyncEvent(SyncScheduler* s, int* abort) {
    SyncEvent* head = SyncTakeHead(s);
    if (head == nullptr) return 1;
    const int rc = ScheduleNextSync(s, head->group, 0, abort);
    // Deleted only now because the group was read from it. The recount follows even when
    // scheduling failed, since the queue has lost its head either way.
    delete head;
    SyncRecountEvents(s);
    return rc;
}
