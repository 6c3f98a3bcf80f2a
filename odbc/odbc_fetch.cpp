// The fetch engine (odbc_fetch.h): the three fetch entry points, the
// orientation turned into a move of the client's cursor, the block loop
// over the client's results, row statuses, bookmarks and the cursor lead.
//
// Positions: S (rowset_position) is the rowset's first row, from 1, 0
// before the first row, negative counted from the end when the result's
// size is not known. The client's cursor stands on row S + lead; every
// request is relative to it, so a move of k rows from the rowset's start is
// asked as k - lead. That holds while each block ends on the last row it
// placed: after a block that stopped short of its rows (a row failing,
// gone, or carrying a warning alone), or that placed a row without all its
// values, the server may stand further on, so the rows still wanted are
// asked by their number; a cursor that only moves forward, whose server
// went past rows no one took, has no rows left to give.
//
// Every row reported fetched is at its place with a status: values only
// for rows the client wrote whole (the column set's indicator slots are
// marked before each request), and for every other row its length and
// indicator words say nothing is there.
#include "odbc/odbc_fetch.h"

#include <algorithm>
#include <cstring>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_error_codes.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_convert.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_exec.h"
#include "odbc/odbc_request.h"
#include "odbc/odbc_stmt.h"

namespace {

constexpr int32_t kNotFound = CS_WARN_ROW_NOT_FOUND;
constexpr int32_t kTruncated = 101;
constexpr int32_t kRowChanged = 104;
constexpr int32_t kRowGone = CS_ERR_ROW_ERROR;
constexpr SQLULEN kMostRows = 65535;
// Connection flags (odbc_dbc::flags) the engine reads: the server gives
// bookmarks and keeps the rowset position itself (0x02); the server locks
// nothing on request (0x04 clear: the lock flag goes out).
constexpr uint8_t kServerBookmarks = 0x02;
constexpr uint8_t kServerLocksItself = 0x04;
// Driver options (odbc_dbc::driver_options) of the data source.
constexpr uint32_t kOptionDelphi = 0x200;
constexpr uint32_t kOptionSuppressWarnings = 0x2000;
constexpr uint8_t kLeadOn = ODBC_LEAD_ON;
constexpr uint8_t kLeadLost = ODBC_LEAD_LOST;

odbc_desc* ard_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_ARD]; }
odbc_desc* ird_of(odbc_stmt* s) { return s->descriptors[ODBC_SLOT_IRD]; }
odbc_dbc* dbc_of(odbc_stmt* s) { return static_cast<odbc_dbc*>(s->parent); }

bool bookmarks_on(odbc_stmt* stmt) { return odbc_attr_value(stmt, SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF; }

// SQL_ATTR_RETRIEVE_DATA is on until the application turns it off.
bool retrieval_on(odbc_stmt* stmt) {
    const odbc_attr_entry* e = odbc_attr_find(stmt, SQL_ATTR_RETRIEVE_DATA, false);
    return e == nullptr || e->value != SQL_RD_OFF;
}

bool scrollable(const odbc_stmt* stmt) {
    return stmt->cursor_code == ODBC_CURSOR_CODE_KEYSET || stmt->cursor_code == ODBC_CURSOR_CODE_STATIC ||
           stmt->cursor_code == ODBC_CURSOR_CODE_DYNAMIC;
}

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// ---- The request adapter as the engine's client ----

int32_t server_fetch_rows(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count, int32_t* result,
                          uint32_t first_row, odbc_fetch_end* ended) {
    const bool for_update = odbc_req_for_update(false, count, stmt->cursor_name_read != 0, stmt->cursor_code);
    return odbc_req_fetch_rows(stmt, offset, options, count, result, first_row, for_update, ended);
}

SQLULEN server_prepare_columns(odbc_stmt* stmt, SQLULEN rows) {
    if (!odbc_stmt_prepare_columns(stmt, rows)) return 0;
    const uint16_t held = odbc_column_set_rows(stmt);
    return held == 0 ? rows : held;
}

void server_convert_row(odbc_stmt* stmt, SQLULEN row) {
    odbc_desc* ard = ard_of(stmt);
    (void)odbc_convert_result_row(stmt, ard, ird_of(stmt), ard->bind_type, row, static_cast<uint16_t>(row));
}

uint16_t server_unwritten_column(odbc_stmt* stmt, SQLULEN row) { return odbc_column_set_unwritten(stmt, row); }

void server_no_values(odbc_stmt* stmt, SQLULEN row) {
    odbc_desc* ard = ard_of(stmt);
    odbc_result_row_without_values(ard, ird_of(stmt), ard->bind_type, row);
}

// One fetch call: the rowset being filled and what the loop has done.
class c_fetch {
public:
    c_fetch(const odbc_fetch_client& client, odbc_stmt* stmt, SQLUSMALLINT* status, SQLULEN rows, int caller)
        : client_(client), stmt_(stmt), dbc_(dbc_of(stmt)), status_(status), rows_(rows), caller_(caller) {}

    SQLRETURN run(SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rows_fetched);

private:
    enum class e_mode { relative, absolute, bookmark };

    SQLRETURN refuse(odbc_state_pair state) { return odbc_diag_post_state(stmt_, state); }
    void no_data() {
        stmt_->state = ODBC_STMT_EXECUTED;
        if (stmt_->return_code != SQL_ERROR) stmt_->return_code = SQL_NO_DATA;
    }
    // The statuses go to the array the call was given, never past the
    // rowset.
    void put_status(SQLULEN row, SQLUSMALLINT value) {
        if (status_ != nullptr && row < rows_) status_[row] = value;
    }
    // Rows [from, from + n) came: statuses, values (with retrieval on) and
    // bookmarks. A row the client said it placed without writing every
    // value holds what an earlier row left in the column set: it is no row.
    void take_rows(SQLULEN from, SQLULEN n, bool last_changed) {
        for (SQLULEN r = from; r < from + n; ++r) {
            const uint16_t unwritten = retrieve_ ? client_.unwritten_column(stmt_, r) : 0;
            if (unwritten != 0) {
                (void)odbc_diag_post_at(stmt_, ODBC_08S01, unwritten, static_cast<int32_t>(r));
                row_failed(r);
                lost_ = true;
                continue;
            }
            put_status(r, last_changed && r + 1 == from + n ? SQL_ROW_UPDATED : SQL_ROW_SUCCESS);
            if (retrieve_) client_.convert_row(stmt_, r);
            // After the conversion, which takes the bookmark column for a
            // value like any other: the bookmark's own width and length go
            // last.
            odbc_write_bookmarks(stmt_, ard_of(stmt_)->bind_type, r, r + 1, false);
        }
    }
    // A row without values: gone (its status says so) or failed (its
    // error posted at it by the caller). Its words in the bound buffers
    // say nothing is there, so none is left from an earlier rowset.
    void row_empty(SQLULEN row, SQLUSMALLINT status) {
        put_status(row, status);
        if (retrieve_) client_.no_values(stmt_, row);
    }
    void row_failed(SQLULEN row) {
        row_empty(row, SQL_ROW_ERROR);
        // A row's error inside a rowset leaves the others standing.
        if (caller_ == ODBC_FETCH_CALLER_EXTENDED || rows_ > 1) stmt_->return_code = SQL_SUCCESS_WITH_INFO;
    }
    // Rowset row `row`'s number, for asking for it absolutely: known when
    // the cursor moves absolutely and the rowset's first row has a number.
    bool number_of(SQLULEN row, int64_t* number) const;
    bool orient(SQLSMALLINT orientation, SQLLEN offset);
    // A move the row limit ends without a request: the rowset is after the
    // limit (or before the first row), and since the client's cursor did
    // not move, the next move is made absolute.
    bool past_limit(SQLULEN most) {
        // After the last row under the limit: the result's own end when it
        // comes first and is known.
        int64_t last = static_cast<int64_t>(std::min<SQLULEN>(most, INT32_MAX - 1));
        if (stmt_->result_rows >= 0) last = std::min<int64_t>(last, stmt_->result_rows);
        stmt_->rowset_position = clamp32(last + 1);
        stmt_->lead_flag = kLeadLost;
        return false;
    }
    bool before_limit() {
        stmt_->rowset_position = 0;
        stmt_->lead_flag = kLeadLost;
        return false;
    }
    bool step_to_last();
    void arithmetic();
    void fetch_blocks();
    void after();

    const odbc_fetch_client& client_;
    odbc_stmt* stmt_;
    odbc_dbc* dbc_;
    SQLUSMALLINT* status_;
    SQLULEN rows_;  // R: the rowset's size
    int caller_;
    bool retrieve_ = true;
    e_mode mode_ = e_mode::relative;
    SQLSMALLINT orientation_ = SQL_FETCH_NEXT;
    int64_t offset_ = 0;       // the orientation's offset
    int64_t request_ = 0;      // the first request's move
    bool before_start_ = false;  // the move was marked before the first row
    SQLULEN block_ = 1;        // B
    SQLULEN done_ = 0;         // D
    bool past_end_ = false;    // the client's cursor went past the last row
    bool no_data_ = false;
    int32_t left_ = 0;         // what the client said for the end it met
    // The rowset asked for began before the first row and row 1 was taken
    // instead: 01S06, once rows came.
    bool warn_start_ = false;
    // The last block stopped short of the rows it asked for, or a row in it
    // did not come whole: the client's cursor may stand anywhere up to the
    // last row asked (a server goes on past a failing row; a damaged reply
    // was read past), so it is not taken to stand on the last row placed.
    bool lost_ = false;
    // ...and, on a cursor that only moves forward, went on past rows the
    // client never took: they cannot be had again.
    bool out_of_reach_ = false;
    bool no_request_ = false;  // the move ends before the first row without one
};

bool c_fetch::orient(SQLSMALLINT orientation, SQLLEN offset) {
    const int64_t s = stmt_->rowset_position;
    const SQLULEN most = odbc_attr_value(stmt_, SQL_ATTR_MAX_ROWS);
    const int64_t last = stmt_->last_rowset_size;
    orientation_ = orientation;
    switch (orientation) {
    case SQL_FETCH_NEXT:
        offset_ = s == 0 ? 1 : last;
        if (most != 0 && s >= 1 && static_cast<SQLULEN>(s + last) > most) return past_limit(most);
        break;
    case SQL_FETCH_FIRST:
        mode_ = e_mode::absolute;
        offset_ = 1;
        break;
    case SQL_FETCH_LAST:
        mode_ = e_mode::absolute;
        offset_ = -static_cast<int64_t>(rows_);
        // With a row limit the last rowset is that of the first `most`
        // rows, when the result's size is known.
        if (most != 0 && stmt_->result_rows >= 0) {
            const int64_t end = std::min<int64_t>(stmt_->result_rows, static_cast<int64_t>(most));
            offset_ = std::max<int64_t>(1, end - static_cast<int64_t>(rows_) + 1);
            if (end == 0) return false;
        }
        break;
    case SQL_FETCH_PRIOR: offset_ = -static_cast<int64_t>(rows_); break;
    case SQL_FETCH_ABSOLUTE:
        mode_ = e_mode::absolute;
        offset_ = offset;
        if (offset == 0) {
            retrieve_ = false;
            before_start_ = true;
        }
        if (most != 0 && offset < 0) return before_limit();
        if (most != 0 && static_cast<SQLULEN>(offset) > most) return past_limit(most);
        break;
    case SQL_FETCH_RELATIVE:
        offset_ = offset;
        if (most != 0 && offset >= 1 && s > 0 && static_cast<SQLULEN>(s + offset) > most) return past_limit(most);
        break;
    default: {  // SQL_FETCH_BOOKMARK
        mode_ = e_mode::bookmark;
        int64_t mark = offset;
        if (caller_ != ODBC_FETCH_CALLER_EXTENDED) {
            const auto* pointer = reinterpret_cast<const uint8_t*>(odbc_attr_value(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR));
            // Bookmarks are below 2^32: the first four bytes (little-endian)
            // hold a 4-byte and an 8-byte bookmark alike.
            uint32_t value = 0;
            memcpy(&value, pointer, sizeof value);
            mark = static_cast<int64_t>(value) + offset;
        }
        // No row has a bookmark below 1: such a target is before the first
        // row (a server would count a negative one from the end).
        if (mark <= 0) {
            mode_ = e_mode::absolute;
            mark = 0;
            rows_ = 1;
            retrieve_ = false;
            before_start_ = true;
        }
        offset_ = mark;
        if (most != 0 && mark < 0) return before_limit();
        if (most != 0 && static_cast<SQLULEN>(mark) > most) return past_limit(most);
        break;
    }
    }
    return true;
}

// LAST on a server that keeps no bookmarks, for applications that need the
// last row's number (the data source's Delphi option): the client's cursor
// steps forward to the end, counting.
bool c_fetch::step_to_last() {
    int64_t row = static_cast<int64_t>(stmt_->rowset_position) + stmt_->cursor_lead;
    for (;;) {
        const int32_t code = client_.fetch_position(stmt_, 1, ODBC_FETCH_RELATIVE, 1);
        if (code == kNotFound) break;
        if (code < 0 && code != kRowGone) {
            (void)odbc_diag_post_client(stmt_);
            return false;
        }
        if (row >= INT32_MAX) break;
        ++row;
    }
    mode_ = e_mode::absolute;
    offset_ = std::max<int64_t>(row - static_cast<int64_t>(rows_) + 1, 1);
    return true;
}

void c_fetch::arithmetic() {
    int64_t s = stmt_->rowset_position;
    const int64_t lead = stmt_->cursor_lead;
    const int64_t r = static_cast<int64_t>(rows_);
    if (mode_ != e_mode::relative) {
        s = offset_;
        request_ = offset_;
    } else if (s > 0 && s + offset_ < 1) {
        // At most a rowset back the first rowset is taken instead; from row
        // 1 itself, or further back, the move ends before the start.
        if (s > 1 && -offset_ <= r) {
            // The rowset would straddle the start: it begins at row 1.
            warn_start_ = true;
            request_ = 1 - (lead + s);
            s = 1;
        } else {
            before_start_ = true;
            s += offset_;
            request_ = offset_ - lead;
        }
    } else if (s < 0 && stmt_->result_rows >= 0 && s + offset_ > 0 && s + offset_ < r + stmt_->result_rows) {
        s = -1;
        request_ = stmt_->result_rows - r;
    } else {
        s += offset_;
        request_ = offset_ - lead;
        if (stmt_->cursor_code == ODBC_CURSOR_CODE_FORWARD && request_ > 1) request_ = 1;
    }
    if (stmt_->lead_flag == kLeadLost && mode_ == e_mode::relative) {
        // Where the client's cursor stands is not known: the move goes to
        // the rowset's row itself (counted from the end while it is), and
        // before the first row there is none.
        mode_ = e_mode::absolute;
        request_ = s;
        const bool from_end = s < 0 && stmt_->rowset_position < 0;
        if (s < 1 && !from_end) {
            s = 0;
            no_request_ = true;
        }
    }
    stmt_->rowset_position = clamp32(s);
    // A row limit ends the result: a rowset reaching past it is cut there.
    const SQLULEN most = odbc_attr_value(stmt_, SQL_ATTR_MAX_ROWS);
    if (most != 0 && s >= 1 && static_cast<SQLULEN>(s) <= most && static_cast<SQLULEN>(s) + rows_ - 1 > most) {
        rows_ = most - static_cast<SQLULEN>(s) + 1;
        block_ = std::min(block_, rows_);
    }
}

bool c_fetch::number_of(SQLULEN row, int64_t* number) const {
    if (stmt_->cursor_code == ODBC_CURSOR_CODE_FORWARD) return false;
    // A bookmark the server gives is its own, not a row number.
    if (mode_ == e_mode::bookmark && (dbc_->flags & kServerBookmarks) != 0) return false;
    const int64_t s = stmt_->rowset_position;
    const int64_t target = s + static_cast<int64_t>(row);
    // Counted from the end the rows stay on that side of it.
    if (s == 0 || (s < 0 && target >= 0) || target > INT32_MAX) return false;
    *number = target;
    return true;
}

void c_fetch::fetch_blocks() {
    const uint32_t mode_bit = mode_ == e_mode::absolute ? ODBC_FETCH_ABSOLUTE
                              : mode_ == e_mode::bookmark ? ODBC_FETCH_BOOKMARK
                                                          : ODBC_FETCH_RELATIVE;
    uint32_t flags = mode_bit | ODBC_FETCH_FIRST;
    if (stmt_->concurrency == SQL_CONCUR_LOCK && (dbc_->flags & kServerLocksItself) == 0) flags |= ODBC_FETCH_LOCK;
    const bool suppress = (dbc_->driver_options & kOptionSuppressWarnings) != 0;
    int32_t move = clamp32(request_);
    bool first = true;
    bool may_retry = true;
    while (done_ < rows_) {
        if (retrieve_) client_.mark_rows(stmt_, done_, block_);
        int32_t reported = 0;
        odbc_fetch_end ended;
        const int32_t code = client_.fetch_rows(stmt_, move, flags, static_cast<uint32_t>(block_), &reported,
                                                static_cast<uint32_t>(done_), &ended);
        // What the client reports is trusted only within the block: a
        // negative count is no rows, and a row gone leaves room for itself.
        const SQLULEN count = reported < 0 ? 0 : std::min<SQLULEN>(static_cast<SQLULEN>(reported), block_);
        lost_ = false;
        if (code == kNotFound) {
            past_end_ = true;
            left_ = reported;
            if (count > 0) {
                take_rows(done_, count, false);
                done_ += count;
                stmt_->state = ODBC_STMT_POSITIONED;
                return;
            }
            if (done_ > 0) return;
            if (!first || offset_ >= 1) {
                // A move forward ran past the last row.
                no_data_ = true;
                return;
            }
            if (before_start_) {
                no_data_ = true;
                return;
            }
            // A move back (or from the end) that found nothing: the rowset
            // the application asked for overlaps the start, or lies before it.
            const int64_t r = static_cast<int64_t>(rows_);
            if (may_retry && reported != 0 && reported > offset_ && r + offset_ >= 0) {
                if (orientation_ != SQL_FETCH_LAST) warn_start_ = true;
                stmt_->rowset_position = 1;
                move = 1;
            } else if (may_retry && mode_ == e_mode::relative && offset_ <= -2 && stmt_->rowset_position > 0) {
                stmt_->rowset_position = clamp32(-r);
                move = clamp32(-r);
            } else {
                no_data_ = true;
                return;
            }
            may_retry = false;
            flags = ODBC_FETCH_ABSOLUTE;
            mode_ = e_mode::absolute;
            continue;
        }
        // Rows placed, and whether the block gave fewer rows than it asked
        // for without reaching the end.
        SQLULEN placed = 0;
        if (code >= 0) {
            if (code > 0 && code != kTruncated && code != kRowChanged && !suppress) (void)odbc_diag_post_client(stmt_);
            placed = count == 0 ? block_ : count;
            take_rows(done_, placed, code == kRowChanged);
            // A row changed since it was read ends the rows the server sent.
        } else if (code == kRowGone) {
            const SQLULEN n = std::min<SQLULEN>(count, block_ - 1);
            take_rows(done_, n, false);
            row_empty(done_ + n, SQL_ROW_DELETED);
            // A rowset of one has no status array to say it: the row's
            // diagnostic does.
            if (rows_ == 1)
                (void)odbc_diag_post(stmt_, ODBC_01S01, dbc_, nullptr, 0, static_cast<int32_t>(done_ + n) + 1,
                                     ODBC_NO_ROW);
            placed = n + 1;
        } else {
            if (count == 0 || ended.no_row) {
                // The request failed, after the rows it placed (which stand).
                take_rows(done_, count, false);
                done_ += count;
                if (count > 0) stmt_->state = ODBC_STMT_POSITIONED;
                (void)odbc_diag_post_client(stmt_);
                lost_ = true;
                return;
            }
            take_rows(done_, count - 1, false);
            (void)odbc_diag_post_client_at(stmt_, static_cast<int32_t>(done_ + count - 1));
            row_failed(done_ + count - 1);
            placed = count;
        }
        done_ += placed;
        stmt_->state = ODBC_STMT_POSITIONED;
        if (placed < block_ && code != kRowChanged) lost_ = true;
        if (block_ > 1) block_ = std::min(block_, rows_ - done_);
        // The rows still wanted go on from the last row placed: relative to
        // the client's cursor while it stands there, else by their number.
        int64_t numbered = 0;
        if (lost_ && number_of(done_, &numbered)) {
            move = static_cast<int32_t>(numbered);
            flags = ODBC_FETCH_ABSOLUTE;
            mode_ = e_mode::absolute;
        } else if (lost_ && ended.passed) {
            // A cursor that cannot move back, whose server went on over rows
            // no one took: the rows still wanted are out of reach, and so is
            // every row after them.
            (void)odbc_diag_post_state(stmt_, ODBC_08S01);
            out_of_reach_ = true;
            return;
        } else {
            move = 1;
            flags = ODBC_FETCH_RELATIVE;
            mode_ = e_mode::relative;
        }
        first = false;
    }
}

void c_fetch::after() {
    stmt_->rows_fetched = static_cast<uint16_t>(done_);
    if (no_data_) {
        no_data();
        // The client's cursor stopped where the server's did: before the
        // first row, or after the last when the result's size is known.
        if (left_ < 0 || before_start_ || no_request_) stmt_->rowset_position = 0;
        else if (stmt_->result_rows >= 0) stmt_->rowset_position = clamp32(int64_t{stmt_->result_rows} + 1);
        stmt_->cursor_lead = 0;
        // Without a request the client's cursor is still where it was.
        stmt_->lead_flag = no_request_ ? kLeadLost : 0;
    } else {
        SQLULEN lead_rows = done_;
        if (past_end_ && done_ < rows_) ++lead_rows;
        // A forward-only cursor has no other move: its next rows are the
        // client's to keep in step, unless the server went past rows.
        const bool lost = lost_ && scrollable(stmt_);
        int64_t first_row = 0;
        if (!lost && !out_of_reach_ && lead_rows < 2) {
            stmt_->cursor_lead = 0;
            stmt_->lead_flag = 0;
        } else if (stmt_->cursor_name_read && scrollable(stmt_) && (!lost || number_of(0, &first_row))) {
            // Positioned statements name the client's current row: it goes
            // back to the rowset's first row.
            const int32_t code =
                lost ? client_.fetch_position(stmt_, static_cast<int32_t>(first_row), ODBC_FETCH_ABSOLUTE, 1)
                     : client_.fetch_position(stmt_, clamp32(1 - static_cast<int64_t>(lead_rows)),
                                              ODBC_FETCH_RELATIVE, 1);
            if (code == kRowChanged) put_status(0, SQL_ROW_UPDATED);
            else if (code == kRowGone) put_status(0, SQL_ROW_DELETED);
            stmt_->cursor_lead = 0;
            stmt_->lead_flag = (code < 0 && code != kRowGone) || code == kNotFound ? kLeadLost : 0;
        } else if (lost || out_of_reach_) {
            // The next move is made by number (or there is none).
            stmt_->cursor_lead = 0;
            stmt_->lead_flag = out_of_reach_ ? ODBC_LEAD_OUT_OF_REACH : kLeadLost;
        } else {
            stmt_->cursor_lead = static_cast<uint16_t>(lead_rows - 1);
            stmt_->lead_flag = kLeadOn;
        }
        // A result of known size counts rows from the start.
        if (stmt_->rowset_position < 0 && stmt_->result_rows >= 0)
            stmt_->rowset_position = clamp32(int64_t{stmt_->result_rows} + 1 + stmt_->rowset_position);
    }
    if (warn_start_ && done_ > 0) (void)odbc_diag_post_state(stmt_, ODBC_01S06);
    odbc_get_data_reset(stmt_);
    ard_of(stmt_)->operation_end_row = 0;
}

SQLRETURN c_fetch::run(SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rows_fetched) {
    // While the call runs, the statuses written are bounded by this rowset.
    stmt_->rows_fetched = static_cast<uint16_t>(rows_);
    // Whatever a positioned operation left in the column set, the rows
    // placed from here on are this fetch's.
    stmt_->stmt_flags &= static_cast<uint8_t>(~ODBC_STMT_ROWSET_STALE);
    if (rows_fetched != nullptr) *rows_fetched = 0;
    if (status_ != nullptr)
        for (SQLULEN r = 0; r < rows_; ++r) status_[r] = SQL_ROW_NOROW;
    const auto leave = [&](SQLRETURN rc) {
        stmt_->rows_fetched = 0;
        return rc;
    };
    if (stmt_->state < ODBC_STMT_EXECUTED) return leave(refuse(ODBC_HY010));
    if (stmt_->result_state != ODBC_RESULT_OPEN) return leave(refuse(ODBC_24000));
    if (stmt_->cursor_code == ODBC_CURSOR_CODE_DYNAMIC && bookmarks_on(stmt_)) return leave(refuse(ODBC_HYC00));
    // A forward-only cursor whose place is lost has no row it can go on from.
    if (stmt_->lead_flag == ODBC_LEAD_OUT_OF_REACH) return leave(refuse(ODBC_24000));
    const bool known = (orientation >= SQL_FETCH_NEXT && orientation <= SQL_FETCH_RELATIVE) ||
                       orientation == SQL_FETCH_BOOKMARK;
    if (!known || (stmt_->cursor_code == ODBC_CURSOR_CODE_FORWARD && orientation != SQL_FETCH_NEXT))
        return leave(refuse(ODBC_HY106));
    if (orientation == SQL_FETCH_BOOKMARK && caller_ != ODBC_FETCH_CALLER_EXTENDED &&
        odbc_attr_value(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR) == 0)
        return leave(refuse(ODBC_HY111));
    retrieve_ = retrieval_on(stmt_);
    if (!orient(orientation, offset)) {
        // The row limit ended it: no request.
        no_data();
        odbc_get_data_reset(stmt_);
        return leave(stmt_->return_code);
    }
    if (orientation == SQL_FETCH_LAST && (dbc_->driver_options & kOptionDelphi) != 0 &&
        (dbc_->flags & kServerBookmarks) == 0 && bookmarks_on(stmt_) && !step_to_last())
        return leave(stmt_->return_code);
    const SQLULEN held = client_.prepare_columns(stmt_, rows_);
    if (held == 0) {
        // The allocator has posted why; the fetch says it could not start.
        if (stmt_->diag.count == 0) (void)odbc_diag_post_state(stmt_, ODBC_HY001);
        stmt_->return_code = SQL_ERROR;
        return leave(SQL_ERROR);
    }
    block_ = std::min(rows_, held);
    stmt_->last_rowset_size = static_cast<uint16_t>(rows_);
    arithmetic();
    const SQLULEN most = odbc_attr_value(stmt_, SQL_ATTR_MAX_ROWS);
    if (most != 0 && stmt_->rowset_position > 0 && static_cast<SQLULEN>(stmt_->rowset_position) > most) {
        // The rowset begins after the row limit: nothing there to ask for.
        (void)past_limit(most);
        no_data();
        odbc_get_data_reset(stmt_);
        return leave(stmt_->return_code);
    }
    if (no_request_) no_data_ = true;
    else fetch_blocks();
    after();
    if (rows_fetched != nullptr) *rows_fetched = done_;
    return stmt_->return_code;
}

}  // namespace

const odbc_fetch_client odbc_fetch_server = {
    server_fetch_rows,  odbc_req_fetch_position,        odbc_req_get_data,  server_prepare_columns,
    server_convert_row, odbc_column_set_mark_unwritten, server_unwritten_column, server_no_values,
};

// ---- Row statuses and bookmarks ----

void odbc_set_row_status(odbc_stmt* stmt, SQLULEN row, SQLUSMALLINT status) {
    // SQLExtendedFetch's array while that function is in use (its rows
    // only), else the IRD's (the rowset's rows).
    if (stmt->fetch_kind & ODBC_FETCH_KIND_EXTENDED) {
        if (stmt->extended_status != nullptr && row < stmt->rows_fetched) stmt->extended_status[row] = status;
        return;
    }
    odbc_desc* ird = ird_of(stmt);
    const odbc_desc* ard = ard_of(stmt);
    if (ird == nullptr || ird->array_status == nullptr) return;
    if (ard != nullptr && row >= std::max<SQLULEN>(ard->array_size, 1)) return;
    ird->array_status[row] = status;
}

int64_t odbc_row_bookmark(const odbc_stmt* stmt, SQLULEN row) {
    return static_cast<int64_t>(stmt->rowset_position) + static_cast<int64_t>(row);
}

namespace {

// ARD record 0 when it is bound to a buffer and bookmarks are on, else null.
odbc_desc_record* bound_bookmark(odbc_stmt* stmt) {
    odbc_desc* ard = ard_of(stmt);
    odbc_desc_record* mark = ard != nullptr ? odbc_desc_record_at(ard, 0) : nullptr;
    if (mark == nullptr || (mark->flags & ODBC_REC_BOUND) == 0 || mark->data == nullptr || !bookmarks_on(stmt))
        return nullptr;
    return mark;
}

// A bound bookmark's element: 4 bytes, or 8 for unixODBC's 64-bit
// bookmark; a variable-length bookmark (binary) holds what its buffer holds
// of the 4.
struct BookmarkElement {
    SQLLEN width, room, stride;
};

BookmarkElement bookmark_element(const odbc_desc_record* mark, SQLINTEGER bind_type) {
    const bool wide = mark->concise_type == SQL_C_UBIGINT || mark->concise_type == SQL_C_SBIGINT;
    const bool binary = mark->concise_type == SQL_C_BINARY;
    const SQLLEN width = wide ? 8 : 4;
    const SQLLEN room = binary ? std::clamp<SQLLEN>(mark->octet_length, 0, 4) : width;
    const SQLLEN stride = bind_type > 0 ? bind_type : binary ? std::max<SQLLEN>(mark->octet_length, 1) : width;
    return {width, room, stride};
}

}  // namespace

SQLULEN odbc_current_rowset_row(const odbc_stmt* stmt) { return stmt->lead_flag ? 0 : stmt->cursor_lead; }

SQLULEN odbc_current_row_number(const odbc_stmt* stmt) {
    if (stmt->state != ODBC_STMT_POSITIONED) return 0;
    const int64_t row = odbc_row_bookmark(stmt, odbc_current_rowset_row(stmt));
    return row >= 1 ? static_cast<SQLULEN>(row) : 0;
}

SQLULEN odbc_current_bookmark(odbc_stmt* stmt) {
    const odbc_desc_record* mark = bound_bookmark(stmt);
    if (mark == nullptr || (dbc_of(stmt)->flags & kServerBookmarks) == 0 || stmt->state != ODBC_STMT_POSITIONED)
        return odbc_current_row_number(stmt);
    // What the fetch wrote for the row (the server's bookmark), read back
    // as the 32-bit value it is.
    const odbc_desc* ard = ard_of(stmt);
    const BookmarkElement e = bookmark_element(mark, ard->bind_type);
    const auto* source = static_cast<const uint8_t*>(
        odbc_bound_address(mark->data, static_cast<size_t>(e.stride), odbc_current_rowset_row(stmt),
                           static_cast<SQLULEN>(ard->bind_type), ard->bind_offset));
    uint32_t value = 0;
    for (SQLLEN i = 0; i < std::min<SQLLEN>(e.room, 4); ++i) value |= uint32_t{source[i]} << (8 * i);
    return value;
}

void odbc_write_bookmarks(odbc_stmt* stmt, SQLINTEGER bind_type, SQLULEN first_row, SQLULEN end_row,
                          bool insert_mode) {
    odbc_desc_record* mark = bound_bookmark(stmt);
    if (mark == nullptr) return;
    const odbc_desc* ard = ard_of(stmt);
    const auto [width, room, stride] = bookmark_element(mark, bind_type);
    const odbc_dbc* dbc = dbc_of(stmt);
    const bool from_server = (dbc->flags & kServerBookmarks) != 0 &&
                             (stmt->cursor_code == ODBC_CURSOR_CODE_KEYSET ||
                              stmt->cursor_code == ODBC_CURSOR_CODE_STATIC);
    auto* entry = static_cast<a_cmdseq_bind_entry*>(mark->rowset_entry);
    for (SQLULEN row = first_row; row < end_row; ++row) {
        uint64_t value = 0;
        if (insert_mode) {
            value = stmt->insert_position;
            if (stmt->insert_position != 0) ++stmt->insert_position;
        } else if (from_server) {
            // The server's 4-byte bookmark as the client placed it.
            uint32_t delivered = 0;
            const a_cmdseq_bind_row* placed = entry != nullptr && row < odbc_column_set_rows(stmt)
                                                  ? entry->row(static_cast<uint16_t>(row))
                                                  : nullptr;
            if (placed != nullptr && placed->data != nullptr) memcpy(&delivered, placed->data, sizeof delivered);
            value = delivered;
        } else {
            value = static_cast<uint64_t>(odbc_row_bookmark(stmt, row));
        }
        auto* target = static_cast<uint8_t*>(odbc_bound_address(mark->data, static_cast<size_t>(stride), row,
                                                                 static_cast<SQLULEN>(bind_type), ard->bind_offset));
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        if (room > 0) memmove(target, bytes, static_cast<size_t>(room));
        SQLLEN* indicator = mark->indicator != nullptr ? mark->indicator : mark->octet_length_ptr;
        if (indicator != nullptr) {
            odbc_store_length(
                odbc_bound_address(indicator, sizeof(SQLLEN), row, static_cast<SQLULEN>(bind_type), ard->bind_offset),
                width);
        }
    }
}

// ---- The engine ----

void odbc_fetch_reset(odbc_stmt* stmt, int32_t result_rows) {
    stmt->rowset_position = 0;
    stmt->cursor_lead = 0;
    stmt->lead_flag = 0;
    stmt->rows_fetched = 0;
    stmt->last_rowset_size = 0;
    stmt->result_rows = result_rows;
    stmt->fetch_kind = 0;
    stmt->extended_status = nullptr;
    odbc_get_data_reset(stmt);
}

SQLRETURN odbc_fetch_rowset_with(const odbc_fetch_client& client, odbc_stmt* stmt, SQLSMALLINT orientation,
                                 SQLLEN offset, SQLULEN* rows_fetched, SQLUSMALLINT* status, SQLULEN rowset_size,
                                 int caller) {
    const SQLULEN rows = std::clamp<SQLULEN>(rowset_size, 1, kMostRows);
    c_fetch fetch(client, stmt, status, rows, caller);
    return fetch.run(orientation, offset, rows_fetched);
}

SQLRETURN odbc_fetch_rowset(odbc_stmt* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN* rows_fetched,
                            SQLUSMALLINT* status, SQLULEN rowset_size, int caller) {
    return odbc_fetch_rowset_with(odbc_fetch_server, stmt, orientation, offset, rows_fetched, status, rowset_size,
                                  caller);
}

// ---- Exports ----

namespace {

// The generation check of the three entry points: SQLExtendedFetch is not
// mixed with SQLFetch and SQLFetchScroll on one cursor.
bool other_generation(const odbc_stmt* stmt, uint8_t kind) {
    const uint8_t other = kind == ODBC_FETCH_KIND_EXTENDED ? ODBC_FETCH_KIND_FETCH | ODBC_FETCH_KIND_SCROLL
                                                           : ODBC_FETCH_KIND_EXTENDED;
    return (stmt->fetch_kind & other) != 0;
}

}  // namespace

SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (other_generation(stmt, ODBC_FETCH_KIND_FETCH)) return odbc_diag_post_state(stmt, ODBC_HY010);
    stmt->fetch_kind |= ODBC_FETCH_KIND_FETCH;
    // A fetch lets SQLSetPos work again after SQLBulkOperations.
    stmt->stmt_flags &= static_cast<uint8_t>(~ODBC_STMT_BULK_DONE);
    odbc_desc* ird = ird_of(stmt);
    const SQLULEN rows = odbc_env_odbc_version(stmt) == SQL_OV_ODBC2 ? 1 : ard_of(stmt)->array_size;
    return odbc_fetch_rowset(stmt, SQL_FETCH_NEXT, 0, ird->rows_processed, ird->array_status, rows,
                             ODBC_FETCH_CALLER_FETCH);
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation, SQLLEN FetchOffset) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (other_generation(stmt, ODBC_FETCH_KIND_SCROLL)) return odbc_diag_post_state(stmt, ODBC_HY010);
    stmt->fetch_kind |= ODBC_FETCH_KIND_SCROLL;
    // A fetch lets SQLSetPos work again after SQLBulkOperations.
    stmt->stmt_flags &= static_cast<uint8_t>(~ODBC_STMT_BULK_DONE);
    odbc_desc* ird = ird_of(stmt);
    return odbc_fetch_rowset(stmt, FetchOrientation, FetchOffset, ird->rows_processed, ird->array_status,
                             ard_of(stmt)->array_size, ODBC_FETCH_CALLER_SCROLL);
}

SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation, SQLLEN FetchOffset,
                                   SQLULEN* RowCountPtr, SQLUSMALLINT* RowStatusArray) {
    odbc_stmt_call call(StatementHandle);
    if (call.result() != SQL_SUCCESS) return call.result();
    odbc_stmt* stmt = call.stmt();
    if (other_generation(stmt, ODBC_FETCH_KIND_EXTENDED)) return odbc_diag_post_state(stmt, ODBC_HY010);
    stmt->fetch_kind |= ODBC_FETCH_KIND_EXTENDED;
    stmt->extended_status = RowStatusArray;
    return odbc_fetch_rowset(stmt, static_cast<SQLSMALLINT>(FetchOrientation), FetchOffset, RowCountPtr,
                             RowStatusArray, ard_of(stmt)->array_size, ODBC_FETCH_CALLER_EXTENDED);
}
