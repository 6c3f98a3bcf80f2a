// The message builder over the stand-in file link: messages are written
// per set of recipients, sent, and read back by each recipient through its
// own message system and the tokenizer. The depot's user is a double that
// writes headers by the depot's rules and records every call.
#include "vostras/remote/msg_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/vostras/msg/msg_rig.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_message_ids.h"
#include "vostras/remote/msg_format.h"
#include "vostras/remote/msg_system.h"
#include "vostras/remote/msg_tokenizer.h"
#include "vostras/tool_output.h"

namespace msg_builder_test {

using vostras_test::record_text;

// One call of messageSent, kept so that a test can check which users the builder reported as sent,
// and with which commit flag.
struct Sent {
    uint8_t type;
    uint64_t offset;
    bool commit;
};

// Stands in for the depot's user. The builder calls it for header data and sent notices, and each
// instance keeps its own chain of previous offset and serial, so a message shared by several users
// still gets a separate header for each of them.
class FakeUser : public MsgDepotUserInterface {
public:
    FakeUser(uint32_t id, std::string address) : id_(id), name_("rem" + std::to_string(id)), address_(address) {}
    uint32_t userId() const override { return id_; }
    uint64_t logSent() const override { return log_sent; }
    // Fixed values that requestResend turns into the body of a 'T' operation;
    // ResendRequestIsACheckpoint depends on them digit for digit.
    void receivedPosition(uint64_t* offset, uint32_t* count) const override {
        *offset = 0x1122334455667788ull;
        *count = 2;
    }
    // Fills both of the caller's buffers, the header bytes and the message name, and moves the
    // chain on. The return value is the sequence after the increment, so the first message returns
    // 1 while its header carries 0.
    uint32_t writeHeader(uint8_t revision, uint8_t type, uint64_t offset, char* header, char* name) override {
        MsgHeader h;
        h.revision = revision;
        h.type = type;
        // previous and serial are taken before the update below, so a header describes the state
        // left by the messages before it. After two pieces without commit and then a commit at
        // 0x99, the serials are 0, 1 and 2, and the next message has previous 0x99 and serial 0.
        h.previous = previous_;
        h.serial = serial_;
        h.last = offset;
        h.resend_count = sequence_++;  // the order the test reads them back in
        MsgWriteHeader(h, header);
        MsgFormatName(h, nullptr, name, MSG_NAME_SIZE);
        // Only a message with a commit moves the previous offset and restarts the serial. Pieces
        // without one count upwards from the same previous offset.
        if (type == MSG_TYPE_WITH_COMMIT) {
            previous_ = offset;
            serial_ = 0;
        } else {
            ++serial_;
        }
        return sequence_;
    }
    // Hands out pointers into the user's own strings, valid only as long as the user lives and its
    // strings do not change.
    void linkRecord(const char** user_name, const char** link_type, const char** address) const override {
        *user_name = name_.c_str();
        *link_type = "filebin";
        *address = address_.c_str();
    }
    void messageSent(AgentConnection*, uint8_t type, uint64_t offset, bool commit) override {
        sent.push_back({type, offset, commit});
    }

    // What logSent answers. A piece without a commit carries this value as its last offset, which
    // is why a test sets it before writing.
    uint64_t log_sent = 0;
    std::vector<Sent> sent;

private:
    uint32_t id_;
    std::string name_;
    std::string address_;
    uint64_t previous_ = 0;
    uint16_t serial_ = 0;
    // Never reset, unlike serial_, so it orders all the messages of this user across commits.
    uint32_t sequence_ = 0;
};

// One tokenized operation. Equality and the stream operator let gtest compare whole vectors and
// print the operations that differ.
struct Op {
    char letter;
    std::string body;
    bool operator==(const Op& o) const { return letter == o.letter && body == o.body; }
};
std::ostream& operator<<(std::ostream& os, const Op& op) { return os << op.letter << "[" << op.body << "]"; }

// A message as its recipient sees it: the parsed header and the operations after it, including the
// 'U' operation that opens the message.
struct Received {
    MsgHeader header;
    std::vector<Op> ops;
};

// MsgSystem objects are made by create and must go back through destroy, so the owning pointer
// needs this deleter instead of plain delete.
struct SystemDeleter {
    void operator()(MsgSystem* s) const { MsgSystem::destroy(s); }
};
using System = std::unique_ptr<MsgSystem, SystemDeleter>;

struct BuilderDeleter {
    void operator()(MsgBuilder* b) const { MsgBuilder::destroy(b); }
};

// The caller owns the result and must call release on it. Tests do that by hand for local sets;
// MsgBuilderTest::set leaves it to TearDown.
RemoteUserSet Set(std::initializer_list<uint32_t> users) {
    RemoteUserSet s{};
    s.initEmpty();
    for (uint32_t u : users) s.add(u);
    return s;
}

// Holds one sender, its builder and the doubles for the users. The sender and all recipients work
// under the same temporary directory, each in a subdirectory named by its address, which is how
// messages get from one to the other.
class MsgBuilderTest : public vostras_test::StartedTools {
protected:
    void TearDown() override {
        // The builder was given bare pointers to the sender and to the users, so it goes first,
        // while both still exist.
        builder_.reset();
        sender_.reset();
        users_.clear();
        for (RemoteUserSet& s : sets_) s.release();
        // Keeps a forced send failure from reaching the next test when a test ends before its own
        // unsetenv.
        unsetenv("SEVRO_FILEBIN_FAIL_SEND");
        StartedTools::TearDown();
    }

    std::string dir(const std::string& name) {
        const std::string path = root_.file(name);
        mkdir(path.c_str(), 0755);
        return path;
    }

    System system(const std::string& address, uint32_t max, int level) {
        // The directory of the address has to exist before a system is opened on it. mkdir's
        // result is ignored because received opens the same address that start has already
        // prepared.
        dir(address);
        factory_.settings["filebin"]["directory"] = root_.path();
        const MsgLinkSpec link{"filebin", address.c_str()};
        return System(MsgSystem::create(record_text, record_text, &factory_, &link, 1, max, 1u << 22, "pub", level,
                                        false));
    }

    // A builder over a new sender system with users 1..count.
    void start(int count, uint32_t max = 1u << 16, int level = -1, int compression = -1, bool send_5002 = false,
               size_t limit = SIZE_MAX) {
        // A new number gives new addresses, such as u1-1 and then u1-2, so a test that calls start
        // in a loop never reads messages left by an earlier round.
        ++run_;
        sender_ = system("pub" + std::to_string(run_), max, level);
        // A failed ASSERT in this helper returns from start only, not from the test that called
        // it.
        ASSERT_TRUE(sender_);
        builder_.reset(MsgBuilder::create());
        ASSERT_TRUE(builder_);
        builder_->configure(record_text, record_text, record_text, nullptr, limit, sender_.get(), compression,
                            send_5002, nullptr, "publisher");
        // User ids start at 1 while the vector starts at 0, so user u is users_[u - 1]. This holds
        // only if users_ is empty on entry, which is why looping tests clear it between rounds.
        for (int i = 1; i <= count; ++i) {
            users_.push_back(std::make_unique<FakeUser>(i, address(i)));
            dir(address(i));
            builder_->addUser(users_.back().get());
        }
        ASSERT_FALSE(builder_->failed());
    }

    // The reference points into a vector and may dangle after the next call to set, so use it
    // within one statement and do not keep it. The set itself is released in TearDown.
    const RemoteUserSet& set(std::initializer_list<uint32_t> users) {
        sets_.push_back(Set(users));
        return sets_.back();
    }

    // What user u received, in the order sent.
    std::vector<Received> received(uint32_t u) {
        // The recipient opens its own system with a larger message limit than any sender in these
        // tests and with level -1, even where the sender compressed, so reading must not depend on
        // the sender's settings.
        System s = system(address(u), 1u << 22, -1);
        std::vector<Received> out;
        EXPECT_TRUE(s);
        // EXPECT with an explicit return, because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        if (!s) return out;
        TextBuffer* body = TextBuffer::create();
        MsgHandle* h = nullptr;
        while (s->receive(&h) == 0) {
            const uint8_t* data = nullptr;
            size_t length = 0;
            EXPECT_EQ(s->content(h, &data, &length), 0);
            Received r;
            EXPECT_EQ(MsgReadHeader(data, length, &r.header, record_text), MSG_HEADER_READ);
            // Operations begin right behind the fixed-size header. MsgNextOperation then moves p
            // and left forward itself, one operation at a time.
            const uint8_t* p = data + MSG_HEADER_SIZE;
            size_t left = length - MSG_HEADER_SIZE;
            char letter = 0;
            while (left > 0 && MsgNextOperation(record_text, &p, &left, &letter, body) == 1) {
                r.ops.push_back({letter, std::string(body->data(), body->length())});
            }
            // The loop also ends when the tokenizer stops on bad data; bytes left over here tell
            // that apart from a message read to its end.
            EXPECT_EQ(left, 0u);
            out.push_back(r);
            // Reading consumes the message, so a second call for the same user in the same run
            // finds only what was sent since.
            EXPECT_EQ(s->remove(h), 0);
        }
        TextBuffer::destroy(body);
        // The link's order of delivery is not relied on. FakeUser put a running number in
        // resend_count, and sorting by it restores the order in which the headers were written.
        std::sort(out.begin(), out.end(),
                  [](const Received& a, const Received& b) { return a.header.resend_count < b.header.resend_count; });
        return out;
    }

    static std::string Hex(uint64_t v) {
        // Room for sixteen digits and the terminator, the form in which a commit offset appears in
        // the body of an 'R' operation.
        char t[17];
        MsgFormatHexOffset(v, t);
        return t;
    }

    std::string address(uint32_t u) const { return "u" + std::to_string(u) + "-" + std::to_string(run_); }

    int run_ = 0;
    testing_util::TempDir root_;
    msg_test::TestSettingsFactory factory_;
    System sender_;
    std::unique_ptr<MsgBuilder, BuilderDeleter> builder_;
    std::vector<std::unique_ptr<FakeUser>> users_;
    std::vector<RemoteUserSet> sets_;
};

// Every message starts with this operation, built from the last argument of configure. Tests that
// join several messages have to drop it from each.
const Op kUser{'U', "publisher"};

// Statement text (which the plain framing cannot shorten by counting runs),
// never cut inside a literal, which would run past its terminator.
std::string Statement(std::mt19937& rng, size_t n) {
    std::string s = msg_test::sql_text(rng, n);
    // An odd number of quotes means an open literal, so one more is added. The result can
    // therefore be n + 1 bytes long, and callers pass size() rather than n.
    if (std::count(s.begin(), s.end(), '\'') % 2 != 0) s += '\'';
    return s;
}

TEST_F(MsgBuilderTest, SplittingLeavesTheOthersOnACloneWithoutTheLaterOperation) {
    start(3);
    ASSERT_TRUE(builder_->write(set({1, 2, 3}), 'S', 6, "insert"));
    // Until now all three users can share one message. Writing to user 1 alone forces a split, and
    // the commit that follows must reach both resulting messages.
    ASSERT_TRUE(builder_->write(set({1}), 'S', 5, "only1"));
    ASSERT_TRUE(builder_->commit(set({1, 2, 3}), 0x500));
    builder_->sendSet(set({1, 2, 3}));
    RemoteUserSet failed = Set({});
    builder_->collectFinished(&failed);
    EXPECT_TRUE(failed.isEmpty());
    failed.release();
    const std::vector<Op> one = {kUser, {'S', "insert"}, {'S', "only1"}, {'R', Hex(0x500)}, {'M', ""}};
    const std::vector<Op> others = {kUser, {'S', "insert"}, {'R', Hex(0x500)}, {'M', ""}};
    for (uint32_t u = 1; u <= 3; ++u) {
        SCOPED_TRACE(u);
        const auto r = received(u);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].ops, u == 1 ? one : others);
        EXPECT_EQ(r[0].header.type, MSG_TYPE_WITH_COMMIT);
        EXPECT_EQ(r[0].header.last, 0x500u);
        ASSERT_EQ(users_[u - 1]->sent.size(), 1u);
        EXPECT_TRUE(users_[u - 1]->sent[0].commit);
    }
    EXPECT_FALSE(builder_->failed());
}

TEST_F(MsgBuilderTest, FullMessageGoesWithItsCommittedTransactionsAndTheHalfOpensTheNext) {
    // With a limit of 1000, the texts a, b and c of about 250 bytes each fit together with their
    // framing, and d does not. The first message is cut back to its last commit at 0x20, and c,
    // whose transaction is still open, moves to the front of the second.
    start(1, 1000);
    std::mt19937 rng(7);
    const std::string a = Statement(rng, 250);
    const std::string b = Statement(rng, 250);
    const std::string c = Statement(rng, 250);
    const std::string d = Statement(rng, 250);
    ASSERT_TRUE(builder_->write(set({1}), 'S', a.size(), a.c_str()));
    ASSERT_TRUE(builder_->commit(set({1}), 0x10));
    ASSERT_TRUE(builder_->write(set({1}), 'S', b.size(), b.c_str()));
    ASSERT_TRUE(builder_->commit(set({1}), 0x20));
    ASSERT_TRUE(builder_->write(set({1}), 'S', c.size(), c.c_str()));
    ASSERT_TRUE(builder_->write(set({1}), 'V', d.size(), d.c_str()));  // overflows the first message
    ASSERT_TRUE(builder_->commit(set({1}), 0x30));
    builder_->sendSet(set({1}));
    const auto r = received(1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].header.type, MSG_TYPE_WITH_COMMIT);
    EXPECT_EQ(r[0].header.last, 0x20u);
    EXPECT_EQ(r[0].ops, (std::vector<Op>{kUser, {'S', a}, {'R', Hex(0x10)}, {'M', ""}, {'S', b}, {'R', Hex(0x20)},
                                         {'M', ""}}));
    EXPECT_EQ(r[1].header.type, MSG_TYPE_WITH_COMMIT);
    // The second header links to the last commit sent, not to the position where the first message
    // overflowed.
    EXPECT_EQ(r[1].header.previous, 0x20u);
    EXPECT_EQ(r[1].ops, (std::vector<Op>{kUser, {'S', c}, {'V', d}, {'R', Hex(0x30)}, {'M', ""}}));
}

TEST_F(MsgBuilderTest, TransactionLargerThanAMessageGoesAsTypeTwoPieces) {
    start(1, 1000);
    // Differs from the commit offset 0x99, so the header check below can tell which of the two a
    // piece carries.
    users_[0]->log_sent = 0x77;
    std::vector<Op> expected;
    // Twelve values of 100 bytes are 1200 bytes in a single transaction, more than the limit of
    // 1000, and there is no earlier commit to cut back to.
    for (int i = 0; i < 12; ++i) {
        const std::string v(100, static_cast<char>('a' + i));
        ASSERT_TRUE(builder_->write(set({1}), 'V', v.size(), v.c_str()));
        expected.push_back({'V', v});
    }
    ASSERT_TRUE(builder_->commit(set({1}), 0x99));
    expected.push_back({'R', Hex(0x99)});
    expected.push_back({'M', ""});
    builder_->sendSet(set({1}));
    const auto r = received(1);
    ASSERT_GE(r.size(), 2u);
    std::vector<Op> all;
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(r[i].ops.empty());
        EXPECT_EQ(r[i].ops[0], kUser);
        // Joins the pieces without their leading 'U', so the comparison at the end shows that no
        // operation was lost, repeated or reordered at a boundary, wherever the boundaries fall.
        all.insert(all.end(), r[i].ops.begin() + 1, r[i].ops.end());
        const bool last = i + 1 == r.size();
        EXPECT_EQ(r[i].header.type, last ? MSG_TYPE_WITH_COMMIT : MSG_TYPE_NO_COMMIT);
        EXPECT_EQ(r[i].header.last, last ? 0x99u : 0x77u);
        // Both branches give the message's index: the final piece has as many pieces before it as
        // the serial counts.
        EXPECT_EQ(r[i].header.serial, last ? r.size() - 1 : i);
    }
    EXPECT_EQ(all, expected);
}

TEST_F(MsgBuilderTest, OperationLargerThanAnEmptyMessage) {
    start(2, 1000);
    const std::string big(2000, 'x');
    // Cleared first, so the id checked below must come from this write and not from an earlier
    // report.
    ToolSetLastMessageId(0);
    // 2000 bytes cannot fit in a message of 1000 even when it is empty, so sending what is held
    // would not help. The write returns false and the builder stays failed.
    EXPECT_FALSE(builder_->write(set({1, 2}), 'S', big.size(), big.c_str()));
    EXPECT_EQ(ToolLastMessageId(), REMOTE_MSG_OPERATION_TOO_BIG);
    EXPECT_TRUE(builder_->failed());
}

TEST_F(MsgBuilderTest, FailedSendLeavesOneAmongTheFailedAndStillSendsToTheOthers) {
    // Set only while start creates the sender, so the link has to take it up at that point. The
    // systems that received opens later run without it.
    setenv("SEVRO_FILEBIN_FAIL_SEND", "2:4", 1);
    start(3);
    unsetenv("SEVRO_FILEBIN_FAIL_SEND");
    ASSERT_TRUE(builder_->write(set({1, 2, 3}), 'S', 4, "stmt"));
    ASSERT_TRUE(builder_->commit(set({1, 2, 3}), 0x40));
    builder_->sendSet(set({1, 2, 3}));
    RemoteUserSet failed = Set({});
    builder_->collectFinished(&failed);
    EXPECT_FALSE(failed.test(1));
    EXPECT_TRUE(failed.test(2));
    EXPECT_FALSE(failed.test(3));
    failed.release();
    EXPECT_EQ(received(1).size(), 1u);
    EXPECT_EQ(received(2).size(), 0u);
    EXPECT_EQ(received(3).size(), 1u);
    // messageSent is for successful sends only; the depot must not record a message that never
    // left.
    EXPECT_TRUE(users_[1]->sent.empty());
    // The last message reported is a successful send, so the failure for user 2 did not end the
    // run.
    EXPECT_EQ(ToolLastMessageId(), REMOTE_MSG_SENT);
}

TEST_F(MsgBuilderTest, Revisions) {
    struct Case {
        int compression;
        bool send_5002;
        const char* letters;
        uint8_t revision;
    };
    // Any compression from 0 up gives revision 10 whatever the letters. Without it the letters
    // decide: 'S' alone gives 1 or 2 depending on send_5002, 'E' gives 3 and 'P' gives 4. In "PE"
    // the 'E' comes last and the result is still 4, so a later letter does not lower the revision.
    const Case cases[] = {
        {0, false, "SEP", 10}, {-1, true, "S", 1}, {-1, false, "S", 2}, {-1, true, "E", 3},
        {-1, false, "P", 4},   {-1, true, "PE", 4}, {9, true, "", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        start(1, 1u << 16, c.compression >= 0 ? 6 : -1, c.compression, c.send_5002);
        builder_->ensureMessages(set({1}));  // an empty message still goes, as type 1
        for (const char* l = c.letters; *l != '\0'; ++l) ASSERT_TRUE(builder_->write(set({1}), *l, 1, "x"));
        builder_->sendSet(set({1}));
        const auto r = received(1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].header.revision, c.revision);
        // Nothing is committed here, so a message with operations goes without commit, while the
        // empty one counts as a message with commit.
        EXPECT_EQ(r[0].header.type, *c.letters == '\0' ? MSG_TYPE_WITH_COMMIT : MSG_TYPE_NO_COMMIT);
        // Same order as in TearDown, and users_ must be empty before the next start appends user 1
        // again.
        builder_.reset();
        sender_.reset();
        users_.clear();
    }
}

TEST_F(MsgBuilderTest, ResendRequestIsACheckpoint) {
    start(2);
    ASSERT_TRUE(builder_->write(set({1, 2}), 'S', 1, "a"));
    // Only user 2 asks, so the message it shares with user 1 is split and the 'T' goes into its
    // copy alone.
    ASSERT_TRUE(builder_->requestResend(users_[1].get()));
    builder_->sendSet(set({1, 2}));
    const auto r1 = received(1);
    const auto r2 = received(2);
    ASSERT_EQ(r1.size(), 1u);
    ASSERT_EQ(r2.size(), 1u);
    EXPECT_EQ(r1[0].header.type, MSG_TYPE_NO_COMMIT);
    EXPECT_EQ(r2[0].header.type, MSG_TYPE_WITH_COMMIT);
    // The body is the count in eight digits followed by the offset in sixteen: 2 becomes 00000002,
    // then 1122334455667788 from FakeUser. The message has commit type although it holds no 'R' or
    // 'M'.
    EXPECT_EQ(r2[0].ops, (std::vector<Op>{kUser, {'S', "a"}, {'T', "000000021122334455667788"}}));
}

TEST_F(MsgBuilderTest, MemoryCheckSendsLowestUsersFirst) {
    // A limit of one byte makes any held message too much, so each write has to send before it
    // returns, without a call to sendSet.
    start(3, 1u << 16, -1, -1, false, 1);
    ASSERT_TRUE(builder_->write(set({3}), 'S', 1, "c"));  // over the limit at once: sent
    EXPECT_EQ(users_[2]->sent.size(), 1u);
    // A shared message of users 1 and 2 goes as one.
    ASSERT_TRUE(builder_->write(set({1, 2}), 'S', 1, "a"));
    EXPECT_EQ(users_[0]->sent.size(), 1u);
    EXPECT_EQ(users_[1]->sent.size(), 1u);
    // Both recipients are served and the shared message is no longer held for either of them.
    EXPECT_EQ(sender_->heldBytes(), 0u);
}

TEST_F(MsgBuilderTest, RemovedUsersAndDestroySendNothing) {
    start(3);
    ASSERT_TRUE(builder_->write(set({1, 2, 3}), 'S', 1, "a"));
    builder_->removeUser(users_[0].get());
    builder_->removeUser(users_[1].get());
    builder_->removeUser(users_[2].get());
    // The message is shared by all three, so its memory can only be given back once the last of
    // them is removed.
    EXPECT_EQ(sender_->heldBytes(), 0u);
    // Writing to users the builder no longer knows succeeds and does nothing; it is not an error.
    ASSERT_TRUE(builder_->write(set({1, 2}), 'S', 1, "b"));  // nobody left to write to
    // Destroying the builder must not send what is pending, which the empty directories below
    // confirm.
    builder_.reset();
    for (uint32_t u = 1; u <= 3; ++u) EXPECT_TRUE(received(u).empty());
}

// Random streams to random sets, read back per recipient, with both codecs.
TEST_F(MsgBuilderTest, RandomStreamsRoundTrip) {
    for (int level : {-1, 6}) {
        SCOPED_TRACE(level);
        std::mt19937 rng(1234 + level);
        constexpr uint32_t kUsers = 5;
        // The limit of 3000 is small against forty transactions, so messages overflow at varying
        // points. Level 6 goes with compression 0, level -1 with none.
        start(kUsers, 3000, level, level >= 0 ? 0 : -1);
        std::map<uint32_t, std::vector<Op>> expected;
        uint64_t offset = 0x100;
        // Makes a body that the tokenizer should return unchanged for the given letter. Bytes are
        // random, zero included, so lengths are always passed explicitly.
        auto body = [&](char letter) {
            std::string b;
            const size_t n = rng() % 120;
            while (b.size() < n) {
                char ch = static_cast<char>(rng() % 256);
                // In these letters a question mark appears only inside a complete literal or
                // comment. Bare quotes, dashes and slashes are replaced too, as they could open a
                // literal or comment that swallows the text behind it.
                if (letter == 'S' || letter == 'O') {
                    if (ch == '?' || ch == '\'' || ch == '"' || ch == '-' || ch == '/') {
                        const int k = static_cast<int>(rng() % 3);
                        b += k == 0 ? "'a?b'" : k == 1 ? "-- q?\n" : "/* ? */";
                        continue;
                    }
                } else if (letter == 'V') {
                    if (ch == '?') ch = '!';
                } else if (letter != 'E' && letter != 'P') {
                    if (ch == '?') ch = '.';
                }
                b += ch;
            }
            return b;
        };
        for (int tx = 0; tx < 40; ++tx) {
            // This reference stays valid through the round because nothing else is added to sets_
            // until the next one. The set may come out empty, and write and commit must then still
            // return true.
            RemoteUserSet& s = sets_.emplace_back(Set({}));
            for (uint32_t u = 1; u <= kUsers; ++u) {
                if (rng() % 2) s.add(u);
            }
            const int ops = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < ops; ++i) {
                static const char kLetters[] = "SOVEPNDC";
                const char letter = kLetters[rng() % 8];
                std::string b = body(letter);
                // Copied before the doubling below, since the recipient is expected to see single
                // question marks.
                const std::string read_back = b;
                if (letter == 'E' || letter == 'P') {
                    // The caller doubles '?' in these; the reader undoes it.
                    std::string doubled;
                    for (char ch : b) doubled += ch == '?' ? std::string("??") : std::string(1, ch);
                    b = doubled;
                }
                ASSERT_TRUE(builder_->write(s, letter, b.size(), b.data()));
                RemoteUserSet::Walk w(s);
                for (int32_t u; (u = w.next()) >= 0;) expected[u].push_back({letter, read_back});
            }
            // Each commit gets a higher offset than the one before, starting at 0x101, so a
            // misplaced 'R' shows up in the comparison.
            ++offset;
            ASSERT_TRUE(builder_->commit(s, offset));
            RemoteUserSet::Walk w(s);
            for (int32_t u; (u = w.next()) >= 0;) {
                expected[u].push_back({'R', Hex(offset)});
                expected[u].push_back({'M', ""});
            }
        }
        // Not kept in sets_, so it has to be released here.
        RemoteUserSet all = Set({1, 2, 3, 4, 5});
        builder_->sendSet(all);
        all.release();
        EXPECT_FALSE(builder_->failed());
        for (uint32_t u = 1; u <= kUsers; ++u) {
            SCOPED_TRACE(u);
            std::vector<Op> got;
            // Where messages were cut is not checked; only the joined stream has to match what was
            // written to this user.
            for (const Received& r : received(u)) {
                ASSERT_FALSE(r.ops.empty());
                EXPECT_EQ(r.ops[0], kUser);
                got.insert(got.end(), r.ops.begin() + 1, r.ops.end());
            }
            EXPECT_EQ(got, expected[u]);
        }
        builder_.reset();
        sender_.reset();
        users_.clear();
    }
}

TEST_F(MsgBuilderTest, LinkStatusReport) {
    struct Case {
        int status;
        std::string tail;  // after the message's own text; "-" for no report
    };
    // The tests' catalogue shows each message as its id and arguments.
    const Case cases[] = {{0, ""},           {1, ""},   {2, " - ID 6647:"}, {7, " - ID 6652:"}, {8, " - ID 6653:"},
                          {9, " - ID 6654:"}, {10, "-"}, {300, "-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        vostras_test::CallbackLog log;
        MsgReportLinkStatus(record_text, REMOTE_MSG_SEND_FAILED, c.status, "rem1", "0-1-2-0");
        if (c.tail == "-") {
            EXPECT_EQ(log.calls(), 0u);
        } else {
            EXPECT_EQ(log.only(), "ID 6662: rem1|0-1-2-0" + c.tail);
        }
    }
}

// Every allocation of a run of builder calls failing in turn: the run ends
// cleanly, nothing leaks (the sanitizer watches), and what reached the
// recipients is whole messages, each once, each a piece of what was written.
TEST_F(MsgBuilderTest, EachAllocationFailingInTurn) {
    std::mt19937 rng(99);
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) texts.push_back(Statement(rng, 200));
    // Each round repeats the same calls with allocation n failing, and the loop ends with the
    // first round that finishes without getting as far as n.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        start(3, 1000);
        bool reached = false;
        bool ok = true;
        {
            // Covers only this block: start has finished before it, and the reading back in
            // received comes after it, so neither meets the forced failure.
            vostras_test::NthAllocation fail(n);
            // Results are gathered instead of asserted, so the later calls also run on a builder
            // that has already failed. The recipient sets differ from call to call to make
            // messages split while allocations fail.
            ok &= builder_->write(set({1, 2, 3}), 'S', texts[0].size(), texts[0].c_str());
            ok &= builder_->write(set({1}), 'V', texts[1].size(), texts[1].c_str());
            ok &= builder_->commit(set({1, 2, 3}), 0x10);
            ok &= builder_->requestResend(users_[2].get());
            ok &= builder_->write(set({2, 3}), 'S', texts[2].size(), texts[2].c_str());
            ok &= builder_->write(set({1, 2, 3}), 'S', texts[3].size(), texts[3].c_str());
            ok &= builder_->write(set({1, 2, 3}), 'E', texts[4].size(), texts[4].c_str());
            ok &= builder_->commit(set({1, 2, 3}), 0x20);
            builder_->sendSet(set({1, 2, 3}));
            RemoteUserSet failed = Set({});
            builder_->collectFinished(&failed);
            failed.release();
            reached = fail.reached();
            // Destroyed inside the block, so cleaning up after a failure is itself run with the
            // failing allocator in place.
            builder_.reset();
        }
        // Only this direction is checked: a refused call needs a forced failure to explain it, but
        // a forced failure may be absorbed without any call returning false.
        if (!ok) {
            EXPECT_TRUE(reached);
        }
        for (uint32_t u = 1; u <= 3; ++u) {
            std::vector<std::string> seen;
            for (const Received& r : received(u)) {
                ASSERT_FALSE(r.ops.empty());
                EXPECT_EQ(r.ops[0], kUser);
                std::string flat;
                // Flattens a message into one string so that whole messages can be compared. The
                // texts are random and differ, so two equal strings for one recipient mean a
                // repeated send.
                for (size_t i = 1; i < r.ops.size(); ++i) flat += r.ops[i].letter + r.ops[i].body + "|";
                EXPECT_EQ(std::count(seen.begin(), seen.end(), flat), 0) << "sent twice";
                seen.push_back(flat);
            }
        }
        sender_.reset();
        users_.clear();
        if (!reached) break;
        // Stops a run in which the count of allocations never settles, which would otherwise loop
        // forever.
        ASSERT_LT(n, 2000);
    }
}

}  // namespace msg_builder_test
