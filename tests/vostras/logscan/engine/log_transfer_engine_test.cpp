// The log-transfer agent over logs real fenro9 processes wrote while
// clients worked through the real libtamso9.so on loopback, read online
// through the server: the commands of every committed transaction that
// changed a replicated table, in commit order, their queue ids naming the
// ops they came from; what rolls back, touches plain tables only, belongs
// to an excluded user or only begins gives nothing; later calls deliver
// only what was committed since; positioning by an earlier command's queue
// id; the truncation controls and the deletion of old logs they allow; a
// finish while a transaction is open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/fixed_clock.h"
#include "tests/vostras/logscan/engine/logged_ops.h"
#include "tests/vostras/logscan/transfer_rig.h"
#include "tests/vostras/started_tools.h"
#include "vostras/logscan/log_transfer_agent.h"
#include "vostras/logscan/origin_queue_id.h"
#include "vostras/tool_sql.h"

namespace {

using namespace transfer_test;

constexpr char kServer[] = "transfer";

struct Client : esqltest::ConnectedClient {
    Client(uint16_t port, const std::string& user = "DBA", const std::string& password = "sql")
        : ConnectedClient(connection(port, user, password)) {}
    static std::string connection(uint16_t port, const std::string& user = "DBA", const std::string& password = "sql") {
        return "UID=" + user + ";PWD=" + password + ";ENG=" + kServer + ";" + esqltest::links(port);
    }
};

std::string texts() {
    std::string s;
    for (const auto& t : vostras_test::callback_record().texts) s += (t ? *t : "(null)") + "\n";
    return s;
}

class LogTransferEngine : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (handle != nullptr) DBTKVQFini(handle);
        StartedTools::TearDown();
    }

    esqltest::Sandbox sandbox;
    testing_util::TempDir dir;
    std::string db_path = dir.file("transfer.db");
    std::string log_path = dir.file("transfer.log");
    testing_util::FixedClock clock{1765558320};
    std::unique_ptr<wire::StandInServer> server;
    std::string connection;
    Output out;
    DBTKVQHandle* handle = nullptr;

    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"-n", kServer, "-zr-create", db_path, "-zr-lifetime", "120",
                                         "-zr-log-clock", "1765558320", "-zr-log-page", "1024", "-zr-log-online",
                                         "-zr-log-replicate", "items"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<wire::StandInServer>(args);
        ASSERT_TRUE(server->started());
        connection = Client::connection(server->port());
    }
    Block block(const DBTKVQUser* excluded = nullptr) {
        Block b = level10(&out);
        b.set(DBTKVQ_ERROR_CALLBACK, vostras_test::record_text)
            .set(DBTKVQ_MESSAGE_CALLBACK, vostras_test::record_text)
            .set(DBTKVQ_INFO_CALLBACK, vostras_test::record_text)
            .set(DBTKVQ_WARNING_CALLBACK, vostras_test::record_text)
            .set(DBTKVQ_CONNECTION, connection.c_str())
            .set(DBTKVQ_EXCLUDED_USERS, excluded);
        return b;
    }
    void reopen(const Block& b) {
        if (handle != nullptr) DBTKVQFini(handle);
        handle = nullptr;
        out.commands.clear();
        ASSERT_EQ(DBTKVQInit(&handle, b.data()), 0) << texts();
    }
    // A forward run that reads all there is: 0, or -100 at the end of the
    // online log.
    void forward() {
        const int status = DBTKVQProcessLog(handle, nullptr, 0);
        EXPECT_TRUE(status == 0 || status == -100) << status << "\n" << texts();
    }
    std::vector<std::string> bodies() const {
        std::vector<std::string> v;
        for (const Command& c : out.commands) v.push_back(parts_of(c.text).body);
        return v;
    }
    static std::string insert(int id, const char* name, int qty) {
        return "applied \"items\".mw_insert yielding after @\"id\"=" + std::to_string(id) + ",@\"name\"='" + name +
               "',@\"qty\"=" + std::to_string(qty) + "\n";
    }
};

const char kCreate[] = "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL)";
const char kBegin[] = "begin transaction\n";
const char kCommit[] = "commit transaction \n";

TEST_F(LogTransferEngine, CommittedTransactionsOfReplicatedTablesInCommitOrder) {
    start({"-zr-reply", "user.DBA=sql", "-zr-reply", "user.other=pw"});
    {
        Client a(server->port()), b(server->port()), o(server->port(), "other", "pw");
        a.run(kCreate);
        a.run("CREATE TABLE plain (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL)");
        a.run("INSERT INTO items VALUES (1, 'one', 10)");
        a.run("INSERT INTO items VALUES (2, 'two', 20)");
        a.commit();
        b.run("UPDATE items SET qty = 11 WHERE id = 1");
        b.commit();
        a.run("DELETE FROM items WHERE id = 2");
        a.rollback();
        b.run("INSERT INTO plain VALUES (5, 'plain', 5)");
        b.commit();
        o.run("INSERT INTO items VALUES (7, 'other', 7)");
        o.commit();
        a.run("BEGIN");
        a.commit();
        // The statement fails after its first row, which is undone.
        EXPECT_EQ(a.code("INSERT INTO items SELECT 5, 'five', 5 UNION ALL SELECT 1, 'again', 1"), -193);
        a.run("INSERT INTO items VALUES (6, 'six', 6)");
        a.commit();
    }
    DBTKVQUser other{nullptr, "OTHER"};
    reopen(block(&other));
    forward();
    EXPECT_EQ(bodies(), (std::vector<std::string>{
                            kBegin, insert(1, "one", 10), insert(2, "two", 20), kCommit,
                            kBegin, "applied \"items\".mw_update yielding after @\"qty\"=11,@\"id\"=1 before @\"id\"=1\n",
                            kCommit,
                            kBegin, insert(6, "six", 6), kCommit}));
    // Each command's queue id names the op it came from (a begin the first
    // data op), its transaction id the commit's end; the origin time is
    // the fixed clock's.
    const auto ops = logged_ops::ops_of(log_path);
    auto op_at = [&](uint64_t offset) -> std::string {
        for (const auto& [name, at] : ops)
            if (at == offset) return name;
        return "none";
    };
    auto op_after = [&](uint64_t offset) -> uint64_t {
        for (size_t i = 0; i + 1 < ops.size(); ++i)
            if (ops[i].second == offset) return ops[i + 1].second;
        return 0;
    };
    const char* expected_ops[] = {"Insert", "Insert", "Insert", "Commit", "Update", "Update",
                                  "Commit", "Insert", "Insert", "Commit"};
    ASSERT_EQ(out.commands.size(), 10u);
    for (size_t i = 0; i < out.commands.size(); ++i) {
        SCOPED_TRACE(i);
        const Parts p = parts_of(out.commands[i].text);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.time, "2025-12-12 16:52");
        uint64_t position = 0;
        ASSERT_EQ(ParseOriginQueueId(nullptr, p.qid.c_str(), &position), 1);
        EXPECT_EQ(op_at(position), expected_ops[i]);
        const uint64_t commit = out.commands[i].commit;
        EXPECT_EQ(p.tran, tran(commit, kServer));
        EXPECT_EQ(p.qid.substr(12, 16), hex(commit, 16));
        if (out.commands[i].kind == LTL_COMMAND_COMMIT) {
            EXPECT_EQ(commit, op_after(position));
        }
    }
    // A later call delivers only what was committed since.
    {
        Client c(server->port());
        c.run("INSERT INTO items VALUES (8, 'eight', 8)");
        c.commit();
    }
    out.commands.clear();
    forward();
    EXPECT_EQ(bodies(), (std::vector<std::string>{kBegin, insert(8, "eight", 8), kCommit}));
    out.commands.clear();
    forward();
    EXPECT_TRUE(out.commands.empty());
}

// Positioning by the queue id of an earlier command gives, run forward,
// exactly the later commands. Positioning with no queue id reads every log
// from the oldest on and stands at the end: only later commits follow.
TEST_F(LogTransferEngine, PositioningThenForward) {
    start();
    {
        Client a(server->port());
        a.run(kCreate);
        for (int id = 1; id <= 3; ++id) {
            a.run(("INSERT INTO items VALUES (" + std::to_string(id) + ", 'r', 1)").c_str());
            a.commit();
        }
    }
    reopen(block());
    forward();
    const std::vector<Command> all = out.commands;
    ASSERT_EQ(all.size(), 9u);
    reopen(block());
    const std::string second_begin = parts_of(all[3].text).qid;
    EXPECT_EQ(DBTKVQProcessLog(handle, second_begin.c_str(), 1), 0) << texts();
    EXPECT_TRUE(out.commands.empty());
    forward();
    ASSERT_EQ(out.commands.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out.commands[i].text, all[i + 3].text) << i;

    reopen(block());
    vostras_test::callback_record().texts.clear();
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 1), 0) << texts();
    EXPECT_TRUE(out.commands.empty());
    forward();
    EXPECT_TRUE(out.commands.empty());
    {
        Client a(server->port());
        a.run("INSERT INTO items VALUES (4, 'r', 1)");
        a.commit();
    }
    forward();
    EXPECT_EQ(bodies(), (std::vector<std::string>{kBegin, insert(4, "r", 1), kCommit}));
}

// With the end bound (level 3, word 17) a run stops at the log's end as
// the scan opened it and says the log grew: -102; the next run goes on to
// the end the log had grown to. (The stand-in logs the scan's own
// reconnect at each look at the end, so every run sees growth.)
TEST_F(LogTransferEngine, TheEndBoundStopsAtTheRecordedEnd) {
    start();
    Client a(server->port());
    a.run(kCreate);
    a.run("INSERT INTO items VALUES (1, 'before', 1)");
    a.commit();
    Block k = block();
    k.set(DBTKVQ_END_BOUND, 1);
    reopen(k);
    a.run("INSERT INTO items VALUES (2, 'after', 2)");
    a.commit();
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), -102) << texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{kBegin, insert(1, "before", 1), kCommit}));
    out.commands.clear();
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 0), -102) << texts();
    EXPECT_EQ(bodies(), (std::vector<std::string>{kBegin, insert(2, "after", 2), kCommit}));
    out.commands.clear();
    (void)DBTKVQProcessLog(handle, nullptr, 0);
    EXPECT_TRUE(out.commands.empty());
}

// SetTrunc: control 102 with the offset the release takes (the first op
// of the log holding it) and 114 with the queue id's own offset, in the
// item log. After the log restarted twice and with Delete_old_logs on,
// the next Init deletes the offline log wholly before that offset and
// keeps the one holding it. Zeros change nothing.
TEST_F(LogTransferEngine, TruncationControlsAndOldLogsDeleted) {
    start();
    {
        Client a(server->port());
        a.run(kCreate);
        for (int i = 0; i < 2; ++i) {
            a.run(("INSERT INTO items VALUES (" + std::to_string(10 + i) + ", 'r', 1)").c_str());
            a.commit();
            a.run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG RENAME").c_str());
        }
        a.run("INSERT INTO items VALUES (20, 'r', 1)");
        a.commit();
        EXPECT_TRUE(ToolSqlSetOption(&a.ca, nullptr, "Delete_old_logs", "on", 0));
    }
    // The offline logs the restarts left, oldest first (their names count
    // up from AA).
    std::vector<std::string> old;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string f = e->d_name;
            if (f != "transfer.log" && f.size() > 4 && f.substr(f.size() - 4) == ".log") old.push_back(dir.path() + "/" + f);
        }
        closedir(d);
    }
    std::sort(old.begin(), old.end());
    ASSERT_EQ(old.size(), 2u);
    const auto second = logged_ops::ops_of(old[1]);
    ASSERT_GE(second.size(), 3u);
    // An insert in the second offline log.
    uint64_t target = 0, first_op = second[0].second;
    for (const auto& [name, at] : second)
        if (name == "Insert") target = at;
    ASSERT_NE(target, 0u);
    // Positioning without a queue id reads the offline logs from the
    // oldest on, saying where each ends and where the current log begins,
    // and sends nothing of what it read.
    reopen(block());
    vostras_test::callback_record().texts.clear();
    EXPECT_EQ(DBTKVQProcessLog(handle, nullptr, 1), 0) << texts();
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(texts(), "Finished reading transaction log"), 2) << texts();
    EXPECT_EQ(count(texts(), "Reading the current transaction log from here on"), 1) << texts();
    forward();
    EXPECT_TRUE(out.commands.empty());
    EXPECT_EQ(DBTKVQSetTrunc(handle, std::string(64, '0').c_str()), 1);
    const std::string qid = qid1(0, target, 0, 0, 100);
    EXPECT_EQ(DBTKVQSetTrunc(handle, qid.c_str()), 1) << texts();
    int controls = 0;
    for (const std::string& l : server->log_lines()) {
        if (l.find("log control op=") == std::string::npos) continue;
        ++controls;
        if (l.find("op=102") != std::string::npos) {
            EXPECT_NE(l.find("offset=" + std::to_string(first_op)), std::string::npos) << l;
        }
        if (l.find("op=114") != std::string::npos) {
            EXPECT_NE(l.find("offset=" + std::to_string(target)), std::string::npos) << l;
        }
    }
    EXPECT_EQ(controls, 2);
    EXPECT_EQ(access(old[0].c_str(), F_OK), 0);
    reopen(block());
    EXPECT_NE(access(old[0].c_str(), F_OK), 0) << "wholly before the offset: deleted\n" << texts();
    EXPECT_EQ(access(old[1].c_str(), F_OK), 0) << "it holds the offset";
}

// A finish while a transaction is open sends nothing of it.
TEST_F(LogTransferEngine, FinishingWithAnOpenTransaction) {
    start();
    Client a(server->port());
    a.run(kCreate);
    a.run("INSERT INTO items VALUES (1, 'committed', 1)");
    a.commit();
    a.run("INSERT INTO items VALUES (2, 'open', 2)");
    reopen(block());
    forward();
    EXPECT_EQ(bodies(), (std::vector<std::string>{kBegin, insert(1, "committed", 1), kCommit}));
    out.commands.clear();
    DBTKVQFini(handle);
    handle = nullptr;
    EXPECT_TRUE(out.commands.empty());
    a.rollback();
}

}  // namespace
