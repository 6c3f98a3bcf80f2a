// Fetch, prefetch and get data on the stand-in's cursors (engine_fetch.h).
// A reply holds one part per operation of the message, each a row list (or
// a value list) closed by an end item, then a header and numbered values:
// the fetch's part first, then the prefetch's. Rows are read from SQLite
// into the cursor's kept rows only as far as a request needs them.
#include "outside/engine/engine_fetch.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "outside/engine/engine_answer.h"
#include "outside/engine/engine_choices.h"
#include "outside/engine/engine_cmdseq.h"
#include "outside/engine/engine_cursor_internal.h"
#include "outside/engine/engine_decimal.h"
#include "outside/engine/engine_handlers.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_result_types.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "utils/ut_str.h"

namespace {

using namespace engine_cursor_parts;
using namespace engine_sql_parts;

// The sizes are the sums of the fields engine_fetch_decode reads: a fetch is 4 + 4 + 2 + 2 = 12
// bytes, a get data 4 + 4 + 2 = 10. Of the prefetch's 16 bytes only the first 14 are read.
constexpr size_t kFetchItemSize = 12;
constexpr size_t kPrefetchItemSize = 16;
constexpr size_t kGetDataItemSize = 10;
constexpr uint16_t kFlagAbsolute = 0x0001;
constexpr uint16_t kFlagBookmark = 0x0004;
constexpr uint16_t kFlagLock = 0x0008;
constexpr int32_t kNotFound = 100;
constexpr int32_t kEndMark = 0x80000;
// The slots number the values behind a reply's header. Each part fills a slots array and a values
// array side by side, so the two must keep the same order.
constexpr uint8_t kSlotCount = 1;
constexpr uint8_t kSlotLength = 2;
constexpr uint8_t kSlotPosition = 5;
constexpr uint8_t kSlotNoPrefetch = 21;

bool cursor_open_error(a_error* e) {
    set_error(e, -180, "24501", "Cursor not open");
    return false;
}

// The rows of the result set once every row is read.
int64_t known_rows(c_cursor* c) { return static_cast<int64_t>(c->rows); }

// Whether row `row` (from 1) exists, reading up to it.
bool row_exists(c_cursor* c, int64_t row, a_error* e) {
    if (row < 1) return false;
    // False has two meanings here: the row is not there, or reading failed and `e` is set. Callers
    // look at e.code before they take false for a missing row.
    if (!fill(c, static_cast<size_t>(row), e)) return false;
    // A row a forward-only cursor let go of is no longer there to send.
    return c->kept(static_cast<size_t>(row - 1));
}

void not_found_row(c_out* out) { row_end_record(out, kNotFound, "02000", "Row not found"); }

// The rows of the result strictly between two positions, as a server that
// steps from one to the other reads them.
uint64_t passed_over(const c_cursor* c, int64_t from, int64_t to) {
    // Both ends are left out and the direction does not matter: from 2 to 6, or from 6 to 2, gives
    // lo = 3 and hi = 5, so 3 rows. Neighbours or equal positions give hi < lo and count 0. The
    // clamps keep positions before the first row or past the rows read from adding to the count.
    int64_t lo = (from < to ? from : to) + 1;
    int64_t hi = (from < to ? to : from) - 1;
    if (lo < 1) lo = 1;
    if (hi > static_cast<int64_t>(c->rows)) hi = static_cast<int64_t>(c->rows);
    return hi >= lo ? static_cast<uint64_t>(hi - lo + 1) : 0;
}

// A row of a keyset-driven cursor as it goes: `found` as the table has it,
// or a changed row as a row error when the connection's choices say so.
int32_t as_sent(const a_engine_choices& choices, const c_cursor* c, int64_t row, int32_t found) {
    // Only a keyset-driven cursor can have a changed row turned into a row error; for other kinds,
    // and for results other than kRowChanged, `found` passes through as it is.
    const bool fails = found == kRowChanged && c->kind == e_kind::keyset && engine_changed_row_fails(choices, c->handle, row);
    return fails ? kRowChangedGone : found;
}

// The row end of a row that goes as a row error: gone from its table or
// changed there, or failing as a fault switch asks.
void row_error(c_out* out, int32_t found, bool fault) {
    // A fault keeps its own code in the row end. Without a fault a changed row goes out under the
    // same code and state as a deleted one, and only the text tells them apart.
    if (fault) row_end_record(out, found, found == kRowDeleted ? "24W02" : "WW000", "Row failed");
    else if (found == kRowDeleted) row_end_record(out, kRowDeleted, "24W02", "Row deleted since it was read");
    else row_end_record(out, kRowDeleted, "24W02", "Row changed since it was read");
}

// Serves one decoded message: the constructor sets up the reply writer, run() lets each operation
// present append its part, and the destructor frees the writer. The request and its command are
// held by reference, so they must outlive the object.
class c_fetch_request {
public:
    c_fetch_request(const a_engine_request& r, c_engine_reply* reply) : r_(r), f_(r.cmd.fetch), reply_(reply) {
        const a_engine_fetch_faults& faults = r.config->fetch;
        settings_ = new a_engine_op_settings;
        // One limit holds for the whole reply, chosen by the first kind that matches: a message
        // with a fetch and a prefetch takes the fetch's limit, a prefetch alone its own. -1 is no
        // limit.
        settings_->close_after = f_.has_get_data   ? faults.cut_get_data
                                 : f_.has_fetch    ? faults.cut_fetch
                                 : f_.has_prefetch ? faults.cut_prefetch
                                                   : -1;
        settings_->delay_ms = f_.has_get_data ? faults.delay_get_data_ms : f_.has_fetch ? faults.delay_fetch_ms : 0;
        // A cut of the prefetch part counts the fetch's items too.
        answer_ = new c_engine_answer(settings_, &r.config->ops[kOpIdEnd], 0);
        out_ = new c_out(answer_);
    }
    // Freed in the reverse order of creation, because out_ writes through answer_ and answer_ was
    // given settings_. The reply and the session state in s_ are not owned here.
    ~c_fetch_request() {
        delete out_;
        delete answer_;
        delete settings_;
    }
    c_fetch_request(const c_fetch_request&) = delete;
    c_fetch_request& operator=(const c_fetch_request&) = delete;

    bool run() {
        a_error e;
        // The error of sql_of is dropped on purpose: with s_ null, named() gives every part
        // "Cursor not open", so the client still gets a complete part for each operation.
        s_ = sql_of(r_.conn, &e);
        // Descriptions are taken before any row is written, so that the fetch of this same message
        // already sends its rows in the new forms.
        if (f_.has_columns && s_ != nullptr) take_descriptions();
        if (f_.has_fetch) fetch();
        if (f_.has_prefetch) prefetch();
        if (f_.has_get_data) get_data();
        const bool ok = out_->ok() && answer_->finish(false, reply_);
        // A cursor the server closes at the end goes once its reply is built.
        if (close_after_ != 0 && s_ != nullptr) {
            // Closing any earlier, inside fetch(), would make a prefetch in the same message
            // answer -180, since it looks the cursor up again by its handle.
            c_cursor* c = find(s_, close_after_);
            if (c != nullptr) {
                r_.log->line(r_.who, "close cursor=%u by=end", c->handle);
                close_cursor(s_, c);
            }
        }
        return ok;
    }

private:
    const a_engine_fetch_faults& faults() const { return r_.config->fetch; }

    // Returns null with -180 in `e` when there is no session state or no such cursor. The parts
    // then skip their work but still write their end item, header and values.
    c_cursor* named(uint32_t handle, a_error* e) {
        c_cursor* c = s_ != nullptr ? find(s_, handle) : nullptr;
        if (c == nullptr) cursor_open_error(e);
        return c;
    }

    void take_descriptions() {
        c_cursor* c = find(s_, f_.columns_handle);
        if (c != nullptr) engine_cursor_parts::take_descriptions(c, *r_.message, f_.descs_at);
    }

    // A fault row: its code in place of its values. True when the rows go
    // on after it.
    bool fault_row(c_cursor* c, int64_t row, int32_t* code) {
        *code = 0;
        // Rows count from 1, so a code_row of 0 means the fault is off. A zero *code likewise
        // means no fault, which is why engine_fetch_fault refuses a code of 0.
        if (faults().code_row == 0 || row != faults().code_row) return true;
        *code = faults().code_row_code;
        (void)c;
        return false;
    }

    // Works out the target row, sends up to the wanted number of rows from there, then settles the
    // position and the point where a prefetch goes on. An error skips or ends the rows, but the
    // closing items after the branches are written in every case.
    void fetch() {
        a_error e;
        c_cursor* c = named(f_.handle, &e);
        uint32_t delivered = 0;
        uint64_t work = 0;
        int64_t beyond = 0;
        bool ended = false;
        if (c != nullptr && c->deferred_failure) {
            // Cleared at once so that the failure is reported by one fetch only. This fetch sends
            // no rows and does not apply its offset, so the cursor stays where it is.
            c->deferred_failure = false;
            c->notice_base = c->position;
            set_error(&e, -853, "WW000", "An error was reported at the end of a prefetch");
        } else if (c != nullptr && c->kind == e_kind::forward && ((f_.flags & kFlagAbsolute) || f_.offset < 0)) {
            c->notice_base = c->position;
            set_error(&e, -668, "24W03", "Cursor is forward-only");
            r_.log->line(r_.who, "fetch cursor=%u offset=%d flags=0x%04x refused forward-only", c->handle, f_.offset,
                         f_.flags);
        } else if (c != nullptr) {
            ++c->fetches;
            const size_t read_before = c->rows;
            // The notices in front of this fetch have moved the position.
            c->notice_base = c->position;
            // Kept because c->position is overwritten further down, while passed_over still needs
            // the starting point.
            const int64_t from = c->position;
            // A bookmark is the row's number: absolute.
            int64_t target;
            if (f_.flags & kFlagAbsolute) {
                if (f_.offset > 0) {
                    target = f_.offset;
                } else if (f_.offset < 0) {
                    (void)fill(c, SIZE_MAX, &e);
                    // Counting from the end needs the full row count, hence the fill up to
                    // SIZE_MAX before it. With 10 rows, -1 gives 10, -10 gives 1 and -11 gives 0,
                    // which lies before the first row.
                    target = known_rows(c) + 1 + f_.offset;
                } else {
                    target = 0;
                }
            } else {
                // Relative to the current row: at position 5 an offset of 1 gives row 6, and 0
                // gives row 5 again.
                target = c->position + f_.offset;
            }
            const bool values = f_.rows != 0;
            // A fetch of 0 rows is a move without values. It still visits one row, so that a
            // missing or changed row is noticed.
            const int64_t want = f_.rows == 0 ? 1 : f_.rows;
            int64_t position = target, last_sent = target, error_row = 0;
            // The cursor is left before the first row, at position 0, so a following relative
            // fetch of 1 finds row 1. A target of 0 gives `beyond` -1, a target of -2 gives -3.
            if (target < 1) {
                not_found_row(out_);
                ended = true;
                position = last_sent = 0;
                // Before the start the offset left is negative: the rows by
                // which the target lies before the first row.
                beyond = target - 1;
            }
            for (int64_t k = 0; !ended && k < want && e.code == 0; ++k) {
                const int64_t row = target + k;
                const bool exists = row_exists(c, row, &e);
                if (e.code != 0) break;
                int32_t code = 0;
                const bool goes_on = fault_row(c, row, &code);
                // A fault code of 100 ends the rows just as a missing row does, although the row
                // exists; the position then stays on that row instead of going behind the last
                // one.
                if (!exists || code == kNotFound) {
                    not_found_row(out_);
                    ended = true;
                    position = last_sent = exists ? row : known_rows(c) + 1;
                    // Only a fetch whose first row is missing reports a distance. With 10 rows and
                    // a target of 14, the position becomes 11 and `beyond` 3; a target of 11 gives
                    // 0. A fetch that starts on row 9 and runs out keeps 0.
                    if (k == 0) beyond = row - position;
                    break;
                }
                // Set before the row is checked, so a row that fails counts as sent and a prefetch
                // will go on behind it.
                last_sent = row;
                ++work;
                // A keyset-driven cursor reads each row it sends again from
                // its table.
                if (goes_on && c->kind == e_kind::keyset) ++work;
                // A move alone (no values) is the one a positioned change
                // makes first: it compares, the values sent stay as they were.
                const int32_t found = !goes_on ? code
                                      : as_sent(r_.conn->choices, c, row, values ? reread_row(c, row) : check_row(c, row));
                // These two results still carry the row itself; anything else sends a row end in
                // its place.
                if (found != kRowSame && found != kRowChanged) {
                    row_error(out_, found, !goes_on);
                    // Only the first failing row is remembered, as it decides the position below.
                    if (error_row == 0) error_row = row;
                    // The rows go on after a row error; another code ends them.
                    if (found != kRowDeleted && found != kRowChangedGone) break;
                    continue;
                }
                put_row(out_, c, row, values, found);
                ++delivered;
                // A row changed since it was read ends the rows sent, so the
                // client can mark it.
                if (found == kRowChanged) break;
            }
            // With rows 4 to 6 wanted and row 5 deleted, the position becomes 5 while last_sent is
            // 6: a relative fetch of 1 then asks for row 6, and a prefetch goes on from row 7.
            if (!ended) position = error_row != 0 ? error_row : last_sent;
            // Rows stepped over and rows newly read from SQLite are added to the rows visited in
            // the loop, so a long jump reports more work than a step to the next row.
            work += passed_over(c, from, target) + (c->rows - read_before);
            c->position = c->notice_base = position;
            // The start for the next prefetch is set anew by each fetch that gets this far, also
            // to a lower row, so that after a move back the prefetch follows the new place.
            c->ahead = ended ? position : last_sent;
            drop_behind(c);
            if (ended && faults().close_at_end) close_after_ = c->handle;
            r_.log->line(r_.who, "fetch cursor=%u offset=%d rows=%u flags=0x%04x%s%s sent=%u position=%lld", c->handle,
                         f_.offset, f_.rows, f_.flags, (f_.flags & kFlagLock) ? " lock=yes" : "",
                         (f_.flags & kFlagBookmark) ? " bookmark=yes" : "", delivered,
                         static_cast<long long>(c->position));
        }
        out_->item(kItemEnd, nullptr, 0);
        // Rows already sent make the fetch a success even though the list ended early; the row end
        // inside the list tells the client. Only an end without a single delivered row puts 100 in
        // the header, and an earlier error is not overwritten.
        if (e.code == 0 && ended && delivered == 0) set_error(&e, kNotFound, "02000", "Row not found");
        const uint8_t slots[] = {kSlotCount, kSlotPosition};
        // Going through int32_t keeps the sign in the unsigned value: a `beyond` of -1 goes out as
        // 0xFFFFFFFF.
        const uint32_t v[] = {engine_count_value(r_, "fetch", work, delivered),
                              static_cast<uint32_t>(static_cast<int32_t>(beyond))};
        out_->header(&e);
        out_->values(0, 2, slots, v);
    }

    void prefetch() {
        a_error e;
        c_cursor* c = named(f_.prefetch_handle, &e);
        a_prefetch_sent sent;
        if (c != nullptr) {
            // Read before send_prefetch, which moves c->ahead; the log line needs the old value.
            const int64_t start = engine_fetch_next_ahead(c);
            sent = send_prefetch(out_, c, r_.conn->choices, f_.prefetch_rows, &faults(), &e);
            if (faults().prefetch_error != 0) {
                // Leaves a mark on the cursor that the next fetch turns into -853. The rows
                // already written stay in the list, and this error replaces one set before.
                c->deferred_failure = true;
                set_error(&e, faults().prefetch_error, "WW000", "Prefetch failed");
            }
            r_.log->line(r_.who, "prefetch cursor=%u from=%lld rows=%u sent=%u purpose=%u", c->handle,
                         static_cast<long long>(start + 1), f_.prefetch_rows, sent.sent, f_.prefetch_purpose);
        }
        out_->item(kItemEnd, nullptr, 0);
        // Unlike a fetch, a prefetch that met the end says 100 even when it sent rows in front of
        // it.
        if (e.code == 0 && sent.ended) set_error(&e, kNotFound, "02000", "Row not found");
        const uint8_t slots[] = {kSlotCount, kSlotNoPrefetch};
        const uint32_t v[] = {engine_count_value(r_, "prefetch", sent.work, sent.sent), 1};
        out_->header(&e);
        // Both arrays hold two entries, but the second goes out only under the no-prefetch fault.
        out_->values(0, faults().no_prefetch ? 2 : 1, slots, v);
    }

    void get_data() {
        a_error e;
        c_cursor* c = named(f_.handle, &e);
        uint32_t piece = 0, full = 0;
        uint64_t work = 0;
        if (c != nullptr) {
            const int64_t row = c->position;
            const size_t read_before = c->rows;
            const int column = static_cast<int>(f_.data_column) - 1;
            // Position 0, before the first row, and a position behind the last row both come out
            // as false without an error and become "No current row". A read error keeps its own
            // code.
            if (!row_exists(c, row, &e)) {
                if (e.code == 0) set_error(&e, -197, "24W02", "No current row of cursor");
            } else if (column < 0 || column >= c->columns) {
                set_error(&e, -159, "42W13", "Invalid column number");
            } else {
                sqlite3_value* value = cell_value(c, c->cell(static_cast<size_t>(row - 1), column));
                if (value == nullptr) {
                    set_error(&e, -300, "40000", "Out of memory");
                } else {
                    const a_column& form = c->forms[column];
                    const int scale = form.decimal ? form.scale : -1;
                    // With a second description the whole value goes out first in that form,
                    // before the piece.
                    if (f_.second_tag != kItemNoDescription) {
                        if (scale >= 0) put_decimal_value(out_, value, f_.second_tag, f_.second_length, form.scale);
                        else put_value(out_, value, f_.second_tag, f_.second_length);
                    }
                    put_piece(value, scale, &piece, &full, &e);
                }
                // Must stay behind put_piece, which works on pointers into the value's own bytes.
                release_value(c);
            }
            // The test for row >= 1 comes first because row - 1 is turned into an unsigned index,
            // which would wrap for row 0.
            work = (row >= 1 && c->kept(static_cast<size_t>(row - 1)) ? 1 : 0) + (c->rows - read_before);
            r_.log->line(r_.who, "getdata cursor=%u row=%lld column=%u offset=%u piece=%u length=%u", c->handle,
                         static_cast<long long>(row), f_.data_column, f_.data_offset, piece, full);
        }
        out_->item(kItemEnd, nullptr, 0);
        // It read the current row.
        const uint8_t slots[] = {kSlotCount, kSlotLength};
        const uint32_t v[] = {engine_count_value(r_, "getdata", work, piece), full};
        out_->header(&e);
        out_->values(0, 2, slots, v);
    }

    // The piece of a text or binary value at the offset, as long as the
    // variable; other values whole, a decimal at the precision and scale
    // its variable asked for. Past the end: no piece, 100. A value of a
    // decimal column (`scale` not -1) is its text at that scale.
    void put_piece(sqlite3_value* value, int scale, uint32_t* piece, uint32_t* full, a_error* e) {
        // `piece` and `full` keep the caller's 0 on this path and for values sent whole, so the
        // reply reports a length only for text and binary pieces.
        if (sqlite3_value_type(value) == SQLITE_NULL) {
            out_->item(kItemNull, nullptr, 0);
            return;
        }
        const uint8_t tag = f_.value_tag;
        const bool text = tag == 'N' || tag == 'O' || tag == 'X' || tag == 'Y' || tag == 'T';
        const bool binary = tag == '_' || tag == 'L' || tag == 'S';
        if (!text && !binary) {
            if (scale >= 0) put_decimal_value(out_, value, tag, f_.value_length, static_cast<unsigned>(scale));
            else put_value(out_, value, tag, f_.value_length);
            return;
        }
        const void* bytes = nullptr;
        uint32_t n = 0;
        // A double's pieces are those of the text a fetch sends it as.
        char real[40];
        // `digits` and `real` are declared out here, not in the branches that fill them, because
        // `bytes` points into them until the item is written at the end.
        std::string digits;
        if (scale >= 0 && engine_decimal_text(value, static_cast<unsigned>(scale), &digits)) {
            bytes = digits.data();
            n = static_cast<uint32_t>(digits.size());
        } else if (sqlite3_value_type(value) == SQLITE_FLOAT) {
            const double d = sqlite3_value_double(value);
            n = static_cast<uint32_t>(
                engine_real_text(d, reinterpret_cast<const char*>(sqlite3_value_text(value)), real, sizeof real));
            bytes = real;
        } else {
            // A text cell's bytes as they are: asking for text would make SQLite
            // copy the whole value to terminate it, once for every piece.
            bytes = text && sqlite3_value_type(value) != SQLITE_TEXT
                        ? static_cast<const void*>(sqlite3_value_text(value))
                        : sqlite3_value_blob(value);
            // SQLite returns a null pointer for a zero-length blob; an empty string gives the
            // offset arithmetic below something to point at.
            if (bytes == nullptr) bytes = "";
            // Asked after the text or blob call, because that call may convert the value and the
            // byte count must be that of the converted form.
            n = static_cast<uint32_t>(sqlite3_value_bytes(value));
        }
        *full = n;
        // For 10 bytes, offset 9 is the last that gives a piece and 10 says 100. An empty value is
        // the exception: offset 0 equals its length, yet it gets an empty piece, so it is not
        // taken for the end. `full` is already set, so the reply carries the length here too.
        if (f_.data_offset > n || (f_.data_offset == n && n != 0)) {
            set_error(e, kNotFound, "02000", "Row not found");
            return;
        }
        uint32_t length = n - f_.data_offset;
        // A piece the value goes on after carries what is left in front.
        if (f_.value_length != 0 && length > f_.value_length) {
            out_->u32(kItemFullLength, length);
            length = f_.value_length;
        }
        *piece = length;
        out_->item(engine_value_tag(tag), static_cast<const uint8_t*>(bytes) + f_.data_offset, length);
    }

    const a_engine_request& r_;
    const a_engine_fetch_cmd& f_;
    c_engine_reply* reply_;
    a_engine_op_settings* settings_ = nullptr;
    c_engine_answer* answer_ = nullptr;
    c_out* out_ = nullptr;
    a_engine_sql* s_ = nullptr;
    // 0 means no cursor is to be closed; run() acts on it once the reply is finished.
    uint32_t close_after_ = 0;
};

bool parse_number(const char* text, int64_t min, int64_t max, int64_t* out) {
    return engine_parse_int(text, min, max, out);
}

}  // namespace

// The larger of the two keeps a prefetch from sending the current row again when the position has
// moved past the last row sent: with position 7 and ahead 5 it starts with row 8.
int64_t engine_fetch_next_ahead(const c_cursor* c) { return c->ahead > c->position ? c->ahead : c->position; }

int64_t engine_fetch_clamp(c_cursor* c, int64_t position) {
    if (position < 0) return 0;
    a_error ignored;
    (void)fill(c, static_cast<size_t>(position), &ignored);
    // The furthest place allowed is just behind the last row: with 10 rows, 25 becomes 11. The
    // limit counts only once the result is completely read; if reading failed, the position comes
    // back unchanged.
    const int64_t after = static_cast<int64_t>(c->rows) + 1;
    return c->complete && position > after ? after : position;
}

namespace engine_cursor_parts {

// Moves c->ahead only and leaves c->position alone, since the client has not asked for these rows
// yet. `faults` may be null, which turns both row faults off.
a_prefetch_sent send_prefetch(c_out* out, c_cursor* c, const a_engine_choices& choices, uint32_t asked,
                              const a_engine_fetch_faults* faults, a_error* e) {
    a_prefetch_sent r;
    const uint32_t rows = engine_prefetch_rows(choices, &c->draw, asked);
    const size_t read_before = c->rows;
    const int64_t start = engine_fetch_next_ahead(c);
    int64_t last = start;
    for (uint32_t k = 0; k < rows && e->code == 0; ++k) {
        const int64_t row = start + 1 + k;
        const bool exists = row_exists(c, row, e);
        if (e->code != 0) break;
        const int32_t fault = faults != nullptr && faults->code_row == row ? faults->code_row_code : 0;
        // Tested before the code fault, so when both name the same row the end mark wins. A row
        // that does not exist gets the ordinary row end instead.
        if (exists && faults != nullptr && faults->end_mark_row == row) {
            row_end_record(out, kEndMark, "02000", "Rows ended");
            r.ended = true;
            last = known_rows(c) + 1;
            break;
        }
        if (!exists || fault == kNotFound) {
            not_found_row(out);
            r.ended = true;
            // With 10 rows, `ahead` becomes 11. Another prefetch then looks for row 12, finds
            // nothing and sets 11 again, so repeating it does not drift further.
            last = exists ? row : known_rows(c) + 1;
            break;
        }
        last = row;
        // Counted before the row is checked, so rows that fail are included here, while a fetch's
        // `delivered` leaves them out.
        ++r.sent;
        ++r.work;
        if (fault == 0 && c->kind == e_kind::keyset) ++r.work;
        const int32_t found = fault != 0 ? fault : as_sent(choices, c, row, reread_row(c, row));
        if (found != kRowSame && found != kRowChanged) {
            row_error(out, found, fault != 0);
            // The list goes on after a row error, as in a fetch's own;
            // another code ends it.
            if (found != kRowDeleted && found != kRowChangedGone) break;
            continue;
        }
        // Prefetched rows always carry values, hence reread_row above and not check_row. A changed
        // row does not end this list as it does in a fetch.
        put_row(out, c, row, true, found);
    }
    c->ahead = last;
    r.work += c->rows - read_before;
    return r;
}

}  // namespace engine_cursor_parts

bool engine_fetch_fault(a_engine_fetch_faults* faults, const char* setting, char* error, size_t error_size) {
    const char* eq = strchr(setting, '=');
    const size_t key = eq != nullptr ? static_cast<size_t>(eq - setting) : strlen(setting);
    const char* value = eq != nullptr ? eq + 1 : "";
    // Length and characters must both match, so a name that is only the beginning of another is
    // not mistaken for it.
    auto is = [&](const char* name) { return strlen(name) == key && strncmp(setting, name, key) == 0; };
    int64_t n = 0, m = 0;
    if (is("row")) {
        // row=<k>:<code>
        const char* colon = strchr(value, ':');
        char first[32] = {};
        // The length must stay below the buffer size: the copy adds no terminator and relies on a
        // zero left behind it. "row=3:100" gives code_row 3 and code 100, which makes the rows end
        // at row 3.
        if (colon == nullptr || static_cast<size_t>(colon - value) >= sizeof first) goto bad;
        memcpy(first, value, static_cast<size_t>(colon - value));
        if (!parse_number(first, 1, INT32_MAX, &n) || !parse_number(colon + 1, INT32_MIN, INT32_MAX, &m) || m == 0)
            goto bad;
        faults->code_row = n;
        faults->code_row_code = static_cast<int32_t>(m);
        return true;
    }
    if (is("end-mark")) {
        if (!parse_number(value, 1, INT32_MAX, &n)) goto bad;
        faults->end_mark_row = n;
        return true;
    }
    if (is("no-prefetch")) {
        faults->no_prefetch = true;
        return true;
    }
    if (is("prefetch-error")) {
        // Only negative codes are taken, and 0 stands for no fault in prefetch().
        if (!parse_number(value, INT32_MIN, -1, &n)) goto bad;
        faults->prefetch_error = static_cast<int32_t>(n);
        return true;
    }
    if (is("delay-fetch") || is("delay-getdata")) {
        if (!parse_number(value, 0, 600000, &n)) goto bad;
        (is("delay-fetch") ? faults->delay_fetch_ms : faults->delay_get_data_ms) = static_cast<uint32_t>(n);
        return true;
    }
    if (is("close-at-end")) {
        faults->close_at_end = true;
        return true;
    }
    if (is("cut-fetch") || is("cut-prefetch") || is("cut-getdata")) {
        // 0 is a valid limit here, since "never" is -1.
        if (!parse_number(value, 0, INT32_MAX, &n)) goto bad;
        if (is("cut-fetch")) faults->cut_fetch = n;
        else if (is("cut-prefetch")) faults->cut_prefetch = n;
        else faults->cut_get_data = n;
        return true;
    }
bad:
    ut_snprintf(error, error_size, "bad -zr-fetch-fault %s", setting);
    return false;
}

bool engine_fetch_answers(int tag) {
    return tag == kItemOutputHeader || tag == kOpFetch || tag == kOpPrefetch || tag == kOpGetData;
}

bool engine_fetch_decode(const c_engine_message& message, size_t after, const a_engine_item& op,
                         a_engine_fetch_cmd* out, char* why, size_t why_size) {
    *out = a_engine_fetch_cmd{};
    c_engine_items_after w(message, after, why, why_size);
    a_engine_item item = op;
    if (item.tag == kItemOutputHeader) {
        if (item.is_long || item.length != 6) return w.fail("output description header has %zu bytes", item.length);
        out->has_columns = true;
        out->columns_handle = engine_get_u32le(item.data);
        // Remembers where the column pairs begin. The loop only checks their shape; the cursor
        // takes them in from this position when the request runs.
        out->descs_at = w.at();
        for (;;) {
            if (!w.next(&item)) return w.fail("output descriptions not closed");
            if (item.tag == kItemEnd && item.length == 0) break;
            if (item.tag != kItemOutputColumn || item.is_long || item.length != 2)
                return w.fail("column index expected, tag %u found", item.tag);
            if (!w.next(&item)) return w.fail("column description missing");
            // A negative length means the tag is no description at all; otherwise the item must
            // have exactly the length its tag calls for.
            const int n = engine_desc_data_length(item.tag);
            if (n < 0 || item.is_long || item.length != static_cast<size_t>(n))
                return w.fail("column description expected, tag %u found", item.tag);
        }
        if (!w.next(&item)) return w.fail("fetch missing after the descriptions");
    }
    if (item.tag == kOpFetch) {
        if (item.is_long || item.length != kFetchItemSize) return w.fail("fetch item has %zu bytes", item.length);
        a_engine_reader in(item.data, item.length);
        uint32_t offset = 0;
        in.u32le(&out->handle);
        in.u32le(&offset);
        in.u16le(&out->rows);
        in.u16le(&out->flags);
        // The offset travels as 32 unsigned bits and is signed in meaning: 0xFFFFFFFF becomes -1,
        // one row back or, with the absolute flag, the last row.
        out->offset = static_cast<int32_t>(offset);
        out->has_fetch = true;
        // A fetch may stand alone; if anything follows, it has to be a prefetch, and the block
        // below decodes it.
        if (!w.peek(&item)) return true;
        if (!w.next(&item) || item.tag != kOpPrefetch) return w.fail("prefetch expected, tag %u found", item.tag);
    }
    if (item.tag == kOpPrefetch) {
        if (item.is_long || item.length != kPrefetchItemSize) return w.fail("prefetch item has %zu bytes", item.length);
        a_engine_reader in(item.data, item.length);
        uint32_t spare = 0;
        in.u32le(&out->prefetch_handle);
        in.u32le(&spare);
        in.u16le(&out->prefetch_key);
        in.u16le(&out->prefetch_rows);
        in.u16le(&out->prefetch_purpose);
        out->has_prefetch = true;
        return w.done();
    }
    if (item.tag == kOpGetData && !out->has_fetch) {
        if (item.is_long || item.length != kGetDataItemSize) return w.fail("get data item has %zu bytes", item.length);
        a_engine_reader in(item.data, item.length);
        in.u32le(&out->handle);
        in.u32le(&out->data_offset);
        in.u16le(&out->data_column);
        out->has_get_data = true;
        // Two descriptions follow: the first is the variable the piece goes to and may not be left
        // out, the second may be the "no description" item.
        for (int i = 0; i < 2; ++i) {
            if (!w.next(&item)) return w.fail("get data description missing");
            const int n = engine_desc_data_length(item.tag);
            if (n < 0 || item.is_long || item.length != static_cast<size_t>(n))
                return w.fail("description expected, tag %u found", item.tag);
            if (i == 0 && item.tag == kItemNoDescription) return w.fail("get data without a variable");
            (i == 0 ? out->value_tag : out->second_tag) = item.tag;
            (i == 0 ? out->value_length : out->second_length) = engine_desc_length(item);
        }
        return w.done();
    }
    return w.fail("fetch operation %u", item.tag);
}

// Every error a client can cause is written into the reply, so false does not mean that the fetch
// failed; it says the reply itself could not be built.
bool engine_fetch_handle(const a_engine_request& request, c_engine_reply* reply) {
    auto* run = new c_fetch_request(request, reply);
    const bool ok = run->run();
    delete run;
    return ok;
}
