// A database's store found again under another name. The tools swap a
// rebuilt database in by renaming its file over the old one, and know
// nothing of the SQLite store and side store beside it (engine_database_file.h):
// after the swap the file at the old name carries the new stamp while its
// store is still the old one, and the rebuilt data lies in the store named
// after the file's former name. Before a start replaces a store of another
// stamp by an empty one, it looks in the file's folder for an orphaned store
// (no file of its name beside it) of the file's stamp and renames it, with
// its side store, over the stale ones.
#pragma once
#include <cstddef>
#include <cstdint>

// The stamp a SQLite file's header holds as user_version, read as bytes
// (the file is never opened as a database); false for a file that is no
// SQLite file or cannot be read.
[[nodiscard]] bool engine_store_stamp(const char* path, uint32_t* stamp);
// The same from the first bytes of such a file (its header, 100 bytes).
[[nodiscard]] bool engine_store_stamp_of(const uint8_t* head, size_t length, uint32_t* stamp);

// When the file's store is not of `stamp`, takes over an orphaned store of
// that stamp from the file's folder: its side store first, then the store
// itself, each renamed over the file's (their journals go along, the stale
// ones are removed). True with the store's former path in `from` when one
// was taken; false when none was found or a rename failed (the file then
// gets an empty store as before).
bool engine_store_take_over(const char* file, uint32_t stamp, char* from, size_t from_size);
