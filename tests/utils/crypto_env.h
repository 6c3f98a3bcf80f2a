// The set-up the crypto-registry and TLS tests share: a product-file search
// that sees only the stand-in TLS libraries of the build's library folder, or
// a folder holding a broken variant under a real name, or nothing; and a
// check at the end that every kind was released.
#pragma once
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "utils/ut_crypto.h"

namespace crypto_test {

inline bool library_loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

class CryptoEnv : public ::testing::Test {
protected:
    void SetUp() override { use_build_libraries(); }

    void TearDown() override {
        for (int32_t kind = 1; kind <= 4; ++kind) {
            const a_crypto_lib* slot = ut_crypto_slot(kind);
            EXPECT_EQ(slot->count, 0) << "kind " << kind;
            EXPECT_EQ(slot->loaded, 0) << "kind " << kind;
            EXPECT_EQ(slot->handle, nullptr) << "kind " << kind;
        }
        for (int32_t kind : {2, 3, 4}) EXPECT_EQ(ut_crypto_tls_interface(kind)->count, 0) << kind;
        for (int32_t kind : {1, 4}) EXPECT_EQ(ut_crypto_aes_interface(kind)->count, 0) << kind;
        if (!old_cwd_.empty()) { EXPECT_EQ(chdir(old_cwd_.c_str()), 0); }
        env_.clear();
    }

    // The libraries of the build under their real names.
    void use_build_libraries() { search(ZRV_LIB_DIR); }
    // A folder without any library.
    void use_no_libraries() { search(libs_.path()); }
    // A variant of the build (e.g. "libsarki9_noentry.so") under a real name
    // (e.g. "libsarki9.so"), alone in its folder.
    void use_variant(const char* variant, const char* as) {
        // A new file, never a rewrite of one that may still be mapped.
        std::filesystem::remove(libs_.file(as));
        std::filesystem::copy_file(std::string(ZRV_LIB_DIR) + "/" + variant, libs_.file(as));
        search(libs_.path());
    }
    std::string lib_dir() const { return lib_dir_; }
    // The install directory (QNDIR) the product-file search sees.
    std::string install_dir() const { return install_.path(); }

private:
    void search(const std::string& dir) {
        env_.clear();
        for (const char* name : {"QERNA9", "QERNA", "PALVEX", "PATH"})
            env_.push_back(std::make_unique<testing_util::ScopedEnv>(name, nullptr));
        env_.push_back(std::make_unique<testing_util::ScopedEnv>("QNDIR", install_.path().c_str()));
        env_.push_back(std::make_unique<testing_util::ScopedEnv>("LD_LIBRARY_PATH", dir.c_str()));
        lib_dir_ = dir;
        if (old_cwd_.empty()) {
            old_cwd_ = std::filesystem::current_path().string();
            ASSERT_EQ(chdir(work_.path().c_str()), 0);
        }
    }

    testing_util::TempDir install_;
    testing_util::TempDir work_;
    testing_util::TempDir libs_;
    std::string old_cwd_;
    std::string lib_dir_;
    std::vector<std::unique_ptr<testing_util::ScopedEnv>> env_;
};

}  // namespace crypto_test
