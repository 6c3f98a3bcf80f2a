// The charset context: one per client environment. It owns the conversion
// caches (ut_cvcache.h, whose library hooks it fills in with the Unicode
// library) and the binding of that library (ut_unicode_lib.h), loaded on the
// first need, together with what handles are opened with: the options and
// the directory of the GB18030 data file. Every converter (ut_charconv.h) and
// sort context (ut_sortkey.h) refers to one context, which must outlive them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_cvcache.h"
#include "utils/ut_unicode_lib.h"

constexpr size_t UT_DATA_DIR_UNITS = 4097;

class CharsetContext : public c_utils_charset_cache {
public:
    CharsetContext();
    ~CharsetContext() override;

    // Frees every pair of every list; the UTF-16 tables stay.
    void clearPairs();

    // The tables through the library when the files lack them.
    int libraryUpperHalf(int target_index, int source_index, uint8_t out[128]) override;
    int libraryUtf16UpperHalf(int index, uint16_t out[128]) override;

    int32_t loaded = 0;                    // set once ut_charset_load_gb18030 bound the library
    ut_unicode_binding binding{};
    int32_t handle_options[3] = {1, 0, 0};  // {1, 0, 2} when data_dir holds a directory
    uint16_t data_dir[UT_DATA_DIR_UNITS] = {};
};

// The context's binding, binding the library and looking for the GB18030
// data directory the first time; NULL when the library cannot be bound.
ut_unicode_binding* ut_charset_load_gb18030(CharsetContext* context);

// Opens a converter handle for a charset id (a row's id, ut_charset.h): the
// library's result, 1 when opened; for UTF-16 (-1) no handle is needed (NULL
// and 1); -1 when the library cannot be bound. The handle is NULL unless 1.
[[nodiscard]] int ut_unicode_handle_open(CharsetContext* context, int32_t id, ut_uni_conv** handle);

// The same as a status: 0 opened, 11 no library, 12 no converter for the
// id, 9 any other failure.
constexpr int UT_HANDLE_OPENED = 0;
constexpr int UT_HANDLE_FAILED = 9;
constexpr int UT_HANDLE_NO_LIBRARY = 11;
constexpr int UT_HANDLE_NO_CONVERTER = 12;
[[nodiscard]] int ut_unicode_handle_open_status(CharsetContext* context, int32_t id, ut_uni_conv** handle);

// -1 when the library cannot be bound, 1 for a NULL handle, else the
// library's result.
int ut_unicode_handle_free(CharsetContext* context, ut_uni_conv* handle);
