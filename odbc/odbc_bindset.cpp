// Bind sets from descriptors (odbc_bindset.h): the binding table, driver
// buffers, and the column and parameter sets built in one piece each.
#include "odbc/odbc_bindset.h"

#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_attr.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_types.h"

namespace {

// Counts the column sets built for all statements of the process. It is atomic because statements
// on different threads share it, and it goes up once the set exists, even if binding a column then
// fails.
std::atomic<uint64_t> builds{0};

// The indicator and length words of one value and row.
struct bind_slot {
    // new_set points the indicator and length of each entry's row at one of these, so the client's
    // words land here and not in the application's own length variables.
    int32_t indicator;
    uint32_t length;
};

// The whole set in one block; the set header comes first, so that the
// statement's pointer to the set is the block's.
struct bind_block {
    a_cmdseq_bind_set set;
    uint32_t values;  // entries a row (row-major) or entries (rowset)
    // At least 1. A row-major set has values * rows entries of one row each, a rowset set has
    // values entries of this many rows each.
    uint16_t rows;
    uint8_t layout;
    uint8_t bookmark;  // 1: the last entry is the bookmark
    SQLLEN offset;     // the bind offset in force when built
    SQLLEN bookmark_offset_base;
    // Runs on past the struct: new_set allocates values * rows of these. In both layouts the slot
    // of 0-based value v and row r is v * rows + r.
    bind_slot slots[1];
};

// Valid only for sets made by new_set, and only while set stays the first member of bind_block.
bind_block* block_of(a_cmdseq_bind_set* set) { return reinterpret_cast<bind_block*>(set); }

// Driver buffers carry their geometry before the rows.
struct buffer_head {
    // The row count the block was made for. odbc_bind_buffer compares it to decide whether the
    // block can serve another binding.
    uint64_t rows;
    uint64_t element;
};
// Two 64-bit words, so the rows begin 16 bytes into the block and keep its 8-byte alignment.
constexpr size_t kHead = sizeof(buffer_head);

bool is_char(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool is_binary(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
// Takes both the ODBC 2 codes 9 to 11 and the ODBC 3 codes 91 to 93 for date, time and timestamp.
bool is_datetime(SQLSMALLINT t) { return (t >= 9 && t <= 11) || (t >= 91 && t <= 93); }

// A precision the server can be asked for.
int16_t asked_precision(int16_t first, int16_t second) {
    // The first value within 1 to 127 wins: (0, 10) gives 10, and (0, 200) gives the fallback 30.
    if (first >= 1 && first <= 127) return first;
    if (second >= 1 && second <= 127) return second;
    return 30;
}

// A maximum length of 0 means the application set no limit, so the driver's default applies.
SQLLEN max_length_of(SQLULEN m) { return m == 0 ? ODBC_DEFAULT_MAX_LENGTH : static_cast<SQLLEN>(m); }

}  // namespace

uint64_t odbc_column_set_builds() { return builds.load(); }

SQLSMALLINT odbc_result_working_type(SQLSMALLINT app_type, SQLSMALLINT column_type) {
    SQLSMALLINT t = app_type;
    // SQL_C_DEFAULT has to be resolved from the column before it can be mapped to an SQL type
    // below.
    if (t == SQL_C_DEFAULT) (void)odbc_default_ctype(column_type, &t);
    t = odbc_ctype_to_sqltype(t);
    if (is_char(t)) {
        // Character output of a GUID or binary column is worked in the column's own kind, so the
        // value arrives as bytes and becoming text is left to the conversion. A SQL_C_CHAR binding
        // on a SQL_VARBINARY column therefore yields SQL_BINARY.
        if (column_type == SQL_GUID) return SQL_GUID;
        if (is_binary(column_type)) return SQL_BINARY;
    }
    return t;
}

odbc_bind_choice odbc_choose_binding(const odbc_bind_input& in) {
    // Depends on nothing but its input. Columns, parameters and SQLGetData all reach it through
    // bind_value, so a change to one case affects all three.
    odbc_bind_choice c{};
    c.working = in.working;
    c.precision = in.impl_precision;
    c.scale = in.impl_scale;
    const SQLLEN L = in.buffer_length;
    SQLLEN length = 0;
    // Fixed-size types are direct: the entry points at the application's variable itself and no
    // driver buffer is made.
    auto fixed = [&](int16_t type, SQLLEN n) {
        c.value_type = type;
        length = n;
        c.direct = true;
    };
    switch (in.working) {
    case 6: case 7: fixed(6, 4); break;
    case 8: fixed(8, 8); break;
    // The signed, unsigned, bit and plain one-byte codes share one value type, since only the
    // width matters for moving them.
    case -28: case -26: case -7: case -6: fixed(-6, 1); break;
    case -17: fixed(-23, 2); break;
    case -15: case 5: fixed(5, 2); break;
    case -18: fixed(-24, 4); break;
    case -16: case 4: fixed(4, 4); break;
    // Codes of the working type and of the value type are separate numberings: working -27 gives
    // value type -25, while working -25 gives value type -5 in the next case.
    case -27: fixed(-25, 8); break;
    case -25: case -5: fixed(-5, 8); break;
    // Not direct: the client's 16-byte form goes through a driver buffer and is converted to or
    // from the application's structure.
    case 9: case 10: case 11: case 91: case 92: case 93:
        c.value_type = CS_HOST_DATETIME;
        length = 16;
        break;
    case -11: case -4: case -3: case -2:
        // Raw bytes against a date or time column still travel in the 16-byte form. The working
        // type becomes the application's type for a parameter and the column's type for a result,
        // so later steps don't treat the buffer as plain binary.
        if (is_datetime(in.sql_type)) {
            c.value_type = CS_HOST_DATETIME;
            length = 16;
            c.working = in.parameter ? in.app_type : in.column_type;
        } else if (in.sql_type == SQL_NUMERIC || in.sql_type == SQL_DECIMAL) {
            c.value_type = CS_HOST_DECIMAL;
            c.working = SQL_NUMERIC;
            // A parameter prefers the precision the application gave and falls back to the
            // implementation's. A result uses the implementation's alone.
            c.precision = asked_precision(in.parameter ? in.app_precision : in.impl_precision, in.impl_precision);
            c.scale = in.parameter ? in.app_scale : in.impl_scale;
            // Two digits go in a byte, with half a byte more for the sign: precision 5 takes 3
            // bytes, precision 10 takes 6 and precision 30 takes 16.
            length = c.precision / 2 + 1;
        } else {
            c.value_type = CS_HOST_BINARY;
            // A GUID keeps its own working type so that it can still be told from plain binary
            // after the fetch.
            if (in.working != SQL_GUID) c.working = SQL_BINARY;
            length = L;
        }
        break;
    case -1: case 1: case 12: {
        c.terminate = true;
        // In the rowset layout every column type is fetched as text through the last branch. The
        // branches for dates, GUIDs and binary apply only when rowset_layout is off, as it is for
        // parameters.
        const SQLSMALLINT t = in.rowset_layout ? SQL_VARCHAR : in.sql_type;
        if (t == 9 || t == 10 || t == 11) {
            // The text of a date, time or timestamp goes as the date text of
            // its kind: bytes of text in a structure's place would be read
            // as a structure.
            c.value_type = CS_HOST_STRING;
            // Date, time and timestamp (9, 10, 11) become 1, 2 and 3. The codes 91 to 93 don't
            // come here but take the last branch.
            c.qualifier = static_cast<int16_t>(t - 8);
            c.working = SQL_CHAR;
            length = L;
        } else if (t == SQL_GUID) {
            c.value_type = CS_HOST_BINARY;
            c.working = SQL_GUID;
            c.terminate = false;
            // A GUID's text has 4 hyphens and two hex digits a byte, so a 36-character buffer
            // gives (36 - 4) / 2 = 16 bytes. A 37-character one with room for a NUL also gives 16.
            length = (L - 4) / 2;
        } else if (is_binary(t)) {
            c.value_type = CS_HOST_BINARY;
            c.working = SQL_BINARY;
            c.terminate = false;
            // Two hex digits of text make one byte, so a 20-character buffer needs 10 bytes.
            length = L / 2;
        } else {
            c.value_type = CS_HOST_VARBINARY;
            c.working = SQL_VARCHAR;
            // The last byte of the application's buffer is left for the NUL: a 21-byte buffer asks
            // for 20 characters.
            length = L - 1;
        }
        break;
    }
    default:
        // Numeric and anything else: the value in the client's form of the
        // working type, sized for the precision the server is asked for.
        c.value_type = in.working;
        if (in.working == SQL_NUMERIC || in.working == SQL_DECIMAL) {
            // An application precision of 30 counts as not given, so with 30 and an implementation
            // precision of 10 the result is 10 and the length 6. If the implementation has none
            // either, asked_precision returns 30 again.
            c.precision = asked_precision(in.app_precision != 30 ? in.app_precision : 0, in.impl_precision);
            // An application scale of 0 also counts as not given and leaves the implementation's
            // scale in place.
            if (in.app_scale != 0) c.scale = in.app_scale;
            length = c.precision / 2 + 1;
        } else {
            length = 19;
        }
        break;
    }
    // Small buffers make the formulas 0 or negative: every entry holds a byte.
    if (length < 1) length = 1;
    const SQLLEN cap = max_length_of(in.max_length);
    // The statement's maximum length cuts what goes through driver buffers: a 256-byte character
    // buffer asks for 255, or for 100 under a maximum of 100. Direct values are exempt because a
    // fixed-size variable can't be filled in part.
    if (length > cap && !c.direct) length = cap;
    // Tested after the cap, so a large application buffer stays with the ordinary type if the
    // maximum length brings it to 32766 or less. A 40000-byte character buffer without such a cap
    // gives 39999 and the long type.
    if (length > 32766) {
        if (c.value_type == CS_HOST_VARBINARY) c.value_type = CS_HOST_LONG_CHAR;
        if (c.value_type == CS_HOST_BINARY || c.value_type == -3) c.value_type = CS_HOST_LONG_BINARY;
    }
    // Application lengths are 64 bits wide but an entry's length is 32, so larger ones stop at
    // UINT32_MAX instead of wrapping.
    c.length = static_cast<uint32_t>(std::min<SQLLEN>(length, UINT32_MAX));
    return c;
}

// ---- Driver buffers ----

void* odbc_driver_row(const odbc_desc_record* record, uint16_t row) {
    if (record->driver_buffer == nullptr) return nullptr;
    // Row 3 of a buffer with 24-byte elements lies 16 + 3 * 24 = 88 bytes into the block.
    return static_cast<char*>(record->driver_buffer) + kHead + static_cast<size_t>(row) * record->element_size;
}

uint16_t odbc_driver_rows(const odbc_desc_record* record) {
    if (record->driver_buffer == nullptr) return 0;
    // The cast loses nothing, because new_buffer takes the row count as 16 bits and restride
    // copies it unchanged.
    return static_cast<uint16_t>(static_cast<const buffer_head*>(record->driver_buffer)->rows);
}

namespace {

// Every row pointer of the set into the old rows follows them to the new
// stride (compared as addresses: the old block is gone).
void follow_rows(a_cmdseq_bind_set* set, uintptr_t old_base, uint64_t old_element, uint64_t rows, char* base,
                 uint64_t element) {
    // An old element size of 0 would divide by zero below, and such a buffer has no bytes to point
    // at.
    if (set == nullptr || old_element == 0) return;
    for (uint32_t k = 1; k <= set->count; ++k) {
        a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(set, k);
        for (uint16_t r = 0; r < std::max<uint16_t>(set->rows, 1); ++r) {
            const uintptr_t d = reinterpret_cast<uintptr_t>(e->row(r)->data);
            // Only pointers into this record's old rows move. Direct bindings and other records'
            // buffers lie outside the range and are left alone. From 8-byte to 24-byte elements,
            // offset 16 is row 2 and becomes offset 48.
            if (d >= old_base && d < old_base + old_element * rows)
                e->row(r)->data = base + ((d - old_base) / old_element) * element;
        }
    }
}

// The record's rows moved into a new block of `element` bytes a row. The
// old block stays when the new one cannot be had (HY001 posted).
bool restride(odbc_stmt* stmt, odbc_desc_record* record, uint64_t element, a_cmdseq_bind_set* const* sets,
              size_t count) {
    // The record must already have a block, and the new element must be no smaller than the old
    // one, since whole old rows are copied.
    auto* head = static_cast<buffer_head*>(record->driver_buffer);
    const uint64_t rows = head->rows;
    const uint64_t old_element = head->element;
    const uintptr_t old_base = reinterpret_cast<uintptr_t>(record->driver_buffer) + kHead;
    void* grown = odbc_alloc(stmt, kHead + element * rows);
    if (grown == nullptr) return false;
    char* base = static_cast<char*>(grown) + kHead;
    // Rows are copied one by one because the stride changes. Data already in the buffer survives
    // at the start of each wider row.
    for (uint64_t r = 0; r < rows; ++r)
        memcpy(base + r * element, reinterpret_cast<const char*>(old_base) + r * old_element, old_element);
    auto* fresh = static_cast<buffer_head*>(grown);
    fresh->rows = rows;
    fresh->element = element;
    // The sets must follow before the function returns, or their entries would keep addresses
    // inside the block freed next.
    for (size_t i = 0; i < count; ++i) follow_rows(sets[i], old_base, old_element, rows, base, element);
    odbc_free(record->driver_buffer);
    record->driver_buffer = grown;
    // odbc_driver_row steps by the record's element_size, not the head's, so both have to change
    // together.
    record->element_size = static_cast<uint32_t>(element);
    return true;
}

// The element a length asks for: rounded up to a multiple of 8 within the
// statement's maximum length, never below the length itself.
uint32_t element_for(const odbc_stmt* stmt, uint32_t length) {
    const SQLLEN cap = max_length_of(stmt->max_length);
    // Added up in 64 bits so that the + 7 can't wrap for a length close to UINT32_MAX.
    const uint32_t rounded = static_cast<uint32_t>(std::min<uint64_t>((uint64_t{length} + 7) & ~uint64_t{7}, UINT32_MAX));
    // Length 13 gives 16, or 14 under a maximum of 14. Length 20 under that maximum stays 20.
    return std::max<uint32_t>(length, static_cast<uint32_t>(std::min<SQLLEN>(rounded, std::max<SQLLEN>(cap, 1))));
}

// Overwrites the record's buffer pointer without freeing it, so the caller must have none or have
// freed it. On failure the record is unchanged.
void* new_buffer(odbc_stmt* stmt, odbc_desc_record* record, uint32_t element, uint16_t rows) {
    void* fresh = odbc_alloc(stmt, kHead + uint64_t{element} * rows);
    if (fresh == nullptr) return nullptr;
    auto* head = static_cast<buffer_head*>(fresh);
    head->rows = rows;
    head->element = element;
    record->driver_buffer = fresh;
    record->element_size = element;
    return fresh;
}

}  // namespace

// Gives the record a driver buffer of the wanted rows and width and returns the block, not its
// first row, so callers take row addresses from odbc_driver_row. NULL means the allocation failed.
void* odbc_bind_buffer(odbc_stmt* stmt, odbc_desc_record* record, uint32_t length, uint16_t rows,
                       a_cmdseq_bind_set* set) {
    if (rows == 0) rows = 1;
    const uint32_t element = element_for(stmt, length);
    if (record->driver_buffer != nullptr) {
        const auto* head = static_cast<const buffer_head*>(record->driver_buffer);
        // A different row count discards the block with its contents. Pointers into it aren't
        // followed here; bind_value sets the data pointers of the entries it binds afterwards.
        if (head->rows != rows) {
            odbc_free(record->driver_buffer);
            record->driver_buffer = nullptr;
            record->element_size = 0;
        } else if (head->element >= length) {
            return record->driver_buffer;
        } else {
            // Only the set being bound has its pointers moved. odbc_grow_driver_buffer does the
            // same for all four sets of a statement.
            return restride(stmt, record, element, &set, 1) ? record->driver_buffer : nullptr;
        }
    }
    return new_buffer(stmt, record, element, rows);
}

void* odbc_grow_driver_buffer(odbc_stmt* stmt, odbc_desc_record* record, uint32_t length, uint16_t rows) {
    // The rows argument counts only when there is no block yet. An existing block keeps its own
    // row count however wide it grows.
    if (record->driver_buffer == nullptr) return new_buffer(stmt, record, element_for(stmt, length), rows == 0 ? 1 : rows);
    if (static_cast<const buffer_head*>(record->driver_buffer)->element >= length) return record->driver_buffer;
    // Any of these sets may point into the record's rows, so all are offered to restride. Those
    // that are NULL are skipped there.
    a_cmdseq_bind_set* const sets[] = {stmt->parameters, stmt->output_parameters, stmt->columns, stmt->get_data_set};
    return restride(stmt, record, element_for(stmt, length), sets, sizeof sets / sizeof sets[0])
               ? record->driver_buffer
               : nullptr;
}

int odbc_last_bound_column(const odbc_desc* desc) {
    // Scans down from the top so that gaps of unbound columns don't matter. Record 0, the
    // bookmark, isn't looked at, so 0 means that no column is bound.
    for (int i = desc->count; i >= 1; --i) {
        const odbc_desc_record* r = odbc_desc_record_at(desc, i);
        if (r != nullptr && (r->flags & ODBC_REC_BOUND) != 0) return i;
    }
    return 0;
}

// ---- Binding one value ----

namespace {

// Row r of a direct record in the application's array.
void* direct_row(const odbc_desc_record* app, SQLINTEGER bind_type, uint32_t element, uint16_t r, SQLLEN offset) {
    // A NULL pointer stays NULL and isn't turned into a bogus address by adding the offset.
    if (app->data == nullptr) return nullptr;
    char* p = static_cast<char*>(app->data) + offset;
    // A positive bind type is the size of the application's row structure, otherwise each column
    // is an array of its own. With offset 100, row 2 lies at 100 + 2 * 40 = 180 for a 40-byte
    // structure, and at 108 for an array of 4-byte values.
    return p + static_cast<SQLLEN>(r) * (bind_type > 0 ? bind_type : static_cast<SQLLEN>(element));
}

// Read through the pointer on every call, because the application may change the offset between
// executions or fetches without binding again.
SQLLEN offset_of(const odbc_desc* desc) { return desc->bind_offset != nullptr ? *desc->bind_offset : 0; }

// Points entry `entry` (rowset layout: rows r of one entry; row-major: the
// entry of row r found by stepping `stride` entries) at its buffers.
int bind_value(odbc_stmt* stmt, a_cmdseq_bind_set* set, odbc_desc_record* app, SQLINTEGER bind_type, SQLLEN offset,
               uint32_t first, uint32_t stride, uint16_t rows, bool rowset, const odbc_bind_input& in) {
    const odbc_bind_choice c = odbc_choose_binding(in);
    // Keeps the chosen working type on the record, where it stays available once the entry is
    // bound.
    app->bound_type = c.working;
    // Flags from an earlier binding must go first: a leftover direct flag would make
    // odbc_rebase_direct_bindings shift a driver buffer's address.
    app->flags = static_cast<uint8_t>(app->flags & ~(ODBC_REC_DIRECT | ODBC_REC_NUL_TERMINATE));
    if (c.direct) app->flags |= ODBC_REC_DIRECT;
    if (c.terminate) app->flags |= ODBC_REC_NUL_TERMINATE;
    const uint16_t buffer_rows = rowset ? set->rows : rows;
    if (c.direct) {
        app->element_size = c.length;
    } else if (odbc_bind_buffer(stmt, app, c.length, buffer_rows, set) == nullptr) {
        return 0;
    }
    for (uint16_t r = 0; r < rows; ++r) {
        // In the row-major layout with 3 values a row, value 2 of row 1 is entry 2 + 1 * 3 = 5. In
        // the rowset layout the entry stays the same and only its row changes.
        a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(set, rowset ? first : first + uint32_t{r} * stride);
        const uint16_t er = rowset ? r : 0;
        e->type = c.value_type;
        e->length = c.length;
        e->precision = c.precision;
        e->scale = c.scale;
        e->qualifier = c.qualifier;
        e->row(er)->data = c.direct ? direct_row(app, bind_type, c.length, r, offset)
                                    : odbc_driver_row(app, r);
        (void)i_cs_BindSetStamp(set, e);
    }
    // The record remembers its first entry. This pointer reaches into the set, so the functions
    // that free a column or parameter set clear it beforehand.
    if (rowset)
        app->rowset_entry = i_cs_BindSetEntryAt(set, first);
    else
        app->row_entry = i_cs_BindSetEntryAt(set, first);
    return 1;
}

// The set's block with `values` entries of `rows` rows (rowset) or
// values * rows entries of one row (row-major), slots pointed at.
a_cmdseq_bind_set* new_set(odbc_stmt* stmt, uint32_t values, uint16_t rows, uint8_t layout) {
    const bool rowset = layout == ODBC_LAYOUT_ROWSET;
    const size_t slots = size_t{values} * rows;
    // Room for one slot is kept even for a set without values.
    auto* block = static_cast<bind_block*>(
        odbc_alloc(stmt, offsetof(bind_block, slots) + std::max<size_t>(slots, 1) * sizeof(bind_slot)));
    if (block == nullptr) return nullptr;
    // Initialised before anything can fail, so that the error path below has a valid set to clear.
    i_cs_BindSetInit(&block->set);
    block->values = values;
    block->rows = rows;
    block->layout = layout;
    // Three values over four rows make 3 entries of 4 rows in the rowset layout, or 12 entries of
    // one row in the row-major one.
    const uint32_t entries = rowset ? values : values * rows;
    const uint16_t entry_rows = rowset ? rows : 1;
    if (entries > 0 && i_cs_BindSetAlloc(&block->set, entries, entry_rows) != CS_BIND_OK) {
        i_cs_BindSetClear(&block->set);
        odbc_free(block);
        (void)odbc_diag_post_state(stmt, ODBC_HY001);
        return nullptr;
    }
    for (uint32_t v = 0; v < values; ++v) {
        for (uint16_t r = 0; r < rows; ++r) {
            // Entries count from 1: with 3 values, the first value of row 1 is entry 4 in the
            // row-major layout.
            a_cmdseq_bind_entry* e = rowset ? i_cs_BindSetEntryAt(&block->set, v + 1)
                                            : i_cs_BindSetEntryAt(&block->set, uint32_t{r} * values + v + 1);
            bind_slot& s = block->slots[size_t{v} * rows + r];
            e->row(rowset ? r : 0)->indicator = &s.indicator;
            e->row(rowset ? r : 0)->length = &s.length;
        }
    }
    return &block->set;
}

void free_set(a_cmdseq_bind_set** set) {
    if (*set == nullptr) return;
    // Clearing releases what the set itself holds, and only then may the block go. Freeing through
    // the set pointer works because the set is at the block's start.
    i_cs_BindSetClear(*set);
    odbc_free(*set);
    *set = nullptr;
}

}  // namespace

void odbc_free_column_set(odbc_stmt* stmt) {
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    if (ard != nullptr) {
        // Starts at 0 to take in the bookmark record. Driver buffers stay with their records so
        // that the next set can use them again.
        for (int i = 0; i <= ard->count; ++i) {
            odbc_desc_record* r = odbc_desc_record_at(ard, i);
            if (r != nullptr) r->rowset_entry = r->row_entry = nullptr;
        }
    }
    free_set(&stmt->columns);
    // 0 stands for no set. A built set stores the change counter plus 1, so even a descriptor
    // whose counter is 0 can't be mistaken for this.
    stmt->bind_seen[1] = 0;
}

namespace {

// Only the driver's own buffers go. The application's data pointers and the bound flags are kept,
// and binding makes new buffers where they are needed.
void free_ard_buffers(odbc_desc* ard) {
    for (int i = 0; i <= ard->count; ++i) {
        odbc_desc_record* r = odbc_desc_record_at(ard, i);
        if (r == nullptr) continue;
        odbc_free(r->driver_buffer);
        r->driver_buffer = nullptr;
        r->element_size = 0;
    }
}

bool wants_bookmark(odbc_stmt* stmt, const odbc_desc* ard) {
    const odbc_desc_record* b = odbc_desc_record_at(ard, 0);
    // The application must have bound column 0 to a real address before a bookmark entry is worth
    // fetching.
    if (b == nullptr || (b->flags & ODBC_REC_BOUND) == 0 || b->data == nullptr) return false;
    const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
    if (dbc == nullptr || (dbc->flags & 0x02) == 0) return false;
    // The lookup falls back to the connection's value and gives 0 if neither has one. 0 is the
    // forward-only cursor and also SQL_UB_OFF, so attributes that were never set mean no bookmark.
    const SQLULEN cursor = odbc_attr_value(stmt, SQL_ATTR_CURSOR_TYPE);
    if (cursor != SQL_CURSOR_KEYSET_DRIVEN && cursor != SQL_CURSOR_STATIC) return false;
    return odbc_attr_value(stmt, SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF;
}

}  // namespace

// Replaces the statement's column set and binds each bound column, then the bookmark if one is
// given. On failure it returns 0 and leaves the statement without a column set.
int odbc_build_result_set(odbc_stmt* stmt, int columns, SQLULEN rows_asked, uint8_t layout,
                          odbc_desc_record* bookmark) {
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    const odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    // Row counts are 16 bits in the block, so 0 becomes 1 and anything above 65535 becomes 65535.
    const uint16_t rows = static_cast<uint16_t>(std::clamp<SQLULEN>(rows_asked, 1, UINT16_MAX));
    // Must be read before the set is freed, after which it would be 0.
    const uint16_t old_rows = odbc_column_set_rows(stmt);
    odbc_free_column_set(stmt);
    // Buffers made for another row count are released together. For a single row they are left to
    // odbc_bind_buffer, which compares the count of each one.
    if (rows >= 2 && rows != old_rows) free_ard_buffers(ard);
    const bool rowset = layout == ODBC_LAYOUT_ROWSET;
    // The bookmark takes the entry after the last column, so column numbers and entry numbers stay
    // equal.
    const uint32_t values = static_cast<uint32_t>(std::max(columns, 0)) + (bookmark != nullptr ? 1u : 0u);
    a_cmdseq_bind_set* set = new_set(stmt, values, rows, rowset ? ODBC_LAYOUT_ROWSET : ODBC_LAYOUT_ROW_MAJOR);
    if (set == nullptr) return 0;
    bind_block* block = block_of(set);
    // The offset already included in the direct pointers, from which odbc_rebase_direct_bindings
    // works out how far to move them.
    block->offset = offset_of(ard);
    block->bookmark = bookmark != nullptr ? 1 : 0;
    // Attached before any column is bound, so that the error paths below can release it with
    // odbc_free_column_set.
    stmt->columns = set;
    ++builds;
    // Rows fetched ahead were read for the bindings this set replaces: the
    // next fetch asks the server.
    (void)odbc_req_discard_prefetch(stmt);
    for (int c = 1; c <= columns; ++c) {
        odbc_desc_record* app = odbc_desc_record_at(ard, c);
        const odbc_desc_record* impl = odbc_desc_record_at(ird, c);
        if (app == nullptr || (app->flags & ODBC_REC_BOUND) == 0 || impl == nullptr) continue;  // left empty
        odbc_bind_input in{};
        in.working = odbc_result_working_type(app->concise_type, impl->concise_type);
        in.sql_type = impl->concise_type;
        in.buffer_length = app->octet_length;
        in.rowset_layout = rowset;
        in.column_type = impl->concise_type;
        in.impl_precision = impl->precision;
        in.impl_scale = impl->scale;
        in.app_precision = app->precision;
        in.app_scale = app->scale;
        in.max_length = stmt->max_length;
        if (!bind_value(stmt, set, app, ard->bind_type, offset_of(ard), static_cast<uint32_t>(c), values, rows, rowset, in)) {
            odbc_free_column_set(stmt);
            return 0;
        }
    }
    if (bookmark != nullptr) {
        // The server's bookmark is 4 bytes: direct into a 4-byte variable,
        // widened by the conversion into a 64-bit one; a variable-length
        // (binary) bookmark is converted as 4 bytes from a driver buffer, so
        // a buffer shorter than that is never written past.
        const bool binary = bookmark->concise_type == SQL_C_BINARY;
        const bool buffered =
            binary || bookmark->concise_type == SQL_C_UBIGINT || bookmark->concise_type == SQL_C_SBIGINT;
        bookmark->bound_type = binary ? SQL_C_ULONG : CS_HOST_BOOKMARK;
        bookmark->flags = static_cast<uint8_t>(bookmark->flags & ~(ODBC_REC_DIRECT | ODBC_REC_NUL_TERMINATE));
        if (!buffered) {
            bookmark->flags |= ODBC_REC_DIRECT;
            bookmark->element_size = 4;
        } else if (odbc_bind_buffer(stmt, bookmark, 4, rows, set) == nullptr) {
            odbc_free_column_set(stmt);
            return 0;
        }
        const SQLLEN offset = offset_of(ard);
        for (uint16_t r = 0; r < rows; ++r) {
            // The last entry of each row: with 4 values, row 2 has its bookmark in entry 2 * 4 + 4
            // = 12.
            a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(set, rowset ? values : uint32_t{r} * values + values);
            e->type = CS_HOST_BOOKMARK;
            e->length = 4;
            e->row(rowset ? r : 0)->data =
                buffered ? odbc_driver_row(bookmark, r) : direct_row(bookmark, ard->bind_type, 4, r, offset);
            (void)i_cs_BindSetStamp(set, e);
        }
        (rowset ? bookmark->rowset_entry : bookmark->row_entry) = i_cs_BindSetEntryAt(set, values);
    }
    // Recorded only after everything is bound, so a set that failed halfway isn't taken for a
    // current one.
    stmt->bind_seen[1] = ard->change_counter + 1;
    return 1;
}

uint16_t odbc_column_set_rows(const odbc_stmt* stmt) {
    return stmt->columns != nullptr ? block_of(stmt->columns)->rows : 0;
}

namespace {

// The value entries of the column set in the rowset layout that the
// client fills for row `row` (the bookmark's, which the server's bookmark
// column fills by a rule of its own, left out): f(column, indicator slot)
// until f says to stop.
template <typename F>
void each_value_slot(const odbc_stmt* stmt, SQLULEN row, F f) {
    if (stmt->columns == nullptr) return;
    const bind_block* block = block_of(stmt->columns);
    // Rows past the set are ignored, so callers may pass a range larger than the set.
    if (block->layout != ODBC_LAYOUT_ROWSET || row >= block->rows) return;
    const uint32_t values = block->values - (block->bookmark ? 1u : 0u);
    for (uint32_t v = 1; v <= values; ++v) {
        a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(stmt->columns, v);
        if (e == nullptr) continue;
        a_cmdseq_bind_row* r = e->row(row);
        // Entries without a data pointer belong to columns that aren't bound, which the client has
        // nothing to fill for.
        if (r->data != nullptr && r->indicator != nullptr && !f(static_cast<uint16_t>(v), r->indicator)) return;
    }
}

}  // namespace

void odbc_column_set_mark_unwritten(odbc_stmt* stmt, SQLULEN first, SQLULEN n) {
    // Writes the marker into the indicators before rows are filled. A fetched value replaces it,
    // so what still carries it afterwards was not delivered.
    for (SQLULEN row = first; row < first + n; ++row)
        each_value_slot(stmt, row, [](uint16_t, int32_t* indicator) {
            *indicator = ODBC_SLOT_UNWRITTEN;
            return true;
        });
}

uint16_t odbc_column_set_unwritten(const odbc_stmt* stmt, SQLULEN row) {
    uint16_t column = 0;
    each_value_slot(stmt, row, [&](uint16_t v, int32_t* indicator) {
        if (*indicator == ODBC_SLOT_UNWRITTEN) column = v;
        // Stops at the first hit, so the result is the lowest column still marked, or 0 when the
        // row is complete.
        return column == 0;
    });
    return column;
}

uint16_t odbc_bind_set_rows(const a_cmdseq_bind_set* set) {
    return set != nullptr ? reinterpret_cast<const bind_block*>(set)->rows : 0;
}

a_cmdseq_bind_entry* odbc_bind_slot_entry(const a_cmdseq_bind_set* set, uint32_t value, uint16_t slot) {
    if (set == nullptr || value == 0) return nullptr;
    const bind_block* block = reinterpret_cast<const bind_block*>(set);
    // Values count from 1 and slots from 0. In the rowset layout only slot 0 is accepted, because
    // one entry covers all the rows.
    if (value > block->values || (block->layout == ODBC_LAYOUT_ROWSET && slot != 0) || slot >= block->rows)
        return nullptr;
    // With 3 values a row in the row-major layout, value 1 of slot 2 is entry 2 * 3 + 1 = 7.
    return i_cs_BindSetEntryAt(set, block->layout == ODBC_LAYOUT_ROWSET ? value : uint32_t{slot} * block->values + value);
}

// ---- SQLGetData's set ----

int odbc_bind_get_data_set(odbc_stmt* stmt, odbc_desc_record* work, const odbc_desc_record* ird) {
    // One value and one row are enough for SQLGetData, so the set is made once and bound anew on
    // each call.
    if (stmt->get_data_set == nullptr) {
        stmt->get_data_set = new_set(stmt, 1, 1, ODBC_LAYOUT_ROWSET);
        if (stmt->get_data_set == nullptr) return 0;
    }
    odbc_bind_input in{};
    // Read before bind_value runs, which writes the type it chose back into this same field.
    in.working = work->bound_type;
    in.sql_type = ird->concise_type;
    in.buffer_length = work->octet_length;
    // Makes character data of any column type arrive as text, through the VARCHAR branch of
    // odbc_choose_binding.
    in.rowset_layout = true;
    in.column_type = ird->concise_type;
    in.impl_precision = ird->precision;
    in.impl_scale = ird->scale;
    in.app_precision = work->precision;
    in.app_scale = work->scale;
    in.max_length = stmt->max_length;
    if (!bind_value(stmt, stmt->get_data_set, work, 0, 0, 1, 1, 1, true, in)) return 0;
    return 1;
}

void odbc_free_get_data_set(odbc_stmt* stmt) {
    free_set(&stmt->get_data_set);
    if (stmt->get_data_record != nullptr) {
        odbc_desc_rec_free(stmt->get_data_record);
        stmt->get_data_record = nullptr;
    }
}

void odbc_rebase_direct_bindings(odbc_stmt* stmt, odbc_desc* app_desc, uint8_t layout) {
    if (stmt->columns == nullptr) return;
    bind_block* block = block_of(stmt->columns);
    const SQLLEN now = offset_of(app_desc);
    // Avoids a rebuild when only the offset has changed: a set built at offset 0 and used at 80
    // has its direct pointers moved by 80. A return to 0 moves them back by 80.
    const SQLLEN delta = now - block->offset;
    if (delta == 0) return;
    const bool rowset = layout == ODBC_LAYOUT_ROWSET;
    for (int c = 0; c <= app_desc->count; ++c) {
        const odbc_desc_record* app = odbc_desc_record_at(app_desc, c);
        // Driver buffers don't depend on the application's offset and must not move.
        if (app == nullptr || (app->flags & ODBC_REC_DIRECT) == 0) continue;
        if (c == 0 && block->bookmark == 0) continue;
        // Column 0 has its entry at the end of the set, the others at their own number.
        const uint32_t k = c == 0 ? block->values : static_cast<uint32_t>(c);
        // The application may have described more columns than the set has entries; those have
        // nothing to move.
        if (k > block->values) continue;
        for (uint16_t r = 0; r < block->rows; ++r) {
            a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(stmt->columns, rowset ? k : uint32_t{r} * block->values + k);
            if (e == nullptr) break;
            a_cmdseq_bind_row* row = e->row(rowset ? r : 0);
            if (row->data != nullptr) row->data = static_cast<char*>(row->data) + delta;
        }
    }
    block->offset = now;
}

int odbc_build_rowset_bind_set(odbc_stmt* stmt, SQLULEN rows, uint8_t layout) {
    odbc_desc* ard = stmt->descriptors[ODBC_SLOT_ARD];
    const odbc_desc* ird = stmt->descriptors[ODBC_SLOT_IRD];
    if (ird == nullptr || ird->count <= 0) return 1;
    // With nothing described by the application no set is needed, and one left from earlier
    // bindings must not be fetched into.
    if (ard->count == 0 && odbc_desc_record_at(ard, 0) == nullptr) {
        odbc_free_column_set(stmt);
        return 1;
    }
    const uint16_t wanted = static_cast<uint16_t>(std::clamp<SQLULEN>(rows, 1, UINT16_MAX));
    if (stmt->columns != nullptr) {
        const bind_block* block = block_of(stmt->columns);
        // The old set serves again only if the descriptor hasn't changed since it was built and
        // both layout and row count match. The bind offset isn't part of the test, since moving
        // the pointers is enough for it.
        const bool same = stmt->bind_seen[1] == ard->change_counter + 1 && block->layout == layout &&
                          block->rows == wanted;
        if (same) {
            odbc_rebase_direct_bindings(stmt, ard, layout);
            return 1;
        }
    }
    // A bookmark is fetched only in the rowset layout. Elsewhere record 0 is left out even if it
    // is bound.
    odbc_desc_record* bookmark =
        layout == ODBC_LAYOUT_ROWSET && wants_bookmark(stmt, ard) ? odbc_desc_record_at(ard, 0) : nullptr;
    return odbc_build_result_set(stmt, ird->count, wanted, layout, bookmark);
}

// ---- Parameter sets ----

void odbc_free_param_sets(odbc_stmt* stmt) {
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    if (apd != nullptr) {
        // Both pointers are cleared because an input/output parameter has an entry in each of the
        // two sets freed below.
        for (int i = 0; i <= apd->count; ++i) {
            odbc_desc_record* r = odbc_desc_record_at(apd, i);
            if (r != nullptr) r->rowset_entry = r->row_entry = nullptr;
        }
    }
    free_set(&stmt->parameters);
    free_set(&stmt->output_parameters);
    stmt->bind_seen[0] = 0;
}

uint16_t odbc_param_set_rows(const odbc_stmt* stmt) {
    return stmt->parameters != nullptr ? block_of(stmt->parameters)->rows : 0;
}

int odbc_build_param_bind_set(odbc_stmt* stmt, SQLULEN array_size) {
    odbc_desc* apd = stmt->descriptors[ODBC_SLOT_APD];
    const odbc_desc* ipd = stmt->descriptors[ODBC_SLOT_IPD];
    // Existing sets are kept as they are, without comparing the change counter. To have changed
    // bindings taken up, odbc_free_param_sets has to run first.
    if (ipd == nullptr || ipd->count <= 0 || stmt->parameters != nullptr) return 1;
    const int count = std::min<int>(ipd->count, apd->count);
    const uint16_t rows = static_cast<uint16_t>(std::clamp<SQLULEN>(array_size, 1, UINT16_MAX));
    uint32_t outputs = 0;
    for (int i = 1; i <= count; ++i) {
        const odbc_desc_record* p = odbc_desc_record_at(ipd, i);
        // Output and input/output parameters each need a place in the output set.
        if (p != nullptr && p->parameter_type != SQL_PARAM_INPUT) ++outputs;
    }
    if (count > 0) {
        stmt->parameters = new_set(stmt, static_cast<uint32_t>(count), rows, ODBC_LAYOUT_ROW_MAJOR);
        if (stmt->parameters == nullptr) return 0;
    }
    if (outputs > 0) {
        // The output set has one row whatever the array size, while the input set has an entry for
        // each value and row.
        stmt->output_parameters = new_set(stmt, outputs, 1, ODBC_LAYOUT_ROWSET);
        if (stmt->output_parameters == nullptr) {
            odbc_free_param_sets(stmt);
            return 0;
        }
    }
    // Output entries are numbered in order of appearance, not by parameter: input, output and
    // input/output parameters in that order use output entries 1 and 2 for the last two.
    uint32_t next_output = 1;
    for (int i = 1; i <= count; ++i) {
        const odbc_desc_record* p = odbc_desc_record_at(ipd, i);
        odbc_desc_record* app = odbc_desc_record_at(apd, i);
        if (app == nullptr || p == nullptr) {
            odbc_free_param_sets(stmt);
            (void)odbc_diag_post_state(stmt, ODBC_07002);
            return 0;
        }
        // An unbound parameter keeps an empty entry: staging its row stops
        // there with the count error.
        if ((app->flags & ODBC_REC_BOUND) == 0) continue;
        // The first row's indicator, where the bind offset puts it.
        const void* first = odbc_bound_address(app->indicator, sizeof(SQLLEN), 0, apd->bind_type, apd->bind_offset);
        const SQLLEN indicator = first != nullptr ? odbc_load_length(first) : 0;
        // NULL, default and data-at-execution markers (-2, or -100 and below) mean there is no
        // value in place yet, so an unknown C type is let through. SQL_NTS, 0 and real lengths do
        // expect one and get HY003.
        const bool value_expected = indicator != SQL_NULL_DATA && indicator != SQL_DEFAULT_PARAM && indicator != -2 &&
                                    indicator > SQL_LEN_DATA_AT_EXEC_OFFSET;
        if (value_expected && app->concise_type != SQL_C_DEFAULT && !odbc_is_ctype(app->concise_type)) {
            odbc_free_param_sets(stmt);
            (void)odbc_diag_post_ctype(stmt, ODBC_HY003, app->concise_type);
            return 0;
        }
        odbc_bind_input in{};
        SQLSMALLINT working = app->concise_type;
        // The default C type comes from the parameter's declared SQL type, as it comes from the
        // column for results.
        if (working == SQL_C_DEFAULT) (void)odbc_default_ctype(p->concise_type, &working);
        in.working = odbc_ctype_to_sqltype(working);
        in.sql_type = p->concise_type;
        in.buffer_length = app->octet_length;
        in.parameter = true;
        in.rowset_layout = false;
        in.app_type = app->concise_type;
        in.impl_precision = p->precision;
        in.impl_scale = p->scale;
        in.app_precision = app->precision;
        in.app_scale = app->scale;
        in.max_length = stmt->max_length;
        const uint32_t values = static_cast<uint32_t>(count);
        if (p->parameter_type == SQL_PARAM_OUTPUT) {
            // Bound into the output set; the input set only names the type.
            if (!bind_value(stmt, stmt->output_parameters, app, apd->bind_type, offset_of(apd), next_output, 1, 1, true, in)) {
                odbc_free_param_sets(stmt);
                return 0;
            }
            ++next_output;
            const auto* out = static_cast<const a_cmdseq_bind_entry*>(app->rowset_entry);
            for (uint16_t r = 0; r < rows; ++r) {
                // The input set keeps an entry in every row so that the numbering by parameter
                // holds. It has the type but no data pointer.
                a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(stmt->parameters, uint32_t{r} * values + i);
                e->type = out->type;
                (void)i_cs_BindSetStamp(stmt->parameters, e);
            }
            continue;
        }
        // Bound row-major: the parameter's entry recurs every `values` entries, once for each row
        // of the array.
        if (!bind_value(stmt, stmt->parameters, app, apd->bind_type, offset_of(apd), static_cast<uint32_t>(i), values, rows, false, in)) {
            odbc_free_param_sets(stmt);
            return 0;
        }
        if (p->parameter_type == SQL_PARAM_INPUT_OUTPUT) {
            // The output entry mirrors row 0 of the input.
            const auto* row0 = static_cast<const a_cmdseq_bind_entry*>(app->row_entry);
            a_cmdseq_bind_entry* e = i_cs_BindSetEntryAt(stmt->output_parameters, next_output++);
            if (app->parameter_type != SQL_PARAM_INPUT) {
                e->type = row0->type;
                e->length = row0->length;
                e->precision = row0->precision;
                e->scale = row0->scale;
                // Both entries share the data address, so a returned value lands where the input
                // came from. The indicator and length slots stay separate, so the input's aren't
                // overwritten.
                e->row(0)->data = row0->row(0)->data;
            }
            (void)i_cs_BindSetStamp(stmt->output_parameters, e);
            app->rowset_entry = e;
        }
    }
    // Stored with the same plus 1 as for columns, so that 0 keeps meaning that no parameter set
    // was built.
    stmt->bind_seen[0] = apd->change_counter + 1;
    return 1;
}
