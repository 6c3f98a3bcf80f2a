// The tools' embedded-SQL layer: how a tool issues statements through the
// client library's exported calls (tamso9.h) on an SQLCA of its own. One
// function per statement carries a static SQLDA (ToolStaticSqlda below); the
// generic statement functions here are shared by the tools and the other
// parts of the tools library. They return 1 when the SQLCA's code is 0 or
// positive, else 0, and report nothing unless said; they never end the
// process nor raise the error trap. Also the reports of a failed statement,
// the audit record and the check whether a database audits.
#pragma once
#include <cstddef>
#include <cstdint>

#include "tamso9.h"
#include "vostra9.h"

// ---- Static SQLDAs ----

// A variable's fixed type code and length.
struct ToolSqlVarDesc {
    int16_t type;
    int16_t length;
};

// An SQLDA of N variables laid out as the client library reads one: the
// header ("SQLDA" and three blanks, its length, capacity and count N), then
// the N records at their natural x86-64 size. Made on the stack from the
// statement's constant description; bind() fills the data and indicator
// pointers with the function's own buffers (an indicator a statement does
// not need stays null).
template <size_t N>
class ToolStaticSqlda {
    static_assert(N >= 1 && N <= SQLDA_MAX_VARIABLES, "a static SQLDA holds 1 to 32767 variables");

public:
    explicit ToolStaticSqlda(const ToolSqlVarDesc (&vars)[N]) {
        static constexpr char kId[8] = {'S', 'Q', 'L', 'D', 'A', ' ', ' ', ' '};
        for (size_t i = 0; i < sizeof kId; ++i) image_.head.id[i] = kId[i];
        image_.head.length = static_cast<int32_t>(kLength);
        image_.head.capacity = static_cast<int16_t>(N);
        image_.head.count = static_cast<int16_t>(N);
        for (size_t i = 0; i < N; ++i) {
            sqlda_var& v = var(i);
            v = sqlda_var{};
            v.type = vars[i].type;
            v.length = vars[i].length;
        }
    }
    ToolStaticSqlda(const ToolStaticSqlda&) = delete;
    ToolStaticSqlda& operator=(const ToolStaticSqlda&) = delete;

    static constexpr size_t kLength = SQLDA_HEADER_SIZE + sizeof(sqlda_var) * N;

    SQLDA* get() { return &image_.head; }
    sqlda_var& var(size_t i) { return i == 0 ? image_.head.var[0] : image_.more[i - 1]; }
    void bind(size_t i, void* data, int16_t* indicator = nullptr) {
        var(i).data = data;
        var(i).indicator = indicator;
    }

private:
    // The records after the first follow the header's own without a gap.
    struct Image {
        SQLDA head;
        sqlda_var more[N > 1 ? N - 1 : 1];
    } image_{};
    static_assert(offsetof(Image, more) == SQLDA_HEADER_SIZE + sizeof(sqlda_var), "records follow each other");
};

// The value buffer of a varying variable (SQLDA_VARTEXT, SQLDA_VARBINARY):
// the length word, then N bytes and one more, so that a text can be ended
// in place. kSqlLength is the variable's length: the word and the N bytes.
template <size_t N>
struct ToolVarying {
    static_assert(N + 2 <= INT16_MAX, "a varying variable's length is a 16-bit number");
    static constexpr int16_t kSqlLength = static_cast<int16_t>(N + 2);
    uint16_t length = 0;
    char bytes[N + 1] = {};

    // The bytes received (never more than the buffer holds).
    size_t size() const { return length < N ? length : N; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes); }
    // The bytes received as a NUL-terminated text.
    const char* text() {
        bytes[size()] = '\0';
        return bytes;
    }
};

// ---- The tool's state ----

// The callbacks the generic functions report through, and the echo flag.
struct ToolSqlCallbacks {
    ToolMessageCallback error_callback;
    ToolMessageCallback message_callback;
    int echo;  // ToolSqlExecuteEcho shows each text first
};

// One tool's SQL state for the length of an entry point call.
struct ToolSqlState {
    SQLCA ca;
    ToolSqlCallbacks callbacks;
    int32_t last_code;  // the code ToolSqlReportLast reports
};

// ---- Generic statement functions ----

// Connects; with `flagger`, and when PUBLIC has a sql_flagger_error_level
// option, sets it to "w" for this connection. 1 when connected (the option
// steps never change that).
int ToolSqlConnect(SQLCA* ca, const char* connection_string, int flagger);
// Declares the cursor over the statement (option 4096) and opens it.
int ToolSqlDeclareOpen(SQLCA* ca, const char* cursor, int16_t* number, SQLDA* input);
// One row through dbpp_put_into, more through dbpp_put_array.
int ToolSqlPut(SQLCA* ca, const char* cursor, SQLDA* input, unsigned rows);
int ToolSqlClose(SQLCA* ca, const char* cursor);
// Prepares (kind 3, no output SQLDA) and stores the statement number.
int ToolSqlPrepare(SQLCA* ca, const char* text, int16_t* number);
// The array form only for an SQLDA and more than one row.
int ToolSqlExecute(SQLCA* ca, int16_t* number, SQLDA* input, unsigned rows);
int ToolSqlExecuteImmediate(SQLCA* ca, const char* text);
// Prepares the text for one execution and selects its first row into
// `output` with the values of `input` (either may be null); code 100 when
// there is none.
int ToolSqlSelectRow(SQLCA* ca, const char* text, SQLDA* input, SQLDA* output);
int ToolSqlDropStatement(SQLCA* ca, int16_t* number);
int ToolSqlCommit(SQLCA* ca);
int ToolSqlRollback(SQLCA* ca);
// The value as one text variable of length 32767; `user` may be null.
int ToolSqlSetOption(SQLCA* ca, const char* user, const char* option, const char* value, int temporary);
int ToolSqlDropConnection(SQLCA* ca, int number);
int ToolSqlUpdate(SQLCA* ca, const char* cursor, SQLDA* input);
int ToolSqlFetchNext(SQLCA* ca, const char* cursor, SQLDA* output);
// A descriptor of the statement's result columns: 25 variables, or as many
// as the server reports when that is more. Null on failure (also for a
// count the server gives that no descriptor can hold).
sql_descriptor* ToolSqlDescribe(SQLCA* ca, int16_t* number);
// Frees the descriptor; 1.
int ToolSqlFreeDescriptor(SQLCA* ca, sql_descriptor* descriptor);
// Cancels the request running on the state's SQLCA: db_cancel_request's
// result.
int ToolSqlCancel(ToolSqlState* state);
// Executes the text (shown first through the message callback when echo is
// set); 1 for code 0. Otherwise, when `report` is set and the code is
// neither 100 nor 120, reports 5451 (error) or 5452 (warning) with the
// server's text; 0.
int ToolSqlExecuteEcho(SQLCA* ca, const ToolSqlCallbacks* callbacks, const char* text, int report);
// When the state's last code is negative: 5451 with the server's text, the
// code cleared, 1; otherwise 0.
int ToolSqlReportLast(ToolSqlState* state);

// ---- Reports ----

// The server's text of the SQLCA's code, at most 255 characters.
constexpr size_t kToolSqlTextSize = 256;
char* ToolSqlServerText(SQLCA* ca, char (&text)[kToolSqlTextSize]);
// The message id formatted with the SQLCA's code and the server's text:
// the callback's result.
int ToolReportSqlFailure(int32_t message_id, SQLCA* ca, ToolMessageCallback callback);
// 5451 with the server's text: the callback's result.
int ToolReportSqlError(SQLCA* ca, ToolMessageCallback callback);
// The exit code of a tool whose connect failed: -840 12; -100 and -80 11;
// -83 and -82 7; anything else 9.
int ToolExitCodeForSqlcode(const SQLCA* ca);

// ---- Auditing ----

// Writes the audit record "<login> ... <tool>" through CALL qv_audit_string;
// 0 when the process has no login name, else 1 whatever the call did.
int WriteAuditString(const char* tool_name, SQLCA* ca);
// The same record from another message: the id's text with the login name
// (and the tool name when not null).
int WriteAuditMessage(int32_t message_id, const char* tool_name, SQLCA* ca);
// Whether the connected database audits: option auditing of public reads
// ON (any case) and the file version is above 1004 or within 39 to 999.
int ToolDatabaseAudits(SQLCA* ca);
