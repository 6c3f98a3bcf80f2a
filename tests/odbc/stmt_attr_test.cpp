// Statement attributes through the exported calls with the driver linked
// in, on statements of a connection to a real stand-in server: each
// attribute's refusals and read-back, the cursor attributes keeping one
// another consistent, the attributes held in descriptors, defaults taken
// from the connection, the application descriptors swapped in and out,
// SQLParamOptions and SQLSetScrollOptions with the restores of a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/odbc_desc.h"
#include "odbc/odbc_stmt.h"
#include "odbc/odbc_stmt_attr.h"
#include "tests/odbc/server_fixture.h"

namespace {

using odbc_test::ServerEnv;

// Drives the driver's statement attribute calls and compares what they report with the fields of
// odbc_stmt and odbc_desc behind them. A test calls open() first, which starts the server and
// makes the connection, then takes statements from statement() and works mostly through tables of
// cases. Rows of a table usually run on one statement, so what a row expects can depend on the
// rows before it. Some tests write the state fields of a statement directly instead of preparing
// or executing, and must put them back before TearDown frees the statements.
class StatementAttributes : public ServerEnv {
protected:
    // Borrowed: connected() also records the connection in ServerEnv's list, and the base TearDown
    // disconnects and frees it.
    odbc_dbc* dbc = nullptr;
    // The statements TearDown has to free. A test that freed one itself would have it freed a
    // second time there.
    std::vector<odbc_stmt*> statements;

    // Called by the test body, not by a SetUp, so that a test can pass its own server settings.
    // Until it has run, dbc is null and statement() has no default connection.
    void open(const std::vector<std::string>& settings = {}) {
        start(settings);
        dbc = connected();
    }
    // Allocates on the given connection, or on dbc when none is given, and registers the statement
    // for TearDown.
    odbc_stmt* statement(odbc_dbc* on = nullptr) {
        SQLHSTMT stmt = nullptr;
        EXPECT_EQ(odbc_stmt_alloc(on != nullptr ? on : dbc, &stmt), SQL_SUCCESS);
        statements.push_back(static_cast<odbc_stmt*>(stmt));
        return static_cast<odbc_stmt*>(stmt);
    }
    // Statements go before their connections: the base TearDown disconnects and frees the
    // connections, and a statement handle must not be used once its connection is gone.
    void TearDown() override {
        for (odbc_stmt* s : statements) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
        ServerEnv::TearDown();
    }
    // The preset value makes a call that reports success without writing anything show up as a
    // wrong number in the caller's comparison, instead of passing as a plausible 0.
    static SQLULEN get(odbc_stmt* stmt, SQLINTEGER attribute) {
        SQLULEN value = 0xdeadbeef;
        EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &value, 0, nullptr), SQL_SUCCESS) << attribute;
        return value;
    }
    // The SQLSTATE of the first diagnostic record, or an empty string when the last call left
    // none. Read it before the next call on the handle, since an ODBC call replaces the
    // diagnostics of the one before.
    static std::string state(odbc_handle* h) {
        const auto s = odbc_test::states(h);
        return s.empty() ? "" : s[0];
    }
};

// Marks table rows whose attribute is not read back. get() expects success, so a row without this
// mark also claims that the attribute can be read.
constexpr SQLULEN kNoRead = 0xfeedu;

TEST_F(StatementAttributes, EachAttributeSetAndRead) {
    open();
    odbc_stmt* stmt = statement();
    // Targets for the pointer attributes. Only their addresses are compared, as the test neither
    // executes nor fetches. Four different elements of statuses make a mix-up of the operation and
    // status pointers visible.
    SQLULEN processed = 0;
    SQLUSMALLINT statuses[4] = {};
    SQLLEN offset = 0;
    // Turns an address into the integer type of the table, so pointer and number attributes share
    // one Case; the loop casts it back to SQLPOINTER.
    const auto p = [](const void* q) { return reinterpret_cast<SQLULEN>(q); };
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        SQLRETURN result;
        const char* state;
        // What a read returns after the set, refused or not. For a refused row it is the value
        // held before; for an accepted one it can differ from the value set, as a maximum length
        // of 0 reads back as 262144.
        SQLULEN read;
    };
    // The order of the rows matters. The keyset size 10 is refused because the row before made the
    // rowset 30; 30 equals the rowset and is accepted, and 0 is accepted although it is smaller.
    // Moving the rowset rows would change these results.
    const Case cases[] = {
        {SQL_ATTR_QUERY_TIMEOUT, 9, SQL_SUCCESS, "", 9},
        {SQL_ATTR_MAX_ROWS, SQLULEN{0x100000005}, SQL_SUCCESS, "", SQLULEN{0x100000005}},  // whole on 64 bits
        {SQL_ATTR_NOSCAN, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_MAX_LENGTH, 0, SQL_SUCCESS, "", 262144},
        {SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS, "", 100},
        {SQL_ATTR_ASYNC_ENABLE, 1, SQL_ERROR, "HYC00", 0},
        {SQL_ATTR_ROW_BIND_TYPE, 48, SQL_SUCCESS, "", 48},
        {SQL_ATTR_CURSOR_TYPE, 4, SQL_ERROR, "HY024", 0},
        {SQL_ATTR_CONCURRENCY, 0, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_CONCURRENCY, 5, SQL_ERROR, "HY024", 1},
        {SQL_ROWSET_SIZE, 0, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_ROW_ARRAY_SIZE, 65536, SQL_ERROR, "HY024", 1},
        {SQL_ATTR_ROW_ARRAY_SIZE, 20, SQL_SUCCESS, "", 20},
        {SQL_ROWSET_SIZE, 30, SQL_SUCCESS, "", 30},
        {SQL_ATTR_KEYSET_SIZE, 10, SQL_ERROR, "HY107", 0},  // below the rowset
        {SQL_ATTR_KEYSET_SIZE, 30, SQL_SUCCESS, "", 30},
        {SQL_ATTR_KEYSET_SIZE, 0, SQL_SUCCESS, "", 0},
        {SQL_ATTR_SIMULATE_CURSOR, 3, SQL_ERROR, "HY024", SQL_SC_UNIQUE},
        {SQL_ATTR_RETRIEVE_DATA, 2, SQL_ERROR, "HY024", SQL_RD_ON},
        {SQL_ATTR_RETRIEVE_DATA, 0, SQL_SUCCESS, "", SQL_RD_OFF},
        {SQL_ATTR_USE_BOOKMARKS, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_ENABLE_AUTO_IPD, 1, SQL_ERROR, "HYC00", kNoRead},
        {SQL_ATTR_ENABLE_AUTO_IPD, 0, SQL_SUCCESS, "", kNoRead},
        {SQL_ATTR_FETCH_BOOKMARK_PTR, p(&offset), SQL_SUCCESS, "", p(&offset)},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, p(&offset), SQL_SUCCESS, "", p(&offset)},
        {SQL_ATTR_PARAM_BIND_TYPE, 16, SQL_SUCCESS, "", 16},
        {SQL_ATTR_PARAM_OPERATION_PTR, p(statuses), SQL_SUCCESS, "", p(statuses)},
        {SQL_ATTR_PARAM_STATUS_PTR, p(statuses + 1), SQL_SUCCESS, "", p(statuses + 1)},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, p(&processed), SQL_SUCCESS, "", p(&processed)},
        {SQL_ATTR_PARAMSET_SIZE, 3, SQL_SUCCESS, "", 3},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, p(&offset), SQL_SUCCESS, "", p(&offset)},
        {SQL_ATTR_ROW_OPERATION_PTR, p(statuses + 2), SQL_SUCCESS, "", p(statuses + 2)},
        {SQL_ATTR_ROW_STATUS_PTR, p(statuses + 3), SQL_SUCCESS, "", p(statuses + 3)},
        {SQL_ATTR_ROWS_FETCHED_PTR, p(&processed), SQL_SUCCESS, "", p(&processed)},
        {SQL_ATTR_METADATA_ID, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_CURSOR_SCROLLABLE, 2, SQL_ERROR, "HY024", SQL_NONSCROLLABLE},
        {SQL_ATTR_CURSOR_SENSITIVITY, 3, SQL_ERROR, "HY024", SQL_INSENSITIVE},
        {-3, 0, SQL_ERROR, "HY092", kNoRead},
        {SQL_GET_BOOKMARK, 0, SQL_ERROR, "HY092", kNoRead},
        {SQL_ROW_NUMBER, 0, SQL_ERROR, "HY092", kNoRead},
        {28, 0, SQL_ERROR, "HY092", kNoRead},
        {10009, 0, SQL_ERROR, "HY092", kNoRead},
        {SQL_ATTR_IMP_ROW_DESC, 0, SQL_ERROR, "HY092", kNoRead},
        {SQL_ATTR_IMP_PARAM_DESC, 0, SQL_ERROR, "HY092", kNoRead},
        {10015, 0, SQL_ERROR, "HY092", kNoRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attribute << "=" << c.value);
        EXPECT_EQ(SQLSetStmtAttr(stmt, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), c.result);
        // Checked before get(), whose own call replaces the diagnostics. On accepted rows the
        // empty state also shows that the error of an earlier row is gone.
        EXPECT_EQ(state(stmt), c.state);
        if (c.read != kNoRead) {
            EXPECT_EQ(get(stmt, c.attribute), c.read);
        }
    }
    // The descriptor fields behind them.
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_ARD]->array_size, 30u);
    // 48 came in as SQL_ATTR_ROW_BIND_TYPE. The 30 checked above came from SQL_ROWSET_SIZE, which
    // replaced the 20 set through SQL_ATTR_ROW_ARRAY_SIZE: both attributes write the same
    // descriptor field.
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_ARD]->bind_type, 48);
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_APD]->array_size, 3u);
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_IRD]->rows_processed, &processed);
    EXPECT_EQ(stmt->max_length, 100u);
    // The implicit descriptors as handles.
    EXPECT_EQ(get(stmt, SQL_ATTR_IMP_ROW_DESC), reinterpret_cast<SQLULEN>(stmt->descriptors[ODBC_SLOT_IRD]));
    // Both implementation descriptors can be read, although the table had them refused with HY092
    // when set.
    EXPECT_EQ(get(stmt, SQL_ATTR_IMP_PARAM_DESC), reinterpret_cast<SQLULEN>(stmt->descriptors[ODBC_SLOT_IPD]));
    // The ODBC 2 forms; a null value pointer.
    EXPECT_EQ(SQLSetStmtOption(stmt, SQL_MAX_ROWS, 77), SQL_SUCCESS);
    SQLULEN read = 0;
    EXPECT_EQ(SQLGetStmtOption(stmt, SQL_MAX_ROWS, &read), SQL_SUCCESS);
    EXPECT_EQ(read, 77u);
    EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(stmt), "HY009");
    // Nothing held: success, the value untouched.
    odbc_stmt* fresh = statement();
    // A recognisable value, so that an untouched variable can be told from a written 0. A new
    // statement is needed because stmt has held a bookmark pointer since the table.
    read = 0x5555;
    EXPECT_EQ(SQLGetStmtAttr(fresh, SQL_ATTR_FETCH_BOOKMARK_PTR, &read, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(read, 0x5555u);
    // The fetch position needs an open cursor.
    EXPECT_EQ(SQLGetStmtAttr(fresh, SQL_ATTR_ROW_NUMBER, &read, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(state(fresh), "24000");
    // The bookmark is known to the read side and fails only for want of a cursor, 24000, whereas
    // setting it in the table gave HY092.
    EXPECT_EQ(SQLGetStmtOption(fresh, SQL_GET_BOOKMARK, &read), SQL_ERROR);
    EXPECT_EQ(state(fresh), "24000");
}

// After each set: cursor type, concurrency, sensitivity, scrollable and the
// cursor code the open request will carry.
TEST_F(StatementAttributes, TheCursorAttributesFollowOneAnother) {
    open();
    odbc_stmt* stmt = statement();
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        SQLULEN type, concurrency, sensitivity, scrollable;
        // Not the same numbering as the cursor type: forward-only is 0 and static 3 in both, but
        // keyset-driven is type 1 with code 2, and dynamic is type 2 with code 1.
        int code;
    };
    // One chain on one statement, each row starting from the result of the row before. Asking for
    // a sensitive cursor when static and read-only moves the type from 3 to 2 and the concurrency
    // from 1 to 2; going back to read-only concurrency earlier in the chain moved the sensitivity
    // from 2 to 1. Setting a type also sets scrollable, but a type changed through the sensitivity
    // leaves it alone, so the first and last rows read 0 beside types 3 and 2.
    const Case cases[] = {
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, 3, 1, 1, 0, 3},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, 1, 1, 1, 1, 2},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, 1, 3, 2, 1, 2},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, 2, 3, 2, 1, 1},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, 3, 3, 2, 1, 3},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, 3, 1, 1, 1, 3},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, 3, 1, 1, 1, 3},
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, 2, 2, 2, 1, 1},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, 0, 2, 2, 0, 0},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, 2, 2, 2, 1, 1},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, 1, 2, 2, 1, 2},
        {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, 1, 2, 2, 1, 2},  // a scrollable type stays
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, 0, 2, 2, 0, 0},
        {SQL_ATTR_CURSOR_SENSITIVITY, SQL_UNSPECIFIED, 2, 2, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attribute << "=" << c.value);
        // Stops the test on a refusal, because the later rows would start from the wrong
        // attributes.
        ASSERT_EQ(SQLSetStmtAttr(stmt, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), SQL_SUCCESS);
        EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_TYPE), c.type);
        EXPECT_EQ(get(stmt, SQL_ATTR_CONCURRENCY), c.concurrency);
        EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_SENSITIVITY), c.sensitivity);
        EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_SCROLLABLE), c.scrollable);
        EXPECT_EQ(stmt->cursor_code, c.code);
        // The statement keeps the concurrency in a field of its own, which has to move along even
        // when another attribute caused the change.
        EXPECT_EQ(stmt->concurrency, c.concurrency);
    }
}

// Prepared or executed, or with a cursor open, the cursor attributes are
// refused and stay; the others may still change.
TEST_F(StatementAttributes, CursorAttributesWaitForTheCursor) {
    open();
    odbc_stmt* stmt = statement();
    const SQLINTEGER cursor_attributes[] = {SQL_ATTR_CURSOR_TYPE,       SQL_ATTR_CONCURRENCY,
                                            SQL_ATTR_SIMULATE_CURSOR,   SQL_ATTR_USE_BOOKMARKS,
                                            SQL_ATTR_CURSOR_SCROLLABLE, SQL_ATTR_CURSOR_SENSITIVITY};
    struct Phase {
        int32_t handle_state;
        uint8_t result_state;
        const char* expected;
    };
    // The same attributes fail differently by phase: HY011 when the statement is prepared without
    // a result, 24000 when a cursor is open.
    const Phase phases[] = {{ODBC_STMT_PREPARED, ODBC_RESULT_NOT_OPENED, "HY011"},
                            {ODBC_STMT_EXECUTED, ODBC_RESULT_OPEN, "24000"}};
    for (const Phase& ph : phases) {
        // Only the fields are set; nothing is prepared or opened on the server. The refusals
        // therefore depend on these two fields alone.
        stmt->state = ph.handle_state;
        stmt->result_state = ph.result_state;
        for (SQLINTEGER a : cursor_attributes) {
            SCOPED_TRACE(testing::Message() << ph.expected << " " << a);
            const SQLULEN before = get(stmt, a);
            // 2 is no valid value for SQL_ATTR_CURSOR_SCROLLABLE, which gives HY024 on a merely
            // allocated statement. Getting the phase's state here shows that the phase is checked
            // before the value.
            EXPECT_EQ(SQLSetStmtAttr(stmt, a, reinterpret_cast<SQLPOINTER>(2), 0), SQL_ERROR);
            EXPECT_EQ(state(stmt), ph.expected);
            EXPECT_EQ(get(stmt, a), before);
        }
        EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    }
    // Puts back the state the fields had after allocation, so that TearDown does not free a
    // statement claiming an open cursor that never existed.
    stmt->state = ODBC_STMT_ALLOCATED;
    stmt->result_state = ODBC_RESULT_NOT_OPENED;
}

// Statement attributes set on the connection are the defaults of the
// statements allocated afterwards; a statement's own setting hides them.
TEST_F(StatementAttributes, DefaultsComeFromTheConnection) {
    open();
    // Each value is different, so an attribute that picked up another one's default would be
    // noticed.
    const struct {
        SQLINTEGER attribute;
        SQLULEN value;
    } defaults[] = {{SQL_ATTR_MAX_ROWS, 11},   {SQL_ATTR_ROW_ARRAY_SIZE, 12}, {SQL_ATTR_CONCURRENCY, 2},
                    {SQL_ATTR_CURSOR_TYPE, 3}, {SQL_ATTR_KEYSET_SIZE, 40},    {SQL_ATTR_QUERY_TIMEOUT, 13},
                    {SQL_ATTR_MAX_LENGTH, 14}, {SQL_ATTR_ROW_BIND_TYPE, 64},  {SQL_ATTR_NOSCAN, 1}};
    for (const auto& d : defaults)
        ASSERT_EQ(SQLSetConnectAttr(dbc, d.attribute, reinterpret_cast<SQLPOINTER>(d.value), 0), SQL_SUCCESS);
    odbc_stmt* a = statement();
    odbc_stmt* b = statement();
    for (const auto& d : defaults) EXPECT_EQ(get(a, d.attribute), d.value) << d.attribute;
    EXPECT_EQ(a->concurrency, 2);
    // The defaults reach the statement's own fields as well as the reads: a static type gives
    // cursor code 3.
    EXPECT_EQ(a->cursor_code, 3);
    EXPECT_EQ(a->max_length, 14u);
    // No default was set for SQL_ROWSET_SIZE; the 12 is that of SQL_ATTR_ROW_ARRAY_SIZE.
    EXPECT_EQ(get(a, SQL_ROWSET_SIZE), 12u);
    // a's own settings hide the connection's; b keeps reading them.
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(99), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(a, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(98), 0), SQL_SUCCESS);
    EXPECT_EQ(get(a, SQL_ATTR_MAX_ROWS), 99u);
    EXPECT_EQ(get(b, SQL_ATTR_MAX_ROWS), 11u);
    EXPECT_EQ(get(b, SQL_ATTR_QUERY_TIMEOUT), 13u);
    SQLULEN on_connection = 0;
    // A statement's own setting must not be written back to the connection, or b and later
    // statements would change with it.
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, &on_connection, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(on_connection, 11u);
    // The keyset size is held against the statement's rowset.
    EXPECT_EQ(SQLSetStmtAttr(a, SQL_ATTR_KEYSET_SIZE, reinterpret_cast<SQLPOINTER>(11), 0), SQL_ERROR);
    // The rowset of 12 came from the connection too, so 11 is one too small. The refusal leaves
    // the default of 40 in place.
    EXPECT_EQ(state(a), "HY107");
    EXPECT_EQ(get(a, SQL_ATTR_KEYSET_SIZE), 40u);
}

TEST_F(StatementAttributes, ApplicationDescriptorsInAndOut) {
    open();
    odbc_stmt* stmt = statement();
    odbc_stmt* other = statement();
    SQLHDESC explicit_desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc), SQL_SUCCESS);
    // A second connection, so that a genuine descriptor handle exists which does not belong to the
    // statement's connection.
    odbc_dbc* second = connected();
    SQLHDESC foreign = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, second, &foreign), SQL_SUCCESS);
    int not_a_handle = 0;
    for (const SQLINTEGER attribute : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC}) {
        SCOPED_TRACE(attribute);
        const bool rows = attribute == SQL_ATTR_APP_ROW_DESC;
        // This slot holds the descriptor in use, which the attribute swaps. The implicit slot read
        // next keeps the statement's own descriptor, and so is what a reset returns to.
        const int slot = rows ? ODBC_SLOT_ARD : ODBC_SLOT_APD;
        odbc_desc* implicit = stmt->descriptors[rows ? ODBC_SLOT_IMPLICIT_ARD : ODBC_SLOT_IMPLICIT_APD];
        // A counter for each side, index 1 for rows and 0 for parameters. Taken by reference so
        // that the check after the swap sees the new count.
        uint32_t& seen = stmt->bind_seen[rows ? 1 : 0];
        const uint32_t seen_before = seen;
        EXPECT_EQ(SQLSetStmtAttr(stmt, attribute, explicit_desc, 0), SQL_SUCCESS);
        EXPECT_EQ(get(stmt, attribute), reinterpret_cast<SQLULEN>(explicit_desc));
        EXPECT_EQ(seen, seen_before + 1);
        // Refused: another statement's implicit one, another connection's,
        // something that is no handle; the explicit one stays.
        const struct {
            // A real descriptor of the wrong connection counts as a bad value, HY024; the other
            // two get HY017.
            SQLPOINTER value;
            const char* state;
        } refused[] = {{other->descriptors[slot], "HY017"}, {foreign, "HY024"}, {&not_a_handle, "HY017"}};
        for (const auto& r : refused) {
            EXPECT_EQ(SQLSetStmtAttr(stmt, attribute, r.value, 0), SQL_ERROR);
            EXPECT_EQ(state(stmt), r.state);
            EXPECT_EQ(get(stmt, attribute), reinterpret_cast<SQLULEN>(explicit_desc));
        }
        // Null is the way back to the implicit descriptor. Passing the statement's own implicit
        // handle, as done next, is accepted too, unlike that of another statement.
        EXPECT_EQ(SQLSetStmtAttr(stmt, attribute, nullptr, 0), SQL_SUCCESS);
        EXPECT_EQ(stmt->descriptors[slot], implicit);
        EXPECT_EQ(SQLSetStmtAttr(stmt, attribute, implicit, 0), SQL_SUCCESS);
        EXPECT_EQ(stmt->descriptors[slot], implicit);
        // Leaves the explicit descriptor installed for both attributes when the loop ends; the
        // checks below on the array size and on freeing it rely on that.
        EXPECT_EQ(SQLSetStmtAttr(stmt, attribute, explicit_desc, 0), SQL_SUCCESS);
    }
    // The row array size then lives in the explicit descriptor.
    EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
    EXPECT_EQ(static_cast<odbc_desc*>(explicit_desc)->array_size, 7u);
    // Freeing the explicit descriptor returns the statement to its implicit
    // ones.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc), SQL_SUCCESS);
    // Both slots must let go of the freed descriptor, or the statement would keep pointers to
    // released memory.
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_ARD], stmt->descriptors[ODBC_SLOT_IMPLICIT_ARD]);
    EXPECT_EQ(stmt->descriptors[ODBC_SLOT_APD], stmt->descriptors[ODBC_SLOT_IMPLICIT_APD]);
    EXPECT_EQ(get(stmt, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(stmt->descriptors[ODBC_SLOT_IMPLICIT_ARD]));
    // Its swaps were refused, so no statement uses it. It is freed while its connection still
    // exists, before TearDown.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, foreign), SQL_SUCCESS);
}

TEST_F(StatementAttributes, ParamOptionsAndScrollOptions) {
    open();
    odbc_stmt* stmt = statement();
    SQLULEN processed = 0;
    // One call sets two attributes, the number of parameter sets and the pointer for the processed
    // count.
    EXPECT_EQ(SQLParamOptions(stmt, 25, &processed), SQL_SUCCESS);
    EXPECT_EQ(get(stmt, SQL_ATTR_PARAMSET_SIZE), 25u);
    EXPECT_EQ(get(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR), reinterpret_cast<SQLULEN>(&processed));

    // The third argument has two meanings: a negative constant such as SQL_SCROLL_STATIC names a
    // cursor type, while a positive number, as in the 15 below, is a keyset size. The last
    // argument is the rowset.
    EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 10), SQL_SUCCESS);
    EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_TYPE), SQLULEN{SQL_CURSOR_STATIC});
    EXPECT_EQ(get(stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_READ_ONLY});
    EXPECT_EQ(get(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 10u);
    EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_LOCK, 15, 12),
              SQL_SUCCESS);  // a keyset size
    EXPECT_EQ(get(stmt, SQL_ATTR_KEYSET_SIZE), 15u);
    EXPECT_EQ(get(stmt, SQL_ATTR_CURSOR_TYPE), SQLULEN{SQL_CURSOR_STATIC});  // forward-only keyset 0 keeps it

    // A failure at each step puts the earlier steps back.
    struct Case {
        SQLUSMALLINT concurrency;
        SQLLEN keyset;
        SQLUSMALLINT rowset;
        const char* state;
    };
    // Each row starts from rowset 12, locking concurrency and keyset 15, left by the last
    // successful call. In the third row the rowset goes to 40 and the concurrency to
    // SQL_CONCUR_ROWVER before keyset 5 is found smaller than 40; both then go back.
    const Case cases[] = {
        {SQL_CONCUR_LOCK, 0, 0, "HY024"},      // the rowset itself
        {9, 0, 40, "HY024"},                   // the concurrency
        {SQL_CONCUR_ROWVER, 5, 40, "HY107"},   // a keyset below the rowset
        {SQL_CONCUR_ROWVER, -4, 40, "HY024"},  // no such cursor type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(SQLSetScrollOptions(stmt, c.concurrency, c.keyset, c.rowset), SQL_ERROR);
        EXPECT_EQ(state(stmt), c.state);
        // The same three values after each row: a restore that missed one would also spoil the
        // starting point of the next row.
        EXPECT_EQ(get(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 12u);
        EXPECT_EQ(get(stmt, SQL_ATTR_CONCURRENCY), SQLULEN{SQL_CONCUR_LOCK});
        EXPECT_EQ(get(stmt, SQL_ATTR_KEYSET_SIZE), 15u);
    }
    // Prepared: the concurrency is refused, the rowset goes back.
    stmt->state = ODBC_STMT_PREPARED;
    // The rowset is no cursor attribute, so 30 is taken even on a prepared statement. The
    // concurrency then fails with HY011, and the rowset has to return to 12.
    EXPECT_EQ(SQLSetScrollOptions(stmt, SQL_CONCUR_READ_ONLY, 0, 30), SQL_ERROR);
    EXPECT_EQ(state(stmt), "HY011");
    EXPECT_EQ(get(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 12u);
    // Undoes the state written by hand before TearDown frees the statement.
    stmt->state = ODBC_STMT_ALLOCATED;
}

}  // namespace
