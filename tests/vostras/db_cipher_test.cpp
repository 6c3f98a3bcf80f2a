// The page ciphers. The scramble: encrypting as the writer does (its own
// form of the walk), decrypting back for every length from 1 to 4096 and
// around every power of two up to 65536, and leaving the bytes past n alone.
// AES: the key derived from a key text as the writer derives it with
// OpenSSL, the initialisation value, pages encrypted as OpenSSL encrypts
// them, and a cipher object that cannot get its memory.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/support/dbfile_fixture.h"
#include "tests/vostras/nth_alloc.h"
#include "utils/ut_aes.h"
#include "vostras/db_cipher.h"

using dbfile_fixture::Bytes;

namespace {

// Keys with every part of m in play: the low byte (first addend), the
// second byte (increment), the high half (step).
constexpr uint32_t kKeys[] = {1, 0x2A, 0x1FF, 0x10000, 0x00350101, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xDEADBEEF};

void expect_round_trip(size_t n, uint32_t m) {
    const Bytes plain = dbfile_fixture::noise(n, (uint32_t)(n * 31 + m));
    Bytes b = plain;
    DbScrambleBytes(b.data(), n, m, DbScrambleDirection::encrypt);
    DbScrambleBytes(b.data(), n, m, DbScrambleDirection::decrypt);
    ASSERT_EQ(b, plain) << "n=" << n << " m=" << m;
}

}  // namespace

TEST(PageScramble, EncryptsAsTheWriterDoes) {
    for (size_t n : {1u, 2u, 3u, 255u, 256u, 257u, 508u, 512u, 4092u, 4096u, 65532u, 65536u}) {
        for (uint32_t m : kKeys) {
            const Bytes plain = dbfile_fixture::noise(n, (uint32_t)n);
            Bytes ours = plain, writer = plain;
            DbScrambleBytes(ours.data(), n, m, DbScrambleDirection::encrypt);
            dbfile_scramble(writer.data(), n, m);
            ASSERT_EQ(ours, writer) << "n=" << n << " m=" << m;
            if (n >= 16) {
                EXPECT_NE(ours, plain);
            }
        }
    }
}

// Short runs and runs whose padding is 255 (mod 256) are the lengths that a
// decryption factor of pad + 1 (or 1 in place of 0) got wrong.
TEST(PageScramble, DecryptsEveryLength) {
    for (size_t n = 1; n <= 4096; ++n)
        for (uint32_t m : {0x00350101u, 0x7FFFFFFFu}) expect_round_trip(n, m);
    for (size_t power = 2; power <= 65536; power *= 2)
        for (size_t n : {power - 1, power, power + 1})
            if (n <= 65536)
                for (uint32_t m : kKeys) expect_round_trip(n, m);
    for (size_t n : {257u, 769u, 4353u}) expect_round_trip(n, 0xAB12);
}

TEST(PageScramble, SignedKeyUndoesItself) {
    for (int32_t k : {1, 77, 0x00350101, INT32_MAX}) {
        const Bytes plain = dbfile_fixture::noise(4092, (uint32_t)k);
        Bytes b = plain;
        DbScramble(b.data(), b.size(), k);
        DbScramble(b.data(), b.size(), -k);
        EXPECT_EQ(b, plain) << k;
    }
    Bytes b = dbfile_fixture::noise(100, 1);
    const Bytes before = b;
    DbScramble(b.data(), b.size(), 0);
    EXPECT_EQ(b, before);
}

TEST(PageScramble, LeavesThePadAlone) {
    Bytes b = dbfile_fixture::noise(4096, 5);
    const Bytes before = b;
    DbScrambleBytes(b.data(), 4092, 0x00350101, DbScrambleDirection::encrypt);
    EXPECT_TRUE(std::equal(b.begin() + 4092, b.end(), before.begin() + 4092));
    EXPECT_FALSE(std::equal(b.begin(), b.begin() + 4092, before.begin()));
}

// A page number and flags word that add up to 0x80000000 have no negative:
// the cipher object passes its direction, so the page still comes back.
TEST(PageScramble, CipherObjectInvertsEverySum) {
    for (uint32_t flags : {0x00000001u, 0x7FFFFFF1u, 0xFFFFFFFFu}) {
        DBCryptBlockCypher* cipher = DBCryptBlockCypher::Create(flags);
        ASSERT_NE(cipher, nullptr);
        for (uint32_t page : {1u, 15u, 0x80000000u - flags, 0u - flags}) {
            const Bytes plain = dbfile_fixture::noise(1020, page);
            Bytes b = plain;
            cipher->encrypt(b.data(), b.size(), page);
            Bytes writer = plain;
            dbfile_scramble(writer.data(), writer.size(), page + flags);
            EXPECT_EQ(b, writer);
            cipher->decrypt(b.data(), b.size(), page);
            EXPECT_EQ(b, plain) << "flags " << flags << " page " << page;
        }
        EXPECT_EQ(cipher->kind(), DB_CIPHER_SCRAMBLE);
        EXPECT_EQ(cipher->regionStart(), 0u);
        delete cipher;
    }
}

TEST(PageAes, DerivesTheKeyAsTheWriter) {
    std::string text;
    while (text.size() < 100) text += "0123456789abcdefghijklmnopqrstuvwxyz";
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 20u, 31u, 32u, 33u, 100u}) {
        uint8_t ours[16];
        BlockCypher::DeriveKey(text.data(), n, ours);
        a_dbfile_layout layout;
        ASSERT_TRUE(dbfile_set_key(&layout, text.substr(0, n).c_str()));
        EXPECT_EQ(0, memcmp(ours, layout.aes_key, 16)) << n;
    }
}

// 20 characters: two pieces, the second padded with 12 zero bytes.
TEST(PageAes, TwentyCharacterKeyFromTwoPieces) {
    const char* text = "twenty characters!!!";
    ASSERT_EQ(strlen(text), 20u);
    auto aes = [](const uint8_t key[16], uint8_t block[16]) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        uint8_t out[32];
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr), 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &n, block, 16), 1);
        memcpy(block, out, 16);
        EVP_CIPHER_CTX_free(ctx);
    };
    uint8_t first[16], second[16] = {}, want[16];
    memcpy(first, text, 16);
    memcpy(second, text + 16, 4);
    memcpy(want, first, 16);
    aes(first, want);
    for (int i = 0; i < 16; ++i) want[i] ^= second[i];
    aes(second, want);
    uint8_t ours[16];
    BlockCypher::DeriveKey(text, 20, ours);
    EXPECT_EQ(0, memcmp(ours, want, 16));
}

TEST(PageAes, InitialValue) {
    uint8_t iv[16];
    BlockCypher::MakeInitialValue(0x01020304, iv);
    for (int i = 0; i < 16; i += 4) EXPECT_EQ(0, memcmp(iv + i, "\x04\x03\x02\x01", 4));
    BlockCypher::MakeInitialValue(0, iv);
    for (int i = 0; i < 16; i += 4) EXPECT_EQ(0, memcmp(iv + i, "\xE9\x51\x7C\x3A", 4));
}

TEST(PageAes, EncryptsAsOpenSsl) {
    BlockCypher* cipher = BlockCypher::Create(dbfile_fixture::kKey);
    ASSERT_NE(cipher, nullptr);
    const a_dbfile_layout layout = dbfile_fixture::make_layout(4096, true, e_dbfile_cipher::aes);
    for (uint32_t parameter : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        for (size_t length : {16u, 496u, 4080u, 65520u}) {
            const Bytes plain = dbfile_fixture::noise(length, parameter);
            Bytes ours = plain, openssl = plain;
            cipher->encrypt(ours.data(), length, parameter);
            ASSERT_TRUE(dbfile_aes_encrypt(layout.aes_key, parameter, openssl.data(), length));
            EXPECT_EQ(ours, openssl) << parameter << " " << length;
            cipher->decrypt(ours.data(), length, parameter);
            EXPECT_EQ(ours, plain);
        }
    }
    EXPECT_EQ(cipher->kind(), DB_CIPHER_AES);
    EXPECT_EQ(cipher->regionStart(), 16u);
    delete cipher;
}

// The object takes three blocks (itself, the key copy, the schedule): each
// failing gives null and leaves nothing behind.
TEST(PageAes, CreationWithoutMemory) {
    int built_at = 0;
    for (int fail = 1; fail < 10 && built_at == 0; ++fail) {
        vostras_test::NthAllocation nth(fail);
        BlockCypher* cipher = BlockCypher::Create("key");
        if (cipher == nullptr) {
            EXPECT_TRUE(nth.reached());
            continue;
        }
        built_at = fail;
        delete cipher;
    }
    EXPECT_EQ(built_at, 4);
    vostras_test::NthAllocation nth(1);
    EXPECT_EQ(DBCryptBlockCypher::Create(1), nullptr);
}
