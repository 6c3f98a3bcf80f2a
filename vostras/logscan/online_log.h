// The online log of a running database read through the server's backup
// requests (db_backup): its file information, its header page attached as
// a log header and checked, its pages one by one, the end of the read. The
// connection is the caller's (made on the record's own SQLCA); reading the
// database's properties and options over it belongs to the tools' SQL
// layer.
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
// Ends the read (103) and releases the page access and the buffers; the
// connection stays the caller's.
void OnlineLogFinish(ScanOnlineLog* log);

// The log set's online side over a connection the caller made and keeps:
// the header, pages and controls through the server. What needs the
// database's properties and options (its log directories, its current end,
// the deletion options) reads as not known. Freed with delete.
LogOnlineSide* NewConnectedOnlineSide(SQLCA* connected);

// The log set's online side with a connection of its own: on a private
// SQLCA it connects with the scan's connection string under the scan's
// connection name ("scan" when none; the string's own name put back), takes
// the string's DatabaseKey as the scan's key when the scan has none, and
// starts the read; closing ends the read, disconnects by name and ends the
// SQLCA. Every failure of an open releases what was made. What needs the
// database's properties and options reads as not known. Freed with delete.
LogOnlineSide* NewOwnOnlineSide();
