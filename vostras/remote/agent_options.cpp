// The database's options as the agent keeps them (ReadAgentOptions,
// agent_database.h): the agent's options, each with its default when the
// database gives it no value; whether the database can hold remote
// options; its consolidated user; its case sensitivity and collation; the
// folder of its mirror log; its name. The first step that fails ends the
// reading; -288 ends it without a report and without failing.
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "vostras/collation_info.h"
#include "vostras/remote/agent_database_internal.h"
#include "vostras/tool_common.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"

namespace {

// This code is a warning above zero, not an error: the test for codes below 0 lets it pass, and
// the readers below take it as a missing value or row.
constexpr int32_t kNotFound = 100;
constexpr int32_t kNoReport = -288;
// The buffers and the SQL descriptor share this size, so a value holds at most 1023 characters and
// its NUL.
constexpr size_t kValueSize = 1024;

// Why the reading stopped.
enum class Read { ok, stop_silently, failed };

// Decides by the code left in c->ca, so it has to be called before another statement runs on the
// connection and replaces that code.
Read stop(AgentConnection* c) {
    if (c->ca.code == kNoReport) return Read::stop_silently;
    AgentReportSqlCode(c);
    return Read::failed;
}

// The option's value (trailing blanks removed) into `value`; *found false
// for "no value".
Read option(AgentConnection* c, const char* name, char (&value)[kValueSize], bool* found) {
    static const ToolSqlVarDesc kVar[] = {{SQLDA_TEXT | SQLDA_NULLABLE, static_cast<int16_t>(kValueSize)}};
    ToolStaticSqlda<1> out(kVar);
    // A negative indicator after the call means the value is NULL.
    int16_t indicator = 0;
    value[0] = '\0';
    out.bind(0, value, &indicator);
    dbpp_getoption(&c->ca, nullptr, nullptr, name, out.get());
    if (c->ca.code < 0) return stop(c);
    // A value that fills the whole buffer may come without a NUL, and the trimming below needs
    // one.
    value[kValueSize - 1] = '\0';
    *found = c->ca.code != kNotFound;
    // NULL and absent are kept apart: a NULL leaves *found true with an empty text, so the caller
    // does not fall back to its default for it.
    if (!*found || indicator < 0) value[0] = '\0';
    TrimTrailingBlanks(value);
    return Read::ok;
}

// Any value other than "ON", in either case, reads as false, including a NULL one; `absent` is
// used only when the database has no such option. After a failure *out keeps its old value.
Read flag(AgentConnection* c, const char* name, bool* out, bool absent) {
    char value[kValueSize];
    bool found = false;
    const Read r = option(c, name, value, &found);
    if (r == Read::ok) *out = found ? ut_stricmp(value, "ON") == 0 : absent;
    return r;
}

// Replaces an owned text; null for an empty value. False when memory is
// short.
bool keep(char** slot, const char* value) {
    char* copy = nullptr;
    if (value != nullptr && value[0] != '\0' && (copy = AgentStrdup(value)) == nullptr) return false;
    // The copy is made before the old text is freed, so a shortage of memory leaves the slot as it
    // was.
    ut_free(*slot);
    *slot = copy;
    return true;
}

// Reports the shortage and gives the result to return; what the caller has allocated is still the
// caller's to free.
Read no_memory(AgentConnection* c) {
    ToolPrintMessage(c->info->error_callback, AGENT_MSG_NO_MEMORY);
    return Read::failed;
}

// "CALL <value> ( ? )", or none.
Read procedure(AgentConnection* c, const char* name, char** slot) {
    char value[kValueSize];
    bool found = false;
    const Read r = option(c, name, value, &found);
    if (r != Read::ok) return r;
    // An absent, NULL or blank option clears the slot, so a null pointer means that there is no
    // procedure to call.
    if (!found || value[0] == '\0') return keep(slot, nullptr) ? Read::ok : no_memory(c);
    const size_t n = strlen(value);
    // The literal is the finished text without the name, and its sizeof counts the NUL. For "p1"
    // that is 2 + 12 = 14 bytes, which hold the 13 characters of "CALL p1 ( ? )" and the NUL.
    auto* call = static_cast<char*>(ut_try_alloc(n + sizeof "CALL  ( ? )"));
    if (call == nullptr) return no_memory(c);
    memcpy(call, "CALL ", 5);
    memcpy(call + 5, value, n);
    // The sizeof here copies the literal's NUL as well, which ends the whole text.
    memcpy(call + 5 + n, " ( ? )", sizeof " ( ? )");
    ut_free(*slot);
    *slot = call;
    return Read::ok;
}

// Absent, NULL and blank values all end as a null slot, so later code cannot tell them apart.
Read text_option(AgentConnection* c, const char* name, char** slot) {
    char value[kValueSize];
    bool found = false;
    const Read r = option(c, name, value, &found);
    if (r != Read::ok) return r;
    return keep(slot, found ? value : nullptr) ? Read::ok : no_memory(c);
}

Read compression(AgentConnection* c) {
    char value[kValueSize];
    bool found = false;
    const Read r = option(c, "Compression", value, &found);
    // -1 stands for an absent option. A NULL value or one without leading digits gives 0, as
    // strtol does for such texts.
    if (r == Read::ok) c->info->compression = found ? static_cast<int32_t>(strtol(value, nullptr, 10)) : -1;
    return r;
}

// One text column of a row: NULL reads as empty.
template <size_t N>
const char* column_text(ToolVarying<N>& v, int16_t indicator) {
    // The length is set to 0 before text() is called, so that whatever the buffer held is not
    // taken for a value.
    if (indicator < 0) v.length = 0;
    return v.text();
}

// A database without SYSREMOTEOPTION keeps its remote options outside.
Read remote_option_table(AgentConnection* c) {
    // Relies on External_remote_options having been read before. A true flag needs no query, and
    // this function can only raise the flag, not clear it.
    if (c->info->external_remote_options) return Read::ok;
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    int32_t id = 0;
    int16_t indicator = 0;
    out.bind(0, &id, &indicator);
    if (!ToolSqlSelectRow(&c->ca,
                          "SELECT min( table_id )\n FROM SYS.SYSTABLE\n WHERE table_name = 'SYSREMOTEOPTION'",
                          nullptr, out.get()))
        return stop(c);
    // An aggregate without GROUP BY returns a row even when no table matches, and min() is then
    // NULL. The indicator is thus the usual sign that the table is missing.
    if (c->ca.code == kNotFound || indicator < 0) c->info->external_remote_options = true;
    return Read::ok;
}

// Reads the user marked as consolidated with its link type and address. From the allocation of the
// address buffer on, every path sets `r` and falls through to the one release at the end; an early
// return in between would leak the buffer.
Read consolidated_user(AgentConnection* c) {
    AgentDatabaseInfo* info = c->info;
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<128>::kSqlLength},
                                         {SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<64>::kSqlLength},
                                         {SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<AGENT_COLUMN_MAX>::kSqlLength}};
    ToolStaticSqlda<3> out(kOut);
    ToolVarying<128> user;
    ToolVarying<64> type;
    auto* address = static_cast<ToolVarying<AGENT_COLUMN_MAX>*>(ut_try_alloc(sizeof(ToolVarying<AGENT_COLUMN_MAX>)));
    if (address == nullptr) return no_memory(c);
    // The allocator gives raw memory, so the object has to be constructed in it before its address
    // is bound.
    new (address) ToolVarying<AGENT_COLUMN_MAX>;
    int16_t indicators[3] = {};
    out.bind(0, &user, &indicators[0]);
    out.bind(1, &type, &indicators[1]);
    out.bind(2, address, &indicators[2]);
    Read r = Read::ok;
    if (!ToolSqlSelectRow(&c->ca,
                          "select user_name, type_name, address from SYS.SYSREMOTEUSER ru,  SYS.SYSREMOTETYPE rt, "
                          " SYS.SYSUSERPERM up where ru.consolidate = 'Y' AND rt.type_id = ru.type_id AND ru.user_id "
                          "= up.user_id ",
                          nullptr, out.get())) {
        r = stop(c);
    } else if (c->ca.code == kNotFound) {
        // Without a consolidated user all three fields are cleared, so that a repeated reading
        // does not keep an earlier one. The address is null here, whereas a user whose address is
        // NULL gets an empty text.
        info->consolidated_user[0] = '\0';
        info->consolidated_link_type[0] = '\0';
        if (!keep(&info->consolidated_address, nullptr)) r = no_memory(c);
    } else {
        ut_str_copy(info->consolidated_user, sizeof info->consolidated_user, column_text(user, indicators[0]),
                    nullptr, nullptr);
        ut_str_copy(info->consolidated_link_type, sizeof info->consolidated_link_type,
                    column_text(type, indicators[1]), nullptr, nullptr);
        TrimTrailingBlanks(info->consolidated_user);
        TrimTrailingBlanks(info->consolidated_link_type);
        // The text is trimmed in place in the row's own buffer, which is released below, so the
        // info needs its own copy.
        char* text = indicators[2] < 0 ? nullptr : const_cast<char*>(address->text());
        TrimTrailingBlanks(text);
        // An address the database leaves NULL is an empty one.
        char* copy = AgentStrdup(text != nullptr ? text : "");
        if (copy == nullptr) {
            r = no_memory(c);
        } else {
            // keep() is not used here because it would turn an empty address into null, which is
            // the mark of no consolidated user.
            ut_free(info->consolidated_address);
            info->consolidated_address = copy;
        }
    }
    ut_free(address);
    return r;
}

Read case_sensitivity(AgentConnection* c) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<8>::kSqlLength}};
    ToolStaticSqlda<1> out(kOut);
    ToolVarying<8> value;
    int16_t indicator = 0;
    out.bind(0, &value, &indicator);
    if (!ToolSqlSelectRow(&c->ca, "select case_sensitivity from SYS.SYSINFO", nullptr, out.get())) return stop(c);
    // Only a row with exactly "Y" makes the database case-sensitive; no row or a NULL reads as
    // insensitive.
    c->info->case_sensitive = c->ca.code == 0 && strcmp(column_text(value, indicator), "Y") == 0;
    return Read::ok;
}

Read mirror_directory(AgentConnection* c) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<1024>::kSqlLength}};
    ToolStaticSqlda<1> out(kOut);
    ToolVarying<1024> value;
    int16_t indicator = 0;
    out.bind(0, &value, &indicator);
    if (!ToolSqlSelectRow(&c->ca, "SELECT db_property( 'LogMirrorName' )\n FROM SYS.SYSINFO", nullptr, out.get()))
        return stop(c);
    char** slot = &c->info->log_mirror_directory;
    // No row or a NULL name leaves a null directory, which differs from the empty text kept below
    // for a mirror log named without a folder.
    if (c->ca.code != 0 || indicator < 0) return keep(slot, nullptr) ? Read::ok : no_memory(c);
    char* path = const_cast<char*>(value.text());
    // Cuts the text in place in the local `value`, so the shortened path has to be copied before
    // the function returns.
    ut_path_dir_part(path);
    // The directory part of a name without "/" is empty, and kept so.
    char* copy = AgentStrdup(path);
    if (copy == nullptr) return no_memory(c);
    ut_free(*slot);
    *slot = copy;
    return Read::ok;
}

Read database_name(AgentConnection* c) {
    static const ToolSqlVarDesc kOut[] = {{SQLDA_VARTEXT | SQLDA_NULLABLE, ToolVarying<256>::kSqlLength}};
    ToolStaticSqlda<1> out(kOut);
    ToolVarying<256> value;
    int16_t indicator = 0;
    out.bind(0, &value, &indicator);
    if (!ToolSqlSelectRow(&c->ca, "select db_name()", nullptr, out.get())) return stop(c);
    // A missing row or a NULL reads as the empty name, which the next test turns into leaving the
    // field alone.
    const char* name = c->ca.code == 0 ? column_text(value, indicator) : "";
    // An empty name leaves the one the database had unset.
    if (name[0] == '\0') return Read::ok;
    return keep(&c->info->database_name, name) ? Read::ok : no_memory(c);
}

}  // namespace

// Each step runs only while `r` is still ok. A silent stop therefore skips the rest, leaves the
// later fields as they were and still returns AGENT_OK; only a reported failure gives AGENT_ERROR.
int ReadAgentOptions(AgentConnection* c) {
    AgentDatabaseInfo* info = c->info;
    // The entries point into this connection's info, so the table is built on each call and must
    // not become static. The last member is the value for an option the database does not have.
    const struct {
        const char* name;
        bool* value;
        bool absent;
    } kFlags[] = {
        {"Verify_all_columns", &info->verify_all_columns, false},
        {"Send_5002", &info->send_5002, false},
        {"Bouncing_deletes", &info->bouncing_deletes, true},
        {"Bouncing_updates", &info->bouncing_updates, false},
        {"Qualify_owners", &info->qualify_owners, true},
        {"Quote_all_identifiers", &info->quote_all_identifiers, false},
        {"Subscribe_by_remote", &info->subscribe_by_remote, false},
        {"External_remote_options", &info->external_remote_options, true},
        {"Save_remote_passwords", &info->save_remote_passwords, true},
    };
    Read r = compression(c);
    for (const auto& f : kFlags)
        if (r == Read::ok) r = flag(c, f.name, f.value, f.absent);
    if (r == Read::ok) r = procedure(c, "Replication_error", &info->replication_error_call);
    if (r == Read::ok) r = procedure(c, "Replication_error_piece", &info->replication_error_piece_call);
    if (r == Read::ok) r = text_option(c, "DT_time_format", &info->time_format);
    if (r == Read::ok) r = text_option(c, "DT_date_format", &info->date_format);
    if (r == Read::ok) r = text_option(c, "DT_timestamp_format", &info->timestamp_format);
    // Has to follow the flags: it looks at External_remote_options and sets it when the catalogue
    // table is missing.
    if (r == Read::ok) r = remote_option_table(c);
    if (r == Read::ok) r = consolidated_user(c);
    if (r == Read::ok) r = case_sensitivity(c);
    if (r == Read::ok) {
        // A collation that cannot be read leaves none: names then compare
        // by bytes or ASCII case.
        FreeCollationInfo(info->collation);
        info->collation = ReadCollationInfo(&c->ca);
    }
    if (r == Read::ok) r = mirror_directory(c);
    if (r == Read::ok) r = database_name(c);
    return r == Read::failed ? AGENT_ERROR : AGENT_OK;
}
