// The attribute store, the growable text buffers and the copy of driver
// texts into application buffers: statement lookups falling back to the
// connection, strings replaced without a leak, pointer-wide values, a buffer
// whose growth failed staying failed without lowering the error, the ODBC
// truncation rules as a table, texts past 32767 bytes cut rather than copied
// by a wrapped length, and a secret wiped before its block is freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/odbc_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using odbc_test::OdbcEnv;
using odbc_test::states;

namespace {

// The buffer's contents through odbc_strbuf_dup; "(null)" when no copy came.
std::string dup_of(odbc_handle* h, const odbc_strbuf& b) {
    char* copy = odbc_strbuf_dup(h, &b);
    if (copy == nullptr) return "(null)";
    std::string text = copy;
    odbc_free(copy);
    return text;
}

}  // namespace

TEST_F(OdbcEnv, StatementLookupsFallBackToTheConnection) {
    odbc_dbc* dbc = new_dbc();
    odbc_stmt* stmt = new_stmt(dbc);
    ASSERT_NE(stmt, nullptr);
    // The defaults kept on the connection, and what it sets later.
    EXPECT_EQ(odbc_attr_value(stmt, SQL_ATTR_MAX_LENGTH), 262144u);
    ASSERT_EQ(odbc_attr_set(dbc, SQL_ATTR_QUERY_TIMEOUT, 30), 0);
    EXPECT_EQ(odbc_attr_value(stmt, SQL_ATTR_QUERY_TIMEOUT), 30u);
    // The statement's own value hides the connection's and leaves it alone.
    ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_QUERY_TIMEOUT, 5), 0);
    EXPECT_EQ(odbc_attr_value(stmt, SQL_ATTR_QUERY_TIMEOUT), 5u);
    EXPECT_EQ(odbc_attr_value(dbc, SQL_ATTR_QUERY_TIMEOUT), 30u);
    // Only statements look further up; nothing found reads 0.
    EXPECT_EQ(odbc_attr_find(dbc, 4711, false), nullptr);
    EXPECT_EQ(odbc_attr_value(stmt, 4711), 0u);
    EXPECT_EQ(odbc_attr_value(env, SQL_ATTR_MAX_LENGTH), 0u);
    // Pointer-wide values keep all their bits.
    const SQLULEN wide = 0x123456789ABCDEF0ull;
    ASSERT_EQ(odbc_attr_set(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, wide), 0);
    EXPECT_EQ(odbc_attr_value(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR), wide);
    EXPECT_EQ(odbc_stmt_drop(stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, StringAttributes) {
    const struct {
        const char* text;
        SQLINTEGER length;
        SQLINTEGER buffer;
        const char* read;
    } cases[] = {
        {"abcdef", SQL_NTS, 16, "abcdef"}, {"abcdef", 3, 16, "abc"},  {"abcdef", SQL_NTS, 4, "abc"},
        {"abcdef", 0, 16, ""},             {nullptr, 5, 16, ""},      {"abcdef", SQL_NTS, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " " + std::to_string(c.length) + " " +
                     std::to_string(c.buffer));
        ASSERT_EQ(odbc_attr_set_string(env, 900, c.text, c.length), 0);
        char out[16];
        memset(out, '#', sizeof out);
        SQLINTEGER length = -1;
        // The whole length, and whether it was cut.
        const size_t stored = c.text == nullptr ? 0 : c.length == SQL_NTS ? strlen(c.text) : size_t(c.length);
        EXPECT_EQ(odbc_attr_get(env, 900, out, c.buffer, &length), strlen(c.read) < stored ? 2 : 1);
        EXPECT_STREQ(out, c.read);
        EXPECT_EQ(length, static_cast<SQLINTEGER>(stored));
    }
    // A buffer length of 0 writes nothing.
    char untouched = '#';
    EXPECT_EQ(odbc_attr_get(env, 900, &untouched, 0, nullptr), 2);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(odbc_attr_set_string(env, 900, "x", -7), -1);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY090"});
    // A plain value over a string frees the string (the leak check at exit
    // would find it otherwise) and reads as the value.
    ASSERT_EQ(odbc_attr_set_string(env, 901, "held", SQL_NTS), 0);
    ASSERT_EQ(odbc_attr_set(env, 901, 77), 0);
    const odbc_attr_entry* e = odbc_attr_find(env, 901, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, nullptr);
    EXPECT_EQ(e->kind, ODBC_ATTR_PLAIN);
    EXPECT_EQ(odbc_attr_value(env, 901), 77u);
}

// Growing the store when memory runs out posts HY001 and keeps what it held.
TEST_F(OdbcEnv, AttributeStoreGrowthFailure) {
    ASSERT_EQ(odbc_attr_set_string(env, 902, "kept", SQL_NTS), 0);
    const uint32_t count = env->attributes.count;
    std::vector<SQLINTEGER> added;
    for (SQLINTEGER id = 1000;; ++id) {
        int r;
        {
            cmdseq_test::FailAt fail(1);
            r = odbc_attr_set(env, id, 1);
        }
        if (r != 0) break;
        added.push_back(id);
        ASSERT_LT(added.size(), 100u);
    }
    EXPECT_EQ(states(env), std::vector<std::string>{"HY001"});
    EXPECT_EQ(env->return_code, SQL_ERROR);
    EXPECT_EQ(env->attributes.count, count + added.size());
    char out[8];
    EXPECT_EQ(odbc_attr_get(env, 902, out, sizeof out, nullptr), 1);
    EXPECT_STREQ(out, "kept");
}

TEST_F(OdbcEnv, TextBuffers) {
    odbc_strbuf b{};
    EXPECT_EQ(odbc_strbuf_set(env, &b, "SELECT", SQL_NTS), 0);
    EXPECT_EQ(odbc_strbuf_cat(env, &b, " 1, 2", 3), 0);
    EXPECT_EQ(odbc_strbuf_cat(env, &b, "", SQL_NTS), 0);
    EXPECT_EQ(odbc_strbuf_cat(env, &b, nullptr, 5), 0);
    EXPECT_STREQ(b.text, "SELECT 1,");
    EXPECT_EQ(b.length, 9u);
    EXPECT_GE(b.capacity, 6u + 1 + 100);  // "SELECT", its NUL and the headroom
    EXPECT_EQ(dup_of(env, b), "SELECT 1,");

    // Growth keeps the text.
    std::string expected = b.text;
    for (int i = 0; i < 500; ++i) {
        const std::string piece = std::to_string(i) + ",";
        ASSERT_EQ(odbc_strbuf_cat(env, &b, piece.c_str(), SQL_NTS), 0);
        expected += piece;
    }
    EXPECT_EQ(std::string(b.text), expected);
    EXPECT_EQ(b.length, expected.size());

    // Bad lengths post HY090: a set leaves the buffer empty, a cat leaves it
    // as it was.
    for (SQLINTEGER bad : {-1, -2, -4}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(odbc_strbuf_cat(env, &b, "x", bad), -1);
        EXPECT_EQ(b.length, expected.size());
        EXPECT_EQ(odbc_strbuf_set(env, &b, "x", bad), -1);
        EXPECT_EQ(b.length, 0u);
        EXPECT_STREQ(b.text, "");
        EXPECT_EQ(odbc_strbuf_set(env, &b, expected.c_str(), SQL_NTS), 0);
    }
    EXPECT_EQ(odbc_strbuf_set(env, &b, nullptr, 4), 0);
    EXPECT_EQ(b.length, 0u);
    odbc_strbuf_free(&b);
    EXPECT_EQ(b.text, nullptr);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(dup_of(env, b), "");
}

// A buffer that cannot grow loses its block, posts HY001, keeps the call at
// SQL_ERROR (the error is not lowered to a warning) and ignores every later
// set or cat.
TEST_F(OdbcEnv, ABufferWhoseGrowthFailedStaysFailed) {
    for (const bool cat : {false, true}) {
        SCOPED_TRACE(cat ? "cat" : "set");
        SQLRETURN rc = odbc_env_enter(env);
        ASSERT_EQ(rc, SQL_SUCCESS);
        odbc_strbuf b{};
        ASSERT_EQ(odbc_strbuf_set(env, &b, "short", SQL_NTS), 0);
        const std::string big(1000, 'x');
        int r;
        {
            cmdseq_test::FailAt fail(1);
            r = cat ? odbc_strbuf_cat(env, &b, big.c_str(), SQL_NTS) : odbc_strbuf_set(env, &b, big.c_str(), SQL_NTS);
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(b.capacity, ODBC_STRBUF_FAILED);
        EXPECT_EQ(b.text, nullptr);
        EXPECT_EQ(env->return_code, SQL_ERROR);
        EXPECT_EQ(states(env), std::vector<std::string>{"HY001"});
        EXPECT_EQ(odbc_strbuf_set(env, &b, "again", SQL_NTS), -1);
        EXPECT_EQ(odbc_strbuf_cat(env, &b, "again", SQL_NTS), -1);
        EXPECT_EQ(b.text, nullptr);
        EXPECT_EQ(b.length, 0u);
        EXPECT_EQ(dup_of(env, b), "");
        odbc_strbuf_free(&b);
    }
}

TEST_F(OdbcEnv, CopyOutFollowsTheTruncationRules) {
    const std::string ten = "0123456789";
    const struct {
        const char* what;
        const char* text;
        SQLINTEGER text_length;
        SQLSMALLINT buffer_length;
        bool with_buffer;
        int result;
        SQLSMALLINT length;
        const char* copied;
        const char* state;
    } cases[] = {
        {"fits with its NUL", ten.c_str(), SQL_NTS, 11, true, 0, 10, "0123456789", nullptr},
        {"one byte short", ten.c_str(), SQL_NTS, 10, true, 1, 10, "012345678", "01004"},
        {"given length", ten.c_str(), 4, 10, true, 0, 4, "0123", nullptr},
        {"room for the NUL only", ten.c_str(), SQL_NTS, 1, true, 1, 10, "", "01004"},
        {"no buffer", ten.c_str(), SQL_NTS, 0, false, 1, 10, nullptr, "01004"},
        {"null text", nullptr, SQL_NTS, 4, true, 0, 0, "", nullptr},
        {"empty text, no buffer", "", SQL_NTS, 0, false, 1, 0, nullptr, "01004"},
        {"negative buffer length", ten.c_str(), SQL_NTS, -1, true, -1, 99, "####", "HY090"},
        {"negative length, no buffer", ten.c_str(), SQL_NTS, -1, false, 1, 10, nullptr, "01004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
        // Exactly the buffer's size on the heap, so a byte past it is caught.
        const size_t size = c.buffer_length > 0 ? static_cast<size_t>(c.buffer_length) : 4;
        std::vector<SQLCHAR> heap(size, '#');
        SQLSMALLINT length = 99;
        const int r = odbc_copy_out_string(env, c.with_buffer ? heap.data() : nullptr, c.buffer_length, &length,
                                           c.text, c.text_length);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(length, c.length);
        if (c.copied != nullptr) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(heap.data()), strnlen(reinterpret_cast<char*>(heap.data()),
                                                                                 heap.size())),
                      c.copied);
        }
        EXPECT_EQ(states(env), c.state ? std::vector<std::string>{c.state} : std::vector<std::string>{});
    }
}

// A text of 32768 bytes or more: the 16-bit length saturates and the copy
// stays inside the buffer.
TEST_F(OdbcEnv, LongTextsAreCutNotWrapped) {
    for (size_t n : {size_t{32767}, size_t{32768}, size_t{40000}, size_t{70000}}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
        const std::string text(n, 'q');
        std::vector<SQLCHAR> buffer(100);
        SQLSMALLINT length = 0;
        EXPECT_EQ(odbc_copy_out_string(env, buffer.data(), 100, &length, text.c_str(), SQL_NTS), 1);
        EXPECT_EQ(length, 32767);
        EXPECT_EQ(strlen(reinterpret_cast<char*>(buffer.data())), 99u);
        EXPECT_EQ(states(env), std::vector<std::string>{"01004"});
        std::vector<SQLCHAR> whole(32767);
        EXPECT_EQ(odbc_copy_out_string(env, whole.data(), 32767, &length, text.c_str(), SQL_NTS), 1);
        EXPECT_EQ(strlen(reinterpret_cast<char*>(whole.data())), 32766u);
    }
}

// The held text is copied out by the same rules, then no copy of it is left
// in the freed block.
TEST_F(OdbcEnv, CopyOutSecretLeavesNoCopy) {
    const char secret[] = "UID=dba;PWD=very-secret-password;ENG=x";
    odbc_strbuf held{};
    ASSERT_EQ(odbc_strbuf_set(env, &held, secret, SQL_NTS), 0);
    char* block = held.text;
    const size_t capacity = held.capacity;
    SQLCHAR out[16];
    SQLSMALLINT length = 0;
    EXPECT_EQ(odbc_copy_out_secret(env, out, sizeof out, &length, &held), 1);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(strlen(secret)));
    EXPECT_STREQ(reinterpret_cast<char*>(out), "UID=dba;PWD=ver");
    EXPECT_EQ(held.text, nullptr);
    EXPECT_EQ(held.length, 0u);
    EXPECT_EQ(held.capacity, 0u);
#if defined(__SANITIZE_ADDRESS__)
    // The freed block sits in the sanitizer's quarantine, its bytes as they
    // were left: look at them, then give the poison back.
    __asan_unpoison_memory_region(block, capacity);
    const std::string left(block, capacity);
    __asan_poison_memory_region(block, capacity);
    EXPECT_EQ(left.find("secret"), std::string::npos);
    EXPECT_EQ(left.find("PWD"), std::string::npos);
#else
    (void)block;
    (void)capacity;
#endif
}
