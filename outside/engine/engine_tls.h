// The stand-in server's side of TLS: after the app-connect exchange of a
// client that asked for a TLS kind, every byte of the connection passes
// through one c_engine_tls, an OpenSSL server over two memory BIOs, so the
// server loop (engine_server.cpp) keeps owning the socket and the session
// (engine_session.h) keeps seeing plain packets. The certificate and key
// come from "-zr-tls-cert" and "-zr-tls-key"; "-zr-tls-fault" makes the
// server misbehave in the handshake for the client's tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "outside/engine/engine_bytes.h"
#include "utils/ut_str.h"
#include "utils/ut_base.h"

constexpr size_t kEngineTlsPathMax = 4096;

enum : int {
    kTlsFaultNone = 0,
    kTlsFaultSilent = 1,  // reads the client's handshake and never answers
    kTlsFaultClose = 2,   // closes the connection at the client's first record
    kTlsFaultCut = 3,     // sends the first answer's record only in part, then closes
};

struct a_engine_tls_config {
    char cert[kEngineTlsPathMax] = {};  // PEM chain; empty: no certificate
    char key[kEngineTlsPathMax] = {};   // PEM key; empty: in the cert file
    int fault = kTlsFaultNone;
};

// Takes a "-zr-tls-..." switch and its value: 1 taken, 0 bad (message in
// error), -1 not a TLS switch. Inline, so the command line's parser needs
// no TLS library.
inline int engine_tls_option(const char* arg, const char* value, a_engine_tls_config* cfg, char* error,
                             size_t error_size) {
    if (strncmp(arg, "-zr-tls-", 8) != 0) return -1;
    auto path = [&](char* out, size_t size) {
        // A switch where the file should be means the file is missing.
        if (value == nullptr || value[0] == '\0' || value[0] == '-' || strlen(value) >= size) return false;
        memcpy(out, value, strlen(value) + 1);
        return true;
    };
    bool ok = false;
    if (strcmp(arg, "-zr-tls-cert") == 0) {
        ok = path(cfg->cert, sizeof cfg->cert);
    } else if (strcmp(arg, "-zr-tls-key") == 0) {
        ok = path(cfg->key, sizeof cfg->key);
    } else if (strcmp(arg, "-zr-tls-fault") == 0 && value != nullptr) {
        ok = true;
        if (strcmp(value, "silent") == 0) cfg->fault = kTlsFaultSilent;
        else if (strcmp(value, "close") == 0) cfg->fault = kTlsFaultClose;
        else if (strcmp(value, "cut") == 0) cfg->fault = kTlsFaultCut;
        else if (strcmp(value, "none") == 0) cfg->fault = kTlsFaultNone;
        else ok = false;
    }
    if (!ok) ut_snprintf(error, error_size, "bad %s", arg);
    return ok ? 1 : 0;
}

class c_engine_tls : public c_utils_base {
public:
    // A server-side TLS stream; null with a reason when it cannot start.
    static c_engine_tls* start(const a_engine_tls_config& cfg, char* why, size_t why_size);
    ~c_engine_tls();
    c_engine_tls(const c_engine_tls&) = delete;
    c_engine_tls& operator=(const c_engine_tls&) = delete;

    // Ciphertext from the peer; the plain bytes it completes are appended
    // to *plain. False when the TLS stream failed or the peer ended it
    // (reason in why) or the fault says to close.
    [[nodiscard]] bool receive(const uint8_t* data, size_t length, c_engine_buf* plain, char* why,
                               size_t why_size);
    bool handshake_done() const { return done_; }
    // Encrypts plain bytes for sending (only once the handshake is done).
    [[nodiscard]] bool encrypt(const uint8_t* data, size_t length);
    // Ciphertext waiting to be sent.
    const uint8_t* output(size_t* length);
    void sent(size_t n) { out_.consume(n); }
    bool pending() const { return !out_.empty(); }
    // The stream was cut short on purpose: close once the rest is out.
    bool cut() const { return cut_; }

private:
    c_engine_tls() = default;
    [[nodiscard]] bool drain();
    void reason(char* why, size_t why_size, const char* what);

    void* ctx_ = nullptr;  // SSL_CTX
    void* ssl_ = nullptr;  // SSL
    void* in_ = nullptr;   // BIO, owned by ssl_
    void* bio_out_ = nullptr;
    int fault_ = kTlsFaultNone;
    bool done_ = false;
    bool cut_ = false;
    c_engine_buf out_;
};
