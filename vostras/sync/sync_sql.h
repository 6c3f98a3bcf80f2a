// The rest of the synchronisation client's statements, each an operation on
// its database object (sync_database.h): text conversion into the database
// charset, lookups of subscriptions and publications, the subscription
// record updates, loading and releasing the definitions, application
// registration and connection status, the options the download needs, hook
// statements and the hook cursors, the error connection, commit checking
// and recording, table locks with removal of blocking connections, and the
// foreign-key graph for the table order. Operations return 1 on success and
// 0 on failure unless said; SQL failures keep the first negative SQLCODE
// and are reported as message 8888 through the error callback (warnings
// pass). Sources: sync_lookups.cpp, sync_connection.cpp, sync_commits.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/sync/sync_database.h"

struct HookProcList;

// ---- Text conversion ----

// The text in the database's charset into `out` (`size` bytes): copied
// unchanged with no client charset, or when the conversion fails (message
// 14123 through the stream error callback for a text with bytes above
// 127). An answer longer than `out` is cut to it and reported. Always 1.
int ConvertToDbCharset(SyncDatabase* db, const char* text, char* out, size_t size);

// ---- Publications and subscriptions ----

// The sync id of the site's subscription; -1 and state 14 on failure.
int GetSyncId(SyncDatabase* db, const char* site_name, uint32_t publication_id, int32_t* sync_id);
int GetPublicationName(SyncDatabase* db, uint32_t publication_id, char* name, size_t size);
int GetPublicationId(SyncDatabase* db, const char* name, uint32_t* publication_id);
// The single download subscription of the configured site (or of all
// sites without one): its publication's id and name.
int FindSitePublication(SyncDatabase* db, uint32_t* publication_id, char* name, size_t size);
// The loaded subscription record of the publication for this site; null
// (reported) when there is none or, without a site, more than one.
SyncSubscription* FindSubscription(SyncDatabase* db, uint32_t publication_id);
// Every subscription's publication covers the tables of the
// synchronisation (SYNC_TABLE_IN_SYNC): 0 when no table is in it.
int CheckPublicationCoverage(SyncDatabase* db);
// The smallest progress, the smallest confirmed offset of the started
// remote users, and the smaller of the two: all ones for none.
uint64_t MinProgress(SyncDatabase* db);
uint64_t SyncMinConfirmSent(SyncDatabase* db);
uint64_t MinReleasableOffset(SyncDatabase* db);
int GetTableName(SyncDatabase* db, uint32_t table_id, char* name, size_t name_size, char* owner,
                 size_t owner_size);
const char* SiteNameForPublication(SyncDatabase* db, uint32_t publication_id);
// The option texts of the subscription, the publication level and the site
// level (each null when absent).
void GetSubscriptionOptions(SyncDatabase* db, uint32_t publication_id, const char** subscription,
                            const char** publication, const char** site);
// The server-connect text and type of the first level that has each
// (subscription 1, site 3, publication 2); the level of the text, 0 none,
// and the type's in *type_level when asked.
int GetServerConnect(SyncDatabase* db, uint32_t publication_id, const char** connect, const char** type,
                     int* type_level = nullptr);

// The loaded record of the publication and site (the first of the
// publication when the site is null, and one without a site name matches
// any); null when there is none.
SyncSubscription* SyncSubscriptionOf(SyncDatabase* db, uint32_t publication_id, const char* site);

int SetSubscriptionProgress(SyncDatabase* db, uint32_t publication_id, uint64_t offset);
int SetSubscriptionLogSent(SyncDatabase* db, uint32_t publication_id, uint64_t offset);
int SetSubscriptionUploadTime(SyncDatabase* db, uint32_t publication_id, const ut_dt_record* time,
                              uint32_t generation_number);
int SetSubscriptionDownloadTime(SyncDatabase* db, uint32_t publication_id, const ut_dt_record* time);

// ---- Connection and statements ----

int LoadSyncDefinitions(SyncDatabase* db);
int ReleaseSyncDefinitions(SyncDatabase* db);
// Registers the application once per connection: the procedure's output in
// *handle (may be null).
int RegisterApplication(SyncDatabase* db, const char* text, int32_t* handle);
int SetConnectionSyncStatus(SyncDatabase* db, int on);
int RestoreConnectionStatus(SyncDatabase* db);
int SetWaitForCommit(SyncDatabase* db);
int SetFireTriggers(SyncDatabase* db, int on);
int ExecuteHookStatement(SyncDatabase* db, const char* text);
int OpenHookList(SyncDatabase* db, HookProcList* list);
// Owner and procedure name of the next hook (0 at the end or on failure).
int FetchHookList(SyncDatabase* db, char* owner, size_t owner_size, char* name, size_t name_size);
int CloseHookList(SyncDatabase* db);
int OpenHookDictionary(SyncDatabase* db);
int FetchHookDictionary(SyncDatabase* db, char* name, size_t name_size, char* value, size_t value_size);
int CloseHookDictionary(SyncDatabase* db);
int OpenErrorConnection(SyncDatabase* db, int isolation);
int CloseErrorConnection(SyncDatabase* db);
void CloseMainConnection(SyncDatabase* db);

// ---- Commits, locks and the foreign-key graph ----

// *violation 1 with the table and role of a foreign key whose rows have no
// parent (buffers of SYNC_NAME_CAPACITY bytes).
int CheckCommit(SyncDatabase* db, int* violation, char* table, char* role);
int StartRecordingCommits(SyncDatabase* db, uint64_t* offset);
int StopRecordingCommits(SyncDatabase* db);
int LockSyncTable(SyncDatabase* db, const SyncArticleTable* table);

// The table sorter's node operations that the graph reading calls.
class SyncForeignKeyGraph {
public:
    // The table's node (the synchronisation's own or a new outer one); null
    // when it cannot be made.
    virtual void* node(uint32_t table_id) = 0;
    // The node references (depends on) the parent table.
    virtual void reference(void* node, uint32_t parent_table_id) = 0;

protected:
    ~SyncForeignKeyGraph() = default;
};
int ReadForeignKeyGraph(SyncDatabase* db, SyncForeignKeyGraph* graph);
