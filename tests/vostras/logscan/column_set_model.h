// The std::set model of ColumnSet shared by the property test and the
// fuzz target: one operation code applies the same change to both, and
// agree() compares every member and the word count's rules.
#pragma once
#include <cstdint>
#include <set>

#include "vostras/logscan/column_value.h"

namespace logscan_model {

struct Model {
    std::set<uint32_t> bits;
    bool present = false;  // the real set exists
};

inline bool disjoint(const Model& a, const Model& b) {
    for (uint32_t n : a.bits) {
        if (b.bits.count(n)) return false;
    }
    return true;
}

// Operation codes 0-11 on sets a and b with the column n. An allocation
// failure (only under a failing allocator) leaves the real set null and
// is mirrored by clearing the model.
inline void apply(uint32_t op, uint32_t n, Model* a, Model* b, ColumnSet** sa, ColumnSet** sb) {
    auto mirror_null = [](Model* m, ColumnSet* s) {
        if (s == nullptr) *m = Model{};
    };
    switch (op) {
    case 0:
    case 1:
        *sa = ColumnSet::add(*sa, n);
        a->bits.insert(n);
        a->present = true;
        mirror_null(a, *sa);
        break;
    case 2:
        *sb = ColumnSet::add(*sb, n);
        b->bits.insert(n);
        b->present = true;
        mirror_null(b, *sb);
        break;
    case 3:
        ColumnSet::remove(*sa, n);
        a->bits.erase(n);
        break;
    case 4:
        *sa = ColumnSet::unite(*sa, *sb);
        if (*sa != nullptr || b->present) a->present = true;
        a->bits.insert(b->bits.begin(), b->bits.end());
        if (*sa == nullptr) *a = Model{};
        break;
    case 5: {
        ColumnSet::intersect(*sa, *sb);
        std::set<uint32_t> keep;
        for (uint32_t x : a->bits) {
            if (b->bits.count(x)) keep.insert(x);
        }
        if (a->present) a->bits = keep;
        break;
    }
    case 6:
        ColumnSet::subtract(*sa, *sb);
        for (uint32_t x : b->bits) a->bits.erase(x);
        break;
    case 7: {
        ColumnSet* c = ColumnSet::copy(*sa);
        ColumnSet::free(*sb);
        *sb = c;
        *b = *a;
        b->present = c != nullptr;
        if (c == nullptr) *b = Model{};
        break;
    }
    case 8:
        ColumnSet::free(*sa);
        *sa = ColumnSet::createEmpty(n);
        *a = Model{};
        a->present = *sa != nullptr;
        break;
    case 9:
        ColumnSet::free(*sb);
        *sb = ColumnSet::createFull(n % 70);
        *b = Model{};
        if (*sb != nullptr) {
            b->present = true;
            for (uint32_t x = 0; x < (*sb)->count * 32; ++x) b->bits.insert(x);
        }
        break;
    case 10:
        ColumnSet::remove(*sb, n);
        b->bits.erase(n);
        break;
    default:
        std::swap(*sa, *sb);
        std::swap(*a, *b);
        break;
    }
}

// Every member agrees, first/next walk the model's order, and a present
// set is never null.
inline bool agree(const Model& m, const ColumnSet* s) {
    if ((s != nullptr) != m.present) return false;
    if (ColumnSet::isEmpty(s) != m.bits.empty()) return false;
    if (s == nullptr) return true;
    for (uint32_t n = 0; n < s->count * 32 + 40; ++n) {
        if (ColumnSet::contains(s, n) != (m.bits.count(n) != 0)) return false;
    }
    // The walk: 0 ends it, so a member 0 is only seen as the first.
    auto it = m.bits.begin();
    if (it == m.bits.end()) return ColumnSet::first(s) == 0;
    uint32_t at = ColumnSet::first(s);
    if (at != *it) return false;
    for (++it; it != m.bits.end(); ++it) {
        at = ColumnSet::next(s, at);
        if (at != *it) return false;
    }
    return ColumnSet::next(s, at) == 0;
}

inline std::set<uint32_t> members(const ColumnSet* s) {
    std::set<uint32_t> out;
    if (s != nullptr) {
        for (uint32_t n = 0; n < s->count * 32; ++n) {
            if (ColumnSet::contains(s, n)) out.insert(n);
        }
    }
    return out;
}

}  // namespace logscan_model
