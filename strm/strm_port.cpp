// The base behaviour of ports and physical connections, and peer address
// records; see strm_port.h.
#include "strm/strm_port.h"

#include <cstdint>
#include <cstring>

#include "strm/strm_shm.h"
#include "utils/ut_alloc.h"

uint8_t* strm_make_peer_address(uint8_t link_type, const char* text) {
    size_t n = text != nullptr ? strlen(text) : 0;
    if (n > UINT8_MAX) return nullptr;
    // The three extra bytes are the link type, the length and the closing NUL. A 5-byte text takes
    // 8 bytes, with the NUL at index 7.
    auto* record = static_cast<uint8_t*>(ut_try_alloc(n + 3));
    if (record == nullptr) return nullptr;
    record[0] = link_type;
    record[1] = (uint8_t)n;
    if (n > 0) memcpy(record + 2, text, n);
    record[n + 2] = 0;
    return record;
}

size_t strm_peer_address_size(const uint8_t* record) { return record != nullptr ? (size_t)record[1] + 3 : 0; }

uint8_t* strm_copy_peer_address(const uint8_t* record) {
    if (record == nullptr) return nullptr;
    return static_cast<uint8_t*>(ut_memdup(record, strm_peer_address_size(record)));
}

void strm_peer_address_text(const uint8_t* record, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    size_t n = record != nullptr ? record[1] : 0;
    // size is at least 1 here, so size - 1 can't wrap. A 10-byte text in a 4-byte buffer is cut to
    // 3 bytes and the NUL.
    if (n > size - 1) n = size - 1;
    if (n > 0) memcpy(buffer, record + 2, n);
    buffer[n] = '\0';
}

int strm_is_tcp_link(uint8_t link_type) { return link_type == STRM_LINK_TCPIP; }

void c_strm_port::address_text(const uint8_t*, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

// INT64_MAX never wins the minimum in a_strm_port_set::next_timeout, so a port that keeps this
// default asks for no service time.
int64_t c_strm_port::next_timeout() { return INT64_MAX; }

c_strm_pconn::~c_strm_pconn() {
    delete tls_channel;
    delete tls_error;
    ut_free(peer_address);
    ut_free(server_name);
    set_log(nullptr);
    unlink();
}

void c_strm_pconn::set_log(strm_log_context* context) {
    // The new reference is taken before the old one is dropped. Setting the context already held
    // would otherwise risk releasing its last reference first.
    if (context != nullptr) context->addRef();
    if (log != nullptr) log->release();
    log = context;
}

int set_name(c_strm_pconn* pconn, const char* text) {
    // The old name is freed before the text is read, so text must not point into server_name.
    ut_free(pconn->server_name);
    pconn->server_name = nullptr;
    if (text == nullptr) return 1;
    size_t n = strlen(text);
    pconn->server_name = static_cast<char*>(ut_memdup(text, n + 1));
    return pconn->server_name != nullptr;
}

// The shared-memory link is there while the stream layer runs.
void strm_transports_start() { strm_shm_install(); }
void strm_transports_stop() { strm_set_shm_port_factory(nullptr); }
