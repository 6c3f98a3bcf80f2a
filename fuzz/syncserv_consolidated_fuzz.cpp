// Fuzz target for syncserv's consolidated database (outside/syncstream/
// syncserv_consolidated.h): whatever a client sends as its upload, decoded
// and applied to a database of fixed tables (those of the consolidated
// tests and of the upload reader's seeds), emptied before each input, then
// committed or rolled back. The applier must take any decoded value
// (decimals with any exponent, time stamps out of range, keys of any bytes)
// without failing other than by refusing, and a malformed upload must leave
// nothing behind: the rows may only change on a commit. The answer the
// records give must name one offset per publication the upload listed
// wherever it carries offsets, and accept only what was committed. The
// download computed after a committed upload, from the tables' tracked
// changes and whatever values the upload stored, must be a whole download
// or end in a server SQL error record.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "outside/syncstream/syncserv_ack.h"
#include "outside/syncstream/syncserv_changes.h"
#include "outside/syncstream/syncserv_consolidated.h"

namespace syncserv_consolidated_fuzz {

using tool_fuzz::fail;

namespace {

const char* const kTables =
    "CREATE TABLE IF NOT EXISTS orders(c0 INTEGER NOT NULL PRIMARY KEY, c1 VARCHAR(40), c2 LONG VARCHAR);"
    "CREATE TABLE IF NOT EXISTS kinds(c0 VARCHAR(20) NOT NULL, c1 SMALLINT NOT NULL, c2 BINARY(30),"
    " c3 NUMERIC(10,2), c4 DATE, c5 TIMESTAMP, c6 TIME, c7 DOUBLE, c8 BIGINT, c9 UUID, c10 BIT,"
    " c11 UNSIGNED BIGINT, c12 REAL, PRIMARY KEY(c0, c1));"
    "CREATE TABLE IF NOT EXISTS t1(a INTEGER NOT NULL PRIMARY KEY, b NUMERIC(10,2), c LONG VARCHAR, d VARCHAR(20),"
    " e BIT);";
const char* const kEmpty =
    "DELETE FROM orders; DELETE FROM kinds; DELETE FROM t1; DELETE FROM syncserv_row;"
    " DELETE FROM syncserv_progress; DELETE FROM syncserv_upload;"
    // After the tables: their deletes are tracked too.
    " DELETE FROM syncserv_chg_orders; DELETE FROM syncserv_chg_kinds; DELETE FROM syncserv_chg_t1;";

struct Fixture {
    std::string path;
    sqlite3* reader = nullptr;
    std::unique_ptr<Consolidated> db;
    Fixture() {
        // In memory where the system has it: every input commits, and a
        // commit waits for the disk.
        const char* tmp = getenv("TMPDIR");
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
        std::string name = dir + "/consolidated_fuzz.XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) fail();
        close(fd);
        path = name;
        if (sqlite3_open(path.c_str(), &reader) != SQLITE_OK ||
            sqlite3_exec(reader, kTables, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
        std::string why;
        db = Consolidated::open(path, [](const std::string&) {}, &why);
        if (!db) fail();
        std::vector<std::string> tracked;
        if (!TrackAllTables(db->handle(), &tracked, &why) || tracked.size() != 3) fail();
    }
    ~Fixture() {
        db.reset();
        sqlite3_close(reader);
        unlink(path.c_str());
    }
    int64_t changes() {
        sqlite3_stmt* st = nullptr;
        int64_t n = -1;
        if (sqlite3_prepare_v2(reader, "SELECT (SELECT count(*) FROM syncserv_row) + (SELECT count(*) FROM orders)"
                                       " + (SELECT count(*) FROM kinds) + (SELECT count(*) FROM t1)"
                                       " + (SELECT count(*) FROM syncserv_upload)",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    }
};

}  // namespace

ZRV_FUZZ_ENTRY(syncserv_consolidated)(const uint8_t* data, size_t size) {
    static Fixture fixture;
    std::vector<uint8_t> exact(data, data + size);
    if (sqlite3_exec(fixture.reader, kEmpty, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    const int64_t before = fixture.changes();
    fixture.db->start(1);
    const UploadDecode d = DecodeUpload(exact.data(), exact.size(), {}, fixture.db.get());
    const Consolidated::Outcome outcome = fixture.db->finish(d.ok);
    const int64_t after = fixture.changes();
    if (before < 0 || after < 0) fail();
    if (!outcome.committed && after != before) fail();
    if (!d.ok && outcome.committed) fail();
    if (!d.ok || outcome.mode == 2) return 0;
    AckRecordsView view;
    view.applied = outcome.committed;
    view.already_applied = outcome.already_applied;
    view.auth = outcome.auth;
    view.mode = outcome.mode;
    view.body = outcome.body;
    view.carried = outcome.carried;
    view.recorded = outcome.recorded;
    view.generations.assign(outcome.publications, 1);
    const AckReply reply = AnswerFromRecords(view);
    const bool with_offsets = reply.body == AckReply::BODY_OFFSETS || (!reply.accepted && reply.reason == 1);
    if (with_offsets && reply.offsets.size() != outcome.recorded.size()) fail();
    if (reply.accepted && outcome.mode == 0 && !outcome.committed) fail();
    if (WriteAck(reply, AckFaults{}).size() < 8) fail();
    if (WantsComputedDownload(outcome)) {
        ComputedDownload download;
        ComputeDownload(fixture.db->handle(), MakeDownloadRequest(outcome), DownloadFaults{}, &download, 1 << 24);
        const std::vector<uint8_t>& b = download.bytes;
        if (b.empty() || (b[0] != 12 && b[0] != 5)) fail();
        if (download.error.empty() && (b.back() != 0 || download.tables != outcome.tables.size())) fail();
        if (!download.error.empty() && b.size() < 5 + download.error.size()) fail();
    }
    return 0;
}

}  // namespace syncserv_consolidated_fuzz
