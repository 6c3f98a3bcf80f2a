// The upload row store against its model: every state met by every code
// (22 and the merge-only flag included), new rows of every code, the
// documented sequences, the walks that drop and remove rows, buckets shared
// by the stores of a run, key images that go to the heap, and the check the
// download side asks for.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/sync/rows/upload_store_fixture.h"

using sync_rows_test::MOp;
using sync_rows_test::MRow;
using vostras_test::trapped;

namespace {

using UploadStore = sync_rows_test::UploadStoreTest;

// The code that leaves a new row in each state.
uint8_t code_for_state(uint8_t state) {
    // The index is the state, so the order matters: state 5 is reached by code 20 and state 6 by
    // code 19. Entry 0 is a filler that lets states 1 to 6 index directly, and a state above 6
    // would read past the array.
    const uint8_t codes[] = {0, 1, 2, 3, 18, 20, 19};
    return codes[state];
}

// Six states, seven codes and both settings of the flag make 84 combinations. Each is a pair of
// operations on one key: the first brings the row into the wanted state, the second is the one
// being tested. After both, apply compares the store's answer, flag and copy counts with the
// model's.
TEST_F(UploadStore, EveryStateMeetsEveryCode) {
    EXPECT_EQ(trapped([&] {
        Target target;
        makeTarget(&target);
        int32_t key = 0;
        for (uint8_t state = 1; state <= 6; ++state) {
            for (uint8_t code : {1, 2, 3, 18, 19, 20, 22}) {
                for (bool merge_only : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "state " << (int)state << " code " << (int)code
                                                    << (merge_only ? " merge-only" : ""));
                    // A fresh key for each combination makes the first operation of the pair meet
                    // no row, so nothing left by an earlier pair can change the starting state.
                    ++key;
                    const std::string tag = "s" + std::to_string(state) + "c" + std::to_string(code);
                    // The flag is off here whatever the loop says, because a merge-only operation
                    // on a missing key adds no row and there would be no state to start from.
                    apply({&target}, 7, key, op(code_for_state(state), 7, key, tag + "-old", true, true), false);
                    // This asserts the model's state, not the store's; the two are tied together
                    // by checkStore at the end.
                    ASSERT_EQ(target.model[keyName(7, key)].state, state);
                    apply({&target}, 7, key, op(code, 7, key, tag + "-new", true, true), merge_only);
                    // Checked after each pair, so a wrong count shows up under the trace of the
                    // combination that caused it. The blobs of all earlier keys are counted again
                    // as well.
                    checkReferences({&target});
                }
            }
        }
        checkStore(&target);
    }), 0);
}

TEST_F(UploadStore, NewRowsByCode) {
    EXPECT_EQ(trapped([&] {
        Target target;
        makeTarget(&target);
        int32_t key = 0;
        for (uint8_t code : {1, 2, 3, 18, 19, 20, 22}) {
            for (bool merge_only : {false, true}) {
                SCOPED_TRACE(testing::Message() << "code " << (int)code << (merge_only ? " merge-only" : ""));
                ++key;
                // The same key number goes to both tables: table 300 without a long value, table 7
                // with one, so new rows are tried with and without blob references to settle.
                apply({&target}, 300, key, op(code, 300, key, "n" + std::to_string(code), false, false), merge_only);
                apply({&target}, 7, key, op(code, 7, key, "n" + std::to_string(code), true, true), merge_only);
            }
        }
        checkStore(&target);
        checkReferences({&target});
        // Two tables times the six codes 1, 2, 3, 18, 19 and 20 with the flag off make 12. The
        // other 16 of the 28 operations, merge-only ones and code 22, find no row to change and
        // add none.
        EXPECT_EQ(target.store->rowsAdded(), 12u);
    }), 0);
}

// The documented sequences, by what each leaves.
TEST_F(UploadStore, DocumentedSequences) {
    struct Case {
        const char* name;
        std::vector<uint8_t> codes;
        int state;  // 0: no row
        bool flag;  // raised by the last step
    };
    // Entries take keys 1001, 1002 and so on in this order, and the checks after the loop name
    // 1001, 1003, 1004 and 1007. A new sequence therefore belongs at the end.
    const Case cases[] = {
        {"insert, update: one insert of the updated values", {1, 3}, 1, false},
        {"insert, delete: nothing", {1, 2}, 0, false},
        {"delete, insert: an update, old image first", {2, 1}, 3, false},
        {"update, update: first before, second after", {3, 3}, 3, false},
        {"update, delete: the first before image as a delete", {3, 2}, 2, false},
        {"insert, out-of-scope insert: the insert stays, flagged", {1, 18}, 1, true},
        {"out-of-scope delete, out-of-scope insert: code 19", {20, 18}, 3, false},
        {"insert, forget: nothing", {1, 22}, 0, false},
    };
    EXPECT_EQ(trapped([&] {
        Target target;
        makeTarget(&target);
        int32_t key = 1000;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ++key;
            for (size_t k = 0; k < c.codes.size(); ++k) {
                // The tag is the step's index and op appends "/a" for the first part and "/b" for
                // an after image, so "1/b" below means the after image of the second step.
                apply({&target}, 7, key, op(c.codes[k], 7, key, std::to_string(k), true, true), false);
            }
            const auto it = target.model.find(keyName(7, key));
            EXPECT_EQ(it == target.model.end() ? 0 : it->second.state, c.state);
            // apply clears the flag before each operation, so what is read here was raised by the
            // last step alone.
            EXPECT_EQ(target.store->outOfScope(), c.flag);
        }
        // What the records hold, beyond the model's own agreement.
        const MRow& insert_update = target.model[keyName(7, 1001)];
        // The insert's own image "0/a" and the update's before image "1/a" are both gone: the
        // single insert record carries the final values, with no second part.
        EXPECT_EQ(insert_update.first.image, image(7, 1001, "1/b", true));
        EXPECT_FALSE(insert_update.second);
        const MRow& delete_insert = target.model[keyName(7, 1003)];
        // The record is rewritten as an update although neither operation was one: the deleted
        // image "0/a" becomes the before part and the inserted "1/a" the after part.
        EXPECT_EQ(delete_insert.first.code, 3);
        EXPECT_EQ(delete_insert.first.image, image(7, 1003, "0/a", true));
        EXPECT_EQ(delete_insert.second->image, image(7, 1003, "1/a", true));
        const MRow& update_update = target.model[keyName(7, 1004)];
        // The images in between, "0/b" and "1/a", are dropped, so the update spans from the values
        // before the first step to those after the last.
        EXPECT_EQ(update_update.first.image, image(7, 1004, "0/a", true));
        EXPECT_EQ(update_update.second->image, image(7, 1004, "1/b", true));
        // The row is in state 3 and so uploadable, yet its record has code 19. A new row of code
        // 19 is in state 6, so the state can't be derived from the record's code.
        EXPECT_EQ(target.model[keyName(7, 1007)].first.code, 19);
        // The checks above read the model only; this is what shows that the store's records are
        // the same.
        checkStore(&target);
        checkReferences({&target});
    }), 0);
}

TEST_F(UploadStore, DropAndRemoveRows) {
    EXPECT_EQ(trapped([&] {
        Target a, b;
        makeTarget(&a);
        makeTarget(&b);
        // Keys 1-30 in both stores, in every state; 31-40 in b alone.
        for (int32_t key = 1; key <= 40; ++key) {
            // Key 6 gets state 1, key 1 state 2 and key 5 state 6. As odd keys go to table 7, that
            // table gets states 2, 4 and 6, and table 300 gets 1, 3 and 5.
            const uint8_t state = (uint8_t)(1 + key % 6);
            std::vector<Target*> where = {&b};
            if (key <= 30) where.push_back(&a);
            const uint32_t table = key % 2 ? 7 : 300;
            // For keys in both stores one operation is applied to both, so their rows name the
            // same blob and its count is the sum over the stores.
            apply(where, table, key, op(code_for_state(state), table, key, "d", true, true), false);
        }
        checkReferences({&a, &b});
        // a's uploadable rows were uploaded: b loses the rows of those keys,
        // whatever their state there.
        a.store->removeUploadedRowsFrom(b.store, &b.streams);
        // The expected model is built by hand. Of keys 1 to 30, half are in states 1 to 3 in a, so
        // b loses 15 rows and keeps 25: the other 15 and keys 31 to 40.
        std::map<sync_rows_test::MKey, MRow> kept;
        for (const auto& [key, row] : b.model) {
            const auto in_a = a.model.find(key);
            if (in_a == a.model.end() || in_a->second.state > 3) kept[key] = row;
        }
        b.model = kept;
        checkStore(&b);
        // The call reads a's rows but must leave them as they were, so a is checked against its
        // unchanged model.
        checkStore(&a);
        // No settle runs for removals, unlike in apply: the store itself has to release the
        // references of the rows it takes out of b, while those of a stay.
        checkReferences({&a, &b});
        // Before a rescan: the uploadable rows go, the out-of-scope ones stay.
        for (Target* t : {&a, &b}) {
            t->store->dropUploadableRows(&t->streams);
            // States 4 to 6 are left: 15 rows in a and 20 in b, where keys 33, 34, 35, 39 and 40
            // join the 15 shared ones.
            std::erase_if(t->model, [](const auto& entry) { return entry.second.state <= 3; });
            checkStore(t);
            EXPECT_FALSE(t->store->hasUploadableRows());
        }
        checkReferences({&a, &b});
        EXPECT_GT(a.store->rowCount(), 0u);
        EXPECT_GT(a.store->freedBytes(), 0u);
    }), 0);
}

TEST_F(UploadStore, StoresOfARunShareBuckets) {
    EXPECT_EQ(UploadRowStore::bucketCountFor(0), UPLOAD_MIN_BUCKETS);
    // The estimate is divided by 20 and the remainder dropped: 200079 gives 10003, still no more
    // than the minimum. The next line's 1000000 gives 50000, which is above it.
    EXPECT_EQ(UploadRowStore::bucketCountFor(20 * 10003 + 19), UPLOAD_MIN_BUCKETS);
    EXPECT_EQ(UploadRowStore::bucketCountFor(20 * 50000), 50000u);
    EXPECT_EQ(trapped([&] {
        Target a, b;
        // The estimates must be equal: a row's bucket is the CRC of its key modulo the bucket
        // count, so different counts would put the same key in different buckets.
        makeTarget(&a, 20 * 12000);
        makeTarget(&b, 20 * 12000);
        EXPECT_EQ(a.store->bucketCount(), 12000u);
        for (int32_t key = -200; key < 200; ++key) {
            // In C++ the remainder of a negative number is zero or negative, so comparing with 0
            // works for both signs. Table 300 gets 133 of the 400 keys, table 7 the other 267.
            const uint32_t table = key % 3 == 0 ? 300 : 7;
            apply({&a, &b}, table, key, op(1, table, key, "x", false, false), false);
        }
        std::map<std::string, uint32_t> buckets;
        a.store->forEachRow([&](const UploadRowView& row) {
            // Built with an explicit length because a key image is binary and may contain zero
            // bytes.
            buckets[std::string((const char*)row.key, row.key_length)] = row.bucket;
            return true;
        });
        size_t agreed = 0;
        b.store->forEachRow([&](const UploadRowView& row) {
            EXPECT_EQ(buckets.at(std::string((const char*)row.key, row.key_length)), row.bucket);
            ++agreed;
            return true;
        });
        // Without this count, a store b that had lost rows would still pass the comparison, which
        // only looks at the rows it does visit.
        EXPECT_EQ(agreed, 400u);
    }), 0);
}

TEST(UploadStoreIndex, FirstSizeHoldsTheEstimateWithinBounds) {
    const struct {
        uint32_t estimate;
        uint32_t slots;
    } cases[] = {
        {0, UPLOAD_INDEX_FIRST_SLOTS},
        {768, 1024},  // 3/4 of 1024
        {769, 2048},
        {10003, 16384},
        {786432, 1u << 20},
        {1000000, UPLOAD_INDEX_ESTIMATED_SLOTS_MAX},
        {UINT32_MAX, UPLOAD_INDEX_ESTIMATED_SLOTS_MAX},
    };
    // The result is the smallest power of two that the estimate fills to at most three quarters,
    // held between the two limits. So 769 moves on to 2048, and 10003 needs 13338 slots, hence
    // 16384. UINT32_MAX must reach the upper limit too, so the arithmetic can't be allowed to
    // wrap.
    for (const auto& c : cases) EXPECT_EQ(UploadRowStore::firstSlotsFor(c.estimate), c.slots) << c.estimate;
}

TEST_F(UploadStore, ContainsKeyAsTheDownloadSideBuildsIt) {
    EXPECT_EQ(trapped([&] {
        Target target;
        makeTarget(&target);
        apply({&target}, 300, 5, op(1, 300, 5, "here", false, false), false);
        apply({&target}, 7, -9, op(1, 7, -9, "here", false, false), false);
        // Table 300's key: "k5" and 35 (one sign bit); table 7's: -9 (one
        // sign bit).
        uint8_t prefix[5];
        const uint32_t p300 = UploadRowStore::keyPrefix(300, prefix);
        EXPECT_EQ(p300, 2u);
        // Only the key columns are encoded, without the nullable third one, so the bit area is one
        // byte holding the number's sign bit; the calls below pass that byte and the values after
        // it separately.
        const auto key300 = [](const std::string& name, int16_t number) {
            return sync_rows_test::encode_row({{COLUMN_DOMAIN_VARCHAR, false}, {COLUMN_DOMAIN_SMALLINT, false}},
                                              {sync_rows_test::val_bytes(name), sync_rows_test::val_int(number)},
                                              true);
        };
        const std::vector<uint8_t> values = key300("k5", 35);
        EXPECT_TRUE(target.store->containsKey(prefix, p300, 1, values.data(), values.data() + 1,
                                              (uint32_t)values.size() - 1));
        // 35 and -35 have the same value bytes and differ in the sign bit alone, so a lookup that
        // compared only the values would wrongly find this key.
        const std::vector<uint8_t> other = key300("k5", -35);
        EXPECT_FALSE(target.store->containsKey(prefix, p300, 1, other.data(), other.data() + 1,
                                               (uint32_t)other.size() - 1));

        const uint32_t p7 = UploadRowStore::keyPrefix(7, prefix);
        // A downloaded row's bit area holds more bits than the key's: they
        // are masked away.
        const uint8_t bits = 0x01 | 0xF0;
        const uint8_t nine = 0x09;
        EXPECT_TRUE(target.store->containsKey(prefix, p7, 1, &bits, &nine, 1));
        const uint8_t plus = 0xF0;
        EXPECT_FALSE(target.store->containsKey(prefix, p7, 1, &plus, &nine, 1));
        // The value bytes match, but two bits now count and both are set, whereas the stored key
        // has just one.
        const uint8_t two = 0x03;
        EXPECT_FALSE(target.store->containsKey(prefix, p7, 2, &two, &nine, 1));
    }), 0);
}

// A 64-bit signed key column holding the most negative value takes ten
// bytes: key images of such columns just below and above the local buffer
// are built without overrunning it, and the larger go to the heap.
TEST_F(UploadStore, WideKeysOfMostNegativeValues) {
    for (int columns = 22; columns <= 27; ++columns) {
        SCOPED_TRACE(columns);
        std::vector<sync_rows_test::ColumnSpec> specs(columns, {COLUMN_DOMAIN_BIGINT, false, true});
        specs.push_back({COLUMN_DOMAIN_VARCHAR, true});
        const uint32_t id = 0x10000000;  // a five-byte prefix
        sync_rows_test::BoundTable table(id, specs);
        std::vector<sync_rows_test::RowCol> cols;
        std::vector<sync_rows_test::RowVal> vals;
        for (int k = 0; k < columns; ++k) {
            cols.push_back({COLUMN_DOMAIN_BIGINT, false});
            vals.push_back(sync_rows_test::val_int(INT64_MIN));
        }
        cols.push_back({COLUMN_DOMAIN_VARCHAR, true});
        vals.push_back(sync_rows_test::val_bytes("v"));
        const std::vector<uint8_t> img = sync_rows_test::encode_row(cols, vals, true);
        const std::string insert = sync_rows_test::op_part(1, img, {});
        const std::string remove = sync_rows_test::op_part(2, img, {});
        const uint32_t key_bits_bytes = (uint32_t)(columns + 7) / 8;
        // Prefix, ten bytes a column and one sign bit a column rounded up to bytes: 22 columns
        // give 5 + 220 + 3 = 228, and 25 give 5 + 250 + 4 = 259.
        const uint32_t bound = 5 + 10 * (uint32_t)columns + key_bits_bytes;
        const uint32_t key_length = bound;  // every value takes its bound
        EXPECT_EQ(trapped([&] {
            TempStream* s = stream();
            UploadRowStore* store = rowStore();
            ASSERT_NE(store, nullptr);
            UploadCopies copies;
            vostras_test::NthAllocation sizes;
            EXPECT_FALSE(store->store(s, (const uint8_t*)insert.data(), (uint32_t)insert.size(), 1, table.table(),
                                      false, &copies));
            // The heap buffer is recognised by an allocation of exactly the bound's size, so the
            // expected bound has to match the store's own to the byte.
            const bool heap = std::count(sizes.sizes().begin(), sizes.sizes().end(), (size_t)bound) > 0;
            EXPECT_EQ(heap, bound > UPLOAD_LOCAL_KEY) << bound;
            uint32_t length = 0;
            store->forEachRow([&](const UploadRowView& row) {
                length = row.key_length;
                return true;
            });
            EXPECT_EQ(length, key_length);
            // The delete carries the same image, so it must find the insert by its key, whichever
            // buffer the key was built in, and cancel it.
            EXPECT_TRUE(store->store(s, (const uint8_t*)remove.data(), (uint32_t)remove.size(), 2, table.table(),
                                     false, &copies));
            EXPECT_EQ(store->rowCount(), 0u);
        }), 0);
    }
}

TEST_F(UploadStore, VariableKeysGoToTheHeapWhenTheImageIsLarge) {
    EXPECT_EQ(trapped([&] {
        Target target;
        makeTarget(&target);
        for (size_t length : {10, 240, 260, 5000}) {
            SCOPED_TRACE(length);
            const std::string name(length, 'n');
            sync_rows_test::RowVal k, n, b;
            k.bytes = name;
            n.i = 1;
            b.null = true;
            const std::vector<uint8_t> img = sync_rows_test::encode_row(
                {{COLUMN_DOMAIN_VARCHAR, false}, {COLUMN_DOMAIN_SMALLINT, false}, {COLUMN_DOMAIN_BINARY, true}},
                {k, n, b}, true);
            const std::string data = sync_rows_test::op_part(1, img, {});
            // A text key has no fixed maximum, so the bound comes from the whole row image plus
            // the longest table prefix, five bytes. It may be larger than the key itself.
            const size_t bound = img.size() + 5;
            vostras_test::NthAllocation sizes;
            UploadCopies copies;
            // The store is called directly, so the model knows nothing of these rows and
            // checkStore can't be used. The images hold no long values, so there are no references
            // to settle.
            EXPECT_FALSE(target.store->store(streamFor(&target, 300), (const uint8_t*)data.data(),
                                             (uint32_t)data.size(), 1, t300_.table(), false, &copies));
            const bool heap = std::count(sizes.sizes().begin(), sizes.sizes().end(), bound) > 0;
            EXPECT_EQ(heap, bound > UPLOAD_LOCAL_KEY);
            // And found again: a delete drops it.
            const std::string remove = sync_rows_test::op_part(2, img, {});
            EXPECT_TRUE(target.store->store(streamFor(&target, 300), (const uint8_t*)remove.data(),
                                            (uint32_t)remove.size(), 2, t300_.table(), false, &copies));
        }
        EXPECT_EQ(target.store->rowCount(), 0u);
    }), 0);
}

}  // namespace
