// The server's acknowledgement of an upload and what the client does about
// it: the tag reader shared with the download (filler records skipped, a
// failed stream as the internal tag 17), the normal form (result,
// authentication value, refusal reasons, acceptance bodies, the trailer's
// status records) and the restart form's single byte; the offset
// reconciliation after a log offset mismatch, the progress recovery after a
// lost acknowledgement, storing progress, generation numbers and upload
// times, and the request that fetches a lost acknowledgement again.
// Sources: sync_ack_reader.cpp (tags and fields), sync_ack.cpp (the forms),
// sync_ack_progress.cpp (offsets, recovery and storing).
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_datetime.h"
#include "utils/ut_minutes.h"
#include "vostras/sync/sync_stream.h"

struct SyncContext;
struct SyncDatabase;
struct LogScan;
struct UploadHeader;
struct UploadPublication;

// ---- Statuses of the parsing steps ----

enum SyncAckStatus : int {
    SYNC_ACK_OK = 0,
    SYNC_ACK_FAILED = 1,
    SYNC_ACK_NO_MEMORY = 4,
    SYNC_ACK_CANCELLED = 5,
    SYNC_ACK_COMM_FAILURE = 6,
    SYNC_ACK_PROTOCOL = 8,
    SYNC_ACK_BAD_PASSWORD = 248,
    SYNC_ACK_RETRY = 250,
};
// The block's status code after an invalid user or password.
constexpr uint32_t SYNC_STATUS_BAD_PASSWORD = 2702;
// The log control that releases the logs below an offset.
constexpr uint32_t SYNC_LOG_RELEASE_CONTROL = 113;

// ---- Tags of the acknowledgement and download stream ----

enum SyncStreamTag : uint8_t {
    SYNC_TAG_END = 0,
    SYNC_TAG_UPSERT_ROW = 1,
    SYNC_TAG_DELETE_ROW = 2,
    SYNC_TAG_FILLER = 4,
    SYNC_TAG_SERVER_ERROR = 5,
    SYNC_TAG_STATUS = 7,
    SYNC_TAG_LAST_DOWNLOAD = 8,
    SYNC_TAG_DELETE_ALL = 10,
    SYNC_TAG_UPLOAD_TIME = 11,
    SYNC_TAG_DOWNLOAD_HEADER = 12,
    SYNC_TAG_GENERATIONS = 13,
    SYNC_TAG_TABLES = 14,
};
// What the tag reader answers for a stream that failed: never on the wire.
constexpr int SYNC_TAG_STREAM_FAILED = 17;

// Refusal reasons.
enum SyncAckReason : uint16_t {
    SYNC_REASON_GENERAL = 0,
    SYNC_REASON_OFFSET_MISMATCH = 1,
    SYNC_REASON_BAD_PASSWORD = 2,
    SYNC_REASON_EXPIRED = 3,
    SYNC_REASON_IN_USE = 4,
    SYNC_REASON_NO_DOWNLOAD = 5,
    SYNC_REASON_SQLCODE = 6,
};

// Positions of a malformed stream (message 11280).
enum SyncProtocolPosition : int {
    SYNC_POSITION_GENERATIONS = 1,
    SYNC_POSITION_UPLOAD_TIME = 3,
    SYNC_POSITION_DOWNLOAD_HEADER = 4,
    SYNC_POSITION_TABLES = 5,
    SYNC_POSITION_TRAILER_TAG = 6,
    SYNC_POSITION_STATUS_VALUE = 7,
};

// The failure causes the upload-end hook is told.
#define SYNC_CAUSE_GENERAL_FAILURE "UPLD_ERR_GENERAL_FAILURE"
#define SYNC_CAUSE_LOG_OFFSET_MISMATCH "UPLD_ERR_LOG_OFFSET_MISMATCH"
#define SYNC_CAUSE_BAD_PASSWORD "UPLD_ERR_INVALID_USERID_OR_PASSWORD"
#define SYNC_CAUSE_EXPIRED "UPLD_ERR_USERID_OR_PASSWORD_EXPIRED"
#define SYNC_CAUSE_IN_USE "UPLD_ERR_USERID_ALREADY_IN_USE"
#define SYNC_CAUSE_NO_DOWNLOAD "UPLD_ERR_DOWNLOAD_NOT_AVAILABLE"
#define SYNC_CAUSE_SQLCODE "UPLD_ERR_SQLCODE_%d"
#define SYNC_CAUSE_PROTOCOL_MISMATCH "UPLD_ERR_PROTOCOL_MISMATCH"
#define SYNC_CAUSE_COMMUNICATIONS "UPLD_ERR_COMMUNICATIONS_FAILURE"

// ---- Reading the stream ----
//
// The input is sticky: once a read delivers fewer bytes than asked, every
// later read fails at once without touching the stream.

bool SyncAckRead(SyncStreamInput* input, void* buffer, size_t count);
bool SyncAckReadBe16(SyncStreamInput* input, uint16_t* value);
bool SyncAckReadBe32(SyncStreamInput* input, uint32_t* value);
bool SyncAckReadBe64(SyncStreamInput* input, uint64_t* value);
// Minute number, then microseconds.
bool SyncAckReadStamp(SyncStreamInput* input, ut_dt_stamp* stamp);
// The next tag after any filler records, or SYNC_TAG_STREAM_FAILED.
int SyncAckReadTag(SyncStreamInput* input);
// An input over the context's connection that reports nothing itself: the
// steps decide which failures show the library's error details.
SyncStreamInput SyncAckConnectionInput(SyncContext* context);

// Message 11280 with the position and its argument; the failure cause
// becomes "UPLD_ERR_PROTOCOL_MISMATCH" when an upload is acknowledged.
void SyncReportProtocolError(SyncContext* context, int position, int argument, bool upload);
// The communication-error message (11291 while a download file is
// applied, else 8954) through error_callback.
void SyncReportCommError(SyncContext* context);
// The stream library's error details (ReportSyncStreamError) when the
// context has a connection state.
void SyncReportStreamDetails(SyncContext* context);
// The context's failure cause, cut to its buffer.
void SyncSetFailureCause(SyncContext* context, const char* cause);

// The download header: tag 12 with the base last-download time, then tag
// 14. 0, or 1 after its message (a server SQL error in its place: 10160
// and the server's text; a malformed header: 11280 at position 4 or 5; a
// failed stream: the communication-error message). A server SQL error
// marks the context (server_sql_error) and gives its SQLCODE in
// *server_code when asked.
int ReadDownloadHeader(SyncStreamInput* input, SyncContext* context, ut_dt_stamp* base,
                       int32_t* server_code = nullptr);

// ---- State ----

// A publication of this synchronisation as it stood when the upload was
// built.
struct SyncAckPublication {
    uint32_t id;
    const char* name;
    uint64_t progress;
    uint64_t log_sent;
};

struct SyncAckRecord {
    ut_dt_stamp base_last_download;
    ut_dt_stamp next_last_download;
    ut_dt_stamp upload_time;
    uint32_t file_version;
    const char* file_publications;  // owned (ut_free), like the user data
    const char* file_user_data;
    uint32_t sets_generation_numbers;
    uint32_t unused;
    // One per publication of this synchronisation (ut_free'd by
    // SyncAckFree or the next acknowledgement).
    uint32_t* generation_numbers;
};

constexpr size_t SYNC_FAILURE_CAUSE_SIZE = 48;
constexpr size_t SYNC_AUTH_VALUE_SIZE = 16;

// The acknowledgement's part of the run's context (SyncContext::ack); the
// acknowledgement-lost flag is the context's own (ack_lost).
struct SyncAckState {
    // Filled before the upload: this synchronisation's publications, the
    // site's others (ids only), the site's user name.
    const SyncAckPublication* publications;
    uint32_t publication_count;
    const uint32_t* site_publications;
    uint32_t site_count;
    const char* site_user;
    bool ping;
    bool applying_download_file;
    bool requesting_lost;      // set only while a lost acknowledgement is asked for
    bool offsets_adjusted;     // the retry uploads from the server's offsets
    SyncAckRecord record;
    char failure_cause[SYNC_FAILURE_CAUSE_SIZE];
    char auth_value[SYNC_AUTH_VALUE_SIZE];
    // The open scan whose logs an accepted upload releases; null: none.
    LogScan* scan;
    // Discards the restart state of an interrupted download; null: none.
    void (*discard_restart)(SyncContext* context);
};

// Frees what the state owns (the generation numbers, a download file's
// publication list and user data).
void SyncAckFree(SyncAckState* state);

// ---- Acting on the acknowledgement ----

// The normal form: 0, 1, 4, 6, 8, 248 or 250 (SyncAckStatus).
int ReadAcknowledgement(SyncStreamInput* input, SyncContext* context);
// The restart form's byte: 0 resume, 1 refused, 6 the stream failed.
int ReadRestartAcknowledgement(SyncStreamInput* input, SyncContext* context);

// The steps, for the driver and the tests.
// After reason 1: reads the server's offsets, decides and adjusts or
// adopts them: 250 retry, 1 failure, 4 or 6.
int ReconcileLogOffsets(SyncStreamInput* input, SyncContext* context);
// After a lost acknowledgement came back: `offsets` one per publication,
// this synchronisation's then the site's others. 1 done, 0 failed.
int RecoverAcknowledgedProgress(SyncContext* context, const uint64_t* offsets);
// Step 5 of reading: progress set to the end offset and the logs released
// for an accepted upload, else the log-sent offsets put back. The status
// as it stands after the step.
int StoreUploadProgress(SyncContext* context, int status, bool accepted);

// After an accepted upload: the generation numbers and (with the flag) the
// upload time stored per publication, then (with the flag) the commit.
// 1 on success, 0 on failure.
int StoreAcknowledgement(SyncContext* context, const SyncAckRecord* record, bool commit, bool set_upload_time);
// 1 when some publication's log-sent offset is ahead of its progress.
int IsAcknowledgementLost(SyncContext* context, const char* scan_range);
// At a synchronisation's end: a log scan retry and the server's offsets it
// uploaded from belong to that synchronisation only.
void ForgetLogScanRetry(SyncContext* context);

// What the request for a lost acknowledgement sends: the header (its mode
// is set to 1 here) and the publication lists.
struct SyncLostAckRequest {
    const UploadHeader* header;
    const UploadPublication* publications;
    uint16_t publication_count;
    bool offsets;
    bool site_list;
    const UploadPublication* site;
    uint16_t site_count;
};
// Connects, writes the request, reads the acknowledgement and disconnects:
// 1 on success, 0 after message 13349.
int RequestLostAcknowledgement(SyncContext* context, const SyncLostAckRequest& request);
