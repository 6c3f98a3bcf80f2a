// Files that hold a download outside the stream: the download file, which
// stores a whole download to be applied later on another run (its header
// names the publications, the database's character set and precision, the
// table schema, the user's text, the generation numbers and the times the
// download stands between), and the restart file, which keeps the bytes of
// a buffered download that was cut off so that the next synchronisation
// continues it where it stopped. Both headers are in the host's byte order
// (little-endian here), unlike the stream.
// Sources: sync_download_file.cpp (the download file and its validation),
// sync_restart_file.cpp (the restart file and the saved restart state).
//
// Every length a file gives is checked against what the file still holds
// before it sizes an allocation or a count.
#pragma once
#include <cstddef>
#include <cstdint>

struct SyncContext;
struct SyncDatabase;
class RPInputSyncStream;

constexpr uint32_t DOWNLOAD_FILE_MAGIC = 0xBA0ADCA5;
constexpr uint16_t DOWNLOAD_FILE_VERSION = 1;
// A flag no writer sets: such a file is refused.
constexpr uint32_t DOWNLOAD_FILE_FLAG_REFUSED = 0x1;
constexpr uint32_t DOWNLOAD_FILE_FLAG_GENERATIONS = 0x2;
constexpr uint32_t RESTART_FILE_MAGIC = 0x35DFF1F7;
constexpr uint16_t RESTART_FILE_VERSION = 2;
// Where version 2 keeps the offset of the first download byte.
constexpr uint32_t RESTART_FILE_HEADER_LENGTH_AT = 10;
// Longest publication list a file may carry (names of at most 128 bytes).
constexpr uint32_t SYNC_FILE_LIST_MAX = 1u << 20;
// Room for a file name the saved state holds.
constexpr size_t SYNC_FILE_PATH_CAPACITY = 4097;

// Where a header is read from: a descriptor (from its position) or bytes in
// memory. `read` delivers exactly `count` bytes or fails; `left` tells how
// many bytes follow the position.
struct SyncFileSource {
    bool (*read)(void* data, void* out, size_t count);
    uint64_t (*left)(void* data);
    void* data;
};
// A source over a descriptor: `fd` must outlive it.
SyncFileSource SyncFileSourceOf(int* fd);
// A source over bytes in memory: `reader` must outlive it.
class ut_reader;
SyncFileSource SyncFileSourceOfBytes(ut_reader* reader);

// ---- Download file ----

// The synchronisation's publication names (the acknowledgement's list),
// separated by ",", after their 32-bit length. 0, or 1 when a write failed.
int WritePublicationList(int fd, SyncContext* context);
// The context's upload sorter's tables in their order as the table-schema
// block. 0, or 1 when a write failed or there are more than 65535 tables.
int WriteTableSchema(int fd, SyncContext* context);
// Every header field up to the download, from the file's position: 0, or 1
// after message 11289. *next_time_at gets the offset of the
// next-last-download-time field, written as zeros.
int WriteDownloadFileHeader(int fd, SyncContext* context, SyncDatabase* db, int64_t* next_time_at);

// Opens the block's apply_download_file and reads its start (magic,
// version, publication list, kept as the acknowledgement record's
// file_publications): 0 with the descriptor in *fd, or 1 after its message
// (the descriptor closed, *fd -1).
int OpenDownloadFile(int* fd, SyncContext* context);
// The rest of the header up to the download: flags, character set and
// precision against the database's, the table schema through the stored
// schema check (which takes the file's table order into the context's
// upload sorter, a TableSortDummy), user data, generation numbers and the
// two times, all into the acknowledgement record. 0, or 1 after its
// message.
int ReadDownloadFileHeader(int fd, SyncContext* context);
// The same two steps over any source.
int ReadDownloadFileStart(SyncContext* context, const SyncFileSource& source);
int ReadDownloadFileRest(SyncContext* context, const SyncFileSource& source);

// Whether the file may be applied to this database: 0 to apply, 1 refused
// after its messages. Reads the acknowledgement record (the file's fields
// and the download header's base time) and the database's records.
int ValidateDownloadFile(SyncContext* context);
// 1 when no record of the site has an unconfirmed upload or an upload
// later than the file's creation; else 0 after its messages.
int CheckDownloadFileUploads(SyncContext* context);

// ---- Restart file ----

// A cut-off buffered download kept for the next synchronisation: appended
// to the open restart file when this one continued a download, else a new
// restart file under a fresh temporary name with the received bytes and
// the saved state (df, di) naming it. 0, or 1 after its message.
int KeepPartialDownload(SyncContext* context, RPInputSyncStream* input);
// The version-2 header at the file's start, its length written into place,
// the position left at the end. 0, or 1 when a write failed.
int WriteRestartFileHeader(SyncContext* context, int fd);
// The saved restart file checked for this synchronisation: 0 with the file
// open as the context's restart file, positioned at its table-schema block,
// and the download bytes it holds in *held; or 1 after its message, with
// the restart state discarded.
int OpenRestartFile(SyncContext* context, uint64_t* held);
// The download bytes the open restart file holds from its position (past
// its table schema, once the schema check read it): 1, or 0 when the file
// cannot be read. A version-1 file names no header length: it counts 0 and
// its bytes are cut off, so that the server's whole resend is read once.
int RestartFileHeldBytes(SyncContext* context, uint64_t* bytes);
// The checks of OpenRestartFile over any source whose whole length is
// `length`, reading from its start: 0 with *held and *restart_id, or 1
// after the message.
int CheckRestartFileHeader(SyncContext* context, const SyncFileSource& source, uint64_t length, uint32_t saved_id,
                           uint64_t* held, uint32_t* restart_id, uint16_t* version = nullptr);
// Closes the context's restart file, deletes it (13830 with its name under
// the minimal verbose bit), clears df and di of the site (the
// acknowledgement's site user; the given site in the second form) and
// marks the download as not continued. Without an open restart file the
// file the saved state names goes.
void DiscardRestartState(SyncContext* context);
void DiscardRestartStateOf(SyncContext* context, const char* site);
// Closes the context's restart file and frees what the steps above made of
// it; the saved state stays.
void CloseRestartFile(SyncContext* context);
