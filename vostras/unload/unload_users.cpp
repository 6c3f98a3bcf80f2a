// The users' statements of the reload script (unload_users.h): connect,
// authorities, memberships, the administrator's password, integrated
// logins, and table and column permissions. Names are written as quoted
// identifiers and the texts queries compare with as literals, whatever
// they hold.
#include "vostras/unload/unload_users.h"

#include <cstring>
#include <initializer_list>

#include "utils/ut_keywords.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_text.h"
#include "vostras/unload/unload_writers.h"

namespace {

// A buffer freed when it goes.
struct Text {
    GrowBuffer b{};
    ~Text() { b.release(); }
    // The text is terminated before the pointer is read, and the pointer serves only until the
    // next append or the end of this Text. A buffer that never got storage gives "" instead of
    // null, so callers can pass the result on unchecked.
    const char* c_str() {
        b.terminate();
        return b.data != nullptr ? b.data : "";
    }
};

// True only for exactly one letter, "Y" or "y". Null, "", "N", "G" and longer words such as "Yes"
// all give false.
bool yes(const char* flag) { return flag != nullptr && (flag[0] == 'Y' || flag[0] == 'y') && flag[1] == '\0'; }

// A null name is written as an empty quoted identifier, so callers may hand over a column or
// parameter without testing it first.
void name(GrowBuffer* out, const char* text) { AppendQuotedName(out, text != nullptr ? text : "", 1); }

// The statement goes in as an argument of "%s" and not as the format, so a percent sign in a user
// or table name is written as it stands.
void put(UnloadContext* context, int section, Text* text) { WriteSection(context, section, "%s", text->c_str()); }

// Tests the extraction option alone. A run for a synchronisation site is a separate condition
// (syncSite), which callers that treat both alike add themselves.
bool extraction(const UnloadContext* context) {
    return context->parms != nullptr && (context->parms->options & DB_UNLOAD_EXTRACT) != 0;
}

// The flag is read again through its pointer at each call, so a stop set while users are being
// written is seen before the next one.
bool stop_asked(const UnloadContext* context) {
    return context->stopRequest != nullptr && *context->stopRequest != 0;
}

// A password of a catalogue row: hashed bytes or plain text.
struct Password {
    // Tells a user without a password from one whose password is empty: both leave bytes with
    // length 0.
    bool given = false;
    GrowBuffer bytes{};
    ~Password() { bytes.release(); }
    // Replaces whatever was held before. The bytes are kept here because replace_dba needs them
    // after the users' cursor has been closed.
    void take(const sqlda_varying* v) {
        given = v != nullptr;
        bytes.length = 0;
        if (v != nullptr) bytes.appendBytes(v->length, v->bytes);
    }
};

// " IDENTIFIED BY " and the password (ENCRYPTED and \xHH per byte when the
// catalogue keeps hashes, else a quoted identifier: its double quotes
// doubled), then the end of the statement; just the end without a password.
void put_identified(UnloadContext* context, int section, Text* head, const void* password, size_t length) {
    // The null pointer decides, not the length: a password that is there but has length 0 still
    // gets its IDENTIFIED BY clause.
    if (password == nullptr) {
        head->b.appendText("\ngo\n");
        return put(context, section, head);
    }
    head->b.appendText(" IDENTIFIED BY ");
    // The hexadecimal digits go straight into the section and not through head, so head must be
    // written first and the closing quote last. Another order would scatter the pieces of the
    // statement.
    if (context->hasEncryptedPasswords != 0) {
        head->b.appendText("ENCRYPTED '");
        put(context, section, head);
        WriteHexValue(context, section, password, length, "");
        WriteSection(context, section, "'\ngo\n");
        return;
    }
    // The password arrives as bytes with a length, while name() takes a terminated string; the
    // copy supplies the terminator.
    Text plain;
    plain.b.appendBytes(length, password);
    name(&head->b, plain.c_str());
    head->b.appendText("\ngo\n");
    put(context, section, head);
}

// GRANT CONNECT TO "user" IDENTIFIED BY "password" in the section.
void grant_plain(UnloadContext* context, int section, const char* user, const char* password) {
    Text t;
    t.b.appendText("GRANT CONNECT TO ");
    name(&t.b, user);
    t.b.appendText(" IDENTIFIED BY ");
    name(&t.b, password);
    t.b.appendText("\ngo\n");
    put(context, section, &t);
}

// The user named as the administrator: the default password in section 0
// (with its id when ids are kept and no user DBA came before), so the
// script can connect as it; its own password in section 22. The password is
// remembered for the end when no user DBA came before.
void write_administrator(UnloadContext* context, const char* user, const char* userId, const sqlda_varying* password,
                         bool dba_seen, bool keep_ids, const char* default_password, Password* remembered) {
    Text head;
    head.b.appendText("GRANT CONNECT TO ");
    name(&head.b, user);
    // The caller sets dba_seen before it comes here, so an administrator who is DBA itself never
    // enters this branch: nothing is remembered, and no id is written. With ids kept, a user ann
    // with id 101 and default password KWT gives GRANT CONNECT TO "ann"  AT  101 IDENTIFIED BY
    // "KWT".
    if (!dba_seen && password != nullptr) {
        head.b.appendText(keep_ids ? "  AT  " : "  ");
        if (keep_ids) head.b.appendText(userId != nullptr ? userId : "");
        remembered->take(password);
    }
    head.b.appendText(" IDENTIFIED BY ");
    // The default password goes in even when the user has none in the catalogue; the statement for
    // the last section, built below, restores the real state.
    name(&head.b, default_password);
    head.b.appendText("\ngo\n");
    put(context, UNLOAD_SECTION_USERS, &head);
    Text last;
    last.b.appendText("GRANT CONNECT TO ");
    name(&last.b, user);
    // Without a password put_identified adds only the line end and "go", so the statement is a
    // bare GRANT CONNECT TO with the name.
    if (password == nullptr) last.b.appendText(" ");
    put_identified(context, UNLOAD_SECTION_PASSWORDS, &last, password != nullptr ? password->bytes : nullptr,
                   password != nullptr ? password->length : 0);
}

// Without a user DBA the new database's DBA goes: the administrator takes
// the default password, the script connects as it, revokes DBA, and gives
// the administrator its own password back (none when it had none).
void replace_dba(UnloadContext* context, const char* dba_name, const char* default_password,
                 const Password& remembered) {
    constexpr int s = UNLOAD_SECTION_PASSWORDS;
    // The users' loop has already put the administrator's own password into this same section, so
    // the default must be set again here or the CONNECT below would offer the wrong one.
    grant_plain(context, s, dba_name, default_password);
    // The connection string's items as a writer of them quotes them, so a
    // ";" in the name adds no keyword; then the whole as a literal.
    const a_cs_keyword* user_row = &i_cs_ConnKeywords[CS_CONN_USERID];
    const a_cs_keyword* password_row = &i_cs_ConnKeywords[CS_CONN_PASSWORD];
    GrowBuffer items{};
    // The two extra bytes are the ";" between the items and the closing zero. Each i_cs_PutItem
    // call returns the place after what it wrote, so the next piece follows directly.
    char* at = items.reserve(i_cs_WrittenItemSize(user_row, dba_name) + 1 +
                             i_cs_WrittenItemSize(password_row, default_password) + 1);
    at = i_cs_PutItem(at, user_row, dba_name);
    *at++ = ';';
    at = i_cs_PutItem(at, password_row, default_password);
    *at = '\0';
    WriteSection(context, s, "CONNECT USING ");
    WriteQuotedText(context, s, items.data, '\'', '\\');
    items.release();
    // A new connection ends the script's temporary setting of the
    // backslash rule: the script sets it again.
    WriteSection(context, s, "\ngo\n%sREVOKE CONNECT FROM \"DBA\"\ngo\n", reload_script::kRuleOnStatement);
    // This comes last because the CONNECT USING above depends on the default password still being
    // in force.
    Text last;
    last.b.appendText("GRANT CONNECT TO ");
    name(&last.b, dba_name);
    const char* password = nullptr;
    // Given but without storage means an empty password, passed as "" so that put_identified does
    // not take it for a missing one.
    if (remembered.given) password = remembered.bytes.data != nullptr ? remembered.bytes.data : "";
    put_identified(context, s, &last, password, remembered.bytes.length);
}

// The replication server's own objects a new database must not keep: each
// mw_ row of EXCLUDEOBJECT dropped from mw_systabgroup when it is there.
void drop_replication_objects(UnloadContext* context) {
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_MWOBJECTS;
    s->openCursor(k, "select name,type from dbo.EXCLUDEOBJECT where name like 'mw_%'");
    while (s->fetch(k) == 1) {
        const char* object = s->columnText(k, 0);
        const char* type = s->columnTextOrNull(k, 1);
        // Only the type "P", in either case, means a procedure; a row with any other type, or with
        // a null one, is dropped as a table.
        const bool procedure = type != nullptr && ut_stricmp(type, "P") == 0;
        Text t;
        t.b.appendText(procedure ? "if exists( select * from SYS.SYSPROCEDURE where proc_name = "
                                 : "if exists( select * from SYS.SYSTABLE where table_name = ");
        // The object's name is needed in two forms: a literal here, where the catalogue is asked
        // for it, and a quoted identifier in the DROP below. The creator 4 in the test is the id
        // WriteSystemUserScripts expects for mw_systabgroup.
        AppendQuotedText(context, &t.b, object, '\'', '\\');
        t.b.appendText(procedure ? " and creator=4) then \n    drop procedure mw_systabgroup."
                                 : " and creator=4) then \n    drop table mw_systabgroup.");
        name(&t.b, object);
        t.b.appendText(" \nend if\ngo\n");
        put(context, UNLOAD_SECTION_PASSWORDS, &t);
    }
    s->closeCursor(k);
}

}  // namespace

void WriteGrantConnect(UnloadContext* context, const char* user, const char* userId, const void* password,
                       size_t passwordLength, int keepIds) {
    // Only the opening of the statement is built here; put_identified chooses between hash, plain
    // text and no password and ends it. The id goes in bare, without quotes, so it must be the
    // text of a number.
    Text head;
    head.b.appendText("GRANT CONNECT TO ");
    name(&head.b, user);
    head.b.appendText(keepIds != 0 ? "  AT  " : "  ");
    if (keepIds != 0) head.b.appendText(userId != nullptr ? userId : "");
    put_identified(context, UNLOAD_SECTION_USERS, &head, password, passwordLength);
}

void WriteAuthorities(UnloadContext* context, const char* userId, const char* user, const char* resource,
                      const char* dba, const char* schedule, const char* remoteDba, const char* group) {
    if (context->hasGroups != 0 && yes(group)) {
        Text t;
        t.b.appendText("GRANT GROUP TO ");
        name(&t.b, user);
        t.b.appendText("\ngo\n");
        put(context, UNLOAD_SECTION_USERS, &t);
    }
    // The order of this table is the order of the words in the GRANT. Flags 'Y', 'N', 'y', 'N'
    // give "RESOURCE, SCHEDULE", since yes() takes both cases.
    const struct {
        const char* flag;
        const char* word;
    } kAuthorities[] = {{resource, "RESOURCE"}, {dba, "DBA"}, {schedule, "SCHEDULE"}, {remoteDba, "REMOTE DBA"}};
    Text list;
    for (const auto& a : kAuthorities) {
        if (!yes(a.flag)) continue;
        if (list.b.length != 0) list.b.appendText(", ");
        list.b.appendText(a.word);
    }
    // The list's length serves twice: above it decides on the comma, here it keeps a user without
    // any authority from getting an empty GRANT.
    if (list.b.length != 0) {
        Text t;
        t.b.appendText("GRANT ");
        t.b.appendText(list.c_str());
        t.b.appendText(" TO ");
        name(&t.b, user);
        t.b.appendText("\ngo\n");
        put(context, UNLOAD_SECTION_USERS, &t);
    }
    // The memberships are read through a cursor of their own, so the users' cursor stays on the
    // row this call was made for.
    if (context->hasGroups != 0) WriteGroupMemberships(context, userId, user);
}

void WriteGroupMemberships(UnloadContext* context, const char* userId, const char* user) {
    UnloadConnection* s = context->source;
    Text q;
    q.b.appendText(
        "SELECT group_id.user_name FROM SYS.SYSUSERPERM group_id, SYS.SYSGROUP, SYS.SYSUSERPERM u WHERE "
        " group_id.user_id = SYS.SYSGROUP.group_id AND u.user_id = group_member AND group_member = ");
    q.b.appendText(userId != nullptr ? userId : "0");
    // PUBLIC is left out for every member. The OR drops one more pair only: the group SYS when the
    // member is the row generator's owner. Another user's membership in SYS is still written.
    q.b.appendText(" AND group_id.user_name <> 'PUBLIC' AND (u.user_name <> ");
    // A literal, so an apostrophe in the owner's name cannot end it.
    AppendSqlLiteral(&q.b, context->rowGeneratorOwner != nullptr ? context->rowGeneratorOwner : "");
    q.b.appendText(" OR group_id.user_name <> 'SYS') ");
    // An extraction carries over only the listed users, so a membership in a group outside that
    // list would name a user the new database does not get.
    if (extraction(context)) q.b.appendText("AND group_id.user_id IN (SELECT user_id FROM #extract_users) ");
    if (s->openCursor(UNLOAD_CURSOR_GROUPS, q.c_str()) == 0) return;
    const bool dbo = user != nullptr && ut_stricmp(user, "dbo") == 0;
    while (s->fetch(UNLOAD_CURSOR_GROUPS) != 0) {
        // The rows are read and passed over instead of leaving the loop, so the cursor is closed
        // below in the same way for dbo as for other users.
        if (dbo) continue;
        Text t;
        t.b.appendText("GRANT MEMBERSHIP IN GROUP ");
        name(&t.b, s->columnText(UNLOAD_CURSOR_GROUPS, 0));
        t.b.appendText(" TO ");
        name(&t.b, user);
        t.b.appendText("\ngo\n");
        // A group may have a higher id than its member, so its own GRANT CONNECT may not be
        // written yet at this point. A section apart from the users' keeps the membership from
        // standing among them ahead of it.
        put(context, UNLOAD_SECTION_MEMBERSHIPS, &t);
    }
    s->closeCursor(UNLOAD_CURSOR_GROUPS);
}

void WriteSystemUserScripts(UnloadContext* context) {
    UnloadConnection* s = context->source;
    static const struct {
        const char* user;
        const char* id;
        const char* script;
    } kSystemUsers[] = {{"mw_systabgroup", "4", "mwtab.sql"}, {"QV_DEBUG", "5", "qvdebug.sql"}};
    // The same cursor serves both rounds, so each must close it before the next opens it. A cursor
    // that fails to open ends the whole function, the second user included.
    for (const auto& u : kSystemUsers) {
        Text q;
        q.b.appendText("SELECT user_id FROM SYS.SYSUSERPERM WHERE SYS.SYSUSERPERM.user_name = ");
        AppendSqlLiteral(&q.b, u.user);
        if (s->openCursor(UNLOAD_CURSOR_USERS, q.c_str()) == 0) return;
        // The column is read only when a row came. A QV_DEBUG with id 7 counts as out of place
        // just like a missing one, because "7" differs from "5": it is revoked and qvdebug.sql
        // makes it again.
        const bool in_place =
            s->fetch(UNLOAD_CURSOR_USERS) != 0 && strcmp(s->columnText(UNLOAD_CURSOR_USERS, 0), u.id) == 0;
        s->closeCursor(UNLOAD_CURSOR_USERS);
        if (in_place) continue;
        Text revoke;
        revoke.b.appendText("REVOKE CONNECT FROM ");
        name(&revoke.b, u.user);
        revoke.b.appendText("\ngo\n");
        put(context, UNLOAD_SECTION_USERS, &revoke);
        WriteSection(context, UNLOAD_SECTION_SYSTEM_SCRIPTS, "qv_exec_script( '%s' ) \ngo\n", u.script);
    }
}

void WriteUsers(UnloadContext* context, const char* dbaName, const char* dbaPassword) {
    UnloadWriterReached(context, "WriteUsers");
    // A synchronisation site's run is filtered like an extraction, though extraction() itself does
    // not report it.
    const bool extract = extraction(context) || context->syncSite != 0;
    // An extraction's users and dbspaces are those its set-up lists.
    if (extract && context->extractionTablesReady == 0) return;
    UnloadConnection* s = context->source;
    const char* dba_name = dbaName != nullptr ? dbaName : "DBA";
    const char* default_password = dbaPassword != nullptr ? dbaPassword : "KWT";
    // Ids are kept only for a full unload of a database that takes part in replication, never for
    // an extraction or a synchronisation site.
    const bool keep_ids = context->hasPublications != 0 && !extract && context->replicationState != 0;
    // This must run before the main query opens, because it uses the same users' cursor.
    if (keep_ids) WriteSystemUserScripts(context);
    WriteDbspaces(context);

    const bool newer = context->hasGroups != 0;
    // The columns are read by position below: 0 id, 1 name, 2 password, 3 to 6 the authorities, 7
    // remarks, 8 group flag. The constant 'N' takes the place of a missing remotedbaauth so that
    // the later positions hold. The order by user_id settles whether DBA comes before the
    // administrator, which write_administrator depends on.
    const char* query =
        FormatText(context,
                   "SELECT user_id, user_name, password, resourceauth, dbaauth, scheduleauth, %s %s %s FROM "
                   "SYS.SYSUSERPERM %s ORDER BY user_id ",
                   context->hasRemoteTypes != 0 ? "remotedbaauth" : "'N'", newer ? ", remarks" : "",
                   newer ? ", user_group " : "",
                   extract ? "WHERE user_id IN (SELECT user_id FROM #extract_users) " : "");
    const int options = context->parms->extract_options;
    // The same test guards WriteUserProcedures in the loop; change both together, or the sections
    // get a SETUSER without procedures or the reverse. It stands before the loop so that it
    // precedes what the users' procedures add.
    if (context->hasProcedures != 0 && (!extract || (options & DB_EXTRACT_NO_PROCEDURES) == 0)) {
        WriteSetuser(context, UNLOAD_SECTION_FUNCTIONS, dba_name);
        WriteSetuser(context, UNLOAD_SECTION_PROCEDURES, dba_name);
    }
    constexpr int k = UNLOAD_CURSOR_USERS;
    bool dba_seen = false;
    Password remembered;
    s->openCursor(k, query);
    // Set only when the fetch itself ends the loop. A stop request leaves it false, and the step
    // that revokes DBA is then skipped.
    bool whole = false;
    for (;;) {
        if (stop_asked(context)) break;
        if (s->fetch(k) != 1) {
            whole = true;
            break;
        }
        const char* id = s->columnText(k, 0);
        const char* user = s->columnText(k, 1);
        // The report comes before the system users are passed over, so they are announced too.
        if (context->parms->verbosity == 2) {
            const char* texts[1] = {user};
            (void)ReportUnloadMessage(context, context->parms->message_callback, UNLOAD_MSG_USER, 1, texts);
        }
        // This test ignores case and must precede the comparison with the administrator's name,
        // which does not. With no name given the administrator is "DBA", so its own row sets the
        // flag first and no REVOKE follows.
        if (ut_stricmp(user, "DBA") == 0) dba_seen = true;
        // These four get no statements here. The last two are handled by WriteSystemUserScripts,
        // and only when ids are kept.
        if (strcmp(user, "SYS") == 0 || strcmp(user, "PUBLIC") == 0 || strcmp(user, "mw_systabgroup") == 0 ||
            strcmp(user, "QV_DEBUG") == 0)
            continue;
        // A null column becomes a null pointer, which means "no password" all the way down to
        // put_identified. The pointer belongs to the current row and must be used before the next
        // fetch.
        const sqlda_varying* password = s->isNull(k, 2) ? nullptr : s->columnData(k, 2);
        if (strcmp(user, dba_name) == 0) {
            write_administrator(context, user, id, password, dba_seen, keep_ids, default_password, &remembered);
        } else {
            WriteGrantConnect(context, user, id, password != nullptr ? password->bytes : nullptr,
                              password != nullptr ? password->length : 0, keep_ids ? 1 : 0);
        }
        // The administrator's comment too: it is the catalogue's as much as
        // any other user's.
        WriteCommentOn(context, UNLOAD_SECTION_USERS, k, 7, "USER", user, nullptr, nullptr);
        WriteAuthorities(context, id, user, s->columnTextOrNull(k, 3), s->columnTextOrNull(k, 4),
                         s->columnTextOrNull(k, 5), s->columnTextOrNull(k, 6),
                         newer ? s->columnTextOrNull(k, 8) : nullptr);
        if (context->hasProcedures != 0) {
            // This writer and those after it run while the users' cursor is on this row. They must
            // not reopen it: id and user come from it, and the loop goes on from there.
            if (!extract || (options & DB_EXTRACT_NO_PROCEDURES) == 0) WriteUserProcedures(context, id, user);
            if (!extract || (options & DB_EXTRACT_NO_TRIGGERS) == 0) WriteUserTriggers(context, id, user);
        }
        if (context->hasUserTypes != 0) {
            WriteUserMessages(context, id, user);
            WriteUserDomains(context, id, user);
        }
    }
    s->closeCursor(k);
    // A run stopped early has not seen every user: DBA may be among those
    // left, and must not be revoked.
    if (!dba_seen && whole) replace_dba(context, dba_name, default_password, remembered);
    // The table mw_lastcommit is taken as the sign that the replication server's objects are
    // there. The drops share a section with replace_dba's statements and must follow them, so they
    // run after the reconnection.
    if (TableExists(context, "dbo", "mw_lastcommit")) drop_replication_objects(context);
    WriteSection(context, UNLOAD_SECTION_PROCEDURES, "call dbo.qv_recompile_views(0)\ngo\n\n");
}

void WriteIntegratedLogins(UnloadContext* context) {
    UnloadWriterReached(context, "WriteIntegratedLogins");
    // Only a full unload carries integrated logins; extractions and synchronisation sites get
    // none.
    if (extraction(context) || context->syncSite != 0) return;
    UnloadConnection* s = context->source;
    if (HasLoginTable(s) == 0) return;
    if (context->parms->verbosity == 2)
        (void)ToolPrintMessage(context->parms->message_callback, UNLOAD_MSG_INTEGRATED_LOGINS);
    constexpr int k = UNLOAD_CURSOR_SYSLOGIN;
    // The join pairs each login with the user it maps to, so a login whose login_uid matches no
    // user yields no row and no statement.
    s->openCursor(k,
                  "SELECT l.integrated_login_id, u.user_name, l.remarks FROM SYS.SYSLOGIN l, SYS.SYSUSERPERM u WHERE "
                  "l.login_uid = u.user_id");
    while (s->fetch(k) == 1) {
        const char* login = s->columnText(k, 0);
        Text t;
        t.b.appendText("GRANT INTEGRATED LOGIN TO ");
        name(&t.b, login);
        t.b.appendText(" AS USER ");
        name(&t.b, s->columnText(k, 1));
        t.b.appendText("\ngo\n");
        put(context, UNLOAD_SECTION_INTEGRATED_LOGINS, &t);
        WriteCommentOn(context, UNLOAD_SECTION_INTEGRATED_LOGINS, k, 2, "LOGIN", login, nullptr, nullptr);
    }
    s->closeCursor(k);
}

void WriteTablePermissions(UnloadContext* context, const char* tableId, int section) {
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_TABLEPERMS;
    // Positions used below: 0 owner, 1 table, 3 grantee, 5 to 10 the privilege flags, 11 grantor.
    // Position 10 is referenceauth or indexauth, whichever the catalogue has, and is written as
    // REFERENCES in both cases.
    const char* query = FormatText(
        context,
        "SELECT c.user_name, table_name, table_id, grantee.user_name, grantee, selectauth, insertauth, deleteauth, "
        "updateauth, alterauth, %s, grantor.user_name FROM SYS.SYSUSERPERM c, SYS.SYSTABLE, SYS.SYSTABLEPERM, "
        "SYS.SYSUSERPERM grantee, SYS.SYSUSERPERM grantor WHERE  c.user_id = SYS.SYSTABLE.creator AND "
        "SYS.SYSTABLE.table_id = SYS.SYSTABLEPERM.stable_id AND SYS.SYSTABLEPERM.grantee = grantee.user_id AND "
        "SYS.SYSTABLEPERM.grantor = grantor.user_id AND table_id = %s %sORDER BY grantor",
        context->hasReferenceAuth != 0 ? "referenceauth" : "indexauth", tableId != nullptr ? tableId : "0",
        extraction(context)
            ? "AND EXISTS (SELECT user_id from #extract_users WHERE user_id = SYS.SYSTABLEPERM.grantee)"
            : "");
    // The order must match columns 5 to 10 of the query, since the loop pairs entry i with column
    // 5 + i.
    static const char* const kPrivileges[] = {"SELECT", "INSERT", "DELETE", "UPDATE", "ALTER", "REFERENCES"};
    s->openCursor(k, query);
    while (s->fetch(k) == 1) {
        // One catalogue row can need two statements, as WITH GRANT OPTION covers a whole GRANT.
        // SELECT 'Y', INSERT 'G' and UPDATE 'Y' give "SELECT, UPDATE" in plain and "INSERT" in
        // grantable.
        Text plain, grantable;
        for (int i = 0; i < 6; ++i) {
            const char* flag = s->columnTextOrNull(k, 5 + i);
            // No letter grants nothing, as 'N' does.
            if (flag == nullptr || flag[0] == '\0' || ut_stricmp(flag, "N") == 0) continue;
            // "G" in either case means the grantee may pass the privilege on; any other letter
            // that got past the test above counts as a plain grant.
            GrowBuffer& list = ut_stricmp(flag, "G") == 0 ? grantable.b : plain.b;
            if (list.length != 0) list.appendText(", ");
            list.appendText(kPrivileges[i]);
        }
        for (Text* list : {&plain, &grantable}) {
            if (list->b.length == 0) continue;
            Text t;
            t.b.appendText("GRANT ");
            t.b.appendText(list->c_str());
            t.b.appendText(" ON ");
            name(&t.b, s->columnText(k, 0));
            t.b.appendChar('.');
            name(&t.b, s->columnText(k, 1));
            t.b.appendText(" TO ");
            name(&t.b, s->columnText(k, 3));
            // The grantable ones keep their grantor too: without FROM the
            // reload's own user would become it.
            t.b.appendText(list == &plain ? "  FROM " : " WITH GRANT OPTION FROM ");
            name(&t.b, s->columnText(k, 11));
            t.b.appendText("\ngo\n");
            put(context, section, &t);
        }
    }
    s->closeCursor(k);
    // The column permissions reuse this function's cursor, so it has to be closed before the call.
    WriteColumnPermissions(context, tableId, section);
}

void WriteColumnPermissions(UnloadContext* context, const char* tableId, int section) {
    UnloadConnection* s = context->source;
    // Without privilege types the catalogue's column rows are all treated as UPDATE: the query
    // supplies the constant 8, and the grant option is derived from updateauth in SYSTABLEPERM.
    const bool typed = context->hasColumnPrivilegeType != 0;
    const char* table_id = tableId != nullptr ? tableId : "0";
    constexpr int k = UNLOAD_CURSOR_TABLEPERMS;
    // DISTINCT folds the rows of single columns into one row per grantor, grantee, type and grant
    // option; the column names are fetched separately below. Positions: 0 owner, 1 table, 2
    // grantable, 3 and 4 the grantee's name and id, 5 and 6 the grantor's, 7 the type.
    const char* query = FormatText(
        context,
        "SELECT DISTINCT c.user_name, table_name, %s grantee.user_name, grantee, grantor.user_name, grantor, %s "
        "FROM SYS.SYSUSERPERM c, SYS.SYSTABLE, SYS.SYSCOLPERM, SYS.SYSUSERPERM grantee, SYS.SYSUSERPERM grantor "
        "WHERE  c.user_id = SYS.SYSTABLE.creator AND SYS.SYSTABLE.table_id = SYS.SYSCOLPERM.table_id AND "
        "SYS.SYSCOLPERM.grantee = grantee.user_id AND SYS.SYSCOLPERM.grantor = grantor.user_id AND "
        "SYS.SYSTABLE.table_id = %s %sORDER BY grantor",
        typed ? "is_grantable, "
              : "(SELECT IF updateauth='G' THEN 'Y' ELSE 'N' ENDIF FROM SYS.SYSTABLEPERM WHERE "
                "stable_id=SYS.SYSTABLE.table_id   AND SYS.SYSTABLEPERM.grantee=grantee   AND "
                "SYS.SYSTABLEPERM.grantor=grantor   AND SYS.SYSTABLEPERM.updateauth IN ('Y','G')   AND "
                "SYS.SYSTABLEPERM.updatecols='Y'), ",
        typed ? "privilege_type " : "8 ", table_id,
        extraction(context)
            ? "AND EXISTS (SELECT user_id from #extract_users WHERE user_id = SYS.SYSCOLPERM.grantee)"
            : "");
    s->openCursor(k, query);
    while (s->fetch(k) == 1) {
        // A missing type is no known type; a missing grant option is none.
        const char* type = s->columnTextOrNull(k, 7);
        if (type == nullptr) type = "";
        const char* grantable = s->columnTextOrNull(k, 2);
        if (grantable == nullptr) grantable = "N";
        Text t;
        t.b.appendText("GRANT ");
        // The type is compared as text: "1" is SELECT, "8" UPDATE and "16" REFERENCE. For any
        // other value the statement is still completed, with its columns and names, so whoever
        // edits the script sees what was granted.
        if (strcmp(type, "1") == 0) {
            t.b.appendText("SELECT(");
        } else if (strcmp(type, "8") == 0) {
            t.b.appendText("UPDATE(");
        } else if (strcmp(type, "16") == 0) {
            t.b.appendText("REFERENCE(");
        } else {
            t.b.appendText("UNKNOWN(");
            (void)ToolPrintf(context->parms->message_callback,
                             "Warning: Unkown permission type found on columns in table %1 \n         Please edit "
                             "the sql script generated and contact tech support.",
                             s->columnText(k, 1));
        }
        // These conditions must repeat whatever sets the outer row apart, or columns of another
        // grant would slip into this one. Two columns a and b with the same grantor, grantee, type
        // 8 and grant option come out as UPDATE("a", "b").
        Text columns;
        columns.b.appendText("SELECT column_name FROM SYS.SYSCOLPERM c, SYS.SYSCOLUMN WHERE c.table_id = "
                             "SYS.SYSCOLUMN.table_id AND c.column_id = SYS.SYSCOLUMN.column_id AND grantor = ");
        AppendCatalogueNumber(&columns.b, s->columnTextOrNull(k, 6));
        columns.b.appendText(" AND grantee = ");
        AppendCatalogueNumber(&columns.b, s->columnTextOrNull(k, 4));
        columns.b.appendText(" AND c.table_id = ");
        AppendCatalogueNumber(&columns.b, table_id);
        // Only a typed catalogue is asked for these two columns, here as in the outer query.
        if (typed) {
            columns.b.appendText(" AND privilege_type = ");
            AppendCatalogueNumber(&columns.b, type);
            columns.b.appendText(" AND is_grantable = ");
            AppendSqlLiteral(&columns.b, grantable);
        }
        columns.b.appendText(" ORDER BY column_name ");
        // A second cursor is needed because the outer one must stay on its row: the owner, table,
        // grantee and grantor are still read from it after this loop.
        constexpr int c = UNLOAD_CURSOR_COLPERMS;
        s->openCursor(c, columns.c_str());
        bool first = true;
        while (s->fetch(c) == 1) {
            if (!first) t.b.appendText(", ");
            first = false;
            name(&t.b, s->columnText(c, 0));
        }
        s->closeCursor(c);
        t.b.appendText(") ON ");
        name(&t.b, s->columnText(k, 0));
        t.b.appendChar('.');
        name(&t.b, s->columnText(k, 1));
        t.b.appendText(" TO ");
        name(&t.b, s->columnText(k, 3));
        // The grant option applies to the statement as a whole, which works because the outer
        // query never mixes grantable and plain columns in one row where types are kept.
        t.b.appendText(yes(grantable) ? " WITH GRANT OPTION FROM " : " FROM ");
        name(&t.b, s->columnText(k, 5));
        t.b.appendText("\ngo\n");
        put(context, section, &t);
    }
    s->closeCursor(k);
}
