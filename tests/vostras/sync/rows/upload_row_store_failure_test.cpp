// The upload row store's failures: store operations (a key image on the
// heap, a merge that reads a record back over two pages, a drop) with their
// n-th allocation failing, for every n until they succeed: each ends at the
// error trap with the out-of-memory code, and everything then closes with
// no file left and no memory leaked; so does growing the index. And
// impossible combinations of state and code stop the process at the
// assertion under the merge's source path.
#include <gtest/gtest.h>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/sync/rows/upload_store_fixture.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

using sync_rows_test::MOp;
using vostras_test::trapped;

namespace {

bool leaks_found() { return __lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0; }

class UploadStoreFailures : public sync_rows_test::UploadStoreTest {
protected:
    // A wide key: 30 BIGINT key columns (a key image of 5 + 300 + 4 bytes).
    sync_rows_test::BoundTable wide_{0x10000001, [] {
        std::vector<sync_rows_test::ColumnSpec> specs(30, {COLUMN_DOMAIN_BIGINT, false, true});
        specs.push_back({COLUMN_DOMAIN_VARCHAR, true});
        return specs;
    }()};

    std::string wideOp(uint32_t data_code, const std::string& text) {
        std::vector<sync_rows_test::RowCol> cols(30, {COLUMN_DOMAIN_BIGINT, false});
        std::vector<sync_rows_test::RowVal> vals(30, sync_rows_test::val_int(INT64_MIN));
        cols.push_back({COLUMN_DOMAIN_VARCHAR, true});
        vals.push_back(sync_rows_test::val_bytes(text));
        return sync_rows_test::op_part(data_code, sync_rows_test::encode_row(cols, vals, true), {});
    }
};

// Making a store with its n-th allocation failing, for every n: no store
// and the out-of-memory handler, never an exception or a half-made store;
// the store made once memory allows it.
TEST_F(UploadStoreFailures, EveryAllocationOfMakingAStoreFailsInTurn) {
    (void)blobs();
    bool made = false;
    for (int n = 1; n < 50 && !made; ++n) {
        SCOPED_TRACE(n);
        clear_log();
        UploadRowStore* store = nullptr;
        int status = 0;
        {
            vostras_test::NthAllocation failing(n);
            status = trapped([&] { store = rowStore(200000); });
            made = !failing.reached();
        }
        EXPECT_EQ(store != nullptr, made);
        if (!made) {
            EXPECT_TRUE(status == TEMP_FATAL_MEMORY || log().fatal_codes == std::vector<int>{TEMP_FATAL_MEMORY})
                << status;
        }
        EXPECT_FALSE(leaks_found());
    }
    EXPECT_TRUE(made);
}

TEST_F(UploadStoreFailures, EveryAllocationOfAStoreOperationFailsInTurn) {
    const std::string insert = wideOp(1, std::string(6000, 'i'));
    const std::string update = wideOp(3, std::string(6000, 'u')) + wideOp(1, std::string(5000, 'v'));
    const std::string remove = wideOp(2, "d");
    bool succeeded = false;
    for (int n = 1; n < 200 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        clear_log();
        Target target;
        TempStream* s = nullptr;
        {
            makeTarget(&target);
            s = stream();
            ASSERT_NE(s, nullptr);
            // The row is there before the allocations start failing.
            UploadCopies copies;
            ASSERT_EQ(trapped([&] {
                (void)target.store->store(s, (const uint8_t*)insert.data(), (uint32_t)insert.size(), 1,
                                          wide_.table(), false, &copies);
            }), 0);
        }
        int status = 0;
        {
            vostras_test::NthAllocation failing(n);
            status = trapped([&] {
                UploadCopies copies;
                // A merge that reads the old record back, twice, then a
                // second row and a drop of the uploadable ones.
                (void)target.store->store(s, (const uint8_t*)update.data(), (uint32_t)update.size(), 3,
                                          wide_.table(), false, &copies);
                (void)target.store->store(s, (const uint8_t*)update.data(), (uint32_t)update.size(), 3,
                                          wide_.table(), false, &copies);
                (void)target.store->store(s, (const uint8_t*)remove.data(), (uint32_t)remove.size(), 2,
                                          wide_.table(), false, &copies);
                target.store->dropUploadableRows(&target.streams);
            });
            succeeded = !failing.reached();
        }
        if (succeeded) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(target.store->rowCount(), 0u);
        } else {
            EXPECT_EQ(status, TEMP_FATAL_MEMORY);
            ASSERT_EQ(log().fatal_codes.size(), 1u);
            EXPECT_EQ(log().fatal_codes[0], TEMP_FATAL_MEMORY);
        }
        target.streams.destroy();
        closeAll();
        EXPECT_EQ(tmp_files(), 0u);
        EXPECT_FALSE(leaks_found());
        ASSERT_EQ(openStore(0), 1);
    }
    EXPECT_TRUE(succeeded);
}

// The index doubles when it would pass 3/4 full: with that allocation (or
// any other of the next rows) failing, the rows already there stay found
// and whole, and everything still closes with nothing leaked.
TEST_F(UploadStoreFailures, GrowingTheIndexFailsInTurn) {
    constexpr int32_t kBefore = UPLOAD_INDEX_FIRST_SLOTS / 4 * 3;
    bool succeeded = false;
    for (int n = 1; n < 100 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        clear_log();
        Target target;
        makeTarget(&target);
        TempStream* s = streamFor(&target, t7_.id());
        const auto insert = [&](int32_t key) {
            UploadCopies copies;
            const std::string data = op(1, t7_.id(), key, "row", false, false).data();
            return target.store->store(s, (const uint8_t*)data.data(), (uint32_t)data.size(), 1, t7_.table(), false,
                                       &copies);
        };
        ASSERT_EQ(trapped([&] {
            for (int32_t key = 0; key < kBefore; ++key) EXPECT_FALSE(insert(key));
        }), 0);
        int status = 0;
        {
            vostras_test::NthAllocation failing(n);
            status = trapped([&] {
                for (int32_t key = kBefore; key < kBefore + 8; ++key) (void)insert(key);
            });
            succeeded = !failing.reached();
        }
        EXPECT_EQ(status, succeeded ? 0 : TEMP_FATAL_MEMORY);
        const uint32_t rows = target.store->rowCount();
        EXPECT_GE(rows, (uint32_t)kBefore);
        if (succeeded) {
            EXPECT_EQ(rows, (uint32_t)kBefore + 8);
        }
        // Every row counted is found again (a merge), and no other.
        EXPECT_EQ(trapped([&] {
            for (int32_t key = 0; key < kBefore + 8; ++key) {
                EXPECT_EQ(insert(key), key < (int32_t)rows) << key;
            }
            target.store->dropUploadableRows(&target.streams);
        }), 0);
        EXPECT_EQ(target.store->rowCount(), 0u);
        target.streams.destroy();
        closeAll();
        EXPECT_EQ(tmp_files(), 0u);
        EXPECT_FALSE(leaks_found());
        ASSERT_EQ(openStore(0), 1);
    }
    EXPECT_TRUE(succeeded);
}

using UploadStoreDeath = sync_rows_test::UploadStoreTest;

TEST_F(UploadStoreDeath, ImpossibleCombinationsAbort) {
    Target target;
    makeTarget(&target);
    UploadCopies copies;
    const MOp outside = op(24, 7, 1, "outside", false, false);
    const std::string data = outside.data();
    const auto store = [&](uint8_t code) {
        (void)trapped([&] {
            (void)target.store->store(streamFor(&target, 7), (const uint8_t*)data.data(), (uint32_t)data.size(),
                                      code, t7_.table(), false, &copies);
        });
    };
    // A new row of a code that makes no state, and a row met by one.
    EXPECT_DEATH(store(24), "vostras/\\./mergeupd");
    EXPECT_DEATH(store(7), "vostras/\\./mergeupd");
    EXPECT_EQ(trapped([&] { apply({&target}, 7, 1, op(1, 7, 1, "there", false, false), false); }), 0);
    EXPECT_DEATH(store(24), "vostras/\\./mergeupd");
    EXPECT_DEATH(store(0), "vostras/\\./mergeupd");
    // An update whose data has no after image.
    const std::string half = op(2, 7, 1, "half", false, false).data();
    EXPECT_DEATH((void)trapped([&] {
        (void)target.store->store(streamFor(&target, 7), (const uint8_t*)half.data(), (uint32_t)half.size(), 3,
                                  t7_.table(), false, &copies);
    }), "vostras/\\./mergeupd");
}

}  // namespace
