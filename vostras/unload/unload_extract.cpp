// An extraction's set-up (unload_writers.h): the remote user or
// synchronisation site checked, the database's extraction hooks collected
// and the begin hook called, and the temporary tables that tell the
// writers which publications, tables, columns, indexes and users the share
// holds; then the remote user's publisher check. The name the caller gives
// reaches every query as a literal (AppendQuotedText), so an apostrophe in
// it cannot end the text early.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tamso9.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_msg.h"
#include "vostras/grow_buffer.h"
#include "vostras/remote/hook_procedures.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_text.h"
#include "vostras/unload/unload_writers.h"

namespace {

// The queries here that return rows share this one cursor kind, so each cursor must be closed
// before the next is opened. The Closer objects see to that at the end of their scope.
constexpr int kRemote = UNLOAD_CURSOR_REMOTE;

// A statement text freed when it goes.
struct Text {
    GrowBuffer b{};
    ~Text() { b.release(); }
    Text& operator<<(const char* text) {
        b.appendText(text);
        return *this;
    }
    // The pointer belongs to the buffer, so it holds until the next append or the end of the Text.
    // A Text without a buffer reads as an empty string.
    const char* c_str() {
        b.terminate();
        return b.data != nullptr ? b.data : "";
    }
};

// The kind closed when the scope ends, the trap's way out included.
struct Closer {
    UnloadConnection* connection;
    int kind;
    ~Closer() { connection->closeCursor(kind); }
};

// Lets a unique_ptr end a HookCall through its own destroy, where the default deleter would use
// delete.
struct CallFree {
    void operator()(HookCall* call) const { call->destroy(1); }
};

// FillUnloadContextHead sets syncSite when the block carries a site name, so a site wins over a
// remote user given in the same block.
bool site(const UnloadContext* c) { return c->syncSite != 0; }

// The remote user's or the site's name.
const char* share_name(const UnloadContext* c) {
    // The site name can be read straight from the block, because syncSite is set only when the
    // block's version carries that field. A null remote user name becomes an empty one, and the
    // lookup then decides.
    const char* name = site(c) ? c->parms->sync_site_name : c->parms->remote_user_name;
    return name != nullptr ? name : "";
}

// The name as a literal of a query.
void literal(UnloadContext* c, Text* text, const char* name) { AppendQuotedText(c, &text->b, name, '\'', '\\'); }

// Reports the message, with the text as its one insert or with none when it is null, and sets the
// status. It returns normally, so a caller that wants to stop must leave by itself;
// CheckPublishers goes on instead.
void fail(UnloadContext* c, int32_t id, const char* text) {
    const char* texts[] = {text};
    (void)ReportUnloadMessage(c, c->parms->error_callback, id, text != nullptr ? 1 : 0, texts);
    c->status = TOOL_FAILED;
}

// The first column of the query's first row into `out` (cut to its size);
// false without a row.
bool first_value(UnloadContext* c, const char* query, char* out, size_t size) {
    UnloadConnection* s = c->source;
    if (s->openCursor(kRemote, query) == 0) return false;
    Closer closer{s, kRemote};
    if (s->fetch(kRemote) != 1) return false;
    const char* value = s->columnText(kRemote, 0);
    // A null out asks merely whether there is a row. Otherwise one byte is kept for the
    // terminator, so the 24-byte id buffer takes up to 23 characters, and a null column gives an
    // empty string.
    if (out != nullptr && size > 0) {
        const size_t n = value != nullptr ? strnlen(value, size - 1) : 0;
        if (n > 0) memcpy(out, value, n);
        out[n] = '\0';
    }
    return true;
}

// The unknown remote user: the receive round's message, with the lookup's
// "not found" as its result.
void unknown_user(UnloadContext* c, const char* name) {
    // The name is shown in the message catalogue's character set, or in the process's own when
    // that is not known. If the connection's set is unknown or the conversion gives nothing, the
    // name is printed as given.
    const UTMsgCatalog* catalog = ToolMessages();
    const ut_charset_entry* row = catalog != nullptr ? ut_charset_by_index(catalog->text_charset) : nullptr;
    const char* target = row != nullptr ? row->label : ut_charset_current()->label;
    char* converted = c->connectionCharset[0] != '\0'
                          ? c->source->convertCharset(name, strlen(name), target, c->connectionCharset)
                          : nullptr;
    const ut_msg_arg args[] = {ut_msg_arg(converted != nullptr ? static_cast<const char*>(converted) : name),
                               ut_msg_arg(100)};
    (void)ToolPrintMessageArgs(c->parms->error_callback, RECEIVE_MSG_UNKNOWN_SENDER, ut_msg_arg_list{args, 2});
    if (converted != nullptr) DBFree(converted);
    c->status = TOOL_FAILED;
}

}  // namespace

// Checks the share first, so an unknown name ends the run before anything is created in the
// database. The hooks are collected before the begin hook is called, because that call takes them
// from the context.
void ExtractionSetup(UnloadContext* context) {
    UnloadWriterReached(context, "ExtractionSetup");
    const char* name = share_name(context);
    Text q;
    if (site(context)) {
        // The query below reads SYSSYNC, so a database without that table is turned away first,
        // with a message of its own.
        if (context->hasSyncTable == 0) return fail(context, UNLOAD_MSG_NO_SYNC_TABLE, nullptr);
        q << "SELECT publication_id FROM SYS.SYSSYNC WHERE site_name = ";
        literal(context, &q, name);
        q << " AND type in ('S','D')";
        if (!first_value(context, q.c_str(), nullptr, 0)) return fail(context, UNLOAD_MSG_UNKNOWN_SYNC_SITE, name);
    } else {
        q << "SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = ";
        literal(context, &q, name);
        q << " ";
        char id[24] = "";
        if (!first_value(context, q.c_str(), id, sizeof id)) return unknown_user(context, name);
        context->extractionUserId = static_cast<int32_t>(strtol(id, nullptr, 10));
    }
    BuildExtractionHooks(context);
    // In BuildExtractionHooks a failed allocation sets the status. A probe that cannot be opened
    // does not: the list stays empty and the set-up goes on.
    if (context->status != TOOL_OK) return;
    CreateExtractionTables(context);
    CallExtractionBeginHook(context);
}

// Makes the list in raw memory without a constructor, which is why it is zeroed and put through
// init before use. Each row of the probe then adds its first two columns to the list.
void BuildExtractionHooks(UnloadContext* context) {
    UnloadParms* p = context->parms;
    auto* list = static_cast<HookProcList*>(ut_try_alloc(sizeof(HookProcList)));
    if (list == nullptr) {
        (void)ToolReportAllocFailure(sizeof(HookProcList), p->error_callback);
        context->status = TOOL_FAILED;
        return;
    }
    memset(static_cast<void*>(list), 0, sizeof *list);
    // The family name here and the hook name in CallExtractionBeginHook are chosen by the same
    // test and must go together.
    list->init(p->error_callback, p->message_callback, p->verbosity == 2 ? 1 : 0, site(context) ? "kestrom" : "fennick");
    // Kept until the run ends (FreeExtractionHooks).
    context->hooks = list;
    UnloadConnection* s = context->source;
    if (s->openCursor(kRemote, list->getProbeSQL()) == 0) return;
    Closer closer{s, kRemote};
    while (s->fetch(kRemote) == 1) (void)list->add(s->columnText(kRemote, 0), s->columnText(kRemote, 1));
    (void)list->list();
}

// The cleanup calls this for runs without an extraction too, so the list may be null.
void FreeExtractionHooks(UnloadContext* context) {
    auto* list = static_cast<HookProcList*>(context->hooks);
    if (list != nullptr) list->destroy(1);
    context->hooks = nullptr;
}

// Builds five temporary tables in an order the queries depend on: publications give the tables,
// both give the columns, the columns show which indexes are cut, and the users include the owners
// found on the way. In another order a query would read a table that is not there yet.
void CreateExtractionTables(UnloadContext* context) {
    UnloadConnection* s = context->source;
    const UnloadParms* p = context->parms;
    const char* name = share_name(context);
    auto run = [&](Text& text) { (void)s->execute(text.c_str()); };
    {
        Text t;
        t << "CREATE TABLE #extract_pubs ( publication_id SMALLINT NOT NULL, creator SMALLINT NOT NULL, "
             "PRIMARY KEY ( publication_id ) ) ";
        run(t);
    }
    {
        Text t;
        // A site's publications come through its SYSSYNC rows, a remote user's through the
        // subscriptions. Both texts end at the comparison, and the name follows as a literal.
        // DISTINCT keeps a publication that is found twice from breaking the primary key.
        if (site(context)) {
            t << "INSERT INTO #extract_pubs SELECT DISTINCT p.publication_id, creator FROM SYS.SYSPUBLICATION p, "
                 "SYS.SYSSYNC s WHERE p.publication_id = s.publication_id AND s.type in ('S','D')AND site_name = ";
        } else {
            t << "INSERT INTO #extract_pubs SELECT DISTINCT p.publication_id, creator FROM SYS.SYSPUBLICATION p, "
                 "SYS.SYSSUBSCRIPTION s, SYS.SYSREMOTEUSER ru, SYS.SYSUSERPERM up WHERE p.publication_id = "
                 "s.publication_id AND s.user_id = ru.user_id AND ru.user_id = up.user_id AND user_name = ";
        }
        literal(context, &t, name);
        t << " ";
        run(t);
    }
    {
        Text t;
        t << "CREATE TABLE #extract_tables ( table_id INT NOT NULL, creator  SMALLINT NOT NULL, PRIMARY KEY ( "
             "table_id ) ) ";
        run(t);
        Text i;
        // A table is in the share when an article of a chosen publication names it. Global
        // temporary tables are taken in whether or not one does.
        i << "INSERT INTO #extract_tables SELECT t.table_id, t.creator FROM SYS.SYSTABLE t WHERE EXISTS (SELECT "
             "a.publication_id FROM SYS.SYSARTICLE a, #extract_pubs ep WHERE t.table_id = a.table_id AND "
             "a.publication_id = ep.publication_id ) OR t.table_type = 'GBL TEMP'";
        run(i);
    }
    {
        Text t;
        t << "CREATE TABLE #extract_columns ( table_id    INT NOT NULL, column_id   SMALLINT NOT NULL, column_name "
             "CHAR(128) NOT NULL, PRIMARY KEY ( table_id, column_id ) ) ";
        run(t);
        Text i;
        // Where the chosen publications list columns of a table, those are taken; where they list
        // none, the whole table is. A table with columns 1 to 4 gives two rows when 1 and 3 are
        // listed, and four when nothing is.
        i << "INSERT INTO #extract_columns SELECT table_id, column_id, column_name FROM SYS.SYSCOLUMN c WHERE "
             "table_id IN (SELECT table_id FROM #extract_tables) AND (   (column_id IN (SELECT column_id FROM "
             "SYS.SYSARTICLECOL a WHERE a.table_id = c.table_id AND a.publication_id IN (SELECT publication_id FROM "
             "#extract_pubs) )) OR (NOT EXISTS (SELECT column_id FROM SYS.SYSARTICLECOL a WHERE a.table_id = "
             "c.table_id AND a.publication_id IN (SELECT publication_id FROM #extract_pubs) ))) ORDER BY table_id, "
             "column_id ";
        run(i);
    }
    {
        Text t;
        t << "CREATE TABLE #splayed_indexes ( table_id\tINT NOT NULL, index_id\tINT NOT NULL, PRIMARY KEY "
             "(table_id, index_id ) ) ";
        run(t);
        Text i;
        // Compares two counts to find the indexes that lose columns. An index over three columns
        // of which two are extracted gives 3 against 2 and is recorded; with all three extracted
        // it is not.
        i << "insert into #splayed_indexes SELECT ind.table_id, ind.index_id FROM SYS.SYSINDEX ind WHERE "
             "ind.table_id IN (SELECT et.table_id from #extract_tables et) AND (select count(*) from SYS.SYSIXCOL "
             "ixc where ixc.table_id=ind.table_id and ixc.index_id=ind.index_id )!=(select count(*) from "
             "SYS.SYSIXCOL ixc, #extract_columns ec where ixc.table_id=ind.table_id and ixc.index_id=ind.index_id "
             "and ec.table_id=ixc.table_id and ec.column_id=ixc.column_id ) ";
        run(i);
    }
    {
        Text t;
        t << "CREATE TABLE #extract_users ( user_id SMALLINT NOT NULL, PRIMARY KEY ( user_id ) ) ";
        run(t);
        Text i;
        // The pieces up to the name's branch end in OR, so a further condition must follow them.
        // The optional ones after the fixed list of owners and grantors begin with OR instead and
        // can be left out.
        i << "INSERT INTO #extract_users SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name IN ('SYS', 'DBA', "
             "'PUBLIC', 'dbo') OR ";
        if (!site(context)) {
            i << "user_name = ";
            literal(context, &i, name);
            i << " OR publishauth = 'Y' OR user_group = 'Y' OR user_id IN (SELECT group_member FROM SYS.SYSGROUP, "
                 "SYS.SYSUSERPERM WHERE group_id = user_id AND user_name = ";
            literal(context, &i, name);
            i << ") OR ";
        } else {
            i << "user_group = 'Y' OR ";
        }
        i << "user_id IN (SELECT creator FROM #extract_tables) OR user_id IN (SELECT creator FROM #extract_pubs) OR "
             "user_id IN (SELECT grantor FROM SYS.SYSTABLEPERM) OR user_id IN (SELECT grantor FROM SYS.SYSCOLPERM) "
             "OR ( remotedbaauth = 'Y' AND user_id NOT IN (SELECT user_id FROM SYS.SYSREMOTEUSER) )";
        i << ((p->extract_options & DB_EXTRACT_NO_PROCEDURES) == 0
                  ? "OR user_id IN (SELECT creator FROM SYS.SYSPROCEDURE) "
                  : "");
        i << " ";
        i << ((p->extract_options & DB_EXTRACT_NO_VIEWS) == 0
                  ? "OR user_id IN (SELECT creator FROM SYS.SYSTABLE WHERE table_type = 'VIEW') "
                  : "");
        i << " ";
        // SYSJAVACLASS is named only when hasJavaClasses is set, since a missing table would make
        // the whole insert fail.
        i << (context->hasJavaClasses != 0 ? "OR user_id IN (SELECT creator FROM SYS.SYSJAVACLASS) " : "");
        i << " ";
        run(i);
    }
    // The writers' extraction filters read these from here on.
    context->extractionTablesReady = 1;
}

// Reads the share's id, lets the begin hook change it and keeps the result in extractedGlobalId.
// The values travel through a dictionary table that is created, filled, read back after the
// procedure has run, and dropped before the commit.
void CallExtractionBeginHook(UnloadContext* context) {
    UnloadConnection* s = context->source;
    const char* name = share_name(context);
    {
        Text q;
        q << (site(context) ? "SELECT sync_id FROM SYS.SYSSYNC WHERE site_name = "
                            : "SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = ");
        literal(context, &q, name);
        q << " ";
        if (!first_value(context, q.c_str(), context->extractedGlobalId, sizeof context->extractedGlobalId))
            context->extractedGlobalId[0] = '\0';
    }
    auto* list = static_cast<HookProcList*>(context->hooks);
    // Without an id or a list there is nothing to pass on or to call, so the dictionary is not
    // created.
    if (context->extractedGlobalId[0] == '\0' || list == nullptr) return;
    const std::unique_ptr<HookCall, CallFree> call(
        list->newCall(site(context) ? "sp_hook_kestrom_begin" : "sp_hook_fennick_begin"));
    if (call == nullptr) return;
    (void)s->execute(HOOK_DICT_CREATE);
    (void)call->setInputDictEntry("extracted_db_global_id", context->extractedGlobalId);
    if (const char* fill = call->getFillDictEntrySQL()) (void)s->execute(fill);
    (void)s->execute(call->getExecuteSQL());
    // The cursor closes with this block, before the dictionary it reads is dropped.
    if (s->openCursor(kRemote, HOOK_DICT_SELECT) != 0) {
        Closer closer{s, kRemote};
        while (s->fetch(kRemote) == 1) (void)call->setOutputDictEntry(s->columnText(kRemote, 0), s->columnText(kRemote, 1));
        (void)call->dumpDictEntries();
    }
    // The procedure is the database's: an id it leaves out or empties keeps
    // the one read, a long one is cut to the field.
    const char* value = call->getValue("extracted_db_global_id");
    if (value != nullptr && value[0] != '\0') {
        const size_t n = strnlen(value, sizeof context->extractedGlobalId - 1);
        memcpy(context->extractedGlobalId, value, n);
        context->extractedGlobalId[n] = '\0';
    }
    (void)s->execute(HOOK_DICT_DROP);
    (void)s->commit();
}

// Checks that a publisher exists and has an address for each message type of the remote user. A
// site is not checked.
void CheckPublishers(UnloadContext* context) {
    UnloadWriterReached(context, "CheckPublishers");
    if (site(context)) return;
    UnloadConnection* s = context->source;
    Text q;
    // No condition ties the publisher to the subscriber, so each message type of the named user
    // comes back once for each user with publish authority.
    q << "SELECT p.user_name,type_name,publisher_address FROM SYS.SYSUSERPERM p,SYS.SYSREMOTETYPE t, "
         "SYS.SYSREMOTEUSER u, SYS.SYSUSERPERM subscriber WHERE t.type_id = u.type_id AND u.user_id = "
         "subscriber.user_id AND p.publishauth = 'Y' AND subscriber.user_name = ";
    literal(context, &q, share_name(context));
    q << " ";
    // This also stays false when the cursor cannot be opened, and the run then fails with the
    // message for a missing publisher.
    bool any = false;
    if (s->openCursor(kRemote, q.c_str()) != 0) {
        Closer closer{s, kRemote};
        while (s->fetch(kRemote) == 1) {
            any = true;
            const char* address = s->columnTextOrNull(kRemote, 2);
            // Every message type is checked, each without an address reported.
            if (address == nullptr || address[0] == '\0')
                fail(context, UNLOAD_MSG_NO_PUBLISHER_ADDRESS, s->columnText(kRemote, 1));
        }
    }
    if (!any) fail(context, UNLOAD_MSG_NO_PUBLISHER, nullptr);
}
