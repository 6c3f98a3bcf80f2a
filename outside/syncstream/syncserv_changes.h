// syncserv's change tracking and the downloads it computes from the
// consolidated database. Each user table with a primary key gets a side
// table (syncserv_chg_<table>) and three triggers that record, for every
// row inserted, updated or deleted by any writer of the file, its key, the
// time on SQLite's own clock, whether it was deleted, and the upload being
// applied (syncserv_applying, set only inside syncserv's own transaction).
// A download for an upload goes table by table in the upload's order: the
// rows changed after the publications' last download time the upload
// carried, except those this very upload changed, as upserts (key columns,
// then the others, long values in pieces), then the deleted keys; then the
// trailer with the time the download was taken at. The bytes are made by
// the download writer (syncserv_download.h); README.md has the details.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/syncstream/syncserv_consolidated.h"
#include "outside/syncstream/syncserv_upload.h"

struct sqlite3;

// Milliseconds since 1970 on SQLite's clock, and the stream's time stamps
// (minute number, microseconds). A stamp without a date is before every
// change.
int64_t ChangeClockFromStamp(uint32_t minute, uint32_t microseconds);
void ChangeClockToStamp(int64_t ms, uint32_t* minute, uint32_t* microseconds);
constexpr int64_t kChangeClockEarliest = INT64_MIN;

// Puts the side table and triggers on the table when it has none (its rows
// so far count as changed now); tables without a primary key and
// syncserv's own are passed over. False with the reason. The caller holds
// the transaction.
bool TrackTableChanges(sqlite3* db, const std::string& table, std::string* why);
// Every user table of the file, in one transaction; `tracked` gets the
// names of those that are tracked.
bool TrackAllTables(sqlite3* db, std::vector<std::string>* tracked, std::string* why);

// What one download is computed from.
struct DownloadRequest {
    std::string user;
    std::vector<UploadTableInfo> tables;  // in the upload's order
    std::vector<int64_t> since;           // per table: changes after this (SQLite's clock)
    uint32_t base_minute = 0;             // the header's base time: the earliest last download
    uint32_t base_microseconds = 0;
    std::vector<int64_t> exclude;         // the uploads whose changes stay out
};
// The request an applied upload makes: per table the earliest last
// download of the publications it belongs to.
DownloadRequest MakeDownloadRequest(const Consolidated::Outcome& outcome);
// A download follows this message's answer: a full or download-only
// upload, not a ping, an upload-only one, a lost acknowledgement's request
// or a continued download.
bool WantsComputedDownload(const Consolidated::Outcome& outcome);

// Faults a test asks of every computed download.
struct DownloadFaults {
    int error_at = -1;  // a server SQL error in place of table k (from 1; 0 the header); -1 none
    int16_t error_sqlcode = -196;
    std::string error_text = "syncserv: a server error on purpose";
    int trailer_times = 1;  // tag 8 records in the trailer (the last carries the time)
    bool fillers = false;   // a filler record before every tag
};

struct ComputedDownload {
    std::vector<uint8_t> bytes;
    size_t tables = 0;  // table sections written whole
    size_t upserts = 0;
    size_t deletes = 0;
    uint32_t minute = 0;  // the trailer's time
    uint32_t microseconds = 0;
    std::string error;  // why a server SQL error record ends it (a fault on purpose included)
    // Offsets where each table section and the trailer begin, then the end.
    std::vector<size_t> sections;
};

// Always makes bytes: a table the file lacks, or a value its column's
// domain cannot carry, ends the download with a server SQL error record.
// `max_bytes` bounds it the same way.
void ComputeDownload(sqlite3* db, const DownloadRequest& request, const DownloadFaults& faults, ComputedDownload* out,
                     size_t max_bytes = (size_t)256 << 20);
