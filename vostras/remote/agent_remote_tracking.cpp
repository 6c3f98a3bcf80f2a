// The agent's REMOTE statements, which record what was sent to and
// received from a remote user, the resend wait, and the remote options of
// the link types (agent_remote_statements.h). User names go into the
// statements as identifiers and options as escaped literals, so no name or
// value can end its quotes early; offsets zero-padded.
#include <cstdio>
#include <cstring>

#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/remote/agent_remote_statements.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// Positive, so the tests for a code below zero do not take an empty result for a failure; each
// query here tests for it separately.
constexpr int32_t kNotFound = 100;
// A REMOTE RESEND raises the count by one: more than this many for one
// message means the count the remote site sent is not to be reached now
// (a later message carries on from where this stopped).
constexpr int32_t kMaxResends = 256;

// Called once a statement has already failed, so it must not return success: when the report
// itself gives AGENT_OK, the result becomes AGENT_ERROR and the caller still stops.
int failed(AgentConnection* c) {
    const int r = ReportAgentSqlError(c, nullptr);
    return r == AGENT_OK ? AGENT_ERROR : r;
}

// "REMOTE <kind> "<user>"", then the offset (" " or the label before it)
// when there is one.
class RemoteText {
public:
    // A null user becomes an empty identifier, so the statement keeps its shape and it is left to
    // the server to accept or refuse it.
    RemoteText(const char* kind, const char* user) {
        text_.appendText("REMOTE ");
        text_.appendText(kind);
        text_.appendChar(' ');
        AppendSqlIdentifier(&text_, user != nullptr ? user : "");
    }
    ~RemoteText() { text_.release(); }
    // The object owns its buffer and releases it in the destructor; a copy would release the same
    // memory a second time.
    RemoteText(const RemoteText&) = delete;
    RemoteText& operator=(const RemoteText&) = delete;

    // AGENT_NO_OFFSET leaves out the label as well as the digits. RecordSent with an offset of 500
    // and no confirm gives REMOTE SENT "u" and the padded 500, with no CONFIRM clause at all.
    void offset(const char* label, uint64_t value) {
        if (value == AGENT_NO_OFFSET) return;
        char digits[32];
        FormatUInt64(value, digits);
        text_.appendText(label);
        text_.appendText(digits);
    }
    // Runs it; commits after it when asked.
    int run(AgentConnection* c, bool commit) {
        // The statement is passed on without a length, so the text must be terminated first.
        // Nothing may be appended after this point.
        text_.terminate();
        dbpp_execute_imm(&c->ca, text_.data);
        if (c->ca.code < 0) return failed(c);
        // Without a commit the change stays in the connection's open transaction, and the caller
        // has to end that transaction.
        if (!commit) return AGENT_OK;
        dbpp_commit(&c->ca, DB_COMMIT);
        return c->ca.code < 0 ? failed(c) : AGENT_OK;
    }

private:
    GrowBuffer text_{};
};

// Fits the output callback of WriteEscapedLiteral to a GrowBuffer, which arrives as the context
// pointer. The two take bytes and length in opposite order.
void append_output(const char* bytes, size_t length, void* context) {
    static_cast<GrowBuffer*>(context)->appendBytes(length, bytes);
}

// The resend count of the user; false after a failure (reported in *r).
bool resend_count(AgentConnection* c, const char* user, int32_t* count, int* r) {
    // 129 is the size of the name buffer below: 128 bytes and the terminator. The two must change
    // together.
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 129}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> in(kIn);
    ToolStaticSqlda<1> out(kOut);
    char name[129];
    ut_str_copy(name, sizeof name, user != nullptr ? user : "", nullptr, nullptr);
    int16_t indicator = 0;
    in.bind(0, name);
    out.bind(0, count, &indicator);
    if (!ToolSqlSelectRow(&c->ca,
                          "SELECT resend_count FROM SYS.SYSREMOTEUSER KEY JOIN SYS.SYSUSERPERM\n"
                          " WHERE user_name = :name",
                          in.get(), out.get())) {
        *r = failed(c);
        return false;
    }
    // A user without a row and a NULL count both read as 0, so RecordResend starts from zero for
    // them instead of failing.
    if (c->ca.code == kNotFound || indicator < 0) *count = 0;
    return true;
}

// A remote option query's (count, id) with the link type and option bound.
bool option_count(AgentConnection* c, const char* query, char* link, char* option, int16_t* count, int32_t* id,
                  int* r) {
    // Both inputs are described with the full buffer size, so link and option must point to arrays
    // of AGENT_OPTION_NAME_MAX + 1 bytes, as those of GetRemoteOption do.
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, AGENT_OPTION_NAME_MAX + 1},
                                        {SQLDA_TEXT, AGENT_OPTION_NAME_MAX + 1}};
    static const ToolSqlVarDesc kOut[] = {{SQLDA_SMALLINT | SQLDA_NULLABLE, 2}, {SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<2> in(kIn);
    ToolStaticSqlda<2> out(kOut);
    int16_t indicators[2] = {};
    in.bind(0, link);
    in.bind(1, option);
    out.bind(0, count, &indicators[0]);
    // The id's indicator is not tested afterwards: min() over no rows is NULL, so the id has a
    // meaning for the caller only when the count is at least 1.
    out.bind(1, id, &indicators[1]);
    *count = 0;
    if (!ToolSqlSelectRow(&c->ca, query, in.get(), out.get())) {
        *r = failed(c);
        return false;
    }
    if (c->ca.code == kNotFound || indicators[0] < 0) *count = 0;
    return true;
}

}  // namespace

// ---- Message tracking ----

int SetRemoteUser(AgentConnection* c, const char* user) {
    RemoteText text("USER", user);
    const int r = text.run(c, false);
    // The name is kept on the connection only after the server has accepted the statement, so a
    // refused user does not replace the one set before.
    if (r == AGENT_OK) AgentSetRemoteUserName(c, user);
    return r;
}

// Either offset may be AGENT_NO_OFFSET and is then left out. The statement is committed at once,
// unlike those of RecordReceived and RecordReceivedConfirm.
int RecordSent(AgentConnection* c, const char* user, uint64_t log_sent, uint64_t confirm) {
    RemoteText text("SENT", user);
    text.offset(" ", log_sent);
    text.offset(" CONFIRM ", confirm);
    return text.run(c, true);
}

// Raises the stored count to the given one by repeating the statement and reading the count back
// after each run. With 3 stored and 5 asked for, it runs twice. With 5 or more stored it runs
// nothing and goes straight to the commit.
int RecordResend(AgentConnection* c, const char* user, int32_t count, uint64_t offset) {
    int r = AGENT_OK;
    int32_t now = 0;
    if (!resend_count(c, user, &now, &r)) return r;
    // The count comes from a remote site's message: it is reached, or the
    // database stops raising it, or the bound is hit.
    for (int32_t runs = 0; now < count; ++runs) {
        // Tested before the statement, so at most 256 runs happen: a gap of 256 can still be
        // closed, while a gap of 257 ends here with the message.
        if (runs >= kMaxResends) {
            ToolPrintMessage(c->info->error_callback, AGENT_MSG_RESEND_STUCK, user != nullptr ? user : "", count, now);
            return AGENT_ERROR;
        }
        RemoteText text("RESEND", user);
        text.offset(" ", offset);
        // Not committed one by one; the single commit after the loop covers all the runs.
        r = text.run(c, false);
        if (r != AGENT_OK) return r;
        const int32_t before = now;
        if (!resend_count(c, user, &now, &r)) return r;
        // The count did not move although the statement succeeded, so further runs would not be
        // expected to help. This ends the loop early instead of using up the bound.
        if (now == before) {
            ToolPrintMessage(c->info->error_callback, AGENT_MSG_RESEND_STUCK, user != nullptr ? user : "", count, now);
            return AGENT_ERROR;
        }
    }
    dbpp_commit(&c->ca, DB_COMMIT);
    return c->ca.code < 0 ? failed(c) : AGENT_OK;
}

int RequestRereceive(AgentConnection* c, const char* user) {
    RemoteText text("RERECEIVE", user);
    return text.run(c, true);
}

// Records the confirmed offset alone and leaves the commit to the caller, as RecordReceived does
// for the received offset.
int RecordReceivedConfirm(AgentConnection* c, const char* user, uint64_t confirm) {
    RemoteText text("RECEIVED", user);
    text.offset(" CONFIRM ", confirm);
    return text.run(c, false);
}

int RecordReceived(AgentConnection* c, const char* user, uint64_t offset) {
    RemoteText text("RECEIVED", user);
    text.offset(" ", offset);
    return text.run(c, false);
}

// Stores the time in a variable of this database connection, which ResendWaitElapsed reads back.
// Both calls therefore have to use the same connection.
int MarkResendRequested(AgentConnection* c) {
    dbpp_execute_imm(&c->ca, "SET ResendRequestedTime = CURRENT TIMESTAMP");
    return c->ca.code < 0 ? failed(c) : AGENT_OK;
}

// Returns a flag and not a status: 1 when more than wait seconds have passed since
// MarkResendRequested. With a wait of 60, exactly 60 seconds still gives 0 and 61 gives 1. A NULL
// time gives 0, and so does a failed query, after its report.
int ResendWaitElapsed(AgentConnection* c, int32_t wait) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    int32_t seconds = 0;
    int16_t indicator = 0;
    out.bind(0, &seconds, &indicator);
    if (!ToolSqlSelectRow(&c->ca, "SELECT seconds( ResendRequestedTime, current timestamp )\n ", nullptr, out.get())) {
        (void)failed(c);
        return 0;
    }
    return c->ca.code != kNotFound && indicator >= 0 && seconds > wait ? 1 : 0;
}

// ---- Remote options ----

int GetRemoteOption(AgentConnection* c, const char* link_type, const char* option, char* buffer, size_t size) {
    // Emptied first, so a missing option and a failed query both leave an empty string. An option
    // that is not set is AGENT_OK, not an error.
    if (size != 0) buffer[0] = '\0';
    char link[AGENT_OPTION_NAME_MAX + 1], name[AGENT_OPTION_NAME_MAX + 1];
    ut_str_copy(link, sizeof link, link_type != nullptr ? link_type : "", nullptr, nullptr);
    ut_str_copy(name, sizeof name, option != nullptr ? option : "", nullptr, nullptr);
    int r = AGENT_OK;
    int16_t count = 0;
    int32_t id = 0;
    if (!option_count(c,
                      "SELECT count(*), min(sup.user_id)\n FROM SYS.SYSUSERPERM sup,\n SYS.SYSREMOTEOPTIONTYPE srot,\n"
                      " SYS.SYSREMOTEOPTION sro,\n SYS.SYSREMOTETYPE srt\n WHERE sup.user_id = sro.user_id\n"
                      " AND srot.option_id = sro.option_id\n AND srt.type_id = srot.type_id\n"
                      " AND sup.publishauth = 'Y'\n AND UCASE( srt.type_name ) = ucase( :link_name )\n"
                      " AND UCASE( srot.\"option\" ) = ucase( :option )",
                      link, name, &count, &id, &r))
        return r;
    // The publisher's own setting wins; the groups it belongs to are asked only when it has none.
    // If several groups set the option, min() takes the lowest group id: with groups 7 and 12 the
    // setting of 7 is used.
    if (count < 1 &&
        !option_count(c,
                      "SELECT count(*), min( sro.user_id )\n FROM SYS.SYSUSERPERM sup,\n"
                      " SYS.SYSREMOTEOPTIONTYPE srot,\n SYS.SYSREMOTEOPTION sro,\n SYS.SYSREMOTETYPE srt,\n"
                      " SYS.SYSGROUP ssg\n WHERE sro.user_id = ssg.group_id\n AND ssg.group_member = sup.user_id\n"
                      " AND sup.publishauth = 'Y'\n AND srot.option_id = sro.option_id\n"
                      " AND srt.type_id = srot.type_id\n AND UCASE( srt.type_name ) = ucase( :link_name )\n"
                      " AND UCASE( srot.\"option\" ) = ucase( :option )",
                      link, name, &count, &id, &r))
        return r;
    if (count < 1) return AGENT_OK;
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, AGENT_OPTION_NAME_MAX + 1},
                                        {SQLDA_TEXT, AGENT_OPTION_NAME_MAX + 1},
                                        {SQLDA_INT, 4}};
    static const ToolSqlVarDesc kOut[] = {
        {SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<AGENT_OPTION_VALUE_MAX>::kSqlLength}};
    ToolStaticSqlda<3> in(kIn);
    ToolStaticSqlda<1> out(kOut);
    ToolVarying<AGENT_OPTION_VALUE_MAX> setting;
    int16_t indicator = 0;
    in.bind(0, link);
    in.bind(1, name);
    // The id found above, of the publisher or of a group, ties this query to one user's row.
    in.bind(2, &id);
    out.bind(0, &setting, &indicator);
    if (!ToolSqlSelectRow(&c->ca,
                          "SELECT sro.\"setting\"\n FROM SYS.SYSREMOTEOPTIONTYPE srot,\n SYS.SYSREMOTEOPTION sro,\n"
                          " SYS.SYSREMOTETYPE srt\n WHERE srot.option_id = sro.option_id\n"
                          " AND srt.type_id = srot.type_id\n AND UCASE( srt.type_name ) = ucase( :link_name )\n"
                          " AND UCASE( srot.\"option\" ) = ucase( :option )\n AND sro.user_id = :user_or_group_id",
                          in.get(), out.get()))
        return failed(c);
    if (c->ca.code == kNotFound || indicator < 0 || size == 0) return AGENT_OK;
    // One byte more than the longest setting, because the fetched value carries a length and gets
    // its terminator here.
    char value[AGENT_OPTION_VALUE_MAX + 1];
    const size_t n = setting.size();
    memcpy(value, setting.data(), n);
    value[n] = '\0';
    // Trimmed before the copy, so trailing blanks do not take up room in a small buffer.
    TrimTrailingBlanks(value);
    ut_str_copy(buffer, size, value, nullptr, nullptr);
    return AGENT_OK;
}

int SetRemoteOption(AgentConnection* c, const char* link_type, const char* option, const char* value) {
    // Built whole, however long the parts are.
    GrowBuffer text{};
    text.appendText("SET REMOTE ");
    const char* type = link_type != nullptr ? link_type : "";
    const char* name = option != nullptr ? option : "";
    const char* v = value != nullptr ? value : "";
    // Link type and option go in double quotes as identifiers and the value in single quotes as a
    // string, giving SET REMOTE "type" OPTION "name" = 'value'. Null arguments become empty
    // strings.
    WriteEscapedLiteral(type, strlen(type), "\"", '\\', 1, 1, append_output, &text);
    text.appendText(" OPTION ");
    WriteEscapedLiteral(name, strlen(name), "\"", '\\', 1, 1, append_output, &text);
    text.appendText(" = ");
    WriteEscapedLiteral(v, strlen(v), "'", '\\', 1, 1, append_output, &text);
    text.terminate();
    dbpp_execute_imm(&c->ca, text.data);
    text.release();
    return AGENT_OK;
}

// Returns a flag and not the count: 0 when there is at least one option type, 1 when there is
// none. A failed query is reported and also gives 1.
int CountRemoteOptionTypes(AgentConnection* c) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    int32_t count = 0;
    int16_t indicator = 0;
    out.bind(0, &count, &indicator);
    if (!ToolSqlSelectRow(&c->ca, "SELECT count(*) FROM SYS.SYSREMOTEOPTIONTYPE", nullptr, out.get())) {
        (void)failed(c);
        return 1;
    }
    return c->ca.code == kNotFound || indicator < 0 || count < 1 ? 1 : 0;
}
