// The end of an in-place rebuild: the new database, made beside the old one
// under the old names with "R" appended, takes the old names. The swap must
// lose nothing when the process dies at any point of it, so it runs in two
// halves. The first touches nothing of the old database: the new one is
// stopped, its dbspaces renamed in its catalogue, the old log's end offset
// read, the log names recorded in the new file while it still has its R
// name (they are relative, so they read alike after the rename), and the new
// files and their folders synced. A failure there leaves the old database as
// it was. The second replaces each old file by renaming the new one over it,
// the old log moved aside (or deleted) right before the main file. Every
// delete and rename is checked and reported with the file and the system's
// error text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"

struct UnloadContext;

// The in-place swap, names in the client charset (a null or empty log or
// mirror: none). The target's dbspaces are renamed to their final names
// (an SQL failure raises the trap), both databases stopped and both
// connections destroyed, then the files swapped (SwapDatabaseFiles). 1 on
// success; 0 with the context's status set to 1 after a report. A failure
// before both databases are stopped leaves the connections to the caller's
// cleanup; a later one leaves the files as the swap left them.
[[nodiscard]] int ReplaceDatabaseFiles(UnloadContext* context, const char* old_file, const char* new_file,
                                       const char* old_log, const char* new_log, const char* old_mirror,
                                       const char* new_mirror);

// The end offset of the transaction log (opened with the key, or null) as a
// zero-padded decimal of at least 10 digits (FormatUInt64) into `text` of
// UINT64_TEXT_SIZE bytes: 1, or 0 after a report through the callback.
[[nodiscard]] int ReadLogEndOffset(ToolMessageCallback error_callback, const char* log_file, char* text,
                                   const char* key);

// What the file half of the swap works on, every name as the process opens
// it. The new file's dbspaces are already recorded at their final paths;
// each new version lies at its final path with "R" appended.
struct DatabaseSwap {
    const char* old_file = nullptr;
    const char* new_file = nullptr;
    const char* old_log = nullptr;  // null or empty: none, for each of the four
    const char* new_log = nullptr;
    const char* old_mirror = nullptr;
    const char* new_mirror = nullptr;
    const char* const* dbspaces = nullptr;  // final paths
    size_t dbspace_count = 0;
    // Where a replicating database's old log goes (.olg to .olz); null or
    // empty: the old log's own folder.
    const char* server_directory = nullptr;
    const char* key = nullptr;
    bool replicating = false;
    ToolMessageCallback error_callback = nullptr;
};

// The file half of the swap, for databases already stopped: 1, or 0 after a
// report. Before the first change to the old database it fails with nothing
// swapped when the old log's end offset cannot be read (replicating), every
// name from .olg to .olz is taken, the log names cannot be recorded in the
// new file, or the new files cannot be synced.
[[nodiscard]] int SwapDatabaseFiles(const DatabaseSwap& swap);

// Test seams, in effect until changed. The process ends with
// _exit(exit_status) on reaching step `step` of the swap (from 1; 0: never);
// each step is one file change or the end of one check before them. The
// n-th delete or rename of the swap (from 1; 0: none) fails with `error`
// instead of being done.
void SetSwapExitStepForTests(int step, int exit_status);
void SetSwapFailureForTests(int operation, int error);
