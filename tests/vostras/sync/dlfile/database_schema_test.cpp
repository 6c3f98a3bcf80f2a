// Both files' table schema as a real fenro9 server's catalogue describes
// the tables: written in the foreign-key order the synchronisation sorted
// them into, and read back by a synchronisation that keeps the file's
// order, for a download file and for a restart file.
#include "tests/vostras/sync/dlfile/dlfile_rig.h"
#include "vostras/sync/sync_download_stream.h"
#include "vostras/sync/table_sort.h"

namespace dlfile_test {
namespace schema {

class DatabaseSchemaTest : public DlFileTest {
protected:
    void SetUp() override {
        DlFileTest::SetUp();
        start();
        // Created child first: the order comes from the keys, not the catalogue.
        sql("CREATE TABLE parent_t (id INTEGER PRIMARY KEY, amount NUMERIC(10,2), note VARCHAR(40))");
        sql("CREATE TABLE child_t (id INTEGER PRIMARY KEY, pid INTEGER NOT NULL REFERENCES parent_t(id), "
            "data BINARY(16), qty SMALLINT)");
        replication_setup::ReplicationSetup s;
        s.publication(1, "pub1").article(1, "child_t").article(1, "parent_t");
        s.sync_row(1, 1, "alice").sync_row(2, 0, "alice");
        setup(s);
        connected();
        site("alice");
        ASSERT_EQ(LoadSyncDefinitions(db_), 1) << db_->state;
        ASSERT_EQ(ReadSyncSites(db_), 1) << db_->state;
        context_.db = db_;
        publications_ = {{1, "pub1", 0, 0}};
        context_.ack.publications = publications_.data();
        context_.ack.publication_count = 1;
        context_.DownloadBufferSize = 4096;
        sort(UPLOAD_SORT_FOREIGN_KEYS);
        shown();
    }
    void sort(UploadSortKind kind) {
        delete context_.upload_sorter;
        const uint32_t ids[] = {1};
        uint8_t* bits = nullptr;
        context_.upload_sorter = SortGroupTables(db_, ids, 1, kind, nullptr, &bits);
        ut_free(bits);
        ASSERT_NE(context_.upload_sorter, nullptr);
    }
    Strings order() {
        Strings names;
        for (TableSortNode* n = context_.upload_sorter->first(); n != nullptr; n = context_.upload_sorter->next())
            if (n->table != nullptr) names.push_back(n->table->table.name);
        return names;
    }
};

TEST_F(DatabaseSchemaTest, BothFilesCarryTheSortedSchema) {
    const Strings sorted = order();
    ASSERT_EQ(sorted, (Strings{"parent_t", "child_t"}));

    const std::string file = path("download.bin");
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int64_t next_at = 0;
    ASSERT_EQ(WriteDownloadFileHeader(fd, &context_, db_, &next_at), 0);
    close(fd);
    sort(UPLOAD_SORT_KEEP);
    EXPECT_NE(order(), sorted);
    parms_.apply_download_file = file.c_str();
    ASSERT_EQ(OpenDownloadFile(&fd, &context_), 0) << testing::PrintToString(shown());
    EXPECT_EQ(ReadDownloadFileHeader(fd, &context_), 0) << testing::PrintToString(shown());
    close(fd);
    EXPECT_EQ(order(), sorted);

    // The restart file of a cut-off download of the same synchronisation.
    sort(UPLOAD_SORT_FOREIGN_KEYS);
    const std::string bytes = "cut-off download";
    const std::string source = path("source.bin");
    testing_util::write_file(source, bytes);
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    FileBasedSyncStream cut(in, 0);
    ASSERT_EQ(cut.open(sync_db_test::record_message, vostras_test::record_text), 0);
    ASSERT_EQ(KeepPartialDownload(&context_, &cut), 0) << testing::PrintToString(shown());
    close(in);
    sort(UPLOAD_SORT_KEEP);
    uint64_t held = 0;
    ASSERT_EQ(OpenRestartFile(&context_, &held), 0) << testing::PrintToString(shown());
    EXPECT_EQ(held, bytes.size());
    EXPECT_EQ(CheckStoredTableSchema(&context_, static_cast<TableSortDummy*>(context_.upload_sorter),
                                     context_.restart->fd),
              0);
    EXPECT_EQ(order(), sorted);
    DiscardRestartState(&context_);
}

}  // namespace schema
}  // namespace dlfile_test
