// The synchronisation client's hook manager (sync_hooks.h).
#include "vostras/sync/sync_hooks.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_dtpicture.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// Runs hook procedures stored in the database around the steps of a synchronisation. An init() and
// then a loadHooks() must come first; until then call() answers success without running anything.
// The typed wrappers build their own arguments, go through call(), and read the answers from the
// call object it hands back. call() adds the automatic arguments from the publication list, user
// and context, and run_call() carries them through a temporary dictionary. The enable mask, the
// ignore_errors flag and the subscriptions' saved download times are state that outlives a single
// hook.
constexpr char kProgram[] = "morvetta";
constexpr uint32_t kLockExclusive = 2;

// Kinds that get no "synchronization definition name".
constexpr uint32_t kNoDefinitionName = SYNC_HOOK_DOWNLOAD_RI_VIOLATION | SYNC_HOOK_DOWNLOAD_LOG_RI_VIOLATION |
                                       SYNC_HOOK_LOG_RESCAN | SYNC_HOOK_PROCESS_EXIT_CODE |
                                       SYNC_HOOK_VALIDATE_DOWNLOAD_FILE | SYNC_HOOK_SCHEMA_UPGRADE |
                                       SYNC_HOOK_SET_EXTENDED_OPTIONS | SYNC_HOOK_CV_CONNECT_FAILED |
                                       SYNC_HOOK_COMMUNICATION_ERROR;
// Kinds that get no "script version" argument; call() tests this separately from the definition
// name.
constexpr uint32_t kNoScriptVersion = SYNC_HOOK_VALIDATE_DOWNLOAD_FILE | SYNC_HOOK_SET_EXTENDED_OPTIONS;

// The word is read through the pointer at each use, so a change in the context's verbosity takes
// effect at the next hook. The pointer is null when init() got no session, which counts as not
// verbose.
bool hooks_verbose(const SyncHookManager* m) {
    return m->verbose_flags != nullptr && (*m->verbose_flags & SYNC_VERBOSE_WORD_HOOKS) != 0;
}

ToolMessageCallback error_cb(const SyncHookManager* m) { return m->parms != nullptr ? m->parms->error_callback : nullptr; }
ToolMessageCallback message_cb(const SyncHookManager* m) {
    return m->parms != nullptr ? m->parms->message_callback : nullptr;
}
ToolMessageCallback stream_error_cb(const SyncHookManager* m) {
    return m->parms != nullptr ? m->parms->stream_error_callback : nullptr;
}

// The value as the hook gets it: cut to 255 characters, reported first.
void set_input(const SyncHookManager* m, HookCall* call, const char* name, const char* value) {
    // A caller's text argument may be null, such as a table name; the hook then sees an empty
    // value, and strlen below has something to read.
    if (value == nullptr) value = "";
    if (strlen(value) > HOOK_VALUE_MAX) ToolPrintMessage(stream_error_cb(m), SYNC_MSG_HOOK_VALUE_CUT, name, call->procName());
    (void)call->setInputDictEntry(name, value);
}

// Keeps the download times in memory in step with the database: copied to the saved field after a
// commit, and back from it after a rollback.
void copy_offsets(SyncDatabase* db, bool to_saved) {
    if (db->subscriptions == nullptr) return;
    for (uint32_t i = 0; i < db->subscriptions->count; ++i) {
        SyncSubscription& s = db->subscriptions->records[i];
        if (to_saved)
            s.saved_last_download_time = s.last_download_time;
        else
            s.last_download_time = s.saved_last_download_time;
    }
}

// The commit after a hook: 0 when it failed (9355).
int commit_after(SyncHookManager* m, const char* procedure) {
    SyncDatabase* db = m->db;
    const bool ok = ToolSqlCommit(&db->ca) != 0;
    if (hooks_verbose(m)) ToolPrintMessage(db->warning_callback, ok ? SYNC_MSG_STATE_SAVED : SYNC_MSG_STATE_NOT_SAVED);
    // The saved times move only with a successful commit. Clearing the bit marks the copy as done;
    // a failed commit leaves both the bit and the old saved values in place.
    if (ok && (db->update_bits & SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED)) {
        copy_offsets(db, true);
        db->update_bits &= static_cast<uint8_t>(~SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED);
    }
    // Tested apart from ok, so a code left by a commit that counted as successful is still noted
    // and reported, while the function returns 1.
    if (db->ca.code != 0) {
        SyncDbNoteCode(db);
        (void)ToolReportSqlFailure(SYNC_MSG_SQL_FAILURE, &db->ca, db->error_callback);
    }
    if (!ok) {
        ToolPrintMessage(error_cb(m), SYNC_MSG_HOOK_COMMIT_FAILED, procedure);
        return 0;
    }
    return 1;
}

// Create, fill, execute, read back, drop: the result of the first three.
int run_call(SyncHookManager* m, HookCall* call, uint32_t kind) {
    SyncDatabase* db = m->db;
    int ok = ExecuteHookStatement(db, HOOK_DICT_CREATE);
    if (ok) {
        // No fill statement means there are no entries to insert, and the empty dictionary is
        // enough to go on.
        const char* fill = call->getFillDictEntrySQL();
        if (fill != nullptr) ok = ExecuteHookStatement(db, fill);
    }
    if (!ok) {
        // The procedure is executed only when the dictionary was created and filled. The
        // assignment in the next condition makes the execution's outcome the result, and each of
        // the two failures has its own message.
        ToolPrintMessage(error_cb(m), SYNC_MSG_HOOK_NOT_PREPARED, call->procName());
    } else if (!(ok = ExecuteHookStatement(db, call->getExecuteSQL()))) {
        ToolPrintMessage(error_cb(m), SYNC_MSG_HOOK_FAILED, call->procName());
    }
    // A failed hook's answers are normally not read. The schema upgrade is the exception, because
    // schemaUpgrade() must see a "drop hook" value of ALWAYS even when the procedure failed.
    if (ok || kind == SYNC_HOOK_SCHEMA_UPGRADE) {
        if (OpenHookDictionary(db)) {
            char name[HOOK_NAME_MAX + 1];
            char value[HOOK_VALUE_MAX + 1];
            while (FetchHookDictionary(db, name, sizeof name, value, sizeof value))
                (void)call->setOutputDictEntry(name, value);
            (void)CloseHookDictionary(db);
        }
        (void)call->dumpDictEntries();
    }
    (void)ExecuteHookStatement(db, HOOK_DICT_DROP);
    // Neither a failed read-back nor a failed drop changes the result, and the drop is tried after
    // a failure too, so that the dictionary does not stay behind for the next hook.
    return ok;
}

// Only the word TRUE counts, in upper or lower case: "true" is true, while "1", "yes" and a
// missing value are false.
bool is_true(const char* value) { return value != nullptr && ut_stricmp(value, "TRUE") == 0; }

// Takes null because call() hands back no object when the hook did not run, so the wrappers can
// free without a test.
void free_call(HookCall* call) {
    if (call != nullptr) call->destroy(1);
}

// The first 'digits' of text in the base: false on overflow of 64 bits.
bool read_number(const char* text, bool* negative, uint64_t* value) {
    *negative = false;
    *value = 0;
    // A missing dictionary value reads as 0 and is no error.
    if (text == nullptr) return true;
    while (*text == ' ' || *text == '\t') ++text;
    // The comparison uses the sign character itself and then steps past it, so a plus is skipped
    // as well.
    if (*text == '+' || *text == '-') *negative = *text++ == '-';
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        // The leading 0 is not skipped, as it is a valid octal digit: "0" gives 0, "010" gives 8,
        // and "08" stops at the 8 and gives 0.
        base = 8;
    }
    for (;; ++text) {
        unsigned digit;
        const char c = *text;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Letters are turned into digits in whatever base, so this test is what ends a decimal
        // number at a letter: "12a" gives 12.
        if (digit >= base) break;
        // Tests before multiplying, so the product cannot wrap. In base 10 with
        // 1844674407370955161 read so far, a next digit of 5 just reaches the 64-bit maximum and
        // passes; with a 6 the limit drops to 1844674407370955160 and the number is refused. The
        // value then holds only the digits before, so callers must look at the result.
        if (*value > (~uint64_t{0} - digit) / base) return false;
        *value = *value * base + digit;
    }
    // Text without a digit, such as "" or "xyz", also ends here, with the value 0.
    return true;
}

// The formatter writes no terminator.
void format_time(const ut_dt_record* time, char (&text)[SYNC_HOOK_TIME_TEXT_SIZE]) {
    // One byte is held back for the terminator, and the length is limited again below so that the
    // write stays inside the array whatever length comes back.
    const size_t n = ut_dt_format(time, text, sizeof text - 1, "YYYY-MM-DD HH:NN:SS.Ssssss", nullptr);
    text[n < sizeof text - 1 ? n : sizeof text - 1] = '\0';
}

}  // namespace

bool SyncHookReadSigned16(const char* text, int32_t* value) {
    bool negative = false;
    uint64_t magnitude = 0;
    *value = 0;
    if (!read_number(text, &negative, &magnitude)) return false;
    // The negative range is one larger: "-32768" and "-0x8000" are accepted, "32768" is not.
    // Hexadecimal is not read as a bit pattern, so "0xFFFF" is 65535 and refused. The value stays
    // 0 on refusal.
    if (negative ? magnitude > 32768u : magnitude > 32767u) return false;
    *value = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

uint32_t SyncHookReadUnsigned32(const char* text) {
    bool negative = false;
    uint64_t magnitude = 0;
    const bool fits = read_number(text, &negative, &magnitude);
    // The sign is tested before the overflow, so a negative number too long for 64 bits also gives
    // 0 and not the maximum.
    if (negative) return 0;
    if (!fits) return 0xFFFFFFFFu;
    return magnitude > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(magnitude);
}

// The reset overwrites the owned pointers without freeing them, so a manager already in use needs
// destroy() first. The three objects are only borrowed and must outlive the manager.
void SyncHookManager::init(SyncParms* block, SyncDatabase* database, SyncContext* session) {
    *this = SyncHookManager{};
    parms = block;
    db = database;
    context = session;
    verbose_flags = session != nullptr ? session->verbose_word : nullptr;
    enable_mask = SYNC_HOOK_INITIAL_MASK;
}

int SyncHookManager::resetPublications(uint32_t count) {
    for (uint32_t i = 0; i < publication_count; ++i) ut_free(publications[i].name);
    // The count goes to 0 before the array may grow, so a failed allocation leaves an empty list
    // and no entries with freed names. The array itself is kept for reuse.
    publication_count = 0;
    if (count > publication_capacity) {
        void* grown = ut_realloc(publications, count * sizeof *publications);
        if (grown == nullptr) return 0;
        publications = static_cast<SyncHookPublication*>(grown);
        publication_capacity = count;
    }
    return 1;
}

int SyncHookManager::addPublication(const char* name, uint32_t id) {
    // Grows by four when resetPublications() reserved too little: from 0 to 4, then 8.
    if (publication_count == publication_capacity) {
        const uint32_t room = publication_capacity + 4;
        void* grown = ut_realloc(publications, room * sizeof *publications);
        if (grown == nullptr) return 0;
        publications = static_cast<SyncHookPublication*>(grown);
        publication_capacity = room;
    }
    char* copy = ToolStrdup(name != nullptr ? name : "", error_cb(this));
    if (copy == nullptr) return 0;
    publications[publication_count++] = SyncHookPublication{copy, id};
    // The lookup below is done for the first publication only; its user serves the whole list. A
    // failure there returns 0 with the publication already in the list.
    if (publication_count != 1) return 1;
    // Emptied before the lookup, so that call() does not pass the user of an earlier
    // synchronisation if no new one is found.
    if (user != nullptr) user[0] = '\0';
    const char* site = db != nullptr ? SiteNameForPublication(db, id) : nullptr;
    if (site == nullptr) {
        ToolPrintMessage(error_cb(this), SYNC_MSG_HOOK_NO_USER, copy);
        return 0;
    }
    const size_t need = strlen(site) + 1;
    // The buffer only ever grows. The old one is freed after the new one exists, and its text is
    // not copied because it is replaced next.
    if (need > user_capacity) {
        char* grown = static_cast<char*>(ut_try_alloc(need));
        if (grown == nullptr) return 0;
        ut_free(user);
        user = grown;
        user_capacity = static_cast<uint32_t>(need);
    }
    memcpy(user, site, need);
    return 1;
}

// Walks the pairs twice, first to count and then to insert. The count includes repeated ids, so it
// is an upper bound and the insertion needs no room check.
int SyncHookManager::setPublicationMap(SyncScheduler* scheduler) {
    for (uint32_t i = 0; i < map_count; ++i) ut_free(map[i].name);
    map_count = 0;
    SyncGroup* group;
    SyncPublicationEntry* entry;
    uint32_t count = 0;
    for (int more = SyncFirstPair(scheduler, &group, &entry); more; more = SyncNextPair(scheduler, &group, &entry))
        ++count;
    if (count > map_capacity) {
        void* grown = ut_realloc(map, count * sizeof *map);
        if (grown == nullptr) return 0;
        map = static_cast<SyncHookPublication*>(grown);
        map_capacity = count;
    }
    for (int more = SyncFirstPair(scheduler, &group, &entry); more; more = SyncNextPair(scheduler, &group, &entry)) {
        // Finds the first position whose id is not below the new one, which keeps the map in
        // ascending order. With ids 3, 7, 9 and a new 5: mid 1 holds 7, so high becomes 1; mid 0
        // holds 3, so low becomes 1, and 5 goes in before 7.
        uint32_t low = 0, high = map_count;
        while (low < high) {
            const uint32_t mid = low + (high - low) / 2;
            if (map[mid].id < entry->publication_id)
                low = mid + 1;
            else
                high = mid;
        }
        // The first entry met for an id supplies the name; later ones are passed over.
        if (low < map_count && map[low].id == entry->publication_id) continue;
        // The name is copied before the tail is shifted, so running out of memory leaves the map
        // in order, with the entries added so far.
        char* copy = ToolStrdup(entry->name != nullptr ? entry->name : "", error_cb(this));
        if (copy == nullptr) return 0;
        memmove(map + low + 1, map + low, (map_count - low) * sizeof *map);
        map[low] = SyncHookPublication{copy, entry->publication_id};
        ++map_count;
    }
    return 1;
}

int SyncHookManager::loadHooks(SyncParms* block, const a_cs_parms* options) {
    enable_mask = SYNC_HOOK_INITIAL_MASK;
    // Hooks are off while the list is rebuilt, and stay off if the allocation below fails.
    enabled = 0;
    if (hooks != nullptr) hooks->destroy(1);
    hooks = static_cast<HookProcList*>(ut_try_alloc(sizeof(HookProcList)));
    if (hooks == nullptr) return 0;
    *hooks = HookProcList{};
    // Must precede the list's init, as error_cb and message_cb take the callbacks from this block.
    // A null block keeps the one given earlier.
    if (block != nullptr) parms = block;
    hooks->init(error_cb(this), message_cb(this), hooks_verbose(this) ? 1 : 0, kProgram);
    if (OpenHookList(db, hooks)) {
        char owner[HOOK_VALUE_MAX + 1];
        char name[HOOK_VALUE_MAX + 1];
        while (FetchHookList(db, owner, sizeof owner, name, sizeof name)) (void)hooks->add(owner, name);
        (void)hooks->list();
        (void)CloseHookList(db);
    }
    // Set even when the list could not be opened; the list is then just empty.
    enabled = 1;
    // The caller's flag wins; the extended option is looked at only without it.
    if (parms != nullptr && (parms->user_flags & SYNC_USER_IGNORE_HOOK_ERRORS))
        ignore_errors = 1;
    else
        ignore_errors = SyncOptionYes(options, SYNC_OPT_IGNORE_HOOK_ERRORS) ? 1 : 0;
    return 1;
}

int SyncHookManager::call(const char* hook, uint32_t kind, uint32_t clear_on_failure, int commit, int separate,
                          HookCall** out, const SyncHookArg* args, uint32_t count) {
    // Cleared first, so the early returns below leave the caller with null and not a stale
    // pointer.
    if (out != nullptr) *out = nullptr;
    if (!enabled) return 1;
    // Kinds that share a bit are switched together: abort and delay both have 0x100, so clearing
    // it stops both.
    if ((enable_mask & kind) == 0 || hooks == nullptr) return 1;
    HookCall* hc = hooks->newCall(hook);
    if (hc == nullptr) return 1;
    const char* procedure = hc->procName();

    if (separate) {
        // Only a message; the separate connection is still attempted.
        if (db->lock_mode == static_cast<int32_t>(kLockExclusive))
            ToolPrintMessage(stream_error_cb(this), SYNC_MSG_HOOK_LOCKED_CONNECTION, hook);
        if (!OpenErrorConnection(db, kind == SYNC_HOOK_DOWNLOAD_LOG_RI_VIOLATION)) {
            // A half-made connection is current: go back to the main one.
            (void)CloseErrorConnection(db);
            ToolPrintMessage(error_cb(this), SYNC_MSG_HOOK_NO_CONNECTION);
            // The call object goes to the caller on failure too, which is why the wrappers free it
            // on their failure paths. This return comes before the ignore_errors handling, so a
            // missing connection is a failure even when hook errors are ignored.
            if (out != nullptr)
                *out = hc;
            else
                free_call(hc);
            return 0;
        }
    }

    // The automatic arguments.
    const char* script = context != nullptr ? context->script_version : nullptr;
    if ((kind & kNoScriptVersion) == 0 && script != nullptr) set_input(this, hc, "script version", script);
    // The unnumbered name is given only when there is exactly one publication; the numbered ones
    // below are given for any count, starting with publication_0.
    if (publication_count == 1 && (kind & kNoDefinitionName) == 0)
        set_input(this, hc, "synchronization definition name", publications[0].name);
    // The longest name built here is "file generation number_" with a ten-digit index, 33
    // characters.
    char name[64];
    for (uint32_t i = 0; i < publication_count; ++i) {
        snprintf(name, sizeof name, "publication_%u", i);
        set_input(this, hc, name, publications[i].name);
    }
    if (user != nullptr && user[0] != '\0') set_input(this, hc, "Corrivox user", user);
    if (kind == SYNC_HOOK_LOGSCAN_BEGIN || kind == SYNC_HOOK_LOGSCAN_END) {
        char offset[UINT64_TEXT_SIZE];
        for (uint32_t i = 0; i < publication_count; ++i) {
            // Without a context there is no offset to ask for, and the all-ones value is passed
            // instead.
            const uint64_t start =
                context != nullptr ? SyncPublicationStartOffset(context, publications[i].id) : SYNC_ALL_ONES;
            FormatUInt64(start, offset);
            // A single publication gets its offset twice, under the plain name and as "starting
            // log offset_0".
            if (publication_count == 1) set_input(this, hc, "starting log offset", offset);
            snprintf(name, sizeof name, "starting log offset_%u", i);
            set_input(this, hc, name, offset);
        }
    }
    // download_file is set only while validateDownloadFile() is in its call.
    if (kind == SYNC_HOOK_VALIDATE_DOWNLOAD_FILE && download_file != nullptr) {
        char number[16];
        for (uint32_t i = 0; i < download_file->generation_count; ++i) {
            snprintf(name, sizeof name, "file generation number_%u", i);
            snprintf(number, sizeof number, "%u", download_file->generation_numbers[i]);
            set_input(this, hc, name, number);
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (args[i].is_number) {
            char number[16];
            snprintf(number, sizeof number, "%d", args[i].number);
            set_input(this, hc, args[i].name, number);
        } else {
            set_input(this, hc, args[i].name, args[i].text);
        }
    }

    // Paired with the restore after the commit or rollback; both have the same condition and must
    // keep it.
    if (kind != SYNC_HOOK_DOWNLOAD_RI_VIOLATION) (void)SetConnectionSyncStatus(db, 0);
    // Remembered so that an ignored hook error can be taken out of the database object again
    // below.
    const int32_t first_error = db->first_error;
    int result = 1;
    // With the ping flag the procedure is not run and the result stays 1, though the arguments are
    // built and the commit below still happens.
    if (parms == nullptr || (parms->wait_flags & SYNC_WAIT_PING) == 0) result = run_call(this, hc, kind);
    if (commit) {
        // When errors are ignored, whatever a failed hook changed is committed, not rolled back.
        // With commit 0 the transaction is left open to the caller.
        if (result || ignore_errors) {
            if (!commit_after(this, procedure)) result = 0;
        } else {
            ToolPrintMessage(db->warning_callback, SYNC_MSG_HOOK_ROLLBACK);
            (void)ToolSqlRollback(&db->ca);
            // The rollback undid the stored download times, so the ones in memory go back to the
            // last committed values.
            if (db->update_bits & SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED) {
                copy_offsets(db, false);
                db->update_bits &= static_cast<uint8_t>(~SYNC_DB_UPDATE_DOWNLOAD_TIME_STORED);
            }
        }
    }
    if (kind != SYNC_HOOK_DOWNLOAD_RI_VIOLATION) (void)RestoreConnectionStatus(db);
    // Closed only now, because the commit or rollback belongs to the connection the hook ran on.
    if (separate) (void)CloseErrorConnection(db);
    if (ignore_errors) {
        db->first_error = first_error;
        result = 1;
    }
    // Switches off the hooks that make no sense after this failure until loadHooks() resets the
    // mask. An ignored failure has become 1 by now and clears nothing. The wrappers below pass 0.
    if (!result) enable_mask &= ~clear_on_failure;
    if (out != nullptr)
        *out = hc;
    else
        free_call(hc);
    return result;
}

int SyncHookManager::abortHook() {
    // The 5 is the exit code offered to the procedure, which may replace it in the dictionary.
    const SyncHookArg args[] = {{1, "exit code", nullptr, 5}};
    HookCall* hc = nullptr;
    if (!call("sp_hook_morvetta_abort", SYNC_HOOK_ABORT, 0, 1, 0, &hc, args, 1)) {
        free_call(hc);
        return 1;
    }
    int code = 0;
    if (hc != nullptr && is_true(hc->getValue("abort synchronization"))) {
        int32_t value = 0;
        // A code outside 16 bits, such as 40000, is reported and replaced by 1, so the
        // synchronisation still aborts.
        if (!SyncHookReadSigned16(hc->getValue("exit code"), &value)) {
            ToolPrintMessage(error_cb(this), SYNC_MSG_HOOK_OUT_OF_RANGE, "exit code", hc->procName());
            value = 1;
        }
        ToolPrintMessage(message_cb(this), SYNC_MSG_HOOK_ABORTED, hc->procName());
        code = value;
    }
    free_call(hc);
    return code;
}

int SyncHookManager::delayHook(uint32_t* duration, uint32_t* maximum) {
    *duration = 0;
    HookCall* hc = nullptr;
    const int result = call("sp_hook_morvetta_delay", SYNC_HOOK_DELAY, 0, 1, 0, &hc, nullptr, 0);
    // When no hook ran, the duration is 0 and the maximum keeps what the caller put there, so the
    // caller must set it beforehand. After a hook both are taken from the dictionary, and a
    // missing value gives 0.
    if (result && hc != nullptr) {
        *duration = SyncHookReadUnsigned32(hc->getValue("delay duration"));
        *maximum = SyncHookReadUnsigned32(hc->getValue("maximum accumulated delay"));
    }
    free_call(hc);
    return result;
}

int SyncHookManager::endHook(int32_t exit_code, const char* upload_status, int restartable, int32_t restartable_size,
                             int* restart, int* download_only) {
    *restart = *download_only = 0;
    const SyncHookArg args[] = {{1, "exit code", nullptr, exit_code},
                                {0, "upload status", upload_status, 0},
                                {0, "restartable download", restartable ? "TRUE" : "FALSE", 0},
                                {1, "restartable download size", nullptr, restartable_size}};
    HookCall* hc = nullptr;
    if (!call("sp_hook_morvetta_end", SYNC_HOOK_END, 0, 1, 0, &hc, args, 4)) {
        free_call(hc);
        return 0;
    }
    if (hc != nullptr) {
        const char* value = hc->getValue("restart");
        // TRUE and SYNC both ask for a full restart; DOWNLOAD asks for a restart and limits it to
        // the download. Other values, and a failed call, leave both answers 0.
        if (value != nullptr && (ut_stricmp(value, "TRUE") == 0 || ut_stricmp(value, "SYNC") == 0)) {
            *restart = 1;
        } else if (value != nullptr && ut_stricmp(value, "DOWNLOAD") == 0) {
            *restart = 1;
            *download_only = 1;
        }
    }
    free_call(hc);
    return 1;
}

int SyncHookManager::processExitCode(int32_t exit_code, int32_t last_exit_code, int32_t* result, int fatal,
                                     int aborted) {
    if ((enable_mask & SYNC_HOOK_PROCESS_EXIT_CODE) == 0) {
        *result = last_exit_code;
        return 1;
    }
    // The current code wins unless it is 0: 3 and 7 give 3, 0 and 7 give 7. This stands as the
    // result when no procedure ran, and is offered to the hook as "new exit code".
    const int32_t computed = exit_code != 0 ? exit_code : last_exit_code;
    *result = computed;
    const SyncHookArg args[] = {{0, "fatal error", fatal ? "TRUE" : "FALSE", 0},
                                {0, "aborted synchronization", aborted ? "TRUE" : "FALSE", 0},
                                {1, "exit code", nullptr, exit_code},
                                {1, "last exit code", nullptr, last_exit_code},
                                {1, "new exit code", nullptr, computed}};
    HookCall* hc = nullptr;
    if (!call("sp_hook_morvetta_process_exit_code", SYNC_HOOK_PROCESS_EXIT_CODE, 0, 1, 0, &hc, args, 5)) {
        free_call(hc);
        *result = 1;
        return 0;
    }
    int ok = 1;
    if (hc != nullptr) {
        int32_t value = 0;
        // The hook's number replaces the computed one, even by 0. One that does not fit 16 bits
        // gives exit code 1 and a failed result.
        if (SyncHookReadSigned16(hc->getValue("new exit code"), &value)) {
            *result = value;
        } else {
            ToolPrintMessage(error_cb(this), SYNC_MSG_HOOK_OUT_OF_RANGE, "new exit code", hc->procName());
            *result = 1;
            ok = 0;
        }
    }
    free_call(hc);
    return ok;
}

int SyncHookManager::validateDownloadFile(const SyncDownloadFileInfo* file, int* apply, int* check_generation) {
    *apply = *check_generation = 1;
    char last[SYNC_HOOK_TIME_TEXT_SIZE], next[SYNC_HOOK_TIME_TEXT_SIZE], created[SYNC_HOOK_TIME_TEXT_SIZE];
    // The texts are local arrays that args only points to, so they must stay in scope until the
    // call has returned.
    format_time(&file->last_download_time, last);
    format_time(&file->next_last_download_time, next);
    format_time(&file->creation_time, created);
    const SyncHookArg args[] = {{0, "file last download time", last, 0},
                                {0, "file next last download time", next, 0},
                                {0, "file creation time", created, 0},
                                {0, "user data", file->user_data, 0},
                                {0, "setting generation number", file->sets_generation_number ? "TRUE" : "FALSE", 0}};
    // Lent to call() for the generation numbers, and taken back right after it so that no pointer
    // to the caller's record remains.
    download_file = file;
    HookCall* hc = nullptr;
    const int result =
        call("sp_hook_morvetta_validate_download_file", SYNC_HOOK_VALIDATE_DOWNLOAD_FILE, 0, 1, 0, &hc, args, 5);
    download_file = nullptr;
    // Both answers start as 1, so without a hook the file is applied and its generation checked.
    // Once a hook ran, each stays 1 only if the dictionary says TRUE.
    if (result && hc != nullptr) {
        *apply = is_true(hc->getValue("apply file")) ? 1 : 0;
        *check_generation = is_true(hc->getValue("check generation number")) ? 1 : 0;
    }
    free_call(hc);
    return result;
}

int SyncHookManager::schemaUpgrade() {
    const SyncHookArg args[] = {{0, "drop hook", "NEVER", 0}};
    HookCall* hc = nullptr;
    const int result = call("sp_hook_morvetta_schema_upgrade", SYNC_HOOK_SCHEMA_UPGRADE, 0, 1, 0, &hc, args, 1);
    int failed = result ? 0 : 1;
    if (hc != nullptr) {
        const char* drop = hc->getValue("drop hook");
        // ALWAYS drops the procedure even after a failure, ON SUCCESS only when the call
        // succeeded; the offered NEVER matches neither and keeps it. An ignored hook error counts
        // as success here.
        if (drop != nullptr && (ut_stricmp(drop, "ALWAYS") == 0 || (result && ut_stricmp(drop, "ON SUCCESS") == 0))) {
            // The owner comes from the catalogue: quoted, so that any name
            // stays one identifier.
            GrowBuffer text{};
            text.appendText("DROP PROCEDURE ");
            AppendSqlIdentifier(&text, hc->procOwner());
            text.appendText(".");
            text.appendText(hc->procName());
            if (hooks_verbose(this) && message_cb(this) != nullptr) (void)message_cb(this)(text.data);
            // The commit is tried only if the drop statement worked. A failure of either makes the
            // whole result 1, even after a successful hook.
            const bool dropped = ExecuteHookStatement(db, text.data) && commit_after(this, hc->procName());
            text.release();
            if (!dropped) {
                ToolPrintMessage(error_cb(this), SYNC_MSG_HOOK_NOT_DROPPED, hc->procName());
                failed = 1;
            }
        }
    }
    free_call(hc);
    return failed;
}

int SyncHookManager::downloadSqlError(const char* table, int32_t sql_code, int try_continue) {
    const SyncHookArg args[] = {{0, "table name", table, 0}, {1, "SQL error code", nullptr, sql_code}};
    int go_on = 0;
    // The first hook runs on the client's own connection with commit 0, so it stays part of the
    // transaction in progress.
    if (try_continue) {
        HookCall* hc = nullptr;
        if (call("sp_hook_morvetta_download_sql_error", SYNC_HOOK_DOWNLOAD_SQL_ERROR, 0, 0, 0, &hc, args, 2) &&
            hc != nullptr)
            go_on = is_true(hc->getValue("continue")) ? 1 : 0;
        free_call(hc);
    }
    // Reached when continuing was not allowed, or the first hook failed, was absent or did not
    // answer TRUE. This hook runs on the separate connection with its own commit, and its result
    // does not alter the answer. With no out pointer, call() frees the object itself.
    if (!go_on)
        (void)call("sp_hook_morvetta_download_fatal_sql_error", SYNC_HOOK_DOWNLOAD_SQL_ERROR, 0, 1, 1, nullptr, args, 2);
    return go_on;
}

// Frees what the manager owns and leaves the borrowed objects alone. The reset to an empty state
// makes a second destroy() find nothing to free, and hooks stay off until init() and loadHooks()
// have run again.
void SyncHookManager::destroy() {
    for (uint32_t i = 0; i < publication_count; ++i) ut_free(publications[i].name);
    for (uint32_t i = 0; i < map_count; ++i) ut_free(map[i].name);
    ut_free(publications);
    ut_free(map);
    ut_free(user);
    if (hooks != nullptr) hooks->destroy(1);
    *this = SyncHookManager{};
}
