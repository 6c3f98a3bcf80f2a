// The driver's type-code maps, each as a table of every code it lists and
// the fallback of the codes it does not; the display size, whose long
// lengths are reported whole; the ODBC version found through the parent
// links; and the month names from the shipped English messages.
#include <gtest/gtest.h>

#include <string>

#include "odbc/odbc_types.h"
#include "tests/odbc/odbc_fixture.h"

using odbc_test::OdbcEnv;

namespace {

// Codes no map lists: a wide character, an interval, a driver's own code.
constexpr SQLSMALLINT kUnlisted[] = {SQL_WCHAR, SQL_WVARCHAR, SQL_INTERVAL_DAY, -99, 0, 500};

// Several codes share one server name: -28, -26 and -6 all give "tinyint", and 9 and 91 both give
// "date". Because "char" is the name of code 1 and also the fallback, a row lost from the map
// comes back as "char" and fails here in each case except that of code 1.
TEST(OdbcTypeMaps, ServerTypeNames) {
    const struct {
        SQLSMALLINT type;
        const char* name;
    } cases[] = {
        {-28, "tinyint"}, {-26, "tinyint"}, {-6, "tinyint"}, {-27, "unsigned bigint"}, {-25, "bigint"},
        {-5, "bigint"}, {-18, "unsigned int"}, {-17, "unsigned smallint"}, {-16, "int"}, {4, "int"},
        {-15, "smallint"}, {5, "smallint"}, {-11, "uniqueidentifier"}, {-7, "bit"}, {-4, "long binary"},
        {-3, "varbinary"}, {-2, "binary"}, {-1, "long varchar"}, {2, "numeric"}, {3, "decimal"}, {6, "float"},
        {7, "real"}, {8, "double"}, {9, "date"}, {91, "date"}, {10, "time"}, {92, "time"}, {11, "timestamp"},
        {93, "timestamp"}, {12, "varchar"}, {1, "char"},
    };
    for (const auto& c : cases) EXPECT_STREQ(odbc_type_name(c.type), c.name) << c.type;
    for (SQLSMALLINT t : kUnlisted) EXPECT_STREQ(odbc_type_name(t), "char") << t;
}

// The ODBC 2 map returns its answer directly; the other writes it through a pointer and returns 1.
// The versions part only for -6, 4, 5, 9, 10 and 11: integer 4 stays 4 in ODBC 2 but becomes -16
// in ODBC 3, and date 9 becomes 91.
TEST(OdbcTypeMaps, DefaultApplicationTypesInBothVersions) {
    const struct {
        SQLSMALLINT sql;
        SQLSMALLINT v2;
        SQLSMALLINT v3;
    } cases[] = {
        {-27, -27, -27}, {-18, -18, -18}, {-17, -17, -17}, {-11, -11, -11}, {-7, -7, -7}, {-6, -6, -26},
        {-5, -25, -25}, {-4, -2, -2}, {-3, -2, -2}, {-2, -2, -2}, {-1, 1, 1}, {1, 1, 1}, {2, 1, 1},
        {3, 1, 1}, {12, 1, 1}, {4, 4, -16}, {5, 5, -15}, {6, 8, 8}, {8, 8, 8}, {7, 7, 7}, {9, 9, 91},
        {10, 10, 92}, {11, 11, 93}, {91, 91, 91}, {92, 92, 92}, {93, 93, 93},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(odbc_default_ctype_v2(c.sql), c.v2) << c.sql;
        // 12345 is no expected code, so a call that returns 1 without writing its result fails the
        // next check.
        SQLSMALLINT out = 12345;
        EXPECT_EQ(odbc_default_ctype(c.sql, &out), 1);
        EXPECT_EQ(out, c.v3) << c.sql;
    }
    // Intervals and unlisted codes: character data in ODBC 2, unchanged in
    // ODBC 3.
    for (SQLSMALLINT t = 101; t <= 113; ++t) {
        EXPECT_EQ(odbc_default_ctype_v2(t), SQL_C_CHAR) << t;
        SQLSMALLINT out = 0;
        EXPECT_EQ(odbc_default_ctype(t, &out), 1);
        EXPECT_EQ(out, t);
    }
    for (SQLSMALLINT t : kUnlisted) {
        EXPECT_EQ(odbc_default_ctype_v2(t), SQL_C_CHAR) << t;
        SQLSMALLINT out = 0;
        EXPECT_EQ(odbc_default_ctype(t, &out), 1);
        EXPECT_EQ(out, t);
    }
}

// Reverse direction of the default map, but not its exact inverse: SQL type 4 goes to -16 and back
// to 4, while 1 stays 1 there and comes back as 12. The date and time codes 9, 10 and 11 are
// raised to 91, 92 and 93.
TEST(OdbcTypeMaps, SqlTypeOfAnApplicationType) {
    const struct {
        SQLSMALLINT c;
        SQLSMALLINT sql;
    } cases[] = {
        {-28, -6}, {-26, -6}, {-6, -6}, {-25, -5}, {-16, 4}, {4, 4}, {-15, 5}, {5, 5}, {1, 12}, {9, 91},
        {91, 91}, {10, 92}, {92, 92}, {11, 93}, {93, 93}, {-27, -27}, {-18, -18}, {-17, -17}, {-11, -11},
        {-7, -7}, {-2, -2}, {2, 2}, {7, 7}, {8, 8}, {101, 101}, {113, 113},
    };
    for (const auto& c : cases) EXPECT_EQ(odbc_ctype_to_sqltype(c.c), c.sql) << c.c;
    // Unlike the type names, this map has no substitute for an unlisted code; the code itself
    // comes back.
    for (SQLSMALLINT t : kUnlisted) EXPECT_EQ(odbc_ctype_to_sqltype(t), t);
}

TEST(OdbcTypeMaps, AcceptedApplicationTypes) {
    const SQLSMALLINT plain[] = {-28, -27, -26, -25, -18, -17, -16, -15, -11, -7, -6, -2, 1, 2,
                                 4,   5,   7,   8,   9,   10,  11,  91,  92,  93,  99};
    for (SQLSMALLINT t : plain) {
        EXPECT_EQ(odbc_is_ctype(t), 1) << t;
        EXPECT_EQ(odbc_is_convertible_ctype(t), 1) << t;
    }
    // Intervals are application types the driver cannot convert.
    for (SQLSMALLINT t = 101; t <= 113; ++t) {
        EXPECT_EQ(odbc_is_ctype(t), 1) << t;
        EXPECT_EQ(odbc_is_convertible_ctype(t), 0) << t;
    }
    // Wide characters, the SQL-only codes and everything else are refused.
    const SQLSMALLINT refused[] = {SQL_C_WCHAR, -1, -3, -4, 3, 6, 12, 100, 114, 0, -9, 98};
    // 100 and 114 lie just outside the intervals 101 to 113, and 98 just below the accepted 99, so
    // a range that is off by one shows here. 3, 6 and 12 have server type names but are not
    // application types.
    for (SQLSMALLINT t : refused) {
        EXPECT_EQ(odbc_is_ctype(t), 0) << t;
        EXPECT_EQ(odbc_is_convertible_ctype(t), 0) << t;
    }
}

// Integer rows expect the precision plus one, as 10 gives 11 for SQL_INTEGER; numeric and decimal
// expect the precision plus two, as 10 gives 12. Character and binary rows expect the length
// itself and carry precision 0.
TEST(OdbcTypeMaps, DisplaySize) {
    const struct {
        SQLSMALLINT type;
        SQLSMALLINT precision;
        SQLULEN length;
        SQLLEN size;
    } cases[] = {
        {SQL_BIT, 1, 1, 2},          {SQL_TINYINT, 3, 1, 4},       {SQL_BIGINT, 19, 8, 20},
        {SQL_INTEGER, 10, 4, 11},    {SQL_SMALLINT, 5, 2, 6},      {SQL_NUMERIC, 10, 12, 12},
        {SQL_DECIMAL, 30, 32, 32},   {SQL_FLOAT, 15, 8, 22},       {SQL_DOUBLE, 15, 8, 22},
        {SQL_REAL, 7, 4, 13},        {SQL_VARCHAR, 0, 40, 40},     {SQL_TYPE_TIMESTAMP, 6, 26, 26},
        // Long columns: the whole length, where 16 bits would wrap it.
        {SQL_LONGVARCHAR, 0, 2000000000, 2000000000},
        {SQL_LONGVARBINARY, 0, 65536, 65536},
        {SQL_VARCHAR, 0, 32768, 32768},
    };
    // Cut to 16 bits, 65536 would become 0 and 32768 would turn negative, so those rows fail if
    // the length passes through a short.
    for (const auto& c : cases) EXPECT_EQ(odbc_display_size(c.type, c.precision, c.length), c.size) << c.type;
}

TEST(OdbcTypeMaps, ReportedCodeOfTheUnsignedTypes) {
    EXPECT_EQ(odbc_reported_sqltype(-27), SQL_BIGINT);
    EXPECT_EQ(odbc_reported_sqltype(-18), SQL_INTEGER);
    EXPECT_EQ(odbc_reported_sqltype(-17), SQL_SMALLINT);
    // Codes -25 and -16 stay as they are, although the name map gives them the same names as -5
    // and 4; of the integer codes tested, just the three unsigned ones are rewritten.
    for (SQLSMALLINT t : {-28, -25, -16, -15, -6, -5, 1, 4, 5, 12, 93, 0})
        EXPECT_EQ(odbc_reported_sqltype(static_cast<SQLSMALLINT>(t)), t);
}

TEST_F(OdbcEnv, OdbcVersionFoundThroughTheParents) {
    odbc_dbc* dbc = new_dbc();
    ASSERT_NE(dbc, nullptr);
    auto* desc = static_cast<odbc_handle*>(odbc_handle_new(dbc, ODBC_HANDLE_DESC));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(odbc_env_odbc_version(env), SQL_OV_ODBC3);
    EXPECT_EQ(odbc_env_odbc_version(dbc), SQL_OV_ODBC3);
    EXPECT_EQ(odbc_env_odbc_version(desc), SQL_OV_ODBC3);
    // The version changes after the connection and descriptor exist. Both must report the new
    // value, so the lookup has to climb to the environment at each call; a copy taken at
    // allocation would still say ODBC 3.
    ASSERT_EQ(odbc_attr_set(env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2), 0);
    EXPECT_EQ(odbc_env_odbc_version(desc), SQL_OV_ODBC2);
    EXPECT_EQ(odbc_env_odbc_version(dbc), SQL_OV_ODBC2);
    // A handle with no environment above it.
    EXPECT_EQ(odbc_env_odbc_version(nullptr), 0u);
    // The descriptor was created under the connection, so it is freed first, while its parent
    // still exists.
    odbc_handle_free(desc);
    EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, MonthNamesFromTheMessages) {
    const char* names[] = {"January", "February", "March",     "April",   "May",      "June",
                           "July",    "August",   "September", "October", "November", "December"};
    UTMsgCatalog* messages = odbc_client_messages();
    ASSERT_NE(messages, nullptr);
    char buffer[64];
    for (int m = 1; m <= 12; ++m) {
        odbc_month_name(messages, m, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, names[m - 1]) << m;
    }
    // 0 and 13 sit just outside the valid months 1 to 12. The number is kept in the text, sign
    // included: -1 gives "Month -1".
    for (int m : {0, 13, -1, 1000}) {
        odbc_month_name(messages, m, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), "Month " + std::to_string(m));
    }
    // A small buffer holds what fits and its NUL.
    char small[4];
    // Month 9 is "September"; four bytes hold three letters and the NUL. Without that NUL the
    // string comparison would read past the array.
    odbc_month_name(messages, 9, small, sizeof small);
    EXPECT_STREQ(small, "Sep");
}

}  // namespace
