// The log-to-SQL translator: the log-operation handler that turns a
// transaction log into SQL statements. Each connection's statements go into
// the connection's stream (the one enterConnection hands over) as records
// whose kind and value tell the caller what they are; a committed
// transaction's stream is handed, record by record, to the statement
// callback of the scan parameters, so the caller receives whole
// transactions in commit order, and a discarded one is dropped. A few
// records (the scan's begin and end, a log change, a checkpoint stop) go to
// the callback directly. In reverse mode every row change is written as its
// inverse and everything delivered is collected and handed over newest
// first when the handler closes.
//
// LogToSQLHandler is the whole table; the scanner takes the two reduced
// tables in its place when the caller asks for a table list or a
// publication filter (LogToSQLTableHandler) or for row data only
// (LogToSQLDataHandler).
#pragma once
#include <cstdint>

#include "vostras/logscan/log_op_handler.h"

// Record kinds of the statement streams and of the records handed
// directly; the comments give the record's value.
enum LogSqlKind : uint8_t {
    LOG_SQL_BEGIN = 0,              // empty, direct; 0
    LOG_SQL_END = 1,                // empty, direct, carrying the end offset; 1 when the scan failed
    LOG_SQL_COMMENT = 2,            // -1 (a REMOTE comment: the user number)
    LOG_SQL_ROW = 3,                // INSERT, UPDATE or DELETE of a row op; the statement's value
    LOG_SQL_ROW_GROUP = 4,          // the same for a later article group
    LOG_SQL_OLD_SUBSCRIBERS = 5,    // DELETE for subscribers that lose the row; resolve flag
    LOG_SQL_NEW_SUBSCRIBERS = 6,    // INSERT for subscribers that gain it; resolve flag
    LOG_SQL_FILTERED_DELETE = 7,    // DELETE after an insert of a filtered user; 1
    LOG_SQL_USER = 8,               // the user of a following statement group; 3
    LOG_SQL_STATEMENT = 9,          // SQL statement; statement class 0..3
    LOG_SQL_USER_END = 10,          // end of a user statement group; 0
    LOG_SQL_COMMIT = 11,            // COMMIT WORK; -1
    LOG_SQL_SUBSCRIBE_BY = 12,      // subscribe-by value; publication id
    LOG_SQL_OLD_SUBSCRIBE_BY = 13,
    LOG_SQL_NEW_SUBSCRIBE_BY = 14,
    LOG_SQL_PASS_SUBSCRIPTION = 15,  // number
    LOG_SQL_SUBSCRIBE_BY_NULL = 16,  // as 12, 13, 14 for a NULL value
    LOG_SQL_OLD_SUBSCRIBE_BY_NULL = 17,
    LOG_SQL_NEW_SUBSCRIBE_BY_NULL = 18,
    LOG_SQL_PASS_SUBSCRIPTION_NULL = 19,
    LOG_SQL_DISTRIBUTE = 20,        // empty; user number, or -1 at the end of a subscription op
    LOG_SQL_PASSTHROUGH = 21,       // empty; number
    LOG_SQL_SUBSCRIPTION_DELETE = 22,  // -1
    LOG_SQL_SUBSCRIPTION_SELECT = 23,  // without WHERE; -1
    LOG_SQL_SUBSCRIPTION_SELECT_WHERE = 24,
    LOG_SQL_SUBSCRIPTION_ACTION = 25,  // the subscription value; publication id or -1
    LOG_SQL_SUBSCRIPTION_SEND = 26,    // the subscription value; publication id
    LOG_SQL_UNDO_PLACEHOLDER = 27,     // empty; 0
    LOG_SQL_CONFLICT_UPDATE = 28,      // UPDATE with FOUND; resolve flag
    LOG_SQL_RESOLVE_BEGIN = 29,
    LOG_SQL_RESOLVE_END = 30,
    LOG_SQL_CALL = 31,
    LOG_SQL_CALL_END = 32,
    LOG_SQL_ROW_END = 33,          // empty; the statement's value
    LOG_SQL_REMOTE_OFFSET = 34,    // "%016llX"; 0
    LOG_SQL_DISCONNECT = 37,       // empty; 0
    LOG_SQL_LOG_CHANGE = 38,       // empty, direct; 1 when an offline log is read
    LOG_SQL_AUDIT = 39,            // 0
    LOG_SQL_CHECKPOINT_STOP = 40,  // empty, direct; 0
    LOG_SQL_BEFORE_UPDATE = 41,    // empty; the statement's value
    LOG_SQL_UPDATE_END = 42,       // empty, with a publication filter; resolve flag
    LOG_SQL_SYNC_START = 43,       // number
    LOG_SQL_SYNC_STOP = 44,
    LOG_SQL_LOCK_TABLES = 46,      // -1
};

// The scan parameters' bits the translator reads (log_scan.h's LogScanParms).
enum : uint8_t {
    // flags
    LOG_SQL_FLAG_COMMENT_LINES = 0x04,   // a line end starts a comment (single-stream output)
    LOG_SQL_FLAG_TRIGGER_COMMENTS = 0x40,  // trigger comment mode 1
    LOG_SQL_FLAG_TRIGGER_AS_COMMENT = 0x80,  // mode 2: a trigger's statements as comments
    // translator flags (bits 0-2: the offset text's format)
    LOG_SQL_OFFSET_HEXADECIMAL = 0x01,
    LOG_SQL_OFFSET_RELATIVE = 0x02,
    LOG_SQL_OFFSET_SPLIT = 0x04,
    LOG_SQL_NO_FIRST = 0x08,
    LOG_SQL_CHECKPOINT_STOP_OPTION = 0x10,
    LOG_SQL_NO_COMMENTS = 0x20,
    LOG_SQL_REVERSE = 0x40,
    LOG_SQL_AUDIT_COMMENTS = 0x80,
    // translator flags 2
    LOG_SQL_REPLICATION = 0x01,
    // Each statement goes whole to a router (the replication agent's send
    // round): the publication groups' statements are not made comments.
    LOG_SQL_WHOLE_STATEMENTS = 0x02,
    // flags 2
    LOG_SQL_OWNER_NAMES = 0x20,
    LOG_SQL_QUOTED_NAMES = 0x40,
};

extern const LogOpHandler LogToSQLHandler;
extern const LogOpHandler LogToSQLDataHandler;
extern const LogOpHandler LogToSQLTableHandler;
