// TLS sessions and channels through the stand-in libraries: real handshakes
// over a loopback TCP connection between a client and a server session (each
// side driving its socket through the I/O table the library is given), data
// both ways, certificates made for the test, trust and identity refused, a
// peer that closes or stays silent during the handshake, a library that
// overstates what it read, an old library without its optional entries, and
// the wrappers when nothing is bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "outside/tls/tls_lib.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "resources/resfile_writer.h"
#include "tests/utils/crypto_env.h"
#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_msg.h"

using namespace crypto_test;
using testing_util::TempDir;

namespace {

// ---- The link: one side's socket and channel ----------------------------------------------

struct Endpoint {
    int fd = -1;
    TlsChannel* channel = nullptr;
    bool eof = false;
};

std::atomic<int> g_blocks{0};

int io_write(void* connection, const void* bytes, size_t length) {
    auto* e = static_cast<Endpoint*>(connection);
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = send(e->fd, p, length, MSG_NOSIGNAL);
        if (n <= 0) return 1;
        p += n;
        length -= (size_t)n;
    }
    return 0;
}

// Takes what the socket has within the time and hands it to the channel; the
// end of the stream is handed on as an empty receive.
void pump(Endpoint* e, int milliseconds) {
    pollfd p{e->fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return;
    char buffer[16384];
    const ssize_t n = recv(e->fd, buffer, sizeof buffer, 0);
    if (n > 0) {
        (void)e->channel->ReceiveBytes(buffer, (size_t)n);
    } else if (!e->eof) {
        e->eof = true;
        (void)e->channel->ReceiveBytes(buffer, 0);
    }
}

// An old library starts its sessions without a context for the wait entry;
// then the endpoint whose handshake this thread runs is polled.
thread_local Endpoint* t_handshaking = nullptr;

void io_wait(void* environment, uint32_t milliseconds) {
    Endpoint* e = environment != nullptr ? static_cast<Endpoint*>(environment) : t_handshaking;
    if (e != nullptr) {
        pump(e, (int)milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}
void io_nothing(void*) {}
void* io_new_block() {
    ++g_blocks;
    return ut_alloc(4);
}
void io_free_block(void* block) {
    if (block != nullptr) --g_blocks;
    ut_free(block);
}

const tls_io kIo = {io_write, io_nothing, io_new_block, io_free_block, io_nothing, io_nothing, io_wait};

// A connected loopback TCP pair.
void tcp_pair(int* client, int* server) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    *client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    *server = accept(listener, nullptr, nullptr);
    ASSERT_GE(*server, 0);
    close(listener);
}

// One side: its session, error object and channel.
struct Side {
    Endpoint ep;
    TlsSession* session = nullptr;
    TlsErrorInfo* error = nullptr;
    TlsChannel* channel = nullptr;

    ~Side() {
        delete channel;
        delete error;
        if (session != nullptr) session->release();
        if (ep.fd >= 0) close(ep.fd);
    }

    // key type and role as the library takes them.
    // A server's certificate (chain and key in one file) is set before its
    // connections are made.
    bool open(int32_t kind, int32_t key_type, int32_t role, int fd, UTMsgCatalog* catalog = nullptr,
              const std::string& certificate = "") {
        ep.fd = fd;
        session = new TlsSession(kind, key_type, role);
        if (session->GetInitError() != 0) return false;
        if (!certificate.empty() && session->SetCertFile(certificate.c_str(), nullptr, nullptr) != 0) return false;
        error = session->CreateError(catalog);
        if (error == nullptr || session->Init(&kIo, error, &ep) != 0) return false;
        channel = session->CreateChannel(&ep, error);
        ep.channel = channel;
        return channel != nullptr;
    }

    int32_t error_id() {
        int32_t has_arg = 0;
        return error->tls->GetTlsErrorId(error->handle, &has_arg);
    }
};

// Holds a kind acquired for the test's sessions.
struct Acquired {
    int32_t kind;
    int times;
    Acquired(int32_t k, int n) : kind(k), times(n) {
        for (int i = 0; i < n; ++i) EXPECT_TRUE(ut_crypto_acquire(k));
    }
    ~Acquired() {
        for (int i = 0; i < times; ++i) ut_crypto_release(kind);
    }
};

int32_t key_type_of(int32_t kind) { return kind == UT_CRYPTO_ECC_TLS ? TLS_KEY_ECC : TLS_KEY_RSA; }

// The plain bytes the side's channel delivers, n of them, within ten seconds.
std::string read_exact(Side& s, size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        size_t length = std::min(sizeof buffer, n - out.size());
        const int r = s.channel->Read(buffer, &length);
        if (r == 0) {
            EXPECT_GT(length, 0u);
            out.append(buffer, length);
            continue;
        }
        EXPECT_EQ(r, TlsChannel::NO_PLAIN_BYTES);
        EXPECT_EQ(length, 0u);
        if (r != TlsChannel::NO_PLAIN_BYTES) break;
        pump(&s.ep, 10);
    }
    return out;
}

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 31 + (size_t)seed) % 251);
    return s;
}

// Sends from one side (in a thread, so a full socket cannot stall it) while
// the other reads.
void expect_transfer(Side& from, Side& to, size_t n, int seed) {
    const std::string data = pattern(n, seed);
    int written = -1;
    std::thread writer([&] { written = from.channel->Write(data.data(), data.size()); });
    const std::string got = read_exact(to, n);
    writer.join();
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << n;
}

struct Handshake {
    int client = -1;
    int server = -1;
};

Handshake handshake(Side& client, Side& server, int seconds = 10) {
    Handshake h;
    client.channel->SetHandshakeTimeout(seconds);
    server.channel->SetHandshakeTimeout(seconds);
    std::thread t([&] {
        t_handshaking = &server.ep;
        h.server = server.channel->DoHandshake();
    });
    t_handshaking = &client.ep;
    h.client = client.channel->DoHandshake();
    t_handshaking = nullptr;
    if (h.client != 0) {
        // The server hears the alert, or the end of the link.
        shutdown(client.ep.fd, SHUT_RDWR);
    }
    t.join();
    return h;
}

// ---- Certificates made once for the whole suite -------------------------------------------

class Tls : public CryptoEnv {
protected:
    static void SetUpTestSuite() {
        certs_ = new TempDir();
        const std::string d = certs_->path();
        const std::string rsa = "-newkey rsa:2048";
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
        make(rsa + " -nodes", "a", "/O=Acme/OU=Data/CN=server-a");
        make(rsa + " -nodes", "b", "/O=Acme/OU=Data/CN=server-b");
        make(ec + " -nodes", "ec", "/O=Acme/OU=Data/CN=server-ec");
        make(rsa + " -passout pass:s3cret", "enc", "/O=Acme/OU=Data/CN=server-enc");
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    // name_cert.pem, name_key.pem and name.pem (both in one file).
    static void make(const std::string& key_options, const std::string& name, const std::string& subject) {
        const std::string cert = cert_file(name + "_cert.pem");
        const std::string key = cert_file(name + "_key.pem");
        const std::string command = "/usr/bin/openssl req -x509 " + key_options + " -keyout " + key + " -out " +
                                    cert + " -days 2 -subj '" + subject + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        testing_util::write_file(cert_file(name + ".pem"),
                                 testing_util::read_file(cert) + testing_util::read_file(key));
    }
    static std::string cert_file(const std::string& name) { return certs_->file(name); }

    void TearDown() override {
        EXPECT_EQ(g_blocks.load(), 0);
        CryptoEnv::TearDown();
    }

    // A server of the kind with the certificate, and a client that trusts
    // what it is told; both connected over loopback.
    void open_pair(Side& client, Side& server, int32_t kind, const std::string& certificate,
                   UTMsgCatalog* catalog = nullptr) {
        int c = -1, s = -1;
        tcp_pair(&c, &s);
        ASSERT_TRUE(server.open(kind, key_type_of(kind), TLS_ROLE_SERVER, s, nullptr, cert_file(certificate)));
        ASSERT_TRUE(client.open(kind, key_type_of(kind), TLS_ROLE_CLIENT, c, catalog));
    }

    static TempDir* certs_;
};

TempDir* Tls::certs_ = nullptr;

}  // namespace

TEST_F(Tls, HandshakeAndDataBothWays) {
    struct Case {
        const char* variant;  // NULL: the build's libraries
        int32_t kind;
        const char* certificate;
        const char* trusted;
    };
    const Case cases[] = {
        {nullptr, UT_CRYPTO_RSA_TLS, "a.pem", "a_cert.pem"},
        {nullptr, UT_CRYPTO_RSA_TLS_FIPS, "a.pem", "a_cert.pem"},
        {nullptr, UT_CRYPTO_ECC_TLS, "ec.pem", "ec_cert.pem"},
        // Without the optional entries: exact reads and the session init
        // without a context.
        {"libsarki9_old.so", UT_CRYPTO_RSA_TLS, "a.pem", "a_cert.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant != nullptr ? c.variant : "build") + " kind " + std::to_string(c.kind));
        if (c.variant != nullptr) use_variant(c.variant, ut_crypto_lib_name(c.kind));
        Acquired held(c.kind, 2);
        Side client, server;
        open_pair(client, server, c.kind, c.certificate);
        const std::string trusted = cert_file(c.trusted);
        ASSERT_EQ(client.channel->SetTrustedCertFile(trusted.c_str(), "Acme", "Data", nullptr), 0);
        EXPECT_EQ(client.channel->DoneHandshake(), 0);
        const Handshake h = handshake(client, server);
        ASSERT_EQ(h.client, 0) << client.channel->ErrorText() << " / server: " << server.channel->ErrorText();
        ASSERT_EQ(h.server, 0) << server.channel->ErrorText();
        EXPECT_NE(client.channel->DoneHandshake(), 0);
        EXPECT_NE(server.channel->DoneHandshake(), 0);
        // Nothing sent yet: nothing to read, and nothing delivered.
        char buffer[16];
        size_t length = sizeof buffer;
        EXPECT_EQ(client.channel->Read(buffer, &length), TlsChannel::NO_PLAIN_BYTES);
        EXPECT_EQ(length, 0u);

        expect_transfer(client, server, 5, 1);
        expect_transfer(server, client, 200000, 2);
        expect_transfer(client, server, 70000, 3);
        EXPECT_EQ(client.channel->BytesAvailable(), 0u);
        EXPECT_STREQ(client.channel->ErrorText(), "");
        client.channel->ShutDown();
    }
}

TEST_F(Tls, RefusedTrustAndIdentity) {
    struct Case {
        const char* what;
        int32_t kind;
        const char* certificate;
        const char* trusted;  // NULL: none
        const char* company;
        const char* unit;
        const char* name;
        int32_t message;
    };
    const Case cases[] = {
        {"another certificate", UT_CRYPTO_RSA_TLS, "a.pem", "b_cert.pem", nullptr, nullptr, nullptr, TLS_MSG_VERIFY},
        {"nothing trusted", UT_CRYPTO_RSA_TLS, "a.pem", nullptr, nullptr, nullptr, nullptr, TLS_MSG_VERIFY},
        {"another name", UT_CRYPTO_RSA_TLS, "a.pem", "a_cert.pem", "Acme", "Data", "server-b", TLS_MSG_IDENTITY},
        {"another company", UT_CRYPTO_RSA_TLS_FIPS, "a.pem", "a_cert.pem", "Other", nullptr, nullptr,
         TLS_MSG_IDENTITY},
        {"another unit", UT_CRYPTO_RSA_TLS, "a.pem", "a_cert.pem", nullptr, "Sales", nullptr, TLS_MSG_IDENTITY},
        // The ECC kind does not accept an RSA server.
        {"rsa server for ecc", UT_CRYPTO_ECC_TLS, "a.pem", "a_cert.pem", nullptr, nullptr, nullptr, TLS_MSG_LIBRARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquired held(c.kind, 2);
        Side client, server;
        open_pair(client, server, c.kind, c.certificate);
        const std::string trusted = c.trusted != nullptr ? cert_file(c.trusted) : "";
        ASSERT_EQ(client.channel->SetTrustedCertFile(c.trusted != nullptr ? trusted.c_str() : nullptr, c.company,
                                                     c.unit, c.name),
                  0);
        const Handshake h = handshake(client, server);
        EXPECT_NE(h.client, 0);
        EXPECT_NE(client.channel->DoneHandshake(), 1);
        EXPECT_EQ(client.error_id(), c.message);
        // Without a catalogue the text still names the message and its cause.
        const std::string text = client.channel->ErrorText();
        EXPECT_EQ(text.rfind("TLS error " + std::to_string(c.message), 0), 0u) << text;
        // Nothing may be sent over a channel that never finished.
        EXPECT_NE(client.channel->Write("x", 1), 0);
    }
}

TEST_F(Tls, ErrorTextsComeFromTheMessageCatalogue) {
    using namespace resfile_writer;
    const Messages messages = {
        {5000, "120"},
        {8643, "charset=cp1252;language=us_english"},
        {TLS_MSG_TRUSTED_FILE, "cannot read '%1'"},
        {TLS_MSG_VERIFY, "not verified: %1"},
    };
    testing_util::write_file(install_dir() + "/weslgen9.res", build_messages(Format::native2, messages).bytes);
    UTMsgResources catalog(nullptr);
    ASSERT_EQ(ut_msg_open(&catalog, "en", ut_charset_index(ut_charset_by_label("cp1252")), 1), UT_MSG_LOADED);

    Acquired held(UT_CRYPTO_RSA_TLS, 2);
    Side client, server;
    open_pair(client, server, UT_CRYPTO_RSA_TLS, "a.pem", &catalog);
    // No error yet: an empty text.
    EXPECT_STREQ(client.channel->ErrorText(), "");
    char copy[8] = "xxxxxxx";
    EXPECT_EQ(client.error->CopyText(copy, sizeof copy), 0u);
    EXPECT_STREQ(copy, "");

    const std::string missing = install_dir() + "/none.pem";
    EXPECT_NE(client.channel->SetTrustedCertFile(missing.c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(client.channel->ErrorText()), "cannot read '" + missing + "'");
    // Copied cut to the caller's buffer.
    EXPECT_EQ(client.error->CopyText(copy, sizeof copy), 7u);
    EXPECT_STREQ(copy, "cannot ");

    ASSERT_EQ(client.channel->SetTrustedCertFile(cert_file("b_cert.pem").c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_NE(handshake(client, server).client, 0);
    EXPECT_EQ(std::string(client.channel->ErrorText()).rfind("not verified: ", 0), 0u) << client.channel->ErrorText();
}

TEST_F(Tls, APeerThatClosesOrFallsSilentEndsTheHandshakeInTime) {
    for (bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closes" : "silent");
        Acquired held(UT_CRYPTO_RSA_TLS, 1);
        int c = -1, s = -1;
        tcp_pair(&c, &s);
        Side client;
        ASSERT_TRUE(client.open(UT_CRYPTO_RSA_TLS, TLS_KEY_RSA, TLS_ROLE_CLIENT, c));
        ASSERT_EQ(client.channel->SetTrustedCertFile(cert_file("a_cert.pem").c_str(), nullptr, nullptr, nullptr), 0);
        // The peer takes the first bytes of the hello, then closes or just
        // holds the link open.
        std::thread peer([&] {
            char buffer[64];
            (void)recv(s, buffer, sizeof buffer, 0);
            if (closes) close(s);
        });
        // A closing peer must end the handshake long before its time limit.
        client.channel->SetHandshakeTimeout(closes ? 30 : 1);
        const auto started = std::chrono::steady_clock::now();
        const int r = client.channel->DoHandshake();
        const auto took = std::chrono::steady_clock::now() - started;
        peer.join();
        if (!closes) close(s);
        EXPECT_NE(r, 0);
        EXPECT_LT(took, std::chrono::seconds(10));
        const int32_t id = client.error_id();
        if (closes) {
            EXPECT_TRUE(id == TLS_MSG_CLOSED || id == TLS_MSG_SEND || id == TLS_MSG_LIBRARY) << id;
        } else {
            EXPECT_EQ(id, TLS_MSG_TIMEOUT);
            EXPECT_GE(took, std::chrono::milliseconds(900));
        }
    }
}

TEST_F(Tls, ALibraryThatOverstatesAReadIsAnError) {
    use_variant("libsarki9_badlength.so", "libsarki9.so");
    Acquired held(UT_CRYPTO_RSA_TLS, 2);
    Side client, server;
    open_pair(client, server, UT_CRYPTO_RSA_TLS, "a.pem");
    ASSERT_EQ(client.channel->SetTrustedCertFile(cert_file("a_cert.pem").c_str(), nullptr, nullptr, nullptr), 0);
    const Handshake h = handshake(client, server);
    ASSERT_EQ(h.client, 0);
    ASSERT_EQ(client.channel->Write("0123456789", 10), 0);
    char buffer[8];
    size_t length = 0;
    int r = TlsChannel::NO_PLAIN_BYTES;
    for (int round = 0; round < 500 && r == TlsChannel::NO_PLAIN_BYTES; ++round) {
        pump(&server.ep, 10);
        length = sizeof buffer;
        r = server.channel->Read(buffer, &length);
    }
    EXPECT_EQ(r, TlsChannel::BAD_LENGTH);
    EXPECT_EQ(length, 0u);
}

TEST_F(Tls, ArgumentsThatCannotBeRightAreRefused) {
    Acquired held(UT_CRYPTO_RSA_TLS, 2);
    Side client, server;
    open_pair(client, server, UT_CRYPTO_RSA_TLS, "a.pem");
    EXPECT_EQ(client.channel->Write(nullptr, 5), TlsChannel::BAD_LENGTH);
    EXPECT_EQ(client.channel->ReceiveBytes(nullptr, 5), TlsChannel::BAD_LENGTH);
    EXPECT_EQ(client.channel->Read(nullptr, nullptr), TlsChannel::BAD_LENGTH);
    size_t length = 5;
    EXPECT_EQ(client.channel->Read(nullptr, &length), TlsChannel::BAD_LENGTH);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(client.channel->SetTrustedCert(nullptr, 3, nullptr, nullptr, nullptr), TlsChannel::BAD_LENGTH);
    // Before the handshake nothing can be written or read.
    EXPECT_NE(client.channel->Write("abc", 3), 0);
    EXPECT_EQ(client.error_id(), TLS_MSG_NOT_READY);
    char buffer[4];
    length = sizeof buffer;
    EXPECT_NE(client.channel->Read(buffer, &length), 0);
    EXPECT_EQ(length, 0u);
}

TEST_F(Tls, ServerIdentityFromFilesAndPasswords) {
    Acquired held(UT_CRYPTO_RSA_TLS, 2);
    {
        TlsSession server(UT_CRYPTO_RSA_TLS, TLS_KEY_RSA, TLS_ROLE_SERVER);
        ASSERT_EQ(server.GetInitError(), 0);
        const std::string key = cert_file("enc_key.pem");
        const char* key_file = key.c_str();
        EXPECT_NE(server.SetCertFile(cert_file("enc_cert.pem").c_str(), "wrong", &key_file), 0);
        EXPECT_NE(server.SetCertFile(cert_file("none.pem").c_str(), nullptr, nullptr), 0);
        EXPECT_EQ(server.SetCertFile(cert_file("enc_cert.pem").c_str(), "s3cret", &key_file), 0);
        EXPECT_STREQ(server.GetCertPassword(), "s3cret");
        EXPECT_EQ(server.kind(), UT_CRYPTO_RSA_TLS);
    }
    // Values the library does not know make a session that reports itself
    // unusable, and it gives no channel.
    TlsSession odd(UT_CRYPTO_RSA_TLS, 7, 9);
    EXPECT_NE(odd.GetInitError(), 0);
    EXPECT_NE(odd.Init(&kIo, nullptr, nullptr), 0);
    EXPECT_EQ(odd.CreateChannel(nullptr, nullptr), nullptr);
    TlsSession fine(UT_CRYPTO_RSA_TLS, TLS_KEY_RSA, TLS_ROLE_CLIENT);
    EXPECT_EQ(fine.GetInitError(), 0);
    fine.SetInitError();
    EXPECT_NE(fine.GetInitError(), 0);
    TlsErrorInfo* sized = fine.CreateErrorWithSize(nullptr, 16);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->text_size, 16u);
    delete sized;
}

TEST_F(Tls, NothingBoundAnswersAsAnUnboundLibrary) {
    TlsSession session(UT_CRYPTO_RSA_TLS, TLS_KEY_RSA, TLS_ROLE_CLIENT);
    EXPECT_EQ(session.handle, nullptr);
    EXPECT_EQ(session.GetInitError(), 1);
    EXPECT_EQ(session.Init(&kIo, nullptr, nullptr), UT_TLS_NOT_BOUND);
    EXPECT_EQ(session.CreateError(nullptr), nullptr);
    EXPECT_EQ(session.CreateChannel(nullptr, nullptr), nullptr);
    EXPECT_EQ(session.SetCertFile("x", nullptr, nullptr), UT_TLS_NOT_BOUND);
    EXPECT_EQ(session.GetCertPassword(), nullptr);

    TlsChannel channel;
    EXPECT_EQ(channel.Write("a", 1), UT_TLS_NOT_BOUND);
    EXPECT_EQ(channel.ReceiveBytes("a", 1), UT_TLS_NOT_BOUND);
    EXPECT_EQ(channel.DoHandshake(), UT_TLS_NOT_BOUND);
    EXPECT_EQ(channel.DoneHandshake(), 0);
    EXPECT_EQ(channel.SetTrustedCertFile("a", "b", "c", "d"), UT_TLS_NOT_BOUND);
    char buffer[4];
    size_t length = sizeof buffer;
    EXPECT_EQ(channel.Read(buffer, &length), UT_TLS_NOT_BOUND);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(channel.ErrorText(), nullptr);
    EXPECT_EQ(channel.BytesAvailable(), 0u);
    channel.ShutDown();

    TlsErrorInfo error;
    EXPECT_EQ(error.Text(), nullptr);
    char copy[4] = "abc";
    EXPECT_EQ(error.CopyText(copy, sizeof copy), 0u);
    EXPECT_STREQ(copy, "");
}

TEST_F(Tls, ConnectionSetUpSharesOneSessionPerKind) {
    char text[256];
    c_utils_refobj* slot = nullptr;
    TlsChannel* channel = nullptr;
    TlsErrorInfo* error = nullptr;

    // No library: nothing made, nothing held, no text (the caller names the
    // library).
    use_no_libraries();
    EXPECT_NE(ut_tls_connection_setup(&slot, UT_CRYPTO_RSA_TLS, &kIo, nullptr, nullptr, nullptr, &channel, &error,
                                      text, sizeof text),
              0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(channel, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ut_crypto_slot(UT_CRYPTO_RSA_TLS)->count, 0);

    // A session the library will not start is given up with its kind.
    use_build_libraries();
    tls_io broken = kIo;
    broken.write = nullptr;
    EXPECT_NE(ut_tls_connection_setup(&slot, UT_CRYPTO_RSA_TLS, &broken, nullptr, nullptr, nullptr, &channel, &error,
                                      text, sizeof text),
              0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(std::string(text).rfind("TLS error " + std::to_string(TLS_MSG_ARGUMENT), 0), 0u) << text;
    EXPECT_FALSE(ut_crypto_is_loaded(UT_CRYPTO_RSA_TLS));

    // Two connections of the kind: one session, one acquire; the first
    // channel carries a handshake to a server.
    int c1 = -1, s1 = -1, c2 = -1, s2 = -1;
    tcp_pair(&c1, &s1);
    tcp_pair(&c2, &s2);
    Endpoint first{c1}, second{c2};
    TlsChannel* channels[2] = {};
    TlsErrorInfo* errors[2] = {};
    Endpoint* endpoints[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ut_tls_connection_setup(&slot, UT_CRYPTO_RSA_TLS, &kIo, &first, endpoints[i], nullptr, &channels[i],
                                          &errors[i], text, sizeof text),
                  0)
            << text;
        ASSERT_NE(channels[i], nullptr);
        ASSERT_NE(errors[i], nullptr);
        endpoints[i]->channel = channels[i];
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->count, 1);
        EXPECT_EQ(ut_crypto_slot(UT_CRYPTO_RSA_TLS)->count, 1);
    }
    EXPECT_NE(channels[0], channels[1]);
    {
        Acquired held(UT_CRYPTO_RSA_TLS, 1);
        Side client, server;
        client.ep = first;
        client.channel = channels[0];
        client.error = errors[0];
        ASSERT_TRUE(server.open(UT_CRYPTO_RSA_TLS, TLS_KEY_RSA, TLS_ROLE_SERVER, s1, nullptr, cert_file("a.pem")));
        ASSERT_EQ(client.channel->SetTrustedCertFile(cert_file("a_cert.pem").c_str(), nullptr, nullptr, nullptr), 0);
        const Handshake h = handshake(client, server);
        EXPECT_EQ(h.client, 0) << client.channel->ErrorText();
        EXPECT_EQ(h.server, 0);
        client.ep.fd = -1;  // closed below with the first endpoint
        client.channel = nullptr;
        client.error = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        delete channels[i];
        delete errors[i];
    }
    close(c1);
    close(c2);
    close(s2);
    // The environment lets go of its session, then of the kind.
    EXPECT_EQ(slot->release(), 0);
    ut_crypto_release(UT_CRYPTO_RSA_TLS);
    EXPECT_FALSE(ut_crypto_is_loaded(UT_CRYPTO_RSA_TLS));
}

TEST_F(Tls, WrappersOutlivingTheirLibraryNeverReachTheNextOne) {
    TlsSession* session;
    TlsErrorInfo* error;
    TlsChannel* channel;
    {
#if defined(__SANITIZE_ADDRESS__)
        // What the library held goes with it when it is unloaded under them.
        __lsan::ScopedDisabler leaks_expected;
#endif
        ASSERT_TRUE(ut_crypto_acquire(UT_CRYPTO_RSA_TLS));
        session = new TlsSession(UT_CRYPTO_RSA_TLS, TLS_KEY_RSA, TLS_ROLE_CLIENT);
        // The connection's block stays with the lost connection.
        static tls_io io = kIo;
        io.new_block = +[]() -> void* {
            static char block[4];
            return block;
        };
        io.free_block = +[](void*) {};
        ASSERT_EQ(session->Init(&io, nullptr, nullptr), 0);
        error = session->CreateError(nullptr);
        channel = session->CreateChannel(nullptr, error);
        ASSERT_NE(channel, nullptr);
        // The last user lets go too early, and the kind is bound afresh.
        ut_crypto_release(UT_CRYPTO_RSA_TLS);
        ASSERT_TRUE(ut_crypto_acquire(UT_CRYPTO_RSA_TLS));
    }
    EXPECT_EQ(ut_crypto_tls_interface(UT_CRYPTO_RSA_TLS)->initialised, 1);
    EXPECT_EQ(channel->Write("a", 1), UT_TLS_NOT_BOUND);
    EXPECT_EQ(channel->DoHandshake(), UT_TLS_NOT_BOUND);
    EXPECT_EQ(channel->ErrorText(), nullptr);
    EXPECT_EQ(error->Text(), nullptr);
    EXPECT_EQ(session->GetInitError(), 1);
    EXPECT_EQ(session->CreateChannel(nullptr, nullptr), nullptr);
    delete channel;
    delete error;
    session->release();
    ut_crypto_release(UT_CRYPTO_RSA_TLS);
}
