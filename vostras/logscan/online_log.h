// The online log of a running database read through the server's backup
// requests (db_backup): its file information, its header page attached as
// a log header and checked, its pages one by one, the end of the read; and
// what the log set needs of the database behind it, read over the same
// connection with the tools' statements: whether it has a log at all, its
// settings for the scan, its log folders, its redo position, its options
// for deleting old logs, the audit record and the log controls.
#pragma once
#include <cstdint>

#include "tamso9.h"
#include "vostras/logscan/log_scan.h"

struct ScanOnlineLog {
    SQLCA* ca = nullptr;            // the caller's, connected
    SQLDA* page_sqlda = nullptr;    // one 528 variable over page_buffer
    uint8_t* page_buffer = nullptr; // the 12-byte head and one page
    int16_t page_indicator = 0;
    uint32_t page_size = 0;
    uint32_t alt_done = 0;
    uint64_t redo_distance = 0;
    uint64_t end_offset = UINT64_MAX;  // the redo position taken at open; all ones unknown
    DBFileState state{};
    bool attached = false;
    uint8_t* header_page = nullptr;
};

// A page size the server may give: a power of two larger than any page
// header, no larger than the page access takes.
bool OnlineLogPageSizeValid(uint32_t page_size);

// File information (100), the page buffer, the header page (101, file -2,
// page 0) attached with the scan's key and checked, the server's offsets
// stored into the state: 0, 1 (reported), 4 out of memory, -102 the log is
// gone. On failure what was made is released.
int OnlineLogStart(LogScan* scan, ScanOnlineLog* log);
// Page n (operation 101, or 105 from the alternative-read threshold on): 1
// copied, 3 no such page yet, 2 the log is gone (5522), 4 the alternative
// read is spent, 0 another failure (reported).
int ReadOnlineLogPage(LogScan* scan, ScanOnlineLog* log, uint8_t* page, uint32_t page_number, uint32_t length);
// Ends an opened read (103) and releases the page access and the buffers;
// the connection stays the caller's.
void OnlineLogFinish(ScanOnlineLog* log);

// ---- The database behind the online log ----
// Each statement is prepared for one run and selected into a one-variable
// SQLDA on the record's connection; options are the connection's own values.

// Over the connected record: a database whose store the scan must refuse
// (5638) or that keeps no log (9821) is refused before any backup request;
// then OnlineLogStart; then the scan's settings from the database (verify
// threshold, long-value threshold, character-set table) and the redo
// position. A scan status; on failure what was made is released (the
// connection stays).
int OnlineLogOpenOver(LogScan* scan, ScanOnlineLog* log);
// Ends the read (OnlineLogFinish) and frees the scan's character-set table.
void OnlineLogClose(LogScan* scan, ScanOnlineLog* log);

// The property CurrentRedoPos; 0 when NULL or not readable.
uint64_t GetCurrentRedoPos(ScanOnlineLog* log);
// 1 with the folder of the property LogName (LogMirrorName) up to and with
// its last "/" ("" for a bare file name) in a zero-filled 4096-byte buffer;
// 0 when the property is NULL, or cannot be read whole.
int GetOnlineLogDirectory(ScanOnlineLog* log, char* out);
int GetOnlineMirrorDirectory(ScanOnlineLog* log, char* out);
// The options Delete_old_logs (not beginning with "off"; "delay") and
// Keep_old_mirror_logs (not "on"), any case; 0 when not readable.
int IsDeleteOldLogsOn(ScanOnlineLog* log);
int IsDeleteOldLogsDelayed(ScanOnlineLog* log);
int IsKeepOldMirrorLogsOff(ScanOnlineLog* log);
// The audit record with the activity text as its tool name (tool_sql.h):
// 0 when the process has no login name, else 1.
int WriteOnlineLogAudit(const char* activity_text, ScanOnlineLog* log);
// A log control (102, 112, 113, 114) with the offset's high word first: 0
// when the server answered 0, else 1.
int SendOnlineLogControl(ScanOnlineLog* log, uint32_t operation, uint32_t offset_low, uint32_t offset_high);

// ---- The log set's online sides ----

// Over a connection the caller made and keeps: OnlineLogOpenOver and
// OnlineLogClose, the database read over that connection. Freed with
// delete.
LogOnlineSide* NewConnectedOnlineSide(SQLCA* connected);

// With a connection of its own: on a private SQLCA it connects with the
// scan's connection string under the scan's connection name ("scan" when
// none; the string's own name put back), takes the string's DatabaseKey as
// the scan's key when the scan has none, and opens over it; closing ends the
// read, disconnects by name and ends the SQLCA. Every failure of an open
// releases what was made. Freed with delete.
LogOnlineSide* NewOwnOnlineSide();
