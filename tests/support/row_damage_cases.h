// The damaged rows every fetch path is run through (the unload, embedded
// SQL and the ODBC driver take the same table): each shape of damage the
// damaging proxy (damaging_proxy.h) makes of a row of a row list, at the
// first, middle and last row of a prefetched batch, at the first, middle
// and last row of a rowset (or array) inside a batch or of a fetch's own
// list, and the judge of a run. The first batch of a cursor read a row at a
// time is read straight off the wire as the rows are fetched; the later
// ones go through the row cache.
//
// The one oracle: every row exactly once, at its place, with its own
// values; or the rows before the damaged one (as the server holds them)
// and a failure reported where the damaged row was reached. A row that
// came without its values (a status in their place, values cut short) is
// an error at that row, never a row of NULLs or a warning. A reply that
// stops takes the connection with it, so its error may come when the
// client meets the cut, before the application reaches the row; an error
// for a group of rows (a rowset, an array) may come for the whole group.
//
// A row twice is found when the list runs one row longer than asked. A
// prefetched batch is taken in whole before any of its rows is handed
// over, so the copy is found wherever it stands in the batch, and the
// batch's rows come again by their position.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"

namespace row_damage {

using Damage = wire::DamagingProxy::RowDamage;
using At = wire::DamagingProxy::RowAt;
using Part = wire::DamagingProxy::Part;

// Whether the stand-in servers of this run draw their free choices
// (ZRV_STANDIN_SEED): their prefetch replies may hold fewer rows than asked,
// so a list of the size a case names may never come.
inline bool seeded() {
    const char* seed = getenv("ZRV_STANDIN_SEED");
    return seed != nullptr && seed[0] != '\0' && strcmp(seed, "0") != 0;
}

struct Case {
    Damage damage;
    At at;
    int batch;  // the list damaged, from 1
    std::string name;
    size_t index = 0;  // At::index: the row's place in the list
    Part part = Part::prefetch;

    // What the proxy damages, in the `batch`th list of at least `rows` rows
    // (under a seeded server, of at least the rows the place needs).
    wire::DamagingProxy::RowTarget target(size_t rows) const {
        if (seeded()) rows = at == At::index ? index + 1 : 2;
        return wire::DamagingProxy::RowTarget{damage, at, index, rows, batch, part};
    }
};

struct Shape {
    Damage damage;
    const char* name;
};

inline const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {Damage::missing_value, "a row without one value"},
        {Damage::extra_value, "a row with one value too many"},
        {Damage::long_text, "a text longer than its column"},
        {Damage::lying_length, "a full length the value does not carry"},
        {Damage::row_error, "an error record in place of a row"},
        {Damage::row_gone, "a row error record in place of a row"},
        {Damage::warning, "a warning in place of a row"},
        {Damage::warning_after_first, "a warning after a row's first value"},
        {Damage::error_after_values, "an error record after a row's values"},
        {Damage::not_found, "\"row not found\" in the middle of the rows"},
        {Damage::twice, "a row twice"},
        {Damage::stop, "a reply that stops in front of a row"},
        {Damage::cut_mid_row, "a reply cut in the middle of a row"},
    };
    return all;
}

inline bool is_cut(Damage d) { return d == Damage::stop || d == Damage::cut_mid_row; }

// Every shape at the first, middle and last row of each list.
inline std::vector<Case> cases(std::initializer_list<int> batches, Part part = Part::prefetch) {
    const std::pair<At, const char*> places[] = {{At::first, "first"}, {At::middle, "middle"}, {At::last, "last"}};
    const char* list = part == Part::prefetch ? " row of batch " : " row of fetch reply ";
    std::vector<Case> out;
    for (int b : batches)
        for (const Shape& s : shapes())
            for (const auto& p : places) {
                // "Row not found" at the end of a list is an end, not damage.
                if (s.damage == Damage::not_found && p.first == At::last) continue;
                out.push_back(Case{s.damage, p.first, b, std::string(s.name) + ", " + p.second + list +
                                                             std::to_string(b), 0, part});
            }
    return out;
}

// Every shape at the first, middle and last row of the `nth` (from 0)
// group of `group` rows of a list: a rowset or an array inside a batch.
inline std::vector<Case> group_cases(int batch, size_t group, size_t nth, Part part = Part::prefetch) {
    const std::pair<size_t, const char*> places[] = {{0, "first"}, {group / 2, "middle"}, {group - 1, "last"}};
    std::vector<Case> out;
    for (const Shape& s : shapes())
        for (const auto& p : places) {
            const size_t index = nth * group + p.first;
            out.push_back(Case{s.damage, At::index, batch,
                               std::string(s.name) + ", " + p.second + " row of group " + std::to_string(nth + 1) +
                                   " of " + std::to_string(group) + " in list " + std::to_string(batch),
                               index, part});
        }
    return out;
}

// What a run gave: the ids of the rows the caller got as the server holds
// them, in order (kWarned where a warning with no values was reported,
// which is never right);
// rows it got otherwise; and the error reported after them.
struct Outcome {
    static constexpr int64_t kWarned = 0;
    std::vector<int64_t> ids;
    int wrong = 0;  // rows delivered with values that are not the server's
    bool failed = false;
    std::string message;
};

// `rows` rows with ids 1..rows; `damaged` the damaged row's id; `group` the
// rows one call delivers (an error for a group comes for the whole group).
inline ::testing::AssertionResult judge(const Outcome& o, int64_t rows, int64_t damaged, int64_t group,
                                        Damage damage) {
    // A seeded server's lists may all be too short for the case: the run
    // was an undamaged one, and must give every row.
    if (damaged < 1 && seeded()) {
        if (o.failed || o.wrong != 0 || static_cast<int64_t>(o.ids.size()) != rows)
            return ::testing::AssertionFailure() << "an undamaged run gave " << o.ids.size() << " rows, " << o.wrong
                                                 << " wrong" << (o.failed ? ", failed: " + o.message : "");
        for (size_t i = 0; i < o.ids.size(); ++i)
            if (o.ids[i] != static_cast<int64_t>(i) + 1)
                return ::testing::AssertionFailure() << "row " << i + 1 << " came as id " << o.ids[i];
        return ::testing::AssertionSuccess();
    }
    if (damaged < 1) return ::testing::AssertionFailure() << "no row was damaged";
    if (o.wrong != 0) return ::testing::AssertionFailure() << o.wrong << " rows with values the server never held";
    for (size_t i = 0; i < o.ids.size(); ++i) {
        const auto place = static_cast<int64_t>(i) + 1;
        if (o.ids[i] == place) continue;
        return ::testing::AssertionFailure() << "row " << place << " came as "
                                             << (o.ids[i] == Outcome::kWarned ? std::string("a warning")
                                                                              : "id " + std::to_string(o.ids[i]));
    }
    const auto got = static_cast<int64_t>(o.ids.size());
    if (!o.failed) {
        if (got == rows) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "success with " << got << " of " << rows << " rows (damaged "
                                             << damaged << ")";
    }
    if (o.message.empty()) return ::testing::AssertionFailure() << "a failure without a message";
    // A row twice is damage at its copy, one place after the row.
    const int64_t last = damage == Damage::twice ? damaged : damaged - 1;
    const int64_t first = is_cut(damage) ? 0 : (damaged - 1) / group * group;
    if (got > last || got < first)
        return ::testing::AssertionFailure() << "the error came after " << got << " rows, the damaged row is "
                                             << damaged << ": " << o.message;
    return ::testing::AssertionSuccess();
}

// Whether a run's damage can be told at all: a row twice in a list that
// the server sent shorter than asked leaves the list no longer than asked,
// and nothing on the wire numbers the rows, so that damage is not told.
inline bool told(Damage damage, bool list_short) { return !(damage == Damage::twice && list_short); }

// The proxy damaged one row (none at all is a run a seeded server's short
// lists left undamaged).
inline ::testing::AssertionResult damaged_once(int damaged) {
    if (damaged == 1 || (damaged == 0 && seeded())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << damaged << " rows damaged";
}

}  // namespace row_damage
