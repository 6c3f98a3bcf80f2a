// What the tests of the catalog texts share (catalog_text_test.cpp,
// catalog_keys_text_test.cpp): pieces of the texts written out from the
// query shapes, the arguments as an application passes them, and a
// connection and statement on a stand-in server whose item log shows each
// text.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/odbc_stmt.h"
#include "tests/odbc/server_fixture.h"

namespace catalog_test {

inline const std::string kTypeCodeTail =
    "if domain_name='binary' then -2 endif,if domain_name='varbinary' then -3 endif,if domain_name='double' then 8 "
    "endif,if domain_name='float' then 7 endif,if (domain_name='integer' or domain_name='unsigned int') then 4 "
    "endif,if (domain_name='long binary' or domain_name like 'java%') then -4 endif,if domain_name='long varchar' "
    "then -1 endif,if domain_name='numeric' then 2 endif,if domain_name='decimal' then 3 endif,if domain_name like "
    "'%smallint' then 5 endif,if domain_name='tinyint' then -6 endif,if domain_name like '%bigint' then -5 endif,if "
    "domain_name='bit' then -7 endif,if domain_name='uniqueidentifier' then -11 endif,";

inline std::string type_code(bool verbose, bool with_char) {
    return std::string("cast(coalesce(") +
           (verbose ? "if (domain_name='date' or domain_name='time' or domain_name='timestamp') then 9 endif,"
                    : "if domain_name='date' then 9 endif,if domain_name='time' then 10 endif,if "
                      "domain_name='timestamp' then 11 endif,") +
           kTypeCodeTail + (with_char ? "if domain_name='char' then 1 endif," : "") + "12) AS smallint)";
}

// The ODBC 3 names and their ODBC 2 forms; `more` adds the text's own.
using Renames = std::vector<std::pair<std::string, std::string>>;
inline std::string odbc2_names(std::string text, const Renames& more = {}) {
    Renames names = {{"AS TABLE_CAT", "AS TABLE_QUALIFIER"}, {"AS TABLE_SCHEM", "AS TABLE_OWNER"},
                     {"AS COLUMN_SIZE", "AS \"PRECISION\""},  {"AS BUFFER_LENGTH", "AS LENGTH"},
                     {"AS DECIMAL_DIGITS", "AS SCALE"},       {"AS NUM_PREC_RADIX", "AS RADIX"}};
    names.insert(names.end(), more.begin(), more.end());
    for (const auto& [from, to] : names)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

inline std::string domain_item(const std::string& expression, const std::string& name, const std::string& table) {
    return "(select " + expression + " from SYS.SYSDOMAIN where domain_id=" + table + ".domain_id) AS " + name;
}

// The digits of a time's or timestamp's fraction: the column's scale when
// it gives some, else the server's six.
inline std::string fraction(const std::string& table) {
    return "(if " + table + ".scale > 0 and " + table + ".scale < 10 then " + table + ".scale else 6 endif)";
}

// DATA_TYPE, TYPE_NAME, size, length and scale of the domain of `table`'s
// rows (ODBC 3 names), with a leading comma each.
inline std::string domain_cols(const std::string& table, bool with_char = false) {
    return "," + domain_item(type_code(false, with_char), "DATA_TYPE", table) + "," +
           domain_item("domain_name", "TYPE_NAME", table) + "," +
           domain_item("cast(coalesce(if domain_name = 'tinyint' then 3 endif,if domain_name = 'smallint' then 5 "
                       "endif,if domain_name = 'integer' then 10 endif,if domain_name = 'float' then 7 endif,if "
                       "domain_name = 'double' then 15 endif,if domain_name = 'date' then 10 endif,if domain_name = "
                       "'time' then 9+" +
                           fraction(table) + " endif,if domain_name = 'timestamp' then 20+" + fraction(table) +
                           " endif,if domain_name = 'uniqueidentifier' then 36 endif,if (domain_name like 'long%' or "
                           "domain_name like 'java%') then 2000000000 endif,Width) AS integer)",
                       "COLUMN_SIZE", table) +
           "," +
           domain_item("cast(coalesce(if domain_name='date' then 6 endif,if (domain_name='numeric' or "
                       "domain_name='decimal') then Width + 2 endif,if domain_name='time' then 6 endif,if "
                       "domain_name='timestamp' then 16 endif,if domain_name='uniqueidentifier' then 36 endif,Width) "
                       "AS integer)",
                       "BUFFER_LENGTH", table) +
           "," +
           domain_item("cast(coalesce(if (domain_name='numeric' or domain_name='decimal') then SCALE endif,if "
                       "(domain_name='time' or domain_name='timestamp') then " + fraction(table) +
                       " endif,if domain_name in ('smallint','integer','tinyint') then 0 endif)AS smallint)",
                       "DECIMAL_DIGITS", table);
}

// The radix of `table`'s rows' domain as a smallint.
inline std::string radix_col(const std::string& table) {
    return ",(select cast(coalesce(if domain_name='double' or domain_name='float' then 2 endif,if (domain_name like "
           "'%int%' or domain_name='bit' or domain_name='numeric' or domain_name='decimal') then 10 endif ) AS "
           "smallint) from SYS.SYSDOMAIN where domain_id=" +
           table + ".domain_id) AS NUM_PREC_RADIX";
}

// SQL_DATA_TYPE and SQL_DATETIME_SUB, with a leading comma.
inline std::string sqltype_cols(bool with_char = false) {
    return "," + type_code(true, with_char) +
           "AS SQL_DATA_TYPE,cast(coalesce(if domain_name='date' then 9 endif,if domain_name='time' then 10 endif,if "
           "domain_name='timestamp' then 11 endif) AS smallint) AS SQL_DATETIME_SUB";
}

// CHAR_OCTET_LENGTH of `table`'s rows, with a leading comma.
inline std::string octet_length_col(const std::string& table) {
    return ",cast(coalesce(if SYSDOMAIN.domain_name like 'long%' then 2000000000 endif,if SYSDOMAIN.domain_name = "
           "'uniqueidentifier' then 36 endif,if (SYSDOMAIN.domain_name='char' or SYSDOMAIN.domain_name='varchar' or "
           "SYSDOMAIN.domain_name='binary' or SYSDOMAIN.domain_name='varbinary') then " +
           table + ".width endif) as integer) as CHAR_OCTET_LENGTH";
}


// A text argument: its bytes and the length passed.
struct Arg {
    const char* text = nullptr;
    SQLSMALLINT length = SQL_NTS;
};
inline const Arg kNone{};
inline Arg nts(const char* t) { return {t, SQL_NTS}; }
inline SQLCHAR* chars(const Arg& a) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(a.text)); }

class CatalogTexts : public odbc_test::ServerEnv {
protected:
    odbc_stmt* stmt = nullptr;
    odbc_dbc* dbc = nullptr;

    // A connection (with the data-source options given) and a statement.
    void open(const std::string& more = "") {
        dbc = connected(more);
        ASSERT_NE(dbc, nullptr);
        SQLHSTMT out = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_SUCCESS) << describe(dbc);
        stmt = static_cast<odbc_stmt*>(out);
    }
    void version(SQLULEN v) {
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(v), 0), SQL_SUCCESS);
    }
    void odbc2() { version(SQL_OV_ODBC2); }
    size_t mark() const { return server->statement_texts().size(); }
    // The statements sent since the mark.
    std::vector<std::string> sent(size_t from) const {
        const std::vector<std::string> all = server->statement_texts();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    // The catalog statement of a call: the last statement sent, the
    // cursor it opened closed again.
    std::string last_text(SQLRETURN rc) {
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << describe(stmt);
        (void)SQLFreeStmt(stmt, SQL_CLOSE);
        const std::vector<std::string> all = server->statement_texts();
        return all.empty() ? "" : all.back();
    }
    SQLRETURN tables(const Arg& catalog, const Arg& schema, const Arg& table, const Arg& types) {
        return SQLTables(stmt, chars(catalog), catalog.length, chars(schema), schema.length, chars(table),
                         table.length, chars(types), types.length);
    }
    SQLRETURN columns(const Arg& catalog, const Arg& schema, const Arg& table, const Arg& column) {
        return SQLColumns(stmt, chars(catalog), catalog.length, chars(schema), schema.length, chars(table),
                          table.length, chars(column), column.length);
    }
};


}  // namespace catalog_test
