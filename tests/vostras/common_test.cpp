// What the tool entry points share: messages by id with their two
// formatting passes, the common reports (message and arguments read back
// from the test texts), and the path and option-value checks with the edge
// cases the tools rely on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/test_util.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_alloc.h"
#include "vostras/tool_common.h"
#include "vostras/tool_output.h"

using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::NthAllocation;
using vostras_test::record_text;

namespace {

using ToolCommon = vostras_test::StartedTools;

// The argument is put into the message and the result is formatted once more, so percent signs in
// a file name are read as format text. The table gives the argument as passed and the form in
// which it reaches the callback.
TEST_F(ToolCommon, PrintMessageFormatsTwice) {
    struct Case {
        const char* argument;
        const char* shown;
    };
    const Case cases[] = {
        {"plain.db", "plain.db"},
        // A percent sign written doubled reaches the callback once.
        {"50%%.db", "50%.db"},
        {"a%%%%b", "a%b"},
        // A placeholder inside an argument meets the second pass with
        // nothing to fill it.
        {"x%1y", "x???y"},
        {"%2!d!", "???"},
        {"100%", "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // The callback answers 6, and ToolPrintMessage must hand that answer on to its caller.
        CallbackLog log(6);
        EXPECT_EQ(ToolPrintMessage(record_text, 5412, c.argument, "why"), 6);
        EXPECT_EQ(log.only(), id_text(5412, {c.shown, "why"}));
        EXPECT_EQ(ToolLastMessageId(), 5412);
    }
}

TEST_F(ToolCommon, PrintMessageKeeps255CharactersAndPassesMissingIdsAsNull) {
    CallbackLog log;
    ToolPrintMessage(record_text, 5506, std::string(400, 'p').c_str());
    // The limit applies to the finished message, its fixed words included, so fewer than 255 of
    // the 400 characters may remain.
    EXPECT_EQ(log.only(), (id_text(5506, {std::string(400, 'p')})).substr(0, 255));

    CallbackLog missing(4);
    // An id without a text still reaches the callback, as a null pointer, which the log records as
    // "(null)". The callback's answer is returned and the id is remembered as with a known
    // message.
    EXPECT_EQ(ToolPrintMessage(record_text, 424242, "x"), 4);
    EXPECT_EQ(missing.only(), "(null)");
    EXPECT_EQ(ToolLastMessageId(), 424242);
    // Without a callback there is nobody to ask, and the result is 0.
    EXPECT_EQ(ToolPrintMessage(nullptr, 5412, "x"), 0);
}

TEST_F(ToolCommon, ReportsShowTheirMessageWithItsArguments) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since none of the lambdas captures anything.
        int (*report)();
        std::string shown;
    };
    const Case cases[] = {
        {"version", [] { return ToolReportVersionMismatch(9023, record_text); }, id_text(5521, {"9023"})},
        {"alloc", [] { return ToolReportAllocFailure(4096, record_text); }, id_text(5524, {"4096"})},
        {"path",
         [] {
             // errno is set directly before the report, inside the lambda, so that nothing the
             // loop does in between can change it.
             errno = EACCES;
             return ToolReportPathError("/x/y", record_text);
         },
         id_text(5381, {"/x/y", "ID 5019:"})},
        {"not a directory", [] { return ToolReportPathErrorCode("/x/f", record_text); }, id_text(5506, {"/x/f"})},
        {"failed io",
         [] {
             // A negative count means the system call failed, and errno gives the reason. Counts
             // of 0 and 100 are short transfers, which get a message without a reason and leave
             // errno out of it.
             errno = EIO;
             return ToolReportIoError(-1, record_text);
         },
         id_text(5438, {"ID 5026:"})},
        {"short io", [] { return ToolReportIoError(100, record_text); }, id_text(5587)},
        {"zero io", [] { return ToolReportIoError(0, record_text); }, id_text(5587)},
        {"not a database", [] { return ToolReportNotDatabaseFile("x.log", -29995, record_text); },
         id_text(5449, {"x.log", "-29995"})},
        {"errno outside the table",
         [] {
             // An errno with no message of its own falls back to a general text that shows the
             // number.
             errno = 99;
             return ToolReportPathError("/p", record_text);
         },
         id_text(5381, {"/p", "ID 5039: 99"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog log(11);
        EXPECT_EQ(c.report(), 11);
        EXPECT_EQ(log.only(), c.shown);
    }
    CallbackLog nothing(11);
    // A size of 0 counts as nothing to report: the callback is not called and its answer of 11
    // does not appear.
    EXPECT_EQ(ToolReportAllocFailure(0, record_text), 0);
    EXPECT_EQ(nothing.calls(), 0u);
}

TEST_F(ToolCommon, ConfirmationReadsTheLow16BitsOfTheAnswer) {
    // 0x10000 has its low 16 bits clear and means no, although the int is not zero; 0x10001 leaves
    // 1 and means yes; -1 leaves 0xFFFF and means yes.
    const std::pair<int, bool> answers[] = {{0, false}, {1, true}, {-1, true}, {0x10000, false}, {0x10001, true}};
    for (const auto& [answer, yes] : answers) {
        CallbackLog log(answer);
        EXPECT_EQ(ToolConfirmOverwrite("out.sql", record_text), yes) << answer;
        EXPECT_EQ(log.only(), id_text(5533, {"out.sql"}));
    }
    // If the question cannot be asked, the answer is no, and the file is not to be overwritten.
    EXPECT_FALSE(ToolConfirmOverwrite("out.sql", nullptr));
}

TEST_F(ToolCommon, StrdupReportsTheSizeItCouldNotHave) {
    char* copy = ToolStrdup("hello", record_text);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    // The copy belongs to the caller and goes back through ut_free.
    ut_free(copy);
    EXPECT_EQ(ToolStrdup(nullptr, record_text), nullptr);

    CallbackLog log;
    {
        // The inner block limits the forced failure to this one call.
        NthAllocation fail(1);
        EXPECT_EQ(ToolStrdup("hello", record_text), nullptr);
    }
    // The reported size counts the terminating zero: five letters and one more byte make 6.
    EXPECT_EQ(log.only(), id_text(5524, {"6"}));
}

TEST(ToolPathKind, DirectoriesFilesAndWhatCannotBeExamined) {
    testing_util::TempDir dir;
    testing_util::write_file(dir.file("f"), "x");
    EXPECT_EQ(GetPathKind(dir.path().c_str()), TOOL_PATH_DIRECTORY);
    EXPECT_EQ(GetPathKind(dir.file("f").c_str()), TOOL_PATH_OTHER);
    EXPECT_EQ(GetPathKind("/dev/null"), TOOL_PATH_OTHER);
    EXPECT_EQ(GetPathKind(dir.file("missing").c_str()), TOOL_PATH_UNKNOWN);
    // A path that goes through a regular file cannot be examined, so it is unknown just like a
    // missing one.
    EXPECT_EQ(GetPathKind(dir.file("f/below").c_str()), TOOL_PATH_UNKNOWN);
    EXPECT_EQ(GetPathKind(""), TOOL_PATH_UNKNOWN);
    EXPECT_EQ(GetPathKind(nullptr), TOOL_PATH_UNKNOWN);
}

TEST(ToolOptionValues, LockTables) {
    // The value 3 stands for text that is not accepted. Words match whole and without regard to
    // case: "share " with a trailing space and "exclusiv" both give 3, and so does "2", although 2
    // is the result for exclusive.
    const std::pair<const char*, int> cases[] = {
        {"yes", 1},   {"ON", 1},       {"1", 1},         {"True", 1}, {"no", 0},  {"OFF", 0},
        {"0", 0},     {"false", 0},    {"sh", 1},        {"SHARE", 1}, {"s", 1},   {"ex", 2},
        {"Exclusive", 2}, {"E", 2},   {"", 3},          {"share ", 3}, {"exclusiv", 3}, {"2", 3},
        {"yess", 3},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ParseLockTablesValue(text), want) << "'" << text << "'";
    EXPECT_EQ(ParseLockTablesValue(nullptr), 3);
}

TEST(ToolOptionValues, TimestampFormat) {
    struct Case {
        const char* timestamp;
        const char* date;
        const char* time;
        const char* want;
    };
    // A timestamp format wins as soon as it is not null, even when empty. Otherwise date and time
    // are joined by a space, so an empty date with "hh" gives " hh". With a null date the default
    // is used and the time is ignored.
    const Case cases[] = {
        {"ts", "d", "t", "ts"},
        {"", "d", "t", ""},
        {nullptr, "yyyy/mm/dd", "hh:nn", "yyyy/mm/dd hh:nn"},
        {nullptr, "yyyy/mm/dd", nullptr, "yyyy/mm/dd"},
        {nullptr, "", "hh", " hh"},
        {nullptr, nullptr, "hh:nn", "yyyy-mm-dd hh:nn:ss.Sss"},
        {nullptr, nullptr, nullptr, "yyyy-mm-dd hh:nn:ss.Sss"},
    };
    for (const Case& c : cases) {
        char* text = BuildTimestampFormat(c.timestamp, c.date, c.time);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.want);
        ut_free(text);
    }
    NthAllocation fail(1);
    EXPECT_EQ(BuildTimestampFormat(nullptr, "d", "t"), nullptr);
}

TEST(ToolOptionValues, YesIsExactlyYES) {
    EXPECT_EQ(IsYesString("YES"), 1);
    // The comparison is exact, with no folding of case and no trimming of blanks.
    for (const char* text : {"yes", "Yes", "YES ", " YES", "YE", "YESS", ""}) EXPECT_EQ(IsYesString(text), 0) << text;
    EXPECT_EQ(IsYesString(nullptr), 0);
}

}  // namespace
