// The upload table sets and publication records of a synchronisation run,
// assembled for tests of the log scan's handler and replay until the scan
// steps build them: per group (in the order given) a set with its table
// stream registry, its upload row store over the run's pages and blob
// manager, its bit index and its publication records; per publication one
// record in the context, ordered by id, with its progress, end offset and
// the sets that contain it. The sets own the table streams the replay
// makes in them.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "utils/ut_alloc.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/temp_store.h"

namespace sync_sets {

struct Publication {
    uint32_t id;
    uint64_t progress;
    uint64_t end = SYNC_ALL_ONES;
};

class UploadSets {
public:
    UploadSets() = default;
    ~UploadSets() { clear(); }
    UploadSets(const UploadSets&) = delete;
    UploadSets& operator=(const UploadSets&) = delete;

    // The sets of the groups into the context (its blob manager and store
    // must be set); the first group is the one being uploaded.
    void build(SyncContext* ctx, SortedIdTable::OutOfMemoryCallback fatal,
               const std::vector<std::vector<Publication>>& groups) {
        ctx_ = ctx;
        UploadTableSet* last = nullptr;
        for (size_t g = 0; g < groups.size(); ++g) {
            auto set = std::make_unique<UploadTableSet>();
            auto table = std::make_unique<SortedIdTable>();
            ASSERT_TRUE(table->init(fatal));
            set->streams = table.get();
            set->store = UploadRowStore::create(ctx->store->pages, ctx->blobs, 0);
            ASSERT_NE(set->store, nullptr);
            set->bit_index = (uint32_t)g;
            for (const Publication& p : groups[g]) {
                SyncPublicationRecord* r = SyncFindPublication(ctx, p.id);
                if (r == nullptr) {
                    records_.push_back(std::make_unique<SyncPublicationRecord>());
                    r = records_.back().get();
                    *r = SyncPublicationRecord{};
                    r->publication_id = p.id;
                    r->start_offset = p.progress;
                    r->log_sent = p.progress;
                    r->end_offset = p.end;
                    ASSERT_TRUE(SyncInsertPublication(&ctx->publications, &ctx->publication_count,
                                                      &ctx->publication_capacity, r));
                }
                ASSERT_TRUE(SyncAddPublicationSet(r, set.get()));
                ASSERT_TRUE(SyncInsertPublication(&set->publications, &set->publication_count,
                                                  &set->publication_capacity, r));
            }
            if (last != nullptr) last->next = set.get();
            else ctx->table_sets = set.get();
            last = set.get();
            tables_.push_back(std::move(table));
            sets_.push_back(std::move(set));
        }
        ctx->table_set_count = (uint32_t)sets_.size();
        ctx->current_set = sets_.empty() ? nullptr : sets_[0].get();
        served_.assign((sets_.size() + 7) / 8 + 1, 0);
        ctx->served = served_.data();
    }

    UploadTableSet* set(size_t g) const { return sets_[g].get(); }
    size_t size() const { return sets_.size(); }
    TempStream* stream(size_t g, uint32_t table_id) const {
        SortedIdEntry* e = sets_[g]->streams->find(table_id);
        return e != nullptr ? static_cast<TempStream*>(e->value) : nullptr;
    }

    void clear() {
        for (auto& set : sets_) {
            UploadRowStore::destroy(set->store);
            for (uint32_t i = 0; i < set->streams->count(); ++i) {
                if (set->streams->seek(i)) (void)TempStream::discard(static_cast<TempStream*>(set->streams->currentValue()));
            }
            ut_free(set->publications);
        }
        for (auto& r : records_) ut_free(r->sets);
        if (ctx_ != nullptr) {
            ut_free(ctx_->publications);
            ctx_->publications = nullptr;
            ctx_->publication_count = ctx_->publication_capacity = 0;
            ctx_->table_sets = ctx_->current_set = nullptr;
            ctx_->table_set_count = 0;
            ctx_->served = nullptr;
        }
        sets_.clear();
        tables_.clear();
        records_.clear();
    }

private:
    SyncContext* ctx_ = nullptr;
    std::vector<std::unique_ptr<UploadTableSet>> sets_;
    std::vector<std::unique_ptr<SortedIdTable>> tables_;
    std::vector<std::unique_ptr<SyncPublicationRecord>> records_;
    std::vector<uint8_t> served_;
};

}  // namespace sync_sets
