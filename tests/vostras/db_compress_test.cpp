// Compressed pages: every type of page compacted and compressed by the
// writer's encoder comes back from the tools' expansion, stored whole or
// compressed, with and without checksums; the compression stream's forms by
// hand (the literal key, the copies); and the damage: position tables that
// run backwards or span more than a page, broken checksums, and streams that
// copy from before the page, read past their input, write past the page or
// overtake their input. Page buffers are exact heap blocks, so a byte read
// or written outside them shows under AddressSanitizer. A page whose count
// or offset does not fit is refused before its data area moves.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/dbfile_fixture.h"
#include "vostras/db_compress.h"
#include "vostras/db_page.h"
#include "vostras/tool_error_codes.h"

using namespace dbfile_fixture;

namespace {

DbPageFormat format_of(const a_dbfile_layout& layout, bool offset16 = false) {
    DbPageFormat f;
    f.page_size = layout.page_size;
    f.checksum_size = layout.checksum_size();
    f.usable_page_size = layout.usable_size();
    f.capability_word0 = offset16 ? kDbfileBlock0IndexOffset16 : 0;
    f.compressed = 1;
    return f;
}

// An exact heap block of one page holding the stored bytes at its start.
struct PageBuffer {
    explicit PageBuffer(size_t size) : size(size), bytes(new uint8_t[size]()) {}
    PageBuffer(size_t size, const Bytes& stored) : PageBuffer(size) {
        memcpy(bytes.get(), stored.data(), std::min(stored.size(), size));
    }
    Bytes content(size_t n) const { return Bytes(bytes.get(), bytes.get() + n); }
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

// Page i of a compressed image, as the tools read it.
bool expand_from_image(const DbPageFormat& f, const Bytes& image, uint32_t page_number, PageBuffer* page) {
    uint32_t length = 0;
    const uint32_t start = position(image, f.page_size, page_number - 1);
    if (!DbStoredPageSpan(start, position(image, f.page_size, page_number), f.page_size, &length)) return false;
    memcpy(page->bytes.get(), image.data() + start, length);
    return DbExpandPage(f, page->bytes.get(), 0x30000000u, length, page_number);
}

std::string describe(const a_dbfile_layout& layout, const std::string& what) {
    return std::to_string(layout.page_size) + (layout.checksums ? " checksums " : " ") + what;
}

Bytes stream_bytes(const std::function<bool(c_dbfile_stream*)>& make) {
    c_engine_buf buf;
    c_dbfile_stream stream(&buf);
    EXPECT_TRUE(make(&stream));
    return Bytes(buf.data(), buf.data() + buf.size());
}

// The stream expanded from a separate input block: output and input cannot
// meet, so only the stream's own bounds are at stake.
bool decompress_apart(const Bytes& stream, size_t limit, Bytes* output) {
    const size_t total = limit + stream.size();
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]());
    memcpy(buffer.get() + limit, stream.data(), stream.size());
    size_t end = 0;
    if (!DbDecompress(buffer.get(), limit, limit, total, &end)) return false;
    output->assign(buffer.get(), buffer.get() + end);
    return true;
}

}  // namespace

TEST(CompressedPage, EveryTypeRoundTrips) {
    size_t compressed = 0, whole = 0;
    for (uint32_t size : {512u, 1024u, 4096u, 65536u}) {
        for (bool checksums : {false, true}) {
            for (bool offset16 : {false, true}) {
                const a_dbfile_layout layout = make_layout(size, checksums, e_dbfile_cipher::none);
                const DbPageFormat f = format_of(layout, offset16);
                DbFile file = make_file(layout, 0x30000000u);
                const auto samples = sample_pages(layout, 0x30000000u, 1, offset16);
                for (uint32_t i = 0; i < samples.size(); ++i) {
                    const auto again = sample_pages(layout, 0x30000000u, i + 1, offset16);
                    file.pages.push_back(again[i].logical);
                }
                const Bytes image = compressed_image(file);
                for (uint32_t i = 1; i <= file.pages.size(); ++i) {
                    const std::string name = describe(layout, samples[i - 1].name);
                    PageBuffer page(size);
                    ASSERT_TRUE(expand_from_image(f, image, i, &page)) << name;
                    const Bytes& want = file.pages[i - 1];
                    EXPECT_EQ(page.content(layout.content_end()),
                              Bytes(want.begin(), want.begin() + layout.content_end()))
                        << name;
                    const uint32_t stored = position(image, size, i) - position(image, size, i - 1);
                    (stored == size ? whole : compressed) += 1;
                }
            }
        }
    }
    // Both paths ran: a page of noise is stored whole (on small pages its
    // header alone may save a few bytes), the others compressed.
    EXPECT_GE(whole, 8u);
    EXPECT_GE(compressed, 16u * 8);
}

TEST(CompressedPage, EmptyPage) {
    const a_dbfile_layout layout = make_layout(2048, true, e_dbfile_cipher::none);
    DbFile file = make_file(layout, 0x30000000u);
    file.pages = {{}, sample_pages(layout, 0x30000000u, 2)[1].logical, {}};
    const Bytes image = compressed_image(file);
    EXPECT_EQ(position(image, 2048, 0), position(image, 2048, 1));
    for (uint32_t i : {1u, 3u}) {
        PageBuffer page(2048);
        memset(page.bytes.get(), 0xEE, 2048);
        ASSERT_TRUE(expand_from_image(format_of(layout), image, i, &page));
        EXPECT_EQ(page.content(2048), empty_page(layout, 0x30000000u | i)) << i;
    }
}

// A run of 3 literals under key 173, then a run that starts with key 174.
TEST(CompressionStream, LiteralKeys) {
    const uint8_t a = 'x', b = 'y', c = 'z', d = 'w';
    const uint8_t k1 = (uint8_t)(173 + a), k2 = (uint8_t)(k1 + b);
    const Bytes stream = {3, (uint8_t)(173 ^ a), (uint8_t)(k1 ^ b), (uint8_t)(k2 ^ c), 1, (uint8_t)(174 ^ d)};
    Bytes out;
    ASSERT_TRUE(decompress_apart(stream, 64, &out));
    EXPECT_EQ(out, (Bytes{a, b, c, d}));
    // The writer's emitter keys its runs the same way.
    const uint8_t plain[] = {a, b, c};
    EXPECT_EQ(stream_bytes([&](c_dbfile_stream* s) { return s->literals(plain, 3) && s->literals(&d, 1); }),
              stream);
}

TEST(CompressionStream, CopyForms) {
    const Bytes head = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
    const Bytes literals = stream_bytes([&](c_dbfile_stream* s) { return s->literals(head.data(), head.size()); });
    struct Case {
        const char* name;
        Bytes token;
        Bytes added;
    };
    const Case cases[] = {
        // 01 LLL DDD: length 3 + LLL, distance length + DDD.
        {"short", {0x40 | (1 << 3) | 2}, {'g', 'h', 'i', 'j'}},
        // 11 DDDDD L, LLLLLLLL: distance 1, length 3 + 6, overlapping itself.
        {"near", {0xC0 | (1 << 1), 6}, Bytes(9, 'l')},
        // 10 LLLLL D, DDDDDDDD: length 3 + 1, distance 12.
        {"far", {0x80 | (1 << 1), 12}, {'a', 'b', 'c', 'd'}},
    };
    for (const Case& c : cases) {
        Bytes stream = literals;
        stream.insert(stream.end(), c.token.begin(), c.token.end());
        Bytes out;
        ASSERT_TRUE(decompress_apart(stream, 64, &out)) << c.name;
        Bytes want = head;
        want.insert(want.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(out, want) << c.name;
    }
    // Control byte 0 takes the rest of the input as one run.
    const Bytes rest = noise(200, 3);
    const Bytes to_end = stream_bytes([&](c_dbfile_stream* s) { return s->literals(rest.data(), rest.size(), true); });
    EXPECT_EQ(to_end[0], 0);
    Bytes out;
    ASSERT_TRUE(decompress_apart(to_end, 256, &out));
    EXPECT_EQ(out, rest);
}

// Each of these stops the expansion where the stream alone breaks its
// bounds, with input and output apart: the stream comes from a file.
TEST(CompressionStream, RefusesStreamsThatLeaveTheirBounds) {
    const Bytes head = noise(20, 1);
    const Bytes big = noise(45, 2);  // 20 + 45 is one past the limit
    const auto literals = [&](c_dbfile_stream* s) { return s->literals(head.data(), head.size()); };
    struct Case {
        const char* name;
        Bytes stream;
    };
    Bytes past_input = stream_bytes(literals);
    past_input.insert(past_input.end(), {10, 1, 2, 3});
    Bytes cut = stream_bytes(literals);
    cut.push_back(0x80);
    const Case cases[] = {
        {"copy from before the start",
         stream_bytes([&](c_dbfile_stream* s) { return literals(s) && s->far_copy(5, 21); })},
        {"copy of distance 0", stream_bytes([&](c_dbfile_stream* s) { return literals(s) && s->near_copy(3, 0); })},
        {"copy past the limit", stream_bytes([&](c_dbfile_stream* s) { return literals(s) && s->near_copy(45, 1); })},
        {"literals past the limit",
         stream_bytes([&](c_dbfile_stream* s) { return literals(s) && s->literals(big.data(), big.size()); })},
        {"literal run past the input", past_input},
        {"copy cut after its first byte", cut},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_FALSE(decompress_apart(c.stream, 64, &out)) << c.name;
    }
    // At the bounds exactly: a source at the first byte, the last byte written.
    Bytes out;
    EXPECT_TRUE(decompress_apart(stream_bytes([&](c_dbfile_stream* s) { return literals(s) && s->far_copy(5, 20); }),
                                 64, &out));
    EXPECT_TRUE(decompress_apart(stream_bytes([&](c_dbfile_stream* s) { return literals(s) && s->near_copy(44, 1); }),
                                 64, &out));
    EXPECT_EQ(out.size(), 64u);
}

TEST(CompressedPage, RefusesDamage) {
    for (uint32_t size : {512u, 4096u}) {
        for (bool checksums : {false, true}) {
            const a_dbfile_layout layout = make_layout(size, checksums, e_dbfile_cipher::none);
            const DbPageFormat f = format_of(layout);
            for (const BadStream& b : bad_streams(layout)) {
                PageBuffer page(size, b.stored);
                EXPECT_FALSE(DbExpandPage(f, page.bytes.get(), 0, (uint32_t)b.stored.size(), 1))
                    << describe(layout, b.name);
            }
            // A stored length above the page is refused before a byte is read.
            PageBuffer page(size);
            EXPECT_FALSE(DbExpandPage(f, page.bytes.get(), 0, size + 1, 1));
            EXPECT_FALSE(DbExpandPage(f, page.bytes.get(), 0, 0xFFFFFFFFu, 1));
            if (checksums) {
                Bytes stored = stored_page(layout, sample_pages(layout, 0, 1)[1].logical);
                stored[stored.size() / 2] ^= 1;
                PageBuffer broken(size, stored);
                EXPECT_FALSE(DbExpandPage(f, broken.bytes.get(), 0, (uint32_t)stored.size(), 1));
                PageBuffer tiny(size, {1, 2, 3});
                EXPECT_FALSE(DbExpandPage(f, tiny.bytes.get(), 0, 3, 1));
            }
        }
    }
}

// The compacted page's count and offset are checked before the data area
// moves: the refused page still holds exactly what the stream expanded to.
TEST(CompressedPage, RefusedBeforeTheDataAreaMoves) {
    for (bool checksums : {false, true}) {
        const a_dbfile_layout layout = make_layout(1024, checksums, e_dbfile_cipher::none);
        const DbPageFormat f = format_of(layout);
        for (const BadStream& b : bad_compacted_pages(layout)) {
            const size_t stored = b.stored.size() - layout.checksum_size();
            Bytes expanded;
            ASSERT_TRUE(decompress_apart(Bytes(b.stored.begin(), b.stored.begin() + stored), layout.content_end(),
                                         &expanded))
                << b.name;
            PageBuffer page(1024, b.stored);
            EXPECT_FALSE(DbExpandPage(f, page.bytes.get(), 0, (uint32_t)b.stored.size(), 1)) << b.name;
            EXPECT_EQ(page.content(expanded.size()), expanded) << b.name;
        }
    }
}

TEST(CompressedFile, PositionTable) {
    struct Case {
        uint32_t start, end;
        bool sound;
        uint32_t length;
    };
    const Case cases[] = {
        {100, 100, true, 0}, {100, 612, true, 512}, {100, 613, false, 0}, {100, 99, false, 0},
        {0xFFFFFF00u, 0xFFFFFFFFu, true, 0xFF}, {0xFFFFFFFFu, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t length = 7;
        EXPECT_EQ(DbStoredPageSpan(c.start, c.end, 512, &length), c.sound) << c.start << " " << c.end;
        if (c.sound) {
            EXPECT_EQ(length, c.length);
        }
    }
    EXPECT_EQ(DbPositionEntryOffset(4096, 1), 4096u);
    EXPECT_EQ(DbPositionEntryOffset(4096, 3), 4104u);

    // A table that runs backwards, and one that spans more than a page.
    const a_dbfile_layout layout = make_layout(512, false, e_dbfile_cipher::none);
    DbFile file = make_file(layout, 0);
    file.pages = {sample_pages(layout, 0, 1)[1].logical, sample_pages(layout, 0, 2)[2].logical};
    const Bytes image = compressed_image(file);
    Bytes backwards = image;
    set_position(&backwards, 512, 1, position(image, 512, 0) - 1);
    PageBuffer page(512);
    EXPECT_FALSE(expand_from_image(format_of(layout), backwards, 1, &page));
    Bytes too_long = image;
    set_position(&too_long, 512, 2, position(image, 512, 1) + 513);
    EXPECT_FALSE(expand_from_image(format_of(layout), too_long, 2, &page));
}

// The tools' compaction is the writer's, and refuses what does not fit.
TEST(CompressedPage, CompactionForWriting) {
    for (bool checksums : {false, true}) {
        const a_dbfile_layout layout = make_layout(4096, checksums, e_dbfile_cipher::none);
        const DbPageFormat f = format_of(layout);
        for (const SamplePage& p : sample_pages(layout, 0, 5)) {
            Bytes ours = p.logical;
            uint32_t length = 0;
            ASSERT_TRUE(DbCompactPage(f, ours.data(), &length)) << p.name;
            Bytes writer(4096);
            size_t writer_length = 0;
            ASSERT_TRUE(dbfile_compact(layout, p.logical.data(), writer.data(), &writer_length));
            ASSERT_EQ(length, writer_length) << p.name;
            EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + length, writer.begin())) << p.name;
        }
        Bytes bad = sample_pages(layout, 0, 5)[1].logical;
        put_u16(&bad, 6, 0x7FFF);
        const Bytes before = bad;
        uint32_t length = 0;
        EXPECT_FALSE(DbCompactPage(f, bad.data(), &length));
        EXPECT_EQ(bad, before);
    }
}
