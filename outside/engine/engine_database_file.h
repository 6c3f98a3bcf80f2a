// A stand-in database as it lies on disk: a database file in the tools' page
// format (engine_dbfile.h) and, beside it, a SQLite store ("<file>.store")
// with the SQL data (the catalogue's side store, "<file>.catalog", lies beside
// them, engine_catalog.h). The file is the home of the database's
// properties: page 0 carries the page size, the flags and cipher, the log
// offsets and in header field H1 a stamp that the store repeats (SQLite's
// user_version), so a store left beside a file made again is replaced,
// never reused; page 1 holds the log and mirror log names; page 2 (type 5,
// its first word the property bits) the properties the format has no field
// for, as texts; pages 3 to 5 are a free-list, a table and an index page.
// The statements that make or copy whole files (engine_file_statements.h)
// and the server's start of a database (engine_database.h) come here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_dbfile.h"
#include "outside/engine/engine_options.h"

// Property bits (page 2, bytes 20-23).
constexpr uint32_t kEngineDbCaseRespect = 0x01;
constexpr uint32_t kEngineDbPasswordCase = 0x02;
constexpr uint32_t kEngineDbBlankPadding = 0x04;
constexpr uint32_t kEngineDbJava = 0x08;
constexpr uint32_t kEngineDbJorvalde = 0x10;
constexpr uint32_t kEngineDbZke = 0x20;

constexpr size_t kEngineDbTextMax = 128;
constexpr size_t kEngineDbKeyMax = 256;
// The fixed pages of a database file.
constexpr uint32_t kEngineDbNamesPage = 1;
constexpr uint32_t kEngineDbPropertiesPage = 2;

// What a database file records.
struct a_engine_dbprops {
    uint32_t page_size = 4096;
    uint16_t version = 41;
    bool compressed = false;
    bool checksums = false;
    e_dbfile_cipher cipher = e_dbfile_cipher::none;
    uint32_t bits = 0;                      // kEngineDb*
    char collation[kEngineDbTextMax] = {};  // empty: the server's default
    char store_type[kEngineDbTextMax] = {};
    char jdk[kEngineDbTextMax] = {};
    char algorithm[kEngineDbTextMax] = {};  // of an AES file, as it was asked for
    // The log names as recorded (a name without a folder lies in the
    // database file's folder); empty: none.
    char log_name[kEnginePathMax] = {};
    char mirror_name[kEnginePathMax] = {};
    uint32_t stamp = 0;
    // The log offsets of page 0.
    uint64_t log_start = 0;
    uint64_t last_checkpoint = kDbfileNotSet;
};

// A new database: its properties and the key of an AES file (an encrypted
// file without a key is scrambled).
struct a_engine_dbplan {
    a_engine_dbprops props;
    char key[kEngineDbKeyMax] = {};
};

// Why a database file could not be used.
enum class e_engine_dbfile {
    ok,
    missing,     // no such file
    exists,      // (creating) the file is there already
    not_format,  // not a database file of the format (a bare SQLite file among them)
    no_key,      // an AES file and no key
    wrong_key,
    failed,      // cannot be written, or another failure (see the message)
};

// The store and side store of a database file.
void engine_dbfile_store_path(const char* file, char* out, size_t size);
void engine_dbfile_catalog_path(const char* file, char* out, size_t size);

// Makes a database file and its store; refuses a file that exists. On
// failure nothing it made is left. The stamp is chosen here (the plan's is
// not read) and given back through `stamp` when not null.
e_engine_dbfile engine_dbfile_create(const char* file, const a_engine_dbplan& plan, uint32_t* stamp, char* error,
                                     size_t error_size);
// Reads a database file's properties (a main database file: page word 0).
e_engine_dbfile engine_dbfile_read(const char* file, const char* key, a_engine_dbprops* props, char* error,
                                   size_t error_size);
// Makes sure the file's store is its own: one that is missing, no SQLite
// store, or of another stamp is replaced by an empty one (with its side
// store gone too). False with a message.
bool engine_dbfile_store_ready(const char* file, uint32_t stamp, char* error, size_t error_size);
// Deletes a database file's store and side store.
void engine_dbfile_remove_store(const char* file);

// Rewrites the log and mirror names of page 1.
bool engine_dbfile_set_log_names(const char* file, const char* key, const char* log_name, const char* mirror_name);
// Rewrites page 2 with the properties' bits and texts.
bool engine_dbfile_set_properties(const char* file, const char* key, const a_engine_dbprops& props);
// Rewrites page 0's log fields: start offset, the end (page word and
// position), the last checkpoint and the truncation offsets (all ones: not
// set).
struct a_engine_dblog_state {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t page_size = 4096;
    uint64_t last_checkpoint = kDbfileNotSet;
    uint64_t transfer = kDbfileNotSet, replication = kDbfileNotSet, sync = kDbfileNotSet, transfer2 = kDbfileNotSet;
};
bool engine_dbfile_set_log_state(const char* file, const char* key, const a_engine_dblog_state& state);

// A compressed copy of a database file (compress), or a plain one of a
// compressed file (expand), page by page; the store and side store are
// copied along. The output must not exist.
e_engine_dbfile engine_dbfile_copy(const char* input, const char* output, const char* key, bool compress,
                                   char* error, size_t error_size);

// A write file for a database file: page 0 names the database, a chain
// page leads to its current header (the database's header with the write
// log's names on a names page after it). The output must not exist.
e_engine_dbfile engine_dbfile_create_write_file(const char* write_file, const char* database, const char* key,
                                                const char* log_name, const char* mirror_name, char* error,
                                                size_t error_size);
// Points a write file at a database file (recorded as given) and, with a
// new name, renames it.
e_engine_dbfile engine_dbfile_alter_write_file(const char* write_file, const char* database, const char* key,
                                               const char* new_name, char* error, size_t error_size);
