// Parameter values into their bind-set entries, on parameter sets built for
// a statement of a real stand-in connection from hand-made APD and IPD
// records: one table of cases (application type, SQL type, value bytes,
// octet length, indicator, NOSCAN) to (value type, length, bytes, result),
// the positioned forms, the texts the conversion parses (escape literals,
// GUID and hexadecimal text) and the buffers it must grow.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_stmt_attr.h"
#include "tests/odbc/param_fixture.h"
#include "utils/ut_datetime.h"

namespace {

// Takes the object's memory as it lies, padding included, so it suits plain structures only, and
// two results compare equal only if every byte does.
template <typename T>
std::string bytes_of(const T& value) {
    // The length is passed explicitly because these structures hold zero bytes, at which a string
    // built from the pointer alone would end.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Nothing is checked here, which lets the cases build month 13. The three 16-bit fields make the 6
// bytes that the cases give as octet length.
std::string date(SQLSMALLINT y, SQLUSMALLINT m, SQLUSMALLINT d) { return bytes_of(SQL_DATE_STRUCT{y, m, d}); }
// The month counts from 1 and f is in nanoseconds, as ODBC defines them; client_time takes a month
// from 0 and microseconds. The case with f = 123456789 expects 123456, so the remainder is cut
// off, not rounded.
std::string timestamp(SQLSMALLINT y, SQLUSMALLINT mo, SQLUSMALLINT d, SQLUSMALLINT h, SQLUSMALLINT mi,
                      SQLUSMALLINT s, SQLUINTEGER f) {
    return bytes_of(SQL_TIMESTAMP_STRUCT{y, mo, d, h, mi, s, f});
}
// The client's timestamp value.
std::string client_time(uint16_t y, uint8_t month0, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint32_t micro) {
    // Starting from zeros matters because sent() compares the whole record: a field left unset
    // would make equal times differ.
    ut_dt_record t{};
    t.year = y;
    // Counted from 0, so 29 February 2024 is written client_time(2024, 1, 29, ...).
    t.month = month0;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.microseconds = micro;
    return bytes_of(t);
}
// The number is val divided by ten to the power of scale, with sign 1 for plus and 0 for minus:
// numeric(5, 2, 0, 12345) is -123.45. The precision is stored as given, even when val has more
// digits, which one case relies on.
std::string numeric(SQLCHAR precision, SQLSCHAR scale, SQLCHAR sign, unsigned long long val) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = precision;
    n.scale = scale;
    n.sign = sign;
    // The structure wants the least significant byte first on every machine. 12345 is 0x3039, so
    // val[0] is 0x39 and val[1] is 0x30. The upper eight bytes stay zero from the initializer.
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(val >> (8 * i));
    return bytes_of(n);
}
// The first three fields lie in the host's byte order, so on a little-endian machine the bytes
// begin 78 56 34 12. The last eight are single bytes and are the same in every order.
std::string guid_machine_order() {
    SQLGUID g{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    return bytes_of(g);
}
// The same GUID with each field's most significant byte first. Comparing with this and not with
// guid_machine_order() shows that the conversion reorders the first three fields.
const std::string kGuidWire("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x01\x23\x45\x67\x89\xAB\xCD\xEF", 16);
// Small and capital letters are mixed so that parsing has to accept both.
const std::string kGuidText = "12345678-9abc-def0-0123-456789ABCDEF";

// The value itself never reaches the driver: CaseTable compares with it and then binds null
// pointers.
constexpr SQLLEN kNone = -12345;  // no octet-length pointer

// Tests bind a parameter, call stage() to build the sets and convert one row, then look the
// outcome up with entry() and read its bytes with sent().
class ParamConvert : public odbc_test::ParamEnv {
protected:
    // Sets built anew for `rows` rows and row `row` staged into slot `slot`.
    int stage(uint16_t rows = 1, SQLULEN row = 0, uint16_t slot = 0) {
        // Sets from an earlier case were built from other records, so they go before the new ones
        // are built.
        odbc_free_param_sets(stmt);
        // An EXPECT, because the ASSERT macros return without a value and this function has to
        // return one.
        EXPECT_EQ(odbc_build_param_bind_set(stmt, rows), 1) << describe(stmt);
        reset_dae();
        // The second argument chooses the side: false stages parameters into stmt->parameters,
        // true stages the bound columns of a rowset, as PositionedValues does.
        return odbc_stage_values(stmt, false, row, slot);
    }
    // n is the parameter's number, counted from 1, and slot counts from 0. The entry belongs to
    // the current sets, so a pointer from before a stage() call must not be used after it.
    a_cmdseq_bind_entry* entry(uint32_t n, uint16_t slot = 0) {
        return odbc_bind_slot_entry(stmt->parameters, n, slot);
    }
    static std::string sent(const a_cmdseq_bind_entry* e) {
        if (e->row(0)->data == nullptr) return "<none>";
        // What the client sends: a date text up to its NUL, which its
        // length counts; a timestamp structure whole.
        size_t n = e->length;
        if (e->type == CS_HOST_DATETIME) n = sizeof(ut_dt_record);
        // A text of length 9 such as "13:45:00" with its NUL gives 8 characters. The length must
        // be at least 1 here.
        if (e->type == CS_HOST_STRING) n = e->length - 1;
        return std::string(static_cast<const char*>(e->row(0)->data), n);
    }
};

// Each case binds parameter 1 afresh, stages one row and checks the result code, the entry and
// that the application's buffer is untouched. All cases share one statement, so whatever a case
// sets has to be set again or cleared for the next.
TEST_F(ParamConvert, CaseTable) {
    struct Case {
        const char* what;
        SQLSMALLINT c_type;
        SQLSMALLINT sql_type;
        std::string value;
        // Also decides the pointers: kNone binds none, and any other value is stored in a variable
        // whose address is bound.
        SQLLEN octet;
        // 0 means no indicator of its own: the octet-length variable then serves as both, as
        // applications commonly bind it.
        SQLLEN indicator;
        bool noscan;
        int result;
        // Type, qualifier and bytes are compared only for an accepted value whose entry indicator
        // is 0. The 0, 0 and "" of the refused cases, and the type 12 of the NULL and at-execution
        // cases, are not looked at.
        int16_t type;
        int16_t qualifier;
        std::string bytes;
        int32_t entry_indicator;
        // The buffer length given to the binding. The cases binding GUID text to a GUID column
        // pass 40, more than the 36 characters of the text.
        SQLLEN buffer = -1;  // -1: the value's size
    };
    // Matches what sent() returns for null data. The default parameter expects it together with
    // indicator 0: it is not NULL, it simply has no value.
    const std::string none = "<none>";
    // The decimal bytes hold two digits each and end in a sign half-byte, C for plus and D for
    // minus: 123.45 in five digits is 12 34 5C. A negative scale multiplies, so 5 with scale -2 is
    // 500, or 50 0C in three digits. An escape needs a blank after its keyword: {ts'2024-02-29'}
    // goes out as ordinary text, and so does any escape under NOSCAN.
    const Case cases[] = {
        {"text up to its NUL", SQL_C_CHAR, SQL_VARCHAR, std::string("hello\0xyz", 9), SQL_NTS, 0, false, 0, 12, 0,
         "hello", 0},
        {"text of an octet length", SQL_C_CHAR, SQL_VARCHAR, "hello", 3, 0, false, 0, 12, 0, "hel", 0},
        {"text without an octet length", SQL_C_CHAR, SQL_VARCHAR, std::string("abc\0", 4), kNone, 0, false, 0, 12,
         0, "abc", 0},
        {"timestamp escape", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, "{ts '2024-02-29 13:45:00'}", SQL_NTS, 0, false, 0, 9,
         3, "2024-02-29 13:45:00", 0},
        {"timestamp escape with NOSCAN on", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, "{ts '2024-02-29 13:45:00'}", SQL_NTS, 0,
         true, 0, 12, 0, "{ts '2024-02-29 13:45:00'}", 0},
        {"date escape, blanks and case", SQL_C_CHAR, SQL_VARCHAR, "{ D\t'2024-02-29' }", SQL_NTS, 0, false, 0, 9, 1,
         "2024-02-29", 0},
        {"time escape", SQL_C_CHAR, SQL_VARCHAR, "{t '13:45:00'}", SQL_NTS, 0, false, 0, 9, 2, "13:45:00", 0},
        {"GUID escape", SQL_C_CHAR, SQL_VARCHAR, "{guid '" + kGuidText + "'}", SQL_NTS, 0, false, 0, -2, 0,
         kGuidWire, 0},
        {"no blank after the keyword", SQL_C_CHAR, SQL_VARCHAR, "{ts'2024-02-29'}", SQL_NTS, 0, false, 0, 12, 0,
         "{ts'2024-02-29'}", 0},
        {"ODBC 2 date text", SQL_C_CHAR, SQL_DATE, "2024-02-29", SQL_NTS, 0, false, 0, 9, 1, "2024-02-29", 0},
        {"GUID text for a GUID column", SQL_C_CHAR, SQL_GUID, kGuidText, SQL_NTS, 0, false, 0, -2, 0, kGuidWire, 0,
         40},
        {"GUID text with a blank", SQL_C_CHAR, SQL_GUID, " 2345678-9abc-def0-0123-456789ABCDEF", SQL_NTS, 0, false,
         9, 0, 0, "", 0, 40},
        {"GUID text one short", SQL_C_CHAR, SQL_GUID, kGuidText.substr(1), SQL_NTS, 0, false, 9, 0, 0, "", 0, 40},
        {"hexadecimal text of bytes", SQL_C_CHAR, SQL_BINARY, "01ABfe", SQL_NTS, 0, false, 0, -2, 0, "\x01\xAB\xFE",
         0},
        {"hexadecimal text of an odd length", SQL_C_CHAR, SQL_BINARY, "01A", SQL_NTS, 0, false, 9, 0, 0, "", 0},
        {"hexadecimal text with a letter past F", SQL_C_CHAR, SQL_LONGVARBINARY, "0G", SQL_NTS, 0, false, 9, 0, 0,
         "", 0},
        {"binary bytes", SQL_C_BINARY, SQL_VARBINARY, std::string("\x00\x01\xFF", 3), 3, 0, false, 0, -2, 0,
         std::string("\x00\x01\xFF", 3), 0},
        {"GUID structure", SQL_C_GUID, SQL_GUID, guid_machine_order(), 16, 0, false, 0, -2, 0, kGuidWire, 0},
        {"date 2024-02-29", SQL_C_TYPE_DATE, SQL_TYPE_DATE, date(2024, 2, 29), 6, 0, false, 0, -22, 0,
         client_time(2024, 1, 29, 0, 0, 0, 0), 0},
        {"time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, bytes_of(SQL_TIME_STRUCT{13, 45, 10}), 6, 0, false, 0, -22, 0,
         client_time(0, 0, 0, 13, 45, 10, 0), 0},
        {"timestamp with nanoseconds", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
         timestamp(2024, 12, 31, 23, 59, 58, 123456789), 16, 0, false, 0, -22, 0,
         client_time(2024, 11, 31, 23, 59, 58, 123456), 0},
        {"month 13", SQL_C_TYPE_DATE, SQL_TYPE_DATE, date(2024, 13, 1), 6, 0, false, ODBC_PARAM_BAD_DATETIME, 0, 0,
         "", 0},
        {"month 0", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, timestamp(2024, 0, 1, 0, 0, 0, 0), 16, 0, false,
         ODBC_PARAM_BAD_DATETIME, 0, 0, "", 0},
        {"numeric 123.45", SQL_C_NUMERIC, SQL_DECIMAL, numeric(5, 2, 1, 12345), 19, 0, false, 0, 2, 0,
         "\x12\x34\x5C", 0},
        {"numeric -123.45", SQL_C_NUMERIC, SQL_DECIMAL, numeric(5, 2, 0, 12345), 19, 0, false, 0, 2, 0,
         "\x12\x34\x5D", 0},
        {"numeric with more digits than its precision", SQL_C_NUMERIC, SQL_DECIMAL, numeric(2, 0, 1, 12345), 19,
         0, false, ODBC_PARAM_OUT_OF_RANGE, 0, 0, "", 0},
        {"numeric of a negative scale", SQL_C_NUMERIC, SQL_DECIMAL, numeric(3, -2, 1, 5), 19, 0, false, 0, 2, 0,
         "\x50\x0C", 0},
        {"NULL", SQL_C_CHAR, SQL_VARCHAR, "abc", 3, SQL_NULL_DATA, false, 0, 12, 0, "", -1},
        {"data at execution", SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_DATA_AT_EXEC, 0, false, 1, 12, 0, "", -1},
        {"length at execution", SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_LEN_DATA_AT_EXEC(100), 0, false, 1, 12, 0, "",
         -1},
        {"default", SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_DEFAULT_PARAM, 0, false, 0, 12, 0, none, 0},
        {"a negative length", SQL_C_CHAR, SQL_VARCHAR, "abc", -7, 0, false, ODBC_PARAM_BAD_BUFFER, 0, 0, "", 0},
        {"a binary length of SQL_NTS", SQL_C_BINARY, SQL_VARBINARY, "abc", SQL_NTS, 0, false,
         ODBC_PARAM_BAD_BUFFER, 0, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(c.value.begin(), c.value.end());
        // The values are shorter than 64 bytes, so the padding puts a NUL after each one. The
        // cases with SQL_NTS or no length pointer need it, since the vector adds none itself.
        buffer.resize(std::max<size_t>(buffer.size(), 64), '\0');
        // Variables outside the const case, because the binding keeps their addresses and they are
        // read only when stage() runs.
        SQLLEN octet = c.octet;
        SQLLEN indicator = c.indicator;
        // Without this the previous case's types, pointers and lengths would still be in the
        // records.
        odbc_desc_clear(apd);
        odbc_desc_clear(ipd);
        const SQLLEN length = c.buffer >= 0 ? c.buffer : static_cast<SQLLEN>(c.value.size());
        const bool separate = c.indicator != 0;
        ASSERT_NE(bind(1, c.c_type, c.sql_type, buffer.data(), length, c.octet == kNone ? nullptr : &octet,
                       separate ? &indicator : (c.octet == kNone ? nullptr : &octet)),
                  nullptr);
        // Set in both directions on each round, because the attribute stays on the statement after
        // the case that turned it on.
        ASSERT_EQ(odbc_set_stmt_attr(stmt, SQL_ATTR_NOSCAN, c.noscan ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF), SQL_SUCCESS);
        const int result = stage();
        EXPECT_EQ(result, c.result);
        const a_cmdseq_bind_entry* e = entry(1);
        ASSERT_NE(e, nullptr);
        if (result == ODBC_PARAM_OK || result == ODBC_PARAM_AT_EXEC) {
            // -1 marks NULL, and also a value still to come at execution; 0 marks a value or a
            // default.
            EXPECT_EQ(*e->row(0)->indicator, c.entry_indicator);
            if (c.entry_indicator == 0) {
                EXPECT_EQ(e->type, c.type);
                EXPECT_EQ(e->qualifier, c.qualifier);
                EXPECT_EQ(sent(e), c.bytes);
            }
        }
        if (result == ODBC_PARAM_OUT_OF_RANGE) {
            // The range error is already in the diagnostic area when staging returns. Asserting
            // that there is a record keeps back() off an empty vector.
            ASSERT_FALSE(odbc_test::records(stmt).empty());
            EXPECT_EQ(odbc_test::states(stmt).back(), "22003");
            EXPECT_EQ(stmt->diag.first.column, 1) << "the parameter's number";
        }
        if (result == ODBC_PARAM_OK && e->type == CS_HOST_VARBINARY && e->row(0)->data != nullptr) {
            // This byte lies past the length, so a row needs one byte more than its value.
            EXPECT_EQ(static_cast<const char*>(e->row(0)->data)[e->length], '\0') << "text ends with a NUL";
        }
        // Escapes and hexadecimal text are parsed out of the application's own buffer, and nothing
        // may be written there, not even a terminating NUL.
        EXPECT_EQ(std::string(buffer.data(), c.value.size()), c.value) << "the application's value changed";
        // The next case reads the last record, which has to be its own.
        odbc_diag_clear(stmt);
    }
}

// A direct type is read where the application keeps it; the input against
// an output parameter is refused; an output parameter's landing place is at
// least the application's buffer.
TEST_F(ParamConvert, DirectValuesDirectionsAndOutputs) {
    SQLINTEGER number = 42;
    SQLLEN length = 0;
    bind(1, SQL_C_LONG, SQL_INTEGER, &number, 4, &length, &length);
    ASSERT_EQ(stage(), ODBC_PARAM_OK);
    EXPECT_EQ(entry(1)->type, CS_HOST_INT);
    // The entry points at the application's variable itself and not at a copy, so the variable
    // must stay alive until the value has been sent.
    EXPECT_EQ(entry(1)->row(0)->data, &number);

    // The binding says input while the statement's own description says output, and that pair is
    // what staging refuses.
    odbc_desc_record_at(apd, 1)->parameter_type = SQL_PARAM_INPUT;
    odbc_desc_record_at(ipd, 1)->parameter_type = SQL_PARAM_OUTPUT;
    odbc_free_param_sets(stmt);
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 1), 1);
    reset_dae();
    EXPECT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_TYPE_MISMATCH);
    // Staging reports its own code; this call turns it into an ODBC return code and a diagnostic
    // record.
    EXPECT_EQ(odbc_param_post_result(stmt, ODBC_PARAM_TYPE_MISMATCH), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(stmt).back(), "HY105");
    odbc_diag_clear(stmt);

    // An input/output text: sent as it is, its row big enough for the
    // output of the application's buffer length.
    char text[300] = "in";
    SQLLEN text_length = SQL_NTS;
    odbc_desc_clear(apd);
    odbc_desc_clear(ipd);
    bind(1, SQL_C_CHAR, SQL_VARCHAR, text, sizeof text, &text_length, &text_length, SQL_PARAM_INPUT_OUTPUT);
    ASSERT_EQ(stage(), ODBC_PARAM_OK);
    EXPECT_EQ(sent(entry(1)), "in");
    const odbc_desc_record* r = odbc_desc_record_at(apd, 1);
    // The value takes two characters, but the row must hold the 300 bytes that may come back.
    EXPECT_GE(r->element_size, sizeof text);
    // For a parameter with output, the APD record leads to the entry that receives it. That entry
    // shares its data pointer with the input entry.
    const auto* out = static_cast<const a_cmdseq_bind_entry*>(r->rowset_entry);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->row(0)->data, entry(1)->row(0)->data) << "the output lands where the input went";

    // An unbound parameter stops the row.
    odbc_desc_get_record(ipd, 2)->parameter_type = SQL_PARAM_INPUT;
    odbc_free_param_sets(stmt);
    // Only record 1 is marked bound. Record 2 is created in both descriptors but never bound, so
    // staging passes the first parameter and stops at the second.
    odbc_desc_record_at(apd, 1)->flags = ODBC_REC_BOUND;
    ASSERT_NE(odbc_desc_get_record(apd, 2), nullptr);
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 1), 1);
    reset_dae();
    EXPECT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_UNBOUND);
    // Counted from 0, so 1 is the second parameter, where staging stopped.
    EXPECT_EQ(stmt->dae_index, 1u);
}

// The driver buffer is sized from the buffer length SQLBindParameter stored,
// often 0 or 1 for an input: a longer value grows its row (the other rows
// moved with it) before anything is copied.
TEST_F(ParamConvert, ValuesGrowTheirRowsBeforeTheCopy) {
    const std::string long_text(5000, 'x');
    char first[] = "first";
    SQLLEN length = 5;
    odbc_desc_record* r = bind(1, SQL_C_CHAR, SQL_VARCHAR, first, 1, &length, &length);
    odbc_free_param_sets(stmt);
    // Built by hand for two rows, because stage() frees the sets on each call and the first row
    // would be gone before the second is staged.
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 2), 1);
    // A buffer length of 1 asks for one byte a row.
    EXPECT_LE(r->element_size, 8u);
    reset_dae();
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_OK);
    EXPECT_EQ(sent(entry(1, 0)), "first");
    // The next row's value is longer still.
    r->data = const_cast<char*>(long_text.c_str());
    length = 5000;
    reset_dae();
    // The application row is still 0, since r->data points at a single value; only the slot moves
    // on to 1.
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 1), ODBC_PARAM_OK);
    EXPECT_EQ(entry(1, 1)->type, CS_HOST_VARBINARY);
    EXPECT_EQ(sent(entry(1, 1)), long_text);
    EXPECT_EQ(sent(entry(1, 0)), "first") << "the row before was moved, not lost";
    // 5000 characters and their NUL.
    EXPECT_GE(r->element_size, 5001u);

    // A numeric structure of precision 40 writes 21 bytes of packed decimal.
    SQL_NUMERIC_STRUCT big{};
    big.precision = 40;
    big.sign = 1;
    // Fifteen bytes of 0xFF are 2^120 - 1, a number of 37 digits, so it fits precision 40.
    memset(big.val, 0xFF, 15);
    SQLLEN n_length = 19;
    odbc_desc_clear(apd);
    odbc_desc_clear(ipd);
    // Bound for ten digits: the structure's own precision decides.
    bind(1, SQL_C_NUMERIC, SQL_NUMERIC, &big, 19, &n_length, &n_length, SQL_PARAM_INPUT, 10);
    ASSERT_EQ(stage(), ODBC_PARAM_OK);
    // Forty digits and a sign are 41 half-bytes, which round up to 21 bytes. The ten digits of the
    // binding would have given 6.
    EXPECT_EQ(entry(1)->length, 21u);
    EXPECT_EQ(entry(1)->precision, 40);
    // Byte 20 is the last one, and its lower half holds the sign, C for plus.
    EXPECT_EQ(static_cast<const uint8_t*>(entry(1)->row(0)->data)[20] & 0x0F, 0x0C);
}

// The IRD is filled by hand as a result of VARCHAR(8) and DECIMAL(5,2), and the ARD binds both
// columns to arrays of three rows. Each row is staged into the slot of its own number.
TEST_F(ParamConvert, PositionedValues) {
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    char text[3][8] = {"ab", "cd", "ef"};
    // One entry a row for column 1: a text up to its NUL, a column to be left alone, and a text of
    // two characters.
    SQLLEN lengths[3] = {SQL_NTS, SQL_COLUMN_IGNORE, 2};
    // Packed decimals of scale 2: 123.45, -0.01 and 999.99. Each takes three of the four bytes,
    // and the fourth only pads the row.
    unsigned char packed[3][4] = {{0x12, 0x34, 0x5C}, {0x00, 0x00, 0x1D}, {0x99, 0x99, 0x9C}};
    SQLLEN packed_lengths[3] = {3, 3, 2};
    for (int n = 1; n <= 2; ++n) {
        odbc_desc_record* c = odbc_desc_get_record(ird, n);
        ASSERT_NE(c, nullptr);
        c->concise_type = c->type = n == 1 ? SQL_VARCHAR : SQL_DECIMAL;
        c->precision = n == 1 ? 8 : 5;
        c->scale = n == 1 ? 0 : 2;
        c->flags |= ODBC_REC_RESULT_COLUMN;
        odbc_desc_record* a = odbc_desc_get_record(ard, n);
        a->concise_type = a->type = n == 1 ? SQL_C_CHAR : SQL_C_BINARY;
        a->data = n == 1 ? static_cast<void*>(text) : static_cast<void*>(packed);
        // These lengths equal the row sizes of the two arrays, so that each row's value is found
        // one element after the last.
        a->octet_length = n == 1 ? 8 : 4;
        a->indicator = a->octet_length_ptr = n == 1 ? lengths : packed_lengths;
        a->flags = ODBC_REC_BOUND;
    }
    // The records were written directly, so the change is counted by hand.
    ++ard->change_counter;
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 3, ODBC_LAYOUT_ROW_MAJOR), 1);
    // As entry(), but for the column sets, which entry() does not look at.
    auto column = [&](uint32_t n, uint16_t slot) { return odbc_bind_slot_entry(stmt->columns, n, slot); };
    for (uint16_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        reset_dae();
        const int result = odbc_stage_values(stmt, true, row, row);
        // Column 1 of this row is a good two-character text, so the refusal comes from the
        // decimal.
        if (row == 2) {
            // Two bytes cannot hold DECIMAL(5,2)'s three.
            EXPECT_EQ(result, ODBC_PARAM_BAD_BUFFER);
            continue;
        }
        ASSERT_EQ(result, ODBC_PARAM_OK);
        if (row == 1) {
            // Ignoring one column does not stop the row: the result is still ODBC_PARAM_OK and
            // column 2 is staged as usual.
            EXPECT_EQ(column(1, row)->row(0)->data, nullptr) << "an ignored column is left out";
        } else {
            EXPECT_EQ(sent(column(1, row)), "ab");
        }
        EXPECT_EQ(column(2, row)->type, CS_HOST_DECIMAL);
        // Binary data bound to a decimal column passes through unchanged and is only labelled as a
        // decimal.
        EXPECT_EQ(sent(column(2, row)), std::string(reinterpret_cast<const char*>(packed[row]), 3));
    }
    EXPECT_NE(stmt->exec_flags & ODBC_EXEC_POSITIONED, 0);
}

TEST(ParamTexts, EscapeLiterals) {
    struct Case {
        std::string text;
        int kind;
        std::string content;
    };
    // A literal has to start at the first character, have a blank or tab after the keyword, and
    // close both its quote and its brace. The content is not examined: {TS\t'x'} is accepted and
    // yields x, and an empty content is accepted too.
    const Case cases[] = {
        {"{d '2024-02-29'}", ODBC_LITERAL_DATE, "2024-02-29"},
        {"{  ts  '2024-02-29 01:02:03'  }", ODBC_LITERAL_TIMESTAMP, "2024-02-29 01:02:03"},
        {"{TS\t'x'}", ODBC_LITERAL_TIMESTAMP, "x"},
        {"{t ''}", ODBC_LITERAL_TIME, ""},
        {"{GUID '" + kGuidText + "'}", ODBC_LITERAL_GUID, kGuidText},
        {"{d '2024'", ODBC_LITERAL_NONE, ""},
        {"{d 2024}", ODBC_LITERAL_NONE, ""},
        {"{x '1'}", ODBC_LITERAL_NONE, ""},
        {"{ts'1'}", ODBC_LITERAL_NONE, ""},
        {"{d '}", ODBC_LITERAL_NONE, ""},
        {"{d}", ODBC_LITERAL_NONE, ""},
        {" {d '1'}", ODBC_LITERAL_NONE, ""},
        {"{guid'1' }", ODBC_LITERAL_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* text = c.text.c_str();
        size_t length = c.text.size();
        // On success the pointer and length are moved to the content between the quotes, inside
        // the same text; nothing is copied.
        EXPECT_EQ(odbc_parse_escape_literal(&text, &length), c.kind);
        if (c.kind == ODBC_LITERAL_NONE) {
            // Compares addresses, not characters: a refused text must leave the caller's pointer
            // and length as they were, ready to be sent as plain text.
            EXPECT_EQ(text, c.text.c_str());
            EXPECT_EQ(length, c.text.size());
        } else {
            EXPECT_EQ(std::string(text, length), c.content);
        }
    }
}

TEST(ParamTexts, GuidAndHexadecimalText) {
    uint8_t g[16] = {};
    ASSERT_EQ(odbc_guid_from_text(kGuidText.c_str(), kGuidText.size(), g), 1);
    // The parsed GUID is laid out like an SQLGUID, in machine order; the order of kGuidWire is a
    // separate step.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g), 16), guid_machine_order());
    // A sign, a blank in place of a dash, a 0x prefix, one character too many and dashes alone. A
    // general number parser such as strtoul would let the sign and the prefix through.
    for (const std::string& bad : {std::string("+2345678-9abc-def0-0123-456789ABCDEF"),
                                  std::string("12345678 9abc-def0-0123-456789ABCDEF"),
                                  std::string("0x345678-9abc-def0-0123-456789ABCDEF"),
                                  std::string("12345678-9abc-def0-0123-456789ABCDEFF"), std::string(36, '-')}) {
        uint8_t untouched[16];
        memset(untouched, 0x5A, 16);
        EXPECT_EQ(odbc_guid_from_text(bad.c_str(), bad.size(), untouched), 0) << bad;
        EXPECT_EQ(untouched[0], 0x5A) << "nothing written for " << bad;
    }
    uint8_t out[4] = {};
    // The last argument counts characters, so 6 gives three bytes.
    EXPECT_EQ(odbc_hex_to_bytes("0aFf10", out, 6), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "\x0A\xFF\x10");
    EXPECT_EQ(odbc_hex_to_bytes("0aF", out, 3), 0) << "half a byte is no byte";
    EXPECT_EQ(odbc_hex_to_bytes("0 ", out, 2), 0);
    // The _n form counts bytes instead: 1 reads the two characters "-1".
    EXPECT_EQ(odbc_hex_to_bytes_n("-1", out, 1), 0);
    EXPECT_EQ(odbc_hex_to_bytes_n("7f", out, 1), 1);
}

TEST_F(ParamConvert, PieceLimitNeverBelowOne) {
    struct Case {
        SQLULEN max_length;
        SQLLEN limit;
    };
    // A maximum length of 0 gives 262142, and any other gives two less than itself, but at least
    // 1: 100 gives 98, while 3, 2 and 1 all give 1.
    for (const Case c : {Case{0, 262142}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{100, 98}}) {
        stmt->max_length = c.max_length;
        EXPECT_EQ(odbc_piece_limit(stmt), c.limit) << c.max_length;
    }
}

// The run of a row: its rows-processed count and status from the return
// code, the batch's earlier rows too in an array execution, and nothing
// run for a row the application marked to be ignored.
TEST_F(ParamConvert, RunSetsRowsProcessedAndStatuses) {
    SQLUSMALLINT statuses[3] = {SQL_PARAM_UNUSED, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED};
    SQLULEN processed = 0;
    ipd->array_status = statuses;
    ipd->rows_processed = &processed;
    // Static, because the lambda captures nothing and can reach only variables of static storage.
    // The loop sets the answer that the next run is to give.
    static SQLRETURN answer = SQL_SUCCESS;
    static int runs = 0;
    auto run = [](odbc_stmt*, uint32_t) {
        ++runs;
        return answer;
    };
    struct Case {
        SQLRETURN answer;
        bool array;
        // The row that ran, counted from 0. In an array execution it is the last of a batch of
        // `rows` rows, so current 2 with 2 rows covers rows 1 and 2 and leaves the status of row 0
        // alone.
        uint32_t current;
        uint32_t rows;
        std::vector<SQLUSMALLINT> statuses;
    };
    // When a batch fails, only its last row is marked as the error; the earlier ones become
    // SQL_PARAM_DIAG_UNAVAILABLE. Without the array flag only the current row's status is written.
    const Case cases[] = {
        {SQL_SUCCESS_WITH_INFO, true, 2, 3,
         {SQL_PARAM_SUCCESS_WITH_INFO, SQL_PARAM_SUCCESS_WITH_INFO, SQL_PARAM_SUCCESS_WITH_INFO}},
        {SQL_ERROR, true, 2, 3, {SQL_PARAM_DIAG_UNAVAILABLE, SQL_PARAM_DIAG_UNAVAILABLE, SQL_PARAM_ERROR}},
        {SQL_SUCCESS, true, 2, 2, {SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}},
        {SQL_ERROR, false, 1, 1, {SQL_PARAM_UNUSED, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::fill(statuses, statuses + 3, SQL_PARAM_UNUSED);
        answer = c.answer;
        apd->current_row = c.current;
        stmt->exec_flags = c.array ? ODBC_EXEC_ARRAY : 0;
        EXPECT_EQ(odbc_run_with_long_variables(stmt, apd, ipd, c.rows, true, run), c.answer);
        EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3), c.statuses);
        // A count, so it is one more than the zero-based row.
        EXPECT_EQ(processed, c.current + 1);
        EXPECT_EQ(apd->current_row, c.current) << "the caller's loop keeps its place";
    }
    SQLUSMALLINT operations[1] = {SQL_PARAM_IGNORE};
    apd->array_status = operations;
    apd->current_row = 0;
    std::fill(statuses, statuses + 3, SQL_PARAM_UNUSED);
    const int before = runs;
    // `answer` still holds SQL_ERROR from the last case, so success can only come from not calling
    // run.
    EXPECT_EQ(odbc_run_with_long_variables(stmt, apd, ipd, 1, true, run), SQL_SUCCESS);
    EXPECT_EQ(runs, before) << "an ignored row does not run";
    EXPECT_EQ(statuses[0], SQL_PARAM_UNUSED);
    // These pointers lead to locals of this test, which are gone before the fixture takes the
    // statement down.
    apd->array_status = nullptr;
    ipd->array_status = nullptr;
    ipd->rows_processed = nullptr;
}

}  // namespace
