// syncserv's change tracking over an SQLite file of the test's own, and
// the pieces of a computed download that need no process: the triggers
// under every kind of writer statement, the upload being applied named
// beside its changes, the request an upload makes (each table's time from
// its publications), the clock's conversion, and the restart store with
// its answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "outside/syncstream/syncserv_changes.h"
#include "outside/syncstream/syncserv_download.h"
#include "tests/support/test_util.h"
#include "utils/ut_minutes.h"

namespace computed_tracking_test {

using Strings = std::vector<std::string>;

// Owns a scratch SQLite file. The destructor closes the connection before the members are
// destroyed, so the database is no longer open when its folder member goes. Failures inside the
// helpers are recorded with EXPECT, so the calling test carries on.
class File {
public:
    File() {
        EXPECT_EQ(sqlite3_open(dir_.file("c.db").c_str(), &db_), SQLITE_OK);
        // Made before any tracking is turned on. An upload puts its id here inside its own
        // transaction, and changes recorded meanwhile carry that id.
        exec("CREATE TABLE syncserv_applying(upload_id INTEGER)");
    }
    ~File() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
        // SQLite allocates the message, so SQLite must free it; on success the pointer is still
        // null and freeing it does nothing.
        sqlite3_free(error);
    }
    // Gives one string per row with columns joined by "|", so a row of 1, 'x', 0 and NULL reads
    // "1|x|0|NULL". If the statement doesn't prepare, st stays null, the step returns no row and
    // the result is empty.
    Strings rows(const std::string& sql) {
        Strings out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int k = 0; k < sqlite3_column_count(st); ++k) {
                const unsigned char* t = sqlite3_column_text(st, k);
                line += (k ? "|" : "") + std::string(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(line);
        }
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* db() const { return db_; }

private:
    testing_util::TempDir dir_;
    sqlite3* db_ = nullptr;
};

TEST(ChangeTracking, EveryWriterStatementIsRecorded) {
    File f;
    f.exec("CREATE TABLE t (a INTEGER, b TEXT, c TEXT, PRIMARY KEY (a, b))");
    f.exec("CREATE TABLE keyless (x INTEGER)");
    // Written before tracking starts, so its entry in the change table can only come from
    // TrackAllTables itself.
    f.exec("INSERT INTO t VALUES (1, 'x', 'old')");
    std::vector<std::string> tracked;
    std::string why;
    ASSERT_TRUE(TrackAllTables(f.db(), &tracked, &why)) << why;
    EXPECT_EQ(tracked, Strings{"t"});
    // Tracking again changes nothing.
    ASSERT_TRUE(TrackAllTables(f.db(), &tracked, &why)) << why;
    EXPECT_EQ(f.rows("SELECT a, b, syncserv_deleted, syncserv_upload FROM syncserv_chg_t"), Strings{"1|x|0|NULL"});
    // The time given to the row that was already there; the later changes are compared with it at
    // the end.
    const std::string before = f.rows("SELECT syncserv_at FROM syncserv_chg_t").at(0);

    // Key 2 is inserted, then replaced under the same key, then deleted below: three statements
    // that must leave one entry, marked deleted.
    f.exec("INSERT OR IGNORE INTO t VALUES (2, 'y', 'a')");
    f.exec("INSERT OR REPLACE INTO t VALUES (2, 'y', 'b')");
    f.exec("INSERT INTO t VALUES (3, 'z', 'c') ON CONFLICT DO UPDATE SET c = 'd'");
    // The same statement shape as the line above, but now key 3 exists, so this one takes the
    // update branch where the first took the insert.
    f.exec("INSERT INTO t VALUES (3, 'z', 'c') ON CONFLICT DO UPDATE SET c = 'e'");
    // Changing a key column touches two keys: 1|x must end as deleted and 4|x as a live row.
    f.exec("UPDATE OR IGNORE t SET a = 4 WHERE a = 1");
    f.exec("DELETE FROM t WHERE a = 2");
    // The upload being applied names its changes; another writer's are
    // NULL once it is gone.
    f.exec("BEGIN; INSERT INTO syncserv_applying VALUES (77); INSERT INTO t VALUES (5, 'u', 'up');"
           " DELETE FROM t WHERE a = 3; DELETE FROM syncserv_applying; COMMIT");
    f.exec("INSERT INTO t VALUES (6, 'v', 'plain')");
    // One entry per key, holding its last state. Key 3 was written by a plain statement and then
    // deleted by upload 77, so it shows 77; key 6 came after the applying row was removed, so it
    // shows NULL.
    EXPECT_EQ(f.rows("SELECT a, b, syncserv_deleted, syncserv_upload FROM syncserv_chg_t ORDER BY a"),
              (Strings{"1|x|1|NULL", "2|y|1|NULL", "3|z|1|77", "4|x|0|NULL", "5|u|0|77", "6|v|0|NULL"}));
    // Not strictly greater, because statements that run quickly can share one clock reading.
    EXPECT_GE(std::stoll(f.rows("SELECT min(syncserv_at) FROM syncserv_chg_t WHERE a > 1").at(0)), std::stoll(before));
    // A table without a primary key is left alone.
    EXPECT_EQ(f.rows("SELECT count(*) FROM sqlite_master WHERE name LIKE 'syncserv_chg_keyless'"), Strings{"0"});
}

TEST(ChangeTracking, TheClockAndStamps) {
    const uint32_t day = ut_dt_date_to_minutes(2026, 12, 14);
    // The second case is 61 minutes and 59.999 seconds into the day, 3719999 ms past its midnight.
    // Its microseconds are a whole number of milliseconds, so the way back gives exactly the same
    // stamp.
    struct Case {
        uint32_t minute, micro;
        int64_t ms;
    } cases[] = {
        {ut_dt_date_to_minutes(1970, 1, 1), 0, 0},
        {day + 61, 59999000, (int64_t)(day - ut_dt_date_to_minutes(1970, 1, 1)) * 60000 + 61 * 60000 + 59999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangeClockFromStamp(c.minute, c.micro), c.ms);
        uint32_t m = 0, us = 0;
        ChangeClockToStamp(c.ms, &m, &us);
        EXPECT_EQ(m, c.minute);
        EXPECT_EQ(us, c.micro);
    }
    // Microseconds below a millisecond fall to the millisecond before.
    EXPECT_EQ(ChangeClockFromStamp(day, 1999), ChangeClockFromStamp(day, 1000));
    // No date: before every change.
    EXPECT_EQ(ChangeClockFromStamp(0, 0), kChangeClockEarliest);
    // Microseconds don't rescue a minute value that has no date: the result is still the earliest
    // clock, not a small time of its own.
    EXPECT_EQ(ChangeClockFromStamp(600, 5), kChangeClockEarliest);
    EXPECT_EQ(ChangeClockFromStamp(UT_DT_DAY_ONLY + 5, 0), kChangeClockEarliest);
}

// Each table goes from the earliest last download of the publications it
// belongs to; the header's base is the earliest of all.
TEST(ComputedRequest, EachTableFromItsPublications) {
    const uint32_t day = ut_dt_date_to_minutes(2026, 12, 1);
    Consolidated::Outcome o;
    o.committed = o.has_header = true;
    o.header.user = "alice";
    o.header.publications.resize(3);
    o.header.publications[0].last_minute = day + 10;
    o.header.publications[1].last_minute = day + 5;
    o.header.publications[1].last_microseconds = 7000;
    o.header.publications[2].last_minute = day + 20;
    // Membership is a string of bits with publication 0 in the lowest: "\x06" is publications 1
    // and 2, "\x04" is publication 2 alone.
    const auto table = [](const char* name, std::string membership) {
        UploadTableInfo t;
        t.name = name;
        t.membership = std::move(membership);
        return t;
    };
    // The zero byte is built with a count because a "\0" literal would turn into an empty string,
    // which is the different case tested at the end.
    o.tables = {table("only0", "\x01"), table("one_and_two", "\x06"), table("none", std::string(1, '\0')),
                table("only2", "\x04")};
    o.upload_ids = {4, 9};
    const DownloadRequest r = MakeDownloadRequest(o);
    EXPECT_EQ(r.user, "alice");
    EXPECT_EQ(r.exclude, (std::vector<int64_t>{4, 9}));
    const int64_t p0 = ChangeClockFromStamp(day + 10, 0), p1 = ChangeClockFromStamp(day + 5, 7000),
                  p2 = ChangeClockFromStamp(day + 20, 0);
    // In table order. Table one_and_two takes p1, since day + 5 is earlier than day + 20; the
    // table in no publication falls back to the base, which is also p1.
    EXPECT_EQ(r.since, (std::vector<int64_t>{p0, p1, p1, p2}));
    EXPECT_EQ(r.base_minute, day + 5);
    EXPECT_EQ(r.base_microseconds, 7000u);
    // One publication: no membership bits, every table is its.
    o.header.publications.resize(1);
    o.tables = {table("a", ""), table("b", "")};
    EXPECT_EQ(MakeDownloadRequest(o).since, (std::vector<int64_t>{p0, p0}));
}

TEST(ComputedRequest, WhichOutcomesWantADownload) {
    // Only a committed upload in mode 0 without ping wants a download. Flags 0x0080 and 0 both
    // pass, while 0x0280 does not, so the added 0x0200 bit is what decides.
    struct Case {
        bool committed;
        uint16_t mode, flags1;
        bool ping;
        bool wants;
    } cases[] = {
        {true, 0, 0x0080, false, true},  {true, 0, 0, false, true},       {false, 0, 0x0080, false, false},
        {true, 1, 0x0080, false, false}, {true, 2, 0, false, false},      {true, 0, 0x0080, true, false},
        {true, 0, 0x0280, false, false},
    };
    for (const Case& c : cases) {
        Consolidated::Outcome o;
        o.committed = c.committed;
        o.has_header = true;
        o.header.mode = c.mode;
        o.header.flags1 = c.flags1;
        o.header.ping = c.ping;
        EXPECT_EQ(WantsComputedDownload(o), c.wants) << c.mode << " " << c.flags1 << " " << c.ping;
    }
}

KeptDownload Kept(const std::string& user, size_t bytes) {
    KeptDownload d;
    d.user = user;
    d.has_bytes = true;
    d.bytes.assign(bytes, 0x5A);
    // The size is captured by value, so remake still works after this function returns. It fills
    // with a different byte from the kept copy.
    d.remake = [bytes](int) { return std::vector<uint8_t>(bytes, 0xA5); };
    return d;
}

TEST(RestartStore, KeptByUserAndRunWithinItsBounds) {
    // Keeps bytes, for at most 3 downloads and 250 bytes in total.
    DownloadStore store(true, 3, 250);
    store.keep(1, Kept("alice", 100));
    store.keep(1, Kept("bob", 100));  // the same run id, another user
    ASSERT_NE(store.find(1, "alice"), nullptr);
    EXPECT_EQ(store.find(1, "alice")->bytes.size(), 100u);
    EXPECT_EQ(store.find(1, "carol"), nullptr);
    // Past 250 bytes the oldest lose their bytes but can be made again.
    store.keep(2, Kept("alice", 100));
    // Three downloads of 100 bytes make 300, over the limit; dropping the bytes of the oldest
    // brings it to 200, so bob's stay.
    EXPECT_FALSE(store.find(1, "alice")->has_bytes);
    EXPECT_TRUE(store.find(1, "alice")->bytes.empty());
    EXPECT_EQ(store.find(1, "alice")->remake(1).size(), 100u);
    EXPECT_TRUE(store.find(1, "bob")->has_bytes);
    // A fourth drops the oldest whole.
    store.keep(3, Kept("alice", 10));
    // An entry without bytes still counts towards the 3, so it is the one that goes.
    EXPECT_EQ(store.find(1, "alice"), nullptr);
    EXPECT_NE(store.find(1, "bob"), nullptr);
    // Kept again: replaced, and the newest.
    store.keep(1, Kept("bob", 20));
    // Keeping bob's run again moved it behind alice's runs 2 and 3, so this fourth entry pushes
    // out run 2 instead.
    store.keep(4, Kept("alice", 10));
    EXPECT_EQ(store.find(1, "bob")->bytes.size(), 20u);
    EXPECT_EQ(store.find(2, "alice"), nullptr);

    DownloadStore forgetting(false);
    forgetting.keep(9, Kept("alice", 100));
    ASSERT_NE(forgetting.find(9, "alice"), nullptr);
    // A store told not to keep bytes still remembers the run, even though the download was handed
    // over with its bytes.
    EXPECT_FALSE(forgetting.find(9, "alice")->has_bytes);
}

TEST(RestartStore, Answers) {
    KeptDownload with = Kept("alice", 1000);
    KeptDownload without = Kept("alice", 0);
    // Cleared by hand because Kept sets it, and an empty download that is kept is not the same as
    // one whose bytes are gone.
    without.has_bytes = false;
    // Holding 400 of 1000 bytes continues at 400, and holding all 1000 continues at the very end.
    // Holding 1001 can't match, so the answer is 0x80 and a start from 0. A refusal wins even over
    // a download that could be continued, and its number becomes the answer byte.
    struct Case {
        const KeptDownload* kept;
        uint64_t held;
        int refuse;
        uint8_t byte;
        bool download;
        size_t from;
        bool remake;
        const char* reason;
    } cases[] = {
        {&with, 400, 0, 0, true, 400, false, ""},
        {&with, 0, 0, 0, true, 0, false, ""},
        {&with, 1000, 0, 0, true, 1000, false, ""},
        {&with, 1001, 0, 0x80, true, 0, false, "held-beyond-download"},
        {&without, 400, 0, 0x80, true, 0, true, "not-kept"},
        {nullptr, 400, 0, 1, false, 0, false, "unknown-run"},
        {&with, 400, 3, 3, false, 0, false, "refused"},
    };
    for (const Case& c : cases) {
        const RestartAnswer a = AnswerRestart(c.kept, c.held, c.refuse);
        EXPECT_EQ(a.byte, c.byte) << c.reason;
        EXPECT_EQ(a.download, c.download) << c.reason;
        EXPECT_EQ(a.from, c.from) << c.reason;
        EXPECT_EQ(a.remake, c.remake) << c.reason;
        EXPECT_EQ(a.reason, c.reason);
    }
}

}  // namespace computed_tracking_test
