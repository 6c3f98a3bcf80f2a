// Connections over TLS end to end: the connect driver asks for a TLS kind,
// the crypto registry loads the stand-in TLS library of the build, and the
// stand-in server (fenro9 with a certificate made here by the openssl
// command) answers through its own TLS side. Requests of every size cross
// record boundaries both ways; a wrong trust anchor, a name that does not
// match, a server without a certificate, one that closes in the handshake
// and one that never answers are all refused in bounded time, and never
// end in a connection that talks plain.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_request.h"
#include "cmdseq/cs_small_requests.h"
#include "tests/cmdseq/request_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_certificates.h"
#include "tests/support/tls_damage_relay.h"
#include "utils/ut_crypto.h"

namespace {

using tls_test::certificates;

class TlsConnect : public csrig::ClientEnvTest {
protected:
    void SetUp() override {
        csrig::ClientEnvTest::SetUp();
        ASSERT_TRUE(certificates().ok()) << "the openssl command could not make certificates";
    }
    // The build's stand-in TLS libraries are found on the library path.
    testing_util::ScopedEnv library_path{"LD_LIBRARY_PATH", ZRV_LIB_DIR};

    static std::vector<std::string> server_args(const std::string& cert, std::vector<std::string> more = {}) {
        return tls_test::server_args(cert, std::move(more));
    }
    int connect(const wire::StandInServer& server, const std::string& encryption, a_cmdseq_conn** conn,
                const std::string& extra = "") {
        const std::string text = "UID=DBA;PWD=sql;ENG=tlssrv;" + links(server.port()) + ";Encryption=" + encryption +
                                 (extra.empty() ? "" : ";" + extra);
        return i_cs_ClientConnect(&client, text.c_str(), conn);
    }
    void disconnect(a_cmdseq_conn* conn) {
        i_cs_StatusReset(&status, conn);
        EXPECT_EQ(i_cs_Disconnect(conn, &status), CS_REQ_OK);
        EXPECT_EQ(conn->count, 1);
        conn->release();
    }
    static std::string trusting(const char* kind, const std::string& cert, const std::string& more = "") {
        return tls_test::trusting(kind, cert, more);
    }
};

TEST_F(TlsConnect, BothKindsCarryRequestsOfEverySize) {
    struct Case {
        const char* kind;
        const char* cert;
        const char* extra;
    };
    const Case cases[] = {
        {"rsa_tls", "rsa", ""},
        {"ecc_tls", "ecc", ""},
        {"rsa_tls", "rsa", "Compress=YES;CompressionThreshold=100"},
        {"rsa_tls", "rsa", "CommBufferSize=16000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.extra);
        wire::StandInServer server(server_args(c.cert));
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = nullptr;
        ASSERT_EQ(connect(server, trusting(c.kind, c.cert, ";certificate_name=tlssrv;certificate_company=Zrv Test"),
                          &conn, c.extra),
                  CS_REQ_OK)
            << status.code;
        ASSERT_NE(conn, nullptr);
        EXPECT_TRUE(server.wait_for_log("tls started"));
        // Values around and well past one packet and one TLS record.
        for (size_t size : {size_t{1}, size_t{250}, size_t{1500}, size_t{16384}, size_t{32000}}) {
            const std::string value(size, (char)('a' + size % 26));
            a_cmdseq_set_option option{"zrv_tls_test", nullptr, value.c_str(), 1};
            i_cs_StatusReset(&status, conn);
            EXPECT_EQ(i_cs_SetOption(conn, &status, &option), CS_REQ_OK) << size << " " << status.code;
        }
        for (int i = 0; i < 200; ++i) {
            i_cs_StatusReset(&status, conn);
            ASSERT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK) << i;
        }
        disconnect(conn);
    }
}

TEST_F(TlsConnect, UntrustedOrMisnamedServersAreRefused) {
    struct Case {
        const char* what;
        const char* server_cert;
        std::string encryption;
        const char* logged;  // the library's reason in the debug log
    };
    const Case cases[] = {
        {"a certificate nobody vouched for", "rsa", trusting("rsa_tls", "stranger"), "could not be verified"},
        {"another name", "rsa", trusting("rsa_tls", "rsa", ";certificate_name=someone_else"), "does not match"},
        {"another company", "rsa", trusting("rsa_tls", "rsa", ";certificate_company=Others"), "does not match"},
        {"an RSA certificate for the ECC kind", "rsa", trusting("ecc_tls", "rsa"), "TLS error"},
        {"no trusted certificates at all", "rsa", "rsa_tls", "could not be verified"},
        {"a server without a certificate", "", trusting("rsa_tls", "rsa"), "TLS error"},
        {"an unreadable trust file", "rsa", "rsa_tls(trusted_certificates=/nonexistent/ca.pem)",
         "could not be read"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wire::StandInServer server(server_args(c.server_cert));
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = nullptr;
        i_cs_StatusReset(&status, nullptr);
        // One log per case: the environment keeps a log open once used.
        const std::string log = clean.dir.file("client" + std::to_string(++n) + ".log");
        EXPECT_NE(connect(server, c.encryption, &conn, "LogFile=" + log), CS_REQ_OK);
        const std::string text = testing_util::read_file(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        EXPECT_EQ(conn, nullptr);
        EXPECT_EQ(status.code, -829);
        // Nothing reached the server as a request: no plain bytes after the
        // app-connect exchange.
        for (const auto& line : server.log_lines()) EXPECT_EQ(line.find("item "), std::string::npos) << line;
    }
}

TEST_F(TlsConnect, AHandshakeThatStallsOrBreaksEndsInBoundedTime) {
    struct Case {
        const char* fault;
        double most_seconds;
        int32_t code;
    };
    // A silent server is given up after the liveness time it announced;
    // one that closes is seen at once, in the handshake or in the middle of
    // the first record it answers with.
    const Case cases[] = {{"silent", 8.0, -829}, {"close", 2.0, -829}, {"cut", 2.0, -308}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        wire::StandInServer server(server_args("rsa", {"-zr-tls-fault", c.fault, "-zr-reply", "liveness=3"}));
        ASSERT_TRUE(server.started());
        a_cmdseq_conn* conn = nullptr;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NE(connect(server, trusting("rsa_tls", "rsa"), &conn), CS_REQ_OK);
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(conn, nullptr);
        EXPECT_LT(spent, c.most_seconds);
        EXPECT_EQ(status.code, c.code);
    }
}

TEST_F(TlsConnect, ALibraryWithoutTheEnvironmentEntryStillCompletesTheHandshake) {
    // The older library hands its wait no environment; the handshake must
    // still see the server's answer instead of running into its limit.
    testing_util::TempDir libs;
    const std::string copy = "cp '" + std::string(ZRV_LIB_DIR) + "/libsarki9_old.so' '" + libs.file("libsarki9.so") + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    testing_util::ScopedEnv path("LD_LIBRARY_PATH", libs.path().c_str());
    wire::StandInServer server(server_args("rsa"));
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* conn = nullptr;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(connect(server, trusting("rsa_tls", "rsa"), &conn), CS_REQ_OK) << status.code;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 4.0);
    for (int i = 0; i < 20; ++i) {
        i_cs_StatusReset(&status, conn);
        ASSERT_EQ(i_cs_Ping(conn, &status), CS_REQ_OK) << i;
    }
    disconnect(conn);
}

// One byte of the server's stream damaged (wire::check_tls_damage): the
// request that meets the damaged record fails at once with -308, and every
// request after it finds the connection gone.
TEST_F(TlsConnect, ADamagedRecordEndsTheConnectionAtOnce) {
    wire::StandInServer server(server_args("rsa"));
    ASSERT_TRUE(server.started());
    const std::string encryption = trusting("rsa_tls", "rsa");
    wire::check_tls_damage(server.port(), [&](uint16_t port, int requests, const std::function<void()>& before_end) {
        wire::TlsSessionOutcome o;
        a_cmdseq_conn* conn = nullptr;
        i_cs_StatusReset(&status, nullptr);
        const std::string text = "UID=DBA;PWD=sql;ENG=tlssrv;" + links(port) + ";Encryption=" + encryption;
        if (i_cs_ClientConnect(&client, text.c_str(), &conn) != CS_REQ_OK) {
            o.what = "connect: " + std::to_string(status.code);
            return o;
        }
        o.connected = true;
        for (int i = 0; i < requests; ++i) {
            i_cs_StatusReset(&status, conn);
            int r;
            if (i % 4 == 3) {
                // A value that takes records of its own.
                const std::string value(2500 * (size_t)i, 'v');
                a_cmdseq_set_option option{"zrv_tls_test", nullptr, value.c_str(), 1};
                r = i_cs_SetOption(conn, &status, &option);
            } else {
                r = i_cs_Ping(conn, &status);
            }
            if (r == CS_REQ_OK) {
                if (o.failed_at >= 0) o.communication_error = false;
                continue;
            }
            if (o.failed_at < 0) {
                o.failed_at = i;
                o.communication_error = status.code == -308;
                o.what = "request " + std::to_string(i) + ": " + std::to_string(status.code);
            } else if (r != CS_REQ_LOST) {
                o.communication_error = false;
            }
        }
        before_end();
        i_cs_StatusReset(&status, conn);
        (void)i_cs_Disconnect(conn, &status);
        conn->release();
        return o;
    });
}

}  // namespace

namespace {

class TlsLibraryUse : public TlsConnect {};

TEST_F(TlsLibraryUse, ConnectionsShareOneLoadThatEndsWithTheEnvironment) {
    wire::StandInServer server(server_args("rsa"));
    ASSERT_TRUE(server.started());
    a_cmdseq_conn* first = nullptr;
    a_cmdseq_conn* second = nullptr;
    ASSERT_EQ(connect(server, trusting("rsa_tls", "rsa"), &first), CS_REQ_OK) << status.code;
    ASSERT_EQ(connect(server, trusting("rsa_tls", "rsa"), &second), CS_REQ_OK) << status.code;
    ASSERT_NE(ut_crypto_slot(UT_CRYPTO_RSA_TLS), nullptr);
    EXPECT_TRUE(ut_crypto_is_loaded(UT_CRYPTO_RSA_TLS));
    // The environment holds the kind once, however many connections use it.
    EXPECT_EQ(ut_crypto_slot(UT_CRYPTO_RSA_TLS)->count, 1);
    disconnect(first);
    disconnect(second);
    EXPECT_TRUE(ut_crypto_is_loaded(UT_CRYPTO_RSA_TLS));
    // The end of the environment lets the library go.
    ASSERT_EQ(i_cs_ClientStop(&client), CS_CLIENT_OK);
    EXPECT_FALSE(ut_crypto_is_loaded(UT_CRYPTO_RSA_TLS));
    ASSERT_EQ(i_cs_ClientStart(&client, CS_API_ESQL, &sqlca), CS_CLIENT_OK);
}

}  // namespace
