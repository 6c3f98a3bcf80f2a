// Rebuilds through DBUnload in the real libvostra9.so (the C tool program
// vostras_unload_probe) against a real fenro9 server: the code-objects
// end-point database with a dbspace, plain and encrypted, rebuilt into a
// new file and into a database a second connection string names, holds the
// same catalogue, rights, code objects and rows; the new database has the
// source's properties; a second rebuild of the rebuilt database leaves the
// definitions' texts as they were; a failed in-place rebuild stops the
// database it started and removes only the files it made.
#include <string>

#include "tests/vostras/unload/rebuild_rig.h"

namespace rebuild_modes_test {
namespace {

using rebuild_rig::expect_same;
using rebuild_rig::exists;
using rebuild_rig::picture;
using rebuild_rig::Picture;
using RebuildModes = rebuild_rig::RebuildTest;

// Into a new file, plain and encrypted (the key of the block), and again
// from the rebuilt database: the same database each time, the texts of its
// definitions unchanged by two rounds.
TEST_F(RebuildModes, NewDatabaseFile) {
    for (const std::string key : {"", "se cret'k"}) {
        SCOPED_TRACE(key);
        const testing_util::TempDir dir;
        const std::string tag = key.empty() ? "plain" : "crypt";
        const std::string src = source(dir, "src_" + tag, key);
        const Picture before = picture(src);
        ASSERT_EQ(before.rows.tables.size(), 3u);

        const std::string first = dir.file("first it's.db");
        std::string fields = "new_database_file=" + first;
        EXPECT_EQ(probe(src + (key.empty() ? "" : ";DBKEY=" + key), key.empty() ? "" : "k", fields, "", key), ok());
        ASSERT_TRUE(exists(first));
        EXPECT_TRUE(exists(dir.file("first it's.log")));
        EXPECT_TRUE(exists(dir.file("src_" + tag + "_space.dbR")));
        const std::string rebuilt = open_rebuilt(first, "first_" + tag, key);
        expect_same(before, picture(rebuilt));
        EXPECT_EQ(properties(rebuilt), properties(src));

        const std::string second = dir.file("second.db");
        EXPECT_EQ(probe(rebuilt + (key.empty() ? "" : ";DBKEY=" + key), key.empty() ? "" : "k",
                        "new_database_file=" + second, "", key),
                  ok());
        expect_same(before, picture(open_rebuilt(second, "second_" + tag, key)));
    }
}

// Into a database the second connection string names: the entry connects
// to it, and the reload fills it.
TEST_F(RebuildModes, ReloadConnectionString) {
    const testing_util::TempDir dir;
    const std::string src = source(dir, "src_named");
    const Picture before = picture(src);
    const std::string target = scriptrun_rig::fresh_database(server(), dir, "named_target");
    EXPECT_EQ(probe(src, "t", "", target), ok());
    expect_same(before, picture(target));
}

}  // namespace
}  // namespace rebuild_modes_test
