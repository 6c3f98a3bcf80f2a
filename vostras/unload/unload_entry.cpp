// DBUnload: the block read as far as its version carries, the context's
// head, the source connection, the data directory's check, the stop
// request and the cleanup on every way out.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "utils/unix/ut_sys.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_connstr.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_odbcini.h"
#include "utils/ut_str.h"
#include "vostras/db_file.h"
#include "vostras/error_trap.h"
#include "vostras/tool_output.h"
#include "vostras/tool_text.h"
#include "vostras/tool_common.h"
#include "vostras/tools_start.h"
#include "vostras/unload/rebuild.h"
#include "vostras/unload/unload_connection.h"
#include "vostras/unload/unload_context.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"
#include "vostras/unload/unload_writers.h"
#include "vostras/error_trap.h"

namespace {

// Gives the number of bytes from the start of the block to the end of a field, so the table below
// follows the struct's layout. The null pointer stands inside sizeof, which does not evaluate it.
#define UNLOAD_THROUGH(field) (offsetof(UnloadParms, field) + sizeof(static_cast<UnloadParms*>(nullptr)->field))

// The block grew at its tail, so the version tells how many leading bytes a caller's block has. A
// field beyond them may not be read.
struct CarriedRow {
    uint16_t last_version;  // the row holds up to this version
    size_t size;
};

// The rows must stay in ascending order of version, because the lookup takes the first one that
// reaches the version asked for.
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

// The first version whose block carries a field or flag. These must agree with kCarried:
// replace_database is read from 6030 on, and the row ending at 6029 stops at stop_request.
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

// Takes the first row that reaches the version. For 6030 the rows ending at 10 and 6029 are passed
// over, and the third gives the size through replace_database. The last row holds up to
// UINT16_MAX, so the loop finds a row for any version.
size_t UnloadParmsCarriedSize(uint16_t version) {
    for (const CarriedRow& row : kCarried)
        if (version <= row.last_version) return row.size;
    return sizeof(UnloadParms);
}

// Takes out of the block what its version carries and leaves the rest at the view's defaults, so
// later code can test a field without knowing the version. Version 7000, for instance, yields the
// site name and the replication state, but neither the no-hook flag (7010) nor the log name and
// the key (7020). The block must not be null.
UnloadBlockView ReadUnloadBlock(const UnloadParms* block) {
    const uint16_t v = block->version;
    UnloadBlockView view{};
    // Blocks below 6031 cannot choose, so they get the state that keeps replication; the view's
    // zero would mean the opposite.
    view.replicationState = DB_UNLOAD_KEEP_REPLICATION;
    if (v >= kVersionRebuild) {
        view.reloadConnectionString = block->reload_connection_string;
        view.newDatabaseFile = block->new_database_file;
        view.switchOwners = block->switch_owners & 1;
        // The view holds the field's address, not its value, so a request the caller sets during
        // the run is still seen.
        view.stopRequest = &block->stop_request;
    }
    if (v >= kVersionReplace) view.replaceDatabase = block->replace_database & 1;
    if (v >= kVersionSyncSite) view.syncSiteName = block->sync_site_name;
    if (v >= kVersionReplicationState) {
        view.replicationState = block->replication_state & DB_UNLOAD_KEEP_REPLICATION;
        // The flag shares a field with the replication state but counts from 7010 on. In a block
        // of 6031 to 7009 the bit is ignored.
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

// Zeroes the context, then fills in what the block decides. The zeroes matter on early ways out,
// where CleanupUnloadContext goes through pointers that no step has set yet. The context keeps
// pointers to the caller's block and its strings, so both must outlive the run.
void FillUnloadContextHead(UnloadContext* context, UnloadParms* block) {
    std::memset(static_cast<void*>(context), 0, sizeof *context);
    const UnloadBlockView view = ReadUnloadBlock(block);
    context->parms = block;
    context->syncSite = view.syncSiteName != nullptr;
    // Both flags must be set before escape_char is read: one makes reload_options valid, the other
    // says that the character was given. Otherwise the default escape is used.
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

// Any one of the three is enough. RunUnload then ends in RebuildDatabase instead of assembling a
// reload script, and does not check the reload file beforehand.
bool UnloadIsRebuild(const UnloadContext* context) {
    return context->reloadConnectionString != nullptr || context->newDatabaseFile != nullptr ||
           context->replaceDatabase != 0;
}

// Cuts the name at its last slash: /db/log/a.log has it at offset 7 and gives /db/log.
void UnloadLogDirectory(const char* log_name, char* out, size_t size) {
    const char* slash = std::strrchr(log_name, '/');
    // A bare name lies in the server's current directory: taken whole, the
    // name would be a directory that does not exist.
    if (slash == nullptr) {
        (void)ut_str_copy(out, size, ".", nullptr, nullptr);
        return;
    }
    // A slash at the very start is the root and is kept: /a.log gives /, where the plain
    // subtraction would give an empty name.
    const size_t length = slash == log_name ? 1 : static_cast<size_t>(slash - log_name);
    (void)ut_str_copy_n(out, size, log_name, length, nullptr, nullptr);
}

int UnloadEchoesStatements(const UnloadParms* block) {
    return (block->extract_options & DB_EXTRACT_ECHO_STATEMENTS) != 0 ? 1 : 0;
}

// Tests the directory for the data files and creates it when it is missing. Null and empty both
// mean that none was given. A failure is reported here, so the caller just passes on the code.
int CheckDataDirectory(const UnloadContext* context) {
    const UnloadParms* p = context->parms;
    const char* directory = p->data_directory;
    if (directory != nullptr && *directory != '\0') {
        // With a server-side unload the path is not tested on this side. A run that replaces the
        // database is tested in spite of the flag.
        if ((p->options & DB_UNLOAD_SERVER_SIDE) != 0 && context->replaceDatabase == 0) return TOOL_OK;
        switch (GetPathKind(directory)) {
            case TOOL_PATH_DIRECTORY:
                // A folder no file can be made in is as unusable as one
                // that cannot be made: found now, not table by table.
                if (ut_access(directory, W_OK | X_OK) == 0) return TOOL_OK;
                ToolReportFileError(directory, 0, p->error_callback, ToolMessages());
                return TOOL_FILE_ERROR;
            case TOOL_PATH_OTHER:
                ToolReportPathErrorCode(directory, p->error_callback);
                return TOOL_FILE_ERROR;
            default:
                if (ut_mkdir(directory, 0777) == 0) return TOOL_OK;
                ToolReportPathError(directory, p->error_callback);
                return TOOL_FILE_ERROR;
        }
    }
    // Without a directory the run can go on in two cases: no data is wanted, or the database is
    // being replaced.
    if (p->unload_type != DB_UNLOAD_NO_DATA && context->replaceDatabase == 0) {
        ToolPrintMessage(p->error_callback, UNLOAD_MSG_NO_DATA_DIRECTORY);
        return TOOL_CONTRADICTORY_OPTIONS;
    }
    return TOOL_OK;
}

// Frees what the context owns, whichever step the run reached, and sets the freed pointers to null
// so that no stale one remains. dbaPassword is left alone because it points at a constant.
void CleanupUnloadContext(UnloadContext* context) {
    CloseSectionFiles(context);
    FreeExclusionLists(context);
    FreeExtractionHooks(context);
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
    context->leftOutPublications.release();
}

// Joins the base, the fixed middle and the two items in one allocation. The size is counted first:
// 9 for the middle, 1 for the semicolon between the items and 1 for the closing zero. It is set
// even when the allocation fails, because the caller reports it then, and otherwise uses it to
// wipe the text. The caller frees the result with ut_free.
char* BuildStopDatabaseText(const char* base, const char* server, const char* database, size_t* size) {
    const a_cs_keyword* engine_row = &i_cs_ConnKeywords[CS_CONN_SERVER_NAME];
    const a_cs_keyword* database_row = &i_cs_ConnKeywords[CS_CONN_DATABASE_NAME];
    constexpr char kUnconditional[] = ";UNC=YES;";
    const size_t base_length = std::strlen(base);
    *size = base_length + sizeof kUnconditional - 1 + i_cs_WrittenItemSize(engine_row, server) + 1 +
            i_cs_WrittenItemSize(database_row, database) + 1;
    char* text = static_cast<char*>(ut_try_alloc(*size));
    if (text == nullptr) return nullptr;
    char* at = text;
    std::memcpy(at, base, base_length);
    at += base_length;
    std::memcpy(at, kUnconditional, sizeof kUnconditional - 1);
    // i_cs_PutItem returns the place after what it wrote, so the pieces follow each other
    // directly. i_cs_WrittenItemSize must agree with it, quoting included, or the buffer would be
    // too small.
    at = i_cs_PutItem(at + sizeof kUnconditional - 1, engine_row, server);
    *at++ = ';';
    at = i_cs_PutItem(at, database_row, database);
    *at = '\0';
    return text;
}

namespace {

constexpr const char* kEngineProgram = "fenro9";
constexpr size_t kStartLineSize = 17;  // 16 characters: "fenro9 -gp 65535"
constexpr const char* kPassThroughCharset = "NONE";

// What the entry acquires beside the context: freed on every way out.
// A parameter's value when it is given (non-empty), else null.
const char* Given(const a_cs_parms* parms, uint16_t row) {
    if (parms->values == nullptr || row >= parms->count) return nullptr;
    const char* value = parms->values[row];
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Each member is released by the call that matches its source; log_name goes through DBFree
// because getPropertyText handed it out. have_parsed is kept apart, since a parse can fail and
// still leave something to free.
struct EntryState {
    a_cs_parms parsed{};
    bool have_parsed = false;
    char* built = nullptr;     // the rebuilt connection string
    char* log_name = nullptr;  // the LogName property
    bool server_directory_set = false;
    // The block's server_directory may point into this array, so that pointer must be taken out of
    // the block before the state goes.
    char server_directory[4096] = "";

    ~EntryState() {
        if (have_parsed) i_cs_FreeParms(&parsed);
        if (built != nullptr) i_cs_FreeConnString(built);
        if (log_name != nullptr) DBFree(log_name);
    }
};

// Keeps a status that an earlier step set, such as a cancellation or a file error, because it says
// more than a plain failure.
void Fail(UnloadContext* context) {
    if (context->status == TOOL_OK) context->status = TOOL_FAILED;
}

// The data directory's check, the unload sequence under the error trap,
// and the script's assembly or the rebuild.
void RunUnload(UnloadContext* context) {
    // A reload into another database or a new file skips this check; without those two, a
    // replacement in place still goes through it.
    if (context->reloadConnectionString == nullptr && context->newDatabaseFile == nullptr) {
        const int status = CheckDataDirectory(context);
        if (status != TOOL_OK) {
            context->status = static_cast<uint16_t>(status);
            return;
        }
    }
    // A reload file that cannot be made fails the run before its data
    // files are written, not after.
    if (!UnloadIsRebuild(context) && CheckReloadFile(context) == 0) {
        context->status = TOOL_FAILED;
        return;
    }
    // A request made before the sequence starts ends the run here. The pointer is null for a block
    // below version 11.
    if (context->stopRequest != nullptr && *context->stopRequest == 1) {
        context->status = TOOL_CANCELLED;
        return;
    }
    // The trap passes its argument as a void pointer, so the lambda captures nothing and casts the
    // context back. A nonzero result means that an error cut the sequence short; a status set
    // before that is kept.
    const int trapped =
        RunUnderErrorTrap([](void* c) { RunUnloadSequence(static_cast<UnloadContext*>(c)); }, context);
    if (trapped != 0 && context->status == TOOL_OK) context->status = TOOL_FAILED;
    if (context->status != TOOL_OK) return;
    if (UnloadIsRebuild(context)) {
        // A rebuild runs the sections as they are on disk: a short one fails.
        if (FinishSectionFiles(context) == 0) {
            context->status = TOOL_FAILED;
            return;
        }
        const int rebuilt =
            RunUnderErrorTrap([](void* c) { RebuildDatabase(static_cast<UnloadContext*>(c)); }, context);
        if (rebuilt != 0 && context->status == TOOL_OK) context->status = TOOL_FAILED;
        return;
    }
    if (AssembleReloadScript(context) == 0) context->status = TOOL_FAILED;
}

void RunUnloadTrapped(void* context) {
    RunUnload(static_cast<UnloadContext*>(context));
}

// Parses the caller's string once and keeps the result. A second call returning at once is more
// than a saving: BuildSourceString and ReopenEncryptedSource put values of their own into the
// parsed set, and a new parse would lose them.
bool ParseSource(UnloadContext* context, EntryState* state) {
    if (state->have_parsed) return true;
    const UnloadParms* p = context->parms;
    const int rc = i_cs_ParseConnParmsStart(p->connection_string != nullptr ? p->connection_string : "", &state->parsed);
    // Code 1 is taken as the one result that leaves nothing to free; after the others the
    // destructor releases the set.
    state->have_parsed = rc != 1;
    if (rc == 0) return true;
    char text[512] = "";
    i_cs_ParmErrorMessage(rc, &state->parsed, ToolMessages(), text, sizeof text);
    // The message goes in as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    ToolPrintf(p->error_callback, "%1!s!", text);
    return false;
}

// The parsed string with a start line for the page size when the block asks
// for one and the string names none.
bool BuildSourceString(UnloadContext* context, EntryState* state) {
    const UnloadBlockView view = ReadUnloadBlock(context->parms);
    if (view.enginePageSize != 0 && Given(&state->parsed, CS_CONN_START_LINE) == nullptr) {
        char line[kStartLineSize];
        ut_snprintf(line, sizeof line, "%s -gp %u", kEngineProgram, static_cast<unsigned>(view.enginePageSize));
        char* copy = ToolStrdup(line, context->parms->error_callback);
        if (copy == nullptr) return false;
        // A start line that is present but empty also gets here, so the old value is freed before
        // the copy takes its slot. The parsed set then owns the copy.
        ut_free(state->parsed.values[CS_CONN_START_LINE]);
        state->parsed.values[CS_CONN_START_LINE] = copy;
    }
    // The string is built a second time when the encrypted source is reopened, so the earlier one
    // is released first.
    if (state->built != nullptr) i_cs_FreeConnString(state->built);
    state->built = i_cs_BuildConnString(&state->parsed);
    if (state->built != nullptr) return true;
    ToolReportAllocFailure(1, context->parms->error_callback);
    return false;
}

bool ConnectSource(UnloadContext* context, EntryState* state) {
    const UnloadParms* p = context->parms;
    // Other runs connect with the caller's string as it is. These two go through the parsed set,
    // so that a start line can be added.
    const bool rebuild_string = context->replaceDatabase != 0 || context->newDatabaseFile != nullptr;
    const char* connection = p->connection_string != nullptr ? p->connection_string : "";
    if (rebuild_string) {
        if (!ParseSource(context, state) || !BuildSourceString(context, state)) {
            Fail(context);
            return false;
        }
        connection = state->built;
    }
    context->source =
        UnloadConnection::create(p->error_callback, p->message_callback, UnloadEchoesStatements(p), connection, 1);
    if (context->source == nullptr) {
        Fail(context);
        return false;
    }
    // The result is ignored, so a refused change does not end the run. ReopenEncryptedSource
    // repeats the call for its new connection.
    if (rebuild_string) (void)context->source->changeCharset(kPassThroughCharset, nullptr, 0);
    return true;
}

// Two nulls count as equal and a null against a text as different, so strcmp is not reached with a
// null.
bool SameText(const char* a, const char* b) {
    return a != nullptr && b != nullptr ? std::strcmp(a, b) == 0 : a == b;
}

// A server-side unload or reload needs both databases on one server.
bool ConnectTarget(UnloadContext* context) {
    const UnloadParms* p = context->parms;
    // No reload string is no failure: the target stays null. When the server names differ further
    // down, the target stays in the context and the cleanup closes it.
    if (context->reloadConnectionString == nullptr) return true;
    context->target = UnloadConnection::create(p->error_callback, p->message_callback, UnloadEchoesStatements(p),
                                               context->reloadConnectionString, 1);
    if (context->target == nullptr) {
        Fail(context);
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
    Fail(context);
    return false;
}

// 1 with a row, 0 without one or when the query fails (no trap is set
// before the run).
bool HasRow(UnloadConnection* connection, const char* text) {
    // IsReplicatingDatabase uses this cursor kind for its own queries too, so a probe must not
    // start while one of those is open.
    if (connection->openCursor(UNLOAD_CURSOR_TABLEEXISTS, text) == 0) {
        connection->closeCursor(UNLOAD_CURSOR_TABLEEXISTS);
        return false;
    }
    const bool row = connection->fetch(UNLOAD_CURSOR_TABLEEXISTS) == 1;
    connection->closeCursor(UNLOAD_CURSOR_TABLEEXISTS);
    return row;
}

// The caller frees the text with DBFree. Trailing blanks go because callers compare the text whole
// or use it as a path.
char* Property(UnloadConnection* connection, int scope, const char* name) {
    char* text = connection->getPropertyText(scope, name, nullptr);
    if (text != nullptr) (void)TrimTrailingBlanks(text);
    return text;
}

// The count includes this connection, so below 2 nobody else is there. From 2 on, a query leaves
// out this connection and those with an event name: if the count is 2 and the other one is an
// event, no row comes back and the answer is no.
bool OtherUsersConnected(UnloadConnection* source) {
    char* count = Property(source, 1, "ConnCount");
    const long users = count != nullptr ? std::strtol(count, nullptr, 10) : 0;
    if (count != nullptr) DBFree(count);
    if (users < 2) return false;
    // Without the procedure the connections cannot be told apart, so the others are taken for
    // users.
    if (!HasRow(source, "select 1 from SYS.SYSPROCEDURE where proc_name = 'qv_conn_info'")) return true;
    return HasRow(source,
                  "select 1 from dbo.qv_conn_info() where Number <> connection_property('Number') and "
                  "connection_property('EventName',Number) = ''");
}

// The log-transfer table, probed here: the catalogue's own probes run later.
bool HasLogTransferTable(UnloadConnection* source) {
    return HasRow(source,
                  "select 1 from SYS.SYSTABLE t, SYS.SYSUSERPERM u where t.table_name = 'mw_lastcommit' and "
                  "u.user_id = t.creator and u.user_name in ('mw_systabgroup', 'dbo')");
}

}  // namespace

// Tries three signs in turn and stops at the first that holds: a current publisher, a SYSSYNC row
// with a publication, and the log-transfer table with a KVQTrunc value. The publisher is asked for
// only while the replication state is kept. hasMirrowendCommit is set here only when the first two
// signs fail.
bool IsReplicatingDatabase(UnloadContext* context) {
    UnloadConnection* source = context->source;
    if (context->replicationState != 0) {
        char* publisher = nullptr;
        if (source->openCursor(UNLOAD_CURSOR_TABLEEXISTS, "SELECT CURRENT PUBLISHER FROM DUMMY") != 0 &&
            source->fetch(UNLOAD_CURSOR_TABLEEXISTS) == 1 && !source->isNull(UNLOAD_CURSOR_TABLEEXISTS, 0))
            publisher = ToolStrdup(source->columnText(UNLOAD_CURSOR_TABLEEXISTS, 0), nullptr);
        source->closeCursor(UNLOAD_CURSOR_TABLEEXISTS);
        const bool found = publisher != nullptr;
        ut_free(publisher);
        if (found) return true;
    }
    // The table is looked up before it is queried, since a query on a table that does not exist
    // fails.
    if (HasRow(source, "select 1 from SYS.SYSTABLE t, SYS.SYSUSERPERM u where t.table_name = 'SYSSYNC' and "
                       "u.user_id = t.creator and u.user_name = 'SYS'") &&
        HasRow(source, "SELECT SYNC_ID FROM SYS.SYSSYNC WHERE PUBLICATION_ID IS NOT NULL"))
        return true;
    context->hasMirrowendCommit = HasLogTransferTable(source) ? 1 : 0;
    if (context->hasMirrowendCommit == 0) return false;
    char* truncation = nullptr;
    if (source->openCursor(UNLOAD_CURSOR_TABLEEXISTS, "SELECT db_property('KVQTrunc')") != 0 &&
        source->fetch(UNLOAD_CURSOR_TABLEEXISTS) == 1 && !source->isNull(UNLOAD_CURSOR_TABLEEXISTS, 0))
        truncation = ToolStrdup(source->columnText(UNLOAD_CURSOR_TABLEEXISTS, 0), nullptr);
    source->closeCursor(UNLOAD_CURSOR_TABLEEXISTS);
    if (truncation == nullptr) return false;
    const long long offset = std::strtoll(truncation, nullptr, 10);
    ut_free(truncation);
    // Both -1 and 0 mean no. Text that is not a number reads as 0 and so means no as well, while
    // 5120 means yes.
    return offset != -1 && offset != 0;
}

// Stops the source's database; the names go in through the connection
// string's own quoting, so a name cannot add keywords.
bool StopSourceDatabase(UnloadConnection* source, ToolMessageCallback error_callback) {
    const char* charset = ut_charset_current() != nullptr ? ut_charset_current()->label : nullptr;
    char* server = source->getPropertyText(0, "Name", charset);
    char* database = source->getPropertyText(1, "Name", charset);
    const char* base = source->connectionString() != nullptr ? source->connectionString() : "";
    size_t size = 0;
    char* text = BuildStopDatabaseText(base, server != nullptr ? server : "", database != nullptr ? database : "",
                                       &size);
    bool ok = text != nullptr;
    if (ok) {
        if (source->stopDatabase(text) != 1) {
            source->report();
            ok = false;
        }
        // The text begins with the connection's own string, which can hold a password, so it is
        // wiped before it is freed. A plain memset just before a free could be optimised away.
        explicit_bzero(text, size);
        ut_free(text);
    } else {
        ToolReportAllocFailure(size, error_callback);
    }
    if (server != nullptr) DBFree(server);
    if (database != nullptr) DBFree(database);
    return ok;
}

namespace {

// The encrypted database taking part in replication is opened once with its
// key while stopped, then reached again through its file and key.
bool ReopenEncryptedSource(UnloadContext* context, EntryState* state, const char* key) {
    const UnloadParms* p = context->parms;
    // The file name has to be read while the connection lives; it is the way back to the database
    // after the stop.
    char* file = Property(context->source, 1, "File");
    if (file == nullptr) {
        Fail(context);
        return false;
    }
    bool ok = StopSourceDatabase(context->source, p->error_callback);
    // The connection goes even when the stop failed. The source then stays null until the new
    // connection is made, and a failure in between leaves it null for the cleanup.
    UnloadConnection::destroy(context->source);
    context->source = nullptr;
    if (ok) {
        uint8_t header[4096];
        int32_t code = 0;
        DBFileState file_state{};
        // The size is tested first, so the file is not opened when its header would not fit the
        // buffer. The state starts zeroed because CloseDBFile runs whether or not the open was
        // reached.
        ok = DBFileHeaderReadSize() <= sizeof header &&
             OpenDBFile(file, key, DB_OPEN_STRICT, header, &code, &file_state, p->error_callback, 0, O_RDONLY) == 1;
        CloseDBFile(&file_state);
    }
    // ConnectSource has already parsed the string for a replacement, so this returns at once and a
    // start line added there is kept.
    ok = ok && ParseSource(context, state);
    // Each of the two only where the string does not give it already.
    const struct {
        uint16_t row;
        const char* value;
    } items[] = {{CS_CONN_DATABASE_FILE, file}, {CS_CONN_DATABASE_KEY, key}};
    for (const auto& item : items) {
        if (!ok || Given(&state->parsed, item.row) != nullptr) continue;
        char* copy = ToolStrdup(item.value, p->error_callback);
        ok = copy != nullptr;
        if (!ok) break;
        ut_free(state->parsed.values[item.row]);
        state->parsed.values[item.row] = copy;
    }
    // The items point at this text, so it is freed after the copies are made.
    DBFree(file);
    ok = ok && BuildSourceString(context, state);
    if (ok) {
        context->source =
            UnloadConnection::create(p->error_callback, p->message_callback, UnloadEchoesStatements(p), state->built,
                                     1);
        ok = context->source != nullptr;
        if (ok) (void)context->source->changeCharset(kPassThroughCharset, nullptr, 0);
    }
    if (!ok) Fail(context);
    return ok;
}

// Does nothing unless the database is to be replaced. The refusals, for a connection that is not
// local and for other users, come first, because the later steps change the block and may stop the
// database.
bool PrepareInPlace(UnloadContext* context, EntryState* state) {
    UnloadParms* p = context->parms;
    if (context->replaceDatabase == 0) return true;
    char* link = context->source->getPropertyText(2, "CommLink", nullptr);
    const bool local = link != nullptr && std::strncmp(link, "local", 5) == 0;
    if (link != nullptr) DBFree(link);
    if (!local) {
        ToolPrintMessage(p->error_callback, UNLOAD_MSG_INPLACE_NOT_LOCAL);
        Fail(context);
        return false;
    }
    if (OtherUsersConnected(context->source)) {
        ToolPrintMessage(p->error_callback, UNLOAD_MSG_INPLACE_OTHER_USERS);
        Fail(context);
        return false;
    }
    // A directory given by the caller wins. Otherwise a log at /db/log/a.log puts /db/log in the
    // block until DBUnload takes it out again.
    if (p->server_directory == nullptr) {
        state->log_name = Property(context->source, 1, "LogName");
        if (state->log_name != nullptr) {
            UnloadLogDirectory(state->log_name, state->server_directory, sizeof state->server_directory);
            p->server_directory = state->server_directory;
            state->server_directory_set = true;
        }
    }
    char* encryption = Property(context->source, 1, "Encryption");
    const bool aes = encryption != nullptr &&
                     (std::strcmp(encryption, "AES") == 0 || std::strcmp(encryption, "AES_FIPS") == 0);
    if (encryption != nullptr) DBFree(encryption);
    // A database that is not AES-encrypted, or does not replicate, keeps its present connection
    // and needs no key here.
    if (!aes || !IsReplicatingDatabase(context)) return true;
    // A block below version 7020 carries no key, so the view gives null and the run ends with the
    // message.
    const char* key = ReadUnloadBlock(p).encryptionKey;
    if (key == nullptr) {
        ToolPrintMessage(p->error_callback, UNLOAD_MSG_NO_ENCRYPTION_KEY);
        Fail(context);
        return false;
    }
    return ReopenEncryptedSource(context, state, key);
}

}  // namespace

// Takes the built string out of the state before the state goes, or the destructor would free the
// text being returned. The caller releases it with i_cs_FreeConnString. Null means failure.
char* BuildUnloadSourceString(UnloadContext* context) {
    EntryState state;
    if (!ParseSource(context, &state) || !BuildSourceString(context, &state)) return nullptr;
    char* built = state.built;
    state.built = nullptr;
    return built;
}

int DBUnload(UnloadParms* block) {
    if (block == nullptr) return TOOL_FAILED;
    // The version decides how much of the block may be read, so it passes the gate before the
    // context is filled.
    if (ToolVersionGate(block->version, block->error_callback) != TOOL_OK) return TOOL_FAILED;
    UnloadContext context;
    FillUnloadContextHead(&context, block);
    {
        EntryState state;
        if (ConnectSource(&context, &state) && ConnectTarget(&context) && PrepareInPlace(&context, &state)) {
            // This outer trap covers what the two inner ones in RunUnload do not, such as the
            // directory check and the script's assembly.
            if (RunUnderErrorTrap(RunUnloadTrapped, &context) != 0) Fail(&context);
        }
        // A stop request outranks the outcome: a run that failed or finished is still returned as
        // cancelled when the flag stands at 1.
        if (context.stopRequest != nullptr && *context.stopRequest == 1) {
            ToolPrintMessage(block->message_callback, UNLOAD_MSG_STOPPED);
            context.status = TOOL_CANCELLED;
        }
        // The block is the caller's, while this pointer leads into the state, which ends with the
        // scope.
        if (state.server_directory_set) block->server_directory = nullptr;
    }
    const int status = context.status;
    CleanupUnloadContext(&context);
    i_cs_ReleaseOdbcIni();
    return status;
}
