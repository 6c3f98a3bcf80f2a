// The in-server entry: in this process through a fake argument interface
// with the recording driver (the block it builds, the result texts, the
// argument errors), and as the server runs it - the real libvostra9.so
// loaded by the C test host (extfn_host) in a process of its own, with the
// driver's preset result.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/sync_entry/sync_rig.h"

namespace sync_test {
namespace {

constexpr char kReadFailed[] = "Please provide four parameters with varchar or char type";

std::string wrong_type(int argument, int type) {
    return "Please provide four parameters with varch or char type i = " + std::to_string(argument) +
           " and type = " + std::to_string(type);
}

// The server's side: five values, any of which may fail, lie about its
// lengths or carry another type; what the entry set as the result.
struct FakeServer {
    struct Arg {
        std::string bytes;
        uint16_t type = SYNC_EXTFN_VARCHAR;
        bool fails = false;
        std::optional<uint32_t> piece;  // the piece length handed over, when not the whole
        bool null_data = false;
        std::unique_ptr<char[]> exact;  // the bytes as handed over, in a block of their length
    };
    Arg args[5];
    int reads = 0;
    int sets = 0;
    SyncExtFnValue value{};
    std::string value_text;

    static int get_value(void* handle, uint32_t n, SyncExtFnValue* v) {
        auto* s = static_cast<FakeServer*>(handle);
        ++s->reads;
        if (n >= 5 || s->args[n].fails) return 0;
        Arg& a = s->args[n];
        a.exact.reset(new char[a.bytes.size()]);
        memcpy(a.exact.get(), a.bytes.data(), a.bytes.size());
        v->data = a.null_data ? nullptr : a.exact.get();
        v->total_length = static_cast<uint32_t>(a.bytes.size());
        v->piece_length = a.piece.value_or(v->total_length);
        v->type = a.type;
        return 1;
    }
    static int get_piece(void*, uint32_t, SyncExtFnValue*, uint32_t) {
        ADD_FAILURE() << "get_piece called";
        return 0;
    }
    static int set_value(void* handle, uint32_t n, SyncExtFnValue* v) {
        auto* s = static_cast<FakeServer*>(handle);
        EXPECT_EQ(n, 0u);
        ++s->sets;
        s->value = *v;
        s->value_text.assign(static_cast<const char*>(v->data), v->piece_length);
        return 1;
    }
    static constexpr SyncExtFnApi kApi = {get_value, get_piece, set_value};

    FakeServer(std::string connect, std::string publication, std::string options, std::string log) {
        args[1].bytes = std::move(connect);
        args[2].bytes = std::move(publication);
        args[3].bytes = std::move(options);
        args[4].bytes = std::move(log);
    }
    int call() { return InternalDBSynchronizeLog(&kApi, this); }
    // The value as the entry must set it: type 452, one piece of all its bytes.
    void expect_value(const std::string& text) const {
        EXPECT_EQ(sets, 1);
        EXPECT_EQ(value_text, text);
        EXPECT_EQ(value.type, SYNC_EXTFN_CHAR);
        EXPECT_EQ(value.piece_length, text.size());
        EXPECT_EQ(value.total_length, text.size());
    }
};

// The library is not started here: the entry starts and stops it itself.
class SyncInServer : public ::testing::Test {
protected:
    void SetUp() override {
        calls() = Callbacks{};
        driver() = DriverRecord{};
        SetSyncDriverForTests(recording_driver);
    }
    void TearDown() override {
        SetSyncDriverForTests(nullptr);
        EXPECT_EQ(ToolStartCount(), 0);
    }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string text = testing_util::read_file(log_), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        EXPECT_TRUE(line.empty()) << "a line without its line feed";
        return lines;
    }
    std::vector<std::string> dir_entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
        return names;
    }

    vostras_test::ToolResources resources_;
    testing_util::TempDir dir_;
    const std::string log_ = dir_.file("sync.log");
};

std::vector<std::string> banner() {
    return {id_text(9433) + id_text(9408) + kSyncVersionText, "", id_text(5002), id_text(5003), ""};
}

TEST_F(SyncInServer, BlockTheEntryBuilds) {
    resources_.write();
    EXPECT_EQ(extfn_use_new_api(), 2);
    FakeServer server("uid=dba;pwd=\"s q\"", "pub1", "v -mp secret", log_);
    EXPECT_EQ(server.call(), 0);
    ASSERT_TRUE(driver().called);
    const SyncParms& b = driver().block;
    EXPECT_EQ(b.version, 9022);
    EXPECT_EQ(driver().connect_string, "uid=dba;pwd=\"s q\"");
    EXPECT_EQ(driver().extended_options, "v -mp secret");
    EXPECT_EQ(driver().title, "junk");
    EXPECT_NE(b.error_callback, nullptr);
    EXPECT_EQ(b.message_callback, b.error_callback);
    EXPECT_EQ(b.warning_callback, b.error_callback);
    EXPECT_EQ(b.sleep_callback, SyncInServerSleep);
    EXPECT_EQ(b.scan_flags, SYNC_SCAN_VERBOSE);
    EXPECT_EQ(b.connection_flags, SYNC_CONN_USE_STREAM);
    EXPECT_EQ(b.user_flags, SYNC_USER_IN_SERVER);
    EXPECT_EQ(b.mask_flags, SYNC_MASK_CONNECT_STRING | SYNC_MASK_PASSWORDS);
    EXPECT_EQ(b.status_callback, nullptr);
    EXPECT_EQ(b.event_callback, nullptr);
    EXPECT_EQ(b.publication, nullptr);
    EXPECT_EQ(b.arguments, nullptr);
    ASSERT_EQ(driver().nodes.size(), 1u);
    EXPECT_EQ(driver().nodes[0].publication, "pub1");
    EXPECT_FALSE(driver().nodes[0].options);
    EXPECT_EQ(driver().nodes[0].flags, 0);
    // The connection string stays one word, whatever its blanks and quotes.
    EXPECT_EQ(driver().old_arguments, (std::vector<std::string>{"morvetta", "-c", "uid=dba;pwd=\"s q\"", "-n", "pub1",
                                                                "-v", "-mp", "secret"}));
    server.expect_value(id_text(8960));
    // The log: the run's lines, with the secrets masked.
    std::vector<std::string> want{id_text(8964),
                                  id_text(8958, {"1", "-c"}),
                                  id_text(8958, {"2", std::string(17, '*')}),
                                  id_text(8958, {"3", "-n"}),
                                  id_text(8958, {"4", "pub1"}),
                                  id_text(8958, {"5", "-v"}),
                                  id_text(8958, {"6", "-mp"}),
                                  id_text(8958, {"7", "******"})};
    for (const std::string& line : banner()) want.push_back(line);
    EXPECT_EQ(log_lines(), want);
}

TEST_F(SyncInServer, ResultTextByTheRunsCode) {
    resources_.write();
    const std::pair<int32_t, int32_t> cases[] = {{0, 8960}, {5, 9336}, {1, 8961}, {3, 8961}, {248, 8961}};
    for (const auto& [code, id] : cases) {
        SCOPED_TRACE(code);
        driver().code = code;
        FakeServer server("c", "p", "v", "");
        EXPECT_EQ(server.call(), 0);
        server.expect_value(id_text(id));
    }
    // Nothing was written without a log file name.
    EXPECT_TRUE(dir_entries().empty());
}

TEST_F(SyncInServer, ArgumentsThatCannotBeTaken) {
    resources_.write();
    using Arg = FakeServer::Arg;
    struct Case {
        const char* name;
        int argument;
        std::function<void(Arg&)> spoil;
        std::string text;
    };
    const Case cases[] = {
        {"read fails", 0, [](Arg& a) { a.fails = true; }, kReadFailed},
        {"read fails", 3, [](Arg& a) { a.fails = true; }, kReadFailed},
        {"read fails", 4, [](Arg& a) { a.fails = true; }, kReadFailed},
        {"numeric", 4, [](Arg& a) { a.type = 496; }, wrong_type(4, 496)},
        {"result type", 0, [](Arg& a) { a.type = 449; }, wrong_type(0, 449)},
        {"short piece", 1, [](Arg& a) { a.piece = 2; }, kReadFailed},
        {"piece past the total", 2, [](Arg& a) { a.piece = 9; }, kReadFailed},
        {"no data", 1, [](Arg& a) { a.null_data = true; }, kReadFailed},
        {"too long", 3, [](Arg& a) { a.bytes.assign(SYNC_EXTFN_ARGUMENT_LIMIT + 1, 'v'); }, kReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.argument));
        FakeServer server("conn", "pub", "v", log_);
        c.spoil(server.args[c.argument]);
        EXPECT_EQ(server.call(), 0);
        server.expect_value(c.text);
        EXPECT_FALSE(driver().called);
        EXPECT_EQ(server.reads, c.argument + 1);
    }
    EXPECT_TRUE(dir_entries().empty());

    // A value taken by its length: a NUL inside ends the text, and no byte
    // past the length is read (the fake's bytes lie in exact buffers).
    FakeServer server(std::string("co\0nn", 5), "pub", "", log_);
    server.args[3].bytes.clear();
    EXPECT_EQ(server.call(), 0);
    EXPECT_EQ(driver().connect_string, "co");
    EXPECT_EQ(driver().extended_options, "");
    // An argument at the limit is taken.
    driver() = DriverRecord{};
    FakeServer longest("conn", "pub", std::string(SYNC_EXTFN_ARGUMENT_LIMIT, 'v'), "");
    EXPECT_EQ(longest.call(), 0);
    EXPECT_TRUE(driver().called);
    // A server without the interface gets nothing, and nothing breaks.
    EXPECT_EQ(InternalDBSynchronizeLog(nullptr, nullptr), 0);
}

TEST_F(SyncInServer, LogFileOrLibraryThatCannotStart) {
    // A log file that cannot be opened: an empty value, no run.
    resources_.write();
    FakeServer no_dir("c", "p", "v", dir_.file("missing/sync.log"));
    EXPECT_EQ(no_dir.call(), 0);
    no_dir.expect_value("");
    EXPECT_FALSE(driver().called);

    // A resource file the library refuses: it does not start; the failure
    // goes to the log, the value is empty.
    resources_.write(91);
    FakeServer no_resources("c", "p", "v", log_);
    EXPECT_EQ(no_resources.call(), 0);
    no_resources.expect_value("");
    EXPECT_FALSE(driver().called);
    EXPECT_EQ(log_lines().size(), 1u);
}

// Every log line appends to what the file held.
TEST_F(SyncInServer, LogFileIsAppendedTo) {
    resources_.write();
    testing_util::write_file(log_, "earlier\n");
    FakeServer first("c", "p", "v", log_);
    EXPECT_EQ(first.call(), 0);
    const size_t lines = log_lines().size();
    FakeServer second("c", "p", "v", log_);
    EXPECT_EQ(second.call(), 0);
    const std::vector<std::string> all = log_lines();
    ASSERT_EQ(all.size(), 2 * lines - 1);
    EXPECT_EQ(all[0], "earlier");
    EXPECT_EQ(all[lines], id_text(8964));
}

TEST(SyncInServerSleep, WholeSecondsOnly) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    EXPECT_EQ(SyncInServerSleep(999), 1);
    EXPECT_EQ(SyncInServerSleep(0), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
    start = Clock::now();
    EXPECT_EQ(SyncInServerSleep(1999), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
}

// ---- As the server runs it: the real library in a process of its own ----

std::string sh_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class SyncExtFnHost : public ::testing::Test {
protected:
    void SetUp() override { resources_.write(); }
    std::string host(const std::vector<std::string>& options, const std::vector<std::string>& args) {
        std::string command = "cd " + sh_quote(dir_.path()) + " && env -u LD_LIBRARY_PATH QNDIR=" +
                              sh_quote(resources_.install_dir()) + " " + ZRV_BIN_DIR + "/extfn_host " +
                              ZRV_LIB_DIR + "/libvostra9.so";
        for (const std::string& o : options) command += " " + sh_quote(o);
        command += " --";
        for (const std::string& a : args) command += " " + sh_quote(a);
        return vostras_test::command_output(command + " 2>&1");
    }
    static std::string value(const std::string& text, int type = SYNC_EXTFN_CHAR) {
        return "value type " + std::to_string(type) + " piece " + std::to_string(text.size()) + " total " +
               std::to_string(text.size()) + " text " + text + "\nreturn 0\n";
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
        return names;
    }

    vostras_test::ToolResources resources_;
    testing_util::TempDir dir_;
    const std::string log_ = dir_.file("sync.log");
};

TEST_F(SyncExtFnHost, RunWritesItsLogAndSetsThePresetResult) {
    for (const char* type : {"448", "452"}) {
        SCOPED_TRACE(type);
        std::filesystem::remove(log_);
        const std::vector<std::string> types = {std::string("1=") + type, std::string("2=") + type,
                                                std::string("3=") + type, std::string("4=") + type};
        std::vector<std::string> options;
        for (const std::string& t : types) options.insert(options.end(), {"-t", t});
        EXPECT_EQ(host(options, {"uid=dba;pwd=sql", "pub1", "v", log_}), value(id_text(8961)));
        std::string want = id_text(8964) + "\n" + id_text(8958, {"1", "-c"}) + "\n" +
                           id_text(8958, {"2", std::string(15, '*')}) + "\n" + id_text(8958, {"3", "-n"}) + "\n" +
                           id_text(8958, {"4", "pub1"}) + "\n" + id_text(8958, {"5", "-v"}) + "\n";
        for (const std::string& line : banner()) want += line + "\n";
        // The driver's run: no server answers the connection string.
        want += id_text(8914) + "\n" + id_text(10295, {"-100"}) + "\n";
        EXPECT_EQ(testing_util::read_file(log_), want);
    }
}

TEST_F(SyncExtFnHost, ArgumentErrorsBecomeTheValue) {
    EXPECT_EQ(host({"-t", "4=496"}, {"c", "p", "v", log_}), value(wrong_type(4, 496)));
    EXPECT_EQ(host({"-f", "2"}, {"c", "p", "v", log_}), value(kReadFailed));
    EXPECT_EQ(host({"-p", "3"}, {"connection", "p", "v", log_}), value(kReadFailed));
    EXPECT_TRUE(entries().empty());
}

TEST_F(SyncExtFnHost, WithoutALogFileNothingIsWritten) {
    EXPECT_EQ(host({}, {"c", "p", "v", ""}), value(id_text(8961)));
    EXPECT_TRUE(entries().empty());
}

// The echo goes into a file the server's users may read: the password of
// the connection string (blanks in it or not) and one given with -mp in
// the option text never reach it.
TEST_F(SyncExtFnHost, PasswordsNeverReachTheLogFile) {
    for (const char* connect : {"UID=dba;PWD=Secret42", "UID=dba; PWD=Secret42", "\"UID=dba;PWD=Secret42\""}) {
        SCOPED_TRACE(connect);
        std::filesystem::remove(log_);
        EXPECT_EQ(host({}, {connect, "pub", "v -mp Secret43 -ek Secret44", log_}), value(id_text(8961)));
        const std::string log = testing_util::read_file(log_);
        EXPECT_NE(log.find(id_text(8958, {"1", "-c"})), std::string::npos);
        EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace sync_test
