// Applying one received message's operations (msg_format.h) to the local
// database: SQL statements, rows put through an insert cursor with their
// long values appended in pieces, commits at the sender's log offsets and
// resend requests. It decides where in a partly applied message applying
// starts, gathers several transactions into one commit, and asks the
// receive round (receive_round.h) to apply the run again one transaction
// per commit when a gathered commit fails.
//
// Everything it does in the database goes through ApplySql, so the rules
// can be driven without a server (the fuzz target's recording double);
// AgentApplySql is the real one, on the receive round's "Apply" connection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/remote/agent_database.h"
#include "vostras/remote/agent_status.h"
#include "vostras/remote/msg_format.h"

class TextBuffer;

// Results of ApplyMessage besides the SQL side's own (agent_database.h).
enum ApplyResult : int {
    APPLY_OK = 0,
    APPLY_RETRY_BY_TRANSACTION = 2,  // apply the run again, one commit per transaction
    APPLY_STOPPED = 3,               // a stop request, a partial message or a bad one
    APPLY_NO_MEMORY = 5,
    APPLY_STATEMENT_ERROR = 7,       // from execute: the transaction is rolled back at its commit
};

// The database side of applying; each returns an AgentResult (or 7 from
// execute).
class ApplySql {
public:
    virtual ~ApplySql() = default;
    // The statement may be changed in place (CREATE VARIABLE is upper-cased).
    virtual int execute(char* statement) = 0;
    virtual int openCursor(const char* text, int* columns) = 0;
    // AGENT_LONG_COLUMN for a long column.
    virtual int setColumn(int column, const AgentColumnValue& value) = 0;
    virtual int appendPiece(int column, const AgentColumnValue& value) = 0;
    virtual int putRow() = 0;
    virtual int closeCursor() = 0;
    virtual int commit() = 0;
    virtual int rollback() = 0;
    virtual int recordConfirm(const char* user, uint64_t confirm) = 0;
    virtual int recordReceived(const char* user, uint64_t offset) = 0;
    virtual int recordResend(const char* user, int32_t count, uint64_t offset) = 0;
};

// ApplySql on an agent connection (the receive round's "Apply" one); its
// insert cursor is named as the connection.
class AgentApplySql final : public ApplySql {
public:
    AgentApplySql(AgentConnection* connection, const char* cursor) : c_(connection), cursor_(cursor) {}
    int execute(char* statement) override;
    int openCursor(const char* text, int* columns) override;
    int setColumn(int column, const AgentColumnValue& value) override;
    int appendPiece(int column, const AgentColumnValue& value) override;
    int putRow() override;
    int closeCursor() override;
    int commit() override;
    int rollback() override;
    int recordConfirm(const char* user, uint64_t confirm) override;
    int recordReceived(const char* user, uint64_t offset) override;
    int recordResend(const char* user, int32_t count, uint64_t offset) override;

private:
    AgentConnection* c_;
    const char* cursor_;
};

// What the applier takes from the receive state.
struct ApplySettings {
    bool apply = false;    // apply received operations
    bool verbose = false;  // print statements, COMMIT, ROLLBACK and rows put
    ToolMessageCallback log_callback = nullptr;
    ToolMessageCallback message_callback = nullptr;
    ToolMessageCallback error_callback = nullptr;
    AgentStatusCallback status_callback = nullptr;  // polled before each operation
    AgentStatusRecord* status_record = nullptr;
    uint32_t operations_per_commit = 0;  // 0: every transaction gathered while j > 0
};

// What the applier uses and changes of the sender's record.
struct ApplySenderState {
    const char* user = nullptr;
    uint64_t applied = 0;       // log_received: the sender's offset applied up to
    uint64_t confirm_sent = 0;  // as read with the sender's positions
    bool retry_mode = false;    // one transaction per commit
    bool cursor_open = false;   // an insert cursor was opened and not closed
    int32_t column_count = 0;
    uint16_t column = 0;        // the next column of the row
};

// Applies the operations of `content` (what follows the header). In
// resend-scan mode only RESEND operations take effect. `received` is the
// last RECEIVED offset read (all ones when none). `body` is a work buffer
// of the caller's. Returns an ApplyResult or the SQL side's failure.
[[nodiscard]] int ApplyMessage(const ApplySettings& settings, ApplySenderState* sender, ApplySql* sql,
                               const MsgHeader& header, const uint8_t* content, size_t length, bool resend_scan,
                               TextBuffer* body, uint64_t* received);
