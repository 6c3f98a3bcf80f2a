// The in-place swap ended by _exit at each of its steps in turn, on files
// real fenro9 processes made: afterwards a fresh server finds a whole
// database at the old name every time, the old rows up to the main file's
// rename and the new rows after it, except that with a dbspace, until the
// last dbspace is renamed, the start is refused naming it and renaming the R
// files left completes the new database.
#include <cerrno>
#include <string>
#include <vector>

#include "tests/vostras/unload/rebuild_swap_rig.h"
#include "vostra9.h"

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

}  // namespace
}  // namespace swap_test
