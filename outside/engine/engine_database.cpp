// Opening the server's databases (see engine_database.h).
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

#include "outside/engine/engine_dbspace_check.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_store_takeover.h"
#include "outside/engine/engine_txlog.h"
#include "utils/ut_str.h"

namespace {

// A database's default name: its file name without folder and extension.
void default_name(const char* file, char* out, size_t size) {
    // strrchr finds the last slash, so a file given without a folder is used whole.
    const char* base = strrchr(file, '/');
    base = base != nullptr ? base + 1 : file;
    // The name ends at the first dot: "/data/my.app.db" gives "my". The default log name in
    // plan_of is cut at the last dot instead.
    const size_t len = strcspn(base, ".");
    ut_str_copy_n(out, size, base, len, nullptr, nullptr);
}

// A path made absolute against the working folder (the file need not
// exist).
void absolute_path(const char* path, char* out, size_t size) {
    char cwd[PATH_MAX];
    // An empty path stays empty, which callers read as "no file". When the working folder cannot
    // be read the relative path is kept as given. Otherwise "logs/a.log" under /srv becomes
    // "/srv/logs/a.log"; dots and links in it are not resolved.
    if (path[0] == '/' || path[0] == '\0' || getcwd(cwd, sizeof cwd) == nullptr) {
        ut_str_copy(out, size, path, nullptr, nullptr);
        return;
    }
    ut_snprintf(out, size, "%s/%s", cwd, path);
}

// A recorded log name: one without a folder lies in the database file's
// folder, one with a folder is used as it stands.
void log_path_of(const char* recorded, const char* database_real, char* out, size_t size) {
    if (recorded[0] == '\0' || strchr(recorded, '/') != nullptr) {
        ut_str_copy(out, size, recorded, nullptr, nullptr);
        return;
    }
    const char* slash = strrchr(database_real, '/');
    // The count takes in the slash: for "/data/demo.db" it is 6, so the format keeps "/data/" and
    // "demo.log" becomes "/data/demo.log". Without a slash it is 0 and the name stands alone.
    const int folder = slash != nullptr ? static_cast<int>(slash - database_real + 1) : 0;
    ut_snprintf(out, size, "%.*s%s", folder, database_real, recorded);
}

// What "-zr-create" makes: a database of the "-gp" page size, AES with the
// "-ek" key, with a log named after it in its folder (none with
// "-zr-no-log"), or the "-zr-log" files.
void plan_of(const a_engine_config& cfg, const char* file, const char* key, bool named, const char* named_log,
             const char* named_mirror, a_engine_dbplan* plan) {
    *plan = a_engine_dbplan{};
    plan->props.page_size = cfg.page_size;
    // A null or empty key leaves the cipher at the default of the properties.
    if (key != nullptr && key[0] != '\0') {
        plan->props.cipher = e_dbfile_cipher::aes;
        ut_str_copy(plan->key, sizeof plan->key, key, nullptr, nullptr);
        ut_str_copy(plan->props.algorithm, sizeof plan->props.algorithm, "AES", nullptr, nullptr);
    }
    // Made absolute, these names contain a slash, so log_path_of later takes them as they stand
    // and not relative to the database's folder.
    if (named && named_log[0] != '\0') absolute_path(named_log, plan->props.log_name, sizeof plan->props.log_name);
    if (named && named_mirror[0] != '\0')
        absolute_path(named_mirror, plan->props.mirror_name, sizeof plan->props.mirror_name);
    if (plan->props.log_name[0] == '\0' && !engine_txlog_off()) {
        const char* base = strrchr(file, '/');
        base = base != nullptr ? base + 1 : file;
        // Only the last extension goes: "my.app.db" gets the log "my.app.log".
        const char* dot = strrchr(base, '.');
        const int n = dot != nullptr ? static_cast<int>(dot - base) : static_cast<int>(strlen(base));
        // Recorded without a folder, so log_path_of looks for the log wherever the database file
        // lies when it is opened.
        ut_snprintf(plan->props.log_name, sizeof plan->props.log_name, "%.*s.log", n, base);
    }
}

}  // namespace

// Fills the slot step by step: claim the log names, create the file if needed, read it, settle its
// store, then open the store and the log. A failure leaves the slot half filled; the caller runs
// close_one on it and deletes the files when `created` is set.
e_engine_dbfile c_engine_databases::open_one(a_engine_database* slot, const char* file, const char* name, bool create,
                                             const char* key, c_engine_log* log, char* error, size_t error_size) {
    a_engine_database& d = *slot;
    // Cleared for each start, so refused_file() speaks of the last one only.
    refused_[0] = '\0';
    ut_str_copy(d.file, sizeof d.file, file, nullptr, nullptr);
    if (name != nullptr && name[0] != '\0') ut_str_copy(d.name, sizeof d.name, name, nullptr, nullptr);
    else default_name(file, d.name, sizeof d.name);
    ut_str_copy(d.key, sizeof d.key, key != nullptr ? key : "", nullptr, nullptr);
    char named_log[kEnginePathMax] = {}, named_mirror[kEnginePathMax] = {};
    const bool named = engine_txlog_claim(&d, named_log, sizeof named_log, named_mirror, sizeof named_mirror);
    // Gives back only the claim. The callers' close_one gives it back a second time, so unclaiming
    // has to bear being repeated for one slot.
    auto fail = [&](e_engine_dbfile why) {
        engine_txlog_unclaim(&d);
        return why;
    };
    struct stat st;
    // Any failure of stat counts as a missing file, and its errno supplies the message when
    // creating is not allowed.
    if (stat(d.file, &st) != 0) {
        if (!create) {
            ut_snprintf(error, error_size, "database %s: %s", d.file, strerror(errno));
            return fail(e_engine_dbfile::missing);
        }
        a_engine_dbplan plan;
        plan_of(*cfg_, d.file, key, named, named_log, named_mirror, &plan);
        char why[512] = "";
        // No stamp is asked for here, because engine_dbfile_read below takes it from the file
        // again.
        const e_engine_dbfile made = engine_dbfile_create(d.file, plan, nullptr, why, sizeof why);
        if (made != e_engine_dbfile::ok) {
            ut_snprintf(error, error_size, "database %s: %s", d.file, why);
            return fail(made);
        }
        // Set only once this start has made the file. The callers delete files by this flag, so a
        // database that was there before is never removed.
        d.created = true;
    }
    char why[512] = "";
    // A file just created is read back too, so the properties come from disk in both cases.
    e_engine_dbfile how = engine_dbfile_read(d.file, d.key, &d.props, why, sizeof why);
    // A compressed file reads well but is turned down: the code that rewrites single pages finds
    // them at page number times page size.
    if (how == e_engine_dbfile::ok && d.props.compressed) {
        ut_snprintf(why, sizeof why, "%s is compressed", d.file);
        how = e_engine_dbfile::not_format;
    }
    if (how != e_engine_dbfile::ok) {
        ut_snprintf(error, error_size, "database %s: %s", d.file, why);
        return fail(how);
    }
    // The switches' log files become the database's own (a file not given
    // keeps the recorded one).
    if (named) {
        char log_name[kEnginePathMax], mirror_name[kEnginePathMax];
        if (named_log[0] != '\0') absolute_path(named_log, log_name, sizeof log_name);
        else ut_str_copy(log_name, sizeof log_name, d.props.log_name, nullptr, nullptr);
        if (named_mirror[0] != '\0') absolute_path(named_mirror, mirror_name, sizeof mirror_name);
        else ut_str_copy(mirror_name, sizeof mirror_name, d.props.mirror_name, nullptr, nullptr);
        // The file is written only when a name differs as text. "demo.log" recorded and
        // "/srv/demo.log" given do differ, even if both mean one file. When the write fails, the
        // recorded names stay in use and the start goes on.
        if ((strcmp(log_name, d.props.log_name) != 0 || strcmp(mirror_name, d.props.mirror_name) != 0) &&
            engine_dbfile_set_log_names(d.file, d.key, log_name, mirror_name)) {
            ut_str_copy(d.props.log_name, sizeof d.props.log_name, log_name, nullptr, nullptr);
            ut_str_copy(d.props.mirror_name, sizeof d.props.mirror_name, mirror_name, nullptr, nullptr);
        }
    }
    char resolved[PATH_MAX];
    // realpath needs an existing file, so this comes after the creation. Until it succeeds `real`
    // is empty, and clean-up after a failure goes by `file` instead.
    if (realpath(d.file, resolved) == nullptr) {
        ut_snprintf(error, error_size, "database %s: %s", d.file, strerror(errno));
        return fail(e_engine_dbfile::failed);
    }
    ut_str_copy(d.real, sizeof d.real, resolved, nullptr, nullptr);
    // Built from the resolved path, so a database reached through a symbolic link uses the store
    // beside the link's target.
    engine_dbfile_store_path(d.real, d.store, sizeof d.store);
    char taken_from[kEnginePathMax + 16];
    // Has to run before engine_dbfile_store_ready, which replaces a store that lacks this stamp
    // with an empty one.
    if (engine_store_take_over(d.real, d.props.stamp, taken_from, sizeof taken_from))
        log->line("server", "store taken file=%s from=%s", d.real, taken_from);
    if (!engine_dbfile_store_ready(d.real, d.props.stamp, why, sizeof why)) {
        ut_snprintf(error, error_size, "database %s: %s", d.file, why);
        return fail(e_engine_dbfile::failed);
    }
    // After the takeover: the side store taken over lists the dbspaces.
    if (!engine_dbspaces_check(d.real, d.props.stamp, refused_, sizeof refused_, why, sizeof why)) {
        log->line("server", "database refused %s", why);
        ut_snprintf(error, error_size, "database %s: %s", d.file, why);
        return fail(e_engine_dbfile::failed);
    }
    // There is no create flag, since the store must exist by now. With NOMUTEX SQLite does not
    // guard the handle, so two threads must not use it at the same time.
    const int rc = sqlite3_open_v2(d.store, &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite mostly hands out a handle even when opening fails, and the message is on it;
        // without one the text comes from the code. The caller's close_one closes that handle.
        ut_snprintf(error, error_size, "database %s: %s", d.file,
                    d.db != nullptr ? sqlite3_errmsg(d.db) : sqlite3_errstr(rc));
        return fail(e_engine_dbfile::failed);
    }
    // Resolved against the real path's folder and not the working folder; an empty mirror name
    // stays empty.
    log_path_of(d.props.log_name, d.real, d.log_path, sizeof d.log_path);
    log_path_of(d.props.mirror_name, d.real, d.mirror_path, sizeof d.mirror_path);
    char prefix[64];
    ut_snprintf(prefix, sizeof prefix, "database created=%s name=", d.created ? "yes" : "no");
    log->text("server", prefix, d.name);
    // Comes last, when the store handle and both log paths are set.
    engine_txlog_open(&d, log);
    return e_engine_dbfile::ok;
}

// Also runs on slots that opened partly or not at all, and twice on one slot when a start fails,
// so each step has to bear that. It deletes no files and leaves the entry itself in place.
void c_engine_databases::close_one(a_engine_database* d) {
    engine_txlog_close(d);
    engine_txlog_unclaim(d);
    // sqlite3_close refuses while statements on the handle are unfinalized, so their owners must
    // finalize them first.
    if (d->db != nullptr) sqlite3_close(d->db);
    d->db = nullptr;
}

bool c_engine_databases::key_matches(const a_engine_database* db, const char* key) {
    // A null database and one with a cipher other than AES accept whatever key is given, even
    // none.
    if (db == nullptr || db->props.cipher != e_dbfile_cipher::aes) return true;
    // Compared byte for byte with the key the database was opened with, so case counts; a null key
    // never matches an AES database.
    return key != nullptr && strcmp(key, db->key) == 0;
}

c_engine_databases::~c_engine_databases() { close(); }

void c_engine_databases::slots() {
    if (dbs_ != nullptr) return;
    // Room for the full 32 entries is taken at once, because connections keep pointers to them and
    // a growing array would move them.
    dbs_ = static_cast<a_engine_database*>(ut_alloc(sizeof(a_engine_database) * kEngineDatabaseSlots));
    // ut_alloc gives raw memory, so each entry is constructed here, and close() calls each
    // destructor by hand.
    for (size_t i = 0; i < kEngineDatabaseSlots; ++i) new (&dbs_[i]) a_engine_database;
}

void c_engine_databases::close() {
    // Only the first count_ entries can hold an open database, but all 32 were constructed and so
    // all are destroyed below. Pointers to entries are invalid afterwards.
    for (size_t i = 0; i < count_; ++i) close_one(&dbs_[i]);
    if (dbs_ != nullptr) {
        for (size_t i = 0; i < kEngineDatabaseSlots; ++i) dbs_[i].~a_engine_database();
        ut_free(dbs_);
    }
    dbs_ = nullptr;
    count_ = 0;
}

int c_engine_databases::open(const a_engine_config& cfg, c_engine_log* log, char* error,
                             size_t error_size) {
    // Opening again starts from nothing: databases still held are closed first.
    close();
    // Only the pointer is kept and add() reads through it, so the configuration must outlive its
    // use here.
    cfg_ = &cfg;
    engine_property_use(&cfg);
    ut_str_copy(utility_.name, sizeof utility_.name, kEngineUtilityDatabase, nullptr, nullptr);
    // A named in-memory store: every connection of this process shares it.
    ut_str_copy(utility_.store, sizeof utility_.store, "file:zr_utility_db?mode=memory&cache=shared", nullptr,
                nullptr);
    utility_.props.page_size = cfg.page_size;
    // Comes before the first open_one, which claims log names and, through plan_of, asks whether
    // logs are off.
    engine_txlog_configure(cfg.txlog);
    // Without databases the server still starts, with utility_db alone; add() then makes the slots
    // when they are first needed.
    if (cfg.databases == 0) return kStartOk;
    slots();
    // Set before anything is opened, so the clean-up below also visits slots not yet reached;
    // those have no handle and `created` false.
    count_ = (size_t)cfg.databases;
    // A server that does not start leaves no database it created behind.
    auto fail = [this]() {
        for (size_t i = 0; i < count_; ++i) {
            // Closed before its files are deleted.
            close_one(&dbs_[i]);
            if (!dbs_[i].created) continue;
            (void)unlink(dbs_[i].file);
            // A start that failed before realpath has no real path; its store then lies beside the
            // file as given.
            engine_dbfile_remove_store(dbs_[i].real[0] != '\0' ? dbs_[i].real : dbs_[i].file);
        }
        close();
    };
    for (size_t i = 0; i < count_; ++i) {
        const a_engine_db_arg& arg = cfg.database_args[i];
        // The "-ek" key goes to each database. The first one that fails ends the start, with its
        // message left in `error`.
        if (open_one(&dbs_[i], arg.file, arg.name, cfg.create_databases, cfg.txlog.key, log, error, error_size) !=
            e_engine_dbfile::ok) {
            fail();
            return kStartBadDatabase;
        }
    }
    return kStartOk;
}

const a_engine_database* c_engine_databases::by_name(const char* name) const {
    // The slots come before the built-in database, so one started as "utility_db" is found in its
    // place. With equal names the earlier slot wins.
    for (size_t i = 0; i < count_; ++i)
        if (!dbs_[i].stopped && ut_stricmp(dbs_[i].name, name) == 0) return &dbs_[i];
    if (ut_stricmp(name, kEngineUtilityDatabase) == 0) return &utility_;
    return nullptr;
}

const a_engine_database* c_engine_databases::by_file(const char* file) const {
    char resolved[PATH_MAX];
    // A file that does not exist has no resolved path, but can still match by its text or by its
    // name.
    const bool has_real = realpath(file, resolved) != nullptr;
    char name[kEngineNameMax + 1];
    default_name(file, name, sizeof name);
    // Paths are compared over all slots before any name is, so with /a/demo.db and /b/demo.db
    // running, "/b/demo.db" finds the second. "/c/demo.db", which is not running, falls to the
    // name and finds the first.
    for (size_t i = 0; i < count_; ++i) {
        const a_engine_database& d = dbs_[i];
        if (d.stopped) continue;
        if (strcmp(d.file, file) == 0 || (has_real && strcmp(d.real, resolved) == 0)) return &d;
    }
    for (size_t i = 0; i < count_; ++i)
        if (!dbs_[i].stopped && ut_stricmp(dbs_[i].name, name) == 0) return &dbs_[i];
    return nullptr;
}

e_engine_dbfile c_engine_databases::add(const char* file, const char* name, bool create, const char* key,
                                        c_engine_log* log, char* error, size_t error_size,
                                        const a_engine_database** out) {
    *out = nullptr;
    // A server started without databases has no slots yet.
    slots();
    // A stopped database that no connection still points at leaves its
    // slot to the next one started, so a server that starts and stops
    // databases all day never runs out. The command line's keep theirs:
    // the first of them is where a connection without a name goes.
    const size_t fixed = cfg_ != nullptr && cfg_->databases > 0 ? static_cast<size_t>(cfg_->databases) : 0;
    a_engine_database* d = nullptr;
    for (size_t i = fixed; i < count_ && d == nullptr; ++i)
        if (dbs_[i].stopped && dbs_[i].users == 0) d = &dbs_[i];
    const bool reused = d != nullptr;
    // Reached only when no slot can be taken over, so the limit of 32 counts stopped databases
    // that still have connections.
    if (!reused && count_ >= kEngineDatabaseSlots) {
        ut_snprintf(error, error_size, "no room for database %s", file);
        return e_engine_dbfile::failed;
    }
    if (reused) {
        // Destroying and constructing anew resets every field, among them `created`, `stopped` and
        // `auto_stop`.
        d->~a_engine_database();
        new (d) a_engine_database;
    } else {
        // Not counted until the start succeeds, so the searches do not see this entry meanwhile.
        d = &dbs_[count_];
    }
    const e_engine_dbfile how = open_one(d, file, name, create, key, log, error, error_size);
    if (how != e_engine_dbfile::ok) {
        // Closes whatever open_one got as far as opening, before the files go.
        close_one(d);
        if (d->created) {
            (void)unlink(d->file);
            engine_dbfile_remove_store(d->real[0] != '\0' ? d->real : d->file);
        }
        d->~a_engine_database();
        new (d) a_engine_database;
        // A slot taken back stays a stopped one: found by no name.
        d->stopped = reused;
        return how;
    }
    if (!reused) ++count_;
    *out = d;
    return e_engine_dbfile::ok;
}

// Matches by address: null or utility_db is in no slot and nothing happens. The count of users is
// left alone, so connections still on it point at an entry whose `db` is null until they let go.
void c_engine_databases::stop(const a_engine_database* db, c_engine_log* log) {
    for (size_t i = 0; i < count_; ++i) {
        a_engine_database& d = dbs_[i];
        if (&d != db || d.stopped) continue;
        close_one(&d);
        d.stopped = true;
        log->text("server", "database stopped name=", d.name);
    }
}

void c_engine_databases::attach(const a_engine_database* db) {
    // utility_db lies outside the slots, so its connections are not counted.
    for (size_t i = 0; i < count_; ++i)
        if (&dbs_[i] == db) ++dbs_[i].users;
}

void c_engine_databases::release(const a_engine_database* db, c_engine_log* log) {
    for (size_t i = 0; i < count_; ++i) {
        a_engine_database& d = dbs_[i];
        // The test for zero keeps the unsigned count from wrapping when there is nothing to
        // release.
        if (&d != db || d.users == 0) continue;
        // Checked only when the count drops to zero, so switching auto stop on for a database
        // without connections does not stop it.
        if (--d.users == 0 && d.auto_stop) stop(&d, log);
    }
}

void c_engine_databases::set_auto_stop(const a_engine_database* db, bool on) {
    for (size_t i = 0; i < count_; ++i)
        if (&dbs_[i] == db) dbs_[i].auto_stop = on;
}
