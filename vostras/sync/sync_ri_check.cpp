// The referential-integrity check after a download's last table
// (sync_apply_table.h): the database names one foreign key whose rows lost
// their parent, the two RI hooks hear of it, and the resolver deletes those
// rows; again until none is named. A pass that deletes nothing ends the
// check: what is left then is the commit's to refuse, and the loop cannot
// spin on a violation the resolver has no rows for.
#include <cstring>

#include "utils/ut_message_ids.h"
#include "vostras/sync/row_operator.h"
#include "vostras/sync/sync_apply_table.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/table_sort.h"
#include "vostras/tool_common.h"

namespace {

SyncDbTable* table_named(TableSortBase* tables, const char* name) {
    if (tables == nullptr) return nullptr;
    for (TableSortNode* n = tables->first(); n != nullptr; n = tables->next())
        if (n->table != nullptr && strcmp(n->table->table.name, name) == 0) return n->table;
    return nullptr;
}

const SyncForeignKey* key_named(const SyncDbTable* table, const char* role) {
    for (uint32_t i = 0; i < table->key_count; ++i)
        if (strcmp(table->keys[i].role, role) == 0) return &table->keys[i];
    return nullptr;
}

int sql_error_hook(SyncHookManager* hooks, const char* table, int32_t code) {
    return hooks != nullptr ? hooks->downloadSqlError(table, code, 1) : 0;
}

}  // namespace

int ResolveDownloadRIViolations(SyncDatabase* db, SyncHookManager* hooks, TableSortBase* tables, uint32_t verbose) {
    for (;;) {
        int violation = 0;
        char name[SYNC_NAME_CAPACITY] = "", role[SYNC_NAME_CAPACITY] = "";
        if (!CheckCommit(db, &violation, name, role)) return sql_error_hook(hooks, "", db->first_error);
        if (!violation) return 1;
        SyncDbTable* table = table_named(tables, name);
        if (table == nullptr) {
            ToolPrintMessage(db->message_callback, SYNC_MSG_RI_TABLE_NOT_DOWNLOADED, name, role, name);
            return 1;
        }
        const SyncForeignKey* key = key_named(table, role);
        const SyncDbTable* parent = key != nullptr ? FindSyncTable(db, key->primary_table_id) : nullptr;
        if (parent == nullptr) {
            ToolPrintMessage(db->message_callback, SYNC_MSG_RI_KEY_NOT_FOUND, name, role);
            return 1;
        }
        if ((verbose & SYNC_VERBOSE_MIN) != 0) ToolPrintMessage(db->warning_callback, SYNC_MSG_RI_RESOLVING, name, role);
        const SyncHookArg args[] = {{0, "Foreign key table", name, 0},
                                    {0, "Primary key table", parent->table.name, 0},
                                    {0, "Role name", role, 0}};
        if (hooks != nullptr &&
            (!hooks->call("sp_hook_morvetta_download_log_ri_violation", SYNC_HOOK_DOWNLOAD_LOG_RI_VIOLATION, 0, 1, 1,
                          nullptr, args, 3) ||
             !hooks->call("sp_hook_morvetta_download_ri_violation", SYNC_HOOK_DOWNLOAD_RI_VIOLATION, 0, 0, 0, nullptr,
                          args, 3)))
            return 0;
        int32_t deleted = 0;
        if (!ResolveForeignKey(db, &table->table, key, &deleted) && !sql_error_hook(hooks, name, db->first_error))
            return 0;
        // Nothing deleted: asking again would name the same key for ever.
        if (deleted <= 0) return 1;
    }
}
