// The stores' unsynced file layer keeps a commit of two stores whole: a
// process killed at each file deletion of such a commit (the super-journal,
// then each store's journal) leaves, once SQLite reopens the files, both
// changes or neither. The kill comes from a layer of the test's own over
// the stand-in's, in a forked child; the files are read back through
// SQLite's default layer, as the next server start reads them.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "outside/engine/engine_store_vfs.h"
#include "tests/support/test_util.h"

namespace {

// The stand-in's layer with its deletions counted: the process ends at
// once before the one numbered g_kill_at (from 1).
sqlite3_vfs* g_store = nullptr;
int g_kill_at = 0;
int g_deletes = 0;

int killing_delete(sqlite3_vfs*, const char* name, int sync_dir) {
    if (++g_deletes == g_kill_at) _exit(0);
    return g_store->xDelete(g_store, name, sync_dir);
}

const char* killing_vfs() {
    static sqlite3_vfs vfs = [] {
        g_store = sqlite3_vfs_find(engine_store_vfs());
        sqlite3_vfs v = *g_store;
        v.zName = "zr-store-killed";
        v.xDelete = killing_delete;
        return v;
    }();
    static const bool registered = g_store != nullptr && sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    return registered ? vfs.zName : nullptr;
}

bool exec(sqlite3* db, const std::string& text) { return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

int64_t count(sqlite3* db, const char* table) {
    sqlite3_stmt* q = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return n;
}

}  // namespace

TEST(EngineStoreVfs, ACommitOfTwoStoresStaysWholeWhenTheProcessDies) {
    ASSERT_NE(engine_store_vfs(), nullptr);
    ASSERT_NE(killing_vfs(), nullptr);
    // The deletion the child dies before, and whether the commit then
    // stands: before the super-journal goes, both journals roll back.
    const struct {
        int kill_at;
        bool committed;
    } cases[] = {{1, false}, {2, true}, {3, true}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed before deletion " + std::to_string(c.kill_at));
        testing_util::TempDir dir;
        const std::string store = dir.path() + "/db.store", side = dir.path() + "/db.catalog";
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
            ASSERT_TRUE(exec(db, "ATTACH '" + side + "' AS zrcat; CREATE TABLE main.rows(v);"
                                 " CREATE TABLE zrcat.received(v); INSERT INTO zrcat.received VALUES (0)"));
            sqlite3_close(db);
        }
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            g_kill_at = c.kill_at;
            sqlite3* db = nullptr;
            const bool ok =
                sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, killing_vfs()) == SQLITE_OK &&
                exec(db, "ATTACH '" + side + "' AS zrcat; BEGIN; INSERT INTO main.rows VALUES (1), (2);"
                         " UPDATE zrcat.received SET v = 2; COMMIT");
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        ASSERT_TRUE(exec(db, "ATTACH '" + side + "' AS zrcat"));
        EXPECT_EQ(count(db, "main.rows"), c.committed ? 2 : 0);
        EXPECT_EQ(count(db, "zrcat.received WHERE v = 2"), c.committed ? 1 : 0);
        sqlite3_close(db);
    }
}
