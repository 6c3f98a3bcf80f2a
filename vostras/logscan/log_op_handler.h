// The contract between the log scanner and every consumer of the log: a
// LogOpHandler is a static table of 46 operations in a fixed order, one per
// decoded op kind plus the calls around a scan (open, begin, passes, end,
// close). There is no object and no type information: the table's `open`
// returns the handler state that is the first argument of every other
// operation. A consumer that needs a few operations starts from
// NullLogOpHandler and replaces those (LogOpHandlerFrom below), at compile
// time.
//
// Offsets are 64-bit log offsets carried as one value; an op's offset is
// the offset just past it unless said otherwise. The value the scanner
// keeps per connection (leaveConnection's result, handed back by
// enterConnection) is pointer-sized, so a handler may keep a pointer in it.
// An operation may end the scan by raising the error trap with a scan
// status (LogScanThrow).
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/logscan/column_value.h"
#include "vostras/temp_store.h"

class CollationTable;
class SchemaDict;
struct LogScan;
struct LogScanParms;
struct LogResolveTables;
struct SchemaProc;

// What tempStoreParms fills: the statement callback (called as
// callback(data, 0, record, extra)), its data, and the message callback the
// scanner hands to the temporary store.
struct LogTempStoreParms {
    TempReplayCallback statement;
    void* statement_data;
    ToolMessageCallback message;
};

using LogHandlerState = void*;
using LogConnectionValue = uintptr_t;

struct LogOpHandler {
    int (*begin)(LogHandlerState state, uint64_t log_start);
    int (*end)(LogHandlerState state, uint64_t end_offset, int success);
    void (*beforeOp)(LogHandlerState state, uint64_t op_start, LogScan* scan);
    void (*passStart)(LogHandlerState state, int offline_log, uint32_t format_version);
    void (*spare)(LogHandlerState state);
    void (*insertRow)(LogHandlerState state, int included, uint64_t offset);
    void (*updateRow)(LogHandlerState state, int move, int resolve, int included, uint64_t offset);
    void (*deleteRow)(LogHandlerState state, int included, uint64_t offset);
    void (*sqlStatement)(LogHandlerState state, int f1, int f2, int f3, int f4, const ColumnValue* user,
                         const ColumnValue* text);
    void (*distributeUser)(LogHandlerState state, uint32_t user);
    void (*subscription)(LogHandlerState state, int32_t publication, int send_rows, int delete_rows,
                         const ColumnValue* value);
    LogHandlerState (*open)(LogScanParms* parms, SchemaDict* dict, uint32_t verify_threshold,
                            const CollationTable* charset);
    void (*close)(LogHandlerState state);
    void (*triggerBegin)(LogHandlerState state);
    void (*triggerEnd)(LogHandlerState state);
    void (*resolveBegin)(LogHandlerState state);
    void (*resolveEnd)(LogHandlerState state);
    void (*sqlText)(LogHandlerState state, const ColumnValue* text);
    void (*undo)(LogHandlerState state, uint32_t count);
    void (*commit)(LogHandlerState state, uint64_t offset);
    void (*rollback)(LogHandlerState state);
    void (*endTransaction)(LogHandlerState state, int outcome, uint64_t offset, int final_op);
    void (*connect)(LogHandlerState state, const ColumnValue* time_text, const ColumnValue* user);
    void (*disconnect)(LogHandlerState state, int included, uint64_t offset);
    void (*tempStoreParms)(LogHandlerState state, LogTempStoreParms* out);
    void (*checkpoint)(LogHandlerState state, const ColumnValue* time_text, uint32_t time, uint64_t offset);
    void (*undoCount)(LogHandlerState state, uint32_t count);
    void (*callBegin)(LogHandlerState state, SchemaProc* proc, int included, uint64_t offset);
    void (*callEnd)(LogHandlerState state);
    void (*beginTransaction)(LogHandlerState state, int has_connection);
    void (*filterUser)(LogHandlerState state, uint32_t user);
    void (*marker)(LogHandlerState state, uint32_t number);
    void (*passSubscription)(LogHandlerState state, uint32_t number, const ColumnValue* text);
    void (*remoteOffset)(LogHandlerState state, uint64_t offset_a);
    void (*installClass)(LogHandlerState state, const ColumnValue* name, const ColumnValue* byte_code,
                         const ColumnValue* user, int kind);
    LogConnectionValue (*leaveConnection)(LogHandlerState state);
    void (*enterConnection)(LogHandlerState state, uint32_t connection, TempStream* stream, LogConnectionValue kept);
    void (*passKind)(LogHandlerState state, int positioning);
    void (*audit)(LogHandlerState state, const ColumnValue* text);
    void (*timestamp)(LogHandlerState state, uint32_t time);
    void (*remote)(LogHandlerState state, uint32_t user, int kind, uint64_t offset_a, uint64_t offset_b);
    int (*inTrigger)(LogHandlerState state);
    void (*synchronization)(LogHandlerState state, uint32_t number, int start);
    // Kind 0: number is the status, the texts the application name, the
    // application information and the connection label. Kind 1: a number
    // and three texts.
    void (*genericOp)(LogHandlerState state, int kind, int32_t number, const ColumnValue* text1,
                      const ColumnValue* text2, const ColumnValue* text3);
    // The scan parameters' resolve object (schema_dict.h).
    int (*resolveTables)(LogHandlerState state, const LogResolveTables* resolve);
    void (*continueTransaction)(LogHandlerState state, const ColumnValue* user, uint64_t transaction);
};

constexpr size_t LOG_OP_HANDLER_SLOTS = 46;
static_assert(sizeof(LogOpHandler) == LOG_OP_HANDLER_SLOTS * sizeof(void*), "one word per operation");
static_assert(offsetof(LogOpHandler, open) == 11 * sizeof(void*));
static_assert(offsetof(LogOpHandler, tempStoreParms) == 24 * sizeof(void*));
static_assert(offsetof(LogOpHandler, leaveConnection) == 35 * sizeof(void*));
static_assert(offsetof(LogOpHandler, continueTransaction) == 45 * sizeof(void*));

// The operations of the null table: nothing, except begin, end, inTrigger
// and resolveTables (1), open (null) and leaveConnection (0).
namespace log_null_ops {
int begin(LogHandlerState, uint64_t);
int end(LogHandlerState, uint64_t, int);
void beforeOp(LogHandlerState, uint64_t, LogScan*);
void passStart(LogHandlerState, int, uint32_t);
void nothing(LogHandlerState);
void rowOp(LogHandlerState, int, uint64_t);
void updateRow(LogHandlerState, int, int, int, uint64_t);
void sqlStatement(LogHandlerState, int, int, int, int, const ColumnValue*, const ColumnValue*);
void number(LogHandlerState, uint32_t);
void subscription(LogHandlerState, int32_t, int, int, const ColumnValue*);
LogHandlerState open(LogScanParms*, SchemaDict*, uint32_t, const CollationTable*);
void text(LogHandlerState, const ColumnValue*);
void offset(LogHandlerState, uint64_t);
void endTransaction(LogHandlerState, int, uint64_t, int);
void connect(LogHandlerState, const ColumnValue*, const ColumnValue*);
void tempStoreParms(LogHandlerState, LogTempStoreParms*);
void checkpoint(LogHandlerState, const ColumnValue*, uint32_t, uint64_t);
void callBegin(LogHandlerState, SchemaProc*, int, uint64_t);
void flag(LogHandlerState, int);
void passSubscription(LogHandlerState, uint32_t, const ColumnValue*);
void installClass(LogHandlerState, const ColumnValue*, const ColumnValue*, const ColumnValue*, int);
LogConnectionValue leaveConnection(LogHandlerState);
void enterConnection(LogHandlerState, uint32_t, TempStream*, LogConnectionValue);
void remote(LogHandlerState, uint32_t, int, uint64_t, uint64_t);
int inTrigger(LogHandlerState);
void synchronization(LogHandlerState, uint32_t, int);
void genericOp(LogHandlerState, int, int32_t, const ColumnValue*, const ColumnValue*, const ColumnValue*);
int resolveTables(LogHandlerState, const LogResolveTables*);
void continueTransaction(LogHandlerState, const ColumnValue*, uint64_t);
}  // namespace log_null_ops

inline constexpr LogOpHandler NullLogOpHandler = {
    log_null_ops::begin,          log_null_ops::end,
    log_null_ops::beforeOp,       log_null_ops::passStart,
    log_null_ops::nothing,        log_null_ops::rowOp,
    log_null_ops::updateRow,      log_null_ops::rowOp,
    log_null_ops::sqlStatement,   log_null_ops::number,
    log_null_ops::subscription,   log_null_ops::open,
    log_null_ops::nothing,        log_null_ops::nothing,
    log_null_ops::nothing,        log_null_ops::nothing,
    log_null_ops::nothing,        log_null_ops::text,
    log_null_ops::number,         log_null_ops::offset,
    log_null_ops::nothing,        log_null_ops::endTransaction,
    log_null_ops::connect,        log_null_ops::rowOp,
    log_null_ops::tempStoreParms, log_null_ops::checkpoint,
    log_null_ops::number,         log_null_ops::callBegin,
    log_null_ops::nothing,        log_null_ops::flag,
    log_null_ops::number,         log_null_ops::number,
    log_null_ops::passSubscription, log_null_ops::offset,
    log_null_ops::installClass,   log_null_ops::leaveConnection,
    log_null_ops::enterConnection, log_null_ops::flag,
    log_null_ops::text,           log_null_ops::number,
    log_null_ops::remote,         log_null_ops::inTrigger,
    log_null_ops::synchronization, log_null_ops::genericOp,
    log_null_ops::resolveTables,  log_null_ops::continueTransaction,
};

// A table made of the null operations with some replaced, usable in a
// constant: LogOpHandlerFrom([](LogOpHandler& h) { h.insertRow = mine; }).
template <typename Edit>
constexpr LogOpHandler LogOpHandlerFrom(Edit edit) {
    LogOpHandler h = NullLogOpHandler;
    edit(h);
    return h;
}
