// Tool message output: how the shared buffer grows and what a failed
// allocation of it hands over, messages by id, the error-code map row by
// row, the file-error kinds, and the banner lines. The texts come from the
// test resource file ("ID <n>: arguments").
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/cmdseq/shipped_english.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_msg.h"
#include "vostras/tool_output.h"

using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::NthAllocation;
using vostras_test::record_text;

namespace {

class ToolOutput : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        ToolFreeMessageBuffer();
    }
    UTMsgCatalog* catalog() { return ToolMessages(); }
};

// The tool error-code map as the tools document it.
struct MapRow {
    int32_t code;
    int32_t id;
};
const MapRow kErrorCodeMap[] = {
    {0, 5309},      {-30000, 5306}, {-29999, 5328}, {-29998, 5312}, {-29997, 5310}, {-29996, 5300},
    {-29995, 5307}, {-29994, 5311}, {-29993, 5308}, {-29992, 5313}, {-29991, 5305}, {-29990, 8823},
    {-29989, 8824}, {-29988, 5298}, {-29987, 5304}, {-29986, 5301}, {-29985, 5295}, {-29984, 5296},
    {-29983, 5297}, {-29982, 5091}, {-29981, 5302}, {-29980, 5303}, {-29979, 5363}, {-29978, 5364},
    {-29977, 7823}, {-29976, 7824}, {-29975, 9800}, {-29974, 9311}, {-29973, 9312}, {-29972, 9313},
    {-29971, 13972}, {-29970, 10081}, {-29969, 9333}, {-29968, 5328}, {-29967, 2031}, {-29966, 5025},
    {-29965, 5025}, {-29964, 5025}, {-29963, 5025}, {-29962, 5025}, {-29961, 5026}, {-29960, 5031},
    {-29959, 5028}, {-29958, 5019}, {-29957, 5025}, {-29956, 5034}, {-29955, 14938},
};

const MapRow kFileKinds[] = {{1, 5412}, {2, 5526}, {3, 5377}, {4, 5565}, {0, 5379}, {5, 5379}, {7, 5379}, {-1, 5379}};

// The test text of an id with the arguments, as the formatter fills it:
// placeholders beyond the arguments print "???".
template <typename... A>
std::string formatted(int32_t id, const A&... args) {
    static const resfile_writer::Messages texts = vostras_test::id_messages();
    char text[UT_MSG_TEXT_SIZE];
    ut_msg_format(text, sizeof text, texts.at(id).c_str(), args...);
    return text;
}

TEST_F(ToolOutput, TheBufferGrowsUntilTheTextFitsAndIsKept) {
    const std::string text(3000, 'x');
    NthAllocation counting;
    CallbackLog log(7);
    EXPECT_EQ(ToolPrintf(record_text, text.c_str()), 7);
    EXPECT_EQ(log.only(), text);
    // Each step adds the larger of 1024 and what the cut attempt produced.
    EXPECT_EQ(counting.sizes(), (std::vector<size_t>{1024, 2048, 4095}));
    EXPECT_EQ(ToolMessageBufferSize(), 4095u);

    // A shorter text later takes the same buffer.
    EXPECT_EQ(ToolPrintf(record_text, "%1 and %2", "one", 2), 7);
    EXPECT_EQ(log.texts().back(), "one and 2");
    EXPECT_EQ(counting.sizes().size(), 3u);

    ToolFreeMessageBuffer();
    EXPECT_EQ(ToolMessageBufferSize(), 0u);
    EXPECT_EQ(ToolPrintf(record_text, "again"), 7);
    EXPECT_EQ(counting.sizes().back(), 1024u);
}

TEST_F(ToolOutput, AFailedBufferHandsOverTheUnformattedText) {
    const std::string text = std::string(3000, 'y') + " %1";
    // Each allocation on the way to the 4095-byte buffer fails in turn.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ToolFreeMessageBuffer();
        {
            NthAllocation fail(n);
            CallbackLog log(7);
            EXPECT_EQ(ToolPrintf(record_text, text.c_str(), "arg"), 0);
            EXPECT_EQ(log.only(), text);
            EXPECT_EQ(ToolMessageBufferSize(), 0u);
        }
        // Nothing is left half done: the next call formats in full.
        CallbackLog log(7);
        EXPECT_EQ(ToolPrintf(record_text, text.c_str(), "arg"), 7);
        EXPECT_EQ(log.only(), std::string(3000, 'y') + " arg");
    }
}

TEST_F(ToolOutput, NullCallbacksAndNullTexts) {
    NthAllocation counting;
    EXPECT_EQ(ToolPrintf(nullptr, "text"), 0);
    EXPECT_EQ(ToolMessageById(catalog(), nullptr, 5412, "a", "b"), 0);
    EXPECT_TRUE(counting.sizes().empty());
    CallbackLog log(3);
    EXPECT_EQ(ToolPrintf(record_text, nullptr), 3);
    EXPECT_EQ(log.only(), "(null)");
}

TEST_F(ToolOutput, MessagesByIdAndMissingIds) {
    CallbackLog log(5);
    EXPECT_EQ(ToolMessageById(catalog(), record_text, 5412, "file", "reason"), 5);
    EXPECT_EQ(log.only(), id_text(5412, {"file", "reason"}));

    for (int32_t missing : {1, 99999, -5}) {
        CallbackLog again(5);
        EXPECT_EQ(ToolMessageById(catalog(), record_text, missing, "x"), 5);
        EXPECT_EQ(again.only(), "(null)") << missing;
    }
    CallbackLog none(5);
    EXPECT_EQ(ToolMessageById(nullptr, record_text, 5412), 5);
    EXPECT_EQ(none.only(), "(null)");
}

TEST_F(ToolOutput, EveryCodeOfTheMapFormatsItsMessage) {
    for (const MapRow& row : kErrorCodeMap) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ToolErrorMessageId(row.code), row.id);
        char buffer[UT_MSG_TEXT_SIZE];
        const size_t n = FormatMappedMessage(catalog(), row.code, buffer, sizeof buffer, "first", "second");
        EXPECT_EQ(buffer, formatted(row.id, "first", "second"));
        EXPECT_EQ(n, strlen(buffer));
    }
}

TEST_F(ToolOutput, CodesOutsideTheMapAreSystemErrorNumbers) {
    for (int32_t code : {2, 13, 99, -30001, -29954, 1000000}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ToolErrorMessageId(code), ut_msg_errno_id(code));
        char buffer[UT_MSG_TEXT_SIZE];
        FormatMappedMessage(catalog(), code, buffer, sizeof buffer, code);
        EXPECT_EQ(buffer, formatted(ut_msg_errno_id(code), code));
    }
    EXPECT_EQ(ToolErrorMessageId(2), 5031);
    // Cut to the caller's buffer; no catalogue gives an empty text.
    char small[6];
    EXPECT_EQ(FormatMappedMessage(catalog(), 0, small, sizeof small), 5u);
    EXPECT_STREQ(small, "ID 53");
    EXPECT_EQ(FormatMappedMessage(nullptr, 0, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

TEST_F(ToolOutput, FileErrorKindsTakeTheirMessages) {
    for (const MapRow& kind : kFileKinds) {
        SCOPED_TRACE(kind.code);
        EXPECT_EQ(ToolFileErrorMessageId(kind.code), kind.id);
        CallbackLog log(9);
        errno = ENOENT;
        EXPECT_EQ(ToolReportFileError("data.db", kind.code, record_text, catalog()), 9);
        EXPECT_EQ(log.only(), id_text(kind.id, {"data.db", formatted(5031, ENOENT)}));

        CallbackLog coded(9);
        EXPECT_EQ(ToolReportFileErrorCode("data.db", kind.code, -30000, record_text, catalog()), 9);
        EXPECT_EQ(coded.only(), id_text(kind.id, {"data.db", id_text(5306)}));
    }
    // The mapped message is formatted without arguments.
    CallbackLog log;
    ToolReportFileErrorCode("f", 1, 99, record_text, catalog());
    EXPECT_EQ(log.only(), id_text(5412, {"f", id_text(5039, {"???"})}));
}

TEST_F(ToolOutput, BannerAndVersionLines) {
    char banner[TOOL_BANNER_SIZE];
    EXPECT_STREQ(BuildToolBanner(catalog(), 5309, "9.0.2.3648", banner), "ID 5309:ID 9408:9.0.2.3648");
    EXPECT_STREQ(BuildToolBanner(catalog(), 1, "9.0.2.3648", banner), "ID 9408:9.0.2.3648");
    EXPECT_STREQ(BuildToolBanner(nullptr, 5309, "9.0", banner), "9.0");
    // Cut to the 256-byte line, in an exact block so that a write past it shows.
    auto exact = std::make_unique<char[]>(TOOL_BANNER_SIZE);
    const std::string long_version(400, 'v');
    BuildToolBanner(catalog(), 5309, long_version.c_str(), exact.get());
    EXPECT_EQ(strlen(exact.get()), TOOL_BANNER_SIZE - 1);
    EXPECT_STREQ(BuildVersionText("9.0.2.3648", banner), "9.0.2.3648");
    BuildVersionText(long_version.c_str(), exact.get());
    EXPECT_EQ(std::string(exact.get()), long_version.substr(0, TOOL_BANNER_SIZE - 1));
}

// Every id the tools' map and file reports name has a text in the English
// file the build ships.
using ShippedToolTexts = ShippedEnglish;

TEST_F(ShippedToolTexts, EveryMappedIdHasAText) {
    for (const MapRow& row : kErrorCodeMap) EXPECT_NE(text(row.id), "") << row.code;
    for (const MapRow& kind : kFileKinds) EXPECT_NE(text(kind.id), "") << kind.code;
    EXPECT_EQ(text(9408), "Version ");
}

}  // namespace
