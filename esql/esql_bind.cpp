// Host-variable binding: SQLDA variables become the request layer's bind-set
// entries (cmdseq/cs_bindset.h), one per variable and row, with the type the
// value travels as (esql_types.cpp); input values are measured before they
// go out, received lengths are finished into the SQLDA afterwards, a
// server's description fills an SQLDA, and every call with an output SQLDA
// adjusts its indicators last.
//
// Each bound variable has one 32-bit slot in the values array that its
// entry's indicator and length results both point at: before sending it
// holds the variable's indicator (negative: NULL), after receiving the
// value's length, negative for NULL.
//
// An entry's length is the size its value may take in the caller's buffer,
// so a variable whose length would make that size negative or past its
// buffer is refused in every binding, receivers included: the request layer
// writes a received value up to that size.
#include <cstring>

#include "cmdseq/cs_error_codes.h"
#include "cmdseq/cs_values.h"
#include "esql/esql.h"
#include "utils/ut_alloc.h"

namespace {

// Ceiling shared by three uses: db_measure_input refuses a longer value, while indicator_value and
// db_describe_into_sqlda clamp to it because their SQLDA fields are 16 bits wide.
constexpr int32_t kLongestValue = 32767;

// What binding makes of one variable.
struct a_shape {
    int16_t type = 0;
    int16_t qualifier = 0;
    int16_t precision = 0;
    int16_t scale = 0;
    uint32_t length = 0;
    void* data = nullptr;
    bool length_result = false;  // the slot receives the value's length
};

// Copied bytewise because the words sit in the caller's buffer, which need not be aligned for a
// 32-bit read.
int32_t word32(const void* at) {
    int32_t v = 0;
    memcpy(&v, at, sizeof v);
    return v;
}

void put_word32(void* at, int32_t v) { memcpy(at, &v, sizeof v); }

// The entry form of a variable: 0, or the code that refuses it.
int32_t shape_of(const sqlda_var* v, a_shape* s) {
    const int16_t code = db_type_code(v->type);
    a_db_wire_type wire{};
    // Refused before anything is written to *s; a refusal further down leaves it partly filled, so
    // callers must not use the shape unless 0 came back.
    if (!db_wire_type(code, &wire)) return CS_ERR_BAD_DATA_TYPE;
    *s = a_shape{};
    s->type = wire.type;
    s->qualifier = wire.qualifier;
    s->data = v->data;
    const bool has_data = v->data != nullptr;
    switch (code) {
        case SQLDA_DECIMAL:
            // A decimal's length field packs the precision in its low byte and the scale in its
            // high byte. 1566 gives precision 30 and scale 6, and 30 / 2 + 1 = 16 bytes of packed
            // digits.
            s->precision = static_cast<int16_t>(static_cast<uint16_t>(v->length) & 0xFF);
            s->scale = static_cast<int16_t>(v->length / 256);
            s->length = static_cast<uint32_t>(s->precision / 2 + 1);
            break;
        case SQLDA_VARTEXT:
        case SQLDA_VARBINARY:
            // Without a buffer the shape keeps length 0 and no length result, whatever the
            // variable declares.
            if (!has_data) break;
            // The declared length covers the header too, so a smaller one would wrap to a huge
            // unsigned size in the subtraction below. A length equal to the header is allowed and
            // leaves room for no bytes.
            if (v->length < DB_VARYING_HEADER) return CS_ERR_BAD_HOST_LENGTH;
            s->length = static_cast<uint32_t>(v->length - DB_VARYING_HEADER);
            s->data = static_cast<uint8_t*>(v->data) + DB_VARYING_HEADER;
            s->length_result = true;
            break;
        case SQLDA_LONGVARTEXT:
        case SQLDA_LONGVARBINARY: {
            if (!has_data) break;
            // The long layout ignores v->length: the buffer itself starts with its capacity,
            // followed by the stored length and the full length, each 32 bits, and the value
            // begins after the header.
            const int32_t size = word32(v->data);
            if (size < 0) return CS_ERR_BAD_HOST_LENGTH;
            s->length = static_cast<uint32_t>(size);
            s->data = static_cast<uint8_t*>(v->data) + DB_LONG_HEADER;
            s->length_result = true;
            break;
        }
        case SQLDA_DATE:
        case SQLDA_TIME:
        case SQLDA_TIMESTAMP:
        case SQLDA_FIXTEXT:
        case SQLDA_TEXT:
        case SQLDA_VARIABLE_REF:
            // A negative length is tolerated only when there is no buffer to overrun; the shape
            // then stays at length 0 without a length result.
            if (v->length < 0) {
                if (has_data) return CS_ERR_BAD_HOST_LENGTH;
                break;
            }
            s->length = static_cast<uint32_t>(v->length);
            s->length_result = true;
            break;
        default:
            break;
    }
    return 0;
}

// Whether a later row's variable describes what the entry does.
bool same(const a_cmdseq_bind_entry* e, const a_shape& s) {
    // Data is compared by presence, not address, so a buffer that merely moved still matches. The
    // entry's row 0 must be meaningful here: bind_later_rows sees the first row just bound,
    // db_rebind_sqlda the preceding binding, because it compares before bind_row overwrites it.
    return e->type == s.type && e->qualifier == s.qualifier && e->length == s.length &&
           e->precision == s.precision && e->scale == s.scale && (e->row(0)->data != nullptr) == (s.data != nullptr);
}

void describe_entry(a_cmdseq_bind_entry* e, const a_shape& s) {
    e->type = s.type;
    e->qualifier = s.qualifier;
    e->length = s.length;
    e->precision = s.precision;
    e->scale = s.scale;
}

// One row of an entry, over its slot.
void bind_row(a_cmdseq_bind_entry* e, size_t row, const sqlda_var* v, const a_shape& s, int32_t* slot) {
    a_cmdseq_bind_row* r = e->row(row);
    r->data = s.data;
    // The row keeps pointers into the values array, so the array must outlive the binding, and
    // replacing it means binding every row again.
    r->length = s.length_result ? reinterpret_cast<uint32_t*>(slot) : nullptr;
    r->indicator = v->indicator != nullptr ? slot : nullptr;
    *slot = v->indicator != nullptr ? *v->indicator : 0;
}

// The later rows of a set whose first row is bound: each variable must
// describe what its entry does.
int32_t bind_later_rows(SQLDA* sqlda, a_cmdseq_bind_set* set, int32_t* values, uint32_t per_row, uint16_t rows) {
    for (uint16_t r = 1; r < rows; ++r) {
        uint32_t i = 0;
        for (a_cmdseq_bind_entry* e = set->first; e != nullptr && i < per_row; e = e->next, ++i) {
            // Variables lie row after row in both the SQLDA and the values array: with 3 per row,
            // row 2 and column 1 is index 2 * 3 + 1 = 7.
            const size_t j = static_cast<size_t>(r) * per_row + i;
            const sqlda_var* v = db_var(sqlda, j);
            a_shape s;
            const int32_t refused = shape_of(v, &s);
            if (refused != 0) return refused;
            if (!same(e, s)) return CS_ERR_SQLDA_INCONSISTENT;
            bind_row(e, r, v, s, values + j);
        }
    }
    return 0;
}

// A zeroed values array of n slots in place of *values (whose old array
// goes); false when memory is short.
bool new_values(int32_t** values, size_t n) {
    // At least one slot is requested, so a null result can only mean short memory and not an empty
    // request.
    auto* fresh = static_cast<int32_t*>(ut_calloc(n > 0 ? n : 1, sizeof(int32_t)));
    if (fresh == nullptr) return false;
    // The old array is freed only once the new one exists, so a failure leaves *values as it was.
    // Rows bound to the old array dangle until they are bound again.
    ut_free(*values);
    *values = fresh;
    return true;
}

// The variables a call may bind: `count`, or the SQLDA's own count.
int32_t wanted(const SQLDA* sqlda, int32_t count) {
    // A negative count asks for the SQLDA's own count; an explicit 0 stays 0 and binds nothing.
    if (count >= 0) return count;
    return sqlda != nullptr && sqlda->count > 0 ? sqlda->count : 0;
}

// Takes 64 bits so that a product of variables and rows is compared before it could be narrowed.
// Both limits matter: count says what is in use, capacity what was allocated.
bool holds(const SQLDA* sqlda, int64_t n) {
    return sqlda != nullptr && n <= sqlda->count && n <= sqlda->capacity;
}

// The types whose received values need a byte for the closing NUL. SQLDA_FIXTEXT is left out, as
// it may fill its whole buffer.
bool is_text(int16_t code) {
    return code == SQLDA_DATE || code == SQLDA_TIME || code == SQLDA_TIMESTAMP || code == SQLDA_TEXT;
}

// Saturates instead of wrapping, which would flip the sign: 40000 becomes 32767, where a plain
// cast would give a negative number and read as NULL.
int16_t indicator_value(int32_t v) {
    if (v > kLongestValue) return kLongestValue;
    return v < INT16_MIN ? INT16_MIN : static_cast<int16_t>(v);
}

}  // namespace

void a_db_bound::release() {
    // The set goes first because its rows point into the values array.
    i_cs_BindSetClear(&set);
    ut_free(values);
    values = nullptr;
}

int db_bind_sqlda(a_sqlca_context* ctx, SQLDA* sqlda, a_cmdseq_bind_set* set, int32_t** values, uint16_t rows,
                  int32_t count) {
    SQLCA* ca = ctx->sqlca;
    // Also keeps the division below from dividing by zero.
    if (rows == 0) rows = 1;
    const int32_t n = wanted(sqlda, count);
    // Rounds down: 7 variables over 3 rows bind 2 per row, using the first 6. The check in holds
    // still requires all 7 to be there.
    const uint32_t per_row = static_cast<uint32_t>(n) / rows;
    // Nothing to bind is a success with an emptied set, decided before the SQLDA is checked, so a
    // null one is accepted here.
    if (per_row == 0) {
        i_cs_BindSetClear(set);
        return 1;
    }
    if (!db_check_sqlda(ca, sqlda)) return 0;
    if (!holds(sqlda, n)) {
        db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
        return 0;
    }
    // Remembers whether the caller arrived without an array: on failure only an array created by
    // this call is freed, while a caller that had one keeps one.
    const bool made = *values == nullptr;
    int32_t refused = 0;
    if (i_cs_BindSetAlloc(set, per_row, rows) == CS_BIND_NO_MEMORY || !new_values(values, size_t{per_row} * rows)) {
        refused = CS_ERR_OUT_OF_MEMORY;
    } else {
        uint32_t i = 0;
        for (a_cmdseq_bind_entry* e = set->first; e != nullptr && i < per_row && refused == 0; e = e->next, ++i) {
            const sqlda_var* v = db_var(sqlda, i);
            a_shape s;
            refused = shape_of(v, &s);
            if (refused != 0) break;
            describe_entry(e, s);
            bind_row(e, 0, v, s, *values + i);
        }
        // Must follow the first row, since same compares each later row with the entry and its row
        // 0.
        if (refused == 0) refused = bind_later_rows(sqlda, set, *values, per_row, rows);
    }
    if (refused == 0) return 1;
    i_cs_BindSetClear(set);
    if (made) {
        ut_free(*values);
        *values = nullptr;
    }
    db_set_sqlca_error(ca, refused);
    return 0;
}

int db_rebind_sqlda(a_sqlca_context* ctx, SQLDA* sqlda, a_cmdseq_bind_set* set, int32_t** values, uint16_t rows,
                    int32_t count, int* changed) {
    SQLCA* ca = ctx->sqlca;
    *changed = 0;
    if (rows == 0) rows = 1;
    if (!db_check_sqlda(ca, sqlda)) return 0;
    // The number of variables per row is fixed by the set as first bound, not derived from count
    // again; variables beyond per_row * rows are ignored.
    const uint32_t per_row = set->count;
    const int64_t needed = int64_t{per_row} * rows;
    if (wanted(sqlda, count) < needed || !holds(sqlda, needed)) {
        db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
        return 0;
    }
    int32_t refused = 0;
    // With an unchanged row count the existing slots are reused and merely overwritten; a
    // different one needs both the set and the array resized.
    if (rows != set->rows) {
        if (i_cs_BindSetResize(set, rows) != CS_BIND_OK) refused = CS_ERR_OUT_OF_MEMORY;
        else if (!new_values(values, static_cast<size_t>(needed))) refused = CS_ERR_OUT_OF_MEMORY;
    } else if (*values == nullptr && !new_values(values, static_cast<size_t>(needed))) {
        refused = CS_ERR_OUT_OF_MEMORY;
    }
    uint32_t i = 0;
    for (a_cmdseq_bind_entry* e = set->first; refused == 0 && e != nullptr && i < per_row; e = e->next, ++i) {
        const sqlda_var* v = db_var(sqlda, i);
        a_shape s;
        refused = shape_of(v, &s);
        if (refused != 0) break;
        if (!same(e, s)) {
            describe_entry(e, s);
            // *changed reports only a stamp that wrapped, not every altered description; an
            // ordinary change shows in the entry's new stamp alone.
            if (i_cs_BindSetStamp(set, e) == CS_BIND_WRAPPED) *changed = 1;
        }
        bind_row(e, 0, v, s, *values + i);
    }
    if (refused == 0) refused = bind_later_rows(sqlda, set, *values, per_row, rows);
    if (refused == 0) return 1;
    // A set half bound would send or receive through stale pointers.
    i_cs_BindSetClear(set);
    // Unlike db_bind_sqlda, this frees the array whoever made it, so a failed rebind leaves the
    // caller with an empty set and a null pointer.
    ut_free(*values);
    *values = nullptr;
    db_set_sqlca_error(ca, refused);
    return 0;
}

// Replaces each entry's buffer size with the length of its current value, so it must run after
// binding. Only the first row's variables are measured. A later rebind of the same set compares
// against these measured lengths and may therefore see a change.
int db_measure_input(a_sqlca_context* ctx, SQLDA* sqlda, a_cmdseq_bind_set* set) {
    SQLCA* ca = ctx->sqlca;
    if (set->count == 0) return 1;
    if (!holds(sqlda, set->count)) {
        db_set_sqlca_error(ca, CS_ERR_SQLDA_TOO_SMALL);
        return 0;
    }
    const bool string_check = ctx->current_record != nullptr && ctx->current_record->string_check != 0;
    size_t i = 0;
    for (a_cmdseq_bind_entry* e = set->first; e != nullptr; e = e->next, ++i) {
        const sqlda_var* v = db_var(sqlda, i);
        // A NULL input is sent with length 0 and its buffer is never read, as it may hold no
        // terminated string or valid header.
        const bool has_value = v->data != nullptr && (v->indicator == nullptr || *v->indicator >= 0);
        e->length = 0;
        if (!has_value) continue;
        const int16_t code = db_type_code(v->type);
        int64_t length = 0;
        bool consistent = true;
        switch (code) {
            case SQLDA_VARTEXT:
            case SQLDA_VARBINARY: {
                uint16_t word = 0;
                memcpy(&word, v->data, sizeof word);
                length = word;
                // The value must lie inside the buffer its length declares.
                consistent = length <= v->length - DB_VARYING_HEADER;
                break;
            }
            case SQLDA_TEXT:
                // The closing NUL counts: "abc" measures 4. With string_check on, a declared
                // length of 3 is then reported in the SQLCA, and measuring goes on.
                length = static_cast<int64_t>(strlen(static_cast<const char*>(v->data))) + 1;
                if (string_check && v->length < length) db_set_sqlca_error(ca, CS_ERR_UNTERMINATED_STRING);
                break;
            case SQLDA_DATE:
            case SQLDA_TIME:
            case SQLDA_TIMESTAMP:
            case SQLDA_VARIABLE_REF:
                length = static_cast<int64_t>(strlen(static_cast<const char*>(v->data))) + 1;
                break;
            case SQLDA_FIXTEXT: length = v->length; break;
            case SQLDA_LONGVARTEXT:
            case SQLDA_LONGVARBINARY: {
                const int32_t size = word32(v->data);
                const int32_t stored = word32(static_cast<const uint8_t*>(v->data) + sizeof(int32_t));
                // The stored length comes from the caller's buffer, so it is held against the
                // capacity beside it before it is used to send bytes.
                consistent = size >= 0 && stored >= 0 && stored <= size;
                length = stored;
                break;
            }
            case SQLDA_DECIMAL: length = (static_cast<uint16_t>(v->length) & 0xFF) / 2 + 1; break;
            case 0: db_set_sqlca_error(ca, CS_ERR_UNSUPPORTED_HOST_TYPE); return 0;
            default: break;
        }
        // The limit applies after the NUL is added, so a text of 32767 characters measures 32768
        // and is refused.
        if (!consistent || length > kLongestValue) {
            db_set_sqlca_error(ca, CS_ERR_BAD_SQLDA);
            return 0;
        }
        e->length = static_cast<uint32_t>(length);
    }
    return 1;
}

void db_finish_values(SQLDA* sqlda, const int32_t* values, int32_t count) {
    if (sqlda == nullptr || values == nullptr) return;
    int32_t n = wanted(sqlda, count);
    // Unlike binding, a count above the capacity is not an error here; the surplus is skipped.
    if (n > sqlda->capacity) n = sqlda->capacity > 0 ? sqlda->capacity : 0;
    for (int32_t j = 0; j < n; ++j) {
        sqlda_var* v = db_var(sqlda, static_cast<size_t>(j));
        const int32_t received = values[j];
        const int16_t code = db_type_code(v->type);
        const int32_t declared = v->length;
        const bool long_layout = code == SQLDA_LONGVARTEXT || code == SQLDA_LONGVARBINARY;
        const int32_t buffer_size = long_layout && v->data != nullptr ? word32(v->data) : 0;
        if (v->indicator != nullptr) {
            // 0 says the value fitted, a negative number is passed on for NULL, and a positive one
            // is the buffer length that would have held it all.
            int32_t full = 0;
            if (received < 0) {
                full = received;
            } else if (received > 0) {
                // Fixed text declared as 10 and received as 15 yields 15. Terminated text declared
                // as 10 holds 9 characters: receiving 9 yields 0, receiving 10 yields 11, NUL
                // included.
                if (code == SQLDA_FIXTEXT && received > declared) full = received;
                else if (is_text(code) && received > declared - 1) full = received + 1;
                else if ((code == SQLDA_VARTEXT || code == SQLDA_VARBINARY) && received > declared - DB_VARYING_HEADER)
                    full = received + DB_VARYING_HEADER;
                else if (long_layout && v->data != nullptr && received > buffer_size) full = received + DB_LONG_HEADER;
            }
            *v->indicator = indicator_value(full);
        }
        // For NULL the indicator above is the only result; the length words in the buffer keep
        // their old contents.
        if (v->data == nullptr || received < 0) continue;
        if ((code == SQLDA_VARTEXT || code == SQLDA_VARBINARY) && declared >= DB_VARYING_HEADER) {
            const int32_t room = declared - DB_VARYING_HEADER;
            const auto word = static_cast<uint16_t>(received < room ? received : room);
            memcpy(v->data, &word, sizeof word);
        } else if (long_layout && buffer_size >= 0) {
            auto* words = static_cast<uint8_t*>(v->data);
            // The full length goes out unclipped and the stored length clipped: 250 bytes into a
            // buffer of 100 give 250 and 100. The capacity word is left alone, so the buffer can
            // be bound again.
            put_word32(words + 2 * sizeof(int32_t), received);
            put_word32(words + sizeof(int32_t), received < buffer_size ? received : buffer_size);
        }
    }
}

void db_describe_into_sqlda(const a_cmdseq_bind_set* description, SQLDA* sqlda, int usertypes) {
    if (sqlda == nullptr) return;
    const uint32_t columns = description != nullptr ? description->count : 0;
    // The count reports the description's columns up to the limit, while only the first n
    // variables, as db_sqlda_used gives them, are filled in below.
    sqlda->count = static_cast<int16_t>(columns > SQLDA_MAX_VARIABLES ? SQLDA_MAX_VARIABLES : columns);
    const int n = db_sqlda_used(sqlda);
    int i = 0;
    for (const a_cmdseq_bind_entry* e = description != nullptr ? description->first : nullptr; e != nullptr && i < n;
         e = e->next, ++i) {
        sqlda_var* v = db_var(sqlda, static_cast<size_t>(i));
        const char* name = usertypes ? e->user_type : e->name;
        memset(v->name, 0, sizeof v->name);
        v->name_length = 0;
        if (name != nullptr) {
            // Cuts a long name so that a NUL always remains. The length counts that NUL, so "id"
            // gives 3, and 0 means no name at all.
            const size_t k = strnlen(name, sizeof v->name - 1);
            memcpy(v->name, name, k);
            v->name_length = static_cast<int16_t>(k + 1);
        }
        int16_t fixed = 0;
        const int16_t code = db_described_type(e->type, e->qualifier, &fixed);
        int32_t length = e->length > kLongestValue ? kLongestValue : static_cast<int32_t>(e->length);
        // The inverse of the split in shape_of: scale 6 and precision 30 become 1566.
        if (code == SQLDA_DECIMAL) length = (static_cast<uint8_t>(e->scale) << 8) | static_cast<uint8_t>(e->precision);
        else if (fixed != 0) length = fixed;
        v->type = static_cast<int16_t>(code | ((e->attributes & 0x0001) ? SQLDA_NULLABLE : 0));
        v->length = static_cast<int16_t>(length);
        if (v->indicator != nullptr) {
            // After a describe the indicator carries flags, not a NULL mark. The top bit makes it
            // negative, so indicators must be set anew before the SQLDA is bound for input.
            constexpr uint16_t kKept = 0x8000 | 0x4000 | 0x2000 | 0x1000 | 0x0800 | 0x0400 | 0x0200;
            uint16_t flags = e->attributes & kKept;
            if (e->user_type != nullptr) flags |= DB_DESCRIBED_USER_TYPE;
            *v->indicator = static_cast<int16_t>(flags);
        }
    }
}

void db_adjust_indicators(const a_sqlca_context* ctx, SQLDA* sqlda) {
    const int n = db_sqlda_used(sqlda);
    if (ctx == nullptr || n < 1 || !db_is_sqlda(sqlda)) return;
    const int32_t code = ctx->sqlca->code;
    // Takes the NUL back out of the lengths db_finish_values wrote, so 11 becomes 10. It must run
    // once per call, after that function, since each run subtracts again.
    if ((ctx->options & DB_OPTION_FULL_LENGTH_WITHOUT_NUL) && code == CS_WARN_TRUNCATED) {
        for (int i = 0; i < n; ++i) {
            sqlda_var* v = db_var(sqlda, static_cast<size_t>(i));
            if (is_text(db_type_code(v->type)) && v->indicator != nullptr && *v->indicator > 0) --*v->indicator;
        }
        return;
    }
    // A conversion error resets every indicator, NULL marks included, so none of the row's results
    // can be read from them.
    if (code != CS_ERR_CONVERSION) return;
    for (int i = 0; i < n; ++i) {
        sqlda_var* v = db_var(sqlda, static_cast<size_t>(i));
        if (v->indicator != nullptr) *v->indicator = 0;
    }
}
