// The upload's byte layout: one encoder per section (header, publication
// lists, table schema, rows with their long values, trailer) over the
// stream output of sync_stream.h, plus the rules that pick the header's
// flags, the run id and the new-publication test. The upload writer drives
// these from a scan; the sections take their inputs as plain records so
// they can be written and checked byte for byte on their own.
//
// Every encoder returns 1 when all its writes went out and 0 at the first
// failed one (the stream output has reported it; nothing more is written).
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_datetime.h"
#include "utils/ut_minutes.h"

struct SyncContext;

constexpr uint16_t UPLOAD_PROTOCOL_VERSION = 0x0220;

enum UploadMode : uint16_t {
    UPLOAD_MODE_FULL = 0,
    UPLOAD_MODE_LOST_ACK = 1,
    UPLOAD_MODE_CONTINUE_DOWNLOAD = 2,
};

// Flags 1.
constexpr uint16_t UPLOAD_F1_ALWAYS = 0x0002 | 0x0008 | 0x0800 | 0x4000;
constexpr uint16_t UPLOAD_F1_OFFSETS = 0x0020;
constexpr uint16_t UPLOAD_F1_NOT_DOWNLOAD_ONLY = 0x0080;
constexpr uint16_t UPLOAD_F1_NEW_PASSWORD = 0x0100;
constexpr uint16_t UPLOAD_F1_UPLOAD_ONLY = 0x0200;
constexpr uint16_t UPLOAD_F1_PASSWORD = 0x0400;
constexpr uint16_t UPLOAD_F1_COLUMN_NAMES = 0x1000;
constexpr uint16_t UPLOAD_F1_NO_DOWNLOAD_ACK = 0x8000;
// Flags 2.
constexpr uint16_t UPLOAD_F2_ALWAYS = 0x0004 | 0x0400 | 0x0020;
constexpr uint16_t UPLOAD_F2_PING = 0x0008;
constexpr uint16_t UPLOAD_F2_RETRY = 0x0080;
constexpr uint16_t UPLOAD_F2_DOWNLOAD_ONLY = 0x0100;
constexpr uint16_t UPLOAD_F2_MULTI_PART = 0x0800;
constexpr uint16_t UPLOAD_F2_ALL_NEW = 0x1000;

// The trailer's multi-part byte when further increments follow.
constexpr uint8_t UPLOAD_MORE_INCREMENTS = 15;
// Longest text a scrambled record carries.
constexpr size_t UPLOAD_SCRAMBLED_TEXT_MAX = 245;

// What the flags depend on.
struct UploadFlagInputs {
    bool download_only;
    bool upload_only;
    bool incremental_stop;        // the scan stopped early for an increment
    bool multi_part;              // download_flags bit 0
    bool send_column_names;
    bool send_download_ack;
    bool password;
    bool new_password;
    bool ping;
    bool retry_from_server;       // a rescan from the server's offsets
    bool scan_range_applied;      // the scan did not start from the publications' progress
    bool creating_download_file;
    bool all_new;                 // every publication of the group is new
};
void UploadHeaderFlags(const UploadFlagInputs& in, uint16_t* flags1, uint16_t* flags2);
// Whether the publication list carries offsets (flags 1 bit 0x0020) and
// whether the second list of the site's other publications follows.
bool UploadListHasOffsets(const UploadFlagInputs& in);
bool UploadHasSiteList(const UploadFlagInputs& in);

// A schema column's sizes: scale then width (one byte each) for numeric and
// decimal columns, a BE16 width for the character and binary domains.
bool UploadDomainHasScale(uint8_t domain);
bool UploadDomainHasWidth(uint8_t domain);

// A subscription not synchronised since it was created.
bool UploadPublicationIsNew(uint64_t progress, uint64_t created, uint64_t log_sent);

// The run id of a local time stamp: 1 to 0xFFFFFFFF.
uint32_t UploadRunId(const ut_dt_stamp& now);
uint32_t UploadRunIdNow();
// The character set's numeric id for a CharSet property value: the first
// word of the table's row for the label (an unknown label's is the
// "unknown" row's).
uint32_t UploadCharsetId(const char* charset_label);

struct UploadHeader {
    uint16_t flags1;
    uint16_t flags2;
    uint16_t mode;              // UploadMode
    uint32_t charset_id;
    const char* user;
    const char* password;       // null: none
    const char* new_password;   // null: none (ignored without a password)
    const char* script_version; // null: "default"
    uint32_t run_id;
    uint16_t precision;
    const char* const* auth_parameters;
    uint32_t auth_count;
    uint64_t restart_bytes;     // continued download only
};
// A continued download writes only the version, zero flags, the mode, the
// character set, the user, the run id and restart_bytes.
int WriteUploadHeaderSection(SyncContext* context, const UploadHeader& header);

struct UploadPublication {
    const char* name;
    bool has_sync_id;
    uint32_t sync_id;
    uint64_t offset;
    ut_dt_record last_download;
};
// The group's list (10230 with the user and name when a sync id is
// missing), then, with `site_list`, the site's other publications that are
// not new.
int WriteUploadPublicationLists(SyncContext* context, const char* user, const UploadPublication* group,
                                uint16_t group_count, bool offsets, bool site_list, const UploadPublication* site,
                                uint16_t site_count);

struct UploadColumn {
    const char* name;
    uint8_t domain;  // ColumnDomain
    bool nullable;
    bool primary_key;
    uint16_t width;
    uint8_t scale;
};
struct UploadTable {
    const char* name;
    const uint8_t* membership;  // (publication_count + 7) / 8 bytes
    const UploadColumn* columns;
    uint16_t column_count;
};
int WriteUploadSchema(SyncContext* context, const UploadTable* tables, uint16_t table_count,
                      uint32_t publication_count, bool send_column_names);

// A long value's bytes as chunks of at most 65535, without the end mark.
int WriteLongValueChunks(SyncContext* context, const void* bytes, size_t length);
// A whole long value: one chunk per blob page, then BE16 0.
int WriteLongValue(SyncContext* context, const void* bytes, size_t length);

struct UploadLongValue {
    const void* bytes;
    size_t length;
};
struct UploadImage {
    const uint8_t* bytes;
    size_t length;
    const UploadLongValue* longs;  // in column order, the non-NULL ones
    uint32_t long_count;
};
enum UploadOperation : uint8_t { UPLOAD_OP_INSERT = 1, UPLOAD_OP_DELETE = 2, UPLOAD_OP_UPDATE = 3 };
// An insert or delete takes `image`; an update the before and after
// images. A delete sends no long values.
int WriteUploadRow(SyncContext* context, uint8_t operation, const UploadImage& image,
                   const UploadImage* after = nullptr);
int WriteUploadTableEnd(SyncContext* context);

struct UploadTrailer {
    bool download_only;
    uint64_t end_offset;
    bool multi_part;
    bool more_follows;  // multi-part: further increments on this stream
    int32_t error_code;
};
int WriteUploadTrailer(SyncContext* context, const UploadTrailer& trailer);
