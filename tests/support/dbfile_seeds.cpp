// Writes the seeds of the database-file fuzz targets (fuzz/db_fuzz.h) from
// the writer's files and the fixture's damage: headers of every kind and
// version with each refused field, pages of every type in each layout with
// broken checksums, counts, offsets and rows, and compressed pages with every
// broken stream and position table. Run it with the seed folder
// (fuzz/seeds) to make them again after a change of the formats:
//     dbfile_seeds <source>/fuzz/seeds
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/db_fuzz.h"
#include "tests/support/dbfile_fixture.h"

using namespace dbfile_fixture;
namespace fs = std::filesystem;

namespace {

// What the tools read of a header, and where its last field ends.
constexpr size_t kHeaderBytes = 1024;
constexpr size_t kFieldsEnd = 360;

// Set by main from its one argument before the first write_seed call, since write_seed builds its
// paths on it.
fs::path g_root;
int g_written = 0;

// Every character that is not a letter or digit becomes an underscore, so "page size 2^40" is
// stored as page_size_2_40. Names that differ just in punctuation or spaces would end up as the
// same file.
std::string file_name(std::string name) {
    for (char& c : name)
        if (!isalnum((unsigned char)c)) c = '_';
    // The cast above matters because isalnum is undefined for a negative char.
    return name;
}

// Puts one seed into the target's own folder under the root. Opening the stream truncates, so a
// repeated name within a target replaces the earlier seed while g_written still counts both; keep
// the names distinct.
void write_seed(const char* target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / file_name(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    ++g_written;
}

// Finds the smallest e with 512 << e at or above the page size: 512 gives 0, 1024 gives 1 and 4096
// gives 3. One byte in the seed is therefore enough to name the page size.
uint8_t exponent_byte(uint32_t page_size) {
    uint8_t e = 0;
    while ((512u << e) < page_size) ++e;
    return e;
}

std::string layout_name(const a_dbfile_layout& layout) {
    return std::to_string(layout.page_size) + (layout.checksums ? " checksums " : " ") + cipher_name(layout.cipher);
}

// ---- Headers ----

void header_seed(const std::string& name, uint8_t key, const DbFile& file, size_t cut = kHeaderBytes) {
    // The image is built from the file's header fields as they stand, so a caller has to damage
    // them before this call. An image shorter than the cut is kept whole.
    Bytes image = plain_image(file);
    if (image.size() > cut) image.resize(cut);
    // The first byte selects the key the target reads with; the file's bytes follow directly.
    Bytes seed{key};
    seed.insert(seed.end(), image.begin(), image.end());
    write_seed("db_header", name, seed);
}

// The valid headers come first, then the key variants, then one damaged field per seed, and last
// the headers cut short. Nearly all seeds go through a DbFile that is changed before its image is
// made, so the fixture does the layout work.
void header_seeds() {
    const a_dbfile_layout plain = make_layout(4096, false, e_dbfile_cipher::none);
    const a_dbfile_layout small = make_layout(512, true, e_dbfile_cipher::scramble);
    const a_dbfile_layout aes = make_layout(1024, true, e_dbfile_cipher::aes);
    for (uint16_t version : {10, 20, 25, 32, 38, 41, 50}) {
        DbFile f = make_file(plain, 0, version);
        f.header.log_start32 = 0x3000;
        f.header.log_start = 0x3000;
        f.pages.push_back({});
        header_seed("main version " + std::to_string(version), db_fuzz::KEY_NONE, f);
    }
    struct Kind {
        const char* name;
        uint32_t word;
    };
    for (const Kind& k : {Kind{"further file", 0x30000000u}, Kind{"log", kDbfileLogWord},
                          Kind{"write file", kDbfileWriteWord}}) {
        DbFile f = make_file(small, k.word);
        f.pages.push_back({});
        header_seed(k.name, db_fuzz::KEY_NONE, f);
    }
    {
        DbFile f = make_file(small, kDbfileWriteWord);
        // Cleared after make_file has filled in the header, so this is the same file as the write
        // file above but for the signature.
        f.header.signature = 0;
        f.pages.push_back({});
        header_seed("write file without signature", db_fuzz::KEY_NONE, f);
    }
    {
        DbFile f = make_file(plain, 0);
        f.header.capabilities |= kDbfileCapBlock | kDbfileCapLogNamesPage | kDbfileCapLogPageCount;
        f.header.capability_block[0] = kDbfileBlock0FileCounts | kDbfileBlock0Values | kDbfileBlock0IndexOffset16;
        // The sixteen counts run 0, 7, 14 up to 105, all different, so a value read from the wrong
        // slot can be told apart.
        for (uint32_t i = 0; i < 16; ++i) f.header.file_counts[i] = i * 7;
        f.header.h9 = 9;
        f.pages.push_back({});
        header_seed("every capability", db_fuzz::KEY_NONE, f);
    }
    // One file serves four key choices: the image stays the same and just the leading key byte of
    // the seed changes.
    DbFile a = make_file(aes, 0);
    a.pages.push_back({});
    header_seed("aes right key", db_fuzz::KEY_RIGHT, a);
    header_seed("aes wrong key", db_fuzz::KEY_WRONG, a);
    header_seed("aes no key", db_fuzz::KEY_NONE, a);
    header_seed("aes empty key", db_fuzz::KEY_EMPTY, a);
    for (uint32_t kind : {2u, 3u, 4u, 0xFFFFFFFFu}) {
        // A copy, so that each changed cipher kind starts from the intact header and not from the
        // previous change.
        DbFile d = a;
        d.header.cipher_kind = kind;
        header_seed("cipher kind " + std::to_string(kind), db_fuzz::KEY_RIGHT, d);
    }
    {
        DbFile d = a;
        d.header.key_check_given = true;
        // Sixteen noise bytes stand where the key check belongs, so the right key meets a check
        // that was not made from it.
        const Bytes junk = noise(16, 5);
        memcpy(d.header.key_check, junk.data(), 16);
        header_seed("wrong key check", db_fuzz::KEY_RIGHT, d);
    }
    DbFile s = make_file(small, 0);
    s.pages.push_back({});
    header_seed("scramble", db_fuzz::KEY_NONE, s);
    struct Damage {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*apply)(a_dbfile_header*);
    };
    // Each entry changes one field, so a refusal can be traced to it. The page size entries store
    // the exponent: 8 stands for 256 bytes, 17 for 131072 and 40 for a size that does not fit in
    // 32 bits.
    const Damage damages[] = {
        {"page word with page number", [](a_dbfile_header* h) { h->page_word = 5; }},
        {"page word of file 15", [](a_dbfile_header* h) { h->page_word = 0xF0000000u; }},
        {"signature", [](a_dbfile_header* h) { h->signature = 0xda7abd55u; }},
        {"version 9", [](a_dbfile_header* h) { h->version_word = 9; }},
        {"version 42", [](a_dbfile_header* h) { h->version_word = 42; }},
        {"version 1000", [](a_dbfile_header* h) { h->version_word = 1000; }},
        {"page size 256", [](a_dbfile_header* h) { h->page_size_log2 = 8; }},
        {"page size 128k", [](a_dbfile_header* h) { h->page_size_log2 = 17; }},
        {"page size 2^40", [](a_dbfile_header* h) { h->page_size_log2 = 40; }},
    };
    for (const Damage& d : damages) {
        // Built afresh for every entry, so damages do not add up. The layout stays at 4096 bytes
        // even where the header is made to claim another page size.
        DbFile f = make_file(plain, 0);
        f.pages.push_back({});
        d.apply(&f.header);
        header_seed(d.name, db_fuzz::KEY_NONE, f);
    }
    // Stops one byte before the end of the last field: 359 bytes of header, 360 bytes of seed with
    // the key byte in front.
    header_seed("header of 359 bytes", db_fuzz::KEY_NONE, s, kFieldsEnd - 1);
    header_seed("header of 100 bytes", db_fuzz::KEY_NONE, s, 100);
}

// ---- Pages ----

void page_seed(const std::string& name, uint8_t options, const a_dbfile_layout& layout, uint32_t page_number,
               const Bytes& disk) {
    // The order is fixed by what the target reads: options, page size exponent, page number and
    // flags word, then the page as it lies on disk. With two 32-bit numbers that makes ten bytes
    // before the page.
    Bytes seed{options, exponent_byte(layout.page_size)};
    db_fuzz::append_u32le(&seed, page_number);
    db_fuzz::append_u32le(&seed, layout.flags_word);
    seed.insert(seed.end(), disk.begin(), disk.end());
    write_seed("db_page", name, seed);
}

// Translates the layout into option bits so that the target rebuilds the same layout. A layout
// without a cipher sets no cipher bit; validation, tolerance and the missing key are added by the
// callers.
uint8_t page_options(const a_dbfile_layout& layout) {
    uint8_t o = 0;
    if (layout.checksums) o |= db_fuzz::PAGE_CHECKSUMS;
    if (layout.cipher == e_dbfile_cipher::scramble) o |= db_fuzz::PAGE_SCRAMBLE;
    if (layout.cipher == e_dbfile_cipher::aes) o |= db_fuzz::PAGE_AES;
    return o;
}

void page_seeds() {
    // The same number has to go into the sample page, into disk_page and into the seed, or the
    // page would not match the number it is read under.
    const uint32_t n = 3;
    // One small page size keeps the seeds small; large pages differ only in
    // their lengths, which the unit tests walk.
    for (uint32_t size : {512u}) {
        for (bool checksums : {false, true}) {
            for (e_dbfile_cipher cipher : {e_dbfile_cipher::none, e_dbfile_cipher::scramble, e_dbfile_cipher::aes}) {
                const a_dbfile_layout layout = make_layout(size, checksums, cipher);
                const uint8_t base = page_options(layout);
                for (const SamplePage& p : sample_pages(layout, 0, n)) {
                    const std::string name = layout_name(layout) + " " + p.name;
                    page_seed(name, base | db_fuzz::PAGE_VALIDATE, layout, n, disk_page(layout, n, p.logical));
                }
                // Element 1 of the samples is the table page. The damage list further down also
                // picks pages by index, so the order of sample_pages must not change without
                // changing these indices.
                const Bytes table = sample_pages(layout, 0, n)[1].logical;
                const Bytes disk = disk_page(layout, n, table);
                // Neither the validate nor the tolerant bit is set here, which makes it the bare
                // read of the same page.
                page_seed(layout_name(layout) + " strict read", base, layout, n, disk);
                if (checksums) {
                    Bytes broken = disk;
                    // One bit is flipped after disk_page has finished the page, so the stored
                    // checksum no longer fits the bytes. Both reads below get this same page.
                    broken[100] ^= 1;
                    page_seed(layout_name(layout) + " bad checksum", base | db_fuzz::PAGE_VALIDATE, layout, n, broken);
                    page_seed(layout_name(layout) + " bad checksum tolerant",
                              base | db_fuzz::PAGE_VALIDATE | db_fuzz::PAGE_TOLERANT, layout, n, broken);
                }
                // The page is enciphered and its cipher bit stays set, but PAGE_NO_CIPHER is
                // added. Without a cipher in the layout there would be no key to withhold.
                if (cipher != e_dbfile_cipher::none)
                    page_seed(layout_name(layout) + " without key", base | db_fuzz::PAGE_NO_CIPHER, layout, n, disk);
            }
        }
    }
    // Structure damage, plain and scrambled, strict and tolerant.
    for (e_dbfile_cipher cipher : {e_dbfile_cipher::none, e_dbfile_cipher::scramble}) {
        const a_dbfile_layout layout = make_layout(1024, true, cipher);
        const auto pages = sample_pages(layout, 0, n);
        struct Damage {
            const char* name;
            size_t page;
            size_t at;
            uint16_t value;
        };
        // One more than the usable size, so an offset check that is off by one already shows.
        const uint16_t past = (uint16_t)(layout.usable_size() + 1);
        // The columns are the name, the index into the samples, the byte position of a 16-bit
        // field and the value written there. The two counts, 16384 and 28672, are larger than the
        // whole 1024-byte page; the row offset becomes 1024 - 20 = 1004.
        const Damage damages[] = {
            {"free list count", 0, 6, 0x4000},
            {"free list offset", 0, 8, past},
            {"table count", 1, 6, 0x7000},
            {"table offset", 1, 8, past},
            {"table row offset", 1, 22, (uint16_t)(layout.page_size - 20)},
            {"wide index offset", 4, 8, 3},
        };
        for (const Damage& d : damages) {
            Bytes logical = pages[d.page].logical;
            // The damage goes in before disk_page, the reverse of the bad checksum seeds: the
            // checksum is made over the damaged bytes, so the read gets past it and reaches the
            // structure checks.
            put_u16(&logical, d.at, d.value);
            const Bytes disk = disk_page(layout, n, logical);
            const uint8_t base = page_options(layout) | db_fuzz::PAGE_VALIDATE;
            page_seed(std::string(cipher_name(cipher)) + " " + d.name, base, layout, n, disk);
            page_seed(std::string(cipher_name(cipher)) + " " + d.name + " tolerant", base | db_fuzz::PAGE_TOLERANT,
                      layout, n, disk);
        }
        // Page 0 and the page-4 exemption.
        DbFile f = make_file(layout, 0);
        page_seed(std::string(cipher_name(cipher)) + " page 0", page_options(layout), layout, 0,
                  header_page(f.header, layout));
        Bytes four = disk_page(layout, 4, pages[1].logical);
        // Flipped after the page is finished, so the checksum of page 4 does not fit. The options
        // ask for no tolerance, which leaves the exemption as the thing under test.
        four[200] ^= 4;
        page_seed(std::string(cipher_name(cipher)) + " page 4 without checksum", page_options(layout), layout, 4,
                  four);
    }
}

// ---- Compressed pages ----

void expand_seed(const std::string& name, const a_dbfile_layout& layout, uint32_t page_number, const Bytes& image,
                 uint8_t extra = 0) {
    // The caller's extra bits are kept and the checksum bit is added from the layout. Unlike a
    // page seed there is no flags word, so the image starts after six bytes.
    uint8_t options = extra;
    if (layout.checksums) options |= db_fuzz::EXPAND_CHECKSUMS;
    Bytes seed{options, exponent_byte(layout.page_size)};
    db_fuzz::append_u32le(&seed, page_number);
    seed.insert(seed.end(), image.begin(), image.end());
    write_seed("db_expand", name, seed);
}

// A compressed file whose page 1 holds the stored bytes as they are given.
Bytes image_with_stored(const a_dbfile_layout& layout, const Bytes& stored) {
    // The pages vector starts at page 1, since page 0 comes from the header. An empty page 1
    // stores no bytes, so the image ends where that page would start and the given bytes can
    // simply be appended.
    DbFile f = make_file(layout, 0);
    f.pages.push_back({});
    Bytes image = compressed_image(f);
    const uint32_t start = position(image, layout.page_size, 0);
    image.insert(image.end(), stored.begin(), stored.end());
    // Page p lies between position entries p - 1 and p. With entry 0 at 2000 and 40 stored bytes,
    // entry 1 becomes 2040.
    set_position(&image, layout.page_size, 1, start + (uint32_t)stored.size());
    return image;
}

void expand_seeds() {
    for (uint32_t size : {512u, 1024u}) {
        for (bool checksums : {false, true}) {
            const a_dbfile_layout layout = make_layout(size, checksums, e_dbfile_cipher::none);
            for (const SamplePage& p : sample_pages(layout, 0, 1)) {
                DbFile f = make_file(layout, 0);
                f.pages.push_back(p.logical);
                expand_seed(layout_name(layout) + " " + p.name, layout, 1, compressed_image(f));
            }
            DbFile empty = make_file(layout, 0);
            // Pages 1 and 2 are both empty, so the requested page 2 starts and ends at the same
            // position.
            empty.pages = {{}, {}};
            expand_seed(layout_name(layout) + " empty page", layout, 2, compressed_image(empty));
            for (const BadStream& b : bad_streams(layout))
                expand_seed(layout_name(layout) + " " + b.name, layout, 1, image_with_stored(layout, b.stored),
                            db_fuzz::EXPAND_FIX_CHECKSUM);
            for (const BadStream& b : bad_compacted_pages(layout))
                expand_seed(layout_name(layout) + " " + b.name, layout, 1, image_with_stored(layout, b.stored));
            // Position tables that run backwards or span more than a page.
            DbFile two = make_file(layout, 0);
            two.pages = {sample_pages(layout, 0, 1)[1].logical, sample_pages(layout, 0, 2)[0].logical};
            Bytes image = compressed_image(two);
            Bytes backwards = image;
            // Page 1 now ends one byte before it starts, which an unsigned subtraction would turn
            // into a huge length.
            set_position(&backwards, size, 1, position(image, size, 0) - 1);
            expand_seed(layout_name(layout) + " decreasing positions", layout, 1, backwards);
            Bytes too_long = image;
            // The image grows by two pages so that the overlong range lies inside it. Otherwise
            // the read could fail at the end of the file before the length itself is judged.
            too_long.resize(too_long.size() + 2 * size);
            // Gives page 2 a stored length of one byte more than a page, 513 for a page size of
            // 512.
            set_position(&too_long, size, 2, position(image, size, 1) + size + 1);
            expand_seed(layout_name(layout) + " stored length above the page", layout, 2, too_long);
            if (checksums) {
                Bytes broken = image;
                // Changes the fourth stored byte of page 1 after its checksum was made; the
                // position table stays intact, so the read gets as far as the checksum.
                broken[position(image, size, 0) + 3] ^= 1;
                expand_seed(layout_name(layout) + " bad stored checksum", layout, 1, broken);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    // Clears the three target folders so that seeds whose names are no longer made disappear.
    // Whatever else lies in the seed folder is kept, and a folder that does not exist yet is no
    // error.
    for (const char* target : {"db_header", "db_page", "db_expand"}) fs::remove_all(g_root / target);
    header_seeds();
    page_seeds();
    expand_seeds();
    printf("%d seeds written\n", g_written);
    return 0;
}
