// The two small value types every consumer of the transaction log sees:
// ColumnValue, a piece of SQL text or data with its quoting kind, and
// ColumnSet, a set of column numbers in 32-bit words. Both are plain
// records that the schema dictionary (schema_dict.h) keeps in arrays and
// that the log-operation handlers (log_op_handler.h) receive; their
// operations are explicit calls, so a record never frees itself behind the
// caller's back.
#pragma once
#include <cstddef>
#include <cstdint>

class SchemaPool;

// Flag bits of a ColumnValue.
enum : uint8_t {
    COLUMN_VALUE_QUOTED = 0x01,      // string literal, or a quoted identifier
    COLUMN_VALUE_BINARY = 0x02,      // written as a hexadecimal literal
    COLUMN_VALUE_IDENTIFIER = 0x04,  // owner, table, column or user name
    COLUMN_VALUE_NULL = 0x08,
    COLUMN_VALUE_HEAP = 0x10,        // the buffer is owned heap memory
    COLUMN_VALUE_POOLED = 0x20,      // the buffer comes from the pool
    COLUMN_VALUE_KEPT = 0xC0,        // bits no operation changes
};

struct ColumnValue {
    char* data;
    uint32_t length;
    uint32_t capacity;  // of an owned (heap or pool) buffer
    uint8_t flags;

    // NULL: no data; bits 0-2, 4 and 5 cleared (an owned heap buffer is
    // freed first, so the value never loses track of it).
    // Inline: a scan sets a few per value it reads.
    void setNull() {
        if (flags & COLUMN_VALUE_HEAP) freeOwned();
        data = nullptr;
        length = 0;
        capacity = 0;
        flags = (uint8_t)((flags & COLUMN_VALUE_KEPT) | COLUMN_VALUE_NULL);
    }
    // A borrowed buffer (null: NULL); bits 0-5 cleared.
    void setBuffer(const char* bytes, uint32_t count) {
        if (bytes == nullptr) {
            setNull();
            return;
        }
        if (flags & COLUMN_VALUE_HEAP) freeOwned();
        data = const_cast<char*>(bytes);
        length = count;
        capacity = 0;
        flags &= COLUMN_VALUE_KEPT;
    }
    void setText(const char* text);
    // Copies the source into a buffer of its own, NUL-terminated: from the
    // pool when bit 5 is set (the pool is then required), else from the
    // heap, reusing an owned buffer that is large enough. Bits 0-3 come
    // from the source; a NULL source makes this value NULL. 1, or 0 when
    // memory is short (the value is then unchanged).
    int copyFrom(const ColumnValue& source, SchemaPool* pool);
    // Appends, keeping a NUL after the bytes: 1, or 0 when memory is short.
    int append(const void* bytes, uint32_t count, SchemaPool* pool);
    int appendText(const char* text, SchemaPool* pool);
    // Each sets or clears one bit and returns its previous state.
    bool setQuoted(bool on) { return setBit(COLUMN_VALUE_QUOTED, on); }
    bool setBinary(bool on) { return setBit(COLUMN_VALUE_BINARY, on); }
    bool setIdentifier(bool on) { return setBit(COLUMN_VALUE_IDENTIFIER, on); }
    bool setNullFlag(bool on) { return setBit(COLUMN_VALUE_NULL, on); }
    bool setPooled(bool on) { return setBit(COLUMN_VALUE_POOLED, on); }
    // Frees an owned heap buffer; the value becomes NULL.
    void release() { setNull(); }

    bool isNull() const { return (flags & COLUMN_VALUE_NULL) != 0; }
    bool isBinary() const { return (flags & COLUMN_VALUE_BINARY) != 0; }
    bool isQuoted() const { return (flags & COLUMN_VALUE_QUOTED) != 0; }
    bool isIdentifier() const { return (flags & COLUMN_VALUE_IDENTIFIER) != 0; }

private:
    void freeOwned();  // the owned heap buffer, which the caller then forgets
    bool setBit(uint8_t bit, bool on) {
        const bool was = (flags & bit) != 0;
        flags = on ? (uint8_t)(flags | bit) : (uint8_t)(flags & ~bit);
        return was;
    }
    // Room for `size` bytes in an owned buffer, keeping `keep` bytes.
    bool reserve(uint32_t size, uint32_t keep, SchemaPool* pool);
};

// A set of column numbers: column n is bit n % 32 of word n / 32. Every
// operation takes and gives the set by pointer; a null set is absent (and
// empty). An operation that must allocate and cannot frees the set it was
// given and returns null.
struct ColumnSet {
    uint32_t count;  // words
    uint32_t* words;  // the words follow the record in the same block

    // n / 32 + 1 words, all zero or all ones.
    static ColumnSet* createEmpty(uint32_t columns);
    static ColumnSet* createFull(uint32_t columns);
    // Creates (n / 32 + 1 words) or grows the set as needed and adds n.
    static ColumnSet* add(ColumnSet* set, uint32_t n);
    static bool contains(const ColumnSet* set, uint32_t n);
    // An absent or empty set copies to a one-word empty set.
    static ColumnSet* copy(const ColumnSet* set);
    static bool isEmpty(const ColumnSet* set);
    static void free(ColumnSet* set);
    // Grows the first set as needed; an absent first set gives a copy of
    // the second.
    static ColumnSet* unite(ColumnSet* set, const ColumnSet* other);
    static void remove(ColumnSet* set, uint32_t n);
    // Keeps the common words; an absent other set empties the set.
    static void intersect(ColumnSet* set, const ColumnSet* other);
    static void subtract(ColumnSet* set, const ColumnSet* other);
    // No common member.
    static bool disjoint(const ColumnSet* a, const ColumnSet* b);
    // The same members (words beyond the shorter set all zero).
    static bool equal(const ColumnSet* a, const ColumnSet* b);
    // The lowest member, and the lowest above `after`: 0 when there is none.
    static uint32_t first(const ColumnSet* set);
    static uint32_t next(const ColumnSet* set, uint32_t after);

    static uint32_t wordsFor(uint32_t columns) { return columns / 32 + 1; }
};
