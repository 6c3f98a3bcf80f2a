// Pages of a database file between disk and memory. On disk a page carries
// its checksum in its last 4 bytes (when the file asks for checksums), has
// bytes 0-5 exchanged with the 6 bytes before the checksum, and the cipher's
// region encrypted; page 0, the file header, is only checksummed. Reading
// undoes this and may check the page's structure; writing does it. The file's
// settings come from db_header.h; compressed files keep their pages
// differently (db_compress.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/db_header.h"

// Diagnostic notes of the page rules. The library sends them to a hook
// that does nothing; a test may watch them.
enum DbNote : int {
    DB_NOTE_CHECKSUM_FAILURE = 1,       // page number
    DB_NOTE_READ_WITHOUT_KEY = 2,       // page number
    DB_NOTE_WRITE_WITHOUT_KEY = 3,      // page number
    DB_NOTE_TABLE_COUNT = 4,
    DB_NOTE_FREE_LIST_COUNT = 5,
    DB_NOTE_ROW_OFFSET = 6,             // page number, row index
    DB_NOTE_DECOMPRESSION = 7,
};
constexpr int DbNoteSeverity = 1;
// The note's text, its numbers as printf arguments.
const char* DbNoteText(DbNote note);
using DbNoteHook = void (*)(int severity, DbNote note, uint32_t first, uint32_t second);
// Null puts back the hook that does nothing.
void DbSetNoteHook(DbNoteHook hook);
void DbRaiseNote(DbNote note, uint32_t first = 0, uint32_t second = 0);

// Exchanges bytes 0-5 with the 6 bytes that end where the checksum begins.
void DbSwapPageEnds(uint8_t* page, size_t page_size, size_t checksum_size);
// The last 4 bytes of `length` against the checksum of those before them.
[[nodiscard]] bool DbChecksumMatches(const uint8_t* bytes, size_t length);
void DbStoreChecksum(uint8_t* bytes, size_t length);

// The cipher's region of a page: its start and length.
void DbCipherRegion(const DbPageFormat& format, size_t* start, size_t* length);

enum class DbPageUse { read, write };
// The structure of a data page. Free-list and table pages: false for a
// free-space offset past the usable size or a count that the offset cannot
// hold. Table pages on reading: false for a row offset that points past the
// page, checked after a bad count only when tolerant. Index pages on
// reading: the free-space offset is set again from the index header. Other
// types are sound.
[[nodiscard]] bool DbValidatePage(const DbPageFormat& format, uint8_t* page, uint32_t page_number, DbPageUse use,
                                  bool tolerant);

// A page as read from disk, in place, into its form in memory: false when
// its checksum does not match (a tolerant read goes on), when an encrypted
// page has no cipher, or when validation finds it unsound.
[[nodiscard]] bool DbFinishPageRead(const DbPageFormat& format, uint8_t* page, uint32_t page_number, bool validate,
                                    bool tolerant);
// A page in memory, in place, into its form on disk. False when an encrypted
// file has no cipher (the page is then left as it is: it must not be
// written), or when validation finds it unsound (it is made ready anyway).
[[nodiscard]] bool DbPreparePageWrite(const DbPageFormat& format, uint8_t* page, uint32_t page_number,
                                      bool validate);
