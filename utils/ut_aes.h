// The built-in AES block cipher (128-, 192- and 256-bit keys): the key
// schedule, single blocks and CBC in place over whole 16-byte blocks. It is
// crypto kind 1 of the crypto-library registry (ut_crypto.h): the nine
// ut_aes_builtin_* functions take the places of an AES library's entry points
// there, so a caller of kind 1 needs no outside library.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t UT_AES_BLOCK = 16;
constexpr int UT_AES_MAX_ROUNDS = 14;

// Filled by ut_aes_key_expand, only read afterwards. Every word holds four
// state bytes, byte 0 in the low 8 bits, whatever the machine's byte order.
struct a_aes_schedule {
    uint32_t rounds;                                   // Nr: 10, 12 or 14
    uint32_t enc[(UT_AES_MAX_ROUNDS + 1) * 4];         // round keys 0 .. Nr
    uint32_t dec[(UT_AES_MAX_ROUNDS + 1) * 4];         // the same, InvMixColumns on 1 .. Nr-1
};

// 1 when the schedule was built; 0 for a size other than 128, 192 or 256
// bits (the schedule is then not touched).
[[nodiscard]] int ut_aes_key_expand(a_aes_schedule* schedule, const uint8_t* key, uint32_t bits);
// Input and output may be the same block. Both answer 1.
int ut_aes_encrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out);
int ut_aes_decrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out);
// Wipes the round keys: a schedule is as secret as its key.
void ut_aes_key_release(a_aes_schedule* schedule);
// CBC in place over length bytes; the vector is read, never written. 1, or 0
// (data untouched) when the length is 0 or not a multiple of 16.
[[nodiscard]] int ut_aes_encrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data,
                                     size_t length);
[[nodiscard]] int ut_aes_decrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data,
                                     size_t length);

// The key context an AES entry point works on: two words the implementation
// owns between key init and key fini (the built-in one keeps the key copy
// and the schedule there). Start it zeroed.
struct a_aes_key_context {
    void* key;
    void* schedule;
};

// The entry points of an AES library, in the order they are bound.
using ut_aes_key_init_fn = int (*)(a_aes_key_context* context, const uint8_t* key, int32_t bits);
using ut_aes_key_fini_fn = int (*)(a_aes_key_context* context);
using ut_aes_block_fn = int (*)(a_aes_key_context* context, const uint8_t* in, uint8_t* out);
using ut_aes_cbc_fn = int (*)(a_aes_key_context* context, const uint8_t* iv, const uint8_t* in, uint8_t* out,
                              size_t length);
using ut_aes_init_dll_fn = int32_t (*)(int32_t fips);
using ut_aes_fini_dll_fn = void (*)();
using ut_aes_version_fn = int32_t (*)();

// Built-in entry points. Key init: the result of the expansion (1, or 0 for
// an unsupported size), -1 without memory; a key already held by the
// context is wiped and freed first. Key fini wipes and frees both and
// answers 1. The CBC calls copy the input into the output first (unless
// they are the same buffer) and answer 0 for a refused length, with the
// output untouched. A context without a key answers 0 everywhere.
int ut_aes_builtin_key_init(a_aes_key_context* context, const uint8_t* key, int32_t bits);
int ut_aes_builtin_key_fini(a_aes_key_context* context);
int ut_aes_builtin_encrypt_block(a_aes_key_context* context, const uint8_t* in, uint8_t* out);
int ut_aes_builtin_encrypt_cbc(a_aes_key_context* context, const uint8_t* iv, const uint8_t* in, uint8_t* out,
                               size_t length);
int ut_aes_builtin_decrypt_block(a_aes_key_context* context, const uint8_t* in, uint8_t* out);
int ut_aes_builtin_decrypt_cbc(a_aes_key_context* context, const uint8_t* iv, const uint8_t* in, uint8_t* out,
                               size_t length);
int32_t ut_aes_builtin_init_dll(int32_t fips);  // 1
void ut_aes_builtin_fini_dll();
int32_t ut_aes_builtin_version();                // 1
