// Catalog functions: the ODBC calls that describe the database (SQLTables,
// SQLColumns, SQLTablePrivileges, SQLColumnPrivileges, SQLSpecialColumns,
// SQLStatistics, SQLForeignKeys, SQLPrimaryKeys, SQLGetTypeInfo,
// SQLProcedureColumns, SQLProcedures). Each writes one query over the
// server's system tables and runs it on the statement through direct
// execution; the statement's result set is the answer, its column names the
// select list's aliases.
//
// Here: the frame all of them share (entry, open-cursor and catalog-name
// checks; execution, with the Quoted_identifier option switched on around
// the texts that need it), the query builder with its clause separators and
// UNION branches, and the building blocks several texts use. Every value an
// application passes goes into the text as one literal of the one quoting
// routine (odbc_sql_literal.h). The texts: odbc_catalog_tables.cpp (tables,
// columns, privileges), odbc_catalog_keys.cpp (special columns, statistics,
// keys), odbc_catalog_types.cpp (type information, procedures). Each text
// has a builder of its own that asks nothing of the server, so tests and
// the fuzz target build texts without one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "odbc/odbc_api.h"
#include "odbc/odbc_strbuf.h"

struct odbc_handle;
struct odbc_stmt;

// Bits of odbc_dbc::driver_options the catalog texts read (the data
// source's KeysInSQLStatistics, PreventNotCapable and GetTypeInfoChar).
constexpr uint32_t ODBC_OPTION_KEYS_IN_STATISTICS = 0x1;
constexpr uint32_t ODBC_OPTION_PREVENT_NOT_CAPABLE = 0x2;
constexpr uint32_t ODBC_OPTION_GET_TYPE_INFO_CHAR = 0x800;

// A text argument as an application passes it: pointer and ODBC length
// (SQL_NTS: up to its NUL).
struct odbc_cat_arg {
    const char* text = nullptr;  // null: not given
    size_t length = 0;           // the value's bytes (an explicit length ends at a NUL too)
    // Not empty: a pointer with a length other than 0, or with SQL_NTS and a
    // text that is not empty. A negative length other than SQL_NTS is given
    // with an empty value.
    bool given = false;
    bool is(const char* exact) const;  // the value is exactly this text
};
odbc_cat_arg odbc_cat_argument(const SQLCHAR* text, SQLSMALLINT length);

// The connection and statement values a text depends on.
struct odbc_catalog_setup {
    bool odbc3 = true;              // ODBC 3 column names, else ODBC 2
    bool metadata_id = false;       // SQL_ATTR_METADATA_ID: patterns are names
    bool case_sensitive = false;    // the database tells 'A' from 'a'
    bool char_as_char = false;      // ODBC_distinguish_char_and_varchar
    bool by_characters = false;     // the client charset has double-byte characters
    uint32_t options = 0;           // the data source's driver options
    uint32_t server_version = 0;    // major * 1000 + minor * 100 + patch
};
// The values of the statement's connection and environment.
odbc_catalog_setup odbc_catalog_setup_of(odbc_stmt* stmt);

// Clause flags of the builder.
enum : uint8_t {
    ODBC_CAT_SELECT = 0x1,
    ODBC_CAT_FROM = 0x2,
    ODBC_CAT_WHERE = 0x4,
    ODBC_CAT_ORDER = 0x8,
};

// The query builder: one per catalog call. Appends go to the text; a text
// that cannot grow has posted HY001 on the owner, and the query is not run.
struct odbc_catalog_query {
    odbc_handle* owner = nullptr;  // where errors are posted: the statement
    odbc_stmt* stmt = nullptr;     // the statement that runs the query (none: built only)
    odbc_strbuf text{};
    uint8_t flags = 0;
    odbc_catalog_setup setup;

    odbc_catalog_query() = default;
    ~odbc_catalog_query() { odbc_strbuf_free(&text); }
    odbc_catalog_query(const odbc_catalog_query&) = delete;
    odbc_catalog_query& operator=(const odbc_catalog_query&) = delete;

    // The owner's return code is still SQL_SUCCESS.
    bool ok() const;
    // Pieces appended as they are.
    void cat(std::initializer_list<const char*> pieces);
    void cat(const char* piece, size_t length);
    // A literal of the value (odbc_sql_literal.h).
    void literal(const char* value, size_t length);
    // An item of the clause, after its separator (the table in the Part):
    // the pieces make the item.
    void select(std::initializer_list<const char*> pieces);
    void from(std::initializer_list<const char*> pieces);
    void where(std::initializer_list<const char*> pieces);
    void order_by(std::initializer_list<const char*> pieces);
    // The separator alone, for an item whose pieces follow.
    void begin_select();
    void begin_where();
    // "\nUNION ALL\n"; the next select item starts "SELECT " again.
    void union_branch();
};

// ---- Frame ----

// Statement entry check, builder reset, open-cursor check (24000), the
// setup read, and the catalog-name check when a catalog argument is
// passed. SQL_SUCCESS: entered, build and then odbc_catalog_run. Anything
// else is the call's result, the statement already left.
SQLRETURN odbc_catalog_begin(odbc_catalog_query* q, SQLHSTMT handle, const odbc_cat_arg* catalog);
// A catalog name given and not empty posts HYC00 unless the data source
// sets PreventNotCapable, which ignores it. False after the post.
bool odbc_catalog_check_name(odbc_catalog_query* q, const odbc_cat_arg& catalog);
// Runs the text when nothing failed (with quoted_identifier, on servers of
// version 5000 or more, Quoted_identifier Off is switched On around the
// execution and Off again whatever it returned), frees the text, leaves the
// statement and returns its return code.
SQLRETURN odbc_catalog_run(odbc_catalog_query* q, bool quoted_identifier);

// A catalog call whose text needs nothing of the server before it is built:
// the frame with the catalog-name check, `build` on the builder, the run.
template <class Build>
SQLRETURN odbc_catalog_call(SQLHSTMT handle, const SQLCHAR* catalog, SQLSMALLINT length, bool quoted_identifier,
                            Build build) {
    odbc_catalog_query q;
    const odbc_cat_arg name = odbc_cat_argument(catalog, length);
    const SQLRETURN entered = odbc_catalog_begin(&q, handle, &name);
    if (entered != SQL_SUCCESS) return entered;
    build(&q);
    return odbc_catalog_run(&q, quoted_identifier);
}

// ---- Building blocks ----

// TABLE_CAT (NULL), TABLE_SCHEM (the owner), TABLE_NAME.
void odbc_cat_table_cols(odbc_catalog_query* q);
// The SQL type code of domain_name as a smallint expression, appended
// without a separator: concise (date, time and timestamp apart) or verbose
// (all three 9).
void odbc_cat_type_code(odbc_catalog_query* q, bool verbose);
// SQL_DATA_TYPE and SQL_DATETIME_SUB.
void odbc_cat_sqltype_cols(odbc_catalog_query* q);
// DATA_TYPE, TYPE_NAME, size, length and scale of the domain of the rows of
// `table` (SYSCOLUMN or SYSPROCPARM).
void odbc_cat_domain_cols(odbc_catalog_query* q, const char* table);
// NUM_PREC_RADIX (RADIX) as a `type_word` ("smallint", "integer"), of the
// domain of `table`'s rows, or of domain_name when table is null.
void odbc_cat_radix_col(odbc_catalog_query* q, const char* type_word, const char* table);
// A search-pattern condition on the column: "=" with SQL_ATTR_METADATA_ID,
// else LIKE with the tilde escape (both sides lowered on a case-sensitive
// database). Nothing for an argument not passed or of length 0.
void odbc_cat_like(odbc_catalog_query* q, const char* column, const odbc_cat_arg& value);
// An ordinary argument: "=" (both sides lowered on a case-sensitive
// database). Nothing for an argument not passed or empty.
void odbc_cat_equal(odbc_catalog_query* q, const char* column, const odbc_cat_arg& value);

// "cast(" T ".remarks as VARCHAR(254)) AS REMARKS".
void odbc_cat_remarks_col(odbc_catalog_query* q, const char* table);
// COLUMN_DEF: the default of T's rows, the text NULL for none.
void odbc_cat_default_col(odbc_catalog_query* q, const char* table);
// CHAR_OCTET_LENGTH: T's width for the character and binary domains.
void odbc_cat_octet_length_col(odbc_catalog_query* q, const char* table);

// ---- Texts (no server asked) ----

// SQLTables' four shapes.
enum class odbc_tables_kind { catalogs, schemas, table_types, tables };
odbc_tables_kind odbc_cat_tables_kind(const odbc_cat_arg& catalog, const odbc_cat_arg& schema,
                                      const odbc_cat_arg& table, const odbc_cat_arg& types);
// The text of the shape; `system_owner` is the system-owner condition ("=
// 'SYS'" and what the server adds) for catalogs and tables.
void odbc_cat_tables_text(odbc_catalog_query* q, odbc_tables_kind kind, const odbc_cat_arg& schema,
                          const odbc_cat_arg& table, const odbc_cat_arg& types, const char* system_owner);
// The type-list condition "TABLE_TYPE IN (...)", each element of the list
// one literal.
void odbc_cat_table_types(odbc_catalog_query* q, const odbc_cat_arg& types);
void odbc_cat_columns_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table,
                           const odbc_cat_arg& column);
void odbc_cat_table_privileges_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table);
void odbc_cat_column_privileges_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table,
                                     const odbc_cat_arg& column);

// SQLSpecialColumns' text for arguments already checked: rows only for
// scope 0 at isolation level 1 or more and scope 1 at level 2 or more (scope
// 0 shown as 1 from level 2 on).
void odbc_cat_special_columns_text(odbc_catalog_query* q, SQLUSMALLINT identifier_type, const odbc_cat_arg& schema,
                                   const odbc_cat_arg& table, SQLUSMALLINT scope, SQLUSMALLINT nullable,
                                   int isolation_level);
// SQLStatistics' text: unique 0 (SQL_INDEX_UNIQUE) or 1 (SQL_INDEX_ALL),
// over the index table named.
void odbc_cat_statistics_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table,
                              SQLUSMALLINT unique, const char* index_table);
void odbc_cat_foreign_keys_text(odbc_catalog_query* q, const odbc_cat_arg& pk_schema, const odbc_cat_arg& pk_table,
                                const odbc_cat_arg& fk_schema, const odbc_cat_arg& fk_table);
void odbc_cat_primary_keys_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& table);

// The domain name SQLGetTypeInfo filters by for a requested SQL type: NULL
// for 0 (every domain); false for a type the filter does not know.
bool odbc_cat_type_domain(SQLSMALLINT type, const char** domain);
// The width and scale of money (money[0], money[1]) and smallmoney.
struct odbc_money_types {
    uint16_t money[2];
    uint16_t small_money[2];
};
// SQLGetTypeInfo's text for a known type.
void odbc_cat_type_info_text(odbc_catalog_query* q, SQLSMALLINT type, const odbc_money_types& money);
void odbc_cat_procedure_columns_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& procedure,
                                     const odbc_cat_arg& column);
void odbc_cat_procedures_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& procedure);
