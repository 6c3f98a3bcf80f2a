// An in-place rebuild's checks through the real libvostra9.so against real
// fenro9 processes: shared memory only, no other (non-event) users, the
// server directory filled for the run only, and an encrypted database that
// takes part in replication stopped and reached again through its file and
// key. A run that passes the checks rebuilds the database in place (the
// rebuild's own tests are rebuild_*_test.cpp).
#include <cstring>
#include <string>
#include <vector>

#include "tests/vostras/command_output.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "vostras/unload/unload_context.h"

namespace unload_test {
namespace {

class UnloadInPlace : public UnloadTest {
protected:
    void start_with(const std::string& settings, std::vector<std::string> extra = {}) {
        const std::string file = sandbox_.dir().file("settings.txt");
        testing_util::write_file(file, settings);
        extra.insert(extra.end(), {"-x", "sharedmemory,tcpip", "-zr-settings", file});
        start("", extra);
        ut_tmp_forget_for_tests();
    }
    std::string shmem(const std::string& extra = "") const {
        return "UID=DBA;PWD=sql;ENG=" + server_->name() + ";LINKS=ShMem" + (extra.empty() ? "" : ";" + extra);
    }
    // One in-place case of version 9022 (type 2: no data directory needed).
    std::string probe(const std::string& connection, const std::string& flags, const std::string& key = "") {
        const std::string block = "9022:" + std::to_string(UnloadParmsCarriedSize(9022)) + ":-:2:0:p" + flags;
        const std::string command = "env -u LD_LIBRARY_PATH UNLOAD_SCRIPT='" + sandbox_.dir().file("reload.sql") + "' UNLOAD_KEY='" + key + "' QNDIR=" +
                                    resources_.install_dir() + " " + ZRV_BIN_DIR + "/vostras_unload_probe '" +
                                    connection + "' '" + block + "' 2>&1";
        const std::string out = vostras_test::command_output(command);
        return out.substr(0, out.find("sizeof UnloadParms"));
    }
    static std::string outcome(const std::string& lines, int result) {
        return "block 9022\n" + lines + "result " + std::to_string(result) + "\n";
    }
    static std::string error(int id) { return "error: " + id_text(id) + "\n"; }
    // The folder of the database's log, as the server names it.
    std::string log_dir() {
        connect();
        char* log = c_->getPropertyText(1, "LogName", nullptr);
        const std::string name = log != nullptr ? log : "";
        if (log != nullptr) DBFree(log);
        UnloadConnection::destroy(c_);
        c_ = nullptr;
        return name.substr(0, name.rfind('/'));
    }
};

// Alone on the database over shared memory: the checks pass, the database
// is rebuilt, and the server directory is null again after the run.
TEST_F(UnloadInPlace, AloneOverSharedMemory) {
    start_with("");
    const std::string dir = log_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(probe(shmem(), "d"), outcome("server_directory after (null)\n", 0));
}

// Another connection of the database stops it (8724) unless it is an event's;
// without qv_conn_info any other connection stops it.
TEST_F(UnloadInPlace, OtherUsers) {
    const struct {
        const char* name;
        std::string settings;
        const char* other_user;  // null: no other connection
        int expected;  // 0: rebuilt
    } cases[] = {
        {"plain other user", "user.DBA=sql\nuser.ann=pw\n", "ann", 8724},
        {"event connection", "user.DBA=sql\nuser.ev=pw\nconnection.event.ev=nightly\n", "ev", 0},
        {"no qv_conn_info, other user", "user.DBA=sql\nuser.ann=pw\nbuiltin.qv_conn_info=off\n", "ann", 8724},
        {"no qv_conn_info, alone", "builtin.qv_conn_info=off\n", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_with(c.settings);
        std::unique_ptr<esqltest::ConnectedClient> other;
        if (c.other_user != nullptr)
            other = std::make_unique<esqltest::ConnectedClient>("UID=" + std::string(c.other_user) + ";PWD=pw;" +
                                                                server().reach());
        EXPECT_EQ(probe(shmem(), ""), c.expected == 0 ? outcome("", 0) : outcome(error(c.expected), 1));
        other.reset();
        server_.reset();
    }
}

// The stand-in's side of it: the table's rows and the event names.
TEST_F(UnloadInPlace, ConnectionInfoTable) {
    start_with("user.DBA=sql\nuser.ev=pw\nconnection.event.ev=nightly\n");
    esqltest::ConnectedClient ev("UID=ev;PWD=pw;" + server().reach());
    connect();
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLEEXISTS,
                             "select Userid, connection_property('EventName', Number), user_name() from "
                             "dbo.qv_conn_info() order by Number"),
              1);
    std::vector<std::string> rows;
    while (c_->fetch(UNLOAD_CURSOR_TABLEEXISTS) == 1)
        rows.push_back(std::string(c_->columnText(UNLOAD_CURSOR_TABLEEXISTS, 0)) + "|" +
                       c_->columnText(UNLOAD_CURSOR_TABLEEXISTS, 1) + "|" +
                       c_->columnText(UNLOAD_CURSOR_TABLEEXISTS, 2));
    c_->closeCursor(UNLOAD_CURSOR_TABLEEXISTS);
    EXPECT_EQ(rows, (std::vector<std::string>{"ev|nightly|DBA", "DBA||DBA"}));
    ASSERT_EQ(c_->openCursor(UNLOAD_CURSOR_TABLEEXISTS,
                             "select u.user_name, (SELECT CURRENT PUBLISHER FROM DUMMY) from SYS.SYSPROCEDURE p, "
                             "SYS.SYSUSERPERM u where p.proc_name = 'qv_conn_info' and u.user_id = p.creator"),
              1);
    ASSERT_EQ(c_->fetch(UNLOAD_CURSOR_TABLEEXISTS), 1);
    EXPECT_STREQ(c_->columnText(UNLOAD_CURSOR_TABLEEXISTS, 0), "dbo");
    EXPECT_TRUE(c_->isNull(UNLOAD_CURSOR_TABLEEXISTS, 1));
    c_->closeCursor(UNLOAD_CURSOR_TABLEEXISTS);
}

// An AES database with a publisher (the replication state kept): no key, 9312; with the key the database
// is stopped, its file opened with the key, and the run goes on through a
// new connection naming the file and key.
TEST_F(UnloadInPlace, EncryptedReplicatingDatabase) {
    start_with("", {"-ek", "secret"});
    sql("UPDATE SYS.SYSUSERPERM SET publishauth = 'Y' WHERE user_name = 'DBA'");
    EXPECT_EQ(probe(shmem(), "R"), outcome(error(9312), 1));
    EXPECT_EQ(server().count_log("database stopped"), 0);
    // The key comes from the block alone: the new connection names the file
    // and the key.
    EXPECT_EQ(probe(shmem(), "Rk", "secret"), outcome("", 0));
    // Stopped by the run, then started again by the new connection, which
    // names the file and brings the key (the swap stops it again).
    std::vector<std::string> events;
    for (const std::string& line : log_lines("database"))
        if (line.find("stopped name=") != std::string::npos || line.find("started database name=") != std::string::npos)
            events.push_back(line.substr(line.find(' ') + 1));
    // Between them the rebuilt database beside it, started and stopped by the
    // swap.
    EXPECT_EQ(events, (std::vector<std::string>{"database stopped name=" + server().name(),
                                                "started database name=" + server().name(),
                                                "started database name=replacement",
                                                "database stopped name=replacement",
                                                "database stopped name=" + server().name()}));
    // A wrong key fails where the file is opened.
    ASSERT_TRUE(server().restart());
    ut_tmp_forget_for_tests();
    const std::string out = probe(shmem("DBKEY=secret"), "Rk", "wrong");
    EXPECT_EQ(out.rfind("block 9022\nerror: ", 0), 0u) << out;
    EXPECT_NE(out.find("result 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(id_text(10906)), std::string::npos) << out;
}

}  // namespace
}  // namespace unload_test
