// The texts of SQLTables, SQLColumns, SQLTablePrivileges and
// SQLColumnPrivileges as a real stand-in server receives them (its item
// log), against texts written out here from the query shapes: argument
// forms (null, empty, SQL_NTS, explicit and negative lengths), ODBC 2 and
// ODBC 3 names, SQL_ATTR_METADATA_ID, a case-sensitive database, catalog
// names with and without PreventNotCapable, the three enumerations of
// SQLTables, type lists, and the server's answers that make the
// system-owner condition. Also: the Quoted_identifier switch around
// SQLColumns, 24000 on an open cursor, HY001 at each allocation of the
// text with nothing sent, and the two ways values could leave their
// literals (a backslash before a quote, a quoted type list).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/odbc_catalog.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/catalog_texts.h"
#include "tests/support/test_util.h"

namespace {

using namespace catalog_test;

using odbc_test::states;

// ---- The texts, as the query shapes give them ----

std::string tables_text(const std::string& owner, const std::string& conditions) {
    // `owner` is put straight after `user_name` in two places, so it must start with an operator,
    // as `= 'SYS'` does, and may go on with further `or ( ... )` parts. `conditions` is either
    // empty or begins with a newline and WHERE, because nothing here adds that word.
    return "SELECT cast(NULL AS CHAR(128)) AS TABLE_CAT,SYSUSERPERMS.user_name AS TABLE_SCHEM,SYSTABLE.table_name AS "
           "TABLE_NAME,if table_type = 'VIEW' then if user_name " +
           owner + " then 'SYSTEM VIEW' else 'VIEW' endif else if table_type = 'BASE' then if user_name " + owner +
           " then 'SYSTEM TABLE' else 'TABLE' endif else if table_type = 'GBL TEMP' then 'GLOBAL TEMPORARY' else "
           "'LOCAL TEMPORARY' endif endif endif AS TABLE_TYPE,cast(SYSTABLE.remarks as VARCHAR(254)) AS REMARKS\n"
           "FROM SYS.SYSTABLE JOIN SYS.SYSUSERPERMS" +
           conditions + "\nORDER BY 4,1,2,3";
}

// This enumeration takes no conditions: the subselect already limits it to users who created at
// least one table. The column names are the ODBC 3 ones, and a test for ODBC 2 has to rename them.
const std::string kSchemas =
    "SELECT cast(NULL AS CHAR(128)) AS TABLE_CAT,user_name AS TABLE_SCHEM,cast(NULL AS CHAR(128)) AS "
    "TABLE_NAME,cast(NULL AS CHAR(128)) AS TABLE_TYPE,cast(NULL AS CHAR(254)) AS REMARKS\nFROM SYSUSERPERMS\nWHERE "
    "user_id in (select creator from SYSTABLE)\nORDER BY user_name";
// The aliases stand only in the first select, since a UNION takes its column names from there.
// Whoever renames columns in this text therefore has to touch each name once.
const std::string kTableTypes =
    "SELECT NULL AS TABLE_CAT,NULL AS TABLE_SCHEM,NULL AS TABLE_NAME,'TABLE' AS TABLE_TYPE,NULL AS REMARKS UNION "
    "ALL select NULL, NULL, NULL, 'VIEW', NULL UNION ALL select NULL, NULL, NULL, 'SYSTEM TABLE', NULL UNION ALL "
    "select NULL, NULL, NULL, 'GLOBAL TEMPORARY', NULL";

// `with_char` goes only to the domain and SQL type pieces; the radix and octet length pieces do
// not depend on it. `conditions` brings its own WHERE, as in tables_text.
std::string columns_text(const std::string& conditions, bool with_char = false) {
    // The text names the column SYSCOLUMN."default" in double quotes, because DEFAULT is a
    // keyword. The server reads that as a column only while Quoted_identifier is On, which is why
    // QuotedIdentifierSwitch expects the option to be changed around this query and not around
    // SQLTables.
    return "SELECT cast(NULL AS CHAR(128)) AS TABLE_CAT,SYSUSERPERMS.user_name AS TABLE_SCHEM,SYSTABLE.table_name "
           "AS TABLE_NAME,COLUMN_NAME" +
           domain_cols("SYSCOLUMN", with_char) + radix_col("SYSCOLUMN") +
           ",cast(if nulls='Y' then 1 else 0 endif as smallint) as NULLABLE,cast(SYSCOLUMN.remarks as VARCHAR(254)) "
           "AS REMARKS,cast(if SYSCOLUMN.\"default\" is null then 'NULL' else SYSCOLUMN.\"default\" endif as "
           "varchar(254)) as COLUMN_DEF" +
           sqltype_cols(with_char) + octet_length_col("SYSCOLUMN") +
           ",cast(SYSCOLUMN.column_id as integer) as ORDINAL_POSITION,cast(if nulls='Y' then 'YES' else 'NO' endif as "
           "varchar) as IS_NULLABLE\nFROM SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS JOIN SYS.SYSDOMAIN" +
           conditions + "\nORDER BY 1,2,3,SYSCOLUMN.column_id";
}

// A grant reaches `member` directly or through up to three levels of groups. If A is in G1, G1 in
// G2 and G2 in G3, a grant to G3 is found for A by the last alternative; with one more group in
// between it would not be.
const std::string kMembership =
    "(member.user_id = SYSTABLEPERM.grantee OR member.user_id in (select group_member from SYSGROUP where group_id "
    "= SYSTABLEPERM.grantee) OR member.user_id in (select group_member from SYSGROUP where group_id in (select "
    "group_member from SYSGROUP where group_id = SYSTABLEPERM.grantee)) OR member.user_id in (select group_member "
    "from SYSGROUP where group_id in (select group_member from SYSGROUP where group_id in (select group_member from "
    "SYSGROUP where group_id = SYSTABLEPERM.grantee))))";

// One privilege block: granted, then the owner's own. `column` adds the
// column form's pieces; `argument` the table's (and column's) conditions.
std::string privilege_block(const std::string& word, const std::string& prefix, bool column,
                            const std::string& conditions) {
    // Both halves of the block start with the same columns, so the UNION ALL has equal counts on
    // each side: seven in the table form, eight once COLUMN_NAME is added.
    const std::string cols = "SELECT cast(NULL AS CHAR(128)) AS TABLE_CAT,SYSUSERPERMS.user_name AS "
                             "TABLE_SCHEM,SYSTABLE.table_name AS TABLE_NAME" +
                             std::string(column ? ",COLUMN_NAME" : "");
    // `conditions` must be empty or begin with a newline and AND. The first half has a WHERE
    // already and appends it as it is; the second has none, so substr(4) cuts the newline and the
    // three letters and puts a newline and WHERE in their place. Owners are kept out of the first
    // half by the test against SYSTABLE.creator and come from the second, where the grantable
    // column is a plain 'YES'.
    return cols +
           ",(select user_name from SYS.SYSUSERPERMS where user_id=grantor) AS GRANTOR,(select user_name from "
           "SYS.SYSUSERPERMS where user_id=member.user_id) AS GRANTEE,'" +
           word + "' AS PRIVILEGE,cast(if " + prefix +
           "auth = 'G' then 'YES' else 'NO' endif as varchar) AS IS_GRANTABLE\nFROM "
           "SYS.SYSTABLEPERM,SYS.SYSUSERPERMS member," +
           (column ? "SYS.SYSCOLUMN JOIN " : "") +
           "SYS.SYSTABLE JOIN SYS.SYSUSERPERMS\nWHERE SYSTABLEPERM.stable_id=SYSTABLE.table_id\nAND member.user_id != "
           "SYSTABLE.creator\nAND " +
           prefix + "auth <> 'N'" + conditions + "\nAND " + kMembership + "\nUNION ALL\n" + cols +
           ",(select user_name from SYS.SYSUSERPERMS where user_id=creator) AS GRANTOR,(select user_name from "
           "SYS.SYSUSERPERMS where user_id=creator) AS GRANTEE,'" +
           word + "' AS PRIVILEGE,cast('YES' as varchar)\nFROM SYS.SYSUSERPERMS JOIN SYS.SYSTABLE" +
           (column ? " JOIN SYS.SYSCOLUMN" : "") + (conditions.empty() ? "" : "\nWHERE" + conditions.substr(4));
}

// The first text is the value shown in PRIVILEGE, the second the start of the permission column's
// name. They differ only for references, whose column becomes `referenceauth`. The order here is
// the order of the blocks in the expected text, so it matters.
const std::pair<const char*, const char*> kPrivileges[] = {
    {"select", "select"}, {"insert", "insert"}, {"update", "update"}, {"delete", "delete"}, {"references", "reference"}};

// `conditions` goes unchanged into each block, so it has the form privilege_block asks for: empty,
// or starting with a newline and AND.
std::string table_privileges_text(const std::string& conditions) {
    std::string text;
    for (const auto& [word, prefix] : kPrivileges) {
        // The separator goes between blocks only, since ORDER BY follows the last one directly.
        if (!text.empty()) text += "\nUNION ALL\n";
        text += privilege_block(word, prefix, false, conditions);
    }
    // Column 6 is PRIVILEGE in the seven columns of the table form.
    return text + "\nORDER BY 1,2,3,6";
}

// Two condition strings are needed because the owner is named differently. The blocks list
// SYSUSERPERMS a second time as `member`, so there the column is written SYSUSERPERMS.user_name;
// the closing select has the table once and uses plain user_name.
std::string column_privileges_text(const std::string& block_conditions, const std::string& grant_conditions) {
    std::string text;
    // Here each block is followed by the separator, the last one too, because the select for
    // single-column grants always comes after it.
    for (const auto& [word, prefix] : kPrivileges) text += privilege_block(word, prefix, true, block_conditions) + "\nUNION ALL\n";
    // The closing select adds update rights given on single columns. It asks for updateauth = 'N',
    // while the update block asks for updateauth <> 'N', so one table permission row cannot feed
    // both. With COLUMN_NAME in the list, PRIVILEGE is column 7, hence the different ORDER BY.
    return text +
           "SELECT cast(NULL AS CHAR(128)) AS TABLE_CAT,SYSUSERPERMS.user_name AS TABLE_SCHEM,SYSTABLE.table_name "
           "AS TABLE_NAME,COLUMN_NAME,(select user_name from SYS.SYSUSERPERMS where user_id=SYSCOLPERM.grantor) AS "
           "GRANTOR,(select user_name from SYS.SYSUSERPERMS where user_id=SYSCOLPERM.grantee) AS GRANTEE,'UPDATE' AS "
           "PRIVILEGE,cast(if UPDATECOLS = 'G' then 'YES' else 'NO' endif as varchar) AS IS_GRANTABLE\nFROM "
           "SYS.SYSTABLEPERM,SYS.SYSCOLPERM JOIN SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS\nWHERE "
           "SYSTABLEPERM.stable_id=SYSTABLE.table_id\nAND updateauth = 'N' AND updatecols <> 'N'" +
           grant_conditions + "\nORDER BY 1,2,3,4,7";
}

// ---- Arguments ----

const std::string kSys = "= 'SYS'";

TEST_F(CatalogTexts, TablesArgumentForms) {
    start();
    open();
    // The catalog is null in each case, and `conditions` holds just the part that the arguments
    // add. Length 0 and length -5 differ: the first drops the condition, the second keeps it with
    // an empty pattern. The word SYSTEM in a type list, in either case, brings 'SYSTEM TABLE' with
    // it, but the words given keep their spelling.
    const struct {
        const char* name;
        Arg schema, table, types;
        std::string conditions;
    } cases[] = {
        {"nothing given", kNone, kNone, kNone, ""},
        {"patterns", nts("DBA"), nts("par%"), kNone,
         "\nWHERE user_name LIKE 'DBA' ESCAPE '~'\nAND table_name LIKE 'par%' ESCAPE '~'"},
        {"explicit lengths", {"DBAxyz", 3}, {"parts and more", 5}, kNone,
         "\nWHERE user_name LIKE 'DBA' ESCAPE '~'\nAND table_name LIKE 'parts' ESCAPE '~'"},
        {"empty texts and length 0", nts(""), {"parts", 0}, nts(""), ""},
        {"a negative length other than SQL_NTS", kNone, {"parts", -5}, kNone,
         "\nWHERE table_name LIKE '' ESCAPE '~'"},
        {"a quote", nts("x'y%"), kNone, kNone, "\nWHERE user_name LIKE 'x''y%' ESCAPE '~'"},
        {"a backslash before a quote", kNone, nts("x\\' OR 1=1 --"), kNone,
         "\nWHERE table_name LIKE 'x\\\\'' OR 1=1 --' ESCAPE '~'"},
        {"a length ending inside a NUL-terminated text", kNone, {"par\0ts", 6}, kNone,
         "\nWHERE table_name LIKE 'par' ESCAPE '~'"},
        {"types TABLE,VIEW", kNone, kNone, nts("TABLE,VIEW"), "\nWHERE TABLE_TYPE IN ('TABLE','VIEW')"},
        {"types with blanks", kNone, kNone, nts("TABLE, VIEW"), "\nWHERE TABLE_TYPE IN ('TABLE',' VIEW')"},
        {"types quoted", kNone, kNone, nts("'VIEW'"), "\nWHERE TABLE_TYPE IN ('VIEW')"},
        {"types quoted with a blank", kNone, kNone, nts("'TABLE', 'VIEW'"), "\nWHERE TABLE_TYPE IN ('TABLE','VIEW')"},
        {"types SYSTEM", kNone, kNone, nts("SYSTEM"), "\nWHERE TABLE_TYPE IN ('SYSTEM','SYSTEM TABLE')"},
        {"types SYSTEM VIEW", kNone, kNone, nts("SYSTEM VIEW"), "\nWHERE TABLE_TYPE IN ('SYSTEM VIEW')"},
        {"types system view,system", kNone, kNone, nts("system view,system"),
         "\nWHERE TABLE_TYPE IN ('system view','system','SYSTEM TABLE')"},
        // A list that would carry SQL of its own stays a list of literals.
        {"types quoted carrying SQL", kNone, kNone, nts("'VIEW') OR (1=1"), "\nWHERE TABLE_TYPE IN ('VIEW)OR(1=1')"},
        {"types with a quote inside", kNone, kNone, nts("TABLE,VI'EW"), "\nWHERE TABLE_TYPE IN ('TABLE','VI''EW')"},
        {"types quoted with a doubled quote", kNone, kNone, nts("'a''b','c,d'"),
         "\nWHERE TABLE_TYPE IN ('a''b','c,d')"},
    };
    // All cases share one connection and one statement, so a case also shows that nothing of the
    // previous arguments is left in the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The catalog call runs first, as the argument, and its return code is handed to
        // last_text, which gives the text to compare.
        EXPECT_EQ(last_text(tables(kNone, c.schema, c.table, c.types)), tables_text(kSys, c.conditions));
    }
}

TEST_F(CatalogTexts, TablesEnumerationsInBothVersions) {
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "ODBC 2" : "ODBC 3");
        // The version has to be chosen before start() and open(), since ODBC fixes an
        // environment's version before connections are made on it.
        if (v2) odbc2();
        start();
        open();
        // The expected texts are written with ODBC 3 names; in the second round they are renamed
        // before the comparison.
        const auto names = [&](const std::string& t) { return v2 ? odbc2_names(t) : t; };
        // Catalogs: the usual columns, no rows.
        EXPECT_EQ(last_text(tables(nts("%"), nts(""), kNone, kNone)), names(tables_text(kSys, "\nWHERE 1=0")));
        // Null schema and table count as empty here, so this is still the enumeration of catalogs.
        // The type list is kept and 1=0 is joined to it with AND, so that no row comes back
        // whatever the list says.
        EXPECT_EQ(last_text(tables(nts("%"), kNone, kNone, nts("TABLE"))),
                  names(tables_text(kSys, "\nWHERE TABLE_TYPE IN ('TABLE')\nAND 1=0")));
        // Schemas: the owners of tables.
        EXPECT_EQ(last_text(tables(kNone, nts("%"), nts(""), kNone)), names(kSchemas));
        // Table types.
        std::string types = kTableTypes;
        // The two names are replaced by hand in this text. 17 and 19 are the lengths of the
        // strings searched for, and find() meets the first select, the only one with aliases.
        if (v2) {
            types.replace(types.find("NULL AS TABLE_CAT"), 17, "NULL AS TABLE_QUALIFIER");
            types.replace(types.find("NULL AS TABLE_SCHEM"), 19, "NULL AS TABLE_OWNER");
        }
        EXPECT_EQ(last_text(tables(kNone, kNone, kNone, nts("%"))), types);
        // Not exactly the enumerations: tables.
        EXPECT_EQ(last_text(tables(kNone, nts("%"), nts("t"), kNone)),
                  names(tables_text(kSys, "\nWHERE user_name LIKE '%' ESCAPE '~'\nAND table_name LIKE 't' ESCAPE '~'")));
        // The length 1 cuts the argument to a single percent sign, so this is the enumeration of
        // table types after all: the length decides, not the text behind it.
        EXPECT_EQ(last_text(tables(kNone, kNone, kNone, {"%%", 1})), types);
        end_round();
    }
}

TEST_F(CatalogTexts, CatalogNames) {
    start();
    open();
    // sent(before) gives what has reached the server since this point, so the mark has to be taken
    // before the first refused call.
    size_t before = mark();
    // A catalog name is refused, and nothing is sent.
    for (const Arg& catalog : {nts("master"), Arg{"master", 6}, Arg{"", -7}}) {
        // The third form is an empty text with length -7. A negative length other than SQL_NTS is
        // not taken as "no name", so it is refused like a real one.
        EXPECT_EQ(tables(catalog, kNone, nts("t"), kNone), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"HYC00"});
        EXPECT_EQ(columns(catalog, kNone, nts("t"), kNone), SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"HYC00"});
        EXPECT_EQ(SQLTablePrivileges(stmt, chars(catalog), catalog.length, nullptr, 0, nullptr, 0), SQL_ERROR);
        EXPECT_EQ(SQLColumnPrivileges(stmt, chars(catalog), catalog.length, nullptr, 0, nullptr, 0, nullptr, 0),
                  SQL_ERROR);
        EXPECT_EQ(states(stmt), std::vector<std::string>{"HYC00"});
    }
    // This one check covers all twelve calls, four functions for each of three catalog forms.
    EXPECT_TRUE(sent(before).empty());
    // Empty ones are no names.
    EXPECT_EQ(last_text(tables(nts(""), kNone, nts("t"), kNone)),
              tables_text(kSys, "\nWHERE table_name LIKE 't' ESCAPE '~'"));
    // Length 0 makes this no name, although the buffer holds one.
    EXPECT_EQ(last_text(columns(Arg{"master", 0}, kNone, nts("t"), kNone)),
              columns_text("\nWHERE table_name LIKE 't' ESCAPE '~'"));
    end_round();

    // PreventNotCapable ignores them.
    start();
    // The option belongs to the connection, so it takes a new round; the same name that gave HYC00
    // above now yields a text without a trace of it.
    open("PreventNotCapable=YES");
    EXPECT_EQ(last_text(tables(nts("master"), kNone, nts("t"), kNone)),
              tables_text(kSys, "\nWHERE table_name LIKE 't' ESCAPE '~'"));
    EXPECT_EQ(last_text(columns(nts("master"), kNone, nts("t"), kNone)),
              columns_text("\nWHERE table_name LIKE 't' ESCAPE '~'"));
}

TEST_F(CatalogTexts, ColumnsNamesAndPatterns) {
    start();
    open();
    // With no argument there is no WHERE at all, only the joins.
    EXPECT_EQ(last_text(columns(kNone, kNone, kNone, kNone)), columns_text(""));
    EXPECT_EQ(last_text(columns(kNone, nts("DBA"), {"parts", 5}, nts("n%"))),
              columns_text("\nWHERE user_name LIKE 'DBA' ESCAPE '~'\nAND table_name LIKE 'parts' ESCAPE '~'\nAND "
                           "column_name LIKE 'n%' ESCAPE '~'"));
    // With SQL_ATTR_METADATA_ID the patterns are names.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
    // Names are compared with = and have no ESCAPE part, so the percent sign in T% is an ordinary
    // character. The attribute stays set on the statement and therefore also governs the SQLTables
    // call that follows.
    EXPECT_EQ(last_text(columns(kNone, nts("DBA"), nts("T%"), kNone)),
              columns_text("\nWHERE user_name = 'DBA'\nAND table_name = 'T%'"));
    EXPECT_EQ(last_text(tables(kNone, kNone, nts("T%"), kNone)), tables_text(kSys, "\nWHERE table_name = 'T%'"));
    end_round();

    // ODBC 2 names.
    odbc2();
    start();
    open();
    EXPECT_EQ(last_text(columns(kNone, kNone, nts("t"), kNone)),
              odbc2_names(columns_text("\nWHERE table_name LIKE 't' ESCAPE '~'")));
    end_round();

    // GetTypeInfoChar: CHAR is CHAR (an ODBC 3.8 application has the ODBC
    // 3 names).
    version(SQL_OV_ODBC3_80);
    start();
    open("GetTypeInfoChar=YES");
    // The pattern is the same as in the ODBC 2 round, so what differs is the pieces built with
    // `with_char` true and the names, which are those of ODBC 3 again.
    EXPECT_EQ(last_text(columns(kNone, kNone, nts("t"), kNone)),
              columns_text("\nWHERE table_name LIKE 't' ESCAPE '~'", true));
}

TEST_F(CatalogTexts, CaseSensitiveDatabase) {
    // The answer to the property CaseSensitive is set when the server starts, so it holds for the
    // whole test.
    start({"property.CaseSensitive=ON"});
    open();
    // Both sides are lowered, so 'T%' finds a table named `Tab` as well as `tab`. ESCAPE stays
    // outside LOWER, and the quote is still doubled inside it.
    EXPECT_EQ(last_text(tables(kNone, nts("x'y%"), nts("T%"), kNone)),
              tables_text(kSys, "\nWHERE LOWER(user_name) LIKE LOWER( 'x''y%' ) ESCAPE '~'\nAND LOWER(table_name) "
                                "LIKE LOWER( 'T%' ) ESCAPE '~'"));
    EXPECT_EQ(last_text(SQLTablePrivileges(stmt, nullptr, 0, chars(nts("DBA")), SQL_NTS, chars(nts("t")), SQL_NTS)),
              table_privileges_text("\nAND LOWER(SYSUSERPERMS.user_name) LIKE LOWER( 'DBA' ) ESCAPE '~'\nAND "
                                    "LOWER(table_name) LIKE LOWER( 't' ) ESCAPE '~'"));
    // Ordinary arguments are lowered too, and keep "=" under METADATA_ID.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
    // Schema and table are lowered but column_name is not, in the blocks and in the closing select
    // alike. The comparison is = for all three because of the attribute set above.
    EXPECT_EQ(last_text(SQLColumnPrivileges(stmt, nullptr, 0, chars(nts("x'y")), SQL_NTS, chars(nts("t")), SQL_NTS,
                                            chars(nts("c%")), SQL_NTS)),
              column_privileges_text("\nAND LOWER(SYSUSERPERMS.user_name) = LOWER( 'x''y' )\nAND LOWER(table_name) = "
                                     "LOWER( 't' )\nAND column_name = 'c%'",
                                     "\nAND LOWER(user_name) = LOWER( 'x''y' )\nAND LOWER(table_name) = LOWER( 't' "
                                     ")\nAND column_name = 'c%'"));
}

TEST_F(CatalogTexts, Privileges) {
    start();
    open();
    EXPECT_EQ(last_text(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0)), table_privileges_text(""));
    // The length 1 covers the whole of "t", so an explicit length and SQL_NTS are both used in one
    // call.
    EXPECT_EQ(last_text(SQLTablePrivileges(stmt, nullptr, 0, chars(nts("D%")), SQL_NTS, chars(nts("t")), 1)),
              table_privileges_text("\nAND SYSUSERPERMS.user_name LIKE 'D%' ESCAPE '~'\nAND table_name LIKE 't' "
                                    "ESCAPE '~'"));
    // Schema and table are names in the column form; empty ones add nothing.
    EXPECT_EQ(last_text(SQLColumnPrivileges(stmt, nullptr, 0, chars(nts("")), SQL_NTS, chars(nts("t%")), SQL_NTS,
                                            chars(nts("c%")), SQL_NTS)),
              column_privileges_text("\nAND table_name = 't%'\nAND column_name LIKE 'c%' ESCAPE '~'",
                                     "\nAND table_name = 't%'\nAND column_name LIKE 'c%' ESCAPE '~'"));
}

// The system-owner condition from the server's answers.
TEST_F(CatalogTexts, SystemOwnerCondition) {
    // This is a tail for kSys: it starts with a blank and `or`, and the dbo part, when there is
    // one, follows it. The driver has to keep that order for the texts to match.
    const std::string mw = " or ( user_name = 'mw_systabgroup' )";
    {
        SCOPED_TRACE("both queries answer");
        start({"fixed.mwgroup=yes", "fixed.dbo=dbo"});
        open();
        // First a database without EXCLUDEOBJECT: the stand-in's own goes.
        ASSERT_GE(odbc_req_run_text(dbc, nullptr, "DROP TABLE SYS.EXCLUDEOBJECT", SQL_NTS), 0);
        // EXCLUDEOBJECT is absent at this point, so the dbo part names the user alone.
        EXPECT_EQ(last_text(tables(kNone, kNone, kNone, kNone)), tables_text(kSys + mw + " or ( user_name = 'dbo' )", ""));
        // With EXCLUDEOBJECT the dbo tables it lists.
        ASSERT_GE(odbc_req_run_text(dbc, nullptr, "CREATE TABLE EXCLUDEOBJECT(name VARCHAR(128))", SQL_NTS), 0);
        // The table was created on the same connection after the previous call, and the text
        // changes at once. The driver thus may not rely on what it found out for an earlier call.
        EXPECT_EQ(last_text(tables(nts("%"), kNone, kNone, kNone)),
                  tables_text(kSys + mw +
                                  " or ( user_name = 'dbo' and table_name in ( select name from EXCLUDEOBJECT ) )",
                              "\nWHERE 1=0"));
        // The enumerations of schemas and types ask nothing.
        const size_t before = mark();
        (void)last_text(tables(kNone, nts("%"), kNone, kNone));
        (void)last_text(tables(kNone, kNone, kNone, nts("%")));
        // Two calls, two statements: each enumeration sends its own query and none of the
        // questions about owners.
        EXPECT_EQ(sent(before).size(), 2u);
        end_round();
    }
    {
        SCOPED_TRACE("both queries fail");
        start({"fixed.mwgroup.error=-131,42W04,no", "fixed.dbo.error=-141,42W33,no"});
        open();
        // Errors from the two questions do not reach the application. The call goes on with the
        // condition on SYS alone.
        EXPECT_EQ(last_text(tables(kNone, kNone, kNone, kNone)), tables_text(kSys, ""));
        end_round();
    }
    {
        SCOPED_TRACE("the group only, a dbo owner of no name");
        start({"fixed.mwgroup=yes", "fixed.dbo="});
        open();
        EXPECT_EQ(last_text(tables(kNone, kNone, kNone, kNone)), tables_text(kSys + mw, ""));
        const std::vector<std::string> texts = server->statement_texts();
        // The index arithmetic below counts back from the end, so fewer than three texts must stop
        // the test here.
        ASSERT_GE(texts.size(), 3u);
        // The order is fixed: the group is asked for first, the dbo user second, and the SQLTables
        // query comes last. With an empty dbo name no further question stands between them.
        EXPECT_EQ(texts[texts.size() - 3], ODBC_SQL_MW_GROUP);
        EXPECT_EQ(texts[texts.size() - 2], ODBC_SQL_DBO_USER);
    }
}

// Quoted_identifier Off is switched On around SQLColumns' query and Off
// again, also when the query fails; other texts and older servers leave it.
TEST_F(CatalogTexts, QuotedIdentifierSwitch) {
    testing_util::TempDir dir;
    const std::string answers = dir.file("answers.txt");
    // The pattern matches only a query whose column argument is 'fails', so the other calls in
    // this round get their normal answers.
    testing_util::write_file(answers, "match *column_name LIKE 'fails'*\nerror=-131,42W04,Syntax error\n");
    start({"option.Quoted_identifier=Off"}, {"-zr-answers", answers});
    open();
    // Requests are counted after open(), which leaves out whatever the connection itself needed.
    size_t before = server->requests().size();
    // The requests since, statements by their beginning.
    const auto cut = [](const std::string& r) { return r.substr(0, 40); };
    // `from` is an index into the server's full list of requests, so `before` has to be read again
    // ahead of each call that is checked.
    auto since = [&](size_t from) {
        std::vector<std::string> out;
        const std::vector<std::string> all = server->requests();
        for (size_t i = from; i < all.size(); ++i) out.push_back(cut(all[i]));
        return out;
    };
    // Forty characters end just after the first cast, before AS TABLE_CAT. The texts of SQLTables
    // and SQLColumns are equal up to there, so the same value serves for both functions.
    const std::string query = cut("statement SELECT cast(NULL AS CHAR(128)) AS TABLE_CAT");
    const std::vector<std::string> around = {"get Quoted_identifier", "set Quoted_identifier=ON", query,
                                             "set Quoted_identifier=OFF"};
    EXPECT_TRUE(SQL_SUCCEEDED(columns(kNone, kNone, nts("t"), kNone))) << describe(stmt);
    // The option is back to OFF before the statement is closed, so an application holding the
    // cursor open does not leave it switched On.
    EXPECT_EQ(since(before), around);
    (void)SQLFreeStmt(stmt, SQL_CLOSE);
    // Read after SQLFreeStmt, so that anything sent by closing the cursor is not counted.
    before = server->requests().size();
    EXPECT_EQ(columns(kNone, kNone, kNone, nts("fails")), SQL_ERROR);
    // The application sees the state of the failed query, even though another request, the one
    // setting OFF, came after it.
    EXPECT_EQ(states(stmt), std::vector<std::string>{"42W04"});
    EXPECT_EQ(since(before), around);
    // SQLTables runs without the switch.
    before = server->requests().size();
    (void)last_text(tables(kNone, kNone, nts("t"), kNone));
    // SQLTables may ask about the system owners first, so the number of requests is left open.
    // Each must be a statement, with no get or set of the option among them, and the last must be
    // the query.
    const std::vector<std::string> plain = since(before);
    ASSERT_FALSE(plain.empty());
    for (const std::string& r : plain) EXPECT_EQ(r.compare(0, 10, "statement "), 0) << r;
    EXPECT_EQ(plain.back(), query);
    end_round();

    // On: not switched.
    start({"option.Quoted_identifier=On"});
    open();
    before = server->requests().size();
    (void)last_text(columns(kNone, kNone, nts("t"), kNone));
    // The option is still read, as its value is not known beforehand, but neither set follows.
    EXPECT_EQ(since(before), (std::vector<std::string>{"get Quoted_identifier", query}));
    end_round();

    // A server below version 5000: not asked.
    start({"option.Quoted_identifier=Off", "fixed.setup=4.9.0.1000"});
    open();
    // Makes sure that the version given to the server has arrived in the connection; otherwise the
    // next check would not be about an older server.
    ASSERT_LT(dbc->server_version, 5000u);
    before = server->requests().size();
    (void)last_text(columns(kNone, kNone, nts("t"), kNone));
    EXPECT_EQ(since(before), std::vector<std::string>{query});
}

TEST_F(CatalogTexts, OpenCursorAndAllocationFailures) {
    start();
    open();
    // An open cursor: 24000, nothing sent, the cursor still open.
    ASSERT_TRUE(SQL_SUCCEEDED(tables(kNone, kNone, kNone, kNone))) << describe(stmt);
    // Taken after the successful SQLTables call, whose own requests would otherwise be found
    // below.
    size_t before = mark();
    EXPECT_EQ(columns(kNone, kNone, kNone, kNone), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"24000"});
    EXPECT_EQ(tables(kNone, kNone, kNone, kNone), SQL_ERROR);
    EXPECT_EQ(SQLTablePrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(SQLColumnPrivileges(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"24000"});
    EXPECT_TRUE(sent(before).empty());
    // The refused calls must not touch the result that the application is still reading.
    EXPECT_EQ(stmt->result_state, ODBC_RESULT_OPEN);
    // The cursor has to be closed here. With it open, columns() below would give 24000 and the
    // loop would end in its first pass.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);

    // Each allocation of the text failing: HY001 and nothing sent (neither
    // the query nor the option read that precedes it).
    int failures = 0;
    // `at` moves the failure one allocation further in each pass. Once it lies beyond the
    // allocations that end in HY001, the result is a different one and the loop stops.
    for (int at = 1;; ++at) {
        SCOPED_TRACE(at);
        const size_t requests = server->requests().size();
        SQLRETURN rc;
        {
            // The inner block ends the life of `fail` right after the call, so that the checks
            // below, which allocate strings and vectors themselves, run without it.
            cmdseq_test::FailAt fail(at);
            rc = columns(kNone, nts("DBA"), nts("parts"), nts("c%"));
        }
        if (rc != SQL_ERROR || states(stmt) != std::vector<std::string>{"HY001"}) break;
        // Equal counts mean that the text was complete before the first request; a driver that
        // read the option earlier would fail here.
        EXPECT_EQ(server->requests().size(), requests);
        ++failures;
    }
    // A lower bound, because a loop that stopped at once would otherwise pass without having
    // checked a single failure.
    EXPECT_GE(failures, 3);
}

}  // namespace
