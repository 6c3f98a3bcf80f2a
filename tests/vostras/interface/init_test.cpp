// The tools library's start and stop through the real libvostra9.so, as a
// tool program calls them: the interface version, starts counted against
// stops, and a language resource file that is refused for its version or
// missing, whose built-in text reaches the error callback while the next
// start tries the load again. The missing file is seen by a copy of a small
// tool program run from a folder of its own: the resource search also looks
// beside the running program and its parent folder, where the build keeps
// the shipped file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_util.h"
#include "tests/vostras/callback_log.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

using vostras_test::CallbackLog;
using vostras_test::record_text;

namespace {

TEST(VostrasInterface, VersionIs9022) {
    EXPECT_EQ(VostrasVersion(), 9022);
    EXPECT_EQ(VostrasVersion(), VOSTRAS_INTERFACE_VERSION);
}

TEST(VostrasInterface, StartsAreCountedAgainstStops) {
    vostras_test::ToolResources resources;
    resources.write();
    CallbackLog log;
    const ToolInitParms parms = {record_text};
    EXPECT_EQ(VostrasInit(&parms), TOOL_OK);
    EXPECT_EQ(VostrasInit(&parms), TOOL_OK);
    EXPECT_EQ(VostrasFini(&parms), TOOL_OK);
    EXPECT_EQ(VostrasFini(nullptr), TOOL_OK);
    EXPECT_EQ(log.calls(), 0u);
    // Started again after the last stop: a fresh load, which now fails.
    resources.write(50);
    EXPECT_EQ(VostrasInit(&parms), VOSTRAS_INIT_RESOURCES_REFUSED);
    EXPECT_EQ(log.calls(), 1u);
}

TEST(VostrasInterface, ARefusedFileIsReportedAndTriedAgain) {
    vostras_test::ToolResources resources;
    resources.write(91);
    const ToolInitParms parms = {record_text};
    for (int attempt = 0; attempt < 2; ++attempt) {
        CallbackLog log;
        EXPECT_EQ(VostrasInit(&parms), VOSTRAS_INIT_RESOURCES_REFUSED);
        EXPECT_EQ(log.only(), "Language resource file (wexlgen9.res) version mismatch.");
    }
    EXPECT_EQ(VostrasInit(nullptr), VOSTRAS_INIT_RESOURCES_REFUSED);
    const ToolInitParms silent = {nullptr};
    EXPECT_EQ(VostrasInit(&silent), VOSTRAS_INIT_RESOURCES_REFUSED);

    resources.write();
    CallbackLog log;
    EXPECT_EQ(VostrasInit(&parms), TOOL_OK);
    EXPECT_EQ(log.calls(), 0u);
    EXPECT_EQ(VostrasFini(&parms), TOOL_OK);
}

// The probe copied into a folder of its own (place/bin), run with the search
// pointed at an install folder; its output lines.
std::string run_probe_copy(const std::string& install_dir, const testing_util::TempDir& place) {
    const std::string bin = place.path() + "/bin";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(std::string(ZRV_BIN_DIR) + "/vostras_init_probe", bin + "/probe",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string command = "cd " + place.path() + " && env -u LD_LIBRARY_PATH -u QERNA9 -u QERNA -u PALVEX " +
                                "-u QNLANG PATH=/usr/bin:/bin LC_ALL=C QNCHARSET=utf8 QNDIR=" + install_dir + " " +
                                bin + "/probe";
    return vostras_test::command_output(command);
}

std::string real(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(VostrasInterface, AMissingFileIsReported) {
    testing_util::TempDir empty_install;
    testing_util::TempDir place;
    // The file, and where it was looked for: the install folder QNDIR names
    // and the program's folders.
    EXPECT_EQ(run_probe_copy(empty_install.path(), place),
              "callback: Cannot find the language resource file (wexlgen9.res). Searched the working directory, "
              "PATH, LD_LIBRARY_PATH, " + empty_install.path() + ", " + real(place.path()) + "/bin and " +
                  real(place.path()) + ".\nresult 3\nversion 9022\n");
    // The same program finds a file in the install folder.
    vostras_test::write_language_file(empty_install.file("wexlgen9.res"), vostras_test::id_messages());
    EXPECT_EQ(run_probe_copy(empty_install.path(), place), "result 0\nversion 9022\n");
}

}  // namespace
