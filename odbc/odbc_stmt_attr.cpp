// Statement attributes (odbc_stmt_attr.h) with their exports.
#include "odbc/odbc_stmt_attr.h"

#include <cstring>

#include "odbc/odbc_conn_attr.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_fetch.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"

namespace {

// Rows of a rowset, and so of a row array.
constexpr SQLULEN kMaxRowset = 65535;
// Taken in place of a SQL_ATTR_MAX_LENGTH of 0, so a set of 0 leaves stmt->max_length at 262144.
constexpr SQLULEN kDefaultMaxLength = 262144;
// The entries one set may create: the attribute and the cursor attributes
// it moves along. Reserved first, so that no set can fail half done.
constexpr uint32_t kMostNewEntries = 5;

// The slot is read at each use, since app_descriptor can put an application's descriptor into the
// APD or ARD slot: values then go to the descriptor in use, not to the implicit one.
odbc_desc* apd(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_APD]; }
odbc_desc* ard(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_ARD]; }
odbc_desc* ipd(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_IPD]; }
odbc_desc* ird(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_IRD]; }

// The result can be dropped because odbc_set_stmt_attr reserves room for new entries before any
// case runs.
void set(odbc_stmt* stmt, SQLINTEGER attribute, SQLULEN value) { (void)odbc_attr_set(stmt, attribute, value); }

// The attribute and the cursor code derived from it change together; storing the type with set()
// alone would leave cursor_code describing the earlier type.
void set_cursor_type(odbc_stmt* stmt, SQLULEN type) {
    set(stmt, SQL_ATTR_CURSOR_TYPE, type);
    stmt->cursor_code = odbc_cursor_code(type);
}

// Moves scrollability and sensitivity along with the type. They are written with set() and not
// through scrollable() or sensitivity(), which would choose a cursor type of their own. An unknown
// type returns from the switch before anything is stored.
SQLRETURN cursor_type(odbc_stmt* stmt, SQLULEN value) {
    const bool read_only = stmt->concurrency == SQL_CONCUR_READ_ONLY;
    switch (value) {
    case SQL_CURSOR_FORWARD_ONLY: set(stmt, SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE); break;
    case SQL_CURSOR_KEYSET_DRIVEN:
    case SQL_CURSOR_DYNAMIC:
        set(stmt, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE);
        // Under read-only concurrency a keyset or dynamic cursor keeps the sensitivity it had; a
        // static one below becomes insensitive, or sensitive when concurrency allows updates.
        if (!read_only) set(stmt, SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE);
        break;
    case SQL_CURSOR_STATIC:
        set(stmt, SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE);
        set(stmt, SQL_ATTR_CURSOR_SENSITIVITY, read_only ? SQL_INSENSITIVE : SQL_SENSITIVE);
        break;
    default: return odbc_diag_post_state(stmt, ODBC_HY024);
    }
    set_cursor_type(stmt, value);
    return SQL_SUCCESS;
}

// Valid values run from 1 to SQL_CONCUR_VALUES, so the narrowing to 16 bits loses nothing.
// Read-only makes the cursor insensitive; an updatable concurrency lifts an insensitive one to
// sensitive and leaves an unspecified one alone. The cursor type stays as it is.
SQLRETURN concurrency(odbc_stmt* stmt, SQLULEN value) {
    if (value == 0 || value > SQL_CONCUR_VALUES) return odbc_diag_post_state(stmt, ODBC_HY024);
    if (value == SQL_CONCUR_READ_ONLY) {
        set(stmt, SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE);
    } else if (odbc_attr_value(stmt, SQL_ATTR_CURSOR_SENSITIVITY) == SQL_INSENSITIVE) {
        set(stmt, SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE);
    }
    stmt->concurrency = static_cast<uint16_t>(value);
    set(stmt, SQL_ATTR_CONCURRENCY, value);
    return SQL_SUCCESS;
}

// Nonscrollable forces a forward-only cursor. Scrollable replaces just the forward-only type, by
// dynamic: a static or keyset cursor already scrolls and keeps its type.
SQLRETURN scrollable(odbc_stmt* stmt, SQLULEN value) {
    if (value == SQL_NONSCROLLABLE) {
        set_cursor_type(stmt, SQL_CURSOR_FORWARD_ONLY);
    } else if (value == SQL_SCROLLABLE) {
        if (odbc_attr_value(stmt, SQL_ATTR_CURSOR_TYPE) == SQL_CURSOR_FORWARD_ONLY)
            set_cursor_type(stmt, SQL_CURSOR_DYNAMIC);
    } else {
        return odbc_diag_post_state(stmt, ODBC_HY024);
    }
    set(stmt, SQL_ATTR_CURSOR_SCROLLABLE, value);
    return SQL_SUCCESS;
}

// The reverse of what concurrency() and cursor_type() derive: here the sensitivity decides the
// other two. On a read-only, forward-only statement, SQL_SENSITIVE gives SQL_CONCUR_LOCK and a
// dynamic cursor; SQL_INSENSITIVE gives read-only and static.
SQLRETURN sensitivity(odbc_stmt* stmt, SQLULEN value) {
    if (value == SQL_INSENSITIVE) {
        stmt->concurrency = SQL_CONCUR_READ_ONLY;
        set(stmt, SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY);
        set_cursor_type(stmt, SQL_CURSOR_STATIC);
    } else if (value == SQL_UNSPECIFIED || value == SQL_SENSITIVE) {
        if (stmt->concurrency == SQL_CONCUR_READ_ONLY) {
            stmt->concurrency = SQL_CONCUR_LOCK;
            set(stmt, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
        }
        // A keyset or dynamic type passes unchanged; forward-only and static become dynamic.
        const SQLULEN type = odbc_attr_value(stmt, SQL_ATTR_CURSOR_TYPE);
        if (type == SQL_CURSOR_FORWARD_ONLY || type == SQL_CURSOR_STATIC) set_cursor_type(stmt, SQL_CURSOR_DYNAMIC);
    } else {
        return odbc_diag_post_state(stmt, ODBC_HY024);
    }
    set(stmt, SQL_ATTR_CURSOR_SENSITIVITY, value);
    return SQL_SUCCESS;
}

// 0 or the statement's own implicit descriptor goes back to it; anything
// else must be a descriptor the application allocated on this connection.
SQLRETURN app_descriptor(odbc_stmt* stmt, SQLULEN value, bool rows) {
    const int slot = rows ? ODBC_SLOT_ARD : ODBC_SLOT_APD;
    odbc_desc* implicit = stmt->descriptors[rows ? ODBC_SLOT_IMPLICIT_ARD : ODBC_SLOT_IMPLICIT_APD];
    auto* desc = reinterpret_cast<odbc_desc*>(value);
    // The order of the tests matters: the value is whatever the application passed, so its type
    // and allocation kind are read only after odbc_handle_is_live has accepted it, and the parent
    // is compared last.
    if (desc == nullptr || desc == implicit) {
        desc = implicit;
    } else if (!odbc_handle_is_live(desc) || desc->type != ODBC_HANDLE_DESC || desc->alloc_type != ODBC_DESC_EXPLICIT) {
        return odbc_diag_post_state(stmt, ODBC_HY017);
    } else if (desc->parent != stmt->parent) {
        // Another connection's: its bindings mean nothing here.
        return odbc_diag_post_state(stmt, ODBC_HY024);
    }
    // The implicit slot is not touched. It lets a later set of 0 find the way back, and
    // odbc_stmt_drop destroys the implicit descriptor through it while an application's descriptor
    // survives the statement.
    stmt->descriptors[slot] = desc;
    // Bindings built from the earlier descriptor must not pass for the new
    // one's: discarded, and the counter seen moved on.
    if (rows) {
        odbc_stmt_discard_columns(stmt);
        // Element 1 of bind_seen goes with the row descriptor and the columns, element 0 below
        // with the parameter descriptor.
        ++stmt->bind_seen[1];
    } else {
        odbc_stmt_discard_parameters(stmt);
        ++stmt->bind_seen[0];
    }
    return SQL_SUCCESS;
}

// For attributes whose values run from 0 to a limit. The value is unsigned, so a negative number
// from the application arrives as a huge one and fails the same comparison.
SQLRETURN most(odbc_stmt* stmt, SQLINTEGER attribute, SQLULEN value, SQLULEN limit) {
    if (value > limit) return odbc_diag_post_state(stmt, ODBC_HY024);
    set(stmt, attribute, value);
    return SQL_SUCCESS;
}

// Callers name T explicitly, because it fixes how many bytes are written into the application's
// buffer: a narrower descriptor field has to be widened first. The copy by memcpy asks no
// alignment of the target.
template <typename T>
void put(SQLPOINTER target, T value) {
    memcpy(target, &value, sizeof value);
}

// The cursor attributes cannot change under an open cursor or a prepared
// statement.
SQLRETURN cursor_attribute_allowed(odbc_stmt* stmt, SQLINTEGER attribute, bool with_scroll) {
    // With with_scroll false, the scrollable and sensitivity attributes are not checked here.
    // Attributes outside this list, such as the rowset size, may change at any time.
    const bool checked =
        attribute == SQL_ATTR_CURSOR_TYPE || attribute == SQL_ATTR_CONCURRENCY ||
        attribute == SQL_ATTR_SIMULATE_CURSOR || attribute == SQL_ATTR_USE_BOOKMARKS ||
        (with_scroll && (attribute == SQL_ATTR_CURSOR_SCROLLABLE || attribute == SQL_ATTR_CURSOR_SENSITIVITY));
    if (!checked) return SQL_SUCCESS;
    // Tested before the handle state, so that an open cursor is reported as 24000; the next test
    // alone would answer HY011 for an executed statement.
    if (stmt->result_state == ODBC_RESULT_OPEN) return odbc_diag_post_state(stmt, ODBC_24000);
    if (stmt->state > ODBC_STMT_ALLOCATED) return odbc_diag_post_state(stmt, ODBC_HY011);
    return SQL_SUCCESS;
}

// The exports set through here where a cursor attribute may be involved. A direct call of
// odbc_set_stmt_attr skips the check of open cursors and prepared statements.
SQLRETURN checked_set(odbc_stmt* stmt, SQLINTEGER attribute, SQLULEN value, bool with_scroll) {
    const SQLRETURN r = cursor_attribute_allowed(stmt, attribute, with_scroll);
    return r != SQL_SUCCESS ? r : odbc_set_stmt_attr(stmt, attribute, value);
}

// A plain success is replaced by the return code kept on the statement, so what was posted during
// the call still reaches the application; any other result passes unchanged.
SQLRETURN finish(odbc_stmt* stmt, SQLRETURN r) { return r == SQL_SUCCESS ? stmt->return_code : r; }

}  // namespace

SQLRETURN odbc_set_stmt_attr(odbc_stmt* stmt, SQLINTEGER attribute, SQLULEN value) {
    // With 12 entries present, room for 17 is asked. The sets that move the most, cursor_type and
    // sensitivity, write three attributes each, which stays within the reserve.
    if (odbc_attr_reserve(stmt, stmt->attributes.count + kMostNewEntries) != 0) return SQL_ERROR;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_METADATA_ID: set(stmt, attribute, value); return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS: (void)odbc_attr_set_default(stmt, attribute, value); return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
        stmt->max_length = value == 0 ? kDefaultMaxLength : value;
        (void)odbc_attr_set_default(stmt, attribute, stmt->max_length);
        return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:
        // Only switching asynchronous execution on is refused; the off value is stored like any
        // other.
        if (value == SQL_ASYNC_ENABLE_ON) return odbc_diag_post_state(stmt, ODBC_HYC00);
        set(stmt, attribute, value);
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
        // Kept twice: in the row descriptor, and as an attribute, which is where
        // odbc_get_stmt_attr finds it through its default case.
        ard(stmt)->bind_type = static_cast<SQLINTEGER>(value);
        set(stmt, attribute, value);
        return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE: return cursor_type(stmt, value);
    case SQL_ATTR_CONCURRENCY: return concurrency(stmt, value);
    case SQL_ATTR_KEYSET_SIZE:
        // 0 is accepted whatever the rowset; another size must cover at least one rowset. With a
        // rowset of 100, a keyset of 50 gives HY107.
        if (value != 0 && value < stmt->rowset_size) return odbc_diag_post_state(stmt, ODBC_HY107);
        (void)odbc_attr_set_default(stmt, attribute, value);
        return SQL_SUCCESS;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
        // Both attributes set one size, held in three places that must agree: the row descriptor,
        // which reads are answered from, stmt->rowset_size, which the keyset check uses, and the
        // attribute stored under SQL_ROWSET_SIZE. 0 and 65536 are refused.
        if (value < 1 || value > kMaxRowset) return odbc_diag_post_state(stmt, ODBC_HY024);
        ard(stmt)->array_size = value;
        stmt->rowset_size = value;
        (void)odbc_attr_set_default(stmt, SQL_ROWSET_SIZE, value);
        return SQL_SUCCESS;
    case SQL_ATTR_SIMULATE_CURSOR: return most(stmt, attribute, value, SQL_SC_TRY_UNIQUE);
    case SQL_ATTR_RETRIEVE_DATA: return most(stmt, attribute, value, SQL_RD_ON);
    case SQL_ATTR_ENABLE_AUTO_IPD:
        // The connection is asked whether it has the entry at all; the entry's value is not looked
        // at.
        if (odbc_attr_find(stmt->parent, SQL_ATTR_AUTO_IPD, false) == nullptr && value == SQL_TRUE)
            return odbc_diag_post_state(stmt, ODBC_HYC00);
        return SQL_SUCCESS;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: set(stmt, attribute, value); return SQL_SUCCESS;
    // From here to the rows-fetched pointer the values live in the descriptors, not in the
    // attribute list, so replacing the APD or ARD also replaces them. The pointers are kept as
    // given and the memory stays the application's, which must keep it valid while they are set.
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: apd(stmt)->bind_offset = reinterpret_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE: apd(stmt)->bind_type = static_cast<SQLINTEGER>(value); return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR:
        // array_status has two meanings in ODBC: in an application descriptor it is the operation
        // array the application fills, in an implementation descriptor (IPD, IRD) the status array
        // the driver fills.
        apd(stmt)->array_status = reinterpret_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE: apd(stmt)->array_size = value; return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
        ipd(stmt)->array_status = reinterpret_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        ipd(stmt)->rows_processed = reinterpret_cast<SQLULEN*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: ard(stmt)->bind_offset = reinterpret_cast<SQLLEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR:
        ard(stmt)->array_status = reinterpret_cast<SQLUSMALLINT*>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR: ird(stmt)->array_status = reinterpret_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR: ird(stmt)->rows_processed = reinterpret_cast<SQLULEN*>(value); return SQL_SUCCESS;
    case SQL_ATTR_APP_ROW_DESC: return app_descriptor(stmt, value, true);
    case SQL_ATTR_APP_PARAM_DESC: return app_descriptor(stmt, value, false);
    case SQL_ATTR_CURSOR_SCROLLABLE: return scrollable(stmt, value);
    case SQL_ATTR_CURSOR_SENSITIVITY: return sensitivity(stmt, value);
    default: return odbc_diag_post_state(stmt, ODBC_HY092);
    }
}

SQLRETURN odbc_get_stmt_attr(odbc_stmt* stmt, SQLINTEGER attribute, SQLPOINTER value) {
    // Checked once here, since put() writes to the target without a test of its own.
    if (value == nullptr) return odbc_diag_post_state(stmt, ODBC_HY009);
    switch (attribute) {
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE: put<SQLULEN>(value, ard(stmt)->array_size); break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: put<SQLPOINTER>(value, apd(stmt)->bind_offset); break;
    // bind_type is a SQLINTEGER in the descriptor, widened so that a whole SQLULEN is written.
    case SQL_ATTR_PARAM_BIND_TYPE: put<SQLULEN>(value, static_cast<SQLULEN>(apd(stmt)->bind_type)); break;
    case SQL_ATTR_PARAM_OPERATION_PTR: put<SQLPOINTER>(value, apd(stmt)->array_status); break;
    case SQL_ATTR_PARAMSET_SIZE: put<SQLULEN>(value, apd(stmt)->array_size); break;
    case SQL_ATTR_PARAM_STATUS_PTR: put<SQLPOINTER>(value, ipd(stmt)->array_status); break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: put<SQLPOINTER>(value, ipd(stmt)->rows_processed); break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: put<SQLPOINTER>(value, ard(stmt)->bind_offset); break;
    case SQL_ATTR_ROW_OPERATION_PTR: put<SQLPOINTER>(value, ard(stmt)->array_status); break;
    case SQL_ATTR_ROW_STATUS_PTR: put<SQLPOINTER>(value, ird(stmt)->array_status); break;
    case SQL_ATTR_ROWS_FETCHED_PTR: put<SQLPOINTER>(value, ird(stmt)->rows_processed); break;
    // Answers with the descriptor in the slot now, so an application's own descriptor comes back
    // after it was set.
    case SQL_ATTR_APP_ROW_DESC: put<SQLHDESC>(value, ard(stmt)); break;
    case SQL_ATTR_APP_PARAM_DESC: put<SQLHDESC>(value, apd(stmt)); break;
    case SQL_ATTR_IMP_ROW_DESC: put<SQLHDESC>(value, ird(stmt)); break;
    case SQL_ATTR_IMP_PARAM_DESC: put<SQLHDESC>(value, ipd(stmt)); break;
    case SQL_GET_BOOKMARK:
    case SQL_ROW_NUMBER:
        // Bookmark and row number need a row position, hence an executed statement with an open
        // cursor. A bookmark also needs SQL_ATTR_USE_BOOKMARKS on, or the answer is HY011.
        if (stmt->state <= ODBC_STMT_PREPARED || stmt->result_state != ODBC_RESULT_OPEN)
            return odbc_diag_post_state(stmt, ODBC_24000);
        if (attribute == SQL_GET_BOOKMARK) {
            if (odbc_attr_value(stmt, SQL_ATTR_USE_BOOKMARKS) == SQL_UB_OFF)
                return odbc_diag_post_state(stmt, ODBC_HY011);
            put<SQLULEN>(value, odbc_current_bookmark(stmt));
        } else {
            put<SQLULEN>(value, odbc_current_row_number(stmt));
        }
        break;
    default:
        // Attributes stored as list entries are read here, among them the query timeout, cursor
        // type and concurrency. String entries are passed over, as what is written is a single
        // SQLULEN.
        if (const odbc_attr_entry* e = odbc_attr_find(stmt, attribute, false);
            e != nullptr && e->kind != ODBC_ATTR_STRING)
            put<SQLULEN>(value, e->value);
        break;
    }
    return stmt->return_code;
}

// Called by odbc_stmt_alloc, which must have filled the descriptor slots and rowset_size first. It
// carries the sizes inherited from the connection into the row descriptor, where
// odbc_get_stmt_attr reads the rowset size; an inherited size outside 1 to 65535 leaves the
// descriptor's own.
void odbc_stmt_attr_inherit(odbc_stmt* stmt) {
    if (stmt->rowset_size >= 1 && stmt->rowset_size <= kMaxRowset) ard(stmt)->array_size = stmt->rowset_size;
    ard(stmt)->bind_type = static_cast<SQLINTEGER>(odbc_attr_value(stmt, SQL_ATTR_ROW_BIND_TYPE));
}

// ---- Exports ----

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER /*StringLength*/) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    // Integer attributes travel in the pointer argument itself, so it is converted and not
    // dereferenced.
    return finish(call.stmt(), checked_set(call.stmt(), Attribute, reinterpret_cast<SQLULEN>(Value), true));
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLULEN Value) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    // The scrollable and sensitivity attributes are -1 and -2 in ODBC, which an unsigned 16-bit
    // option cannot carry: -1 would arrive as 65535 and end in HY092. So with_scroll is false.
    return finish(call.stmt(), checked_set(call.stmt(), Option, Value, false));
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                 SQLINTEGER /*BufferLength*/, SQLINTEGER* /*StringLength*/) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    // The length arguments go unused because each value written has a fixed size.
    return odbc_get_stmt_attr(call.stmt(), Attribute, Value);
}

SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option, SQLPOINTER Value) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    return odbc_get_stmt_attr(call.stmt(), Option, Value);
}

SQLRETURN SQL_API SQLParamOptions(SQLHSTMT StatementHandle, SQLULEN Rows, SQLULEN* RowsProcessed) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    // Neither attribute is a cursor attribute, so the unchecked setter will do. The pointer is
    // stored only once the size was accepted.
    const SQLRETURN r = odbc_set_stmt_attr(stmt, SQL_ATTR_PARAMSET_SIZE, Rows);
    if (r == SQL_SUCCESS)
        (void)odbc_set_stmt_attr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, reinterpret_cast<SQLULEN>(RowsProcessed));
    return finish(stmt, r);
}

// Each step that fails puts back what the earlier steps changed.
SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT StatementHandle, SQLUSMALLINT Concurrency, SQLLEN Keyset,
                                      SQLUSMALLINT RowsetSize) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    // Saved before the first set, as the failing steps below restore from these.
    const SQLULEN earlier_concurrency = stmt->concurrency;
    const SQLULEN earlier_rowset = ard(stmt)->array_size;
    SQLRETURN r = odbc_set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, RowsetSize);
    // No restore is needed: a refused rowset size has changed nothing.
    if (r != SQL_SUCCESS) return r;
    r = checked_set(stmt, SQL_ATTR_CONCURRENCY, Concurrency, false);
    if (r != SQL_SUCCESS) {
        (void)odbc_set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, earlier_rowset);
        return r;
    }
    // A negative Keyset names a cursor type: -1 becomes 1 (keyset-driven), -2 becomes 2 (dynamic),
    // -3 becomes 3 (static). Anything lower becomes 99, which cursor_type refuses with HY024.
    if (Keyset < 0) {
        // SQL_SCROLL_KEYSET_DRIVEN, _DYNAMIC and _STATIC are the cursor
        // types negated.
        r = checked_set(stmt, SQL_ATTR_CURSOR_TYPE, Keyset >= -3 ? static_cast<SQLULEN>(-Keyset) : 99, false);
    } else {
        // Compared with the rowset size set above, which is why that comes first: a RowsetSize of
        // 20 with a Keyset of 10 gives HY107.
        r = odbc_set_stmt_attr(stmt, SQL_ATTR_KEYSET_SIZE, static_cast<SQLULEN>(Keyset));
    }
    // The earlier values go back through the same setters, so that rowset_size and the concurrency
    // field follow their attributes. Their results are dropped: the application gets the code of
    // the step that failed.
    if (r != SQL_SUCCESS) {
        (void)odbc_set_stmt_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, earlier_rowset);
        (void)checked_set(stmt, SQL_ATTR_CONCURRENCY, earlier_concurrency, false);
        return r;
    }
    return stmt->return_code;
}
