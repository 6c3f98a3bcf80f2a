// The upload row store's fixture: two bound tables (an integer key with a
// text and a long column beside a column the upload table lacks; a key of a
// text and a 16-bit integer), operations made the way the log scan records
// them (fresh blobs for their long values, sometimes one shared by both
// parts of an update), the reference settling that follows every stored
// operation, and checks of the stores against the model.
#pragma once
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/vostras/sync/rows/row_values.h"
#include "tests/vostras/sync/rows/upload_model.h"
#include "vostras/db_crc.h"

namespace sync_rows_test {

class UploadStoreTest : public SyncRowsTest {
protected:
    // Table 7: c0 INT key, c1 VARCHAR NULL, c2 LONG VARCHAR NULL, c3 an INT
    // the upload table does not have. Table 300: c0 VARCHAR key, c1
    // SMALLINT key, c2 BINARY NULL.
    BoundTable t7_{7, {{COLUMN_DOMAIN_INTEGER, false, true},
                       {COLUMN_DOMAIN_VARCHAR, true},
                       {COLUMN_DOMAIN_LONG_VARCHAR, true},
                       {COLUMN_DOMAIN_INTEGER, false, false, false}}};
    BoundTable t300_{300, {{COLUMN_DOMAIN_VARCHAR, false, true},
                           {COLUMN_DOMAIN_SMALLINT, false, true},
                           {COLUMN_DOMAIN_BINARY, true}}};

    struct Target {
        UploadRowStore* store;
        SortedIdTable streams;  // table id -> stream
        std::map<MKey, MRow> model;
    };

    // A store with a stream per table registered by id.
    void makeTarget(Target* target, uint32_t estimate = 0) {
        target->store = rowStore(estimate);
        ASSERT_NE(target->store, nullptr);
        ASSERT_TRUE(target->streams.init(vostras_test::log_fatal));
        for (uint32_t id : {t7_.id(), t300_.id()}) {
            TempStream* s = stream();
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(target->streams.insert(id, s));
        }
    }
    static TempStream* streamFor(Target* target, uint32_t table) {
        return static_cast<TempStream*>(target->streams.find(table)->value);
    }

    // The image of a row of table 7 or 300 with its key, a tag and
    // (table 7) whether the long column is set.
    std::vector<uint8_t> image(uint32_t table, int32_t key, const std::string& tag, bool with_long) {
        if (table == t7_.id()) {
            RowVal k, text, ref;
            k.i = key;
            text.bytes = tag;
            ref.null = !with_long;
            ref.ref = 1;
            return encode_row({{COLUMN_DOMAIN_INTEGER, false}, {COLUMN_DOMAIN_VARCHAR, true},
                               {COLUMN_DOMAIN_LONG_VARCHAR, true}},
                              {k, text, ref}, true);
        }
        RowVal name, number, bytes;
        name.bytes = "k" + std::to_string(key);
        number.i = (int16_t)(key * 7);
        bytes.bytes = tag;
        return encode_row({{COLUMN_DOMAIN_VARCHAR, false}, {COLUMN_DOMAIN_SMALLINT, false},
                           {COLUMN_DOMAIN_BINARY, true}},
                          {name, number, bytes}, true);
    }
    static MKey keyName(uint32_t table, int32_t key) { return std::to_string(table) + ":" + std::to_string(key); }
    const SchemaTable* tableOf(uint32_t id) const { return id == t7_.id() ? t7_.table() : t300_.table(); }

    MPart part(uint8_t data_code, uint32_t table, int32_t key, const std::string& tag, bool with_long) {
        MPart p;
        p.code = data_code;
        p.image = image(table, key, tag, with_long);
        if (with_long && table == t7_.id()) {
            p.blobs.push_back(blob(tag + " long value"));
            made_.push_back(p.blobs.back());
        }
        return p;
    }

    // An operation with the list code: parts as the log scan writes them.
    MOp op(uint8_t code, uint32_t table, int32_t key, const std::string& tag, bool long_first, bool long_second,
           bool share_long = false) {
        MOp o;
        o.code = code;
        const uint8_t data_code = (code == 1 || code == 18) ? 1 : (code == 3 || code == 19) ? 3 : 2;
        o.first = part(data_code, table, key, tag + "/a", long_first);
        if (code == 3 || code == 19) {
            if (share_long && !o.first.blobs.empty()) {
                // An unchanged long value: the after image names the same
                // blob, one more reference.
                MPart after = part(1, table, key, tag + "/b", false);
                after.image = image(table, key, tag + "/b", true);
                after.blobs = o.first.blobs;
                EXPECT_TRUE(blobs()->addReferences(after.blobs[0], 1));
                o.second = after;
            } else {
                o.second = part(1, table, key, tag + "/b", long_second);
            }
        }
        return o;
    }

    // Stores the operation in each target, checks each against the model,
    // and settles the long values' references as the replay does.
    void apply(const std::vector<Target*>& targets, uint32_t table, int32_t key, const MOp& o, bool merge_only) {
        const std::string data = o.data();
        UploadCopies total;
        for (Target* target : targets) {
            UploadCopies copies;
            target->store->clearOutOfScope();
            const bool existed = target->store->store(streamFor(target, table), (const uint8_t*)data.data(),
                                                      (uint32_t)data.size(), o.code, tableOf(table), merge_only,
                                                      &copies);
            const MResult want = model_apply(target->model, keyName(table, key), o, merge_only);
            EXPECT_EQ(existed, want.existed);
            EXPECT_EQ(target->store->outOfScope(), want.flag);
            EXPECT_EQ(copies.first, want.copies.first);
            EXPECT_EQ(copies.second, want.copies.second);
            total.first += copies.first;
            total.second += copies.second;
        }
        settle(o, total);
    }

    void settle(const MOp& o, const UploadCopies& copies) {
        const auto adjust = [this](TempRowPosition p, int n) {
            if (n > 0) {
                EXPECT_TRUE(blobs()->addReferences(p, n));
            } else if (n < 0) {
                EXPECT_TRUE(blobs()->releaseReferences(p, -n));
            }
        };
        for (TempRowPosition p : o.first.blobs) adjust(p, (int)copies.first - 1);
        if (o.second) {
            for (TempRowPosition p : o.second->blobs) adjust(p, (int)copies.second - 1);
        }
    }

    // Every blob made so far holds exactly the references of the model's
    // rows, and one with none is gone.
    void checkReferences(const std::vector<Target*>& targets) {
        std::map<std::tuple<int32_t, uint16_t>, int> counts;
        for (Target* target : targets) count_references(target->model, &counts);
        std::set<std::tuple<int32_t, uint16_t>> seen;
        for (TempRowPosition p : made_) {
            if (!seen.insert({p.page_index, p.offset}).second) continue;
            int32_t actual = -1;
            const int want = counts[{p.page_index, p.offset}];
            const bool found = blobs()->referenceCount(p, &actual);
            EXPECT_EQ(found, want > 0) << p.page_index << "/" << p.offset;
            if (found) {
                EXPECT_EQ(actual, want) << p.page_index << "/" << p.offset;
            }
        }
    }

    // The live records of the target's streams and the states of its rows
    // are the model's; every row sits in the bucket of its key.
    void checkStore(Target* target) {
        std::vector<std::string> got;
        for (uint32_t id : {t7_.id(), t300_.id()}) {
            for (const std::string& r : records(streamFor(target, id))) got.push_back(r);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, model_records(target->model));
        std::multiset<uint8_t> states, want_states;
        for (const auto& [key, row] : target->model) want_states.insert(row.state);
        uint32_t rows = 0;
        target->store->forEachRow([&](const UploadRowView& row) {
            states.insert(row.state);
            EXPECT_EQ(ComputeCrc32(row.key, row.key_length) % target->store->bucketCount(), row.bucket);
            ++rows;
            return true;
        });
        EXPECT_EQ(states, want_states);
        EXPECT_EQ(rows, target->store->rowCount());
        bool uploadable = false;
        for (const auto& [key, row] : target->model) uploadable = uploadable || (row.state >= 1 && row.state <= 3);
        EXPECT_EQ(target->store->hasUploadableRows(), uploadable);
    }

    std::vector<TempRowPosition> made_;
};

}  // namespace sync_rows_test
