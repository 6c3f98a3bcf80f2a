// The client's download streams reading what real syncserv processes send
// from their -download scripts through the stand-in stream library: every
// domain, NULLs, long values of 0 bytes and 1 MiB, fillers and the trailer,
// the same lines from the direct stream under every piece size and hold,
// from a file of the writer's bytes and from the direct stream's mirror;
// holds and pauses; the download after an accepting acknowledgement
// (scripted, or from the consolidated database) and never after a
// refusal; a continued download's rest. Damaged: a download cut after
// every byte, or ended early by the library's short, empty and broken
// reads, fails cleanly after exactly the records that arrived whole;
// server SQL errors, stray tags and damaged rows; a bad script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ack_fixture.h"
#include "tests/support/download_fixture.h"
#include "tests/support/test_util.h"
#include "tests/vostras/sync/download/download_syncserv_rig.h"

namespace download_stream_syncserv_test {

using download_fixture::Bytes;
using download_fixture::LibraryConnection;
using download_rig::Lines;

// Every domain in one table read image by image, plus a table the stream's
// typed reads decode in place.
const char kEveryDomain[] =
    "fillers on\n"
    "header 29000000.123456\n"
    "table every 2 20 / 1? 2? 20? 19? 21? 22? 23? 24 24? 3? 27? 4? 5? 6? 7? 8? 9? 11? 25? 26? 28? 13? 14? 29? 10? "
    "12?\n"
    "upsert 1 | -1 | -32768 | -2147483648 | -9223372036854775808 | 255 | 4294967295 | 65535 | "
    "18446744073709551615 | 1 | 0 | 12.345 | -0.5 | 1.5 | -2.25e-300 | date:29000000 | 'char' | 'var|char' | "
    "'quote\\x27s' | 0x00ff10 | 0x | fill:200:41 | 0xdeadbeef | ts:29000000.59999999 | time:1500.7 | "
    "uuid:00112233-4455-6677-8899-aabbccddeeff | 'long text'/3 | fill:1048576:5a/65535\n"
    "upsert 2 | 2 | NULL | NULL | NULL | NULL | NULL | NULL | NULL | 0 | NULL | NULL | NULL | NULL | NULL | NULL | "
    "NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL\n"
    "upsert 3 | 3 | 7 | 7 | 7 | 7 | 7 | 7 | 7 | 1 | 1 | 0 | dec:0081 | 0 | 0 | date:0 | '' | '' | '' | 0x | 0x | 0x | "
    "0x | ts:0.0 | time:0.0 | uuid:ffffffffffffffffffffffffffffffff | '' | pattern:70000/65535,4465\n"
    "delete 4 | -4\n"
    "delete-all\n"
    "end\n"
    "table narrow 2 / 20 8? 11 2?\n"
    "repeat 40 upsert {i} | {i}000000000 | 'row {i}' | fill:1{i}:a5 | NULL\n"
    "upsert -7 | -7 | NULL | 0x | -2147483648\n"
    "delete 7\n"
    "end\n"
    "pause 30\n"
    "trailer 29000001.0\n"
    "tag 9\n"
    "trailer 29000002.5\n"
    "end\n";

// What the client reads of it.
Lines EveryDomainLines() {
    Lines l{"header 29000000.123456", "table every"};
    l.push_back(
        "upsert 1 -1 -32768 -2147483648 -9223372036854775808 255 4294967295 65535 18446744073709551615 1 0 "
        "dec:03be32220c dec:013f32 1.5 -2.25e-300 date:29000000 'char' 'var|char' 'quote\\x27s' "
        "0x00ff10 0x 0x" +
        download_rig::hex(Bytes(200, 0x41).data(), 200) +
        " 0xdeadbeef ts:29000000.59999999 time:60.7 uuid:00112233445566778899aabbccddeeff long:1 long:2 [9 bytes, 3 "
        "pieces, fnv " +
        std::to_string(download_rig::fnv1a((const uint8_t*)"long text", 9)) + "] [1048576 bytes, 17 pieces, fnv " +
        std::to_string(download_rig::fnv1a(Bytes(1048576, 0x5a).data(), 1048576)) + "]");
    l.push_back(
        "upsert 2 2 NULL NULL NULL NULL NULL NULL NULL 0 NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL "
        "NULL NULL NULL NULL NULL NULL");
    Bytes pattern(70000);
    for (size_t k = 0; k < pattern.size(); ++k) pattern[k] = (uint8_t)(k * 31 + 7);
    l.push_back(
        "upsert 3 3 7 7 7 7 7 7 7 1 1 dec:0081 dec:0081 0 0 date:0 '' '' '' 0x 0x 0x 0x ts:0.0 time:0.0 "
        "uuid:ffffffffffffffffffffffffffffffff long:1 long:2 [0 bytes, 0 pieces, fnv 2166136261] [70000 bytes, 2 "
        "pieces, fnv " +
        std::to_string(download_rig::fnv1a(pattern.data(), pattern.size())) + "]");
    l.insert(l.end(), {"delete 4 -4", "delete-all", "end", "table narrow"});
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        const size_t length = (size_t)std::stoi("1" + n);
        l.push_back("upsert " + n + " " + std::to_string(std::stoll(n + "000000000")) + " 'row " + n + "' 0x" +
                    download_rig::hex(Bytes(length, 0xa5).data(), length) +
                    " NULL");
    }
    l.insert(l.end(), {"upsert -7 -7 NULL 0x -2147483648", "delete 7", "end", "trailer 29000001.0", "tag 9",
                       "trailer 29000002.5", "end"});
    return l;
}

using download_fixture::TempFile;

using Server = download_fixture::DownloadServer;

// The next download from the server through a direct stream, read whole;
// with `mirror`, every byte the stream read also goes there.
Lines ReadFromServer(uint16_t port, const DownloadScript& d, uint32_t buffer_limit = 0, int mirror = -1,
                     const std::vector<std::pair<std::string, std::string>>& parameters = {}) {
    LibraryConnection c(port, parameters);
    EXPECT_TRUE(c.opened());
    if (!c.opened()) return {"no connection"};
    EXPECT_TRUE(c.send(Bytes{'u', 'p'}));
    DirectReadSyncStream s(c.read_function(), c.connection(), 0);
    if (buffer_limit != 0) s.setBufferLimitForTest(buffer_limit);
    if (s.open(nullptr, nullptr) != 0) return {"failed"};
    if (mirror >= 0) {
        EXPECT_EQ(s.startMirror(mirror), 1);
    }
    return download_rig::Read(&s, d);
}

Lines ReadFromFile(const Bytes& bytes, const DownloadScript& d, uint32_t buffer_limit = 0) {
    TempFile f(bytes);
    FileBasedSyncStream s(f.fd, 0);
    if (buffer_limit != 0) s.setBufferLimitForTest(buffer_limit);
    if (s.open(nullptr, nullptr) != 0) return {"failed"};
    return download_rig::Read(&s, d);
}

TEST(DownloadFromSyncserv, EveryStreamReadsTheSameRowsUnderEveryPieceSize) {
    const DownloadScript d = download_fixture::make(kEveryDomain);
    const Lines want = EveryDomainLines();
    // From a file of the writer's bytes, with the full buffer and one that
    // refills inside rows.
    EXPECT_EQ(ReadFromFile(d.bytes, d), want);
    EXPECT_EQ(ReadFromFile(d.bytes, d, 700), want);
    // From syncserv: frames of every size, holds between them, and the
    // pause before the trailer.
    const std::vector<std::string> deliveries = {"", "pieces 61\n", "pieces 512\n",
                                                 "pieces 65535\n", "pieces 3,1,4,1,5,9,2,6,5,3,5,8,9,7,9,32768\n",
                                                 "pieces 200000\nhold 2\n"};
    std::vector<std::string> scripts;
    for (const std::string& how : deliveries) scripts.push_back(how + kEveryDomain);
    Server server(scripts);
    ASSERT_TRUE(server.started());
    for (const std::string& how : deliveries) {
        SCOPED_TRACE(how);
        TempFile mirror({});
        EXPECT_EQ(ReadFromServer(server.port(), d, how == "pieces 61\n" ? 700 : 0, mirror.fd), want);
        // The mirror holds every byte the stream read, each once.
        EXPECT_EQ(mirror.contents(), d.bytes);
    }
    EXPECT_TRUE(server.server->wait_for_event("download-done conn=" + std::to_string(deliveries.size()) +
                                               " sent=" + std::to_string(d.bytes.size())));
}

// The rows decoded in place through the window keep their exact bytes,
// wherever the refills fall.
TEST(DownloadFromSyncserv, WindowRowsKeepTheirBytes) {
    const DownloadScript d = download_fixture::make(kEveryDomain);
    for (uint32_t limit : {0u, 700u, 733u, 1021u}) {
        SCOPED_TRACE(limit);
        TempFile f(d.bytes);
        FileBasedSyncStream s(f.fd, 0);
        if (limit != 0) s.setBufferLimitForTest(limit);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        download_rig::Reader r(&s, d);
        ASSERT_EQ(r.read(), EveryDomainLines());
        // The narrow table's rows: the 42 after the first table's 4.
        ASSERT_EQ(r.windowRows().size(), 42u);
        for (size_t k = 0; k < 42; ++k) {
            const DownloadRowMark& m = d.rows[4 + k];
            EXPECT_EQ(r.windowRows()[k], Bytes(d.bytes.begin() + (long)m.image_at,
                                               d.bytes.begin() + (long)(m.image_at + m.image_length)))
                << k;
        }
    }
}

// Cut after every byte: the lines are those of the records that arrived
// whole, then "failed"; never a hang or a wrong value.
TEST(DamagedDownloadFromSyncserv, ACutAfterEveryByteFailsAfterTheWholeRecords) {
    const std::string small =
        "header 1.2\n"
        "table t 2 / 8? 12? 24\n"
        "upsert 1 | 'one' | 'abc'/1 | 1\n"
        "upsert -2 | NULL | NULL | 0\n"
        "delete 3\n"
        "delete-all\n"
        "end\n"
        "trailer 3.4\n"
        "end\n";
    const DownloadScript d = download_fixture::make(small);
    const Lines whole = ReadFromFile(d.bytes, d);
    ASSERT_EQ(whole.back(), "end");
    std::vector<std::string> scripts;
    for (size_t cut = 0; cut < d.bytes.size(); ++cut) {
        // A frame for every byte. Every other one ends the reply cleanly
        // after the cut instead of closing the connection: the stream is at
        // its end either way.
        scripts.push_back("pieces 1\ncut " + std::to_string(cut) + (cut % 2 == 0 ? " end\n" : "\n") + small);
    }
    Server server(scripts);
    ASSERT_TRUE(server.started());
    for (size_t cut = 0; cut < d.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Lines got = ReadFromServer(server.port(), d);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), "failed");
        ASSERT_LT(got.size() - 1, whole.size());
        EXPECT_EQ(Lines(got.begin(), got.end() - 1), Lines(whole.begin(), whole.begin() + (long)(got.size() - 1)));
        // A reply ended after the cut gives what the same bytes in a file
        // give. A closed connection fails the library's read, and the bytes
        // of that read are lost with it: only the prefix holds there.
        if (cut % 2 == 0) {
            EXPECT_EQ(ReadFromFile(Bytes(d.bytes.begin(), d.bytes.begin() + (long)cut), d), got);
        }
    }
}

TEST(DamagedDownloadFromSyncserv, ServerErrorsAndOtherTags) {
    struct Case {
        const char* script;
        Lines lines;
    } cases[] = {
        {"fillers on\nerror -131 Syntax error near 'x'", {"error -131 'Syntax error near \\x27x\\x27'"}},
        {"header 1.0\ntable t 2\nupsert 5\nerror -194 no primary key value\n",
         {"header 1.0", "table t", "upsert 5", "error -194 'no primary key value'"}},
        {"header 1.0\ntag 12", {"header 1.0", "tag 12", "failed"}},
        {"tag 3", {"tag 3"}},
        {"header 1.0\ntable t 2\ntag 6", {"header 1.0", "table t", "tag 6"}},
        // A filler whose 4 bytes are cut off is a failed read.
        {"header 1.0\nbytes 04aabb", {"header 1.0", "failed"}},
        // Damaged rows read in place end the reading: a magnitude beyond
        // the 32-bit range (a malformed row), a text whose NUL never comes
        // and a bit area too small for the columns' flags (a failed
        // stream).
        {"header 1.0\ntable t 2\nupsert 4294967295\nend", {"header 1.0", "table t", "failed"}},
        {"header 1.0\ntable t 2 / 8\ntag 1\nbytes 0001414243", {"header 1.0", "table t", "failed"}},
        {"header 1.0\ntable t 2 / 2? 2? 2? 2? bits=1\nupsert 1 | 2 | 3 | 4 | 5\nend",
         {"header 1.0", "table t", "failed"}},
    };
    std::vector<std::string> scripts;
    for (const Case& c : cases) scripts.push_back(c.script);
    Server server(scripts);
    ASSERT_TRUE(server.started());
    for (const Case& c : cases) {
        const DownloadScript d = download_fixture::make(c.script);
        EXPECT_EQ(ReadFromServer(server.port(), d), c.lines) << c.script;
    }
}

// The download follows syncserv's acknowledgement in the same reply, and
// only when the acknowledgement lets one follow.
TEST(DownloadFromSyncserv, TheDownloadFollowsAnAcceptance) {
    const std::string small = "header 1.2\ntable t 2\nupsert 5\nend\ntrailer 3.4\nend\n";
    const DownloadScript d = download_fixture::make(small);
    testing_util::TempDir dir;
    syncserv::Options o;
    o.capture = false;
    o.extra = {"-ack", "time=9.8;generations=5,6;fillers=1", "-ack", "reason=2", "-ack", "restart=0",
               "-download", download_fixture::script_file(dir, "d", small)};
    syncserv::SyncServer server(o);
    ASSERT_TRUE(server.started());
    const Lines whole = {"header 1.2", "table t", "upsert 5", "end", "trailer 3.4", "end"};
    for (const char* ack : {"time=9.8;generations=5,6;fillers=1", "reason=2", "restart=0"}) {
        SCOPED_TRACE(ack);
        LibraryConnection c(server.port());
        ASSERT_TRUE(c.opened());
        ASSERT_TRUE(c.send(Bytes{'u', 'p'}));
        const Bytes want = ack_fixture::ack(ack);
        Bytes got(want.size());
        ASSERT_EQ(c.read_function()(c.connection(), got.data(), (uint16_t)got.size()), want.size());
        EXPECT_EQ(got, want);
        DirectReadSyncStream s(c.read_function(), c.connection(), 0);
        ASSERT_EQ(s.open(nullptr, nullptr), 0);
        // A refusal's reply ends with it.
        EXPECT_EQ(download_rig::Read(&s, d), std::string(ack) == "reason=2" ? Lines{"failed"} : whole);
    }
}

// The library's short and empty pieces end the direct stream early: what
// it read before stays right, and the download fails instead of reading on.
TEST(DamagedDownloadFromSyncserv, ShortAndEmptyLibraryPiecesEndTheDirectStream) {
    // Some 260 kB: nine of the library's reads.
    const std::string script =
        "header 1.0\ntable narrow 2 / 20 8? 11 2?\nrepeat 4000 upsert {i} | {i} | 'row {i}' | fill:50:a5 | NULL\n"
        "end\ntrailer 2.0\nend\n";
    const DownloadScript d = download_fixture::make(script);
    const Lines whole = ReadFromFile(d.bytes, d);
    ASSERT_EQ(whole.size(), 4005u);
    Server server({script});
    ASSERT_TRUE(server.started());
    for (const char* parameter : {"short_read", "zero_read", "broken_read"}) {
        for (const char* n : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string(parameter) + "=" + n);
            const Lines got = ReadFromServer(server.port(), d, 0, -1, {{parameter, n}});
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back(), "failed");
            ASSERT_LT(got.size() - 1, whole.size());
            EXPECT_EQ(Lines(got.begin(), got.end() - 1), Lines(whole.begin(), whole.begin() + (long)(got.size() - 1)));
        }
    }
}

// Holds between pieces and a pause at a point of the download delay it at
// least as long as they say; a reply script sends a download where its
// step stands.
TEST(DownloadFromSyncserv, HoldsPausesAndTheReplyScriptsStep) {
    const std::string small = "header 1.2\ntable t 2\nupsert 5\nend\npause 300\ntrailer 3.4\nend\n";
    const DownloadScript d = download_fixture::make(small);
    const Lines whole = {"header 1.2", "table t", "upsert 5", "end", "trailer 3.4", "end"};
    Server server({small, "pieces 4\nhold 60\n" + small});
    ASSERT_TRUE(server.started());
    for (long at_least : {300, 300 + 60 * 5}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadFromServer(server.port(), d), whole);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
                  at_least);
    }
    testing_util::TempDir dir;
    syncserv::Options o;
    o.capture = false;
    o.script = "wait\ndata " + download_rig::hex(ack_fixture::ack("body=trailer").data(), ack_fixture::ack("body=trailer").size()) +
               "\ndownload " + download_fixture::script_file(dir, "d", small) + "\nend\n";
    syncserv::SyncServer scripted(o);
    ASSERT_TRUE(scripted.started());
    LibraryConnection c(scripted.port());
    ASSERT_TRUE(c.send(Bytes{'u', 'p'}));
    Bytes ack(ack_fixture::ack("body=trailer").size());
    ASSERT_EQ(c.read_function()(c.connection(), ack.data(), (uint16_t)ack.size()), ack.size());
    DirectReadSyncStream s(c.read_function(), c.connection(), 0);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    EXPECT_EQ(download_rig::Read(&s, d), whole);
}

// A continued download: the restart byte 0, then the download from the
// byte the client holds on; the file of the first bytes and the rest read
// as one give the whole download's lines.
TEST(DownloadFromSyncserv, AContinuedDownloadSendsTheRest) {
    const DownloadScript d = download_fixture::make(kEveryDomain);
    const size_t held = 777777;
    testing_util::TempDir dir;
    syncserv::Options o;
    o.capture = false;
    o.extra = {"-ack", "restart=0", "-download",
               download_fixture::script_file(dir, "d", "from " + std::to_string(held) + "\npieces 5000\n" + kEveryDomain)};
    syncserv::SyncServer server(o);
    ASSERT_TRUE(server.started());
    LibraryConnection c(server.port());
    ASSERT_TRUE(c.send(Bytes{'u', 'p'}));
    uint8_t restart = 0xEE;
    ASSERT_EQ(c.read_function()(c.connection(), &restart, 1), 1);
    EXPECT_EQ(restart, 0);
    TempFile rest({});
    DirectReadSyncStream live(c.read_function(), c.connection(), 0);
    ASSERT_EQ(live.open(nullptr, nullptr), 0);
    ASSERT_EQ(live.copyTo(rest.fd), 1);
    Bytes joined(d.bytes.begin(), d.bytes.begin() + (long)held);
    const Bytes tail = rest.contents();
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(joined, d.bytes);
    EXPECT_TRUE(server.wait_for_event("download-done conn=1 sent=" + std::to_string(d.bytes.size() - held)));
}

// With a consolidated database, the download follows the answer syncserv
// makes from its records (a ping here: accepted, the trailer alone).
TEST(DownloadFromSyncserv, TheDownloadFollowsTheConsolidatedAnswer) {
    const std::string small = "header 1.2\ntable t 2\nupsert 5\nend\ntrailer 3.4\nend\n";
    const DownloadScript d = download_fixture::make(small);
    testing_util::TempDir dir;
    syncserv::Options o;
    o.capture = false;
    o.consolidated = dir.file("consolidated.db");
    o.extra = {"-download", download_fixture::script_file(dir, "d", small)};
    syncserv::SyncServer server(o);
    ASSERT_TRUE(server.started());
    const std::string ping = testing_util::read_file(std::string(ZRV_SOURCE_DIR) + "/fuzz/seeds/syncserv_upload/ping");
    ASSERT_FALSE(ping.empty());
    LibraryConnection c(server.port());
    ASSERT_TRUE(c.send(Bytes(ping.begin(), ping.end())));
    const Bytes want = ack_fixture::ack("body=trailer");
    Bytes got(want.size());
    ASSERT_EQ(c.read_function()(c.connection(), got.data(), (uint16_t)got.size()), want.size());
    EXPECT_EQ(got, want);
    DirectReadSyncStream s(c.read_function(), c.connection(), 0);
    ASSERT_EQ(s.open(nullptr, nullptr), 0);
    EXPECT_EQ(download_rig::Read(&s, d), (Lines{"header 1.2", "table t", "upsert 5", "end", "trailer 3.4", "end"}));
}

// A script syncserv does not take stops it at the start.
TEST(DamagedDownloadFromSyncserv, ABadScriptStopsTheServer) {
    testing_util::TempDir dir;
    syncserv::Options o;
    o.extra = {"-download", download_fixture::script_file(dir, "d", "table t 2\nupsert x\n")};
    syncserv::SyncServer server(o);
    EXPECT_FALSE(server.started());
}

}  // namespace download_stream_syncserv_test
