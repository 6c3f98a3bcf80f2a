// The TLS session wrappers through which the stream layer drives a TLS
// connection. The crypto-library binding owns them and gives them their
// handles and operations; what the stream layer relies on here is that a
// physical connection can own and delete them and move bytes through a
// channel. The base operations answer as an unbound library does (11).
#pragma once
#include <cstddef>

#include "utils/ut_base.h"

// The outside error object of a TLS session and its text buffer.
class TlsErrorInfo : public c_utils_base {
public:
    virtual ~TlsErrorInfo() = default;
};

// One TLS connection over a physical connection.
class TlsChannel : public c_utils_base {
public:
    static constexpr int NOT_BOUND = 11;
    static constexpr int NO_PLAIN_BYTES = 10;

    virtual ~TlsChannel() = default;
    // Nonzero once the handshake is complete.
    virtual int DoneHandshake() { return 0; }
    // Encrypts and sends the bytes (through the connection's blocking
    // write); 0 when all were accepted.
    virtual int Write(const void*, size_t) { return NOT_BOUND; }
    // Hands received ciphertext to the library; 0 when accepted.
    virtual int ReceiveBytes(const void*, size_t) { return NOT_BOUND; }
    // Plain bytes into the buffer: *length holds the room on entry and the
    // bytes delivered on return. 0 delivered, 10 none available now, any
    // other value an error.
    virtual int Read(void*, size_t* length) {
        *length = 0;
        return NOT_BOUND;
    }
    // The text of the last error; null when there is none.
    virtual const char* ErrorText() { return nullptr; }
    // The longest the handshake may take, in seconds.
    virtual void SetHandshakeTimeout(int) {}
    // Runs the handshake to its end: 0 when it succeeded.
    virtual int DoHandshake() { return NOT_BOUND; }
    // The trusted certificates and the identity the server must show
    // (company, unit, name): 0 when accepted.
    virtual int SetTrustedCertFile(const char*, const char*, const char*, const char*) { return NOT_BOUND; }
};
