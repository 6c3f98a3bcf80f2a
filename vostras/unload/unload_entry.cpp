// DBUnload: the block read as far as its version carries, the context's
// head, the source connection, the data directory's check, the stop
// request and the cleanup on every way out.
#include <cstring>

#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_odbcini.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/error_trap.h"

namespace {

#define UNLOAD_THROUGH(field) (offsetof(UnloadParms, field) + sizeof(static_cast<UnloadParms*>(nullptr)->field))

struct CarriedRow {
    uint16_t last_version;  // the row holds up to this version
    size_t size;
};

constexpr CarriedRow kCarried[] = {
    {10, UNLOAD_THROUGH(escape_char)},
    {6029, UNLOAD_THROUGH(stop_request)},
    {6030, UNLOAD_THROUGH(replace_database)},
    {7019, UNLOAD_THROUGH(replication_state)},
    {7999, UNLOAD_THROUGH(encryption_algorithm)},
    {9009, UNLOAD_THROUGH(more_options)},
    {UINT16_MAX, sizeof(UnloadParms)},
};

#undef UNLOAD_THROUGH

constexpr uint16_t kVersionRebuild = 11;
constexpr uint16_t kVersionReplace = 6030;
constexpr uint16_t kVersionReplicationState = 6031;
constexpr uint16_t kVersionSyncSite = 7000;
constexpr uint16_t kVersionNoHooks = 7010;
constexpr uint16_t kVersionLogName = 7020;
constexpr uint16_t kVersionMoreOptions = 8000;
constexpr uint16_t kVersionEnginePageSize = 9010;

constexpr const char* kDbaName = "DBA";
constexpr const char* kDbaPassword = "KWT";

}  // namespace

size_t UnloadParmsCarriedSize(uint16_t version) {
    for (const CarriedRow& row : kCarried)
        if (version <= row.last_version) return row.size;
    return sizeof(UnloadParms);
}

UnloadBlockView ReadUnloadBlock(const UnloadParms* block) {
    const uint16_t v = block->version;
    UnloadBlockView view{};
    view.replicationState = DB_UNLOAD_KEEP_REPLICATION;
    if (v >= kVersionRebuild) {
        view.reloadConnectionString = block->reload_connection_string;
        view.newDatabaseFile = block->new_database_file;
        view.switchOwners = block->switch_owners & 1;
        view.stopRequest = &block->stop_request;
    }
    if (v >= kVersionReplace) view.replaceDatabase = block->replace_database & 1;
    if (v >= kVersionSyncSite) view.syncSiteName = block->sync_site_name;
    if (v >= kVersionReplicationState) {
        view.replicationState = block->replication_state & DB_UNLOAD_KEEP_REPLICATION;
        if (v >= kVersionNoHooks) view.noHookProcedures = (block->replication_state & DB_UNLOAD_NO_HOOK_PROCEDURES) != 0;
    }
    // The key and the algorithm follow the log name in the block: a shorter
    // block does not reach them.
    if (v >= kVersionLogName) {
        view.newLogName = block->new_log_name;
        view.encryptionKey = block->encryption_key;
        view.encryptionAlgorithm = block->encryption_algorithm;
    }
    if (v >= kVersionMoreOptions) view.moreOptions = block->more_options;
    if (v >= kVersionEnginePageSize) view.enginePageSize = block->engine_page_size;
    return view;
}

void FillUnloadContextHead(UnloadContext* context, UnloadParms* block) {
    std::memset(static_cast<void*>(context), 0, sizeof *context);
    const UnloadBlockView view = ReadUnloadBlock(block);
    context->parms = block;
    context->syncSite = view.syncSiteName != nullptr;
    const bool escape_given = (block->options & DB_UNLOAD_RELOAD_OPTIONS_VALID) != 0 &&
                              (block->reload_options & DB_RELOAD_ESCAPE_GIVEN) != 0;
    context->escapeChar = escape_given ? block->escape_char : kUnloadDefaultEscape;
    context->reloadConnectionString = view.reloadConnectionString;
    context->newDatabaseFile = view.newDatabaseFile;
    context->stopRequest = view.stopRequest;
    context->switchOwners = view.switchOwners;
    context->replaceDatabase = view.replaceDatabase;
    context->replicationState = view.replicationState;
    context->noHookProcedures = view.noHookProcedures;
    context->newLogName = view.newLogName;
    context->syncDefinitions = (view.moreOptions & DB_UNLOAD_SYNC_DEFINITIONS) != 0;
    context->quoteNames = 1;
    context->status = TOOL_OK;
    context->dbaPassword = kDbaPassword;
}

bool UnloadIsRebuild(const UnloadContext* context) {
    return context->reloadConnectionString != nullptr || context->newDatabaseFile != nullptr ||
           context->replaceDatabase != 0;
}

int CheckDataDirectory(const UnloadContext* context) {
    const UnloadParms* p = context->parms;
    const char* directory = p->data_directory;
    if (directory != nullptr && *directory != '\0') {
        if ((p->options & DB_UNLOAD_SERVER_SIDE) != 0 && context->replaceDatabase == 0) return TOOL_OK;
        switch (GetPathKind(directory)) {
            case TOOL_PATH_DIRECTORY:
                return TOOL_OK;
            case TOOL_PATH_OTHER:
                ToolReportPathErrorCode(directory, p->error_callback);
                return TOOL_FILE_ERROR;
            default:
                if (ut_mkdir(directory, 0777) == 0) return TOOL_OK;
                ToolReportPathError(directory, p->error_callback);
                return TOOL_FILE_ERROR;
        }
    }
    if (p->unload_type != DB_UNLOAD_NO_DATA && context->replaceDatabase == 0) {
        ToolPrintMessage(p->error_callback, UNLOAD_MSG_NO_DATA_DIRECTORY);
        return TOOL_CONTRADICTORY_OPTIONS;
    }
    return TOOL_OK;
}

void CleanupUnloadContext(UnloadContext* context) {
    for (UnloadSection& section : context->sections) {
        if (section.stream != nullptr) std::fclose(section.stream);
        if (section.file_name != nullptr) {
            (void)std::remove(section.file_name);
            ut_free(section.file_name);
        }
        section = UnloadSection{};
    }
    FreeExclusionLists(context);
    ReleaseConvertedTableList(context);
    ut_free(context->dbaName);
    context->dbaName = nullptr;
    ut_free(context->rowGeneratorOwner);
    context->rowGeneratorOwner = nullptr;
    ut_free(context->lastOwner);
    context->lastOwner = nullptr;
    UnloadConnection::destroy(context->source);
    context->source = nullptr;
    UnloadConnection::destroy(context->target);
    context->target = nullptr;
    context->formatBuffer.release();
}

namespace {

// The data directory's check, the unload sequence under the error trap,
// and the script's assembly. The rebuild is not in this library yet: a run
// that asks for one fails with a message rather than answer success with
// no database.
void RunUnload(UnloadContext* context) {
    const UnloadParms* p = context->parms;
    if (context->reloadConnectionString == nullptr && context->newDatabaseFile == nullptr) {
        const int status = CheckDataDirectory(context);
        if (status != TOOL_OK) {
            context->status = static_cast<uint16_t>(status);
            return;
        }
    }
    if (context->stopRequest != nullptr && *context->stopRequest == 1) {
        context->status = TOOL_CANCELLED;
        return;
    }
    const int trapped =
        RunUnderErrorTrap([](void* c) { RunUnloadSequence(static_cast<UnloadContext*>(c)); }, context);
    if (trapped != 0 && context->status == TOOL_OK) context->status = TOOL_FAILED;
    if (context->status != TOOL_OK) return;
    if (UnloadIsRebuild(context)) {
        ToolPrintMessage(p->error_callback, UNLOAD_MSG_NOT_BUILT);
        context->status = TOOL_FAILED;
        return;
    }
    if (AssembleReloadScript(context) == 0) context->status = TOOL_FAILED;
}

bool ConnectSource(UnloadContext* context) {
    const UnloadParms* p = context->parms;
    const char* connection = p->connection_string != nullptr ? p->connection_string : "";
    context->source = UnloadConnection::create(p->error_callback, p->message_callback, p->verbosity, connection, 1);
    if (context->source != nullptr) return true;
    context->status = TOOL_FAILED;
    return false;
}

bool SameText(const char* a, const char* b) {
    return a != nullptr && b != nullptr ? std::strcmp(a, b) == 0 : a == b;
}

// A server-side unload or reload needs both databases on one server.
bool ConnectTarget(UnloadContext* context) {
    const UnloadParms* p = context->parms;
    if (context->reloadConnectionString == nullptr) return true;
    context->target = UnloadConnection::create(p->error_callback, p->message_callback, p->verbosity,
                                               context->reloadConnectionString, 1);
    if (context->target == nullptr) {
        context->status = TOOL_FAILED;
        return false;
    }
    if ((p->options & DB_UNLOAD_SERVER_SIDE) == 0 && (p->reload_options & DB_RELOAD_SERVER_SIDE) == 0) return true;
    char* source_name = context->source->getPropertyText(0, "Name", nullptr);
    char* target_name = context->target->getPropertyText(0, "Name", nullptr);
    const bool same = SameText(source_name, target_name);
    if (source_name != nullptr) DBFree(source_name);
    if (target_name != nullptr) DBFree(target_name);
    if (same) return true;
    ToolPrintMessage(p->error_callback, UNLOAD_MSG_SERVER_NAMES_DIFFER);
    context->status = TOOL_FAILED;
    return false;
}

}  // namespace

int DBUnload(UnloadParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    if (ToolVersionGate(block->version, block->error_callback) != TOOL_OK) return TOOL_FAILED;
    UnloadContext context;
    FillUnloadContextHead(&context, block);
    if (context.newDatabaseFile != nullptr || context.replaceDatabase != 0) {
        // These parse and rebuild the connection string first: not yet here.
        ToolPrintMessage(block->error_callback, UNLOAD_MSG_NOT_BUILT);
        context.status = TOOL_FAILED;
    } else if (ConnectSource(&context) && ConnectTarget(&context)) {
        RunUnload(&context);
    }
    if (context.stopRequest != nullptr && *context.stopRequest == 1) {
        ToolPrintMessage(block->message_callback, UNLOAD_MSG_STOPPED);
        context.status = TOOL_CANCELLED;
    }
    const int status = context.status;
    CleanupUnloadContext(&context);
    i_cs_ReleaseOdbcIni();
    return status;
}
