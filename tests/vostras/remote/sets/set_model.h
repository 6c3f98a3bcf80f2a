// A model of a remote-user set for the property tests and the fuzz target:
// the word count, the complement flag and the users whose membership
// differs from the flag (all inside the words), plus the failed mark.
// Operations follow the sets' rules with plain loops over bits; a caller
// that saw the allocator refuse an operation marks the model failed
// instead.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>
#include <sstream>
#include <string>

#include "tests/vostras/remote/sets/failing_alloc.h"
#include "vostras/remote/remote_user_set.h"

namespace sets_test {

struct SetModel {
    uint32_t words = 0;
    bool flag = false;
    std::vector<uint8_t> odd;  // by user: 1 when membership is not the flag
    bool failed = false;

    static uint32_t wordsFor(uint64_t bits) {
        if (bits == 0) return 0;
        uint64_t n = (bits - 1) / 32 + 1;
        return static_cast<uint32_t>(n + (n & 1));
    }
    bool member(uint64_t user) const { return !failed && (user < odd.size() && odd[user] != 0) != flag; }
    uint64_t bits() const { return uint64_t{words} * 32; }

    void grow(uint64_t b) {
        if (failed) return;
        if (b > REMOTE_USER_LIMIT) return fail();
        words = std::max(words, wordsFor(b));
    }
    void fail() {
        failed = true;
        words = 1;
        odd.clear();
    }
    void put(uint32_t user, bool in) {
        grow(uint64_t{user} + 1);
        if (failed) return;
        if (odd.size() <= user) odd.resize(uint64_t{user} + 1);
        odd[user] = in != flag ? 1 : 0;
    }
    // The binary operations: members over max(words) * 32 bits combined,
    // beyond them the flags combined.
    template <typename Op>
    void combine(const SetModel& b, Op op) {
        if (failed || b.failed) return;
        const uint32_t n = std::max(words, b.words);
        const bool new_flag = op(flag, b.flag);
        std::vector<uint8_t> result(uint64_t{n} * 32);
        for (uint64_t i = 0; i < uint64_t{n} * 32; ++i) result[i] = op(member(i), b.member(i)) != new_flag ? 1 : 0;
        words = n;
        flag = new_flag;
        odd = std::move(result);
    }
    bool isEmpty() const {
        if (failed) return true;
        for (uint64_t i = 0; i < bits(); ++i)
            if (member(i)) return false;
        return true;
    }
    int32_t next(int32_t after) const {
        if (failed) return -1;
        for (uint64_t i = static_cast<uint64_t>(int64_t{after} + 1); i < bits(); ++i)
            if (member(i)) return static_cast<int32_t>(i);
        return -1;
    }
    static bool equal(const SetModel& a, const SetModel& b) {
        if (a.failed || b.failed || a.flag != b.flag) return false;
        const uint64_t n = std::max(a.bits(), b.bits());
        for (uint64_t i = 0; i < n; ++i)
            if (a.member(i) != b.member(i)) return false;
        return true;
    }
};

// Where the set and the model disagree, in words; "" when they agree.
// Membership is looked at up to `probe` bits beyond the words.
inline std::string differences(const RemoteUserSet& s, const SetModel& m, uint32_t probe = 70) {
    std::ostringstream out;
    if (s.isFailed() != m.failed) out << "failed " << s.isFailed() << " model " << m.failed << "; ";
    if (m.failed) return out.str();
    if (s.word_count != m.words) out << "words " << s.word_count << " model " << m.words << "; ";
    if ((s.complement != 0) != m.flag) out << "flag " << s.complement << " model " << m.flag << "; ";
    const uint64_t end = uint64_t{std::max(s.word_count, m.words)} * 32 + probe;
    for (uint64_t i = 0; i < end; ++i)
        if (s.test(static_cast<uint32_t>(i)) != m.member(i)) {
            out << "user " << i << " " << s.test(static_cast<uint32_t>(i)) << " model " << m.member(i) << "; ";
            break;
        }
    if (s.test(REMOTE_USER_LIMIT + 5u) != m.flag) out << "far user; ";
    if (s.isEmpty() != m.isEmpty()) out << "empty " << s.isEmpty() << "; ";
    RemoteUserSet::Walk walk(s);
    for (int32_t a = -1, b = -1;;) {
        a = s.next(a);
        b = m.next(b);
        const int32_t w = walk.next();
        if (a != b || w != b) {
            out << "next " << a << " walk " << w << " model " << b << "; ";
            break;
        }
        if (a < 0) break;
    }
    if (walk.next() != -1) out << "walk goes on; ";
    return out.str();
}

// The set operations the property test and the fuzz target drive, done on
// sets[i] (partner sets[j]) and on its model. `arg` is the bit count of
// init (0) and grow (4), the user of add (5) and remove (6). `alloc` is
// the allocator that may refuse, null when none is in place. Returns what
// disagreed, "" when nothing did.
constexpr int kSetOps = 14;

inline std::string applySetOp(int op, RemoteUserSet* sets, SetModel* models, int i, int j, uint64_t arg,
                              const FailingCalls* alloc) {
    RemoteUserSet& a = sets[i];
    SetModel& m = models[i];
    const int before = alloc != nullptr ? alloc->failures() : 0;
    auto refused = [&] { return alloc != nullptr && alloc->failures() > before; };
    std::string wrong;
    switch (op) {
        case 0:
        case 1:
            a.release();
            if (op == 0) a.init(arg);
            else a.initEmpty();
            m = SetModel{};
            m.grow(op == 0 ? arg : 1);
            if (refused()) m.fail();
            break;
        case 2: {
            const SetModel source = models[j];
            a.copyFrom(sets[j]);
            if (i == j || m.failed || source.failed) break;
            if (refused()) m.fail();
            else m = source;
            break;
        }
        case 3:
            a.clear();
            if (!m.failed) {
                m.odd.clear();
                m.flag = false;
            }
            break;
        case 4:
            a.grow(arg);
            if (refused()) m.fail();
            else m.grow(arg);
            break;
        case 5:
        case 6: {
            const auto user = static_cast<uint32_t>(arg);
            if (op == 5) a.add(user);
            else a.remove(user);
            if (refused()) m.fail();
            else m.put(user, op == 5);
            break;
        }
        case 7:
        case 8:
        case 9: {
            const SetModel b = models[j];
            if (op == 7) a.intersect(sets[j]);
            if (op == 8) a.unite(sets[j]);
            if (op == 9) a.subtract(sets[j]);
            if (refused()) m.fail();
            else if (op == 7) m.combine(b, [](bool x, bool y) { return x && y; });
            else if (op == 8) m.combine(b, [](bool x, bool y) { return x || y; });
            else m.combine(b, [](bool x, bool y) { return x && !y; });
            break;
        }
        case 10: {
            RemoteUserSet::equalise(a, sets[j]);
            SetModel& n = models[j];
            if (m.failed || n.failed) break;
            SetModel& smaller = m.words < n.words ? m : n;
            if (refused()) smaller.fail();
            else smaller.words = std::max(m.words, n.words);
            break;
        }
        case 11:
            if (RemoteUserSet::equal(a, sets[j]) != SetModel::equal(m, models[j])) wrong += "equal; ";
            if (RemoteUserSet::equal(sets[j], a) != SetModel::equal(models[j], m)) wrong += "equal turned; ";
            if (a.isEmpty() != m.isEmpty()) wrong += "isEmpty; ";
            break;
        case 12:
            // The owner turns the flag over: every member flips.
            if (m.failed) break;
            a.complement = a.complement != 0 ? 0 : 1;
            m.flag = !m.flag;
            break;
        default:
            a.release();
            m = SetModel{};
            break;
    }
    if (alloc == nullptr && refused()) wrong += "refused with no allocator; ";
    return wrong;
}

}  // namespace sets_test
