// syncserv's reader of an upload: the whole first message of a connection,
// decoded on the server's side from the byte layout (header, publication
// lists, table schema, rows, trailer) into one text line per field, row
// and trailer, with the password checked against the server's user list.
// It has its own bounded reader and row decoder; it shares with the client
// only the row scrambler's two constants and the hidden-file keystream of
// utils, so a fault in the client's encoding shows here instead of being
// mirrored. A malformed upload stops at the first fault with its offset and
// a reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What a sink is handed, field by field, as typed values: the server's
// consolidated database applies uploads through it (syncserv_consolidated.h).
struct UploadValue {
    bool null = false;
    bool negative = false;  // signed integers: `number` is the magnitude
    uint64_t number = 0;    // integers, bits, dates and times (minute number), long references
    uint32_t micro = 0;     // time stamps and times: microseconds within the minute
    double real = 0;        // floats and doubles
    std::string bytes;      // strings, binaries, UUIDs, a decimal's record, a long value
};
struct UploadColumnInfo {
    std::string name;  // empty unless the upload sends column names
    uint8_t domain = 0;
    bool nullable = false;
    bool pk = false;
    uint8_t scale = 0;   // decimals
    uint16_t width = 0;  // decimals (precision), strings and binaries
};
struct UploadTableInfo {
    std::string name;
    std::vector<UploadColumnInfo> columns;
    // Bit i set when the table belongs to the synchronisation's publication
    // i; empty when the upload names one publication (it belongs to it).
    std::string membership;
};
struct UploadPublicationInfo {
    std::string name;
    uint32_t sync_id = 0;
    bool has_offset = false;
    uint64_t offset = 0;
    // The publication's last download time the upload carries (this
    // synchronisation's list only).
    uint32_t last_minute = 0;
    uint32_t last_microseconds = 0;
};
struct UploadHeaderInfo {
    uint16_t flags1 = 0, flags2 = 0, mode = 0;
    std::string user;
    uint32_t run_id = 0;
    uint64_t restart_bytes = 0;  // a continued download: the bytes the client holds
    std::string auth;  // as the line auth= gives it ("ok", "none", "wrong-password", ...)
    bool ping = false;
    std::vector<UploadPublicationInfo> publications;  // this synchronisation's
    // The second list: the site's other publications, each with its offset.
    std::vector<UploadPublicationInfo> site_publications;
};
struct UploadTrailerInfo {
    bool present = false;  // false: a ping, a lost acknowledgement's request, a continued download
    bool has_end_offset = false;
    uint64_t end_offset = 0;
    bool more = false;  // another increment follows
    bool has_error = false;
    int32_t error = 0;
};

// Called in stream order for each increment: begin (after the header and
// the publication lists), tables, every row whole (an update with its after
// image, long values filled in), end. A malformed upload stops the calls
// where it stops, so a sink must not take anything before the decode ends.
class UploadSink {
public:
    virtual ~UploadSink() = default;
    virtual void begin(const UploadHeaderInfo& header) = 0;
    virtual void tables(const std::vector<UploadTableInfo>& tables) = 0;
    // op 1 insert, 2 delete, 3 update (`after` only then).
    virtual void row(size_t table, uint8_t op, const std::vector<UploadValue>& image,
                     const std::vector<UploadValue>* after) = 0;
    virtual void end(const UploadTrailerInfo& trailer) = 0;
};

struct UploadDecode {
    bool ok = false;
    size_t offset = 0;       // where the fault lies (malformed only)
    std::string reason;      // malformed only
    std::vector<std::string> lines;
    // Offsets where each increment's schema, table rows and trailer begin,
    // then the end (decoded whole only).
    std::vector<size_t> sections;
};

// Bytes as lower-case hexadecimal digits, two to a byte.
std::string HexText(const uint8_t* bytes, size_t length);

// `users`: name -> password; empty: passwords are not checked. `sink`, when
// given, is handed the typed fields as well.
UploadDecode DecodeUpload(const uint8_t* bytes, size_t length, const std::map<std::string, std::string>& users,
                          UploadSink* sink = nullptr);
