// The scan's byte sources over the log a real fenro9 process writes while
// a client works through the real libtamso9.so on loopback: the op bytes the
// scan's page reader gives equal those of the file's pages, the end it finds
// is the server's redo position, and a refresh sees the log grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/engine_process.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_alloc.h"
#include "utils/ut_collation.h"
#include "vostras/db_header.h"
#include "vostras/error_trap.h"
#include "vostras/logscan/log_file_pages.h"
#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/online_log.h"
#include "vostras/tool_sql.h"

namespace {

struct Client : esqltest::ConnectedClient {
    Client(uint16_t port, const std::string& name)
        : ConnectedClient("UID=DBA;PWD=sql;ENG=" + name + ";" + esqltest::links(port)) {}
};

// Every op byte of the file, through the decoder's own page walk.
std::vector<uint8_t> op_bytes_of(const std::string& path, const char* key = nullptr) {
    LogFilePages pages;
    int32_t code = 0;
    EXPECT_EQ(pages.open(path.c_str(), key, &code, nullptr, 1), 1) << code;
    LogPageSource source(&pages, pages.layout());
    std::vector<uint8_t> out;
    uint8_t b = 0;
    while (source.read(&b, 1) == LOG_READ_OK) out.push_back(b);
    return out;
}

// A log file opened as a scan opens one (quietly), closed at the end.
struct OpenedLog {
    LogScan scan{};
    int status = 1;
    explicit OpenedLog(const std::string& path, bool any_database = false) {
        scan.parms.quiet = 1;
        scan.accept_any_database = any_database;
        scan.current_file = static_cast<char*>(ut_try_alloc(path.size() + 1));
        memcpy(scan.current_file, path.c_str(), path.size() + 1);
        status = OpenScanLogFile(&scan);
    }
    ~OpenedLog() {
        CloseScanLogFile(&scan);
        ut_free(scan.current_file);
    }
    OpenedLog(const OpenedLog&) = delete;
    OpenedLog& operator=(const OpenedLog&) = delete;
    const DBFileState& state() { return GetScanLogFile(&scan)->state; }
};

// The code of every op of the file, in order, through the tools' decoder.
std::vector<uint8_t> op_codes_of(const std::string& path) {
    LogFilePages pages;
    int32_t code = 0;
    EXPECT_EQ(pages.open(path.c_str(), nullptr, &code, nullptr, 1), 1) << path << ": " << code;
    LogPageSource source(&pages, pages.layout());
    LogDecoder decoder(pages.format(), nullptr, nullptr);
    LogOpInfo info;
    std::vector<uint8_t> codes;
    while (decoder.next(&source, &info) == LOG_STATUS_OK) codes.push_back(info.code);
    return codes;
}

// Op bytes through the scan's reader in pieces of `piece` bytes, until the
// log ends (status 253 at a piece's start).
std::vector<uint8_t> scan_bytes(LogScan* scan, size_t piece, int* status) {
    struct Run {
        LogScan* scan;
        size_t piece;
        std::vector<uint8_t> out;
    } run{scan, piece, {}};
    *status = RunUnderErrorTrap(
        [](void* a) {
            Run* r = static_cast<Run*>(a);
            std::vector<uint8_t> buf(r->piece);
            for (;;) {
                // Pieces end at the log's end only by chance: read the last
                // bytes one at a time.
                const uint64_t left = LogSetCurrentEnd(r->scan) - LogCurrentOffset(r->scan);
                const size_t n = left < r->piece ? 1 : r->piece;
                if (!LogReadBytes(r->scan, buf.data(), n, true)) return;
                r->out.insert(r->out.end(), buf.begin(), buf.begin() + n);
            }
        },
        &run);
    return run.out;
}

class LogSourcesEngine : public ::testing::Test {
protected:
    esqltest::Sandbox sandbox;
    testing_util::TempDir dir;
    std::string db_path = dir.file("src.db");
    std::string log_path = dir.file("src.log");

    std::unique_ptr<wire::StandInServer> start() {
        auto server = std::make_unique<wire::StandInServer>(std::vector<std::string>{
            "-n", "src", "-zr-create", db_path, "-zr-lifetime", "120", "-zr-log-page", "1024"});
        EXPECT_TRUE(server->started());
        return server;
    }
};

TEST_F(LogSourcesEngine, TheScanReadsTheServersLogAsItGrows) {
    auto server = start();
    Client a(server->port(), "src");
    a.run("CREATE TABLE t (k INT PRIMARY KEY, v TEXT)");
    for (int i = 0; i < 30; ++i)
        a.run(("INSERT INTO t VALUES (" + std::to_string(i) + ", '" + std::string(60, 'a') + "')").c_str());
    a.commit();

    LogScan scan{};
    scan.parms.log_source_mode = LOG_SOURCE_FILE;
    scan.parms.database_file = log_path.c_str();
    scan.parms.quiet = 1;
    ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK);
    const uint64_t end = LogSetCurrentEnd(&scan);
    EXPECT_EQ(std::to_string(end), a.value("SELECT db_property('CurrentRedoPos')"));
    for (size_t piece : {1u, 7u, 300u, 5000u}) {
        uint64_t at = 0;
        ASSERT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 1);
        int status = 0;
        const std::vector<uint8_t> bytes = scan_bytes(&scan, piece, &status);
        EXPECT_EQ(status, LOG_SCAN_LOG_ENDED) << piece;
        EXPECT_EQ(bytes, op_bytes_of(log_path)) << piece;
        EXPECT_EQ(scan.reader.last_end, end) << piece;
    }

    // More work: a refresh of the open log sees its new end.
    for (int i = 30; i < 60; ++i)
        a.run(("INSERT INTO t VALUES (" + std::to_string(i) + ", '" + std::string(60, 'b') + "')").c_str());
    a.commit();
    EXPECT_EQ(LogSetCurrentEnd(&scan), end) << "not seen before the refresh";
    ASSERT_EQ(LogSetRefresh(&scan), LOG_SCAN_OK);
    const uint64_t grown = LogSetCurrentEnd(&scan);
    EXPECT_GT(grown, end);
    EXPECT_EQ(std::to_string(grown), a.value("SELECT db_property('CurrentRedoPos')"));
    uint64_t at = 0;
    ASSERT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 1);
    int status = 0;
    EXPECT_EQ(scan_bytes(&scan, 64, &status), op_bytes_of(log_path));
    EXPECT_EQ(status, LOG_SCAN_LOG_ENDED);
    LogSetClose(&scan);
}

// The log controls set the truncation offsets in the log's header on disk,
// each with its item-log line; the offset's high word is the first
// argument.
TEST_F(LogSourcesEngine, LogControlsSetTheHeadersTruncationOffsets) {
    auto server = start();
    Client a(server->port(), "src");
    a.run("CREATE TABLE t (k INT PRIMARY KEY)");
    a.commit();
    struct Case {
        int op;
        uint64_t offset;
        uint64_t DBFileState::*field;
    } cases[] = {
        {102, 0x100002345ull, &DBFileState::transfer_truncation},
        {112, 0x2000ull, &DBFileState::replication_truncation},
        {113, 0x300000007ull, &DBFileState::sync_truncation},
        {114, 0x4444ull, &DBFileState::transfer_truncation2},
    };
    for (const Case& c : cases) {
        db_backup(&a.ca, c.op, static_cast<int32_t>(c.offset >> 32), static_cast<uint32_t>(c.offset), nullptr);
        EXPECT_EQ(a.ca.code, 0) << c.op;
        const std::string line = "log control op=" + std::to_string(c.op) + " offset=" + std::to_string(c.offset);
        int seen = 0;
        for (const std::string& l : server->log_lines()) seen += l.find(line) != std::string::npos;
        EXPECT_EQ(seen, 1) << line;
        OpenedLog file(log_path);
        ASSERT_EQ(file.status, 0);
        EXPECT_EQ(file.state().*c.field, c.offset) << c.op;
    }
    // Every offset stays as set when the log goes on.
    a.run("INSERT INTO t VALUES (1)");
    a.commit();
    LogScan scan{};
    scan.parms.log_source_mode = LOG_SOURCE_FILE;
    scan.parms.database_file = log_path.c_str();
    scan.parms.quiet = 1;
    ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK);
    for (const Case& c : cases) EXPECT_EQ(GetScanLogFile(&scan)->state.*c.field, c.offset) << c.op;
    // The set's truncation offset: the second log-transfer offset when the
    // flag word's bit 16 says so, else the first.
    const DBFileState& st = GetScanLogFile(&scan)->state;
    const bool second = (st.capabilities & 0x400) && (st.capability_block[0] & 0x10000);
    EXPECT_EQ(LogSetTruncationOffset(&scan), second ? cases[3].offset : cases[0].offset);
    LogSetClose(&scan);
}

// Reads every op byte the scan gives, one piece after another, and starts a
// new segment at each status 251 (the pass restarting in the next log);
// the status that ended the reading.
std::vector<std::vector<uint8_t>> segments_of(LogScan* scan, int* last_status) {
    std::vector<std::vector<uint8_t>> segments(1);
    for (;;) {
        struct Run {
            LogScan* scan;
            std::vector<uint8_t>* out;
        } run{scan, &segments.back()};
        const int st = RunUnderErrorTrap(
            [](void* a) {
                Run* r = static_cast<Run*>(a);
                uint8_t b = 0;
                while (LogReadBytes(r->scan, &b, 1, true)) r->out->push_back(b);
            },
            &run);
        if (st != LOG_SCAN_PASS_RESTART) {
            *last_status = st;
            return segments;
        }
        segments.emplace_back();
    }
}

std::vector<std::string> logs_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const char* name : {"AA", "AB", "AC"}) {
        char date[8];
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        strftime(date, sizeof date, "%y%m%d", &local);
        const std::string path = folder + "/" + date + name + ".log";
        if (access(path.c_str(), F_OK) == 0) out.push_back(path);
    }
    return out;
}

// Two restarts of a running server's log by the backup statement, with a
// transaction open across the second: three logs, each starting where the
// one before ended, read in order by a scan of the folder.
TEST_F(LogSourcesEngine, RestartedLogsAreReadInOrder) {
    auto server = start();
    Client a(server->port(), "src");
    a.run("CREATE TABLE t (k INT PRIMARY KEY, v TEXT)");
    a.run("INSERT INTO t VALUES (1, 'one')");
    a.commit();
    a.run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/copy' TRANSACTION LOG RENAME").c_str());
    a.run("INSERT INTO t VALUES (2, 'two')");
    a.commit();
    a.run("INSERT INTO t VALUES (3, 'three')");
    a.run(("backup database directory '" + dir.path() + "/copy'\ntransaction log rename match").c_str());
    a.run("INSERT INTO t VALUES (4, 'four')");
    a.commit();
    const std::vector<std::string> old = logs_in(dir.path());
    ASSERT_EQ(old.size(), 2u);

    // Each log starts at the end of the one before; each defines its table
    // again before its first row op.
    std::vector<std::string> chain = old;
    chain.push_back(log_path);
    uint64_t previous_end = UINT64_MAX;
    for (const std::string& path : chain) {
        {
            OpenedLog one(path);
            ASSERT_EQ(one.status, 0) << path;
            if (previous_end != UINT64_MAX) {
                EXPECT_EQ(one.state().log_start, previous_end) << path;
            }
            previous_end = GetScanLogEndOffset(&one.scan);
        }

        bool defined = false, rows = false;
        for (uint8_t code : op_codes_of(path)) {
            if (code == LOG_OP_DEFINE_TABLE) defined = true;
            if (code == LOG_OP_INSERT) {
                EXPECT_TRUE(defined) << path;
                rows = true;
            }
        }
        EXPECT_TRUE(rows) << path;
    }

    // A scan of the folder with any database: three passes, one a log.
    LogScan scan{};
    scan.parms.log_source_mode = LOG_SOURCE_FILE;
    scan.parms.offline_log_directory = log_path.c_str();
    scan.parms.quiet = 1;
    scan.accept_any_database = true;
    ASSERT_EQ(LogSetOpen(&scan), LOG_SCAN_OK);
    EXPECT_EQ(scan.set->log_count, 3u);
    EXPECT_EQ(LogSetCurrentEnd(&scan), previous_end);
    uint64_t at = 0;
    ASSERT_EQ(LogSetOpenForOffset(&scan, &at, nullptr), 1);
    int status = 0;
    const std::vector<std::vector<uint8_t>> segments = segments_of(&scan, &status);
    EXPECT_EQ(status, LOG_SCAN_NO_MORE);
    ASSERT_EQ(segments.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(segments[i], op_bytes_of(chain[i])) << chain[i];
    LogSetClose(&scan);

    // Without the middle log the scan stops at the gap.
    ASSERT_EQ(unlink(old[1].c_str()), 0);
    {
        LogScan gap{};
        gap.parms.log_source_mode = LOG_SOURCE_FILE;
        gap.parms.offline_log_directory = log_path.c_str();
        gap.parms.quiet = 1;
        gap.accept_any_database = true;
        ASSERT_EQ(LogSetOpen(&gap), LOG_SCAN_OK);
        uint64_t zero = 0;
        ASSERT_EQ(LogSetOpenForOffset(&gap, &zero, nullptr), 1);
        const std::vector<std::vector<uint8_t>> got = segments_of(&gap, &status);
        EXPECT_EQ(status, LOG_SCAN_NO_MORE);
        EXPECT_EQ(got.size(), 1u);
        LogSetClose(&gap);
    }

    // TRUNCATE deletes the old log: no new name in the folder, and the
    // new log starts where the deleted one ended.
    a.run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/copy' TRANSACTION LOG TRUNCATE").c_str());
    EXPECT_EQ(logs_in(dir.path()).size(), 1u);
    OpenedLog last(log_path);
    ASSERT_EQ(last.status, 0);
    EXPECT_EQ(last.state().log_start, previous_end);
}

// "-zr-log-audit" marks the log as auditing: a scan that accepts a log of
// any database appends one activity line beside it, however often it opens
// it.
class AuditingLog : public vostras_test::StartedTools {
protected:
    esqltest::Sandbox sandbox;
    testing_util::TempDir dir;
    std::string db_path = dir.file("src.db");
    std::string log_path = dir.file("src.log");
};

TEST_F(AuditingLog, GetsOneActivityLine) {
    auto server = std::make_unique<wire::StandInServer>(std::vector<std::string>{
        "-n", "src", "-zr-create", db_path, "-zr-lifetime", "120", "-zr-log-page", "1024", "-zr-log-audit"});
    ASSERT_TRUE(server->started());
    Client a(server->port(), "src");
    a.run("CREATE TABLE t (k INT PRIMARY KEY)");
    a.commit();
    {
        OpenedLog file(log_path, true);
        ASSERT_EQ(file.status, 0);
        ASSERT_EQ(OpenScanLogFile(&file.scan), 0) << "once more";
        EXPECT_NE(file.state().capabilities & 0x200, 0u);
    }
    const std::string alg = testing_util::read_file(dir.file("src.alg"));
    EXPECT_EQ(std::count(alg.begin(), alg.end(), '\n'), 1) << alg;
}

// The online log read through backup requests as the scan's online side
// makes them: file information (100), pages of file -2 (101, 105), the end
// (103); the pages that come over the link are the log file's bytes.
class OnlineRead : public LogSourcesEngine {
protected:
    std::unique_ptr<wire::StandInServer> start_online(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"-n", "src", "-zr-create", db_path, "-zr-lifetime", "120",
                                         "-zr-log-page", "1024", "-zr-log-online"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto server = std::make_unique<wire::StandInServer>(args);
        EXPECT_TRUE(server->started());
        return server;
    }
    struct Page {
        std::vector<char> buffer = std::vector<char>(1024 + 12);
        int16_t indicator = 0;
        esqltest::Sqlda area = esqltest::sqlda(1);
        Page() {
            esqltest::set_var(area.get(), 0, SQLDA_LONGVARBINARY, 0, buffer.data());
            area->var[0].indicator = &indicator;
        }
        sqlda_long* words() { return reinterpret_cast<sqlda_long*>(buffer.data()); }
        // The code of the read, and the page in `out` when it came.
        int32_t read(SQLCA* ca, int op, uint32_t n, std::string* out = nullptr) {
            words()->buffer_size = 1024;
            words()->stored_length = 0;
            indicator = 0;
            db_backup(ca, op, -2, n, area.get());
            if (ca->code == 0 && out != nullptr) out->assign(words()->bytes, words()->stored_length);
            return ca->code;
        }
    };
    // Request 100 into five varying binary variables: the five offsets.
    std::vector<uint64_t> info(SQLCA* ca) {
        std::vector<std::vector<uint8_t>> buffers(5, std::vector<uint8_t>(12, 0));
        esqltest::Sqlda area = esqltest::sqlda(5);
        // The client library takes a value only into a variable whose length
        // holds the length word and the 8 bytes.
        for (int i = 0; i < 5; ++i) esqltest::set_var(area.get(), i, SQLDA_VARBINARY, 12, buffers[i].data());
        db_backup(ca, 100, 0, 0, area.get());
        EXPECT_EQ(ca->code, 0);
        std::vector<uint64_t> out;
        for (auto& b : buffers) {
            uint64_t v = 0;
            memcpy(&v, b.data() + 2, 8);
            out.push_back(v);
        }
        return out;
    }
};

TEST_F(OnlineRead, PagesComeAsTheyLieOnDisk) {
    auto server = start_online({"-zr-log-alt-text", "the alternative read  "});
    Client a(server->port(), "src");
    a.run("CREATE TABLE t (k INT PRIMARY KEY, v TEXT)");
    for (int i = 0; i < 40; ++i)
        a.run(("INSERT INTO t VALUES (" + std::to_string(i) + ", '" + std::string(50, 'x') + "')").c_str());
    a.commit();
    db_backup(&a.ca, 102, 0, 0x1234, nullptr);
    db_backup(&a.ca, 112, 1, 0x10, nullptr);
    ASSERT_EQ(a.ca.code, 0);

    const std::vector<uint64_t> offsets = info(&a.ca);
    EXPECT_EQ(a.ca.counters[2], 1024) << "the page size";
    EXPECT_EQ(a.ca.counters[3] & 0xFFFF, 0) << "the agent value";
    {
        OpenedLog file(log_path);
        ASSERT_EQ(file.status, 0);
        const DBFileState& st = file.state();
        const std::vector<uint64_t> expect = {st.log_start, st.transfer_truncation, st.replication_truncation,
                                              st.sync_truncation, st.transfer_truncation2};
        EXPECT_EQ(offsets, expect);
        EXPECT_EQ(offsets[1], 0x1234u);
        EXPECT_EQ(offsets[2], 0x100000010ull);
    }

    // Page by page to the first that is not there: the file's bytes.
    const std::string disk = testing_util::read_file(log_path);
    Page page;
    std::string got, one;
    uint32_t n = 0;
    for (; n < 1000 && page.read(&a.ca, 101, n, &one) == 0; ++n) got += one;
    EXPECT_EQ(a.ca.code, 100);
    EXPECT_EQ(got, disk);
    EXPECT_EQ(n, disk.size() / 1024);

    // 105: the text once, in the message parameters; then as 101.
    ASSERT_EQ(page.read(&a.ca, 105, 1, &one), 0);
    EXPECT_GT(page.indicator, 0);
    EXPECT_EQ(std::string(a.ca.message_parms).rfind("the alternative read", 0), 0u) << a.ca.message_parms;
    EXPECT_EQ(one, disk.substr(1024, 1024));
    ASSERT_EQ(page.read(&a.ca, 105, 2, &one), 0);
    EXPECT_LE(page.indicator, 0);
    EXPECT_EQ(one, disk.substr(2048, 1024));

    // A restart of the log: the read that began on it is over.
    a.run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG RENAME").c_str());
    EXPECT_EQ(page.read(&a.ca, 101, 1), 101);
    EXPECT_EQ(page.read(&a.ca, 105, 1), 101);
    // The end of the read; a new one goes on the new log.
    db_backup(&a.ca, 103, 0, 0, nullptr);
    EXPECT_EQ(a.ca.code, 0);
    (void)info(&a.ca);
    EXPECT_EQ(page.read(&a.ca, 101, 0, &one), 0);
    EXPECT_EQ(one, testing_util::read_file(log_path).substr(0, 1024));
}

TEST_F(OnlineRead, RefusalsBySwitch) {
    auto server = start_online({"-zr-log-alt-refuse", "-zr-log-gone-244"});
    Client a(server->port(), "src");
    a.run("CREATE TABLE t (k INT PRIMARY KEY)");
    a.commit();
    (void)info(&a.ca);
    Page page;
    EXPECT_EQ(page.read(&a.ca, 105, 1), -242);
    EXPECT_EQ(page.read(&a.ca, 101, 1), 0) << "the retry with 101";
    a.run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG TRUNCATE").c_str());
    EXPECT_EQ(page.read(&a.ca, 101, 1), -244);
}

// The scan's online side over the same requests: its record started on a
// connected SQLCA, pages read, the alternative read, the log going away.
// The sandbox's product folder gives the shipped English texts.
class OnlineSide : public vostras_test::StartedTools {
protected:
    esqltest::Sandbox sandbox;
    testing_util::TempDir dir;
    std::string db_path = dir.file("src.db");
    std::string log_path = dir.file("src.log");
    std::unique_ptr<wire::StandInServer> server;
    std::unique_ptr<Client> client;
    LogScan scan{};
    ScanOnlineLog log;

    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"-n", "src", "-zr-create", db_path, "-zr-lifetime", "120",
                                         "-zr-log-page", "1024", "-zr-log-online"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<wire::StandInServer>(args);
        ASSERT_TRUE(server->started());
        client = std::make_unique<Client>(server->port(), "src");
        client->run("CREATE TABLE t (k INT PRIMARY KEY, v TEXT)");
        for (int i = 0; i < 20; ++i)
            client->run(("INSERT INTO t VALUES (" + std::to_string(i) + ", '" + std::string(60, 'o') + "')").c_str());
        client->commit();
        scan.parms.error_callback = vostras_test::record_text;
        scan.parms.message_callback = vostras_test::record_text;
        scan.parms.information_callback = vostras_test::record_text;
        log.ca = &client->ca;
    }
    void TearDown() override {
        OnlineLogClose(&scan, &log);
        ut_free(scan.key);
        client.reset();
        server.reset();
        StartedTools::TearDown();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& t : log_.texts()) out.push_back(t ? *t : "(null)");
        return out;
    }
};

TEST_F(OnlineSide, PagesAndTheEndOfTheRead) {
    start();
    db_backup(&client->ca, 113, 0, 0x777, nullptr);
    ASSERT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_OK) << (texts().empty() ? "" : texts()[0]);
    EXPECT_EQ(log.page_size, 1024u);
    EXPECT_EQ(log.state.sync_truncation, 0x777u);
    EXPECT_EQ(scan.online_log_start, log.state.log_start);
    const std::string disk = testing_util::read_file(log_path);
    std::string got;
    std::vector<uint8_t> page(1024);
    uint32_t n = 0;
    int r = 0;
    while ((r = ReadOnlineLogPage(&scan, &log, page.data(), n, 1024)) == 1) {
        got.append(page.begin(), page.end());
        ++n;
    }
    EXPECT_EQ(r, 3) << "no such page yet";
    EXPECT_EQ(got, disk);
    EXPECT_EQ(log_.calls(), 0u);

    // The log restarted under the read: gone, with its message.
    client->run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG RENAME").c_str());
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 0, 1024), 2);
    EXPECT_EQ(texts(), std::vector<std::string>{"The current transaction log is no longer available"});
    OnlineLogFinish(&log);
    int ended = 0;
    for (const std::string& l : server->log_lines()) ended += l.find("backup code=103") != std::string::npos;
    EXPECT_EQ(ended, 1);
}

TEST_F(OnlineSide, TheAlternativeReadOnceThenSpent) {
    start({"-zr-log-alt-text", "read another way   "});
    ASSERT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_OK);
    scan.parms.flags2 = LOG_FLAGS2_ALTERNATIVE_READ;
    log.redo_distance = 5000;
    scan.parms.alternative_read_threshold = 5001;
    std::vector<uint8_t> page(1024);
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 1, 1024), 1) << "below the threshold: 101";
    EXPECT_EQ(log_.calls(), 0u);
    scan.parms.alternative_read_threshold = 5000;
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 1, 1024), 1);
    EXPECT_EQ(texts(), std::vector<std::string>{"read another way"});
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 2, 1024), 4);
    EXPECT_EQ(log_.calls(), 1u);
}

TEST_F(OnlineSide, ARefusedAlternativeReadIsAskedAgainOnce) {
    start({"-zr-log-alt-refuse"});
    ASSERT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_OK);
    scan.parms.flags2 = LOG_FLAGS2_ALTERNATIVE_READ;
    std::vector<uint8_t> page(1024);
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 1, 1024), 1);
    EXPECT_EQ(texts(), std::vector<std::string>{"Reading the page again the ordinary way"});
    const std::string disk = testing_util::read_file(log_path);
    EXPECT_EQ(std::string(page.begin(), page.end()), disk.substr(1024, 1024));
}

TEST_F(OnlineSide, AnEncipheredLogNeedsItsKey) {
    start({"-ek", "the online key"});
    EXPECT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_FAILED);
    EXPECT_EQ(log_.calls(), 1u);
    EXPECT_EQ(log.page_buffer, nullptr) << "released";
    scan.key = static_cast<char*>(ut_try_alloc(32));
    strcpy(scan.key, "the online key");
    ASSERT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_OK);
    std::vector<uint8_t> page(1024);
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 1, 1024), 1);
}

TEST(OnlineLogPageSize, OnlyPowersOfTwoPastAPageHeader) {
    struct Case {
        uint32_t size;
        bool valid;
    } cases[] = {{0, false}, {1, false}, {16, false}, {24, false}, {32, true}, {1000, false},
                 {1024, true}, {65536, true}, {131072, false}, {0x80000000u, false}};
    for (const Case& c : cases) EXPECT_EQ(OnlineLogPageSizeValid(c.size), c.valid) << c.size;
}

// The set in its server mode over restarted logs: the offline logs of the
// folder first, then the online log through the server; with the online-log
// flag only the online log; a restart under the online read ends it with
// -102. The log controls go to the server.
TEST_F(OnlineSide, OfflineLogsThenTheOnlineLog) {
    start();
    client->run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG RENAME").c_str());
    client->run("INSERT INTO t VALUES (100, 'after the first restart')");
    client->commit();
    client->run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG RENAME").c_str());
    client->run("INSERT INTO t VALUES (101, 'after the second restart')");
    client->commit();
    const std::vector<std::string> old = logs_in(dir.path());
    ASSERT_EQ(old.size(), 2u);
    for (bool online_flag : {false, true}) {
        LogScan s{};
        s.parms.quiet = 1;
        s.parms.offline_log_directory = dir.path().c_str();
        s.parms.online_log_flag = online_flag;
        s.parms.error_callback = vostras_test::record_text;
        std::unique_ptr<LogOnlineSide> side(NewConnectedOnlineSide(&client->ca));
        s.online = side.get();
        ASSERT_EQ(LogSetOpen(&s), LOG_SCAN_OK) << (texts().empty() ? "" : texts()[0]);
        EXPECT_EQ(s.set->log_count, logs_in(dir.path()).size()) << "the online log itself is not an offline one";
        uint64_t at = 0;
        ASSERT_EQ(LogSetOpenForOffset(&s, &at, nullptr), 1);
        int status = 0;
        std::vector<std::vector<uint8_t>> segments = segments_of(&s, &status);
        EXPECT_EQ(status, 0) << "the online log has no more yet";
        std::vector<std::vector<uint8_t>> expect;
        if (!online_flag) expect = {op_bytes_of(old[0]), op_bytes_of(old[1])};
        expect.push_back(op_bytes_of(log_path));
        EXPECT_EQ(segments, expect) << online_flag;

        EXPECT_EQ(LogScanReleaseLogs(&s, 102, s.set->online_start + 5), 0);
        if (!online_flag) {
            // A restart under the read: the online log is gone.
            client->run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG RENAME").c_str());
            segments = segments_of(&s, &status);
            EXPECT_EQ(status, LOG_SCAN_LOG_GONE);
        }
        LogSetClose(&s);
    }
    int controls = 0;
    for (const std::string& l : server->log_lines()) controls += l.find("log control op=102") != std::string::npos;
    EXPECT_EQ(controls, 2);
}

// Answers set for the n-th backup request: a refusal of the ordinary read
// that follows a refused alternative one is a failure, not another try; a
// header page that is no longer there is -102, another failure 1, and
// nothing stays made.
TEST_F(OnlineSide, AnswersSetForTheNthRequest) {
    start({"-zr-log-alt-refuse", "-zr-reply", "backup.error=-242", "-zr-reply", "backup.from=4", "-zr-reply",
           "backup.count=1"});
    ASSERT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_OK);  // requests 1 and 2
    scan.parms.flags2 = LOG_FLAGS2_ALTERNATIVE_READ;
    std::vector<uint8_t> page(1024);
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 1, 1024), 0);  // 3: 105 refused; 4: 101 refused
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[0], "Reading the page again the ordinary way");
    // The server's own text of the refusal, as the client library gives it.
    EXPECT_EQ(client->ca.code, -242);
    char server_text[256] = "";
    sqlerror_message(&client->ca, server_text, sizeof server_text);
    EXPECT_EQ(texts()[1], server_text);
    EXPECT_FALSE(texts()[1].empty());
    int reads = 0;
    for (const std::string& l : server->log_lines()) reads += l.find("backup code=10") != std::string::npos;
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 1, 1024), 1) << "request 6, after the 105 refused";
}

TEST_F(OnlineSide, AHeaderPageThatIsGoneOrRefused) {
    struct Case {
        const char* code;
        int status;
    } cases[] = {{"101", LOG_SCAN_LOG_GONE}, {"-244", LOG_SCAN_LOG_GONE}, {"-300", LOG_SCAN_FAILED}};
    for (const Case& c : cases) {
        server.reset();
        client.reset();
        (void)unlink(log_path.c_str());
        (void)unlink(db_path.c_str());
        start({"-zr-reply", std::string("backup.error=") + c.code, "-zr-reply", "backup.from=2", "-zr-reply",
               "backup.count=1"});
        EXPECT_EQ(OnlineLogStart(&scan, &log), c.status) << c.code;
        EXPECT_EQ(log.page_buffer, nullptr) << c.code;
        EXPECT_EQ(log.page_sqlda, nullptr) << c.code;
        EXPECT_FALSE(log.attached) << c.code;
        EXPECT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_OK) << c.code << ": the next try";
        OnlineLogFinish(&log);
    }
}

// Sets options of the client's connection for the online side to read.
void set_options(SQLCA* ca, const std::vector<std::pair<const char*, const char*>>& options) {
    for (const auto& [name, value] : options) EXPECT_TRUE(ToolSqlSetOption(ca, nullptr, name, value, 1)) << name;
}

// Old logs deleted once a control moved the truncation offset past them,
// as the database's own options say: the logs before the one that holds
// the offset go; "delay" keeps today's; with Keep_old_mirror_logs "off" a
// deleted log's mirror stays at mode 0200, with "on" it goes too. The
// mirror folder is the database's.
TEST_F(OnlineSide, DeletingAfterAControlMovedTheTruncationOffset) {
    struct Case {
        const char* delete_option;
        const char* keep_mirror;
        bool deleted, mirror_deleted;
    } cases[] = {{"delay", "off", false, false}, {"on", "off", true, false}, {"ON", "on", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        server.reset();
        client.reset();
        for (const std::string& old : logs_in(dir.path())) (void)unlink(old.c_str());
        (void)unlink(log_path.c_str());
        (void)unlink(db_path.c_str());
        const std::string mirrors = dir.path() + "/mirrors" + std::to_string(n++);
        ASSERT_EQ(mkdir(mirrors.c_str(), 0700), 0);
        start({"-zr-log-mirror", mirrors + "/src.mlg"});
        for (int i = 0; i < 2; ++i) {
            client->run(("BACKUP DATABASE DIRECTORY '" + dir.path() + "/c' TRANSACTION LOG RENAME").c_str());
            client->run(("INSERT INTO t VALUES (" + std::to_string(200 + i) + ", 'x')").c_str());
            client->commit();
        }
        const std::vector<std::string> old = logs_in(dir.path());
        ASSERT_EQ(old.size(), 2u);
        // The second old log's start: the first is needed no longer.
        uint64_t second_start = 0;
        {
            OpenedLog one(old[1]);
            ASSERT_EQ(one.status, 0);
            second_start = one.state().log_start;
        }
        db_backup(&client->ca, 102, static_cast<int32_t>(second_start >> 32),
                  static_cast<uint32_t>(second_start + 1), nullptr);
        ASSERT_EQ(client->ca.code, 0);
        set_options(&client->ca, {{"Delete_old_logs", c.delete_option}, {"Keep_old_mirror_logs", c.keep_mirror}});
        const auto mirror_of = [&](const std::string& path) {
            return mirrors + "/" + path.substr(path.rfind('/') + 1, 8) + ".mlg";
        };
        LogScan s{};
        s.parms.quiet = 1;
        s.parms.earliest_offset = UINT64_MAX;
        std::unique_ptr<LogOnlineSide> side(NewConnectedOnlineSide(&client->ca));
        s.online = side.get();
        ASSERT_EQ(LogSetOpen(&s), LOG_SCAN_OK) << c.delete_option;
        EXPECT_EQ(access(old[0].c_str(), F_OK) != 0, c.deleted) << c.delete_option;
        EXPECT_EQ(access(old[1].c_str(), F_OK), 0) << c.delete_option << ": it holds the truncation offset";
        struct stat st;
        const bool mirror_there = stat(mirror_of(old[0]).c_str(), &st) == 0;
        EXPECT_EQ(mirror_there, !c.mirror_deleted) << c.delete_option << " " << c.keep_mirror;
        if (mirror_there) {
            EXPECT_EQ(st.st_mode & 0777, c.deleted ? 0200u : 0644u) << c.delete_option;
        }
        EXPECT_EQ(stat(mirror_of(old[1]).c_str(), &st), 0) << c.delete_option;
        LogSetClose(&s);
    }
}

// The database behind the online log, read over the read's connection.
// A database that keeps no log, or whose store the scan must refuse, is
// refused before any backup request; the record's settings come from the
// database.
int backup_requests(const wire::StandInServer& server) {
    int n = 0;
    for (const std::string& l : server.log_lines()) n += l.find("backup ") != std::string::npos;
    return n;
}

TEST_F(OnlineSide, RefusedBeforeAnyBackupRequest) {
    struct Case {
        const char* server_switch;
        uint32_t refuse_zenda;
        const char* expect;  // "" opened
    } cases[] = {
        {"-zr-no-log", 0, "The database has no transaction log"},
        {"-zr-zenda", 1, "The transaction log of a database with a Zenda store cannot be read"},
        {"-zr-zenda", 0, ""},
        {"-zr-log-narrow", 1, ""},
    };
    for (const Case& c : cases) {
        server.reset();
        client.reset();
        (void)unlink(log_path.c_str());
        (void)unlink(db_path.c_str());
        start({c.server_switch});
        scan.parms.refuse_zenda = c.refuse_zenda;
        vostras_test::CallbackLog messages;
        const int status = OnlineLogOpenOver(&scan, &log);
        if (c.expect[0] != '\0') {
            EXPECT_EQ(status, LOG_SCAN_FAILED) << c.server_switch;
            EXPECT_EQ(texts(), std::vector<std::string>{c.expect}) << c.server_switch;
            EXPECT_EQ(backup_requests(*server), 0) << c.server_switch;
            EXPECT_FALSE(log.attached);
        } else {
            EXPECT_EQ(status, LOG_SCAN_OK) << c.server_switch << ": " << (texts().empty() ? "" : texts()[0]);
            EXPECT_TRUE(log.attached) << c.server_switch;
        }
        OnlineLogClose(&scan, &log);
    }
    // Without a log there is no redo position and no folder either.
    char folder[LOG_DIRECTORY_SIZE] = {};
    server.reset();
    client.reset();
    (void)unlink(db_path.c_str());
    start({"-zr-no-log"});
    EXPECT_EQ(GetCurrentRedoPos(&log), 0u);
    EXPECT_EQ(GetOnlineLogDirectory(&log, folder), 0);
    EXPECT_EQ(GetOnlineMirrorDirectory(&log, folder), 0);
    EXPECT_EQ(folder[0], '\0');
}

// Verify_threshold and Blob_threshold as the connection reads them; the
// long-value threshold only with the spill flag and no resolve object. The
// options are set one after another on the one connection.
TEST_F(OnlineSide, SettingsFromTheDatabase) {
    start();
    int resolve_object = 0;
    struct Case {
        const char* name;
        const char* option;  // null: none set
        const char* value;
        uint8_t spill;
        void* resolve;
        uint32_t verify, long_values;
    } cases[] = {
        {"nothing set", nullptr, nullptr, 1, nullptr, 10000, 256},
        {"50 is raised", "Blob_threshold", "50", 1, nullptr, 10000, 100},
        {"300", "Blob_threshold", "300", 1, nullptr, 10000, 300},
        {"no spill flag", "Blob_threshold", "150", 0, nullptr, 10000, 7},
        {"a resolve object", "Blob_threshold", "150", 1, &resolve_object, 10000, 7},
        {"not a number", "Blob_threshold", "lots", 1, nullptr, 10000, 256},
        {"verify", "Verify_threshold", "777", 1, nullptr, 777, 256},
    };
    for (const Case& c : cases) {
        if (c.option) set_options(&client->ca, {{c.option, c.value}});
        scan.parms.spill_flag = c.spill;
        scan.parms.resolve_object = c.resolve;
        scan.long_value_threshold = 7;
        scan.verify_threshold = 0;
        ASSERT_EQ(OnlineLogOpenOver(&scan, &log), LOG_SCAN_OK) << c.name;
        EXPECT_EQ(scan.verify_threshold, c.verify) << c.name;
        EXPECT_EQ(scan.long_value_threshold, c.long_values) << c.name;
        OnlineLogClose(&scan, &log);
    }
    // The character-set table is the database's default collation (the
    // stand-in's ignores case), gone with the read; a database whose
    // collation cannot be read opens without one.
    ASSERT_EQ(OnlineLogOpenOver(&scan, &log), LOG_SCAN_OK);
    ASSERT_NE(scan.charset, nullptr);
    EXPECT_EQ(scan.charset->compare("Log Sources", "LOG sources"), 0);
    EXPECT_LT(scan.charset->compare("a", "B"), 0);
    OnlineLogClose(&scan, &log);
    EXPECT_EQ(scan.charset, nullptr);
    client->run("DROP TABLE SYS.SYSCOLLATION");
    ASSERT_EQ(OnlineLogOpenOver(&scan, &log), LOG_SCAN_OK);
    EXPECT_EQ(scan.charset, nullptr);
    OnlineLogClose(&scan, &log);
}

// The redo position taken at open is the end the set reads to and gives
// the redo distance; the log's growth shows at the next open. At a
// threshold equal to that distance the first page read is the alternative
// one.
TEST_F(OnlineSide, TheRedoPositionAtOpen) {
    start();
    std::unique_ptr<LogOnlineSide> side(NewConnectedOnlineSide(&client->ca));
    scan.online = side.get();
    ASSERT_EQ(side->open(&scan), LOG_SCAN_OK);
    const uint64_t end = side->endOffset(&scan);
    EXPECT_EQ(std::to_string(end), client->value("SELECT db_property('CurrentRedoPos')"));
    client->run("INSERT INTO t VALUES (500, 'more')");
    client->commit();
    EXPECT_EQ(side->endOffset(&scan), end);
    side->close(&scan);
    EXPECT_EQ(side->endOffset(&scan), UINT64_MAX);
    ASSERT_EQ(side->open(&scan), LOG_SCAN_OK);
    const uint64_t grown = side->endOffset(&scan);
    EXPECT_GT(grown, end);
    side->close(&scan);

    ASSERT_EQ(OnlineLogOpenOver(&scan, &log), LOG_SCAN_OK);
    EXPECT_EQ(GetCurrentRedoPos(&log), grown);
    EXPECT_EQ(log.redo_distance, grown - log.state.log_start);
    scan.parms.flags2 = LOG_FLAGS2_ALTERNATIVE_READ;
    std::vector<uint8_t> page(1024);
    for (uint64_t threshold : {log.redo_distance + 1, log.redo_distance}) {
        scan.parms.alternative_read_threshold = static_cast<uint32_t>(threshold);
        EXPECT_EQ(ReadOnlineLogPage(&scan, &log, page.data(), 1, 1024), 1) << threshold;
    }
    std::vector<std::string> reads;
    for (const std::string& l : server->log_lines())
        if (l.find("backup code=101 file=65534 value=1") != std::string::npos ||
            l.find("backup code=105 file=65534 value=1") != std::string::npos)
            reads.push_back(l.substr(l.find("code="), 8));
    EXPECT_EQ(reads, (std::vector<std::string>{"code=101", "code=105"}));
    scan.online = nullptr;
}

// The log's folder and its mirror's, with the final "/", from the
// database's log names; a bare name gives an empty folder, a name longer
// than the statement's variable none.
TEST_F(OnlineSide, TheLogFolders) {
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    const std::string mirrors = std::string(real) + "/m";
    ASSERT_EQ(mkdir(mirrors.c_str(), 0700), 0);
    const std::string long_name = "/" + std::string(200, 'd') + "/x.log";
    struct Case {
        std::vector<std::string> switches;
        int log_result, mirror_result;
        std::string log_folder, mirror_folder;
    } cases[] = {
        {{}, 1, 0, std::string(real) + "/", ""},
        {{"-zr-log-mirror", mirrors + "/src.mlg"}, 1, 1, std::string(real) + "/", mirrors + "/"},
        {{"-zr-reply", "property.LogName=bare.log"}, 1, 0, "", ""},
        {{"-zr-reply", "property.LogName=" + long_name}, 0, 0, "", ""},
        {{"-zr-reply", "property.LogName=/var/logs/db.log   "}, 1, 0, "/var/logs/", ""},
    };
    for (const Case& c : cases) {
        server.reset();
        client.reset();
        (void)unlink(log_path.c_str());
        (void)unlink(db_path.c_str());
        start(c.switches);
        char folder[LOG_DIRECTORY_SIZE] = {};
        EXPECT_EQ(GetOnlineLogDirectory(&log, folder), c.log_result) << c.log_folder;
        EXPECT_EQ(std::string(folder), c.log_folder);
        char mirror[LOG_DIRECTORY_SIZE] = {};
        EXPECT_EQ(GetOnlineMirrorDirectory(&log, mirror), c.mirror_result) << c.mirror_folder;
        EXPECT_EQ(std::string(mirror), c.mirror_folder);
    }
}

// The deletion options as the connection reads them, any case; an option
// the database does not have reads as off.
TEST_F(OnlineSide, TheDeletionOptions) {
    start();
    struct Case {
        const char* delete_old, *keep_mirror;  // null: not set
        int on, delayed, mirror_off;
    } cases[] = {
        {nullptr, nullptr, 0, 0, 0},
        {"ON", "on", 1, 0, 0},
        {"off", "ON", 0, 0, 0},
        {"Off", "off", 0, 0, 1},
        {"delay", "no", 1, 1, 1},
        {"DeLaY", "On", 1, 1, 0},
    };
    for (const Case& c : cases) {
        if (c.delete_old) set_options(&client->ca, {{"Delete_old_logs", c.delete_old}});
        if (c.keep_mirror) set_options(&client->ca, {{"Keep_old_mirror_logs", c.keep_mirror}});
        const std::string name = std::string(c.delete_old ? c.delete_old : "-") + "/" +
                                 (c.keep_mirror ? c.keep_mirror : "-");
        EXPECT_EQ(IsDeleteOldLogsOn(&log), c.on) << name;
        EXPECT_EQ(IsDeleteOldLogsDelayed(&log), c.delayed) << name;
        EXPECT_EQ(IsKeepOldMirrorLogsOff(&log), c.mirror_off) << name;
    }
}

// The scan's activity text recorded by the database over the read's
// connection: on an auditing log it leaves an Audit op naming the process's
// user and the text; the side's own call does the same.
TEST_F(OnlineSide, TheActivityTextInAnAuditingLog) {
    start({"-zr-log-audit"});
    std::unique_ptr<LogOnlineSide> side(NewConnectedOnlineSide(&client->ca));
    scan.online = side.get();
    ASSERT_EQ(side->open(&scan), LOG_SCAN_OK);
    EXPECT_NE(side->state(&scan)->capabilities & DbCapAuditing, 0u);
    EXPECT_EQ(WriteOnlineLogAudit("the first activity", &log), 1);
    EXPECT_EQ(side->writeAudit(&scan, "the second activity"), 1);
    side->close(&scan);
    scan.online = nullptr;

    const std::vector<uint8_t> codes = op_codes_of(log_path);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LOG_OP_AUDIT), 2);
    const std::string bytes = testing_util::read_file(log_path);
    for (const char* text : {"the first activity", "the second activity"})
        EXPECT_NE(bytes.find(std::string("changed the database with ") + text), std::string::npos) << text;
    int calls = 0;
    for (const std::string& l : server->log_lines()) calls += l.find("audit text=") != std::string::npos;
    EXPECT_EQ(calls, 2);
}

// The online side with its own connection from the scan's connection
// string: the string's DatabaseKey opens an enciphered log; a string that
// reaches no server fails the open with the server's text and nothing left.
TEST_F(OnlineSide, ItsOwnConnection) {
    start({"-ek", "the string's key"});
    const std::string cs = "UID=DBA;PWD=sql;ENG=src;" + esqltest::links(server->port()) +
                           ";DatabaseKey=the string's key";
    LogScan s{};
    s.parms.quiet = 1;
    s.parms.connection_string = cs.c_str();
    s.parms.offline_log_directory = dir.path().c_str();
    s.parms.error_callback = vostras_test::record_text;
    std::unique_ptr<LogOnlineSide> side(NewOwnOnlineSide());
    s.online = side.get();
    ASSERT_EQ(LogSetOpen(&s), LOG_SCAN_OK) << (texts().empty() ? "" : texts()[0]);
    ASSERT_NE(s.key, nullptr);
    EXPECT_STREQ(s.key, "the string's key");
    uint64_t at = 0;
    ASSERT_EQ(LogSetOpenForOffset(&s, &at, nullptr), 1);
    int status = 0;
    const std::vector<std::vector<uint8_t>> segments = segments_of(&s, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(segments, std::vector<std::vector<uint8_t>>{op_bytes_of(log_path, "the string's key")});
    LogSetClose(&s);
    int ended = 0;
    for (const std::string& l : server->log_lines()) ended += l.find("backup code=103") != std::string::npos;
    EXPECT_EQ(ended, 1);
    ut_free(s.key);

    LogScan bad{};
    const std::string nowhere = "UID=DBA;PWD=sql;ENG=nosuchserver;" + esqltest::links(server->port());
    bad.parms.connection_string = nowhere.c_str();
    bad.parms.error_callback = vostras_test::record_text;
    std::unique_ptr<LogOnlineSide> side2(NewOwnOnlineSide());
    bad.online = side2.get();
    vostras_test::CallbackLog log;
    EXPECT_EQ(LogSetOpen(&bad), LOG_SCAN_FAILED);
    EXPECT_EQ(log.calls(), 1u);
    EXPECT_EQ(bad.online->state(&bad), nullptr);
    LogSetClose(&bad);
}

// How many item-log lines hold the text.
int lines_with(const wire::StandInServer& server, const std::string& text) {
    int n = 0;
    for (const std::string& l : server.log_lines()) n += l.find(text) != std::string::npos;
    return n;
}

// The own side's connection goes by the scan's connection name, "scan"
// when it gives none, whatever name the string gives: closing ends it by
// that name.
TEST_F(OnlineSide, TheOwnConnectionsName) {
    start();
    struct Case {
        const char* in_string;  // ConnectionName of the string, or null
        const char* scan_name;  // the scan's connection name, or null
    } cases[] = {{nullptr, nullptr}, {"theirs", nullptr}, {nullptr, "mine"}, {"theirs", "mine"}};
    int ended = 0;
    for (const Case& c : cases) {
        std::string cs = "UID=DBA;PWD=sql;ENG=src;" + esqltest::links(server->port());
        if (c.in_string) cs += std::string(";ConnectionName=") + c.in_string;
        LogScan s{};
        s.parms.quiet = 1;
        s.parms.connection_string = cs.c_str();
        s.parms.connection_name = c.scan_name;
        s.parms.offline_log_directory = dir.path().c_str();
        std::unique_ptr<LogOnlineSide> side(NewOwnOnlineSide());
        s.online = side.get();
        ASSERT_EQ(LogSetOpen(&s), LOG_SCAN_OK);
        LogSetClose(&s);
        ++ended;
        EXPECT_TRUE(server->wait_for_log("disconnect"));
        EXPECT_EQ(lines_with(*server, " disconnect"), ended) << (c.in_string ? c.in_string : "-") << "/"
                                                              << (c.scan_name ? c.scan_name : "-");
        EXPECT_EQ(lines_with(*server, "closed by=peer"), 0);
    }
}

// Each allocation of the own side's open, read and close failing in turn:
// the open fails with 4 or 1, or goes on; nothing stays made (the leak
// check sees every block) and every connection the side made is ended.
TEST_F(OnlineSide, EachAllocationFailingInTurn) {
    start();
    const std::string cs = "UID=DBA;PWD=sql;ENG=src;" + esqltest::links(server->port());
    int n = 1;
    for (;; ++n) {
        bool reached = false;
        int status = LOG_SCAN_OK;
        {
            vostras_test::NthAllocation fail(n);
            LogScan s{};
            s.parms.quiet = 1;
            s.parms.connection_string = cs.c_str();
            s.parms.spill_flag = LOG_SPILL_BLOB_THRESHOLD;
            std::unique_ptr<LogOnlineSide> side(NewOwnOnlineSide());
            s.online = side.get();
            if (side) status = LogSetOpen(&s);
            if (side && status == LOG_SCAN_OK) {
                uint64_t at = 0;
                if (LogSetOpenForOffset(&s, &at, nullptr)) (void)segments_of(&s, &status);
            }
            LogSetClose(&s);
            ut_free(s.key);
            reached = fail.reached();
        }
        EXPECT_TRUE(status == LOG_SCAN_OK || status == LOG_SCAN_FAILED || status == LOG_SCAN_NO_MEMORY) << n;
        if (!reached) break;
        ASSERT_LT(n, 2000);
    }
    EXPECT_GT(n, 5) << "the walk went through the allocations";
    // The test's own client is the one connection still open.
    EXPECT_EQ(lines_with(*server, "connected number="), lines_with(*server, " disconnect") + 1);
}

// A page size from the file information that is no power of two is refused
// before any page is asked for; one larger than the log's pages makes the
// header page come short, which is refused rather than copied.
TEST_F(OnlineSide, APageSizeOrPageLengthThatDoesNotFit) {
    struct Case {
        const char* value;
        int page_requests;
    } cases[] = {{"7:1000", 0}, {"7:16", 0}, {"7:2048", 1}};
    for (const Case& c : cases) {
        server.reset();
        client.reset();
        (void)unlink(log_path.c_str());
        (void)unlink(db_path.c_str());
        start({"-zr-reply", std::string("backup.value=") + c.value});
        vostras_test::CallbackLog log_of_case;
        EXPECT_EQ(OnlineLogStart(&scan, &log), LOG_SCAN_FAILED) << c.value;
        EXPECT_EQ(texts(), std::vector<std::string>{"The transaction log is corrupt or its end could not be found"})
            << c.value;
        EXPECT_EQ(log.page_buffer, nullptr) << c.value;
        int pages = 0;
        for (const std::string& l : server->log_lines()) pages += l.find("backup code=101") != std::string::npos;
        EXPECT_EQ(pages, c.page_requests) << c.value;
    }
}

}  // namespace
