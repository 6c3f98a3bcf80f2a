// Long values read in pieces by dbpp_get_data through the real libtamso9.so
// from a real fenro9, directly and behind the damaging proxy of
// tests/support: a piece that goes on without its full length ("more to
// come"), the piece that ends the value a byte short or a byte long, and a
// reply without a piece; and, a shape a server may choose, every piece cut
// to its first half with the rest said to come. A text and a binary value of 100,000 and of 8,000
// bytes, read in pieces of 64 and of 8,000 bytes into long variables, each
// piece from where the last one stopped until "no more". One oracle: every
// piece is the value's own at its offset, with what is left of the value as
// its length, the value whole and exact at the end, and the running total
// (counters[1]) grown by the count the call reports (counters[2], the
// reply's value 1, whatever the server counts); or the call that read the
// damaged reply fails with a negative code and writes neither the
// variable's words nor its indicator, nor a count it did not get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/damaging_proxy.h"
#include "tests/support/get_data_piece_cases.h"

namespace get_data_pieces_test {
namespace {

using esqltest::set_var;
using esqltest::sqlda;
using get_data_pieces::value;
using wire::DamagingProxy;

constexpr int32_t kMark = -7;        // a word no get-data writes
constexpr int16_t kIndicatorMark = 77;

// A value's read, piece by piece, as the oracle sees it.
struct Read {
    std::string got;       // the bytes of the pieces that came
    int failed_call = 0;   // the call that failed, from 1; 0: none did
    int damaged_call = 0;  // the call the proxy damaged a reply of; 0: none
    int32_t code = 0;      // the failing code
    bool ended = false;    // "no more" came
    std::string wrong;     // the first thing the oracle does not allow
};

constexpr char kGetDataPiecesServer[] = "get_data_pieces";

class GetDataPieces : public esqltest::SharedServerSuite<kGetDataPiecesServer> {
protected:
    static void SetUpTestSuite() {
        SharedServerSuite::SetUpTestSuite();
        ASSERT_TRUE(server_->started());
        esqltest::ConnectedClient c(*server_);
        c.run(get_data_pieces::kCreateTable);
        for (int id : {1, 2}) c.run(get_data_pieces::insert_row(id));
        c.commit();
    }

    // Column `column` of row `id` read through `port` in pieces of `piece`
    // bytes; `proxy` (when there is one) tells which call it damaged.
    static Read read(uint16_t port, const DamagingProxy* proxy, int id, int column, int32_t piece) {
        Read r;
        const std::string& truth = value(id, column);
        SQLCA ca{};
        EXPECT_EQ(db_init(&ca), 1);
        const std::string text = "UID=DBA;PWD=sql;ENG=" + server_->name() + ";" + esqltest::links(port);
        if (db_string_connect(&ca, text.c_str()) != 1) {
            r.wrong = "no connection: " + std::to_string(ca.code);
            EXPECT_EQ(db_fini(&ca), 1);
            return r;
        }
        int16_t n = 0;
        const std::string query = "SELECT t, b FROM p WHERE id = " + std::to_string(id);
        dbpp_prepare(&ca, nullptr, nullptr, &n, query.c_str(), nullptr, 0);
        EXPECT_EQ(ca.code, 0);
        dbpp_open(&ca, "pieces", nullptr, nullptr, &n, nullptr, 0, 0, 0);
        EXPECT_EQ(ca.code, 0);
        dbpp_fetch(&ca, "pieces", 0, 1, nullptr, 0, 0);
        EXPECT_EQ(ca.code, 0);
        std::vector<char> block(offsetof(sqlda_long, bytes) + static_cast<size_t>(piece));
        auto* v = reinterpret_cast<sqlda_long*>(block.data());
        esqltest::Sqlda g = sqlda(1);
        set_var(g.get(), 0, column == 1 ? SQLDA_LONGVARTEXT : SQLDA_LONGVARBINARY, 0, block.data());
        const int limit = static_cast<int>(truth.size() / static_cast<size_t>(piece)) + 3;
        for (int call = 1; call <= limit && r.wrong.empty(); ++call) {
            v->buffer_size = piece;
            v->stored_length = v->untruncated_length = kMark;
            *g->var[0].indicator = kIndicatorMark;
            const int before = proxy != nullptr ? proxy->damaged() : 0;
            const int32_t total = ca.counters[1];
            dbpp_get_data(&ca, "pieces", static_cast<int>(column), static_cast<int32_t>(r.got.size()), g.get(), 0);
            // The running total grows by the reply's count, the one the
            // call reports (whatever the server counts).
            if (ca.counters[1] - total != ca.counters[2])
                r.wrong = "call " + std::to_string(call) + ": the running total grew by " +
                          std::to_string(ca.counters[1] - total) + " for a count of " + std::to_string(ca.counters[2]);
            if (proxy != nullptr && r.damaged_call == 0 && proxy->damaged() > before) r.damaged_call = call;
            if (ca.code == 100) {
                r.ended = true;
                break;
            }
            if (ca.code < 0) {
                r.failed_call = call;
                r.code = ca.code;
                if (v->stored_length != kMark || v->untruncated_length != kMark ||
                    *g->var[0].indicator != kIndicatorMark)
                    r.wrong = "a failed call wrote the variable's words";
                else if (ca.counters[2] != 0)
                    r.wrong = "a failed call counted " + std::to_string(ca.counters[2]);
                break;
            }
            const size_t left = truth.size() - r.got.size();
            const size_t held = std::min(left, static_cast<size_t>(piece));
            if (v->untruncated_length != static_cast<int32_t>(left) || v->stored_length != static_cast<int32_t>(held))
                r.wrong = "call " + std::to_string(call) + ": " + std::to_string(v->stored_length) + " of " +
                          std::to_string(v->untruncated_length) + " for " + std::to_string(held) + " of " +
                          std::to_string(left);
            else if (memcmp(v->bytes, truth.data() + r.got.size(), held) != 0)
                r.wrong = "call " + std::to_string(call) + ": bytes not the value's";
            else if ((ca.code == 0) != (held == left))
                r.wrong = "call " + std::to_string(call) + ": code " + std::to_string(ca.code);
            else
                r.got.append(v->bytes, held);
        }
        // A damaged reply may have taken the connection: whatever these say.
        dbpp_close(&ca, "pieces");
        dbpp_disconnect(&ca, nullptr);
        EXPECT_EQ(db_fini(&ca), 1);
        return r;
    }
};

TEST_F(GetDataPieces, EveryPieceTheValuesOwnOrAnErrorAtTheDamagedOne) {
    ASSERT_TRUE(server_->started());
    for (const get_data_pieces::Case& c : get_data_pieces::kCases) {
        int damaged = 0;
        get_data_pieces::each_read(c, [&](int id, int column, int32_t piece) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(value(id, column).size()) +
                         (column == 1 ? " characters" : " bytes") + " in pieces of " + std::to_string(piece));
            const DamagingProxy proxy(server_->port(), c.damage, c.honest ? 0 : 50);
            const Read r = c.direct() ? read(server_->port(), nullptr, id, column, piece)
                                      : read(proxy.port(), &proxy, id, column, piece);
            EXPECT_EQ(r.wrong, "");
            EXPECT_FALSE(proxy.saw_compressed());
            if (r.damaged_call == 0 || c.honest) {
                EXPECT_EQ(r.failed_call, 0) << r.code;
                EXPECT_TRUE(r.ended);
                EXPECT_TRUE(r.got == value(id, column)) << r.got.size();
                return;
            }
            ++damaged;
            EXPECT_EQ(r.failed_call, r.damaged_call) << r.code;
            EXPECT_LT(r.code, 0);
            EXPECT_LT(r.got.size(), value(id, column).size());
        });
        if (!c.honest) {
            EXPECT_GT(damaged, 0) << c.what;
        }
    }
}

}  // namespace
}  // namespace get_data_pieces_test
