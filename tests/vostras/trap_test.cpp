// The error trap: a normal return, raised statuses (0 arrives as 1),
// nesting (a raise ends only the innermost trap), the innermost frame
// restored on both paths, and the destructors of abandoned frames run once.
#include <gtest/gtest.h>

#include "vostras/error_trap.h"

namespace {

struct Counted {
    static int alive;
    static int destroyed;
    Counted() { ++alive; }
    ~Counted() {
        --alive;
        ++destroyed;
    }
};
int Counted::alive = 0;
int Counted::destroyed = 0;

int g_active_inside = -1;
int g_after_inner = -1;
int g_inner_result = -1;

void returns(void*) { g_active_inside = IsErrorTrapActive(); }

void raises(void* status) { RaiseErrorTrap(*static_cast<int*>(status)); }

// Raises from several calls down, each with a local object (a negative
// depth returns instead).
void deep(int depth, int status) {
    Counted local;
    if (depth < 0) return;
    if (depth == 0) RaiseErrorTrap(status);
    deep(depth - 1, status);
}
void raises_deep(void* status) { deep(20, *static_cast<int*>(status)); }

// Runs an inner trap that raises 4, then carries on, and raises its own
// status only when it is not 0.
void outer(void* status) {
    int four = 4;
    g_inner_result = RunUnderErrorTrap(raises, &four);
    g_after_inner = IsErrorTrapActive();
    const int own = *static_cast<int*>(status);
    if (own != 0) RaiseErrorTrap(own);
}

TEST(ErrorTrap, ANormalReturnGivesZero) {
    EXPECT_FALSE(IsErrorTrapActive());
    EXPECT_EQ(RunUnderErrorTrap(returns, nullptr), 0);
    EXPECT_TRUE(g_active_inside);
    EXPECT_FALSE(IsErrorTrapActive());
}

TEST(ErrorTrap, RaisedStatusesComeBack) {
    const std::pair<int, int> cases[] = {{4, 4}, {1, 1}, {3, 3}, {-7, -7}, {0, 1}, {INT32_MIN, INT32_MIN}};
    for (auto [status, want] : cases) {
        EXPECT_EQ(RunUnderErrorTrap(raises, &status), want) << status;
        EXPECT_FALSE(IsErrorTrapActive());
    }
}

TEST(ErrorTrap, ARaiseEndsOnlyTheInnermostTrap) {
    int none = 0;
    g_after_inner = -1;
    EXPECT_EQ(RunUnderErrorTrap(outer, &none), 0);
    EXPECT_EQ(g_inner_result, 4);
    EXPECT_TRUE(g_after_inner);
    EXPECT_FALSE(IsErrorTrapActive());

    // The owner may pass a status outwards by raising again.
    int again = 4;
    EXPECT_EQ(RunUnderErrorTrap(outer, &again), 4);
    EXPECT_FALSE(IsErrorTrapActive());
}

TEST(ErrorTrap, AbandonedFramesAreDestroyedOnce) {
    Counted::alive = Counted::destroyed = 0;
    int status = 9;
    EXPECT_EQ(RunUnderErrorTrap(raises_deep, &status), 9);
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(Counted::destroyed, 21);
    EXPECT_FALSE(IsErrorTrapActive());
}

TEST(ErrorTrapDeathTest, RaisingWithNoFrameIsAProgrammingError) {
    ASSERT_FALSE(IsErrorTrapActive());
    EXPECT_DEATH(RaiseErrorTrap(3), "g_innermost != nullptr");
}

}  // namespace
