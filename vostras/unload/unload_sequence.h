// The unload sequence: what the source database's catalogue holds (the
// probes that choose the writers and their statement forms, so older
// catalogues unload too), the session's preparation, the exclusion lists,
// and the writers called in their fixed order (unload_writers.h). It runs
// after the entry (unload_entry.cpp) connected, under the error trap; the
// probes and statements raise it on an SQL error (unload_connection.h).
#pragma once
#include <cstddef>

#include "vostras/unload/unload_context.h"

class CollationTable;

// Steps 1 to 17: leaves the run's result in the context's status.
void RunUnloadSequence(UnloadContext* context);

// The catalogue flags and fileVersion, probe by probe in a fixed order.
void ReadCatalogFeatures(UnloadContext* context);
// Whether a query finds a row (on the DBVERSION kind, or the one given;
// closed after).
bool QueryHasRow(UnloadContext* context, const char* query);
bool QueryHasRowOn(UnloadContext* context, int kind, const char* query);
// A table of the creator in SYSCATALOG.
bool TableExists(UnloadContext* context, const char* creator, const char* table);
// A column of one of SYS's tables.
bool SystemColumnExists(UnloadContext* context, const char* table, const char* column);
// A column of the owner's table.
bool OwnedColumnExists(UnloadContext* context, const char* owner, const char* table, const char* column);

// The five exclusion lists: from dbo.EXCLUDEOBJECT when it has rows, else
// the built-in ones. TOOL_OK, or TOOL_OUT_OF_MEMORY after 6661 (the status
// then set and no list kept).
int LoadExclusionLists(UnloadContext* context);
// The built-in lists are the library's: never freed.
bool IsBuiltInExclusionList(const char* const* list);
void FreeExclusionLists(UnloadContext* context);
// The open query's first column, row by row, as a null-terminated array of
// owned texts; null when memory runs out (nothing kept).
char** ReadNameList(UnloadConnection* connection, int kind);
// The block's table list in the connection's charset (reverse order), put
// into the block for good (DBUnloadTableName): 1, also when there is
// nothing to convert; 0 after a report when a name cannot be converted,
// the block's list then untouched.
int ConvertTableList(UnloadContext* context);
// The database's collation when its charset is the connection's, else
// null (FreeCollationInfo).
CollationTable* ReadMatchingCollation(UnloadContext* context);
// Fills scriptCharset from connectionCharset (the database's charset for a
// connection that sends its texts unconverted).
void ReadScriptCharset(UnloadContext* context);
// REMOTE RESET of the extraction's remote user.
void RemoteReset(UnloadContext* context);
