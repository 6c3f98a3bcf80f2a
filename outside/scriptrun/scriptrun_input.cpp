// INPUT INTO for the script runner (scriptrun_input.h). Rows are gathered
// into a batch until it holds kBatchRows rows or its host variables
// kBatchBytes; a batch goes to the server as one array execution of the
// prepared INSERT, every value of a column in a long host variable of the
// batch's longest value in that column, as array rows must agree in shape.
#include "outside/scriptrun/scriptrun_input.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "outside/scriptrun/scriptrun_data.h"

namespace {

// The longest value bound to the INSERT directly; the client takes none
// longer than 32767 bytes in a host variable.
constexpr size_t kInlineMax = 32000;
// A longer one goes to its connection variable in pieces of this size.
constexpr size_t kPiece = 32000;
// An upper limit only: the Inserter constructor lowers it for wide tables, so that one execution's
// host variables stay within kMaxVariables.
constexpr size_t kBatchRows = 500;
// Counts the laid-out host variables, headers and padding included. A single row may exceed it,
// since a batch is never cut below one row.
constexpr size_t kBatchBytes = size_t{8} << 20;
// A long host variable: its buffer size, stored and untruncated lengths.
constexpr size_t kLongHeader = 12;
// The column's number, counted from 1, completes the name: the third column uses zr_input_3.
// fill_variable and insert_long both build it and must agree.
constexpr const char* kVariablePrefix = "zr_input_";
constexpr size_t kMaxVariables = SQLDA_MAX_VARIABLES;

struct FreeSqlda {
    void operator()(SQLDA* d) const { free_sqlda(d); }
};
using SqldaPtr = std::unique_ptr<SQLDA, FreeSqlda>;

// The variables are an array that starts SQLDA_HEADER_SIZE bytes into the block. Nothing checks i
// here, so callers keep it below the count they allocated.
sqlda_var* var(SQLDA* d, size_t i) {
    return reinterpret_cast<sqlda_var*>(reinterpret_cast<char*>(d) + SQLDA_HEADER_SIZE) + i;
}

// Gives null when the allocation fails, which callers must test. The count is stored in 16 bits,
// so it must not go above 32767.
SqldaPtr new_sqlda(size_t count) {
    SqldaPtr d(alloc_sqlda(static_cast<unsigned>(count)));
    if (d != nullptr) d->count = static_cast<int16_t>(count);
    return d;
}

void put32(uint8_t* at, size_t v) {
    const auto w = static_cast<int32_t>(v);
    memcpy(at, &w, sizeof w);
}

// The next multiple of 4: 5 gives 8, and 8 stays 8. It keeps the headers of neighbouring host
// variables at offsets divisible by 4.
size_t round4(size_t n) { return (n + 3) & ~size_t{3}; }

// A prepared statement of the runner's, dropped when it goes.
struct Prepared {
    SQLCA* ca;
    int16_t number = 0;
    bool live = false;
    explicit Prepared(SQLCA* c) : ca(c) {}
    // Dropping a statement uses the same SQLCA and may replace its code, so callers turn an error
    // into text before a Prepared goes out of scope.
    ~Prepared() {
        if (live) dbpp_dropstmt(ca, nullptr, nullptr, &number);
    }
    // A copy would drop the same statement number a second time.
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    bool prepare(const std::string& text) {
        dbpp_prepare(ca, nullptr, nullptr, &number, text.c_str(), nullptr, 0);
        // Only a negative code counts as failure; a statement prepared with a positive code is
        // live and gets dropped later.
        live = ca->code >= 0;
        return live;
    }
};

// Whether each column of the table holds binary values.
bool describe_columns(SQLCA* ca, const std::string& target, std::vector<bool>* binary, std::string* error) {
    Prepared select(ca);
    if (!select.prepare("SELECT * FROM " + target)) {
        *error = ServerError(ca);
        return false;
    }
    // The number of columns is not known beforehand, so the description is repeated with room for
    // 64, 256, 1024 and so on, up to kMaxVariables.
    for (size_t capacity = 64;; capacity *= 4) {
        if (capacity > kMaxVariables) capacity = kMaxVariables;
        SqldaPtr d = new_sqlda(capacity);
        if (d == nullptr) {
            *error = "no memory for the table's description";
            return false;
        }
        dbpp_describe(ca, nullptr, nullptr, &select.number, d.get(), DB_DESCRIBE_OUTPUT);
        if (ca->code < 0) {
            *error = ServerError(ca);
            return false;
        }
        const auto count = static_cast<size_t>(d->count > 0 ? d->count : 0);
        // A count equal to the capacity is also tried again, as it does not show whether more
        // columns exist. At the largest capacity the loop takes what it has, and the bound on i
        // below keeps the reads inside the allocation.
        if (count >= capacity && capacity < kMaxVariables) continue;
        binary->clear();
        for (size_t i = 0; i < count && i < capacity; ++i) {
            // The mask takes off flag bits such as SQLDA_NULLABLE, which would make the
            // comparisons miss.
            const int type = var(d.get(), i)->type & SQLDA_TYPE_MASK;
            binary->push_back(type == SQLDA_VARBINARY || type == SQLDA_LONGVARBINARY);
        }
        if (binary->empty()) *error = "the table has no columns";
        // An empty result must be a failure: the Inserter constructor divides by the number of
        // columns.
        return !binary->empty();
    }
}

// One value in a long host variable at `at`, room for `room` bytes.
void put_long(sqlda_var* v, uint8_t* at, size_t room, bool binary, const DataField& f) {
    // The column decides between binary and text, not the field's own kind, so a column has the
    // same type in each row of an array, NULLs included.
    v->type = static_cast<int16_t>((binary ? SQLDA_LONGVARBINARY : SQLDA_LONGVARTEXT) | SQLDA_NULLABLE);
    // This length has only 16 bits and stops at 32767; the full room stands in the header's first
    // four bytes.
    v->length = static_cast<int16_t>(room < 32767 ? room : 32767);
    v->data = at;
    put32(at, room);
    put32(at + 4, f.bytes.size());
    put32(at + 8, f.bytes.size());
    if (!f.bytes.empty()) memcpy(at + kLongHeader, f.bytes.data(), f.bytes.size());
    if (v->indicator != nullptr) *v->indicator = f.kind == DataFieldKind::null ? -1 : 0;
}

// Sends rows to the server in file order. add() gathers them and calls flush() when a limit is
// reached; a row with an overlong value goes through insert_long() instead. prepare() must succeed
// first, and the caller must call flush() after the last row, because the destructor discards what
// is still gathered. Failures are written to the InputResult, which must outlive this object, as
// must the vector of column kinds.
class Inserter {
public:
    Inserter(SQLCA* ca, const std::vector<bool>& binary, InputResult* result)
        : ca_(ca), binary_(binary), result_(result), insert_(ca), longest_(binary.size(), 0) {
        // The variables of one execution number columns times rows, so the row limit is the
        // quotient rounded down, but at least 1 and at most kBatchRows.
        const size_t by_variables = kMaxVariables / binary.size();
        batch_rows_ = by_variables < kBatchRows ? (by_variables > 0 ? by_variables : 1) : kBatchRows;
    }
    ~Inserter() {
        // The append statements name the variables, so they are dropped before the variables
        // themselves.
        appends_.clear();
        for (const std::string& name : variables_) dbpp_execute_imm(ca_, ("DROP VARIABLE " + name).c_str());
    }

    bool prepare(const std::string& target) {
        std::string text = "INSERT INTO " + target + " VALUES (";
        for (size_t i = 0; i < binary_.size(); ++i) text += i == 0 ? "?" : ", ?";
        if (!insert_.prepare(text + ")")) return fail(ServerError(ca_), 0);
        return true;
    }

    // Takes a row with exactly one field per column, as the row's index also serves for longest_
    // and binary_. False means that the result already holds the error, and the load must stop.
    bool add(std::vector<DataField>&& row, size_t line) {
        bool long_row = false;
        for (const DataField& f : row) long_row = long_row || f.bytes.size() > kInlineMax;
        // The rows gathered so far go first, which keeps the inserts in the order of the file.
        if (long_row) return flush() && insert_long(row, line);
        size_t width = 0;
        for (size_t c = 0; c < row.size(); ++c)
            width += kLongHeader + round4(std::max(longest_[c], row[c].bytes.size()));
        // The test uses the widths the batch would have with this row in it, since one long value
        // widens its column in every row. With three columns of 32000 bytes a row takes 3 * 32012
        // = 96036 bytes: 87 rows fit into 8388608 bytes, and the 88th sends them off first.
        if (!rows_.empty() && width * (rows_.size() + 1) > kBatchBytes && !flush()) return false;
        // Set after the possible flush above, so it names the first row of the new batch. An error
        // of the server's for an array is reported at this line, whichever row caused it.
        if (rows_.empty()) first_line_ = line;
        for (size_t c = 0; c < row.size(); ++c) longest_[c] = std::max(longest_[c], row[c].bytes.size());
        rows_.push_back(std::move(row));
        return rows_.size() < batch_rows_ || flush();
    }

    // Lays the batch out row by row in one block. With longest values of 5 and 10 bytes, the
    // columns start at 0 and 12 + 8 = 20 and a row takes 20 + 12 + 12 = 44 bytes, so the second
    // row's second value is at 44 + 20 = 64. On failure the rows stay gathered and uncounted.
    bool flush() {
        if (rows_.empty()) return true;
        const size_t columns = binary_.size();
        std::vector<size_t> offsets(columns);
        size_t stride = 0;
        for (size_t c = 0; c < columns; ++c) {
            offsets[c] = stride;
            stride += kLongHeader + round4(longest_[c]);
        }
        std::vector<uint8_t> arena(stride * rows_.size());
        SqldaPtr d = new_sqlda(columns * rows_.size());
        if (d == nullptr) return fail("no memory for the rows' host variables", first_line_);
        for (size_t r = 0; r < rows_.size(); ++r)
            for (size_t c = 0; c < columns; ++c)
                put_long(var(d.get(), r * columns + c), arena.data() + r * stride + offsets[c], longest_[c],
                         binary_[c], rows_[r][c]);
        if (rows_.size() == 1)
            dbpp_execute_into(ca_, nullptr, nullptr, &insert_.number, d.get(), nullptr);
        else
            dbpp_execute_array(ca_, nullptr, nullptr, &insert_.number, d.get(), nullptr,
                               static_cast<unsigned>(rows_.size()));
        if (ca_->code < 0) return fail(ServerError(ca_), first_line_);
        result_->rows += static_cast<int64_t>(rows_.size());
        rows_.clear();
        // The next batch measures its own widths; old maxima would pad its rows and fill it too
        // early.
        std::fill(longest_.begin(), longest_.end(), 0);
        return true;
    }

private:
    bool fail(const std::string& why, size_t line) {
        result_->error = why;
        result_->data_line = line;
        return false;
    }

    // The value into the column's connection variable, piece by piece.
    bool fill_variable(size_t column, const DataField& f, size_t line) {
        const std::string name = kVariablePrefix + std::to_string(column + 1);
        if (appends_.size() <= column) appends_.resize(column + 1);
        // The variable and its append statement are made at the column's first long value and
        // reused for later rows.
        if (appends_[column] == nullptr) {
            dbpp_execute_imm(ca_, ("CREATE VARIABLE " + name + (binary_[column] ? " LONG BINARY" : " LONG VARCHAR"))
                                      .c_str());
            if (ca_->code < 0) return fail(ServerError(ca_), line);
            // Noted before the append is prepared, so that the destructor drops the variable even
            // if that fails.
            variables_.push_back(name);
            auto append = std::make_unique<Prepared>(ca_);
            if (!append->prepare("SET " + name + " = " + name + " || ?")) return fail(ServerError(ca_), line);
            appends_[column] = std::move(append);
        }
        // Clears what an earlier row left, as the pieces below are added to the variable's present
        // value.
        dbpp_execute_imm(ca_, ("SET " + name + " = NULL").c_str());
        if (ca_->code < 0) return fail(ServerError(ca_), line);
        SqldaPtr one = new_sqlda(1);
        std::vector<uint8_t> piece(2 + kPiece);
        if (one == nullptr) return fail("no memory for a piece of a long value", line);
        sqlda_var* v = var(one.get(), 0);
        v->type = static_cast<int16_t>(binary_[column] ? SQLDA_VARBINARY : SQLDA_VARTEXT);
        v->data = piece.data();
        // A value of 70000 bytes goes in pieces of 32000, 32000 and 6000. Each has its length in
        // two bytes in front, which is why the buffer and v->length are 2 larger than the piece.
        for (size_t at = 0; at < f.bytes.size(); at += kPiece) {
            const size_t n = std::min(kPiece, f.bytes.size() - at);
            const auto length = static_cast<uint16_t>(n);
            memcpy(piece.data(), &length, sizeof length);
            memcpy(piece.data() + 2, f.bytes.data() + at, n);
            v->length = static_cast<int16_t>(n + 2);
            dbpp_execute_into(ca_, nullptr, nullptr, &appends_[column]->number, one.get(), nullptr);
            if (ca_->code < 0) return fail(ServerError(ca_), line);
        }
        return true;
    }

    // A row with a value too long for a host variable, alone.
    bool insert_long(const std::vector<DataField>& row, size_t line) {
        const size_t columns = binary_.size();
        SqldaPtr d = new_sqlda(columns);
        if (d == nullptr) return fail("no memory for the row's host variables", line);
        // Both vectors get their full size here, because the SQLDA keeps pointers into their
        // elements until the INSERT has run.
        std::vector<std::string> names(columns);
        std::vector<std::vector<uint8_t>> buffers(columns);
        for (size_t c = 0; c < columns; ++c) {
            sqlda_var* v = var(d.get(), c);
            if (row[c].bytes.size() > kInlineMax) {
                if (!fill_variable(c, row[c], line)) return false;
                names[c] = kVariablePrefix + std::to_string(c + 1);
                // The host variable carries the connection variable's name, with its terminating
                // zero counted in the length, instead of the value.
                v->type = SQLDA_VARIABLE_REF;
                v->length = static_cast<int16_t>(names[c].size() + 1);
                v->data = names[c].data();
                if (v->indicator != nullptr) *v->indicator = 0;
            } else {
                buffers[c].resize(kLongHeader + round4(row[c].bytes.size()));
                put_long(v, buffers[c].data(), row[c].bytes.size(), binary_[c], row[c]);
            }
        }
        dbpp_execute_into(ca_, nullptr, nullptr, &insert_.number, d.get(), nullptr);
        if (ca_->code < 0) return fail(ServerError(ca_), line);
        ++result_->rows;
        return true;
    }

    SQLCA* ca_;
    const std::vector<bool>& binary_;
    InputResult* result_;
    Prepared insert_;
    size_t batch_rows_ = kBatchRows;
    std::vector<std::vector<DataField>> rows_;
    std::vector<size_t> longest_;
    size_t first_line_ = 0;
    std::vector<std::unique_ptr<Prepared>> appends_;
    std::vector<std::string> variables_;
};

}  // namespace

std::string ServerError(SQLCA* ca) {
    char text[512] = "";
    (void)sqlerror_message(ca, text, sizeof text);
    return std::string(text) + " (" + std::to_string(ca->code) + ")";
}

namespace {

// The one text a one-row query answers; empty for NULL or a failure.
std::string one_text(SQLCA* ca, const char* query) {
    // The query must give a single column. A label of more than 63 characters is cut, as the last
    // byte of the buffer is kept for the terminating zero.
    Prepared select(ca);
    if (!select.prepare(query)) return {};
    SqldaPtr d = new_sqlda(1);
    if (d == nullptr) return {};
    char label[64] = "";
    int16_t indicator = 0;
    sqlda_var* v = var(d.get(), 0);
    v->type = SQLDA_TEXT | SQLDA_NULLABLE;
    v->length = sizeof label;
    v->data = label;
    v->indicator = &indicator;
    // The SQLDA goes in the last argument, for output; the inserts pass theirs one place earlier,
    // as input.
    dbpp_execute_into(ca, nullptr, nullptr, &select.number, nullptr, d.get());
    if (ca->code < 0 || indicator < 0) return {};
    label[sizeof label - 1] = '\0';
    return label;
}

}  // namespace

std::string ConnectionCharset(SQLCA* ca) { return one_text(ca, "SELECT connection_property( 'CharSet' )"); }

std::string DatabaseCharset(SQLCA* ca) { return one_text(ca, "SELECT db_property( 'CharSet' )"); }

// Stops at the first error. Batches sent before it stay in the open transaction and in
// result.rows, so undoing them is left to the caller.
InputResult RunInput(SQLCA* ca, const InputStatement& input) {
    InputResult result;
    const std::string target = input.target();
    std::vector<bool> binary;
    if (!describe_columns(ca, target, &binary, &result.error)) return result;
    Inserter inserter(ca, binary, &result);
    if (!inserter.prepare(target)) return result;
    const int fd = open(input.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = "the data file " + input.file + " cannot be opened: " + strerror(errno);
        return result;
    }
    // The reader owns the descriptor from here and closes it on each return below.
    DataFileReader reader(fd, input.escape);
    std::vector<DataField> fields;
    for (;;) {
        const int got = reader.next(&fields);
        if (got < 0) {
            result.error = input.file + ": " + reader.error();
            result.data_line = reader.line();
            return result;
        }
        if (got == 0) break;
        if (fields.size() > binary.size()) {
            result.error = input.file + ": " + std::to_string(fields.size()) + " fields for a table of " +
                           std::to_string(binary.size()) + " columns";
            result.data_line = reader.line();
            return result;
        }
        // Columns the record leaves out get NULL.
        fields.resize(binary.size());
        // On false the inserter has already set the error and the data line through its pointer to
        // the result.
        if (!inserter.add(std::move(fields), reader.line())) return result;
        // Gives the moved-from vector a known, empty state before the reader fills it again.
        fields = {};
    }
    // Sends the last, partly filled batch; ok is set only once the server has accepted it.
    if (!inserter.flush()) return result;
    result.ok = true;
    return result;
}
