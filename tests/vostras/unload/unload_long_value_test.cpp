// Long values read on in pieces, from a real fenro9 behind a damaging proxy
// (tests/support/damaging_proxy.h) that answers each get-data for the rest
// of a value with NULL, or with an empty piece: a text and a binary value
// longer than the data unload's first piece. Each damage fails the unload
// with 10907 after one get-data, and the data file holds no byte that is
// not the value's (the proxy closes everything after 50 damaged answers,
// so a client that asks on and on is bounded). Undamaged, the same unload
// writes both values whole. Run after run in one process.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_message_ids.h"

namespace long_value_test {
namespace {

using wire::DamagingProxy;

// The data files of a folder, read whole and joined.
std::string data_files(const std::string& folder) {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out += testing_util::read_file(e.path());
    return out;
}

class LongValues : public unload_test::UnloadTest {};

TEST_F(LongValues, DamagedPiecesFailTheUnload) {
    start();
    const std::string text(2000, 'a');
    std::string hex, hex_upper;
    for (int i = 0; i < 1500; ++i) {
        char b[3];
        snprintf(b, sizeof b, "%02x", i % 251);
        hex += b;
        snprintf(b, sizeof b, "%02X", i % 251);
        hex_upper += b;
    }
    sql("CREATE TABLE t (k INT PRIMARY KEY, v LONG VARCHAR, b LONG BINARY)");
    sql("INSERT INTO t VALUES (1, '" + text + "', x'" + hex + "')");
    const std::string whole = "'1','" + text + "',0x" + hex_upper + "\n";
    struct Case {
        const char* what;
        DamagingProxy::Damage damage;
        int result;
    };
    int n = 0;
    for (const Case& c : {Case{"undamaged", DamagingProxy::Damage::none, TOOL_OK},
                          Case{"null piece", DamagingProxy::Damage::null_piece, TOOL_FAILED},
                          Case{"empty piece", DamagingProxy::Damage::empty_piece, TOOL_FAILED}}) {
        SCOPED_TRACE(c.what);
        const DamagingProxy proxy(server().port(), c.damage, 50);
        const std::string through = "UID=DBA;PWD=sql;ENG=" + server().name() + ";" + esqltest::links(proxy.port());
        const std::string script = sandbox_.dir().file("long" + std::to_string(++n) + ".sql");
        const std::string data = sandbox_.dir().file("long" + std::to_string(n) + "_data");
        UnloadParms block = unload_test::unload_block(through, script, data);
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        EXPECT_EQ(DBUnload(&block), c.result);
        const std::vector<std::string> r = reports();
        EXPECT_FALSE(proxy.saw_compressed());
        const std::string written = data_files(data);
        if (c.damage == DamagingProxy::Damage::none) {
            EXPECT_EQ(r, std::vector<std::string>{});
            EXPECT_EQ(written, whole);
            EXPECT_EQ(proxy.damaged(), 0);
            EXPECT_GE(proxy.get_data_requests(), 1);
            continue;
        }
        // One damaged answer ends the table: reported, and nothing of the
        // value past its first piece is made up.
        EXPECT_EQ(proxy.get_data_requests(), 1);
        EXPECT_EQ(proxy.damaged(), 1);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].rfind("ID " + std::to_string(UNLOAD_MSG_BAD_LONG_VALUE) + ": 2|TABLEDATA", 0), 0u)
            << ::testing::PrintToString(r);
        EXPECT_LT(written.size(), whole.size());
        EXPECT_EQ(whole.compare(0, written.size(), written), 0) << written.substr(0, 600);
    }
}

// A value too long for the fetch to tell its length (past the indicator's
// 32767) goes on past the block the fetch filled: an empty piece right
// there is no end of it, and the unload fails with 10907 instead of writing
// the value cut.
TEST_F(LongValues, AValueOfUntoldLengthDoesNotEndAtItsFirstBlock) {
    start();
    const std::string text(40000, 'q');
    sql("CREATE TABLE t (k INT PRIMARY KEY, v LONG VARCHAR)");
    sql("INSERT INTO t VALUES (1, '" + text + "')");
    const DamagingProxy proxy(server().port(), DamagingProxy::Damage::empty_piece, 50);
    const std::string through = "UID=DBA;PWD=sql;ENG=" + server().name() + ";" + esqltest::links(proxy.port());
    const std::string script = sandbox_.dir().file("untold.sql");
    const std::string data = sandbox_.dir().file("untold_data");
    UnloadParms block = unload_test::unload_block(through, script, data);
    block.unload_type = DB_UNLOAD_DATA_ONLY;
    EXPECT_EQ(DBUnload(&block), TOOL_FAILED);
    const std::vector<std::string> r = reports();
    EXPECT_EQ(proxy.damaged(), 1);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].rfind("ID " + std::to_string(UNLOAD_MSG_BAD_LONG_VALUE) + ": 2|TABLEDATA", 0), 0u)
        << ::testing::PrintToString(r);
    const std::string whole = "'1','" + text + "'\n";
    const std::string written = data_files(data);
    EXPECT_LT(written.size(), whole.size());
    EXPECT_EQ(whole.compare(0, written.size(), written), 0) << written.substr(0, 600);
}

// A rebuild's copy sends a value longer than its batch piece through a
// connection variable, piece by piece from the source: a NULL piece ends
// it (10907) instead of putting the last piece again and again.
TEST_F(LongValues, RebuildCopyStopsOnANullPiece) {
    start();
    const std::string table = "CREATE TABLE t (k INT PRIMARY KEY, v LONG VARCHAR)";
    sql(table);
    sql("INSERT INTO t VALUES (1, '" + std::string(30000, 'b') + "')");
    const std::string target = scriptrun_rig::fresh_database(server(), sandbox_.dir(), "copy_dst");
    scriptrun_rig::run_all(target, {table});
    const DamagingProxy proxy(server().port(), DamagingProxy::Damage::null_piece, 50);
    const std::string through = "UID=DBA;PWD=sql;ENG=" + server().name() + ";" + esqltest::links(proxy.port());
    UnloadParms block = unload_test::unload_block(through, "", "");
    block.reload_file_name = nullptr;
    block.data_directory = nullptr;
    block.unload_type = DB_UNLOAD_DATA_ONLY;
    block.reload_connection_string = target.c_str();
    EXPECT_EQ(DBUnload(&block), TOOL_FAILED);
    const std::vector<std::string> r = reports();
    EXPECT_EQ(proxy.damaged(), 1);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].rfind("ID " + std::to_string(UNLOAD_MSG_BAD_LONG_VALUE) + ": 2|TABLEDATA", 0), 0u)
        << ::testing::PrintToString(r);
}

}  // namespace
}  // namespace long_value_test
