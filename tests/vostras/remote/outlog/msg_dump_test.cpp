// DBMsgDmp through the real libvostra9.so from a C program: messages are
// put on the stand-in file link by a message system of the test's, the
// probe dumps them into its working directory, and the files are compared
// with golden ones; damaged messages are told through the callback and the
// dump goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/vostras/command_output.h"
#include "tests/vostras/remote/outlog/outlog_rig.h"
#include "tests/vostras/started_tools.h"
#include "vostras/tool_output.h"

namespace outlog_dump_test {

using outlog_test::hex;
using outlog_test::path;
using outlog_test::record;
using vostras_test::id_text;

struct Op {
    char letter;
    std::string data;
};

std::string golden(const std::string& name) {
    return testing_util::read_file(std::string(ZRV_SOURCE_DIR) + "/tests/vostras/remote/outlog/golden/" + name);
}

std::string header(uint8_t revision, uint8_t type, uint64_t confirm, uint64_t previous, uint64_t last,
                   uint16_t serial, uint32_t resend) {
    MsgHeader h;
    h.revision = revision;
    h.type = type;
    h.confirm = confirm;
    h.previous = previous;
    h.last = last;
    h.serial = serial;
    h.resend_count = resend;
    char text[MSG_HEADER_SIZE + 1];
    MsgWriteHeader(h, text);
    return text;
}

// A message of one operation per op; for type 3 give each record whole as
// an op's data with the letter 0 (the writer adds the letter and '?').
const std::vector<Op> kEveryOperation = {
    {'U', "publisher"},
    {'S', "insert into t values (1, 'a?b')"},
    {'O', "insert into t2 (a, b)"},
    {'V', "v?x"},
    {'E', "e??q"},
    {'N', ""},
    {'P', "piece ?? one"},
    {'D', ""},
    {'C', ""},
    {'R', "0000000123456789"},
    {'M', ""},
    {'T', "00000001" "0000000000001000"},
    {'X', "what"},
};

class MsgDump : public vostras_test::StartedTools {
protected:
    void SetUp() override {
        StartedTools::SetUp();
        mkdir(work_.c_str(), 0755);
        sender_ = outlog_test::open_system(factory_, "pub", 1u << 20, 6);
        ASSERT_TRUE(sender_);
        mkdir((root_.path() + "/in").c_str(), 0755);
    }
    void TearDown() override {
        sender_.reset();
        StartedTools::TearDown();
    }

    void send(const std::string& head, const std::vector<Op>& ops) {
        MsgWriter* w = sender_->begin();
        ASSERT_NE(w, nullptr);
        for (const Op& op : ops) ASSERT_EQ(w->write(op.letter, op.data.data(), op.data.size(), false), 0);
        EXPECT_EQ(sender_->send("dumper", "file", "in", head.c_str(), w, ++sent_), 0);
        MsgSystem::releaseWriter(w);
    }
    // A type-3 message of whole records.
    void send_records(const std::string& head, const std::string& records) {
        MsgWriter* w = sender_->begin();
        ASSERT_NE(w, nullptr);
        // The first record's letter goes as the op's letter, the rest of the
        // records as its data; the writer's '?' ends the last record.
        ASSERT_FALSE(records.empty());
        ASSERT_EQ(records.back(), '?');
        ASSERT_EQ(w->write(records[0], records.data() + 1, records.size() - 2, false), 0);
        EXPECT_EQ(sender_->send("dumper", "file", "in", head.c_str(), w, ++sent_), 0);
        MsgSystem::releaseWriter(w);
    }

    // The probe's output, run in the work folder.
    std::string dump(const std::string& address = "in", int version = 1) {
        return vostras_test::command_output("cd " + work_ + " && env -u LD_LIBRARY_PATH directory=" + root_.path() +
                                            " QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR +
                                            "/vostras_msgdump_probe " + address + " " + std::to_string(version));
    }
    static std::string tail() {
        return "DBMsgDmp 0\nsizeof MsgDumpParms " + std::to_string(sizeof(MsgDumpParms)) + " at " +
               std::to_string(offsetof(MsgDumpParms, link_address)) + "\n";
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(work_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string file(const std::string& name) const { return testing_util::read_file(work_ + "/" + name); }
    size_t waiting() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root_.path() + "/in")) ++n;
        return n;
    }

    testing_util::TempDir root_;
    std::string work_ = root_.path() + "/work";
    outlog_test::SharedFactory factory_{root_.path()};
    outlog_test::System sender_;
    uint32_t sent_ = 0;
};

TEST_F(MsgDump, AnEmptyLinkWritesNoFile) {
    EXPECT_EQ(dump(), tail());
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(MsgDump, EveryOperationAndEveryRecordAsGolden) {
    send(header(10, 1, 0, 0x100, 0x123456789ull, 2, 3), kEveryOperation);
    send_records(header(2, 3, 0, 0, 0, 0, 0),
                 record('A', path({"s2", "s1"})) + record('L', "line\nwith ? mark\n") + record('Z', "skipped") +
                     record('L', ""));
    EXPECT_EQ(dump(), tail());
    EXPECT_EQ(files(), (std::vector<std::string>{"0.dmp", "1.dmp"}));
    EXPECT_EQ(file("0.dmp"), golden("operations.dmp"));
    EXPECT_EQ(file("1.dmp"), golden("records.dmp"));
}

TEST_F(MsgDump, ASecondRunRewritesTheSameFilesAndDeletesNothing) {
    for (int i = 0; i < 3; ++i) send(header(2, 1, 0, i, i + 1, 0, 0), {{'U', "pub" + std::to_string(i)}});
    EXPECT_EQ(dump(), tail());
    EXPECT_EQ(files(), (std::vector<std::string>{"0.dmp", "1.dmp", "2.dmp"}));
    const std::string first = file("1.dmp");
    EXPECT_NE(first.find("***OP_CODE_USER\n===============\npub1\n"), std::string::npos);
    testing_util::write_file(work_ + "/1.dmp", "spoilt, and longer than what the dump writes there: " + first);
    EXPECT_EQ(dump(), tail());
    EXPECT_EQ(files(), (std::vector<std::string>{"0.dmp", "1.dmp", "2.dmp"}));
    EXPECT_EQ(file("1.dmp"), first);
    EXPECT_EQ(waiting(), 3u);
}

TEST_F(MsgDump, OtherBlockVersionsAreToldAndTheDumpGoesOn) {
    send(header(2, 1, 0, 0, 0, 0, 0), {{'U', "p"}});
    EXPECT_EQ(dump("in", 0), "message: vostras is too new for you quedrin exe\n" + tail());
    EXPECT_EQ(files(), std::vector<std::string>{"0.dmp"});
    std::filesystem::remove(work_ + "/0.dmp");
    EXPECT_EQ(dump("in", 2), "message: vostras is too old for you quedrin exe\n" + tail());
    EXPECT_EQ(files(), std::vector<std::string>{"0.dmp"});
}

// Each damaged message gets a line and the dump goes on with the next.
TEST_F(MsgDump, DamagedMessagesAreToldAndTheRestIsDumped) {
    // Sorts before everything the link writes: message 0.
    testing_util::write_file(root_.path() + "/in/00000000000000000000-bad.msg", "not a frame at all");
    send(header(2, 5, 0, 0, 0, 0, 0), {{'U', "p"}, {'S', "x"}});          // 1: a type without a name
    const std::string good = record('A', path({"s1"}));
    send_records(header(2, 3, 0, 0, 0, 0, 0), good + "L00000050abc?");  // 2: a record past the end
    send(header(2, 1, 0, 0, 0, 0, 0), {{'U', "p"}});                    // 3: its file cannot be made
    send(header(2, 2, 0, 0, 0, 0, 0), {{'U', "p"}, {'S', "y"}});         // 4: fine
    mkdir((work_ + "/3.dmp").c_str(), 0755);

    const std::string out = dump();
    const std::string cannot_create = "message: ID " + std::to_string(ToolFileErrorMessageId(TOOL_FILE_CREATE)) + ": 3.dmp|";
    const std::string expected_start = "message: " + id_text(10627, {"0", "8"}) + "\nmessage: " +
                                       id_text(10630, {"1", "5"}) + "\nmessage: " +
                                       id_text(10631, {"2", std::to_string(64 + good.size())}) + "\n" + cannot_create;
    EXPECT_EQ(out.substr(0, expected_start.size()), expected_start) << out;
    EXPECT_EQ(out.substr(out.size() - tail().size()), tail());
    EXPECT_EQ(files(), (std::vector<std::string>{"1.dmp", "2.dmp", "3.dmp", "4.dmp"}));
    EXPECT_NE(file("1.dmp").find("msg type: UNKNOWN\n"), std::string::npos);
    EXPECT_NE(file("1.dmp").find("***OP_CODE_SQL\n==============\nx\n"), std::string::npos);
    EXPECT_EQ(file("2.dmp").substr(file("2.dmp").find("END HEADER\n==========\n") + 22),
              "***OP_CODE_USER_PATH\n====================\n" + good.substr(1, good.size() - 2) + "\n");
    EXPECT_NE(file("4.dmp").find("msg type: MSG_OPERATIONS_WITH_NO_COMMIT\n"), std::string::npos);
    EXPECT_EQ(waiting(), 5u);
}

}  // namespace outlog_dump_test
