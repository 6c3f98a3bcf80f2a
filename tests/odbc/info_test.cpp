// SQLGetInfo's core on connection records set up by hand as a connect
// leaves them (connected state, server version number, analytic-server
// flag, data source options and name) but without a client connection, so
// that every server query fails: the whole table of answers with their
// kinds and lengths, the refused types, the answers worked out from the
// record, the string copy-out, the widths of integer and handle answers,
// and the rules before a connect. The answers from a live stand-in server
// are tested through the driver manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/odbc_info.h"
#include "tests/odbc/info_table.h"
#include "tests/odbc/odbc_fixture.h"

using odbc_test::OdbcEnv;
using odbc_test::states;

namespace {

// Gives each test a fresh connection record that claims to be connected to a server of version
// 9002. Tests may overwrite its fields freely, since the record is built again for the next one.
class OdbcInfo : public OdbcEnv {
protected:
    // Created in SetUp and freed in TearDown; a test changes the record but must not free it.
    odbc_dbc* dbc = nullptr;

    void SetUp() override {
        // GoogleTest does not call an overridden SetUp by itself, so the base has to be called
        // here, before the connection is made.
        OdbcEnv::SetUp();
        dbc = new_dbc();
        // A fatal check, because connect_as writes through the pointer straight away.
        ASSERT_NE(dbc, nullptr);
        connect_as(9002);
    }
    void TearDown() override {
        // No client connection stands behind the connected state, and ODBC does not allow a
        // connected handle to be freed. Putting the record back to allocated lets the free
        // succeed, whatever state the test left.
        dbc->state = ODBC_DBC_ALLOCATED;
        EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
        // Comes last because ODBC wants connections freed before their environment.
        OdbcEnv::TearDown();
    }
    // Sets all four fields on each call, so nothing carries over from an earlier case: after
    // connect_as(9002, 0, 0x20), a plain connect_as(9002) has the options back at 0.
    void connect_as(uint32_t version, uint8_t flags = 0, uint32_t options = 0) {
        dbc->state = ODBC_DBC_CONNECTED;
        dbc->server_version = version;
        dbc->flags = flags;
        dbc->driver_options = options;
    }

    // The starting values are ones a good call has to replace: an error code and a length of -1. A
    // call that stores nothing therefore cannot pass for a success.
    struct Answer {
        SQLRETURN rc = SQL_ERROR;
        std::string text;
        uint64_t number = 0;
        SQLSMALLINT length = -1;
    };
    // Passes size on unchanged, even when it is 0 or negative, while the buffer itself has at
    // least one byte.
    Answer text(SQLUSMALLINT type, SQLSMALLINT size = 2048) {
        Answer a;
        // Filled with a byte other than zero, so a missing terminator shows up as extra characters
        // in the text.
        std::string buffer(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
        a.rc = odbc_get_info(dbc, type, buffer.data(), size, &a.length);
        // Copies up to the first zero byte, independently of the length the driver reported. That
        // is what gives the comparison of the two its worth.
        a.text = buffer.c_str();
        return a;
    }
    // Reads an integer or handle answer of any width into 64 bits. A 2-byte answer of 2 arrives as
    // the bytes 02 00, is copied into the low end of a zeroed number and gives 2 on a
    // little-endian machine; bytes 2 to 15 must still be 0xAB.
    Answer number(SQLUSMALLINT type) {
        Answer a;
        unsigned char buffer[16];
        memset(buffer, 0xAB, sizeof buffer);
        a.rc = odbc_get_info(dbc, type, buffer, sizeof buffer, &a.length);
        // The upper bound keeps a wrong length from copying past the 8 bytes of number.
        if (a.length > 0 && a.length <= 8) memcpy(&a.number, buffer, static_cast<size_t>(a.length));
        // Nothing past the answer's own width is touched.
        for (size_t i = a.length > 0 ? static_cast<size_t>(a.length) : 0; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 0xAB) << type << " byte " << i;
        return a;
    }
};

TEST_F(OdbcInfo, EveryTypeOfTheTableWithItsKindAndAnswer) {
    using info_table::Kind;
    // Runs against the 9002 record from SetUp, with no flags or options set.
    for (const info_table::Row& row : info_table::kRows) {
        SCOPED_TRACE(row.type);
        switch (row.kind) {
        case Kind::text: {
            EXPECT_EQ(odbc_info_kind_of(row.type), ODBC_INFO_TEXT);
            const Answer a = text(row.type);
            EXPECT_EQ(a.rc, SQL_SUCCESS);
            EXPECT_EQ(a.length, static_cast<SQLSMALLINT>(a.text.size()));
            if (!row.worked) {
                EXPECT_EQ(a.text, row.text);
            }
            break;
        }
        case Kind::u16:
        case Kind::u32:
        case Kind::handle: {
            const Answer a = number(row.type);
            EXPECT_EQ(a.rc, SQL_SUCCESS);
            // The width comes from the table and not from the driver, so a u16 answered in 4 bytes
            // fails even when its value is right.
            const SQLSMALLINT width = row.kind == Kind::u16 ? 2 : row.kind == Kind::u32 ? 4 : 8;
            EXPECT_EQ(a.length, width);
            EXPECT_EQ(odbc_info_kind_of(row.type), row.kind == Kind::u16   ? ODBC_INFO_U16
                                                   : row.kind == Kind::u32 ? ODBC_INFO_U32
                                                                           : ODBC_INFO_HANDLE);
            if (!row.worked) {
                EXPECT_EQ(a.number, row.value);
            }
            break;
        }
        }
        // Checked after each row, so a diagnostic left behind by a successful call is pinned to
        // its type.
        EXPECT_TRUE(states(dbc).empty());
    }
}

TEST_F(OdbcInfo, EveryOtherTypeIsOutOfRange) {
    // SQL_DM_VER belongs to the driver manager.
    EXPECT_FALSE(info_table::listed(SQL_DM_VER));
    // The counter is wider than 16 bits on purpose: a uint16_t could never exceed 0xFFFF and the
    // loop would not end.
    for (unsigned type = 0; type <= 0xFFFF; ++type) {
        if (info_table::listed(type)) continue;
        // Between 11001 and 0xFEFF only multiples of 97 are tried, the first being 11058. Both
        // ends of the range are covered in full.
        if (type > 11000 && type < 0xFF00 && type % 97 != 0) continue;  // the wide gap, sampled
        unsigned char buffer[64] = {};
        SQLSMALLINT length = -5;
        // Fatal, so that a general failure stops at the first type instead of being reported for
        // thousands.
        ASSERT_EQ(odbc_get_info(dbc, static_cast<SQLUSMALLINT>(type), buffer, sizeof buffer, &length), SQL_ERROR)
            << type;
        // Exactly one record is expected although the calls before it failed too, so diagnostics
        // must not pile up from call to call.
        ASSERT_EQ(states(dbc), std::vector<std::string>{"HY096"}) << type;
        EXPECT_EQ(length, -5);
        EXPECT_EQ(odbc_info_kind_of(static_cast<SQLUSMALLINT>(type)), -1);
    }
}

TEST_F(OdbcInfo, ServerProductAndVersion) {
    // The expected texts show how a version number is split: thousands, then the hundreds digit
    // times ten, then the last two digits. So 8105 gives 08, 10 and 0005, and 4999 gives 04, 90
    // and 0099. The cases sit on both sides of 5000, where name and masks change, and of 6000,
    // where only the name does.
    const struct {
        uint32_t version;
        uint8_t flags;
        const char* name;
        const char* text;
        uint32_t numeric, string, timedate;
    } cases[] = {
        {4900, 0, "Brenix SQL", "04.90.0000", 0x9FFFF, 0x77FFF, 0x1FBF},
        {4999, 0, "Brenix SQL", "04.90.0099", 0x9FFFF, 0x77FFF, 0x1FBF},
        {5000, 0, "Palvex SQL Teralwyn", "05.00.0000", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {5999, 0, "Palvex SQL Teralwyn", "05.90.0099", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {6000, 0, "Quenmar Teralwyn", "06.00.0000", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {8105, 0, "Quenmar Teralwyn", "08.10.0005", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {9002, 0, "Quenmar Teralwyn", "09.00.0002", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        // The analytic server names itself whatever its version.
        {9002, ODBC_DBC_ANALYTIC_SERVER, "Quenmar Zenda", "09.00.0002", 0xFFFFFF, 0xFFFFFF, 0x1F9FFF},
        {4900, ODBC_DBC_ANALYTIC_SERVER, "Quenmar Zenda", "04.90.0000", 0x9FFFF, 0x77FFF, 0x1FBF},
        // Other flags leave the name alone.
        {9002, ODBC_DBC_CASE_SENSITIVE | ODBC_DBC_NEWER_SERVER, "Quenmar Teralwyn", "09.00.0002", 0xFFFFFF,
         0xFFFFFF, 0x1F9FFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        connect_as(c.version, c.flags);
        EXPECT_EQ(text(SQL_DBMS_NAME).text, c.name);
        EXPECT_EQ(text(SQL_DBMS_VER).text, c.text);
        EXPECT_EQ(number(SQL_NUMERIC_FUNCTIONS).number, c.numeric);
        EXPECT_EQ(number(SQL_STRING_FUNCTIONS).number, c.string);
        EXPECT_EQ(number(SQL_TIMEDATE_FUNCTIONS).number, c.timedate);
        // The driver's own version does not follow the server's.
        EXPECT_EQ(text(SQL_DRIVER_VER).text, "09.00.0002");
    }
}

TEST_F(OdbcInfo, DataSourceOptionsAndName) {
    // Two bits matter here: 0x1 governs outer joins and the transaction answer, 0x20 the catalog
    // separator and location. The case 0x21 shows that they act independently, and 0xFFFFFFDE is
    // every bit except those two.
    const struct {
        uint32_t options;
        const char* outer_joins;
        uint64_t txn_capable;
        const char* separator;
        uint64_t location;
    } cases[] = {
        {0, "F", 3, "", 0},
        {0x1, "Y", 2, "", 0},
        {0x20, "F", 3, ".", 1},
        {0x21, "Y", 2, ".", 1},
        {0xFFFFFFDE, "F", 3, "", 0},  // every other option bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        connect_as(9002, 0, c.options);
        EXPECT_EQ(text(SQL_OUTER_JOINS).text, c.outer_joins);
        EXPECT_EQ(number(SQL_TXN_CAPABLE).number, c.txn_capable);
        EXPECT_EQ(text(SQL_CATALOG_NAME_SEPARATOR).text, c.separator);
        EXPECT_EQ(number(SQL_CATALOG_LOCATION).number, c.location);
    }
    EXPECT_EQ(text(SQL_DATA_SOURCE_NAME).text, "");
    // The length is passed explicitly and counts the 10 characters without a terminator, the same
    // 10 expected from the answer below.
    ASSERT_EQ(odbc_slot_store(dbc, ODBC_KW_DSN, "sales data", 10, ODBC_SLOT_FROM_APPLICATION), 0);
    const Answer a = text(SQL_DATA_SOURCE_NAME);
    EXPECT_EQ(a.text, "sales data");
    EXPECT_EQ(a.length, 10);
}

TEST_F(OdbcInfo, ServerQueriesThatCannotRunAnswerEmptyWithoutADiagnostic) {
    // These answers need a query to the server, which cannot run on this record. The failure must
    // stay inside the driver: the caller sees success and a length of 0.
    for (SQLUSMALLINT type : {SQL_SERVER_NAME, SQL_DATABASE_NAME, SQL_USER_NAME, SQL_COLLATION_SEQ}) {
        const Answer a = text(type);
        EXPECT_EQ(a.rc, SQL_SUCCESS) << type;
        EXPECT_EQ(a.text, "") << type;
        EXPECT_EQ(a.length, 0) << type;
        EXPECT_TRUE(states(dbc).empty()) << type;
    }
    // An option that cannot be read counts as quoting on.
    EXPECT_EQ(text(SQL_IDENTIFIER_QUOTE_CHAR).text, "\"");
}

TEST_F(OdbcInfo, HandleAnswersArePointerWide) {
    uint64_t value = 0;
    SQLSMALLINT length = 0;
    // The buffer length is 0 here although 8 bytes are written, since fixed-width answers do not
    // depend on it.
    ASSERT_EQ(odbc_get_info(dbc, SQL_DRIVER_HDBC, &value, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(value, reinterpret_cast<uint64_t>(dbc));
    EXPECT_EQ(length, 8);
    ASSERT_EQ(odbc_get_info(dbc, SQL_DRIVER_HENV, &value, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(value, reinterpret_cast<uint64_t>(env));
    // Statement and descriptor handles: the 8 bytes the caller put there,
    // high half included.
    for (SQLUSMALLINT type : {SQL_DRIVER_HSTMT, SQL_DRIVER_HDESC}) {
        // The upper half is not zero, so an answer cut to 32 bits would come back as 0x87654321
        // and fail.
        value = 0x7FEDCBA987654321ull;
        length = 0;
        ASSERT_EQ(odbc_get_info(dbc, type, &value, 0, &length), SQL_SUCCESS);
        EXPECT_EQ(value, 0x7FEDCBA987654321ull);
        EXPECT_EQ(length, 8);
    }
    // Starts as all ones, so that storing only 4 zero bytes would leave the upper half set and be
    // noticed.
    value = ~0ull;
    ASSERT_EQ(odbc_get_info(dbc, SQL_DRIVER_HLIB, &value, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(length, 8);
}

TEST_F(OdbcInfo, NullValuePointerStoresOnlyTheLength) {
    // Covers each fixed width. SQL_DRIVER_HSTMT is the delicate one, because its input handle is
    // normally read through the same pointer that is null here.
    const struct {
        SQLUSMALLINT type;
        SQLSMALLINT length;
    } cases[] = {
        {SQL_MAX_CONCURRENT_ACTIVITIES, 2}, {SQL_TXN_CAPABLE, 2},    {SQL_FETCH_DIRECTION, 4},
        {SQL_NUMERIC_FUNCTIONS, 4},         {SQL_DRIVER_HSTMT, 8},   {SQL_DRIVER_HDBC, 8},
    };
    for (const auto& c : cases) {
        SQLSMALLINT length = -1;
        EXPECT_EQ(odbc_get_info(dbc, c.type, nullptr, 0, &length), SQL_SUCCESS) << c.type;
        EXPECT_EQ(length, c.length) << c.type;
        // No length pointer either: nothing at all is written.
        EXPECT_EQ(odbc_get_info(dbc, c.type, nullptr, 0, nullptr), SQL_SUCCESS) << c.type;
    }
}

TEST_F(OdbcInfo, TextsThatDoNotFitAreCut) {
    const size_t full = strlen(info_table::kKeywordList);
    ASSERT_EQ(full, 1638u);
    // The size counts the terminator: 10 bytes hold nine characters, "add,aes_d". The version text
    // has ten characters, so it fits in 11 bytes and loses its last digit in 10.
    const struct {
        SQLUSMALLINT type;
        SQLSMALLINT size;
        const char* expect;
        SQLRETURN rc;
    } cases[] = {
        {SQL_KEYWORDS, 10, "add,aes_d", SQL_SUCCESS_WITH_INFO},
        {SQL_KEYWORDS, 1, "", SQL_SUCCESS_WITH_INFO},
        {SQL_DBMS_VER, 11, "09.00.0002", SQL_SUCCESS},
        {SQL_DBMS_VER, 10, "09.00.000", SQL_SUCCESS_WITH_INFO},
        {SQL_ODBC_VER, 3, "03", SQL_SUCCESS_WITH_INFO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Fetched with a large buffer first, because a cut answer must still report the length of
        // the whole text.
        const auto whole = static_cast<SQLSMALLINT>(text(c.type).text.size());
        char buffer[2048];
        memset(buffer, 'x', sizeof buffer);
        SQLSMALLINT length = -1;
        EXPECT_EQ(odbc_get_info(dbc, c.type, buffer, c.size, &length), c.rc);
        EXPECT_STREQ(buffer, c.expect);
        EXPECT_EQ(buffer[c.size], 'x');  // never past the buffer
        EXPECT_EQ(length, whole);
        if (c.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(states(dbc), std::vector<std::string>{"01004"});
        }
    }
    // A buffer of 0 bytes receives nothing and the length is still told.
    char untouched[4] = "abc";
    SQLSMALLINT length = -1;
    EXPECT_EQ(odbc_get_info(dbc, SQL_KEYWORDS, untouched, 0, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(full));
    // A negative length with a buffer is refused.
    EXPECT_EQ(odbc_get_info(dbc, SQL_DBMS_NAME, untouched, -1, &length), SQL_ERROR);
    EXPECT_EQ(states(dbc), std::vector<std::string>{"HY090"});
    // A negative length for an integer answer is of no matter.
    SQLUINTEGER mask = 0;
    EXPECT_EQ(odbc_get_info(dbc, SQL_SCROLL_OPTIONS, &mask, -1, nullptr), SQL_SUCCESS);
    EXPECT_EQ(mask, 0x1Fu);
}

TEST_F(OdbcInfo, BeforeAConnectOnlyTheOdbcVersionsAnswer) {
    // Undoes the connected state from SetUp; the server version stays in the record, so only the
    // state can cause the refusals.
    dbc->state = ODBC_DBC_ALLOCATED;
    for (const info_table::Row& row : info_table::kRows) {
        // Types 10 and 77 are answered without a connection and are checked after the loops.
        if (row.type == SQL_ODBC_VER || row.type == SQL_DRIVER_ODBC_VER) continue;
        char buffer[32] = "untouched";
        SQLSMALLINT length = -3;
        ASSERT_EQ(odbc_get_info(dbc, row.type, buffer, sizeof buffer, &length), SQL_ERROR) << row.type;
        EXPECT_EQ(states(dbc), std::vector<std::string>{"08003"}) << row.type;
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(length, -3);
    }
    // Types out of range too: the connection is looked at first.
    for (SQLUSMALLINT type : {SQLUSMALLINT{SQL_DM_VER}, SQLUSMALLINT{9999}}) {
        EXPECT_EQ(odbc_get_info(dbc, type, nullptr, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(states(dbc), std::vector<std::string>{"08003"});
    }
    EXPECT_EQ(text(SQL_ODBC_VER).text, "03.51.0000");
    EXPECT_EQ(text(SQL_DRIVER_ODBC_VER).text, "03.51");
    EXPECT_EQ(text(SQL_DRIVER_ODBC_VER).length, 5);
    // A browse-connect under way is not connected either.
    dbc->state = ODBC_DBC_CONNECTING;
    // The same type is answered on a connected record, so the refusal comes from the connecting
    // state alone.
    EXPECT_EQ(odbc_get_info(dbc, SQL_DRIVER_NAME, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(dbc), std::vector<std::string>{"08003"});
}

TEST_F(OdbcInfo, HandlesThatAreNoConnection) {
    char buffer[16] = {};
    // SQL_ODBC_VER is asked because it needs no connect, so a refusal can only be about the
    // handle. The three calls pass a null pointer, a real handle of another type and zeroed memory
    // that was never a handle.
    EXPECT_EQ(odbc_get_info(nullptr, SQL_ODBC_VER, buffer, sizeof buffer, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(odbc_get_info(env, SQL_ODBC_VER, buffer, sizeof buffer, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(odbc_get_info(buffer, SQL_ODBC_VER, buffer, sizeof buffer, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(odbc_get_functions(env, SQL_API_SQLCONNECT, nullptr), SQL_INVALID_HANDLE);
}

}  // namespace
