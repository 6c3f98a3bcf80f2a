// The rebuild's table-data copy on real fenro9 processes, with source and
// target as two databases of one server shared by the suite: keyed tables
// come in key order and others without one; the batch size follows the
// row width (the item log's fetches ask for it, and each batch goes into
// the target as one put of its rows); long values arrive whole
// through connection variables, at and around the piece size and at 1 MiB;
// a cut value in a batch of many rows steps back and goes row by row; a
// failing table is reported as failed and the next ones are copied; a
// warning in the middle of a table no longer ends its rows.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/support/db_dump.h"
#include "tests/support/row_damage_cases.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/reload_copy.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_sequence.h"

namespace reload_copy_test {
namespace {

using scriptrun_rig::run_all;
using unload_test::trapped;

// Log lines of the server from `from` on that hold every one of the texts.
std::vector<std::string> lines_with(esqltest::Server& server, const std::vector<std::string>& texts, size_t from = 0) {
    std::vector<std::string> out;
    const std::vector<std::string> all = server.process().log_lines();
    for (size_t i = from; i < all.size(); ++i) {
        bool every = true;
        for (const std::string& t : texts) every = every && all[i].find(t) != std::string::npos;
        if (every) out.push_back(all[i]);
    }
    return out;
}

// The way the item log writes a statement's text.
std::string logged(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// The rows each fetch of the source's data cursor asked for, in order, in
// the log's lines from `from` on: the first cursor opened as TABLEDATA is
// the source's (it opens before the target's).
std::vector<int> data_fetches(esqltest::Server& server, size_t from) {
    const std::vector<std::string> all = server.process().log_lines();
    std::string prefix;
    std::vector<int> out;
    for (size_t i = from; i < all.size(); ++i) {
        const std::string& line = all[i];
        if (prefix.empty()) {
            const size_t open = line.find(" open cursor=");
            if (open == std::string::npos || line.find(" name=TABLEDATA ") == std::string::npos) continue;
            const size_t end = line.find(' ', open + 13);
            prefix = line.substr(0, open) + " fetch cursor=" + line.substr(open + 13, end - open - 13) + " ";
            continue;
        }
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t at = line.find(" rows=");
        if (at != std::string::npos) out.push_back(std::stoi(line.substr(at + 6)));
    }
    return out;
}

// The rows of each put into a cursor, in order, in the log's lines from
// `from` on (only the target puts).
std::vector<int> puts(esqltest::Server& server, size_t from) {
    const std::vector<std::string> all = server.process().log_lines();
    std::vector<int> out;
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].find(" put cursor=") == std::string::npos) continue;
        const size_t at = all[i].find(" rows=");
        if (at != std::string::npos) out.push_back(std::stoi(all[i].substr(at + 6)));
    }
    return out;
}

class CopyRig : public unload_test::UnloadTest {
protected:
    static void SetUpTestSuite() {
        box() = new esqltest::Sandbox();
        shared() = box()->server("rcp", "", {"-zr-reply", "user.DBA=sql"}).release();
        ASSERT_TRUE(shared()->started());
    }
    static void TearDownTestSuite() {
        delete shared();
        shared() = nullptr;
        delete box();
        box() = nullptr;
    }
    static esqltest::Sandbox*& box() {
        static esqltest::Sandbox* b = nullptr;
        return b;
    }
    static esqltest::Server*& shared() {
        static esqltest::Server* s = nullptr;
        return s;
    }
    esqltest::Server& srv() { return own_ != nullptr ? *own_ : *shared(); }

    void TearDown() override {
        CleanupUnloadContext(&context_);
        UnloadTest::TearDown();
    }

    // A fresh database on the server, with the statements run on it; one
    // without a log holds values wider than their columns' declared width.
    std::string database(const std::string& name, const std::vector<std::string>& statements = {},
                         bool log = true) {
        static int n = 0;
        const std::string unique = name + std::to_string(++n);
        const testing_util::TempDir& dir = own_ != nullptr ? sandbox_.dir() : box()->dir();
        std::string text;
        if (log) {
            text = scriptrun_rig::fresh_database(srv(), dir, unique);
        } else {
            const std::string path = dir.file(unique + ".db");
            esqltest::ConnectedClient utility("UID=DBA;PWD=KWT;" + srv().reach() + ";DBN=utility_db");
            utility.run("CREATE DATABASE '" + path + "' LOG OFF");
            EXPECT_EQ(db_start_database(&utility.ca,
                                        (srv().reach() + ";DBN=" + unique + ";DBF=" + path + ";AutoStop=NO").c_str()),
                      1);
            text = "UID=DBA;PWD=sql;" + srv().reach() + ";DBN=" + unique;
        }
        if (!statements.empty()) run_all(text, statements);
        return text;
    }
    // The block, the context and both connections, as a rebuild has them.
    void prepare(const std::string& source, const std::string& target, uint8_t verbosity = 0, uint32_t options = 0) {
        CleanupUnloadContext(&context_);
        context_ = UnloadContext{};
        source_ = source;
        target_ = target;
        block_ = unload_test::unload_block(source_, "", "");
        block_.reload_file_name = nullptr;
        block_.data_directory = nullptr;
        block_.verbosity = verbosity;
        block_.options |= options;
        block_.reload_connection_string = target_.c_str();
        block_.status_callback = vostras_test::record_text;
        FillUnloadContextHead(&context_, &block_);
        context_.source = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                                   source_.c_str(), 1);
        context_.target = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                                   target_.c_str(), 1);
        ASSERT_NE(context_.source, nullptr);
        ASSERT_NE(context_.target, nullptr);
        ASSERT_EQ(trapped([&] {
            ReadCatalogFeatures(&context_);
            ASSERT_EQ(LoadExclusionLists(&context_), TOOL_OK);
        }),
                  0) << ::testing::PrintToString(reports());
        (void)reports();
    }
    // CopyTableData under a trap frame: its result, or -status when the
    // trap was raised.
    int copy() {
        int result = 0;
        const int status = trapped([&] { result = CopyTableData(&context_); });
        return status != 0 ? -status : result;
    }
    void expect_same_rows(const std::string& a, const std::string& b) {
        const db_dump::Dump from = db_dump::ThroughServer(a);
        ASSERT_EQ(from.error, "");
        EXPECT_EQ(db_dump::Compare(from, db_dump::ThroughServer(b)), std::vector<std::string>{});
    }

    std::unique_ptr<esqltest::Server> own_;
    std::string source_, target_;
    UnloadParms block_{};
    UnloadContext context_{};
};

// Two suites, each with a server of its own, so they can run side by side.
class ReloadCopy : public CopyRig {};
class ReloadCopyValues : public CopyRig {};

const std::vector<std::string> kMixed = {
    "CREATE TABLE \"DBA\".\"mixed\" (\"k2\" varchar(10) NOT NULL, \"k1\" integer NOT NULL, \"n\" numeric(12,3), "
    "\"d\" double, \"ts\" timestamp, \"dt\" date, \"b\" binary(8), \"t\" varchar(40), PRIMARY KEY (\"k1\", \"k2\"))",
    "CREATE TABLE \"DBA\".\"plain\" (\"x\" integer, \"y\" varchar(5))",
};

std::vector<std::string> mixed_rows(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const std::string k = std::to_string(i);
        out.push_back("INSERT INTO \"DBA\".\"mixed\" VALUES ('k" + std::to_string(i % 7) + "', " + k + ", " +
                      (i % 5 == 0 ? "NULL" : k + ".125") + ", " + std::to_string(i) + "e-3, '2024-02-29 10:11:" +
                      std::to_string(10 + i % 40) + ".5', '2023-12-31', x'0102', 'it''s row " + k + "')");
    }
    out.push_back("INSERT INTO \"DBA\".\"plain\" VALUES (NULL, 'n')");
    out.push_back("INSERT INTO \"DBA\".\"plain\" VALUES (NULL, 'n')");
    out.push_back("INSERT INTO \"DBA\".\"plain\" VALUES (3, NULL)");
    return out;
}

TEST_F(ReloadCopy, KeyedTablesComeInKeyOrderAndOthersWithout) {
    std::vector<std::string> source_statements = kMixed;
    for (const std::string& s : mixed_rows(120)) source_statements.push_back(s);
    const std::string source = database("src", source_statements);
    const std::string target = database("dst", kMixed);
    prepare(source, target, 1);
    // The key's columns in column order, whatever order the key names them.
    GrowBuffer list{};
    ASSERT_EQ(trapped([&] {
                  context_.source->openCursor(UNLOAD_CURSOR_DBVERSION,
                                              "SELECT table_id FROM SYS.SYSTABLE WHERE table_name = 'mixed'");
                  ASSERT_EQ(context_.source->fetch(UNLOAD_CURSOR_DBVERSION), 1);
                  const std::string id = context_.source->columnText(UNLOAD_CURSOR_DBVERSION, 0);
                  context_.source->closeCursor(UNLOAD_CURSOR_DBVERSION);
                  BuildPrimaryKeyList(&context_, &list, id.c_str());
              }),
              0);
    EXPECT_EQ(std::string(list.data, list.length), "\"k2\", \"k1\"");
    list.release();
    (void)reports();

    size_t mark = srv().process().log_lines().size();
    EXPECT_EQ(copy(), 1) << ::testing::PrintToString(reports());
    const std::string keyed = "SELECT \"k2\", \"k1\", \"n\", \"d\", \"ts\", \"dt\", \"b\", \"t\" FROM \"DBA\".\"mixed\" "
                              "ORDER BY \"k2\", \"k1\"";
    const std::string unkeyed = "SELECT \"x\", \"y\" FROM \"DBA\".\"plain\" ";
    // The same query on both sides.
    EXPECT_EQ(lines_with(srv(), {" statement text=" + logged(keyed)}, mark).size(), 2u);
    EXPECT_EQ(lines_with(srv(), {" statement text=" + logged(unkeyed)}, mark).size(), 2u);
    expect_same_rows(source, target);
    // Each table announced, and its running total after each batch.
    const std::vector<std::string> r = reports();
    std::vector<std::string> announced, totals;
    for (const std::string& t : r) {
        if (t.rfind("ID 5445:", 0) == 0) announced.push_back(t);
        if (t.rfind("ID 5561:", 0) == 0) totals.push_back(t);
    }
    EXPECT_EQ(announced.size(), 2u) << ::testing::PrintToString(r);
    ASSERT_FALSE(totals.empty()) << ::testing::PrintToString(r);
    EXPECT_NE(totals.back().find("plain"), std::string::npos) << totals.back();
    EXPECT_NE(totals.back().find("3"), std::string::npos) << totals.back();
    bool mixed_whole = false;
    for (const std::string& t : totals) mixed_whole = mixed_whole || (t.find("mixed") != std::string::npos &&
                                                                      t.find("120") != std::string::npos);
    EXPECT_TRUE(mixed_whole) << ::testing::PrintToString(totals);

    // Unordered: no ORDER BY at all.
    const std::string again = database("dst", kMixed);
    prepare(source, again, 0, DB_UNLOAD_UNORDERED);
    mark = srv().process().log_lines().size();
    EXPECT_EQ(copy(), 1) << ::testing::PrintToString(reports());
    EXPECT_EQ(lines_with(srv(), {" statement text=" + logged(keyed)}, mark).size(), 0u);
    EXPECT_EQ(lines_with(srv(), {" statement text=" + logged(keyed.substr(0, keyed.find("ORDER BY")))}, mark).size(),
              2u);
    expect_same_rows(source, again);
    // No data: nothing is read. (Other lines, such as the end of an
    // earlier connection, may still arrive.)
    block_.unload_type = DB_UNLOAD_NO_DATA;
    const size_t before = srv().process().log_lines().size();
    EXPECT_EQ(copy(), 1);
    EXPECT_EQ(lines_with(srv(), {" statement text="}, before), std::vector<std::string>{});
}

TEST_F(ReloadCopy, TheBatchFollowsTheRowWidth) {
    struct Case {
        int32_t width, columns;
        int rows;
    };
    const Case cases[] = {
        {4, 1, 192},     {0, 0, 204},     {100, 5, 37}, {5000, 1, 2}, {8000, 1, 1},
        {12000, 2, 1},   {24516, 1, 1},   {24517, 1, 1}, {32767, 3, 1}, {-5, 1, 204},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReloadRowsPerBatch(c.width, c.columns), c.rows) << c.width << " x " << c.columns;

    // Against real tables: the source's fetches ask for the computed rows;
    // a row wider than 24516 bytes goes one per batch.
    struct Table {
        const char* definition;
        int rows;
    };
    const Table tables[] = {
        {"CREATE TABLE \"DBA\".\"w\" (\"k\" integer PRIMARY KEY, \"v\" varchar(100))", 0},
        // A decimal counts by its 16 bytes, not by its precision and scale:
        // 4 + 100 + 16 bytes in three columns.
        {"CREATE TABLE \"DBA\".\"w\" (\"k\" integer PRIMARY KEY, \"v\" varchar(100), \"n\" numeric(30,6))", 47},
        {"CREATE TABLE \"DBA\".\"w\" (\"k\" integer PRIMARY KEY, \"v\" varchar(25000))", 1},
        {"CREATE TABLE \"DBA\".\"w\" (\"k\" integer PRIMARY KEY, \"v\" long varchar)", 1},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.definition);
        std::vector<std::string> statements = {t.definition};
        for (int i = 1; i <= 5; ++i)
            statements.push_back("INSERT INTO \"DBA\".\"w\" (\"k\", \"v\") VALUES (" + std::to_string(i) + ", 'v" +
                                 std::to_string(i) + "')");
        const std::string source = database("wsrc", statements);
        const std::string target = database("wdst", {t.definition});
        // The client's own prefetch settings (the budget is the process's:
        // both connections ask for it), so that every batch is a request.
        const std::string defaults = ";PrefetchRows=10;PrefetchBuffer=64";
        prepare(source + defaults, target + defaults);
        int expected = t.rows;
        if (expected == 0) {
            ASSERT_EQ(trapped([&] {
                          context_.source->openCursor(UNLOAD_CURSOR_TABLEDATA, "SELECT \"k\", \"v\" FROM \"DBA\".\"w\"");
                          expected = ReloadRowsPerBatch(context_.source->describedRowWidth(UNLOAD_CURSOR_TABLEDATA, 0),
                                                        2);
                          context_.source->closeCursor(UNLOAD_CURSOR_TABLEDATA);
                      }),
                      0);
            EXPECT_GT(expected, 1);
        }
        const size_t mark = srv().process().log_lines().size();
        EXPECT_EQ(copy(), 1) << ::testing::PrintToString(reports());
        expect_same_rows(source, target);
        // Five rows: one batch (the end comes with it), or one row a batch
        // and the end.
        const std::vector<int> asked = data_fetches(srv(), mark);
        const size_t batches = expected == 1 ? 6 : 1;
        EXPECT_EQ(asked, std::vector<int>(batches, expected));
        // And go into the target in the same arrays: one put a batch.
        EXPECT_EQ(puts(srv(), mark), expected == 1 ? std::vector<int>(5, 1) : std::vector<int>{5});
    }
}

// A value longer than a batch's buffer: its hexadecimal text cut to size.
std::string text_of(int bytes) {
    return "substr(hex(randomblob(" + std::to_string(bytes / 2 + 1) + ")), 1, " + std::to_string(bytes) + ")";
}
std::string binary_of(int bytes) { return "randomblob(" + std::to_string(bytes) + ")"; }

TEST_F(ReloadCopyValues, LongValuesArriveWholeThroughVariables) {
    const std::string table =
        "CREATE TABLE \"DBA\".\"lv\" (\"k\" integer PRIMARY KEY, \"t\" long varchar, \"b\" long binary, "
        "\"u\" long varchar)";
    const int kMiB = 1 << 20;
    const std::vector<std::string> rows = {
        "1, " + text_of(24575) + ", NULL, NULL",
        "2, " + text_of(24576) + ", " + binary_of(24575) + ", 'short'",
        "3, " + text_of(24577) + ", " + binary_of(24576) + ", NULL",
        "4, NULL, " + binary_of(24577) + ", NULL",
        // Three long values in one row.
        "5, " + text_of(kMiB) + ", " + binary_of(kMiB) + ", " + text_of(30000),
        "6, '', x'', NULL",
        "7, NULL, NULL, NULL",
        "8, 'a', x'00ff', 'b'",
    };
    std::vector<std::string> statements = {table};
    for (const std::string& r : rows) statements.push_back("INSERT INTO \"DBA\".\"lv\" VALUES (" + r + ")");
    const std::string source = database("lsrc", statements);
    const std::string target = database("ldst", {table});
    prepare(source, target);
    const size_t mark = srv().process().log_lines().size();
    EXPECT_EQ(copy(), 1) << ::testing::PrintToString(reports());
    expect_same_rows(source, target);
    // Each cut value went through its column's variable: made, appended to
    // piece by piece, put by name and dropped.
    const auto count = [&](const std::string& text) {
        return lines_with(srv(), {" statement text=" + logged(text)}, mark).size();
    };
    const size_t texts = count("CREATE VARIABLE V__1 LONG VARCHAR");
    EXPECT_GE(texts, 4u);
    EXPECT_EQ(count("SET V__1 = V__1 || :?"), texts);
    EXPECT_EQ(count("DROP VARIABLE V__1"), texts);
    const size_t binaries = count("CREATE VARIABLE B__2 LONG BINARY");
    EXPECT_GE(binaries, 3u);
    EXPECT_EQ(count("DROP VARIABLE B__2"), binaries);
    EXPECT_EQ(count("CREATE VARIABLE V__3 LONG VARCHAR"), 1u);
    EXPECT_EQ(count("DROP VARIABLE V__3"), 1u);
    // The 1 MiB values came in pieces no longer than the batch's buffer.
    EXPECT_GE(lines_with(srv(), {" get data "}, mark).size() + lines_with(srv(), {" getdata "}, mark).size(),
              size_t(2 * kMiB / kUnloadBatchPiece));
    // Nothing is left behind on the target.
    esqltest::ConnectedClient t(target);
    EXPECT_LT(t.code("SELECT V__1"), 0);
}

// A table whose rows are narrow but one value is long: the batch it comes
// in steps back and goes row by row, and the batches after it are whole.
TEST_F(ReloadCopyValues, ACutValueInABatchGoesRowByRow) {
    const std::string table = "CREATE TABLE \"DBA\".\"n\" (\"k\" integer PRIMARY KEY, \"v\" varchar(20))";
    std::vector<std::string> statements = {table};
    for (int i = 1; i <= 300; ++i)
        statements.push_back("INSERT INTO \"DBA\".\"n\" VALUES (" + std::to_string(i) + ", " +
                             (i == 7 ? text_of(3000) : "'row " + std::to_string(i) + "'") + ")");
    const std::string source = database("nsrc", statements, false);
    {
        esqltest::ConnectedClient s(source);
        ASSERT_EQ(esqltest::one(&s.ca, "SELECT length(v) FROM \"DBA\".\"n\" WHERE k = 7"), "3000");
    }
    const std::string target = database("ndst", {table}, false);
    prepare(source, target);
    const size_t mark = srv().process().log_lines().size();
    EXPECT_EQ(copy(), 1) << ::testing::PrintToString(reports());
    expect_same_rows(source, target);
    const std::vector<int> asked = data_fetches(srv(), mark);
    ASSERT_GE(asked.size(), 3u) << ::testing::PrintToString(asked);
    const int r = asked[0];
    EXPECT_GT(r, 7);
    // The batch with the cut value, the step back (a move alone), its rows
    // one by one (the client's prefetch serves some without a request),
    // and whole batches again for the rest.
    ASSERT_EQ(asked.size() > 4 ? asked[1] : -1, 0) << ::testing::PrintToString(asked);
    const std::vector<int> after(asked.end() - 2, asked.end());
    EXPECT_EQ(after, std::vector<int>(2, r));
    const std::vector<int> singles(asked.begin() + 2, asked.end() - 2);
    EXPECT_EQ(singles, std::vector<int>(singles.size(), 1));
    EXPECT_LE(singles.size(), size_t(r));
    EXPECT_GE(singles.size(), size_t(r) / 2);
    EXPECT_EQ(lines_with(srv(), {" statement text=" + logged("CREATE VARIABLE V__1 LONG VARCHAR")}, mark).size(), 1u);
}

TEST_F(ReloadCopy, AFailingTableLeavesTheNextOnesCopied) {
    const std::vector<std::string> tables = {
        "CREATE TABLE \"DBA\".\"a\" (\"k\" integer PRIMARY KEY, \"v\" varchar(10))",
        "CREATE TABLE \"DBA\".\"b\" (\"k\" integer PRIMARY KEY, \"v\" varchar(10))",
        "CREATE TABLE \"DBA\".\"c\" (\"k\" integer PRIMARY KEY, \"v\" varchar(10))",
    };
    std::vector<std::string> statements = tables;
    for (const char* t : {"a", "b", "c"})
        for (int i = 1; i <= 3; ++i)
            statements.push_back(std::string("INSERT INTO \"DBA\".\"") + t + "\" VALUES (" + std::to_string(i) +
                                 (i == 2 ? ", NULL)" : ", 'x')"));
    const std::string source = database("fsrc", statements);
    // b's rows cannot go in: its target wants a value the source lacks.
    const std::vector<std::string> target_tables = {
        tables[0], "CREATE TABLE \"DBA\".\"b\" (\"k\" integer PRIMARY KEY, \"v\" varchar(10) NOT NULL)", tables[2]};
    const auto rows_of = [](const std::string& connection, const char* table) {
        esqltest::ConnectedClient c(connection);
        return esqltest::one(&c.ca, std::string("SELECT count(*) FROM \"DBA\".\"") + table + "\"");
    };
    // Under the trap the failure ends the copy; without one the table fails
    // and the next is copied, and the copy answers 0.
    {
        const std::string target = database("fdst", target_tables);
        prepare(source, target);
        EXPECT_EQ(copy(), -1);
        const std::vector<std::string> r = reports();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].rfind("ID 5451:", 0), 0u) << r[0];
        EXPECT_EQ(rows_of(target, "a"), "3");
        EXPECT_EQ(rows_of(target, "c"), "0");
    }
    {
        const std::string target = database("fdst", target_tables);
        prepare(source, target);
        EXPECT_EQ(CopyTableData(&context_), 0);
        const std::vector<std::string> r = reports();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].rfind("ID 5451:", 0), 0u) << r[0];
        EXPECT_EQ(rows_of(target, "a"), "3");
        EXPECT_EQ(rows_of(target, "c"), "3");
    }
    // A table the target lacks fails the same way.
    {
        const std::string target = database("fdst", {tables[0], tables[2]});
        prepare(source, target);
        EXPECT_EQ(CopyTableData(&context_), 0);
        EXPECT_FALSE(reports().empty());
        EXPECT_EQ(rows_of(target, "c"), "3");
    }
}

// The copy's arrays over rows damaged on their way from the source's server
// (the damaging proxy), the damaged row the first, middle or last of a
// fetch's own rows: the target ends with every row and its own values, or
// the copy fails with the target holding rows before the damaged one, each
// whole, none left out: never a row the server did not send.
TEST_F(ReloadCopy, DamagedRowsAreCopiedWholeOrTheCopyFailsBeforeThem) {
    constexpr int kRows = 300;
    const std::string table = "CREATE TABLE \"DBA\".\"d\" (\"id\" integer PRIMARY KEY, \"name\" varchar(40))";
    const std::string source = database(
        "dsrc", {table, "INSERT INTO \"DBA\".\"d\" WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
                        "WHERE x < " + std::to_string(kRows) + ") SELECT x, 'row ' || x || ' of the table' FROM n"});
    const std::string target = database("ddst", {table});
    const std::string direct = esqltest::links(srv().port());
    const size_t links_at = source.find(direct);
    ASSERT_NE(links_at, std::string::npos) << source;
    std::vector<row_damage::Case> cases = row_damage::cases({1}, row_damage::Part::fetch);
    for (const row_damage::Case& k : row_damage::cases({1})) cases.push_back(k);
    for (const row_damage::Case& k : cases) {
        SCOPED_TRACE(k.name);
        const wire::DamagingProxy proxy(srv().port(), k.target(20));
        std::string through = source;
        through.replace(links_at, direct.size(), esqltest::links(proxy.port()));
        prepare(through, target);
        row_damage::Outcome o;
        o.failed = copy() != 1;
        const std::vector<std::string> r = reports();
        if (o.failed) o.message = r.empty() ? "" : r[0];
        esqltest::ConnectedClient t(target);
        const int n = std::stoi(esqltest::one(&t.ca, "SELECT count(*) FROM \"DBA\".\"d\""));
        // Ids are the key: rows 1 to n each with its own name are the rows
        // before the damaged one, none left out.
        const int whole = std::stoi(esqltest::one(
            &t.ca, "SELECT count(*) FROM \"DBA\".\"d\" WHERE \"name\" = 'row ' || \"id\" || ' of the table' AND "
                   "\"id\" BETWEEN 1 AND " + std::to_string(n)));
        for (int id = 1; id <= whole; ++id) o.ids.push_back(id);
        o.wrong = n - whole;
        EXPECT_TRUE(row_damage::damaged_once(proxy.damaged()));
        // The copy's arrays are its groups; any of them may fail whole.
        if (row_damage::told(k.damage, proxy.damaged_list_short())) {
            EXPECT_TRUE(row_damage::judge(o, kRows, proxy.damaged_row(), kRows, k.damage))
                << ::testing::PrintToString(r);
        } else {
            std::printf("not told: %s: a row twice in a list shorter than asked\n", k.name.c_str());
        }
        (void)t.code("DELETE FROM \"DBA\".\"d\"");
        t.run("COMMIT");
    }
}

// A warning in place of a row in the middle of a table: the row's values
// never came, so the fetch fails there and the copy with it; taking the
// warning for the end, or going on past it, would copy the table short and
// call it copied.
TEST_F(ReloadCopy, AWarningInPlaceOfARowFailsTheTable) {
    own_ = sandbox_.server("rcw", "", {"-zr-reply", "user.DBA=sql", "-zr-fetch-fault", "row=50:104"});
    ASSERT_TRUE(own_->started());
    const std::string table = "CREATE TABLE \"DBA\".\"m\" (\"k\" integer PRIMARY KEY, \"v\" varchar(10))";
    std::vector<std::string> statements = {table};
    for (int i = 1; i <= 120; ++i)
        statements.push_back("INSERT INTO \"DBA\".\"m\" VALUES (" + std::to_string(i) + ", 'v')");
    const std::string source = database("msrc", statements);
    const std::string target = database("mdst", {table});
    prepare(source, target);
    EXPECT_NE(copy(), 1);
    const std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u) << ::testing::PrintToString(r);
    // The fetch that meets it fails there, or (104 is the code at which a
    // fetch stops serving cached rows) hands over the rows before it under
    // the warning; the copy fails either way, naming the code.
    EXPECT_TRUE(r[0].rfind("ID 5451:", 0) == 0 || r[0].rfind("ID 5452:", 0) == 0) << r[0];
    esqltest::ConnectedClient t(target);
    // Nothing of the flagged row or after it.
    EXPECT_EQ(esqltest::one(&t.ca, "SELECT count(*) FROM \"DBA\".\"m\" WHERE k >= 50"), "0");
}

// The whole rebuild path: the unload sequence fills the sections, which run
// on a fresh target with the data copied straight from the source.
TEST_F(ReloadCopyValues, SectionsAndTheCopyRebuildTheDatabase) {
    const std::vector<std::string> schema = {
        "GRANT CONNECT TO \"ann\" IDENTIFIED BY \"pw\"",
        "GRANT RESOURCE TO \"ann\"",
        "CREATE TABLE \"DBA\".\"parts\" (\"id\" integer NOT NULL, \"name\" varchar(40) DEFAULT 'none', "
        "\"note\" long varchar, \"pic\" long binary, PRIMARY KEY (\"id\"))",
        "CREATE TABLE \"ann\".\"orders\" (\"no\" integer NOT NULL, \"part\" integer, \"qty\" numeric(10,2), "
        "\"at\" timestamp, PRIMARY KEY (\"no\"))",
        "CREATE TABLE \"DBA\".\"no key\" (\"x\" integer, \"y\" varchar(5))",
        "CREATE UNIQUE INDEX \"by name\" ON \"DBA\".\"parts\" (\"name\")",
        "ALTER TABLE \"ann\".\"orders\" ADD FOREIGN KEY \"to parts\" (\"part\") REFERENCES \"DBA\".\"parts\" "
        "(\"id\") ON DELETE CASCADE",
    };
    std::vector<std::string> statements = schema;
    statements.push_back("INSERT INTO \"DBA\".\"parts\" VALUES (1, 'bolt', 'it''s a\\nbolt', NULL)");
    statements.push_back("INSERT INTO \"DBA\".\"parts\" VALUES (2, 'nut', " + text_of(70000) + ", " +
                         binary_of(40000) + ")");
    for (int i = 0; i < 60; ++i)
        statements.push_back("INSERT INTO \"ann\".\"orders\" VALUES (" + std::to_string(100 + i) + ", " +
                             std::to_string(1 + i % 2) + ", " + std::to_string(i) + ".25, '2024-02-29 10:11:12')");
    statements.push_back("INSERT INTO \"DBA\".\"no key\" VALUES (NULL, 'n')");
    statements.push_back("INSERT INTO \"DBA\".\"no key\" VALUES (NULL, 'n')");
    const std::string source = database("rsrc", statements);
    const std::string target = database("rdst");
    prepare(source, target);
    const std::string script = box()->dir().file("rebuild.sql"), data = box()->dir().file("rebuild_data");
    block_.reload_file_name = script.c_str();
    block_.data_directory = data.c_str();
    CleanupUnloadContext(&context_);
    context_ = UnloadContext{};
    FillUnloadContextHead(&context_, &block_);
    context_.source = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                               source.c_str(), 1);
    context_.target = UnloadConnection::create(vostras_test::record_text, vostras_test::record_text, 0,
                                               target.c_str(), 1);
    ASSERT_NE(context_.target, nullptr);
    ASSERT_EQ(CheckDataDirectory(&context_), TOOL_OK);
    EXPECT_EQ(trapped([&] { RunUnloadSequence(&context_); }), 0) << ::testing::PrintToString(reports());
    ASSERT_EQ(context_.status, TOOL_OK) << ::testing::PrintToString(reports());
    ASSERT_EQ(FinishSectionFiles(&context_), 1);
    int result = 0;
    EXPECT_EQ(trapped([&] { result = ExecuteReloadSections(&context_); }), 0) << ::testing::PrintToString(reports());
    EXPECT_EQ(result, 1);
    std::string error;
    const std::vector<std::string> before = db_dump::Catalogue(source, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(db_dump::Catalogue(target, &error), before);
    expect_same_rows(source, target);
    esqltest::ConnectedClient t(target);
    EXPECT_EQ(esqltest::one(&t.ca, "SELECT count(*) FROM \"ann\".\"orders\""), "60");
    EXPECT_EQ(esqltest::one(&t.ca, "SELECT length(note) FROM \"DBA\".\"parts\" WHERE id = 2"), "70000");
}

}  // namespace
}  // namespace reload_copy_test
