// The AES kernel on the processor's AES instructions (see ut_aes_kernels.h).
// Only these functions are compiled for the instructions, and they run only
// after the processor said it has them, so the rest of the library stays
// runnable on any x86-64. Decryption of a chain works on eight blocks at once:
// each block needs only ciphertext, so the rounds of eight blocks overlap.
#include "utils/ut_aes_kernels.h"

#if defined(__x86_64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <immintrin.h>

#define ZRV_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

// Round keys 0 .. Nr of one direction, as the instructions take them.
struct RoundKeys {
    __m128i k[UT_AES_MAX_ROUNDS + 1];
    int rounds;
};

ZRV_AES_TARGET inline void load_keys(RoundKeys* keys, const uint32_t* words, uint32_t rounds) {
    keys->rounds = (int)rounds;
    for (uint32_t r = 0; r <= rounds; ++r) keys->k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * r));
}

ZRV_AES_TARGET inline __m128i encrypt(const RoundKeys& keys, __m128i x) {
    x = _mm_xor_si128(x, keys.k[0]);
    for (int r = 1; r < keys.rounds; ++r) x = _mm_aesenc_si128(x, keys.k[r]);
    return _mm_aesenclast_si128(x, keys.k[keys.rounds]);
}

// The equivalent inverse cipher over the decryption keys, from key Nr down.
ZRV_AES_TARGET inline __m128i decrypt(const RoundKeys& keys, __m128i x) {
    x = _mm_xor_si128(x, keys.k[keys.rounds]);
    for (int r = keys.rounds - 1; r > 0; --r) x = _mm_aesdec_si128(x, keys.k[r]);
    return _mm_aesdeclast_si128(x, keys.k[0]);
}

ZRV_AES_TARGET inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZRV_AES_TARGET inline void store(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

ZRV_AES_TARGET void ni_encrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out) {
    RoundKeys keys;
    load_keys(&keys, schedule->enc, schedule->rounds);
    store(out, encrypt(keys, load(in)));
}

ZRV_AES_TARGET void ni_decrypt_block(const a_aes_schedule* schedule, const uint8_t* in, uint8_t* out) {
    RoundKeys keys;
    load_keys(&keys, schedule->dec, schedule->rounds);
    store(out, decrypt(keys, load(in)));
}

ZRV_AES_TARGET void ni_encrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t blocks) {
    RoundKeys keys;
    load_keys(&keys, schedule->enc, schedule->rounds);
    __m128i chain = load(iv);
    for (size_t i = 0; i < blocks; ++i, data += UT_AES_BLOCK) {
        chain = encrypt(keys, _mm_xor_si128(load(data), chain));
        store(data, chain);
    }
}

// From the front, unlike the portable kernel: each group's ciphertext stays in
// registers until its plaintext is written, so the result is the same in place.
ZRV_AES_TARGET void ni_decrypt_cbc(const a_aes_schedule* schedule, const uint8_t* iv, uint8_t* data, size_t blocks) {
    RoundKeys keys;
    load_keys(&keys, schedule->dec, schedule->rounds);
    const int nr = keys.rounds;
    __m128i previous = load(iv);
    size_t i = 0;
    for (; blocks - i >= 8; i += 8, data += 8 * UT_AES_BLOCK) {
        __m128i c[8], x[8];
        for (int b = 0; b < 8; ++b) {
            c[b] = load(data + b * UT_AES_BLOCK);
            x[b] = _mm_xor_si128(c[b], keys.k[nr]);
        }
        for (int r = nr - 1; r > 0; --r)
            for (int b = 0; b < 8; ++b) x[b] = _mm_aesdec_si128(x[b], keys.k[r]);
        for (int b = 0; b < 8; ++b) x[b] = _mm_aesdeclast_si128(x[b], keys.k[0]);
        store(data, _mm_xor_si128(x[0], previous));
        for (int b = 1; b < 8; ++b) store(data + b * UT_AES_BLOCK, _mm_xor_si128(x[b], c[b - 1]));
        previous = c[7];
    }
    for (; i < blocks; ++i, data += UT_AES_BLOCK) {
        const __m128i c = load(data);
        store(data, _mm_xor_si128(decrypt(keys, c), previous));
        previous = c;
    }
}

constexpr ut_aes_kernel kNi = {ni_encrypt_block, ni_decrypt_block, ni_encrypt_cbc, ni_decrypt_cbc};

}  // namespace

const ut_aes_kernel* ut_aes_ni_kernel() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2") ? &kNi : nullptr;
}

#else

const ut_aes_kernel* ut_aes_ni_kernel() { return nullptr; }

#endif
