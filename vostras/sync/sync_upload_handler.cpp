// SyncUploadHandler's table (sync_upload_handler.h): the handler state and
// the connection states, the open-transaction list, the end of a
// transaction with its replay and the increment check, and the ALTER TABLE
// check. The row operations are in sync_upload_record.cpp.
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/sync/sync_article.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_upload_handler.h"
#include "vostras/sync/sync_upload_state.h"
#include "vostras/tool_common.h"

namespace sync_upload {

namespace {

// One scan runs at a time; the list holds the connections whose
// transaction is open, across all of them.
SyncPendingNode g_open{&g_open, &g_open, 0, false};
// The number of nodes on g_open, its own head not counted. list_pending and unlist_pending change
// it together with the links; endTransaction reads it to tell whether another connection still has
// a transaction open.
uint32_t g_open_count = 0;

// Statuses handed to LogScanThrow. This one is the fallback when the statement callback refuses a
// record without leaving a scan_error, and it also ends the scan after an ALTER TABLE conflict.
constexpr int kScanFailed = 1;
constexpr int kNoMemory = 4;
// Ends the scan early because enough has been gathered for one increment, not because something
// failed.
constexpr int kIncrementReached = 249;

// Returns a NUL-terminated copy that the caller must release with ut_free. Null stands for a NULL
// value, missing data or no memory alike, and *length is then left untouched, so callers set it to
// 0 beforehand.
char* copy_text(const ColumnValue* v, uint32_t* length = nullptr) {
    if (v == nullptr || v->isNull() || v->data == nullptr) return nullptr;
    char* out = static_cast<char*>(ut_try_alloc((size_t)v->length + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, v->data, v->length);
    out[v->length] = '\0';
    if (length != nullptr) *length = v->length;
    return out;
}

// Puts the new state at the head of the handler's `made` list, which owns every connection state.
// A state that is no longer current is therefore still found and freed by close.
SyncConnectionState* new_connection(SyncHandlerState* s) {
    void* block = ut_try_alloc(sizeof(SyncConnectionState));
    if (block == nullptr) {
        ToolReportAllocFailure(sizeof(SyncConnectionState), s->error);
        return nullptr;
    }
    auto* c = new (block) SyncConnectionState{};
    c->next_made = s->made;
    if (s->made != nullptr) s->made->prev_made = c;
    s->made = c;
    return c;
}

// The pending node is embedded in the state, so it has to leave g_open before the memory goes;
// otherwise the list would point into freed memory. Its operation count is dropped. A null state
// is accepted, which disconnect relies on when there is no current connection.
void free_connection(SyncHandlerState* s, SyncConnectionState* c) {
    if (c == nullptr) return;
    (void)unlist_pending(&c->pending);
    if (c->prev_made != nullptr) c->prev_made->next_made = c->next_made;
    else s->made = c->next_made;
    if (c->next_made != nullptr) c->next_made->prev_made = c->prev_made;
    ut_free(c->text1);
    ut_free(c->text2);
    ut_free(c->user);
    ut_free(c->unit_starts);
    ut_free(c->unit_blobs);
    ut_free(c);
}

LogHandlerState open(LogScanParms* parms, SchemaDict* dict, uint32_t, const CollationTable*) {
    void* block = ut_try_alloc(sizeof(SyncHandlerState));
    if (block == nullptr) {
        ToolReportAllocFailure(sizeof(SyncHandlerState), parms->error_callback);
        return nullptr;
    }
    auto* s = new (block) SyncHandlerState{};
    s->statement = parms->statement_callback;
    s->statement_data = parms->statement_data;
    s->context = static_cast<SyncContext*>(parms->statement_data);
    s->error = parms->error_callback;
    s->message = parms->message_callback;
    s->scan_flags = parms->flags;
    s->dict = dict;
    s->increment = s->context != nullptr ? s->context->increment : 0;
    strcpy(s->connection_name, "1000");
    // A current connection exists from the start, under the name "1000", so operations that arrive
    // before any enterConnection have somewhere to keep their state.
    s->current = new_connection(s);
    if (s->current == nullptr) {
        ut_free(s);
        return nullptr;
    }
    // The open list is global, so it is emptied here to keep an earlier scan's transactions from
    // holding back this scan's increment check.
    clear_pending();
    if (s->context != nullptr) s->context->handler_state = s;
    return s;
}

// Frees the connection states through `made`, current or not. The context's back pointer is
// cleared only while it still names this state, so that a later handler's pointer is not wiped.
void close(LogHandlerState state) {
    SyncHandlerState* s = state_of(state);
    if (s == nullptr) return;
    while (s->made != nullptr) free_connection(s, s->made);
    if (s->context != nullptr && s->context->handler_state == s) s->context->handler_state = nullptr;
    ut_free(s);
}

int begin(LogHandlerState state, uint64_t log_start) {
    state_of(state)->start_offset = log_start;
    return 1;
}

// Sends the end record straight to the statement callback, not through a connection's stream, and
// only for a successful scan. The 64-bit offset is split into two halves: 0x100000005 gives
// first_value 5 and second_value 1. The record has length 0, so a return of 0 means it was
// consumed and anything else makes this return 0.
int end(LogHandlerState state, uint64_t end_offset, int success) {
    SyncHandlerState* s = state_of(state);
    int consumed = 1;
    if (success && s->statement != nullptr) {
        TempRecordInfo r{};
        r.type = SYNC_RECORD_END;
        r.first_value = (uint32_t)end_offset;
        r.second_value = (uint32_t)(end_offset >> 32);
        r.value = UINT32_MAX;
        consumed = s->statement(s->statement_data, nullptr, &r) == 0 ? 1 : 0;
    }
    s->accumulated = 0;
    return consumed;
}

// Remembers where the current operation starts; checkAlter later uses this as the position of the
// ALTER TABLE.
void beforeOp(LogHandlerState state, uint64_t op_start, LogScan*) { state_of(state)->op_offset = op_start; }

void triggerBegin(LogHandlerState state) {
    SyncHandlerState* s = state_of(state);
    if (s->stream != nullptr) s->stream->setSuppressed(true);
}

void triggerEnd(LogHandlerState state) {
    SyncHandlerState* s = state_of(state);
    if (s->stream != nullptr) s->stream->setSuppressed(false);
}

// Writes a bare marker record into the stream, so the replay meets it in its place among the row
// records.
void resolveMark(SyncHandlerState* s, uint8_t type) {
    if (s->stream != nullptr) (void)s->stream->beginRecord(type, 0, 0);
}
void resolveBegin(LogHandlerState state) { resolveMark(state_of(state), SYNC_RECORD_RESOLVE_BEGIN); }
void resolveEnd(LogHandlerState state) { resolveMark(state_of(state), SYNC_RECORD_RESOLVE_END); }

// Takes back the last `count` records. The blob references of those units are released first, then
// the records themselves are discarded; both steps get the same number so that units and records
// stay in step. The count is capped because discardLastRecords takes an int.
void undo(LogHandlerState state, uint32_t count) {
    SyncHandlerState* s = state_of(state);
    if (s->stream == nullptr) return;
    const int n = count > (uint32_t)INT_MAX ? INT_MAX : (int)count;
    undo_units(s, (uint32_t)n);
    (void)s->stream->discardLastRecords(n);
}

// One replay of the connection's stream: the first refusal of the
// statement callback is kept, the rest of the stream passed over, so that
// the stream is reset before the scan is stopped.
struct Replay {
    SyncHandlerState* s;
    bool refused = false;
};

// Passes one piece to the statement callback, which must take exactly r->length bytes; a negative
// or different result is a refusal. The replay is told the full length either way, so it runs to
// its end, and endTransaction acts on `refused` afterwards. The sign is tested before the cast,
// since -1 would otherwise turn into a large unsigned number.
int replay_piece(void* context, void* extra, TempRecordInfo* r) {
    auto* h = static_cast<Replay*>(context);
    if (h->refused) return (int)r->length;
    const int taken = h->s->statement(h->s->statement_data, extra, r);
    if (taken < 0 || (uint32_t)taken != r->length) h->refused = true;
    return (int)r->length;
}

// Replays the connection's records to the statement callback for outcomes 0 and 2; any other
// outcome only takes the connection off the open list. Outcome 0 replays with discarding switched
// on, outcome 2 with it off. The order matters: unlist, set the context's switches, replay, empty
// the stream, and only then throw, as LogScanThrow leaves this method at once.
void endTransaction(LogHandlerState state, int outcome, uint64_t offset, int final_op) {
    SyncHandlerState* s = state_of(state);
    SyncContext* ctx = s->context;
    // Unlisted before anything else, so that the g_open_count test further down no longer counts
    // this transaction.
    const uint64_t count = s->current != nullptr ? unlist_pending(&s->current->pending) : 0;
    if (outcome != 0 && outcome != 2) return;
    if (ctx != nullptr) {
        if (outcome == 0) {
            SyncSetDiscarding(ctx, true);
        } else {
            SyncSetDiscarding(ctx, false);
            // Cleared ahead of the replay so that the SyncStoredForGroup test after it speaks for
            // this transaction alone.
            SyncSetStoredForGroup(ctx, false);
        }
    }
    if (s->stream != nullptr) {
        Replay h{s};
        // A stream of one page is replayed from its buffer; only a longer
        // one needs its last page in the cache first.
        if (s->stream->pageCount() > 1) (void)s->stream->flushPage();
        if (s->statement != nullptr) {
            (void)s->stream->replay((uint32_t)offset, (uint32_t)(offset >> 32), (uint16_t)s->connection, replay_piece,
                                    &h, nullptr);
        }
        // Emptied for the connection's next transaction, keeping its first
        // page rather than giving it back and taking another.
        (void)s->stream->clear();
        if (s->current != nullptr) forget_units(s->current);
        if (h.refused) {
            // The callback's own error is preferred over the general status. It is moved out of
            // the context, so the same error is not found there again later.
            const int status = ctx != nullptr && ctx->scan_error != 0 ? ctx->scan_error : kScanFailed;
            if (ctx != nullptr) ctx->scan_error = 0;
            LogScanThrow(status);
        }
    }
    if (ctx == nullptr) return;
    // Stops only between transactions: none may be open on any connection, and the total must
    // exceed the increment. With an increment of 100, transactions of 60 and 40 operations reach
    // exactly 100 and the scan goes on; one more stored operation makes 101 and ends it. A
    // transaction that stored nothing for the group adds nothing.
    if (outcome == 2 && s->increment != 0) {
        if (SyncStoredForGroup(ctx)) s->accumulated += count;
        if (g_open_count == 0 && s->accumulated > s->increment) LogScanThrow(kIncrementReached);
    }
    if (final_op) SyncRaiseKeptOffsets(ctx, offset);
}

// Keeps the user name because an ALTER TABLE without an owner is looked up under it. The length is
// zeroed before the copy, so a NULL user leaves a null pointer with length 0.
void connect(LogHandlerState state, const ColumnValue*, const ColumnValue* user) {
    SyncHandlerState* s = state_of(state);
    if (s->current == nullptr) return;
    ut_free(s->current->user);
    s->current->user_length = 0;
    s->current->user = copy_text(user, &s->current->user_length);
}

void disconnect(LogHandlerState state, int, uint64_t) {
    SyncHandlerState* s = state_of(state);
    free_connection(s, s->current);
    s->current = nullptr;
    // The scanner frees the stream with the connection.
    s->stream = nullptr;
}

void tempStoreParms(LogHandlerState state, LogTempStoreParms* out) {
    SyncHandlerState* s = state_of(state);
    out->statement = s->statement;
    out->statement_data = s->statement_data;
    out->message = s->message;
}

// Writes one skipped record for each operation asked for.
void undoCount(LogHandlerState state, uint32_t count) {
    SyncHandlerState* s = state_of(state);
    // A count the log gives as negative asks for none.
    if ((int32_t)count <= 0) return;
    for (uint32_t i = 0; i < count; ++i) writeSkipped(s);
}

void beginTransaction(LogHandlerState state, int) {
    SyncHandlerState* s = state_of(state);
    if (s->current != nullptr) list_pending(&s->current->pending);
}

// Hands the scanner the current state as an opaque value to give back to enterConnection.
// Ownership stays with `made`. After a disconnect the value is 0, which makes enterConnection
// build a new state.
LogConnectionValue leaveConnection(LogHandlerState state) {
    return reinterpret_cast<LogConnectionValue>(state_of(state)->current);
}

// Switches the handler to another connection's stream and state. The name is the connection number
// plus 1000, added in 64 bits so that it can't wrap: connection 3 becomes "1003".
void enterConnection(LogHandlerState state, uint32_t connection, TempStream* stream, LogConnectionValue kept) {
    SyncHandlerState* s = state_of(state);
    s->stream = stream;
    s->connection = connection;
    snprintf(s->connection_name, sizeof s->connection_name, "%llu", (unsigned long long)connection + 1000);
    if (kept != 0) {
        s->current = reinterpret_cast<SyncConnectionState*>(kept);
        return;
    }
    s->current = new_connection(s);
    if (s->current == nullptr) LogScanThrow(kNoMemory);
}

int inTrigger(LogHandlerState) { return 1; }

// A start clears the skip-deletes flag and a stop sets it. The flag belongs to the connection and
// endTransaction leaves it alone, so it holds over later transactions until the next call.
void synchronization(LogHandlerState state, uint32_t, int start) {
    SyncHandlerState* s = state_of(state);
    if (s->current == nullptr) return;
    if (start) s->current->flags &= (uint8_t)~SYNC_CONNECTION_SKIP_DELETES;
    else s->current->flags |= SYNC_CONNECTION_SKIP_DELETES;
}

// Only kind 0 is handled, and it replaces the connection's earlier settings in full. The check is
// switched off only when bits 0 and 24 are both set: 0x01000001 sets the flag, while 0x01000000 or
// 1 clears it.
void genericOp(LogHandlerState state, int kind, int32_t number, const ColumnValue* text1, const ColumnValue* text2,
               const ColumnValue*) {
    SyncHandlerState* s = state_of(state);
    SyncConnectionState* c = s->current;
    if (kind != 0 || c == nullptr) return;
    const uint32_t flags = (uint32_t)number;
    if ((flags & 1u) != 0 && (flags & (1u << 24)) != 0) c->flags |= SYNC_CONNECTION_NO_DDL_CHECK;
    else c->flags &= (uint8_t)~SYNC_CONNECTION_NO_DDL_CHECK;
    c->word = 0;
    ut_free(c->text1);
    ut_free(c->text2);
    c->text1 = copy_text(text1);
    c->text2 = copy_text(text2);
}

// Rebinds every table and column of the dictionary. Whatever the resolve object doesn't know gets
// a null info, and so does everything when there is no resolve object, so no binding from an
// earlier call survives.
int resolveTables(LogHandlerState state, const LogResolveTables* resolve) {
    SyncHandlerState* s = state_of(state);
    if (s->dict == nullptr) return 1;
    for (SchemaTable* t = s->dict->firstTable(); t != nullptr; t = s->dict->nextTable(t)) {
        t->info = resolve != nullptr ? resolve->find(t->id) : nullptr;
        for (uint32_t i = 0; i < t->column_count; ++i) {
            SchemaColumn& c = t->columns[i];
            c.info = t->info != nullptr && c.name.data != nullptr
                         ? LogResolveTables::findColumn(t->info, c.name.data, c.name.length)
                         : nullptr;
        }
    }
    return 1;
}

// Compares names ignoring case for the letters A to Z only; other bytes, including those above
// 127, must match exactly. A NULL or missing name matches nothing.
bool same_name(const char* a, uint32_t a_length, const ColumnValue& b) {
    if (b.isNull() || b.data == nullptr || b.length != a_length) return false;
    for (uint32_t i = 0; i < a_length; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b.data[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Ends the scan when an ALTER TABLE hits a synchronised table that already has changes to upload.
// The statement is parsed, the table is found by owner and name, and each publication whose range
// covers the statement's offset is tested. Statements that are no ALTER TABLE, unknown tables and
// tables without an article are passed over.
void checkAlter(SyncHandlerState* s, const ColumnValue* text) {
    SyncContext* ctx = s->context;
    if (ctx == nullptr || s->dict == nullptr || text == nullptr || text->isNull() || text->data == nullptr) return;
    if (s->current != nullptr && (s->current->flags & SYNC_CONNECTION_NO_DDL_CHECK) != 0) return;
    SyncAlterTarget target;
    if (!SyncParseAlterTable(text->data, text->length, &target)) return;
    const char* owner = target.owner;
    uint32_t owner_length = target.owner_length;
    // Without an owner in the statement the connected user is taken; if that isn't known either,
    // the table can't be identified and nothing is checked.
    if (owner == nullptr) {
        if (s->current == nullptr || s->current->user == nullptr) return;
        owner = s->current->user;
        owner_length = s->current->user_length;
    }
    for (SchemaTable* t = s->dict->firstTable(); t != nullptr; t = s->dict->nextTable(t)) {
        if (!same_name(target.name, target.name_length, t->name) || !same_name(owner, owner_length, t->owner)) continue;
        auto* article = const_cast<SyncArticleTable*>(SyncBoundTable(*t));
        if (article == nullptr) return;
        const SyncDbTable* db_table = ctx->db != nullptr ? FindSyncTable(ctx->db, article->table_id) : nullptr;
        if (db_table == nullptr) return;
        const uint64_t at = s->op_offset;
        for (uint32_t i = 0; i < db_table->publication_count; ++i) {
            const SyncPublicationRecord* r = SyncFindPublication(ctx, db_table->publications[i]);
            if (r == nullptr || !SyncPublicationCovers(r, at)) continue;
            // first_ddl keeps the lowest covered offset. With a first change at 500 and an ALTER
            // TABLE at 800, first_ddl becomes 800 and, as 500 <= 800, the scan is stopped. With
            // first_change at 900 only first_ddl is recorded.
            if (article->first_ddl > at) article->first_ddl = at;
            if (article->first_change <= at) {
                reportAltered(ctx, article->name, at);
                LogScanThrow(kScanFailed);
            }
        }
        return;
    }
}

void sqlStatement(LogHandlerState state, int, int, int, int, const ColumnValue*, const ColumnValue* text) {
    checkAlter(state_of(state), text);
}

}  // namespace

// Adds the node at the tail, just before the head g_open. A node already listed is left as it is,
// so a repeated begin doesn't reset the count of a running transaction.
void list_pending(SyncPendingNode* node) {
    if (node->listed) return;
    node->count = 0;
    node->prev = g_open.prev;
    node->next = &g_open;
    g_open.prev->next = node;
    g_open.prev = node;
    node->listed = true;
    ++g_open_count;
}

// Returns the operations counted since the node was listed, or 0 if it wasn't, so calling it twice
// does no harm.
uint64_t unlist_pending(SyncPendingNode* node) {
    if (!node->listed) return 0;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = nullptr;
    node->listed = false;
    --g_open_count;
    return node->count;
}

namespace {

// Makes room for one more element, starting at 16 and then doubling. The old array is freed only
// once the copy exists, so on failure the array and capacity are unchanged. Elements are moved
// with memcpy, so T must be trivially copyable.
template <typename T>
bool grow(T** array, uint32_t count, uint32_t* capacity) {
    if (count < *capacity) return true;
    const uint32_t grown = *capacity == 0 ? 16 : *capacity * 2;
    auto* bigger = static_cast<T*>(ut_try_alloc(sizeof(T) * grown));
    if (bigger == nullptr) return false;
    if (count > 0) memcpy(bigger, *array, sizeof(T) * count);
    ut_free(*array);
    *array = bigger;
    *capacity = grown;
    return true;
}

}  // namespace

// Opens a unit, the part of the blob list that undo_units can take back in one step. Only the
// index of its first blob is stored; the unit ends where the next one starts, or at blob_count.
// Without a current connection nothing is tracked.
void push_unit(SyncHandlerState* s) {
    SyncConnectionState* c = s->current;
    if (c == nullptr) return;
    if (!grow(&c->unit_starts, c->unit_count, &c->unit_capacity)) {
        ToolReportAllocFailure(sizeof(uint32_t) * (c->unit_capacity + 1), s->error);
        LogScanThrow(kNoMemory);
    }
    c->unit_starts[c->unit_count++] = c->blob_count;
}

// Adds a blob to the newest unit, so push_unit has to come first; with no unit open the blob isn't
// recorded.
void note_blob(SyncHandlerState* s, TempRowPosition position) {
    SyncConnectionState* c = s->current;
    if (c == nullptr || c->unit_count == 0) return;
    if (!grow(&c->unit_blobs, c->blob_count, &c->blob_capacity)) {
        // The blob goes with the reference it was made with.
        if (s->context != nullptr && s->context->blobs != nullptr)
            (void)s->context->blobs->releaseReferences(position, 1);
        ToolReportAllocFailure(sizeof(TempRowPosition) * (c->blob_capacity + 1), s->error);
        LogScanThrow(kNoMemory);
    }
    c->unit_blobs[c->blob_count++] = position;
}

// Pops up to n units, newest first, releasing one reference for each of their blobs. With starts
// 0, 2, 2 and 5 blobs, undoing two units releases blobs 2 to 4 with the first and none with the
// second, leaving one unit and 2 blobs. Asking for more units than exist stops at the empty list.
void undo_units(SyncHandlerState* s, uint32_t n) {
    SyncConnectionState* c = s->current;
    if (c == nullptr) return;
    SyncBlobMgr* blobs = s->context != nullptr ? s->context->blobs : nullptr;
    for (; n > 0 && c->unit_count > 0; --n) {
        const uint32_t from = c->unit_starts[--c->unit_count];
        for (uint32_t i = from; i < c->blob_count; ++i)
            if (blobs != nullptr) (void)blobs->releaseReferences(c->unit_blobs[i], 1);
        c->blob_count = from;
    }
}

// Forgets the units after a replay without releasing any reference, unlike undo_units. The arrays
// stay allocated for the connection's next transaction.
void forget_units(SyncConnectionState* c) {
    c->unit_count = 0;
    c->blob_count = 0;
}

void clear_pending() {
    while (g_open.next != &g_open) (void)unlist_pending(g_open.next);
    g_open_count = 0;
}

// The first conflict asks for a rescan. If one has already been done, the message also gives the
// log offset and the state returns to none, so the same conflict doesn't request rescans without
// end. The caller stops the scan in both cases.
void reportAltered(SyncContext* context, const char* table, uint64_t offset) {
    if (SyncRescanStateOf(context) == SYNC_RESCAN_DONE) {
        char text[24];
        snprintf(text, sizeof text, "%llu", (unsigned long long)offset);
        ToolPrintMessage(context->error_callback, SYNC_MSG_ALTERED_AFTER_RESCAN, table, text);
        SyncSetRescanState(context, SYNC_RESCAN_NONE);
    } else {
        ToolPrintMessage(context->error_callback, SYNC_MSG_ALTERED_RESCAN, table);
        SyncSetRescanState(context, SYNC_RESCAN_REQUESTED);
    }
}

}  // namespace sync_upload

uint32_t SyncOpenTransactionCount() { return sync_upload::g_open_count; }

// Operations not assigned here stay as LogOpHandlerFrom supplies them.
const LogOpHandler SyncUploadHandler = LogOpHandlerFrom([](LogOpHandler& h) {
    using namespace sync_upload;
    h.begin = begin;
    h.end = end;
    h.beforeOp = beforeOp;
    h.insertRow = insertRow;
    h.updateRow = updateRow;
    h.deleteRow = deleteRow;
    h.sqlStatement = sqlStatement;
    h.open = open;
    h.close = close;
    h.triggerBegin = triggerBegin;
    h.triggerEnd = triggerEnd;
    h.resolveBegin = resolveBegin;
    h.resolveEnd = resolveEnd;
    h.undo = undo;
    h.endTransaction = endTransaction;
    h.connect = connect;
    h.disconnect = disconnect;
    h.tempStoreParms = tempStoreParms;
    h.undoCount = undoCount;
    h.beginTransaction = beginTransaction;
    h.leaveConnection = leaveConnection;
    h.enterConnection = enterConnection;
    h.inTrigger = inTrigger;
    h.synchronization = synchronization;
    h.genericOp = genericOp;
    h.resolveTables = resolveTables;
});
