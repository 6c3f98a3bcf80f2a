// DBSynchronizeLog through the real libvostra9.so, as a tool program in C
// calls it: a block of every boundary version, each exactly as long as its
// version carries, with the driver's preset result. What a caller sees of
// the upgrade: the echo of its vectors by version, the start event from
// 8021 on, the banner, the sleep callback installed and its block otherwise
// untouched; a newer block refused with no banner; the driver's first
// refusal of each block.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/vostras/command_output.h"
#include "tests/vostras/sync_entry/sync_rig.h"

namespace sync_test {
namespace {

const uint16_t kVersions[] = {7001, 7005, 7009, 7010, 7019, 7020, 7021, 7999, 8000, 8001, 8019, 8020,
                              8021, 8022, 8029, 8030, 8031, 8999, 9000, 9001, 9009, 9010, 9011, 9012,
                              9019, 9020, 9021, 9022, 9023};

std::string message(const std::string& text) { return "message: " + text + "\n"; }

std::string expected_run(uint16_t version) {
    std::string out = "block " + std::to_string(version) + "\n" + message(id_text(8964));
    if (version > 9022) {
        out += "error: " + id_text(5521, {std::to_string(version)}) + "\nresult 1\n";
    } else {
        // The caller's verbose bit echoes from 7010 on; its second vector
        // is honoured from 8030 on.
        if (version > 7009) {
            out += message(id_text(8958, {"1", "-c"})) + message(id_text(8958, {"2", std::string(15, '*')}));
            if (version >= 8030) {
                out += message(id_text(8958, {"3", "-ek"})) + message(id_text(8958, {"4", "***"}));
            }
        }
        out += message(id_text(9433) + id_text(9408) + kSyncVersionText) + message("") + message(id_text(5002)) +
               message(id_text(5003)) + message("");
        if (version >= 8021) out += "event 100 length 4 value 0\n";
        // The driver's run: the probe's scan range with the old block's
        // publication array (7010 to 9021) makes three groups, which it
        // refuses; otherwise the connection string finds no server. The
        // final line goes to the progress callbacks blocks from 7010 on carry.
        if (version >= 7010 && version < 9022)
            out += "error: " + id_text(13846, {"-hir", "-n ... -n ... ..."}) + "\n";
        else
            out += message(id_text(8914)) + "error: " + id_text(10295, {"-100"}) + "\n";
        if (version >= 7010) out += "progress: " + id_text(8961) + "\nposition 0 100\nposition 100 0\n";
        out += "result 1\n";
    }
    return out + "sleep installed 1 answers 1\ncaller unchanged 1\n";
}

TEST(SyncLibrary, EveryBoundaryVersionFromAProgramInC) {
    vostras_test::ToolResources resources;
    resources.write();
    std::string command = "env -u LD_LIBRARY_PATH QNDIR=" + resources.install_dir() + " " + ZRV_BIN_DIR +
                          "/vostras_sync_probe";
    std::string expected;
    for (const uint16_t v : kVersions) {
        command += " " + std::to_string(v) + ":" + std::to_string(SyncParmsCarriedSize(v));
        expected += expected_run(v);
    }
    expected += "sizeof SyncParms " + std::to_string(sizeof(SyncParms)) + " at " +
                std::to_string(offsetof(SyncParms, scan_extra_2)) + "\n";
    expected += "sizeof SyncExtFnValue " + std::to_string(sizeof(SyncExtFnValue)) + " at " +
                std::to_string(offsetof(SyncExtFnValue, type)) + "\n";
    EXPECT_EQ(vostras_test::command_output(command + " 2>&1"), expected);
}

}  // namespace
}  // namespace sync_test
