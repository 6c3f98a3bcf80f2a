// The buffered and restarted download streams beside the direct and file
// ones: every class reads the same download (every domain, NULLs, long
// values of 0 bytes and 1 MiB, fillers) to the same rows under small and
// full buffers; the prefetch's requests, its end at a 0-byte or short
// piece, the byte limit, the error answer, the cancel, its messages and the
// read size kept within the read buffer; the spill file; the restart file
// followed by the live rest, its byte counts and what copyTo appends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tests/support/download_fixture.h"
#include "tests/vostras/sync/download/download_rig.h"
#include "tests/vostras/sync/stream/stream_rig.h"
#include "vostras/sync/sync_entry.h"

namespace download_test {
namespace {

using stream_test::has;
using stream_test::on_error;
using stream_test::on_message;
using stream_test::received;
using vostras_test::id_text;

using download_fixture::TempFile;

// What the status function was asked: kinds in order, and the texts.
struct StatusLog {
    std::vector<int> kinds;
    std::vector<std::string> texts;
    int cancel_at = -1;  // the cancel check that answers 0
    int checks = 0;
};
StatusLog* g_status = nullptr;
int RecordStatus(SyncStatusRecord*, int kind, uint64_t, uint64_t, const char* text) {
    g_status->kinds.push_back(kind);
    if (kind == SYNC_STATUS_TEXT) g_status->texts.push_back(text != nullptr ? text : "(null)");
    if (kind == SYNC_STATUS_CANCEL_CHECK && ++g_status->checks == g_status->cancel_at) return 0;
    return 1;
}

using Buffered = Counted<BufferedSyncStream>;
using Restarted = Counted<RestartedSyncStream>;

class DownloadBuffered : public stream_test::StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        g_status = &status_;
    }
    void TearDown() override {
        g_status = nullptr;
        StreamTest::TearDown();
    }
    int open(RPInputSyncStream* s) { return s->open(&RecordStatus, nullptr, on_message, on_error, nullptr); }

    StatusLog status_;
};

const Download& Rich() {
    static const Download d = MakeDownload(20);
    return d;
}

TEST_F(DownloadBuffered, EveryClassReadsTheSameRows) {
    const Download& d = Rich();
    // Full buffers, and small ones that put refills inside rows and long
    // values at many places.
    for (uint32_t limit : {0u, 3001u, 4099u}) {
        for (bool copy : {false, true}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (copy ? " copying" : ""));
            std::vector<std::pair<std::string, std::unique_ptr<RPInputSyncStream>>> streams;
            TempFile file(d.bytes);
            Library direct{d.bytes}, buffered{d.bytes}, live{};
            const size_t cut = d.bytes.size() / 3;
            live.bytes.assign(d.bytes.begin() + (long)cut, d.bytes.end());
            // The restart file holds a header before its download bytes.
            Bytes restart_bytes(40, 0xEE);
            restart_bytes.insert(restart_bytes.end(), d.bytes.begin(), d.bytes.begin() + (long)cut);
            TempFile restart(restart_bytes, 40);
            streams.emplace_back("file", std::make_unique<FileBasedSyncStream>(file.fd, 0));
            streams.emplace_back("direct", std::make_unique<DirectReadSyncStream>(&Library::Read, &direct, 0));
            streams.emplace_back("buffered", std::make_unique<Buffered>(&Library::Read, &buffered, 4096, 0, 0, 0));
            streams.emplace_back("restarted",
                                 std::make_unique<Restarted>(&Library::Read, &live, restart.fd, 0, 0, 1000, 0));
            for (auto& [name, s] : streams) {
                SCOPED_TRACE(name);
                s->setBufferLimitForTest(limit);
                ASSERT_EQ(open(s.get()), 0);
                const Decoded got = DecodeDownload(s.get(), copy);
                EXPECT_EQ(got.lines, d.lines);
                EXPECT_EQ(got.last_tag, SYNC_TAG_END);
                EXPECT_TRUE(got.rows_bytes_match);
                EXPECT_FALSE(s->failed());
                EXPECT_FALSE(s->interrupted());
            }
            EXPECT_EQ(streams[2].second->bytesReceived(), d.bytes.size());
            EXPECT_EQ(streams[3].second->bytesReceived(), d.bytes.size());
            EXPECT_EQ(streams[0].second->bytesReceived(), 0u);
        }
    }
}

TEST_F(DownloadBuffered, PrefetchRequestsAndItsEnds) {
    // The first request asks at most 512 bytes, the rest the read size; a
    // download of exactly whole pieces ends at the 0-byte piece after them,
    // any other at its short piece.
    struct Case {
        uint32_t read_size;
        size_t size;
        std::vector<uint16_t> asks;
    } cases[] = {
        {1000, 512 + 3000, {512, 1000, 1000, 1000, 1000}},
        {1000, 512 + 2500, {512, 1000, 1000, 1000}},
        {100, 250, {100, 100, 100}},
        {0, 512 + 32767, {512, 32767, 32767}},
        {0, 0, {512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.read_size) + " " + std::to_string(c.size));
        Library lib;
        for (size_t i = 0; i < c.size; ++i) lib.bytes.push_back((uint8_t)(i * 7));
        Buffered s(&Library::Read, &lib, 0, 0, c.read_size, 0);
        ASSERT_EQ(open(&s), 0);
        EXPECT_EQ(lib.asks, c.asks);
        EXPECT_EQ(s.bytesReceived(), c.size);
        Bytes got(c.size);
        if (c.size > 0) {
            EXPECT_EQ(s.readBytes(got.data(), (uint16_t)c.size), c.size);
        }
        EXPECT_EQ(got, lib.bytes);
        EXPECT_EQ(s.readByte(), 0);
        EXPECT_TRUE(s.failed());  // nothing follows
        EXPECT_EQ(s.com_errors, 0);
        EXPECT_EQ(lib.reads, (int)c.asks.size());  // nothing read after the prefetch
    }
}

// The read size is a 16-bit count into a buffer of 33022 bytes: whatever
// the caller passes, the library is never asked for more than 32767 (the
// sanitizer sees any write past the buffer).
TEST_F(DownloadBuffered, TheReadSizeStaysWithinTheReadBuffer) {
    for (uint32_t asked : {32767u, 32768u, 33022u, 40000u, 65535u, 1000000u}) {
        SCOPED_TRACE(asked);
        Library lib;
        lib.bytes.assign(200000, 0x3C);
        Buffered s(&Library::Read, &lib, 0, 0, asked, 0);
        EXPECT_EQ(s.readSize(), 32767u);
        ASSERT_EQ(open(&s), 0);
        EXPECT_EQ(*std::max_element(lib.asks.begin(), lib.asks.end()), 32767);
        EXPECT_EQ(s.bytesReceived(), 200000u);
    }
}

TEST_F(DownloadBuffered, CutOffsKeepWhatArrivedOrFail) {
    // 8000 bytes in pieces of 512 then 1000.
    struct Case {
        const char* name;
        uint32_t byte_limit;
        int error_at;
        int over_at;
        bool opens;
        bool interrupted;
        uint64_t received;
        int com_errors;
    } cases[] = {
        {"limit 1000", 1000, -1, -1, true, true, 512, 1},
        {"limit 1512", 1512, -1, -1, true, true, 1512, 1},
        {"limit above", 8000, -1, -1, true, false, 8000, 0},
        {"limit 100", 100, -1, -1, false, false, 0, 1},
        {"error first", 0, 1, -1, false, false, 0, 1},
        {"error third", 0, 3, -1, true, true, 1512, 1},
        // A count above the one asked is as broken as the error answer.
        {"too many third", 0, -1, 3, true, true, 1512, 1},
    };
    Bytes bytes(8000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received() = stream_test::Received{};
        Library lib{bytes};
        lib.error_at = c.error_at;
        lib.over_at = c.over_at;
        Buffered s(&Library::Read, &lib, 0, 0, 1000, c.byte_limit);
        EXPECT_EQ(open(&s), c.opens ? 0 : SYNC_STREAM_INPUT_FAILED);
        EXPECT_EQ(s.interrupted(), c.interrupted);
        EXPECT_EQ(s.failed(), !c.opens);
        EXPECT_EQ(s.bytesReceived(), c.received);
        EXPECT_EQ(s.com_errors, c.com_errors);
        // 8954 only when nothing arrived.
        EXPECT_EQ(has(received().errors, id_text(8954)), !c.opens);
        EXPECT_EQ(has(received().messages, id_text(10399, {std::to_string(c.received)})), c.opens);
        if (!c.opens) continue;
        // What arrived reads back whole, then the stream ends.
        Bytes got(c.received);
        EXPECT_EQ(s.readBytes(got.data(), (uint16_t)got.size()), got.size());
        EXPECT_EQ(got, Bytes(bytes.begin(), bytes.begin() + (long)c.received));
        EXPECT_EQ(s.readByte(), 0);
        EXPECT_TRUE(s.failed());
    }
}

TEST_F(DownloadBuffered, ShortAndEmptyPiecesEndTheDownloadAndTheRowsFailCleanly) {
    const Download& d = Rich();
    for (int which : {0, 1}) {
        for (int at : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(which) + " at " + std::to_string(at));
            Library lib{d.bytes};
            (which == 0 ? lib.short_at : lib.zero_at) = at;
            Buffered s(&Library::Read, &lib, 0, 0, 4000, 0);
            ASSERT_EQ(open(&s), 0);
            EXPECT_FALSE(s.interrupted());
            const Decoded got = DecodeDownload(&s, true);
            EXPECT_LT(got.lines.size(), d.lines.size());
            EXPECT_EQ(got.lines, std::vector<std::string>(d.lines.begin(), d.lines.begin() + (long)got.lines.size()));
            EXPECT_TRUE(s.failed());
        }
    }
}

TEST_F(DownloadBuffered, ProgressMessagesAndTheCancel) {
    Library lib;
    lib.bytes.assign(5000, 1);
    {
        Buffered s(&Library::Read, &lib, 0, 0, 1000, 0);
        ASSERT_EQ(open(&s), 0);
        // The last report starts 10 s back: the first piece reports at once.
        ASSERT_GE(status_.kinds.size(), 4u);
        EXPECT_EQ(status_.kinds.front(), SYNC_STATUS_PROGRESS_START);
        EXPECT_EQ(status_.kinds[1], SYNC_STATUS_TEXT);
        EXPECT_EQ(status_.texts[0], id_text(10398, {"512"}));
        EXPECT_EQ(status_.kinds[2], SYNC_STATUS_CANCEL_CHECK);
        EXPECT_EQ(status_.kinds.back(), SYNC_STATUS_PROGRESS);
        EXPECT_TRUE(has(received().messages, id_text(10399, {"5000"})));
    }
    status_ = StatusLog{};
    status_.cancel_at = 1;
    lib.at = 0;
    Buffered s(&Library::Read, &lib, 0, 0, 1000, 0);
    EXPECT_EQ(open(&s), SYNC_STREAM_INPUT_FAILED);
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(lib.at, 512u);  // nothing read after the cancel
    EXPECT_EQ(s.com_errors, 0);
}

TEST_F(DownloadBuffered, ASmallMemoryLimitSpillsToAFileThatGoesWithTheStream) {
    const Download d = MakeDownload(10, 10 << 20);
    ASSERT_GT(d.bytes.size(), 10u << 20);
    Library lib{d.bytes};
    std::string spill;
    {
        Buffered s(&Library::Read, &lib, 4096, 0, 0, 0);
        ASSERT_EQ(open(&s), 0);
        ASSERT_NE(s.spillFileName(), nullptr);
        spill = s.spillFileName();
        struct stat st;
        ASSERT_EQ(stat(spill.c_str(), &st), 0);
        EXPECT_GT((size_t)st.st_size, d.bytes.size() - 8192);
        const Decoded got = DecodeDownload(&s, false);
        EXPECT_EQ(got.lines, d.lines);
        EXPECT_EQ(got.last_tag, SYNC_TAG_END);
    }
    struct stat st;
    EXPECT_NE(stat(spill.c_str(), &st), 0);
}

// Bytes the spill store could not keep would make the download silently
// short: the stream fails instead.
TEST_F(DownloadBuffered, ASpillFileThatCannotBeMadeFailsTheStream) {
    testing_util::ScopedEnv tmp{"QNTMP", "/proc/zrv-no-such-folder"};
    Library lib;
    lib.bytes.assign(100000, 7);
    Buffered s(&Library::Read, &lib, 4096, 0, 0, 0);
    EXPECT_EQ(open(&s), SYNC_STREAM_INPUT_FAILED);
    EXPECT_TRUE(s.failed());
    EXPECT_FALSE(s.interrupted());
    EXPECT_EQ(s.readByte(), 0);
}

// The server's message text and the tags read through a buffered stream's
// input; a text cut short fails the stream.
TEST_F(DownloadBuffered, ServerMessagesAndTagsReadThroughTheStream) {
    const std::string text = "the server says no";
    Bytes bytes = {0, (uint8_t)text.size()};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.insert(bytes.end(), {SYNC_TAG_FILLER, 9, 9, 9, 9, SYNC_TAG_FILLER, 8, 8, 8, 8, SYNC_TAG_END});
    for (size_t cut : {bytes.size(), bytes.size() - 1, text.size()}) {
        SCOPED_TRACE(cut);
        received() = stream_test::Received{};
        Library lib{Bytes(bytes.begin(), bytes.begin() + (long)cut)};
        Buffered s(&Library::Read, &lib, 0, 0, 0, 0);
        ASSERT_EQ(open(&s), 0);
        SyncStreamInput in = s.input();
        const bool whole_text = cut > text.size() + 1;
        EXPECT_EQ(ReadServerMessage(&in, &context_), whole_text ? 0 : SYNC_STREAM_INPUT_FAILED);
        EXPECT_EQ(has(received().errors, text), whole_text);
        EXPECT_EQ(s.readTag(), cut == bytes.size() ? SYNC_TAG_END : SYNC_TAG_STREAM_FAILED);
        EXPECT_EQ(s.failed(), cut != bytes.size());
    }
}

TEST_F(DownloadBuffered, NoLibraryIsAnEmptyDownload) {
    Buffered s(nullptr, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(open(&s), 0);
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.readTag(), SYNC_TAG_STREAM_FAILED);
}

TEST_F(DownloadBuffered, TheRestartedStreamReadsItsFileThenTheLiveRest) {
    const Download& d = Rich();
    // Download bytes the file holds: none (switched at the first read), a
    // few, most, and all of them (the server sends nothing more).
    for (size_t held : {(size_t)0, (size_t)1, (size_t)777, d.bytes.size() - 1, d.bytes.size()}) {
        SCOPED_TRACE(held);
        Bytes header(24, 0xAA);
        Bytes file_bytes = header;
        file_bytes.insert(file_bytes.end(), d.bytes.begin(), d.bytes.begin() + (long)held);
        TempFile restart(file_bytes, header.size());
        Library live;
        live.bytes.assign(d.bytes.begin() + (long)held, d.bytes.end());
        Restarted s(&Library::Read, &live, restart.fd, 0, 0, 0, 0);
        ASSERT_EQ(open(&s), 0);
        EXPECT_EQ(s.bytesReceived(), d.bytes.size());
        const Decoded got = DecodeDownload(&s, true);
        EXPECT_EQ(got.lines, d.lines);
        EXPECT_EQ(got.last_tag, SYNC_TAG_END);
        EXPECT_FALSE(s.failed());
    }
    Restarted bad(&Library::Read, nullptr, -1, 0, 0, 0, 0);
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(open(&bad), SYNC_STREAM_INPUT_FAILED);
}

TEST_F(DownloadBuffered, CopyToAppendsOnlyTheNewBytes) {
    const Download& d = Rich();
    for (size_t held : {(size_t)0, (size_t)5000, d.bytes.size() / 2}) {
        for (uint32_t limit : {0u, 3001u}) {
            SCOPED_TRACE(std::to_string(held) + " " + std::to_string(limit));
            Bytes header(24, 0xAA);
            Bytes file_bytes = header;
            file_bytes.insert(file_bytes.end(), d.bytes.begin(), d.bytes.begin() + (long)held);
            TempFile restart(file_bytes, header.size());
            Library live;
            // Cut off again after a few pieces.
            live.bytes.assign(d.bytes.begin() + (long)held, d.bytes.end());
            live.error_at = 4;
            Restarted s(&Library::Read, &live, restart.fd, 0, 0, 2000, 0);
            s.setBufferLimitForTest(limit);
            ASSERT_EQ(open(&s), 0);
            EXPECT_TRUE(s.interrupted());
            EXPECT_EQ(s.com_errors, 1);
            const uint64_t arrived = 512 + 2 * 2000;
            EXPECT_EQ(s.bytesReceived(), held + arrived);
            EXPECT_EQ(s.copyTo(restart.fd), 1);
            Bytes want = header;
            want.insert(want.end(), d.bytes.begin(), d.bytes.begin() + (long)(held + arrived));
            EXPECT_EQ(restart.contents(), want);
        }
    }
    // A buffered stream's copy is everything it received.
    Library lib{d.bytes};
    lib.error_at = 3;
    Buffered s(&Library::Read, &lib, 0, 0, 2000, 0);
    ASSERT_EQ(open(&s), 0);
    TempFile out({});
    EXPECT_EQ(s.copyTo(out.fd), 1);
    EXPECT_EQ(out.contents(), Bytes(d.bytes.begin(), d.bytes.begin() + 2512));
}

TEST_F(DownloadBuffered, MirroringABufferedStreamWritesEachByteOnce) {
    const Download& d = Rich();
    Library lib{d.bytes};
    Buffered s(&Library::Read, &lib, 4096, 0, 0, 0);
    s.setBufferLimitForTest(3001);
    ASSERT_EQ(open(&s), 0);
    ASSERT_EQ(s.readTag(), SYNC_TAG_UPSERT_ROW);  // after the first filler
    TempFile mirror({});
    ASSERT_EQ(s.startMirror(mirror.fd), 1);
    // Read on as raw bytes to the end.
    Bytes rest(d.bytes.size() - 6);
    size_t at = 0;
    while (at < rest.size()) {
        const uint16_t n = (uint16_t)std::min<size_t>(rest.size() - at, 60000);
        ASSERT_EQ(s.readBytes(rest.data() + at, n), n);
        at += n;
    }
    EXPECT_EQ(rest, Bytes(d.bytes.begin() + 6, d.bytes.end()));
    EXPECT_EQ(mirror.contents(), rest);
}

}  // namespace
}  // namespace download_test
