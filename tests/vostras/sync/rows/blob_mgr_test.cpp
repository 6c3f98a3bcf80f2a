// The blob manager over a real temporary store: values of every page count
// streamed back whole, partial reads, reference counts down to exactly 0
// freeing every page, the copy of a long value from the log (inline and
// from a stored record), a freed blob no longer reachable, and the manager
// deleted through its interface without a leak.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/sync/rows/sync_rows_rig.h"

// The weak attribute lets the test link without the leak sanitizer's runtime. The symbol's address
// is then null, so it has to be compared with nullptr before it is called.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

using vostras_test::trapped;

namespace {

struct Chunk {
    std::string bytes;
    bool more;
    bool first;
};

struct Chunks {
    std::vector<Chunk> chunks;
    // At -1 no chunk is refused, because the number of chunks already stored is never negative.
    int refuse_at = -1;  // the chunk (0-based) answered with one byte less
};

// The callback copies the bytes, so a Chunk stays usable after the page behind it is gone. It
// compares the count of stored chunks before adding the new one, which makes refuse_at a 0-based
// index; the refused chunk is still recorded. A refused chunk must have at least one byte, because
// count - 1 would wrap at 0.
uint32_t take_chunk(void* data, const uint8_t* bytes, uint32_t count, bool more, bool first) {
    auto* c = static_cast<Chunks*>(data);
    const bool refuse = (int)c->chunks.size() == c->refuse_at;
    c->chunks.push_back(Chunk{std::string((const char*)bytes, count), more, first});
    return refuse ? count - 1 : count;
}

// The same length and seed give the same bytes on every run, so a test can rebuild its expected
// value. Zero bytes can occur in it, so values are compared as whole strings with their lengths
// and not as C strings.
std::string value_of(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& ch : s) {
        x = x * 1103515245u + 12345u;
        ch = (char)(x >> 16);
    }
    return s;
}

using BlobTest = sync_rows_test::SyncRowsTest;

TEST_F(BlobTest, ValuesStreamBackPageByPage) {
    struct Case {
        size_t length;
        size_t pages;
    };
    // A page carries 4085 value bytes, so 4085 still fits one page and 4086 needs a second. The
    // empty value also occupies one page. For 10 MiB, 10485760 / 4085 is 2566 with a remainder,
    // hence 2567 pages.
    const Case cases[] = {{0, 1}, {1, 1}, {4085, 1}, {4086, 2}, {10u << 20, (10u << 20) / 4085 + 1}};
    EXPECT_EQ(trapped([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.length);
            const std::string value = value_of(c.length, (uint32_t)c.length);
            blobs()->beginBlob();
            // Appended in uneven pieces.
            for (size_t at = 0; at < value.size();) {
                // The piece size grows with the offset: 1, 2, 4, 8 and so on up to 4096 bytes at
                // offset 4095, then 1192 at offset 8191. Long values therefore arrive in pieces
                // both smaller and larger than a page. The 1 added to the remainder keeps the loop
                // moving forward.
                const size_t n = std::min(value.size() - at, (size_t)1 + at % 7000);
                blobs()->appendBytes(value.data() + at, (uint32_t)n);
                at += n;
            }
            // Starting from 1 shows that endBlob really stores a 0 for the empty value.
            uint32_t length = 1;
            const TempRowPosition position = blobs()->endBlob(&length);
            // A failed ASSERT returns from the lambda only; the expectations after the trapped
            // call still run.
            ASSERT_FALSE(position.isNull());
            EXPECT_EQ(length, c.length);
            uint32_t known = 0;
            EXPECT_TRUE(blobs()->blobLength(position, &known));
            EXPECT_EQ(known, c.length);
            Chunks got;
            EXPECT_TRUE(blobs()->streamTo(position, take_chunk, &got));
            ASSERT_EQ(got.chunks.size(), c.pages);
            std::string back;
            for (size_t k = 0; k < got.chunks.size(); ++k) {
                // Only the first chunk has first set, and only the last has more cleared. A value
                // of one page, the empty one included, has first true and more false in the same
                // call.
                EXPECT_EQ(got.chunks[k].first, k == 0);
                EXPECT_EQ(got.chunks[k].more, k + 1 < got.chunks.size());
                EXPECT_LE(got.chunks[k].bytes.size(), SYNC_BLOB_PAGE_BYTES);
                back += got.chunks[k].bytes;
            }
            EXPECT_TRUE(back == value);
            if (c.length == 4086) {
                EXPECT_EQ(got.chunks[1].bytes.size(), 1u);
            }
            // A new blob starts with one reference, so this release takes it to 0 and frees it.
            // The blob count checked after the loop depends on it.
            EXPECT_TRUE(blobs()->releaseReferences(position, 1));
        }
    }), 0);
    EXPECT_EQ(blobs()->blobCount(), 0u);
}

TEST_F(BlobTest, PartialReadsAndRefusedChunks) {
    EXPECT_EQ(trapped([&] {
        const TempRowPosition ten = blob("0123456789");
        char buffer[32];
        // The filler shows where the read stops: the eleventh byte must still be '#', so readInto
        // writes neither a terminator nor anything past the blob's ten bytes.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(blobs()->readInto(ten, buffer, 32), 10u);
        EXPECT_EQ(std::string(buffer, 11), "0123456789#");
        EXPECT_EQ(blobs()->readInto(ten, buffer, 4), 4u);
        EXPECT_EQ(blobs()->readInto(TempRowPosition{77, 2}, buffer, 4), 0u);

        // 9000 bytes take three pages: 4085, 4085 and 830. The read of 5000 below ends 915 bytes
        // into the second page.
        const std::string big = value_of(9000, 3);
        const TempRowPosition three = blob(big);
        std::string part(5000, '\0');
        EXPECT_EQ(blobs()->readInto(three, part.data(), 5000), 5000u);
        EXPECT_TRUE(part == big.substr(0, 5000));
        // A callback that takes less than a page fails the stream there.
        for (int refuse = 0; refuse < 3; ++refuse) {
            Chunks got;
            got.refuse_at = refuse;
            EXPECT_FALSE(blobs()->streamTo(three, take_chunk, &got));
            // The stream stops at the refused chunk, so refusing chunk 1 leaves two recorded.
            // Refusing the last chunk also makes the whole stream fail.
            EXPECT_EQ(got.chunks.size(), (size_t)refuse + 1);
        }
        uint32_t length = 0;
        EXPECT_FALSE(blobs()->blobLength(TempRowPosition{0, 3000}, &length));
        // A failed lookup overwrites the length with a marker, so the caller can tell it from the
        // real length 0 of an empty blob.
        EXPECT_EQ(length, SYNC_BLOB_NO_LENGTH);
    }), 0);
}

TEST_F(BlobTest, ReferencesReleasedToExactlyZeroFreeEveryPage) {
    EXPECT_EQ(trapped([&] {
        // The manager must exist before the page counts are taken, or its own pages would look
        // like growth caused by the blobs.
        ASSERT_NE(blobs(), nullptr);
        const TempPageStats before = pages()->stats();
        const int32_t stack_pages = pages()->freeStack()->indexPages();
        const TempRowPosition a = blob(value_of(20000, 1));  // five pages
        // The empty blob stays alive while the other is freed, which shows that releasing one
        // leaves the other counted.
        const TempRowPosition b = blob("");
        EXPECT_EQ(blobs()->blobCount(), 2u);
        EXPECT_GT(pages()->stats().in_use, before.in_use);
        EXPECT_TRUE(blobs()->addReferences(a, 2));
        int32_t count = 0;
        EXPECT_TRUE(blobs()->referenceCount(a, &count));
        EXPECT_EQ(count, 3);
        EXPECT_TRUE(blobs()->releaseReferences(a, 2));
        EXPECT_TRUE(blobs()->referenceCount(a, &count));
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(blobs()->releaseReferences(a, 1));
        // Gone: its position reads as no blob, and adding to it cannot
        // bring its pages back.
        EXPECT_FALSE(blobs()->referenceCount(a, &count));
        EXPECT_FALSE(blobs()->addReferences(a, 1));
        uint32_t length = 0;
        EXPECT_FALSE(blobs()->blobLength(a, &length));
        Chunks got;
        EXPECT_FALSE(blobs()->streamTo(a, take_chunk, &got));
        EXPECT_TRUE(got.chunks.empty());
        EXPECT_EQ(blobs()->blobCount(), 1u);
        EXPECT_TRUE(blobs()->releaseReferences(b, 1));
        // The row store of the entries keeps its own pages, the free-page
        // stack its index pages; the blobs' are all back.
        const uint32_t entry_pages = (uint32_t)blobs()->pageCount();
        const uint32_t stack_grew = (uint32_t)(pages()->freeStack()->indexPages() - stack_pages);
        // One entry page is already in the baseline, hence the - 1. With 10 pages in use before, 1
        // entry page now and no growth of the stack, the result must be 10 again.
        EXPECT_EQ(pages()->stats().in_use, before.in_use + entry_pages - 1 + stack_grew);
    }), 0);
}

TEST_F(BlobTest, DeleteAllBlobsEmptiesTheManager) {
    EXPECT_EQ(trapped([&] {
        ASSERT_NE(blobs(), nullptr);
        const uint32_t in_use = pages()->stats().in_use;
        const int32_t stack_pages = pages()->freeStack()->indexPages();
        std::vector<TempRowPosition> made;
        // The lengths run from 0 to 299 * 97 = 29003 bytes, so the blobs take from one to eight
        // pages each.
        for (int k = 0; k < 300; ++k) made.push_back(blob(value_of((size_t)k * 97, k)));
        // This blob now has five references; deleteAllBlobs must remove it regardless of its
        // count.
        EXPECT_TRUE(blobs()->addReferences(made[5], 4));
        blobs()->deleteAllBlobs();
        EXPECT_EQ(blobs()->blobCount(), 0u);
        const uint32_t stack_grew = (uint32_t)(pages()->freeStack()->indexPages() - stack_pages);
        EXPECT_EQ(pages()->stats().in_use, in_use + (uint32_t)blobs()->pageCount() - 1 + stack_grew);
        // This makes sure enough pages were freed for the free-page stack to need further index
        // pages, so that the term in the sum above is not simply 0.
        EXPECT_GT(stack_grew, 0u);
        char one[1];
        for (TempRowPosition p : made) EXPECT_EQ(blobs()->readInto(p, one, 1), 0u);
        // And it takes new blobs afterwards.
        const TempRowPosition again = blob("again");
        char five[5];
        EXPECT_EQ(blobs()->readInto(again, five, 5), 5u);
    }), 0);
}

TEST_F(BlobTest, LongValuesCopiedFromTheLog) {
    EXPECT_EQ(trapped([&] {
        TempStream* record = stream();
        ASSERT_NE(record, nullptr);
        uint64_t bytes = 0;
        // A measuring pass counts the position and stores nothing.
        SyncLongValue inline_value;
        inline_value.bytes = "inline value";
        inline_value.length = 12;
        // With no record to write to, the call still returns the size the position would take, so
        // a caller can lay out its record before storing anything.
        EXPECT_EQ(SyncCopyLongValue(blobs(), nullptr, inline_value, &bytes), SYNC_BLOB_POSITION_BYTES);
        EXPECT_EQ(blobs()->blobCount(), 0u);
        EXPECT_EQ(bytes, 0u);

        // This record stays open across both copies, so the two positions end up side by side in
        // one record.
        ASSERT_EQ(record->beginRecord(3, 1, 0), 1);
        EXPECT_EQ(SyncCopyLongValue(blobs(), record, inline_value, &bytes), SYNC_BLOB_POSITION_BYTES);
        // The scanner's separate record of a long value, in pieces over
        // pages of a registered stream.
        TempStream* kept = store_.createRegisteredStream(1, 0);
        ASSERT_NE(kept, nullptr);
        const std::string stored = value_of(11000, 9);
        // The 11000 bytes go in as four records of 3000, 3000, 3000 and 2000 bytes, which the copy
        // must join again in order.
        for (size_t at = 0; at < stored.size(); at += 3000) {
            ASSERT_EQ(kept->beginRecord(5, 0, 0), 1);
            ASSERT_EQ(kept->appendBytes(stored.data() + at, (uint32_t)std::min<size_t>(3000, stored.size() - at)), 1);
        }
        SyncLongValue stored_value;
        stored_value.store = &store_;
        stored_value.stored = true;
        stored_value.identity = (uint32_t)kept->identity();
        EXPECT_EQ(SyncCopyLongValue(blobs(), record, stored_value, &bytes), SYNC_BLOB_POSITION_BYTES);
        // The counter adds up over the calls: 12 for the inline value plus 11000 for the stored
        // one.
        EXPECT_EQ(bytes, 12u + stored.size());

        const std::vector<std::string> recs = records(record);
        ASSERT_EQ(recs.size(), 1u);
        ASSERT_EQ(recs[0].size(), 2 * SYNC_BLOB_POSITION_BYTES);
        const TempRowPosition first = SyncBlobPositionLoad((const uint8_t*)recs[0].data());
        const TempRowPosition second = SyncBlobPositionLoad((const uint8_t*)recs[0].data() + 8);
        std::string back(12, '\0');
        // The limit of 100 is larger than the 12-byte buffer; the call depends on readInto
        // stopping at the end of the blob.
        EXPECT_EQ(blobs()->readInto(first, back.data(), 100), 12u);
        EXPECT_EQ(back, "inline value");
        back.assign(stored.size(), '\0');
        EXPECT_EQ(blobs()->readInto(second, back.data(), (uint32_t)back.size()), stored.size());
        EXPECT_TRUE(back == stored);
    }), 0);
}

TEST_F(BlobTest, DestroyedThroughTheInterfaceLeavesNothing) {
    for (int k = 0; k < 3; ++k) {
        // The pointer lives outside the lambda so that the manager can be deleted after the
        // trapped call, also when an expectation inside has failed. If create gave null, the
        // delete does nothing.
        SyncBlobMgr* mgr = nullptr;
        EXPECT_EQ(trapped([&] {
            mgr = SyncBlobMgrLite::create(pages());
            ASSERT_NE(mgr, nullptr);
            mgr->beginBlob();
            mgr->appendBytes("abc", 3);
            uint32_t length = 0;
            (void)mgr->endBlob(&length);
            // One left half written as well.
            mgr->beginBlob();
            mgr->appendBytes("de", 2);
        }), 0);
        // The static type here is the interface, so the destructor of the concrete manager has to
        // be reached by virtual dispatch, with one blob finished and one still open.
        delete mgr;
    }
    if (__lsan_do_recoverable_leak_check != nullptr) {
        // The recoverable check returns 0 when it finds no leak and, unlike the final one, lets
        // the program go on to other tests.
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

}  // namespace
