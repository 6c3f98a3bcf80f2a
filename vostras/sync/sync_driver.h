// The synchronisation driver: one run of the client from the entry's
// driver context. It builds the run's objects (context, database object,
// hooks, scheduler, temporary store, blob manager, upload table sets),
// refuses settings that contradict each other, then repeats
// synchronisations while the scheduler yields due groups - scan, upload,
// acknowledgement, download - with the end steps after each and the final
// line after the last. RunSynchronization itself is declared with the
// entry (sync_entry.h).
// Sources: sync_driver.cpp (the run), sync_driver_setup.cpp (the context,
// the option conflicts, leftover temporary files, the verbose word).
#pragma once
#include <cstdint>

#include "vostra9.h"

struct SyncContext;
struct SyncStatusRecord;
struct SyncStreamConnection;

// The file-name prefix of the run's temporary files.
extern const char kSyncTempPrefix[];

// The run's verbose word from the block (seven kinds).
uint32_t SyncVerboseWordOf(const SyncParms* block);

// Zeroes the context and fills it from the block: the callbacks, the
// flags, the parsed auth_parameters (6661 and 4 when they cannot be
// split), the upload file created 0600 when the upload goes to a file (3
// after its report), the stream connection's state. 0, 3 or 4.
int InitSyncContext(SyncParms* block, SyncStatusRecord* status, SyncContext* context,
                    SyncStreamConnection* connection, uint32_t verbose, uint64_t output_log_start);
// Frees what InitSyncContext made and closes the upload file.
void ReleaseSyncContext(SyncContext* context);

// Every conflicting pair of settings reported through error_callback: 0,
// or 1 when there was one.
int CheckSyncOptionConflicts(const SyncParms* block);

// Deletes the files of the temporary directory whose names begin with the
// prefix in any case; others stay.
void RemoveSyncTempFiles();
