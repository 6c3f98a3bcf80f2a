// In-place rebuilds through DBUnload in the real libvostra9.so against a
// real fenro9 server: the end-point database with a dbspace is rebuilt
// beside itself and its files take the old names, so the database at its
// name holds the same catalogue, rights, code objects and rows, and no R
// file is left; a run that fails before the swap stops the database it
// started, removes the files it made and only those, leaves the old
// database as it was, and a rerun succeeds.
#include <dirent.h>

#include <string>
#include <vector>

#include "tests/vostras/unload/rebuild_rig.h"

namespace rebuild_inplace_test {
namespace {

using rebuild_rig::exists;
using rebuild_rig::expect_same;
using rebuild_rig::picture;
using rebuild_rig::Picture;

// The folder's files whose names end in "R".
std::vector<std::string> r_files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (!name.empty() && name.back() == 'R') out.push_back(name);
        }
        closedir(d);
    }
    return out;
}

class RebuildInPlace : public rebuild_rig::RebuildTest {
protected:
    std::string log_name(const std::string& connection) {
        std::string error;
        const std::vector<std::string> lines = db_dump::QueryLines(connection, "SELECT db_property('LogName')", &error);
        EXPECT_EQ(error, "");
        return lines.empty() ? "" : lines[0];
    }
};

TEST_F(RebuildInPlace, OldNamesHoldTheNewDatabase) {
    const testing_util::TempDir dir;
    const std::string src = source(dir, "in place");
    const Picture before = picture(src);
    ASSERT_EQ(before.rows.tables.size(), 3u);
    EXPECT_EQ(probe(shmem("in place"), "p", ""), ok());
    EXPECT_EQ(r_files(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(exists(dir.file("in place_space.db")));
    const std::string again = open_rebuilt(dir.file("in place.db"), "reopened");
    expect_same(before, picture(again));
    EXPECT_EQ(properties(again), properties(src.substr(0, src.rfind("DBN=")) + "DBN=reopened"));
}

// A dbspace's R file that is not this run's makes CREATE DBSPACE fail after
// the new database was made and started.
TEST_F(RebuildInPlace, FailureBeforeTheSwapTakesBackWhatItMade) {
    const testing_util::TempDir dir;
    const std::string src = source(dir, "undo");
    // A rebuild sets the option on the source when it is missing, so the
    // database's escapes are on whatever the session makes of them.
    scriptrun_rig::run_all(src, {"SET OPTION PUBLIC.Escape_character = 'On'"});
    const Picture before = picture(src);
    const std::string log = log_name(src);
    ASSERT_FALSE(log.empty());
    const std::string blocker = dir.file("undo_space.dbR");
    testing_util::write_file(blocker, "not this run's");
    const std::string out = probe(shmem("undo"), "p", "");
    EXPECT_EQ(out.rfind("block 9022\nerror: ", 0), 0u) << out;
    EXPECT_NE(out.find("result 1\n"), std::string::npos) << out;
    EXPECT_FALSE(exists(dir.file("undo.dbR")));
    EXPECT_FALSE(exists(log + "R"));
    EXPECT_EQ(testing_util::read_file(blocker), "not this run's");
    EXPECT_EQ(log_lines("stopped name=replacement").size(), 1u);
    expect_same(before, picture(src));

    ASSERT_EQ(unlink(blocker.c_str()), 0);
    EXPECT_EQ(probe(shmem("undo"), "p", ""), ok());
    EXPECT_EQ(r_files(dir.path()), std::vector<std::string>{});
    expect_same(before, picture(open_rebuilt(dir.file("undo.db"), "undo_again")));
}

}  // namespace
}  // namespace rebuild_inplace_test
