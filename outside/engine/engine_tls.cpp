// The server's TLS stream over memory BIOs (see engine_tls.h).
#include "outside/engine/engine_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstring>

#include "utils/ut_str.h"

namespace {

// Runs the server side of a TLS connection in memory, leaving the socket to the caller. Ciphertext
// given to receive enters one BIO and comes out as plain bytes; encrypt goes the opposite way, and
// drain moves what OpenSSL wrote into out_, where output exposes it. Handshake replies take that
// path too, so output matters after receive as well. encrypt fails until receive has finished the
// handshake.
SSL* as_ssl(void* p) { return static_cast<SSL*>(p); }
BIO* as_bio(void* p) { return static_cast<BIO*>(p); }

}  // namespace

c_engine_tls* c_engine_tls::start(const a_engine_tls_config& cfg, char* why, size_t why_size) {
    auto* t = new c_engine_tls;
    t->fault_ = cfg.fault;
    // These two faults need no OpenSSL objects: ssl_ and the BIOs stay null, so receive has to
    // test the fault before it uses them.
    if (t->fault_ == kTlsFaultSilent || t->fault_ == kTlsFaultClose) return t;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    t->ctx_ = ctx;
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        t->reason(why, why_size, "tls-context");
        delete t;
        return nullptr;
    }
    // Without a certificate the handshake fails on the client's hello, which
    // is what a client asking for TLS of such a server must see.
    if (cfg.cert[0] != '\0') {
        const char* key = cfg.key[0] != '\0' ? cfg.key : cfg.cert;
        if (SSL_CTX_use_certificate_chain_file(ctx, cfg.cert) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
            t->reason(why, why_size, "tls-certificate");
            delete t;
            return nullptr;
        }
    }
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (ssl == nullptr || in == nullptr || out == nullptr) {
        // Ownership has not passed to the SSL yet, so each piece is freed here; the free functions
        // accept null. The context goes with t.
        BIO_free(in);
        BIO_free(out);
        SSL_free(ssl);
        t->reason(why, why_size, "tls-memory");
        delete t;
        return nullptr;
    }
    // From here the SSL owns both BIOs, which is why the destructor frees only the SSL and the
    // context.
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
    t->ssl_ = ssl;
    t->in_ = in;
    t->bio_out_ = out;
    return t;
}

c_engine_tls::~c_engine_tls() {
    SSL_free(as_ssl(ssl_));
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void c_engine_tls::reason(char* why, size_t why_size, const char* what) {
    char detail[160] = "";
    const unsigned long e = ERR_get_error();
    if (e != 0) ERR_error_string_n(e, detail, sizeof detail);
    // Emptied because SSL_get_error also looks at this thread's error queue, where a leftover
    // entry could make a later call look failed.
    ERR_clear_error();
    ut_snprintf(why, why_size, "%s%s%s", what, detail[0] != '\0' ? " " : "", detail);
}

bool c_engine_tls::drain() {
    uint8_t chunk[16384];
    while (BIO_ctrl_pending(as_bio(bio_out_)) > 0) {
        const int n = BIO_read(as_bio(bio_out_), chunk, (int)sizeof chunk);
        if (n <= 0) break;
        if (!out_.append(chunk, (size_t)n)) return false;
    }
    return true;
}

bool c_engine_tls::receive(const uint8_t* data, size_t length, c_engine_buf* plain, char* why,
                           size_t why_size) {
    if (fault_ == kTlsFaultSilent) return true;
    if (fault_ == kTlsFaultClose) {
        ut_snprintf(why, why_size, "tls-fault-close");
        return false;
    }
    while (length > 0) {
        const int n = length > (size_t)INT_MAX ? INT_MAX : (int)length;
        if (BIO_write(as_bio(in_), data, n) != n) {
            reason(why, why_size, "tls-memory");
            return false;
        }
        data += n;
        length -= (size_t)n;
    }
    SSL* ssl = as_ssl(ssl_);
    // The handshake may take several calls: WANT_READ means the client's next bytes are needed and
    // is no failure. Once it is done, control falls through to the read loop, since the same input
    // may already hold application data.
    if (!done_) {
        const int r = SSL_do_handshake(ssl);
        if (r != 1) {
            const int e = SSL_get_error(ssl, r);
            // The alert that tells the client why goes out before the close.
            (void)drain();
            if (e != SSL_ERROR_WANT_READ) {
                reason(why, why_size, "tls-handshake");
                return false;
            }
            return true;
        }
        done_ = true;
    }
    uint8_t chunk[16384];
    for (;;) {
        const int n = SSL_read(ssl, chunk, (int)sizeof chunk);
        if (n > 0) {
            if (!plain->append(chunk, (size_t)n)) {
                ut_snprintf(why, why_size, "out-of-memory");
                return false;
            }
            continue;
        }
        const int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ) break;
        if (e == SSL_ERROR_ZERO_RETURN) {
            ut_snprintf(why, why_size, "tls-closed");
            (void)drain();
            return false;
        }
        reason(why, why_size, "tls-record");
        return false;
    }
    if (!drain()) {
        ut_snprintf(why, why_size, "out-of-memory");
        return false;
    }
    return true;
}

bool c_engine_tls::encrypt(const uint8_t* data, size_t length) {
    if (!done_ || ssl_ == nullptr) return false;
    while (length > 0) {
        // 16384 bytes is the largest plaintext of one TLS record; 40000 bytes go out as 16384,
        // 16384 and 7232.
        const int n = length > 16384 ? 16384 : (int)length;
        const int r = SSL_write(as_ssl(ssl_), data, n);
        if (r <= 0) {
            ERR_clear_error();
            return false;
        }
        data += r;
        length -= (size_t)r;
        if (!drain()) return false;
    }
    // Halves everything still waiting in out_, so 1000 bytes become 500; cut_ keeps this to the
    // first encrypt that gets here.
    if (fault_ == kTlsFaultCut && !cut_) {
        // Half of what the answer took, so the last record is incomplete.
        if (!out_.resize(out_.size() / 2)) out_.clear();
        cut_ = true;
    }
    return true;
}

// The pointer looks into out_, so use it before the next receive, encrypt or sent changes the
// buffer.
const uint8_t* c_engine_tls::output(size_t* length) {
    *length = out_.size();
    return out_.empty() ? nullptr : out_.data();
}
