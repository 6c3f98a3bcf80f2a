// The content tokenizer: each letter's rule for the end of its body, the
// content that ends inside an operation, the sender's USER operation, and
// memory running out under it.
#include "vostras/remote/msg_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../sets/failing_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/msg_format.h"
#include "vostras/tool_output.h"

namespace msg_tokenizer_test {

// Runs the tokenizer that cuts message content into operations, each a letter, a body and a
// closing '?', where the letter decides which '?' closes the body. Split calls it until the
// content is used up, and the tables compare the operations it collects. The tokenizer moves the
// caller's pointer and remaining length past each operation and refills a TextBuffer the caller
// owns. On failure it leaves the position at the start of the operation, which the tests for
// broken content, sender names and exhausted memory rely on.
int Quiet(const char*) { return 0; }

using Ops = std::vector<std::pair<char, std::string>>;

// Splits the whole content: the operations, and whether it ended cleanly.
bool Split(const std::string& content, Ops* ops) {
    // One buffer serves all operations, so each body must be copied out before the next call
    // replaces it.
    TextBuffer* body = TextBuffer::create();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(content.data());
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        char letter = 0;
        if (MsgNextOperation(Quiet, &p, &left, &letter, body) != 1) {
            ok = false;
            // A failed call does not reduce left, so going on would loop forever.
            break;
        }
        EXPECT_EQ(body->data()[body->length()], '\0');
        // Built with the length because a body may contain NUL bytes.
        ops->emplace_back(letter, std::string(body->data(), body->length()));
    }
    TextBuffer::destroy(body);
    return ok;
}

TEST(MsgTokenizerTest, TableOfBodies) {
    struct Case {
        const char* name;
        std::string content;
        Ops ops;
    };
    const std::vector<Case> cases = {
        {"quoted ? in S", "Sselect 'a?b' from t?", {{'S', "select 'a?b' from t"}}},
        {"double quotes in O", "Oinsert into \"a?\" values(1)?N?", {{'O', "insert into \"a?\" values(1)"}, {'N', ""}}},
        {"other quote inside a quoted run", "Sx = 'say \"?' ?", {{'S', "x = 'say \"?' "}}},
        {"line comment --", "Sa -- what?\nb?", {{'S', "a -- what?\nb"}}},
        {"line comment // to a carriage return", "Sa // ?\r?", {{'S', "a // ?\r"}}},
        {"block comment", "Sa /* ? ' */ b?", {{'S', "a /* ? ' */ b"}}},
        {"single dash and slash", "Sa - b / c?U?", {{'S', "a - b / c"}, {'U', ""}}},
        {"doubled quote", "S'it''s?'?", {{'S', "'it''s?'"}}},
        {"E doubles", "Ex??y?", {{'E', "x?y"}}},
        {"E of only ??", "E?????", {{'E', "??"}}},
        {"P doubles, then S", "P????a?Sb?", {{'P', "??a"}, {'S', "b"}}},
        {"V before S", "Vx?y?Sz?", {{'V', "x?y"}, {'S', "z"}}},
        {"V at the end", "Va?", {{'V', "a"}}},
        {"V ? before lower case and digits", "Va?b?1?C?", {{'V', "a?b?1"}, {'C', ""}}},
        {"other letters stop at the first ?", "Nx?D?Z'?'?M?", {{'N', "x"}, {'D', ""}, {'Z', "'"}, {'\'', ""}, {'M', ""}}},
        {"T of count 2", "T00000002ABCDEF0012345678?", {{'T', "00000002ABCDEF0012345678"}}},
        {"newlines and high bytes", "Sx\n\xff\x80?Vq\r\n?", {{'S', "x\n\xff\x80"}, {'V', "q\r\n"}}},
        {"NUL inside a body", std::string("Va\0b?", 5), {{'V', std::string("a\0b", 3)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ops ops;
        EXPECT_TRUE(Split(c.content, &ops));
        EXPECT_EQ(ops, c.ops);
    }
    Ops t;
    ASSERT_TRUE(Split("T00000002ABCDEF0012345678?", &t));
    uint32_t count = 0;
    uint64_t offset = 0;
    ASSERT_TRUE(MsgReadResend(t[0].second.data(), t[0].second.size(), &count, &offset));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(offset, 0xABCDEF0012345678ull);
}

TEST(MsgTokenizerTest, ContentEndingInsideAnOperation) {
    // Several cases do contain a '?', but not one that closes: it sits in an open quote or
    // comment, is half of a pair, or in "Va?b" comes before a lower case letter. In "Ua?Sb" the
    // first operation succeeds and the second fails.
    const std::vector<std::string> cases = {
        "Sselect 1",        "Sselect '?",   "Sa -- ?",        "Sa /* ? *",     "Ex??",    "Ex",
        "P",                "Va?b",         "M",              "S",             "Ua?Sb",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        ToolSetLastMessageId(0);
        Ops ops;
        EXPECT_FALSE(Split(c, &ops));
        EXPECT_EQ(ToolLastMessageId(), REMOTE_MSG_OPERATION_UNTERMINATED);
    }
    // The content is left where the broken operation starts.
    TextBuffer* body = TextBuffer::create();
    const std::string content = "Ux?Sy";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(content.data());
    size_t left = content.size();
    char letter = 0;
    ASSERT_EQ(MsgNextOperation(Quiet, &p, &left, &letter, body), 1);
    EXPECT_EQ(MsgNextOperation(Quiet, &p, &left, &letter, body), 0);
    // The first call used three of the five characters, "Ux?", and the failed one used none.
    EXPECT_EQ(left, 2u);
    EXPECT_EQ(*p, 'S');
    TextBuffer::destroy(body);
}

TEST(MsgTokenizerTest, SenderNameOfAtMost128Characters) {
    struct Case {
        std::string content;
        bool ok;
    };
    // An empty name is accepted, but a leading operation other than U is not.
    const std::vector<Case> cases = {
        {"U" + std::string(128, 'n') + "?Sx?", true},
        {"U" + std::string(129, 'n') + "?Sx?", false},
        {"U?", true},
        {"Sx?", false},
        {"Uabc", false},
        {"", false},
    };
    TextBuffer* name = TextBuffer::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(c.content.data());
        size_t left = c.content.size();
        EXPECT_EQ(MsgReadSender(Quiet, &p, &left, name), c.ok);
        if (c.ok) {
            // The index of '?' counts the letter U, so one is taken off: 129 - 1 = 128.
            EXPECT_EQ(name->length(), c.content.find('?') - 1);
        } else {
            // Even the name of 129 characters, a well-formed operation, is left unread when
            // refused.
            EXPECT_EQ(left, c.content.size());
        }
    }
    TextBuffer::destroy(name);
}

TEST(MsgTokenizerTest, BodyBufferGrowsOneByteAtATime) {
    // 1000 → 1399 → 1958 → 2741: the steps of single bytes, not the one
    // jump to n × 1.4 that a single append would take.
    TextBuffer* body = TextBuffer::create();
    const std::string content = "V" + std::string(2000, 'v') + "?";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(content.data());
    size_t left = content.size();
    char letter = 0;
    ASSERT_EQ(MsgNextOperation(Quiet, &p, &left, &letter, body), 1);
    EXPECT_EQ(body->length(), 2000u);
    // Appending all 2000 bytes at once to a new buffer would give 2799 instead.
    EXPECT_EQ(body->capacity(), 2741u);
    TextBuffer* one_by_one = TextBuffer::create();
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(one_by_one->appendByte('v'));
    EXPECT_EQ(one_by_one->capacity(), body->capacity());
    TextBuffer::destroy(one_by_one);
    TextBuffer::destroy(body);
}

TEST(MsgTokenizerTest, OutOfMemoryIsReportedAndLeavesTheContent) {
    // Both bodies exceed the initial capacity of 1000, so the buffer has to grow partway through,
    // once in an S body and once in an E body.
    for (const std::string& content : {"S" + std::string(3000, 's') + "?", "E" + std::string(1500, 'e') + "??x?"}) {
        TextBuffer* body = TextBuffer::create();
        ToolSetLastMessageId(0);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(content.data());
        size_t left = content.size();
        char letter = 0;
        {
            // Set up after the buffer exists, so that its growth fails and not its creation. The
            // inner scope ends the failures before the checks below, which may allocate
            // themselves.
            sets_test::FailingCalls calls([](int) { return true; });
            EXPECT_EQ(MsgNextOperation(Quiet, &p, &left, &letter, body), 0);
        }
        EXPECT_EQ(ToolLastMessageId(), AGENT_MSG_NO_MEMORY);
        EXPECT_EQ(left, content.size());
        // The bytes that had fitted before the failure are dropped, so no partial body remains.
        EXPECT_EQ(body->length(), 0u);
        TextBuffer::destroy(body);
    }
}

}  // namespace msg_tokenizer_test
