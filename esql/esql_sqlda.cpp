// SQL descriptor areas (tamso9.h): allocating them with their indicators,
// giving their variables buffers by type, and freeing what the library
// gave. The sizes come from the type table (esql_types.cpp).
//
// An SQLDA of the library's is one block: the header, the records and, when
// it has them, its indicators. Freeing the block frees its indicators and
// nothing else, so an indicator of the caller's in any variable stays the
// caller's.
#include <cstring>
#include <new>

#include "cmdseq/cs_error_codes.h"
#include "esql/esql.h"
#include "utils/ut_alloc.h"

namespace {

size_t records_size(size_t count) { return SQLDA_HEADER_SIZE + sizeof(sqlda_var) * count; }

SQLDA* allocate(unsigned count, bool indicators) {
    if (count > SQLDA_MAX_VARIABLES) return nullptr;
    const size_t size = records_size(count) + (indicators ? sizeof(int16_t) * count : 0);
    auto* sqlda = static_cast<SQLDA*>(ut_alloc_zeroed(size));
    if (sqlda == nullptr) return nullptr;
    memcpy(sqlda->id, SQLDA_ID, sizeof sqlda->id);
    sqlda->length = static_cast<int32_t>(records_size(count));
    sqlda->capacity = static_cast<int16_t>(count);
    sqlda->count = 0;
    if (indicators) {
        auto* block = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(sqlda) + records_size(count));
        for (unsigned i = 0; i < count; ++i) db_var(sqlda, i)->indicator = block + i;
    }
    return sqlda;
}

// What filling makes of one variable.
struct a_fill {
    int32_t buffer;   // bytes to allocate
    int16_t type;
    int16_t length;
    bool length_word;  // the old length goes into the buffer's first 16 bits
};

int16_t capped(int32_t length) {
    return static_cast<int16_t>(length > SQLDA_MAX_VARIABLES ? SQLDA_MAX_VARIABLES : length);
}

a_fill plain_fill(const sqlda_var* v) {
    const int16_t code = db_type_code(v->type);
    const int16_t other_bits = static_cast<int16_t>(v->type & ~SQLDA_TYPE_MASK);
    a_fill f{db_storage_size(code, v->length), v->type, v->length, false};
    switch (code) {
        case SQLDA_LONGVARTEXT: f.type = static_cast<int16_t>(other_bits | SQLDA_VARTEXT); break;
        case SQLDA_LONGVARBINARY: f.type = static_cast<int16_t>(other_bits | SQLDA_VARBINARY); break;
        case SQLDA_DATE:
        case SQLDA_TIME:
        case SQLDA_TIMESTAMP:
        case SQLDA_TEXT: f.length = capped(f.buffer); break;
        case SQLDA_VARTEXT:
        case SQLDA_VARBINARY:
            f.length = capped(f.buffer);
            f.length_word = true;
            break;
        case DB_SQLDA_STORAGE_LENGTH: f.length_word = true; break;
        default: break;
    }
    return f;
}

// Every buffer is allocated before any variable changes: a failure frees
// this call's buffers (newest first) and leaves the variables as they were
// but for their data pointers, all NULL.
template <typename Plan>
SQLDA* fill(SQLDA* sqlda, Plan plan) {
    if (sqlda == nullptr || !db_is_sqlda(sqlda)) return nullptr;
    const int n = db_sqlda_used(sqlda);
    int done = 0;
    bool failed = false;
    for (; done < n; ++done) {
        const a_fill f = plan(db_var(sqlda, done));
        // A negative size (a text of negative length) has no buffer; an
        // empty one still gets a pointer of its own.
        void* buffer = f.buffer >= 0 ? ut_alloc_zeroed(f.buffer > 0 ? static_cast<size_t>(f.buffer) : 1) : nullptr;
        if (buffer == nullptr) {
            failed = true;
            break;
        }
        db_var(sqlda, done)->data = buffer;
    }
    if (failed) {
        while (done > 0) ut_free(db_var(sqlda, --done)->data);
        for (int i = 0; i < n; ++i) db_var(sqlda, i)->data = nullptr;
        return nullptr;
    }
    for (int i = 0; i < n; ++i) {
        sqlda_var* v = db_var(sqlda, i);
        const a_fill f = plan(v);
        if (f.length_word) {
            const auto word = static_cast<uint16_t>(v->length);
            memcpy(v->data, &word, sizeof word);
        }
        v->type = f.type;
        v->length = f.length;
    }
    return sqlda;
}

}  // namespace

int db_sqlda_used(const SQLDA* sqlda) {
    if (sqlda == nullptr || sqlda->capacity <= 0 || sqlda->count <= 0) return 0;
    return sqlda->capacity < sqlda->count ? sqlda->capacity : sqlda->count;
}

bool db_is_sqlda(const SQLDA* sqlda) {
    return sqlda != nullptr && memcmp(sqlda->id, SQLDA_ID, sizeof SQLDA_ID - 1) == 0;
}

int db_check_sqlda(SQLCA* ca, const SQLDA* sqlda) {
    if (sqlda == nullptr || db_is_sqlda(sqlda)) return 1;
    db_set_sqlca_error(ca, CS_ERR_BAD_SQLDA);
    return 0;
}

ZRV_EXPORT SQLDA* alloc_sqlda(unsigned count) { return allocate(count, count > 0); }

ZRV_EXPORT SQLDA* alloc_sqlda_noind(unsigned count) { return allocate(count, false); }

ZRV_EXPORT void free_sqlda(SQLDA* sqlda) { ut_free(sqlda); }

ZRV_EXPORT void free_sqlda_noind(SQLDA* sqlda) { ut_free(sqlda); }

ZRV_EXPORT void free_filled_sqlda(SQLDA* sqlda) {
    if (sqlda == nullptr) return;
    for (int i = 0; i < sqlda->capacity; ++i) {
        sqlda_var* v = db_var(sqlda, i);
        ut_free(v->data);
        v->data = nullptr;
    }
    free_sqlda(sqlda);
}

ZRV_EXPORT SQLDA* fill_sqlda(SQLDA* sqlda) { return fill(sqlda, plain_fill); }

ZRV_EXPORT SQLDA* fill_s_sqlda(SQLDA* sqlda, unsigned maximum) {
    return fill(sqlda, [maximum](const sqlda_var* v) {
        int32_t size = db_display_size(db_type_code(v->type), v->length);
        if (maximum <= static_cast<uint32_t>(size)) size = static_cast<int32_t>(maximum);
        const auto type = static_cast<int16_t>(SQLDA_TEXT | (v->type & SQLDA_NULLABLE));
        return a_fill{size, type, static_cast<int16_t>(size), false};
    });
}

ZRV_EXPORT uint32_t sqlda_storage(const SQLDA* sqlda, int index) {
    if (sqlda == nullptr || index < 0 || index >= sqlda->capacity) return 0;
    const sqlda_var* v = db_var(sqlda, static_cast<size_t>(index));
    const int32_t size = db_storage_size(db_type_code(v->type), v->length);
    return size > 0 ? static_cast<uint32_t>(size) : 0;
}

ZRV_EXPORT uint32_t sqlda_string_length(const SQLDA* sqlda, int index) {
    if (sqlda == nullptr || index < 0 || index >= sqlda->capacity) return 0;
    const sqlda_var* v = db_var(sqlda, static_cast<size_t>(index));
    const int32_t size = db_display_size(db_type_code(v->type), v->length);
    return size > 0 ? static_cast<uint32_t>(size) : 0;
}
