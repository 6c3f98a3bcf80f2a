// The stand-in server's table definitions and the catalogue that shows
// them, through the real libtamso9.so against a real fenro9 process on
// loopback: every statement form of a reload script's tables section,
// read back through the catalogue queries an unload sends (the table,
// column, constraint, index, foreign-key, action and type-default-reset
// queries, as the unload fills their slots for a catalogue with named
// constraints, hash limits, groups, capabilities and attributes), with
// names holding blanks and double quotes, owners other than DBA, and the
// unnamed constraints named "ZRV" + their number.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace standin_tables_test {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;
using Rows = std::vector<std::string>;

// Defines tables, indexes and keys over one connection and compares what the catalogue then
// returns as lines of text. Client owns the connection: run gives a statement's code, and rows
// turns a query into one "|"-joined string per row. The free functions build the catalogue queries
// from ids passed as text, and these ids come from earlier queries, for example through id_of. The
// fixture starts a server and a client for each test, so a test begins without another's tables
// and can expect exact constraint numbers such as "ZRV3".
struct Client {
    SQLCA ca{};
    // Kept so that a failed connect is left for the user of the object to assert on, and so that
    // the destructor does not disconnect what was never connected.
    bool connected = false;
    explicit Client(const std::string& text) {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(db_init(&ca), 1);
        connected = db_string_connect(&ca, text.c_str()) == 1;
    }
    // The disconnect needs the SQLCA that db_fini releases, so it goes first; db_fini runs whether
    // or not the connect succeeded.
    ~Client() {
        if (connected) dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    int32_t run(const std::string& sql) {
        dbpp_execute_imm(&ca, sql.c_str());
        return ca.code;
    }
    // Every row of a query of `columns` columns, as text joined by "|"
    // ("<null>" for NULL); a failure ends the rows with "<code N>".
    Rows rows(const std::string& sql, int columns) {
        // Prepare writes the statement's number here; open and dropstmt use it to name the same
        // statement.
        int16_t n = 0;
        dbpp_prepare(&ca, nullptr, nullptr, &n, sql.c_str(), nullptr, 0);
        // A failure comes back as a row, so a comparison with the expected rows fails and prints
        // the code, and a caller taking the first row gets "<code N>" in place of a value.
        if (ca.code < 0) return {"<code " + std::to_string(ca.code) + ">"};
        dbpp_open(&ca, "C_ROWS", nullptr, nullptr, &n, nullptr, 0, 0, 0);
        if (ca.code < 0) return {"<code " + std::to_string(ca.code) + ">"};
        // The SQLDA keeps plain pointers into these buffers, so they are allocated at full size
        // before it is filled and are not resized while rows are fetched. The 1024 must match the
        // length given to set_var below.
        std::vector<std::vector<char>> values(static_cast<size_t>(columns), std::vector<char>(1024));
        Sqlda row = sqlda(columns);
        for (int i = 0; i < columns; ++i)
            set_var(row.get(), i, SQLDA_TEXT | SQLDA_NULLABLE, 1024, values[static_cast<size_t>(i)].data());
        Rows out;
        for (;;) {
            // A relative step of 1 moves to the next row; code 100 means there are no more, and a
            // negative code is an error. Both end the loop.
            dbpp_fetch(&ca, "C_ROWS", DB_FETCH_RELATIVE, 1, row.get(), 0, 0);
            if (ca.code == 100 || ca.code < 0) break;
            std::string line;
            // A negative indicator marks NULL, and the buffer is then not read. This keeps NULL
            // apart from an empty text: "u one|<null>" against "10||".
            for (int i = 0; i < columns; ++i)
                line += (i != 0 ? "|" : "") + (*row->var[i].indicator < 0
                                                   ? std::string("<null>")
                                                   : std::string(values[static_cast<size_t>(i)].data()));
            out.push_back(line);
        }
        // Saved before the close and the drop, which set ca.code again; otherwise the check below
        // would judge them and not the last fetch.
        const int32_t code = ca.code;
        dbpp_close(&ca, "C_ROWS");
        dbpp_dropstmt(&ca, nullptr, nullptr, &n);
        if (code != 100) out.push_back("<code " + std::to_string(code) + ">");
        return out;
    }
};

// The catalogue queries of an unload for a catalogue with every feature.
std::string table_cursor() {
    // Sixteen columns, the count a caller must pass to rows. The tables of the user with id 0 and
    // the views are left out by the WHERE. The last two columns come from attributes, and ISNULL
    // makes a missing one an empty text, so a table with neither ends in "||".
    return "SELECT table_id, table_name, user_name, user_id, view_def, SYS.SYSTABLE.file_id, dbspace_name, table_type,"
           " last_page, SYS.SYSTABLE.remarks, replicate, (select srvname from SYS.SYSSERVERS where srvid ="
           " SYSTABLE.srvid), remote_location, primary_hash_limit, ISNULL((SELECT attribute_value FROM"
           " SYS.SYSATTRIBUTE a, SYS.SYSATTRIBUTENAME n WHERE a.attribute_id = n.attribute_id AND a.object_type = 'T'"
           " AND a.object_id = SYSTABLE.table_id AND n.attribute_name = 'Clustered index'), ''), ISNULL((SELECT"
           " attribute_value FROM SYS.SYSATTRIBUTE a, SYS.SYSATTRIBUTENAME n WHERE a.attribute_id = n.attribute_id"
           " AND a.object_type = 'T' AND a.object_id = SYSTABLE.table_id AND n.attribute_name = 'Table Page Percent"
           " Free'), '') FROM SYS.SYSUSERPERM, SYS.SYSTABLE, SYS.SYSFILE WHERE SYS.SYSUSERPERM.user_id ="
           " SYS.SYSTABLE.creator AND SYS.SYSTABLE.file_id = SYS.SYSFILE.file_id AND user_id <> 0 AND table_type IN"
           " ('BASE','GBL TEMP','LCL TEMP')  ORDER BY table_id";
}

// Thirteen columns. The last is 'Y' only when the column still equals its user type in domain,
// width, scale, nulls, default and check; once one of them differs the subquery finds no row and
// gives NULL. A column without a user type looks for type -1 and finds none.
std::string column_cursor(const std::string& table_id) {
    return "SELECT column_name, domain_name, width, scale, nulls, pkey, column_id, \"default\", remarks , NULL,"
           " (SELECT type_name FROM SYS.SYSUSERTYPE    WHERE type_id=isnull(c.user_type,-1)), column_type, (SELECT"
           " 'Y' FROM SYS.SYSUSERTYPE    WHERE type_id=isnull(c.user_type,-1)    AND   domain_id=c.domain_id    AND"
           "   width=c.width    AND   scale=c.scale    AND   nulls=c.nulls    AND  "
           " isnull(\"default\",'')=isnull(c.\"default\",'')    AND   isnull(\"check\",'')=         (SELECT"
           " isnull(chk.\"check_defn\",'') FROM SYS.SYSCHECK chk, SYS.SYSCONSTRAINT cns WHERE cns.table_id ="
           " c.table_id   AND cns.column_id = c.column_id   AND cns.constraint_id = chk.check_id)   ) FROM"
           " SYS.SYSCOLUMN c, SYS.SYSDOMAIN WHERE  c.domain_id = SYS.SYSDOMAIN.domain_id AND table_id = " +
           table_id + "  ORDER BY column_id";
}

// BuildConstraintText's query for kinds 0 (a column's checks), 1 (the
// table's), 2 (the primary key), 3 (a foreign key) and 4 (a unique index).
std::string constraint_query(const std::string& table_id, int kind, const std::string& id) {
    // Only checks have a text of their own, kept in SYSCHECK. The other kinds select NULL in its
    // place, so each kind returns two columns.
    const bool check = kind <= 1;
    // A constraint row points to a column, a foreign key or an index. Each kind compares one of
    // these ids and requires the other two to be NULL, so that equal numbers of different objects
    // are not mixed up.
    std::string column = kind <= 2   ? "cns.index_id IS NULL  AND cns.fkey_id IS NULL  AND cns.column_id"
                         : kind == 3 ? "cns.index_id IS NULL  AND cns.column_id IS NULL  AND cns.fkey_id"
                                     : "cns.fkey_id IS NULL   AND cns.column_id IS NULL   AND cns.index_id";
    // An empty id asks for a constraint of the table as a whole: id "5" with kind 0 gives
    // "cns.column_id = 5", and "" with kind 1 gives "cns.column_id IS NULL".
    column += id.empty() ? " IS NULL " : " = " + id;
    // Table checks and the primary key both have no column, key or index id, so kinds 1 and 2 are
    // told apart by constraint_type.
    return "SELECT constraint_name,  " + std::string(check ? " check_defn " : "NULL") + "  from " +
           (check ? "SYS.SYSCHECK chk, " : "") + " SYS.SYSCONSTRAINT cns  WHERE " +
           (check ? " chk.check_id = cns.constraint_id AND " : "") + "  cns.table_id = " + table_id + "  AND " +
           column + " " + (kind == 1 ? "AND constraint_type = 'T'" : kind == 2 ? "AND constraint_type = 'P'" : "") +
           "   ";
}

// Gives one row per index column, in column order within each index. The long condition concerns
// unique constraints ('U') alone: of those whose column lists are equal, only the one with the
// lowest index id is returned. Ordinary indexes, unique or not, pass it untouched.
std::string index_query(const std::string& table_id) {
    return "SELECT user_name, user_id, index_name, i.index_id, column_name, \"order\", \"unique\", dbspace_name,"
           " i.table_id, hash_limit, st.remote_location FROM SYS.SYSUSERPERM u, SYS.SYSINDEX i, SYS.SYSIXCOL x,"
           " SYS.SYSCOLUMN c, SYS.SYSTABLE st, SYS.SYSFILE WHERE  u.user_id = i.creator AND i.table_id = x.table_id"
           " AND i.index_id = x.index_id AND x.table_id = c.table_id AND c.table_id = st.table_id AND x.column_id ="
           " c.column_id AND i.table_id = " +
           table_id +
           " AND i.file_id = SYS.SYSFILE.file_id  AND (\"unique\" <> 'U' or i.index_id = (SELECT min(index_id) FROM"
           " SYS.SYSINDEX i2 WHERE table_id=i.table_id AND \"unique\" = 'U' AND (SELECT list(column_id) FROM"
           " SYS.SYSIXCOL WHERE table_id=i.table_id AND index_id=i.index_id) = (SELECT list(column_id) FROM"
           " SYS.SYSIXCOL WHERE table_id=i.table_id AND index_id=i2.index_id) ) ) ORDER BY i.index_id, sequence";
}

// user_name is the owner of the primary table, not of the table holding the key. The second and
// fourth columns, the key's id and the primary table's id, are what fkey_columns needs next.
std::string fkey_query(const std::string& table_id) {
    return "SELECT \"role\", foreign_key_id, primary_table.table_name, primary_table.table_id, user_name,"
           " check_on_commit, fkey.remarks, hash_limit FROM SYS.SYSUSERPERM, SYS.SYSTABLE primary_table,"
           " SYS.SYSFOREIGNKEY fkey WHERE SYS.SYSUSERPERM.user_id = primary_table.creator AND primary_table.table_id"
           " = fkey.primary_table_id AND foreign_table_id = " +
           table_id + "  ";
}

// Returns pairs of foreign and primary column. The primary table's id is needed because column ids
// are counted within a table: without that condition, column 1 would match the first column of
// every table.
std::string fkey_columns(const std::string& table_id, const std::string& key_id, const std::string& primary_id) {
    return "SELECT fkey.column_name, pkey.column_name FROM SYS.SYSFOREIGNKEY, SYS.SYSFKCOL fcol, SYS.SYSCOLUMN fkey,"
           " SYS.SYSCOLUMN pkey WHERE SYS.SYSFOREIGNKEY.foreign_table_id = fcol.foreign_table_id AND"
           " SYS.SYSFOREIGNKEY.foreign_key_id = fcol.foreign_key_id AND fcol.foreign_table_id = fkey.table_id AND"
           " fcol.foreign_column_id = fkey.column_id AND primary_column_id = pkey.column_id AND"
           " fcol.foreign_table_id = " +
           table_id + " AND fcol.foreign_key_id = " + key_id + " AND pkey.table_id = " + primary_id + " ";
}

// Returns a row only for a column that has lost its type's default or check, with a ready MODIFY
// clause for each one lost and NULL for the other. Columns that still have both do not appear.
std::string resets_query(const std::string& table_id) {
    // True when the column has no constraint row left. It is used both in the select list and in
    // the WHERE, and the two must stay the same, or rows with two NULLs could come out.
    const std::string none =
        "NOT EXISTS( SELECT 1 FROM SYS.SYSCONSTRAINT cns              WHERE cns.column_id = c.column_id       "
        "           AND cns.table_id = c.table_id )";
    return "SELECT IF c.\"default\" IS NULL AND u.\"default\" IS NOT NULL THEN 'MODIFY \"'||column_name||'\" DEFAULT"
           " NULL' ELSE NULL ENDIF, IF " +
           none + "  AND u.\"check\" IS NOT NULL THEN 'MODIFY \"'||column_name||'\" CHECK NULL' ELSE NULL ENDIF FROM"
                  " SYS.SYSCOLUMN c, SYS.SYSUSERTYPE u WHERE table_id = " +
           table_id + "  AND c.user_type = u.type_id AND ( ( " + none +
           " AND u.\"check\" IS NOT NULL ) OR ( c.\"default\" IS NULL AND u.\"default\" IS NOT NULL ) ) ";
}

class StandInTables : public ::testing::Test {
protected:
    // The assertions are fatal: when one fails here the test body is not run, so the tests may use
    // c_ without checking it.
    void SetUp() override {
        server_ = sandbox_.server("tbl", "", {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
        ASSERT_TRUE(server_->started());
        c_ = std::make_unique<Client>(server_->dba());
        ASSERT_TRUE(c_->connected) << c_->ca.code;
    }
    Client& c() { return *c_; }
    // A statement that must succeed. A failure is recorded with the statement and the server's
    // message parameters, and the test goes on.
    void run(const std::string& sql) {
        // Bound by reference before the statement runs, so the message printed below is the one
        // this statement left. message_parms is read with strnlen, so it need not end in a zero
        // byte.
        const SQLCA& ca = c().ca;
        EXPECT_EQ(c().run(sql), 0) << sql << "\n"
                                   << std::string(ca.message_parms, strnlen(ca.message_parms, sizeof ca.message_parms));
    }
    // The id is returned as text, ready to be put into the query builders. at(0) throws when there
    // is no such table. The owner is not asked for, so a name used under two owners would be
    // ambiguous, and an apostrophe in the name would have to be doubled by the caller.
    std::string id_of(const std::string& table) {
        return c().rows("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = '" + table + "'", 1).at(0);
    }

    // Members are destroyed in reverse order, so the client disconnects while its server still
    // exists, and the sandbox goes last. Keep this order.
    Sandbox sandbox_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<Client> c_;
};

TEST_F(StandInTables, TableCursorShowsKindsEndingsDbspacesAndProxies) {
    // The first part of the proxy's AT text below is this server's name, which is how the cursor
    // can show "remote one" for the proxy table.
    run("INSERT INTO SYS.SYSSERVERS VALUES (7, 'remote one', 'ZRVODBC', 'dsn', 'N')");
    // Each clause has its own column in the cursor: IN "extra" gives file id 1 and the dbspace
    // name, HASH SIZE 16 the limit 16, CLUSTERED on the primary key the value 0, and PCTFREE 20
    // the last field. The doubled quotes in the name are stored as single ones.
    run("CREATE TABLE \"ann\".\"a \"\"quoted\"\" table\"\n(\n\t\"id\"   \t\t\tinteger NOT NULL,\n"
        "\t\"amount\"                     numeric(10,2) NULL DEFAULT 0,\n"
        "\t CONSTRAINT \"pk\" PRIMARY KEY CLUSTERED (\"id\") WITH HASH SIZE 16,\n\t PCTFREE 20\n) IN \"extra\"\n");
    // The cursor's last_page column carries the ending of a temporary table: 1 for ON COMMIT
    // DELETE ROWS, 0 for PRESERVE ROWS and 3 for NOT TRANSACTIONAL.
    run("CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"gone at commit\" (\"a\" int) ON COMMIT DELETE ROWS");
    run("CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"kept\" (\"a\" int) ON COMMIT PRESERVE ROWS");
    run("CREATE LOCAL TEMPORARY TABLE \"DBA\".\"plain\" (\"a\" int) NOT TRANSACTIONAL");
    // No statement here creates carol; naming her as an owner is enough to make the user, whose id
    // is looked up further down.
    run("CREATE EXISTING TABLE \"carol\".\"proxy\" (\"a\" int) AT 'remote one;db;dbo;t'");
    run("CREATE TABLE \"DBA\".\"rep\" (\"a\" int)");
    run("ALTER TABLE \"DBA\".\"rep\" REPLICATE ON");
    // The server receives \' inside the literal, an escaped apostrophe, so the stored remark is
    // rows 'here' without backslashes.
    run("COMMENT ON TABLE \"DBA\".\"rep\" IS 'rows \\'here\\''");
    const Rows rows = c().rows(table_cursor(), 16);
    std::vector<std::string> without_ids;
    // Cuts the first field, the table id, because the test fixes the order of the tables and not
    // their numbers.
    for (const std::string& r : rows) without_ids.push_back(r.substr(r.find('|') + 1));
    // The owner became a user with the next id.
    const std::string ann = c().rows("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'ann'", 1).at(0);
    const std::string carol = c().rows("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'carol'", 1).at(0);
    // A table without HASH SIZE shows the limit 10. The only "Y" among the replicate fields is
    // that of "rep", set by its own ALTER TABLE and not when it was created.
    EXPECT_EQ(without_ids,
              (Rows{"a \"quoted\" table|ann|" + ann + "|<null>|1|extra|BASE|0|<null>|N|<null>|<null>|16|0|20",
                    "gone at commit|DBA|1|<null>|0|SYSTEM|GBL TEMP|1|<null>|N|<null>|<null>|10||",
                    "kept|DBA|1|<null>|0|SYSTEM|GBL TEMP|0|<null>|N|<null>|<null>|10||",
                    "plain|DBA|1|<null>|0|SYSTEM|LCL TEMP|3|<null>|N|<null>|<null>|10||",
                    "proxy|carol|" + carol + "|<null>|0|SYSTEM|BASE|0|<null>|N|remote one|remote one;db;dbo;t|10||",
                    "rep|DBA|1|<null>|0|SYSTEM|BASE|0|rows 'here'|Y|<null>|<null>|10||"}));
    // The reduced cursor of the rebuild copy leaves proxies out.
    EXPECT_EQ(c().rows("SELECT table_name FROM SYS.SYSUSERPERM, SYS.SYSTABLE, SYS.SYSFILE WHERE"
                       " SYS.SYSUSERPERM.user_id = SYS.SYSTABLE.creator AND SYS.SYSTABLE.file_id ="
                       " SYS.SYSFILE.file_id AND user_id <> 0 AND table_type = 'BASE' AND remote_location IS NULL"
                       " ORDER BY table_id",
                       1),
              (Rows{"a \"quoted\" table", "rep"}));
    // The rows of a temporary table are anyone's here; the definition holds.
    run("INSERT INTO \"DBA\".\"kept\" VALUES (1)");
    EXPECT_EQ(c().rows("SELECT a FROM \"DBA\".\"kept\"", 1), Rows{"1"});
    EXPECT_EQ(c().rows("SELECT db_property('NamedConstraints')", 1), Rows{"ON"});
    // A view takes a comment too; its definition, as given, is its view_def.
    run("CREATE VIEW \"DBA\".\"v\" AS SELECT 1 AS x");
    run("COMMENT ON TABLE \"DBA\".\"v\" IS 'a view'");
    EXPECT_EQ(c().rows("SELECT table_type, remarks, view_def FROM SYS.SYSTABLE WHERE table_name = 'v'", 3),
              Rows{"VIEW|a view|CREATE VIEW \"DBA\".\"v\" AS SELECT 1 AS x"});
}

TEST_F(StandInTables, ColumnsConstraintsAndTypeResets) {
    // The type brings a default, a check and NOT NULL of its own. price keeps them all, while cost
    // loses the first two below, so the two columns differ in the exact-match field.
    run("CREATE DOMAIN \"dollars\" numeric(12,2) NOT NULL DEFAULT 0 CHECK (@v >= 0)");
    // Constraints are numbered in order, the named ones too: "code ok" 1, the checks of price and
    // cost 2 and 3, the primary key 4, "ZRV0" 5, the unnamed check 6. Hence ZRV2 for price and
    // ZRV6 for the unnamed check. "ZRV0" and "ZRVabc" look like system names but are given ones
    // and must be kept as written.
    run("CREATE TABLE \"ann\".\"parts\"\n(\n\t\"id\"   \t\t\tinteger NOT NULL,\n"
        "\t\"amount\" numeric(10,2) NULL DEFAULT 0,\n\t\"twice\" integer NULL COMPUTE (id * 2),\n"
        "\t\"stamp\" timestamp NULL DEFAULT current timestamp,\n"
        "\t\"code\" char(4) NULL CONSTRAINT \"code ok\" check (code <> ''),\n"
        "\t\"price\" \"dollars\",\n\t\"cost\" \"dollars\",\n"
        "\t\"a \"\"b\"\" c\" varchar(20) NULL,\n"
        "\t CONSTRAINT \"parts pk\" PRIMARY KEY (\"id\"),\n\t CONSTRAINT \"ZRV0\" check (amount < 1000), \n"
        "\tcheck (twice < 50), \n\t CONSTRAINT \"ZRVabc\" check (id > 0)\n)");
    // Two changes to one column in a single statement. The column keeps its type, so the catalogue
    // still shows "dollars", but no longer as an exact match.
    run("ALTER TABLE \"ann\".\"parts\"\n\tMODIFY \"cost\" DEFAULT NULL,\n\tMODIFY \"cost\" CHECK NULL");
    run("COMMENT ON COLUMN \"ann\".\"parts\".\"a \"\"b\"\" c\" IS\n\t'odd \\'name\\''");
    const std::string id = id_of("parts");
    // A computed column has type C and its expression in the default field ("id * 2"), where an
    // ordinary column has type R and its default or NULL.
    EXPECT_EQ(c().rows(column_cursor(id), 13),
              (Rows{"id|integer|4|0|N|Y|1|<null>|<null>|<null>|<null>|R|<null>",
                    "amount|numeric|10|2|Y|N|2|0|<null>|<null>|<null>|R|<null>",
                    "twice|integer|4|0|Y|N|3|id * 2|<null>|<null>|<null>|C|<null>",
                    "stamp|timestamp|8|0|Y|N|4|current timestamp|<null>|<null>|<null>|R|<null>",
                    "code|char|4|0|Y|N|5|<null>|<null>|<null>|<null>|R|<null>",
                    // The type's default and check came with it: an exact match.
                    "price|numeric|12|2|N|N|6|0|<null>|<null>|dollars|R|Y",
                    "cost|numeric|12|2|N|N|7|<null>|<null>|<null>|dollars|R|<null>",
                    "a \"b\" c|varchar|20|0|Y|N|8|<null>|odd 'name'|<null>|<null>|R|<null>"}));
    // The constraints by kind; the system's names are "ZRV" + a number.
    EXPECT_EQ(c().rows(constraint_query(id, 0, "5"), 2), Rows{"code ok|check (code <> '')"});
    EXPECT_EQ(c().rows(constraint_query(id, 0, "6"), 2), Rows{"ZRV2|check (@v >= 0)"});
    // The check that cost got from its type is gone from the constraints as well, not merely
    // hidden from the column.
    EXPECT_EQ(c().rows(constraint_query(id, 0, "7"), 2), Rows{});
    EXPECT_EQ(c().rows(constraint_query(id, 1, ""), 2),
              (Rows{"ZRV0|check (amount < 1000)", "ZRV6|check (twice < 50)", "ZRVabc|check (id > 0)"}));
    EXPECT_EQ(c().rows(constraint_query(id, 2, ""), 2), Rows{"parts pk|<null>"});
    // The cost column lost what its type would give it again.
    EXPECT_EQ(c().rows(resets_query(id), 2), Rows{"MODIFY \"cost\" DEFAULT NULL|MODIFY \"cost\" CHECK NULL"});
    // The older catalogue's texts: a column's check, a table's checks.
    EXPECT_EQ(c().rows("SELECT \"check\" FROM SYS.SYSCOLUMN WHERE table_id = " + id + " AND column_id = 5", 1),
              Rows{"check (code <> '')"});
    // For a base table view_def holds the texts of the table checks, joined by ", " in the order
    // given; column checks are not among them.
    EXPECT_EQ(c().rows("SELECT view_def FROM SYS.SYSTABLE WHERE table_id = " + id, 1),
              Rows{"check (amount < 1000), check (twice < 50), check (id > 0)"});
    // The catalogue lists its new columns (what an unload probes for).
    for (const char* probe : {"SYSCOLUMN|check", "SYSCOLUMN|user_type", "SYSCOLUMN|column_type", "SYSINDEX|hash_limit",
                              "SYSTABLE|primary_hash_limit", "SYSTABLE|remote_location", "SYSUSERTYPE|check"}) {
        const std::string p = probe;
        // A probe is "table|column", split at the bar: "SYSINDEX|hash_limit" asks whether SYSINDEX
        // lists a column hash_limit.
        const std::string table = p.substr(0, p.find('|')), column = p.substr(p.find('|') + 1);
        // The count must be exactly 1, so both a column that is not listed and one listed twice
        // fail.
        EXPECT_EQ(c().rows("SELECT count(*) FROM SYS.SYSCOLUMN c, SYS.SYSTABLE t WHERE c.table_id = t.table_id AND"
                           " t.table_name = '" + table + "' AND c.column_name = '" + column + "'",
                           1),
                  Rows{"1"})
            << probe;
    }
    for (const char* table : {"SYSFILE", "SYSCONSTRAINT", "SYSCHECK", "SYSATTRIBUTE", "SYSATTRIBUTENAME", "SYSSERVERS",
                              "SYSCAPABILITY", "SYSCAPABILITYNAME", "SYSEXTERNLOGINS", "SYSUSERTYPE"})
        EXPECT_EQ(c().rows(std::string("SELECT count(*) FROM SYS.SYSTABLE WHERE table_name = '") + table + "'", 1),
                  Rows{"1"})
            << table;
}

TEST_F(StandInTables, IndexesUniqueConstraintsAndTheirComments) {
    // The column numbers used further down are a 1, "b c" 2 and d 3.
    run("CREATE TABLE \"ann\".\"t\" (\"a\" int NOT NULL, \"b c\" int, \"d\" int, PRIMARY KEY (\"a\"))");
    // COMPARISONS adds to the size in one number: this constraint shows 4112, which is 4096 more
    // than the 16 that HASH SIZE 16 gives alone. WITH TRIES without a size shows 12288.
    run("ALTER TABLE \"ann\".\"t\" ADD CONSTRAINT \"u one\" UNIQUE (\"b c\", \"d\") WITH COMPARISONS, HASH SIZE 16");
    // Has the same column list as "u one" on purpose: it becomes "t unique 2", which the index
    // query leaves out, though its index and its constraint are still in the catalogue, as the
    // lookups below show.
    run("ALTER TABLE \"ann\".\"t\" ADD UNIQUE (\"b c\", \"d\")");
    run("CREATE UNIQUE CLUSTERED INDEX \"ix \"\"1\"\"\" ON \"ann\".\"t\" (\"d\" DESC, \"a\" ASC) WITH TRIES IN "
        "\"extra\"");
    run("CREATE INDEX \"ix sys\" ON \"ann\".\"t\" (\"b c\") IN \"system\"");
    run("COMMENT ON INDEX \"ann\".\"t\".\"ix sys\" IS 'by b'");
    const std::string id = id_of("t");
    const std::string ann = c().rows("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'ann'", 1).at(0);
    const Rows rows = c().rows(index_query(id), 11);
    // Of two unique constraints over one column list the first alone; the
    // index ids are the store's.
    Rows shown;
    for (const std::string& r : rows) {
        std::vector<std::string> f;
        size_t at = 0;
        // Splits the row at each bar. Empty fields are kept, and the text after the last bar is
        // added after the loop, since no bar ends it.
        for (size_t bar; (bar = r.find('|', at)) != std::string::npos; at = bar + 1)
            f.push_back(r.substr(at, bar - at));
        f.push_back(r.substr(at));
        // Fatal, because the lines below index up to f[10].
        ASSERT_EQ(f.size(), 11u) << r;
        EXPECT_EQ(f[0], "ann");
        EXPECT_EQ(f[1], ann);
        EXPECT_EQ(f[8], id);
        // Leaves out the owner and table fields, already compared above, and the index id, which
        // the test does not fix.
        shown.push_back(f[2] + "|" + f[4] + "|" + f[5] + "|" + f[6] + "|" + f[7] + "|" + f[9] + "|" + f[10]);
    }
    // One entry per index column, so the two-column indexes appear twice. The fields are name,
    // column, order (A or D), uniqueness (U for a constraint, Y for a unique index, N for
    // neither), dbspace, hash limit and remote location.
    EXPECT_EQ(shown, (Rows{"t unique 1|b c|A|U|SYSTEM|4112|<null>", "t unique 1|d|A|U|SYSTEM|4112|<null>",
                           "ix \"1\"|d|D|Y|extra|12288|<null>", "ix \"1\"|a|A|Y|extra|12288|<null>",
                           "ix sys|b c|A|N|SYSTEM|10|<null>"}));
    // The unique constraint's name by its index (kind 4); the other one is
    // the system's.
    const std::string unique_id =
        c().rows("SELECT index_id FROM SYS.SYSINDEX WHERE index_name = 't unique 1'", 1).at(0);
    EXPECT_EQ(c().rows(constraint_query(id, 4, unique_id), 2), Rows{"u one|<null>"});
    const std::string other_id = c().rows("SELECT index_id FROM SYS.SYSINDEX WHERE index_name = 't unique 2'", 1).at(0);
    // The primary key is constraint 1 and "u one" is 2, so the unnamed one is number 3.
    EXPECT_EQ(c().rows(constraint_query(id, 4, other_id), 2), Rows{"ZRV3|<null>"});
    // The index comment query; the clustered attribute names the index.
    const std::string sys_id = c().rows("SELECT index_id FROM SYS.SYSINDEX WHERE index_name = 'ix sys'", 1).at(0);
    EXPECT_EQ(c().rows("SELECT (select table_name from SYS.SYSTABLE where table_id = i.table_id), index_name, remarks"
                       " FROM SYS.SYSINDEX i WHERE table_id = " + id + " AND index_id = " + sys_id + " ",
                       3),
              Rows{"t|ix sys|by b"});
    const std::string clustered = c().rows("SELECT index_id FROM SYS.SYSINDEX WHERE index_name = 'ix \"1\"'", 1).at(0);
    // The table has no PCTFREE, so the clustered index is its only attribute and the query need
    // not name which one it wants.
    EXPECT_EQ(c().rows("SELECT attribute_value FROM SYS.SYSATTRIBUTE WHERE object_id = " + id, 1), Rows{clustered});
    // A limit no statement sets, as tests set it in the side store's records.
    run("UPDATE zr_index_defs SET hash_limit = 8208 WHERE index_name = 'ix sys'");
    EXPECT_EQ(c().rows("SELECT hash_limit FROM SYS.SYSINDEX WHERE index_name = 'ix sys'", 1), Rows{"8208"});
    // A proxy table's index rows carry its remote location.
    run("CREATE EXISTING TABLE \"p\" (\"a\" int) AT 'srv;db;dbo;p'");
    run("CREATE INDEX \"p ix\" ON \"p\" (\"a\")");
    const Rows proxy = c().rows(index_query(id_of("p")), 11);
    ASSERT_EQ(proxy.size(), 1u);
    // remote_location is the last field of an index row, so the text after the last bar is enough.
    EXPECT_EQ(proxy[0].substr(proxy[0].rfind('|') + 1), "srv;db;dbo;p");
    // list() joins in the order the rows come.
    EXPECT_EQ(c().rows("SELECT list(column_id) FROM SYS.SYSIXCOL WHERE index_id = " + clustered, 1), Rows{"3,1"});
    // The NULL in the middle is skipped without leaving a separator, and b stays before a, so the
    // values are not sorted.
    EXPECT_EQ(c().rows("SELECT list(x, ' / ') FROM (SELECT 'b' AS x UNION ALL SELECT NULL UNION ALL SELECT 'a')", 1),
              Rows{"b / a"});
}

TEST_F(StandInTables, ForeignKeysKeptWithTheirActions) {
    run("CREATE TABLE \"ann\".\"parts\" (\"id\" int NOT NULL, \"v\" int NOT NULL, PRIMARY KEY (\"id\", \"v\"))");
    run("CREATE TABLE \"DBA\".\"lines\" (\"n\" int NOT NULL, \"part\" int, \"ver\" int, \"up\" int,"
        " PRIMARY KEY (\"n\"))");
    // Each part has its own place in the catalogue: CHECK ON COMMIT gives "Y", HASH SIZE 3 the
    // limit 3, CLUSTERED an attribute holding the key's id, and the two actions rows in
    // SYSTRIGGER.
    run("ALTER TABLE \"DBA\".\"lines\"\n\tADD FOREIGN KEY \"to \"\"parts\"\"\" (\"part\",\"ver\") \n\tREFERENCES"
        " \"ann\".\"parts\" (\"id\",\"v\") on delete cascade on update set null CHECK ON COMMIT WITH HASH SIZE 3"
        " CLUSTERED\n");
    // A key without a role, and a self-reference to the primary key.
    run("ALTER TABLE \"DBA\".\"lines\"\n\tADD FOREIGN KEY \"\" (\"up\") \n\tREFERENCES \"DBA\".\"lines\"");
    run("COMMENT ON FOREIGN KEY \"DBA\".\"lines\".\"to \"\"parts\"\"\" IS 'the part'");
    const std::string lines = id_of("lines"), parts = id_of("parts");
    const std::string ann = c().rows("SELECT user_id FROM SYS.SYSUSERPERM WHERE user_name = 'ann'", 1).at(0);
    // The keys are numbered from 101 in the order they were added. The second has an empty role
    // and shows as "lines", and as its REFERENCES names no columns, "up" is paired with the
    // primary key column n.
    EXPECT_EQ(c().rows(fkey_query(lines), 8),
              (Rows{"to \"parts\"|101|parts|" + parts + "|ann|Y|the part|3",
                    "lines|102|lines|" + lines + "|DBA|N|<null>|10"}));
    EXPECT_EQ(c().rows(fkey_columns(lines, "101", parts), 2), (Rows{"part|id", "ver|v"}));
    EXPECT_EQ(c().rows(fkey_columns(lines, "102", lines), 2), Rows{"up|n"});
    // Event C is the update action and D the delete action. "on update set null" gives C|N and "on
    // delete cascade" D|C; the key without actions has no rows at all, as checked next.
    EXPECT_EQ(c().rows("SELECT event, referential_action FROM SYS.SYSTRIGGER WHERE foreign_table_id=" + lines +
                           " AND foreign_key_id=101 ORDER BY event",
                       2),
              (Rows{"C|N", "D|C"}));
    EXPECT_EQ(c().rows("SELECT event FROM SYS.SYSTRIGGER WHERE foreign_table_id=" + lines + " AND foreign_key_id=102",
                       1),
              Rows{});
    // The primary keys of the two tables took numbers 1 and 2, so the first foreign key's
    // constraint is the third.
    EXPECT_EQ(c().rows(constraint_query(lines, 3, "101"), 2), Rows{"ZRV3|<null>"});
    EXPECT_EQ(c().rows("SELECT attribute_value FROM SYS.SYSATTRIBUTE WHERE object_id = " + lines, 1), Rows{"101"});
    // The key is the catalogue's only: SQLite does not enforce it.
    run("INSERT INTO \"DBA\".\"lines\" VALUES (1, 99, 99, NULL)");
    // Dropping the primary table takes the keys to it along.
    run("DROP TABLE \"ann\".\"parts\"");
    // Key 101 is gone with its primary table, while 102 keeps its number.
    EXPECT_EQ(c().rows(fkey_query(lines), 8), Rows{"lines|102|lines|" + lines + "|DBA|N|<null>|10"});
}

// Keys and unique constraints inside CREATE TABLE: SQLite holds and enforces
// them, and the catalogue has their constraints (a key's by its columns,
// named or "ZRV" + its number) and a unique constraint's hash limit and
// CLUSTERED, as ALTER TABLE's have them.
TEST_F(StandInTables, KeysAndUniqueClausesInsideCreateTable) {
    run("CREATE TABLE \"p\" (\"k\" int NOT NULL, \"j\" int NOT NULL, PRIMARY KEY (\"k\", \"j\"))");
    // Holds three foreign keys and three unique constraints in different forms: on a column or on
    // the table, named or not, over one column or two, and one key that refers to the table being
    // created. The column numbers run n 1, a 2, b 3, s 4, r 5, q 6.
    run("CREATE TABLE \"ann\".\"c\" (\"n\" int NOT NULL, \"a\" int, \"b\" int, \"s\" int UNIQUE CLUSTERED,"
        " \"r\" int REFERENCES \"p\" (\"k\"), \"q\" int CONSTRAINT \"col fk\" REFERENCES \"c\" (\"n\"),"
        " PRIMARY KEY (\"n\"),"
        " CONSTRAINT \"to p\" FOREIGN KEY (\"a\", \"b\") REFERENCES \"p\" (\"k\", \"j\") ON DELETE CASCADE,"
        " CONSTRAINT \"u ab\" UNIQUE (\"a\", \"b\") WITH HASH SIZE 16,"
        " UNIQUE (\"b\") WITH TRIES)");
    const std::string c_id = id_of("c");
    // SQLite's own keys are numbered in its order; each has its constraint.
    Rows keys = c().rows("SELECT foreign_key_id, (SELECT list(fkey.column_name) FROM SYS.SYSFKCOL f, SYS.SYSCOLUMN"
                         " fkey WHERE f.foreign_table_id = k.foreign_table_id AND f.foreign_key_id = k.foreign_key_id"
                         " AND fkey.table_id = f.foreign_table_id AND fkey.column_id = f.foreign_column_id) FROM"
                         " SYS.SYSFOREIGNKEY k WHERE foreign_table_id = " +
                             c_id + " ORDER BY foreign_key_id",
                         2);
    ASSERT_EQ(keys.size(), 3u) << ::testing::PrintToString(keys);
    Rows names;
    // Turns a key's row into "columns=constraint name" by asking for the constraint under the
    // key's id, for example "a,b=to p". A constraint attached to the wrong key would show as a
    // wrong pair.
    for (const std::string& k : keys) {
        const std::string id = k.substr(0, k.find('|'));
        const Rows n = c().rows(constraint_query(c_id, 3, id), 2);
        ASSERT_EQ(n.size(), 1u) << k;
        names.push_back(k.substr(k.find('|') + 1) + "=" + n[0].substr(0, n[0].find('|')));
    }
    // The keys come in SQLite's numbering, so the pairs are sorted to give the comparison a fixed
    // order.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "a,b=to p");
    EXPECT_EQ(names[1], "q=col fk");
    // Only the prefix is compared: the key on r was given no name, and its number is not what this
    // test is about.
    EXPECT_EQ(names[2].substr(0, 5), "r=ZRV");
    // The unique constraints' hash limits and the clustered one.
    EXPECT_EQ(c().rows("SELECT (SELECT list(column_name) FROM SYS.SYSIXCOL x, SYS.SYSCOLUMN col WHERE x.table_id ="
                       " i.table_id AND x.index_id = i.index_id AND col.table_id = x.table_id AND col.column_id ="
                       " x.column_id), \"unique\", hash_limit FROM SYS.SYSINDEX i WHERE table_id = " +
                           c_id + " ORDER BY 1",
                       3),
              (Rows{"a,b|U|16", "b|U|12288", "s|U|10"}));
    // Column 4 is s, which is in one index only, so this finds the index of its UNIQUE CLUSTERED
    // clause.
    const std::string s_index =
        c().rows("SELECT i.index_id FROM SYS.SYSINDEX i, SYS.SYSIXCOL x WHERE i.table_id = " + c_id +
                     " AND x.table_id = i.table_id AND x.index_id = i.index_id AND x.column_id = 4",
                 1)
            .at(0);
    EXPECT_EQ(c().rows("SELECT attribute_value FROM SYS.SYSATTRIBUTE WHERE attribute_id = 1 AND object_id = " + c_id,
                       1),
              Rows{s_index});
}

// The kept catalogue tables are made again only when something they are
// made from changed, and then always: the connection's own change, another
// connection's commit to the side store or to the schema, and a rollback
// that takes back rows made inside the connection's transaction.
TEST_F(StandInTables, KeptTablesFollowEveryChange) {
    run("CREATE TABLE \"t\" (\"a\" int NOT NULL, \"b\" int, PRIMARY KEY (\"a\"))");
    run("CREATE INDEX \"ix\" ON \"t\" (\"b\")");
    // The table and its index must be committed before the second connection can see and change
    // them.
    dbpp_commit(&c().ca, 0);
    Client other(server_->dba());
    ASSERT_TRUE(other.connected);
    const std::string remarks = "SELECT index_name, remarks FROM SYS.SYSINDEX ORDER BY index_name";
    EXPECT_EQ(c().rows(remarks, 2), Rows{"ix|<null>"});
    // Asked twice with nothing changed in between, so the second answer may come from the kept
    // tables and must be the same.
    EXPECT_EQ(c().rows(remarks, 2), Rows{"ix|<null>"});
    run("COMMENT ON INDEX \"t\".\"ix\" IS 'own'");
    EXPECT_EQ(c().rows(remarks, 2), Rows{"ix|own"});
    // The change comes from the other connection, so the first one can learn of it only by
    // checking for commits made elsewhere.
    EXPECT_EQ(other.run("COMMENT ON INDEX \"t\".\"ix\" IS 'other'"), 0);
    dbpp_commit(&other.ca, 0);
    EXPECT_EQ(c().rows(remarks, 2), Rows{"ix|other"});
    // Changes the schema where the comment above changed a side-store record; the kept tables must
    // follow both kinds.
    EXPECT_EQ(other.run("CREATE INDEX \"ix2\" ON \"t\" (\"a\", \"b\")"), 0);
    dbpp_commit(&other.ca, 0);
    EXPECT_EQ(c().rows(remarks, 2), (Rows{"ix|other", "ix2|<null>"}));
    // Rows made inside a transaction that is rolled back go with it.
    run("UPDATE zr_index_defs SET remarks = 'in the transaction' WHERE index_name = 'ix'");
    EXPECT_EQ(c().rows(remarks, 2), (Rows{"ix|in the transaction", "ix2|<null>"}));
    // The query just before made the kept tables from uncommitted rows. After the rollback they
    // must not go on showing 'in the transaction', although no new statement has changed anything.
    dbpp_rollback(&c().ca, 0);
    EXPECT_EQ(c().ca.code, 0);
    EXPECT_EQ(c().rows(remarks, 2), (Rows{"ix|other", "ix2|<null>"}));
    // One column of ix and two of ix2 make 3, so the remade table has neither lost rows nor kept
    // old ones beside the new.
    EXPECT_EQ(c().rows("SELECT count(*) FROM SYS.SYSIXCOL", 1), Rows{"3"});
}

// Statements the server's forms cannot be read from, or whose objects are
// missing, fail with a clear code; SQLite's own forms go on as before (its
// checks still hold).
TEST_F(StandInTables, BadStatementsFailAndSqliteFormsStay) {
    run("CREATE TABLE kept (a int CHECK (a <> 3))");
    // The CHECK is enforced when a row is inserted, and the violation comes back as -209.
    EXPECT_EQ(c().run("INSERT INTO kept VALUES (3)"), -209);
    const struct {
        const char* sql;
        int32_t code;
    } cases[] = {
        {"CREATE EXISTING TABLE p (a int)", -131},
        {"CREATE DOMAIN d int DEFAULT (1", -131},
        {"ALTER TABLE nothing ADD FOREIGN KEY (a) REFERENCES kept (a)", -141},
        {"ALTER TABLE kept ADD FOREIGN KEY (a) REFERENCES nothing (a)", -141},
        {"ALTER TABLE kept ADD FOREIGN KEY (a, a) REFERENCES kept (a)", -131},
        {"COMMENT ON TABLE nothing IS 'x'", -141},
        {"ALTER TABLE nothing MODIFY a DEFAULT NULL", -141},
        {"ALTER TABLE nothing REPLICATE ON", -141},
        {"CREATE TABLE kept (a int)", -131},
        {"CREATE TABLE IF NOT EXISTS kept (a int)", 0},
        {"CREATE DOMAIN dd int", 0},
        {"CREATE DOMAIN dd int", -110},
    };
    // The order matters: the second CREATE DOMAIN dd gives -110 only because the first succeeded.
    // A missing table is -141 on either side of REFERENCES, and a text that cannot be read is
    // -131, as are a column named twice in a key and a table that exists already. IF NOT EXISTS on
    // an existing table succeeds, and must not add a second set of constraint records.
    for (const auto& k : cases) EXPECT_EQ(c().run(k.sql), k.code) << k.sql;
    // The definition that failed left the first one's records as they were.
    EXPECT_EQ(c().rows(constraint_query(id_of("kept"), 0, "1"), 2), Rows{"ZRV1|check (a <> 3)"});
    // A definition prepared now and run later keeps its records for the run.
    int16_t n = 0;
    // The owner and dbspace given here are not part of what SQLite keeps for a table, so they have
    // to stay with the prepared statement until it runs.
    dbpp_prepare(&c().ca, nullptr, nullptr, &n, "CREATE TABLE \"ann\".\"later\" (\"a\" int) IN \"sp\"", nullptr, 0);
    ASSERT_EQ(c().ca.code, 0);
    // Another definition run in between would replace the waiting owner and dbspace if they were
    // held once per connection; the query below must still show "ann|sp".
    run("CREATE TABLE between_them (a int)");
    dbpp_execute_into(&c().ca, nullptr, nullptr, &n, nullptr, nullptr);
    EXPECT_EQ(c().ca.code, 0);
    dbpp_dropstmt(&c().ca, nullptr, nullptr, &n);
    EXPECT_EQ(c().rows("SELECT user_name, dbspace_name FROM SYS.SYSTABLE t, SYS.SYSUSERPERM u, SYS.SYSFILE f WHERE"
                       " u.user_id = t.creator AND f.file_id = t.file_id AND table_name = 'later'",
                       2),
              Rows{"ann|sp"});
    // Names of 128 characters.
    const std::string long_name(128, 'n');
    // The same 128-character name serves as table, column and constraint, so a shorter limit on
    // any of the three would make the statement or the lookup below fail.
    run("CREATE TABLE \"" + long_name + "\" (\"" + long_name + "\" int CONSTRAINT \"" + long_name +
        "\" CHECK (1 = 1))");
    EXPECT_EQ(c().rows(constraint_query(id_of(long_name), 0, "1"), 2), Rows{long_name + "|check (1 = 1)"});
}

}  // namespace standin_tables_test
