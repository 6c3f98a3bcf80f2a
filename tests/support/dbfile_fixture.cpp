// Database-file fixtures over the stand-in server's writer.
#include "tests/support/dbfile_fixture.h"

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace dbfile_fixture {

namespace {

// Builds database-file pages and whole file images in memory for tests, then offers ways to damage
// them. The data goes from a layout to logical pages, from those to a file value whose page n sits
// at index n - 1, and from that to an image of header and stored pages. The older layout, and the
// page and header forms of the newer one, come from the writer's functions; a refusal reported to
// this code becomes an exception, so a test stops at a fixture that could not be made. Nothing is
// shared between calls, and random content depends on its seed alone. Damage comes last, and a
// checksum is restored after it where only the change should show.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("database-file fixture: ") + what);
}

// Copies the bytes, so the result outlives the buffer, which is a local of the callers.
Bytes from_buf(const c_engine_buf& buf) { return Bytes(buf.data(), buf.data() + buf.size()); }

}  // namespace

a_dbfile_layout make_layout(uint32_t page_size, bool checksums, e_dbfile_cipher cipher, const char* key,
                            uint32_t flags_word) {
    a_dbfile_layout layout;
    layout.page_size = page_size;
    layout.checksums = checksums;
    layout.cipher = cipher;
    // The default word 0x00350100 stays as it is for a plain file and becomes 0x00350101 for
    // either cipher. A caller's own bit 0 is overridden both ways.
    layout.flags_word = cipher == e_dbfile_cipher::none ? flags_word & ~1u : flags_word | 1u;
    // Only AES reads `key`; the other two ciphers ignore it.
    if (cipher == e_dbfile_cipher::aes) require(dbfile_set_key(&layout, key), "key");
    return layout;
}

const char* cipher_name(e_dbfile_cipher cipher) {
    switch (cipher) {
        case e_dbfile_cipher::none: return "plain";
        case e_dbfile_cipher::scramble: return "scramble";
        case e_dbfile_cipher::aes: return "aes";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new cipher lacks a case.
    return "?";
}

Bytes noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // One generator step per byte, of which the low eight bits are kept. The standard fixes this
    // generator's sequence, so a seed gives the same bytes on every platform.
    for (auto& x : b) x = (uint8_t)rng();
    return b;
}

Bytes repetitive(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    // The words come from the next seed, so the table is not made of the same numbers that choose
    // from it below.
    const Bytes words = noise(64, seed + 1);
    Bytes b;
    while (b.size() < n) {
        // One of 16 starting points, 0 to 60 in steps of four; the length below is 3 to 14. So few
        // starts make the same runs come back, which is what lets the result compress.
        const size_t at = (rng() % 16) * 4;
        const size_t len = 3 + rng() % 12;
        // The index wraps round the 64 bytes: a run of 14 from 60 takes bytes 60 to 63, then 0 to
        // 9. The test on the size cuts the last run so that exactly `n` bytes result.
        for (size_t i = 0; i < len && b.size() < n; ++i) b.push_back(words[(at + i) % words.size()]);
        // About one run in three is followed by a stray byte, so that matches are broken up by
        // literals.
        if (rng() % 3 == 0 && b.size() < n) b.push_back((uint8_t)rng());
    }
    return b;
}

// ---- Logical pages ----

Bytes build_page(const a_dbfile_layout& layout, const a_dbfile_page_plan& plan) {
    Bytes page(layout.page_size);
    require(dbfile_build_page(layout, plan, page.data()), "page does not fit");
    return page;
}

Bytes free_list_page(const a_dbfile_layout& layout, uint32_t page_word, uint16_t entries, const Bytes& data) {
    // Four random bytes an entry, seeded from the page word, so pages of different words get
    // different directories. The plan keeps only pointers, so this vector must live until
    // build_page has run.
    const Bytes directory = noise(4u * entries, page_word ^ 0x51);
    a_dbfile_page_plan plan;
    plan.page_word = page_word;
    plan.byte4 = kDbfileFreeList;
    plan.count = entries;
    plan.directory = directory.data();
    plan.directory_length = directory.size();
    plan.data = data.data();
    plan.data_length = data.size();
    return build_page(layout, plan);
}

Bytes table_page(const a_dbfile_layout& layout, uint32_t page_word, const std::vector<Bytes>& rows) {
    std::vector<const uint8_t*> pointers;
    std::vector<size_t> lengths;
    // The two arrays run in parallel and point into `rows`, which must stay unchanged until the
    // writer has copied them.
    for (const Bytes& r : rows) {
        pointers.push_back(r.data());
        lengths.push_back(r.size());
    }
    Bytes page(layout.page_size);
    require(dbfile_table_page(layout, page_word, pointers.data(), lengths.data(), (uint16_t)rows.size(), page.data()),
            "rows do not fit");
    return page;
}

const char* index_form_name(IndexForm form) {
    switch (form) {
        case IndexForm::narrow: return "index";
        case IndexForm::wide: return "wide index";
        case IndexForm::compact_narrow: return "compact index";
        case IndexForm::compact_wide: return "compact wide index";
    }
    return "?";
}

Bytes index_page(const a_dbfile_layout& layout, uint32_t page_word, IndexForm form, uint16_t count, const Bytes& data,
                 bool offset16) {
    a_dbfile_page_plan plan;
    plan.page_word = page_word;
    plan.byte4 = kDbfileIndex;
    plan.count = count;
    size_t directory = 0;
    // The form decides both the flag bits and the directory's length, a fixed part and a part per
    // entry. For a count of 4 that is 60 bytes narrow, 40 wide, 24 compact narrow and 28 compact
    // wide.
    switch (form) {
        case IndexForm::narrow: directory = 12 + 12u * count; break;
        case IndexForm::wide:
            plan.byte4 |= kDbfileIndexWide;
            directory = 8 + 8u * count;
            // `offset16` counts for this form alone; the other three ignore it.
            plan.index_offset = offset16 ? e_dbfile_index_offset::field16 : e_dbfile_index_offset::word;
            break;
        case IndexForm::compact_narrow:
            plan.byte5 = kDbfileIndexCompact;
            directory = 8 + 4u * count;
            break;
        case IndexForm::compact_wide:
            plan.byte4 |= kDbfileIndexWide;
            plan.byte5 = kDbfileIndexCompact;
            directory = 8 + 5u * count;
            break;
    }
    const Bytes bytes = noise(directory, page_word ^ 0x1D);
    plan.directory = bytes.data();
    plan.directory_length = bytes.size();
    plan.data = data.data();
    plan.data_length = data.size();
    return build_page(layout, plan);
}

Bytes value_page(const a_dbfile_layout& layout, uint32_t page_word, uint32_t value) {
    // Lowest byte first whatever the host's byte order: 0xC0FFEE11 becomes 11 EE FF C0. The four
    // bytes travel as the plan's directory, with no data area.
    uint8_t v[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)};
    a_dbfile_page_plan plan;
    plan.page_word = page_word;
    plan.byte4 = kDbfileValue;
    plan.directory = v;
    plan.directory_length = 4;
    return build_page(layout, plan);
}

Bytes log_page(const a_dbfile_layout& layout, uint32_t page_number, const Bytes& payload) {
    Bytes page(layout.page_size);
    require(dbfile_log_page(layout, page_number, payload.data(), payload.size(), page.data()), "log payload");
    return page;
}

Bytes chain_page(const a_dbfile_layout& layout, uint32_t page_word, uint32_t value, uint32_t follow) {
    Bytes page(layout.page_size);
    dbfile_chain_page(layout, page_word, value, follow, page.data());
    return page;
}

Bytes names_page(const a_dbfile_layout& layout, uint32_t page_word, const char* log_name, const char* mirror) {
    Bytes page(layout.page_size);
    require(dbfile_names_page(layout, page_word, log_name, mirror, page.data()), "names");
    return page;
}

Bytes empty_page(const a_dbfile_layout& layout, uint32_t page_word) {
    Bytes page(layout.page_size);
    dbfile_empty_page(layout, page_word, page.data());
    return page;
}

std::vector<SamplePage> sample_pages(const a_dbfile_layout& layout, uint32_t file_bits, uint32_t page_number,
                                     bool offset16) {
    // All the samples carry this one word, so they are alternatives for the same place in a file,
    // not pages that follow each other. `file_bits` must leave the bits of the page number clear.
    const uint32_t word = file_bits | page_number;
    const size_t usable = layout.usable_size();
    const size_t content_end = layout.content_end();
    std::vector<SamplePage> pages;
    // The directory takes about a sixteenth of the usable space and the data a third, so the page
    // fits at any size and keeps a gap between them.
    pages.push_back({"free list", free_list_page(layout, word, (uint16_t)(usable / 64), repetitive(usable / 3, 1))});
    std::vector<Bytes> rows, noisy_rows;
    for (uint32_t i = 0; i < 12; ++i) {
        // The added `i` gives the rows different lengths. With 4000 usable bytes these are 100 to
        // 111 long and the noisy ones 133 to 144, which leaves free space on both pages.
        rows.push_back(repetitive(usable / 40 + i, 10 + i));
        noisy_rows.push_back(noise(usable / 30 + i, 30 + i));
    }
    pages.push_back({"table", table_page(layout, word, rows)});
    pages.push_back({"table of noise", table_page(layout, word, noisy_rows)});
    for (IndexForm form : {IndexForm::narrow, IndexForm::wide, IndexForm::compact_narrow, IndexForm::compact_wide}) {
        const uint16_t count = (uint16_t)(usable / 200 + 1);
        size_t data = usable / 3;
        // The word form holds an offset of 12 bits.
        if (form == IndexForm::wide && !offset16 && content_end - 20 - data > 4095) data = content_end - 20 - 4000;
        pages.push_back({index_form_name(form), index_page(layout, word, form, count, repetitive(data, 50), offset16)});
    }
    pages.push_back({"value", value_page(layout, word, 0xC0FFEE11u)});
    {
        const Bytes body = repetitive(usable / 2, 70);
        a_dbfile_page_plan plan;
        plan.page_word = word;
        plan.byte4 = 6 | 0x88;
        plan.byte5 = 0x08;
        // The bytes of the three fields all differ, so an exchanged field or byte order shows when
        // the page is read back.
        plan.p1 = 0x01020304;
        plan.p2 = 0xA0B0C0D0;
        plan.p3 = 0x7788;
        plan.directory = body.data();
        plan.directory_length = body.size();
        pages.push_back({"unlisted type", build_page(layout, plan)});
    }
    // Two bytes less than the usable space, left for the row's directory entry, so that the page
    // is full to its last byte.
    pages.push_back({"full noise", table_page(layout, word, {noise(usable - 2, 90)})});
    pages.push_back({"empty table", empty_page(layout, word)});
    return pages;
}

// ---- Stored forms ----

Bytes header_page(const a_dbfile_header& header, const a_dbfile_layout& layout) {
    Bytes page(layout.page_size);
    require(dbfile_header_page(header, layout, page.data()), "header");
    return page;
}

// Unlike stored_page, this needs the page number as well as the bytes, so a page made for one
// place must not be used at another.
Bytes disk_page(const a_dbfile_layout& layout, uint32_t page_number, const Bytes& logical) {
    Bytes disk(layout.page_size);
    require(dbfile_disk_page(layout, page_number, logical.data(), disk.data()), "disk page");
    return disk;
}

Bytes stored_page(const a_dbfile_layout& layout, const Bytes& logical) {
    c_engine_buf out;
    require(dbfile_stored_page(layout, logical.data(), &out), "stored page");
    return from_buf(out);
}

DbFile make_file(const a_dbfile_layout& layout, uint32_t page_word, uint16_t version) {
    DbFile file;
    file.layout = layout;
    dbfile_header_defaults(&file.header, layout, page_word, version);
    return file;
}

DbFile write_file(const a_dbfile_layout& layout, const char* database, const std::vector<ChainLink>& chain,
                  const char* log_name, const char* mirror) {
    DbFile f = make_file(layout, kDbfileWriteWord);
    // A write file need not carry the signature.
    f.header.signature = 0;
    // Copies one byte less than the field holds, so its last byte stays as the header defaults
    // left it; a longer name is cut.
    strncpy(f.header.log_name, database, sizeof f.header.log_name - 1);
    for (uint32_t i = 1; i <= chain.size(); ++i)
        f.pages.push_back(chain_page(layout, kDbfileWriteWord | i, chain[i - 1].value, chain[i - 1].follow));
    // With two links the chain is pages 1 and 2, the current header page 3 and, when there is a
    // mirror, the names page 4.
    const uint32_t current_page = (uint32_t)chain.size() + 1;
    a_dbfile_header current;
    // The page word is 0, not the write file's: this is the database's own header, only kept at a
    // later place in the write file.
    dbfile_header_defaults(&current, layout, 0);
    // With a mirror the header's log name is left at its default, and both names go to the names
    // page instead.
    if (mirror != nullptr) {
        current.capabilities |= kDbfileCapLogNamesPage;
    } else {
        strncpy(current.log_name, log_name, sizeof current.log_name - 1);
    }
    Bytes page = header_page(current, layout);
    // Written over the finished page, so it has to come after header_page. In the example of two
    // links it holds 4.
    if (mirror != nullptr) put_u32(&page, 50, current_page + 1);
    f.pages.push_back(page);
    if (mirror != nullptr) f.pages.push_back(names_page(layout, current_page + 1, log_name, mirror));
    return f;
}

namespace {

// The pointers refer into `file.pages` and hold only while that is alive and unchanged. An empty
// page becomes a null pointer, which is how the image writers are told of it; another size than
// the layout's would be read past its end, so it throws.
std::vector<const uint8_t*> page_pointers(const DbFile& file) {
    std::vector<const uint8_t*> pointers;
    for (const Bytes& p : file.pages) {
        require(p.empty() || p.size() == file.layout.page_size, "page size");
        pointers.push_back(p.empty() ? nullptr : p.data());
    }
    return pointers;
}

}  // namespace

Bytes plain_image(const DbFile& file) {
    const auto pointers = page_pointers(file);
    c_engine_buf out;
    require(dbfile_plain_image(file.header, file.layout, pointers.data(), (uint32_t)pointers.size(), &out), "image");
    return from_buf(out);
}

Bytes compressed_image(DbFile file) {
    // `file` is a copy, so the caller's keeps its plain version and can still give a plain image.
    // Version 41, 0x0029, becomes 0x8029.
    file.header.version_word |= 0x8000;
    const auto pointers = page_pointers(file);
    c_engine_buf out;
    require(dbfile_compressed_image(file.header, file.layout, pointers.data(), (uint32_t)pointers.size(), &out),
            "compressed image");
    return from_buf(out);
}

uint32_t position(const Bytes& image, uint32_t page_size, uint32_t entry) {
    // The table starts on the page after the header, four bytes an entry: with pages of 4096
    // bytes, entry 2 is at 4104.
    return get_u32(image, page_size + 4u * entry);
}

void set_position(Bytes* image, uint32_t page_size, uint32_t entry, uint32_t value) {
    put_u32(image, page_size + 4u * entry, value);
}

Bytes stored_bytes(const Bytes& image, uint32_t page_size, uint32_t page_number) {
    // Page n lies between entries n - 1 and n, so page numbers start at 1 here. Equal positions
    // mean a page stored as nothing and give an empty result.
    const uint32_t start = position(image, page_size, page_number - 1);
    const uint32_t end = position(image, page_size, page_number);
    // Must come before the iterators are formed, since a position set on purpose beyond the image
    // would put them outside it.
    require(start <= end && end <= image.size(), "span");
    return Bytes(image.begin() + start, image.begin() + end);
}

// ---- Damage ----

void put_u16(Bytes* bytes, size_t at, uint16_t value) {
    require(at + 2 <= bytes->size(), "put_u16");
    engine_put_u16le(bytes->data() + at, value);
}

void put_u32(Bytes* bytes, size_t at, uint32_t value) {
    require(at + 4 <= bytes->size(), "put_u32");
    engine_put_u32le(bytes->data() + at, value);
}

uint16_t get_u16(const Bytes& bytes, size_t at) {
    require(at + 2 <= bytes.size(), "get_u16");
    // Low byte first: the bytes 34 12 read as 0x1234.
    return (uint16_t)(bytes[at] | bytes[at + 1] << 8);
}

uint32_t get_u32(const Bytes& bytes, size_t at) {
    require(at + 4 <= bytes.size(), "get_u32");
    return engine_get_u32le(bytes.data() + at);
}

void restore_checksum(Bytes* page) {
    require(page->size() >= kDbfileChecksumSize, "checksum");
    // The checksum fills the page's last bytes and covers all before them, so it is never part of
    // its own input.
    const size_t n = page->size() - kDbfileChecksumSize;
    put_u32(page, n, dbfile_crc32(page->data(), n));
}

void break_checksum(Bytes* image, uint32_t page_size, uint32_t page_number) {
    // The middle of the page, away from its header and its checksum. For page 3 of 4096 bytes that
    // is 14336. The cast makes the product in size_t, and a second call on the same page undoes
    // the first.
    const size_t at = (size_t)page_number * page_size + page_size / 2;
    require(at < image->size(), "no such page");
    (*image)[at] ^= 0x10;
}

Bytes as_stored(const a_dbfile_layout& layout, const Bytes& stream) {
    Bytes stored = stream;
    if (layout.checksums) {
        // Room is added behind the stream first, because restore_checksum writes over the last
        // bytes and would otherwise destroy the end of the stream.
        stored.resize(stored.size() + kDbfileChecksumSize);
        restore_checksum(&stored);
    }
    return stored;
}

namespace {

// A stream made by the writer's token emitter.
struct Stream {
    // Declared before the emitter, which is given its address; members are initialised in this
    // order. A copied Stream would hold an emitter still tied to the first one's buffer, so use it
    // in place.
    c_engine_buf buf;
    c_dbfile_stream stream{&buf};
    Bytes bytes() const { return from_buf(buf); }
};

}  // namespace

std::vector<BadStream> bad_streams(const a_dbfile_layout& layout) {
    std::vector<BadStream> out;
    // Twenty literals open each stream, so decoding is well under way when it meets the part that
    // breaks a bound.
    const Bytes head = repetitive(20, 3);
    {
        Stream s;
        // Five bytes from 100 back, when only 20 have been made.
        require(s.stream.literals(head.data(), head.size()) && s.stream.far_copy(5, 100), "stream");
        out.push_back({"copy from before the page", as_stored(layout, s.bytes())});
    }
    {
        Stream s;
        require(s.stream.literals(head.data(), head.size()), "stream");
        Bytes b = s.bytes();
        b.push_back(10);  // ten literals announced, three given
        b.insert(b.end(), {1, 2, 3});
        out.push_back({"literal run past the input", as_stored(layout, b)});
    }
    {
        // Copies of 514 bytes from one back, until one would pass the page.
        Stream s;
        require(s.stream.literals(head.data(), head.size()), "stream");
        // With a content end of 4096, seven copies bring the output to 3618, still inside the
        // page, and the eighth would take it to 4132.
        for (size_t made = head.size(); made <= layout.content_end(); made += 514)
            require(s.stream.near_copy(514, 1), "stream");
        out.push_back({"copy past the page's end", as_stored(layout, s.bytes())});
    }
    {
        Stream s;
        require(s.stream.literals(head.data(), head.size()), "stream");
        Bytes b = s.bytes();
        b.push_back(0x80);  // a long copy whose second byte is missing
        out.push_back({"copy cut after its first byte", as_stored(layout, b)});
    }
    {
        Stream s;
        // A distance of 0 would have the copy read the very byte it is about to write.
        require(s.stream.literals(head.data(), head.size()) && s.stream.near_copy(3, 0), "stream");
        out.push_back({"copy of distance 0", as_stored(layout, s.bytes())});
    }
    {
        // Output racing ahead of an input made long by a tail of literals.
        Stream s;
        require(s.stream.literals(head.data(), head.size()), "stream");
        // Few tokens make three quarters of a page: for 4096 bytes, five copies of 514 and one of
        // 502. A rest of one or two bytes is dropped.
        for (size_t left = layout.content_end() * 3 / 4; left >= 3;) {
            const size_t n = left < 514 ? left : 514;
            require(s.stream.near_copy(n, 1), "stream");
            left -= n;
        }
        const Bytes tail = noise(63, 4);
        // The step of 64 counts 63 literals and a byte for their token. For 4096 bytes that is
        // about 2048 bytes of input, so with the input held at the page's end the copies reach
        // 3092 while unread input starts near 2048.
        for (size_t made = 0; made < layout.content_end() / 2; made += 64)
            require(s.stream.literals(tail.data(), tail.size()), "stream");
        out.push_back({"output overtaking the input", as_stored(layout, s.bytes())});
    }
    return out;
}

std::vector<BadStream> bad_compacted_pages(const a_dbfile_layout& layout) {
    std::vector<BadStream> out;
    const size_t content_end = layout.content_end();
    std::vector<Bytes> rows;
    for (uint32_t i = 0; i < 6; ++i) rows.push_back(repetitive(layout.usable_size() / 20, 100 + i));
    const Bytes page = table_page(layout, 7, rows);
    Bytes compact(layout.page_size);
    size_t length = 0;
    require(dbfile_compact(layout, page.data(), compact.data(), &length), "compact");
    // Cuts the buffer to the bytes the compacted form uses, so that only these are compressed.
    compact.resize(length);
    const uint16_t offset = get_u16(compact, 8);
    const auto store = [&](const char* name, const Bytes& b) {
        Stream s;
        require(dbfile_compress(b.data(), b.size(), &s.stream), "compress");
        // The stream itself must be sound: short enough, and starting far enough into the page, to
        // expand in place. Otherwise a reader could refuse it for that and never reach the changed
        // header.
        require(s.buf.size() < content_end && layout.page_size - s.buf.size() >= s.stream.least_start(),
                "a stream that expands in place");
        out.push_back({name, as_stored(layout, s.bytes())});
    };
    const auto variant = [&](const char* name, uint16_t count, uint16_t free_offset) {
        // Starts from the good compacted page each time, so the changes of one case do not carry
        // over to the next.
        Bytes b = compact;
        put_u16(&b, 6, count);
        put_u16(&b, 8, free_offset);
        store(name, b);
    };
    // A row's directory entry takes two bytes, so one entry more than fits before the data is
    // enough: an offset of 3000 gives 1501 entries, which need 3002 bytes.
    variant("count past the data area", (uint16_t)(offset / 2 + 1), offset);
    // One past the largest offset: 4077 where a content end of 4096 allows 4076. The count stays
    // at the six rows the page has.
    variant("offset past the page", 6, (uint16_t)(content_end - 20 + 1));
    // The data keeps its length but would start a byte later, and so end one byte past the content
    // end.
    variant("data area past the page", 6, (uint16_t)(offset + 1));
    // Count and offset agree with each other here: for a content end of 4096, 2038 entries fill
    // exactly 4076 bytes. Only a comparison with the length really expanded shows that the
    // directory is not all there.
    variant("directory past the expanded bytes", (uint16_t)((content_end - 20) / 2), (uint16_t)(content_end - 20));
    {
        // A compact index whose offset puts the data area before its directory.
        const Bytes data = repetitive(layout.usable_size() / 4, 5);
        const Bytes index = index_page(layout, 7, IndexForm::compact_narrow, 4, data);
        Bytes c(layout.page_size);
        require(dbfile_compact(layout, index.data(), c.data(), &length), "compact");
        c.resize(length);
        put_u16(&c, 6, 200);
        store("compact index offset before its directory", c);
    }
    return out;
}

// ---- Files on disk ----

void write_bytes(const std::string& path, const Bytes& bytes) {
    // Binary mode keeps line-feed bytes from being translated on Windows, and an existing file is
    // replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    // Also catches a file that could not be opened: that sets the stream's fail state, and the
    // write then does nothing.
    require(out.good(), "write");
}

// ---- The newer layout ----

NewerFile make_newer_file(uint32_t page_size, uint32_t page_word, bool checksums, uint16_t version) {
    NewerFile file;
    file.page_size = page_size;
    file.checksums = checksums;
    file.header.page_word = page_word;
    file.header.version_word = version;
    // The smallest power of two that holds the page size: 4096 gives 12.
    uint16_t log2 = 0;
    while ((1u << log2) < page_size) ++log2;
    file.header.page_size_log2 = log2;
    // Has to agree with `file.checksums`: the header tells a reader, while newer_image goes by the
    // field. Change both together.
    if (checksums) file.header.capabilities |= kDbfileNewerCapChecksums;
    return file;
}

Bytes newer_page(uint32_t page_size, uint32_t page_word, uint8_t byte4, uint16_t count, uint16_t free_offset,
                 const Bytes& content) {
    Bytes page(page_size);
    require(dbfile_newer_page(page_size, page_word, byte4, count, free_offset, content.data(), content.size(),
                              page.data()),
            "newer page");
    return page;
}

Bytes newer_log_page(uint32_t page_size, uint32_t page_number, const Bytes& payload) {
    // The second argument adds the number to the log's page word. A payload of 100 bytes records
    // 124 as the bytes in use.
    return newer_page(page_size, kDbfileLogWord + page_number, 0, 0,
                      (uint16_t)(kDbfileNewerHeaderSize + payload.size()), payload);
}

Bytes newer_chain_page(uint32_t page_size, uint32_t page_word, uint32_t value, uint32_t follow) {
    Bytes content(8);
    engine_put_u32le(content.data(), value);
    engine_put_u32le(content.data() + 4, follow);
    return newer_page(page_size, page_word, kDbfileValue, 0, 0, content);
}

Bytes newer_names_page(uint32_t page_size, uint32_t page_word, const char* log_name, const char* mirror) {
    // Both names keep their terminating zero and stand back to back, so the second is found after
    // the first one's zero. Unlike in write_file, `mirror` must not be null; an empty one adds
    // just its zero.
    Bytes content(log_name, log_name + strlen(log_name) + 1);
    content.insert(content.end(), mirror, mirror + strlen(mirror) + 1);
    return newer_page(page_size, page_word, 4, 0, 0, content);
}

Bytes newer_table_page(uint32_t page_size, uint32_t page_word, const std::vector<Bytes>& rows) {
    // The directory comes first, two bytes a row, and is filled in below once the rows' places are
    // known.
    Bytes content(2 * rows.size());
    size_t total = 0;
    for (const Bytes& r : rows) total += r.size();
    const size_t usable = page_size - kDbfileNewerHeaderSize;
    // Counts directory and rows together, so the two cannot overlap, and keeps the subtraction
    // below from wrapping.
    require(content.size() + total <= usable, "rows do not fit");
    // Rows fill the end of the page in order.
    size_t at = usable - total;
    // The first row's place is also where free space ends. In a page of 4096 bytes, rows of 100
    // and 50 go to 3922 and 4022 and end at 4072, the usable size; with no rows the offset is 4072
    // itself.
    const uint16_t free_offset = (uint16_t)at;
    content.resize(usable);
    for (size_t i = 0; i < rows.size(); ++i) {
        engine_put_u16le(content.data() + 2 * i, (uint16_t)at);
        memcpy(content.data() + at, rows[i].data(), rows[i].size());
        at += rows[i].size();
    }
    return newer_page(page_size, page_word, kDbfileTable, (uint16_t)rows.size(), free_offset, content);
}

Bytes newer_image(const NewerFile& file) {
    const uint32_t size = file.page_size;
    Bytes image((file.pages.size() + 1) * (size_t)size);
    require(dbfile_newer_header_page(file.header, size, image.data()), "newer header");
    // The top four bits of page 0's word mark the file and are given to the empty pages below.
    // Pages the caller built keep the word they came with.
    const uint32_t file_bits = file.header.page_word & 0xF0000000u;
    for (size_t i = 1; i <= file.pages.size(); ++i) {
        uint8_t* page = image.data() + i * size;
        const Bytes& logical = file.pages[i - 1];
        if (logical.empty()) {
            require(dbfile_newer_page(size, file_bits | (uint32_t)i, 0, 0, 0, nullptr, 0, page), "newer page");
        } else {
            // The copy takes a whole page, so a shorter vector would be read past its end.
            require(logical.size() == size, "page size");
            memcpy(page, logical.data(), size);
        }
        // Comes after both branches, because it turns the finished logical page into its disk form
        // in place. Page 0 does not pass through it.
        dbfile_newer_disk_page(size, file.checksums, (uint32_t)i, page);
    }
    return image;
}

}  // namespace dbfile_fixture
