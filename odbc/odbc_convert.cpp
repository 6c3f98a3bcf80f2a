// Result conversion (odbc_convert.h): the value's kind comes from the working
// type the binding chose, the destination from the application record, and
// the bytes from the row of the column's bind-set entry. Lengths the client
// reports are never trusted beyond the entry's own length.
#include "odbc/odbc_convert.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "odbc/odbc_decimal_numeric.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_request.h"
#include "utils/ut_datetime.h"

namespace {

// The families of working type that share one way of moving a value. odbc_convert_value switches
// on this twice, first to size the value and then to write it, so a new family needs a case in
// both switches.
enum class kind { none, fixed, numeric, bytes, chars, date, time, timestamp };

// GUID (SQL_GUID) sits among the bytes kinds, which is why later code tests for it separately. An
// unlisted code gives none, for which nothing is copied and the length is 0.
kind kind_of(SQLSMALLINT working) {
    switch (working) {
    case -28: case -26: case -7: case -6:
    case -17: case -15: case 5:
    case -18: case -16: case 4: case 6: case 7:
    case -27: case -25: case -5: case 8:
        return kind::fixed;
    case 2: case 3:
        return kind::numeric;
    case -11: case -4: case -3: case -2:
        return kind::bytes;
    case -1: case 1: case 12:
        return kind::chars;
    case 9: case 91:
        return kind::date;
    case 10: case 92:
        return kind::time;
    case 11: case 93:
        return kind::timestamp;
    default:
        return kind::none;
    }
}

// Called for codes that kind_of classes as fixed. The 4-byte ones (-18, -16, 4, 6, 7) have no case
// and come through the default, so a fixed code of another width added there must be added here
// too.
SQLLEN fixed_width(SQLSMALLINT working) {
    switch (working) {
    case -28: case -26: case -7: case -6:
        return 1;
    case -17: case -15: case 5:
        return 2;
    case -27: case -25: case -5: case 8:
        return 8;
    default:
        return 4;
    }
}

// Where row `row` of an application array starts, the bind offset applied.
char* row_address(void* base, SQLULEN row, SQLINTEGER bind_type, SQLLEN element, const SQLLEN* bind_offset) {
    char* p = static_cast<char*>(base);
    // A positive bind_type is the size of the application's row structure and replaces the element
    // size as the stride. Row 2 of a 4-byte column starts at byte 8 column-wise, but at byte 80
    // with a bind_type of 40.
    if (row > 0) p += static_cast<SQLLEN>(row) * (bind_type > 0 ? static_cast<SQLLEN>(bind_type) : element);
    if (bind_offset != nullptr) p += *bind_offset;
    return p;
}

// The truncation rule shared by characters and bytes: A bytes of the value
// are available, K is the room for them, N the terminator's byte.
int fit(SQLLEN* available, SQLLEN room, SQLLEN terminator, SQLLEN max_length, uint32_t actual, uint32_t entry_max,
        SQLLEN working_buffer) {
    SQLLEN& a = *available;
    // The terminator counts against the room: 10 characters with a NUL in a 10-byte buffer keep 9.
    // The clamp to 0 covers a room smaller than the terminator.
    if (a + terminator > room) {
        a = std::max<SQLLEN>(room - terminator, 0);
        return ODBC_CONVERT_TRUNCATED;
    }
    // The value filled the length limit exactly while the buffer still has space, so it may go on.
    // With a limit of 100 and a NUL, a buffer of 200 gives MORE, while one of 101 is just full and
    // falls through to the next test.
    if (a == max_length && a + terminator < room) return ODBC_CONVERT_MORE;
    // The client reports a longer value than the entry could hold. MORE is given only if the
    // application has space left after this part: with 5000 reported, an entry of 1000 and a
    // working buffer of 1000, a room of 2000 gives MORE. If the room equals the working buffer and
    // the bytes plus terminator fill it, the value counts as truncated.
    if (actual > entry_max) {
        const bool more = room > working_buffer || (room == working_buffer && a + terminator < room);
        return more ? ODBC_CONVERT_MORE : ODBC_CONVERT_TRUNCATED;
    }
    return ODBC_CONVERT_OK;
}

}  // namespace

// ---- Byte forms ----

char* odbc_copy_bytes(char* destination, const void* source, size_t n, bool terminate) {
    // The test allows a null source when there is nothing to copy, which happens when a row has no
    // data pointer.
    if (n > 0) memmove(destination, source, n);
    // The NUL goes after the n bytes, so a caller that asks for it must have room for n + 1.
    if (terminate) destination[n] = '\0';
    return destination + n;
}

// The high half of each byte comes first: 0x3F becomes "3F". The text needs 2 * n bytes, and no
// NUL is written, so the caller ends the text or continues it at the returned pointer.
char* odbc_bytes_to_hex(const uint8_t* bytes, char* text, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        *text++ = digits[bytes[i] >> 4];
        *text++ = digits[bytes[i] & 0x0F];
    }
    return text;
}

// Works in place and is its own inverse, so a second call on the same bytes would undo the first.
// Bytes 00 11 22 33 become 33 22 11 00, and bytes 8 to 15 stay as they are.
bool odbc_guid_swap(uint8_t* guid, size_t length) {
    if (length != 16) return false;
    std::swap(guid[0], guid[3]);
    std::swap(guid[1], guid[2]);
    std::swap(guid[4], guid[5]);
    std::swap(guid[6], guid[7]);
    return true;
}

char* odbc_guid_to_text(const uint8_t* guid, char* text, size_t length) {
    if (length != 16) return text;
    // The delivered bytes are already in reading order (big-endian fields),
    // so the text reads them straight; they are never changed.
    static const char digits[] = "0123456789abcdef";
    char* p = text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 dashes, 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        *p++ = digits[guid[i] >> 4];
        *p++ = digits[guid[i] & 0x0F];
    }
    *p = '\0';
    // Points at the NUL, not past it, so the caller can take the text length as the difference and
    // may write the NUL there again.
    return p;
}

int odbc_translate_to_app(const odbc_convert_context& ctx, SQLSMALLINT type, void* buffer, SQLLEN length) {
    if (ctx.to_driver != nullptr && buffer != nullptr) {
        SQLCHAR message[32] = {};
        SQLSMALLINT message_length = 0;
        SQLINTEGER out_length = 0;
        // The library takes a 32-bit length, so a larger one is capped and a negative one becomes
        // 0.
        const auto n = static_cast<SQLINTEGER>(std::clamp<SQLLEN>(length, 0, INT32_MAX));
        // Translation is in place: the same buffer is input and output, and the output limit
        // equals the input length, which leaves the library no room to grow the value over a
        // neighbouring one.
        if (!ctx.to_driver(ctx.translation_option, type, buffer, n, buffer, n, &out_length, message,
                           sizeof message, &message_length)) {
            // The reported message length is held to 0 to 31 and a NUL is forced there, so the
            // strlen below stops inside the array even if the library left the text unterminated.
            const SQLINTEGER text_length =
                static_cast<SQLINTEGER>(std::clamp<SQLSMALLINT>(message_length, 0, sizeof message - 1));
            message[text_length] = '\0';
            if (ctx.handle != nullptr)
                odbc_diag_post_text(ctx.handle, ODBC_HY000, reinterpret_cast<const char*>(message),
                                    static_cast<SQLINTEGER>(strlen(reinterpret_cast<const char*>(message))));
            return 0;
        }
    }
    // Runs after translation and only on a whole GUID; a cut one is left unswapped. Callers that
    // have formatted a GUID as text pass SQL_CHAR as the type, which keeps the text from being
    // swapped here.
    if (type == SQL_GUID && length == 16 && buffer != nullptr) odbc_guid_swap(static_cast<uint8_t*>(buffer), 16);
    return 1;
}

SQLLEN odbc_app_element_size(SQLSMALLINT app_type, SQLLEN buffer_length) {
    switch (app_type) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT:
        return 1;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT:
        return 2;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT:
        return 4;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE:
        return 8;
    case SQL_C_NUMERIC:
        return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_DATE: case SQL_C_TYPE_DATE:
        return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME: case SQL_C_TYPE_TIME:
        return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_GUID:
        return sizeof(SQLGUID);
    default:
        // Character, binary and other types without a fixed size. odbc_convert_value relies on
        // this branch returning its argument unchanged when it passes -1 to find out whether a
        // type is sized by its buffer.
        return buffer_length;
    }
}

odbc_convert_context odbc_convert_context_of(odbc_stmt* stmt, odbc_piece_state* piece) {
    // Zeroed first, so a null statement gives a usable context: no translation, and a max_length
    // of 0 that odbc_convert_value reads as the default.
    odbc_convert_context ctx{};
    ctx.handle = stmt;
    ctx.piece = piece;
    if (stmt != nullptr) {
        ctx.max_length = stmt->max_length;
        auto* dbc = static_cast<odbc_dbc*>(stmt->parent);
        // The function pointer is taken over only while a library is loaded; otherwise to_driver
        // stays null and odbc_translate_to_app skips the call.
        if (dbc != nullptr && dbc->translation_library != nullptr) {
            ctx.to_driver = dbc->to_driver;
            ctx.translation_option = dbc->translation_option;
        }
    }
    return ctx;
}

// ---- One value ----

int odbc_convert_value(const odbc_convert_context& ctx, odbc_desc_record* app, odbc_desc_record* work,
                       const odbc_desc_record* ird, SQLINTEGER bind_type, SQLULEN app_row, uint16_t entry_row,
                       const SQLLEN* bind_offset) {
    auto* entry = static_cast<a_cmdseq_bind_entry*>(work->rowset_entry);
    // Returns before anything is written, so the application's data, length and indicator words
    // keep their old contents.
    if (entry == nullptr) return ODBC_CONVERT_NO_ENTRY;
    // The packed length comes from the entry (what the server was asked
    // for), not from the implementation record.
    (void)ird;
    const a_cmdseq_bind_row* source = entry->row(entry_row);
    const SQLSMALLINT working = work->bound_type;
    const SQLSMALLINT app_type = app->concise_type;
    const kind k = kind_of(working);
    const SQLLEN max_length = ctx.max_length == 0 ? ODBC_DEFAULT_MAX_LENGTH : static_cast<SQLLEN>(ctx.max_length);
    const SQLLEN buffer = app->octet_length;
    const SQLLEN terminator = (work->flags & ODBC_REC_NUL_TERMINATE) != 0 ? 1 : 0;
    // Any negative indicator means NULL; a row without an indicator counts as having a value.
    const bool is_null = source->indicator != nullptr && *source->indicator < 0;
    // Without a length word the value is taken to fill the entry. This number may exceed the
    // entry's length, so it serves for reporting and comparing, while copies are bounded by
    // available.
    const uint32_t actual = source->length != nullptr ? *source->length : entry->length;
    const auto* bytes = static_cast<const uint8_t*>(source->data);

    int result = ODBC_CONVERT_OK;
    SQLLEN full = 0;
    SQLLEN available = 0;   // bytes of the value that can be used
    SQLLEN written = 0;     // bytes placed in the application's buffer
    bool numeric_raw = false;
    if (is_null) {
        full = SQL_NULL_DATA;
    } else {
        switch (k) {
        case kind::fixed: full = fixed_width(working); break;
        case kind::numeric: {
            // The packed value is read at the precision the server was asked
            // for, and only when the entry holds all of its bytes.
            numeric_raw = app_type == SQL_C_BINARY || app_type == SQL_C_GUID;
            // Two digits a byte plus one more byte: precision 5 gives 3, and so does precision 4.
            // A precision below 1 gives 0, which is refused below.
            const SQLLEN packed = entry->precision >= 1 ? entry->precision / 2 + 1 : 0;
            full = numeric_raw ? packed : static_cast<SQLLEN>(sizeof(SQL_NUMERIC_STRUCT));
            available = packed;
            // A result other than OK here skips the whole write step, so the packed digits are
            // never read past the entry.
            if (packed == 0 || packed > static_cast<SQLLEN>(entry->length) || bytes == nullptr)
                result = ODBC_CONVERT_OUT_OF_RANGE;
            break;
        }
        case kind::bytes:
        case kind::chars:
            // The application is told the full reported length, even when only the part that fits
            // the entry can be copied.
            full = actual;
            available = std::min<SQLLEN>(actual, entry->length);
            if (bytes == nullptr) available = 0;
            break;
        case kind::date: case kind::time: full = 6; break;
        case kind::timestamp: full = 16; break;
        case kind::none: full = 0; break;
        }
    }
    // Only bytes bound as SQL_C_CHAR become text; for other application types they are copied raw.
    const bool to_text = !is_null && k == kind::bytes && app_type == SQL_C_CHAR;
    // The reported length is that of the text without its NUL: 10 bytes give 20, and a 16-byte
    // GUID gives 32 + 4 = 36.
    if (to_text) full = 2 * full + (working == SQL_GUID ? 4 : 0);
    app->converted_length = static_cast<uint32_t>(full);

    const SQLLEN element = odbc_app_element_size(app_type, buffer);
    // With no data pointer the write is skipped but the length and indicator are still stored
    // below, so an application can bind just those.
    if (!is_null && app->data != nullptr && result == ODBC_CONVERT_OK) {
        char* destination = row_address(app->data, app_row, bind_type, element, bind_offset);
        // A structure for an application type that is only a buffer (binary
        // bound on a date column, SQL_C_DEFAULT) needs the whole structure.
        const bool structure = k == kind::date || k == kind::time || k == kind::timestamp || k == kind::fixed ||
                               (k == kind::numeric && !numeric_raw);
        // The probe value -1 comes back only for types with no size of their own.
        const bool sized_by_buffer = odbc_app_element_size(app_type, -1) == -1;
        // A structure is written whole or not at all: a 6-byte date into a 4-byte buffer leaves
        // the buffer untouched and gives TRUNCATED, with 6 still reported as the length.
        if ((work->flags & ODBC_REC_DIRECT) == 0 && structure && sized_by_buffer && buffer < full) {
            result = ODBC_CONVERT_TRUNCATED;
        } else if ((work->flags & ODBC_REC_DIRECT) != 0) {
            // The client has already put a direct value in the application's own buffer, so there
            // is nothing to copy and just the in-place translation remains.
            if (!odbc_translate_to_app(ctx, working, destination, full)) result = ODBC_CONVERT_FAILED;
        } else {
            switch (k) {
            case kind::fixed: {
                // A narrower delivered value (the server's 4-byte bookmark
                // into an 8-byte one) is widened, never read past.
                const SQLLEN have = bytes == nullptr ? 0 : std::min<SQLLEN>(entry->length, full);
                // Clearing the full width first leaves zeros in the bytes a narrower value does
                // not cover, instead of what the application had there.
                memset(destination, 0, static_cast<size_t>(full));
                if (have > 0) memcpy(destination, bytes, static_cast<size_t>(have));
                written = full;
                if (!odbc_translate_to_app(ctx, working, destination, full)) result = ODBC_CONVERT_FAILED;
                break;
            }
            case kind::date:
            case kind::time:
            case kind::timestamp: {
                ut_dt_record t;
                if (bytes != nullptr) memcpy(&t, bytes, std::min<size_t>(entry->length, sizeof t));
                if (k == kind::date) {
                    // The record counts months from 0 and ODBC from 1, so a stored 0 becomes
                    // January.
                    SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month + 1),
                                      t.day};
                    memcpy(destination, &d, sizeof d);
                } else if (k == kind::time) {
                    SQL_TIME_STRUCT d{t.hour, t.minute, t.second};
                    memcpy(destination, &d, sizeof d);
                } else {
                    // Checked before the scaling below, since ODBC wants the fraction in
                    // billionths of a second: 250000 becomes 250000000. Up to 999999 the product
                    // stays under one billion. The break leaves the application's structure
                    // unwritten.
                    if (t.microseconds > 999999) {
                        result = ODBC_CONVERT_OUT_OF_RANGE;
                        break;
                    }
                    SQL_TIMESTAMP_STRUCT d{static_cast<SQLSMALLINT>(t.year), static_cast<SQLUSMALLINT>(t.month + 1),
                                           t.day, t.hour, t.minute, t.second, t.microseconds * 1000u};
                    memcpy(destination, &d, sizeof d);
                }
                written = full;
                if (result == ODBC_CONVERT_OK && !odbc_translate_to_app(ctx, working, destination, full))
                    result = ODBC_CONVERT_FAILED;
                break;
            }
            case kind::chars: {
                // A buffer of 0 takes no characters but still has the full length stored below, so
                // a caller can ask for the length first.
                result = buffer <= 0 ? ODBC_CONVERT_TRUNCATED
                                     : fit(&available, buffer, terminator, max_length, actual, entry->length,
                                           work->octet_length);
                if (buffer > 0) {
                    char* end = odbc_copy_bytes(destination, bytes, static_cast<size_t>(available), false);
                    // When more is to come in piece mode, the next piece must start right after
                    // this one, so the data pointer moves there and no NUL is put between them. In
                    // other cases the NUL fits, because fit kept a byte for it.
                    if (ctx.piece != nullptr && result == ODBC_CONVERT_MORE)
                        app->data = end;
                    else if (terminator != 0)
                        *end = '\0';
                    written = available;
                    if (!odbc_translate_to_app(ctx, SQL_CHAR, destination, written)) result = ODBC_CONVERT_FAILED;
                }
                break;
            }
            case kind::bytes:
            case kind::numeric: {
                if (k == kind::numeric && !numeric_raw) {
                    SQL_NUMERIC_STRUCT n{};
                    bool overflow = false;
                    // Converted into a local structure, so a value that fails or overflows leaves
                    // the application's buffer as it was.
                    if (!odbc_bcd_to_numeric(bytes, entry->precision, entry->scale, &n, &overflow) || overflow) {
                        result = ODBC_CONVERT_OUT_OF_RANGE;
                        break;
                    }
                    memcpy(destination, &n, sizeof n);
                    written = full;
                    break;
                }
                const bool guid_text = to_text && working == SQL_GUID;
                // A fixed-size application type (SQL_C_GUID) holds its own
                // size whatever buffer length came with it.
                const SQLLEN capacity = sized_by_buffer ? buffer : odbc_app_element_size(app_type, buffer);
                SQLLEN room = capacity;
                // Room is counted in source bytes, with the NUL set aside: a buffer of 9 holds (9
                // - 1) / 2 = 4 bytes as 8 digits. A GUID also sets aside its 4 dashes, so 37 gives
                // (37 - 5) / 2 = 16, the whole GUID.
                if (to_text) room = guid_text ? (buffer - 5) / 2 : (buffer - 1) / 2;
                // A buffer too short even for the fixed characters goes negative above; at 0 the
                // text becomes an empty string.
                if (room < 0) room = 0;
                // Zero for text because the room above already leaves out the NUL; counting it
                // again would lose a byte of the value.
                const SQLLEN n = to_text ? 0 : terminator;
                // An empty binary value without a terminator needs no room, so it passes even with
                // a zero buffer.
                if (capacity <= 0 && (to_text || available + n > 0)) {
                    result = ODBC_CONVERT_TRUNCATED;  // no room: not even the terminator is written
                    break;
                }
                result = fit(&available, room, n, max_length, actual, entry->length, work->octet_length);
                // A fixed-size type is one piece: what did not fit is cut.
                if (!sized_by_buffer && result == ODBC_CONVERT_MORE) result = ODBC_CONVERT_TRUNCATED;
                if (to_text) {
                    // GUID text is all or nothing. A 30-byte buffer has room for 12 bytes,
                    // odbc_guid_to_text refuses that length and returns the start, and the NUL
                    // below makes the string empty with TRUNCATED as the result.
                    char* end = guid_text ? odbc_guid_to_text(bytes, destination, static_cast<size_t>(available))
                                          : odbc_bytes_to_hex(bytes, destination, static_cast<size_t>(available));
                    // Counts characters written, not source bytes, because the piece bookkeeping
                    // below subtracts it from the application's buffer length.
                    written = end - destination;
                    if (ctx.piece != nullptr && result == ODBC_CONVERT_MORE)
                        app->data = end;
                    else
                        *end = '\0';
                    if (!odbc_translate_to_app(ctx, SQL_CHAR, destination, written)) result = ODBC_CONVERT_FAILED;
                } else {
                    char* end = odbc_copy_bytes(destination, bytes, static_cast<size_t>(available), false);
                    if (ctx.piece != nullptr && result == ODBC_CONVERT_MORE)
                        app->data = end;
                    else if (n != 0)
                        *end = '\0';
                    written = available;
                    // Passing the working type lets a GUID be put in machine order here, in the
                    // application's copy; the row itself keeps the delivered order.
                    if (!odbc_translate_to_app(ctx, working, destination, written)) result = ODBC_CONVERT_FAILED;
                }
                break;
            }
            case kind::none:
                break;
            }
        }
    }

    // Length and indicator: column-wise arrays of SQLLEN.
    const SQLLEN length_element = static_cast<SQLLEN>(sizeof(SQLLEN));
    // Column-wise, these words step by the size of SQLLEN and not by the data's element size;
    // row-wise, they share the data's stride and bind offset.
    char* indicator = app->indicator == nullptr
                          ? nullptr
                          : row_address(app->indicator, app_row, bind_type, length_element, bind_offset);
    char* octet = app->octet_length_ptr == nullptr
                      ? nullptr
                      : row_address(app->octet_length_ptr, app_row, bind_type, length_element, bind_offset);
    if (is_null) {
        if (indicator != nullptr) odbc_store_length(indicator, SQL_NULL_DATA);
    } else if (result != ODBC_CONVERT_OUT_OF_RANGE) {
        // The 0 must come before the length: if both pointers name the same word, or only the
        // indicator is bound, the length then replaces it.
        if (indicator != nullptr) odbc_store_length(indicator, 0);
        if (octet == nullptr) octet = indicator;
        if (octet != nullptr) odbc_store_length(octet, full);
    }

    if (ctx.piece != nullptr) {
        odbc_piece_state& piece = *ctx.piece;
        // The total is fixed by the first piece; later pieces add to delivered but do not change
        // it.
        if (!piece.started) {
            piece.total = full;
            piece.started = true;
        }
        piece.delivered += written;
        if (is_null) {
            piece.done = true;
        } else if (result == ODBC_CONVERT_TRUNCATED && buffer == 0) {
            piece.delivered = 0;
        } else if (result == ODBC_CONVERT_MORE) {
            // Goes with the data pointer advanced above: after 40 bytes into a buffer of 100, the
            // next piece starts at byte 40 with 60 left. The local buffer still holds the old
            // length.
            app->octet_length -= written;
        } else if (result == ODBC_CONVERT_OK) {
            // Only text and bytes go on past the maximum length; a structure
            // is whole in one piece whatever the length limit.
            if ((k == kind::chars || k == kind::bytes) && available == max_length && full > available)
                app->octet_length -= written;
            else
                piece.done = true;
        }
    }
    return result;
}

int odbc_convert_result_value(odbc_stmt* stmt, odbc_desc_record* app, odbc_desc_record* work,
                              const odbc_desc_record* ird, SQLINTEGER bind_type, SQLULEN app_row,
                              uint16_t entry_row, odbc_piece_state* piece, const SQLLEN* bind_offset) {
    return odbc_convert_value(odbc_convert_context_of(stmt, piece), app, work, ird, bind_type, app_row, entry_row,
                              bind_offset);
}

namespace {

// The application record of column or parameter i that a result row fills:
// bound, with an entry, and a result column or an output parameter whose
// application record is not input-only; NULL otherwise.
odbc_desc_record* row_record(odbc_desc* app_desc, odbc_desc* impl_desc, int i) {
    odbc_desc_record* app = odbc_desc_record_at(app_desc, i);
    // Checking for an entry here keeps unbound and entry-less records out of both row functions
    // below.
    if (app == nullptr || (app->flags & ODBC_REC_BOUND) == 0 || app->rowset_entry == nullptr) return nullptr;
    // Record 0 is the bookmark, which is accepted without looking at an implementation record.
    if (i == 0) return app;
    const odbc_desc_record* impl = odbc_desc_record_at(impl_desc, i);
    if (impl == nullptr) return nullptr;
    const bool column = (impl->flags & ODBC_REC_RESULT_COLUMN) != 0;
    const bool output = (impl->parameter_type == SQL_PARAM_OUTPUT || impl->parameter_type == SQL_PARAM_INPUT_OUTPUT) &&
                        app->parameter_type != SQL_PARAM_INPUT;
    return column || output ? app : nullptr;
}

}  // namespace

int odbc_convert_result_row(odbc_stmt* stmt, odbc_desc* app_desc, odbc_desc* impl_desc, SQLINTEGER bind_type,
                            SQLULEN app_row, uint16_t entry_row) {
    // No piece state: piece mode would move a record's data pointer and shrink its length, and
    // these records are used again for the next row at offsets from the same base.
    const odbc_convert_context ctx = odbc_convert_context_of(stmt, nullptr);
    int worst = ODBC_CONVERT_OK;
    const auto row_index = static_cast<int32_t>(app_row);
    // Starts at 0 to take in the bookmark. A bad column does not stop the loop, so the others in
    // the row are still converted and get their own diagnostics.
    for (int i = 0; i <= impl_desc->count; ++i) {
        odbc_desc_record* app = row_record(app_desc, impl_desc, i);
        if (app == nullptr) continue;
        const odbc_desc_record* impl = odbc_desc_record_at(impl_desc, i);
        // The application record is also the working record here, so its own bound type, flags and
        // entry drive the conversion.
        const int result = odbc_convert_value(ctx, app, app, impl, bind_type, app_row, entry_row,
                                              app_desc->bind_offset);
        // MORE is reported as truncation too, since a row conversion fetches no further pieces. A
        // FAILED result needs no post here, because odbc_translate_to_app has already made it.
        if (result == ODBC_CONVERT_TRUNCATED || result == ODBC_CONVERT_MORE)
            odbc_diag_post_at(stmt, ODBC_01004, i, row_index);
        else if (result == ODBC_CONVERT_OUT_OF_RANGE) {
            odbc_diag_post_at(stmt, ODBC_22003, i, row_index);
            odbc_set_row_status(stmt, app_row, SQL_ROW_ERROR);
        }
        // NO_ENTRY has the highest number but means nothing was attempted, so it must not hide the
        // real worst result.
        if (result != ODBC_CONVERT_NO_ENTRY) worst = std::max(worst, result);
    }
    return worst;
}

void odbc_result_row_without_values(odbc_desc* app_desc, odbc_desc* impl_desc, SQLINTEGER bind_type,
                                    SQLULEN app_row) {
    const SQLLEN element = static_cast<SQLLEN>(sizeof(SQLLEN));
    // Starts at 1, so the words of the bookmark record are left alone.
    for (int i = 1; i <= impl_desc->count; ++i) {
        const odbc_desc_record* app = row_record(app_desc, impl_desc, i);
        if (app == nullptr) continue;
        // The indicator says NULL; a length word of its own says nothing is there.
        if (app->indicator != nullptr)
            odbc_store_length(row_address(app->indicator, app_row, bind_type, element, app_desc->bind_offset),
                              SQL_NULL_DATA);
        // Without the pointer comparison, a word shared by both would have its SQL_NULL_DATA
        // overwritten with 0 and read as an empty value.
        if (app->octet_length_ptr != nullptr && app->octet_length_ptr != app->indicator)
            odbc_store_length(row_address(app->octet_length_ptr, app_row, bind_type, element, app_desc->bind_offset),
                              0);
    }
}
