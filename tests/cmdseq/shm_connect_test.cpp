// The connect driver over shared memory against real stand-in servers
// (fenro9 serving its shared-memory link in the test's own temporary IPC
// root): connect, ping and disconnect end to end with both queue layouts and
// the default server, requests whose items span many packets, a server
// killed while the client waits, and what is left of the shared segments and
// semaphores afterwards.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cmdseq/cs_conn.h"
#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_env.h"
#include "cmdseq/cs_notifier.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "cmdseq/cs_status.h"
#include "strm/strm_client_name.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"
#include "strm/strm_shm.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "utils/unix/ipc/ut_ipc_area.h"
#include "utils/unix/ipc/ut_shm.h"

namespace {

namespace fs = std::filesystem;

bool sem_set_exists(int id) { return id > 0 && semctl(id, 0, GETVAL) != -1; }

// Files under a folder (recursively); none when it is missing.
std::vector<std::string> files_under(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file(ec) || it->is_socket(ec)) out.push_back(it->path().string());
    return out;
}

class ShmConnect : public ::testing::Test {
protected:
    csrig::CleanEnv clean;
    struct sigaction saved_alarm {}, saved_io {};
    char old_cwd[4096] = {};
    a_cmdseq_client client;
    a_cmdseq_env& env = client.env;
    a_cmdseq_status& status = client.status;
    int sqlca = 0;

    void SetUp() override {
        sigaction(SIGALRM, nullptr, &saved_alarm);
        sigaction(SIGIO, nullptr, &saved_io);
        ut_tmp_forget_for_tests();
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(clean.dir.path().c_str()), 0);
        // As the library's start does: the stream layer with its transports.
        ASSERT_EQ(i_cs_ClientStart(&client, CS_API_ESQL, &sqlca), CS_CLIENT_OK);
    }
    void TearDown() override {
        end_env();
        sigaction(SIGALRM, &saved_alarm, nullptr);
        sigaction(SIGIO, &saved_io, nullptr);
        EXPECT_EQ(chdir(old_cwd), 0);
        ut_tmp_forget_for_tests();
    }
    void end_env() { EXPECT_EQ(i_cs_ClientStop(&client), CS_CLIENT_OK); }
    int connect(const std::string& text, a_cmdseq_conn** out) {
        a_cmdseq_connect_req request;
        request.connection_string = text.c_str();
        request.database_start = 1;
        return i_cs_ClientConnectWith(&client, &request, out);
    }
    void disconnect(a_cmdseq_conn* conn) {
        EXPECT_EQ(i_cs_Disconnect(conn, &status), CS_REQ_OK);
        EXPECT_EQ(conn->count, 1);
        conn->release();
    }
    static c_strm_shm_conn* shm_of(a_cmdseq_conn* conn) {
        return dynamic_cast<c_strm_shm_conn*>(conn->session->pconn);
    }
    std::string root() const { return clean.dir.path(); }
};

std::vector<std::string> server_args(const std::string& name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-n", name, "-x", "tcpip,shmem"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

TEST_F(ShmConnect, ConnectsPingsAndDisconnectsWithEitherLayout) {
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::string parms;
        uint8_t layout;
        bool refused_first;
    };
    const std::vector<Case> cases = {
        {"layout 1", {}, "", 1, false},
        // A server that speaks only layout 0 refuses the first rendezvous.
        {"layout 0 only", {"-zr-shm-layout", "0"}, "", 0, true},
        {"compressed and scrambled", {}, ";Compress=YES;Encryption=simple", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire::StandInServer server(server_args("shsrv", c.extra));
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = nullptr;
        ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=shsrv;CommLinks=ShMem" + c.parms, &conn), CS_REQ_OK) << status.code;
        ASSERT_NE(conn, nullptr);
        c_strm_shm_conn* shm = shm_of(conn);
        ASSERT_NE(shm, nullptr);
        EXPECT_EQ(shm->layout, c.layout);
        EXPECT_EQ(shm->server_pid, server.pid());
        EXPECT_EQ(StrmIsDefaultServer(conn->session), 0);
        EXPECT_EQ((conn->session->session_flags & STRM_SF_COMPRESS) != 0, !c.parms.empty());
        EXPECT_EQ(conn->session->encryption.enc_kind, c.parms.empty() ? 0 : 1);
        ASSERT_TRUE(server.wait_for_log("shmem layout=" + std::to_string(c.layout)));
        bool refused = false;
        for (const auto& line : server.log_lines()) refused = refused || line.find("refused layout=1") != std::string::npos;
        EXPECT_EQ(refused, c.refused_first);

        // Items spanning many packets, both ways, then the ping.
        for (size_t size : {0u, 1u, 1400u, 5000u, 30000u}) {
            i_cs_StatusReset(&status, conn);
            const std::string value(size, 'v');
            a_cmdseq_set_option option{"shmopt", nullptr, value.c_str(), 1};
            EXPECT_EQ(i_cs_SetOption(conn, &status, &option), CS_REQ_OK) << size;
        }
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
        disconnect(conn);
        EXPECT_TRUE(server.wait_for_log("c1 disconnect"));
        EXPECT_TRUE(server.wait_for_log("c1 closed"));
    }
}

TEST_F(ShmConnect, TheDefaultServerIsTheOneTheAliasNames) {
    wire::StandInServer server(server_args("dflt"));
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = nullptr;
    ASSERT_EQ(connect("UID=DBA;PWD=sql;CommLinks=ShMem", &conn), CS_REQ_OK) << status.code;
    EXPECT_NE(StrmIsDefaultServer(conn->session), 0);
    EXPECT_STREQ(shm_of(conn)->server_name, "dflt");
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);
    disconnect(conn);
    // The server takes its alias with it.
    EXPECT_EQ(server.stop(), 0);
    char target[64] = "";
    EXPECT_FALSE(ut_ipc_read_alias(UT_IPC_DEFAULT_AREA, target, sizeof target));
}

TEST_F(ShmConnect, NoServerOnSharedMemoryIsNotFound) {
    a_cmdseq_conn* conn = nullptr;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(connect("UID=DBA;PWD=sql;ENG=nobody;CommLinks=ShMem", &conn), CS_REQ_OK);
    EXPECT_EQ(conn, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ShmConnect, AServerKilledWhileTheClientWaitsEndsTheRequest) {
    wire::StandInServer server(server_args("victim", {"-zr-reply", "ping.delay=60000"}));
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = nullptr;
    ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=victim;CommLinks=ShMem", &conn), CS_REQ_OK) << status.code;
    const int server_sem = shm_of(conn)->server_sem.set_id;
    const pid_t killer = fork();
    ASSERT_GE(killer, 0);
    if (killer == 0) {
        usleep(300 * 1000);
        kill(server.pid(), SIGKILL);
        _exit(0);
    }
    const auto started = std::chrono::steady_clock::now();
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_LOST);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    int ws = 0;
    waitpid(killer, &ws, 0);
    EXPECT_EQ(server.stop(), 128 + SIGKILL);
    // The killed server could not remove its semaphore set.
    if (sem_set_exists(server_sem)) (void)semctl(server_sem, 0, IPC_RMID);
    conn->release();
}

TEST_F(ShmConnect, NothingSharedIsLeftAfterTheConnectionsEnd) {
    int server_sem = 0, client_sem = 0;
    std::string client_area;
    {
        wire::StandInServer server(server_args("tidy"));
        ASSERT_TRUE(server.started());
        for (int round = 0; round < 3; ++round) {
            a_cmdseq_conn* conn = nullptr;
            ASSERT_EQ(connect("UID=DBA;PWD=sql;ENG=tidy;CommLinks=ShMem", &conn), CS_REQ_OK) << status.code;
            c_strm_shm_conn* shm = shm_of(conn);
            server_sem = shm->server_sem.set_id;
            client_sem = shm->client_sem.set_id;
            client_area = StrmClientName();
            EXPECT_TRUE(sem_set_exists(server_sem));
            EXPECT_TRUE(sem_set_exists(client_sem));
            char queue[UT_IPC_PATH_SIZE];
            ASSERT_TRUE(ut_shm_keyed_path(queue, sizeof queue, shm->queue_desc.area, shm->queue_desc.key));
            EXPECT_TRUE(fs::exists(queue));
            disconnect(conn);
            // The session goes at the next service pass, its queue block
            // with it.
            (void)StrmPollEnv(env.streams);
            EXPECT_FALSE(fs::exists(queue));
        }
        // The server's area holds its bit-signal block, its lock and pid
        // files and the socket; every link's heap went with the link.
        ASSERT_TRUE(server.wait_for_log("c3 closed"));
        size_t shared = 0;
        for (const auto& f : files_under(root() + "/tidy/shmem")) shared += f.find("shm_") != std::string::npos;
        EXPECT_EQ(shared, 1u);
        EXPECT_EQ(server.stop(), 0);
    }
    EXPECT_FALSE(sem_set_exists(server_sem));
    EXPECT_TRUE(files_under(root() + "/tidy").empty());
    end_env();
    EXPECT_FALSE(sem_set_exists(client_sem));
    EXPECT_TRUE(files_under(root() + "/" + client_area).empty());
}

// Every allocation of a shared-memory connect failing in turn.
TEST_F(ShmConnect, EveryFailedAllocationOfAConnectIsReportedAndCleanedUp) {
    end_env();  // each child makes its own
    wire::StandInServer server(server_args("shalloc"));
    ASSERT_TRUE(server.started());
    const std::string text = "UID=DBA;PWD=sql;ENG=shalloc;CommLinks=ShMem";
    std::vector<int> results;
    csrig::each_failed_allocation_of_a_connect(text, true, &results);
    // The server saw every child go, however far it got.
    EXPECT_EQ(server.stop(), 0);
}

// No server runs and the parameters allow a start: the connect driver starts
// the engine for the database file, finds it over shared memory and talks
// to it there; the engine is stopped over that connection.
TEST_F(ShmConnect, AnEngineStartedByTheConnectIsReachedOverSharedMemory) {
    testing_util::ScopedEnv path("PATH", ZRV_BIN_DIR ":/usr/bin:/bin");
    const std::string db = clean.dir.file("auto.db");
    const std::string text = "UID=DBA;PWD=sql;DBF=" + db + ";DBS=-x shmem -zr-create -zr-parent-pid " +
                             std::to_string(getpid());
    a_cmdseq_connect_req request;
    request.connection_string = text.c_str();
    request.env = &env;
    request.auto_start = 1;
    request.database_start = 1;
    a_cmdseq_conn* conn = nullptr;
    ASSERT_EQ(i_cs_ConnectRetry(&conn, &status, &request), CS_REQ_OK) << status.code;
    ASSERT_NE(conn, nullptr);
    conn->add_ref();
    EXPECT_EQ(request.engine_started, 1);
    EXPECT_NE(shm_of(conn), nullptr);
    i_cs_StatusReset(&status, conn);
    EXPECT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK);

    a_cs_stop_engine_req stop;
    stop.env = &env;
    stop.connection_string = "ENG=auto";
    stop.current = conn;
    i_cs_StatusReset(&status, nullptr);
    EXPECT_EQ(i_cs_StopEngine(&status, &stop), CS_REQ_OK) << status.code;
    EXPECT_EQ(stop.same_server, 1);
    (void)i_cs_Disconnect(conn, &status);
    conn->release();
}
