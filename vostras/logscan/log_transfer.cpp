// The log-transfer command writer's table and its calls around the rows:
// the state made at open from the scan parameters (origin names from the
// connection string, placeholders), the distribution header, the begin and
// commit commands, the connections' states kept by the scanner, undo, and
// at a transaction's end the replay of its stream into the agent's output
// with the placeholders filled.
#include <cstdlib>
#include <cstring>

#include "tamso9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_datetime.h"
#include "utils/ut_minutes.h"
#include "utils/ut_reader.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_transfer_state.h"
#include "vostras/logscan/origin_queue_id.h"
#include "vostras/logscan/row_images.h"
#include "vostras/tool_common.h"

namespace ltl {

// Handler calls (log_transfer_rows.cpp, log_transfer_calls.cpp).
void InsertRow(LogHandlerState state, int included, uint64_t offset);
void UpdateRow(LogHandlerState state, int move, int resolve, int included, uint64_t offset);
void DeleteRow(LogHandlerState state, int included, uint64_t offset);
void CallBegin(LogHandlerState state, SchemaProc* proc, int included, uint64_t offset);
void CallEnd(LogHandlerState state);

namespace {

// Undo counts from the log beyond any a scan could meet write no more
// markers than this.
constexpr uint32_t kMaxUndoMarkers = 65536;
constexpr char kOriginTimePicture[] = "yyyy-mm-dd hh:nn";
constexpr char kHex[] = "0123456789abcdef";

State* of(LogHandlerState state) { return static_cast<State*>(state); }

// The name as origin name digits: at most 30 characters, two digits each,
// left-padded with '0'.
void origin_name(const char* name, char* out) {
    memset(out, '0', kNameDigits);
    if (name == nullptr) return;
    const size_t n = strnlen(name, kNameChars);
    char* at = out + kNameDigits - 2 * n;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<uint8_t>(name[i]);
        *at++ = kHex[c >> 4];
        *at++ = kHex[c & 15];
    }
}

void origin_names(State* s, const char* connection_string) {
    memset(s->names, '0', sizeof s->names);
    if (connection_string == nullptr) return;
    a_db_string_parms parms{};
    if (db_parse_string_parms(connection_string, &parms) && parms.values != nullptr &&
        parms.count > CS_CONN_SERVER_NAME) {
        origin_name(parms.values[CS_CONN_SERVER_NAME], s->names);
        origin_name(parms.values[CS_CONN_DATABASE_NAME], s->names + kNameDigits);
    }
    db_free_string_parms(&parms);
}

void free_conn(State* s, ConnState* c) {
    if (c == nullptr) return;
    for (CallLevel* level = c->top; level != &c->base;) {
        CallLevel* enclosing = level->enclosing;
        HeldFree(level);
        ut_free(level);
        level = enclosing;
    }
    HeldFree(&c->base);
    if (c->previous != nullptr) c->previous->next = c->next;
    else s->conns = c->next;
    if (c->next != nullptr) c->next->previous = c->previous;
    ut_free(c);
}

void free_state(State* s) {
    if (s == nullptr) return;
    SQLTextWriter::destroy(s->writer);
    while (s->conns != nullptr) free_conn(s, s->conns);
    ut_free(s->command);
    ut_free(s->chunk);
    ut_free(s);
}

// The header of the transaction's commands but for their queue ids: the
// origin time and the commit position are the transaction's.
void header_template(State* s) {
    char* at = s->header;
    memcpy(at, kTimeLead, kTimeAt);
    at += kTimeAt;
    memcpy(at, s->origin_time, kPlaceholder);
    at += kPlaceholder;
    memcpy(at, kQidLead, sizeof kQidLead - 1);
    at += sizeof kQidLead - 1;
    memset(at, '0', ORIGIN_QID_DIGITS);
    at += ORIGIN_QID_DIGITS;
    memcpy(at, kTranLead, sizeof kTranLead - 1);
    at += sizeof kTranLead - 1;
    for (int i = 0; i < 16; ++i) at[i] = kHex[(s->commit_position >> (60 - 4 * i)) & 15];
    at += kPlaceholder;
    memcpy(at, s->names, sizeof s->names);
    at += sizeof s->names;
    *at = ' ';
}

// The distribution header in front of a record's gathered bytes, from the
// stand-in the record begins with; false when the record is too short to
// hold one.
bool put_header(State* s, uint32_t kind) {
    if (s->command_length < kHeaderLength) return false;
    ut_reader r(s->command + (kHeaderLength - kPendingHeader), kPendingHeader);
    uint8_t layout = 0;
    uint64_t position = 0;
    uint32_t a = 0, b = 0;
    (void)(r.u8(&layout) && r.u64le(&position) && r.u32le(&a) && r.u32le(&b));
    memcpy(s->command, s->header, kHeaderLength);
    FormatOriginQueueId(s->command + kQidAt, layout, s->generation, s->header + kTranAt, position, a, b, kind);
    return true;
}

// The statement callback: the pieces of a committed transaction's records.
int replay_piece(void* context, void*, TempRecordInfo* record) {
    State* s = of(context);
    const int length = static_cast<int>(record->length);
    const bool take = s->pass_kind == 0 && s->conn != nullptr && s->conn->tx == kTxCommittedData &&
                      record->type != LTL_RECORD_MARKER;
    if (!take) {
        s->command_length = 0;
        return length;
    }
    // A record's first piece: its bytes go where its header ends.
    if (s->command_length == 0) s->command_length = kHeaderLength - kPendingHeader;
    if (record->length > kCommandMax - s->command_length) {
        s->command_length = 0;
        ToolPrintMessage(s->error, LTL_MSG_COMMAND_TOO_LONG);
        LogScanThrow(LOG_SCAN_FAILED);
    }
    memcpy(s->command + s->command_length, record->data, record->length);
    s->command_length += record->length;
    if (record->continued) return length;
    // Every command record begins with its header's stand-in.
    if (!put_header(s, record->value)) {
        s->command_length = 0;
        LogScanThrow(LOG_SCAN_FAILED);
    }
    s->command[s->command_length] = '\0';
    const LtlOutputRecord out{s->command, s->command_length + 1, record->value};
    const int taken = s->output == nullptr ||
                      s->output(s->output_context, &out, static_cast<uint32_t>(s->commit_position),
                                static_cast<uint32_t>(s->commit_position >> 32)) != 0;
    s->command_length = 0;
    return taken ? length : -1;
}

void begin_text(State* s) {
    s->writer->writeText("begin transaction");
    if (s->user != nullptr && s->password != nullptr) {
        s->writer->writeText(" for '");
        s->writer->writeText(s->user);
        s->writer->writeText("'/'");
        s->writer->writeText(s->password);
        s->writer->writeText("'");
    }
}

// ---- The table's operations ----

int succeed(LogHandlerState, uint64_t) { return 1; }
int ended(LogHandlerState, uint64_t, int) { return 1; }
int in_trigger(LogHandlerState) { return 1; }

void before_op(LogHandlerState state, uint64_t op_start, LogScan*) { of(state)->op_position = op_start; }
void pass_start(LogHandlerState state, int, uint32_t format_version) { of(state)->format_version = format_version; }
void pass_kind(LogHandlerState state, int positioning) { of(state)->pass_kind = positioning; }

LogHandlerState open(LogScanParms* parms, SchemaDict* dict, uint32_t, const CollationTable*) {
    auto* s = static_cast<State*>(ut_alloc_zeroed(sizeof(State)));
    if (s == nullptr) {
        ToolReportAllocFailure(sizeof(State), parms->error_callback);
        return nullptr;
    }
    // Whatever fails below leaves nothing made.
    struct Guard {
        State* s;
        ~Guard() { free_state(s); }
    } guard{s};
    s->command = static_cast<char*>(ut_try_alloc(kCommandMax + 1));
    if (s->command == nullptr) {
        ToolReportAllocFailure(kCommandMax + 1, parms->error_callback);
        return nullptr;
    }
    parms->statement_callback = replay_piece;
    parms->statement_data = s;
    s->error = parms->error_callback;
    s->message = parms->message_callback;
    s->language = parms->keep_threshold != 0 ? parms->keep_threshold : LTL_DEFAULT_LANGUAGE;
    s->generation = parms->origin_generation;
    s->output = parms->transfer_output;
    s->output_context = parms->transfer_context;
    s->owner_names = (parms->flags2 & LTL_FLAGS2_OWNER_NAMES) != 0;
    if (parms->user_flag && parms->user_name != nullptr && parms->password != nullptr) {
        s->user = parms->user_name;
        s->password = parms->password;
    }
    s->dict = dict;
    s->pass_kind = 0;
    origin_names(s, parms->connection_string);
    memset(s->origin_time, kTimeByte, kPlaceholder);
    header_template(s);
    s->writer = SQLTextWriter::create(parms->error_callback, false, false, false, &s->stream, nullptr);
    guard.s = nullptr;
    return s;
}

void close(LogHandlerState state) { free_state(of(state)); }

void commit(LogHandlerState state, uint64_t offset) {
    State* s = of(state);
    if (s->conn == nullptr) return;
    s->row_offset = offset;
    Header(s, LTL_RECORD_COMMIT, LTL_COMMAND_COMMIT, 0, 0);
    s->writer->writeText("commit transaction ");
    StatementEnd(s);
}

void begin_transaction(LogHandlerState state, int) {
    State* s = of(state);
    if (s->conn == nullptr || s->conn->tx != kTxNone) return;
    Header(s, LTL_RECORD_COMMAND, LTL_COMMAND_BEGIN, 0, 0);
    begin_text(s);
    StatementEnd(s);
}

struct Replay {
    State* s;
    uint64_t offset;
};

// The local time in minutes. Within one minute of the wall clock, and with
// the same TZ, the local minute is the one read before (zones move by whole
// minutes at minute boundaries).
uint32_t local_minutes_now(State* s) {
    int64_t seconds = 0;
    uint32_t micro = 0;
    ut_dt_wall_clock(&seconds, &micro);
    const int64_t minute = seconds >= 0 ? seconds / 60 : -((59 - seconds) / 60);
    const char* zone = getenv("TZ");
    const char* zone_text = zone != nullptr ? zone : "";
    const size_t zone_length = strnlen(zone_text, sizeof s->origin_zone);
    if (s->origin_minute_known && s->origin_clock_minute == minute && s->origin_zone_set == (zone != nullptr) &&
        strcmp(s->origin_zone, zone_text) == 0)
        return s->origin_minutes;
    s->origin_minutes = ut_dt_now_minutes();
    // A zone text too long to keep is read every time.
    s->origin_minute_known = zone_length < sizeof s->origin_zone;
    if (s->origin_minute_known) {
        s->origin_clock_minute = minute;
        s->origin_zone_set = zone != nullptr;
        memcpy(s->origin_zone, zone_text, zone_length + 1);
    }
    return s->origin_minutes;
}

void end_transaction(LogHandlerState state, int outcome, uint64_t offset, int) {
    State* s = of(state);
    if (s->conn == nullptr || s->stream == nullptr) return;
    if (outcome == 2) {
        s->commit_position = offset;
        // One origin time for the whole transaction, to the minute; the
        // text of the minute before is still good within the same minute.
        const uint32_t minutes = local_minutes_now(s);
        if (!s->origin_time_set || s->origin_time_minutes != minutes) {
            char now[kPlaceholder + 1];
            memset(now, ' ', sizeof now);
            const size_t n = LogFormatMinutes(minutes, 0, kOriginTimePicture, now, sizeof now);
            if (n < kPlaceholder) now[n] = ' ';
            memcpy(s->origin_time, now, kPlaceholder);
            s->origin_time_set = true;
            s->origin_time_minutes = minutes;
        }
        header_template(s);
        s->command_length = 0;
        // The stream is emptied also when the replay fails: what is left of
        // a transaction must never go out with the connection's next one.
        Replay r{s, offset};
        const int raised = RunUnderErrorTrap(
            [](void* a) {
                auto* r = static_cast<Replay*>(a);
                (void)r->s->stream->replay(static_cast<uint32_t>(r->offset), static_cast<uint32_t>(r->offset >> 32),
                                           r->s->connection, replay_piece, r->s, nullptr);
            },
            &r);
        s->command_length = 0;
        s->conn->tx = kTxNone;
        // Emptied for the connection's next transaction, its page kept.
        (void)s->stream->clear();
        if (raised != 0) LogScanThrow(raised);
    } else if (outcome == 0) {
        (void)s->stream->clear();
    }
    s->conn->tx = kTxNone;
}

void undo(LogHandlerState state, uint32_t count) {
    State* s = of(state);
    if (s->stream != nullptr) (void)s->stream->discardLastRecords(static_cast<int>(count > INT32_MAX ? INT32_MAX : count));
}

void undo_count(LogHandlerState state, uint32_t count) {
    State* s = of(state);
    if (s->stream == nullptr) return;
    const uint32_t n = count < kMaxUndoMarkers ? count : kMaxUndoMarkers;
    for (uint32_t i = 0; i < n; ++i) MarkerRecord(s);
}

void enter_connection(LogHandlerState state, uint32_t connection, TempStream* stream, LogConnectionValue kept) {
    State* s = of(state);
    s->stream = stream;
    s->connection = static_cast<uint16_t>(connection);
    if (kept != 0) {
        s->conn = reinterpret_cast<ConnState*>(kept);
        return;
    }
    auto* c = static_cast<ConnState*>(ut_alloc_zeroed(sizeof(ConnState)));
    if (c == nullptr) NoMemory(s, sizeof(ConnState));
    c->top = &c->base;
    c->next = s->conns;
    if (s->conns != nullptr) s->conns->previous = c;
    s->conns = c;
    s->conn = c;
}

LogConnectionValue leave_connection(LogHandlerState state) {
    return reinterpret_cast<LogConnectionValue>(of(state)->conn);
}

void disconnect(LogHandlerState state, int, uint64_t) {
    State* s = of(state);
    if (s->stream != nullptr) (void)s->stream->reset();
    free_conn(s, s->conn);
    s->conn = nullptr;
    // The scanner frees the stream with the connection.
    s->stream = nullptr;
}

void temp_store_parms(LogHandlerState state, LogTempStoreParms* out) {
    State* s = of(state);
    out->statement = replay_piece;
    out->statement_data = s;
    out->message = s->message;
}

}  // namespace

void NoMemory(State* s, size_t size) {
    ToolReportAllocFailure(size, s->error);
    LogScanThrow(LOG_SCAN_NO_MEMORY);
}

void EnsureBegun(State* s) {
    if (s->conn->tx != kTxNone) return;
    ToolPrintMessage(s->error, LTL_MSG_IMPLICIT_BEGIN);
    Header(s, LTL_RECORD_COMMAND, LTL_COMMAND_BEGIN, 0, 0);
    begin_text(s);
    StatementEnd(s);
}

void Header(State* s, uint8_t type, uint32_t kind, uint32_t a, uint32_t b) {
    ConnState* c = s->conn;
    if (kind == LTL_COMMAND_DATA) EnsureBegun(s);
    (void)s->stream->beginRecord(type, kind, 0);
    if (kind == LTL_COMMAND_BEGIN) c->tx = kTxBegun;
    else if (kind == LTL_COMMAND_DATA) c->tx = kTxData;
    else c->tx = c->tx <= kTxBegun ? kTxCommittedEmpty : kTxCommittedData;
    // Older logs name a command by the offset the scanner gave its op.
    const uint64_t position = s->format_version >= 35 ? s->op_position : s->row_offset;
    uint8_t pending[kPendingHeader];
    ut_writer w(pending, sizeof pending);
    (void)(w.u8(static_cast<uint8_t>(OriginQueueIdLayout(s->format_version))) && w.u64le(position) && w.u32le(a) &&
           w.u32le(b));
    s->writer->write(reinterpret_cast<const char*>(pending), kPendingHeader);
}

void StatementEnd(State* s) {
    s->writer->endLine();
    s->stream->resetAppendedBytes();
}

void MarkerRecord(State* s) {
    s->stream->markUnitStart();
    (void)s->stream->beginRecord(LTL_RECORD_MARKER, 0, 0);
    s->stream->resetAppendedBytes();
}

void HeldAppend(State* s, CallLevel* level, const char* bytes, size_t n) {
    if (n == 0) return;
    if (n > UINT32_MAX - level->length) NoMemory(s, n);
    const size_t needed = level->length + n;
    if (needed > level->capacity) {
        // 256 bytes at first, then steps of 128 until the append fits.
        size_t capacity = level->capacity != 0 ? level->capacity : 256;
        while (capacity < needed) capacity += capacity / 2 > 128 ? capacity / 2 : 128;
        if (capacity > UINT32_MAX) capacity = UINT32_MAX;
        auto* grown = static_cast<char*>(ut_try_alloc(capacity));
        if (grown == nullptr) NoMemory(s, capacity);
        if (level->length != 0) memcpy(grown, level->text, level->length);
        ut_free(level->text);
        level->text = grown;
        level->capacity = static_cast<uint32_t>(capacity);
    }
    memcpy(level->text + level->length, bytes, n);
    level->length += static_cast<uint32_t>(n);
}

void HeldFree(CallLevel* level) {
    ut_free(level->text);
    level->text = nullptr;
    level->length = level->capacity = 0;
}

}  // namespace ltl

TempStream* LogTransferCurrentStream(LogHandlerState state) {
    const auto* s = static_cast<const ltl::State*>(state);
    return s != nullptr && s->conn != nullptr ? s->stream : nullptr;
}

const LogOpHandler LogTransferHandler = LogOpHandlerFrom([](LogOpHandler& h) {
    h.begin = ltl::succeed;
    h.end = ltl::ended;
    h.inTrigger = ltl::in_trigger;
    h.beforeOp = ltl::before_op;
    h.passStart = ltl::pass_start;
    h.passKind = ltl::pass_kind;
    h.open = ltl::open;
    h.close = ltl::close;
    h.insertRow = ltl::InsertRow;
    h.updateRow = ltl::UpdateRow;
    h.deleteRow = ltl::DeleteRow;
    h.callBegin = ltl::CallBegin;
    h.callEnd = ltl::CallEnd;
    h.commit = ltl::commit;
    h.beginTransaction = ltl::begin_transaction;
    h.endTransaction = ltl::end_transaction;
    h.undo = ltl::undo;
    h.undoCount = ltl::undo_count;
    h.enterConnection = ltl::enter_connection;
    h.leaveConnection = ltl::leave_connection;
    h.disconnect = ltl::disconnect;
    h.tempStoreParms = ltl::temp_store_parms;
});
