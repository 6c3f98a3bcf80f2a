// Text and number conversions: tables of cases for the digits, the unit
// parsers (saturating, never wrapping), literals, words and paths, each in
// a single-byte and a double-byte client charset (Shift-JIS: 0x81-0x9F and
// 0xE0-0xEF lead a two-byte character whose second byte may be '\' or any
// other byte). Outputs land in exact heap blocks, so a write past the field
// shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>
#include <cstring>

#include "tests/support/test_util.h"
#include "utils/ut_chartab.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_text.h"

using testing_util::ScopedEnv;

namespace {

// The client charset for one test; the character table follows it.
class Charset {
public:
    // The environment variable is set in the initializer list, before the body resets the table,
    // so character lengths looked up afterwards follow the new label and not the charset of an
    // earlier test.
    explicit Charset(const char* label) : env_("QNCHARSET", label) { ut_char_table_reset(&ut_char_table); }
    // The body runs before env_ is destroyed, so the reset comes first and the variable is put
    // back after it.
    ~Charset() { ut_char_table_reset(&ut_char_table); }

private:
    ScopedEnv env_;
};

// The block starts zeroed and has no slack: the byte after size already lies outside the
// allocation.
std::unique_ptr<char[]> exact(size_t size) { return std::make_unique<char[]>(size); }

// ---- Numbers and log offsets ----

struct OffsetCase {
    uint64_t value;
    LogOffsetFormat format;
    const char* want;
};

// The default base of UINT64_MAX is the value that means no base, so asking for relative alone
// leaves the offset as it is.
LogOffsetFormat fmt(bool hex, bool split = false, uint32_t divisor = 0, bool relative = false,
                    uint64_t base = UINT64_MAX) {
    LogOffsetFormat f;
    f.hexadecimal = hex;
    f.split = split;
    f.divisor = divisor;
    f.relative = relative;
    f.base = base;
    return f;
}

// A split offset is quotient and remainder by the divisor, padded to five and four digits in the
// chosen radix: 0x12345 by 4096 gives 0x12 and 0x345, hence 00012:0345. UINT64_MAX by 1000 has a
// 17-digit quotient, so 17 + 1 + 4 makes 22 characters; by 100 the quotient has 18 digits, and the
// 23 characters are too many.
TEST(ToolText, LogOffsets) {
    const OffsetCase cases[] = {
        {0, fmt(false), "0000000000"},
        {0x1234, fmt(true), "0000001234"},
        {0x12345, fmt(true, true, 4096), "00012:0345"},
        {123456789, fmt(false, true, 1000), "123456:0789"},
        {5, fmt(false, true, 1000), "00000:0005"},
        {UINT64_MAX, fmt(false), "18446744073709551615"},
        {UINT64_MAX, fmt(true), "FFFFFFFFFFFFFFFF"},
        {UINT64_MAX, fmt(true, true, 1), "FFFFFFFFFFFFFFFF:0000"},
        // 22 characters fill the field; one more and the value goes unsplit.
        {UINT64_MAX, fmt(false, true, 1000), "18446744073709551:0615"},
        {UINT64_MAX, fmt(false, true, 100), "18446744073709551615"},
        {UINT64_MAX, fmt(false, true, 1), "18446744073709551615"},
        // A divisor of 0 cannot split.
        {12345, fmt(false, true, 0), "0000012345"},
        // Relative to a base offset, wrapping below it; all ones is none.
        {1000, fmt(false, false, 0, true, 400), "0000000600"},
        {5, fmt(false, false, 0, true, 10), "18446744073709551611"},
        {1000, fmt(false, false, 0, true, UINT64_MAX), "0000001000"},
        {1000, fmt(false, false, 0, false, 400), "0000001000"},
    };
    for (const OffsetCase& c : cases) {
        auto text = exact(LOG_OFFSET_TEXT_SIZE);
        FormatLogOffset(c.value, text.get(), &c.format);
        EXPECT_STREQ(text.get(), c.want) << c.value;
    }
    auto text = exact(LOG_OFFSET_TEXT_SIZE);
    // A null format means plain decimal, padded with zeros to ten digits.
    FormatLogOffset(42, text.get(), nullptr);
    EXPECT_STREQ(text.get(), "0000000042");
}

TEST(ToolText, DecimalNumbers) {
    // Ten digits are a minimum width, not a limit: 7 is padded, while the 20 digits of UINT64_MAX
    // come out whole.
    const std::pair<uint64_t, const char*> formats[] = {
        {12345678901ull, "12345678901"}, {7, "0000000007"}, {0, "0000000000"}, {UINT64_MAX, "18446744073709551615"}};
    for (const auto& [value, want] : formats) {
        auto text = exact(UINT64_TEXT_SIZE);
        FormatUInt64(value, text.get());
        EXPECT_STREQ(text.get(), want);
    }
    // Overflow yields 0 here, not the maximum as in the unit parsers: 2^64 is one past UINT64_MAX
    // and gives 0. Overflow goes by value, not by length, so 25 digits that are mostly leading
    // zeros still give 12. Parsing stops at the first non-digit, and a leading blank or sign is
    // already one.
    const std::pair<const char*, uint64_t> parses[] = {
        {"18446744073709551616", 0}, {"18446744073709551615", UINT64_MAX}, {"99999999999999999999", 0},
        {"42abc", 42},  {"007", 7}, {"", 0}, {"abc", 0}, {" 5", 0}, {"-5", 0}, {"0000000000000000000000012", 12}};
    for (const auto& [text, want] : parses) EXPECT_EQ(ParseUInt64(text), want) << text;
    EXPECT_EQ(ParseUInt64(nullptr), 0u);
}

// A bare duration counts minutes, so "10" is 600 seconds, but a number with an unknown suffix
// counts seconds, so "7x" is 7. The limit lies between 71582788 minutes, which is 4294967280
// seconds, and one minute more, which passes UINT32_MAX and saturates.
TEST(ToolText, DurationsAndSizesSaturate) {
    const std::pair<const char*, uint32_t> durations[] = {
        {"10", 600},      {"2h", 7200},   {"30s", 30},  {"1d", 86400}, {"0h", 0}, {"5M", 300},  {"3H", 10800},
        {"2D", 172800},   {"7x", 7},      {"", 0},      {"h", 0},      {"m", 0},  {" 5", 0},    {"71582788", 4294967280u},
        {"71582789", UINT32_MAX}, {"60000d", UINT32_MAX}, {"4294967295s", UINT32_MAX}, {"4294967296s", UINT32_MAX},
        {"99999999999999999999999", UINT32_MAX},
    };
    for (const auto& [text, want] : durations) EXPECT_EQ(ParseDurationSeconds(text), want) << text;
    EXPECT_EQ(ParseDurationSeconds(nullptr), 0u);

    // A bare size counts bytes, and the K, M and G suffixes are powers of 1024 in either case.
    // 4095M is 4293918720 and still fits; 4096M is exactly 2^32, one past the maximum, so it
    // saturates.
    const std::pair<const char*, uint32_t> sizes[] = {
        {"64K", 65536},          {"2M", 2097152},     {"7", 7},          {"1k", 1024},   {"3g", 3221225472u},
        {"4095M", 4293918720u},  {"0K", 0},           {"", 0},           {"12b", 12},    {"4G", UINT32_MAX},
        {"4096M", UINT32_MAX},   {"4194304K", UINT32_MAX}, {"4294967296", UINT32_MAX}, {"123456789012345678901234G", UINT32_MAX},
    };
    for (const auto& [text, want] : sizes) EXPECT_EQ(ParseByteSize(text), want) << text;
    EXPECT_EQ(ParseByteSize(nullptr), 0u);
}

// Plain decimal offsets (the translation's comment lines) as FormatUInt64
// gives the same numbers, across every digit count.
TEST(ToolText, PlainOffsetsAreTheZeroPaddedDecimal) {
    // The fixed seed repeats the same values in each run, so a failure can be reproduced.
    std::mt19937_64 rng(9);
    for (int i = 0; i < 20000; ++i) {
        // The first two rounds force the extremes. The others shift a random value right by 0 to
        // 63 bits, because unshifted 64-bit values would nearly all have 19 or 20 digits and leave
        // the padding untested.
        const uint64_t v = i < 2 ? (i == 0 ? 0 : UINT64_MAX) : rng() >> (rng() % 64);
        char offset[LOG_OFFSET_TEXT_SIZE], plain[UINT64_TEXT_SIZE];
        FormatLogOffset(v, offset, nullptr);
        FormatUInt64(v, plain);
        ASSERT_STREQ(offset, plain) << v;
    }
}

TEST(ToolText, UuidText) {
    uint8_t bytes[16];
    // Multiplying by 17 gives 0x00, 0x11 up to 0xFF, so each byte is different and a wrong byte
    // order would show in the text.
    for (int i = 0; i < 16; ++i) bytes[i] = (uint8_t)(i * 17);
    auto text = exact(UUID_TEXT_SIZE);
    // The result counts 32 hex digits and 4 hyphens but not the terminating NUL.
    EXPECT_EQ(FormatUuidText(bytes, text.get()), 36);
    EXPECT_STREQ(text.get(), "00112233-4455-6677-8899-aabbccddeeff");
}

// ---- Literals ----

struct Calls {
    std::vector<std::string> parts;
    // A static function fits the writer's callback type, and the context pointer leads back to the
    // collector. The bytes are copied by length, since a piece may hold NULs and the pointer need
    // not outlive the call.
    static void out(const char* bytes, size_t length, void* context) {
        static_cast<Calls*>(context)->parts.emplace_back(bytes, length);
    }
};

// Every user of the literal writer only appends what it is handed, so the
// writer may cut its output anywhere: the literal is what the calls join to.
std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts) all += p;
    return all;
}

struct LiteralCase {
    const char* name;
    // A std::string, not a C string, so that a value can contain byte 0.
    std::string value;
    const char* quote;
    char escape;
    int write_quotes;
    int doubling;
    // The pieces show how the literal is built up; check_literals compares only what they join to,
    // so their boundaries are not checked.
    std::vector<std::string> calls;
};

void check_literals(const std::vector<LiteralCase>& cases) {
    for (const LiteralCase& c : cases) {
        Calls got;
        WriteEscapedLiteral(c.value.data(), c.value.size(), c.quote, c.escape, c.write_quotes, c.doubling, Calls::out,
                            &got);
        EXPECT_EQ(joined(got.parts), joined(c.calls)) << c.name;
    }
}

TEST(ToolText, LiteralsInASingleByteCharset) {
    Charset charset("iso_1");
    // The value it's shows how the two flags interact. With doubling its quote becomes two quotes,
    // whether or not outer quotes are written; with outer quotes alone it becomes \x27; with
    // neither it passes unchanged, since there is no closing quote to protect.
    check_literals({
        {"control byte", "a\nb", nullptr, '\\', 0, 0, {"a", "\\x0A", "b"}},
        {"escape doubled", "a\\b", nullptr, '\\', 0, 0, {"a", "\\\\", "b"}},
        {"quote doubled", "it's", "'", '\\', 1, 1, {"'", "it", "''", "s", "'"}},
        {"doubling without quotes", "it's", "'", '\\', 0, 1, {"it", "''", "s"}},
        // Quotes written, no doubling: the quote may not end the literal.
        {"quote escaped", "it's", "'", '\\', 1, 0, {"'", "it", "\\x27", "s", "'"}},
        {"quote plain without quotes", "it's", "'", '\\', 0, 0, {"it's"}},
        {"empty quote is none", "x'", "", '\\', 1, 1, {"x'"}},
        // Doubling needs a one-character quote; the quote's first byte stays guarded.
        {"long quote", "xa", "ab", '\\', 1, 1, {"ab", "x", "\\x61", "ab"}},
        {"high bytes plain", "\x82\xA0\xFF", nullptr, '\\', 0, 0, {"\x82\xA0\xFF"}},
        {"byte 0 and 1F", std::string("\0\x1F", 2), nullptr, '#', 0, 0, {"#x00", "#x1F"}},
        {"empty value", "", "'", '\\', 1, 1, {"'", "'"}},
        {"only escapes", "\\\\", nullptr, '\\', 0, 0, {"\\\\", "\\\\"}},
    });
    // Quote texts and runs longer than the writer's output block.
    const std::string long_quote(9000, 'q'), long_run(20000, 'a');
    // The first byte of the quote text is q, which the runs of a do not contain, so only the
    // newline between them is escaped.
    check_literals({{"long quote and run", long_run + "\n" + long_run, long_quote.c_str(), '\\', 1, 0,
                     {long_quote, long_run, "\\x0A", long_run, long_quote}}});
}

TEST(ToolText, LiteralsInADoubleByteCharset) {
    Charset charset("sjis");
    // A pair is copied only if both of its bytes are plain; otherwise both are written in hex.
    // Were the lead byte left raw, it would pair with the first byte of the escape that follows it
    // and change how the literal reads.
    check_literals({
        {"plain pair", "a\x82\xA0z", nullptr, '\\', 0, 0, {"a\x82\xA0z"}},
        // A second byte that is the escape character: both bytes escaped.
        {"escape as second byte", "a\x82\\z", nullptr, '\\', 0, 0, {"a", "\\x82", "\\x5C", "z"}},
        {"control as second byte", "\x82\n", nullptr, '\\', 0, 0, {"\\x82", "\\x0A"}},
        {"quote as second byte", "\x82'", "'", '\\', 1, 1, {"'", "\\x82", "\\x27", "'"}},
        {"lead at the end", "ab\x82", nullptr, '\\', 0, 0, {"ab", "\\x82"}},
        {"lead alone", "\x82", "'", '\\', 1, 0, {"'", "\\x82", "'"}},
        {"single bytes between", "\xA0\x82\x40!", nullptr, '\\', 0, 0, {"\xA0\x82\x40!"}},
    });
    // The same bytes in a single-byte charset are four plain bytes.
    Charset latin("iso_1");
    // The second Charset is now in force, so 0x82 is a plain byte of its own and the backslash
    // after it is doubled like any other.
    check_literals({{"no pairs", "a\x82\\z", nullptr, '\\', 0, 0, {"a\x82", "\\\\", "z"}}});
}

// The writer's output, byte by byte as the rules state them: the reference
// that the block-at-a-time scan of plain runs must match.
std::vector<std::string> reference_literal_calls(const std::string& value, const char* quote, char escape,
                                                 int write_quotes, int doubling) {
    std::vector<std::string> calls;
    // An empty quote text counts as no quote, which turns off outer quotes and doubling alike.
    const char* q = quote != nullptr && quote[0] != '\0' ? quote : nullptr;
    const bool doubled = doubling && q != nullptr && strlen(q) == 1;
    const bool quotes = write_quotes && q != nullptr;
    // The first quote byte needs care only if it is doubled or if outer quotes are written. The
    // value -1 stands for none, and the cast to unsigned char keeps a quote byte above 0x7F from
    // turning negative and being mistaken for it.
    const int guarded = doubled || quotes ? (unsigned char)q[0] : -1;
    const auto plain = [&](unsigned char b) {
        // Bytes from 0x20 up are plain, including 0x7F and the high bytes, unless they are the
        // escape or the guarded quote byte.
        return b >= 0x20 && b != (unsigned char)escape && (guarded < 0 || b != (unsigned)guarded);
    };
    const auto hex = [&](unsigned char b) {
        const char* digits = "0123456789ABCDEF";
        return std::string{escape, 'x', digits[b >> 4], digits[b & 15]};
    };
    if (quotes) calls.emplace_back(q);
    std::string run;
    const auto flush = [&] {
        if (!run.empty()) calls.push_back(run);
        run.clear();
    };
    for (size_t i = 0; i < value.size();) {
        const auto b = (unsigned char)value[i];
        // The length comes from the global character table, so the result depends on the Charset
        // alive at the time of the call.
        if (ut_char_len(b) == 2) {
            if (i + 1 < value.size() && plain(b) && plain((unsigned char)value[i + 1])) {
                run += value.substr(i, 2);
            } else {
                // The pending plain run must go out before the escapes, or the pieces would be out
                // of order.
                flush();
                calls.push_back(hex(b));
                if (i + 1 < value.size()) calls.push_back(hex((unsigned char)value[i + 1]));
            }
            // For a lead byte at the very end this steps one past the size; the loop condition is
            // a less-than test, so it still ends.
            i += 2;
        } else if (plain(b)) {
            run += value[i++];
        } else {
            flush();
            // The order matters when a quote byte equals the escape: if it is not doubled as a
            // quote, it is still doubled as the escape and never reaches the hex form.
            if (doubled && b == (unsigned char)q[0]) calls.push_back(std::string(2, q[0]));
            else if (b == (unsigned char)escape) calls.push_back(std::string(2, escape));
            else calls.push_back(hex(b));
            ++i;
        }
    }
    flush();
    if (quotes) calls.emplace_back(q);
    return calls;
}

// Random values of every length around the 16- and 64-byte blocks, with the
// special bytes at every position, each quote and escape setting, in a
// single-byte and a double-byte charset.
TEST(ToolText, LiteralsMatchTheByteByByteRules) {
    std::mt19937 rng(5);
    // These include no quote in both forms, a two-byte quote that cannot be doubled, and a
    // backslash that can coincide with the escape.
    const char* quotes[] = {"'", "\"", "", nullptr, "ab", "\\"};
    // The single quote can coincide with the quote text, and the letter a is both ordinary text
    // and the first byte of the quote "ab".
    const char escapes[] = {'\\', '#', '\'', 'a'};
    // The picks leave out the array's closing NUL by using sizeof minus 1, so byte 0 does not
    // occur in the random values.
    const char alphabet[] = "abc '\"\\#\n\x01\x1F\x20\x7F\x80\x82\x9F\xA0\xE0\xFF";
    const int rounds = testing_util::loop_count(3000, 300000);
    for (const char* label : {"iso_1", "sjis"}) {
        Charset charset(label);
        for (int round = 0; round < rounds; ++round) {
            // Now and then a value longer than the writer's output block.
            std::string value(round % 50 == 0 ? 8000 + rng() % 12000 : rng() % (round % 2 ? 70 : 300), '\0');
            // Mostly plain text, so long runs cross the blocks.
            for (char& c : value) c = rng() % 4 != 0 ? (char)('d' + rng() % 20) : alphabet[rng() % (sizeof alphabet - 1)];
            const char* quote = quotes[rng() % 6];
            const char escape = escapes[rng() % 4];
            const int write_quotes = (int)(rng() % 2), doubling = (int)(rng() % 2);
            // An exact heap block, so a read past the value shows under ASan.
            std::unique_ptr<char[]> bytes(new char[value.size()]);
            memcpy(bytes.get(), value.data(), value.size());
            Calls got;
            // An empty value is passed as a null pointer with length 0, which the writer must
            // accept.
            WriteEscapedLiteral(value.empty() ? nullptr : bytes.get(), value.size(), quote, escape, write_quotes,
                                doubling, Calls::out, &got);
            ASSERT_EQ(joined(got.parts), joined(reference_literal_calls(value, quote, escape, write_quotes, doubling)))
                << label << " value " << testing::PrintToString(value) << " quote " << (quote ? quote : "(null)")
                << " escape " << escape << " quotes " << write_quotes << " doubling " << doubling;
        }
    }
}

TEST(ToolText, HexEscapedBytes) {
    Calls got;
    // Every byte is written in hex, even the printable a. The length is given explicitly because
    // the value contains a NUL.
    WriteHexEscapedBytes("a\0\xFF", 3, "'", '\\', 1, Calls::out, &got);
    EXPECT_EQ(got.parts, (std::vector<std::string>{"'", "\\x61\\x00\\xFF", "'"}));

    Calls long_run;
    const std::string value(100, 'A');
    // With write_quotes 0 the quote text is not written. The 400 characters of output may arrive
    // in several calls, so the pieces are joined before comparing.
    WriteHexEscapedBytes(value.data(), value.size(), "'", '%', 0, Calls::out, &long_run);
    std::string joined;
    for (const std::string& p : long_run.parts) joined += p;
    std::string want;
    for (int i = 0; i < 100; ++i) want += "%x41";
    EXPECT_EQ(joined, want);

    Calls empty;
    // An empty value still yields both quotes, with no empty call between them.
    WriteHexEscapedBytes("", 0, "\"", '\\', 1, Calls::out, &empty);
    EXPECT_EQ(empty.parts, (std::vector<std::string>{"\"", "\""}));
}

// The two forms guard different quotes. A literal doubles the single quote and also escapes
// backslashes and control bytes; an identifier doubles only the double quote and lets a backslash
// or newline through unchanged. A null value gives the empty form of each.
TEST(ToolText, SqlLiteralsAndIdentifiersNeverEndEarly) {
    struct Case {
        const char* value;
        const char* literal;
        const char* identifier;
    };
    const Case cases[] = {
        {"", "''", "\"\""},
        {"plain", "'plain'", "\"plain\""},
        {"O'Brien", "'O''Brien'", "\"O'Brien\""},
        {"say \"hi\"", "'say \"hi\"'", "\"say \"\"hi\"\"\""},
        {"\"", "'\"'", "\"\"\"\""},
        {"a\\b\n", "'a\\\\b\\x0A'", "\"a\\b\n\""},
        {nullptr, "''", "\"\""},
    };
    for (const Case& c : cases) {
        // The buffer starts out empty, grows as text is appended, and has to be released by hand
        // in each round.
        GrowBuffer literal{};
        AppendSqlLiteral(&literal, c.value);
        EXPECT_EQ(std::string(literal.data, (size_t)literal.length), c.literal) << (c.value ? c.value : "(null)");
        literal.release();
        // Appended after what the buffer holds, its NUL uncounted.
        GrowBuffer identifier{};
        identifier.appendBytes(2, "x=");
        AppendSqlIdentifier(&identifier, c.value);
        EXPECT_EQ(std::string(identifier.data, (size_t)identifier.length), std::string("x=") + c.identifier)
            << (c.value ? c.value : "(null)");
        EXPECT_EQ(identifier.data[identifier.length], '\0');
        identifier.release();
    }
}

// ---- Words, blanks and paths ----

TEST(ToolText, TrailingBlanks) {
    Charset charset("sjis");
    const std::pair<std::string, std::string> cases[] = {
        {"ab  ", "ab"}, {"   ", ""}, {"", ""}, {"a\t ", "a\t"}, {" a b ", " a b"},
        // A blank that is the second byte of a character stays.
        {"a\x82 ", "a\x82 "}, {"a\x82\xA0  ", "a\x82\xA0"},
    };
    for (const auto& [text, want] : cases) {
        // The trimming works in place, so each case needs a writable, terminated copy.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        // The result is the length after trimming. Only spaces are removed: in "a\t " the tab
        // stops the trimming and stays.
        EXPECT_EQ(TrimTrailingBlanks(buffer.data()), want.size());
        EXPECT_EQ(std::string(buffer.data()), want);
    }
    EXPECT_EQ(TrimTrailingBlanks(nullptr), 0u);
}

struct ArgvCase {
    const char* line;
    std::vector<std::string> words;  // after the program name
};

void check_vectors(const std::vector<ArgvCase>& cases) {
    for (const ArgvCase& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t length = strlen(c.line);
        // The words are unescaped and terminated inside the line itself, so the parser gets a
        // writable copy, sized exactly to catch any access past the terminator.
        auto line = exact(length + 1);
        memcpy(line.get(), c.line, length + 1);
        char** vector = nullptr;
        const int count = BuildArgumentVector(line.get(), "prog", &vector);
        ASSERT_NE(vector, nullptr);
        // The count includes the program name, hence one more than the expected words. A mismatch
        // stops here, before the loop reads entries that may not exist.
        ASSERT_EQ(count, (int)c.words.size() + 1);
        EXPECT_STREQ(vector[0], "prog");
        for (size_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(std::string(vector[i + 1]), c.words[i]) << i;
            // Words lie in the command line itself.
            EXPECT_TRUE(vector[i + 1] >= line.get() && vector[i + 1] <= line.get() + length);
        }
        // As with the argv of main, a null pointer follows the last word.
        EXPECT_EQ(vector[count], nullptr);
        FreeArgumentVector(count, vector);
    }
}

TEST(ToolText, ArgumentVectorsInASingleByteCharset) {
    Charset charset("iso_1");
    // Space, CR and LF separate words; a tab does not. A closing quote ends the word even when
    // text follows at once. A backslash before a quote gives a plain quote anywhere, but a doubled
    // backslash shrinks to one only inside quotes. A quoted word that begins with two backslashes
    // keeps its pairs only if another pair stands right before the closing quote.
    check_vectors({
        {"-c \"a b\" -v", {"-c", "a b", "-v"}},
        {"", {}},
        {" \r\n\r ", {}},
        {"one\ttab", {"one\ttab"}},
        {"\"abc\"def", {"abc", "def"}},
        {"\"abc\" \"\"", {"abc", ""}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\b", {"a\\\\b"}},
        {"\"a\\\"b c\"", {"a\"b c"}},
        {"\"a\\\\b\"", {"a\\b"}},
        {"\"open to the end", {"open to the end"}},
        {"end\\", {"end\\"}},
        {"\"end\\", {"end\\"}},
        // The network-path form keeps its doubled backslashes.
        {"\"\\\\server\\share\\\\\" x", {"\\\\server\\share\\\\", "x"}},
        {"\"\\\\srv\\a\\\"b\\\\\"", {"\\\\srv\\a\"b\\\\"}},
        // Not that form: a later pair not before the closing quote, or none.
        {"\"\\\\server\\\\share\"", {"\\server\\share"}},
        {"\"\\\\server\\share\"", {"\\server\\share"}},
        {"\"\\\\\"", {"\\"}},
        {"\"\\\\server\\share\\\\", {"\\server\\share\\"}},
        {"a\r\nb\nc", {"a", "b", "c"}},
    });
    char** vector = nullptr;
    // A null line yields just the program name and the closing null pointer.
    EXPECT_EQ(BuildArgumentVector(nullptr, "prog", &vector), 1);
    EXPECT_STREQ(vector[0], "prog");
    EXPECT_EQ(vector[1], nullptr);
    FreeArgumentVector(1, vector);

    // Many words grow the vector.
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "w" + std::to_string(i) + " ";
    std::vector<char> line(many.begin(), many.end());
    line.push_back('\0');
    // The count is the 1000 words plus the program name; the blank after the last word adds no
    // empty one.
    EXPECT_EQ(BuildArgumentVector(line.data(), "prog", &vector), 1001);
    EXPECT_STREQ(vector[1000], "w999");
    FreeArgumentVector(1001, vector);
}

TEST(ToolText, ArgumentVectorsNeverSplitACharacter) {
    Charset charset("sjis");
    // The last two lines end in a lone lead byte. Treating it as a full character would skip the
    // terminator and read past the exact block.
    check_vectors({
        // A '\' second byte is no escape: the quote still closes the word.
        {"\"\x82\\\" x", {"\x82\\", "x"}},
        {"\x82\\\"z y", {"\x82\\\"z", "y"}},
        // A blank second byte belongs to its character.
        {"a\x82 b", {"a\x82 b"}},
        {"ab\x82", {"ab\x82"}},
        {"\"ab\x82", {"ab\x82"}},
    });
}

struct SplitCase {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
};

void check_splits(const std::vector<SplitCase>& cases) {
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.path);
        // The drive starts as "x" so that the check below proves it was overwritten with an empty
        // string.
        char drive[8] = "x", directory[256], name[256], extension[256];
        EXPECT_EQ(SplitPath(c.path, drive, sizeof drive, directory, sizeof directory, name, sizeof name, extension,
                            sizeof extension),
                  1);
        EXPECT_STREQ(drive, "");
        EXPECT_STREQ(directory, c.directory);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(extension, c.extension);
    }
}

TEST(ToolText, SplittingPaths) {
    Charset charset("iso_1");
    // The directory keeps its final slash, and the extension starts at the last dot after it:
    // "a.b/c" has none, since its dot belongs to the directory, and ".profile" is all extension.
    check_splits({
        {"dir/sub/file.tar.gz", "dir/sub/", "file.tar", ".gz"},
        {"file", "", "file", ""},
        {"/abs/x", "/abs/", "x", ""},
        {"dir/.profile", "dir/", "", ".profile"},
        {"a.b/c", "a.b/", "c", ""},
        {"dir/", "dir/", "", ""},
        {"name.", "", "name", "."},
        {"", "", "", ""},
        {"\x82/x", "\x82/", "x", ""},
    });
    char name[8];
    // A null path reads as empty, and a part whose buffer is null with size 0 is simply not
    // delivered.
    EXPECT_EQ(SplitPath(nullptr, nullptr, 0, nullptr, 0, name, sizeof name, nullptr, 0), 1);
    EXPECT_STREQ(name, "");

    // A part that does not fit is cut, the others are still written.
    char directory[4], ext[8] = "x";
    // The directory "dir/sub/" needs nine bytes and gets four, so three characters and the NUL
    // remain, and the result is 0.
    EXPECT_EQ(SplitPath("dir/sub/f.c", nullptr, 0, directory, sizeof directory, name, sizeof name, ext, sizeof ext), 0);
    EXPECT_STREQ(directory, "dir");
    EXPECT_STREQ(name, "f");
    EXPECT_STREQ(ext, ".c");
    // A zero-size directory buffer fails only if there is something to lose: "f" has no directory,
    // while "d/f" in the next call does.
    EXPECT_EQ(SplitPath("f", nullptr, 0, directory, 0, name, sizeof name, nullptr, 0), 1);
    EXPECT_EQ(SplitPath("d/f", nullptr, 0, directory, 0, name, sizeof name, nullptr, 0), 0);
}

TEST(ToolText, SplittingPathsNeverSplitsACharacter) {
    // In the second path the final dot is the second byte of a character, so the extension starts
    // at the dot before it.
    Charset charset("sjis");
    // The '/' after a lead byte is its second byte, not a separator.
    check_splits({{"\x82/x", "", "\x82/x", ""}, {"\x82\xA0/f.\x82.", "\x82\xA0/", "f", ".\x82."}});
    // Both sizes hold just one two-byte character. Size 4 has room for a third byte, but that
    // would be a lone lead byte, so it stays unused.
    for (size_t size : {3, 4}) {
        auto directory = exact(size);
        char name[8];
        EXPECT_EQ(SplitPath("\x82\xA0\x82\xA0/f", nullptr, 0, directory.get(), size, name, sizeof name, nullptr, 0), 0);
        EXPECT_STREQ(directory.get(), "\x82\xA0") << size;
    }
}

TEST(ToolText, MakingPaths) {
    Charset charset("iso_1");
    struct Case {
        const char* directory;
        const char* name;
        const char* extension;
        const char* want;
    };
    // The drive passed with each case appears in no result. A slash is added only after a
    // non-empty directory that lacks one, and a dot only before a non-empty extension that lacks
    // one.
    const Case cases[] = {
        {"dir", "file", "sql", "dir/file.sql"},
        {"dir/", "file", ".sql", "dir/file.sql"},
        {"", "file", "", "file"},
        {nullptr, "file", nullptr, "file"},
        {"dir", nullptr, "sql", "dir/.sql"},
        {"/", "f", nullptr, "/f"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        EXPECT_EQ(MakePath(buffer, sizeof buffer, "C:", c.directory, c.name, c.extension), 1) << c.want;
        EXPECT_STREQ(buffer, c.want);
    }
    auto small = exact(6);
    // Six bytes hold five characters and the NUL. The result is 0 whenever something was cut, even
    // if, as with "dir/f", directory and name fit and only the extension is lost.
    EXPECT_EQ(MakePath(small.get(), 6, nullptr, "dir", "file", "sql"), 0);
    EXPECT_STREQ(small.get(), "dir/f");
    EXPECT_EQ(MakePath(small.get(), 6, nullptr, "dir", "f", "sql"), 0);
    EXPECT_STREQ(small.get(), "dir/f");
    EXPECT_EQ(MakePath(small.get(), 6, nullptr, "dir", "f", "s"), 0);
    EXPECT_STREQ(small.get(), "dir/f");
    // "d/f.s" is exactly five characters, the longest path that fits.
    EXPECT_EQ(MakePath(small.get(), 6, nullptr, "d", "f", "s"), 1);
    EXPECT_STREQ(small.get(), "d/f.s");
    char none[1] = {'x'};
    // With size 0 not even a terminator may be written, so the marker byte must survive.
    EXPECT_EQ(MakePath(none, 0, nullptr, nullptr, "f", nullptr), 0);
    EXPECT_EQ(none[0], 'x');
}

TEST(ToolText, MakingPathsNeverSplitsACharacter) {
    Charset charset("sjis");
    auto small = exact(4);
    // After the first character one byte is still free, but neither half of the second character
    // nor the slash and name are put there: once a part is cut, nothing follows it.
    EXPECT_EQ(MakePath(small.get(), 4, nullptr, "\x82\xA0\x82\xA0", "f", nullptr), 0);
    EXPECT_STREQ(small.get(), "\x82\xA0");
    // A '/' that is a second byte does not end the directory.
    char buffer[16];
    EXPECT_EQ(MakePath(buffer, sizeof buffer, nullptr, "\x82/", "f", nullptr), 1);
    EXPECT_STREQ(buffer, "\x82//f");
}

TEST(ToolText, LoginNameOfTheRealUser) {
    // The expected name is looked up by the real user id, independently of the login environment
    // variables.
    const struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr) << "the test user has no password-file entry";
    // The name is copied at once because getpwuid returns static storage that a later password
    // lookup may overwrite.
    const std::string user = entry->pw_name;
    char buffer[256];
    EXPECT_EQ(GetLoginName(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), user);
    auto cut = exact(3);
    // A name that is cut still counts as success, unlike in SplitPath and MakePath: three bytes
    // hold the first two characters and the NUL.
    EXPECT_EQ(GetLoginName(cut.get(), 3), 1);
    EXPECT_EQ(std::string(cut.get()), user.substr(0, 2));
    // A zero size or a null buffer leaves no room even for the NUL, and the result is 0.
    EXPECT_EQ(GetLoginName(buffer, 0), 0);
    EXPECT_EQ(GetLoginName(nullptr, 10), 0);
}

}  // namespace
