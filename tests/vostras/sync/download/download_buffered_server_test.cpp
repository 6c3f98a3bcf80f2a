// The buffered and restarted streams reading what real syncserv processes
// send from their -download scripts through the stand-in stream library:
// the same lines as a file of the writer's bytes under several piece sizes
// and a spilling memory limit; a continued download read from its restart
// file and the server's rest; a download cut by the server kept as an
// interrupted one and appended to the restart file, then continued.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/download_fixture.h"
#include "tests/support/test_util.h"
#include "tests/vostras/sync/download/download_syncserv_rig.h"

namespace download_buffered_server_test {

using download_fixture::Bytes;
using download_fixture::LibraryConnection;
using download_rig::Lines;

// Every domain, long values of 0 bytes and 1 MiB, fillers, two tables.
const char kDownload[] =
    "fillers on\n"
    "header 29000000.5\n"
    "table t 2 / 1? 20? 19? 21? 22? 23? 24? 27? 4? 5? 6? 8? 11? 13? 14? 29? 10? 12?\n"
    "repeat 30 upsert {i} | -{i} | -9{i} | {i} | 1{i} | 2{i} | 3{i} | 1 | 1.{i} | 2.5 | -3.{i}e10 | date:1{i} | "
    "'text {i}' | fill:{i}:61 | ts:2900000{i}.{i} | time:{i}.5 | uuid:00112233445566778899aabbccddeeff | "
    "'long {i}'/3 | fill:1{i}:5a\n"
    "upsert 99 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | "
    "NULL | NULL | '' | fill:1048576:77/65535\n"
    "delete 5\n"
    "end\n"
    "table narrow 2 / 20 8? 11 2?\n"
    "repeat 50 upsert {i} | {i}000 | 'row {i}' | fill:2{i}:a5 | NULL\n"
    "end\n"
    "trailer 29000001.0\n"
    "end\n";

using download_fixture::TempFile;

Lines FromFile(const DownloadScript& d) {
    TempFile f(d.bytes);
    FileBasedSyncStream s(f.fd, 0);
    if (s.open(nullptr, nullptr) != 0) return {"failed"};
    return download_rig::Read(&s, d);
}

using Server = download_fixture::DownloadServer;

TEST(BufferedDownloadFromSyncserv, TheSameLinesAsTheFileUnderEveryPieceSize) {
    const DownloadScript d = download_fixture::make(kDownload);
    const Lines want = FromFile(d);
    ASSERT_EQ(want.back(), "end");
    struct Case {
        std::string delivery;
        uint32_t memory;
        uint32_t read_size;
        uint32_t buffer_limit;
    } cases[] = {
        {"", 0, 0, 0},
        {"pieces 61\n", 4096, 700, 733},
        {"pieces 3,1,4,1,5,9,2,6,5,3,5,8,9,7,9,32768\n", 0, 32767, 0},
        {"pieces 200000\n", 4096, 65535, 1021},
    };
    std::vector<std::string> scripts;
    for (const Case& c : cases) scripts.push_back(c.delivery + kDownload);
    Server server(scripts);
    ASSERT_TRUE(server.server->started());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delivery);
        LibraryConnection conn(server.server->port());
        ASSERT_TRUE(conn.opened());
        ASSERT_TRUE(conn.send(Bytes{'u', 'p'}));
        BufferedSyncStream s(conn.read_function(), conn.connection(), c.memory, 0, c.read_size, 0);
        if (c.buffer_limit != 0) s.setBufferLimitForTest(c.buffer_limit);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        // The whole download is in before the first row; a small memory
        // limit keeps most of it in the spill file.
        EXPECT_EQ(s.bytesReceived(), d.bytes.size());
        if (c.memory == 4096) {
            EXPECT_NE(s.spillFileName(), nullptr);
        }
        EXPECT_EQ(download_rig::Read(&s, d), want);
        EXPECT_FALSE(s.failed());
        EXPECT_FALSE(s.interrupted());
    }
}

// The server cuts the download; the buffered stream keeps what arrived as
// an interrupted download in a restart file (after a header of its own);
// the next synchronisation reads the file and the server's rest as one
// download, is cut once more and appends only its new bytes; the third
// gets the whole rest.
TEST(BufferedDownloadFromSyncserv, ACutDownloadIsKeptThenContinued) {
    const DownloadScript d = download_fixture::make(kDownload);
    const Lines want = FromFile(d);
    // The stream keeps whole pieces only (512 bytes, then its read size):
    // the cuts fall between pieces, so the server's rest starts at exactly
    // the bytes held.
    const size_t first_cut = 512 + 73 * 4096, second_cut = first_cut + 512 + 146 * 4096;
    ASSERT_GT(d.bytes.size(), second_cut + 1);
    Server server({"pieces 4096\ncut " + std::to_string(first_cut) + " close\n" + kDownload,
                   "from " + std::to_string(first_cut) + "\npieces 4096\ncut " + std::to_string(second_cut) +
                       " close\n" + kDownload,
                   "from " + std::to_string(second_cut) + "\n" + kDownload});
    ASSERT_TRUE(server.server->started());
    const Bytes header(32, 0xC5);
    TempFile restart(header, header.size());
    uint64_t held = 0;
    {
        LibraryConnection conn(server.server->port());
        ASSERT_TRUE(conn.send(Bytes{'u', 'p'}));
        BufferedSyncStream s(conn.read_function(), conn.connection(), 0, 0, 4096, 0);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        EXPECT_TRUE(s.interrupted());
        held = s.bytesReceived();
        ASSERT_EQ(held, first_cut);
        EXPECT_EQ(s.copyTo(restart.fd), 1);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        lseek(restart.fd, (off_t)header.size(), SEEK_SET);
        LibraryConnection conn(server.server->port());
        ASSERT_TRUE(conn.send(Bytes{'u', 'p'}));
        RestartedSyncStream s(conn.read_function(), conn.connection(), restart.fd, 0, 0, 4096, 0);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        if (round == 0) {
            EXPECT_TRUE(s.interrupted());
            const uint64_t total = s.bytesReceived();
            ASSERT_EQ(total, second_cut);
            EXPECT_EQ(s.copyTo(restart.fd), 1);
            Bytes want_file = header;
            want_file.insert(want_file.end(), d.bytes.begin(), d.bytes.begin() + (long)total);
            EXPECT_EQ(restart.contents(), want_file);
            held = total;
        } else {
            EXPECT_FALSE(s.interrupted());
            EXPECT_EQ(s.bytesReceived(), d.bytes.size());
            EXPECT_EQ(download_rig::Read(&s, d), want);
        }
    }
}

}  // namespace download_buffered_server_test
