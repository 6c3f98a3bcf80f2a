// The download driver with files: a download stored into a download file
// (-bc) holds its header and exactly the bytes received and is applied
// later (-ba) to the same rows; a file whose download fails is deleted; a
// buffered download cut off is kept in a restart file and continued to the
// rows of an uncut download - from the bytes held (restart byte 0), from
// nothing for a version-1 file, and whole when the server no longer has
// the bytes (0x80).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/sync/applydl/applydl_rig.h"
#include "vostras/sync/sync_upload_writer.h"

namespace applydl_test {
namespace {

// 30 rows of every with long texts of 20000 bytes: about 600 KB.
const char kLongRows[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)"
    " INSERT INTO every (id, v, lv) SELECT i, 'row ' || i, replace(hex(zeroblob(10000)), '0', char(97 + i % 26))"
    " FROM n";
// The buffered stream keeps whole pieces: 512 bytes, then 32767 at a time.
constexpr uint64_t kCut = 512 + 32767;

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class DownloadFiles : public ApplyDownloadTest {
protected:
    // every's rows as "id|v|length(lv)|first letter", in either database.
    Strings remote_long_rows() { return texts("SELECT id || '|' || v || '|' || length(lv) || '|' || substr(lv, 1, 1) FROM every ORDER BY id"); }
    Strings consolidated_long_rows() {
        return consolidated("SELECT id || '|' || v || '|' || length(lv) || '|' || substr(lv, 1, 1) FROM every ORDER BY id");
    }
    // The saved restart state of alice: the file's name, "" when none.
    std::string saved_restart(uint32_t* id = nullptr) {
        char path[SYNC_FILE_PATH_CAPACITY] = "";
        uint32_t kept = 0;
        if (GetSavedDownload(db_, "alice", path, sizeof path, &kept) != 1) return "";
        if (id != nullptr) *id = kept;
        return path;
    }
    // A cut-off download kept: status 1 with 13828, and the restart file.
    std::string cut_and_keep() {
        context_.DownloadBufferSize = 0x100000;
        context_.upload_run_id = 5;
        EXPECT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
        EXPECT_EQ(apply_buffered(), 1);
        const Strings out = shown();
        EXPECT_TRUE(has(out, id_text(13828))) << ::testing::PrintToString(out);
        EXPECT_EQ(remote_long_rows(), Strings{});
        uint32_t id = 0;
        const std::string path = saved_restart(&id);
        EXPECT_EQ(id, 5u);
        EXPECT_TRUE(has(out, id_text(13829, {path})));
        return path;
    }
    // What the next synchronisation that continues does before its upload:
    // the restart file opened and its schema read; the bytes it holds.
    uint64_t reopen() {
        context_.continue_download = true;
        uint64_t held = 0;
        EXPECT_EQ(OpenRestartFile(&context_, &held), 0) << ::testing::PrintToString(shown());
        if (context_.restart == nullptr) return 0;
        EXPECT_EQ(CheckStoredTableSchema(&context_, sorter_, context_.restart->fd), 0);
        uint64_t bytes = ~uint64_t{0};
        EXPECT_EQ(RestartFileHeldBytes(&context_, &bytes), 1);
        EXPECT_EQ(bytes, held);
        return bytes;
    }
};

TEST_F(DownloadFiles, ADownloadFileHoldsWhatArrivedAndIsAppliedLater) {
    serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one'), (2, 'two')", kEveryRows});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    const std::string file = files_.file("download.df");
    parms_.create_download_file = file.c_str();
    // The file sets the generation numbers: the database it is applied to
    // takes them instead of being checked against them.
    parms_.mode_flags |= SYNC_MODE_DOWNLOAD_FILE_VARIANT;
    db_->update_bits |= SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    uint64_t received = 0;
    {
        BufferedSyncStream s(read_function(), stream_.connection, 0, 0, 0, 0);
        EXPECT_EQ(apply(&s), SYNC_DOWNLOAD_APPLIED);
        received = s.bytesReceived();
    }
    Strings out = shown();
    EXPECT_TRUE(has(out, id_text(11285, {file}))) << ::testing::PrintToString(out);
    EXPECT_TRUE(has(out, id_text(13380)));
    // Stored, not applied.
    EXPECT_EQ(remote_t1(), Strings{});
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Applied from the file: its header read as the driver reads it, the
    // rest exactly the bytes received.
    parms_.create_download_file = nullptr;
    parms_.apply_download_file = file.c_str();
    db_->update_bits &= (uint8_t)~SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    context_.ack.applying_download_file = true;
    context_.upload_sorter = nullptr;
    delete sorter_;
    sorter_ = order({});
    context_.upload_sorter = sorter_;
    int fd = -1;
    ASSERT_EQ(OpenDownloadFile(&fd, &context_), 0) << ::testing::PrintToString(shown());
    ASSERT_EQ(ReadDownloadFileHeader(fd, &context_), 0) << ::testing::PrintToString(shown());
    EXPECT_STREQ(context_.ack.record.file_publications, "pub1");
    const off_t at = lseek(fd, 0, SEEK_CUR);
    EXPECT_EQ((uint64_t)(st.st_size - at), received);
    events().clear();
    {
        FileBasedSyncStream s(fd, 0);
        EXPECT_EQ(apply(&s), SYNC_DOWNLOAD_APPLIED);
    }
    close(fd);
    out = shown();
    EXPECT_TRUE(has(out, id_text(13378))) << ::testing::PrintToString(out);
    EXPECT_EQ(event_list(), (Strings{"110", "111:4,0"}));
    EXPECT_EQ(remote_t1(), (Strings{"1|one", "2|two"}));
    EXPECT_EQ(remote_every("v"), (Strings{"1|var|char", "2|NULL"}));
    EXPECT_EQ(remote_every("length(lb)"), (Strings{"1|70000", "2|NULL"}));
}

// A download file whose download fails is deleted, whatever ended it: a
// partial file is never left to be applied.
TEST_F(DownloadFiles, AFileWhoseDownloadFailsIsDeleted) {
    struct Case {
        Strings switches;
        bool direct;  // read straight from the connection: a cut fails the stream
        int status;
    };
    const Case cases[] = {
        // Past the stream's first fill, inside every's long values.
        {{"-download-cut", "150000"}, true, 6},
        {{"-download-error", "2"}, false, 1},
        {{"-download-times", "0"}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.switches));
        serve_computed(c.switches, {"INSERT INTO t1 VALUES (1, 'one')", kEveryRows});
        ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
        const std::string file = files_.file("failing.df");
        parms_.create_download_file = file.c_str();
        db_->update_bits |= SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
        EXPECT_EQ(c.direct ? apply_direct() : apply_buffered(), c.status);
        const Strings out = shown();
        EXPECT_TRUE(has(out, id_text(11285, {file}))) << ::testing::PrintToString(out);
        EXPECT_FALSE(exists(file));
        parms_.create_download_file = nullptr;
        db_->update_bits &= (uint8_t)~SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    }
}

// The download file is made afresh under its name, as the restart file
// is: an old file there is replaced (0600, whatever its mode was), and a
// link at the name is refused, the file it points at left alone.
TEST_F(DownloadFiles, ADownloadFileIsMadeAfreshAndNeverThroughALink) {
    const std::string target = files_.file("elsewhere");
    const std::string old_file = files_.file("old.df");
    const std::string link = files_.file("link.df");
    {
        std::ofstream(target) << "not to be touched";
        std::ofstream(old_file) << "an older download file, longer than nothing";
    }
    ASSERT_EQ(chmod(old_file.c_str(), 0644), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    struct Case {
        const std::string* name;
        int status;
    } cases[] = {{&old_file, SYNC_DOWNLOAD_APPLIED}, {&link, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.name);
        serve_computed({}, {"INSERT INTO t1 VALUES (1, 'one')"});
        ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
        parms_.create_download_file = c.name->c_str();
        db_->update_bits |= SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
        EXPECT_EQ(apply_buffered(), c.status);
        parms_.create_download_file = nullptr;
        db_->update_bits &= (uint8_t)~SYNC_DB_UPDATE_CREATING_DOWNLOAD_FILE;
    }
    struct stat st {};
    ASSERT_EQ(stat(old_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testing_util::read_file(target), "not to be touched");
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(has(shown(), id_text(11290, {link})));
}

TEST_F(DownloadFiles, ACutDownloadIsContinuedFromTheBytesHeld) {
    serve_computed({"-download-cut", std::to_string(kCut), "-download-cut", "-1"}, {kLongRows});
    const std::string path = cut_and_keep();
    ASSERT_TRUE(exists(path));
    const uint64_t held = reopen();
    EXPECT_EQ(held, kCut);
    ASSERT_EQ(continue_download(5, held), 0);
    EXPECT_TRUE(server_->wait_for_event("restart conn=2 run=5 held=" + std::to_string(kCut) +
                                        " byte=0 from=" + std::to_string(kCut)));
    {
        RestartedSyncStream s(read_function(), stream_.connection, context_.restart->fd, 0, 0, 0, 0);
        EXPECT_EQ(apply(&s), SYNC_DOWNLOAD_APPLIED) << ::testing::PrintToString(shown());
    }
    EXPECT_EQ(remote_long_rows(), consolidated_long_rows());
    EXPECT_EQ(remote_long_rows().size(), 30u);
    // The driver's end of a continued download.
    DiscardRestartState(&context_);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(saved_restart(), "");
}

// A version-1 restart file names no header length: nothing counts as held,
// its bytes are cut off, and the whole download comes from byte 0 - read
// once.
TEST_F(DownloadFiles, AVersionOneRestartFileHoldsNothing) {
    serve_computed({"-download-cut", std::to_string(kCut), "-download-cut", "-1"}, {kLongRows});
    const std::string path = cut_and_keep();
    std::string bytes = testing_util::read_file(path);
    ASSERT_GT(bytes.size(), 14u);
    bytes = bytes.substr(0, 4) + std::string("\x01\x00", 2) + bytes.substr(6, 4) + bytes.substr(14);
    testing_util::write_file(path, bytes);
    EXPECT_EQ(reopen(), 0u);
    EXPECT_TRUE(context_.restart->holds_nothing);
    ASSERT_EQ(continue_download(5, 0), 0);
    EXPECT_TRUE(server_->wait_for_event("restart conn=2 run=5 held=0 byte=0 from=0"));
    {
        RestartedSyncStream s(read_function(), stream_.connection, context_.restart->fd, 0, 0, 0, 0);
        EXPECT_EQ(apply(&s), SYNC_DOWNLOAD_APPLIED) << ::testing::PrintToString(shown());
    }
    EXPECT_EQ(remote_long_rows(), consolidated_long_rows());
    DiscardRestartState(&context_);
}

// A server that no longer has the bytes answers 0x80: the restart state is
// discarded and the whole download follows, applied as a fresh one.
TEST_F(DownloadFiles, AServerWithoutTheBytesSendsItWhole) {
    serve_computed({"-forget-downloads", "1", "-download-cut", std::to_string(kCut), "-download-cut", "-1"},
                   {kLongRows});
    const std::string path = cut_and_keep();
    const uint64_t held = reopen();
    ASSERT_EQ(continue_download(5, held), 0);
    const Strings out = shown();
    EXPECT_TRUE(has(out, id_text(13913))) << ::testing::PrintToString(out);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(saved_restart(), "");
    EXPECT_FALSE(context_.continue_download);
    // The driver chooses the buffered stream once the continuation is gone.
    EXPECT_EQ(apply_buffered(), SYNC_DOWNLOAD_APPLIED) << ::testing::PrintToString(shown());
    EXPECT_EQ(remote_long_rows(), consolidated_long_rows());
}

}  // namespace
}  // namespace applydl_test
