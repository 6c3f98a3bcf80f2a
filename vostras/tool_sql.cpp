// The tools' embedded-SQL layer (tool_sql.h). Every function leaves the
// statement's outcome in the caller's SQLCA and decides its result from the
// code alone, so a caller can report after the fact.
#include "vostras/tool_sql.h"

#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

namespace {

constexpr int kPrepareReuse = 3;     // kept for more than one execution
constexpr int kDeclareOptions = 4096;
// Capacity tried first by ToolSqlDescribe. A statement of 25 columns or fewer needs one describe,
// one of 26 needs a second.
constexpr int kDescribeFirst = 25;
constexpr int32_t kNotFound = 100;
constexpr int32_t kTruncated = 120;
// The audit record's text and the version gates of the audit check.
constexpr size_t kAuditTextSize = 1024;
constexpr size_t kLoginNameSize = 80;

// Warnings count as success, and so does code 100 for a missing row. A caller that must know
// whether a row arrived has to test the code for 0 itself.
int ok(const SQLCA* ca) { return ca->code >= 0 ? 1 : 0; }

}  // namespace

int ToolSqlConnect(SQLCA* ca, const char* connection_string, int flagger) {
    // Either sign of failure ends the connect: a zero result from the call or a negative code in
    // the SQLCA.
    if (db_string_connect(ca, connection_string) == 0 || ca->code < 0) return 0;
    if (flagger == 0) return 1;
    // Only when PUBLIC has the option: then this connection warns instead of
    // failing on statements outside the standard.
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<1> out(kOut);
    int32_t one = 0;
    // The descriptor keeps only the address, so the variable must stay in scope until the select
    // has run.
    out.bind(0, &one);
    (void)ToolSqlSelectRow(ca,
                           "SELECT 1 FROM SYS.SYSOPTIONS WHERE lower(\"option\") = 'sql_flagger_error_level' "
                           "and user_name = 'PUBLIC'",
                           nullptr, out.get());
    // Code 0 means the row exists; 100 or an error skips the setting. The result is 1 either way,
    // so after a connect go by the result and not by the code, which may stem from these option
    // steps.
    if (ca->code == 0) (void)ToolSqlSetOption(ca, nullptr, "sql_flagger_error_level", "w", 1);
    return 1;
}

int ToolSqlDeclareOpen(SQLCA* ca, const char* cursor, int16_t* number, SQLDA* input) {
    dbpp_declare(ca, cursor, nullptr, nullptr, number, kDeclareOptions);
    // Stops before the open so that the SQLCA still holds the declare's failure.
    if (ca->code < 0) return 0;
    dbpp_open(ca, cursor, nullptr, nullptr, nullptr, input, 0, 0, 0);
    return ok(ca);
}

int ToolSqlPut(SQLCA* ca, const char* cursor, SQLDA* input, unsigned rows) {
    // Anything but exactly one row takes the array call, including 0. ToolSqlExecute differs:
    // there 0 rows takes the single form.
    if (rows == 1)
        dbpp_put_into(ca, cursor, input, nullptr);
    else
        dbpp_put_array(ca, cursor, input, nullptr, rows);
    return ok(ca);
}

int ToolSqlClose(SQLCA* ca, const char* cursor) {
    dbpp_close(ca, cursor);
    return ok(ca);
}

// The number stored here is what ToolSqlExecute, ToolSqlDescribe and ToolSqlDeclareOpen take, and
// what ToolSqlDropStatement gives back at the end.
int ToolSqlPrepare(SQLCA* ca, const char* text, int16_t* number) {
    dbpp_prepare_describe(ca, nullptr, nullptr, number, text, nullptr, nullptr, kPrepareReuse, 0);
    return ok(ca);
}

int ToolSqlExecute(SQLCA* ca, int16_t* number, SQLDA* input, unsigned rows) {
    if (input != nullptr && rows > 1)
        dbpp_execute_array(ca, nullptr, nullptr, number, input, nullptr, rows);
    else
        dbpp_execute_into(ca, nullptr, nullptr, number, input, nullptr);
    return ok(ca);
}

int ToolSqlExecuteImmediate(SQLCA* ca, const char* text) {
    dbpp_execute_imm(ca, text);
    return ok(ca);
}

int ToolSqlSelectRow(SQLCA* ca, const char* text, SQLDA* input, SQLDA* output) {
    int16_t number = 0;
    dbpp_prepare_describe(ca, nullptr, nullptr, &number, text, nullptr, nullptr, DB_PREPARE_ONE_SHOT, 0);
    // After a failed prepare the output buffers keep what the caller put there. They hold a row
    // only when the code is 0, which the result 1 alone does not prove.
    if (ca->code >= 0) dbpp_select(ca, nullptr, nullptr, &number, input, output);
    return ok(ca);
}

int ToolSqlDropStatement(SQLCA* ca, int16_t* number) {
    dbpp_dropstmt(ca, nullptr, nullptr, number);
    return ok(ca);
}

int ToolSqlCommit(SQLCA* ca) {
    dbpp_commit(ca, DB_COMMIT);
    return ok(ca);
}

int ToolSqlRollback(SQLCA* ca) {
    dbpp_rollback(ca, 0);
    return ok(ca);
}

int ToolSqlSetOption(SQLCA* ca, const char* user, const char* option, const char* value, int temporary) {
    static const ToolSqlVarDesc kValue[] = {{SQLDA_TEXT, 32767}};
    ToolStaticSqlda<1> in(kValue);
    // The client reads the value up to its NUL, never the declared length.
    in.bind(0, const_cast<char*>(value != nullptr ? value : ""));
    dbpp_setoption(ca, temporary != 0 ? 1 : 0, user, option, in.get());
    return ok(ca);
}

int ToolSqlDropConnection(SQLCA* ca, int number) {
    // The words and blanks take 16 characters, the longest int 11 (-2147483648) and the NUL one:
    // 28 of the 48 bytes.
    char text[48];
    ut_snprintf(text, sizeof text, "DROP CONNECTION %d", number);
    dbpp_execute_imm(ca, text);
    return ok(ca);
}

int ToolSqlUpdate(SQLCA* ca, const char* cursor, SQLDA* input) {
    dbpp_update(ca, cursor, input);
    return ok(ca);
}

// Moves one row on from the cursor's position. Running past the last row gives code 100 and still
// returns 1, so a loop must watch the code to find its end.
int ToolSqlFetchNext(SQLCA* ca, const char* cursor, SQLDA* output) {
    dbpp_fetch(ca, cursor, DB_FETCH_RELATIVE, 1, output, 0, 0);
    return ok(ca);
}

namespace {

// Frees a descriptor after a failed describe, keeping the failure in the
// SQLCA (the free call clears the code).
sql_descriptor* drop_after_failure(SQLCA* ca, sql_descriptor* d) {
    // The whole SQLCA is copied, not just the code, because ToolSqlServerText later builds its
    // message from it.
    const SQLCA failed = *ca;
    dealloc_descriptor(ca, d);
    *ca = failed;
    return nullptr;
}

}  // namespace

// The caller owns the descriptor and hands it back through ToolSqlFreeDescriptor.
sql_descriptor* ToolSqlDescribe(SQLCA* ca, int16_t* number) {
    sql_descriptor* d = alloc_descriptor(ca, kDescribeFirst);
    if (d == nullptr) return nullptr;
    dbpp_describe(ca, nullptr, nullptr, number, d, DB_DESCRIBE_OUTPUT);
    if (ca->code < 0) return drop_after_failure(ca, d);
    // The count says how many columns the statement has, even past the
    // descriptor's room: a second describe into one that big.
    const int columns = d->count;
    // A count of 25 still fits and is returned as it is; 26 frees this descriptor and describes
    // again into one of 26.
    if (columns <= kDescribeFirst) return d;
    dealloc_descriptor(ca, d);
    d = alloc_descriptor(ca, static_cast<unsigned>(columns));
    if (d == nullptr) return nullptr;
    dbpp_describe(ca, nullptr, nullptr, number, d, DB_DESCRIBE_OUTPUT);
    // A count above the capacity again gives null, possibly with a code that is not negative, so
    // callers must test the pointer.
    if (ca->code < 0 || d->count > d->capacity) return drop_after_failure(ca, d);
    return d;
}

// Null is accepted. Read a failure's code before calling this, as the free clears it.
int ToolSqlFreeDescriptor(SQLCA* ca, sql_descriptor* descriptor) {
    if (descriptor != nullptr) dealloc_descriptor(ca, descriptor);
    return 1;
}

int ToolSqlCancel(ToolSqlState* state) { return db_cancel_request(&state->ca); }

int ToolSqlExecuteEcho(SQLCA* ca, const ToolSqlCallbacks* callbacks, const char* text, int report) {
    // The statement goes in as an argument, not as the format, so a %1 inside the SQL is shown as
    // written instead of being filled in.
    if (callbacks != nullptr && callbacks->echo != 0) ToolPrintf(callbacks->message_callback, "%1!s!", text);
    dbpp_execute_imm(ca, text);
    // Stricter than the other functions: a warning also gives 0. For example, 100 returns 0
    // silently, 101 is reported as a warning and -100 as an error.
    if (ca->code == 0) return 1;
    if (report != 0 && callbacks != nullptr && ca->code != kNotFound && ca->code != kTruncated) {
        char server[kToolSqlTextSize];
        ToolPrintMessage(callbacks->error_callback, ca->code < 0 ? TOOL_MSG_SQL_ERROR : TOOL_MSG_SQL_WARNING,
                         ToolSqlServerText(ca, server));
    }
    return 0;
}

// The saved code only decides whether to report; the text comes from the state's SQLCA. Call this
// before another statement runs on it.
int ToolSqlReportLast(ToolSqlState* state) {
    if (state->last_code >= 0) return 0;
    char server[kToolSqlTextSize];
    ToolPrintMessage(state->callbacks.error_callback, TOOL_MSG_SQL_ERROR, ToolSqlServerText(&state->ca, server));
    // Clearing the code makes a second call return 0, so one failure is shown once.
    state->last_code = 0;
    return 1;
}

char* ToolSqlServerText(SQLCA* ca, char (&text)[kToolSqlTextSize]) {
    // Emptied first, so the caller gets a valid text even if the call below writes nothing.
    text[0] = '\0';
    sqlerror_message(ca, text, static_cast<int>(sizeof text));
    text[sizeof text - 1] = '\0';
    return text;
}

int ToolReportSqlFailure(int32_t message_id, SQLCA* ca, ToolMessageCallback callback) {
    char server[kToolSqlTextSize];
    // The code is the first argument and the server's text the second; a message used here must
    // number its placeholders that way.
    return ToolPrintMessage(callback, message_id, ca->code, ToolSqlServerText(ca, server));
}

int ToolReportSqlError(SQLCA* ca, ToolMessageCallback callback) {
    char server[kToolSqlTextSize];
    return ToolPrintMessage(callback, TOOL_MSG_SQL_ERROR, ToolSqlServerText(ca, server));
}

// Meant for use after a failed connect only: code 0 also lands in the default case.
int ToolExitCodeForSqlcode(const SQLCA* ca) {
    switch (ca->code) {
    case -840: return 12;
    case -100:
    case -80: return 11;
    case -83:
    case -82: return 7;
    default: return TOOL_CONNECT_FAILED;
    }
}

int WriteAuditString(const char* tool_name, SQLCA* ca) { return WriteAuditMessage(TOOL_MSG_AUDIT_LINE, tool_name, ca); }

int WriteAuditMessage(int32_t message_id, const char* tool_name, SQLCA* ca) {
    char login[kLoginNameSize];
    if (GetLoginName(login, sizeof login) == 0) return 0;
    // Cut to the record's buffer: 1023 characters and the NUL.
    char text[kAuditTextSize] = "";
    UTMsgCatalog* catalog = ToolMessages();
    char picture[UT_MSG_TEXT_SIZE];
    // Without a catalogue or a text for the id the record stays empty, and the procedure is still
    // called with it.
    if (catalog != nullptr && ut_msg_get_text(catalog, message_id, picture, sizeof picture) != 0) {
        // The last element is a spare that is never counted. With a null tool name the list is
        // given as one argument long, leaving only the login name.
        const ut_msg_arg args[] = {ut_msg_arg(static_cast<const char*>(login)), ut_msg_arg(tool_name), ut_msg_arg()};
        ut_msg_format_va(text, sizeof text, picture, ut_msg_arg_list{args, tool_name != nullptr ? 2u : 1u});
    }
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, static_cast<int16_t>(kAuditTextSize)}};
    ToolStaticSqlda<1> in(kIn);
    in.bind(0, text);
    int16_t number = 0;
    dbpp_prepare_describe(ca, nullptr, nullptr, &number, "CALL qv_audit_string( :string )", nullptr, nullptr,
                          DB_PREPARE_ONE_SHOT, 0);
    if (ca->code >= 0) dbpp_execute_into(ca, nullptr, nullptr, &number, in.get(), nullptr);
    // A failed prepare or call shows only in the SQLCA's code.
    return 1;
}

int ToolDatabaseAudits(SQLCA* ca) {
    static const ToolSqlVarDesc kOption[] = {{SQLDA_TEXT, 4}};
    ToolStaticSqlda<1> option(kOption);
    char auditing[4] = "";
    option.bind(0, auditing);
    dbpp_getoption(ca, nullptr, "public", "auditing", option.get());
    // Only code 0 goes on: a warning counts as not auditing, just like an error.
    if (ca->code != 0) return 0;
    auditing[sizeof auditing - 1] = '\0';
    if (ut_stricmp(auditing, "ON") != 0) return 0;

    static const ToolSqlVarDesc kVersion[] = {{SQLDA_SMALLINT, 2}};
    ToolStaticSqlda<1> out(kVersion);
    int16_t version = 0;
    out.bind(0, &version);
    int16_t number = 0;
    dbpp_prepare_describe(ca, nullptr, nullptr, &number, "select db_property('FileVersion')", nullptr, nullptr,
                          DB_PREPARE_ONE_SHOT, 0);
    if (ca->code < 0) return 0;
    static const char kCursor[] = "C_AUDIT_VERSION";
    dbpp_open(ca, kCursor, nullptr, nullptr, &number, nullptr, 0, 0, 0);
    if (ca->code < 0) return 0;
    dbpp_fetch(ca, kCursor, DB_FETCH_RELATIVE, 1, out.get(), 0, 0);
    // Noted before the close, which puts its own outcome into the SQLCA.
    const bool fetched = ca->code == 0;
    dbpp_close(ca, kCursor);
    if (!fetched) return 0;
    // For example, 1005, 999 and 39 give 1, while 1004, 1000 and 38 give 0.
    return version > 1004 || (version >= 39 && version <= 999) ? 1 : 0;
}
