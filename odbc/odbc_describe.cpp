// Describing into the implementation descriptors (odbc_describe.h): the type
// table from the client's host types to ODBC codes, the flag word, the
// parameter direction and the name split.
#include "odbc/odbc_describe.h"

#include <sqlext.h>
#include <strings.h>

#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"

// Copies the name into the buffer in one pass, dropping quotes and turning separating dots into
// NULs, so the parts lie one after another in the same storage. They stay valid only as long as
// the buffer does. A null name is read as an empty one and gives three empty parts.
void odbc_split_qualified_name(const char* name, char* buffer, const char* parts[3]) {
    static const char empty[] = "";
    const char* start[3] = {buffer, nullptr, nullptr};
    int count = 1;
    char* out = buffer;
    bool quoted = false;
    for (const char* p = name != nullptr ? name : empty; *p != '\0'; ++p) {
        if (*p == '"') {
            // A pair of quotes counts as one only inside a quoted part: "a""b" in quotes comes out
            // as a"b. Outside, the two quotes just open and close an empty quoted stretch and
            // write nothing.
            if (quoted && p[1] == '"') {
                *out++ = '"';
                ++p;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        // The count test keeps start[] within its three slots and leaves later dots as text:
        // a.b.c.d splits into a, b and c.d.
        if (*p == '.' && !quoted && count < 3) {
            *out++ = '\0';
            start[count++] = out;
            continue;
        }
        *out++ = *p;
    }
    *out = '\0';
    // Parts were found left to right but are handed out from the right. For dbo.t the count is 2,
    // so t becomes parts[2], dbo becomes parts[1] and parts[0] stays empty. The empty string is
    // static, so absent parts can still be read after the buffer is gone.
    parts[0] = parts[1] = empty;
    parts[2] = start[count - 1];
    if (count >= 2) parts[1] = start[count - 2];
    if (count == 3) parts[0] = start[0];
}

namespace {

// The fixed-size kinds: concise type, precision (also the length) and octet length.
bool fixed_kind(int16_t value_type, SQLSMALLINT* concise, SQLSMALLINT* precision, SQLLEN* octet) {
    struct Row {
        int16_t value_type;
        SQLSMALLINT concise;
        SQLSMALLINT precision;
        SQLLEN octet;
    };
    static const Row rows[] = {
        {4, 4, 10, 4},        {5, 5, 5, 2},         {6, 6, 15, 8},        {8, 8, 15, 8},
        {7, 7, 7, 4},         {-5, -5, 19, 8},      {-6, -6, 3, 1},       {-7, -7, 1, 1},
        {-23, -17, 5, 2},     {-24, -18, 10, 4},    {-25, -27, 20, 8},
    };
    for (const Row& r : rows) {
        if (r.value_type != value_type) continue;
        *concise = r.concise;
        *precision = r.precision;
        *octet = r.octet;
        return true;
    }
    // The three outputs are untouched on a miss, so the caller may use them only after true.
    return false;
}

// The record of one item; false when the item's type is kept as it came.
void map_type(odbc_desc_record* r, const a_cmdseq_bind_entry* item, const odbc_describe_options& o) {
    const int16_t t = item->type;
    const SQLLEN length = static_cast<SQLLEN>(item->length);
    // Defaults taken from the item, so that each case below overrides only the fields its type
    // needs; a type with no case keeps them all.
    r->concise_type = r->type = t;
    r->precision = item->precision;
    r->scale = item->scale;
    r->length = static_cast<SQLULEN>(length);
    r->octet_length = length;
    r->radix = 10;
    r->interval_code = item->qualifier;
    SQLSMALLINT concise = 0, precision = 0;
    SQLLEN octet = 0;
    // A fixed-size type ignores the item's own length and precision: type 4 always gets precision
    // and length 10 and octet length 4. Scale, radix and interval code keep the values set above.
    if (fixed_kind(t, &concise, &precision, &octet)) {
        r->concise_type = r->type = concise;
        r->precision = precision;
        r->length = static_cast<SQLULEN>(precision);
        r->octet_length = octet;
        return;
    }
    // Precision is a 16-bit field while the item's length can be larger, so it is capped: a length
    // of 40000 gives precision 32767, and r->length still holds 40000.
    const auto item_precision = static_cast<SQLSMALLINT>(item->length > INT16_MAX ? INT16_MAX : item->length);
    switch (t) {
    case CS_HOST_CHAR:
        r->concise_type = r->type = o.char_distinct ? SQL_CHAR : SQL_VARCHAR;
        r->precision = item_precision;
        r->radix = 0;
        break;
    case CS_HOST_VARBINARY:  // the client's varying character
        r->concise_type = r->type = SQL_VARCHAR;
        r->precision = item_precision;
        r->radix = 0;
        break;
    case CS_HOST_NUMERIC:
    case CS_HOST_DECIMAL:
        // Two characters beyond the digits leave room for a sign and a decimal point: precision 10
        // gives a length of 12.
        r->length = static_cast<SQLULEN>(item->precision + 2);
        r->octet_length = item->precision + 2;
        break;
    case CS_HOST_LONG_BINARY:
    case CS_HOST_LONG_CHAR:
        r->length = ODBC_LONG_LENGTH;
        r->octet_length = static_cast<SQLLEN>(ODBC_LONG_LENGTH);
        r->radix = 0;
        break;
    case CS_HOST_BINARY: {
        SQLSMALLINT c = SQL_BINARY;
        // The option applies only when there is no type name at all. An item with any name other
        // than uniqueidentifier stays SQL_BINARY even when binary_as_varbinary is set.
        if (item->user_type != nullptr && strcasecmp(item->user_type, "uniqueidentifier") == 0)
            c = SQL_GUID;
        else if (item->user_type == nullptr && o.binary_as_varbinary)
            c = SQL_VARBINARY;
        r->concise_type = r->type = c;
        r->precision = item_precision;
        r->radix = 0;
        break;
    }
    case 9: case 10: case 11: {
        // Every size from the fraction's digits the described width gives
        // (odbc_types.h): a narrow width is no bound on the values.
        r->type = SQL_DATETIME;
        const int16_t sub = item->qualifier;
        // The qualifier picks the kind, whichever of the three type codes came in; any value other
        // than 2 or 3 is treated as a date.
        const odbc_datetime_kind kind = sub == 2   ? odbc_datetime_kind::time
                                        : sub == 3 ? odbc_datetime_kind::timestamp
                                                   : odbc_datetime_kind::date;
        const odbc_datetime_sizes sizes = odbc_datetime_sizes_of(kind, odbc_fraction_of_width(kind, item->length));
        if (kind == odbc_datetime_kind::time)
            r->concise_type = o.odbc2 ? SQL_TIME : SQL_TYPE_TIME;
        else if (kind == odbc_datetime_kind::timestamp)
            r->concise_type = o.odbc2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
        else
            r->concise_type = o.odbc2 ? SQL_DATE : SQL_TYPE_DATE;
        // ODBC 2's precision is the characters of the text; ODBC 3's the
        // fraction's digits.
        r->precision = o.odbc2 ? static_cast<SQLSMALLINT>(sizes.column_size) : sizes.digits;
        r->scale = sizes.digits;
        r->length = sizes.column_size;
        r->octet_length = sizes.octet_length;
        break;
    }
    default:
        break;
    }
}

// Null means either empty text or a failed allocation. A caller that must tell them apart has to
// test for empty text first, as set_names does.
char* copy_text(odbc_handle* handle, const char* text) {
    const size_t n = strlen(text);
    if (n == 0) return nullptr;  // an empty name is no text
    auto* out = static_cast<char*>(odbc_alloc(handle, n + 1));
    if (out != nullptr) memcpy(out, text, n + 1);
    return out;
}

// The three name texts of the record; false with HY001 posted.
bool set_names(odbc_handle* handle, odbc_desc_record* r, const char* qualified) {
    // An item without a name is a success and leaves the record's name fields as they are.
    if (qualified == nullptr || *qualified == '\0') return true;
    const size_t n = strlen(qualified);
    auto* buffer = static_cast<char*>(odbc_alloc(handle, n + 3));
    if (buffer == nullptr) return false;
    const char* parts[3];
    odbc_split_qualified_name(qualified, buffer, parts);
    bool ok = true;
    // Same order as the parts from the split: schema, table, column.
    char** targets[3] = {&r->schema_name, &r->table_name, &r->name};
    for (int i = 0; i < 3 && ok; ++i) {
        // Skipping absent parts here is what lets a null copy below mean only a failed allocation.
        if (*parts[i] == '\0') continue;
        *targets[i] = copy_text(handle, parts[i]);
        ok = *targets[i] != nullptr;
    }
    // Reached on success and failure alike. The parts point into this buffer, which is why the
    // record holds separate copies.
    odbc_free(buffer);
    return ok;
}

}  // namespace

int odbc_describe_items(odbc_handle* handle, odbc_desc* ird, odbc_desc* ipd, const a_cmdseq_bind_set* items,
                        const odbc_describe_options& options) {
    // Made once and kept, so a later call on the same IRD reuses it. It comes before the items
    // check, so even a statement without a description gets its bookmark record.
    if (ird->bookmark == nullptr) {
        ird->bookmark = odbc_desc_rec_new(handle);
        if (ird->bookmark == nullptr) return 0;
        ird->bookmark->concise_type = ird->bookmark->type = ird->bookmark->bound_type = SQL_BINARY;
        ird->bookmark->octet_length = 4;
    }
    if (items == nullptr) return 1;
    // Entries are numbered from 1, up to and including the count.
    for (uint32_t k = 1; k <= items->count; ++k) {
        const a_cmdseq_bind_entry* item = i_cs_BindSetEntryAt(items, k);
        if (item == nullptr) break;
        const uint16_t flags = item->attributes;
        const bool parameter = (flags & ODBC_DESCRIBE_PARAMETER) != 0;
        const bool input = (flags & ODBC_DESCRIBE_INPUT) != 0;
        const bool output = (flags & ODBC_DESCRIBE_OUTPUT) != 0;
        // An entry with a direction but no parameter bit belongs to neither descriptor and gets no
        // record.
        if (!parameter && (input || output)) continue;
        odbc_desc* desc = parameter ? ipd : ird;
        // Checked before adding, so the new record's number never exceeds INT16_MAX.
        if (desc->count >= INT16_MAX) {
            (void)odbc_diag_post_state(handle, ODBC_HY001);
            return 0;
        }
        odbc_desc_record* r = odbc_desc_get_record(desc, desc->count + 1);
        if (r == nullptr) {
            (void)odbc_diag_post_state(handle, ODBC_HY001);
            return 0;
        }
        // Must run before the direction is handled below, because a parameter without a direction
        // replaces the type and sizes set here.
        map_type(r, item, options);
        r->nullable = (flags & ODBC_DESCRIBE_NULLABLE) != 0 ? SQL_NULLABLE : SQL_NO_NULLS;
        r->auto_unique = (flags & ODBC_DESCRIBE_AUTO_UNIQUE) != 0 ? SQL_TRUE : SQL_FALSE;
        r->updatable = (flags & ODBC_DESCRIBE_UPDATABLE) != 0 ? SQL_ATTR_WRITE : SQL_ATTR_READONLY;
        r->column_flags = (flags & ODBC_DESCRIBE_COLUMN_FLAGS) != 0 ? 1 : 0;
        r->row_version = 0;
        if (!parameter) {
            r->flags |= ODBC_REC_RESULT_COLUMN;
        } else if (input && output) {
            r->parameter_type = SQL_PARAM_INPUT_OUTPUT;
        } else if (output) {
            r->parameter_type = SQL_PARAM_OUTPUT;
        } else {
            r->parameter_type = SQL_PARAM_INPUT;
            if (!input) {
                // A parameter the server gave no direction: text of a size
                // any short value fits.
                const SQLSMALLINT size = options.vbrdo ? 512 : 32767;
                // Overrides what map_type derived from the item; scale and interval code are left
                // as mapped.
                r->concise_type = r->type = SQL_VARCHAR;
                r->length = static_cast<SQLULEN>(size);
                r->octet_length = size;
                r->precision = size;
                r->radix = 0;
            }
        }
        // On failure the record just added stays in the descriptor with its type set and perhaps
        // only some of its names.
        if (!set_names(handle, r, item->name)) return 0;
    }
    return 1;
}

int odbc_describe_into_descriptors(odbc_stmt* stmt) {
    // The statement's parent is taken to be its connection without a check.
    const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
    odbc_describe_options o{};
    o.char_distinct = (dbc->flags & ODBC_DBC_CHAR_NOT_VARCHAR) != 0;
    o.binary_as_varbinary = (dbc->flags & ODBC_DBC_BINARY_AS_VARBINARY) != 0;
    o.vbrdo = (dbc->driver_options & 0x20) != 0;
    // Only a declared ODBC 2 selects the older date and time codes; every other version gets the
    // SQL_TYPE_ ones.
    o.odbc2 = odbc_env_odbc_version(stmt) == SQL_OV_ODBC2;
    return odbc_describe_items(stmt, stmt->descriptors[ODBC_SLOT_IRD], stmt->descriptors[ODBC_SLOT_IPD],
                               stmt->description, o);
}
