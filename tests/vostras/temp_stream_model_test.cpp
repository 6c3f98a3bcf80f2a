// The record streams against a model: two streams of one store take random
// sequences of records (appends of 0 to 20,000 bytes, in one or several
// pieces), grouping turned on and off, unit starts, discards, deleted
// marks, suppression, reads at saved positions and resets, and every replay
// in the store's direction is checked record by record against the list of
// reference records: bytes, type, value, the first piece's suppressed and
// unit-start flags, and the running total. With a one-buffer cache (every
// page goes through the file) and the default one, in both directions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/vostras/temp_stream_rig.h"

using vostras_test::Collector;
using vostras_test::collect;
using vostras_test::Piece;

namespace {

// Cache size in bytes, below the 4096 of a single page; the test passes 0 instead to get the
// default cache.
constexpr size_t kOneBuffer = 1000;
// 1,048,576 bytes. Once a stream's model has counted more than this, the steps that would flush a
// page reset the stream instead, which bounds its growth.
constexpr size_t kResetAbove = 1 << 20;

// What one stream should hold, kept in written order whatever the store's direction; order()
// derives the replay order from it. The flags after the list mirror the state the stream carries
// from one record to the next.
struct Model {
    struct Record {
        std::string bytes;
        uint8_t type;
        uint32_t value;
        int group;  // 0: none
        bool unit;
        bool suppressed;
        bool deleted = false;
        // The slot where the record begins, saved for later reads and deleted marks.
        TempRecordPosition position;
    };
    std::vector<Record> records;
    bool grouping = false;
    int group = 0;  // the open group's id
    int next_group = 1;
    // Stays set until a record is really stored, so a record dropped in between does not use up
    // the unit start.
    bool unit_next = false;
    bool suppressed = false;
    // Bytes stored since the last reset; discards do not lower it.
    size_t bytes = 0;

    // Records in replay order, deleted ones included: groups and ungrouped
    // records newest first, each group in its written order.
    std::vector<const Record*> order(bool reverse) const {
        std::vector<const Record*> out;
        if (!reverse) {
            for (const Record& r : records) out.push_back(&r);
            return out;
        }
        // Each round takes the range [start, end) off the tail and copies it forwards. Group ids
        // 0, 1, 1, 0 give the ranges [3,4), [1,3) and [0,1), so the replay order is records 4, 2,
        // 3, 1. Id 0 is excluded from the inner loop, or neighbouring ungrouped records would be
        // taken for one group.
        size_t end = records.size();
        while (end > 0) {
            size_t start = end - 1;
            const int g = records[start].group;
            while (g != 0 && start > 0 && records[start - 1].group == g) --start;
            for (size_t i = start; i < end; ++i) out.push_back(&records[i]);
            end = start;
        }
        return out;
    }
};

class StreamModel : public vostras_test::StreamTest {
protected:
    // Pairs a stream with its model; the stream belongs to the fixture's streams_, which destroys
    // it.
    struct Run {
        TempStream* stream;
        Model model;
    };

    std::string bytes_for(std::mt19937& rng, size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = (char)(rng() & 0xFF);
        return s;
    }

    // Half the sizes are 0 to 100, three tenths 100 to 4999 and two tenths 5000 to 20,000. The
    // last kind exceeds what one page can hold, so those records always run over pages.
    size_t size_for(std::mt19937& rng) {
        const unsigned kind = rng() % 10;
        if (kind < 5) return rng() % 101;
        if (kind < 8) return 100 + rng() % 4900;
        return 5000 + rng() % 15001;
    }

    // Writes one record and predicts its fate from the model before touching it: stored whole,
    // reduced to a unit marker, or dropped. The model changes only when beginRecord answered 1.
    void write_record(std::mt19937& rng, Run& run) {
        Model& m = run.model;
        const uint8_t type = (uint8_t)(1 + rng() % 26);
        const uint32_t value = (uint32_t)rng();
        const uint32_t hint = rng() % 4 == 0 ? 12 : 0;
        // Suppression drops data only when the stream is suppressed and the store was opened with
        // the option; with the option off it is merely a flag on the slot.
        const bool dropped = m.suppressed && store_.suppression != 0;
        const int began = run.stream->beginRecord(type, value, hint);
        if (dropped && !m.unit_next) {
            ASSERT_EQ(began, 0);
        } else {
            ASSERT_EQ(began, 1);
        }
        // A marker replaces the type but keeps the value handed to beginRecord, and check_replay
        // compares both.
        Model::Record r{"", dropped ? TEMP_RECORD_UNIT_MARKER : type, value, 0, m.unit_next, m.suppressed, false, {}};
        // Taken before the appends, because a long record moves on to further pages while reads
        // and marks need its first piece.
        r.position = run.stream->appendPosition();
        // One or several appends.
        const size_t n = size_for(rng);
        const std::string data = bytes_for(rng, n);
        size_t done = 0;
        while (done < n) {
            // At least one byte and at most what is left, so the loop ends with exactly n bytes
            // appended.
            const size_t piece = rng() % 3 == 0 ? n - done : 1 + rng() % (n - done);
            ASSERT_EQ(run.stream->appendBytes(data.data() + done, (uint32_t)piece), 1);
            done += piece;
        }
        if (n == 0 || rng() % 8 == 0) {
            ASSERT_EQ(run.stream->appendText(""), 1);
        }
        // Nothing was stored, though the appends above still had to succeed; no unit start was
        // pending either, so the model stays as it is.
        if (began == 0) return;
        if (!dropped) r.bytes = data;
        m.unit_next = false;
        if (m.grouping) r.group = m.group;
        m.bytes += r.bytes.size();
        m.records.push_back(r);
    }

    void discard(std::mt19937& rng, Run& run) {
        Model& m = run.model;
        const int n = 1 + (int)(rng() % 3);
        ASSERT_EQ(run.stream->discardLastRecords(n), 1);
        // The n-th unit start from the end, or the first one when fewer.
        int passed = 0;
        // With unit starts at records 2, 5 and 8 and n = 2, cut moves to 8, then 5, and records 5
        // onwards go. With starts at 2 and 5 only and n = 3 it ends at 2, keeping records 0 and 1.
        // Without a unit start it stays at the size and nothing is removed.
        size_t cut = m.records.size();
        for (size_t i = m.records.size(); i-- > 0;) {
            if (m.records[i].unit) {
                cut = i;
                if (++passed == n) break;
            }
        }
        m.records.resize(cut);
    }

    void mark_deleted(std::mt19937& rng, Run& run) {
        Model& m = run.model;
        if (m.records.empty()) return;
        Model::Record& r = m.records[rng() % m.records.size()];
        // The growth of deletedBytes checked below is that of a first mark, so a record is marked
        // once.
        if (r.deleted) return;
        const uint32_t before = run.stream->deletedBytes();
        // 1 asks the stream to return to the page it was on, which is checked; 0 lets it stay
        // where the mark ended.
        const int back = (int)(rng() % 2);
        const int32_t current = run.stream->chain()->currentIndex();
        ASSERT_EQ(run.stream->markRecordDeleted(r.position, back), 1);
        if (back) {
            EXPECT_EQ(run.stream->chain()->currentIndex(), current);
        }
        const uint32_t grown = run.stream->deletedBytes() - before;
        // The bytes and 8 for each of its pieces.
        EXPECT_GE(grown, r.bytes.size() + TEMP_SLOT_SIZE);
        // The model does not know how many pieces a record has, so it asks for at least one slot
        // and a whole number of them: 10,000 bytes in three pieces add 10,024.
        EXPECT_EQ((grown - r.bytes.size()) % TEMP_SLOT_SIZE, 0u);
        r.deleted = true;
    }

    void read_at(std::mt19937& rng, Run& run) {
        Model& m = run.model;
        if (m.records.empty()) return;
        const Model::Record& r = m.records[rng() % m.records.size()];
        TempRecordInfo info{};
        int deleted = -1;
        ASSERT_EQ(run.stream->readRecordAt(r.position, &deleted, &info), 1);
        const std::string piece((const char*)info.data, info.length);
        // A read gives the first piece only, hence the comparison with a prefix; the piece must
        // say it is continued exactly when it is shorter than the record.
        EXPECT_EQ(r.bytes.compare(0, piece.size(), piece), 0);
        EXPECT_EQ(info.continued != 0, piece.size() < r.bytes.size());
        EXPECT_EQ(info.type, r.type);
        EXPECT_EQ(info.value, r.value);
        EXPECT_EQ(deleted, r.deleted ? 1 : 0);
        EXPECT_EQ(info.position, r.position);
    }

    void check_replay(Run& run, const char* when) {
        SCOPED_TRACE(when);
        const bool reverse = store_.reverse != 0;
        Collector c;
        ASSERT_EQ(run.stream->replay(5, 6, 7, collect, &c, nullptr), 1);
        const std::vector<const Model::Record*> walk = run.model.order(reverse);
        // Records as the pieces make them, with their first piece.
        std::vector<std::pair<std::string, const Piece*>> got;
        // A continuation joins the previous entry only if that entry was left open; a stray one
        // starts an entry of its own and so fails the comparison. The stored pointers hold because
        // c.pieces no longer changes.
        bool open = false;
        for (const Piece& p : c.pieces) {
            if (open && (p.flags & TEMP_SLOT_CONTINUATION)) {
                got.back().first += p.bytes;
            } else {
                got.emplace_back(p.bytes, &p);
            }
            open = (p.flags & TEMP_SLOT_CONTINUED) != 0;
        }
        // Both lists, shown when they differ.
        std::string shown = "\nmodel:";
        // A record prints as size/type/group, so 120/t3/g2/u is 120 bytes of type 3 in group 2
        // starting a unit; /d marks a deleted one.
        for (const Model::Record* r : walk) {
            shown += " " + std::to_string(r->bytes.size()) + "/t" + std::to_string(r->type) + "/g" +
                     std::to_string(r->group) + (r->deleted ? "/d" : "") + (r->unit ? "/u" : "");
        }
        shown += "\nreplay:";
        for (const Piece& p : c.pieces) {
            shown += " " + std::to_string(p.bytes.size()) + "/t" + std::to_string(p.type) + "/f" +
                     std::to_string(p.flags) + "@" + std::to_string(p.position.page_index) + "." +
                     std::to_string(p.position.slot);
        }
        SCOPED_TRACE(shown);
        uint32_t total = 0;
        size_t at = 0;
        for (const Model::Record* r : walk) {
            // A deleted record is not handed out, yet its bytes still count in the running total
            // of those after it.
            if (r->deleted) {
                total += (uint32_t)r->bytes.size();
                continue;
            }
            ASSERT_LT(at, got.size()) << "record missing from the replay";
            const auto& [bytes, first] = got[at++];
            ASSERT_EQ(bytes.size(), r->bytes.size());
            EXPECT_TRUE(bytes == r->bytes);
            EXPECT_EQ(first->type, r->type);
            EXPECT_EQ(first->value, r->value);
            EXPECT_EQ((first->flags & TEMP_SLOT_SUPPRESSED) != 0, r->suppressed);
            EXPECT_EQ((first->flags & TEMP_SLOT_UNIT_START) != 0, r->unit);
            EXPECT_EQ(first->total, total);
            EXPECT_EQ(first->first, 5u);
            total += (uint32_t)r->bytes.size();
        }
        EXPECT_EQ(at, got.size()) << "records the model does not hold";
    }

    void run_model(unsigned seed) {
        std::mt19937 rng(seed);
        Run runs[2];
        for (Run& run : runs) run.stream = stream();
        // An ASSERT in a helper returns from that helper only, so the loop has to look for the
        // failure itself.
        for (int step = 0; step < 500 && !HasFatalFailure(); ++step) {
            Run& run = runs[rng() % 2];
            Model& m = run.model;
            const unsigned op = rng() % 100;
            if (op < 45) {
                write_record(rng, run);
            } else if (op < 52) {
                const bool on = !m.grouping;
                ASSERT_EQ(run.stream->setGrouping(on), 1);
                // A new id for every group opened, or order() would merge two groups written side
                // by side.
                if (on) m.group = m.next_group++;
                m.grouping = on;
            } else if (op < 60) {
                run.stream->markUnitStart();
                m.unit_next = true;
            } else if (op < 66) {
                discard(rng, run);
                // A group that lost all its records starts again.
                if (m.grouping && (m.records.empty() || m.records.back().group != m.group)) {
                    // A group cut only in part keeps its id, and later records join what is left
                    // of it.
                    m.group = m.next_group++;
                }
            } else if (op < 74) {
                mark_deleted(rng, run);
            } else if (op < 82) {
                read_at(rng, run);
            } else if (op < 86) {
                m.suppressed = !m.suppressed;
                run.stream->setSuppressed(m.suppressed);
            } else if (op < 96) {
                check_replay(run, "replay");
            } else if (op < 98 || m.bytes > kResetAbove) {
                ASSERT_EQ(run.stream->reset(), 1);
                // Grouping outlives a reset, while suppression and a pending unit start are
                // cleared with the rest of the model; it must be saved before the model is
                // replaced.
                const bool grouping = m.grouping;
                m = Model{};
                m.grouping = grouping;
                m.group = 1000 + step;
                m.next_group = m.group + 1;
            } else {
                ASSERT_EQ(run.stream->flushPage(), 1);
            }
        }
        for (Run& run : runs) check_replay(run, "at the end");
        EXPECT_TRUE(log().fatal_codes.empty());
    }
};

TEST_F(StreamModel, RandomSequencesReplayAsTheReferenceRecords) {
    for (size_t cache : {kOneBuffer, (size_t)0}) {
        for (bool reverse : {false, true}) {
            for (bool suppression : {false, true}) {
                for (unsigned seed = 1; seed <= 4; ++seed) {
                    SCOPED_TRACE(testing::Message() << "cache " << cache << (reverse ? ", reverse" : ", forward")
                                                    << (suppression ? ", suppression" : "") << ", seed " << seed);
                    // Streams go before their store closes, and the list is emptied so that
                    // TearDown does not destroy them again.
                    for (TempStream* s : streams_) TempStream::destroy(s);
                    streams_.clear();
                    store_.close();
                    ASSERT_EQ(open_store(reverse, suppression, cache), 1);
                    // Gives every combination a sequence of its own: seed 1 with cache 1000,
                    // reverse and suppression runs on 7919 + 1000 + 1 + 2 = 8922.
                    run_model(seed * 7919 + (unsigned)cache + (reverse ? 1 : 0) + (suppression ? 2 : 0));
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

}  // namespace
