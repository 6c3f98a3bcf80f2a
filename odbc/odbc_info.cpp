// SQLGetInfo: one table of every info type the driver answers, with its
// kind and constant answer, and the few answers worked out from the
// connection: its data source name and handles, the driver version, the
// server's product name and version, four values the server is asked for,
// the identifier quote from the connection's Quoted_identifier option, the
// scalar-function masks of older servers and the answers that follow the
// data source's KeysInSQLStatistics and VBRDO options.
#include "odbc/odbc_info.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "odbc/odbc_handle.h"
#include "odbc/odbc_catalog.h"
#include "odbc/odbc_query.h"
#include "odbc/odbc_request.h"
#include "utils/ut_version.h"

namespace {

// Data source options read here (odbc_keywords.h; the catalog's in
// odbc_catalog.h).
constexpr uint32_t kVbrdo = 0x20;

// Servers from this version on have the full scalar-function sets.
constexpr uint32_t kFullFunctionsVersion = 5000;

// Server values are cut to this many characters.
constexpr size_t kServerValueSize = 129;

// Adjacent literals join into one string, so each piece but the last must end in its own comma.
// Without it the last word of one line and the first of the next would run together as a single
// keyword.
constexpr char kKeywords[] =
    "add,aes_decrypt,all,alter,and,any,as,asc,backup,begin,between,bigint,binary,bit,bottom,break,by,call,"
    "capability,cascade,case,cast,char,char_convert,character,check,checkpoint,close,comment,commit,conflict,"
    "connect,constraint,contains,continue,convert,create,cross,cube,current,current_timestamp,current_user,"
    "cursor,date,dbspace,deallocate,dec,decimal,declare,default,delete,deleting,desc,distinct,do,double,drop,"
    "dynamic,else,elseif,encrypted,end,endif,escape,except,exception,exec,execute,existing,exists,externlogin,"
    "fetch,first,float,for,force,foreign,forward,from,full,goto,grant,group,having,holdlock,identified,if,in,"
    "index,index_lparen,inner,inout,insensitive,insert,inserting,install,instead,integer,integrated,intersect,"
    "into,zenda,is,isolation,join,key,lateral,left,like,lock,login,long,match,membership,message,mode,modify,"
    "natural,new,no,noholdlock,not,notify,null,numeric,of,off,on,open,option,options,or,order,others,out,"
    "outer,over,passthrough,precision,prepare,primary,print,privileges,proc,procedure,publication,raiserror,"
    "readtext,real,reference,references,release,remote,remove,rename,reorganize,resource,restore,restrict,"
    "return,revoke,right,rollback,rollup,save,savepoint,scroll,select,sensitive,session,set,setuser,share,"
    "smallint,some,sqlcode,sqlstate,start,stop,subtrans,subtransaction,synchronize,syntax_error,table,"
    "temporary,then,time,timestamp,tinyint,to,top,trigger,truncate,tsequal,unbounded,union,unique,"
    "uniqueidentifier,unknown,unsigned,update,updating,user,using,validate,values,varbinary,varchar,variable,"
    "varying,view,wait,waitfor,when,where,while,window,with,with_cube,with_lparen,with_rollup,within,work,"
    "writetext";

// How an answer is found beside its constant.
enum class source : uint8_t {
    // The row's own value or text is the answer. The SQL_DRIVER_HLIB row also uses it with the
    // handle kind, which leaves the pointer answer at 0.
    constant,
    data_source_name,
    hdbc,
    henv,
    caller_handle,  // HSTMT, HDESC: the value the caller put in the buffer
    driver_version,
    dbms_name,
    dbms_version,
    server_name,
    database_name,
    user_name,
    collation,
    quote_char,
    numeric_functions,
    string_functions,
    timedate_functions,
    outer_joins,
    txn_capable,
    catalog_separator,
    catalog_location,
};

// One answer of the table. The kind decides how the answer is written out, and the source decides
// whether the constant here stands or a case in odbc_get_info replaces it.
struct info_row {
    SQLUSMALLINT type;
    odbc_info_kind kind;
    // A 16-bit row is narrowed when it is written, so its value has to stay within 65535.
    uint32_t value;    // integer answers
    // Null in integer, handle and worked rows. A worked text row therefore needs a case that sets
    // the text before it is copied out.
    const char* text;  // constant texts
    source from;
};

constexpr info_row n16(SQLUSMALLINT type, uint32_t value) {
    return {type, ODBC_INFO_U16, value, nullptr, source::constant};
}
constexpr info_row n32(SQLUSMALLINT type, uint32_t value) {
    return {type, ODBC_INFO_U32, value, nullptr, source::constant};
}
// Keeps the pointer and copies nothing, so the text must live as long as the table, as string
// literals and kKeywords do.
constexpr info_row txt(SQLUSMALLINT type, const char* text) {
    return {type, ODBC_INFO_TEXT, 0, text, source::constant};
}
// The 0 and the null are only placeholders. The source given here must have a case in
// odbc_get_info's first switch, or the placeholder itself becomes the answer.
constexpr info_row worked(SQLUSMALLINT type, odbc_info_kind kind, source from) {
    return {type, kind, 0, nullptr, from};
}

// Shared by the exact and approximate number types and by SQL_CONVERT_BIT, so a change here alters
// all of those rows at once.
constexpr uint32_t kConvertNumber = 0xE47FFF;
// Shared by the three binary types and by SQL_CONVERT_GUID.
constexpr uint32_t kConvertBinary = 0x1E40F01;
// Shared by the character types, the wide ones included, so narrow and wide text report the same
// conversions.
constexpr uint32_t kConvertChar = 0x1E7FFFF;

// Row order carries no meaning, except that a second row for the same type would never be reached.
// The kind must match the width ODBC gives the type: 16-bit and 32-bit answers are written as 2
// and 4 bytes without looking at the caller's buffer length.
constexpr info_row kInfo[] = {
    n16(SQL_MAX_DRIVER_CONNECTIONS, 0),
    n16(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
    worked(SQL_DATA_SOURCE_NAME, ODBC_INFO_TEXT, source::data_source_name),
    worked(SQL_DRIVER_HDBC, ODBC_INFO_HANDLE, source::hdbc),
    worked(SQL_DRIVER_HENV, ODBC_INFO_HANDLE, source::henv),
    worked(SQL_DRIVER_HSTMT, ODBC_INFO_HANDLE, source::caller_handle),
    txt(SQL_DRIVER_NAME, "Quenmar Teralwyn"),
    worked(SQL_DRIVER_VER, ODBC_INFO_TEXT, source::driver_version),
    n32(SQL_FETCH_DIRECTION, 0xBF),
    n16(SQL_ODBC_API_CONFORMANCE, 2),
    txt(SQL_ODBC_VER, "03.51.0000"),
    txt(SQL_ROW_UPDATES, "Y"),
    n16(SQL_ODBC_SAG_CLI_CONFORMANCE, 1),
    worked(SQL_SERVER_NAME, ODBC_INFO_TEXT, source::server_name),
    txt(SQL_SEARCH_PATTERN_ESCAPE, "~"),
    n16(SQL_ODBC_SQL_CONFORMANCE, 2),
    worked(SQL_DATABASE_NAME, ODBC_INFO_TEXT, source::database_name),
    worked(SQL_DBMS_NAME, ODBC_INFO_TEXT, source::dbms_name),
    worked(SQL_DBMS_VER, ODBC_INFO_TEXT, source::dbms_version),
    txt(SQL_ACCESSIBLE_TABLES, "N"),
    txt(SQL_ACCESSIBLE_PROCEDURES, "N"),
    txt(SQL_PROCEDURES, "Y"),
    n16(SQL_CONCAT_NULL_BEHAVIOR, 0),
    n16(SQL_CURSOR_COMMIT_BEHAVIOR, 2),
    n16(SQL_CURSOR_ROLLBACK_BEHAVIOR, 2),
    txt(SQL_DATA_SOURCE_READ_ONLY, "N"),
    n32(SQL_DEFAULT_TXN_ISOLATION, 1),
    txt(SQL_EXPRESSIONS_IN_ORDERBY, "Y"),
    n16(SQL_IDENTIFIER_CASE, 4),
    worked(SQL_IDENTIFIER_QUOTE_CHAR, ODBC_INFO_TEXT, source::quote_char),
    n16(SQL_MAX_COLUMN_NAME_LEN, 128),
    n16(SQL_MAX_CURSOR_NAME_LEN, 128),
    n16(SQL_MAX_SCHEMA_NAME_LEN, 128),
    n16(SQL_MAX_PROCEDURE_NAME_LEN, 128),
    n16(SQL_MAX_CATALOG_NAME_LEN, 0),
    n16(SQL_MAX_TABLE_NAME_LEN, 128),
    txt(SQL_MULT_RESULT_SETS, "Y"),
    txt(SQL_MULTIPLE_ACTIVE_TXN, "Y"),
    worked(SQL_OUTER_JOINS, ODBC_INFO_TEXT, source::outer_joins),
    txt(SQL_SCHEMA_TERM, "Creator"),
    txt(SQL_PROCEDURE_TERM, "Procedure"),
    worked(SQL_CATALOG_NAME_SEPARATOR, ODBC_INFO_TEXT, source::catalog_separator),
    txt(SQL_CATALOG_TERM, ""),
    n32(SQL_SCROLL_CONCURRENCY, 0xF),
    n32(SQL_SCROLL_OPTIONS, 0x1F),
    txt(SQL_TABLE_TERM, "Table"),
    worked(SQL_TXN_CAPABLE, ODBC_INFO_U16, source::txn_capable),
    worked(SQL_USER_NAME, ODBC_INFO_TEXT, source::user_name),
    n32(SQL_CONVERT_FUNCTIONS, 3),
    worked(SQL_NUMERIC_FUNCTIONS, ODBC_INFO_U32, source::numeric_functions),
    worked(SQL_STRING_FUNCTIONS, ODBC_INFO_U32, source::string_functions),
    n32(SQL_SYSTEM_FUNCTIONS, 7),
    worked(SQL_TIMEDATE_FUNCTIONS, ODBC_INFO_U32, source::timedate_functions),
    n32(SQL_CONVERT_BIGINT, kConvertNumber),
    n32(SQL_CONVERT_BINARY, kConvertBinary),
    n32(SQL_CONVERT_BIT, kConvertNumber),
    n32(SQL_CONVERT_CHAR, kConvertChar),
    n32(SQL_CONVERT_DATE, 0xE68F01),
    n32(SQL_CONVERT_DECIMAL, kConvertNumber),
    n32(SQL_CONVERT_DOUBLE, kConvertNumber),
    n32(SQL_CONVERT_FLOAT, kConvertNumber),
    n32(SQL_CONVERT_INTEGER, kConvertNumber),
    n32(SQL_CONVERT_LONGVARCHAR, kConvertChar),
    n32(SQL_CONVERT_NUMERIC, kConvertNumber),
    n32(SQL_CONVERT_REAL, kConvertNumber),
    n32(SQL_CONVERT_SMALLINT, kConvertNumber),
    n32(SQL_CONVERT_TIME, 0xE70F01),
    n32(SQL_CONVERT_TIMESTAMP, 0xE78F01),
    n32(SQL_CONVERT_TINYINT, kConvertNumber),
    n32(SQL_CONVERT_VARBINARY, kConvertBinary),
    n32(SQL_CONVERT_VARCHAR, kConvertChar),
    n32(SQL_CONVERT_LONGVARBINARY, kConvertBinary),
    n32(SQL_TXN_ISOLATION_OPTION, 0xF),
    txt(SQL_INTEGRITY, "Y"),
    n16(SQL_CORRELATION_NAME, 2),
    n16(SQL_NON_NULLABLE_COLUMNS, 1),
    {SQL_DRIVER_HLIB, ODBC_INFO_HANDLE, 0, nullptr, source::constant},
    txt(SQL_DRIVER_ODBC_VER, "03.51"),
    n32(SQL_LOCK_TYPES, 3),
    n32(SQL_POS_OPERATIONS, 0x1F),
    n32(SQL_POSITIONED_STATEMENTS, 7),
    n32(SQL_GETDATA_EXTENSIONS, 0xF),
    n32(SQL_BOOKMARK_PERSISTENCE, 0x5A),
    n32(SQL_STATIC_SENSITIVITY, 4),
    n16(SQL_FILE_USAGE, 0),
    n16(SQL_NULL_COLLATION, 1),
    n32(SQL_ALTER_TABLE, 3),
    txt(SQL_COLUMN_ALIAS, "Y"),
    n16(SQL_GROUP_BY, 2),
    txt(SQL_KEYWORDS, kKeywords),
    txt(SQL_ORDER_BY_COLUMNS_IN_SELECT, "N"),
    n32(SQL_SCHEMA_USAGE, 0x1F),
    n32(SQL_CATALOG_USAGE, 0),
    n16(SQL_QUOTED_IDENTIFIER_CASE, 4),
    txt(SQL_SPECIAL_CHARACTERS, "@$#"),
    n32(SQL_SUBQUERIES, 0x1F),
    n32(SQL_UNION, 3),
    n16(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    n16(SQL_MAX_COLUMNS_IN_INDEX, 0),
    n16(SQL_MAX_COLUMNS_IN_ORDER_BY, 0),
    n16(SQL_MAX_COLUMNS_IN_SELECT, 0),
    n16(SQL_MAX_COLUMNS_IN_TABLE, 0),
    n32(SQL_MAX_INDEX_SIZE, 0),
    txt(SQL_MAX_ROW_SIZE_INCLUDES_LONG, "Y"),
    n32(SQL_MAX_ROW_SIZE, 0x7FFFFFFF),
    n32(SQL_MAX_STATEMENT_LEN, 0),
    n16(SQL_MAX_TABLES_IN_SELECT, 0),
    n16(SQL_MAX_USER_NAME_LEN, 128),
    n32(SQL_MAX_CHAR_LITERAL_LEN, 0),
    n32(SQL_TIMEDATE_ADD_INTERVALS, 0),
    n32(SQL_TIMEDATE_DIFF_INTERVALS, 0),
    txt(SQL_NEED_LONG_DATA_LEN, "N"),
    n32(SQL_MAX_BINARY_LITERAL_LEN, 0),
    txt(SQL_LIKE_ESCAPE_CLAUSE, "Y"),
    worked(SQL_CATALOG_LOCATION, ODBC_INFO_U16, source::catalog_location),
    n32(SQL_OJ_CAPABILITIES, 0x7F),
    n16(SQL_ACTIVE_ENVIRONMENTS, 0),
    n32(SQL_ALTER_DOMAIN, 0),
    n32(SQL_SQL_CONFORMANCE, 1),
    n32(SQL_DATETIME_LITERALS, 7),
    n32(SQL_BATCH_ROW_COUNT, 6),
    n32(SQL_BATCH_SUPPORT, 7),
    n32(SQL_CONVERT_WCHAR, kConvertChar),
    n32(SQL_CONVERT_INTERVAL_DAY_TIME, 0),
    n32(SQL_CONVERT_INTERVAL_YEAR_MONTH, 0),
    n32(SQL_CONVERT_WLONGVARCHAR, kConvertChar),
    n32(SQL_CONVERT_WVARCHAR, kConvertChar),
    n32(SQL_CREATE_ASSERTION, 0),
    n32(SQL_CREATE_CHARACTER_SET, 0),
    n32(SQL_CREATE_COLLATION, 0),
    n32(SQL_CREATE_DOMAIN, 7),
    n32(SQL_CREATE_SCHEMA, 3),
    n32(SQL_CREATE_TABLE, 0x161D),
    n32(SQL_CREATE_TRANSLATION, 0),
    n32(SQL_CREATE_VIEW, 3),
    worked(SQL_DRIVER_HDESC, ODBC_INFO_HANDLE, source::caller_handle),
    n32(SQL_DROP_ASSERTION, 0),
    n32(SQL_DROP_CHARACTER_SET, 0),
    n32(SQL_DROP_COLLATION, 0),
    n32(SQL_DROP_DOMAIN, 1),
    n32(SQL_DROP_SCHEMA, 0),
    n32(SQL_DROP_TABLE, 7),
    n32(SQL_DROP_TRANSLATION, 0),
    n32(SQL_DROP_VIEW, 1),
    n32(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0x1FFC7),
    n32(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0x2053),
    n32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0x1FFC1),
    n32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 0x2053),
    n32(SQL_INDEX_KEYWORDS, 3),
    n32(SQL_INFO_SCHEMA_VIEWS, 0),
    n32(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0xFFFCF),
    n32(SQL_KEYSET_CURSOR_ATTRIBUTES2, 0x206F),
    n32(SQL_ODBC_INTERFACE_CONFORMANCE, 3),
    n32(SQL_PARAM_ARRAY_ROW_COUNTS, 1),
    n32(SQL_PARAM_ARRAY_SELECTS, 1),
    n32(SQL_SQL92_DATETIME_FUNCTIONS, 7),
    n32(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0xF),
    n32(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0xF),
    n32(SQL_SQL92_GRANT, 0x1610),
    n32(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0),
    n32(SQL_SQL92_PREDICATES, 0x2E07),
    n32(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0x152),
    n32(SQL_SQL92_REVOKE, 0x5800),
    n32(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 0),
    n32(SQL_SQL92_STRING_FUNCTIONS, 0xEF),
    n32(SQL_SQL92_VALUE_EXPRESSIONS, 0xF),
    n32(SQL_STANDARD_CLI_CONFORMANCE, 3),
    n32(SQL_STATIC_CURSOR_ATTRIBUTES1, 0xFFFCF),
    n32(SQL_STATIC_CURSOR_ATTRIBUTES2, 0x2003),
    n32(SQL_AGGREGATE_FUNCTIONS, 0x40),
    n32(SQL_DDL_INDEX, 3),
    n32(SQL_INSERT_STATEMENT, 7),
    n32(SQL_CONVERT_GUID, kConvertBinary),
    txt(SQL_XOPEN_CLI_YEAR, "1995"),
    n32(SQL_CURSOR_SENSITIVITY, 2),
    txt(SQL_DESCRIBE_PARAMETER, "N"),
    txt(SQL_CATALOG_NAME, "N"),
    worked(SQL_COLLATION_SEQ, ODBC_INFO_TEXT, source::collation),
    n16(SQL_MAX_IDENTIFIER_LEN, 128),
    n32(SQL_ASYNC_MODE, 0),
    n32(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
};

// A scan from the first row, where the first match wins. The result points into the constant
// table, so it stays valid and must not be freed.
const info_row* find_row(SQLUSMALLINT type) {
    for (const info_row& row : kInfo)
        if (row.type == type) return &row;
    // The two callers turn this into their own answers: odbc_info_kind_of returns -1, and
    // odbc_get_info posts HY096.
    return nullptr;
}

// A connection option's value is read into this many bytes.
constexpr size_t kOptionValueSize = 20;

// "00.00.0000" with the major version added to its second character and
// the patch level to its last.
void driver_version(char (&out)[11]) {
    // The parameter is a reference to an array, so sizeof gives 11: ten characters and the closing
    // NUL. With a plain pointer it would give the pointer's size.
    memcpy(out, "00.00.0000", sizeof out);
    // The top byte of the packed version is added to the character '0', so the result is a digit
    // for majors 0 to 9. A packed value of 0x02030000 gives 02.00.0003 once the next line has run.
    out[1] = static_cast<char>(out[1] + (ZRV_VERSION_PACKED >> 24));
    // Takes only the low four bits of the second byte. The patch level has a single character
    // here, and 0 to 9 keep it a digit.
    out[9] = static_cast<char>(out[9] + ((ZRV_VERSION_PACKED >> 16) & 0xF));
}

const char* dbms_name(const odbc_dbc* dbc) {
    // Tested before the version, so an analytic server gets this name whatever its version number.
    if ((dbc->flags & ODBC_DBC_ANALYTIC_SERVER) != 0) return "Quenmar Zenda";
    // The thresholds are the last versions of the range below: 6000 and up stop here, 5000 to 5999
    // take the next name, and anything older takes the final one.
    if (dbc->server_version > 5999) return "Quenmar Teralwyn";
    if (dbc->server_version > 4999) return "Palvex SQL Teralwyn";
    return "Brenix SQL";
}

void dbms_version(const odbc_dbc* dbc, char* out, size_t size) {
    // Thousands give the major part, the hundreds digit times ten the middle part, and the last
    // two digits the end. For 12010 that is 12, 0 and 10, which prints as 12.00.0010.
    const uint32_t v = dbc->server_version;
    // Minor and patch digits as the server's version text runs them
    // together: 8105 reads 08.10.0005.
    snprintf(out, size, "%2.2u.%2.2u.%4.4u", (v - v % 1000) / 1000, (v % 1000 - v % 100) / 10, v % 100);
}

// Whether the connection's Quoted_identifier option reads Off; a read that
// fails counts as on.
bool quoting_off(odbc_dbc* dbc) {
    // Zeroed, so a read that succeeds without writing anything leaves an empty text, which
    // compares as not Off.
    char value[kOptionValueSize] = {};
    // A warning (the value cut to the buffer) is still a read.
    if (odbc_req_get_option(dbc, "Quoted_identifier", value, sizeof value) < 0) return false;
    // A value cut to the buffer may come without its NUL, and the comparison below needs one.
    value[sizeof value - 1] = '\0';
    // Only the first three letters count, in either case, so "off" and "Off" match, and so does a
    // longer value that begins with them.
    return strncasecmp(value, "OFF", 3) == 0;
}

}  // namespace

// Needs no handle and no connection. The text kind is 0, so callers have to compare the result
// with -1 and not treat 0 as a missing type.
int odbc_info_kind_of(SQLUSMALLINT info_type) {
    const info_row* row = find_row(info_type);
    return row != nullptr ? row->kind : -1;
}

// Works in three steps: check the handle, state and type; let the row's source fill number,
// pointer_value or text; then write whichever of these the row's kind calls for. A new worked
// answer needs a row, a source and a case in the first switch, while the second switch changes
// only for a new kind.
SQLRETURN odbc_get_info(SQLHDBC handle, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                        SQLSMALLINT* out_length) {
    // The connection record is not read until this has succeeded, so a rejected handle returns its
    // code without being dereferenced here.
    const SQLRETURN r = odbc_dbc_enter(handle);
    if (r != SQL_SUCCESS) return r;
    auto* dbc = static_cast<odbc_dbc*>(handle);
    // The two ODBC version texts are table constants and need no server, so they are answered
    // before connecting. The state is tested before the type, so an unknown type on an unconnected
    // handle gets 08003 and not HY096.
    if (dbc->state < ODBC_DBC_CONNECTED && info_type != SQL_ODBC_VER && info_type != SQL_DRIVER_ODBC_VER)
        return odbc_diag_post_state(dbc, ODBC_08003);
    const info_row* row = find_row(info_type);
    if (row == nullptr) return odbc_diag_post_state(dbc, ODBC_HY096);

    uint32_t number = row->value;
    // Stays 0 for SQL_DRIVER_HLIB, whose constant source has no case that sets it, and for a
    // caller's handle when the value pointer is null.
    SQLULEN pointer_value = 0;
    const char* text = row->text;
    // Declared outside the switch because text may point at it until the copy at the end of the
    // call.
    char worked_text[kServerValueSize] = {};
    // Left unset here: only the driver_version case fills it, and only that case points text at
    // it.
    char version[11];
    // Drives two answers together: when set, outer joins read "Y" and the transaction answer is 2;
    // when clear, they are "F" and 3.
    const bool keys = (dbc->driver_options & ODBC_OPTION_KEYS_IN_STATISTICS) != 0;
    // The separator and the location follow the same bit so that they agree: "." with 1, or an
    // empty text with 0.
    const bool vbrdo = (dbc->driver_options & kVbrdo) != 0;
    // Version 5000 itself counts as full, while 4999 gets the smaller masks.
    const bool full_functions = dbc->server_version >= kFullFunctionsVersion;
    // There is no default, so a source added without a case falls through silently with the row's
    // 0 or null.
    switch (row->from) {
    case source::constant: break;
    case source::data_source_name: text = odbc_slot_text(dbc, ODBC_KW_DSN); break;
    case source::hdbc: pointer_value = reinterpret_cast<SQLULEN>(dbc); break;
    // The environment is the connection's parent, and its address is what the application sees as
    // the driver's handle.
    case source::henv: pointer_value = reinterpret_cast<SQLULEN>(dbc->parent); break;
    case source::caller_handle:
        // The application's handles are the driver's: what it passed is
        // the answer.
        if (value != nullptr) memcpy(&pointer_value, value, sizeof pointer_value);
        break;
    case source::driver_version:
        driver_version(version);
        text = version;
        break;
    case source::dbms_name: text = dbms_name(dbc); break;
    case source::dbms_version:
        dbms_version(dbc, worked_text, sizeof worked_text);
        text = worked_text;
        break;
    case source::server_name:
    case source::database_name:
    case source::user_name:
    case source::collation: {
        using query = int32_t (*)(odbc_dbc*, char*, size_t);
        // The last arm has no test of its own, so any source added to the case labels above
        // without an arm here would be asked for the character set.
        const query ask = row->from == source::server_name     ? odbc_query_server_name
                          : row->from == source::database_name ? odbc_query_database_name
                          : row->from == source::user_name     ? odbc_query_current_user
                                                               : odbc_query_charset;
        // A query that fails answers an empty text and posts nothing; one
        // that warns (a value cut to the buffer) answers what it read.
        if (ask(dbc, worked_text, sizeof worked_text) < 0) worked_text[0] = '\0';
        // The buffer holds 129 bytes, so at most 128 characters survive, and the text is ended
        // even when a query filled the buffer.
        worked_text[sizeof worked_text - 1] = '\0';
        text = worked_text;
        break;
    }
    // A single space is ODBC's way of saying that quoted identifiers are not supported. Reading
    // the option may fail, and the double quote is then reported.
    case source::quote_char: text = quoting_off(dbc) ? " " : "\""; break;
    // In this and the next two masks the older servers' value is a subset of the full one: bits
    // are dropped and none are added.
    case source::numeric_functions: number = full_functions ? 0xFFFFFF : 0x9FFFF; break;
    case source::string_functions: number = full_functions ? 0xFFFFFF : 0x77FFF; break;
    case source::timedate_functions: number = full_functions ? 0x1F9FFF : 0x1FBF; break;
    case source::outer_joins: text = keys ? "Y" : "F"; break;
    case source::txn_capable: number = keys ? 2 : 3; break;
    case source::catalog_separator: text = vbrdo ? "." : ""; break;
    case source::catalog_location: number = vbrdo ? 1 : 0; break;
    }

    // An integer answer goes to a null value pointer as its length alone.
    switch (row->kind) {
    // The text is passed as NUL-terminated, so its length is measured from the text itself. This
    // is the one kind that uses buffer_length. The helper's result is dropped because the call
    // returns the connection's code at the end.
    case ODBC_INFO_TEXT:
        (void)odbc_copy_out_string(dbc, static_cast<SQLCHAR*>(value), buffer_length, out_length, text, SQL_NTS);
        break;
    case ODBC_INFO_U16: {
        // Narrowed into a variable of its own first, so that exactly two bytes are written and
        // they are the right two on any byte order. Copying bytes also asks no alignment of the
        // caller's pointer.
        const auto v = static_cast<SQLUSMALLINT>(number);
        if (value != nullptr) memcpy(value, &v, sizeof v);
        if (out_length != nullptr) *out_length = sizeof v;
        break;
    }
    case ODBC_INFO_U32: {
        const SQLUINTEGER v = number;
        if (value != nullptr) memcpy(value, &v, sizeof v);
        if (out_length != nullptr) *out_length = sizeof v;
        break;
    }
    case ODBC_INFO_HANDLE:
        // The handle is written at the full width of SQLULEN, 8 bytes on a 64-bit system, and the
        // length reported below matches it.
        if (value != nullptr) memcpy(value, &pointer_value, sizeof pointer_value);
        if (out_length != nullptr) *out_length = sizeof pointer_value;
        break;
    }
    // Returns the code held on the connection and not a fixed success, so a condition recorded
    // there while the answer was worked out or copied reaches the caller.
    return dbc->return_code;
}

// The entry point applications reach through ODBC. It adds no checks of its own: the handle, state
// and type are all tested in odbc_get_info.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
    return odbc_get_info(ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength);
}
