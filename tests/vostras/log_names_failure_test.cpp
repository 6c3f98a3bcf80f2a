// The log-name tool and the file-hiding tool with each of their allocations
// failing in turn (the runtime's allocator failing the n-th request): no
// crash, no leak, and a file that is either as it was, fully changed, or
// (a failure in the header write after the names page) changed in its names
// page alone; a hidden image is whole or absent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/dbfile_fixture.h"
#include "tests/support/test_util.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_hide.h"
#include "vostra9.h"

using namespace dbfile_fixture;
using namespace vostras_test;

namespace {

const a_dbfile_layout kLayout = make_layout(4096, true, e_dbfile_cipher::aes, kKey, 0x00350000u);

// Builds the plain bytes of a database whose header points at page 1 for the log names, with a
// table page after it. Only the two names and the replication offset vary between calls, so whole
// images can be compared byte for byte.
Bytes image(const char* log, const char* mirror, uint64_t replication) {
    DbFile f = make_file(kLayout, 0);
    f.header.capabilities |= kDbfileCapLogNamesPage;
    f.header.log_names_page = 1;
    f.header.replication_truncation = replication;
    f.pages.push_back(names_page(kLayout, 1, log, mirror));
    f.pages.push_back(table_page(kLayout, 2, {repetitive(200, 3)}));
    return plain_image(f);
}

// A file that cannot be opened reads as empty, which equals none of the expected images, so a lost
// database fails the checks below.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ToolsFailing : public StartedTools {};

}  // namespace

TEST_F(ToolsFailing, LogNameChangeWithEachAllocationFailing) {
    testing_util::TempDir dir;
    const Bytes before = image("a.log", "m.log", 500);
    // New names with the old offset 500: the state left when the names page was written and the
    // header was not.
    const Bytes names_only = image("b.log", "c.mlg", 500);
    const Bytes after = image("b.log", "c.mlg", DB_OFFSET_NOT_SET);
    bool succeeded = false;
    // Ends after the first run that finishes before its n-th request. If the tool made 5 requests,
    // n = 1 to 5 would each fail one and n = 6 would run through and stop the loop.
    for (int n = 1; !succeeded; ++n) {
        SCOPED_TRACE(n);
        // Each round gets its own file, since the round before may have changed its copy.
        const std::string path = dir.file("f" + std::to_string(n) + ".db");
        write_bytes(path, before);
        DBChangeLogNameParms block = {};
        block.version = VOSTRAS_INTERFACE_VERSION;
        block.database_file = path.c_str();
        block.new_log_name = "b.log";
        block.new_mirror_name = "c.mlg";
        block.error_callback = record_text;
        block.message_callback = record_text;
        // One call must change both the names page and the header, which is what makes a half-done
        // result possible.
        block.flags = DB_LOGNAME_CHANGE_LOG | DB_LOGNAME_CHANGE_MIRROR | DB_LOGNAME_MIRROR_GIVEN |
                      DB_LOGNAME_CLEAR_REPLICATION;
        block.encryption_key = kKey;
        int result = 0;
        {
            // The inner block ends this object before the file is read back, so the checks' own
            // allocations fall outside it; reached() has to be asked while it still exists.
            NthAllocation failing(n);
            result = DBChangeLogName(&block);
            succeeded = !failing.reached();
        }
        const Bytes now = read_bytes(path);
        // Judged by the result alone: a run that reports success despite a failed request must
        // still have made the full change.
        if (result == TOOL_OK) {
            EXPECT_TRUE(now == after);
        } else {
            EXPECT_TRUE(result == TOOL_FAILED || result == TOOL_FILE_ERROR || result == TOOL_OUT_OF_MEMORY)
                << result;
            EXPECT_TRUE(now == before || now == names_only) << "a file half written";
        }
        // Stops the test if the runs keep reaching their n-th request.
        ASSERT_LT(n, 2000);
    }
}

TEST_F(ToolsFailing, FileHideWithEachAllocationFailing) {
    testing_util::TempDir dir;
    const std::string input = dir.file("in.txt");
    const std::string text = "[s]\nkey=value\n";
    testing_util::write_file(input, text);
    bool succeeded = false;
    for (int n = 1; !succeeded; ++n) {
        SCOPED_TRACE(n);
        const std::string output = dir.file("out" + std::to_string(n));
        const DBFHideParms block{0, input.c_str(), output.c_str(), nullptr, record_text};
        int result = 0;
        {
            NthAllocation failing(n);
            result = DBFHide(&block);
            succeeded = !failing.reached();
        }
        std::string image;
        std::ifstream in(output, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (result == 1) {
            ASSERT_EQ(image.size(), text.size() + 7);
            // Reveals in place, so the text comparison must follow it. The 14-byte text gives a
            // 21-byte image and a return of 15.
            ASSERT_EQ(ut_hide_reveal(image.data(), image.size()), (int64_t)text.size() + 1);
            EXPECT_EQ(image.substr(0, text.size()), text);
        } else {
            struct stat st;
            // The output name is new in each round, so a file found here was left by this failed
            // call.
            EXPECT_NE(stat(output.c_str(), &st), 0);
        }
        ASSERT_LT(n, 200);
    }
}
