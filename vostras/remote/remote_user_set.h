// Remote-user sets: the replication agent's sets of remote users, addressed
// by user number. A set is a bit array of 32-bit words with a complement
// flag: bit i is a member when its effective word (the stored word, inverted
// while the flag is set) has bit i % 32 set, and every bit beyond the stored
// words reads as the flag, so a complemented set holds all users above its
// words. The send round computes recipients with them; the slot vector
// (slot_vector.h) keeps its occupancy in one; the subscription index
// (subscription_index.h) keeps two per entry.
//
// Sets never report. An allocation that fails, or a size beyond
// REMOTE_USER_LIMIT, puts the set in its failed state (no words, word count
// 1); every later operation on it, or with it as the argument, changes
// nothing, and the owner tests isFailed() after a series of operations.
// A zero-initialised record is an empty set.
#pragma once
#include <cstddef>
#include <cstdint>

// User numbers at or above this are refused: a set asked to hold one fails
// instead of taking megabytes for a number no catalogue hands out.
constexpr uint32_t REMOTE_USER_LIMIT = 1u << 24;

struct RemoteUserSet {
    uint32_t* words;      // owned; null while there are none
    uint32_t word_count;  // even; 1 with no words means failed
    int32_t complement;   // nonzero: every bit reads inverted (set by the owner)

    // The words that hold `bits` bits: ((bits - 1) / 32 + 1) rounded up to
    // even, none for 0 (computed for counts up to REMOTE_USER_LIMIT).
    static uint32_t wordsFor(uint64_t bits);

    // An empty set able to hold `bits` bits. The record is taken as
    // uninitialised.
    void init(uint64_t bits);
    // An empty set with the capacity of one bit (two words).
    void initEmpty();
    // Replaces this set by a copy of the source (words and flag).
    void copyFrom(const RemoteUserSet& source);
    // Frees the words: an empty set of no words, out of the failed state.
    void release();
    // Every stored word 0 and the flag 0.
    void clear();
    // Holds at least `bits` bits; new words are zero. On failure (or more
    // than REMOTE_USER_LIMIT bits) the old words are freed and the set is
    // failed.
    void grow(uint64_t bits);
    // Grows as grow() does, but failing leaves the set as it was: false.
    [[nodiscard]] bool tryGrow(uint64_t bits);

    // Membership; a failed set holds nobody.
    bool test(uint32_t user) const { return !isFailed() && ((effective(user / 32) >> (user % 32)) & 1u) != 0; }
    // Grow to user + 1 bits, then set or clear the user's effective bit.
    void add(uint32_t user);
    void remove(uint32_t user);

    // this = this ∩ b, this ∪ b, this - b. The result's flag is both flags,
    // either flag, this flag and not b's. The words are combined over the
    // larger word count (this grows to it; b's words beyond its own count
    // read as b's flag, b itself is not touched) and stored inverted while
    // the new flag is set.
    void intersect(const RemoteUserSet& b);
    void unite(const RemoteUserSet& b);
    void subtract(const RemoteUserSet& b);

    // No stored effective bit is set (members beyond the words of a
    // complemented set are not looked at).
    bool isEmpty() const;
    bool isFailed() const { return words == nullptr && word_count != 0; }
    // The next member above `after` within the stored words (start with
    // -1), or -1 when there is none. (Inline: the routing walks every
    // recipient set of every statement.)
    int32_t next(int32_t after) const {
        if (isFailed() || after < -1) return -1;
        const uint64_t from = static_cast<uint64_t>(int64_t{after} + 1);
        uint64_t k = from / 32;
        if (k >= word_count) return -1;
        // The first word only from the bit after `after`.
        uint32_t w = (words[k] ^ mask()) & (~0u << (from % 32));
        while (w == 0) {
            if (++k >= word_count) return -1;
            w = words[k] ^ mask();
        }
        return static_cast<int32_t>(k * 32 + static_cast<uint64_t>(__builtin_ctz(w)));
    }

    // A walk over the same members as next() gives, keeping its place in
    // the current word, for loops over every member of a set that does not
    // change meanwhile: `for (Walk w(set); (u = w.next()) >= 0;)`.
    class Walk {
    public:
        explicit Walk(const RemoteUserSet& s)
            : words_(s.isFailed() ? nullptr : s.words), count_(s.isFailed() ? 0 : s.word_count), mask_(s.mask()),
              word_(count_ > 0 ? words_[0] ^ mask_ : 0) {}
        int32_t next() {
            while (word_ == 0) {
                if (k_ + 1 >= count_) {
                    k_ = count_;
                    return -1;
                }
                word_ = words_[++k_] ^ mask_;
            }
            const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(word_));
            word_ &= word_ - 1;
            return static_cast<int32_t>(k_ * 32 + bit);
        }

    private:
        const uint32_t* words_;
        uint32_t count_;
        uint32_t mask_;
        uint32_t k_ = 0;
        uint32_t word_;
    };

    // Grows the smaller of the two to the other's word count.
    static void equalise(RemoteUserSet& a, RemoteUserSet& b);
    // The same flag and the same effective words, a shorter set's missing
    // words read as its flag. False when either is failed.
    static bool equal(const RemoteUserSet& a, const RemoteUserSet& b);

private:
    void fail();
    uint32_t mask() const { return complement != 0 ? ~0u : 0u; }
    // The effective word k, reading a word beyond the stored ones as the flag.
    uint32_t effective(uint32_t k) const { return k < word_count ? words[k] ^ mask() : mask(); }
    template <typename Combine>
    void combine(const RemoteUserSet& b, int32_t new_flag, Combine op);
};
