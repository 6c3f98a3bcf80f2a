// Descriptors (tamso9.h): SQLDAs that an application reads and writes field
// by field and value by value, each call reporting into the SQLCA it is
// given without taking its entry lock. The SQLDAs themselves come from
// esql_sqlda.cpp.
//
// Value copies never read or write outside the variable's buffer (its
// `length`, or its type's storage size for the fixed types) nor outside the
// caller's (its given length): what does not fit is cut with 101, and a
// buffer below the least its type needs gets nothing, also with 101.
#include <algorithm>
#include <cstring>

#include "cmdseq/cs_error_codes.h"
#include "esql/esql.h"

namespace {

constexpr int kActionClear = DESCRIPTOR_ACTION_CLEAR;
constexpr int kActionReturn = DESCRIPTOR_ACTION_RETURN;

void clear_code(SQLCA* ca) { db_set_sqlca_code(ca, 0, "00000"); }

// Whether the call goes on, by the SQLCA's code and the caller's actions.
bool proceeds(SQLCA* ca, int warning_action, int error_action) {
    // With no SQLCA or a zero code the call goes on whatever the actions say. Otherwise a positive
    // code picks the warning action and a negative one the error action: a 101 left by a cut copy
    // stops the next call only if its warning action is the return one. An action that is neither
    // clear nor return goes on and keeps the code.
    if (ca == nullptr || ca->code == 0) return true;
    const int action = ca->code > 0 ? warning_action : error_action;
    if (action == kActionClear) clear_code(ca);
    return action != kActionReturn;
}

// A descriptor the call may use, or NULL after writing why.
sql_descriptor* usable(SQLCA* ca, sql_descriptor* descriptor) {
    if (descriptor == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_BAD_DESCRIPTOR);
        return nullptr;
    }
    return db_check_sqlda(ca, descriptor) ? descriptor : nullptr;
}

// Variable `index` (from 1) of a usable descriptor, or NULL after writing why.
sqlda_var* variable(SQLCA* ca, sql_descriptor* descriptor, int index) {
    if (usable(ca, descriptor) == nullptr) return nullptr;
    const auto at = static_cast<uint16_t>(index - 1);
    // The capacity is what was allocated and the count is what is in use, so a variable past the
    // count is refused even though the SQLDA has room for it.
    if (at >= descriptor->capacity || at >= descriptor->count) {
        db_set_sqlca_error(ca, CS_ERR_BAD_DESCRIPTOR_INDEX);
        return nullptr;
    }
    return db_var(descriptor, at);
}

// These types are held as NUL-terminated strings, dates and times included; the fixed and varying
// texts have layouts of their own and are left out.
bool is_text(int16_t code) {
    return code == SQLDA_DATE || code == SQLDA_TIME || code == SQLDA_TIMESTAMP || code == SQLDA_TEXT;
}

// A negative size becomes 0 here, since a plain cast to size_t would turn it into a huge byte
// count for the copies.
size_t size_of(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Goes through memcpy because the word sits at the start of a byte buffer that need not be aligned
// for a uint16_t.
uint16_t word_at(const void* data) {
    uint16_t w = 0;
    memcpy(&w, data, sizeof w);
    return w;
}

void put_word(void* data, size_t value) {
    const auto w = static_cast<uint16_t>(value);
    memcpy(data, &w, sizeof w);
}

// Bytes of the variable's buffer for a type copied as it is.
size_t fixed_size(const sqlda_var* v) { return size_of(db_storage_size(db_type_code(v->type), v->length)); }

enum class Copy { whole, cut };

// The variable's value into the caller's buffer of n bytes.
Copy get_value(const sqlda_var* v, uint8_t* to, size_t n) {
    const int16_t code = db_type_code(v->type);
    const auto* from = static_cast<const uint8_t*>(v->data);
    const size_t size = size_of(v->length);
    if (is_text(code)) {
        // The search stops at the variable's length, so a buffer holding no NUL is still read only
        // to its end.
        const size_t t = strnlen(reinterpret_cast<const char*>(from), size);
        if (n == 0) return Copy::cut;
        // The NUL needs a byte too: "hello" has t = 5 and wants 6, so a buffer of 4 gets "hel" and
        // the NUL and is reported as cut.
        if (t + 1 > n) {
            memcpy(to, from, n - 1);
            to[n - 1] = '\0';
            return Copy::cut;
        }
        memcpy(to, from, t);
        to[t] = '\0';
        // Blanks fill what lies behind the NUL: for "hello" in 10 bytes that is 10 - 5 - 1 = 4 of
        // them.
        memset(to + t + 1, ' ', n - t - 1);
        return Copy::whole;
    }
    switch (code) {
        case SQLDA_VARTEXT:
        case SQLDA_VARBINARY: {
            // The value's own length word counts only as far as its buffer.
            const size_t value = size >= DB_VARYING_HEADER ? std::min<size_t>(word_at(from), size - DB_VARYING_HEADER) : 0;
            // Without room for the length word nothing is written, as even an empty value has one.
            if (n < DB_VARYING_HEADER) return Copy::cut;
            const size_t total = value + DB_VARYING_HEADER;
            if (total > n) {
                // The word must count what was really copied, not the full value, or the caller
                // would read past its own buffer.
                put_word(to, n - DB_VARYING_HEADER);
                memcpy(to + DB_VARYING_HEADER, from + DB_VARYING_HEADER, n - DB_VARYING_HEADER);
                return Copy::cut;
            }
            put_word(to, value);
            memcpy(to + DB_VARYING_HEADER, from + DB_VARYING_HEADER, value);
            // The NUL goes in only where a byte is spare, and the length word does not count it,
            // so a value that just fills the buffer has none.
            if (code == SQLDA_VARTEXT && total < n) to[total] = '\0';
            return Copy::whole;
        }
        case SQLDA_FIXTEXT: {
            memcpy(to, from, std::min(size, n));
            if (size > n) return Copy::cut;
            memset(to + size, ' ', n - size);
            return Copy::whole;
        }
        default: {
            const size_t have = fixed_size(v);
            memcpy(to, from, std::min(have, n));
            return n < have ? Copy::cut : Copy::whole;
        }
    }
}

// The caller's value of n bytes (a text: up to its NUL; a negative length:
// NUL-terminated) into the variable.
Copy set_value(sqlda_var* v, const uint8_t* from, int length) {
    const int16_t code = db_type_code(v->type);
    auto* to = static_cast<uint8_t*>(v->data);
    const size_t size = size_of(v->length);
    const size_t n = size_of(length);
    if (is_text(code)) {
        const char* text = reinterpret_cast<const char*>(from);
        const size_t t = length < 0 ? strlen(text) : strnlen(text, n);
        // With a zero size the size - 1 below would wrap to a huge count, so this test has to come
        // first.
        if (size == 0) return Copy::cut;
        if (t + 1 > size) {
            memcpy(to, from, size - 1);
            to[size - 1] = '\0';
            return Copy::cut;
        }
        memcpy(to, from, t);
        to[t] = '\0';
        memset(to + t + 1, ' ', size - t - 1);
        return Copy::whole;
    }
    switch (code) {
        case SQLDA_VARTEXT: {
            // The length word, at least one byte and the NUL on both sides.
            constexpr size_t kLeast = DB_VARYING_HEADER + 1;
            if (size < kLeast || n < kLeast) return Copy::cut;
            if (n > size) {
                memcpy(to, from, size);
                // Of the size bytes copied the last gives way to the NUL, and the word then counts
                // what lies between header and NUL, which is size - header - 1.
                to[size - 1] = '\0';
                put_word(to, size - kLeast);
                return Copy::cut;
            }
            // The caller's length word travels with its text as it stands; get_value caps it to
            // the buffer when the value is read back.
            memcpy(to, from, n);
            if (n < size) to[n - 1] = '\0';
            return Copy::whole;
        }
        case SQLDA_VARBINARY: {
            if (size < DB_VARYING_HEADER || n < DB_VARYING_HEADER) return Copy::cut;
            memcpy(to, from, std::min(size, n));
            if (n <= size) return Copy::whole;
            // Only a cut value needs its word rewritten, because the copied one still counts bytes
            // that were left behind.
            put_word(to, size - DB_VARYING_HEADER);
            return Copy::cut;
        }
        case SQLDA_FIXTEXT: {
            memcpy(to, from, std::min(size, n));
            if (n > size) return Copy::cut;
            // A shorter text is blank-padded to the full length: 3 bytes into a length of 8 add 5
            // blanks.
            memset(to + n, ' ', size - n);
            return Copy::whole;
        }
        default: {
            const size_t have = fixed_size(v);
            memcpy(to, from, std::min(have, n));
            return n > have ? Copy::cut : Copy::whole;
        }
    }
}

// The checks the data calls share: the variable, or NULL after writing why.
sqlda_var* data_variable(SQLCA* ca, sql_descriptor* descriptor, int index, int type, const void* buffer) {
    sqlda_var* v = variable(ca, descriptor, index);
    if (v == nullptr) return nullptr;
    const int16_t code = db_type_code(v->type);
    const auto wanted = static_cast<int16_t>(type & SQLDA_TYPE_MASK);
    // Dates and times are stored as text, so they can be asked for as SQLDA_TEXT without
    // conversion. It does not hold the other way round: a SQLDA_TEXT variable asked for as
    // SQLDA_DATE is a mismatch.
    const bool as_text = wanted == SQLDA_TEXT && (code == SQLDA_DATE || code == SQLDA_TIME || code == SQLDA_TIMESTAMP);
    if (code != wanted && !as_text) {
        db_set_sqlca_error(ca, CS_ERR_DESCRIPTOR_TYPE_MISMATCH);
        return nullptr;
    }
    if (v->data == nullptr || buffer == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_BAD_SQLDA);
        return nullptr;
    }
    return v;
}

void report(SQLCA* ca, Copy copy) {
    // Clearing first removes a code an earlier call left, so a whole copy reads as success and a
    // cut one shows only the warning.
    clear_code(ca);
    if (copy == Copy::cut) db_set_sqlca_error(ca, CS_WARN_TRUNCATED);
}

}  // namespace

ZRV_EXPORT sql_descriptor* alloc_descriptor(SQLCA* ca, unsigned count) {
    if (count == 0 || count > SQLDA_MAX_VARIABLES) {
        db_set_sqlca_error(ca, CS_ERR_BAD_DESCRIPTOR_INDEX);
        return nullptr;
    }
    sql_descriptor* d = alloc_sqlda(count);
    if (d == nullptr) {
        db_set_sqlca_error(ca, CS_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    clear_code(ca);
    return d;
}

ZRV_EXPORT int dealloc_descriptor(SQLCA* ca, sql_descriptor* descriptor) {
    // A descriptor that fails the check is not freed, and only the SQLCA tells, as 0 is returned
    // either way.
    if (usable(ca, descriptor) == nullptr) return 0;
    free_filled_sqlda(descriptor);
    clear_code(ca);
    return 0;
}

ZRV_EXPORT int get_descriptor_count(SQLCA* ca, sql_descriptor* descriptor) {
    if (usable(ca, descriptor) == nullptr) return 0;
    clear_code(ca);
    return descriptor->count;
}

ZRV_EXPORT void set_descriptor_count(SQLCA* ca, sql_descriptor* descriptor, int count) {
    if (usable(ca, descriptor) == nullptr) return;
    // The count may grow only into variables already allocated, since nothing is reallocated here.
    if (count < 0 || count > descriptor->capacity) {
        db_set_sqlca_error(ca, CS_ERR_BAD_DESCRIPTOR_INDEX);
        return;
    }
    descriptor->count = static_cast<int16_t>(count);
}

ZRV_EXPORT int get_descriptor_field(SQLCA* ca, sql_descriptor* descriptor, int index, int field,
                                    int warning_action, int error_action) {
    if (!proceeds(ca, warning_action, error_action)) return 0;
    const sqlda_var* v = variable(ca, descriptor, index);
    if (v == nullptr) return 0;
    const int16_t code = db_type_code(v->type);
    switch (field) {
        case DESCRIPTOR_TYPE: return code;
        case DESCRIPTOR_LENGTH: return v->length;
        case DESCRIPTOR_RETURNED:
            // A value without a buffer has no length of its own.
            if (is_text(code))
                return v->data != nullptr
                           ? static_cast<int>(strnlen(static_cast<const char*>(v->data), size_of(v->length))) + 1
                           : 0;
            if (code == SQLDA_VARTEXT || code == SQLDA_VARBINARY)
                return v->data != nullptr && v->length >= DB_VARYING_HEADER ? word_at(v->data) : 0;
            return v->length;
        // Precision and scale share the length word, low byte and high byte: a length of 522,
        // which is 2 * 256 + 10, gives precision 10 and scale 2.
        case DESCRIPTOR_PRECISION: return static_cast<uint16_t>(v->length) & 0xFF;
        case DESCRIPTOR_SCALE: return v->length / 256;
        case DESCRIPTOR_NULLABLE: return v->type & SQLDA_NULLABLE;
        case DESCRIPTOR_INDICATOR: return v->indicator != nullptr ? *v->indicator : 0;
        default: return 0;
    }
}

ZRV_EXPORT int set_descriptor_field(SQLCA* ca, sql_descriptor* descriptor, int index, int field, int value,
                                    int warning_action, int error_action) {
    if (!proceeds(ca, warning_action, error_action)) return 0;
    sqlda_var* v = variable(ca, descriptor, index);
    if (v == nullptr) return 0;
    // Split so that setting one of precision and scale keeps the other: with length 522, setting
    // precision 12 gives 512 | 12 = 524 and the scale stays 2.
    const auto low = static_cast<uint16_t>(v->length) & 0x00FF;
    const auto high = static_cast<uint16_t>(v->length) & 0xFF00;
    switch (field) {
        case DESCRIPTOR_TYPE: v->type = static_cast<int16_t>((v->type & 0xFC01) | value); break;
        // The value copies take this length as the size of the data buffer, and nothing is
        // reallocated here, so it must not exceed what the buffer holds.
        case DESCRIPTOR_LENGTH: v->length = static_cast<int16_t>(value); break;
        case DESCRIPTOR_PRECISION: v->length = static_cast<int16_t>(high | (value & 0xFF)); break;
        case DESCRIPTOR_SCALE: v->length = static_cast<int16_t>(((value & 0xFF) << 8) | low); break;
        case DESCRIPTOR_INDICATOR:
            if (v->indicator != nullptr) *v->indicator = static_cast<int16_t>(value);
            break;
        default: break;
    }
    return 0;
}

ZRV_EXPORT int get_descriptor_data(SQLCA* ca, sql_descriptor* descriptor, int index, int type, void* buffer,
                                   int length, int warning_action, int error_action) {
    // A call stopped by the actions returns 1 like a finished one, and a cut copy does too; 0
    // means that the variable or the buffer was refused.
    if (!proceeds(ca, warning_action, error_action)) return 1;
    const sqlda_var* v = data_variable(ca, descriptor, index, type, buffer);
    if (v == nullptr) return 0;
    report(ca, get_value(v, static_cast<uint8_t*>(buffer), size_of(length)));
    return 1;
}

ZRV_EXPORT int set_descriptor_data(SQLCA* ca, sql_descriptor* descriptor, int index, int type, const void* value,
                                   int length, int warning_action, int error_action) {
    if (!proceeds(ca, warning_action, error_action)) return 1;
    sqlda_var* v = data_variable(ca, descriptor, index, type, value);
    if (v == nullptr) return 0;
    report(ca, set_value(v, static_cast<const uint8_t*>(value), length));
    return 1;
}

ZRV_EXPORT void check_descriptor_null_value(SQLCA* ca, sql_descriptor* descriptor, int index) {
    // A bad descriptor or index is passed over without a code. The bound is the capacity, not the
    // count that variable() also checks.
    if (descriptor == nullptr || !db_is_sqlda(descriptor) || index < 1 || index > descriptor->capacity) return;
    const sqlda_var* v = db_var(descriptor, static_cast<size_t>(index - 1));
    // A negative indicator marks a NULL value; a missing indicator or one of 0 or more leaves the
    // SQLCA alone.
    if (v->indicator != nullptr && *v->indicator < 0) db_set_sqlca_error(ca, CS_ERR_NO_INDICATOR);
}
