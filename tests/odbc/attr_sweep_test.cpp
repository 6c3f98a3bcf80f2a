// Every attribute identifier from -10 to 20,000 with edge values through
// every set and get call, on an idle connection, a connected one and a
// statement: each call gives a defined result, a refusal leaves the store,
// the connection's fields and the statement's descriptors as they were, and
// nothing reads memory it should not (run under ASan as an ordinary test).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "odbc/odbc_conn_attr.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_stmt.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::ServerEnv;

// The range takes in negative identifiers, which the 16-bit option calls cannot carry, so the
// sweeps guard those calls with a check for 0 to 0xffff.
constexpr SQLINTEGER kFirst = -10;
constexpr SQLINTEGER kLast = 20000;

// What a refused set must leave alone, as words.
using Snapshot = std::vector<uint64_t>;

// Pointers are compared by address alone: a change inside the block they point to does not show.
uint64_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Into a buffer the sweep keeps: a fresh vector for each of its hundreds of
// thousands of snapshots costs more than the calls it watches.
const Snapshot& snapshot(odbc_handle* h, Snapshot& out) {
    out.clear();
    // Four words per attribute entry are only a starting size. String bytes and descriptor fields
    // may go past it, and the vector then grows; clear() keeps that capacity for the next
    // snapshot.
    out.reserve(8 + 4 * h->attributes.count);
    for (uint32_t i = 0; i < h->attributes.count; ++i) {
        const odbc_attr_entry& e = h->attributes.entries[i];
        out.insert(out.end(), {static_cast<uint64_t>(e.attribute), e.kind, e.value, e.length});
        // One word per byte, so a string replaced by another of the same length still makes the
        // snapshots differ.
        for (uint32_t k = 0; k < e.length; ++k) out.push_back(static_cast<unsigned char>(e.text[k]));
    }
    // Whatever is not a connection is cast to a statement, so an environment handle must not be
    // passed in.
    if (h->type == ODBC_HANDLE_DBC) {
        auto* dbc = static_cast<odbc_dbc*>(h);
        out.insert(out.end(), {dbc->flags, dbc->translation_option, dbc->message_callback,
                               odbc_message_callback_count(), word(dbc->translation_library)});
    } else {
        auto* stmt = static_cast<odbc_stmt*>(h);
        out.insert(out.end(), {static_cast<uint64_t>(stmt->cursor_code), stmt->concurrency, stmt->rowset_size,
                               stmt->max_length, stmt->bind_seen[0], stmt->bind_seen[1]});
        // The descriptor's address is recorded with its fields, so putting another descriptor in
        // the slot shows even when both hold equal values. Each slot must hold a descriptor, as it
        // is read without a null check.
        for (int slot = ODBC_SLOT_APD; slot <= ODBC_SLOT_IRD; ++slot) {
            const odbc_desc* d = stmt->descriptors[slot];
            out.insert(out.end(), {word(d), d->array_size, word(d->array_status), static_cast<uint64_t>(d->bind_type),
                                   word(d->bind_offset), word(d->rows_processed)});
        }
    }
    return out;
}

// Codes such as SQL_INVALID_HANDLE or SQL_NEED_DATA count as failures here.
bool defined(SQLRETURN r) {
    return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO || r == SQL_ERROR || r == SQL_NO_DATA;
}

// Attributes whose value is a string: a valid text or none, never a number
// taken for a pointer.
bool string_attribute(SQLINTEGER a) { return a == SQL_ATTR_TRACEFILE || a == SQL_ATTR_TRANSLATE_LIB; }

class AttributeSweep : public ServerEnv {
protected:
    // With a 64-bit SQLULEN, -5 becomes 0xFFFFFFFFFFFFFFFB, and INT32_MAX + 1 is 2147483648, the
    // first value a signed 32-bit integer cannot hold.
    std::vector<SQLULEN> values() const {
        return {0, 1, ~SQLULEN{0}, static_cast<SQLULEN>(-5), static_cast<SQLULEN>(INT32_MAX) + 1, 2, 16};
    }

    // A failed ASSERT leaves only this function, so the calling test still goes on to its next
    // step.
    void sweep_connection(odbc_dbc* dbc) {
        char text[] = "no-such-translator-library.so";
        Snapshot before, now;
        for (SQLINTEGER a = kFirst; a <= kLast; ++a) {
            SCOPED_TRACE(a);
            std::vector<std::pair<SQLULEN, SQLINTEGER>> sets;
            if (string_attribute(a)) {
                // The lengths stand for the whole text, an empty one, the first three bytes "no-",
                // and a negative length that is not SQL_NTS.
                for (SQLINTEGER length : {SQL_NTS, 0, 3, -5})
                    sets.emplace_back(reinterpret_cast<SQLULEN>(text), length);
                sets.emplace_back(0, SQL_NTS);
            } else {
                for (SQLULEN v : values()) sets.emplace_back(v, SQL_IS_UINTEGER);
            }
            // The baseline for the first value. It is taken again after each accepted set, so a
            // refusal is compared with the state the last accepted value left, not with the state
            // before the whole series.
            snapshot(dbc, before);
            for (const auto& [value, length] : sets) {
                const SQLRETURN r = SQLSetConnectAttr(dbc, a, reinterpret_cast<SQLPOINTER>(value), length);
                ASSERT_TRUE(defined(r)) << r;
                if (r == SQL_ERROR) {
                    ASSERT_EQ(snapshot(dbc, now), before) << value;
                }
                // A callback made of an edge value must never be called.
                if (a == ODBC_ATTR_MESSAGE_CALLBACK) (void)SQLSetConnectAttr(dbc, a, nullptr, 0);
                // Taken after the callback is cleared, so the new baseline does not count a
                // callback that is already gone.
                if (r != SQL_ERROR) snapshot(dbc, before);
                // The identifier narrows to 16 bits in this call: without the lower bound, -10
                // would arrive as 65526 and test some other attribute.
                if (a >= 0 && a <= 0xffff && !string_attribute(a)) {
                    const SQLRETURN r2 = SQLSetConnectOption(dbc, static_cast<SQLUSMALLINT>(a), value);
                    ASSERT_TRUE(defined(r2));
                    if (r2 == SQL_ERROR) {
                        ASSERT_EQ(snapshot(dbc, now), before) << value;
                    }
                    if (a == ODBC_ATTR_MESSAGE_CALLBACK) (void)SQLSetConnectAttr(dbc, a, nullptr, 0);
                    if (r2 != SQL_ERROR) snapshot(dbc, before);
                }
            }
            // Larger than the longest length passed below, 256, and aligned so that a pointer-wide
            // value can be stored in it.
            alignas(8) char buffer[300];
            for (SQLINTEGER length : {0, 1, -1, 256}) {
                SQLINTEGER out = -7;
                ASSERT_TRUE(defined(SQLGetConnectAttr(dbc, a, buffer, length, &out)));
            }
            // With nowhere to put the value, every identifier must be refused, known or not.
            ASSERT_EQ(SQLGetConnectAttr(dbc, a, nullptr, 0, nullptr), SQL_ERROR);
            if (a >= 0 && a <= 0xffff) {
                // This call takes no buffer length, so the buffer itself must have room for
                // whatever is written.
                ASSERT_TRUE(defined(SQLGetConnectOption(dbc, static_cast<SQLUSMALLINT>(a), buffer)));
            }
        }
    }
};

TEST_F(AttributeSweep, ConnectionsIdleAndConnected) {
    start();
    sweep_connection(connection());
    odbc_dbc* dbc = connected();
    sweep_connection(dbc);
    // Still talking to the server.
    EXPECT_EQ(value(dbc, "SELECT 7"), "7");
    // Holds only because each callback set during the sweeps was cleared straight away.
    EXPECT_EQ(odbc_message_callback_count(), 0u);
}

TEST_F(AttributeSweep, Statements) {
    start();
    odbc_dbc* dbc = connected();
    // The second statement is there to lend a real descriptor that belongs to somebody else.
    SQLHSTMT handle = nullptr, other = nullptr;
    ASSERT_EQ(odbc_stmt_alloc(dbc, &handle), SQL_SUCCESS);
    ASSERT_EQ(odbc_stmt_alloc(dbc, &other), SQL_SUCCESS);
    auto* stmt = static_cast<odbc_stmt*>(handle);
    int not_a_handle = 0;
    // The last two values are for attributes that take a descriptor handle: the address of a plain
    // int, readable but no handle, and a live descriptor owned by the other statement.
    std::vector<SQLULEN> edge{0,
                              1,
                              ~SQLULEN{0},
                              static_cast<SQLULEN>(-5),
                              static_cast<SQLULEN>(INT32_MAX) + 1,
                              2,
                              16,
                              reinterpret_cast<SQLULEN>(&not_a_handle),
                              reinterpret_cast<SQLULEN>(static_cast<odbc_stmt*>(other)->descriptors[ODBC_SLOT_ARD])};
    Snapshot before, now;
    for (SQLINTEGER a = kFirst; a <= kLast; ++a) {
        SCOPED_TRACE(a);
        snapshot(stmt, before);
        for (SQLULEN v : edge) {
            const SQLRETURN r = SQLSetStmtAttr(handle, a, reinterpret_cast<SQLPOINTER>(v), 0);
            ASSERT_TRUE(defined(r)) << r;
            if (r == SQL_ERROR) {
                ASSERT_EQ(snapshot(stmt, now), before) << v;
            } else {
                // An accepted value stays set, so later values and identifiers run on a statement
                // that carries all the earlier changes.
                snapshot(stmt, before);
            }
            if (a >= 0 && a <= 0xffff) {
                const SQLRETURN r2 = SQLSetStmtOption(handle, static_cast<SQLUSMALLINT>(a), v);
                ASSERT_TRUE(defined(r2));
                if (r2 == SQL_ERROR) {
                    ASSERT_EQ(snapshot(stmt, now), before) << v;
                } else {
                    snapshot(stmt, before);
                }
            }
        }
        alignas(8) char buffer[300];
        SQLINTEGER out = 0;
        ASSERT_TRUE(defined(SQLGetStmtAttr(handle, a, buffer, sizeof buffer, &out)));
        ASSERT_EQ(SQLGetStmtAttr(handle, a, nullptr, 0, nullptr), SQL_ERROR);
        if (a >= 0 && a <= 0xffff) {
            ASSERT_TRUE(defined(SQLGetStmtOption(handle, static_cast<SQLUSMALLINT>(a), buffer)));
        }
    }
    // The ODBC 2 calls with edge values.
    for (SQLULEN v : edge) {
        (void)SQLParamOptions(handle, v, nullptr);
        // The keyset sizes ODBC names run from 0 down to -3, so -4 lies just outside; concurrency
        // runs from 1 to 4, so 0, 5 and 0xffff are outside as well.
        for (SQLLEN keyset : {SQLLEN{-4}, SQLLEN{-3}, SQLLEN{-1}, SQLLEN{0}, SQLLEN{1}, SQLLEN{INT32_MAX}}) {
            for (SQLUSMALLINT concurrency : {0, 1, 4, 5, 0xffff}) {
                // The rowset size keeps only the low 16 bits of the edge value: -5 arrives as
                // 65531 and 2147483648 as 0. Only the return code is checked here, not the
                // statement's state.
                const SQLRETURN r = SQLSetScrollOptions(handle, concurrency, keyset, static_cast<SQLUSMALLINT>(v));
                ASSERT_TRUE(defined(r));
            }
        }
    }
    // Freed before the other statement, whose descriptor it was offered during the sweep.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, handle), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
    EXPECT_EQ(value(dbc, "SELECT 8"), "8");
}

}  // namespace
