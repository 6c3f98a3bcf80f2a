// The binding of the Unicode library through the real shared library and its
// broken variants: what is bound, what happens when the library is missing,
// incomplete or opens no handles (conversion falls back to copying, and a
// failed binding is not tried again), the GB18030 data directory handed to
// the library, the memory and semaphore callbacks, and the single-byte
// tables the library builds when no conversion file has them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/test_alloc_hook.h"
#include "tests/utils/unicode_env.h"
#include "utils/ut_charconv.h"

using namespace unicode_test;

namespace {

bool library_loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    dlclose(h);
    return true;
}

const std::string kRealLibrary = std::string(ZRV_LIB_DIR) + "/libquorth9.so";

// Sjis from UTF-8 must copy when there is no usable library; the single-byte
// kinds copy too, having neither files nor library.
void expect_copying(CharsetContext* context) {
    for (auto [t, s] : {std::pair{8, 55}, {48, 56}, {2, 48}, {56, 48}}) {
        CharsetConverter conv(context, t, s);
        EXPECT_EQ(conv.kind(), UT_CONV_KIND_NONE) << t << " <- " << s;
        char out[8];
        size_t count = 0;
        EXPECT_EQ(conv.convert(out, sizeof out, &count, "\xe3\x81\x82", 3), UT_CONV_OK);
        EXPECT_EQ(std::string(out, count), "\xe3\x81\x82");
    }
}

class Binding : public UnicodeEnv {
protected:
    void SetUp() override {}
    void TearDown() override {
        EXPECT_EQ(ut_unicode_sem_blocks(), 0u);
        UnicodeEnv::TearDown();
    }
};

}  // namespace

TEST_F(Binding, BindsAllEntriesAndUnloadsAtTheEnd) {
    setup(Lib::Real);
    {
        CharsetContext context;
        ASSERT_EQ(ut_charset_load_gb18030(&context), &context.binding);
        EXPECT_EQ(context.loaded, 1);
        EXPECT_EQ(context.binding.failed, 0);
        ASSERT_NE(context.binding.library, nullptr);
        for (int i = 0; i < UT_UNICODE_ENTRY_COUNT; ++i) {
            void* direct = dlsym(context.binding.library, ut_unicode_entry_names[i]);
            ASSERT_NE(direct, nullptr) << ut_unicode_entry_names[i];
        }
        EXPECT_NE(context.binding.unistreamFromS, nullptr);
        EXPECT_NE(context.binding.StrToUpper, nullptr);
        EXPECT_TRUE(library_loaded(kRealLibrary));
        EXPECT_EQ(context.handle_options[2], 0);
        EXPECT_EQ(context.data_dir[0], 0);

        ut_uni_conv* h = nullptr;
        EXPECT_EQ(ut_unicode_handle_open_status(&context, -1, &h), UT_HANDLE_OPENED);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(ut_unicode_handle_open_status(&context, 29, &h), UT_HANDLE_NO_CONVERTER);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(ut_unicode_handle_open_status(&context, 6, &h), UT_HANDLE_OPENED);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(ut_unicode_handle_free(&context, h), 1);
        EXPECT_EQ(ut_unicode_handle_free(&context, nullptr), 1);
    }
    EXPECT_FALSE(library_loaded(kRealLibrary));
}

TEST_F(Binding, MissingLibraryFallsBackAndIsNotRetried) {
    setup(Lib::None);
    CharsetContext context;
    EXPECT_EQ(ut_charset_load_gb18030(&context), nullptr);
    EXPECT_EQ(context.binding.failed, 1);
    EXPECT_EQ(context.loaded, 0);
    ut_uni_conv* h = nullptr;
    EXPECT_EQ(ut_unicode_handle_open(&context, 6, &h), -1);
    EXPECT_EQ(ut_unicode_handle_open_status(&context, 6, &h), UT_HANDLE_NO_LIBRARY);
    EXPECT_EQ(ut_unicode_handle_free(&context, nullptr), -1);
    expect_copying(&context);

    // The library appears later: this context stays without it, a new one
    // finds it.
    std::filesystem::copy_file(kRealLibrary, libs_.file("libquorth9.so"));
    CharsetConverter still(&context, 8, 55);
    EXPECT_EQ(still.kind(), UT_CONV_KIND_NONE);
    EXPECT_EQ(context.binding.library, nullptr);
    CharsetContext fresh;
    CharsetConverter found(&fresh, 8, 55);
    EXPECT_EQ(found.kind(), UT_CONV_KIND_LIBRARY);
}

TEST_F(Binding, LibraryWithoutAnEntryPointIsNotBound) {
    setup(Lib::NoEntry);
    CharsetContext context;
    EXPECT_EQ(ut_charset_load_gb18030(&context), nullptr);
    EXPECT_EQ(context.binding.failed, 1);
    EXPECT_EQ(context.binding.library, nullptr);
    EXPECT_EQ(context.binding.HandleGet, nullptr);
    EXPECT_FALSE(library_loaded(libs_.file("libquorth9.so")));
    expect_copying(&context);
}

TEST_F(Binding, LibraryThatOpensNoHandles) {
    setup(Lib::NoHandle);
    CharsetContext context;
    ASSERT_NE(ut_charset_load_gb18030(&context), nullptr);
    ut_uni_conv* h = nullptr;
    EXPECT_EQ(ut_unicode_handle_open_status(&context, 6, &h), UT_HANDLE_NO_CONVERTER);
    EXPECT_EQ(h, nullptr);
    expect_copying(&context);
}

// The directory of "gb18030.uct" goes to the library as UTF-16 with the
// third option word 2; the library then writes full GB18030.
TEST_F(Binding, Gb18030DataDirectory) {
    setup(Lib::Real);
    const std::string text = "\xf0\x90\x80\x80\xe2\x82\xac";  // U+10000 and the euro sign
    {
        CharsetContext plain;
        CharsetConverter conv(&plain, 43, 55);
        char out[16];
        size_t count = 0;
        EXPECT_EQ(conv.convert(out, sizeof out, &count, text.data(), text.size()), UT_CONV_REPLACED);
    }
    install("charsets/unicode/gb18030.uct", "table");
    CharsetContext context;
    ASSERT_NE(ut_charset_load_gb18030(&context), nullptr);
    EXPECT_EQ(context.handle_options[0], 1);
    EXPECT_EQ(context.handle_options[1], 0);
    EXPECT_EQ(context.handle_options[2], 2);
    const std::string dir = install_.path() + "/charsets/unicode/";
    std::u16string got;
    for (const uint16_t* u = context.data_dir; *u != 0; ++u) got += static_cast<char16_t>(*u);
    EXPECT_EQ(got, std::u16string(dir.begin(), dir.end()));

    CharsetConverter conv(&context, 43, 55);
    char out[16];
    size_t count = 0;
    EXPECT_EQ(conv.convert(out, sizeof out, &count, text.data(), text.size()), UT_CONV_OK);
    EXPECT_EQ(std::string(out, count), *iconv_conv("UTF-8", "GB18030", text));
}

TEST_F(Binding, Gb18030FileBesideTheInstallDirectory) {
    setup(Lib::Real);
    install("gb18030.uct", "table");
    CharsetContext context;
    ASSERT_NE(ut_charset_load_gb18030(&context), nullptr);
    EXPECT_EQ(context.handle_options[2], 2);
    std::string dir;
    for (const uint16_t* u = context.data_dir; *u != 0; ++u) dir += static_cast<char>(*u);
    EXPECT_EQ(std::filesystem::path(dir).lexically_normal(),
              std::filesystem::path(install_.path() + "/").lexically_normal());
}

// The library's memory comes from the guarded allocator.
TEST_F(Binding, LibraryMemoryThroughTheGuardedAllocator) {
    setup(Lib::Real);
    CharsetContext context;
    ASSERT_NE(ut_charset_load_gb18030(&context), nullptr);
    ut_uni_conv* h = nullptr;
    testing_alloc::FailingAllocator counting(0);
    ASSERT_EQ(ut_unicode_handle_open(&context, 1252, &h), 1);
    EXPECT_GT(counting.calls(), 0);
    EXPECT_EQ(ut_unicode_handle_free(&context, h), 1);
}

// Every semaphore block is freed at the release, however many there were.
TEST_F(Binding, SemaphoreBlocksFreedAtRelease) {
    setup(Lib::None);
    int foreign = 0;
    void* blocks[12];
    for (void*& b : blocks) {
        b = ut_unicode_sem_create();
        ASSERT_NE(b, nullptr);
    }
    EXPECT_EQ(ut_unicode_sem_blocks(), 12u);
    EXPECT_EQ(ut_unicode_sem_destroy(blocks[3]), 1);
    EXPECT_EQ(ut_unicode_sem_destroy(&foreign), 1);
    EXPECT_EQ(ut_unicode_sem_blocks(), 11u);
    EXPECT_EQ(ut_unicode_sem_noop(blocks[0]), 1);
    ut_unicode_binding unbound{};
    ut_unicode_release(&unbound);
    EXPECT_EQ(ut_unicode_sem_blocks(), 0u);
    EXPECT_EQ(unbound.failed, 0);
}

// Without conversion files the single-byte tables come from the library:
// iconv's bytes, the library's substitute where iconv has none.
TEST_F(Binding, SingleByteTablesThroughTheLibrary) {
    setup(Lib::Real);
    CharsetContext context;
    for (auto [s, t] : {std::pair{48, 2}, {47, 25}, {3, 48}}) {
        ut_charset_pair* pair = ut_charset_conversion_pair(&context, t, s, 1);
        ASSERT_NE(pair, nullptr);
        ASSERT_EQ(pair->ok, 1);
        for (int b = 0; b < 256; ++b) {
            auto want = iconv_conv(iconv_name(s), iconv_name(t), std::string(1, (char)b));
            const uint8_t expect = want && want->size() == 1 ? (uint8_t)(*want)[0] : 0x1A;
            EXPECT_EQ(pair->table[b], expect) << s << " -> " << t << " byte " << b;
        }
    }
    for (int index : {48, 3, 25, 13}) {
        const uint16_t* table = ut_charset_utf16_table(&context, index);
        ASSERT_NE(table, nullptr);
        for (int b = 0; b < 256; ++b) {
            auto want = iconv_conv(iconv_name(index), "UTF-16LE", std::string(1, (char)b));
            const uint16_t expect = want && want->size() == 2 ? (uint8_t)(*want)[0] | (uint8_t)(*want)[1] << 8 : 0xFFFD;
            EXPECT_EQ(table[b], expect) << index << " byte " << b;
        }
    }
    // Mac Greek has no converter in the library: no table, and copying.
    EXPECT_EQ(ut_charset_utf16_table(&context, 21), nullptr);
    CharsetConverter conv(&context, 56, 21);
    EXPECT_EQ(conv.kind(), UT_CONV_KIND_NONE);
}
