// Applying one received message (apply_ops.h). The message's operations
// are split by the content tokenizer; j counts the operations since the
// last real commit, and commits of several transactions are gathered until
// j reaches the operations-per-commit limit, the message ends, or the
// sender is in retry mode.
#include "vostras/remote/apply_ops.h"

#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/remote/msg_tokenizer.h"
#include "vostras/remote/text_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

// ---- AgentApplySql ----

int AgentApplySql::execute(char* statement) { return ExecuteTrackedStatement(c_, statement); }
int AgentApplySql::openCursor(const char* text, int* columns) {
    return OpenAgentCursor(c_, cursor_, text, columns, 1, 1);
}
int AgentApplySql::setColumn(int column, const AgentColumnValue& value) { return SetAgentColumn(c_, column, &value); }
int AgentApplySql::appendPiece(int column, const AgentColumnValue& value) {
    return AppendLongColumnPiece(c_, column, &value);
}
int AgentApplySql::putRow() { return PutAgentCursorRow(c_, cursor_); }
int AgentApplySql::closeCursor() { return CloseAgentCursor(c_, cursor_); }
int AgentApplySql::commit() { return CommitAgentConnection(c_); }
int AgentApplySql::rollback() { return RollbackAgentConnection(c_); }
int AgentApplySql::recordConfirm(const char* user, uint64_t confirm) {
    return RecordReceivedConfirm(c_, user, confirm);
}
int AgentApplySql::recordReceived(const char* user, uint64_t offset) { return RecordReceived(c_, user, offset); }
int AgentApplySql::recordResend(const char* user, int32_t count, uint64_t offset) {
    return RecordResend(c_, user, count, offset);
}

// ---- The applier ----

namespace {

constexpr uint64_t kUnknown = UINT64_MAX;

class Applier {
public:
    Applier(const ApplySettings& settings, ApplySenderState* sender, ApplySql* sql, const MsgHeader& header,
            bool resend_scan)
        : s_(settings), sender_(sender), sql_(sql), header_(header), resend_scan_(resend_scan) {
        applying_ = !resend_scan && settings.apply && header.previous >= sender->applied;
        verbose_ = settings.verbose && !resend_scan;
    }

    int run(const uint8_t* content, size_t length, TextBuffer* body, uint64_t* received);

private:
    int operation(char letter, TextBuffer* body);
    int value(char letter, TextBuffer* body);
    int commitAndRecord();
    void log(const char* text) const { ToolPrintf(s_.log_callback, "%1!s!", text); }
    void reportRows() {
        ToolPrintMessage(s_.log_callback, REMOTE_MSG_ROWS_PUT, rows_);
        rows_ = 0;
    }
    // A bad message: nothing more of it is applied and no offset recorded.
    static int bad() { return APPLY_STOPPED; }

    const ApplySettings& s_;
    ApplySenderState* sender_;
    ApplySql* sql_;
    const MsgHeader& header_;
    const bool resend_scan_;
    bool applying_ = false;
    bool verbose_ = false;
    uint32_t j_ = 0;
    uint64_t received_ = kUnknown;
    bool statement_error_ = false;
    uint32_t rows_ = 0;
    bool last_user_ = false;
};

int Applier::run(const uint8_t* content, size_t length, TextBuffer* body, uint64_t* received) {
    int r = APPLY_OK;
    if (applying_) {
        const uint64_t confirm = header_.confirm > sender_->confirm_sent ? header_.confirm : sender_->confirm_sent;
        r = sql_->recordConfirm(sender_->user, confirm);
    }
    while (r == APPLY_OK && length > 0) {
        if (s_.status_callback != nullptr && s_.status_callback(s_.status_record, AGENT_STATUS_POLL, 0, 0, nullptr) == 0) {
            r = APPLY_STOPPED;
            break;
        }
        char letter = 0;
        if (MsgNextOperation(s_.error_callback, &content, &length, &letter, body) != 1) {
            // The tokenizer reported why: memory (6661) or a cut operation.
            r = ToolLastMessageId() == AGENT_MSG_NO_MEMORY ? APPLY_NO_MEMORY : bad();
            break;
        }
        r = operation(letter, body);
    }
    if (r == APPLY_OK) {
        if (header_.type == MSG_TYPE_WITH_COMMIT) {
            if (j_ > 0 && received_ != kUnknown) r = commitAndRecord();
            if (r == APPLY_OK) sender_->retry_mode = false;
        }
        if (r == APPLY_OK && applying_ && last_user_) r = sql_->commit();
        if (r == APPLY_OK && verbose_ && rows_ > 0) reportRows();
    }
    *received = received_;
    return r;
}

int Applier::operation(char letter, TextBuffer* body) {
    last_user_ = false;
    switch (letter) {
    case MSG_OP_USER:
        last_user_ = true;
        return APPLY_OK;
    case MSG_OP_SQL: {
        if (verbose_ && (applying_ || !s_.apply)) log(body->data());
        ++j_;
        if (!applying_) return APPLY_OK;
        // The buffer is the applier's: the statement is cut in place.
        char* text = const_cast<char*>(body->data());
        size_t n = body->length();
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ';')) --n;
        text[n] = '\0';
        const int r = sql_->execute(text);
        if (r == AGENT_OK || r == AGENT_ERROR) return APPLY_OK;
        if (r == APPLY_STATEMENT_ERROR) {
            statement_error_ = true;
            return APPLY_OK;
        }
        return r;
    }
    case MSG_OP_OPEN: {
        ++j_;
        sender_->column = 0;
        sender_->cursor_open = true;
        if (verbose_) log(body->data());
        if (!applying_) return APPLY_OK;
        int columns = 0;
        const int r = sql_->openCursor(body->data(), &columns);
        if (r != AGENT_OK) {
            sender_->cursor_open = false;
            return r;
        }
        sender_->column_count = columns;
        return APPLY_OK;
    }
    case MSG_OP_VALUE:
    case MSG_OP_VALUE_ESCAPED:
    case MSG_OP_NULL:
    case MSG_OP_BLOB_DONE:
    case MSG_OP_ESCAPED_PIECE:
        ++j_;
        return value(letter, body);
    case MSG_OP_CLOSE: {
        ++j_;
        if (verbose_) reportRows();
        sender_->cursor_open = false;
        sender_->column = 0;
        return applying_ ? sql_->closeCursor() : APPLY_OK;
    }
    case MSG_OP_RECEIVED: {
        uint64_t offset = 0;
        if (!MsgReadReceived(body->data(), body->length(), &offset)) return bad();
        received_ = offset;
        if (j_ == 0) ++j_;
        return APPLY_OK;
    }
    case MSG_OP_COMMIT: {
        const bool now = header_.type == MSG_TYPE_NO_COMMIT || sender_->retry_mode || j_ == 0 ||
                         j_ >= s_.operations_per_commit;
        if (now) {
            const int r = commitAndRecord();
            if (r != APPLY_OK) return r;
        }
        // A COMMIT without a RECEIVED in front reads as all ones: beyond
        // what was applied, so whatever follows is not taken for the next
        // transaction to apply.
        if (!applying_ && !resend_scan_ && s_.apply) {
            if (received_ == sender_->applied) {
                applying_ = true;
            } else if (received_ > sender_->applied) {
                ToolPrintf(s_.message_callback, "Applying partial message failed");
                return APPLY_STOPPED;
            }
        }
        return APPLY_OK;
    }
    case MSG_OP_RESEND: {
        if (!applying_ && !resend_scan_) return APPLY_OK;
        uint32_t count = 0;
        uint64_t offset = 0;
        if (!MsgReadResend(body->data(), body->length(), &count, &offset)) return bad();
        if (offset != 0 && offset < sender_->confirm_sent) offset = sender_->confirm_sent;
        return sql_->recordResend(sender_->user, static_cast<int32_t>(count), offset);
    }
    default:
        return APPLY_OK;
    }
}

// V, E, N, D and P: values of the open insert cursor's row.
int Applier::value(char letter, TextBuffer* body) {
    if (!applying_) {
        if (letter == MSG_OP_ESCAPED_PIECE) return APPLY_OK;
        if (++sender_->column >= sender_->column_count && sender_->column_count > 0) {
            ++rows_;
            sender_->column = 0;
        }
        return APPLY_OK;
    }
    // Values without an open cursor, or more of them than it has columns,
    // make the message bad.
    if (!sender_->cursor_open || sender_->column >= sender_->column_count) return bad();
    const AgentColumnValue v{letter == MSG_OP_NULL ? 1 : 0, static_cast<uint32_t>(body->length()),
                             reinterpret_cast<const uint8_t*>(body->data())};
    const int column = sender_->column;
    if (letter == MSG_OP_ESCAPED_PIECE) return sql_->appendPiece(column, v);
    if (letter != MSG_OP_BLOB_DONE) {
        int r = sql_->setColumn(column, v);
        // A long column takes its value through its variable (a NULL leaves
        // it as the last put emptied it).
        if (r == AGENT_LONG_COLUMN) r = letter == MSG_OP_NULL ? AGENT_OK : sql_->appendPiece(column, v);
        if (r != AGENT_OK) return r;
    }
    if (++sender_->column < sender_->column_count) return APPLY_OK;
    sender_->column = 0;
    ++rows_;
    return sql_->putRow();
}

// Records the RECEIVED offset and commits, or rolls back.
int Applier::commitAndRecord() {
    if (applying_) {
        const int r = sql_->recordReceived(sender_->user, received_);
        if (r != AGENT_OK) return r;
    }
    bool failed = statement_error_;
    if (!failed) {
        if (verbose_) log("COMMIT");
        const int r = sql_->commit();
        if (r == AGENT_ERROR) failed = true;
        else if (r != AGENT_OK) return r;
    }
    if (failed) {
        if (verbose_) log("ROLLBACK");
        int r = sql_->rollback();
        if (r != AGENT_OK) return r;
        statement_error_ = false;
        if (!sender_->retry_mode && s_.operations_per_commit > 1) {
            sender_->retry_mode = true;
            return APPLY_RETRY_BY_TRANSACTION;
        }
        // One transaction alone failed: it is passed over, its offset
        // recorded all the same so the sender goes on after it.
        if (applying_ && (r = sql_->recordReceived(sender_->user, received_)) != AGENT_OK) return r;
        if ((r = sql_->commit()) != AGENT_OK) return r;
    }
    if ((applying_ || !s_.apply) && received_ != kUnknown && received_ > sender_->applied)
        sender_->applied = received_;
    statement_error_ = false;
    j_ = 0;
    return APPLY_OK;
}

}  // namespace

int ApplyMessage(const ApplySettings& settings, ApplySenderState* sender, ApplySql* sql, const MsgHeader& header,
                 const uint8_t* content, size_t length, bool resend_scan, TextBuffer* body, uint64_t* received) {
    Applier applier(settings, sender, sql, header, resend_scan);
    return applier.run(content, length, body, received);
}
