// The acknowledgement over the stand-in stream library from real syncserv
// processes answering through their -ack switches: a filled answer read
// whole, cuts inside the trailer (the library's error details shown) and
// before the result (nothing shown, the acknowledgement lost), a refusal
// once and the retry accepted, and the request for a lost acknowledgement
// with its mode-1 upload decoded by the server.
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/sync/ack/ack_rig.h"
#include "vostras/sync/sync_upload_format.h"

namespace ack_test {
namespace {

using Strings = std::vector<std::string>;

// Each test hands its answers to serve() and then runs the client against that server. The context
// keeps a bare pointer into address_text_, so the string lives in the fixture for as long as
// connections may be opened.
class AckServer : public AckTest {
protected:
    void serve(const Strings& acks, Strings extra = {}) {
        syncserv::Options o;
        // The order of the switches matters: connections draw the answers in turn, and the last
        // one repeats.
        for (const std::string& a : acks) o.extra.insert(o.extra.end(), {"-ack", a});
        o.extra.insert(o.extra.end(), extra.begin(), extra.end());
        server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(server_->started());
        address_text_ = server_->address();
        context_.CommunicationType = "TCPIP";
        // Assigning address_text_ can move its characters, so the pointer is taken again for each
        // new server, as when a test serves once per case.
        context_.CommunicationAddress = address_text_.c_str();
    }
    // An upload of a few bytes on a new connection, then the
    // acknowledgement read from it.
    int exchange() {
        EXPECT_EQ(open("TCPIP", server_->address()), 1);
        EXPECT_EQ(SyncStreamWrite(&context_, "upload", 6), 1);
        EXPECT_EQ(SyncStreamEndWrite(&context_), 1);
        SyncStreamInput in = SyncAckConnectionInput(&context_);
        const int status = ReadAcknowledgement(&in, &context_);
        // A broken stream's end would report once more.
        if (status == SYNC_ACK_OK || status == SYNC_ACK_RETRY) (void)SyncStreamEndRead(&context_);
        // Closed on every outcome, so the next exchange() gets a new connection and with it the
        // server's next answer.
        CloseSyncConnection(&context_);
        return status;
    }

    std::unique_ptr<syncserv::SyncServer> server_;
    std::string address_text_;
};

TEST_F(AckServer, AFilledAnswerIsReadWhole) {
    const std::string ack_text = "auth=4;time=9.8;generations=5,6;status=1;fillers=1";
    serve({ack_text});
    EXPECT_EQ(exchange(), SYNC_ACK_OK);
    EXPECT_EQ(context_.ack.record.generation_numbers[1], 6u);
    EXPECT_TRUE(received().errors.empty());
    EXPECT_TRUE(has(received().messages, id_text(9607)));
    // The expected count is worked out from the same answer text, so it follows the text when that
    // is edited.
    EXPECT_TRUE(server_->wait_for_event("ack conn=1 bytes=" + std::to_string(ack(ack_text).size())));
}

TEST_F(AckServer, ACutInsideTheTrailerShowsTheLibrarysDetails) {
    const Bytes whole = ack("time=9.8;generations=5,6;status=1");
    // The whole answer is 30 bytes: 8 of header, 9 for the time, 9 for the generations, 3 for the
    // status and the closing byte. Keeping 28 leaves the status tag and one of its two value
    // bytes, so the result has already arrived when the stream ends.
    serve({"time=9.8;generations=5,6;status=1;cut=" + std::to_string(whole.size() - 2)});
    EXPECT_EQ(exchange(), SYNC_ACK_FAILED);
    ASSERT_EQ(received().errors.size(), 2u);
    EXPECT_EQ(received().errors[0], id_text(8954));
    EXPECT_EQ(received().errors[1].rfind("ID 9943:", 0), 0u) << received().errors[1];
    EXPECT_EQ(cause(), SYNC_CAUSE_COMMUNICATIONS);
    EXPECT_FALSE(context_.ack_lost);
}

TEST_F(AckServer, ACutBeforeTheResultShowsNothingAndLosesTheAcknowledgement) {
    // Three bytes are one short of the four-byte result that opens the answer, so the client
    // cannot tell whether the upload was accepted.
    serve({"time=9.8;generations=5,6;cut=3"});
    EXPECT_EQ(exchange(), SYNC_ACK_COMM_FAILURE);
    EXPECT_TRUE(received().errors.empty());
    EXPECT_TRUE(context_.ack_lost);
    EXPECT_EQ(cause(), SYNC_CAUSE_COMMUNICATIONS);
}

TEST_F(AckServer, AMismatchOnceThenTheRetryIsAccepted) {
    serve({"reason=1;offsets=100,300,max", "time=9.8;generations=5,6"});
    EXPECT_EQ(exchange(), SYNC_ACK_RETRY);
    EXPECT_EQ(exchange(), SYNC_ACK_OK);
    EXPECT_EQ(exchange(), SYNC_ACK_OK);  // the last answer stays
}

TEST_F(AckServer, TheRestartFormFromTheServer) {
    serve({"restart=128"});
    EXPECT_EQ(open("TCPIP", server_->address()), 1);
    EXPECT_EQ(SyncStreamEndWrite(&context_), 1);
    SyncStreamInput in = SyncAckConnectionInput(&context_);
    EXPECT_EQ(ReadRestartAcknowledgement(&in, &context_), SYNC_ACK_OK);
    EXPECT_EQ(received().errors, Strings{id_text(13913)});
}

class LostAck : public AckServer {
protected:
    int request() {
        UploadHeader h{};
        h.flags1 = UPLOAD_F1_ALWAYS;
        h.flags2 = UPLOAD_F2_ALWAYS;
        h.charset_id = 2;
        h.user = "u1";
        h.run_id = 7;
        h.precision = 6;
        const UploadPublication pubs[] = {{"pub1", true, 1, 100, {}}, {"pub2", true, 2, 300, {}}};
        // The request points at h and pubs, so both must outlive the call below; the 2 is the
        // length of pubs and changes with it.
        const SyncLostAckRequest r{&h, pubs, 2, false, false, nullptr, 0};
        // Sets up the state that a lost acknowledgement leaves behind; a successful request clears
        // it and a failed one does not.
        context_.ack_lost = true;
        return RequestLostAcknowledgement(&context_, r);
    }
};

TEST_F(LostAck, TheRequestIsAnsweredWithTheConfirmedOffsets) {
    serve({"body=offsets;offsets=max,max,max;status=1"}, {"-uploads", "1"});
    EXPECT_EQ(request(), 1);
    EXPECT_FALSE(context_.ack_lost);
    EXPECT_FALSE(context_.ack.requesting_lost);
    // The server decodes in a process of its own, so the text is fetched only once it reports the
    // upload done.
    ASSERT_TRUE(server_->wait_for_event("upload-done conn=1 "));
    const std::string decoded = server_->upload(1);
    EXPECT_NE(decoded.find("mode=1\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("publication[1] name=pub2"), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("tables="), std::string::npos) << decoded;
    EXPECT_TRUE(received().errors.empty());
}

TEST_F(LostAck, AFailedRequestKeepsTheFlag) {
    struct Case {
        const char* name;
        Strings extra;
        std::string ack;
    } cases[] = {
        {"no server", {"-close-at-accept", "-1"}, "body=offsets;offsets=max,max,max"},
        {"cut before the offsets", {}, "body=offsets;offsets=max,max,max;cut=9"},
        {"a refusal", {}, "reason=3"},
    };
    // In the second case, cut=9 lets through the 8 header bytes and one byte of the first offset:
    // the answer starts as accepted, yet no offset is complete.
    for (const Case& c : cases) {
        // Without this, the 13349 text of an earlier case would satisfy the check for a later one.
        received() = Received{};
        serve({c.ack}, c.extra);
        EXPECT_EQ(request(), 0) << c.name;
        EXPECT_TRUE(has(received().errors, id_text(13349))) << c.name;
        EXPECT_TRUE(context_.ack_lost) << c.name;
        EXPECT_FALSE(context_.ack.requesting_lost) << c.name;
    }
}

}  // namespace
}  // namespace ack_test
