// Remote-user sets: growth, the bit operations and the binary operations
// over effective words (see remote_user_set.h).
#include "vostras/remote/remote_user_set.h"

#include <cstring>

#include "utils/ut_alloc.h"

// Zero is answered first because bits - 1 would wrap. 64 bits need 2 words; 65 bits give 64 / 32 +
// 1 = 3, which the odd-bit step rounds up to 4.
uint32_t RemoteUserSet::wordsFor(uint64_t bits) {
    if (bits == 0) return 0;
    uint64_t n = (bits - 1) / 32 + 1;
    n += n & 1;
    return static_cast<uint32_t>(n);
}

// Overwrites the fields without freeing, so a set that already owns words must go through
// release() first or they leak.
void RemoteUserSet::init(uint64_t bits) {
    words = nullptr;
    word_count = 0;
    complement = 0;
    grow(bits);
}

void RemoteUserSet::initEmpty() { init(1); }

// wordsFor() yields only even counts, so a count of 1 with null words cannot be mistaken for a set
// that is merely empty (count 0). The flag is left as it was; release() resets it.
void RemoteUserSet::fail() {
    ut_free(words);
    words = nullptr;
    word_count = 1;
}

void RemoteUserSet::copyFrom(const RemoteUserSet& source) {
    if (this == &source || isFailed() || source.isFailed()) return;
    uint32_t* copy = nullptr;
    if (source.word_count > 0) {
        copy = static_cast<uint32_t*>(ut_try_alloc(size_t{source.word_count} * sizeof(uint32_t)));
        if (copy == nullptr) {
            fail();
            return;
        }
        memcpy(copy, source.words, size_t{source.word_count} * sizeof(uint32_t));
    }
    // The old words go only once the copy exists. An empty source leaves null words with count 0,
    // which is a valid empty set.
    ut_free(words);
    words = copy;
    word_count = source.word_count;
    complement = source.complement;
}

void RemoteUserSet::release() {
    ut_free(words);
    words = nullptr;
    word_count = 0;
    complement = 0;
}

void RemoteUserSet::clear() {
    if (isFailed()) return;
    if (word_count > 0) memset(words, 0, size_t{word_count} * sizeof(uint32_t));
    complement = 0;
}

// The limit itself is accepted as a bit count, since the highest permitted user, REMOTE_USER_LIMIT
// - 1, needs exactly that many bits.
bool RemoteUserSet::tryGrow(uint64_t bits) {
    if (isFailed() || bits > REMOTE_USER_LIMIT) return false;
    const uint32_t n = wordsFor(bits);
    if (n <= word_count) return true;
    auto* grown = static_cast<uint32_t*>(ut_try_alloc(size_t{n} * sizeof(uint32_t)));
    if (grown == nullptr) return false;
    if (word_count > 0) memcpy(grown, words, size_t{word_count} * sizeof(uint32_t));
    // Zero stored words read as the flag, so members do not change.
    memset(grown + word_count, 0, size_t{n - word_count} * sizeof(uint32_t));
    ut_free(words);
    words = grown;
    word_count = n;
    return true;
}

void RemoteUserSet::grow(uint64_t bits) {
    if (isFailed()) return;
    if (!tryGrow(bits)) fail();
}

void RemoteUserSet::add(uint32_t user) {
    // Widened before adding: in 32 bits, user 0xFFFFFFFF would wrap to 0 bits, pass as already big
    // enough, and be written far outside the array.
    grow(uint64_t{user} + 1);
    if (isFailed()) return;
    // User 37 is bit 5 of word 1.
    const uint32_t bit = 1u << (user % 32);
    if (complement != 0) words[user / 32] &= ~bit;
    else words[user / 32] |= bit;
}

void RemoteUserSet::remove(uint32_t user) {
    // Growth is needed here too: in a complemented set a user beyond the words is a member, and
    // excluding it takes a stored bit.
    grow(uint64_t{user} + 1);
    if (isFailed()) return;
    const uint32_t bit = 1u << (user % 32);
    if (complement != 0) words[user / 32] |= bit;
    else words[user / 32] &= ~bit;
}

template <typename Combine>
void RemoteUserSet::combine(const RemoteUserSet& b, int32_t new_flag, Combine op) {
    if (isFailed() || b.isFailed()) return;
    // b's count is read before this grows: b may be this set.
    const uint32_t b_count = b.word_count;
    const uint32_t n = word_count > b_count ? word_count : b_count;
    // n is even, so n * 32 bits come back from wordsFor() as exactly n words.
    grow(uint64_t{n} * 32);
    if (isFailed()) return;
    const uint32_t stored = new_flag != 0 ? ~0u : 0u, ma = mask(), mb = b.mask();
    // Fetched after grow(), which may have freed the old array when b is this set.
    const uint32_t* bw = b.words;
    uint32_t* aw = words;
    // Word k of either side is read before word k of this one is written;
    // b's words beyond its count read as its flag. (This grew to at least
    // b's count, and the loops run over plain arrays so they vectorise.)
    for (uint32_t k = 0; k < b_count; ++k) aw[k] = op(aw[k] ^ ma, bw[k] ^ mb) ^ stored;
    for (uint32_t k = b_count; k < n; ++k) aw[k] = op(aw[k] ^ ma, mb) ^ stored;
    complement = new_flag;
}

// The new flag answers for users beyond the words of both sets: they stay members only if both
// sides hold them. Complemented 0b0001 (all but user 0) with plain 0b0011 gives flag 0 and stored
// 0b0010, user 1.
void RemoteUserSet::intersect(const RemoteUserSet& b) {
    combine(b, (complement != 0 && b.complement != 0) ? 1 : 0, [](uint32_t x, uint32_t y) { return x & y; });
}

void RemoteUserSet::unite(const RemoteUserSet& b) {
    combine(b, (complement != 0 || b.complement != 0) ? 1 : 0, [](uint32_t x, uint32_t y) { return x | y; });
}

void RemoteUserSet::subtract(const RemoteUserSet& b) {
    combine(b, (complement != 0 && b.complement == 0) ? 1 : 0, [](uint32_t x, uint32_t y) { return x & ~y; });
}

bool RemoteUserSet::isEmpty() const {
    if (isFailed()) return true;
    const uint32_t m = mask();
    for (uint32_t k = 0; k < word_count; ++k)
        if ((words[k] ^ m) != 0) return false;
    return true;
}

// Growth can fail, leaving that one set failed and the other unchanged, so both need testing
// afterwards.
void RemoteUserSet::equalise(RemoteUserSet& a, RemoteUserSet& b) {
    if (a.isFailed() || b.isFailed()) return;
    if (a.word_count < b.word_count) a.grow(uint64_t{b.word_count} * 32);
    else if (b.word_count < a.word_count) b.grow(uint64_t{a.word_count} * 32);
}

bool RemoteUserSet::equal(const RemoteUserSet& a, const RemoteUserSet& b) {
    // Differing flags mean different members beyond the words, whatever the stored words say.
    // Flags are compared as zero or nonzero, since the owner may set any nonzero value.
    if (a.isFailed() || b.isFailed() || (a.complement != 0) != (b.complement != 0)) return false;
    const uint32_t n = a.word_count > b.word_count ? a.word_count : b.word_count;
    for (uint32_t k = 0; k < n; ++k)
        if (a.effective(k) != b.effective(k)) return false;
    return true;
}
