// Long values read on in pieces, from a real fenro9 behind a damaging proxy
// (tests/support/damaging_proxy.h) that damages each get-data for the rest
// of a value: NULL, an empty piece, a piece that goes on without its full
// length, the piece that ends the value a byte short or a byte long, no
// piece, or the first piece that goes on said to end the value (its reply's
// value length agreeing). A text and a binary value longer than the data
// unload's first piece, and a pair past the indicator's reach. Each unload
// writes every value whole and exact, or fails at the damaged piece (10907,
// or the link's failure for a reply that contradicts itself) with the data
// file holding no byte that is not the value's (the proxy closes everything
// after 50 damaged answers, so a client that asks on and on is bounded).
// A server that cuts every piece in half, the rest said to come, gives the
// values whole. Run after run in one process.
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

// `n` bytes of a pattern that repeats only every 251, as hexadecimal in
// the case given.
std::string hex_bytes(size_t n, bool upper) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        char b[3];
        snprintf(b, sizeof b, upper ? "%02X" : "%02x", static_cast<unsigned>(i % 251));
        out += b;
    }
    return out;
}

// `n` letters that differ from one piece to the next.
std::string letters(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return out;
}

// A failure reported at a value: 10907 naming it, or the link's failure
// for a reply that contradicts itself.
bool refused_at_a_value(const std::string& report) {
    const bool bad_value = report.rfind("ID " + std::to_string(UNLOAD_MSG_BAD_LONG_VALUE) + ": ", 0) == 0 &&
                           report.find("|TABLEDATA") != std::string::npos;
    return bad_value || report.rfind("ID " + std::to_string(TOOL_MSG_SQL_ERROR) + ": ", 0) == 0;
}

class LongValues : public unload_test::UnloadTest {};

TEST_F(LongValues, DamagedPiecesFailTheUnloadAtThePiece) {
    start();
    sql("CREATE TABLE t (k INT PRIMARY KEY, v LONG VARCHAR, b LONG BINARY)");
    sql("INSERT INTO t VALUES (1, '" + letters(2000) + "', x'" + hex_bytes(1500, false) + "')");
    sql("INSERT INTO t VALUES (2, '" + letters(100000) + "', x'" + hex_bytes(100000, false) + "')");
    const std::string whole = "'1','" + letters(2000) + "',0x" + hex_bytes(1500, true) + "\n'2','" +
                              letters(100000) + "',0x" + hex_bytes(100000, true) + "\n";
    using D = DamagingProxy::Damage;
    const struct Case {
        const char* what;
        D damage;
    } cases[] = {
        {"undamaged", D::none},           {"null piece", D::null_piece},   {"empty piece", D::empty_piece},
        {"no more to come", D::no_more_to_come}, {"short piece", D::short_piece}, {"long piece", D::long_piece},
        {"no piece", D::no_piece},         {"claimed end", D::claimed_end},
        {"halved pieces", D::halved_piece},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DamagingProxy proxy(server().port(), c.damage, c.damage == D::halved_piece ? 0 : 50);
        const std::string through = "UID=DBA;PWD=sql;ENG=" + server().name() + ";" + esqltest::links(proxy.port());
        const std::string script = sandbox_.dir().file("long" + std::to_string(++n) + ".sql");
        const std::string data = sandbox_.dir().file("long" + std::to_string(n) + "_data");
        UnloadParms block = unload_test::unload_block(through, script, data);
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        const int result = DBUnload(&block);
        const std::vector<std::string> r = reports();
        EXPECT_FALSE(proxy.saw_compressed());
        EXPECT_GE(proxy.get_data_requests(), 1);
        const std::string written = data_files(data);
        // A server may cut its pieces short: nothing is damaged then.
        if (c.damage == D::none || c.damage == D::halved_piece) {
            EXPECT_EQ(result, TOOL_OK);
        }
        if (result == TOOL_OK) {
            // A value read whole and exact, whatever a piece claimed.
            EXPECT_EQ(r, std::vector<std::string>{});
            EXPECT_TRUE(written == whole) << written.size() << " bytes for " << whole.size();
            continue;
        }
        // The first damaged answer ends the table: reported, and nothing of
        // a value past what came whole is made up.
        EXPECT_EQ(result, TOOL_FAILED);
        EXPECT_EQ(proxy.damaged(), 1);
        ASSERT_FALSE(r.empty());
        EXPECT_TRUE(refused_at_a_value(r[0])) << ::testing::PrintToString(r);
        EXPECT_LT(written.size(), whole.size());
        EXPECT_EQ(whole.compare(0, written.size(), written), 0) << written.substr(0, 600);
    }
}

// A value too long for the fetch to tell its length (past the indicator's
// 32767) goes on past the block the fetch filled: an empty piece right
// there is no end of it, and the unload fails at it instead of writing the
// value cut.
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
    EXPECT_TRUE(refused_at_a_value(r[0])) << ::testing::PrintToString(r);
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
