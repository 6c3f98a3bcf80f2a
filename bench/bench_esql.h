// Embedded-SQL sessions for the tools' benchmarks: a connection held for a
// scope, and a SELECT read whole as text through a cursor, the plain read
// that copies, unloads and rebuilds of the same rows are measured against.
#pragma once
#include <cstdint>
#include <string>

#include "tamso9.h"

namespace benchrig {

struct EsqlConnection {
    SQLCA ca{};
    bool ok = false;
    explicit EsqlConnection(const std::string& text) {
        ok = db_init(&ca) == 1 && db_string_connect(&ca, text.c_str()) == 1;
    }
    ~EsqlConnection() {
        if (ok) dbpp_disconnect(&ca, nullptr);
        db_fini(&ca);
    }
    EsqlConnection(const EsqlConnection&) = delete;
    EsqlConnection& operator=(const EsqlConnection&) = delete;
};

// Output descriptor of `columns` nullable text columns of up to 64 bytes.
class TextRow {
public:
    static constexpr int kMaxColumns = 16;
    static constexpr int16_t kLength = 64;
    explicit TextRow(int columns) : sqlda_(alloc_sqlda(columns)) {
        sqlda_->count = static_cast<int16_t>(columns);
        for (int i = 0; i < columns && i < kMaxColumns; ++i) {
            sqlda_->var[i].type = SQLDA_VARTEXT | SQLDA_NULLABLE;
            sqlda_->var[i].length = kLength;
            sqlda_->var[i].data = values_[i];
            sqlda_->var[i].indicator = &indicators_[i];
        }
    }
    ~TextRow() { free_sqlda(sqlda_); }
    TextRow(const TextRow&) = delete;
    TextRow& operator=(const TextRow&) = delete;
    SQLDA* sqlda() { return sqlda_; }
    // Column i's bytes as fetched (a two-byte length, then the text).
    const char* value(int i) const { return values_[i]; }

private:
    SQLDA* sqlda_;
    char values_[kMaxColumns][kLength + 2] = {};
    int16_t indicators_[kMaxColumns] = {};
};

// Every row of `select` fetched one at a time into `row`, with `each` called
// per row: the count of rows.
template <typename Each>
int64_t read_all_rows(SQLCA* ca, const char* select, TextRow& row, Each each) {
    int16_t n = 0;
    int64_t rows = 0;
    dbpp_prepare_describe(ca, nullptr, nullptr, &n, select, nullptr, nullptr, 3, 0);
    dbpp_declare(ca, "mixed", nullptr, nullptr, &n, 4096);
    dbpp_open(ca, "mixed", nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    for (;;) {
        dbpp_fetch(ca, "mixed", DB_FETCH_RELATIVE, 1, row.sqlda(), 0, 0);
        if (ca->code != 0) break;
        each(row);
        ++rows;
    }
    dbpp_close(ca, "mixed");
    dbpp_dropstmt(ca, nullptr, nullptr, &n);
    return rows;
}

inline int64_t read_all_rows(SQLCA* ca, const char* select, TextRow& row) {
    return read_all_rows(ca, select, row, [](const TextRow&) {});
}

// The floor of a copy or reload: every row of `select` read through the
// connection, `rows` rows of `columns` columns each time.
inline void time_plain_select(benchmark::State& state, EsqlConnection& c, const char* select, int columns,
                              int64_t rows) {
    if (!c.ok) {
        state.SkipWithError("no connection");
        return;
    }
    TextRow row(columns);
    int64_t read = 0;
    for (auto _ : state) read += read_all_rows(&c.ca, select, row);
    if (read != state.iterations() * rows) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * rows);
}

}  // namespace benchrig
