// The log-transfer writer's procedure calls. A call's "execute" command is
// held back while the call runs: an update inside it takes the held text as
// its function name, an insert or delete drops it (the rows go as rows),
// and a call that ends still holding it sends it. A replicated function is
// sent at once and the rows inside it stay markers; "mw_marker" sends its
// argument as the command. Each call level holds its own text, so nested
// calls never mix their texts, and the level ended is always the one its
// call began.
#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_transfer_state.h"
#include "vostras/tool_common.h"

namespace ltl {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr uint16_t kTypeVarChar = 8, kTypeLongChar = 9;

State* of(LogHandlerState state) { return static_cast<State*>(state); }

bool is_named(const ColumnValue& name, const char* text) {
    const size_t n = strlen(text);
    return !name.isNull() && name.length == n && memcmp(name.data, text, n) == 0;
}

// A value into the held text: NULL nothing; binary "0x" and upper-case
// digits ('' when empty); an identifier between double quotes (doubled
// inside), a quoted value between single quotes, any other as it is (single
// quotes doubled inside both).
void held_value(State* s, CallLevel* level, const char* bytes, uint32_t length, uint8_t flags) {
    if (flags & COLUMN_VALUE_NULL) return;
    if (flags & COLUMN_VALUE_BINARY) {
        if (length == 0) {
            HeldAppend(s, level, "''", 2);
            return;
        }
        HeldAppend(s, level, "0x", 2);
        char pair[2];
        for (uint32_t i = 0; i < length; ++i) {
            const auto b = static_cast<uint8_t>(bytes[i]);
            pair[0] = kHexUpper[b >> 4];
            pair[1] = kHexUpper[b & 15];
            HeldAppend(s, level, pair, 2);
        }
        return;
    }
    const bool identifier = (flags & COLUMN_VALUE_IDENTIFIER) != 0;
    const char quote = identifier ? '"' : '\'';
    const bool quoted = identifier || (flags & COLUMN_VALUE_QUOTED);
    if (quoted) HeldAppend(s, level, &quote, 1);
    uint32_t from = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] != quote) continue;
        HeldAppend(s, level, bytes + from, i + 1 - from);
        HeldAppend(s, level, &quote, 1);
        from = i + 1;
    }
    HeldAppend(s, level, bytes + from, length - from);
    if (quoted) HeldAppend(s, level, &quote, 1);
}

void held_name(State* s, CallLevel* level, const ColumnValue& name) {
    const auto flags = static_cast<uint8_t>(name.flags | COLUMN_VALUE_IDENTIFIER);
    if (!name.isNull() && name.length > 0 && name.data[0] == '@') {
        HeldAppend(s, level, "@", 1);
        held_value(s, level, name.data + 1, name.length - 1, flags);
    } else {
        held_value(s, level, name.data, name.length, flags);
    }
}

const SchemaCallArg* argument(const SchemaDict* dict, uint32_t index) {
    for (uint32_t i = 0; i < dict->argumentCount(); ++i)
        if (dict->arguments()[i].index == index) return &dict->arguments()[i];
    return nullptr;
}

CallLevel* push(State* s, uint8_t state) {
    auto* level = static_cast<CallLevel*>(ut_alloc_zeroed(sizeof(CallLevel)));
    if (level == nullptr) NoMemory(s, sizeof(CallLevel));
    level->state = state;
    level->enclosing = s->conn->top;
    s->conn->top = level;
    ++s->conn->depth;
    return level;
}

void send_execute(State* s, CallLevel* level) {
    Header(s, LTL_RECORD_COMMAND, LTL_COMMAND_DATA, 0, 0);
    s->writer->writeText("execute ");
    s->writer->write(level->text, level->length);
    StatementEnd(s);
}

void marker_call(State* s, SchemaProc* proc, int included) {
    if (!included) {
        ToolPrintMessage(s->error, LTL_MSG_MARKER_EXCLUDED);
        LogScanThrow(LOG_SCAN_FAILED);
    }
    const SchemaCallArg* a = proc->param_count == 1 ? argument(s->dict, proc->params[0].index) : nullptr;
    const bool usable = a != nullptr && !a->value.isNull() &&
                        (proc->params[0].type == kTypeVarChar || proc->params[0].type == kTypeLongChar);
    if (!usable) {
        ToolPrintMessage(s->error, LTL_MSG_MARKER_ARGUMENT);
        LogScanThrow(LOG_SCAN_CORRUPT);
    }
    Header(s, LTL_RECORD_COMMAND, LTL_COMMAND_DATA, 0, 0);
    const char* text = a->value.data != nullptr ? a->value.data : "";
    s->writer->write(text, static_cast<uint32_t>(strnlen(text, a->value.length)));
    StatementEnd(s);
}

}  // namespace

void CallBegin(LogHandlerState state, SchemaProc* proc, int included, uint64_t offset) {
    State* s = of(state);
    if (s->conn == nullptr || s->stream == nullptr || proc == nullptr) return;
    s->row_offset = offset;
    const uint8_t current = s->conn->top->state;
    if (current == kCallTaken || current == kCallFunction) {
        (void)push(s, current);
        return;
    }
    if (is_named(proc->name, "mw_marker")) {
        marker_call(s, proc, included);
        // No text of its own: the marker's end sends nothing.
        (void)push(s, current == kCallHeld ? static_cast<uint8_t>(kCallDropped) : current);
        return;
    }
    const bool function = proc->options != 0;
    CallLevel* level = push(s, function ? kCallFunction : kCallHeld);
    if (function) HeldAppend(s, level, "repfunc ", 8);
    held_name(s, level, proc->name);
    HeldAppend(s, level, " ", 1);
    for (uint32_t i = 0; i < proc->param_count; ++i) {
        if (i > 0) HeldAppend(s, level, ",", 1);
        held_name(s, level, proc->params[i].name);
        HeldAppend(s, level, "=", 1);
        if (const SchemaCallArg* a = argument(s->dict, proc->params[i].index))
            held_value(s, level, a->value.data, a->value.length, a->value.flags);
    }
    if (function) {
        send_execute(s, level);
        HeldFree(level);
    }
}

void CallEnd(LogHandlerState state) {
    State* s = of(state);
    ConnState* c = s->conn;
    if (c == nullptr || c->depth == 0) return;
    CallLevel* level = c->top;
    // A call that ends with nothing of its transaction written sends
    // nothing; its text goes with its level all the same.
    if (c->tx != kTxNone && level->state == kCallHeld && level->text != nullptr && s->stream != nullptr)
        send_execute(s, level);
    c->top = level->enclosing;
    HeldFree(level);
    ut_free(level);
    --c->depth;
}

}  // namespace ltl
