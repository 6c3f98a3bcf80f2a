// The unload's probes on its source connection and the temporary table of
// option defaults that the option writer compares against
// (unload_connection.h).
#include <cstring>

#include "vostras/error_trap.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_sql.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_connection.h"

// Probes the source database with short SELECTs and fills the temporary table #option_default, the
// baseline for comparing options, from a table of names and values. The probes share the
// connection's one SQLCA, which the next statement overwrites, so each status is read, reported or
// copied before any cleanup. An error is reported first and then raises the error trap; when no
// trap is active, the functions return 0 instead. A table whose name starts with # belongs to the
// connection that made it, so the comparison must run on this same connection.
const UnloadOptionDefault kUnloadOptionDefaults[] = {
    {"Blocking", "On"},
    {"Blocking_timeout", "0"},
    {"Checkpoint_time", "60"},
    {"Conversion_error", "On"},
    {"Date_format", "YYYY-MM-DD"},
    {"Date_order", "YMD"},
    {"Isolation_level", "0"},
    {"Lock_rejected_rows", "Off"},
    {"Login_procedure", "sp_login_environment"},
    {"On_tsql_error", "Conditional"},
    {"Precision", "30"},
    {"Recovery_time", "2"},
    {"Replicate_all", "Off"},
    {"Row_counts", "Off"},
    {"Scale", "6"},
    {"Thread_count", "0"},
    {"Thread_stack", "16384"},
    {"Thread_swaps", "18"},
    {"Timestamp_format", "YYYY-MM-DD HH:NN:SS.SSS"},
    {"Time_format", "HH:NN:SS.SSS"},
    {"Wait_for_commit", "Off"},
    {"Quoted_identifier", "On"},
    {"Allow_nulls_by_default", "On"},
    {"Automatic_timestamp", "Off"},
    {"Query_plan_on_open", "Off"},
    {"Cooperative_commits", "On"},
    {"Cooperative_commit_timeout", "250"},
    {"Delayed_commits", "Off"},
    {"Delayed_commit_timeout", "500"},
    {"Non_keywords", ""},
    {"SQL_flagger_error_level", "W"},
    {"SQL_flagger_warning_level", "W"},
    {"Ansi_blanks", "Off"},
    {"Ansi_integer_overflow", "Off"},
    {"String_rtruncation", "Off"},
    {"Divide_by_zero_error", "On"},
    {"Ansinull", "On"},
    {"Ansi_permissions", "On"},
    {"Close_on_endtrans", "On"},
    {"Tsql_variables", "Off"},
    {"RI_Trigger_time", "After"},
    {"Tsql_hex_constant", "On"},
    {"Chained", "On"},
    {"Nearest_century", "50"},
    {"Fire_triggers", "On"},
    {"Background_priority", "Off"},
    {"Login_mode", "Standard"},
    {"Integrated_server_name", ""},
    {"Suppress_TDS_debugging", "Off"},
    {"Upgrade_database_capability", ""},
    {"Float_as_double", "Off"},
    {"Default_timestamp_increment", "1"},
    {"Escape_character", "On"},
    {"Prefetch", "Conditional"},
    {"Java_heap_size", "1000000"},
    {"Continue_after_raiserror", "On"},
    {"Cis_option", "0"},
    {"Cis_rowset_size", "50"},
    {"Java_namespace_size", "4000000"},
    {"Java_page_buffer_size", "50"},
    {"Ansi_close_cursors_on_rollback", "Off"},
    {"Max_statement_count", "50"},
    {"Max_cursor_count", "50"},
    {"Min_password_length", "0"},
    {"Auditing", "Off"},
    {"Auditing_options", "4294967295"},
    {"TDS_Empty_string_is_null", "Off"},
    {"Optimization_level", "9"},
    {"Extended_join_syntax", "On"},
    {"Ansi_update_constraints", "Off"},
    {"Optimization_goal", "All-rows"},
    {"Java_input_output", "Off"},
    {"Truncate_with_auto_commit", "On"},
    {"Global_database_id", "2147483647"},
    {"Max_hash_size", "10"},
    {"Max_work_table_hash_size", "20"},
    {"Prevent_article_pkey_update", "On"},
    {"Optimization_logging", "Off"},
    {"Log_detailed_plans", "On"},
    {"Log_max_requests", "100"},
    {"Truncate_date_values", "On"},
    {"Truncate_timestamp_values", "Off"},
    {"Return_date_time_as_string", "Off"},
    {"Return_java_as_string", "Off"},
    {"First_day_of_week", "7"},
    {"Preserve_source_format", "On"},
    {"Time_zone_adjustment", "0"},
    {"Exclude_operators", ""},
    {"User_estimates", "Override-magic"},
    {"Max_plans_cached", "20"},
    {"Sort_Collation", "Internal"},
    {"Pinned_cursor_percent_of_cache", "10"},
    {"On_Charset_conversion_failure", "Ignore"},
    {"Update_statistics", "On"},
    {"Collect_statistics_on_dml_updates", "On"},
    {"Max_recursive_iterations", "100"},
    {"Optimistic_wait_for_commit", "Off"},
    {"For_xml_null_treatment", "Omit"},
    {"Subsume_row_locks", "On"},
    {"Read_past_deleted", "On"},
    {"Temp_space_limit_check", "Off"},
    {"Force_view_creation", "Off"},
    {"Dedicated_task", "Off"},
    {"Debug_messages", "Off"},
    {"Optimization_workload", "Mixed"},
    {"ODBC_distinguish_char_and_varchar", "Off"},
    {"Remote_idle_timeout", "15"},
    {"ODBC_describe_binary_as_varbinary", "Off"},
    {"Rollback_on_deadlock", "On"},
    {"Log_deadlocks", "Off"},
    {"Webservice_namespace_host", ""},
    {"UUID_has_hyphens", "On"},
    {"Verify_password_function", ""},
    {"Auto_commit", "Off"},
    {"Auto_refetch", "On"},
    {"Bell", "On"},
    {"Char_OEM_Translation", "Detect"},
    {"Command_delimiter", ";"},
    {"Commit_on_exit", "On"},
    {"Describe_Java_Format", "Varchar"},
    {"Echo", "On"},
    {"Headings", "On"},
    {"Input_format", "ASCII"},
    {"ISQL_log", ""},
    {"NULLS", "(NULL)"},
    {"On_error", "Prompt"},
    {"Output_format", "ASCII"},
    {"Output_length", "0"},
    {"Output_nulls", ""},
    {"Percent_as_comment", "On"},
    {"Quiet", "Off"},
    {"Screen_format", "Text"},
    {"SQLConnect", ""},
    {"SQLStart", ""},
    {"Statistics", "3"},
    {"Truncation_length", "256"},
    {"ISQL_field_separator", ","},
    {"ISQL_escape_character", "\\\\"},
    {"ISQL_quote", "''"},
    {"ISQL_plan", "Graphical"},
    {"ISQL_plan_cursor_writability", "On"},
    {"ISQL_plan_cursor_sensitivity", "ASENSITIVE"},
    {"ISQL_command_timing", "On"},
    {"Verify_all_columns", "Off"},
    {"Delete_old_logs", "Off"},
    {"Qualify_owners", "On"},
    {"Quote_all_identifiers", "Off"},
    {"Replication_error", ""},
    {"Replication_error_piece", ""},
    {"Subscribe_by_remote", "On"},
    {"Verify_threshold", "1000"},
    {"Blob_threshold", "256"},
    {"Compression", "6"},
    {"External_remote_options", "Off"},
    {"Save_remote_passwords", "On"},
    {"DT_Date_Format", "yyyy/mm/dd"},
    {"DT_Time_Format", "hh:nn:ss.Ssssss"},
    {"DT_TimeStamp_Format", "hh:nn:ss.Ssssss yyyy/mm/dd"},
    {"Assume_distinct_servers", "Off"},
};
const size_t kUnloadOptionDefaultCount = sizeof kUnloadOptionDefaults / sizeof kUnloadOptionDefaults[0];
// Adding or dropping a row stops the build until the number here is changed too, so the table
// cannot change size unnoticed.
static_assert(sizeof kUnloadOptionDefaults / sizeof kUnloadOptionDefaults[0] == 159, "159 option defaults");

// With a nonzero quote the name becomes an SQL identifier, and a null name becomes the identifier
// of an empty text. With zero the name goes to appendText just as it came, null included.
void AppendQuotedName(GrowBuffer* out, const char* name, int quote) {
    if (quote != 0)
        AppendSqlIdentifier(out, name != nullptr ? name : "");
    else
        out->appendText(name);
}

namespace {

// Does nothing when no trap is active, so callers finish their cleanup before the call and still
// return a value after it.
void raise_trap() {
    if (IsErrorTrapActive()) RaiseErrorTrap(1);
}

// The first column of the text's first row as a number: 1 with one, 0 with
// no row (NULL reads 0); an error is reported and raises the trap.
int select_number(UnloadConnection* c, const char* text, SQLDA* input, int32_t* value) {
    // The nullable type makes the server use the indicator bound below; the 4 bytes are those of
    // the int32_t it writes to.
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    int16_t null = 0;
    *value = 0;
    out.bind(0, value, &null);
    SQLCA* ca = c->sqlca();
    c->echo(text);
    // The helper returns 0 for an error only; a query without rows goes on to the test for code
    // 100.
    if (ToolSqlSelectRow(ca, text, input, out.get()) == 0) {
        c->fail();
        return 0;
    }
    if (ca->code == 100) return 0;
    // A NULL still counts as a found row: the caller gets 1 with the value 0, while no row gives 0
    // with the value 0.
    if (null < 0) *value = 0;
    return 1;
}

}  // namespace

// Returns 1 for an empty table and 0 for one with rows. An error also gives 0 when no trap is
// active, so 0 alone does not prove that rows exist. With three rows the query yields 1 and the
// function 0; with none the query yields 0 and the function 1.
int IsTableEmpty(UnloadConnection* c, const char* owner, const char* table) {
    GrowBuffer text{};
    // The exists test lets the server stop at the first row, where a count would have to go
    // through a large table. Owner and table are quoted separately, so a dot inside either name is
    // not taken for the separator.
    text.appendText("select if exists(select * from ");
    AppendQuotedName(&text, owner, 1);
    text.appendChar('.');
    AppendQuotedName(&text, table, 1);
    text.appendText(") then 1 else 0 endif");
    text.terminate();
    SQLCA* ca = c->sqlca();
    static const ToolSqlVarDesc kOut[] = {{SQLDA_INT | SQLDA_NULLABLE, 4}};
    ToolStaticSqlda<1> out(kOut);
    int32_t exists = 0;
    int16_t null = 0;
    out.bind(0, &exists, &null);
    // Stays 0 until the prepare hands out a statement number, which is how the cleanup below knows
    // whether there is a statement to drop.
    int16_t number = 0;
    c->echo(text.data);
    // The chain stops at the first step that fails, so the SQLCA still describes that step when
    // the error is reported.
    bool ok = ToolSqlPrepare(ca, text.data, &number) != 0 && ToolSqlDeclareOpen(ca, "c1", &number, nullptr) != 0 &&
              ToolSqlFetchNext(ca, "c1", out.get()) != 0;
    // The statement text is no longer needed once the cursor was tried, and it is freed here so
    // that both the normal return and the trap leave nothing behind.
    text.release();
    // Reported while the SQLCA holds the server's text, then cleaned up.
    if (!ok) c->report();
    // Closing the cursor and dropping the statement write their own status into the same SQLCA.
    // The copy keeps the fetch's outcome for the answer below and is put back for whoever looks at
    // the connection next.
    const SQLCA kept = *ca;
    (void)ToolSqlClose(ca, "c1");
    if (number != 0) (void)ToolSqlDropStatement(ca, &number);
    *ca = kept;
    if (!ok) {
        raise_trap();
        return 0;
    }
    // Only a row fetched with code 0 and a value that is neither NULL nor 0 counts as "has rows";
    // any other outcome of a successful fetch call reads as empty.
    return kept.code == 0 && null >= 0 && exists != 0 ? 0 : 1;
}

// The answer is whether a row came back at all; the table id is fetched only because the query
// needs a column, and is then dropped.
int HasLoginTable(UnloadConnection* c) {
    int32_t id = 0;
    return select_number(c, "SELECT table_id FROM SYS.SYSTABLE\n WHERE table_name = 'SYSLOGIN'\n AND creator = 0",
                         nullptr, &id);
}

// Goes in three steps, each needing the one before: the id of user dbo, a table EXCLUDEOBJECT
// created by that id, and the number of its rows. The catalogue is asked first because counting a
// table that does not exist would be an SQL error and raise the trap, while a missing catalogue
// row is just the answer 0.
int HasExcludeObjects(UnloadConnection* c) {
    int32_t uid = 0;
    if (select_number(c, "SELECT user_id FROM SYS.SYSUSERPERM\n WHERE user_name='dbo'", nullptr, &uid) == 0) return 0;
    static const ToolSqlVarDesc kIn[] = {{SQLDA_INT, 4}};
    ToolStaticSqlda<1> in(kIn);
    // Supplies :uid in the next query. The descriptor points at the local variable, which
    // therefore has to outlive the select.
    in.bind(0, &uid);
    int32_t table = 0;
    if (select_number(c, "SELECT table_id FROM SYS.SYSTABLE\n WHERE table_name = 'EXCLUDEOBJECT' AND creator = :uid",
                      in.get(), &table) == 0)
        return 0;
    int32_t count = 0;
    if (select_number(c, "SELECT COUNT(*) FROM dbo.EXCLUDEOBJECT", nullptr, &count) == 0) return 0;
    // A table that exists but holds no rows gives 0, the same as no table.
    return count != 0 ? 1 : 0;
}

// Fills the table in two passes: first every row of kUnloadOptionDefaults through one prepared
// insert, then statements that correct or remove single rows by name. The second pass has to come
// last, since it works on rows already inserted. For example, Ansi_update_constraints goes in as
// Off and ends as Cursors, and Preserve_source_format goes in and is deleted again. Returns 0 when
// the insert cannot be prepared or a row fails and no trap is active.
int CreateOptionDefaults(UnloadConnection* c, int extraction) {
    (void)c->execute("CREATE TABLE #option_default ( optname char(128) not null, optval long varchar ) ");
    SQLCA* ca = c->sqlca();
    int16_t number = 0;
    static constexpr char kInsert[] = "insert into #option_default values( ?, ? )";
    c->echo(kInsert);
    if (ToolSqlPrepare(ca, kInsert, &number) == 0) {
        c->fail();
        return 0;
    }
    // 129 bytes are the 128 characters of optname and a terminator; the values in the table are
    // short enough for the same size.
    static const ToolSqlVarDesc kIn[] = {{SQLDA_TEXT, 129}, {SQLDA_TEXT, 129}};
    ToolStaticSqlda<2> in(kIn);
    // The insert is prepared once and run for each row with only the pointers changed. Bound
    // values are not parsed as SQL literals, so they arrive character for character: the escape
    // character's row holds two backslashes here and is stored as two, until the update below
    // makes it one.
    for (size_t i = 0; i < kUnloadOptionDefaultCount; ++i) {
        in.bind(0, const_cast<char*>(kUnloadOptionDefaults[i].name));
        in.bind(1, const_cast<char*>(kUnloadOptionDefaults[i].value));
        if (ToolSqlExecute(ca, &number, in.get(), 1) != 0) continue;
        // Reported while the SQLCA holds the server's text, then dropped.
        c->report();
        (void)ToolSqlDropStatement(ca, &number);
        // Comes after the drop, so the prepared statement does not stay behind on the server when
        // the trap ends the unload.
        raise_trap();
        return 0;
    }
    (void)ToolSqlDropStatement(ca, &number);
    // The server reads '\\' as one backslash and '''' as one apostrophe.
    (void)c->execute("update #option_default set optval='\\\\' where optname = 'ISQL_escape_character'");
    (void)c->execute("update #option_default set optval='''' where optname = 'ISQL_quote'");
    (void)c->execute("update #option_default set optval='Cursors' where optname = 'Ansi_update_constraints'");
    if (extraction != 0) (void)c->execute("delete from #option_default where optname = 'Global_autoincrement' ");
    (void)c->execute("delete from #option_default where optname in (  'Preserve_source_format' ) ");
    // Reached only after every insert succeeded. The later statements are not checked here because
    // execute() raises the trap itself on an error.
    return 1;
}
