// The restart file of a cut-off buffered download, with the saved state on
// a real fenro9 server: kept under a fresh name (mode 0600) with the
// header of version 2 and every byte that arrived, reopened by the next
// synchronisation at its table schema with the bytes it holds counted,
// grown by a download cut off again, and discarded with its state. Every
// mismatch and damaged header refuses the file and discards the state; a
// link planted under the saved name is never written through.
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstring>

#include "tests/vostras/sync/dlfile/dlfile_rig.h"
#include "utils/unix/ut_tmpfile.h"
#include "vostras/sync/sync_download_stream.h"

// The kernel's generator as the temporary names see it: the next calls
// this counts answer fixed bits, so a test knows a name before it is
// chosen; every other call goes to the kernel.
static std::atomic<int> g_fixed_random{0};
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) noexcept {
    if (g_fixed_random > 0) {
        --g_fixed_random;
        memset(buffer, 0x5A, length);
        return (ssize_t)length;
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}

namespace dlfile_test {
namespace restart {

// A stream library stand-in: pieces of the bytes, failing at the n-th read.
struct Library {
    Bytes bytes;
    size_t at = 0;
    int reads = 0;
    int error_at = -1;
    static uint16_t Read(void* connection, void* buffer, uint16_t count) {
        auto* l = static_cast<Library*>(connection);
        if (++l->reads == l->error_at) return 0xFFFF;
        const size_t n = std::min<size_t>(count, l->bytes.size() - l->at);
        if (n > 0) memcpy(buffer, l->bytes.data() + l->at, n);
        l->at += n;
        return (uint16_t)n;
    }
};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

// A version-2 header as the writer makes it.
Bytes restart_header(const std::string& publications, uint32_t id, const std::string& script) {
    Le fields;
    fields.text32(publications).u32(id).text16(script).raw(stored_schema::block(stored_schema::fixed_set()));
    Le h;
    h.u32(0x35DFF1F7).u16(2).u32(0).u32((uint32_t)(14 + fields.b.size())).raw(fields.b);
    return h.b;
}

// A download whose bytes cannot be copied out.
class FailingCopy : public FileBasedSyncStream {
public:
    FailingCopy() : FileBasedSyncStream(-1, 0) {}
    int copyTo(int) override { return 0; }
};

class RestartFileTest : public DlFileTest {
protected:
    void SetUp() override {
        DlFileTest::SetUp();
        with_database();
        context_.DownloadBufferSize = 4096;
        context_.upload_run_id = 0x1234;
    }
    std::string saved(uint32_t* id = nullptr) {
        char name[SYNC_FILE_PATH_CAPACITY] = "";
        uint32_t kept = 0;
        if (GetSavedDownload(db_, "alice", name, sizeof name, &kept) != 1) return "(none)";
        if (id != nullptr) *id = kept;
        return name;
    }
    // The named message's first argument among the texts ("" when none).
    static std::string argument_of(const Strings& texts, int id) {
        const std::string head = id_text(id) + " ";
        for (const std::string& t : texts)
            if (t.rfind(head, 0) == 0) return t.substr(head.size());
        return "";
    }
};

TEST_F(RestartFileTest, KeptReopenedGrownAndDiscarded) {
    const Bytes whole = pattern(9000);
    Library first{whole};
    first.error_at = 3;
    BufferedSyncStream cut(&Library::Read, &first, 0, 0, 2000, 0);
    ASSERT_EQ(cut.open(sync_db_test::record_message, vostras_test::record_text), 0);
    ASSERT_TRUE(cut.interrupted());
    const uint64_t arrived = cut.bytesReceived();
    ASSERT_GT(arrived, 0u);
    ASSERT_LT(arrived, whole.size());
    shown();

    // Even with every permission allowed by the mask, the file is 0600.
    const mode_t mask = umask(0);
    EXPECT_EQ(KeepPartialDownload(&context_, &cut), 0);
    umask(mask);
    EXPECT_TRUE(context_.partial_download_kept);
    const Strings texts = shown();
    const std::string name = argument_of(texts, 13829);
    ASSERT_FALSE(name.empty()) << testing::PrintToString(texts);
    // The state's commit shows 8907.
    EXPECT_EQ(texts, (Strings{id_text(13829, {name}), id_text(8907)}));
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Bytes header = restart_header("pub1,pub2", 0x1234, "v1");
    Bytes want = header;
    want.insert(want.end(), whole.begin(), whole.begin() + (long)arrived);
    EXPECT_EQ(file_bytes(name), want);
    uint32_t id = 0;
    EXPECT_EQ(saved(&id), name);
    EXPECT_EQ(id, 0x1234u);

    // The next synchronisation continues from it.
    context_.continue_download = true;
    context_.upload_run_id = 0x9999;
    uint64_t held = 0;
    ASSERT_EQ(OpenRestartFile(&context_, &held), 0) << testing::PrintToString(shown());
    EXPECT_EQ(held, arrived);
    ASSERT_NE(context_.restart, nullptr);
    EXPECT_EQ(context_.restart->run_id, 0x1234u);
    EXPECT_EQ(std::string(context_.restart->path), name);
    EXPECT_EQ(shown(), (Strings{id_text(13839, {"alice", std::to_string(0x1234), name})}));
    // Positioned at the schema, which the upload checks, then the bytes.
    ASSERT_EQ(CheckStoredTableSchema(&context_, static_cast<TableSortDummy*>(context_.upload_sorter),
                                     context_.restart->fd),
              0);

    // Cut off again: only the bytes the file lacked are added.
    Library second{Bytes(whole.begin() + (long)arrived, whole.end())};
    second.error_at = 3;
    RestartedSyncStream again(&Library::Read, &second, context_.restart->fd, 0, 0, 2000, 0);
    ASSERT_EQ(again.open(sync_db_test::record_message, vostras_test::record_text), 0);
    ASSERT_TRUE(again.interrupted());
    const uint64_t total = again.bytesReceived();
    ASSERT_GT(total, arrived);
    shown();
    EXPECT_EQ(KeepPartialDownload(&context_, &again), 0);
    EXPECT_EQ(shown(), (Strings{id_text(13842)}));
    want = header;
    want.insert(want.end(), whole.begin(), whole.begin() + (long)total);
    EXPECT_EQ(file_bytes(name), want);
    EXPECT_EQ(saved(), name);

    // The download completed: the file and the state go.
    verbose_word_ = SYNC_VERBOSE_WORD_MIN;
    DiscardRestartState(&context_);
    EXPECT_EQ(shown(), (Strings{id_text(13830, {name}), id_text(8907)}));
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    EXPECT_EQ(saved(), "(none)");
    EXPECT_FALSE(context_.continue_download);
    EXPECT_EQ(context_.restart, nullptr);
}

TEST_F(RestartFileTest, WhatCannotBeKeptIsNotKept) {
    FileBasedSyncStream none(-1, 0);
    context_.DownloadBufferSize = 0;
    EXPECT_EQ(KeepPartialDownload(&context_, &none), 1);
    EXPECT_EQ(shown(), (Strings{id_text(13847)}));
    context_.DownloadBufferSize = 4096;
    context_.SendDownloadACK = true;
    EXPECT_EQ(KeepPartialDownload(&context_, &none), 1);
    EXPECT_EQ(shown(), (Strings{id_text(14132)}));
    context_.SendDownloadACK = false;

    // The bytes cannot be copied: the new file goes and nothing is saved.
    FailingCopy cut;
    EXPECT_EQ(KeepPartialDownload(&context_, &cut), 1);
    const Strings texts = shown();
    const std::string name = argument_of(texts, 13829);
    ASSERT_FALSE(name.empty()) << testing::PrintToString(texts);
    EXPECT_EQ(texts, (Strings{id_text(13851, {name}), id_text(13829, {name})}));
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    EXPECT_FALSE(context_.partial_download_kept);
    EXPECT_EQ(saved(), "(none)");
}

TEST_F(RestartFileTest, ANamePlantedInTheTemporaryFolderIsNotWrittenThrough) {
    g_fixed_random = 1;
    char planted[SYNC_FILE_PATH_CAPACITY];
    ASSERT_GT(ut_tmp_file_name(planted, sizeof planted, nullptr), 0u);
    // The name the next pick would take.
    g_fixed_random = 1;
    char again[SYNC_FILE_PATH_CAPACITY];
    ASSERT_GT(ut_tmp_file_name(again, sizeof again, nullptr), 0u);
    ASSERT_STREQ(again, planted);
    const std::string target = path("target");
    testing_util::write_file(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), planted), 0);

    Library lib{pattern(3000)};
    lib.error_at = 2;
    BufferedSyncStream cut(&Library::Read, &lib, 0, 0, 2000, 0);
    ASSERT_EQ(cut.open(sync_db_test::record_message, vostras_test::record_text), 0);
    shown();
    g_fixed_random = 1;
    EXPECT_EQ(KeepPartialDownload(&context_, &cut), 0);
    const std::string name = argument_of(shown(), 13829);
    EXPECT_NE(name, planted);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(saved(), name);
    EXPECT_EQ(testing_util::read_file(target), "keep");
    struct stat st {};
    EXPECT_EQ(lstat(planted, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    unlink(planted);
    unlink(name.c_str());
}

TEST_F(RestartFileTest, AVersionOneFileHoldsNoBytes) {
    Le h;
    h.u32(0x35DFF1F7).u16(1).u32(0).text32("pub1,pub2").u32(77).text16("v1");
    const std::string schema_at = std::to_string(h.b.size());
    h.raw(stored_schema::block(stored_schema::fixed_set())).raw("some bytes");
    const std::string name = path("v1.bin");
    write_bytes(name, h.b);
    ASSERT_EQ(SaveDownloadState(db_, "alice", name.c_str(), 77), 1);
    shown();
    uint64_t held = 99;
    ASSERT_EQ(OpenRestartFile(&context_, &held), 0) << testing::PrintToString(shown());
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(std::to_string(lseek(context_.restart->fd, 0, SEEK_CUR)), schema_at);
}

TEST_F(RestartFileTest, EveryMismatchDiscardsTheState) {
    const Bytes good = restart_header("pub1,pub2", 77, "v1");
    const auto put32 = [](Bytes* b, size_t at, uint32_t v) { memcpy(b->data() + at, &v, 4); };
    struct Case {
        const char* name;
        Bytes bytes;
        Strings errors;
    } cases[] = {
        {"other publications", restart_header("pub1", 77, "v1"), {id_text(13837, {"pub1"})}},
        {"another order", restart_header("pub2,pub1", 77, "v1"), {id_text(13837, {"pub2,pub1"})}},
        {"restart id", restart_header("pub1,pub2", 78, "v1"), {id_text(13835, {"78", "77"})}},
        {"script version", restart_header("pub1,pub2", 77, "v2"), {id_text(13836, {"v2", "v1"})}},
        {"magic", [&] { Bytes b = good; b[3] ^= 0xFF; return b; }(), {id_text(13833)}},
        {"version 3", [&] { Bytes b = good; b[4] = 3; return b; }(), {id_text(13834, {"3"})}},
        // Held bytes would count below zero.
        {"header longer than the file", [&] { Bytes b = good; put32(&b, 10, (uint32_t)b.size() + 1); return b; }(),
         {id_text(13833)}},
        {"header shorter than its fields", [&] { Bytes b = good; put32(&b, 10, 20); return b; }(), {id_text(13833)}},
        {"list past the end", [&] { Bytes b = good; put32(&b, 14, 0xFFFFFFF0); return b; }(), {id_text(11291)}},
        // The header claims more than the file holds.
        {"cut in the script version", Bytes(good.begin(), good.begin() + 14 + 4 + 9 + 4 + 3), {id_text(13833)}},
        {"cut in the header length", Bytes(good.begin(), good.begin() + 12), {id_text(11291)}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = path("restart" + std::to_string(++n));
        write_bytes(name, c.bytes);
        ASSERT_EQ(SaveDownloadState(db_, "alice", name.c_str(), 77), 1);
        shown();
        context_.continue_download = true;
        uint64_t held = 5;
        EXPECT_EQ(OpenRestartFile(&context_, &held), 1);
        EXPECT_EQ(held, 0u);
        EXPECT_EQ(reports(), c.errors);
        EXPECT_NE(access(name.c_str(), F_OK), 0);
        EXPECT_EQ(saved(), "(none)");
        EXPECT_FALSE(context_.continue_download);
        EXPECT_EQ(context_.restart, nullptr);
        shown();
    }

    // Nothing saved; a saved name with no file behind it.
    uint64_t held = 0;
    EXPECT_EQ(OpenRestartFile(&context_, &held), 1);
    EXPECT_EQ(reports(), (Strings{id_text(13831, {"alice"})}));
    const std::string gone = path("gone");
    ASSERT_EQ(SaveDownloadState(db_, "alice", gone.c_str(), 77), 1);
    shown();
    EXPECT_EQ(OpenRestartFile(&context_, &held), 1);
    EXPECT_EQ(reports(), (Strings{id_text(13832, {gone})}));
    EXPECT_EQ(saved(), "(none)");
}

TEST_F(RestartFileTest, ALinkUnderTheSavedNameIsNotFollowed) {
    // A good restart file elsewhere, and a link to it planted under the
    // saved name: opened for writing, it would be grown through the link.
    const std::string target = path("target");
    Bytes good = restart_header("pub1,pub2", 77, "v1");
    write_bytes(target, good);
    const std::string planted = path("planted");
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    ASSERT_EQ(SaveDownloadState(db_, "alice", planted.c_str(), 77), 1);
    shown();
    uint64_t held = 0;
    EXPECT_EQ(OpenRestartFile(&context_, &held), 1);
    EXPECT_EQ(reports(), (Strings{id_text(13832, {planted})}));
    EXPECT_EQ(context_.restart, nullptr);
    struct stat st {};
    EXPECT_NE(lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(file_bytes(target), good);
    EXPECT_EQ(saved(), "(none)");
}

}  // namespace restart
}  // namespace dlfile_test
