// The connection through the stand-in stream libraries to real syncserv
// processes: opening with its parameters and the security layer, the
// failures and their texts, chunked writes under the byte limit, the
// download acknowledgement, the server's message and the upload records.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/support/test_alloc_hook.h"
#include "tests/vostras/sync/stream/stream_rig.h"
#include "utils/ut_alloc.h"
#include "utils/ut_hide.h"
#include "utils/ut_minutes.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/upload_row_store.h"
#include "vostras/tool_output.h"
#include "vostras/tools_start.h"

namespace stream_test {
namespace {

// Runs the stream connection end to end: a test starts a server, opens context_ against its
// address, writes, ends the message and compares what the server captured and logged with what was
// sent. The server is another process, so a test waits for an event before it reads a capture.
// Texts and events from the callbacks gather in received(), which is replaced by a fresh one where
// a test needs exact lists for several steps. Further tests check the error texts, feed the
// message reader from memory, or let one allocation after another fail.
std::string hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    // unsigned char keeps a byte above 0x7f from becoming a negative index into d.
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

class StreamIo : public StreamTest {
protected:
    std::unique_ptr<syncserv::SyncServer> serve(const syncserv::Options& o = {}) {
        auto s = std::make_unique<syncserv::SyncServer>(o);
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot stand
        // in a function that returns one.
        EXPECT_TRUE(s->started());
        return s;
    }
    // Ends the message and waits until the server has it all.
    void finish(const syncserv::SyncServer& s, int conn, int message) {
        ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
        // The blank at the end keeps "msg=1" from matching "msg=10".
        ASSERT_TRUE(s.wait_for_event("end conn=" + std::to_string(conn) + " msg=" + std::to_string(message) + " "));
    }
    // Keeps the order of the log. It looks for a substring, so the text has to be long enough to
    // tell lines apart: "conn=1" also finds "conn=10".
    std::vector<std::string> events_with(const syncserv::SyncServer& s, const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& e : s.events())
            if (e.find(text) != std::string::npos) out.push_back(e);
        return out;
    }
};

TEST_F(StreamIo, OpenWriteEndAndClose) {
    auto server = serve();
    ASSERT_EQ(open("tcpip", server->address()), 1);
    EXPECT_EQ(received().events, std::vector<int32_t>{SYNC_EVENT_CONNECTING});
    EXPECT_TRUE(has(received().messages, id_text(8917, {server->address(), "libqormsock9.so"})));
    // The new address is not even looked at, and no second connecting event is raised, as the
    // event list at the end shows.
    EXPECT_EQ(open("tcpip", "ignored"), 1);  // already connected
    ASSERT_EQ(SyncStreamWrite(&context_, "hello", 5), 1);
    finish(*server, 1, 1);
    // The capture is complete only once finish has seen the end event.
    EXPECT_EQ(server->capture(1, 1), "hello");
    EXPECT_EQ(events_with(*server, "hello conn=1"),
              std::vector<std::string>{"hello conn=1 kind=TCPIP parms=host=127.0.0.1;port=" +
                                       std::to_string(server->port()) + ";_client_=1"});
    EXPECT_TRUE(received().stream_errors.empty());
    CloseSyncConnection(&context_);
    EXPECT_TRUE(has(received().messages, id_text(8931)));
    EXPECT_EQ(received().events, (std::vector<int32_t>{SYNC_EVENT_CONNECTING, SYNC_EVENT_DISCONNECTING}));
    EXPECT_TRUE(server->wait_for_event("close conn=1 reason=peer"));
}

TEST_F(StreamIo, WithoutUseStreamNothingIsLoaded) {
    // Without the stream flag the open still raises the connecting event, then returns 0 with no
    // library bound.
    block_.connection_flags = 0;
    EXPECT_EQ(open("TCPIP", "host=x"), 0);
    EXPECT_EQ(connection_.table, nullptr);
    EXPECT_EQ(received().events, std::vector<int32_t>{SYNC_EVENT_CONNECTING});
}

TEST_F(StreamIo, UnusedParametersButNeverUnderscoreNames) {
    auto server = serve();
    ASSERT_EQ(open("TCPIP", server->address() + ";color=red;_secret=1;Size = big"), 1);
    // Names keep their case and lose the blanks around the equals sign. The underscore name is
    // missing from the reports, yet the server's hello line below shows that it was passed on.
    EXPECT_EQ(received().stream_errors, (std::vector<std::string>{id_text(14413, {"color", "red"}),
                                                                  id_text(14413, {"Size", "big"})}));
    ASSERT_TRUE(server->wait_for_event("hello conn=1"));
    EXPECT_EQ(events_with(*server, "_secret=1").size(), 1u);
}

TEST_F(StreamIo, HttpKindSendsTheClientIdentifier) {
    auto server = serve();
    SyncDatabase db{};
    char site[] = "alice";
    // This name is what arrives at the server as _client_id_.
    db.site = site;
    SyncPublicationRecord record{};
    record.publication_id = 3;
    SyncPublicationRecord* records[] = {&record};
    UploadTableSet set;
    set.publications = records;
    set.publication_count = 1;
    context_.current_set = &set;
    int reported = 0;
    const std::string address = server->address();
    // Called directly in order to pass a database, whose site supplies the identifier.
    ASSERT_EQ(OpenSyncStream(&db, &context_, "HTTP", address.c_str(), &reported), 1);
    ASSERT_TRUE(server->wait_for_event("hello conn=1"));
    EXPECT_EQ(events_with(*server, "hello conn=1 kind=http").size(), 1u);
    EXPECT_EQ(events_with(*server, ";_client_=1;_client_id_=alice").size(), 1u);
    CloseSyncConnection(&context_);
    // Not for the other kinds.
    ASSERT_EQ(OpenSyncStream(&db, &context_, "ecc_tls", address.c_str(), &reported), 1);
    ASSERT_TRUE(server->wait_for_event("hello conn=2"));
    // The keyword was ecc_tls, but the kind reads tls_ecc: both keywords lead to one library,
    // which gives its own name.
    EXPECT_EQ(events_with(*server, "hello conn=2 kind=tls_ecc").size(), 1u);
    // Still one, left from the HTTP connection; the second connection added none.
    EXPECT_EQ(events_with(*server, "_client_id_").size(), 1u);
    EXPECT_TRUE(received().stream_errors.empty());
}

TEST_F(StreamIo, SecurityLayerWithItsBracketedParameters) {
    syncserv::Options o;
    // 0x5A is 90, the key given in the brackets below. The two must agree, or the server could not
    // undo the layer.
    o.key = 0x5A;
    auto server = serve(o);
    ASSERT_EQ(open("TCPIP", server->address() + ";security=dh-cast(key=90;bogus=1)"), 1);
    // A security layer binds two libraries: the one for dh-cast on top and the base transport
    // beneath it.
    EXPECT_NE(connection_.base_table, nullptr);
    // The bracketed list is checked for unused parameters just like the outer one.
    EXPECT_EQ(received().stream_errors, std::vector<std::string>{id_text(14413, {"bogus", "1"})});
    ASSERT_EQ(SyncStreamWrite(&context_, "secret", 6), 1);
    finish(*server, 1, 1);
    EXPECT_EQ(server->capture(1, 1), "secret");  // undone by the server
    std::string sent = "secret";
    // raw shows the bytes as they travelled, each XORed with the key: 's' is 0x73 and goes out as
    // 0x29.
    for (char& c : sent) c = static_cast<char>(c ^ 0x5A);
    EXPECT_EQ(events_with(*server, "frame conn=1 msg=1 len=6 raw=" + hex(sent)).size(), 1u);
    // Only the base transport says hello, with the base list alone.
    EXPECT_EQ(events_with(*server, "hello conn=1 kind=TCPIP parms=host=127.0.0.1;port=" +
                                       std::to_string(server->port()) + ";_client_=1")
                  .size(),
              1u);
}

TEST_F(StreamIo, SecurityLayerWithoutBrackets) {
    auto server = serve();
    // The security parameter may also come first, and its keyword is matched in any case.
    ASSERT_EQ(open("TCPIP", "security=DH-CAST;" + server->address()), 1);
    EXPECT_TRUE(received().stream_errors.empty());
    ASSERT_EQ(SyncStreamWrite(&context_, "plain", 5), 1);
    finish(*server, 1, 1);
    EXPECT_EQ(server->capture(1, 1), "plain");  // key 0
    CloseSyncConnection(&context_);
    // An outer keyword without a library.
    EXPECT_EQ(open("TCPIP", "security=nothing;" + server->address()), 0);
    // The text names the outer keyword, which fails the whole open although the base address is
    // good.
    EXPECT_TRUE(has(received().errors, id_text(8986, {"nothing"})));
}

TEST_F(StreamIo, FailuresToOpenAndTheirTexts) {
    const uint16_t port = wire::free_port();
    const std::string address = "host=127.0.0.1;port=" + std::to_string(port);
    int reported = 0;
    EXPECT_EQ(OpenSyncStream(nullptr, &context_, "TCPIP", address.c_str(), &reported), 0);
    // Set once the failure has been given out as texts.
    EXPECT_EQ(reported, 1);
    // The first text names type and address. The second joins context, code and system error; the
    // library failures further down have no system error and end after the code.
    EXPECT_EQ(received().stream_errors,
              (std::vector<std::string>{id_text(8812, {"TCPIP", address}),
                                        id_text(9942, {"tcpip"}) + " " + id_text(4009, {"127.0.0.1:" + std::to_string(port)}) +
                                            " " + id_text(10008, {"111", "111"})}));
    EXPECT_EQ(ToolLastMessageId(), 13944);
    EXPECT_TRUE(received().errors.empty());
    // Closing after a failed open leaves no table behind, so the next open starts from nothing.
    CloseSyncStream(&context_, 0);
    EXPECT_EQ(connection_.table, nullptr);

    received() = Received{};
    // create_fail and open_fail stop the library at two different steps. The context message tells
    // them apart, 9941 here and 9942 for the open, and the number given picks the code message: 57
    // leads to 4057, 42 to 4042.
    EXPECT_EQ(open("http", "create_fail=57;port=1"), 0);
    EXPECT_EQ(received().stream_errors,
              (std::vector<std::string>{id_text(8812, {"http", "create_fail=57;port=1"}),
                                        id_text(9941, {"http"}) + " " + id_text(4057, {"create_fail"})}));
    CloseSyncStream(&context_, 0);

    received() = Received{};
    EXPECT_EQ(open("tls_ecc", "open_fail=42;port=1"), 0);
    EXPECT_EQ(received().stream_errors,
              (std::vector<std::string>{id_text(8812, {"tls_ecc", "open_fail=42;port=1"}),
                                        id_text(9942, {"tls_ecc"}) + " " + id_text(4042, {"open_fail"})}));
    CloseSyncStream(&context_, 0);

    received() = Received{};
    EXPECT_EQ(open("TCPIP", "host=(a"), 0);  // the address does not parse
    // Parsing stops the open early, so there is no library error to add to the first text.
    EXPECT_EQ(received().stream_errors, std::vector<std::string>{id_text(8812, {"TCPIP", "host=(a"})});
    CloseSyncStream(&context_, 0);

    received() = Received{};
    // Two failures that go to the error callback: here the keyword is known but its file cannot be
    // loaded, so the file is named; "nowhere" has no library at all, so the keyword is named.
    EXPECT_EQ(open("rsa_tls", "port=1"), 0);
    EXPECT_EQ(received().errors, std::vector<std::string>{id_text(6658, {"libqormrsa9.so"})});
    received() = Received{};
    EXPECT_EQ(open("nowhere", "port=1"), 0);
    EXPECT_EQ(received().errors, std::vector<std::string>{id_text(8986, {"nowhere"})});
}

TEST(StreamErrorText, ContextsCodesAndTypes) {
    struct Case {
        // One value is tried as context, as code and as type, though the three mappings have
        // nothing to do with each other. The last row is the largest the type can hold.
        uint16_t value;
        // Contexts 0 to 7 run in step from 9940, then the order breaks: 8 gives 9949 and 11 gives
        // 9948. The rows from 15 up fall back to 9940.
        int32_t context_id;
        // There is no single offset. The rows up to 57 add 4000; 58 and 70 add 4002; 71 to 74 are
        // swapped about; 75 and 89 add 4000 again; 200, 227 and 244 add 3890, so 200 gives 4090.
        // The remaining rows give 9952, whose text carries the code itself.
        int32_t code_id;
        const char* type;
    } cases[] = {
        {0, 9940, 4000, "tcpip"},    {1, 9941, 4001, "serial"},   {2, 9942, 4002, "fake"},
        {3, 9943, 4003, "hh_conduit"}, {4, 9944, 4004, "hh_ss"},  {5, 9945, 4005, "nettech"},
        {6, 9946, 4006, "handheld"}, {7, 9947, 4007, "http"},     {8, 9949, 4008, "unknown"},
        {9, 9950, 4009, "dh_cast"},  {10, 9951, 4010, "secure"},  {11, 9948, 4011, "ecc"},
        {12, 10017, 4012, "java_ecc"}, {13, 10141, 4013, "ecc_ssl"}, {14, 10142, 4014, "tls_ecc"},
        {15, 9940, 4015, "wirestrm"}, {21, 9940, 4021, "unknown"}, {22, 9940, 4022, "desksync"},
        {24, 9940, 4024, "java_rsa"}, {25, 9940, 4025, "unknown"}, {57, 9940, 4057, "unknown"},
        {58, 9940, 4060, "unknown"},  {70, 9940, 4072, "unknown"}, {71, 9940, 4059, "unknown"},
        {72, 9940, 4058, "unknown"},  {73, 9940, 4074, "unknown"}, {74, 9940, 4073, "unknown"},
        {75, 9940, 4075, "unknown"},  {89, 9940, 4089, "unknown"}, {90, 9940, 9952, "unknown"},
        {199, 9940, 9952, "unknown"}, {200, 9940, 4090, "unknown"}, {227, 9940, 4117, "unknown"},
        {228, 9940, 9952, "unknown"}, {243, 9940, 9952, "unknown"}, {244, 9940, 4134, "unknown"},
        {245, 9940, 9952, "unknown"}, {65535, 9940, 9952, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamContextMessageId(c.value), c.context_id) << c.value;
        EXPECT_EQ(StreamCodeMessageId(c.value), c.code_id) << c.value;
        EXPECT_STREQ(StreamTypeName(c.value), c.type) << c.value;
    }
}

class StreamErrorFormat : public StreamTest {};

TEST_F(StreamErrorFormat, ParameterReadWithinItsCapacity) {
    char parameter[4] = {'a', 'b', 'c', 'd'};  // not terminated
    // 7, 3 and 250 are type, context and code, which the table above turns into "http", 9943 and
    // 9952. The size is the whole array, so the formatter must stop after four characters without
    // a terminator.
    StreamErrorInfo record{7, 3, 250, 0, 0, parameter, sizeof parameter};
    char text[SYNC_STREAM_MESSAGE_SIZE];
    const size_t n = FormatStreamError(&record, text, sizeof text, ToolMessages());
    EXPECT_EQ(std::string(text, n), id_text(9943, {"http"}) + " " + id_text(9952, {"250", "abcd"}));
    // A small buffer cuts the text and stays terminated.
    char small[12];
    // The result is the length really written, not the length the full text would need, as
    // snprintf would return.
    const size_t cut = FormatStreamError(&record, small, sizeof small, ToolMessages());
    EXPECT_EQ(cut, strlen(small));
    EXPECT_LT(strlen(small), sizeof small);
    // No parameter at all, and a system error.
    StreamErrorInfo bare{0, 0, 9, 0, 13, nullptr, 0};
    EXPECT_EQ(std::string(text, FormatStreamError(&bare, text, sizeof text, ToolMessages())),
              id_text(9940, {"tcpip"}) + " " + id_text(4009, {""}) + " " + id_text(10008, {"13", "13"}));
}

TEST_F(StreamIo, ChunksOfAtMost61440Bytes) {
    auto server = serve();
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    std::string bytes(150000, 'x');
    // The pattern runs through all 256 byte values before it repeats, zero included, so a write
    // that stopped at a zero byte would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    ASSERT_EQ(SyncStreamWrite(&context_, bytes.data(), bytes.size()), 1);
    finish(*server, 1, 1);
    EXPECT_EQ(server->capture(1, 1), bytes);
    std::vector<std::string> lengths;
    for (const std::string& e : events_with(*server, "frame conn=1"))
        lengths.push_back(e.substr(e.find("len="), e.find(" raw") - e.find("len=")));
    // 150000 is twice 61440 plus 27120, so the short frame comes last.
    EXPECT_EQ(lengths, (std::vector<std::string>{"len=61440", "len=61440", "len=27120"}));
    EXPECT_EQ(SyncStreamBytesWritten(), 150000u);
}

TEST_F(StreamIo, ByteLimitWritesExactlyUpToItThenFailsAtOnce) {
    auto server = serve();
    block_.upload_byte_limit = 1000;
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    const std::string bytes(2000, 'b');
    // 2000 bytes against a limit of 1000: the first 1000 go out, then the write returns 0.
    EXPECT_EQ(SyncStreamWrite(&context_, bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(connection_.write_failed);
    EXPECT_EQ(received().errors, std::vector<std::string>{id_text(8953)});
    // Once write_failed is set, even one byte is refused, with a report of its own each time.
    EXPECT_EQ(SyncStreamWrite(&context_, "z", 1), 0);
    EXPECT_EQ(received().errors, (std::vector<std::string>{id_text(8953), id_text(8953)}));
    // The message can still be ended after the failure, which lets the server show that exactly
    // 1000 bytes came through.
    finish(*server, 1, 1);
    EXPECT_EQ(server->capture(1, 1), std::string(1000, 'b'));
    // A new connection starts the count again and clears the flag.
    CloseSyncConnection(&context_);
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    EXPECT_EQ(SyncStreamBytesWritten(), 0u);
    // 999 bytes fit under the limit of 1000 only if the count began again at 0.
    EXPECT_EQ(SyncStreamWrite(&context_, bytes.data(), 999), 1);
}

TEST_F(StreamIo, AShortWriteIsReportedThroughTheErrorCallbackAndTheHookless) {
    auto server = serve();
    ASSERT_EQ(open("TCPIP", server->address() + ";cut_write=100"), 1);
    const std::string bytes(300, 'c');
    EXPECT_EQ(SyncStreamWrite(&context_, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(received().errors,
              (std::vector<std::string>{id_text(8953), id_text(9944, {"tcpip"}) + " " + id_text(4011, {"cut_write"})}));
    // The connection is already open, so the failure goes to the error callback and not to the one
    // for stream errors.
    EXPECT_TRUE(received().stream_errors.empty());
}

TEST_F(StreamIo, UploadFileTakesTheBytesWithoutAStream) {
    testing_util::TempDir dir;
    const std::string path = dir.file("upload");
    // With a descriptor in upload_fd the bytes go to the file, although no stream is open and the
    // stream flag is off.
    connection_.upload_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(connection_.upload_fd, 0);
    block_.connection_flags = 0;
    EXPECT_EQ(SyncStreamWrite(&context_, "to file", 7), 1);
    close(connection_.upload_fd);
    EXPECT_EQ(testing_util::read_file(path), "to file");
    // A descriptor that cannot take them fails the write.
    connection_.upload_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(SyncStreamWrite(&context_, "x", 1), 0);
    close(connection_.upload_fd);
    // The number was just closed and could soon belong to another file, so the field goes back to
    // -1.
    connection_.upload_fd = -1;
    EXPECT_TRUE(has(received().errors, id_text(8953)));
}

// ---- Acknowledgement ----

class StreamAck : public StreamIo {
protected:
    // Leaves each test with an open connection, so the first acknowledgement is message 1 of
    // connection 1.
    void SetUp() override {
        StreamIo::SetUp();
        server_ = serve();
        ASSERT_EQ(open("TCPIP", server_->address()), 1);
        // The code a failed acknowledgement sends: -101 goes out as ff ff ff 9b, four bytes with
        // the high one first.
        db_.first_error = -101;
        context_.db = &db_;
    }
    void write_log(size_t bytes, char first) {
        std::string text(bytes, ' ');
        for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(first + i % 23);
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before anything reads it.
        std::ofstream(log_, std::ios::binary | std::ios::app) << text;
    }
    std::unique_ptr<syncserv::SyncServer> server_;
    SyncDatabase db_{};
    testing_util::TempDir dir_;
    // Built from dir_, so it has to be declared after it.
    std::string log_ = dir_.file("output.log");
};

TEST_F(StreamAck, SuccessSendsOneAndEndsTheMessage) {
    block_.verbose_flags = SYNC_VERBOSE_MINIMAL;
    SendDownloadAck(&context_, 0);
    ASSERT_TRUE(server_->wait_for_event("end conn=1 msg=1 "));
    // The length is given because the text begins with a zero byte, where a plain conversion from
    // char* would stop.
    EXPECT_EQ(server_->capture(1, 1), std::string("\x00\x01", 2));
    EXPECT_EQ(received().warnings, std::vector<std::string>{id_text(9778)});
}

TEST_F(StreamAck, StreamFailureSendsNothing) {
    block_.verbose_flags = SYNC_VERBOSE_MINIMAL;
    SendDownloadAck(&context_, SYNC_DOWNLOAD_STREAM_FAILED);
    EXPECT_EQ(received().warnings, std::vector<std::string>{id_text(9779)});
    // A message of its own as a probe: as "m" is all that message 1 holds, the acknowledgement
    // neither sent a byte nor ended a message.
    ASSERT_EQ(SyncStreamWrite(&context_, "m", 1), 1);
    finish(*server_, 1, 1);
    EXPECT_EQ(server_->capture(1, 1), "m");
}

TEST_F(StreamAck, FailureSendsTheCodeAndTheLogTail) {
    write_log(1000, 'a');  // before the run
    // The first 1000 bytes stand for an earlier run and must not be sent.
    connection_.output_log_start = 1000;
    write_log(50000, 'A');
    block_.output_log_file = log_.c_str();
    SendDownloadAck(&context_, 3);
    ASSERT_TRUE(server_->wait_for_event("end conn=1 msg=1 "));
    const std::string log = testing_util::read_file(log_);
    // Two bytes of result 0, four of the code -101, then the log record: one byte 9, four bytes of
    // length and the text. There are 50000 new bytes, more than the 32768 (0x8000) sent, so the
    // record holds the end of the log.
    const std::string expected = std::string("\x00\x00\xff\xff\xff\x9b\x09\x00\x00\x80\x00", 11) + log.substr(log.size() - 32768);
    // The header is compared first and in hex, so a mistake in it can be read without 32768 bytes
    // of log around it.
    EXPECT_EQ(hex(server_->capture(1, 1).substr(0, 11)), hex(expected.substr(0, 11)));
    EXPECT_EQ(server_->capture(1, 1), expected);
    EXPECT_TRUE(received().warnings.empty());
}

TEST_F(StreamAck, FewerNewBytesThanTheLimitAndAShrunkLog) {
    write_log(100, 'a');
    // 100 bytes with the run starting at 60 leave 40 new ones, the length 0x28 in the expected
    // header.
    connection_.output_log_start = 60;
    block_.output_log_file = log_.c_str();
    SendDownloadAck(&context_, 1);
    ASSERT_TRUE(server_->wait_for_event("end conn=1 msg=1 "));
    EXPECT_EQ(server_->capture(1, 1),
              std::string("\x00\x00\xff\xff\xff\x9b\x09\x00\x00\x00\x28", 11) + testing_util::read_file(log_).substr(60));
    // A log now shorter than at the start sends an empty record, not a
    // negative length.
    connection_.output_log_start = 5000;
    SendDownloadAck(&context_, 1);
    ASSERT_TRUE(server_->wait_for_event("end conn=1 msg=2 "));
    EXPECT_EQ(server_->capture(1, 2), std::string("\x00\x00\xff\xff\xff\x9b\x09\x00\x00\x00\x00", 11));
    // The limit 0 sends no record.
    context_.ErrorLogSendLimit = 0;
    SendDownloadAck(&context_, 1);
    ASSERT_TRUE(server_->wait_for_event("end conn=1 msg=3 "));
    // With no log record the message ends after the result and the code, six bytes.
    EXPECT_EQ(server_->capture(1, 3), std::string("\x00\x00\xff\xff\xff\x9b", 6));
}

TEST_F(StreamAck, AShortLogReadKeepsTheAnnouncedLength) {
    write_log(40, 'a');
    const int fd = ::open(log_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Announces 5000 bytes (0x1388) for a file of 40. The length goes out ahead of the text, so
    // the missing 4960 bytes are made up with blanks; otherwise the server would take later data
    // for log text.
    ASSERT_TRUE(SendOutputLogTail(&context_, fd, 5000));
    close(fd);
    finish(*server_, 1, 1);
    EXPECT_EQ(server_->capture(1, 1),
              std::string("\x09\x00\x00\x13\x88", 5) + testing_util::read_file(log_) + std::string(4960, ' '));
    EXPECT_EQ(received().warnings, std::vector<std::string>{id_text(9828)});
}

// ---- The server's message ----

TEST_F(StreamIo, ServerMessageIsShownAndTheStreamStaysInStep) {
    syncserv::Options o;
    // Each "wait" holds the server back until the client has ended a message, which is why finish
    // comes before the reads. The first answer has a message of 5 bytes, an empty one and then
    // "tail"; the second announces 10 bytes, sends 3 and closes.
    o.script = "wait\nu16 5\ntext hello\nu16 0\ntext tail\nend\nwait\nu16 10\ntext abc\nclose\n";
    auto server = serve(o);
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    finish(*server, 1, 1);
    SyncStreamInput in = SyncStreamConnectionInput(&context_);
    EXPECT_EQ(ReadServerMessage(&in, &context_), 0);
    EXPECT_EQ(received().errors, std::vector<std::string>{"hello"});
    EXPECT_EQ(ToolLastMessageId(), 13947);
    EXPECT_EQ(ReadServerMessage(&in, &context_), 0);  // length 0 shows nothing
    char tail[4];
    // Getting "tail" intact shows that both messages took exactly their two length bytes and their
    // text.
    EXPECT_TRUE(SyncStreamReadExact(&context_, tail, 4));
    EXPECT_EQ(std::string(tail, 4), "tail");
    EXPECT_EQ(SyncStreamEndRead(&context_), 1);
    // Cut short: the input fails.
    finish(*server, 1, 2);
    received() = Received{};
    // Three of the ten announced bytes arrive before the close, so the read fails, and the input
    // is marked as failed as well.
    EXPECT_EQ(ReadServerMessage(&in, &context_), SYNC_STREAM_INPUT_FAILED);
    EXPECT_TRUE(in.failed);
    EXPECT_TRUE(received().errors.size() == 1 && received().errors[0].find("ID 9943:") == 0) << received().errors[0];
}

struct MemoryInput {
    std::string bytes;
    size_t at = 0;
    // A read callback over a string, with `data` as the MemoryInput. It gives all the bytes asked
    // for or none: on a short rest it returns false and leaves `at` where it was.
    static bool read(void* data, void* buffer, size_t count) {
        MemoryInput* m = static_cast<MemoryInput*>(data);
        // `at` never passes the size, so the unsigned subtraction cannot wrap.
        if (m->bytes.size() - m->at < count) return false;
        memcpy(buffer, m->bytes.data() + m->at, count);
        m->at += count;
        return true;
    }
};

TEST_F(StreamIo, WithoutMemoryTheMessageIsCutButFullyConsumed) {
    MemoryInput m;
    // 0x012c is 300, the length ahead of the text. NEXT stands for whatever follows in the stream.
    m.bytes = std::string("\x01\x2c", 2) + std::string(300, 'q') + "NEXT";
    SyncStreamInput in{MemoryInput::read, &m, false};
    {
        testing_alloc::FailingAllocator fail(1);
        EXPECT_EQ(ReadServerMessage(&in, &context_), 0);
    }
    // Without memory for the whole text the first 255 characters are shown. The other 45 are still
    // read, or the next read would start inside the message.
    EXPECT_EQ(received().errors, std::vector<std::string>{std::string(255, 'q')});
    EXPECT_EQ(m.bytes.substr(m.at), "NEXT");
}

// ---- Upload records ----

TEST_F(StreamIo, ScrambledTextRecords) {
    auto server = serve();
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    struct Case {
        size_t length;
        // The text and one length byte, rounded up to a multiple of 8: 7 gives 8, 8 gives 16, 245
        // gives 248. 245 is the longest text taken here; 246 is refused.
        size_t record;  // 0: refused
    } cases[] = {{0, 8}, {7, 8}, {8, 16}, {245, 248}, {246, 0}, {1000, 0}};
    std::string expected;
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        std::string text(c.length, 'a');
        // Printable characters and no zero byte, so c_str() keeps the full length.
        for (size_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('!' + i % 90);
        EXPECT_EQ(WriteScrambledText(&context_, text.c_str()), c.record != 0 ? 1 : 0) << c.length;
        // A refused text must leave nothing in the stream, so it is kept out of the list that the
        // capture is checked against.
        if (c.record != 0) texts.push_back(text);
    }
    // Null is sent like an empty text, as a record of 8 bytes.
    EXPECT_EQ(WriteScrambledText(&context_, nullptr), 1);
    texts.push_back("");
    finish(*server, 1, 1);
    const std::string got = server->capture(1, 1);
    size_t at = 0;
    for (const std::string& text : texts) {
        ASSERT_LT(at, got.size());
        // The size byte in front is not scrambled; it tells how many bytes belong to the record.
        const size_t padded = static_cast<uint8_t>(got[at]);
        EXPECT_EQ(padded, (text.size() + 1 + 7) / 8 * 8) << text.size();
        std::string body = got.substr(at + 1, padded);
        // The keystream starts afresh for each record, so the state belongs inside the loop. XOR
        // with the same stream undoes the scrambling.
        ut_hide_state state;
        ut_hide_state_init(&state);
        ut_hide_keystream_xor(body.data(), body.size(), &state);
        // The true length is the first byte inside the scrambled part, and zeros fill up the rest
        // after the text.
        EXPECT_EQ(static_cast<uint8_t>(body[0]), text.size());
        EXPECT_EQ(body.substr(1, text.size()), text);
        EXPECT_EQ(body.substr(1 + text.size()), std::string(padded - 1 - text.size(), '\0'));
        at += 1 + padded;
    }
    EXPECT_EQ(at, got.size());
}

TEST_F(StreamIo, TimestampRecord) {
    auto server = serve();
    ASSERT_EQ(open("TCPIP", server->address()), 1);
    ut_dt_record r;
    r.year = 2024;
    r.month = 1;
    r.day = 29;
    r.hour = 13;
    r.minute = 45;
    r.second = 7;
    r.microseconds = 123456;
    ASSERT_EQ(WriteTimestamp(&context_, &r), 1);
    finish(*server, 1, 1);
    ut_dt_stamp stamp;
    ut_dt_stamp_from_record(&r, &stamp);
    // The stamp splits the time at the minute: 7 seconds and 123456 microseconds make 7123456
    // here, and everything larger is in stamp.minute.
    EXPECT_EQ(stamp.microseconds, 7u * 1000000 + 123456);
    const std::string got = server->capture(1, 1);
    ASSERT_EQ(got.size(), 8u);
    auto be32 = [&](size_t i) {
        // Each byte passes through uint8_t first; a negative char would otherwise spread its sign
        // over the higher bytes.
        return (uint32_t)(uint8_t)got[i] << 24 | (uint32_t)(uint8_t)got[i + 1] << 16 |
               (uint32_t)(uint8_t)got[i + 2] << 8 | (uint8_t)got[i + 3];
    };
    EXPECT_EQ(be32(0), stamp.minute);
    EXPECT_EQ(be32(4), stamp.microseconds);
}

}  // namespace
}  // namespace stream_test

namespace stream_test {
namespace {

// Fails only the n-th allocation of the guarded family from its start.
struct NthFailure {
    // Static because the allocator takes plain functions with no argument for an object, so one
    // NthFailure can be active at a time. malloc and realloc share the count.
    static inline int calls = 0, fail_at = 0;
    static void* do_malloc(size_t n) { return ++calls == fail_at ? nullptr : malloc(n); }
    static void* do_realloc(void* p, size_t n) { return ++calls == fail_at ? nullptr : realloc(p, n); }
    explicit NthFailure(int n) {
        calls = 0;
        fail_at = n;
        // Static so that the table outlives the constructor; the allocator is given its address.
        static const ut_sys_allocator sys = {do_malloc, do_realloc};
        ut_alloc_set_system(&sys);
    }
    ~NthFailure() { ut_alloc_set_system(nullptr); }
    // True when fewer than n allocations were made, so that none failed. If the count equals n,
    // the last one did fail.
    bool passed() const { return calls < fail_at; }
};

TEST_F(StreamIo, EachAllocationOfTheParametersFailingInTurn) {
    for (int n = 1;; ++n) {
        // Ends the loop should the count of allocations keep growing with n.
        ASSERT_LT(n, 200);
        bool done = false;
        {
            NthFailure f(n);
            StreamParmList* list = ParseStreamParms("host=h;security=dh-cast(key=1);port=(1;2)", nullptr, nullptr);
            if (list != nullptr) {
                const bool added = AddStreamParm(list, "_client_", "1");
                const bool split = SplitStreamParm(list, "security", "security_parms");
                char* text = BuildStreamParmText(list, 1);
                // The text is known only if each step worked. In the other rounds it is enough
                // that the list can still be freed.
                if (added && split && text != nullptr) {
                    // The client mark appears twice: once in front, from the argument 1, and once
                    // as the parameter added above, which stands before security_parms because the
                    // split came later.
                    EXPECT_STREQ(text, ";_client_=1;host=h;security=dh-cast;port=(1;2);_client_=1;security_parms=(key=1)");
                }
                // text is null when building failed, and ut_free has to accept that.
                ut_free(text);
                FreeStreamParms(list);
            }
            done = f.passed();
        }
        if (done) {
            // Rules out a loop that ended early because the failing allocator was not in use.
            EXPECT_GT(n, 10) << "the list allocates";
            break;
        }
    }
}

TEST_F(StreamIo, EachAllocationOfAnOpenFailingInTurn) {
    syncserv::Options o;
    o.key = 3;
    auto server = serve(o);
    const std::string address = server->address() + ";security=dh-cast(key=3)";
    // The number the server should give the next connection. Only successful opens count, so a
    // failed one that had already been numbered by the server would make the wait below fail.
    int connections = 0;
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 200);
        int result = 0;
        bool done = false;
        {
            NthFailure f(n);
            int reported = 0;
            result = OpenSyncStream(nullptr, &context_, "TCPIP", address.c_str(), &reported);
            // The n-th allocation may fall into this write, which has to succeed all the same.
            if (result == 1) { EXPECT_EQ(SyncStreamWrite(&context_, "abc", 3), 1); }
            done = f.passed();
        }
        // Not limited to the last round: an open that gets by without the failed allocation must
        // also give a working connection.
        if (result == 1) {
            ++connections;
            ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
            ASSERT_TRUE(server->wait_for_event("end conn=" + std::to_string(connections) + " msg=1 bytes=3"));
            EXPECT_EQ(server->capture(connections, 1), "abc");
        }
        // Runs after failed opens too, so each round starts with nothing open.
        CloseSyncConnection(&context_);
        if (done) {
            // In the round where nothing failed, the open has no excuse and must succeed.
            EXPECT_EQ(result, 1);
            EXPECT_GT(n, 20) << "the open allocates";
            break;
        }
    }
}

}  // namespace
}  // namespace stream_test
