// The replies an honest server may send, beside the damaged ones of
// row_damage_cases.h: every fetch path is run through the same table, and
// none of them may cost a row or the connection. A case is what the server
// does that the protocol leaves to it: rows another connection deleted
// under a keyset-driven cursor after it opened (the server sends a row
// error in each one's place and its list goes on), one to a whole rowset,
// side by side, at the edges of a fetch's own rows and of a prefetched
// batch; what reply value 1 (its own cumulative count) says; and the
// choices a seeded stand-in server draws (how many rows a prefetch reply
// holds, where replies are cut into packets, value 1).
//
// The one oracle: every row once, at its place, with its own values; each
// deleted row reported gone at its place (a row error, SQL_ROW_DELETED),
// the rows after it following; no failure; the connection kept.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"

namespace honest_rows {

using Count = wire::DamagingProxy::Count;

struct Case {
    std::string name;
    std::set<int64_t> deleted;  // rows another connection deletes after the open (keyset-driven cursors)
    bool recount = false;       // value 1 of every reply changed by a proxy, as `count` says
    Count count = Count::zero;
    uint64_t seed = 0;          // ZRV_STANDIN_SEED of the server (0: its fixed choices)
};

// The rows of `group` (from 0) of `size` rows: [group * size + 1, ...].
inline std::set<int64_t> group_rows(int64_t group, int64_t size, std::initializer_list<int64_t> places) {
    std::set<int64_t> out;
    for (int64_t p : places) out.insert(group * size + p);
    return out;
}

// The cases with rows deleted, for rowsets (or arrays) of `rowset` rows
// over prefetched batches of `batch` rows (the first fetch takes one row or
// a rowset, the batch follows it), in a table of `rows` rows.
inline std::vector<Case> deletions(int64_t rowset, int64_t batch, int64_t rows) {
    std::vector<Case> out;
    const int64_t g = rowset >= 10 ? 1 : 0;  // the second rowset, or the rows from 11 on
    const int64_t base = g * rowset;
    out.push_back({"one deleted row in the middle of a rowset", {base + 3}});
    out.push_back({"the first and the last row of a rowset deleted", {base + 1, base + rowset}});
    out.push_back({"two deleted rows apart in one rowset", {base + 3, base + 5}});
    out.push_back({"two deleted rows side by side", {base + 2, base + 3}});
    out.push_back({"three deleted rows, two side by side", {base + 2, base + 3, base + 7}});
    std::set<int64_t> every_other;
    for (int64_t r = base + 1; r <= base + rowset && r <= rows; r += 2) every_other.insert(r);
    out.push_back({"every other row of a rowset deleted", every_other});
    std::set<int64_t> whole;
    for (int64_t r = base + 1; r <= base + rowset && r <= rows; ++r) whole.insert(r);
    out.push_back({"a whole rowset deleted", whole});
    // The rows a fetch asks for itself end at the first rowset; the batch
    // the server sends ahead starts after it.
    const int64_t first_batch_row = rowset + 1;
    out.push_back({"the first row of a fetch's own rows and the last", {1, rowset}});
    // The same apart in the first rowset, which the first fetch asks for
    // itself, with no prefetch yet.
    if (g != 0) out.push_back({"two deleted rows apart in the first rowset", {3, 5}});
    out.push_back({"the first and last row of a prefetched batch", {first_batch_row, first_batch_row + batch - 1}});
    out.push_back({"the last row of the table", {rows}});
    return out;
}

// The cases every path runs, deletions or not.
inline std::vector<Case> choices() {
    return {
        {"value 1 as the server sends it", {}},
        {"value 1 of 0 in every reply", {}, true, Count::zero},
        {"value 1 far above the rows in every reply", {}, true, Count::raised},
        {"value 1 of the largest count in every reply", {}, true, Count::largest},
        {"a server drawing its free choices, seed 1", {}, false, Count::zero, 1},
        {"a server drawing its free choices, seed 7", {}, false, Count::zero, 7},
    };
}

// What a run gave: for each place from 1, the id of the row the caller got
// there (kGone: reported gone at that place), rows with values that are not
// the server's, and a failure.
struct Outcome {
    static constexpr int64_t kGone = -1;
    std::vector<int64_t> ids;
    int wrong = 0;
    bool failed = false;
    std::string message;
};

inline ::testing::AssertionResult judge(const Outcome& o, int64_t rows, const std::set<int64_t>& deleted) {
    if (o.failed) return ::testing::AssertionFailure() << "failed after " << o.ids.size() << " rows: " << o.message;
    if (o.wrong != 0) return ::testing::AssertionFailure() << o.wrong << " rows with values the server never held";
    for (size_t i = 0; i < o.ids.size(); ++i) {
        const auto place = static_cast<int64_t>(i) + 1;
        const int64_t want = deleted.count(place) != 0 ? Outcome::kGone : place;
        if (o.ids[i] != want)
            return ::testing::AssertionFailure()
                   << "place " << place << " came as " << (o.ids[i] == Outcome::kGone ? "gone" : std::to_string(o.ids[i]))
                   << (want == Outcome::kGone ? ", a deleted row" : "");
    }
    if (static_cast<int64_t>(o.ids.size()) != rows)
        return ::testing::AssertionFailure() << o.ids.size() << " of " << rows << " rows";
    return ::testing::AssertionSuccess();
}

}  // namespace honest_rows
