// The built-in AES: the standard's worked vectors and key expansion, OpenSSL's
// AES as the reference on random keys, blocks and CBC runs, the refused key
// sizes and CBC lengths, and the nine entry points that stand in for an AES
// library (key context, separate or shared buffers, memory failure). The
// portable kernel and the one on the processor's AES instructions each meet
// the same vectors and the same reference.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_alloc_hook.h"
#include "utils/ut_aes.h"
#include "utils/ut_aes_kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "2b7e" gives 0x2b and 0x7e. The bound i + 1 drops a last odd
// digit without a word, and a pair that starts with no hex digit makes std::stoul throw.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back((uint8_t)std::stoul(text.substr(i, 2), nullptr, 16));
    return out;
}

// Keeps the low byte of each draw. The generator comes by reference, so successive calls go on
// along one sequence; adding, removing or reordering calls in a test changes all the data drawn
// after that point.
Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = (uint8_t)rng();
    return b;
}

// Any size other than 128 or 192 falls into the 256-bit case, so callers have to pass one of the
// three real sizes; a wrong one would not be noticed here.
const EVP_CIPHER* evp(size_t bits, bool cbc) {
    switch (bits) {
    case 128: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 192: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    }
}

// OpenSSL's AES without padding: the reference.
Bytes reference(bool encrypt, const Bytes& key, const uint8_t* iv, const Bytes& data) {
    // A null iv picks ECB, which for a single block is the bare cipher; any other iv picks CBC.
    // The key size in bits comes from the length of the key, 24 bytes giving 192.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_CipherUpdate may write up to one block more than it was given, hence the 16 spare bytes.
    // They are cut off again once n and tail are known.
    Bytes out(data.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, evp(key.size() * 8, iv != nullptr), nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    // Has to come after the init call, which sets the context up. With padding left on, encryption
    // would add a whole block to data that already ends on a block boundary, and decryption would
    // look for padding that is not there.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, data.data(), (int)data.size()), 1);
    // Without padding there is nothing left to flush, and the call fails if a partial block
    // remains. The data must therefore be a multiple of 16 bytes long.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize((size_t)(n + tail));
    return out;
}

// Turns the key's length in bytes into the bit count the expansion wants. The check is an EXPECT
// because ASSERT needs a function returning void, so after a failure the caller still goes on with
// the schedule it gets.
a_aes_schedule expand(const Bytes& key) {
    a_aes_schedule s{};
    EXPECT_EQ(ut_aes_key_expand(&s, key.data(), (uint32_t)key.size() * 8), 1);
    return s;
}

}  // namespace

// Runs one key of each size, plus a second one of 128 bits, through both directions. The round
// count is checked as well, because the schedule carries it and the position of the last round key
// depends on it: 10, 12 or 14 for keys of 16, 24 or 32 bytes.
TEST(Aes, StandardVectorsEncryptAndDecrypt) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
        uint32_t rounds;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32", 10},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const a_aes_schedule s = expand(hex(c.key));
        EXPECT_EQ(s.rounds, c.rounds);
        const Bytes plain = hex(c.plain);
        Bytes out(16), back(16);
        EXPECT_EQ(ut_aes_encrypt_block(&s, plain.data(), out.data()), 1);
        EXPECT_EQ(out, hex(c.cipher));
        // Decrypts what the encryption above produced. That output was compared with the
        // standard's ciphertext just before, so a fault shared by both directions cannot cancel
        // itself out.
        EXPECT_EQ(ut_aes_decrypt_block(&s, out.data(), back.data()), 1);
        EXPECT_EQ(back, plain);
        // In place gives the same as separate buffers.
        Bytes same = plain;
        (void)ut_aes_encrypt_block(&s, same.data(), same.data());
        // A kernel that stored output bytes before it had read the whole block would pass with
        // separate buffers and fail here.
        EXPECT_EQ(same, out);
        (void)ut_aes_decrypt_block(&s, same.data(), same.data());
        EXPECT_EQ(same, plain);
    }
}

TEST(Aes, KeyExpansionMatchesTheStandardsWorkedExample) {
    // The last round keys of the standard's key-expansion examples, as bytes.
    struct Case {
        const char* key;
        const char* last_round_key;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "e98ba06f448c773c8ecc720401002202"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "fe4890d1e6188d0b046df344706c631e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const a_aes_schedule s = expand(hex(c.key));
        Bytes last(16);
        // The schedule keeps four 32-bit words per round key, with the first byte of each word in
        // its low bits. Round key r starts at word 4 * r, so with 10 rounds the last one is words
        // 40 to 43, and a word 0xa8f914d0 gives the bytes d0 14 f9 a8.
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 4; ++b) last[4 * i + b] = (uint8_t)(s.enc[4 * s.rounds + i] >> (8 * b));
        EXPECT_EQ(last, hex(c.last_round_key));
        // Round keys 0 and Nr are shared by both directions.
        EXPECT_EQ(std::memcmp(s.dec, s.enc, 16), 0);
        // The keys in between are left out of the comparison; only the first and the last are
        // expected to be equal in the two arrays.
        EXPECT_EQ(std::memcmp(s.dec + 4 * s.rounds, s.enc + 4 * s.rounds, 16), 0);
    }
}

TEST(Aes, AgreesWithOpenSslOnRandomKeysBlocksAndChains) {
    // A fixed seed makes every run draw the same keys and blocks, so a mismatch can be reproduced.
    std::mt19937 rng(20261212);
    for (size_t bits : {128u, 192u, 256u}) {
        for (int round = 0; round < 40; ++round) {
            const Bytes key = random_bytes(rng, bits / 8);
            const a_aes_schedule s = expand(key);
            const Bytes block = random_bytes(rng, 16);
            Bytes out(16);
            (void)ut_aes_encrypt_block(&s, block.data(), out.data());
            ASSERT_EQ(out, reference(true, key, nullptr, block)) << bits;
            (void)ut_aes_decrypt_block(&s, block.data(), out.data());
            // The random block itself is decrypted, not the ciphertext from above. Decryption is
            // thus compared with OpenSSL on its own and does not lean on encryption being right.
            ASSERT_EQ(out, reference(false, key, nullptr, block)) << bits;

            const Bytes iv = random_bytes(rng, 16);
            // Some AES interfaces write the last ciphertext block back as the next vector. This
            // one has to leave the caller's vector alone, and the copy is what shows it after both
            // calls.
            const Bytes iv_before = iv;
            // Between 1 and 64 whole blocks, that is 16 to 1024 bytes. The reference runs without
            // padding and could not take any other kind of length.
            const Bytes plain = random_bytes(rng, 16 * (1 + rng() % 64));
            Bytes data = plain;
            // Works in place and takes the length in bytes. The same buffer then goes through
            // decryption and has to come back as the plain text.
            ASSERT_EQ(ut_aes_encrypt_cbc(&s, iv.data(), data.data(), data.size()), 1);
            ASSERT_EQ(data, reference(true, key, iv.data(), plain)) << bits << " " << plain.size();
            ASSERT_EQ(ut_aes_decrypt_cbc(&s, iv.data(), data.data(), data.size()), 1);
            ASSERT_EQ(data, plain);
            ASSERT_EQ(iv, iv_before);
        }
    }
}

// The kernels this machine can run: the portable one always.
std::vector<std::pair<const char*, const ut_aes_kernel*>> kernels() {
    // A null answer from ut_aes_ni_kernel means this machine cannot run that kernel. The tests
    // then cover the portable one alone and still pass; the name in each pair goes into the
    // failure trace.
    std::vector<std::pair<const char*, const ut_aes_kernel*>> k{{"portable", ut_aes_portable_kernel()}};
    if (ut_aes_ni_kernel() != nullptr) k.emplace_back("instructions", ut_aes_ni_kernel());
    return k;
}

TEST(Aes, EachKernelMeetsTheStandardVectors) {
    const char* const cases[][3] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& [name, k] : kernels()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " " << c[0]);
            // One expansion serves both kernels, so both have to read the same layout of round
            // keys.
            const a_aes_schedule s = expand(hex(c[0]));
            Bytes block = hex(c[1]);
            // Input and output are the same buffer. The ciphertext left there is what
            // decrypt_block then turns back into the plain block.
            k->encrypt_block(&s, block.data(), block.data());
            EXPECT_EQ(block, hex(c[2]));
            k->decrypt_block(&s, block.data(), block.data());
            EXPECT_EQ(block, hex(c[1]));
        }
    }
    // The processor's kernel is the one chosen wherever there is one.
    EXPECT_EQ(ut_aes_chosen_kernel(), ut_aes_ni_kernel() != nullptr ? ut_aes_ni_kernel() : ut_aes_portable_kernel());
}

// Chains of every length around the eight-block groups, in place, against
// OpenSSL; a chain continued in a second call with its last ciphertext block
// as the vector gives the same as one call.
TEST(Aes, EachKernelAgreesWithOpenSslOnChains) {
    // The generator runs on across the kernels, so the second kernel sees other keys and data than
    // the first. Each result is compared with OpenSSL, not with the other kernel's.
    std::mt19937 rng(99);
    for (const auto& [name, k] : kernels()) {
        for (size_t bits : {128u, 192u, 256u}) {
            // From 1 to 40 blocks, every remainder modulo eight comes up five times, with as many
            // as five full groups before it. This covers the passage from grouped blocks to the
            // leftover ones.
            for (size_t blocks = 1; blocks <= 40; ++blocks) {
                SCOPED_TRACE(testing::Message() << name << " " << bits << " bits, " << blocks << " blocks");
                const Bytes key = random_bytes(rng, bits / 8);
                const a_aes_schedule s = expand(key);
                const Bytes iv = random_bytes(rng, 16), iv_before = iv;
                const Bytes plain = random_bytes(rng, 16 * blocks);
                const Bytes cipher = reference(true, key, iv.data(), plain);
                Bytes data = plain;
                // A kernel counts in blocks, while ut_aes_encrypt_cbc counts in bytes. Passing
                // data.size() here would run sixteen times too far.
                k->encrypt_cbc(&s, iv.data(), data.data(), blocks);
                ASSERT_EQ(data, cipher);
                k->decrypt_cbc(&s, iv.data(), data.data(), blocks);
                ASSERT_EQ(data, plain);
                ASSERT_EQ(iv, iv_before);

                const size_t first = blocks / 2;
                // A chain of one block has no first half, and the vector below would then be read
                // from 16 bytes before the start of the ciphertext.
                if (first == 0) continue;
                data = cipher;
                // The vector comes from the untouched cipher, since decrypting in place destroys
                // the ciphertext in data. With 5 blocks, first is 2: the block at offset 16 is the
                // vector and the 3 blocks from offset 32 are decrypted.
                k->decrypt_cbc(&s, cipher.data() + 16 * (first - 1), data.data() + 16 * first, blocks - first);
                // The first half starts the chain, so it takes the original vector. Doing it last
                // shows that neither half needs the other to have been decrypted before.
                k->decrypt_cbc(&s, iv.data(), data.data(), first);
                ASSERT_EQ(data, plain);
            }
        }
    }
}

TEST(Aes, OneBlockChainIsOneBlockOfDataXorVector) {
    const a_aes_schedule s = expand(hex("000102030405060708090a0b0c0d0e0f"));
    const Bytes iv = hex("f0e0d0c0b0a090807060504030201000");
    Bytes data = hex("00112233445566778899aabbccddeeff");
    Bytes mixed(16), expected(16);
    // Has to run before the chain call, which overwrites data in place. The first bytes show the
    // step: 0x00 ^ 0xf0 is 0xf0 and 0x11 ^ 0xe0 is 0xf1.
    for (int i = 0; i < 16; ++i) mixed[i] = data[i] ^ iv[i];
    (void)ut_aes_encrypt_block(&s, mixed.data(), expected.data());
    ASSERT_EQ(ut_aes_encrypt_cbc(&s, iv.data(), data.data(), 16), 1);
    EXPECT_EQ(data, expected);
}

TEST(Aes, RefusesOddKeySizesAndRaggedChainLengths) {
    // The key has 64 bytes, enough for the largest size tried, so even an expansion that wrongly
    // accepted 512 bits would read inside the buffer.
    const Bytes key(64, 0x5a);
    for (uint32_t bits : {0u, 64u, 127u, 129u, 160u, 255u, 257u, 512u}) {
        a_aes_schedule s;
        // Filled with a pattern rather than zeros, so that a refusal that clears the schedule can
        // be told from one that leaves it alone.
        std::memset(&s, 0xee, sizeof s);
        EXPECT_EQ(ut_aes_key_expand(&s, key.data(), bits), 0) << bits;
        // Not touched.
        EXPECT_EQ(s.rounds, 0xeeeeeeeeu) << bits;
        a_aes_key_context ctx{};
        // A size that is not accepted answers 0, while lack of memory answers -1. Neither may
        // leave a pointer in the context.
        EXPECT_EQ(ut_aes_builtin_key_init(&ctx, key.data(), (int32_t)bits), 0) << bits;
        EXPECT_EQ(ctx.key, nullptr);
        EXPECT_EQ(ctx.schedule, nullptr);
    }
    const a_aes_schedule s = expand(hex("000102030405060708090a0b0c0d0e0f"));
    const Bytes iv(16, 1);
    // An empty chain is refused just like one that ends inside a block; 47, for example, is two
    // blocks and 15 bytes. Both directions must answer 0 and leave the data as it was.
    for (size_t length : {0u, 1u, 15u, 17u, 31u, 33u, 47u}) {
        // Exactly the length given, so a reader or writer past it is caught.
        Bytes data(length, 0x42);
        const Bytes before = data;
        EXPECT_EQ(ut_aes_encrypt_cbc(&s, iv.data(), data.data(), length), 0) << length;
        EXPECT_EQ(ut_aes_decrypt_cbc(&s, iv.data(), data.data(), length), 0) << length;
        EXPECT_EQ(data, before);
    }
}

TEST(Aes, ReleaseWipesTheSchedule) {
    a_aes_schedule s = expand(hex("000102030405060708090a0b0c0d0e0f"));
    ut_aes_key_release(&s);
    const a_aes_schedule zero{};
    // The compare runs over the whole struct, so the round count has to be cleared along with the
    // round keys of both directions.
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
}

TEST(AesBuiltin, EntryPointsWorkOnTheirKeyContext) {
    std::mt19937 rng(7);
    for (int32_t bits : {128, 192, 256}) {
        SCOPED_TRACE(bits);
        const Bytes key = random_bytes(rng, (size_t)bits / 8);
        // The context starts out zeroed, so the first key init finds no earlier key or schedule in
        // it.
        a_aes_key_context ctx{};
        ASSERT_EQ(ut_aes_builtin_key_init(&ctx, key.data(), bits), 1);
        ASSERT_NE(ctx.key, nullptr);
        ASSERT_NE(ctx.schedule, nullptr);

        const Bytes block = random_bytes(rng, 16);
        Bytes out(16), back(16);
        EXPECT_EQ(ut_aes_builtin_encrypt_block(&ctx, block.data(), out.data()), 1);
        EXPECT_EQ(out, reference(true, key, nullptr, block));
        EXPECT_EQ(ut_aes_builtin_decrypt_block(&ctx, out.data(), back.data()), 1);
        EXPECT_EQ(back, block);

        // Separate buffers: the input stays as it was.
        const Bytes iv = random_bytes(rng, 16);
        const Bytes plain = random_bytes(rng, 80);
        Bytes in = plain, cipher(80), again(80);
        // Takes the input before the output and the length in bytes; 80 bytes are five blocks.
        EXPECT_EQ(ut_aes_builtin_encrypt_cbc(&ctx, iv.data(), in.data(), cipher.data(), 80), 1);
        EXPECT_EQ(in, plain);
        EXPECT_EQ(cipher, reference(true, key, iv.data(), plain));
        EXPECT_EQ(ut_aes_builtin_decrypt_cbc(&ctx, iv.data(), cipher.data(), again.data(), 80), 1);
        EXPECT_EQ(again, plain);
        // One buffer for both.
        Bytes shared = plain;
        EXPECT_EQ(ut_aes_builtin_encrypt_cbc(&ctx, iv.data(), shared.data(), shared.data(), 80), 1);
        EXPECT_EQ(shared, cipher);
        // A refused length leaves the output as it was.
        Bytes output(40, 0x11);
        // 40 bytes are two and a half blocks. The length has to be checked before anything is
        // copied or encrypted into the output, or the fill pattern would be lost.
        EXPECT_EQ(ut_aes_builtin_encrypt_cbc(&ctx, iv.data(), plain.data(), output.data(), 40), 0);
        EXPECT_EQ(output, Bytes(40, 0x11));

        // A second key replaces the first.
        const Bytes key2 = random_bytes(rng, 16);
        // No key_fini comes between the two keys, so key init itself has to deal with what the
        // context still holds from the first one.
        ASSERT_EQ(ut_aes_builtin_key_init(&ctx, key2.data(), 128), 1);
        EXPECT_EQ(ut_aes_builtin_encrypt_block(&ctx, block.data(), out.data()), 1);
        EXPECT_EQ(out, reference(true, key2, nullptr, block));

        // Clears both pointers as well as giving up the key. The calls below depend on that, as
        // they tell a context without a key by what it holds.
        EXPECT_EQ(ut_aes_builtin_key_fini(&ctx), 1);
        EXPECT_EQ(ctx.key, nullptr);
        EXPECT_EQ(ctx.schedule, nullptr);
        // Without a key nothing is done.
        EXPECT_EQ(ut_aes_builtin_encrypt_block(&ctx, block.data(), out.data()), 0);
        EXPECT_EQ(ut_aes_builtin_decrypt_cbc(&ctx, iv.data(), cipher.data(), again.data(), 80), 0);
        // Ending a context that holds nothing also answers 1, so a caller may do it twice.
        EXPECT_EQ(ut_aes_builtin_key_fini(&ctx), 1);
    }
    EXPECT_EQ(ut_aes_builtin_init_dll(0), 1);
    EXPECT_EQ(ut_aes_builtin_version(), 1);
}

// A successful key init leaves two pointers in the context, key and schedule. When memory runs out
// the answer is -1 and both must be null, so the caller has nothing to give back.
TEST(AesBuiltin, KeyInitWithoutMemoryAnswersMinusOneAndHoldsNothing) {
    const Bytes key(16, 3);
    for (int failures : {1, 2}) {
        a_aes_key_context ctx{};
        // Declared outside the inner block so the result can be checked after the failing
        // allocator has gone out of scope and the normal one is back.
        int r;
        {
            // The first allocation, then both.
            testing_alloc::FailingAllocator fail(failures);
            r = ut_aes_builtin_key_init(&ctx, key.data(), 128);
        }
        EXPECT_EQ(r, -1) << failures;
        EXPECT_EQ(ctx.key, nullptr);
        EXPECT_EQ(ctx.schedule, nullptr);
    }
}
