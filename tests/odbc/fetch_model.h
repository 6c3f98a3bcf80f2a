// What a scrollable fetch must give, as an application reads the cursor
// rules of SQLFetchScroll: a result of n rows (cut at the row limit when
// there is one), the current rowset's first row, and for each orientation
// and offset the rowset that follows, its rows, statuses and return code.
// The engine tests run it beside the driver's engine over a client played
// in the test, and the driver-manager tests beside the real stand-in.
//
// Rows gone since the open (keyset-driven cursors) keep their place and
// are reported with SQL_ROW_DELETED; rows changed since the open with
// SQL_ROW_UPDATED; rows that fail, or that come without their values, with
// SQL_ROW_ERROR (a rowset of one fails, a larger one warns); rows that
// carry a warning alone with SQL_ROW_SUCCESS_WITH_INFO; the rows around
// them at their own places.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fetch_model {

struct Step {
    SQLSMALLINT orientation = SQL_FETCH_NEXT;
    SQLLEN offset = 0;
    SQLULEN rowset = 1;  // the rowset size for this fetch
    bool extended = false;  // SQLExtendedFetch: a failed row of a rowset of one warns
};

struct Outcome {
    SQLRETURN rc = SQL_SUCCESS;
    SQLULEN fetched = 0;
    std::vector<int64_t> rows;             // the row number of each rowset row fetched
    std::vector<SQLUSMALLINT> statuses;    // rowset entries
    bool warned_before_start = false;      // 01S06
};

inline std::string describe(const Step& s) {
    static const char* names[] = {"?", "NEXT", "FIRST", "LAST", "PRIOR", "ABSOLUTE", "RELATIVE", "?", "BOOKMARK"};
    const int o = s.orientation >= 1 && s.orientation <= 8 ? s.orientation : 0;
    return std::string(names[o]) + "(" + std::to_string(s.offset) + ") x" + std::to_string(s.rowset);
}

class Model {
public:
    // n rows; `most` the row limit (0: none).
    Model(int64_t n, uint64_t most) : n_(n), most_(most) {}

    std::set<int64_t> deleted;
    std::set<int64_t> changed;
    std::set<int64_t> failed;

    // The rows of the result as the application may see them.
    int64_t last_row() const { return most_ != 0 ? std::min<int64_t>(n_, static_cast<int64_t>(most_)) : n_; }
    int64_t current() const { return start_; }

    Outcome apply(const Step& s) {
        Outcome o;
        const int64_t r = static_cast<int64_t>(s.rowset);
        const int64_t last = last_row();
        const int64_t prior_size = last_size_ == 0 ? r : last_size_;
        o.statuses.assign(s.rowset, SQL_ROW_NOROW);
        int64_t start = 0;  // 0 before the start, -1 after the end
        bool warn = false;
        const bool before = start_ == 0, after = start_ > last;
        switch (s.orientation) {
        case SQL_FETCH_NEXT:
            start = before ? 1 : after ? -1 : start_ + prior_size;
            break;
        case SQL_FETCH_PRIOR:
            if (before) start = 0;
            else if (after) {
                start = last < r ? 1 : last - r + 1;
                warn = last < r;
            }
            else if (start_ == 1) start = 0;
            else if (start_ <= r) {
                start = 1;
                warn = true;
            } else {
                start = start_ - r;
            }
            break;
        case SQL_FETCH_FIRST: start = 1; break;
        case SQL_FETCH_LAST: start = r <= last ? last - r + 1 : 1; break;
        case SQL_FETCH_ABSOLUTE: start = absolute(s.offset, r, &warn); break;
        case SQL_FETCH_RELATIVE:
            if (before) {
                start = s.offset > 0 ? s.offset : 0;
            } else if (after && s.offset >= 0) {
                start = -1;
            } else if (start_ + s.offset < 1) {
                // After the end the move counts from the row after the last.
                const int64_t away = s.offset < 0 ? -s.offset : s.offset;
                if (start_ == 1 || away > r) {
                    start = 0;
                } else {
                    start = 1;
                    warn = true;
                }
            } else {
                start = start_ + s.offset;
            }
            break;
        case SQL_FETCH_BOOKMARK: start = s.offset > 0 ? s.offset : 0; break;
        }
        if (start > last || start == -1 || last == 0) start = start == 0 ? 0 : -1;
        if (start < 0 || start == 0) {
            start_ = start == 0 ? 0 : last + 1;
            o.rc = SQL_NO_DATA;
            last_size_ = r;
            return o;
        }
        start_ = start;
        last_size_ = r;
        const int64_t end = std::min(start + r - 1, last);
        o.warned_before_start = warn;
        bool any_failed = false;
        for (int64_t row = start; row <= end; ++row) {
            const size_t k = static_cast<size_t>(row - start);
            o.rows.push_back(row);
            o.statuses[k] = failed.count(row)    ? SQL_ROW_ERROR
                            : deleted.count(row) ? SQL_ROW_DELETED
                            : changed.count(row) ? SQL_ROW_UPDATED
                                                 : SQL_ROW_SUCCESS;
            any_failed = any_failed || failed.count(row) != 0;
            // A rowset of one tells of its gone row with a warning.
            warn = warn || (deleted.count(row) != 0 && r == 1);
        }
        o.fetched = o.rows.size();
        o.rc = any_failed && r == 1 && !s.extended ? SQL_ERROR : warn || any_failed ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
        return o;
    }

private:
    int64_t absolute(int64_t offset, int64_t r, bool* warn) const {
        const int64_t last = last_row();
        if (offset < 0) {
            if (most_ != 0) return 0;  // the driver does not count back from a row limit
            if (-offset <= last) return last + offset + 1;
            if (-offset > r) return 0;
            *warn = true;
            return 1;
        }
        if (offset == 0) return 0;
        return offset <= last ? offset : -1;
    }

    int64_t n_;
    uint64_t most_;
    int64_t start_ = 0;
    int64_t last_size_ = 0;
};

// Random fetches over a result of n rows: rowsets of the given sizes,
// changed at about one fetch in `change_every`, orientations weighted
// towards NEXT; a forward-only cursor only moves NEXT.
inline std::vector<Step> random_steps(std::mt19937& rng, int64_t n, const std::vector<SQLULEN>& sizes,
                                      int64_t change_every, bool forward_only, int count) {
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const auto last = static_cast<int64_t>(sizes.size()) - 1;
    SQLULEN rowset = sizes[pick(0, last)];
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        if (pick(0, change_every - 1) == 0) rowset = sizes[pick(0, last)];
        Step s;
        s.rowset = rowset;
        const int64_t kind = forward_only ? 0 : pick(0, 11);
        if (kind < 4) s.orientation = SQL_FETCH_NEXT;
        else if (kind < 6) s.orientation = SQL_FETCH_PRIOR;
        else if (kind == 6) s.orientation = SQL_FETCH_FIRST;
        else if (kind == 7) s.orientation = SQL_FETCH_LAST;
        else if (kind < 10) {
            s.orientation = SQL_FETCH_ABSOLUTE;
            s.offset = pick(-n - 12, n + 12);
        } else {
            s.orientation = SQL_FETCH_RELATIVE;
            s.offset = pick(-15, 15);
        }
        steps.push_back(s);
    }
    return steps;
}

}  // namespace fetch_model
