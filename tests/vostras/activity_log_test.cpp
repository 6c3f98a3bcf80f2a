// The activity log: the line a tool appends (the time by the picture of
// message 8596 under a fixed clock, then message 9343 with the login name
// and the tool), the file beside the database and its mode, an existing
// read-only log, a log that cannot be opened, and a process without a
// password entry (nss_wrapper, in a fresh process): nothing is written, and
// the log-name tool stops with 14309 and 3 on an auditing database.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/dbfile_fixture.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"
#include "vostras/activity_log.h"
#include "vostras/tool_text.h"
#include "vostras/tools_start.h"

using namespace vostras_test;

namespace {

using testing_util::read_file;

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The test resources with a real picture in 8596, UTC, a fixed "now":
// 2023-11-14 22:13:20.
class ActivityLog : public ::testing::Test {
protected:
    void SetUp() override {
        tzset();
        resfile_writer::Messages messages = id_messages();
        messages[8596] = "yyyy-mm-dd hh:nn:ss";
        write_language_file(resources_.file(), messages);
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
        ASSERT_TRUE(GetLoginName(login_, sizeof login_)) << "the test user needs a password entry";
    }
    void TearDown() override {
        VostrasFini(&parms_);
        tzset();
    }
    std::string line(const char* tool) const {
        return std::string("2023-11-14 22:13:20 - ") + id_text(9343, {login_, tool}) + "\n";
    }

    testing_util::ScopedEnv tz_{"TZ", "UTC"};
    testing_util::FixedClock clock_{1700000000};
    ToolResources resources_;
    testing_util::TempDir dir_;
    CallbackLog log_;
    ToolInitParms parms_{record_text};
    char login_[80] = "";
};

}  // namespace

TEST_F(ActivityLog, LineBesideTheDatabaseAndItsMode) {
    struct Case {
        const char* name;
        std::string database, log;
    };
    const Case cases[] = {
        {"with an extension", dir_.file("sales.db"), dir_.file("sales.alg")},
        {"without one", dir_.file("plain"), dir_.file("plain.alg")},
        {"with two dots", dir_.file("a.b.db"), dir_.file("a.b.alg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppendActivityLog("NORVET", c.database.c_str()), 1);
        EXPECT_EQ(read_file(c.log), line("NORVET"));
        EXPECT_EQ(mode_of(c.log), 0400u);
    }
    EXPECT_EQ(log_.calls(), 0u);
}

TEST_F(ActivityLog, ExistingReadOnlyLogIsAppendedTo) {
    const std::string log = dir_.file("sales.alg");
    testing_util::write_file(log, "earlier line\n");
    ASSERT_EQ(chmod(log.c_str(), 0400), 0);
    EXPECT_EQ(AppendActivityLog("NORVET", dir_.file("sales.db").c_str()), 1);
    clock_.set(1700000000 + 61);
    EXPECT_EQ(AppendActivityLog("OTHER", dir_.file("sales.db").c_str()), 1);
    EXPECT_EQ(read_file(log), "earlier line\n" + line("NORVET") + "2023-11-14 22:14:21 - " +
                                  id_text(9343, {login_, "OTHER"}) + "\n");
    EXPECT_EQ(mode_of(log), 0400u);
}

TEST_F(ActivityLog, LogThatCannotBeOpened) {
    ASSERT_EQ(mkdir(dir_.file("blocked.alg").c_str(), 0700), 0);
    EXPECT_EQ(AppendActivityLog("NORVET", dir_.file("blocked.db").c_str()), 0);
    EXPECT_EQ(AppendActivityLog("NORVET", nullptr), 0);
}

// With the tools' texts gone (the library not started) nothing is written.
TEST_F(ActivityLog, WithoutTheToolsTexts) {
    VostrasFini(&parms_);
    EXPECT_EQ(AppendActivityLog("NORVET", dir_.file("bare.db").c_str()), 0);
    EXPECT_NE(access(dir_.file("bare.alg").c_str(), F_OK), 0);
    ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
}

TEST_F(ActivityLog, PictureLongerThanTheTimeText) {
    char text[100];
    EXPECT_EQ(FormatDateTimePicture("yyyy", text, sizeof text), 4u);
    EXPECT_STREQ(text, "2023");
    const std::string picture(150, 'y');
    EXPECT_EQ(FormatDateTimePicture(picture.c_str(), text, sizeof text), 99u);
    EXPECT_EQ(strlen(text), 99u);
}

// Without a password entry nothing is written: AppendActivityLog gives 0
// and the log-name tool refuses an auditing database with 14309 and 3,
// leaving it as it was.
TEST_F(ActivityLog, NoLoginName) {
    const char* const nss_wrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
    ASSERT_EQ(access(nss_wrapper, R_OK), 0) << "libnss-wrapper is missing: run scripts/setup";
    using namespace dbfile_fixture;
    DbFile f = make_file(make_layout(4096, false, e_dbfile_cipher::none, kKey, 0x00350000u), 0);
    f.header.capabilities |= 0x200;
    strcpy(f.header.log_name, "a.log");
    f.pages.push_back({});
    const Bytes image = plain_image(f);
    const std::string db = dir_.file("audit.db");
    write_bytes(db, image);
    testing_util::write_file(dir_.file("passwd"),
                             "someone:x:" + std::to_string(getuid() + 4242) + ":65534::/nonexistent:/bin/false\n");
    testing_util::write_file(dir_.file("group"), "nobody:x:65534:\n");
    const std::string command = "env LD_PRELOAD=" + std::string(nss_wrapper) + " NSS_WRAPPER_PASSWD=" +
                                dir_.file("passwd") + " NSS_WRAPPER_GROUP=" + dir_.file("group") +
                                " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + ZRV_BIN_DIR +
                                "/vostras_audit_probe " + db;
    EXPECT_EQ(command_output(command), "append 0 0\nerror " + id_text(14309) + "\nchange 3\n");
    std::ifstream in(db, std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == image);
}
