// Database files opened by the tools, on files the writer made: what each
// failed open reports and leaves behind, pages written and read back at
// their places under every cipher and checksum setting (and byte for byte
// as the writer lays them down), writes that must fail, the end of a log
// found from its last pages, and the pages of compressed files read through
// their position table. The library is started on the test resources, so
// each message reads "ID <n>: arguments".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "tests/vostras/db_files.h"
#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/open_db_file.h"
#include "tests/vostras/started_tools.h"
#include "utils/ut_msg.h"
#include "vostras/tool_error_codes.h"

using namespace dbfile_fixture;
using vostras_test::id_text;
using vostras_test::OpenedDbFile;
using vostras_test::record_text;
using vostras_test::ToolPage;

namespace {

// Pages of 4096 bytes with no checksum and no cipher, for tests where neither matters. All 4096
// bytes can hold content here, so a log page may use the full 4096.
const a_dbfile_layout kPlain = make_layout(4096, false, e_dbfile_cipher::none);

// A system error reaches the user as one of the library's own messages, so the expected text goes
// from errno to message number to "ID <n>". Callers nest the result as an argument of the message
// that names the failed step.
std::string errno_text(int error) { return id_text(ut_msg_errno_id(error)); }

// GoogleTest builds a new fixture object for each test, so files_ is new each time. Within one
// test, writing the same name again replaces the earlier file, which the loops over cases rely on.
class DbFileTest : public vostras_test::StartedTools {
protected:
    std::string write(const std::string& name, const Bytes& image) { return files_.write(name, image); }
    // Takes the file by value because it may add to it: a file with no pages gets one empty page 1
    // after the header. A test that needs a file of the header alone must go through the other
    // overload with an image it made itself.
    std::string write(const std::string& name, DbFile file) {
        if (file.pages.empty()) file.pages.push_back({});
        return write(name, plain_image(file));
    }
    vostras_test::DbFileDir files_;
};

}  // namespace

// Runs each kind of open twice, once with messages and once quiet. The return value, the code and
// the state left behind must be the same both times; only the message may differ.
TEST_F(DbFileTest, FailedOpensReportAndLeaveNothingOpen) {
    const a_dbfile_layout aes = make_layout(4096, true, e_dbfile_cipher::aes);
    // The second argument becomes page 0's own page word. 5 marks neither a database nor a log,
    // which is what the "page 0 of no kind" case needs.
    DbFile odd_word = make_file(kPlain, 5);
    DbFile version42 = make_file(kPlain, 0, 42);
    const std::string missing = files_.path("missing.db");
    const std::string dir = files_.dir();
    const std::string short_file = write("short.db", noise(100, 1));
    const std::string odd = write("odd.db", odd_word);
    const std::string v42 = write("v42.db", version42);
    const std::string encrypted = write("aes.db", make_file(aes, 0));
    struct Case {
        const char* name;
        std::string path;
        const char* key;
        // The mode decides what a missing key means: DB_OPEN_HEADER_ONLY accepts an encrypted file
        // without a key, while DB_OPEN_STRICT refuses it. A wrong key is refused even in
        // header-only mode.
        int mode;
        int flags;
        int opened;
        // Stays 0 when the system call or a short read is what failed, so a caller can't take a
        // code of 0 for success and has to look at the return value.
        int32_t code;
        std::string message;  // "" for none
    };
    // The two folder cases fail at different steps. open() refuses a folder for writing with
    // EISDIR, so the message names the path; opened for reading it succeeds, and EISDIR comes from
    // the first read, reported under another message.
    const Case cases[] = {
        {"missing", missing, nullptr, DB_OPEN_STRICT, O_RDONLY, 0, TOOL_ERR_UNKNOWN_FILE_KIND,
         id_text(5417, {missing})},
        {"a folder opened for writing", dir, nullptr, DB_OPEN_STRICT, O_RDWR, 0, 0,
         id_text(5412, {dir, errno_text(EISDIR)})},
        {"a folder read", dir, nullptr, DB_OPEN_STRICT, O_RDONLY, 0, 0, id_text(5438, {errno_text(EISDIR)})},
        {"shorter than a header", short_file, nullptr, DB_OPEN_STRICT, O_RDONLY, 0, 0, id_text(5587)},
        {"page 0 of no kind", odd, nullptr, DB_OPEN_STRICT, O_RDONLY, 0, TOOL_ERR_UNKNOWN_PAGE_ZERO,
         id_text(5412, {odd, id_text(9333)})},
        {"version 42", v42, nullptr, DB_OPEN_STRICT, O_RDONLY, 0, TOOL_ERR_VERSION_UNSUPPORTED,
         id_text(5412, {v42, id_text(5312)})},
        {"no key", encrypted, nullptr, DB_OPEN_STRICT, O_RDONLY, 0, TOOL_ERR_KEY_REQUIRED,
         id_text(5412, {encrypted, id_text(9312)})},
        {"no key, header only", encrypted, nullptr, DB_OPEN_HEADER_ONLY, O_RDONLY, 1, 0, ""},
        {"wrong key, header only", encrypted, "wrong", DB_OPEN_HEADER_ONLY, O_RDONLY, 0, TOOL_ERR_WRONG_KEY,
         id_text(5412, {encrypted, id_text(9311)})},
        {"the key", encrypted, kKey, DB_OPEN_STRICT, O_RDONLY, 1, 0, ""},
    };
    for (const Case& c : cases) {
        for (int quiet = 0; quiet < 2; ++quiet) {
            SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
            vostras_test::CallbackLog log;
            DBFileState state = {};
            std::vector<uint8_t> header(DBFileHeaderReadSize());
            // A value that no case expects. The cases with code 0 therefore also prove that
            // OpenDBFile stores the code itself rather than leaving the caller's variable as it
            // was.
            int32_t code = 12345;
            EXPECT_EQ(OpenDBFile(c.path.c_str(), c.key, c.mode, header.data(), &code, &state, record_text, quiet,
                                 c.flags),
                      c.opened);
            EXPECT_EQ(code, c.code);
            if (quiet || c.message.empty()) {
                EXPECT_EQ(log.calls(), 0u);
            } else {
                EXPECT_EQ(log.only(), c.message);
            }
            // The state starts zero-filled, with fd 0, which is a valid descriptor number. A
            // failed open has to change it to -1, or a later close could hit standard input.
            if (c.opened) {
                EXPECT_GE(state.fd, 0);
                EXPECT_NE(state.support, nullptr);
            } else {
                EXPECT_EQ(state.fd, -1);
                EXPECT_EQ(state.support, nullptr);
                EXPECT_EQ(state.tools, nullptr);
                EXPECT_EQ(state.cipher, nullptr);
            }
            // Called after failed opens as well: closing a state that holds nothing must be
            // harmless, and fd must be -1 afterwards in both situations.
            CloseDBFile(&state);
            EXPECT_EQ(state.fd, -1);
        }
    }
}

// An encrypted file opened without its key: its header is read, its pages
// are not, and none is ever written in the clear.
TEST_F(DbFileTest, WithoutItsKeyAFileIsNotWritten) {
    const a_dbfile_layout aes = make_layout(4096, true, e_dbfile_cipher::aes);
    DbFile f = make_file(aes, 0);
    f.pages.push_back(table_page(aes, 1, {repetitive(200, 1)}));
    const std::string path = write("aes.db", f);
    const std::string before = testing_util::read_file(path);
    // Opened with O_RDWR so that the descriptor itself would allow the write. The refusal below
    // can then come only from the missing cipher, not from EBADF.
    OpenedDbFile o(path, nullptr, DB_OPEN_HEADER_ONLY, record_text, O_RDWR);
    ASSERT_EQ(o.opened, 1);
    EXPECT_EQ(o.state.cipher, nullptr);
    {
        // Read whole, but not made readable.
        ToolPage unreadable(&o.state, o.state.tools->readPage(1));
        EXPECT_NE(unreadable.get(), nullptr);
    }
    // Differs from the stored page 1 (300 bytes of another pattern in place of 200), so a write
    // that slipped through would show when the whole file is compared at the end.
    Bytes page = table_page(aes, 1, {repetitive(300, 2)});
    vostras_test::CallbackLog log;
    EXPECT_EQ(WriteDBFilePage(&o.state, page.data(), 1, record_text, 1), 0);
    EXPECT_EQ(log.only(), id_text(5443, {id_text(9312)}));
    EXPECT_EQ(testing_util::read_file(path), before);
}

// Writes each sample page, then checks it in two ways: read back through the checked read, and raw
// against the writer's own disk form. The second catches a mistake that writing and reading share,
// which would cancel out in a round trip alone.
TEST_F(DbFileTest, PagesWrittenAndReadBack) {
    for (e_dbfile_cipher cipher : {e_dbfile_cipher::none, e_dbfile_cipher::scramble, e_dbfile_cipher::aes}) {
        for (bool checksums : {false, true}) {
            const a_dbfile_layout layout = make_layout(4096, checksums, cipher);
            SCOPED_TRACE(std::string(cipher_name(cipher)) + (checksums ? " with checksums" : ""));
            const std::vector<SamplePage> samples = sample_pages(layout, 0, 1);
            DbFile f = make_file(layout, 0);
            // Gives the file its full length beforehand, one empty page for each sample, so that
            // each write below replaces an existing page.
            for (size_t i = 0; i < samples.size(); ++i) f.pages.push_back({});
            const std::string path = write("pages.db", f);
            // The key is handed over for the unencrypted layout too, where it must not stop the
            // open.
            OpenedDbFile o(path, kKey, DB_OPEN_STRICT, record_text, O_RDWR);
            ASSERT_EQ(o.opened, 1) << o.code;
            vostras_test::CallbackLog log;
            for (uint32_t n = 1; n <= samples.size(); ++n) {
                SCOPED_TRACE(samples[n - 1].name);
                Bytes logical = samples[n - 1].logical;
                // The samples were built as page 1. The page word in the first four bytes is set
                // to the number the page is written under, so that word and place in the file
                // agree.
                put_u32(&logical, 0, n);
                // The write must not encrypt the caller's buffer in place: logical serves again
                // below as the expected content, and as the input for the expected disk form.
                ASSERT_EQ(WriteDBFilePage(&o.state, logical.data(), n, record_text, 1), 1);
                Bytes read(4096);
                ASSERT_EQ(ReadDBFilePageChecked(&o.state, read.data(), n, record_text, 1), 1);
                // A read page keeps its stored checksum after its content.
                const size_t content = layout.content_end();
                EXPECT_EQ(Bytes(read.begin(), read.begin() + content),
                          Bytes(logical.begin(), logical.begin() + content));
                // On disk as the writer lays the page down.
                Bytes stored(4096);
                // This read returns the bytes as they lie on disk, still encrypted and with their
                // checksum, which is why it is compared over all 4096 bytes.
                ASSERT_EQ(ReadDBFilePage(&o.state, stored.data(), n, record_text), 1);
                EXPECT_EQ(stored, disk_page(layout, n, logical));
            }
            EXPECT_EQ(log.calls(), 0u);
        }
    }
}

TEST_F(DbFileTest, FailedPageReadsAndWrites) {
    DbFile f = make_file(kPlain, 0);
    f.pages.push_back(table_page(kPlain, 1, {repetitive(100, 1)}));
    const std::string path = write("f.db", f);
    OpenedDbFile o(path);
    ASSERT_EQ(o.opened, 1);
    Bytes page(4096);
    vostras_test::CallbackLog log;
    // The file holds pages 0 and 1, 8192 bytes in all, so page 2 would start exactly at its end
    // and the read gets nothing. Without a callback the failure shows only in the return value.
    EXPECT_EQ(ReadDBFilePage(&o.state, page.data(), 2, nullptr), 0);
    EXPECT_EQ(log.calls(), 0u);
    EXPECT_EQ(ReadDBFilePage(&o.state, page.data(), 2, record_text), 0);
    EXPECT_EQ(log.only(), id_text(5587));

    vostras_test::CallbackLog write_log;
    // Fills the buffer with a sound page first, so that the write that follows has nothing to
    // object to but the descriptor, which was opened for reading: EBADF.
    ASSERT_EQ(ReadDBFilePageChecked(&o.state, page.data(), 1, nullptr, 1), 1);
    EXPECT_EQ(WriteDBFilePage(&o.state, page.data(), 1, record_text, 1), 0);
    EXPECT_EQ(write_log.only(), id_text(5443, {errno_text(EBADF)}));
    {
        vostras_test::CallbackLog alloc_log;
        // Set up after the log, so that the first allocation it counts belongs to the write. The
        // write needs a page of its own to work in, hence the 4096 in the message.
        vostras_test::NthAllocation fail(1);
        EXPECT_EQ(WriteDBFilePage(&o.state, page.data(), 1, record_text, 1), 0);
        EXPECT_EQ(alloc_log.texts().size(), 1u);
        EXPECT_EQ(alloc_log.texts()[0], id_text(5524, {"4096"}));
    }
}

// GetLogEndOffset gives the number of pages with the header page counted, the last page that holds
// more than its page header, and the bytes used in that page, its header included. Trailing empty
// pages raise the count but do not move the end.
TEST_F(DbFileTest, TheEndOfALog) {
    struct Case {
        const char* name;
        a_dbfile_layout layout;
        std::function<void(DbFile*)> build;
        bool found;
        // With pages using {4096, 500, 60, 1000, 300, 20, 20, 20}, count is 9 (the header page and
        // eight more), last is 5 and used is 300. If no page holds anything, last and used are
        // both 0 and the end is the log's start itself.
        uint32_t count, last, used;
    };
    // Pages 1..n; a payload of `used - 20` bytes each, 0 for an empty page.
    const auto log_of = [](std::vector<uint32_t> used) {
        // used is captured by value because the returned function runs long after log_of has
        // returned.
        return [used](DbFile* f) {
            f->header.log_start = 0x30000;
            for (uint32_t n = 1; n <= used.size(); ++n) {
                // A value of 20 or less gives an empty payload. Without the test the unsigned
                // subtraction would wrap: 10 - 20 would ask for some four billion bytes.
                const uint32_t u = used[n - 1];
                f->pages.push_back(log_page(f->layout, n, repetitive(u > 20 ? u - 20 : 0, n)));
            }
        };
    };
    const auto counted = [&](uint32_t count, std::vector<uint32_t> used) {
        // Captures by value for the same reason as log_of: the build function is called from the
        // loop, when the arguments of counted are gone.
        return [=](DbFile* f) {
            log_of(used)(f);
            // The capability bit goes together with the count. A count of 4 stands for pages 0 to
            // 3, so the end lies in page 3 with 300 bytes used, although pages 4 and 5 exist and
            // are in use.
            f->header.capabilities |= kDbfileCapLogPageCount;
            f->header.log_page_count = count;
        };
    };
    const a_dbfile_layout sums = make_layout(4096, true, e_dbfile_cipher::scramble);
    const a_dbfile_layout aes = make_layout(1024, true, e_dbfile_cipher::aes);
    const Case cases[] = {
        {"the last page in use", kPlain, log_of({4096, 500, 60, 1000, 300}), true, 6, 5, 300},
        {"three empty pages at the end", kPlain, log_of({4096, 500, 60, 1000, 300, 20, 20, 20}), true, 9, 5, 300},
        {"a full last page", kPlain, log_of({100, 4096}), true, 3, 2, 4096},
        {"every page empty", kPlain, log_of({20, 20}), true, 3, 0, 0},
        {"only the header", kPlain, log_of({}), true, 1, 0, 0},
        {"the recorded page count", kPlain, counted(4, {100, 200, 300, 400, 500}), true, 4, 3, 300},
        {"a recorded count of 0", kPlain, counted(0, {100, 200}), false, 0, 0, 0},
        {"a recorded count past the file", kPlain, counted(9, {100, 200}), false, 0, 0, 0},
        {"a page of another log's number",
         kPlain,
         [&](DbFile* f) {
             log_of({100, 200})(f);
             // pages[1] is page 2, the last of this log, whose word should be kDbfileLogWord + 2.
             // Changing page 1 instead would not test the page that the search starts from.
             put_u32(&f->pages[1], 0, kDbfileLogWord + 7);
         },
         false, 0, 0, 0},
        {"a page of no log", kPlain, [&](DbFile* f) { log_of({100})(f); f->pages.push_back(empty_page(f->layout, 2)); },
         false, 0, 0, 0},
        {"scrambled with checksums", sums, log_of({4000, 300, 20}), true, 4, 2, 300},
        {"aes, pages of 1024", aes, log_of({1000, 700}), true, 3, 2, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbFile f = make_file(c.layout, kDbfileLogWord);
        c.build(&f);
        // Written as an image, since the DbFile overload of write would add a page to the "only
        // the header" case, and the expected count of 1 would no longer hold.
        const std::string path = write("log", plain_image(f));
        OpenedDbFile o(path, kKey);
        ASSERT_EQ(o.opened, 1) << o.code;
        uint64_t end = 0;
        uint32_t count = 0, last = 0, used = 0;
        EXPECT_EQ(GetLogEndOffset(&o.state, &end, &count, &last, &used), c.found ? 1 : 0);
        // When no end is found, the four results are not part of what the test requires.
        if (!c.found) continue;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(used, c.used);
        // Page 0 takes up its share of the offsets, so page n starts n pages after the log's
        // start. For the first case: 196608 + 5 * 4096 + 300 = 217388. The cast keeps the
        // multiplication in 64 bits.
        EXPECT_EQ(end, 0x30000 + (uint64_t)c.last * c.layout.page_size + c.used);
    }
}

// A page whose checksum fails is not made readable: its page word is not
// the log's, and the end is not found from it.
TEST_F(DbFileTest, TheEndOfALogWithADamagedLastPage) {
    const a_dbfile_layout sums = make_layout(4096, true, e_dbfile_cipher::none);
    DbFile f = make_file(sums, kDbfileLogWord);
    for (uint32_t n = 1; n <= 3; ++n) f.pages.push_back(log_page(sums, n, repetitive(100, n)));
    Bytes image = plain_image(f);
    // Page 3 is the last and in use. The search must give up here rather than step back to the
    // sound page 2, because the end it would then report leaves out page 3.
    break_checksum(&image, 4096, 3);
    OpenedDbFile o(write("log", image));
    ASSERT_EQ(o.opened, 1);
    uint64_t end = 0;
    uint32_t count = 0, last = 0, used = 0;
    EXPECT_EQ(GetLogEndOffset(&o.state, &end, &count, &last, &used), 0);
}

// The newer layout's pages have a header of 24 bytes: a page using 22 bytes
// is empty there.
TEST_F(DbFileTest, TheEndOfALogOfTheNewerLayout) {
    vostras_test::place_provider(resources_.install_dir());
    NewerFile f = make_newer_file(2048, kDbfileLogWord, true);
    f.header.log_start = 0x1000;
    f.pages.push_back(newer_log_page(2048, 1, repetitive(500, 1)));
    f.pages.push_back(newer_log_page(2048, 2, repetitive(100, 2)));
    // 22 bytes used is less than a header of 24, but more than the older layout's 20. Code that
    // applied the older size here would take page 3 for the last page in use.
    f.pages.push_back(newer_page(2048, kDbfileLogWord + 3, 0, 0, 22, {}));
    f.pages.push_back(newer_log_page(2048, 4, {}));
    OpenedDbFile o(write("newer.log", newer_image(f)));
    ASSERT_EQ(o.opened, 1) << o.code;
    uint64_t end = 0;
    uint32_t count = 0, last = 0, used = 0;
    ASSERT_EQ(GetLogEndOffset(&o.state, &end, &count, &last, &used), 1);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(last, 2u);
    // The header of 24 bytes and a payload of 100. The end is then 4096 + 2 * 2048 + 124 = 8316.
    EXPECT_EQ(used, 124u);
    EXPECT_EQ(end, 0x1000u + 2 * 2048 + 124);
}

TEST_F(DbFileTest, PagesOfCompressedFiles) {
    for (bool checksums : {false, true}) {
        const a_dbfile_layout layout = make_layout(4096, checksums, e_dbfile_cipher::none);
        SCOPED_TRACE(checksums ? "checksums" : "no checksums");
        // The upper bits of the page word, which say what kind of file the page belongs to.
        // readPage below is given further | n, the full word, while ReadCompressedPage is given
        // the bare page number.
        const uint32_t further = 0x30000000u;
        const std::vector<SamplePage> samples = sample_pages(layout, further, 1);
        DbFile f = make_file(layout, further);
        for (const SamplePage& s : samples) f.pages.push_back(s.logical);
        f.pages.push_back({});  // stored as nothing
        const Bytes image = compressed_image(f);
        OpenedDbFile o(write("c.db", image));
        ASSERT_EQ(o.opened, 1) << o.code;
        // With this set, a page's place comes from the position table and no longer from its
        // number times the page size.
        ASSERT_EQ(o.state.compressed, 1u);
        for (uint32_t n = 1; n <= samples.size(); ++n) {
            SCOPED_TRACE(samples[n - 1].name);
            ToolPage page(&o.state, o.state.tools->readPage(further | n));
            ASSERT_NE(page.get(), nullptr);
            const Bytes& logical = samples[n - 1].logical;
            const size_t content = layout.content_end();
            EXPECT_EQ(Bytes(page.get(), page.get() + content), Bytes(logical.begin(), logical.begin() + content));
        }
        const uint32_t empty = (uint32_t)samples.size() + 1;
        Bytes page(4096);
        ASSERT_TRUE(ReadCompressedPage(o.state.fd, page.data(), empty, &o.state));
        // Nothing is stored for an empty page, so its page word can't come from the file: it has
        // to be put together from the file's upper bits and the page number.
        const Bytes expected_empty = empty_page(layout, further | empty);
        EXPECT_EQ(Bytes(page.begin(), page.begin() + layout.content_end()),
                  Bytes(expected_empty.begin(), expected_empty.begin() + layout.content_end()));
        // Page 0 has no span in the position table and lies uncompressed at the start of the file,
        // so its bytes come back just as they are in the image.
        ASSERT_TRUE(ReadCompressedPage(o.state.fd, page.data(), 0, &o.state));
        EXPECT_EQ(Bytes(page.begin(), page.begin() + 1024), Bytes(image.begin(), image.begin() + 1024));
        // Page n lies between table entries n - 1 and n. One page past the last would need an
        // entry that the table does not have, so the read has to fail.
        EXPECT_FALSE(ReadCompressedPage(o.state.fd, page.data(), empty + 1, &o.state));
    }
}

TEST_F(DbFileTest, DamagedPositionTables) {
    DbFile f = make_file(kPlain, 0);
    f.pages.push_back(table_page(kPlain, 1, {repetitive(300, 1)}));
    f.pages.push_back(table_page(kPlain, 2, {repetitive(300, 2)}));
    const Bytes image = compressed_image(f);
    // Entry 1 is both the end of page 1 and the start of page 2, so the values for entry 2 below
    // are counted from here.
    const uint32_t start = position(image, 4096, 1);
    struct Case {
        const char* name;
        uint32_t entry, value;
    };
    // The changed entry e is the end of page e, so the loop reads the page of the same number. The
    // spans are: one that ends a byte before it starts, one of 4097 bytes, one ending 100 bytes
    // past the image, and one of nearly 4 GiB.
    const Case cases[] = {
        {"running backwards", 1, position(image, 4096, 0) - 1},
        {"longer than a page", 2, start + 4097},
        {"past the file", 2, (uint32_t)image.size() + 100},
        {"at the top of the range", 1, UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = image;
        set_position(&damaged, 4096, c.entry, c.value);
        OpenedDbFile o(write("c.db", damaged));
        // The open still succeeds, because damage in the table comes to light only when a page it
        // describes is read.
        ASSERT_EQ(o.opened, 1);
        EXPECT_EQ(o.state.tools->readPage(c.entry), nullptr);
    }
}

// A state that was never opened owns no descriptor, not even 0.
Bytes read_bytes(const std::string& path) {
    const std::string s = testing_util::read_file(path);
    return Bytes(s.begin(), s.end());
}

// The stand-in's log restart writes the new log's start into the database
// file's header: the tools read it back, page 0's checksum made again and
// the rest of the page as it was; a file that is no main database file of
// this layout is left alone.
TEST_F(DbFileTest, TheLogStartARestartWrites) {
    // The starts fit the fields they test. 0x123456789AB needs more than 32 bits and so the
    // eight-byte field; 0x7654321 fits the four-byte field that files up to version 20 also carry.
    struct Case {
        const char* name;
        a_dbfile_layout layout;
        uint16_t version;
        uint64_t start;
    } cases[] = {
        {"plain", kPlain, 41, 0x123456789ABull},
        {"AES with checksums", make_layout(2048, true, e_dbfile_cipher::aes), 41, 0x10000},
        {"version 20", kPlain, 20, 0x7654321},
    };
    for (const Case& c : cases) {
        DbFile f = make_file(c.layout, 0, c.version);
        const std::string path = write("restarted.db", f);
        const Bytes before = read_bytes(path);
        ASSERT_EQ(dbfile_set_log_start(path.c_str(), c.start), 1) << c.name;
        const Bytes after = read_bytes(path);
        ASSERT_EQ(after.size(), before.size()) << c.name;
        const size_t page_size = c.layout.page_size;
        for (size_t i = 0; i < after.size(); ++i) {
            // The bytes that may change: the eight-byte start at 182 to 189, the four-byte one at
            // 38 to 41 up to version 20, and page 0's checksum in its last four bytes (2044 to
            // 2047 in a page of 2048). Each other byte, later pages included, must be as before.
            const bool field = (i >= 182 && i < 190) || (c.version <= 20 && i >= 38 && i < 42) ||
                               (c.layout.checksums && i >= page_size - 4 && i < page_size);
            if (!field) {
                EXPECT_EQ(after[i], before[i]) << c.name << " byte " << i;
            }
        }
        if (c.layout.checksums) {
            uint32_t stored = 0;
            memcpy(&stored, after.data() + page_size - 4, 4);
            // The checksum covers the page as it lies on disk, up to the four bytes of the
            // checksum itself, so it can be worked out here without the key.
            EXPECT_EQ(stored, dbfile_crc32(after.data(), page_size - 4)) << c.name;
        }
        OpenedDbFile o(path, kKey);
        ASSERT_EQ(o.opened, 1) << c.name << ": " << o.code;
        EXPECT_EQ(o.state.log_start, c.start) << c.name;
    }
    Bytes sqlite_store(4096, 0);
    // 16 bytes are the 15 characters and the closing zero, which together make up the signature at
    // the start of an SQLite 3 file.
    memcpy(sqlite_store.data(), "SQLite format 3", 16);
    const std::string others[] = {write("a.log", make_file(kPlain, kDbfileLogWord)), write("store.db", sqlite_store),
                                  write("short.db", noise(20, 3))};
    for (const std::string& path : others) {
        const Bytes before = read_bytes(path);
        EXPECT_EQ(dbfile_set_log_start(path.c_str(), 99), 0) << path;
        EXPECT_EQ(read_bytes(path), before) << path;
    }
    EXPECT_EQ(dbfile_set_log_start(files_.path("missing.db").c_str(), 99), 0);
}

TEST(DbFileClose, AZeroFilledStateClosesNothing) {
    // dup takes the lowest free number, so if the process was started with descriptor 0 closed,
    // this opens it. Otherwise fcntl would give -1 both before and after, and the comparison would
    // prove nothing.
    const int fd = dup(2);
    ASSERT_GE(fd, 0);
    const int zero = fcntl(0, F_GETFD);
    // Zero-filling makes fd 0, which looks like standard input. CloseDBFile must not take that for
    // a descriptor the state owns.
    DBFileState state = {};
    CloseDBFile(&state);
    CloseDBFile(nullptr);
    EXPECT_EQ(fcntl(0, F_GETFD), zero);
    EXPECT_EQ(state.fd, -1);
    close(fd);
}

// A header page already in memory (as the server sends an online log's)
// attached without a file: its state is read, no page can be.
TEST(DbFileAttach, AHeaderInMemory) {
    const a_dbfile_layout aes = make_layout(512, true, e_dbfile_cipher::aes);
    DbFile log = make_file(aes, kDbfileLogWord);
    log.header.log_start = 0x123400;
    const Bytes page = header_page(log.header, aes);
    struct Case {
        const char* name;
        size_t length;
        const char* key;
        int mode;
        int attached;
        int32_t code;
    };
    const Case cases[] = {
        {"with its key", 512, kKey, DB_OPEN_STRICT, 1, TOOL_ERR_NONE},
        {"without its key", 512, nullptr, DB_OPEN_STRICT, 0, TOOL_ERR_KEY_REQUIRED},
        {"without its key, header only", 512, nullptr, DB_OPEN_HEADER_ONLY, 1, TOOL_ERR_NONE},
        {"shorter than a page", 511, kKey, DB_OPEN_STRICT, 0, TOOL_ERR_UNKNOWN_FILE_KIND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that nothing an attach may do to the buffer carries over
        // to the next one.
        Bytes header = page;
        DBFileState state = {};
        int32_t code = 1;
        EXPECT_EQ(AttachDBFileHeader(header.data(), c.length, &code, &state, c.key, c.mode), c.attached);
        EXPECT_EQ(code, c.code);
        // Holds for a successful attach too: fd is -1 because there is no file, so success must be
        // judged by the return value and not by fd.
        EXPECT_EQ(state.fd, -1);
        if (c.attached) {
            EXPECT_EQ(state.log_start, 0x123400u);
            EXPECT_EQ(state.page_size, 512u);
            // The tools object exists after an attach and may be called, but with no file behind
            // it a page read gives null, with or without the key.
            EXPECT_EQ(state.tools->readPage(1), nullptr);
        } else {
            EXPECT_EQ(state.support, nullptr);
        }
        // An attached state has no descriptor, yet it still holds its support object, so it needs
        // closing like an opened one.
        CloseDBFile(&state);
        EXPECT_EQ(state.support, nullptr);
    }
}
