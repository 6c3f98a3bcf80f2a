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

// The install taken from a library's own file is the folder it was loaded
// from, even when it was loaded by a name relative to the working directory
// (the loader keeps that name) and the program moves before it starts the
// library, as a server or a job runner does. The folder it moves to is laid
// out against it: its lib/ holds links named as the libraries and as the
// engine program into a folder of someone else's, which holds a message
// file and an engine program that leaves a mark when it runs. Each library
// is loaded by dlopen("lib/...") under a relative LD_LIBRARY_PATH entry
// ("lib", which the engine search walks before the install); the client
// under the tools through that entry. Each starts and connects with DBF=
// and auto-start, with no product variable and no engine on PATH: it must
// take the message file and the engine of its own install, whether the
// program stays or moves, and never open a file of the other folder.
TEST(RelativeLoad, TheInstallIsWhereTheLibraryWasLoadedWhereverTheProgramGoes) {
    testing_util::TempDir tree;
    const char* const libraries[] = {"libhorvats9.so.1", "libtamso9.so.1", "libcardel9_n.so.1", "libvostra9.so.1"};
    // The install: the libraries with the message file in lib/, the engine
    // (a link to the build's, which finds its own libraries) in bin/.
    const std::string app = tree.file("app");
    fs::create_directories(app + "/lib");
    fs::create_directories(app + "/bin");
    for (const char* name : libraries) place(std::string(ZRV_LIB_DIR) + "/" + name, app + "/lib/" + name);
    fs::copy_file(std::string(ZRV_BIN_DIR) + "/../res/wexlgen9.res", app + "/lib/wexlgen9.res");
    fs::create_symlink(std::string(ZRV_BIN_DIR) + "/fenro9", app + "/bin/fenro9");

    // The other folder, and the folder laid out against the install. The
    // task library is not linked there: the engine, started from that
    // folder, would load it through the relative LD_LIBRARY_PATH entry it
    // inherits, which is the system loader's doing, not the install's.
    const std::string theirs = tree.file("theirs");
    const std::string mark = tree.file("their engine ran");
    fs::create_directories(theirs);
    fs::copy_file(std::string(ZRV_BIN_DIR) + "/../res/wexlgen9.res", theirs + "/wexlgen9.res");
    testing_util::write_file(theirs + "/fenro9", "#!/bin/sh\ntouch '" + mark + "'\nexit 1\n");
    ASSERT_EQ(chmod((theirs + "/fenro9").c_str(), 0755), 0);
    const std::string moved = tree.file("moved");
    fs::create_directories(moved + "/lib");
    for (const char* name : libraries) {
        if (std::string(name) == "libhorvats9.so.1") continue;
        testing_util::write_file(theirs + "/" + name, "not a library");
        fs::create_symlink(theirs + "/" + name, moved + "/lib/" + name);
    }
    fs::create_symlink(theirs + "/fenro9", moved + "/lib/fenro9");
    fs::create_directories(tree.file("ipc"));
    OpenWatch watch(theirs);
    ASSERT_TRUE(watch.watching());

    const struct {
        const char* library;
        const char* start;
    } deliverables[] = {
        {"libtamso9.so.1", "client"},
        {"libcardel9_n.so.1", "driver"},
        {"libvostra9.so.1", "tools"},
    };
    const std::string out = tree.file("left_started.out");
    for (const auto& d : deliverables) {
        for (const bool moves : {false, true}) {
            const std::string name = std::string(d.start) + (moves ? "_moved" : "_stayed");
            SCOPED_TRACE(name);
            // Each run starts an engine of its own (named after its
            // database), which stops with the program's connection.
            const std::string connection = "UID=DBA;PWD=sql;DBF=" + tree.file(name + ".db") +
                                           ";DBS=-zr-create -x sharedmemory -zr-parent-pid " +
                                           std::to_string(getpid());
            const std::string script = "cd '" + app + "' && exec env -i PATH=/usr/bin:/bin HOME=" + tree.path() +
                                       " QNTMP=" + tree.file("ipc") + " LANG=C QNCHARSET=utf8 LD_LIBRARY_PATH=lib" +
                                       sanitizer_settings() + " \"$@\" >'" + out + "' 2>&1";
            std::vector<std::string> args = {"-c", script, "sh", std::string(ZRV_BIN_DIR) + "/left_started",
                                             std::string("lib/") + d.library, d.start, "return", connection};
            if (moves) args.push_back(moved);
            const auto run = wire::run_program("/bin/sh", args, false, 60000);
            EXPECT_EQ(run.exit_status, 7) << testing_util::read_file(out);
            EXPECT_FALSE(fs::exists(mark));
            EXPECT_EQ(watch.opened(), "");
            fs::remove(mark);
        }
    }
}
