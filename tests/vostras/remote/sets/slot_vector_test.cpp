// The slot vector (vostras/remote/slot_vector.h) against a std::map model
// over random set, take, get, grow and walk sequences, with growth failing
// at random and at chosen allocations; its capacities; a failed vector
// still handing back what it held.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "tests/vostras/remote/sets/failing_alloc.h"
#include "tests/vostras/remote/sets/vector_model.h"
#include "vostras/remote/slot_vector.h"

namespace {

using sets_test::differences;
using sets_test::FailingCalls;
using sets_test::item;
using sets_test::VectorModel;

// Drives one slot vector and its map model through the same random operations. Each step changes
// both, and check() then compares them. The random draws don't depend on how an operation ended,
// so a seed gives the same operations with or without a failing allocator.
class VectorRun {
public:
    explicit VectorRun(uint32_t seed) : rng_(seed) { v_.init(0); }
    ~VectorRun() { v_.release(); }

    std::string step(const FailingCalls* alloc) {
        const int before = alloc != nullptr ? alloc->failures() : 0;
        // Compares against the count taken at the start of the step, so it tells something only
        // once the vector's call has been made. That is why the model is updated second.
        auto refused = [&] { return alloc != nullptr && alloc->failures() > before; };
        const uint32_t index = pick_index();
        const int op = static_cast<int>(rng_() % 10);
        std::string what = "op " + std::to_string(op) + " at " + std::to_string(index);
        switch (op) {
            case 0:
            case 1:
            case 2:
            case 3: {
                void* p = op == 3 ? nullptr : item(++made_);
                void* previous = v_.set(index, p);
                // The model grows even when a null is stored: setting null at an index past the
                // end makes room like any other set.
                m_.grow(index, refused());
                if (m_.failed) {
                    // A failed vector returns null even if the slot holds an item. The model's
                    // items stay as they are, so a later take or get still expects the old item.
                    EXPECT_EQ(previous, nullptr) << what;
                    break;
                }
                auto found = m_.items.find(index);
                EXPECT_EQ(previous, found != m_.items.end() ? found->second : nullptr) << what;
                if (p != nullptr) m_.items[index] = p;
                else m_.items.erase(index);
                break;
            }
            case 4:
            case 5: {
                // No grow on the model here: taking at an index past the capacity must return null
                // and leave the capacity alone. The same expectation holds when the vector has
                // failed.
                void* p = v_.take(index);
                auto found = m_.items.find(index);
                EXPECT_EQ(p, found != m_.items.end() ? found->second : nullptr) << what;
                if (found != m_.items.end()) m_.items.erase(found);
                break;
            }
            case 6: {
                auto found = m_.items.find(index);
                EXPECT_EQ(v_.get(index), found != m_.items.end() ? found->second : nullptr) << what;
                break;
            }
            case 7:
                v_.grow(index);
                m_.grow(index, refused());
                break;
            case 8:
                // The counter is the owner's and survives everything but release.
                ++v_.counter;
                break;
            default:
                // Runs in about one step of 80, some six times in a run of 500. Release is the
                // only way out of the failed state, so doing it more often would leave few steps
                // to test that state.
                if (rng_() % 8 != 0) break;
                v_.release();
                m_ = VectorModel{};
                v_.init(index % 300);
                // init(0) leaves the capacity at 0, while growing for index 0 would make 30 slots,
                // so the model must not grow here. The modulo also keeps this index below the cap.
                if (index % 300 > 0) m_.grow(index % 300, refused());
                break;
        }
        EXPECT_FALSE(alloc == nullptr && refused());
        return what;
    }
    std::string check() const { return differences(v_, m_); }
    bool failed() const { return v_.isFailed(); }

private:
    // Seven in ten indexes fall below 40, so slots are often overwritten and taken again. Five in
    // a thousand are at or just above the cap, the one cause of failure when no allocator refuses.
    uint32_t pick_index() {
        const uint32_t r = rng_() % 1000;
        if (r < 700) return rng_() % 40;
        if (r < 995) return rng_() % 900;
        return REMOTE_USER_LIMIT + rng_() % 4;
    }

    std::mt19937 rng_;
    SlotVector v_;
    VectorModel m_;
    uint32_t made_ = 0;
};

TEST(SlotVector, RandomOperationsFollowTheModel) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        VectorRun run(seed);
        for (int n = 0; n < 500; ++n) {
            const std::string what = run.step(nullptr);
            ASSERT_EQ(run.check(), "") << "seed " << seed << " step " << n << ": " << what;
        }
    }
}

TEST(SlotVector, GrowthFailingAtRandomKeepsWhatWasStored) {
    int failed_steps = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        VectorRun run(seed);
        std::mt19937 draw(seed * 104729);
        // Declared after the run, so it is destroyed first and the vector's final release happens
        // with the usual allocator back in place.
        FailingCalls alloc([&draw](int) { return draw() % 3 == 0; });
        for (int n = 0; n < 500; ++n) {
            const std::string what = run.step(&alloc);
            ASSERT_EQ(run.check(), "") << "seed " << seed << " step " << n << ": " << what;
            failed_steps += run.failed() ? 1 : 0;
        }
    }
    EXPECT_GT(failed_steps, 100);
}

// The capacity is index * 8 / 5 in whole numbers, but at least 30: 18 gives 28 and is raised to
// 30, 19 gives 30, 28 gives 44.
TEST(SlotVector, Capacities) {
    const struct {
        uint32_t index;
        uint32_t capacity;  // after set at the index on an empty vector
    } cases[] = {{0, 30}, {1, 30}, {18, 30}, {19, 30}, {28, 44}, {29, 46}, {100, 160}, {1000, 1600}, {12345, 19752}};
    for (const auto& k : cases) {
        SlotVector v;
        v.init(0);
        EXPECT_EQ(v.set(k.index, item(1)), nullptr);
        EXPECT_EQ(v.capacity, k.capacity) << k.index;
        EXPECT_EQ(v.get(k.index), item(1));
        // The last slot is never used.
        EXPECT_EQ(v.get(v.capacity - 1), nullptr);
        EXPECT_EQ(v.get(v.capacity), nullptr);
        v.release();
    }
    // init(n) grows for the index n; init(0) allocates nothing.
    SlotVector v;
    v.init(100);
    EXPECT_EQ(v.capacity, 160u);
    EXPECT_FALSE(v.isFailed());
    v.release();
    v.init(0);
    EXPECT_EQ(v.capacity, 0u);
    EXPECT_EQ(v.items, nullptr);
    EXPECT_FALSE(v.isFailed());
    EXPECT_EQ(v.get(0), nullptr);
    int32_t at = -1;
    EXPECT_EQ(v.first(&at), nullptr);
    v.release();
    // Computed in 64 bits: the largest index a 32-bit number can name.
    EXPECT_EQ(SlotVector::capacityFor(UINT32_MAX), uint64_t{UINT32_MAX} * 8 / 5);
    EXPECT_EQ(SlotVector::capacityFor(REMOTE_USER_LIMIT - 1), uint64_t{REMOTE_USER_LIMIT - 1} * 8 / 5);
}

TEST(SlotVector, EachAllocationOfAGrowthFailingInTurn) {
    // A vector at capacity 30 holding items at 3 and 20, grown for 40:
    // two allocations (the array, the occupancy words).
    for (int fail_at = 1; fail_at <= 3; ++fail_at) {
        SlotVector v;
        v.init(0);
        v.set(3, item(3));
        v.set(20, item(20));
        v.counter = 7;
        void* replaced = nullptr;
        int calls = 0;
        {
            FailingCalls alloc([fail_at](int call) { return call == fail_at; });
            replaced = v.set(40, item(40));
            // Read inside the scope, because the allocator's destructor sets its counts back to
            // zero.
            calls = alloc.calls();
        }
        SCOPED_TRACE(fail_at);
        EXPECT_EQ(replaced, nullptr);
        // With fail_at 3 the growth needs only two calls, so nothing is refused and the capacity
        // becomes 40 * 8 / 5 = 64.
        if (fail_at > calls) {
            EXPECT_FALSE(v.isFailed());
            EXPECT_EQ(v.capacity, 64u);
            EXPECT_EQ(v.get(40), item(40));
        } else {
            // Failed: nothing more is stored, what was there is handed back.
            EXPECT_TRUE(v.isFailed());
            // Holds for fail_at 2 as well: one allocation that succeeded must not change the
            // capacity if the other was refused.
            EXPECT_EQ(v.capacity, 30u);
            // Index 5 lies within the 30 slots, so it is the failed state that refuses the store,
            // not a lack of room.
            EXPECT_EQ(v.set(5, item(5)), nullptr);
            EXPECT_EQ(v.get(5), nullptr);
            std::vector<void*> walked;
            int32_t at = -1;
            for (void* p = v.first(&at); p != nullptr; p = v.next(&at)) walked.push_back(p);
            EXPECT_EQ(walked, (std::vector<void*>{item(3), item(20)}));
            EXPECT_EQ(v.take(20), item(20));
            EXPECT_EQ(v.get(20), nullptr);
        }
        EXPECT_EQ(v.counter, 7);
        v.release();
        EXPECT_FALSE(v.isFailed());
        EXPECT_EQ(v.counter, 0);
    }
}

TEST(SlotVector, AnIndexBeyondTheCapFailsWithoutAllocating) {
    SlotVector v;
    v.init(0);
    v.set(2, item(2));
    int calls = 0;
    {
        FailingCalls alloc([](int) { return false; });
        EXPECT_EQ(v.set(UINT32_MAX, item(9)), nullptr);
        calls = alloc.calls();
    }
    // The allocator refuses nothing and is never asked, so the failure comes from the check of the
    // index alone.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(v.isFailed());
    EXPECT_EQ(v.take(2), item(2));
    v.release();
    // The cap itself is already out of range, for init as for set.
    v.init(REMOTE_USER_LIMIT);
    EXPECT_TRUE(v.isFailed());
    v.release();
}

TEST(SlotVector, TheWalkSkipsSlotsThatWereEmptied) {
    SlotVector v;
    v.init(0);
    // The indexes lie on both sides of 32 and 64, where a walk over occupancy words passes from
    // one word to the next. Index 0 alone leaves 30 slots, so the later ones also make the vector
    // grow with items in it.
    for (uint32_t i : {0u, 5u, 31u, 32u, 33u, 63u, 64u, 100u}) v.set(i, item(i));
    v.take(32);
    // Storing null must empty the slot for the walk just as take does. The walk ends at the first
    // null it gets, so a slot still marked as occupied would cut off 64 and 100.
    v.set(63, nullptr);
    std::vector<int32_t> at_each;
    int32_t at = -1;
    for (void* p = v.first(&at); p != nullptr; p = v.next(&at)) {
        EXPECT_EQ(p, item(static_cast<uint32_t>(at)));
        at_each.push_back(at);
    }
    EXPECT_EQ(at_each, (std::vector<int32_t>{0, 5, 31, 33, 64, 100}));
    v.release();
}

}  // namespace
