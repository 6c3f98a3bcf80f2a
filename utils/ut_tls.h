// The TLS wrappers through which the stream layer drives a TLS connection: a
// channel over one physical connection and the error object whose text
// tells why a call failed. A TLS session (ut_crypto.h) makes both and gives
// them the bound library's handles; a physical connection owns and deletes
// them. Without a bound library (default-constructed, as the stream tests
// use them) every operation answers as an unbound library does (11).
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

class TlsInterface;
class UTMsgCatalog;

// The outside error object of a TLS session and its text buffer.
class TlsErrorInfo : public c_utils_base {
public:
    static constexpr size_t TEXT_SIZE = 1024;

    TlsErrorInfo() = default;
    // Takes over the library's error handle; the text buffer holds size bytes.
    TlsErrorInfo(TlsInterface* tls, void* handle, UTMsgCatalog* catalog, size_t size = TEXT_SIZE);
    TlsErrorInfo(const TlsErrorInfo&) = delete;
    TlsErrorInfo& operator=(const TlsErrorInfo&) = delete;
    virtual ~TlsErrorInfo();

    // The error's text, formatted from its message id and argument; empty
    // when the library reports no error, null when it is not bound.
    const char* Text();
    // The same text into the caller's buffer, cut to fit and terminated; its
    // length (0 for none).
    size_t CopyText(char* buffer, size_t size);

    void* handle = nullptr;
    TlsInterface* tls = nullptr;
    UTMsgCatalog* catalog = nullptr;
    char* text = nullptr;  // owned
    size_t text_size = 0;

private:
    bool bound() const;
    uint32_t generation_ = 0;  // of the binding that made the handle
};

// One TLS connection over a physical connection.
class TlsChannel : public c_utils_base {
public:
    static constexpr int NO_PLAIN_BYTES = 10;
    static constexpr int NOT_BOUND = 11;
    // The library broke its contract: it reported more bytes than the
    // buffer holds, or was handed no buffer for a length.
    static constexpr int BAD_LENGTH = 12;

    TlsChannel() = default;
    // Takes over the library's connection handle; the error object stays the
    // caller's.
    TlsChannel(TlsInterface* tls, void* handle, TlsErrorInfo* error);
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;
    virtual ~TlsChannel();

    // Nonzero once the handshake is complete.
    virtual int DoneHandshake();
    // Encrypts and sends the bytes (through the connection's blocking
    // write); 0 when all were accepted.
    virtual int Write(const void* bytes, size_t length);
    // Hands received ciphertext to the library; 0 when accepted.
    virtual int ReceiveBytes(const void* bytes, size_t length);
    // Plain bytes into the buffer: *length holds the room on entry and the
    // bytes delivered on return. 0 delivered, 10 none available now, any
    // other value an error (then nothing was delivered).
    virtual int Read(void* buffer, size_t* length);
    // The text of the last error; null when there is none.
    virtual const char* ErrorText();
    // The longest the handshake may take, in seconds.
    virtual void SetHandshakeTimeout(int seconds);
    // Runs the handshake to its end: 0 when it succeeded.
    virtual int DoHandshake();
    // The trusted certificates and the identity the server must show
    // (company, unit, name): 0 when accepted.
    virtual int SetTrustedCertFile(const char* file, const char* company, const char* unit, const char* name);
    // Ends the TLS stream (close notice to the peer).
    virtual void ShutDown();
    // Plain bytes the library holds ready (0 when not bound).
    size_t BytesAvailable();
    // Trusted certificates from memory (PEM), with the identity as above.
    int SetTrustedCert(const void* pem, size_t length, const char* company, const char* unit, const char* name);

    void* handle = nullptr;
    TlsErrorInfo* error = nullptr;  // not owned
    TlsInterface* tls = nullptr;

protected:
    bool bound() const;

private:
    uint32_t generation_ = 0;  // of the binding that made the handle
};
