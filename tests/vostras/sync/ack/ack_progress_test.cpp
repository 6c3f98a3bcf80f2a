// What the acknowledgement changes in the client's records, on a real
// fenro9 server: the offset reconciliation after a log offset mismatch for
// every verdict and pair of allow options, the progress recovery of a lost
// acknowledgement, the progress or log-sent offsets stored after an upload,
// the generation numbers, upload times and commit of an accepted one, and
// the check for a lost acknowledgement.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ack_fixture.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/online_log.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_sql.h"
#include "vostras/sync/sync_stream.h"

namespace sync_db_test {
namespace {

using ack_fixture::ack;
using ack_fixture::Bytes;
using Strings = std::vector<std::string>;
constexpr uint64_t kMax = ~uint64_t{0};

struct MemoryInput {
    Bytes bytes;
    size_t at = 0;
    static bool read(void* data, void* buffer, size_t count) {
        MemoryInput* m = static_cast<MemoryInput*>(data);
        if (m->bytes.size() - m->at < count) return false;
        memcpy(buffer, m->bytes.data() + m->at, count);
        m->at += count;
        return true;
    }
};

class AckProgress : public SyncSqlTest {
protected:
    void TearDown() override {
        SyncAckFree(&context_.ack);
        ReleaseSyncStreamConnection(&stream_);
        SyncSqlTest::TearDown();
    }
    // Publications 1 and 2 of this synchronisation and 7 of the site, all
    // of the site alice, and publication 1 of bob; progress and log-sent
    // offsets stored as given (alice's 1, 2, 7).
    void prepare(const std::string& answers = "", std::vector<uint64_t> progress = {100, 300, 700},
                 std::vector<uint64_t> log_sent = {200, 400, 700}) {
        start(answers);
        for (const char* t : {"t1", "t2", "t7"}) sql(std::string("CREATE TABLE ") + t + " (id INTEGER PRIMARY KEY)");
        replication_setup::ReplicationSetup s;
        s.publication(1, "pub1").article(1, "t1").publication(2, "pub2").article(2, "t2");
        s.publication(7, "pub7").article(7, "t7");
        s.sync_row(1, 1, "alice").sync_row(2, 2, "alice").sync_row(3, 7, "alice").sync_row(4, 1, "bob");
        setup(s);
        connected();
        ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
        const uint32_t ids[] = {1, 2, 7};
        for (int i = 0; i < 3; ++i) {
            record(ids[i])->progress = progress[i];
            record(ids[i])->log_sent = log_sent[i];
        }
        publications_ = {{1, "pub1", progress[0], log_sent[0]}, {2, "pub2", progress[1], log_sent[1]}};
        site_ = {7};
        parms_.version = 9022;
        InitSyncStreamConnection(&stream_, &parms_, 0);
        context_.stream = &stream_;
        context_.db = db_;
        context_.error_callback = vostras_test::record_text;
        context_.message_callback = record_message;
        context_.warning_callback = record_warning;
        context_.verbose_word = &verbose_word_;
        context_.upload_end_offset = 500;
        SyncAckState& a = context_.ack;
        a.publications = publications_.data();
        a.publication_count = 2;
        a.site_publications = site_.data();
        a.site_count = 1;
        a.site_user = "alice";
        reports();
        messages().clear();
        warnings().clear();
    }
    SyncSubscription* record(uint32_t id, const char* site = "alice") { return SyncSubscriptionOf(db_, id, site); }
    int read(const Bytes& bytes) {
        memory_ = MemoryInput{bytes};
        in_ = {MemoryInput::read, &memory_, false};
        return ReadAcknowledgement(&in_, &context_);
    }
    void allow(bool ahead, bool behind) {
        stream_.allow_remote_ahead = ahead;
        stream_.allow_remote_behind = behind;
    }
    // progress,log_sent of alice's publication as the server keeps it.
    std::string stored(uint32_t id) {
        return texts("SELECT coalesce(progress, -1) || ',' || coalesce(log_sent, -1) FROM SYS.SYSSYNC WHERE "
                     "publication_id = " + std::to_string(id) + " AND site_name = 'alice'")
            .at(0);
    }

    SyncParms parms_{};
    SyncStreamConnection stream_{};
    SyncContext context_{};
    uint32_t verbose_word_ = 0;
    std::vector<SyncAckPublication> publications_;
    std::vector<uint32_t> site_;
    MemoryInput memory_;
    SyncStreamInput in_{};
};

// Q is 100 and 300 for this synchronisation, 700 for the site's other.
TEST_F(AckProgress, ReconciliationByVerdictAndAllowOptions) {
    prepare();
    struct Verdict {
        const char* name;
        const char* offsets;
        uint64_t s[3];
    } verdicts[] = {
        {"behind", "150,300,700", {150, 300, 700}},
        {"ahead", "50,300,700", {50, 300, 700}},
        {"both", "150,250,900", {150, 250, 900}},
        {"none", "100,300,700", {100, 300, 700}},
    };
    // Per verdict and (ahead, behind): the message, the result and whether
    // the offsets are adjusted (a), adopted (p) or left (-).
    struct Outcome {
        int message;
        int result;
        char effect;
    };
    const Outcome table[4][4] = {
        // (0,0)            (ahead)            (behind)           (both)
        {{10032, 250, 'p'}, {9698, 1, '-'}, {8980, 250, 'a'}, {8980, 250, 'a'}},   // behind
        {{10032, 250, 'p'}, {8981, 250, 'a'}, {8988, 1, '-'}, {8981, 250, 'a'}},   // ahead
        {{10032, 250, 'p'}, {8981, 250, 'a'}, {8988, 1, '-'}, {8981, 250, 'a'}},   // both
        {{10032, 250, 'p'}, {8981, 250, 'a'}, {8988, 1, '-'}, {8981, 250, 'a'}},   // none
    };
    const uint32_t ids[] = {1, 2, 7};
    const uint64_t q[] = {100, 300, 700};
    for (int v = 0; v < 4; ++v) {
        for (int f = 0; f < 4; ++f) {
            const bool ahead = f == 1 || f == 3, behind = f == 2 || f == 3;
            const std::string what = std::string(verdicts[v].name) + " ahead=" + std::to_string(ahead) +
                                     " behind=" + std::to_string(behind);
            for (int i = 0; i < 3; ++i) {
                record(ids[i])->progress = q[i];
                record(ids[i])->retry_offset = kMax;
            }
            allow(ahead, behind);
            reports();
            messages().clear();
            warnings().clear();
            const Outcome& o = table[v][f];
            EXPECT_EQ(read(ack(std::string("reason=1;offsets=") + verdicts[v].offsets)), o.result) << what;
            const Strings shown = o.result == 1 ? reports() : warnings();
            EXPECT_EQ(shown, Strings{id_text(o.message)}) << what;
            EXPECT_EQ(context_.ack.failure_cause, std::string(o.result == 1 ? SYNC_CAUSE_LOG_OFFSET_MISMATCH : ""))
                << what;
            EXPECT_EQ(context_.ack.offsets_adjusted, o.effect == 'a') << what;
            for (int i = 0; i < 3; ++i) {
                const uint64_t s = verdicts[v].s[i];
                const SyncSubscription* r = record(ids[i]);
                EXPECT_EQ(r->progress, o.effect == 'p' ? s : q[i]) << what << " " << i;
                EXPECT_EQ(r->retry_offset, o.effect == 'a' ? s : kMax) << what << " " << i;
            }
        }
    }
    // A refusal puts the log-sent offsets back to what they were before the
    // upload.
    EXPECT_EQ(stored(1), "-1,200");
    EXPECT_EQ(stored(2), "-1,400");
}

TEST_F(AckProgress, AllPublicationsAtTheirFirstSynchronisation) {
    prepare();
    context_.all_new = true;
    // No comparison: verdict none; adopted for the site's other only.
    EXPECT_EQ(read(ack("reason=1;offsets=150,250,900")), 250);
    EXPECT_EQ(warnings(), Strings{id_text(10032)});
    EXPECT_EQ(record(1)->progress, 100u);
    EXPECT_EQ(record(2)->progress, 300u);
    EXPECT_EQ(record(7)->progress, 900u);
}

TEST_F(AckProgress, ReconciliationWithAMissingRecordFails) {
    prepare();
    site_ = {8};  // a publication alice has no record of
    context_.ack.site_publications = site_.data();
    EXPECT_EQ(read(ack("reason=1;offsets=100,300,5")), 1);
    EXPECT_EQ(context_.ack.failure_cause, std::string(SYNC_CAUSE_LOG_OFFSET_MISMATCH));
}

// P 100, L 200 for publication 1.
TEST_F(AckProgress, RecoveryOfALostAcknowledgement) {
    struct Case {
        const char* name;
        uint64_t s;
        bool ahead, behind;
        int result;
        uint64_t progress, log_sent;  // afterwards, in memory
        const char* stored;           // progress,log_sent on the server
        bool adjusted;
        Strings errors;
    } cases[] = {
        // The server holds nothing of it: what was sent never arrived.
        {"all ones", kMax, false, false, 1, 100, 100, "100,100", false, {}},
        {"zero", 0, false, false, 1, 100, 100, "100,100", false, {}},
        {"S = L > P", 200, false, false, 1, 200, 200, "200,200", false, {}},
        {"S = P < L", 100, false, false, 1, 100, 100, "100,100", false, {}},
        {"other, no option", 150, false, false, 1, 150, 200, "100,200", false, {}},
        {"below P, ahead", 50, true, false, 1, 100, 200, "100,200", true, {}},
        {"above P, behind", 150, false, true, 1, 100, 200, "100,200", true, {}},
        {"above P, ahead", 150, true, false, 0, 100, 200, "100,200", false,
         {id_text(13350, {"pub1", "150", "100", "200"})}},
        {"below P, behind", 50, false, true, 0, 100, 200, "100,200", false,
         {id_text(13350, {"pub1", "50", "100", "200"})}},
    };
    prepare();
    for (const Case& c : cases) {
        ASSERT_EQ(SetSubscriptionProgress(db_, 1, 100), 1);
        ASSERT_EQ(SetSubscriptionLogSent(db_, 1, 200), 1);
        record(1)->retry_offset = kMax;
        context_.ack.offsets_adjusted = false;
        allow(c.ahead, c.behind);
        reports();
        const uint64_t s[] = {c.s, kMax, kMax};
        EXPECT_EQ(RecoverAcknowledgedProgress(&context_, s), c.result) << c.name;
        EXPECT_EQ(record(1)->progress, c.progress) << c.name;
        EXPECT_EQ(record(1)->log_sent, c.log_sent) << c.name;
        EXPECT_EQ(stored(1), c.stored) << c.name;
        EXPECT_EQ(context_.ack.offsets_adjusted, c.adjusted) << c.name;
        EXPECT_EQ(record(1)->retry_offset, c.adjusted ? c.s : kMax) << c.name;
        EXPECT_EQ(reports(), c.errors) << c.name;
    }
}

TEST_F(AckProgress, RecoveryWithoutRecords) {
    prepare();
    // This synchronisation's publication without progress: passed over.
    record(2)->progress = kMax;
    const uint64_t s1[] = {kMax, 5, kMax};
    EXPECT_EQ(RecoverAcknowledgedProgress(&context_, s1), 1);
    // The site's other publication without a record ends the walk, silently.
    site_ = {8};
    context_.ack.site_publications = site_.data();
    const uint64_t s2[] = {kMax, kMax, 5};
    EXPECT_EQ(RecoverAcknowledgedProgress(&context_, s2), 0);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AckProgress, ARetrievedAcknowledgementRecoversThroughTheNormalForm) {
    prepare();
    context_.ack.requesting_lost = true;
    // pub1: S = L > P; pub2: S = P < L; the site's other: all ones.
    EXPECT_EQ(read(ack("body=offsets;offsets=200,300,max;status=1")), 0);
    EXPECT_EQ(stored(1), "200,-1");
    EXPECT_EQ(stored(2), "-1,300");
    EXPECT_EQ(record(1)->progress, 200u);
    EXPECT_EQ(record(2)->log_sent, 300u);
    // All ones with nothing sent beyond the progress: left alone.
    EXPECT_EQ(record(7)->log_sent, 700u);
    // Nothing else of a normal upload is stored.
    EXPECT_EQ(server().count_log("SET GENERATION_NUMBER"), 0);
}

TEST_F(AckProgress, AnAcceptedUploadStoresTheEndOffsetAsProgress) {
    prepare();
    EXPECT_EQ(read(ack("time=1.1;generations=3,4")), 0);
    EXPECT_EQ(stored(1), "500,-1");
    EXPECT_EQ(stored(2), "500,-1");
    EXPECT_EQ(record(1)->progress, 500u);
    // A cut inside the trailer: still accepted, still stored.
    ASSERT_EQ(SetSubscriptionProgress(db_, 1, 100), 1);
    Bytes cut = ack("time=1.1;generations=3,4;status=1");
    cut.resize(cut.size() - 2);
    EXPECT_EQ(read(cut), 1);
    EXPECT_EQ(stored(1), "500,-1");
    // Reason 5: the upload was applied.
    ASSERT_EQ(SetSubscriptionProgress(db_, 1, 100), 1);
    EXPECT_EQ(read(ack("reason=5")), 1);
    EXPECT_EQ(stored(1), "500,-1");
    EXPECT_FALSE(context_.ack_lost);
}

TEST_F(AckProgress, AnAcceptedUploadReleasesTheLogsBelowTheSmallestProgress) {
    prepare();
    // Another site's subscription is the furthest behind.
    ASSERT_EQ(StoreProgress(db_, 1, "bob", 250), 1);
    LogFileSet set;
    set.mode = LOG_SOURCE_SERVER;
    LogScan scan;
    scan.set = &set;
    std::unique_ptr<LogOnlineSide> side(NewConnectedOnlineSide(&db_->ca));
    scan.online = side.get();
    context_.ack.scan = &scan;
    EXPECT_EQ(read(ack("time=1.1;generations=3,4")), 0);
    EXPECT_EQ(server().count_log("log control op=113 offset=250"), 1);
    // A refused upload releases nothing.
    EXPECT_EQ(read(ack("reason=0")), 1);
    EXPECT_EQ(server().count_log("log control op=113"), 1);
    scan.set = nullptr;
    scan.online = nullptr;
}

TEST_F(AckProgress, ACutBeforeTheResultLeavesTheOffsetsAndLosesTheAcknowledgement) {
    prepare();
    ASSERT_EQ(SetSubscriptionLogSent(db_, 1, 500), 1);
    EXPECT_EQ(read(Bytes{0, 0, 0, 1, 0}), 6);
    EXPECT_TRUE(context_.ack_lost);
    EXPECT_EQ(stored(1), "-1,500");
    EXPECT_EQ(server().count_log("SET PROGRESS"), 0);
    // Which the next synchronisation finds: the log-sent offset ahead.
    EXPECT_EQ(IsAcknowledgementLost(&context_, nullptr), 1);
    EXPECT_EQ(IsAcknowledgementLost(&context_, "0,100"), 0);
}

TEST_F(AckProgress, ProgressThatCannotBeStored) {
    prepare("match CALL qv_sync_sub( :uoPubId, :uoSiteName, 'SET PROGRESS'*\nerror=-141,42W33,no such table\n");
    EXPECT_EQ(read(ack("time=1.1;generations=3,4")), 1);
    const Strings r = reports();
    // Both publications were tried, then 8987.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].rfind("ID 8888: -141|", 0), 0u) << r[0];
    EXPECT_EQ(r[2], id_text(8987));
}

TEST_F(AckProgress, LogSentThatCannotBePutBack) {
    prepare("match CALL qv_sync_sub( :ulsPubId, :ulsSiteName, 'SET LOG_SENT'*\nerror=-141,42W33,no such table\n");
    EXPECT_EQ(read(ack("reason=3")), 1);
    const Strings r = reports();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), id_text(11201));
}

TEST_F(AckProgress, StoringTheAcknowledgement) {
    prepare();
    verbose_word_ = SYNC_VERBOSE_WORD_UPLOAD;
    EXPECT_EQ(read(ack("time=63072000.123456;generations=11,12")), 0);
    ut_dt_record pending{};
    pending.year = 2024;
    pending.month = 5;
    pending.day = 6;
    record(1)->last_download_time = pending;
    messages().clear();
    ASSERT_EQ(StoreAcknowledgement(&context_, &context_.ack.record, true, true), 1);
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_EQ(messages()[0].rfind("ID 13354: ", 0), 0u) << messages()[0];
    EXPECT_EQ(messages()[1], id_text(13353, {"pub1", "11"}));
    EXPECT_EQ(messages()[2], id_text(13353, {"pub2", "12"}));
    EXPECT_EQ(warnings(), Strings{id_text(8907)});
    EXPECT_EQ(record(1)->generation_number, 11u);
    EXPECT_EQ(record(2)->generation_number, 12u);
    EXPECT_EQ(record(1)->saved_last_download_time.year, 2024);
    EXPECT_EQ(texts("SELECT generation_number FROM SYS.SYSSYNC WHERE site_name = 'alice' AND publication_id IN (1, 2) "
                    "ORDER BY publication_id"),
              (Strings{"11", "12"}));
    EXPECT_EQ(texts("SELECT count(*) FROM SYS.SYSSYNC WHERE site_name = 'alice' AND last_upload_time IS NOT NULL"),
              Strings{"2"});
    // Without the upload time, quietly with catalog updates off.
    db_->update_bits |= SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    messages().clear();
    ASSERT_EQ(StoreAcknowledgement(&context_, &context_.ack.record, false, false), 1);
    EXPECT_TRUE(messages().empty());
}

TEST_F(AckProgress, AnUploadTimeThatCannotBeStored) {
    prepare("match CALL qv_sync_sub( :uldtPubId,*SET GENERATION_NUMBER*\nerror=-141,42W33,no such table\n");
    EXPECT_EQ(read(ack("time=1.1;generations=11,12")), 0);
    reports();
    EXPECT_EQ(StoreAcknowledgement(&context_, &context_.ack.record, true, true), 0);
    const Strings r = reports();
    ASSERT_FALSE(r.empty());
    // The first publication fails and the step stops there.
    EXPECT_EQ(r.back(), id_text(11279, {"pub1", "11"}));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(AckProgress, TheLostAcknowledgementCheckCoversTheSitesOtherRecords) {
    // Everything confirmed except alice's publication 7.
    prepare("", {100, 300, 700}, {100, 300, 800});
    publications_[0].log_sent = 100;
    publications_[1].log_sent = 300;
    EXPECT_EQ(IsAcknowledgementLost(&context_, nullptr), 1);
    record(7)->log_sent = 700;
    EXPECT_EQ(IsAcknowledgementLost(&context_, nullptr), 0);
    // Bob's records are another site's.
    record(1, "bob")->progress = 1;
    record(1, "bob")->log_sent = 9;
    EXPECT_EQ(IsAcknowledgementLost(&context_, nullptr), 0);
}

}  // namespace
}  // namespace sync_db_test
