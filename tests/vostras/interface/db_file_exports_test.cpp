// The exports that read database files, through the real libvostra9.so as a
// tool program calls them, on every kind of file the writer makes: what
// kind a path names, the offsets a header records by version, the log names
// in the header, on a names page and in a write file's current header, a
// write file's database, and the page size. The library is started on the
// test resources (messages read "ID <n>: arguments"); the provider of the
// newer layout is found in the test's install folder. A C program asks the
// same questions through the header as C sees it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "tests/vostras/callback_log.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/db_files.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

using namespace dbfile_fixture;
using vostras_test::CallbackLog;
using vostras_test::id_text;
using vostras_test::record_text;

namespace {

// Builds small file images in memory, writes them to a folder of the test's own and puts their
// paths through the exports, comparing return values, filled-in records and callback messages.
// Most tests are tables: the files are written while the table is built, and a loop then asks
// about each row under a fresh CallbackLog. The fixture starts the library before a test and stops
// it after, and its write overloads turn a described file into a path. Expected messages are built
// from the same path that was asked about, so such files are written before their table.
const a_dbfile_layout kPlain = make_layout(4096, false, e_dbfile_cipher::none);

// The tool error codes the messages show.
constexpr int kNotDatabaseFile = -30000;
// Shown for a log name of 41 characters in the header, and for a write file that records no
// database name.
constexpr int kNamesMalformed = -29964;

// The members outlive TearDown, so the resources, the provider and the files written are still in
// place when the library is stopped.
class Exports : public ::testing::Test {
protected:
    // The resources and the provider are put in place before VostrasInit starts the library. If
    // the start fails, the ASSERT keeps the test body from running.
    void SetUp() override {
        resources_.write();
        vostras_test::place_provider(resources_.install_dir());
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&parms_); }

    // The file comes by value, so the page added to an empty one does not reach the caller's copy.
    // Writing a name again replaces the earlier file, which OffsetsByVersion relies on for v.db.
    std::string write(const std::string& name, DbFile file) {
        if (file.pages.empty()) file.pages.push_back({});
        return files_.write(name, plain_image(file));
    }
    // The same for the newer layout; the argument's type picks the image builder, so calls in the
    // tables look alike for both layouts.
    std::string write(const std::string& name, NewerFile file) {
        if (file.pages.empty()) file.pages.push_back({});
        return files_.write(name, newer_image(file));
    }
    // Takes finished bytes as they are and adds no page, which the noise, cut and compressed files
    // need.
    std::string write(const std::string& name, const Bytes& image) { return files_.write(name, image); }
    // Only forms the path and creates nothing. It serves both for files that must be missing and
    // for the names expected back, since a recorded name without a folder is answered with the
    // folder of the file that holds it.
    std::string in_dir(const std::string& name) const { return files_.dir() + "/" + name; }

    vostras_test::ToolResources resources_;
    vostras_test::DbFileDir files_;
    // One block for both VostrasInit and VostrasFini, so it has to live as long as the test.
    const ToolInitParms parms_{record_text};
};

DbFile with_header(const a_dbfile_layout& layout, uint32_t word, const std::function<void(a_dbfile_header*)>& change,
                   uint16_t version = 41) {
    // The header is filled first and changed afterwards, so what the change sets wins over
    // make_file's values. An assignment to capabilities, as in cap.db, drops the bits make_file
    // put there, while |= keeps them.
    DbFile f = make_file(layout, word, version);
    change(&f.header);
    return f;
}

// A write file whose chain (pages 1 and 2) leads to its current header on
// page 3; with a mirror, the names lie on page 4.
DbFile write_file(const char* database, const char* log_name, const char* mirror = nullptr) {
    // The second number of each pair is the page the chain goes to next: page 1 leads to 2, and
    // page 2 leads to 3.
    return dbfile_fixture::write_file(kPlain, database, {{0, 2}, {1, 3}}, log_name, mirror);
}

// Field by field, so a failure names the offset that differs and padding between fields does not
// count.
void expect_offsets(const DBOffsetInfo& info, const DBOffsetInfo& expected) {
    EXPECT_EQ(info.agent_value, expected.agent_value);
    EXPECT_EQ(info.transfer_truncation, expected.transfer_truncation);
    EXPECT_EQ(info.replication_truncation, expected.replication_truncation);
    EXPECT_EQ(info.sync_truncation, expected.sync_truncation);
    EXPECT_EQ(info.log_start, expected.log_start);
    EXPECT_EQ(info.transfer_truncation2, expected.transfer_truncation2);
}

}  // namespace

// IsDBWriteFile answers 0, 1 or 2 and IsDBLogFile answers 3, each with -1 for what it does not
// recognise, so a good file has one answer other than -1 and a bad one has none. The page size is
// a separate question: a file may have a known kind and still fail there.
TEST_F(Exports, KindsOfFiles) {
    // The two ciphers behave differently without a key: the scrambled file still gives its page
    // size of 1024, while the aes file gives only its kind and offsets.
    const a_dbfile_layout aes = make_layout(4096, true, e_dbfile_cipher::aes);
    const a_dbfile_layout scramble = make_layout(1024, true, e_dbfile_cipher::scramble);
    // 65536 is one more than a uint16_t can hold, so GetDBPageSize has no way to return it and
    // must fail, though the kind is still recognised.
    const a_dbfile_layout big = make_layout(65536, false, e_dbfile_cipher::none);
    DbFile compressed = make_file(kPlain, 0);
    compressed.pages.push_back(table_page(kPlain, 1, {repetitive(100, 1)}));
    // The change does nothing; the image is needed as bytes only so that its first 1000 can be
    // written as a file that ends too early.
    const Bytes database = plain_image(with_header(kPlain, 0, [](a_dbfile_header*) {}));
    struct Case {
        const char* name;
        std::string path;
        int write_kind, log_kind;
        uint16_t page_size;  // 0: GetDBPageSize fails with the message
        std::string message;
    };
    const std::string missing = in_dir("missing.db");
    const std::string folder = files_.dir();
    const std::string encrypted = write("aes.db", make_file(aes, 0));
    const std::string huge = write("big.db", make_file(big, 0));
    const std::string noise_file = write("noise.db", noise(8192, 3));
    const std::string cut = write("cut.db", Bytes(database.begin(), database.begin() + 1000));
    // One above the version 41 that with_header uses by default; here even the kind is refused.
    const std::string v42 = write("v42.db", make_file(kPlain, 0, 42));
    const std::string not_ours =
        write("cap.db", with_header(kPlain, 0, [](a_dbfile_header* h) { h->capabilities = 0x100; }));
    const Case cases[] = {
        {"database", write("a.db", make_file(kPlain, 0)), 0, -1, 4096, ""},
        {"further database file", write("b.db", make_file(kPlain, 0x20000000u)), 0, -1, 4096, ""},
        {"compressed", write("c.db", compressed_image(compressed)), 2, -1, 4096, ""},
        {"encrypted without its key", encrypted, 0, -1, 0, id_text(5412, {encrypted, id_text(9312)})},
        {"scrambled", write("s.db", make_file(scramble, 0)), 0, -1, 1024, ""},
        {"transaction log", write("a.log", make_file(kPlain, kDbfileLogWord)), -1, 3, 4096, ""},
        {"write file", write("a.wrt", write_file("a.db", "a.log")), 1, -1, 4096, ""},
        {"newer database", write("n.db", make_newer_file(2048, 0)), 0, -1, 2048, ""},
        {"newer further file", write("n2.db", make_newer_file(2048, 0x20000000u)), 0, -1, 2048, ""},
        {"newer log", write("n.log", make_newer_file(2048, kDbfileLogWord)), -1, 3, 2048, ""},
        {"newer write file", write("n.wrt", make_newer_file(2048, kDbfileWriteWord)), 1, -1, 2048, ""},
        {"pages of 65536", huge, 0, -1, 0, id_text(5412, {huge, id_text(5313)})},
        {"noise", noise_file, -1, -1, 0, id_text(5412, {noise_file, id_text(5307)})},
        {"missing", missing, -1, -1, 0, id_text(5417, {missing})},
        {"a folder", folder, -1, -1, 0, id_text(5438, {id_text(5027)})},
        {"shorter than a header", cut, -1, -1, 0, id_text(5587)},
        {"version 42", v42, -1, -1, 0, id_text(5412, {v42, id_text(5312)})},
        {"not for the tools", not_ours, -1, -1, 0, id_text(5412, {not_ours, id_text(5307)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each row, as the counts of zero below would not hold with an earlier row's
        // message in it.
        CallbackLog log;
        EXPECT_EQ(IsDBWriteFile(c.path.c_str(), record_text), c.write_kind);
        EXPECT_EQ(IsDBLogFile(c.path.c_str(), record_text), c.log_kind);
        DBOffsetInfo info;
        // Offsets can be read exactly when one of the two kinds is known. For the log, -1 and 3
        // give true, which equals the 1 returned; for noise, -1 and -1 give 0.
        EXPECT_EQ(GetDBOffsetInfo(c.path.c_str(), &info, record_text), c.write_kind != -1 || c.log_kind != -1);
        // These three exports stay silent even for a missing file, although they are handed a
        // callback. Only the page size call below reports.
        EXPECT_EQ(log.calls(), 0u);
        // 7 is no page size, so finding it again after a failure shows that the output was left
        // alone.
        uint16_t size = 7;
        EXPECT_EQ(GetDBPageSize(c.path.c_str(), record_text, &size, nullptr), c.page_size != 0);
        if (c.page_size != 0) {
            EXPECT_EQ(size, c.page_size);
            EXPECT_EQ(log.calls(), 0u);
        } else {
            EXPECT_EQ(size, 7);
            // The failure must be reported once and with this text, path included.
            EXPECT_EQ(log.only(), c.message);
        }
    }
    uint16_t size = 0;
    // The same file that failed above for want of a key now answers, so the failure came from the
    // key and not from the file.
    EXPECT_EQ(GetDBPageSize(encrypted.c_str(), record_text, &size, kKey), 1);
    EXPECT_EQ(size, 4096);
}

// A file that cannot be read for its permissions (not for root, who reads
// everything).
TEST_F(Exports, AFileThatCannotBeRead) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = write("locked.db", make_file(kPlain, 0));
    // With the mode at 0 the file exists but cannot be opened, which is the difference from the
    // missing file in KindsOfFiles.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    CallbackLog log;
    EXPECT_EQ(IsDBWriteFile(path.c_str(), record_text), -1);
    EXPECT_EQ(IsDBLogFile(path.c_str(), record_text), -1);
    EXPECT_EQ(log.calls(), 0u);
    uint16_t size = 0;
    EXPECT_EQ(GetDBPageSize(path.c_str(), record_text, &size, nullptr), 0);
    // The same message as for a missing file.
    EXPECT_EQ(log.only(), id_text(5417, {path}));
}

// The rows show what a version adds: 20 and 31 give only the log start, 32 adds the agent value
// and the transfer and replication offsets, and 41 adds the sync offset. The second transfer
// offset follows the capability bits instead, so even version 31 reports it when they are set.
TEST_F(Exports, OffsetsByVersion) {
    const uint64_t N = DB_OFFSET_NOT_SET;
    // Each field gets a value of its own, so one reported in another's place is noticed. They are
    // set for old versions too, where the export must ignore them: version 20 has to answer 0x38
    // from log_start32 and not the 64-bit log_start. No row expects last_checkpoint's 0x204.
    const auto set_all = [](a_dbfile_header* h) {
        h->transfer_truncation = 0x0000000100000172ull;
        h->agent_value = 0x0180;
        h->replication_truncation = 0x0000000200000190ull;
        h->sync_truncation = 0x0000000300000212ull;
        h->log_start = 0x0000000400000182ull;
        h->log_start32 = 0x00000038;
        h->transfer_truncation2 = 0x0000000500000352ull;
        h->last_checkpoint = 0x204;
    };
    struct Case {
        const char* name;
        uint16_t version;
        bool values;  // capability block word 0 bit 16
        DBOffsetInfo expected;
    };
    const Case cases[] = {
        {"version 20: a 32-bit log start", 20, false, {0, N, N, N, 0x38, N}},
        {"version 31", 31, false, {0, N, N, N, 0x0000000400000182ull, N}},
        {"version 32", 32, false, {0x180, 0x0000000100000172ull, 0x0000000200000190ull, N, 0x0000000400000182ull, N}},
        {"version 37", 37, false, {0x180, 0x0000000100000172ull, 0x0000000200000190ull, N, 0x0000000400000182ull, N}},
        {"version 38", 38, false, {0x180, 0x0000000100000172ull, 0x0000000200000190ull, N, 0x0000000400000182ull, N}},
        {"version 40", 40, false, {0x180, 0x0000000100000172ull, 0x0000000200000190ull, N, 0x0000000400000182ull, N}},
        {"version 41", 41, false,
         {0x180, 0x0000000100000172ull, 0x0000000200000190ull, 0x0000000300000212ull, 0x0000000400000182ull, N}},
        {"version 41, the values block", 41, true,
         {0x180, 0x0000000100000172ull, 0x0000000200000190ull, 0x0000000300000212ull, 0x0000000400000182ull,
          0x0000000500000352ull}},
        {"version 31, the values block", 31, true, {0, N, N, N, 0x0000000400000182ull, 0x0000000500000352ull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbFile f = with_header(kPlain, 0, set_all, c.version);
        if (c.values) {
            // Both bits are set together: one in the capabilities for the block, and one in the
            // block's first word for the values.
            f.header.capabilities |= kDbfileCapBlock;
            f.header.capability_block[0] |= kDbfileBlock0Values;
        }
        const std::string path = write("v.db", f);
        DBOffsetInfo info;
        // A field the export failed to write would keep the 0xCC bytes and match neither 0 nor
        // "not set" by chance.
        memset(&info, 0xCC, sizeof info);
        // Stops the test on failure, since the record would then hold nothing worth comparing.
        ASSERT_EQ(GetDBOffsetInfo(path.c_str(), &info, record_text), 1);
        expect_offsets(info, c.expected);
    }
    // Every offset stored as "not set", and those of the newer layout.
    DbFile unset = make_file(kPlain, 0);
    // Only log_start has to be set to "not set" here; the other offsets are expected to be so as
    // make_file leaves them.
    unset.header.log_start = N;
    unset.header.capabilities |= kDbfileCapBlock;
    unset.header.capability_block[0] |= kDbfileBlock0Values;
    DBOffsetInfo info;
    ASSERT_EQ(GetDBOffsetInfo(write("unset.db", unset).c_str(), &info, record_text), 1);
    expect_offsets(info, {0, N, N, N, N, N});
    // Small distinct numbers, so the expected 7, 1, 2, 3, 4, 5 shows directly which header field
    // landed where.
    NewerFile newer = make_newer_file(4096, 0);
    newer.header.agent_value = 7;
    newer.header.transfer_truncation = 1;
    newer.header.replication_truncation = 2;
    newer.header.sync_truncation = 3;
    newer.header.log_start = 4;
    newer.header.transfer_truncation2 = 5;
    ASSERT_EQ(GetDBOffsetInfo(write("newer.db", newer).c_str(), &info, record_text), 1);
    expect_offsets(info, {7, 1, 2, 3, 4, 5});
}

// Names come from the header, or from a names page when the capability bit is set. A name without
// a folder is placed beside the file asked about, while one with a folder, even a relative one
// such as logs/db.log, comes back unchanged.
TEST_F(Exports, LogNames) {
    const auto header_name = [](const char* name) {
        // The lambda holds only the pointer to the name, which is enough because with_header runs
        // it before returning.
        return with_header(kPlain, 0, [=](a_dbfile_header* h) { strcpy(h->log_name, name); });
    };
    const auto on_page = [](const char* log, const char* mirror) {
        DbFile f = make_file(kPlain, 0);
        f.header.capabilities |= kDbfileCapLogNamesPage;
        f.header.log_names_page = 2;
        // The header is not in this list, so the first entry is page 1 and the second is page 2,
        // the number log_names_page gives. An entry added in front would break that match.
        f.pages = {empty_page(kPlain, 1), names_page(kPlain, 2, log, mirror)};
        return f;
    };
    NewerFile newer_header = make_newer_file(2048, 0);
    strcpy(newer_header.header.log_name, "newer.log");
    NewerFile newer_page = make_newer_file(2048, 0, true);
    newer_page.header.capabilities |= kDbfileCapLogNamesPage;
    newer_page.header.log_names_page = 1;
    newer_page.pages.push_back(newer_names_page(2048, 1, "/n/newer.log", "newer-mirror.log"));
    DbFile cyclic = write_file("base.db", "x.log");
    // Entry 1 is page 2, which now leads back to page 1 instead of on to 3. The walk would go 1,
    // 2, 1 without end, so the export has to notice and refuse the file.
    cyclic.pages[1] = chain_page(kPlain, kDbfileWriteWord | 2, 0, 1);
    const std::string log_file = write("a.log", make_file(kPlain, kDbfileLogWord));
    const std::string write_path = write("w.wrt", write_file("base.db", "current.log"));
    // Four times ten digits and an x make 41 characters, one more than the longest name accepted
    // in the table.
    const std::string too_long = write("long.db", header_name("0123456789012345678901234567890123456789x"));
    const std::string cycle = write("cycle.wrt", cyclic);
    const std::string further = write("further.db", make_file(kPlain, 0x10000000u));
    const std::string missing = in_dir("missing.db");
    const std::string encrypted = write("aes.db", make_file(make_layout(4096, true, e_dbfile_cipher::aes), 0));
    struct Case {
        const char* name;
        std::string path;
        // These admit kinds beyond a plain database, which needs neither. An accepted log is
        // answered with its own path, and a further database file is refused even with both set.
        int accept_log, accept_write;
        int result;
        std::string log, mirror, message;
    };
    const Case cases[] = {
        {"a name without a folder", write("h.db", header_name("db.log")), 0, 0, 1, in_dir("db.log"), "", ""},
        {"a name with a folder", write("h2.db", header_name("/var/logs/db.log")), 0, 0, 1, "/var/logs/db.log", "", ""},
        {"a relative name with a folder", write("h3.db", header_name("logs/db.log")), 0, 0, 1, "logs/db.log", "", ""},
        {"forty characters", write("h4.db", header_name("0123456789012345678901234567890123456789")), 0, 0, 1,
         in_dir("0123456789012345678901234567890123456789"), "", ""},
        {"no log", write("none.db", header_name("")), 0, 0, 1, "", "", ""},
        {"forty-one characters", too_long, 0, 0, 0, "", "", id_text(5449, {too_long, std::to_string(kNamesMalformed)})},
        {"names on their page", write("p.db", on_page("a.log", "/m/mirror.log")), 0, 0, 1, in_dir("a.log"),
         "/m/mirror.log", ""},
        {"a mirror only", write("p2.db", on_page("", "mirror.log")), 0, 0, 1, "", in_dir("mirror.log"), ""},
        {"a log accepted", log_file, 1, 0, 1, log_file, "", ""},
        {"a log not accepted", log_file, 0, 1, 0, "", "", id_text(5449, {log_file, std::to_string(kNotDatabaseFile)})},
        {"a write file accepted", write_path, 0, 1, 1, in_dir("current.log"), "", ""},
        {"a write file's names on their page", write("w2.wrt", write_file("base.db", "named.log", "m.log")), 0, 1, 1,
         in_dir("named.log"), in_dir("m.log"), ""},
        {"a write file not accepted", write_path, 1, 0, 0, "", "",
         id_text(5449, {write_path, std::to_string(kNotDatabaseFile)})},
        {"a write file's chain in a circle", cycle, 0, 1, 0, "", "",
         id_text(5449, {cycle, std::to_string(kNotDatabaseFile)})},
        {"a further database file", further, 1, 1, 0, "", "",
         id_text(5449, {further, std::to_string(kNotDatabaseFile)})},
        {"missing", missing, 1, 1, 0, "", "", id_text(5417, {missing})},
        {"encrypted: no key is given", encrypted, 0, 0, 0, "", "", id_text(5412, {encrypted, id_text(9312)})},
        {"newer layout, in the header", write("nh.db", newer_header), 0, 0, 1, in_dir("newer.log"), "", ""},
        {"newer layout, on their page", write("np.db", newer_page), 0, 0, 1, "/n/newer.log",
         in_dir("newer-mirror.log"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog log;
        char log_name[DB_FILE_NAME_SIZE], mirror_name[DB_FILE_NAME_SIZE];
        // No terminator is left in either buffer, so a success must write one to both. A database
        // with no mirror has to give an empty string, not leave the buffer alone.
        memset(log_name, 'x', sizeof log_name);
        memset(mirror_name, 'x', sizeof mirror_name);
        EXPECT_EQ(GetLogFilenamesFromDB(log_name, mirror_name, c.path.c_str(), record_text, c.accept_log,
                                        c.accept_write),
                  c.result);
        if (c.result == 1) {
            EXPECT_EQ(std::string(log_name), c.log);
            EXPECT_EQ(std::string(mirror_name), c.mirror);
            EXPECT_EQ(log.calls(), 0u);
        } else {
            // After a failure only the message is checked; the buffers are not looked at.
            EXPECT_EQ(log.only(), c.message);
        }
    }
}

TEST_F(Exports, DatabaseOfAWriteFile) {
    // Starts with pages 1 to 3 and the name in the header, then gains an empty page 4 and a names
    // page 5. The answer paged.db shows that the names page wins over the header's ignored.db.
    DbFile on_page = write_file("ignored.db", "a.log");
    on_page.header.capabilities |= kDbfileCapLogNamesPage;
    on_page.header.log_names_page = 5;
    on_page.pages.push_back(empty_page(kPlain, 4));
    on_page.pages.push_back(names_page(kPlain, 5, "paged.db", "second"));
    NewerFile newer = make_newer_file(4096, kDbfileWriteWord);
    // In a write file this header field holds the database's name, where in a database LogNames
    // finds the log's.
    strcpy(newer.header.log_name, "newer.db");
    const std::string database = write("a.db", make_file(kPlain, 0));
    const std::string log_file = write("a.log", make_file(kPlain, kDbfileLogWord));
    // An empty name is an error here, unlike in LogNames, where a database with an empty log name
    // succeeds and means it has no log.
    const std::string nameless = write("none.wrt", write_file("", "a.log"));
    const std::string missing = in_dir("missing.wrt");
    struct Case {
        const char* name;
        std::string path;
        int result;
        std::string database, message;
    };
    const Case cases[] = {
        {"a name without a folder", write("a.wrt", write_file("base.db", "a.log")), 1, in_dir("base.db"), ""},
        {"a name with a folder", write("b.wrt", write_file("/data/base.db", "a.log")), 1, "/data/base.db", ""},
        {"on the write file's names page", write("c.wrt", on_page), 1, in_dir("paged.db"), ""},
        {"newer layout", write("n.wrt", newer), 1, in_dir("newer.db"), ""},
        {"no name", nameless, 0, "", id_text(5449, {nameless, std::to_string(kNamesMalformed)})},
        {"a database file", database, 0, "", id_text(5511, {database})},
        {"a log", log_file, 0, "", id_text(5511, {log_file})},
        {"missing", missing, 0, "", id_text(5417, {missing})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallbackLog log;
        char name[DB_FILE_NAME_SIZE];
        memset(name, 'x', sizeof name);
        EXPECT_EQ(GetDBNameFromWriteFile(name, c.path.c_str(), record_text), c.result);
        // Checked after failures too: the buffer of x must then hold an empty string, so a caller
        // never sees leftover bytes as a name.
        EXPECT_EQ(std::string(name), c.database);
        if (c.result == 1) {
            EXPECT_EQ(log.calls(), 0u);
        } else {
            EXPECT_EQ(log.only(), c.message);
        }
    }
}

// A tool program in C sees the same answers and the same record layout.
TEST_F(Exports, FromAProgramInC) {
    const std::string path = write("w.wrt", write_file("base.db", "current.log"));
    // Variables that could lead the program to another installation or language are removed, and
    // QNDIR points it at the test's install folder.
    const std::string output = vostras_test::command_output(
        "cd " + files_.dir() + " && env -u LD_LIBRARY_PATH -u QERNA9 -u QERNA -u PALVEX -u QNLANG LC_ALL=C " +
        "QNCHARSET=utf8 QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR + "/vostras_dbfile_probe " + path);
    // The whole output is compared. The record's size and two field offsets are worked out here by
    // the C++ compiler and printed there by the C program, so a difference between the two views
    // of the header shows as different text.
    const std::string expected = std::string("IsDBWriteFile 1\nIsDBLogFile -1\n") +
                                 "GetDBOffsetInfo 1 0 ffffffffffffffff ffffffffffffffff ffffffffffffffff 0 "
                                 "ffffffffffffffff\n" +
                                 "GetDBPageSize 1 4096\n" + "GetLogFilenamesFromDB 1 [" + in_dir("current.log") +
                                 "] []\n" + "GetDBNameFromWriteFile 1 [" + in_dir("base.db") + "]\n" +
                                 "sizeof DBOffsetInfo " + std::to_string(sizeof(DBOffsetInfo)) + " at " +
                                 std::to_string(offsetof(DBOffsetInfo, transfer_truncation)) + " " +
                                 std::to_string(offsetof(DBOffsetInfo, transfer_truncation2)) + "\n";
    EXPECT_EQ(output, expected);
    // A file of no database: the reports reach the program's callback.
    const std::string noise_path = write("noise", noise(4096, 9));
    const std::string noise_output = vostras_test::command_output(
        "env -u LD_LIBRARY_PATH QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR + "/vostras_dbfile_probe " +
        noise_path);
    // Only this stretch is looked for. The callback line stands after the first three answers,
    // which were silent, and just before the failed page size that caused it.
    EXPECT_NE(noise_output.find("IsDBWriteFile -1\nIsDBLogFile -1\nGetDBOffsetInfo 0\ncallback: " +
                                id_text(5412, {noise_path, id_text(5307)}) + "\nGetDBPageSize 0 0\n"),
              std::string::npos)
        << noise_output;
}

// Arguments a caller may get wrong.
TEST_F(Exports, NullArguments) {
    // The path is good, so the failures below that use it do not come from a missing file.
    const std::string path = write("a.db", make_file(kPlain, 0));
    CallbackLog log;
    char name[DB_FILE_NAME_SIZE];
    EXPECT_EQ(IsDBWriteFile(nullptr, record_text), -1);
    EXPECT_EQ(IsDBLogFile(nullptr, record_text), -1);
    EXPECT_EQ(GetDBOffsetInfo(path.c_str(), nullptr, record_text), 0);
    EXPECT_EQ(GetDBPageSize(path.c_str(), record_text, nullptr, nullptr), 0);
    EXPECT_EQ(GetLogFilenamesFromDB(nullptr, name, path.c_str(), record_text, 1, 1), 0);
    // The path names a plain database, which DatabaseOfAWriteFile shows is reported with message
    // 5511. The silence checked below means the null buffer is refused before the file's kind is
    // reported.
    EXPECT_EQ(GetDBNameFromWriteFile(nullptr, path.c_str(), record_text), 0);
    EXPECT_EQ(log.calls(), 0u);
}
