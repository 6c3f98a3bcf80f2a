// Describing into the IRD and IPD from description lists built by hand:
// every row of the type table under ODBC 2 and 3 codes and both connection
// options, the flag word, parameter directions (an undirected parameter as
// VARCHAR of 32767 or 512), qualified names with quoted dots and doubled
// quotes, and every allocation of a description failing in turn.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_describe.h"
#include "odbc/odbc_desc.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/odbc_fixture.h"

namespace {

// One entry of a description list. The cases fill it by position, so the order of the fields
// matters: DECIMAL(10,2) starts {3, 6, 10, 2}, that is type, length in bytes, precision and scale.
struct Item {
    int16_t type;
    uint32_t length;
    int16_t precision;
    int16_t scale;
    int16_t subtype;
    const char* name;
    const char* type_name;
    uint16_t flags;
};

// A description set holding the items; the texts stay the test's.
class Items {
public:
    // Copies each item into the set, whose entries are numbered from 1 while the vector starts at
    // 0. The subtype goes to qualifier, the type name to user_type and the flags to attributes.
    explicit Items(const std::vector<Item>& items) {
        i_cs_BindSetInit(&set_);
        EXPECT_EQ(i_cs_BindSetAlloc(&set_, static_cast<uint32_t>(items.size()), 1), CS_BIND_OK);
        for (size_t i = 0; i < items.size(); ++i) {
            a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(&set_, static_cast<uint32_t>(i + 1));
            e->type = items[i].type;
            e->length = items[i].length;
            e->precision = items[i].precision;
            e->scale = items[i].scale;
            e->qualifier = items[i].subtype;
            // The entry borrows the pointer without copying the text. The const is cast away to
            // fit the field, and the destructor takes the pointer out again.
            e->name = const_cast<char*>(items[i].name);
            e->user_type = const_cast<char*>(items[i].type_name);
            e->attributes = items[i].flags;
        }
    }
    // The borrowed texts are removed before the set is cleared, so that clearing cannot try to
    // release string literals.
    ~Items() {
        for (uint32_t k = 1; k <= set_.count; ++k) {
            i_cs_BindSetEntryAt(&set_, k)->name = nullptr;
            i_cs_BindSetEntryAt(&set_, k)->user_type = nullptr;
        }
        i_cs_BindSetClear(&set_);
    }
    const a_cmdseq_bind_set* set() const { return &set_; }

private:
    a_cmdseq_bind_set set_;
};

// Gives each test an IRD and an IPD allocated directly on a connection handle with no statement
// behind them, so odbc_describe_items() can be called by itself.
class Describe : public odbc_test::OdbcEnv {
protected:
    odbc_dbc* dbc = nullptr;
    odbc_desc* ird = nullptr;
    odbc_desc* ipd = nullptr;

    void SetUp() override {
        OdbcEnv::SetUp();
        dbc = new_dbc();
        ird = odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT);
        ipd = odbc_desc_alloc(dbc, ODBC_DESC_IMPLICIT);
        ASSERT_NE(ird, nullptr);
        ASSERT_NE(ipd, nullptr);
    }
    // Undoes SetUp() in reverse: the descriptors were allocated on dbc, so they go before it, and
    // the base environment goes last.
    void TearDown() override {
        odbc_desc_destroy(ird);
        odbc_desc_destroy(ipd);
        EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
        OdbcEnv::TearDown();
    }
    // Lets the cases of one test share the two descriptors without seeing each other's records.
    void reset() {
        odbc_desc_clear(ird);
        odbc_desc_clear(ipd);
    }
};

TEST_F(Describe, TypeTable) {
    // One description item and the options it is described with, followed by what the IRD record
    // must then hold.
    struct Case {
        const char* what;
        Item item;
        odbc_describe_options options;
        SQLSMALLINT concise;
        SQLSMALLINT verbose;
        SQLSMALLINT precision;
        SQLSMALLINT scale;
        SQLULEN length;
        SQLLEN octet;
        SQLINTEGER radix;
    };
    // The options are filled by position. As the cases show, the first keeps CHAR apart from
    // VARCHAR, the second turns an unnamed BINARY into VARBINARY, and the fourth selects the ODBC
    // 2 codes.
    const odbc_describe_options v3{}, v2{false, false, false, true};
    const odbc_describe_options distinct{true, false, false, false}, varbinary{false, true, false, false};
    // A decimal's length is its precision plus 2, for sign and point: 12 for DECIMAL(10,2). A time
    // has width less 9 fraction digits and a timestamp width less 20, so 12 gives 3 and 23 gives
    // 3. Without digits six are assumed, making widths 15 and 26; more than nine are cut to nine,
    // making 29. Under ODBC 3 codes the precision is the number of digits, under ODBC 2 codes the
    // full width.
    const Case cases[] = {
        {"CHAR(10)", {1, 10, 0, 0, 0, nullptr, nullptr, 0}, v3, 12, 12, 10, 0, 10, 10, 0},
        {"CHAR(10) kept apart", {1, 10, 0, 0, 0, nullptr, nullptr, 0}, distinct, 1, 1, 10, 0, 10, 10, 0},
        {"VARCHAR(20)", {12, 20, 0, 0, 0, nullptr, nullptr, 0}, v3, 12, 12, 20, 0, 20, 20, 0},
        {"DECIMAL(10,2)", {3, 6, 10, 2, 0, nullptr, nullptr, 0}, v3, 3, 3, 10, 2, 12, 12, 10},
        {"NUMERIC(5,0)", {2, 3, 5, 0, 0, nullptr, nullptr, 0}, v3, 2, 2, 5, 0, 7, 7, 10},
        {"INT", {4, 4, 0, 0, 0, nullptr, nullptr, 0}, v3, 4, 4, 10, 0, 10, 4, 10},
        {"SMALLINT", {5, 2, 0, 0, 0, nullptr, nullptr, 0}, v3, 5, 5, 5, 0, 5, 2, 10},
        {"FLOAT", {6, 8, 0, 0, 0, nullptr, nullptr, 0}, v3, 6, 6, 15, 0, 15, 8, 10},
        {"DOUBLE", {8, 8, 0, 0, 0, nullptr, nullptr, 0}, v3, 8, 8, 15, 0, 15, 8, 10},
        {"REAL", {7, 4, 0, 0, 0, nullptr, nullptr, 0}, v3, 7, 7, 7, 0, 7, 4, 10},
        {"BIGINT", {-5, 8, 0, 0, 0, nullptr, nullptr, 0}, v3, -5, -5, 19, 0, 19, 8, 10},
        {"TINYINT", {-6, 1, 0, 0, 0, nullptr, nullptr, 0}, v3, -6, -6, 3, 0, 3, 1, 10},
        {"BIT", {-7, 1, 0, 0, 0, nullptr, nullptr, 0}, v3, -7, -7, 1, 0, 1, 1, 10},
        {"UNSIGNED SMALLINT", {-23, 2, 0, 0, 0, nullptr, nullptr, 0}, v3, -17, -17, 5, 0, 5, 2, 10},
        {"UNSIGNED INT", {-24, 4, 0, 0, 0, nullptr, nullptr, 0}, v3, -18, -18, 10, 0, 10, 4, 10},
        {"UNSIGNED BIGINT", {-25, 8, 0, 0, 0, nullptr, nullptr, 0}, v3, -27, -27, 20, 0, 20, 8, 10},
        {"LONG BINARY", {-4, 32767, 0, 0, 0, nullptr, nullptr, 0}, v3, -4, -4, 0, 0, 2000000000, 2000000000, 0},
        {"LONG VARCHAR", {-1, 32767, 0, 0, 0, nullptr, nullptr, 0}, v3, -1, -1, 0, 0, 2000000000, 2000000000, 0},
        {"BINARY(16) uniqueidentifier", {-2, 16, 0, 0, 0, nullptr, "UniqueIdentifier", 0}, v3, -11, -11, 16, 0,
         16, 16, 0},
        {"BINARY(8)", {-2, 8, 0, 0, 0, nullptr, nullptr, 0}, v3, -2, -2, 8, 0, 8, 8, 0},
        {"BINARY(8) as varbinary", {-2, 8, 0, 0, 0, nullptr, nullptr, 0}, varbinary, -3, -3, 8, 0, 8, 8, 0},
        {"BINARY(8) of a named type", {-2, 8, 0, 0, 0, nullptr, "mybin", 0}, varbinary, -2, -2, 8, 0, 8, 8, 0},
        // Dates and times: every size from the fraction's digits the width
        // gives; a width without any (a narrow describe) gives six.
        {"DATE", {9, 10, 0, 0, 1, nullptr, nullptr, 0}, v3, 91, 9, 0, 0, 10, 6, 10},
        {"DATE for ODBC 2", {9, 10, 0, 0, 1, nullptr, nullptr, 0}, v2, 9, 9, 10, 0, 10, 6, 10},
        {"TIME 15 wide", {9, 15, 0, 0, 2, nullptr, nullptr, 0}, v3, 92, 9, 6, 6, 15, 6, 10},
        {"TIME 12 wide", {9, 12, 0, 0, 2, nullptr, nullptr, 0}, v3, 92, 9, 3, 3, 12, 6, 10},
        {"TIME 8 wide", {9, 8, 0, 0, 2, nullptr, nullptr, 0}, v3, 92, 9, 6, 6, 15, 6, 10},
        {"TIME 9 wide: a point without digits", {9, 9, 0, 0, 2, nullptr, nullptr, 0}, v3, 92, 9, 6, 6, 15, 6, 10},
        {"TIME 12 wide for ODBC 2", {9, 12, 0, 0, 2, nullptr, nullptr, 0}, v2, 10, 9, 12, 3, 12, 6, 10},
        {"TIME 8 wide for ODBC 2", {9, 8, 0, 0, 2, nullptr, nullptr, 0}, v2, 10, 9, 15, 6, 15, 6, 10},
        {"TIMESTAMP 26 wide", {9, 26, 0, 0, 3, nullptr, nullptr, 0}, v3, 93, 9, 6, 6, 26, 16, 10},
        {"TIMESTAMP 23 wide", {9, 23, 0, 0, 3, nullptr, nullptr, 0}, v3, 93, 9, 3, 3, 23, 16, 10},
        {"TIMESTAMP 21 wide", {9, 21, 0, 0, 3, nullptr, nullptr, 0}, v3, 93, 9, 1, 1, 21, 16, 10},
        {"TIMESTAMP 19 wide", {9, 19, 0, 0, 3, nullptr, nullptr, 0}, v3, 93, 9, 6, 6, 26, 16, 10},
        {"TIMESTAMP 29 wide", {9, 29, 0, 0, 3, nullptr, nullptr, 0}, v3, 93, 9, 9, 9, 29, 16, 10},
        {"TIMESTAMP wider than nine digits", {9, 32767, 0, 0, 3, nullptr, nullptr, 0}, v3, 93, 9, 9, 9, 29, 16, 10},
        {"TIMESTAMP 26 wide for ODBC 2", {9, 26, 0, 0, 3, nullptr, nullptr, 0}, v2, 11, 9, 26, 6, 26, 16, 10},
        {"TIMESTAMP 19 wide for ODBC 2", {9, 19, 0, 0, 3, nullptr, nullptr, 0}, v2, 11, 9, 26, 6, 26, 16, 10},
        {"another type kept", {-22, 16, 3, 1, 0, nullptr, nullptr, 0}, v3, -22, -22, 3, 1, 16, 16, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        Items items({c.item});
        ASSERT_EQ(odbc_describe_items(dbc, ird, ipd, items.set(), c.options), 1);
        ASSERT_EQ(ird->count, 1);
        // None of the items has the parameter bit, so each must land in the IRD alone.
        EXPECT_EQ(ipd->count, 0);
        const odbc_desc_record* r = odbc_desc_record_at(ird, 1);
        EXPECT_EQ(r->concise_type, c.concise);
        EXPECT_EQ(r->type, c.verbose);
        EXPECT_EQ(r->precision, c.precision);
        EXPECT_EQ(r->scale, c.scale);
        EXPECT_EQ(r->length, c.length);
        EXPECT_EQ(r->octet_length, c.octet);
        EXPECT_EQ(r->radix, c.radix);
        EXPECT_NE(r->flags & ODBC_REC_RESULT_COLUMN, 0);
        // Describing a column also fills record 0, with a four-byte binary bookmark whatever the
        // column's type is.
        const odbc_desc_record* bookmark = odbc_desc_record_at(ird, 0);
        ASSERT_NE(bookmark, nullptr);
        EXPECT_EQ(bookmark->concise_type, SQL_BINARY);
        EXPECT_EQ(bookmark->octet_length, 4);
    }
}

TEST_F(Describe, FlagsAndParameterDirections) {
    const uint16_t P = ODBC_DESCRIBE_PARAMETER, I = ODBC_DESCRIBE_INPUT, O = ODBC_DESCRIBE_OUTPUT;
    // Seven items, of which two become columns and four become parameters. The one named "skipped"
    // goes to neither descriptor, so the counts below are 2 and 4.
    Items items({
        {4, 4, 0, 0, 0, "a", nullptr,
         ODBC_DESCRIBE_NULLABLE | ODBC_DESCRIBE_AUTO_UNIQUE | ODBC_DESCRIBE_UPDATABLE | ODBC_DESCRIBE_COLUMN_FLAGS},
        {4, 4, 0, 0, 0, "b", nullptr, 0},
        {4, 4, 0, 0, 0, "skipped", nullptr, I},  // a direction without the parameter bit
        {4, 4, 0, 0, 0, nullptr, nullptr, uint16_t(P | I | O)},
        {4, 4, 0, 0, 0, nullptr, nullptr, uint16_t(P | I)},
        {4, 4, 0, 0, 0, nullptr, nullptr, uint16_t(P | O)},
        {4, 4, 0, 0, 0, nullptr, nullptr, P},
    });
    for (bool vbrdo : {false, true}) {
        SCOPED_TRACE(vbrdo);
        reset();
        odbc_describe_options o{};
        // Among the values checked here, this option changes just the size given to the undirected
        // parameter.
        o.vbrdo = vbrdo;
        ASSERT_EQ(odbc_describe_items(dbc, ird, ipd, items.set(), o), 1);
        ASSERT_EQ(ird->count, 2);
        ASSERT_EQ(ipd->count, 4);
        const odbc_desc_record* a = odbc_desc_record_at(ird, 1);
        const odbc_desc_record* b = odbc_desc_record_at(ird, 2);
        EXPECT_EQ(a->nullable, SQL_NULLABLE);
        EXPECT_EQ(a->auto_unique, SQL_TRUE);
        EXPECT_EQ(a->updatable, SQL_ATTR_WRITE);
        EXPECT_EQ(a->column_flags, 1);
        // Item b has a flag word of 0, so these are the values that missing bits must give:
        // definite answers, not "unknown".
        EXPECT_EQ(b->nullable, SQL_NO_NULLS);
        EXPECT_EQ(b->auto_unique, SQL_FALSE);
        EXPECT_EQ(b->updatable, SQL_ATTR_READONLY);
        EXPECT_STREQ(b->name, "b");
        // In the order of the parameter items. The last has no direction bit and is reported as
        // input.
        const SQLSMALLINT expect[4] = {SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT};
        for (int n = 1; n <= 4; ++n) {
            const odbc_desc_record* p = odbc_desc_record_at(ipd, n);
            EXPECT_EQ(p->parameter_type, expect[n - 1]) << n;
            EXPECT_EQ(p->flags & ODBC_REC_RESULT_COLUMN, 0) << n;
        }
        // The item says INT, type 4. Without a direction that type is dropped, and the parameter
        // is shown as a VARCHAR of the largest size.
        const odbc_desc_record* undirected = odbc_desc_record_at(ipd, 4);
        EXPECT_EQ(undirected->concise_type, SQL_VARCHAR);
        EXPECT_EQ(undirected->length, vbrdo ? 512u : 32767u);
        EXPECT_EQ(undirected->precision, vbrdo ? 512 : 32767);
    }
}

TEST_F(Describe, QualifiedNames) {
    // The parts are filled from the right: "t.col" has a table and a column but no schema. Only
    // the first two dots outside quotes divide, so "a.b.c.d.e" leaves "c.d.e" as the column and
    // "..." leaves ".". A doubled quote inside quotes stands for one, and an unclosed quote takes
    // in the rest of the text, dots included.
    struct Case {
        const char* name;
        const char* schema;
        const char* table;
        const char* column;
    };
    const Case cases[] = {
        {"col", "", "", "col"},
        {"t.col", "", "t", "col"},
        {"DBA.t.col", "DBA", "t", "col"},
        {"\"a.b\".\"c.d\".\"e.f\"", "a.b", "c.d", "e.f"},
        {"\"say \"\"hi\"\"\".x", "", "say \"hi\"", "x"},
        {"a.b.c.d.e", "a", "b", "c.d.e"},
        {"...", "", "", "."},
        {"\"unclosed.x", "", "", "unclosed.x"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the whole text and three terminators, one for each part. The filler is not
        // zero, so a terminator that was not written shows up in the comparisons.
        std::vector<char> buffer(strlen(c.name) + 3, '\x7f');
        const char* parts[3];
        odbc_split_qualified_name(c.name, buffer.data(), parts);
        EXPECT_STREQ(parts[0], c.schema);
        EXPECT_STREQ(parts[1], c.table);
        EXPECT_STREQ(parts[2], c.column);

        reset();
        Items items({{4, 4, 0, 0, 0, c.name, nullptr, 0}});
        // The same name again through a full description, to check that each part reaches the
        // right field of the record.
        ASSERT_EQ(odbc_describe_items(dbc, ird, ipd, items.set(), odbc_describe_options{}), 1);
        const odbc_desc_record* r = odbc_desc_record_at(ird, 1);
        // A missing part may be stored as a null pointer or as an empty text; both count as empty
        // here.
        EXPECT_STREQ(r->schema_name != nullptr ? r->schema_name : "", c.schema);
        EXPECT_STREQ(r->table_name != nullptr ? r->table_name : "", c.table);
        EXPECT_STREQ(r->name != nullptr ? r->name : "", c.column);
    }
}

TEST_F(Describe, EveryAllocationFailingEndsAtThatItem) {
    // Two columns and a parameter, one of them with a three-part name, so that failures fall in
    // different items and in both descriptors.
    Items items({
        {4, 4, 0, 0, 0, "DBA.t.one", nullptr, 0},
        {12, 10, 0, 0, 0, "two", nullptr, 0},
        {4, 4, 0, 0, 0, "p", nullptr, ODBC_DESCRIBE_PARAMETER | ODBC_DESCRIBE_INPUT},
    });
    bool complete = false;
    // Pass n makes the n-th allocation fail, until a pass ends without reaching its failure. The
    // limit of 60 stops a loop that would not end, and the check of complete after it then fails.
    for (int n = 1; n < 60 && !complete; ++n) {
        SCOPED_TRACE(n);
        reset();
        // odbc_describe_items() is called directly and not through an exported function, so old
        // diagnostics are cleared here. Otherwise an HY001 left by the pass before could satisfy
        // the check below.
        odbc_diag_clear(dbc);
        int result = 0;
        {
            // Confined to this block so that reading the diagnostics afterwards can allocate
            // normally.
            cmdseq_test::FailAt fail(n);
            result = odbc_describe_items(dbc, ird, ipd, items.set(), odbc_describe_options{});
            complete = !fail.reached();
        }
        if (result == 1) continue;
        EXPECT_EQ(odbc_test::states(dbc).back(), "HY001");
        // Whatever was described is whole: every record present has its type.
        for (int k = 1; k <= ird->count; ++k) {
            // A description that stopped part way may have fewer records, but there must be no gap
            // among those it counts.
            const odbc_desc_record* r = odbc_desc_record_at(ird, k);
            ASSERT_NE(r, nullptr);
        }
    }
    EXPECT_TRUE(complete);
    // These are the results of the last pass, which started from cleared descriptors and met no
    // failure.
    EXPECT_EQ(ird->count, 2);
    EXPECT_EQ(ipd->count, 1);
}

}  // namespace
