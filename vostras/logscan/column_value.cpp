// ColumnValue buffers and ColumnSet words.
#include "vostras/logscan/column_value.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/logscan/schema_pool.h"

namespace {

// With either bit set the value may write into its buffer. With neither, data is borrowed: it is
// never written or freed here, and capacity says nothing about it.
constexpr uint8_t kOwnership = COLUMN_VALUE_HEAP | COLUMN_VALUE_POOLED;
// What copyFrom() takes over from the source. Ownership bits stay out, because they describe the
// destination's own buffer.
constexpr uint8_t kKind = COLUMN_VALUE_QUOTED | COLUMN_VALUE_BINARY | COLUMN_VALUE_IDENTIFIER | COLUMN_VALUE_NULL;

}  // namespace

// Does not look at the flags, so it may be called only when data is a heap block. The pointer is
// left as it was.
void ColumnValue::freeOwned() { ut_free(data); }

void ColumnValue::setText(const char* text) { setBuffer(text, text != nullptr ? (uint32_t)strlen(text) : 0); }

// Makes data an owned buffer of at least size bytes and carries over the first keep bytes, which
// must exist in the old buffer and fit the new one. A borrowed buffer is always replaced, even if
// large enough. On false nothing has changed.
bool ColumnValue::reserve(uint32_t size, uint32_t keep, SchemaPool* pool) {
    const bool owned = (flags & kOwnership) != 0 && data != nullptr;
    if (owned && capacity >= size) return true;
    if (flags & COLUMN_VALUE_POOLED) {
        if (pool == nullptr) return false;
        // A pool piece is never given back: the old one stays in the pool.
        auto* grown = static_cast<char*>(pool->allocate(size));
        if (grown == nullptr) return false;
        if (keep > 0) memcpy(grown, data, keep);
        data = grown;
        capacity = size;
        return true;
    }
    // Not ut_realloc: its failure ends the process, and a short heap here
    // must leave the value as it was.
    auto* grown = static_cast<char*>(ut_malloc(size));
    if (grown == nullptr) return false;
    // The old block is the source of this copy, so it is freed only afterwards, and only if it was
    // heap: a borrowed one belongs to someone else.
    if (keep > 0) memcpy(grown, data, keep);
    if (flags & COLUMN_VALUE_HEAP) ut_free(data);
    data = grown;
    capacity = size;
    flags |= COLUMN_VALUE_HEAP;
    return true;
}

// Returns 1 on success. On 0 the old content is intact, because the fields change only after
// reserve() has succeeded.
int ColumnValue::copyFrom(const ColumnValue& source, SchemaPool* pool) {
    if (&source == this) return 1;
    if (source.flags & COLUMN_VALUE_NULL) {
        // An owned buffer stays for the next copy.
        length = 0;
        flags = (uint8_t)((flags & ~kKind) | COLUMN_VALUE_NULL);
        if (data != nullptr && (flags & kOwnership)) data[0] = '\0';
        return 1;
    }
    // The extra byte for the NUL would wrap the size to 0.
    if (source.length == UINT32_MAX) return 0;
    // Nothing is kept, as the old content is about to be replaced.
    if (!reserve(source.length + 1, 0, pool)) return 0;
    if (source.length > 0) memmove(data, source.data, source.length);
    data[source.length] = '\0';
    length = source.length;
    flags = (uint8_t)((flags & ~kKind) | (source.flags & kKind));
    return 1;
}

int ColumnValue::append(const void* bytes, uint32_t count, SchemaPool* pool) {
    // A null value counts as empty whatever its length says. Appending makes it non-null, even
    // with a count of 0.
    const uint32_t keep = (flags & COLUMN_VALUE_NULL) ? 0 : length;
    // Leaves room for the NUL without wrapping: with keep 10 the largest count is UINT32_MAX - 11,
    // which makes need exactly UINT32_MAX.
    if (count > UINT32_MAX - 1 - keep) return 0;
    const uint32_t need = keep + count + 1;
    const bool owned = (flags & kOwnership) != 0 && data != nullptr;
    if (!owned || capacity < need) {
        // Geometric growth keeps a value built piece by piece linear.
        uint32_t size = need;
        // Capacity 16 grows to 32 when 17 bytes are needed, but to 50 when 50 are. From half the
        // 32-bit range on, doubling could wrap, so the exact need is used.
        if (owned && capacity > 0 && capacity < UINT32_MAX / 2) size = capacity * 2 > need ? capacity * 2 : need;
        if (!reserve(size, keep, pool)) return 0;
    }
    if (count > 0) memcpy(data + keep, bytes, count);
    length = keep + count;
    data[length] = '\0';
    flags &= (uint8_t)~COLUMN_VALUE_NULL;
    return 1;
}

int ColumnValue::appendText(const char* text, SchemaPool* pool) {
    // A null text succeeds without a change, so a null value stays null; an empty text would make
    // it an empty one.
    return text == nullptr ? 1 : append(text, (uint32_t)strlen(text), pool);
}

namespace {

// Column numbers come from log records: a larger one is refused rather
// than turned into a huge set.
constexpr uint32_t kMaxColumn = (1u << 20) - 1;

// Header and words share one block, so a single ut_free() releases both. The words are not
// initialised: each caller has to fill them.
ColumnSet* allocate_set(uint32_t count) {
    auto* set = static_cast<ColumnSet*>(ut_malloc(sizeof(ColumnSet) + (size_t)count * sizeof(uint32_t)));
    if (set == nullptr) return nullptr;
    set->count = count;
    set->words = reinterpret_cast<uint32_t*>(set + 1);
    return set;
}

// The set with at least `count` words, new ones zero; null (the set freed)
// when memory is short.
ColumnSet* grow_set(ColumnSet* set, uint32_t count) {
    // Never shrinks. Otherwise the old set is freed whether or not the new one could be had, so
    // callers must go on with the returned pointer only.
    if (set->count >= count) return set;
    ColumnSet* grown = allocate_set(count);
    if (grown != nullptr) {
        memcpy(grown->words, set->words, set->count * sizeof(uint32_t));
        memset(grown->words + set->count, 0, (size_t)(count - set->count) * sizeof(uint32_t));
    }
    ut_free(set);
    return grown;
}

// Returns the smallest member not below from, or 0 if there is none, so 0 serves as the end mark.
uint32_t lowest_from(const ColumnSet* set, uint32_t from) {
    if (set == nullptr) return 0;
    for (uint32_t w = from / 32; w < set->count; ++w) {
        uint32_t bits = set->words[w];
        // Only the first word is masked. From 37 starts in word 1 and clears its lowest 5 bits
        // (columns 32 to 36); if bit 8 is the next one set, the result is 40.
        if (w == from / 32) bits &= ~0u << (from % 32);
        if (bits != 0) return w * 32 + (uint32_t)__builtin_ctz(bits);
    }
    return 0;
}

}  // namespace

ColumnSet* ColumnSet::createEmpty(uint32_t columns) {
    if (columns > kMaxColumn + 1) return nullptr;
    ColumnSet* set = allocate_set(wordsFor(columns));
    if (set != nullptr) memset(set->words, 0, set->count * sizeof(uint32_t));
    return set;
}

ColumnSet* ColumnSet::createFull(uint32_t columns) {
    if (columns > kMaxColumn + 1) return nullptr;
    ColumnSet* set = allocate_set(wordsFor(columns));
    // Fills whole words, so the bits after the last column in the final word are set as well.
    if (set != nullptr) memset(set->words, 0xFF, set->count * sizeof(uint32_t));
    return set;
}

// Takes the set over: the caller must replace its pointer with the result. A refused number or
// short memory frees the set and returns null.
ColumnSet* ColumnSet::add(ColumnSet* set, uint32_t n) {
    if (n > kMaxColumn) {
        free(set);
        return nullptr;
    }
    if (set == nullptr) {
        set = createEmpty(n);
        if (set == nullptr) return nullptr;
    }
    // wordsFor(n) has to cover word n / 32, because the bit below is set without a further check.
    set = grow_set(set, wordsFor(n));
    if (set != nullptr) set->words[n / 32] |= 1u << (n % 32);
    return set;
}

bool ColumnSet::contains(const ColumnSet* set, uint32_t n) {
    return set != nullptr && n / 32 < set->count && (set->words[n / 32] >> (n % 32) & 1u) != 0;
}

ColumnSet* ColumnSet::copy(const ColumnSet* set) {
    // Null and empty both give a new empty set, so a null result means that memory ran out.
    if (isEmpty(set)) return createEmpty(0);
    ColumnSet* out = allocate_set(set->count);
    if (out != nullptr) memcpy(out->words, set->words, set->count * sizeof(uint32_t));
    return out;
}

bool ColumnSet::isEmpty(const ColumnSet* set) {
    if (set == nullptr) return true;
    for (uint32_t w = 0; w < set->count; ++w) {
        if (set->words[w] != 0) return false;
    }
    return true;
}

void ColumnSet::free(ColumnSet* set) { ut_free(set); }

// Consumes set as add() does and leaves other alone. A null set gives a fresh copy, never other
// itself, so the two can be freed separately.
ColumnSet* ColumnSet::unite(ColumnSet* set, const ColumnSet* other) {
    if (set == nullptr) return copy(other);
    if (other == nullptr) return set;
    set = grow_set(set, other->count);
    if (set == nullptr) return nullptr;
    for (uint32_t w = 0; w < other->count; ++w) set->words[w] |= other->words[w];
    return set;
}

void ColumnSet::remove(ColumnSet* set, uint32_t n) {
    if (set != nullptr && n / 32 < set->count) set->words[n / 32] &= ~(1u << (n % 32));
}

void ColumnSet::intersect(ColumnSet* set, const ColumnSet* other) {
    if (set == nullptr) return;
    if (other == nullptr) {
        memset(set->words, 0, set->count * sizeof(uint32_t));
        return;
    }
    // Words past the end count as zero, so cutting the count removes those members. The block
    // keeps its size; grow_set() allocates anew and zeroes the added words if the set grows again.
    if (other->count < set->count) set->count = other->count;
    for (uint32_t w = 0; w < set->count; ++w) set->words[w] &= other->words[w];
}

void ColumnSet::subtract(ColumnSet* set, const ColumnSet* other) {
    if (set == nullptr || other == nullptr) return;
    // Words that only set has are left alone: other holds nothing there to take away.
    const uint32_t common = set->count < other->count ? set->count : other->count;
    for (uint32_t w = 0; w < common; ++w) set->words[w] &= ~other->words[w];
}

bool ColumnSet::disjoint(const ColumnSet* a, const ColumnSet* b) {
    if (a == nullptr || b == nullptr) return true;
    const uint32_t common = a->count < b->count ? a->count : b->count;
    for (uint32_t w = 0; w < common; ++w) {
        if (a->words[w] & b->words[w]) return false;
    }
    return true;
}

bool ColumnSet::equal(const ColumnSet* a, const ColumnSet* b) {
    const uint32_t na = a != nullptr ? a->count : 0;
    const uint32_t nb = b != nullptr ? b->count : 0;
    const uint32_t longest = na > nb ? na : nb;
    for (uint32_t w = 0; w < longest; ++w) {
        // Missing words read as zero, so sets of different lengths can be equal, and a null set
        // equals an empty one.
        const uint32_t x = w < na ? a->words[w] : 0;
        const uint32_t y = w < nb ? b->words[w] : 0;
        if (x != y) return false;
    }
    return true;
}

uint32_t ColumnSet::first(const ColumnSet* set) { return lowest_from(set, 0); }

uint32_t ColumnSet::next(const ColumnSet* set, uint32_t after) {
    // Without this test after + 1 would wrap to 0 and the walk would start over. A walk runs from
    // first() through next() until 0 comes back.
    return after == UINT32_MAX ? 0 : lowest_from(set, after + 1);
}
