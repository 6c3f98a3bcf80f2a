// The built-in collation lookups through the real libvostra9.so: the rows by
// number and label, the walk a tool program makes over them (each call gives
// the next index), the descriptions from the resources ("ID <n>:" from the
// test resource file), the rows kept only for older databases, and the code
// pages that need no ANSI/OEM translation.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/vostras/callback_log.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

using vostras_test::id_text;

namespace {

class Collations : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&parms_); }

    vostras_test::ToolResources resources_;
    const ToolInitParms parms_{vostras_test::record_text};
};

}  // namespace

TEST_F(Collations, LabelsByNumber) {
    struct Row {
        int index;
        int result;
        const char* label;  // null: the out pointer stays
    };
    const Row rows[] = {
        {0, -1, nullptr},       {1, 2, "1250LATIN2"},       {5, 6, "1252NOR"}, {28, 29, "UTF8"},
        {29, 30, "437"},        {75, 76, "950TWN"},         {81, 82, "internal"}, {82, -1, nullptr},
        {-1, -1, nullptr},      {65536 + 28, 29, "UTF8"},  // taken as 16 bits
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const char* label = "untouched";
        EXPECT_EQ(DBGetCollateLabel(r.index, &label), r.result);
        EXPECT_STREQ(label, r.label != nullptr ? r.label : "untouched");
    }
    EXPECT_EQ(DBGetCollateLabel(3, nullptr), 4);
}

// The walk a tool program makes: start at 0 (or 1) and go on with what each
// call returns until -1. Every label is found by its number again, in any
// letter case.
TEST_F(Collations, WalkOverAllRows) {
    std::set<std::string> labels;
    int steps = 0;
    for (int index = 0; index != -1 && steps < 1000; ++steps) {
        const char* label = nullptr;
        char description[64] = "";
        const int next = DBGetCollateName(index, &label, description, sizeof description);
        if (next == -1) break;
        ASSERT_NE(label, nullptr);
        const int number = index == 0 ? 1 : index;
        EXPECT_EQ(next, number + 1);
        EXPECT_EQ(DBGetCollateNumber(label), number) << label;
        std::string lower = label;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(DBGetCollateNumber(lower.c_str()), number) << label;
        EXPECT_TRUE(std::string(description).starts_with("ID 1")) << description;
        labels.insert(label);
        index = next;
    }
    EXPECT_EQ(labels.size(), 81u);
    EXPECT_EQ(DBGetCollateNumber("utf8"), 28);
    EXPECT_EQ(DBGetCollateNumber("UTF"), -1);
    EXPECT_EQ(DBGetCollateNumber(""), -1);
    EXPECT_EQ(DBGetCollateNumber(nullptr), -1);
}

TEST_F(Collations, Descriptions) {
    struct Row {
        int index;
        int result;
        const char* label;
        int description_id;
    };
    const Row rows[] = {{0, 2, "1250LATIN2", 13666}, {5, 6, "1252NOR", 14634}, {29, 30, "437", 13685},
                        {81, 82, "internal", 13736}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const char* label = nullptr;
        char description[64] = "x";
        EXPECT_EQ(DBGetCollateName(r.index, &label, description, sizeof description), r.result);
        EXPECT_STREQ(label, r.label);
        EXPECT_EQ(description, id_text(r.description_id));
    }
    // The text is cut to the buffer; no buffer, no text.
    char small[4] = "xyz";
    EXPECT_EQ(DBGetCollateName(1, nullptr, small, sizeof small), 2);
    EXPECT_STREQ(small, "ID ");
    EXPECT_EQ(DBGetCollateName(1, nullptr, nullptr, 100), 2);
    EXPECT_EQ(DBGetCollateName(82, nullptr, small, sizeof small), -1);
    EXPECT_EQ(DBGetCollateName(-5, nullptr, nullptr, 0), -1);
}

// Rows 29 to 34 and 81 are kept only for older databases.
TEST_F(Collations, RecommendedRows) {
    for (int index = 1; index <= 81; ++index) {
        const bool older = (index >= 29 && index <= 34) || index == 81;
        const char* label = nullptr;
        char description[64] = "";
        EXPECT_EQ(DBGetRecommendedCollateName(index, &label, description, sizeof description),
                  older ? -1 : index + 1)
            << index;
        if (!older) {
            EXPECT_EQ(DBGetCollateNumber(label), index);
        }
    }
    const char* label = nullptr;
    EXPECT_EQ(DBGetRecommendedCollateName(0, &label, nullptr, 0), 2);
    EXPECT_STREQ(label, "1250LATIN2");
    EXPECT_EQ(DBGetRecommendedCollateName(82, &label, nullptr, 0), -1);
}

TEST_F(Collations, AnsiOemTranslation) {
    struct Row {
        const char* code_page;
        int result;
    };
    const Row rows[] = {
        {"cp850", 1},      {"850", 1},        {"437LATIN1", 1}, {"win_latin1", 0}, {"WIN_LATIN5", 0},
        {"1252LATIN1", 0}, {"1252", 0},       {"125", 1},       {"819", 0},        {"819anything", 0},
        {"iso_1", 0},      {"sjis", 0},       {"euc_japan", 0}, {"utf8", 0},       {"813", 0},
        {"1257LIT", 0},    {"1258", 1},       {"932JPN", 0},    {"", 1},           {nullptr, 1},
        {"0123456789WIN", 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(IsAnsiOEMTranslationRequired(r.code_page), r.result) << (r.code_page ? r.code_page : "(null)");
    }
}
