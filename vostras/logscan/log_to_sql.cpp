// The log-to-SQL translator's state, the records it hands over, its comment
// lines, and every operation but the row ops and the subscription op.
#include "vostras/logscan/log_to_sql.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_to_sql_state.h"
#include "vostras/logscan/row_images.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"

// Being noexcept, this lets a plain new expression yield null on failure without running the
// constructor; open relies on that for its null check.
void* LogToSQLState::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void LogToSQLState::operator delete(void* block) { ut_free(block); }

namespace log_to_sql {

namespace {

// The most bytes of byte code that installClass writes as one hex literal.
constexpr uint32_t kLongPiece = SQL_LONG_VALUE_PIECE;
// Placeholders one undo-count op may ask for: the count comes from the log,
// and every placeholder is a record of the stream.
constexpr int32_t kMaxPlaceholders = 1 << 16;

LogToSQLState* state_of(LogHandlerState state) { return static_cast<LogToSQLState*>(state); }

// The sink of a translator whose caller gave no statement callback.
int take_all(void*, void*, TempRecordInfo* record) { return (int)record->length; }

// Reverse mode's statement callback: each delivered piece appended to the
// capture stream with its kind, value and grouping.
int capture(void* context, void*, TempRecordInfo* r) {
    auto* s = static_cast<LogToSQLState*>(context);
    TempStream* c = s->capture;
    // Only the first piece of a record begins one in the capture stream; later pieces are appended
    // to it.
    if (!r->continuation) {
        // The two flags mark the place in a group: grouped alone is its first record, both
        // together a middle one, group_follower alone the last, and neither a record outside any
        // group.
        const bool first_of_group = r->grouped && !r->group_follower;
        const bool alone = !r->grouped && !r->group_follower;
        // A group still open from earlier records must be closed before a new group or a lone
        // record, or the two would run together.
        if ((first_of_group || alone) && s->capture_grouping) {
            (void)c->setGrouping(false);
            s->capture_grouping = false;
        }
        if (first_of_group) {
            (void)c->setGrouping(true);
            s->capture_grouping = true;
        }
        if (!c->beginRecord(r->type, r->value, 0)) return -1;
    }
    if (r->length > 0 && !c->appendBytes(r->data, r->length)) return -1;
    // The last record of a group may come in several pieces, so the group is closed only after the
    // piece with nothing following it.
    if (!r->continued && r->group_follower && !r->grouped && s->capture_grouping) {
        (void)c->setGrouping(false);
        s->capture_grouping = false;
    }
    return (int)r->length;
}

// Also used for a state that open_trapped left half built, hence the test on the capture stream.
// That stream is discarded before the store it was created from is closed.
void free_state(LogToSQLState* s) {
    if (s == nullptr) return;
    if (s->capture != nullptr) (void)TempStream::discard(s->capture);
    s->capture = nullptr;
    s->capture_store.close();
    SQLTextWriter::destroy(s->writer);
    s->filter.clear();
    delete s;
}

struct OpenWork {
    LogToSQLState* s;
    LogScanParms* parms;
    const CollationTable* charset;
};

// Runs under the error trap of open: a LogScanThrow from here ends up there as a nonzero result,
// and open frees whatever had been built by then.
void open_trapped(void* argument) {
    auto* w = static_cast<OpenWork*>(argument);
    LogToSQLState* s = w->s;
    LogScanParms* p = w->parms;
    s->writer = SQLTextWriter::create(p->error_callback, true, (p->flags & LOG_SQL_FLAG_COMMENT_LINES) != 0, true,
                                      &s->stream, w->charset);
    // Keeps the comment setting the writer starts with.
    s->comment_setting = s->writer->comment();
    if (!s->filter.parse(p->publication_filter)) {
        ToolReportAllocFailure(strlen(p->publication_filter) + 1, p->error_callback);
        LogScanThrow(4);
    }
    if (s->reverse) {
        if (s->capture_store.open(ToolMessages(), s->message, s->message, s->message, TempStoreTrapFatal, nullptr, 1, 1, 1,
                                  0, nullptr) != 1) {
            LogScanThrow(4);
        }
        s->capture = s->capture_store.createStream(TEMP_POOL_STREAMS);
        if (s->capture == nullptr) LogScanThrow(4);
        // Delivery is switched to the capture only once its stream exists. s->statement keeps the
        // caller's own callback for the replay in close_trapped.
        s->deliver = capture;
        s->deliver_data = s;
    }
}

void close_trapped(void* argument) {
    auto* s = static_cast<LogToSQLState*>(argument);
    // Without reverse mode there is no capture and the records have already gone to the caller. In
    // reverse mode this replay is when the caller's callback receives them.
    if (s->capture == nullptr) return;
    (void)s->capture->replay(UINT32_MAX, UINT32_MAX, 0, s->statement, s->statement_data, nullptr);
}

// The statement of a commit or of a begun transaction, each in a group
// with its comment line.
void commit_work(LogToSQLState* s) {
    if (s->stream == nullptr) return;
    (void)s->stream->setGrouping(true);
    // commentLine returns false when comments are off; ending a line that was never begun would
    // leave a stray line break in the stream.
    if (commentLine(s, "COMMIT")) lineEnd(s);
    record(s, LOG_SQL_COMMIT, kNoValue);
    text(s, "COMMIT WORK");
    (void)s->stream->setGrouping(false);
}

void begin_transaction(LogToSQLState* s) {
    if (s->stream == nullptr) return;
    (void)s->stream->setGrouping(true);
    if (commentLine(s, "BEGIN TRANSACTION")) lineEnd(s);
    // The begin is an ordinary statement record, while commit_work uses a record kind of its own.
    record(s, LOG_SQL_STATEMENT, 0);
    text(s, "BEGIN TRANSACTION");
    (void)s->stream->setGrouping(false);
}

// One hand-over of a stream: its first piece opens a transaction, and a
// callback that takes less than a piece stops the scan.
struct HandOver {
    LogToSQLState* s;
    // True until the first piece of the replay has been marked with new_transaction.
    bool first = true;
    // Set when the callback fails or takes a short piece; hand_over reads it after the replay.
    bool refused = false;
};

int hand_piece(void* context, void* extra, TempRecordInfo* r) {
    auto* h = static_cast<HandOver*>(context);
    r->new_transaction = h->first ? 1 : 0;
    h->first = false;
    const int taken = h->s->deliver(h->s->deliver_data, extra, r);
    // The negative test comes before the cast, which would turn -1 into a large unsigned length.
    // The refusal is only noted here, and hand_over throws once the replay has returned.
    if (taken < 0 || (uint32_t)taken != r->length) h->refused = true;
    return taken;
}

// The whole stream to the statement callback with the offset and the
// connection's number, then empty.
void hand_over(LogToSQLState* s, uint64_t offset) {
    (void)s->stream->flushPage();
    HandOver h{s};
    (void)s->stream->replay((uint32_t)offset, (uint32_t)(offset >> 32), s->connection, hand_piece, &h, nullptr);
    (void)s->stream->reset();
    // Thrown after the reset, so the stream is already empty when the scan stops and the same
    // records are not handed over twice.
    if (h.refused) LogScanThrow(LOG_SCAN_FAILED);
}

void number_text(LogToSQLState* s, const char* format, long value) {
    // The longest text made here is "call qv_sync_sub( -2147483648, ", 31 characters, which just
    // fits with its terminator. A longer format needs a larger buffer, or snprintf cuts it.
    char buffer[32];
    snprintf(buffer, sizeof buffer, format, value);
    text(s, buffer);
}

// A value written as a string literal whatever its flags (NULL: '').
void literal(LogToSQLState* s, const ColumnValue* v) {
    ColumnValue as_literal{};
    if (v != nullptr && !v->isNull()) as_literal.setBuffer(v->data, v->length);
    else as_literal.setBuffer("", 0);
    // Replaces the flags as a whole, so nothing of the source value's own flags reaches the
    // writer.
    as_literal.flags = COLUMN_VALUE_QUOTED;
    s->writer->writeValue(as_literal);
}

void hex_literal(LogToSQLState* s, const char* data, uint32_t length) {
    // Empty data is written as an empty string literal instead of being passed to writeHex.
    if (length == 0) text(s, "''");
    else s->writer->writeHex(data, length);
}

bool has_text(const ColumnValue* v) { return v != nullptr && !v->isNull() && v->length > 0; }

}  // namespace

// ---- Shared pieces ----

bool deliver(LogToSQLState* s, uint8_t kind, uint32_t value, const char* bytes, uint32_t length, uint64_t offset) {
    // Sends a single record past the connection's stream, straight to the current callback. It
    // therefore arrives ahead of anything still held in that stream for an open transaction.
    TempRecordInfo r{};
    r.data = reinterpret_cast<const uint8_t*>(bytes != nullptr ? bytes : "");
    r.length = length;
    // The offset travels as two 32-bit halves, low first: 0x100000010 becomes 0x10 and 1.
    // hand_over splits it the same way.
    r.first_value = (uint32_t)offset;
    r.second_value = (uint32_t)(offset >> 32);
    r.owner_id = -1;
    r.owner_name = "";
    r.type = kind;
    r.value = value;
    // Success means the callback took exactly the given length, so for an empty record it must
    // return 0.
    return s->deliver(s->deliver_data, nullptr, &r) == (int)length;
}

// Begins a record in the current connection's stream; the text and bytes calls after it fill that
// record. With no stream it does nothing and returns false, so several operations call it without
// a test of their own.
bool record(LogToSQLState* s, uint8_t kind, uint32_t value) {
    if (s->stream == nullptr) return false;
    const bool begun = s->stream->beginRecord(kind, value, 0) != 0;
    s->stream->resetAppendedBytes();
    return begun;
}

void offsetText(const LogToSQLState* s, uint64_t offset, char (&out)[LOG_OFFSET_TEXT_SIZE]) {
    FormatLogOffset(offset, out, &s->offset_format);
}

// Writes "--word-label-offset" and leaves the line open, so that callers can add fields before
// they call lineEnd. For connection 3 a commit gives "--COMMIT-1003-" and the op's offset. False
// means nothing was written, and callers then skip the rest of the line.
bool commentLine(LogToSQLState* s, const char* word) {
    if (s->no_comments || s->stream == nullptr) return false;
    char offset[LOG_OFFSET_TEXT_SIZE];
    offsetText(s, s->op_offset, offset);
    record(s, LOG_SQL_COMMENT, kNoValue);
    // Nearly every statement has one: made on the stack and written in one
    // piece. The label and the offset have fixed caps; only a word could
    // be long.
    const size_t w = strlen(word), l = strnlen(s->label, sizeof s->label), o = strlen(offset);
    // The 4 covers the leading "--" and the two separating dashes, and the 64 is the longest word
    // taken; both must match the copying below. The line has no terminator and is passed on with
    // its length.
    char line[4 + 64 + sizeof s->label + LOG_OFFSET_TEXT_SIZE];
    // A longer word would overrun the line buffer, so the same text is written piece by piece.
    if (w > 64) {
        text(s, "--");
        text(s, word);
        text(s, "-");
        bytes(s, s->label, static_cast<uint32_t>(l));
        text(s, "-");
        text(s, offset);
        return true;
    }
    char* p = line;
    *p++ = '-';
    *p++ = '-';
    memcpy(p, word, w);
    p += w;
    *p++ = '-';
    memcpy(p, s->label, l);
    p += l;
    *p++ = '-';
    memcpy(p, offset, o);
    p += o;
    bytes(s, line, static_cast<uint32_t>(p - line));
    return true;
}

void commentText(LogToSQLState* s, const ColumnValue* value) {
    if (s->stream == nullptr || value == nullptr || value->isNull() || value->data == nullptr) return;
    s->writer->writeCommentText(value->data, value->length);
}

void commentText(LogToSQLState* s, const char* t) {
    if (s->stream != nullptr && t != nullptr) s->writer->writeCommentText(t, (uint32_t)strlen(t));
}

// Ends the line and, when trigger actions are shown as comments, starts the next one with "-- ",
// so that what follows inside the trigger is commented out as well.
void lineEnd(LogToSQLState* s) {
    if (s->stream == nullptr) return;
    s->writer->endLine();
    if (triggerAsComment(s)) text(s, "-- ");
}

// The trigger state is kept in the stream's mode, set by triggerBegin and cleared by triggerEnd,
// so it belongs to a connection and not to the translator.
bool inTrigger(const LogToSQLState* s) {
    return s->stream != nullptr && (s->stream->mode() & TEMP_MODE_SUPPRESSED) != 0;
}

bool triggerAsComment(const LogToSQLState* s) { return s->trigger_comments == 2 && inTrigger(s); }

void name(LogToSQLState* s, const ColumnValue& n) {
    if (s->stream != nullptr) s->writer->writeName(n, s->quote_names);
}

// Passes true where name passes the quote_names option, so the option has no effect on user names.
void userName(LogToSQLState* s, const ColumnValue* user) {
    if (s->stream != nullptr && user != nullptr) s->writer->writeName(*user, true);
}

void tableName(LogToSQLState* s, const SchemaTable* table) {
    // The owner goes in front only when the option asks for it and the table has one.
    if (s->owner_names && !table->owner.isNull()) {
        name(s, table->owner);
        text(s, ".");
    }
    name(s, table->name);
}

// ---- The operations ----

LogHandlerState open(LogScanParms* p, SchemaDict* dict, uint32_t verify_threshold, const CollationTable* charset) {
    auto* s = new LogToSQLState;
    if (s == nullptr) {
        ToolReportAllocFailure(sizeof(LogToSQLState), p->error_callback);
        return nullptr;
    }
    s->statement = p->statement_callback != nullptr ? p->statement_callback : take_all;
    s->statement_data = p->statement_data;
    // Both start out the same; open_trapped replaces deliver in reverse mode. Operations must send
    // through deliver, or their output would miss the capture.
    s->deliver = s->statement;
    s->deliver_data = s->statement_data;
    s->message = p->message_callback;
    s->error = p->error_callback;
    s->dict = dict;

    const uint8_t tf = p->translator_flags;
    // The decoded flags are written back into the caller's parameters as well as into the state,
    // so both format offsets alike.
    p->offset_hexadecimal = (tf & LOG_SQL_OFFSET_HEXADECIMAL) != 0;
    p->offset_relative = (tf & LOG_SQL_OFFSET_RELATIVE) != 0;
    p->offset_split = (tf & LOG_SQL_OFFSET_SPLIT) != 0;
    s->offset_format.hexadecimal = (uint8_t)p->offset_hexadecimal;
    s->offset_format.relative = (uint8_t)p->offset_relative;
    s->offset_format.split = (uint8_t)p->offset_split;
    s->offset_format.base = p->log_start;
    s->offset_format.divisor = p->page_size;

    s->no_first = (tf & LOG_SQL_NO_FIRST) != 0;
    s->checkpoint_option = (tf & LOG_SQL_CHECKPOINT_STOP_OPTION) != 0;
    s->no_comments = (tf & LOG_SQL_NO_COMMENTS) != 0;
    s->reverse = (tf & LOG_SQL_REVERSE) != 0;
    s->audit_comments = (tf & LOG_SQL_AUDIT_COMMENTS) != 0;
    // If both flags are set, the first wins: 1 writes the trigger comment lines, and 2 also turns
    // the lines inside a trigger into comments.
    s->trigger_comments = (p->flags & LOG_SQL_FLAG_TRIGGER_COMMENTS)     ? 1
                          : (p->flags & LOG_SQL_FLAG_TRIGGER_AS_COMMENT) ? 2
                                                                         : 0;
    s->replication = (p->translator_flags2 & LOG_SQL_REPLICATION) != 0;
    s->whole_statements = (p->translator_flags2 & LOG_SQL_WHOLE_STATEMENTS) != 0;
    // Replication overrides the caller's verify option and threshold: the mode becomes 1 and the
    // threshold the largest 32-bit value.
    s->verify_mode = s->replication ? 1 : p->verify_option;
    s->verify_threshold = s->replication ? UINT32_MAX : verify_threshold;
    s->owner_names = (p->flags2 & LOG_SQL_OWNER_NAMES) != 0;
    s->quote_names = (p->flags2 & LOG_SQL_QUOTED_NAMES) != 0;
    s->undo_as_comment = p->undo_as_comment != 0;
    s->checkpoint_limit = p->handler_option;
    s->quiet = p->quiet != 0;

    OpenWork work{s, p, charset};
    // Creating the writer, parsing the filter and opening the capture store can throw, so they run
    // under the trap. On failure the state is freed here and the caller gets null, with nothing to
    // close.
    if (RunUnderErrorTrap(open_trapped, &work) != 0) {
        free_state(s);
        return nullptr;
    }
    return s;
}

void close(LogHandlerState state) {
    LogToSQLState* s = state_of(state);
    if (s == nullptr) return;
    (void)RunUnderErrorTrap(close_trapped, s);
    // The state is freed whether or not the replay succeeded; a trapped error in the replay is not
    // passed on.
    free_state(s);
}

int begin(LogHandlerState state, uint64_t log_start) {
    LogToSQLState* s = state_of(state);
    bool ok = true;
    if (s->replication) {
        char offset[LOG_OFFSET_TEXT_SIZE];
        offsetText(s, log_start, offset);
        char line[64];
        const int n = snprintf(line, sizeof line, "--STARTING_LOG_OFFSET-1000-%s\n", offset);
        ok = deliver(s, LOG_SQL_COMMENT, kNoValue, line, (uint32_t)n);
    }
    // The begin record is sent even if the offset line was refused, but the result is 1 only when
    // both were taken.
    return deliver(s, LOG_SQL_BEGIN, 0, nullptr, 0) && ok ? 1 : 0;
}

int end(LogHandlerState state, uint64_t end_offset, int success) {
    LogToSQLState* s = state_of(state);
    // The record's value is 0 for success and 1 for failure, the reverse of the argument.
    return deliver(s, LOG_SQL_END, success ? 0 : 1, nullptr, 0, end_offset) ? 1 : 0;
}

// Must run before each operation, because commentLine, checkpoint and remote print op_offset as
// the place of the current op.
void beforeOp(LogHandlerState state, uint64_t op_start, LogScan*) { state_of(state)->op_offset = op_start; }

void passStart(LogHandlerState state, int offline_log, uint32_t) {
    (void)deliver(state_of(state), LOG_SQL_LOG_CHANGE, offline_log ? 1 : 0, nullptr, 0);
}

// Directs the following operations to this connection's stream. The stream is borrowed: the
// translator resets it but does not free it, and drops the pointer at disconnect.
void enterConnection(LogHandlerState state, uint32_t connection, TempStream* stream, LogConnectionValue) {
    LogToSQLState* s = state_of(state);
    s->stream = stream;
    s->connection = (uint16_t)connection;
    // Connection 5 is labelled "1005". The number is widened before the addition, so a large one
    // cannot wrap at 32 bits.
    snprintf(s->label, sizeof s->label, "%llu", (unsigned long long)connection + 1000);
}

LogConnectionValue leaveConnection(LogHandlerState) { return 0; }

void sqlStatement(LogHandlerState state, int f1, int f2, int f3, int f4, const ColumnValue* user,
                  const ColumnValue* sql) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    // A user record goes ahead of the statement and a user-end record after it; both depend on f1
    // alone so that they stay paired.
    if (f1) {
        record(s, LOG_SQL_USER, 3);
        userName(s, user);
    }
    if (commentLine(s, "SQL")) lineEnd(s);
    // f3 decides first: with f2 it gives 3, without it 2. Only when f3 is clear does f4 give 1.
    // For example, f2 and f4 without f3 give 1, and f2 alone gives 0.
    const uint32_t statement_class = (f2 && f3) ? 3 : f3 ? 2 : f4 ? 1 : 0;
    record(s, LOG_SQL_STATEMENT, statement_class);
    if (sql != nullptr && !sql->isNull() && sql->data != nullptr) s->writer->writeStatementText(sql->data, sql->length);
    if (f1) record(s, LOG_SQL_USER_END, 0);
}

void sqlText(LogHandlerState state, const ColumnValue* sql) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    if (commentLine(s, "SQL")) lineEnd(s);
    record(s, LOG_SQL_STATEMENT, 3);
    if (sql != nullptr && !sql->isNull() && sql->data != nullptr) s->writer->writeStatementText(sql->data, sql->length);
}

void commit(LogHandlerState state, uint64_t) {
    LogToSQLState* s = state_of(state);
    // Reverse mode swaps the two ends of a transaction: the commit op writes the begin statement,
    // and beginTransaction writes the commit.
    if (s->reverse) begin_transaction(s);
    else commit_work(s);
}

void beginTransaction(LogHandlerState state, int has_connection) {
    LogToSQLState* s = state_of(state);
    if (s->reverse) commit_work(s);
    else if (has_connection) begin_transaction(s);
}

void rollback(LogHandlerState state) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    if (commentLine(s, "ROLLBACK")) lineEnd(s);
    record(s, LOG_SQL_STATEMENT, 3);
    text(s, "ROLLBACK WORK");
}

void endTransaction(LogHandlerState state, int outcome, uint64_t offset, int) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    // Outcome 0 drops the collected records and 2 hands them over. For other values the stream
    // keeps its records for later operations.
    if (outcome == 0) (void)s->stream->reset();
    else if (outcome == 2) hand_over(s, offset);
}

void disconnect(LogHandlerState state, int, uint64_t offset) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    (void)s->stream->reset();
    // The stream was reset just before, so work that was not handed over is dropped and the
    // disconnect record goes out alone.
    record(s, LOG_SQL_DISCONNECT, 0);
    hand_over(s, offset);
    // The scanner frees the stream with the connection: until a connection
    // is entered again there is none to write into.
    s->stream = nullptr;
}

// The reduced tables write nothing when a connection ends, but its stream
// goes with it all the same: nothing may be written into it afterwards.
void forgetStream(LogHandlerState state, int, uint64_t) { state_of(state)->stream = nullptr; }

void connect(LogHandlerState state, const ColumnValue* time_text, const ColumnValue* user) {
    LogToSQLState* s = state_of(state);
    // Without a time text no connect line is written at all, not even one with the user.
    if (time_text == nullptr || time_text->isNull()) return;
    if (!commentLine(s, "CONNECT")) return;
    text(s, "-");
    userName(s, user);
    text(s, "-");
    commentText(s, time_text);
    lineEnd(s);
}

void checkpoint(LogHandlerState state, const ColumnValue* time_text, uint32_t time, uint64_t) {
    LogToSQLState* s = state_of(state);
    // Either setting makes the checkpoint's time appear as a message, unless the run is quiet,
    // even when the scan then goes on.
    if (s->checkpoint_option || s->checkpoint_limit != 0) {
        if (!s->quiet && s->message != nullptr) {
            char picture[64] = "";
            if (ToolMessages() != nullptr) (void)ut_msg_get_text(ToolMessages(), LOG_MSG_CHECKPOINT_PICTURE, picture, sizeof picture);
            char when[64];
            LogFormatMinutes(time, 0, picture[0] != '\0' ? picture : LOG_DEFAULT_DATE_PICTURE, when, sizeof when);
            ToolPrintMessage(s->message, LOG_MSG_CHECKPOINT, when);
        }
        // With a limit of 100, a checkpoint at 99 sends the stop record and one at 100 does not. A
        // limit of 0 can never match because the times are unsigned.
        if (s->checkpoint_option || time < s->checkpoint_limit) {
            (void)deliver(s, LOG_SQL_CHECKPOINT_STOP, 0, nullptr, 0);
            return;
        }
    }
    if (s->no_comments) return;
    char offset[LOG_OFFSET_TEXT_SIZE];
    offsetText(s, s->op_offset, offset);
    const bool has_time = time_text != nullptr && !time_text->isNull() && time_text->data != nullptr;
    // The writer's comment setting picks the route: through the connection's stream, to arrive
    // with its records, or straight to the callback with the op's offset.
    if (s->writer->comment()) {
        if (s->stream == nullptr) return;
        record(s, LOG_SQL_COMMENT, kNoValue);
        text(s, "--CHECKPOINT-0000-");
        text(s, offset);
        text(s, "-");
        if (has_time) commentText(s, time_text);
        text(s, "\n");
        return;
    }
    // The time text is the scanner's, formatted by a date picture; a longer
    // one is cut rather than grown into.
    char line[160];
    // At most 64 bytes of the time text are used. The length is given to the format explicitly, so
    // the text needs no terminator.
    const int time_length = has_time ? (int)(time_text->length < 64 ? time_text->length : 64) : 0;
    int n = snprintf(line, sizeof line, "--CHECKPOINT-0000-%s-%.*s\n", offset, time_length,
                     has_time ? time_text->data : "");
    // A line break inside the time text would end the comment early and leave the rest to be read
    // as SQL. The loop stops before the last character, which is the line's own newline.
    for (int i = 0; i + 1 < n; ++i) {
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    (void)deliver(s, LOG_SQL_COMMENT, kNoValue, line, (uint32_t)n, s->op_offset);
}

void triggerBegin(LogHandlerState state) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    // Set before the comment line and cleared after the one in triggerEnd, so both lines are
    // written with the stream in its trigger mode.
    s->stream->setSuppressed(true);
    // Uses the writer's endLine and not lineEnd, which would start another "-- " line when trigger
    // actions are shown as comments.
    if (s->trigger_comments != 0 && s->filter.empty() && commentLine(s, "BEGIN TRIGGER")) s->writer->endLine();
}

void triggerEnd(LogHandlerState state) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    if (s->trigger_comments != 0 && s->filter.empty() && commentLine(s, "END TRIGGER")) s->writer->endLine();
    s->stream->setSuppressed(false);
}

int inTriggerOp(LogHandlerState state) { return inTrigger(state_of(state)) ? 1 : 0; }

void resolveBegin(LogHandlerState state) { record(state_of(state), LOG_SQL_RESOLVE_BEGIN, 0); }
void resolveEnd(LogHandlerState state) { record(state_of(state), LOG_SQL_RESOLVE_END, 0); }
void callEnd(LogHandlerState state) { record(state_of(state), LOG_SQL_CALL_END, 0); }

// Writes the call with named arguments, in the order of the procedure's parameters: "CALL name(
// a=1,b=2 )".
void callBegin(LogHandlerState state, SchemaProc* proc, int, uint64_t) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr || proc == nullptr) return;
    record(s, LOG_SQL_CALL, 0);
    text(s, "CALL ");
    if (s->owner_names && !proc->owner.isNull()) {
        name(s, proc->owner);
        text(s, ".");
    }
    name(s, proc->name);
    text(s, "( ");
    for (uint32_t i = 0; i < proc->param_count; ++i) {
        if (i > 0) text(s, ",");
        name(s, proc->params[i].name);
        text(s, "=");
        const SchemaCallArg* argument = nullptr;
        // Arguments are matched by parameter index, not by position in the list, and the first
        // match wins. A parameter without one leaves argument null, which is passed to
        // writeArgument.
        for (uint32_t a = 0; a < s->dict->argumentCount() && argument == nullptr; ++a) {
            if (s->dict->arguments()[a].index == i) argument = &s->dict->arguments()[a];
        }
        s->writer->writeArgument(argument);
    }
    text(s, " )");
    lineEnd(s);
}

void undo(LogHandlerState state, uint32_t count) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    // Normally an undo takes the last count records back out of the stream, with the count capped
    // because the call takes an int. As a comment it leaves the records in place and only notes
    // the count.
    if (!s->undo_as_comment) {
        (void)s->stream->discardLastRecords(count > (uint32_t)INT_MAX ? INT_MAX : (int)count);
        return;
    }
    if (!commentLine(s, "UNDO")) return;
    number_text(s, "-%ld", (long)count);
    lineEnd(s);
}

void undoCount(LogHandlerState state, uint32_t count) {
    LogToSQLState* s = state_of(state);
    // A count the log gives as negative asks for none.
    const int32_t n = (int32_t)count < kMaxPlaceholders ? (int32_t)count : kMaxPlaceholders;
    if (s->stream == nullptr) return;
    // A count of 0xFFFFFFFF becomes -1, so the loop does not run; 100000 is cut to 65536.
    for (int32_t i = 0; i < n; ++i) {
        // Called ahead of each placeholder, so that each one starts a unit of its own.
        s->stream->markUnitStart();
        record(s, LOG_SQL_UNDO_PLACEHOLDER, 0);
    }
}

void distributeUser(LogHandlerState state, uint32_t user) {
    LogToSQLState* s = state_of(state);
    // The readable line is for replication only and is left out for kNoValue; the distribute
    // record below is written either way. User 7 gives "-0007-USER" after the offset.
    if (s->replication && user != kNoValue && commentLine(s, "DISTRIBUTE")) {
        number_text(s, "-%04ld-USER", (long)(int32_t)user);
        lineEnd(s);
    }
    record(s, LOG_SQL_DISTRIBUTE, user);
}

void marker(LogHandlerState state, uint32_t number) {
    LogToSQLState* s = state_of(state);
    if (s->replication && number != kNoValue && commentLine(s, "DISTRIBUTE")) {
        number_text(s, "-%04ld-PASSTHROUGH", (long)(int32_t)number);
        lineEnd(s);
    }
    // As with distributeUser, this record does not depend on the comment line.
    record(s, LOG_SQL_PASSTHROUGH, number);
}

void passSubscription(LogHandlerState state, uint32_t number, const ColumnValue* value) {
    LogToSQLState* s = state_of(state);
    const bool is_null = value == nullptr || value->isNull();
    const uint8_t kind = is_null ? LOG_SQL_PASS_SUBSCRIPTION_NULL : LOG_SQL_PASS_SUBSCRIPTION;
    // The filter gets the kind as well as the number and value, so it can tell a NULL subscription
    // from one with a value. A rejected one leaves no record.
    if (!s->filter.accepts(kind, (int32_t)number, value)) return;
    if (!record(s, kind, number) && s->stream == nullptr) return;
    if (!is_null && value->data != nullptr) bytes(s, value->data, value->length);
}

void remoteOffset(LogHandlerState state, uint64_t offset_a) {
    LogToSQLState* s = state_of(state);
    // Holds the 16 hexadecimal digits and the terminator. This offset is always written in full
    // and does not follow the caller's offset format.
    char line[20];
    snprintf(line, sizeof line, "%016llX", (unsigned long long)offset_a);
    record(s, LOG_SQL_REMOTE_OFFSET, 0);
    text(s, line);
}

void filterUser(LogHandlerState state, uint32_t user) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    char owner[TEMP_OWNER_NAME_SIZE];
    // Only the user number is to change, so the present owner name is copied out and set again.
    // The copy also means setOwner is not given the pointer that came from the stream itself.
    snprintf(owner, sizeof owner, "%s", s->stream->ownerName());
    s->stream->setOwner((int32_t)user, owner);
}

void remote(LogHandlerState state, uint32_t user, int kind, uint64_t offset_a, uint64_t offset_b) {
    LogToSQLState* s = state_of(state);
    if (!s->replication || s->no_comments || s->stream == nullptr) return;
    static const char* const kKinds[] = {"UNKNOWN", "SENT", "RECEIVED", "RESEND", "RERECEIVE", "RESET", "SEND", "USER"};
    // Kinds outside 1 to 7 print as UNKNOWN, which keeps the index inside the table.
    const char* kind_name = kind >= 1 && kind <= 7 ? kKinds[kind] : kKinds[0];
    char op[LOG_OFFSET_TEXT_SIZE], a[LOG_OFFSET_TEXT_SIZE] = "NA", b[LOG_OFFSET_TEXT_SIZE] = "NA";
    offsetText(s, s->op_offset, op);
    if (offset_a != kNoOffset) offsetText(s, offset_a, a);
    if (offset_b != kNoOffset) offsetText(s, offset_b, b);
    char line[160];
    // Kind 1 prints offset a first and the others print b first. A given offset b also adds
    // "_CONFIRM". For example, kind 2 for user 7 with both offsets ends in
    // "-0007-RECEIVED_CONFIRM-" followed by b and a.
    snprintf(line, sizeof line, "--REMOTE-%s-%s-%04ld-%s%s-%s-%s\n", s->label, op, (long)(int32_t)user, kind_name,
             offset_b != kNoOffset ? "_CONFIRM" : "", kind == 1 ? a : b, kind == 1 ? b : a);
    record(s, LOG_SQL_COMMENT, user);
    text(s, line);
}

void installClass(LogHandlerState state, const ColumnValue* class_name, const ColumnValue* byte_code,
                  const ColumnValue* user, int kind) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    const bool has_user = user != nullptr && !user->isNull();
    if (has_user) {
        record(s, LOG_SQL_USER, 3);
        userName(s, user);
    }
    if (commentLine(s, "SQL")) lineEnd(s);
    record(s, LOG_SQL_STATEMENT, 3);
    const bool has_code = byte_code != nullptr && !byte_code->isNull() && byte_code->data != nullptr;
    const char* code = has_code ? byte_code->data : "";
    const uint32_t code_length = has_code ? byte_code->length : 0;
    // Byte code longer than one piece is built up in a variable by several statements; code of
    // exactly one piece still goes inline.
    const bool variable = code_length > kLongPiece;
    if (variable) {
        text(s, "CREATE VARIABLE @byte_code LONG BINARY");
        // Each round is a statement record of its own. Two and a half pieces give three SET
        // statements: the first assigns, the others append, and the last carries the remaining
        // half.
        for (uint32_t at = 0; at < code_length; at += kLongPiece) {
            const uint32_t piece = code_length - at < kLongPiece ? code_length - at : kLongPiece;
            record(s, LOG_SQL_STATEMENT, 3);
            text(s, at == 0 ? "SET @byte_code = " : "SET @byte_code = @byte_code || ");
            hex_literal(s, code + at, piece);
        }
        // Opens the record that the INSTALL text below goes into. In the inline case that text
        // goes into the record begun before the test.
        record(s, LOG_SQL_STATEMENT, 3);
    }
    text(s, "INSTALL JAVA ");
    text(s, kind != 0 ? "UPDATE" : "NEW");
    if (class_name != nullptr && !class_name->isNull()) {
        text(s, " JAR ");
        literal(s, class_name);
        text(s, " COMPONENT ");
    }
    text(s, " FROM ");
    if (variable) {
        text(s, "@byte_code");
        // The variable is dropped in a separate statement after the install that reads it.
        record(s, LOG_SQL_STATEMENT, 3);
        text(s, "drop variable @byte_code");
    } else {
        hex_literal(s, code, code_length);
    }
    if (has_user) record(s, LOG_SQL_USER_END, 0);
}

void audit(LogHandlerState state, const ColumnValue* audit_text) {
    LogToSQLState* s = state_of(state);
    if (!s->audit_comments || s->no_comments || s->stream == nullptr) return;
    (void)commentLine(s, "AUDIT");
    record(s, LOG_SQL_AUDIT, 0);
    text(s, " -- ");
    commentText(s, audit_text);
    lineEnd(s);
}

void synchronization(LogHandlerState state, uint32_t number, int start) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    const char* words = start ? "START SYNCHRONIZATION DELETE" : "STOP SYNCHRONIZATION DELETE";
    (void)s->stream->setGrouping(true);
    if (commentLine(s, words)) lineEnd(s);
    // The comment line and this record share one group, and the number travels as the record's
    // value, not in the text.
    record(s, start ? LOG_SQL_SYNC_START : LOG_SQL_SYNC_STOP, number);
    text(s, words);
    (void)s->stream->setGrouping(false);
}

void genericOp(LogHandlerState state, int kind, int32_t number, const ColumnValue* text1, const ColumnValue* text2,
               const ColumnValue* text3) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    if (kind == 0) {
        (void)s->stream->setGrouping(true);
        if (commentLine(s, "APPLICATION CONNECTION REGISTRATION STAMP:")) {
            // Everything here belongs to one comment record, so each line has to bring its own
            // "--". With comments off, kind 0 produces no record.
            lineEnd(s);
            text(s, "--\tapp_Name = ");
            commentText(s, text1);
            text(s, "\n--\tapp_info_str = ");
            commentText(s, text2);
            text(s, "\n--\tconn_label = ");
            commentText(s, text3);
            char status[32];
            snprintf(status, sizeof status, "\n--\tstatus = 0x%x\n", (unsigned)number);
            text(s, status);
        }
        (void)s->stream->setGrouping(false);
        return;
    }
    // Kinds other than 0 and 1 are ignored.
    if (kind != 1) return;
    if (commentLine(s, "INTERNAL STORED PROCEDURE")) lineEnd(s);
    record(s, LOG_SQL_STATEMENT, 3);
    // An empty or NULL first text selects the call without that argument. The other two are always
    // written, as '' when NULL.
    const bool sub = has_text(text1);
    number_text(s, sub ? "call qv_sync_sub( %ld, " : "call qv_sync( %ld, ", (long)number);
    if (sub) {
        literal(s, text1);
        text(s, ", ");
    }
    literal(s, text2);
    text(s, ", ");
    literal(s, text3);
    text(s, " )");
}

void continueTransaction(LogHandlerState state, const ColumnValue* user, uint64_t transaction) {
    LogToSQLState* s = state_of(state);
    if (!commentLine(s, "CONTINUE TRANSACTION")) return;
    char value[LOG_OFFSET_TEXT_SIZE];
    // The transaction value is printed in the same format as the log offsets.
    offsetText(s, transaction, value);
    text(s, "-");
    commentText(s, user);
    text(s, "-");
    text(s, value);
    lineEnd(s);
}

void tempStoreParms(LogHandlerState state, LogTempStoreParms* out) {
    LogToSQLState* s = state_of(state);
    // Gives out the current callback and not the caller's own, so in reverse mode records sent
    // this way are captured too.
    out->statement = s->deliver;
    out->statement_data = s->deliver_data;
    out->message = s->message;
}

void passKind(LogHandlerState, int) {}
void timestamp(LogHandlerState, uint32_t) {}
// These three add nothing to the stream; this one answers 1 whatever the tables are.
int resolveTables(LogHandlerState, const LogResolveTables*) { return 1; }

}  // namespace log_to_sql

namespace {

using namespace log_to_sql;

// A constexpr function, so that the table can be filled at compile time. The row operations and
// the subscription op are implemented apart from the others here but take part in the same state.
constexpr void translator_ops(LogOpHandler& h) {
    h.begin = log_to_sql::begin;
    h.end = log_to_sql::end;
    h.beforeOp = log_to_sql::beforeOp;
    h.passStart = log_to_sql::passStart;
    h.insertRow = log_to_sql::insertRow;
    h.updateRow = log_to_sql::updateRow;
    h.deleteRow = log_to_sql::deleteRow;
    h.sqlStatement = log_to_sql::sqlStatement;
    h.distributeUser = log_to_sql::distributeUser;
    h.subscription = log_to_sql::subscription;
    h.open = log_to_sql::open;
    h.close = log_to_sql::close;
    h.triggerBegin = log_to_sql::triggerBegin;
    h.triggerEnd = log_to_sql::triggerEnd;
    h.resolveBegin = log_to_sql::resolveBegin;
    h.resolveEnd = log_to_sql::resolveEnd;
    h.sqlText = log_to_sql::sqlText;
    h.undo = log_to_sql::undo;
    h.commit = log_to_sql::commit;
    h.rollback = log_to_sql::rollback;
    h.endTransaction = log_to_sql::endTransaction;
    h.connect = log_to_sql::connect;
    h.disconnect = log_to_sql::disconnect;
    h.tempStoreParms = log_to_sql::tempStoreParms;
    h.checkpoint = log_to_sql::checkpoint;
    h.undoCount = log_to_sql::undoCount;
    h.callBegin = log_to_sql::callBegin;
    h.callEnd = log_to_sql::callEnd;
    h.beginTransaction = log_to_sql::beginTransaction;
    h.filterUser = log_to_sql::filterUser;
    h.marker = log_to_sql::marker;
    h.passSubscription = log_to_sql::passSubscription;
    h.remoteOffset = log_to_sql::remoteOffset;
    h.installClass = log_to_sql::installClass;
    h.leaveConnection = log_to_sql::leaveConnection;
    h.enterConnection = log_to_sql::enterConnection;
    h.passKind = log_to_sql::passKind;
    h.audit = log_to_sql::audit;
    h.timestamp = log_to_sql::timestamp;
    h.remote = log_to_sql::remote;
    // The table's entry needs the wrapper, since inTrigger itself takes the translator's state and
    // returns bool.
    h.inTrigger = log_to_sql::inTriggerOp;
    h.synchronization = log_to_sql::synchronization;
    h.genericOp = log_to_sql::genericOp;
    h.resolveTables = log_to_sql::resolveTables;
    h.continueTransaction = log_to_sql::continueTransaction;
}

}  // namespace

// constinit makes the compiler reject an initializer that would need run-time code, so the table
// is ready before any dynamic initialization.
constinit const LogOpHandler LogToSQLHandler = LogOpHandlerFrom(translator_ops);

// Row data only: the row ops and the transaction frame around them.
constinit const LogOpHandler LogToSQLDataHandler = LogOpHandlerFrom([](LogOpHandler& h) {
    h.beforeOp = log_to_sql::beforeOp;
    h.insertRow = log_to_sql::insertRow;
    h.updateRow = log_to_sql::updateRow;
    h.deleteRow = log_to_sql::deleteRow;
    h.open = log_to_sql::open;
    h.close = log_to_sql::close;
    h.undo = log_to_sql::undo;
    h.commit = log_to_sql::commit;
    h.rollback = log_to_sql::rollback;
    h.endTransaction = log_to_sql::endTransaction;
    h.beginTransaction = log_to_sql::beginTransaction;
    h.enterConnection = log_to_sql::enterConnection;
    // The pointer is dropped without a hand-over. Committed work has to have gone out in
    // endTransaction before the connection ends.
    h.disconnect = log_to_sql::forgetStream;
});

// The rows of the chosen tables and what a replication agent routes on.
constinit const LogOpHandler LogToSQLTableHandler = LogOpHandlerFrom([](LogOpHandler& h) {
    h.beforeOp = log_to_sql::beforeOp;
    h.insertRow = log_to_sql::insertRow;
    h.updateRow = log_to_sql::updateRow;
    h.deleteRow = log_to_sql::deleteRow;
    h.open = log_to_sql::open;
    h.close = log_to_sql::close;
    h.triggerBegin = log_to_sql::triggerBegin;
    h.triggerEnd = log_to_sql::triggerEnd;
    h.undo = log_to_sql::undo;
    // commit and beginTransaction are not set, so this translator writes no COMMIT or BEGIN
    // statements of its own; endTransaction still hands over or drops the collected rows.
    h.rollback = log_to_sql::rollback;
    h.endTransaction = log_to_sql::endTransaction;
    h.tempStoreParms = log_to_sql::tempStoreParms;
    h.undoCount = log_to_sql::undoCount;
    h.marker = log_to_sql::marker;
    h.passSubscription = log_to_sql::passSubscription;
    h.enterConnection = log_to_sql::enterConnection;
    h.inTrigger = log_to_sql::inTriggerOp;
    h.disconnect = log_to_sql::forgetStream;
});
