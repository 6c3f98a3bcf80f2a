// The set-up the tests of the converter, the Unicode binding and the sort
// contexts share: a product-file search that sees only what a test puts
// there (an empty working directory, an install directory of its own) and
// the Unicode library from the build's library folder, a broken variant of
// it copied in under the real name, or none at all. Also glibc's names of
// the charsets, for iconv as the reference.
#pragma once
#include <gtest/gtest.h>

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"
#include "utils/ut_chartab.h"
#include "utils/ut_unicode_lib.h"

namespace unicode_test {

enum class Lib { Real, None, NoEntry, NoHandle };

class UnicodeEnv : public ::testing::Test {
protected:
    void SetUp() override { setup(Lib::Real); }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        env_.clear();
        ut_char_table_reset(&ut_char_table);
    }

    void setup(Lib lib) {
        for (const char* name : {"QERNA9", "QERNA", "PALVEX", "PATH", "LD_LIBRARY_PATH"})
            env_.push_back(std::make_unique<testing_util::ScopedEnv>(name, nullptr));
        env_.push_back(std::make_unique<testing_util::ScopedEnv>("QNDIR", install_.path().c_str()));
        env_.push_back(std::make_unique<testing_util::ScopedEnv>("QNCHARSET", "iso_1"));
        std::string lib_dir;
        switch (lib) {
        case Lib::Real: lib_dir = ZRV_LIB_DIR; break;
        case Lib::None: lib_dir = libs_.path(); break;
        case Lib::NoEntry: lib_dir = variant("libquorth9_noentry.so"); break;
        case Lib::NoHandle: lib_dir = variant("libquorth9_nohandle.so"); break;
        }
        env_.push_back(std::make_unique<testing_util::ScopedEnv>("LD_LIBRARY_PATH", lib_dir.c_str()));
        ut_char_table_reset(&ut_char_table);
        old_cwd_ = std::filesystem::current_path().string();
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
    }

    // A folder holding the variant under the library's real name.
    std::string variant(const char* file) {
        std::filesystem::copy_file(std::string(ZRV_LIB_DIR) + "/" + file, libs_.file(ut_unicode_library_name));
        return libs_.path();
    }

    void install(const std::string& relative, const std::string& bytes) {
        std::filesystem::path p = install_.file(relative);
        std::filesystem::create_directories(p.parent_path());
        testing_util::write_file(p.string(), bytes);
    }

    testing_util::TempDir install_;
    testing_util::TempDir work_;
    testing_util::TempDir libs_;
    std::string old_cwd_;
    std::vector<std::unique_ptr<testing_util::ScopedEnv>> env_;
};

// glibc's name for each charset index (2..56); NULL where glibc has none.
inline const char* iconv_name(int index) {
    static const char* const names[57] = {
        nullptr, nullptr, "ISO-8859-1", "CP850", "CP437", "HP-ROMAN8", "MACINTOSH", "CP932",
        "SHIFT_JIS", "EUC-JP", "EUC-JP", "EUC-CN", "ISO-8859-2", "ISO-8859-5", "ISO-8859-6",
        "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-15", "MAC-CYRILLIC", "MAC-CENTRALEUROPE",
        nullptr, nullptr, "HP-GREEK8", "HP-TURKISH8", "KOI8-R", "TIS-620", "BIG5-HKSCS", "BIG5",
        "EUC-KR", "CP852", "CP855", "CP856", "CP857", "CP860", "CP861", "CP862", "CP863", "CP864",
        "CP865", "CP866", "CP869", "CP874", "CP936", "CP949", "CP950", "CP1250", "CP1251", "CP1252",
        "CP1253", "CP1254", "CP1255", "CP1256", "CP1257", "CP1258", "UTF-8", "UTF-16LE",
    };
    return index >= 0 && index < 57 ? names[index] : nullptr;
}

// One iconv descriptor per (from, to), kept for the test program's life.
inline iconv_t iconv_for(const char* from, const char* to) {
    struct Descriptors {
        std::map<std::pair<std::string, std::string>, iconv_t> open;
        ~Descriptors() {
            for (auto& [key, cd] : open)
                if (cd != (iconv_t)-1) iconv_close(cd);
        }
    };
    static Descriptors descriptors;
    auto key = std::make_pair(std::string(from), std::string(to));
    auto it = descriptors.open.find(key);
    if (it != descriptors.open.end()) return it->second;
    iconv_t cd = iconv_open(to, from);
    descriptors.open[key] = cd;
    return cd;
}

// The whole text through iconv; nullopt when iconv rejects any of it. With
// stop, the bytes converted before the first it rejects, and *stop the
// offset of that byte (the text's length when it took everything).
inline std::optional<std::string> iconv_conv(const char* from, const char* to, const std::string& in,
                                            size_t* stop = nullptr) {
    iconv_t cd = iconv_for(from, to);
    if (cd == (iconv_t)-1) return std::nullopt;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (rc == (size_t)-1 && stop == nullptr) return std::nullopt;
    if (rc == (size_t)-1 || rc == 0) {
        // Whatever an encoder holds back belongs to what was converted.
        iconv(cd, nullptr, nullptr, &dst, &dst_left);
    }
    if (rc != 0 && rc != (size_t)-1 && stop == nullptr) return std::nullopt;  // irreversible
    if (stop != nullptr) *stop = in.size() - src_left;
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace unicode_test
