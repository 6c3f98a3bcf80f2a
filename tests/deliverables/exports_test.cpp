// Each deliverable's dynamic symbol table holds its interface and nothing
// else, and each prints its version line at load when asked to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/odbc/odbc_interface.h"
#include "tests/support/test_util.h"

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

std::set<std::string> defined_dynamic_symbols(const std::string& file) {
    std::set<std::string> names;
    std::istringstream in(run("nm -D --defined-only " + file));
    std::string addr, type, name;
    while (in >> addr >> type >> name) names.insert(name);
    return names;
}

std::set<std::string> version_script_names(const std::string& map) {
    std::set<std::string> names;
    std::istringstream in(testing_util::read_file(map));
    std::string line;
    bool global = false;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line.rfind("global:", 0) == 0) { global = true; continue; }
        if (line.rfind("local:", 0) == 0) { global = false; continue; }
        if (global && line.back() == ';') names.insert(line.substr(0, line.size() - 1));
    }
    return names;
}

struct Deliverable {
    const char* file;
    const char* map;
    int loads;  // deliverables one load brings in, itself included
};

const Deliverable kLibraries[] = {
    {"libhorvats9.so", "tasks/libhorvats9.map", 1},
    {"libtamso9.so", "esql/libtamso9.map", 2},
    {"libcardel9_n.so", "odbc/libcardel9_n.map", 2},
    // The front loads the driver it picks (libcardel9_r.so, as every glibc
    // process counts as threaded), which brings the task library.
    {"libcardel9.so", "odbcfront/libcardel9.map", 3},
    {"libvostra9.so", "vostras/libvostra9.map", 3},
};

}  // namespace

TEST(Deliverables, ExportExactlyTheirInterface) {
    for (const auto& d : kLibraries) {
        SCOPED_TRACE(d.file);
        auto exported = defined_dynamic_symbols(std::string(ZRV_LIB_DIR) + "/" + d.file);
        auto wanted = version_script_names(std::string(ZRV_SOURCE_DIR) + "/" + d.map);
        EXPECT_EQ(exported, wanted);
    }
}

// The driver exports the ODBC interface, its 75 functions and two setup
// entry points, no more and no fewer; so does the front, which forwards
// the same calls to it.
// A static object with a destructor is torn down by exit() before the
// loader runs the libraries' unload work, which may still use it: no
// deliverable registers one (nor asks for anything to run at exit).
TEST(Deliverables, RegisterNothingThatExitRunsBeforeTheirUnload) {
    std::vector<std::string> files;
    for (const auto& d : kLibraries) files.push_back(std::string(ZRV_LIB_DIR) + "/" + d.file);
    files.push_back(std::string(ZRV_LIB_DIR) + "/libcardel9_r.so");
    files.push_back(std::string(ZRV_BIN_DIR) + "/fenro9");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::istringstream in(run("nm -D --undefined-only " + file));
        std::string word, names;
        while (in >> word) names += " " + word;
        ASSERT_NE(names.find("dlopen"), std::string::npos) << "nm read no symbols";
        for (const char* registrar : {"__cxa_atexit", "__cxa_thread_atexit", "atexit", "on_exit"})
            EXPECT_EQ(names.find(std::string(" ") + registrar), std::string::npos) << registrar;
    }
}

TEST(Deliverables, TheDriverAndItsFrontExportTheOdbcInterface) {
    std::set<std::string> interface;
    for (const odbc_interface::Function& f : odbc_interface::kFunctions) interface.insert(f.name);
    for (const char* name : odbc_interface::kSetupEntryPoints) interface.insert(name);
    ASSERT_EQ(interface.size(), 77u);
    for (const char* file : {"libcardel9_n.so", "libcardel9.so"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(defined_dynamic_symbols(std::string(ZRV_LIB_DIR) + "/" + file), interface);
    }
    for (const char* map : {"odbc/libcardel9_n.map", "odbcfront/libcardel9.map"}) {
        SCOPED_TRACE(map);
        EXPECT_EQ(version_script_names(std::string(ZRV_SOURCE_DIR) + "/" + map), interface);
    }
}

// The front is loaded into driver managers of every kind before it has
// picked a driver: at run time it may need the C library and the loader
// and nothing else (no C++ runtime, no library of ours). The sanitizer
// runtimes of a sanitized build are the build's, not the front's.
TEST(Deliverables, TheFrontNeedsOnlyTheCLibraryAndTheLoader) {
    const std::string front = std::string(ZRV_LIB_DIR) + "/libcardel9.so";
    std::istringstream dynamic(run("readelf -dW " + front + " 2>&1"));
    const std::string mark = "Shared library: [";
    std::set<std::string> needed;
    for (std::string line; std::getline(dynamic, line);) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const size_t at = line.find(mark);
        ASSERT_NE(at, std::string::npos) << line;
        const size_t end = line.find(']', at);
        ASSERT_NE(end, std::string::npos) << line;
        needed.insert(line.substr(at + mark.size(), end - at - mark.size()));
    }
    EXPECT_EQ(needed.count("libc.so.6"), 1u) << "no NEEDED entries read from " << front;
    const std::set<std::string> allowed = {"libc.so.6", "libdl.so.2", "ld-linux-x86-64.so.2"};
    for (const std::string& name : needed) {
        if (name.rfind("libasan.so.", 0) == 0 || name.rfind("libubsan.so.", 0) == 0) continue;
        EXPECT_EQ(allowed.count(name), 1u) << "the front needs " << name;
    }
}

TEST(Deliverables, LauncherExportsOnlyItsVersionBlock) {
    auto exported = defined_dynamic_symbols(std::string(ZRV_BIN_DIR) + "/fenro9");
    std::set<std::string> ours;
    for (const auto& s : exported)
        if (s.find("DBVersion") != std::string::npos || s.rfind("ut_", 0) == 0) ours.insert(s);
    EXPECT_EQ(ours, std::set<std::string>{"__DBVersionInfo_fenro9"});
}

TEST(Deliverables, VersionLineOnlyWhenAsked) {
    for (const auto& d : kLibraries) {
        SCOPED_TRACE(d.file);
        std::string lib = std::string(ZRV_LIB_DIR) + "/" + d.file;
        std::string load = std::string(ZRV_BIN_DIR) + "/zrv_dlopen " + lib;
        // An empty value counts as set; every deliverable the load brings in
        // prints its own line.
        std::istringstream shown(run("QERNA_VERSION_INFO= " + load));
        std::string line;
        int lines = 0;
        while (std::getline(shown, line)) {
            EXPECT_EQ(line.rfind("UNAME=", 0), 0u) << line;
            ++lines;
        }
        EXPECT_EQ(lines, d.loads);
        EXPECT_EQ(run("env -u QERNA_VERSION_INFO " + load), "");
    }
}

TEST(Deliverables, VersionBlockNamesTheModule) {
    for (const auto& d : kLibraries) {
        std::string lib = std::string(ZRV_LIB_DIR) + "/" + d.file;
        std::string want = std::string("@@==Version==@1@MODULE=") + d.file + ".1";
        EXPECT_NE(run("strings -a " + lib).find(want), std::string::npos) << d.file;
    }
}

TEST(Launcher, HandsOverTheCommandLineAndResult) {
    std::string prog = std::string(ZRV_BIN_DIR) + "/fenro9";
    EXPECT_EQ(run("env -u ZRV_PRINT_VERSION_ON_SHUTDOWN " + prog + " -zr-exit 0"), "");
    EXPECT_EQ(run("ZRV_PRINT_VERSION_ON_SHUTDOWN= " + prog), "");
    EXPECT_EQ(run("ZRV_PRINT_VERSION_ON_SHUTDOWN=0 " + prog), "Version: 151129664\n");
    int status = system((prog + " -zr-exit 7 >/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
