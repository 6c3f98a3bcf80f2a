// The rig of the record streams' tests: a store opened on the temporary
// store's rig (temp_store_rig.h: logged callbacks, the tools' fatal handler,
// a folder of the test's own), a replay callback that collects every piece
// it is handed (or consumes one byte less at a chosen piece), and record
// bytes that show their record and offset.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/vostras/temp_store_rig.h"
#include "vostras/temp_store.h"

namespace vostras_test {

struct Piece {
    std::string bytes;
    uint8_t type = 0;
    uint32_t value = 0;
    uint8_t flags = 0;  // the slot flags the descriptor shows
    TempRecordPosition position;
    uint32_t total = 0;
    uint32_t first = 0, second = 0;
    uint16_t short_value = 0;
    int32_t owner_id = 0;
    std::string owner_name;
};

inline uint8_t flags_of(const TempRecordInfo& r) {
    return (uint8_t)((r.suppressed ? TEMP_SLOT_SUPPRESSED : 0) | (r.unit_start ? TEMP_SLOT_UNIT_START : 0) |
                     (r.continuation ? TEMP_SLOT_CONTINUATION : 0) | (r.continued ? TEMP_SLOT_CONTINUED : 0) |
                     (r.group_follower ? TEMP_SLOT_FOLLOWER : 0) | (r.grouped ? TEMP_SLOT_GROUPED : 0));
}

struct Collector {
    std::vector<Piece> pieces;
    int short_at = -1;  // the piece (0-based) given one byte less
};

inline int collect(void* context, void*, TempRecordInfo* r) {
    auto* c = static_cast<Collector*>(context);
    Piece p;
    p.bytes.assign((const char*)r->data, r->length);
    p.type = r->type;
    p.value = r->value;
    p.flags = flags_of(*r);
    p.position = r->position;
    p.total = r->total;
    p.first = r->first_value;
    p.second = r->second_value;
    p.short_value = r->short_value;
    p.owner_id = r->owner_id;
    p.owner_name = r->owner_name != nullptr ? r->owner_name : "(null)";
    const bool short_one = (int)c->pieces.size() == c->short_at;
    c->pieces.push_back(p);
    return (int)r->length - (short_one ? 1 : 0);
}

// Bytes of record `tag` that also show their offset in it.
inline std::string record_bytes(uint32_t tag, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)('A' + (tag * 7 + i / 61 + i * 13) % 53);
    return s;
}

// A record as the tests compare it: shown by its length and first bytes.
struct Rec {
    std::string bytes;
    Rec(std::string b) : bytes(std::move(b)) {}
    Rec(const char* b) : bytes(b) {}
    friend bool operator==(const Rec&, const Rec&) = default;
    friend void PrintTo(const Rec& r, std::ostream* os) {
        *os << r.bytes.size() << ":" << r.bytes.substr(0, 12);
    }
};
using Recs = std::vector<Rec>;

class StreamTest : public TempStoreTest {
protected:
    void TearDown() override {
        for (TempStream* s : streams_) TempStream::destroy(s);
        store_.close();
        EXPECT_EQ(tmp_files(), 0u);
        TempStoreTest::TearDown();
    }
    // Opens the store: 1 as open answers it.
    int open_store(bool reverse, bool suppression = false, size_t cache_bytes = 0, const TempStoreIo* hook = nullptr,
                   int statistics = 0) {
        return store_.open(ToolMessages(), log_error, log_error, log_info, log_fatal, hook, statistics,
                           suppression ? 1 : 0, reverse ? 1 : 0, cache_bytes, nullptr);
    }
    TempStream* stream() {
        TempStream* s = store_.createStream(TEMP_POOL_STREAMS);
        EXPECT_NE(s, nullptr);
        if (s != nullptr) streams_.push_back(s);
        return s;
    }
    // Begins a record and appends its bytes.
    static void write(TempStream* s, const std::string& bytes, uint8_t type = 1, uint32_t value = 0,
                      uint32_t expected = 0) {
        ASSERT_EQ(s->beginRecord(type, value, expected), 1);
        ASSERT_EQ(s->appendBytes(bytes.data(), (uint32_t)bytes.size()), 1);
    }
    static std::vector<Piece> replay(TempStream* s) {
        Collector c;
        EXPECT_EQ(s->replay(0, 0, 0, collect, &c, nullptr), 1);
        return c.pieces;
    }
    // The records the pieces make, joined piece by piece in replay order.
    static Recs records(const std::vector<Piece>& pieces) {
        Recs out;
        bool open = false;
        for (const Piece& p : pieces) {
            if (open && (p.flags & TEMP_SLOT_CONTINUATION)) out.back().bytes += p.bytes;
            else out.push_back(p.bytes);
            open = (p.flags & TEMP_SLOT_CONTINUED) != 0;
        }
        return out;
    }

    TempStore store_{};
    std::vector<TempStream*> streams_;  // destroyed before the store closes
};

}  // namespace vostras_test
