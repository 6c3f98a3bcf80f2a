// Bind sets from descriptors: the binding table (working type, value type,
// length, direct) including buffers too small for the formulas, then column
// sets built for a statement on a real stand-in connection from hand-made
// IRD and ARD records: entries pointing at the application's buffers or at
// driver buffers, rebuilds only when the bindings, layout or rowset size
// change, bind offsets moving only direct pointers, driver buffers growing
// with their rows moved, and every allocation of a build failing in turn.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_desc.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::states;

// Each row fills one odbc_bind_input, passes it to odbc_choose_binding and checks six results.
// Precision 10 and scale 2 are the same for every row, so they matter only where a row ends up as
// a numeric.
TEST(BindingTable, ValueTypeLengthAndDirect) {
    struct Case {
        const char* what;
        SQLSMALLINT working;
        SQLSMALLINT sql_type;
        SQLLEN buffer;
        bool parameter;
        bool rowset;
        // Zero stands for no limit here: a 100-byte text buffer gives 99 with max_length 0, but 20
        // when max_length is 20.
        SQLULEN max_length;
        int16_t value_type;
        // Rowset text keeps one byte back for the terminator, so 100 gives 99 and 40000 gives
        // 39999, yet the length never falls below 1, even for a 0-byte buffer. Character data for
        // a binary or GUID parameter counts two characters to a byte: 70000 gives 35000, 3 gives
        // 1, and 1 is raised from 0 to 1. GUID text of 40 characters stops at 18 rather than 20.
        uint32_t length;
        // The working type can change during the choice. SQL_BINARY asked of a date column comes
        // back as SQL_TYPE_DATE with 16 bytes although the buffer has 6, and asked of a decimal
        // column it comes back as SQL_NUMERIC.
        SQLSMALLINT working_after;
        // True only for rows whose value can be written straight into the application's buffer,
        // which here are the integer, real, double and bit rows. Timestamps, binary, GUIDs and
        // text all go through a driver buffer.
        bool direct;
        bool terminate;
        // Left at 0 by rows that don't name it, so the check at the end of the loop also proves
        // that no qualifier is set for them. Only the date, time and timestamp text parameters
        // expect 1, 2 and 3.
        int16_t qualifier = 0;
    };
    const Case cases[] = {
        {"long", SQL_INTEGER, SQL_INTEGER, 4, false, true, 0, 4, 4, SQL_INTEGER, true, false},
        {"real", SQL_REAL, SQL_REAL, 4, false, true, 0, 6, 4, SQL_REAL, true, false},
        {"double", SQL_DOUBLE, SQL_DOUBLE, 8, false, true, 0, 8, 8, SQL_DOUBLE, true, false},
        {"bit", SQL_BIT, SQL_BIT, 1, false, true, 0, -6, 1, SQL_BIT, true, false},
        {"unsigned small", -17, -17, 2, false, true, 0, -23, 2, -17, true, false},
        {"unsigned long", -18, -18, 4, false, true, 0, -24, 4, -18, true, false},
        {"unsigned big", -27, -27, 8, false, true, 0, -25, 8, -27, true, false},
        {"big", SQL_BIGINT, SQL_BIGINT, 8, false, true, 0, -5, 8, SQL_BIGINT, true, false},
        {"timestamp", SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 16, false, true, 0, -22, 16, SQL_TYPE_TIMESTAMP,
         false, false},
        {"binary on a date column", SQL_BINARY, SQL_TYPE_DATE, 6, false, true, 0, -22, 16, SQL_TYPE_DATE, false,
         false},
        {"binary on a decimal column", SQL_BINARY, SQL_DECIMAL, 20, false, true, 0, 3, 6, SQL_NUMERIC, false,
         false},
        {"binary", SQL_BINARY, SQL_VARBINARY, 50, false, true, 0, -2, 50, SQL_BINARY, false, false},
        {"GUID", SQL_GUID, SQL_GUID, 16, false, true, 0, -2, 16, SQL_GUID, false, false},
        {"VARCHAR(10) into 100 bytes", SQL_VARCHAR, SQL_VARCHAR, 100, false, true, 0, 12, 99, SQL_VARCHAR, false,
         true},
        {"40000 bytes: a long value", SQL_CHAR, SQL_VARCHAR, 40000, false, true, 0, -1, 39999, SQL_VARCHAR, false,
         true},
        {"cut at the maximum length", SQL_CHAR, SQL_VARCHAR, 100, false, true, 20, 12, 20, SQL_VARCHAR, false, true},
        {"length probe: never 0 or -1", SQL_CHAR, SQL_VARCHAR, 0, false, true, 0, 12, 1, SQL_VARCHAR, false, true},
        {"one byte", SQL_CHAR, SQL_VARCHAR, 1, false, true, 0, 12, 1, SQL_VARCHAR, false, true},
        {"text of a GUID parameter", SQL_CHAR, SQL_GUID, 40, true, false, 0, -2, 18, SQL_GUID, false, false},
        {"text of a GUID parameter, 3 bytes", SQL_CHAR, SQL_GUID, 3, true, false, 0, -2, 1, SQL_GUID, false, false},
        {"hex text of a binary parameter", SQL_CHAR, SQL_BINARY, 1, true, false, 0, -2, 1, SQL_BINARY, false,
         false},
        {"hex text, 70000 bytes", SQL_CHAR, SQL_BINARY, 70000, true, false, 0, -4, 35000, SQL_BINARY, false, false},
        // Date texts go as the date text of their kind, never as a structure.
        {"text of a date parameter", SQL_CHAR, SQL_DATE, 11, true, false, 0, 9, 11, SQL_CHAR, false, true, 1},
        {"text of a time parameter", SQL_CHAR, SQL_TIME, 9, true, false, 0, 9, 9, SQL_CHAR, false, true, 2},
        {"text of a timestamp parameter", SQL_CHAR, SQL_TIMESTAMP, 30, true, false, 0, 9, 30, SQL_CHAR, false,
         true, 3},
        {"rowset text of a date column", SQL_CHAR, SQL_TYPE_DATE, 11, false, true, 0, 12, 10, SQL_VARCHAR, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Value-initialised so that a member the row doesn't set is zero and can't carry over from
        // the previous case.
        odbc_bind_input in{};
        in.working = c.working;
        in.sql_type = c.sql_type;
        in.buffer_length = c.buffer;
        in.parameter = c.parameter;
        in.rowset_layout = c.rowset;
        // The column type repeats sql_type and the application type repeats the working type, so a
        // row can't describe a case in which those pairs differ.
        in.column_type = c.sql_type;
        in.app_type = c.working;
        // With precision 10 the decimal row expects 10 / 2 + 1 = 6 bytes, whatever the size of the
        // 20-byte buffer.
        in.impl_precision = 10;
        in.impl_scale = 2;
        in.app_precision = 10;
        in.app_scale = 2;
        in.max_length = c.max_length;
        const odbc_bind_choice got = odbc_choose_binding(in);
        EXPECT_EQ(got.value_type, c.value_type);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.working, c.working_after);
        EXPECT_EQ(got.direct, c.direct);
        EXPECT_EQ(got.terminate, c.terminate);
        EXPECT_EQ(got.qualifier, c.qualifier);
    }
}

// The expected lengths follow precision / 2 + 1 with whole-number division: 12 gives 7, 5 gives 3
// and 38 gives 20. The 19-byte application buffer has no influence on them.
TEST(BindingTable, NumericPrecisionAsked) {
    struct Case {
        int16_t app_precision;
        int16_t impl_precision;
        // The precision the choice must report. An application value of 0 or -5 falls back to the
        // implementation's 12, and when both are 0 the result is 30, which takes 16 bytes.
        int16_t asked;
        uint32_t length;
    };
    // The element holds exactly the precision the server is asked for; a
    // precision below 1 or beyond the server's is never asked.
    const Case cases[] = {
        {38, 10, 38, 20}, {10, 38, 10, 6}, {30, 12, 12, 7}, {0, 12, 12, 7},
        {-5, 12, 12, 7},  {32767, 5, 5, 3}, {0, 0, 30, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app_precision);
        odbc_bind_input in{};
        in.working = SQL_NUMERIC;
        in.sql_type = SQL_DECIMAL;
        in.buffer_length = 19;
        in.rowset_layout = true;
        in.impl_precision = c.impl_precision;
        in.app_precision = c.app_precision;
        const odbc_bind_choice got = odbc_choose_binding(in);
        EXPECT_EQ(got.precision, c.asked);
        EXPECT_EQ(got.length, c.length);
        // A numeric is never direct in these cases, even though the buffer length is the same each
        // time, so the value always passes through a driver element of the computed length.
        EXPECT_FALSE(got.direct);
    }
}

// The working type depends on both sides. A character target keeps SQL_GUID for a GUID column and
// SQL_BINARY for long binary, but becomes SQL_VARCHAR for an integer. SQL_C_DEFAULT takes the
// column's type, while a typed target such as SQL_C_LONG overrides a VARCHAR column.
TEST(BindingTable, ResultWorkingType) {
    struct Case {
        SQLSMALLINT app_type;
        SQLSMALLINT column_type;
        SQLSMALLINT working;
    };
    const Case cases[] = {
        {SQL_C_CHAR, SQL_GUID, SQL_GUID},       {SQL_C_CHAR, SQL_LONGVARBINARY, SQL_BINARY},
        {SQL_C_CHAR, SQL_INTEGER, SQL_VARCHAR}, {SQL_C_LONG, SQL_VARCHAR, SQL_INTEGER},
        {SQL_C_DEFAULT, SQL_INTEGER, SQL_INTEGER}, {SQL_C_GUID, SQL_GUID, SQL_GUID},
        {SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, SQL_TYPE_DATE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(odbc_result_working_type(c.app_type, c.column_type), c.working) << c.app_type << " " << c.column_type;
}

// Fixture with one statement and three bound columns: an integer that can be written directly, a
// VARCHAR read as text, and a GUID read as text. Tests change the ARD or the rowset size and call
// odbc_build_rowset_bind_set again, then inspect stmt->columns.
class ColumnSets : public odbc_test::ServerEnv {
protected:
    odbc_stmt* stmt = nullptr;
    odbc_desc* ard = nullptr;
    odbc_desc* ird = nullptr;
    // Column-wise arrays of 20 rows, with room for a bind offset.
    int32_t longs[40] = {};
    char texts[40 * 100] = {};
    char guid_texts[40 * 40] = {};
    // One array per column, used as both the indicator and the octet length pointer of that
    // column's record.
    SQLLEN lengths[3][40] = {};
    // The ARD's bind_offset points at this member, so a test changes the offset by assigning here,
    // without touching a descriptor record.
    SQLLEN offset = 0;

    void SetUp() override {
        ServerEnv::SetUp();
        start();
        odbc_dbc* dbc = connected();
        SQLHSTMT out = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS);
        stmt = static_cast<odbc_stmt*>(out);
        ard = stmt->descriptors[ODBC_SLOT_ARD];
        ird = stmt->descriptors[ODBC_SLOT_IRD];
        ASSERT_EQ(odbc_desc_set_count(ird, 3), 0);
        describe(1, SQL_INTEGER, 10);
        describe(2, SQL_VARCHAR, 10);
        describe(3, SQL_GUID, 16);
        bind(1, SQL_C_LONG, longs, 4);
        bind(2, SQL_C_CHAR, texts, 100);
        bind(3, SQL_C_CHAR, guid_texts, 40);
        ard->bind_offset = &offset;
    }
    // Also runs when SetUp stopped at a failed assertion, hence the null check. The column set is
    // freed while the statement that holds it still exists, and the server environment goes last.
    void TearDown() override {
        if (stmt != nullptr) {
            odbc_free_column_set(stmt);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        ServerEnv::TearDown();
    }
    void describe(int n, SQLSMALLINT type, SQLSMALLINT precision) {
        odbc_desc_record* r = odbc_desc_get_record(ird, n);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_NE(r, nullptr);
        r->concise_type = type;
        r->type = type;
        r->precision = precision;
        r->flags |= ODBC_REC_RESULT_COLUMN;
    }
    void bind(int n, SQLSMALLINT type, void* data, SQLLEN buffer) {
        odbc_desc_record* r = odbc_desc_get_record(ard, n);
        ASSERT_NE(r, nullptr);
        r->concise_type = type;
        r->type = type;
        r->data = data;
        r->octet_length = buffer;
        r->indicator = r->octet_length_ptr = lengths[n - 1];
        r->flags |= ODBC_REC_BOUND;
        // The counter is how a build learns that the bindings changed. Without this step, a bind
        // made after the first build could leave the old column set in use.
        ++ard->change_counter;
    }
    // Entries are numbered from 1, like ODBC columns. In the rowset layout n is the column; in the
    // row-major layout it counts across each row in turn.
    a_cmdseq_bind_entry* entry(int n) { return i_cs_BindSetEntryAt(stmt->columns, static_cast<uint32_t>(n)); }
};

TEST_F(ColumnSets, RowsetLayoutPointsEveryRow) {
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    ASSERT_NE(stmt->columns, nullptr);
    EXPECT_EQ(stmt->columns->count, 3u);
    EXPECT_EQ(odbc_column_set_rows(stmt), 10);
    struct Expect {
        int16_t type;
        uint32_t length;
        SQLSMALLINT working;
        bool direct;
    };
    // The integer keeps its 4 bytes, the text gives up one of its 100 for the terminator, and the
    // GUID entry takes the full 40 of its buffer.
    const Expect expect[3] = {{4, 4, SQL_INTEGER, true}, {12, 99, SQL_VARCHAR, false}, {-2, 40, SQL_GUID, false}};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const odbc_desc_record* r = odbc_desc_record_at(ard, n);
        EXPECT_EQ(entry(n)->type, expect[n - 1].type);
        EXPECT_EQ(entry(n)->length, expect[n - 1].length);
        EXPECT_EQ(r->bound_type, expect[n - 1].working);
        EXPECT_EQ((r->flags & ODBC_REC_DIRECT) != 0, expect[n - 1].direct);
        // The record keeps a pointer to its entry, so it must match the set just built and be
        // reset when that set goes away.
        EXPECT_EQ(r->rowset_entry, entry(n));
        for (uint16_t row = 0; row < 10; ++row) {
            const a_cmdseq_bind_row* br = entry(n)->row(row);
            ASSERT_NE(br->indicator, nullptr);
            ASSERT_NE(br->length, nullptr);
            // A direct column points at the application's array, one int32_t per row. The others
            // must agree with odbc_driver_row, which finds a row from the record's driver buffer.
            if (expect[n - 1].direct)
                EXPECT_EQ(br->data, &longs[row]);
            else
                EXPECT_EQ(br->data, odbc_driver_row(r, row));
        }
    }
    // Driver rows are whole multiples of 8 apart and hold the entry's length.
    EXPECT_EQ(odbc_desc_record_at(ard, 2)->element_size, 104u);
    // The text column above needs 99 bytes, which rounds up to 104. Here 40 is already a multiple
    // of 8, so no padding is added.
    EXPECT_EQ(odbc_desc_record_at(ard, 3)->element_size, 40u);
}

TEST_F(ColumnSets, BuiltOnceForUnchangedBindings) {
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    // The build counter is compared by difference, because builds made earlier also count towards
    // it.
    const uint64_t before = odbc_column_set_builds();
    const a_cmdseq_bind_set* set = stmt->columns;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    EXPECT_EQ(odbc_column_set_builds(), before);
    // Checks the pointer as well as the counter, so a set replaced without being counted would
    // still show.
    EXPECT_EQ(stmt->columns, set);

    // New bindings, the other layout and another rowset size each rebuild.
    bind(2, SQL_C_CHAR, texts, 50);
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    EXPECT_EQ(odbc_column_set_builds(), before + 1);
    // Proves that the rebuild read the new buffer size: 50 bytes less the terminator leave 49.
    EXPECT_EQ(entry(2)->length, 49u);
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROW_MAJOR), 1);
    EXPECT_EQ(odbc_column_set_builds(), before + 2);
    EXPECT_EQ(stmt->columns->count, 30u) << "one entry per row and column";
    // Entries run across a row before moving to the next. With three columns, entry 4 is column 1
    // of the second row, so it points at longs[1].
    EXPECT_EQ(i_cs_BindSetEntryAt(stmt->columns, 4)->row(0)->data, &longs[1]);
}

TEST_F(ColumnSets, RowsetSizeChangeRebuildsAndFreesBuffers) {
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    // Touches the last of the 10 rows; the 4 bytes are the three letters and their terminator.
    memcpy(odbc_driver_row(odbc_desc_record_at(ard, 2), 9), "old", 4);
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 20, ODBC_LAYOUT_ROWSET), 1);
    EXPECT_EQ(odbc_column_set_rows(stmt), 20);
    for (uint16_t row = 0; row < 20; ++row) {
        EXPECT_EQ(entry(1)->row(row)->data, &longs[row]);
        // Entries must point into the buffer sized for 20 rows. A pointer left over from the
        // 10-row build would differ from odbc_driver_row.
        EXPECT_EQ(entry(2)->row(row)->data, odbc_driver_row(odbc_desc_record_at(ard, 2), row));
    }
    // The new buffer holds 20 rows (ASan checks the last is in bounds).
    memset(odbc_driver_row(odbc_desc_record_at(ard, 2), 19), 'x', entry(2)->length);
}

// The offset is applied on each build call even when the set is kept, so the call can't be skipped
// just because the bindings are unchanged.
TEST_F(ColumnSets, BindOffsetMovesOnlyDirectPointers) {
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    const uint64_t before = odbc_column_set_builds();
    void* driver_row3 = entry(2)->row(3)->data;
    // The offset is in bytes: 40 bytes are 10 elements of int32_t, so row 3 moves from longs[3] to
    // longs[13], still inside the 40-element array.
    offset = 40;
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    EXPECT_EQ(odbc_column_set_builds(), before);
    EXPECT_EQ(entry(1)->row(3)->data, reinterpret_cast<char*>(&longs[3]) + 40);
    EXPECT_EQ(entry(2)->row(3)->data, driver_row3);
    // Going back to 0 must restore the first address, which shows that offsets are taken from the
    // bound pointer and don't add up from call to call.
    offset = 0;
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 10, ODBC_LAYOUT_ROWSET), 1);
    EXPECT_EQ(entry(1)->row(3)->data, &longs[3]);
}

TEST_F(ColumnSets, DriverBufferGrowsWithRowsMoved) {
    ASSERT_EQ(odbc_build_rowset_bind_set(stmt, 4, ODBC_LAYOUT_ROWSET), 1);
    odbc_desc_record* r = odbc_desc_record_at(ard, 2);
    const uint32_t old_element = r->element_size;
    for (uint16_t row = 0; row < 4; ++row)
        snprintf(static_cast<char*>(entry(2)->row(row)->data), 8, "row%u", row);
    // Asking for 1000 bytes per row widens the step between rows, so each row has to be copied to
    // its new place and the entries of the set passed in must be pointed there.
    ASSERT_NE(odbc_bind_buffer(stmt, r, 1000, 4, stmt->columns), nullptr);
    EXPECT_GE(r->element_size, 1000u);
    EXPECT_GT(r->element_size, old_element);
    for (uint16_t row = 0; row < 4; ++row) {
        EXPECT_EQ(entry(2)->row(row)->data, odbc_driver_row(r, row));
        EXPECT_STREQ(static_cast<char*>(entry(2)->row(row)->data), ("row" + std::to_string(row)).c_str());
    }
    // Large enough already: kept as it is.
    void* kept = r->driver_buffer;
    EXPECT_EQ(odbc_bind_buffer(stmt, r, 10, 4, stmt->columns), kept);
}

// Round n makes the nth allocation fail. The loop ends at the first round in which the failure
// point is never reached, meaning the build needs fewer than n allocations.
TEST_F(ColumnSets, EveryAllocationFailingLeavesNoHalfBuiltSet) {
    bool built = false;
    for (int n = 1; n < 50 && !built; ++n) {
        SCOPED_TRACE(n);
        odbc_free_column_set(stmt);
        // A driver buffer that is already large enough is reused, so it has to be freed and
        // cleared here or later rounds would skip its allocation and never test that failure.
        for (int c = 1; c <= 3; ++c) {
            odbc_desc_record* r = odbc_desc_record_at(ard, c);
            odbc_free(r->driver_buffer);
            r->driver_buffer = nullptr;
        }
        int result = 0;
        {
            // The inner block ends the failure object before the checks below, and reached() has
            // to be read while the object still exists.
            cmdseq_test::FailAt fail(n);
            result = odbc_build_rowset_bind_set(stmt, 5, ODBC_LAYOUT_ROWSET);
            built = !fail.reached();
        }
        // A build may succeed although an allocation failed on the way; then a complete set must
        // exist and the next round starts.
        if (result == 1) {
            ASSERT_NE(stmt->columns, nullptr);
            continue;
        }
        EXPECT_EQ(stmt->columns, nullptr);
        // No record may keep a pointer to an entry of the abandoned set, since a later use would
        // read freed memory.
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(odbc_desc_record_at(ard, c)->rowset_entry, nullptr);
        EXPECT_EQ(states(stmt).back(), "HY001");
        // Clears the diagnostics so that the last state seen in the next round comes from that
        // round.
        odbc_diag_clear(stmt);
    }
    // Fails if 49 rounds were not enough to get past the last allocation, so the limit can't
    // quietly cut the coverage short.
    EXPECT_TRUE(built);
}

}  // namespace

namespace {

// Fixture with one input, one input/output and one output parameter, so that a build has to fill
// both stmt->parameters and stmt->output_parameters.
class ParameterSets : public odbc_test::ServerEnv {
protected:
    odbc_stmt* stmt = nullptr;
    odbc_desc* apd = nullptr;
    odbc_desc* ipd = nullptr;
    int32_t in_values[3] = {1, 2, 3};
    char texts[3 * 20] = {};
    int32_t out_value = 0;
    SQLLEN lengths[3][3] = {};

    void SetUp() override {
        ServerEnv::SetUp();
        start();
        odbc_dbc* dbc = connected();
        SQLHSTMT out = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS);
        stmt = static_cast<odbc_stmt*>(out);
        apd = stmt->descriptors[ODBC_SLOT_APD];
        ipd = stmt->descriptors[ODBC_SLOT_IPD];
        parameter(1, SQL_INTEGER, SQL_PARAM_INPUT);
        parameter(2, SQL_VARCHAR, SQL_PARAM_INPUT_OUTPUT);
        parameter(3, SQL_INTEGER, SQL_PARAM_OUTPUT);
        bind(1, SQL_C_LONG, in_values, 4);
        bind(2, SQL_C_CHAR, texts, 20);
        bind(3, SQL_C_LONG, &out_value, 4);
    }
    void TearDown() override {
        if (stmt != nullptr) {
            // Both parameter sets are released before the statement handle that owns the pointers
            // to them.
            odbc_free_param_sets(stmt);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        ServerEnv::TearDown();
    }
    void parameter(int n, SQLSMALLINT type, SQLSMALLINT direction) {
        odbc_desc_record* r = odbc_desc_get_record(ipd, n);
        ASSERT_NE(r, nullptr);
        r->concise_type = r->type = type;
        r->precision = 10;
        r->parameter_type = direction;
    }
    // Unlike the column fixture's helper, this one leaves the change counter alone; SetUp calls it
    // before the first build.
    void bind(int n, SQLSMALLINT type, void* data, SQLLEN buffer) {
        odbc_desc_record* r = odbc_desc_get_record(apd, n);
        ASSERT_NE(r, nullptr);
        r->concise_type = r->type = type;
        r->data = data;
        r->octet_length = buffer;
        r->indicator = r->octet_length_ptr = lengths[n - 1];
        r->flags |= ODBC_REC_BOUND;
    }
};

// Three rows of three parameters make nine input entries. The output set has two, because
// parameter 1 is input only.
TEST_F(ParameterSets, InputRowMajorAndOutputEntries) {
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 3), 1) << odbc_test::ServerEnv::describe(stmt);
    ASSERT_NE(stmt->parameters, nullptr);
    ASSERT_NE(stmt->output_parameters, nullptr);
    EXPECT_EQ(stmt->parameters->count, 9u);
    EXPECT_EQ(stmt->output_parameters->count, 2u);
    for (uint32_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        // The first entry of zero-based row r is r * 3 + 1, so row 2 starts at entry 7.
        const a_cmdseq_bind_entry* first = i_cs_BindSetEntryAt(stmt->parameters, r * 3 + 1);
        const a_cmdseq_bind_entry* second = i_cs_BindSetEntryAt(stmt->parameters, r * 3 + 2);
        const a_cmdseq_bind_entry* third = i_cs_BindSetEntryAt(stmt->parameters, r * 3 + 3);
        EXPECT_EQ(first->type, 4);
        EXPECT_EQ(first->row(0)->data, &in_values[r]);
        EXPECT_EQ(second->type, 12);
        EXPECT_EQ(second->length, 19u);
        EXPECT_EQ(third->type, 4) << "an output parameter names only its type in the input";
        // The output parameter keeps its place in the row so that the numbering holds, but it has
        // no data to send.
        EXPECT_EQ(third->row(0)->data, nullptr);
    }
    // The output set numbers only the parameters that return a value: its entry 1 is parameter 2
    // and its entry 2 is parameter 3.
    const a_cmdseq_bind_entry* io = i_cs_BindSetEntryAt(stmt->output_parameters, 1);
    const a_cmdseq_bind_entry* out = i_cs_BindSetEntryAt(stmt->output_parameters, 2);
    EXPECT_EQ(io->type, 12);
    // The input/output parameter uses one buffer for both directions, so the returned value lands
    // where the first row's input was read.
    EXPECT_EQ(io->row(0)->data, i_cs_BindSetEntryAt(stmt->parameters, 2)->row(0)->data);
    EXPECT_EQ(out->row(0)->data, &out_value);
    // Built: a second call changes nothing.
    const a_cmdseq_bind_set* set = stmt->parameters;
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 3), 1);
    EXPECT_EQ(stmt->parameters, set);
}

TEST_F(ParameterSets, RefusedBuildsLeaveNoSets) {
    {
        SCOPED_TRACE("an application type the driver does not take");
        odbc_desc_record_at(apd, 2)->concise_type = 12345;
        EXPECT_EQ(odbc_build_param_bind_set(stmt, 1), 0);
        EXPECT_EQ(odbc_test::states(stmt).back(), "HY003");
        EXPECT_EQ(stmt->parameters, nullptr);
        EXPECT_EQ(stmt->output_parameters, nullptr);
        // The valid type is restored before the allocation rounds; otherwise each of them would be
        // refused for the type and report HY003.
        odbc_desc_record_at(apd, 2)->concise_type = SQL_C_CHAR;
        odbc_diag_clear(stmt);
    }
    bool built = false;
    for (int n = 1; n < 50 && !built; ++n) {
        SCOPED_TRACE(n);
        // A finished set is kept by a second call, so it has to be freed or the next round would
        // allocate nothing.
        odbc_free_param_sets(stmt);
        int result = 0;
        {
            cmdseq_test::FailAt fail(n);
            result = odbc_build_param_bind_set(stmt, 2);
            built = !fail.reached();
        }
        if (result == 1) continue;
        EXPECT_EQ(stmt->parameters, nullptr);
        EXPECT_EQ(stmt->output_parameters, nullptr);
        EXPECT_EQ(odbc_test::states(stmt).back(), "HY001");
        odbc_diag_clear(stmt);
    }
    EXPECT_TRUE(built);
}

}  // namespace
