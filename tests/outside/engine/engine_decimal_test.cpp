// The stand-in's exact decimals (engine_decimal.h) on a SQLite store of the
// test's own: what a DECIMAL or NUMERIC column keeps of a value given as a
// number, a text, a bound parameter or a literal once its INSERT or UPDATE
// went through the wrapping pass, the text each kept value reads back as at
// the column's scale, the errors for what is no number or too large, and
// the statements the pass leaves as they are.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_decimal.h"

namespace engine_decimal_test {

class Store {
public:
    Store() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        engine_decimal_attach(db_);
        exec("CREATE TABLE t(k INTEGER PRIMARY KEY, n NUMERIC(30,8), d DECIMAL(10,2), z NUMERIC(20), "
             "dflt DECIMAL, v VARCHAR(40), f DOUBLE)");
    }
    ~Store() { sqlite3_close(db_); }
    sqlite3* db() { return db_; }

    // The text SQLite runs for `sql` after the pass.
    std::string wrapped(const std::string& sql) {
        c_engine_buf out;
        switch (engine_decimal_targets(db_, sql.data(), sql.size(), &out)) {
        case e_decimal_targets::rewritten: return reinterpret_cast<const char*>(out.data());
        case e_decimal_targets::too_long: return "<too long>";
        case e_decimal_targets::same: return sql;
        }
        return sql;
    }
    // Runs `sql` through the pass, each `?` bound to a text; SQLite's error
    // text, or "" when it ran.
    std::string exec(const std::string& sql, const std::vector<std::string>& texts = {}) {
        const std::string run = wrapped(sql);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db_, run.c_str(), -1, &q, nullptr) != SQLITE_OK) {
            const std::string why = sqlite3_errmsg(db_);
            sqlite3_finalize(q);
            return why;
        }
        for (size_t i = 0; i < texts.size(); ++i)
            sqlite3_bind_text(q, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(q);
        std::string why = rc == SQLITE_DONE || rc == SQLITE_ROW ? "" : sqlite3_errmsg(db_);
        sqlite3_finalize(q);
        return why;
    }
    // A column of row k: its storage class and its text at `scale`.
    std::string kept(const char* column, int k, unsigned scale) {
        sqlite3_stmt* q = nullptr;
        const std::string sql = std::string("SELECT typeof(") + column + "), " + column + " FROM t WHERE k = " +
                                std::to_string(k);
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr), SQLITE_OK);
        std::string out = "<no row>";
        if (sqlite3_step(q) == SQLITE_ROW) {
            std::string text;
            out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            out += engine_decimal_text(sqlite3_column_value(q, 1), scale, &text) ? " " + text : " <none>";
        }
        sqlite3_finalize(q);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

TEST(EngineDecimal, TextsAtAScale) {
    struct Case {
        const char* text;
        unsigned scale;
        const char* want;  // nullptr: no number
    } cases[] = {
        {"0.000001", 8, "0.00000100"},
        {"1.0e-06", 8, "0.00000100"},
        {"1234567890123456789012.12345678", 8, "1234567890123456789012.12345678"},
        {"  -12.5  ", 2, "-12.50"},
        {"+7", 0, "7"},
        {"2.345", 2, "2.35"},     // half away from zero
        {"-2.345", 2, "-2.35"},
        {"2.3449", 2, "2.34"},
        {"9.999", 2, "10.00"},
        {"-0.001", 2, "0.00"},    // no negative zero
        {".5", 1, "0.5"},
        {"5.", 0, "5"},
        {"1e25", 0, "10000000000000000000000000"},
        {"00012.3400", 4, "12.3400"},
        {"0.7999999999999999", 2, "0.80"},
        {"", 2, nullptr},
        {"abc", 2, nullptr},
        {"1.2.3", 2, nullptr},
        {"12 34", 2, nullptr},
        {"1e", 2, nullptr},
        {"-", 2, nullptr},
        {"1e999999999", 2, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        const bool ok = engine_decimal_scaled(c.text, strlen(c.text), c.scale, &out);
        if (c.want == nullptr) {
            EXPECT_FALSE(ok) << c.text << " gave " << out;
        } else {
            EXPECT_TRUE(ok) << c.text;
            EXPECT_EQ(out, c.want) << c.text;
        }
    }
}

TEST(EngineDecimal, DeclaredTypes) {
    struct Case {
        const char* declared;
        bool decimal;
        unsigned precision, scale;
    } cases[] = {
        {"NUMERIC(30,8)", true, 30, 8}, {"decimal(10,2)", true, 10, 2}, {"NUMERIC(20)", true, 20, 0},
        {"DECIMAL", true, 30, 6},       {"numeric(200,300)", true, 127, 127}, {"NUMERIC(5,9)", true, 5, 5},
        {"INTEGER", false, 0, 0},       {"DOUBLE", false, 0, 0},         {"VARCHAR(10)", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned p = 0, s = 0;
        EXPECT_EQ(engine_decimal_type(c.declared, &p, &s), c.decimal) << c.declared;
        if (!c.decimal) continue;
        EXPECT_EQ(p, c.precision) << c.declared;
        EXPECT_EQ(s, c.scale) << c.declared;
    }
}

// Every way a value reaches a decimal column keeps its digits at the
// column's scale: as a number when a number holds them, else as its text.
TEST(EngineDecimal, ColumnsKeepEveryDigitAtTheirScale) {
    Store s;
    ASSERT_EQ(s.exec("INSERT INTO t(k, n, d, z) VALUES (1, 0.000001, 12.345, 123456789012345678)"), "");
    ASSERT_EQ(s.exec("INSERT INTO t VALUES (2, 1234567890123456789012.12345678, -99999999.99, "
                     "99999999999999999999, 1.5, 1234567890123456789012.12345678, 0.5)"),
              "");
    ASSERT_EQ(s.exec("INSERT INTO t(k, n, d) VALUES (?, ?, ?), (4, - 0.1, '7')",
                     {"3", "-1234567890123456789012.12345678", "0.005"}),
              "");
    ASSERT_EQ(s.exec("INSERT INTO t(k, n) VALUES (5, NULL)"), "");
    EXPECT_EQ(s.kept("n", 1, 8), "real 0.00000100");
    EXPECT_EQ(s.kept("d", 1, 2), "real 12.35");
    EXPECT_EQ(s.kept("z", 1, 0), "integer 123456789012345678");
    EXPECT_EQ(s.kept("n", 2, 8), "blob 1234567890123456789012.12345678");
    EXPECT_EQ(s.kept("d", 2, 2), "real -99999999.99");
    EXPECT_EQ(s.kept("z", 2, 0), "blob 99999999999999999999");
    EXPECT_EQ(s.kept("dflt", 2, 6), "real 1.500000");
    EXPECT_EQ(s.kept("n", 3, 8), "blob -1234567890123456789012.12345678");
    EXPECT_EQ(s.kept("d", 3, 2), "real 0.01");
    EXPECT_EQ(s.kept("n", 4, 8), "real -0.10000000");
    EXPECT_EQ(s.kept("d", 4, 2), "integer 7.00");
    EXPECT_EQ(s.kept("n", 5, 8), "null <none>");

    // An UPDATE's values, an expression's among them.
    ASSERT_EQ(s.exec("UPDATE t SET n = ?, d = d * 3 WHERE k = 1", {"98765432109876543210.00000001"}), "");
    EXPECT_EQ(s.kept("n", 1, 8), "blob 98765432109876543210.00000001");
    EXPECT_EQ(s.kept("d", 1, 2), "real 37.05");
    ASSERT_EQ(s.exec("UPDATE t SET (k) = (k), n = 2.5 WHERE k = 4"), "");
    EXPECT_EQ(s.kept("n", 4, 8), "real 2.50000000");

    // Numbers kept as numbers compare and sort as numbers.
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(s.db(), "SELECT count(*) FROM t WHERE d = 7 OR n = 2.5", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    sqlite3_finalize(q);
}

TEST(EngineDecimal, WhatNoColumnTakesFails) {
    Store s;
    EXPECT_EQ(s.exec("INSERT INTO t(k, d) VALUES (1, 'ten')"), "zr-error -157 53018 Cannot convert 'ten' to a numeric");
    EXPECT_EQ(s.exec("INSERT INTO t(k, d) VALUES (1, ?)", {""}), "zr-error -157 53018 Cannot convert '' to a numeric");
    // DECIMAL(10,2) holds 8 digits before the point.
    EXPECT_EQ(s.exec("INSERT INTO t(k, d) VALUES (1, 123456789)"),
              "zr-error -158 22003 Value 123456789 out of range for destination");
    EXPECT_EQ(s.exec("UPDATE t SET z = 1e20"), "");  // no row: nothing to convert
    ASSERT_EQ(s.exec("INSERT INTO t(k, d) VALUES (1, 99999999.994)"), "");
    EXPECT_EQ(s.exec("INSERT INTO t(k, d) VALUES (2, 99999999.995)"),
              "zr-error -158 22003 Value 99999999.995 out of range for destination");
    EXPECT_EQ(s.kept("d", 1, 2), "real 99999999.99");
}

TEST(EngineDecimal, TheStatementsThePassWrapsAndLeaves) {
    Store s;
    struct Case {
        const char* sql;
        const char* want;  // nullptr: as it is
    } cases[] = {
        {"INSERT INTO t VALUES (1, 0.1, ?, :z, NULL, 2, 3)",
         "INSERT INTO t VALUES (1, zr_decimal('0.1', 30, 8), zr_decimal(?, 10, 2), zr_decimal(:z, 20, 0), NULL, 2, 3)"},
        {"insert or replace into main.\"T\" (\"D\", k) values (-5e3, 1), (abs(-2), 2)",
         "insert or replace into main.\"T\" (\"D\", k) values (zr_decimal('-5e3', 10, 2), 1), "
         "(zr_decimal(abs(-2), 10, 2), 2)"},
        {"UPDATE t SET d = (SELECT max(d) FROM t), v = 'x, y', n = n + 1 WHERE k IN (1, 2)",
         "UPDATE t SET d = zr_decimal((SELECT max(d) FROM t), 10, 2), v = 'x, y', n = zr_decimal(n + 1, 30, 8) "
         "WHERE k IN (1, 2)"},
        {"INSERT INTO t(k) VALUES (1); UPDATE t SET d = 1",
         "INSERT INTO t(k) VALUES (1); UPDATE t SET d = zr_decimal('1', 10, 2)"},
        // A trigger's body is stored as it is written, and what follows it too.
        {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET d = 1; END; UPDATE t SET d = 2", nullptr},
        {"INSERT INTO t(k, d) SELECT k, d FROM t", nullptr},
        {"INSERT INTO t DEFAULT VALUES", nullptr},
        {"UPDATE t SET v = 'a' WHERE d = 1.5", nullptr},
        {"SELECT d FROM t", nullptr},
        {"INSERT INTO nothing VALUES (1)", nullptr},
        {"INSERT INTO t(k, d) VALUES (1, DEFAULT", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(s.wrapped(c.sql), c.want != nullptr ? c.want : c.sql) << c.sql;
}

}  // namespace engine_decimal_test
