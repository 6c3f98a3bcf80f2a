// The upload tests that replay real stores: a temporary store with its blob
// manager, and groups whose upload row store and table streams the writer
// replays, each group chained into the context the way a run keeps them.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/vostras/sync/rows/sync_rows_rig.h"
#include "tests/vostras/sync/upload/upload_rig.h"
#include "utils/ut_alloc.h"
#include "vostras/sorted_id_table.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_upload_writer.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/temp_store.h"

namespace upload_test {

class UploadStoreTest : public UploadTest {
protected:
    // One group's store and its table streams.
    struct Group {
        UploadTableSet set;
        SortedIdTable streams;
    };

    void SetUp() override {
        UploadTest::SetUp();
        ASSERT_EQ(store_.open(ToolMessages(), vostras_test::log_error, vostras_test::log_error,
                              vostras_test::log_info, vostras_test::log_fatal, nullptr, 0, 0, 0, 0, nullptr),
                  1);
        blobs_ = SyncBlobMgrLite::create(store_.pages);
        ASSERT_NE(blobs_, nullptr);
        context_.blobs = blobs_;
        status_.cancel = &cancel_;
        status_.sleep_callback = [](uint32_t) { return 1; };
        context_.status = &status_;
        context_.verbose_word = &verbose_;
    }
    void TearDown() override {
        for (Group* g : groups_) {
            UploadRowStore::destroy(g->set.store);
            delete g;
        }
        for (TempStream* s : streams_) (void)TempStream::discard(s);
        delete blobs_;
        ut_free(context_.piece_data);
        store_.close();
        UploadTest::TearDown();
    }

    // A group with a stream for each of the tables, chained first.
    Group* group(std::initializer_list<uint32_t> tables) {
        auto* g = new Group;
        groups_.push_back(g);
        EXPECT_TRUE(g->streams.init(vostras_test::log_fatal));
        g->set.streams = &g->streams;
        g->set.store = UploadRowStore::create(store_.pages, blobs_, 0);
        EXPECT_NE(g->set.store, nullptr);
        g->set.bit_index = (uint32_t)groups_.size() - 1;
        for (uint32_t id : tables) {
            TempStream* s = store_.createStream(TEMP_POOL_STREAMS);
            EXPECT_NE(s, nullptr);
            streams_.push_back(s);
            EXPECT_TRUE(g->streams.insert(id, s));
        }
        g->set.next = context_.table_sets;
        context_.table_sets = &g->set;
        return g;
    }

    TempRowPosition blob(const std::string& bytes) {
        blobs_->beginBlob();
        blobs_->appendBytes(bytes.data(), (uint32_t)bytes.size());
        uint32_t length = 0;
        return blobs_->endBlob(&length);
    }

    // An upload of the two tables by user u1 in publication pub1.
    UploadPlan two_table_plan(const UploadTable* tables, const uint32_t* ids, bool download_only,
                              uint16_t flags1_extra = 0) {
        UploadPlan p;
        p.header = UploadHeader{};
        p.header.flags1 = UPLOAD_F1_ALWAYS | (download_only ? 0 : UPLOAD_F1_NOT_DOWNLOAD_ONLY) | flags1_extra;
        p.header.flags2 = UPLOAD_F2_ALWAYS | (download_only ? UPLOAD_F2_DOWNLOAD_ONLY : 0);
        p.header.charset_id = 2;
        p.header.user = "u1";
        p.header.run_id = 77;
        p.header.precision = 6;
        publication_ = UploadPublication{"pub1", true, 5, 0, {}};
        p.publications = &publication_;
        p.publication_count = 1;
        p.tables = tables;
        p.table_ids = ids;
        p.table_count = 2;
        p.end_offset = 123456789;
        p.download_only = download_only;
        return p;
    }

    UploadPublication publication_{};
    TempStore store_{};
    SyncBlobMgr* blobs_ = nullptr;
    std::vector<TempStream*> streams_;
    std::vector<Group*> groups_;
    int32_t cancel_ = 0;
    SyncStatusRecord status_{};
    uint32_t verbose_ = 0;
};

}  // namespace upload_test
