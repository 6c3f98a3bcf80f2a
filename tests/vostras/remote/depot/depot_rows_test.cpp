// The depot's work on the second connection and its bookkeeping of
// confirmations, against real fenro9 processes: pass-through rows read back
// byte for byte, local statements retried with the caller's waits, the
// confirmation records of the log, and every allocation failing in turn.
#include <optional>
#include <random>

#include "tests/vostras/nth_alloc.h"
#include "tests/vostras/remote/depot/depot_rig.h"

namespace depot_test {
namespace {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Two upper-case digits for each byte, high half first; the unsigned loop variable keeps the table
// index within 0 to 15.
std::string HexOf(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Keeps NULL and empty apart: a cell without a value gives the word NULL, an empty binary one
// gives X''.
std::string Literal(const Cell& c, bool binary) {
    if (!c) return "NULL";
    return binary ? "X'" + HexOf(*c) + "'" : replication_setup::literal(*c);
}

// The rows the operations give, as a receiver puts them together.
std::vector<Row> RowsOf(const std::vector<Op>& ops, size_t columns, bool* closed) {
    // row gathers cells until it has all its columns, and piece gathers the parts of one long
    // value; both outlive an operation, since a value or a row spans several.
    std::vector<Row> rows;
    Row row;
    std::string piece;
    *closed = false;
    for (const Op& op : ops) {
        switch (op.letter) {
            case 'V':
            case 'E':
                // V and E carry a whole cell in one operation.
                row.push_back(op.body);
                break;
            case 'N':
                row.push_back(std::nullopt);
                break;
            case 'P':
                piece += op.body;
                // A piece completes no cell, so the check for a full row below is skipped.
                continue;
            case 'D':
                // D ends the value made of the pieces before it. Clearing piece afterwards keeps
                // them out of the next long value.
                row.push_back(piece);
                piece.clear();
                break;
            case 'C':
                *closed = true;
                continue;
            default:
                continue;
        }
        if (row.size() == columns) {
            rows.push_back(row);
            row.clear();
        }
    }
    // Cells left over mean a row that stopped short, or a wrong column count.
    EXPECT_TRUE(row.empty());
    return rows;
}

TEST_F(DepotTest, PassThroughRowsComeBackByteForByte) {
    start_db({"a", "b"});
    // The rows are written at offset 20. That lies past a's log_sent of 10 but before b's 900, so
    // b counts as having them already and must get nothing.
    update("a", "send_count = 1, log_sent = 10");
    update("b", "send_count = 1, log_sent = 900");
    // The fixed seed gives the same bytes on each run.
    std::mt19937 rng(11);
    auto bytes = [&](size_t n) {
        std::string s;
        // At least every seventh byte is a question mark, the character that needs escaping in a
        // message, so many marks fall inside pieces and near their ends.
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 7 == 0 ? '?' : rng() % 256);
        return s;
    };
    std::string text;
    for (int i = 0; i < 2500; ++i) text += static_cast<char>(i % 9 == 0 ? '?' : 'a' + i % 26);
    // The cells cover NULL against empty in each kind of column, marks alone and doubled, and
    // lengths on both sides of the piece size, with 2000 and 4000 as exact multiples of it.
    const std::vector<Row> rows = {
        {"plain", bytes(10 * 1024), "text?with?marks"},
        {std::nullopt, std::string(), std::nullopt},
        {"a?b??", bytes(4000), ""},
        {"", std::nullopt, text},
        {"?", bytes(2000), "x"},
    };
    run("create table lv( id int, v varchar(100), b long binary, t long varchar )");
    for (size_t i = 0; i < rows.size(); ++i) {
        run("insert into lv values (" + std::to_string(i) + ", " + Literal(rows[i][0], false) + ", " +
            Literal(rows[i][1], true) + ", " + Literal(rows[i][2], false) + ")");
    }
    SendUserCommune& d = make();
    d.start();
    // The offset is set before the write because it decides, against each user's log_sent, who
    // receives the rows.
    d.setOffset(20);
    const std::string query = "select v, b, t from lv order by id";
    d.writeQueryRows(Set{id("a"), id("b")}, query.size(), query.c_str());
    d.commitGroup(Set{id("a"), id("b")});
    d.sendAll();
    ASSERT_FALSE(d.failed()) << testing::PrintToString(texts());
    std::vector<Op> ops;
    for (const Received& r : received("a")) {
        EXPECT_EQ(r.header.revision, MSG_REVISION_ESCAPED_PIECE);
        // Operations of all messages are joined in the order received, so a row divided between
        // messages is still put together.
        ops.insert(ops.end(), r.ops.begin(), r.ops.end());
    }
    bool closed = false;
    // The cells are optional strings, so a NULL that came back as empty text would fail here.
    EXPECT_EQ(RowsOf(ops, 3, &closed), rows);
    EXPECT_TRUE(closed);
    // Pieces of 2000 bytes; a shorter one, empty when need be, ends a value
    // (10240: 6; 0: 1; 4000: 3; 2500: 2; 2000: 2; the short texts 1 each).
    size_t pieces = 0;
    for (const Op& op : ops) pieces += op.letter == 'P' ? 1 : 0;
    // The terms follow the rows, and only b and t count, as v travels whole. First row: 10240
    // bytes are five full pieces and one of 240, making 6, and its text makes 1. The 4000 bytes
    // make 3: two full pieces and an empty one to end the value.
    EXPECT_EQ(pieces, 6u + 1u + 1u + 3u + 1u + 2u + 2u + 1u);
    EXPECT_TRUE(received("b").empty());
}

TEST_F(DepotTest, LocalStatementsAreTriedFiveTimesWithTheCallersWaits) {
    // The first three inserts into flaky fail and the fourth goes through; those into never fail
    // each time.
    start_db({"a"},
             "match insert into flaky*\nerror=-131,42000,Syntax error\nfirst=3\n"
             "match insert into never*\nerror=-131,42000,Syntax error\n");
    run("create table flaky( x int )");
    run("create table never( x int )");
    // Counts over the whole log of the server, which the cases share. That is why the last case
    // expects 7: the 5 tries of the case before it and 2 of its own.
    auto tries = [&](const std::string& table) {
        size_t n = 0;
        for (const std::string& t : log_after("statement text="))
            n += t.rfind("insert into " + table, 0) == 0 ? 1 : 0;
        return n;
    };
    struct Case {
        std::string table;
        size_t stop_at;
        // Each failure asks for a wait twice as long as the last. The fifth failure asks for one
        // too, 1600, though no sixth try follows.
        std::vector<uint32_t> waits;
        size_t tries;
        bool fails;
    } cases[] = {
        {"flaky", 0, {100, 200, 400}, 4, false},
        {"never", 0, {100, 200, 400, 800, 1600}, 5, true},
        {"never", 2, {100, 200}, 7, true},  // a stop after the second failure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table + " " + std::to_string(c.stop_at));
        // Emptied for each case. A stop_at of 0 means no stop, as the record compares it with a
        // count that is already at least 1.
        waits_ = WaitRecord{{}, c.stop_at};
        SendUserCommune& d = make();
        const std::string statement = "insert into " + c.table + " values (1)";
        d.executeLocally(statement.size(), statement.c_str());
        EXPECT_EQ(waits_.waits, c.waits);
        EXPECT_EQ(tries(c.table), c.tries);
        EXPECT_EQ(d.failed(), c.fails);
    }
    // One row: the three failed tries left nothing behind, and value commits the agent's
    // connections first so that another client can see it.
    EXPECT_EQ(value("select count(*) from flaky"), "1");
}

TEST_F(DepotTest, ConfirmationRecordsOfTheLog) {
    start_db({"u"}, "", {}, "P");
    // All ones is how the depot holds an offset that is not known; column below writes it to the
    // table as NULL.
    constexpr uint64_t kNone = UINT64_MAX;
    // The first two cases differ mainly in the scan. Offset 50 is beyond log_received 40. With the
    // scan at 150, past log_sent 100, both fields become 50 and a confirmation is needed; at 90
    // the record changes nothing. An offset of all ones compares as the largest, so it passes
    // every known value and makes both fields unknown. An unknown confirm_received needs a
    // confirmation even when the record is not applied.
    struct Case {
        const char* what;
        uint64_t log_received, log_sent, confirm_received, current, offset;
        uint64_t want_log_received, want_confirm_received;
        int want_needed;
    } cases[] = {
        {"beyond log received, scan past log sent", 40, 100, 30, 150, 50, 50, 50, 1},
        {"beyond log received, scan before log sent", 40, 100, 40, 90, 50, 40, 40, 0},
        {"beyond log received, nothing sent", 40, 0, 40, 150, 50, 40, 40, 0},
        {"after confirm received", 40, 100, 20, 150, 30, 40, 30, 1},
        {"not after confirm received", 40, 100, 40, 150, 20, 40, 40, 0},
        {"confirm unknown", 40, 100, kNone, 150, 30, 40, 30, 1},
        {"confirm unknown, beyond log received", 20, 100, kNone, 150, 30, 30, 30, 1},
        {"confirm unknown, scan before log sent", 20, 100, kNone, 50, 30, 20, kNone, 1},
        {"all ones", 40, 100, 40, 150, kNone, kNone, kNone, 1},
        {"all ones, scan before log sent", 40, 100, 40, 90, kNone, 40, 40, 0},
        {"log received unknown", kNone, 100, 10, 150, 30, kNone, 30, 1},
    };
    auto column = [](uint64_t v) { return v == kNone ? std::string("NULL") : std::to_string(v); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row is rewritten for each case and a new depot made after it, so start reads the
        // case's own values and nothing carries over.
        update("u", "send_count = 3, confirm_sent = 0, log_received = " + column(c.log_received) +
                        ", log_sent = " + std::to_string(c.log_sent) +
                        ", confirm_received = " + column(c.confirm_received));
        SendUserCommune& d = make();
        d.start();
        d.setOffset(c.current);
        const uint32_t u = id("u");
        // A user the depot does not have is passed over, without failing the depot or touching u.
        d.recordConfirm(u + 1000, c.offset);  // nobody
        d.recordConfirm(u, c.offset);
        const SendUser* s = d.user(u);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->log_received, c.want_log_received);
        EXPECT_EQ(s->confirm_received, c.want_confirm_received);
        EXPECT_EQ(s->confirm_needed, c.want_needed);
        EXPECT_FALSE(d.failed());
    }
}

// REMOTE SENT is built in the tools' grow buffer, whose exhaustion ends the
// process by design: its allocations are left out of the count.
int RecordSentUncounted(AgentConnection* c, const char* user, uint64_t log_sent, uint64_t confirm) {
    // The pause lasts until the function returns, so it covers the whole of the call below.
    vostras_test::NthAllocation::Pause pause;
    return RecordSent(c, user, log_sent, confirm);
}

// Each allocation of a start, a refresh, writes and the end of a pass
// failing in turn: the depot says it failed, or every recipient got the
// whole of what was written (a report that could not be formatted is
// lost, nothing else); nothing leaks (the sanitizer watches).
TEST_F(DepotTest, EachAllocationFailingInTurn) {
    start_db({"a", "b"});
    update("a", "send_count = 1, log_sent = 10");
    update("b", "send_count = 1, log_sent = 10");
    // The ids are fetched before any failure is armed, since the lookups allocate as well.
    const uint32_t a = id("a"), b = id("b");
    DepotCatalogue catalogue = *DepotCurrentCatalogue();
    // A copy of the table in use with one entry replaced; the rest of the depot's statements stay
    // under the count.
    catalogue.record_sent = RecordSentUncounted;
    DepotSetCatalogueForTests(&catalogue);
    texts();
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        SendUserCommune& d = make();
        // Each round writes further on, at 1000, 2000 and so on. At a fixed offset, the log_sent
        // stored by an earlier round would make the depot skip both users.
        const uint64_t offset = 1000u * static_cast<uint64_t>(n);
        bool reached = false;
        {
            // The block bounds the failure to the depot's work. The checks after it allocate
            // freely.
            vostras_test::NthAllocation fail(n);
            d.start();
            d.setOffset(offset);
            d.writeOp(Set{a, b}, 'S', 4, "stmt");
            // For a alone, so the two users' messages must differ. The doubled mark is an escape
            // and arrives as one: x?y.
            d.writeOp(Set{a}, 'E', 4, "x??y");
            d.commitGroup(Set{a, b});
            d.refresh();
            d.endPass(false);
            // Has to be read while the guard is alive; it tells whether the n-th allocation took
            // place at all.
            reached = fail.reached();
        }
        const bool failed = d.failed();
        // If nothing was made to fail, the depot has no excuse for having failed.
        EXPECT_TRUE(reached || !failed) << testing::PrintToString(texts());
        drop();
        commit();
        texts();
        // Read in failed rounds too, because reading removes the messages; otherwise the next
        // round would find them among its own.
        const auto ra = received("a");
        const auto rb = received("b");
        if (!failed) {
            std::vector<Op> got_a, got_b;
            for (const Received& r : ra) got_a.insert(got_a.end(), r.ops.begin(), r.ops.end());
            for (const Received& r : rb) got_b.insert(got_b.end(), r.ops.begin(), r.ops.end());
            // After the operations written come R with the round's offset in hexadecimal and an
            // empty M, both added by the depot itself.
            EXPECT_EQ(got_a, (std::vector<Op>{{'S', "stmt"}, {'E', "x?y"}, {'R', Hex(offset)}, {'M', ""}}));
            EXPECT_EQ(got_b, (std::vector<Op>{{'S', "stmt"}, {'R', Hex(offset)}, {'M', ""}}));
        }
        // The first n beyond the number of allocations means that each one has had its turn. The
        // limit below stops a run that would not end.
        if (!reached) break;
        ASSERT_LT(n, 3000);
    }
    // Takes the local table out of use before it goes out of scope.
    DepotSetCatalogueForTests(nullptr);
}

}  // namespace
}  // namespace depot_test
