// The page scramble and the two cipher objects over it and over the built-in
// AES (utils/ut_aes.h).
#include "vostras/db_cipher.h"

#include <cstring>

#include "utils/ut_aes.h"
#include "utils/ut_alloc.h"

// ---- The scramble ----------------------------------------------------------------------------

void DbScrambleBytes(uint8_t* bytes, size_t n, uint32_t m, DbScrambleDirection direction) {
    if (m == 0 || n == 0 || bytes == nullptr) return;
    size_t range = 1;
    while (range < n) range <<= 1;
    const size_t pad = range - n;
    const size_t mask = range - 1;
    uint8_t add = (uint8_t)m;
    const uint8_t step_add = (uint8_t)((m >> 8) | 1);
    int32_t step = (int16_t)(uint16_t)((((m & 0xFF) + (m >> 16)) & 0xFFFF) | 1);
    if (direction == DbScrambleDirection::decrypt) {
        step = -step;
        // Encryption adds add + j * step_add at its j-th of n writes, so the
        // reverse walk starts by taking off the last of them. For ranges of
        // 256 and more, where pages live, 1 - n is pad + 1 (mod 256), the
        // factor files were written with; taken as 1 - n it also inverts
        // short runs and pads of 255 (mod 256), where a factor of 1 did not.
        add = (uint8_t)(step_add * (uint8_t)(1 - n) - add);
    }
    const uint8_t first = bytes[0];
    size_t g = 0;
    for (;;) {
        size_t p = (g + (size_t)(int64_t)step) & mask;
        while (pad > 0 && p >= n) p = (p + (size_t)(int64_t)step) & mask;
        if (p == 0) break;
        bytes[g] = (uint8_t)(bytes[p] + add);
        add = (uint8_t)(add + step_add);
        g = p;
    }
    bytes[g] = (uint8_t)(first + add);
}

void DbScramble(uint8_t* bytes, size_t n, int32_t k) {
    if (k >= 0) {
        DbScrambleBytes(bytes, n, (uint32_t)k, DbScrambleDirection::encrypt);
    } else {
        DbScrambleBytes(bytes, n, 0u - (uint32_t)k, DbScrambleDirection::decrypt);
    }
}

// ---- Cipher objects ---------------------------------------------------------------------------

void* DbPageCipher::operator new(size_t size, const std::nothrow_t&) noexcept { return ut_try_alloc(size); }
void DbPageCipher::operator delete(void* block) noexcept { ut_free(block); }
void DbPageCipher::operator delete(void* block, const std::nothrow_t&) noexcept { ut_free(block); }

DBCryptBlockCypher* DBCryptBlockCypher::Create(uint32_t flags_word) {
    return new (std::nothrow) DBCryptBlockCypher(flags_word);
}

// The key is the sum, so the walk depends on the page; the direction is
// passed apart so that a sum of 0x80000000 still inverts.
void DBCryptBlockCypher::encrypt(uint8_t* region, size_t length, uint32_t parameter) {
    DbScrambleBytes(region, length, parameter + flags_word_, DbScrambleDirection::encrypt);
}

void DBCryptBlockCypher::decrypt(uint8_t* region, size_t length, uint32_t parameter) {
    DbScrambleBytes(region, length, parameter + flags_word_, DbScrambleDirection::decrypt);
}

namespace {

constexpr uint32_t kZeroParameter = 0x3A7C51E9u;

void wipe(void* block, size_t size) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(block);
    while (size-- > 0) *p++ = 0;
}

}  // namespace

void BlockCypher::DeriveKey(const char* key_text, size_t length, uint8_t key[16]) {
    uint8_t accumulator[16] = {};
    for (size_t at = 0; at < length; at += 16) {
        uint8_t piece[16] = {};
        memcpy(piece, key_text + at, length - at < 16 ? length - at : 16);
        for (size_t i = 0; i < 16; ++i) accumulator[i] ^= piece[i];
        a_aes_schedule schedule;
        if (ut_aes_key_expand(&schedule, piece, 128) == 1) ut_aes_encrypt_block(&schedule, accumulator, accumulator);
        ut_aes_key_release(&schedule);
        wipe(piece, sizeof piece);
    }
    memcpy(key, accumulator, 16);
    wipe(accumulator, sizeof accumulator);
}

void BlockCypher::MakeInitialValue(uint32_t parameter, uint8_t iv[16]) {
    if (parameter == 0) parameter = kZeroParameter;
    for (int i = 0; i < 16; ++i) iv[i] = (uint8_t)(parameter >> (8 * (i % 4)));
}

BlockCypher* BlockCypher::Create(const char* key_text) {
    BlockCypher* cipher = new (std::nothrow) BlockCypher();
    if (cipher == nullptr) return nullptr;
    const size_t length = key_text != nullptr ? strlen(key_text) : 0;
    cipher->key_text_ = static_cast<char*>(ut_try_alloc(length + 1));
    cipher->schedule_ = static_cast<a_aes_schedule*>(ut_try_alloc(sizeof(a_aes_schedule)));
    if (cipher->key_text_ == nullptr || cipher->schedule_ == nullptr) {
        delete cipher;
        return nullptr;
    }
    if (length > 0) memcpy(cipher->key_text_, key_text, length);
    cipher->key_text_[length] = '\0';
    cipher->key_length_ = length;
    uint8_t key[16];
    DeriveKey(cipher->key_text_, length, key);
    // 128 bits is always a size the expansion takes.
    (void)ut_aes_key_expand(cipher->schedule_, key, 128);
    wipe(key, sizeof key);
    return cipher;
}

BlockCypher::~BlockCypher() {
    if (schedule_ != nullptr) {
        ut_aes_key_release(schedule_);
        ut_free(schedule_);
    }
    if (key_text_ != nullptr) {
        wipe(key_text_, key_length_);
        ut_free(key_text_);
    }
}

void BlockCypher::encrypt(uint8_t* region, size_t length, uint32_t parameter) {
    uint8_t iv[16];
    MakeInitialValue(parameter, iv);
    (void)ut_aes_encrypt_cbc(schedule_, iv, region, length);
}

void BlockCypher::decrypt(uint8_t* region, size_t length, uint32_t parameter) {
    uint8_t iv[16];
    MakeInitialValue(parameter, iv);
    (void)ut_aes_decrypt_cbc(schedule_, iv, region, length);
}
