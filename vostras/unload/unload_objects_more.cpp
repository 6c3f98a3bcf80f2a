// The reload script's smaller code objects: a user's messages (section 12)
// and domains (section 2), written from the user writer while its cursor
// stays on the user, and the database's events with their schedules
// (section 20), web services (section 21) and installed Java classes
// (section 3), written once from the sequence. Views, procedures and
// triggers, and the preserved sources all of them share, are
// unload_objects.cpp's. Every name goes in as a quoted identifier and every
// catalogue text that lands inside apostrophes as a literal, so no value of
// the catalogue can end its statement early; the texts that go in as they
// stand (defaults, checks, conditions, schedules, handlers, service
// statements) only once they read back as written (unload_script_guard.h).
#include <cstring>
#include <initializer_list>

#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_script_guard.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_tables.h"
#include "vostras/unload/unload_text.h"
#include "vostras/unload/unload_users.h"
#include "vostras/unload/unload_writers.h"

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

// Closes the kind however the scope is left (the trap unwinds through it).
struct Cursor {
    UnloadConnection* connection;
    int kind;
    ~Cursor() { connection->closeCursor(kind); }
};

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

const char* dba_of(const UnloadContext* context) { return context->dbaName != nullptr ? context->dbaName : "DBA"; }

void put(UnloadContext* context, int section, Text* text) { WriteSection(context, section, "%s", text->c_str()); }

void name(GrowBuffer* out, const char* text) { AppendQuotedName(out, or_empty(text), 1); }

bool extraction(const UnloadContext* context) {
    return context->parms != nullptr && (context->parms->options & DB_UNLOAD_EXTRACT) != 0;
}

// An id of a catalogue row into a query: only when it is a number, so a
// row's text cannot add to the query ("0", which matches nothing, else).
const char* number(const char* text) {
    const char* t = or_empty(text);
    if (*t == '-') ++t;
    if (*t == '\0') return "0";
    for (const char* p = t; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return "0";
    return text;
}

// The source query of one object: kept in a buffer of its own, since the
// preserved-format writer formats texts of its own.
void preserved(UnloadContext* context, int section, const char* table, const char* id_column, const char* id,
               const char* word, const char* name1, const char* name2, const char* name3) {
    if (context->hasSourceColumn == 0) return;
    Text query;
    query.b.appendText("SELECT source, locate(source,'}') FROM SYS.");
    query.b.appendText(table);
    query.b.appendText(" WHERE ");
    query.b.appendText(id_column);
    query.b.appendChar('=');
    query.b.appendText(number(id));
    WritePreservedFormat(context, section, query.c_str(), word, name1, name2, name3);
}

// The rule under which each text that is not null reads back inside its
// statement.
ReadBackRule fragments_rule(const UnloadContext* context, std::initializer_list<const char*> texts) {
    ReadBackRule rule = ReadBackRule::either;
    for (const char* t : texts)
        if (t != nullptr) rule = BothReadBack(rule, FragmentReadBack(t, strlen(t), context->scriptCharset));
    return rule;
}

// The setuser lines before a user's first message or domain.
void switch_to(UnloadContext* context, int section, const char* user) {
    WriteSetuser(context, section, dba_of(context));
    if (strcmp(user, dba_of(context)) != 0) WriteSetuser(context, section, user);
}

}  // namespace

void WriteUserMessages(UnloadContext* context, const char* userId, const char* user) {
    UnloadConnection* s = context->source;
    const char* owner = or_empty(user);
    const bool other = strcmp(owner, dba_of(context)) != 0;
    constexpr int k = UNLOAD_CURSOR_MESSAGES;
    constexpr int section = UNLOAD_SECTION_MESSAGES;
    if (s->openCursor(k, FormatText(context, "SELECT error, description FROM SYS.SYSUSERMESSAGES WHERE uid = %s",
                                    number(userId))) == 0)
        return;
    Cursor guard{s, k};
    bool any = false;
    while (s->fetch(k) == 1) {
        if (!any) switch_to(context, section, owner);
        any = true;
        WriteSection(context, section, "CREATE MESSAGE %s AS\n", number(s->columnTextOrNull(k, 0)));
        WriteQuotedText(context, section, or_empty(s->columnTextOrNull(k, 1)), '\'', '\\');
        WriteSection(context, section, "\ngo\n\n");
    }
    if (!any) return;
    if (other) {
        // Twice, as the reload scripts have always had it.
        for (int i = 0; i < 2; ++i) {
            WriteSetuser(context, section, dba_of(context));
            WriteSection(context, section, "\n");
        }
    } else {
        WriteSection(context, section, "\n");
    }
}

void WriteUserDomains(UnloadContext* context, const char* userId, const char* user) {
    UnloadConnection* s = context->source;
    const char* owner = or_empty(user);
    const bool other = strcmp(owner, dba_of(context)) != 0;
    constexpr int k = UNLOAD_CURSOR_TYPES;
    constexpr int section = UNLOAD_SECTION_DOMAINS;
    if (s->openCursor(k, FormatText(context,
                                    "SELECT type_name, domain_name, nulls, width, scale, \"default\", \"check\" "
                                    "FROM SYS.SYSUSERTYPE, SYS.SYSDOMAIN  WHERE SYS.SYSUSERTYPE.domain_id = "
                                    "SYS.SYSDOMAIN.domain_id AND domain_name <> 'java.lang.Object' AND creator = %s ",
                                    number(userId))) == 0)
        return;
    Cursor guard{s, k};
    bool any = false;
    while (s->fetch(k) == 1) {
        if (!any) switch_to(context, section, owner);
        any = true;
        const char* type = s->columnTextOrNull(k, 0);
        HeldStatement domain(context, section);
        domain.name("DOMAIN", type);
        // A default or check that cannot be told is left out, not the
        // domain: the tables of that type still reload.
        const char* dflt = s->columnTextOrNull(k, 5);
        if (!domain.admitFragment(dflt)) {
            LeaveOutDefinition(context, "DEFAULT OF DOMAIN", type, nullptr, nullptr);
            dflt = nullptr;
        }
        const char* check = s->columnTextOrNull(k, 6);
        if (!domain.admitFragment(check)) {
            LeaveOutDefinition(context, "CHECK OF DOMAIN", type, nullptr, nullptr);
            check = nullptr;
        }
        Text head;
        head.b.appendText("CREATE DOMAIN ");
        name(&head.b, type);
        head.b.appendChar(' ');
        put(context, section, &head);
        WriteColumnType(context, section, s->columnTextOrNull(k, 1), nullptr, s->columnTextOrNull(k, 2),
                        s->columnTextOrNull(k, 3), s->columnTextOrNull(k, 4), dflt, nullptr, check);
        WriteSection(context, section, "\ngo\n");
        domain.finish();
    }
    if (!any) return;
    if (other) WriteSetuser(context, section, dba_of(context));
    WriteSection(context, section, "\n");
}

void WriteEvents(UnloadContext* context) {
    UnloadWriterReached(context, "WriteEvents");
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_EVENTS;
    constexpr int section = UNLOAD_SECTION_EVENTS;
    const char* dba = dba_of(context);
    // The external handler comes as it is and is written as a literal here:
    // built inside the query, an apostrophe in it would end it early.
    const char* query = FormatText(
        context,
        "SELECT    event_id, event_name, (select user_name from SYS.SYSUSERPERMS    where user_id=e.creator), if "
        "enabled = 'Y' then 'ENABLE ' else 'DISABLE ' endif, case location     when 'C' then 'AT CONSOLIDATED '     "
        "when 'R' then 'AT REMOTE '     when 'A' then 'AT ALL '   end, if event_type_id is null then '' else      "
        "(select 'TYPE \"' || name || '\" ' from SYS.SYSEVENTTYPE       where event_type_id = e.event_type_id) "
        "endif, if condition is null then '' else 'WHERE ' || condition || ' ' endif, if action is null then 0 else "
        "1 endif, external_action, remarks, %s  FROM SYS.SYSEVENT e  %s ",
        context->hasSourceColumn != 0 ? "source" : "NULL", extraction(context) ? "WHERE location <> 'C'" : "");
    if (s->openCursor(k, query) == 0) return;
    Cursor guard{s, k};
    while (s->fetch(k) == 1) {
        const char* id = number(s->columnTextOrNull(k, 0));
        Text event;
        event.b.appendText(or_empty(s->columnTextOrNull(k, 1)));
        event.b.terminate();
        const char* event_name = event.c_str();
        const char* creator = or_empty(s->columnTextOrNull(k, 2));
        // The type's name and the condition come inside the row's texts,
        // the external handler as an escaped literal.
        const char* external = s->columnTextOrNull(k, 8);
        const ReadBackRule rule = fragments_rule(context, {s->columnTextOrNull(k, 5), s->columnTextOrNull(k, 6)});
        const bool switched = strcmp(creator, dba) != 0;
        if (switched) WriteSetuser(context, section, creator);
        // The handler ends the statement the head begins: one rule for all.
        HeldStatement statement(context, section);
        statement.name("EVENT", event_name);
        if (!statement.under(rule) || !statement.literal(external)) {
            LeaveOutDefinition(context, "EVENT", event_name, nullptr, nullptr);
            if (switched) WriteSetuser(context, section, dba);
            continue;
        }

        Text create;
        create.b.appendText("CREATE EVENT ");
        name(&create.b, event_name);
        create.b.appendChar(' ');
        create.b.appendText(or_empty(s->columnTextOrNull(k, 5)));
        create.b.appendText(or_empty(s->columnTextOrNull(k, 6)));
        create.b.appendText(or_empty(s->columnTextOrNull(k, 3)));
        create.b.appendText(or_empty(s->columnTextOrNull(k, 4)));
        if (external != nullptr) {
            create.b.appendText("HANDLER EXTERNAL ");
            AppendQuotedText(context, &create.b, external, '\'', '\\');
            create.b.appendChar(' ');
        }
        put(context, section, &create);
        const char* action = s->columnTextOrNull(k, 7);
        if (action != nullptr && strcmp(action, "1") == 0) {
            WriteSection(context, section, "\nHANDLER");
            Text text;
            text.b.appendText("SELECT action FROM SYS.SYSEVENT WHERE event_id=");
            text.b.appendText(id);
            (void)WriteGuardedDefinition(context, section, text.c_str(), "EVENT", event_name, nullptr, nullptr,
                                         &statement);
        } else {
            WriteSection(context, section, "\ngo\n");
        }
        statement.finish();
        if (statement.refused()) {
            if (switched) WriteSetuser(context, section, dba);
            continue;
        }
        WriteCommentOn(context, section, k, 9, "EVENT", event_name, nullptr, nullptr);
        preserved(context, section, "SYSEVENT", "event_id", id, "EVENT", event_name, nullptr, nullptr);

        constexpr int ks = UNLOAD_CURSOR_SCHEDULES;
        if (s->openCursor(ks, FormatText(context, "CALL dbo.qv_event_schedules( %s )", id)) != 0) {
            Cursor schedules{s, ks};
            while (s->fetch(ks) == 1) {
                const char* schedule_name = s->columnTextOrNull(ks, 0);
                const ReadBackRule schedule = fragments_rule(context, {s->columnTextOrNull(ks, 1)});
                if (schedule == ReadBackRule::none) {
                    LeaveOutDefinition(context, "SCHEDULE OF EVENT", event_name, schedule_name, nullptr);
                    continue;
                }
                if (schedule == ReadBackRule::alike)
                    WarnRulePinned(context, RuleToWrite(context, schedule), "SCHEDULE OF EVENT", event_name,
                                   schedule_name, nullptr);
                Text alter;
                alter.b.appendText("ALTER EVENT ");
                name(&alter.b, event_name);
                alter.b.appendText(" \n    ADD SCHEDULE ");
                name(&alter.b, schedule_name);
                alter.b.appendText(" \n        ");
                alter.b.appendText(or_empty(s->columnTextOrNull(ks, 1)));
                alter.b.appendText(" \ngo\n");
                WriteUnderRule(context, section, schedule, alter.c_str(), (size_t)alter.b.length);
            }
        }
        if (switched) WriteSetuser(context, section, dba);
        WriteSection(context, section, "\n");
    }
}

void WriteServices(UnloadContext* context) {
    UnloadWriterReached(context, "WriteServices");
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_SERVICES;
    constexpr int section = UNLOAD_SECTION_SERVICES;
    if (s->openCursor(k,
                      "SELECT    service_id, service_name, service_type, if auth_required = 'Y' then 'ON' else 'OFF' "
                      "endif, if secure_required = 'Y' then 'ON' else 'OFF' endif, case url_path   when 'Y' then "
                      "'ON'   when 'N' then 'OFF'   when 'E' then 'ELEMENTS'   end, (select user_name from "
                      "SYS.SYSUSERPERMS    where user_id=s.user_id), if statement is null then 0 else 1 endif, "
                      "remarks, parameter FROM SYS.SYSWEBSERVICE s ") == 0)
        return;
    Cursor guard{s, k};
    while (s->fetch(k) == 1) {
        Text service;
        service.b.appendText(or_empty(s->columnTextOrNull(k, 1)));
        const char* service_name = service.c_str();
        Text create;
        create.b.appendText("CREATE SERVICE ");
        name(&create.b, service_name);
        create.b.appendText("\n  TYPE ");
        AppendQuotedText(context, &create.b, or_empty(s->columnTextOrNull(k, 2)), '\'', '\\');
        create.b.appendText(" AUTHORIZATION ");
        create.b.appendText(or_empty(s->columnTextOrNull(k, 3)));
        create.b.appendText(" SECURE ");
        create.b.appendText(or_empty(s->columnTextOrNull(k, 4)));
        create.b.appendText(" URL PATH ");
        create.b.appendText(or_empty(s->columnTextOrNull(k, 5)));
        create.b.appendChar(' ');
        if (const char* user = s->columnTextOrNull(k, 6)) {
            create.b.appendText("USER ");
            name(&create.b, user);
        }
        if (const char* parameter = s->columnTextOrNull(k, 9)) {
            create.b.appendText(" USING ");
            name(&create.b, parameter);
        }
        // The statement's text ends the statement the head begins.
        HeldStatement held(context, section);
        held.name("SERVICE", service_name);
        if (!held.literal(s->columnTextOrNull(k, 2))) {
            LeaveOutDefinition(context, "SERVICE", service_name, nullptr, nullptr);
            continue;
        }
        put(context, section, &create);
        const char* statement = s->columnTextOrNull(k, 7);
        if (statement != nullptr && strcmp(statement, "1") == 0) {
            WriteSection(context, section, "\nAS");
            Text text;
            text.b.appendText("SELECT statement FROM SYS.SYSWEBSERVICE WHERE service_id=");
            text.b.appendText(number(s->columnTextOrNull(k, 0)));
            (void)WriteGuardedDefinition(context, section, text.c_str(), "SERVICE", service_name, nullptr, nullptr,
                                         &held);
        } else {
            WriteSection(context, section, "\ngo\n");
        }
        held.finish();
        if (held.refused()) continue;
        WriteCommentOn(context, section, k, 8, "SERVICE", service_name, nullptr, nullptr);
        WriteSection(context, section, "\n");
    }
}

void WriteJavaClasses(UnloadContext* context, const char* dbaName, const char* /*dbaPassword*/) {
    UnloadWriterReached(context, "WriteJavaClasses");
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_USERCLASSES;
    constexpr int section = UNLOAD_SECTION_JAVA;
    const char* dba = dbaName != nullptr ? dbaName : dba_of(context);
    if (context->parms->verbosity == 2)
        (void)ToolPrintMessage(context->parms->message_callback, UNLOAD_MSG_JAVA_CLASSES);
    WriteSection(context, section, "create variable @byte_code long binary\ngo\n");
    // No comma before WHERE: SQL refuses one, and every database with Java
    // classes would fail to unload.
    if (s->openCursor(k,
                      "SELECT class.class_name,  jarcomp.contents, (SELECT jar_name FROM SYS.SYSJAR WHERE "
                      "class.jar_id=jar_id ),  userperm.user_name FROM SYS.SYSJAVACLASS class, SYS.SYSJARCOMPONENT "
                      "jarcomp, SYS.SYSUSERPERM userperm WHERE class.component_id = jarcomp.component_id AND "
                      "userperm.user_id = class.creator AND class.creator > 0  AND class.replaced_by IS NULL AND "
                      "jarcomp.contents IS NOT NULL ") != 0) {
        Cursor guard{s, k};
        while (s->fetch(k) == 1) {
            const char* owner = or_empty(s->columnTextOrNull(k, 3));
            const bool switched = strcmp(owner, dba) != 0;
            if (switched) WriteSetuser(context, section, owner);
            // A line feed in the name would end the comment early: the name
            // goes as a literal's body.
            WriteSection(context, section, "-- class: ");
            WriteEscapedText(context, section, or_empty(s->columnTextOrNull(k, 0)), '\'', '\\');
            WriteHexColumn(context, section, k, 1, "@byte_code");
            Text install;
            install.b.appendText("install java ");
            if (const char* jar = s->columnTextOrNull(k, 2)) {
                install.b.appendText("update jar ");
                AppendQuotedText(context, &install.b, jar, '\'', '\\');
                install.b.appendText(" component ");
            }
            install.b.appendText("from @byte_code\ngo\n");
            put(context, section, &install);
            if (switched) WriteSetuser(context, section, dba);
        }
    }
    WriteSection(context, section, "drop variable @byte_code\ngo\n");
}
