// Result conversion from a bind-set entry into application buffers, on
// entries filled by hand as the client fills them: character, hexadecimal
// and GUID text at every interesting buffer length (a zero-length probe
// included), dates and timestamps from the client's timestamp value, packed
// decimals as structures and as bytes (a value too large for the structure,
// an entry shorter than its precision), NULL, row-wise and column-wise
// arrays with a bind offset, the piece bookkeeping SQLGetData reads, and the
// real test translation library (it swaps letter case and refuses '~').
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_desc.h"
#include "utils/ut_datetime.h"

namespace {

// Fills buffers before a conversion, so a byte that still has this value counts as never written.
// The values used with it must not contain 0x5A themselves.
constexpr unsigned char kUntouched = 0x5A;

// One column's entry with its rows, the value bytes owned here.
struct Column {
    // Raw storage for the entry, whose size depends on its row count. Whole 64-bit words give it
    // 8-byte alignment; the byte size is rounded up to words, with one more to spare.
    std::vector<uint64_t> block;
    // The entry lies in block and its rows point into the vectors below. A copied Column would
    // still point into its source, so the tests build each one in place and pass it by reference.
    a_cmdseq_bind_entry* entry = nullptr;
    std::vector<std::vector<uint8_t>> data;
    // 0 for a value, -1 for NULL.
    std::vector<int32_t> indicator;
    // The length the client reports for the value, which may be larger than the bytes held in
    // data.
    std::vector<uint32_t> length;

    Column(int16_t type, uint32_t entry_length, uint16_t rows = 1)
        : block((i_cs_BindEntrySize(rows) + 7) / 8 + 1, 0), data(rows), indicator(rows, 0), length(rows, 0) {
        entry = reinterpret_cast<a_cmdseq_bind_entry*>(block.data());
        entry->type = type;
        entry->length = entry_length;
        for (uint16_t r = 0; r < rows; ++r) {
            // The bytes are allocated before their address is taken, since assign may move them.
            data[r].assign(entry_length, 0);
            entry->row(r)->data = data[r].data();
            entry->row(r)->indicator = &indicator[r];
            entry->row(r)->length = &length[r];
        }
    }
    // Copies no more than the entry holds, while actual is stored as given. That is how a value
    // cut by the client is built: "abcdefgh" with an actual length of 20. Bytes behind a shorter
    // value keep what they had, and the row stops being NULL.
    void set(uint16_t row, const std::vector<uint8_t>& bytes, uint32_t actual) {
        std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), data[row].size()), data[row].begin());
        length[row] = actual;
        indicator[row] = 0;
    }
    void set(uint16_t row, const std::string& text) {
        set(row, std::vector<uint8_t>(text.begin(), text.end()), static_cast<uint32_t>(text.size()));
    }
};

// Turns text into the byte form of set, for calls that state an actual length of their own.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// An application record that is also the working record, as during a fetch.
odbc_desc_record record(SQLSMALLINT app_type, SQLSMALLINT working, Column& column, void* data, SQLLEN buffer,
                        SQLLEN* indicator, uint8_t flags = 0) {
    odbc_desc_record r{};
    r.concise_type = app_type;
    // The type the value has in the entry, as opposed to concise_type, which the application asked
    // for.
    r.bound_type = working;
    r.rowset_entry = column.entry;
    r.data = data;
    r.octet_length = buffer;
    // Both pointers share one variable, so a NULL overwrites the length with SQL_NULL_DATA.
    r.indicator = indicator;
    r.octet_length_ptr = indicator;
    r.flags = static_cast<uint8_t>(ODBC_REC_BOUND | flags);
    return r;
}

// A context without a translation function. A max_length of 0 sets no limit, and piece is handed
// over only by the test that checks the bookkeeping.
odbc_convert_context plain(SQLULEN max_length = 0, odbc_piece_state* piece = nullptr) {
    odbc_convert_context ctx{};
    ctx.max_length = max_length;
    ctx.piece = piece;
    return ctx;
}

struct Outcome {
    std::string bytes;  // up to the first untouched byte of the buffer
    SQLLEN length;
    int result;
};

// Converts row 0 into a buffer of `buffer` bytes (with room behind it that
// must stay untouched).
Outcome convert(Column& column, SQLSMALLINT app_type, SQLSMALLINT working, SQLLEN buffer, uint8_t flags = 0,
                SQLULEN max_length = 0) {
    // The 64 bytes behind the buffer are a guard zone: the conversion is told only of the first
    // part, so a changed byte further on is an overrun.
    std::vector<unsigned char> out(static_cast<size_t>(buffer) + 64, kUntouched);
    // A value that no case expects, so an indicator left unwritten is noticed.
    SQLLEN indicator = 12345;
    odbc_desc_record r = record(app_type, working, column, out.data(), buffer, &indicator, flags);
    // The record is passed twice, once as the application's and once as the working record.
    const int result = odbc_convert_value(plain(max_length), &r, &r, nullptr, 0, 0, 0, nullptr);
    for (size_t i = static_cast<size_t>(buffer); i < out.size(); ++i)
        EXPECT_EQ(out[i], kUntouched) << "written beyond the buffer at " << i;
    // Counts the bytes written by looking for the first filler byte, so the terminating NUL is
    // part of the result and a buffer left alone gives an empty string.
    size_t n = 0;
    while (n < static_cast<size_t>(buffer) && out[n] != kUntouched) ++n;
    return {std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(n)), indicator, result};
}

// Walks the boundary between fits and cut. The reported length is the value's actual length in
// each case, whatever was delivered.
TEST(ResultConversion, CharacterTruncationAndLongValues) {
    struct Case {
        const char* what;
        std::string value;
        uint32_t actual;
        // How many bytes the client could hold; a value whose actual length exceeds this arrived
        // cut.
        uint32_t entry_length;
        SQLULEN max_length;
        SQLLEN buffer;
        uint8_t flags;
        std::string bytes;
        // The expected indicator: the actual length, without a terminator.
        SQLLEN length;
        // 0 means complete, 1 that the application's buffer was too small, and 2 that the buffer
        // had room left but the entry held no more of the value.
        int result;
    };
    // A string of exactly one NUL; adding the literal "\0" would append nothing, because a C
    // string ends there.
    const std::string z(1, '\0');
    // The last three cases separate results 1 and 2. Eight of 20 bytes were delivered by the
    // client: a buffer of 9 is filled by them and the NUL, so it gives 1, while a buffer of 30 has
    // space left and gives 2. The length of 4000000000 checks that a 32-bit unsigned length
    // reaches SQLLEN without turning negative and does not lead to reading past the 4 bytes held.
    const Case cases[] = {
        {"ten letters into 5", "abcdefghij", 10, 10, 0, 5, ODBC_REC_NUL_TERMINATE, "abcd" + z, 10, 1},
        {"exact fit", "abcdefghij", 10, 10, 0, 11, ODBC_REC_NUL_TERMINATE, "abcdefghij" + z, 10, 0},
        {"one short of the NUL", "abcdefghij", 10, 10, 0, 10, ODBC_REC_NUL_TERMINATE, "abcdefghi" + z, 10, 1},
        {"no terminator", "abcdefghij", 10, 10, 0, 10, 0, "abcdefghij", 10, 0},
        {"length probe with 0 bytes", "abcdefghij", 10, 10, 0, 0, ODBC_REC_NUL_TERMINATE, "", 10, 1},
        {"one byte: only the NUL", "abc", 3, 10, 0, 1, ODBC_REC_NUL_TERMINATE, z, 3, 1},
        {"empty value", "", 0, 10, 0, 4, ODBC_REC_NUL_TERMINATE, z, 0, 0},
        {"cut at the maximum length", "abcdefgh", 20, 8, 8, 30, ODBC_REC_NUL_TERMINATE, "abcdefgh" + z, 20, 2},
        {"long value, room to spare", "abcdefgh", 20, 8, 0, 9, ODBC_REC_NUL_TERMINATE, "abcdefgh" + z, 20, 1},
        {"actual length beyond the entry", "abcd", 4000000000u, 4, 0, 64, ODBC_REC_NUL_TERMINATE, "abcd" + z,
         4000000000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Column column(CS_HOST_VARBINARY, c.entry_length);
        column.set(0, bytes_of(c.value), c.actual);
        const Outcome o = convert(column, SQL_C_CHAR, SQL_VARCHAR, c.buffer, c.flags, c.max_length);
        EXPECT_EQ(o.bytes, c.bytes);
        EXPECT_EQ(o.length, c.length);
        EXPECT_EQ(o.result, c.result);
    }
}

// Binary text is cut at whole bytes, whereas GUID text is delivered entirely or not at all.
TEST(ResultConversion, BinaryAndGuidAsTextAndBytes) {
    const std::vector<uint8_t> three = {0x01, 0xAB, 0xFE};
    const std::vector<uint8_t> guid = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const std::string guid_text = "12345678-9abc-def0-0123-456789abcdef";
    const std::string z(1, '\0');
    struct Case {
        const char* what;
        // Also picks the source bytes: SQL_GUID takes the 16-byte value, the others the three
        // bytes.
        SQLSMALLINT working;
        SQLSMALLINT app_type;
        SQLLEN buffer;
        std::string bytes;
        SQLLEN length;
        int result;
    };
    // Six bytes for hexadecimal text leave five after the NUL, and as digits come in pairs only
    // "01AB" fits. GUID text needs 36 characters and a NUL, so with 36 bytes just the NUL is
    // written and 36 reported. In machine order the first three fields have their bytes reversed,
    // 12 34 56 78 becoming 78 56 34 12, and the last eight bytes stay as they are.
    const Case cases[] = {
        {"binary as hex", SQL_BINARY, SQL_C_CHAR, 7, "01ABFE" + z, 6, 0},
        {"binary as hex, 6 bytes hold two", SQL_BINARY, SQL_C_CHAR, 6, "01AB" + z, 6, 1},
        {"binary as hex, one byte", SQL_BINARY, SQL_C_CHAR, 1, z, 6, 1},
        {"binary as hex, length probe", SQL_BINARY, SQL_C_CHAR, 0, "", 6, 1},
        {"binary raw", SQL_BINARY, SQL_C_BINARY, 8, std::string("\x01\xAB\xFE", 3), 3, 0},
        {"binary raw, cut", SQL_BINARY, SQL_C_BINARY, 2, std::string("\x01\xAB", 2), 3, 1},
        {"binary raw, length probe", SQL_BINARY, SQL_C_BINARY, 0, "", 3, 1},
        {"GUID as text", SQL_GUID, SQL_C_CHAR, 37, guid_text + z, 36, 0},
        {"GUID as text, one short", SQL_GUID, SQL_C_CHAR, 36, z, 36, 1},
        {"GUID as text, 3 bytes", SQL_GUID, SQL_C_CHAR, 3, z, 36, 1},
        {"GUID as text, length probe", SQL_GUID, SQL_C_CHAR, 0, "", 36, 1},
        {"GUID in machine order", SQL_GUID, SQL_C_GUID, 16,
         std::string("\x78\x56\x34\x12\xBC\x9A\xF0\xDE\x01\x23\x45\x67\x89\xAB\xCD\xEF", 16), 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& value = c.working == SQL_GUID ? guid : three;
        Column column(CS_HOST_BINARY, static_cast<uint32_t>(value.size()));
        column.set(0, value, static_cast<uint32_t>(value.size()));
        // No flag is passed, yet the expected hexadecimal and GUID texts end in a NUL: unlike
        // character data, they do not depend on ODBC_REC_NUL_TERMINATE.
        const Outcome o = convert(column, c.app_type, c.working, c.buffer);
        EXPECT_EQ(o.bytes, c.bytes);
        EXPECT_EQ(o.length, c.length);
        EXPECT_EQ(o.result, c.result);
        // Reordering a GUID in place would give the right answer once and a wrong one on the next
        // read of the same row.
        EXPECT_EQ(column.data[0], value) << "the delivered bytes changed";
    }
}

// The middle read asks for machine order, so a conversion that swapped the entry's own bytes would
// make the two texts differ.
TEST(ResultConversion, SameGuidRowConvertsAlikeTwice) {
    const std::vector<uint8_t> guid = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    Column column(CS_HOST_BINARY, 16);
    column.set(0, guid, 16);
    // Bound as text, then read again as SQL_C_GUID, then as text once more.
    const Outcome first = convert(column, SQL_C_CHAR, SQL_GUID, 40);
    SQLGUID g{};
    SQLLEN indicator = 0;
    odbc_desc_record r = record(SQL_C_GUID, SQL_GUID, column, &g, 16, &indicator);
    EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
    // Compared as integers: the bytes 12 34 56 78 have to read as 0x12345678 in the machine's own
    // order.
    EXPECT_EQ(g.Data1, 0x12345678u);
    EXPECT_EQ(g.Data2, 0x9ABC);
    EXPECT_EQ(g.Data3, 0xDEF0);
    EXPECT_EQ(g.Data4[0], 0x01);
    const Outcome again = convert(column, SQL_C_CHAR, SQL_GUID, 40);
    EXPECT_EQ(first.bytes, again.bytes);
}

// One client value serves three targets, and each takes its part of it: the date, the time of day,
// or both.
TEST(ResultConversion, DatesAndTimesFromTheClientTimestamp) {
    ut_dt_record t;
    t.year = 2024;
    t.month = 0;  // January
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    t.second = 58;
    t.microseconds = 123456;
    Column column(CS_HOST_DATETIME, 16);
    std::vector<uint8_t> raw(16);
    // The record must fit the 16 bytes of the entry, as the copy goes by the size of t.
    memcpy(raw.data(), &t, sizeof t);
    column.set(0, raw, 16);
    SQLLEN indicator = 0;

    SQL_DATE_STRUCT d{};
    // The buffer length is 0 and the whole structure is still written, because a date, time or
    // timestamp target has a fixed size that its type implies.
    odbc_desc_record r = record(SQL_C_TYPE_DATE, SQL_TYPE_DATE, column, &d, 0, &indicator);
    EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
    EXPECT_EQ(d.year, 2024);
    // The client counts months from 0 and ODBC from 1, so the 0 above becomes 1.
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 31);
    // Three 16-bit fields, 6 bytes.
    EXPECT_EQ(indicator, 6);

    SQL_TIME_STRUCT tm{};
    // Uses the older ODBC 2 type codes, which must work like the SQL_C_TYPE_ forms around them.
    r = record(SQL_C_TIME, SQL_TIME, column, &tm, 0, &indicator);
    EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
    EXPECT_EQ(tm.hour, 23);
    EXPECT_EQ(tm.minute, 59);
    EXPECT_EQ(tm.second, 58);

    SQL_TIMESTAMP_STRUCT ts{};
    r = record(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, column, &ts, 0, &indicator);
    EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
    EXPECT_EQ(ts.month, 1);
    EXPECT_EQ(ts.second, 58);
    // Microseconds become billionths of a second: 123456 * 1000 = 123456000.
    EXPECT_EQ(ts.fraction, 123456000u);
    EXPECT_EQ(indicator, 16);

    // Microseconds no day holds are refused, not multiplied past 32 bits.
    t.microseconds = 4294967295u;
    // The entry holds a copy of t, so a change to t counts only after it is copied in again.
    memcpy(raw.data(), &t, sizeof t);
    column.set(0, raw, 16);
    // r still points at ts, which holds the fraction of the conversion before; cleared, it shows
    // whether the refused value wrote anything.
    ts = {};
    EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OUT_OF_RANGE);
    EXPECT_EQ(ts.fraction, 0u);
}

// Packed decimal as the client holds it: digits high nibble first, the sign
// in the last nibble (0xC positive, 0xD negative).
std::vector<uint8_t> packed(const std::string& digits, bool negative, int precision) {
    // Two digits fit in a byte and the sign takes one nibble: precision 10 needs 10 / 2 + 1 = 6
    // bytes, which hold 11 digits and the sign.
    const size_t n = static_cast<size_t>(precision / 2 + 1);
    // Pads to the full digit count, here 11 - 7 = 4 zeros, so "1234567" becomes 00 00 12 34 56 7C.
    // The digits must not outnumber the 2 * n - 1 places, or the unsigned subtraction wraps.
    std::string padded(2 * n - 1 - digits.size(), '0');
    padded += digits;
    std::vector<uint8_t> out(n);
    // Stops one nibble before the end, which is left for the sign; even positions go into the high
    // half of a byte.
    for (size_t i = 0; i + 1 < 2 * n; ++i) {
        const uint8_t nibble = static_cast<uint8_t>(padded[i] - '0');
        out[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
    }
    out[n - 1] |= negative ? 0x0D : 0x0C;
    return out;
}

TEST(ResultConversion, PackedDecimals) {
    SQLLEN indicator = 0;
    {
        SCOPED_TRACE("DECIMAL(10,2) into SQL_C_NUMERIC");
        Column column(CS_HOST_DECIMAL, 6);
        // Only the entry is given a precision and a scale. The record's own stay zero, so the 10
        // and 2 checked below have to come from here.
        column.entry->precision = 10;
        column.entry->scale = 2;
        column.set(0, packed("1234567", true, 10), 6);  // -12345.67
        SQL_NUMERIC_STRUCT n{};
        odbc_desc_record r = record(SQL_C_NUMERIC, SQL_DECIMAL, column, &n, 19, &indicator);
        EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
        EXPECT_EQ(n.precision, 10);
        EXPECT_EQ(n.scale, 2);
        // In SQL_NUMERIC_STRUCT a sign of 0 means negative and 1 positive.
        EXPECT_EQ(n.sign, 0);
        // Rebuilds the number from its three low bytes, 87 D6 12, as 0x12D687.
        EXPECT_EQ(n.val[0] | n.val[1] << 8 | n.val[2] << 16, 1234567);
        // The size of the structure: three single bytes for precision, scale and sign, then 16 of
        // val.
        EXPECT_EQ(indicator, 19);
    }
    {
        SCOPED_TRACE("DECIMAL(10,2) into SQL_C_BINARY: the 6 packed bytes");
        Column column(CS_HOST_DECIMAL, 6);
        column.entry->precision = 10;
        column.entry->scale = 2;
        const auto value = packed("1234567", false, 10);
        column.set(0, value, 6);
        const Outcome o = convert(column, SQL_C_BINARY, SQL_DECIMAL, 32);
        EXPECT_EQ(o.bytes, std::string(value.begin(), value.end()));
        EXPECT_EQ(o.length, 6);
        EXPECT_EQ(o.result, ODBC_CONVERT_OK);
    }
    // A decimal that must be refused as a whole, leaving the target and its indicator alone.
    struct Bad {
        const char* what;
        int16_t precision;
        uint32_t entry_length;
        std::vector<uint8_t> value;
    };
    // 2^128 is about 3.4 * 10^38, so 10^39 is too large for val. Precision 38 needs 20 bytes but
    // the entry has 12, and the 12 kept are all zero, since the digit 1 and the sign sit in the
    // last byte: without a length check it would pass for a zero. In 12 34 the sign nibble is 4,
    // which is no sign.
    const Bad bad[] = {
        // 10^39 needs more than the structure's 16 bytes of val.
        {"2^128 or more", 40, 21, packed("1" + std::string(39, '0'), false, 40)},
        {"precision 0 was never asked", 0, 19, {0x0C}},
        {"entry shorter than its precision", 38, 12, packed("1", false, 38)},
        {"bad sign nibble", 3, 2, {0x12, 0x34}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        Column column(CS_HOST_DECIMAL, b.entry_length);
        column.entry->precision = b.precision;
        column.set(0, b.value, b.entry_length);
        SQL_NUMERIC_STRUCT n;
        // Fills the structure, so that the check of val's highest byte can tell whether a partly
        // computed number was stored.
        memset(&n, kUntouched, sizeof n);
        indicator = 777;
        odbc_desc_record r = record(SQL_C_NUMERIC, SQL_DECIMAL, column, &n, 19, &indicator);
        EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OUT_OF_RANGE);
        EXPECT_EQ(n.val[15], kUntouched) << "a cut value was passed on";
        EXPECT_EQ(indicator, 777);
    }
}

// Covers the values that skip the usual conversion: none at all, one already in place, and one
// that only grows in width.
TEST(ResultConversion, NullFixedDirectAndWidenedBookmark) {
    SQLLEN indicator = 5;
    {
        SCOPED_TRACE("NULL");
        Column column(CS_HOST_VARBINARY, 8);
        column.indicator[0] = -1;
        const Outcome o = convert(column, SQL_C_CHAR, SQL_VARCHAR, 8, ODBC_REC_NUL_TERMINATE);
        // Not even a terminating NUL is written for a NULL; the indicator alone carries it.
        EXPECT_EQ(o.bytes, "");
        EXPECT_EQ(o.length, SQL_NULL_DATA);
        EXPECT_EQ(o.result, ODBC_CONVERT_OK);
    }
    {
        SCOPED_TRACE("direct SQL_C_LONG: the client already wrote it");
        Column column(CS_HOST_INT, 4);
        int32_t value = 42;
        // Points the entry at the application's variable, as a direct binding does. The value is
        // then there before the conversion, which has just the length left to report.
        column.entry->row(0)->data = &value;
        odbc_desc_record r = record(SQL_C_LONG, SQL_INTEGER, column, &value, 4, &indicator, ODBC_REC_DIRECT);
        EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(indicator, 4);
    }
    {
        SCOPED_TRACE("the server's 4-byte bookmark widened into SQL_C_UBIGINT");
        Column column(CS_HOST_BOOKMARK, 4);
        column.set(0, {0x78, 0x56, 0x34, 0x12}, 4);
        // Starts with all bits set, so the upper four bytes must be cleared by the widening and do
        // not happen to be zero.
        uint64_t bookmark = ~0ull;
        odbc_desc_record r = record(SQL_C_UBIGINT, SQL_C_UBIGINT, column, &bookmark, 8, &indicator);
        EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
        EXPECT_EQ(bookmark, 0x12345678u);
        // The length is that of the 8-byte target, not of the 4 bytes received.
        EXPECT_EQ(indicator, 8);
    }
}

// The same three values go into both layouts. The bind offset is in bytes and moves the data
// address and the length address alike.
TEST(ResultConversion, RowAndColumnWiseArraysWithBindOffset) {
    const std::string rows[3] = {"one", "two", "three"};
    Column column(CS_HOST_VARBINARY, 8, 3);
    for (uint16_t i = 0; i < 3; ++i) column.set(i, rows[i]);
    const SQLLEN offset = 16;
    {
        SCOPED_TRACE("column-wise: buffers of 8 bytes, SQLLEN lengths");
        // Row i starts at 16 + 8 * i, so "three" stands at byte 32; the 16 bytes of the offset in
        // front must stay 'x'.
        std::vector<char> data(offset + 3 * 8, 'x');
        std::vector<char> lengths(offset + 3 * sizeof(SQLLEN), 0);
        odbc_desc_record r = record(SQL_C_CHAR, SQL_VARCHAR, column, data.data(), 8,
                                    reinterpret_cast<SQLLEN*>(lengths.data()), ODBC_REC_NUL_TERMINATE);
        for (uint16_t i = 0; i < 3; ++i)
            EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, SQL_BIND_BY_COLUMN, i, i, &offset), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(data.data() + offset + 8 * i, rows[i].c_str());
            SQLLEN length = 0;
            // The lengths lie in a char array, so they are copied out rather than read through an
            // SQLLEN pointer.
            memcpy(&length, lengths.data() + offset + sizeof(SQLLEN) * i, sizeof length);
            EXPECT_EQ(length, static_cast<SQLLEN>(rows[i].size()));
        }
        EXPECT_EQ(data[0], 'x');
    }
    {
        SCOPED_TRACE("row-wise: one structure a row");
        // With row-wise binding the distance between rows is sizeof(Row) for the text and for the
        // length, whatever the size of either field.
        struct Row {
            char text[5];
            SQLLEN length;
        };
        std::vector<char> area(offset + 3 * sizeof(Row), 'x');
        auto* first = reinterpret_cast<Row*>(area.data());
        // The record holds the addresses within the first structure without the offset, which is
        // added at each conversion.
        odbc_desc_record r = record(SQL_C_CHAR, SQL_VARCHAR, column, first->text, sizeof first->text,
                                    &first->length, ODBC_REC_NUL_TERMINATE);
        int results[3];
        for (uint16_t i = 0; i < 3; ++i)
            results[i] = odbc_convert_value(plain(), &r, &r, nullptr, sizeof(Row), i, i, &offset);
        // "three" needs 6 bytes with its NUL and gets 5, so "thre" is delivered and the length
        // stays 5.
        EXPECT_EQ(results[2], ODBC_CONVERT_TRUNCATED);
        for (int i = 0; i < 3; ++i) {
            Row got;
            memcpy(&got, area.data() + offset + sizeof(Row) * i, sizeof got);
            EXPECT_EQ(std::string(got.text), rows[i].substr(0, 4));
            EXPECT_EQ(got.length, static_cast<SQLLEN>(rows[i].size()));
        }
    }
}

// Follows one value over two calls that share a piece state, first a probe for the length and then
// a real read, and then checks what ends a column.
TEST(ResultConversion, PieceBookkeeping) {
    // A long value cut by the client at the statement's maximum of 8 bytes.
    Column column(CS_HOST_LONG_CHAR, 8);
    column.set(0, bytes_of("abcdefgh"), 20);
    char buffer[32];
    memset(buffer, kUntouched, sizeof buffer);
    SQLLEN indicator = 0;
    // Kept between the calls; it records the value's total length, how much was delivered and
    // whether the column is finished.
    odbc_piece_state piece{};

    odbc_desc_record probe = record(SQL_C_CHAR, SQL_LONGVARCHAR, column, buffer, 0, &indicator,
                                    ODBC_REC_NUL_TERMINATE);
    EXPECT_EQ(odbc_convert_value(plain(8, &piece), &probe, &probe, nullptr, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(indicator, 20);
    EXPECT_EQ(piece.total, 20);
    // A probe learns the total but uses up nothing, so the read after it still begins at the first
    // byte.
    EXPECT_EQ(piece.delivered, 0);
    EXPECT_FALSE(piece.done);
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), kUntouched);

    odbc_desc_record r = record(SQL_C_CHAR, SQL_LONGVARCHAR, column, buffer, sizeof buffer, &indicator,
                                ODBC_REC_NUL_TERMINATE);
    // The 32-byte buffer has room for more than the 8 bytes held, so the answer is that more
    // exists, not that the buffer was too small.
    EXPECT_EQ(odbc_convert_value(plain(8, &piece), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_MORE);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    // The conversion moves the record itself forward by the value bytes alone, 8, so a following
    // piece overwrites the terminating NUL.
    EXPECT_EQ(r.data, buffer + 8) << "the next piece goes behind this one";
    EXPECT_EQ(r.octet_length, static_cast<SQLLEN>(sizeof buffer) - 8);
    EXPECT_EQ(piece.delivered, 8);
    // 8 of 20 bytes are out, so the column stays open.
    EXPECT_FALSE(piece.done);

    // A value that fits ends the column.
    Column small(CS_HOST_VARBINARY, 8);
    small.set(0, "xyz");
    odbc_piece_state done{};
    odbc_desc_record s = record(SQL_C_CHAR, SQL_VARCHAR, small, buffer, sizeof buffer, &indicator,
                                ODBC_REC_NUL_TERMINATE);
    EXPECT_EQ(odbc_convert_value(plain(0, &done), &s, &s, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.delivered, 3);
    EXPECT_STREQ(buffer, "xyz");

    // NULL ends it too.
    small.indicator[0] = -1;
    odbc_piece_state null_piece{};
    EXPECT_EQ(odbc_convert_value(plain(0, &null_piece), &s, &s, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
    EXPECT_TRUE(null_piece.done);
    // The total carries the NULL mark in place of a length.
    EXPECT_EQ(null_piece.total, SQL_NULL_DATA);
}

TEST(ResultConversion, StructureIntoTooSmallBinaryBuffer) {
    // SQL_C_BINARY bound on a timestamp column receives the structure: a
    // buffer smaller than it is reported, not overrun.
    Column column(CS_HOST_DATETIME, 16);
    column.set(0, std::vector<uint8_t>(16, 0), 16);
    // Nothing, a few bytes, and one byte short of the 16: in none of them may part of the
    // structure appear, and the size it needs is reported each time.
    for (SQLLEN buffer : {SQLLEN{0}, SQLLEN{3}, SQLLEN{15}}) {
        SCOPED_TRACE(buffer);
        const Outcome o = convert(column, SQL_C_BINARY, SQL_TYPE_TIMESTAMP, buffer);
        EXPECT_EQ(o.bytes, "");
        EXPECT_EQ(o.length, 16);
        EXPECT_EQ(o.result, ODBC_CONVERT_TRUNCATED);
    }
    // The exact size is enough; a structure has no terminator to make room for.
    EXPECT_EQ(convert(column, SQL_C_BINARY, SQL_TYPE_TIMESTAMP, 16).result, ODBC_CONVERT_OK);
}

TEST(ResultConversion, NoEntryIsReported) {
    Column column(CS_HOST_INT, 4);
    SQLLEN indicator = 9;
    // No data pointer is needed, since a record without an entry has nothing to deliver.
    odbc_desc_record r = record(SQL_C_LONG, SQL_INTEGER, column, nullptr, 4, &indicator);
    r.rowset_entry = nullptr;
    EXPECT_EQ(odbc_convert_value(plain(), &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_NO_ENTRY);
    // The indicator keeps its 9: an absent entry must not look like a NULL or an empty value.
    EXPECT_EQ(indicator, 9);
}

TEST(ResultConversion, TranslationLibrary) {
    void* library = dlopen((std::string(ZRV_LIB_DIR) + "/libzrv_translate_test.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    // One context with the library's function serves all three conversions below.
    odbc_convert_context ctx = plain();
    ctx.to_driver = reinterpret_cast<odbc_translate_fn>(dlsym(library, "SQLDataSourceToDriver"));
    ASSERT_NE(ctx.to_driver, nullptr);
    char buffer[16];
    SQLLEN indicator = 0;
    {
        Column column(CS_HOST_VARBINARY, 8);
        column.set(0, "AbC");
        odbc_desc_record r = record(SQL_C_CHAR, SQL_VARCHAR, column, buffer, sizeof buffer, &indicator,
                                    ODBC_REC_NUL_TERMINATE);
        EXPECT_EQ(odbc_convert_value(ctx, &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
        // The length of the text stays the same and only its letters change case, which proves
        // that the function was called.
        EXPECT_STREQ(buffer, "aBc");
    }
    {
        Column column(CS_HOST_VARBINARY, 8);
        column.set(0, "a~b");
        odbc_desc_record r = record(SQL_C_CHAR, SQL_VARCHAR, column, buffer, sizeof buffer, &indicator,
                                    ODBC_REC_NUL_TERMINATE);
        // A refusal by the library fails the conversion instead of handing over the untranslated
        // text.
        EXPECT_EQ(odbc_convert_value(ctx, &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_FAILED);
    }
    {
        // A GUID goes through the library first, then into machine order.
        Column column(CS_HOST_BINARY, 16);
        column.set(0, bytes_of("abcdEFGHijklmnop"), 16);
        SQLGUID g{};
        odbc_desc_record r = record(SQL_C_GUID, SQL_GUID, column, &g, 16, &indicator);
        EXPECT_EQ(odbc_convert_value(ctx, &r, &r, nullptr, 0, 0, 0, nullptr), ODBC_CONVERT_OK);
        // The library first turns the bytes into "ABCDefghIJKLMNOP"; then the fields of 4, 2 and 2
        // bytes are reversed, ABCD to DCBA, ef to fe and gh to hg.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&g), 16), "DCBAfehgIJKLMNOP");
    }
    // ctx.to_driver points into the library, so it is closed only after the last conversion.
    dlclose(library);
}

}  // namespace
