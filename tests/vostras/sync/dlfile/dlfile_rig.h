// The download-file and restart-file tests' set-up over the database
// object's rig: a context whose acknowledgement names two publications of
// the site alice (pub1, pub2), the fixed table set of the stored-schema
// fixtures in the upload sorter, files in a folder of the test's own, and,
// where the database's side counts (the saved restart state, the records a
// download file is validated against), a real fenro9 server with the
// publications pub1, pub2 and pub7 of alice.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/stored_schema_block.h"
#include "tests/vostras/sync/db/sync_sql_rig.h"
#include "utils/ut_charset.h"
#include "vostras/sync/sync_ack.h"
#include "vostras/sync/sync_download_file.h"
#include "vostras/sync/sync_options.h"
#include "vostras/sync/sync_scan_context.h"
#include "vostras/sync/sync_stream.h"
#include "vostras/sync/sync_upload_writer.h"

namespace dlfile_test {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using vostras_test::id_text;

// Host-order fields, as the files hold them.
struct Le {
    Bytes b;
    Le& u8(uint8_t v) { return b.push_back(v), *this; }
    Le& u16(uint16_t v) { return u8((uint8_t)v).u8((uint8_t)(v >> 8)); }
    Le& u32(uint32_t v) { return u16((uint16_t)v).u16((uint16_t)(v >> 16)); }
    Le& raw(const std::string& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    Le& raw(const Bytes& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    Le& text32(const std::string& s) { return u32((uint32_t)s.size()).raw(s); }
    Le& text16(const std::string& s) { return u16((uint16_t)s.size()).raw(s); }
};

inline Bytes file_bytes(const std::string& path) {
    const std::string s = testing_util::read_file(path);
    return Bytes(s.begin(), s.end());
}
inline void write_bytes(const std::string& path, const Bytes& b) {
    testing_util::write_file(path, std::string(b.begin(), b.end()));
}

class DlFileTest : public sync_db_test::SyncSqlTest {
protected:
    void SetUp() override {
        SyncSqlTest::SetUp();
        parms_.version = 9022;
        InitSyncStreamConnection(&stream_, &parms_, 0);
        context_.stream = &stream_;
        context_.error_callback = vostras_test::record_text;
        context_.message_callback = sync_db_test::record_message;
        context_.warning_callback = sync_db_test::record_warning;
        context_.verbose_word = &verbose_word_;
        context_.script_version = "v1";
        context_.upload_sorter = tables_.sorter();
        ASSERT_NE(context_.upload_sorter, nullptr);
        // In the fixture's order, as a sorted synchronisation holds them.
        const Bytes order = stored_schema::block(stored_schema::fixed_set());
        ASSERT_EQ(CheckStoredTableSchemaBlock(&context_, static_cast<TableSortDummy*>(context_.upload_sorter),
                                              order.data(), order.size()),
                  0);
        publications_ = {{1, "pub1", 0, 0}, {2, "pub2", 0, 0}};
        SyncAckState& a = context_.ack;
        a.publications = publications_.data();
        a.publication_count = (uint32_t)publications_.size();
        a.site_user = "alice";
        fake_db_.charset = ut_charset_id_by_label("utf8");
        fake_db_.timestamp_precision = 6;
        context_.db = &fake_db_;
    }
    void TearDown() override {
        CloseRestartFile(&context_);
        SyncAckFree(&context_.ack);
        delete context_.upload_sorter;
        ReleaseSyncStreamConnection(&stream_);
        SyncSqlTest::TearDown();
    }

    // A server with the publications of alice (and a site row holding the
    // extended state), the object connected and its definitions loaded.
    void with_database() {
        start();
        for (const char* t : {"t1", "t2", "t7"}) sql(std::string("CREATE TABLE ") + t + " (id INTEGER PRIMARY KEY)");
        replication_setup::ReplicationSetup s;
        s.publication(1, "pub1").article(1, "t1").publication(2, "pub2").article(2, "t2");
        s.publication(7, "pub7").article(7, "t7");
        s.sync_row(1, 1, "alice").sync_row(2, 2, "alice").sync_row(3, 7, "alice").sync_row(4, 0, "alice");
        setup(s);
        connected();
        site("alice");
        ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
        ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
        context_.db = db_;
        reports();
        sync_db_test::messages().clear();
        sync_db_test::warnings().clear();
    }

    // Every text the three callbacks received, errors first; then cleared.
    Strings shown() {
        Strings all = reports();
        for (const std::string& m : sync_db_test::messages()) all.push_back(m);
        for (const std::string& w : sync_db_test::warnings()) all.push_back(w);
        sync_db_test::messages().clear();
        sync_db_test::warnings().clear();
        return all;
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    testing_util::TempDir dir_;
    SyncParms parms_{};
    SyncStreamConnection stream_{};
    SyncContext context_{};
    SyncDatabase fake_db_{};
    uint32_t verbose_word_ = 0;
    std::vector<SyncAckPublication> publications_;
    stored_schema::Tables tables_{stored_schema::fixed_set()};
};

}  // namespace dlfile_test
