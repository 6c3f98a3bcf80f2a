// The texts of diagnostics: a client error's message from a status block
// (the server's own text, or the client's message for the code filled with
// the block's parameters), and a record's whole text as the application
// reads it, behind the driver's prefixes and cut at ODBC_MESSAGE_MAX bytes.
#include <cstring>

#include "cmdseq/cs_env.h"
#include "cmdseq/cs_error_table.h"
#include "cmdseq/cs_status.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"

namespace {

constexpr char kDriverPrefix[] = "[Palvex][ODBC Driver]";
constexpr char kAnalyticServerPrefix[] = "[Quenmar Zenda]";
constexpr char kServerPrefix[] = "[Quenmar Teralwyn]";
// The placeholders a message can fill: %1 to %9.
constexpr int kMaxParms = 9;

// Appends what fits of the text, keeping room for the NUL.
void append(char* whole, size_t* used, size_t size, const char* text) {
    // Needs *used below size, or the unsigned subtraction wraps. With size 10 and 7 bytes used,
    // two more characters fit; the rest is dropped without a sign to the caller.
    const size_t n = strnlen(text, size - 1 - *used);
    memcpy(whole + *used, text, n);
    *used += n;
    whole[*used] = '\0';
}

// The most specific catalogue wins: the status block's own, then its environment's, then the
// caller's. The result may still be NULL.
UTMsgCatalog* catalogue_of(const a_cmdseq_status* status, UTMsgCatalog* fallback) {
    if (status->messages != nullptr) return status->messages;
    if (status->env != nullptr && status->env->messages != nullptr) return status->env->messages;
    return fallback;
}

}  // namespace

void odbc_status_message_text(const a_cmdseq_status* status, UTMsgCatalog* fallback, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    // Emptied first, so that each early return below leaves a valid empty string.
    buffer[0] = '\0';
    if (status == nullptr) return;
    if (status->message_text != nullptr) {
        // Takes at most size - 2 characters: 98 for a buffer of 100. The test on size keeps the
        // subtraction from wrapping for a buffer of one byte.
        const size_t n = strnlen(status->message_text, size >= 2 ? size - 2 : 0);
        memcpy(buffer, status->message_text, n);
        buffer[n] = '\0';
        return;
    }
    // A block without a code is looked up by its state instead.
    const a_cmdseq_error* row = status->code != 0 ? db_find_error_by_code(status->code)
                                                  : db_find_error_by_state(i_cs_PackState(status->state));
    if (row == nullptr) return;
    UTMsgCatalog* messages = catalogue_of(status, fallback);
    if (messages == nullptr) return;
    char format[UT_MSG_TEXT_SIZE];
    // When the message has no text, a general one naming the code stands in; if that is missing
    // too, the buffer stays empty.
    if (ut_msg_get_text(messages, row->message_id, format, sizeof format) == 0) {
        if (ut_msg_get_text(messages, ODBC_MSG_NO_TEXT_FOR_CODE, format, sizeof format) != 0)
            ut_msg_format(buffer, size, format, static_cast<int>(status->code));
        return;
    }
    // One slot more than the parameters can fill, so the zeroed array always ends in NULL. A tenth
    // parameter is ignored.
    const char* argv[kMaxParms + 1] = {};
    int n = 0;
    for (const a_cmdseq_status_parm* p = status->parms; p != nullptr && n < kMaxParms; p = p->next)
        argv[n++] = p->text();
    ut_msg_format_argv(buffer, size, format, argv);
}

void odbc_client_message_text(const odbc_dbc* dbc, char* buffer, size_t size) {
    odbc_status_message_text(dbc != nullptr ? &dbc->status : nullptr, odbc_client_messages(), buffer, size);
}

int odbc_diag_message_text(const odbc_dbc* dbc, const odbc_diag_record* record, SQLCHAR* buffer,
                           SQLLEN buffer_length, SQLSMALLINT* out_length) {
    char whole[ODBC_MESSAGE_MAX] = "";
    size_t used = 0;
    if (record->odbc3 != 0) {
        append(whole, &used, sizeof whole, kDriverPrefix);
        // odbc_diag_post sets native only from a connection's status, so a nonzero code marks a
        // condition that came through the client and earns the server prefix.
        if (record->native != 0 && dbc != nullptr)
            append(whole, &used, sizeof whole,
                   (dbc->flags & ODBC_DBC_ANALYTIC_SERVER) != 0 ? kAnalyticServerPrefix : kServerPrefix);
        // A record has no text when none was posted or its copy found no memory; both read as the
        // default text of the ODBC 3 state. Without one, the prefixes stand alone.
        if (record->text != nullptr) {
            append(whole, &used, sizeof whole, record->text);
        } else if (UTMsgCatalog* messages = odbc_client_messages(); messages != nullptr) {
            char text[UT_MSG_TEXT_SIZE];
            const int32_t id = odbc_default_text_id(record->odbc3);
            if (id != 0 && ut_msg_get_text(messages, id, text, sizeof text) != 0)
                append(whole, &used, sizeof whole, text);
        }
    }
    // This length is counted after the cut at ODBC_MESSAGE_MAX but before the cut to the caller's
    // buffer. Only the second cut shows in the return value.
    if (out_length != nullptr) *out_length = odbc_length16(used);
    return odbc_cut_copy(whole, used, buffer, buffer_length);
}
