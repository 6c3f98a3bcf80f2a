// Database-file fixtures for tests, fuzz seeds and benchmarks: the stand-in
// server's writer (outside/engine/engine_dbfile.h) behind std::vector, a set
// of sample pages of every type, and the damage the readers must survive
// (headers, checksums, counts and offsets, short files, position tables and
// compression streams that break their bounds), and files of the newer
// layout that the stand-in tool-support provider reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "outside/engine/engine_dbfile.h"

namespace dbfile_fixture {

using Bytes = std::vector<uint8_t>;

constexpr const char* kKey = "correct horse battery";

// A layout with a consistent flags word (bit 0 exactly for a cipher) and,
// for AES, the key of `key`.
a_dbfile_layout make_layout(uint32_t page_size, bool checksums, e_dbfile_cipher cipher, const char* key = kKey,
                            uint32_t flags_word = 0x00350100u);
const char* cipher_name(e_dbfile_cipher cipher);

// Deterministic bytes: random, or random words repeated so they compress.
Bytes noise(size_t n, uint32_t seed);
Bytes repetitive(size_t n, uint32_t seed);

// ---- Logical pages ----

Bytes build_page(const a_dbfile_layout& layout, const a_dbfile_page_plan& plan);
Bytes free_list_page(const a_dbfile_layout& layout, uint32_t page_word, uint16_t entries, const Bytes& data);
Bytes table_page(const a_dbfile_layout& layout, uint32_t page_word, const std::vector<Bytes>& rows);
enum class IndexForm { narrow, wide, compact_narrow, compact_wide };
const char* index_form_name(IndexForm form);
// An index page of `count` entries with random directory bytes; wide pages
// record their free-space offset in the form the capability block says.
Bytes index_page(const a_dbfile_layout& layout, uint32_t page_word, IndexForm form, uint16_t count, const Bytes& data,
                 bool offset16 = false);
Bytes value_page(const a_dbfile_layout& layout, uint32_t page_word, uint32_t value);
Bytes log_page(const a_dbfile_layout& layout, uint32_t page_number, const Bytes& payload);
Bytes chain_page(const a_dbfile_layout& layout, uint32_t page_word, uint32_t value, uint32_t follow);
Bytes names_page(const a_dbfile_layout& layout, uint32_t page_word, const char* log_name, const char* mirror);
Bytes empty_page(const a_dbfile_layout& layout, uint32_t page_word);

struct SamplePage {
    std::string name;
    Bytes logical;
};
// One page of each type and form, as page `page_number` of the file whose
// page 0 has `file_bits`: free list, table (rows that compress and rows that
// do not), index of the four forms, a value page, a page of an unlisted type,
// a full table page of noise (stored whole when compressed).
std::vector<SamplePage> sample_pages(const a_dbfile_layout& layout, uint32_t file_bits, uint32_t page_number,
                                     bool offset16 = false);

// ---- Stored forms ----

Bytes header_page(const a_dbfile_header& header, const a_dbfile_layout& layout);
Bytes disk_page(const a_dbfile_layout& layout, uint32_t page_number, const Bytes& logical);
// The stored bytes of a page in a compressed file (checksum included).
Bytes stored_page(const a_dbfile_layout& layout, const Bytes& logical);

// A whole file: a header and logical pages 1..n (an empty vector for a page
// stored as nothing in a compressed file, an empty table page in a plain one).
struct DbFile {
    a_dbfile_header header;
    a_dbfile_layout layout;
    std::vector<Bytes> pages;
};
// A file of the layout with page 0's page word and a version.
DbFile make_file(const a_dbfile_layout& layout, uint32_t page_word, uint16_t version = 41);
Bytes plain_image(const DbFile& file);
// Sets the version word's compressed bit itself.
Bytes compressed_image(DbFile file);

// A write file: page 0 names its database; a chain of value pages from page
// 1 (each link's value and the page it leads to) leads to the current
// header, a file header of the database on the page after the chain. That
// header holds the log name, or with a mirror given, capability 0x40 and at
// 50 the number of the names page that follows it.
struct ChainLink {
    uint32_t value, follow;
};
DbFile write_file(const a_dbfile_layout& layout, const char* database, const std::vector<ChainLink>& chain,
                  const char* log_name, const char* mirror = nullptr);

// ---- Compressed files: positions and spans ----

uint32_t position(const Bytes& image, uint32_t page_size, uint32_t entry);
void set_position(Bytes* image, uint32_t page_size, uint32_t entry, uint32_t value);
// Page i's stored bytes from a compressed image (the span between its two
// positions, which must be sound).
Bytes stored_bytes(const Bytes& image, uint32_t page_size, uint32_t page_number);

// ---- Damage ----

void put_u16(Bytes* bytes, size_t at, uint16_t value);
void put_u32(Bytes* bytes, size_t at, uint32_t value);
uint16_t get_u16(const Bytes& bytes, size_t at);
uint32_t get_u32(const Bytes& bytes, size_t at);
// The checksum of the page's bytes stored again (after a change made on
// purpose, so that only the change is seen).
void restore_checksum(Bytes* page);
// Flips one bit of page n of a plain image (its checksum then fails).
void break_checksum(Bytes* image, uint32_t page_size, uint32_t page_number);

// Compression streams that break their bounds, each of a page of the layout
// (stored bytes, checksum included when the layout has one): a copy from
// before the page's start, a literal run past the input's end, a long copy
// past the page's end, a copy token cut after its first byte, a copy of
// distance 0, and a stream whose output overtakes its input.
struct BadStream {
    std::string name;
    Bytes stored;
};
std::vector<BadStream> bad_streams(const a_dbfile_layout& layout);
// A stored page whose stream expands to the page's compacted form with the
// header's count or free-space offset changed (the data area would move
// outside the page): each must be refused before anything moves.
std::vector<BadStream> bad_compacted_pages(const a_dbfile_layout& layout);
// Wraps a stream (no checksum) as stored bytes of the layout.
Bytes as_stored(const a_dbfile_layout& layout, const Bytes& stream);

// ---- Files on disk ----

void write_bytes(const std::string& path, const Bytes& bytes);

// ---- The newer layout ----

// A file of the newer layout: the header and logical pages 1..n (empty: a
// page of zeros with its page word).
struct NewerFile {
    a_dbfile_newer_header header;
    uint32_t page_size = 4096;
    bool checksums = false;
    std::vector<Bytes> pages;
};
NewerFile make_newer_file(uint32_t page_size, uint32_t page_word, bool checksums = false, uint16_t version = 1003);
Bytes newer_image(const NewerFile& file);
Bytes newer_page(uint32_t page_size, uint32_t page_word, uint8_t byte4, uint16_t count, uint16_t free_offset,
                 const Bytes& content);
// Log page n: the bytes in use (its header of 24 included) at 8.
Bytes newer_log_page(uint32_t page_size, uint32_t page_number, const Bytes& payload);
// A current-header chain page: 1 on the last at 24, the page it leads to at 28.
Bytes newer_chain_page(uint32_t page_size, uint32_t page_word, uint32_t value, uint32_t follow);
Bytes newer_names_page(uint32_t page_size, uint32_t page_word, const char* log_name, const char* mirror);
// A table page of rows, its directory after the header counted from byte 24.
Bytes newer_table_page(uint32_t page_size, uint32_t page_word, const std::vector<Bytes>& rows);

}  // namespace dbfile_fixture
