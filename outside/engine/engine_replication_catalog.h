// The replication catalogue of the stand-in server: the system tables that
// message-based replication and synchronisation read and keep (remote
// types and their options, remote users with their message counts and log
// offsets, publications, articles and their columns, subscriptions, and the
// synchronisation sites). They are stored tables of the side store
// (engine_catalog.h, attached to every connection as "zrcat"), so a
// client's changes to them commit or roll back with the rest of its
// transaction, every connection sees them, and they never reach the
// transaction log as row operations (the log writer follows the database's
// own store only). They are made once per side store; a table a test drops
// stays dropped. Log offsets are NUMERIC(20).
#pragma once

struct sqlite3;

// Makes the tables in the side store attached as "zrcat" unless they were
// made before; false when that failed.
bool engine_replication_catalog_attach(sqlite3* db);
