// The catalog texts of SQLGetTypeInfo, SQLProcedureColumns and
// SQLProcedures (odbc_catalog.h), and their exports.
//
// The data types are the server's domains (float shown as real, the Java
// classes left out) and rows of the driver's own: ODBC's float, money and
// smallmoney with the connection's widths (asked of the server once), and
// uniqueidentifier for servers that have no such domain. A parameter's kind
// comes from its type (a return value, a result-set column) or its in and
// out marks.
#include <cstdio>

#include "odbc/odbc_catalog.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_query.h"
#include "odbc/odbc_types.h"

namespace {

// Servers up to this version have no uniqueidentifier domain.
constexpr uint32_t kLastWithoutGuidDomain = 9001;

// One ODBC type code and the domain name the type list is filtered by. Several codes may share a
// domain: 9 and 91, the ODBC 2 and ODBC 3 codes of a date, both lead to date.
struct type_filter {
    SQLSMALLINT type;
    const char* domain;
};
// Code 0 asks for all types. It has an entry of its own with no domain, so that it passes the
// lookup while a code missing here is refused. Code 7 finds the domain float, which the list shows
// as real; code 6 gets its float row from the driver's own branch instead.
constexpr type_filter kTypeFilter[] = {
    {0, nullptr},       {-11, "uniqueidentifier"}, {-7, "tinyint"},  {-6, "tinyint"},   {-5, "bigint"},
    {-4, "long binary"}, {-3, "varbinary"},        {-2, "binary"},   {-1, "long varchar"}, {1, "char"},
    {2, "numeric"},     {3, "decimal"},            {4, "integer"},   {5, "smallint"},   {6, "odbcfloat"},
    {7, "float"},       {8, "double"},             {9, "date"},      {91, "date"},      {10, "time"},
    {92, "time"},       {11, "timestamp"},         {93, "timestamp"}, {12, "varchar"},
};

// Each item becomes a column of its own, whereas one select call with several pieces joins them
// into a single column.
void select_each(odbc_catalog_query* q, std::initializer_list<const char*> items) {
    for (const char* item : items) q->select({item});
}

// A money row: the type, its width and scale.
void money_row(odbc_catalog_query* q, const char* name, const uint16_t size[2]) {
    // Eight bytes are enough: a uint16_t prints at most five digits, as in 65535, and the
    // terminator.
    char width[8], scale[8];
    snprintf(width, sizeof width, "%u", static_cast<unsigned>(size[0]));
    snprintf(scale, sizeof scale, "%u", static_cast<unsigned>(size[1]));
    // A branch of the union must give as many columns as the domain select, in the same order.
    // This row has nineteen, so a column added to one must be added to all.
    q->union_branch();
    // The name arrives with its SQL quotes already on. Code 2 is SQL_NUMERIC, which is how both
    // money types are reported.
    select_each(q, {name, "2"});
    q->select({"cast(", width, " as smallint)"});
    // After the literal prefix, suffix and create parameters, all NULL, come seven values from
    // NULLABLE to LOCAL_TYPE_NAME. The second 1 among them is FIXED_PREC_SCALE, which the other
    // rows leave at 0.
    select_each(q, {"cast(NULL AS CHAR(128))", "cast(NULL AS CHAR(128))", "cast(NULL as CHAR(128))",
                    "cast(1 as smallint)", "cast(0 as smallint)", "cast(3 as smallint)", "cast(0 as smallint)",
                    "cast(1 as smallint)", "cast(0 as smallint)", name});
    // Minimum and maximum scale are the same, because a money type's scale is fixed: a size of
    // {19, 4} gives width 19 and the scales 4 and 4.
    q->select({"cast(", scale, " as smallint)"});
    q->select({"cast(", scale, " as smallint)"});
    select_each(q, {"cast(2 as smallint)", "cast(NULL as smallint)", "cast(10 as integer)", "cast(NULL as smallint)"});
    q->from({"SYS.DUMMY"});
}

// PROCEDURE_CAT, PROCEDURE_SCHEM, PROCEDURE_NAME.
void proc_cols(odbc_catalog_query* q) {
    // Only the aliases differ between ODBC 2 and 3; the values and their order stay the same.
    const bool v3 = q->setup.odbc3;
    q->select({"cast(NULL AS CHAR(128)) AS ", v3 ? "PROCEDURE_CAT" : "PROCEDURE_QUALIFIER"});
    q->select({"user_name AS ", v3 ? "PROCEDURE_SCHEM" : "PROCEDURE_OWNER"});
    q->select({"proc_name AS PROCEDURE_NAME"});
}

// Counts a procedure's parameter rows with a subquery tied to the outer row by proc_id, so the
// query's from clause must bring in SYSPROCEDURE. The condition is placed after an "and": one that
// contains an OR has to bring its own parentheses, or it would count rows of other procedures.
void param_count(odbc_catalog_query* q, const char* condition, const char* name) {
    q->select({"cast(", "(select count(*) from SYSPROCPARM where proc_id=SYSPROCEDURE.proc_id and ", condition, ")",
               " as integer) AS ", name});
}

}  // namespace

// True with a null domain means all types, so callers must test the result and not the pointer. On
// false, *domain is left as it was.
bool odbc_cat_type_domain(SQLSMALLINT type, const char** domain) {
    for (const type_filter& f : kTypeFilter) {
        if (f.type != type) continue;
        *domain = f.domain;
        return true;
    }
    return false;
}

// Builds one union: first the select over the server's domains, then a branch for each of the
// driver's own rows that the type asks for. The type must be one that odbc_cat_type_domain knows,
// because the lookup's answer is dropped here; SQLGetTypeInfo checks it beforehand.
void odbc_cat_type_info_text(odbc_catalog_query* q, SQLSMALLINT type, const odbc_money_types& money) {
    const bool v3 = q->setup.odbc3;
    const char* domain = nullptr;
    (void)odbc_cat_type_domain(type, &domain);
    // The domains.
    q->begin_select();
    // Showing the float domain as real keeps the name float free for the driver's own row. The
    // comma is written out here because the next column is added in pieces with cat, the type code
    // first and its alias after it.
    q->cat({"DISTINCT if domain_name = 'float' then 'real' else domain_name endif AS TYPE_NAME,"});
    odbc_cat_type_code(q, false);
    q->cat({"AS DATA_TYPE"});
    // A type's largest: dates and times with the server's own fraction.
    char datetime[200], scales[2][96];
    // The widths come from the function that odbc_column_size also uses, so this list and a
    // described column follow the same rule. The text ends in a comma because it is spliced into
    // the middle of the coalesce below.
    snprintf(datetime, sizeof datetime,
             "if domain_name = 'date' then %lu endif,if domain_name = 'time' then %lu endif,if domain_name = "
             "'timestamp' then %lu endif,",
             static_cast<unsigned long>(odbc_datetime_sizes_of(odbc_datetime_kind::date, 0).column_size),
             static_cast<unsigned long>(
                 odbc_datetime_sizes_of(odbc_datetime_kind::time, ODBC_SERVER_FRACTION_DIGITS).column_size),
             static_cast<unsigned long>(
                 odbc_datetime_sizes_of(odbc_datetime_kind::timestamp, ODBC_SERVER_FRACTION_DIGITS).column_size));
    // The first text is for the minimum scale and gives 0, the second for the maximum and gives
    // the server's fraction digits. Both apply to time and timestamp alone.
    for (int k = 0; k < 2; ++k)
        snprintf(scales[k], sizeof scales[k], "if (domain_name = 'time' or domain_name = 'timestamp') then %d endif",
                 k == 0 ? 0 : ODBC_SERVER_FRACTION_DIGITS);
    // An if without an else gives NULL when it does not hold, so coalesce takes the first test
    // that matches. For example, 'unsigned smallint' matches '%smallint' and gets 5, 'long
    // varchar' gets 2000000000, and 'varchar' matches none and falls through to 32767.
    q->select({"cast(coalesce(if (domain_name = 'numeric' or domain_name = 'decimal') then 20 endif,if domain_name "
               "like '%smallint' then 5 endif,if domain_name = 'tinyint' then 3 endif,if domain_name = 'integer' then "
               "10 endif,if domain_name = 'float' then 7 endif,if domain_name = 'double' then 15 endif,",
               datetime,
               "if (domain_name like 'long%' or domain_name like 'java%') then 2000000000 endif,if domain_name "
               "like '%bigint' then 20 endif,if domain_name = 'bit' then 1 endif,if domain_name = 'unsigned int' then "
               "10 endif,if domain_name = 'uniqueidentifier' then 36 endif,",
               v3 ? "32767) as integer) AS COLUMN_SIZE" : "32767) as integer) AS \"PRECISION\""});
    // Four quotes are an SQL literal holding a single quote. Types whose values are written
    // without quotes match nothing and get NULL.
    const char* literal =
        "if domain_name like '%char%' or domain_name like '%binary%' or domain_name like 'java%' or domain_name like "
        "'time%' or domain_name = 'date' or domain_name = 'uniqueidentifier' then '''' endif";
    q->select({literal, " AS LITERAL_PREFIX"});
    q->select({literal, " AS LITERAL_SUFFIX"});
    // CREATE_PARAMS rules out 'long %' first, since 'long varchar' would otherwise match '%char%'
    // and ask for a length. CASE_SENSITIVE lets the server compare 'A' with 'a', so the answer
    // follows the database's own collation. The last item is only the beginning of MINIMUM_SCALE
    // and ends inside its coalesce.
    select_each(
        q,
        {"if domain_name not like 'long %' then if domain_name like '%char%' or domain_name like '%binary%' then 'max "
         "length' else  if (domain_name='numeric' or domain_name='decimal') then 'precision, scale' endif endif endif "
         "AS CREATE_PARAMS",
         "cast(1 as smallint) AS NULLABLE",
         "cast(if domain_name like '%char%' and 'A'<>'a' then 1 else 0 endif as smallint)AS CASE_SENSITIVE",
         "cast(3 as smallint) AS SEARCHABLE",
         "cast(if domain_name in ('smallint','integer','tinyint','bigint','float','double','decimal','numeric') then 0 "
         "else if domain_name = 'bit' or domain_name like 'unsigned%' then 1 endif endif as smallint) AS "
         "UNSIGNED_ATTRIBUTE",
         v3 ? "cast(0 as smallint) AS FIXED_PREC_SCALE" : "cast(0 as smallint) AS \"MONEY\"",
         v3 ? "cast(0 as smallint) AS AUTO_UNIQUE_VALUE" : "cast(0 as smallint) AS AUTO_INCREMENT",
         "if domain_name = 'float' then 'real' else domain_name endif AS LOCAL_TYPE_NAME",
         "cast(coalesce(if (domain_name = 'numeric' or domain_name = 'decimal') then 0 endif,if domain_name = "
         "'smallint' then 0 endif,if domain_name = 'tinyint' then 0 endif,if domain_name = 'integer' then 0 endif,"});
    // Completes the expression left open by the last item above, so nothing may be added between
    // the two.
    q->cat({scales[0], ") as smallint) AS \"MINIMUM_SCALE\""});
    q->select({"cast(coalesce(if domain_name = 'smallint' then 0 endif,if domain_name = 'tinyint' then 0 endif,if "
               "domain_name = 'integer' then 0 endif,",
               scales[1], ") as smallint) AS \"MAXIMUM_SCALE\""});
    // Fifteen columns are in place by now. These two helpers must add three more between them, so
    // that INTERVAL_PRECISION is the nineteenth, as in the literal rows below.
    odbc_cat_sqltype_cols(q);
    odbc_cat_radix_col(q, "integer", nullptr);
    q->select({"cast(NULL as smallint) AS INTERVAL_PRECISION"});
    q->from({"SYS.SYSDOMAIN"});
    q->where({"domain_name not like 'java%'"});
    // Type 0 sets no filter here and every domain outside 'java%' is listed. The domain is a
    // terminated constant of the table, hence SQL_NTS.
    if (type != 0)
        odbc_cat_equal(q, "domain_name", odbc_cat_argument(reinterpret_cast<const SQLCHAR*>(domain), SQL_NTS));

    // The driver's own rows.
    if (type == 0 || type == SQL_FLOAT) {
        q->union_branch();
        select_each(q, {"'float'", "6", "15", "cast(NULL AS CHAR(128))", "cast(NULL AS CHAR(128))",
                        "cast(NULL AS CHAR(128))", "cast(1 as smallint)", "cast(0 as smallint)", "cast(3 as smallint)",
                        "cast(0 as smallint)", "cast(0 as smallint)", "cast(0 as smallint)", "'float'",
                        "cast( NULL as smallint )", "cast( NULL as smallint )", "cast(6 as smallint)",
                        "cast(NULL as smallint)", "cast(2 as integer)", "cast(NULL as smallint)"});
        q->from({"SYS.DUMMY"});
    }
    if (type == 0 || type == SQL_NUMERIC || type == SQL_DECIMAL) {
        money_row(q, "'money'", money.money);
        money_row(q, "'smallmoney'", money.small_money);
    }
    // Later servers list this type among their domains, where the select above finds it; adding
    // the row for them as well would show it twice.
    if ((type == 0 || type == SQL_GUID) && q->setup.server_version <= kLastWithoutGuidDomain) {
        q->union_branch();
        select_each(q, {"'uniqueidentifier'", "-11", "36", "''''", "''''", "cast(NULL as CHAR(128))",
                        "cast(1 as smallint)", "cast(0 as smallint)", "cast(3 as smallint)",
                        "cast(NULL as smallint )", "cast(0 as smallint)", "cast(0 as smallint)", "'uniqueidentifier'",
                        "cast(NULL as smallint )", "cast(NULL as smallint )", "cast(-11 as smallint)",
                        "cast(NULL as smallint)", "cast(NULL as integer)", "cast(NULL as smallint)"});
        q->from({"SYS.DUMMY"});
    }
    // Positions are used because the literal rows carry no column names: first DATA_TYPE, then
    // TYPE_NAME.
    q->order_by({"2,1"});
}

void odbc_cat_procedure_columns_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& procedure,
                                     const odbc_cat_arg& column) {
    proc_cols(q);
    q->select({"parm_name AS COLUMN_NAME"});
    // The parameter's type is looked at before its marks: 4 becomes 5 (return value) and 1 becomes
    // 3 (result column). Otherwise the marks decide: in and out gives 2, in alone 1, and anything
    // else 4. A parameter with in 'Y' and out 'N' is therefore reported as 1.
    q->select({"cast(if parm_type=4 then 5 else if parm_type=1 then 3 else if parm_mode_in = 'Y' then if "
               "parm_mode_out = 'Y' then 2 else 1 endif else 4 endif endif endif AS smallint) AS COLUMN_TYPE"});
    odbc_cat_domain_cols(q, "SYSPROCPARM");
    odbc_cat_radix_col(q, "smallint", "SYSPROCPARM");
    q->select({"cast(1 as smallint) AS NULLABLE"});
    odbc_cat_remarks_col(q, "SYSPROCPARM");
    odbc_cat_default_col(q, "SYSPROCPARM");
    odbc_cat_sqltype_cols(q);
    odbc_cat_octet_length_col(q, "SYSPROCPARM");
    // A return value is given position 0, as ODBC wants it; the others keep the server's parm_id.
    q->select({"cast(if parm_type=4 then 0 else SYSPROCPARM.parm_id endif AS integer) AS ORDINAL_POSITION"});
    q->select({"cast('YES' as varchar) as IS_NULLABLE"});
    q->from({"SYS.SYSUSERPERMS JOIN SYS.SYSPROCEDURE JOIN SYS.SYSPROCPARM JOIN SYS.SYSDOMAIN"});
    odbc_cat_like(q, "user_name", schema);
    odbc_cat_like(q, "proc_name", procedure);
    odbc_cat_like(q, "parm_name", column);
    // The first three positions are the catalog, the owner and the procedure name; parm_id then
    // keeps the parameters in the order of their declaration.
    q->order_by({"1,2,3,SYSPROCPARM.parm_id"});
}

void odbc_cat_procedures_text(odbc_catalog_query* q, const odbc_cat_arg& schema, const odbc_cat_arg& procedure) {
    proc_cols(q);
    // A parameter that goes both ways counts as input and as output: a procedure with one in and
    // one in-out parameter shows 2 inputs and 1 output.
    param_count(q, "parm_mode_in='Y'", "NUM_INPUT_PARAMS");
    param_count(q, "parm_type <> 1 and parm_mode_out='Y'", "NUM_OUTPUT_PARAMS");
    param_count(q, "(parm_type = 1 OR (parm_mode_in='N' and parm_mode_out='N'))", "NUM_RESULT_SETS");
    odbc_cat_remarks_col(q, "SYSPROCEDURE");
    // A highest parm_type of 4 marks a function, reported as 2; anything else is a procedure, 1.
    // Without parameters the maximum is NULL and so is the if, which is why coalesce supplies the
    // 1. The test relies on no parm_type being above 4.
    q->select({"cast( coalesce( (if (select max( PARM_TYPE ) FROM SYS.SYSPROCPARM WHERE proc_id = "
               "SYS.SYSPROCEDURE.proc_id ) = 4 then 2 else 1 endif),1) as smallint) as PROCEDURE_TYPE"});
    q->from({"SYS.SYSPROCEDURE JOIN SYS.SYSUSERPERMS"});
    odbc_cat_like(q, "user_name", schema);
    odbc_cat_like(q, "proc_name", procedure);
    q->order_by({"1,2,3"});
}

// ---- Exports ----

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
    return odbc_catalog_call(StatementHandle, nullptr, 0, true, [&](odbc_catalog_query* q) {
        const char* domain = nullptr;
        // The callback returns nothing, so an unknown type is reported by posting on the query's
        // owner and leaving before any text is built.
        if (!odbc_cat_type_domain(DataType, &domain)) {
            (void)odbc_diag_post_state(q->owner, ODBC_HY004);
            return;
        }
        odbc_dbc* dbc = odbc_handle_dbc(q->stmt);
        // Asked of the server once per connection, and only for the rows
        // that show them.
        if (DataType == 0 || DataType == SQL_NUMERIC || DataType == SQL_DECIMAL) odbc_query_money_types(dbc);
        // Copied only after the query above has had its chance to fill them in. For other types
        // the values go along unread, since the builder adds money rows for the same three types
        // only.
        const odbc_money_types money{{dbc->money_type[0], dbc->money_type[1]},
                                     {dbc->small_money_type[0], dbc->small_money_type[1]}};
        odbc_cat_type_info_text(q, DataType, money);
    });
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                      SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                      SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
    // The catalog name goes to the common call, as the text has no condition on it; the other
    // three names become patterns in the query.
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, true, [&](odbc_catalog_query* q) {
        odbc_cat_procedure_columns_text(q, odbc_cat_argument(SchemaName, NameLength2),
                                        odbc_cat_argument(ProcName, NameLength3),
                                        odbc_cat_argument(ColumnName, NameLength4));
    });
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                SQLSMALLINT NameLength3) {
    return odbc_catalog_call(StatementHandle, CatalogName, NameLength1, false, [&](odbc_catalog_query* q) {
        odbc_cat_procedures_text(q, odbc_cat_argument(SchemaName, NameLength2),
                                 odbc_cat_argument(ProcName, NameLength3));
    });
}
