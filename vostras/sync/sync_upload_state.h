// The inside of SyncUploadHandler (sync_upload_handler.h): the handler
// state a scan's open makes, the per-connection states, the process-wide
// list of connections with an open transaction and the publication lists
// an operation is recorded with. sync_upload_handler.cpp holds the table
// and the transaction ends, sync_upload_record.cpp the row operations.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/logscan/log_op_handler.h"
#include "vostras/logscan/schema_dict.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/temp_row_store.h"
#include "vostras/temp_store.h"

// A connection's node in the open-transaction list, with the bytes its
// open transaction will add to the upload.
struct SyncPendingNode {
    SyncPendingNode* prev;
    SyncPendingNode* next;
    uint64_t count;
    bool listed;
};

enum : uint8_t {
    SYNC_CONNECTION_SKIP_DELETES = 0x01,  // set by the synchronization op
    SYNC_CONNECTION_NO_DDL_CHECK = 0x02,  // set by a generic op
};

struct SyncConnectionState {
    // Every state the handler made, so that close frees those whose
    // connections never ended.
    SyncConnectionState* prev_made;
    SyncConnectionState* next_made;
    uint8_t flags;
    uint32_t word;
    char* text1;  // the last generic op's texts
    char* text2;
    char* user;   // the connecting user
    uint32_t user_length;
    SyncPendingNode pending;
    // The blobs each unit (op) of the stream's records took a reference
    // to, so that an undo gives back what the records it removes held.
    uint32_t* unit_starts;  // index of each unit's first blob
    uint32_t unit_count;
    uint32_t unit_capacity;
    TempRowPosition* unit_blobs;
    uint32_t blob_count;
    uint32_t blob_capacity;
};

struct SyncHandlerState {
    TempReplayCallback statement;
    void* statement_data;
    SyncContext* context;
    ToolMessageCallback error;
    ToolMessageCallback message;
    uint8_t scan_flags;
    uint64_t start_offset;
    SyncConnectionState* current;
    SyncConnectionState* made;  // list head
    TempStream* stream;
    uint32_t connection;
    char connection_name[16];
    uint64_t op_offset;
    uint32_t increment;
    uint64_t accumulated;
    SchemaDict* dict;
};

namespace sync_upload {

inline SyncHandlerState* state_of(LogHandlerState state) { return static_cast<SyncHandlerState*>(state); }

// The open-transaction list.
void list_pending(SyncPendingNode* node);
// Out of the list: its count (0 when it was not listed).
uint64_t unlist_pending(SyncPendingNode* node);
void clear_pending();

// The units of the connection's records and their blobs.
void push_unit(SyncHandlerState* s);
void note_blob(SyncHandlerState* s, TempRowPosition position);
// Releases the blobs of the last n units (all of them when fewer).
void undo_units(SyncHandlerState* s, uint32_t n);
void forget_units(SyncConnectionState* c);

// The row operations (sync_upload_record.cpp).
void insertRow(LogHandlerState state, int included, uint64_t offset);
void updateRow(LogHandlerState state, int move, int resolve, int included, uint64_t offset);
void deleteRow(LogHandlerState state, int included, uint64_t offset);
// One skipped record (type 27) as a unit of its own.
void writeSkipped(SyncHandlerState* s);

// The report of an altered table with pending changes (8996 after a
// rescan, else 10737 and a rescan requested).
void reportAltered(SyncContext* context, const char* table, uint64_t offset);

}  // namespace sync_upload
