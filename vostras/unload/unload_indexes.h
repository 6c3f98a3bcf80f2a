// A table's indexes, unique constraints and foreign keys as reload
// statements. Unique constraints go with the table (section 6) so they exist
// before the data; indexes and foreign keys go after it (section 9). Owner,
// table and ids are the texts the catalogue gave.
#pragma once

#include "vostras/unload/unload_context.h"

// The table's indexes and unique constraints.
void WriteTableIndexes(UnloadContext* context, const char* owner, const char* table, const char* table_id,
                       const char* clustered_id);
// The table's foreign keys with their actions, checks and comments.
void WriteTableForeignKeys(UnloadContext* context, const char* owner, const char* table, const char* table_id,
                           const char* clustered_id);
// Closes one pending index or constraint statement: its hash clause, its
// dbspace, "go" and its comment.
void FinishIndexStatement(UnloadContext* context, int section, const char* dbspace, const char* index_id,
                          const char* owner, const char* table_id, const char* hash_limit);
// The hash clause alone (the table writer's primary key uses it too).
void WriteHashClause(UnloadContext* context, int section, const char* hash_limit);
