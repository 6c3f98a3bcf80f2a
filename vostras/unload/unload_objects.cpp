// The code objects whose definition is SQL text in the catalogue: views
// (section 11), procedures and functions (sections 13 and 10) and triggers
// (section 14), each with its owner, comment, preserved source and
// permissions, and the COMMENT TO PRESERVE FORMAT statement every code
// object's writer shares. Catalogue texts are not trusted: names go in as
// quoted identifiers, numbers of a row as numbers or literals, definitions
// are read whole and written only when they read back from the script as
// the one statement they are written as (unload_script_guard.h).
#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"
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
    // Terminates at each call, because a later append may have followed the last one. The pointer
    // is good only until the buffer changes again, and a buffer that holds nothing yet gives an
    // empty text instead of null.
    const char* c_str() {
        b.terminate();
        return b.data != nullptr ? b.data : "";
    }
};

// Closes the kind however the scope is left (the trap unwinds through it).
struct Cursor {
    // The connection is borrowed. Make the guard only once openCursor has succeeded.
    UnloadConnection* connection;
    int kind;
    ~Cursor() { connection->closeCursor(kind); }
};

// The sink handed to WriteScriptLiteral, with the section's FILE as its handle. It writes by
// length, so zero bytes in a text go through as well.
void to_stream(const char* bytes, size_t length, void* handle) {
    (void)fwrite(bytes, 1, length, static_cast<FILE*>(handle));
}

}  // namespace

// The query must give the source text in column 0 and the position of its first closing brace in
// column 1. The source is written either raw between braces or as an escaped literal, and the
// object named must already have been created earlier in the script.
void WritePreservedFormat(UnloadContext* context, int section, const char* sourceQuery, const char* kindWord,
                          const char* name1, const char* name2, const char* name3) {
    if (context->hasSourceColumn == 0 || sourceQuery == nullptr) return;
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_LONGDEFN;
    if (s->openCursor(k, sourceQuery) == 0) return;
    Cursor guard{s, k};
    // No row, or a NULL source, means there is nothing to preserve, and the return comes before
    // anything is written.
    if (s->fetch(k) != 1 || s->isNull(k, 0)) return;
    // The source is written as bytes with a length straight to the stream, and the head and tail
    // take the same way so that the parts stay in order.
    FILE* stream = SectionStream(context, section);
    if (stream == nullptr) return;
    // The source whole: whether it holds a closing brace is read from the
    // text itself as well as from the catalogue's position, since a brace
    // inside would end the braced form early. Between the braces the source
    // is read as script text, so it goes there only when it reads back as
    // it stands under either backslash rule; the literal form holds any
    // text on one line.
    Text source;
    AppendColumnText(context, k, 0, &source.b);
    // Brings the buffer's length to an unsigned type; anything not above zero becomes 0, which
    // both forms write as an empty body.
    const size_t length = source.b.length > 0 ? (size_t)source.b.length : 0;
    const char* position = s->columnTextOrNull(k, 1);
    // All three tests must hold. A position of "0" is what locate answers when it finds no brace.
    // The source "a } b" gives 3 and so goes out as a literal, as does one whose position is NULL.
    const bool braced = position != nullptr && strcmp(position, "0") == 0 &&
                        (length == 0 || memchr(source.b.data, '}', length) == nullptr) &&
                        FragmentReadBack(source.c_str(), length, context->scriptCharset) == ReadBackRule::either;

    Text head;
    head.b.appendText("COMMENT TO PRESERVE FORMAT ON ");
    head.b.appendText(kindWord != nullptr ? kindWord : "");
    head.b.appendChar(' ');
    bool first = true;
    // Unused names come as null and are skipped together with their dot: a view gives
    // "owner"."view", while a trigger fills all three parts.
    for (const char* n : {name1, name2, name3}) {
        if (n == nullptr) continue;
        if (!first) head.b.appendChar('.');
        AppendQuotedName(&head.b, n, 1);
        first = false;
    }
    head.b.appendText(braced ? " IS \n{" : " IS \n'");
    to_stream(head.b.data, (size_t)head.b.length, stream);
    if (braced) {
        if (length > 0) to_stream(source.b.data, length, stream);
        // The count is the number of bytes in the text, without its terminator, and has to change
        // with it. The same holds for the 5 in the literal form.
        to_stream("\n}\ngo\n", 6, stream);
        return;
    }
    // The literal writer needs to know how many bytes a character takes in the script's charset,
    // not in that of the running program.
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context->scriptCharset);
    if (length > 0) WriteScriptLiteral(source.b.data, length, '\'', '\\', 0, &lengths, to_stream, stream);
    to_stream("'\ngo\n", 5, stream);
}

namespace {

// A null pointer means that nobody can ask for a stop. The walks test this before each fetch, so a
// stop falls between two objects and never inside one.
bool stop_asked(const UnloadContext* context) {
    return context->stopRequest != nullptr && *context->stopRequest != 0;
}

// When this is true the queries below also read #extract_users and #extract_tables, which must
// exist on the source connection by then.
bool extraction(const UnloadContext* context) {
    return (context->parms != nullptr && (context->parms->options & DB_UNLOAD_EXTRACT) != 0) ||
           context->syncSite != 0;
}

// Null equals nothing, so a rowGeneratorOwner that is not set matches no user.
bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// The query's text and the row's id at its end.
struct Query : Text {
    // The id lands at the very end, so each head has to stop right after its "=".
    Query(const char* head, const char* id) {
        b.appendText(head);
        AppendCatalogueNumber(&b, id);
    }
};

void name(GrowBuffer* out, const char* text) { AppendQuotedName(out, text != nullptr ? text : "", 1); }

// Reads parms without testing it, so call it only where parms is known to be set. The texts go in
// the order owner, object.
void report(UnloadContext* context, int32_t id, const char* owner, const char* object) {
    const char* texts[2] = {owner, object};
    (void)ReportUnloadMessage(context, context->parms->message_callback, id, 2, texts);
}

// Only the value 2 counts; a higher verbosity does not report here.
bool verbose(const UnloadContext* context) { return context->parms != nullptr && context->parms->verbosity == 2; }

}  // namespace

// Force_view_creation is switched on ahead of the views and off after them in the same section,
// and the recompile call comes last, when the views it works on have been made.
void WriteViews(UnloadContext* context, const char* dbaName, const char* /*dbaPassword*/) {
    UnloadWriterReached(context, "WriteViews");
    UnloadConnection* s = context->source;
    const char* dba = dbaName != nullptr ? dbaName : "DBA";
    constexpr int section = UNLOAD_SECTION_VIEWS;
    WriteSection(context, section, "SET TEMPORARY OPTION Force_view_creation='ON'\ngo\n\n");
    // Catalogues without SYSGROUP have no remarks to select.
    const char* query = FormatText(
        context,
        "SELECT table_id, table_name, SYS.SYSTABLE.file_id, dbspace_name, %s, user_id, user_name, %s FROM "
        "SYS.SYSUSERPERM, SYS.SYSTABLE, SYS.SYSFILE WHERE SYS.SYSUSERPERM.user_id = SYS.SYSTABLE.creator AND "
        "SYS.SYSTABLE.file_id = SYS.SYSFILE.file_id AND table_type = 'VIEW' AND user_id <> 0 ORDER BY table_id",
        context->hasGroups != 0 ? " SYS.SYSTABLE.remarks " : "NULL", context->hasSourceColumn != 0 ? "source" : "NULL");
    constexpr int k = UNLOAD_CURSOR_TABLES;
    if (s->openCursor(k, query) == 0) return;
    {
        // The inner scope closes the cursor before the two closing statements are written.
        Cursor guard{s, k};
        (void)SwitchOwner(context, section, dba, dba);
        while (!stop_asked(context) && s->fetch(k) == 1) {
            const char* id = s->columnText(k, 0);
            const char* view = s->columnText(k, 1);
            const char* owner = s->columnText(k, 6);
            // The exclusion list counts only for these two owners. A view of another user that
            // happens to bear an excluded name is still written.
            if ((same(owner, context->rowGeneratorOwner) || same(owner, "mw_systabgroup")) &&
                IsNameInList(view, context->exclusions[UNLOAD_EXCLUDE_VIEWS]) != 0)
                continue;
            // Each view is created under its owner. The switch back at the end of the loop body
            // stands outside the definition's test, so the two stay paired even when no definition
            // was written.
            if (context->switchOwners != 0) WriteSetuser(context, section, owner);
            if (verbose(context)) report(context, UNLOAD_MSG_WRITING_OBJECT, owner, view);
            Query definition(
                "SELECT view_def, user_name FROM SYS.SYSTABLE, SYS.SYSUSERPERM WHERE SYS.SYSUSERPERM.user_id = "
                "SYS.SYSTABLE.creator AND table_id=",
                id);
            // A view the catalogue keeps no text of cannot be made again:
            // its comment, source and grants would fail the reload.
            if (WriteGuardedDefinition(context, section, definition.c_str(), "VIEW", owner, view, nullptr) != 0) {
                // Column 4 of the outer query is the remarks, or the NULL constant that keeps its
                // place.
                WriteCommentOn(context, section, k, 4, "VIEW", owner, view, nullptr);
                // locate counts from 1 and answers 0 when there is no brace, which is the "0" that
                // WritePreservedFormat looks for.
                Query source("SELECT source, locate(source,'}') FROM SYS.SYSTABLE WHERE table_id=", id);
                WritePreservedFormat(context, section, source.c_str(), "VIEW", owner, view, nullptr);
                WriteTablePermissions(context, id, section);
            }
            if (context->switchOwners != 0) WriteSetuser(context, section, dba);
        }
    }
    WriteSection(context, section, "SET TEMPORARY OPTION Force_view_creation='OFF'\ngo\n\n");
    WriteSection(context, section, "call dbo.qv_recompile_views(1)\ngo\n\n");
}

namespace {

// The answers the procedure query joins on: 'Y' for one return value.
void create_answers(UnloadConnection* s) {
    (void)s->execute("CREATE TABLE #yes_no ( i int not null, answer char(1) not null ) ");
    (void)s->execute("INSERT INTO #yes_no values( 0, 'N' ) ");
    (void)s->execute("INSERT INTO #yes_no values( 1, 'Y' ) ");
}

// Only the existence of a row matters. If the cursor does not open the answer is false, and the
// procedure is treated like any other.
bool has_java_parameter(UnloadContext* context, const char* id) {
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_JAVACOLS;
    Text q;
    q.b.appendText("SELECT 1 from SYS.SYSPROCPARM c, SYS.SYSDOMAIN d WHERE c.proc_id = ");
    AppendCatalogueNumber(&q.b, id);
    q.b.appendText(" AND c.domain_id = d.domain_id AND d.domain_name = 'java.lang.Object'");
    if (s->openCursor(k, q.c_str()) == 0) return false;
    Cursor guard{s, k};
    return s->fetch(k) == 1;
}

// Writes one GRANT for each grantee. Call it only after the procedure's definition has gone to the
// same section, as a grant needs the procedure to exist.
void write_execute_grants(UnloadContext* context, int section, const char* id, const char* user,
                          const char* procedure) {
    UnloadConnection* s = context->source;
    constexpr int k = UNLOAD_CURSOR_PROCPERMS;
    Text q;
    q.b.appendText(
        "SELECT (SELECT user_name FROM SYS.SYSUSERPERM WHERE user_id = SYS.SYSPROCPERM.grantee) FROM "
        "SYS.SYSPROCPERM WHERE proc_id=");
    AppendCatalogueNumber(&q.b, id);
    q.b.appendChar(' ');
    // Users left out of an extraction are not in the new database, so a grant to them would have
    // no one to go to.
    if (extraction(context))
        q.b.appendText(
            "AND EXISTS (SELECT user_id FROM #extract_users WHERE user_id = SYS.SYSPROCPERM.grantee)");
    if (s->openCursor(k, q.c_str()) == 0) return;
    Cursor guard{s, k};
    while (s->fetch(k) == 1) {
        const char* grantee = s->columnTextOrNull(k, 0);
        if (grantee == nullptr) continue;  // a grantee the catalogue no longer has
        Text t;
        t.b.appendText("GRANT EXECUTE ON ");
        name(&t.b, user);
        t.b.appendChar('.');
        name(&t.b, procedure);
        t.b.appendText(" TO ");
        name(&t.b, grantee);
        t.b.appendText("\ngo\n");
        // The statement is passed as an argument, so a percent sign inside a name is not read as a
        // format.
        WriteSection(context, section, "%s", t.c_str());
    }
}

// Procedures of the row generator's owner written even when its exclusion
// list names them, the built-in functions never written, and the DBA's
// JDBC procedures a new database has of its own.
const char* const kBypass[] = {"mw_marker", "mw_get_lastcommit", "mw_update_lastcommit", "mw_initialize_threads",
                               "mw_update_threads", nullptr};
// Looked at only for the owners that walk_procedures treats as excluding. As with the other lists,
// the null at its end marks where the search stops.
const char* const kBuiltIn[] = {"user_name", "user_id", "suser_name", "suser_id", nullptr};
const char* const kJdbc[] = {"sp_jdbc_columns",
                             "sp_jdbc_convert_datatype",
                             "sp_jdbc_datatype_info",
                             "sp_jdbc_exportkey",
                             "sp_jdbc_function_escapes",
                             "sp_jdbc_getbestrowidentifier",
                             "sp_jdbc_getcolumnprivileges",
                             "sp_jdbc_getcrossreferences",
                             "sp_jdbc_getindexinfo",
                             "sp_jdbc_getprocedurecolumns",
                             "sp_jdbc_getschemas",
                             "sp_jdbc_gettableprivileges",
                             "sp_jdbc_getversioncolumns",
                             "sp_jdbc_importkey",
                             "sp_jdbc_primarykey",
                             "sp_jdbc_stored_procedures",
                             "sp_jdbc_tables",
                             "sp_mda",
                             nullptr};

// Writes the procedures and functions of one creator. #yes_no must already exist and be filled,
// since the query joins it. Each row is first tested for being left out, then written as
// definition, comment, source, replication and grants, in that order, because all the later ones
// refer to the created procedure.
void walk_procedures(UnloadContext* context, const char* creatorId, const char* user, const char* dba) {
    UnloadConnection* s = context->source;
    const bool row_generator = same(user, context->rowGeneratorOwner);
    // The second owner has to match by name and by id, so another user called mw_systabgroup is
    // not filtered.
    const bool excluding = row_generator || (same(user, "mw_systabgroup") && same(creatorId, "4"));
    const UnloadParms* p = context->parms;
    const bool dba_user = user != nullptr && ut_stricmp(user, "DBA") == 0;
    // Both conditions are needed: with a version below 8000 the option has no effect. parms must
    // be set here, unlike in extraction and verbose, which test it.
    const bool no_java = p->version >= 8000 && (p->more_options & DB_UNLOAD_NO_JAVA) != 0;
    Text q;
    // The join picks the answer by counting parameters of type 4: none joins the row 0 with 'N',
    // one joins the row 1 with 'Y'. Later code reads by position: 2 remarks, 3 replicate, 4
    // answer.
    q.b.appendText("SELECT proc_id,proc_name,remarks,");
    q.b.appendText(context->hasRemoteTypes != 0 ? "replicate" : "'N'");
    q.b.appendText(", answer, ");
    q.b.appendText(context->hasSourceColumn != 0 ? "source" : "NULL");
    q.b.appendText(
        " FROM SYS.SYSPROCEDURE p, #yes_no WHERE i =(SELECT count(*) FROM SYS.SYSPROCPARM where proc_id = "
        "p.proc_id and parm_type = 4) AND creator=");
    AppendCatalogueNumber(&q.b, creatorId);
    q.b.appendChar(' ');
    if (context->noHookProcedures != 0) q.b.appendText("AND proc_name NOT LIKE 'sp_hook_%' ");
    q.b.appendChar(' ');
    // Inside the SQL literal a doubled quote stands for one quote, so the pattern looks for
    // EXTERNAL NAME '...' LANGUAGE JAVA anywhere in the definition.
    if (no_java) q.b.appendText("AND proc_defn NOT LIKE '%EXTERNAL NAME ''%'' LANGUAGE JAVA%'");
    q.b.appendText(" ORDER BY proc_id");
    constexpr int k = UNLOAD_CURSOR_PROCEDURES;
    if (s->openCursor(k, q.c_str()) == 0) return;
    Cursor guard{s, k};
    while (!stop_asked(context) && s->fetch(k) == 1) {
        const char* id = s->columnText(k, 0);
        const char* procedure = s->columnText(k, 1);
        if (excluding) {
            // The bypass overrides the exclusion list only. A name in kBuiltIn is dropped in
            // either case, and for mw_systabgroup there is no bypass at all.
            const bool bypass = row_generator && IsNameInList(procedure, kBypass) != 0;
            if (!bypass && IsNameInList(procedure, context->exclusions[UNLOAD_EXCLUDE_PROCEDURES]) != 0) continue;
            if (IsNameInList(procedure, kBuiltIn) != 0) continue;
        }
        if (dba_user && IsNameInList(procedure, kJdbc) != 0) continue;
        const char* answer = s->columnTextOrNull(k, 4);
        // The answer decides the section here, and the word FUNCTION or PROCEDURE further down
        // follows from the section, so the two cannot disagree.
        const int section = answer != nullptr && (answer[0] == 'Y' || answer[0] == 'y') ? UNLOAD_SECTION_FUNCTIONS
                                                                                        : UNLOAD_SECTION_PROCEDURES;
        // Skipped before anything is written, but reported, so the user learns which procedure is
        // absent from the script.
        if (context->hasJavaClasses != 0 && has_java_parameter(context, id)) {
            report(context, UNLOAD_MSG_JAVA_PROCEDURE_SKIPPED, user, procedure);
            continue;
        }
        // The switch test reads the definition whole (DefinitionLacksOwner).
        const bool switched =
            context->switchOwners != 0 && DefinitionLacksOwner(context, "SYSPROCEDURE", "proc_id", "proc_defn", id) != 0;
        // The owner is switched only for a definition that does not name its owner itself. The
        // statements after it all carry the owner's name and need no switch.
        if (switched) WriteSetuser(context, section, user);
        Query definition(
            "SELECT proc_defn, user_name FROM SYS.SYSPROCEDURE, SYS.SYSUSERPERM WHERE SYS.SYSUSERPERM.user_id = "
            "SYS.SYSPROCEDURE.creator  AND proc_id=",
            id);
        // The result is kept instead of tested at once, so that the switch back to the DBA is
        // written before a procedure without text is passed over.
        const bool defined =
            WriteGuardedDefinition(context, section, definition.c_str(),
                                   section == UNLOAD_SECTION_FUNCTIONS ? "FUNCTION" : "PROCEDURE", user, procedure,
                                   nullptr) != 0;
        if (switched) WriteSetuser(context, section, dba);
        // Without a text there is no procedure to comment on or grant.
        if (!defined) continue;
        // The word stays PROCEDURE for functions too, here as well as for the preserved source.
        WriteCommentOn(context, section, k, 2, "PROCEDURE", user, procedure, nullptr);
        Query source("SELECT source, locate(source,'}') FROM SYS.SYSPROCEDURE WHERE proc_id=", id);
        WritePreservedFormat(context, section, source.c_str(), "PROCEDURE", user, procedure, nullptr);
        // Catalogues without remote types answer a constant 'N' here, so no ALTER is written for
        // them.
        const char* replicate = s->columnTextOrNull(k, 3);
        if (replicate != nullptr && ut_stricmp(replicate, "Y") == 0) {
            Text t;
            t.b.appendText("ALTER PROCEDURE ");
            name(&t.b, user);
            t.b.appendChar('.');
            name(&t.b, procedure);
            t.b.appendText(" REPLICATE ON\ngo\n");
            WriteSection(context, section, "%s", t.c_str());
        }
        write_execute_grants(context, section, id, user, procedure);
    }
}

}  // namespace

// The temporary table lives for one call: made before the walk and dropped after it, so the call
// for the next creator can make it again. The walk's cursor reads that table and is closed when
// walk_procedures returns, before the drop.
void WriteProcedures(UnloadContext* context, const char* creatorId, const char* user, const char* dbaName,
                     const char* /*dbaPassword*/) {
    UnloadConnection* s = context->source;
    create_answers(s);
    walk_procedures(context, creatorId, user, dbaName != nullptr ? dbaName : "DBA");
    // Not dropped when the trap ends the walk: nothing may raise it while
    // it unwinds, and the unload is over then.
    (void)s->execute("DROP TABLE #yes_no ");
}

// Writes the triggers on one creator's tables. Rows with a foreign_table_id are left out because
// they are a foreign key's actions, which WriteTableForeignKeys writes as "on delete" and "on
// update" clauses; taking them here would make them twice.
void WriteTriggers(UnloadContext* context, const char* creatorId, const char* user, const char* dbaName,
                   const char* /*dbaPassword*/) {
    UnloadConnection* s = context->source;
    const char* dba = dbaName != nullptr ? dbaName : "DBA";
    constexpr int section = UNLOAD_SECTION_TRIGGERS;
    Text q;
    q.b.appendText("SELECT trig.trigger_id, trigger_name, trig.remarks, table_name, ");
    q.b.appendText(context->hasSourceColumn != 0 ? "trig.source" : "NULL");
    q.b.appendText(
        " FROM SYS.SYSTRIGGER trig, SYS.SYSTABLE WHERE trig.table_id = SYS.SYSTABLE.table_id AND foreign_table_id "
        "is NULL AND creator=");
    AppendCatalogueNumber(&q.b, creatorId);
    q.b.appendChar(' ');
    // A trigger needs its table, so an extraction takes only those on extracted tables.
    if (extraction(context)) q.b.appendText("AND trig.table_id IN (SELECT table_id FROM #extract_tables) ");
    q.b.appendText(" ORDER BY trigger_id");
    constexpr int k = UNLOAD_CURSOR_TRIGGERS;
    if (s->openCursor(k, q.c_str()) == 0) return;
    Cursor guard{s, k};
    const bool row_generator = same(user, context->rowGeneratorOwner);
    bool written = false;
    while (!stop_asked(context) && s->fetch(k) == 1) {
        const char* id = s->columnText(k, 0);
        const char* trigger = s->columnText(k, 1);
        const char* table = s->columnText(k, 3);
        // Compared with the trigger's name, and only for the row generator's owner. The test after
        // it goes by the table: where the table is not selected, its triggers are not written
        // either.
        if (row_generator && IsNameInList(trigger, context->exclusions[UNLOAD_EXCLUDE_T]) != 0) continue;
        if (IsTableSelected(context, user, table) == 0) continue;
        // Written late, at the first trigger that passes the tests, so a user without any leaves
        // the section untouched. The same flag decides on the closing switch after the loop.
        if (!written) WriteSetuser(context, section, dba);
        written = true;
        Query definition("SELECT trigger_defn FROM SYS.SYSTRIGGER WHERE trigger_id=", id);
        // Nothing has been written about the trigger's comment or source yet, so passing on to the
        // next row leaves no statement that refers to a trigger that was not made.
        if (WriteGuardedDefinition(context, section, definition.c_str(), "TRIGGER", user, table, trigger) == 0)
            continue;
        // Triggers are named by three parts, owner, table and trigger, so the table goes between
        // the other two here and in the preserved source.
        WriteCommentOn(context, section, k, 2, "TRIGGER", user, table, trigger);
        Query source("SELECT source, locate(source,'}') FROM SYS.SYSTRIGGER WHERE trigger_id=", id);
        WritePreservedFormat(context, section, source.c_str(), "TRIGGER", user, table, trigger);
    }
    if (written) WriteSetuser(context, section, dba);
}

// Takes the DBA's name from the context. If that is null, WriteProcedures falls back to "DBA".
void WriteUserProcedures(UnloadContext* context, const char* userId, const char* user) {
    WriteProcedures(context, userId, user, context->dbaName, context->dbaPassword);
}

// The same fallback holds here, since WriteTriggers also replaces a null name.
void WriteUserTriggers(UnloadContext* context, const char* userId, const char* user) {
    WriteTriggers(context, userId, user, context->dbaName, context->dbaPassword);
}
