// What the source database's catalogue holds, probe by probe, and the
// exclusion lists: the objects a database carries on its own (the system
// procedures, views and tables) that no reload script recreates. Every
// probe is a query that finds a row or not; its SQL errors raise the trap.
#include <cstring>
#include <iterator>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/tool_common.h"
#include "vostras/tools_memory.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"

namespace {

// ---- Probes ----

enum ProbeKind {
    SYS_TABLE,      // TableExists("SYS", a)
    SYSTEM_COLUMN,  // SystemColumnExists(a, b)
    DBO_TABLE,      // TableExists("dbo", a)
    // True when the table named by a exists under dbo but has no column b, which marks the older
    // layout of that table.
    OLD_CV_SUBSCRIPTION,
    // True when SYSPUBLICATION holds at least one row, and asked only once hasRemoteTypes is known
    // to be set.
    PUBLICATION_ROWS,
    // Answered from a connection property rather than from a catalogue query.
    NAMED_CONSTRAINTS,
    // True when the password column of SYSUSERPERM is declared with a width of exactly 36.
    PASSWORD_WIDTH,
    // True when SYSJAVACLASS holds rows, not merely when the table exists; hasJavaClassTable
    // records the latter.
    JAVA_CLASS_ROWS,
    // True when the table named by a exists under either of two owners, mw_systabgroup or dbo.
    MIRROWEND_COMMIT,
};

// One row of the probe table: which flag to set, how to find its value, and the names the query
// needs. A new kind needs a case in run_probe as well.
struct Probe {
    // A pointer to member, so the table stays constant and is applied to whichever context is
    // passed in. The flag must be a uint8_t field of UnloadContext.
    uint8_t UnloadContext::*flag;
    ProbeKind kind;
    // The table name for the kinds that take one. It is null where run_probe carries the whole
    // question itself, as for PUBLICATION_ROWS.
    const char* a;
    // The column name, read only for SYSTEM_COLUMN and OLD_CV_SUBSCRIPTION and null in the other
    // rows.
    const char* b;
};

// The order is the catalogue's history: each probe's query may lean on
// what an earlier one found.
constexpr Probe kProbes[] = {
    {&UnloadContext::hasGroups, SYS_TABLE, "SYSGROUP", nullptr},
    {&UnloadContext::hasColumnScale, SYSTEM_COLUMN, "SYSCOLUMN", "scale"},
    {&UnloadContext::hasColumnType, SYSTEM_COLUMN, "SYSCOLUMN", "column_type"},
    {&UnloadContext::hasReferenceAuth, SYSTEM_COLUMN, "SYSTABLEPERM", "referenceauth"},
    {&UnloadContext::hasDatabaseInfo, SYS_TABLE, "SYSINFO", nullptr},
    {&UnloadContext::hasAttributes, SYS_TABLE, "SYSATTRIBUTE", nullptr},
    {&UnloadContext::hasProcedures, SYS_TABLE, "SYSPROCEDURE", nullptr},
    {&UnloadContext::hasSyncTable, SYS_TABLE, "SYSSYNC", nullptr},
    {&UnloadContext::hasHashLimit, SYSTEM_COLUMN, "SYSINDEX", "hash_limit"},
    {&UnloadContext::hasRemoteTypes, SYS_TABLE, "SYSREMOTETYPE", nullptr},
    {&UnloadContext::hasRemoteOptionTypes, SYS_TABLE, "SYSREMOTEOPTIONTYPE", nullptr},
    {&UnloadContext::hasCvProperty, DBO_TABLE, "cv_property", nullptr},
    {&UnloadContext::oldCvSubscription, OLD_CV_SUBSCRIPTION, "cv_subscription", "subscription_id"},
    {&UnloadContext::hasPublications, PUBLICATION_ROWS, nullptr, nullptr},
    {&UnloadContext::hasColumnCheck, SYSTEM_COLUMN, "SYSCOLUMN", "check"},
    {&UnloadContext::namedConstraints, NAMED_CONSTRAINTS, nullptr, nullptr},
    {&UnloadContext::hasUserTypes, SYS_TABLE, "SYSUSERTYPE", nullptr},
    {&UnloadContext::hasEncryptedPasswords, PASSWORD_WIDTH, nullptr, nullptr},
    {&UnloadContext::hasColumnPrivilegeType, SYSTEM_COLUMN, "SYSCOLPERM", "privilege_type"},
    {&UnloadContext::hasArticleQuery, SYSTEM_COLUMN, "SYSARTICLE", "query"},
    {&UnloadContext::hasJavaClassTable, SYS_TABLE, "SYSJAVACLASS", nullptr},
    {&UnloadContext::hasJavaClasses, JAVA_CLASS_ROWS, nullptr, nullptr},
    {&UnloadContext::hasMirrowendCommit, MIRROWEND_COMMIT, "mw_lastcommit", nullptr},
    {&UnloadContext::hasCapabilities, SYS_TABLE, "SYSCAPABILITY", nullptr},
    {&UnloadContext::hasEvents, SYS_TABLE, "SYSEVENT", nullptr},
    {&UnloadContext::hasServices, SYS_TABLE, "SYSWEBSERVICE", nullptr},
    {&UnloadContext::hasSourceColumn, SYSTEM_COLUMN, "SYSTABLE", "source"},
};

// Answers one probe without storing anything; ReadCatalogFeatures writes the flag. Some cases read
// flags that earlier rows set in the same context, so a probe run on its own or moved up the table
// could see a stale value.
bool run_probe(UnloadContext* c, const Probe& p) {
    switch (p.kind) {
        case SYS_TABLE:
            return TableExists(c, "SYS", p.a);
        case SYSTEM_COLUMN:
            return SystemColumnExists(c, p.a, p.b);
        case DBO_TABLE:
            return TableExists(c, "dbo", p.a);
        // Two questions are needed here: without the table the column would be missing too, and a
        // database with no cv_subscription at all would pass for one with the old layout.
        case OLD_CV_SUBSCRIPTION:
            return TableExists(c, "dbo", p.a) && !OwnedColumnExists(c, "dbo", p.a, p.b);
        case PUBLICATION_ROWS:
            // The flag is tested first so that the query on SYSPUBLICATION is not sent to a
            // database without SYSREMOTETYPE, where it could raise an SQL error instead of finding
            // no row.
            return c->hasRemoteTypes != 0 && QueryHasRow(c, "SELECT publication_id FROM SYS.SYSPUBLICATION");
        case NAMED_CONSTRAINTS: {
            char* value = c->source->getPropertyText(1, "NamedConstraints", nullptr);
            // The comparison is exact and case-sensitive, and a missing property counts as off.
            // The answer is taken before the text is released, because the text belongs to this
            // function and goes back through DBFree.
            const bool on = value != nullptr && std::strcmp(value, "ON") == 0;
            if (value != nullptr) DBFree(value);
            return on;
        }
        case PASSWORD_WIDTH:
            // The width is passed as text because the format takes it through %s. Any width other
            // than 36 finds no row and leaves hasEncryptedPasswords at 0.
            return QueryHasRow(c, FormatText(c,
                                             "SELECT width FROM   SYS.SYSCOLUMN, SYS.SYSTABLE WHERE "
                                             "SYS.SYSCOLUMN.table_id = SYS.SYSTABLE.table_id AND table_name  = "
                                             "'SYSUSERPERM' AND    column_name = 'password' AND    width       = %s",
                                             "36"));
        case JAVA_CLASS_ROWS:
            // hasJavaClassTable comes from the row just before this one in kProbes; the test keeps
            // the query from naming a table that does not exist.
            return c->hasJavaClassTable != 0 && QueryHasRow(c, "SELECT class_id from SYS.SYSJAVACLASS");
        case MIRROWEND_COMMIT:
            return TableExists(c, "mw_systabgroup", p.a) || TableExists(c, "dbo", p.a);
    }
    // Reached only by a kind outside the enumeration, which then counts as not found.
    return false;
}

// ---- Exclusion lists ----

const char* const kBuiltInProcedures[] = {
    "xp_stopmail", "xp_real_startmail", "xp_startmail", "xp_sendmail", "xp_real_sendmail", "xp_startsmtp",
    "xp_real_startsmtp", "xp_stopsmtp", "xp_cmdshell", "xp_real_cmdshell", "xp_sprintf", "xp_scanf", "xp_msver",
    "xp_real_write_file", "xp_write_file", "xp_real_read_file", "xp_read_file", "qv_conn_info",
    "qv_conn_compression_info", "qv_db_info", "qv_eng_properties", "qv_db_properties", "qv_conn_properties",
    "qv_internal_table_page_usage", "qv_table_page_usage", "qv_index_statistics", "qv_validate",
    "qv_checkpoint_execute", "sp_tsql_feature_not_supported", "sp_addalias", "sp_addauditrecord", "sp_addgroup",
    "sp_dropdevice", "sp_addlanguage", "sp_addlogin", "sp_addmessage", "sp_addremotelogin", "sp_addsegment",
    "sp_addserver", "sp_addthreshold", "sp_addtype", "sp_bindmsg", "sp_adddumpdevice", "sp_adduser",
    "sp_auditdatabase", "sp_auditlogin", "sp_auditobject", "sp_auditoption", "sp_auditsproc", "sp_bindefault",
    "sp_bindrule", "sp_changedbowner", "sp_changegroup", "sp_checknames", "sp_checkperms", "sp_checkreswords",
    "sp_clearstats", "sp_configure", "sp_commonkey", "sp_cursorinfo", "sp_dropgroup", "sp_dboption", "sp_dbremap",
    "sp_depends", "sp_diskdefault", "sp_displaylogin", "sp_dropalias", "sp_dropkey", "sp_droplanguage",
    "sp_droplogin", "sp_dropmessage", "sp_dropremotelogin", "sp_dropsegment", "sp_dropserver", "sp_dropthreshold",
    "sp_droptype", "sp_dropuser", "sp_helpindex", "sp_estspace", "sp_extendsegment", "sp_foreignkey",
    "sp_forward_to", "sp_monitor", "sp_getmessage", "sp_help", "sp_helpconstraint", "sp_helpdb", "sp_helpdevice",
    "sp_helpgroup", "sp_helpjoins", "sp_helpkey", "sp_helplanguage", "sp_helplog", "sp_helpremotelogin",
    "sp_helpprotect", "sp_helpsegment", "sp_helpserver", "sp_helpsort", "sp_helptext", "sp_helpthreshold",
    "sp_helpuser", "sp_indsuspect", "sp_lock", "sp_locklogin", "sp_logdevice", "sp_modifylogin",
    "sp_modifythreshold", "sp_password", "sp_placeobject", "sp_primarykey", "sp_procxmode", "sp_recompile",
    "sp_remap", "sp_remoteoption", "sp_rename", "sp_renamedb", "sp_reportstats", "sp_role", "sp_serveroption",
    "sp_setlangalias", "sp_spaceused", "sp_who", "sp_syntax", "sp_unbindefault", "sp_unbindmsg", "sp_unbindrule",
    "sp_volchanged", "sp_column_privileges", "sp_columns", "sp_databases", "sp_datatype_info", "sp_fkeys",
    "sp_pkeys", "sp_server_info", "sp_serverinfo", "sp_special_columns", "sp_sproc_columns", "sp_statistics",
    "sp_stored_procedures", "proc_role", "sp_table_privileges", "sp_tables", "sp_tsql_environment",
    "sp_login_environment", "col_length", "col_name", "index_col", "object_id", "object_name", "show_role",
    "user_id", "user_name", "suser_id", "suser_name", "java_debug_release_vm", "java_debug_connect",
    "java_debug_get_vm_name", "java_debug_attach_to_vm", "java_debug_disconnect", "java_debug_get_existing_vms",
    "java_debug_free_existing_vms", "java_debug_wait_for_debuggable_vm", "java_debug_detach_from_vm",
    "java_debug_request", "sp_jdbc_datatype_info", "sp_jdbc_function_escapes", "sp_jdbc_tables",
    "sp_jdbc_columns", "sp_mda", "sp_jdbc_fkeys", "sp_jdbc_exportkey", "sp_jdbc_importkey",
    "sp_jdbc_getcrossreferences", "sp_jdbc_getschemas", "sp_jdbc_convert_datatype",
    "sp_jdbc_getprocedurecolumns", "sp_jdbc_primarykey", "sp_jdbc_stored_procedures",
    "sp_jdbc_gettableprivileges", "sp_jdbc_getcolumnprivileges", "sp_jdbc_getbestrowidentifier",
    "sp_jdbc_getversioncolumns", "sp_jdbc_getindexinfo", "sp_jdbc_escapeliteralforlike", "sp_sql_type_name",
    "sp_default_charset", "mw_get_last_commit", "mw_update_last_commit", "mw_marker", "mw_initialize_threads",
    "mw_update_threads", "qv_audit_string", "add_user_security_manager", "update_user_security_manager",
    "delete_user_security_manager", "set_default_security_manager", "qv_disk_free_space",
    "qv_internal_disk_free_space", "qv_internal_alter_index_ability", "qv_enable_index", "qv_disable_index",
    "qv_virtual_sysixcol", "qv_internal_virtual_sysixcol", "qv_virtual_sysindex", "qv_internal_virtual_sysindex",
    "qv_get_simulated_scale_factor", "qv_internal_get_simulated_scale_factor", "qv_set_simulated_scale_factor",
    "qv_internal_recommend_indexes", "qv_recommend_indexes", "qv_remove_index_tuning_analysis",
    "qv_add_index_tuning_analysis", "qv_add_workload_query", "qv_internal_stop_index_tuning",
    "qv_stop_index_tuning", nullptr};
// 215 names and the closing null. The null ends every walk over the list, so the count here has to
// change together with the names.
static_assert(std::size(kBuiltInProcedures) == 215 + 1);

// Used for views when the database has no exclusion table of its own. Like the other built-in
// lists it is constant data that must not be freed, and IsBuiltInExclusionList knows it by its
// address.
const char* const kBuiltInViews[] = {
    "sysalternates", "syscolumns", "syscomments", "sysconstraints", "sysdepends", "sysindexes", "syskeys",
    "syslogs", "sysobjects", "sysprocedures", "sysprotects", "sysreferences", "sysroles", "syssegments",
    "systhresholds", "systypes", "sysusers", "syscharsets", "sysconfigures", "syscurconfigs", "sysdatabases",
    "sysdevices", "sysengines", "syslanguages", "syslocks", "sysloginroles", "syslogins", "sysmessages",
    "sysprocesses", "sysservers", "sysremotelogins", "syssrvroles", "sysusages", "sysaudits", "sysauditoptions",
    nullptr};
static_assert(std::size(kBuiltInViews) == 35 + 1);

// The fallback for UNLOAD_EXCLUDE_TABLES. It shares mw_lastcommit and mw_threads with kBuiltInE,
// so a name may stand in more than one list.
const char* const kBuiltInTables[] = {
    "RowGenerator", "spt_jdatatype_info", "jdbc_function_escapes", "spt_mda", "spt_jtext", "jdbc_helpkeys",
    "spt_jdbc_conversion", "jdbc_tableprivileges", "jdbc_columnprivileges", "jdbc_indexhelp", "spt_collation_map",
    "EXCLUDEOBJECT", "mw_lastcommit", "mw_threads", "ixtun_master", "ixtun_query_text", "ixtun_query_phase",
    "ixtun_workload", "ixtun_query_index", "ixtun_index", "ixtun_ixcol", "ixtun_affected_columns", "ixtun_log",
    "ixtun_capture", nullptr};
static_assert(std::size(kBuiltInTables) == 24 + 1);

// The fallback for UNLOAD_EXCLUDE_E, the list that is otherwise read from the rows of type 'E'.
const char* const kBuiltInE[] = {"zt_statement", "JAVAUSERSECURITY", "mw_threads", "mw_lastcommit",
                                 "cv_table", "cv_script_version", "cv_connection_script", "cv_table_script",
                                 "cv_user", "cv_script", "zt_file", "cv_subscription", "zt_variable", nullptr};
static_assert(std::size(kBuiltInE) == 13 + 1);

// Read in this order, each into its list.
struct ExclusionQuery {
    // The index of the slot in the context's exclusions that receives the names.
    UnloadExclusionList list;
    const char* query;
};
// A row of type 'E' is read twice, once into the table list along with type 'U' and once into a
// list of its own.
constexpr ExclusionQuery kExclusionQueries[] = {
    {UNLOAD_EXCLUDE_PROCEDURES, "SELECT name FROM dbo.EXCLUDEOBJECT WHERE type='P' "},
    {UNLOAD_EXCLUDE_VIEWS, "SELECT name FROM dbo.EXCLUDEOBJECT WHERE type='V' "},
    {UNLOAD_EXCLUDE_TABLES, "SELECT name FROM dbo.EXCLUDEOBJECT WHERE type='U' OR type = 'E' "},
    {UNLOAD_EXCLUDE_E, "SELECT name FROM dbo.EXCLUDEOBJECT WHERE type = 'E' "},
    {UNLOAD_EXCLUDE_T, "SELECT name FROM dbo.EXCLUDEOBJECT WHERE type='T' "},
};

// Room for 100 names and the closing null before the list first has to grow.
constexpr size_t kNameListFirst = 101;
constexpr size_t kNameListStep = 100;

// Frees a list from ReadNameList, names first and then the array. Null and the built-in lists are
// left alone, so any slot of the context can be passed. The walk stops at the closing null, so a
// list must be terminated before it gets here.
void free_name_list(char** list) {
    if (list == nullptr || IsBuiltInExclusionList(list)) return;
    for (char** name = list; *name != nullptr; ++name) ut_free(*name);
    ut_free(list);
}

}  // namespace

// Fetches at most one row from the source connection and closes the cursor again, so the given
// cursor kind must not be in use by the caller. A cursor that does not open gives false, the same
// answer as an empty result.
bool QueryHasRowOn(UnloadContext* context, int kind, const char* query) {
    UnloadConnection* c = context->source;
    if (c->openCursor(kind, query) == 0) return false;
    // The result is kept in a local so that the cursor is closed whether or not a row came.
    const bool row = c->fetch(kind) != 0;
    c->closeCursor(kind);
    return row;
}

// Uses the same cursor kind as LoadExclusionLists, so it must not be called while one of the
// exclusion queries is being read.
bool QueryHasRow(UnloadContext* context, const char* query) {
    return QueryHasRowOn(context, UNLOAD_CURSOR_DBVERSION, query);
}

// The parameters run creator then table, while the query text takes the table first; hence the
// swapped order in the call.
bool TableExists(UnloadContext* context, const char* creator, const char* table) {
    return QueryHasRow(context, FormatText(context,
                                           "SELECT tname FROM SYS.SYSCATALOG WHERE tname = '%s' AND creator = '%s' ",
                                           table, creator));
}

// Looks only at tables whose creator is 0. For a table of another owner use OwnedColumnExists.
bool SystemColumnExists(UnloadContext* context, const char* table, const char* column) {
    return QueryHasRow(context, FormatText(context,
                                           "SELECT column_name FROM SYS.SYSCOLUMN c, SYS.SYSTABLE t WHERE "
                                           "table_name = '%s' AND creator = 0 AND column_name = '%s' AND "
                                           "c.table_id = t.table_id",
                                           table, column));
}

// Finds the owner by name through SYSUSERPERM, whose user_id is matched to the table's creator;
// this is how a dbo table is reached.
bool OwnedColumnExists(UnloadContext* context, const char* owner, const char* table, const char* column) {
    return QueryHasRow(context, FormatText(context,
                                           "select column_name from SYS.SYSTABLE t, SYS.SYSCOLUMN c, "
                                           "SYS.SYSUSERPERM p where t.table_id = c.table_id and t.creator = "
                                           "p.user_id and p.user_name = '%s' and t.table_name = '%s' and "
                                           "c.column_name = '%s' ",
                                           owner, table, column));
}

// Fills the feature flags of the context in table order and must run before code that reads them,
// LoadExclusionLists included, which looks at hasJavaClasses. Each flag is stored before the next
// probe starts, which is what lets later probes depend on it.
void ReadCatalogFeatures(UnloadContext* context) {
    context->fileVersion = 0;
    for (const Probe& p : kProbes) {
        context->*p.flag = run_probe(context, p) ? 1 : 0;
        // The file version is fetched at this point of the sequence, right after the mw_lastcommit
        // probe, and only if SYSARTICLE has its query column. By then hasArticleQuery has been set
        // by an earlier row; otherwise fileVersion stays 0.
        if (p.kind == MIRROWEND_COMMIT && context->hasArticleQuery != 0)
            context->fileVersion = context->source->getFileVersion();
    }
}

// Compares addresses, not contents: a list read from the database with the very same names is
// still not built in and has to be freed.
bool IsBuiltInExclusionList(const char* const* list) {
    return list == kBuiltInProcedures || list == kBuiltInViews || list == kBuiltInTables || list == kBuiltInE;
}

void FreeExclusionLists(UnloadContext* context) {
    // Taken by reference so that the slot itself is cleared. A second call then finds only nulls
    // and does nothing.
    for (char**& list : context->exclusions) {
        free_name_list(list);
        list = nullptr;
    }
}

// Reads the first column of an open cursor into a null-terminated list that the caller owns. The
// caller opens and closes the cursor. Null means memory ran out; a result without rows gives a
// list holding only the closing null, so the two can be told apart.
char** ReadNameList(UnloadConnection* connection, int kind) {
    // Freed with what it holds unless handed out, also when a fetch raises
    // the trap.
    struct Partial {
        char** list = nullptr;
        size_t count = 0;
        ~Partial() {
            if (list == nullptr) return;
            // Goes by count and not by a closing null, which is written only after the last row.
            for (size_t i = 0; i < count; ++i) ut_free(list[i]);
            ut_free(list);
        }
    } partial;
    size_t capacity = kNameListFirst;
    partial.list = static_cast<char**>(ut_try_alloc(capacity * sizeof(char*)));
    if (partial.list == nullptr) return nullptr;
    for (;;) {
        // The fetch comes before the growth check, but its result is acted on after it, so that
        // the last pass also makes room for the null. With 101 names the array is full when the
        // fetch finds no more rows; it grows to 201 entries and the null goes to index 101.
        const bool row = connection->fetch(kind) != 0;
        // Room is made before each entry, the closing null's too.
        if (partial.count == capacity) {
            // Held in a separate pointer so that, if growth fails, partial still has the old array
            // and its destructor frees the names read so far.
            auto* grown = static_cast<char**>(ToolRealloc(partial.list, (capacity + kNameListStep) * sizeof(char*)));
            if (grown == nullptr) return nullptr;
            partial.list = grown;
            capacity += kNameListStep;
        }
        if (!row) break;
        // A NULL name names nothing to exclude.
        const char* text = connection->columnTextOrNull(kind, 0);
        if (text == nullptr) continue;
        // The list needs copies of its own, since free_name_list later frees each name separately.
        char* copy = ToolStrdup(text, nullptr);
        if (copy == nullptr) return nullptr;
        partial.list[partial.count++] = copy;
    }
    partial.list[partial.count] = nullptr;
    char** list = partial.list;
    // Ownership passes to the caller here; with the pointer cleared the destructor frees nothing.
    partial.list = nullptr;
    return list;
}

// Fills all the exclusion slots from one source: either dbo.EXCLUDEOBJECT or the built-in lists,
// never a mixture. Slots are overwritten without being freed, so they must be null or released
// with FreeExclusionLists beforehand.
int LoadExclusionLists(UnloadContext* context) {
    const UnloadParms* p = context->parms;
    UnloadConnection* c = context->source;
    if (HasExcludeObjects(c) != 0) {
        for (const ExclusionQuery& q : kExclusionQueries) {
            if (c->openCursor(UNLOAD_CURSOR_DBVERSION, q.query) == 0) return context->status;
            char** list = ReadNameList(c, UNLOAD_CURSOR_DBVERSION);
            // Closed before the result is checked, so the out-of-memory path leaves no cursor open
            // and the next query can use the same one.
            c->closeCursor(UNLOAD_CURSOR_DBVERSION);
            if (list == nullptr) {
                // Drops the lists already read by earlier queries too, so no partial set stays
                // behind. This walks every slot, including those not yet filled, which is why they
                // have to start out null.
                FreeExclusionLists(context);
                ToolPrintMessage(p->error_callback, AGENT_MSG_NO_MEMORY);
                context->status = TOOL_OUT_OF_MEMORY;
                return context->status;
            }
            context->exclusions[q.list] = list;
        }
        return TOOL_OK;
    }
    // The fallback is reported only for a database with Java classes; for others the built-in
    // lists are used without a message.
    if (context->hasJavaClasses != 0)
        ToolPrintMessage(p->message_callback, UNLOAD_MSG_NO_EXCLUDE_TABLE, "dbo.EXCLUDEOBJECT");
    // The cast only fits the slot's type. These arrays are constant, so code using the slots must
    // neither change nor free the names in them.
    context->exclusions[UNLOAD_EXCLUDE_PROCEDURES] = const_cast<char**>(kBuiltInProcedures);
    context->exclusions[UNLOAD_EXCLUDE_VIEWS] = const_cast<char**>(kBuiltInViews);
    context->exclusions[UNLOAD_EXCLUDE_TABLES] = const_cast<char**>(kBuiltInTables);
    context->exclusions[UNLOAD_EXCLUDE_E] = const_cast<char**>(kBuiltInE);
    // There is no built-in list for this slot, so readers must expect null here and not just an
    // empty list.
    context->exclusions[UNLOAD_EXCLUDE_T] = nullptr;
    return TOOL_OK;
}
