// Fuzz target for the TLS binding over a scripted TLS library: the library's
// entry points answer from the input (fuzz_script.h), so every result code,
// count of plain bytes delivered, handshake state, error id, error argument
// and error code is whatever the fuzzer makes it. Two parts share the
// script:
// - the channel and error wrappers alone (utils/ut_tls.h): reads into
//   buffers of exactly their room, error texts into small buffers, writes,
//   and rebinding the library, after which no handle of the old binding may
//   reach it;
// - a TCP/IP connection under a session over a socket pair, whose TLS set-up
//   and handshake run through the stream layer's session code with the
//   channel maker making channels over the scripted library, and whose read
//   loop takes the library's plain bytes.
// Input: a byte of choices (the newer read entry point or the older one,
// which part runs first), then the script.
// - Nothing crashes, and no byte is written past a buffer.
// - A read never claims more than its room; one the library over-reports is
//   refused with nothing delivered.
// - Error texts end within their buffers; every logged text is terminated.
// - No handle reaches the library after its binding is gone, and none is
//   destroyed twice.
// - Packets the connection hands on are whole and within the buffer size.
// - Once the library refused what the connection gave it or was asked for
//   (a record that failed its check), the connection has failed: it never
//   goes on reading a channel that refused.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_script.h"
#include "fuzz/tcp_world.h"
#include "strm/strm_buffer.h"
#include "strm/strm_encrypt.h"
#include "strm/strm_packet.h"
#include "strm/strm_sconn.h"
#include "strm/strm_session.h"
#include "utils/ut_crypto.h"
#include "utils/ut_tls.h"

namespace tlsbinding_fuzz {

namespace {

[[noreturn]] void fail_at(int line) {
    fprintf(stderr, "check at line %d failed\n", line);
    abort();
}
#define fail() fail_at(__LINE__)

constexpr size_t kRoom = 1460;

fuzz_script::Script* g_script = nullptr;
fuzz_script::Script& script() { return *g_script; }

// ---- The scripted library

// A handle the library gave out: a connection or an error object.
struct Handle {
    uint32_t magic;
    uint32_t generation;
    bool alive;
    std::string error_arg;  // the last argument text handed out
};
constexpr uint32_t kConnection = 0x71500001;
constexpr uint32_t kError = 0x71500002;

a_crypto_lib g_slot = {nullptr, "libscripted.so", UT_CRYPTO_RSA_TLS, 1, 1, 0};

TlsInterface& library();

Handle* new_handle(uint32_t magic) { return new Handle{magic, library().generation, true, {}}; }

// Every entry point checks that the handle is one of this binding's and
// still alive: the wrappers must never pass on another.
Handle* live(void* h, uint32_t magic) {
    auto* handle = static_cast<Handle*>(h);
    if (handle == nullptr || handle->magic != magic || !handle->alive) fail();
    if (handle->generation != library().generation || !library().initialised) fail();
    return handle;
}

// 0 mostly, else a failure of the library's own numbering.
int32_t result() {
    const uint8_t b = script().byte();
    return b < 176 ? 0 : static_cast<int32_t>(b % 24) - 4;
}

// What the last read reported, for the check of the wrapper's answer.
size_t g_reported = 0;
// The library refused received bytes or a read (an answer other than 0 and
// "no plain bytes now", or a count past the room).
bool g_refused = false;
constexpr int32_t kNoPlainBytes = 10;

void note(int32_t r) {
    if (r != 0 && r != kNoPlainBytes) g_refused = true;
}

void touch(const void* bytes, size_t length) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<const uint8_t*>(bytes)[i]);
}

void touch_text(const char* text) {
    if (text != nullptr) touch(text, strlen(text));
}

// Plain bytes into the buffer: at most n of them, from the script.
void fill(void* buffer, size_t n) {
    if (n == 0) return;
    const std::string bytes = script().text(n, true);
    memcpy(buffer, bytes.data(), bytes.size());
    memset(static_cast<uint8_t*>(buffer) + bytes.size(), 0x5a, n - bytes.size());
}

void destroy_connection(void* h) {
    live(h, kConnection)->alive = false;
}
int32_t do_handshake(void* h) {
    live(h, kConnection);
    return result();
}
void set_handshake_timeout(void* h, int32_t seconds) {
    live(h, kConnection);
    if (seconds <= 0) fail();
}
int32_t write_bytes(void* h, const void* bytes, size_t length) {
    live(h, kConnection);
    touch(bytes, length);
    return result();
}
int32_t read_old(void* h, void* buffer, size_t room) {
    live(h, kConnection);
    const int32_t r = result();
    note(r);
    if (r == 0) fill(buffer, room);
    g_reported = r == 0 ? room : 0;
    return r;
}
// The newer read: it reports a count, which may be more than the room (the
// bytes it writes stay within it).
int32_t read_new(void* h, void* buffer, size_t* length) {
    live(h, kConnection);
    const size_t room = *length;
    const int32_t r = result();
    note(r);
    if (r != 0) return r;
    const uint8_t b = script().byte();
    size_t reported = b < 200 ? script().u16() % (room + 1) : room + 1 + script().upto(200);
    if (b >= 250) reported = SIZE_MAX - script().byte();
    if (reported > room) g_refused = true;
    fill(buffer, reported < room ? reported : room);
    *length = reported;
    g_reported = reported;
    return 0;
}
size_t bytes_available(void* h) {
    live(h, kConnection);
    return script().u16();
}
int32_t receive_bytes(void* h, const void* bytes, size_t length) {
    live(h, kConnection);
    touch(bytes, length);
    const int32_t r = result();
    note(r);
    return r;
}
int32_t set_trusted_cert_file(void* h, const char* file, const char* company, const char* unit, const char* name) {
    live(h, kConnection);
    for (const char* t : {file, company, unit, name}) touch_text(t);
    return result();
}
int32_t set_trusted_cert(void* h, const void* pem, size_t length, const char* company, const char* unit,
                         const char* name) {
    live(h, kConnection);
    touch(pem, length);
    for (const char* t : {company, unit, name}) touch_text(t);
    return result();
}
int32_t done_handshake(void* h) {
    live(h, kConnection);
    return script().byte() < 64 ? 0 : 1;
}
int32_t shut_down(void* h) {
    live(h, kConnection);
    return result();
}
int32_t error_id(void* e, int32_t* has_arg) {
    live(e, kError);
    const uint8_t b = script().byte();
    *has_arg = b & 1;
    if (b < 64) return 0;
    return b < 128 ? static_cast<int32_t>(script().u16()) : static_cast<int32_t>(script().u16() << 16 | b);
}
void destroy_error(void* e) { live(e, kError)->alive = false; }
// An argument text of any length, or none.
const char* error_arg(void* e) {
    Handle* handle = live(e, kError);
    if (script().byte() < 32) return nullptr;
    handle->error_arg = script().text(3000);
    return handle->error_arg.c_str();
}
int32_t error_code(void* e) {
    live(e, kError);
    return static_cast<int32_t>(script().u16() << 16 | script().u16());
}

TlsInterface& library() {
    static TlsInterface* tls = [] {
        auto* t = new TlsInterface(&g_slot, UT_CRYPTO_RSA_TLS);
        t->DestroyTlsConnection = destroy_connection;
        t->TlsConnectionDoHandshake = do_handshake;
        t->TlsConnectionSetHandshakeTimeout = set_handshake_timeout;
        t->TlsConnectionWrite = write_bytes;
        t->TlsConnectionRead = read_old;
        t->TlsConnectionBytesAvailable = bytes_available;
        t->TlsConnectionReceiveBytes = receive_bytes;
        t->TlsConnectionSetTrustedCertFile = set_trusted_cert_file;
        t->TlsConnectionSetTrustedCert = set_trusted_cert;
        t->TlsConnectionDoneHandshake = done_handshake;
        t->TlsConnectionShutDown = shut_down;
        t->GetTlsErrorId = error_id;
        t->DestroyTlsError = destroy_error;
        t->GetTlsErrorArg = error_arg;
        t->GetTlsErrorCode = error_code;
        t->initialised = 1;
        t->generation = 1;
        return t;
    }();
    return *tls;
}

// Handles stay allocated for the whole input, so a wrapper that passes on a
// freed one is caught by its magic, not by chance.
std::vector<std::unique_ptr<Handle>>& handles() {
    static std::vector<std::unique_ptr<Handle>> all;
    return all;
}

// By the end of an input every wrapper is gone: each handle of the binding
// in use was given back, and the handles can go.
void check_given_back() {
    for (const auto& h : handles())
        if (h->alive && h->generation == library().generation) fail();
    handles().clear();
}
void* make_handle(uint32_t magic) {
    handles().emplace_back(new_handle(magic));
    return handles().back().get();
}

// A channel and its error object over the scripted library.
void make_channel(TlsChannel** channel, TlsErrorInfo** error) {
    const size_t text_size = script().byte() < 128 ? 0 : 1 + script().upto(64);
    *error = new TlsErrorInfo(&library(), make_handle(kError), nullptr, text_size);
    *channel = new TlsChannel(&library(), make_handle(kConnection), *error);
}

// ---- The wrappers alone

void check_text(const char* text, const TlsErrorInfo* error) {
    if (text == nullptr) return;
    if (error == nullptr || strnlen(text, error->text_size) >= error->text_size) fail();
}

void wrapper_ops(int count) {
    TlsChannel* channel = nullptr;
    TlsErrorInfo* error = nullptr;
    make_channel(&channel, &error);
    for (int op = 0; op < count && !script().empty(); ++op) {
        const uint8_t which = script().byte();
        switch (which % 8) {
            case 0: {
                // Exactly the room, so a write past it shows.
                const size_t room = script().u16() % 4096;
                std::unique_ptr<uint8_t[]> buffer(new uint8_t[room > 0 ? room : 1]);
                size_t length = room;
                g_reported = 0;
                const int r = channel->Read(room > 0 ? buffer.get() : nullptr, &length);
                if (length > room) fail();
                if (r != 0 && length != 0) fail();
                if (r == 0 && length != g_reported) fail();
                if (g_reported > room && r != TlsChannel::BAD_LENGTH) fail();
                break;
            }
            case 1: {
                check_text(channel->ErrorText(), error);
                char small[48];
                const size_t size = 1 + script().upto(sizeof small - 1);
                const size_t n = error->CopyText(small, size);
                if (n >= size || strnlen(small, size) != n) fail();
                break;
            }
            case 2: {
                const std::string bytes = script().text(600, true);
                (void)channel->Write(bytes.data(), bytes.size());
                (void)channel->ReceiveBytes(bytes.data(), bytes.size());
                const int r = channel->Write(nullptr, 1);
                if (r != TlsChannel::BAD_LENGTH && r != TlsChannel::NOT_BOUND) fail();
                break;
            }
            case 3:
                channel->SetHandshakeTimeout(1 + script().upto(30));
                (void)channel->DoHandshake();
                (void)channel->DoneHandshake();
                (void)channel->BytesAvailable();
                break;
            case 4: {
                const std::string pem = script().text(300, true);
                (void)channel->SetTrustedCert(pem.data(), pem.size(), "c", nullptr, "n");
                (void)channel->SetTrustedCertFile(which & 8 ? "/none" : nullptr, nullptr, "u", nullptr);
                break;
            }
            case 5:
                // The library is bound again (or let go): what was made
                // under the old binding answers as unbound from now on.
                if (which & 8) library().initialised = 0;
                else ++library().generation;
                if (channel->Read(nullptr, nullptr) != TlsChannel::BAD_LENGTH) fail();
                {
                    size_t length = 1;
                    uint8_t byte = 0;
                    if (channel->Read(&byte, &length) != TlsChannel::NOT_BOUND || length != 0) fail();
                }
                if (channel->ErrorText() != nullptr || error->Text() != nullptr) fail();
                if (library().initialised == 0) {
                    library().initialised = 1;
                    ++library().generation;
                }
                break;
            case 6:
                channel->ShutDown();
                break;
            default:
                // A fresh pair; the old one's handles go back to the library
                // only when it is still their binding's.
                delete channel;
                delete error;
                make_channel(&channel, &error);
                break;
        }
    }
    delete channel;
    delete error;
}

// ---- The stream layer

int g_logging = 0;

int log_text(strm_log_context*, const char* text) {
    if (text == nullptr || strnlen(text, 65536) == 65536) fail();
    return 0;
}
int is_logging(strm_log_context*) { return g_logging; }

fuzz_tcp::World& world() {
    static fuzz_tcp::World w(kRoom, log_text, is_logging);
    return w;
}

// The channel maker: fails when the script says so, else makes the pair on
// the connection.
int scripted_maker(c_strm_env*, c_strm_pconn* pconn, int32_t kind, const a_strm_tls_io* io, char* error,
                   size_t size) {
    if (pconn == nullptr || io == nullptr || error == nullptr || size == 0) fail();
    if (kind < STRM_ENC_ECC_TLS || kind > STRM_ENC_RSA_TLS_FIPS) fail();
    if (script().byte() < 24) return 1;
    make_channel(&pconn->tls_channel, &pconn->tls_error);
    return 0;
}

void check_queued(c_strm_sconn* s) {
    for (c_utils_link* l = s->in_queue.next; l != &s->in_queue; l = l->next) {
        auto* b = static_cast<c_strm_buffer*>(l);
        const uint8_t* p = strm_packet(b);
        const size_t n = strm_block_length(b);
        if (n < 4 || n > kRoom || n != strm_header_length(p)) fail();
    }
}

void stream_ops(uint8_t choices) {
    fuzz_tcp::World& w = world();
    g_logging = choices & 4 ? 1 : 0;
    strm_set_tls_channel_maker(scripted_maker);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    c_strm_tcp_socket_pconn* conn = c_strm_tcp_socket_pconn::create(sv[0], w.port, nullptr, nullptr);
    if (conn == nullptr || conn->register_socket() != STRM_DONE) abort();
    c_strm_sconn* s = w.env->mgr.add_session(conn, w.port, "fuzz", new fuzz_tcp::Quiet(), nullptr);
    if (s == nullptr) abort();
    (void)StrmPollEnv(w.env);
    (void)s->take_event();

    // The set-up with the TLS parameters of the script, then the handshake.
    c_encrypt_level level;
    level.enc_kind = STRM_ENC_ECC_TLS + static_cast<int32_t>(script().upto(2));
    const std::string text = script().text(200);
    level.enc_text = static_cast<char*>(ut_alloc(text.size() + 1));
    memcpy(level.enc_text, text.c_str(), text.size() + 1);
    const int set = StrmSetEncryption(s, &level);
    if (set == 0 && (conn->tls_channel != nullptr || conn->tls_error != nullptr || conn->encrypted != 0)) fail();
    if (set != 0 && conn->tls_channel == nullptr) fail();
    if (set != 0 && !StrmStartEncryption(s) && conn->tls_channel != nullptr) fail();

    // Ciphertext from the peer, in pieces; plain bytes from the library.
    g_refused = false;
    while (!script().empty()) {
        const std::string piece = script().text(2000, true);
        if (piece.empty()) break;
        // A connection that gave up reads no more, or has closed its end.
        if (send(sv[1], piece.data(), piece.size(), MSG_DONTWAIT) != static_cast<ssize_t>(piece.size())) break;
        (void)conn->poll_receive();
        check_queued(s);
        if (g_refused && !conn->failed) fail();
    }
    shutdown(sv[1], SHUT_WR);
    (void)conn->poll_receive();
    check_queued(s);
    if (conn->failed && conn->in_buffer != nullptr) fail();

    s->close(0);
    w.env->mgr.retire(s);
    (void)StrmPollEnv(w.env);
    close(sv[1]);
    strm_set_tls_channel_maker(nullptr);
}

}  // namespace

ZRV_FUZZ_ENTRY(tlsbinding)(const uint8_t* data, size_t size) {
    if (size < 1 || size > 32768) return 0;
    fuzz_script::Script s(data + 1, size - 1);
    g_script = &s;
    const uint8_t choices = data[0];
    library().TlsConnectionRead2 = choices & 1 ? nullptr : read_new;
    if (choices & 2) {
        stream_ops(choices);
        wrapper_ops(64);
    } else {
        wrapper_ops(64);
        stream_ops(choices);
    }
    check_given_back();
    g_script = nullptr;
    return 0;
}

}  // namespace tlsbinding_fuzz

#undef fail
