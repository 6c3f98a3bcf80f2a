// syncserv's writer of the acknowledgement it sends after an upload,
// written on the server's side from the byte layout (big-endian fields,
// one-byte tags, filler records, the trailer's status records), with no
// code shared with the client's reader. Besides the well-formed answers it
// makes the damaged ones the tests need: a filler before every tag, a
// wrong tag at a position, any status value, and the bytes cut after n.
// The answer a switch describes is a text of name=value pairs (README.md).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AckReply {
    // What follows an acceptance.
    enum Body { BODY_UPLOAD, BODY_TRAILER, BODY_OFFSETS };
    bool restart_form = false;  // the single byte below, nothing else
    uint8_t restart_byte = 0;
    bool accepted = true;
    int32_t auth_value = 0;
    uint16_t reason = 0;                // a refusal's
    int16_t sqlcode = 0;                // reason 6
    std::string server_text;            // reason 6
    Body body = BODY_UPLOAD;
    std::vector<uint64_t> offsets;      // reason 1, or BODY_OFFSETS
    uint32_t upload_minute = 0;
    uint32_t upload_microseconds = 0;
    std::vector<uint32_t> generations;  // one per publication of the synchronisation
    std::vector<uint16_t> statuses;     // the trailer's status records
};

struct AckFaults {
    bool fillers = false;  // a filler record before every tag
    // The tag at this position replaced by wrong_tag: 1 generation
    // numbers, 3 upload time, 6 the trailer's end record.
    int wrong_tag_at = 0;
    uint8_t wrong_tag = 9;
    long cut_after = -1;  // only the first n bytes (-1: all)
};

std::vector<uint8_t> WriteAck(const AckReply& reply, const AckFaults& faults);

// Reads a switch's text, pairs separated by ';' (README.md): false with the
// offending pair in *error.
bool ParseAckAnswer(const std::string& text, AckReply* reply, AckFaults* faults, std::string* error);

// What the server's records say about one upload, for the answer it
// deserves.
struct AckRecordsView {
    bool applied = true;       // decoded and committed (or nothing to apply)
    // The records already cover the upload's end: the same upload again,
    // accepted whatever offsets it started from.
    bool already_applied = false;
    std::string auth = "ok";   // the upload reader's verdict on the password
    bool expired = false;      // the user is marked expired
    bool in_use = false;       // the user has another connection open
    uint16_t mode = 0;         // 1: a lost acknowledgement's request
    bool body = true;          // a full upload: upload time and generation numbers
    // Per publication, this synchronisation's then the upload's second
    // list: the offset the upload carries and the server's progress record
    // (none when absent).
    std::vector<std::optional<uint64_t>> carried;
    std::vector<std::optional<uint64_t>> recorded;
    std::vector<uint32_t> generations;  // this synchronisation's publications
    uint32_t minute = 0;                // the upload time
    uint32_t microseconds = 0;
};

// The password first (2), then an expired user (3), a user already
// connected (4), then a lost acknowledgement's request (its confirmed
// offsets, all ones where there is no record), then an offset the upload
// carries that differs from the record (1, with the records, the carried
// offset where there is none) unless the upload was already applied, then
// an upload not applied (0); else accepted.
AckReply AnswerFromRecords(const AckRecordsView& view);
