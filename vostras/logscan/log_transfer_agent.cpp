// The log-transfer agent's entry points: DBTKVQInit reads the agent's
// block of pointer-sized words by its level into the scan parameters and
// opens a scan whose handler is the log-transfer command writer
// (log_transfer.h); DBTKVQProcessLog runs the scan forward, delivering the
// committed transactions' commands, or moves it to a place an origin queue
// id names; DBTKVQSetTrunc tells the database how far the replication
// server has everything; DBTKVQFini ends the scan. The handle keeps what
// the scan borrows: the pictures, the default output and abort records
// that adapt the older levels' callbacks, and the excluded users.
#include "vostras/logscan/log_transfer_agent.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/logscan/log_scanner.h"
#include "vostras/logscan/log_transfer.h"
#include "vostras/logscan/origin_queue_id.h"
#include "vostras/logscan/scan_range.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"

namespace {

constexpr uint8_t kFlagsListing = 0x01;
// The scan's flags byte is 0x42 on its own and 0x43 once fill adds the listing bit.
constexpr uint8_t kFlagsAgent = 0x42;  // rolled-back work discarded, no store statistics
constexpr uint8_t kFlags2EndBound = 0x02;
// Stands in only when the options byte carries no threshold bit. A threshold the caller does give
// is passed on as it is, even 0.
constexpr uint32_t kDefaultThreshold = 0x200000;
constexpr uint32_t kProcedureLanguage = 102;  // procedure option words from above it
constexpr size_t kProgressText = 256;
// The log may restart under every open; after this many the open gives up.
constexpr int kOpenTries = 10;
constexpr int kUnreadableQueueId = 2;

// What the older block levels give for output: a callback of the record
// alone, or one with a context; commit positions are not passed on.
struct DefaultOutput {
    // At most one of the two callbacks is set: plain for blocks below level 5, with_context for
    // levels 5 to 9. The record is allocated zeroed, so the other stays null and default_output
    // can choose by testing for null.
    LtlOutputCallback plain;
    LtlContextOutputCallback with_context;
    void* context;
};

struct DefaultAbort {
    DBTKVQAbortHook hook;
    // The caller's own variable, read afresh at each abort check, so a change made while the scan
    // runs is seen at the next one.
    const int* flag;
};

// The command writer's replay takes a nonzero result as "command taken" and stops on 0. That is
// why a missing callback answers 1: the replay then runs to its end instead of failing.
int default_output(void* context, const LtlOutputRecord* record, uint32_t, uint32_t) {
    const auto* d = static_cast<const DefaultOutput*>(context);
    if (d->with_context != nullptr) return d->with_context(d->context, record);
    if (d->plain != nullptr) return d->plain(record);
    return 1;  // no callback: nothing to deliver to
}

int default_abort(void* data) {
    const auto* d = static_cast<const DefaultAbort*>(data);
    // The hook runs before the flag is read, so a flag the hook sets takes effect in the same
    // call. With no flag the answer is 0.
    if (d->hook != nullptr) d->hook();
    return d->flag != nullptr ? *d->flag : 0;
}

}  // namespace

// The scan parameters point into this handle: the pictures, the user list, the two adapter records
// and, for progress calls, the handle itself. It must therefore stay at one address and outlive
// the scan.
struct KvqHandle {
    LogScan* scan = nullptr;
    // Once set, DBTKVQProcessLog takes its bounds from range_start and range_end and ignores the
    // queue id it is given.
    bool range = false;
    uint64_t range_start = 0, range_end = UINT64_MAX;
    char* timestamp_picture = nullptr;
    char* date_picture = nullptr;
    char* time_picture = nullptr;
    DefaultOutput* output = nullptr;
    DefaultAbort* abort = nullptr;
    LogUserNode* users = nullptr;
    DBTKVQProgressCallback progress = nullptr;
    void* progress_data = nullptr;
    uint32_t language = LTL_DEFAULT_LANGUAGE;
    // True when the block gave a threshold of its own. It is needed again at each DBTKVQProcessLog
    // call, where it helps decide the row images' spill switch.
    bool spill = false;
    // Keeps the current connection's stream after a positioning call, which otherwise empties it.
    bool keep_open = false;
    ToolMessageCallback error = nullptr;
};

namespace {

// Also serves a handle that fill left half made, since members not yet reached are null. It
// doesn't close the scan, so the scan must be closed, or never opened, before this is called. The
// destructor is called by hand because the memory comes from ut_alloc_zeroed and not from a new
// expression.
void free_handle(KvqHandle* h) {
    if (h == nullptr) return;
    ut_free(h->timestamp_picture);
    ut_free(h->date_picture);
    ut_free(h->time_picture);
    ut_free(h->output);
    ut_free(h->abort);
    ut_free(h->users);
    h->~KvqHandle();
    ut_free(h);
}

// The scan's progress calls, with no text.
void progress(void* data, uint32_t phase, uint64_t offset, uint64_t end_offset) {
    // No null test is needed on the callback: fill installs this function only after storing a
    // callback in the handle.
    const auto* h = static_cast<const KvqHandle*>(data);
    h->progress(h->progress_data, phase, offset, end_offset, nullptr);
}

template <typename T>
T as(uintptr_t word) {
    return reinterpret_cast<T>(word);
}

// The block's users as the scan's list (the names stay the caller's).
bool take_users(KvqHandle* h, const DBTKVQUser* list, LogScanParms* p) {
    // Counting first lets all nodes share one block, so a single ut_free releases the list. Three
    // users give nodes 0, 1 and 2, linked in the caller's order, with node 2 ending the list. An
    // empty list allocates nothing and counts as success.
    size_t n = 0;
    for (const DBTKVQUser* u = list; u != nullptr; u = u->next) ++n;
    if (n == 0) return true;
    h->users = static_cast<LogUserNode*>(ut_try_alloc(sizeof(LogUserNode) * n));
    if (h->users == nullptr) {
        ToolReportAllocFailure(sizeof(LogUserNode) * n, h->error);
        return false;
    }
    size_t i = 0;
    for (const DBTKVQUser* u = list; u != nullptr; u = u->next, ++i) {
        h->users[i].name = const_cast<char*>(u->name != nullptr ? u->name : "");
        h->users[i].next = i + 1 < n ? &h->users[i + 1] : nullptr;
    }
    p->user_list = h->users;
    return true;
}

bool make_pictures(KvqHandle* h, const char* date, const char* time, const char* timestamp) {
    // The time and date pictures come first because the timestamp picture is built from both.
    // Whatever was made before a failure stays in the handle and goes with free_handle.
    h->time_picture = BuildTimestampFormat(time, "hh:nn:ss.Sss", nullptr);
    h->date_picture = BuildTimestampFormat(date, "yyyy-mm-dd", nullptr);
    if (h->time_picture == nullptr || h->date_picture == nullptr) return false;
    h->timestamp_picture = BuildTimestampFormat(timestamp, h->date_picture, h->time_picture);
    return h->timestamp_picture != nullptr;
}

template <typename T>
T* make_record(KvqHandle* h) {
    // No constructor runs, so T must be a plain struct for which all zero bytes is a valid empty
    // state.
    auto* r = static_cast<T*>(ut_alloc_zeroed(sizeof(T)));
    if (r == nullptr) ToolReportAllocFailure(sizeof(T), h->error);
    return r;
}

// The scan parameters by the block's level; false when memory ran out.
bool fill(KvqHandle* h, const uintptr_t* block, LogScanParms* p) {
    // Only the low byte of the options word counts. Without the level bit the block is level 0,
    // and the words that belong to higher levels are then not read, as an older caller's block may
    // end before them.
    const auto options = static_cast<uint8_t>(block[DBTKVQ_OPTIONS]);
    const uintptr_t level = (options & DBTKVQ_OPTION_LEVEL) ? block[DBTKVQ_LEVEL] : 0;
    // Set before anything is allocated, because take_users and make_record report their failures
    // through the handle.
    h->error = as<ToolMessageCallback>(block[DBTKVQ_ERROR_CALLBACK]);
    p->connection_string = as<const char*>(block[DBTKVQ_CONNECTION]);
    p->error_callback = h->error;
    p->message_callback = as<ToolMessageCallback>(block[DBTKVQ_MESSAGE_CALLBACK]);
    p->information_callback = level < 5 ? p->message_callback : as<ToolMessageCallback>(block[DBTKVQ_INFO_CALLBACK]);
    // Blocks below level 5 name no warning callback: the log set's warnings
    // are notes like the information callback's there.
    p->warning_callback = level >= 9   ? as<ToolMessageCallback>(block[DBTKVQ_WARNING_CALLBACK])
                          : level >= 5 ? as<ToolMessageCallback>(block[DBTKVQ_INFO_CALLBACK])
                                       : p->message_callback;
    if (!take_users(h, as<const DBTKVQUser*>(block[DBTKVQ_EXCLUDED_USERS]), p)) return false;
    p->user_list_mode = 2;
    p->flags = static_cast<uint8_t>(kFlagsAgent | (block[DBTKVQ_LISTING] != 0 ? kFlagsListing : 0));
    p->listing = block[DBTKVQ_LISTING] != 0 ? 1 : 0;
    p->handler = &LogTransferHandler;
    h->spill = (options & DBTKVQ_OPTION_THRESHOLD) != 0;
    p->spill_flag = h->spill ? 1 : 0;
    p->long_value_threshold = h->spill ? static_cast<uint32_t>(block[DBTKVQ_THRESHOLD]) : kDefaultThreshold;
    h->language = (options & DBTKVQ_OPTION_LANGUAGE) ? static_cast<uint32_t>(block[DBTKVQ_LANGUAGE])
                                                     : LTL_DEFAULT_LANGUAGE;
    // The language travels in keep_threshold, where the writer's open picks it up and turns 0 into
    // the default 100. The handle keeps the 0, which falls below the limits 101 and 102 just as
    // 100 does.
    p->keep_threshold = h->language;
    p->keep_long_flag = 1;
    const char* directory = as<const char*>(block[DBTKVQ_LOG_DIRECTORY]);
    p->offline_log_directory = directory != nullptr && directory[0] != '\0' ? directory : nullptr;
    if (options & DBTKVQ_OPTION_USER) {
        p->user_name = as<const char*>(block[DBTKVQ_USER]);
        p->password = as<const char*>(block[DBTKVQ_PASSWORD]);
        p->user_flag = 1;
    }
    p->online_log_flag = 1;
    p->earliest_offset = UINT64_MAX;
    // Must follow the directory's assignment above: a named log file replaces the directory as the
    // source and clears it.
    if (level >= 1 && block[DBTKVQ_LOG_FILE] != 0) {
        p->database_file = as<const char*>(block[DBTKVQ_LOG_FILE]);
        p->log_source_mode = LOG_SOURCE_FILE;
        p->offline_log_directory = nullptr;
    }
    const bool pictures = level >= 4;
    if (!make_pictures(h, pictures ? as<const char*>(block[DBTKVQ_DATE_PICTURE]) : nullptr,
                       pictures ? as<const char*>(block[DBTKVQ_TIME_PICTURE]) : nullptr,
                       pictures ? as<const char*>(block[DBTKVQ_TIMESTAMP_PICTURE]) : nullptr)) {
        ToolReportAllocFailure(kProgressText, h->error);
        return false;
    }
    p->timestamp_picture = h->timestamp_picture;
    p->date_picture = h->date_picture;
    p->time_picture = h->time_picture;
    // From level 10 the caller's callback takes the commit position itself and is installed
    // directly. Below that default_output stands between and drops the position. A level 7 block,
    // for example, gets an adapter with with_context and context filled and plain null.
    if (level < 10) {
        h->output = make_record<DefaultOutput>(h);
        if (h->output == nullptr) return false;
        if (level < 5) {
            h->output->plain = as<LtlOutputCallback>(block[DBTKVQ_OUTPUT]);
        } else {
            h->output->with_context = as<LtlContextOutputCallback>(block[DBTKVQ_CONTEXT_OUTPUT]);
            h->output->context = as<void*>(block[DBTKVQ_OUTPUT_CONTEXT]);
        }
        p->transfer_output = default_output;
        p->transfer_context = h->output;
    } else {
        p->transfer_output = as<LtlPositionOutputCallback>(block[DBTKVQ_POSITION_OUTPUT]);
        p->transfer_context = as<void*>(block[DBTKVQ_OUTPUT_CONTEXT]);
    }
    if (level < 5) {
        h->abort = make_record<DefaultAbort>(h);
        if (h->abort == nullptr) return false;
        h->abort->hook = as<DBTKVQAbortHook>(block[DBTKVQ_ABORT_HOOK]);
        h->abort->flag = as<const int*>(block[DBTKVQ_ABORT_FLAG]);
        p->abort_callback = default_abort;
        p->abort_data = h->abort;
    } else {
        p->abort_callback = as<LogAbortCallback>(block[DBTKVQ_ABORT_CALLBACK]);
        p->abort_data = as<void*>(block[DBTKVQ_ABORT_DATA]);
        p->offset_hexadecimal = static_cast<uint32_t>(block[DBTKVQ_OFFSET_HEX]);
        p->offset_relative = static_cast<uint32_t>(block[DBTKVQ_OFFSET_RELATIVE]);
        p->offset_split = static_cast<uint32_t>(block[DBTKVQ_OFFSET_SPLIT]);
        p->dump_length = static_cast<uint32_t>(block[DBTKVQ_DUMP_LENGTH]);
    }
    // Both conditions must hold: language 103 with a level 2 block reads the word, while language
    // 102 or a level 1 block leaves the option at its initial value.
    if (h->language > kProcedureLanguage && level > 1)
        p->procedure_option = static_cast<uint32_t>(block[DBTKVQ_PROCEDURE_OPTION]);
    if (level >= 3) {
        if (block[DBTKVQ_END_BOUND] != 0) p->flags2 |= kFlags2EndBound;
        if (block[DBTKVQ_KEEP_OPEN] != 0) {
            h->keep_open = true;
            p->keep_open_transaction = 1;
        }
        if (const char* range = as<const char*>(block[DBTKVQ_RANGE]); range != nullptr) {
            // Set together with the handle's range flag, so that the scan and DBTKVQProcessLog
            // agree that the range, not a queue id, gives the bounds.
            p->positioning_mode = 1;
            h->range = true;
            LogScanParseRange(p->message_callback, range, &h->range_start, &h->range_end);
        }
    }
    if (level >= 6 && block[DBTKVQ_PROGRESS] != 0) {
        h->progress = as<DBTKVQProgressCallback>(block[DBTKVQ_PROGRESS]);
        // The caller's data is kept in the handle because the scan's own data pointer has to carry
        // the handle, from which the progress function finds both.
        h->progress_data = as<void*>(block[DBTKVQ_PROGRESS_DATA]);
        p->progress_callback = progress;
        p->progress_data = h;
    }
    if (level >= 7) p->encryption_key = as<const char*>(block[DBTKVQ_KEY]);
    // Only the lowest bit counts: a word of 3 turns owner names on, a word of 2 doesn't. The bit
    // is added with an or, so an end bound set earlier survives, giving 0x22 for both.
    if (level >= 8 && (static_cast<uint8_t>(block[DBTKVQ_OWNER_NAMES]) & 1)) p->flags2 |= LTL_FLAGS2_OWNER_NAMES;
    return true;
}

}  // namespace

// Returns 0 with a handle the caller must end with DBTKVQFini, or a nonzero code with the handle
// null. The opener is a parameter; DBTKVQInit passes LogScanOpen.
int KvqInit(DBTKVQHandle** handle, const uintptr_t* block, KvqScanOpener opener) {
    if (handle == nullptr) return TOOL_FAILED;
    *handle = nullptr;
    if (block == nullptr) return TOOL_FAILED;
    void* memory = ut_alloc_zeroed(sizeof(KvqHandle));
    if (memory == nullptr) {
        ToolReportAllocFailure(sizeof(KvqHandle), as<ToolMessageCallback>(block[DBTKVQ_ERROR_CALLBACK]));
        return TOOL_OUT_OF_MEMORY;
    }
    // Constructing in place applies the member defaults that zeroed memory lacks, such as the
    // range end of UINT64_MAX and the default language.
    auto* h = new (memory) KvqHandle();
    LogScanParms p{};
    if (!fill(h, block, &p)) {
        free_handle(h);
        return TOOL_OUT_OF_MEMORY;
    }
    uint16_t status = LOG_SCAN_FAILED;
    LogScan* scan = nullptr;
    for (int tries = 0; tries < kOpenTries; ++tries) {
        // Every try gets a fresh copy, because opening writes into the parameters: the writer's
        // open, for one, sets the statement callback. The copy ends with the try, so later code
        // reads the scan's own parameters.
        LogScanParms each = p;
        scan = opener(&each, &status);
        // Only a log that has gone is worth another try; any other failure ends the loop at once.
        if (scan != nullptr || static_cast<int16_t>(status) != LOG_SCAN_LOG_GONE) break;
    }
    if (scan == nullptr) {
        free_handle(h);
        // A null scan with status 0 would look like success to the caller, so it becomes
        // LOG_SCAN_FAILED. Other codes are widened through a signed 16-bit value, so that 0xFFFE
        // is returned as -2.
        return status == 0 ? static_cast<int>(LOG_SCAN_FAILED) : static_cast<int16_t>(status);
    }
    h->scan = scan;
    *handle = h;
    return 0;
}

int DBTKVQInit(DBTKVQHandle** handle, const uintptr_t* block) { return KvqInit(handle, block, LogScanOpen); }

// Chooses the bounds first, then either runs the scan for delivery or only moves it. Apart from
// the two early returns, the result is the scan's own status.
int DBTKVQProcessLog(DBTKVQHandle* h, const char* origin_qid, int position_only) {
    if (h == nullptr || h->scan == nullptr) return LOG_SCAN_FAILED;
    LogScan* scan = h->scan;
    LogScanParms& p = scan->parms;
    uint64_t start = 0, end = UINT64_MAX;
    int32_t message = 0;
    if (h->range) {
        start = h->range_start;
        end = h->range_end;
        message = LTL_MSG_POSITION_RANGE;
    } else {
        uint64_t target = UINT64_MAX;
        if (origin_qid == nullptr) {
            message = LTL_MSG_POSITION_END;
        } else if (OriginQueueIdIsZero(origin_qid)) {
            target = LogSetTruncationOffset(scan);
            message = LTL_MSG_POSITION_TRUNCATION;
        } else {
            // Leaves before any scan setting has been touched, so a call with an unreadable id
            // changes nothing in the scan's parameters.
            if (!ParseOriginQueueId(p.error_callback, origin_qid, &target)) return kUnreadableQueueId;
            message = LTL_MSG_POSITION_QUEUE_ID;
        }
        end = target;
        // For an id that names offset 5000, a position-only call gets 5000 as both start and end,
        // while a delivering call gets 0 to 5000. A null id makes the end UINT64_MAX, which is no
        // bound.
        start = position_only ? target : 0;
    }
    LogRowImages* images = scan->scanner->images;
    if (!position_only) {
        // Set on each call, since a positioning call turns it off. It takes both a language of at
        // least 101 and a threshold from the block, so the default language 100 leaves it off.
        images->setSpillSwitch(h->language >= LTL_LANGUAGE_NO_OLD_VALUES && h->spill);
        if (h->progress != nullptr) {
            // Starts empty so that the callback gets a valid string even when no message table is
            // loaded.
            char text[kProgressText] = "";
            if (ToolMessages() != nullptr) (void)ut_msg_get_text(ToolMessages(), LTL_MSG_SCANNING, text, sizeof text);
            h->progress(h->progress_data, 2, 0, 0, text);
        }
        return LogScanRun(scan, 0, &start, &end);
    }
    images->setSpillSwitch(false);
    // Positioning may change these two in the scan's own parameters, so they are saved here and
    // put back for the delivering calls that follow.
    const uint32_t online_flag = p.online_log_flag;
    const uint32_t positioning_mode = p.positioning_mode;
    // Without a queue id the scan reads every log from the oldest on, so it
    // knows the transactions still open, up to the log's end as it stands.
    const bool from_oldest = !h->range && origin_qid == nullptr;
    if (from_oldest) {
        p.online_log_flag = 0;
        scan->log_change_note = true;
    }
    int status = LogScanSetPosition(scan, &start);
    if (status == LOG_SCAN_OK) {
        // A position-only call never delivers: a run from 0 would be a main
        // pass, and where the target is the first op the scan stands there.
        if (from_oldest) {
            // Keeps this value when finding the end raises an error. The test below then skips the
            // run, as it does for an end of 0.
            uint64_t at_end = UINT64_MAX;
            (void)LogScanTrapped([&] { at_end = LogSetCurrentEnd(scan); });
            p.positioning_mode = 1;
            if (at_end != UINT64_MAX && at_end != 0) status = LogScanRun(scan, message, &at_end, &at_end);
        } else if (start != 0) {
            // Start and end are the same offset, so for a range only its start matters here; the
            // range's end is used by a delivering call.
            status = LogScanRun(scan, message, &start, &start);
        }
        p.positioning_mode = positioning_mode;
        if (!h->keep_open) {
            // Empties what the positioning run left in the current connection's stream, so that it
            // can't be sent with later commands. This happens even when the run failed, and that
            // earlier status is kept over an error from the reset.
            const int raised = LogScanTrapped([&] {
                if (TempStream* stream = LogTransferCurrentStream(scan->scanner->state)) (void)stream->reset();
            });
            if (status == LOG_SCAN_OK) status = raised;
        }
    }
    // Outside the block above, so the flag is restored even when setting the position failed.
    p.online_log_flag = online_flag;
    return status;
}

// Here 1 means done or nothing to do, and 0 means no open scan or an unreadable id, the reverse of
// DBTKVQInit, where 0 is success.
int DBTKVQSetTrunc(DBTKVQHandle* h, const char* origin_qid) {
    if (h == nullptr || h->scan == nullptr) return 0;
    if (OriginQueueIdIsZero(origin_qid)) return 1;
    LogScan* scan = h->scan;
    uint64_t offset = 0;
    if (!ParseOriginQueueId(scan->parms.error_callback, origin_qid, &offset)) return 0;
    if (offset == 0) return 1;
    (void)LogScanTrapped([&] {
        // The new truncation offset is recorded before the logs are released up to it. The errors
        // trapped around these steps don't change the result.
        LogSetSetTruncationOffset(scan, offset);
        (void)LogScanReleaseLogs(scan, LTL_RELEASE_REQUEST, offset);
        LogFileSet* set = scan->set;
        // The request goes out only when the log comes from a server, the set has second offsets
        // and an online connection exists.
        if (set != nullptr && set->mode == LOG_SOURCE_SERVER && set->second_offsets && scan->online != nullptr)
            (void)scan->online->control(scan, LTL_TRUNCATION_REQUEST, offset);
    });
    return 1;
}

void DBTKVQFini(DBTKVQHandle* h) {
    if (h == nullptr) return;
    // The scan is closed before the handle is freed, because until then it may still use the
    // pictures, users and adapter records the handle owns.
    if (h->scan != nullptr) (void)LogScanClose(h->scan, LOG_SCAN_ABORTED, 1);
    h->scan = nullptr;
    free_handle(h);
}
