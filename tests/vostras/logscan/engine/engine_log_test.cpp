// The stand-in server writing the log of what it executes, read back by the
// tools' op decoder: real fenro9 processes on loopback driven through the
// real libtamso9.so by two connections that create and alter tables,
// insert, update key and other columns, delete, roll back, fail a statement
// half way, fire a trigger, commit and disconnect; a value the log cannot
// hold; db_property against the log; a server killed with SIGKILL in the
// middle of a transaction and started again on the same database.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/engine_process.h"
#include "vostras/db_page.h"
#include "vostras/logscan/log_file_pages.h"

namespace {

using esqltest::Sandbox;

// A client on its own SQLCA.
struct Client : esqltest::ConnectedClient {
    Client(uint16_t port, const std::string& name, const std::string& extra = "")
        : ConnectedClient("UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(port) + extra) {}
};

struct Op {
    std::string name;
    unsigned conn = 0;
    uint64_t offset = 0;
    std::string line;
};

// Every op of the log file, decoded through the tools' page access.
std::vector<Op> read_log(const std::string& path, LogStatus* status) {
    LogFilePages pages;
    int32_t code = 0;
    std::vector<Op> ops;
    if (!pages.open(path.c_str(), nullptr, &code, nullptr, 1)) {
        ADD_FAILURE() << "log not opened: " << code;
        return ops;
    }
    LogPageSource source(&pages, pages.layout());
    GrowBuffer dump{};
    {
        LogDecoder decoder(pages.format(), nullptr, &dump);
        LogOpInfo info;
        while ((*status = decoder.next(&source, &info)) == LOG_STATUS_OK) {
            Op op;
            op.name = LogOpName(info.code);
            op.conn = info.connection;
            op.offset = info.offset;
            ops.push_back(op);
        }
    }
    std::istringstream lines(dump.data ? std::string(dump.data, dump.length) : "");
    std::string line;
    for (size_t i = 0; std::getline(lines, line) && i < ops.size(); ++i) ops[i].line = line;
    dump.release();
    return ops;
}

// "name/conn" of each op, connections 0 shown as "-".
std::vector<std::string> kinds(const std::vector<Op>& ops, size_t from = 0) {
    std::vector<std::string> k;
    for (size_t i = from; i < ops.size(); ++i)
        k.push_back(ops[i].name + "/" + (ops[i].conn ? std::to_string(ops[i].conn) : "-"));
    return k;
}

const Op* find(const std::vector<Op>& ops, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < ops.size(); ++i)
        if (ops[i].line.find(text) != std::string::npos) return &ops[i];
    return nullptr;
}

class EngineLog : public ::testing::Test {
protected:
    Sandbox sandbox;
    testing_util::TempDir dir;
    std::string db_path = dir.file("logged.db");
    std::string log_path = dir.file("logged.log");

    std::unique_ptr<wire::StandInServer> start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"-n", "logged", "-zr-create", db_path, "-zr-lifetime", "120",
                                         "-zr-log-clock", "1765558320", "-zr-log-page", "1024"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto server = std::make_unique<wire::StandInServer>(args);
        EXPECT_TRUE(server->started());
        return server;
    }
};

TEST_F(EngineLog, ActivityOfTwoConnectionsDecodesOpForOp) {
    auto server = start();
    std::string redo;
    {
        Client a(server->port(), "logged");
        a.run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL)");
        a.run("CREATE TABLE seen (n INT)");
        a.run("CREATE TRIGGER note AFTER INSERT ON items BEGIN INSERT INTO seen VALUES (new.id); END");
        a.run("INSERT INTO items VALUES (1, 'one', 10)");
        a.run("INSERT INTO items VALUES (2, 'two', 20)");
        a.commit();
        {
            Client b(server->port(), "logged");
            b.run("UPDATE items SET qty = 11 WHERE id = 1");
            b.run("UPDATE items SET id = 3, name = 'three' WHERE id = 2");
            b.run("UPDATE items SET qty = 11 WHERE id = 1");  // nothing changes: no op
            b.commit();
        }
        a.run("DELETE FROM items WHERE id = 3");
        a.rollback();
        // The second row's key is taken: the statement fails after the
        // first row and its trigger.
        EXPECT_EQ(a.code("INSERT INTO items SELECT 5, 'five', 5 UNION ALL SELECT 1, 'again', 1"), -193);
        // A name longer than its column: refused, no row and no op.
        EXPECT_EQ(a.code("INSERT INTO items VALUES (7, 'a name longer than twenty', 7)"), -157);
        a.run("ALTER TABLE items ADD COLUMN note TEXT");
        a.run("INSERT INTO items VALUES (6, NULL, 6, 'n')");
        a.commit();
        EXPECT_EQ(a.value("SELECT count(*) FROM items WHERE id = 7"), "0");
        char real[PATH_MAX];
        ASSERT_NE(realpath(log_path.c_str(), real), nullptr);
        EXPECT_EQ(a.value("SELECT db_property('LogName')"), real);
        EXPECT_EQ(a.value("SELECT coalesce(db_property('LogMirrorName'), 'none')"), "none");
        redo = a.value("SELECT db_property('CurrentRedoPos')");
        EXPECT_EQ(a.value("SELECT db_property('ZendaStore')"), "OFF");
    }
    EXPECT_TRUE(server->wait_for_log("log op=Release conn=1"));
    EXPECT_EQ(server->stop(SIGTERM), 0);

    LogStatus status = LOG_STATUS_OK;
    const std::vector<Op> ops = read_log(log_path, &status);
    EXPECT_EQ(status, LOG_STATUS_END);
    const std::vector<std::string> expected = {
        "Startup/-",         "Connect/1",         "Text/1",           "Text/1",
        "Text/1",            "Define_Table/1",    "Insert/1",         "Trigger_Begin/1",
        "Define_Table/1",    "Insert/1",          "Trigger_End/1",    "Insert/1",
        "Trigger_Begin/1",   "Insert/1",          "Trigger_End/1",    "Commit/1",
        "Connect/2",         "Update/2",          "Update/2",         "Commit/2",
        "Release/2",         "Delete/1",          "Rollback/1",       "Insert/1",
        "Trigger_Begin/1",   "Insert/1",          "Trigger_End/1",    "Undo/1",
        "Text/1",            "Define_Table/1",    "Insert/1",         "Trigger_Begin/1",
        "Insert/1",          "Trigger_End/1",     "Commit/1",         "Release/1",
        "Checkpoint/-",      "Shutdown/-",
    };
    EXPECT_EQ(kinds(ops), expected);
    // Images: the owner is the schema, the key list the primary key; an
    // update carries the old key and the changed columns only.
    EXPECT_NE(find(ops, "owner=main name=items cols=[id:2, name:8/20?, qty:2] keys=[0]"), nullptr);
    EXPECT_NE(find(ops, "Insert t=1 c=1 new=(1, 'one', 10)"), nullptr);
    EXPECT_NE(find(ops, "Update t=1 c=2 key=(1) set={2:11}"), nullptr);
    EXPECT_NE(find(ops, "Update t=1 c=2 key=(2) set={0:3, 1:'three'}"), nullptr);
    EXPECT_NE(find(ops, "Delete t=1 c=1 key=(3)"), nullptr);
    // Table ids are the catalogue's: seen comes after items and its key index.
    EXPECT_NE(find(ops, "Undo t=3 c=1 count=2"), nullptr);
    EXPECT_NE(find(ops, "text='ALTER TABLE items ADD COLUMN note TEXT' flags=1,1,0,0"), nullptr);
    EXPECT_NE(find(ops, "cols=[id:2, name:8/20?, qty:2, note:10?] keys=[0]"), nullptr);
    EXPECT_NE(find(ops, "new=(6, NULL, 6, 'n')"), nullptr);
    EXPECT_NE(find(ops, "Connect t=0 c=1 user=DBA time=2025-12-12 16:52"), nullptr);
    // A table without a key: every column is a key, its image a full one.
    EXPECT_NE(find(ops, "owner=main name=seen cols=[n:2?] keys=[]"), nullptr);
    // Every op has its item-log line at the offset the decoder found.
    std::vector<std::string> lines;
    for (const std::string& l : server->log_lines())
        if (l.find("log op=") != std::string::npos) lines.push_back(l.substr(l.find("log op=")));
    ASSERT_EQ(lines.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        const std::string want = "log op=" + ops[i].name + " conn=" + std::to_string(ops[i].conn) +
                                 " offset=" + std::to_string(ops[i].offset);
        EXPECT_EQ(lines[i], want) << i;
    }
    // The position past the last op when it was asked: before the Release
    // of connection 1, which followed it.
    const Op* release = nullptr;
    for (const Op& op : ops)
        if (op.name == "Release" && op.conn == 1) release = &op;
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(redo, std::to_string(release->offset));
}

TEST_F(EngineLog, KilledMidTransactionAndStartedAgain) {
    {
        auto server = start();
        Client a(server->port(), "logged");
        a.run("CREATE TABLE t (k INT PRIMARY KEY, v VARCHAR(10))");
        a.run("INSERT INTO t VALUES (1, 'kept')");
        a.commit();
        a.run("INSERT INTO t VALUES (2, 'lost')");
        EXPECT_EQ(server->stop(SIGKILL), 128 + SIGKILL);
        dbpp_disconnect(&a.ca, nullptr);
    }
    LogStatus status = LOG_STATUS_OK;
    const std::vector<Op> before = read_log(log_path, &status);
    EXPECT_EQ(status, LOG_STATUS_END);
    ASSERT_GE(before.size(), 5u);
    EXPECT_EQ(kinds(before).at(before.size() - 1 - (before.back().name == "Insert" ? 1 : 0)), "Commit/1");

    auto server = start();
    {
        Client a(server->port(), "logged");
        EXPECT_EQ(a.value("SELECT count(*) FROM t"), "1");
        a.run("INSERT INTO t VALUES (3, 'after')");
        a.commit();
    }
    EXPECT_TRUE(server->wait_for_log("log op=Release"));
    EXPECT_EQ(server->stop(SIGTERM), 0);
    const std::vector<Op> after = read_log(log_path, &status);
    EXPECT_EQ(status, LOG_STATUS_END);
    ASSERT_GT(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].line, before[i].line) << i;
    EXPECT_EQ(kinds(after, before.size()),
              (std::vector<std::string>{"Startup/-", "Connect/1", "Define_Table/1", "Insert/1", "Commit/1",
                                        "Release/1", "Checkpoint/-", "Shutdown/-"}));
    // The log goes on at the first page after the last one written.
    EXPECT_EQ(after[before.size()].offset % 1024, 20u);
    EXPECT_NE(find(after, "Insert t=1 c=1 new=(3, 'after')", before.size()), nullptr);
}

// Rows undone by a rollback to a savepoint are counted by an Undo; the
// statement CHECKPOINT writes a checkpoint that names the one before it and
// the oldest open transaction, and the header keeps the last one.
TEST_F(EngineLog, SavepointsAndTheCheckpointStatement) {
    auto server = start();
    {
        Client a(server->port(), "logged");
        a.run("CREATE TABLE t (k INT PRIMARY KEY, v VARCHAR(10))");
        a.run("INSERT INTO t VALUES (1, 'a')");
        a.run("SAVEPOINT s1");
        a.run("INSERT INTO t VALUES (2, 'b')");
        a.run("INSERT INTO t VALUES (3, 'c')");
        a.run("SAVEPOINT s2");
        a.run("UPDATE t SET v = 'x' WHERE k = 1");
        a.run("ROLLBACK TO SAVEPOINT s2");
        a.run("ROLLBACK TO s1");
        a.run("INSERT INTO t VALUES (4, 'd')");
        a.run("CHECKPOINT");
        a.commit();
        a.run("CHECKPOINT");
        EXPECT_EQ(a.value("SELECT count(*) FROM t"), "2");
    }
    EXPECT_TRUE(server->wait_for_log("log op=Release"));
    EXPECT_EQ(server->stop(SIGTERM), 0);
    LogStatus status = LOG_STATUS_OK;
    const std::vector<Op> ops = read_log(log_path, &status);
    EXPECT_EQ(status, LOG_STATUS_END);
    EXPECT_EQ(kinds(ops), (std::vector<std::string>{"Startup/-", "Connect/1", "Text/1", "Define_Table/1", "Insert/1",
                                                    "Insert/1", "Insert/1", "Update/1", "Undo/1", "Undo/1",
                                                    "Insert/1", "Checkpoint/-", "Commit/1", "Checkpoint/-",
                                                    "Release/1", "Checkpoint/-", "Shutdown/-"}));
    ASSERT_EQ(ops.size(), 17u);
    EXPECT_NE(ops[8].line.find("count=1"), std::string::npos) << ops[8].line;
    EXPECT_NE(ops[9].line.find("count=2"), std::string::npos) << ops[9].line;
    // The first checkpoint: none before it, the transaction open since the
    // first insert; the second: the first before it, none open.
    const std::string first = "previous=18446744073709551615 oldest=" + std::to_string(ops[3].offset);
    EXPECT_NE(ops[11].line.find(first), std::string::npos) << ops[11].line;
    const std::string second = "previous=" + std::to_string(ops[11].offset) + " oldest=18446744073709551615";
    EXPECT_NE(ops[13].line.find(second), std::string::npos) << ops[13].line;
    LogFilePages pages;
    int32_t code = 0;
    ASSERT_EQ(pages.open(log_path.c_str(), nullptr, &code, nullptr, 1), 1);
    EXPECT_EQ(pages.state().last_checkpoint, ops[15].offset);
}

// Declared types become log types, values are encoded by them (decimals
// in base 100, dates and time stamps as minute numbers, a column without a
// type as the bytes of its value), and a value the log type cannot hold
// fails its statement with -157 and leaves no op.
TEST_F(EngineLog, TypesAndValuesTheyCannotHold) {
    auto server = start();
    {
        Client a(server->port(), "logged");
        a.run("CREATE TABLE ty (k INT PRIMARY KEY, i INT, s SMALLINT, d DECIMAL(10,2), dt DATE, ts TIMESTAMP, "
             "b BLOB, u, x VARBINARY(4), big BIGINT, r DOUBLE)");
        a.run("INSERT INTO ty VALUES (1, 7, -3, 12.50, '2024-02-29', '2024-02-29 10:20:30.5', X'0102', 42, X'01020304', "
             "-5000000000, 0.25)");
        a.run("INSERT INTO ty VALUES (2, NULL, NULL, -0.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
        a.commit();
        const char* refused[] = {
            "UPDATE ty SET i = 'abc' WHERE k = 1",        "UPDATE ty SET i = 5000000000 WHERE k = 1",
            "UPDATE ty SET i = 2.5 WHERE k = 1",          "UPDATE ty SET s = 70000 WHERE k = 1",
            "UPDATE ty SET d = 'twelve' WHERE k = 1",     "UPDATE ty SET dt = 'not a date' WHERE k = 1",
            "UPDATE ty SET ts = '2024-13-01 10:00' WHERE k = 1", "UPDATE ty SET x = X'0102030405' WHERE k = 1",
            "UPDATE ty SET r = 'abc' WHERE k = 1",        "INSERT INTO ty (k, big) VALUES (3, 'many')",
        };
        for (const char* sql : refused) EXPECT_EQ(a.code(sql), -157) << sql;
        EXPECT_EQ(a.value("SELECT i || '/' || s || '/' || count(*) FROM ty WHERE k = 1"), "7/-3/1");
        EXPECT_EQ(a.value("SELECT count(*) FROM ty"), "2");
        a.run("UPDATE ty SET i = 4000000000 WHERE k = 2");  // an unsigned INT's bits
        a.commit();
    }
    EXPECT_TRUE(server->wait_for_log("log op=Release"));
    EXPECT_EQ(server->stop(SIGTERM), 0);
    LogStatus status = LOG_STATUS_OK;
    const std::vector<Op> ops = read_log(log_path, &status);
    EXPECT_EQ(status, LOG_STATUS_END);
    EXPECT_NE(find(ops, "cols=[k:2, i:2?, s:1?, d:27?, dt:6?, ts:13?, b:12?, u:10?, x:28/4?, big:20?, r:5?] keys=[0]"),
              nullptr);
    EXPECT_NE(find(ops, "new=(1, 7, -3, dec:x'02bf320c', date:2024-02-29 00:00, ts:2024-02-29 10:20+30500000us, "
                        "x'0102', '42', x'01020304', -5000000000, 0.25)"),
              nullptr);
    EXPECT_NE(find(ops, "new=(2, NULL, NULL, dec:x'013f32', NULL, NULL, NULL, NULL, NULL, NULL, NULL)"), nullptr);
    EXPECT_NE(find(ops, "Update t=1 c=1 key=(2) set={1:-294967296}"), nullptr);
    EXPECT_EQ(kinds(ops), (std::vector<std::string>{"Startup/-", "Connect/1", "Text/1", "Define_Table/1",
                                                    "Insert/1", "Insert/1", "Commit/1", "Update/1", "Commit/1",
                                                    "Release/1", "Checkpoint/-", "Shutdown/-"}));
}

// An explicit BEGIN is logged; a log enciphered with the server's key is
// read with that key and refused without it.
TEST_F(EngineLog, ExplicitBeginAndAnEncipheredLog) {
    auto server = start({"-ek", "a key of the test"});
    {
        Client a(server->port(), "logged");
        a.run("CREATE TABLE t (k INT PRIMARY KEY)");
        a.run("BEGIN");
        a.run("INSERT INTO t VALUES (1)");
        a.commit();
    }
    EXPECT_TRUE(server->wait_for_log("log op=Release"));
    EXPECT_EQ(server->stop(SIGTERM), 0);
    LogFilePages pages;
    int32_t code = 0;
    EXPECT_EQ(pages.open(log_path.c_str(), nullptr, &code, nullptr, 1), 0);
    EXPECT_EQ(code, -29973);  // no key
    ASSERT_EQ(pages.open(log_path.c_str(), "a key of the test", &code, nullptr, 1), 1) << code;
    LogPageSource source(&pages, pages.layout());
    LogDecoder decoder(pages.format(), nullptr, nullptr);
    std::vector<std::string> names;
    LogOpInfo info;
    LogStatus status;
    while ((status = decoder.next(&source, &info)) == LOG_STATUS_OK) names.push_back(LogOpName(info.code));
    EXPECT_EQ(status, LOG_STATUS_END);
    EXPECT_EQ(names, (std::vector<std::string>{"Startup", "Connect", "Text", "Begin_Transaction", "Define_Table",
                                               "Insert", "Commit", "Release", "Checkpoint", "Shutdown"}));
}

// A client reads the database's log over the backup requests, as the log
// scanner reads a running database's log: the same bytes as the file, whose
// ops are all on disk when the log is served.
TEST_F(EngineLog, TheLogReadThroughBackupRequests) {
    auto server = start({"-zr-backup-block", "1024"});
    Client a(server->port(), "logged");
    a.run("CREATE TABLE t (k INT PRIMARY KEY, v TEXT)");
    for (int i = 0; i < 40; ++i) {
        const std::string sql = "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + std::string(50, 'v') + "')";
        a.run(sql.c_str());
    }
    // Not committed: the ops reach the disk for the backup all the same.
    db_backup(&a.ca, 1, 0, 0, nullptr);
    ASSERT_EQ(a.ca.code, 0);
    std::vector<char> buffer(1024 + 12);
    auto* words = reinterpret_cast<sqlda_long*>(buffer.data());
    int16_t indicator = 0;
    esqltest::Sqlda area = esqltest::sqlda(1);
    esqltest::set_var(area.get(), 0, SQLDA_LONGVARBINARY, 0, buffer.data());
    area->var[0].indicator = &indicator;
    std::string log;
    for (uint32_t i = 0; i < 1000; ++i) {
        words->buffer_size = words->stored_length = 1024;
        db_backup(&a.ca, 6, -2, i, area.get());
        ASSERT_EQ(a.ca.code, 0) << "block " << i;
        log.append(words->bytes, static_cast<size_t>(words->stored_length));
        if (indicator >= 1) break;
    }
    db_backup(&a.ca, 5, 0, 0, nullptr);
    EXPECT_EQ(log, testing_util::read_file(log_path));
    // Decoded from what came over the link: every insert is there.
    const std::vector<uint8_t> image(log.begin(), log.end());
    struct Pages final : LogPageReader {
        const std::vector<uint8_t>& image;
        explicit Pages(const std::vector<uint8_t>& i) : image(i) {}
        bool readPage(uint32_t index, uint8_t* page) override {
            if ((index + 1) * 1024ull > image.size()) return false;
            std::memcpy(page, image.data() + index * 1024ull, 1024);
            // The pages as stored: their ends exchanged.
            if (index != 0) DbSwapPageEnds(page, 1024, 0);
            return true;
        }
        uint32_t pageCount() const override { return static_cast<uint32_t>(image.size() / 1024); }
    } pages(image);
    LogPageLayout layout;
    layout.page_size_log2 = 10;
    LogPageSource source(&pages, layout);
    LogFormat format;
    format.wide_ids = format.wide_counts = format.wide_procs = true;
    LogDecoder decoder(format, nullptr, nullptr);
    LogOpInfo info;
    int inserts = 0;
    while (decoder.next(&source, &info) == LOG_STATUS_OK) inserts += info.code == LOG_OP_INSERT;
    EXPECT_EQ(inserts, 40);
}

// "-zr-log" names the first database's log; a second database of the same
// server keeps its own beside its file.
TEST_F(EngineLog, TheNamedLogIsTheFirstDatabases) {
    const std::string named = dir.file("named.log"), second_db = dir.file("second.db");
    auto server = start({second_db, "-zr-log", named});
    char real[PATH_MAX];
    {
        Client first(server->port(), "logged", ";DBN=logged");
        ASSERT_NE(realpath(named.c_str(), real), nullptr);
        EXPECT_EQ(first.value("SELECT db_property('LogName')"), real);
        Client second(server->port(), "logged", ";DBN=second");
        ASSERT_NE(realpath(dir.file("second.log").c_str(), real), nullptr);
        EXPECT_EQ(second.value("SELECT db_property('LogName')"), real);
    }
    EXPECT_EQ(access(log_path.c_str(), F_OK), -1);
}

TEST_F(EngineLog, SwitchesShapeTheLog) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        uint16_t version;
        bool wide;
        uint32_t checksum;
        // After the commit: a checkpoint; after the definition: the mark.
        std::vector<std::string> tail;
    };
    const std::string mirror = dir.file("mirror.log");
    const Case cases[] = {
        {"defaults", {}, 41, true, 0, {"Insert/1", "Commit/1", "Release/1"}},
        {"narrow version 30 checksums replicated, a checkpoint each commit",
         {"-zr-log-narrow", "-zr-log-version", "30", "-zr-log-checksum", "-zr-log-replicate", "x,t",
          "-zr-log-checkpoint", "1"},
         30,
         false,
         4,
         {"Replicate_Table/1", "Insert/1", "Commit/1", "Checkpoint/-", "Release/1"}},
        {"mirrored", {"-zr-log-mirror", mirror}, 41, true, 0, {"Insert/1", "Commit/1", "Release/1"}},
    };
    for (const Case& c : cases) {
        (void)unlink(log_path.c_str());
        (void)unlink(db_path.c_str());
        (void)unlink(mirror.c_str());
        auto server = start(c.extra);
        {
            Client a(server->port(), "logged");
            a.run("CREATE TABLE t (k INT PRIMARY KEY)");
            a.run("INSERT INTO t VALUES (1)");
            a.commit();
        }
        EXPECT_TRUE(server->wait_for_log("log op=Release"));
        EXPECT_EQ(server->stop(SIGTERM), 0);
        LogFilePages pages;
        int32_t code = 0;
        ASSERT_EQ(pages.open(log_path.c_str(), nullptr, &code, nullptr, 1), 1) << c.name;
        EXPECT_EQ(pages.state().version, c.version) << c.name;
        EXPECT_EQ(pages.format().wide_ids, c.wide) << c.name;
        EXPECT_EQ(pages.state().checksum_size, c.checksum) << c.name;
        EXPECT_EQ(pages.state().page_size, 1024u) << c.name;
        pages.close();
        LogStatus status = LOG_STATUS_OK;
        const std::vector<Op> ops = read_log(log_path, &status);
        EXPECT_EQ(status, LOG_STATUS_END) << c.name;
        EXPECT_NE(find(ops, "Insert t=1 c=1 new=(1)"), nullptr) << c.name;
        // Startup, Connect, Text, Define_Table, then the case's ops, then
        // the stop's checkpoint and shutdown.
        ASSERT_EQ(ops.size(), 4 + c.tail.size() + 2) << c.name;
        const std::vector<std::string> k = kinds(ops, 4);
        EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + c.tail.size()), c.tail) << c.name;
        if (std::find(c.extra.begin(), c.extra.end(), "-zr-log-mirror") != c.extra.end()) {
            EXPECT_EQ(testing_util::read_file(mirror), testing_util::read_file(log_path));
        }
    }
    // A log of another version is not continued: the database runs
    // without one and the item log says why.
    {
        auto server = start({"-zr-log-version", "35"});
        EXPECT_TRUE(server->wait_for_log("log not opened"));
        Client a(server->port(), "logged");
        EXPECT_EQ(a.value("SELECT coalesce(db_property('LogName'), 'none')"), "none");
    }
    // No log at all: db_property names none.
    (void)unlink(log_path.c_str());
    auto server = start({"-zr-no-log", "-zr-zenda"});
    {
        Client a(server->port(), "logged");
        a.run("CREATE TABLE t2 (k INT)");
        EXPECT_EQ(a.value("SELECT coalesce(db_property('LogName'), 'none')"), "none");
        EXPECT_EQ(a.value("SELECT coalesce(db_property('CurrentRedoPos'), 'none')"), "none");
        EXPECT_EQ(a.value("SELECT db_property('ZendaStore')"), "ON");
        EXPECT_EQ(a.value("SELECT coalesce(db_property('NoSuchProperty'), 'none')"), "none");
    }
    EXPECT_EQ(access(log_path.c_str(), F_OK), -1);
}

// With the log header's auditing bit the audit call also leaves an Audit
// op with its text (kind 0, stamped with the log's clock), on disk before
// anything commits; without the bit it leaves none.
TEST_F(EngineLog, TheAuditCallWritesAnAuditOpWhenTheLogAudits) {
    for (bool audits : {false, true}) {
        (void)unlink(log_path.c_str());
        (void)unlink(db_path.c_str());
        auto server = start(audits ? std::vector<std::string>{"-zr-log-audit"} : std::vector<std::string>{});
        Client a(server->port(), "logged");
        a.run("CALL qv_audit_string( 'checked the books' )");
        LogStatus status = LOG_STATUS_OK;
        const std::vector<Op> ops = read_log(log_path, &status);
        EXPECT_EQ(status, LOG_STATUS_END);
        const Op* op = find(ops, "checked the books");
        if (!audits) {
            EXPECT_EQ(op, nullptr);
            continue;
        }
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->name, "Audit");
        EXPECT_EQ(op->conn, 1u);
        EXPECT_NE(op->line.find("kind=0 text=2025-12-12 16:52:00.000000 checked the books"), std::string::npos)
            << op->line;
    }
}

}  // namespace
