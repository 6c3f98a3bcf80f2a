// The stand-in's reading of table definitions (engine_table_statements.h)
// without a server: what SQLite gets of each form, what the side store's
// records keep, the hash clauses read back into limits, and the texts it
// leaves to SQLite or refuses. The records run on a side store of the
// test's own, so a name that could end a literal shows as a failure there.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/engine/engine_catalog_tables.h"
#include "outside/engine/engine_table_statements.h"

namespace table_statements_test {

// One reading of a statement, copied out of the engine's result. taken is false both for texts
// that are left to SQLite and for texts that are refused, so only why tells the two apart.
struct Read {
    bool taken = false;
    std::string sql;
    std::string records;
    std::string why;
};

// Passes the text with its length, and copies sql and records whether or not the text was taken,
// so a caller checks taken before it relies on them. The as_written flag is not copied; a test
// that needs it has to call the engine function itself.
Read read(const std::string& text) {
    Read r;
    a_engine_table_reading out;
    r.taken = engine_table_statement_read(text.data(), text.size(), &out, &r.why);
    r.sql = out.sql;
    r.records = out.records;
    return r;
}

// The records run on a side store of their own; the rows of one query.
class SideStore {
public:
    // Main and zrcat are both in memory, so a new SideStore starts empty. The records name zrcat
    // outright, as in "INSERT INTO zrcat.zr_user_types", hence the attached name must stay.
    // zr_creators is made here by hand before the catalog tables are attached. The checks are
    // EXPECT because googletest's ASSERT macros cannot be used in a constructor.
    SideStore() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "ATTACH ':memory:' AS zrcat; CREATE TABLE zrcat.zr_creators(name TEXT PRIMARY KEY,"
                                    " creator TEXT)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_TRUE(engine_catalog_tables_attach(db_, nullptr));
    }
    ~SideStore() { sqlite3_close(db_); }
    // sqlite3_exec runs the statements in order and stops at the first that fails, so a name that
    // broke out of its literal shows up here with SQLite's message and the full records text.
    void run(const std::string& records) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, records.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error != nullptr ? error : "") << "\n" << records;
        // SQLite allocates the message, so it is freed with SQLite's own function, after the
        // expectation has printed it. A null pointer is accepted, which covers the successful run.
        sqlite3_free(error);
    }
    // Turns each result row into one string, its columns joined by "|". NULL becomes "<null>" so
    // that it stays distinct from an empty string: a row of 1, NULL and '' reads "1|<null>|".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* q = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql;
        // A failed prepare leaves q null, so the result is empty and the caller's comparison fails
        // too, without stepping a null statement. An error while stepping also ends the loop and
        // shows as missing rows.
        while (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(q); ++i) {
                // The pointer belongs to the statement and is good only until the next step, so
                // the value is copied into the row at once. Integers arrive converted to text.
                const unsigned char* v = sqlite3_column_text(q, i);
                row += (i != 0 ? "|" : "") + (v != nullptr ? std::string(reinterpret_cast<const char*>(v)) : "<null>");
            }
            out.push_back(row);
        }
        // The statement has to be finalized before the destructor runs: sqlite3_close refuses to
        // close a connection that still has open statements. Finalizing null does nothing.
        sqlite3_finalize(q);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

using Rows = std::vector<std::string>;

// One definition with many forms at once: a doubled quote in the table name, a computed column, a
// two-word default, an empty element between two commas, and PCTFREE as the last list element.
TEST(TableStatements, CreateTableKeepsWhatSqliteHoldsAndRecordsTheRest) {
    const Read r = read(
        "CREATE TABLE \"ann\".\"pa\"\"rts\"\n(\n\t\"id\"   \t\t\tinteger NOT NULL,\n"
        "\t\"amount\" numeric(10,2) NULL DEFAULT 0,\n\t\"total\" integer NULL COMPUTE (id * 2),\n"
        "\t\"stamp\" timestamp NULL DEFAULT current timestamp,\n"
        "\t\"code\" char(4) NULL CONSTRAINT \"code ok\" check (code <> ''),\n\t\"qty\" integer check(qty >= 0),\n"
        ", \n\t CONSTRAINT \"pk\" PRIMARY KEY CLUSTERED (\"id\") WITH COMPARISONS, HASH SIZE 16,\n"
        "\t CONSTRAINT \"ZRV0\" check (amount < 1000), \n\tcheck (qty < 50), \n\t PCTFREE 20\n) IN \"extra\"\n");
    ASSERT_TRUE(r.taken) << r.why;
    // The owner, the COMPUTE expression, the constraint names, CLUSTERED, the hash clause, PCTFREE
    // and the dbspace are gone from SQLite's text; the queries below find them in the records. The
    // default "current timestamp" becomes CURRENT_TIMESTAMP here but is recorded as written.
    EXPECT_EQ(r.sql,
              "CREATE TABLE \"pa\"\"rts\" (\"id\" integer NOT NULL, \"amount\" numeric(10,2) NULL DEFAULT 0, "
              "\"total\" integer NULL, \"stamp\" timestamp NULL DEFAULT CURRENT_TIMESTAMP, \"code\" char(4) NULL "
              "CHECK (code <> ''), \"qty\" integer CHECK (qty >= 0), PRIMARY KEY (\"id\"), CHECK (amount < 1000), "
              "CHECK (qty < 50))");
    SideStore side;
    side.run(r.records);
    // The limit joins two parts of the hash clause: COMPARISONS contributes 4096 and HASH SIZE 16
    // adds 16, giving 4112. The table name is stored with its doubled quote undone.
    EXPECT_EQ(side.rows("SELECT table_name, table_type, last_page, dbspace, pctfree, primary_hash_limit,"
                        " pk_clustered, replicate FROM zr_table_defs"),
              Rows{"pa\"rts|BASE|0|extra|20|4112|1|N"});
    EXPECT_EQ(side.rows("SELECT name, creator FROM zr_creators"), Rows{"pa\"rts|ann"});
    // A computed column has type C and keeps its expression in dflt. has_default is 1 even for
    // columns written without a DEFAULT, such as id, where dflt is NULL.
    EXPECT_EQ(side.rows("SELECT column_name, has_default, dflt, column_type FROM zr_column_defs"),
              (Rows{"id|1|<null>|R", "amount|1|0|R", "total|1|id * 2|C", "stamp|1|current timestamp|R",
                    "code|1|<null>|R", "qty|1|<null>|R"}));
    // Unnamed constraints are the system's "ZRV" + their number; "ZRV0" was
    // a name given.
    EXPECT_EQ(side.rows("SELECT constraint_id, constraint_type, column_name, columns, constraint_name, check_defn"
                        " FROM zr_constraints ORDER BY constraint_id"),
              (Rows{"1|C|code|<null>|code ok|check (code <> '')", "2|C|qty|<null>|ZRV2|check (qty >= 0)",
                    "3|P|<null>|[\"id\"]|pk|<null>", "4|T|<null>|<null>|ZRV0|check (amount < 1000)",
                    "5|T|<null>|<null>|ZRV5|check (qty < 50)"}));
    // The statement names only "extra", yet file 0 is SYSTEM; the dbspace from the IN clause takes
    // the next number.
    EXPECT_EQ(side.rows("SELECT file_id, dbspace_name FROM SYSFILE ORDER BY file_id"), (Rows{"0|SYSTEM", "1|extra"}));
}

TEST(TableStatements, KindsEndingsAndHashClauses) {
    // last_page carries the ending of a temporary table: 1 for DELETE ROWS, 0 for PRESERVE ROWS, 3
    // for NOT TRANSACTIONAL. remote_server is the AT text up to its first semicolon. The hash
    // limit is 10 without a hash clause, the bare size for HASH SIZE 7, 12288 for TRIES, and 4096
    // + 0 for COMPARISONS with size 0.
    const struct {
        const char* text;
        const char* table_defs;  // table_type|last_page|remote_location|remote_server|primary_hash_limit
    } cases[] = {
        {"CREATE GLOBAL TEMPORARY TABLE \"DBA\".\"g\" (\"a\" int) ON COMMIT DELETE ROWS",
         "GBL TEMP|1|<null>|<null>|10"},
        {"CREATE GLOBAL TEMPORARY TABLE g (a int) ON COMMIT PRESERVE ROWS", "GBL TEMP|0|<null>|<null>|10"},
        {"create local temporary table g (a int) not transactional;", "LCL TEMP|3|<null>|<null>|10"},
        {"CREATE EXISTING TABLE \"p\" (\"a\" int) AT 'remote1;db;dbo;t'", "BASE|0|remote1;db;dbo;t|remote1|10"},
        {"CREATE TABLE h (a int, PRIMARY KEY (a) WITH HASH SIZE 7)", "BASE|0|<null>|<null>|7"},
        {"CREATE TABLE h (a int, PRIMARY KEY (a) WITH TRIES)", "BASE|0|<null>|<null>|12288"},
        {"CREATE TABLE h (a int, PRIMARY KEY (a) WITH COMPARISONS, HASH SIZE 0)", "BASE|0|<null>|<null>|4096"},
    };
    for (const auto& c : cases) {
        const Read r = read(c.text);
        ASSERT_TRUE(r.taken) << c.text << ": " << r.why;
        // A store for each case: the names g and h repeat, and the query has no WHERE, so it must
        // find a single row.
        SideStore side;
        side.run(r.records);
        EXPECT_EQ(side.rows("SELECT table_type, last_page, remote_location, remote_server, primary_hash_limit FROM"
                            " zr_table_defs"),
                  Rows{c.table_defs})
            << c.text;
    }
}

// The cases share one store and their order matters: the comments attach to the index and key made
// earlier, and the key numbers 101 and 102 and the constraint names ZRV2 and ZRV3 follow the order
// in which the records run.
TEST(TableStatements, AlterIndexCommentAndDomainRecords) {
    SideStore side;
    const struct {
        const char* text;
        const char* sql;  // what SQLite runs ("" for records alone)
    } cases[] = {
        {"CREATE UNIQUE CLUSTERED INDEX \"ix a\" ON \"ann\".\"t\" (\"a\" ASC, \"b\" DESC) WITH HASH SIZE 5 IN \"sp\"",
         "CREATE UNIQUE INDEX \"ix a\" ON \"t\" (\"a\" ASC, \"b\" DESC)"},
        {"ALTER TABLE \"ann\".\"t\" ADD CONSTRAINT \"u1\" UNIQUE (\"a\") WITH TRIES",
         "CREATE UNIQUE INDEX \"t unique 1\" ON \"t\" (\"a\")"},
        {"ALTER TABLE \"ann\".\"t\"\n\tADD FOREIGN KEY \"to p\" (\"a\", \"b\") \n\tREFERENCES \"ann\".\"p\""
         " (\"x\", \"y\")"
         " on delete cascade on update set null CHECK ON COMMIT WITH HASH SIZE 3 CLUSTERED",
         ""},
        {"ALTER TABLE t ADD FOREIGN KEY \"\" (a) REFERENCES p (x)", ""},
        {"ALTER TABLE \"ann\".\"t\" REPLICATE ON", ""},
        {"ALTER TABLE \"ann\".\"t\"\n\tMODIFY \"a\" DEFAULT NULL,\n\tMODIFY \"b\" CHECK NULL", ""},
        {"COMMENT ON TABLE \"ann\".\"t\" IS 'a \\'table\\''", ""},
        {"COMMENT ON COLUMN \"ann\".\"t\".\"a\" IS\n\t'col'", ""},
        {"COMMENT ON INDEX \"ann\".\"t\".\"ix a\" IS 'ix'", ""},
        {"COMMENT ON FOREIGN KEY \"ann\".\"t\".\"to p\" IS 'key'", ""},
    };
    for (const auto& c : cases) {
        const Read r = read(c.text);
        ASSERT_TRUE(r.taken) << c.text << ": " << r.why;
        // Compares only the start of the text, as long as the expected string. For an empty
        // expectation that would pass with any sql, so the next line demands that the sql really
        // is empty.
        EXPECT_EQ(r.sql.substr(0, strlen(c.sql)), c.sql) << c.text;
        if (std::string(c.sql).empty()) { EXPECT_EQ(r.sql, "") << c.text; }
        side.run(r.records);
    }
    // A domain is a record alone, its default and check as they were
    // written: no reading of the statement takes their escapes again.
    const Read domain = read("CREATE DOMAIN \"dollars\" varchar(12) NOT NULL DEFAULT 'it\\x27s' CHECK (@v <> 'a\\'')");
    ASSERT_TRUE(domain.taken) << domain.why;
    EXPECT_EQ(domain.sql, "");
    // rfind with position 0 can match only at the very start, so this checks the prefix.
    EXPECT_EQ(domain.records.rfind("INSERT INTO zrcat.zr_user_types", 0), 0u) << domain.records;
    // The default keeps its own quotes and is quoted again as an SQL literal, which doubles them:
    // 'it\x27s' becomes '''it\x27s'''. The \x27 must stay four characters and not turn into a
    // quote.
    EXPECT_NE(domain.records.find("'''it\\x27s'''"), std::string::npos) << domain.records;
    EXPECT_NE(domain.records.find("'check (@v <> ''a\\'''')'"), std::string::npos) << domain.records;
    // The unique constraint is stored as an index of kind U; the plain index has no kind, even
    // though it was created UNIQUE.
    EXPECT_EQ(side.rows("SELECT index_name, table_name, kind, hash_limit, dbspace, clustered, remarks FROM"
                        " zr_index_defs ORDER BY index_name"),
              (Rows{"ix a|t|<null>|5|sp|1|ix", "t unique 1|t|U|12288|<null>|0|<null>"}));
    // The second key was given an empty role and takes the name of its primary table, p. Without
    // the clauses, the actions are NULL, check_on_commit is N and the hash limit is 10.
    EXPECT_EQ(side.rows("SELECT table_name, fkey_id, role, primary_table, foreign_columns, primary_columns, on_update,"
                        " on_delete, check_on_commit, hash_limit, clustered, remarks, stored FROM zr_keys"),
              (Rows{"t|101|to p|p|[\"a\",\"b\"]|[\"x\",\"y\"]|SET NULL|CASCADE|Y|3|1|key|1",
                    "t|102|p|p|[\"a\"]|[\"x\"]|<null>|<null>|N|10|0|<null>|1"}));
    EXPECT_EQ(side.rows("SELECT constraint_type, index_name, role, constraint_name, columns FROM zr_constraints"),
              (Rows{"U|t unique 1|<null>|u1|[\"a\"]", "F|<null>|to p|ZRV2|<null>", "F|<null>|p|ZRV3|<null>"}));
    // No CREATE TABLE ran for t on this store, yet REPLICATE ON and the comment meet in one row.
    // The remark has its \' escapes resolved, unlike the domain's default above.
    EXPECT_EQ(side.rows("SELECT table_name, replicate, remarks FROM zr_table_defs"), Rows{"t|Y|a 'table'"});
    // DEFAULT NULL and the comment share the row of a; b has no row, since MODIFY with CHECK NULL
    // leaves nothing here.
    EXPECT_EQ(side.rows("SELECT column_name, has_default, dflt, remarks FROM zr_column_defs ORDER BY column_name"),
              Rows{"a|1|<null>|col"});
}

// A definition SQLite can run as written runs as written (the log keeps
// the client's text); its checks are recorded all the same.
TEST(TableStatements, PlainDefinitionsRunAsWritten) {
    // The first case is read again after the loop for its records, so it has to stay first. The
    // defaults of the fourth are ones SQLite knows itself, whereas autoincrement and the two-word
    // current timestamp force a rewrite, as does naming a constraint.
    const struct {
        const char* text;
        bool as_written;
    } cases[] = {
        {"CREATE TABLE plain (a int CHECK (a > 0), b varchar(10) DEFAULT 'x' NOT NULL, PRIMARY KEY (a))", true},
        {"CREATE TABLE t (k INT PRIMARY KEY, v VARCHAR(10) REFERENCES p (id) ON DELETE CASCADE)", true},
        {"CREATE INDEX ix ON t (a DESC)", true},
        {"CREATE TABLE t (a int DEFAULT current_timestamp, b blob DEFAULT x'00', c int DEFAULT -1, d DEFAULT TRUE)",
         true},
        {"CREATE TABLE t (a int DEFAULT autoincrement)", false},
        {"CREATE TABLE \"DBA\".t (a int)", false},
        {"CREATE TABLE t (a int DEFAULT current timestamp)", false},
        {"CREATE TABLE t (a int PRIMARY KEY CLUSTERED)", false},
        {"CREATE TABLE t (a int, CONSTRAINT c CHECK (a > 0))", false},
        {"CREATE INDEX ix ON t (a) IN \"system\"", false},
    };
    for (const auto& c : cases) {
        const Read r = read(c.text);
        ASSERT_TRUE(r.taken) << c.text << ": " << r.why;
        a_engine_table_reading out;
        std::string why;
        // A second reading of the same text, because read() does not return as_written.
        ASSERT_TRUE(engine_table_statement_read(c.text, strlen(c.text), &out, &why));
        EXPECT_EQ(out.as_written, c.as_written) << c.text;
    }
    SideStore side;
    side.run(read(cases[0].text).records);
    EXPECT_EQ(side.rows("SELECT constraint_type, column_name, columns, constraint_name, check_defn FROM"
                        " zr_constraints"),
              (Rows{"C|a|<null>|ZRV1|check (a > 0)", "P|<null>|[\"a\"]|ZRV2|<null>"}));
}

// Texts that are SQLite's own forms go on to SQLite; the server's forms
// that cannot be read are refused with a reason.
TEST(TableStatements, LeftToSqliteOrRefused) {
    // The reason "not a table statement" marks a text that goes on to SQLite; the other reasons
    // are refusals. The foreign key case fails on the count alone, two columns against one. The
    // last case is taken and shows that why then stays empty.
    const struct {
        const char* text;
        bool taken;
        const char* why;
    } cases[] = {
        {"CREATE TABLE IF NOT EXISTS t (a int)", false, "not a table statement"},
        {"CREATE TABLE t AS SELECT 1", false, "not a table statement"},
        {"CREATE TABLE temp.t (a int)", false, "not a table statement"},
        {"CREATE TABLE #hook_dict (a int)", false, "not a table statement"},
        {"CREATE TABLE t (a int NOT NULL ON CONFLICT REPLACE)", false, "not a table statement"},
        {"CREATE TABLE t (a int) WITHOUT ROWID", false, "not a table statement"},
        {"ALTER TABLE t ADD COLUMN b int", false, "not a table statement"},
        {"CREATE EXISTING TABLE p (a int)", false, "Syntax error: EXISTING TABLE without AT"},
        {"CREATE DOMAIN d int DEFAULT (1", false, "Syntax error: DEFAULT"},
        {"CREATE TABLE t (a int DEFAULT)", false, "Syntax error: DEFAULT"},
        {"ALTER TABLE t ADD FOREIGN KEY () REFERENCES p", false, "Syntax error: FOREIGN KEY"},
        {"ALTER TABLE t ADD FOREIGN KEY (a, b) REFERENCES p (x)", false,
         "The foreign key's columns do not match the primary key of 'p'"},
        {"COMMENT ON TABLE t IS 7", false, "Syntax error: COMMENT ON ... IS"},
        {"CREATE TABLE t ()", false, "Syntax error: a table without columns"},
        {"CREATE TABLE t (a int, CONSTRAINT c)", false, "Syntax error: CONSTRAINT c"},
        {"CREATE TABLE t (a int PRIMARY KEY CLUSTERED)", true, ""},
    };
    for (const auto& c : cases) {
        const Read r = read(c.text);
        // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
        EXPECT_EQ(r.taken, c.taken) << c.text;
        EXPECT_EQ(r.why, c.why) << c.text;
    }
}

}  // namespace table_statements_test
