// Messages by id. The catalogue tests read real resource files from a
// temporary install directory: an English file and a German one that lacks
// some ids. They use the second file-name stem, which the build never ships,
// so the shipped file cannot answer in their place; the shipped file itself
// is read at the end, found the way a program of the build finds it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "resources/resfile_writer.h"
#include "tests/support/test_util.h"
#include "utils/ut_charset.h"
#include "utils/ut_charset_context.h"
#include "utils/ut_msg.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msgid.h"
#include "utils/ut_path.h"

using namespace resfile_writer;
using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

constexpr int kStem = 1;  // "weslg": only the fixtures have these files

// The row number of a charset, the form in which ut_msg_open and the catalogue's charset fields
// take it.
int charset(const char* label) { return ut_charset_index(ut_charset_by_label(label)); }

// Some ids have a fixed role: 5000 holds the version, 8643 the charset and language of the file,
// and 5039 the text for system errors without one of their own. Id 4 fills the 255 bytes that the
// by-id formatting works on, and id 6 asks for more values than the tests pass.
Messages english_messages() {
    return {
        {1, "one"},
        {2, "two %1"},
        {3, "only english"},
        {4, std::string(255, 'e')},
        {6, "%9!lld! %1!c! %2"},
        {5000, "120"},
        {5031, "No such file or directory"},
        {5039, "error %1!d!"},
        {8643, "charset=cp1252;language=us_english"},
        {18185, "too long (%1!d!)"},
    };
}

// No message 5000: a file without a version is accepted.
Messages german_messages() {
    return {
        {1, "eins"},
        {2, "zwei %1"},
        {8643, "charset=cp1252;language=german"},
    };
}

// Gives each test its own install directory and a fixed environment. The files are not written
// here, since some tests need them to be absent or changed at first.
class Msg : public ::testing::Test {
protected:
    // Comes before qndir, whose initializer takes the path from it, and is therefore destroyed
    // after it.
    TempDir dir;
    ScopedEnv qndir{"QNDIR", dir.path().c_str()};
    // These are cleared so that values set on the host cannot change what the tests find.
    ScopedEnv qerna9{"QERNA9", nullptr};
    ScopedEnv qerna{"QERNA", nullptr};
    ScopedEnv palvex{"PALVEX", nullptr};
    ScopedEnv ld{"LD_LIBRARY_PATH", nullptr};
    ScopedEnv cs{"QNCHARSET", "cp1252"};
    ScopedEnv qnlang{"QNLANG", nullptr};
    // With QNLANG unset, this is what makes English the client's language.
    ScopedEnv lc_all{"LC_ALL", "C"};

    // The two files are written in different resource formats by default, so a test that opens
    // both reads both formats.
    void write_english(const Messages& m = english_messages(), Format f = Format::native2) {
        write_file(dir.file("weslgen9.res"), build_messages(f, m).bytes);
    }
    void write_german(const Messages& m = german_messages(), Format f = Format::res32) {
        write_file(dir.file("weslgde9_cp1252.res"), build_messages(f, m).bytes);
    }

    // Looks a text up in a buffer filled with '#', so an empty result has to be written by the
    // call itself. The returned length must match the string on each lookup, also for an id that
    // is not found.
    static std::string text(UTMsgCatalog* cat, int32_t id, size_t size = 256) {
        std::vector<char> buf(size + 1, '#');
        const size_t n = ut_msg_get_text(cat, id, buf.data(), size);
        EXPECT_EQ(n, strlen(buf.data())) << "id " << id;
        return buf.data();
    }
};

TEST_F(Msg, PrimaryTextsStandAndFallbackTextsCarryTheLanguage) {
    write_english();
    write_german();
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    // German is the primary file and English the fallback behind it. A text from the fallback gets
    // the prefix "de:", the code of the language that was asked for and not that of the text.
    EXPECT_EQ(res.file_count, 2);
    EXPECT_EQ(res.language, ut_language_by_name("german"));

    EXPECT_EQ(text(&res, 1), "eins");
    EXPECT_EQ(text(&res, 3), "de:only english");
    EXPECT_EQ(text(&res, 5000), "120");  // the version never carries a prefix
    EXPECT_EQ(text(&res, 999), "");
    // The prefix needs room: text + 3 below the size.
    EXPECT_EQ(text(&res, 3, 15), "only english");
    // "only english" has 12 characters, 15 with the prefix, so 16 is the smallest size that keeps
    // it. At 15 the whole prefix is dropped rather than the end of the text.
    EXPECT_EQ(text(&res, 3, 16), "de:only english");
    EXPECT_EQ(text(&res, 3, 5), "only");
    // Raw lookups prefix alike.
    char raw[64];
    EXPECT_EQ(ut_msg_get_text_raw(&res, 3, raw, sizeof raw), 15u);
    EXPECT_STREQ(raw, "de:only english");
    char untouched = 'x';
    // Size 0 returns 0 and leaves the buffer alone, even for an id that exists.
    EXPECT_EQ(ut_msg_get_text(&res, 1, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST_F(Msg, LanguageNamesChooseOneFileAndUnknownOnesTakeEnglish) {
    write_english();
    write_german();
    for (const char* name : {"german", "GERMAN", "de"}) {
        UTMsgResources res(nullptr);
        ASSERT_EQ(ut_msg_open(&res, name, charset("cp1252"), kStem), UT_MSG_LOADED) << name;
        // The file of the language asked for is searched first, which is why id 2 gives the German
        // text although both files have it.
        EXPECT_EQ(res.files[0], &res.primary);
        EXPECT_EQ(res.primary.languageRow(), ut_language_by_name("de"));
        EXPECT_EQ(text(&res, 2), "zwei %1");
    }
    // An empty name is an unknown name, not a request for the client's language; a null pointer
    // makes that request.
    for (const char* name : {"klingon", "unspecified", ""}) {
        UTMsgResources res(nullptr);
        ASSERT_EQ(ut_msg_open(&res, name, charset("cp1252"), kStem), UT_MSG_LOADED) << name;
        // English is wanted and is also the fallback, but it is listed once.
        EXPECT_EQ(res.file_count, 1) << name;
        EXPECT_EQ(res.language, ut_language_by_name("en"));
        EXPECT_EQ(text(&res, 3), "only english");
    }
}

TEST_F(Msg, NoLanguageMeansTheClientLanguage) {
    write_english();
    write_german();
    {
        // Confined to this block, so that QNLANG is unset again for the second open.
        ScopedEnv lang("QNLANG", "german");
        UTMsgResources res(nullptr);
        // The null name and charset 0 ask for the client's own settings.
        ASSERT_EQ(ut_msg_open(&res, nullptr, 0, kStem), UT_MSG_LOADED);
        EXPECT_EQ(res.language, ut_language_by_name("de"));
        EXPECT_EQ(res.client_charset, charset("cp1252"));  // from QNCHARSET
    }
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, nullptr, 1, kStem), UT_MSG_LOADED);
    EXPECT_EQ(res.language, ut_language_by_name("en"));
}

TEST_F(Msg, OldVersionsAreRefused) {
    struct Case {
        // The number may have blanks before it and text after it, as " 50 beta" shows. The
        // versions refused here are 1, 50 and 91; zero, a negative number, one too large for 32
        // bits and no version at all are accepted.
        const char* version;  // NULL: no message 5000
        int status;
    } cases[] = {
        {"91", UT_MSG_VERSION_MISMATCH}, {"1", UT_MSG_VERSION_MISMATCH}, {" 50 beta", UT_MSG_VERSION_MISMATCH},
        {"92", UT_MSG_LOADED},           {"120", UT_MSG_LOADED},         {nullptr, UT_MSG_LOADED},
        {"0", UT_MSG_LOADED},            {"-3", UT_MSG_LOADED},          {"99999999999", UT_MSG_LOADED},
    };
    for (const auto& c : cases) {
        Messages m = english_messages();
        if (c.version) m[5000] = c.version;
        else m.erase(5000);
        write_english(m);
        UTMsgResources res(nullptr);
        EXPECT_EQ(ut_msg_open(&res, "en", charset("cp1252"), kStem), c.status) << (c.version ? c.version : "none");
        // A refused file is closed again and not listed, so a refusal leaves the same state as
        // finding no file.
        EXPECT_EQ(res.loaded, c.status == UT_MSG_LOADED ? 1 : 0);
        EXPECT_EQ(res.primary.isOpen(), c.status == UT_MSG_LOADED ? 1 : 0);
        EXPECT_EQ(res.file_count, c.status == UT_MSG_LOADED ? 1 : 0);
    }
    // A rejected German file leaves English alone in the list, unprefixed.
    write_english();
    Messages old = german_messages();
    old[5000] = "91";
    write_german(old);
    UTMsgResources res(nullptr);
    // One accepted file is enough for success; the refused primary does not show in the status.
    ASSERT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    EXPECT_EQ(res.file_count, 1);
    EXPECT_FALSE(res.primary.isOpen());
    EXPECT_EQ(text(&res, 1), "one");
}

TEST_F(Msg, MissingFilesLeaveTheResourcesClosed) {
    UTMsgResources res(nullptr);
    EXPECT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_NOT_FOUND);
    EXPECT_EQ(res.loaded, 0);
    EXPECT_EQ(text(&res, 1), "");
    // The language asked for is not kept when no file was opened.
    EXPECT_EQ(res.language, &ut_language_table[UT_LANGUAGE_UNKNOWN]);
    UTZresResFile f;
    // The product variant goes by another file name (weslgen_zenda9.res in the load error texts)
    // and reports its absence with a status of its own.
    EXPECT_EQ(ut_msg_open_file(&f, ut_language_by_name("en"), kStem, 1), UT_MSG_PRODUCT_NOT_FOUND);

    // Opened once, a second open changes nothing; after a close it opens anew.
    write_english();
    ASSERT_EQ(ut_msg_open(&res, "en", charset("cp1252"), kStem), UT_MSG_LOADED);
    write_german();
    EXPECT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    EXPECT_EQ(text(&res, 1), "one");
    // Empties the list as well as the loaded mark. Without this call the German file written above
    // would stay unread, because an open catalogue answers a new open with success at once.
    ut_msg_close(&res);
    EXPECT_EQ(res.loaded, 0);
    EXPECT_EQ(res.file_count, 0);
    EXPECT_EQ(text(&res, 1), "");
    ASSERT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    EXPECT_EQ(text(&res, 1), "eins");
}

TEST_F(Msg, TheListHoldsThreeAddedOrFourSharedFiles) {
    write_english();
    write_german();
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    UTZresResFile extra;
    // Two files are listed already, so this one takes the third and last place for added files and
    // the next call returns 0.
    EXPECT_EQ(ut_msg_add_file(&res, &extra), 1);  // closed: searched, never answers
    EXPECT_EQ(ut_msg_add_file(&res, &extra), 0);
    EXPECT_EQ(res.file_count, 3);

    // The first four of the six are kept. The English fallback stands before the German primary,
    // so it answers for ids that both files have.
    UTResFile* six[] = {&extra, &res.fallback, &res.primary, &extra, &extra, &extra};
    {
        // The inner block destroys this catalogue before the checks on res that follow it.
        UTMsgCatalog cat(nullptr);
        cat.client_charset = charset("cp1252");
        ut_msg_share_files(&cat, six, 6);
        EXPECT_EQ(cat.file_count, 4);
        // The first open file sets the language: English, so no prefixes.
        EXPECT_EQ(cat.language, ut_language_by_name("en"));
        EXPECT_EQ(text(&cat, 1), "one");
        // Passes the German file alone. Sharing replaces the earlier list instead of adding to it,
        // so id 3, which is in the English file, is no longer found.
        ut_msg_share_files(&cat, six + 2, 1);
        EXPECT_EQ(text(&cat, 3), "");
        EXPECT_EQ(text(&cat, 1), "eins");
    }
    // The shared files outlive the catalogue that borrowed them.
    EXPECT_TRUE(res.primary.isOpen());
    EXPECT_EQ(text(&res, 1), "eins");
}

TEST_F(Msg, ConversionFollowsTheFirstOpenFileAndTheClientCharset) {
    write_english();
    write_german();
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    // The charset is the one named in message 8643 of the first open file. It equals the client's
    // here, so no conversion is needed.
    EXPECT_EQ(res.text_charset, charset("cp1252"));
    EXPECT_EQ(res.converter.kind, UT_MSG_CONV_IDENTITY);

    // Another client charset: texts go through the conversion buffer, cut to
    // the caller's buffer after the prefix was added.
    res.client_charset = charset("utf8");
    // The way of converting is chosen by this call from the two charsets, so it has to follow the
    // assignment.
    ut_msg_select_conversion(&res);
    EXPECT_EQ(res.converter.kind, UT_MSG_CONV_CONVERT);
    EXPECT_EQ(text(&res, 1), "eins");
    EXPECT_EQ(text(&res, 3), "de:only english");
    // The prefix stays and the text is cut: 7 characters and the terminator. Without conversion a
    // prefix that does not fit is dropped instead.
    EXPECT_EQ(text(&res, 3, 8), "de:only");
    EXPECT_EQ(text(&res, 999), "");
    char one = 'x';
    // One byte holds just the terminator, and the length returned is 0.
    EXPECT_EQ(ut_msg_get_text(&res, 3, &one, 1), 0u);
    EXPECT_EQ(one, '\0');

    // A file that names no charset converts nothing.
    Messages plain = english_messages();
    // Message 8643 is where a file names its charset; without it the text charset stays 0.
    plain.erase(8643);
    write_english(plain);
    UTMsgResources bare(nullptr);
    ASSERT_EQ(ut_msg_open(&bare, "en", charset("utf8"), kStem), UT_MSG_LOADED);
    EXPECT_EQ(bare.text_charset, 0);
    EXPECT_EQ(bare.converter.kind, UT_MSG_CONV_NONE);
}

// With a charset context the texts really change charset: through the byte
// tables (cp1252 to iso_1) and through the Unicode library (to utf8).
TEST_F(Msg, TextsAreConvertedToTheClientCharset) {
    ScopedEnv libs{"LD_LIBRARY_PATH", ZRV_LIB_DIR};
    Messages german = german_messages();
    german[4] = "gr\xFCn \x80";  // cp1252: u-umlaut, euro sign
    write_english();
    write_german(german);
    // Declared before res, which is given its address, so that it is destroyed after it.
    CharsetContext context;
    UTMsgResources res(&context);
    ASSERT_EQ(ut_msg_open(&res, "de", charset("utf8"), kStem), UT_MSG_LOADED);
    EXPECT_EQ(res.converter.kind, UT_MSG_CONV_CONVERT);
    // The umlaut grows from one byte to two and the euro sign from one to three, so the text takes
    // 9 bytes. With size 8 there is room for 7: the first 6 fit, and the three bytes of the euro
    // sign do not.
    EXPECT_EQ(text(&res, 4), "gr\xC3\xBCn \xE2\x82\xAC");
    // Cut inside the euro sign: only whole characters are written.
    EXPECT_EQ(text(&res, 4, 8), "gr\xC3\xBCn ");

    res.client_charset = charset("iso_1");
    ut_msg_select_conversion(&res);
    EXPECT_EQ(res.converter.kind, UT_MSG_CONV_CONVERT);
    // ISO 8859-1 has no euro sign, so the comparison stops before the place where it stood.
    EXPECT_EQ(text(&res, 4).substr(0, 4), "gr\xFCn");
}

// ---- Formatting ----

TEST(MsgFormat, PlaceholdersTypesAndPercentSigns) {
    // A placeholder is % and one digit from 1 to 9, so "%10" is value 1 followed by a 0, and "%0"
    // is plain text. A type may follow between exclamation marks; one that is not known, such as a
    // bare x, stays in the output as text.
    struct Case {
        const char* text;
        std::vector<ut_msg_arg> args;
        const char* out;
    };
    // A doubled percent sign becomes one, in the text and in string values alike. Integer types
    // set the width: "%1!d!" cuts 0x100000005 to its low 32 bits and prints 5, and "%1!4x!" keeps
    // the last four hex digits.
    const Case cases[] = {
        {"%1!d!", {42}, "42"},
        {"%1!4x!", {0x12345}, "2345"},
        {"%1!8x!", {255}, "000000ff"},
        {"%1!c!", {65}, "A"},
        {"%1!c!", {'Z'}, "Z"},
        {"%1 %2!lld!", {"a", -5000000000LL}, "a -5000000000"},
        {"%1!llu!", {ULLONG_MAX}, "18446744073709551615"},
        {"%1!ld! %2!lu!", {-7, 7u}, "-7 7"},
        {"%1!u!", {-1}, "4294967295"},
        {"%1!d!", {(long long)0x100000005LL}, "5"},  // 32-bit by its suffix
        {"%1!s!%2!at!", {"a", "b"}, "ab"},
        {"%10", {"x"}, "x0"},
        {"%0 %a % end", {}, "%0 %a % end"},
        {"100%%", {}, "100%"},
        {"%%1", {"x"}, "%1"},
        {"%1 and %1", {"x"}, "x and x"},
        {"%1 %3", {"a", "b", "c"}, "a c"},
        {"%1", {nullptr}, "???"},
        {"%1 %2", {"only"}, "only ???"},
        {"%1", {"50%%"}, "50%"},
        {"%1", {42}, "42"},
        {"%1", {-42L}, "-42"},
        {"%1!d!", {"text"}, "text"},
        {"%1!x!", {"v"}, "v!x!"},
        {"%9!lld! %1!c! %2", {"only"}, "??? only ???"},
        {"ends in %", {}, "ends in %"},
        {"", {"x"}, ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        const size_t n = ut_msg_format_va(buf, sizeof buf, c.text, {c.args.data(), c.args.size()});
        EXPECT_STREQ(buf, c.out) << c.text;
        EXPECT_EQ(n, strlen(c.out)) << c.text;
    }
    char buf[32];
    // Values are taken by their number and not in the order they were passed.
    EXPECT_EQ(ut_msg_format(buf, sizeof buf, "%2!u!-%1", "a", 7u), 3u);
    EXPECT_STREQ(buf, "7-a");
    // Checks that a size_t and an int32_t convert to an argument without a cast.
    size_t size = 12;
    int32_t i32 = -3;
    ut_msg_format(buf, sizeof buf, "%1!llu! %2!d!", size, i32);
    EXPECT_STREQ(buf, "12 -3");
}

TEST(MsgFormat, OutputIsCutAndAlwaysTerminated) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(ut_msg_format(buf, 1, "hello"), 0u);
    EXPECT_STREQ(buf, "");
    // The result counts the characters written, not those the full text would need as snprintf
    // counts them.
    EXPECT_EQ(ut_msg_format(buf, 6, "hello world"), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(ut_msg_format(buf, 4, "%1!s!", "abcdef"), 3u);
    EXPECT_STREQ(buf, "abc");
    // A number is cut in the middle like a string, not left out.
    EXPECT_EQ(ut_msg_format(buf, 4, "%1!llu!", 123456ULL), 3u);
    EXPECT_STREQ(buf, "123");
    buf[0] = 'x';
    // Size 0 leaves the buffer untouched, while a null text still writes an empty string when
    // there is room.
    EXPECT_EQ(ut_msg_format(buf, 0, "hello"), 0u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(ut_msg_format(nullptr, 10, "hello"), 0u);
    EXPECT_EQ(ut_msg_format_va(buf, sizeof buf, nullptr, {nullptr, 0}), 0u);
    EXPECT_STREQ(buf, "");
    char hex[9];
    // Four digits show the low 16 bits, so 0xABCDEF gives "cdef". The buffer holds 8 digits and
    // the terminator.
    EXPECT_STREQ(ut_hex4_text(0xABCDEF, hex), "cdef");
    EXPECT_STREQ(ut_hex8_text(0xDEADBEEF, hex), "deadbeef");
}

TEST(MsgFormat, ArraysGiveStringsUntilTheFirstMissingOne) {
    struct Case {
        const char* text;
        std::vector<const char*> argv;  // empty: a NULL array
        const char* out;
    };
    const Case cases[] = {
        {"%1 %2 %3", {"a", nullptr, "c", nullptr}, "a ??? ???"},
        {"%1 %2", {"a", nullptr}, "a ???"},
        {"%1 %2", {}, "??? ???"},
        {"%2-%1", {"a", "b", nullptr}, "b-a"},
        {"%1!d! %2!c!", {"12", "xyz", nullptr}, "12 xyz"},
        {"%1", {"100%%", nullptr}, "100%"},
    };
    for (const auto& c : cases) {
        char buf[64];
        ut_msg_format_argv(buf, sizeof buf, c.text, c.argv.empty() ? nullptr : c.argv.data());
        EXPECT_STREQ(buf, c.out) << c.text;
    }
}

TEST(MsgFormat, BlocksGiveTheStringsThatEndInsideThem) {
    // The length has to be given, because a construction from the bare literal would stop at the
    // first zero byte. 4 + 4 + 6 bytes make 14 with the last terminator.
    const std::string block("one\0two\0three\0", 14);
    struct Case {
        const char* text;
        // Length 8 ends right after the terminator of "two". Length 11 also takes in "thr", which
        // has no terminator within the block and so does not count as a string.
        size_t length;
        const char* out;
    } cases[] = {
        {"%1 %2 %3", 14, "one two three"},
        {"%1 %2 %3", 11, "one two ???"},  // "three" runs past the length
        {"%3 %2 %1", 8, "??? two one"},
        {"%1 %2 %3", 0, "??? ??? ???"},
    };
    for (const auto& c : cases) {
        // The block is copied into exactly its length, so a read past it is caught.
        std::vector<char> exact(block.begin(), block.begin() + c.length);
        char buf[64];
        ut_msg_format_block(buf, sizeof buf, c.text, exact.data(), exact.size());
        EXPECT_STREQ(buf, c.out) << c.text << " " << c.length;
    }
    char buf[64];
    // A null block holds no strings, whatever length comes with it.
    ut_msg_format_block(buf, sizeof buf, "%1", nullptr, 10);
    EXPECT_STREQ(buf, "???");
    std::string many;
    // Eleven strings are more than one-digit placeholders can name. The surplus must not disturb
    // the first nine.
    for (int i = 1; i <= 11; ++i) many += std::to_string(i) + '\0';
    ut_msg_format_block(buf, sizeof buf, "%9 %1", many.data(), many.size());
    EXPECT_STREQ(buf, "9 1");
}

// ---- By id ----

TEST_F(Msg, FormattingByIdTakesTheTextFromTheFiles) {
    write_english();
    write_german();
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    char buf[300];
    EXPECT_EQ(ut_msg_format_id(&res, 2, buf, sizeof buf, "x"), 6u);
    EXPECT_STREQ(buf, "zwei x");
    const char* argv[] = {"y", nullptr};
    ut_msg_format_id_argv(&res, 2, buf, sizeof buf, argv);
    EXPECT_STREQ(buf, "zwei y");
    // The length 2 includes the zero byte; with 1 the string would not end inside the block.
    ut_msg_format_id_block(&res, 2, buf, sizeof buf, "z", 2);
    EXPECT_STREQ(buf, "zwei z");
    ut_msg_format_id(&res, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "de:only english");

    // A damaged text asks for values nobody passed: they print "???".
    ut_msg_format_id(&res, 6, buf, sizeof buf, "only");
    EXPECT_STREQ(buf, "de:??? only ???");

    // Missing ids give an empty text with every form.
    strcpy(buf, "old");
    EXPECT_EQ(ut_msg_format_id(&res, 999, buf, sizeof buf, "x"), 0u);
    EXPECT_STREQ(buf, "");
    // Filled again before each form, so that the empty text of the previous call cannot pass for
    // the result of this one.
    strcpy(buf, "old");
    EXPECT_EQ(ut_msg_format_id_argv(&res, 999, buf, sizeof buf, argv), 0u);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "old");
    EXPECT_EQ(ut_msg_format_id_block(&res, 999, buf, sizeof buf, "z", 2), 0u);
    EXPECT_STREQ(buf, "");

    // The by-id forms work on at most 255 bytes of text; a prefix that does
    // not fit there is left off.
    EXPECT_EQ(ut_msg_format_id(&res, 4, buf, sizeof buf), 255u);
    // With "de:" the text would take 258 bytes. The buffer has 300, so it is the 255-byte limit
    // that leaves the prefix off.
    EXPECT_EQ(std::string(buf), std::string(255, 'e'));
}

TEST_F(Msg, SystemErrorsHaveTheirIds) {
    struct Case {
        // Plain numbers as Linux assigns them. Those without a message of their own, here 99, 1
        // and -1, share the general id 5039.
        int error;
        int32_t id;
    } cases[] = {
        {0, 5017},  {2, 5031},  {5, 5026},  {7, 5018},  {8, 5032},  {9, 5020},  {12, 5033}, {13, 5019},
        {16, 5021}, {17, 5024}, {18, 5038}, {19, 5030}, {20, 5035}, {21, 5027}, {22, 5025}, {23, 5029},
        {24, 5028}, {28, 5034}, {30, 5037}, {33, 5023}, {34, 5036}, {35, 5022}, {36, 18185}, {99, 5039},
        {1, 5039},  {-1, 5039},
    };
    for (const auto& c : cases) EXPECT_EQ(ut_msg_errno_id(c.error), c.id) << c.error;

    write_english();
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "en", charset("cp1252"), kStem), UT_MSG_LOADED);
    char buf[64];
    EXPECT_STREQ(ut_msg_errno_text(&res, 2, buf, sizeof buf), "No such file or directory");
    // The error number is passed as the first value, which this text and the general one print.
    EXPECT_STREQ(ut_msg_errno_text(&res, 36, buf, sizeof buf), "too long (36)");
    EXPECT_STREQ(ut_msg_errno_text(&res, 99, buf, sizeof buf), "error 99");
    // Error 13 has an id of its own, 5019, which this file does not hold. The result is then
    // empty; the general text is not used in its place.
    EXPECT_STREQ(ut_msg_errno_text(&res, 13, buf, sizeof buf), "");
}

TEST_F(Msg, LoadErrorTextsNameTheFilesTheyLookedFor) {
    struct Case {
        // Chooses the sentence: 0 and 6 are a loading error, 3 and 5 a file not found, 1 a version
        // mismatch, and 4 the SQLLOCALE variable. The other numbers tried give an empty text.
        int index;
        // The file of this language is named first and the English one after it. For English, and
        // for an unknown name, the English file is named once.
        const char* language;
        // The stem selects wexlg or weslg at the start of the file name, and product 1 puts
        // "_zenda" before the version digit.
        int stem, product;
        const char* out;
    } cases[] = {
        {3, "de", 0, 0, "Cannot find the language resource file (wexlgde9_cp1252.res, wexlgen9.res)."},
        {1, "en", 0, 0, "Language resource file (wexlgen9.res) version mismatch."},
        {0, "english", 1, 1, "An error occurred loading the language resource file (weslgen_zenda9.res)."},
        {5, "klingon", 0, 1, "Cannot find the language resource file (wexlgen_zenda9.res)."},
        {4, "fr", 0, 0, "An error occurred parsing the SQLLOCALE environment variable."},
        {6, "FRENCH", 0, 0, "An error occurred loading the language resource file (wexlgfr9.res, wexlgen9.res)."},
        {2, "en", 0, 0, ""},
        {7, "en", 0, 0, ""},
        {-1, "en", 0, 0, ""},
    };
    for (const auto& c : cases) {
        char buf[200];
        // No catalogue is passed: the text is needed just when the resource file could not be
        // loaded, so it cannot come from there.
        EXPECT_STREQ(ut_msg_load_error_text(c.index, buf, sizeof buf, c.language, c.stem, c.product), c.out)
            << c.index << " " << c.language;
    }
    ScopedEnv lang("QNLANG", "fr");
    char buf[200];
    EXPECT_STREQ(ut_msg_load_error_text(3, buf, sizeof buf, nullptr, 0, 0),
                 "Cannot find the language resource file (wexlgfr9.res, wexlgen9.res).");
    EXPECT_STREQ(ut_msg_load_error_text(3, buf, 11, nullptr, 0, 0), "Cannot fin");
}

TEST_F(Msg, FilesAreFoundAgainByPathAndLocalizedFilesByPattern) {
    write_english();
    write_german();
    UTMsgResources res(nullptr);
    char path[UT_PATH_SIZE];
    // With no file open the call returns 0 and still writes an empty path.
    EXPECT_EQ(ut_msg_first_file_path(&res, path, sizeof path), 0);
    EXPECT_STREQ(path, "");
    ASSERT_EQ(ut_msg_open(&res, "de", charset("cp1252"), kStem), UT_MSG_LOADED);
    // Found again under the client stem: give the German file that name too.
    write_file(dir.file("wexlgde9_cp1252.res"), "x");
    // The content "x" is no valid resource file; the name is enough for this search.
    EXPECT_EQ(ut_msg_first_file_path(&res, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), dir.file("wexlgde9_cp1252.res"));
    path[0] = 'x';
    EXPECT_EQ(ut_msg_first_file_path(&res, path, 0), 0);
    EXPECT_EQ(path[0], 'x');

    ScopedEnv lang("QNLANG", "de");
    write_file(dir.file("help_de.txt"), "hilfe");
    // The patterns are tried in order up to the null, with %1 replaced by the code of the client's
    // language.
    const char* patterns[] = {"absent_%1.txt", "help_%1.txt", nullptr};
    EXPECT_GT(ut_msg_find_localized_file(patterns, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), dir.file("help_de.txt"));
    const char* none[] = {"absent_%1.txt", nullptr};
    EXPECT_EQ(ut_msg_find_localized_file(none, path, sizeof path), 0u);
    EXPECT_STREQ(path, "");
    // An unknown language takes the code "en", so the same patterns now lead to the English help
    // file.
    ScopedEnv klingon("QNLANG", "klingon");
    write_file(dir.file("help_en.txt"), "help");
    EXPECT_GT(ut_msg_find_localized_file(patterns, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), dir.file("help_en.txt"));
}

// The file the build ships, found with no install directory: beside the
// libraries through LD_LIBRARY_PATH, else in res/ above the program.
class ShippedMessages : public ::testing::Test {
protected:
    // The working directory is searched first: make it one without files.
    struct ScopedCwd {
        char old[UT_PATH_SIZE];
        // Uses EXPECT because the ASSERT macros return from the function, which a constructor does
        // not allow.
        explicit ScopedCwd(const std::string& to) {
            EXPECT_NE(getcwd(old, sizeof old), nullptr);
            EXPECT_EQ(chdir(to.c_str()), 0);
        }
        ~ScopedCwd() { EXPECT_EQ(chdir(old), 0); }
    };
    // Declared before cwd, so the process has left this directory by the time it is destroyed.
    TempDir empty;
    ScopedCwd cwd{empty.path()};
    ScopedEnv qndir{"QNDIR", nullptr};
    ScopedEnv qerna9{"QERNA9", nullptr};
    ScopedEnv qerna{"QERNA", nullptr};
    ScopedEnv palvex{"PALVEX", nullptr};
    ScopedEnv ld{"LD_LIBRARY_PATH", nullptr};
    // The charset of the shipped file, so its texts need no conversion.
    ScopedEnv cs{"QNCHARSET", "utf8"};
};

TEST_F(ShippedMessages, TheEnglishFileIsFoundAndHoldsEveryErrorText) {
    // The cast gives both entries one type; a bare nullptr and a string literal would not form a
    // list. The first round finds the file from the program's own place, the second beside the
    // libraries.
    for (const char* ld_path : {(const char*)nullptr, ZRV_LIB_DIR}) {
        ScopedEnv ld_env("LD_LIBRARY_PATH", ld_path);
        UTMsgResources res(nullptr);
        ASSERT_EQ(ut_msg_open(&res, "en", 0, 0), UT_MSG_LOADED);
        // 92 is the lowest version that OldVersionsAreRefused sees accepted.
        EXPECT_GE(res.primary.versionNumber(), 92);
        EXPECT_EQ(res.text_charset, charset("utf8"));
        EXPECT_EQ(res.converter.kind, UT_MSG_CONV_IDENTITY);
        char path[UT_PATH_SIZE];
        ASSERT_EQ(ut_msg_first_file_path(&res, path, sizeof path), 1);
        // Without a library path just the end of the path is known in advance, hence the search
        // for a part instead of a comparison.
        const std::string where = ld_path ? std::string(ZRV_LIB_DIR) + "/wexlgen9.res" : "/res/wexlgen9.res";
        EXPECT_NE(std::string(path).find(where), std::string::npos) << path;

        // A number with its own id needs that text in the file, and the others need the general
        // one; an id the file lacked would give an empty string here.
        for (int error = 0; error < 40; ++error) {
            char buf[128];
            EXPECT_STRNE(ut_msg_errno_text(&res, error, buf, sizeof buf), "") << error;
        }
        char buf[128];
        EXPECT_STREQ(ut_msg_errno_text(&res, 2, buf, sizeof buf), "No such file or directory");
        EXPECT_STREQ(ut_msg_errno_text(&res, 99, buf, sizeof buf), "Operating system error 99");
        for (int32_t id : {8247, 10289}) EXPECT_GT(ut_msg_get_text(&res, id, buf, sizeof buf), 0u) << id;
    }
}

}  // namespace

namespace {

// Parse errors reach the shipped English texts with their item filled in; an
// id the file lacks still names the id and the item.
TEST_F(ShippedMessages, ParseErrorsReadFromTheShippedFile) {
    ScopedEnv ld_env("LD_LIBRARY_PATH", ZRV_LIB_DIR);
    UTMsgResources res(nullptr);
    ASSERT_EQ(ut_msg_open(&res, "en", 0, 0), UT_MSG_LOADED);
    a_cs_parms p{};
    // The result 4 is the error code for the unknown keyword and is passed on to the message call
    // below, with the parameters that name the item.
    ASSERT_EQ(i_cs_ParseConnString("UID=a;bogus=1", &p), 4);
    char buf[128];
    i_cs_ParmErrorMessage(4, &p, &res, buf, sizeof buf);
    EXPECT_STREQ(buf, "Unknown keyword 'bogus'");
    // Freed after the message is built, because the message takes the keyword's name from these
    // parameters.
    i_cs_FreeParms(&p);
    EXPECT_GT(i_cs_FormatMessage(&res, 99999, buf, sizeof buf, "x"), 0u);
    EXPECT_STREQ(buf, "[99999] x");
}

}  // namespace
