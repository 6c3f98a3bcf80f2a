// The steps of the ops that start, end and name connections and of the
// ops that only call their operation.
#include "vostras/logscan/op_steps.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_minutes.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/tool_common.h"

namespace {

constexpr int kStatusCorrupt = 2;
constexpr uint32_t kUndoCountLimit = 0xF0000000u;

ColumnValue user_value(const LogOpInfo& op) {
    ColumnValue v{};
    v.setBuffer(op.user, op.user_length);
    v.setIdentifier(true);
    if (op.user_quoted) v.setQuoted(true);
    return v;
}

ColumnValue text_value(const LogOpInfo& op) {
    ColumnValue v{};
    v.setBuffer(reinterpret_cast<const char*>(op.text != nullptr ? op.text : reinterpret_cast<const uint8_t*>("")),
                op.text_length);
    return v;
}

// A log time as the listings show it.
void time_text(uint32_t minutes, char (&out)[30]) {
    ut_dt_record r;
    ut_dt_from_minutes(minutes, &r);
    if (minutes < UT_DT_DAY_ONLY) {
        snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u", r.year, r.month + 1u, r.day, r.hour, r.minute);
    } else {
        snprintf(out, sizeof out, "%04u-%02u-%02u", r.year, r.month + 1u, r.day);
    }
}

bool is_row_op(uint8_t code) {
    switch (code) {
        case LOG_OP_INSERT:
        case LOG_OP_UPDATE:
        case LOG_OP_DELETE:
        case LOG_OP_UPDATE_ALL_COLS:
        case LOG_OP_CONFLICT:
        case LOG_OP_UNFILTERED_UPDATE:
        case LOG_OP_MOVE:
            return true;
        default:
            return false;
    }
}

bool is_dash_text(const LogOpInfo& op) {
    return op.text != nullptr && op.text_full_length == 2 && op.text[0] == '-' && op.text[1] == '-';
}

}  // namespace

void LogOpSteps::needConnection(const LogOpInfo& op) {
    if (op.connection != 0) return;
    if (error_ != nullptr) {
        ToolPrintMessage(error_, LOG_MSG_NO_CONNECTION);
        const uint64_t last = op.end ? op.end - 1 : 0;
        ToolPrintMessage(error_, LOG_MSG_AT_OFFSET, static_cast<unsigned long long>(last));
    }
    LogScanThrow(kStatusCorrupt);
}

void LogOpSteps::switchIfOther(uint32_t c) {
    if (tracker_->announced() != c || !tracker_->hasCurrent()) tracker_->switchTo(c);
}

void LogOpSteps::beforeOp(const LogOpInfo& op) {
    if (op.connection != 0 && op.connection != tracker_->announced() && op.code != LOG_OP_CONNECT)
        tracker_->switchTo(op.connection);
}

void LogOpSteps::apply(const LogOpInfo& op, bool cut) {
    const uint32_t c = op.connection;
    const LogOpHandler& h = *handler_;
    last_end_ = op.end;
    if (is_row_op(op.code) || op.code == LOG_OP_SQL_TEXT || op.code == LOG_OP_RELEASE ||
        op.code == LOG_OP_CALL_BEGIN || ((op.code == LOG_OP_TEXT || op.code == LOG_OP_EXT_TEXT_DDL) && !is_dash_text(op)))
        needConnection(op);
    char when[30];
    switch (op.code) {
        case LOG_OP_COMMIT:
        case LOG_OP_COMMIT_WITH_ZENDA:
            tracker_->commit(c, op.end);
            break;
        case LOG_OP_ROLLBACK:
            tracker_->rollback(c, op.end, 1);
            break;
        case LOG_OP_TEXT:
        case LOG_OP_EXT_TEXT_DDL: {
            const ColumnValue user = user_value(op);
            if (is_dash_text(op)) {
                // Only names the connection's user; without a connection
                // there is no one to name.
                if (c == 0) break;
                tracker_->dropUser(c);
                switchIfOther(c);
                tracker_->recordUser(c, op.user, op.user_length);
                break;
            }
            const ColumnValue text = text_value(op);
            h.sqlStatement(state_, op.flags[0], op.flags[1], op.flags[2], op.flags[3], &user, &text);
            if (op.flags[0]) tracker_->textEnd(c, op.end);
            break;
        }
        case LOG_OP_SQL_TEXT: {
            const ColumnValue text = text_value(op);
            h.sqlText(state_, &text);
            break;
        }
        case LOG_OP_CONNECT: {
            if (!single_stream_ && tracker_->hasRecord(c)) {
                // Reused without a release: ended as a release ends it.
                switchIfOther(c);
                tracker_->release(c, op.end);
            }
            switchIfOther(c);
            if (cut) {
                h.connect(state_, nullptr, nullptr);
                break;
            }
            tracker_->recordUser(c, op.user, op.user_length);
            time_text(op.time, when);
            ColumnValue time{};
            time.setText(when);
            const ColumnValue user = user_value(op);
            h.connect(state_, &time, &user);
            break;
        }
        case LOG_OP_RELEASE:
            if (cut) break;
            switchIfOther(c);
            tracker_->release(c, op.end);
            break;
        case LOG_OP_USER:
            tracker_->dropUser(c);
            switchIfOther(c);
            if (!cut) tracker_->recordUser(c, op.user, op.user_length);
            break;
        case LOG_OP_CONT_TRANS: {
            tracker_->dropUser(c);
            tracker_->recordUser(c, op.user, op.user_length);
            uint64_t transaction = 0;
            for (int i = 7; i >= 0; --i) transaction = (transaction << 8) | op.transaction[i];
            (void)tracker_->makeCurrentQuietly(c);
            const ColumnValue user = user_value(op);
            h.continueTransaction(state_, &user, transaction);
            break;
        }
        case LOG_OP_CHECKPOINT: {
            h.timestamp(state_, op.time);
            ColumnValue time{};
            time.setNull();
            if (!cut) {
                time_text(op.time, when);
                time.setText(when);
            }
            if (single_stream_ && !tracker_->hasCurrent()) tracker_->switchTo(1);
            h.checkpoint(state_, cut ? nullptr : &time, op.time, op.end);
            break;
        }
        case LOG_OP_STARTUP:
            startup_time_ = op.time;
            h.timestamp(state_, op.time);
            tracker_->endAll(op.end);
            tracker_->ensureTable();
            break;
        case LOG_OP_SHUTDOWN:
            tracker_->endAll(op.end);
            break;
        case LOG_OP_STARTUP_AFTER_RN:
            startup_time_ = op.time;
            h.timestamp(state_, op.time);
            tracker_->forgetAnnounced();
            break;
        case LOG_OP_UNDO:
            if (op.count <= kUndoCountLimit) h.undo(state_, op.count);
            else h.undoCount(state_, 0u - op.count);
            break;
        case LOG_OP_ADJUST_UNDO:
            h.undoCount(state_, op.count);
            break;
        case LOG_OP_TRIGGER_BEGIN:
            h.triggerBegin(state_);
            break;
        case LOG_OP_TRIGGER_END:
            h.triggerEnd(state_);
            break;
        case LOG_OP_RESOLVE_BEGIN:
            h.resolveBegin(state_);
            break;
        case LOG_OP_RESOLVE_END:
            h.resolveEnd(state_);
            break;
        case LOG_OP_CALL_END:
            h.callEnd(state_);
            break;
        case LOG_OP_BEGIN_TRANSACTION:
            h.beginTransaction(state_, tracker_->hasCurrent() ? 1 : 0);
            break;
        case LOG_OP_FILTER_USER:
            h.filterUser(state_, static_cast<uint32_t>(op.number));
            break;
        case LOG_OP_MARKER:
            h.marker(state_, static_cast<uint32_t>(op.number));
            break;
        case LOG_OP_SYNCHRONIZATION:
            h.synchronization(state_, static_cast<uint32_t>(op.number), op.kind != 0);
            break;
        case LOG_OP_REMOTE: {
            const uint8_t k = op.kind;
            const int kind = k <= 111 ? (k >> 4) + 1 : 0;
            if ((k & 0xF0) == 0x10 && op.a != LOG_OFFSET_NONE) h.remoteOffset(state_, op.a);
            if ((k & 0xF0) == 0x40) h.subscription(state_, -1, 0, 0, nullptr);
            if (kind == 2) tracker_->noteRemoteOffset(op.a);
            h.remote(state_, static_cast<uint32_t>(op.number), kind, op.a, op.b);
            break;
        }
        default:
            break;
    }
}
