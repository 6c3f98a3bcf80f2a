// DBFHide through the real libvostra9.so: the images it writes are taken
// back by the client's own reader of hidden files (ut_hide) and by the ini
// reader that uses it, at the sizes where the 16-bit length field is full
// and one byte past it; inputs and outputs that cannot be used give their
// message and 0. Messages read "ID <n>: arguments" (the test resources).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "utils/ut_cfg.h"
#include "utils/ut_hide.h"
#include "vostra9.h"

using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::record_text;

namespace {

using testing_util::read_file;

class FileHide : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&parms_); }

    int hide(const std::string& input, const std::string& output) {
        const DBFHideParms block{VOSTRAS_INTERFACE_VERSION, input.c_str(), output.c_str(), nullptr, record_text};
        return DBFHide(&block);
    }

    vostras_test::ToolResources resources_;
    testing_util::TempDir dir_;
    const ToolInitParms parms_{record_text};
};

}  // namespace

TEST_F(FileHide, ImagesReadBackByTheClientsReader) {
    struct Case {
        const char* name;
        std::string content;
    };
    std::string text(65528, 'x');
    for (size_t i = 0; i < text.size(); i += 61) text[i] = '\n';
    const Case cases[] = {
        {"empty", ""},
        {"small", "[dsn]\nHost=example\n"},
        {"65528 bytes: the length field full", text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog log;
        const std::string input = dir_.file("in.txt");
        const std::string output = dir_.file(std::string("out_") + std::to_string(&c - cases));
        testing_util::write_file(input, c.content);
        ASSERT_EQ(hide(input, output), 1) << log.only();
        EXPECT_EQ(log.calls(), 0u);
        struct stat st;
        ASSERT_EQ(stat(output.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::string image = read_file(output);
        ASSERT_EQ(image.size(), c.content.size() + 7);
        EXPECT_EQ(image[0], '\0');
        ASSERT_TRUE(ut_hide_is_hidden(image.data(), image.size()));
        const int64_t content = ut_hide_reveal(image.data(), image.size());
        ASSERT_EQ(content, (int64_t)c.content.size() + 1);
        EXPECT_EQ(image.substr(0, c.content.size()), c.content);
        EXPECT_EQ(image[c.content.size()], '\0');
    }
    // The ini reader takes a hidden file as it takes the plain text.
    const std::string input = dir_.file("ini.txt");
    testing_util::write_file(input, "[first]\nkey=plain value\n\n[second]\nother=2\n");
    ASSERT_EQ(hide(input, dir_.file("hidden.ini")), 1);
    c_cfg_inifile ini(dir_.file("hidden.ini").c_str(), 0, 0, 0);
    ASSERT_TRUE(ini.openForRead());
    EXPECT_EQ(ini.isDamaged(), 0);
    c_cfg_section* first = ini.getSection("first");
    c_cfg_section* second = ini.getSection("second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->getValue("key"), "plain value");
    EXPECT_STREQ(second->getValue("other"), "2");
    delete first;
    delete second;
    ini.close();
}

// One byte more than the length field can tell is refused before anything
// is allocated or written: no output appears.
TEST_F(FileHide, InputsThatCannotBeHidden) {
    const std::string too_long = dir_.file("long.txt");
    testing_util::write_file(too_long, std::string(65529, 'y'));
    const std::string huge = dir_.file("huge.txt");
    testing_util::write_file(huge, std::string(65536 + 7, 'z'));
    const std::string missing = dir_.file("missing.txt");
    const std::string small = dir_.file("small.txt");
    testing_util::write_file(small, "text\n");
    struct Case {
        const char* name;
        std::string input, output, message;
    };
    const Case cases[] = {
        {"65529 bytes", too_long, dir_.file("o1"), id_text(10704)},
        {"a length that wraps 16 bits to a small one", huge, dir_.file("o2"), id_text(10704)},
        {"a missing input", missing, dir_.file("o3"), id_text(10701, {missing, id_text(5031)})},
        {"a folder as input", dir_.path(), dir_.file("o4"), id_text(10703, {dir_.path()})},
        {"an output in a missing folder", small, dir_.file("none/o5"),
         id_text(10701, {dir_.file("none/o5"), id_text(5031)})},
        {"an output that is a folder", small, dir_.path(), id_text(10701, {dir_.path(), id_text(5027)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog log;
        EXPECT_EQ(hide(c.input, c.output), 0);
        EXPECT_EQ(log.only(), c.message);
        if (c.output != dir_.path()) {
            struct stat st;
            EXPECT_NE(stat(c.output.c_str(), &st), 0) << "an output was written";
        }
    }
    EXPECT_EQ(DBFHide(nullptr), 0);
}
