// The texts of SQLSpecialColumns, SQLStatistics, SQLForeignKeys,
// SQLPrimaryKeys, SQLGetTypeInfo, SQLProcedureColumns and SQLProcedures as
// a real stand-in server receives them, against texts written out here
// from the query shapes: every isolation level by scope, nullable and
// identifier type; uniqueness with and without KeysInSQLStatistics; the
// index table by server version; each requested type of the type filter,
// the uniqueidentifier row by server version, the money query once per
// connection; ODBC 2 names; and the argument checks, each with nothing
// sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "odbc/odbc_catalog.h"
#include "tests/odbc/catalog_texts.h"

namespace {

using namespace catalog_test;
using odbc_test::states;

// Thin wrappers over the catalog calls that split each Arg into pointer and length. They return
// the SQLRETURN as it is, so the same wrapper serves both last_text, which compares the statement
// the server received, and the argument checks, which expect an error.
class KeyTexts : public CatalogTexts {
protected:
    SQLRETURN special(SQLUSMALLINT type, const Arg& schema, const Arg& table, SQLUSMALLINT scope,
                      SQLUSMALLINT nullable, const Arg& catalog = kNone) {
        return SQLSpecialColumns(stmt, type, chars(catalog), catalog.length, chars(schema), schema.length,
                                 chars(table), table.length, scope, nullable);
    }
    SQLRETURN statistics(const Arg& schema, const Arg& table, SQLUSMALLINT unique, SQLUSMALLINT accuracy = 0,
                         const Arg& catalog = kNone) {
        return SQLStatistics(stmt, chars(catalog), catalog.length, chars(schema), schema.length, chars(table),
                             table.length, unique, accuracy);
    }
    // Catalogs come last here because few cases pass one, whereas SQLForeignKeys takes catalog,
    // schema and table in that order for each side. Keep the two orders apart when changing the
    // call.
    SQLRETURN foreign_keys(const Arg& pk_schema, const Arg& pk_table, const Arg& fk_schema, const Arg& fk_table,
                           const Arg& pk_catalog = kNone, const Arg& fk_catalog = kNone) {
        return SQLForeignKeys(stmt, chars(pk_catalog), pk_catalog.length, chars(pk_schema), pk_schema.length,
                              chars(pk_table), pk_table.length, chars(fk_catalog), fk_catalog.length,
                              chars(fk_schema), fk_schema.length, chars(fk_table), fk_table.length);
    }
    // Counts the received statements that begin with the given text. A statement shorter than the
    // prefix compares unequal and is not counted, so a query can be recognised from its opening
    // words alone.
    size_t count_sent(const std::string& start) const {
        size_t n = 0;
        for (const std::string& s : server->statement_texts()) n += s.compare(0, start.size(), start) == 0 ? 1 : 0;
        return n;
    }
};

const std::string kTableCols =
    "SELECT cast(NULL AS CHAR(128)) AS TABLE_CAT,SYSUSERPERMS.user_name AS TABLE_SCHEM,SYSTABLE.table_name AS "
    "TABLE_NAME";
// Begins with a newline and WHERE because the builders append it straight after the FROM list;
// statistics_text also relies on that exact start when it turns the condition into an AND.
const std::string kDbaT = "\nWHERE user_name = 'DBA'\nAND table_name = 't'";

// ---- SQLSpecialColumns ----

std::string special_text(unsigned scope, const std::string& conditions) {
    // The scope is written into the query as a number, so each returned row carries it. The
    // conditions follow the joins without a separator and must bring their own newline.
    return "SELECT " + std::to_string(scope) + " AS SCOPE,COLUMN_NAME" + domain_cols("SYSCOLUMN") +
           ",CAST(1 AS SMALLINT) AS PSEUDO_COLUMN\nFROM SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS" +
           conditions;
}

// Expected condition for the best row identifier. It takes primary key columns if the table has
// them; otherwise the columns of one unique index, the lowest index_id marked 'U' or, failing
// that, the lowest marked 'Y'. With no_nulls, an index marked 'Y' that contains a nullable column
// is passed over.
std::string best_row_id(bool no_nulls) {
    return std::string("(pkey = 'Y' or (SYSTABLE.table_id not in (select table_id from SYSCOLUMN where pkey='Y') "
                       "and column_id in (select column_id from SYSIXCOL where table_id=SYSTABLE.table_id and "
                       "index_id = coalesce( (select min(index_id) from SYSINDEX where table_id=SYSTABLE.table_id "
                       "and \"unique\" = 'U'), (select min(index_id) from SYSINDEX where table_id=SYSTABLE.table_id "
                       "and \"unique\" = 'Y' ") +
           (no_nulls ? "and index_id not in (select index_id from SYSIXCOL join SYSCOLUMN where "
                       "SYSCOLUMN.table_id=SYSTABLE.table_id and SYSIXCOL.table_id=SYSTABLE.table_id and nulls = "
                       "'Y') "
                     : "") +
           ")))))";
}

// Covers 4 isolation levels, 3 scopes, 2 nullable values and 2 identifier types, 48 texts in all.
// The expected text is worked out from the level rather than listed case by case.
TEST_F(KeyTexts, SpecialColumnsByIsolationScopeNullableAndType) {
    start();
    open();
    const struct {
        SQLULEN attribute;
        int level;
    } levels[] = {{SQL_TXN_READ_UNCOMMITTED, 0}, {SQL_TXN_READ_COMMITTED, 1}, {SQL_TXN_REPEATABLE_READ, 2},
                  {SQL_TXN_SERIALIZABLE, 3}};
    for (const auto& l : levels) {
        // An integer attribute travels in the pointer argument itself, hence the cast; it is not
        // the address of a value.
        ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(l.attribute), 0),
                  SQL_SUCCESS)
            << describe(dbc);
        for (SQLUSMALLINT scope = 0; scope <= 2; ++scope) {
            for (SQLUSMALLINT nullable = 0; nullable <= 1; ++nullable) {
                for (SQLUSMALLINT type : {SQL_BEST_ROWID, SQL_ROWVER}) {
                    SCOPED_TRACE("level " + std::to_string(l.level) + " scope " + std::to_string(scope) +
                                 " nullable " + std::to_string(nullable) + " type " + std::to_string(type));
                    // Scope 0 gives rows from level 1 up and scope 1 from level 2 up, while scope
                    // 2 never does. At level 1, for example, scope 0 has rows and scope 1 has
                    // none.
                    const bool rows = (scope == 0 && l.level >= 1) || (scope == 1 && l.level >= 2);
                    // From level 2 up a request for scope 0 is reported as scope 1. Requests for 1
                    // and 2 are shown as asked, whether or not rows can come back.
                    const unsigned shown = scope == 0 && l.level >= 2 ? 1 : scope;
                    // When no identifier qualifies, a query is still sent, with a condition that
                    // is never true, so the application gets an empty result with the usual
                    // columns. The table and schema names don't appear in it.
                    std::string conditions = "\nWHERE 1=0";
                    // Nullable 0 asks for columns without nulls. It changes the text in two
                    // places: inside the index search and as a separate condition on the column.
                    if (rows && type == SQL_BEST_ROWID)
                        conditions = kDbaT + "\nAND " + best_row_id(nullable == 0) +
                                     (nullable == 0 ? "\nAND nulls = 'N'" : "");
                    else if (rows)
                        conditions = kDbaT + "\nAND \"default\" = 'timestamp'";
                    // The shown scope, not the requested one, goes into the expected text.
                    EXPECT_EQ(last_text(special(type, nts("DBA"), nts("t"), scope, nullable)),
                              special_text(shown, conditions));
                }
            }
        }
    }
    // The ODBC version is chosen after the round ends and before the new server and connection are
    // started, as in the other tests that switch to ODBC 2.
    end_round();
    version(SQL_OV_ODBC2);
    start();
    open();
    // Scope 2 has no rows at any level, so the always-false query is expected even with neither
    // schema nor table given.
    EXPECT_EQ(last_text(special(SQL_BEST_ROWID, kNone, kNone, 2, 1)), odbc2_names(special_text(2, "\nWHERE 1=0")));
}

// ---- SQLStatistics ----

std::string statistics_text(const std::string& conditions, bool unique_only, bool keys,
                            const std::string& index_table = "SYS.SYSINDEX") {
    // The first 6 characters, the newline and WHERE, are cut off and replaced by a newline and
    // AND. Only the foreign key part uses this form, because it already has a WHERE of its own;
    // empty conditions stay empty.
    const std::string also = conditions.empty() ? "" : "\nAND" + conditions.substr(6);
    // The first SELECT yields the row about the table itself, with type 0 and the row count as
    // cardinality. It also names the result columns, so the parts joined after it need matching
    // positions rather than matching names.
    std::string text = kTableCols +
                       ",cast(NULL AS smallint) AS NON_UNIQUE,cast(NULL AS CHAR(128)) AS INDEX_QUALIFIER,cast(NULL AS "
                       "CHAR(128)) AS INDEX_NAME,cast(0 as smallint) AS TYPE,cast(NULL AS smallint) AS "
                       "ORDINAL_POSITION,cast(NULL AS CHAR(128)) AS COLUMN_NAME,cast(NULL AS CHAR(1)) AS "
                       "ASC_OR_DESC,cast(count AS integer) AS CARDINALITY,cast(NULL AS integer) AS PAGES,cast(NULL AS "
                       "CHAR(128)) AS FILTER_CONDITION\nFROM SYS.SYSTABLE JOIN SYS.SYSUSERPERMS" +
                       conditions;
    // Primary key columns are added for both kinds of request, since a primary key is unique.
    // Their position is the number of key columns whose column_id is not higher: key columns with
    // ids 2 and 5 get 1 and 2.
    if (keys)
        text += "\nUNION ALL\n" + kTableCols +
                ",0,cast(NULL AS CHAR(128)),table_name || '(primary key)',1,cast((select count(*) from SYS.SYSCOLUMN "
                "other where table_id = SYSTABLE.table_id and column_id <= SYSCOLUMN.column_id and pkey = 'Y') as "
                "smallint),column_name,'A',cast(count as integer) AS CARDINALITY,cast(NULL AS integer),cast(NULL AS "
                "CHAR(128))\nFROM SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS" +
                conditions + (conditions.empty() ? "\nWHERE" : "\nAND") + " pkey = 'Y'";
    // One row per index column. The position is sequence + 1, and the cardinality is filled only
    // for unique indexes, leaving it null for the rest.
    text += "\nUNION ALL\n" + kTableCols +
            ",cast(if \"unique\" = 'N' then 1 else 0 endif as smallint),cast(NULL AS CHAR(128)),index_name,cast(1 as "
            "smallint),cast(sequence + 1 as smallint),column_name,\"order\",cast(if \"unique\" <> 'N' then count endif "
            "as integer),cast(NULL AS integer),cast(NULL AS CHAR(128))\nFROM SYS.SYSCOLUMN JOIN SYS.SYSIXCOL JOIN " +
            index_table + " JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS" + conditions;
    // A unique-only request adds a last condition to the index part. Foreign keys are left out of
    // such a request even with the option on, because they are listed as non-unique.
    if (unique_only)
        text += std::string(conditions.empty() ? "\nWHERE" : "\nAND") + " \"unique\" != 'N'";
    else if (keys)
        text += "\nUNION ALL\n" + kTableCols +
                ",1,cast(NULL AS CHAR(128)),role || '(foreign key)',1,cast((select count(*) from SYS.SYSFKCOL other "
                "where foreign_table_id=SYSTABLE.table_id and foreign_key_id=SYSFOREIGNKEY.foreign_key_id and "
                "primary_column_id <= SYSFKCOL.primary_column_id) as smallint),column_name,'A',cast(NULL AS "
                "integer),cast(NULL AS integer),cast(NULL AS CHAR(128))\nFROM SYS.SYSCOLUMN JOIN SYS.SYSFKCOL JOIN "
                "SYS.SYSFOREIGNKEY,SYS.SYSTABLE JOIN SYS.SYSUSERPERMS\nWHERE "
                "SYSFOREIGNKEY.foreign_table_id=SYSTABLE.table_id" +
                also;
    // Column 4 is NON_UNIQUE, 7 TYPE, 5 and 6 the index qualifier and name, and 8 the position in
    // the index. A union is sorted by position, so adding a column before these would change the
    // order.
    return text + "\nORDER BY 4,7,5,6,8";
}

// Runs the same three requests with KeysInSQLStatistics off and on, so the option alone accounts
// for the extra key parts.
TEST_F(KeyTexts, StatisticsByUniquenessAndKeys) {
    for (const bool keys : {false, true}) {
        SCOPED_TRACE(keys ? "KeysInSQLStatistics" : "no keys");
        start();
        open(keys ? "KeysInSQLStatistics=YES" : "");
        EXPECT_EQ(last_text(statistics(nts("DBA"), nts("t"), SQL_INDEX_UNIQUE)), statistics_text(kDbaT, true, keys));
        EXPECT_EQ(last_text(statistics(nts("DBA"), nts("t"), SQL_INDEX_ALL, SQL_QUICK)),
                  statistics_text(kDbaT, false, keys));
        // With neither schema nor table there is no WHERE to extend, so the primary key and index
        // parts must open their own. SQL_ENSURE leaves the query the same as SQL_QUICK does.
        EXPECT_EQ(last_text(statistics(kNone, kNone, SQL_INDEX_ALL, SQL_ENSURE)), statistics_text("", false, keys));
        end_round();
    }
    version(SQL_OV_ODBC2);
    start();
    open();
    // Two column names differ from the general ODBC 2 renames and apply only to this function, so
    // they are passed as extra pairs.
    EXPECT_EQ(last_text(statistics(nts("DBA"), nts("t"), SQL_INDEX_ALL)),
              odbc2_names(statistics_text(kDbaT, false, false),
                          {{"AS ORDINAL_POSITION", "AS SEQ_IN_INDEX"}, {"AS ASC_OR_DESC", "AS COLLATION"}}));
}

// The newer index table where the server is newer than 11999 and has it.
TEST_F(KeyTexts, StatisticsIndexTableByServerVersion) {
    // The driver finds out whether the table exists with this query, so counting it shows when the
    // driver asked.
    const std::string count = "SELECT COUNT(*) FROM SYSZENDAVINDEX";
    start({"fixed.setup=11.9.99.1000"});
    open();
    // The version number is major * 1000 + minor * 100 + the third part: 11.9.99 gives 11000 + 900
    // + 99 = 11999, the last version that must not ask for the newer table.
    ASSERT_EQ(dbc->server_version, 11999u);
    EXPECT_EQ(last_text(statistics(nts("DBA"), nts("t"), SQL_INDEX_ALL)), statistics_text(kDbaT, false, false));
    EXPECT_EQ(count_sent(count), 0u);
    end_round();

    start({"fixed.setup=12.0.0.1000"});
    open();
    // 12.0.0 gives 12000, one above the limit, so from here on the driver looks for the newer
    // table.
    ASSERT_EQ(dbc->server_version, 12000u);
    EXPECT_EQ(last_text(statistics(nts("DBA"), nts("t"), SQL_INDEX_ALL)),
              statistics_text(kDbaT, false, false, "SYSZENDAVINDEX"));
    EXPECT_EQ(count_sent(count), 1u);
    // Without the table: the older one.
    ASSERT_GE(odbc_req_run_text(dbc, nullptr, "DROP VIEW SYSZENDAVINDEX", SQL_NTS), 0);
    // The same connection goes back to the older table once the view is gone, so the answer can't
    // have been remembered from the first call.
    EXPECT_EQ(last_text(statistics(nts("DBA"), nts("t"), SQL_INDEX_ALL)), statistics_text(kDbaT, false, false));
    // Each statistics call on this server asks again, which makes the count 2.
    EXPECT_EQ(count_sent(count), 2u);
}

// ---- SQLForeignKeys, SQLPrimaryKeys ----

std::string rule(const char* event, const char* name) {
    // Builds the update or delete rule column from the trigger for that event. Action 'C' gives 0
    // (cascade), 'N' gives 2 (set null) and other actions give 3. If there is no such trigger the
    // subselect is null and isnull turns it into 1 (restrict).
    return std::string(",cast(isnull((select if referential_action='C' then 0 else if referential_action='N' then 2 "
                       "else 3 endif endif from SYSTRIGGER where table_id=SYSFOREIGNKEY.primary_table_id and "
                       "foreign_table_id=SYSFOREIGNKEY.foreign_table_id and "
                       "foreign_key_id=SYSFOREIGNKEY.foreign_key_id and event = '") +
           event + "'),1) AS smallint) AS " + name;
}

std::string foreign_keys_text(const std::string& conditions) {
    // KEY_SEQ counts the key's columns whose primary_column_id is not higher than this one, so it
    // follows the order of the primary table's columns. Deferrability is 5 when the check waits
    // for the commit and 6 otherwise. The query has its own WHERE, so conditions passed in must
    // start with AND.
    return "SELECT cast(NULL AS CHAR(128)) AS PKTABLE_CAT,PKUser.user_name AS PKTABLE_SCHEM,PKTable.table_name AS "
           "PKTABLE_NAME,PKColumn.column_name AS PKCOLUMN_NAME,cast(NULL AS CHAR(128)) AS FKTABLE_CAT,FKUser.user_name "
           "AS FKTABLE_SCHEM,FKTable.table_name AS FKTABLE_NAME,FKColumn.column_name AS FKCOLUMN_NAME,cast((select "
           "count(*) from SYS.SYSFKCOL other where foreign_table_id=SYSFOREIGNKEY.foreign_table_id and "
           "foreign_key_id=SYSFOREIGNKEY.foreign_key_id and primary_column_id <= SYSFKCOL.primary_column_id) as "
           "smallint) AS KEY_SEQ" +
           rule("C", "UPDATE_RULE") + rule("D", "DELETE_RULE") +
           ",role AS FK_NAME,PKTable.table_name AS PK_NAME,cast(if SYSFOREIGNKEY.check_on_commit = 'Y' then 5 else 6 "
           "endif AS smallint) AS DEFERRABILITY\nFROM SYS.SYSUSERPERMS PKUser JOIN SYS.SYSTABLE PKTable JOIN "
           "SYS.SYSCOLUMN PKColumn,SYS.SYSUSERPERMS FKUser JOIN SYS.SYSTABLE FKTable JOIN SYS.SYSCOLUMN "
           "FKColumn,SYS.SYSFOREIGNKEY JOIN SYS.SYSFKCOL\nWHERE PKTable.table_id=SYSFOREIGNKEY.primary_table_id and "
           "PKColumn.column_id=SYSFKCOL.primary_column_id\nAND FKTable.table_id=SYSFOREIGNKEY.foreign_table_id and "
           "FKColumn.column_id=SYSFKCOL.foreign_column_id" +
           conditions + "\nORDER BY 7,8,9,1,2,3,13";
}

std::string primary_keys_text(const std::string& conditions) {
    // Adds the pkey condition with WHERE or AND, depending on whether any name was given. Sorting
    // by column 5, KEY_SEQ, puts the columns in key order, not in order of their names.
    return kTableCols +
           ",COLUMN_NAME,cast((select count(*) from SYS.SYSCOLUMN other where table_id = SYSTABLE.table_id and "
           "column_id <= SYSCOLUMN.column_id and pkey = 'Y') AS smallint) AS KEY_SEQ,SYSTABLE.table_name AS "
           "PK_NAME\nFROM SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS" +
           conditions + (conditions.empty() ? "\nWHERE" : "\nAND") + " pkey = 'Y'\nORDER BY 1,2,3,5";
}

TEST_F(KeyTexts, ForeignAndPrimaryKeys) {
    start();
    open();
    // All four names given: each becomes an exact comparison, on the primary side first and then
    // on the foreign side.
    EXPECT_EQ(last_text(foreign_keys(nts("DBA"), nts("p"), nts("ann"), nts("c"))),
              foreign_keys_text("\nAND PKUser.user_name = 'DBA'\nAND PKTable.table_name = 'p'\nAND FKUser.user_name = "
                                "'ann'\nAND FKTable.table_name = 'c'"));
    // Only the foreign-key table: the keys it references; an empty name is
    // no condition.
    EXPECT_EQ(last_text(foreign_keys(kNone, nts(""), kNone, nts("c"))),
              foreign_keys_text("\nAND FKTable.table_name = 'c'"));
    EXPECT_EQ(last_text(SQLPrimaryKeys(stmt, nullptr, 0, chars(nts("DBA")), SQL_NTS, chars(nts("t")), SQL_NTS)),
              primary_keys_text(kDbaT));
    // A quote inside a name is doubled, so x'y reaches the server as 'x''y'. The missing schema
    // simply adds no condition.
    EXPECT_EQ(last_text(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, chars(nts("x'y")), SQL_NTS)),
              primary_keys_text("\nWHERE table_name = 'x''y'"));
    end_round();
    version(SQL_OV_ODBC2);
    start();
    open();
    // Only the primary key table: the result lists the keys that refer to it. Both sides have
    // their catalog and schema columns renamed for ODBC 2.
    EXPECT_EQ(last_text(foreign_keys(kNone, nts("p"), kNone, kNone)),
              odbc2_names(foreign_keys_text("\nAND PKTable.table_name = 'p'"),
                          {{"AS PKTABLE_CAT", "AS PKTABLE_QUALIFIER"}, {"AS PKTABLE_SCHEM", "AS PKTABLE_OWNER"},
                           {"AS FKTABLE_CAT", "AS FKTABLE_QUALIFIER"}, {"AS FKTABLE_SCHEM", "AS FKTABLE_OWNER"}}));
}

// ---- SQLGetTypeInfo ----

const std::string kLiteral =
    "if domain_name like '%char%' or domain_name like '%binary%' or domain_name like 'java%' or domain_name like "
    "'time%' or domain_name = 'date' or domain_name = 'uniqueidentifier' then '''' endif";

std::string domain_rows(const std::string& domain) {
    // Main query over SYSDOMAIN. An empty domain keeps all types except the java ones; a name adds
    // one exact match. The domain 'float' is shown as 'real', and case sensitivity is answered by
    // the server itself through comparing 'A' with 'a'.
    return "SELECT DISTINCT if domain_name = 'float' then 'real' else domain_name endif AS TYPE_NAME," +
           type_code(false, false) +
           "AS DATA_TYPE,cast(coalesce(if (domain_name = 'numeric' or domain_name = 'decimal') then 20 endif,if "
           "domain_name like '%smallint' then 5 endif,if domain_name = 'tinyint' then 3 endif,if domain_name = "
           "'integer' then 10 endif,if domain_name = 'float' then 7 endif,if domain_name = 'double' then 15 endif,if "
           "domain_name = 'date' then 10 endif,if domain_name = 'time' then 15 endif,if domain_name = 'timestamp' "
           "then 26 endif,if (domain_name like 'long%' or domain_name like 'java%') then 2000000000 endif,if "
           "domain_name like '%bigint' then 20 endif,if domain_name = 'bit' then 1 endif,if domain_name = 'unsigned "
           "int' then 10 endif,if domain_name = 'uniqueidentifier' then 36 endif,32767) as integer) AS COLUMN_SIZE," +
           kLiteral + " AS LITERAL_PREFIX," + kLiteral +
           " AS LITERAL_SUFFIX,if domain_name not like 'long %' then if domain_name like '%char%' or domain_name like "
           "'%binary%' then 'max length' else  if (domain_name='numeric' or domain_name='decimal') then 'precision, "
           "scale' endif endif endif AS CREATE_PARAMS,cast(1 as smallint) AS NULLABLE,cast(if domain_name like "
           "'%char%' and 'A'<>'a' then 1 else 0 endif as smallint)AS CASE_SENSITIVE,cast(3 as smallint) AS "
           "SEARCHABLE,cast(if domain_name in ('smallint','integer','tinyint','bigint','float','double','decimal',"
           "'numeric') then 0 else if domain_name = 'bit' or domain_name like 'unsigned%' then 1 endif endif as "
           "smallint) AS UNSIGNED_ATTRIBUTE,cast(0 as smallint) AS FIXED_PREC_SCALE,cast(0 as smallint) AS "
           "AUTO_UNIQUE_VALUE,if domain_name = 'float' then 'real' else domain_name endif AS LOCAL_TYPE_NAME,cast("
           "coalesce(if (domain_name = 'numeric' or domain_name = 'decimal') then 0 endif,if domain_name = 'smallint' "
           "then 0 endif,if domain_name = 'tinyint' then 0 endif,if domain_name = 'integer' then 0 endif,if "
           "(domain_name = 'time' or domain_name = 'timestamp') then 0 endif) as smallint) AS \"MINIMUM_SCALE\","
           "cast(coalesce(if domain_name = 'smallint' then 0 endif,if domain_name = 'tinyint' then 0 endif,if "
           "domain_name = 'integer' then 0 endif,if "
           "(domain_name = 'time' or domain_name = 'timestamp') then 6 endif) as smallint) AS \"MAXIMUM_SCALE\"" +
           sqltype_cols() +
           ",cast(coalesce(if domain_name='double' or domain_name='float' then 2 endif,if (domain_name like '%int%' or "
           "domain_name='bit' or domain_name='numeric' or domain_name='decimal') then 10 endif ) AS integer) AS "
           "NUM_PREC_RADIX,cast(NULL as smallint) AS INTERVAL_PRECISION\nFROM SYS.SYSDOMAIN\nWHERE domain_name not "
           "like 'java%'" +
           (domain.empty() ? "" : "\nAND domain_name = '" + domain + "'");
}

// The domain query shows 'float' as 'real', so the type called 'float' needs a row of its own,
// with type code 6 and precision 15. SYS.DUMMY supplies the single row.
const std::string kFloatRow =
    "\nUNION ALL\nSELECT 'float',6,15,cast(NULL AS CHAR(128)),cast(NULL AS CHAR(128)),cast(NULL AS CHAR(128)),cast(1 as "
    "smallint),cast(0 as smallint),cast(3 as smallint),cast(0 as smallint),cast(0 as smallint),cast(0 as "
    "smallint),'float',cast( NULL as smallint ),cast( NULL as smallint ),cast(6 as smallint),cast(NULL as "
    "smallint),cast(2 as integer),cast(NULL as smallint)\nFROM SYS.DUMMY";

// One money type shown as type code 2 with the given width as its column size. The scale fills
// both the minimum and the maximum, so (20, 4) reads as 20 digits with always 4 decimals.
std::string money_row(const std::string& name, int width, int scale) {
    const std::string w = std::to_string(width), s = std::to_string(scale);
    return "\nUNION ALL\nSELECT '" + name + "',2,cast(" + w +
           " as smallint),cast(NULL AS CHAR(128)),cast(NULL AS CHAR(128)),cast(NULL as CHAR(128)),cast(1 as "
           "smallint),cast(0 as smallint),cast(3 as smallint),cast(0 as smallint),cast(1 as smallint),cast(0 as "
           "smallint),'" +
           name + "',cast(" + s + " as smallint),cast(" + s +
           " as smallint),cast(2 as smallint),cast(NULL as smallint),cast(10 as integer),cast(NULL as smallint)\nFROM "
           "SYS.DUMMY";
}

// A fixed row for uniqueidentifier with type code -11 and size 36, the length of a GUID written as
// text.
const std::string kGuidRow =
    "\nUNION ALL\nSELECT 'uniqueidentifier',-11,36,'''','''',cast(NULL as CHAR(128)),cast(1 as smallint),cast(0 as "
    "smallint),cast(3 as smallint),cast(NULL as smallint ),cast(0 as smallint),cast(0 as "
    "smallint),'uniqueidentifier',cast(NULL as smallint ),cast(NULL as smallint ),cast(-11 as smallint),cast(NULL as "
    "smallint),cast(NULL as integer),cast(NULL as smallint)\nFROM SYS.DUMMY";

// Orders by DATA_TYPE and then by TYPE_NAME. It is kept apart because the optional rows go between
// the domain query and the ordering.
const std::string kOrderByType = "\nORDER BY 2,1";
// Only the beginning of the query, enough for count_sent to recognise it by prefix.
const std::string kMoneyQuery = "SELECT (SELECT width FROM SYS.SYSUSERTYPE";

TEST_F(KeyTexts, TypeInfoForEveryRequestedType) {
    // The server defines money as 20,4, which differs from the default width of 19, so the
    // expected text shows that the answer was really used.
    start({"catalog.user_type.money=20,4"});
    open();
    const std::string money = money_row("money", 20, 4) + money_row("smallmoney", 10, 4);
    // The order of the parts is fixed: domains, the float row, money, then the ordering.
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_ALL_TYPES)), domain_rows("") + kFloatRow + money + kOrderByType);
    // A request for SQL_BIT is answered with the tinyint domain, the same filter as for type -6.
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_BIT)), domain_rows("tinyint") + kOrderByType);
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_NUMERIC)), domain_rows("numeric") + money + kOrderByType);
    // SQL_FLOAT filters the domains by 'odbcfloat' and adds the fixed float row, while type 7 in
    // the table below filters by 'float', which is shown as 'real'.
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_FLOAT)), domain_rows("odbcfloat") + kFloatRow + kOrderByType);
    // Types that need one domain and no extra row. The old and new codes for dates and times, such
    // as 9 and 91, must give the same text.
    const struct {
        SQLSMALLINT type;
        const char* domain;
    } others[] = {{-11, "uniqueidentifier"}, {-6, "tinyint"}, {-5, "bigint"},   {-4, "long binary"}, {-3, "varbinary"},
                  {-2, "binary"},           {-1, "long varchar"}, {1, "char"},  {4, "integer"},     {5, "smallint"},
                  {7, "float"},             {8, "double"},   {9, "date"},       {91, "date"},       {10, "time"},
                  {92, "time"},             {11, "timestamp"}, {93, "timestamp"}, {12, "varchar"}};
    for (const auto& o : others) {
        SCOPED_TRACE(o.type);
        EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, o.type)), domain_rows(o.domain) + kOrderByType);
    }
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_DECIMAL)), domain_rows("decimal") + money + kOrderByType);
    // The money query ran once on the connection.
    EXPECT_EQ(count_sent(kMoneyQuery), 1u);
    end_round();

    // ODBC 2 names.
    version(SQL_OV_ODBC2);
    start();
    open();
    // An exact numeric other than numeric or decimal gets no money rows; only the two renamed
    // columns set this text apart from the ODBC 3 one.
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_INTEGER)),
              odbc2_names(domain_rows("integer") + kOrderByType,
                          {{"AS FIXED_PREC_SCALE", "AS \"MONEY\""}, {"AS AUTO_UNIQUE_VALUE", "AS AUTO_INCREMENT"}}));
}

// The uniqueidentifier row up to server version 9001; the money defaults
// where the server has no money types or its query fails, asked once.
TEST_F(KeyTexts, TypeInfoByServerVersionAndMoneyDefaults) {
    // Without an answer from the server, money is 19 digits wide and smallmoney 10, both with 4
    // decimals.
    const std::string defaults = money_row("money", 19, 4) + money_row("smallmoney", 10, 4);
    // 9.0.1 becomes 9001 by the same calculation as for statistics, the highest version that still
    // gets the fixed GUID row.
    start({"fixed.setup=9.0.1.3000"});
    open();
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_ALL_TYPES)),
              domain_rows("") + kFloatRow + defaults + kGuidRow + kOrderByType);
    // The GUID row is added both to the full list and to a request for that type alone, but not to
    // requests for other types.
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_GUID)), domain_rows("uniqueidentifier") + kGuidRow + kOrderByType);
    EXPECT_EQ(count_sent(kMoneyQuery), 1u);
    end_round();

    // Makes the money query fail on the server. The call itself must still succeed and show the
    // defaults.
    start({"fixed.money.error=-141,42W33,Table SYSUSERTYPE not found"});
    open();
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_ALL_TYPES)), domain_rows("") + kFloatRow + defaults + kOrderByType);
    // A failure is remembered just like an answer: the second request uses the defaults without
    // asking again.
    EXPECT_EQ(last_text(SQLGetTypeInfo(stmt, SQL_DECIMAL)), domain_rows("decimal") + defaults + kOrderByType);
    EXPECT_EQ(count_sent(kMoneyQuery), 1u);
    // A type that shows no money asks nothing on a new connection.
    open();
    (void)last_text(SQLGetTypeInfo(stmt, SQL_INTEGER));
    // The server's list still holds the query from the previous connection, so a count of 1 means
    // that the new connection sent none.
    EXPECT_EQ(count_sent(kMoneyQuery), 1u);
}

// ---- SQLProcedureColumns, SQLProcedures ----

const std::string kProcCols =
    "SELECT cast(NULL AS CHAR(128)) AS PROCEDURE_CAT,user_name AS PROCEDURE_SCHEM,proc_name AS PROCEDURE_NAME";

std::string procedure_columns_text(const std::string& conditions) {
    // Parameter type 4 is the return value and becomes column type 5; type 1 is a result column
    // and becomes 3. The rest depend on the mode flags: in and out give 2, in alone 1, out alone
    // 4. The return value gets ordinal position 0, but rows are sorted by parm_id.
    return kProcCols +
           ",parm_name AS COLUMN_NAME,cast(if parm_type=4 then 5 else if parm_type=1 then 3 else if parm_mode_in = "
           "'Y' then if parm_mode_out = 'Y' then 2 else 1 endif else 4 endif endif endif AS smallint) AS COLUMN_TYPE" +
           domain_cols("SYSPROCPARM") + radix_col("SYSPROCPARM") +
           ",cast(1 as smallint) AS NULLABLE,cast(SYSPROCPARM.remarks as VARCHAR(254)) AS REMARKS,cast(if "
           "SYSPROCPARM.\"default\" is null then 'NULL' else SYSPROCPARM.\"default\" endif as varchar(254)) as "
           "COLUMN_DEF" +
           sqltype_cols() + octet_length_col("SYSPROCPARM") +
           ",cast(if parm_type=4 then 0 else SYSPROCPARM.parm_id endif AS integer) AS ORDINAL_POSITION,cast('YES' as "
           "varchar) as IS_NULLABLE\nFROM SYS.SYSUSERPERMS JOIN SYS.SYSPROCEDURE JOIN SYS.SYSPROCPARM JOIN "
           "SYS.SYSDOMAIN" +
           conditions + "\nORDER BY 1,2,3,SYSPROCPARM.parm_id";
}

std::string procedures_text(const std::string& conditions) {
    // The counts come from subselects on the procedure's own parameters, with result columns kept
    // out of the output count. If the highest parameter type is 4 the routine has a return value
    // and is shown as a function, 2; otherwise it is a procedure, 1.
    return kProcCols +
           ",cast((select count(*) from SYSPROCPARM where proc_id=SYSPROCEDURE.proc_id and parm_mode_in='Y') as "
           "integer) AS NUM_INPUT_PARAMS,cast((select count(*) from SYSPROCPARM where proc_id=SYSPROCEDURE.proc_id and "
           "parm_type <> 1 and parm_mode_out='Y') as integer) AS NUM_OUTPUT_PARAMS,cast((select count(*) from "
           "SYSPROCPARM where proc_id=SYSPROCEDURE.proc_id and (parm_type = 1 OR (parm_mode_in='N' and "
           "parm_mode_out='N'))) as integer) AS NUM_RESULT_SETS,cast(SYSPROCEDURE.remarks as VARCHAR(254)) AS "
           "REMARKS,cast( coalesce( (if (select max( PARM_TYPE ) FROM SYS.SYSPROCPARM WHERE proc_id = "
           "SYS.SYSPROCEDURE.proc_id ) = 4 then 2 else 1 endif),1) as smallint) as PROCEDURE_TYPE\nFROM "
           "SYS.SYSPROCEDURE JOIN SYS.SYSUSERPERMS" +
           conditions + "\nORDER BY 1,2,3";
}

TEST_F(KeyTexts, Procedures) {
    start();
    open();
    // These arguments are patterns, so they go out with LIKE, and % and _ stay as the application
    // wrote them. The escape character named in the query is the tilde.
    EXPECT_EQ(last_text(SQLProcedureColumns(stmt, nullptr, 0, chars(nts("D%")), SQL_NTS, chars(nts("sp_%")),
                                            SQL_NTS, chars(nts("@a")), SQL_NTS)),
              procedure_columns_text("\nWHERE user_name LIKE 'D%' ESCAPE '~'\nAND proc_name LIKE 'sp_%' ESCAPE "
                                     "'~'\nAND parm_name LIKE '@a' ESCAPE '~'"));
    // The C++ literal is sp, a backslash and a quote. Both special characters are doubled in the
    // query, which keeps the quote from ending the string early.
    EXPECT_EQ(last_text(SQLProcedures(stmt, nullptr, 0, nullptr, 0, chars(nts("sp\\'")), SQL_NTS)),
              procedures_text("\nWHERE proc_name LIKE 'sp\\\\''' ESCAPE '~'"));
    end_round();
    version(SQL_OV_ODBC2);
    start();
    open();
    const Renames names = {{"AS PROCEDURE_CAT", "AS PROCEDURE_QUALIFIER"}, {"AS PROCEDURE_SCHEM", "AS PROCEDURE_OWNER"}};
    // With all arguments null there is no WHERE at all; the query goes straight from the joins to
    // the ordering.
    EXPECT_EQ(last_text(SQLProcedures(stmt, nullptr, 0, nullptr, 0, nullptr, 0)), odbc2_names(procedures_text(""), names));
    // The two functions share the same pair of renames because both begin with the same three
    // procedure columns.
    EXPECT_EQ(last_text(SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)),
              odbc2_names(procedure_columns_text(""), names));
}

// ---- Argument checks ----

// Each refused argument: its state, and nothing sent (not even the
// Quoted_identifier read).
TEST_F(KeyTexts, ArgumentChecksSendNothing) {
    // With this option off, a call that got past its checks could send a read of the setting
    // first. That would show up in the request count.
    start({"option.Quoted_identifier=Off"});
    open();
    // Several cases are wrong in more than one argument, to fix the order of the checks. The
    // catalog comes first, then nullable, identifier type and scope for special columns, and
    // unique before accuracy for statistics.
    const struct {
        const char* name;
        // The call is stored and made later in the loop, after the request count has been taken.
        // The lambdas capture by reference and run within this test only.
        std::function<SQLRETURN()> call;
        const char* state;
    } cases[] = {
        {"nullable 2 before the others", [&] { return special(3, nts("DBA"), nts("t"), 3, 2); }, "HY099"},
        {"identifier type 0", [&] { return special(0, nts("DBA"), nts("t"), 0, 0); }, "HY097"},
        {"identifier type 3 before the scope", [&] { return special(3, nts("DBA"), nts("t"), 3, 1); }, "HY097"},
        {"scope 3", [&] { return special(SQL_BEST_ROWID, nts("DBA"), nts("t"), 3, 1); }, "HY098"},
        {"special columns' catalog", [&] { return special(SQL_BEST_ROWID, kNone, nts("t"), 3, 2, nts("c")); }, "HYC00"},
        {"unique 2 before the accuracy", [&] { return statistics(kNone, nts("t"), 2, 2); }, "HY100"},
        {"accuracy 2", [&] { return statistics(kNone, nts("t"), 0, 2); }, "HY101"},
        {"statistics' catalog", [&] { return statistics(kNone, nts("t"), 2, 2, nts("c")); }, "HYC00"},
        {"both key tables null", [&] { return foreign_keys(nts("DBA"), kNone, nts("DBA"), kNone); }, "HY009"},
        {"the primary key's catalog", [&] { return foreign_keys(kNone, kNone, kNone, kNone, nts("c")); }, "HYC00"},
        {"the foreign key's catalog", [&] { return foreign_keys(kNone, kNone, kNone, kNone, kNone, nts("c")); },
         "HYC00"},
        {"primary keys' catalog", [&] { return SQLPrimaryKeys(stmt, chars(nts("c")), SQL_NTS, nullptr, 0, nullptr, 0); },
         "HYC00"},
        {"type 99", [&] { return SQLGetTypeInfo(stmt, 99); }, "HY004"},
        {"type -8", [&] { return SQLGetTypeInfo(stmt, -8); }, "HY004"},
        {"type 13", [&] { return SQLGetTypeInfo(stmt, 13); }, "HY004"},
        {"procedure columns' catalog",
         [&] { return SQLProcedureColumns(stmt, chars(nts("c")), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0); },
         "HYC00"},
        {"procedures' catalog", [&] { return SQLProcedures(stmt, chars(nts("c")), 1, nullptr, 0, nullptr, 0); },
         "HYC00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts requests of every kind, not just statements, so any other traffic would be
        // noticed too.
        const size_t before = server->requests().size();
        EXPECT_EQ(c.call(), SQL_ERROR);
        // Compares the whole list, so exactly one state may be present; a second diagnostic, or
        // one left by the previous case, would fail here.
        EXPECT_EQ(states(stmt), std::vector<std::string>{c.state});
        EXPECT_EQ(server->requests().size(), before);
    }
    // The ODBC 2 states.
    end_round();
    version(SQL_OV_ODBC2);
    start();
    open();
    // Nullable 2 again, now on an ODBC 2 environment: the same check reports S1099 in place of
    // HY099.
    EXPECT_EQ(special(SQL_BEST_ROWID, kNone, nts("t"), 0, 2), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"S1099"});
    // Accuracy 2 gives S1101 in place of HY101, so the change of state applies to both functions.
    EXPECT_EQ(statistics(kNone, nts("t"), 0, 2), SQL_ERROR);
    EXPECT_EQ(states(stmt), std::vector<std::string>{"S1101"});
}

}  // namespace
