// The page rules of database files beside the baselines that do the same
// work elsewhere, in the same run: the page checksum beside zlib's crc32
// (reported in bytes per second), the AES page cipher beside OpenSSL's
// EVP AES-128-CBC over the same region, page expansion beside zlib's
// inflate of the same pages deflated by zlib, and the page scramble beside
// memcpy of the same bytes. The pages are the writer's sample pages of
// 4096 bytes (tests/support/dbfile_fixture.h).
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bench/bench_ratio.h"
#include "tests/support/dbfile_fixture.h"
#include "vostras/db_cipher.h"
#include "vostras/db_compress.h"
#include "vostras/db_crc.h"

using namespace dbfile_fixture;

namespace {

// 65536 bytes per pass. Both checksum benchmarks fill them with noise of seed 1, so they run over
// the same data; a change of size or seed has to reach both.
constexpr size_t kCrcBytes = 64 * 1024;
constexpr uint32_t kPage = 4096;

void BM_crc_page_checksum(benchmark::State& state) {
    const Bytes data = noise(kCrcBytes, 1);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeCrc32(data.data(), data.size()));
    state.SetBytesProcessed((int64_t)(state.iterations() * kCrcBytes));
}

void BM_crc_zlib(benchmark::State& state) {
    const Bytes data = noise(kCrcBytes, 1);
    // The 0 is crc32's starting value, so each pass computes a fresh checksum instead of
    // continuing the last one.
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), (uInt)data.size()));
    state.SetBytesProcessed((int64_t)(state.iterations() * kCrcBytes));
}

// The AES region of a 4096-byte page with checksums: 4080 bytes.
constexpr size_t kAesRegion = kPage - 16;

// Works in place: each pass takes the previous pass's output as its input, under the next page
// number. The decrypt run therefore starts from noise, not from encrypted data, which is enough
// for timing because the result is not compared with anything.
void run_page_aes(benchmark::State& state, bool encrypt) {
    BlockCypher* cipher = BlockCypher::Create(kKey);
    Bytes region = noise(kAesRegion, 2);
    uint32_t page = 1;
    for (auto _ : state) {
        if (encrypt) cipher->encrypt(region.data(), region.size(), page++);
        else cipher->decrypt(region.data(), region.size(), page++);
        benchmark::DoNotOptimize(region.data());
    }
    delete cipher;
    state.SetBytesProcessed((int64_t)(state.iterations() * kAesRegion));
}

void run_openssl_cbc(benchmark::State& state, bool encrypt) {
    a_dbfile_layout layout = make_layout(kPage, true, e_dbfile_cipher::aes);
    // The 16 spare bytes are one AES block, the most that an EVP update may write beyond its input
    // length.
    Bytes region = noise(kAesRegion, 2), out(kAesRegion + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {};
    for (auto _ : state) {
        int n = 0;
        // Key and IV are given again for each region, so every pass starts a new CBC chain and
        // this set-up is part of the measured time. The layout above is built only for its
        // aes_key.
        if (EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, layout.aes_key, iv, encrypt ? 1 : 0) != 1) break;
        // Without padding the single update handles the whole region, 4080 = 255 * 16 bytes, and
        // no final call is needed. With padding on, decryption would hold back the last block. A
        // region that is not a multiple of 16 would break this.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, region.data(), (int)region.size());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)(state.iterations() * kAesRegion));
}

void BM_aes_page_encrypt(benchmark::State& s) { run_page_aes(s, true); }
void BM_aes_openssl_encrypt(benchmark::State& s) { run_openssl_cbc(s, true); }
void BM_aes_page_decrypt(benchmark::State& s) { run_page_aes(s, false); }
void BM_aes_openssl_decrypt(benchmark::State& s) { run_openssl_cbc(s, false); }

// The sample pages that compress (not the page of noise).
std::vector<Bytes> compressible_pages(const a_dbfile_layout& layout) {
    std::vector<Bytes> pages;
    // Pages are left out by their exact names in the fixture: a page of noise renamed there would
    // slip into both expansion benchmarks.
    for (const SamplePage& p : sample_pages(layout, 0, 1))
        if (p.name != "full noise" && p.name != "table of noise") pages.push_back(p.logical);
    return pages;
}

void BM_expand_pages(benchmark::State& state) {
    const a_dbfile_layout layout = make_layout(kPage, false, e_dbfile_cipher::none);
    std::vector<Bytes> stored;
    for (const Bytes& p : compressible_pages(layout)) stored.push_back(stored_page(layout, p));
    DbPageFormat format;
    format.page_size = kPage;
    format.usable_page_size = layout.usable_size();
    format.compressed = 1;
    Bytes page(kPage);
    for (auto _ : state) {
        for (const Bytes& s : stored) {
            // The page is expanded in its own buffer, which overwrites the stored bytes, so they
            // are copied in afresh before each expansion. The copy is inside the measured time.
            memcpy(page.data(), s.data(), s.size());
            if (!DbExpandPage(format, page.data(), 0, (uint32_t)s.size(), 1)) state.SkipWithError("expansion");
            benchmark::DoNotOptimize(page.data());
        }
    }
    // Counts expanded bytes, not stored ones: ten pages a pass would count as 40960 however small
    // they were stored. The inflate baseline counts the same way, which keeps the two rates
    // comparable.
    state.SetBytesProcessed((int64_t)(state.iterations() * stored.size() * kPage));
}

void BM_zlib_inflate_pages(benchmark::State& state) {
    const a_dbfile_layout layout = make_layout(kPage, false, e_dbfile_cipher::none);
    std::vector<Bytes> deflated;
    for (const Bytes& p : compressible_pages(layout)) {
        // compressBound gives the largest size the deflated page can need; compress2 then sets n
        // to the size really used, and the buffer is cut to it.
        uLongf n = compressBound(kPage);
        Bytes d(n);
        compress2(d.data(), &n, p.data(), kPage, Z_DEFAULT_COMPRESSION);
        d.resize(n);
        deflated.push_back(d);
    }
    Bytes page(kPage);
    for (auto _ : state) {
        for (const Bytes& d : deflated) {
            // uncompress reads n as the room in the buffer and overwrites it with the length
            // produced, so it is set again for each page.
            uLongf n = kPage;
            if (uncompress(page.data(), &n, d.data(), d.size()) != Z_OK) state.SkipWithError("inflate");
            benchmark::DoNotOptimize(page.data());
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * deflated.size() * kPage));
}

// The scramble's region of a 4096-byte page with checksums.
constexpr size_t kScrambleBytes = kPage - 4;

void BM_scramble_page(benchmark::State& state) {
    Bytes page = noise(kScrambleBytes, 3);
    uint32_t m = 0x00350101;
    for (auto _ : state) {
        // Scrambles in place with a different m each pass, so the input is the previous output;
        // the cost of the noise is paid once, before the loop.
        DbScrambleBytes(page.data(), page.size(), m++, DbScrambleDirection::encrypt);
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kScrambleBytes));
}

void BM_scramble_memcpy(benchmark::State& state) {
    const Bytes page = noise(kScrambleBytes, 3);
    Bytes out(kScrambleBytes);
    for (auto _ : state) {
        memcpy(out.data(), page.data(), page.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated memcpy
        // of unchanged data.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kScrambleBytes));
}

}  // namespace

BENCHMARK(BM_crc_page_checksum);
BENCHMARK(BM_crc_zlib);
BENCHMARK(BM_aes_page_encrypt);
BENCHMARK(BM_aes_openssl_encrypt);
BENCHMARK(BM_aes_page_decrypt);
BENCHMARK(BM_aes_openssl_decrypt);
BENCHMARK(BM_expand_pages);
BENCHMARK(BM_zlib_inflate_pages);
BENCHMARK(BM_scramble_page);
BENCHMARK(BM_scramble_memcpy);
// The strings must equal the registered names. These benchmarks have no arguments or time
// settings, so the name is the bare function name; adding such a setting above appends a suffix
// that has to be repeated here.
ZRV_BENCH_RATIO(crc, "BM_crc_page_checksum", "BM_crc_zlib");
ZRV_BENCH_RATIO(aes_enc, "BM_aes_page_encrypt", "BM_aes_openssl_encrypt");
ZRV_BENCH_RATIO(aes_dec, "BM_aes_page_decrypt", "BM_aes_openssl_decrypt");
ZRV_BENCH_RATIO(expand, "BM_expand_pages", "BM_zlib_inflate_pages");
ZRV_BENCH_RATIO(scramble, "BM_scramble_page", "BM_scramble_memcpy");

ZRV_BENCH_MAIN()
