// The null log-operation handler's operations.
#include "vostras/logscan/log_op_handler.h"

namespace log_null_ops {

// Gives a scan the calls of a handler that reacts to nothing: the void operations ignore their
// arguments and the others return fixed values. One function may fill several slots of the same
// signature in NullLogOpHandler; rowOp, for example, serves insertRow, deleteRow and disconnect,
// so changing it changes all three. No state is kept between calls, so nothing here depends on
// their order.
int begin(LogHandlerState, uint64_t) { return 1; }
int end(LogHandlerState, uint64_t, int) { return 1; }
void beforeOp(LogHandlerState, uint64_t, LogScan*) {}
void passStart(LogHandlerState, int, uint32_t) {}
void nothing(LogHandlerState) {}
void rowOp(LogHandlerState, int, uint64_t) {}
void updateRow(LogHandlerState, int, int, int, uint64_t) {}
void sqlStatement(LogHandlerState, int, int, int, int, const ColumnValue*, const ColumnValue*) {}
void number(LogHandlerState, uint32_t) {}
void subscription(LogHandlerState, int32_t, int, int, const ColumnValue*) {}
// The null returned here becomes the state argument of the other functions, which works because
// none of them reads it. A table whose replaced operations need state must replace open too.
LogHandlerState open(LogScanParms*, SchemaDict*, uint32_t, const CollationTable*) { return nullptr; }
void text(LogHandlerState, const ColumnValue*) {}
void offset(LogHandlerState, uint64_t) {}
void endTransaction(LogHandlerState, int, uint64_t, int) {}
void connect(LogHandlerState, const ColumnValue*, const ColumnValue*) {}
// Leaves *out exactly as the caller had it.
void tempStoreParms(LogHandlerState, LogTempStoreParms*) {}
void checkpoint(LogHandlerState, const ColumnValue*, uint32_t, uint64_t) {}
void callBegin(LogHandlerState, SchemaProc*, int, uint64_t) {}
void flag(LogHandlerState, int) {}
void passSubscription(LogHandlerState, uint32_t, const ColumnValue*) {}
void installClass(LogHandlerState, const ColumnValue*, const ColumnValue*, const ColumnValue*, int) {}
LogConnectionValue leaveConnection(LogHandlerState) { return 0; }
void enterConnection(LogHandlerState, uint32_t, TempStream*, LogConnectionValue) {}
void remote(LogHandlerState, uint32_t, int, uint64_t, uint64_t) {}
int inTrigger(LogHandlerState) { return 1; }
void synchronization(LogHandlerState, uint32_t, int) {}
void genericOp(LogHandlerState, int, int32_t, const ColumnValue*, const ColumnValue*, const ColumnValue*) {}
int resolveTables(LogHandlerState, const LogResolveTables*) { return 1; }
void continueTransaction(LogHandlerState, const ColumnValue*, uint64_t) {}

}  // namespace log_null_ops
