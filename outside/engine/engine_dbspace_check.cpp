// A database's dbspace files checked at its start (engine_dbspace_check.h).
#include "outside/engine/engine_dbspace_check.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outside/engine/engine_database_file.h"
#include "outside/engine/engine_dbfile_read.h"
#include "utils/ut_str.h"

namespace {

// Enough of page 0 for its fields, whatever the page size.
constexpr size_t kHeaderRead = 1024;

// The value other also covers a file that could not be opened; the error number beside it tells
// the cases apart.
enum class e_space { ours, missing, other };

e_space space_of(const char* path, uint32_t stamp, int* error) {
    // O_NONBLOCK keeps the open from hanging when the name turns out to be a FIFO; such a file is
    // then turned away by the S_ISREG test.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return errno == ENOENT ? e_space::missing : e_space::other;
    }
    struct stat st;
    uint8_t head[kHeaderRead];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = pread(fd, head, sizeof head, 0);
    close(fd);
    a_dbfile_header header;
    *error = 0;
    // A short read is passed on with its true length, so a file too small for the header fails in
    // the parser.
    if (got <= 0 || !dbfile_parse_header(head, static_cast<size_t>(got), &header) || header.h1 != stamp)
        return e_space::other;
    return e_space::ours;
}

}  // namespace

// Files are tested in file_id order and the first that fails ends the check, so the caller hears
// of one file. When the result is true, file and why are left unwritten.
bool engine_dbspaces_check(const char* real, uint32_t stamp, char* file, size_t file_size, char* why,
                           size_t why_size) {
    char side[kEnginePathMax + 16];
    engine_dbfile_catalog_path(real, side, sizeof side);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(side, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must be closed;
        // closing a null one does nothing.
        sqlite3_close(db);
        return true;  // no side store yet: no dbspaces
    }
    sqlite3_stmt* q = nullptr;
    bool ok = true;
    // No SYSFILE yet: the side store was never filled.
    if (sqlite3_prepare_v2(db,
                           "SELECT file_name FROM SYSFILE WHERE file_id > 0 AND file_name IS NOT NULL"
                           " AND file_name <> '' ORDER BY file_id",
                           -1, &q, nullptr) == SQLITE_OK) {
        const char* slash = strrchr(real, '/');
        // The length includes the slash: for /data/base.db it is 6, so the name one.dbs becomes
        // /data/one.dbs.
        const int folder = slash != nullptr ? static_cast<int>(slash - real + 1) : 0;
        while (ok && sqlite3_step(q) == SQLITE_ROW) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            if (name == nullptr) continue;
            char path[kEnginePathMax];
            if (name[0] == '/') ut_str_copy(path, sizeof path, name, nullptr, nullptr);
            else ut_snprintf(path, sizeof path, "%.*s%s", folder, real, name);
            int error = 0;
            const e_space how = space_of(path, stamp, &error);
            if (how == e_space::ours) continue;
            ok = false;
            ut_str_copy(file, file_size, path, nullptr, nullptr);
            if (how == e_space::missing) ut_snprintf(why, why_size, "dbspace file %s is missing", path);
            else if (error != 0) ut_snprintf(why, why_size, "dbspace file %s: %s", path, strerror(error));
            else ut_snprintf(why, why_size, "dbspace file %s belongs to another database", path);
        }
    }
    // The statement goes before the connection, which sqlite3_close would otherwise refuse to
    // close; a null statement is accepted.
    sqlite3_finalize(q);
    sqlite3_close(db);
    return ok;
}
