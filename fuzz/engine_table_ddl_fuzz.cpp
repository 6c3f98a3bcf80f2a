// Fuzz target for the stand-in server's reading of table definitions
// (outside/engine/engine_table_statements.h): the input is a statement text
// a client sends. Whatever the reader makes of it, its records must be
// statements the side store runs as they stand (every name and text a
// client wrote goes into them quoted, so none can end a literal and add
// SQL of its own), and its SQLite text must be something SQLite can be asked
// to prepare without harm.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/engine/engine_catalog_tables.h"
#include "outside/engine/engine_table_statements.h"

#include "fuzz/fuzz_entry.h"

namespace engine_table_ddl_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) fail();
        // The catalogue tables a domain's record looks its creator and its
        // base domain up in.
        if (sqlite3_exec(d, "ATTACH ':memory:' AS zrcat; CREATE TABLE zrcat.zr_creators(name TEXT PRIMARY KEY,"
                            " creator TEXT); CREATE TABLE zrcat.SYSUSERPERM(user_id INTEGER, user_name TEXT);"
                            " CREATE TABLE zrcat.SYSDOMAIN(domain_id INTEGER, domain_name TEXT);",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            !engine_catalog_tables_attach(d, nullptr))
            fail();
        return d;
    }();
    return db;
}

}  // namespace

ZRV_FUZZ_ENTRY(engine_table_ddl)(const uint8_t* data, size_t size) {
    // An exact-size copy without a NUL, so a read past the text is caught.
    char* text = static_cast<char*>(malloc(size > 0 ? size : 1));
    if (size > 0) memcpy(text, data, size);
    a_engine_table_reading reading;
    std::string why;
    if (engine_table_statement_read(text, size, &reading, &why)) {
        sqlite3* db = database();
        if (!reading.records.empty()) {
            if (sqlite3_exec(db, "SAVEPOINT fuzz", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
            char* error = nullptr;
            const int rc = sqlite3_exec(db, reading.records.c_str(), nullptr, nullptr, &error);
            sqlite3_free(error);
            if (rc != SQLITE_OK) fail();
            sqlite3_exec(db, "ROLLBACK TO fuzz; RELEASE fuzz", nullptr, nullptr, nullptr);
        }
        if (!reading.sql.empty() && reading.sql.size() < 8192) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, reading.sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) sqlite3_finalize(stmt);
        }
    }
    free(text);
    return 0;
}

}  // namespace engine_table_ddl_fuzz
