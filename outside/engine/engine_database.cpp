// Opening the server's SQLite databases (see engine_database.h).
#include "outside/engine/engine_database.h"

#include "outside/engine/engine_property.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outside/engine/engine_log.h"
#include "outside/engine/engine_txlog.h"
#include "utils/ut_str.h"

namespace {

// A database's default name: its file name without folder and extension.
void default_name(const char* file, char* out, size_t size) {
    const char* base = strrchr(file, '/');
    base = base != nullptr ? base + 1 : file;
    const size_t len = strcspn(base, ".");
    ut_str_copy_n(out, size, base, len, nullptr, nullptr);
}

// Opens (or creates, when allowed) one database into its slot; false with
// a message.
bool open_one(a_engine_database* slot, const char* file, const char* name, bool create, c_engine_log* log,
              char* error, size_t error_size) {
    a_engine_database& d = *slot;
    ut_str_copy(d.file, sizeof d.file, file, nullptr, nullptr);
    if (name != nullptr && name[0] != '\0') ut_str_copy(d.name, sizeof d.name, name, nullptr, nullptr);
    else default_name(file, d.name, sizeof d.name);
    struct stat st;
    const bool exists = stat(d.file, &st) == 0;
    if (!exists && !create) {
        ut_snprintf(error, error_size, "database %s: %s", d.file, strerror(errno));
        return false;
    }
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (!exists) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(d.file, &d.db, flags, nullptr);
    // Reading the schema is what tells a database from any other file;
    // a new database gets its header written at once, so the file it
    // leaves behind is one.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(d.db, exists ? "SELECT count(*) FROM sqlite_schema" : "VACUUM",
                          nullptr, nullptr, nullptr);
    d.created = !exists;
    if (rc != SQLITE_OK) {
        ut_snprintf(error, error_size, "database %s: %s", d.file,
                    d.db != nullptr ? sqlite3_errmsg(d.db) : sqlite3_errstr(rc));
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(d.file, resolved) != nullptr)
        ut_str_copy(d.real, sizeof d.real, resolved, nullptr, nullptr);
    char prefix[64];
    ut_snprintf(prefix, sizeof prefix, "database created=%s name=", d.created ? "yes" : "no");
    log->text("server", prefix, d.name);
    engine_txlog_open(&d, log);
    return true;
}

}  // namespace

c_engine_databases::~c_engine_databases() { close(); }

void c_engine_databases::slots() {
    if (dbs_ != nullptr) return;
    dbs_ = static_cast<a_engine_database*>(ut_alloc(sizeof(a_engine_database) * kEngineDatabaseSlots));
    for (size_t i = 0; i < kEngineDatabaseSlots; ++i) new (&dbs_[i]) a_engine_database;
}

void c_engine_databases::close() {
    for (size_t i = 0; i < count_; ++i) {
        engine_txlog_close(&dbs_[i]);
        if (dbs_[i].db != nullptr) sqlite3_close(dbs_[i].db);
    }
    if (dbs_ != nullptr) {
        for (size_t i = 0; i < kEngineDatabaseSlots; ++i) dbs_[i].~a_engine_database();
        ut_free(dbs_);
    }
    dbs_ = nullptr;
    count_ = 0;
}

int c_engine_databases::open(const a_engine_config& cfg, c_engine_log* log, char* error,
                             size_t error_size) {
    close();
    engine_property_use(&cfg);
    ut_str_copy(utility_.name, sizeof utility_.name, kEngineUtilityDatabase, nullptr, nullptr);
    // A named in-memory store: every connection of this process shares it.
    ut_str_copy(utility_.real, sizeof utility_.real, "file:zr_utility_db?mode=memory&cache=shared", nullptr, nullptr);
    engine_txlog_configure(cfg.txlog);
    if (cfg.databases == 0) return kStartOk;
    slots();
    count_ = (size_t)cfg.databases;
    // A server that does not start leaves no database it created behind.
    auto fail = [this]() {
        for (size_t i = 0; i < count_; ++i) {
            if (!dbs_[i].created) continue;
            engine_txlog_close(&dbs_[i]);
            if (dbs_[i].db != nullptr) sqlite3_close(dbs_[i].db);
            dbs_[i].db = nullptr;
            (void)unlink(dbs_[i].file);
        }
        close();
    };
    for (size_t i = 0; i < count_; ++i) {
        const a_engine_db_arg& arg = cfg.database_args[i];
        if (!open_one(&dbs_[i], arg.file, arg.name, cfg.create_databases, log, error, error_size)) {
            fail();
            return kStartBadDatabase;
        }
    }
    return kStartOk;
}

const a_engine_database* c_engine_databases::by_name(const char* name) const {
    for (size_t i = 0; i < count_; ++i)
        if (!dbs_[i].stopped && ut_stricmp(dbs_[i].name, name) == 0) return &dbs_[i];
    if (ut_stricmp(name, kEngineUtilityDatabase) == 0) return &utility_;
    return nullptr;
}

const a_engine_database* c_engine_databases::by_file(const char* file) const {
    char resolved[PATH_MAX];
    const bool has_real = realpath(file, resolved) != nullptr;
    char name[kEngineNameMax + 1];
    default_name(file, name, sizeof name);
    for (size_t i = 0; i < count_; ++i) {
        const a_engine_database& d = dbs_[i];
        if (d.stopped) continue;
        if (strcmp(d.file, file) == 0 || (has_real && strcmp(d.real, resolved) == 0)) return &d;
    }
    for (size_t i = 0; i < count_; ++i)
        if (!dbs_[i].stopped && ut_stricmp(dbs_[i].name, name) == 0) return &dbs_[i];
    return nullptr;
}

int c_engine_databases::add(const char* file, const char* name, bool create, c_engine_log* log,
                            char* error, size_t error_size, const a_engine_database** out) {
    *out = nullptr;
    slots();
    if (count_ >= kEngineDatabaseSlots) {
        ut_snprintf(error, error_size, "no room for database %s", file);
        return kStartBadDatabase;
    }
    a_engine_database* d = &dbs_[count_];
    if (!open_one(d, file, name, create, log, error, error_size)) {
        engine_txlog_close(d);
        if (d->db != nullptr) sqlite3_close(d->db);
        if (d->created) (void)unlink(d->file);
        d->~a_engine_database();
        new (d) a_engine_database;
        return kStartBadDatabase;
    }
    ++count_;
    *out = d;
    return kStartOk;
}

void c_engine_databases::stop(const a_engine_database* db, c_engine_log* log) {
    for (size_t i = 0; i < count_; ++i) {
        a_engine_database& d = dbs_[i];
        if (&d != db || d.stopped) continue;
        engine_txlog_close(&d);
        if (d.db != nullptr) sqlite3_close(d.db);
        d.db = nullptr;
        d.stopped = true;
        log->text("server", "database stopped name=", d.name);
    }
}

void c_engine_databases::attach(const a_engine_database* db) {
    for (size_t i = 0; i < count_; ++i)
        if (&dbs_[i] == db) ++dbs_[i].users;
}

void c_engine_databases::release(const a_engine_database* db, c_engine_log* log) {
    for (size_t i = 0; i < count_; ++i) {
        a_engine_database& d = dbs_[i];
        if (&d != db || d.users == 0) continue;
        if (--d.users == 0 && d.auto_stop) stop(&d, log);
    }
}

void c_engine_databases::set_auto_stop(const a_engine_database* db, bool on) {
    for (size_t i = 0; i < count_; ++i)
        if (&dbs_[i] == db) dbs_[i].auto_stop = on;
}
