// The stand-in server reads every statement's literals by its own rules,
// through the real libtamso9.so against a real fenro9 process: values the
// tools escape with AppendSqlLiteral (quotes, backslashes, control bytes,
// bytes above 127) go in through an insert and come back as they were.
#include <gtest/gtest.h>

#include <string>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"

namespace {

using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

std::string literal(const std::string& value) {
    GrowBuffer b{};
    AppendSqlLiteral(&b, value.c_str());
    std::string out(b.data, static_cast<size_t>(b.length));
    b.release();
    return out;
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

using esqltest::one;

TEST(StandInLiterals, EscapedValuesRoundTripThroughInsertAndSelect) {
    esqltest::Sandbox sandbox;
    esqltest::Server server("lit_side");
    ASSERT_TRUE(server.started());
    esqltest::ConnectedClient c(server);
    c.run("create table lit(id int primary key, v varchar(300))");
    const std::string values[] = {
        "plain",
        "O'Brien",
        "''",
        "back\\slash\\",
        "\\'",
        "\\\\x41",
        "tab\there\nline\rreturn",
        std::string("\x01\x02\x1f\x7f", 4),
        "caf\xc3\xa9 \xff\x80",
        "%_ like chars",
        "';drop table lit;--",
    };
    int id = 0;
    for (const std::string& v : values) {
        ++id;
        c.run("insert into lit values(" + std::to_string(id) + ", " + literal(v) + ")");
        EXPECT_EQ(one(&c.ca, "select hex(v) from lit where id = " + std::to_string(id)), hex(v)) << v;
        // The same literal finds the row it wrote.
        EXPECT_EQ(one(&c.ca, "select id from lit where v = " + literal(v)), std::to_string(id)) << v;
    }
    EXPECT_EQ(one(&c.ca, "select count(*) from lit"), std::to_string(id));
    // The server's own escapes, written by hand.
    EXPECT_EQ(one(&c.ca, "select hex('\\x00\\x41''\\'\\\\\\n\\t\\r\\q')"), "00412727" "5C0A090D5C71");
    EXPECT_EQ(one(&c.ca, "select length(cast('a\\x00b' as blob))"), "3");
}

}  // namespace
