// The stand-in's reading of statements on its catalogue
// (engine_dialect.h, engine_dialect_catalog.h): the server's literals in
// every statement; isnull and key joins only where a statement names the
// catalogue; the
// aliases of the select list in WHERE; the types and names its columns are
// described by.
#include <gtest/gtest.h>

#include <string>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_dialect.h"
#include "outside/engine/engine_dialect_catalog.h"

namespace {

// What SQLite runs for the text: the translation, or the text itself.
std::string translated(const std::string& text) {
    c_engine_buf out;
    switch (engine_dialect_translate(text.data(), text.size(), &out)) {
    case e_dialect::translated: return reinterpret_cast<const char*>(out.data());
    case e_dialect::same: return text;
    case e_dialect::too_long: break;
    }
    return "<too long>";
}

TEST(DialectCatalog, LiteralsEverywhereIsnullOnlyOnTheCatalogue) {
    const struct {
        std::string text;
        std::string sqlite;
    } cases[] = {
        {"SELECT 1 FROM SYS.SYSTABLE WHERE table_name = 'a\\\\b'",
         "SELECT 1 FROM SYSTABLE WHERE table_name = 'a\\b'"},
        // A backslash before a quote keeps the literal open.
        {"SELECT 1 FROM SYSTABLE WHERE table_name LIKE 'x\\'' OR 1=1 --' ESCAPE '~'",
         "SELECT 1 FROM SYSTABLE WHERE table_name LIKE 'x''' OR 1=1 --' ESCAPE '~'"},
        {"SELECT 1 FROM SYSTABLE WHERE table_name LIKE 'x\\\\'' OR 1=1 --' ESCAPE '~'",
         "SELECT 1 FROM SYSTABLE WHERE table_name LIKE 'x\\'' OR 1=1 --' ESCAPE '~'"},
        {"SELECT 'it''s', '\\x41\\n' FROM SYSDOMAIN", "SELECT 'it''s', 'A\n' FROM SYSDOMAIN"},
        {"SELECT isnull(a, 1), x isnull FROM SYSTRIGGER", "SELECT coalesce(a, 1), x isnull FROM SYSTRIGGER"},
        // Elsewhere isnull stays; literals are the server's everywhere.
        {"SELECT 'a\\\\b', isnull(a, 1) FROM parts", "SELECT 'a\\b', isnull(a, 1) FROM parts"},
        // A name inside a literal is no name.
        {"SELECT 'SYSTABLE', 'a\\\\b' FROM t", "SELECT 'SYSTABLE', 'a\\b' FROM t"},
        {"INSERT INTO t VALUES ('O\\'Brien', 'a\\tb\\r\\n', '\\x7f\\xC3\\xa9')",
         "INSERT INTO t VALUES ('O''Brien', 'a\tb\r\n', '\x7f\xC3\xa9')"},
        // A NUL would end SQLite's reading: it is spliced in.
        {"SELECT 'a\\x00b'", "SELECT CAST(X'610062' AS TEXT)"},
        // An escape the server does not know keeps its backslash.
        {"SELECT 'a\\qb', 'c\\_d'", "SELECT 'a\\qb', 'c\\_d'"},
        // A text without a literal to change is the same text.
        {"SELECT 'plain', '' FROM t", "SELECT 'plain', '' FROM t"},
        // The server's case functions; a column of that name stays.
        {"SELECT lcase( 'AbC' ), UCASE(x), lcase FROM t", "SELECT lower( 'AbC' ), upper(x), lcase FROM t"},
        // Variables' values and audit texts too.
        {"set v = 'x\\'y'", "UPDATE temp.zr_one SET v = v WHERE zr_variable_set('v', ('x''y')) IS NULL"},
    };
    for (const auto& c : cases) EXPECT_EQ(translated(c.text), c.sqlite) << c.text;
}

TEST(DialectCatalog, KeyJoins) {
    const struct {
        std::string text;
        std::string sqlite;
    } cases[] = {
        {"SELECT 1 FROM SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS JOIN SYS.SYSDOMAIN",
         "SELECT 1 FROM SYSCOLUMN JOIN SYSTABLE ON SYSCOLUMN.table_id = SYSTABLE.table_id JOIN SYSUSERPERMS ON "
         "SYSTABLE.creator = SYSUSERPERMS.user_id JOIN SYSDOMAIN ON SYSCOLUMN.domain_id = SYSDOMAIN.domain_id"},
        // Aliases, a chain per FROM item.
        {"SELECT 1 FROM SYS.SYSUSERPERMS PKUser JOIN SYS.SYSTABLE AS PKTable JOIN SYS.SYSCOLUMN PKColumn,"
         "SYS.SYSFOREIGNKEY JOIN SYS.SYSFKCOL WHERE 1=1",
         "SELECT 1 FROM SYSUSERPERMS PKUser JOIN SYSTABLE AS PKTable ON PKTable.creator = PKUser.user_id JOIN "
         "SYSCOLUMN PKColumn ON PKColumn.table_id = PKTable.table_id,SYSFOREIGNKEY JOIN SYSFKCOL ON "
         "SYSFKCOL.foreign_table_id = SYSFOREIGNKEY.foreign_table_id AND SYSFKCOL.foreign_key_id = "
         "SYSFOREIGNKEY.foreign_key_id WHERE 1=1"},
        // Every relation with the tables before, of two columns each.
        {"SELECT 1 FROM SYSCOLUMN JOIN SYSIXCOL JOIN SYSINDEX JOIN SYSTABLE",
         "SELECT 1 FROM SYSCOLUMN JOIN SYSIXCOL ON SYSIXCOL.table_id = SYSCOLUMN.table_id AND SYSIXCOL.column_id = "
         "SYSCOLUMN.column_id JOIN SYSINDEX ON SYSIXCOL.table_id = SYSINDEX.table_id AND SYSIXCOL.index_id = "
         "SYSINDEX.index_id JOIN SYSTABLE ON SYSCOLUMN.table_id = SYSTABLE.table_id AND SYSINDEX.table_id = "
         "SYSTABLE.table_id"},
        // In a subquery, within the subquery.
        {"SELECT (select index_id from SYSIXCOL join SYSCOLUMN where nulls = 'Y') FROM SYSTABLE",
         "SELECT (select index_id from SYSIXCOL join SYSCOLUMN ON SYSIXCOL.table_id = SYSCOLUMN.table_id AND "
         "SYSIXCOL.column_id = SYSCOLUMN.column_id where nulls = 'Y') FROM SYSTABLE"},
        // A join with its condition, an outer join, and tables without a
        // relation stay.
        {"SELECT 1 FROM SYSTABLE JOIN SYSUSERPERMS ON user_id = creator",
         "SELECT 1 FROM SYSTABLE JOIN SYSUSERPERMS ON user_id = creator"},
        {"SELECT 1 FROM SYSTABLE LEFT JOIN SYSUSERPERMS", "SELECT 1 FROM SYSTABLE LEFT JOIN SYSUSERPERMS"},
        {"SELECT 1 FROM SYSTABLE JOIN SYSGROUP", "SELECT 1 FROM SYSTABLE JOIN SYSGROUP"},
        {"SELECT 1 FROM SYSTABLE t, SYSUSERPERMS JOIN parts", "SELECT 1 FROM SYSTABLE t, SYSUSERPERMS JOIN parts"},
        {"SELECT 1 FROM SYS.SYSTABLE == SYS.SYSUSERPERMS",
         "SELECT 1 FROM SYSTABLE JOIN SYSUSERPERMS ON SYSUSERPERMS.user_id = SYSTABLE.creator"},
        // The first table with an alias.
        {"SELECT 1 FROM SYS.SYSTABLE t == SYS.SYSUSERPERMS u",
         "SELECT 1 FROM SYSTABLE t JOIN SYSUSERPERMS u ON t.creator = u.user_id"},
    };
    for (const auto& c : cases) EXPECT_EQ(translated(c.text), c.sqlite) << c.text;
}

// An alias of the first select's list that stands for an expression is
// that expression in its WHERE; columns and qualified names stay.
TEST(DialectCatalog, AliasesInWhere) {
    const struct {
        std::string text;
        std::string sqlite;
    } cases[] = {
        {"SELECT if table_type = 'VIEW' then 'VIEW' else 'TABLE' endif AS TABLE_TYPE FROM SYSTABLE WHERE "
         "TABLE_TYPE IN ('VIEW')",
         "SELECT CASE WHEN table_type = 'VIEW' then 'VIEW' else 'TABLE' END AS TABLE_TYPE FROM SYSTABLE WHERE "
         "(CASE WHEN table_type = 'VIEW' then 'VIEW' else 'TABLE' END) IN ('VIEW')"},
        {"SELECT SYSTABLE.table_name AS TABLE_NAME, 1 + 1 AS two FROM SYSTABLE WHERE table_name = 'x' AND "
         "SYSTABLE.two = 1 AND two(3) = 1 ORDER BY two",
         "SELECT SYSTABLE.table_name AS TABLE_NAME, 1 + 1 AS two FROM SYSTABLE WHERE table_name = 'x' AND "
         "SYSTABLE.two = 1 AND two(3) = 1 ORDER BY two"},
    };
    for (const auto& c : cases) EXPECT_EQ(translated(c.text), c.sqlite) << c.text;
}

TEST(DialectCatalog, SelectItemsTypesAndNames) {
    const std::string text =
        "SELECT DISTINCT cast(NULL AS CHAR(128)) AS TABLE_CAT, COLUMN_NAME, SYSTABLE.table_name, (select "
        "cast(coalesce(a, 12) AS smallint) from SYSDOMAIN where x = 1) AS DATA_TYPE, cast(CASE WHEN a THEN 1 END as "
        "varchar(254))AS IS_NULLABLE, 7, (select domain_name from SYSDOMAIN) AS TYPE_NAME FROM SYSTABLE UNION ALL "
        "SELECT 1, 2, 3, 4, 5, 6, 7";
    const std::vector<a_select_item> items = engine_dialect_select_items(text.data(), text.size());
    ASSERT_EQ(items.size(), 7u);
    const std::pair<std::string, std::string> expected[] = {
        {"CHAR(128)", ""}, {"", "COLUMN_NAME"}, {"", ""}, {"smallint", ""}, {"varchar(254)", ""}, {"INTEGER", ""}, {"", ""}};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].type, expected[i].first) << i;
        EXPECT_EQ(items[i].name, expected[i].second) << i;
    }
    EXPECT_TRUE(engine_dialect_select_items("UPDATE t SET a = 1", 18).empty());
}

}  // namespace
