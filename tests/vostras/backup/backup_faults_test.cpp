// DBBackup when things go wrong, against stand-ins that misbehave on
// purpose ("-zr-backup-fault", reply settings): the log that has no more to
// give yet (-242), a cancel byte set from the status callback, a read that
// fails at a later block, on block 0, or with the connection gone (every
// copy deleted), a file that ends at once, writes that fail under a
// file-size limit, a block size the tool must refuse, a version too new, a
// connection that fails. The single image: database and log in one file,
// blocks asked for again and an image made again after the database
// changed.
#include <sys/stat.h>

#include "tests/vostras/backup/backup_rig.h"
#include "tests/vostras/command_output.h"

namespace backuptest {
namespace {

using testing_util::read_file;

class BackupFaults : public BackupTest {
protected:
    // A server whose log is a file of the test's making (it does not change
    // under the backup) of `log_blocks` blocks of 1000 bytes, and one
    // further file of 30 blocks.
    void start_fixed(std::vector<std::string> extra = {}, size_t log_blocks = 5) {
        log_file_ = folder() + "/fixed.log";
        further_ = folder() + "/bk2.db";
        testing_util::write_file(log_file_, pattern(log_blocks * 1000, 9));
        testing_util::write_file(further_, pattern(30 * 1000, 10));
        extra.insert(extra.end(), {"-zr-backup-log", log_file_, "-zr-backup-file", further_, "-zr-backup-block",
                                   "1000"});
        start(extra);
    }
    std::string log_file_, further_;
};

TEST_F(BackupFaults, TheLogHasNoMoreYet) {
    start_fixed({"-zr-backup-fault", "log-wait=3"});
    DBBackupParms b = backup_block(DB_BACKUP_LOG, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    EXPECT_EQ(read_file(out("fixed.log")), read_file(log_file_));
    EXPECT_EQ(std::count(calls().messages.begin(), calls().messages.end(), id_text(5600)), 1);
    EXPECT_EQ(count_log("backup code=6 file=65534 value=5 "), 4) << "three refusals, then the end";

    // Quiet: no note.
    calls() = Calls{};
    b.flags |= DB_BACKUP_QUIET | DB_BACKUP_OVERWRITE;
    ASSERT_EQ(DBBackup(&b), TOOL_OK);
    EXPECT_TRUE(calls().messages.empty());
}

TEST_F(BackupFaults, CancelledFromTheStatusCallback) {
    start_fixed();
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG, out());
    // At bk2.db's block 16.
    calls().on_status = [&b](const char* text) {
        if (text != nullptr && std::string(text) == id_text(5618, {"16", "30", "53"})) b.cancel = 1;
    };
    EXPECT_EQ(DBBackup(&b), TOOL_CANCELLED);
    EXPECT_EQ(calls().messages.back(), id_text(5414));
    EXPECT_EQ(count_log("backup code=3 file=1 value=16 "), 0) << "no block after the cancel";
    EXPECT_EQ(count_log("backup code=3 file=1 value=15 "), 1);
    EXPECT_EQ(count_log("file=65534"), 0);
    EXPECT_EQ(read_file(out("bk2.db")), read_file(further_).substr(0, 16 * 1000)) << "the copy so far stays";
    EXPECT_TRUE(calls().errors.empty());

    // Set before the call: nothing is read.
    calls() = Calls{};
    b.flags |= DB_BACKUP_OVERWRITE;
    EXPECT_EQ(DBBackup(&b), TOOL_CANCELLED);
    EXPECT_EQ(count_log("backup code=2 file=0 "), 1) << "the first call's only";

    // Blocks of version 10 have no cancel byte.
    calls() = Calls{};
    b.version = 10;
    EXPECT_EQ(DBBackup(&b), TOOL_OK);
}

// Failed reads: a later block's error and a connection closed in the middle
// of a file fail the backup and delete every copy of the call; so does an
// error on block 0 (the backup does not go on with an empty copy). A file
// that ends at once (100 on block 0) is an empty copy.
TEST_F(BackupFaults, FailedReadsDeleteEveryCopy) {
    const struct {
        const char* fault;
        bool gone;  // the connection closed
    } cases[] = {
        {"code=1:20:-305", false},
        {"close=1:20", true},
        {"code=1:0:-305", false},
        {"code=-2:2:-305", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fault);
        server_.reset();
        start_fixed({"-zr-backup-fault", k.fault});
        calls() = Calls{};
        DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG | DB_BACKUP_OVERWRITE, out());
        EXPECT_EQ(DBBackup(&b), TOOL_FAILED);
        EXPECT_TRUE(names_in(out()).empty()) << names_in(out()).size();
        ASSERT_FALSE(calls().errors.empty());
        EXPECT_EQ(calls().errors[0].rfind("ID 5451: ", 0), 0u) << calls().errors[0];
        if (!k.gone) {
            EXPECT_NE(calls().errors[0].find("Backup fault at"), std::string::npos) << calls().errors[0];
        }
        EXPECT_EQ(calls().messages.back(), id_text(8598));
    }

    server_.reset();
    start_fixed({"-zr-backup-fault", "code=1:0:100"});
    calls() = Calls{};
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out());
    EXPECT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    EXPECT_EQ(read_file(out("bk2.db")), "");
    EXPECT_EQ(count_log("backup code=3 file=1 "), 1);
    EXPECT_EQ(read_file(out("bk.db")), read_file(db()));
}

// Every copy a call can make (files 0 to 12, -1 and the log) is deleted
// when the last read fails.
TEST_F(BackupFaults, FifteenCopiesDeleted) {
    std::vector<std::string> extra;
    for (int f = 1; f <= 12; ++f) {
        const std::string path = folder() + "/f" + std::to_string(f) + ".db";
        testing_util::write_file(path, pattern(2500, 20 + f));
        extra.insert(extra.end(), {"-zr-backup-file", path});
    }
    const std::string other = folder() + "/other.bin";
    const std::string log_file = folder() + "/fixed.log";
    testing_util::write_file(other, pattern(100, 40));
    testing_util::write_file(log_file, pattern(4000, 41));
    extra.insert(extra.end(), {"-zr-backup-other", other, "-zr-backup-log", log_file, "-zr-backup-block", "1000",
                               "-zr-backup-fault", "code=-2:3:-305"});
    start(extra);
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG | DB_BACKUP_OTHER_FILE, out());
    EXPECT_EQ(DBBackup(&b), TOOL_FAILED);
    EXPECT_TRUE(names_in(out()).empty());
    EXPECT_EQ(count_log("backup code=4 file=12 "), 1) << "file 12 was copied";
    EXPECT_EQ(count_log("backup code=4 file=65535 "), 1);

    // Without the fault all fifteen are there.
    server_.reset();
    extra.resize(extra.size() - 2);
    start(extra);
    calls() = Calls{};
    b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG | DB_BACKUP_OTHER_FILE, out());
    ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
    EXPECT_EQ(names_in(out()).size(), 15u);
    EXPECT_EQ(read_file(out("f12.db")), read_file(folder() + "/f12.db"));
}

// Writes that fail (a file-size limit in a C program of its own): the
// system's reason or the short count, and every copy deleted.
TEST_F(BackupFaults, WritesThatFail) {
    start_fixed();
    const std::string probe = std::string(ZRV_BIN_DIR) + "/vostras_backup_probe";
    const std::string head = "env -u LD_LIBRARY_PATH QNDIR=" + resources_.install_dir() + " " + probe + " '" +
                             connection() + "' " + out() + " 3 ";
    const std::string output = vostras_test::command_output(head + "20000");
    EXPECT_TRUE(output.find("error: ID 5372: ") != std::string::npos ||
                output.find("error: ID 5604: ") != std::string::npos)
        << output;
    EXPECT_NE(output.find("DBBackup 1\n"), std::string::npos) << output;
    EXPECT_TRUE(names_in(out()).empty());

    // The same program without a limit copies everything.
    const std::string whole = vostras_test::command_output(head + "0");
    EXPECT_NE(whole.find("DBBackup 0\n"), std::string::npos) << whole;
    EXPECT_EQ(read_file(out("bk2.db")), read_file(further_));
}

// A block size of 0 or above 16 MiB is refused before it becomes the size
// of an allocation; the backup is ended.
TEST_F(BackupFaults, BlockSizesRefused) {
    for (const char* size : {"0", "16777217", "4294967295"}) {
        SCOPED_TRACE(size);
        server_.reset();
        start({"-zr-reply", std::string("backup.value=7:") + size});
        calls() = Calls{};
        DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES, out());
        EXPECT_EQ(DBBackup(&b), TOOL_FAILED);
        const int32_t as_int = static_cast<int32_t>(std::stoul(size));
        EXPECT_EQ(calls().errors, std::vector<std::string>{id_text(5503, {std::to_string(as_int)})});
        EXPECT_EQ(count_log("backup code=5 "), 1);
        EXPECT_EQ(count_log("backup code=2 "), 0);
    }
}

TEST_F(BackupFaults, VersionAndConnection) {
    start();
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES, out());
    b.version = VOSTRAS_INTERFACE_VERSION + 1;
    EXPECT_EQ(DBBackup(&b), TOOL_FAILED);
    EXPECT_EQ(calls().errors, std::vector<std::string>{id_text(5521, {std::to_string(b.version)})});
    DBTruncateLogParms t = truncate_block(0);
    t.version = VOSTRAS_INTERFACE_VERSION + 1;
    calls() = Calls{};
    EXPECT_EQ(DBTruncateLog(&t), TOOL_FAILED);
    EXPECT_EQ(calls().errors.size(), 1u);

    calls() = Calls{};
    const std::string wrong = "UID=DBA;PWD=wrong;ENG=bk;" + esqltest::links(server_->port());
    b = backup_block(DB_BACKUP_DATABASE_FILES, out());
    b.connection_string = wrong.c_str();
    EXPECT_EQ(DBBackup(&b), TOOL_CONNECT_FAILED);
    ASSERT_EQ(calls().errors.size(), 1u);
    EXPECT_EQ(calls().errors[0].rfind("ID 5451: ", 0), 0u);
    EXPECT_TRUE(names_in(out()).empty());
}

// The image: the database file followed by the log, in one file of the
// backup folder named by the image name's file-name part.
TEST_F(BackupFaults, TheSingleImage) {
    const struct {
        const char* fault;
        int begins;
        const char* seen;  // a status or message text
    } cases[] = {
        {nullptr, 1, nullptr},
        {"image-repeat=2", 1, "ID 5617:"},
        {"image-changed=3", 2, "ID 5577:"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.fault != nullptr ? k.fault : "plain");
        server_.reset();
        std::vector<std::string> extra;
        if (k.fault != nullptr) extra = {"-zr-backup-fault", k.fault};
        start_fixed(extra, 7);
        calls() = Calls{};
        const std::string database = read_file(db());
        DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out());
        const std::string image = "elsewhere/../img.bin";
        b.image_file = image.c_str();
        ASSERT_EQ(DBBackup(&b), TOOL_OK) << first_error();
        EXPECT_EQ(read_file(out("img.bin")), database + read_file(log_file_));
        EXPECT_EQ(count_log("backup code=51 "), k.begins);
        EXPECT_EQ(count_log("backup code=1 "), 0);
        if (k.seen != nullptr) {
            bool found = false;
            for (const auto* list : {&calls().status, &calls().messages})
                for (const std::string& s : *list) found = found || s == k.seen;
            EXPECT_TRUE(found) << k.seen;
        }
    }
    // Blocks of version 4 have no image name.
    server_.reset();
    start_fixed();
    calls() = Calls{};
    DBBackupParms b = backup_block(DB_BACKUP_DATABASE_FILES | DB_BACKUP_OVERWRITE, out("old"));
    b.version = 4;
    b.image_file = "img.bin";
    ASSERT_EQ(DBBackup(&b), TOOL_OK);
    EXPECT_EQ(names_in(out("old")), (std::vector<std::string>{"bk.db", "bk2.db"}));
}

}  // namespace
}  // namespace backuptest
