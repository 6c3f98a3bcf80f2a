// Encryption of a session (see strm_session.h): the kind and text stored on
// the session and its physical connection, the TLS set-up of a physical
// connection (channel, error object, trusted certificates), the handshake
// with its time limit, and the I/O operations the TLS library drives the
// connection through. The TLS library binding itself is outside the stream
// layer and reaches it through the channel maker; by default that is the
// crypto registry of utils/ut_crypto.h.
#include <cstring>

#include "strm/strm_port.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_crypto.h"
#include "utils/ut_keywords.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_time.h"

namespace {

int registry_channel(c_strm_env* env, c_strm_pconn* pconn, int32_t kind, const a_strm_tls_io* io, char* error,
                     size_t size) {
    if (env == nullptr || pconn == nullptr || kind < STRM_ENC_ECC_TLS || kind > STRM_ENC_RSA_TLS_FIPS) return 1;
    UTMsgCatalog* catalog = env->messages != nullptr ? env->messages : strm_messages();
    return ut_tls_connection_setup(&env->tls_sessions[kind - STRM_ENC_ECC_TLS], kind, io, env, pconn, catalog,
                                   &pconn->tls_channel, &pconn->tls_error, error, size);
}

strm_tls_channel_maker g_maker = registry_channel;

// The environment whose connection runs a handshake now. A library that
// was started without an environment hands its wait a null one; the
// handshake still needs the environment polled, or the peer's answer would
// never reach the library and every handshake would run into its limit.
c_strm_env* g_handshake_env = nullptr;

constexpr size_t kErrorText = 256;
// What a handshake may take when nothing else bounds it.
constexpr uint32_t kDefaultHandshakeSeconds = 5;

// 0 when every byte went out, as the library expects; -1 otherwise.
int io_write(void* connection, const void* bytes, size_t length) {
    auto* pconn = static_cast<c_strm_pconn*>(connection);
    if (pconn == nullptr) return -1;
    if (length == 0) return 0;
    const int written = pconn->write_blocking(bytes, length);
    return written > 0 && (size_t)written == length ? 0 : -1;
}

void io_nothing(void*) {}

void* io_new_block() { return ut_alloc(4); }

void io_free_block(void* block) { ut_free(block); }

void io_wait(void* environment, uint32_t milliseconds) {
    c_strm_env* env = environment != nullptr ? static_cast<c_strm_env*>(environment) : g_handshake_env;
    (void)StrmPollEnv(env);
    ut_sleep_ms(milliseconds);
}

const a_strm_tls_io kIo = {io_write, io_nothing, io_new_block, io_free_block, io_nothing, io_nothing, io_wait};

void drop_channel(c_strm_pconn* pconn) {
    delete pconn->tls_channel;
    pconn->tls_channel = nullptr;
    delete pconn->tls_error;
    pconn->tls_error = nullptr;
}

void log_channel_error(c_strm_sconn* s, TlsChannel* channel) {
    const char* text = channel != nullptr ? channel->ErrorText() : nullptr;
    if (text == nullptr || text[0] == '\0') return;
    char cut[kErrorText];
    (void)ut_str_copy(cut, sizeof cut, text, nullptr, nullptr);
    cut[sizeof cut - 1] = '\0';
    StrmLogText(s->env_msg_sink, cut);
}

// The TLS set-up of the session's physical connection for its kind.
int tls_setup(c_strm_sconn* s) {
    c_strm_pconn* pconn = s->pconn;
    if (pconn == nullptr) return 0;
    const int32_t kind = s->encryption.enc_kind;
    char error[kErrorText] = "";
    c_strm_env* env = s->mgr != nullptr ? s->mgr->env : nullptr;
    // A set-up made earlier on the connection gives way to this one.
    drop_channel(pconn);
    if (g_maker == nullptr || g_maker(env, pconn, kind, &kIo, error, sizeof error) != 0 ||
        pconn->tls_channel == nullptr) {
        if (error[0] == '\0') {
            const char* library = strm_tls_library_name(kind);
            (void)strm_format_message_id(error, sizeof error, CS_MSG_TLS_LIBRARY_FAILED,
                                         library != nullptr ? library : "");
        }
        drop_channel(pconn);
        StrmLogText(s->env_msg_sink, error);
        return 0;
    }

    a_cs_parms parms{};
    const int code = i_cs_ParseTlsParms(s->encryption.enc_text != nullptr ? s->encryption.enc_text : "", &parms);
    if (code != CS_PARSE_OK) {
        const char* keyword = code == CS_PARSE_NO_MEMORY ? "" : i_cs_ParmsMessage(&parms);
        (void)strm_format_message_id(error, sizeof error, i_cs_ParmErrorMessageId(code), keyword);
        i_cs_FreeParms(&parms);
        drop_channel(pconn);
        StrmLogText(s->env_msg_sink, error);
        return 0;
    }
    // Rows: trusted_certificates, certificate_company, certificate_name,
    // certificate_unit.
    const int r = pconn->tls_channel->SetTrustedCertFile(parms.values[0], parms.values[1], parms.values[3],
                                                         parms.values[2]);
    i_cs_FreeParms(&parms);
    if (r != 0) {
        log_channel_error(s, pconn->tls_channel);
        drop_channel(pconn);
        return 0;
    }
    return 1;
}

}  // namespace

void strm_set_tls_channel_maker(strm_tls_channel_maker maker) {
    g_maker = maker != nullptr ? maker : registry_channel;
}

const a_strm_tls_io* strm_tls_io_table() { return &kIo; }

const char* strm_tls_library_name(int32_t kind) {
    switch (kind) {
        case STRM_ENC_ECC_TLS: return "libwelmo9.so";
        case STRM_ENC_RSA_TLS: return "libsarki9.so";
        case STRM_ENC_RSA_TLS_FIPS: return "libsarki9f.so";
        default: return nullptr;
    }
}

int StrmSetEncryption(c_strm_sconn* s, const c_encrypt_level* encryption) {
    if (s == nullptr || encryption == nullptr) return 0;
    // The session layer reaches the set-up through its seam.
    strm_set_tls_setup(tls_setup);
    return s->set_encryption(encryption->enc_kind, encryption->enc_text);
}

uint32_t strm_tls_handshake_seconds(c_strm_sconn* s) {
    if (s == nullptr) return kDefaultHandshakeSeconds;
    // The liveness timeout bounds it where the port watches liveness, as
    // the server watches the session from then on anyway; without liveness
    // the connection's wait timeout does, so a stalled peer cannot hold the
    // client for ever.
    if (s->liveness_timeout > 0) return (uint32_t)s->liveness_timeout;
    if (s->pconn != nullptr && s->pconn->wait_timeout > 0) return s->pconn->wait_timeout;
    return kDefaultHandshakeSeconds;
}

bool StrmStartEncryption(c_strm_sconn* s) {
    if (s == nullptr) return false;
    const int32_t kind = s->encryption.enc_kind;
    if (kind < STRM_ENC_ECC_TLS || kind > STRM_ENC_RSA_TLS_FIPS) return true;
    const bool logging = strm_is_logging(s->env_msg_sink) != 0;
    if (logging) StrmLogMessage(s->env_msg_sink, CS_MSG_TLS_HANDSHAKE_START);
    c_strm_pconn* pconn = s->pconn;
    TlsChannel* channel = pconn != nullptr ? pconn->tls_channel : nullptr;
    int r = 20;
    if (pconn != nullptr) pconn->handshake_started = 1;
    if (channel != nullptr) {
        channel->SetHandshakeTimeout((int)strm_tls_handshake_seconds(s));
        c_strm_env* const outer = g_handshake_env;
        g_handshake_env = s->mgr != nullptr ? s->mgr->env : nullptr;
        r = channel->DoHandshake();
        g_handshake_env = outer;
    }
    if (r != 0) {
        if (logging) {
            log_channel_error(s, channel);
            StrmLogMessage(s->env_msg_sink, CS_MSG_TLS_HANDSHAKE_FAILED);
        }
        // The link stays marked as started: without its channel it sends
        // nothing rather than plain bytes.
        if (pconn != nullptr) drop_channel(pconn);
        return false;
    }
    if (logging) StrmLogMessage(s->env_msg_sink, CS_MSG_TLS_HANDSHAKE_DONE);
    return true;
}
