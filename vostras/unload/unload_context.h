// The state of one DBUnload run, the record every reload-script writer
// receives, and what the entry fills it from: the caller's block read only
// as far as its version carries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vostra9.h"
#include "vostras/grow_buffer.h"

class UnloadConnection;

constexpr int kUnloadSectionCount = 25;
constexpr size_t kUnloadGlobalIdSize = 128;      // 127 characters and the NUL
constexpr size_t kUnloadCharsetNameSize = 31;    // 30 characters and the NUL
constexpr int kUnloadExclusionListCount = 5;
constexpr char kUnloadDefaultEscape = '\\';

// One of the reload script's sections: its file while the writers fill it.
struct UnloadSection {
    FILE* stream;
    char* file_name;
};

// The exclusion lists by their EXCLUDEOBJECT types.
enum UnloadExclusionList : int {
    UNLOAD_EXCLUDE_PROCEDURES = 0,  // P
    UNLOAD_EXCLUDE_VIEWS = 1,       // V
    UNLOAD_EXCLUDE_TABLES = 2,      // U or E
    UNLOAD_EXCLUDE_T = 3,
    UNLOAD_EXCLUDE_E = 4,
};

struct UnloadContext {
    // The caller's block: the tool writes back only database_info,
    // table_list and, for the run, server_directory.
    UnloadParms* parms;
    void* hooks;  // an extraction's hook-procedure list
    uint16_t fileVersion;
    uint8_t hasGroups, hasColumnScale, hasColumnType, hasReferenceAuth, hasRemoteTypes, hasRemoteOptionTypes,
        hasPublications, hasEncryptedPasswords, hasColumnCheck, namedConstraints, hasUserTypes, hasArticleQuery,
        hasProcedures, hasDatabaseInfo, hasAttributes, quoteNames, hasColumnPrivilegeType, hasJavaClassTable,
        hasJavaClasses, hasMirrowendCommit, switchOwners, hasCapabilities, hasEvents, hasServices,
        hasSourceColumn, replaceDatabase, replicationState, noHookProcedures, hasSyncTable, syncSite,
        hasHashLimit, hasCvProperty, hasYmRepository, hasYmDelivery, oldCvSubscription;
    char extractedGlobalId[kUnloadGlobalIdSize];
    const char* reloadConnectionString;
    const char* newDatabaseFile;
    char* dbaName;
    const char* dbaPassword;
    char* rowGeneratorOwner;
    // The block's byte; null for a block below version 11.
    const volatile uint8_t* stopRequest;
    uint16_t status;
    char escapeChar;
    UnloadSection sections[kUnloadSectionCount];
    UnloadConnection* source;
    UnloadConnection* target;
    char* lastOwner;
    int32_t extractionUserId;
    GrowBuffer formatBuffer;
    char** exclusions[kUnloadExclusionListCount];
    const char* newLogName;
    uint8_t syncDefinitions;
    char connectionCharset[kUnloadCharsetNameSize];
    // The charset the catalogue's texts arrive in and the script is written
    // in, by its table label: the connection's, or the database's when the
    // connection takes texts unconverted (CharSet NONE). The script states
    // it, and every reader of the script reads and connects by it.
    char scriptCharset[kUnloadCharsetNameSize];
    // Set by an extraction's set-up once #extract_users and #extract_tables
    // exist; the writers whose queries read them write nothing without.
    uint8_t extractionTablesReady;
    // Objects (or their defaults and checks) whose catalogue text could
    // not be told (unload_script_guard.h): each was left out of the script
    // and named in a warning.
    uint32_t leftOutObjects;
    // The ids of the publications left out so, as ",id,id,": what hangs on
    // them (subscriptions, synchronisation sites and progress) is left out
    // with them.
    GrowBuffer leftOutPublications;
    // The source's backslash rule (PUBLIC's Escape_character), read when a
    // text first needs it: 0 not yet, 1 On, 2 Off.
    uint8_t sourceRule;
};

// What the entry reads of a block, with the defaults of the fields its
// version lacks; pointers into the block stay the caller's.
struct UnloadBlockView {
    const char* reloadConnectionString;
    const char* newDatabaseFile;
    uint8_t switchOwners;
    const volatile uint8_t* stopRequest;
    uint8_t replaceDatabase;
    const char* syncSiteName;
    uint8_t replicationState;
    uint8_t noHookProcedures;
    const char* newLogName;
    const char* encryptionKey;
    const char* encryptionAlgorithm;
    uint8_t moreOptions;
    uint16_t enginePageSize;
};

// The bytes a block of the version carries (through its last field).
size_t UnloadParmsCarriedSize(uint16_t version);
// Reads no byte past UnloadParmsCarriedSize(block->version).
UnloadBlockView ReadUnloadBlock(const UnloadParms* block);
// Clears the context and fills its head from the block.
void FillUnloadContextHead(UnloadContext* context, UnloadParms* block);
// 0 when the data directory can be used (made when missing), else the
// run's status after a report: TOOL_FILE_ERROR for a folder that is no
// folder, cannot be made or takes no new file, or
// TOOL_CONTRADICTORY_OPTIONS when an unload writing data names none.
int CheckDataDirectory(const UnloadContext* context);
// True when any rebuild is asked for.
bool UnloadIsRebuild(const UnloadContext* context);
// The directory of the server's log file from its name (LogName): the name
// up to its last "/", "/" for a file at the root, "." (the server's current
// directory) for a name without one.
void UnloadLogDirectory(const char* log_name, char* out, size_t size);
// 1 when the block asks the connections to echo their statements (the
// extraction options' echo bit; the verbosity plays no part), else 0.
int UnloadEchoesStatements(const UnloadParms* block);
// A rebuild's source string: the block's connection string parsed and
// written again, with the start line "fenro9 -gp <page size>" when the block
// gives a page size (version 9010 on) and the string names no start line.
// A new text (i_cs_FreeConnString), or null after a report.
char* BuildUnloadSourceString(UnloadContext* context);
// The stop request's text for the source's database: the connection string,
// ";UNC=YES;", then ENG and DBN with the names quoted as the connection
// string's values are, so a name cannot add keywords. A block of *size
// bytes (ut_free), or null when memory is short.
char* BuildStopDatabaseText(const char* base, const char* server, const char* database, size_t* size);
// Releases what the run holds, in its order; the context is reusable as
// cleared after it.
void CleanupUnloadContext(UnloadContext* context);
// Whether the source database takes part in replication (a publisher with
// the replication state kept, a synchronisation subscription, or the
// log-transfer agent's truncation point); sets hasMirrowendCommit.
bool IsReplicatingDatabase(UnloadContext* context);
// Stops the connection's database unconditionally: true, or false after a
// report.
bool StopSourceDatabase(UnloadConnection* source, ToolMessageCallback error_callback);
