// The stand-in TLS library on OpenSSL: sessions (an SSL_CTX per role and key
// type), connections that speak TLS through memory BIOs (ciphertext leaves
// through the caller's write operation and arrives through
// TlsConnectionReceiveBytes), error objects that carry a message id and its
// argument, and, in the FIPS library, AES on OpenSSL's cipher. Compile-time
// switches build the broken variants the binding's tests need.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "outside/tls/tls_lib.h"

// Gives each entry an unmangled C name and default visibility, so it can be looked up by its plain
// name even in a build that hides symbols by default.
#define TLS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kDefaultErrorSize = 512;
// Upper bound for the argument buffer that CreateTlsErrorWithSize2 allocates; a larger request is
// cut to this size, not refused.
constexpr size_t kMaxErrorSize = 65536;
// 16384 bytes is also the most plaintext one TLS record can carry, so each SSL_write in
// TlsConnectionWrite asks for at most one record's worth.
constexpr size_t kChunk = 16384;
constexpr int32_t kDefaultHandshakeSeconds = 60;
constexpr int32_t kVersion = 0x09020001;

int g_live_inits = 0;  // InitTlsDLL calls not yet matched by FiniTlsDLL
// Written by InitTlsDLL and by AESInitDLL, the later call winning. CreateTlsSession reads it once,
// so a change reaches only sessions created afterwards.
int g_fips = 0;

}  // namespace

// Owned by the caller. A connection keeps just the pointer it was created with, so the error
// object must stay alive as long as the connection is used. Each new report overwrites the one
// before.
struct tls_error {
    int32_t id = 0;
    int32_t code = 0;
    int32_t has_arg = 0;
    // Sized once at creation and then overwritten in place; texts are cut to fit it.
    std::vector<char> arg;
};

// Settings shared by the connections made from it. The order is create, set the certificate file
// if one is needed, initialise with the I/O table, then create connections. It must outlive them,
// because destroying a connection still calls free_block through the session.
struct tls_session {
    int32_t key_type = 0;
    int32_t role = 0;
    SSL_CTX* ctx = nullptr;
    // Not copied: the caller's table must stay valid. Null means the session has not been
    // initialised, and CreateTlsConnection tests for that.
    const tls_io* io = nullptr;
    void* environment = nullptr;
    int32_t init_error = 0;
    // Stays here after the key is loaded, because password_callback and TlsSessionGetCertPassword
    // both read it.
    std::string password;
};

// Incoming ciphertext goes from TlsConnectionReceiveBytes into `in`, through SSL_read in pump,
// into `plain`, and out through the read calls. Outgoing data goes from SSL_write into `out`, and
// flush hands it to the caller's write operation. Nothing here takes a lock, so calls on one
// connection must not run at the same time.
struct tls_connection {
    tls_session* session = nullptr;
    void* io_context = nullptr;
    tls_error* error = nullptr;
    SSL* ssl = nullptr;
    // After SSL_set_bio both BIOs belong to `ssl`, and SSL_free releases them.
    BIO* in = nullptr;   // ciphertext received, read by OpenSSL
    BIO* out = nullptr;  // ciphertext OpenSSL wrote, to send
    // Comes from the caller's new_block and goes back to free_block; nothing in between looks
    // inside it.
    void* block = nullptr;
    // In seconds; zero or a negative value selects kDefaultHandshakeSeconds.
    int32_t timeout = 0;
    // Set only once the handshake has finished and, for a client, the identity check has passed.
    // Reads, writes and pump depend on it.
    bool done = false;
    bool closed = false;  // end of stream or close_notify seen
    bool identity_check = false;
    std::string company, unit, name;
    // Bytes before plain_pos are already delivered, those from it onward are waiting; plain_pos
    // never exceeds the size.
    std::vector<uint8_t> plain;
    size_t plain_pos = 0;
};

namespace {

// A null error object is accepted, so callers can report without testing first. The old text is
// emptied, or it would seem to belong to the new code.
void set_code(tls_error* e, int32_t id, int32_t code) {
    if (e == nullptr) return;
    e->id = id;
    e->code = code;
    e->has_arg = 0;
    if (!e->arg.empty()) e->arg[0] = '\0';
}

void set_text(tls_error* e, int32_t id, const char* text) {
    if (e == nullptr) return;
    e->id = id;
    e->code = 0;
    e->has_arg = 1;
    if (e->arg.empty()) return;
    // One byte is kept for the terminator: with an 8-byte buffer, "certificate" is stored as
    // "certifi" and the zero goes to index 7.
    const size_t n = text != nullptr ? strnlen(text, e->arg.size() - 1) : 0;
    if (n > 0) std::memcpy(e->arg.data(), text, n);
    e->arg[n] = '\0';
}

// The reason OpenSSL gave last (the verification result first).
void set_ssl_error(tls_connection* c) {
    // Only a client asks for the peer's certificate to be verified, so only there does this result
    // explain a failure. It names the exact certificate problem, where the error queue would give
    // a general handshake error.
    const long verify = SSL_get_verify_result(c->ssl);
    if (c->session->role == TLS_ROLE_CLIENT && verify != X509_V_OK) {
        ERR_clear_error();
        set_text(c->error, TLS_MSG_VERIFY, X509_verify_cert_error_string(verify));
        return;
    }
    char text[256] = "";
    // ERR_get_error takes the oldest entry in the queue. The rest are cleared below, so they
    // cannot be mistaken for the cause of a later failure.
    const unsigned long e = ERR_get_error();
    if (e != 0) {
        ERR_error_string_n(e, text, sizeof text);
    } else {
        std::snprintf(text, sizeof text, "%s", "unexpected end of the TLS stream");
    }
    ERR_clear_error();
    set_text(c->error, TLS_MSG_LIBRARY, text);
}

// Sends whatever OpenSSL has written: false when the caller's write failed.
bool flush(tls_connection* c) {
    uint8_t chunk[kChunk];
    // With 40000 bytes pending the caller's write is called with 16384, 16384 and 7232 bytes. A
    // nonzero result ends the loop and becomes the error's code; the chunk has already left the
    // BIO by then.
    while (BIO_ctrl_pending(c->out) > 0) {
        const int n = BIO_read(c->out, chunk, (int)sizeof chunk);
        if (n <= 0) break;
        const int r = c->session->io->write(c->io_context, chunk, (size_t)n);
        if (r != 0) {
            set_code(c->error, TLS_MSG_SEND, r);
            return false;
        }
    }
    return true;
}

size_t available(const tls_connection* c) { return c->plain.size() - c->plain_pos; }

// Decrypts everything received so far into the plain queue.
int32_t pump(tls_connection* c) {
    // Until the handshake is done, received bytes just stay in the BIO, where SSL_do_handshake
    // will find them.
    if (!c->done) return TLS_OK;
    uint8_t chunk[kChunk];
    for (;;) {
        const int n = SSL_read(c->ssl, chunk, (int)sizeof chunk);
        if (n > 0) {
            // The queue is emptied only when everything in it was delivered, so its storage is
            // reused and unread bytes keep their place.
            if (c->plain_pos == c->plain.size()) {
                c->plain.clear();
                c->plain_pos = 0;
            }
            c->plain.insert(c->plain.end(), chunk, chunk + n);
            continue;
        }
        const int e = SSL_get_error(c->ssl, n);
        // The BIO is empty or holds part of a record; the rest comes with a later
        // TlsConnectionReceiveBytes.
        if (e == SSL_ERROR_WANT_READ) break;
        // The peer sent close_notify. Bytes decrypted before it remain in the queue and can still
        // be read.
        if (e == SSL_ERROR_ZERO_RETURN) {
            c->closed = true;
            break;
        }
        set_ssl_error(c);
        return TLS_FAILED;
    }
    // Reading can make OpenSSL write too, for instance an answer to a TLS 1.3 key update, so the
    // output is sent here as well.
    return flush(c) ? TLS_OK : TLS_FAILED;
}

// Has no bounds check of its own: the caller must already know that n is at most available(c).
size_t take(tls_connection* c, void* buffer, size_t n) {
    std::memcpy(buffer, c->plain.data() + c->plain_pos, n);
    c->plain_pos += n;
    return n;
}

bool field_matches(X509_NAME* subject, int nid, const std::string& want) {
    // An empty string means the caller did not ask about this field.
    if (want.empty()) return true;
    char have[256];
    // Gives -1 when the subject lacks the field, which counts as a mismatch. The text is cut at
    // 255 characters, so a longer value never matches in full.
    const int n = X509_NAME_get_text_by_NID(subject, nid, have, sizeof have);
    return n >= 0 && want == have;
}

// The identity the caller asked the server's certificate to carry.
bool identity_ok(tls_connection* c) {
    if (!c->identity_check) return true;
    // This call adds a reference, which X509_free below gives back. `wrong` points at string
    // literals, not into the certificate, so it stays valid afterwards.
    X509* peer = SSL_get1_peer_certificate(c->ssl);
    if (peer == nullptr) {
        set_text(c->error, TLS_MSG_VERIFY, "no certificate");
        return false;
    }
    X509_NAME* subject = X509_get_subject_name(peer);
    const char* wrong = nullptr;
    if (!field_matches(subject, NID_organizationName, c->company)) {
        wrong = "certificate_company";
    } else if (!field_matches(subject, NID_organizationalUnitName, c->unit)) {
        wrong = "certificate_unit";
    } else if (!field_matches(subject, NID_commonName, c->name)) {
        wrong = "certificate_name";
    }
    X509_free(peer);
    if (wrong == nullptr) return true;
    set_text(c->error, TLS_MSG_IDENTITY, wrong);
    return false;
}

int32_t trust(tls_connection* c, X509_STORE* store, const char* company, const char* unit, const char* name) {
    // SSL_set1_verify_cert_store takes its own reference, so ours is dropped at once. A null store
    // leaves the context's store in use.
    if (store != nullptr) {
        SSL_set1_verify_cert_store(c->ssl, store);
        X509_STORE_free(store);
    }
    c->company = company != nullptr ? company : "";
    c->unit = unit != nullptr ? unit : "";
    c->name = name != nullptr ? name : "";
    // With all three names null or empty, the identity check is switched off and only the chain
    // verification remains.
    c->identity_check = !c->company.empty() || !c->unit.empty() || !c->name.empty();
    return TLS_OK;
}

int password_callback(char* buffer, int size, int, void* user) {
    const auto* session = static_cast<const tls_session*>(user);
    // OpenSSL goes by the returned length, so no terminator is written. A password longer than
    // size - 1 is cut, and a size of 0 gives 0.
    const int n = (int)std::min(session->password.size(), (size_t)(size > 0 ? size - 1 : 0));
    std::memcpy(buffer, session->password.data(), (size_t)n);
    return n;
}

// Limits the signature schemes to those of the session's key type, so the two lists have no scheme
// in common.
const char* sigalgs(int32_t key_type) {
    return key_type == TLS_KEY_ECC
               ? "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ecdsa_secp521r1_sha512"
               : "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
                 "rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512";
}

}  // namespace

// ---- Sessions -----------------------------------------------------------------------------

TLS_EXPORT tls_session* CreateTlsSession(int32_t key_type, int32_t role) {
    auto* s = new (std::nothrow) tls_session;
    if (s == nullptr) return nullptr;
    s->key_type = key_type;
    s->role = role;
    // A bad argument still yields a session, with the reason in init_error; null is returned only
    // when the allocation fails. Callers must therefore check TlsSessionGetInitError or the result
    // of the init call, and destroy the session either way.
    if ((key_type != TLS_KEY_ECC && key_type != TLS_KEY_RSA) || (role != TLS_ROLE_SERVER && role != TLS_ROLE_CLIENT)) {
        s->init_error = TLS_BAD_ARGUMENT;
        return s;
    }
    s->ctx = SSL_CTX_new(role == TLS_ROLE_SERVER ? TLS_server_method() : TLS_client_method());
    if (s->ctx == nullptr || SSL_CTX_set_min_proto_version(s->ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set1_sigalgs_list(s->ctx, sigalgs(key_type)) != 1) {
        ERR_clear_error();
        s->init_error = TLS_FAILED;
        return s;
    }
    // This list governs the suites of TLS 1.2 and below; OpenSSL configures TLS 1.3 suites
    // separately.
    if (g_fips != 0) (void)SSL_CTX_set_cipher_list(s->ctx, "ECDHE+AESGCM");
    SSL_CTX_set_default_passwd_cb(s->ctx, password_callback);
    // The session itself is the user data, so a password stored later by TlsSessionSetCertFile is
    // the one the callback finds.
    SSL_CTX_set_default_passwd_cb_userdata(s->ctx, s);
    return s;
}

TLS_EXPORT void DestroyTlsSession(tls_session* s) {
    if (s == nullptr) return;
    SSL_CTX_free(s->ctx);
    // Wiped before the delete, since freeing a string does not clear its memory.
    OPENSSL_cleanse(s->password.data(), s->password.size());
    delete s;
}

TLS_EXPORT int32_t TlsSessionGetInitError(tls_session* s) { return s == nullptr ? TLS_FAILED : s->init_error; }

// A nonzero value makes session_init and CreateTlsConnection refuse the session. Setting 0 does
// not repair a session whose context was never made; CreateTlsConnection tests the context
// separately.
TLS_EXPORT void TlsSessionSetInitError(tls_session* s, int32_t value) {
    if (s != nullptr) s->init_error = value;
}

static int32_t session_init(tls_session* s, const tls_io* io, tls_error* error, void* environment) {
    // All four operations are checked here once, which lets the connection code call them without
    // testing.
    if (s == nullptr || io == nullptr || io->write == nullptr || io->wait == nullptr || io->new_block == nullptr ||
        io->free_block == nullptr) {
        set_code(error, TLS_MSG_ARGUMENT, 0);
        return TLS_BAD_ARGUMENT;
    }
    if (s->init_error != 0) {
        set_code(error, TLS_MSG_START, s->init_error);
        return TLS_FAILED;
    }
    s->io = io;
    s->environment = environment;
    return TLS_OK;
}

TLS_EXPORT int32_t TlsSessionInit(tls_session* s, const tls_io* io, tls_error* error) {
    return session_init(s, io, error, nullptr);
}

#ifndef TLS_OLD_ENTRIES
// The environment is what the handshake loop passes to the wait operation; TlsSessionInit passes
// null instead.
TLS_EXPORT int32_t TlsSessionInit2(tls_session* s, const tls_io* io, tls_error* error, void* environment) {
    return session_init(s, io, error, environment);
}
#endif

// The server's identity: a PEM chain and its key (in the same file when no
// key file is named), the key possibly protected by the password.
TLS_EXPORT int32_t TlsSessionSetCertFile(tls_session* s, const char* certificate_file, const char* password,
                                         const char* key_file) {
    if (s == nullptr || s->ctx == nullptr || certificate_file == nullptr) return TLS_BAD_ARGUMENT;
    // The password must be in place before the key is loaded, because OpenSSL calls
    // password_callback during SSL_CTX_use_PrivateKey_file. It stays stored even when loading
    // fails.
    OPENSSL_cleanse(s->password.data(), s->password.size());
    s->password = password != nullptr ? password : "";
    const char* key = key_file != nullptr ? key_file : certificate_file;
    if (SSL_CTX_use_certificate_chain_file(s->ctx, certificate_file) != 1 ||
        SSL_CTX_use_PrivateKey_file(s->ctx, key, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(s->ctx) != 1) {
        ERR_clear_error();
        return TLS_FAILED;
    }
    return TLS_OK;
}

// The pointer leads into the session's own string: it is valid until the next
// TlsSessionSetCertFile or the session's destruction.
TLS_EXPORT const char* TlsSessionGetCertPassword(tls_session* s) {
    return s != nullptr ? s->password.c_str() : nullptr;
}

// ---- Connections --------------------------------------------------------------------------

TLS_EXPORT tls_connection* CreateTlsConnection(void* io_context, tls_session* s, tls_error* error) {
    if (s == nullptr || s->io == nullptr || s->ctx == nullptr || s->init_error != 0) {
        set_code(error, TLS_MSG_NOT_READY, 0);
        return nullptr;
    }
    auto* c = new (std::nothrow) tls_connection;
    if (c == nullptr) return nullptr;
    c->session = s;
    c->io_context = io_context;
    c->error = error;
    c->ssl = SSL_new(s->ctx);
    c->in = BIO_new(BIO_s_mem());
    c->out = BIO_new(BIO_s_mem());
    // The BIOs are not yet attached to the SSL object, so each is freed by itself. These free
    // functions accept null, which covers any mix of failures.
    if (c->ssl == nullptr || c->in == nullptr || c->out == nullptr) {
        BIO_free(c->in);
        BIO_free(c->out);
        SSL_free(c->ssl);
        delete c;
        ERR_clear_error();
        set_code(error, TLS_MSG_START, TLS_FAILED);
        return nullptr;
    }
    SSL_set_bio(c->ssl, c->in, c->out);
    if (s->role == TLS_ROLE_CLIENT) {
        // A client trusts nothing until it is told what to trust.
        SSL_set_verify(c->ssl, SSL_VERIFY_PEER, nullptr);
        SSL_set_connect_state(c->ssl);
    } else {
        SSL_set_accept_state(c->ssl);
    }
    c->block = s->io->new_block();
    return c;
}

TLS_EXPORT void DestroyTlsConnection(tls_connection* c) {
    if (c == nullptr) return;
    // Also frees both BIOs, so they must not be freed again here.
    SSL_free(c->ssl);
    c->session->io->free_block(c->block);
    // Covers the delivered bytes too, as they stay in the queue until it is reset.
    OPENSSL_cleanse(c->plain.data(), c->plain.size());
    delete c;
}

TLS_EXPORT void TlsConnectionSetHandshakeTimeout(tls_connection* c, int32_t seconds) {
    if (c != nullptr) c->timeout = seconds;
}

TLS_EXPORT int32_t TlsConnectionSetTrustedCertFile(tls_connection* c, const char* file, const char* company,
                                                   const char* unit, const char* name) {
    if (c == nullptr) return TLS_BAD_ARGUMENT;
    X509_STORE* store = nullptr;
    // A null or empty file name is not an error: the store stays null, and just the identity names
    // are set.
    if (file != nullptr && file[0] != '\0') {
        store = X509_STORE_new();
        if (store == nullptr || X509_STORE_load_file(store, file) != 1) {
            X509_STORE_free(store);
            ERR_clear_error();
            set_text(c->error, TLS_MSG_TRUSTED_FILE, file);
            return TLS_FAILED;
        }
    }
    return trust(c, store, company, unit, name);
}

TLS_EXPORT int32_t TlsConnectionSetTrustedCert(tls_connection* c, const void* pem, size_t length, const char* company,
                                               const char* unit, const char* name) {
    // BIO_new_mem_buf takes its length as an int, hence the upper limit.
    if (c == nullptr || pem == nullptr || length == 0 || length > INT_MAX) return TLS_BAD_ARGUMENT;
    BIO* bio = BIO_new_mem_buf(pem, (int)length);
    X509_STORE* store = X509_STORE_new();
    int certificates = 0;
    // Reads one certificate after another until none is found. That last attempt leaves an error
    // in the queue, which is cleared below.
    while (bio != nullptr && store != nullptr) {
        X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (x == nullptr) break;
        if (X509_STORE_add_cert(store, x) == 1) ++certificates;
        X509_free(x);
    }
    BIO_free(bio);
    ERR_clear_error();
    // Zero also covers a failed BIO or store allocation, since the loop then never ran.
    if (certificates == 0) {
        X509_STORE_free(store);
        set_text(c->error, TLS_MSG_TRUSTED_FILE, "(memory)");
        return TLS_FAILED;
    }
    return trust(c, store, company, unit, name);
}

// Each round lets OpenSSL go as far as it can, sends its output, then waits for the peer. The loop
// never reads the link itself: TlsConnectionReceiveBytes has to be called while it waits, or it
// ends with a timeout. Calling it again after success returns at once.
TLS_EXPORT int32_t TlsConnectionDoHandshake(tls_connection* c) {
    if (c == nullptr) return TLS_BAD_ARGUMENT;
    if (c->done) return TLS_OK;
    const int32_t seconds = c->timeout > 0 ? c->timeout : kDefaultHandshakeSeconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const int r = SSL_do_handshake(c->ssl);
        const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, r);
        if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ) {
            set_ssl_error(c);
            // The alert goes out when it can; the failure stands either way.
            tls_error keep = c->error != nullptr ? *c->error : tls_error{};
            (void)flush(c);
            // flush may have replaced the error with a send failure; the handshake's own reason is
            // put back.
            if (c->error != nullptr) *c->error = keep;
            return TLS_FAILED;
        }
        // Comes before the success test, because the step that completes the handshake may have
        // written a last message the peer needs.
        if (!flush(c)) return TLS_FAILED;
        if (e == SSL_ERROR_NONE) {
            // A wrong identity leaves `done` false, so no application data can pass in either
            // direction.
            if (c->session->role == TLS_ROLE_CLIENT && !identity_ok(c)) return TLS_FAILED;
            c->done = true;
            return TLS_OK;
        }
        // Tested after the handshake step, so bytes that arrived before the link ended are still
        // used.
        if (c->closed) {
            set_code(c->error, TLS_MSG_CLOSED, 0);
            return TLS_FAILED;
        }
        // The deadline is looked at only between waits, so a slow wait operation can overrun it.
        if (std::chrono::steady_clock::now() >= deadline) {
            set_code(c->error, TLS_MSG_TIMEOUT, seconds);
            return TLS_FAILED;
        }
        c->session->io->wait(c->session->environment, 10);
    }
}

TLS_EXPORT int32_t TlsConnectionDoneHandshake(tls_connection* c) { return c != nullptr && c->done ? 1 : 0; }

// Ciphertext from the link. A length of 0 says the link has ended.
TLS_EXPORT int32_t TlsConnectionReceiveBytes(tls_connection* c, const void* bytes, size_t length) {
    if (c == nullptr || (bytes == nullptr && length > 0)) {
        if (c != nullptr) set_code(c->error, TLS_MSG_ARGUMENT, 0);
        return TLS_BAD_ARGUMENT;
    }
    if (length == 0) {
        c->closed = true;
        return TLS_OK;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // BIO_write takes an int, so a larger buffer goes in by pieces.
        const int n = (int)std::min(length, (size_t)INT_MAX);
        if (BIO_write(c->in, p, n) != n) {
            set_code(c->error, TLS_MSG_START, TLS_FAILED);
            return TLS_FAILED;
        }
        p += n;
        length -= (size_t)n;
    }
    return pump(c);
}

TLS_EXPORT int32_t TlsConnectionWrite(tls_connection* c, const void* bytes, size_t length) {
    if (c == nullptr || (bytes == nullptr && length > 0)) {
        if (c != nullptr) set_code(c->error, TLS_MSG_ARGUMENT, 0);
        return TLS_BAD_ARGUMENT;
    }
    if (!c->done) {
        set_code(c->error, TLS_MSG_NOT_READY, 0);
        return TLS_FAILED;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // Each piece is encrypted and sent before the next: 40000 bytes go as 16384, 16384 and
        // 7232. A failure midway leaves the earlier pieces sent.
        const int n = (int)std::min(length, kChunk);
        const int r = SSL_write(c->ssl, p, n);
        if (r <= 0) {
            set_ssl_error(c);
            return TLS_FAILED;
        }
        if (!flush(c)) return TLS_FAILED;
        p += r;
        length -= (size_t)r;
    }
    return TLS_OK;
}

// Exactly `length` plain bytes, or none (TLS_NO_PLAIN) until that many are there.
TLS_EXPORT int32_t TlsConnectionRead(tls_connection* c, void* buffer, size_t length) {
    if (c == nullptr || (buffer == nullptr && length > 0)) return TLS_BAD_ARGUMENT;
    if (!c->done) {
        set_code(c->error, TLS_MSG_NOT_READY, 0);
        return TLS_FAILED;
    }
    const int32_t r = pump(c);
    if (r != TLS_OK) return r;
    // With 10 bytes queued and 16 asked for, nothing is taken and the 10 stay for a later call.
    if (length == 0 || available(c) < length) return TLS_NO_PLAIN;
    (void)take(c, buffer, length);
    return TLS_OK;
}

#ifndef TLS_OLD_ENTRIES
// Up to *length plain bytes; *length becomes the number delivered.
TLS_EXPORT int32_t TlsConnectionRead2(tls_connection* c, void* buffer, size_t* length) {
    if (c == nullptr || length == nullptr || (buffer == nullptr && *length > 0)) return TLS_BAD_ARGUMENT;
    // The room is saved first because *length is set to 0 next, so that a failed call reports
    // nothing delivered.
    const size_t room = *length;
    *length = 0;
    if (!c->done) {
        set_code(c->error, TLS_MSG_NOT_READY, 0);
        return TLS_FAILED;
    }
    const int32_t r = pump(c);
    if (r != TLS_OK) return r;
    // With room for 100 and 30 queued, 30 are delivered.
    const size_t n = std::min(room, available(c));
    if (n == 0) return TLS_NO_PLAIN;
    *length = take(c, buffer, n);
#ifdef TLS_BAD_LENGTH
    // A library that claims more than it could have delivered.
    *length = room + 7;
#endif
    return TLS_OK;
}
#endif

TLS_EXPORT size_t TlsConnectionBytesAvailable(tls_connection* c) {
    // The result of pump is ignored below: a failure is still recorded in the error object, and
    // the count covers what has been decrypted.
    if (c == nullptr) return 0;
    (void)pump(c);
    return available(c);
}

#ifndef TLS_NO_ENTRY
TLS_EXPORT int32_t TlsConnectionShutDown(tls_connection* c) {
    if (c == nullptr) return TLS_BAD_ARGUMENT;
    // Sends close_notify without waiting for the peer's own. It is skipped if the handshake never
    // finished or the stream is already closed, so a second call sends nothing.
    if (c->done && !c->closed) {
        (void)SSL_shutdown(c->ssl);
        (void)flush(c);
        ERR_clear_error();
    }
    c->closed = true;
    return TLS_OK;
}
#endif

// ---- Error objects ------------------------------------------------------------------------

TLS_EXPORT tls_error* CreateTlsErrorWithSize2(size_t size) {
    auto* e = new (std::nothrow) tls_error;
    if (e == nullptr) return nullptr;
    // A size of 0 becomes 1, so there is always room for the terminator set_text writes.
    e->arg.assign(std::clamp(size, (size_t)1, kMaxErrorSize), '\0');
    return e;
}

TLS_EXPORT tls_error* CreateTlsError2() { return CreateTlsErrorWithSize2(kDefaultErrorSize); }

TLS_EXPORT int32_t GetTlsErrorId(tls_error* e, int32_t* has_arg) {
    if (has_arg != nullptr) *has_arg = e != nullptr ? e->has_arg : 0;
    return e != nullptr ? e->id : 0;
}

// Points into the error object: the text changes with the next report and is gone after
// DestroyTlsError.
TLS_EXPORT const char* GetTlsErrorArg(tls_error* e) { return e != nullptr ? e->arg.data() : nullptr; }

TLS_EXPORT int32_t GetTlsErrorCode(tls_error* e) { return e != nullptr ? e->code : 0; }

TLS_EXPORT void DestroyTlsError(tls_error* e) { delete e; }

// ---- The library --------------------------------------------------------------------------

TLS_EXPORT int32_t InitTlsDLL(int32_t fips) {
#ifdef TLS_REFUSE_INIT
    (void)fips;
    return 0;
#else
    // Returns 1 for success and 0 for failure, and counts only a start that succeeded.
    if (OPENSSL_init_ssl(0, nullptr) != 1) return 0;
    g_fips = fips;
    ++g_live_inits;
    return 1;
#endif
}

// To be called once for each InitTlsDLL that returned 1, or the count no longer balances.
TLS_EXPORT void FiniTlsDLL() { --g_live_inits; }

TLS_EXPORT int32_t GetDllVersionNumber() { return kVersion; }

// Not an entry the client binds: the tests ask it how often the library was
// started and not yet stopped.
TLS_EXPORT int32_t TlsStandinLiveInits() { return g_live_inits; }

// ---- AES ----------------------------------------------------------------------------------

#ifndef TLS_NO_AES
namespace {

// ECB gives the bare block operation; the CBC functions below do their own chaining on top of it.
const EVP_CIPHER* ecb(int32_t bits) {
    switch (bits) {
    case 128: return EVP_aes_128_ecb();
    case 192: return EVP_aes_192_ecb();
    case 256: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

EVP_CIPHER_CTX* cipher(tls_aes_key* k, bool encrypt) {
    return k == nullptr ? nullptr : static_cast<EVP_CIPHER_CTX*>(encrypt ? k->encrypt : k->decrypt);
}

// The result goes to a local buffer first, so `in` and `out` may be the same block.
bool one_block(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out) {
    uint8_t result[16];
    int n = 0;
    if (EVP_CipherUpdate(ctx, result, &n, in, 16) != 1 || n != 16) return false;
    std::memcpy(out, result, 16);
    return true;
}

// An empty input is refused, as is a partial block: 32 bytes pass, 33 do not. Testing `encrypt` is
// enough because AESKeyInit sets both contexts together.
bool cbc_ok(const tls_aes_key* k, const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    return k != nullptr && k->encrypt != nullptr && iv != nullptr && in != nullptr && out != nullptr && length > 0 &&
           length % 16 == 0;
}

}  // namespace

// Clearing the pointers makes a second call harmless, since freeing null does nothing.
TLS_EXPORT int AESKeyFini(tls_aes_key* k) {
    if (k == nullptr) return 1;
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(k->encrypt));
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(k->decrypt));
    k->encrypt = k->decrypt = nullptr;
    return 1;
}

// Returns 1 for success, 0 for a null argument or unsupported key size, and -1 when OpenSSL fails.
// It first releases what the key holds, so both pointers must be null or valid on entry.
TLS_EXPORT int AESKeyInit(tls_aes_key* k, const uint8_t* key, int32_t bits) {
    if (k == nullptr || key == nullptr) return 0;
    (void)AESKeyFini(k);
    const EVP_CIPHER* c = ecb(bits);
    if (c == nullptr) return 0;
    EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* d = EVP_CIPHER_CTX_new();
    if (e == nullptr || d == nullptr || EVP_EncryptInit_ex(e, c, nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(d, c, nullptr, key, nullptr) != 1) {
        EVP_CIPHER_CTX_free(e);
        EVP_CIPHER_CTX_free(d);
        return -1;
    }
    // With padding on, decryption would hold back the last block; one_block would then get fewer
    // than 16 bytes and fail.
    EVP_CIPHER_CTX_set_padding(e, 0);
    EVP_CIPHER_CTX_set_padding(d, 0);
    k->encrypt = e;
    k->decrypt = d;
    return 1;
}

TLS_EXPORT int AESEncryptBlock(tls_aes_key* k, const uint8_t* in, uint8_t* out) {
    EVP_CIPHER_CTX* ctx = cipher(k, true);
    return ctx != nullptr && in != nullptr && out != nullptr && one_block(ctx, in, out) ? 1 : 0;
}

TLS_EXPORT int AESDecryptBlock(tls_aes_key* k, const uint8_t* in, uint8_t* out) {
    EVP_CIPHER_CTX* ctx = cipher(k, false);
    return ctx != nullptr && in != nullptr && out != nullptr && one_block(ctx, in, out) ? 1 : 0;
}

// Each plain block is XORed with the previous cipher block, the first with the IV. The caller's IV
// is not advanced: to continue a message in another call, pass the last 16 bytes of ciphertext as
// the IV.
TLS_EXPORT int AESEncryptCBC(tls_aes_key* k, const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    if (!cbc_ok(k, iv, in, out, length)) return 0;
    uint8_t prev[16];
    std::memcpy(prev, iv, 16);
    for (size_t off = 0; off < length; off += 16) {
        uint8_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = in[off + i] ^ prev[i];
        if (!one_block(cipher(k, true), x, out + off)) return 0;
        std::memcpy(prev, out + off, 16);
    }
    return 1;
}

TLS_EXPORT int AESDecryptCBC(tls_aes_key* k, const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length) {
    if (!cbc_ok(k, iv, in, out, length)) return 0;
    uint8_t prev[16];
    std::memcpy(prev, iv, 16);
    for (size_t off = 0; off < length; off += 16) {
        uint8_t c[16];
        // Saved before `out` is written: when decrypting in place the ciphertext would be lost,
        // and the next block needs it for its XOR.
        std::memcpy(c, in + off, 16);
        if (!one_block(cipher(k, false), c, out + off)) return 0;
        for (int i = 0; i < 16; ++i) out[off + i] ^= prev[i];
        std::memcpy(prev, c, 16);
    }
    return 1;
}

// Shares g_fips with the TLS side, so it also affects TLS sessions created later.
TLS_EXPORT int32_t AESInitDLL(int32_t fips) {
    g_fips = fips;
    return 1;
}

TLS_EXPORT void AESFiniDLL() {}
#endif
