// Table data there and back on a real fenro9 server: tables of every column
// form the stand-in takes, made by plain SQL in a source database, unloaded
// table by table with UnloadTableData (by the tool and by the server's
// UNLOAD, in key order and not, with a backslash and with a tilde for
// escape), and the reload statements of section 8 (INPUT, or LOAD TABLE)
// run by zrv_scriptrun into a fresh database made by CREATE DATABASE: the
// two databases hold the same rows, through the server and in their
// stores. Column statistics go the same way through section 7. Also the runner's own handling of CONNECT USING and of
// a failing statement or data file, and the unload's reports converted
// into the message catalogue's charset.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_message_ids.h"
#include "vostras/unload/unload_data.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_text.h"

namespace roundtrip_test {
namespace {

using scriptrun_rig::fresh_database;
using scriptrun_rig::run_all;
using scriptrun_rig::run_scriptrun;
using unload_test::id_text;

// A text as a literal by the server's rules.
constexpr auto lit = scriptrun_rig::sql_literal;

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (char c : bytes) {
        out += digits[(unsigned char)c >> 4];
        out += digits[(unsigned char)c & 15];
    }
    return out;
}

// n bytes drawn from `alphabet`, the same for the same seed.
std::string drawn(size_t n, unsigned seed, const std::string& alphabet) {
    std::mt19937 g(seed);
    std::string out(n, '\0');
    for (char& c : out) c = alphabet[g() % alphabet.size()];
    return out;
}

// Text with everything the escaping must mind among plain letters.
std::string mixed_text(size_t n, unsigned seed) {
    return drawn(n, seed, std::string("abcxyz019 '\\~,\"\n\t\x01\x1F\x7F\x82\x5C\xC3\xA9", 25));
}

std::string random_bytes(size_t n, unsigned seed) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += (char)b;
    return drawn(n, seed, all);
}

const std::vector<std::string> kTables = {
    "CREATE TABLE texts (k INT PRIMARY KEY, v VARCHAR(32767), lv LONG VARCHAR, c CHAR(12))",
    "CREATE TABLE bins (k INT PRIMARY KEY, b BINARY(16), vb VARBINARY(32767), lb LONG BINARY)",
    "CREATE TABLE nums (k INT PRIMARY KEY, i INT, si SMALLINT, bi BIGINT, ti TINYINT, ui UNSIGNED INT, "
    "d DOUBLE, f REAL, dc DECIMAL(20,6), nm NUMERIC(10,2), bt BIT)",
    "CREATE TABLE moments (k INT PRIMARY KEY, d DATE, t TIME, ts TIMESTAMP)",
    "CREATE TABLE guids (g UNIQUEIDENTIFIER, note VARCHAR(20))",
    "CREATE TABLE \"odd \"\"name\"\"\" (k INT PRIMARY KEY, \"col,1\" VARCHAR(10))",
    "CREATE TABLE floats (k INT PRIMARY KEY, d DOUBLE, f REAL)",
};

std::vector<std::string> rows() {
    std::string controls, every;
    for (int b = 1; b < 0x20; ++b) controls += (char)b;
    for (int b = 0; b < 256; ++b) every += (char)b;
    std::string sixteen;
    for (int b = 0; b < 16; ++b) sixteen += (char)b;
    return {
        "INSERT INTO texts VALUES (1, " + lit("it's") + ", " + lit("back\\slash ~tilde~ ,comma \"dq\"") + ", 'x')",
        "INSERT INTO texts VALUES (2, " + lit(controls) + ", " + lit(controls + "'\\~") + ", " + lit("\t") + ")",
        // Double-byte text: a cp932 character whose trail is a backslash, one
        // whose trail is an apostrophe, and UTF-8.
        "INSERT INTO texts VALUES (3, " + lit("\x82\x5C\x82\xA0\x81'") + ", " + lit("\xE6\x97\xA5\xE6\x9C\xAC ü") +
            ", " + lit("\xC3\xA9") + ")",
        "INSERT INTO texts VALUES (4, '', 'a', '')",
        "INSERT INTO texts VALUES (5, " + lit(mixed_text(32760, 1)) + ", " + lit(mixed_text(32761, 2)) + ", 'z')",
        "INSERT INTO texts VALUES (6, " + lit(mixed_text(1, 3)) + ", " + lit(mixed_text(1 << 20, 4)) + ", 'w')",
        "INSERT INTO texts VALUES (7, NULL, NULL, NULL)",
        "INSERT INTO bins VALUES (1, " + hex(sixteen) + ", " + hex(every) + ", 0x)",
        "INSERT INTO bins VALUES (2, 0x00, 0x, 0x)",
        "INSERT INTO bins VALUES (3, 0xFF, " + hex(random_bytes(32760, 5)) + ", " + hex(random_bytes(32761, 6)) + ")",
        "INSERT INTO bins VALUES (4, NULL, " + hex(random_bytes(1, 7)) + ", " + hex(random_bytes(1 << 20, 8)) + ")",
        "INSERT INTO bins VALUES (5, NULL, NULL, NULL)",
        "INSERT INTO nums VALUES (1, 0, -32768, 9223372036854775807, 255, 4294967295, 0.1, 0.25, "
        "123456789.123456, -12.34, 1)",
        "INSERT INTO nums VALUES (2, -2147483648, 32767, -9223372036854775807, 0, 0, 0.1, -3.5e-10, 0.000001, "
        "99999999.99, 0)",
        "INSERT INTO nums VALUES (3, 7, 1, 1, 1, 1, 1e300, 3.4e38, -0.5, 0.01, 1)",
        "INSERT INTO nums VALUES (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
        "INSERT INTO moments VALUES (1, '2024-02-29', '23:59:59.5', '1999-12-31 23:59:59.999999')",
        "INSERT INTO moments VALUES (2, '0001-01-01', '00:00:00', '2024-01-02 03:04:05')",
        "INSERT INTO moments VALUES (3, NULL, NULL, NULL)",
        "INSERT INTO guids VALUES (0x00112233445566778899AABBCCDDEEFF, 'one')",
        "INSERT INTO guids VALUES (0x00112233445566778899AABBCCDDEEFF, 'one')",
        "INSERT INTO guids VALUES (0xFFEEDDCCBBAA99887766554433221100, NULL)",
        "INSERT INTO guids VALUES (NULL, NULL)",
        "INSERT INTO \"odd \"\"name\"\"\" VALUES (1, 'a,b')",
        "INSERT INTO \"odd \"\"name\"\"\" VALUES (2, NULL)",
        "INSERT INTO \"odd \"\"name\"\"\" VALUES (3, '''')",
        // A NUL inside a text literal.
        "INSERT INTO texts VALUES (8, " + lit(std::string("nul\0in", 6)) + ", " + lit(std::string("\0", 1)) + ", " +
            lit(std::string("a\0", 2)) + ")",
        // Doubles that need all 17 digits, the extremes, and a REAL's own.
        "INSERT INTO floats VALUES (1, 0.30000000000000004, 0.1)",
        "INSERT INTO floats VALUES (2, -0.0, -3.5e-10)",
        "INSERT INTO floats VALUES (3, 1e308, 3.4e38)",
        "INSERT INTO floats VALUES (4, 5e-324, -1.17549435e-38)",
        "INSERT INTO floats VALUES (5, 1.7976931348623157e308, NULL)",
        "INSERT INTO floats VALUES (6, -1.7976931348623157e308, 16777217)",
        "INSERT INTO floats VALUES (7, 2.2250738585072014e-308, -0.00035)",
        "INSERT INTO floats VALUES (8, 0.1, 1e-45)",
    };
}

// The floats table as its store holds it: each value's kind and bits.
std::vector<std::string> stored_floats(const std::string& database_file) {
    return db_dump::StoredCells(wire::database_store(database_file), "SELECT k, d, f FROM floats ORDER BY k");
}

class UnloadRoundTrip : public unload_test::SectionsTest {
protected:
    // Section 8 as the writers left it, emptied for the next use.
    std::string take_data_section() { return take(UNLOAD_SECTION_DATA); }

    // Every user table of the source unloaded into `dir` by UnloadTableData
    // as the table writer calls it: its id, its key as the order list.
    std::string unload_tables(const std::string& source, const std::string& dir) {
        mkdir(dir.c_str(), 0700);
        c_ = UnloadConnection::create(vostras_test::record_text, unload_test::record_echo, 0, source.c_str(), 1);
        EXPECT_NE(c_, nullptr);
        if (c_ == nullptr) return "";
        context_.source = c_;
        struct Entry {
            std::string id, name, order;
        };
        std::vector<Entry> tables;
        EXPECT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLES,
                                 "SELECT table_id, table_name FROM SYS.SYSTABLE WHERE creator <> 0 AND table_type = "
                                 "'BASE' ORDER BY table_id"),
                  1);
        while (c_->fetch(UNLOAD_CURSOR_TABLES) == 1)
            tables.push_back({c_->columnText(UNLOAD_CURSOR_TABLES, 0), c_->columnText(UNLOAD_CURSOR_TABLES, 1), ""});
        c_->closeCursor(UNLOAD_CURSOR_TABLES);
        for (Entry& t : tables) {
            const std::string keys =
                "SELECT column_name FROM SYS.SYSCOLUMN WHERE table_id = " + t.id + " AND pkey = 'Y' ORDER BY column_id";
            EXPECT_EQ(c_->openCursor(UNLOAD_CURSOR_DBVERSION, keys.c_str()), 1);
            while (c_->fetch(UNLOAD_CURSOR_DBVERSION) == 1)
                t.order += (t.order.empty() ? "\"" : ", \"") + std::string(c_->columnText(UNLOAD_CURSOR_DBVERSION, 0)) + "\"";
            c_->closeCursor(UNLOAD_CURSOR_DBVERSION);
            UnloadTableData(&context_, dir.c_str(), nullptr, "DBA", t.name.c_str(), t.id.c_str(), t.order.c_str(),
                            nullptr);
        }
        EXPECT_EQ(context_.status, TOOL_OK);
        UnloadConnection::destroy(c_);
        c_ = nullptr;
        context_.source = nullptr;
        return take_data_section();
    }
};

TEST_F(UnloadRoundTrip, EveryColumnFormIntoAFreshDatabase) {
    start();
    std::string source_file;
    const std::string source = fresh_database(server(), sandbox_.dir(), "rtsource", &source_file);
    run_all(source, kTables);
    run_all(source, rows());
    const db_dump::Dump before = db_dump::ThroughServer(source);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(before.tables.size(), kTables.size());

    struct Case {
        const char* name;
        bool ordered;
        char escape;
        bool server_unload;  // the source server writes the data files
        bool load_table;     // section 8 reloads with LOAD TABLE, not INPUT
    };
    bool stores_compared = false;
    for (const Case& c : {Case{"ordered_backslash", true, '\\', false, false},
                          Case{"unordered_tilde", false, '~', false, false},
                          Case{"load_table_tilde", true, '~', false, true},
                          Case{"server_unload_input", false, '\\', true, false}}) {
        SCOPED_TRACE(c.name);
        parms_.options = (c.ordered ? 0 : DB_UNLOAD_UNORDERED) | (c.server_unload ? DB_UNLOAD_SERVER_SIDE : 0) |
                         (c.load_table ? DB_UNLOAD_RELOAD_OPTIONS_VALID : 0);
        parms_.reload_options = c.load_table ? DB_RELOAD_SERVER_SIDE : 0;
        context_.escapeChar = c.escape;
        const std::string script = unload_tables(source, sandbox_.dir().file(std::string(c.name) + "_data"));
        EXPECT_EQ(script.find("ESCAPE CHARACTER '~'") != std::string::npos, c.escape == '~');
        EXPECT_EQ(script.find("LOAD TABLE ") != std::string::npos, c.load_table);
        EXPECT_EQ(reports(), std::vector<std::string>{});
        const std::string script_file = sandbox_.dir().file(std::string(c.name) + ".sql");
        testing_util::write_file(script_file, script);

        std::string target_file;
        const std::string target = fresh_database(server(), sandbox_.dir(), std::string("rt_") + c.name, &target_file);
        run_all(target, kTables);
        const scriptrun_rig::RunOutput run = run_scriptrun(target, script_file, sandbox_.dir());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("7 statements"), std::string::npos) << run.out;
        if (!c.load_table) {
            for (const char* counted : {"input \"DBA\".\"texts\": 8 rows", "input \"DBA\".\"floats\": 8 rows", "input \"DBA\".\"bins\": 5 rows",
                                        "input \"DBA\".\"nums\": 4 rows", "input \"DBA\".\"moments\": 3 rows",
                                        "input \"DBA\".\"guids\": 4 rows",
                                        "input \"DBA\".\"odd \"\"name\"\"\": 3 rows"})
                EXPECT_NE(run.out.find(counted), std::string::npos) << counted << "\n" << run.out;
        }

        const db_dump::Dump after = db_dump::ThroughServer(target);
        EXPECT_EQ(db_dump::Compare(before, after), std::vector<std::string>{});
        // The dump compares numbers within a tolerance: doubles bit for bit.
        EXPECT_EQ(stored_floats(target_file), stored_floats(source_file));
        if (!stores_compared) {
            // The stores themselves, past the server's SQL.
            stores_compared = true;
            const db_dump::Dump a = db_dump::FromStore(wire::database_store(source_file), before);
            const db_dump::Dump b = db_dump::FromStore(wire::database_store(target_file), before);
            EXPECT_EQ(a.error, "");
            EXPECT_EQ(db_dump::Compare(a, b), std::vector<std::string>{});
        }
    }
}

// Statistics of a character and a numeric column, written into section 7
// in their IF wrappers and run on a fresh database, arrive as they were.
TEST_F(UnloadRoundTrip, ColumnStatisticsLoadedBack) {
    start();
    const std::string source = fresh_database(server(), sandbox_.dir(), "stsource");
    const std::string table = "CREATE TABLE st (k INT PRIMARY KEY, name VARCHAR(20), amount NUMERIC(10,2))";
    run_all(source, {table, "INSERT INTO st VALUES (1, 'a', 1.5)",
                     "LOAD STATISTICS \"DBA\".\"st\".\"name\" 0, 0.25, 100, 3, 0x00410042, 0x0A0B0C",
                     "LOAD STATISTICS \"DBA\".\"st\".\"amount\" 1, 0.5, 20, 2, 0xFF00, 0x01"});
    c_ = UnloadConnection::create(vostras_test::record_text, unload_test::record_echo, 0, source.c_str(), 1);
    ASSERT_NE(c_, nullptr);
    context_.source = c_;
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_DBVERSION, "SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 'st'"), 1);
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_DBVERSION), 1);
    const std::string id = c_->columnText(UNLOAD_CURSOR_DBVERSION, 0);
    c_->closeCursor(UNLOAD_CURSOR_DBVERSION);
    WriteTableStatistics(&context_, "DBA", "st", id.c_str());
    FILE* f = context_.sections[UNLOAD_SECTION_STATISTICS].stream;
    fflush(f);
    rewind(f);
    std::string script;
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) script.append(block, n);
    // The character column is tested for the collation too.
    EXPECT_NE(script.find("if ( (select db_property( 'collation') ) = "), std::string::npos) << script;
    EXPECT_NE(script.find("if ( select db_property( 'PageSize' ) ) >= "), std::string::npos) << script;
    const std::string script_file = sandbox_.dir().file("statistics.sql");
    testing_util::write_file(script_file, script);

    const std::string target = fresh_database(server(), sandbox_.dir(), "sttarget");
    run_all(target, {table});
    const scriptrun_rig::RunOutput run = run_scriptrun(target, script_file, sandbox_.dir());
    ASSERT_EQ(run.status, 0) << run.err << script;
    const auto statistics = [](const std::string& db) {
        esqltest::ConnectedClient client(db);
        std::string all;
        for (const char* column : {"name", "amount"})
            all += client.value(("SELECT column_name || ' ' || format_id || ' ' || density || ' ' || max_steps || ' ' "
                                 "|| actual_steps || ' ' || hex(step_values) || ' ' || hex(frequencies) FROM "
                                 "SYS.SYSCOLSTATS WHERE table_name = 'st' AND column_name = '" +
                                 std::string(column) + "'")
                                    .c_str()) +
                   "\n";
        return all;
    };
    EXPECT_EQ(statistics(target), statistics(source));
    EXPECT_EQ(statistics(source), "name 0 0.25 100 3 00410042 0A0B0C\namount 1 0.5 20 2 FF00 01\n");
}

// The runner connects again with a CONNECT statement's items over its own,
// stops at the first statement or data file that fails with its line and
// the reason, and leaves nothing of a failed run behind.
TEST_F(UnloadRoundTrip, RunnerConnectsAgainAndStopsAtTheFirstFailure) {
    start();
    const std::string a = fresh_database(server(), sandbox_.dir(), "runa");
    const std::string b = fresh_database(server(), sandbox_.dir(), "runb");
    for (const std::string& db : {a, b}) run_all(db, {"CREATE TABLE t (k INT PRIMARY KEY, v VARCHAR(20))"});
    const auto count = [](const std::string& db) {
        esqltest::ConnectedClient client(db);
        return client.value("SELECT count(*) FROM t");
    };
    const auto script = [&](const std::string& name, const std::string& text) {
        const std::string file = sandbox_.dir().file(name);
        testing_util::write_file(file, text);
        return file;
    };
    const auto data = [&](const std::string& name, const std::string& text) {
        const std::string file = sandbox_.dir().file(name);
        testing_util::write_file(file, text);
        return "INPUT INTO \"DBA\".\"t\" FROM " + lit(file) + " FORMAT ASCII BY ORDER\ngo\n";
    };

    scriptrun_rig::RunOutput r = run_scriptrun(
        a,
        script("connect.sql", "INSERT INTO t VALUES (10, 'in a')\ngo\n-- to b\nCONNECT USING 'DBN=runb'\ngo\n" +
                                  data("two.dat", "'1','one'\n'2',\n")),
        sandbox_.dir());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("input \"DBA\".\"t\": 2 rows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 statements"), std::string::npos) << r.out;
    EXPECT_EQ(count(a), "1");
    EXPECT_EQ(count(b), "2");

    struct Failure {
        std::string name, text, says;
    };
    const std::vector<Failure> failures = {
        {"statement.sql", "INSERT INTO t VALUES (20, 'x')\ngo\n\nSELECT nothing FROM nowhere\ngo\nINSERT INTO t VALUES (21, 'y')\ngo\n",
         "statement.sql:4: "},
        {"malformed.sql", "INSERT INTO t VALUES (20, 'x')\ngo\n" + data("bad.dat", "'5','five'\n'6','six\n"),
         "malformed.sql:3: INPUT INTO \"DBA\".\"t\" from line 2 of"},
        {"wide.sql", data("wide.dat", "'7','a','b'\n"), "3 fields for a table of 2 columns"},
        {"missing.sql", "INPUT INTO t FROM 'no_such.dat' FORMAT ASCII\ngo\n", "cannot be opened"},
        {"badinput.sql", "INPUT INTO t FROM 'x.dat' FORMAT FIXED\ngo\n", "badinput.sql:1: INPUT reads only FORMAT ASCII"},
        {"connect.sql", "CONNECT USING 'DBN=nowhere'\ngo\n", "connect.sql:1: CONNECT USING DBN=nowhere"},
        {"duplicate.sql", data("dup.dat", "'8','x'\n'8','y'\n"), "duplicate.sql:1: INPUT INTO \"DBA\".\"t\" from line 1"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        r = run_scriptrun(a, script(f.name, f.text), sandbox_.dir());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
        EXPECT_EQ(count(a), "1") << "nothing of the failed run stays";
    }
    r = run_scriptrun(a, sandbox_.dir().file("absent.sql"), sandbox_.dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
}

// Many rows go in batches bounded by rows and by bytes, and fewer fields
// than columns leave the rest NULL.
TEST_F(UnloadRoundTrip, RunnerInsertsInBatches) {
    start();
    const std::string db = fresh_database(server(), sandbox_.dir(), "batches");
    run_all(db, {"CREATE TABLE w (k INT PRIMARY KEY, v LONG VARCHAR, n INT)"});
    std::string data;
    size_t bytes = 0;
    int sum = 0;
    for (int i = 0; i < 1234; ++i) {
        sum += i % 7;
        const std::string v = "row " + std::to_string(i);
        data += "'" + std::to_string(i) + "','" + v + "'," + std::to_string(i % 7) + "\n";
        bytes += v.size();
    }
    // About 9 MiB of values a little below what one host variable takes.
    for (int i = 0; i < 300; ++i) {
        data += "'" + std::to_string(10000 + i) + "','" + std::string(30000 + i, (char)('a' + i % 26)) + "'\n";
        bytes += 30000 + i;
    }
    const std::string file = sandbox_.dir().file("batches.dat");
    testing_util::write_file(file, data);
    const std::string script = sandbox_.dir().file("batches.sql");
    testing_util::write_file(script, "INPUT INTO \"DBA\".\"w\" FROM " + lit(file) + " FORMAT ASCII BY ORDER\ngo\n");
    const scriptrun_rig::RunOutput run = run_scriptrun(db, script, sandbox_.dir());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("input \"DBA\".\"w\": 1534 rows"), std::string::npos) << run.out;
    esqltest::ConnectedClient client(db);
    EXPECT_EQ(client.value("SELECT count(*) || ' ' || sum(length(v)) || ' ' || count(n) || ' ' || sum(n) FROM w"),
              "1534 " + std::to_string(bytes) + " 1234 " + std::to_string(sum));
    EXPECT_EQ(client.value("SELECT v FROM w WHERE k = 1233"), "row 1233");
}

// The texts of an unload report go from the connection's charset into the
// message catalogue's (utf8 in the test resource file).
TEST_F(UnloadRoundTrip, ReportedTextsInTheCataloguesCharset) {
    start();
    context_.source = connect();
    ASSERT_NE(context_.source, nullptr);
    const char* texts[3] = {"caf\xE9", "plain", nullptr};
    strcpy(context_.connectionCharset, "cp1252");
    (void)ReportUnloadMessage(&context_, vostras_test::record_text, UNLOAD_MSG_DATA_FILE, 3, texts);
    context_.connectionCharset[0] = '\0';
    (void)ReportUnloadMessage(&context_, vostras_test::record_text, UNLOAD_MSG_DATA_FILE, 3, texts);
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(UNLOAD_MSG_DATA_FILE, {"caf\xC3\xA9", "plain", ""}),
                                                   id_text(UNLOAD_MSG_DATA_FILE, {"caf\xE9", "plain", ""})}));
}

}  // namespace
}  // namespace roundtrip_test
