// syncserv's writer of the download it sends after the acknowledgement,
// written on the server's side from the byte layout with a row encoder of
// its own (no code shared with the client's reader): the header, table
// sections of upsert, delete and delete-all records, server SQL errors, the
// trailer, filler records wherever a tag stands, and long values in pieces
// of any sizes. A download script (README.md) names these records by their
// rows and values, and says how the bytes go out: pieces, holds, pauses at
// chosen points and a cut after n bytes. The typed writer is what a server
// computing downloads from its own tables calls; the script is for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "outside/syncstream/syncserv_upload.h"

// A column of a download table, in stream order (key columns first).
struct DownloadColumn {
    uint8_t domain = 0;
    bool nullable = false;
};
struct DownloadTable {
    std::string name;  // the stream carries no name; for logs only
    std::vector<DownloadColumn> key;
    std::vector<DownloadColumn> others;
    // The row bit area's bytes: from the columns by the row format's rule
    // unless a script sets it (to make a damaged row).
    uint16_t bit_bytes = 0;
};
// The row format's bit-area size for the table's columns.
uint16_t DownloadBitBytes(const DownloadTable& table);

// A value as the server's reader hands them (syncserv_upload.h); a long
// value's bytes go in pieces of these sizes, the last size repeating (none:
// one piece of up to 32767 bytes at a time).
struct DownloadValue {
    UploadValue value;
    std::vector<uint16_t> pieces;
};

// Where a row record lies in the bytes, for tests that check a reader.
struct DownloadRowMark {
    size_t tag_at = 0;
    size_t image_at = 0;
    size_t image_length = 0;
    size_t end = 0;  // after the long values' pieces
};

class DownloadWriter {
public:
    // Writing past max_bytes fails the writer (a script cannot make the
    // server hold more than this).
    explicit DownloadWriter(size_t max_bytes = (size_t)1 << 30) : max_(max_bytes) {}

    // A filler record before every tag from now on.
    void setFillers(bool on) { fillers_ = on; }
    void filler(uint32_t payload = 0x46494C4C);  // "FILL"
    void tag(uint8_t t);
    void stamp(uint32_t minute, uint32_t microseconds);
    // Tag 12 with the base time, then tag 14.
    void header(uint32_t minute, uint32_t microseconds);
    // Tag 5: BE16 SQLCODE, BE16 length, the text.
    void serverError(int16_t sqlcode, const std::string& text);
    // Tag 1: the image of every column (key columns, then the others),
    // then the long values' pieces. False when a value does not suit its
    // column (the reason in error()).
    bool upsert(const DownloadTable& table, const std::vector<DownloadValue>& values);
    // Tag 2: the image of the key columns alone, in the table's bit area.
    bool remove(const DownloadTable& table, const std::vector<DownloadValue>& keys);
    void deleteAll() { tag(10); }
    void end() { tag(0); }
    // Tag 8 and the new last-download time.
    void lastDownload(uint32_t minute, uint32_t microseconds);
    void raw(const uint8_t* bytes, size_t n);

    // The bytes from `from` on (with their rows), written `times` more.
    void repeatLast(size_t from, size_t times);
    // Room for about this much more, within the bound.
    void reserve(size_t more_bytes, size_t more_rows);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<DownloadRowMark>& rows() const { return rows_; }

private:
    bool room(size_t n);
    void u8(uint8_t v);
    void be16(uint16_t v);
    void be32(uint32_t v);
    bool row(uint8_t t, const DownloadTable& table, const std::vector<DownloadColumn>& columns,
             const std::vector<DownloadValue>& values);

    size_t max_;
    bool fillers_ = false;
    std::string error_;
    std::vector<uint8_t> bytes_;
    std::vector<DownloadRowMark> rows_;
};

// A decimal's text ([-]digits[.digits]) as the server's decimal record
// (count, sign and exponent, base-100 pairs lowest first); false when it is
// no such text or too long.
bool DownloadDecimalRecord(const std::string& text, std::string* record);

// A download script made into bytes, with how syncserv sends them.
struct DownloadScript {
    std::vector<uint8_t> bytes;
    std::vector<DownloadRowMark> rows;
    std::vector<DownloadTable> tables;  // as the script's table records name them
    std::vector<uint32_t> pieces;  // data frame sizes, the last repeating (none: the most a frame holds)
    long hold_ms = 0;              // a pause after every piece
    struct Pause {
        size_t at;  // after this many bytes
        long ms;
    };
    std::vector<Pause> pauses;
    size_t from = 0;         // sending starts at this byte (a continued download's rest)
    long cut = -1;           // only the first n bytes (-1: all)
    bool cut_ends = false;   // after the cut: the reply's end (else the connection closes)
};

// False with "line <n>: <reason>" in *error. max_bytes bounds the bytes.
bool ParseDownloadScript(const std::string& text, DownloadScript* out, std::string* error,
                         size_t max_bytes = (size_t)1 << 30);

// The downloads syncserv sent, kept by the user and run id of the upload
// they answered (run ids come from the clients' clocks, so two users may
// share one), so that a client continuing an interrupted download gets the
// rest of the same bytes. Bounded: the oldest go first when more than
// `max_entries` are kept, and the oldest lose their bytes (keeping how to
// make them again) when the bytes pass `max_bytes`.
struct KeptDownload {
    std::string user;
    bool has_bytes = false;
    std::vector<uint8_t> bytes;
    // Makes the download afresh, for a client whose bytes are not kept
    // (the connection it goes to, for the log).
    std::function<std::vector<uint8_t>(int conn)> remake;
};

class DownloadStore {
public:
    DownloadStore(bool keep_bytes, size_t max_entries = 64, size_t max_bytes = (size_t)256 << 20)
        : keep_bytes_(keep_bytes), max_entries_(max_entries), max_bytes_(max_bytes) {}
    // Replaces what the user's run id had.
    void keep(uint32_t run_id, KeptDownload d);
    // Null when the user has no download of that run id.
    KeptDownload* find(uint32_t run_id, const std::string& user);

private:
    void trim();
    bool keep_bytes_;
    size_t max_entries_;
    size_t max_bytes_;
    size_t bytes_ = 0;
    using Key = std::pair<std::string, uint32_t>;
    std::map<Key, KeptDownload> kept_;
    std::deque<Key> order_;  // oldest first
};

// How a continued download is answered: the restart byte, and whether a
// download follows, from which byte, and whether it must be made afresh.
struct RestartAnswer {
    uint8_t byte = 0;
    bool download = false;
    size_t from = 0;
    bool remake = false;
    std::string reason;  // for the log when it is no plain resume
};
// `refuse` above 0: that byte, nothing follows. An unknown run id is
// refused (1): without the upload's schema nothing can be made. Bytes not
// kept, or fewer than the client holds: 0x80 and the whole download.
// Otherwise 0 and the rest from the bytes held.
RestartAnswer AnswerRestart(const KeptDownload* kept, uint64_t held, int refuse);
