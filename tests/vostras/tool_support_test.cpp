// The page access's choice of layout and the provider library's life: the
// first bytes that pick the built-in support object or the provider of the
// newer layout (and the exponents that are refused before they become a
// shift), the provider loaded once for any number of open files and
// unloaded at the last release, and a provider that is missing, has no
// factory or whose factory answers null. Each failed attach leaves nothing
// attached and nothing loaded; each allocation of an open failing in turn
// gives its code and leaks nothing.
#include <gtest/gtest.h>

#include <functional>

#include "tests/vostras/callback_log.h"
#include "tests/vostras/db_files.h"
#include "tests/vostras/id_messages.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/open_db_file.h"
#include "vostras/tool_error_codes.h"
#include "vostras/tool_support.h"

using namespace dbfile_fixture;
using vostras_test::OpenedDbFile;

namespace {

// The page size is 4096 = 2^12, which is why rows of the layout table that leave the exponent
// alone expect a log2 of 12.
const a_dbfile_layout kPlain = make_layout(4096, false, e_dbfile_cipher::none);

// Takes the image by value, so the caller's copy stays whole. The resize cuts a longer image to n
// bytes and would fill a shorter one with zeros.
Bytes first_bytes(Bytes image, size_t n = 1024) {
    image.resize(n);
    return image;
}

// The change runs on the header before the image is built, so plain_image already works from the
// altered fields. The one empty page is added after it.
Bytes older_header(const std::function<void(a_dbfile_header*)>& change, uint32_t page_word = 0) {
    DbFile file = make_file(kPlain, page_word);
    change(&file.header);
    file.pages.push_back({});
    return first_bytes(plain_image(file));
}

// The counterpart of older_header for the newer layout, with the same order: alter the header, add
// a page, build the image, cut it.
Bytes newer_header(const std::function<void(a_dbfile_newer_header*)>& change, uint32_t page_word = 0) {
    NewerFile file = make_newer_file(4096, page_word);
    change(&file.header);
    file.pages.push_back({});
    return first_bytes(newer_image(file));
}

// The provider found in an install folder of the test's own, nowhere else.
class ProviderTest : public ::testing::Test {
protected:
    // Runs after the test body, when the files opened there as locals are already closed, so a use
    // count above 0 here means a release was missed. A test that never called place has no path to
    // ask about.
    void TearDown() override {
        EXPECT_EQ(ProviderLibraryRecord().use_count, 0);
        EXPECT_EQ(ProviderLibraryRecord().library, nullptr);
        if (!provider_.empty()) {
            EXPECT_FALSE(vostras_test::is_loaded(provider_));
        }
    }
    // Keeps only the path of the latest build. A test that places several has to check each one
    // itself before the next call, since TearDown sees just the last.
    void place(const std::string& build = "tolmar9") {
        provider_ = vostras_test::place_provider(resources_.install_dir(), build);
    }

    vostras_test::ToolResources resources_;
    vostras_test::DbFileDir files_;
    std::string provider_;
};

}  // namespace

TEST_F(ProviderTest, FirstBytesChooseTheLayout) {
    enum Choice { BUILT_IN, LIBRARY, NEITHER };
    struct Case {
        const char* name;
        Bytes header;
        Choice choice;
        uint32_t log2;
    };
    // A generic lambda, so the same one converts to the std::function of either header type.
    const auto none = [](auto*) {};
    // The rows sit on both sides of each limit. Exponents 9 and 16 pass in the older layout while
    // 8 and 17 do not, and a set byte27 is refused although page_size_log2 still holds 12. Version
    // 999 is good only in the older layout and version 50 only in the newer one. 0x8000 | 1007 is
    // 0x83EF, so the top bit must not count as part of the version. A missing signature is
    // accepted with the write word but not with the log word. The log2 of a NEITHER row is not
    // compared.
    const Case cases[] = {
        {"database", older_header(none), BUILT_IN, 12},
        {"further file", older_header(none, 0x30000000u), BUILT_IN, 12},
        {"write file without signature", older_header([](a_dbfile_header* h) { h->signature = 0; }, kDbfileWriteWord),
         BUILT_IN, 12},
        {"log without signature", older_header([](a_dbfile_header* h) { h->signature = 0; }, kDbfileLogWord),
         NEITHER, 0},
        {"the other signature", older_header([](a_dbfile_header* h) { h->signature = 0xda7abd55u; }), BUILT_IN, 12},
        {"pages of 512", older_header([](a_dbfile_header* h) { h->page_size_log2 = 9; }), BUILT_IN, 9},
        {"pages of 65536", older_header([](a_dbfile_header* h) { h->page_size_log2 = 16; }), BUILT_IN, 16},
        {"pages of 256", older_header([](a_dbfile_header* h) { h->page_size_log2 = 8; }), NEITHER, 0},
        {"pages of 2^17", older_header([](a_dbfile_header* h) { h->page_size_log2 = 17; }), NEITHER, 0},
        {"exponent of 16 bits", older_header([](a_dbfile_header* h) { h->byte27 = 1; }), NEITHER, 0},
        {"not for the tools", older_header([](a_dbfile_header* h) { h->capabilities = 0x100; }), NEITHER, 0},
        {"version 1000", older_header([](a_dbfile_header* h) { h->version_word = 1000; }), NEITHER, 0},
        {"version 50", older_header([](a_dbfile_header* h) { h->version_word = 50; }), NEITHER, 0},
        {"version 999", older_header([](a_dbfile_header* h) { h->version_word = 999; }), BUILT_IN, 12},
        {"newer database", newer_header(none), LIBRARY, 12},
        {"newer log", newer_header(none, kDbfileLogWord), LIBRARY, 12},
        {"newer, the other signature", newer_header([](a_dbfile_newer_header* h) { h->signature = 0xda7abd55u; }),
         LIBRARY, 12},
        {"newer version 50", newer_header([](a_dbfile_newer_header* h) { h->version_word = 50; }), LIBRARY, 12},
        {"newer version 1007 compressed",
         newer_header([](a_dbfile_newer_header* h) { h->version_word = 0x8000 | 1007; }), LIBRARY, 12},
        {"newer version 999", newer_header([](a_dbfile_newer_header* h) { h->version_word = 999; }), NEITHER, 0},
        {"newer, not for the tools", newer_header([](a_dbfile_newer_header* h) { h->capabilities = 0x100; }),
         NEITHER, 0},
        {"newer pages of 256", newer_header([](a_dbfile_newer_header* h) { h->page_size_log2 = 8; }), NEITHER, 0},
        {"newer pages of 2^17", newer_header([](a_dbfile_newer_header* h) { h->page_size_log2 = 17; }), NEITHER, 0},
        {"newer exponent 0xFFFF", newer_header([](a_dbfile_newer_header* h) { h->page_size_log2 = 0xFFFF; }),
         NEITHER, 0},
        {"zeros", Bytes(1024), NEITHER, 0},
        {"noise", noise(1024, 7), NEITHER, 0},
        {"shorter than a page", first_bytes(older_header(none), QVHeaderMinLength - 1), NEITHER, 0},
    };
    // The provider is installed for every row, so a NEITHER result comes from the header and not
    // from a library that could not be found.
    place();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes header = c.header;
        DBFileState state = {};
        // No row expects 99, so finding it again after a refusal shows that the attach left the
        // caller's value untouched.
        uint32_t log2 = 99;
        const int32_t code = AttachToolSupport(header.data(), header.size(), &state, &log2);
        if (c.choice == NEITHER) {
            EXPECT_EQ(code, TOOL_ERR_UNKNOWN_FILE_KIND);
            EXPECT_EQ(log2, 99u);
            EXPECT_EQ(state.provider, nullptr);
            EXPECT_EQ(state.tools, nullptr);
            EXPECT_EQ(state.support, nullptr);
            continue;
        }
        ASSERT_EQ(code, TOOL_ERR_NONE);
        EXPECT_EQ(log2, c.log2);
        // Compares two truths, so it checks both directions: a LIBRARY row must hold the shared
        // record, and a BUILT_IN row must not.
        EXPECT_EQ(state.provider == &ProviderLibraryRecord(), c.choice == LIBRARY);
        ASSERT_NE(state.support, nullptr);
        // A second witness of the choice, asked of the support object itself: 24 bytes for the
        // newer layout, 20 for the built-in one.
        EXPECT_EQ(state.support->getPageHeaderSize(), c.choice == LIBRARY ? 24u : 20u);
        // Releasing in each row brings the use count back to 0, so the next LIBRARY row starts
        // with nothing loaded and TearDown finds the record empty.
        ReleaseToolSupport(&state);
        EXPECT_EQ(state.support, nullptr);
        EXPECT_EQ(state.tools, nullptr);
        EXPECT_EQ(state.provider, nullptr);
    }
}

// The other signature chooses the built-in support object, whose header
// check then refuses it.
TEST_F(ProviderTest, TheOtherSignatureIsRefusedByTheHeaderCheck) {
    DbFile file = make_file(kPlain, 0, 35);
    file.header.signature = 0xda7abd55u;
    file.pages.push_back({});
    OpenedDbFile opened(files_.write("other.db", plain_image(file)));
    EXPECT_EQ(opened.opened, 0);
    // This code differs from the TOOL_ERR_UNKNOWN_FILE_KIND of a refused attach, which shows that
    // the layout was chosen first and the file turned down afterwards.
    EXPECT_EQ(opened.code, TOOL_ERR_NOT_DATABASE_FILE);
    EXPECT_EQ(opened.state.support, nullptr);
}

TEST_F(ProviderTest, LoadedOnceWhileFilesUseIt) {
    place();
    std::vector<std::string> paths;
    for (uint32_t word : {0u, kDbfileLogWord, kDbfileWriteWord}) {
        NewerFile file = make_newer_file(4096, word);
        file.pages.push_back({});
        paths.push_back(files_.write("newer" + std::to_string(paths.size()), newer_image(file)));
    }
    // Held by pointer so that each file can be closed at a chosen moment, in an order other than
    // that of opening.
    auto first = std::make_unique<OpenedDbFile>(paths[0]);
    ASSERT_EQ(first->opened, 1) << first->code;
    EXPECT_TRUE(vostras_test::is_loaded(provider_));
    void* const library = ProviderLibraryRecord().library;
    auto second = std::make_unique<OpenedDbFile>(paths[1]);
    auto third = std::make_unique<OpenedDbFile>(paths[2]);
    ASSERT_EQ(second->opened, 1);
    ASSERT_EQ(third->opened, 1);
    EXPECT_EQ(ProviderLibraryRecord().use_count, 3);
    EXPECT_EQ(ProviderLibraryRecord().library, library);
    // A file of the older layout uses the built-in object beside them.
    DbFile older = make_file(kPlain, 0);
    older.pages.push_back({});
    OpenedDbFile built_in(files_.write("older.db", plain_image(older)));
    ASSERT_EQ(built_in.opened, 1);
    EXPECT_NE(built_in.state.provider, &ProviderLibraryRecord());
    EXPECT_EQ(ProviderLibraryRecord().use_count, 3);

    // The file that caused the load is closed first. The library has to outlive it, because its
    // life hangs on the count (3 - 2 = 1) and not on the first opener.
    first.reset();
    third.reset();
    EXPECT_TRUE(vostras_test::is_loaded(provider_));
    EXPECT_EQ(ProviderLibraryRecord().use_count, 1);
    second.reset();
    EXPECT_FALSE(vostras_test::is_loaded(provider_));
    // Loaded again for the next file.
    OpenedDbFile again(paths[0]);
    // This last file is a local of the test body, so it is closed before TearDown looks for a
    // library still loaded.
    EXPECT_EQ(again.opened, 1);
    EXPECT_TRUE(vostras_test::is_loaded(provider_));
}

TEST_F(ProviderTest, ProvidersThatFail) {
    struct Case {
        const char* build;  // null: none installed
        int32_t code;
        int32_t message;
    };
    // A library that is absent has its own code and message. One that loads but yields no provider
    // gives the same pair whether the factory is missing or answers null.
    const Case cases[] = {
        {nullptr, TOOL_ERR_PROVIDER_NOT_LOADED, 5363},
        {"tolmar9_nonewts", TOOL_ERR_PROVIDER_NOT_STARTED, 5364},
        {"tolmar9_nullnewts", TOOL_ERR_PROVIDER_NOT_STARTED, 5364},
    };
    resources_.write();
    const ToolInitParms parms = {vostras_test::record_text};
    ASSERT_EQ(VostrasInit(&parms), TOOL_OK);
    NewerFile file = make_newer_file(4096, 0);
    file.pages.push_back({});
    // One intact file serves all rows, so only the provider differs between them.
    const std::string path = files_.write("newer.db", newer_image(file));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build != nullptr ? c.build : "none");
        // Clears what an earlier row left under this name. On the first pass there is nothing to
        // remove, which std::filesystem::remove reports by returning false, without an error.
        std::filesystem::remove(resources_.install_dir() + "/libtolmar9.so");
        if (c.build != nullptr) place(c.build);
        // Outlives the inner block, so it is read only after the file object is destroyed, and a
        // message sent during that destruction would be noticed too.
        vostras_test::CallbackLog log;
        {
            OpenedDbFile opened(path, nullptr, DB_OPEN_STRICT, vostras_test::record_text);
            EXPECT_EQ(opened.opened, 0);
            EXPECT_EQ(opened.code, c.code);
            EXPECT_EQ(opened.state.support, nullptr);
            EXPECT_EQ(opened.state.fd, -1);
        }
        // The texts are nested: message 5412 takes the path and the full text of 5363 or 5364 as
        // its parameters.
        EXPECT_EQ(log.only(), vostras_test::id_text(5412, {path, vostras_test::id_text(c.message)}));
        EXPECT_EQ(ProviderLibraryRecord().use_count, 0);
        EXPECT_EQ(ProviderLibraryRecord().library, nullptr);
        if (c.build != nullptr) {
            EXPECT_FALSE(vostras_test::is_loaded(provider_));
        }
    }
    // The loop holds only EXPECT checks, so a failing row does not skip this call.
    VostrasFini(&parms);
}

// The open of an encrypted file allocates the callback object, the support
// object and the cipher (object, key text, key schedule): each failing in
// turn gives its code, and nothing stays allocated or attached.
TEST(ToolSupportMemory, EachAllocationOfAnOpenFails) {
    vostras_test::DbFileDir files;
    const a_dbfile_layout aes = make_layout(4096, true, e_dbfile_cipher::aes);
    DbFile file = make_file(aes, 0);
    file.pages.push_back(table_page(aes, 1, {repetitive(100, 1)}));
    const std::string path = files.write("aes.db", plain_image(file));
    // Indexed by n - 1, in the order of allocation: the callback and support objects first, then
    // the three of the cipher. The first two give the provider's code even though this file uses
    // the built-in object.
    const int32_t expected[] = {TOOL_ERR_PROVIDER_NOT_STARTED, TOOL_ERR_PROVIDER_NOT_STARTED,
                                TOOL_ERR_CIPHER_NOT_BUILT, TOOL_ERR_CIPHER_NOT_BUILT, TOOL_ERR_CIPHER_NOT_BUILT};
    // Has no bound of its own: it ends in the first round where the open makes fewer than n
    // allocations.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        // Armed after the path and image are built and before the open, so the count starts with
        // the open.
        vostras_test::NthAllocation fail(n);
        OpenedDbFile opened(path, kKey);
        if (!fail.reached()) {
            EXPECT_EQ(opened.opened, 1);
            // With five codes listed the open must succeed at n = 6. An open that made only four
            // allocations would get here at n = 5 and fail the check.
            EXPECT_EQ(n, (int)std::size(expected) + 1);
            break;
        }
        // Stops an open with more allocations than listed before expected[n - 1] reads past the
        // array.
        ASSERT_LE(n, (int)std::size(expected));
        EXPECT_EQ(opened.opened, 0);
        EXPECT_EQ(opened.code, expected[n - 1]);
        EXPECT_EQ(opened.state.support, nullptr);
        EXPECT_EQ(opened.state.cipher, nullptr);
    }
}
