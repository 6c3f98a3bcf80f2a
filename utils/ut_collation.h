// Collation tables: a compact byte-oriented collation made of a 256-entry
// weight table (case-sensitive or case-folded), case maps and character
// classes that give the byte length of multibyte characters, with the
// comparison functions that walk two texts character by character. The
// client environment keeps one, built as the plain ASCII collation or loaded
// from a collation's tables. The library's sort orders and sort keys, which
// order Unicode text, are ut_sortkey.h; the collation names are
// ut_collation_label.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

// Class bits: how many bytes follow a lead byte, and the kind of character.
constexpr uint8_t UT_CLASS_TRAIL_MASK = 0x03;
constexpr uint8_t UT_CLASS_LETTER = 0x20;
constexpr uint8_t UT_CLASS_DIGIT = 0x40;
constexpr uint8_t UT_CLASS_SPACE = 0x80;

// A collation block: weights, folded weights, lower-case map, upper-case
// map (256 bytes each), optionally followed by the 256 class bytes.
constexpr size_t UT_COLLATION_BLOCK = 1024;
constexpr size_t UT_COLLATION_BLOCK_WITH_CLASSES = 1280;

class CollationTable : public c_utils_base {
public:
    using CompareFn = int (*)(const CollationTable* table, const char* a, const char* b,
                              const uint8_t* weights);
    using CompareCountedFn = int (*)(const CollationTable* table, const char* a, const char* b,
                                     size_t count, const uint8_t* weights);
    static constexpr int kNames = 5;

    CollationTable();
    ~CollationTable();
    CollationTable(const CollationTable&) = delete;
    CollationTable& operator=(const CollationTable&) = delete;

    // Replaces each name by an owned copy of length bytes; NULL when the
    // text is NULL or the length 0.
    void setNames(const char* n1, size_t l1, const char* n2, size_t l2, const char* n3, size_t l3,
                  const char* n4, size_t l4, const char* n5, size_t l5);
    const char* name(int i) const { return i >= 0 && i < kNames ? names_[i] : nullptr; }

    // Builders; each ends in finish. Blocks are read for exactly their size;
    // a NULL block gives the plain ASCII collation.
    void buildDefault(int case_sensitive);
    void buildFromSortOrder(const uint8_t* order, int case_sensitive, int fold_first);
    void loadTables(const uint8_t* block, int case_sensitive);
    void loadTablesWithClasses(const uint8_t* block, int case_sensitive);
    // Picks the weights in use and the comparison functions; computes the
    // flags and the lowest and highest bytes.
    void finish(int case_sensitive);

    // NUL-terminated texts; the counted form looks at no more than count
    // bytes of either. Negative, 0 or positive: the difference of the first
    // values that differ. A NULL weight table means the weights in use.
    int compare(const char* a, const char* b, const uint8_t* weights = nullptr) const;
    int compareCounted(const char* a, const char* b, size_t count, const uint8_t* weights = nullptr) const;

    // Replaces the lead byte of every character of the text by its map entry.
    void mapInPlace(char* text, const uint8_t* map) const;
    // The start of the character that holds the byte just before pos (pos
    // itself when it is at or before start).
    const char* charStart(const char* start, const char* pos) const;
    // The characters that start within the first count bytes.
    size_t charCount(const char* text, size_t count) const;
    // The byte length of the character a lead byte starts (1 to 4).
    size_t charLength(uint8_t lead) const { return 1u + (classes[lead] & UT_CLASS_TRAIL_MASK); }

    const uint8_t* weightsInUse() const { return weights_in_use; }

    const uint8_t* weights_in_use = nullptr;
    int32_t multibyte = 0;
    int32_t case_blind = 0;
    CompareFn compare_fn = nullptr;
    CompareCountedFn compare_counted_fn = nullptr;
    uint8_t classes[256] = {};
    uint8_t folded[256] = {};
    uint8_t weights[256] = {};
    uint8_t upper[256] = {};
    uint8_t lower[256] = {};
    uint8_t lowest = 0;
    uint8_t highest = 0;

private:
    void asciiCaseAndClasses();
    char* names_[kNames] = {};
};

// Copies min(size, 256) bytes of the built-in sort order (the PC code pages'
// accented letters sort as their base letters); returns the count.
size_t ut_collation_builtin_order(uint8_t* buffer, size_t size);
