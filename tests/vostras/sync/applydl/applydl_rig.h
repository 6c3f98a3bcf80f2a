// The download driver's tests: downloads a real syncserv computes from its
// consolidated database (the computed-download rig: t1 and `every`, a
// column of each domain), applied by ApplyDownload under the error trap as
// the synchronisation driver runs it, to a real fenro9 server that holds
// the same two tables. The client's table descriptors and its table order
// (t1, then every) are the rig's own, as the upload's schema declares them;
// events, status lines and the three callbacks are recorded.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/vostras/sync/download/computed_rig.h"
#include "vostras/sync/sync_apply_download.h"
#include "vostras/sync/sync_database.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_download_file_internal.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/table_sort.h"

namespace applydl_test {

using computed_test::Col;
using computed_test::Strings;
using sync_db_test::id_text;

// The remote's `every`, the consolidated one's columns in the server's
// types.
constexpr char kRemoteEvery[] =
    "CREATE TABLE every (id INTEGER NOT NULL PRIMARY KEY, s SMALLINT, b BIGINT, ti TINYINT, ui UNSIGNED INT,"
    " us UNSIGNED SMALLINT, ub UNSIGNED BIGINT, bt BIT, n NUMERIC(10,2), dc DECIMAL(12,4), f REAL, d DOUBLE,"
    " dt DATE, c CHAR(10), v VARCHAR(40), st VARCHAR(30), lv LONG VARCHAR, bn BINARY(8), lb LONG BINARY,"
    " ts TIMESTAMP, tm TIME, vb VARBINARY(16), u UNIQUEIDENTIFIER)";

// One row of every domain and one of NULLs, in the consolidated file.
constexpr char kEveryRows[] =
    "INSERT INTO every VALUES (1, -32768, -9223372036854775808, 255, 4294967295, 65535,"
    " 9223372036854775807, 1, 12.34, '-0.0001', 1.5, -2.25, '2026-12-14', 'char', 'var|char',"
    " 'string', replace(hex(zeroblob(50000)), '0', 'x'), X'00FF10', zeroblob(70000),"
    " '2026-12-14 10:20:30.123456', '23:59:59.999999', X'0102',"
    " '00112233-4455-6677-8899-AABBCCDDEEFF'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)";

// hook_log, and a hook procedure that copies #hook_dict into it, then runs
// `more`.
inline std::string hook_log() {
    return "create table hook_log( event varchar(64), name varchar(128), value varchar(255) )";
}
inline std::string hook(const std::string& event, const std::string& more = "") {
    return "create procedure DBA.sp_hook_morvetta_" + event +
           "() begin insert into hook_log( event, name, value ) select '" + event +
           "', name, value from #hook_dict" + (more.empty() ? "" : "; " + more) + " end";
}

struct Event {
    int32_t code;
    std::vector<uint8_t> data;
};
inline std::vector<Event>& events() {
    static std::vector<Event> e;
    return e;
}
inline void record_event(int32_t code, void* data, int32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    events().push_back({code, std::vector<uint8_t>(p, p + (length > 0 ? length : 0))});
}
inline std::vector<std::string>& status_lines() {
    static std::vector<std::string> s;
    return s;
}
inline int record_status(const char* text) {
    status_lines().push_back(text != nullptr ? text : "(null)");
    return 1;
}
inline int keep_going(uint32_t) { return 1; }
// The cancel check that answers "stop" (0: none), counted from the
// stream's open on.
inline int& cancel_at() {
    static int n = 0;
    return n;
}
inline int& cancel_checks() {
    static int n = 0;
    return n;
}
inline int counted(uint32_t) { return cancel_at() != 0 && ++cancel_checks() >= cancel_at() ? 0 : 1; }
inline std::string stamp_text(const ut_dt_stamp& stamp) {
    char text[40];
    sync_file::stamp_text(stamp, text, sizeof text);
    return text;
}

// A table descriptor of the client's, from the rig's columns.
struct Table {
    std::vector<SyncColumn> columns;
    SyncDbTable t{};
    Table(uint32_t id, const char* name, const std::vector<Col>& cols) {
        uint32_t k = 0;
        for (const Col& c : cols)
            columns.push_back(sync_db_test::column(++k, c.name, c.domain, c.width,
                                                   (uint8_t)((c.nullable ? sync_db_test::N : 0) |
                                                             (c.pk ? sync_db_test::K : 0)),
                                                   c.scale));
        snprintf(t.table.owner, sizeof t.table.owner, "DBA");
        snprintf(t.table.name, sizeof t.table.name, "%s", name);
        t.table.table_id = id;
        t.table.columns = columns.data();
        t.table.column_count = (uint32_t)columns.size();
        t.table.column_capacity = t.table.column_count;
    }
    Table(const Table&) = delete;
};

class ApplyDownloadTest : public computed_test::ComputedDownloadTest {
protected:
    void SetUp() override {
        ComputedDownloadTest::SetUp();
        if (HasFatalFailure()) return;
        sql(kRemoteEvery);
        // Each row the download writes leaves one line here.
        sql("CREATE TABLE applied (tab VARCHAR(10), k INTEGER)");
        for (const char* t : {"t1", "every"}) {
            const std::string key = std::string(t) == "t1" ? "c0" : "id";
            for (const char* op : {"INSERT", "UPDATE"})
                sql(std::string("CREATE TRIGGER ") + t + "_" + op + " AFTER " + op + " ON " + t +
                    " BEGIN INSERT INTO applied VALUES ('" + t + "', new." + key + "); END");
        }
        // The site's own row holds the saved restart state.
        replication_setup::ReplicationSetup site_row;
        site_row.sync_row(3, 0, "alice");
        setup(site_row);
        site("alice");
        ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
        events().clear();
        status_lines().clear();
        // The rig's descriptors stand for the catalogue's.
        list_ = {&t1_.t, &every_.t};
        kept_tables_ = db_->tables;
        kept_count_ = db_->table_count;
        db_->tables = list_.data();
        db_->table_count = (uint32_t)list_.size();
        db_->bits |= SYNC_DB_BIT_ON_EXISTING_UPDATE;
        sorter_ = order({"t1", "every"});
        context_.upload_sorter = sorter_;
        parms_.event_callback = record_event;
        context_.block = &parms_;
        cancel_ = 0;
        status_.cancel = &cancel_;
        status_.sleep_callback = keep_going;
        status_.title = "sync";
        cancel_at() = 0;
        status_.status_callback = record_status;
        status_.progress_message_callback = record_status;
        context_.status = &status_;
        context_.verbose_word = &verbose_word_;
        context_.script_version = "default";
        PrepareDownloadStep(&context_);
        reports();
    }
    void TearDown() override {
        context_.download = nullptr;
        context_.upload_sorter = nullptr;
        delete sorter_;
        CloseRestartFile(&context_);
        if (hooks_on_) manager_.destroy();
        if (db_ != nullptr) {
            db_->tables = kept_tables_;
            db_->table_count = kept_count_;
        }
        ComputedDownloadTest::TearDown();
    }

    // A table order of the rig's tables by name, as a download file or a
    // restart file gives it.
    TableSortDummy* order(const std::vector<std::string>& names) {
        auto* s = new TableSortDummy(1, (uint32_t)list_.size());
        bool added = false;
        for (SyncDbTable* t : list_) EXPECT_NE(s->addTable(t, &added), nullptr);
        s->reset();
        for (const std::string& n : names) EXPECT_NE(s->appendByName(n.c_str(), vostras_test::record_text), nullptr);
        return s;
    }

    // The hook manager over the client's connection, the procedures made
    // first (apply_rig's forms).
    void with_hooks(const std::vector<std::string>& procedures) {
        for (const std::string& p : procedures) sql(p);
        manager_.init(&parms_, db_, &context_);
        hooks_on_ = true;
        ASSERT_EQ(manager_.resetPublications(1), 1);
        ASSERT_EQ(manager_.addPublication("pub1", 1), 1);
        ASSERT_EQ(manager_.loadHooks(&parms_, nullptr), 1);
        context_.hooks = &manager_;
    }

    // The download on the open connection through a buffered stream,
    // applied under the error trap; the connection closed after.
    int apply_buffered() {
        BufferedSyncStream s(read_function(), stream_.connection, 0, 0, 0, 0);
        return apply(&s);
    }
    int apply_direct() {
        DirectReadSyncStream s(read_function(), stream_.connection, 0);
        return apply(&s);
    }
    int apply(RPInputSyncStream* s) {
        EXPECT_EQ(s->open(SyncReportStatus, &status_, sync_db_test::record_message, vostras_test::record_text,
                          context_.hooks),
                  0);
        cancel_checks() = 0;
        status_.sleep_callback = counted;
        context_.download = s;
        const int status = RunApplyDownload(&context_);
        context_.download = nullptr;
        CloseSyncConnection(&context_);
        return status;
    }

    // The remote's rows of t1 as "key|text", and of every as the server
    // shows each column, in key order.
    Strings remote_t1() { return texts("SELECT c0 || '|' || coalesce(c1, 'NULL') FROM t1 ORDER BY c0"); }
    Strings remote_every(const std::string& column) {
        return texts("SELECT id || '|' || coalesce(" + column + ", 'NULL') FROM every ORDER BY id");
    }
    // "table|key|times written" of every row the downloads wrote.
    Strings applied() {
        Strings out;
        for (const std::string& row : texts("SELECT tab || '|' || k FROM applied ORDER BY tab, k")) {
            if (!out.empty() && out.back().rfind(row + "|", 0) == 0)
                out.back() = row + "|" + std::to_string(std::stoi(out.back().substr(row.size() + 1)) + 1);
            else
                out.push_back(row + "|1");
        }
        return out;
    }
    // The download's events (110, 111); 111's totals as "111:u,d".
    Strings event_list() {
        Strings out;
        for (const Event& e : events()) {
            if (e.code != 110 && e.code != 111) continue;
            std::string s = std::to_string(e.code);
            if (e.code == 111 && e.data.size() == 8) {
                uint32_t v[2];
                memcpy(v, e.data.data(), 8);
                s += ":" + std::to_string(v[0]) + "," + std::to_string(v[1]);
            }
            out.push_back(s);
        }
        return out;
    }
    // Every text the callbacks received, errors, then messages, then
    // warnings; then cleared.
    Strings shown() {
        Strings all = reports();
        for (const std::string& m : sync_db_test::messages()) all.push_back(m);
        for (const std::string& w : sync_db_test::warnings()) all.push_back(w);
        sync_db_test::messages().clear();
        sync_db_test::warnings().clear();
        return all;
    }
    static bool has(const Strings& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool has_part(const Strings& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    Table t1_{101, "t1", computed_test::T1Columns()};
    Table every_{102, "every", computed_test::EveryColumns()};
    std::vector<SyncDbTable*> list_;
    SyncDbTable** kept_tables_ = nullptr;
    uint32_t kept_count_ = 0;
    TableSortDummy* sorter_ = nullptr;
    SyncStatusRecord status_{};
    int32_t cancel_ = 0;
    uint32_t verbose_word_ = 0;
    SyncHookManager manager_{};
    bool hooks_on_ = false;
};

}  // namespace applydl_test
