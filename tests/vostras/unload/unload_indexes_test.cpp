// The index, unique-constraint and foreign-key writers over a real fenro9
// server's catalogue: golden section 6 and 9 texts for the edge cases
// (two unique constraints over one column list, hash limits 10, 0x2010 and
// 0x3000, an index in "system", a proxy table's index, each referential
// action, CHECK ON COMMIT, a key without a role, names holding double
// quotes), the hash clause as a table, and catalogue answers the writers
// must not trust (empty key column lists, NULL texts, a hash limit that is
// no number, ids that are no numbers).
#include <cstdio>
#include <string>
#include <vector>

#include "tests/vostras/unload/table_list_nodes.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_alloc.h"
#include "vostras/unload/unload_indexes.h"
#include "vostras/unload/unload_sections.h"

namespace unload_test {
namespace {

std::string contents(FILE* f) {
    std::string out;
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    return out;
}

// A context whose sections are temporary files, with every catalogue
// feature these writers read.
struct SectionContext {
    UnloadParms parms{};
    UnloadContext context{};
    SectionContext() {
        context.parms = &parms;
        for (auto& s : context.sections) s.stream = tmpfile();
        context.hasGroups = context.hasHashLimit = context.hasCapabilities = context.namedConstraints =
            context.hasProcedures = 1;
    }
    ~SectionContext() {
        for (auto& s : context.sections)
            if (s.stream != nullptr) fclose(s.stream);
        ut_free(context.lastOwner);
    }
    // The section's text so far, and the section emptied.
    std::string take(int s) {
        std::string out = contents(context.sections[s].stream);
        fclose(context.sections[s].stream);
        context.sections[s].stream = tmpfile();
        return out;
    }
};

TEST(UnloadIndexes, HashClause) {
    const struct {
        int has_hash_limit;
        const char* limit;
        const char* clause;
    } cases[] = {
        {1, "10", ""},
        {1, "8208", " WITH HASH SIZE 16"},  // 0x2010: no 0x1000, so a plain size
        {1, "12288", " WITH TRIES"},        // 0x3000
        {1, "4112", " WITH COMPARISONS, HASH SIZE 16"},
        {1, "20496", " WITH COMPARISONS, HASH SIZE 16"},  // 0x5010: bit 0x4000 is no TRIES
        {1, "28688", " WITH COMPARISONS, HASH SIZE 16"},  // 0x7010
        {1, "4106", " WITH COMPARISONS, HASH SIZE 10"},   // the default size is written with 0x1000
        {1, "266", ""},                                   // 0x10A: the size is the low byte
        {1, "0", " WITH HASH SIZE 0"},
        {0, "8208", ""},
        {1, nullptr, ""},
        {1, "", ""},
        {1, "abc", ""},
        {1, "16x", ""},
        {1, " 16", ""},
        {1, "99999999999999999999999", ""},
    };
    for (const auto& c : cases) {
        SectionContext s;
        s.context.hasHashLimit = (uint8_t)c.has_hash_limit;
        WriteHashClause(&s.context, UNLOAD_SECTION_TABLES, c.limit);
        EXPECT_EQ(s.take(UNLOAD_SECTION_TABLES), c.clause) << (c.limit != nullptr ? c.limit : "NULL");
    }
}

class UnloadIndexWriters : public UnloadTest {
protected:
    void begin(const std::string& answers = "") {
        start(answers, {"-zr-reply", "user.DBA=sql", "-zr-reply", "user.ann=pw"});
    }
    void ready() {
        connect();
        s_.context.source = c_;
    }
    // The first column of the query's first row, on the unload's connection.
    std::string value(const std::string& query) {
        EXPECT_EQ(c_->openCursor(UNLOAD_CURSOR_DBVERSION, query.c_str()), 1) << query;
        EXPECT_EQ(c_->fetch(UNLOAD_CURSOR_DBVERSION), 1) << query;
        std::string out = c_->columnText(UNLOAD_CURSOR_DBVERSION, 0);
        c_->closeCursor(UNLOAD_CURSOR_DBVERSION);
        return out;
    }
    std::string table_id(const std::string& table) {
        return value("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = '" + table + "'");
    }
    std::string index_id(const std::string& index) {
        return value("SELECT index_id FROM SYS.SYSINDEX WHERE index_name = '" + index + "'");
    }

    SectionContext s_;
};

TEST_F(UnloadIndexWriters, IndexesAndUniqueConstraints) {
    begin();
    sql("CREATE TABLE \"ann\".\"t\" (\"a\" int NOT NULL, \"b c\" int, \"d\" int, \"e\"\"q\" int, PRIMARY KEY "
        "(\"a\"))");
    sql("ALTER TABLE \"ann\".\"t\" ADD CONSTRAINT \"u \"\"one\"\"\" UNIQUE (\"b c\", \"d\") WITH COMPARISONS, "
        "HASH SIZE 16");
    // The same column list again: only the first constraint is written.
    sql("ALTER TABLE \"ann\".\"t\" ADD UNIQUE (\"b c\", \"d\")");
    sql("ALTER TABLE \"ann\".\"t\" ADD UNIQUE (\"e\"\"q\")");
    sql("CREATE UNIQUE CLUSTERED INDEX \"ix \"\"1\"\"\" ON \"ann\".\"t\" (\"d\" DESC, \"a\" ASC) WITH TRIES IN "
        "\"extra\"");
    sql("CREATE INDEX \"ix sys\" ON \"ann\".\"t\" (\"b c\") IN \"System\"");
    sql("CREATE INDEX \"plain\" ON \"ann\".\"t\" (\"e\"\"q\" DESC)");
    sql("COMMENT ON INDEX \"ann\".\"t\".\"ix sys\" IS 'by b''s'");
    sql("UPDATE zr_index_defs SET hash_limit = 8208 WHERE index_name = 'ix sys'");
    sql("CREATE EXISTING TABLE \"p\" (\"a\" int) AT 'srv;db;dbo;p'");
    sql("CREATE INDEX \"p ix\" ON \"p\" (\"a\")");
    ready();
    const std::string t = table_id("t");
    const std::string clustered = index_id("ix \"1\"");

    WriteTableIndexes(&s_.context, "ann", "t", t.c_str(), clustered.c_str());
    EXPECT_EQ(s_.take(UNLOAD_SECTION_TABLES),
              "\nALTER TABLE \"ann\".\"t\" ADD  CONSTRAINT \"u \"\"one\"\"\"  UNIQUE \n(\n\t\"b c\",\n\t\"d\"\n)"
              " WITH COMPARISONS, HASH SIZE 16\ngo\n"
              "\nALTER TABLE \"ann\".\"t\" ADD  UNIQUE \n(\n\t\"e\"\"q\"\n)\ngo\n");
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES),
              "\nCREATE UNIQUE CLUSTERED INDEX \"ix \"\"1\"\"\" ON \"ann\".\"t\"\n(\n\t\"d\" DESC,\n\t\"a\" ASC\n)"
              " WITH TRIES IN \"extra\"\ngo\n"
              "\nCREATE INDEX \"ix sys\" ON \"ann\".\"t\"\n(\n\t\"b c\" ASC\n) WITH HASH SIZE 16\ngo\n"
              "COMMENT ON INDEX \"ann\".\"t\".\"ix sys\" IS \n\t'by b''s'\ngo\n"
              "\nCREATE INDEX \"plain\" ON \"ann\".\"t\"\n(\n\t\"e\"\"q\" DESC\n)\ngo\n");

    // A proxy table's indexes live on its server.
    WriteTableIndexes(&s_.context, "DBA", "p", table_id("p").c_str(), "");
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES), "");

    // An older catalogue: no hash limits, no constraint names, no comments,
    // no remote locations (the proxy's index is then written).
    s_.context.hasHashLimit = s_.context.namedConstraints = s_.context.hasGroups = s_.context.hasCapabilities = 0;
    WriteTableIndexes(&s_.context, "ann", "t", t.c_str(), nullptr);
    EXPECT_EQ(s_.take(UNLOAD_SECTION_TABLES),
              "\nALTER TABLE \"ann\".\"t\" ADD  UNIQUE \n(\n\t\"b c\",\n\t\"d\"\n)\ngo\n"
              "\nALTER TABLE \"ann\".\"t\" ADD  UNIQUE \n(\n\t\"e\"\"q\"\n)\ngo\n");
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES),
              "\nCREATE UNIQUE INDEX \"ix \"\"1\"\"\" ON \"ann\".\"t\"\n(\n\t\"d\" DESC,\n\t\"a\" ASC\n)"
              " IN \"extra\"\ngo\n"
              "\nCREATE INDEX \"ix sys\" ON \"ann\".\"t\"\n(\n\t\"b c\" ASC\n)\ngo\n"
              "\nCREATE INDEX \"plain\" ON \"ann\".\"t\"\n(\n\t\"e\"\"q\" DESC\n)\ngo\n");
    WriteTableIndexes(&s_.context, "DBA", "p", table_id("p").c_str(), "");
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES), "\nCREATE INDEX \"p ix\" ON \"DBA\".\"p\"\n(\n\t\"a\" ASC\n)\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(UnloadIndexWriters, ForeignKeysWithEveryAction) {
    begin();
    sql("CREATE TABLE \"ann\".\"parts\" (\"id\" int NOT NULL, \"v\" int NOT NULL, PRIMARY KEY (\"id\", \"v\"))");
    sql("CREATE TABLE \"DBA\".\"li\"\"nes\" (\"n\" int NOT NULL, \"part\" int, \"ver\" int, \"up\" int,"
        " PRIMARY KEY (\"n\"))");
    sql("ALTER TABLE \"DBA\".\"li\"\"nes\"\n\tADD FOREIGN KEY \"to \"\"parts\"\"\" (\"part\",\"ver\") \n\tREFERENCES"
        " \"ann\".\"parts\" (\"id\",\"v\") on delete cascade on update set null CHECK ON COMMIT WITH HASH SIZE 3"
        " CLUSTERED\n");
    sql("ALTER TABLE \"DBA\".\"li\"\"nes\" ADD CONSTRAINT \"named \"\"fk\"\"\" FOREIGN KEY \"dflt\" (\"part\",\"ver\") REFERENCES"
        " \"ann\".\"parts\" (\"id\",\"v\") on update set default on delete set null");
    // A self-reference to the primary key, without a role of its own.
    sql("ALTER TABLE \"DBA\".\"li\"\"nes\" ADD FOREIGN KEY \"\" (\"up\") REFERENCES \"DBA\".\"li\"\"nes\"");
    // Actions with no words to write back, and a key whose role is gone.
    sql("ALTER TABLE \"DBA\".\"li\"\"nes\" ADD FOREIGN KEY \"odd\" (\"up\") REFERENCES \"DBA\".\"li\"\"nes\""
        " on delete restrict on update no action");
    sql("UPDATE zr_keys SET role = NULL WHERE role = 'li\"nes'");
    sql("COMMENT ON FOREIGN KEY \"DBA\".\"li\"\"nes\".\"to \"\"parts\"\"\" IS 'the part'");
    ready();
    const std::string lines = table_id("li\"nes");

    WriteTableForeignKeys(&s_.context, "DBA", "li\"nes", lines.c_str(), "101");
    const std::string head = "\nALTER TABLE \"DBA\".\"li\"\"nes\"\n\tADD FOREIGN KEY ";
    // A name the user gave the key's constraint goes along.
    const std::string named = "\nALTER TABLE \"DBA\".\"li\"\"nes\"\n\tADD CONSTRAINT \"named \"\"fk\"\"\"  FOREIGN KEY ";
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES),
              head + "\"to \"\"parts\"\"\" (\"part\",\"ver\") \n\tREFERENCES \"ann\".\"parts\" (\"id\",\"v\")" +
                  " on update set null on delete cascade CHECK ON COMMIT WITH HASH SIZE 3 CLUSTERED\ngo\n" +
                  "COMMENT ON FOREIGN KEY \"DBA\".\"li\"\"nes\".\"to \"\"parts\"\"\" IS \n\t'the part'\ngo\n" + named +
                  "\"dflt\" (\"part\",\"ver\") \n\tREFERENCES \"ann\".\"parts\" (\"id\",\"v\")" +
                  " on update set default on delete set null\ngo\n" + head +
                  "\"\" (\"up\") \n\tREFERENCES \"DBA\".\"li\"\"nes\" (\"n\")\ngo\n" + head +
                  "\"odd\" (\"up\") \n\tREFERENCES \"DBA\".\"li\"\"nes\" (\"n\")\ngo\n");

    // Without SYSTRIGGER's actions, hash limits or comments.
    s_.context.hasProcedures = s_.context.hasHashLimit = s_.context.hasGroups = 0;
    WriteTableForeignKeys(&s_.context, "DBA", "li\"nes", lines.c_str(), nullptr);
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES),
              head + "\"to \"\"parts\"\"\" (\"part\",\"ver\") \n\tREFERENCES \"ann\".\"parts\" (\"id\",\"v\")" +
                  " CHECK ON COMMIT\ngo\n" + named +
                  "\"dflt\" (\"part\",\"ver\") \n\tREFERENCES \"ann\".\"parts\" (\"id\",\"v\")\ngo\n" + head +
                  "\"\" (\"up\") \n\tREFERENCES \"DBA\".\"li\"\"nes\" (\"n\")\ngo\n" + head +
                  "\"odd\" (\"up\") \n\tREFERENCES \"DBA\".\"li\"\"nes\" (\"n\")\ngo\n");
    EXPECT_EQ(s_.take(UNLOAD_SECTION_TABLES), "");

    // A table list that leaves the primary table out leaves its keys out:
    // the reload would not find the table.
    unload_test::TableList listed{"dba.LI\"NES"};
    s_.parms.table_list = listed.head();
    s_.parms.options = DB_UNLOAD_TABLES_INCLUDE;
    WriteTableForeignKeys(&s_.context, "DBA", "li\"nes", lines.c_str(), nullptr);
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES),
              head + "\"\" (\"up\") \n\tREFERENCES \"DBA\".\"li\"\"nes\" (\"n\")\ngo\n" + head +
                  "\"odd\" (\"up\") \n\tREFERENCES \"DBA\".\"li\"\"nes\" (\"n\")\ngo\n");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// Catalogue answers the writers must not trust, from the answer file: a
// key whose column lists come back empty is not written (it could not be
// reloaded); NULL texts read as empty names; a hash limit that is no number
// writes no clause; an id that is no number goes into no query.
TEST_F(UnloadIndexWriters, CatalogueAnswersNotTrusted) {
    begin("match select \"role\", foreign_key_id,*\n"
          "rows=SELECT 'none', 7, 'p', 9, 'DBA', 'n', NULL, 'x12' UNION ALL SELECT NULL, 8, NULL, 9, NULL, NULL,"
          " NULL, '' UNION ALL SELECT 'bad', 'x', 'p', 9, 'DBA', 'N', NULL, NULL\n"
          "match select fkey.column_name, pkey.column_name *fcol.foreign_key_id = 7 *\n"
          "rows=SELECT 'a', 'b' WHERE 0\n"
          "match select fkey.column_name, pkey.column_name *\n"
          "rows=SELECT NULL, 'k' UNION ALL SELECT 'f', NULL\n"
          "match select event, referential_action *\n"
          "rows=SELECT NULL, NULL UNION ALL SELECT 'D', 'Z' UNION ALL SELECT 'U', ''\n"
          "match select user_name, user_id, index_name, *\n"
          "rows=SELECT NULL, NULL, NULL, 3, NULL, NULL, NULL, NULL, 5, 'no', NULL UNION ALL SELECT NULL, NULL,"
          " NULL, 3, 'c2', 'Q', NULL, NULL, 5, 'no', NULL UNION ALL SELECT 'o', 1, 'i', 'x', 'c', 'A', 'U', NULL,"
          " 5, NULL, NULL\n"
          "match select (select table_name from sys.systable *\n"
          "rows=SELECT NULL, NULL, 'said'\n");
    ready();
    WriteTableForeignKeys(&s_.context, "o", "t", "5", "8");
    const std::string head = "\nALTER TABLE \"o\".\"t\"\n\tADD FOREIGN KEY ";
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES),
              head + "\"\" (\"\",\"f\") \n\tREFERENCES \"\".\"\" (\"k\",\"\") CLUSTERED\ngo\n");
    WriteTableIndexes(&s_.context, "o", "t", "5", nullptr);
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES),
              "\nCREATE INDEX \"\" ON \"o\".\"t\"\n(\n\t\"\" ASC,\n\t\"c2\" DESC\n)\ngo\n"
              "COMMENT ON INDEX \"o\".\"\".\"\" IS \n\t'said'\ngo\n");
    EXPECT_EQ(s_.take(UNLOAD_SECTION_TABLES),
              "\nALTER TABLE \"o\".\"t\" ADD  UNIQUE \n(\n\t\"c\"\n)\ngo\n");
    // A table id that is no number sends no query at all.
    WriteTableIndexes(&s_.context, "o", "t", "5 OR 1=1", nullptr);
    WriteTableForeignKeys(&s_.context, "o", "t", nullptr, nullptr);
    EXPECT_EQ(s_.take(UNLOAD_SECTION_INDEXES), "");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace unload_test
