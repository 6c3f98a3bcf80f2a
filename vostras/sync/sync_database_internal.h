// What the database object's own sources share (sync_database.h is the
// surface the rest of the client calls).
#pragma once
#include "vostras/sync/sync_database.h"

// Prepares, opens the cursor, fetches its first row into `output` and
// closes it: false on a failure (code 100 is none).
bool SyncDbFetchOne(SyncDatabase* db, const char* statement, const char* cursor, SQLDA* input, SQLDA* output);
// Frees the three row lists.
void SyncDbFreeSites(SyncDatabase* db);
// Frees every article table.
void SyncDbFreeTables(SyncDatabase* db);
// The foreign keys of the table (cursor "SI_FOREIGN_KEYS", state 10 on a
// failure) into its key list, and their release.
bool SyncDbReadForeignKeys(SyncDatabase* db, SyncDbTable* table);
void SyncDbFreeForeignKeys(SyncDbTable* table);
// The site-level row of the site name, or null.
SyncSubscription* SyncDbSiteRow(SyncDatabase* db, const char* site_name);
// A site-level row of the name added to the loaded ones (for a state the
// database keeps from now on); null when memory is short.
SyncSubscription* SyncDbAddSiteRow(SyncDatabase* db, const char* site_name);
