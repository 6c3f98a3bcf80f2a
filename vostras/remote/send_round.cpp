// The send round (send_round.h): the send state made from the agent's
// block, the preparation of a scan (the depot, the scan record, the start
// offset, the open), the round's steps, and the end of a scan.
#include "vostras/remote/send_round.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_to_sql.h"
#include "vostras/logscan/scan_range.h"
#include "vostras/remote/agent_database.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/statement_routing.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

// Runs rounds that scan the transaction log and pass its statements, through the routing callback,
// to a depot that sends messages to remote users. SendStateCreate copies the settings out of the
// agent's block; each SendStateRun then prepares a scan if none is open, runs it, and decides
// whether it ends or stays open for the next round. SendState is shared by these steps and handed
// to the scanner and the routing as callback data, so it must stay at one address. A round that
// fails after its preparation leaves the scan open for SendStateDestroy to close.
constexpr uint32_t kDefaultReceiveCache = 0xA00000;
constexpr char kDefaultTime[] = "hh:nn:ss.Ssssss";
constexpr char kDefaultDate[] = "yyyy-mm-dd";
// The bits of the scan's mode byte.
constexpr uint8_t kMode0400 = 0x02;
constexpr uint8_t kMode0800 = 0x04;
constexpr uint8_t kModeRuns = 0x08;  // the agent receives, sends or runs in batch mode
constexpr uint8_t kModeSend = 0x10;
constexpr uint8_t kMode2000 = 0x80;
// The scan's flag that drops a rolled-back transaction whole: its changes
// never were in the database, and sent on they would be applied and
// committed at the remote users.
constexpr uint8_t kScanNoRollbacks = 0x02;
constexpr uint32_t kReleaseLogs = 112;

SendScanOpener g_opener = nullptr;

}  // namespace

// The settings last as long as the state, while depot, scan and the format strings last for one
// scan. The state owns those three, synch and withdrawn; parms, info, main, hooks and system are
// borrowed. fill_parms reads parms again for every scan prepared, so the agent's block must
// outlive the state.
struct SendState {
    // Because this is noexcept, a failed allocation makes the new expression yield null without
    // running the constructor. The delete below has to use ut_free, since the block came from
    // ut_try_alloc.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
    static void operator delete(void* block) noexcept { ut_free(block); }

    const AgentParms* parms = nullptr;
    AgentDatabaseInfo* info = nullptr;
    AgentConnection* main = nullptr;
    AgentConnection* synch = nullptr;  // only when sending
    HookProcList* hooks = nullptr;
    MsgSystem* system = nullptr;

    SendStatusCallback status = nullptr;
    void* status_record = nullptr;
    DepotWaitFunction wait = nullptr;
    void* wait_record = nullptr;
    ToolMessageCallback error = nullptr, message = nullptr, log = nullptr, second_error = nullptr;

    uint32_t send_interval = 0;
    uint32_t resend_wait = 0;
    int16_t version = 0;
    uint32_t receive_cache = kDefaultReceiveCache;
    bool flag_2000 = false;
    uint16_t flags = 0;
    bool sends = false, receives = false, batch = false;
    bool flag_0200 = false;  // cleared once a scan ended with -103
    uint8_t offset_format = 0;
    const char* range = nullptr;
    uint32_t scan_parm_3 = 0;
    const char* encryption_key = nullptr;
    const char* mirror_log_dir = nullptr;

    SendUserCommune* depot = nullptr;
    RoutingState routing{};
    LogScanParms scan_parms{};
    LogScan* scan = nullptr;
    int last_status = 0;
    bool scan_open = false;
    uint32_t continuing = 0;  // rounds the scan stayed open for
    uint64_t start = 0, end = UINT64_MAX;
    // True from a successful prepare until the first LogScanRun, the one run that is given the
    // start.
    bool first_run = false;
    RemoteUserSet withdrawn{};
    // Says that withdrawn holds a usable set which the next scan's depot still has to mark as
    // forced.
    bool has_withdrawn = false;
    char* time_format = nullptr;
    char* date_format = nullptr;
    char* timestamp_format = nullptr;
};

namespace {

// Without a callback the answer is 1, which the stop poll reads as leave to go on.
int status_of(SendState* s, int code, int64_t a, int64_t b, const char* text) {
    return s->status != nullptr ? s->status(s->status_record, code, a, b, text) : 1;
}

// The message's text from the language resource ("" when it has none).
void message_text(int32_t id, char* out, size_t size) {
    // Terminated first, so the caller has an empty string when no message resource is loaded.
    out[0] = '\0';
    if (ToolMessages() != nullptr) (void)ut_msg_get_text(ToolMessages(), id, out, size);
}

// The scanner's progress and stop poll through the status callback.
void progress(void* data, uint32_t phase, uint64_t offset, uint64_t end_offset) {
    auto* s = static_cast<SendState*>(data);
    if (phase == 0) (void)status_of(s, SEND_STATUS_START, (int64_t)offset, (int64_t)end_offset, nullptr);
    else (void)status_of(s, SEND_STATUS_PROGRESS, (int64_t)offset, 0, nullptr);
}

int poll(void* data) { return status_of(static_cast<SendState*>(data), SEND_STATUS_POLL, 0, 0, nullptr); }
// Turns the answer round: the status callback says 0 for a stop, the scanner's abort callback says
// 1.
int stop_asked(void* data) { return poll(data) == 0 ? 1 : 0; }

// The pointers are cleared as well as freed, because this runs at the end of a scan and again from
// SendStateDestroy.
void free_formats(SendState* s) {
    ut_free(s->time_format);
    ut_free(s->date_format);
    ut_free(s->timestamp_format);
    s->time_format = s->date_format = s->timestamp_format = nullptr;
}

// Copies the time and date formats of the main connection, with the defaults for a null or empty
// one, and builds the timestamp format from the two copies. On false some of the three may still
// be allocated; abandon_scan frees them.
bool make_formats(SendState* s) {
    const char* t = AgentTimeFormat(s->main);
    const char* d = AgentDateFormat(s->main);
    s->time_format = ToolStrdup(t != nullptr && *t != '\0' ? t : kDefaultTime, s->error);
    s->date_format = ToolStrdup(d != nullptr && *d != '\0' ? d : kDefaultDate, s->error);
    s->timestamp_format = BuildTimestampFormat(AgentTimestampFormat(s->main), s->date_format, s->time_format);
    // ToolStrdup was given the error callback for the first two, so a message is printed here only
    // when the timestamp format alone is missing.
    if (s->timestamp_format == nullptr && s->time_format != nullptr && s->date_format != nullptr)
        ToolPrintMessage(s->error, AGENT_MSG_NO_MEMORY);
    return s->time_format != nullptr && s->date_format != nullptr && s->timestamp_format != nullptr;
}

// Needs make_formats to have run, because the picture fields borrow the state's strings. The
// callbacks get the state itself or its routing member as data.
void fill_parms(SendState* s) {
    LogScanParms& p = s->scan_parms;
    p = LogScanParms{};
    p.version = VOSTRAS_INTERFACE_VERSION;
    p.error_callback = s->error;
    p.message_callback = s->message;
    p.information_callback = s->log;
    p.warning_callback = s->second_error;
    p.statement_callback = RoutingStatementCallback;
    p.statement_data = &s->routing;
    p.progress_callback = progress;
    p.progress_data = s;
    p.abort_callback = stop_asked;
    p.abort_data = s;
    p.connection_string = s->parms->connect_string;
    // Carried for the scanner, which does not read them.
    p.unused2[0] = s->parms->scan_parm_1;
    p.unused2[1] = s->parms->scan_parm_2;
    p.unused2[2] = s->scan_parm_3;
    p.handler = &LogToSQLHandler;
    // A tenth of the receive cache: the default of 0xA00000 (10485760) gives 1048576.
    p.temp_store_option = s->receive_cache / 10;
    p.verify_option = AgentVerifyAllColumns(s->main) ? 2 : 1;
    // flags2 mixes bits named in this file with the scanner's own LOG_ constants, so a new bit
    // must be checked against both groups.
    uint8_t mode = 0;
    if (s->flag_0200) mode |= LOG_FLAGS2_ALTERNATIVE_READ;
    // Here the flag reaches the scanner as a mode bit; prepare passes the same flag, inverted, to
    // the depot.
    if (s->flags & AGENT_FLAG_NO_CONFIRM_ALL) mode |= kMode0400;
    if (s->flags & AGENT_FLAG_SCAN_WITHOUT_SEND) mode |= kMode0800;
    if (s->receives || s->sends || s->batch) mode |= kModeRuns;
    if (s->sends) mode |= kModeSend;
    if (AgentQualifyOwners(s->main)) mode |= LOG_SQL_OWNER_NAMES;
    if (AgentQuoteAllIdentifiers(s->main)) mode |= LOG_SQL_QUOTED_NAMES;
    if (s->flag_2000) mode |= kMode2000;
    p.flags2 = mode;
    p.translator_flags = s->offset_format;
    p.translator_flags2 = LOG_SQL_REPLICATION | LOG_SQL_WHOLE_STATEMENTS;
    p.flags = LOG_SQL_FLAG_TRIGGER_COMMENTS | kScanNoRollbacks;
    p.spill_flag = LOG_SPILL_BLOB_THRESHOLD;
    p.time_picture = s->time_format;
    p.date_picture = s->date_format;
    p.timestamp_picture = s->timestamp_format;
    // Only a starting value: open_and_position replaces it before every open.
    p.earliest_offset = UINT64_MAX;
    // The directory from the agent's block wins over the connection's setting, and an empty result
    // is passed on as null.
    const char* mirror = s->mirror_log_dir != nullptr && *s->mirror_log_dir != '\0' ? s->mirror_log_dir
                                                                                      : AgentLogMirrorDirectory(s->main);
    p.mirror_directory = mirror != nullptr && *mirror != '\0' ? mirror : nullptr;
    p.encryption_key = s->encryption_key;
    // A range given, or flag 0x0100 with 0x0040, makes the scan take its
    // start at the first operation at or past it; else the start must be
    // where an operation begins.
    const bool flag_0100 =
        (s->flags & AGENT_FLAG_DUMP_MESSAGES) != 0 && (s->flags & AGENT_FLAG_MAX_MESSAGE_LENGTH) != 0;
    p.positioning_mode = s->range != nullptr || flag_0100 ? 1 : 0;
}

// Reports where the scan starts (8349).
void report_start(SendState* s, uint64_t start) {
    char text[128];
    // Both 0 and UINT64_MAX count as having no start, so a message text takes the place of a
    // formatted offset.
    if (start == 0 || start == UINT64_MAX) {
        message_text(LOG_MSG_RANGE_NO_START, text, sizeof text);
    } else {
        LogOffsetFormat f;
        f.hexadecimal = s->offset_format & LOG_SQL_OFFSET_HEXADECIMAL;
        FormatLogOffset(start, text, &f);
    }
    ToolPrintMessage(s->message, LOG_MSG_OFFSET_SNAPPED, text);
}

LogScan* open_scan(SendState* s, uint16_t* status) {
    // The opener takes a pointer it may write through, so it gets a copy and a further try begins
    // with the same parameters.
    LogScanParms each = s->scan_parms;
    return (g_opener != nullptr ? g_opener : LogScanOpen)(&each, status);
}

// Opens the scan and positions it at the start: 1, or 0 after a report.
int open_and_position(SendState* s) {
    // Only a log that changed while being opened or positioned leads to another try; other
    // failures return 0 at once.
    for (int tries = 0; tries < SEND_OPEN_TRIES; ++tries) {
        uint64_t needed = AGENT_NO_OFFSET;
        // Asked again on every try, since the answer may have moved by then. A failed query is not
        // fatal: the scan is opened with AGENT_NO_OFFSET.
        if (OldestNeededOffset(s->main, &needed) != AGENT_OK) needed = AGENT_NO_OFFSET;
        s->scan_parms.earliest_offset = needed;
        uint16_t status = 0;
        LogScan* scan = open_scan(s, &status);
        if (scan == nullptr) {
            // Status codes can be negative but travel in an unsigned 16-bit variable: -103 would
            // arrive as 65433, and the cast restores the sign before the comparison.
            if ((int16_t)status == LOG_SCAN_LOG_GONE) continue;
            return 0;
        }
        // Positioning works on a copy, so s->start stays as it was for another try and for the
        // first LogScanRun.
        uint64_t at = s->start;
        const int positioned = LogScanSetPosition(scan, &at);
        if (positioned == LOG_SCAN_LOG_GONE) {
            (void)LogScanClose(scan, LOG_SCAN_LOG_GONE, 1);
            continue;
        }
        if (positioned != 0) {
            (void)LogScanClose(scan, positioned, 1);
            return 0;
        }
        // Stored only once positioned. The failure paths above close the scan themselves, and
        // abandon_scan then finds no scan to close twice.
        s->scan = scan;
        return 1;
    }
    // The log kept changing while it was being opened.
    ToolPrintMessage(s->error, SEND_MSG_SCAN_FAILED);
    return 0;
}

void drop_depot(SendState* s) {
    delete s->depot;
    s->depot = nullptr;
}

// Preparing a scan: 1, or 0 after a report.
int prepare(SendState* s) {
    if (s->sends) {
        // Without sending there is no depot; the routing callback then accepts every record
        // without acting on it, so the log is scanned but nothing is written.
        s->depot = new (std::nothrow)
            SendUserCommune(s->message, s->error, s->log, s->resend_wait, (s->flags & AGENT_FLAG_NO_CONFIRM_ALL) == 0,
                            s->hooks, s->info, s->main, s->synch, s->system, s->receive_cache, s->wait, s->wait_record);
        if (s->depot == nullptr) {
            ToolPrintMessage(s->error, AGENT_MSG_NO_MEMORY);
            return 0;
        }
        // Construction can fail without a null pointer, so the depot's own failure flag is tested
        // before anything uses it.
        if (s->depot->failed()) return 0;
    }
    RoutingReset(&s->routing);
    s->routing.depot = s->depot;
    if (!make_formats(s)) return 0;
    fill_parms(s);
    s->end = UINT64_MAX;
    if (s->range != nullptr) {
        // What a text that does not parse happens to read as ("zz,qq":
        // from 0, the whole log) is no place to start from.
        if (!LogScanParseRange(s->message, s->range, &s->start, &s->end)) {
            ToolPrintMessage(s->error, SEND_MSG_BAD_RANGE, s->range);
            return 0;
        }
    } else {
        // Without a range the scan starts at the position MinLogSent gives, read anew for each
        // scan.
        if (MinLogSent(s->main, &s->start) != AGENT_OK) return 0;
        report_start(s, s->start);
    }
    if (!open_and_position(s)) return 0;
    s->scan_open = true;
    s->first_run = true;
    s->continuing = 0;
    return 1;
}

// The end of a scan: closed with its status, the last messages sent, the
// withdrawn users kept for the next scan.
void end_scan(SendState* s) {
    // The scanner is closed first, so its callbacks can no longer reach the depot that is emptied
    // and deleted below.
    if (s->scan != nullptr) (void)LogScanClose(s->scan, s->last_status, 1);
    s->scan = nullptr;
    s->scan_open = false;
    if (s->depot != nullptr) {
        // Must come before drop_depot, as messages still held would go with the depot. The
        // withdrawn users are fetched after it for the same reason and so include what this last
        // sending changed.
        s->depot->sendAll();
        // The set kept from earlier is released before the assignment, which would otherwise lose
        // its memory.
        if (s->has_withdrawn) s->withdrawn.release();
        s->withdrawn = s->depot->withdrawnUsers();
        // A set that could not grow is dropped rather than kept, so the next scan does not force
        // an incomplete list of users.
        s->has_withdrawn = !s->withdrawn.isFailed();
        if (!s->has_withdrawn) s->withdrawn.release();
    }
    drop_depot(s);
    free_formats(s);
    RoutingReset(&s->routing);
    s->routing.depot = nullptr;
}

// A preparation that failed leaves nothing behind.
void abandon_scan(SendState* s) {
    if (s->scan != nullptr) (void)LogScanClose(s->scan, LOG_SCAN_FAILED, 1);
    s->scan = nullptr;
    s->scan_open = false;
    drop_depot(s);
    free_formats(s);
    RoutingReset(&s->routing);
    s->routing.depot = nullptr;
}

}  // namespace

// A flag already set answers 0 without waiting. Otherwise the callback waits, and a 0 from it sets
// the flag, so later waits return at once. Without a flag the answer is 1 whatever the callback
// said.
int SendWaitWrapper(void* record, uint32_t milliseconds) {
    auto* w = static_cast<SendWaitRecord*>(record);
    if (w->stop_flag != nullptr && *w->stop_flag) return 0;
    if (w->wait_callback != nullptr && w->wait_callback(milliseconds) == 0 && w->stop_flag != nullptr)
        *w->stop_flag = 1;
    return w->stop_flag != nullptr && *w->stop_flag ? 0 : 1;
}

void SendSetScanOpenerForTests(SendScanOpener opener) { g_opener = opener; }

// The block's version tells which of its fields may be read; a field that is too new keeps its
// default. A block of version 7, for example, supplies the receive cache size, while log and
// second_error both fall back to the message callback and the offset format stays 0. Connections,
// hooks and callbacks are taken over as given, without being opened or checked here.
SendState* SendStateCreate(const AgentParms* parms, AgentDatabaseInfo* info, AgentConnection* main,
                           HookProcList* hooks, MsgSystem* system, SendStatusCallback status, void* status_record,
                           DepotWaitFunction wait, void* wait_record, uint32_t send_interval, uint32_t resend_wait,
                           bool flag_2000) {
    auto* s = new (std::nothrow) SendState;
    if (s == nullptr) {
        ToolPrintMessage(parms->error_callback, AGENT_MSG_NO_MEMORY);
        return nullptr;
    }
    s->parms = parms;
    s->info = info;
    s->main = main;
    s->hooks = hooks;
    s->system = system;
    s->status = status;
    s->status_record = status_record;
    s->wait = wait;
    s->wait_record = wait_record;
    s->send_interval = send_interval;
    s->resend_wait = resend_wait;
    s->flag_2000 = flag_2000;
    s->version = parms->version;
    s->flags = parms->flags;
    s->error = parms->error_callback;
    s->message = parms->message_callback;
    // Set before second_error, which falls back to it.
    s->log = s->version >= 17 && parms->log_callback != nullptr ? parms->log_callback : s->message;
    s->second_error =
        s->version >= 8030 && parms->second_error_callback != nullptr ? parms->second_error_callback : s->log;
    if (s->version >= 6) s->receive_cache = parms->receive_cache_size;
    // Only the low three bits are kept: 0x0D becomes 5.
    if (s->version >= 6020) s->offset_format = (uint8_t)(parms->offset_format & 7);
    if (s->version >= 7020) s->scan_parm_3 = parms->scan_parm_3;
    if (s->version >= 8000) s->encryption_key = parms->encryption_key;
    // An empty range becomes null here, so later code can test the pointer alone.
    s->range = parms->scan_range != nullptr && *parms->scan_range != '\0' ? parms->scan_range : nullptr;
    s->mirror_log_dir = parms->mirror_log_dir;
    s->sends = (s->flags & AGENT_FLAG_SEND) != 0;
    s->receives = (s->flags & AGENT_FLAG_RECEIVE) != 0;
    s->batch = (s->flags & AGENT_FLAG_BATCH) != 0;
    s->flag_0200 = (s->flags & AGENT_FLAG_SCAN_0200) != 0;

    RoutingState& r = s->routing;
    r.connection = main;
    r.error_callback = s->error;
    r.poll = poll;
    r.poll_record = s;
    r.bouncing_deletes = AgentBouncingDeletes(main) != 0;
    r.bouncing_updates = AgentBouncingUpdates(main) != 0;
    r.forward_replicated = (s->flags & AGENT_FLAG_FORWARD_REPLICATED) != 0;
    r.receives = s->receives;
    // -1 means no passthrough connection. A zero-initialised state would name connection 0
    // instead.
    r.pass_connection = -1;

    // Opened last: when it fails, the state owns nothing else yet, and deleting it is enough.
    if (s->sends) {
        s->synch = OpenAgentConnection(info, AGENT_CONNECTION_SYNCH, "SYNCH", 0);
        if (s->synch == nullptr) {
            delete s;
            return nullptr;
        }
    }
    return s;
}

// Picks up the open scan or prepares one, runs it to the end of what the log offers, then lets the
// depot finish the pass. On 1 the scan may still be open, and the next call continues it; the
// countdown is set even when the result is 0.
int SendStateRun(SendState* s, int32_t* countdown) {
    *countdown = s->batch ? -1 : (int32_t)s->send_interval;
    if (s->scan_open) {
        // The depot has lived through the wait between rounds, so it is refreshed before it
        // answers resend requests; a new depot gets start instead.
        if (s->depot != nullptr) {
            s->depot->refresh();
            s->depot->requestResends();
        }
    } else {
        if (!prepare(s)) {
            abandon_scan(s);
            return 0;
        }
        if (s->depot != nullptr) {
            s->depot->start();
            // A user that asked for a resend gets its request now: the
            // log may hold no transaction for it (a batch run scans
            // only what is new), and without the request it never
            // learns where to start again.
            s->depot->requestResends(true);
            if (s->has_withdrawn) {
                // Done once per kept set: after the hand-over the set is released and the flag
                // cleared, so a later scan does not force the same users again.
                s->depot->markForced(s->withdrawn);
                s->withdrawn.release();
                s->has_withdrawn = false;
            }
        }
    }
    if (s->depot != nullptr && s->depot->failed()) return 0;

    char text[256];
    message_text(SEND_MSG_TITLE, text, sizeof text);
    (void)status_of(s, SEND_STATUS_TITLE, 0, 0, text);
    message_text(LTL_MSG_SCANNING, text, sizeof text);
    (void)status_of(s, SEND_STATUS_TEXT, 0, 0, text);

    // A scan kept open goes on from where it stands; giving it the start again would send the same
    // transactions twice. The end is given on every run, but only when a range set one.
    const uint64_t* start = s->first_run ? &s->start : nullptr;
    const uint64_t* end = s->range != nullptr ? &s->end : nullptr;
    s->first_run = false;
    const int status = LogScanRun(s->scan, 0, start, end);
    // Stored before any return, because end_scan and SendStateDestroy close the scan with this
    // status.
    s->last_status = status;
    bool ends = false;
    switch (status) {
        case LOG_SCAN_NO_MORE:
        case LOG_SCAN_OK:
        case LOG_SCAN_END_REACHED:
        case LOG_SCAN_LOG_ENDED:
            break;
        // Clearing the flag makes the next preparation open the log without the alternative read,
        // so the scan has to end here for that to take effect.
        case LOG_SCAN_ALT_READ_DONE:
            s->flag_0200 = false;
            ends = true;
            break;
        // Not a failure: the scan is closed and the next round opens the log afresh.
        case LOG_SCAN_LOG_GONE:
            ends = true;
            break;
        default:
            // A stop asked for through the poll ends the scan too (-101), as
            // a statement refused on the stop does (1): the round reports
            // the scan's end like any other, and the main loop the stop.
            ToolPrintMessage(s->error, SEND_MSG_SCAN_FAILED);
            return 0;
    }
    if (s->depot != nullptr) {
        if (s->depot->failed()) return 0;
        // The depot keeps its errors in a flag instead of returning them, hence the test on both
        // sides of this call.
        s->depot->endPass(s->batch);
        if (s->depot->failed()) return 0;
    }
    if (s->sends) {
        uint64_t confirmed = AGENT_NO_OFFSET;
        // Logs are released only up to the lowest confirmed position, since a user that has not
        // confirmed may need earlier ones again. With no such position the step is skipped.
        if (MinConfirmSent(s->main, &confirmed) == AGENT_OK && confirmed != AGENT_NO_OFFSET &&
            LogScanReleaseLogs(s->scan, kReleaseLogs, confirmed) != 0) {
            return 0;
        }
    }
    if (s->batch || s->depot == nullptr) *countdown = -1;
    // mayEndRound is asked only when nothing else has ended the scan. If the log changed, the
    // countdown still holds the send interval, so another round follows.
    if (s->batch || s->depot == nullptr || ends || s->depot->mayEndRound()) {
        end_scan(s);
        return 1;
    }
    // The post-increment makes the message appear once per scan, in the first round that leaves it
    // open.
    if (s->continuing++ == 0) {
        message_text(LOG_MSG_RANGE_NO_END, text, sizeof text);
        ToolPrintMessage(s->message, SEND_MSG_SCAN_CONTINUES, text);
    }
    return 1;
}

// Unlike end_scan this sends no waiting messages. The depot goes before the SYNCH connection
// because it was built on it.
void SendStateDestroy(SendState* s) {
    if (s == nullptr) return;
    if (s->scan != nullptr) (void)LogScanClose(s->scan, s->last_status, 1);
    s->scan = nullptr;
    drop_depot(s);
    free_formats(s);
    RoutingReset(&s->routing);
    s->withdrawn.release();
    CloseAgentConnection(s->synch);
    delete s;
}

bool SendStateScanOpen(const SendState* s) { return s->scan_open; }
int SendStateLastStatus(const SendState* s) { return s->last_status; }
// Null between scans and when not sending; the pointer must not be kept past the end of a scan.
const SendUserCommune* SendStateDepot(const SendState* s) { return s->depot; }
// The values of the last preparation remain readable after the scan, but the picture pointers are
// good only while it lasts.
const LogScanParms* SendStateScanParms(const SendState* s) { return &s->scan_parms; }
uint16_t SendStateFlags(const SendState* s) { return s->flags; }
