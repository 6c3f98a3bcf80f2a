// The in-place swap ended by _exit at each of its steps in turn, on files
// real fenro9 processes made: afterwards a fresh server finds a whole
// database at the old name every time, the old rows up to the main file's
// rename and the new rows after it, except that with a dbspace, until the
// last dbspace is renamed, the start is refused naming it and renaming the R
// files left completes the new database.
#include <cerrno>
#include <string>
#include <vector>

#include "tests/vostras/command_output.h"
#include "tests/vostras/unload/rebuild_swap_rig.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "vostra9.h"
#include "vostras/unload/unload_context.h"

namespace swap_test {
namespace {

class SwapKilled : public SwapRig {
protected:
    // Kills the swap at every step until one run completes; the states
    // found, one per step ("refused ..." lines completed by hand).
    std::vector<std::string> kill_at_each_step() {
        std::vector<std::string> states;
        for (int k = 1; k < 40; ++k) {
            restore();
            const int outcome = swap_killed_at(k);
            if (outcome == kSwapDone) {
                states.push_back("done " + state());
                return states;
            }
            EXPECT_EQ(outcome, kKilledAtStep) << "step " << k;
            std::string found = state();
            if (found.rfind("refused", 0) == 0) {
                complete_by_hand();
                found += " then " + state();
            }
            states.push_back(found);
        }
        ADD_FAILURE() << "the swap never completed";
        return states;
    }

    // An in-place DBUnload of the old database (version 9022, no data
    // directory) through the real libvostra9.so over shared memory: the
    // probe's error lines and result.
    std::string rebuild_in_place(const std::string& engine) {
        const std::string block = "9022:" + std::to_string(UnloadParmsCarriedSize(9022)) + ":-:0:0:p";
        const std::string command = "env -u LD_LIBRARY_PATH UNLOAD_SCRIPT='" + sandbox_.dir().file("reload.sql") +
                                    "' QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR +
                                    "/vostras_unload_probe 'UID=DBA;PWD=sql;ENG=" + engine + ";LINKS=ShMem' '" +
                                    block + "' 2>&1";
        const std::string out = vostras_test::command_output(command);
        return out.substr(0, out.find("sizeof UnloadParms"));
    }
};

// Replicating, with a mirror and a dbspace: old rows through the old log's
// move; from the main file's rename until the dbspace's the start is
// refused and the R file completes the new database; new rows after.
TEST_F(SwapKilled, EveryStepLeavesOldOrNew) {
    make({.mirror = true, .dbspace = true, .replicating = true});
    const std::vector<std::string> states = kill_at_each_step();
    // Steps: the end offset read, the aside name found, the names recorded,
    // the new files synced, the new log, the new mirror and the old mirror
    // deleted, the old log moved, the main file renamed, the dbspace
    // renamed, the end.
    const std::string o = old_rows(), n = new_rows();
    const std::string refused = "refused 14 then " + n;
    EXPECT_EQ(states, (std::vector<std::string>{o, o, o, o, o, o, o, o, o, refused, n, "done " + n}));
}

// Killed with every R file still there, a new in-place rebuild of the old
// database is refused naming the R file; once the R files are removed it
// runs, and the old names hold the database it made, with the old rows.
using SwapRerun = SwapKilled;
TEST_F(SwapRerun, RefusedUntilTheRFilesGo) {
    make(Layout{});
    ASSERT_EQ(swap_killed_at(2), kKilledAtStep);
    ASSERT_EQ(r_files(), (std::vector<std::string>{"old.dbR", "old.logR"}));
    const std::vector<std::string> args{"-x", "sharedmemory,tcpip", "-zr-lifetime", "300"};
    {
        const std::string engine = server_name();
        std::vector<std::string> a{"-n", engine, at("old.db")};
        a.insert(a.end(), args.begin(), args.end());
        wire::StandInServer server(a);
        ASSERT_TRUE(server.started());
        ut_tmp_forget_for_tests();
        const std::string refused = rebuild_in_place(engine);
        EXPECT_NE(refused.find(at("old.dbR")), std::string::npos) << refused;
        EXPECT_NE(refused.find("result 1"), std::string::npos) << refused;
    }
    for (const std::string& n : r_files()) fs::remove(at(n));
    {
        const std::string engine = server_name();
        std::vector<std::string> a{"-n", engine, at("old.db")};
        a.insert(a.end(), args.begin(), args.end());
        wire::StandInServer server(a);
        ASSERT_TRUE(server.started());
        ut_tmp_forget_for_tests();
        const std::string done = rebuild_in_place(engine);
        EXPECT_NE(done.find("result 0"), std::string::npos) << done;
    }
    EXPECT_EQ(r_files(), std::vector<std::string>{});
    EXPECT_EQ(state_by_server(), old_rows());
}

}  // namespace
}  // namespace swap_test
