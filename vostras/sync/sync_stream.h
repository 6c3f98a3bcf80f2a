// The synchronisation client's way to its server: an outside stream library
// (libqorm<kind>9.so) chosen by the CommunicationType keyword and bound by
// its nineteen entry points, the parameter list it is given (parsed from the
// CommunicationAddress text), a security library layered over a base stream
// on request, the connect with its retry hook, chunked writes of the upload,
// the ends of reads and writes, the download acknowledgement with the tail
// of the output log, the server's message text, the library's error records
// as messages, and two record writers the upload writer uses.
// Sources: sync_stream.cpp (binding, parameters, error texts) and
// sync_stream_io.cpp (connecting and the byte traffic).
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_datetime.h"
#include "vostra9.h"

class UTMsgCatalog;
struct SyncContext;
struct SyncDatabase;

extern "C" {

// ---- What the stream libraries see ----

struct StreamErrorInfo {
    uint16_t stream_type;
    uint16_t context;
    uint16_t code;
    uint16_t reserved;
    uint32_t system_code;
    char* parameter;
    size_t capacity;  // of parameter, in bytes
};

struct StreamParm {
    char* name;
    char* value;
    uint32_t flags;
    StreamParm* next;
};
struct StreamParmList {
    StreamParm* first;
    StreamParm* last;
    uint32_t count;
};

using SyncStreamRegisterFn = void* (*)(StreamErrorInfo*);
using SyncStreamUnregisterFn = void (*)(void*);
using SyncStreamGetErrorInfoFn = StreamErrorInfo* (*)(void* stream, void* connection);
using SyncStreamCreateFn = void* (*)(StreamErrorInfo*, StreamParmList*);
struct SyncStreamEntries;
using SyncStreamCreateWithSubStreamFn = void* (*)(StreamErrorInfo*, StreamParmList* base, const SyncStreamEntries*,
                                                  StreamParmList* own);
using SyncStreamDestroyFn = void (*)(void*);
using SyncStreamOpenFn = void* (*)(StreamErrorInfo*, void* stream);
using SyncStreamCloseFn = void (*)(void*);
using SyncStreamReadBytesFn = uint16_t (*)(void* connection, void* buffer, uint16_t count);
using SyncStreamWriteBytesFn = uint16_t (*)(void* connection, const void* bytes, uint16_t count);
using SyncStreamEndFn = int (*)(void* connection);
using SyncStreamGetFlagsFn = uint32_t (*)(void* connection);
using SyncStreamGetValueFn = int (*)(void* connection, const char* name, char* buffer, uint32_t capacity);
using SyncStreamStatsFn = void* (*)(void*);

// The entry points from SyncStreamRegister on: what a layered library is
// given of its sub-stream.
struct SyncStreamEntries {
    SyncStreamRegisterFn Register;
    SyncStreamUnregisterFn Unregister;
    SyncStreamGetErrorInfoFn GetErrorInfo;
    SyncStreamCreateFn Create;
    SyncStreamCreateWithSubStreamFn CreateWithSubStream;
    SyncStreamDestroyFn Destroy;
    SyncStreamOpenFn Open;
    SyncStreamCloseFn Close;
    SyncStreamReadBytesFn ReadBytes;
    SyncStreamWriteBytesFn WriteBytes;
    SyncStreamEndFn EndWrite;
    SyncStreamEndFn EndRead;
    SyncStreamGetFlagsFn GetFlags;
    SyncStreamEndFn Flush;
    SyncStreamEndFn Yield;
    SyncStreamEndFn SoftShutdown;
    SyncStreamGetValueFn GetValue;
    SyncStreamStatsFn StatsInit;  // optional
    SyncStreamStatsFn StatsFini;  // optional
};

}  // extern "C"

struct SyncStreamTable {
    void* handle;
    SyncStreamEntries entries;
};

constexpr uint32_t STREAM_PARM_NOT_TAKEN = 0x1;
constexpr uint32_t STREAM_PARM_DUPLICATE = 0x8;
// Longest chunk handed to SyncStreamWriteBytes.
constexpr size_t SYNC_STREAM_CHUNK = 61440;
constexpr size_t SYNC_STREAM_ERROR_TEXT = 100;
constexpr size_t SYNC_STREAM_MESSAGE_SIZE = 512;
constexpr uint32_t SYNC_ERROR_LOG_SEND_LIMIT_DEFAULT = 32768;
// ReadServerMessage's result when the input failed.
constexpr int SYNC_STREAM_INPUT_FAILED = 6;
// SendDownloadAck's code for a download whose stream failed.
constexpr int SYNC_DOWNLOAD_STREAM_FAILED = 6;

// ---- Binding ----

// The library file of the keyword (compared without regard to case); null
// when it has none ("desktop_sync": message 14426 through the callback).
// `http` tells whether the kind also sends the client identifier.
const char* StreamLibraryForProtocol(ToolMessageCallback error_callback, const char* keyword, int* http);
// Loaded with immediate binding: a bare file name through the product-file
// search for libraries, a name holding '/' as given. Null when it cannot be
// loaded or lacks one of the seventeen required entry points.
SyncStreamTable* LoadSyncStreamLibrary(const char* file_name);
void UnloadSyncStreamLibrary(SyncStreamTable* table);

// ---- Parameters ----

// The error callback of ParseStreamParms: the kind (1 a closer without an
// opener or an unclosed bracket, 0 any other) and the position.
using StreamParmErrorCallback = void (*)(void* user, int kind, size_t position);
// Null on an error (reported when a callback is given) or when memory is
// short; an empty list for a text without a pair.
StreamParmList* ParseStreamParms(const char* text, StreamParmErrorCallback error_callback, void* user);
void FreeStreamParms(StreamParmList* list);
[[nodiscard]] bool AddStreamParm(StreamParmList* list, const char* name, const char* value);
const char* TakeStreamParm(StreamParmList* list, const char* name);
[[nodiscard]] bool SplitStreamParm(StreamParmList* list, const char* name, const char* new_name);
// Allocated (ut_free); null when memory is short.
char* BuildStreamParmText(StreamParmList* list, int with_client);

// ---- Connection state (the context's) ----

struct SyncStreamConnection {
    SyncParms* block;
    SyncStreamTable* table;       // the outer library when layered
    SyncStreamTable* base_table;  // layered only
    StreamParmList* parms;
    StreamParmList* base_parms;
    void* registration;
    void* stream;
    void* connection;
    StreamErrorInfo error;
    char error_text[SYNC_STREAM_ERROR_TEXT];
    bool connecting;
    bool write_failed;
    bool write_open;
    bool read_open;
    // The last connect-failed hook's answers (owned), null when none.
    char* hook_address;
    char* hook_type;
    char* hook_user_data;
    int allow_remote_ahead;
    int allow_remote_behind;
    int upload_fd;                // the upload file, -1 without one
    uint64_t output_log_start;    // output_log_file's size when the run began
    char text[256];               // a message text that found no allocation
};

// A connection state with nothing open: the run's block, no upload file,
// and the output log's size when the run began.
void InitSyncStreamConnection(SyncStreamConnection* connection, SyncParms* block, uint64_t output_log_start);

// Bytes written on the current connection (every connect sets 0).
uint32_t SyncStreamBytesWritten();

// 1 connected, 0 failed; `reported` tells that the failure was reported.
int OpenSyncStream(SyncDatabase* db, SyncContext* context, const char* keyword, const char* address, int* reported);
// With `retry`, the form used after a log offset mismatch: one attempt at
// the last hook's address. 1 connected, 0 failed (14173).
int ConnectSyncServer(SyncDatabase* db, SyncContext* context, int retry = 0);
void CloseSyncStream(SyncContext* context, int report);
void CloseSyncConnection(SyncContext* context);
// At the run's end: closes what is still open, without messages or events,
// and forgets the last hook's answers.
void ReleaseSyncStreamConnection(SyncStreamConnection* connection);
// At each synchronisation's end: the last connect-failed hook's answers are
// that synchronisation's only.
void ForgetConnectHookOutput(SyncStreamConnection* connection);

int SyncStreamWrite(SyncContext* context, const void* bytes, size_t length);
int SyncStreamEndWrite(SyncContext* context);
int SyncStreamEndRead(SyncContext* context);
// Reads exactly `count` bytes (in 16-bit pieces): false on a short or
// broken read (reported unless `report` is false).
bool SyncStreamReadExact(SyncContext* context, void* buffer, size_t count, bool report = true);

void SendDownloadAck(SyncContext* context, int download_code);
// Returns false when a write failed.
// `in_upload`: the record ends an upload and goes through SyncStreamWrite
// (the upload file too); else straight to the connection.
bool SendOutputLogTail(SyncContext* context, int fd, uint32_t length, bool in_upload = false);
// The output log's tail since the run began, at most ErrorLogSendLimit
// bytes, as one record; nothing without a limit or a log. False when a
// write failed.
bool SendOutputLogRecord(SyncContext* context, bool in_upload);

// What ReadServerMessage reads from: the stream, or a download stream of
// its own with its length and read operations.
struct SyncStreamInput {
    // Exactly `count` bytes or false.
    bool (*read)(void* data, void* buffer, size_t count);
    void* data;
    bool failed;
};
// An input reading the context's connection.
SyncStreamInput SyncStreamConnectionInput(SyncContext* context);
int ReadServerMessage(SyncStreamInput* input, SyncContext* context);

int WriteScrambledText(SyncContext* context, const char* text);
int WriteTimestamp(SyncContext* context, const ut_dt_record* record);

// ---- Error texts ----

// The library's record (SyncStreamGetErrorInfo), else the context's, as a
// message: through stream_error_callback while connecting, else through
// error_callback and the communication_error hook.
void ReportSyncStreamError(SyncContext* context);
// The record's text (the parameter read within its capacity): its length.
size_t FormatStreamError(const StreamErrorInfo* record, char* buffer, size_t capacity, UTMsgCatalog* catalog);
// The name of a stream type in the texts.
const char* StreamTypeName(uint16_t type);
// The messages of an error context and of an error code (the code itself
// goes with 9952).
int32_t StreamContextMessageId(uint16_t context);
int32_t StreamCodeMessageId(uint16_t code);
