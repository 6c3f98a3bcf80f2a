// The SQLCA's callbacks and interface options, and the texts of its codes
// (tamso9.h): db_register_a_callback with the forwarders that carry the
// request layer's hooks to the application, db_interface_option,
// sqlerror_message and sqlstop.
//
// The hooks are process-wide (the client environment's) and get the SQLCA
// of the request they serve; a forwarder finds that SQLCA's context without
// taking its entry lock, since the request running on it holds the lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_error_table.h"
#include "esql/esql.h"
#include "utils/ut_msg.h"

namespace {

// The text cut to the buffer, always with its NUL (size is at least 1).
void copy_cut(char* buffer, size_t size, const char* text) {
    if (size == 0) return;
    const size_t n = strnlen(text, size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Wait, message and debug lines belong to a call that runs on the SQLCA:
// outside one there is nobody to tell.
db_callback running_slot(void* cookie, int index) {
    a_sqlca_context* ctx = db_busy_context(static_cast<SQLCA*>(cookie));
    return ctx != nullptr ? ctx->callbacks[index] : nullptr;
}

void forward_wait(void* cookie) {
    auto f = reinterpret_cast<db_wait_callback>(running_slot(cookie, DB_CALLBACK_WAIT));
    if (f != nullptr) f(static_cast<SQLCA*>(cookie));
}

void forward_message(void* cookie, uint8_t type, int32_t code, uint16_t length, const char* text) {
    auto f = reinterpret_cast<db_message_callback>(running_slot(cookie, DB_CALLBACK_MESSAGE));
    if (f != nullptr) f(static_cast<SQLCA*>(cookie), type, code, length, text);
}

void forward_debug(void* cookie, const char* text) {
    auto f = reinterpret_cast<db_debug_callback>(running_slot(cookie, DB_CALLBACK_DEBUG));
    if (f != nullptr) f(static_cast<SQLCA*>(cookie), text);
}

// A connection event may come from outside a call (a link that drops).
void forward_conn_event(void* cookie, const char* session) {
    a_sqlca_context* ctx = db_lookup_context(static_cast<SQLCA*>(cookie));
    auto f = reinterpret_cast<db_event_callback>(ctx != nullptr ? ctx->callbacks[DB_CALLBACK_CONN_EVENT] : nullptr);
    if (f != nullptr) f(static_cast<SQLCA*>(cookie), session);
}

constexpr size_t kFormatted = 1024;

}  // namespace

ZRV_EXPORT void db_register_a_callback(SQLCA* ca, int index, db_callback_function function) {
    if (index < 0 || index >= DB_CALLBACK_COUNT) return;
    a_sqlca_context* ctx = db_enter_context(ca);
    if (ctx == nullptr) return;
    ctx->callbacks[index] = reinterpret_cast<db_callback>(function);
    a_cmdseq_env* env = db_client_env();
    switch (index) {
        case DB_CALLBACK_WAIT: i_cs_SetWaitHook(env, forward_wait); break;
        case DB_CALLBACK_MESSAGE: i_cs_SetMessageHook(env, forward_message); break;
        case DB_CALLBACK_CONN_EVENT: i_cs_SetConnEventHook(env, forward_conn_event); break;
        case DB_CALLBACK_DEBUG: i_cs_SetDebugMessageHook(env, forward_debug); break;
        default: break;
    }
    db_exit_guard(ctx);
}

ZRV_EXPORT void db_interface_option(SQLCA* ca, int option, int value) {
    a_sqlca_context* ctx = db_enter_context(ca);
    if (ctx == nullptr) return;
    uint8_t bit = 0;
    if (option == DB_OPTION_TRUNCATED_LENGTH) bit = 0x01;
    else if (option == DB_OPTION_KEPT) bit = 0x02;
    else if (option == DB_OPTION_KEEP_PREFETCH_BUFFER) bit = DB_OPTION_KEEPS_PREFETCH_BUDGET;
    if (bit == 0) db_set_sqlca_error(ca, CS_ERR_BAD_PARAMETER);
    else if (value != 0) ctx->options |= bit;
    else ctx->options &= static_cast<uint8_t>(~bit);
    db_exit_guard(ctx);
}

ZRV_EXPORT char* sqlerror_message(SQLCA* ca, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    buffer[0] = '\0';
    if (ca == nullptr) return buffer;
    const int32_t code = ca->code;
    // Called from a callback the lock is refused: the text comes without
    // the context.
    a_sqlca_context* ctx = db_enter_context(ca);
    const auto room = static_cast<size_t>(size);
    if (ctx != nullptr && ctx->status.code == code && code != 0 && ctx->status.message_text != nullptr) {
        copy_cut(buffer, room, ctx->status.message_text);
        db_exit_guard(ctx);
        return buffer;
    }
    char text[kFormatted] = "";
    const a_cmdseq_error* row = db_find_error_by_code(code);
    UTMsgCatalog* messages = ctx != nullptr ? ctx->status.messages : nullptr;
    const a_cmdseq_env* env = db_client_env();
    if (messages == nullptr && env != nullptr) messages = env->messages;
    if (row == nullptr) {
        snprintf(text, sizeof text, "unknown error %d", static_cast<int>(code));
    } else if (messages == nullptr && code == CS_ERR_CLIENT_START_FAILED && db_client_start_failure()[0] != '\0') {
        copy_cut(text, sizeof text, db_client_start_failure());
    } else if (messages == nullptr) {
        snprintf(text, sizeof text, "Tamso not initialized: error %d", static_cast<int>(code));
    } else {
        // The parameters are read within their area whatever the length
        // word claims.
        int32_t length = ca->message_length;
        if (length < 0) length = 0;
        if (length > SQLCA_MESSAGE_PARMS_SIZE) length = SQLCA_MESSAGE_PARMS_SIZE;
        ut_msg_format_id_block(messages, row->message_id, text, sizeof text, ca->message_parms,
                               static_cast<size_t>(length));
    }
    copy_cut(buffer, room, text);
    db_exit_guard(ctx);
    return buffer;
}

ZRV_EXPORT void sqlstop(SQLCA* ca) {
    char text[200];
    sqlerror_message(ca, text, sizeof text);
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    exit(-1);
}
