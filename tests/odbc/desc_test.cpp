// Descriptors through the driver's exported functions linked directly, on a
// connection to a real stand-in server: the count as records are set and
// unset, the header and record fields at their ODBC widths, refusals that
// leave a descriptor unchanged, the derived fields of the shared getter
// (money types as the server answers them), the implementation
// descriptors' rules, SQLCopyDesc (onto itself, from and onto an IRD, with
// each allocation failing) and the freeing of explicit descriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_stmt.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::states;

// SQLSetDescField takes every value in a pointer-sized argument. Going through intptr_t keeps the
// sign and all 64 bits, so -1 arrives as -1 and not as 4294967295.
SQLPOINTER as_value(intptr_t n) { return reinterpret_cast<SQLPOINTER>(n); }

// Each test calls begin() first, because explicit_desc() and statement() allocate on the dbc it
// fills in. The handles are cast to the driver's own structs, so a test can compare what the
// exported functions report with what the descriptor really holds.
class Descriptors : public odbc_test::ServerEnv {
protected:
    // Null until begin() has connected.
    odbc_dbc* dbc = nullptr;

    // The server must be running with its settings before connected() is called. Settings differ
    // from test to test, which is why this is not done in SetUp().
    void begin(const std::vector<std::string>& settings = {}) {
        start(settings);
        dbc = connected();
    }
    // The caller frees the result with SQLFreeHandle. EXPECT is used since ASSERT cannot leave a
    // function that returns a value; on a failed allocation the test goes on with whatever out
    // holds.
    odbc_desc* explicit_desc() {
        SQLHDESC out = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &out), SQL_SUCCESS);
        return static_cast<odbc_desc*>(out);
    }
    // Also gives access to the statement's descriptors through stmt->descriptors. Freeing the
    // statement is left to the caller.
    odbc_stmt* statement() {
        SQLHSTMT out = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS);
        return static_cast<odbc_stmt*>(out);
    }
    // Starting from -1 tells a getter that reports success without writing from one that wrote 0.
    static SQLSMALLINT count(odbc_desc* d) {
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQLGetDescField(d, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
        return n;
    }
    // The reported length must be the byte count without the terminator. The buffer starts as "?",
    // so an empty field has to be written as such: an untouched buffer would have length 1, not 0.
    static std::string text_field(odbc_desc* d, SQLSMALLINT rec, SQLSMALLINT field) {
        char buffer[64] = "?";
        SQLINTEGER length = -1;
        EXPECT_EQ(SQLGetDescField(d, rec, field, buffer, sizeof buffer, &length), SQL_SUCCESS) << field;
        EXPECT_EQ(length, static_cast<SQLINTEGER>(strlen(buffer)));
        return buffer;
    }
    static SQLSMALLINT short_field(odbc_desc* d, SQLSMALLINT rec, SQLSMALLINT field) {
        // Only two bytes may be written.
        unsigned char bytes[8];
        memset(bytes, 0xAB, sizeof bytes);
        EXPECT_EQ(SQLGetDescField(d, rec, field, bytes, 0, nullptr), SQL_SUCCESS) << field;
        // A getter that stored four bytes would still give the right value on a little-endian
        // machine, since the low half comes first. The overwritten bytes 2 and 3 give it away
        // here.
        for (size_t i = 2; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xAB) << field;
        SQLSMALLINT v;
        memcpy(&v, bytes, sizeof v);
        return v;
    }
    // A record typed through SQLSetDescField.
    static void typed(odbc_desc* d, SQLSMALLINT rec, SQLSMALLINT type, SQLSMALLINT precision, SQLSMALLINT scale) {
        // Both type fields get the same code, so a derived field sees one type whichever of the
        // two it is worked out from. ASSERT leaves this helper alone, not the calling test, which
        // then goes on to its own checks.
        ASSERT_EQ(SQLSetDescField(d, rec, SQL_DESC_TYPE, as_value(type), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(d, rec, SQL_DESC_CONCISE_TYPE, as_value(type), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(d, rec, SQL_DESC_PRECISION, as_value(precision), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(d, rec, SQL_DESC_SCALE, as_value(scale), 0), SQL_SUCCESS);
    }
};

// SQLSetDescField, step by step: each refusal leaves count and array size
// as they were.
TEST_F(Descriptors, SetFieldSteps) {
    begin();
    odbc_desc* d = explicit_desc();
    // The steps run in order on one descriptor, so count and array_size are the running state
    // after each step. A refused step repeats the values of the row before: after "count 5", the
    // two bad counts still expect 5. Inserting or moving a row means reworking the expected values
    // of the rows that follow.
    struct Step {
        const char* what;
        SQLSMALLINT rec, field;
        // Wide enough for values that do not fit the field. 40000 cut to 16 bits would be -25536,
        // and 65536 would be 0, so the driver has to judge the range before it narrows the value.
        intptr_t value;
        SQLRETURN rc;
        const char* state;
        // Setting a field of record 4 raises the count from 2 to 4, but the refused name and
        // nullable steps on that same record leave it at 2. Record 0 is the bookmark record and
        // leaves the count alone.
        SQLSMALLINT count;
        SQLULEN array_size;
    } steps[] = {
        {"array size 0", 0, SQL_DESC_ARRAY_SIZE, 0, SQL_ERROR, "HY024", 0, 1},
        {"array size 65535", 0, SQL_DESC_ARRAY_SIZE, 65535, SQL_SUCCESS, "", 0, 65535},
        {"array size 65536", 0, SQL_DESC_ARRAY_SIZE, 65536, SQL_ERROR, "HY024", 0, 65535},
        {"array size -1", 0, SQL_DESC_ARRAY_SIZE, -1, SQL_ERROR, "HY024", 0, 65535},
        {"count 5", 0, SQL_DESC_COUNT, 5, SQL_SUCCESS, "", 5, 65535},
        {"negative count", 0, SQL_DESC_COUNT, -1, SQL_ERROR, "07009", 5, 65535},
        {"count past 16 bits", 0, SQL_DESC_COUNT, 40000, SQL_ERROR, "07009", 5, 65535},
        {"count 2", 0, SQL_DESC_COUNT, 2, SQL_SUCCESS, "", 2, 65535},
        {"allocation type", 0, SQL_DESC_ALLOC_TYPE, 1, SQL_ERROR, "HY091", 2, 65535},
        {"name", 4, SQL_DESC_NAME, 0, SQL_ERROR, "HY091", 2, 65535},
        {"nullable", 4, SQL_DESC_NULLABLE, 1, SQL_ERROR, "HY091", 2, 65535},
        {"negative record", -1, SQL_DESC_TYPE, SQL_C_LONG, SQL_ERROR, "07009", 2, 65535},
        {"type of record 4", 4, SQL_DESC_TYPE, SQL_C_LONG, SQL_SUCCESS, "", 4, 65535},
        {"unnamed accepted", 4, SQL_DESC_UNNAMED, SQL_UNNAMED, SQL_SUCCESS, "", 4, 65535},
        {"bookmark record", 0, SQL_DESC_OCTET_LENGTH, 8, SQL_SUCCESS, "", 4, 65535},
        {"count 0", 0, SQL_DESC_COUNT, 0, SQL_SUCCESS, "", 0, 65535},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(SQLSetDescField(d, s.rec, s.field, as_value(s.value), 0), s.rc);
        // Read before count(d): that calls another ODBC function on the same handle, and each such
        // call discards the diagnostics of the one before.
        EXPECT_EQ(states(d), s.state[0] == '\0' ? std::vector<std::string>{} : std::vector<std::string>{s.state});
        EXPECT_EQ(count(d), s.count);
        SQLULEN size = 0;
        EXPECT_EQ(SQLGetDescField(d, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(size, s.array_size);
    }
    // count 0 freed the bookmark record too.
    EXPECT_EQ(d->bookmark, nullptr);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

// SQLSetDescRec: the count follows the highest record set, unset records
// below it read as absent, a bad type is refused.
TEST_F(Descriptors, SetRecAndCount) {
    begin();
    odbc_desc* d = explicit_desc();
    SQLINTEGER value = 0;
    SQLLEN length = 0, indicator = 0;
    EXPECT_EQ(count(d), 0);
    // Setting record 3 on an empty descriptor takes the count straight from 0 to 3, with records 1
    // and 2 never set.
    EXPECT_EQ(SQLSetDescRec(d, 3, SQL_C_LONG, 0, 4, 10, 2, &value, &length, &indicator), SQL_SUCCESS);
    EXPECT_EQ(count(d), 3);
    // The starting values are ones the getter should replace, except sub: -7 must survive both
    // reads below, as neither record has a datetime or interval type.
    SQLSMALLINT type = 0, sub = -7, precision = 0, scale = 0, nullable = -1;
    SQLLEN octets = 0;
    // Record 1 lies within the count though it was never set, so it reads as a default record with
    // success. Record 4, past the count, gives SQL_NO_DATA further down.
    EXPECT_EQ(SQLGetDescRec(d, 1, nullptr, 0, nullptr, &type, &sub, &octets, &precision, &scale, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_DEFAULT);
    EXPECT_EQ(octets, 0);
    EXPECT_EQ(SQLGetDescRec(d, 3, nullptr, 0, nullptr, &type, &sub, &octets, &precision, &scale, &nullable),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_C_LONG);
    EXPECT_EQ(sub, -7);  // only for datetime and interval types
    EXPECT_EQ(octets, 4);
    EXPECT_EQ(precision, 10);
    EXPECT_EQ(scale, 2);
    SQLPOINTER pointer = nullptr;
    // SQLSetDescRec takes the length pointer and the indicator pointer side by side. Two different
    // variables were passed, so a mix-up of the two would show here.
    EXPECT_EQ(SQLGetDescField(d, 3, SQL_DESC_INDICATOR_PTR, &pointer, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(pointer, &indicator);
    EXPECT_EQ(SQLGetDescRec(d, 4, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_NO_DATA);
    EXPECT_EQ(SQLGetDescRec(d, -1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(states(d), std::vector<std::string>{"07009"});

    // Refused calls must not move this counter, since a change in it marks a change in the
    // descriptor's bindings.
    const uint32_t changes = d->change_counter;
    // Record 5 is above the count of 3, so a driver that made the record before checking the type
    // would be caught by the count check below.
    EXPECT_EQ(SQLSetDescRec(d, 5, 9999, 0, 4, 0, 0, &value, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(d), std::vector<std::string>{"HY004"});
    EXPECT_EQ(SQLSetDescRec(d, -2, SQL_C_LONG, 0, 4, 0, 0, &value, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(d), std::vector<std::string>{"07009"});
    EXPECT_EQ(count(d), 3);
    EXPECT_EQ(d->change_counter, changes);

    // Unsetting record 3 leaves no record, whatever lay below.
    EXPECT_EQ(SQLSetDescRec(d, 3, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // A record set with null data, length and indicator pointers is unset. Records 1 and 2 were
    // never set, so the count falls from 3 to 0 and does not stop at 2.
    EXPECT_EQ(count(d), 0);
    EXPECT_GT(d->change_counter, changes);
    // The bookmark record does not count.
    EXPECT_EQ(SQLSetDescRec(d, 0, SQL_C_VARBOOKMARK, 0, 8, 0, 0, &value, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count(d), 0);
    EXPECT_NE(d->bookmark, nullptr);
    const uint32_t before_drop = d->change_counter;
    EXPECT_EQ(SQLSetDescRec(d, 0, SQL_C_VARBOOKMARK, 0, 8, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(d->bookmark, nullptr);
    // Dropping the bookmark record moves the counter by exactly two within one call. The check
    // after record 3 was unset asks just for an increase, so this is the place that pins the step.
    EXPECT_EQ(d->change_counter, before_drop + 2);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

// Fields at the widths ODBC's 64-bit headers give them: lengths and array
// size whole, pointers whole, 16-bit fields written as 16 bits.
TEST_F(Descriptors, FieldWidths) {
    begin();
    odbc_desc* d = explicit_desc();
    // Needs more than 32 bits: 1099511627781 cut to 32 bits would come back as 5, and its negative
    // as -5.
    const intptr_t big = (intptr_t{1} << 40) + 5;
    ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_LENGTH, as_value(big), 0), SQL_SUCCESS);
    // The octet length is signed (SQLLEN) while SQL_DESC_LENGTH is unsigned (SQLULEN), so the
    // negative value is tried on this field.
    ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_OCTET_LENGTH, as_value(-big), 0), SQL_SUCCESS);
    SQLULEN ulen = 0;
    SQLLEN len = 0;
    EXPECT_EQ(SQLGetDescField(d, 1, SQL_DESC_LENGTH, &ulen, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(ulen, static_cast<SQLULEN>(big));
    EXPECT_EQ(SQLGetDescField(d, 1, SQL_DESC_OCTET_LENGTH, &len, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(len, -big);
    static SQLUSMALLINT statuses[4];
    static SQLULEN processed;
    static SQLLEN offset;
    // Just the addresses matter. as_value(big) is not the address of anything, so setting and
    // getting must carry it through without reading what it points to.
    const struct {
        SQLSMALLINT field;
        SQLPOINTER pointer;
    } pointers[] = {{SQL_DESC_ARRAY_STATUS_PTR, statuses},
                    {SQL_DESC_ROWS_PROCESSED_PTR, &processed},
                    {SQL_DESC_BIND_OFFSET_PTR, &offset},
                    {SQL_DESC_DATA_PTR, as_value(big)},
                    {SQL_DESC_INDICATOR_PTR, &len},
                    {SQL_DESC_OCTET_LENGTH_PTR, &offset}};
    for (const auto& p : pointers) {
        SCOPED_TRACE(p.field);
        // Record number 1 is used for all six. The first three are header fields, for which ODBC
        // ignores the record number; the other three belong to record 1.
        ASSERT_EQ(SQLSetDescField(d, 1, p.field, p.pointer, 0), SQL_SUCCESS);
        SQLPOINTER back = nullptr;
        EXPECT_EQ(SQLGetDescField(d, 1, p.field, &back, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(back, p.pointer);
    }
    // A negative value shows that the sign survives both the cast into the pointer argument and
    // the 16-bit store.
    ASSERT_EQ(SQLSetDescField(d, 1, SQL_DESC_PRECISION, as_value(-3), 0), SQL_SUCCESS);
    EXPECT_EQ(short_field(d, 1, SQL_DESC_PRECISION), -3);
    EXPECT_EQ(short_field(d, 0, SQL_DESC_COUNT), 1);
    EXPECT_EQ(short_field(d, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
    // A NULL value pointer, an identifier not known.
    EXPECT_EQ(SQLGetDescField(d, 1, SQL_DESC_PRECISION, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(d), std::vector<std::string>{"HY009"});
    SQLINTEGER any = 0;
    // The two unknown identifiers are refused with different states: 999 with HY091 and 1500 with
    // HY092. A new driver field must not take either number without a change here.
    EXPECT_EQ(SQLGetDescField(d, 1, 999, &any, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(d), std::vector<std::string>{"HY091"});
    EXPECT_EQ(SQLGetDescField(d, 1, 1500, &any, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(d), std::vector<std::string>{"HY092"});
    // Record 1 is the last one set, so record 2 is past the count. That is the end of the data and
    // not an error.
    EXPECT_EQ(SQLGetDescField(d, 2, SQL_DESC_PRECISION, &any, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

// The derived fields of the getter, by type, precision and scale, with the
// server's money types at 19/4 and 10/4.
TEST_F(Descriptors, DerivedFields) {
    begin({"fixed.money=19,4,10,4"});
    odbc_desc* d = explicit_desc();
    // NUMERIC(19,4) and DECIMAL(10,4) match the server's two money types and take their names, a
    // fixed scale and a maximum scale of 4. NUMERIC(12,2) matches neither, so it stays "numeric"
    // with 0 in both. Types that are not numbers count as unsigned, as ODBC has it.
    struct Case {
        SQLSMALLINT type, precision, scale;
        const char* type_name;
        SQLSMALLINT is_unsigned, fixed, maximum_scale;
        const char* prefix;
    } cases[] = {
        {SQL_NUMERIC, 19, 4, "money", 0, 1, 4, ""},
        {SQL_DECIMAL, 10, 4, "smallmoney", 0, 1, 4, ""},
        {SQL_NUMERIC, 12, 2, "numeric", 0, 0, 0, ""},
        {SQL_INTEGER, 10, 0, "int", 0, 0, 0, ""},
        {SQL_FLOAT, 15, 0, "float", 0, 0, 0, ""},
        {SQL_VARCHAR, 0, 0, "varchar", 1, 0, 0, "'"},
        {SQL_BINARY, 0, 0, "binary", 1, 0, 0, "'"},
        {SQL_TIMESTAMP, 0, 0, "timestamp", 1, 0, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_name);
        // Record 1 is typed again for each case, so a derived field has to follow the current
        // type, precision and scale. One kept from the case before would fail.
        typed(d, 1, c.type, c.precision, c.scale);
        EXPECT_EQ(text_field(d, 1, SQL_DESC_TYPE_NAME), c.type_name);
        EXPECT_EQ(text_field(d, 1, SQL_DESC_LOCAL_TYPE_NAME), c.type_name);
        EXPECT_EQ(short_field(d, 1, SQL_DESC_UNSIGNED), c.is_unsigned);
        EXPECT_EQ(short_field(d, 1, SQL_DESC_FIXED_PREC_SCALE), c.fixed);
        EXPECT_EQ(short_field(d, 1, SQL_DESC_MAXIMUM_SCALE), c.maximum_scale);
        // For a money type both limits are 4, as its scale cannot vary. A timestamp is the one
        // case here with a range, from 0 to 6.
        EXPECT_EQ(short_field(d, 1, SQL_DESC_MINIMUM_SCALE), c.type == SQL_TIMESTAMP ? 0 : c.maximum_scale);
        EXPECT_EQ(text_field(d, 1, SQL_DESC_LITERAL_PREFIX), c.prefix);
        EXPECT_EQ(text_field(d, 1, SQL_DESC_LITERAL_SUFFIX), c.prefix);
        EXPECT_EQ(short_field(d, 1, SQL_DESC_SEARCHABLE), SQL_SEARCHABLE);
        EXPECT_EQ(short_field(d, 1, SQL_DESC_UNNAMED), SQL_UNNAMED);
        EXPECT_EQ(text_field(d, 1, SQL_DESC_CATALOG_NAME), "");
    }
    // The server's unsigned integers are shown as the standard codes.
    typed(d, 1, SQL_C_ULONG, 10, 0);
    // The standard code no longer says that the value is unsigned, so an application learns it
    // from SQL_DESC_UNSIGNED, checked next.
    EXPECT_EQ(short_field(d, 1, SQL_DESC_CONCISE_TYPE), SQL_INTEGER);
    EXPECT_EQ(short_field(d, 1, SQL_DESC_UNSIGNED), 1);
    // Case sensitivity of character types follows the database.
    typed(d, 1, SQL_CHAR, 10, 0);
    // The flag is switched on the connection while the record stays the same, so the getter must
    // look at the connection on each call and not store the answer in the record.
    for (const bool sensitive : {false, true}) {
        if (sensitive) dbc->flags |= ODBC_DBC_CASE_SENSITIVE;
        else dbc->flags &= static_cast<uint8_t>(~ODBC_DBC_CASE_SENSITIVE);
        // This field is a 32-bit SQLINTEGER, so short_field(), which insists on a two-byte write,
        // would not do.
        SQLINTEGER v = -1;
        EXPECT_EQ(SQLGetDescField(d, 1, SQL_DESC_CASE_SENSITIVE, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, sensitive ? 1 : 0);
    }
    // Driver field 1903: a described column (flags set) that takes no NULL.
    odbc_desc_record* r = odbc_desc_get_record(d, 1);
    for (const SQLSMALLINT flags : {0, 1}) {
        for (const SQLSMALLINT nullable : {0, 1}) {
            r->column_flags = flags;
            r->nullable = nullable;
            // Of the four combinations, flags 1 with nullable 0 is the one that gives 1. With
            // flags 0 the answer stays 0 even when nullable is 0. The two numbers are printed on
            // failure to show which pair it was.
            EXPECT_EQ(short_field(d, 1, 1903), flags != 0 && nullable == 0 ? 1 : 0) << flags << nullable;
            EXPECT_EQ(short_field(d, 1, SQL_DESC_NULLABLE), nullable);
        }
    }
    // The money types are asked for once.
    const size_t lines = server->log_lines().size();
    typed(d, 1, SQL_NUMERIC, 19, 4);
    EXPECT_EQ(text_field(d, 1, SQL_DESC_TYPE_NAME), "money");
    SQLLEN display = 0;
    EXPECT_EQ(SQLGetDescField(d, 1, SQL_DESC_DISPLAY_SIZE, &display, 0, nullptr), SQL_SUCCESS);
    // 19 digits, a sign and a decimal point.
    EXPECT_EQ(display, 21);
    EXPECT_EQ(server->log_lines().size(), lines);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_SUCCESS);
}

// The implementation descriptors: an IRD takes only its two pointers and
// is read only with a prepared statement and an open cursor; an IPD has no
// record 0.
TEST_F(Descriptors, ImplementationDescriptors) {
    begin({"fixed.money=19,4,10,4"});
    odbc_stmt* stmt = statement();
    // These implicit descriptors belong to the statement and go when it is freed, so the test does
    // not free them.
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    odbc_desc* ipd = stmt->descriptors[ODBC_SLOT_IPD];
    static SQLUSMALLINT statuses[2];
    static SQLULEN processed;
    EXPECT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(ird->array_status, statuses);
    for (const SQLSMALLINT field : {SQLSMALLINT{SQL_DESC_DATA_PTR}, SQLSMALLINT{SQL_DESC_ARRAY_SIZE},
                                    SQLSMALLINT{SQL_DESC_COUNT}, SQLSMALLINT{SQL_DESC_TYPE}}) {
        SCOPED_TRACE(field);
        // Record 1 does not exist yet. The count checked below stays 0, which shows that the
        // refusal comes before a record is made.
        EXPECT_EQ(SQLSetDescField(ird, 1, field, as_value(1), 0), SQL_ERROR);
        EXPECT_EQ(states(ird), std::vector<std::string>{"HY016"});
        EXPECT_EQ(ird->count, 0);
    }
    SQLINTEGER value = 0;
    EXPECT_EQ(SQLSetDescRec(ird, 1, SQL_C_LONG, 0, 4, 0, 0, &value, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(states(ird), std::vector<std::string>{"HY016"});

    // A described NUMERIC(19,4) column, as the statement code fills it.
    odbc_desc_record* column = odbc_desc_get_record(ird, 1);
    ASSERT_NE(column, nullptr);
    // Filled directly because SQLSetDescField and SQLSetDescRec refuse an IRD, as just shown.
    // Asking for record 1 has made it and raised the count to 1, which the loop below reads back.
    column->type = column->concise_type = SQL_NUMERIC;
    column->precision = 19;
    column->scale = 4;
    SQLSMALLINT precision = 0;
    // The same read of the same record under three statement states: not prepared is an error,
    // prepared without a cursor is no data, and an open cursor gives the value. The states are set
    // by hand, so nothing runs on the server.
    struct Phase {
        int state;
        uint8_t result_state;
        SQLRETURN rc;
        const char* sqlstate;
    } phases[] = {
        {ODBC_STMT_ALLOCATED, ODBC_RESULT_NOT_OPENED, SQL_ERROR, "HY007"},
        {ODBC_STMT_PREPARED, ODBC_RESULT_NOT_OPENED, SQL_NO_DATA, ""},
        {ODBC_STMT_EXECUTED, ODBC_RESULT_OPEN, SQL_SUCCESS, ""},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.state);
        stmt->state = p.state;
        stmt->result_state = p.result_state;
        EXPECT_EQ(SQLGetDescField(ird, 1, SQL_DESC_PRECISION, &precision, 0, nullptr), p.rc);
        EXPECT_EQ(states(ird), p.sqlstate[0] == '\0' ? std::vector<std::string>{}
                                                     : std::vector<std::string>{p.sqlstate});
        // Header fields need no record.
        SQLSMALLINT n = 0;
        EXPECT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(n, 1);
    }
    EXPECT_EQ(precision, 19);
    EXPECT_EQ(text_field(ird, 1, SQL_DESC_TYPE_NAME), "money");
    // Put back before the statement is freed, so that freeing it does not meet a cursor which was
    // never opened.
    stmt->state = ODBC_STMT_ALLOCATED;
    stmt->result_state = ODBC_RESULT_NOT_OPENED;

    // Record 0 of an IPD.
    EXPECT_EQ(SQLGetDescField(ipd, 0, SQL_DESC_TYPE, &precision, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(ipd), std::vector<std::string>{"07009"});
    EXPECT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_TYPE, as_value(SQL_INTEGER), 0), SQL_ERROR);
    EXPECT_EQ(states(ipd), std::vector<std::string>{"07009"});
    EXPECT_EQ(SQLGetDescRec(ipd, 0, nullptr, 0, nullptr, &precision, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    // Record 1 is accepted, so the refusals above concern record 0 and not the IPD as a whole.
    EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_TYPE, as_value(SQL_INTEGER), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// The source holds records 2 and 4, a bookmark record and gaps at 1 and 3; the target starts with
// record 7. After the copy the target's count is 4, not 7, so a copy replaces the old records and
// does not merge with them.
TEST_F(Descriptors, CopyDesc) {
    begin();
    odbc_desc* source = explicit_desc();
    odbc_desc* target = explicit_desc();
    SQLINTEGER a = 0, b = 0;
    SQLLEN indicator = 0;
    static SQLUSMALLINT statuses[3];
    ASSERT_EQ(SQLSetDescRec(source, 2, SQL_C_CHAR, 0, 20, 0, 0, &a, nullptr, &indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescRec(source, 4, SQL_C_LONG, 0, 4, 0, 0, &b, nullptr, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescRec(source, 0, SQL_C_VARBOOKMARK, 0, 8, 0, 0, &b, nullptr, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(source, 2, SQL_DESC_NUM_PREC_RADIX, as_value(10), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(source, 0, SQL_DESC_ARRAY_SIZE, as_value(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(source, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    // Written directly, as SQLSetDescField refuses SQL_DESC_NAME on an explicit descriptor. The
    // memory comes from odbc_alloc and is not freed by the test: the record has it from here on.
    // Six bytes hold "label" and its terminator.
    odbc_desc_get_record(source, 2)->name = static_cast<char*>(odbc_alloc(source, 6));
    memcpy(odbc_desc_get_record(source, 2)->name, "label", 6);
    ASSERT_EQ(SQLSetDescRec(target, 7, SQL_C_LONG, 0, 4, 0, 0, &b, nullptr, nullptr), SQL_SUCCESS);

    const uint32_t changes = target->change_counter;
    EXPECT_EQ(SQLCopyDesc(source, target), SQL_SUCCESS);
    EXPECT_EQ(count(target), 4);
    EXPECT_GT(target->change_counter, changes);  // a copy is a new binding
    EXPECT_EQ(target->array_size, 3u);
    EXPECT_EQ(target->array_status, statuses);
    // The source has a bookmark record, but a copy leaves it behind.
    EXPECT_EQ(target->bookmark, nullptr);
    EXPECT_EQ(text_field(target, 2, SQL_DESC_NAME), "label");
    // The name must be a copy of its own, since the two descriptors are freed separately. The data
    // and indicator pointers below are carried over unchanged, because they point at the
    // application's buffers.
    EXPECT_NE(target->records[1]->name, source->records[1]->name);
    EXPECT_EQ(target->records[1]->data, &a);
    EXPECT_EQ(target->records[1]->indicator, &indicator);
    EXPECT_EQ(target->records[1]->radix, 0);  // not copied
    // The array starts at record 1, so records[0] is record 1. A gap in the source stays a null
    // pointer in the target.
    EXPECT_EQ(target->records[0], nullptr);
    EXPECT_EQ(target->records[3]->type, SQL_C_LONG);

    // Onto itself: nothing changes.
    odbc_desc_record* const* records = source->records;
    // A copy that cleared its target first would destroy its own source here. Comparing the
    // addresses, and not just the contents, shows that nothing was rebuilt.
    const odbc_desc_record* second = source->records[1];
    const uint32_t source_changes = source->change_counter;
    EXPECT_EQ(SQLCopyDesc(source, source), SQL_SUCCESS);
    EXPECT_EQ(source->records, records);
    EXPECT_EQ(source->records[1], second);
    EXPECT_EQ(text_field(source, 2, SQL_DESC_NAME), "label");
    EXPECT_EQ(source->change_counter, source_changes);
    EXPECT_NE(source->bookmark, nullptr);

    // From and onto implementation row descriptors.
    odbc_stmt* stmt = statement();
    odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    EXPECT_EQ(SQLCopyDesc(source, ird), SQL_ERROR);
    EXPECT_EQ(states(ird), std::vector<std::string>{"HY016"});
    // The source is at fault, but the diagnostic is posted on the target, and the target keeps its
    // four records.
    EXPECT_EQ(SQLCopyDesc(ird, target), SQL_ERROR);
    EXPECT_EQ(states(target), std::vector<std::string>{"HY007"});
    EXPECT_EQ(count(target), 4);
    stmt->state = ODBC_STMT_PREPARED;
    // Once the statement counts as prepared its IRD may be read. It has no columns, so the copy
    // succeeds and empties the target.
    EXPECT_EQ(SQLCopyDesc(ird, target), SQL_SUCCESS);
    EXPECT_EQ(count(target), 0);
    stmt->state = ODBC_STMT_ALLOCATED;
    // The statement's ARD is a descriptor like any other.
    EXPECT_EQ(SQLCopyDesc(source, stmt->descriptors[ODBC_SLOT_ARD]), SQL_SUCCESS);
    EXPECT_EQ(count(stmt->descriptors[ODBC_SLOT_ARD]), 4);
    // A live handle of the wrong kind is refused just as a null one is.
    EXPECT_EQ(SQLCopyDesc(source, stmt), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCopyDesc(nullptr, target), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, source), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, target), SQL_SUCCESS);
}

// Each allocation of a copy failing in turn: HY001 on the target, which
// keeps its records; nothing leaks.
TEST_F(Descriptors, CopyDescAllocationFailure) {
    begin();
    odbc_desc* source = explicit_desc();
    odbc_desc* target = explicit_desc();
    SQLINTEGER a = 0;
    for (SQLSMALLINT rec : {1, 3})
        ASSERT_EQ(SQLSetDescRec(source, rec, SQL_C_LONG, 0, 4, 0, 0, &a, nullptr, nullptr), SQL_SUCCESS);
    // Two texts in each of two records give the copy more allocations to fail at, some of them
    // after part of the new records is already made.
    for (odbc_desc_record* r : {odbc_desc_get_record(source, 1), odbc_desc_get_record(source, 3)}) {
        r->name = static_cast<char*>(odbc_alloc(source, 2));
        r->table_name = static_cast<char*>(odbc_alloc(source, 2));
    }
    ASSERT_EQ(SQLSetDescRec(target, 2, SQL_C_SHORT, 0, 2, 0, 0, &a, nullptr, nullptr), SQL_SUCCESS);
    // Its address is compared after each failure, so the target must keep the very same record and
    // not an equal one.
    odbc_desc_record* kept = target->records[1];
    bool reached = true;
    // Run number at makes the at-th allocation fail. The loop ends with the first run that makes
    // fewer allocations than that, which is also the run that has to succeed.
    for (int at = 1; reached; ++at) {
        SCOPED_TRACE(at);
        SQLRETURN rc;
        {
            // The block limits the failure to the copy, so the allocations made by the checks
            // below are not affected. reached has to be read while fail still exists.
            cmdseq_test::FailAt fail(at);
            rc = SQLCopyDesc(source, target);
            reached = fail.reached();
        }
        if (!reached) {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_EQ(target->count, 3);
            break;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(states(target), std::vector<std::string>{"HY001"});
        // ASSERT, because the next line reads records[1], which is there only if the count held.
        ASSERT_EQ(target->count, 2);
        EXPECT_EQ(target->records[1], kept);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, source), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, target), SQL_SUCCESS);
}

// Only explicit descriptors are freed by the application; a statement that
// used one goes back to its implicit descriptor.
TEST_F(Descriptors, FreeingExplicitDescriptors) {
    begin();
    odbc_stmt* stmt = statement();
    // Relies on the slots from APD to IRD being numbered in a row.
    for (int slot = ODBC_SLOT_APD; slot <= ODBC_SLOT_IRD; ++slot) {
        SCOPED_TRACE(slot);
        odbc_desc* implicit = stmt->descriptors[slot];
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicit), SQL_ERROR);
        EXPECT_EQ(states(implicit), std::vector<std::string>{"HY017"});
        // A refused free must leave the descriptor live, as the statement still points to it.
        EXPECT_TRUE(odbc_handle_is_live(implicit));
    }
    odbc_desc* mine = explicit_desc();
    // One descriptor in two slots: freeing it has to find and reset both, or the statement would
    // be left with a pointer to freed memory.
    stmt->descriptors[ODBC_SLOT_ARD] = mine;
    stmt->descriptors[ODBC_SLOT_APD] = mine;
    // Any value but 0 would do, so that the zeros checked below prove a reset. A count taken from
    // a freed descriptor means nothing for the one that replaces it.
    stmt->bind_seen[0] = stmt->bind_seen[1] = mine->change_counter + 1;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, mine), SQL_SUCCESS);
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_ARD], stmt->descriptors[ODBC_SLOT_IMPLICIT_ARD]);
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_APD], stmt->descriptors[ODBC_SLOT_IMPLICIT_APD]);
    EXPECT_EQ(stmt->bind_seen[0], 0u);
    EXPECT_EQ(stmt->bind_seen[1], 0u);
    // The value pointer is null too, which on a live descriptor gives HY009. The handle is
    // therefore checked first.
    EXPECT_EQ(SQLGetDescField(mine, 0, SQL_DESC_COUNT, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

}  // namespace
