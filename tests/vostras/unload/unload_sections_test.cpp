// The reload script's sections on real files: which sections a script
// holds, the assembled script byte for byte, the replace question, private
// section files, write errors of the sections and of the script, the copy
// buffer's halving and the formatting buffer's growth.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/cmdseq/fail_at.h"
#include "tests/esql/fail_loop.h"
#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "utils/ut_alloc.h"
#include "vostra9.h"
#include "vostras/unload/reload_script_scan.h"
#include "vostras/unload/unload_sections.h"

namespace {

using vostras_test::id_text;

std::vector<std::string>& asked() {
    static std::vector<std::string> a;
    return a;
}
int g_answer = 1;
int answer_confirm(const char* text) {
    asked().push_back(text != nullptr ? text : "(null)");
    return g_answer;
}

std::vector<size_t>& alloc_sizes() {
    static std::vector<size_t> s;
    return s;
}
void* alloc_over_4096_fails(size_t size) {
    alloc_sizes().push_back(size);
    return size > 4096 ? nullptr : ut_try_alloc(size);
}
void* alloc_always_fails(size_t size) {
    alloc_sizes().push_back(size);
    return nullptr;
}
ssize_t short_write(int fd, const void* data, size_t count) {
    return ::write(fd, data, count > 1 ? count - 1 : count);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string section_block(int id, const char* inline_text = "") {
    const std::string line = "\n-------------------------------------------------\n";
    return line + "--   ID " + std::to_string(id) + ":" + line + "\n" + inline_text;
}

class UnloadSections : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
        (void)vostras_test::take_texts();
        asked().clear();
        alloc_sizes().clear();
        g_answer = 1;
        std::memset(&parms_, 0, sizeof parms_);
        parms_.version = 9022;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.confirm_callback = answer_confirm;
        parms_.reload_file_name = script_.c_str();
        std::memset(static_cast<void*>(&context_), 0, sizeof context_);
        context_.parms = &parms_;
    }
    void TearDown() override {
        UnloadSetAssemblyHooks(nullptr, nullptr);
        CloseSectionFiles(&context_);
        context_.formatBuffer.release();
        VostrasFini(&init_);
    }
    std::set<int> open_sections() const {
        std::set<int> open;
        for (int i = 0; i < kUnloadSectionCount; ++i)
            if (context_.sections[i].stream != nullptr) open.insert(i);
        return open;
    }

    vostras_test::ToolResources resources_;
    ToolInitParms init_{vostras_test::record_text};
    testing_util::TempDir temp_;
    testing_util::TempDir out_;
    testing_util::ScopedEnv tmpdir_{"TMPDIR", temp_.path().c_str()};
    std::string script_ = out_.file("reload.sql");
    UnloadParms parms_;
    UnloadContext context_;
};

std::set<int> all_sections() {
    std::set<int> all;
    for (int i = 0; i < kUnloadSectionCount; ++i) all.insert(i);
    return all;
}

TEST_F(UnloadSections, IncludedByTypeAndTableList) {
    const struct {
        uint8_t type, options;
        std::set<int> included;
    } cases[] = {
        {DB_UNLOAD_DATA_ONLY, 0, {7, 8}},
        {DB_UNLOAD_DATA_ONLY, DB_UNLOAD_TABLES_INCLUDE, {7, 8}},
        {DB_UNLOAD_NO_DATA, DB_UNLOAD_TABLES_INCLUDE, {6, 9, 14}},
        {DB_UNLOAD_ALL, DB_UNLOAD_TABLES_INCLUDE, {6, 7, 8, 9, 14}},
        {DB_UNLOAD_ALL, DB_UNLOAD_TABLES_EXCLUDE, all_sections()},
        {DB_UNLOAD_NO_DATA, 0, all_sections()},
        {DB_UNLOAD_ALL, 0, all_sections()},
    };
    for (const auto& c : cases) {
        parms_.unload_type = c.type;
        parms_.options = c.options;
        std::set<int> got;
        for (int i = 0; i < kUnloadSectionCount; ++i)
            if (UnloadSectionIncluded(&context_, i)) got.insert(i);
        EXPECT_EQ(got, c.included) << int(c.type) << " " << int(c.options);
    }
}

// A data-only run makes only the data sections' files; each is new, private
// and a regular file, and all are gone once closed.
TEST_F(UnloadSections, SectionFilesPrivateAndRemoved) {
    parms_.unload_type = DB_UNLOAD_DATA_ONLY;
    ASSERT_EQ(OpenSectionFiles(&context_), 1) << ::testing::PrintToString(vostras_test::take_texts());
    EXPECT_EQ(open_sections(), (std::set<int>{7, 8}));
    for (int i : {7, 8}) {
        struct stat st {};
        ASSERT_EQ(lstat(context_.sections[i].file_name, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(files_in(temp_.path()).size(), 2u);
    CloseSectionFiles(&context_);
    EXPECT_TRUE(files_in(temp_.path()).empty());
    for (const UnloadSection& s : context_.sections) EXPECT_EQ(s.file_name, nullptr);
}

TEST_F(UnloadSections, UncreatableSectionFileReported) {
    testing_util::ScopedEnv missing{"TMPDIR", out_.file("no/such/dir").c_str()};
    EXPECT_EQ(OpenSectionFiles(&context_), 0);
    const std::vector<std::string> texts = vostras_test::take_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("ID 5379:", 0), 0u) << texts[0];
    CloseSectionFiles(&context_);
}

// A no-data table-list script, whole: the header (which says how the
// script must be read: the charset it is written in, the backslash rule
// its own texts are written for), then sections 6, 9 and 14 with their
// titles, content and commits; the script private, the section files gone.
TEST_F(UnloadSections, AssembledScriptByteForByte) {
    strcpy(context_.scriptCharset, "cp932");
    parms_.unload_type = DB_UNLOAD_NO_DATA;
    parms_.options = DB_UNLOAD_TABLES_INCLUDE;
    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    WriteSection(&context_, UNLOAD_SECTION_TABLES, "CREATE TABLE \"%s\" (a int)\ngo\n", "t1");
    WriteSetuser(&context_, UNLOAD_SECTION_INDEXES, "o\"wn");
    WriteCommentBlock(&context_, UNLOAD_SECTION_TRIGGERS, " Triggers");
    const unsigned char bytes[] = {0x00, 0xAB, 'z', '\\'};
    WriteHexValue(&context_, UNLOAD_SECTION_TRIGGERS, bytes, sizeof bytes, "'");
    WriteSection(&context_, UNLOAD_SECTION_USERS, "not in the script\n");
    ASSERT_EQ(AssembleReloadScript(&context_), 1) << ::testing::PrintToString(vostras_test::take_texts());
    const std::string expected =
        "--\nID 10943: drossel\n--\n-- (ID 9408::  9.0.2.3648)\n-- Character set: cp932\n--\n\n"
        "SET TEMPORARY OPTION Escape_character = 'On'\ngo\n"
        "SET OPTION Statistics          = 3\ngo\n"
        "SET OPTION Date_order          = 'YMD'\ngo\n"
        "SET OPTION describe_java_format= 'binary'\ngo\n"
        "SET OPTION PUBLIC.Preserve_source_format = 'OFF'\ngo\n\n" +
        section_block(9295) + "CREATE TABLE \"t1\" (a int)\ngo\ncommit work\ngo\n\n" + section_block(9297) +
        "setuser \"o\"\"wn\" \ngo\ncommit work\ngo\n\n" + section_block(9302) +
        "\n\n--\n-- Triggers\n--\n\n\\x00\\xAB\\x7A\\x5Ccommit work\ngo\n\n";
    EXPECT_EQ(testing_util::read_file(script_), expected);
    // Every reader finds the charset the script states among its opening
    // comments (the shipped banner is one; the test file's is not).
    std::string shipped = expected;
    shipped.insert(shipped.find("ID 10943"), "-- ");
    EXPECT_EQ(reload_script::StatedCharset<std::string>(shipped.data(), shipped.size()), "cp932");
    struct stat st {};
    ASSERT_EQ(stat(script_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(files_in(temp_.path()).empty());
    EXPECT_TRUE(asked().empty());
}

// Section 23's reset of the header's options follows its title; an
// extraction's script names the extraction tool.
TEST_F(UnloadSections, OptionsSectionAndExtractionHeader) {
    parms_.options = DB_UNLOAD_EXTRACT;
    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    ASSERT_EQ(AssembleReloadScript(&context_), 1);
    const std::string script = testing_util::read_file(script_);
    EXPECT_EQ(script.rfind("--\nID 10943: fennick\n", 0), 0u);
    EXPECT_NE(script.find(section_block(9309,
                                        "\nSET OPTION Statistics =\ngo\nSET OPTION Date_order =\ngo\n"
                                        "SET OPTION describe_java_format=\ngo\n"
                                        "SET OPTION PUBLIC.Preserve_source_format=\ngo\n") +
                          "commit work\ngo\n\n" + section_block(14696)),
              std::string::npos);
    size_t commits = 0;
    for (size_t at = script.find("commit work\ngo\n"); at != std::string::npos;
         at = script.find("commit work\ngo\n", at + 1))
        ++commits;
    EXPECT_EQ(commits, 25u);
}

// An existing script: the question, a no keeps the file as it was and
// removes the section files; a yes or the no-confirm bit replaces it and
// leaves it private.
TEST_F(UnloadSections, ExistingScriptReplacedOnlyWhenAllowed) {
    const struct {
        uint8_t options;
        int answer;
        int result;
        bool asks;
    } cases[] = {
        {0, 0, 0, true},
        {0, 0x10000, 0, true},  // only the low 16 bits answer
        {0, 1, 1, true},
        {DB_UNLOAD_NO_CONFIRM, 0, 1, false},
    };
    for (const auto& c : cases) {
        testing_util::write_file(script_, "old script");
        ASSERT_EQ(chmod(script_.c_str(), 0444), 0);
        parms_.options = c.options;
        parms_.unload_type = DB_UNLOAD_DATA_ONLY;
        g_answer = c.answer;
        asked().clear();
        ASSERT_EQ(OpenSectionFiles(&context_), 1);
        EXPECT_EQ(AssembleReloadScript(&context_), c.result);
        EXPECT_EQ(asked(), c.asks ? std::vector<std::string>{id_text(5534, {script_})} : std::vector<std::string>{});
        const std::string now = testing_util::read_file(script_);
        if (c.result == 0) {
            EXPECT_EQ(now, "old script");
        } else {
            EXPECT_EQ(now.rfind("--\nID 10943: drossel", 0), 0u);
            struct stat st {};
            ASSERT_EQ(stat(script_.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_TRUE(files_in(temp_.path()).empty());
        (void)vostras_test::take_texts();
    }
}

TEST_F(UnloadSections, CopyBufferHalvedUntilAllocated) {
    parms_.unload_type = DB_UNLOAD_DATA_ONLY;
    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    const std::string row(10000, 'r');
    WriteSection(&context_, UNLOAD_SECTION_DATA, "%s", row.c_str());
    UnloadSetAssemblyHooks(alloc_over_4096_fails, nullptr);
    ASSERT_EQ(AssembleReloadScript(&context_), 1);
    EXPECT_EQ(alloc_sizes(), (std::vector<size_t>{16384, 8192, 4096}));
    EXPECT_NE(testing_util::read_file(script_).find(section_block(9296) + row + "commit work\ngo\n\n"),
              std::string::npos);

    alloc_sizes().clear();
    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    UnloadSetAssemblyHooks(alloc_always_fails, nullptr);
    parms_.options = DB_UNLOAD_NO_CONFIRM;
    EXPECT_EQ(AssembleReloadScript(&context_), 0);
    EXPECT_EQ(alloc_sizes().back(), 1u);
    EXPECT_FALSE(vostras_test::take_texts().empty());
    EXPECT_TRUE(files_in(temp_.path()).empty());
}

// A section that cannot be read (5548), a short write of the script (5603)
// and a section whose own bytes never reached its file (5603 with the
// section file): each fails the assembly and leaves no section file.
TEST_F(UnloadSections, ReadAndWriteErrorsFailTheAssembly) {
    parms_.unload_type = DB_UNLOAD_DATA_ONLY;
    parms_.options = DB_UNLOAD_NO_CONFIRM;

    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    const std::string data_file = context_.sections[UNLOAD_SECTION_DATA].file_name;
    ASSERT_EQ(unlink(data_file.c_str()), 0);
    ASSERT_EQ(mkdir(data_file.c_str(), 0700), 0);
    EXPECT_EQ(AssembleReloadScript(&context_), 0);
    EXPECT_EQ(vostras_test::take_texts(), std::vector<std::string>{id_text(5548, {data_file})});
    ASSERT_EQ(rmdir(data_file.c_str()), 0);
    EXPECT_TRUE(files_in(temp_.path()).empty());

    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    UnloadSetAssemblyHooks(nullptr, short_write);
    EXPECT_EQ(AssembleReloadScript(&context_), 0);
    EXPECT_EQ(vostras_test::take_texts(), std::vector<std::string>{id_text(5603, {script_})});
    UnloadSetAssemblyHooks(nullptr, nullptr);
    EXPECT_TRUE(files_in(temp_.path()).empty());

    // A full disk under the data section.
    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    const std::string stats_file = context_.sections[UNLOAD_SECTION_STATISTICS].file_name;
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, fileno(context_.sections[UNLOAD_SECTION_STATISTICS].stream)), 0);
    close(full);
    WriteSection(&context_, UNLOAD_SECTION_STATISTICS, "%s\n", "LOAD STATISTICS");
    testing_util::write_file(script_, "before");
    EXPECT_EQ(AssembleReloadScript(&context_), 0);
    EXPECT_EQ(vostras_test::take_texts(), std::vector<std::string>{id_text(5603, {stats_file})});
    EXPECT_EQ(testing_util::read_file(script_), "before");
    EXPECT_TRUE(files_in(temp_.path()).empty());
}

TEST_F(UnloadSections, UnopenableScriptReported) {
    parms_.unload_type = DB_UNLOAD_DATA_ONLY;
    const std::string inside = out_.file("missing/reload.sql");
    parms_.reload_file_name = inside.c_str();
    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    EXPECT_EQ(AssembleReloadScript(&context_), 0);
    const std::vector<std::string> texts = vostras_test::take_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("ID 5526: " + inside + "|", 0), 0u) << texts[0];
    EXPECT_TRUE(files_in(temp_.path()).empty());
}

TEST_F(UnloadSections, WritesToUnopenedSectionsDoNothing) {
    parms_.unload_type = DB_UNLOAD_DATA_ONLY;
    ASSERT_EQ(OpenSectionFiles(&context_), 1);
    EXPECT_EQ(WriteSection(&context_, UNLOAD_SECTION_USERS, "x"), 0);
    WriteHexValue(&context_, UNLOAD_SECTION_USERS, "ab", 2, "'");
    WriteSetuser(&context_, UNLOAD_SECTION_USERS, "u");
    EXPECT_EQ(SectionStream(&context_, UNLOAD_SECTION_USERS), nullptr);
    EXPECT_NE(SectionStream(&context_, UNLOAD_SECTION_DATA), nullptr);
}

// A text of exactly the capacity is formatted again after one growth, a
// megabyte takes at most two passes, an encoding error gives the empty text.
TEST_F(UnloadSections, FormatTextGrowsOnce) {
    EXPECT_STREQ(FormatText(&context_, "%s-%d", "a", 7), "a-7");
    const uint32_t capacity = context_.formatBuffer.capacity;
    ASSERT_GE(capacity, 2048u);
    const std::string exact(capacity, 'x');
    (void)UnloadFormatCount(true);
    EXPECT_EQ(FormatText(&context_, "%s", exact.c_str()), exact);
    EXPECT_EQ(UnloadFormatCount(true), 2u);
    EXPECT_GT(context_.formatBuffer.capacity, exact.size());
    EXPECT_EQ(context_.formatBuffer.length, static_cast<int32_t>(exact.size()));

    const std::string mega(1 << 20, 'm');
    EXPECT_EQ(FormatText(&context_, "<%s>", mega.c_str()), "<" + mega + ">");
    EXPECT_LE(UnloadFormatCount(true), 2u);
    EXPECT_EQ(FormatText(&context_, "%s", "short"), std::string("short"));
    EXPECT_EQ(UnloadFormatCount(true), 1u);

    const wchar_t bad[] = {0xD800, 0};
    EXPECT_STREQ(FormatText(&context_, "%ls", bad), "");
    EXPECT_EQ(context_.formatBuffer.length, 0);
}

// Each allocation of making, filling and assembling the sections failing in
// turn (a forked child each): a reported failure, or a whole script when
// the copy buffer's smaller size was enough; never a leak or a file left.
// (The formatting buffer ends the process when memory runs out, as every
// GrowBuffer does.)
TEST_F(UnloadSections, EachAllocationFailingInTurn) {
    parms_.unload_type = DB_UNLOAD_ALL;
    parms_.options = DB_UNLOAD_NO_CONFIRM;
    enum { kWhole = 0, kReported = 2, kLeftFiles = 3, kWrong = 10 };
    const auto codes = esqltest::each_failed_allocation(200, [&](int at) {
        int result = 0;
        bool reached = false;
        {
            cmdseq_test::FailAt fail(at);
            result = OpenSectionFiles(&context_);
            if (result == 1) {
                WriteSection(&context_, UNLOAD_SECTION_TABLES, "CREATE TABLE t (a int)\ngo\n");
                result = AssembleReloadScript(&context_);
            }
            reached = fail.reached();
        }
        CloseSectionFiles(&context_);
        context_.formatBuffer.release();
        if (!reached) return int(esqltest::kNotReached);
        if (!files_in(temp_.path()).empty()) return int(kLeftFiles);
        const std::vector<std::string> texts = vostras_test::take_texts();
        if (result == 1) return texts.empty() ? int(kWhole) : int(kWrong);
        return texts.size() == 1 ? int(kReported) : int(kWrong);
    });
    ASSERT_GT(codes.size(), 25u);
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(codes[i] == kWhole || codes[i] == kReported) << "allocation " << i + 1 << ": " << codes[i];
}

}  // namespace
