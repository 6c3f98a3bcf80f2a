// The catalog texts of SQLSpecialColumns, SQLStatistics, SQLForeignKeys and
// SQLPrimaryKeys (odbc_catalog.h), and their exports. Their schema and
// table arguments are names, compared with "=".
//
// The best row identifier is the primary key, else the first unique
// constraint, else the first unique index (for a non-null identifier, one
// without nullable columns); it holds for the current row from isolation
// level 1 and for the transaction from level 2. Statistics begin with the
// table's own row and list the indexes, with the data source's
// KeysInSQLStatistics also the primary key and the foreign keys as
// indexes. A key's update and delete rules come from the referential
// actions of the server's trigger table.
#include <cstdio>

#include "odbc/odbc_catalog.h"
#include "odbc/odbc_conn_attr.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_query.h"

namespace {

// Servers above this version may keep their indexes in SYSZENDAVINDEX.
constexpr uint32_t kNewerIndexVersion = 11999;

// The best row identifier's condition (identifier type SQL_BEST_ROWID).
void best_row_id(odbc_catalog_query* q, bool no_nulls) {
    // The condition is written in pieces because an optional filter falls in its middle. The
    // parentheses left open by these pieces stay open until the last one.
    q->begin_where();
    // With a primary key the second arm is false, so the pkey columns alone match. Without one,
    // the index lookup decides: coalesce takes the lowest index_id marked 'U', else the lowest
    // marked 'Y'. Indexes 1 'Y', 3 'U' and 5 'U' give index 3. With neither kind, index_id is
    // compared with NULL and no column matches.
    q->cat({"(pkey = 'Y' or (SYSTABLE.table_id not in (select table_id from SYSCOLUMN where pkey='Y') and "
            "column_id in ",
            "(select column_id from SYSIXCOL where table_id=SYSTABLE.table_id and index_id = coalesce( ",
            "(select min(index_id) from SYSINDEX where table_id=SYSTABLE.table_id and \"unique\" = 'U'), ",
            "(select min(index_id) from SYSINDEX where table_id=SYSTABLE.table_id and \"unique\" = 'Y' "});
    // Still inside the 'Y' subselect, so an index with a nullable column is passed over and the
    // next lowest index_id can be chosen. The 'U' lookup is not filtered here.
    if (no_nulls)
        q->cat({"and index_id not in (select index_id from SYSIXCOL join SYSCOLUMN where "
                "SYSCOLUMN.table_id=SYSTABLE.table_id and SYSIXCOL.table_id=SYSTABLE.table_id and nulls = 'Y') "});
    // Closes five levels, from the inside: the 'Y' subselect, coalesce, the SYSIXCOL subselect,
    // the no-primary-key arm and the whole condition. An edit to the pieces above must keep this
    // count.
    q->cat({")))))"});
}

// The rule of an event ("C" update, "D" delete) from the referential
// action: cascade 0, set null 2, any other 3, none 1.
void rule_col(odbc_catalog_query* q, const char* event, const char* name) {
    // The subselect finds the trigger on the primary table that serves this foreign key and event.
    // When there is no such trigger it yields NULL, which isnull turns into 1.
    q->select({"cast(", "isnull((select if referential_action='C' then 0 else if referential_action='N' then 2 else 3 "
                        "endif endif from SYSTRIGGER where table_id=SYSFOREIGNKEY.primary_table_id and "
                        "foreign_table_id=SYSFOREIGNKEY.foreign_table_id and "
                        "foreign_key_id=SYSFOREIGNKEY.foreign_key_id and event = '",
               event, "'),1)", " AS smallint) AS ", name});
}

// One side's key columns: P is "PK" or "FK".
void key_cols(odbc_catalog_query* q, const char* p) {
    const bool v3 = q->setup.odbc3;
    // The prefix serves twice: in the result column's name and, in the selects below, in the
    // correlation name. "PK" reads PKUser.user_name and names it PKTABLE_SCHEM, or PKTABLE_OWNER
    // for an ODBC 2 application, so the FROM clause must declare PKUser, PKTable and PKColumn, and
    // the same for "FK".
    q->select({"cast(NULL AS CHAR(128)) AS ", p, v3 ? "TABLE_CAT" : "TABLE_QUALIFIER"});
    q->select({p, "User.user_name AS ", p, v3 ? "TABLE_SCHEM" : "TABLE_OWNER"});
    q->select({p, "Table.table_name AS ", p, "TABLE_NAME"});
    q->select({p, "Column.column_name AS ", p, "COLUMN_NAME"});
}

}  // namespace

// Writes the column list first and then picks one of three conditions, so the result has the same
// columns whether or not an identifier can be offered.
void odbc_cat_special_columns_text(odbc_catalog_query* q, SQLUSMALLINT identifier_type, const odbc_cat_arg& schema,
                                   const odbc_cat_arg& table, SQLUSMALLINT scope, SQLUSMALLINT nullable,
                                   int isolation_level) {
    // An identifier asked for the current row is reported with the wider scope when the isolation
    // level makes it hold that long: SQL_SCOPE_CURROW (0) at level 2 shows 1, at level 1 it shows
    // 0.
    const unsigned shown = scope == SQL_SCOPE_CURROW && isolation_level >= 2 ? SQL_SCOPE_TRANSACTION : scope;
    // Scope is a 16-bit value, at most five digits, so eight bytes hold it with its terminator.
    char number[8];
    snprintf(number, sizeof number, "%u", shown);
    q->select({number, " AS SCOPE"});
    q->select({"COLUMN_NAME"});
    odbc_cat_domain_cols(q, "SYSCOLUMN");
    q->select({"CAST(1 AS SMALLINT) AS PSEUDO_COLUMN"});
    q->from({"SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
    // Session scope meets neither test, so it gives an empty result at every isolation level, as
    // does any scope at level 0.
    const bool rows = (scope == SQL_SCOPE_CURROW && isolation_level >= 1) ||
                      (scope == SQL_SCOPE_TRANSACTION && isolation_level >= 2);
    if (rows && identifier_type == SQL_BEST_ROWID) {
        odbc_cat_equal(q, "user_name", schema);
        odbc_cat_equal(q, "table_name", table);
        best_row_id(q, nullable == SQL_NO_NULLS);
        // Needed beside the filter in best_row_id, which chooses the index while this one drops
        // column rows. This one alone could pick a unique index on (a, b) with b nullable and
        // report only a, which need not be unique.
        if (nullable == SQL_NO_NULLS) q->where({"nulls = 'N'"});
    } else if (rows && identifier_type == SQL_ROWVER) {
        odbc_cat_equal(q, "user_name", schema);
        odbc_cat_equal(q, "table_name", table);
        // A column whose default is timestamp is taken as the row version. The name is quoted
        // because default is a keyword.
        q->where({"\"default\" = 'timestamp'"});
    } else {
        // A condition that is never true: the application gets a well-formed empty result instead
        // of an error.
        q->where({"1=0"});
    }
}

// Builds one UNION whose branches must agree in the number and order of their columns. The first
// branch names the result columns, so the ODBC 2 and 3 names are chosen there only. Each branch
// repeats the schema and table conditions, since a condition covers just its own branch.
void odbc_cat_statistics_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table,
                              SQLUSMALLINT unique, const char* index_table) {
    const bool v3 = q->setup.odbc3;
    const bool keys = (q->setup.options & ODBC_OPTION_KEYS_IN_STATISTICS) != 0;
    // The table's own row.
    odbc_cat_table_cols(q);
    q->select({"cast(NULL AS smallint) AS NON_UNIQUE"});
    q->select({"cast(NULL AS CHAR(128)) AS INDEX_QUALIFIER"});
    q->select({"cast(NULL AS CHAR(128)) AS INDEX_NAME"});
    q->select({"cast(0 as smallint) AS TYPE"});
    q->select({"cast(NULL AS smallint) AS ", v3 ? "ORDINAL_POSITION" : "SEQ_IN_INDEX"});
    q->select({"cast(NULL AS CHAR(128)) AS COLUMN_NAME"});
    q->select({"cast(NULL AS CHAR(1)) AS ", v3 ? "ASC_OR_DESC" : "COLLATION"});
    // count is a column of the catalog here, not the aggregate, so the row count is read and not
    // computed.
    q->select({"cast(count AS integer) AS CARDINALITY"});
    q->select({"cast(NULL AS integer) AS PAGES"});
    q->select({"cast(NULL AS CHAR(128)) AS FILTER_CONDITION"});
    q->from({"SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
    odbc_cat_equal(q, "user_name", schema);
    odbc_cat_equal(q, "table_name", table);
    // The primary key as an index named after the table.
    if (keys) {
        q->union_branch();
        odbc_cat_table_cols(q);
        q->select({"0"});
        q->select({"cast(NULL AS CHAR(128))"});
        q->select({"table_name || '(primary key)'"});
        q->select({"1"});
        // Numbers a key column by counting the key columns up to it: with key columns 2, 5 and 7,
        // column 5 gets 2. The inner table is renamed other so that SYSCOLUMN.column_id still
        // means the outer row.
        q->select({"cast((select count(*) from SYS.SYSCOLUMN other where table_id = SYSTABLE.table_id and column_id "
                   "<= SYSCOLUMN.column_id and pkey = 'Y') as smallint)"});
        q->select({"column_name"});
        q->select({"'A'"});
        q->select({"cast(count as integer) AS CARDINALITY"});
        q->select({"cast(NULL AS integer)"});
        q->select({"cast(NULL AS CHAR(128))"});
        q->from({"SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
        odbc_cat_equal(q, "user_name", schema);
        odbc_cat_equal(q, "table_name", table);
        q->where({"pkey = 'Y'"});
    }
    // The index columns.
    q->union_branch();
    odbc_cat_table_cols(q);
    // Both 'Y' and 'U' count as unique and give 0.
    q->select({"cast(if \"unique\" = 'N' then 1 else 0 endif as smallint)"});
    q->select({"cast(NULL AS CHAR(128))"});
    q->select({"index_name"});
    q->select({"cast(1 as smallint)"});
    // sequence starts at 0, ODBC positions at 1.
    q->select({"cast(sequence + 1 as smallint)"});
    q->select({"column_name"});
    q->select({"\"order\""});
    // In a unique index the table's row count stands for the number of distinct entries. For other
    // indexes the if has no else and gives NULL, meaning unknown.
    q->select({"cast(if \"unique\" <> 'N' then count endif as integer)"});
    q->select({"cast(NULL AS integer)"});
    q->select({"cast(NULL AS CHAR(128))"});
    // The index table's name goes into the text as it is, so the caller must pass one that has the
    // index_name and "unique" columns used in this branch.
    q->from({"SYS.SYSCOLUMN JOIN SYS.SYSIXCOL JOIN ", index_table, " JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
    odbc_cat_equal(q, "user_name", schema);
    odbc_cat_equal(q, "table_name", table);
    // This restricts the index branch only; the table's own row and the primary key stay. Foreign
    // keys are reported as non-unique, so they are left out altogether when unique indexes are
    // asked for.
    if (unique == SQL_INDEX_UNIQUE) {
        q->where({"\"unique\" != 'N'"});
    } else if (keys) {
        // Each foreign key as an index named after its role.
        q->union_branch();
        odbc_cat_table_cols(q);
        q->select({"1"});
        q->select({"cast(NULL AS CHAR(128))"});
        q->select({"role || '(foreign key)'"});
        q->select({"1"});
        q->select({"cast((select count(*) from SYS.SYSFKCOL other where foreign_table_id=SYSTABLE.table_id and "
                   "foreign_key_id=SYSFOREIGNKEY.foreign_key_id and primary_column_id <= SYSFKCOL.primary_column_id) "
                   "as smallint)"});
        q->select({"column_name"});
        q->select({"'A'"});
        q->select({"cast(NULL AS integer)"});
        q->select({"cast(NULL AS integer)"});
        q->select({"cast(NULL AS CHAR(128))"});
        // The comma separates two join groups, which the condition below ties together.
        // SYSFOREIGNKEY refers to a primary and a foreign table, so the side that is meant has to
        // be spelled out.
        q->from({"SYS.SYSCOLUMN JOIN SYS.SYSFKCOL JOIN SYS.SYSFOREIGNKEY,SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
        q->where({"SYSFOREIGNKEY.foreign_table_id=SYSTABLE.table_id"});
        odbc_cat_equal(q, "user_name", schema);
        odbc_cat_equal(q, "table_name", table);
    }
    // Positions, since the branches share no column names: NON_UNIQUE, TYPE, INDEX_QUALIFIER,
    // INDEX_NAME and the column's position, the order ODBC prescribes. A column added before these
    // shifts the numbers.
    q->order_by({"4,7,5,6,8"});
}

// Reads the system tables once for each side, under PK and FK correlation names, and lets
// SYSFOREIGNKEY and SYSFKCOL pair them. Each row is one column pair of one foreign key.
void odbc_cat_foreign_keys_text(odbc_catalog_query* q, const odbc_cat_arg& pk_schema, const odbc_cat_arg& pk_table,
                                const odbc_cat_arg& fk_schema, const odbc_cat_arg& fk_table) {
    key_cols(q, "PK");
    key_cols(q, "FK");
    // The position follows the primary table's column order: pairs that refer to primary columns 1
    // and 4 get 1 and 2.
    q->select({"cast((select count(*) from SYS.SYSFKCOL other where foreign_table_id=SYSFOREIGNKEY.foreign_table_id "
               "and foreign_key_id=SYSFOREIGNKEY.foreign_key_id and primary_column_id <= SYSFKCOL.primary_column_id) ",
               "as smallint) AS KEY_SEQ"});
    rule_col(q, "C", "UPDATE_RULE");
    rule_col(q, "D", "DELETE_RULE");
    q->select({"role AS FK_NAME"});
    q->select({"PKTable.table_name AS PK_NAME"});
    // 5 is SQL_INITIALLY_DEFERRED and 6 is SQL_INITIALLY_IMMEDIATE.
    q->select({"cast(if SYSFOREIGNKEY.check_on_commit = 'Y' then 5 else 6 endif AS smallint) AS DEFERRABILITY"});
    q->from({"SYS.SYSUSERPERMS PKUser JOIN SYS.SYSTABLE PKTable JOIN SYS.SYSCOLUMN PKColumn,SYS.SYSUSERPERMS FKUser "
             "JOIN SYS.SYSTABLE FKTable JOIN SYS.SYSCOLUMN FKColumn,SYS.SYSFOREIGNKEY JOIN SYS.SYSFKCOL"});
    // These two conditions are the only link between the three join groups of the FROM clause.
    // Without either, every key would be combined with unrelated tables and columns.
    q->where({"PKTable.table_id=SYSFOREIGNKEY.primary_table_id and PKColumn.column_id=SYSFKCOL.primary_column_id"});
    q->where({"FKTable.table_id=SYSFOREIGNKEY.foreign_table_id and FKColumn.column_id=SYSFKCOL.foreign_column_id"});
    odbc_cat_equal(q, "PKUser.user_name", pk_schema);
    odbc_cat_equal(q, "PKTable.table_name", pk_table);
    odbc_cat_equal(q, "FKUser.user_name", fk_schema);
    odbc_cat_equal(q, "FKTable.table_name", fk_table);
    q->order_by({"7,8,9,1,2,3,13"});
}

void odbc_cat_primary_keys_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table) {
    odbc_cat_table_cols(q);
    q->select({"COLUMN_NAME"});
    q->select({"cast((select count(*) from SYS.SYSCOLUMN other where table_id = SYSTABLE.table_id and column_id <= "
               "SYSCOLUMN.column_id and pkey = 'Y') AS smallint) ",
               "AS KEY_SEQ"});
    // The table's name serves as the key's name, as it does for PK_NAME in the foreign key text.
    q->select({"SYSTABLE.table_name AS PK_NAME"});
    q->from({"SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
    odbc_cat_equal(q, "user_name", schema);
    odbc_cat_equal(q, "table_name", table);
    q->where({"pkey = 'Y'"});
    q->order_by({"1,2,3,5"});
}

// ---- Exports ----

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName,
                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                    SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                    SQLUSMALLINT Nullable) {
    // The callback returns nothing: a bad argument is reported by the posted state alone, and no
    // text is written. The checks run in order, so only the first failure is posted.
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, true, [&](odbc_catalog_query* q) {
        if (Nullable >= 2) {
            (void)odbc_diag_post_state(q->owner, ODBC_HY099);
        } else if (IdentifierType != SQL_BEST_ROWID && IdentifierType != SQL_ROWVER) {
            (void)odbc_diag_post_state(q->owner, ODBC_HY097);
        } else if (Scope >= 3) {
            (void)odbc_diag_post_state(q->owner, ODBC_HY098);
        } else {
            // The attribute holds one of ODBC's SQL_TXN_ bits, which must be turned into a level
            // before the text function can compare it with 1 and 2.
            const int level =
                odbc_isolation_level(odbc_attr_value(odbc_handle_dbc(q->stmt), SQL_ATTR_TXN_ISOLATION));
            odbc_cat_special_columns_text(q, IdentifierType, odbc_cat_argument(SchemaName, NameLength2),
                                          odbc_cat_argument(TableName, NameLength3), Scope, Nullable, level);
        }
    });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, true, [&](odbc_catalog_query* q) {
        if (Unique >= 2) {
            (void)odbc_diag_post_state(q->owner, ODBC_HY100);
        } else if (Reserved >= 2) {
            (void)odbc_diag_post_state(q->owner, ODBC_HY101);
        } else {
            // The version is tested first, so older servers are spared the extra query: 11999
            // stops here, 12000 goes on to look for the table.
            const bool newer = q->setup.server_version > kNewerIndexVersion &&
                               odbc_table_exists(odbc_handle_dbc(q->stmt), "SYSZENDAVINDEX");
            odbc_cat_statistics_text(q, odbc_cat_argument(SchemaName, NameLength2),
                                     odbc_cat_argument(TableName, NameLength3), Unique,
                                     newer ? "SYSZENDAVINDEX" : "SYS.SYSINDEX");
        }
    });
}

SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName,
                                 SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                 SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLCHAR* FKTableName,
                                 SQLSMALLINT NameLength6) {
    return odbc_catalog_call(StatementHandle, PKCatalogName, NameLength1, false, [&](odbc_catalog_query* q) {
        // The outer call is given only the primary side's catalog name, so the foreign side's is
        // checked here, before anything is written.
        if (!odbc_catalog_check_name(q, odbc_cat_argument(FKCatalogName, NameLength4))) return;
        // One table name is enough: the primary table alone lists the keys that refer to it, the
        // foreign table alone the keys it holds. The test is on the pointers, so an empty string
        // passes it.
        if (PKTableName == nullptr && FKTableName == nullptr) {
            (void)odbc_diag_post_state(q->owner, ODBC_HY009);
            return;
        }
        odbc_cat_foreign_keys_text(q, odbc_cat_argument(PKSchemaName, NameLength2),
                                   odbc_cat_argument(PKTableName, NameLength3),
                                   odbc_cat_argument(FKSchemaName, NameLength5),
                                   odbc_cat_argument(FKTableName, NameLength6));
    });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                 SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                 SQLSMALLINT NameLength3) {
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, false, [&](odbc_catalog_query* q) {
        odbc_cat_primary_keys_text(q, odbc_cat_argument(SchemaName, NameLength2),
                                   odbc_cat_argument(TableName, NameLength3));
    });
}
