// Values that come in pieces and values longer than one request
// (odbc_param_convert.h): SQLPutData's pieces collected in the value's
// driver-buffer row up to the limit, then moved on into the value's
// long-data variable (odbc_long_var.h) piece by piece; whole values sent
// the same way; and the run of a statement whose entries name their
// variables.
//
// Hexadecimal text may be cut anywhere between pieces: a digit left over
// waits in the statement for the next piece, and a value that ends on it
// is refused when the value is complete.
#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_param_internal.h"

namespace {

// The wide character types belong to neither this set nor the binary one, so in_pieces turns them
// down and such values must come whole.
bool is_char_working(SQLSMALLINT t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool is_binary_working(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// The value at the data-at-execution index and where it lands.
struct awaited {
    odbc_desc* app_desc = nullptr;
    odbc_desc* impl_desc = nullptr;
    odbc_desc_record* app = nullptr;
    const odbc_desc_record* impl = nullptr;
    int index = 0;
    // The application type with SQL_C_DEFAULT already resolved; `working` instead falls back to
    // the parameter's or column's own SQL type, and the two together tell how pieces are read.
    SQLSMALLINT app_type = 0;
    SQLSMALLINT working = 0;
    bool hex = false;   // hexadecimal text of binary data
    bool text = false;  // character data (a NUL follows it)
    odbc_param_place place{};
};

// False when a descriptor, a record or the bind-set entry is absent. The fields are then only
// partly filled, so callers may read them only after true.
bool find_awaited(odbc_stmt* stmt, uint16_t slot, awaited* a) {
    const bool positioned = odbc_param_positioned(stmt);
    a->app_desc = stmt->descriptors[positioned ? ODBC_SLOT_ARD : ODBC_SLOT_APD];
    a->impl_desc = stmt->descriptors[positioned ? ODBC_SLOT_IRD : ODBC_SLOT_IPD];
    if (a->app_desc == nullptr || a->impl_desc == nullptr) return false;
    // dae_index counts from 0, while descriptor records and bind-set numbers count from 1: index 0
    // is record 1. `index` keeps the count from 0 because the long-data variables are looked up by
    // it.
    a->index = static_cast<int>(stmt->dae_index);
    a->app = odbc_desc_record_at(a->app_desc, a->index + 1);
    a->impl = odbc_desc_record_at(a->impl_desc, a->index + 1);
    if (a->app == nullptr || a->impl == nullptr) return false;
    a->app_type = odbc_param_app_type(a->app, a->impl);
    // SQL_C_CHAR and SQL_C_BINARY have the same values as SQL_CHAR and SQL_BINARY, so a bound C
    // type and an SQL type can be tested by the same helpers. A number bound as SQL_C_CHAR
    // therefore counts as text here, whatever the type of its column.
    a->working = a->app->bound_type == SQL_C_DEFAULT ? a->impl->concise_type : a->app->bound_type;
    a->hex = a->app_type == SQL_C_CHAR && is_binary_working(a->working);
    a->text = is_char_working(a->working);
    return odbc_param_target(stmt, a->app, a->index + 1, slot, true, &a->place);
}

// Types whose values may come in pieces: character and binary data, and
// packed decimal given as its bytes.
bool in_pieces(const awaited& a) {
    if (a.text || is_binary_working(a.working)) return true;
    return (a.working == SQL_NUMERIC || a.working == SQL_DECIMAL) &&
           (a.app_type == SQL_C_BINARY || a.app_type == SQL_C_GUID);
}

// Puts the statement back to the start of a value. ODBC_EXEC_PIECES makes the next call a further
// piece, and ODBC_EXEC_IN_VARIABLE must go off, or that piece would skip the entry and go straight
// to a variable. The variable an earlier value left for this index and slot is released, so that
// the request cannot name it in place of the new value.
void start_value(odbc_stmt* stmt, const awaited& a, uint16_t slot) {
    stmt->exec_flags = static_cast<uint8_t>((stmt->exec_flags | ODBC_EXEC_PIECES) & ~ODBC_EXEC_IN_VARIABLE);
    stmt->dae_put = 0;
    stmt->dae_nibble = 0;
    odbc_long_var_release(stmt, a.index, slot);
}

// Up to `room` bytes of hexadecimal text (the digit left over first) into
// `out`: the bytes written, *used the characters taken; -1 for a character
// that is no digit.
SQLLEN hex_piece(odbc_stmt* stmt, const char* data, SQLLEN length, SQLLEN room, uint8_t* out, SQLLEN* used) {
    SQLLEN written = 0;
    SQLLEN i = 0;
    // `high` is the first digit of the byte being built, -1 when none is pending. A digit left
    // over from the previous piece is not part of `data`, so high_from_text stays false for it and
    // it is never handed back to the text.
    int high = stmt->dae_nibble != 0 ? odbc_hex_digit(stmt->dae_nibble) : -1;
    bool high_from_text = false;
    while (i < length) {
        const int d = odbc_hex_digit(data[i]);
        // Returns before dae_nibble is stored, so the waiting digit is still the old one, though
        // `out` may already hold some bytes of this piece.
        if (d < 0) return -1;
        if (high < 0) {
            high = d;
            high_from_text = true;
            ++i;
            continue;
        }
        // The room is tested only once a second digit is there. A lone digit at the end of the
        // text is thus still taken when the room is full, and waits in the statement.
        if (written >= room) break;  // no room for the byte this digit ends
        out[written++] = static_cast<uint8_t>(high << 4 | d);
        high = -1;
        ++i;
    }
    // With room 1 and "4142", 41 is written, then the second 4 is read ahead and the 2 finds no
    // room. Stepping back gives 2 characters used, and the caller's rest begins at "42" with no
    // digit waiting.
    if (i < length && high >= 0 && high_from_text) {
        // Cut at the room: the digit read ahead goes back to the text.
        --i;
        high = -1;
    }
    // A digit without its pair waits for the next piece.
    stmt->dae_nibble = high < 0 ? 0 : high < 10 ? static_cast<char>('0' + high) : static_cast<char>('a' + high - 10);
    *used = i;
    // The waiting digit is stored as a character, so a waiting zero is '0' and differs from 0,
    // which means none. Upper case comes back as lower case, with the same value.
    return written;
}

// The long value type for a variable's kind, or the plain one.
int16_t append_type(const odbc_long_var* var, bool long_form) {
    if (var->binary != 0) return long_form ? CS_HOST_LONG_BINARY : CS_HOST_BINARY;
    return long_form ? CS_HOST_LONG_CHAR : CS_HOST_VARBINARY;
}

}  // namespace

// ---- Pieces ----

int odbc_put_data_piece(odbc_stmt* stmt, const void* data, SQLLEN length, SQLLEN limit, uint16_t slot,
                        SQLLEN* taken) {
    // Zero is also the right count for a value already in its variable: the result is then
    // ODBC_PARAM_CUT with nothing taken, and odbc_put_data passes the whole piece on to
    // odbc_put_data_long.
    if (taken != nullptr) *taken = 0;
    awaited a;
    if (!find_awaited(stmt, slot, &a)) return ODBC_PARAM_NO_ENTRY;
    a_cmdseq_bind_row* er = a.place.entry->row(0);
    const bool positioned = odbc_param_positioned(stmt);
    // The two markers are tested before any length check because both are negative numbers. NULL
    // is told by the indicator -1; the default below has indicator 0 and no data pointer.
    if (length == SQL_NULL_DATA) {
        start_value(stmt, a, slot);
        if (er->indicator != nullptr) *er->indicator = -1;
        (void)i_cs_BindSetStamp(a.place.set, a.place.entry);
        return ODBC_PARAM_OK;
    }
    // For a positioned column this length has no special meaning. With character or binary data it
    // goes on to the check for negative lengths and ends as ODBC_PARAM_BAD_LENGTH.
    if (length == SQL_DEFAULT_PARAM && !positioned) {
        start_value(stmt, a, slot);
        if (er->indicator != nullptr) *er->indicator = 0;
        er->data = nullptr;
        (void)i_cs_BindSetStamp(a.place.set, a.place.entry);
        return ODBC_PARAM_OK;
    }
    // Read before start_value sets the flag. The flag must be off when a new value begins, or its
    // first piece would be taken for a further one.
    const bool started = (stmt->exec_flags & ODBC_EXEC_PIECES) != 0;
    if (!in_pieces(a)) {
        if (started) return ODBC_PARAM_ONE_PIECE;
        if (data == nullptr) return ODBC_PARAM_NULL_DATA;
        // The value counts as started even if the conversion then fails, so another call for it
        // gives ODBC_PARAM_ONE_PIECE. The conversion gets row 0 because `data` is the value
        // itself, not the start of a bound array.
        start_value(stmt, a, slot);
        SQLLEN octet = length;
        SQLLEN indicator = 0;
        return odbc_convert_param_value(stmt, a.app_desc, a.impl_desc, const_cast<void*>(data), a.app->octet_length,
                                        &octet, &indicator, 0, slot);
    }
    if (length == SQL_NTS && data != nullptr && a.app_type == SQL_C_CHAR)
        length = static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
    // A null pointer with length 0 is an empty piece and passes; the conversion below is then
    // given "" in its place.
    if (data == nullptr && length != 0) return ODBC_PARAM_NULL_DATA;
    if (length < 0) return ODBC_PARAM_BAD_LENGTH;
    if (!started) {
        start_value(stmt, a, slot);
        // The first piece sets the entry up; hexadecimal text starts empty
        // and takes its digits as further pieces do, a half byte at a time
        // if it must.
        SQLLEN octet = a.hex ? 0 : length;
        SQLLEN indicator = 0;
        const int r = odbc_convert_param_value(stmt, a.app_desc, a.impl_desc,
                                               const_cast<void*>(data != nullptr ? data : ""), a.app->octet_length,
                                               &octet, &indicator, 0, slot);
        if (r != ODBC_PARAM_OK && r != ODBC_PARAM_CUT) return r;
        if (!a.hex) {
            // Outside hexadecimal text the conversion has taken the whole first piece, without
            // regard to `limit`. dae_put becomes the offset at which odbc_append_piece writes the
            // next one. Hexadecimal text goes on below with the same data, since only an empty
            // value was set up for it.
            stmt->dae_put = static_cast<SQLLEN>(a.app->converted_length);
            if (taken != nullptr) *taken = length;
            return ODBC_PARAM_OK;
        }
    }
    // Once in its variable, the value goes on there.
    if ((stmt->exec_flags & ODBC_EXEC_IN_VARIABLE) != 0) return ODBC_PARAM_CUT;
    return odbc_append_piece(stmt, a.app, data, length, limit, slot, taken);
}

int odbc_append_piece(odbc_stmt* stmt, odbc_desc_record* record, const void* data, SQLLEN length, SQLLEN limit,
                      uint16_t slot, SQLLEN* taken) {
    if (taken != nullptr) *taken = 0;
    awaited a;
    // The place is worked out from the data-at-execution index, so a record other than the one
    // awaited is refused rather than written to the wrong entry.
    if (!find_awaited(stmt, slot, &a) || a.app != record) return ODBC_PARAM_NO_ENTRY;
    const auto* text = static_cast<const char*>(data);
    // Counted in bytes of the value, not characters. With a digit waiting, 5 more digits make (5 +
    // 1) / 2 = 3 bytes; with none waiting, 3 digits make 1 byte and the last digit waits.
    const SQLLEN available = a.hex ? (length + (stmt->dae_nibble != 0 ? 1 : 0)) / 2 : length;
    const SQLLEN room = limit - stmt->dae_put;
    // A single digit that completes no byte has `available` 0 and goes on even when the limit is
    // reached, so that it can be kept as the waiting digit.
    if (room <= 0 && available > 0) return ODBC_PARAM_CUT;
    // With a limit of 100 and 90 bytes collected, a binary piece of 30 gives room 10: 10 bytes go
    // in, *taken is 10 and the result is ODBC_PARAM_CUT, which leaves 20 for the variable.
    const SQLLEN take = std::min(available, std::max<SQLLEN>(room, 0));
    // Growing the buffer may move its rows, so the write position is found anew from dae_put after
    // this call; a pointer kept from an earlier piece could be stale.
    char* row = odbc_param_row(stmt, a.app, a.place, stmt->dae_put + take + (a.text ? 1 : 0));
    if (row == nullptr) return ODBC_PARAM_FAILED;
    char* at = row + stmt->dae_put;
    // For hexadecimal text hex_piece replaces this with the characters it took, about twice the
    // bytes written.
    SQLLEN used = take;
    if (a.hex) {
        const char nibble = stmt->dae_nibble;
        if (hex_piece(stmt, text, length, take, reinterpret_cast<uint8_t*>(at), &used) < 0) {
            stmt->dae_nibble = nibble;
            return ODBC_PARAM_BAD_TEXT;
        }
    } else if (take > 0) {
        memcpy(at, text, static_cast<size_t>(take));
    }
    // The NUL is not counted in dae_put, so the next piece overwrites it and the text stays
    // unbroken.
    if (a.text) at[take] = '\0';
    // Only the new bytes are translated, in place; passing the collected value again would
    // translate its earlier part twice. dae_put moves on only after this has succeeded.
    if (take > 0 && !odbc_translate_to_source(stmt, a.text ? SQL_CHAR : a.working, at, take)) return ODBC_PARAM_FAILED;
    stmt->dae_put += take;
    a_cmdseq_bind_entry* e = a.place.entry;
    if (e->row(0)->indicator != nullptr) *e->row(0)->indicator = 0;
    // A CS_HOST_STRING entry counts its NUL: 5 characters give length 6. The length must be set
    // before odbc_param_long_form, which has only the entry to judge the size by.
    e->length = static_cast<uint32_t>(stmt->dae_put + (e->type == CS_HOST_STRING ? 1 : 0));
    odbc_param_long_form(e);
    (void)i_cs_BindSetStamp(a.place.set, e);
    // Kept in the application's units: 3 bytes of hexadecimal text with one digit waiting are 2 *
    // 3 + 1 = 7 characters.
    a.app->converted_length =
        static_cast<uint32_t>(a.hex ? 2 * stmt->dae_put + (stmt->dae_nibble != 0 ? 1 : 0) : stmt->dae_put);
    if (taken != nullptr) *taken = used;
    return take < available ? ODBC_PARAM_CUT : ODBC_PARAM_OK;
}

SQLLEN odbc_put_data_append(odbc_stmt* stmt, const odbc_desc_record* record, const char** data, SQLLEN* length,
                            SQLLEN limit, uint8_t* out) {
    const odbc_desc_record* impl = nullptr;
    if (odbc_desc* impl_desc = stmt->descriptors[odbc_param_positioned(stmt) ? ODBC_SLOT_IRD : ODBC_SLOT_IPD])
        impl = odbc_desc_record_at(impl_desc, static_cast<int>(stmt->dae_index) + 1);
    const SQLSMALLINT app_type = odbc_param_app_type(record, impl);
    const bool hex = app_type == SQL_C_CHAR && is_binary_working(record->bound_type);
    SQLLEN n = 0;
    SQLLEN used = 0;
    // A lone digit may be used up without giving a byte. The result is then 0 while *length still
    // shrinks, which keeps the caller's loop moving.
    if (hex) {
        n = hex_piece(stmt, *data, *length, limit, out, &used);
        if (n < 0) return -1;
    } else {
        n = std::min(*length, limit);
        memcpy(out, *data, static_cast<size_t>(n));
        used = n;
    }
    *data += used;
    *length -= used;
    // A failed translation gives -2, apart from the -1 of bad text: its error is already posted,
    // so odbc_put_data_long turns it into ODBC_PARAM_FAILED instead of ODBC_PARAM_BAD_TEXT.
    if (n > 0 && !odbc_translate_to_source(stmt, is_char_working(record->bound_type) ? SQL_CHAR : record->bound_type,
                                           out, n))
        return -2;
    return n;
}

int odbc_put_data_long(odbc_stmt* stmt, const void* data, SQLLEN length, SQLLEN limit, uint16_t slot) {
    awaited a;
    if (!find_awaited(stmt, slot, &a)) return ODBC_PARAM_NO_ENTRY;
    // A limit of 0 would take nothing in each round, and the loop below would never end.
    limit = std::max<SQLLEN>(limit, 1);
    odbc_long_var* var = (stmt->exec_flags & ODBC_EXEC_IN_VARIABLE) != 0 ? odbc_long_var_find(stmt, a.index, slot)
                                                                         : nullptr;
    if (var == nullptr) {
        // The value so far goes first, from the entry that collected it.
        var = odbc_long_var_create(stmt, a.app, a.index, slot);
        if (var == nullptr) return ODBC_PARAM_FAILED;
        stmt->exec_flags |= ODBC_EXEC_IN_VARIABLE;
        // The entry keeps its copy of these bytes. It names the variable only while
        // odbc_run_with_long_variables runs the statement.
        const SQLLEN collected = stmt->dae_put;
        if (collected > 0 &&
            !odbc_long_var_append(stmt, var, append_type(var, collected >= ODBC_LONG_VALUE_BYTES),
                                  a.place.entry->row(0)->data, static_cast<uint32_t>(collected)))
            return ODBC_PARAM_FAILED;
    }
    auto* piece = static_cast<uint8_t*>(odbc_alloc(stmt, static_cast<size_t>(limit)));
    if (piece == nullptr) return ODBC_PARAM_FAILED;
    const char* rest = static_cast<const char*>(data);
    int result = ODBC_PARAM_OK;
    while (length > 0 && (stmt->return_code == SQL_SUCCESS || stmt->return_code == SQL_SUCCESS_WITH_INFO)) {
        const SQLLEN n = odbc_put_data_append(stmt, a.app, &rest, &length, limit, piece);
        if (n < 0) {
            result = n == -1 ? ODBC_PARAM_BAD_TEXT : ODBC_PARAM_FAILED;
            break;
        }
        if (n == 0) continue;
        if (!odbc_long_var_append(stmt, var, append_type(var, n >= ODBC_LONG_VALUE_BYTES), piece,
                                  static_cast<uint32_t>(n))) {
            result = ODBC_PARAM_FAILED;
            break;
        }
        // From here on dae_put is the length of the whole value, no longer an offset into the
        // driver-buffer row. odbc_put_data_piece therefore must not reach odbc_append_piece once
        // the value is in its variable.
        stmt->dae_put += n;
    }
    odbc_free(piece);
    a.app->converted_length =
        static_cast<uint32_t>(a.hex ? 2 * stmt->dae_put + (stmt->dae_nibble != 0 ? 1 : 0) : stmt->dae_put);
    return result;
}

int odbc_put_data(odbc_stmt* stmt, const void* data, SQLLEN length, uint16_t slot) {
    awaited a;
    // SQL_NTS has to become a real length here as well, since odbc_put_data_piece changes only its
    // own copy and the rest below is length - taken. When no entry is found, that call reports it.
    if (find_awaited(stmt, slot, &a) && length == SQL_NTS && data != nullptr && a.app_type == SQL_C_CHAR)
        length = static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
    const SQLLEN limit = odbc_piece_limit(stmt);
    SQLLEN taken = 0;
    const int r = odbc_put_data_piece(stmt, data, length, limit, slot, &taken);
    if (r != ODBC_PARAM_CUT) return r;
    // `taken` counts characters of the application's data, not bytes of the value. With a limit of
    // 4, "414243444546" gives 4 bytes and taken 8, and the digits "4546" go on to the variable.
    return odbc_put_data_long(stmt, static_cast<const char*>(data) + taken, length - taken, limit, slot);
}

int odbc_put_data_end(odbc_stmt* stmt) {
    if (stmt->dae_nibble == 0) return ODBC_PARAM_OK;
    stmt->dae_nibble = 0;
    return ODBC_PARAM_BAD_TEXT;
}

// ---- Long values ----

int odbc_send_long_value(odbc_stmt* stmt, odbc_desc_record* record, int index, uint16_t slot, const void* data,
                         SQLLEN length, bool hex) {
    odbc_long_var* var = odbc_long_var_create(stmt, record, index, slot);
    if (var == nullptr) return ODBC_PARAM_FAILED;
    stmt->exec_flags |= ODBC_EXEC_IN_VARIABLE;
    // Hexadecimal text must have an even length here: 7 digits count as 3 bytes, and the last
    // digit would not be sent.
    const SQLLEN total = hex ? length / 2 : length;
    // Decided once from the whole value, so a short last piece goes under the same long type as
    // those before it. At the default limit of 262142, a value of 300000 bytes goes as 262142 and
    // 37858, both long. odbc_put_data_long judges each piece by its own size instead, as it does
    // not know the total.
    const bool long_form = total >= ODBC_LONG_VALUE_BYTES;
    // A shorter value goes in a single piece. The 1 keeps the buffer size above zero for an empty
    // value, for which the loop does not run and nothing is appended.
    const SQLLEN piece = long_form ? odbc_piece_limit(stmt) : std::max<SQLLEN>(total, 1);
    const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
    const bool translated = dbc != nullptr && dbc->translation_library != nullptr && dbc->to_data_source != nullptr;
    // Bytes go from the application's buffer as they are; hexadecimal text
    // and values the library translates pass through a buffer of one piece.
    uint8_t* buffer = nullptr;
    // The translation works in place, so it must be given a copy; otherwise it would change the
    // application's own data.
    if (hex || translated) {
        buffer = static_cast<uint8_t*>(odbc_alloc(stmt, static_cast<size_t>(piece)));
        if (buffer == nullptr) return ODBC_PARAM_FAILED;
    }
    const auto* p = static_cast<const char*>(data);
    int result = ODBC_PARAM_OK;
    for (SQLLEN sent = 0; sent < total;) {
        const SQLLEN n = std::min(piece, total - sent);
        const void* bytes = p + sent;
        if (hex) {
            // `sent` counts bytes of the value and each takes two digits, so the text offset is
            // twice as large: a second piece after 262142 bytes starts at character 524284.
            if (!odbc_hex_to_bytes_n(p + 2 * sent, buffer, static_cast<size_t>(n))) {
                result = ODBC_PARAM_BAD_TEXT;
                break;
            }
            bytes = buffer;
        } else if (translated) {
            memcpy(buffer, p + sent, static_cast<size_t>(n));
            bytes = buffer;
        }
        if ((hex || translated) &&
            !odbc_translate_to_source(stmt, var->binary != 0 ? record->bound_type : SQL_CHAR, buffer, n)) {
            result = ODBC_PARAM_FAILED;
            break;
        }
        if (!odbc_long_var_append(stmt, var, append_type(var, long_form), bytes, static_cast<uint32_t>(n))) {
            result = ODBC_PARAM_FAILED;
            break;
        }
        sent += n;
    }
    odbc_free(buffer);
    record->converted_length = static_cast<uint32_t>(hex ? 2 * total : total);
    return result;
}

SQLRETURN odbc_run_with_long_variables(odbc_stmt* stmt, odbc_desc* app_desc, odbc_desc* impl_desc, uint32_t rows,
                                       bool parameters, odbc_rows_runner run) {
    // What an entry held before it was made to name its variable. The indicator is saved by value
    // because only the number it points at is changed, not the pointer.
    struct saved {
        a_cmdseq_bind_entry* entry;
        int16_t type;
        int16_t qualifier;
        uint32_t length;
        void* data;
        int32_t indicator;
    };
    const uint8_t columns = parameters ? 0 : 1;
    a_cmdseq_bind_set* set = parameters ? stmt->parameters : stmt->columns;
    // Picks the variables of this kind, parameter or column, that are in use and whose bind-set
    // row is among the rows being run; the others leave their entries alone.
    auto stands_in = [&](const odbc_long_var& v) { return v.positioned == columns && v.slot < rows && v.in_use != 0; };
    size_t count = 0;
    for (uint16_t i = 0; i < stmt->long_var_count; ++i)
        if (stands_in(stmt->long_vars[i])) ++count;
    saved* kept = nullptr;
    if (count > 0) {
        kept = static_cast<saved*>(odbc_alloc(stmt, count * sizeof(saved)));
        // No entry has been changed yet, so there is nothing to put back.
        if (kept == nullptr) return SQL_ERROR;
    }
    size_t n = 0;
    for (uint16_t i = 0; i < stmt->long_var_count && n < count; ++i) {
        odbc_long_var& v = stmt->long_vars[i];
        if (!stands_in(v)) continue;
        a_cmdseq_bind_entry* e = odbc_bind_slot_entry(set, static_cast<uint32_t>(v.index) + 1, v.slot);
        // A variable without an entry is passed over, so `n` can end below `count`; the restoring
        // loop goes by `n`.
        if (e == nullptr) continue;
        a_cmdseq_bind_row* r = e->row(0);
        kept[n++] = {e, e->type, e->qualifier, e->length, r->data, r->indicator != nullptr ? *r->indicator : 0};
        // The request names the variable; the server reads the value there.
        e->type = CS_HOST_BYTES;
        e->qualifier = 0;
        // The entry points at the variable's own name, not at a copy, so the variable must stay in
        // place until the run is over. The length leaves out the NUL.
        e->length = static_cast<uint32_t>(strlen(v.name));
        r->data = v.name;
        // An entry still marked NULL with -1 would be sent as NULL in spite of the variable it
        // names.
        if (r->indicator != nullptr) *r->indicator = 0;
    }
    SQLRETURN rc = SQL_SUCCESS;
    if (parameters) {
        const SQLULEN current = app_desc->current_row;
        // Set before the run and for an ignored row too: current_row counts from 0, so row 4
        // reports 5 rows processed.
        if (impl_desc->rows_processed != nullptr) *impl_desc->rows_processed = current + 1;
        // A row the application marked to be ignored does not run.
        const bool ignored = app_desc->array_status != nullptr && app_desc->array_status[current] == SQL_PARAM_IGNORE;
        // An ignored row leaves rc at SQL_SUCCESS, and its status stays as the application or an
        // earlier step left it.
        if (!ignored) rc = run(stmt, rows);
        if (impl_desc->array_status != nullptr && !ignored) {
            impl_desc->array_status[current] = rc == SQL_SUCCESS               ? SQL_PARAM_SUCCESS
                                                : rc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                               : SQL_PARAM_ERROR;
            if ((stmt->exec_flags & ODBC_EXEC_ARRAY) != 0) {
                // The batch ends at the current row: with current 9 and rows 4, first is 6, and
                // rows 6 to 8 are set here after row 9 above. The test avoids wrapping below zero
                // in unsigned arithmetic when the batch is larger than the rows so far.
                const SQLULEN first = current + 1 >= rows ? current + 1 - rows : 0;
                // One return code covers the whole batch. After a failure the earlier rows get
                // SQL_PARAM_DIAG_UNAVAILABLE, because the code does not tell which of them failed.
                for (SQLULEN r = first; r < current; ++r)
                    impl_desc->array_status[r] = rc == SQL_SUCCESS               ? SQL_PARAM_SUCCESS
                                                 : rc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                                : SQL_PARAM_DIAG_UNAVAILABLE;
            }
        }
    } else {
        rc = run(stmt, rows);
    }
    // Done whatever the run returned, so that the entries point at their own data again before
    // anything stages or collects another value in them.
    for (size_t i = 0; i < n; ++i) {
        a_cmdseq_bind_entry* e = kept[i].entry;
        e->type = kept[i].type;
        e->qualifier = kept[i].qualifier;
        e->length = kept[i].length;
        e->row(0)->data = kept[i].data;
        if (e->row(0)->indicator != nullptr) *e->row(0)->indicator = kept[i].indicator;
    }
    odbc_free(kept);
    return rc;
}
