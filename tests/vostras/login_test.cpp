// The login name when the user has no password-file entry: the lookup runs
// in a fresh process under nss_wrapper (Debian's libnss-wrapper), whose
// password and group files the test writes, once without the user and once
// with the user under another name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/support/test_util.h"

namespace {

const char* const kNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";

// The probe's output under the given password file.
std::string probe_with_passwd(const testing_util::TempDir& dir, const std::string& passwd) {
    testing_util::write_file(dir.file("passwd"), passwd);
    testing_util::write_file(dir.file("group"), "nobody:x:65534:\n");
    // The preloaded library comes before the sanitizer runtime; the check of
    // that order is for programs that are not built with it, so it is off.
    const std::string command = "env LD_PRELOAD=" + std::string(kNssWrapper) + " NSS_WRAPPER_PASSWD=" +
                                dir.file("passwd") + " NSS_WRAPPER_GROUP=" + dir.file("group") +
                                " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + ZRV_BIN_DIR +
                                "/vostras_login_probe";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 512> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    pclose(p);
    return out;
}

TEST(LoginName, NoPasswordEntryGivesZero) {
    ASSERT_EQ(access(kNssWrapper, R_OK), 0) << "libnss-wrapper is missing: run scripts/setup";
    testing_util::TempDir dir;
    const std::string other_uid = std::to_string(getuid() + 4242);
    EXPECT_EQ(probe_with_passwd(dir, "someone:x:" + other_uid + ":65534:Someone:/nonexistent:/bin/false\n"), "0 \n");
    const std::string uid = std::to_string(getuid());
    EXPECT_EQ(probe_with_passwd(dir, "zrv_tool_user:x:" + uid + ":65534:Tools:/nonexistent:/bin/false\n"),
              "1 zrv_tool_user\n");
}

}  // namespace
