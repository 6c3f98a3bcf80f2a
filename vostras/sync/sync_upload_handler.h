// The synchronisation client's side of the log scan: SyncUploadHandler, its
// table of the 46 log operations, which writes one operation record per
// row change of a synchronised table into the connection's statement
// stream and replays a connection's records at the end of each of its
// transactions to the scan's statement callback; and the data half of that
// callback, which stores each record into the upload row stores of the
// groups whose publications it concerns (sync_replay.cpp).
//
// The scan's parameters carry the SyncContext (sync_scan_context.h) as the
// statement callback's data, the replay callback SyncStatementCallback, the
// resolve object whose table and column records point at the article
// tables and columns (sync_article.h), and the run's temporary store, whose
// skip setting leaves trigger actions out.
//
// Operation record (type 3, value the table id, machine byte order): a
// merge-only byte, the op's 64-bit offset, per non-empty list its
// operation code, a 32-bit count and the 32-bit publication ids, the byte
// 23, then the operation data of upload_row_store.h. A skipped op is an
// empty record of type 27.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/logscan/log_op_handler.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/temp_store.h"

extern const LogOpHandler SyncUploadHandler;

// Record types in the statement stream.
constexpr uint8_t SYNC_RECORD_END = 1;
constexpr uint8_t SYNC_RECORD_OPERATION = 3;
constexpr uint8_t SYNC_RECORD_SKIPPED = 27;
constexpr uint8_t SYNC_RECORD_RESOLVE_BEGIN = 29;
constexpr uint8_t SYNC_RECORD_RESOLVE_END = 30;
constexpr uint8_t SYNC_LIST_END = 23;

// The static buffer a row's operation data is written in when it fits.
constexpr uint32_t SYNC_IMAGE_BUFFER = 31744;
// Long columns of an update's after image that share the before image's
// blob; further unchanged ones are copied again.
constexpr uint32_t SYNC_SHARED_LONG_COLUMNS = 16;

// The statement callback of the scan: data records (type 3) are stored
// (SyncReplayData), end records are the upload writer's and accepted,
// anything else accepted. The record's length when consumed, -1 on
// cancellation or when memory is short.
int SyncStatementCallback(void* context, void* extra, TempRecordInfo* record);
// The data half: one piece of a type-3 record.
int SyncReplayData(SyncContext* context, TempRecordInfo* record);
// Gathers a record the replay hands over in pieces in the context's
// reassembly buffer: 1 with the whole record in bytes/length (the piece
// itself when it came whole), 0 while pieces are still to come, -1 when
// memory is short.
int SyncReassemble(SyncContext* context, const TempRecordInfo* record, const uint8_t** bytes, uint32_t* length);
// One whole record: 1 stored (or nothing to store), 0 a malformed record,
// -1 a scan error set in context->scan_error.
int ReplayTransactionRecord(const uint8_t* record, SyncContext* context, uint32_t length, uint32_t table_id,
                            uint64_t end_offset);

// The owner and table an ALTER TABLE statement names, as spans of the text.
struct SyncAlterTarget {
    const char* owner;  // null: none given
    uint32_t owner_length;
    const char* name;
    uint32_t name_length;
};
// Skips blanks (and bytes 9 to 13), "--" and "//" line comments and
// "/* */" comments, then wants "alter table" in lower case and reads the
// optional owner and the table, either in double quotes. Reads only within
// the text. False when the text is no ALTER TABLE of a table.
bool SyncParseAlterTable(const char* text, size_t length, SyncAlterTarget* target);

// The open-transaction list: how many connections have a transaction open
// (tests and the scan-end check).
uint32_t SyncOpenTransactionCount();
