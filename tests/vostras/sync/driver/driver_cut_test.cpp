// The link cut at any byte of a mixed synchronisation (rows of both tables
// going up, rows of both coming down): syncserv cuts the run's connection
// after n bytes read or written, then the synchronisation is repeated
// without a cut until it succeeds. After each, both databases hold what a
// model of the changes says, each change was applied once on each side
// (syncserv's counts on the consolidated side, counting triggers on the
// remote), the progress offsets agree with the server's records, and no
// temporary or restart file is left. One fenro9 and one syncserv serve
// every cut of a suite (the bytes read are shared by two suites by parity);
// the cuts are the sections' boundaries with the bytes either side and a
// seeded spread of other offsets, or every byte with ZRV_SOAK=1.
// ZRV_CUT_SHARD=i/n keeps the i-th of every n cuts (0 <= i < n), so that
// scripts/soak runs the every-byte loop as several processes side by side.
#include "tests/vostras/sync/driver/driver_rig.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace sync_driver_test {
namespace {

using Clock = std::chrono::steady_clock;

// What both sides must hold and how often each row was changed by each
// side; keys 100 and up belong to the remote, 500 and up to the
// consolidated side, so a row is never changed on both at once.
struct Model {
    std::map<int, std::string> t1;
    std::set<int> t2;
    std::map<std::string, int> remote_changes;        // "t1:<k>": uploaded once each
    std::map<std::string, int> consolidated_changes;  // downloaded once each
};

std::vector<long> numbers_after(const std::string& line, const std::string& key) {
    std::vector<long> out;
    const size_t at = line.find(key);
    if (at == std::string::npos) return out;
    const std::string value = line.substr(at + key.size(), line.find(' ', at) - at - key.size());
    std::istringstream in(value);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::stol(item));
    return out;
}

class CutTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        remote();
        ASSERT_FALSE(HasFatalFailure());
        // Every row change on the remote, local or downloaded, leaves a line.
        sql("CREATE TABLE applied (tab VARCHAR(10), k INTEGER)");
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            const std::string row = std::string(op) == "DELETE" ? "old." : "new.";
            sql(std::string("CREATE TRIGGER t1_") + op + " AFTER " + op + " ON t1 BEGIN INSERT INTO applied VALUES "
                "('t1', " + row + "id); END");
            sql(std::string("CREATE TRIGGER t2_") + op + " AFTER " + op + " ON t2 BEGIN INSERT INTO applied VALUES "
                "('t2', " + row + "k); END");
        }
        cut_file_ = files_.file("cut");
        syncserv::Options o;
        o.capture = false;
        o.extra = {"-cut-file", cut_file_};
        consolidated(o);
    }

    RunOutput sync() { return run({"n=p1,p2", "dp", "e=" + options("SA=yes")}); }

    // Case c's changes, the same shape every time from c = 2 on, so the
    // sections lie at the same bytes: on each side a row of t1 inserted,
    // the one before updated and the one before that deleted, a row of t2
    // inserted and the one before deleted.
    // Each side's changes in one transaction of its own.
    void change(int c) {
        char name[16];
        snprintf(name, sizeof name, "r%04d", c);
        esqltest::ConnectedClient remote_client(*server_);
        upload_test::ConsolidatedDb db(consolidated_);
        db.exec("BEGIN");
        for (int base : {100, 500}) {
            const bool here = base == 100;
            auto apply = [&](const std::string& t, int k, const std::string& statement) {
                if (here) remote_client.run(statement);
                else db.exec(statement);
                ++(here ? model_.remote_changes : model_.consolidated_changes)[t + ":" + std::to_string(k)];
            };
            const int k = base + c;
            const std::string mark = (here ? "r" : "c") + std::string(name + 1);
            apply("t1", k, "INSERT INTO t1 VALUES (" + std::to_string(k) + ", '" + mark + "')");
            model_.t1[k] = mark;
            if (c >= 1) {
                const std::string u = (here ? "R" : "C") + std::string(name + 1);
                apply("t1", k - 1, "UPDATE t1 SET name = '" + u + "' WHERE id = " + std::to_string(k - 1));
                model_.t1[k - 1] = u;
                apply("t2", k - 1, "DELETE FROM t2 WHERE k = " + std::to_string(k - 1));
                model_.t2.erase(k - 1);
            }
            if (c >= 2) {
                apply("t1", k - 2, "DELETE FROM t1 WHERE id = " + std::to_string(k - 2));
                model_.t1.erase(k - 2);
            }
            apply("t2", k, "INSERT INTO t2 VALUES (" + std::to_string(k) + ")");
            model_.t2.insert(k);
        }
        dbpp_commit(&remote_client.ca, 0);
        EXPECT_EQ(remote_client.ca.code, 0);
        db.exec("COMMIT");
    }

    // Repeats the synchronisation until it succeeds (a few times at most).
    bool repeat_until_success(std::string* texts) {
        for (int i = 0; i < 4; ++i) {
            const RunOutput r = sync();
            *texts += "-- repeat " + std::to_string(i + 1) + "\n" + r.text();
            if (r.result == 0) return true;
        }
        return false;
    }

    // Every invariant; an empty text when all hold.
    std::string check(const std::string& what) {
        std::string failures;
        // Only the lines that differ, so a long history stays readable.
        auto expect = [&](const std::string& name, Lines got, Lines want) {
            if (got == want) return;
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            Lines extra, missing;
            std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
            std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
            failures += what + ": " + name + " has " + ::testing::PrintToString(extra) + " where the model has " +
                        ::testing::PrintToString(missing) + "\n";
        };
        esqltest::ConnectedClient client(*server_);
        Lines t1, t2;
        for (const auto& [k, v] : model_.t1) t1.push_back(std::to_string(k) + "|" + v);
        for (int k : model_.t2) t2.push_back(std::to_string(k));
        expect("remote t1", remote_rows("SELECT id || '|' || name FROM t1 ORDER BY id", &client), t1);
        expect("remote t2", remote_rows("SELECT k FROM t2 ORDER BY k", &client), t2);
        expect("consolidated t1", consolidated_rows("SELECT id, name FROM t1 ORDER BY id"), t1);
        expect("consolidated t2", consolidated_rows("SELECT k FROM t2 ORDER BY k"), t2);
        // The remote's changes applied once each by the consolidated side,
        // and the consolidated side's never sent back.
        Lines uploaded, want_uploaded;
        for (const auto& [key, n] : model_.remote_changes) want_uploaded.push_back(key + "=" + std::to_string(n));
        for (const std::string& l : consolidated_rows("SELECT lower(table_name) || ':' || row_key || '=' || "
                                                      "applications FROM syncserv_row"))
            uploaded.push_back(l);
        std::sort(uploaded.begin(), uploaded.end());
        expect("the consolidated side's applications", uploaded, want_uploaded);
        // Each row change on the remote: its own, then each download once.
        std::map<std::string, int> want_applied = model_.remote_changes;
        for (const auto& [key, n] : model_.consolidated_changes) want_applied[key] += n;
        Lines applied, want;
        for (const auto& [key, n] : want_applied) want.push_back(key + "=" + std::to_string(n));
        const std::string counted = "SELECT tab || ':' || k || '=' || count(*) FROM applied GROUP BY tab, k";
        for (const std::string& l : remote_rows(counted, &client)) applied.push_back(l);
        std::sort(applied.begin(), applied.end());
        expect("the remote's applications", applied, want);
        // Progress and log-sent offsets as the server recorded them.
        expect("the remote's progress",
               remote_rows("SELECT progress || ',' || log_sent FROM SYS.SYSSYNC WHERE site_name = 'site1' "
                           "ORDER BY publication_id",
                           &client),
               [&] {
                   Lines out;
                   for (const std::string& p : consolidated_rows("SELECT progress FROM syncserv_progress WHERE "
                                                                 "user = 'site1' ORDER BY publication"))
                       out.push_back(p + "," + p);
                   return out;
               }());
        expect("temporary files", temp_files(), {});
        expect("restart files",
               remote_rows("SELECT count(*) FROM SYS.SYSSYNC WHERE extended_state LIKE '%df=%'", &client), {"0"});
        return failures;
    }

    // The event lines since `from` that begin with the prefix.
    Lines events_from(size_t from, const std::string& prefix) const {
        const Lines all = sync_server_->events();
        Lines out;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].compare(0, prefix.size(), prefix) == 0) out.push_back(all[i]);
        return out;
    }

    void cut(const std::string& direction, long n) {
        std::ofstream(cut_file_) << direction << " " << n << "\n";
    }

    void run_cuts(const std::string& direction, int parity);

    Model model_;
    std::string cut_file_;
    Lines reference_;  // syncserv's lines of the reference synchronisation
};

// The cuts of one direction ("read" or "write"); `parity` 0 or 1 keeps
// the offsets of that parity only (-1 all of them), so the bytes read are
// shared by two suites that run side by side.
void CutTest::run_cuts(const std::string& direction, int parity) {
    // Two plain synchronisations bring the shape to its steady form; the
    // third is the reference whose bytes the cuts are placed by.
    for (int c = 0; c < 3; ++c) {
        change(c);
        const size_t mark = sync_server_->events().size();
        const RunOutput r = sync();
        ASSERT_EQ(r.result, 0) << r.text() << ::testing::PrintToString(sync_server_->events());
        const std::string failures = check("plain synchronisation " + std::to_string(c));
        ASSERT_EQ(failures, "");
        if (c == 2) reference_ = events_from(mark, "");
    }
    auto last = [&](const std::string& prefix) {
        std::string line;
        for (const std::string& l : reference_)
            if (l.compare(0, prefix.size(), prefix) == 0) line = l;
        return line;
    };
    std::vector<long> points;
    long total = 0;
    if (direction == "read") {
        // The upload's header, each table's rows, its trailer, its end
        // frame, the download's acknowledgement after it (the schema goes
        // with the header).
        const std::vector<long> upload = numbers_after(last("sections conn="), "read=");
        ASSERT_GE(upload.size(), 6u) << ::testing::PrintToString(reference_);
        points = {upload[0], upload[2], upload[3], upload[4], upload[5]};
        total = upload[5] + 5;
        for (const std::string& l : reference_)
            if (l.find(" msg=2 len=") != std::string::npos) {
                points.push_back(total);
                total += 5 + numbers_after(l, "len=").at(0) + 5;
            }
    } else {
        // The acknowledgement, the download's header, each table, its
        // trailer, the reply's end frame.
        const long download_at = numbers_after(last("download-at conn="), "raw=").at(0);
        const std::vector<long> download = numbers_after(last("computed-sections conn="), "at=");
        ASSERT_GE(download.size(), 4u) << ::testing::PrintToString(reference_);
        points = {0, download_at};
        for (long s : download) points.push_back(download_at + s);
        total = download_at + download.back() + 5;
    }

    std::set<long> chosen;
    const char* soak = getenv("ZRV_SOAK");
    if (soak != nullptr && strcmp(soak, "1") == 0) {
        for (long n = 0; n < total; ++n) chosen.insert(n);
    } else {
        for (long p : points)
            for (long d : {-1L, 0L, 1L})
                if (p + d >= 0 && p + d < total) chosen.insert(p + d);
        std::mt19937 seeded(20261214 + (unsigned)parity);
        for (int i = 0; i < 2; ++i) chosen.insert((long)(seeded() % (unsigned long)total));
    }
    std::vector<long> cuts;
    for (long n : chosen)
        if (parity < 0 || n % 2 == parity) cuts.push_back(n);
    long shard = 0, shards = 1;
    if (const char* text = getenv("ZRV_CUT_SHARD"); text != nullptr && *text != '\0') {
        ASSERT_EQ(sscanf(text, "%ld/%ld", &shard, &shards), 2) << text;
        ASSERT_TRUE(shards >= 1 && shard >= 0 && shard < shards) << text;
        std::vector<long> mine;
        for (size_t i = (size_t)shard; i < cuts.size(); i += (size_t)shards) mine.push_back(cuts[i]);
        cuts.swap(mine);
    }
    // The soak's logs tell how far a long loop has come.
    const bool every_byte = soak != nullptr && strcmp(soak, "1") == 0;
    std::cout << direction << ": " << total << " bytes, " << cuts.size() << " cuts (shard " << shard << "/" << shards
              << ")" << std::endl;

    int c = 3;
    size_t done = 0;
    const Clock::time_point start = Clock::now();
    for (long n : cuts) {
        const std::string what = "cut " + direction + " " + std::to_string(n);
        change(c++);
        const size_t mark = sync_server_->events().size();
        cut(direction, n);
        const RunOutput r = sync();
        // The cut took effect on the run's connection (a file left means
        // the run never connected).
        EXPECT_FALSE(events_from(mark, "cut conn=").empty()) << what << "\n" << r.text();
        std::remove(cut_file_.c_str());
        std::string texts = "-- the cut run\n" + r.text();
        const bool repeated = r.result == 0 || repeat_until_success(&texts);
        const std::string failures = check(what);
        ASSERT_TRUE(repeated) << what << "\n" << texts;
        std::string server;
        for (const std::string& l : events_from(mark, "")) server += l + "\n";
        ASSERT_EQ(failures, "") << texts << "-- syncserv\n" << server;
        if (every_byte && ++done % 25 == 0)
            std::cout << done << " cuts done, the last at " << n << ", "
                      << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s"
                      << std::endl;
    }
    std::cout << cuts.size() << " cuts in "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s\n";
}

class CutReadEvenTest : public CutTest {};
class CutReadOddTest : public CutTest {};
class CutWriteTest : public CutTest {};

TEST_F(CutReadEvenTest, TheUploadCutAtAnEvenByteLosesNothingAndAppliesNothingTwice) { run_cuts("read", 0); }
TEST_F(CutReadOddTest, TheUploadCutAtAnOddByteLosesNothingAndAppliesNothingTwice) { run_cuts("read", 1); }
TEST_F(CutWriteTest, TheReplyCutAtAnyByteLosesNothingAndAppliesNothingTwice) { run_cuts("write", -1); }

}  // namespace
}  // namespace sync_driver_test
