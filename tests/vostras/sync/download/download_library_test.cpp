// The download streams over the stand-in stream library from real syncserv
// processes that send the rig's download bytes in frames of random sizes:
// the direct, buffered and restarted streams read the same rows; the
// library's short, empty and broken reads, the server cutting the
// connection and a byte limit end or interrupt the download as the stream
// class says, never with wrong rows.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <random>

#include "tests/vostras/sync/download/download_rig.h"
#include "tests/vostras/sync/stream/stream_rig.h"

namespace download_test {
namespace {

using stream_test::has;
using stream_test::on_error;
using stream_test::on_message;
using stream_test::received;
using vostras_test::id_text;

// The reply: after the client's message, the bytes in data frames of random
// sizes (1 byte to 70000, seeded), then the end of the message.
std::string Script(const Bytes& bytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s = "wait\n";
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % (rng() % 4 == 0 ? 70000 : 3000));
        s += "data " + Hex(Bytes(bytes.begin() + (long)at, bytes.begin() + (long)(at + n))) + "\n";
        at += n;
    }
    return s + "end\n";
}

using CountedBuffered = Counted<BufferedSyncStream>;

class DownloadLibrary : public stream_test::StreamTest {
protected:
    // A server sending the bytes on every connection.
    void serve(const Bytes& bytes, unsigned seed, std::vector<std::string> extra = {}) {
        syncserv::Options o;
        o.script = Script(bytes, seed);
        o.capture = false;
        o.extra = std::move(extra);
        server_ = std::make_unique<syncserv::SyncServer>(o);
        ASSERT_TRUE(server_->started());
    }
    // Connected, with the client's message sent; `parms` go into the
    // library's address.
    void connect(const std::string& parms = "") {
        ASSERT_EQ(open("TCPIP", server_->address() + parms), 1);
        ASSERT_EQ(SyncStreamWrite(&context_, "upload", 6), 1);
        ASSERT_EQ(SyncStreamEndWrite(&context_), 1);
    }
    SyncStreamReadBytesFn read() const { return connection_.table->entries.ReadBytes; }
    void* conn() const { return connection_.connection; }
    int open_stream(RPInputSyncStream* s) { return s->open(nullptr, nullptr, on_message, on_error, nullptr); }
    void TearDown() override {
        CloseSyncConnection(&context_);
        server_.reset();
        StreamTest::TearDown();
    }

    std::unique_ptr<syncserv::SyncServer> server_;
};

const Download& Rows() {
    static const Download d = MakeDownload(20, 70000);
    return d;
}

TEST_F(DownloadLibrary, EveryClassReadsTheRowsFromTheServer) {
    const Download& d = Rows();
    struct Case {
        const char* name;
        uint32_t limit;
    } cases[] = {{"direct", 0}, {"direct", 3001}, {"buffered", 0}, {"buffered", 4099}, {"restarted", 0},
                 {"restarted", 3001}};
    const size_t third = d.bytes.size() / 3;
    serve(d.bytes, 1);
    // The restarted stream's file holds the first third; a server of its
    // own sends the rest (the first one stays up till the end).
    std::unique_ptr<syncserv::SyncServer> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
        const std::string kind = c.name;
        const size_t held = kind == "restarted" ? third : 0;
        if (kind == "restarted" && first == nullptr) {
            first = std::move(server_);
            serve(Bytes(d.bytes.begin() + (long)third, d.bytes.end()), 2);
        }
        connect();
        char name[] = "/tmp/zrv_dl_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_EQ(write(fd, d.bytes.data(), held), (ssize_t)held);
        lseek(fd, 0, SEEK_SET);
        std::unique_ptr<RPInputSyncStream> s;
        if (kind == "direct") s = std::make_unique<DirectReadSyncStream>(read(), conn(), 0);
        else if (kind == "buffered") s = std::make_unique<BufferedSyncStream>(read(), conn(), 4096, 0, 1000, 0);
        else s = std::make_unique<RestartedSyncStream>(read(), conn(), fd, 0, 0, 0, 0);
        s->setBufferLimitForTest(c.limit);
        ASSERT_EQ(open_stream(s.get()), 0);
        const Decoded got = DecodeDownload(s.get(), true);
        EXPECT_EQ(got.lines, d.lines);
        EXPECT_EQ(got.last_tag, SYNC_TAG_END);
        EXPECT_TRUE(got.rows_bytes_match);
        EXPECT_FALSE(s->failed());
        if (kind != "direct") {
            EXPECT_EQ(s->bytesReceived(), d.bytes.size());
        }
        s.reset();
        close(fd);
        unlink(name);
        CloseSyncConnection(&context_);
    }
}

// A short or empty read ends the download where it falls, a broken one
// fails it; the rows read before are the download's first rows.
TEST_F(DownloadLibrary, TheLibrarysShortEmptyAndBrokenReads) {
    const Download& d = Rows();
    struct Case {
        std::string parm;
        bool buffered;
        bool opens;
        bool interrupted;
    } cases[] = {
        // The direct stream's short and empty pieces are the syncserv
        // download tests' (download_stream_syncserv_test.cpp).
        {";broken_read=2", false, true, false}, {";short_read=3", true, true, false},
        {";zero_read=2", true, true, false},    {";broken_read=3", true, true, true},
        {";broken_read=1", true, false, false},
    };
    serve(d.bytes, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parm + (c.buffered ? " buffered" : " direct"));
        received() = stream_test::Received{};
        connect(c.parm);
        std::unique_ptr<RPInputSyncStream> s;
        CountedBuffered* counted = nullptr;
        if (c.buffered) {
            auto b = std::make_unique<CountedBuffered>(read(), conn(), 0, 0, 700, 0);
            counted = b.get();
            s = std::move(b);
        } else {
            s = std::make_unique<DirectReadSyncStream>(read(), conn(), 0);
            s->setBufferLimitForTest(700);
        }
        ASSERT_EQ(open_stream(s.get()), c.opens ? 0 : SYNC_STREAM_INPUT_FAILED);
        EXPECT_EQ(s->interrupted(), c.interrupted);
        if (counted != nullptr) {
            EXPECT_EQ(counted->com_errors, (c.interrupted || !c.opens) ? 1 : 0);
        }
        EXPECT_EQ(has(received().errors, id_text(8954)), !c.opens);
        const Decoded got = DecodeDownload(s.get(), true);
        EXPECT_LT(got.lines.size(), d.lines.size());
        EXPECT_EQ(got.lines, std::vector<std::string>(d.lines.begin(), d.lines.begin() + (long)got.lines.size()));
        EXPECT_TRUE(s->failed());
        CloseSyncConnection(&context_);
    }
}

TEST_F(DownloadLibrary, AServerCutAndAByteLimitInterruptTheBufferedStream) {
    const Download& d = Rows();
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "limit");
        received() = stream_test::Received{};
        if (cut) serve(d.bytes, 8, {"-cut-write", "20000"});
        else serve(d.bytes, 8);
        connect();
        CountedBuffered s(read(), conn(), 0, 0, 1000, cut ? 0 : 1000);
        ASSERT_EQ(open_stream(&s), 0);
        EXPECT_TRUE(s.interrupted());
        EXPECT_EQ(s.com_errors, 1);
        // Whole pieces only: the first of 512 bytes, then pieces of 1000.
        if (cut) {
            EXPECT_LE(s.bytesReceived(), 20000u);
            EXPECT_EQ((s.bytesReceived() - 512) % 1000, 0u);
        } else {
            EXPECT_EQ(s.bytesReceived(), 512u);
        }
        EXPECT_TRUE(has(received().messages, id_text(10399, {std::to_string(s.bytesReceived())})));
        char name[] = "/tmp/zrv_dl_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_EQ(s.copyTo(fd), 1);
        EXPECT_EQ(lseek(fd, 0, SEEK_END), (off_t)s.bytesReceived());
        Bytes kept(s.bytesReceived());
        EXPECT_EQ(pread(fd, kept.data(), kept.size(), 0), (ssize_t)kept.size());
        EXPECT_EQ(kept, Bytes(d.bytes.begin(), d.bytes.begin() + (long)kept.size()));
        close(fd);
        unlink(name);
        CloseSyncConnection(&context_);
    }
}

}  // namespace
}  // namespace download_test
