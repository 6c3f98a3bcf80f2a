// The damaged rows every fetch path is run through (the unload, embedded
// SQL and the ODBC driver take the same table): each shape of damage the
// damaging proxy (damaging_proxy.h) makes of a row of a prefetched batch,
// at the batch's first, middle and last row, and the judge of a run. The
// first batch of a cursor read a row at a time is read straight off the
// wire as the rows are fetched; the later ones go through the row cache. A run
// ends in one of two ways only: every row as the server holds it and no
// error, or the rows before the damaged one (as the server holds them) and
// an error reported where the damaged row was reached. A reply that stops
// takes the connection with it, so its error may come when the client
// meets the cut, before the application reaches the row.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/damaging_proxy.h"

namespace row_damage {

using Damage = wire::DamagingProxy::RowDamage;
using At = wire::DamagingProxy::RowAt;

struct Case {
    Damage damage;
    At at;
    int batch;  // the prefetched batch damaged, from 1
    std::string name;
};

// Every shape at every place of each of the batches.
inline std::vector<Case> cases(std::initializer_list<int> batches) {
    const std::pair<Damage, const char*> shapes[] = {
        {Damage::missing_value, "a row without one value"},
        {Damage::extra_value, "a row with one value too many"},
        {Damage::long_text, "a text longer than its column"},
        {Damage::lying_length, "a full length the value does not carry"},
        {Damage::row_error, "a row error record in the batch"},
        {Damage::stop, "a reply that stops in the batch"},
    };
    const std::pair<At, const char*> places[] = {
        {At::first, "first"}, {At::middle, "middle"}, {At::last, "last"}};
    std::vector<Case> out;
    for (int b : batches)
        for (const auto& s : shapes)
            for (const auto& p : places)
                out.push_back(Case{s.first, p.first, b,
                                   std::string(s.second) + ", " + p.second + " row of batch " + std::to_string(b)});
    return out;
}

// What a run gave: the ids of the rows the caller got as the server holds
// them, in order; rows it got otherwise; and the error reported after them.
struct Outcome {
    std::vector<int64_t> ids;
    int wrong = 0;  // rows delivered with values that are not the server's
    bool failed = false;
    std::string message;
};

// `rows` rows with ids 1..rows; `damaged` the damaged row's id; `group` the
// rows one call delivers (an error for a group comes for the whole group).
inline ::testing::AssertionResult judge(const Outcome& o, int64_t rows, int64_t damaged, int64_t group,
                                        Damage damage) {
    if (damaged < 1) return ::testing::AssertionFailure() << "no row was damaged";
    if (o.wrong != 0) return ::testing::AssertionFailure() << o.wrong << " rows with values the server never held";
    for (size_t i = 0; i < o.ids.size(); ++i)
        if (o.ids[i] != static_cast<int64_t>(i) + 1)
            return ::testing::AssertionFailure() << "row " << i + 1 << " came as id " << o.ids[i];
    const auto got = static_cast<int64_t>(o.ids.size());
    if (!o.failed) {
        if (got == rows) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "success with " << got << " of " << rows << " rows (damaged "
                                             << damaged << ")";
    }
    if (o.message.empty()) return ::testing::AssertionFailure() << "a failure without a message";
    const int64_t last = damaged - 1;
    const int64_t first = damage == Damage::stop ? 0 : last / group * group;
    if (got > last || got < first)
        return ::testing::AssertionFailure() << "the error came after " << got << " rows, the damaged row is "
                                             << damaged << ": " << o.message;
    return ::testing::AssertionSuccess();
}

}  // namespace row_damage
