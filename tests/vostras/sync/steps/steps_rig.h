// The rig of the synchronisation steps: a real fenro9 serving its online
// log, with table t1 in publication p1 and t2 in p2 (site site1), the
// client's database object over it, the run's temporary store and blob
// manager, the block and the context as a run keeps them, the scan record
// filled for this client, and the upload table sets built over a scheduler
// of the test's groups. Hook procedures copy what they receive into
// hook_log; events and their 4-byte values are recorded.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "tests/vostras/temp_store_rig.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/sync/sync_blob_mgr.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_scheduler.h"
#include "vostras/sync/sync_steps.h"
#include "vostras/sync/sync_upload_writer.h"

namespace sync_steps_test {

using Strings = std::vector<std::string>;
using sync_db_test::id_text;

// Events as "code:value".
inline Strings& events() {
    static Strings e;
    return e;
}
inline void on_event(int32_t code, void* data, int32_t length) {
    int32_t value = 0;
    if (data != nullptr && length >= 4) memcpy(&value, data, 4);
    events().push_back(std::to_string(code) + ":" + std::to_string(value));
}

// A procedure that copies #hook_dict into hook_log under the event's name,
// then runs `more`.
inline std::string hook(const std::string& event, const std::string& more = "") {
    return "create procedure DBA.sp_hook_morvetta_" + event +
           "() begin insert into hook_log( event, name, value ) select '" + event +
           "', name, value from #hook_dict" + (more.empty() ? "" : "; " + more) + " end";
}

class StepsTest : public sync_db_test::SyncSqlTest {
protected:
    void TearDown() override {
        SetSyncScanSeamsForTests(nullptr, nullptr);
        CloseSyncScan(&ctx_, 0);
        ReleaseUploadSorter(&ctx_);
        ResetUploadTables(&ctx_);
        ReleaseSyncResolveObject(&ctx_);
        ut_free(ctx_.piece_data);
        SyncAckFree(&ctx_.ack);
        if (hooks_loaded_) hooks_.destroy();
        ReleaseSyncStreamConnection(&conn_);
        delete blobs_;
        if (store_open_) store_.close();
        SyncSqlTest::TearDown();
    }

    // The server, its tables, publications and procedures; the run's
    // objects; the groups given by publication ids (1 p1, 2 p2).
    void prepare(const Strings& procedures = {}, const std::vector<std::vector<uint32_t>>& groups = {{1}}) {
        start("", {"-zr-log-online"});
        sql("create table hook_log( event varchar(64), name varchar(128), value varchar(255) )");
        sql("CREATE TABLE t1 (id INT PRIMARY KEY, name VARCHAR(20))");
        sql("CREATE TABLE t2 (k INT PRIMARY KEY)");
        for (const std::string& p : procedures) sql(p);
        replication_setup::ReplicationSetup s;
        s.publication(1, "p1").article(1, "t1").sync_row(1, 1, "site1");
        s.publication(2, "p2").article(2, "t2").sync_row(2, 2, "site1");
        setup(s);
        progress_ = redo();
        connected();
        site("site1");
        ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
        ASSERT_EQ(ReadDatabaseCharset(db_), 1);
        ASSERT_EQ(ReadTimestampPrecision(db_), 1);
        ASSERT_EQ(SetSubscriptionProgress(db_, 1, progress_), 1);
        ASSERT_EQ(SetSubscriptionProgress(db_, 2, progress_), 1);
        db_->lock_mode = TOOL_LOCK_SHARE;
        events().clear();

        ASSERT_EQ(store_.open(ToolMessages(), vostras_test::log_error, vostras_test::log_error, vostras_test::log_info,
                              vostras_test::log_fatal, nullptr, 1, 1, 0, 0, nullptr),
                  1);
        store_open_ = true;
        blobs_ = SyncBlobMgrLite::create(store_.pages);
        ASSERT_NE(blobs_, nullptr);
        dba_ = server().dba();
        block_.version = 9022;
        block_.connect_string = dba_.c_str();
        block_.error_callback = vostras_test::record_text;
        block_.message_callback = sync_db_test::record_message;
        block_.warning_callback = sync_db_test::record_warning;
        block_.stream_error_callback = vostras_test::record_text;
        block_.event_callback = on_event;
        block_.upload_row_estimate = 100;
        InitSyncStreamConnection(&conn_, &block_, 0);
        status_.cancel = &cancel_;
        status_.sleep_callback = [](uint32_t) { return 1; };
        ctx_.db = db_;
        ctx_.blobs = blobs_;
        ctx_.store = &store_;
        ctx_.status = &status_;
        ctx_.stream = &conn_;
        ctx_.error_callback = vostras_test::record_text;
        ctx_.message_callback = sync_db_test::record_message;
        ctx_.warning_callback = sync_db_test::record_warning;
        ctx_.verbose_word = &words_;
        ctx_.script_version = "default";
        ctx_.HoverRescanThreshold = 1u << 30;
        ctx_.write_upload = count_upload;
        InitSyncLogScanParms(&scan_, &block_, &ctx_);
        setGroups(groups);
        ASSERT_EQ(BuildUploadTableSets(&ctx_, &scheduler_, &block_, &scan_), 0);
    }
    void setGroups(const std::vector<std::vector<uint32_t>>& groups) {
        entries_.assign(8, SyncPublicationEntry{});
        groups_.assign(groups.size(), SyncGroup{});
        size_t used = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            SyncPublicationEntry* prev = nullptr;
            for (uint32_t id : groups[g]) {
                SyncPublicationEntry* e = prev == nullptr ? &groups_[g].first : &entries_[used++];
                *e = SyncPublicationEntry{nullptr, const_cast<char*>(id == 1 ? "p1" : "p2"), id};
                if (prev != nullptr) prev->next = e;
                prev = e;
            }
        }
        scheduler_.groups = groups_.data();
        scheduler_.group_count = (uint32_t)groups_.size();
        ctx_.current_group = &groups_[0];
    }
    void loadHooks() {
        hooks_.init(&block_, db_, &ctx_);
        ASSERT_EQ(hooks_.resetPublications(1), 1);
        ASSERT_EQ(hooks_.addPublication("p1", 1), 1);
        ASSERT_EQ(hooks_.loadHooks(&block_, nullptr), 1);
        hooks_loaded_ = true;
        ctx_.hooks = &hooks_;
    }
    uint64_t redo() {
        esqltest::ConnectedClient c(server());
        return std::stoull(c.value("SELECT db_property('CurrentRedoPos')"));
    }
    // hook_log rows "event|name|value" of the names given, in the order
    // they were written.
    Strings logged(const Strings& names) {
        Strings out;
        for (const std::string& row : texts("select event || '|' || name || '|' || value from hook_log")) {
            for (const std::string& n : names)
                if (row.find("|" + n + "|") != std::string::npos) out.push_back(row);
        }
        return out;
    }
    // The rows the current set's store holds for upload.
    uint32_t storedRows() const { return ctx_.current_set->store->rowCount(); }

    static int count_upload(SyncContext* c, uint32_t length) {
        ++uploads();
        upload_offsets().push_back(c->upload_end_offset);
        return (int)length;
    }
    static int& uploads() {
        static int n = 0;
        return n;
    }
    static std::vector<uint64_t>& upload_offsets() {
        static std::vector<uint64_t> v;
        return v;
    }

    std::string dba_;
    uint64_t progress_ = 0;
    TempStore store_{};
    bool store_open_ = false;
    SyncBlobMgr* blobs_ = nullptr;
    SyncParms block_{};
    SyncStreamConnection conn_{};
    SyncStatusRecord status_{};
    int32_t cancel_ = 0;
    uint32_t words_ = 0;
    SyncContext ctx_{};
    LogScanParms scan_{};
    SyncScheduler scheduler_{};
    std::vector<SyncGroup> groups_;
    std::vector<SyncPublicationEntry> entries_;
    SyncHookManager hooks_{};
    bool hooks_loaded_ = false;
};

}  // namespace sync_steps_test
