// The catalog texts of SQLTables, SQLColumns, SQLTablePrivileges and
// SQLColumnPrivileges (odbc_catalog.h), and their exports.
//
// SQLTables has four shapes: the catalog enumeration (the usual columns and
// no rows: the server has no catalogs), the owners of tables, the list of
// table types, and the tables themselves, typed SYSTEM TABLE or SYSTEM VIEW
// when the system owns them (SYS, and the replication server's group or
// the dbo tables it lists where the server has them). A privilege is listed
// twice over: granted (to a user directly or through up to three levels of
// groups) and the owner's own.
#include <cstring>
#include <strings.h>

#include "odbc/odbc_catalog.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_query.h"
#include "odbc/odbc_sql_literal.h"

namespace {

// An owner name from the server fits a user name's 128 bytes.
constexpr size_t kOwnerNameSize = 129;

// The condition on user_name that marks a system owner (odbc_cat_tables_text's
// system_owner), asking the server for the replication server's group and
// the dbo owner of RowGenerator. A query that fails adds nothing. The text
// goes to `out`; HY001 is posted on the statement when it cannot grow.
void system_owner(odbc_catalog_query* q, odbc_strbuf* out) {
    odbc_dbc* dbc = odbc_handle_dbc(q->stmt);
    (void)odbc_strbuf_cat(q->owner, out, "= 'SYS'", SQL_NTS);
    if (odbc_has_mw_group(dbc) == 0)
        (void)odbc_strbuf_cat(q->owner, out, " or ( user_name = 'mw_systabgroup' )", SQL_NTS);
    char name[kOwnerNameSize] = {};
    if (odbc_query_dbo_user(dbc, name, sizeof name) != 0 || name[0] == '\0') return;
    (void)odbc_strbuf_cat(q->owner, out, " or ( user_name = ", SQL_NTS);
    (void)odbc_sql_literal_append(q->owner, out, name, strlen(name), q->setup.by_characters);
    (void)odbc_strbuf_cat(q->owner, out,
                          odbc_table_exists(dbc, "EXCLUDEOBJECT") != 0
                              ? " and table_name in ( select name from EXCLUDEOBJECT ) )"
                              : " )",
                          SQL_NTS);
}

void schemas_text(odbc_catalog_query* q) {
    const bool v3 = q->setup.odbc3;
    q->select({"cast(NULL AS CHAR(128)) AS ", v3 ? "TABLE_CAT" : "TABLE_QUALIFIER"});
    q->select({"user_name AS ", v3 ? "TABLE_SCHEM" : "TABLE_OWNER"});
    q->select({"cast(NULL AS CHAR(128)) AS TABLE_NAME"});
    q->select({"cast(NULL AS CHAR(128)) AS TABLE_TYPE"});
    q->select({"cast(NULL AS CHAR(254)) AS REMARKS"});
    q->from({"SYSUSERPERMS"});
    q->where({"user_id in (select creator from SYSTABLE)"});
    q->order_by({"user_name"});
}

void table_types_text(odbc_catalog_query* q) {
    const bool v3 = q->setup.odbc3;
    q->select({v3 ? "NULL AS TABLE_CAT" : "NULL AS TABLE_QUALIFIER"});
    q->select({v3 ? "NULL AS TABLE_SCHEM" : "NULL AS TABLE_OWNER"});
    q->select({"NULL AS TABLE_NAME"});
    q->select({"'TABLE' AS TABLE_TYPE"});
    q->select({"NULL AS REMARKS"});
    q->cat({" UNION ALL ", "select NULL, NULL, NULL, 'VIEW', NULL", " UNION ALL ",
            "select NULL, NULL, NULL, 'SYSTEM TABLE', NULL", " UNION ALL ",
            "select NULL, NULL, NULL, 'GLOBAL TEMPORARY', NULL"});
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// One element of a type list that begins with a quote, from `at` to the
// next comma outside quotes, into `piece`: what stands between quotes (a
// doubled quote one quote), and what stands outside them but blanks. The
// position after it (at its comma, or the end).
size_t quoted_element(odbc_catalog_query* q, const char* list, size_t n, size_t at, odbc_strbuf* piece) {
    (void)odbc_strbuf_set(q->owner, piece, nullptr, 0);
    bool inside = false;
    for (; at < n; ++at) {
        const char c = list[at];
        if (inside) {
            if (c != '\'') {
                (void)odbc_strbuf_cat(q->owner, piece, &c, 1);
            } else if (at + 1 < n && list[at + 1] == '\'') {
                (void)odbc_strbuf_cat(q->owner, piece, &c, 1);
                ++at;
            } else {
                inside = false;
            }
            continue;
        }
        if (c == ',') break;
        if (c == '\'') inside = true;
        else if (!blank(c)) (void)odbc_strbuf_cat(q->owner, piece, &c, 1);
    }
    return at;
}

// Whether the list names SYSTEM (not as the start of SYSTEM VIEW).
bool names_system_table(const char* list, size_t n) {
    for (size_t i = 0; i + 6 <= n; ++i) {
        if (strncasecmp(list + i, "system", 6) != 0) continue;
        if (i + 11 <= n && strncasecmp(list + i, "system view", 11) == 0) continue;
        return true;
    }
    return false;
}

}  // namespace

void odbc_cat_table_types(odbc_catalog_query* q, const odbc_cat_arg& types) {
    if (!types.given) return;
    const char* list = types.text;
    const size_t n = types.length;
    q->begin_where();
    q->cat({"TABLE_TYPE IN ("});
    // Every element is one literal, so a list cannot carry SQL of its own.
    // A list that begins with a quote has its elements quoted already.
    if (n != 0 && list[0] == '\'') {
        odbc_strbuf piece{};
        for (size_t at = 0;;) {
            at = quoted_element(q, list, n, at, &piece);
            q->literal(piece.text != nullptr ? piece.text : "", piece.text != nullptr ? piece.length : 0);
            if (at >= n) break;
            q->cat({","});
            ++at;
        }
        odbc_strbuf_free(&piece);
    } else {
        // Blanks stay: "TABLE, VIEW" gives 'TABLE',' VIEW'.
        size_t start = 0;
        for (size_t at = 0; at <= n; ++at) {
            if (at < n && list[at] != ',') continue;
            if (start != 0) q->cat({","});
            q->literal(list + start, at - start);
            start = at + 1;
        }
    }
    if (names_system_table(list, n)) q->cat({",'SYSTEM TABLE'"});
    q->cat({")"});
}

odbc_tables_kind odbc_cat_tables_kind(const odbc_cat_arg& catalog, const odbc_cat_arg& schema,
                                      const odbc_cat_arg& table, const odbc_cat_arg& types) {
    if (table.given) return odbc_tables_kind::tables;
    if (catalog.is("%") && !schema.given) return odbc_tables_kind::catalogs;
    if (!catalog.given && schema.is("%")) return odbc_tables_kind::schemas;
    if (!catalog.given && !schema.given && types.is("%")) return odbc_tables_kind::table_types;
    return odbc_tables_kind::tables;
}

void odbc_cat_tables_text(odbc_catalog_query* q, odbc_tables_kind kind, const odbc_cat_arg& schema,
                          const odbc_cat_arg& table, const odbc_cat_arg& types, const char* system_owner) {
    if (kind == odbc_tables_kind::schemas) return schemas_text(q);
    if (kind == odbc_tables_kind::table_types) return table_types_text(q);
    const char* k = system_owner != nullptr ? system_owner : "= 'SYS'";
    odbc_cat_table_cols(q);
    q->select({"if table_type = 'VIEW' then if user_name ", k,
               " then 'SYSTEM VIEW' else 'VIEW' endif else if table_type = 'BASE' then if user_name ", k,
               " then 'SYSTEM TABLE' else 'TABLE' endif else if table_type = 'GBL TEMP' then 'GLOBAL TEMPORARY' else "
               "'LOCAL TEMPORARY' endif endif endif AS TABLE_TYPE"});
    odbc_cat_remarks_col(q, "SYSTABLE");
    q->from({"SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
    odbc_cat_like(q, "user_name", schema);
    odbc_cat_like(q, "table_name", table);
    odbc_cat_table_types(q, types);
    if (kind == odbc_tables_kind::catalogs) q->where({"1=0"});
    q->order_by({"4,1,2,3"});
}

void odbc_cat_columns_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table,
                           const odbc_cat_arg& column) {
    odbc_cat_table_cols(q);
    q->select({"COLUMN_NAME"});
    odbc_cat_domain_cols(q, "SYSCOLUMN");
    odbc_cat_radix_col(q, "smallint", "SYSCOLUMN");
    q->select({"cast(if nulls='Y' then 1 else 0 endif as smallint) as NULLABLE"});
    odbc_cat_remarks_col(q, "SYSCOLUMN");
    odbc_cat_default_col(q, "SYSCOLUMN");
    odbc_cat_sqltype_cols(q);
    odbc_cat_octet_length_col(q, "SYSCOLUMN");
    q->select({"cast(SYSCOLUMN.column_id as integer) as ORDINAL_POSITION"});
    q->select({"cast(if nulls='Y' then 'YES' else 'NO' endif as varchar) as IS_NULLABLE"});
    q->from({"SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS JOIN SYS.SYSDOMAIN"});
    odbc_cat_like(q, "user_name", schema);
    odbc_cat_like(q, "table_name", table);
    odbc_cat_like(q, "column_name", column);
    q->order_by({"1,2,3,SYSCOLUMN.column_id"});
}

namespace {

struct privilege {
    const char* word;    // as PRIVILEGE shows it
    const char* column;  // the permission column's prefix
};
constexpr privilege kPrivileges[] = {
    {"select", "select"}, {"insert", "insert"}, {"update", "update"}, {"delete", "delete"},
    {"references", "reference"},
};

// The table's (and with a column pattern, its columns') arguments.
struct privilege_args {
    const odbc_cat_arg& schema;
    const odbc_cat_arg& table;
    const odbc_cat_arg* column;  // null: the table form
};

void privilege_conditions(odbc_catalog_query* q, const privilege_args& a) {
    if (a.column == nullptr) {
        odbc_cat_like(q, "SYSUSERPERMS.user_name", a.schema);
        odbc_cat_like(q, "table_name", a.table);
    } else {
        odbc_cat_equal(q, "SYSUSERPERMS.user_name", a.schema);
        odbc_cat_equal(q, "table_name", a.table);
        odbc_cat_like(q, "column_name", *a.column);
    }
}

// The grantee is the member itself, or a member of its group, three levels
// of groups deep.
void membership(odbc_catalog_query* q) {
    q->begin_where();
    q->cat({"(member.user_id = SYSTABLEPERM.grantee"});
    for (int level = 1; level <= 3; ++level) {
        q->cat({" OR member.user_id in (select group_member from SYSGROUP "});
        for (int i = 1; i < level; ++i) q->cat({"where group_id in (select group_member from SYSGROUP "});
        q->cat({"where group_id = SYSTABLEPERM.grantee)"});
        for (int i = 1; i < level; ++i) q->cat({")"});
    }
    q->cat({")"});
}

void user_name_col(odbc_catalog_query* q, const char* user_id, const char* name) {
    q->select({"(select user_name from SYS.SYSUSERPERMS where user_id=", user_id, ") AS ", name});
}

void privilege_block(odbc_catalog_query* q, const privilege& p, const privilege_args& a) {
    const bool columns = a.column != nullptr;
    // Granted.
    odbc_cat_table_cols(q);
    if (columns) q->select({"COLUMN_NAME"});
    user_name_col(q, "grantor", "GRANTOR");
    user_name_col(q, "member.user_id", "GRANTEE");
    q->select({"'", p.word, "' AS PRIVILEGE"});
    q->select({"cast(if ", p.column, "auth = 'G' then 'YES' else 'NO' endif as varchar) AS IS_GRANTABLE"});
    q->from({"SYS.SYSTABLEPERM,SYS.SYSUSERPERMS member,", columns ? "SYS.SYSCOLUMN JOIN " : "",
             "SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
    q->where({"SYSTABLEPERM.stable_id=SYSTABLE.table_id"});
    q->where({"member.user_id != SYSTABLE.creator"});
    q->where({p.column, "auth <> 'N'"});
    privilege_conditions(q, a);
    membership(q);
    // The owner's own.
    q->union_branch();
    odbc_cat_table_cols(q);
    if (columns) q->select({"COLUMN_NAME"});
    user_name_col(q, "creator", "GRANTOR");
    user_name_col(q, "creator", "GRANTEE");
    q->select({"'", p.word, "' AS PRIVILEGE"});
    q->select({"cast('YES' as varchar)"});
    q->from({"SYS.SYSUSERPERMS JOIN SYS.SYSTABLE", columns ? " JOIN SYS.SYSCOLUMN" : ""});
    privilege_conditions(q, a);
}

}  // namespace

void odbc_cat_table_privileges_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table) {
    const privilege_args a{schema, table, nullptr};
    bool first = true;
    for (const privilege& p : kPrivileges) {
        if (!first) q->union_branch();
        first = false;
        privilege_block(q, p, a);
    }
    q->order_by({"1,2,3,6"});
}

void odbc_cat_column_privileges_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table,
                                     const odbc_cat_arg& column) {
    const privilege_args a{schema, table, &column};
    for (const privilege& p : kPrivileges) {
        privilege_block(q, p, a);
        q->union_branch();
    }
    // Column grants.
    odbc_cat_table_cols(q);
    q->select({"COLUMN_NAME"});
    user_name_col(q, "SYSCOLPERM.grantor", "GRANTOR");
    user_name_col(q, "SYSCOLPERM.grantee", "GRANTEE");
    q->select({"'UPDATE' AS PRIVILEGE"});
    q->select({"cast(if UPDATECOLS = 'G' then 'YES' else 'NO' endif as varchar) AS IS_GRANTABLE"});
    q->from({"SYS.SYSTABLEPERM,SYS.SYSCOLPERM JOIN SYS.SYSCOLUMN JOIN SYS.SYSTABLE JOIN SYS.SYSUSERPERMS"});
    q->where({"SYSTABLEPERM.stable_id=SYSTABLE.table_id"});
    q->where({"updateauth = 'N' AND updatecols <> 'N'"});
    odbc_cat_equal(q, "user_name", schema);
    odbc_cat_equal(q, "table_name", table);
    odbc_cat_like(q, "column_name", column);
    q->order_by({"1,2,3,4,7"});
}

// ---- Exports ----

SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                            SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                            SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4) {
    odbc_catalog_query q;
    const SQLRETURN entered = odbc_catalog_begin(&q, StatementHandle, nullptr);
    if (entered != SQL_SUCCESS) return entered;
    const odbc_cat_arg catalog = odbc_cat_argument(CatalogName, NameLength1);
    const odbc_cat_arg schema = odbc_cat_argument(SchemaName, NameLength2);
    const odbc_cat_arg table = odbc_cat_argument(TableName, NameLength3);
    const odbc_cat_arg types = odbc_cat_argument(TableType, NameLength4);
    const odbc_tables_kind kind = odbc_cat_tables_kind(catalog, schema, table, types);
    if (kind == odbc_tables_kind::tables && !odbc_catalog_check_name(&q, catalog)) return odbc_catalog_run(&q, false);
    odbc_strbuf owner{};
    if (kind == odbc_tables_kind::tables || kind == odbc_tables_kind::catalogs) system_owner(&q, &owner);
    odbc_cat_tables_text(&q, kind, schema, table, types, owner.text);
    odbc_strbuf_free(&owner);
    return odbc_catalog_run(&q, false);
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                             SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                             SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, true, [&](odbc_catalog_query* q) {
        odbc_cat_columns_text(q, odbc_cat_argument(SchemaName, NameLength2), odbc_cat_argument(TableName, NameLength3),
                              odbc_cat_argument(ColumnName, NameLength4));
    });
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                     SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                     SQLSMALLINT NameLength3) {
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, false, [&](odbc_catalog_query* q) {
        odbc_cat_table_privileges_text(q, odbc_cat_argument(SchemaName, NameLength2),
                                       odbc_cat_argument(TableName, NameLength3));
    });
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, false, [&](odbc_catalog_query* q) {
        odbc_cat_column_privileges_text(q, odbc_cat_argument(SchemaName, NameLength2),
                                        odbc_cat_argument(TableName, NameLength3),
                                        odbc_cat_argument(ColumnName, NameLength4));
    });
}
