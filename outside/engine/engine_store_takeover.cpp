// Taking over a database's store left under another name
// (engine_store_takeover.h).
#include "outside/engine/engine_store_takeover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "outside/engine/engine_database_file.h"
#include "utils/ut_reader.h"
#include "utils/ut_str.h"

namespace {

// Entries of the folder looked at: a folder of many files costs a start no
// more than this.
constexpr size_t kScanMax = 10000;
constexpr char kStoreSuffix[] = ".store";
constexpr size_t kStoreSuffixLength = sizeof kStoreSuffix - 1;
constexpr size_t kSqliteHeader = 100;
constexpr size_t kUserVersionAt = 60;

bool exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The journals SQLite may keep beside a store: those of the stale store
// are removed (one left would be played into the store taken over), those
// of the taken store go with it.
bool move_sqlite(const char* from, const char* to) {
    char a[kEnginePathMax + 16], b[kEnginePathMax + 16];
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        ut_snprintf(a, sizeof a, "%s%s", from, suffix);
        ut_snprintf(b, sizeof b, "%s%s", to, suffix);
        if (exists(a)) {
            if (rename(a, b) != 0) return false;
        } else {
            (void)unlink(b);
        }
    }
    return rename(from, to) == 0;
}

}  // namespace

bool engine_store_stamp(const char* path, uint32_t* stamp) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    uint8_t head[kSqliteHeader];
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = pread(fd, head, sizeof head, 0);
    close(fd);
    return got > 0 && engine_store_stamp_of(head, static_cast<size_t>(got), stamp);
}

bool engine_store_stamp_of(const uint8_t* head, size_t length, uint32_t* stamp) {
    static const char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    ut_reader r(head, length);
    return r.expect(kMagic, sizeof kMagic) && r.skip(kUserVersionAt - sizeof kMagic) && r.u32be(stamp);
}

bool engine_store_take_over(const char* file, uint32_t stamp, char* from, size_t from_size) {
    char own[kEnginePathMax + 16], own_side[kEnginePathMax + 16];
    engine_dbfile_store_path(file, own, sizeof own);
    engine_dbfile_catalog_path(file, own_side, sizeof own_side);
    uint32_t found = 0;
    if (engine_store_stamp(own, &found) && found == stamp) return false;
    const char* slash = strrchr(file, '/');
    char folder[kEnginePathMax];
    if (slash == nullptr) ut_str_copy(folder, sizeof folder, ".", nullptr, nullptr);
    else if (slash == file) ut_str_copy(folder, sizeof folder, "/", nullptr, nullptr);
    else ut_snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - file), file);
    DIR* dir = opendir(folder);
    if (dir == nullptr) return false;
    bool taken = false;
    size_t seen = 0;
    char candidate[kEnginePathMax + 16], owner[kEnginePathMax + 16], side[kEnginePathMax + 16];
    for (const dirent* e = readdir(dir); e != nullptr && !taken && seen < kScanMax; e = readdir(dir), ++seen) {
        const size_t n = strlen(e->d_name);
        if (n <= kStoreSuffixLength || strcmp(e->d_name + n - kStoreSuffixLength, kStoreSuffix) != 0) continue;
        if (ut_snprintf(candidate, sizeof candidate, "%s/%s", folder, e->d_name) < 0 ||
            strlen(candidate) + 1 >= sizeof candidate)
            continue;
        ut_snprintf(owner, sizeof owner, "%.*s", static_cast<int>(strlen(candidate) - kStoreSuffixLength), candidate);
        // A store whose file is there is that file's (a copied database file
        // has the stamp of its original): only an orphan is taken.
        if (strcmp(candidate, own) == 0 || exists(owner)) continue;
        if (!engine_store_stamp(candidate, &found) || found != stamp) continue;
        engine_dbfile_catalog_path(owner, side, sizeof side);
        // The side store first: killed between the two renames, the next
        // start finds the store still orphaned and its side store already in
        // place, which it keeps.
        if (exists(side) && !move_sqlite(side, own_side)) break;
        if (!move_sqlite(candidate, own)) break;
        ut_str_copy(from, from_size, candidate, nullptr, nullptr);
        taken = true;
    }
    closedir(dir);
    return taken;
}
