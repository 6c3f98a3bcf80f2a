// The file layer the connections' SQLite stores run on: SQLite's default
// one with its syncs left out. A commit is made durable by the transaction
// log's flush, as a server's is (engine_txlog.h); the store and the side
// store stand for the database's pages, which a server writes back without
// syncing each commit. SQLite's journals, and its super-journal for a
// commit that changes both stores (the replication agent's REMOTE RECEIVED
// beside the rows it applies), are still written in the same order, so a
// commit stays whole when the process is killed. (SQLite's synchronous=OFF
// would drop the super-journal as well, and with it that guarantee.)
#pragma once

// The name to open a store with (sqlite3_open_v2's last argument);
// registered at the first call. Null when it cannot be: the default one is
// used then.
const char* engine_store_vfs();
