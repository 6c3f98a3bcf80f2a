// Path splitting and the file-location helpers, on real files in temporary
// directories. Path buffers are exact 4096-byte heap blocks so that a routine
// reading or writing past a full buffer is caught under AddressSanitizer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "tests/support/test_util.h"
#include "utils/ut_chartab.h"
#include "utils/ut_path.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

// Sets the client charset for one test and makes the global character table
// follow it; afterwards the table is left to be rebuilt.
class Path : public testing::Test {
protected:
    // Tests start from a single-byte table: under iso_1 the byte after 0x81 still counts as an
    // ordinary character, as the iso_1 row of the two-byte test shows.
    void SetUp() override { use_charset("iso_1"); }
    // The override is dropped before the table is reset, so a table rebuilt later is not tied to
    // the charset this test chose.
    void TearDown() override {
        env_.reset();
        ut_char_table_reset(&ut_char_table);
    }
    // May be called again in the middle of a test. The earlier override is destroyed before the
    // new one is constructed, so the two never overlap, and the table is reset last because a
    // reset before the change could be followed by a rebuild from the old label.
    void use_charset(const char* label) {
        env_.reset();
        env_.emplace("QNCHARSET", label);
        ut_char_table_reset(&ut_char_table);
    }

    // Optional so that one test can end an override and start another; a plain member would live
    // as long as the fixture.
    std::optional<ScopedEnv> env_;
};

// An exact UT_PATH_SIZE heap block holding `text`.
struct PathBuf {
    // The '#' fill makes a missing terminator show up as stray characters instead of being hidden
    // by a chance zero byte. The text is copied with its NUL and without a length check, so it may
    // hold at most 4095 bytes.
    explicit PathBuf(const std::string& text = "") : data(new char[UT_PATH_SIZE]) {
        memset(data.get(), '#', UT_PATH_SIZE);
        memcpy(data.get(), text.c_str(), text.size() + 1);
    }
    char* get() { return data.get(); }
    std::string str() { return data.get(); }
    std::unique_ptr<char[]> data;
};

// Restores the working directory at the end of a test.
struct CwdGuard {
    // Tests declare this guard after their TempDir. Locals are destroyed in reverse order, so the
    // process has left the directory before the TempDir's own destructor runs.
    CwdGuard() { EXPECT_NE(getcwd(old, sizeof old), nullptr); }
    ~CwdGuard() { EXPECT_EQ(chdir(old), 0); }
    char old[UT_PATH_SIZE];
};

// Turns a result pointer into a number a table can hold, with -1 standing for null. Both pointers
// must belong to the same string, so callers pass the very pointer they gave to the routine.
ptrdiff_t offset_of(const char* base, const char* p) { return p == nullptr ? -1 : p - base; }

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

}  // namespace

TEST_F(Path, ExtensionAndNameParts) {
    // Only a dot after the last slash starts an extension, so "dir.d/name" has none. The last such
    // dot wins: in ".odbc.ini" that is offset 5, leaving ".odbc" as the base. A leading dot counts
    // too, so "a/.b" has its extension at 2 and an empty base.
    struct Case {
        const char* path;
        ptrdiff_t ext;  // offset of the dot, -1 for none
        const char* file;
        const char* base;
        const char* dir;
    } cases[] = {
        {"/x/y.txt", 4, "y.txt", "y", "/x/"},
        {"y", -1, "y", "y", ""},
        {"/x/", -1, "", "", "/x/"},
        {".odbc.ini", 5, ".odbc.ini", ".odbc", ""},
        {"dir.d/name", -1, "name", "name", "dir.d/"},
        {"a/b/file.tar.gz", 12, "file.tar.gz", "file.tar", "a/b/"},
        {"a/.b", 2, ".b", "", "a/"},
        {"/", -1, "", "", "/"},
        {"", -1, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(offset_of(c.path, ut_path_find_ext(c.path)), c.ext);
        char name[UT_NAME_SIZE];
        EXPECT_EQ(ut_path_file_name(c.path, name), name);
        EXPECT_STREQ(name, c.file);
        EXPECT_EQ(ut_path_base_name(c.path, name), name);
        EXPECT_STREQ(name, c.base);
        // The directory part is cut in place, so it needs a writable copy; the table's paths are
        // string literals.
        PathBuf p(c.path);
        EXPECT_EQ(ut_path_dir_part(p.get()), p.get());
        EXPECT_EQ(p.str(), c.dir);
    }
}

// The name is 300 letters plus ".ext", so the cut falls well before the dot and both routines give
// the same 254 bytes. The buffer is on the heap so that a write past UT_NAME_SIZE is noticed.
TEST_F(Path, NamePartIsCutTo254Bytes) {
    std::string longname(300, 'n');
    std::string path = "/dir/" + longname + ".ext";
    std::unique_ptr<char[]> name(new char[UT_NAME_SIZE]);
    ut_path_file_name(path.c_str(), name.get());
    EXPECT_EQ(std::string(name.get()), longname.substr(0, 254));
    ut_path_base_name(path.c_str(), name.get());
    EXPECT_EQ(std::string(name.get()), longname.substr(0, 254));
}

TEST_F(Path, Separators) {
    struct Case {
        const char* path;
        // In these rows styles 0 and 1 see only "/", while style 2 also takes "\" and ":". For
        // "c:\dir/x" the first separator is thus the slash at 6 under style 0, but the colon at 1
        // under style 2.
        int style;
        ptrdiff_t first;
        ptrdiff_t last;
        // One past the last separator, or 0 when there is none. For "/a/b/" that is 5, the
        // terminator, so the remaining name is empty.
        ptrdiff_t skip;
    } cases[] = {
        {"c:\\dir/x", 0, 6, 6, 7},
        {"c:\\dir/x", 1, 6, 6, 7},
        {"c:\\dir/x", 2, 1, 6, 7},
        {"c:\\dir\\x", 2, 1, 6, 7},
        {"c:\\dir\\x", 0, -1, -1, 0},
        {"plain", 2, -1, -1, 0},
        {"/a/b/", 0, 0, 4, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " style " << c.style);
        EXPECT_EQ(offset_of(c.path, ut_path_first_sep(c.path, c.style)), c.first);
        EXPECT_EQ(offset_of(c.path, ut_path_last_sep(c.path, c.style)), c.last);
        EXPECT_EQ(offset_of(c.path, ut_path_skip_dir(c.path, c.style)), c.skip);
    }
    // This variant takes no style and passes over the backslash at 1 to reach the slash at 3.
    EXPECT_EQ(offset_of("a\\b/c", ut_path_first_slash("a\\b/c")), 3);
    EXPECT_EQ(ut_path_first_slash("a\\b"), nullptr);
}

TEST_F(Path, StripAndAddSlash) {
    // A colon or backslash can be the first separator as well. In "c:/" the slash directly follows
    // the colon and stays; in "c:\x/" the slash at 4 is further on and goes. At most one slash is
    // removed, so "/a/b//" keeps its other one.
    struct Case {
        const char* path;
        const char* stripped;
        const char* added;
    } cases[] = {
        {"/", "/", "/"},
        {"/a/", "/a", "/a/"},
        {"/a", "/a", "/a/"},
        {"a/", "a/", "a/"},        // the first separator stays
        {"//", "//", "//"},        // a slash right after the first stays
        {"c:/", "c:/", "c:/"},
        {"c:\\x/", "c:\\x", "c:\\x/"},
        {"/a/b//", "/a/b/", "/a/b//"},
        {"a", "a", "a/"},
        {"", "", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PathBuf s(c.path);
        EXPECT_EQ(ut_path_strip_slash(s.get()), s.get());
        EXPECT_EQ(s.str(), c.stripped);
        PathBuf a(c.path);
        // The remaining room is counted down only when a slash is really written: "/a" leaves 9,
        // while "/a/" leaves 10.
        size_t room = 10;
        char* end = ut_path_add_slash(a.get(), &room);
        EXPECT_EQ(a.str(), c.added);
        EXPECT_EQ(end, a.get() + strlen(c.added));
        EXPECT_EQ(room, strlen(c.added) > strlen(c.path) ? 9u : 10u);
    }
    PathBuf none("x");
    ut_path_add_slash(none.get(), nullptr);
    EXPECT_EQ(none.str(), "x/");
    // The counter is unsigned, so taking one from zero would turn it into a huge amount of room
    // for the next append.
    size_t room = 0;  // never wraps below zero
    PathBuf empty_room("y");
    ut_path_add_slash(empty_room.get(), &room);
    EXPECT_EQ(room, 0u);
}

TEST_F(Path, FullBuffersAreNeverOverrun) {
    // 4093 bytes get a slash, 4094 do not.
    PathBuf a(std::string(4093, 'a'));
    // The returned pointer is the end of the text in both cases: 4093 bytes plus the slash end at
    // 4094, and the 4094-byte text is returned with its old end.
    EXPECT_EQ(ut_path_add_slash(a.get(), nullptr), a.get() + 4094);
    EXPECT_EQ(a.str().size(), 4094u);
    PathBuf b(std::string(4094, 'b'));
    EXPECT_EQ(ut_path_add_slash(b.get(), nullptr), b.get() + 4094);
    EXPECT_EQ(b.str().size(), 4094u);

    // A buffer with no terminator at all: every routine stays inside it.
    std::unique_ptr<char[]> raw(new char[UT_PATH_SIZE]);
    memset(raw.get(), 'r', UT_PATH_SIZE);
    raw[100] = '/';
    raw[200] = '.';
    char* p = raw.get();
    // With no NUL to find, the scan gives up after 4095 bytes and reports that point as the end.
    EXPECT_EQ(ut_path_add_slash(p, nullptr), p + 4095);
    EXPECT_EQ(ut_path_find_ext(p), p + 200);
    EXPECT_EQ(ut_path_last_sep(p, 2), p + 100);
    char name[UT_NAME_SIZE];
    ut_path_file_name(p, name);
    EXPECT_EQ(strlen(name), 254u);
    // Neither call has anything to change: the path does not end in a slash, and the dot at 200
    // already counts as an extension. The untouched last byte shows that no terminator was forced
    // in.
    ut_path_strip_slash(p);
    ut_path_add_ext(p, "txt");
    EXPECT_EQ(p[4095], 'r');
    // This has to come last among the calls on this buffer, because it writes the first NUL, right
    // after the slash at 100. Only then can the buffer be read as a string.
    ut_path_dir_part(p);
    EXPECT_EQ(std::string(p), std::string(100, 'r') + "/");

    // A slash as the very last byte of an unterminated buffer is beyond the
    // 4095 bytes a path can have, so the cut lands on the earlier one.
    memset(raw.get(), 'r', UT_PATH_SIZE);
    raw[10] = '/';
    raw[4095] = '/';
    ut_path_dir_part(p);
    EXPECT_EQ(std::string(p), std::string(10, 'r') + "/");
}

TEST_F(Path, Extensions) {
    // Adding leaves a name alone when it already has an extension, while setting replaces the last
    // one, and a null extension removes it. The dot in the given extension is optional.
    struct Case {
        const char* name;
        const char* ext;
        const char* added;
        const char* set;
    } cases[] = {
        {"name", "txt", "name.txt", "name.txt"},
        {"name", ".txt", "name.txt", "name.txt"},
        {"name.c", "txt", "name.c", "name.txt"},
        {"dir.d/name", "x", "dir.d/name.x", "dir.d/name.x"},
        {"name.c", nullptr, "name.c", "name"},
        {"name", nullptr, "name", "name"},
        {"a.b.c", "z", "a.b.c", "a.b.z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " + " << (c.ext ? c.ext : "(null)"));
        PathBuf a(c.name);
        ut_path_add_ext(a.get(), c.ext);
        EXPECT_EQ(a.str(), c.added);
        PathBuf s(c.name);
        ut_path_set_ext(s.get(), c.ext);
        EXPECT_EQ(s.str(), c.set);
    }
    // The name never grows past 4095 bytes.
    PathBuf full(std::string(4093, 'f'));
    ut_path_add_ext(full.get(), "txt");
    // 4093 bytes leave room for two more, so the extension is cut to ".t" instead of being
    // refused.
    EXPECT_EQ(full.str(), std::string(4093, 'f') + ".t");
    PathBuf fuller(std::string(4095, 'f'));
    // At 4095 bytes not even the dot fits, and the name stays as it was.
    ut_path_set_ext(fuller.get(), "txt");
    EXPECT_EQ(fuller.str(), std::string(4095, 'f'));
}

TEST_F(Path, NumberedNames) {
    PathBuf out;
    EXPECT_EQ(ut_path_numbered(out.get(), "log", 3), out.get());
    EXPECT_EQ(out.str(), "log.3");
    ut_path_numbered(out.get(), "dir/a.b", 1000);
    EXPECT_EQ(out.str(), "dir/a.b.1000");
    std::string longname(5000, 'L');
    ut_path_numbered(out.get(), longname.c_str(), 1000);
    // The name is shortened, not the number: ".1000" takes 5 of the 4095 bytes, which leaves 4090
    // for the name.
    EXPECT_EQ(out.str(), std::string(4090, 'L') + ".1000");
}

// The trailing byte of a two-byte character is never a separator, a dot or
// a path's last "/".
TEST_F(Path, TwoByteCharactersHideTheirTrailBytes) {
    // Under sjis and cp936 the byte 0x81 or 0x83 takes the next byte with it, even a "/", "." or
    // "\". So "dir\x81/" does not yet end in a slash and gains one, while "a/\x81/" has none to
    // strip. Under iso_1 the same bytes stand alone and the usual rules apply.
    struct Case {
        const char* charset;
        const char* file;       // ut_path_file_name of "ab/c\x81/d"
        ptrdiff_t ext;          // ut_path_find_ext of "f\x81.x"
        ptrdiff_t dos_last;     // ut_path_last_sep(style 2) of "a\x83\\b"
        const char* added;      // ut_path_add_slash of "dir\x81/"
        const char* stripped;   // ut_path_strip_slash of "a/\x81/"
        const char* dir;        // ut_path_dir_part of "x/y\x81/z"
    } cases[] = {
        {"sjis", "c\x81/d", -1, -1, "dir\x81//", "a/\x81/", "x/"},
        {"cp936", "c\x81/d", -1, -1, "dir\x81//", "a/\x81/", "x/"},
        {"iso_1", "d", 2, 2, "dir\x81/", "a/\x81", "x/y\x81/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        // Must run before the calls below, since the routines take the charset from the global
        // table and not from an argument.
        use_charset(c.charset);
        char name[UT_NAME_SIZE];
        ut_path_file_name("ab/c\x81/d", name);
        EXPECT_STREQ(name, c.file);
        const char* e = "f\x81.x";
        EXPECT_EQ(offset_of(e, ut_path_find_ext(e)), c.ext);
        const char* d = "a\x83\\b";
        EXPECT_EQ(offset_of(d, ut_path_last_sep(d, 2)), c.dos_last);
        PathBuf a("dir\x81/");
        ut_path_add_slash(a.get(), nullptr);
        EXPECT_EQ(a.str(), c.added);
        PathBuf s("a/\x81/");
        ut_path_strip_slash(s.get());
        EXPECT_EQ(s.str(), c.stripped);
        PathBuf p("x/y\x81/z");
        ut_path_dir_part(p.get());
        EXPECT_EQ(p.str(), c.dir);
    }
}

TEST_F(Path, LeadByteAtTheEndDoesNotStepPastTheTerminator) {
    use_charset("sjis");
    // The block is exactly "a/", the lead byte and the NUL. Stepping two bytes from the lead byte
    // at 2 would land at 4, outside the block, where AddressSanitizer can catch the next read.
    std::unique_ptr<char[]> text(new char[4]);
    memcpy(text.get(), "a/\x81", 4);
    char name[UT_NAME_SIZE];
    ut_path_file_name(text.get(), name);
    EXPECT_STREQ(name, "\x81");
    EXPECT_EQ(ut_path_find_ext(text.get()), nullptr);
    // Cutting a long name never splits a two-byte character.
    std::string path = "/" + std::string(253, 'n') + "\x81\x40" + "tail";
    // A plain cut at 254 bytes would keep 0x81 without its 0x40, so the name ends one byte
    // earlier, at 253.
    ut_path_file_name(path.c_str(), name);
    EXPECT_EQ(std::string(name), std::string(253, 'n'));
}

TEST_F(Path, FileReadable) {
    TempDir dir;
    write_file(dir.file("r"), "x");
    EXPECT_EQ(ut_file_readable(dir.file("r").c_str()), 1);
    EXPECT_EQ(ut_file_readable(dir.file("missing").c_str()), 0);
    EXPECT_EQ(ut_file_readable(nullptr), 0);
    // Root can read a file whatever its mode bits say, so the locked case only holds for other
    // users.
    if (geteuid() != 0) {
        write_file(dir.file("locked"), "x");
        ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
        EXPECT_EQ(ut_file_readable(dir.file("locked").c_str()), 0);
    }
}

TEST_F(Path, BackupWithOldName) {
    TempDir dir;
    std::string p = dir.file("log");
    write_file(p, "new");
    write_file(p + ".old", "stale");
    // A count of -1 moves the file to ".old" and replaces the copy already there.
    EXPECT_EQ(ut_file_backup(p.c_str(), -1), 1);
    EXPECT_FALSE(exists(p));
    EXPECT_EQ(testing_util::read_file(p + ".old"), "new");
    // Nothing left to move: the earlier copy survives the failed call.
    EXPECT_EQ(ut_file_backup(p.c_str(), -1), 0);
    EXPECT_EQ(testing_util::read_file(p + ".old"), "new");
}

TEST_F(Path, BackupToFirstFreeNumber) {
    TempDir dir;
    std::string p = dir.file("log");
    write_file(p, "now");
    write_file(p + ".1", "one");
    write_file(p + ".3", "three");
    // A count of 0 means no rotation: number 1 is taken, so the file goes to 2, and the 3 above
    // the gap does not matter.
    EXPECT_EQ(ut_file_backup(p.c_str(), 0), 1);
    EXPECT_EQ(testing_util::read_file(p + ".2"), "now");
    EXPECT_EQ(testing_util::read_file(p + ".1"), "one");
    EXPECT_FALSE(exists(p));

    // Keeping 3 with number 1 free: the gap is used, nothing rotates.
    ASSERT_EQ(unlink((p + ".1").c_str()), 0);
    write_file(p, "again");
    EXPECT_EQ(ut_file_backup(p.c_str(), 3), 1);
    EXPECT_EQ(testing_util::read_file(p + ".1"), "again");
    EXPECT_EQ(testing_util::read_file(p + ".2"), "now");
    EXPECT_EQ(testing_util::read_file(p + ".3"), "three");
}

TEST_F(Path, BackupWithEveryNumberTaken) {
    TempDir dir;
    std::string p = dir.file("log");
    for (int i = 1; i <= 1000; ++i) write_file(p + "." + std::to_string(i), std::to_string(i));
    write_file(p, "now");
    // Numbers stop at 1000. With all of them taken the call fails and leaves both the file and the
    // copies as they were, rather than overwriting one.
    EXPECT_EQ(ut_file_backup(p.c_str(), 0), 0);
    EXPECT_EQ(testing_util::read_file(p), "now");
    EXPECT_EQ(testing_util::read_file(p + ".1000"), "1000");
}

TEST_F(Path, BackupRotatesKeptCopies) {
    TempDir dir;
    std::string p = dir.file("log");
    write_file(p, "now");
    write_file(p + ".1", "one");
    write_file(p + ".2", "two");
    write_file(p + ".3", "three");
    // With 1 to 3 all taken, the content of number 1 is dropped, 2 moves to 1, 3 moves to 2 and
    // the file becomes 3. The highest number is therefore the newest copy.
    EXPECT_EQ(ut_file_backup(p.c_str(), 3), 1);
    EXPECT_FALSE(exists(p));
    EXPECT_EQ(testing_util::read_file(p + ".1"), "two");
    EXPECT_EQ(testing_util::read_file(p + ".2"), "three");
    EXPECT_EQ(testing_util::read_file(p + ".3"), "now");
    EXPECT_FALSE(exists(p + ".4"));

    // A missing file leaves the kept copies alone.
    EXPECT_EQ(ut_file_backup(p.c_str(), 3), 0);
    EXPECT_EQ(testing_util::read_file(p + ".1"), "two");
    EXPECT_EQ(ut_file_backup(p.c_str(), -1), 0);
    EXPECT_EQ(ut_file_backup(nullptr, 3), 0);

    // A shift that cannot be done (number 1 is a directory that cannot be
    // removed, so number 2 cannot take its place) reports failure.
    write_file(p, "later");
    ASSERT_EQ(unlink((p + ".1").c_str()), 0);
    // The directory keeps number 1 taken. Merely deleting the copy would leave a gap, which would
    // be filled without any shift.
    ASSERT_EQ(mkdir((p + ".1").c_str(), 0700), 0);
    write_file(p + ".1/inside", "x");
    EXPECT_EQ(ut_file_backup(p.c_str(), 3), 0);
    EXPECT_EQ(testing_util::read_file(p), "later");
}

TEST_F(Path, DiskSpace) {
    TempDir dir;
    uint64_t free_bytes = 0, total = 0;
    ASSERT_EQ(ut_disk_space(dir.path().c_str(), &free_bytes, &total), 1);
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    // Block counts are in units of f_frsize; f_bsize stands in when that field is zero.
    uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    EXPECT_EQ(total, (uint64_t)fs.f_blocks * unit);
    EXPECT_GT(total, 0u);
    // Free space can change between two calls, so it is only checked against the total and not for
    // an exact value.
    EXPECT_LE(free_bytes, total);

    // Recognisable values show that a failed call leaves both outputs untouched.
    uint64_t f = 111, t = 222;
    EXPECT_EQ(ut_disk_space(dir.file("missing/deeper").c_str(), &f, &t), 0);
    EXPECT_EQ(f, 111u);
    EXPECT_EQ(t, 222u);
    EXPECT_EQ(ut_disk_space(nullptr, &f, &t), 0);
}

TEST_F(Path, FindFileOnSearchPath) {
    TempDir dir;
    CwdGuard cwd;
    // A bare name is also looked for in the working directory, which is how "here" is found with
    // the variable unset. The result is then the full path, whereas "./here" comes back as
    // written.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("A").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("B").c_str(), 0700), 0);
    write_file(dir.file("B/tool"), "x");
    write_file(dir.file("A/both"), "x");
    write_file(dir.file("B/both"), "x");
    write_file(dir.file("here"), "x");
    const std::string A = dir.file("A"), B = dir.file("B");
    // Longer than a whole path buffer. Such an element is passed over and the search goes on with
    // the next one.
    const std::string over(5000, 'o');

    // Elements are tried in order, so "both" is found in whichever directory is listed first.
    // Quotes around an element are removed and a trailing slash is not doubled. The "proc" row
    // works because an empty element joined with "/" would give "/proc", which exists on Linux.
    struct Case {
        const char* file;
        std::optional<std::string> value;  // unset when empty
        std::string found;
    } cases[] = {
        {"tool", A + ":" + B, B + "/tool"},
        {"both", B + ":" + A, B + "/both"},
        {"tool", "\"" + B + "\"", B + "/tool"},
        {"tool", B + "/", B + "/tool"},
        {"tool", "::" + B, B + "/tool"},
        {"tool", over + ":" + B, B + "/tool"},
        {"tool", A, ""},
        {"tool", std::nullopt, ""},
        {"proc", "::", ""},  // an empty element does not mean the root
        {"here", std::nullopt, dir.path() + "/here"},
        {"./here", std::nullopt, "./here"},
        {"", B, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " in " << (c.value ? c.value->substr(0, 80) : "(unset)"));
        ScopedEnv env("ZRV_TEST_SEARCH", c.value ? c.value->c_str() : nullptr);
        // The old content shows that a failed search empties the output instead of leaving it
        // alone.
        PathBuf out("garbage");
        // A successful search must leave errno as it was, even after failed tries in earlier
        // directories. After a failed search its value is not checked.
        errno = 4321;
        int r = ut_find_file_on_path(c.file, "ZRV_TEST_SEARCH", out.get());
        EXPECT_EQ(out.str(), c.found);
        EXPECT_EQ(r, c.found.empty() ? 0 : 1);
        if (r == 1) {
            EXPECT_EQ(errno, 4321);
        }
    }
    std::string abs = dir.file("here");
    PathBuf out;
    // An absolute name needs no search, so an unset variable does not matter and the name is
    // returned as given.
    EXPECT_EQ(ut_find_file_on_path(abs.c_str(), "ZRV_TEST_SEARCH_UNSET", out.get()), 1);
    EXPECT_EQ(out.str(), abs);
}

TEST_F(Path, FindFileWithOverLongElements) {
    TempDir dir;
    write_file(dir.file("f"), "x");
    // An element of exactly 4095 bytes gets no slash and no room for the
    // name; one of 4094 gets the slash but still no room. Neither is tried
    // and neither overruns.
    std::string value = std::string(4095, 'd') + ":" + std::string(4094, 'e') + "/:" + dir.path();
    ScopedEnv env("ZRV_TEST_SEARCH", value.c_str());
    PathBuf out;
    // Finding the file in the third element shows that the two long ones are skipped without
    // ending the search.
    EXPECT_EQ(ut_find_file_on_path("f", "ZRV_TEST_SEARCH", out.get()), 1);
    EXPECT_EQ(out.str(), dir.file("f"));
}

// A relative element of the variable against a base folder: below it when
// one is given, skipped when it is empty, as it stands (the working
// directory's) without one; absolute elements are never touched.
TEST_F(Path, RelativeElementsBelowABase) {
    TempDir dir;
    CwdGuard cwd;
    // Parents come before their children, because mkdir creates one level at a time.
    for (const char* folder : {"base", "base/lib", "work", "work/lib", "abs"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
    write_file(dir.file("base/lib/f"), "x");
    write_file(dir.file("work/lib/f"), "x");
    write_file(dir.file("abs/f"), "x");
    // The working directory has its own lib/f, so a search that ignored the base would still
    // succeed; only the returned path tells the two apart.
    ASSERT_EQ(chdir(dir.file("work").c_str()), 0);
    const std::string base = dir.file("base");
    const std::string base_slash = base + "/";
    // 4090 bytes plus "/lib/f" make 4096, one more than a path can hold.
    const std::string over(4090, 'o');
    struct Case {
        const char* value;
        // Null and empty differ here: null leaves a relative element to the working directory,
        // while an empty base makes it be skipped. The pointers come from the strings above, which
        // must outlive the table.
        const char* base;
        std::string found;
    } cases[] = {
        {"lib", nullptr, "lib/f"},
        {"lib", base.c_str(), base + "/lib/f"},
        {"lib", base_slash.c_str(), base + "/lib/f"},
        {"\"lib\"", base.c_str(), base + "/lib/f"},
        {"lib", "", ""},
        {"nothere:lib", base.c_str(), base + "/lib/f"},
        {"lib", over.c_str(), ""},  // no room for the base and the element
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " below " << (c.base ? c.base : "(none)"));
        ScopedEnv env("ZRV_TEST_SEARCH", c.value);
        PathBuf out("garbage");
        EXPECT_EQ(ut_find_file_in_path_dirs("f", "ZRV_TEST_SEARCH", out.get(), c.base), c.found.empty() ? 0 : 1);
        EXPECT_EQ(out.str(), c.found);
    }
    const std::string absolute = dir.file("abs");
    ScopedEnv env("ZRV_TEST_SEARCH", absolute.c_str());
    PathBuf out;
    // The empty base rules out relative elements only, so the absolute one is still searched.
    EXPECT_EQ(ut_find_file_on_path("f", "ZRV_TEST_SEARCH", out.get(), ""), 1);
    EXPECT_EQ(out.str(), absolute + "/f");
}
