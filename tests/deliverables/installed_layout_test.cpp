// The libraries in an installed layout of their own (<prefix>/lib beside
// <prefix>/res), loaded through links to them in another folder (as a
// system folder may hold them) by a program that lies elsewhere and runs
// from "/" with no product variable and a PATH of the system's folders only
// (programs/installed_probe.c): each library takes the folder its file lies
// in as its install, so the client, the driver and the tools start; with
// the message file moved away each says which file it looked for and
// where; with the file back each starts again in the same process.
// And a program that loads a library by a relative name and then moves
// into a folder laid out against it (programs/left_started.c): the
// library's install stays the folder it was loaded from.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_process.h"
#include "tests/support/test_util.h"

namespace fs = std::filesystem;

namespace {

// Lines of the text that start with the prefix.
std::string lines_starting(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out += line + "\n";
    return out;
}

// The sanitizers' settings of this process, as words for env.
std::string sanitizer_settings() {
    std::string words;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(name)) words += std::string(" ") + name + "='" + v + "'";
    return words;
}

// The names of the files opened in a folder since the watch began.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watching() const { return fd_ >= 0; }
    std::string opened() {
        std::string names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                names += std::string(e->len > 0 ? e->name : ".") + " ";
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

// The file at `to`: a hard link to `from` where the file system allows one.
void place(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
}

}  // namespace

TEST(InstalledLayout, FilesAreFoundBesideTheLibrariesAndNamedWhenMissing) {
    testing_util::TempDir tree;
    const std::string prefix = tree.file("zrv");
    const std::string lib = prefix + "/lib";
    fs::create_directories(lib);
    fs::create_directories(prefix + "/res");
    const std::string links = tree.file("links");
    fs::create_directories(links);
    for (const char* name : {"libhorvats9.so.1", "libtamso9.so.1", "libcardel9_n.so.1", "libvostra9.so.1"}) {
        fs::copy_file(std::string(ZRV_LIB_DIR) + "/" + name, lib + "/" + name);
        fs::create_symlink(lib + "/" + name, links + "/" + name);
    }
    const std::string res = prefix + "/res/wexlgen9.res";
    fs::copy_file(std::string(ZRV_BIN_DIR) + "/../res/wexlgen9.res", res);
    // The program in a folder of its own, nothing beside it or above it.
    fs::create_directories(tree.file("elsewhere"));
    const std::string probe = tree.file("elsewhere/installed_probe");
    fs::copy_file(std::string(ZRV_BIN_DIR) + "/installed_probe", probe);

    const std::string out = tree.file("probe.out");
    const std::string script = "cd / && exec env -i PATH=/usr/bin:/bin HOME=" + tree.path() +
                               " LANG=C QNCHARSET=utf8" + sanitizer_settings() + " \"$@\" >" + out + " 2>&1";
    const auto run = wire::run_program("/bin/sh", {"-c", script, "sh", probe, links, res}, false, 60000);
    const std::string text = testing_util::read_file(out);
    ASSERT_EQ(run.exit_status, 0) << text;

    // With the file in place, and again once it is back.
    for (const char* round : {"1 ", "3 "}) {
        SCOPED_TRACE(round);
        EXPECT_EQ(lines_starting(text, round),
                  std::string(round) + "client: 0\n" + round + "driver: env 0 dbc 0\n" + round + "tools 0\n");
    }
    // Without it, every library names the file and the folders searched,
    // its own among them; the driver's environment is made and its
    // connection refused with the reason, as a driver manager shows it.
    const std::string missing = "Cannot find the language resource file (wexlgen9.res). Searched ";
    const std::string places = ", " + fs::canonical(lib).string() + ", " + fs::canonical(prefix).string() + ", ";
    const std::string second = lines_starting(text, "2 ");
    EXPECT_NE(second.find("2 client: -740 WW024: " + missing), std::string::npos) << second;
    EXPECT_NE(second.find("2 driver: env 0 dbc -1: HY000 [Palvex][ODBC Driver]" + missing), std::string::npos)
        << second;
    EXPECT_NE(second.find("2 tools: " + missing), std::string::npos) << second;
    size_t named = 0;
    for (size_t at = second.find(places); at != std::string::npos; at = second.find(places, at + 1)) ++named;
    EXPECT_EQ(named, 3u) << second;
}

namespace relative_load {
namespace {

// An install laid out for a program that loads a library by a relative
// name (dlopen("lib/...") under the relative LD_LIBRARY_PATH entry "lib")
// from the install's folder and may move into a folder laid out against it
// before it starts the library, as a server or a job runner does. The
// install: the libraries with the message file in lib/, the engine (a link
// to the build's, which finds its own libraries) in bin/. The folder it
// moves to holds, in lib/, links named as the libraries and as the engine
// program into a folder of someone else's, which holds a message file and
// an engine program that leaves a mark when it runs; its bin/, sub/ and the
// folder itself hold links to that engine too. The task library is not
// linked there: the engine, started from that folder, would load it
// through the relative LD_LIBRARY_PATH entry it inherits, which is the
// system loader's doing, not the install's.
class MovedInstall {
public:
    MovedInstall() {
        const char* const libraries[] = {"libhorvats9.so.1", "libtamso9.so.1", "libcardel9_n.so.1",
                                         "libvostra9.so.1"};
        fs::create_directories(app_ + "/lib");
        fs::create_directories(app_ + "/bin");
        for (const char* name : libraries) place(std::string(ZRV_LIB_DIR) + "/" + name, app_ + "/lib/" + name);
        fs::copy_file(std::string(ZRV_BIN_DIR) + "/../res/wexlgen9.res", app_ + "/lib/wexlgen9.res");
        fs::create_symlink(std::string(ZRV_BIN_DIR) + "/fenro9", app_ + "/bin/fenro9");

        fs::create_directories(theirs_);
        fs::copy_file(std::string(ZRV_BIN_DIR) + "/../res/wexlgen9.res", theirs_ + "/wexlgen9.res");
        testing_util::write_file(theirs_ + "/fenro9", "#!/bin/sh\ntouch '" + mark_ + "'\nexit 1\n");
        chmod((theirs_ + "/fenro9").c_str(), 0755);
        for (const char* sub : {"/lib", "/bin", "/sub"}) fs::create_directories(moved_ + sub);
        for (const char* name : libraries) {
            if (std::string(name) == "libhorvats9.so.1") continue;
            testing_util::write_file(theirs_ + "/" + name, "not a library");
            fs::create_symlink(theirs_ + "/" + name, moved_ + "/lib/" + name);
        }
        for (const char* at : {"/lib/fenro9", "/bin/fenro9", "/sub/fenro9", "/fenro9"})
            fs::create_symlink(theirs_ + "/fenro9", moved_ + at);
        fs::create_directories(tree_.file("ipc"));
    }
    const std::string& theirs() const { return theirs_; }
    const std::string& mark() const { return mark_; }

    // One run of the program with the library, started as `start` names
    // it, connecting with DBF= and auto-start under `path` (no product
    // variable), staying or moving: its exit status, and its output.
    int run(const char* library, const char* start, bool moves, const std::string& path, std::string* output) {
        const std::string name = std::string(start) + (moves ? "_moved" : "_stayed") + std::to_string(++runs_);
        // Each run starts an engine of its own (named after its database),
        // which stops with the program's connection.
        const std::string connection = "UID=DBA;PWD=sql;DBF=" + tree_.file(name + ".db") +
                                       ";DBS=-zr-create -x sharedmemory -zr-parent-pid " + std::to_string(getpid());
        const std::string out = tree_.file("left_started.out");
        const std::string script = "cd '" + app_ + "' && exec env -i PATH='" + path + "' HOME=" + tree_.path() +
                                   " QNTMP=" + tree_.file("ipc") + " LANG=C QNCHARSET=utf8 LD_LIBRARY_PATH=lib" +
                                   sanitizer_settings() + " \"$@\" >'" + out + "' 2>&1";
        std::vector<std::string> args = {"-c", script, "sh", std::string(ZRV_BIN_DIR) + "/left_started",
                                         std::string("lib/") + library, start, "return", connection};
        if (moves) args.push_back(moved_);
        const auto r = wire::run_program("/bin/sh", args, false, 60000);
        *output = testing_util::read_file(out);
        return r.exit_status;
    }

private:
    testing_util::TempDir tree_;
    const std::string app_ = tree_.file("app");
    const std::string theirs_ = tree_.file("theirs");
    const std::string moved_ = tree_.file("moved");
    const std::string mark_ = tree_.file("their engine ran");
    int runs_ = 0;
};

struct Deliverable {
    const char* library;
    const char* start;
};
constexpr Deliverable kDeliverables[] = {
    {"libtamso9.so.1", "client"},
    {"libcardel9_n.so.1", "driver"},
    {"libvostra9.so.1", "tools"},
};

// The install taken from a library's own file is the folder it was loaded
// from, even when it was loaded by a name relative to the working directory
// (the loader keeps that name) and the program moves before it starts the
// library. Each library (the client under the tools through the relative
// entry, which the engine search walks before the install) starts and
// connects with no engine on PATH: it must take the message file and the
// engine of its own install, whether the program stays or moves, and never
// open a file of the other folder.
TEST(RelativeLoad, TheInstallIsWhereTheLibraryWasLoadedWhereverTheProgramGoes) {
    MovedInstall install;
    OpenWatch watch(install.theirs());
    ASSERT_TRUE(watch.watching());
    for (const Deliverable& d : kDeliverables) {
        for (const bool moves : {false, true}) {
            SCOPED_TRACE(std::string(d.start) + (moves ? " moved" : " stayed"));
            std::string output;
            EXPECT_EQ(install.run(d.library, d.start, moves, "/usr/bin:/bin", &output), 7) << output;
            EXPECT_FALSE(fs::exists(install.mark()));
            EXPECT_EQ(watch.opened(), "");
            fs::remove(install.mark());
        }
    }
}

// The engine the start finds on PATH is found as the product-file search
// takes PATH: a relative entry below the folder the library was loaded
// in, an empty one not at all. Whatever PATH holds, the program that moved
// starts an engine of its install (its bin/ through the entry "bin", else
// the one the install search finds), never one of the folder it moved to.
class RelativePath : public ::testing::TestWithParam<Deliverable> {};

TEST_P(RelativePath, NoEntryRunsAnEngineOfTheFolderTheProgramMovedTo) {
    const char* const paths[] = {
        "bin", "./bin", "sub", ".", "", ":", "::",
        "bin:/usr/bin:/bin", "./bin:/usr/bin:/bin", "sub:/usr/bin:/bin", ".:/usr/bin:/bin", "./sub:.",
        ":/usr/bin:/bin", "/usr/bin:/bin:", "/usr/bin::/bin", "/usr/bin:/bin:sub", "/usr/bin:/bin:.",
        "sub/../bin:/usr/bin", "lib", "./lib:./bin", "bin/:sub/",
    };
    MovedInstall install;
    OpenWatch watch(install.theirs());
    ASSERT_TRUE(watch.watching());
    for (const char* path : paths) {
        SCOPED_TRACE(std::string("PATH=") + path);
        std::string output;
        EXPECT_EQ(install.run(GetParam().library, GetParam().start, true, path, &output), 7) << output;
        EXPECT_FALSE(fs::exists(install.mark()));
        EXPECT_EQ(watch.opened(), "");
        fs::remove(install.mark());
    }
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, RelativePath, ::testing::ValuesIn(kDeliverables),
                         [](const ::testing::TestParamInfo<Deliverable>& info) {
                             return std::string(info.param.start);
                         });

}  // namespace
}  // namespace relative_load
