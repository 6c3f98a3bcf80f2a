// DBChangeLogName through the real libvostra9.so on files the stand-in's
// writer makes: each change is checked against the image the writer makes
// of the expected file (so checksums and ciphers must come out exactly), and
// read back with the library's own readers; every refusal leaves the file
// byte for byte as it was; the file's mode ends read-only whether the run
// succeeded or a write failed. Messages read "ID <n>: arguments" (the test
// resource file), errors and messages apart.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/vostras/callback_log.h"
#include "tests/vostras/db_files.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

using namespace dbfile_fixture;
using vostras_test::id_text;

namespace {

// Flags words without bits 8 and 9 (the log required): the writer's default
// has bit 8.
constexpr uint32_t kFlagsWord = 0x00350000u;
// The flags word is given in full to the three layouts because a set bit 8 or 9 makes the library
// refuse to remove the log. The refusal tests set those bits themselves, one at a time.
const a_dbfile_layout kPlain = make_layout(4096, true, e_dbfile_cipher::none, kKey, kFlagsWord);
const a_dbfile_layout kAes = make_layout(4096, true, e_dbfile_cipher::aes, kKey, kFlagsWord);
const a_dbfile_layout kScramble = make_layout(2048, true, e_dbfile_cipher::scramble, kKey, kFlagsWord);

// What the library said during one run, with errors and messages kept in two lists so that a test
// can compare each list whole, order included.
struct Texts {
    std::vector<std::string> errors, messages;
};
// The callbacks are plain function pointers with no context argument, so their output has to go to
// one shared place. Its content belongs to the latest change() call, plus any error a reader
// reports through on_error after it.
Texts& texts() {
    static Texts t;
    return t;
}
// A null text is stored as "(null)", since building a std::string from a null pointer is undefined
// behaviour.
int on_error(const char* text) {
    texts().errors.push_back(text != nullptr ? text : "(null)");
    return 0;
}
int on_message(const char* text) {
    texts().messages.push_back(text != nullptr ? text : "(null)");
    return 0;
}

// One call's block, by field.
struct Call {
    // The test tables fill this struct by position, as in {flags, log, mirror, agent, flags2, end,
    // start, version, key}. Moving or inserting a field would silently give their values another
    // meaning wherever the types still agree.
    uint8_t flags = 0;
    const char* log = nullptr;
    const char* mirror = nullptr;  // sets DB_LOGNAME_MIRROR_GIVEN
    uint16_t agent = 0;
    uint8_t flags2 = 0;
    const char* end = nullptr;
    const char* start = nullptr;
    uint16_t version = VOSTRAS_INTERFACE_VERSION;
    const char* key = nullptr;
};

// Runs DBChangeLogName once with a block built from the Call and returns its result. The texts of
// the run before are dropped first, so a test must look at texts() before it calls this again. The
// block only borrows the path and the strings of the Call, which therefore have to outlive the
// call.
int change(const std::string& path, const Call& c) {
    texts() = Texts{};
    DBChangeLogNameParms b;
    // Fields that are not set below reach the library as zero instead of stack garbage.
    memset(&b, 0, sizeof b);
    b.version = c.version;
    b.database_file = path.c_str();
    b.new_log_name = c.log;
    b.error_callback = on_error;
    b.message_callback = on_message;
    // The flag follows the pointer and not the text: an empty mirror name still counts as given,
    // which is how the tables ask for the mirror's removal, while nullptr leaves the flag off.
    b.flags = c.flags | (c.mirror != nullptr ? DB_LOGNAME_MIRROR_GIVEN : 0);
    b.flags2 = c.flags2;
    b.new_mirror_name = c.mirror;
    b.agent_value = c.agent;
    b.log_end_position = c.end;
    b.log_start_offset = c.start;
    b.encryption_key = c.key;
    return DBChangeLogName(&b);
}

// A file that cannot be opened gives an empty result and no error, so the missing-file case
// compares empty with empty.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The permission bits without the file type. A file that cannot be examined gives 0, which none of
// the expected modes equals.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using HeaderChange = std::function<void(a_dbfile_header*)>;
void no_change(a_dbfile_header*) {}

// The kinds of file a change is made on: names in the header or on a names
// page (page 1), a write file whose current header (page 3) holds them or
// points to its names page (page 4), plain, encrypted and compressed.
struct Kind {
    // One way of storing the names. The fields steer image_of, and the key is what the caller must
    // hand to the library, so it is null for the scrambled kind, which the library opens without
    // one.
    const char* name;
    a_dbfile_layout layout;
    bool names_page;
    bool write_file;
    bool compressed;
    const char* key;
};

// Puts the names where this kind keeps them. The pages vector starts at page 1, the header being
// page 0, so page names_at is element names_at - 1 and must already exist. Without a names page
// there is no place for a mirror name, and the argument is dropped.
void set_names(const Kind& k, a_dbfile_header* h, std::vector<Bytes>* pages, uint32_t names_at, const char* log,
               const char* mirror) {
    if (k.names_page) {
        h->capabilities |= kDbfileCapLogNamesPage;
        (*pages)[names_at - 1] = names_page(k.layout, names_at, log, mirror);
    } else {
        // Clearing the whole field first matters because images are compared byte for byte:
        // remains of a longer name behind the terminator would count as a difference. Copying one
        // byte less than the size keeps the terminator.
        memset(h->log_name, 0, sizeof h->log_name);
        strncpy(h->log_name, log, sizeof h->log_name - 1);
    }
}

// The file's image with these names and the header changed.
Bytes image_of(const Kind& k, const char* log, const char* mirror, const HeaderChange& change_header) {
    // Builds both the input of a run and the image expected after it, so the two differ only in
    // the names and in what change_header does. That function runs after the names are set and can
    // override anything in the header.
    if (k.write_file) {
        DbFile f = make_file(k.layout, kDbfileWriteWord);
        // Page 0 of a write file gets values of its own here. The names and the header changes
        // under test go into the current header on page 3 instead.
        f.header.signature = 0;
        strncpy(f.header.log_name, "a.db", sizeof f.header.log_name - 1);
        f.pages.push_back(chain_page(k.layout, kDbfileWriteWord | 1, 0, 2));
        f.pages.push_back(chain_page(k.layout, kDbfileWriteWord | 2, 1, 3));
        // An empty slot that keeps page 3's place, so that page 4 gets its right number. It is
        // filled below, once the current header is complete.
        f.pages.push_back({});
        f.pages.push_back(empty_page(k.layout, 4));
        a_dbfile_header current;
        dbfile_header_defaults(&current, k.layout, 0);
        set_names(k, &current, &f.pages, 4, log, mirror);
        change_header(&current);
        Bytes page = header_page(current, k.layout);
        // The header is already turned into bytes here, so the number of the names page is written
        // straight into them at offset 50. The 4 must match the page given to set_names above.
        if (k.names_page) put_u32(&page, 50, 4);
        // Element 2 is page 3, the slot left empty above.
        f.pages[2] = page;
        return plain_image(f);
    }
    DbFile f = make_file(k.layout, 0);
    // Page 1 is only a placeholder for a kind with a names page: set_names replaces it, and
    // log_names_page below points to it. For the other kinds it stays an empty page.
    f.pages.push_back(empty_page(k.layout, 1));
    f.pages.push_back(table_page(k.layout, 2, {repetitive(300, 7)}));
    if (k.names_page) f.header.log_names_page = 1;
    set_names(k, &f.header, &f.pages, 1, log, mirror);
    change_header(&f.header);
    return k.compressed ? compressed_image(f) : plain_image(f);
}

// Tests pick kinds by index: 0 for names in the header, 1 for the names page and 5 for AES. New
// kinds therefore belong at the end.
const Kind kKinds[] = {
    {"names in the header", kPlain, false, false, false, nullptr},
    {"names page", kPlain, true, false, false, nullptr},
    {"write file, names in its header", kPlain, false, true, false, nullptr},
    {"write file with a names page", kPlain, true, true, false, nullptr},
    {"compressed", kPlain, false, false, true, nullptr},
    {"AES with its key", kAes, true, false, false, kKey},
    {"scrambled", kScramble, false, false, false, nullptr},
};

// Starts the library for each test with the test resource file and gives the test a folder of its
// own for its databases and logs.
class LogNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The resource file must be in place before VostrasInit, which loads it and does not
        // return TOOL_OK when it is refused or missing.
        resources_.write();
        vostras_test::place_provider(resources_.install_dir());
        ASSERT_EQ(VostrasInit(&parms_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&parms_); }

    std::string write(const std::string& name, const Bytes& image) { return files_.write(name, image); }
    // The path a name has in the test's folder, without creating anything. It also gives the form
    // in which the library reports a relative log name.
    std::string in_dir(const std::string& name) const { return files_.dir() + "/" + name; }

    vostras_test::ToolResources resources_;
    vostras_test::DbFileDir files_;
    const ToolInitParms parms_{vostras_test::record_text};
};

// Sets the four truncation points and the agent value to different numbers, so that a value that
// ends up in the wrong field shows. The capability bits are needed for the second transfer point:
// without the values bit in the block it is reported as not set.
void set_points(a_dbfile_header* h) {
    h->capabilities |= kDbfileCapBlock;
    h->capability_block[0] |= kDbfileBlock0Values;
    h->transfer_truncation = 1000;
    h->transfer_truncation2 = 2000;
    h->replication_truncation = 3000;
    h->sync_truncation = 4000;
    h->agent_value = 5;
}

}  // namespace

// Every change on every kind of file: the result is the writer's image of
// the file as it should be, and the library's readers agree.
TEST_F(LogNames, ChangesOnEveryKindOfFile) {
    struct Op {
        const char* name;
        bool needs_names_page;
        // Applied to the input image and again to the expected one, so it describes the file's
        // state before the run, while `after` holds only what the run itself must change in the
        // header.
        HeaderChange before;
        Call call;
        const char* log;     // the names afterwards
        const char* mirror;
        HeaderChange after;  // on top of `before`
    };
    // Removing the log, by an empty name, also removes the mirror, so those rows expect two empty
    // names. Where points are set, the same call has to clear them, or the removal is refused. The
    // show-only row passes a new name as well, to show that it is ignored.
    const Op ops[] = {
        {"show only", false, set_points, {DB_LOGNAME_SHOW_ONLY, "x.log"}, "a.log", "m.log", no_change},
        {"change the log", false, no_change, {DB_LOGNAME_CHANGE_LOG, "new.log"}, "new.log", "m.log", no_change},
        {"change the log to a longer name", false, no_change,
         {DB_LOGNAME_CHANGE_LOG, "a_much_longer_transaction_log_name.log"},
         "a_much_longer_transaction_log_name.log", "m.log", no_change},
        {"change the mirror", true, no_change, {DB_LOGNAME_CHANGE_MIRROR, nullptr, "/mirrors/n.mlg"}, "a.log",
         "/mirrors/n.mlg", no_change},
        {"change both", true, no_change, {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CHANGE_MIRROR, "b.log", "c.mlg"},
         "b.log", "c.mlg", no_change},
        {"remove the mirror", true, no_change, {DB_LOGNAME_CHANGE_MIRROR, nullptr, ""}, "a.log", "", no_change},
        {"remove the log, every point cleared", false, set_points,
         {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CLEAR_TRANSFER | DB_LOGNAME_CLEAR_REPLICATION, "", nullptr, 0,
          DB_LOGNAME_CLEAR_SYNC},
         "", "",
         [](a_dbfile_header* h) {
             h->transfer_truncation = h->transfer_truncation2 = h->replication_truncation = h->sync_truncation =
                 kDbfileNotSet;
         }},
        {"remove the log, the log-transfer points cleared", false,
         [](a_dbfile_header* h) {
             set_points(h);
             // With the replication and synchronisation points unset, only the two transfer points
             // stand in the way of the removal, and the one flag DB_LOGNAME_CLEAR_TRANSFER clears
             // them both.
             h->replication_truncation = h->sync_truncation = kDbfileNotSet;
         },
         {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CLEAR_TRANSFER, ""}, "", "",
         [](a_dbfile_header* h) { h->transfer_truncation = h->transfer_truncation2 = kDbfileNotSet; }},
        {"remove the log, the replication point cleared", false,
         [](a_dbfile_header* h) { h->replication_truncation = 77; },
         {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CLEAR_REPLICATION, ""}, "", "",
         [](a_dbfile_header* h) { h->replication_truncation = kDbfileNotSet; }},
        {"remove the log, the synchronisation point cleared", false,
         [](a_dbfile_header* h) { h->sync_truncation = 88; },
         {DB_LOGNAME_CHANGE_LOG, "", nullptr, 0, DB_LOGNAME_CLEAR_SYNC}, "", "",
         [](a_dbfile_header* h) { h->sync_truncation = kDbfileNotSet; }},
        {"clear the points, keep the log", false, set_points,
         {DB_LOGNAME_CLEAR_TRANSFER | DB_LOGNAME_CLEAR_REPLICATION, nullptr, nullptr, 0, DB_LOGNAME_CLEAR_SYNC},
         "a.log", "m.log",
         [](a_dbfile_header* h) {
             h->transfer_truncation = h->transfer_truncation2 = h->replication_truncation = h->sync_truncation =
                 kDbfileNotSet;
         }},
        {"set the agent value", false, set_points, {DB_LOGNAME_SET_AGENT_VALUE, nullptr, nullptr, 0x1234}, "a.log",
         "m.log", [](a_dbfile_header* h) { h->agent_value = 0x1234; }},
        {"agent value 0xFFFF moves the log start", false, set_points,
         {DB_LOGNAME_SET_AGENT_VALUE, nullptr, nullptr, 0xFFFF}, "a.log", "m.log",
         [](a_dbfile_header* h) {
             // The agent value stays 5 from set_points. The given 0xFFFF becomes the upper half of
             // the log start, with the lower half zero: 0xFFFF0000.
             h->log_start = 0xFFFF0000u;
             h->log_start32 = 0xFFFF0000u;
         }},
        {"set the positions", false, no_change,
         {0, nullptr, nullptr, 0, 0, "123456789012", "987654321"}, "a.log", "m.log",
         [](a_dbfile_header* h) {
             // The start offset is kept in two fields. 987654321 is below 2^32, so both hold the
             // same number. The end position depends on the page size and is added to the expected
             // header in the loop below.
             h->log_start = 987654321;
             h->log_start32 = 987654321;
         }},
    };
    for (const Kind& k : kKinds) {
        for (const Op& op : ops) {
            // A kind without a names page cannot store a mirror name, and the library refuses to
            // change it there, which the refusal tests cover.
            if (op.needs_names_page && !k.names_page) continue;
            SCOPED_TRACE(std::string(k.name) + ": " + op.name);
            // Subtracting the arrays gives the index of the kind and of the operation, so each
            // pair gets its own file, such as f1_3.db. This works only because the loop variables
            // are references into the arrays.
            const std::string path = write("f" + std::to_string(&k - kKinds) + "_" + std::to_string(&op - ops) + ".db",
                                           image_of(k, "a.log", "m.log", op.before));
            Call call = op.call;
            call.key = k.key;
            const int result = change(path, call);
            EXPECT_EQ(result, TOOL_OK) << (texts().errors.empty() ? "" : texts().errors[0]);
            const bool positions = op.call.end != nullptr;
            const uint32_t page_size = k.layout.page_size;
            // The order counts: `after` has to overwrite what `before` has set, such as the points
            // that a run clears.
            const HeaderChange expected_header = [&](a_dbfile_header* h) {
                op.before(h);
                op.after(h);
                if (positions) {
                    const uint64_t end = 123456789012ull;
                    const uint32_t log2 = (uint32_t)__builtin_ctz(page_size);
                    // The end position is stored as a page number and an offset in that page. For
                    // 123456789012 and pages of 4096 bytes the shift is 12, giving page 30140817
                    // and offset 2580. With pages of 2048 bytes it is 11, giving page 60281635 and
                    // offset 532. The page size must be a power of two for the shift to equal the
                    // division.
                    h->log_end_page_word = kDbfileLogWord + (uint32_t)(end >> log2);
                    h->log_end_position = (uint16_t)(end % page_size);
                }
            };
            const char* mirror = k.names_page ? op.mirror : "m.log";
            const Bytes expected = image_of(k, op.log, mirror, expected_header);
            const Bytes got = read_bytes(path);
            EXPECT_TRUE(got == expected) << "the file differs from the writer's image";

            char log_name[DB_FILE_NAME_SIZE], mirror_name[DB_FILE_NAME_SIZE];
            // The names reader takes no key.
            if (k.key != nullptr) continue;
            ASSERT_EQ(GetLogFilenamesFromDB(log_name, mirror_name, path.c_str(), on_error, 0, 1), 1);
            // The reader puts the database's folder before a relative name, so "new.log" comes
            // back as a path in the test's folder. An absolute name such as "/mirrors/n.mlg" and
            // an empty name come back unchanged.
            EXPECT_EQ(std::string(log_name), op.log[0] != '\0' && op.log[0] != '/' ? in_dir(op.log) : op.log);
            if (k.names_page) {
                EXPECT_EQ(std::string(mirror_name),
                          op.mirror[0] != '\0' && op.mirror[0] != '/' ? in_dir(op.mirror) : op.mirror);
            }
            if (!k.write_file) {
                a_dbfile_header h;
                dbfile_header_defaults(&h, k.layout, 0);
                // The expected offsets come from a header made in memory by the same function as
                // the expected image, so they do not depend on anything read from the file.
                expected_header(&h);
                DBOffsetInfo info;
                ASSERT_EQ(GetDBOffsetInfo(path.c_str(), &info, on_error), 1);
                EXPECT_EQ(info.agent_value, h.agent_value);
                EXPECT_EQ(info.transfer_truncation, h.transfer_truncation);
                // The second transfer point counts only when the block's values bit is set.
                // Otherwise the reader has to report it as not set, whatever the field holds.
                EXPECT_EQ(info.transfer_truncation2,
                          (h.capability_block[0] & kDbfileBlock0Values) ? h.transfer_truncation2 : kDbfileNotSet);
                EXPECT_EQ(info.replication_truncation, h.replication_truncation);
                EXPECT_EQ(info.sync_truncation, h.sync_truncation);
                EXPECT_EQ(info.log_start, h.log_start);
            }
        }
    }
}

// Refusals before anything is written: the result, the messages, and the
// file byte for byte as it was.
TEST_F(LogNames, RefusalsLeaveTheFileAsItWas) {
    const Kind header_kind = kKinds[0];
    const Kind names_kind = kKinds[1];
    struct Case {
        const char* name;
        Kind kind;
        HeaderChange before;
        Call call;
        int result;
        std::vector<std::string> errors;
        // An empty list means that the messages are not compared, whereas the errors are compared
        // in each case. The flagged log entry needs this list because its refusal arrives as a
        // message and leaves no error.
        std::vector<std::string> messages;  // checked when not empty
    };
    // The cases share one file name because two of them give the database itself as log or mirror,
    // once as the bare name "r.db" and once by its full path. The file is written anew for each
    // case.
    const std::string db = "r.db";
    const std::string db_path = in_dir(db);
    // The points are tested in the order transfer, replication, synchronisation, and the first one
    // still set is named in the error, so each further clearing flag moves the refusal on to the
    // next. For the number ranges, 18446744073709551616 is 2^64, one more than 64 bits hold, and
    // 1099511627776 is 2^40, which with pages of 4096 bytes is page 2^28, the first that does not
    // fit 28 bits.
    const Case cases[] = {
        {"log-transfer point set", header_kind, set_points, {DB_LOGNAME_CHANGE_LOG, ""}, 15,
         {id_text(14126, {"KVQ"}), id_text(14127, {"-il"})}},
        {"only the second log-transfer point set", header_kind,
         [](a_dbfile_header* h) {
             h->capabilities |= kDbfileCapBlock;
             h->capability_block[0] |= kDbfileBlock0Values;
             // The first transfer point stays as the defaults leave it, so this value alone must
             // block the removal, with the same error as the first point.
             h->transfer_truncation2 = 9;
         },
         {DB_LOGNAME_CHANGE_LOG, ""}, 15, {id_text(14126, {"KVQ"}), id_text(14127, {"-il"})}},
        {"replication point set", header_kind, set_points,
         {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CLEAR_TRANSFER, ""}, 15,
         {id_text(14126, {"Dastrel"}), id_text(14127, {"-ir"})}},
        {"synchronisation point set", header_kind, set_points,
         {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CLEAR_TRANSFER | DB_LOGNAME_CLEAR_REPLICATION, ""}, 15,
         {id_text(14126, {"Morvetta"}), id_text(14127, {"-is"})}},
        {"sync point of a block before 7000", header_kind, set_points,
         {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CLEAR_TRANSFER | DB_LOGNAME_CLEAR_REPLICATION, "", nullptr, 0,
          DB_LOGNAME_CLEAR_SYNC, nullptr, nullptr, 6999},
         15, {id_text(14126, {"Morvetta"}), id_text(14127, {"-is"})}},
        {"the log is required", header_kind, [](a_dbfile_header* h) { h->flags |= 1u << 8; },
         {DB_LOGNAME_CHANGE_LOG, ""}, 1, {id_text(11260)}},
        {"the mirror is required", names_kind, [](a_dbfile_header* h) { h->flags |= 1u << 9; },
         {DB_LOGNAME_CHANGE_LOG, ""}, 1, {id_text(11120)}},
        {"a mirror without a log", names_kind, [](a_dbfile_header*) {},
         {DB_LOGNAME_CHANGE_MIRROR, nullptr, "n.mlg"}, 1, {id_text(5486)}},
        {"a mirror without a names page", header_kind, no_change, {DB_LOGNAME_CHANGE_MIRROR, nullptr, "n.mlg"}, 1,
         {id_text(5484)}},
        {"the log's entry is flagged", header_kind, [](a_dbfile_header* h) { h->file_entries[13] = 0x80000001u; },
         {DB_LOGNAME_CHANGE_LOG, ""}, 1, {}, {id_text(5369)}},
        {"the log is the database", header_kind, no_change, {DB_LOGNAME_CHANGE_LOG, "r.db"}, 3,
         {id_text(5551, {"r.db"})}},
        {"the mirror is the database", names_kind, no_change, {DB_LOGNAME_CHANGE_MIRROR, nullptr, db_path.c_str()}, 3,
         {id_text(5551, {db_path})}},
        {"the log is the mirror", names_kind, no_change,
         {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CHANGE_MIRROR, "z.log", "z.log"}, 3, {id_text(5552, {"z.log"})}},
        {"the mirror is the current log", names_kind, no_change, {DB_LOGNAME_CHANGE_MIRROR, nullptr, "a.log"}, 3,
         {id_text(5552, {"a.log"})}},
        {"an end position with a letter", header_kind, no_change, {0, nullptr, nullptr, 0, 0, "12a"}, 1,
         {id_text(5025)}},
        {"a negative start offset", header_kind, no_change, {0, nullptr, nullptr, 0, 0, nullptr, "-1"}, 1,
         {id_text(5025)}},
        {"a start offset beyond 64 bits", header_kind, no_change,
         {0, nullptr, nullptr, 0, 0, nullptr, "18446744073709551616"}, 1, {id_text(5025)}},
        {"an end position beyond 64 bits", header_kind, no_change,
         {0, nullptr, nullptr, 0, 0, "99999999999999999999"}, 1, {id_text(5025)}},
        {"an end page beyond 28 bits", header_kind, no_change, {0, nullptr, nullptr, 0, 0, "1099511627776"}, 1,
         {id_text(5025)}},
        {"a block version above the library's", header_kind, no_change,
         {DB_LOGNAME_CHANGE_LOG, "b.log", nullptr, 0, 0, nullptr, nullptr, VOSTRAS_INTERFACE_VERSION + 1}, 1,
         {id_text(5521, {std::to_string(VOSTRAS_INTERFACE_VERSION + 1)})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is recognised by its text: its database must start without a log name. Changing
        // the wording in the table without changing it here would give it "a.log" and the case
        // would lose its point.
        const Bytes image = image_of(c.kind, c.kind.names_page && std::string(c.name) == "a mirror without a log"
                                                 ? ""
                                                 : "a.log",
                                     "m.log", c.before);
        const std::string path = write(db, image);
        // A known mode with write permission, so that the check at the end of the loop shows that
        // a refusal does not even take the write bits away, as a successful run does.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(change(path, c.call), c.result);
        EXPECT_EQ(texts().errors, c.errors);
        if (!c.messages.empty()) EXPECT_EQ(texts().messages, c.messages);
        EXPECT_TRUE(read_bytes(path) == image) << "the file was changed";
        EXPECT_EQ(mode_of(path), 0644u);
    }
}

TEST_F(LogNames, RefusalsOfFilesThatCannotBeChanged) {
    // Built by hand because none of the kinds joins compression with a names page.
    DbFile compressed = make_file(kPlain, 0);
    compressed.header.capabilities |= kDbfileCapLogNamesPage;
    compressed.header.log_names_page = 1;
    compressed.pages.push_back(names_page(kPlain, 1, "a.log", "m.log"));
    const std::string packed = write("packed.db", compressed_image(compressed));
    DbFile lost = make_file(kPlain, 0);
    lost.header.capabilities |= kDbfileCapLogNamesPage;
    lost.header.log_names_page = 9;  // past the file's end
    const std::string lost_path = write("lost.db", plain_image(lost));
    // This file has the page word of a transaction log, and changing a name in it is refused. A
    // show-only run accepts such a file and reports its extent instead.
    const std::string log_path = write("a.log", plain_image(make_file(kPlain, kDbfileLogWord)));
    const std::string aes = write("aes.db", image_of(kKinds[5], "a.log", "m.log", no_change));
    const std::string missing = in_dir("missing.db");
    struct Case {
        const char* name;
        std::string path;
        Call call;
        int result;
        std::vector<std::string> errors;
    };
    // The AES cases tell two errors apart: 9312 when the library has no key, 9311 when the key is
    // wrong. A good key in a block of version 7999 gives 9312, which shows that the field was not
    // looked at. The version has to be spelled out in the wrong-key case just to reach the key by
    // position.
    const Case cases[] = {
        {"compressed with a names page", packed, {DB_LOGNAME_CHANGE_LOG, "b.log"}, 1, {id_text(5626)}},
        {"names that cannot be read", lost_path, {DB_LOGNAME_CHANGE_LOG, "b.log"}, 1, {id_text(5476, {lost_path})}},
        {"a transaction log", log_path, {DB_LOGNAME_CHANGE_LOG, "b.log"}, 1, {id_text(8581, {log_path})}},
        {"an encrypted file without its key", aes, {DB_LOGNAME_CHANGE_LOG, "b.log"}, 1,
         {id_text(5412, {aes, id_text(9312)})}},
        {"an encrypted file with a wrong key", aes, {DB_LOGNAME_CHANGE_LOG, "b.log", nullptr, 0, 0, nullptr, nullptr,
                                                   VOSTRAS_INTERFACE_VERSION, "wrong key"},
         1, {id_text(5412, {aes, id_text(9311)})}},
        {"the key of a block before 8000 is not read", aes,
         {DB_LOGNAME_CHANGE_LOG, "b.log", nullptr, 0, 0, nullptr, nullptr, 7999, kKey}, 1,
         {id_text(5412, {aes, id_text(9312)})}},
        {"a missing file", missing, {DB_LOGNAME_CHANGE_LOG, "b.log"}, 1, {id_text(5417, {missing})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = read_bytes(c.path);
        EXPECT_EQ(change(c.path, c.call), c.result);
        EXPECT_EQ(texts().errors, c.errors);
        EXPECT_TRUE(read_bytes(c.path) == before);
    }
}

// What a show-only run says, quiet or not, with and without a names page.
TEST_F(LogNames, ShowOnlyMessages) {
    const std::string plain = write("s.db", image_of(kKinds[0], "a.log", "", set_points));
    const std::string names = write("n.db", image_of(kKinds[1], "a.log", "m.log", no_change));
    const std::string no_log = write("x.db", image_of(kKinds[1], "", "", no_change));
    struct Case {
        const char* name;
        std::string path;
        uint8_t flags;
        std::vector<std::string> messages;
    };
    // The expected order is the log, the mirror, the start offset, the points that are set and the
    // end offset, with offsets padded to ten digits. Points that are not set give no line, so the
    // second case goes straight from start to end. Without a log, nothing follows the two lines
    // about the names.
    const Case cases[] = {
        {"header names, points set", plain, DB_LOGNAME_SHOW_ONLY,
         {id_text(5474, {plain, "a.log"}), id_text(5484), id_text(5581, {"0000000000"}),
          id_text(5578, {"5", "0000001000"}), id_text(5579, {"0000001000"}), id_text(10259, {"0000002000"}),
          id_text(5580, {"0000003000"}), id_text(5583, {"0000004000"}), id_text(5582, {"0000000000"})}},
        {"names page", names, DB_LOGNAME_SHOW_ONLY,
         {id_text(5474, {names, "a.log"}), id_text(5468, {"m.log"}), id_text(5581, {"0000000000"}),
          id_text(5582, {"0000000000"})}},
        {"no log: no offsets", no_log, DB_LOGNAME_SHOW_ONLY, {id_text(5475, {no_log}), id_text(5469)}},
        {"quiet", names, DB_LOGNAME_SHOW_ONLY | DB_LOGNAME_QUIET, {}},
        {"version 5, flags 0 would change the log", names, DB_LOGNAME_SHOW_ONLY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = read_bytes(c.path);
        // Each run is given a new log name, so the comparison of the bytes below proves that
        // show-only leaves it unused.
        Call call{c.flags, "other.log"};
        // Cases whose name begins with "version 5" take the old block, and only their first
        // message is compared; their list in the table is not used. In such a block even flags 0
        // would change the log, so the message with "a.log" and the unchanged file show that
        // show-only goes first.
        if (std::string(c.name).rfind("version 5", 0) == 0) {
            call.version = 5;
            EXPECT_EQ(change(c.path, call), TOOL_OK);
            ASSERT_FALSE(texts().messages.empty());
            EXPECT_EQ(texts().messages[0], id_text(5474, {c.path, "a.log"}));
        } else {
            EXPECT_EQ(change(c.path, call), TOOL_OK);
            EXPECT_EQ(texts().messages, c.messages);
        }
        EXPECT_TRUE(texts().errors.empty());
        EXPECT_TRUE(read_bytes(c.path) == before);
    }
}

// The decisions of blocks below version 6: bit 4, or neither bit 0 nor bit
// 3, changes the log; the agent value and clearing bits are not read.
TEST_F(LogNames, OldBlocks) {
    struct Case {
        const char* name;
        uint8_t flags;
        const char* log_after;
        const char* mirror_after;
    };
    const Case cases[] = {
        {"flags 0 change the log", 0, "b.log", "m.log"},
        {"bit 4 changes the log", DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CHANGE_MIRROR, "b.log", "c.mlg"},
        {"bit 3 alone changes only the mirror", DB_LOGNAME_CHANGE_MIRROR, "a.log", "c.mlg"},
        {"the agent bits are not read", DB_LOGNAME_SET_AGENT_VALUE | DB_LOGNAME_CLEAR_TRANSFER, "b.log", "m.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("old" + std::to_string(&c - cases) + ".db", image_of(kKinds[1], "a.log", "m.log", set_points));
        // The mirror name is passed in each case, which also sets DB_LOGNAME_MIRROR_GIVEN. The
        // first and last cases keep "m.log" all the same, so giving a name is not enough without
        // DB_LOGNAME_CHANGE_MIRROR.
        Call call{c.flags, "b.log", "c.mlg", 42};
        call.version = 5;
        ASSERT_EQ(change(path, call), TOOL_OK) << (texts().errors.empty() ? "" : texts().errors[0]);
        // set_points is part of the expected image too: the agent value must still be 5 and not
        // 42, and the transfer points must still be set after the run with the clearing bit.
        EXPECT_TRUE(read_bytes(path) == image_of(kKinds[1], c.log_after, c.mirror_after, set_points));
    }
}

// The messages of a change, and a new name equal to the current one in
// other letters: nothing of the names is written.
TEST_F(LogNames, ChangeMessagesAndEqualNames) {
    const Kind k = kKinds[1];
    const std::string path = write("c.db", image_of(k, "a.log", "m.log", no_change));
    EXPECT_EQ(change(path, {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CHANGE_MIRROR, "b.log", "c.mlg"}), TOOL_OK);
    const std::vector<std::string> messages = {
        id_text(5478, {"a.log"}),  id_text(5470, {"m.log"}),        id_text(5472, {"b.log"}),
        id_text(5466, {"c.mlg"}),  id_text(5581, {"0000000000"}),   id_text(5582, {"0000000000"})};
    EXPECT_EQ(texts().messages, messages);

    const std::string same = write("same.db", image_of(k, "a.log", "m.log", no_change));
    chmod(same.c_str(), 0644);
    const Bytes before = read_bytes(same);
    // The names differ from the current ones only in upper and lower case. The messages show the
    // stored spelling, not the one given.
    EXPECT_EQ(change(same, {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CHANGE_MIRROR, "A.LOG", "M.Log"}), TOOL_OK);
    EXPECT_EQ(texts().messages, (std::vector<std::string>{id_text(5570, {"a.log"}), id_text(5566, {"m.log"}),
                                                          id_text(5581, {"0000000000"}),
                                                          id_text(5582, {"0000000000"})}));
    EXPECT_TRUE(read_bytes(same) == before);
    // The write bits are gone although no byte of the file has changed, so an unchanged image does
    // not mean an unchanged mode.
    EXPECT_EQ(mode_of(same), 0444u);

    const std::string removed = write("rm.db", image_of(k, "a.log", "m.log", no_change));
    EXPECT_EQ(change(removed, {DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_QUIET, ""}), TOOL_OK);
    EXPECT_TRUE(texts().messages.empty());
    // Only the log's removal was asked for, yet the mirror name is gone from the expected image as
    // well.
    EXPECT_TRUE(read_bytes(removed) == image_of(k, "", "", no_change));

    const std::string added = write("add.db", image_of(k, "", "", no_change));
    // A folder that does not exist is reported through the error callback but does not fail the
    // run: the result is TOOL_OK and the message with the new name still follows. Callers cannot
    // take an error text as proof of failure.
    EXPECT_EQ(change(added, {DB_LOGNAME_CHANGE_LOG, "/no/such/folder/x.log"}), TOOL_OK);
    EXPECT_EQ(texts().errors, std::vector<std::string>{id_text(10014, {"/no/such/folder/"})});
    // Stops the test here if there are fewer messages, since the next lines read the first three
    // by index.
    ASSERT_GE(texts().messages.size(), 3u);
    EXPECT_EQ(texts().messages[0], id_text(5479));
    EXPECT_EQ(texts().messages[1], id_text(5469));
    EXPECT_EQ(texts().messages[2], id_text(5472, {"/no/such/folder/x.log"}));
}

// The longest name that the header holds is 40 characters. One more must fail without touching the
// bytes, and exactly 40 must be stored whole.
TEST_F(LogNames, NameThatDoesNotFitTheHeader) {
    const std::string path = write("long.db", image_of(kKinds[0], "a.log", "", no_change));
    chmod(path.c_str(), 0644);
    const Bytes before = read_bytes(path);
    const std::string name(41, 'n');
    EXPECT_EQ(change(path, {DB_LOGNAME_CHANGE_LOG, name.c_str()}), TOOL_FAILED);
    EXPECT_EQ(texts().errors, std::vector<std::string>{id_text(5477, {name})});
    EXPECT_TRUE(read_bytes(path) == before);
    // The run got as far as opening the file up: its mode is what a
    // successful run leaves.
    EXPECT_EQ(mode_of(path), 0444u);
    const std::string fits(40, 'f');
    chmod(path.c_str(), 0644);
    EXPECT_EQ(change(path, {DB_LOGNAME_CHANGE_LOG, fits.c_str()}), TOOL_OK);
    EXPECT_TRUE(read_bytes(path) == image_of(kKinds[0], fits.c_str(), "", no_change));
}

TEST_F(LogNames, ModeAfterSuccess) {
    // A run takes away the write bits and keeps the read bits: 0644 and 0664 become 0444, while
    // 0600 and 0400 become 0400. The file with 0400 also shows that a database its owner cannot
    // write is changed all the same.
    for (mode_t mode : {0644u, 0600u, 0400u, 0664u}) {
        SCOPED_TRACE(mode);
        const std::string path = write("mode" + std::to_string(mode) + ".db", image_of(kKinds[0], "a.log", "", no_change));
        chmod(path.c_str(), mode);
        EXPECT_EQ(change(path, {DB_LOGNAME_CHANGE_LOG, "b.log"}), TOOL_OK);
        EXPECT_EQ(mode_of(path), mode & 0444);
    }
}

// A page write cut short by the file-size limit (in a child process): the
// run fails with 3 and the mode is restored as after a success.
TEST_F(LogNames, FailedWritesRestoreTheMode) {
    struct Case {
        const char* name;
        Kind kind;
        Call call;
        // The largest file size the child may write, in bytes. With 4096 the header page fits, but
        // a write to page 1, which begins at byte 4096, fails at once. With 1024 a write of page 0
        // breaks off after its first quarter.
        rlim_t limit;
    };
    const Case cases[] = {
        {"the names page (page 1)", kKinds[1], {DB_LOGNAME_CHANGE_LOG, "b.log"}, 4096},
        {"the header (page 0)", kKinds[0], {DB_LOGNAME_CHANGE_LOG, "b.log"}, 1024},
        {"the header after clearing a point", kKinds[1], {DB_LOGNAME_CLEAR_REPLICATION}, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("w" + std::to_string(&c - cases) + ".db", image_of(c.kind, "a.log", "m.log", set_points));
        chmod(path.c_str(), 0644);
        // The limit is set in a child because it holds for the whole process, and a lowered hard
        // limit cannot be raised again without privileges. In the parent it would break the tests
        // that follow.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
            // ignored the write returns an error instead, and the library gets the chance to
            // restore the mode.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            const int result = change(path, c.call);
            // The child leaves through _exit so that it does not run the destructors and exit
            // handlers inherited from the test program, which belong to the parent. Its code is 0
            // for the expected outcome and otherwise 100 plus the result, so 103 means the right
            // result with a wrong number of errors.
            _exit(result == TOOL_FILE_ERROR && texts().errors.size() == 1 ? 0 : 100 + result);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so this has to hold before the code is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(mode_of(path), 0444u);
    }
}

// A transaction log's extent: 100 pages of 4096 bytes whose last page in
// use is page 9 with 2048 bytes.
TEST_F(LogNames, ExtentOfATransactionLog) {
    DbFile log = make_file(kPlain, kDbfileLogWord);
    log.header.log_start = 8192;
    // Pages 1 to 9 hold data and 10 to 99 are empty, which with the header makes 100 pages. Page 9
    // gets 2028 bytes of content, and the 2048 in use include 20 more for the page itself.
    for (uint32_t n = 1; n < 100; ++n) log.pages.push_back(log_page(kPlain, n, n <= 9 ? noise(n == 9 ? 2028 : 3000, n) : Bytes()));
    const std::string path = write("x.log", plain_image(log));
    EXPECT_EQ(change(path, {DB_LOGNAME_SHOW_ONLY}), TOOL_OK);
    // In use are 9 x 4096 + 2048 = 38912 bytes, counting the header page. Added to the log's start
    // of 8192 this gives the end, 47104. The file has 100 x 4096 = 409600 bytes, so 38912 are
    // 9.50% and the other 370688 are 90.50%.
    const std::vector<std::string> messages = {
        id_text(8551, {path}),
        id_text(8552, {"41"}),
        id_text(8553, {"0000008192"}),
        id_text(8554, {"0000047104"}),
        id_text(8555, {"100", "4096"}),
        id_text(8580, {"38912", "9.50%", "370688", "90.50%"}),
    };
    EXPECT_EQ(texts().messages, messages);
    EXPECT_TRUE(texts().errors.empty());

    // A log whose pages do not carry their own page words has no end.
    DbFile broken = make_file(kPlain, kDbfileLogWord);
    // A table page made as number 5 is stored as page 1, so neither its kind nor its number fits
    // its place in the log.
    broken.pages.push_back(table_page(kPlain, 5, {}));
    const std::string broken_path = write("broken.log", plain_image(broken));
    EXPECT_EQ(change(broken_path, {DB_LOGNAME_SHOW_ONLY}), TOOL_FAILED);
    EXPECT_EQ(texts().errors, std::vector<std::string>{id_text(5404)});
}

// Auditing databases get an activity-log line; one that cannot be written
// stops the tool before anything else.
TEST_F(LogNames, AuditedDatabase) {
    const auto audited = [](a_dbfile_header* h) { h->capabilities |= 0x200; };
    const std::string path = write("audit.db", image_of(kKinds[0], "a.log", "", audited));
    EXPECT_EQ(change(path, {DB_LOGNAME_CHANGE_LOG, "b.log"}), TOOL_OK);
    // The activity log lies beside the database and has its name with the ending .alg.
    const std::string alg = in_dir("audit.alg");
    std::ifstream in(alg);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_NE(line.find(" - ID 9343: "), std::string::npos) << line;
    EXPECT_NE(line.find("|NORVET"), std::string::npos) << line;
    // The activity log ends readable by its owner alone, unlike the database, which keeps its
    // other read bits.
    EXPECT_EQ(mode_of(alg), 0400u);
    EXPECT_TRUE(read_bytes(path) == image_of(kKinds[0], "b.log", "", audited));

    // A folder where the activity log should be.
    const std::string blocked = write("blocked.db", image_of(kKinds[0], "a.log", "", audited));
    // A folder with the activity log's name cannot be opened for writing as a file, so the audit
    // line fails whatever rights the user running the test has.
    ASSERT_EQ(mkdir(in_dir("blocked.alg").c_str(), 0700), 0);
    const Bytes before = read_bytes(blocked);
    EXPECT_EQ(change(blocked, {DB_LOGNAME_CHANGE_LOG, "b.log"}), TOOL_FILE_ERROR);
    EXPECT_EQ(texts().errors, std::vector<std::string>{id_text(14309)});
    // The line is written before the change, so when it fails the database must still be as it
    // was.
    EXPECT_TRUE(read_bytes(blocked) == before);
}

// The end of a log as the log's extent shows it (GetLogEndOffset), given to
// the database as its end-of-log position, is what the offsets report shows
// back; so is the start offset.
TEST_F(LogNames, EndPositionFromALogsExtent) {
    DbFile log = make_file(kPlain, kDbfileLogWord);
    log.header.log_start = 4096;
    // The last page gets 700 bytes of content, which with the page's own 20 makes 720 in use. Here
    // all five pages hold data, so the end lies in the file's last page.
    for (uint32_t n = 1; n <= 5; ++n) log.pages.push_back(log_page(kPlain, n, noise(n == 5 ? 700 : 4000, n)));
    const std::string log_path = write("e.log", plain_image(log));
    ASSERT_EQ(change(log_path, {DB_LOGNAME_SHOW_ONLY}), TOOL_OK);
    ASSERT_EQ(texts().messages.size(), 6u);
    const std::string end_line = texts().messages[3];
    // The message is its head, a space and the argument. Cutting off the head leaves the offset as
    // the tool prints it, leading zeros included, and that text is handed back unchanged below.
    const std::string prefix = id_text(8554) + " ";
    ASSERT_EQ(end_line.rfind(prefix, 0), 0u) << end_line;
    const std::string end = end_line.substr(prefix.size());
    EXPECT_EQ(end, "0000025296");  // 4096 + 5 x 4096 + 720

    const std::string db = write("e.db", image_of(kKinds[0], "e.log", "", no_change));
    // With flags 0 a block of the current version changes no name, unlike one of version 5, so
    // this run writes just the positions. The padded "0000025296" must be read as decimal: it
    // becomes page 6 and offset 720, since 6 x 4096 + 720 = 25296.
    ASSERT_EQ(change(db, {0, nullptr, nullptr, 0, 0, end.c_str(), "4096"}), TOOL_OK);
    ASSERT_EQ(change(db, {DB_LOGNAME_SHOW_ONLY}), TOOL_OK);
    ASSERT_GE(texts().messages.size(), 2u);
    // The start offset comes just before the end offset because this database has no points set,
    // whose lines would stand between them.
    EXPECT_EQ(texts().messages[texts().messages.size() - 2], id_text(5581, {"0000004096"}));
    EXPECT_EQ(texts().messages.back(), id_text(5582, {end}));
    DBOffsetInfo info;
    ASSERT_EQ(GetDBOffsetInfo(db.c_str(), &info, on_error), 1);
    EXPECT_EQ(info.log_start, 4096u);
}
