// A rebuild's copy of values longer than its batch piece, which go to the
// target through a connection variable piece by piece, from a real fenro9
// behind the damaging proxy (tests/support/damaging_proxy.h): every get-data
// answered as the server sent it, with a piece cut at the variable's length
// that says it goes on, with the server's last piece made as long as the
// variable and said to go on, with an empty piece, with NULL, with a piece
// that goes on without its full length, with the last piece a byte short or
// a byte long, with no piece, or with the first piece read on said to end
// the value and the reply's value length agreeing with it. A value's length
// bounds its pieces: the row's below the indicator's reach, past it what
// the first piece read on says is left, and a length only a piece told is
// confirmed by asking once more where it ends. A damaged piece fails the
// copy at that piece (10907, or the link's failure where the reply
// contradicts itself); nothing of the row reaches the target, and the
// target's variable never held more than the value. Undamaged, or with
// every piece cut in half and the rest said to come (a shape a server may
// choose), the value arrives whole. Texts and binary values, each in a
// table of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"
#include "tests/support/db_dump.h"
#include "tests/vostras/unload/scriptrun_rig.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_message_ids.h"

namespace rebuild_long_value_bound_test {
namespace {

using wire::DamagingProxy;

// The bytes of the value the fetch brings, and of each piece read on.
constexpr size_t kFetchedPiece = 24574;
constexpr size_t kPiece = 24576;

struct Column {
    const char* type;
    size_t size;
};

// A value of `size` bytes whose pieces all differ from one another, as a
// literal of the column's type.
std::string literal(const Column& column) {
    static const char kDigits[] = "0123456789ABCDEF";
    const bool binary = std::string(column.type) == "LONG BINARY";
    std::string text = binary ? "x'" : "'";
    for (size_t i = 0; i < column.size; ++i) {
        if (binary) {
            text += kDigits[(i % 251) >> 4];
            text += kDigits[(i % 251) & 15];
        } else {
            text += static_cast<char>('a' + i % 26);
        }
    }
    return text + "'";
}

class LongValueBound : public unload_test::UnloadTest {
protected:
    struct Copy {
        int result;
        std::vector<std::string> reports;
        int requests, damaged;
        std::vector<std::string> stored;  // the target's cells
        size_t largest;                   // the most the target's variable held
    };

    // A fresh source holding the value in row 1, the cells it stores, and
    // a fresh target with the table, emptied before each copy (a server
    // runs only so many databases).
    struct Source {
        std::string name, target, file;
        std::vector<std::string> whole;
    };
    Source source(const Column& column) {
        Source out;
        const std::string table = std::string("CREATE TABLE t (k INT PRIMARY KEY, v ") + column.type + ")";
        out.name = "bsrc" + std::to_string(++databases_);
        std::string file;
        const std::string connection = scriptrun_rig::fresh_database(server(), sandbox_.dir(), out.name, &file);
        scriptrun_rig::run_all(connection, {table, "INSERT INTO t VALUES (1, " + literal(column) + ")"});
        out.whole = cells(file);
        out.target =
            scriptrun_rig::fresh_database(server(), sandbox_.dir(), "bound" + std::to_string(++databases_), &out.file);
        scriptrun_rig::run_all(out.target, {table});
        return out;
    }

    // The rebuild's data copy from the source through the proxy into its
    // target, emptied first.
    Copy copy(const Source& source, DamagingProxy::Damage damage) {
        {
            esqltest::ConnectedClient client(source.target);
            client.run_any_rows("DELETE FROM t");
            client.commit();
        }
        const size_t mark = server().process().log_lines().size();
        const DamagingProxy proxy(server().port(), damage, damage == DamagingProxy::Damage::halved_piece ? 0 : 50);
        const std::string through =
            "UID=DBA;PWD=sql;ENG=" + server().name() + ";DBN=" + source.name + ";" + esqltest::links(proxy.port());
        UnloadParms block = unload_test::unload_block(through, "", "");
        block.reload_file_name = nullptr;
        block.data_directory = nullptr;
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        block.reload_connection_string = source.target.c_str();
        Copy c{};
        c.result = DBUnload(&block);
        c.reports = reports();
        EXPECT_FALSE(proxy.saw_compressed());
        c.requests = proxy.get_data_requests();
        c.damaged = proxy.damaged();
        c.stored = cells(source.file);
        // The stand-in logs a variable's size after each append.
        const std::vector<std::string> lines = server().process().log_lines();
        for (size_t i = mark; i < lines.size(); ++i) {
            const size_t at = lines[i].find(" size=");
            if (lines[i].find("variable append") != std::string::npos && at != std::string::npos)
                c.largest = std::max<size_t>(c.largest, std::stoul(lines[i].substr(at + 6)));
        }
        return c;
    }

    // A failed copy: 10907 for column 2 first, or the link's failure for a
    // reply that contradicts itself; nothing stored.
    static void expect_refused(const Copy& c) {
        EXPECT_EQ(c.result, TOOL_FAILED);
        EXPECT_FALSE(c.reports.empty());
        if (!c.reports.empty()) {
            const bool bad_value =
                c.reports[0].rfind("ID " + std::to_string(UNLOAD_MSG_BAD_LONG_VALUE) + ": 2|TABLEDATA", 0) == 0;
            const bool link = c.reports[0].rfind("ID " + std::to_string(TOOL_MSG_SQL_ERROR) + ": ", 0) == 0;
            EXPECT_TRUE(bad_value || link) << ::testing::PrintToString(c.reports);
        }
        EXPECT_EQ(c.stored, std::vector<std::string>{}) << "a row of a value not read whole was stored";
    }

    // The copy as the oracle allows: the value whole after `requests`
    // get-data (-1: as many as the server's pieces take) when `failing` is
    // 0, else a refusal at get-data `failing`, the one damaged.
    static void judge(const Copy& r, size_t size, const std::vector<std::string>& whole, int requests, int failing) {
        EXPECT_LE(r.largest, size);
        if (failing == 0) {
            EXPECT_EQ(r.result, TOOL_OK);
            EXPECT_EQ(r.reports, std::vector<std::string>{});
            if (requests >= 0) {
                EXPECT_EQ(r.requests, requests);
            }
            EXPECT_EQ(r.stored, whole);
            return;
        }
        EXPECT_EQ(r.requests, failing);
        expect_refused(r);
    }

    static std::vector<std::string> cells(const std::string& file) {
        return db_dump::StoredCells(wire::database_store(file), "SELECT k, v FROM t ORDER BY k");
    }

    int databases_ = 0;
};

TEST_F(LongValueBound, APieceBeyondTheRowsLengthOrAnEndShortOfItFailsTheCopy) {
    start();
    using D = DamagingProxy::Damage;
    struct Case {
        const char* what;
        D damage;
        bool damaged;  // the one get-data's piece has what the damage needs
    };
    // The one piece read on ends the value: it has no full length to lose
    // and is not the first that goes on.
    const Case cases[] = {
        {"undamaged", D::none, false},        {"cut piece", D::cut_piece, true},
        {"empty piece", D::empty_piece, true}, {"null piece", D::null_piece, true},
        {"short piece", D::short_piece, true}, {"long piece", D::long_piece, true},
        {"no piece", D::no_piece, true},       {"no more to come", D::no_more_to_come, false},
        {"claimed end", D::claimed_end, false},
    };
    // 30000 bytes: past one batch piece, within the indicator's reach.
    for (const Column& column : {Column{"LONG VARCHAR", 30000}, Column{"LONG BINARY", 30000}}) {
        const Source from = source(column);
        ASSERT_EQ(from.whole.size(), 2u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(column.type) + ", " + c.what);
            const Copy r = copy(from, c.damage);
            // The fetched piece and one get-data make the whole value.
            EXPECT_EQ(r.damaged, c.damaged ? 1 : 0);
            judge(r, column.size, from.whole, 1, c.damaged ? 1 : 0);
        }
        // A server that cuts each piece in half: asked on until whole.
        SCOPED_TRACE(std::string(column.type) + ", halved pieces");
        judge(copy(from, D::halved_piece), column.size, from.whole, -1, 0);
    }
}

// Around the indicator's reach (the length of a value of 32765 bytes or
// more is past it), each value arrives whole through one get-data, and one
// more where only that piece told the value's end.
TEST_F(LongValueBound, ValuesAtTheIndicatorsReachArriveWhole) {
    start();
    for (const size_t size : {size_t{32764}, size_t{32765}, size_t{32766}}) {
        SCOPED_TRACE(size);
        const Source from = source(Column{"LONG VARCHAR", size});
        const Copy r = copy(from, DamagingProxy::Damage::none);
        EXPECT_EQ(r.result, TOOL_OK);
        EXPECT_EQ(r.reports, std::vector<std::string>{});
        EXPECT_EQ(r.requests, size < 32765 ? 1 : 2);
        EXPECT_EQ(r.largest, size);
        EXPECT_EQ(r.stored, from.whole);
    }
}

// Values past the indicator's reach: the length the first piece read on
// gives bounds the rest, and the server is asked once more where it says
// the value ends.
TEST_F(LongValueBound, AValuePastTheIndicatorsReachIsBoundedByItsOwnLength) {
    start();
    using D = DamagingProxy::Damage;
    struct Case {
        const char* what;
        D damage;
        int failing_request;  // the get-data that fails the copy; 0: none does
    };
    // Every piece read on fills the variable but the last.
    const auto pieces = [](size_t size) { return static_cast<int>((size - kFetchedPiece + kPiece - 1) / kPiece); };
    for (const Column& column : {Column{"LONG VARCHAR", 100000}, Column{"LONG BINARY", 100000},
                                 Column{"LONG VARCHAR", 250001}}) {
        const int n = pieces(column.size);
        const Case cases[] = {
            {"undamaged", D::none, 0},
            // The server's own last piece lengthened and said to go on: the
            // first piece past the value's length.
            {"lengthened last piece", D::lengthened_piece, n},
            {"cut piece", D::cut_piece, 1},
            {"empty piece", D::empty_piece, 1},
            {"null piece", D::null_piece, 1},
            {"no more to come", D::no_more_to_come, 1},
            {"short last piece", D::short_piece, n},
            {"long last piece", D::long_piece, n},
            {"no piece", D::no_piece, 1},
            // The first piece read on ends the value by its own word and
            // its reply's: asked once more there, the server has more.
            {"claimed end", D::claimed_end, 2},
            // A shape a server may choose: asked on until whole.
            {"halved pieces", D::halved_piece, 0},
        };
        const Source from = source(column);
        ASSERT_EQ(from.whole.size(), 2u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(column.type) + " of " + std::to_string(column.size) + ", " + c.what);
            const Copy r = copy(from, c.damage);
            // The end a piece told is confirmed by one more get-data.
            judge(r, column.size, from.whole, c.damage == D::halved_piece ? -1 : n + 1, c.failing_request);
            if (c.failing_request != 0) {
                EXPECT_EQ(r.damaged, 1);
            }
        }
    }
}

}  // namespace
}  // namespace rebuild_long_value_bound_test
