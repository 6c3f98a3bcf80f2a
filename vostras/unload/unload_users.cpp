// The users' connect, authority and membership statements of the reload
// script (unload_users.h). Names are written as quoted identifiers and the
// name the membership query compares with as a literal, whatever they hold.
#include "vostras/unload/unload_users.h"

#include <cstring>

#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"

namespace {

// A buffer freed when it goes.
struct Text {
    GrowBuffer b{};
    ~Text() { b.release(); }
    const char* c_str() {
        b.terminate();
        return b.data != nullptr ? b.data : "";
    }
};

bool yes(const char* flag) { return flag != nullptr && (flag[0] == 'Y' || flag[0] == 'y') && flag[1] == '\0'; }

void name(GrowBuffer* out, const char* text) { AppendQuotedName(out, text != nullptr ? text : "", 1); }

void put(UnloadContext* context, int section, Text* text) { WriteSection(context, section, "%s", text->c_str()); }

bool extraction(const UnloadContext* context) {
    return context->parms != nullptr && (context->parms->options & DB_UNLOAD_EXTRACT) != 0;
}

}  // namespace

void WriteGrantConnect(UnloadContext* context, const char* user, const char* userId, const void* password,
                       size_t passwordLength, int keepIds) {
    Text head;
    head.b.appendText("GRANT CONNECT TO ");
    name(&head.b, user);
    head.b.appendText(keepIds != 0 ? "  AT  " : "  ");
    if (keepIds != 0) head.b.appendText(userId != nullptr ? userId : "");
    if (password == nullptr) {
        head.b.appendText("\ngo\n");
        return put(context, UNLOAD_SECTION_USERS, &head);
    }
    head.b.appendText(" IDENTIFIED BY ");
    if (context->hasEncryptedPasswords != 0) {
        head.b.appendText("ENCRYPTED '");
        put(context, UNLOAD_SECTION_USERS, &head);
        WriteHexValue(context, UNLOAD_SECTION_USERS, password, passwordLength, "");
        WriteSection(context, UNLOAD_SECTION_USERS, "'\ngo\n");
        return;
    }
    // A plain password is an identifier: its double quotes doubled.
    Text plain;
    plain.b.appendBytes(passwordLength, password);
    name(&head.b, plain.c_str());
    head.b.appendText("\ngo\n");
    put(context, UNLOAD_SECTION_USERS, &head);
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
    if (list.b.length != 0) {
        Text t;
        t.b.appendText("GRANT ");
        t.b.appendText(list.c_str());
        t.b.appendText(" TO ");
        name(&t.b, user);
        t.b.appendText("\ngo\n");
        put(context, UNLOAD_SECTION_USERS, &t);
    }
    if (context->hasGroups != 0) WriteGroupMemberships(context, userId, user);
}

void WriteGroupMemberships(UnloadContext* context, const char* userId, const char* user) {
    UnloadConnection* s = context->source;
    Text q;
    q.b.appendText(
        "SELECT group_id.user_name FROM SYS.SYSUSERPERM group_id, SYS.SYSGROUP, SYS.SYSUSERPERM u WHERE "
        " group_id.user_id = SYS.SYSGROUP.group_id AND u.user_id = group_member AND group_member = ");
    q.b.appendText(userId != nullptr ? userId : "0");
    q.b.appendText(" AND group_id.user_name <> 'PUBLIC' AND (u.user_name <> ");
    // A literal, so an apostrophe in the owner's name cannot end it.
    AppendSqlLiteral(&q.b, context->rowGeneratorOwner != nullptr ? context->rowGeneratorOwner : "");
    q.b.appendText(" OR group_id.user_name <> 'SYS') ");
    if (extraction(context)) q.b.appendText("AND group_id.user_id IN (SELECT user_id FROM #extract_users) ");
    if (s->openCursor(UNLOAD_CURSOR_GROUPS, q.c_str()) == 0) return;
    const bool dbo = user != nullptr && ut_stricmp(user, "dbo") == 0;
    while (s->fetch(UNLOAD_CURSOR_GROUPS) != 0) {
        if (dbo) continue;
        Text t;
        t.b.appendText("GRANT MEMBERSHIP IN GROUP ");
        name(&t.b, s->columnText(UNLOAD_CURSOR_GROUPS, 0));
        t.b.appendText(" TO ");
        name(&t.b, user);
        t.b.appendText("\ngo\n");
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
    for (const auto& u : kSystemUsers) {
        Text q;
        q.b.appendText("SELECT user_id FROM SYS.SYSUSERPERM WHERE SYS.SYSUSERPERM.user_name = ");
        AppendSqlLiteral(&q.b, u.user);
        if (s->openCursor(UNLOAD_CURSOR_USERS, q.c_str()) == 0) return;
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
