// Compressed database files. Page 0 is stored whole; a table of 32-bit file
// positions follows it, and page i's stored bytes run from entry i - 1 to
// entry i. Equal positions mean an empty page; a page stored at full length
// is the page itself; anything shorter is the page compacted (its data area
// moved down to follow its directory) and then compressed. Pages of such a
// file are kept as expansion gives them back: no exchanged ends, no cipher
// (db_page.h), and their checksum, when the file has checksums, follows the
// stored bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/db_header.h"

// Where the position-table entry ending page i's predecessor lies: the start
// of page i's stored bytes (i >= 1).
constexpr uint64_t DbPositionEntryOffset(uint32_t page_size, uint32_t page_number) {
    return (uint64_t)page_size + 4ull * (page_number - 1);
}
// The length of page i's stored bytes from its two positions; false when the
// table runs backwards or the span is longer than a page.
[[nodiscard]] bool DbStoredPageSpan(uint32_t start, uint32_t end, uint32_t page_size, uint32_t* length);

// The first key of the literal runs; each run's key is one more.
constexpr uint8_t DbLiteralKeyStart = 173;

// Expands the stream at [input_start, input_end) of the buffer into its
// start, in place, writing no further than output_limit (the buffer holds
// both). Control bytes: 1x (two bytes) a long copy, 01 a short copy, 00 a
// run of literals keyed by a running key. False, with the output unusable,
// when the output has overtaken the input, when a copy's source does not lie
// before it, when the output would pass its limit, or when a run or a copy
// would read past the input.
[[nodiscard]] bool DbDecompress(uint8_t* buffer, size_t output_limit, size_t input_start, size_t input_end,
                                size_t* output_end);

// Rebuilds page `page_number` in place from the stored_length stored bytes at
// the start of the page buffer (file_bits: the file's number in bits 28-31,
// for an empty page), then validates it. False when the stored length is
// longer than the page, the checksum does not match, the stream is damaged,
// or the page's count and free-space offset do not fit what was expanded;
// no data area is moved before those checks.
[[nodiscard]] bool DbExpandPage(const DbPageFormat& format, uint8_t* page, uint32_t file_bits,
                                uint32_t stored_length, uint32_t page_number);

// The inverse of the data-area move, in place, for writing: the page's data
// area follows its directory and *length is what is left to compress. False
// (the page untouched) when its count and free-space offset do not fit the
// page.
[[nodiscard]] bool DbCompactPage(const DbPageFormat& format, uint8_t* page, uint32_t* length);
