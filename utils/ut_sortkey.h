// Sort orders and sort keys of the Unicode library: the table of the 35
// named orders and a sort context, which picks one of them (by id or by
// name, or a tailoring the library understands) and builds binary sort keys
// for texts of one charset. Keys of two texts compare as byte strings (the
// shorter first when one is the other's start). The library is reached
// through a charset context (ut_charset_context.h); the byte-oriented
// collation tables are ut_collation.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_charset_context.h"

struct ut_sort_order {
    int32_t id;
    int32_t sort_id;  // the library's sort id; -2: by tailoring
    const char* name;
    const char* description;
};

constexpr int UT_SORT_ORDER_COUNT = 35;
// The 35 orders and a closing row whose sort id is -3.
extern const ut_sort_order ut_sort_order_table[UT_SORT_ORDER_COUNT + 1];

// The row index; -1 when none (a negative id finds none).
int ut_sort_order_by_name(const char* name);
int ut_sort_order_by_id(int32_t id);

constexpr size_t UT_SORT_NAME_MAX = 32;
constexpr size_t UT_SORT_TEXT_MAX = 254;  // bytes of a text that count for its key

struct ut_sort_context : public c_utils_base {
    CharsetContext* context = nullptr;
    ut_uni_sort* sort_handle = nullptr;
    int32_t charset_id = -3;           // the texts' charset (a row's id)
    ut_uni_conv* conv_handle = nullptr;  // for the texts' charset, opened on first use
    int32_t set_by_id = 0;
    int32_t current_id = -1;           // -1 when the order was set by name
    char name[UT_SORT_NAME_MAX + 1] = {};

    ut_sort_context() = default;
    ~ut_sort_context();
    ut_sort_context(const ut_sort_context&) = delete;
    ut_sort_context& operator=(const ut_sort_context&) = delete;
};

// No handles, no order yet.
void ut_sort_context_init(ut_sort_context* sc, CharsetContext* context, int32_t charset_id);
// Frees both handles; with delete_context also the context itself (made
// with new).
void ut_sort_context_free(ut_sort_context* sc, int delete_context);

// 1 when the context now uses the order; 0 leaves the previous one in place.
[[nodiscard]] int ut_sort_context_set_id(ut_sort_context* sc, int32_t id);
// A name of the table, or a tailoring for the library (cut to 32 bytes).
[[nodiscard]] int ut_sort_context_set_name(ut_sort_context* sc, const char* name);

// 1 and the key of the text's first 254 bytes, its length in *key_length;
// 0 when there is no order, the text cannot be converted or the key does not
// fit in key_size bytes.
[[nodiscard]] int ut_sort_key(ut_sort_context* sc, uint8_t* key, size_t key_size, size_t* key_length,
                              const char* text, size_t text_length);
