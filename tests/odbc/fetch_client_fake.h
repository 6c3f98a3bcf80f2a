// A client for the fetch engine and SQLGetData played inside the test: a
// result of n rows with a cursor that moves as the stand-in's does
// (relative, absolute from either end, by bookmark; past either end it
// stops at 0 or n + 1 and tells the offset left, negative before the
// start), rows gone (-197, the rows before them placed), rows changed (104,
// the rows up to them placed), rows that fail with an error (the rows up to
// them counted; the cursor stops there, or goes on to the block's last row
// as behind a damaging link), rows placed without their values, and long
// values read from an offset. It records every request, which result row
// went into which rowset row and which rows were written whole. One fake
// at a time: the engine's client table holds plain functions.
#pragma once
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_status.h"
#include "odbc/odbc_diag.h"
#include "odbc/odbc_fetch.h"

namespace fetch_fake {

struct Call {
    int32_t offset;
    uint32_t options;
    uint32_t count;
    uint32_t first_row;
    bool values;  // a fetch that places rows (not a move only)
};

struct Server {
    int64_t n = 0;
    int64_t position = 0;
    std::set<int64_t> deleted;
    std::set<int64_t> changed;
    std::map<int64_t, int32_t> failing;  // row -> its error
    bool passed = false;                 // the last answer ended at a failing row the server went past
    // A server that goes on past a failing row to the end of the block, as
    // one behind a damaging link does: its cursor stands on the last row
    // asked, not on the failing one.
    bool failing_goes_on = false;
    // Rows the client says it placed but leaves without their values (a
    // damaged reply read past them).
    std::set<int64_t> hollow;
    std::vector<bool> whole;             // rowset row -> every value written since marked
    std::vector<SQLULEN> emptied;        // rowset rows told they have no values, in order
    std::vector<Call> calls;
    std::vector<int64_t> placed;         // rowset row -> result row (0: none)
    std::vector<SQLULEN> converted;      // rowset rows converted, in order
    SQLULEN held = 0;                    // rows the column set holds (0: as many as asked)
    bool refuse_columns = false;
    // Long values of the current row by column (1-based); a missing column
    // is NULL.
    std::map<uint16_t, std::string> values;
    int32_t get_data_code = 0;           // a code get data answers instead (0: serve)
    std::vector<uint32_t> get_data_offsets;
    // The next `script_left` fetches answer this code and count whatever
    // they ask, as a client gone wrong might.
    int script_left = 0;
    int32_t script_code = 0;
    int32_t script_count = 0;
    bool script_no_row = false;  // the scripted error is carried by no row of those counted
    // Or a judge asked before each fetch: true with the code and count to
    // answer instead of the rows.
    bool (*lie)(void* context, int32_t* code, int32_t* count) = nullptr;
    void* lie_context = nullptr;

    int64_t target_of(int32_t offset, uint32_t options) const {
        if (options & (ODBC_FETCH_ABSOLUTE | ODBC_FETCH_BOOKMARK)) return offset > 0 ? offset : offset < 0 ? n + 1 + offset : 0;
        return position + offset;
    }

    int32_t fetch(int32_t offset, uint32_t options, uint32_t count, int32_t* result, uint32_t first_row, bool values) {
        calls.push_back({offset, options, count, first_row, values});
        *result = 0;
        passed = false;
        const int64_t target = target_of(offset, options);
        if (target < 1) {
            position = 0;
            *result = static_cast<int32_t>(target - 1);
            return 100;
        }
        const uint32_t wanted = count == 0 ? 1 : count;
        int32_t delivered = 0;
        for (uint32_t i = 0; i < wanted; ++i) {
            const int64_t row = target + i;
            if (row > n) {
                position = n + 1;
                *result = delivered;
                return 100;
            }
            position = row;
            if (auto f = failing.find(row); f != failing.end()) {
                if (failing_goes_on) {
                    position = std::min<int64_t>(target + wanted - 1, n);
                    passed = position > row;
                }
                *result = delivered + 1;
                return f->second;
            }
            if (deleted.count(row)) {
                *result = delivered;
                return -197;
            }
            if (values && first_row + i < placed.size()) placed[first_row + i] = row;
            if (values && first_row + i < whole.size()) whole[first_row + i] = hollow.count(row) == 0;
            ++delivered;
            if (changed.count(row)) {
                *result = delivered;
                return 104;
            }
        }
        *result = delivered;
        return 0;
    }

    int32_t piece(uint16_t column, uint32_t offset, a_cmdseq_bind_entry* entry, uint32_t* length) {
        get_data_offsets.push_back(offset);
        if (get_data_code != 0) return get_data_code;
        a_cmdseq_bind_row* row = entry->row(0);
        auto v = values.find(column);
        if (v == values.end()) {
            if (row->indicator != nullptr) *row->indicator = -1;
            return 0;
        }
        const std::string& s = v->second;
        if (offset > s.size() || (offset == s.size() && !s.empty())) return 100;
        const uint32_t left = static_cast<uint32_t>(s.size() - offset);
        const uint32_t n = left < entry->length ? left : entry->length;
        if (row->data != nullptr) memcpy(row->data, s.data() + offset, n);
        if (row->indicator != nullptr) *row->indicator = 0;
        if (row->length != nullptr) *row->length = left;
        *length = static_cast<uint32_t>(s.size());
        return 0;
    }
};

inline Server*& current() {
    static Server* s = nullptr;
    return s;
}

// The code goes into the connection's status block, as the request
// adapter leaves it for the diagnostics.
inline int32_t reported(odbc_stmt* stmt, int32_t code) {
    auto* dbc = static_cast<odbc_dbc*>(stmt->parent);
    i_cs_StatusReset(&dbc->status, nullptr);
    if (code != 0) (void)i_cs_SetStatusCode(&dbc->status, code);
    return code;
}
inline int32_t fetch_rows(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count, int32_t* result,
                          uint32_t first_row, odbc_fetch_end* ended) {
    Server* s = current();
    *ended = odbc_fetch_end{};
    int32_t code = 0, told = 0;
    if (s->script_left > 0 || (s->lie != nullptr && s->lie(s->lie_context, &code, &told))) {
        if (s->script_left > 0) {
            --s->script_left;
            code = s->script_code;
            told = s->script_count;
            ended->no_row = s->script_no_row;
        }
        s->calls.push_back({offset, options, count, first_row, true});
        *result = told;
        // It wrote what it claims (within the block): only the counts lie.
        for (int64_t r = first_row; r < static_cast<int64_t>(first_row) + std::min<int64_t>(told, count) &&
                                    r < static_cast<int64_t>(s->whole.size());
             ++r)
            s->whole[static_cast<size_t>(r)] = true;
        return reported(stmt, code);
    }
    code = s->fetch(offset, options, count, result, first_row, true);
    ended->passed = s->passed;
    return reported(stmt, code);
}
inline int32_t fetch_position(odbc_stmt* stmt, int32_t offset, uint32_t options, uint32_t count) {
    int32_t ignored = 0;
    return reported(stmt, current()->fetch(offset, options, count, &ignored, 0, false));
}
inline int32_t get_data(odbc_stmt* stmt, uint16_t column, uint32_t offset, a_cmdseq_bind_entry* entry,
                        uint32_t* length) {
    return reported(stmt, current()->piece(column, offset, entry, length));
}
inline SQLULEN prepare_columns(odbc_stmt* stmt, SQLULEN rows) {
    Server* s = current();
    if (s->refuse_columns) {
        (void)odbc_diag_post_state(stmt, ODBC_HY001);
        return 0;
    }
    if (s->placed.size() < rows) s->placed.resize(rows);
    return s->held != 0 ? s->held : rows;
}
inline void convert_row(odbc_stmt*, SQLULEN row) { current()->converted.push_back(row); }
inline void mark_rows(odbc_stmt*, SQLULEN first, SQLULEN n) {
    Server* s = current();
    if (s->whole.size() < first + n) s->whole.resize(first + n, true);
    for (SQLULEN r = first; r < first + n; ++r) s->whole[r] = false;
}
inline uint16_t unwritten_column(odbc_stmt*, SQLULEN row) {
    const Server* s = current();
    return row < s->whole.size() && !s->whole[row] ? 1 : 0;
}
inline void no_values(odbc_stmt*, SQLULEN row) { current()->emptied.push_back(row); }

inline const odbc_fetch_client kClient = {fetch_rows, fetch_position, get_data,         prepare_columns,
                                          convert_row, mark_rows,     unwritten_column, no_values};

// Makes the server the one the client table talks to while it lives.
class Use {
public:
    explicit Use(Server* s) { current() = s; }
    ~Use() { current() = nullptr; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
};

}  // namespace fetch_fake
