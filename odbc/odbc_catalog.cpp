// The catalog functions' frame, query builder and shared building blocks
// (odbc_catalog.h). The texts are the server's dialect: "if ... endif"
// expressions, key joins, SYS-qualified system tables.
#include "odbc/odbc_catalog.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "odbc/odbc_exec.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_native_sql.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_sql_literal.h"
#include "odbc/odbc_stmt.h"
#include "odbc/odbc_types.h"

namespace {

// One name serves the read and both writes in odbc_catalog_run, so the option restored is the one
// that was tested.
constexpr char kQuotedIdentifier[] = "Quoted_identifier";
// The option's value is read into a buffer of this size.
constexpr size_t kOptionValueSize = 20;

}  // namespace

// ---- Arguments and setup ----

odbc_cat_arg odbc_cat_argument(const SQLCHAR* text, SQLSMALLINT length) {
    // A null pointer returns these defaults whatever length comes with it, so a null text with
    // length 5 still counts as not given.
    odbc_cat_arg a;
    if (text == nullptr) return a;
    a.text = reinterpret_cast<const char*>(text);
    if (length == SQL_NTS) {
        a.length = strlen(a.text);
        a.given = a.length != 0;
    } else {
        // strnlen keeps the read within the caller's length and also stops at a NUL: length 10
        // over "abc" and its NUL gives 3. A length of -5, if that is not SQL_NTS, gives length 0
        // but given true, and the two condition builders treat that differently: odbc_cat_like
        // tests given, odbc_cat_equal tests length.
        a.length = length > 0 ? strnlen(a.text, static_cast<size_t>(length)) : 0;
        a.given = length != 0;
    }
    return a;
}

// The lengths are compared before the bytes, so memcmp cannot read past the shorter text and a
// mere prefix does not match. The comparison respects case, and a null text matches nothing, not
// even "".
bool odbc_cat_arg::is(const char* exact) const {
    return text != nullptr && length == strlen(exact) && memcmp(text, exact, length) == 0;
}

// The values are copied once per call, after the statement is entered, so the text builders read
// q->setup and need no handle. That is also what lets a text be built from a setup filled by hand.
odbc_catalog_setup odbc_catalog_setup_of(odbc_stmt* stmt) {
    odbc_catalog_setup s;
    const odbc_dbc* dbc = odbc_handle_dbc(stmt);
    // An ODBC 3.8 application is an ODBC 3 one.
    s.odbc3 = odbc_env_odbc_version(stmt) >= SQL_OV_ODBC3;
    s.metadata_id = odbc_attr_value(stmt, SQL_ATTR_METADATA_ID) != SQL_FALSE;
    s.case_sensitive = (dbc->flags & ODBC_DBC_CASE_SENSITIVE) != 0;
    s.char_as_char = (dbc->flags & ODBC_DBC_CHAR_NOT_VARCHAR) != 0;
    s.by_characters = odbc_walks_by_characters(stmt);
    s.options = dbc->driver_options;
    s.server_version = dbc->server_version;
    return s;
}

// ---- Builder ----

bool odbc_catalog_query::ok() const { return owner != nullptr && owner->return_code == SQL_SUCCESS; }

// Append failures are not returned here. They stay in the owner's return code, which
// odbc_catalog_run checks once through ok(), so builders can append without testing each step. The
// pieces must end in a NUL and go in unquoted; an application's value belongs in literal()
// instead.
void odbc_catalog_query::cat(std::initializer_list<const char*> pieces) {
    for (const char* p : pieces) (void)odbc_strbuf_cat(owner, &text, p, SQL_NTS);
}

void odbc_catalog_query::cat(const char* piece, size_t length) {
    (void)odbc_strbuf_cat(owner, &text, piece, static_cast<SQLINTEGER>(length));
}

// Adds the quoted value and nothing around it; the caller writes the separator and the operator
// first.
void odbc_catalog_query::literal(const char* value, size_t length) {
    (void)odbc_sql_literal_append(owner, &text, value, length, setup.by_characters);
}

namespace {

// The separator of a clause: `first` when its flag is not set yet (which
// it then is), else `later`.
void separator(odbc_catalog_query* q, uint8_t flag, const char* first, const char* later) {
    // Two select items A and B come out as "SELECT A,B", and two conditions as "\nWHERE A\nAND B".
    // The flag is what tells the first item from a later one, so a clause keyword written directly
    // through cat() would be written again by the next item.
    q->cat({(q->flags & flag) == 0 ? first : later});
    q->flags |= flag;
}

}  // namespace

// Meant for items put together by several calls, such as the type code expression, which brings no
// separator of its own.
void odbc_catalog_query::begin_select() { separator(this, ODBC_CAT_SELECT, "SELECT ", ","); }
void odbc_catalog_query::begin_where() { separator(this, ODBC_CAT_WHERE, "\nWHERE ", "\nAND "); }

void odbc_catalog_query::select(std::initializer_list<const char*> pieces) {
    begin_select();
    cat(pieces);
}

void odbc_catalog_query::from(std::initializer_list<const char*> pieces) {
    separator(this, ODBC_CAT_FROM, "\nFROM ", ",");
    cat(pieces);
}

void odbc_catalog_query::where(std::initializer_list<const char*> pieces) {
    begin_where();
    cat(pieces);
}

void odbc_catalog_query::order_by(std::initializer_list<const char*> pieces) {
    separator(this, ODBC_CAT_ORDER, "\nORDER BY ", ",");
    cat(pieces);
}

void odbc_catalog_query::union_branch() {
    // The ORDER bit stays set, because an ORDER BY belongs to the whole union and comes after its
    // last branch. Flags 0x7 become 0, and 0xF becomes 0x8. The complement is computed as an int,
    // hence the cast back to the flags' type.
    flags &= static_cast<uint8_t>(~(ODBC_CAT_SELECT | ODBC_CAT_FROM | ODBC_CAT_WHERE));
    cat({"\nUNION ALL\n"});
}

// ---- Frame ----

SQLRETURN odbc_catalog_begin(odbc_catalog_query* q, SQLHSTMT handle, const odbc_cat_arg* catalog) {
    // A failed entry leaves nothing to undo. Once it succeeds, the statement must be left exactly
    // once: by the two error returns below, or by odbc_catalog_run after SQL_SUCCESS. A caller
    // that returns between the two calls would keep the statement entered.
    const SQLRETURN entered = odbc_stmt_enter(handle);
    if (entered != SQL_SUCCESS) return entered;
    auto* stmt = static_cast<odbc_stmt*>(handle);
    q->stmt = stmt;
    q->owner = stmt;
    q->flags = 0;
    // Text and flags are reset together; an old text with cleared flags would get a second "SELECT
    // " appended to it.
    odbc_strbuf_free(&q->text);
    // The states are ordered, so this refuses the open state and those ranked above it.
    if (stmt->result_state >= ODBC_RESULT_OPEN) {
        const SQLRETURN r = odbc_diag_post_state(stmt, ODBC_24000);
        odbc_stmt_leave(stmt);
        return r;
    }
    q->setup = odbc_catalog_setup_of(stmt);
    if (catalog != nullptr && !odbc_catalog_check_name(q, *catalog)) {
        // The check returns just a bool, so the result of its post is fetched from the statement
        // before leaving it.
        const SQLRETURN r = stmt->return_code;
        odbc_stmt_leave(stmt);
        return r;
    }
    return SQL_SUCCESS;
}

// Reads q->setup, so it must come after the setup is filled. True means the call may go on, not
// that the name is used: with the option set, the name is dropped and filters nothing.
bool odbc_catalog_check_name(odbc_catalog_query* q, const odbc_cat_arg& catalog) {
    if (!catalog.given || (q->setup.options & ODBC_OPTION_PREVENT_NOT_CAPABLE) != 0) return true;
    (void)odbc_diag_post_state(q->owner, ODBC_HYC00);
    return false;
}

SQLRETURN odbc_catalog_run(odbc_catalog_query* q, bool quoted_identifier) {
    odbc_stmt* stmt = q->stmt;
    // A failure while building skips the execution, but the clean-up below still runs and the
    // failure's code is returned.
    if (q->ok() && q->text.text != nullptr) {
        odbc_dbc* dbc = odbc_handle_dbc(stmt);
        bool switched = false;
        // The texts double-quote names that are also keywords, such as "default", and with the
        // option Off the server would read those as strings. Version 5.5.4 is 5504 and is asked;
        // 4.9.2 is 4902 and is not.
        if (quoted_identifier && q->setup.server_version >= 5000) {
            char value[kOptionValueSize] = {};
            // If the option cannot be read or set, the query runs anyway. The flag records a
            // change that succeeded, so an option that was already On is not turned Off
            // afterwards.
            if (odbc_req_get_option(dbc, kQuotedIdentifier, value, sizeof value) >= 0 &&
                strncasecmp(value, "OFF", 3) == 0)
                switched = odbc_req_set_option(dbc, kQuotedIdentifier, "ON") >= 0;
        }
        (void)odbc_stmt_exec_direct(stmt, reinterpret_cast<const SQLCHAR*>(q->text.text),
                                    static_cast<SQLINTEGER>(q->text.length));
        // Back whatever the execution returned: the connection's other
        // statements rely on the option as the application left it.
        if (switched) (void)odbc_req_set_option(dbc, kQuotedIdentifier, "OFF");
    }
    odbc_strbuf_free(&q->text);
    const SQLRETURN r = stmt->return_code;
    odbc_stmt_leave(stmt);
    return r;
}

// ---- Building blocks ----

void odbc_cat_table_cols(odbc_catalog_query* q) {
    // The setup picks the aliases, not the values. The text using these columns must name
    // SYSUSERPERMS and SYSTABLE in its own FROM.
    const bool v3 = q->setup.odbc3;
    q->select({"cast(NULL AS CHAR(128)) AS ", v3 ? "TABLE_CAT" : "TABLE_QUALIFIER"});
    q->select({"SYSUSERPERMS.user_name AS ", v3 ? "TABLE_SCHEM" : "TABLE_OWNER"});
    q->select({"SYSTABLE.table_name AS TABLE_NAME"});
}

// An "if" without an else yields NULL when false, so coalesce returns the code of the first arm
// that matches. For 'numeric' the arms before it give NULL and the result is 2.
void odbc_cat_type_code(odbc_catalog_query* q, bool verbose) {
    q->cat({"cast(coalesce("});
    if (verbose)
        q->cat({"if (domain_name='date' or domain_name='time' or domain_name='timestamp') then 9 endif,"});
    else
        q->cat({"if domain_name='date' then 9 endif,if domain_name='time' then 10 endif,if "
                "domain_name='timestamp' then 11 endif,"});
    // Each arm ends in a comma, so the optional char arm and the final 12 can follow directly. The
    // patterns with a leading % also take the unsigned variants, such as 'unsigned smallint'.
    q->cat({"if domain_name='binary' then -2 endif,if domain_name='varbinary' then -3 endif,if "
            "domain_name='double' then 8 endif,if domain_name='float' then 7 endif,if (domain_name='integer' or "
            "domain_name='unsigned int') then 4 endif,if (domain_name='long binary' or domain_name like 'java%') "
            "then -4 endif,if domain_name='long varchar' then -1 endif,if domain_name='numeric' then 2 endif,if "
            "domain_name='decimal' then 3 endif,if domain_name like '%smallint' then 5 endif,if "
            "domain_name='tinyint' then -6 endif,if domain_name like '%bigint' then -5 endif,if domain_name='bit' "
            "then -7 endif,if domain_name='uniqueidentifier' then -11 endif,"});
    // Either setting adds the arm; without it 'char' falls through to 12, as 'varchar' does.
    if (q->setup.char_as_char || (q->setup.options & ODBC_OPTION_GET_TYPE_INFO_CHAR) != 0)
        q->cat({"if domain_name='char' then 1 endif,"});
    q->cat({"12) AS smallint)"});
}

void odbc_cat_sqltype_cols(odbc_catalog_query* q) {
    q->begin_select();
    odbc_cat_type_code(q, true);
    q->cat({"AS SQL_DATA_TYPE"});
    // There is no fallback value here, so domains other than these three get NULL.
    q->select({"cast(coalesce(if domain_name='date' then 9 endif,if domain_name='time' then 10 endif,if "
               "domain_name='timestamp' then 11 endif) AS smallint) AS SQL_DATETIME_SUB"});
}

namespace {

// "(select " expression " from SYS.SYSDOMAIN where domain_id=" T
// ".domain_id) AS " name, the expression already appended by the caller
// between the two halves.
void domain_item_head(odbc_catalog_query* q) {
    // Head and tail must be used as a pair: the head opens a parenthesis that the tail closes. The
    // tail ties the subquery to the outer row by domain_id, so the outer text needs no join to
    // SYSDOMAIN.
    q->begin_select();
    q->cat({"(select "});
}

void domain_item_tail(odbc_catalog_query* q, const char* table, const char* name) {
    q->cat({" from SYS.SYSDOMAIN where domain_id=", table, ".domain_id) AS ", name});
}

// The date and time arms of a domain's size, buffer length and digits by
// the one rule (odbc_types.h), each ending in a comma. A column keeps the
// digits of its fraction in its scale; a scale outside 1 to 9 says none,
// which is the server's own (as a narrow described width is).
struct datetime_arms {
    // The buffers are sized for the short system table names passed in. With SYSPROCPARM the
    // fraction expression takes about 90 characters, and size holds it twice. snprintf would cut a
    // longer text without an error and leave broken SQL, so check the sizes when changing a
    // format.
    char size[512];
    char date_length[64];
    char time_length[128];
    char digits[256];
};

void datetime_arms_of(const char* table, datetime_arms* a) {
    char fraction[160];
    // Scale 3 yields 3, while 0 or 12 yields the server's default digit count. The server
    // evaluates this for each row.
    snprintf(fraction, sizeof fraction, "(if %s.scale > 0 and %s.scale < 10 then %s.scale else %d endif)", table,
             table, table, ODBC_SERVER_FRACTION_DIGITS);
    const odbc_datetime_sizes date = odbc_datetime_sizes_of(odbc_datetime_kind::date, 0);
    // With a digit the text has its point too.
    const odbc_datetime_sizes time = odbc_datetime_sizes_of(odbc_datetime_kind::time, 1);
    const odbc_datetime_sizes stamp = odbc_datetime_sizes_of(odbc_datetime_kind::timestamp, 1);
    // The sizes were taken with one digit, so subtracting 1 leaves the length up to and including
    // the point, and the row's digits are added by the server. If a time with one digit is 10 long
    // (hh:mm:ss.f), 9 remains and scale 3 makes 12.
    snprintf(a->size, sizeof a->size,
             "if domain_name = 'date' then %lu endif,if domain_name = 'time' then %lu+%s endif,if domain_name = "
             "'timestamp' then %lu+%s endif,",
             static_cast<unsigned long>(date.column_size), static_cast<unsigned long>(time.column_size - 1), fraction,
             static_cast<unsigned long>(stamp.column_size - 1), fraction);
    snprintf(a->date_length, sizeof a->date_length, "if domain_name='date' then %ld endif,",
             static_cast<long>(date.octet_length));
    snprintf(a->time_length, sizeof a->time_length,
             "if domain_name='time' then %ld endif,if domain_name='timestamp' then %ld endif,",
             static_cast<long>(time.octet_length), static_cast<long>(stamp.octet_length));
    snprintf(a->digits, sizeof a->digits, "if (domain_name='time' or domain_name='timestamp') then %s endif,",
             fraction);
}

}  // namespace

// Appends five select items in a fixed order. Applications may bind result columns by number, so
// reordering them would shift the result set even though the aliases stay right.
void odbc_cat_domain_cols(odbc_catalog_query* q, const char* table) {
    const bool v3 = q->setup.odbc3;
    datetime_arms dt;
    datetime_arms_of(table, &dt);
    domain_item_head(q);
    odbc_cat_type_code(q, false);
    domain_item_tail(q, table, "DATA_TYPE");

    domain_item_head(q);
    q->cat({"domain_name"});
    domain_item_tail(q, table, "TYPE_NAME");

    domain_item_head(q);
    // Domains without an arm use their declared width, so a varchar of width 30 reports 30.
    q->cat({"cast(coalesce(if domain_name = 'tinyint' then 3 endif,if domain_name = 'smallint' then 5 endif,if "
            "domain_name = 'integer' then 10 endif,if domain_name = 'float' then 7 endif,if domain_name = 'double' "
            "then 15 endif,",
            dt.size,
            "if domain_name = 'uniqueidentifier' then 36 endif,if (domain_name like "
            "'long%' or domain_name like 'java%') then 2000000000 endif,Width) AS integer)"});
    // PRECISION is a reserved word in SQL, hence the quotes around the ODBC 2 alias.
    domain_item_tail(q, table, v3 ? "COLUMN_SIZE" : "\"PRECISION\"");

    domain_item_head(q);
    // The 2 extra bytes hold a sign and a decimal point: numeric of width 10 needs 12 as text.
    q->cat({"cast(coalesce(", dt.date_length,
            "if (domain_name='numeric' or domain_name='decimal') then Width + 2 endif,", dt.time_length,
            "if domain_name='uniqueidentifier' then 36 endif,Width) AS integer)"});
    domain_item_tail(q, table, v3 ? "BUFFER_LENGTH" : "LENGTH");

    domain_item_head(q);
    // Without a final fallback, domains with no arm, such as varchar or date, get NULL for "no
    // digits".
    q->cat({"cast(coalesce(if (domain_name='numeric' or domain_name='decimal') then SCALE endif,", dt.digits,
            "if domain_name in ('smallint','integer','tinyint') then 0 endif)AS smallint)"});
    domain_item_tail(q, table, v3 ? "DECIMAL_DIGITS" : "SCALE");
}

// With a table, the domain is looked up in a subquery for each row; without one, domain_name must
// come from the caller's own FROM.
void odbc_cat_radix_col(odbc_catalog_query* q, const char* type_word, const char* table) {
    const char* name = q->setup.odbc3 ? "NUM_PREC_RADIX" : "RADIX";
    q->begin_select();
    if (table != nullptr) q->cat({"(select "});
    // The cast is left open here and closed by the first parenthesis of either branch below. The
    // pattern '%int%' covers tinyint, smallint and 'unsigned int' alike; character and date
    // domains match neither arm and get NULL.
    q->cat({"cast(coalesce(if domain_name='double' or domain_name='float' then 2 endif,if (domain_name like "
            "'%int%' or domain_name='bit' or domain_name='numeric' or domain_name='decimal') then 10 endif ) AS ",
            type_word});
    if (table != nullptr)
        q->cat({")", " from SYS.SYSDOMAIN where domain_id=", table, ".domain_id) AS ", name});
    else
        q->cat({") AS ", name});
}

void odbc_cat_remarks_col(odbc_catalog_query* q, const char* table) {
    q->select({"cast(", table, ".remarks as VARCHAR(254)) AS REMARKS"});
}

void odbc_cat_default_col(odbc_catalog_query* q, const char* table) {
    // The column name is a keyword and must stay double-quoted, so a text with this item depends
    // on Quoted_identifier being On when it runs.
    q->select({"cast(if ", table, ".\"default\" is null then 'NULL' else ", table,
               ".\"default\" endif as varchar(254)) as COLUMN_DEF"});
}

void odbc_cat_octet_length_col(odbc_catalog_query* q, const char* table) {
    // This reads SYSDOMAIN directly, so unlike odbc_cat_domain_cols it needs that table joined in
    // the caller's FROM. A varchar of width 40 gives 40; domains outside the listed ones give
    // NULL.
    q->select({"cast(coalesce(if SYSDOMAIN.domain_name like 'long%' then 2000000000 endif,if SYSDOMAIN.domain_name "
               "= 'uniqueidentifier' then 36 endif,if (SYSDOMAIN.domain_name='char' or "
               "SYSDOMAIN.domain_name='varchar' or SYSDOMAIN.domain_name='binary' or "
               "SYSDOMAIN.domain_name='varbinary') then ",
               table, ".width endif) as ", "integer", ") as CHAR_OCTET_LENGTH"});
}

void odbc_cat_like(odbc_catalog_query* q, const char* column, const odbc_cat_arg& value) {
    if (value.text == nullptr || !value.given) return;
    q->begin_where();
    // Tested first, so with SQL_ATTR_METADATA_ID the value is compared as it is, with no wildcards
    // and no lowering, even on a case-sensitive database.
    if (q->setup.metadata_id) {
        q->cat({column, " = "});
        q->literal(value.text, value.length);
    } else if (q->setup.case_sensitive) {
        // Lowering leaves %, _ and ~ unchanged, so the pattern keeps its meaning. The value my_tab
        // also matches myXtab, while my~_tab matches just my_tab.
        q->cat({"LOWER(", column, ") LIKE LOWER( "});
        q->literal(value.text, value.length);
        q->cat({" ) ESCAPE '~'"});
    } else {
        q->cat({column, " LIKE "});
        q->literal(value.text, value.length);
        q->cat({" ESCAPE '~'"});
    }
}

// Wildcards have no meaning here: a_b matches the name a_b and not axb. An empty value adds no
// condition at all, so the query is then not narrowed by this column.
void odbc_cat_equal(odbc_catalog_query* q, const char* column, const odbc_cat_arg& value) {
    if (value.text == nullptr || value.length == 0) return;
    q->begin_where();
    if (q->setup.case_sensitive) {
        q->cat({"LOWER(", column, ") = LOWER( "});
        q->literal(value.text, value.length);
        q->cat({" )"});
    } else {
        q->cat({column, " = "});
        q->literal(value.text, value.length);
    }
}
