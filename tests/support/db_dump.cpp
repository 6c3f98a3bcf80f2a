// Database dumps for the tests (db_dump.h): the server's side through the
// embedded-SQL calls (a cursor of the dump's own, values fetched as text or
// binary, the rest of a long one by get-data), the store's side through
// SQLite, and the comparison by value.
#include "tests/support/db_dump.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>

#include "tamso9.h"

namespace db_dump {
namespace {

// Used both as the length the descriptors state and as the size of the buffers behind them. The
// first two bytes of a buffer hold the value's length, so at most 32,765 bytes of data arrive in
// one go; longer values are joined from pieces in query().
constexpr int16_t kVarLength = 32767;
// One name serves every query, so a connection can have one of these cursors open at a time.
// Nested queries work because query() reads all rows and closes the cursor before it returns.
constexpr const char* kCursor = "zr_dump_rows";

// Memory from alloc_sqlda has to go back through free_sqlda, not delete.
struct FreeSqlda {
    void operator()(SQLDA* d) const { free_sqlda(d); }
};
using SqldaPtr = std::unique_ptr<SQLDA, FreeSqlda>;

// Finds the i-th variable by address: the array starts SQLDA_HEADER_SIZE bytes into the
// descriptor. The index is not checked, so callers keep it below the count the descriptor was
// allocated for.
sqlda_var* var(SQLDA* d, size_t i) {
    return reinterpret_cast<sqlda_var*>(reinterpret_cast<char*>(d) + SQLDA_HEADER_SIZE) + i;
}

// Reads the text and code the last call left in the SQLCA, such as "some text (-141)". Take it
// before any other call on the same SQLCA: the closing and dropping done when query() returns
// writes there too.
std::string server_text(SQLCA* ca) {
    char text[512] = "";
    (void)sqlerror_message(ca, text, sizeof text);
    return std::string(text) + " (" + std::to_string(ca->code) + ")";
}

// A quote inside the name is doubled, so a"b becomes "a""b". The result goes into SQL for both the
// server and SQLite, and into the lines that are compared.
std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The mask takes off flags such as nullability, so a nullable date and a plain one give the same
// kind. It needs the type the describe reported; query() calls it before it overwrites that type
// with text or binary.
ValueKind kind_of_sqlda_type(int type) {
    switch (type & SQLDA_TYPE_MASK) {
        case SQLDA_DATE: return ValueKind::date;
        case SQLDA_TIME:
        case SQLDA_TIMESTAMP:
        case SQLDA_TIMESTAMP_STRUCT: return ValueKind::moment;
        case SQLDA_DOUBLE:
        case SQLDA_FLOAT:
        case SQLDA_DECIMAL: return ValueKind::number;
        default: return ValueKind::exact;
    }
}

// Works on parts of the upper-cased declaration, so "decimal(10,2)" is a number through "DEC". A
// null declaration, which SQLite gives for a result column that is no table column, becomes an
// empty string and falls through to exact.
ValueKind kind_of_declared(const char* declared) {
    std::string d = declared != nullptr ? declared : "";
    for (char& c : d) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
    // TIME has to be tested before DATE: "DATETIME" holds both words and would otherwise be
    // compared as a date, its time of day ignored.
    if (has("TIME")) return ValueKind::moment;
    if (has("DATE")) return ValueKind::date;
    if (has("DOUB") || has("FLOA") || has("REAL") || has("DEC") || has("NUMERIC")) return ValueKind::number;
    return ValueKind::exact;
}

// A whole result held in memory, with one kind per column in the same order as the values of a
// row.
struct Rows {
    std::vector<std::vector<Value>> rows;
    std::vector<ValueKind> kinds;
};

// A query's rows on the connection; long values whole.
bool query(SQLCA* ca, const std::string& sql, Rows* out, std::string* error) {
    // The steps are prepare, describe, point the columns at buffers, declare and open the cursor,
    // then fetch to the end. Rows are appended to out without clearing it first, so callers pass
    // an empty Rows; after a failure it may hold the rows read so far.
    int16_t number = 0;
    // The statement gets no name; the number filled in here identifies it in the describe, the
    // declare and the drop.
    dbpp_prepare(ca, nullptr, nullptr, &number, sql.c_str(), nullptr, 0);
    // Negative codes are errors. Positive ones are warnings or the end of the rows and do not stop
    // the query here.
    if (ca->code < 0) {
        *error = sql + ": " + server_text(ca);
        return false;
    }
    // Drops the statement on every way out from here on. It is declared before Close below, and
    // destructors run in reverse, so the cursor is closed before its statement goes.
    struct Drop {
        SQLCA* ca;
        int16_t* number;
        ~Drop() { dbpp_dropstmt(ca, nullptr, nullptr, number); }
    } drop{ca, &number};
    SqldaPtr d;
    size_t count = 0;
    // Describes again with a descriptor four times larger until the column count is below the
    // capacity, or 4,096 is reached. With 300 columns, 64 and 256 are too small and 1,024 is kept;
    // exactly 64 columns also take a second round, as 64 is not below 64.
    for (size_t capacity = 64;; capacity *= 4) {
        // The descriptor of the round before is freed by the reset.
        d.reset(alloc_sqlda(static_cast<unsigned>(capacity)));
        dbpp_describe(ca, nullptr, nullptr, &number, d.get(), DB_DESCRIBE_OUTPUT);
        if (ca->code < 0) {
            *error = sql + ": " + server_text(ca);
            return false;
        }
        // A negative count is taken as no columns, so the cast cannot turn it into a huge size.
        count = static_cast<size_t>(d->count > 0 ? d->count : 0);
        if (count < capacity || capacity >= 4096) break;
    }
    // One buffer per column, reused for each row. The descriptor keeps raw pointers into them, so
    // neither the outer vector nor a buffer may be resized while the cursor is being read.
    std::vector<std::vector<char>> buffers(count, std::vector<char>(kVarLength));
    out->kinds.clear();
    for (size_t i = 0; i < count; ++i) {
        sqlda_var* v = var(d.get(), i);
        // Must be read before the type is overwritten below; both the kind and the choice between
        // text and binary depend on what the server described.
        const int type = v->type & SQLDA_TYPE_MASK;
        out->kinds.push_back(kind_of_sqlda_type(type));
        const bool binary = type == SQLDA_VARBINARY || type == SQLDA_LONGVARBINARY;
        // Everything but the two binary types is asked for as text, numbers and dates included.
        // Both forms start with a two-byte length, so one piece of code below reads them all. The
        // nullable flag asks for an indicator, which tells NULL and cut values apart.
        v->type = static_cast<int16_t>((binary ? SQLDA_VARBINARY : SQLDA_VARTEXT) | SQLDA_NULLABLE);
        v->length = kVarLength;
        v->data = buffers[i].data();
    }
    dbpp_declare(ca, kCursor, nullptr, nullptr, &number, 0);
    // Opens only when the declare did not fail, so the single check that follows reports whichever
    // of the two calls went wrong.
    if (ca->code >= 0) dbpp_open(ca, kCursor, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    if (ca->code < 0) {
        *error = sql + ": " + server_text(ca);
        return false;
    }
    // Made only once the cursor is open. Closing it frees the shared cursor name for the next
    // query on this connection, also when a fetch fails halfway.
    struct Close {
        SQLCA* ca;
        ~Close() { dbpp_close(ca, kCursor); }
    } close{ca};
    // A descriptor for one value, allocated once and reused for every long value of the result. It
    // is separate from d so that get-data calls leave the column bindings as they are.
    SqldaPtr piece(alloc_sqlda(1));
    piece->count = 1;
    std::vector<char> piece_buffer(kVarLength);
    for (;;) {
        // Moves one row on from the current position, so the first call gives the first row.
        dbpp_fetch(ca, kCursor, DB_FETCH_RELATIVE, 1, d.get(), 0, 0);
        // Code 100 says there are no more rows; this is the one way out that reports success.
        if (ca->code == 100) return true;
        if (ca->code < 0) {
            *error = sql + ": " + server_text(ca);
            return false;
        }
        // A column found to be NULL is skipped below and keeps its Value as constructed, so this
        // relies on a new Value being null.
        std::vector<Value> row(count);
        for (size_t i = 0; i < count; ++i) {
            const sqlda_var* v = var(d.get(), i);
            // Negative means NULL, 0 means the whole value arrived, and positive means it was cut.
            // The positive number serves just as a flag: the full length is not taken from it but
            // found by reading on until nothing more comes.
            const int16_t indicator = v->indicator != nullptr ? *v->indicator : 0;
            if (indicator < 0) continue;
            uint16_t length = 0;
            // Copied out with memcpy because the character buffer promises no alignment for a
            // uint16_t.
            memcpy(&length, buffers[i].data(), sizeof length);
            row[i].null = false;
            row[i].bytes.assign(buffers[i].data() + 2, length);
            if (indicator == 0) continue;
            // Cut: the rest from where the fetch stopped.
            sqlda_var* p = var(piece.get(), 0);
            // Asks for the same text or binary form the fetch used, so that offsets and pieces
            // continue the bytes already held. The flags are masked off, as the value is known not
            // to be NULL.
            p->type = static_cast<int16_t>(v->type & SQLDA_TYPE_MASK);
            p->length = kVarLength;
            p->data = piece_buffer.data();
            // The offset counts the bytes already read. If the fetch gave 32,765 bytes, the first
            // request starts at 32,765, and after another piece of that size the next starts at
            // 65,530.
            for (auto offset = static_cast<int32_t>(length);;) {
                // Result columns are numbered from 1 in this call, while i counts from 0.
                dbpp_get_data(ca, kCursor, static_cast<int>(i + 1), offset, piece.get(), 0);
                if (ca->code == 100) break;
                if (ca->code < 0) {
                    *error = sql + ": get data: " + server_text(ca);
                    return false;
                }
                uint16_t n = 0;
                memcpy(&n, piece_buffer.data(), sizeof n);
                // An empty piece ends the value as code 100 does. Without this check the offset
                // would stand still and the same request could repeat without end.
                if (n == 0) break;
                row[i].bytes.append(piece_buffer.data() + 2, n);
                offset += n;
            }
        }
        out->rows.push_back(std::move(row));
    }
}

// NULL and the empty string come out the same here. It suits names, ids and flags; where the
// difference matters, the line builders use field() instead.
std::string text_of(const Value& v) { return v.null ? std::string() : v.bytes; }

// The numbers of a date or time text, the seconds with their fraction.
std::vector<double> moment_parts(const std::string& text, bool date_only) {
    // Tries strtod at each position and steps over one character when no number starts there. In
    // "-02 04:05" it reads -2, 4 and, after the colon, 5. The hyphen between date parts is taken
    // as a sign, which is why fabs is applied.
    std::vector<double> parts;
    const char* p = text.c_str();
    while (*p != '\0') {
        char* end = nullptr;
        const double v = strtod(p, &end);
        if (end == p) {
            ++p;
            continue;
        }
        parts.push_back(std::fabs(v));
        p = end;
    }
    // A date compares by its first three numbers, so one side may carry a time of day behind the
    // date without counting as different.
    if (date_only && parts.size() > 3) parts.resize(3);
    // Two numbers are hours and minutes, five are a date with hours and minutes. Both lack the
    // seconds, so a 0 is added and "04:05" equals "04:05:00.000".
    if (!date_only && (parts.size() == 2 || parts.size() == 5)) parts.push_back(0);
    return parts;
}

// NULL equals only NULL, not an empty value. The other values are compared as the kind asks, since
// the server and SQLite may write the same number or time as different text.
bool same_value(const Value& a, const Value& b, ValueKind kind) {
    if (a.null || b.null) return a.null == b.null;
    switch (kind) {
        case ValueKind::exact: return a.bytes == b.bytes;
        case ValueKind::date:
        case ValueKind::moment: return moment_parts(a.bytes, kind == ValueKind::date) == moment_parts(b.bytes, kind == ValueKind::date);
        // Allows a billionth of the two magnitudes together, plus a tiny fixed amount for values
        // near zero. For 1000 against 1000.000001 the difference is 0.000001 and about 0.000002 is
        // allowed, so they are equal; 1000.00001 is not. The test x == y comes first because
        // infinity minus infinity is NaN, which fails the second test.
        case ValueKind::number: {
            const double x = strtod(a.bytes.c_str(), nullptr), y = strtod(b.bytes.c_str(), nullptr);
            // Equal infinities too (SQLite's 15-digit text of the largest double reads back as one).
            return x == y || std::fabs(x - y) <= 1e-9 * (std::fabs(x) + std::fabs(y)) + 1e-12;
        }
    }
    return false;
}

// A value for a message: printable bytes as they are, others as \xHH, long
// ones cut, with the length.
std::string shown(const Value& v) {
    // Without quotes, so it cannot be mistaken for the text 'NULL'.
    if (v.null) return "NULL";
    std::string out = "'";
    for (size_t i = 0; i < v.bytes.size() && i < 40; ++i) {
        // Through unsigned char, because a negative char would be widened with its sign and print
        // as more than two hex digits.
        const auto c = static_cast<unsigned char>(v.bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    // The dots mark a value of more than 40 bytes. The count behind it is the full length, so two
    // values alike in their first 40 bytes can still be told apart when their lengths differ.
    out += v.bytes.size() > 40 ? "...'" : "'";
    return out + " (" + std::to_string(v.bytes.size()) + " bytes)";
}

// The rows of each query on one connection of its own; the first error
// stops the rest.
class Session {
public:
    // Clears the caller's error text and keeps the pointer, so the string must outlive the
    // session. A failed start or connect is left in that text; the object can still be used, and
    // its queries then give no rows.
    Session(const std::string& connection, std::string* error) : error_(error) {
        error_->clear();
        if (db_init(&ca_) != 1) {
            *error_ = "the client does not start";
            return;
        }
        // Set step by step so that the destructor undoes just what succeeded: a client that
        // started but could not connect is finished without a disconnect.
        started_ = true;
        if (db_string_connect(&ca_, connection.c_str()) != 1 || ca_.code < 0) {
            *error_ = "cannot connect: " + server_text(&ca_);
            return;
        }
        connected_ = true;
    }
    ~Session() {
        if (connected_) dbpp_disconnect(&ca_, nullptr);
        if (started_) db_fini(&ca_);
    }
    // Once an error is noted, later calls return no rows and send nothing. Callers can therefore
    // chain queries without checks between them and look at the error text once at the end. The
    // rows a failing query had already read are thrown away.
    std::vector<std::vector<Value>> rows(const std::string& sql) {
        Rows r;
        if (!connected_ || !error_->empty() || !query(&ca_, sql, &r, error_)) r.rows.clear();
        return r.rows;
    }

private:
    // Shared by all calls of the session, so its code reflects the latest call, the clean-up calls
    // of query() among them.
    SQLCA ca_{};
    std::string* error_;
    bool started_ = false, connected_ = false;
};

}  // namespace

// Lists the tables, then for each one its columns and its rows, on a connection of its own. On
// failure the error is set and the tables finished before it stay in the result, so check the
// error before trusting the list as complete.
Dump ThroughServer(const std::string& connection) {
    Dump dump;
    SQLCA ca{};
    if (db_init(&ca) != 1) {
        dump.error = "the client does not start";
        return dump;
    }
    if (db_string_connect(&ca, connection.c_str()) != 1 || ca.code < 0) {
        dump.error = "cannot connect: " + server_text(&ca);
        // The client has started by now, so this early return has to finish it; the error text is
        // taken first, while the SQLCA still holds it.
        db_fini(&ca);
        return dump;
    }
    Rows tables;
    // The order by owner and name matters: Compare() pairs the tables of two dumps by position.
    if (query(&ca,
              "SELECT table_name, user_name, table_id FROM SYS.SYSTABLE, SYS.SYSUSERPERM WHERE "
              "SYS.SYSUSERPERM.user_id = SYS.SYSTABLE.creator AND user_id <> 0 AND user_name <> 'SYS' AND "
              "table_type = 'BASE' ORDER BY user_name, table_name",
              &tables, &dump.error)) {
        for (const std::vector<Value>& t : tables.rows) {
            Table table;
            table.name = text_of(t[0]);
            table.owner = text_of(t[1]);
            Rows columns;
            // Reading the columns by column_id fixes their places. The select list, the names and
            // the values of each row all follow this order.
            if (!query(&ca,
                       "SELECT column_name, pkey FROM SYS.SYSCOLUMN WHERE table_id = " + text_of(t[2]) +
                           " ORDER BY column_id",
                       &columns, &dump.error))
                break;
            std::string keys, all, list;
            for (const std::vector<Value>& c : columns.rows) {
                const std::string name = quoted_name(text_of(c[0]));
                table.columns.push_back(text_of(c[0]));
                list += (list.empty() ? "" : ", ") + name;
                if (text_of(c[1]) == "Y") keys += (keys.empty() ? "" : ", ") + name;
            }
            // Rows are ordered by the key columns or, without a key, by all columns, so two dumps
            // can be compared row by row. With columns a and b and b the key, the order is "b".
            // The text is kept in the table because FromStore() sorts with the same one.
            table.order = keys.empty() ? list : keys;
            Rows rows;
            if (!query(&ca,
                       "SELECT " + list + " FROM " + quoted_name(table.owner) + "." + quoted_name(table.name) + " ORDER BY " +
                           table.order,
                       &rows, &dump.error))
                break;
            table.kinds = rows.kinds;
            table.rows = std::move(rows.rows);
            // Reached only when all rows of the table were read; a failed query above leaves the
            // loop and the table is not added.
            dump.tables.push_back(std::move(table));
        }
    }
    // Both the complete run and the loop left early by an error come through here, so the
    // connection is closed in either case.
    dbpp_disconnect(&ca, nullptr);
    db_fini(&ca);
    return dump;
}

// Compares entry by entry at the same position. Different lengths are noted once and the surplus
// entries are not listed. An entry inserted in the middle shifts those behind it, so they may show
// up as changed as well.
std::vector<std::string> CellDifferences(const std::vector<std::string>& from, const std::vector<std::string>& to) {
    // Long entries are cut for the message only; the comparison uses the full strings. Two entries
    // that differ beyond 200 characters can therefore look alike in the output.
    const auto shown = [](const std::string& s) {
        return s.size() > 200 ? s.substr(0, 200) + "...(" + std::to_string(s.size()) + ")" : s;
    };
    std::vector<std::string> out;
    if (from.size() != to.size())
        out.push_back(std::to_string(from.size()) + " entries became " + std::to_string(to.size()));
    for (size_t i = 0; i < from.size() && i < to.size(); ++i)
        if (from[i] != to[i]) out.push_back(shown(from[i]) + " became " + shown(to[i]));
    return out;
}

// Gives one line per cell: row number from 1, column name, storage class, value, as in "1 id
// integer 7". Errors come back as lines starting with "error: ", so a caller comparing two results
// sees them as entries too.
std::vector<std::string> StoredCells(const std::string& store, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_stmt* q = nullptr;
    // Opened read-only, so a missing store is reported as an error and not created as an empty
    // one.
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
        // The message belongs to the handle and must be read before the close. The handle is null
        // when SQLite could not allocate it; sqlite3_close accepts that.
        out = {"error: " + store + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot be opened")};
        sqlite3_close(db);
        return out;
    }
    // Indexed by SQLite's type codes, which run from 1 (integer) to 5 (null); place 0 is a filler.
    static const char* const kClasses[] = {"", "integer", "real", "text", "blob", "null"};
    int step = SQLITE_ROW;
    for (int row = 1; (step = sqlite3_step(q)) == SQLITE_ROW; ++row) {
        for (int c = 0; c < sqlite3_column_count(q); ++c) {
            // Asked before the value is read, because SQLite leaves the type undefined once a read
            // has converted the value.
            const int type = sqlite3_column_type(q, c);
            std::string value;
            char number[64];
            if (type == SQLITE_INTEGER) {
                snprintf(number, sizeof number, "%lld", static_cast<long long>(sqlite3_column_int64(q, c)));
                value = number;
            } else if (type == SQLITE_FLOAT) {
                // Hexadecimal floating point shows the exact double, so values that differ in
                // their last bit give different lines. 0.5 prints as 0x1p-1.
                snprintf(number, sizeof number, "%a", sqlite3_column_double(q, c));
                value = number;
            } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                // Fetch the pointer first and the byte count after it, the order SQLite
                // recommends. For an empty blob the pointer is null, but the count is 0 and the
                // loop does not touch it.
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(q, c));
                const size_t n = static_cast<size_t>(sqlite3_column_bytes(q, c));
                for (size_t i = 0; i < n; ++i) {
                    // The backslash is escaped as well, so a stored backslash (\x5C) cannot be
                    // confused with an escape written here. Bytes of a blob are all written as
                    // hex: the letter a is a in a text and \x61 in a blob.
                    if (type == SQLITE_TEXT && bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
                        value += static_cast<char>(bytes[i]);
                    } else {
                        snprintf(number, sizeof number, "\\x%02X", bytes[i]);
                        value += number;
                    }
                }
                // The limit applies to the escaped form: a blob of 20 bytes takes 80 characters
                // and stays whole, one of 21 takes 84 and is cut.
                if (value.size() > 80) {
                    uint64_t hash = 14695981039346656037ull;  // FNV-1a
                    // Runs over the stored bytes, not the escaped or cut text, so a change behind
                    // the visible part still changes the line.
                    for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
                    // Fits the 64-character buffer even with a 20-digit count: 4 characters in
                    // front, 20 digits, 8 for the words, 16 hash digits, the bracket and the final
                    // zero make 50.
                    snprintf(number, sizeof number, "...(%zu bytes, %016llx)", n, static_cast<unsigned long long>(hash));
                    value = value.substr(0, 40) + number;
                }
                // The quotes also make an empty text or blob a non-empty string, so just a null is
                // written without a value below.
                value = "'" + value + "'";
            }
            out.push_back(std::to_string(row) + " " + sqlite3_column_name(q, c) + " " + kClasses[type] +
                          (value.empty() ? "" : " " + value));
        }
    }
    // A step that fails partway leaves the lines read so far, with the error as the last entry.
    // The message is read before the statement is finalized.
    if (step != SQLITE_DONE) out.push_back(std::string("error: ") + sqlite3_errmsg(db));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

// Reads from the SQLite store the tables another dump names, with that dump's columns and order,
// so that Compare() can pair them by position. Tables the store has beyond those are not looked
// at.
Dump FromStore(const std::string& store, const Dump& shape) {
    Dump dump;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        dump.error = store + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
        sqlite3_close(db);
        return dump;
    }
    for (const Table& s : shape.tables) {
        Table table;
        table.owner = s.owner;
        table.name = s.name;
        table.columns = s.columns;
        table.order = s.order;
        std::string list;
        for (const std::string& c : s.columns) list += (list.empty() ? "" : ", ") + quoted_name(c);
        // The owner is copied into the result but takes no part in the query; the table is found
        // by its name alone.
        const std::string sql = "SELECT " + list + " FROM " + quoted_name(s.name) + " ORDER BY " + s.order;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            dump.error = sql + ": " + sqlite3_errmsg(db);
            break;
        }
        const int count = sqlite3_column_count(stmt);
        // The kinds come from the column declarations in the store, not from the stored values.
        for (int c = 0; c < count; ++c) table.kinds.push_back(kind_of_declared(sqlite3_column_decltype(stmt, c)));
        int step;
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<Value> row(static_cast<size_t>(count));
            for (int c = 0; c < count; ++c) {
                // A null keeps the Value as constructed, as in query().
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
                // Asking for a blob makes SQLite turn integers and reals into text, so numbers
                // arrive as text as they do from the server. Texts and blobs come as their bytes.
                const void* bytes = sqlite3_column_blob(stmt, c);
                row[c].null = false;
                // SQLite returns a null pointer for a blob of length zero. The value was already
                // marked as not null above, so it stays an empty value and does not become NULL.
                if (bytes != nullptr)
                    row[c].bytes.assign(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
            }
            table.rows.push_back(std::move(row));
        }
        // A failed step, unlike a failed prepare, still adds the table with the rows read so far;
        // the error then ends the loop below.
        if (step != SQLITE_DONE) dump.error = sql + ": " + sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        dump.tables.push_back(std::move(table));
        if (!dump.error.empty()) break;
    }
    sqlite3_close(db);
    return dump;
}

// Describes the differences, at most limit of them; an empty list with a limit above 0 means none
// was found. Rows and columns are paired by position, which relies on both dumps having been read
// in the same order.
std::vector<std::string> Compare(const Dump& a, const Dump& b, size_t limit) {
    std::vector<std::string> out;
    // Beyond the limit the comparison runs on but adds nothing more.
    auto note = [&](const std::string& text) {
        if (out.size() < limit) out.push_back(text);
    };
    // The errors come first, so they are not crowded out by the limit and a dump that broke off
    // does not pass as equal.
    if (!a.error.empty()) note("first dump: " + a.error);
    if (!b.error.empty()) note("second dump: " + b.error);
    if (a.tables.size() != b.tables.size())
        note(std::to_string(a.tables.size()) + " tables against " + std::to_string(b.tables.size()));
    for (size_t t = 0; t < a.tables.size() && t < b.tables.size(); ++t) {
        const Table& x = a.tables[t];
        const Table& y = b.tables[t];
        const std::string name = x.owner + "." + x.name;
        // A table missing from one dump shifts the pairs behind it, so one absence can produce a
        // message for each of the following tables.
        if (x.owner != y.owner || x.name != y.name) {
            note("table " + name + " against " + y.owner + "." + y.name);
            continue;
        }
        // Names and their order must both agree; cells are compared by index, so otherwise values
        // of unrelated columns would meet.
        if (x.columns != y.columns) {
            note(name + ": the columns differ");
            continue;
        }
        if (x.rows.size() != y.rows.size())
            note(name + ": " + std::to_string(x.rows.size()) + " rows against " + std::to_string(y.rows.size()));
        // Stops at the shorter side in both directions. The differing row count was noted above,
        // and the rows both dumps have are still compared.
        for (size_t r = 0; r < x.rows.size() && r < y.rows.size(); ++r)
            for (size_t c = 0; c < x.columns.size() && c < x.rows[r].size() && c < y.rows[r].size(); ++c) {
                // The kind comes from the first dump, so the order of the arguments can matter:
                // what the first one calls exact is compared byte by byte, whatever the second one
                // says.
                const ValueKind kind = c < x.kinds.size() ? x.kinds[c] : ValueKind::exact;
                if (!same_value(x.rows[r][c], y.rows[r][c], kind))
                    note(name + " row " + std::to_string(r + 1) + " " + x.columns[c] + ": " + shown(x.rows[r][c]) +
                         " against " + shown(y.rows[r][c]));
            }
    }
    return out;
}

}  // namespace db_dump

namespace db_dump {
namespace {

// Keeps NULL apart from the text 'NULL' and from an empty value. Quotes inside the value are not
// doubled: the result is for comparing lines, not for SQL.
std::string field(const Value& v) { return v.null ? std::string("NULL") : "'" + v.bytes + "'"; }

// A name the server generated ("ZRV" and digits) stands for any such name.
std::string constraint_name(const Value& v) {
    if (v.null) return "NULL";
    const std::string& n = v.bytes;
    // "ZRV12" becomes ZRV*, while "ZRV1a" and a bare "ZRV" stay as they are. The size test is
    // needed for the bare one, since a search from place 3 finds nothing there either. ZRV* is
    // written without quotes, so a constraint really named that still reads differently.
    if (n.size() > 3 && n.compare(0, 3, "ZRV") == 0 && n.find_first_not_of("0123456789", 3) == std::string::npos)
        return "ZRV*";
    return quoted_name(n);
}

}  // namespace

// Writes one line per table, column, constraint, index and foreign key of the users' tables, for
// comparing two databases as sorted lists. If a query fails, the lines made so far are still
// returned, so the error text has to be checked.
std::vector<std::string> Catalogue(const std::string& connection, std::string* error) {
    std::vector<std::string> lines;
    Session s(connection, error);
    const auto rows = [&](const std::string& sql) { return s.rows(sql); };
    for (const std::vector<Value>& t :
         rows("SELECT table_id, user_name, table_name, table_type, last_page, replicate, SYS.SYSTABLE.remarks, "
              "dbspace_name, remote_location FROM SYS.SYSTABLE, SYS.SYSUSERPERM, SYS.SYSFILE WHERE "
              "SYS.SYSUSERPERM.user_id = SYS.SYSTABLE.creator AND SYS.SYSTABLE.file_id = SYS.SYSFILE.file_id AND "
              "user_id <> 0 AND user_name <> 'SYS' AND table_type IN ('BASE','GBL TEMP','LCL TEMP')")) {
        // The table's id joins the queries below but is left out of the lines, as are the ids of
        // indexes and foreign keys: two databases with the same schema may number them
        // differently.
        const std::string id = text_of(t[0]);
        const std::string name = quoted_name(text_of(t[1])) + "." + quoted_name(text_of(t[2]));
        // last_page is written just for temporary tables; for base tables it is left out, so a
        // difference there does not show.
        const bool temporary = text_of(t[3]) != "BASE";
        lines.push_back("table " + name + " " + text_of(t[3]) + (temporary ? " ending " + text_of(t[4]) : "") +
                        " replicate " + field(t[5]) + " remarks " + field(t[6]) + " dbspace " + field(t[7]) +
                        " at " + field(t[8]));
        for (const std::vector<Value>& c :
             rows("SELECT column_id, column_name, domain_name, width, scale, nulls, pkey, \"default\", \"check\", "
                  "column_type, remarks, (SELECT type_name FROM SYS.SYSUSERTYPE WHERE type_id = c.user_type) FROM "
                  "SYS.SYSCOLUMN c, SYS.SYSDOMAIN d WHERE c.domain_id = d.domain_id AND table_id = " +
                  id))
            lines.push_back("column " + name + " #" + text_of(c[0]) + " " + quoted_name(text_of(c[1])) + " " +
                            text_of(c[2]) + "(" + text_of(c[3]) + "," + text_of(c[4]) + ") nulls " + text_of(c[5]) +
                            " key " + text_of(c[6]) + " default " + field(c[7]) + " check " + field(c[8]) +
                            " type " + field(c[9]) + " remarks " + field(c[10]) + " usertype " + field(c[11]));
        // The details are looked up by subselects and not by joins, so a constraint without a
        // column, check, key or index still gives its line, with NULL in that place.
        for (const std::vector<Value>& k :
             rows("SELECT constraint_type, constraint_name, (SELECT column_name FROM SYS.SYSCOLUMN c WHERE "
                  "c.table_id = cns.table_id AND c.column_id = cns.column_id), (SELECT check_defn FROM "
                  "SYS.SYSCHECK WHERE check_id = cns.constraint_id), (SELECT \"role\" FROM SYS.SYSFOREIGNKEY k "
                  "WHERE k.foreign_table_id = cns.table_id AND k.foreign_key_id = cns.fkey_id), (SELECT "
                  "list(column_name) FROM SYS.SYSIXCOL x, SYS.SYSCOLUMN c WHERE x.table_id = cns.table_id AND "
                  "x.index_id = cns.index_id AND c.table_id = x.table_id AND c.column_id = x.column_id) FROM "
                  "SYS.SYSCONSTRAINT cns WHERE table_id = " +
                  id))
            lines.push_back("constraint " + name + " " + text_of(k[0]) + " " + constraint_name(k[1]) + " column " +
                            field(k[2]) + " check " + field(k[3]) + " key " + field(k[4]) + " index " + field(k[5]));
        for (const std::vector<Value>& i :
             rows("SELECT index_id, index_name, \"unique\", hash_limit, remarks, dbspace_name FROM SYS.SYSINDEX i, "
                  "SYS.SYSFILE f WHERE i.file_id = f.file_id AND table_id = " +
                  id)) {
            // Collected in key sequence with each column's direction. The final sort orders whole
            // lines only, so lists inside a line need an order of their own.
            std::string columns;
            for (const std::vector<Value>& x :
                 rows("SELECT column_name, \"order\" FROM SYS.SYSIXCOL x, SYS.SYSCOLUMN c WHERE x.table_id = " + id +
                      " AND x.index_id = " + text_of(i[0]) +
                      " AND c.table_id = x.table_id AND c.column_id = x.column_id ORDER BY sequence"))
                columns += " " + quoted_name(text_of(x[0])) + " " + text_of(x[1]);
            // The name of an index marked U is replaced by a fixed text, so a different name there
            // is not reported as a difference.
            const bool constraint = text_of(i[2]) == "U";
            lines.push_back("index " + name + " " + (constraint ? "(unique constraint)" : quoted_name(text_of(i[1]))) +
                            " " + text_of(i[2]) + " hash " + field(i[3]) + " remarks " + field(i[4]) + " dbspace " +
                            field(i[5]) + " on" + columns);
        }
        for (const std::vector<Value>& k :
             rows("SELECT foreign_key_id, \"role\", u.user_name, p.table_name, check_on_commit, k.remarks, "
                  "k.hash_limit, primary_table_id FROM SYS.SYSFOREIGNKEY k, SYS.SYSTABLE p, SYS.SYSUSERPERM u "
                  "WHERE p.table_id = k.primary_table_id AND u.user_id = p.creator AND foreign_table_id = " +
                  id)) {
            // Builds the column pairs as "foreign"="primary" and the actions as event:action, each
            // list in a fixed order. The primary table's id (k[7]) is used to find its columns and
            // is not written.
            std::string columns, actions;
            for (const std::vector<Value>& x :
                 rows("SELECT f.column_name, p.column_name FROM SYS.SYSFKCOL x, SYS.SYSCOLUMN f, SYS.SYSCOLUMN p "
                      "WHERE x.foreign_table_id = " + id + " AND x.foreign_key_id = " + text_of(k[0]) +
                      " AND f.table_id = x.foreign_table_id AND f.column_id = x.foreign_column_id AND p.table_id = " +
                      text_of(k[7]) + " AND p.column_id = x.primary_column_id ORDER BY f.column_id"))
                columns += " " + quoted_name(text_of(x[0])) + "=" + quoted_name(text_of(x[1]));
            for (const std::vector<Value>& a :
                 rows("SELECT event, referential_action FROM SYS.SYSTRIGGER WHERE foreign_table_id = " + id +
                      " AND foreign_key_id = " + text_of(k[0]) + " ORDER BY event"))
                actions += " " + text_of(a[0]) + ":" + text_of(a[1]);
            lines.push_back("foreign key " + name + " " + quoted_name(text_of(k[1])) + " to " +
                            quoted_name(text_of(k[2])) + "." + quoted_name(text_of(k[3])) + columns + " actions" +
                            actions + " check on commit " + text_of(k[4]) + " remarks " + field(k[5]) + " hash " +
                            field(k[6]));
        }
    }
    // The queries above mostly ask for no order, so the sort is what makes two results comparable
    // line by line.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Lists users, group members, grants, logins and options as sorted lines. public_defaults holds
// pairs of option name and setting; an option of PUBLIC that matches a pair exactly is left out.
std::vector<std::string> Rights(const std::string& connection,
                                const std::vector<std::pair<std::string, std::string>>& public_defaults,
                                std::string* error) {
    std::vector<std::string> lines;
    Session s(connection, error);
    const auto rows = [&](const std::string& sql) { return s.rows(sql); };
    // The password column is compared as hex digits. The four authority flags are written without
    // separators, in the order of the query, so YNNN means the first alone is set.
    for (const std::vector<Value>& u :
         rows("SELECT user_name, hex(password), resourceauth, dbaauth, scheduleauth, remotedbaauth, user_group, "
              "remarks FROM SYS.SYSUSERPERM"))
        lines.push_back("user " + quoted_name(text_of(u[0])) + " hash " + field(u[1]) + " authorities " +
                        text_of(u[2]) + text_of(u[3]) + text_of(u[4]) + text_of(u[5]) + " group " + text_of(u[6]) +
                        " remarks " + field(u[7]));
    // SYSUSERPERM is read twice, as g for the group and m for the member. The group is the first
    // field, while the line names the member first.
    for (const std::vector<Value>& m :
         rows("SELECT g.user_name, m.user_name FROM SYS.SYSGROUP, SYS.SYSUSERPERM g, SYS.SYSUSERPERM m WHERE "
              "g.user_id = group_id AND m.user_id = group_member"))
        lines.push_back("member " + quoted_name(text_of(m[1])) + " of " + quoted_name(text_of(m[0])));
    // The six flags are joined into one string: select, insert, delete, update, alter, reference.
    // Owner, grantee and grantor are three readings of the same user table.
    for (const std::vector<Value>& t :
         rows("SELECT o.user_name, table_name, e.user_name, r.user_name, selectauth || insertauth || deleteauth || "
              "updateauth || alterauth || referenceauth FROM SYS.SYSTABLEPERM p, SYS.SYSTABLE t, SYS.SYSUSERPERM o, "
              "SYS.SYSUSERPERM e, SYS.SYSUSERPERM r WHERE t.table_id = p.stable_id AND o.user_id = t.creator AND "
              "e.user_id = p.grantee AND r.user_id = p.grantor"))
        lines.push_back("grant " + quoted_name(text_of(t[0])) + "." + quoted_name(text_of(t[1])) + " to " +
                        quoted_name(text_of(t[2])) + " from " + quoted_name(text_of(t[3])) + " " + text_of(t[4]));
    for (const std::vector<Value>& c :
         rows("SELECT o.user_name, table_name, column_name, e.user_name, r.user_name, privilege_type, is_grantable "
              "FROM SYS.SYSCOLPERM p, SYS.SYSTABLE t, SYS.SYSCOLUMN c, SYS.SYSUSERPERM o, SYS.SYSUSERPERM e, "
              "SYS.SYSUSERPERM r WHERE t.table_id = p.table_id AND c.table_id = p.table_id AND c.column_id = "
              "p.column_id AND o.user_id = t.creator AND e.user_id = p.grantee AND r.user_id = p.grantor"))
        lines.push_back("column grant " + quoted_name(text_of(c[0])) + "." + quoted_name(text_of(c[1])) + "." +
                        quoted_name(text_of(c[2])) + " to " + quoted_name(text_of(c[3])) + " from " +
                        quoted_name(text_of(c[4])) + " type " + text_of(c[5]) + " grantable " + text_of(c[6]));
    for (const std::vector<Value>& l :
         rows("SELECT integrated_login_id, user_name, l.remarks FROM SYS.SYSLOGIN l, SYS.SYSUSERPERM u WHERE "
              "u.user_id = l.login_uid"))
        lines.push_back("login " + quoted_name(text_of(l[0])) + " as " + quoted_name(text_of(l[1])) + " remarks " +
                        field(l[2]));
    for (const std::vector<Value>& o :
         rows("SELECT user_name, \"option\", setting FROM SYS.SYSOPTION o, SYS.SYSUSERPERM u WHERE u.user_id = "
              "o.user_id")) {
        // Only PUBLIC's options are checked against the defaults. With the pair (x, 1), PUBLIC's x
        // = 1 is dropped, but PUBLIC's x = 2 is written, and so is another user's x = 1.
        if (text_of(o[0]) == "PUBLIC") {
            bool is_default = false;
            for (const auto& d : public_defaults)
                if (d.first == text_of(o[1]) && d.second == text_of(o[2])) is_default = true;
            if (is_default) continue;
        }
        lines.push_back("option " + quoted_name(text_of(o[0])) + "." + quoted_name(text_of(o[1])) + " = " +
                        field(o[2]));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Covers messages, domains, events, schedules, web services and Java classes, in the same way as
// Catalogue(): one line per object, sorted, with the error text to be checked by the caller.
std::vector<std::string> MoreCodeObjects(const std::string& connection, std::string* error) {
    std::vector<std::string> lines;
    Session s(connection, error);
    const auto rows = [&](const std::string& sql) { return s.rows(sql); };
    for (const std::vector<Value>& m :
         rows("SELECT user_name, error, description FROM SYS.SYSUSERMESSAGES, SYS.SYSUSERPERM WHERE uid = user_id"))
        lines.push_back("message " + quoted_name(text_of(m[0])) + " " + text_of(m[1]) + " " + field(m[2]));
    for (const std::vector<Value>& d :
         rows("SELECT user_name, type_name, domain_name, t.nulls, t.width, t.scale, t.\"default\", t.\"check\" "
              "FROM SYS.SYSUSERTYPE t, SYS.SYSDOMAIN d, SYS.SYSUSERPERM u WHERE t.domain_id = d.domain_id AND "
              "u.user_id = t.creator"))
        lines.push_back("domain " + quoted_name(text_of(d[0])) + "." + quoted_name(text_of(d[1])) + " " +
                        text_of(d[2]) + " nulls " + field(d[3]) + " width " + field(d[4]) + " scale " + field(d[5]) +
                        " default " + field(d[6]) + " check " + field(d[7]));
    // The event type comes from a subselect, so an event without a matching type keeps its line
    // and shows NULL.
    for (const std::vector<Value>& e :
         rows("SELECT event_name, user_name, enabled, location, (SELECT name FROM SYS.SYSEVENTTYPE t WHERE "
              "t.event_type_id = e.event_type_id), condition, external_action, action, e.remarks, source FROM "
              "SYS.SYSEVENT e, SYS.SYSUSERPERM u WHERE u.user_id = e.creator"))
        lines.push_back("event " + quoted_name(text_of(e[0])) + " by " + quoted_name(text_of(e[1])) + " enabled " +
                        field(e[2]) + " at " + field(e[3]) + " type " + field(e[4]) + " where " + field(e[5]) +
                        " external " + field(e[6]) + " action " + field(e[7]) + " remarks " + field(e[8]) +
                        " source " + field(e[9]));
    // The loop variable s hides the session of the same name inside the body. The query is
    // evaluated before the variable exists, and the lambda holds the session by reference, so the
    // right one is used; do not call s.rows() in this body.
    for (const std::vector<Value>& s : rows("SELECT event_name, sched_name, sched_def FROM SYS.SYSSCHEDULE s, "
                                            "SYS.SYSEVENT e WHERE s.event_id = e.event_id"))
        lines.push_back("schedule " + quoted_name(text_of(s[0])) + "." + quoted_name(text_of(s[1])) + " " +
                        field(s[2]));
    for (const std::vector<Value>& w :
         rows("SELECT service_name, service_type, auth_required, secure_required, url_path, (SELECT user_name FROM "
              "SYS.SYSUSERPERM u WHERE u.user_id = s.user_id), parameter, statement, remarks FROM "
              "SYS.SYSWEBSERVICE s"))
        lines.push_back("service " + quoted_name(text_of(w[0])) + " type " + field(w[1]) + " auth " + field(w[2]) +
                        " secure " + field(w[3]) + " url " + field(w[4]) + " user " + field(w[5]) + " using " +
                        field(w[6]) + " as " + field(w[7]) + " remarks " + field(w[8]));
    // Classes that have been replaced are skipped. The contents are fetched as hex, so binary
    // bytes can stand in a line of text.
    for (const std::vector<Value>& j :
         rows("SELECT class_name, user_name, (SELECT jar_name FROM SYS.SYSJAR r WHERE r.jar_id = c.jar_id), "
              "hex(contents) FROM SYS.SYSJAVACLASS c, SYS.SYSJARCOMPONENT p, SYS.SYSUSERPERM u WHERE "
              "c.component_id = p.component_id AND u.user_id = c.creator AND c.replaced_by IS NULL"))
        lines.push_back("java " + quoted_name(text_of(j[0])) + " by " + quoted_name(text_of(j[1])) + " jar " +
                        field(j[2]) + " bytes " + field(j[3]));
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace db_dump

namespace db_dump {
namespace {

// A definition without the line ends after its last line: a script's
// runner sends each of a statement's lines with its line feed.
std::string definition(const Value& v) {
    if (v.null) return "NULL";
    // Works on a copy and strips just the end: "a\r\n\n" gives 'a', while line ends inside the
    // definition stay and count in the comparison.
    std::string text = v.bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return "'" + text + "'";
}

// Each value is followed by a space: 7, NULL and an empty text give "[7] NULL [] ".
std::string bracketed(const std::vector<Value>& row) {
    std::string out;
    for (const Value& v : row) out += v.null ? std::string("NULL ") : "[" + v.bytes + "] ";
    return out;
}

}  // namespace

// Lists views, procedures, their parameters, execute rights and triggers. Definitions go through
// definition(), so line ends at their close do not count; remarks and source are compared as
// stored.
std::vector<std::string> CodeObjects(const std::string& connection, std::string* error) {
    std::vector<std::string> lines;
    Session s(connection, error);
    for (const std::vector<Value>& v :
         s.rows("SELECT user_name, table_name, view_def, t.remarks, t.source FROM SYS.SYSTABLE t, SYS.SYSUSERPERM u "
                "WHERE u.user_id = t.creator AND table_type = 'VIEW' AND t.creator <> 0"))
        lines.push_back("view " + quoted_name(text_of(v[0])) + "." + quoted_name(text_of(v[1])) + " defn " +
                        definition(v[2]) + " remarks " + field(v[3]) + " source " + field(v[4]));
    // Procedures without a definition are left out, and the parameter query below applies the same
    // condition, so the two sets agree.
    for (const std::vector<Value>& p :
         s.rows("SELECT user_name, proc_name, proc_defn, p.remarks, p.source, replicate FROM SYS.SYSPROCEDURE p, "
                "SYS.SYSUSERPERM u WHERE u.user_id = p.creator AND proc_defn IS NOT NULL"))
        lines.push_back("procedure " + quoted_name(text_of(p[0])) + "." + quoted_name(text_of(p[1])) + " defn " +
                        definition(p[2]) + " remarks " + field(p[3]) + " source " + field(p[4]) + " replicate " +
                        text_of(p[5]));
    // Owner and name head the line; the rest of the row, from the third field on, is written in
    // brackets. parm_id is among those, so a change in the order of parameters shows.
    for (const std::vector<Value>& p :
         s.rows("SELECT user_name, proc_name, parm_id, parm_type, parm_mode_in, parm_mode_out, domain_name, width, "
                "scale, parm_name, c.\"default\" FROM SYS.SYSPROCPARM c, SYS.SYSPROCEDURE p, SYS.SYSUSERPERM u, "
                "SYS.SYSDOMAIN d WHERE c.proc_id = p.proc_id AND u.user_id = p.creator AND d.domain_id = c.domain_id "
                "AND proc_defn IS NOT NULL"))
        lines.push_back("parameter " + quoted_name(text_of(p[0])) + "." + quoted_name(text_of(p[1])) + " " +
                        bracketed({p.begin() + 2, p.end()}));
    for (const std::vector<Value>& g :
         s.rows("SELECT o.user_name, proc_name, e.user_name FROM SYS.SYSPROCPERM g, SYS.SYSPROCEDURE p, "
                "SYS.SYSUSERPERM o, SYS.SYSUSERPERM e WHERE g.proc_id = p.proc_id AND o.user_id = p.creator AND "
                "e.user_id = g.grantee"))
        lines.push_back("execute " + quoted_name(text_of(g[0])) + "." + quoted_name(text_of(g[1])) + " to " +
                        quoted_name(text_of(g[2])));
    // Triggers that belong to a foreign key are left out here; Catalogue() writes them as the
    // key's actions.
    for (const std::vector<Value>& t :
         s.rows("SELECT user_name, table_name, trigger_name, trigger_defn, r.remarks, r.source FROM SYS.SYSTRIGGER r, "
                "SYS.SYSTABLE t, SYS.SYSUSERPERM u WHERE r.table_id = t.table_id AND u.user_id = t.creator AND "
                "r.foreign_table_id IS NULL"))
        lines.push_back("trigger " + quoted_name(text_of(t[0])) + "." + quoted_name(text_of(t[1])) + "." +
                        quoted_name(text_of(t[2])) + " defn " + definition(t[3]) + " remarks " + field(t[4]) + " source " +
                        field(t[5]));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The rows are not sorted, unlike the lists above: they keep the order the query gives, so a
// caller that compares them should ask for one with ORDER BY.
std::vector<std::string> QueryLines(const std::string& connection, const std::string& sql, std::string* error) {
    std::vector<std::string> lines;
    Session s(connection, error);
    for (const std::vector<Value>& row : s.rows(sql)) lines.push_back(bracketed(row));
    return lines;
}

}  // namespace db_dump

namespace db_dump {

// Lists the replication set-up, one line per catalogue row, sorted at the end. The session skips
// further queries after an error, so the calls below need no checks.
std::vector<std::string> Replication(const std::string& connection, std::string* error) {
    std::vector<std::string> lines;
    Session s(connection, error);
    // Each row as its fields after the head, NULL or quoted.
    const auto add = [&](const std::string& head, const std::string& sql) {
        for (const std::vector<Value>& row : s.rows(sql)) {
            std::string line = head;
            for (const Value& v : row) line += " " + field(v);
            lines.push_back(line);
        }
    };
    add("remote type", "SELECT type_name, publisher_address, remarks FROM SYS.SYSREMOTETYPE");
    add("publisher", "SELECT user_name FROM SYS.SYSUSERPERM WHERE publishauth = 'Y'");
    add("remote user",
        "SELECT user_name, consolidate, type_name, address, frequency, send_time, log_sent, confirm_sent, send_count, "
        "resend_count, log_received, confirm_received, receive_count, rereceive_count FROM SYS.SYSREMOTEUSER r, "
        "SYS.SYSUSERPERM u, SYS.SYSREMOTETYPE t WHERE u.user_id = r.user_id AND t.type_id = r.type_id");
    // The id is written here because the sync lines below name their publication by id alone.
    add("publication",
        "SELECT publication_id, user_name, publication_name, type, p.remarks FROM SYS.SYSPUBLICATION p, "
        "SYS.SYSUSERPERM u WHERE u.user_id = p.creator");
    add("article",
        "SELECT publication_name, table_name, where_expr, subscribe_by_expr FROM SYS.SYSARTICLE a, "
        "SYS.SYSPUBLICATION p, SYS.SYSTABLE t WHERE p.publication_id = a.publication_id AND t.table_id = a.table_id");
    add("article column",
        "SELECT publication_name, table_name, column_name FROM SYS.SYSARTICLECOL a, SYS.SYSPUBLICATION p, "
        "SYS.SYSTABLE t, SYS.SYSCOLUMN c WHERE p.publication_id = a.publication_id AND t.table_id = a.table_id AND "
        "c.table_id = a.table_id AND c.column_id = a.column_id");
    add("subscription",
        "SELECT publication_name, user_name, subscribe_by, created, started FROM SYS.SYSSUBSCRIPTION s, "
        "SYS.SYSPUBLICATION p, SYS.SYSUSERPERM u WHERE p.publication_id = s.publication_id AND u.user_id = "
        "s.user_id");
    add("remote option",
        "SELECT type_name, user_name, \"option\", \"setting\" FROM SYS.SYSREMOTEOPTION o, SYS.SYSREMOTEOPTIONTYPE "
        "ot, SYS.SYSREMOTETYPE t, SYS.SYSUSERPERM u WHERE ot.option_id = o.option_id AND t.type_id = ot.type_id "
        "AND u.user_id = o.user_id");
    // Read without joins, so ids and progress values are written as stored and count as
    // differences when two databases differ in them.
    add("sync",
        "SELECT sync_id, type, publication_id, progress, site_name, \"option\", server_connect, server_conn_type, "
        "last_download_time, last_upload_time, created, log_sent, generation_number, extended_state FROM "
        "SYS.SYSSYNC");
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace db_dump
