// syncserv's consolidated database: an SQLite file whose tables receive the
// uploads' rows. The upload reader (syncserv_upload.h) hands each decoded
// upload to it as a sink; one message is one SQLite transaction, together
// with the server's record of each (user, publication)'s progress, so an
// upload is applied whole or not at all, and one already applied (its end
// offset not beyond the recorded progress) is not applied again. Tables are
// matched by name and must agree with the upload's schema; rows go by
// primary key. syncserv's own tables (names beginning "syncserv_") record
// the uploads, the progress and, per row, the upload that last changed it
// and how many changes were applied to it. README.md has the details.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/syncstream/syncserv_upload.h"

struct sqlite3;
struct sqlite3_stmt;
struct Bound;

class Consolidated : public UploadSink {
public:
    using Log = std::function<void(const std::string&)>;

    // Opens (or makes) the file and syncserv's own tables in it; null with
    // the reason in `error`.
    static std::unique_ptr<Consolidated> open(const std::string& path, Log log, std::string* error);
    ~Consolidated() override;
    Consolidated(const Consolidated&) = delete;
    Consolidated& operator=(const Consolidated&) = delete;

    // What the server answers once a message is done.
    struct Outcome {
        bool committed = false;      // applied, already applied, or nothing to apply
        bool body = false;           // a full upload: the acknowledgement has its body
        bool short_form = false;     // a lost acknowledgement's request or a continued download
        bool already_applied = false;  // an increment the records already cover, taken back
        size_t publications = 0;     // of the last increment
        // From the message's first header, for the answer: who, the
        // password's verdict, the mode, and per publication (this
        // synchronisation's, then the second list's) its name, the offset
        // the upload carries and the server's progress record as the
        // message began (none where there is none).
        bool has_header = false;
        std::string user;
        std::string auth = "none";
        uint16_t mode = 0;
        std::vector<std::string> names;
        std::vector<std::optional<uint64_t>> carried;
        std::vector<std::optional<uint64_t>> recorded;
        // For a download computed afterwards: the last increment's header
        // and tables, and the uploads this message applied (their changes
        // do not go back to the client).
        UploadHeaderInfo header;
        std::vector<UploadTableInfo> tables;
        std::vector<int64_t> upload_ids;
    };
    // Asked before a message is committed: a non-empty text refuses it
    // (logged as the reason) and the message is rolled back.
    using Veto = std::function<std::string(const Outcome&)>;

    // One message of connection `conn`: start, the decode with this object
    // as its sink, then finish with whether the decode succeeded.
    void start(int conn);
    Outcome finish(bool decoded, const Veto& veto = {});

    void begin(const UploadHeaderInfo& header) override;
    void tables(const std::vector<UploadTableInfo>& tables) override;
    void row(size_t table, uint8_t op, const std::vector<UploadValue>& image,
             const std::vector<UploadValue>* after) override;
    void end(const UploadTrailerInfo& trailer) override;

    // The file, for the change tracking that reads and watches it
    // (syncserv_changes.h).
    sqlite3* handle() const { return db_; }

    struct TableState;

private:
    Consolidated(sqlite3* db, Log log);
    bool exec(const char* sql);
    void refuse(const std::string& what);
    void fail(const std::string& what);
    bool applying() const { return in_increment_ && !refused_ && !failed_; }
    // The recorded progress of (user, publication): false when none.
    bool progress_of(const std::string& publication, uint64_t* progress);
    // The first header's side of the Outcome.
    void note_header(const UploadHeaderInfo& header);
    void note_row(const TableState& t, const std::vector<Bound>& values, const char* op);
    bool apply_upsert(TableState& t, const std::vector<Bound>& values);

    sqlite3* db_;
    Log log_;
    int conn_ = 0;
    std::string tag_;
    sqlite3_stmt* row_note_ = nullptr;
    // Each publication's progress when the message started (none: no record).
    std::map<std::string, std::optional<uint64_t>> start_progress_;
    bool in_transaction_ = false;
    bool in_increment_ = false;
    bool refused_ = false;
    bool failed_ = false;
    bool all_short_ = true;  // every increment so far a ping or download-only
    Outcome outcome_;
    UploadHeaderInfo header_;
    int64_t upload_id_ = 0;
    uint64_t rows_ = 0;
    std::vector<std::unique_ptr<TableState>> tables_;
};
