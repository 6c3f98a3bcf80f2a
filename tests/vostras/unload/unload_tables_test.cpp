// The table writer's decisions and text pieces: the table-list rule as a
// table of (list, mode) to tables passing, the messaging and built-in
// tables, system constraint names, a column line's alignment and type, and
// the ending of a CREATE TABLE; names holding double quotes stay one
// identifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vostras/unload/table_list_nodes.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_tables.h"

namespace {

// Reads the buffer by its length, not up to a terminator, and releases it, so a GrowBuffer gives
// its text once. A null data pointer reads as empty text.
std::string text(GrowBuffer* b) {
    std::string s(b->data != nullptr ? b->data : "", (size_t)b->length);
    b->release();
    return s;
}

// One row of the rule's table: the list entries in order, the mode bits for options, the table
// asked about, and the exact value IsTableSelected returns, 1 when the table passes. A null owner
// or table is a case of its own.
struct ListCase {
    std::vector<const char*> entries;
    uint8_t mode;
    const char* owner;
    const char* table;
    int selected;
};

TEST(UnloadTables, TableListRule) {
    // An entry without a full stop matches that table under any owner that is not NULL; with one,
    // the part before it must equal the whole owner. Letter case is ignored. Include mode passes a
    // match and exclude mode passes the rest, so a NULL name, which matches nothing, gives 0 under
    // include and 1 under exclude.
    const ListCase cases[] = {
        {{}, 0, "DBA", "t", 1},
        {{"t"}, 0, "DBA", "u", 1},  // a list without a mode is not read
        {{"t"}, DB_UNLOAD_TABLES_INCLUDE, "DBA", "T", 1},
        {{"t"}, DB_UNLOAD_TABLES_INCLUDE, "DBA", "u", 0},
        {{"t"}, DB_UNLOAD_TABLES_EXCLUDE, "DBA", "t", 0},
        {{"t"}, DB_UNLOAD_TABLES_EXCLUDE, "DBA", "u", 1},
        {{"dba.t"}, DB_UNLOAD_TABLES_INCLUDE, "DBA", "t", 1},
        {{"dba.t"}, DB_UNLOAD_TABLES_INCLUDE, "joe", "t", 0},
        {{"db.t"}, DB_UNLOAD_TABLES_INCLUDE, "DBA", "t", 0},   // owner is a prefix only
        {{"dbax.t"}, DB_UNLOAD_TABLES_INCLUDE, "DBA", "t", 0},
        {{"a.b.c"}, DB_UNLOAD_TABLES_INCLUDE, "a", "b.c", 1},  // owner up to the first full stop
        {{"a.b.c"}, DB_UNLOAD_TABLES_INCLUDE, "a.b", "c", 0},
        {{".t"}, DB_UNLOAD_TABLES_INCLUDE, "", "t", 1},
        {{"u", "joe.t"}, DB_UNLOAD_TABLES_INCLUDE, "JOE", "T", 1},
        {{"u", "joe.t"}, DB_UNLOAD_TABLES_EXCLUDE, "JOE", "T", 0},
        {{"t"}, DB_UNLOAD_TABLES_INCLUDE, nullptr, "t", 0},  // a NULL owner never matches
        {{"t"}, DB_UNLOAD_TABLES_EXCLUDE, "DBA", nullptr, 1},
        {{""}, DB_UNLOAD_TABLES_INCLUDE, "DBA", "t", 0},
    };
    for (const ListCase& c : cases) {
        // The parameters hold only the list's head pointer, so the list has to live until
        // IsTableSelected has returned.
        unload_test::TableList names(std::vector<std::string>(c.entries.begin(), c.entries.end()));
        UnloadParms parms{};
        parms.options = c.mode;
        parms.table_list = names.head();
        UnloadContext context{};
        // Everything else in the context stays zero: the rule needs the options and the list, but
        // no connection.
        context.parms = &parms;
        EXPECT_EQ(IsTableSelected(&context, c.owner, c.table), c.selected)
            << (c.entries.empty() ? "-" : c.entries[0]) << " mode " << c.mode << " "
            << (c.owner ? c.owner : "NULL") << "." << (c.table ? c.table : "NULL");
    }
}

// One context passes through three states, no flag, repository, then repository with delivery. The
// flags are not cleared in between, so the order of the checks matters.
TEST(UnloadTables, MessagingAndBuiltInTables) {
    char owner[] = "dbo";
    UnloadContext context{};
    context.rowGeneratorOwner = owner;
    EXPECT_EQ(IsMessagingTable(&context, "dbo", "cv_ym_repository"), 0);  // no repository
    context.hasYmRepository = 1;
    // Owner and table are both compared without regard to case, and the owner has to be the
    // context's rowGeneratorOwner; a null on either side gives 0.
    EXPECT_EQ(IsMessagingTable(&context, "DBO", "CV_YM_REPOSITORY"), 1);
    EXPECT_EQ(IsMessagingTable(&context, "dbo", "cv_ym_repository_props"), 1);
    EXPECT_EQ(IsMessagingTable(&context, "dbo", "cv_ym_global_props"), 1);
    EXPECT_EQ(IsMessagingTable(&context, "dbo", "cv_ym_delivery"), 0);
    EXPECT_EQ(IsMessagingTable(&context, "DBA", "cv_ym_repository"), 0);
    EXPECT_EQ(IsMessagingTable(&context, nullptr, "cv_ym_repository"), 0);
    EXPECT_EQ(IsMessagingTable(&context, "dbo", nullptr), 0);
    // The second flag swaps two names: cv_ym_delivery becomes a messaging table and
    // cv_ym_global_props stops being one.
    context.hasYmDelivery = 1;
    EXPECT_EQ(IsMessagingTable(&context, "dbo", "cv_ym_delivery"), 1);
    EXPECT_EQ(IsMessagingTable(&context, "dbo", "cv_ym_global_props"), 0);

    // No context is passed, so the answer rests on the two names alone: the owner must be DBA and
    // the table name must match whole, both in any case.
    EXPECT_EQ(IsBuiltInDbaTable("DBA", "spt_mda"), 1);
    EXPECT_EQ(IsBuiltInDbaTable("dba", "JDBC_TABLEPRIVILEGES"), 1);
    EXPECT_EQ(IsBuiltInDbaTable("joe", "spt_mda"), 0);
    EXPECT_EQ(IsBuiltInDbaTable("DBA", "spt_mdax"), 0);
    EXPECT_EQ(IsBuiltInDbaTable(nullptr, nullptr), 0);
}

TEST(UnloadTables, SystemConstraintNames) {
    // The prefix is matched in capitals, and the rest must be digits to the end with a value above
    // zero. ZRV007 counts as 7 and passes, ZRV00 is 0 and fails, and ZRV12a fails on its last
    // letter.
    const std::pair<const char*, int> cases[] = {
        {"ZRV12", 1}, {"ZRV1", 1}, {"ZRV007", 1}, {"ZRV0", 0},   {"ZRV00", 0}, {"ZRVabc", 0},
        {"ZRV12a", 0}, {"ZRV", 0},  {"zrv12", 0},  {"ZRV-1", 0}, {"", 0},      {nullptr, 0},
    };
    for (const auto& [name, generated] : cases)
        EXPECT_EQ(IsSystemConstraintName(name), generated) << (name ? name : "NULL");
}

TEST(UnloadTables, ColumnAlignment) {
    // Here n is 29 less the name's length, written as n mod 8 blanks and then n / 8 tabs. For "id"
    // that is 27, so 3 blanks and 3 tabs. With the blanks first, each padded name reaches the same
    // position within a group of eight before the tabs start.
    const std::pair<const char*, const char*> cases[] = {
        {"id", "   \t\t\t"},                       // n = 27: three blanks, then 24
        {"abcde", "\t\t\t"},                       // n = 24
        {"abcdefghijklmnopqrstuvwxyzab", " "},     // n = 1
        {"abcdefghijklmnopqrstuvwxyzabc", ""},     // n = 0
        {"", "     \t\t\t"},                       // n = 29
    };
    for (const auto& [name, expected] : cases) {
        GrowBuffer b{};
        AppendColumnAlignment(&b, name);
        EXPECT_EQ(text(&b), expected) << name;
    }
    // A name of 128 characters makes n negative (-99), which must give no padding at all.
    GrowBuffer b{};
    AppendColumnAlignment(&b, std::string(128, 'n').c_str());
    EXPECT_EQ(text(&b), "");
}

// The strings stand in the order of AppendColumnType's parameters after the buffer. A null pointer
// is a value that is absent.
struct TypeCase {
    const char *domain, *user_type, *nulls, *width, *scale, *default_text, *column_type, *check;
    const char* expected;
};

TEST(UnloadTables, ColumnType) {
    // Width shows only for types that take one: integer ignores its 4, char prints (20), numeric
    // prints (10,2), and decimal prints 0 for a null. A user type replaces the domain and its
    // width, quoted except for BIT and uniqueidentifier. A null flag of neither Y nor N adds
    // nothing. Column type C turns the default text into COMPUTE (...), and the check text comes
    // last.
    const TypeCase cases[] = {
        {"integer", nullptr, "N", "4", "0", nullptr, nullptr, nullptr, "integer NOT NULL"},
        {"numeric", nullptr, "Y", "10", "2", "0", nullptr, nullptr, "numeric(10,2) NULL DEFAULT 0"},
        {"integer", nullptr, "Y", "4", "0", "a + 1", "C", nullptr, "integer NULL COMPUTE (a + 1)"},
        {"char", nullptr, "n", "20", "0", nullptr, "R", "check (c > 'a')", "char(20) NOT NULL check (c > 'a')"},
        {"varbinary", nullptr, "y", "8", nullptr, nullptr, nullptr, nullptr, "varbinary(8) NULL"},
        {"decimal", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "", "decimal(0,0)"},
        {"integer", "money\"x", "N", "4", "0", nullptr, nullptr, nullptr, "\"money\"\"x\" NOT NULL"},
        {"bit", "BIT", "N", "1", "0", nullptr, nullptr, nullptr, "BIT NOT NULL"},
        {"char", "uniqueidentifier", "N", "16", "0", nullptr, nullptr, nullptr, "uniqueidentifier NOT NULL"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const TypeCase& c : cases) {
        GrowBuffer b{};
        AppendColumnType(&b, c.domain, c.user_type, c.nulls, c.width, c.scale, c.default_text, c.column_type, c.check);
        EXPECT_EQ(text(&b), c.expected);
    }
}

TEST(UnloadTables, TableEnding) {
    struct Case {
        bool temporary;
        const char *last_page, *file_id, *dbspace, *expected;
    };
    // For a temporary table last_page picks the clause: 1 deletes rows, 3 is not transactional,
    // and the other values here, null included, preserve rows. For a permanent table the IN clause
    // needs both a file id other than "0" and a dbspace name, so "5" with a null name ends in a
    // plain bracket.
    const Case cases[] = {
        {true, "0", "0", "system", ") ON COMMIT PRESERVE ROWS"},
        {true, "1", "0", "system", ") ON COMMIT DELETE ROWS"},
        {true, "3", "0", "system", ") NOT TRANSACTIONAL"},
        {true, "2", "0", "system", ") ON COMMIT PRESERVE ROWS"},  // another value: the server's default
        {true, nullptr, nullptr, nullptr, ") ON COMMIT PRESERVE ROWS"},
        {false, "0", "0", "system", ")"},
        {false, "0", "5", "space two", ") IN \"space two\""},
        {false, "0", "5", "a\"b", ") IN \"a\"\"b\""},
        {false, "0", "5", nullptr, ")"},
        {false, "0", nullptr, "x", ")"},
    };
    for (const Case& c : cases) {
        GrowBuffer b{};
        AppendTableEnding(&b, c.temporary, c.last_page, c.file_id, c.dbspace);
        EXPECT_EQ(text(&b), c.expected);
    }
}

}  // namespace
