// The file searches, on real trees in temporary directories with every
// variable they read set per case: the product-file order, libraries that
// must not come from the working directory or PATH, long environment values,
// the data-source file, per-user and log places, and the class path.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/test_util.h"
#include "utils/ut_chartab.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/unix/ut_userdir.h"

using testing_util::ScopedEnv;
using testing_util::TempDir;

namespace fs = std::filesystem;

namespace {

// Every variable the searches read, unset for the test; a tree in a
// temporary directory whose "work" folder is the working directory.
class ProductFile : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"QNDIR", "QERNA9", "QERNA", "PALVEX", "PATH", "LD_LIBRARY_PATH", "HOME",
                                 "ODBCINI", "ODBC_INI", "ODBCHOME", "QNLOGDIR", "LC_ALL", "LC_MESSAGES",
                                 "LC_CTYPE", "LANG"}) {
            env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        }
        env_.push_back(std::make_unique<ScopedEnv>("QNCHARSET", "iso_1"));
        ut_char_table_reset(&ut_char_table);
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        fs::create_directories(at("work"));
        ASSERT_EQ(chdir(at("work").c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd_), 0);
        env_.clear();
        ut_char_table_reset(&ut_char_table);
    }

    std::string at(const std::string& rel) const { return tree_.path() + "/" + rel; }
    // Creates a file (and its folders) below the tree.
    std::string put(const std::string& rel) const {
        fs::create_directories(fs::path(at(rel)).parent_path());
        testing_util::write_file(at(rel), rel);
        return at(rel);
    }
    void set(const char* name, const std::string& value) {
        env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    }

    static std::string find(const char* name, int flags = 0) {
        std::vector<char> out(UT_PATH_SIZE, '#');
        size_t len = ut_find_product_file(name, out.data(), out.size(), flags);
        std::string s = out.data();
        EXPECT_EQ(len, s.size());
        return s;
    }

    TempDir tree_;
    char old_cwd_[UT_PATH_SIZE];
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

std::string passwd_home() {
    struct passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_dir : "";
}

}  // namespace

TEST_F(ProductFile, SearchOrder) {
    // Each case starts from an empty tree: the files to create, the variables
    // (pointing into the tree), the name looked for and where it must come
    // from. "=" marks a variable's value relative to the tree.
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::pair<const char*, std::string>> vars;
        const char* name;
        std::string found;  // relative to the tree; "./x" for the working dir
    } cases[] = {
        {"working dir beats install dir", {"work/f.dat", "inst/f.dat"}, {{"QNDIR", "inst"}}, "f.dat", "./f.dat"},
        {"working dir's res/", {"work/res/f.dat"}, {}, "f.dat", "./res/f.dat"},
        {"company dir", {"co/f.dat", "inst/f.dat"}, {{"PALVEX", "co"}, {"QNDIR", "inst"}}, "f.dat", "co/f.dat"},
        {"company dir's ../shared/", {"x/shared/f.dat", "x/co/keep"}, {{"PALVEX", "x/co"}}, "f.dat",
         "x/co/../shared/f.dat"},
        {"PATH before LD_LIBRARY_PATH",
         {"p/f.dat", "l/f.dat"},
         {{"PATH", "p"}, {"LD_LIBRARY_PATH", "l"}},
         "f.dat",
         "p/f.dat"},
        {"LD_LIBRARY_PATH before install", {"l/f.dat", "inst/f.dat"}, {{"LD_LIBRARY_PATH", "l"}, {"QNDIR", "inst"}}, "f.dat",
         "l/f.dat"},
        {"relative form on PATH", {"p/lib32/f.dat", "p/bin/keep"}, {{"PATH", "p/bin"}}, "f.dat", "p/bin/../lib32/f.dat"},
        {".sql under scripts/", {"inst/scripts/x.sql"}, {{"QNDIR", "inst"}}, "x.sql", "inst/scripts/x.sql"},
        {".uct under charsets/unicode/", {"inst/charsets/unicode/x.uct"}, {{"QNDIR", "inst"}}, "x.uct",
         "inst/charsets/unicode/x.uct"},
        {".jar under java/", {"inst/java/x.jar"}, {{"QNDIR", "inst"}}, "x.jar", "inst/java/x.jar"},
        {"extension compared exactly", {"inst/scripts/x.SQL"}, {{"QNDIR", "inst"}}, "x.SQL", "inst/scripts/x.SQL"},
        {"install dir itself", {"inst/x.dat"}, {{"QNDIR", "inst/"}}, "x.dat", "inst/x.dat"},
        {"install dir's res/", {"inst/res/x.dat"}, {{"QNDIR", "inst"}}, "x.dat", "inst/res/x.dat"},
        {"install dir's shared/", {"inst/shared/x.dat"}, {{"QNDIR", "inst"}}, "x.dat", "inst/shared/x.dat"},
        {"nothing beside the install dir", {"i/shared/x.dat", "i/inst/keep"}, {{"QNDIR", "i/inst"}}, "x.dat", ""},
        {"../shared/ below the install dir", {"inst/shared/x.sql", "inst/scripts/keep"}, {{"QNDIR", "inst"}},
         "x.sql", "inst/scripts/../shared/x.sql"},
        {"QNDIR before QERNA9", {"a/x", "b/x"}, {{"QNDIR", "a"}, {"QERNA9", "b"}}, "x", "a/x"},
        {"QERNA9 before QERNA", {"b/x", "c/x"}, {{"QERNA9", "b"}, {"QERNA", "c"}}, "x", "b/x"},
        {"QERNA last", {"c/x"}, {{"QERNA", "c"}}, "x", "c/x"},
        {"nowhere", {"elsewhere/x"}, {{"QNDIR", "inst"}, {"PATH", "p"}}, "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        std::vector<std::unique_ptr<ScopedEnv>> vars;
        for (const auto& f : c.files) {
            fs::create_directories(fs::path(tree.file(f)).parent_path());
            testing_util::write_file(tree.file(f), f);
        }
        fs::create_directories(tree.file("work"));
        ASSERT_EQ(chdir(tree.file("work").c_str()), 0);
        for (const auto& [name, value] : c.vars) vars.push_back(std::make_unique<ScopedEnv>(name, tree.file(value).c_str()));
        std::string want = c.found;
        if (!want.empty() && want.rfind("./", 0) != 0) want = tree.file(want);
        EXPECT_EQ(find(c.name), want);
        ASSERT_EQ(chdir(at("work").c_str()), 0);
    }
}

TEST_F(ProductFile, NotFromTheRootDirectory) {
    // "etc/passwd" lies below "/": started from there the working directory
    // is not searched, neither directly nor through relative names.
    set("PATH", at("empty"));
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(find("etc/passwd"), "");
    ASSERT_EQ(chdir(at("work").c_str()), 0);
    put("work/etc/passwd");
    EXPECT_EQ(find("etc/passwd"), "./etc/passwd");
}

TEST_F(ProductFile, LibrariesNeverComeFromTheWorkingDirectoryOrPath) {
    set("PATH", at("p"));
    struct Case {
        const char* name;
        int flags;
    } cases[] = {{"libx9.so", 0}, {"libx9.so.1", 0}, {"plugin.bin", UT_FIND_LIBRARY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = c.name;
        put("work/" + n);                 // planted in the working directory
        put("work/lib32/" + n);           // ... and below it
        put("p/" + n);                    // ... and on PATH
        put(n);                           // ... and in the working directory's parent
        EXPECT_EQ(find(c.name, c.flags), "");
        // LD_LIBRARY_PATH and the install directory still count, in order.
        const std::string inst = put("inst/" + n);
        ScopedEnv qndir("QNDIR", at("inst").c_str());
        EXPECT_EQ(find(c.name, c.flags), inst);
        const std::string ld = put("l/" + n);
        ScopedEnv ldpath("LD_LIBRARY_PATH", at("l").c_str());
        EXPECT_EQ(find(c.name, c.flags), ld);
    }
    // Without the flag any other name is still found where it was planted.
    put("work/plugin.dat");
    EXPECT_EQ(find("plugin.dat"), "./plugin.dat");
}

TEST_F(ProductFile, SharedLibraryNames) {
    struct Case {
        const char* name;
        int lib;
    } cases[] = {
        {"libz.so", 1}, {"libz.so.1", 1}, {"libz.so.1.2.13", 1}, {"/usr/lib/libz.so", 1}, {"a.so/b.txt", 0},
        {"libz.sox", 0}, {"zrv.cvf", 0},  {".so", 1},          {"so", 0},              {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ut_is_shared_library_name(c.name), c.lib) << c.name;
    EXPECT_EQ(ut_is_shared_library_name(nullptr), 0);
}

TEST_F(ProductFile, LongEnvironmentValuesAreTakenWhole) {
    // A directory whose path runs well past 149 characters, and a decoy at
    // the first 149 characters of it: a value cut there would name the decoy.
    const std::string dir = at(std::string(200, 'd'));
    const std::string cut = dir.substr(0, 149);
    fs::create_directories(dir);
    fs::create_directories(cut);
    testing_util::write_file(dir + "/f.dat", "real");
    testing_util::write_file(cut + "/f.dat", "decoy");
    set("QNDIR", dir);
    EXPECT_EQ(find("f.dat"), dir + "/f.dat");

    const std::string ini = at(std::string(200, 'i'));
    testing_util::write_file(ini, "real");
    testing_util::write_file(ini.substr(0, 149), "decoy");
    set("ODBCINI", ini);
    char out[UT_PATH_SIZE];
    EXPECT_EQ(ut_odbc_ini_path("x.ini", out, sizeof out, 1), ini.size());
    EXPECT_EQ(std::string(out), ini);
}

TEST_F(ProductFile, OverlongEnvironmentValuesCountAsUnset) {
    const std::string over = "/" + std::string(4095, 'x');  // 4096 characters
    put("b/x.dat");
    set("QNDIR", over);
    set("QERNA9", at("b"));
    EXPECT_EQ(find("x.dat"), at("b/x.dat"));
    char dir[UT_PATH_SIZE];
    EXPECT_EQ(ut_install_dir(dir, sizeof dir), at("b").size());

    set("PALVEX", over);
    EXPECT_EQ(ut_company_dir(dir, sizeof dir), 0u);
    EXPECT_STREQ(dir, "");
    const std::string exact = "/" + std::string(4094, 'y');  // 4095: still taken
    set("PALVEX", exact + "///");
    EXPECT_EQ(ut_company_dir(dir, sizeof dir), 0u);  // 4098 with the slashes
    set("PALVEX", exact);
    EXPECT_EQ(ut_company_dir(dir, sizeof dir), exact.size());
    EXPECT_EQ(ut_company_dir(dir, 100), 0u);  // does not fit: empty, never cut
    EXPECT_STREQ(dir, "");

    const std::string ini = put("i/odbc.ini");
    set("ODBCINI", over);
    set("ODBC_INI", ini);
    char out[UT_PATH_SIZE];
    EXPECT_EQ(ut_odbc_ini_path("x.ini", out, sizeof out, 0), ini.size());
    EXPECT_EQ(std::string(out), ini);
}

TEST_F(ProductFile, ResultThatDoesNotFitLeavesAnEmptyText) {
    const std::string f = put("inst/f.dat");
    set("QNDIR", at("inst"));
    char small[8];
    memset(small, '#', sizeof small);
    EXPECT_EQ(ut_find_product_file("f.dat", small, sizeof small), f.size());
    EXPECT_STREQ(small, "");
    char exact[UT_PATH_SIZE];
    EXPECT_EQ(ut_find_product_file("f.dat", exact, f.size() + 1), f.size());
    EXPECT_EQ(std::string(exact), f);
    EXPECT_EQ(ut_find_product_file("f.dat", nullptr, 0), f.size());
    EXPECT_EQ(ut_find_product_file("", exact, sizeof exact), 0u);
    EXPECT_EQ(ut_find_product_file(nullptr, exact, sizeof exact), 0u);
    EXPECT_STREQ(exact, "");
}

TEST_F(ProductFile, FindInDir) {
    put("d/a");
    put("d/tix/b");
    put("shared/c");
    char out[UT_PATH_SIZE];
    const std::string d = at("d");
    EXPECT_EQ(ut_find_in_dir("a", d.c_str(), out, sizeof out), d.size() + 2);
    EXPECT_EQ(std::string(out), d + "/a");
    EXPECT_EQ(ut_find_in_dir("a", (d + "/").c_str(), out, sizeof out), d.size() + 2);
    EXPECT_GT(ut_find_in_dir("b", d.c_str(), out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), d + "/tix/b");
    EXPECT_GT(ut_find_in_dir("c", d.c_str(), out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), d + "/../shared/c");
    EXPECT_EQ(ut_find_in_dir("a", "", out, sizeof out), 0u);
    EXPECT_EQ(ut_find_in_dir("a", nullptr, out, sizeof out), 0u);
    EXPECT_EQ(ut_find_in_dir("", d.c_str(), out, sizeof out), 0u);
    EXPECT_EQ(ut_find_in_dir("zz", d.c_str(), out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    // A directory too long for a path with the name finds nothing.
    const std::string huge(UT_PATH_SIZE, 'h');
    EXPECT_EQ(ut_find_in_dir("a", huge.c_str(), out, sizeof out), 0u);
}

TEST_F(ProductFile, DataSourceFile) {
    // The file name is one no real home directory holds.
    const char* file = "zrv-test-odbc.ini";
    const std::string missing = at("missing/odbc.ini");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::pair<const char*, std::string>> vars;  // "@" prefix: not below the tree
        int must_exist;
        std::string found;
    } cases[] = {
        {"ODBCINI", {"a.ini"}, {{"ODBCINI", "a.ini"}, {"ODBC_INI", "b.ini"}}, 1, "a.ini"},
        {"missing ODBCINI passed over", {"b.ini"}, {{"ODBCINI", "missing.ini"}, {"ODBC_INI", "b.ini"}}, 1, "b.ini"},
        {"missing ODBCINI taken without the flag", {"b.ini"}, {{"ODBCINI", "missing.ini"}, {"ODBC_INI", "b.ini"}}, 0,
         "missing.ini"},
        {"ODBCHOME", {"oh/zrv-test-odbc.ini"}, {{"ODBCHOME", "oh"}, {"HOME", "h"}}, 1, "oh/zrv-test-odbc.ini"},
        {"HOME", {"h/zrv-test-odbc.ini"}, {{"ODBCHOME", "oh"}, {"HOME", "h"}}, 1, "h/zrv-test-odbc.ini"},
        {"HOME without the flag", {}, {{"HOME", "h"}}, 0, "h/zrv-test-odbc.ini"},
        {"PATH last", {"p/zrv-test-odbc.ini"}, {{"HOME", "h"}, {"PATH", "p"}}, 1, "p/zrv-test-odbc.ini"},
        {"no PATH without the flag", {"p/zrv-test-odbc.ini"}, {{"ODBCHOME", "h"}, {"PATH", "p"}}, 0,
         "h/zrv-test-odbc.ini"},
        {"working dir through PATH", {"work/zrv-test-odbc.ini"}, {{"HOME", "h"}}, 1, "work/zrv-test-odbc.ini"},
        {"nothing", {}, {{"HOME", "h"}, {"PATH", "p"}}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tree;
        for (const auto& f : c.files) {
            fs::create_directories(fs::path(tree.file(f)).parent_path());
            testing_util::write_file(tree.file(f), f);
        }
        fs::create_directories(tree.file("work"));
        ASSERT_EQ(chdir(tree.file("work").c_str()), 0);
        std::vector<std::unique_ptr<ScopedEnv>> vars;
        for (const auto& [name, value] : c.vars) vars.push_back(std::make_unique<ScopedEnv>(name, tree.file(value).c_str()));
        char out[UT_PATH_SIZE];
        const std::string want = c.found.empty() ? "" : tree.file(c.found);
        EXPECT_EQ(ut_odbc_ini_path(file, out, sizeof out, c.must_exist), want.size());
        EXPECT_EQ(std::string(out), want);
        if (!c.must_exist) {
            EXPECT_EQ(ut_odbc_ini_write_path(file, out, sizeof out), want.size());
            EXPECT_EQ(std::string(out), want);
        }
        ASSERT_EQ(chdir(at("work").c_str()), 0);
    }
    // With nothing set the password file's home directory is the place.
    char out[UT_PATH_SIZE];
    ASSERT_FALSE(passwd_home().empty());
    EXPECT_GT(ut_odbc_ini_write_path(file, out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), passwd_home() + "/" + file);

    // ".odbc.ini" itself goes through this search from the product-file finder.
    const std::string ini = put("x/odbc-file");
    set("ODBCINI", ini);
    EXPECT_EQ(find(".odbc.ini"), ini);
}

TEST_F(ProductFile, UserAndLogPlaces) {
    char out[UT_PATH_SIZE];
    set("HOME", at("home"));
    EXPECT_GT(ut_user_file_path(".zrvsrv.ini", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), at("home") + "/.zrvsrv.ini");
    EXPECT_GT(ut_user_file_path("other.ini", out, sizeof out), 0u);
    EXPECT_STREQ(out, "other.ini");
    EXPECT_GT(ut_user_file_path(".odbc.ini", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), at("home") + "/.odbc.ini");

    EXPECT_GT(ut_log_file_path("zrv.log", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), at("home") + "/.zrv.log");
    set("QNLOGDIR", at("logs"));
    EXPECT_GT(ut_log_file_path("zrv.log", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), at("logs") + "/zrv.log");

    // Without HOME the password file's home directory stands in.
    set("HOME", std::string(5000, 'h'));  // too long: as if unset
    EXPECT_GT(ut_user_file_path(".zrvsrv.ini", out, sizeof out), 0u);
    std::string home = passwd_home();
    if (home == "/") home = "";
    EXPECT_EQ(std::string(out), home + "/.zrvsrv.ini");
}

TEST_F(ProductFile, HomeDirectory) {
    char out[UT_PATH_SIZE];
    struct Case {
        const char* home;
        const char* want;
    };
    std::string pw = passwd_home();
    if (!pw.empty() && pw.back() == '/') pw.pop_back();
    const Case cases[] = {{"/h/me", "/h/me"}, {"/h/me/", "/h/me"}, {"/", ""}, {"", pw.c_str()}};
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(ut_home_dir(out, sizeof out, 0), 1) << c.home;
        EXPECT_STREQ(out, c.want);
    }
    set("HOME", "/h/me");
    EXPECT_EQ(ut_home_dir(out, sizeof out, 1), 1);
    EXPECT_EQ(std::string(out), pw);
    EXPECT_EQ(ut_home_dir_from_passwd(out, sizeof out), 1);
    EXPECT_EQ(std::string(out), pw);
    EXPECT_EQ(ut_home_dir(out, 3, 0), 0);  // does not fit: empty
    EXPECT_STREQ(out, "");

    a_passwd_entry entry{};
    ASSERT_NE(ut_getpwuid((uint32_t)getuid(), &entry), nullptr);
    EXPECT_EQ(entry.uid, (uint32_t)getuid());
    EXPECT_STREQ(entry.home, passwd_home().c_str());
    EXPECT_NE(entry.name, nullptr);
    EXPECT_EQ(ut_getpwuid(0xFFFFFFF0u, &entry), nullptr);
    EXPECT_EQ(ut_getpwuid(0, nullptr), nullptr);
}

TEST_F(ProductFile, ClassPath) {
    const std::string jar = put("lib/app.jar");
    put("classes/Main.class");
    put("work/Local.class");
    const std::string cp = ":" + at("nothing") + "::" + at("classes") + ":" + jar;
    struct Case {
        const char* name;
        std::string search;
        std::string found;
    } cases[] = {
        {"Main.class", cp, at("classes/Main.class")},
        {"app.jar", cp, jar},                            // an element holding the name is the file
        {"MAIN.CLASS", cp, ""},                          // the file name itself is exact
        {"Local.class", cp, "Local.class"},              // the name itself, last
        {"Main.txt", cp, ""},                            // not a class-path kind of file
        {"Main.class", std::string(5000, 'z') + ":" + at("classes"), ""},  // a too-long element ends it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[UT_PATH_SIZE];
        EXPECT_EQ(ut_find_on_class_path(c.name, c.search.c_str(), out, sizeof out), c.found.size());
        EXPECT_EQ(std::string(out), c.found);
    }
    // Without a search path it is the product-file search.
    put("inst/Tool.CLS");
    set("QNDIR", at("inst"));
    char out[UT_PATH_SIZE];
    EXPECT_GT(ut_find_on_class_path("Tool.CLS", nullptr, out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), at("inst/Tool.CLS"));
}

TEST_F(ProductFile, SearchPathWithRelativeForms) {
    put("p/scripts/s.sql");
    put("q/s.sql");
    set("ZRV_TEST_DIRS", at("p") + ":" + at("q"));
    char out[UT_PATH_SIZE];
    // The plain name on every element comes before any relative form.
    EXPECT_GT(ut_find_on_search_path("s.sql", "ZRV_TEST_DIRS", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), at("q/s.sql"));
    std::filesystem::remove(at("q/s.sql"));
    EXPECT_GT(ut_find_on_search_path("s.sql", "ZRV_TEST_DIRS", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), at("p/scripts/s.sql"));
    EXPECT_EQ(ut_find_on_search_path("s.sql", "ZRV_TEST_UNSET_VAR", out, sizeof out), 0u);
}

// A relative entry of PATH or LD_LIBRARY_PATH means the folder it meant
// when this code was loaded (here, when the program started), wherever the
// program is when it searches: a folder it moved to, laid out with a lib/
// of its own, is never taken for it; the entry still leads where it led.
TEST_F(ProductFile, RelativeSearchPathEntriesMeanTheFolderOfTheLoad) {
    char loaded[UT_PATH_SIZE];
    ASSERT_GT(ut_load_work_dir(loaded, sizeof loaded), 0u);
    const std::string from_load = fs::relative(at("l"), loaded).string();
    ASSERT_NE(from_load.rfind("/", 0), 0u);
    put("work/lib/engine9");
    put("work/lib/libplanted9.so");
    put("work/lib/res/msg.res");
    put("l/engine9");
    for (const char* var : {"PATH", "LD_LIBRARY_PATH"}) {
        SCOPED_TRACE(var);
        ScopedEnv entry(var, "lib");
        EXPECT_EQ(find("engine9"), "");
        EXPECT_EQ(find("libplanted9.so"), "");
        EXPECT_EQ(find("msg.res"), "");
        ScopedEnv back(var, ("nothere:" + from_load).c_str());
        EXPECT_EQ(find("engine9"), std::string(loaded) + "/" + from_load + "/engine9");
    }
    // The data-source file's PATH step alike.
    put("work/lib/.odbc.ini");
    ScopedEnv entry("PATH", "lib");
    EXPECT_EQ(find(".odbc.ini").find("lib/.odbc.ini"), std::string::npos);
}

TEST_F(ProductFile, BesideTheRunningProgram) {
    // A copy of this test program in a tree of its own, run as a child: it
    // must find a file in its own directory, one under its parent's res/ and
    // one in its parent's shared/, but none beside its parent.
    fs::create_directories(at("app/bin"));
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::error_code ec;
    fs::create_hard_link(self, at("app/bin/prog"), ec);
    if (ec) fs::copy_file(self, at("app/bin/prog"));
    put("app/bin/beside.dat");
    put("app/res/above.dat");
    put("app/bin/libbeside.so");
    put("app/shared/inside.dat");
    put("shared/outside.dat");
    const std::string log = at("child.log");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(99);
        setenv("ZRV_TEST_PROGRAM_TREE", at("app").c_str(), 1);
        execl(at("app/bin/prog").c_str(), "prog", "--gtest_also_run_disabled_tests",
              "--gtest_filter=ProductFileChild.DISABLED_FindsBesideTheProgram", (char*)nullptr);
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = testing_util::read_file(log);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Runs only in the child of BesideTheRunningProgram.
TEST(ProductFileChild, DISABLED_FindsBesideTheProgram) {
    const char* tree = getenv("ZRV_TEST_PROGRAM_TREE");
    ASSERT_NE(tree, nullptr);
    const std::string app = tree;
    for (const char* name : {"QNDIR", "QERNA9", "QERNA", "PALVEX", "PATH", "LD_LIBRARY_PATH"}) unsetenv(name);
    ASSERT_EQ(chdir("/"), 0);
    char out[UT_PATH_SIZE];
    EXPECT_GT(ut_find_product_file("beside.dat", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), app + "/bin/beside.dat");
    EXPECT_GT(ut_find_product_file("above.dat", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), app + "/res/above.dat");
    // Libraries are found there too: the program's directory is not the
    // working directory.
    EXPECT_GT(ut_find_product_file("libbeside.so", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), app + "/bin/libbeside.so");
    // "../shared/" leads from bin/ into the tree, never from the tree out.
    EXPECT_GT(ut_find_product_file("inside.dat", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), app + "/bin/../shared/inside.dat");
    EXPECT_EQ(ut_find_product_file("outside.dat", out, sizeof out), 0u);
}

TEST(UserDir, MaxOpenFilesFollowsTheSystemLimit) {
    long want = sysconf(_SC_OPEN_MAX);
    EXPECT_EQ(ut_max_open_files(), want > 0 ? want : 256);
}
