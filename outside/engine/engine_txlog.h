// The stand-in server's transaction log: every database it keeps writes the
// ops of what it executes into a log file through the log writer
// (outside/txlog) - Startup when the database starts, Connect and Release
// around each connection, the row changes SQLite's pre-update hook sees
// (after a Define_Table of their table), the trigger brackets, Undo for a
// statement that failed after changing rows, Commit and Rollback, a Text op
// for each CREATE, DROP and ALTER, Checkpoint and Shutdown when it stops.
// Pages reach the disk at every commit, rollback, release, definition and
// checkpoint, before the client hears the answer. Each connection's SQLite
// handle also gets the function db_property (LogName, LogMirrorName,
// CurrentRedoPos, ZendaStore). README.md ("Transaction log") lists the
// switches, the ops by event and the type map.
#pragma once
#include <cstddef>
#include <cstdint>

struct sqlite3;
class c_engine_log;
struct a_engine_conn;
struct a_engine_database;

struct a_engine_txlog_config {
    bool off = false;            // "-zr-no-log"
    char file[4096] = {};        // "-zr-log": else the database file's name with ".log"
    char mirror[4096] = {};      // "-zr-log-mirror"
    uint16_t version = 41;       // "-zr-log-version"
    uint32_t page_size = 4096;   // "-zr-log-page"; else the database's own
    bool page_given = false;
    bool narrow = false;         // "-zr-log-narrow"
    bool checksums = false;      // "-zr-log-checksum"
    char key[256] = {};          // "-ek": pages enciphered (AES)
    int64_t clock = -1;          // "-zr-log-clock": the ops' time in seconds since 1970
    uint32_t checkpoint_every = 0;  // "-zr-log-checkpoint": a checkpoint every n-th commit
    char replicate[1024] = {};   // "-zr-log-replicate": tables marked replicated
    bool zenda = false;          // "-zr-zenda": db_property('ZendaStore') is ON
    bool audit = false;          // "-zr-log-audit": the log header's auditing bit
    // The online log read (engine_log_read.h).
    bool online = false;         // "-zr-log-online": request 100 starts it
    bool gone_244 = false;       // "-zr-log-gone-244": a restarted log answers -244, not 101
    bool alt_refuse = false;     // "-zr-log-alt-refuse": 105 answers -242
    char alt_text[256] = {};     // "-zr-log-alt-text": 105's text, sent once
};

// A switch of the log: 0 not one of them, 1 taken alone, 2 taken with its
// value, -1 a bad value (message in error).
int engine_txlog_option(const char* arg, const char* value, a_engine_txlog_config* cfg, char* error,
                        size_t error_size);
// The configuration every database's log follows (set before they open).
void engine_txlog_configure(const a_engine_txlog_config& cfg);

// The "-zr-log" and "-zr-log-mirror" files for a database that starts: true
// with their names (an empty text for one not given) when they are given
// and no other database has them; the database keeps them until
// engine_txlog_unclaim.
bool engine_txlog_claim(const a_engine_database* db, char* log_path, size_t log_size, char* mirror_path,
                        size_t mirror_size);
void engine_txlog_unclaim(const a_engine_database* db);
// "-zr-no-log": databases run without writing their logs.
bool engine_txlog_off();
// A new database's log (and mirror, when named): its header written, no op
// yet. False with a reason.
struct a_engine_dbprops;
bool engine_txlog_make(const char* path, const char* mirror, const a_engine_dbprops& props, const char* key,
                       char* error, size_t error_size);

// A database opened: its log (the database's log_path and mirror_path)
// opened (or continued) and Startup written; the database file's header
// follows the log's offsets from then on. A log that cannot be opened is
// reported in the item log; the database then runs without one.
void engine_txlog_open(a_engine_database* db, c_engine_log* log);
// A database stopping: Checkpoint and Shutdown, then the log closed.
void engine_txlog_close(a_engine_database* db);
// The database's log file (absolute path) with every op on disk, for the
// backup requests; null without a log.
const char* engine_txlog_path(const a_engine_database* db);
// The log restarted, as a backup that renames or truncates it does: the log
// (and mirror) renamed in its folder to the first free "YYMMDD" + two letters
// + ".log" (the mirror to that name's first 8 characters + ".mlg"), or both
// deleted with `truncate`; the new log starts where the old one ended. The
// old log's path (empty when deleted) in old_path; false with a reason.
bool engine_txlog_restart(const a_engine_database* db, bool truncate, char* old_path, size_t old_size, char* error,
                          size_t error_size);
// The first name "YYMMDD" (today by the log clock, local time) + two capital
// letters from AA to ZZ + ".log" that does not exist in the folder (which
// ends in '/', or is empty for the working directory); false when all are
// taken or the name does not fit.
bool engine_txlog_free_name(const char* folder, char* out, size_t size);
// The absolute folder of the database's log (or of its mirror); false when
// it has none.
bool engine_txlog_folder(const a_engine_database* db, bool mirror, char* out, size_t size);
// A log control request: 102, 112, 113 and 114 set the log-transfer,
// replication, synchronisation and second log-transfer truncation offsets
// in the log's header, which reaches the disk at once. False without a log
// or for another request.
bool engine_txlog_control(const a_engine_database* db, uint8_t op, uint64_t offset);

// A connection's SQLite handle opened: the pre-update hook and db_property.
// The state it makes goes with engine_txlog_detach.
struct a_engine_txlog_conn;
a_engine_txlog_conn* engine_txlog_attach(a_engine_conn* conn, sqlite3* db);
void engine_txlog_detach(a_engine_txlog_conn* tc);

// Connection events.
void engine_txlog_connect(const a_engine_conn* conn);
void engine_txlog_release(const a_engine_conn* conn);

// Around one run of a statement that may change rows. begin() before the
// step; end() after it: `failed` when SQLite failed it, `definition` for
// CREATE, DROP and ALTER (its text logged); SAVEPOINT, ROLLBACK TO and
// RELEASE keep the row counts that an Undo after a rollback to a savepoint
// counts. end() is false when a value did
// not fit its column's log type: the caller then undoes the statement and
// fails it with -157 (nothing of it is logged).
void engine_txlog_statement_begin(a_engine_txlog_conn* tc);
[[nodiscard]] bool engine_txlog_statement_end(a_engine_txlog_conn* tc, const char* sql, bool failed,
                                              bool definition);
// Whether statements of this connection are logged.
bool engine_txlog_active(const a_engine_txlog_conn* tc);
// Whether the statement runs inside the savepoint that lets a refused value
// be undone: one that changes rows, and is no savepoint statement itself
// (releasing the wrapper would release the client's savepoint with it).
bool engine_txlog_wraps(const a_engine_txlog_conn* tc, const char* sql, bool readonly);
// The transaction ended by a commit or rollback request (or the commit
// after a definition).
void engine_txlog_end_transaction(a_engine_txlog_conn* tc, bool rollback);
// The replication agent's ops (engine_remote_statements.h), each in the
// connection's transaction. REMOTE USER: a Filter_User op with the user's
// number now, and again as the first op of each later transaction of the
// connection, so a scan that starts between transactions still sees whose
// statements follow.
void engine_txlog_filter_user(a_engine_txlog_conn* tc, int32_t user);
// The synchronisation client's application status (qv_conn_set_status): a
// Generic_OP registration stamp with it, in the connection's transaction.
// While its bit 24 is set (a download being applied) the connection's row
// ops carry every article's kind as 0: the row is in no article, so no scan
// uploads it back.
void engine_txlog_app_status(a_engine_txlog_conn* tc, uint32_t status);
// A Remote op: `kind` 1 SENT ... 7 USER; offsets A and B when given.
void engine_txlog_remote(a_engine_txlog_conn* tc, int32_t user, int kind, const uint64_t* a, const uint64_t* b);
// A Subscription op: the publication, the subscription value (null: none),
// the delete and send flags (SYNCHRONIZE SUBSCRIPTION sets both), the users.
void engine_txlog_subscription(a_engine_txlog_conn* tc, int32_t publication, const char* value,
                               const int32_t* users, size_t user_count, bool delete_rows = false,
                               bool send_rows = false);
// The offset past the last op written (the log's end); 0 without a log.
uint64_t engine_txlog_current_offset(const a_engine_txlog_conn* tc);

// The server's one clock: "-zr-log-clock" when given (else the system's
// time), plus what CALL dbo.zr_move_clock moved it by. The ops' times, the
// log's restart names and, when the clock was given, CURRENT TIMESTAMP and
// the replication catalogue's times follow it.
int64_t engine_clock_now();
bool engine_clock_given();
void engine_clock_move(int64_t seconds);

// The audit call's text (CALL qv_audit_string): with the log header's
// auditing bit, an Audit op of kind 0 with the text, on disk once the
// statement that made it ends.
void engine_txlog_audit(a_engine_txlog_conn* tc, const char* text);
