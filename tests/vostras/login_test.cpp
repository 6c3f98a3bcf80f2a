// The login name when the user has no password-file entry: the lookup runs
// in a fresh process under nss_wrapper (Debian's libnss-wrapper), whose
// password and group files the test writes, once without the user and once
// with the user under another name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/support/test_util.h"
#include "tests/vostras/command_output.h"

namespace {

const char* const kNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";

// The probe's output under the given password file.
std::string probe_with_passwd(const testing_util::TempDir& dir, const std::string& passwd) {
    testing_util::write_file(dir.file("passwd"), passwd);
    testing_util::write_file(dir.file("group"), "nobody:x:65534:\n");
    // Under the preload the sanitizer runtime is no longer the first library
    // of the process, which it checks by default: that check is off here.
    const std::string command = "env LD_PRELOAD=" + std::string(kNssWrapper) + " NSS_WRAPPER_PASSWD=" +
                                dir.file("passwd") + " NSS_WRAPPER_GROUP=" + dir.file("group") +
                                " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + ZRV_BIN_DIR +
                                "/vostras_login_probe";
    return vostras_test::command_output(command);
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
