// Encryption of a session over a real connection to a stand-in server: the
// TLS kinds without a TLS library run unencrypted with the library named,
// the TLS set-up hands the channel the trusted-certificate options in their
// order and refuses bad ones, the handshake gets a time limit that a peer
// that never answers runs into, and the blocking write the TLS library
// sends through gives up on a peer that stopped reading.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "tests/strm/session_rig.h"
#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"

using namespace tcprig;
using namespace sessrig;

namespace {

// A TLS channel whose peer never answers the handshake: it sends its first
// bytes through the I/O table and then waits, as a TLS library does, until
// the time it was given runs out.
class SilentPeerChannel : public TlsChannel {
public:
    static int live;
    static int last_timeout;
    static std::vector<std::string> trusted;
    static int trusted_result;
    SilentPeerChannel(c_strm_pconn* connection, c_strm_env* environment, const a_strm_tls_io* table)
        : pconn(connection), env(environment), io(table) {
        ++live;
    }
    ~SilentPeerChannel() override { --live; }
    c_strm_pconn* pconn;
    c_strm_env* env;
    const a_strm_tls_io* io;
    int timeout = -1;
    void SetHandshakeTimeout(int seconds) override { timeout = last_timeout = seconds; }
    int DoHandshake() override {
        const char hello[] = "\x16\x03\x01hello";
        if (io->write(pconn, hello, sizeof hello - 1) < 0) return 2;
        const int64_t end = now_ms() + (int64_t)timeout * 1000;
        while (now_ms() < end) io->wait(env, 20);
        return 1;
    }
    int SetTrustedCertFile(const char* file, const char* company, const char* unit, const char* name) override {
        for (const char* t : {file, company, unit, name}) trusted.push_back(t != nullptr ? t : "(none)");
        return trusted_result;
    }
    const char* ErrorText() override { return "no answer from the peer"; }
};
int SilentPeerChannel::live = 0;
int SilentPeerChannel::last_timeout = -1;
std::vector<std::string> SilentPeerChannel::trusted;
int SilentPeerChannel::trusted_result = 0;

int make_channel(c_strm_env* env, c_strm_pconn* pconn, int32_t, const a_strm_tls_io* io, char*, size_t) {
    pconn->tls_channel = new SilentPeerChannel(pconn, env, io);
    pconn->tls_error = new TlsErrorInfo();
    return 0;
}

int refuse_channel(c_strm_env*, c_strm_pconn*, int32_t, const a_strm_tls_io*, char* error, size_t size) {
    snprintf(error, size, "the library would not start");
    return 1;
}

struct MakerScope {
    explicit MakerScope(strm_tls_channel_maker maker) { strm_set_tls_channel_maker(maker); }
    ~MakerScope() { strm_set_tls_channel_maker(nullptr); }
};

struct Connected {
    CacheHome home;
    wire::StandInServer server;
    TcpRig rig;
    Opened opened;
    explicit Connected(const std::string& extra = "", std::vector<std::string> args = {"-n", "tlssrv"})
        : server(args), rig("MyIP=NONE;Timeout=2") {
        if (!server.started()) return;
        opened = open_session(rig, "tlssrv", host_links(server.port(), extra));
    }
    c_strm_sconn* s() const { return opened.session; }
};

// An encryption record as the connect driver fills it.
struct level : c_encrypt_level {
    level(int32_t kind, const char* text) {
        enc_kind = kind;
        enc_text = text != nullptr ? ut_strdup(text) : nullptr;
    }
};

TEST(SessionTls, TlsKindsWithoutALibraryRunUnencrypted) {
    Connected c;
    ASSERT_NE(c.s(), nullptr);
    // An install folder without the TLS libraries: with none set, the search
    // would take the build's lib/ beside the test program, where they lie.
    testing_util::TempDir no_libraries;
    testing_util::ScopedEnv install("QNDIR", no_libraries.path().c_str());
    const char* libraries[] = {"libwelmo9.so", "libsarki9.so", "libsarki9f.so"};
    for (int32_t kind = STRM_ENC_ECC_TLS; kind <= STRM_ENC_RSA_TLS_FIPS; ++kind) {
        lines().clear();
        const level e(kind, "trusted_certificates=ca.pem");
        EXPECT_EQ(StrmSetEncryption(c.s(), &e), 0);
        EXPECT_EQ(c.s()->encryption.enc_kind, STRM_ENC_NONE);
        EXPECT_EQ(c.s()->pconn->encrypted, 0);
        EXPECT_TRUE(has_line(lines().log, std::string("13972 ") + libraries[kind - 2])) << kind;
        EXPECT_TRUE(StrmStartEncryption(c.s()));
    }
    const level simple(STRM_ENC_SIMPLE, nullptr);
    EXPECT_EQ(StrmSetEncryption(c.s(), &simple), 1);
    EXPECT_EQ(c.s()->encryption.enc_kind, STRM_ENC_SIMPLE);
    EXPECT_TRUE(StrmStartEncryption(c.s()));

    MakerScope refuse(refuse_channel);
    const level e(STRM_ENC_RSA_TLS, nullptr);
    lines().clear();
    EXPECT_EQ(StrmSetEncryption(c.s(), &e), 0);
    EXPECT_TRUE(has_line(lines().log, "the library would not start"));
    EXPECT_EQ(c.s()->pconn->tls_channel, nullptr);
}

TEST(SessionTls, TrustedCertificateOptionsReachTheChannel) {
    MakerScope maker(make_channel);
    Connected c;
    ASSERT_NE(c.s(), nullptr);
    SilentPeerChannel::trusted.clear();
    SilentPeerChannel::trusted_result = 0;
    const level e(STRM_ENC_RSA_TLS,
                  "certificate_name=srv;trusted_certificates=ca.pem;certificate_unit=ops;certificate_company=acme");
    EXPECT_EQ(StrmSetEncryption(c.s(), &e), 1);
    EXPECT_EQ(c.s()->encryption.enc_kind, STRM_ENC_RSA_TLS);
    EXPECT_EQ(c.s()->pconn->encrypted, 1);
    EXPECT_EQ(SilentPeerChannel::trusted, (std::vector<std::string>{"ca.pem", "acme", "ops", "srv"}));

    // Options the table does not know, and a channel that refuses them.
    struct Case {
        const char* text;
        int trusted_result;
        const char* logged;
    };
    const Case cases[] = {
        {"bogus=1", 0, "7944 bogus"},
        {"trusted_certificates", 0, "7942"},
        {"trusted_certificates=ca.pem", 5, "no answer from the peer"},
    };
    for (const Case& k : cases) {
        lines().clear();
        SilentPeerChannel::trusted_result = k.trusted_result;
        const level bad(STRM_ENC_ECC_TLS, k.text);
        EXPECT_EQ(StrmSetEncryption(c.s(), &bad), 0) << k.text;
        EXPECT_EQ(c.s()->encryption.enc_kind, STRM_ENC_NONE) << k.text;
        EXPECT_EQ(c.s()->pconn->tls_channel, nullptr) << k.text;
        EXPECT_TRUE(has_line(lines().log, k.logged)) << k.text;
    }
    EXPECT_EQ(SilentPeerChannel::live, 0);
}

TEST(SessionTls, HandshakeWithASilentPeerEndsInTime) {
    MakerScope maker(make_channel);
    SilentPeerChannel::trusted_result = 0;
    Connected c;
    ASSERT_NE(c.s(), nullptr);
    a_strm_appconnect reply;
    ASSERT_EQ(handshake(c.s(), &reply), STRM_IND_OK);

    // The session's liveness timeout bounds the handshake...
    StrmSetLivenessTimeout(c.s(), 1);
    const level e(STRM_ENC_RSA_TLS, "trusted_certificates=ca.pem");
    ASSERT_EQ(StrmSetEncryption(c.s(), &e), 1);
    lines().clear();
    int64_t started = now_ms();
    EXPECT_FALSE(StrmStartEncryption(c.s()));
    int64_t spent = now_ms() - started;
    EXPECT_EQ(SilentPeerChannel::last_timeout, 1);
    EXPECT_GE(spent, 900);
    EXPECT_LT(spent, 5000);
    EXPECT_TRUE(has_line(lines().log, "9502"));
    EXPECT_TRUE(has_line(lines().log, "no answer from the peer"));
    EXPECT_TRUE(has_line(lines().log, "9504"));
    EXPECT_EQ(c.s()->pconn->tls_channel, nullptr);
    EXPECT_EQ(c.s()->pconn->tls_error, nullptr);
    EXPECT_EQ(SilentPeerChannel::live, 0);

    // ... and without one, the connection's wait timeout (Timeout=2) does:
    // never 0, which would leave it unlimited.
    StrmSetLivenessTimeout(c.s(), -1);
    ASSERT_EQ(StrmSetEncryption(c.s(), &e), 1);
    started = now_ms();
    EXPECT_FALSE(StrmStartEncryption(c.s()));
    spent = now_ms() - started;
    EXPECT_EQ(SilentPeerChannel::last_timeout, 2);
    EXPECT_LT(spent, 6000);
    StrmSetLivenessTimeout(c.s(), 0);
    EXPECT_EQ(strm_tls_handshake_seconds(c.s()), 2u);
    c.s()->pconn->wait_timeout = 0;
    EXPECT_GT(strm_tls_handshake_seconds(c.s()), 0u);
}

TEST(SessionTls, BlockingWriteGivesUpOnAPeerThatStoppedReading) {
    wire::StandInServer server({"-n", "stalled", "-zr-stop-reading", "accept"});
    ASSERT_TRUE(server.started());
    TcpRig rig;
    auto c = rig.connect(server.port(), "stalled");
    ASSERT_NE(c.conn, nullptr);
    c.conn->wait_timeout = 1;
    const a_strm_tls_io* io = strm_tls_io_table();
    std::vector<uint8_t> lots(64u << 20, 0x5A);
    const int64_t started = now_ms();
    EXPECT_EQ(io->write(c.conn, lots.data(), lots.size()), -1);
    EXPECT_LT(now_ms() - started, 20000);
    EXPECT_EQ(io->write(c.conn, lots.data(), 0), 0);

    void* block = io->new_block();
    ASSERT_NE(block, nullptr);
    io->free_block(block);
    io->free_block(nullptr);
    io->wait(rig.env, 1);
}

}  // namespace
