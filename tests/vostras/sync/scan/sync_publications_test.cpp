// The run's publication records: ordered insertion and the search, the
// offset test and the raise of the sets' kept offsets, and the scan ranges
// of a group and of a publication from the subscriptions a real server's
// catalogue holds, or from a range text.
#include <gtest/gtest.h>

#include "tests/vostras/sync/scan/sync_scan_rig.h"

namespace sync_scan_test {
namespace {

TEST(SyncPublicationRecords, InsertedInIdOrderAfterEqualIdsAndFound) {
    // The list keeps pointers to these records, so the vector gets its full size at once; growing
    // it later would move them.
    std::vector<SyncPublicationRecord> records(12);
    const uint32_t ids[] = {7, 3, 9, 3, 1, 12, 7, 5, 2, 11, 3, 8};
    SyncContext ctx{};
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = SyncPublicationRecord{};
        records[i].publication_id = ids[i];
        // The offset records the order of insertion, which is what tells records with equal ids
        // apart below.
        records[i].start_offset = i;
        ASSERT_TRUE(SyncInsertPublication(&ctx.publications, &ctx.publication_count, &ctx.publication_capacity,
                                          &records[i]));
        // Room grows by five.
        EXPECT_EQ(ctx.publication_capacity, (uint32_t)((i / 5 + 1) * 5));
    }
    std::vector<std::pair<uint32_t, uint64_t>> order;
    for (uint32_t i = 0; i < ctx.publication_count; ++i)
        order.emplace_back(ctx.publications[i]->publication_id, ctx.publications[i]->start_offset);
    // Id 3 was inserted at steps 1, 3 and 10 and id 7 at 0 and 6; each keeps that order, so a new
    // record goes after those of equal id.
    const std::vector<std::pair<uint32_t, uint64_t>> want = {{1, 4}, {2, 8}, {3, 1}, {3, 3}, {3, 10}, {5, 7},
                                                             {7, 0}, {7, 6}, {8, 11}, {9, 2}, {11, 9}, {12, 5}};
    EXPECT_EQ(order, want);
    // These ids occur once each and include the first and last of the list, where a search's
    // bounds matter. The misses below are a gap, 4, and a value past the end, 13.
    for (uint32_t id : {1u, 5u, 8u, 12u}) {
        ASSERT_NE(SyncFindPublication(&ctx, id), nullptr) << id;
        EXPECT_EQ(SyncFindPublication(&ctx, id)->publication_id, id);
    }
    EXPECT_EQ(SyncFindPublication(&ctx, 4), nullptr);
    EXPECT_EQ(SyncFindPublication(&ctx, 13), nullptr);
    EXPECT_EQ(SyncPublicationStartOffset(&ctx, 12), 5u);
    EXPECT_EQ(SyncPublicationStartOffset(&ctx, 4), SYNC_ALL_ONES);
    // Only the pointer array is freed; the records belong to the vector.
    ut_free(ctx.publications);
}

TEST(SyncPublicationRecords, CoversAndKeptOffsets) {
    UploadTableSet a, b;
    SyncPublicationRecord ra{}, rb{};
    ra.publication_id = 1;
    ra.start_offset = 100;
    ra.end_offset = 500;
    rb.publication_id = 2;
    rb.start_offset = 100;
    rb.end_offset = SYNC_ALL_ONES;
    // The link is made in both directions: the record's sets are needed by the offset test, the
    // set's publications by the raise, which takes its limit from the first one.
    ASSERT_TRUE(SyncAddPublicationSet(&ra, &a));
    ASSERT_TRUE(SyncAddPublicationSet(&rb, &b));
    ASSERT_TRUE(SyncInsertPublication(&a.publications, &a.publication_count, &a.publication_capacity, &ra));
    ASSERT_TRUE(SyncInsertPublication(&b.publications, &b.publication_count, &b.publication_capacity, &rb));
    a.next = &b;
    SyncContext ctx{};
    ctx.table_sets = &a;
    struct Case {
        uint64_t offset;
        bool covered;
    };
    // The start is excluded and the end included: progress at 100 means that the record at 100 is
    // already done.
    for (const Case& c : {Case{100, false}, Case{101, true}, Case{500, true}, Case{501, false}}) {
        EXPECT_EQ(SyncPublicationCovers(&ra, c.offset), c.covered) << c.offset;
    }
    // Kept offsets start at all ones, which no offset raises.
    SyncRaiseKeptOffsets(&ctx, 300);
    EXPECT_EQ(a.last_transaction_end, UPLOAD_NO_OFFSET);
    a.last_transaction_end = b.last_transaction_end = 200;
    SyncRaiseKeptOffsets(&ctx, 300);
    EXPECT_EQ(a.last_transaction_end, 300u);
    EXPECT_EQ(b.last_transaction_end, 300u);
    // Not past the end of the set's first publication, never lowered.
    SyncRaiseKeptOffsets(&ctx, 600);
    // 600 is past the end of 500, so a's offset stays at 300 and isn't moved up to 500. The
    // publication of b has no end, so b follows.
    EXPECT_EQ(a.last_transaction_end, 300u);
    EXPECT_EQ(b.last_transaction_end, 600u);
    SyncRaiseKeptOffsets(&ctx, 250);
    EXPECT_EQ(b.last_transaction_end, 600u);
    // 400 is within the publication's own range of 100 to 500, but the kept offset of its set,
    // 300, now limits it as well.
    EXPECT_FALSE(SyncPublicationCovers(&ra, 400));
    EXPECT_TRUE(SyncPublicationCovers(&ra, 300));
    ut_free(ra.sets);
    ut_free(rb.sets);
    ut_free(a.publications);
    ut_free(b.publications);
}

class SyncScanRanges : public SyncScanTest {};

TEST_F(SyncScanRanges, FromTheSubscriptionsOrARangeText) {
    startServer();
    sql("CREATE TABLE t (id INT PRIMARY KEY)");
    replication_setup::ReplicationSetup s;
    s.publication(1, "p1").article(1, "t").publication(2, "p2").article(2, "t");
    s.sync_row(1, 1, "site1").sync_row(2, 2, "site1").sync_row(3, 2, "site2");
    setup(s);
    connected();
    // Publication 2 has progress for site2 only. Its subscription for site1 stays without any,
    // which the checks below depend on.
    ASSERT_EQ(StoreProgress(db_, 1, "site1", 5000), 1);
    ASSERT_EQ(StoreProgress(db_, 2, "site2", 3000), 1);
    ASSERT_EQ(StoreLogSent(db_, 1, "site1", 5500), 1);
    openRun({{{1, 0}}, {{2, 0}}});
    uint64_t start = 0, end = 0;
    SyncGroupScanRange(&ctx_, nullptr, "site1", &start, &end);
    // Publication 2 has no progress for site1 and doesn't pull the start down to 0. Without a site
    // name, the lowest progress of all counts, 3000.
    EXPECT_EQ(start, 5000u);
    EXPECT_EQ(end, SYNC_ALL_ONES);
    SyncGroupScanRange(&ctx_, nullptr, nullptr, &start, &end);
    EXPECT_EQ(start, 3000u);
    // A range text takes precedence over the stored progress.
    SyncGroupScanRange(&ctx_, "100,200", "site1", &start, &end);
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(end, 200u);
    SyncPublicationRecord r{};
    r.publication_id = 1;
    SyncPublicationScanRange(&ctx_, nullptr, "site1", &r);
    // The start is the progress, not the higher log-sent offset, which is returned in its own
    // field.
    EXPECT_EQ(r.start_offset, 5000u);
    EXPECT_EQ(r.log_sent, 5500u);
    EXPECT_EQ(r.end_offset, SYNC_ALL_ONES);
    r.publication_id = 2;
    SyncPublicationScanRange(&ctx_, nullptr, "site1", &r);
    // With no progress the start is all ones. As a start is excluded from its range, such a
    // publication covers no offset.
    EXPECT_EQ(r.start_offset, SYNC_ALL_ONES);
    SyncPublicationScanRange(&ctx_, ",700", "site1", &r);
    // An empty part before the comma means from the beginning, even for a publication without
    // progress.
    EXPECT_EQ(r.start_offset, 0u);
    EXPECT_EQ(r.end_offset, 700u);
}

}  // namespace
}  // namespace sync_scan_test
