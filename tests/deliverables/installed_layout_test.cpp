// The libraries in an installed layout of their own (<prefix>/lib beside
// <prefix>/res), loaded through links to them in another folder (as a
// system folder may hold them) by a program that lies elsewhere and runs
// from "/" with no product variable and a PATH of the system's folders only
// (programs/installed_probe.c): each library takes the folder its file lies
// in as its install, so the client, the driver and the tools start; with
// the message file moved away each says which file it looked for and
// where; with the file back each starts again in the same process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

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
    std::string sanitizers;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(name)) sanitizers += std::string(" ") + name + "='" + v + "'";
    const std::string script = "cd / && exec env -i PATH=/usr/bin:/bin HOME=" + tree.path() +
                               " LANG=C QNCHARSET=utf8" + sanitizers + " \"$@\" >" + out + " 2>&1";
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
