// The echo of the caller's command line: numbered lines across both
// vectors, the secrets after their options as '*', long arguments in
// pieces behind eight blanks.
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/sync_entry/sync_rig.h"
#include "utils/ut_chartab.h"

namespace sync_test {
namespace {

using SyncEcho = SyncEntryTest;

// An argument vector with its program name.
struct Vector {
    // The pointers refer to the strings inside words_, so they are taken only once words_ has its
    // final contents. The null at the end marks where the vector stops.
    explicit Vector(std::vector<std::string> words) : words_(std::move(words)) {
        // The echo skips this first entry: the numbers start at 1 with the word after it.
        pointers_.push_back(const_cast<char*>("prog"));
        for (std::string& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// An empty word list still makes a vector with a program name and no arguments. The messages are
// cleared just before the call, so the result holds this echo's lines only.
std::vector<std::string> echo(std::vector<std::string> old_words, std::vector<std::string> new_words,
                              uint8_t mask_flags) {
    Vector old_vector(std::move(old_words)), new_vector(std::move(new_words));
    SyncParms b{};
    b.version = VOSTRAS_INTERFACE_VERSION;
    b.message_callback = on_message;
    b.mask_flags = mask_flags;
    b.old_arguments = old_vector.get();
    b.arguments = new_vector.get();
    calls().messages.clear();
    char line[SYNC_ECHO_LINE_SIZE];
    EchoSyncCommandLine(&b, line);
    return calls().messages;
}

std::string arg(int number, const std::string& text) { return id_text(8958, {std::to_string(number), text}); }

// Both flags at once, for cases where the option and not the flag decides what is masked.
constexpr uint8_t kBoth = SYNC_MASK_CONNECT_STRING | SYNC_MASK_PASSWORDS;

TEST_F(SyncEcho, SecretsAfterTheirOptionsAreMaskedByTheFlags) {
    struct Case {
        std::vector<std::string> words;
        uint8_t mask_flags;
        std::vector<std::string> lines;
    };
    const std::string eleven = "uid=dba;p=x";
    // The expected stars are written out below, one for each character, so the length has to be
    // exactly this.
    ASSERT_EQ(eleven.size(), 11u);
    const Case cases[] = {
        {{"-c", eleven}, SYNC_MASK_CONNECT_STRING, {arg(1, "-c"), arg(2, "***********")}},
        {{"-c", eleven}, SYNC_MASK_PASSWORDS, {arg(1, "-c"), arg(2, eleven)}},
        {{"-C", eleven}, kBoth, {arg(1, "-C"), arg(2, "***********")}},
        // -ek hides its key whatever the flags say.
        {{"-ek", "key"}, 0, {arg(1, "-ek"), arg(2, "***")}},
        {{"-EK", "key"}, 0, {arg(1, "-EK"), arg(2, "***")}},
        {{"-mp", "pw", "-MN", "new", "-mv", "new"},
         SYNC_MASK_PASSWORDS,
         {arg(1, "-mp"), arg(2, "**"), arg(3, "-MN"), arg(4, "***"), arg(5, "-mv"), arg(6, "***")}},
        {{"-mp", "pw"}, SYNC_MASK_CONNECT_STRING, {arg(1, "-mp"), arg(2, "pw")}},
        // The mask covers one argument; a masked "-c" is no option.
        {{"-c", "-c", "plain"}, kBoth, {arg(1, "-c"), arg(2, "**"), arg(3, "plain")}},
        {{"-v", "-c"}, kBoth, {arg(1, "-v"), arg(2, "-c")}},
        // An empty secret is an empty line of stars.
        {{"-ek", ""}, 0, {arg(1, "-ek"), arg(2, "")}},
    };
    // Options match in either case, the argument after one is masked whatever it looks like, and a
    // "-c" with nothing behind it masks nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + std::to_string(c.mask_flags));
        EXPECT_EQ(echo(c.words, {}, c.mask_flags), c.lines);
    }
}

TEST_F(SyncEcho, NumbersRunAcrossBothVectorsAndTheMaskCarriesOver) {
    EXPECT_EQ(echo({"-v", "-c"}, {"conn", "-n", "pub"}, kBoth),
              (std::vector<std::string>{arg(1, "-v"), arg(2, "-c"), arg(3, "****"), arg(4, "-n"), arg(5, "pub")}));
    EXPECT_EQ(echo({}, {"-n", "pub"}, 0), (std::vector<std::string>{arg(1, "-n"), arg(2, "pub")}));
    SyncParms b{};
    b.message_callback = on_message;
    // Holds no program name, only the terminating null, and the other vector's pointer is null.
    // Neither may lead to a line.
    char* const empty[] = {nullptr};
    b.old_arguments = empty;
    char line[SYNC_ECHO_LINE_SIZE];
    calls().messages.clear();
    EchoSyncCommandLine(&b, line);
    EXPECT_TRUE(calls().messages.empty());
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// A long argument first gets its numbered line with an empty text, then its pieces: 600 gives 247,
// 247 and 106. Eight blanks and 247 characters make 255. The pieces take no numbers, so "after" is
// still 3.
TEST_F(SyncEcho, LongArgumentsGoInPiecesOf247) {
    const std::string indent(8, ' ');
    std::string long_text;
    for (size_t i = 0; i < 600; ++i) long_text += static_cast<char>('a' + i % 26);
    EXPECT_EQ(echo({"-n", long_text, "after"}, {}, 0),
              (std::vector<std::string>{arg(1, "-n"), arg(2, ""), indent + long_text.substr(0, 247),
                                        indent + long_text.substr(247, 247), indent + long_text.substr(494),
                                        arg(3, "after")}));
    // Masked, piece by piece; the mask ends with it.
    EXPECT_EQ(echo({"-ek", long_text, "after"}, {}, 0),
              (std::vector<std::string>{arg(1, "-ek"), arg(2, ""), indent + repeat('*', 247), indent + repeat('*', 247),
                                        indent + repeat('*', 106), arg(3, "after")}));
    // 246 characters are one line still, 247 a piece.
    const std::vector<std::string> at_limit = echo({repeat('x', 246)}, {}, 0);
    ASSERT_EQ(at_limit.size(), 1u);
    // Compares only the beginning; the size check above is what shows that nothing was moved to a
    // piece.
    EXPECT_EQ(at_limit[0].rfind(arg(1, "x"), 0), 0u);
    EXPECT_EQ(echo({repeat('x', 247)}, {}, 0), (std::vector<std::string>{arg(1, ""), indent + repeat('x', 247)}));
    // The last message shown is the echo's.
    EXPECT_EQ(ToolLastMessageId(), 8958);
}

// A piece never ends inside a two-byte character, and the stars count
// characters.
TEST_F(SyncEcho, PiecesKeepTwoByteCharactersWhole) {
    const std::string kana = "\x82\xa0";
    // 246 + 2 + 10 = 258 bytes. A cut at 247 would fall between the two bytes of the kana, so the
    // first piece ends at 246 and the second takes 12 bytes, which are 11 characters and so 11
    // stars.
    const std::string text = repeat('a', 246) + kana + repeat('b', 10);
    const std::string indent(8, ' ');
    std::vector<std::string> plain, masked;
    {
        testing_util::ScopedEnv charset("QNCHARSET", "sjis");
        // The table has to be reset after the variable is set, so that the echo works with the
        // sjis rules.
        ut_char_table_reset(&ut_char_table);
        plain = echo({text}, {}, 0);
        masked = echo({"-ek", text}, {}, 0);
    }
    // Runs once the block has put the environment back, otherwise the sjis table would stay in use
    // for the tests that follow.
    ut_char_table_reset(&ut_char_table);
    EXPECT_EQ(plain, (std::vector<std::string>{arg(1, ""), indent + repeat('a', 246), indent + kana + repeat('b', 10)}));
    EXPECT_EQ(masked, (std::vector<std::string>{arg(1, "-ek"), arg(2, ""), indent + repeat('*', 246),
                                                 indent + repeat('*', 11)}));
}

}  // namespace
}  // namespace sync_test
