// The record streams: pieces over pages and their flags, where a record
// with a size hint starts, suppression and unit markers, discarding units
// across pages, groups, reverse replay with records and groups over pages,
// short callbacks, registered streams and their leading record, reads and
// deleted marks at saved positions, the append page surviving every move
// away from it, and the store's hook and statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/vostras/temp_stream_rig.h"

using vostras_test::Collector;
using vostras_test::collect;
using vostras_test::id_text;
using vostras_test::Piece;
using vostras_test::record_bytes;
using vostras_test::Recs;
using vostras_test::trapped;

namespace {

// Fewer bytes than one page, which leaves the cache a single buffer; streams then push each
// other's pages out to the file.
constexpr size_t kOneBuffer = 1000;
// The most data a page's first piece can hold: 4096 less the 6-byte header and the 8-byte slot
// that describes the piece.
constexpr uint32_t kFirstRoom = TEMP_PAGE_SIZE - TEMP_STREAM_HEADER - TEMP_SLOT_SIZE;  // 4082

class Streams : public vostras_test::StreamTest {
protected:
    // Starts a round on an empty store. Streams are destroyed before the store closes, and the
    // list is cleared so that TearDown does not destroy them twice; stream pointers from an
    // earlier round are dead afterwards. The first round calls it with no store open yet.
    void reopen(bool reverse, bool suppression = false, size_t cache_bytes = 0) {
        for (TempStream* s : streams_) TempStream::destroy(s);
        streams_.clear();
        store_.close();
        ASSERT_EQ(open_store(reverse, suppression, cache_bytes), 1);
    }
    // Counts the pages of the whole store, not of one stream, so tests compare it with a value
    // taken earlier.
    uint32_t pages_in_use() const { return store_.pages->stats().in_use; }
};

TEST_F(Streams, TenThousandBytesOverThreePages) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "forward");
        reopen(reverse);
        TempStream* s = stream();
        s->setOwner(42, "alice");
        const std::string data = record_bytes(1, 10000);
        write(s, data, 9, 0xA5A5A5A5);
        EXPECT_EQ(s->pageCount(), 3);
        EXPECT_EQ(s->appendedBytes(), 10000u);
        Collector c;
        ASSERT_EQ(s->replay(1, 2, 3, collect, &c, nullptr), 1);
        ASSERT_EQ(c.pieces.size(), 3u);
        const uint8_t flags[] = {TEMP_SLOT_CONTINUED, TEMP_SLOT_CONTINUED | TEMP_SLOT_CONTINUATION,
                                 TEMP_SLOT_CONTINUATION};
        // 4082 + 4082 + 1836 = 10,000: every page is filled to its last byte before the record
        // goes on.
        const uint32_t lengths[] = {kFirstRoom, kFirstRoom, 10000 - 2 * kFirstRoom};
        uint32_t total = 0;
        for (int i = 0; i < 3; ++i) {
            const Piece& p = c.pieces[i];
            EXPECT_EQ(p.flags, flags[i]) << i;
            EXPECT_EQ(p.bytes.size(), lengths[i]) << i;
            EXPECT_EQ(p.type, 9);
            EXPECT_EQ(p.value, 0xA5A5A5A5u);
            // Pages count from 0 and slots from 1, and each continuation takes the first slot of
            // its page.
            EXPECT_EQ(p.position, (TempRecordPosition{i, 1}));
            // The total is what was handed out before this piece, so it reads 0, 4082 and 8164.
            EXPECT_EQ(p.total, total);
            EXPECT_EQ(p.first, 1u);
            EXPECT_EQ(p.second, 2u);
            EXPECT_EQ(p.short_value, 3);
            EXPECT_EQ(p.owner_id, 42);
            EXPECT_EQ(p.owner_name, "alice");
            total += lengths[i];
        }
        EXPECT_EQ(records(c.pieces), Recs{data});
        // The slots say the same when read at their positions.
        for (int i = 0; i < 3; ++i) {
            TempRecordInfo r{};
            int deleted = -1;
            ASSERT_EQ(s->readRecordAt(TempRecordPosition{i, 1}, &deleted, &r), 1);
            EXPECT_EQ(vostras_test::flags_of(r), flags[i]);
            EXPECT_EQ(r.length, lengths[i]);
            EXPECT_EQ(deleted, 0);
        }
    }
}

TEST_F(Streams, ASizeHintStartsAFreshPageWhenTheRecordWouldNotFit) {
    struct Case {
        uint32_t left;      // bytes between data end and directory start
        uint32_t expected;  // the hint
        bool fresh_page;
    };
    // A record stays on the page only if its 8-byte slot, the hinted bytes and at least one byte
    // more are free. Hint 12 needs 21 bytes, so 20 is too few; without a hint 9 will do and 8 will
    // not.
    const Case cases[] = {{20, 12, true}, {21, 12, false}, {8, 0, true}, {9, 0, false}, {0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " left, hint " << c.expected);
        reopen(false);
        TempStream* s = stream();
        // One record of this length leaves exactly c.left bytes between the data and the slot
        // directory, its own slot already counted.
        const std::string first = record_bytes(1, kFirstRoom - c.left);
        write(s, first);
        EXPECT_EQ(s->directoryStart() - s->dataEnd(), (int)c.left);
        ASSERT_EQ(s->beginRecord(2, 0, c.expected), 1);
        EXPECT_EQ(s->appendPosition(), c.fresh_page ? (TempRecordPosition{1, 1}) : (TempRecordPosition{0, 2}));
        EXPECT_EQ(s->pageCount(), c.fresh_page ? 2 : 1);
        ASSERT_EQ(s->appendText("second"), 1);
        // With 9 bytes left the new slot takes 8, so "second" has room for one byte and runs on to
        // the next page; the comparison therefore joins the pieces.
        EXPECT_EQ(records(replay(s)), (Recs{first, "second"}));
    }
}

TEST_F(Streams, SuppressedStreamsWriteUnitMarkersOnly) {
    for (bool option : {true, false}) {
        SCOPED_TRACE(option ? "suppression on" : "suppression off");
        reopen(false, option);
        TempStream* s = stream();
        s->setSuppressed(true);
        // With the option on and no unit start pending the record is dropped, which beginRecord
        // tells by 0. The append that follows must still succeed, so callers need not check for
        // suppression.
        EXPECT_EQ(s->beginRecord(3, 7, 0), option ? 0 : 1);
        ASSERT_EQ(s->appendText("dropped"), 1);
        s->markUnitStart();
        // A pending unit start makes even a suppressed record answer 1, because the marker has to
        // be written for discards to find the unit.
        ASSERT_EQ(s->beginRecord(3, 7, 0), 1);
        ASSERT_EQ(s->appendText("also"), 1);
        s->setSuppressed(false);
        ASSERT_EQ(s->beginRecord(4, 1, 0), 1);
        ASSERT_EQ(s->appendText("kept"), 1);
        // 7 + 4 + 4 bytes in both rounds: text that suppression throws away is counted like text
        // that is stored.
        EXPECT_EQ(s->appendedBytes(), 15u);
        const std::vector<Piece> pieces = replay(s);
        // Every piece says that the stream has unit starts.
        for (const Piece& p : pieces) EXPECT_EQ(p.has_unit_starts, 1);
        struct Want {
            uint8_t type;
            uint8_t flags;
            std::string bytes;
        };
        std::vector<Want> want;
        if (option) {
            // The marker carries no bytes, and the fully dropped record leaves no trace.
            want = {{TEMP_RECORD_UNIT_MARKER, TEMP_SLOT_SUPPRESSED | TEMP_SLOT_UNIT_START, ""}, {4, 0, "kept"}};
        } else {
            // With the option off all the text is kept, and suppression shows only as a flag.
            want = {{3, TEMP_SLOT_SUPPRESSED, "dropped"},
                    {3, TEMP_SLOT_SUPPRESSED | TEMP_SLOT_UNIT_START, "also"},
                    {4, 0, "kept"}};
        }
        ASSERT_EQ(pieces.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(pieces[i].type, want[i].type) << i;
            EXPECT_EQ(pieces[i].flags, want[i].flags) << i;
            EXPECT_EQ(pieces[i].bytes, want[i].bytes) << i;
        }
    }
}

TEST_F(Streams, DiscardingTheLastUnitAcrossPages) {
    struct Case {
        const char* what;
        size_t second_size;
        uint32_t hint;  // for the second unit's first record
        // Pages the stream must have before the discard, which proves that the case really reaches
        // the layout it is named for.
        int32_t pages_with_both;
    };
    // Unit one and the text before it leave 1035 bytes on page 0. A 100-byte record fits there,
    // but a hint of 4000 sends it to page 1. 5000 bytes put 1027 on page 0 and 3973 on page 1;
    // 9000 bytes begun on page 1 fill two pages and leave 836 for a fourth.
    const Case cases[] = {
        {"same page", 100, 0, 1},
        {"begun on a later page", 100, 4000, 2},
        {"running over into a later page", 5000, 0, 2},
        {"begun on a later page and over three", 9000, 4000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reopen(false);
        TempStream* s = stream();
        write(s, "before any unit");
        s->markUnitStart();
        write(s, record_bytes(1, 3000));
        write(s, "rest of unit one");
        // Taken before the second unit is written; the discard has to bring both the page count
        // and the replay back to this state.
        const uint32_t in_use = pages_in_use();
        const Recs first_unit = records(replay(s));
        s->markUnitStart();
        write(s, record_bytes(2, c.second_size), 1, 0, c.hint);
        write(s, "rest of unit two");
        EXPECT_EQ(s->pageCount(), c.pages_with_both);
        // One unit is everything from its start to the end of the stream, so both records of unit
        // two go, together with the pages only they used.
        ASSERT_EQ(s->discardLastRecords(1), 1);
        EXPECT_EQ(s->pageCount(), 1);
        EXPECT_EQ(pages_in_use(), in_use);
        EXPECT_EQ(records(replay(s)), first_unit);
        // Writing goes on where the first unit ended.
        write(s, "after");
        // "after" was written without a new unit start and so belongs to unit one; the next
        // discard takes it too.
        Recs want = first_unit;
        want.push_back("after");
        EXPECT_EQ(records(replay(s)), want);
        // Asking for more units than there are takes them all, and keeps
        // what was written before the first.
        ASSERT_EQ(s->discardLastRecords(9), 1);
        EXPECT_EQ(records(replay(s)), Recs{"before any unit"});
    }
}

// Records given as (tag, size, grouping after it begins): the replay of
// the written sequence, record by record, in both directions.
TEST_F(Streams, ReverseReplayKeepsRecordsAndGroupsInWrittenOrder) {
    // Tags must run 1, 2, 3 in written order, because a tag is also used as an index into the
    // written records.
    struct Rec {
        uint32_t tag;
        size_t size;
        int group;  // 0 none, 1 opens a group, 2 a member, 3 closes it, 4 a group of one
    };
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        std::vector<uint32_t> reverse;  // tags in reverse replay order
    };
    // Groups move as a whole but keep their inner order: 1, (2 3), 4 comes back as 4, 2, 3, 1. Two
    // groups side by side, (1 2) and (3 4), come back as 3, 4, 1, 2, which fails if the end of one
    // group is taken for the middle of the next. The sizes of 3000 and more put pieces and group
    // members on different pages, where a backward walk has to find a beginning on an earlier
    // page.
    const std::vector<Case> cases = {
        {"R1, group G1 G2, R3", {{1, 10, 0}, {2, 10, 1}, {3, 10, 3}, {4, 10, 0}}, {4, 2, 3, 1}},
        {"a record before one over two pages", {{1, 100, 0}, {2, 5000, 0}, {3, 100, 0}}, {3, 2, 1}},
        {"a record before one over three pages", {{1, 100, 0}, {2, 10000, 0}}, {2, 1}},
        {"records over pages only", {{1, 5000, 0}, {2, 5000, 0}, {3, 5000, 0}, {4, 5000, 0}}, {4, 3, 2, 1}},
        {"a group over pages", {{1, 10, 0}, {2, 3000, 1}, {3, 3000, 2}, {4, 3000, 3}, {5, 10, 0}}, {5, 2, 3, 4, 1}},
        {"a group of one", {{1, 10, 0}, {2, 6000, 4}, {3, 10, 0}}, {3, 2, 1}},
        {"two groups side by side", {{1, 5000, 1}, {2, 10, 3}, {3, 10, 1}, {4, 5000, 3}}, {3, 4, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recs written;
        for (bool reverse : {false, true}) {
            reopen(reverse);
            TempStream* s = stream();
            written.clear();
            for (const Rec& r : c.recs) {
                // Grouping goes on before the group's first record and off after its last; a group
                // of one does both around the same record.
                if (r.group == 1 || r.group == 4) {
                    ASSERT_EQ(s->setGrouping(true), 1);
                }
                // The tag serves as type and value alike, so a piece that took its slot data from
                // another record shows up in the check below.
                write(s, record_bytes(r.tag, r.size), (uint8_t)r.tag, r.tag);
                written.push_back(record_bytes(r.tag, r.size));
                if (r.group == 3 || r.group == 4) {
                    ASSERT_EQ(s->setGrouping(false), 1);
                }
            }
            const std::vector<Piece> pieces = replay(s);
            Recs want;
            if (reverse) {
                // Tag 1 is at index 0.
                for (uint32_t tag : c.reverse) want.push_back(written[tag - 1]);
            } else {
                want = written;
            }
            EXPECT_EQ(records(pieces), want) << (reverse ? "reverse" : "forward");
            // Every piece of a record carries its type and value, and the
            // running total counts what came before it.
            uint32_t total = 0;
            for (const Piece& p : pieces) {
                EXPECT_EQ(p.value, p.type);
                EXPECT_EQ(p.total, total);
                total += (uint32_t)p.bytes.size();
            }
        }
    }
}

TEST_F(Streams, GroupFlags) {
    ASSERT_EQ(open_store(false), 1);
    TempStream* s = stream();
    ASSERT_EQ(s->setGrouping(true), 1);
    for (const char* text : {"first", "middle", "last"}) write(s, text);
    ASSERT_EQ(s->setGrouping(false), 1);
    ASSERT_EQ(s->setGrouping(true), 1);
    write(s, "alone");
    ASSERT_EQ(s->setGrouping(false), 1);
    write(s, "ungrouped");
    const std::vector<Piece> pieces = replay(s);
    // GROUPED says that another member follows and FOLLOWER that one came before. Closing the
    // group takes GROUPED from its last record, so a group of one ends with neither flag, just
    // like an ungrouped record.
    const uint8_t want[] = {TEMP_SLOT_GROUPED, TEMP_SLOT_GROUPED | TEMP_SLOT_FOLLOWER, TEMP_SLOT_FOLLOWER, 0, 0};
    ASSERT_EQ(pieces.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pieces[i].flags, want[i]) << pieces[i].bytes;
}

TEST_F(Streams, ACallbackThatTakesFewerBytesFailsTheReplay) {
    for (bool reverse : {false, true}) {
        for (bool under_trap : {true, false}) {
            SCOPED_TRACE(testing::Message() << (reverse ? "reverse" : "forward") << (under_trap ? ", trapped" : ""));
            reopen(reverse);
            // The log is one static object shared by all rounds, so codes of the round before
            // would be counted again.
            clear_log();
            TempStream* s = stream();
            // The second and third record each run over a page end, which makes five pieces in
            // all; the replay has to stop with two still to come.
            for (uint32_t tag = 1; tag <= 3; ++tag) write(s, record_bytes(tag, 3000));
            Collector c;
            // The third piece, counted from 0. Forward it is the end of record 2; in reverse,
            // after the two pieces of record 3, it is the beginning of record 2.
            c.short_at = 2;
            if (under_trap) {
                EXPECT_EQ(trapped([&] { (void)s->replay(0, 0, 0, collect, &c, nullptr); }), TEMP_FATAL_FAILED);
            } else {
                EXPECT_EQ(s->replay(0, 0, 0, collect, &c, nullptr), 0);
            }
            // The collector stores a piece before it answers one byte short, so the refused piece
            // is included and no later one was handed out.
            EXPECT_EQ(c.pieces.size(), 3u);
            EXPECT_EQ(log().fatal_codes, std::vector<int>{TEMP_FATAL_FAILED});
        }
    }
}

// One record of a stream replayed alone, over the pages it spans, while
// the stream is still written; then the stream emptied in place.
TEST_F(Streams, OneRecordReplayedAloneAndTheStreamClearedInPlace) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse store" : "forward store");
        reopen(reverse);
        TempStream* s = stream();
        write(s, "before", 1, 7);
        ASSERT_EQ(s->beginRecord(2, 9, 0), 1);
        // Must be read between begin and append, while the append position is still the record's
        // first slot.
        const TempRecordPosition long_one = s->appendPosition();
        // Behind "before" page 0 has room for 4068 bytes; 4082 and 850 follow on the next two
        // pages, hence the three pieces expected below.
        ASSERT_EQ(s->appendBytes(record_bytes(3, 9000).data(), 9000), 1);
        write(s, "after", 3, 11);
        const TempRecordPosition last = s->appendPosition();
        const struct {
            TempRecordPosition at;
            Recs records;
            size_t pieces;
        } cases[] = {
            {TempRecordPosition{0, 1}, Recs{"before"}, 1},
            {long_one, Recs{record_bytes(3, 9000)}, 3},
            {last, Recs{"after"}, 1},
        };
        for (const auto& c : cases) {
            Collector got;
            ASSERT_EQ(s->replayRecord(c.at, collect, &got, nullptr), 1);
            EXPECT_EQ(records(got.pieces), c.records);
            ASSERT_EQ(got.pieces.size(), c.pieces);
            uint32_t total = 0;
            for (const Piece& p : got.pieces) {
                // Replayed alone, a record counts its total from 0 instead of from the start of
                // the stream.
                EXPECT_EQ(p.total, total);
                total += (uint32_t)p.bytes.size();
            }
        }
        // The stream goes on where it was.
        write(s, "later", 4);
        Collector all;
        ASSERT_EQ(s->replay(0, 0, 0, collect, &all, nullptr), 1);
        EXPECT_EQ(records(all.pieces).size(), 4u);
        // A place that holds no record's beginning fails through the handler.
        clear_log();
        Collector none;
        // Slot 1 of the next page does exist but holds a continuation, so it is refused just like
        // page 99, which the stream does not have.
        EXPECT_EQ(s->replayRecord(TempRecordPosition{long_one.page_index + 1, 1}, collect, &none, nullptr), 0);
        EXPECT_EQ(s->replayRecord(TempRecordPosition{99, 1}, collect, &none, nullptr), 0);
        EXPECT_TRUE(none.pieces.empty());
        // One code for each refused call; without a trap the handler lets them return 0.
        EXPECT_EQ(log().fatal_codes, (std::vector<int>{TEMP_FATAL_FAILED, TEMP_FATAL_FAILED}));
        // Clear frees every page but the first and keeps the identity.
        const int32_t identity = s->identity();
        const uint32_t in_use = pages_in_use();
        // With a single page clear() would have nothing to free and the count below would prove
        // nothing.
        ASSERT_GT(s->pageCount(), 1);
        const uint32_t freed = (uint32_t)s->pageCount() - 1;
        ASSERT_EQ(s->clear(), 1);
        EXPECT_EQ(s->pageCount(), 1);
        EXPECT_EQ(pages_in_use(), in_use - freed);
        EXPECT_EQ(s->identity(), identity);
        EXPECT_TRUE(replay(s).empty());
        write(s, "fresh");
        EXPECT_EQ(records(replay(s)), Recs{"fresh"});
    }
}

TEST_F(Streams, RegisteredStreamsNeverReplayTheirLeadingRecord) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse store" : "forward store");
        reopen(reverse);
        // Not entered in streams_: the store's registry keeps it, and the store destroys it
        // further down.
        TempStream* s = store_.createRegisteredStream(0x11223344, -2);
        ASSERT_NE(s, nullptr);
        const uint32_t id = (uint32_t)s->identity();
        EXPECT_EQ(store_.registry->count(), 1u);
        // The begun empty record takes the first text.
        ASSERT_EQ(s->appendText("first"), 1);
        write(s, record_bytes(2, 5000));
        // Slot 1 is the leading record, so slot 2 is "first". The mark is set to show that
        // replayStream hands the record out all the same.
        ASSERT_EQ(s->markRecordDeleted(TempRecordPosition{0, 2}, 1), 1);
        ASSERT_EQ(s->finish(), 1);
        Collector c;
        ASSERT_EQ(store_.replayStream(id, collect, &c, nullptr), 1);
        // Oldest first whatever the store's direction, deleted marks unread.
        EXPECT_EQ(records(c.pieces), (Recs{"first", record_bytes(2, 5000)}));
        TempRecordInfo r{};
        ASSERT_EQ(s->readRecordAt(TempRecordPosition{0, 1}, nullptr, &r), 1);
        // The two numbers given at creation, four bytes each with the low byte first: 0x11223344
        // is 44 33 22 11 and -2 is FE FF FF FF.
        EXPECT_EQ(std::string((const char*)r.data, r.length), std::string("\x44\x33\x22\x11\xFE\xFF\xFF\xFF", 8));
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.value, 0u);
        // Reset keeps the identity and the leading record.
        ASSERT_EQ(s->reset(), 1);
        EXPECT_EQ((uint32_t)s->identity(), id);
        // No beginRecord is needed, as reset begins an empty record behind the leading one, just
        // as creation does.
        ASSERT_EQ(s->appendText("again"), 1);
        // The collector only adds pieces, so those of the first replay have to go.
        c.pieces.clear();
        ASSERT_EQ(store_.replayStream(id, collect, &c, nullptr), 1);
        EXPECT_EQ(records(c.pieces), Recs{"again"});
        // A stream destroyed by its user leaves the registry.
        TempStream* other = store_.createRegisteredStream(1, 1);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(store_.registry->count(), 2u);
        // Destroying a stream takes it out of the registry, so the store will not destroy it a
        // second time; the first stream stays listed.
        TempStream::destroy(other);
        EXPECT_EQ(store_.registry->count(), 1u);
        EXPECT_TRUE(store_.registry->contains(id));
        clear_log();
        // An id that no registered stream has fails through the handler and hands out nothing.
        EXPECT_EQ(store_.replayStream(id + 1000, collect, &c, nullptr), 0);
        EXPECT_EQ(log().fatal_codes, std::vector<int>{TEMP_FATAL_FAILED});
        store_.destroyRegisteredStreams();
        EXPECT_TRUE(store_.registry->isEmpty());
    }
}

// R1 on page 0, R2 over pages 0 and 1, R3 on page 1 (the append page); a
// saved position of R1 or R2 takes the stream to page 0 and back.
TEST_F(Streams, DeletedMarksAndReadsAtSavedPositions) {
    for (size_t cache : {kOneBuffer, (size_t)0}) {
        SCOPED_TRACE(cache);
        reopen(false, false, cache);
        TempStream* s = stream();
        // A record's position is taken once it is begun.
        ASSERT_EQ(s->beginRecord(1, 0, 0), 1);
        const TempRecordPosition r1 = s->appendPosition();
        ASSERT_EQ(s->appendText("R1"), 1);
        ASSERT_EQ(s->beginRecord(1, 0, 0), 1);
        const TempRecordPosition r2 = s->appendPosition();
        const std::string two = record_bytes(2, 10000);
        ASSERT_EQ(s->appendBytes(two.data(), (uint32_t)two.size()), 1);
        EXPECT_EQ(r1, (TempRecordPosition{0, 1}));
        EXPECT_EQ(r2, (TempRecordPosition{0, 2}));
        write(s, "R3");
        EXPECT_EQ(s->pageCount(), 3);

        ASSERT_EQ(s->markRecordDeleted(r2, 1), 1);
        EXPECT_TRUE(s->atAppendPage());
        // The record lies in three pieces of 4072, 4082 and 1846 bytes, and the slot of each
        // counts as deleted along with its data.
        EXPECT_EQ(s->deletedBytes(), 10000u + 3 * TEMP_SLOT_SIZE);
        for (int32_t page = 0; page < 3; ++page) {
            int deleted = -1;
            TempRecordInfo r{};
            // On page 0 the record comes after R1 and has slot 2; on the two pages it continues on
            // it has slot 1. The mark must be found on every piece, not just the first.
            const uint16_t slot = page == 0 ? 2 : 1;
            ASSERT_EQ(s->readRecordAt(TempRecordPosition{page, slot}, &deleted, &r), 1);
            EXPECT_EQ(deleted, 1) << page;
        }
        std::vector<Piece> pieces = replay(s);
        EXPECT_EQ(records(pieces), (Recs{"R1", "R3"}));
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(pieces[1].total, 2u + 10000u);  // the deleted record still counts

        // Without going back the stream stays where the mark ended.
        ASSERT_EQ(s->markRecordDeleted(r1, 0), 1);
        // R1 is on page 0 while the stream appends on page 2, so the stream is now away from its
        // append page.
        EXPECT_EQ(s->chain()->currentIndex(), 0);
        EXPECT_FALSE(s->atAppendPage());
        // Written without any step back: beginRecord has to return to the append page itself, or
        // R4 would land on page 0 behind records long finished.
        write(s, "R4");
        EXPECT_EQ(records(replay(s)), (Recs{"R3", "R4"}));

        // Positions that hold nothing.
        for (TempRecordPosition bad : {TempRecordPosition{3, 1}, TempRecordPosition{-1, 1}, TempRecordPosition{0, 0},
                                       TempRecordPosition{0, 3}, TempRecordPosition{1, 0x1FFF}}) {
            // In turn: a page past the last, a negative page, slot 0 where slots begin at 1, a
            // third slot on a page with two, and a slot far beyond the directory. Each is refused
            // with 0.
            EXPECT_EQ(s->readRecordAt(bad, nullptr, nullptr), 0);
            EXPECT_EQ(s->markRecordDeleted(bad, 1), 0);
        }
        // The refused marks must have changed nothing.
        EXPECT_EQ(records(replay(s)), (Recs{"R3", "R4"}));
    }
}

// Every way of leaving the append page, with the page then read back from
// the file (one buffer) or from the cache: the records written before and
// after all survive.
TEST_F(Streams, TheAppendPageSurvivesEveryMoveAwayFromIt) {
    struct Case {
        const char* what;
        // Moves the stream off its append page, or writes that page out, by one of its own calls.
        std::function<void(TempStream*)> away;
        std::vector<std::string> gone;  // records the move deletes
    };
    const std::vector<Case> cases = {
        {"read at a position", [](TempStream* s) { ASSERT_EQ(s->readRecordAt({0, 1}, nullptr, nullptr), 1); }, {}},
        {"mark deleted, back", [](TempStream* s) { ASSERT_EQ(s->markRecordDeleted({0, 1}, 1), 1); }, {"R1"}},
        {"mark deleted, staying", [](TempStream* s) { ASSERT_EQ(s->markRecordDeleted({0, 1}, 0), 1); }, {"R1"}},
        {"replay", [](TempStream* s) { (void)replay(s); }, {}},
        {"flush, then read", [](TempStream* s) {
             ASSERT_EQ(s->flushPage(), 1);
             // Position {0, 2} is the long second record, which begins on the first page while the
             // append page is the second.
             ASSERT_EQ(s->readRecordAt({0, 2}, nullptr, nullptr), 1);
         }, {}},
        {"finish", [](TempStream* s) { ASSERT_EQ(s->finish(), 1); }, {}},
    };
    for (size_t cache : {kOneBuffer, (size_t)0}) {
        for (bool reverse : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.what << ", cache " << cache << (reverse ? ", reverse" : ""));
                reopen(reverse, false, cache);
                TempStream* s = stream();
                // A second stream shares the one buffer.
                TempStream* other = stream();
                // R1 and the start of the second record are on page 0, its end and R3 on page 1,
                // so a read at page 0 really leaves the append page.
                write(s, "R1");
                write(s, record_bytes(2, 5000));
                write(s, "R3");
                // With one buffer, writing here pushes the first stream's unfinished page out to
                // the file even before the move under test.
                write(other, "other");
                c.away(s);
                // Follows the move directly; if the append page were not fetched back with all its
                // changes, R3 or R4 would be missing from the replay.
                write(s, "R4");
                write(s, record_bytes(5, 5000));
                Recs want;
                for (const std::string& r : {std::string("R1"), record_bytes(2, 5000), std::string("R3"),
                                             std::string("R4"), record_bytes(5, 5000)}) {
                    if (std::find(c.gone.begin(), c.gone.end(), r) == c.gone.end()) want.push_back(r);
                }
                // No record is grouped here, so the reverse order is the written one turned round.
                if (reverse) std::reverse(want.begin(), want.end());
                EXPECT_EQ(records(replay(s)), want);
                // Neither stream may have written into the other's page while they took turns in
                // the buffer.
                EXPECT_EQ(records(replay(other)), Recs{"other"});
            }
        }
    }
}

TEST_F(Streams, ResetEmptiesTheStreamAndFreesItsPages) {
    ASSERT_EQ(open_store(true), 1);
    TempStream* s = stream();
    // Includes the one page a new stream starts with, which is also what a reset leaves.
    const uint32_t in_use = pages_in_use();
    s->markUnitStart();
    s->setSuppressed(true);
    // The store was opened without the suppression option, so the suppressed record is stored
    // whole, over five pages.
    write(s, record_bytes(1, 20000));
    EXPECT_GT(pages_in_use(), in_use);
    ASSERT_EQ(s->reset(), 1);
    EXPECT_EQ(pages_in_use(), in_use);
    // Suppression and the unit start were set above to prove that reset clears them as well as the
    // records.
    EXPECT_EQ(s->mode(), 0);
    EXPECT_EQ(s->appendedBytes(), 0u);
    EXPECT_EQ(s->pageCount(), 1);
    EXPECT_TRUE(replay(s).empty());
    write(s, "fresh");
    EXPECT_EQ(records(replay(s)), Recs{"fresh"});
}

// The hook: its open sees the message callback and sets the handle; a 0
// from it fails the open with 1; close is called only with a handle.
struct HookLog {
    int opens = 0;
    int closes = 0;
    void* closed_handle = nullptr;
    // What hook_open answers; together with set_handle it covers a failing open that still leaves
    // a handle.
    int open_result = 1;
    bool set_handle = true;
    ToolMessageCallback seen = nullptr;
};
// Global because hook_open gets no context pointer to find its log by. Its address also serves as
// the handle, so the close can be checked to receive the same one.
HookLog g_hook;

int hook_open(ToolMessageCallback message, void** handle) {
    ++g_hook.opens;
    g_hook.seen = message;
    if (g_hook.set_handle) *handle = &g_hook;
    return g_hook.open_result;
}
int hook_close(void* handle) {
    ++g_hook.closes;
    g_hook.closed_handle = handle;
    return 1;
}
// This and the two below fill the entries of the hook that the test does not look at, each with
// the signature its entry needs.
int nothing(void*) { return 1; }
int nothing_page(void*, int32_t, void*) { return 1; }
int nothing_write(void*, int32_t, const void*) { return 1; }

TEST_F(Streams, TheHookIsOpenedAndClosedWithTheStore) {
    const TempStoreIo hook{hook_open, hook_close, nothing_page, nothing_write, nothing, nothing, nothing, nothing,
                           0,         0};
    struct Case {
        int open_result;
        bool set_handle;
        bool trap;
    };
    // Success with and without a handle, then failure with a handle under the trap and without it,
    // then failure with no handle.
    const Case cases[] = {{1, true, false}, {1, false, false}, {0, true, true}, {0, true, false}, {0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.open_result << c.set_handle << c.trap);
        g_hook = HookLog{};
        g_hook.open_result = c.open_result;
        g_hook.set_handle = c.set_handle;
        clear_log();
        // Stays -1 when the trap is taken, since open then does not return; that is why the answer
        // is compared only in the other cases.
        int opened = -1;
        if (c.trap) {
            EXPECT_EQ(trapped([&] { opened = open_store(false, false, 0, &hook); }),
                      c.open_result ? 0 : TEMP_FATAL_FAILED);
        } else {
            opened = open_store(false, false, 0, &hook);
        }
        if (!c.trap || c.open_result) {
            EXPECT_EQ(opened, c.open_result);
        }
        EXPECT_EQ(g_hook.opens, 1);
        // open_store passes log_error as the store's message callback, and the hook must be given
        // that very function.
        EXPECT_EQ(g_hook.seen, &vostras_test::log_error);
        EXPECT_EQ(log().fatal_codes, c.open_result ? std::vector<int>{} : std::vector<int>{TEMP_FATAL_FAILED});
        store_.close();
        // The handle decides, not the answer: an open that failed after setting a handle still
        // gets its one close, and a successful open without a handle gets none.
        EXPECT_EQ(g_hook.closes, c.set_handle ? 1 : 0);
        if (c.set_handle) {
            EXPECT_EQ(g_hook.closed_handle, &g_hook);
        }
        EXPECT_EQ(store_.callbacks, nullptr);
        EXPECT_EQ(tmp_files(), 0u);
    }
}

TEST_F(Streams, StatisticsBalanceWhenEveryStreamIsGone) {
    ASSERT_EQ(open_store(false, false, 0, nullptr, 1), 1);
    // Created directly and not through stream(), as this test destroys it by hand and TearDown
    // must not do so again.
    TempStream* plain = store_.createStream(TEMP_POOL_STREAMS);
    ASSERT_NE(plain, nullptr);
    write(plain, record_bytes(1, 30000));
    TempStream* registered = store_.createRegisteredStream(7, 0);
    ASSERT_NE(registered, nullptr);
    write(registered, record_bytes(2, 9000));
    TempStream::destroy(plain);
    // The registered stream is still alive here; closing the store has to release its pages too
    // for the numbers to balance.
    store_.close();
    ASSERT_EQ(log().infos.size(), 4u);
    EXPECT_EQ(log().infos[0].substr(0, 8), "ID 8018:");
    // Skips the 8 characters of "ID 8018:", because the two messages differ in their number and
    // only the arguments must agree.
    EXPECT_EQ(log().infos[0].substr(8), log().infos[1].substr(8));  // allocated == released
    EXPECT_EQ(log().infos[2], id_text(8020, {"0"}));
    EXPECT_TRUE(log().errors.empty()) << log().errors[0];
}

}  // namespace

namespace {

// Calls a stream refuses or takes in a way that keeps its pages sound.
TEST_F(Streams, MisuseIsRefusedWithoutTouchingThePage) {
    ASSERT_EQ(open_store(false), 1);
    TempStream* s = stream();
    // Bytes with no record begun would belong to none.
    for (bool under_trap : {true, false}) {
        clear_log();
        if (under_trap) {
            EXPECT_EQ(trapped([&] { (void)s->appendText("orphan"); }), TEMP_FATAL_FAILED);
        } else {
            // Without a trap the same misuse comes back as 0, with the same code logged.
            EXPECT_EQ(s->appendText("orphan"), 0);
        }
        EXPECT_EQ(log().fatal_codes, std::vector<int>{TEMP_FATAL_FAILED});
    }
    clear_log();
    // A size hint an empty page cannot meet leaves no empty page behind.
    ASSERT_EQ(s->beginRecord(1, 0, 5000), 1);
    // No page can offer 5000 bytes, so the record begins on the empty first page instead of moving
    // on.
    EXPECT_EQ(s->appendPosition(), (TempRecordPosition{0, 1}));
    EXPECT_EQ(s->pageCount(), 1);
    // Nothing to discard, no group to close.
    EXPECT_EQ(s->discardLastRecords(3), 1);
    EXPECT_EQ(s->setGrouping(false), 1);
    // The record begun above has no bytes but still counts as one; with no unit start in the
    // stream the discard left it alone.
    EXPECT_EQ(records(replay(s)), Recs{""});
    EXPECT_TRUE(log().fatal_codes.empty());
    // A replay without a callback fails like one that takes too little, and
    // bytes from nowhere are refused.
    EXPECT_EQ(s->replay(0, 0, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s->appendBytes(nullptr, 5), 0);
    // One code from the replay without a callback and one from the null bytes.
    EXPECT_EQ(log().fatal_codes, (std::vector<int>{TEMP_FATAL_FAILED, TEMP_FATAL_FAILED}));
    EXPECT_EQ(records(replay(s)), Recs{""});
}

}  // namespace

namespace {

// The bytes of a flushed page as the cache holds them.
TEST_F(Streams, ThePageLayout) {
    ASSERT_EQ(open_store(false), 1);
    TempStream* s = stream();
    s->markUnitStart();
    s->setSuppressed(true);
    write(s, "abc", 7, 0x01020304);
    s->setSuppressed(false);
    ASSERT_EQ(s->setGrouping(true), 1);
    write(s, "de", 8, 0xA0B0C0D0);
    // The test reads the page from the cache, so the stream has to hand over what it holds first.
    ASSERT_EQ(s->flushPage(), 1);
    uint8_t page[TEMP_PAGE_SIZE];
    ASSERT_TRUE(store_.pages->cache()->readPage(page, s->chain()->currentPage(), TEMP_POOL_STREAMS));
    // The first two bytes are the end of the data, low byte first: the 6-byte header and 5 bytes
    // of text make 11. The texts follow each other with nothing between them.
    const uint8_t header[] = {11, 0, 1, 0, 2, 0, 'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(std::vector<uint8_t>(page, page + sizeof header), std::vector<uint8_t>(header, header + sizeof header));
    // Slots grow down from the end of the page, so slot 1 is the last 8 bytes and slot 2 lies
    // before it. Each holds the data's offset in two bytes, the type, the flags and the value in
    // four bytes, low byte first. "de" begins at 6 + 3 = 9, and it shows GROUPED because its group
    // is still open.
    const uint8_t slots[] = {9, 0, 8, TEMP_SLOT_GROUPED, 0xD0, 0xC0, 0xB0, 0xA0,  // slot 2, at 4080
                             6, 0, 7, TEMP_SLOT_SUPPRESSED | TEMP_SLOT_UNIT_START, 4, 3, 2, 1};
    EXPECT_EQ(std::vector<uint8_t>(page + TEMP_PAGE_SIZE - 16, page + TEMP_PAGE_SIZE),
              std::vector<uint8_t>(slots, slots + sizeof slots));
}

}  // namespace
