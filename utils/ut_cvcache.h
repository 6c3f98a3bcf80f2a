// The single-byte conversion tables, built on first use and kept for the life
// of their cache: byte-to-byte tables per (source, target) charset pair and
// byte-to-UTF-16 tables per charset. Their data come from the conversion files
// (ut_cvfile.h, found with the product-file search) or, failing that, from the
// Unicode conversion library, which the charset context of the converter
// supplies by overriding the two library hooks; this class alone knows
// nothing of that library. A pair or table that no source gives is remembered
// as missing, so it is not looked for again.
#pragma once
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_charset.h"
#include "utils/ut_cvfile.h"

// One pair in its source charset's circular list. Bytes 0..127 map to
// themselves; table is NULL when ok is 0.
struct ut_charset_pair : public c_utils_link {
    int32_t ok = 0;
    uint16_t key = 0;            // target index + 57 x source index
    uint8_t* table = nullptr;    // 256 bytes through the guarded allocator
    ~ut_charset_pair() override;
};

class c_utils_charset_cache : public c_utils_base {
public:
    c_utils_charset_cache();
    virtual ~c_utils_charset_cache();
    c_utils_charset_cache(const c_utils_charset_cache&) = delete;
    c_utils_charset_cache& operator=(const c_utils_charset_cache&) = delete;

    // Frees every table and pair; afterwards everything is looked for anew.
    void releaseCaches();

    // The library's target bytes for the source bytes 128..255 / UTF-16
    // codes of the bytes 128..255 of a charset. 1 when out was filled.
    virtual int libraryUpperHalf(int target_index, int source_index, uint8_t out[128]);
    virtual int libraryUtf16UpperHalf(int index, uint16_t out[128]);

    c_utils_link pairs[UT_CHARSET_COUNT];      // list heads by source index
    uint16_t* utf16[UT_CHARSET_COUNT];          // 256 codes, NULL until built
    uint8_t utf16_failed[UT_CHARSET_COUNT];     // 1: no source gave the table
    // What the last look into a conversion file found (UT_CV_NO_FILE when
    // none was found): damage is not fatal, but it can be seen.
    ut_cv_result last_file_result{UT_CV_NO_FILE, 0};
};

// The pair table for (target, source): NULL when either index is outside
// 2..56, either charset has characters of more than one byte, or the pair
// needs no table (the same charset). Otherwise the cached pair, whatever its
// ok flag, or a new one: from "zrv.cvf" when use_file is set, else (or when
// the file lacks it) from the library, asked only while no pair of that
// source charset is cached. NULL also when memory for a new pair is short
// (nothing is remembered then).
ut_charset_pair* ut_charset_conversion_pair(c_utils_charset_cache* cache, int target_index,
                                            int source_index, int use_file);

// The 256 UTF-16 codes of a single-byte charset (index 2..56), from
// "zrv.cvu" or else the library; NULL when no source gives them.
const uint16_t* ut_charset_utf16_table(c_utils_charset_cache* cache, int index);

// Frees the pair's table and, with delete_pair, unlinks and frees the pair.
void ut_charset_pair_free(ut_charset_pair* pair, int delete_pair);
