// The stand-in server's reading of files in the tools' page format, the way
// back through what its writer (engine_dbfile.h) does: page 0's fields, the
// layout they give (page size, checksums, cipher and key), a page's logical
// form from its stored one (checksum, the swapped ends, scramble or AES),
// and a compressed file's pages expanded. It serves the server's own
// databases (their header, names page and property page) and the statements
// that copy a database page by page (compress, expand). Like the writer it
// is written from the format on the server's side and shares no code with
// the tools' readers. Files come from disk and may be damaged: every length
// and position is checked before it is used.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/engine/engine_dbfile.h"

// Page 0's fields (the inverse of dbfile_header_page); false for fewer
// than 360 bytes. The names at 46 are read as a name (log_name, cut at 41
// bytes) and as a page number (log_names_page) alike.
[[nodiscard]] bool dbfile_parse_header(const uint8_t* page0, size_t length, a_dbfile_header* header);

// What stands in the way of reading a file's pages.
enum class e_dbfile_open {
    ok,
    not_format,  // no header of the format: a wrong page word, signature, version or page size
    no_key,      // an AES file and no key given
    wrong_key,   // the key check failed
    failed,      // the cipher could not be built
};

// The layout of the file the header describes, with the key of an AES file
// (ignored by other files).
[[nodiscard]] e_dbfile_open dbfile_layout_of(const a_dbfile_header& header, const char* key,
                                             a_dbfile_layout* layout);

// The scramble's decrypting direction over n bytes with key m (the inverse
// of dbfile_scramble), and AES-128-CBC decryption with the format's
// initialisation value.
void dbfile_unscramble(uint8_t* bytes, size_t n, uint32_t m);
[[nodiscard]] bool dbfile_aes_decrypt(const uint8_t key[16], uint32_t parameter, uint8_t* data, size_t length);

// Page n's logical form from its disk form (page 0: copied); false when its
// checksum fails or the cipher cannot run.
[[nodiscard]] bool dbfile_logical_page(const a_dbfile_layout& layout, uint32_t page_number, const uint8_t* disk,
                                       uint8_t* logical);

// A compressed file's stored page expanded into its logical form (an empty
// stored page: the empty table page of that page word); false when the
// stored bytes do not expand into a page of the layout.
[[nodiscard]] bool dbfile_expand_page(const a_dbfile_layout& layout, uint32_t page_word, const uint8_t* stored,
                                      size_t length, uint8_t* logical);

// A whole file read into memory, its header parsed and its layout known:
// pages by number in their logical form.
class c_dbfile_image : public c_utils_base {
public:
    c_dbfile_image() = default;
    ~c_dbfile_image() = default;
    c_dbfile_image(const c_dbfile_image&) = delete;
    c_dbfile_image& operator=(const c_dbfile_image&) = delete;

    // Reads the file; `key` for an AES file (may be null). Files larger than
    // the buffer's limit are refused as not_format.
    [[nodiscard]] e_dbfile_open load(const char* path, const char* key);
    const a_dbfile_header& header() const { return header_; }
    const a_dbfile_layout& layout() const { return layout_; }
    bool compressed() const { return (header_.version_word & 0x8000u) != 0; }
    // Page 0 as it lies on disk.
    const uint8_t* disk_header() const { return bytes_.data(); }
    // Pages after page 0.
    uint32_t page_count() const { return pages_; }
    // Page n (1..page_count) in its logical form into `page` (page_size
    // bytes); false when it cannot be read (also for an AES file loaded
    // without its key).
    [[nodiscard]] bool page(uint32_t n, uint8_t* page) const;

private:
    c_engine_buf bytes_;
    a_dbfile_header header_;
    a_dbfile_layout layout_;
    uint32_t pages_ = 0;
    bool readable_ = false;
};
