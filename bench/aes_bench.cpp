// Throughput of the built-in AES in CBC over 64 KiB beside OpenSSL's AES in
// the same run (both use the processor's AES instructions where it has them),
// encrypting and decrypting, with 128- and 256-bit keys.
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "utils/ut_aes.h"

namespace {

// Both run functions draw key, IV and data from the same fixed seeds, so the two ciphers start
// from equal inputs. The BM_ functions each bind a key size and a direction, and the ratio entries
// at the end pair them by name. The buffer is 65536 bytes, 4096 whole AES blocks, which lets CBC
// run without padding.
constexpr size_t kBytes = 64 * 1024;

// The standard fixes mt19937's sequence, so a seed gives the same bytes on each run; each 32-bit
// draw is cut to its low byte.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = (uint8_t)rng();
    return b;
}

void run_builtin(benchmark::State& state, uint32_t bits, bool encrypt) {
    const std::vector<uint8_t> key = random_bytes(bits / 8, 1);
    const std::vector<uint8_t> iv = random_bytes(16, 2);
    std::vector<uint8_t> data = random_bytes(kBytes, 3);
    a_aes_schedule schedule;
    // An error set before the loop makes it run zero times, so a failed key expansion is not
    // timed.
    if (ut_aes_key_expand(&schedule, key.data(), bits) != 1) state.SkipWithError("key");
    for (auto _ : state) {
        // Works in place: each pass takes the previous pass's output as its input.
        const int r = encrypt ? ut_aes_encrypt_cbc(&schedule, iv.data(), data.data(), data.size())
                              : ut_aes_decrypt_cbc(&schedule, iv.data(), data.data(), data.size());
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void run_openssl(benchmark::State& state, uint32_t bits, bool encrypt) {
    const std::vector<uint8_t> key = random_bytes(bits / 8, 1);
    const std::vector<uint8_t> iv = random_bytes(16, 2);
    std::vector<uint8_t> data = random_bytes(kBytes, 3);
    // EVP_CipherUpdate may write up to one block more than its input.
    std::vector<uint8_t> out(kBytes + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = bits == 128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    for (auto _ : state) {
        int n = 0;
        // Setting the IV again restarts the chain on each pass. Passing the key as well puts
        // OpenSSL's key setup inside the timed loop, while run_builtin expands its key beforehand.
        if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) break;
        // No final call follows, and with padding on, a decrypting update would hold back the last
        // block.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), (int)data.size());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_builtin_cbc128_encrypt(benchmark::State& s) { run_builtin(s, 128, true); }
void BM_openssl_cbc128_encrypt(benchmark::State& s) { run_openssl(s, 128, true); }
void BM_builtin_cbc128_decrypt(benchmark::State& s) { run_builtin(s, 128, false); }
void BM_openssl_cbc128_decrypt(benchmark::State& s) { run_openssl(s, 128, false); }
void BM_builtin_cbc256_encrypt(benchmark::State& s) { run_builtin(s, 256, true); }
void BM_openssl_cbc256_encrypt(benchmark::State& s) { run_openssl(s, 256, true); }
void BM_builtin_cbc256_decrypt(benchmark::State& s) { run_builtin(s, 256, false); }
void BM_openssl_cbc256_decrypt(benchmark::State& s) { run_openssl(s, 256, false); }

}  // namespace

BENCHMARK(BM_builtin_cbc128_encrypt);
BENCHMARK(BM_openssl_cbc128_encrypt);
BENCHMARK(BM_builtin_cbc128_decrypt);
BENCHMARK(BM_openssl_cbc128_decrypt);
BENCHMARK(BM_builtin_cbc256_encrypt);
BENCHMARK(BM_openssl_cbc256_encrypt);
BENCHMARK(BM_builtin_cbc256_decrypt);
BENCHMARK(BM_openssl_cbc256_decrypt);
ZRV_BENCH_RATIO(enc128, "BM_builtin_cbc128_encrypt", "BM_openssl_cbc128_encrypt");
ZRV_BENCH_RATIO(dec128, "BM_builtin_cbc128_decrypt", "BM_openssl_cbc128_decrypt");
ZRV_BENCH_RATIO(enc256, "BM_builtin_cbc256_encrypt", "BM_openssl_cbc256_encrypt");
ZRV_BENCH_RATIO(dec256, "BM_builtin_cbc256_decrypt", "BM_openssl_cbc256_decrypt");

ZRV_BENCH_MAIN()
