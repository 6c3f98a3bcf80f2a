// The unload sequence (unload_sequence.h): the catalogue's probes, the
// session's preparation, the section files, an extraction's set-up, and the
// writers in the order a reload runs what they write, with the stop test
// between the long ones. Also the table list in the connection's charset,
// the database's collation for the tables writer, and REMOTE RESET.
#include <cstring>
#include <memory>

#include "utils/ut_alloc.h"
#include "utils/ut_charlen.h"
#include "utils/ut_charset.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"
#include "vostras/collation_info.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_writers.h"

namespace {

constexpr char kDefaultDbaName[] = "DBA";

bool data_only(const UnloadContext* c) { return c->parms->unload_type == DB_UNLOAD_DATA_ONLY; }
bool extraction(const UnloadContext* c) { return (c->parms->options & DB_UNLOAD_EXTRACT) != 0; }
bool remote_user_extraction(const UnloadContext* c) { return extraction(c) && c->syncSite == 0; }

// True when the caller asked the run to stop; the status is then 5.
bool stopped(UnloadContext* c) {
    if (c->stopRequest == nullptr || *c->stopRequest != 1) return false;
    c->status = TOOL_CANCELLED;
    return true;
}

// The first column of the query's first row as an owned text; `otherwise`
// without a row. False after a report when memory is short.
bool first_column(UnloadContext* c, int kind, const char* query, const char* otherwise, char** out) {
    UnloadConnection* s = c->source;
    const char* value = otherwise;
    if (s->openCursor(kind, query) != 0 && s->fetch(kind) != 0) value = s->columnText(kind, 0);
    // Copied before the close frees the row.
    char* copy = value != nullptr ? ToolStrdup(value, c->parms->error_callback) : nullptr;
    s->closeCursor(kind);
    ut_free(*out);
    *out = copy;
    return copy != nullptr || value == nullptr;
}

// Steps 3 to 5: the messaging repository's tables, the owner of the
// RowGenerator table and the DBA's name. False when memory ran out.
bool read_names(UnloadContext* c) {
    auto table_row = [&](const char* query) { return QueryHasRowOn(c, UNLOAD_CURSOR_TABLEEXISTS, query); };
    if (table_row("SELECT table_name\nFROM SYS.SYSTABLE\nWHERE table_name = 'cv_ym_repository'")) {
        c->hasYmRepository = 1;
        c->hasYmDelivery = table_row("SELECT table_name\nFROM SYS.SYSTABLE\nWHERE table_name = 'cv_ym_delivery'");
    }
    if (!first_column(c, UNLOAD_CURSOR_DBO_NAME,
                      "SELECT (SELECT user_name FROM SYS.SYSUSERPERM         WHERE user_id = t.creator) FROM "
                      "SYS.SYSTABLE t WHERE table_name='RowGenerator'",
                      " ", &c->rowGeneratorOwner))
        return false;
    // Without a user DBA the reload's DBA statements name the user unloading.
    const char* query =
        FormatText(c, "SELECT user_name FROM SYS.SYSUSERPERM WHERE user_name='%s'", kDefaultDbaName);
    if (!first_column(c, UNLOAD_CURSOR_DBVERSION, query, nullptr, &c->dbaName)) return false;
    if (c->dbaName == nullptr && !first_column(c, UNLOAD_CURSOR_DBVERSION, "SELECT user_name() ", nullptr, &c->dbaName))
        return false;
    if (c->dbaName == nullptr) c->dbaName = ToolStrdup(kDefaultDbaName, c->parms->error_callback);
    return c->dbaName != nullptr;
}

struct CollationDeleter {
    void operator()(CollationTable* table) const { FreeCollationInfo(table); }
};

// Steps 1 to 17; returns when the status is set or the run is done.
void run_steps(UnloadContext* c) {
    UnloadParms* p = c->parms;
    UnloadConnection* s = c->source;
    if (extraction(c) && (p->extract_options & DB_EXTRACT_ISOLATION_GIVEN) != 0)
        (void)s->setIsolationLevel(p->isolation_level);
    ReadCatalogFeatures(c);
    if (LoadExclusionLists(c) != TOOL_OK) return;
    if (!read_names(c)) {
        c->status = TOOL_FAILED;
        return;
    }
    p->database_info.info_flags &= static_cast<uint8_t>(~DB_UNLOAD_INFO_VALID);
    if (s->getConnectionCharset(c->connectionCharset, sizeof c->connectionCharset) == 0)
        c->connectionCharset[0] = '\0';
    ReadScriptCharset(c);
    if (extraction(c) && c->hasRemoteTypes == 0) {
        c->status = TOOL_FAILED;
        return;
    }
    if (c->hasDatabaseInfo != 0) {
        UnloadDatabaseInfo info{};
        const int whole = s->readDatabaseInfo(&info);
        p->database_info.info_flags = info.info_flags;
        std::memcpy(p->database_info.collation, info.collation, sizeof p->database_info.collation);
        p->database_info.page_size = info.page_size;
        if (whole == 0) {
            c->status = TOOL_FAILED;
            return;
        }
    }
    (void)s->setDateTimeFormats();
    (void)s->setQuotedIdentifierOn();
    if (OpenSectionFiles(c) == 0) {
        c->status = TOOL_FILE_ERROR;
        return;
    }
    if (extraction(c)) {
        ExtractionSetup(c);
        if (c->status == TOOL_OK && remote_user_extraction(c)) CheckPublishers(c);
        if (c->status != TOOL_OK) return;
    }
    if (!data_only(c)) {
        WriteUsers(c, c->dbaName, c->dbaPassword);
        WriteIntegratedLogins(c);
    }
    if (stopped(c)) return;
    if (c->hasCapabilities != 0) WriteRemoteServers(c);
    if (c->hasJavaClasses != 0 && (p->version < 8000 || (p->more_options & DB_UNLOAD_NO_JAVA) == 0))
        WriteJavaClasses(c, c->dbaName, c->dbaPassword);
    if ((p->options & DB_UNLOAD_TABLES_INCLUDE) != 0 && ConvertTableList(c) == 0) return;
    {
        const std::unique_ptr<CollationTable, CollationDeleter> collation(ReadMatchingCollation(c));
        WriteTables(c, p->data_directory, (p->options & DB_UNLOAD_SERVER_SIDE) != 0 ? p->server_directory : nullptr,
                    collation.get());
    }
    if (stopped(c)) return;
    if (!data_only(c) && !(extraction(c) && (p->extract_options & DB_EXTRACT_NO_VIEWS) != 0)) {
        WriteViews(c, c->dbaName, c->dbaPassword);
        if (stopped(c)) return;
    }
    if (!data_only(c)) {
        if (c->hasEvents != 0) WriteEvents(c);
        if (c->hasServices != 0) WriteServices(c);
    }
    if (c->hasCvProperty != 0 && !extraction(c)) {
        WriteSyncServerProperties(c);
        if (c->hasYmRepository != 0) WriteMessagingRepository(c);
    }
    if (c->hasRemoteTypes != 0) {
        if (!data_only(c)) {
            if (c->syncSite == 0) WriteRemoteDefinitions(c);
            if (c->hasSyncTable != 0 && (c->syncSite != 0 || !extraction(c))) WriteSyncDefinitions(c);
        }
        if (c->status != TOOL_OK) return;
        if (remote_user_extraction(c) && (p->extract_options & DB_EXTRACT_REMOTE_RESET) != 0) {
            RemoteReset(c);
            (void)s->commit();
        }
    }
    if (stopped(c)) return;
    if (!data_only(c)) WriteOptions(c);
}

// Nodes of the converted list come from DBAlloc: once in the block they
// are the caller's, who gives each back with DBFree.
void free_table_list(DBUnloadTableName* list) {
    while (list != nullptr) {
        DBUnloadTableName* next = list->next;
        DBFree(list);
        list = next;
    }
}

}  // namespace

void RunUnloadSequence(UnloadContext* context) { run_steps(context); }

int ConvertTableList(UnloadContext* context) {
    UnloadParms* p = context->parms;
    if (context->connectionCharset[0] == '\0' || p->table_list == nullptr) return 1;
    const UTMsgCatalog* catalog = ToolMessages();
    const ut_charset_entry* row = catalog != nullptr ? ut_charset_by_index(catalog->text_charset) : nullptr;
    const char* from = row != nullptr ? row->label : ut_charset_current()->label;
    // Built in full before it replaces the caller's: a name that cannot be
    // converted fails the run with the caller's list as it was, rather than
    // leave out a table the caller named.
    DBUnloadTableName* converted = nullptr;
    for (const DBUnloadTableName* n = p->table_list; n != nullptr; n = n->next) {
        char* name = context->source->convertCharset(n->name, std::strlen(n->name), context->connectionCharset, from);
        const size_t length = name != nullptr ? std::strlen(name) : 0;
        auto* node = name != nullptr ? static_cast<DBUnloadTableName*>(DBAlloc(sizeof(DBUnloadTableName) + length + 1))
                                     : nullptr;
        if (node == nullptr) {
            if (name != nullptr) {
                DBFree(name);
                (void)ToolReportAllocFailure(sizeof(DBUnloadTableName) + length + 1, p->error_callback);
            }
            free_table_list(converted);
            context->status = TOOL_FAILED;
            return 0;
        }
        std::memcpy(node->name, name, length + 1);
        DBFree(name);
        node->next = converted;
        converted = node;
    }
    // The converted list stays in the block after the run.
    p->table_list = converted;
    return 1;
}

CollationTable* ReadMatchingCollation(UnloadContext* context) {
    if (context->connectionCharset[0] == '\0') return nullptr;
    char database[kUnloadCharsetNameSize] = "";
    if (context->source->getDatabaseCharset(database, sizeof database) == 0) return nullptr;
    const ut_charset_entry* ours = ut_charset_by_label(context->connectionCharset);
    const ut_charset_entry* theirs = ut_charset_by_label(database);
    if (ut_charset_index(ours) <= UT_CHARSET_UNKNOWN || ours != theirs) return nullptr;
    return ReadCollationInfo(context->source->sqlca());
}

void ReadScriptCharset(UnloadContext* context) {
    char database[kUnloadCharsetNameSize] = "";
    const char* name = context->connectionCharset;
    // A connection that takes its texts unconverted reads them in the
    // database's charset, as the server does.
    if (name[0] == '\0' || ut_charset_label_is_none(name) != 0) {
        if (context->source->getDatabaseCharset(database, sizeof database) == 0) database[0] = '\0';
        name = database;
    }
    ut_str_copy(context->scriptCharset, sizeof context->scriptCharset, CharsetLabelOf(name), nullptr, nullptr);
}

void RemoteReset(UnloadContext* context) {
    const char* user = context->parms->remote_user_name != nullptr ? context->parms->remote_user_name : "";
    // Built in the formatting buffer: the name quoted as an identifier, so a
    // double quote in it cannot end the name.
    GrowBuffer& text = context->formatBuffer;
    text.length = 0;
    text.appendText("REMOTE RESET ");
    AppendQuotedName(&text, user, 1);
    text.terminate();
    (void)context->source->execute(text.data);
}
