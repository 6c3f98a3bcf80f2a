// Backup steps and server files through the real libtamso9.so against the
// stand-in server: a client-side backup done as the backup tool does it,
// whose copies must equal the server's files byte for byte; file
// information into five varying-binary variables (and the variables it must
// leave alone); which codes send which request, and that the others send
// nothing; block reads without a receiver, with a name longer than the
// message-parameter area, and with the peer gone half way; deleting files
// inside and outside the server's folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"

namespace {

using esqltest::Sandbox;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

constexpr uint32_t kBlock = 1024;
constexpr int32_t kLogFile = -2;

// Bytes that differ from block to block, so a block put in the wrong place
// shows.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A server with a transaction log of the test's making, a small block size,
// and a database with a few blocks of rows.
struct Backed {
    Sandbox sandbox;
    std::string log_path;
    std::string log_bytes;
    std::unique_ptr<Server> server;
    SQLCA ca{};

    explicit Backed(const std::string& name, std::vector<std::string> extra = {}, size_t log_size = 3 * kBlock + 200,
                    const std::string& log_name = "server.log") {
        const std::string folder = sandbox.dir().file("logs");
        std::filesystem::create_directories(folder);
        log_path = folder + "/" + log_name;
        std::filesystem::create_directories(std::filesystem::path(log_path).parent_path());
        log_bytes = pattern(log_size, 7);
        testing_util::write_file(log_path, log_bytes);
        extra.insert(extra.end(), {"-zr-backup-log", log_path, "-zr-backup-block", std::to_string(kBlock)});
        server = std::make_unique<Server>(name, extra);
        EXPECT_TRUE(server->started());
        EXPECT_EQ(db_init(&ca), 1);
        EXPECT_EQ(db_string_connect(&ca, server->dba().c_str()), 1) << ca.code;
    }
    ~Backed() {
        dbpp_disconnect(&ca, nullptr);
        EXPECT_EQ(db_fini(&ca), 1);
    }
    void fill_database() {
        dbpp_execute_imm(&ca, "CREATE TABLE t(a INT, b BLOB)");
        ASSERT_EQ(ca.code, 0);
        for (int i = 0; i < 6; ++i) {
            const std::string sql = "INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(1500))";
            dbpp_execute_imm(&ca, sql.c_str());
            ASSERT_EQ(ca.code, 0) << sql;
        }
        dbpp_commit(&ca, DB_COMMIT);
        ASSERT_EQ(ca.code, 0);
    }
    // The text db_backup left in message_parms.
    std::string name() const { return std::string(ca.message_parms, strnlen(ca.message_parms, sizeof ca.message_parms)); }
};

// One long-binary variable of the block size, as the tool sets it up.
struct BlockArea {
    std::vector<char> buffer;
    int16_t indicator = 0;
    Sqlda area = sqlda(1);
    explicit BlockArea(uint32_t block) : buffer(block + 12) {
        auto* words = reinterpret_cast<sqlda_long*>(buffer.data());
        words->buffer_size = static_cast<int32_t>(block);
        words->stored_length = static_cast<int32_t>(block);
        set_var(area.get(), 0, SQLDA_LONGVARBINARY, 0, buffer.data());
        area->var[0].indicator = &indicator;
    }
    std::string stored() const {
        const auto* words = reinterpret_cast<const sqlda_long*>(buffer.data());
        return std::string(words->bytes, static_cast<size_t>(words->stored_length));
    }
};

TEST(Backup, AClientSideBackupCopiesEveryFileByteForByte) {
    Backed b("backupcopy");
    b.fill_database();
    SQLCA& ca = b.ca;
    db_backup(&ca, 1, 0, 0, nullptr);
    ASSERT_EQ(ca.code, 0);
    const uint32_t block = static_cast<uint32_t>(ca.counters[2]);
    ASSERT_EQ(block, kBlock);
    BlockArea area(block);

    // The database file: its name and page count, then every block. The
    // name goes into message_parms; message_length stays as it was.
    ca.message_length = 3;
    db_backup(&ca, 2, 0, 0, nullptr);
    ASSERT_EQ(ca.code, 0);
    EXPECT_EQ(ca.message_length, 3);
    const int32_t pages = ca.counters[2];
    const std::string database = b.name();
    ASSERT_TRUE(std::filesystem::exists(database)) << database;
    EXPECT_GT(pages, 4);
    EXPECT_NE(ca.counters[3], 0) << "the modification time";
    std::string copy;
    for (int32_t i = 0; i < pages; ++i) {
        db_backup(&ca, 3, 0, static_cast<uint32_t>(i), area.area.get());
        ASSERT_EQ(ca.code, 0) << "block " << i;
        EXPECT_NE(area.indicator, 1) << "no name and no end within the file";
        copy += area.stored();
    }
    // Past the end the server answers 100.
    db_backup(&ca, 3, 0, static_cast<uint32_t>(pages), area.area.get());
    EXPECT_EQ(ca.code, 100);
    db_backup(&ca, 4, 0, 0, nullptr);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(copy, testing_util::read_file(database));

    // The log: read until the block whose indicator says it was the last.
    db_backup(&ca, 2, kLogFile, 0, nullptr);
    ASSERT_EQ(ca.code, 0);
    EXPECT_EQ(b.name(), b.log_path);
    std::string log;
    for (uint32_t i = 0; i < 100; ++i) {
        db_backup(&ca, 6, kLogFile, i, area.area.get());
        ASSERT_EQ(ca.code, 0) << "log block " << i;
        log += area.stored();
        if (area.indicator >= 1) break;
    }
    EXPECT_EQ(area.indicator, 1);
    EXPECT_EQ(log, b.log_bytes);
    EXPECT_EQ(b.name(), b.log_path) << "the last block names the log";
    db_backup(&ca, 4, kLogFile, 0, nullptr);
    db_backup(&ca, 5, 0, 0, nullptr);
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(b.server->count_log("backup code=5 file=0 value=0 flag=0"), 1);
    EXPECT_EQ(b.server->count_log("backup code=4 file=65534 value=0 flag=0"), 1);
}

// The log ends with the block after its last: no bytes, the end mark and
// the log's name (the server may have more by the time it is asked).
TEST(Backup, ALogEndsWithTheBlockAfterItsLast) {
    for (size_t size : {size_t{0}, size_t{kBlock}, size_t{2 * kBlock}}) {
        Backed b("backuplog", {}, size);
        BlockArea area(kBlock);
        std::string log;
        uint32_t reads = 0;
        for (uint32_t i = 0; i < 10; ++i) {
            db_backup(&b.ca, 6, kLogFile, i, area.area.get());
            ASSERT_EQ(b.ca.code, 0) << size;
            ++reads;
            log += area.stored();
            if (area.indicator >= 1) break;
        }
        EXPECT_EQ(log, b.log_bytes) << size;
        EXPECT_EQ(reads, size / kBlock + 1) << size;
        EXPECT_EQ(area.stored(), "") << size;
        EXPECT_EQ(b.name(), b.log_path) << size;
    }
}

// Five 524 variables of 12 bytes with a mark in every byte.
struct InfoArea {
    unsigned char buffers[5][12];
    Sqlda area = sqlda(5);
    InfoArea() {
        memset(buffers, 0xEE, sizeof buffers);
        for (int i = 0; i < 5; ++i) set_var(area.get(), i, SQLDA_VARBINARY, 12, buffers[i]);
    }
    uint64_t value(int i) const {
        uint64_t v = 0;
        memcpy(&v, buffers[i] + 2, sizeof v);
        return v;
    }
};

TEST(Backup, FileInformationFillsFiveVaryingBinaryVariables) {
    Backed b("backupinfo");
    b.fill_database();
    InfoArea info;
    db_backup(&b.ca, 2, 0, 0, nullptr);
    const std::string database = b.name();
    db_backup(&b.ca, 100, 0, 0, info.area.get());
    ASSERT_EQ(b.ca.code, 0);
    const uint64_t size = std::filesystem::file_size(database);
    const uint64_t pages = (size + kBlock - 1) / kBlock;
    // Variables 0 to 4 get outputs 1, 2, 4, 5 and 3 (values 12, 13, 14, 20
    // and 22 of the reply).
    EXPECT_EQ(info.value(0), size);
    EXPECT_NE(info.value(1), 0u) << "the modification time";
    EXPECT_EQ(info.value(2), pages);
    EXPECT_EQ(info.value(3), (b.log_bytes.size() + kBlock - 1) / kBlock);
    EXPECT_EQ(info.value(4), b.log_bytes.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(info.area->var[i].length, 8) << i;
        EXPECT_EQ(info.buffers[i][0], 0xEE) << "the length word stays " << i;
        EXPECT_EQ(info.buffers[i][1], 0xEE) << i;
        EXPECT_EQ(info.buffers[i][10], 0xEE) << "nothing past the value " << i;
    }
    EXPECT_EQ(b.ca.counters[2], static_cast<int32_t>(kBlock));
    EXPECT_EQ(b.ca.counters[1], static_cast<int32_t>(pages));
    EXPECT_EQ(b.ca.counters[3], 1) << "one database file";

    // Fewer than five variables.
    info.area->count = 4;
    db_backup(&b.ca, 100, 0, 0, info.area.get());
    EXPECT_EQ(b.ca.code, -182);
    EXPECT_STREQ(b.ca.state, "07002");
    EXPECT_EQ(b.server->count_log("backup code=100"), 1) << "nothing sent";
}

// Only 524 variables with a buffer of ten bytes or more take a value; the
// others stay as they were (a 4-byte integer is not overrun, a missing
// buffer is not written through), -624 is reported, and the request goes.
TEST(Backup, FileInformationLeavesVariablesItCannotTakeAlone) {
    Backed b("backupinfobad");
    InfoArea info;
    int32_t number = 0x11223344;
    unsigned char small[8];
    memset(small, 0xEE, sizeof small);
    set_var(info.area.get(), 1, SQLDA_INT, 4, &number);
    set_var(info.area.get(), 2, SQLDA_VARBINARY, 12, nullptr);
    set_var(info.area.get(), 3, SQLDA_VARBINARY, sizeof small, small);
    db_backup(&b.ca, 100, 0, 0, info.area.get());
    EXPECT_EQ(b.ca.code, -624);
    EXPECT_STREQ(b.ca.state, "WW009");
    EXPECT_EQ(b.server->count_log("backup code=100"), 1) << "the request went";
    EXPECT_EQ(number, 0x11223344);
    EXPECT_EQ(info.area->var[1].length, 4);
    EXPECT_EQ(info.area->var[3].length, static_cast<int16_t>(sizeof small));
    for (unsigned char c : small) EXPECT_EQ(c, 0xEE);
    EXPECT_EQ(info.area->var[0].length, 8);
    EXPECT_EQ(info.area->var[4].length, 8);
    EXPECT_EQ(info.value(4), b.log_bytes.size());
}

// A server that sends only values 12 and 13: outputs 3 and 5 become all
// ones, the others keep what they held.
TEST(Backup, FileInformationOutputsTheServerLeavesOut) {
    Sandbox sandbox;
    const std::string script = sandbox.dir().file("info.script");
    testing_util::write_file(script, std::string(esqltest::kConnectReplyScript) +
                                         "tag 66\n"
                                         "item 68 05000000000000000c\n"
                                         "item 68 06000000000000000d\n"
                                         "tag 0\n"
                                         "send\n");
    Server server("backupscript", {"-zr-script", script});
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    InfoArea info;
    ca.counters[1] = 4321;
    db_backup(&ca, 100, 0, 0, info.area.get());
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(info.value(0), 5u);
    EXPECT_EQ(info.value(1), 6u);
    EXPECT_EQ(info.value(2), 0xEEEEEEEEEEEEEEEEu) << "output 4 as it was";
    EXPECT_EQ(info.value(3), UINT64_MAX) << "output 5";
    EXPECT_EQ(info.value(4), UINT64_MAX) << "output 3";
    EXPECT_EQ(ca.counters[1], 4321) << "output 7 as it was";
    EXPECT_EQ(ca.counters[2], 0);
    EXPECT_EQ(ca.counters[3], 0);
    EXPECT_EQ(db_fini(&ca), 1);
}

// Each code goes through its request with its arguments; codes outside
// every row send nothing and leave code 0.
TEST(Backup, EachCodeSendsItsRequestAndTheOthersNothing) {
    Backed b("backupcodes");
    BlockArea area(kBlock);
    InfoArea info;
    struct Case {
        int op;
        int32_t file;
        uint32_t block;
        SQLDA* area;
        const char* logged;
    };
    const Case cases[] = {
        {1, 3, 9, nullptr, "backup code=1 file=0 value=0 flag=0"},
        {51, 3, 9, nullptr, "backup code=51 file=0 value=0 flag=0"},
        {2, 0, 9, nullptr, "backup code=2 file=0 value=0 flag=0"},
        {3, 0, 2, area.area.get(), "backup code=3 file=0 value=2 flag=1"},
        {6, kLogFile, 1, area.area.get(), "backup code=6 file=65534 value=1 flag=1"},
        {52, kLogFile, 0, area.area.get(), "backup code=52 file=65534 value=0 flag=1"},
        {53, kLogFile, 1, area.area.get(), "backup code=53 file=65534 value=1 flag=1"},
        {101, 0, 5, area.area.get(), "backup code=101 file=0 value=5 flag=1"},
        {104, 7, 8, area.area.get(), "backup code=104 file=7 value=8 flag=1"},
        {105, 7, 8, area.area.get(), "backup code=105 file=7 value=8 flag=1"},
        {4, 12, 9, nullptr, "backup code=4 file=12 value=0 flag=0"},
        {5, 12, 9, nullptr, "backup code=5 file=0 value=0 flag=0"},
        {54, 12, 9, nullptr, "backup code=54 file=0 value=0 flag=0"},
        {103, 12, 9, nullptr, "backup code=103 file=0 value=0 flag=0"},
        {100, 12, 9, info.area.get(), "backup code=100 file=0 value=0 flag=0"},
        // Control: argument 2 goes first, argument 1 second.
        {102, 5, 9, nullptr, "backup control code=102 first=9 second=5"},
        {112, -1, 0, nullptr, "backup control code=112 first=0 second=4294967295"},
        {113, 0, 4000000000u, nullptr, "backup control code=113 first=4000000000 second=0"},
        {114, 77, 1, nullptr, "backup control code=114 first=1 second=77"},
    };
    for (const Case& c : cases) {
        db_backup(&b.ca, c.op, c.file, c.block, c.area);
        EXPECT_GE(b.ca.code, 0) << c.op;
        EXPECT_TRUE(b.server->process().wait_for_log(c.logged)) << c.logged;
    }
    const int sent = b.server->count_log("backup ");
    std::vector<int> silent = {0, 115, -1, 1000};
    for (int op = 7; op <= 50; ++op) silent.push_back(op);
    for (int op = 55; op <= 99; ++op) silent.push_back(op);
    for (int op = 106; op <= 111; ++op) silent.push_back(op);
    for (int op : silent) {
        b.ca.code = 5;
        db_backup(&b.ca, op, 0, 0, area.area.get());
        EXPECT_EQ(b.ca.code, 0) << op;
        EXPECT_STREQ(b.ca.state, "00000") << op;
    }
    db_ping_server(&b.ca);  // behind every request the client sent
    EXPECT_TRUE(b.server->process().wait_for_log("item tag=10 len=0"));
    EXPECT_EQ(b.server->count_log("backup "), sent);
}

TEST(Backup, BlockReadsAndTheirReceiver) {
    Backed b("backupread");
    b.fill_database();
    SQLCA& ca = b.ca;
    // No variable to receive the block.
    BlockArea area(kBlock);
    area.area->count = 0;
    db_backup(&ca, 3, 0, 0, area.area.get());
    EXPECT_EQ(ca.code, -188);
    EXPECT_STREQ(ca.state, "07001");
    db_backup(&ca, 3, 0, 0, nullptr);
    EXPECT_EQ(ca.code, -188);
    EXPECT_EQ(b.server->count_log("backup code=3"), 0);
    // An area that is no SQLDA.
    char junk[64] = "not an sqlda";
    db_backup(&ca, 3, 0, 0, reinterpret_cast<SQLDA*>(junk));
    EXPECT_EQ(ca.code, -155);

    // A block within the file: no name, value 7 is 0, the indicator stays.
    area.area->count = 1;
    area.indicator = 55;
    db_backup(&ca, 3, 0, 1, area.area.get());
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(area.indicator, 0);
    EXPECT_EQ(area.stored().size(), kBlock);
    // The header block is the first block whatever block is asked.
    BlockArea first(kBlock);
    db_backup(&ca, 3, 0, 0, first.area.get());
    db_backup(&ca, 101, 0, 3, area.area.get());
    EXPECT_EQ(ca.code, 0);
    EXPECT_EQ(area.stored(), first.stored());
    // A receiver smaller than the block takes what fits: 101 with the full
    // length in the indicator.
    BlockArea small(100);
    db_backup(&ca, 3, 0, 1, small.area.get());
    EXPECT_EQ(ca.code, 101);
    EXPECT_EQ(small.stored().size(), 100u);
    const auto* words = reinterpret_cast<const sqlda_long*>(small.buffer.data());
    EXPECT_EQ(words->untruncated_length, static_cast<int32_t>(kBlock));
    // A file the server does not have.
    db_backup(&ca, 3, 5, 0, area.area.get());
    EXPECT_EQ(ca.code, 100);
    db_backup(&ca, 2, 5, 0, nullptr);
    EXPECT_EQ(ca.code, 100);
}

// A name longer than the 70 bytes of message_parms is cut there; nothing
// after the area changes.
TEST(Backup, ALongFileNameIsCutAtTheMessageArea) {
    const std::string deep = std::string(40, 'd') + "/" + std::string(40, 'e') + "/log";
    Backed b("backupname", {}, 100, deep);
    ASSERT_GT(b.log_path.size(), 70u);
    SQLCA& ca = b.ca;
    memset(ca.reserved1, 0x5A, sizeof ca.reserved1);
    for (int i = 0; i < 6; ++i) ca.counters[i] = 1000 + i;
    memset(ca.warnings, 'w', sizeof ca.warnings);
    SQLCA before = ca;
    db_backup(&ca, 2, kLogFile, 0, nullptr);
    EXPECT_EQ(ca.code, 101);
    EXPECT_EQ(b.name(), b.log_path.substr(0, 69));
    EXPECT_EQ(memcmp(ca.reserved1, before.reserved1, sizeof ca.reserved1), 0);
    for (int i : {0, 1, 4, 5}) EXPECT_EQ(ca.counters[i], before.counters[i]) << i;
    EXPECT_EQ(memcmp(ca.warnings, before.warnings, sizeof ca.warnings), 0);

    // The block after the log's last carries the name the same way.
    BlockArea area(kBlock);
    ca.counters[2] = 0;
    db_backup(&ca, 6, kLogFile, 0, area.area.get());
    EXPECT_EQ(area.stored(), b.log_bytes);
    db_backup(&ca, 6, kLogFile, 1, area.area.get());
    EXPECT_GE(ca.code, 0) << "the block, read last, decides the outcome";
    EXPECT_EQ(area.indicator, 1);
    EXPECT_EQ(area.stored(), "");
    EXPECT_EQ(b.name(), b.log_path.substr(0, 69));
    EXPECT_EQ(memcmp(ca.reserved1, before.reserved1, sizeof ca.reserved1), 0);
}

TEST(Backup, ThePeerGoneHalfWayThroughABlock) {
    // The server stops writing after 10000 bytes: well past the replies
    // that fill the database, inside the reply of one of the blocks.
    Backed b("backupcut", {"-zr-close-after-bytes", "10000"});
    b.fill_database();
    for (int i = 0; i < 8; ++i) dbpp_execute_imm(&b.ca, "INSERT INTO t VALUES (9, randomblob(1500))");
    dbpp_commit(&b.ca, DB_COMMIT);
    ASSERT_EQ(b.ca.code, 0);
    BlockArea area(kBlock);
    int32_t code = 0;
    uint32_t i = 0;
    for (; i < 60 && code == 0; ++i) {
        db_backup(&b.ca, 3, 0, i, area.area.get());
        code = b.ca.code;
    }
    // The link failed (-85), or the stream saw the server end it (-308).
    EXPECT_TRUE(code == -85 || code == -308) << code << " at block " << i;
    EXPECT_GT(i, 1u) << "the cut came inside the blocks";
    db_backup(&b.ca, 3, 0, 0, area.area.get());
    EXPECT_EQ(b.ca.code, -101) << "the connection went with the peer";
}

TEST(Backup, DeletingServerFiles) {
    Sandbox sandbox;
    const std::string folder = sandbox.dir().file("files");
    const std::string outside = sandbox.dir().file("outside");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(outside);
    testing_util::write_file(folder + "/old.log", "old");
    testing_util::write_file(outside + "/keep.log", "keep");
    Server server("backupdelete", {"-zr-file-dir", folder});
    ASSERT_TRUE(server.started());
    SQLCA ca{};
    ASSERT_EQ(db_init(&ca), 1);
    db_delete_file(&ca, "old.log");
    EXPECT_EQ(ca.code, -101) << "no connection";
    db_backup(&ca, 1, 0, 0, nullptr);
    EXPECT_EQ(ca.code, -101);
    EXPECT_STREQ(ca.state, "08003");
    ASSERT_EQ(db_string_connect(&ca, server.dba().c_str()), 1);
    db_delete_file(&ca, "old.log");
    EXPECT_EQ(ca.code, 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/old.log"));
    db_delete_file(&ca, (outside + "/keep.log").c_str());
    EXPECT_EQ(ca.code, -121) << "outside the folder";
    db_delete_file(&ca, "../outside/keep.log");
    EXPECT_EQ(ca.code, -121);
    EXPECT_TRUE(std::filesystem::exists(outside + "/keep.log"));
    db_delete_file(&ca, "missing.log");
    EXPECT_EQ(ca.code, -602);
    db_delete_file(&ca, nullptr);
    EXPECT_EQ(ca.code, -83);
    EXPECT_STREQ(ca.state, "08W10");
    EXPECT_EQ(server.count_log("tag=53 len=0"), 0) << "nothing sent without a name";
    dbpp_disconnect(&ca, nullptr);
    EXPECT_EQ(db_fini(&ca), 1);
}

}  // namespace
