// Continued downloads against a real syncserv: a computed download cut
// after n bytes is kept by the client's buffered stream, continued with
// restart byte 0 and the rest from the bytes held (cut again, the file
// grows), and ends with the rows of an uncut download; a server that no
// longer holds the bytes answers 0x80 and makes the whole download afresh;
// a refusal by switch, an unknown run and bytes held past the download.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/sync/download/computed_rig.h"

namespace computed_restart_test {

using computed_test::ComputedDownloadTest;
using computed_test::Strings;

// 30 rows of every with long texts of 20000 bytes: about 600 KB.
const char kRows[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)"
    " INSERT INTO every (id, v, lv) SELECT i, 'row ' || i, replace(hex(zeroblob(10000)), '0', char(97 + i % 26))"
    " FROM n";

int g_discarded = 0;
void CountDiscard(SyncContext*) { ++g_discarded; }

class ComputedRestartTest : public ComputedDownloadTest {
protected:
    void SetUp() override {
        ComputedDownloadTest::SetUp();
        g_discarded = 0;
        context_.ack.discard_restart = CountDiscard;
    }
    // The lines without the trailer's time, which a download made afresh
    // changes.
    static Strings rows(Strings lines) {
        std::erase_if(lines, [](const std::string& l) { return l.rfind("trailer ", 0) == 0; });
        return lines;
    }
    // A file that stands for the client's restart file: a header of its
    // own, then the download bytes.
    struct RestartFile {
        testing_util::TempDir dir;
        std::string path = dir.file("restart");
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        static constexpr size_t kHeader = 32;
        RestartFile() { EXPECT_EQ(write(fd, std::string(kHeader, 'H').data(), kHeader), (ssize_t)kHeader); }
        ~RestartFile() { close(fd); }
        off_t size() const {
            struct stat st;
            return fstat(fd, &st) == 0 ? st.st_size : -1;
        }
    };
};

TEST_F(ComputedRestartTest, ACutDownloadContinuesFromTheBytesHeld) {
    // The buffered stream keeps whole pieces only (512 bytes, then 32767 at
    // a time): the cuts fall between pieces, so what it holds is exactly
    // what the server sent.
    const size_t first_cut = 512 + 4 * 32767, second_cut = first_cut + 512 + 8 * 32767;
    serve_computed({"-download-cut", std::to_string(first_cut), "-download-cut", std::to_string(second_cut),
                    "-download-cut", "-1"},
                   {kRows});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    RestartFile file;
    {
        BufferedSyncStream s(read_function(), stream_.connection, 0, 0, 0, 0);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        EXPECT_TRUE(s.interrupted());
        ASSERT_EQ(s.bytesReceived(), first_cut);
        EXPECT_EQ(s.copyTo(file.fd), 1);
        CloseSyncConnection(&context_);
    }
    EXPECT_EQ(file.size(), (off_t)(RestartFile::kHeader + first_cut));
    // Continued and cut again: restart byte 0, the rest from the bytes held,
    // and the file grows by what arrived.
    ASSERT_EQ(continue_download(5, first_cut), 0);
    EXPECT_TRUE(server_->wait_for_event("restart conn=2 run=5 held=" + std::to_string(first_cut) +
                                        " byte=0 from=" + std::to_string(first_cut)));
    {
        lseek(file.fd, (off_t)RestartFile::kHeader, SEEK_SET);
        RestartedSyncStream s(read_function(), stream_.connection, file.fd, 0, 0, 0, 0);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        EXPECT_TRUE(s.interrupted());
        ASSERT_EQ(s.bytesReceived(), second_cut);
        EXPECT_EQ(s.copyTo(file.fd), 1);
        CloseSyncConnection(&context_);
    }
    EXPECT_EQ(file.size(), (off_t)(RestartFile::kHeader + second_cut));
    // The third gets the whole rest: the rows of an uncut download.
    ASSERT_EQ(continue_download(5, second_cut), 0);
    Strings continued;
    {
        lseek(file.fd, (off_t)RestartFile::kHeader, SEEK_SET);
        RestartedSyncStream s(read_function(), stream_.connection, file.fd, 0, 0, 0, 0);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        EXPECT_FALSE(s.interrupted());
        continued = reader(&s).read();
        EXPECT_FALSE(s.failed());
        CloseSyncConnection(&context_);
    }
    EXPECT_EQ(g_discarded, 0);
    ASSERT_EQ(upload({}, 200, ut_dt_stamp{}, 6), 0);
    const Strings whole = download();
    ASSERT_EQ(whole.size(), 37u);
    EXPECT_EQ(rows(continued), rows(whole));
    EXPECT_EQ(continued.back(), "end");
}

// Without the bytes (-forget-downloads) the server answers 0x80, the client
// discards its restart state, and the whole download comes made afresh:
// a change since the first attempt is in it.
TEST_F(ComputedRestartTest, AServerWithoutTheBytesSendsTheWholeDownloadAfresh) {
    serve_computed({"-forget-downloads", "1", "-download-cut", "33279", "-download-cut", "-1"}, {kRows});
    ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
    bool interrupted = false;
    uint64_t received = 0;
    download(&received, &interrupted);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(received, 33279u);
    consolidated_exec("UPDATE every SET v = 'changed' WHERE id = 7");
    ASSERT_EQ(continue_download(5, received), 0);
    EXPECT_EQ(g_discarded, 1);
    EXPECT_TRUE(server_->wait_for_event("restart conn=2 run=5 held=33279 byte=128 from=0 reason=not-kept"));
    const Strings whole = download(nullptr, &interrupted);
    EXPECT_FALSE(interrupted);
    ASSERT_EQ(whole.size(), 37u);
    EXPECT_EQ(whole[10].rfind("upsert 7|", 0), 0u);
    EXPECT_NE(whole[10].find("|'changed'|"), std::string::npos) << whole[10];
}

// Answers that resume nothing, and -ack's restart byte over the kept
// download.
TEST_F(ComputedRestartTest, RefusalsAndDownloadsThatCannotBeResumed) {
    struct Case {
        Strings extra;
        uint32_t run;
        uint64_t held;
        int status;        // ReadRestartAcknowledgement's
        std::string line;  // the server's log line
        bool whole;        // a whole download follows
        bool rest = false;  // the rest from the bytes held follows
    } cases[] = {
        {{"-refuse-restart", "3"}, 5, 100, 1, "byte=3 reason=refused", false},
        {{}, 77, 100, 1, "byte=1 reason=unknown-run", false},
        {{}, 5, 100000000, 0, "byte=128 from=0 reason=held-beyond-download", true},
        {{"-ack", "accept=1;generations=1", "-ack", "restart=0"}, 5, 10, 0, "byte=0 from=10", false, true},
        {{"-ack", "accept=1;generations=1", "-ack", "restart=129"}, 5, 100, 0, "byte=129 from=0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        serve_computed(c.extra, {"INSERT INTO t1 VALUES (1, 'one')"});
        ASSERT_EQ(upload({}, 150, ut_dt_stamp{}), 0);
        uint64_t whole_bytes = 0;
        const Strings first = download(&whole_bytes);
        ASSERT_EQ(first.size(), 8u);
        EXPECT_EQ(continue_download(c.run, c.held), c.status);
        EXPECT_TRUE(server_->wait_for_event("restart conn=2 run=" + std::to_string(c.run) + " held=" +
                                            std::to_string(c.held) + " " + c.line));
        uint64_t received = 1;
        const Strings after = download(&received);
        if (c.whole) {
            EXPECT_EQ(after, first);
        } else if (c.rest) {
            EXPECT_EQ(received, whole_bytes - c.held);
        } else {
            EXPECT_EQ(received, 0u);
        }
    }
}

}  // namespace computed_restart_test
