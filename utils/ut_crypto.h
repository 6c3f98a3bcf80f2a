// The crypto-library registry: the four kinds of crypto library (1 the
// built-in AES of ut_aes.h, 2 "libwelmo9.so" ECC TLS, 3 "libsarki9.so" RSA
// TLS, 4 "libsarki9f.so" RSA TLS in FIPS mode with its AES), each loaded
// once and bound once however many users acquire it, and unloaded when the
// last one lets go. The interfaces bind the libraries' entry points by name;
// a TLS session makes the channels and error objects of ut_tls.h. The stream
// layer acquires a kind for its first TLS session and releases it with the
// environment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_aes.h"
#include "utils/ut_base.h"
#include "utils/ut_tls.h"

class UTMsgCatalog;

enum : int32_t {
    UT_CRYPTO_AES = 1,
    UT_CRYPTO_ECC_TLS = 2,
    UT_CRYPTO_RSA_TLS = 3,
    UT_CRYPTO_RSA_TLS_FIPS = 4,
};

// Answered by every wrapper whose library is not bound.
constexpr int UT_TLS_NOT_BOUND = TlsChannel::NOT_BOUND;

// One process-wide record per kind.
struct a_crypto_lib {
    void* handle;       // NULL when not loaded
    const char* file;   // NULL for kind 1
    int32_t kind;
    int32_t loaded;
    int32_t count;
    int32_t version;    // the library's GetDllVersionNumber
};

// Base of the interfaces: the slot, a use count and whether Bind succeeded.
class GenericInterface : public c_utils_base {
public:
    explicit GenericInterface(a_crypto_lib* slot) : lib(slot) {}
    GenericInterface(const GenericInterface&) = delete;
    GenericInterface& operator=(const GenericInterface&) = delete;
    virtual ~GenericInterface() = default;
    // True when every needed entry point was bound and the library accepted
    // its start. A failed Bind leaves no entry point set.
    virtual bool Bind() = 0;
    virtual void Unbind() {}

    a_crypto_lib* lib;
    int32_t count = 0;
    int32_t initialised = 0;
    // Raised at every successful bind: handles made under an earlier binding
    // belong to a library instance that is gone and are never passed on.
    uint32_t generation = 0;
};

// The TLS library's entry points (opaque handles as void*).
class TlsInterface : public GenericInterface {
public:
    TlsInterface(a_crypto_lib* slot, int32_t kind_) : GenericInterface(slot), kind(kind_) {}
    bool Bind() override;
    void Unbind() override;

    void* (*CreateTlsSession)(int32_t, int32_t) = nullptr;
    void (*DestroyTlsSession)(void*) = nullptr;
    int32_t (*TlsSessionInit)(void*, const void*, void*) = nullptr;
    int32_t (*TlsSessionSetCertFile)(void*, const char*, const char*, const char*) = nullptr;
    const char* (*TlsSessionGetCertPassword)(void*) = nullptr;
    void (*TlsSessionSetInitError)(void*, int32_t) = nullptr;
    int32_t (*TlsSessionGetInitError)(void*) = nullptr;
    void* (*CreateTlsConnection)(void*, void*, void*) = nullptr;
    void (*DestroyTlsConnection)(void*) = nullptr;
    int32_t (*TlsConnectionDoHandshake)(void*) = nullptr;
    void (*TlsConnectionSetHandshakeTimeout)(void*, int32_t) = nullptr;
    int32_t (*TlsConnectionWrite)(void*, const void*, size_t) = nullptr;
    int32_t (*TlsConnectionRead)(void*, void*, size_t) = nullptr;
    size_t (*TlsConnectionBytesAvailable)(void*) = nullptr;
    int32_t (*TlsConnectionReceiveBytes)(void*, const void*, size_t) = nullptr;
    int32_t (*TlsConnectionSetTrustedCertFile)(void*, const char*, const char*, const char*, const char*) = nullptr;
    int32_t (*TlsConnectionSetTrustedCert)(void*, const void*, size_t, const char*, const char*, const char*) = nullptr;
    int32_t (*TlsConnectionDoneHandshake)(void*) = nullptr;
    int32_t (*TlsConnectionShutDown)(void*) = nullptr;
    void* (*CreateTlsError2)() = nullptr;
    void* (*CreateTlsErrorWithSize2)(size_t) = nullptr;
    int32_t (*GetTlsErrorId)(void*, int32_t*) = nullptr;
    void (*DestroyTlsError)(void*) = nullptr;
    const char* (*GetTlsErrorArg)(void*) = nullptr;
    int32_t (*GetTlsErrorCode)(void*) = nullptr;
    int32_t (*InitTlsDLL)(int32_t) = nullptr;
    void (*FiniTlsDLL)() = nullptr;
    int32_t (*GetDllVersionNumber)() = nullptr;
    // Optional.
    int32_t (*TlsConnectionRead2)(void*, void*, size_t*) = nullptr;
    int32_t (*TlsSessionInit2)(void*, const void*, void*, void*) = nullptr;

    int32_t kind;

private:
    void clear();
};

class AesInterface : public GenericInterface {
public:
    using GenericInterface::GenericInterface;
    bool Bind() override;
    void Unbind() override;

    ut_aes_key_init_fn AESKeyInit = nullptr;
    ut_aes_key_fini_fn AESKeyFini = nullptr;
    ut_aes_block_fn AESEncryptBlock = nullptr;
    ut_aes_cbc_fn AESEncryptCBC = nullptr;
    ut_aes_block_fn AESDecryptBlock = nullptr;
    ut_aes_cbc_fn AESDecryptCBC = nullptr;
    ut_aes_init_dll_fn AESInitDLL = nullptr;
    ut_aes_fini_dll_fn AESFiniDLL = nullptr;
    ut_aes_version_fn GetDllVersionNumber = nullptr;

private:
    void clear();
};

// Loads and binds the kind (1 to 4) for one more user: true when it is
// ready. A library that cannot be found or loaded, lacks an entry point or
// refuses to start leaves the kind as it was before.
[[nodiscard]] bool ut_crypto_acquire(int32_t kind);
// Undoes one acquire; at the last the interfaces are unbound and the library
// unloaded. A kind that is not loaded is left alone.
void ut_crypto_release(int32_t kind);
// The library file of the kind; NULL for kind 1 and unknown kinds.
const char* ut_crypto_lib_name(int32_t kind);
// Whether the kind's library is loaded (kind 1: acquired).
bool ut_crypto_is_loaded(int32_t kind);
// The registry's records, for the kinds 1 to 4 (NULL otherwise).
const a_crypto_lib* ut_crypto_slot(int32_t kind);
TlsInterface* ut_crypto_tls_interface(int32_t kind);   // kinds 2, 3, 4
AesInterface* ut_crypto_aes_interface(int32_t kind);   // kinds 1, 4

// A reference-counted TLS session of one kind; create it after acquiring the
// kind and release the kind after deleting it.
class TlsSession : public c_utils_refobj {
public:
    // The library's session for the two values (key type, role).
    TlsSession(int32_t kind, int32_t first, int32_t second);
    ~TlsSession() override;

    // Hands the library the seven-entry I/O table and the context of its
    // wait entry; 0 when it accepted them.
    int Init(const void* io, TlsErrorInfo* error, void* context);
    // Nonzero when the session cannot be used.
    int GetInitError();
    void SetInitError();
    // A new error object (NULL when the library is not bound or gives none).
    TlsErrorInfo* CreateError(UTMsgCatalog* catalog);
    TlsErrorInfo* CreateErrorWithSize(UTMsgCatalog* catalog, size_t size);
    // A new channel over the I/O context (NULL when the library gives none).
    TlsChannel* CreateChannel(void* io_context, TlsErrorInfo* error);
    // The session's own certificate: file, password, key file (the first
    // word of key_file; NULL: the key is in the certificate file).
    int SetCertFile(const char* file, const char* password, const char* const* key_file);
    const char* GetCertPassword();
    int32_t kind() const { return kind_; }

    void* handle = nullptr;
    TlsInterface* tls = nullptr;

private:
    bool live() const;

    int32_t kind_;
    uint32_t generation_ = 0;
};

// An AES key of an AES kind (1 or 4). It holds the kind acquired while it
// lives, so the library cannot go away under it; every call answers 0 when
// the kind could not be had.
class AesKey : public c_utils_base {
public:
    explicit AesKey(int32_t kind);
    AesKey(const AesKey&) = delete;
    AesKey& operator=(const AesKey&) = delete;
    ~AesKey();

    int KeyInit(const uint8_t* key, int32_t bits);
    int KeyFini();
    int EncryptBlock(const uint8_t* in, uint8_t* out);
    int EncryptCBC(const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length);
    int DecryptBlock(const uint8_t* in, uint8_t* out);
    int DecryptCBC(const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t length);

private:
    bool ready() const;

    int32_t kind_;
    bool acquired_ = false;
    AesInterface* aes_ = nullptr;
    a_aes_key_context context_{};
};

// The TLS set-up of one connection, for the stream layer's channel maker.
// The session of the kind lives in *session (the environment's reference):
// when there is none yet, the kind is acquired and a client session made
// for it (key type 1 for kind 2, 2 otherwise) and started with the I/O
// table and the environment; a session that cannot start is given up again
// with its kind, so a later connection tries afresh. Then an error object
// (texts through the catalogue) and a channel over io_context are made
// into *error and *channel. 0 on success; nonzero otherwise, with the
// library's text in the buffer when it gave one and an empty text when the
// library could not be had at all.
[[nodiscard]] int ut_tls_connection_setup(c_utils_refobj** session, int32_t kind, const void* io, void* environment,
                                          void* io_context, UTMsgCatalog* catalog, TlsChannel** channel,
                                          TlsErrorInfo** error, char* text, size_t size);
