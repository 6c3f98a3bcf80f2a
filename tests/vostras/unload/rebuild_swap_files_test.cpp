// The in-place swap's file half on files real fenro9 processes made: the
// replicating database's old log moved into the server directory without
// replacing an earlier one and the new log started at its end, the checks
// that stop the swap before the old database is touched, and each delete or
// rename failed in turn (reported with the file and the system's text,
// nothing lost).
#include <cerrno>
#include <string>
#include <vector>

#include "tests/vostras/unload/rebuild_swap_rig.h"
#include "vostra9.h"
#include "vostras/tool_common.h"
#include "vostras/tool_text.h"

namespace swap_test {
namespace {

using vostras_test::id_text;

std::string errno_text(int error) {
    char text[256];
    return ToolErrnoText(error, text, sizeof text);
}

std::string end_offset(const std::string& log) {
    char text[UINT64_TEXT_SIZE] = "";
    EXPECT_EQ(ReadLogEndOffset(vostras_test::record_text, log.c_str(), text, nullptr), 1);
    return text;
}

uint64_t log_start(const std::string& file) {
    DBOffsetInfo info{};
    EXPECT_EQ(GetDBOffsetInfo(file.c_str(), &info, nullptr), 1) << file;
    return info.log_start;
}

// Every file the swap handles: one layout shared by the suite's tests.
const Layout kAll{.mirror = true, .dbspace = true, .replicating = true};

class SwapFiles : public SwapRig {
protected:
    // Every file of the folder with its bytes, the stores and the server
    // directory included.
    std::vector<std::string> snapshot() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder_))
            if (e.is_regular_file()) out.push_back(e.path().string() + "=" + read_bytes(e.path().string()));
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The log that replication reads goes to the server directory as .olg, the
// new log starts where it ended, and the new database is at the old name.
TEST_F(SwapFiles, ReplicatingLogMovedAsideAndContinued) {
    make(kAll);
    const std::string old_log = read_bytes(at("old.log"));
    const std::string end = end_offset(at("old.log"));
    ASSERT_EQ(end.size(), 10u) << end;
    ASSERT_GT(ParseUInt64(end.c_str()), 0u);
    const fs::perms mode = fs::status(at("old.dbR")).permissions();

    ASSERT_EQ(SwapDatabaseFiles(plan()), 1) << ::testing::PrintToString(reports());
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // The log-name change leaves no read-only database behind.
    EXPECT_EQ(fs::status(at("old.db")).permissions(), mode);
    EXPECT_EQ(read_bytes(at("srv/old.olg")), old_log);
    EXPECT_FALSE(fs::exists(at("old.log")));
    EXPECT_FALSE(fs::exists(at("old.mlg")));
    EXPECT_EQ(r_files(), std::vector<std::string>{});
    // The new file names the log beside it and starts it at the old end.
    char log[4096] = "", mirror[4096] = "";
    ASSERT_EQ(GetLogFilenamesFromDB(log, mirror, at("old.db").c_str(), nullptr, 0, 0), 1);
    EXPECT_EQ(std::string(log), at("old.log"));
    EXPECT_EQ(std::string(mirror), at("old.mlg"));
    EXPECT_EQ(log_start(at("old.db")), ParseUInt64(end.c_str()));

    EXPECT_EQ(state(), new_rows());
    EXPECT_EQ(log_start(at("old.log")), ParseUInt64(end.c_str()));
}

// An encrypted database's log is read with the key, and the key opens the
// new file for the names; without it nothing moves.
TEST_F(SwapFiles, EncryptedNeedsTheKey) {
    Layout layout{.mirror = false, .dbspace = false, .replicating = true};
    layout.key = "sw'ap key";
    make(layout);
    char end[UINT64_TEXT_SIZE] = "";
    ASSERT_EQ(ReadLogEndOffset(vostras_test::record_text, at("old.log").c_str(), end, layout.key.c_str()), 1);

    DatabaseSwap keyless = plan();
    keyless.key = nullptr;
    const std::vector<std::string> before = snapshot();
    EXPECT_EQ(SwapDatabaseFiles(keyless), 0);
    EXPECT_FALSE(reports().empty());
    EXPECT_EQ(snapshot(), before);

    ASSERT_EQ(SwapDatabaseFiles(plan()), 1) << ::testing::PrintToString(reports());
    EXPECT_EQ(state(), new_rows());
    DBOffsetInfo info{};
    ASSERT_EQ(GetDBOffsetInfo(at("old.log").c_str(), &info, nullptr), 1);
    EXPECT_EQ(info.log_start, ParseUInt64(end));
}

// An earlier rebuild's .olg (and .olh) stay as they are: the log takes the
// next free name. With every name from .olg to .olz taken nothing moves.
TEST_F(SwapFiles, AsideNamesNeverReplaced) {
    make(kAll);
    const std::string old_log = read_bytes(at("old.log"));
    for (const char* taken : {"g", "gh"}) {
        SCOPED_TRACE(taken);
        restore();
        for (const char* c = taken; *c != '\0'; ++c) testing_util::write_file(at("srv/old.ol") + *c, "earlier");
        ASSERT_EQ(SwapDatabaseFiles(plan()), 1) << ::testing::PrintToString(reports());
        for (const char* c = taken; *c != '\0'; ++c) EXPECT_EQ(read_bytes(at("srv/old.ol") + *c), "earlier");
        const char next = taken[strlen(taken) - 1] + 1;
        EXPECT_EQ(read_bytes(at("srv/old.ol") + next), old_log);
    }

    restore();
    for (char c = 'g'; c <= 'z'; ++c) testing_util::write_file(at("srv/old.ol") + c, "earlier");
    const std::vector<std::string> before = snapshot();
    EXPECT_EQ(SwapDatabaseFiles(plan()), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{id_text(14982, {at("old.log"), at("srv")})});
    EXPECT_EQ(snapshot(), before);
}

// What stops the swap before anything of the old database changes: an old
// log whose end cannot be read (damaged, missing, not a log), a server
// directory that is missing, and new files that are not there to record
// the names in. Each leaves every file as it was.
TEST_F(SwapFiles, ChecksBeforeTheFirstChange) {
    make(kAll);
    const struct {
        const char* name;
        std::function<void()> damage;
        std::string expected_first;  // the first report, "" to skip
    } cases[] = {
        {"damaged log", [this] { testing_util::write_file(at("old.log"), std::string(8192, 'x')); }, ""},
        {"log is a database file",
         [this] { fs::copy_file(at("old.db"), at("old.log"), fs::copy_options::overwrite_existing); },
         id_text(14983, {""}).substr(0, 9)},
        {"no server directory", [this] { fs::remove_all(at("srv")); }, id_text(14980).substr(0, 9)},
        {"no new file", [this] { fs::remove(at("old.dbR")); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restore();
        c.damage();
        const std::vector<std::string> before = snapshot();
        EXPECT_EQ(SwapDatabaseFiles(plan()), 0);
        const std::vector<std::string> texts = reports();
        ASSERT_FALSE(texts.empty());
        if (!c.expected_first.empty()) {
            EXPECT_EQ(texts[0].substr(0, c.expected_first.size()), c.expected_first);
        }
        EXPECT_EQ(snapshot(), before);
    }
    // Untouched, the old database still opens with its rows.
    restore();
    fs::remove(at("old.dbR"));
    EXPECT_EQ(SwapDatabaseFiles(plan()), 0);
    EXPECT_EQ(state_by_server(), old_rows());
}

// Each delete and rename failed in turn: the swap stops with the file and
// the system's text reported, and a database is still at the name (with a
// dbspace, possibly one the R file left completes).
TEST_F(SwapFiles, EachFileOperationFailing) {
    make(kAll);
    const std::vector<std::string> operations = {
        id_text(14981, {at("old.logR"), errno_text(EACCES)}),
        id_text(14981, {at("old.mlgR"), errno_text(EACCES)}),
        id_text(14981, {at("old.mlg"), errno_text(EACCES)}),
        id_text(14980, {at("old.log"), at("srv/old.olg"), errno_text(EACCES)}),
        id_text(14980, {at("old.dbR"), at("old.db"), errno_text(EACCES)}),
        id_text(14980, {at("space2.dbR"), at("space2.db"), errno_text(EACCES)}),
    };
    for (size_t k = 1; k <= operations.size() + 1; ++k) {
        SCOPED_TRACE("operation " + std::to_string(k));
        restore();
        SetSwapFailureForTests((int)k, EACCES);
        const int result = SwapDatabaseFiles(plan());
        if (k > operations.size()) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(state(), new_rows());
            break;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reports(), std::vector<std::string>{operations[k - 1]});
        std::string found = state();
        if (k == operations.size()) {
            EXPECT_EQ(found, "refused 14");
            complete_by_hand();
            found = state();
        }
        EXPECT_EQ(found, k <= 5 ? old_rows() : new_rows());
    }
}

}  // namespace
}  // namespace swap_test
