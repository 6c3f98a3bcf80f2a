// The download applier's tests: a real fenro9 server (foreign keys
// enforced) with the tables and hook procedures a test names, the client's
// database object and hook manager on it, table descriptors for the
// operators, and the table sections a test applies - sent by a real
// syncserv from its download script through the stand-in stream library,
// or read from memory where a test cuts them at every byte. Hook
// procedures copy the #hook_dict they were given into hook_log.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/download_fixture.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "vostras/sync/row_codec.h"
#include "vostras/sync/sync_apply_table.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/sync_entry.h"
#include "vostras/sync/sync_hooks.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/table_sort.h"

namespace apply_rig {

using download_fixture::Bytes;

// A download section read from memory.
class MemoryStream : public RPInputSyncStream {
public:
    MemoryStream(Bytes bytes, uint16_t bits) : RPInputSyncStream(bits), bytes_(std::move(bytes)) {}

protected:
    uint32_t readRaw(uint8_t* to, uint32_t count) override {
        const size_t n = std::min<size_t>(count, bytes_.size() - at_);
        if (n > 0) memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<uint32_t>(n);
    }

private:
    Bytes bytes_;
    size_t at_ = 0;
};

// A procedure that copies #hook_dict into hook_log under the event's name,
// then runs `more`.
inline std::string hook(const std::string& event, const std::string& more = "") {
    return "create procedure DBA.sp_hook_morvetta_" + event +
           "() begin insert into hook_log( event, name, value ) select '" + event +
           "', name, value from #hook_dict" + (more.empty() ? "" : "; " + more) + " end";
}
// A procedure that writes nothing but #hook_dict: the hooks that run on a
// connection of their own must not wait for the rows the client's
// connection holds (the stand-in never waits for a lock).
inline std::string quiet(const std::string& event) {
    return "create procedure DBA.sp_hook_morvetta_" + event +
           "() begin update #hook_dict set value = value where name = 'none' end";
}
inline std::string answer(const std::string& name, const std::string& value) {
    return "update #hook_dict set value = '" + value + "' where name = '" + name + "'";
}
constexpr char kFail[] = "select * from no_such_table";

using sync_db_test::column;
using sync_db_test::K;
using sync_db_test::N;

// A table of the synchronisation, its columns and foreign keys its own.
struct Table {
    std::vector<SyncColumn> columns;
    std::vector<SyncForeignKey> keys;
    std::vector<std::vector<SyncForeignKeyPair>> pairs;
    SyncDbTable t{};
    Table(uint32_t id, const char* name, std::vector<SyncColumn> c) : columns(std::move(c)) {
        snprintf(t.table.owner, sizeof t.table.owner, "DBA");
        snprintf(t.table.name, sizeof t.table.name, "%s", name);
        t.table.table_id = id;
        t.table.columns = columns.data();
        t.table.column_count = static_cast<uint32_t>(columns.size());
        t.table.column_capacity = t.table.column_count;
    }
    Table(const Table&) = delete;
    // A foreign key (role) to the parent, column pairs (parent's, ours).
    void reference(const char* role, uint32_t parent_id, std::vector<SyncForeignKeyPair> p) {
        pairs.push_back(std::move(p));
        SyncForeignKey k{};
        k.primary_table_id = parent_id;
        snprintf(k.role, sizeof k.role, "%s", role);
        keys.push_back(k);
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i].pairs = pairs[i].data();
            keys[i].pair_count = static_cast<uint32_t>(pairs[i].size());
        }
        t.keys = keys.data();
        t.key_count = static_cast<uint32_t>(keys.size());
    }
    const SyncArticleTable* article() const { return &t.table; }
    // The row bit area's bytes, by the row format's rule.
    uint16_t bits() const {
        uint32_t n = 0;
        for (const SyncColumn& c : columns) n += RowColumnBits(static_cast<uint8_t>(c.domain), c.nullable());
        return RowBitAreaBytes(n);
    }
};

struct Applied {
    int status = -1;
    int32_t server_error = 0;
    uint32_t upserts = 0;
    uint32_t deletes = 0;
};

class ApplyTest : public sync_db_test::SyncSqlTest {
protected:
    void TearDown() override {
        restoreTables();
        stream_.reset();
        connection_.reset();
        download_server_.reset();
        manager_.destroy();
        SyncSqlTest::TearDown();
    }

    // The server (foreign keys enforced; `answers` as the statement-answer
    // file), hook_log, the statements, the client connected with the
    // tables known, and the hook manager loaded.
    void prepare(const std::vector<std::string>& statements, const std::vector<Table*>& tables,
                 const std::string& answers = "") {
        start(answers, {"-zr-foreign-keys"});
        {
            esqltest::ConnectedClient c(server());
            c.run("create table hook_log( event varchar(64), name varchar(128), value varchar(255) )");
            for (const std::string& s : statements) c.run(s.c_str());
            c.commit();
        }
        connected();
        db_->bits |= SYNC_DB_BIT_ON_EXISTING_UPDATE;
        list_.clear();
        for (Table* t : tables) list_.push_back(&t->t);
        std::sort(list_.begin(), list_.end(),
                  [](const SyncDbTable* a, const SyncDbTable* b) { return a->table.table_id < b->table.table_id; });
        kept_tables_ = db_->tables;
        kept_count_ = db_->table_count;
        db_->tables = list_.data();
        db_->table_count = static_cast<uint32_t>(list_.size());
        parms_.version = 9022;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = sync_db_test::record_message;
        parms_.warning_callback = sync_db_test::record_warning;
        parms_.stream_error_callback = vostras_test::record_text;
        cancel_ = 0;
        status_.cancel = &cancel_;
        status_.sleep_callback = sleep_answers;
        status_.progress_message_callback = record_progress;
        sleeps() = 0;
        cancel_at() = 0;
        progress().clear();
        context_.db = db_;
        context_.status = &status_;
        context_.error_callback = vostras_test::record_text;
        context_.message_callback = sync_db_test::record_message;
        context_.warning_callback = sync_db_test::record_warning;
        context_.verbose_word = &verbose_word_;
        context_.script_version = "v1";
        manager_.init(&parms_, db_, &context_);
        site("alice");
        ASSERT_EQ(manager_.resetPublications(1), 1);
        ASSERT_EQ(manager_.addPublication("p1", 1), 1);
        ASSERT_EQ(manager_.loadHooks(&parms_, nullptr), 1);
    }
    void restoreTables() {
        if (db_ == nullptr) return;
        db_->tables = kept_tables_;
        db_->table_count = kept_count_;
    }

    // The section as syncserv sends it through the stand-in library.
    RPInputSyncStream* served(const std::string& script, uint16_t bits) {
        download_server_ = std::make_unique<download_fixture::DownloadServer>(std::vector<std::string>{script});
        EXPECT_TRUE(download_server_->started());
        connection_ = std::make_unique<download_fixture::LibraryConnection>(download_server_->port());
        EXPECT_TRUE(connection_->opened());
        EXPECT_TRUE(connection_->send(Bytes{'u', 'p'}));
        stream_ = std::make_unique<DirectReadSyncStream>(connection_->read_function(), connection_->connection(), bits);
        EXPECT_EQ(stream_->open(nullptr, nullptr), 0);
        return stream_.get();
    }
    // The bytes from memory.
    RPInputSyncStream* memory(const Bytes& bytes, uint16_t bits) {
        stream_ = std::make_unique<MemoryStream>(bytes, bits);
        EXPECT_EQ(stream_->open(nullptr, nullptr), 0);
        return stream_.get();
    }

    Applied apply(const Table& table, RPInputSyncStream* in) {
        Applied a;
        a.status = ApplyDownloadTable(db_, &manager_, table.article(), in, &context_, &a.server_error, &a.upserts,
                                      &a.deletes);
        return a;
    }

    // hook_log's rows "event|name|value" (the automatic arguments and the
    // outputs left out) as the client's connection sees them, sorted; then
    // emptied.
    std::vector<std::string> logged() {
        std::vector<std::string> out =
            texts("select event || '|' || name || '|' || value from hook_log where name not in ( 'Corrivox user', "
                  "'script version', 'publication_0', 'synchronization definition name', 'continue' )");
        (void)ToolSqlExecuteImmediate(&db_->ca, "delete from hook_log");
        std::sort(out.begin(), out.end());
        return out;
    }
    // A count read on the client's own connection.
    int32_t count(const std::string& query) {
        const std::vector<std::string> v = texts(query);
        return v.size() == 1 ? std::stoi(v[0]) : -1;
    }

    // How often the hook procedure was executed, and how often an argument
    // went into a #hook_dict, as the server's item log shows.
    int executed(const std::string& event) { return with("execute \"DBA\".sp_hook_morvetta_" + event); }
    int filled(const std::string& name, const std::string& value) {
        return with("insert into #hook_dict values( '" + name + "','" + value + "' )");
    }
    int with(const std::string& text) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string line;
        for (const unsigned char c : text) {
            if (c > ' ' && c < 0x7F && c != '%') {
                line += static_cast<char>(c);
            } else {
                line += '%';
                line += kDigits[c >> 4];
                line += kDigits[c & 15];
            }
        }
        return server().count_log(line);
    }

    static int& sleeps() {
        static int n = 0;
        return n;
    }
    // The cancel check's call that answers "stop" (0: none).
    static int& cancel_at() {
        static int n = 0;
        return n;
    }
    static int sleep_answers(uint32_t) { return ++sleeps() == cancel_at() ? 0 : 1; }
    static std::vector<std::string>& progress() {
        static std::vector<std::string> p;
        return p;
    }
    static int record_progress(const char* text) {
        progress().push_back(text != nullptr ? text : "(null)");
        return 1;
    }

    SyncParms parms_{};
    SyncContext context_{};
    SyncStatusRecord status_{};
    int32_t cancel_ = 0;
    uint32_t verbose_word_ = 0;
    SyncHookManager manager_{};
    std::vector<SyncDbTable*> list_;
    SyncDbTable** kept_tables_ = nullptr;
    uint32_t kept_count_ = 0;
    std::unique_ptr<download_fixture::DownloadServer> download_server_;
    std::unique_ptr<download_fixture::LibraryConnection> connection_;
    std::unique_ptr<RPInputSyncStream> stream_;
};

}  // namespace apply_rig
