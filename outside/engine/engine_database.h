// The server's databases: each database file named on the command line is
// opened when the server starts (created first when "-zr-create" asks for
// it), under the name the command line gives it or the file's name without
// its extension. A database is a file in the tools' page format with a
// SQLite store beside it (engine_database_file.h): the file gives its
// properties and log names, the store holds its data. The connect request
// picks one of them (engine_handlers.cpp); statements run on its store.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_database_file.h"
#include "outside/engine/engine_options.h"
#include "utils/ut_base.h"

struct sqlite3;
class c_engine_log;

struct a_engine_database {
    char name[kEngineNameMax + 1] = {};
    char file[kEnginePathMax] = {};
    char real[kEnginePathMax] = {};  // the file's absolute path (empty: no file)
    char store[kEnginePathMax + 16] = {};  // its SQLite store, the name SQLite opens
    a_engine_dbprops props;              // what its file records
    char key[kEngineDbKeyMax] = {};      // of an AES file
    // Its log and mirror log (absolute, or as recorded with a folder);
    // empty: none.
    char log_path[kEnginePathMax] = {};
    char mirror_path[kEnginePathMax] = {};
    sqlite3* db = nullptr;  // on the store
    bool created = false;
    bool stopped = false;  // stopped by a request: found by no name any more
    bool auto_stop = false;  // stops when its last connection ends
    size_t users = 0;        // connections on it
    struct a_engine_txlog* txlog = nullptr;  // its transaction log (engine_txlog.h)
};

// Databases a server can hold, those of the command line and those that
// requests start; entries never move, so connections may point at them.
constexpr size_t kEngineDatabaseSlots = 32;

class c_engine_databases : public c_utils_base {
public:
    c_engine_databases() = default;
    ~c_engine_databases();
    c_engine_databases(const c_engine_databases&) = delete;
    c_engine_databases& operator=(const c_engine_databases&) = delete;

    // Opens every database of the configuration (an AES file with the key
    // of "-ek"). kStartOk, or kStartBadDatabase with a message (every
    // database opened so far is closed again, those it made removed).
    int open(const a_engine_config& cfg, c_engine_log* log, char* error, size_t error_size);
    void close();
    size_t count() const { return count_; }
    const a_engine_database& at(size_t i) const { return dbs_[i]; }
    // The database of that name (any case); null for none. Every server
    // also has utility_db, kept in memory and found by its name alone.
    const a_engine_database* by_name(const char* name) const;
    // The database of that file: its path as given, its absolute path, or
    // its name without folder and extension; null for none.
    const a_engine_database* by_file(const char* file) const;
    // Starts one more database (created when `create` allows; `key` that of
    // an AES file): ok, or why not with a message (failed also when no slot
    // is free).
    e_engine_dbfile add(const char* file, const char* name, bool create, const char* key, c_engine_log* log,
                        char* error, size_t error_size, const a_engine_database** out);
    // Whether the key opens the database: true for a database without AES.
    static bool key_matches(const a_engine_database* db, const char* key);
    // Closes a database; it keeps its slot but is found no more.
    void stop(const a_engine_database* db, c_engine_log* log);
    // A connection takes the database, or lets it go: a database started to
    // stop with its last connection stops then. Null is ignored.
    void attach(const a_engine_database* db);
    void release(const a_engine_database* db, c_engine_log* log);
    void set_auto_stop(const a_engine_database* db, bool on);
    // The dbspace file that kept the last database started from starting
    // (empty: none did).
    const char* refused_file() const { return refused_; }

private:
    void slots();
    e_engine_dbfile open_one(a_engine_database* slot, const char* file, const char* name, bool create, const char* key,
                             c_engine_log* log, char* error, size_t error_size);
    void close_one(a_engine_database* d);
    const a_engine_config* cfg_ = nullptr;
    a_engine_database* dbs_ = nullptr;
    size_t count_ = 0;
    a_engine_database utility_;
    char refused_[kEnginePathMax] = {};
};

constexpr char kEngineUtilityDatabase[] = "utility_db";
// The password DBA gives on utility_db.
constexpr char kEngineUtilityPassword[] = "KWT";
