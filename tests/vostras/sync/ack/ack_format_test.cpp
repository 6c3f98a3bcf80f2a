// The acknowledgement's forms read from scripted bytes that syncserv's own
// writer made: fillers, every refusal reason, the malformed positions, cuts
// at every byte before and after the result, the bodies of each kind of
// synchronisation, the download header and the restart form.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/vostras/sync/ack/ack_rig.h"

namespace ack_test {
namespace {

using Strings = std::vector<std::string>;

// Most tests turn a short description into acknowledgement bytes with ack(), feed them whole or
// cut to read(), and compare the status, the failure cause, the texts by kind and the lost flag.
// The download header and the restart form have readers of their own and get hand-written bytes
// through memory_ and in_. The context lives as long as the test, so loops over several inputs
// clear the recorded texts, and the flags or causes they check, before each read.
class AckFormat : public AckTest {};

TEST_F(AckFormat, AnAcceptedUploadWithFillersBeforeEveryTag) {
    const Bytes plain = ack("auth=-5;time=1000.250;generations=7,8;status=0,1");
    // A filler is 5 bytes, a tag and 4 bytes of content. With two status records there are five
    // places for one, so this form is 25 bytes longer and must otherwise read the same.
    const Bytes filled = ack("auth=-5;time=1000.250;generations=7,8;status=0,1;fillers=1");
    // A filler before the upload time, the generation numbers, each status
    // record and the end record.
    ASSERT_EQ(filled.size(), plain.size() + 5 * 5);
    for (const Bytes& bytes : {plain, filled}) {
        received() = Received{};
        ASSERT_EQ(read(bytes), SYNC_ACK_OK);
        // The reader must stop exactly at the end of the acknowledgement, neither leaving bytes
        // nor asking for more.
        EXPECT_EQ(memory_.at, bytes.size());
        // The part after the point is a plain count of microseconds, not a fraction: 1000.250 is
        // minute 1000 and 250 microseconds.
        EXPECT_EQ(context_.ack.record.upload_time.minute, 1000u);
        EXPECT_EQ(context_.ack.record.upload_time.microseconds, 250u);
        ASSERT_NE(context_.ack.record.generation_numbers, nullptr);
        EXPECT_EQ(context_.ack.record.generation_numbers[0], 7u);
        EXPECT_EQ(context_.ack.record.generation_numbers[1], 8u);
        EXPECT_STREQ(context_.ack.auth_value, "-5");
        EXPECT_EQ(cause(), "");
        // Status 0 shows 8972 and status 1 shows 9607, in the order sent; the authentication value
        // is shown last.
        EXPECT_EQ(received().messages, (Strings{id_text(8972), id_text(9607), id_text(10334, {"-5"})}));
        EXPECT_TRUE(received().errors.empty());
        EXPECT_FALSE(context_.ack_lost);
    }
}

TEST_F(AckFormat, AFillerCutShortIsACommunicationFailure) {
    Bytes bytes = ack("time=1.2;generations=1,2;fillers=1");
    // The end record's filler keeps one of its 4 bytes.
    bytes.resize(bytes.size() - 4);
    EXPECT_EQ(read(bytes), SYNC_ACK_FAILED);
    EXPECT_EQ(received().errors, Strings{id_text(8954)});
    EXPECT_EQ(cause(), SYNC_CAUSE_COMMUNICATIONS);
}

TEST_F(AckFormat, EachRefusalReason) {
    // A reason the reader does not know, here 65535, is handled like reason 7, a protocol
    // mismatch. For reason 6 the SQLCODE becomes part of the cause, and the server's text is a
    // second error only when one was sent.
    struct Case {
        const char* ack_text;
        int status;
        const char* cause;
        Strings errors;
        Strings messages;
    } cases[] = {
        {"reason=0", 1, SYNC_CAUSE_GENERAL_FAILURE, {}, {id_text(10334, {"0"})}},
        {"reason=2;auth=12", 248, SYNC_CAUSE_BAD_PASSWORD, {id_text(9913)}, {id_text(10334, {"12"})}},
        {"reason=3", 1, SYNC_CAUSE_EXPIRED, {id_text(8971)}, {id_text(10334, {"0"})}},
        {"reason=4", 1, SYNC_CAUSE_IN_USE, {id_text(9914, {"alice"})}, {id_text(10334, {"0"})}},
        {"reason=5", 1, SYNC_CAUSE_NO_DOWNLOAD, {}, {id_text(10030), id_text(10334, {"0"})}},
        {"reason=6;sqlcode=-193;text=primary key not unique", 1, "UPLD_ERR_SQLCODE_-193",
         {id_text(10160, {"-193"}), "primary key not unique"}, {id_text(10334, {"0"})}},
        {"reason=6;sqlcode=100", 1, "UPLD_ERR_SQLCODE_100", {id_text(10160, {"100"})}, {id_text(10334, {"0"})}},
        {"reason=7", 8, SYNC_CAUSE_PROTOCOL_MISMATCH, {id_text(8913)}, {id_text(10334, {"0"})}},
        {"reason=65535", 8, SYNC_CAUSE_PROTOCOL_MISMATCH, {id_text(8913)}, {id_text(10334, {"0"})}},
        // Equal offsets and neither option: the server's are adopted (none
        // changes) and the upload is repeated, with no failure cause.
        {"reason=1;offsets=100,300,max", 250, "", {}, {id_text(10334, {"0"})}},
    };
    for (const Case& c : cases) {
        received() = Received{};
        // Only the bad password row sets this code, so without the reset it would carry over into
        // the rows after it.
        block_.status_code = 0;
        const Bytes bytes = ack(c.ack_text);
        EXPECT_EQ(read(bytes), c.status) << c.ack_text;
        // Refusals are read to their last byte too, including the SQLCODE, text or offsets that
        // follow the reason.
        EXPECT_EQ(memory_.at, bytes.size()) << c.ack_text;
        EXPECT_EQ(cause(), c.cause) << c.ack_text;
        EXPECT_EQ(received().errors, c.errors) << c.ack_text;
        EXPECT_EQ(received().messages, c.messages) << c.ack_text;
        EXPECT_EQ(block_.status_code, c.status == 248 ? SYNC_STATUS_BAD_PASSWORD : 0u) << c.ack_text;
        EXPECT_FALSE(context_.ack_lost) << c.ack_text;
    }
    // The texts are cleared at the start of each round, so this sees only the last row's warning.
    // The reason=1 row must therefore stay last in the table.
    EXPECT_EQ(received().warnings, Strings{id_text(10032)});
}

// The arguments of 11280 are the position and the value found there. The wrong tag is 9 unless
// wrong_tag names another. A bad status is shown as one less than scripted: 2 appears as 1 and 40
// as 39, after the valid first status has already been shown.
TEST_F(AckFormat, MalformedPositions) {
    struct Case {
        const char* ack_text;
        Strings errors;
        Strings messages;
    } cases[] = {
        {"time=1.1;generations=1,2;wrong_tag_at=3", {id_text(11280, {"3", "9"})}, {}},
        {"time=1.1;generations=1,2;wrong_tag_at=1;wrong_tag=12", {id_text(11280, {"1", "12"})}, {}},
        {"time=1.1;generations=1,2;wrong_tag_at=6", {id_text(11280, {"6", "9"})}, {}},
        {"time=1.1;generations=1,2;status=1,2", {id_text(11280, {"7", "1"})}, {id_text(9607)}},
        {"time=1.1;generations=1,2;status=0,40", {id_text(11280, {"7", "39"})}, {id_text(8972)}},
    };
    for (const Case& c : cases) {
        received() = Received{};
        EXPECT_EQ(read(ack(c.ack_text)), SYNC_ACK_FAILED) << c.ack_text;
        EXPECT_EQ(cause(), SYNC_CAUSE_PROTOCOL_MISMATCH) << c.ack_text;
        EXPECT_EQ(received().errors, c.errors) << c.ack_text;
        Strings messages = c.messages;
        // The authentication value is still shown after the failure, as 0 because these
        // acknowledgements name none.
        messages.push_back(id_text(10334, {"0"}));
        EXPECT_EQ(received().messages, messages) << c.ack_text;
    }
}

TEST_F(AckFormat, DownloadHeaderPositions) {
    // The first row is a filler, tag 12, the big-endian numbers 9 and 1, another filler and the
    // end tag 14. The second has 11 in place of 12, reported at position 4, and the third 0 in
    // place of 14, at position 5.
    struct Case {
        Bytes bytes;
        int status;
        // In the fourth row tag 5 brings an SQL error: 0xFF3F is -193 as a signed 16-bit number,
        // then comes the length 3 and the text. The last row ends after the first number.
        Strings errors;
    } cases[] = {
        {{4, 0, 0, 0, 0, 12, 0, 0, 0, 9, 0, 0, 0, 1, 4, 1, 2, 3, 4, 14}, 0, {}},
        {{11, 0, 0, 0, 9, 0, 0, 0, 1, 14}, 1, {id_text(11280, {"4", "11"})}},
        {{12, 0, 0, 0, 9, 0, 0, 0, 1, 0}, 1, {id_text(11280, {"5", "0"})}},
        {{5, 0xFF, 0x3F, 0, 3, 'b', 'a', 'd'}, 1, {id_text(10160, {"-193"}), "bad"}},
        {{12, 0, 0, 0, 9}, 1, {id_text(8954)}},
    };
    for (const Case& c : cases) {
        received() = Received{};
        // The cause is emptied by hand, so the check below shows that the header reader never
        // fills it in, even on failure.
        context_.ack.failure_cause[0] = '\0';
        memory_ = MemoryInput{c.bytes};
        // The input is made again from the new bytes, so neither the position nor a failure of the
        // previous row carries over.
        in_ = memory_.input();
        ut_dt_stamp base{};
        EXPECT_EQ(ReadDownloadHeader(&in_, &context_, &base), c.status);
        EXPECT_EQ(received().errors, c.errors);
        // Not an upload's acknowledgement: no failure cause.
        EXPECT_EQ(cause(), "");
        if (c.status == 0) {
            EXPECT_EQ(base.minute, 9u);
        }
    }
}

// Cut after every byte: before the result and the authentication value
// are whole the upload may or may not have arrived (6, lost); after an
// acceptance it counts as applied (1).
TEST_F(AckFormat, CutsBeforeAndAfterTheResult) {
    const Bytes whole = ack("auth=3;time=1.1;generations=1,2;status=1;fillers=1");
    // The loop stops one byte short of the whole, which would be accepted.
    for (size_t n = 0; n < whole.size(); ++n) {
        received() = Received{};
        context_.ack_lost = false;
        const int status = read(Bytes(whole.begin(), whole.begin() + (long)n));
        // The first 8 bytes hold the result and the authentication value. With 7 kept the outcome
        // is unknown and the value stays empty; with 8 the value 3 is there and only the body is
        // missing.
        if (n < 8) {
            EXPECT_EQ(status, SYNC_ACK_COMM_FAILURE) << n;
            EXPECT_TRUE(context_.ack_lost) << n;
            EXPECT_TRUE(all().empty()) << n;  // the acknowledgement step shows it
            EXPECT_STREQ(context_.ack.auth_value, "") << n;
        } else {
            EXPECT_EQ(status, SYNC_ACK_FAILED) << n;
            EXPECT_FALSE(context_.ack_lost) << n;
            EXPECT_EQ(received().errors, Strings{id_text(8954)}) << n;
            EXPECT_STREQ(context_.ack.auth_value, "3") << n;
        }
        // The cause is the same on both sides of byte 8, so only the status and the lost flag tell
        // the two apart.
        EXPECT_EQ(cause(), SYNC_CAUSE_COMMUNICATIONS) << n;
    }
}

TEST_F(AckFormat, CutsAfterARefusal) {
    // The reason takes the 2 bytes after the first 8. Keeping 9 leaves half of it, 11 leaves one
    // byte of the SQLCODE, and 20 leaves 10 bytes of the offsets.
    struct Case {
        const char* ack_text;
        size_t keep;
        int status;
    } cases[] = {
        {"reason=3", 9, 6},                  // inside the reason
        {"reason=1;offsets=1,2,3", 20, 6},   // inside the offsets
        {"reason=6;sqlcode=-1;text=x", 11, 1},  // inside the SQLCODE
    };
    for (const Case& c : cases) {
        received() = Received{};
        context_.ack_lost = false;
        const Bytes whole = ack(c.ack_text);
        EXPECT_EQ(read(Bytes(whole.begin(), whole.begin() + (long)c.keep)), c.status) << c.ack_text;
        // Unlike a cut before the result, these cuts leave no cause and show no error, whichever
        // status is returned.
        EXPECT_EQ(cause(), "") << c.ack_text;
        EXPECT_EQ(context_.ack_lost, c.status == 6) << c.ack_text;
        EXPECT_TRUE(received().errors.empty()) << c.ack_text;
    }
}

TEST_F(AckFormat, BodiesByKindOfSynchronisation) {
    struct Case {
        const char* name;
        bool download_only, ping, continue_download, requesting_lost;
        const char* ack_text;
    } cases[] = {
        {"download-only", true, false, false, false, "body=trailer;status=1"},
        {"ping", false, true, false, false, "body=trailer"},
        {"continue", false, false, true, false, "body=trailer;status=0"},
        {"lost acknowledgement", false, false, false, true, "body=offsets;offsets=max,max,max;status=1"},
    };
    for (const Case& c : cases) {
        // All four flags are written in each round, so exactly one kind is active and none is left
        // from the row before.
        context_.download_only = c.download_only;
        context_.ack.ping = c.ping;
        context_.continue_download = c.continue_download;
        context_.ack.requesting_lost = c.requesting_lost;
        const Bytes bytes = ack(c.ack_text);
        EXPECT_EQ(read(bytes), SYNC_ACK_OK) << c.name;
        EXPECT_EQ(memory_.at, bytes.size()) << c.name;
        EXPECT_EQ(context_.ack.record.generation_numbers, nullptr) << c.name;
        // A full upload's body where only the trailer belongs: its tag is
        // the trailer's wrong tag.
        received() = Received{};
        // The lost acknowledgement's body starts with offsets and not with the trailer's tag, so
        // this check does not apply to it.
        if (!c.requesting_lost) {
            EXPECT_EQ(read(ack("time=1.1;generations=1,2")), SYNC_ACK_FAILED) << c.name;
            EXPECT_EQ(received().errors, Strings{id_text(11280, {"6", "11"})}) << c.name;
        }
        // Cut before the result: lost, except where no upload of rows went.
        context_.ack_lost = false;
        EXPECT_EQ(read(Bytes(bytes.begin(), bytes.begin() + 6)), SYNC_ACK_COMM_FAILURE) << c.name;
        EXPECT_EQ(context_.ack_lost, c.requesting_lost) << c.name;
    }
}

TEST_F(AckFormat, TheLostAcknowledgementsOffsetsCutShort) {
    context_.ack.requesting_lost = true;
    const Bytes whole = ack("body=offsets;offsets=1,2,3");
    // The 20 bytes after the result and the authentication value are too few for the three
    // offsets. The loss stays open, so the flag is set.
    EXPECT_EQ(read(Bytes(whole.begin(), whole.begin() + 8 + 20)), SYNC_ACK_COMM_FAILURE);
    EXPECT_EQ(cause(), "");
    EXPECT_TRUE(context_.ack_lost);
}

TEST_F(AckFormat, TheCauseIsClearedBeforeEachAcknowledgement) {
    EXPECT_EQ(read(ack("reason=3")), SYNC_ACK_FAILED);
    EXPECT_EQ(cause(), SYNC_CAUSE_EXPIRED);
    // A successful read must not keep the cause of the refusal before it, or a caller would see an
    // expired failure on an accepted upload.
    EXPECT_EQ(read(ack("time=1.1;generations=1,2")), SYNC_ACK_OK);
    EXPECT_EQ(cause(), "");
    EXPECT_STREQ(context_.ack.auth_value, "0");
}

// The hook is a plain function with nowhere of its own to keep a count, so it counts in a global
// that each test using it sets to 0 first.
int g_discarded = 0;
void discard(SyncContext*) { ++g_discarded; }

TEST_F(AckFormat, ARefusalWhileContinuingADownloadDiscardsTheRestartStateFirst) {
    g_discarded = 0;
    context_.continue_download = true;
    context_.ack.discard_restart = discard;
    EXPECT_EQ(read(ack("reason=0")), SYNC_ACK_FAILED);
    EXPECT_EQ(g_discarded, 1);
    // Accepted: the state stays.
    EXPECT_EQ(read(ack("body=trailer")), SYNC_ACK_OK);
    // The count is still the one from the refusal, as it is not reset between the two reads.
    EXPECT_EQ(g_discarded, 1);
}

TEST_F(AckFormat, TheRestartFormsByte) {
    context_.ack.discard_restart = discard;
    // 0x80 and 0xFF are the two ends of the range with the high bit set: both discard the restart
    // state and show an error, yet return 0. 0x01 fails without discarding, and an empty input is
    // a communication failure.
    struct Case {
        Bytes bytes;
        int status;
        Strings errors;
        int discarded;
    } cases[] = {
        {{0x00}, 0, {}, 0},
        {{0x80}, 0, {id_text(13913)}, 1},
        {{0xFF}, 0, {id_text(13913)}, 1},
        {{0x01}, 1, {id_text(13912)}, 0},
        {{}, 6, {}, 0},
    };
    for (const Case& c : cases) {
        received() = Received{};
        g_discarded = 0;
        // An old cause is planted so that the empty one expected below proves the reader clears
        // it, even when no byte arrives.
        snprintf(context_.ack.failure_cause, SYNC_FAILURE_CAUSE_SIZE, "old");
        memory_ = MemoryInput{c.bytes};
        in_ = memory_.input();
        EXPECT_EQ(ReadRestartAcknowledgement(&in_, &context_), c.status);
        EXPECT_EQ(received().errors, c.errors);
        EXPECT_EQ(g_discarded, c.discarded);
        EXPECT_EQ(cause(), "");
    }
}

TEST_F(AckFormat, AFailedInputIsNotReadAgain) {
    // Two bytes cannot fill a 4-byte number, so the first read fails. The tag read and the
    // one-byte read after it must fail without asking the source again, which keeps the read count
    // at 1.
    memory_ = MemoryInput{{0, 0}};
    in_ = memory_.input();
    uint32_t v = 0;
    EXPECT_FALSE(SyncAckReadBe32(&in_, &v));
    EXPECT_EQ(SyncAckReadTag(&in_), SYNC_TAG_STREAM_FAILED);
    uint8_t b = 0;
    EXPECT_FALSE(SyncAckRead(&in_, &b, 1));
    EXPECT_EQ(memory_.reads, 1u);
}

}  // namespace
}  // namespace ack_test
