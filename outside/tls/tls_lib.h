// The interface of the stand-in TLS libraries "libwelmo9.so" (ECC),
// "libsarki9.so" (RSA) and "libsarki9f.so" (RSA in FIPS mode, with AES): the
// entry points the client's crypto registry binds by name. One source serves
// every name; README.md is the contract in words. Handles are opaque; sizes
// are size_t; results are 0 for success unless a line says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct tls_session;
struct tls_connection;
struct tls_error;

// The seven operations the caller hands over with every session. `connection`
// is the I/O context given to CreateTlsConnection; `environment` the
// context given to TlsSessionInit2 (NULL through TlsSessionInit).
struct tls_io {
    int (*write)(void* connection, const void* bytes, size_t length);  // all or fail (nonzero)
    void (*unused1)(void* context);
    void* (*new_block)();             // a 4-byte block
    void (*free_block)(void* block);  // NULL ignored
    void (*unused4)(void* context);
    void (*unused5)(void* context);
    void (*wait)(void* environment, uint32_t milliseconds);  // lets received bytes arrive
};

// Values of CreateTlsSession.
enum : int32_t {
    TLS_KEY_ECC = 1,
    TLS_KEY_RSA = 2,
    TLS_ROLE_SERVER = 1,
    TLS_ROLE_CLIENT = 2,
};

// Results.
enum : int32_t {
    TLS_OK = 0,
    TLS_FAILED = 1,        // the error object tells why
    TLS_BAD_ARGUMENT = 2,
    TLS_NO_PLAIN = 10,     // read: no plain bytes available now
};

// Message ids an error object reports (texts in the client's resources).
enum : int32_t {
    TLS_MSG_LIBRARY = 14900,        // %1 the TLS engine's text
    TLS_MSG_START = 14901,          // %1!d! code
    TLS_MSG_TRUSTED_FILE = 14902,   // %1 file
    TLS_MSG_IDENTITY_FILE = 14903,  // %1 file
    TLS_MSG_VERIFY = 14904,         // %1 reason
    TLS_MSG_IDENTITY = 14905,       // %1 which field
    TLS_MSG_TIMEOUT = 14906,        // %1!d! seconds
    TLS_MSG_SEND = 14907,           // %1!d! code
    TLS_MSG_CLOSED = 14908,         // %1!d! 0
    TLS_MSG_ARGUMENT = 14909,       // %1!d! 0
    TLS_MSG_NOT_READY = 14910,      // %1!d! 0
};

using tls_create_session_fn = tls_session* (*)(int32_t key_type, int32_t role);
using tls_destroy_session_fn = void (*)(tls_session* session);
using tls_session_init_fn = int32_t (*)(tls_session* session, const tls_io* io, tls_error* error);
using tls_session_set_cert_file_fn = int32_t (*)(tls_session* session, const char* certificate_file,
                                                 const char* password, const char* key_file);
using tls_session_get_cert_password_fn = const char* (*)(tls_session* session);
using tls_session_set_init_error_fn = void (*)(tls_session* session, int32_t value);
using tls_session_get_init_error_fn = int32_t (*)(tls_session* session);
using tls_create_connection_fn = tls_connection* (*)(void* io_context, tls_session* session, tls_error* error);
using tls_destroy_connection_fn = void (*)(tls_connection* connection);
using tls_connection_fn = int32_t (*)(tls_connection* connection);
using tls_set_handshake_timeout_fn = void (*)(tls_connection* connection, int32_t seconds);
using tls_write_fn = int32_t (*)(tls_connection* connection, const void* bytes, size_t length);
using tls_read_fn = int32_t (*)(tls_connection* connection, void* buffer, size_t length);
using tls_bytes_available_fn = size_t (*)(tls_connection* connection);
using tls_receive_bytes_fn = int32_t (*)(tls_connection* connection, const void* bytes, size_t length);
using tls_set_trusted_cert_file_fn = int32_t (*)(tls_connection* connection, const char* file, const char* company,
                                                 const char* unit, const char* name);
using tls_set_trusted_cert_fn = int32_t (*)(tls_connection* connection, const void* pem, size_t length,
                                            const char* company, const char* unit, const char* name);
using tls_create_error_fn = tls_error* (*)();
using tls_create_error_with_size_fn = tls_error* (*)(size_t size);
using tls_get_error_id_fn = int32_t (*)(tls_error* error, int32_t* has_arg);
using tls_destroy_error_fn = void (*)(tls_error* error);
using tls_get_error_arg_fn = const char* (*)(tls_error* error);
using tls_get_error_code_fn = int32_t (*)(tls_error* error);
using tls_init_dll_fn = int32_t (*)(int32_t fips);
using tls_fini_dll_fn = void (*)();
using tls_version_fn = int32_t (*)();
using tls_read2_fn = int32_t (*)(tls_connection* connection, void* buffer, size_t* length);
using tls_session_init2_fn = int32_t (*)(tls_session* session, const tls_io* io, tls_error* error,
                                         void* environment);

// AES (the FIPS library): the key context is two words the library owns
// between key init and key fini.
struct tls_aes_key {
    void* encrypt;
    void* decrypt;
};

}  // extern "C"
