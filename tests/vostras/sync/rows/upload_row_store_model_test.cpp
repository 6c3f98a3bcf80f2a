// Random change sequences over a few hundred keys of two tables, stored in
// two stores as the replay stores them for groups (one store, the other or
// both): after every change the model agrees on what the store answered and
// on every blob's references; at the end each table stream's live records
// are the model's net effect. Then the uploaded rows of one store leave the
// other, the uploadable rows are dropped, and forgetting every row frees
// every blob. Over thousands of keys the same holds while the stores' index
// grows and rows leave it from the middle of its probe runs.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/test_util.h"
#include "tests/vostras/sync/rows/upload_store_fixture.h"

using sync_rows_test::MOp;
using vostras_test::trapped;

namespace {

class UploadStoreModel : public sync_rows_test::UploadStoreTest {
protected:
    // `steps` random changes over `keys` keys in two stores, checked as
    // the file's opening says; long values in one change of `long_every`.
    void randomSequence(uint64_t seed, int keys, int steps, int long_every);
};

TEST_F(UploadStoreModel, RandomSequencesInTwoStores) {
    const int rounds = testing_util::loop_count(3, 30);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        randomSequence(0xC0FFEE + round, 300, testing_util::loop_count(1500, 6000), 2);
    }
}

TEST_F(UploadStoreModel, ThousandsOfKeysGrowTheIndex) {
    const int rounds = testing_util::loop_count(1, 5);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        randomSequence(0x5EED00 + round, 3000, testing_util::loop_count(12000, 60000), 50);
    }
}

void UploadStoreModel::randomSequence(uint64_t seed, int keys, int steps, int long_every) {
    std::mt19937_64 rng(seed);
    EXPECT_EQ(trapped([&] {
        Target a, b;
        makeTarget(&a);
        makeTarget(&b);
        const uint8_t codes[] = {1, 1, 2, 3, 3, 18, 19, 20, 22};
        for (int step = 0; step < steps; ++step) {
            const int32_t key = (int32_t)(rng() % keys) - keys / 2;
            const uint32_t table = key % 4 == 0 ? 300 : 7;
            const uint8_t code = codes[rng() % (sizeof codes)];
            std::vector<Target*> where;
            const int pick = (int)(rng() % 3);
            if (pick != 1) where.push_back(&a);
            if (pick != 0) where.push_back(&b);
            const bool merge_only = rng() % 10 == 0;
            // Now and then a record over two pages.
            const std::string tag = std::to_string(step) + (rng() % 25 == 0 ? std::string(5000, 'x') : "");
            const MOp o = op(code, table, key, tag, rng() % long_every == 1, rng() % long_every == 1,
                             rng() % 3 == 0);
            apply(where, table, key, o, merge_only);
            if (step % 100 == 0 && keys <= 1000) checkReferences({&a, &b});
        }
        checkReferences({&a, &b});
        checkStore(&a);
        checkStore(&b);

        a.store->removeUploadedRowsFrom(b.store, &b.streams);
        std::erase_if(b.model, [&a](const auto& entry) {
            const auto in_a = a.model.find(entry.first);
            return in_a != a.model.end() && in_a->second.state <= 3;
        });
        checkStore(&b);
        checkReferences({&a, &b});

        for (Target* t : {&a, &b}) {
            t->store->dropUploadableRows(&t->streams);
            std::erase_if(t->model, [](const auto& entry) { return entry.second.state <= 3; });
            checkStore(t);
        }
        checkReferences({&a, &b});

        // Forgetting what is left frees every long value.
        for (Target* t : {&a, &b}) {
            for (int32_t key = -keys / 2; key < keys / 2; ++key) {
                const uint32_t table = key % 4 == 0 ? 300 : 7;
                apply({t}, table, key, op(22, table, key, "gone", false, false), false);
            }
            EXPECT_EQ(t->store->rowCount(), 0u);
        }
        checkReferences({&a, &b});
        EXPECT_EQ(blobs()->blobCount(), 0u);
    }), 0);
    made_.clear();
}

}  // namespace
