// One parameter or positioned value into its bind-set entry
// (odbc_param_convert.h): the lengths and markers of the row, then the
// value by the working type the binding chose: structures into the client's
// packed decimal and timestamp forms, bytes as they are, text with its
// escape literals, hexadecimal and GUID text into bytes. Also the staging
// of a whole row and the text parsers. Pieces and long values are
// odbc_param_pieces.cpp.
//
// The application's buffers are only read: a value is converted, cut or
// translated in the driver buffer, never where the application keeps it.
#include "odbc/odbc_param_convert.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_decimal_numeric.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_internal.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_types.h"
#include "utils/ut_datetime.h"

namespace {

// The conversion families of odbc_convert_param_value. A family is chosen from the working type
// plus the application's C type, so one working type can lead to two of them.
enum class form { none, numeric, date, time, timestamp, bytes, text, hex };

// The binary types are the one group that also looks at the C type: working type -2 given as
// SQL_C_CHAR is hexadecimal digits to decode, given as SQL_C_BINARY it is bytes to copy. A type
// not listed is none, and its entry then gets no value from the conversion switch.
form form_of(SQLSMALLINT working, SQLSMALLINT app_type) {
    switch (working) {
    case 2: case 3: return form::numeric;
    case 9: case 91: return form::date;
    case 10: case 92: return form::time;
    case 11: case 93: return form::timestamp;
    case -11: case -4: case -3: case -2: return app_type == SQL_C_CHAR ? form::hex : form::bytes;
    case -1: case 1: case 12: return form::text;
    default: return form::none;
    }
}

// Row `row` of a column-wise or row-wise array of SQLLEN words (a row-wise
// one's at any byte).
const char* length_word(const SQLLEN* base, SQLULEN row, SQLINTEGER bind_type) {
    const auto* at = reinterpret_cast<const char*>(base);
    // Row 0 needs no stride, and a null base stays null instead of becoming a small bogus address
    // for later rows.
    if (base == nullptr || row == 0) return at;
    // A positive bind type is the size of the application's row structure, anything else means a
    // packed array. Row 3 is at byte 120 for a structure of 40 bytes, and at byte 24 for an array
    // of 8-byte words.
    return at + row * (bind_type > 0 ? static_cast<SQLULEN>(bind_type) : sizeof(SQLLEN));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value type a text goes as: the date text of its kind for an ODBC 2
// date, time or timestamp parameter, else varying character.
void text_type(SQLSMALLINT sql_type, int16_t* type, int16_t* qualifier) {
    // Types 9, 10 and 11 become qualifiers 1, 2 and 3. Types 91 to 93 are outside the range and go
    // as varying character with qualifier 0.
    if (sql_type >= 9 && sql_type <= 11) {
        *type = CS_HOST_STRING;
        *qualifier = static_cast<int16_t>(sql_type - 8);
    } else {
        *type = CS_HOST_VARBINARY;
        *qualifier = 0;
    }
}

// Checks each field by its own range; the day is not compared with the length of the month.
bool valid_date(const SQL_DATE_STRUCT& d) { return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31; }
// Seconds run to 61 rather than 59 because ODBC leaves room for leap seconds.
bool valid_time(SQLUSMALLINT hour, SQLUSMALLINT minute, SQLUSMALLINT second) {
    return hour <= 23 && minute <= 59 && second <= 61;
}

}  // namespace

// ---- Shared with the pieces ----

int odbc_hex_digit(char c) {
    // Gives 0 to 15, or -1 for any other character, so callers test for a negative result before
    // they shift the digit in.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The mode comes from a flag that odbc_stage_values sets before it converts anything; it decides
// between the statement's columns and its parameters.
bool odbc_param_positioned(const odbc_stmt* stmt) { return (stmt->exec_flags & ODBC_EXEC_POSITIONED) != 0; }

// SQL_C_DEFAULT is resolved through the SQL type of the implementation record. Without such a
// record it is returned unresolved.
SQLSMALLINT odbc_param_app_type(const odbc_desc_record* app, const odbc_desc_record* impl) {
    SQLSMALLINT t = app->concise_type;
    if (t == SQL_C_DEFAULT && impl != nullptr) (void)odbc_default_ctype(impl->concise_type, &t);
    return t;
}

// Picks the bind set, the entry and the driver buffer row a value goes to. False means there is no
// entry, and place must not be used then.
bool odbc_param_target(odbc_stmt* stmt, odbc_desc_record* app, int number, uint16_t slot, bool sent,
                       odbc_param_place* place) {
    if (odbc_param_positioned(stmt)) {
        place->set = stmt->columns;
        place->entry = odbc_bind_slot_entry(stmt->columns, static_cast<uint32_t>(number), slot);
        place->row = slot;
    } else if (sent) {
        place->set = stmt->parameters;
        place->entry = odbc_bind_slot_entry(stmt->parameters, static_cast<uint32_t>(number), slot);
        place->row = slot;
    } else {
        // An output parameter is not part of the sent set. Its entry is the one remembered in the
        // application record, and it uses row 0 of the driver buffer whatever the slot.
        place->set = stmt->output_parameters;
        place->entry = static_cast<a_cmdseq_bind_entry*>(app->rowset_entry);
        place->row = 0;
    }
    return place->entry != nullptr;
}

// Makes room for one value in the record's driver buffer and points the entry at it. The
// conversions call this before they write, and write through the returned address, since growing
// may provide a different buffer.
char* odbc_param_row(odbc_stmt* stmt, odbc_desc_record* app, const odbc_param_place& place, SQLLEN bytes) {
    // A length of 0, as for a NULL or an empty text, still asks for one byte, so a null result
    // always means failure.
    const uint32_t length = static_cast<uint32_t>(std::clamp<SQLLEN>(bytes, 1, UINT32_MAX));
    // The buffer must reach the row being written even when the set counts fewer: with 1 row in
    // the set and place.row 4, room for 5 rows is asked for.
    const uint16_t rows = std::max<uint16_t>(odbc_bind_set_rows(place.set), static_cast<uint16_t>(place.row + 1));
    if (odbc_grow_driver_buffer(stmt, app, length, rows) == nullptr) return nullptr;
    if (place.row >= odbc_driver_rows(app)) return nullptr;
    char* row = static_cast<char*>(odbc_driver_row(app, place.row));
    place.entry->row(0)->data = row;
    return row;
}

// Moves a value of ODBC_LONG_VALUE_BYTES or more to the matching long type. It reads the entry's
// final length and type, so callers run it after setting both. Types not named here, such as
// CS_HOST_STRING, keep their type at any length.
void odbc_param_long_form(a_cmdseq_bind_entry* entry) {
    if (entry->length < ODBC_LONG_VALUE_BYTES) return;
    if (entry->type == CS_HOST_VARBINARY) entry->type = CS_HOST_LONG_CHAR;
    else if (entry->type == CS_HOST_BINARY || entry->type == -3) entry->type = CS_HOST_LONG_BINARY;
}

// The largest text or decoded hexadecimal value sent in the request itself: two below the
// statement's maximum length, but at least 1. A maximum of 100 gives 98, a maximum of 2 gives 1.
SQLLEN odbc_piece_limit(const odbc_stmt* stmt) {
    const SQLLEN max = stmt->max_length == 0 ? ODBC_DEFAULT_MAX_LENGTH : static_cast<SQLLEN>(stmt->max_length);
    return std::max<SQLLEN>(max - 2, 1);
}

// Turns a conversion result into a diagnostic. Results without a case add nothing and return the
// statement's current code; ODBC_PARAM_OUT_OF_RANGE is one of them because its 22003 was posted,
// with the row, where the value was refused.
SQLRETURN odbc_param_post_result(odbc_stmt* stmt, int result) {
    switch (result) {
    case ODBC_PARAM_UNBOUND: return odbc_diag_post_state(stmt, ODBC_07002);
    case ODBC_PARAM_NULL_DATA: return odbc_diag_post_state(stmt, ODBC_HY009);
    case ODBC_PARAM_BAD_BUFFER:
    case ODBC_PARAM_BAD_LENGTH: return odbc_diag_post_state(stmt, ODBC_HY090);
    case ODBC_PARAM_ONE_PIECE: return odbc_diag_post_state(stmt, ODBC_HY019);
    case ODBC_PARAM_TYPE_MISMATCH: return odbc_diag_post_state(stmt, ODBC_HY105);
    case ODBC_PARAM_BAD_TEXT: return odbc_diag_post_state(stmt, ODBC_22018);
    case ODBC_PARAM_BAD_DATETIME: return odbc_diag_post_state(stmt, ODBC_22008);
    default: return stmt->return_code;
    }
}

// ---- Texts ----

int odbc_parse_escape_literal(const char** text, size_t* length) {
    // Recognises a whole value of the form {d '...'} and narrows text and length to what is
    // between the quotes. For {d '2024-01-31'} the length goes from 16 to 10 and text moves on by
    // 4. On ODBC_LITERAL_NONE both stay as they were, so the caller can go on with the full value.
    const char* p = *text;
    const size_t n = *length;
    // The braces must be the very first and last bytes; a blank outside them makes the value plain
    // text.
    if (p == nullptr || n <= 3 || p[0] != '{' || p[n - 1] != '}') return ODBC_LITERAL_NONE;
    size_t i = 1;
    size_t end = n - 1;  // the closing brace
    while (i < end && (p[i] == ' ' || p[i] == '\t')) ++i;
    struct keyword {
        const char* word;
        int kind;
    };
    // "ts" is tried after "t", which then fails for want of white space.
    static const keyword kKeywords[] = {
        {"d", ODBC_LITERAL_DATE}, {"t", ODBC_LITERAL_TIME}, {"ts", ODBC_LITERAL_TIMESTAMP}, {"guid", ODBC_LITERAL_GUID}};
    int kind = ODBC_LITERAL_NONE;
    for (const keyword& k : kKeywords) {
        const size_t w = strlen(k.word);
        // The bounds test comes first so that the byte after the keyword is still inside the
        // braces. That byte must be blank, so {d'2024-01-31'} is not taken as a literal.
        if (i + w >= end || !is_blank(p[i + w])) continue;
        bool same = true;
        // Setting bit 0x20 lowers an ASCII capital, so TS and ts both match.
        for (size_t j = 0; j < w && same; ++j) same = (p[i + j] | 0x20) == k.word[j];
        if (same) {
            kind = k.kind;
            i += w;
            break;
        }
    }
    if (kind == ODBC_LITERAL_NONE) return kind;
    while (i < end && is_blank(p[i])) ++i;
    while (end > i && is_blank(p[end - 1])) --end;
    // The test for two characters keeps a single quote from counting as both the opening and the
    // closing one. Two quotes with nothing between them are accepted and give length 0.
    if (end - i < 2 || p[i] != '\'' || p[end - 1] != '\'') return ODBC_LITERAL_NONE;
    *text = p + i + 1;
    *length = end - i - 2;
    return kind;
}

// Reads exactly two digits for each byte and needs no terminator: "1F" gives 1 << 4 | 15, which is
// 31.
int odbc_hex_to_bytes_n(const char* text, uint8_t* out, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        const int high = odbc_hex_digit(text[2 * i]);
        const int low = odbc_hex_digit(text[2 * i + 1]);
        // Bytes before the bad digit are already written, so the output is not to be used after a
        // 0.
        if (high < 0 || low < 0) return 0;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return 1;
}

int odbc_hex_to_bytes(const char* text, uint8_t* out, size_t digits) {
    // Half a byte is no byte: an odd count is not taken short.
    if (digits % 2 != 0) return 0;
    return odbc_hex_to_bytes_n(text, out, digits / 2);
}

int odbc_guid_from_text(const char* text, size_t text_length, uint8_t guid[16]) {
    constexpr size_t kLength = 36;
    if (text == nullptr || text_length != kLength) return 0;
    // Every place holds exactly its character: no sign, blank or "0x" that
    // a number reader would let through.
    for (size_t i = 0; i < kLength; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : odbc_hex_digit(text[i]) < 0) return 0;
    }
    // Reads big-endian digits into a number. The loop above has checked each position, so no -1
    // from odbc_hex_digit can be shifted in.
    auto field = [&](size_t at, int digits) {
        uint32_t v = 0;
        for (int k = 0; k < digits; ++k) v = v << 4 | static_cast<uint32_t>(odbc_hex_digit(text[at + k]));
        return v;
    };
    // The first three fields are stored as integers and so take the machine's byte order, while
    // Data4 keeps the order of the text. On a little-endian machine a text starting with 00112233
    // begins in memory with 33 22 11 00.
    SQLGUID g{};
    g.Data1 = field(0, 8);
    g.Data2 = static_cast<SQLUSMALLINT>(field(9, 4));
    g.Data3 = static_cast<SQLUSMALLINT>(field(14, 4));
    (void)odbc_hex_to_bytes_n(text + 19, g.Data4, 2);
    (void)odbc_hex_to_bytes_n(text + 24, g.Data4 + 2, 6);
    memcpy(guid, &g, sizeof g);
    return 1;
}

int odbc_translate_to_source(odbc_stmt* stmt, SQLSMALLINT type, void* buffer, SQLLEN length) {
    // The same pass as for fetched values, through the other entry of the
    // library; the GUID swap is its own inverse.
    odbc_convert_context ctx = odbc_convert_context_of(stmt, nullptr);
    const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
    // Replaces the direction the shared context was set up with. The translation rewrites the
    // buffer in place, which is why callers hand it driver memory and not the application's.
    ctx.to_driver = dbc != nullptr && dbc->translation_library != nullptr ? dbc->to_data_source : nullptr;
    return odbc_translate_to_app(ctx, type, buffer, length);
}

// ---- One value ----

int odbc_convert_param_value(odbc_stmt* stmt, odbc_desc* app_desc, odbc_desc* impl_desc, void* data,
                             SQLLEN buffer_length, SQLLEN* octet_length_ptr, SQLLEN* indicator_ptr, SQLULEN row,
                             uint16_t slot) {
    const bool positioned = odbc_param_positioned(stmt);
    // The value to convert is named by the statement's running index, not by an argument, so the
    // caller sets dae_index first. It counts from 0, descriptor records from 1.
    const int index = static_cast<int>(stmt->dae_index);
    const int number = index + 1;
    odbc_desc_record* app = odbc_desc_record_at(app_desc, number);
    const odbc_desc_record* impl = odbc_desc_record_at(impl_desc, number);
    if (app == nullptr || impl == nullptr) return ODBC_PARAM_NO_ENTRY;

    // 1. Direction and entry.
    bool sent = true;
    if (!positioned) {
        const SQLSMALLINT a = app->parameter_type;
        const SQLSMALLINT i = impl->parameter_type;
        // Only a flat contradiction between the two descriptors is refused. Input/output on either
        // side goes with anything, and the implementation record alone then decides whether the
        // value is sent.
        if ((a == SQL_PARAM_INPUT && i == SQL_PARAM_OUTPUT) || (a == SQL_PARAM_OUTPUT && i == SQL_PARAM_INPUT))
            return ODBC_PARAM_TYPE_MISMATCH;
        sent = i != SQL_PARAM_OUTPUT;
    }
    odbc_param_place place{};
    if (!odbc_param_target(stmt, app, number, slot, sent, &place)) return ODBC_PARAM_NO_ENTRY;
    a_cmdseq_bind_entry* entry = place.entry;
    a_cmdseq_bind_row* er = entry->row(0);
    // What a variable held for an earlier value of this place is not this one.
    odbc_long_var_release(stmt, index, slot);
    if (er->indicator != nullptr) *er->indicator = 0;
    // Every outcome that leaves a usable entry returns through here, so the entry is stamped after
    // its last change. Refusals and failures return directly, without the stamp.
    auto done = [&](int result) {
        (void)i_cs_BindSetStamp(place.set, entry);
        return result;
    };

    // 2. Where the value is.
    const SQLSMALLINT app_type = odbc_param_app_type(app, impl);
    // A negative element size is taken as 0 before it is converted to an unsigned stride.
    const SQLLEN element = std::max<SQLLEN>(odbc_app_element_size(app_type, buffer_length), 0);
    char* value = static_cast<char*>(odbc_bound_address(data, static_cast<size_t>(element), row,
                                                        static_cast<SQLULEN>(std::max(app_desc->bind_type, 0)),
                                                        nullptr));
    const bool direct = (app->flags & ODBC_REC_DIRECT) != 0;
    // Two limits apply below: byte values may fill max_length, while text and decoded hexadecimal
    // must stay within the slightly smaller piece limit.
    const SQLLEN max_length = stmt->max_length == 0 ? ODBC_DEFAULT_MAX_LENGTH : static_cast<SQLLEN>(stmt->max_length);
    const SQLLEN limit = odbc_piece_limit(stmt);

    // A value that is not sent (an output parameter) only needs somewhere
    // to land, as large as the application's buffer.
    if (!sent) {
        if (value == nullptr) {
            er->data = nullptr;
            return done(ODBC_PARAM_OK);
        }
        if (direct) {
            er->data = value;
            return done(ODBC_PARAM_OK);
        }
        const SQLLEN terminator = (app->flags & ODBC_REC_NUL_TERMINATE) != 0 ? 1 : 0;
        // The room is the larger of the entry's length with its terminator and the application's
        // buffer capped at max_length. An entry of 10 with a terminator and a buffer of 50 get 50
        // bytes.
        if (odbc_param_row(stmt, app, place,
                           std::max<SQLLEN>(entry->length + terminator, std::min(buffer_length, max_length))) ==
            nullptr)
            return ODBC_PARAM_FAILED;
        // A buffer above the maximum is reported as cut, which odbc_stage_values accepts like
        // success.
        return done(buffer_length > max_length ? ODBC_PARAM_CUT : ODBC_PARAM_OK);
    }

    // 3. Lengths, NULL and the markers.
    const SQLINTEGER bind_type = app_desc->bind_type;
    const bool have_octet = octet_length_ptr != nullptr;
    const SQLLEN octet = have_octet ? odbc_load_length(length_word(octet_length_ptr, row, bind_type)) : 0;
    const SQLLEN indicator = indicator_ptr != nullptr ? odbc_load_length(length_word(indicator_ptr, row, bind_type)) : 0;
    bool is_null = false;
    // With neither word bound nothing can mark a NULL, so a missing buffer is an error and not a
    // NULL.
    if (!have_octet && indicator_ptr == nullptr) {
        if (value == nullptr) return ODBC_PARAM_BAD_BUFFER;
    } else if (indicator == SQL_NULL_DATA) {
        // The indicator is tested before the length word, so NULL wins even when the length word
        // asks for data at execution.
        is_null = true;
        if (er->indicator != nullptr) *er->indicator = -1;
    } else if (have_octet && (octet == SQL_DATA_AT_EXEC || octet <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
        // SQL_LEN_DATA_AT_EXEC encodes a length as -100 minus the length, so 20 bytes arrive as
        // -120 and anything from -100 down means the value comes later. This test must come before
        // the general one for negative lengths, which would refuse it.
        if (er->indicator != nullptr) *er->indicator = -1;
        return done(ODBC_PARAM_AT_EXEC);
    } else if (!positioned && have_octet && octet == SQL_DEFAULT_PARAM) {
        // No data but an indicator still at 0 tells this apart from a NULL, whose indicator is -1.
        er->data = nullptr;
        return done(ODBC_PARAM_OK);
    } else if (positioned && have_octet && octet == SQL_COLUMN_IGNORE) {
        er->data = nullptr;
        return done(ODBC_PARAM_OK);
    } else if (value == nullptr || (have_octet && octet < 0 && octet != SQL_NTS)) {
        // From here on the length of a value that is not NULL is either SQL_NTS or at least 0,
        // which the copies below rely on.
        return ODBC_PARAM_BAD_BUFFER;
    }
    // A missing buffer gets this far only for a NULL, as the tests above have refused the other
    // cases.
    if (value == nullptr) {
        er->data = nullptr;
        return done(ODBC_PARAM_OK);
    }
    const bool in_out = !positioned && impl->parameter_type == SQL_PARAM_INPUT_OUTPUT;
    // An input/output value's row also receives the output.
    const SQLLEN output_room = in_out ? std::min(buffer_length, max_length) : 0;

    // 4. Direct values: the client reads the application's buffer, unless
    // a translation library must see the value first (in a copy).
    if (direct) {
        er->data = value;
        const auto* dbc = static_cast<const odbc_dbc*>(stmt->parent);
        if (!is_null && dbc != nullptr && dbc->translation_library != nullptr && dbc->to_data_source != nullptr) {
            // Taking a driver row also points the entry at it, so the client reads the translated
            // copy and the application's value stays as it was.
            char* copy = odbc_param_row(stmt, app, place, entry->length);
            if (copy == nullptr) return ODBC_PARAM_FAILED;
            memcpy(copy, value, entry->length);
            if (!odbc_translate_to_source(stmt, app->bound_type, copy, entry->length)) return ODBC_PARAM_FAILED;
        }
        return done(ODBC_PARAM_OK);
    }

    // 5. By working type, into the driver buffer.
    const SQLSMALLINT working = app->bound_type;
    const form f = form_of(working, app_type);
    // The flag belongs to the record and can remain from an earlier text value, so the other forms
    // clear it. Plain text sets it again once the NUL is written.
    if (f != form::text) app->flags = static_cast<uint8_t>(app->flags & ~ODBC_REC_NUL_TERMINATE);
    switch (f) {
    case form::none:
        return done(ODBC_PARAM_OK);

    case form::numeric: {
        if (is_null) return done(odbc_param_row(stmt, app, place, output_room) != nullptr ? ODBC_PARAM_OK : ODBC_PARAM_FAILED);
        if (app_type == SQL_C_BINARY || app_type == SQL_C_GUID) {
            // The application's bytes are packed decimal of the entry's
            // precision, as they are.
            const SQLLEN need = std::max<int16_t>(entry->precision, 1) / 2 + 1;
            // An explicit length comes first, then 16 for a GUID, then the buffer length. The next
            // line holds a GUID to 16 even when the length word says more, since the structure has
            // no further bytes to read.
            SQLLEN given = have_octet && octet != SQL_NTS ? octet : app_type == SQL_C_GUID ? 16 : buffer_length;
            if (app_type == SQL_C_GUID) given = std::min<SQLLEN>(given, 16);
            // The copy takes need bytes, not the given count. Precision 10 needs 10 / 2 + 1 = 6
            // bytes, so 5 are refused and 8 have their last two ignored.
            if (given < need) return ODBC_PARAM_BAD_BUFFER;
            char* to = odbc_param_row(stmt, app, place, std::max(need, output_room));
            if (to == nullptr) return ODBC_PARAM_FAILED;
            memcpy(to, value, static_cast<size_t>(need));
            entry->length = static_cast<uint32_t>(need);
            app->converted_length = static_cast<uint32_t>(need);
            if (!odbc_translate_to_source(stmt, working, to, need)) return ODBC_PARAM_FAILED;
            return done(ODBC_PARAM_OK);
        }
        SQL_NUMERIC_STRUCT n;
        // Copied out rather than read through a pointer, because a row-wise array can put the
        // structure at any alignment.
        memcpy(&n, value, sizeof n);
        const SQLLEN need = n.precision / 2 + 1;
        char* to = odbc_param_row(stmt, app, place, std::max(need, output_room));
        if (to == nullptr) return ODBC_PARAM_FAILED;
        // The element holds what is written; a value with more digits than
        // its precision is refused, never sent with its leading digits cut.
        if (!odbc_numeric_to_bcd(&n, reinterpret_cast<uint8_t*>(to), static_cast<size_t>(need))) {
            (void)odbc_diag_post_at(stmt, ODBC_22003, number, static_cast<int32_t>(row));
            return ODBC_PARAM_OUT_OF_RANGE;
        }
        entry->type = CS_HOST_NUMERIC;
        // The entry takes the precision and scale of this value. A negative scale is declared as
        // 0.
        entry->precision = n.precision;
        entry->scale = n.scale < 0 ? 0 : n.scale;
        entry->length = static_cast<uint32_t>(need);
        app->converted_length = static_cast<uint32_t>(need);
        if (!odbc_translate_to_source(stmt, working, to, need)) return ODBC_PARAM_FAILED;
        return done(ODBC_PARAM_OK);
    }

    case form::date:
    case form::time:
    case form::timestamp: {
        // A NULL also gets the row and the type below, so an input/output parameter has somewhere
        // to receive its result.
        char* to = odbc_param_row(stmt, app, place, std::max<SQLLEN>(sizeof(ut_dt_record), output_room));
        if (to == nullptr) return ODBC_PARAM_FAILED;
        entry->type = CS_HOST_DATETIME;
        entry->length = sizeof(ut_dt_record);
        if (is_null) return done(ODBC_PARAM_OK);
        // Starts zeroed: a date leaves the time fields at 0, and a time leaves the date fields at
        // 0.
        ut_dt_record t{};
        if (f == form::date) {
            SQL_DATE_STRUCT d;
            memcpy(&d, value, sizeof d);
            if (!valid_date(d)) return ODBC_PARAM_BAD_DATETIME;
            t.year = static_cast<uint16_t>(d.year);
            // Months count from 0 in the client's record, so January goes as 0 and December as 11.
            t.month = static_cast<uint8_t>(d.month - 1);
            t.day = static_cast<uint8_t>(d.day);
        } else if (f == form::time) {
            SQL_TIME_STRUCT d;
            memcpy(&d, value, sizeof d);
            if (!valid_time(d.hour, d.minute, d.second)) return ODBC_PARAM_BAD_DATETIME;
            t.hour = static_cast<uint8_t>(d.hour);
            t.minute = static_cast<uint8_t>(d.minute);
            t.second = static_cast<uint8_t>(d.second);
        } else {
            SQL_TIMESTAMP_STRUCT d;
            memcpy(&d, value, sizeof d);
            if (!valid_date({d.year, d.month, d.day}) || !valid_time(d.hour, d.minute, d.second) ||
                d.fraction > 999999999u)
                return ODBC_PARAM_BAD_DATETIME;
            t.year = static_cast<uint16_t>(d.year);
            t.month = static_cast<uint8_t>(d.month - 1);
            t.day = static_cast<uint8_t>(d.day);
            t.hour = static_cast<uint8_t>(d.hour);
            t.minute = static_cast<uint8_t>(d.minute);
            t.second = static_cast<uint8_t>(d.second);
            // Nanoseconds to microseconds, cut and not rounded: 123456789 becomes 123456. The
            // range check above keeps the result at 999999 or less.
            t.microseconds = d.fraction / 1000;
        }
        memcpy(to, &t, sizeof t);
        app->converted_length = sizeof t;
        if (!odbc_translate_to_source(stmt, working, to, sizeof t)) return ODBC_PARAM_FAILED;
        return done(ODBC_PARAM_OK);
    }

    case form::bytes: {
        // SQL_NTS measures text, not bytes.
        if (!is_null && app_type != SQL_C_GUID && have_octet && octet == SQL_NTS) return ODBC_PARAM_BAD_BUFFER;
        SQLLEN n = app_type == SQL_C_GUID ? 16 : have_octet ? octet : buffer_length;
        if (is_null) n = 0;
        if (n < 0) return ODBC_PARAM_BAD_BUFFER;
        // Too long for the request, so the value goes through odbc_send_long_value. The entry is
        // stamped here only if that succeeded.
        if (!is_null && n > max_length)
            return odbc_send_long_value(stmt, app, index, slot, value, n, false) == ODBC_PARAM_OK
                       ? done(ODBC_PARAM_OK)
                       : ODBC_PARAM_FAILED;
        // A fixed type keeps the entry's own length, because the client reads that many bytes
        // whatever the application gave. An 8-byte entry with 5 bytes of value is filled up with 3
        // zero bytes.
        const bool fixed = !i_cs_IsVariableType(entry->type) && entry->type != CS_HOST_DECIMAL;
        char* to = odbc_param_row(stmt, app, place,
                                  std::max({n, output_room, fixed ? static_cast<SQLLEN>(entry->length) : 0}));
        if (to == nullptr) return ODBC_PARAM_FAILED;
        if (n > 0) memcpy(to, value, static_cast<size_t>(n));
        // A structure the client reads whole is never read past what was given.
        if (fixed && n < static_cast<SQLLEN>(entry->length)) memset(to + n, 0, entry->length - static_cast<size_t>(n));
        // Only a type that carries its own length takes the length of the value; for a NULL that
        // is 0.
        if (!fixed) entry->length = static_cast<uint32_t>(n);
        app->converted_length = static_cast<uint32_t>(n);
        odbc_param_long_form(entry);
        if (!is_null && !odbc_translate_to_source(stmt, working, to, n)) return ODBC_PARAM_FAILED;
        return done(ODBC_PARAM_OK);
    }

    case form::text:
    case form::hex: {
        size_t n = 0;
        if (!is_null) {
            if (have_octet && octet != SQL_NTS)
                n = static_cast<size_t>(octet);
            else  // an input's buffer length is not its size: up to the NUL
                n = strlen(value);
        }
        // If a literal is found, text and n are narrowed to its content. The pointer still leads
        // into the application's buffer, so nothing may be written through it.
        const char* text = value;
        int literal = ODBC_LITERAL_NONE;
        if (!is_null && odbc_attr_value(stmt, SQL_ATTR_NOSCAN) == SQL_NOSCAN_OFF)
            literal = odbc_parse_escape_literal(&text, &n);
        // Text becomes 16 GUID bytes in two cases: an explicit guid literal, whatever the working
        // type, or plain text bound to a SQL_GUID.
        const bool guid_bytes = literal == ODBC_LITERAL_GUID || (literal == ODBC_LITERAL_NONE && working == SQL_GUID &&
                                                                 f == form::hex);
        if (guid_bytes) {
            // Left unset for a NULL, which returns below before these bytes are copied.
            uint8_t g[16];
            if (!is_null && !odbc_guid_from_text(text, n, g)) return ODBC_PARAM_BAD_TEXT;
            char* to = odbc_param_row(stmt, app, place, std::max<SQLLEN>(16, output_room));
            if (to == nullptr) return ODBC_PARAM_FAILED;
            entry->type = CS_HOST_BINARY;
            entry->qualifier = 0;
            entry->length = is_null ? 0 : 16;
            app->converted_length = static_cast<uint32_t>(n);
            if (is_null) return done(ODBC_PARAM_OK);
            memcpy(to, g, 16);
            if (!odbc_translate_to_source(stmt, SQL_GUID, to, 16)) return ODBC_PARAM_FAILED;
            return done(ODBC_PARAM_OK);
        }
        // A date, time or timestamp literal given for a binary type is not decoded as digits; it
        // falls through and goes as text.
        if (f == form::hex && literal == ODBC_LITERAL_NONE) {
            if (n % 2 != 0) return ODBC_PARAM_BAD_TEXT;
            const SQLLEN bytes = static_cast<SQLLEN>(n / 2);
            // The limit applies to the decoded bytes, not the digits: with a limit of 98, 196
            // digits still fit and 198 do not. The long path gets the digit count and decodes the
            // digits itself.
            if (bytes > limit) {
                return odbc_send_long_value(stmt, app, index, slot, text, static_cast<SQLLEN>(n), true) ==
                               ODBC_PARAM_OK
                           ? done(ODBC_PARAM_OK)
                           : ODBC_PARAM_FAILED;
            }
            char* to = odbc_param_row(stmt, app, place, std::max(bytes, output_room));
            if (to == nullptr) return ODBC_PARAM_FAILED;
            if (!odbc_hex_to_bytes_n(text, reinterpret_cast<uint8_t*>(to), static_cast<size_t>(bytes)))
                return ODBC_PARAM_BAD_TEXT;
            entry->type = CS_HOST_BINARY;
            entry->qualifier = 0;
            entry->length = static_cast<uint32_t>(bytes);
            // The entry counts bytes, the record counts the application's characters: "4A6F" gives
            // an entry length of 2 and a converted length of 4.
            app->converted_length = static_cast<uint32_t>(n);
            odbc_param_long_form(entry);
            if (!is_null && !odbc_translate_to_source(stmt, working, to, bytes)) return ODBC_PARAM_FAILED;
            return done(ODBC_PARAM_OK);
        }
        // Plain text, or the content of a date, time or timestamp literal.
        if (literal != ODBC_LITERAL_NONE) {
            entry->type = CS_HOST_STRING;
            entry->qualifier = static_cast<int16_t>(literal);
        } else {
            text_type(impl->concise_type, &entry->type, &entry->qualifier);
        }
        if (static_cast<SQLLEN>(n) > limit)
            return odbc_send_long_value(stmt, app, index, slot, text, static_cast<SQLLEN>(n), false) == ODBC_PARAM_OK
                       ? done(ODBC_PARAM_OK)
                       : ODBC_PARAM_FAILED;
        // One byte more than the text, for the NUL written below.
        char* to = odbc_param_row(stmt, app, place, std::max(static_cast<SQLLEN>(n) + 1, output_room));
        if (to == nullptr) return ODBC_PARAM_FAILED;
        if (n > 0) memcpy(to, text, n);
        to[n] = '\0';
        app->flags |= ODBC_REC_NUL_TERMINATE;
        // A date text is sent up to its NUL, which its length counts.
        entry->length = static_cast<uint32_t>(n + (entry->type == CS_HOST_STRING ? 1 : 0));
        // The NUL is left out here even when the entry counts it: the date text 2024-01-31 has an
        // entry length of 11 and a converted length of 10.
        app->converted_length = static_cast<uint32_t>(n);
        odbc_param_long_form(entry);
        if (!is_null && !odbc_translate_to_source(stmt, SQL_CHAR, to, static_cast<SQLLEN>(n))) return ODBC_PARAM_FAILED;
        return done(ODBC_PARAM_OK);
    }
    }
    return done(ODBC_PARAM_OK);
}

// ---- A row ----

int odbc_stage_values(odbc_stmt* stmt, bool positioned, SQLULEN row, uint16_t slot) {
    // Set before any conversion, because the helpers read the mode from this flag and not from an
    // argument.
    if (positioned) stmt->exec_flags |= ODBC_EXEC_POSITIONED;
    else stmt->exec_flags = static_cast<uint8_t>(stmt->exec_flags & ~ODBC_EXEC_POSITIONED);
    odbc_desc* app_desc = stmt->descriptors[positioned ? ODBC_SLOT_ARD : ODBC_SLOT_APD];
    odbc_desc* impl_desc = stmt->descriptors[positioned ? ODBC_SLOT_IRD : ODBC_SLOT_IPD];
    if (app_desc == nullptr || impl_desc == nullptr) return ODBC_PARAM_NO_ENTRY;
    // The offset is read through its pointer on each call, so the application can move all its
    // bindings between calls without binding again.
    const SQLLEN offset = app_desc->bind_offset != nullptr ? *app_desc->bind_offset : 0;
    // A null pointer stays null: with the offset added, an unbound length or indicator would look
    // bound.
    auto moved = [offset](void* p) { return p == nullptr ? nullptr : static_cast<char*>(p) + offset; };
    // Starts at the running index rather than at 0, so a call made after a data-at-execution value
    // was supplied continues with the values behind it.
    while (stmt->dae_index < static_cast<uint32_t>(std::max<int16_t>(impl_desc->count, 0))) {
        odbc_desc_record* r = odbc_desc_record_at(app_desc, static_cast<int>(stmt->dae_index) + 1);
        if (r == nullptr || (r->flags & ODBC_REC_BOUND) == 0) {
            // Every parameter must be bound, but a positioned operation may leave columns out, and
            // those are passed over.
            if (!positioned) return ODBC_PARAM_UNBOUND;
            ++stmt->dae_index;
            continue;
        }
        auto* indicator = reinterpret_cast<SQLLEN*>(moved(r->indicator));
        auto* octet = reinterpret_cast<SQLLEN*>(moved(r->octet_length_ptr));
        // The indicator doubles as the length word when no separate one is bound.
        const int result = odbc_convert_param_value(stmt, app_desc, impl_desc, moved(r->data), r->octet_length,
                                                    octet != nullptr ? octet : indicator, indicator, row, slot);
        // A value cut to the limit is reported only to SQLPutData.
        if (result != ODBC_PARAM_OK && result != ODBC_PARAM_CUT) return result;
        // The next value starts with no bytes put, no half-read hexadecimal digit and no mark of
        // pieces or of a variable in use.
        ++stmt->dae_index;
        stmt->dae_put = 0;
        stmt->dae_nibble = 0;
        stmt->exec_flags = static_cast<uint8_t>(stmt->exec_flags & ~(ODBC_EXEC_PIECES | ODBC_EXEC_IN_VARIABLE));
    }
    // The index is now past the last record, so it has to be set back to 0 before another row is
    // staged, or the loop would find nothing to do.
    return ODBC_PARAM_OK;
}
