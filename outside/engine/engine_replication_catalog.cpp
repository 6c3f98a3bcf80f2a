// The replication catalogue's tables (engine_replication_catalog.h).
#include "outside/engine/engine_replication_catalog.h"

#include <sqlite3.h>

namespace {

// The marker says the tables were made, so one a test dropped is not made
// again by the next connection.
constexpr char kMarker[] = "SELECT 1 FROM zrcat.sqlite_master WHERE type = 'table' AND name = 'zr_replication'";

// A new remote user starts with its counts and its sent, confirmed and
// received offsets at 0, its confirmed-received offset and its times NULL.
constexpr char kTables[] =
    "CREATE TABLE zrcat.zr_replication(made INTEGER);"
    "CREATE TABLE zrcat.SYSREMOTETYPE(type_id SMALLINT PRIMARY KEY, type_name VARCHAR(128) COLLATE NOCASE,"
    " publisher_address LONG VARCHAR, remarks LONG VARCHAR);"
    "CREATE TABLE zrcat.SYSREMOTEOPTIONTYPE(option_id SMALLINT PRIMARY KEY, type_id SMALLINT,"
    " \"option\" VARCHAR(128) COLLATE NOCASE);"
    "CREATE TABLE zrcat.SYSREMOTEOPTION(option_id SMALLINT, user_id INTEGER, \"setting\" VARCHAR(255),"
    " PRIMARY KEY (option_id, user_id));"
    "CREATE TABLE zrcat.SYSREMOTEUSER(user_id INTEGER PRIMARY KEY, consolidate CHAR(1) DEFAULT 'N',"
    " type_id SMALLINT, address LONG VARCHAR, frequency CHAR(1), send_time TIME,"
    " log_send NUMERIC(20) DEFAULT 0, log_sent NUMERIC(20) DEFAULT 0, confirm_sent NUMERIC(20) DEFAULT 0,"
    " send_count INTEGER DEFAULT 0, resend_count INTEGER DEFAULT 0, time_sent TIMESTAMP,"
    " log_received NUMERIC(20) DEFAULT 0, confirm_received NUMERIC(20), receive_count INTEGER DEFAULT 0,"
    " rereceive_count INTEGER DEFAULT 0, time_received TIMESTAMP);"
    "CREATE TABLE zrcat.SYSPUBLICATION(publication_id SMALLINT PRIMARY KEY, creator INTEGER,"
    " publication_name VARCHAR(128) COLLATE NOCASE, remarks LONG VARCHAR, type CHAR(1));"
    "CREATE TABLE zrcat.SYSARTICLE(publication_id SMALLINT, table_id INTEGER, where_expr LONG VARCHAR,"
    " subscribe_by_expr LONG VARCHAR, query CHAR(1), PRIMARY KEY (publication_id, table_id));"
    "CREATE TABLE zrcat.SYSARTICLECOL(publication_id SMALLINT, table_id INTEGER, column_id SMALLINT,"
    " PRIMARY KEY (publication_id, table_id, column_id));"
    "CREATE TABLE zrcat.SYSSUBSCRIPTION(publication_id SMALLINT, user_id INTEGER, subscribe_by VARCHAR(128),"
    " created NUMERIC(20), started NUMERIC(20), PRIMARY KEY (publication_id, user_id, subscribe_by));"
    "CREATE TABLE zrcat.SYSSYNC(sync_id INTEGER PRIMARY KEY, type CHAR(1), publication_id SMALLINT,"
    " progress NUMERIC(20), site_name VARCHAR(128), \"option\" LONG VARCHAR, server_connect LONG VARCHAR,"
    " server_conn_type LONG VARCHAR, last_download_time TIMESTAMP, last_upload_time TIMESTAMP,"
    " created NUMERIC(20), log_sent NUMERIC(20), generation_number INTEGER, extended_state VARCHAR(1024));"
    // The objects the synchronisation client leaves out of its table order.
    "CREATE TABLE zrcat.EXCLUDEOBJECT(name VARCHAR(128) COLLATE NOCASE, type CHAR(1));"
    "INSERT INTO zrcat.zr_replication VALUES (1);";

}  // namespace

bool engine_replication_catalog_attach(sqlite3* db) {
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db, kMarker, -1, &probe, nullptr) != SQLITE_OK) return false;
    const int rc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return false;
    // Made on a connection of their own before any client statement, so
    // outside every client's transaction.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    const bool ok = sqlite3_exec(db, kTables, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}
