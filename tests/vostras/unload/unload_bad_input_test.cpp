// Blocks with null and empty texts in each field, paths of 4095 and 5000
// bytes, and table-list names empty or a lone ".", each handed to DBUnload
// through the real libvostra9.so: a message and a result every time, never
// a crash or a hang, and a script only when the result is 0.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/vostras/command_output.h"
#include "tests/vostras/unload/unload_rig.h"
#include "vostras/unload/unload_context.h"

namespace unload_test {
namespace {

// Runs DBUnload in a separate probe process, once per table row, and judges each run by the text
// it prints and by whether a reload script appears. The fixture turns a row's fields, type and
// options into a shell command and returns the probe's output. The test then looks there for the
// result line and the first error line. The rows share one server, one fields file and one script
// path, so start() must come before the first probe.
class UnloadBadInput : public UnloadTest {
protected:
    // One block of version 9022 with the fields set: the probe's output.
    std::string probe(const std::string& fields, int type, int options, const std::string& flags = "-") {
        const std::string block = "9022:" + std::to_string(UnloadParmsCarriedSize(9022)) + ":" + data_ + ":" +
                                  std::to_string(type) + ":" + std::to_string(options) + ":" + flags;
        // The fields go through a file because a row can hold line feeds and thousands of bytes.
        // The quoted "$(cat ...)" hands them over without word splitting, though the shell drops
        // trailing line feeds.
        testing_util::write_file(fields_file_, fields);
        const std::string command = "env -u LD_LIBRARY_PATH UNLOAD_SCRIPT='" + script_ + "' UNLOAD_FIELDS=\"$(cat '" +
                                    fields_file_ + "')\" QNDIR=" + resources_.install_dir() + " " + ZRV_BIN_DIR +
                                    "/vostras_unload_probe '" + server().dba() + "' '" + block + "' 2>&1";
        const std::string out = vostras_test::command_output(command);
        // Without the marker, find gives npos and substr keeps the whole output, so a probe that
        // stops early still shows all it printed.
        return out.substr(0, out.find("sizeof UnloadParms"));
    }
    std::string data_ = sandbox_.dir().file("data");
    std::string script_ = sandbox_.dir().file("reload.sql");
    std::string fields_file_ = sandbox_.dir().file("fields.txt");
};

// True for an empty file too; any stat failure counts as absent.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(UnloadBadInput, NullEmptyAndLongTexts) {
    start();
    const std::string dir = sandbox_.dir().path() + "/";
    // The padding makes the whole path exactly 4095 bytes: a dir of 20 bytes gets 4075 letters.
    // The subtraction is unsigned, so dir must be shorter than that.
    const std::string path4095 = dir + std::string(4095 - dir.size(), 'p');
    const std::string path5000 = dir + std::string(5000 - dir.size(), 'p');
    // In fields, a bare name stands for null, "name=" for an empty text, and a line feed separates
    // entries.
    const struct {
        const char* name;
        std::string fields;
        int type, options;
        int result;
        // -1 asks for an error line but leaves its id open.
        int message;  // the first error's id; 0: no error line
    } cases[] = {
        {"connection string null", "connection_string", 2, 0, 1, -1},
        {"connection string empty", "connection_string=", 2, 0, 1, -1},
        {"data directory null, data", "data_directory", 0, 0, 255, 5500},
        {"data directory empty, data", "data_directory=", 0, 0, 255, 5500},
        {"data directory null, no data", "data_directory", 2, 0, 0, 0},
        {"data directory of 4095 bytes", "data_directory=" + path4095, 0, 0, 3, 5381},
        {"data directory of 5000 bytes", "data_directory=" + path5000, 0, 0, 3, 5381},
        {"reload file null", "reload_file_name", 2, 0, 1, 5526},
        {"reload file empty", "reload_file_name=", 2, 0, 1, 5526},
        {"reload file of 4095 bytes", "reload_file_name=" + path4095, 2, 0, 1, 5526},
        {"reload file of 5000 bytes", "reload_file_name=" + path5000, 2, 0, 1, 5526},
        {"server directory null", "server_directory", 2, 0, 0, 0},
        {"server directory empty", "server_directory=", 2, DB_UNLOAD_SERVER_SIDE, 0, 0},
        {"server directory of 5000 bytes", "server_directory=" + path5000, 2, 0, 0, 0},
        {"reload connection empty", "reload_connection_string=", 2, 0, 1, -1},
        {"new database file empty", "new_database_file=", 2, 0, 1, 5451},
        {"new log, key and algorithm empty", "new_log_name=\nencryption_key=\nencryption_algorithm=", 2, 0, 0, 0},
        {"sync site empty", "sync_site_name=", 2, 0, 0, 0},
        {"table list: an empty name", "table=", 2, DB_UNLOAD_TABLES_INCLUDE, 0, 0},
        {"table list: a lone dot", "table=.", 2, DB_UNLOAD_TABLES_INCLUDE, 0, 0},
        {"table list: a null name", "table", 2, DB_UNLOAD_TABLES_INCLUDE, 0, 0},
        {"table list excluded: empty and dot", "table=\ntable=.", 0, DB_UNLOAD_TABLES_EXCLUDE, 0, 0},
    };
    // The script of an earlier successful row must be gone before the next probe, or it would pass
    // for that row's own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(script_.c_str());
        const std::string out = probe(c.fields, c.type, c.options);
        // The line feed keeps an expected 25 from matching "result 255".
        EXPECT_NE(out.find("result " + std::to_string(c.result) + "\n"), std::string::npos) << out;
        const size_t error_at = out.find("error: ");
        if (c.message == 0) {
            EXPECT_EQ(error_at, std::string::npos) << out;
        } else {
            // This must stop the test, since compare at npos would throw.
            ASSERT_NE(error_at, std::string::npos) << out;
            if (c.message > 0) {
                EXPECT_EQ(out.compare(error_at, 7 + id_text(c.message).size(), "error: " + id_text(c.message)), 0)
                    << out;
            }
        }
        // rfind at position 0 is a starts-with test: rows that set reload_file_name must leave
        // script_ absent whatever their result.
        const bool script_expected = c.result == 0 && c.fields.rfind("reload_file_name", 0) != 0;
        EXPECT_EQ(exists(script_), script_expected) << out;
    }
}

}  // namespace
}  // namespace unload_test
