// A database's dbspace files checked when it starts. Each dbspace the side
// store's SYSFILE lists (file_id above 0, with a file name; a name without
// a folder lies in the database file's folder) must be there and carry the
// database's stamp in its header (H1), as CREATE DBSPACE wrote it: a file
// missing, or one of another database (an old dbspace left at a name a
// rebuilt database's dbspace was meant to take), keeps the database from
// starting, named, instead of letting it run on files that are not its.
#pragma once
#include <cstddef>
#include <cstdint>

// True when every dbspace file of the database file `real` (absolute) is
// there with `stamp`; false with the file's path in `file` and the reason
// in `why`. A database without a side store or without dbspaces passes.
bool engine_dbspaces_check(const char* real, uint32_t stamp, char* file, size_t file_size, char* why,
                           size_t why_size);
