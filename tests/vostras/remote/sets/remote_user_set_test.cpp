// Remote-user sets (vostras/remote/remote_user_set.h) against a model:
// random sequences of every operation over sets of different sizes and
// flags, checked after each step; the same with allocations failing at
// random, which must put exactly the growing set in its failed state and
// leave everything else as it was; the edge cases of the addressing rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/vostras/remote/sets/failing_alloc.h"
#include "tests/vostras/remote/sets/set_model.h"
#include "vostras/remote/remote_user_set.h"

namespace {

using sets_test::differences;
using sets_test::FailingCalls;
using sets_test::SetModel;

// A few sets and their models, driven by one random stream.
class SetRun {
public:
    explicit SetRun(uint32_t seed) : rng_(seed) {
        for (int i = 0; i < kSets; ++i) {
            sets_[i].init(pick_bits());
            models_[i].grow(last_bits_);
        }
    }
    ~SetRun() {
        for (RemoteUserSet& s : sets_) s.release();
    }

    // One random operation, with the allocator that may refuse (null: none
    // is in place). Returns what was done, for the trace.
    std::string step(const FailingCalls* alloc) {
        const int i = static_cast<int>(rng_() % kSets), j = static_cast<int>(rng_() % kSets);
        const int op = static_cast<int>(rng_() % sets_test::kSetOps);
        const uint64_t arg = op == 0 || op == 4 ? pick_bits() : op == 5 || op == 6 ? pick_user() : 0;
        const std::string what = "op " + std::to_string(op) + " on " + std::to_string(i) + "," + std::to_string(j) +
                                 " arg " + std::to_string(arg);
        const std::string wrong = sets_test::applySetOp(op, sets_, models_, i, j, arg, alloc);
        EXPECT_EQ(wrong, "") << what;
        return what;
    }

    std::string check() const {
        std::string out;
        for (int i = 0; i < kSets; ++i)
            if (std::string d = differences(sets_[i], models_[i]); !d.empty())
                out += "set " + std::to_string(i) + ": " + d;
        return out;
    }
    bool anyFailed() const {
        for (const RemoteUserSet& s : sets_)
            if (s.isFailed()) return true;
        return false;
    }

private:
    static constexpr int kSets = 4;

    // Mostly small numbers, some a few words further, now and then one
    // beyond the cap.
    uint32_t pick_user() {
        const uint32_t r = rng_() % 100;
        if (r < 70) return rng_() % 130;
        if (r < 97) return rng_() % 700;
        if (r < 99) return REMOTE_USER_LIMIT + rng_() % 3;
        return UINT32_MAX - rng_() % 2;
    }
    uint64_t pick_bits() {
        const uint32_t r = rng_() % 100;
        last_bits_ = r < 10 ? 0 : r < 98 ? rng_() % 400 : uint64_t{REMOTE_USER_LIMIT} + 1 + (rng_() % 2);
        return last_bits_;
    }

    std::mt19937 rng_;
    uint64_t last_bits_ = 0;
    RemoteUserSet sets_[kSets] = {};
    SetModel models_[kSets];
};

TEST(RemoteUserSet, RandomOperationsFollowTheModel) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SetRun run(seed);
        ASSERT_EQ(run.check(), "") << "seed " << seed << " at the start";
        for (int n = 0; n < 400; ++n) {
            const std::string what = run.step(nullptr);
            ASSERT_EQ(run.check(), "") << "seed " << seed << " step " << n << ": " << what;
        }
    }
}

TEST(RemoteUserSet, FailedAllocationsFailOnlyTheGrowingSet) {
    int failed_seen = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SetRun run(seed);
        std::mt19937 draw(seed * 7919);
        FailingCalls alloc([&draw](int) { return draw() % 5 == 0; });
        for (int n = 0; n < 400; ++n) {
            const std::string what = run.step(&alloc);
            ASSERT_EQ(run.check(), "") << "seed " << seed << " step " << n << ": " << what;
            failed_seen += run.anyFailed() ? 1 : 0;
        }
    }
    // The draws did reach the failed state, and the model followed it there.
    EXPECT_GT(failed_seen, 100);
}

TEST(RemoteUserSet, AFailedSetStaysAsItIsAndSoDoesItsPartner) {
    RemoteUserSet failed;
    {
        FailingCalls alloc([](int) { return true; });
        failed.init(40);
    }
    ASSERT_TRUE(failed.isFailed());
    EXPECT_EQ(failed.words, nullptr);
    EXPECT_EQ(failed.word_count, 1u);

    RemoteUserSet other;
    other.init(10);
    other.add(3);
    other.add(77);
    const auto same = [&] {
        return other.word_count == 4 && other.test(3) && other.test(77) && !other.test(4) && failed.isFailed();
    };
    other.intersect(failed);
    other.subtract(failed);
    other.unite(failed);
    other.copyFrom(failed);
    RemoteUserSet::equalise(other, failed);
    EXPECT_TRUE(same());
    failed.unite(other);
    failed.add(5);
    failed.grow(100);
    failed.clear();
    failed.copyFrom(other);
    EXPECT_TRUE(same());
    EXPECT_FALSE(RemoteUserSet::equal(failed, failed));
    EXPECT_FALSE(failed.test(5));
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(failed.next(-1), -1);
    // Release makes it an ordinary empty set again.
    failed.release();
    EXPECT_FALSE(failed.isFailed());
    failed.add(5);
    EXPECT_TRUE(failed.test(5));
    failed.release();
    other.release();
}

TEST(RemoteUserSet, AddressingEdgeCases) {
    // Word counts for the bits to hold: always even, none for none.
    const struct {
        uint64_t bits;
        uint32_t words;
    } sizes[] = {{0, 0}, {1, 2}, {32, 2}, {33, 2}, {64, 2}, {65, 4}, {96, 4}, {129, 6}, {REMOTE_USER_LIMIT, 1u << 19}};
    for (const auto& k : sizes) {
        EXPECT_EQ(RemoteUserSet::wordsFor(k.bits), k.words) << k.bits;
        RemoteUserSet s;
        s.init(k.bits);
        EXPECT_EQ(s.word_count, k.words) << k.bits;
        EXPECT_FALSE(s.isFailed());
        s.release();
    }

    // A complemented empty set holds user 1000 with its two words.
    RemoteUserSet all;
    all.initEmpty();
    all.complement = 1;
    EXPECT_EQ(all.word_count, 2u);
    EXPECT_TRUE(all.test(1000));
    EXPECT_TRUE(all.test(UINT32_MAX));
    EXPECT_FALSE(all.isEmpty());

    // Its walk visits the stored words only: users 0 to 63, then none.
    std::vector<int32_t> walk;
    for (int32_t u = all.next(-1); u >= 0; u = all.next(u)) walk.push_back(u);
    ASSERT_EQ(walk.size(), 64u);
    EXPECT_EQ(walk.front(), 0);
    EXPECT_EQ(walk.back(), 63);
    all.remove(5);
    EXPECT_FALSE(all.test(5));
    EXPECT_EQ(all.next(4), 6);
    all.add(5);

    // Subtracting a complemented set leaves an empty, uncomplemented set,
    // whatever either held and however many words either has.
    for (const bool own_flag : {false, true}) {
        RemoteUserSet s;
        s.init(300);
        s.complement = own_flag ? 1 : 0;
        s.add(7);
        s.add(250);
        s.subtract(all);
        EXPECT_EQ(s.complement, 0);
        EXPECT_TRUE(s.isEmpty());
        EXPECT_EQ(s.word_count, 10u);
        for (uint32_t k = 0; k < s.word_count; ++k) EXPECT_EQ(s.words[k], 0u) << k;
        // b's bits beyond its two words counted as its flag: the words were
        // emptied beyond user 63 too.
        EXPECT_FALSE(s.test(250));
        EXPECT_FALSE(s.test(100000));
        s.release();
    }
    // b itself is not grown by the operation.
    EXPECT_EQ(all.word_count, 2u);
    all.release();

    // A user at or above the cap fails the set instead of allocating.
    RemoteUserSet big;
    big.init(0);
    big.add(REMOTE_USER_LIMIT - 1);
    EXPECT_FALSE(big.isFailed());
    EXPECT_EQ(big.word_count, 1u << 19);
    big.add(REMOTE_USER_LIMIT);
    EXPECT_TRUE(big.isFailed());
    big.release();
    big.init(0);
    big.remove(UINT32_MAX);
    EXPECT_TRUE(big.isFailed());
    big.release();
}

TEST(RemoteUserSet, AnOperationWithItselfKeepsItsMembers) {
    RemoteUserSet s;
    s.init(64);
    s.add(1);
    s.add(40);
    s.intersect(s);
    EXPECT_TRUE(s.test(1) && s.test(40) && !s.test(2));
    s.unite(s);
    EXPECT_TRUE(s.test(1) && s.test(40) && !s.test(2));
    s.subtract(s);
    EXPECT_TRUE(s.isEmpty());
    s.copyFrom(s);
    EXPECT_EQ(s.word_count, 2u);
    s.release();
}

}  // namespace
