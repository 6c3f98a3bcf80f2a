// The crypto-library registry with the real stand-in libraries: loading and
// binding once however many users acquire a kind, unloading at the last
// release, the built-in AES of kind 1 and the FIPS library's AES, and the
// libraries that cannot serve (missing, lacking an entry point, refusing to
// start, lacking AES), which leave the registry as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/utils/crypto_env.h"

using namespace crypto_test;

namespace {

// Asks the loaded library itself how many starts are still open, through a counter it exports; -1
// means the symbol is missing. The slot must hold a real handle, since glibc treats a null one as
// RTLD_DEFAULT and would search the whole process.
int32_t live_inits(const a_crypto_lib* slot) {
    auto fn = reinterpret_cast<int32_t (*)()>(dlsym(slot->handle, "TlsStandinLiveInits"));
    return fn != nullptr ? fn() : -1;
}

// Only for kinds 2 to 4: kind 1 has a null library name, which must not be appended to a
// std::string.
std::string path_of(const std::string& dir, int32_t kind) { return dir + "/" + ut_crypto_lib_name(kind); }

// Checks whichever interfaces the kind has: kinds 2 and 3 have TLS only, kind 1 AES only and kind
// 4 both, and a null interface is skipped. The function pointers matter as much as the counts,
// because a pointer kept after the unload would lead into unmapped code.
void expect_unbound(int32_t kind) {
    if (TlsInterface* tls = ut_crypto_tls_interface(kind)) {
        EXPECT_EQ(tls->count, 0);
        EXPECT_EQ(tls->initialised, 0);
        EXPECT_EQ(tls->CreateTlsSession, nullptr);
        EXPECT_EQ(tls->GetDllVersionNumber, nullptr);
        EXPECT_EQ(tls->TlsConnectionRead2, nullptr);
    }
    if (AesInterface* aes = ut_crypto_aes_interface(kind)) {
        EXPECT_EQ(aes->count, 0);
        EXPECT_EQ(aes->initialised, 0);
        EXPECT_EQ(aes->AESKeyInit, nullptr);
    }
}

// Inherits the end check of CryptoEnv, so a test must release as often as it acquired or it fails
// in TearDown.
class Registry : public CryptoEnv {};

}  // namespace

TEST_F(Registry, KindsNameTheirLibraries) {
    EXPECT_EQ(ut_crypto_lib_name(1), nullptr);
    EXPECT_STREQ(ut_crypto_lib_name(2), "libwelmo9.so");
    EXPECT_STREQ(ut_crypto_lib_name(3), "libsarki9.so");
    EXPECT_STREQ(ut_crypto_lib_name(4), "libsarki9f.so");
    // Numbers outside 1 to 4 have no slot at all, so even release has to accept them and do
    // nothing.
    for (int32_t kind : {-1, 0, 5, 100}) {
        EXPECT_EQ(ut_crypto_lib_name(kind), nullptr) << kind;
        EXPECT_FALSE(ut_crypto_acquire(kind)) << kind;
        ut_crypto_release(kind);
        EXPECT_FALSE(ut_crypto_is_loaded(kind));
        EXPECT_EQ(ut_crypto_slot(kind), nullptr);
    }
    EXPECT_EQ(ut_crypto_tls_interface(1), nullptr);
    EXPECT_EQ(ut_crypto_aes_interface(2), nullptr);
    EXPECT_EQ(ut_crypto_aes_interface(3), nullptr);
}

TEST_F(Registry, KindOneIsTheBuiltInAesAndLoadsNothing) {
    // With nothing to find on the search path, a successful acquire can only come from the
    // built-in code, and the null handle confirms it.
    use_no_libraries();
    ASSERT_TRUE(ut_crypto_acquire(1));
    const a_crypto_lib* slot = ut_crypto_slot(1);
    EXPECT_TRUE(ut_crypto_is_loaded(1));
    EXPECT_EQ(slot->handle, nullptr);
    EXPECT_EQ(slot->version, 1);
    AesInterface* aes = ut_crypto_aes_interface(1);
    EXPECT_EQ(aes->initialised, 1);
    EXPECT_EQ(aes->AESKeyInit, &ut_aes_builtin_key_init);
    EXPECT_EQ(aes->AESDecryptCBC, &ut_aes_builtin_decrypt_cbc);
    ut_crypto_release(1);
    EXPECT_FALSE(ut_crypto_is_loaded(1));
    expect_unbound(1);
}

TEST_F(Registry, TwoUsersLoadAndBindOnceAndTheLastUnloads) {
    for (int32_t kind : {2, 3, 4}) {
        SCOPED_TRACE(kind);
        const std::string path = path_of(lib_dir(), kind);
        // Both pointers are taken before the first acquire and still read after the last release:
        // the slot and the interface belong to the kind and outlast the library.
        const a_crypto_lib* slot = ut_crypto_slot(kind);
        TlsInterface* tls = ut_crypto_tls_interface(kind);
        ASSERT_TRUE(ut_crypto_acquire(kind));
        void* first_handle = slot->handle;
        ASSERT_TRUE(ut_crypto_acquire(kind));
        // Equal handles alone would not prove a single load, since dlopen gives the same handle
        // for a library that is already open. The library's own count of starts, 1 after two
        // acquires, settles it.
        EXPECT_EQ(slot->handle, first_handle);
        EXPECT_EQ(slot->count, 2);
        EXPECT_EQ(tls->count, 2);
        EXPECT_EQ(tls->initialised, 1);
        EXPECT_EQ(slot->version, 0x09020001);
        // Started once.
        EXPECT_EQ(live_inits(slot), 1);
        EXPECT_EQ(reinterpret_cast<void*>(tls->TlsConnectionRead2), dlsym(slot->handle, "TlsConnectionRead2"));
        EXPECT_NE(tls->TlsSessionInit2, nullptr);
        EXPECT_TRUE(library_loaded(path));
        // Kind 4 serves TLS and AES from one library, so each acquire counts on both interfaces.
        if (kind == 4) { EXPECT_EQ(ut_crypto_aes_interface(4)->count, 2); }

        ut_crypto_release(kind);
        // The count goes from 2 to 1 and the library must stay mapped and bound for the remaining
        // user. Only the next release, from 1 to 0, unloads it.
        EXPECT_TRUE(library_loaded(path));
        EXPECT_EQ(tls->initialised, 1);
        ut_crypto_release(kind);
        EXPECT_FALSE(library_loaded(path));
        EXPECT_FALSE(ut_crypto_is_loaded(kind));
        expect_unbound(kind);
        // One release too many changes nothing.
        ut_crypto_release(kind);
        EXPECT_EQ(slot->count, 0);
    }
}

TEST_F(Registry, AnExtraReleaseOfOneKindLeavesTheOthersBound) {
    ASSERT_TRUE(ut_crypto_acquire(2));
    ASSERT_TRUE(ut_crypto_acquire(3));
    ut_crypto_release(2);
    // This release finds a count of 0 and must leave it there. A count of -1 would make the next
    // acquire of kind 2 end at 0.
    ut_crypto_release(2);
    EXPECT_TRUE(ut_crypto_is_loaded(3));
    EXPECT_EQ(ut_crypto_tls_interface(3)->initialised, 1);
    EXPECT_EQ(ut_crypto_slot(3)->count, 1);
    EXPECT_EQ(ut_crypto_slot(2)->count, 0);
    ut_crypto_release(3);
}

TEST_F(Registry, LibrariesThatCannotServeLeaveTheKindAsItWas) {
    struct Case {
        const char* variant;  // NULL: no library at all
        const char* as;
        int32_t kind;
    };
    const Case cases[] = {
        {nullptr, nullptr, 2},
        {nullptr, nullptr, 4},
        {"libsarki9_noentry.so", "libsarki9.so", 3},
        {"libsarki9_noinit.so", "libsarki9.so", 3},
        {"libsarki9f_noaes.so", "libsarki9f.so", 4},
        // An ECC library that is really an RSA one lacking AES is still a
        // whole TLS library; it is the FIPS kind that needs the AES entries.
        {"libsarki9f_noaes.so", "libwelmo9.so", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant != nullptr ? c.variant : "none") + " kind " + std::to_string(c.kind));
        if (c.variant != nullptr) {
            use_variant(c.variant, c.as);
        } else {
            use_no_libraries();
        }
        // Only the last row can succeed: kind 2 needs no AES entries, so the variant without them
        // still serves it. Kind 2 without a library fails like the others.
        const bool expect_ok = c.kind == 2 && c.variant != nullptr;
        EXPECT_EQ(ut_crypto_acquire(c.kind), expect_ok);
        if (expect_ok) {
            ut_crypto_release(c.kind);
            continue;
        }
        const a_crypto_lib* slot = ut_crypto_slot(c.kind);
        EXPECT_EQ(slot->count, 0);
        EXPECT_EQ(slot->loaded, 0);
        EXPECT_EQ(slot->handle, nullptr);
        expect_unbound(c.kind);
        // The library file exists and may have been opened before the missing entry or failed
        // start was noticed, so the failure path has to close it again.
        if (c.as != nullptr) { EXPECT_FALSE(library_loaded(lib_dir() + "/" + c.as)); }
    }
    // The real libraries serve afterwards.
    use_build_libraries();
    // A failed attempt must not be remembered: the same kinds load once the search path leads to
    // whole libraries.
    for (int32_t kind : {2, 3, 4}) {
        ASSERT_TRUE(ut_crypto_acquire(kind)) << kind;
        ut_crypto_release(kind);
    }
}

TEST_F(Registry, AnOldLibraryBindsWithoutItsOptionalEntries) {
    use_variant("libsarki9_old.so", "libsarki9.so");
    ASSERT_TRUE(ut_crypto_acquire(3));
    TlsInterface* tls = ut_crypto_tls_interface(3);
    EXPECT_EQ(tls->initialised, 1);
    // The two optional entries stay null while the interface counts as initialised, so a caller
    // has to test these pointers before use and fall back, for instance from TlsConnectionRead2 to
    // TlsConnectionRead.
    EXPECT_EQ(tls->TlsConnectionRead2, nullptr);
    EXPECT_EQ(tls->TlsSessionInit2, nullptr);
    EXPECT_NE(tls->TlsConnectionRead, nullptr);
    ut_crypto_release(3);
}

TEST_F(Registry, AesKeysOfBothAesKindsAgree) {
    // A fixed seed gives the same key, vector and text on each run, so a mismatch can be repeated.
    std::mt19937 rng(99);
    uint8_t key[32], iv[16], plain[64], a[64], b[64], back[64];
    for (auto& x : key) x = (uint8_t)rng();
    for (auto& x : iv) x = (uint8_t)rng();
    for (auto& x : plain) x = (uint8_t)rng();
    for (int32_t bits : {128, 192, 256}) {
        SCOPED_TRACE(bits);
        // Each key holds its kind for as long as it lives. Both are destroyed at the end of a
        // round, so the FIPS library is loaded and unloaded once for each key size.
        AesKey builtin(1);
        AesKey fips(4);
        EXPECT_TRUE(ut_crypto_is_loaded(4));
        ASSERT_EQ(builtin.KeyInit(key, bits), 1);
        ASSERT_EQ(fips.KeyInit(key, bits), 1);
        ASSERT_EQ(builtin.EncryptCBC(iv, plain, a, sizeof plain), 1);
        ASSERT_EQ(fips.EncryptCBC(iv, plain, b, sizeof plain), 1);
        EXPECT_EQ(0, memcmp(a, b, sizeof a));
        // The FIPS side decrypts what the built-in side encrypted, which checks its decryption
        // against the other implementation rather than against itself.
        ASSERT_EQ(fips.DecryptCBC(iv, a, back, sizeof a), 1);
        EXPECT_EQ(0, memcmp(back, plain, sizeof plain));
        ASSERT_EQ(builtin.EncryptBlock(plain, a), 1);
        ASSERT_EQ(fips.EncryptBlock(plain, b), 1);
        EXPECT_EQ(0, memcmp(a, b, 16));
        ASSERT_EQ(fips.DecryptBlock(b, back), 1);
        EXPECT_EQ(0, memcmp(back, plain, 16));
        // Ragged chains and odd key sizes are refused by both.
        EXPECT_EQ(builtin.EncryptCBC(iv, plain, a, 40), 0);
        EXPECT_EQ(fips.EncryptCBC(iv, plain, b, 40), 0);
        EXPECT_EQ(fips.KeyInit(key, 100), 0);
        EXPECT_EQ(fips.EncryptBlock(plain, b), 0);
    }
    // The keys held the kinds; with them gone the libraries are gone.
    EXPECT_FALSE(ut_crypto_is_loaded(4));
    EXPECT_FALSE(ut_crypto_is_loaded(1));
}

TEST_F(Registry, AnAesKeyKeepsItsLibraryAfterEveryOtherUserLeft) {
    ASSERT_TRUE(ut_crypto_acquire(4));
    AesKey key(4);
    const uint8_t k[16] = {1, 2, 3};
    ASSERT_EQ(key.KeyInit(k, 128), 1);
    // Two users hold kind 4 here, the plain acquire and the key, so this release leaves one. The
    // key gives up its hold when the test body ends, before TearDown checks the counts.
    ut_crypto_release(4);
    EXPECT_TRUE(ut_crypto_is_loaded(4));
    uint8_t block[16] = {}, out[16];
    EXPECT_EQ(key.EncryptBlock(block, out), 1);
}

TEST_F(Registry, AesKeyOfAKindWithoutAesOrLibraryAnswersZero) {
    use_no_libraries();
    // Three causes with one result: kinds 2 and 3 have no AES, kind 4 finds no library and kind 7
    // does not exist. The constructor reports nothing, so callers learn of it from the 0 that
    // KeyInit returns.
    for (int32_t kind : {2, 3, 4, 7}) {
        AesKey key(kind);
        const uint8_t k[16] = {};
        uint8_t out[16];
        EXPECT_EQ(key.KeyInit(k, 128), 0) << kind;
        EXPECT_EQ(key.EncryptBlock(k, out), 0) << kind;
        EXPECT_EQ(key.DecryptCBC(k, k, out, 16), 0) << kind;
    }
}
