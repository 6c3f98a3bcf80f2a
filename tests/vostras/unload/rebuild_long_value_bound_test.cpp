// A rebuild's copy of values longer than its batch piece, which go to the
// target through a connection variable piece by piece, from a real fenro9
// behind the damaging proxy (tests/support/damaging_proxy.h): every get-data
// answered as the server sent it, with a piece cut at the variable's length
// that says it goes on, with the server's last piece made as long as the
// variable and said to go on, with an empty piece, or with NULL. A value's
// length bounds its pieces: the row's below the indicator's reach, past it
// what the first piece read on says is left. A piece that would take the
// value past it, or an end short of it, fails the copy with 10907 at that
// piece; nothing of the row reaches the target, and the target's variable
// never held more than the value. Undamaged, the value arrives whole. Texts
// and binary values, each in a table of its own.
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

    // A fresh source holding the value in row 1, and the cells it stores.
    std::string source(const Column& column, std::vector<std::string>* whole, std::string* table) {
        *table = std::string("CREATE TABLE t (k INT PRIMARY KEY, v ") + column.type + ")";
        const std::string name = "bsrc" + std::to_string(++databases_);
        std::string file;
        const std::string connection = scriptrun_rig::fresh_database(server(), sandbox_.dir(), name, &file);
        scriptrun_rig::run_all(connection, {*table, "INSERT INTO t VALUES (1, " + literal(column) + ")"});
        *whole = cells(file);
        return name;
    }

    // The rebuild's data copy from the source through the proxy into a
    // fresh target holding the table.
    Copy copy(const std::string& source, const std::string& table, DamagingProxy::Damage damage) {
        std::string file;
        const std::string target =
            scriptrun_rig::fresh_database(server(), sandbox_.dir(), "bound" + std::to_string(++databases_), &file);
        scriptrun_rig::run_all(target, {table});
        const size_t mark = server().process().log_lines().size();
        const DamagingProxy proxy(server().port(), damage, 50);
        const std::string through =
            "UID=DBA;PWD=sql;ENG=" + server().name() + ";DBN=" + source + ";" + esqltest::links(proxy.port());
        UnloadParms block = unload_test::unload_block(through, "", "");
        block.reload_file_name = nullptr;
        block.data_directory = nullptr;
        block.unload_type = DB_UNLOAD_DATA_ONLY;
        block.reload_connection_string = target.c_str();
        Copy c{};
        c.result = DBUnload(&block);
        c.reports = reports();
        EXPECT_FALSE(proxy.saw_compressed());
        c.requests = proxy.get_data_requests();
        c.damaged = proxy.damaged();
        c.stored = cells(file);
        // The stand-in logs a variable's size after each append.
        const std::vector<std::string> lines = server().process().log_lines();
        for (size_t i = mark; i < lines.size(); ++i) {
            const size_t at = lines[i].find(" size=");
            if (lines[i].find("variable append") != std::string::npos && at != std::string::npos)
                c.largest = std::max<size_t>(c.largest, std::stoul(lines[i].substr(at + 6)));
        }
        return c;
    }

    // A failed copy: 10907 for column 2 first, nothing stored.
    static void expect_refused(const Copy& c) {
        EXPECT_EQ(c.result, TOOL_FAILED);
        EXPECT_FALSE(c.reports.empty());
        if (!c.reports.empty()) {
            EXPECT_EQ(c.reports[0].rfind("ID " + std::to_string(UNLOAD_MSG_BAD_LONG_VALUE) + ": 2|TABLEDATA", 0), 0u)
                << ::testing::PrintToString(c.reports);
        }
        EXPECT_EQ(c.stored, std::vector<std::string>{}) << "a row of a value not read whole was stored";
    }

    static std::vector<std::string> cells(const std::string& file) {
        return db_dump::StoredCells(wire::database_store(file), "SELECT k, v FROM t ORDER BY k");
    }

    int databases_ = 0;
};

TEST_F(LongValueBound, APieceBeyondTheRowsLengthOrAnEndShortOfItFailsTheCopy) {
    start();
    struct Case {
        const char* what;
        DamagingProxy::Damage damage;
        int result;
    };
    const Case cases[] = {
        {"undamaged", DamagingProxy::Damage::none, TOOL_OK},
        {"cut piece", DamagingProxy::Damage::cut_piece, TOOL_FAILED},
        {"empty piece", DamagingProxy::Damage::empty_piece, TOOL_FAILED},
        {"null piece", DamagingProxy::Damage::null_piece, TOOL_FAILED},
    };
    // 30000 bytes: past one batch piece, within the indicator's reach.
    for (const Column& column : {Column{"LONG VARCHAR", 30000}, Column{"LONG BINARY", 30000}}) {
        std::vector<std::string> whole;
        std::string table;
        const std::string name = source(column, &whole, &table);
        ASSERT_EQ(whole.size(), 2u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(column.type) + ", " + c.what);
            const Copy r = copy(name, table, c.damage);
            // The fetched piece and one get-data make the whole value.
            EXPECT_EQ(r.requests, 1);
            if (c.result == TOOL_OK) {
                EXPECT_EQ(r.result, TOOL_OK);
                EXPECT_EQ(r.reports, std::vector<std::string>{});
                EXPECT_EQ(r.stored, whole);
                continue;
            }
            EXPECT_EQ(r.damaged, 1);
            expect_refused(r);
        }
    }
}

// Around the indicator's reach (the length of a value of 32765 bytes or
// more is past it), each value arrives whole through one get-data.
TEST_F(LongValueBound, ValuesAtTheIndicatorsReachArriveWhole) {
    start();
    for (const size_t size : {size_t{32764}, size_t{32765}, size_t{32766}}) {
        SCOPED_TRACE(size);
        std::vector<std::string> whole;
        std::string table;
        const std::string name = source(Column{"LONG VARCHAR", size}, &whole, &table);
        const Copy r = copy(name, table, DamagingProxy::Damage::none);
        EXPECT_EQ(r.result, TOOL_OK);
        EXPECT_EQ(r.reports, std::vector<std::string>{});
        EXPECT_EQ(r.requests, 1);
        EXPECT_EQ(r.largest, size);
        EXPECT_EQ(r.stored, whole);
    }
}

// Values past the indicator's reach: the length the first piece read on
// gives bounds the rest.
TEST_F(LongValueBound, AValuePastTheIndicatorsReachIsBoundedByItsOwnLength) {
    start();
    struct Case {
        const char* what;
        DamagingProxy::Damage damage;
        int failing_request;  // the get-data that fails the copy; 0: none does
    };
    // Every piece read on fills the variable but the last.
    const auto pieces = [](size_t size) { return static_cast<int>((size - kFetchedPiece + kPiece - 1) / kPiece); };
    for (const Column& column : {Column{"LONG VARCHAR", 100000}, Column{"LONG BINARY", 100000},
                                 Column{"LONG VARCHAR", 250001}}) {
        const int n = pieces(column.size);
        const Case cases[] = {
            {"undamaged", DamagingProxy::Damage::none, 0},
            // The server's own last piece lengthened and said to go on: the
            // first piece past the value's length.
            {"lengthened last piece", DamagingProxy::Damage::lengthened_piece, n},
            // The first says what is left; the second says the same again.
            {"cut piece", DamagingProxy::Damage::cut_piece, 2},
            {"empty piece", DamagingProxy::Damage::empty_piece, 1},
            {"null piece", DamagingProxy::Damage::null_piece, 1},
        };
        std::vector<std::string> whole;
        std::string table;
        const std::string name = source(column, &whole, &table);
        ASSERT_EQ(whole.size(), 2u);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(column.type) + " of " + std::to_string(column.size) + ", " + c.what);
            const Copy r = copy(name, table, c.damage);
            // The target's variable never holds more than the value.
            EXPECT_LE(r.largest, column.size);
            if (c.failing_request == 0) {
                EXPECT_EQ(r.result, TOOL_OK);
                EXPECT_EQ(r.reports, std::vector<std::string>{});
                EXPECT_EQ(r.requests, n);
                EXPECT_EQ(r.largest, column.size);
                EXPECT_EQ(r.stored, whole);
                continue;
            }
            EXPECT_EQ(r.requests, c.failing_request);
            EXPECT_EQ(r.damaged, c.damage == DamagingProxy::Damage::lengthened_piece ? 1 : c.failing_request);
            expect_refused(r);
        }
    }
}

}  // namespace
}  // namespace rebuild_long_value_bound_test
