// Run-time binding through the three loader wrappers, against the real zlib
// of the system and a library that does not exist.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

#include "utils/ut_dl.h"

TEST(Dl, BindsAndCallsTheRealZlib) {
    void* z = ut_dl_open("libz.so.1");
    ASSERT_NE(z, nullptr);
    using version_fn = const char* (*)();
    auto version = reinterpret_cast<version_fn>(ut_dl_sym(z, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    std::string v = version();
    EXPECT_EQ(v.rfind("1.", 0), 0u) << v;

    using crc_fn = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
    auto crc32 = reinterpret_cast<crc_fn>(ut_dl_sym(z, "crc32"));
    ASSERT_NE(crc32, nullptr);
    const char* text = "123456789";
    EXPECT_EQ(crc32(0, reinterpret_cast<const unsigned char*>(text), 9), 0xCBF43926ul);

    EXPECT_EQ(ut_dl_sym(z, "no_such_symbol_in_zlib"), nullptr);
    ut_dl_close(z);
}

TEST(Dl, MissingLibraryAndNullArguments) {
    EXPECT_EQ(ut_dl_open("libzrv_no_such_library.so.9"), nullptr);
    EXPECT_EQ(ut_dl_open("/nonexistent/dir/libz.so.1"), nullptr);
    EXPECT_EQ(ut_dl_open(nullptr), nullptr);
    EXPECT_EQ(ut_dl_sym(nullptr, "zlibVersion"), nullptr);
    void* z = ut_dl_open("libz.so.1");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(ut_dl_sym(z, nullptr), nullptr);
    ut_dl_close(z);
    ut_dl_close(nullptr);
}

// Symbols stay local to the handle: a library opened through the wrapper
// does not satisfy a lookup in the global scope.
TEST(Dl, SymbolsAreNotMadeGlobal) {
    if (dlsym(RTLD_DEFAULT, "zlibVersion") != nullptr) GTEST_SKIP() << "zlib already global here";
    void* z = ut_dl_open("libz.so.1");
    ASSERT_NE(z, nullptr);
    EXPECT_NE(ut_dl_sym(z, "zlibVersion"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "zlibVersion"), nullptr);
    ut_dl_close(z);
}
