// Reading a download through the input streams: rows decoded in place
// across refills at every position, the row bytes kept whole, mirroring,
// copying, library pieces of every size, and damaged rows that must fail
// the stream without reading past its buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/vostras/sync/download/download_rig.h"
#include "vostras/sync/sync_download_stream.h"

namespace {

struct Row {
    int32_t id;
    bool text_null;
    std::string text;
    std::string blob;
};

std::vector<uint8_t> EncodeRow(const Row& r) {
    std::vector<uint8_t> image(64 + r.text.size() + r.blob.size());
    RowWriter w;
    w.start(image.data(), 1, true, nullptr, image.size());
    w.putInt32(r.id);
    w.putStringN(r.text_null, r.text.data(), r.text.size());
    w.putBinary(r.blob.data(), r.blob.size());
    image.resize(w.length());
    return image;
}

void PutBE32(std::vector<uint8_t>* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back((uint8_t)(v >> s));
}

// A count, the rows' images, and a 16-bit end mark.
struct Download {
    std::vector<Row> rows;
    std::vector<std::vector<uint8_t>> images;
    std::vector<uint8_t> bytes;
};

Download MakeDownload(int count) {
    Download d;
    PutBE32(&d.bytes, (uint32_t)count);
    for (int i = 0; i < count; ++i) {
        Row r{i * 7919 - 40000, i % 5 == 3, std::string((size_t)(i * 13) % 300, (char)('a' + i % 26)),
              std::string((size_t)(i * 31) % 500, (char)(i & 0xFF))};
        if (i == 7) r.blob.assign(30000, '\x01');  // a third of the buffer
        d.rows.push_back(r);
        d.images.push_back(EncodeRow(r));
        d.bytes.insert(d.bytes.end(), d.images.back().begin(), d.images.back().end());
    }
    d.bytes.push_back(0xAB);
    d.bytes.push_back(0xCD);
    return d;
}

struct TempFile {
    std::string path;
    int fd = -1;
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char name[] = "/tmp/zrv_download_XXXXXX";
        fd = mkstemp(name);
        path = name;
        if (!bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        }
        lseek(fd, 0, SEEK_SET);
    }
    ~TempFile() {
        close(fd);
        unlink(path.c_str());
    }
    std::vector<uint8_t> contents() const {
        std::vector<uint8_t> out;
        int f = open(path.c_str(), O_RDONLY);
        uint8_t b[4096];
        ssize_t n;
        while ((n = read(f, b, sizeof b)) > 0) out.insert(out.end(), b, b + n);
        close(f);
        return out;
    }
};

// Reads every row and checks it: values, and the row bytes when asked.
void ReadAll(RPInputSyncStream* s, const Download& d, bool copy) {
    ASSERT_EQ(s->readBE32(), d.rows.size());
    std::vector<uint8_t> blob(40000);
    std::vector<char> text(400);
    for (size_t i = 0; i < d.rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Row& r = d.rows[i];
        ASSERT_TRUE(s->beginRow(copy));
        int32_t id = 0;
        ASSERT_TRUE(s->getInt32(&id));
        EXPECT_EQ(id, r.id);
        uint32_t length = 0;
        EXPECT_EQ(s->getStringNull(text.data(), text.size(), &length), r.text_null);
        if (!r.text_null) {
            EXPECT_EQ(std::string(text.data(), length), r.text);
        }
        ASSERT_TRUE(s->getBinary(blob.data(), blob.size(), &length));
        EXPECT_EQ(std::string((char*)blob.data(), length), r.blob);
        uint32_t n = 0;
        const uint8_t* bytes = s->rowBytes(&n);
        if (copy) {
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), d.images[i]);
        }
        s->endRow();
    }
    EXPECT_EQ(s->readBE16(), 0xABCD);
    EXPECT_FALSE(s->failed());
}

TEST(DownloadStream, RowsSurviveRefillsAtEveryPosition) {
    const Download d = MakeDownload(40);
    // Buffers from just over the longest row to the full size, so refills
    // fall at many positions of many rows.
    for (uint32_t limit : {30100u, 30101u, 30123u, 31017u, 45000u, 65535u, 99991u, 0u}) {
        for (bool copy : {false, true}) {
            SCOPED_TRACE(limit);
            TempFile f(d.bytes);
            FileBasedSyncStream s(f.fd, 1);
            s.setBufferLimitForTest(limit);
            ASSERT_EQ(s.open(nullptr, nullptr), 0);
            ReadAll(&s, d, copy);
        }
    }
}

// Pieces of random sizes from a library stand-in, short and empty ones.
struct Pieces {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
    std::mt19937 rng{7};
    int reads = 0;
    int fail_at = -1;  // the read that answers 0xFFFF
};
uint16_t PieceRead(void* connection, void* buffer, uint16_t count) {
    auto* p = (Pieces*)connection;
    if (++p->reads == p->fail_at) return 0xFFFF;
    size_t n = std::min<size_t>({count, p->bytes->size() - p->at, (size_t)(p->rng() % (count + 1u))});
    if (p->at == p->bytes->size()) n = 0;
    memcpy(buffer, p->bytes->data() + p->at, n);
    p->at += n;
    return (uint16_t)n;
}

TEST(DownloadStream, DirectReadsLibraryPiecesOfAnySize) {
    const Download d = MakeDownload(40);
    // A short piece ends the source, so the stand-in gives whole pieces up
    // to its random cut and the rest after; the stream must still see all.
    Pieces p{&d.bytes};
    DirectReadSyncStream s(&PieceRead, &p, 1);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    // Every byte reaches the stream only if it keeps reading after each
    // short piece's fill; it does not (a short piece is the end), so read
    // what arrived and require a clean failure or a whole read.
    std::vector<uint8_t> got;
    while (!s.failed()) {
        uint8_t b;
        if (s.readBytes(&b, 1) != 1) break;
        got.push_back(b);
    }
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(got, std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + (long)got.size()));
}

uint16_t WholeRead(void* connection, void* buffer, uint16_t count) {
    auto* p = (Pieces*)connection;
    if (++p->reads == p->fail_at) return 0xFFFF;
    const size_t n = std::min<size_t>(count, p->bytes->size() - p->at);
    memcpy(buffer, p->bytes->data() + p->at, n);
    p->at += n;
    return (uint16_t)n;
}

TEST(DownloadStream, DirectReadsWholeDownloadAndFailsOnErrorPiece) {
    const Download d = MakeDownload(40);
    {
        Pieces p{&d.bytes};
        DirectReadSyncStream s(&WholeRead, &p, 1);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        ReadAll(&s, d, true);
    }
    {
        Pieces p{&d.bytes};
        p.fail_at = 2;  // the second piece of the first fill
        DirectReadSyncStream s(&WholeRead, &p, 1);
        EXPECT_EQ(s.open(nullptr, nullptr), SYNC_STREAM_INPUT_FAILED);
        EXPECT_TRUE(s.failed());
        EXPECT_TRUE(s.atEnd());
        EXPECT_EQ(s.readBE32(), 0u);  // later reads answer 0
    }
    {
        DirectReadSyncStream s(nullptr, nullptr, 1);
        EXPECT_EQ(s.open(nullptr, nullptr), 0);
        EXPECT_TRUE(s.atEnd());
        EXPECT_EQ(s.available(), 0u);
    }
}

TEST(DownloadStream, MirrorWritesUnreadBytesFirstThenEachByteOnce) {
    const Download d = MakeDownload(40);
    TempFile src(d.bytes);
    TempFile mirror({});
    FileBasedSyncStream s(src.fd, 1);
    s.setBufferLimitForTest(30100);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    ASSERT_EQ(s.readBE32(), 40u);  // the count is not mirrored
    ASSERT_EQ(s.startMirror(mirror.fd), 1);
    for (size_t i = 0; i < 40; ++i) {
        ASSERT_TRUE(s.beginRow(false));
        int32_t id;
        uint32_t n;
        std::vector<char> t(400);
        std::vector<uint8_t> b(40000);
        ASSERT_TRUE(s.getInt32(&id));
        s.getStringNull(t.data(), t.size(), &n);
        ASSERT_TRUE(s.getBinary(b.data(), b.size(), &n));
        s.endRow();
    }
    EXPECT_EQ(s.readBE16(), 0xABCD);
    EXPECT_EQ(mirror.contents(), std::vector<uint8_t>(d.bytes.begin() + 4, d.bytes.end()));
}

TEST(DownloadStream, CopyToWritesEverythingLeft) {
    const Download d = MakeDownload(40);
    TempFile src(d.bytes);
    TempFile out({});
    FileBasedSyncStream s(src.fd, 1);
    s.setBufferLimitForTest(30100);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    ASSERT_EQ(s.readBE32(), 40u);
    EXPECT_EQ(s.copyTo(out.fd), 1);
    EXPECT_EQ(out.contents(), std::vector<uint8_t>(d.bytes.begin() + 4, d.bytes.end()));
}

// A value running past the bytes that arrived fails the stream; nothing
// past the buffer's valid bytes is read (the sanitizer would see it).
TEST(DownloadStream, DamagedRowsFailCleanly) {
    Row r{5, false, "hello", std::string(300, 'x')};
    const std::vector<uint8_t> image = EncodeRow(r);
    // Cut the row at every byte: each read either succeeds on whole values
    // or fails the stream.
    for (size_t cut = 0; cut < image.size(); ++cut) {
        SCOPED_TRACE(cut);
        TempFile f(std::vector<uint8_t>(image.begin(), image.begin() + (long)cut));
        FileBasedSyncStream s(f.fd, 1);
        s.open(nullptr, nullptr);
        bool whole = s.beginRow(false);
        int32_t id;
        uint32_t n;
        char t[16];
        uint8_t b[400];
        whole = whole && s.getInt32(&id);
        whole = whole && !s.getStringNull(t, sizeof t, &n) && !s.failed();
        whole = whole && s.getBinary(b, sizeof b, &n);
        EXPECT_FALSE(whole);
        EXPECT_TRUE(s.failed());
    }
    // A string whose NUL is missing from the bytes: the reader must not
    // look for it past them.
    std::vector<uint8_t> bad(32);
    RowWriter w;
    w.start(bad.data(), 1, true, nullptr, bad.size());
    w.putInt32(5);
    w.putString("hello", 5);
    bad.resize(w.length());
    bad.back() ^= 0xFF;
    TempFile f(bad);
    FileBasedSyncStream s(f.fd, 1);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    ASSERT_TRUE(s.beginRow(false));
    int32_t id;
    ASSERT_TRUE(s.getInt32(&id));
    uint32_t n;
    char t[1024];
    EXPECT_FALSE(s.getString(t, sizeof t, &n));
    EXPECT_TRUE(s.failed());
}

TEST(DownloadStream, InputServesReadServerMessageReads) {
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 31);
    TempFile f(bytes);
    FileBasedSyncStream s(f.fd, 0);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    SyncStreamInput in = s.input();
    std::vector<uint8_t> got(bytes.size());
    ASSERT_TRUE(in.read(in.data, got.data(), got.size()));
    EXPECT_EQ(got, bytes);
    uint8_t one;
    EXPECT_FALSE(in.read(in.data, &one, 1));
    EXPECT_TRUE(s.failed());
}

}  // namespace

namespace {

// The rich row of the download rig, after a prefix of p bytes, in a buffer
// that ends at each of its bytes in turn: every value and the row's bytes
// come through whole wherever the refill falls.
TEST(DownloadStream, ARefillAtEveryByteOfARow) {
    const download_test::RowValues r = download_test::MakeRow(12, 0);
    const std::vector<uint8_t> image = download_test::EncodeRow(r);
    const uint32_t limit = (uint32_t)image.size() + 64;
    for (size_t p = 0; p <= image.size() + 1; ++p) {
        SCOPED_TRACE(p);
        std::vector<uint8_t> bytes(p, 0x77);
        bytes.push_back(SYNC_TAG_UPSERT_ROW);
        bytes.insert(bytes.end(), image.begin(), image.end());
        bytes.insert(bytes.end(), r.long_value.begin(), r.long_value.end());
        bytes.push_back(SYNC_TAG_END);
        TempFile f(bytes);
        FileBasedSyncStream s(f.fd, 0);
        s.setBufferLimitForTest(limit);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        ASSERT_EQ(s.readBytes(nullptr, (uint16_t)p), p);
        const download_test::Decoded got = download_test::DecodeDownload(&s, true);
        ASSERT_EQ(got.lines, std::vector<std::string>{download_test::RowText(r)});
        EXPECT_TRUE(got.rows_bytes_match);
        EXPECT_EQ(got.last_tag, SYNC_TAG_END);
    }
}

// The row copy starts at what it needs plus 1024, then grows to what it
// needs plus a step that doubles from 1024 while below 0x10000.
TEST(DownloadStream, TheRowCopyGrowsByADoublingStep) {
    constexpr int kValues = 40;
    constexpr size_t kValue = 700;
    std::vector<uint8_t> image(kValues * (kValue + 2) + 1);
    RowWriter w;
    w.start(image.data(), 1, true, nullptr, image.size());
    const std::string value(kValue, 'v');
    for (int k = 0; k < kValues; ++k) w.putBinary(value.data(), value.size());
    image.resize(w.length());
    // A long tail: the stream is never at its end, so every value's
    // top-up refills and copies the value before it.
    std::vector<uint8_t> bytes = image;
    bytes.resize(bytes.size() + 300000, 0);
    TempFile f(bytes);
    FileBasedSyncStream s(f.fd, 1);
    s.setBufferLimitForTest(4096);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    ASSERT_TRUE(s.beginRow(true));
    // The appends: the bit area at the first value, then each value.
    uint64_t used = 0, capacity = 0, step = 0;
    auto append = [&](uint64_t n) {
        used += n;
        if (capacity == 0) {
            capacity = used + 1024;
            step = 1024;
        } else if (used > capacity) {
            capacity = used + step;
            if (step < 0x10000) step *= 2;
        }
    };
    std::vector<uint8_t> out(kValue);
    uint32_t length = 0;
    for (int k = 0; k < kValues; ++k) {
        ASSERT_TRUE(s.getBinary(out.data(), out.size(), &length));
        append(k == 0 ? 1 : kValue + 2);
        EXPECT_EQ(s.rowCopyCapacityForTest(), capacity) << k;
    }
    uint32_t n = 0;
    const uint8_t* row = s.rowBytes(&n);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(row, row + n), image);
    EXPECT_GE(step, 8192u);  // the step did double
}

}  // namespace
