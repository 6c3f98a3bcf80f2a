// The one reader of a reply's row lists: a fetch's own rows and a
// prefetch's, whether their values go into the caller's array, into the
// cursor's row cache or nowhere. It holds the rules for what may follow
// what in a list; its callers differ only in where the values go and in
// what each kind of row means to them.
//
// A row is its values, one per column the server was asked to send, then a
// row-end item, which may announce a status record. In place of the values
// (or among them, or after them) a record may say what became of the row:
// - a row error (-197: the row is gone since the cursor read it): no row,
//   and the list goes on;
// - "row not found" (or the end mark of a prefetch): the rows ended there,
//   and the list's end item must follow;
// - a warning after all the values: the row, with its warning;
// - anything else (an error, a warning or no reason in place of values,
//   values cut short, an error after them): the row did not come whole.
//   The rest of the list is read past, so the reply's header is read where
//   it lies.
// A list that ends inside a row, a value of a column not asked for, and a
// row without its row-end item are out of form: a protocol error.
#pragma once
#include <cstdint>

#include "cmdseq/cs_reply_item.h"

struct a_cmdseq_status;
struct a_cmdseq_cursor;
struct a_cmdseq_column;
struct a_cmdseq_bind_set;
class a_cmdseq_conn;

enum class cs_row_kind : uint8_t {
    end,     // the list's end item: no row
    row,     // every value and the row end (perhaps with a warning record)
    gone,    // a row error: nothing of the row is kept; the list goes on
    last,    // the rows ended here; the list's end item was read after it
    failed,  // the row did not come whole; the rest of the list was read past
};

struct a_cs_list_row {
    cs_row_kind kind = cs_row_kind::end;
    a_cs_error_record record;  // the row's status record (code 0: none)
    int values = 0;            // row: the worst request status its values gave (0, 4 or 5)
    bool passed = false;       // failed: rows were among what was read past
};

// Where the values of one row go. value() takes the value item `it`
// (already read) of `column` and returns a request status; discard()
// gives back what was kept of a row that did not come whole.
class cs_row_sink {
public:
    virtual int value(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_column& column,
                      const a_cs_reply_item& it) = 0;
    virtual void discard() {}

protected:
    ~cs_row_sink() = default;
};

// The values of a row read past.
class cs_skip_sink final : public cs_row_sink {
public:
    int value(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_column& column,
              const a_cs_reply_item& it) override;
};

// The values of a row into array row `row` of the output variables (the
// variable bound to each column; a column without one is read past).
class cs_array_sink final : public cs_row_sink {
public:
    cs_array_sink(a_cmdseq_bind_set* output, uint16_t row) : output_(output), row_(row) {}
    int value(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_column& column,
              const a_cs_reply_item& it) override;

private:
    a_cmdseq_bind_set* output_;
    uint16_t row_;
};

// Reads one row of a list whose rows carry a value for each column in use
// with a prefetch index (in column order); with `any_count`, every item up
// to the row end is a value (a reply to a fetch that described nothing).
// A request status: 0 with *out telling the row, or the failure (the row's
// values given back to the sink first).
[[nodiscard]] int i_cs_ReadListRow(a_cmdseq_conn* conn, a_cmdseq_status* status, const a_cmdseq_cursor* cursor,
                                   cs_row_sink* sink, bool any_count, a_cs_list_row* out);

// The rest of a list read past; *passed when a row was among it.
[[nodiscard]] int i_cs_ReadPastRows(a_cmdseq_conn* conn, a_cmdseq_status* status, bool* passed);

// After a row that ended the rows: the list's end item must follow.
[[nodiscard]] int i_cs_ExpectListEnd(a_cmdseq_conn* conn, a_cmdseq_status* status);
