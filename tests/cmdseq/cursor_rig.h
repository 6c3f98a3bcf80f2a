// Test equipment for the cursor layer: a cursor as an open leaves it (open,
// prefetching allowed, a server handle), optionally listed on a connection
// of the request rig (request_rig.h), with a column layout of given types;
// and the items a server's row list is made of. The cursor gives up what it
// owns, and leaves the connection's list, when the test ends.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_cursor.h"
#include "cmdseq/cs_prefetch.h"
#include "cmdseq/cs_row_cache.h"
#include "cmdseq/cs_values.h"
#include "tests/cmdseq/request_rig.h"

namespace csrig {

inline Bytes le(uint64_t value, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return b;
}

// Items of a row list (value tags of cs_values.h).
inline Item v_int(int32_t v) { return wire::item(112, le(static_cast<uint32_t>(v), 4)); }
inline Item v_text(const std::string& s) { return wire::text_item(107, s); }
inline Item v_null() { return wire::item(CS_TAG_VALUE_NULL); }
inline Item v_missing() { return wire::item(CS_TAG_VALUE_MISSING); }
inline Item v_full_length(uint32_t n) { return wire::item(CS_TAG_FULL_LENGTH, le(n, 4)); }
inline Item row_end() { return wire::item(132, {0}); }
// A row-end item announcing a status record, the record, and the item that
// follows it.
inline std::vector<Item> row_status(int32_t code, const char* state = "02000") {
    return {wire::item(132, {1}), rec(code, state, state, state), wire::text_item(135, "row")};
}
inline std::vector<Item> cat(std::vector<Item> a, const std::vector<Item>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Rows, the end of the row list, then a done header and no values.
inline std::vector<Item> prefetch_reply(const std::vector<Item>& rows) {
    return cat(rows, {end(), done(), end()});
}

struct Column {
    int16_t type;
    uint32_t prefetch_length = 0;
    int16_t subtype = 0;
};

class TestCursor {
public:
    a_cmdseq_cursor c{};

    explicit TestCursor(a_cmdseq_env* env, uint32_t handle = 7) {
        c.env = env;
        c.handle = handle;
        c.state_flags = CS_CURSOR_OPEN;
        c.fetch_flags = CS_FETCH_PREFETCH_ON;
        c.cache_lead = 1;
    }
    ~TestCursor() {
        if (conn_ != nullptr && (conn_->flags & CS_CONN_CONNECTED)) {
            if (conn_->streaming_cursor == &c) conn_->streaming_cursor = nullptr;
            i_cs_RemoveCursor(conn_, &c);
        }
        i_cs_ReleaseCursorResources(nullptr, &c);
    }
    TestCursor(const TestCursor&) = delete;
    TestCursor& operator=(const TestCursor&) = delete;

    // Listed on the connection, as a successful open leaves it.
    void list_on(a_cmdseq_conn* conn) {
        conn_ = conn;
        ASSERT_TRUE(i_cs_AddCursor(conn, &c));
    }
    // A layout of the columns, each sent, in order.
    void layout(const std::vector<Column>& columns) {
        c.result_columns = c.columns_in_use = static_cast<uint16_t>(columns.size());
        ASSERT_EQ(i_cs_AllocColumns(&c), CS_REQ_OK);
        for (size_t i = 0; i < columns.size(); ++i) {
            a_cmdseq_column& k = c.columns[i];
            k.type = columns[i].type;
            k.subtype = columns[i].subtype;
            k.prefetch_length = columns[i].prefetch_length;
            k.prefetch_index = static_cast<int16_t>(i);
            k.flags = 0;
        }
        c.prefetched_columns = static_cast<uint16_t>(columns.size());
    }
    // A cache for a prefetch of `rows` rows: the rows a reply may bring.
    bool cache(uint32_t rows) {
        c.prefetch_requested = static_cast<uint16_t>(rows);
        return i_cs_RowCacheCreate(&c, rows, c.prefetched_columns);
    }
    // Stores a row of the values (each in the slot or a block of its own by
    // its size) in the next free slot and commits it.
    bool store(const std::vector<Bytes>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            uint8_t* to = nullptr;
            const auto n = static_cast<uint32_t>(values[i].size());
            if (!i_cs_RowCachePlaceValue(&c, static_cast<uint16_t>(i), n, n, false, false, &to)) {
                i_cs_RowCacheClearSlot(&c);
                return false;
            }
            if (n != 0) memcpy(to, values[i].data(), n);
        }
        return i_cs_RowCacheCommit(&c);
    }
    uint16_t cached() const { return c.row_cache != nullptr ? c.row_cache->rows_cached : 0; }

    // The oldest row's value of a column: its bytes, or "NULL"/"MISSING".
    struct Value {
        uint8_t flags = 0;
        Bytes bytes;
        uint32_t full = 0;
    };
    bool head_value(uint16_t column, Value* out) const {
        uint32_t stored = 0;
        const uint8_t* data = nullptr;
        out->full = 0;
        if (!i_cs_RowCacheValue(&c, column, &stored, &out->full, &data, &out->flags)) return false;
        out->bytes = data != nullptr ? Bytes(data, data + stored) : Bytes();
        return true;
    }

private:
    a_cmdseq_conn* conn_ = nullptr;
};

// A connection of the request rig with a cursor listed on it (handle 7).
class CursorTest : public ::testing::Test {
protected:
    std::unique_ptr<Rig> rig;
    std::unique_ptr<TestCursor> cursor;
    void SetUp() override {
        rig = std::make_unique<Rig>();
        cursor = std::make_unique<TestCursor>(&rig->env);
        cursor->list_on(rig->conn);
    }
    void TearDown() override {
        cursor.reset();
        rig.reset();
    }
    a_cmdseq_cursor& c() { return cursor->c; }
    a_cmdseq_status* status() { return &rig->status; }
};

}  // namespace csrig
