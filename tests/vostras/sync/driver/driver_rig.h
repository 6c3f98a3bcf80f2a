// The synchronisation driver's rig: whole runs of DBSynchronizeLog made by
// the runner program (tests/support/sync_runner.c, linked to the real
// libvostra9.so) in a process of its own, on the tools' test resource file
// (every message reads "ID <n>: args"), against a real fenro9 serving its
// online log (tables t1 and t2, publications p1 and p2 of site1) and a
// real syncserv applying the uploads to its consolidated SQLite file. The
// runner's lines are kept; the runner may kill itself at a chosen point.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/support/replication_setup.h"
#include "tests/support/sync_server_process.h"
#include "tests/vostras/id_messages.h"
#include "tests/vostras/sync/upload/consolidated_db.h"

namespace sync_driver_test {

using Lines = std::vector<std::string>;
using vostras_test::id_text;

struct RunOutput {
    Lines lines;
    int result = -1;
    unsigned status_code = 0;
    int exit_status = -1;  // the runner's exit status, the run's result; -1 when killed
    bool killed = false;

    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // Lines that begin with the prefix.
    Lines with(const std::string& prefix) const {
        Lines out;
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    // The event codes in order.
    std::vector<int> events() const {
        std::vector<int> out;
        for (const std::string& l : with("event ")) out.push_back(std::stoi(l.substr(6)));
        return out;
    }
    size_t count(const std::string& line) const { return (size_t)std::count(lines.begin(), lines.end(), line); }
    std::string text() const {
        std::string t;
        for (const std::string& l : lines) t += l + "\n";
        return t;
    }
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { resources_.write(); }

    // fenro9 with its online log, t1 in p1 and t2 in p2 (site1 unless
    // another site is named), the hook log and the test's own statements.
    void remote(const Lines& statements = {},
                const std::function<void(replication_setup::ReplicationSetup&)>& more = {},
                const std::string& site = "site1") {
        server_ = sandbox_.server("drv", answers_, {"-zr-log-online", "-zr-foreign-keys"});
        ASSERT_TRUE(server_->started());
        sql("CREATE TABLE hook_log (event VARCHAR(64), name VARCHAR(128), value VARCHAR(255))");
        sql("CREATE TABLE t1 (id INT PRIMARY KEY, name VARCHAR(4000))");
        sql("CREATE TABLE t2 (k INT PRIMARY KEY)");
        for (const std::string& s : statements) sql(s);
        replication_setup::ReplicationSetup r;
        r.publication(1, "p1").article(1, "t1").sync_row(1, 1, site);
        r.publication(2, "p2").article(2, "t2").sync_row(2, 2, site);
        if (more) more(r);
        esqltest::ConnectedClient client(*server_);
        ASSERT_EQ(r.run(&client.ca), "");
        // Subscribed now, and in step: the first synchronisation scans from
        // here, with no upload left unconfirmed.
        const std::string now = client.value("SELECT db_property('CurrentRedoPos')");
        client.run("UPDATE SYS.SYSSYNC SET progress = " + now + ", log_sent = " + now);
        client.commit();
    }
    // syncserv over a consolidated file with t1 and t2 made.
    void consolidated(syncserv::Options o = {}, const Lines& statements = {}) {
        consolidated_ = files_.file("consolidated.db");
        {
            upload_test::ConsolidatedDb db(consolidated_);
            db.exec("CREATE TABLE t1(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(4000))");
            db.exec("CREATE TABLE t2(k INTEGER NOT NULL PRIMARY KEY)");
            for (const std::string& s : statements) db.exec(s);
        }
        o.consolidated = consolidated_;
        sync_server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(sync_server_->started());
    }
    std::string options(const std::string& more = "") const {
        std::string o = "CTP=TCPIP;ADR='" + sync_server_->address() + "'";
        return more.empty() ? o : o + ";" + more;
    }
    void sql(const std::string& statement) {
        esqltest::ConnectedClient client(*server_);
        dbpp_execute_imm(&client.ca, statement.c_str());
        EXPECT_GE(client.ca.code, 0) << statement;
        dbpp_commit(&client.ca, 0);
    }
    // The rows of a one-column query, as texts.
    // `on`: a connection of the caller's, for many queries in a row.
    Lines remote_rows(const std::string& query, esqltest::ConnectedClient* on = nullptr) {
        std::unique_ptr<esqltest::ConnectedClient> own;
        if (on == nullptr) own = std::make_unique<esqltest::ConnectedClient>(*server_);
        esqltest::ConnectedClient& client = on != nullptr ? *on : *own;
        int16_t n = 0;
        dbpp_prepare(&client.ca, nullptr, nullptr, &n, query.c_str(), nullptr, 0);
        EXPECT_EQ(client.ca.code, 0) << query;
        dbpp_open(&client.ca, "ROWS", nullptr, nullptr, &n, nullptr, 0, 0, 0);
        Lines out;
        char text[600] = "";
        esqltest::Sqlda row = esqltest::sqlda(1);
        esqltest::set_var(row.get(), 0, SQLDA_TEXT, sizeof text, text);
        for (;;) {
            dbpp_fetch(&client.ca, "ROWS", 0, 1, row.get(), 0, 0);
            if (client.ca.code != 0) break;
            out.emplace_back(text);
        }
        dbpp_close(&client.ca, "ROWS");
        return out;
    }
    Lines consolidated_rows(const std::string& query) {
        upload_test::ConsolidatedDb db(consolidated_);
        return db.rows(query);
    }
    void change_consolidated(const std::string& statement) {
        upload_test::ConsolidatedDb db(consolidated_);
        db.exec(statement);
    }
    // Files of the temporary directory whose names begin with CVSY in any
    // case.
    Lines temp_files() const {
        Lines out;
        DIR* d = opendir(sandbox_.dir().path().c_str());
        if (d == nullptr) return out;
        while (const dirent* e = readdir(d))
            if (strncasecmp(e->d_name, "CVSY", 4) == 0) out.push_back(e->d_name);
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    // One run of the runner with the arguments, the connection string
    // first (none when `connect` is false). A run held by its pause=
    // arguments goes on once `between` (called with the pause's number,
    // from 1) has returned.
    // A run still going after `watchdog` seconds is killed, so a run that
    // would hang fails its test instead of the suite.
    RunOutput run(const Lines& args, bool connect = true, const std::function<void(int)>& between = {},
                  int watchdog = 600) {
        std::vector<std::string> argv = {std::string(ZRV_BIN_DIR) + "/sync_runner"};
        if (connect) argv.push_back("c=" + server_->dba());
        argv.insert(argv.end(), args.begin(), args.end());
        int out[2], in[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(in), 0);
        const std::string qndir = resources_.install_dir();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            setenv("QNDIR", qndir.c_str(), 1);
            setenv("LD_LIBRARY_PATH", libs_.path().c_str(), 1);
            // A runner killed on purpose cannot remove its SysV semaphore
            // sets; in an IPC namespace of its own, where the system allows
            // one, they go with it. Its links are TCP/IP only.
            (void)unshare(CLONE_NEWIPC);
            std::vector<char*> v;
            for (std::string& a : argv) v.push_back(a.data());
            v.push_back(nullptr);
            execv(v[0], v.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        RunOutput r;
        std::string pending;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(watchdog);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, (int)left.count()) == 0) {
                ADD_FAILURE() << "the run was still going after " << watchdog << " s";
                kill(pid, SIGKILL);
                break;
            }
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, (size_t)n);
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                r.lines.push_back(line);
                if (line.compare(0, 7, "paused ") != 0) continue;
                if (between) between(std::stoi(line.substr(7)));
                EXPECT_EQ(write(in[1], "\n", 1), 1);
            }
        }
        if (!pending.empty()) r.lines.push_back(pending);
        close(out[0]);
        close(in[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        for (const std::string& line : r.lines) {
            if (line.compare(0, 7, "result ") == 0) r.result = std::stoi(line.substr(7));
            if (line.compare(0, 12, "status_code ") == 0) r.status_code = (unsigned)std::stoul(line.substr(12));
        }
        r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    vostras_test::ToolResources resources_;
    esqltest::Sandbox sandbox_;
    syncserv::StreamLibraryDir libs_;
    testing_util::TempDir files_;
    std::unique_ptr<esqltest::Server> server_;
    std::unique_ptr<syncserv::SyncServer> sync_server_;
    std::string consolidated_;
    // fenro9's statement answers (-zr-answers), set before remote().
    std::string answers_;
};

}  // namespace sync_driver_test
