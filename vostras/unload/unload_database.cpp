// The database-wide writers of the reload script: dbspaces (section 6),
// remote servers with their capabilities and external logins (section 5),
// database and user options (section 23), the synchronisation server's
// properties (section 18) and the messaging repository's rows (section 24),
// the older repository layout rewritten into the current one. Each reads the
// catalogue over its cursor kind of the source connection; SQL failures
// unwind through the connection's error trap. Every value goes into the
// script as an escaped literal and every name as a quoted identifier, so a
// quote or backslash in a setting or a name cannot break the statement.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"
#include "vostra9.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_text.h"
#include "vostras/unload/unload_writers.h"

namespace {

// Two ways to be an extraction: the option bit, or a synchronisation site. Either one makes the
// writers below narrow their queries to the #extract_ temporary tables, or write nothing, so a
// test of the option bit alone would treat a site's extraction as a full unload.
bool extraction(const UnloadContext* c) {
    return (c->parms->options & DB_UNLOAD_EXTRACT) != 0 || c->syncSite != 0;
}

// The name as a quoted identifier, written into the section.
void write_name(UnloadContext* c, int section, const char* name) {
    // The name is quoted in a local buffer first and written in one piece. A null name is quoted
    // as an empty one, so the statement around it keeps an identifier in that place.
    GrowBuffer out{};
    AppendQuotedName(&out, name != nullptr ? name : "", 1);
    // The section writer takes the buffer through %s, so it has to end in a zero byte before the
    // call.
    out.terminate();
    (void)WriteSection(c, section, "%s", out.data != nullptr ? out.data : "\"\"");
    // The buffer belongs to this function; the section writer has to be done with the text before
    // it is released.
    out.release();
}

// The whole column (a long one read on in pieces) as an apostrophe-quoted
// literal, or null.
void write_value(UnloadContext* c, int section, int kind, int column) {
    // NULL goes out as the bare keyword, without apostrophes. That keeps it apart from an empty
    // string, which goes out as ''.
    if (c->source->isNull(kind, column)) {
        (void)WriteSection(c, section, "null");
        return;
    }
    // The value is gathered whole before it is quoted. Numbers take the same way as text: a seqno
    // of 17 is written as '17' and the server converts it when the statement runs. A buffer that
    // got no data stands for the empty string.
    GrowBuffer whole{};
    AppendColumnText(c, kind, column, &whole);
    WriteQuotedText(c, section, whole.data != nullptr ? whole.data : "", '\'', '\\');
    whole.release();
}

// The value and ",", or "null,\n" for NULL (the repository's optional columns).
void write_optional(UnloadContext* c, int section, int kind, int column) {
    // Both branches bring their own comma, so a caller adds none after this call, unlike after
    // write_value. It therefore can't serve for the last value of a list.
    if (c->source->isNull(kind, column)) {
        (void)WriteSection(c, section, "null,\n");
        return;
    }
    write_value(c, section, kind, column);
    (void)WriteSection(c, section, ",");
}

// The options a reload must never set (the server's own or the run's).
bool never_written(const char* option) {
    // Compared by strcmp below, so an entry must have the exact case the catalogue returns; the
    // same name in another case would be written to the script.
    static const char* const kNever[] = {"Upgrade_database_capability", "Return_date_time_as_string",
                                         "Return_java_as_string",       "Time_zone_adjustment",
                                         "Force_view_creation",         "Dedicated_task"};
    for (const char* n : kNever)
        if (strcmp(option, n) == 0) return true;
    return false;
}

// A message of the tools' catalogue with one text, formatted.
void message_text(int32_t id, const char* text, char* buffer, size_t size) {
    const char* argv[] = {text, nullptr};
    // When the message can't be formatted the caller still gets a terminated, empty text. The size
    // test keeps a buffer of no bytes untouched.
    if (ut_msg_format_id_argv(ToolMessages(), id, buffer, size, argv) == 0 && size > 0) buffer[0] = '\0';
}

// The repository row of the open kind 39 (both layouts share its first nine
// columns): the two binary variables, then the insert.
void write_repository_row(UnloadContext* c) {
    // The statement order matters: the insert names @msg_props and @msg_content instead of
    // carrying the binary data, so both must be set before it. WriteMessagingRepository creates
    // them ahead of the first row and drops them after the last.
    constexpr int k = UNLOAD_CURSOR_YELM_REPOS;
    constexpr int s = UNLOAD_SECTION_MESSAGING;
    // The null case needs its own statement. The variables live on from row to row in the reload,
    // so without it a message with no props would get those of the message before it.
    if (c->source->isNull(k, 5)) (void)WriteSection(c, s, "set @msg_props = null\ngo\n");
    else WriteHexColumn(c, s, k, 5, "@msg_props");
    // Same rule for the content: set for every row, to null if need be.
    if (c->source->isNull(k, 7)) (void)WriteSection(c, s, "set @msg_content = null\ngo\n");
    else WriteHexColumn(c, s, k, 7, "@msg_content");
    (void)WriteSection(c, s,
                       "insert into dbo.cv_ym_repository (seqno, msgid, originator,\npriority, expires, props, kind, "
                       "content, contentsize) values(\n");
    // From here the values must follow the column list of the insert: seqno, msgid, originator,
    // priority, expires, props, kind, content, contentsize. Columns 5 and 7 appear as the
    // variables set above.
    write_value(c, s, k, 0);
    (void)WriteSection(c, s, ",");
    write_value(c, s, k, 1);
    (void)WriteSection(c, s, ",");
    // No comma is written after this call, as write_optional has already written it; the same
    // holds for column 4 below.
    write_optional(c, s, k, 2);
    write_value(c, s, k, 3);
    (void)WriteSection(c, s, ",");
    write_optional(c, s, k, 4);
    (void)WriteSection(c, s, "@msg_props,");
    write_value(c, s, k, 6);
    (void)WriteSection(c, s, ",@msg_content,");
    write_value(c, s, k, 8);
    (void)WriteSection(c, s, ")\ngo\n");
}

// The older layout's delivery columns (9 destination, 10 status, 11
// statustime, 12 uploaded) as a row of the delivery table: the client is
// the destination from its second character to before its first backslash.
void write_old_delivery(UnloadContext* c) {
    // Works on the row that cursor 39 still stands on, so it has to run after write_repository_row
    // and before the next fetch.
    constexpr int k = UNLOAD_CURSOR_YELM_REPOS;
    constexpr int s = UNLOAD_SECTION_MESSAGING;
    (void)WriteSection(c, s,
                       "insert into dbo.cv_ym_delivery ( msgid, address, client, status, statustime,\n syncstatus) "
                       "values(\n");
    write_value(c, s, k, 1);
    (void)WriteSection(c, s, ",");
    write_value(c, s, k, 9);
    (void)WriteSection(c, s, ",substr(");
    // The client is worked out by the server at reload, not here. For a destination xjoe\q, locate
    // finds the backslash at 5, the length is 5 - 2 = 3, and substr from position 2 gives joe. The
    // four backslashes in the C++ text are two in the script, which its literals read as one.
    write_value(c, s, k, 9);
    (void)WriteSection(c, s, ", 2, locate(");
    write_value(c, s, k, 9);
    (void)WriteSection(c, s, ", '\\\\' ) - 2 ),\ncase ");
    // The older status words become the numbers of the delivery table, for instance 'received'
    // gives 60. A null or unlisted status falls to the else and gets 1, the same as 'pending'.
    write_value(c, s, k, 10);
    (void)WriteSection(c, s,
                       "\nwhen 'pending' then 1\nwhen 'receiving' then 10\nwhen 'expired' then 30\nwhen 'cancelled' "
                       "then 40\nwhen 'unreceivable' then 50\nwhen 'received' then 60\nelse 1 end,\n");
    write_value(c, s, k, 11);
    (void)WriteSection(c, s, ",");
    // The older uploaded column fills syncstatus, the last name in the column list.
    write_value(c, s, k, 12);
    (void)WriteSection(c, s, ")\ngo\n");
}

// Property rows (msgid, name, value) of kind 41: the value column only when
// there is a value.
void write_property_rows(UnloadContext* c, const char* query) {
    // The query is the caller's, as the value column has a different name in each layout. It must
    // return msgid, name and value in this order, since the columns are read by position.
    constexpr int k = UNLOAD_CURSOR_YELM_MSG_PROPS;
    constexpr int s = UNLOAD_SECTION_MESSAGING;
    c->source->openCursor(k, query);
    while (c->source->fetch(k) == 1) {
        // Decided before anything is written: the column list and the values list must agree on
        // whether there is a third item.
        const bool value = !c->source->isNull(k, 2);
        (void)WriteSection(c, s,
                           value ? "insert into dbo.cv_ym_repository_props( msgid,\n name, value) values("
                                 : "insert into dbo.cv_ym_repository_props( msgid,\n name) values(");
        write_value(c, s, k, 0);
        (void)WriteSection(c, s, ",");
        write_value(c, s, k, 1);
        if (value) {
            (void)WriteSection(c, s, ",");
            write_value(c, s, k, 2);
        }
        (void)WriteSection(c, s, ")\ngo\n");
    }
    c->source->closeCursor(k);
}

}  // namespace

void WriteDbspaces(UnloadContext* context) {
    constexpr int k = UNLOAD_CURSOR_DBSPACES;
    constexpr int s = UNLOAD_SECTION_TABLES;
    // The dbspace with file_id 0 is left out in every case. In an extraction a dbspace is kept
    // only if it holds an extracted table or an index of one; an index can lie in a different
    // dbspace from its table, hence the second EXISTS.
    const char* query = FormatText(
        context, "SELECT dbspace_name, file_name FROM SYS.SYSFILE F WHERE file_id <> 0 %s",
        extraction(context)
            ? "AND ( EXISTS( SELECT E.table_id FROM #extract_tables E, SYS.SYSTABLE T WHERE E.table_id = "
              "T.table_id AND T.file_id = F.file_id AND T.file_id <> 0 ) OR EXISTS( SELECT E.table_id FROM "
              "#extract_tables E, SYS.SYSINDEX I WHERE E.table_id = I.table_id AND I.file_id = F.file_id AND "
              "I.file_id <> 0 ) )"
            : "");
    context->source->openCursor(k, query);
    while (context->source->fetch(k) == 1) {
        // A dbspace the catalogue names no file for cannot be made again.
        if (context->source->isNull(k, 1)) continue;
        (void)WriteSection(context, s, "CREATE DBSPACE ");
        write_name(context, s, context->source->columnText(k, 0));
        (void)WriteSection(context, s, " AS ");
        // The file name goes through the escaping writer because a path may hold backslashes:
        // c:\data\x.db has to stand in the script as 'c:\\data\\x.db'.
        write_value(context, s, k, 1);
        (void)WriteSection(context, s, "\ngo\n");
    }
    context->source->closeCursor(k);
}

// Three passes into one section, in an order the reload depends on: the servers are created first,
// then the capabilities and external logins that refer to them by name.
void WriteRemoteServers(UnloadContext* context) {
    UnloadWriterReached(context, "WriteRemoteServers");
    UnloadConnection* src = context->source;
    constexpr int s = UNLOAD_SECTION_REMOTE_SERVERS;

    src->openCursor(UNLOAD_CURSOR_SERVERS, "SELECT srvname, srvclass, srvinfo, srvreadonly FROM SYS.SYSSERVERS");
    while (src->fetch(UNLOAD_CURSOR_SERVERS) == 1) {
        (void)WriteSection(context, s, "CREATE SERVER ");
        write_name(context, s, src->columnText(UNLOAD_CURSOR_SERVERS, 0));
        (void)WriteSection(context, s, " CLASS ");
        write_value(context, s, UNLOAD_CURSOR_SERVERS, 1);
        (void)WriteSection(context, s, " USING ");
        write_value(context, s, UNLOAD_CURSOR_SERVERS, 2);
        // Only y, in either case, gives READ ONLY; NULL or another value leaves the clause out.
        const char* readonly = src->columnText(UNLOAD_CURSOR_SERVERS, 3);
        (void)WriteSection(context, s, " %s\ngo\n",
                           readonly != nullptr && ut_stricmp(readonly, "y") == 0 ? "READ ONLY" : "");
    }
    src->closeCursor(UNLOAD_CURSOR_SERVERS);

    // The joins turn the server and capability ids into names, as the ids of the reloaded database
    // need not match these. One row, and so one ALTER SERVER, comes back for each capability of
    // each server.
    src->openCursor(UNLOAD_CURSOR_CAPABILITIES,
                    "SELECT srvname, capname, capvalue FROM SYS.SYSSERVERS t_servers, SYS.SYSCAPABILITY t_caps, "
                    "SYS.SYSCAPABILITYNAME t_capname WHERE t_servers.srvid = t_caps.srvid   AND t_caps.capid = "
                    "t_capname.capid ");
    while (src->fetch(UNLOAD_CURSOR_CAPABILITIES) == 1) {
        (void)WriteSection(context, s, "ALTER SERVER ");
        write_name(context, s, src->columnText(UNLOAD_CURSOR_CAPABILITIES, 0));
        (void)WriteSection(context, s, " CAPABILITY ");
        WriteQuotedText(context, s, src->columnText(UNLOAD_CURSOR_CAPABILITIES, 1), '\'', '\\');
        // Written out both ways, t as ON and the rest, NULL included, as OFF, so the reloaded
        // server doesn't depend on the defaults of its class.
        const char* value = src->columnText(UNLOAD_CURSOR_CAPABILITIES, 2);
        (void)WriteSection(context, s, " %s\ngo\n", value != nullptr && ut_stricmp(value, "t") == 0 ? "ON" : "OFF");
    }
    src->closeCursor(UNLOAD_CURSOR_CAPABILITIES);

    constexpr int k = UNLOAD_CURSOR_EXTLOGINS;
    // User and server are again joined to their names, for the script can't refer to either by id.
    src->openCursor(k,
                    "SELECT user_name, srvname, remote_login, remote_password FROM SYS.SYSSERVERS "
                    "t_servers,SYS.SYSEXTERNLOGINS t_logins,SYS.SYSUSERPERM t_user WHERE t_servers.srvid = "
                    "t_logins.srvid AND t_user.user_id = t_logins.user_id ");
    while (src->fetch(k) == 1) {
        (void)WriteSection(context, s, "CREATE EXTERNLOGIN ");
        write_name(context, s, src->columnText(k, 0));
        (void)WriteSection(context, s, " TO ");
        write_name(context, s, src->columnText(k, 1));
        // Without a remote login the statement stops after the server's name, and a password in
        // the row is not looked at, since IDENTIFIED BY is only written behind REMOTE LOGIN.
        const char* login = src->columnTextOrNull(k, 2);
        if (login != nullptr && login[0] != '\0') {
            (void)WriteSection(context, s, " REMOTE LOGIN ");
            write_name(context, s, login);
            // Taken as counted bytes, not as text: the encrypted value is binary and may contain a
            // zero byte, which would cut a C string short. NULL and length 0 both leave out the
            // IDENTIFIED BY clause.
            const sqlda_varying* password = src->isNull(k, 3) ? nullptr : src->columnData(k, 3);
            if (password != nullptr && password->length > 0) {
                (void)WriteSection(context, s, " IDENTIFIED BY ENCRYPTED '");
                // The bytes go out in hex as they are stored, and the keyword ENCRYPTED tells the
                // server so. The apostrophes come from the calls before and after.
                WriteHexValue(context, s, password->bytes, password->length, "");
                (void)WriteSection(context, s, "'");
            }
        }
        (void)WriteSection(context, s, "\ngo\n");
    }
    src->closeCursor(k);
}

void WriteOptions(UnloadContext* context) {
    UnloadWriterReached(context, "WriteOptions");
    UnloadConnection* src = context->source;
    constexpr int k = UNLOAD_CURSOR_OPTIONS;
    constexpr int s = UNLOAD_SECTION_OPTIONS;
    const bool extract = extraction(context);
    // An extraction's users come from the temporary table its set-up makes.
    if (extract && context->extractionTablesReady == 0) return;
    // Has to come before the cursor is opened: the query compares the PUBLIC settings with the
    // #option_default table.
    CreateOptionDefaults(src, extract ? 1 : 0);
    if (context->parms->verbosity == 2) (void)ToolPrintMessage(context->parms->message_callback, UNLOAD_MSG_OPTIONS);
    // PUBLIC settings equal to their default are dropped, while a user's own setting stays even if
    // it equals the default. The column is_public is 0 for PUBLIC and 1 for the others, so the
    // ascending sort puts PUBLIC first. Ordering by user_id next keeps one user's options
    // together, which the headings below rely on.
    const char* query = FormatText(
        context,
        "SELECT u.user_id, u.user_name, \"option\", setting , if u.user_name='PUBLIC' then 0 else 1 endif as "
        "is_public FROM SYS.SYSOPTION o, SYS.SYSUSERPERM u WHERE o.user_id = u.user_id AND (user_name <> 'DBA' OR "
        "\"option\" <> 'Command_delimiter') AND (user_name <> 'PUBLIC' OR not exists  (select * from "
        "#option_default   where optname = o.\"option\"   and   optval = o.setting) ) AND o.\"option\" NOT IN ( "
        "'Thread_count','Thread_swaps','Min_table_size_for_histogram') %s ORDER BY is_public, u.user_id, "
        "\"option\" ",
        extract ? "AND u.user_id IN (SELECT user_id FROM #extract_users) " : "");
    src->openCursor(k, query);
    // The id of the user whose heading was written last, kept as a copy because the column's text
    // changes with the fetch.
    char last_user[32] = "";
    // Needed beside last_user: an empty id would compare equal to its starting value and the first
    // user would get no heading.
    bool first = true;
    while (src->fetch(k) == 1) {
        const char* option = src->columnText(k, 2);
        // Skipped before the heading is considered, so a user with nothing but such options leaves
        // no empty heading in the script.
        if (option == nullptr || never_written(option)) continue;
        const char* user_id = src->columnText(k, 0);
        const char* user = src->columnText(k, 1);
        // A new user_id starts a new group with its comment block. With rows for ids 1, 1, 5 the
        // heading is written at the first and the third row.
        if (first || strcmp(user_id != nullptr ? user_id : "", last_user) != 0) {
            first = false;
            snprintf(last_user, sizeof last_user, "%s", user_id != nullptr ? user_id : "");
            char text[512];
            message_text(UNLOAD_MSG_OPTIONS_OF_USER, user != nullptr ? user : "", text, sizeof text);
            WriteCommentBlock(context, s, text);
        }
        const char* value = src->columnTextOrNull(k, 3);
        const bool is_public = user != nullptr && strcmp(user, "PUBLIC") == 0;
        // An extracted database starts with the Standard login mode whatever the source uses. This
        // only changes a row the query returned; it adds no statement when there is none.
        if (extract && is_public && strcmp(option, "Login_mode") == 0) value = "Standard";
        // The extracted database gets its own id in place of the source's. If none was given, the
        // source's setting is written unchanged.
        if (extract && is_public && strcmp(option, "Global_database_id") == 0 && context->extractedGlobalId[0] != '\0')
            value = context->extractedGlobalId;
        // The script's own literals (these values, the messaging rows after
        // them) are written for the backslash rule On: a setting of the
        // rule itself goes to the database, the reload keeps On.
        if (ut_stricmp(option, "Escape_character") == 0)
            (void)WriteSection(context, s, "SET TEMPORARY OPTION Escape_character = 'On'\ngo\n");
        (void)WriteSection(context, s, "SET OPTION ");
        write_name(context, s, user);
        (void)WriteSection(context, s, ".");
        write_name(context, s, option);
        // The value goes escaped: an apostrophe or a backslash in a setting
        // (ISQL_quote, ISQL_escape_character) would otherwise end the literal.
        (void)WriteSection(context, s, " = ");
        // A null setting is written as the empty literal ''.
        WriteQuotedText(context, s, value != nullptr ? value : "", '\'', '\\');
        (void)WriteSection(context, s, "\ngo\n");
    }
    src->closeCursor(k);
}

void WriteSyncServerProperties(UnloadContext* context) {
    UnloadWriterReached(context, "WriteSyncServerProperties");
    // Extractions carry none of these properties, and leave before the tables are probed.
    if (extraction(context)) return;
    UnloadConnection* src = context->source;
    // Each table probed first: one that is missing is as empty as one
    // without rows, not a failure of the whole unload.
    bool any_rows = false;
    // The existence test must stand first, as the emptiness test reads the table. Once one table
    // has rows the rest are not probed. If all three are missing or empty nothing is written, even
    // when cv_property itself has rows.
    for (const char* table : {"cv_user", "cv_script", "cv_subscription"})
        any_rows = any_rows || (TableExists(context, "dbo", table) && IsTableEmpty(src, "dbo", table) == 0);
    if (!any_rows) return;
    constexpr int k = UNLOAD_CURSOR_CORRIVOX;
    constexpr int s = UNLOAD_SECTION_SYNC_PROPERTIES;
    src->openCursor(k, "SELECT component_name, property_set_name, property_name, property_value from cv_property ");
    while (src->fetch(k) == 1) {
        (void)WriteSection(context, s, "CALL dbo.cv_add_property( ");
        // The arguments are positional, so the order of the SELECT is the order of the procedure's
        // parameters. A NULL keeps its place as the keyword null.
        for (int i = 0; i < 4; ++i) {
            if (i > 0) (void)WriteSection(context, s, ", ");
            write_value(context, s, k, i);
        }
        (void)WriteSection(context, s, " )\ngo\n");
    }
    src->closeCursor(k);
    (void)src->commit();
}

void WriteMessagingRepository(UnloadContext* context) {
    UnloadWriterReached(context, "WriteMessagingRepository");
    UnloadConnection* src = context->source;
    constexpr int s = UNLOAD_SECTION_MESSAGING;
    if (context->parms->verbosity == 2)
        (void)ToolPrintMessage(context->parms->message_callback, UNLOAD_MSG_MESSAGING_REPOSITORY);
    // Chooses the layout for the whole function. The current one has a delivery table of its own;
    // the older one holds the delivery columns in the repository row.
    const bool current = context->hasYmDelivery != 0;
    (void)WriteSection(context, s, "create variable @msg_props long binary\ngo\n");
    (void)WriteSection(context, s, "create variable @msg_content long binary\ngo\n");

    // Both queries start with the same nine columns, which lets write_repository_row serve both.
    // The older one adds destination, status, statustime and uploaded as columns 9 to 12.
    constexpr int r = UNLOAD_CURSOR_YELM_REPOS;
    src->openCursor(r, current ? "SELECT seqno, msgid, originator, priority, expires,\nprops,kind, content, "
                                 "contentsize\nFROM dbo.cv_ym_repository\n"
                               : "SELECT seqno, msgid, originator, priority, expires,\nprops,kind, content, "
                                 "contentsize, destination, status,\nstatustime, uploaded\nFROM "
                                 "dbo.cv_ym_repository\n");
    while (src->fetch(r) == 1) {
        write_repository_row(context);
        // One older row gives two inserts, the message and then its delivery, both carrying the
        // same msgid.
        if (!current) write_old_delivery(context);
    }
    src->closeCursor(r);

    if (current) {
        constexpr int d = UNLOAD_CURSOR_YELM_DELIVERY;
        src->openCursor(d, "SELECT msgid, address, client, status, statustime,\nsyncstatus, last_modified\nFROM "
                           "dbo.cv_ym_delivery\n");
        while (src->fetch(d) == 1) {
            (void)WriteSection(context, s,
                               "insert into dbo.cv_ym_delivery ( msgid, address, client, status, statustime,\n"
                               "syncstatus, last_modified ) values(\n");
            // A straight copy: the seven columns are selected in the order of the insert's column
            // list, so the two lists must be changed together.
            for (int i = 0; i < 7; ++i) {
                if (i > 0) (void)WriteSection(context, s, ",");
                write_value(context, s, d, i);
            }
            (void)WriteSection(context, s, ")\ngo\n");
        }
        src->closeCursor(d);
        write_property_rows(context, "SELECT msgid, name, value\nFROM dbo.cv_ym_repository_props\n");
    } else {
        // The older layout calls the column stringval; by position it still lands in the value
        // column of the insert.
        write_property_rows(context, "SELECT msgid, name, stringval\nFROM dbo.cv_ym_repository_props\n");
        constexpr int g = UNLOAD_CURSOR_YELM_GLOBAL_PROPS;
        src->openCursor(g, "SELECT name, stringval\nFROM dbo.cv_ym_global_props\n");
        while (src->fetch(g) == 1) {
            // As with the message properties, a property without a value is inserted by name
            // alone, leaving the value column to its default.
            const bool value = !src->isNull(g, 1);
            (void)WriteSection(context, s,
                               value ? "insert into dbo.cv_ym_global_props(\n name, value) values("
                                     : "insert into dbo.cv_ym_global_props(\n name) values(");
            write_value(context, s, g, 0);
            if (value) {
                (void)WriteSection(context, s, ",");
                write_value(context, s, g, 1);
            }
            (void)WriteSection(context, s, ")\ngo\n");
        }
        src->closeCursor(g);
    }

    (void)WriteSection(context, s, "drop variable @msg_props\ngo\n");
    (void)WriteSection(context, s, "drop variable @msg_content\ngo\n");
}
