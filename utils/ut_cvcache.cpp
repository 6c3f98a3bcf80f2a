// Building and keeping the single-byte conversion tables. Each source charset
// has a circular list of its pairs with the newest in front; a pair whose
// data no source had stays in the list with ok 0 so that the files and the
// library are not asked again.
#include "utils/ut_cvcache.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"

namespace {

constexpr char kPairFile[] = "zrv.cvf";
constexpr char kUtf16File[] = "zrv.cvu";

bool single_byte_index(int index) {
    const ut_charset_entry* row = ut_charset_by_index(index);
    return row != nullptr && row->max_bytes == 1;
}

// Reads one conversion file found by the product-file search; the result is
// kept in the cache for anyone who wants to know why a file gave nothing.
template <typename Read>
bool from_file(c_utils_charset_cache* cache, const char* name, Read read) {
    char path[UT_PATH_SIZE];
    const size_t len = ut_find_product_file(name, path, sizeof path);
    if (len == 0 || len >= sizeof path) {
        cache->last_file_result = {UT_CV_NO_FILE, 0};
        return false;
    }
    ut_cv_file_source source(path);
    if (!source.isOpen()) {
        cache->last_file_result = {UT_CV_NO_FILE, 0};
        return false;
    }
    cache->last_file_result = read(&source);
    return cache->last_file_result.status == UT_CV_OK;
}

}  // namespace

ut_charset_pair::~ut_charset_pair() { ut_free(table); }

c_utils_charset_cache::c_utils_charset_cache() {
    for (int i = 0; i < UT_CHARSET_COUNT; ++i) {
        utf16[i] = nullptr;
        utf16_failed[i] = 0;
    }
}

c_utils_charset_cache::~c_utils_charset_cache() { releaseCaches(); }

void c_utils_charset_cache::releaseCaches() {
    for (int i = 0; i < UT_CHARSET_COUNT; ++i) {
        ut_free(utf16[i]);
        utf16[i] = nullptr;
        utf16_failed[i] = 0;
        c_utils_link& head = pairs[i];
        while (head.next != &head) ut_charset_pair_free(static_cast<ut_charset_pair*>(head.next), 1);
    }
}

int c_utils_charset_cache::libraryUpperHalf(int, int, uint8_t*) { return 0; }

int c_utils_charset_cache::libraryUtf16UpperHalf(int, uint16_t*) { return 0; }

ut_charset_pair* ut_charset_conversion_pair(c_utils_charset_cache* cache, int target_index,
                                            int source_index, int use_file) {
    if (cache == nullptr || !single_byte_index(target_index) || !single_byte_index(source_index) ||
        target_index == source_index || target_index == UT_CHARSET_UTF16) {
        return nullptr;
    }
    const uint16_t key = (uint16_t)(target_index + UT_CHARSET_COUNT * source_index);
    c_utils_link& head = cache->pairs[source_index];
    for (c_utils_link* l = head.next; l != &head; l = l->next) {
        ut_charset_pair* pair = static_cast<ut_charset_pair*>(l);
        if (pair->key == key) return pair;
    }

    uint8_t upper[128];
    bool found = false;
    if (use_file) {
        found = from_file(cache, kPairFile, [&](ut_cv_source* source) {
            return ut_cvf_read_upper(source, source_index, target_index, upper);
        });
    }
    // The library is asked for the first pair of a source charset only; later
    // pairs of that source come from the file or stay without a table.
    if (!found && head.next == &head) {
        found = cache->libraryUpperHalf(target_index, source_index, upper) == 1;
    }

    void* block = ut_try_alloc(sizeof(ut_charset_pair));
    if (block == nullptr) return nullptr;
    ut_charset_pair* pair = new (block) ut_charset_pair;
    pair->key = key;
    if (found) {
        pair->table = static_cast<uint8_t*>(ut_try_alloc(256));
        if (pair->table == nullptr) {
            delete pair;
            return nullptr;
        }
        for (int b = 0; b < 128; ++b) pair->table[b] = (uint8_t)b;
        memcpy(pair->table + 128, upper, 128);
        pair->ok = 1;
    }
    pair->linkAfter(&head);
    return pair;
}

const uint16_t* ut_charset_utf16_table(c_utils_charset_cache* cache, int index) {
    if (cache == nullptr || index < 0 || index >= UT_CHARSET_COUNT) return nullptr;
    if (cache->utf16[index] != nullptr) return cache->utf16[index];
    if (cache->utf16_failed[index]) return nullptr;
    if (!single_byte_index(index)) {
        cache->utf16_failed[index] = 1;
        return nullptr;
    }
    uint16_t* table = static_cast<uint16_t*>(ut_try_alloc(256 * sizeof(uint16_t)));
    if (table == nullptr) return nullptr;  // short of memory: try again later
    bool found = from_file(cache, kUtf16File, [&](ut_cv_source* source) {
        return ut_cvu_read_upper(source, index, table + 128);
    });
    if (!found) found = cache->libraryUtf16UpperHalf(index, table + 128) == 1;
    if (!found) {
        ut_free(table);
        cache->utf16_failed[index] = 1;
        return nullptr;
    }
    for (int b = 0; b < 128; ++b) table[b] = (uint16_t)b;
    cache->utf16[index] = table;
    return table;
}

void ut_charset_pair_free(ut_charset_pair* pair, int delete_pair) {
    if (pair == nullptr) return;
    ut_free(pair->table);
    pair->table = nullptr;
    pair->ok = 0;
    if (delete_pair) delete pair;  // the link's destructor unlinks it
}
