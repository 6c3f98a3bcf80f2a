// syncserv's consolidated database (syncserv_consolidated.h): the schema
// check of an upload's tables against the SQLite file, the typed values
// bound as SQLite values, the rows applied by key inside one transaction
// per message and a savepoint per increment, and the progress record that
// tells an upload already applied from a new one.
#include "outside/syncstream/syncserv_consolidated.h"

#include <sqlite3.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "utils/ut_minutes.h"

namespace {

// What a column holds, by the upload's domain or by the declared type.
enum class Kind { Integer, Decimal, Real, Text, Binary, Date, Time, Timestamp, Uuid, Unknown };

// The result indexes the array by the enum's value, so the names must stay in the order Kind
// declares them. A new kind needs its word at the same position, or check_table() reports the
// wrong kind.
const char* kind_name(Kind k) {
    static const char* const names[] = {"integer", "decimal", "real", "text", "binary",
                                        "date",    "time",    "timestamp", "uuid", "unknown"};
    return names[(int)k];
}

// Folds the upload's domain numbers into the kinds that declared_kind() can also produce, so
// check_table() can compare the two sides. It must agree with to_bound(), which switches on the
// same numbers to pick the storage form. A domain moved here but not there would pass the schema
// check and then be stored in the wrong form.
Kind domain_kind(uint8_t d) {
    switch (d) {
    case 1: case 2: case 19: case 20: case 21: case 22: case 23: case 24: return Kind::Integer;
    case 3: case 27: return Kind::Decimal;
    case 4: case 5: return Kind::Real;
    case 6: return Kind::Date;
    case 7: case 8: case 9: case 10: return Kind::Text;
    case 11: case 12: case 25: case 26: case 28: return Kind::Binary;
    case 13: case 17: return Kind::Timestamp;
    case 14: return Kind::Time;
    case 29: return Kind::Uuid;
    default: return Kind::Unknown;
    }
}

// Says for which domains check_table() compares the upload's width with the number in the declared
// type. Domains 10 and 12 are text and binary too but are left out, so a number declared for them
// is not held against the upload.
bool has_width(uint8_t d) { return d == 7 || d == 8 || d == 9 || d == 11 || d == 25 || d == 26 || d == 28; }

// The declared type's kind, SQLite's affinity words first ("INT" before
// anything), and its parenthesised numbers.
Kind declared_kind(const char* declared, std::vector<long>* numbers) {
    // Upper-casing first lets the word tests below ignore case. A null declared type is read as
    // empty text and ends as Unknown.
    std::string u;
    for (const char* p = declared != nullptr ? declared : ""; *p != 0; ++p) u += (char)toupper((unsigned char)*p);
    const size_t open = u.find('(');
    if (open != std::string::npos) {
        const char* p = u.c_str() + open + 1;
        // Each pass reads one number and goes on only past a comma: "DECIMAL(10, 2)" gives 10 and
        // 2. strtol skips the blanks before a number, the inner loop those after it. When no
        // digits follow, end equals p and the loop stops, so "VARCHAR(MAX)" gives no numbers and
        // its width goes unchecked.
        for (;;) {
            char* end = nullptr;
            const long n = strtol(p, &end, 10);
            if (end == p) break;
            numbers->push_back(n);
            p = end;
            while (*p == ' ') ++p;
            if (*p != ',') break;
            ++p;
        }
        // Cutting the text at the parenthesis keeps whatever stands inside it from matching one of
        // the type words below.
        u.erase(open);
    }
    const auto has = [&u](const char* w) { return u.find(w) != std::string::npos; };
    // The first match wins, so the order of these tests is part of the result. INT stands before
    // everything else, which makes "BIGINT" an integer, and a name such as "POINT" as well.
    if (has("INT") || has("BIT") || has("BOOL")) return Kind::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return Kind::Text;
    if (has("BLOB") || has("BINARY")) return Kind::Binary;
    if (has("REAL") || has("FLOA") || has("DOUB")) return Kind::Real;
    if (has("DEC") || has("NUMERIC")) return Kind::Decimal;
    // This test must come before DATE and TIME: "DATETIME" contains both words and "TIMESTAMP"
    // contains TIME, so either would otherwise be taken for a plain date or time.
    if (has("TIMESTAMP") || has("DATETIME")) return Kind::Timestamp;
    if (has("DATE")) return Kind::Date;
    if (has("TIME")) return Kind::Time;
    if (has("UUID") || has("UNIQUEIDENTIFIER")) return Kind::Uuid;
    return Kind::Unknown;
}

// Table and column names cannot be bound as parameters, so they are written into the SQL text as
// quoted identifiers. A quote inside the name is doubled: a"b becomes "a""b".
std::string quoted_name(const std::string& name) {
    std::string s = "\"";
    for (char c : name) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

}  // namespace

// A value as SQLite takes it.
struct Bound {
    // The type says which member counts: i for Int, r for Real, s for both Text and Blob, and none
    // for Null.
    enum Type { Null, Int, Real, Text, Blob } type = Null;
    int64_t i = 0;
    double r = 0;
    std::string s;
};

namespace {

// The decimal record (count, sign and excess-64 exponent of the lowest
// base-100 pair, the pairs lowest first) as text with at least `scale`
// fraction digits; false for the invalid value or a pair above 99.
bool decimal_text(const std::string& rec, uint8_t scale, std::string* out) {
    // The first byte must count exactly the pairs that follow the two leading bytes, so a record
    // cut short or too long is refused before a pair is read.
    if (rec.size() < 2 || rec.size() != (size_t)(uint8_t)rec[0] + 2) return false;
    const uint8_t sign_exponent = (uint8_t)rec[1];
    const int exponent = sign_exponent & 0x7F;
    if (exponent == 0) return false;
    std::string digits;
    bool zero = true;
    // Pairs are stored lowest first, so walking from the end gives the digits in reading order.
    // With pairs 50 then 12 the digits become "1250". A record with no pairs skips the loop and
    // comes out as zero.
    for (size_t i = rec.size() - 1; i >= 2; --i) {
        const uint8_t pair = (uint8_t)rec[i];
        if (pair > 99) return false;
        if (pair != 0) zero = false;
        digits += (char)('0' + pair / 10);
        digits += (char)('0' + pair % 10);
    }
    // The exponent counts base-100 places, hence two decimal digits each. For "1250" an exponent
    // of 63 gives a shift of -2, so the whole part is "12" and the fraction "50". An exponent of
    // 65 gives +2 and "125000".
    const int shift = 2 * (exponent - 64);
    std::string whole, fraction;
    if (shift >= 0) {
        whole = digits + std::string((size_t)shift, '0');
    } else {
        const size_t f = (size_t)-shift;
        // Zeros are put in front when the number has fewer digits than the fraction needs. One
        // pair 5 with exponent 62 has digits "05" and needs four, so it becomes "0005" and the
        // result is 0.0005.
        if (digits.size() < f) digits.insert(0, f - digits.size(), '0');
        whole = digits.substr(0, digits.size() - f);
        fraction = digits.substr(digits.size() - f);
    }
    const size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    while (fraction.size() > scale && fraction.back() == '0') fraction.pop_back();
    // Trailing zeros are dropped only down to the scale, and missing ones are added up to it. The
    // fraction "50" becomes "5" at scale 1 and "500" at scale 3. Nonzero digits beyond the scale
    // are kept rather than rounded. Below, the sign is written only for a nonzero value, so zero
    // has one spelling.
    if (fraction.size() < scale) fraction.append(scale - fraction.size(), '0');
    *out = (!zero && (sign_exponent & 0x80) == 0 ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
    return true;
}

// The stamp is split into calendar fields by ut_dt_stamp_to_record(), and the domain decides which
// of them are printed: the date alone for 6, the time alone for 14, both for the others. The
// record counts months from 0, hence the + 1. Fixed-width fields make the texts sort in time order
// for four-digit years.
std::string stamp_text(uint8_t domain, uint64_t minute, uint32_t micro) {
    ut_dt_stamp stamp;
    stamp.minute = (uint32_t)minute;
    stamp.microseconds = micro;
    ut_dt_record r;
    ut_dt_stamp_to_record(&stamp, &r);
    char b[64];
    if (domain == 6) {
        snprintf(b, sizeof b, "%04u-%02u-%02u", r.year, r.month + 1u, r.day);
    } else if (domain == 14) {
        snprintf(b, sizeof b, "%02u:%02u:%02u.%06u", r.hour, r.minute, r.second, r.microseconds);
    } else {
        snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%06u", r.year, r.month + 1u, r.day, r.hour, r.minute,
                 r.second, r.microseconds);
    }
    return b;
}

// Integers beyond SQLite's 64-bit signed range go as their decimal text.
Bound integer(bool negative, uint64_t magnitude) {
    Bound b;
    constexpr uint64_t kTop = (uint64_t)INT64_MAX;
    if (!negative && magnitude <= kTop) {
        b.type = Bound::Int;
        b.i = (int64_t)magnitude;
    } else if (negative && magnitude <= kTop + 1) {
        b.type = Bound::Int;
        // The lowest 64-bit value is a case of its own, because its magnitude 2^63 does not fit in
        // int64_t and so cannot be cast and then negated.
        b.i = magnitude == kTop + 1 ? INT64_MIN : -(int64_t)magnitude;
    } else {
        b.type = Bound::Text;
        b.s = (negative ? "-" : "") + std::to_string(magnitude);
    }
    return b;
}

bool to_bound(const UploadColumnInfo& c, const UploadValue& v, Bound* b) {
    *b = Bound{};
    // A null value stays Bound::Null whatever its domain, and that counts as success. False is
    // kept for values that have no stored form, which row() turns into a refusal.
    if (v.null) return true;
    switch (c.domain) {
    case 1: case 2: case 20:
        *b = integer(v.negative, v.number);
        return true;
    case 19: case 21: case 22: case 23: case 24:
        *b = integer(false, v.number);
        // These domains ignore v.negative, so the number is taken as a magnitude. Those above 2^63
        // - 1 leave integer() as text.
        return true;
    case 3: case 27:
        b->type = Bound::Text;
        return decimal_text(v.bytes, c.scale, &b->s);
    case 4: case 5:
        b->type = Bound::Real;
        b->r = v.real;
        return true;
    case 6: case 13: case 14: case 17:
        b->type = Bound::Text;
        b->s = stamp_text(c.domain, v.number, v.micro);
        return true;
    case 7: case 8: case 9: case 10:
        b->type = Bound::Text;
        b->s = v.bytes;
        return true;
    case 29: {
        if (v.bytes.size() != 16) return false;
        char t[40];
        const auto* u = reinterpret_cast<const uint8_t*>(v.bytes.data());
        // The sixteen bytes are printed in the order they arrive, in lower-case hex with the usual
        // 8-4-4-4-12 grouping. That makes 36 characters plus the terminator, which fits the
        // 40-byte buffer.
        snprintf(t, sizeof t, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
                 u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
        b->type = Bound::Text;
        b->s = t;
        return true;
    }
    // A domain not listed above also ends here as a blob. check_table() lets such a column through
    // only when its declared type is unknown as well.
    default:  // binaries and long binaries
        b->type = Bound::Blob;
        b->s = v.bytes;
        return true;
    }
}

// The value is not copied: it stays put until the statement has run and
// its bindings are cleared (run()).
int bind(sqlite3_stmt* st, int index, const Bound& b) {
    // The data pointer of a std::string is not null even when the string is empty, so an empty
    // text or blob is bound as an empty value and stays distinct from NULL.
    switch (b.type) {
    case Bound::Int: return sqlite3_bind_int64(st, index, b.i);
    case Bound::Real: return sqlite3_bind_double(st, index, b.r);
    case Bound::Text: return sqlite3_bind_text(st, index, b.s.data(), (int)b.s.size(), SQLITE_STATIC);
    case Bound::Blob: return sqlite3_bind_blob(st, index, b.s.data(), (int)b.s.size(), SQLITE_STATIC);
    default: return sqlite3_bind_null(st, index);
    }
}

// A key value as an SQL literal: the row's name in syncserv_row.
void key_literal(const Bound& b, std::string* out) {
    char t[40];
    switch (b.type) {
    case Bound::Int:
        *out += std::to_string(b.i);
        return;
    case Bound::Real:
        // Seventeen significant digits are enough to tell any two doubles apart, so different real
        // keys get different names in syncserv_row.
        snprintf(t, sizeof t, "%.17g", b.r);
        *out += t;
        return;
    case Bound::Text:
        *out += '\'';
        // Quotes inside the text are doubled, so O'Neil becomes 'O''Neil'. The enclosing quotes
        // also keep a comma inside a value apart from the comma that TableState::key() puts
        // between key columns, and the text '1' apart from the integer 1.
        for (char c : b.s) {
            if (c == '\'') *out += '\'';
            *out += c;
        }
        *out += '\'';
        return;
    case Bound::Blob:
        *out += "X'" + HexText(reinterpret_cast<const uint8_t*>(b.s.data()), b.s.size()) + "'";
        return;
    default:
        *out += "NULL";
    }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    // Null means failure, and the reason is then read from the connection with sqlite3_errmsg(). A
    // statement that is returned belongs to the caller, who must finalize it.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return st;
}

// Runs a prepared statement once and resets it.
bool run(sqlite3_stmt* st) {
    // The result is judged by the step alone. Resetting makes the statement ready for the next
    // row, and clearing the bindings drops the pointers bind() left into strings that the next row
    // will overwrite.
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// IF NOT EXISTS lets this run on each open without touching earlier records. upload_id is an
// INTEGER PRIMARY KEY and therefore the rowid itself, which is why begin() can read it back with
// sqlite3_last_insert_rowid(). Progress is held per user and publication, so two users of the same
// publication advance separately.
const char* const kOwnTables =
    "CREATE TABLE IF NOT EXISTS syncserv_upload(upload_id INTEGER PRIMARY KEY, user TEXT NOT NULL,"
    " conn INTEGER, run_id INTEGER, end_offset INTEGER, rows INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS syncserv_progress(user TEXT NOT NULL, publication TEXT NOT NULL,"
    " sync_id INTEGER, progress INTEGER NOT NULL, upload_id INTEGER, PRIMARY KEY(user, publication));"
    "CREATE TABLE IF NOT EXISTS syncserv_row(table_name TEXT NOT NULL, row_key TEXT NOT NULL,"
    " upload_id INTEGER NOT NULL, op TEXT NOT NULL, applications INTEGER NOT NULL,"
    " PRIMARY KEY(table_name, row_key)) WITHOUT ROWID;"
    // The upload being applied, seen only inside syncserv's own transaction:
    // the change-tracking triggers name it beside each change.
    "CREATE TABLE IF NOT EXISTS syncserv_applying(upload_id INTEGER);";

}  // namespace

// One table of the current increment, ready to take rows. It owns its three statements, so it must
// be destroyed before the connection is closed and must not be copied, or they would be finalized
// twice. check_table() fills it and row() uses it.
struct Consolidated::TableState {
    std::string name;  // as the consolidated database spells it
    std::vector<UploadColumnInfo> columns;
    std::vector<size_t> keys;  // the primary key's columns
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* remove = nullptr;
    std::vector<Bound> before, after;  // the row being applied, bound
    ~TableState() {
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        sqlite3_finalize(remove);
    }
    // The image's values bound: false when one cannot be.
    bool bound(const std::vector<UploadValue>& image, std::vector<Bound>* out) const {
        // The image must hold a value for each column, in column order, since its length is not
        // checked here. Resizing instead of rebuilding the vector lets it be reused from row to
        // row.
        out->resize(columns.size());
        for (size_t k = 0; k < columns.size(); ++k) {
            if (!to_bound(columns[k], image[k], &(*out)[k])) return false;
        }
        return true;
    }
    std::string key(const std::vector<Bound>& values) const {
        // The key columns' literals joined by commas, in the table's column order: an integer 7
        // and a text a give 7,'a'. A literal has at least one character, so the empty test adds a
        // comma exactly between columns.
        std::string s;
        for (size_t k : keys) {
            if (!s.empty()) s += ',';
            key_literal(values[k], &s);
        }
        return s;
    }
};

namespace {

// The upload's table against the file's: an empty text when they agree,
// else what differs. Fills `t` with the statements that apply rows.
std::string check_table(sqlite3* db, const UploadTableInfo& u, Consolidated::TableState* t) {
    // Keeps an upload from writing to syncserv's own records, in whatever case the name is
    // spelled. This runs before the lookup, so the answer is the same whether or not such a table
    // exists.
    if (strncasecmp(u.name.c_str(), "syncserv_", 9) == 0) return "a table of syncserv's own";
    // The lookup ignores case and keeps the file's own spelling, which the later SQL and the notes
    // in syncserv_row then use. Only real tables are found, so a view is reported as "no such
    // table".
    sqlite3_stmt* st = prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    if (st == nullptr) return sqlite3_errmsg(db);
    sqlite3_bind_text(st, 1, u.name.data(), (int)u.name.size(), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) t->name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (t->name.empty()) return "no such table";
    st = prepare(db, "PRAGMA table_info(" + quoted_name(t->name) + ")");
    if (st == nullptr) return sqlite3_errmsg(db);
    struct Have {
        std::string name, type;
        bool notnull;
        bool pk;
    };
    std::vector<Have> have;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        have.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), type != nullptr ? type : "",
                        sqlite3_column_int(st, 3) != 0, sqlite3_column_int(st, 5) != 0});
    }
    sqlite3_finalize(st);
    // Columns are compared by position from here on, so the counts must agree before u.columns is
    // indexed.
    if (have.size() != u.columns.size())
        return std::to_string(have.size()) + " columns here, " + std::to_string(u.columns.size()) + " in the upload";
    for (size_t k = 0; k < have.size(); ++k) {
        const Have& h = have[k];
        const UploadColumnInfo& c = u.columns[k];
        const std::string which = "column " + std::to_string(k + 1) + " (" + h.name + ")";
        // An upload that carries no column names is matched by position and type alone.
        if (!c.name.empty() && strcasecmp(c.name.c_str(), h.name.c_str()) != 0)
            return which + " is named " + c.name + " in the upload";
        std::vector<long> numbers;
        const Kind here = declared_kind(h.type.c_str(), &numbers);
        const Kind there = domain_kind(c.domain);
        if (here != there)
            return which + " holds " + kind_name(here) + " here (" + h.type + "), " + kind_name(there) +
                   " in the upload (domain " + std::to_string(c.domain) + ")";
        if (h.pk != c.pk) return which + (c.pk ? " is not" : " is") + " in the primary key here";
        // Only this direction is refused, because a null from the upload could not be stored. A
        // column that is nullable here and not in the upload takes all the values it can be sent.
        if (c.nullable && h.notnull) return which + " is NOT NULL here, nullable in the upload";
        // A declared type without numbers accepts any precision and scale. One number means scale
        // 0, so DECIMAL(10) agrees with precision 10 and scale 0 but not with scale 2.
        if (there == Kind::Decimal && !numbers.empty() &&
            (numbers[0] != c.width || (numbers.size() > 1 ? numbers[1] : 0) != c.scale))
            return which + " is " + h.type + " here, precision " + std::to_string(c.width) + " scale " +
                   std::to_string(c.scale) + " in the upload";
        if (has_width(c.domain) && !numbers.empty() && numbers[0] != c.width)
            return which + " is " + h.type + " here, width " + std::to_string(c.width) + " in the upload";
        if (c.pk) t->keys.push_back(k);
    }
    // Without a key there would be nothing for ON CONFLICT or the WHERE clauses to name, and no
    // row key to note.
    if (t->keys.empty()) return "no primary key";
    t->columns = u.columns;

    const std::string table = quoted_name(t->name);
    // These pieces build the three statements. For a table t with key id and column a they are
    // INSERT INTO "t"("id","a") VALUES(?1,?2) ON CONFLICT("id") DO UPDATE SET "a"=excluded."a",
    // then UPDATE "t" SET "id"=?1,"a"=?2 WHERE "id"=?3, then DELETE FROM "t" WHERE "id"=?1. row()
    // and apply_upsert() bind by these numbers, so both sides must change together.
    std::string names, marks, sets, where, conflict, excluded;
    for (size_t k = 0; k < have.size(); ++k) {
        const std::string n = quoted_name(have[k].name);
        const std::string mark = "?" + std::to_string(k + 1);
        names += (k ? "," : "") + n;
        marks += (k ? "," : "") + mark;
        sets += (k ? "," : "") + n + "=" + mark;
        if (!have[k].pk) excluded += (excluded.empty() ? "" : ",") + n + "=excluded." + n;
    }
    for (size_t i = 0; i < t->keys.size(); ++i) {
        const std::string n = quoted_name(have[t->keys[i]].name);
        conflict += (i ? "," : "") + n;
        where += (i ? " AND " : "") + n + "=?" + std::to_string(have.size() + i + 1);
    }
    // Inserting a key that is already there overwrites the other columns in place. When all
    // columns belong to the key the SET list would be empty, which is not valid SQL, so the
    // conflict does nothing instead.
    t->insert = prepare(db, "INSERT INTO " + table + "(" + names + ") VALUES(" + marks + ") ON CONFLICT(" + conflict +
                                ") DO " + (excluded.empty() ? "NOTHING" : "UPDATE SET " + excluded));
    t->update = prepare(db, "UPDATE " + table + " SET " + sets + " WHERE " + where);
    std::string by_key;
    for (size_t i = 0; i < t->keys.size(); ++i)
        by_key += (i ? " AND " : "") + quoted_name(have[t->keys[i]].name) + "=?" + std::to_string(i + 1);
    t->remove = prepare(db, "DELETE FROM " + table + " WHERE " + by_key);
    if (t->insert == nullptr || t->update == nullptr || t->remove == nullptr) return sqlite3_errmsg(db);
    return "";
}

}  // namespace

std::unique_ptr<Consolidated> Consolidated::open(const std::string& path, Log log, std::string* error) {
    sqlite3* db = nullptr;
    // SQLite usually hands out a connection even when opening fails. It carries the error text,
    // which is copied before the close, and it has to be closed all the same.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return nullptr;
    }
    // A lock held by another connection is waited for up to ten seconds before a statement such as
    // start()'s BEGIN IMMEDIATE gives up.
    sqlite3_busy_timeout(db, 10000);
    // An upload is one transaction: its pages stay in the cache until the
    // commit instead of being spilled to the file halfway through (the
    // upload itself is capped), and statement journals stay in memory. No
    // flush to the disk at the commit: a killed syncserv still leaves a
    // whole transaction or its rollback journal, and a machine that stops
    // is not what this stand-in is tested against.
    (void)sqlite3_exec(db,
                       "PRAGMA cache_size = -65536; PRAGMA cache_spill = OFF; PRAGMA temp_store = MEMORY;"
                       " PRAGMA synchronous = OFF",
                       nullptr, nullptr, nullptr);
    char* message = nullptr;
    if (sqlite3_exec(db, kOwnTables, nullptr, nullptr, &message) != SQLITE_OK) {
        *error = message != nullptr ? message : "cannot make syncserv's tables";
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<Consolidated>(new Consolidated(db, std::move(log)));
}

Consolidated::Consolidated(sqlite3* db, Log log) : db_(db), log_(std::move(log)) {}

Consolidated::~Consolidated() {
    // The order matters: sqlite3_close() refuses a connection that still has unfinalized
    // statements, so the tables' statements and the row note go first. A message that was started
    // but not finished is rolled back here.
    tables_.clear();
    sqlite3_finalize(row_note_);
    if (in_transaction_) (void)exec("ROLLBACK");
    sqlite3_close(db_);
}

bool Consolidated::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Used when the upload's content or its state is not acceptable, while fail() is for errors of the
// database or of the calls. Either one makes finish() roll the whole message back. Only the first
// reason is logged, because later ones tend to follow from it.
void Consolidated::refuse(const std::string& what) {
    if (refused_ || failed_) return;
    refused_ = true;
    log_(tag_ + "refused " + what);
}

void Consolidated::fail(const std::string& what) {
    if (refused_ || failed_) return;
    failed_ = true;
    log_(tag_ + "failed reason=" + what);
}

void Consolidated::start(int conn) {
    tag_ = "consolidated conn=" + std::to_string(conn) + " ";
    refused_ = failed_ = in_increment_ = false;
    all_short_ = true;
    outcome_ = Outcome{};
    tables_.clear();
    start_progress_.clear();
    conn_ = conn;
    // IMMEDIATE takes the write lock at once, so no other writer can move the recorded progress
    // between the moment it is read and the commit. If the lock cannot be had, the message is
    // marked failed and finish() reports it as rolled back.
    in_transaction_ = exec("BEGIN IMMEDIATE");
    if (!in_transaction_) fail(sqlite3_errmsg(db_));
}

// Reads what the current header's user has recorded for the publication, including what earlier
// increments of this same transaction wrote. Without a record it returns false and leaves
// *progress as it was.
bool Consolidated::progress_of(const std::string& publication, uint64_t* progress) {
    sqlite3_stmt* st = prepare(db_, "SELECT progress FROM syncserv_progress WHERE user = ?1 AND publication = ?2");
    if (st == nullptr) return false;
    sqlite3_bind_text(st, 1, header_.user.data(), (int)header_.user.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, publication.data(), (int)publication.size(), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) *progress = (uint64_t)sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    // The first look of a message is where the message started: the
    // offsets of every increment in it are measured against that.
    if (start_progress_.find(publication) == start_progress_.end())
        start_progress_[publication] = found ? std::optional<uint64_t>(*progress) : std::nullopt;
    return found;
}

void Consolidated::note_header(const UploadHeaderInfo& header) {
    Outcome& o = outcome_;
    o.has_header = true;
    o.user = header.user;
    o.auth = header.auth.empty() ? "none" : header.auth;
    o.mode = header.mode;
    // names, carried and recorded grow together, so one index means the same publication in all
    // three. The header's own publications come first, then the site's.
    const auto add = [&o, this](const UploadPublicationInfo& p) {
        uint64_t progress = 0;
        const bool found = progress_of(p.name, &progress);
        o.names.push_back(p.name);
        o.carried.push_back(p.has_offset ? std::optional<uint64_t>(p.offset) : std::nullopt);
        o.recorded.push_back(found ? std::optional<uint64_t>(progress) : std::nullopt);
    };
    for (const UploadPublicationInfo& p : header.publications) add(p);
    for (const UploadPublicationInfo& p : header.site_publications) add(p);
}

void Consolidated::begin(const UploadHeaderInfo& header) {
    header_ = header;
    outcome_.header = header;
    // Only the first header of a message is noted, so the recorded progress in the outcome is from
    // before any increment of the message changed it.
    if (!outcome_.has_header) note_header(header);
    tables_.clear();
    in_increment_ = false;
    outcome_.publications = header.publications.size();
    if (header.mode != 0) outcome_.short_form = true;
    const bool download_only = (header.flags2 & 0x0100) != 0;
    // These forms carry no rows to apply. Returning before the savepoint leaves in_increment_
    // false, so end() has nothing to close, and all_short_ stays true unless another increment
    // clears it.
    if (header.mode != 0 || header.ping || download_only || refused_ || failed_) return;
    all_short_ = false;
    // Checked only where the server knows its users (-user).
    if (header.auth != "ok" && header.auth != "none" && header.auth != "unchecked")
        return refuse("reason=authentication " + header.auth);
    // Called for its side effect: the progress at the message's start has to be remembered before
    // end() of this increment overwrites it.
    for (const UploadPublicationInfo& p : header.publications) {
        uint64_t ignored = 0;
        (void)progress_of(p.name, &ignored);
    }
    // The savepoint lets end() take back a repeated increment alone, while other increments of the
    // same message stay in the transaction.
    if (!exec("SAVEPOINT increment")) return fail(sqlite3_errmsg(db_));
    sqlite3_stmt* st = prepare(db_, "INSERT INTO syncserv_upload(user, conn, run_id) VALUES(?1, ?2, ?3)");
    if (st == nullptr) return fail(sqlite3_errmsg(db_));
    sqlite3_bind_text(st, 1, header.user.data(), (int)header.user.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, conn_);
    sqlite3_bind_int64(st, 3, header.run_id);
    const bool ok = run(st);
    sqlite3_finalize(st);
    if (!ok) return fail(sqlite3_errmsg(db_));
    // Read straight after the insert, because the next insert into another rowid table on this
    // connection would replace it.
    upload_id_ = sqlite3_last_insert_rowid(db_);
    rows_ = 0;
    in_increment_ = true;
    // The old mark is deleted first so that the table holds one row, the current increment's. It
    // must be in place before the first data row, since the tracking triggers read it as each
    // change happens.
    const std::string mark = "DELETE FROM syncserv_applying; INSERT INTO syncserv_applying VALUES(" +
                             std::to_string(upload_id_) + ")";
    if (!exec(mark.c_str())) return fail(sqlite3_errmsg(db_));
    outcome_.upload_ids.push_back(upload_id_);
}

void Consolidated::tables(const std::vector<UploadTableInfo>& tables) {
    // Kept before the applying() test, so the outcome lists the tables even when no rows will be
    // applied.
    outcome_.tables = tables;
    if (!applying()) return;
    for (const UploadTableInfo& u : tables) {
        auto t = std::make_unique<TableState>();
        const std::string why = check_table(db_, u, t.get());
        if (!why.empty()) return refuse("table=" + u.name + " reason=" + why);
        // Tables are appended in the upload's order, because row() picks them by index. The first
        // one that does not fit refuses the message.
        tables_.push_back(std::move(t));
    }
}

void Consolidated::note_row(const TableState& t, const std::vector<Bound>& values, const char* op) {
    // Prepared at the first row and kept until finish(). The key decides the record: a row first
    // inserted and later updated keeps one line, with the last operation and applications = 2.
    if (row_note_ == nullptr) {
        row_note_ = prepare(db_,
                            "INSERT INTO syncserv_row(table_name, row_key, upload_id, op, applications)"
                            " VALUES(?1, ?2, ?3, ?4, 1) ON CONFLICT(table_name, row_key) DO UPDATE SET"
                            " upload_id = excluded.upload_id, op = excluded.op, applications = applications + 1");
        if (row_note_ == nullptr) return fail(sqlite3_errmsg(db_));
    }
    const std::string key = t.key(values);
    sqlite3_bind_text(row_note_, 1, t.name.data(), (int)t.name.size(), SQLITE_TRANSIENT);
    sqlite3_bind_text(row_note_, 2, key.data(), (int)key.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(row_note_, 3, upload_id_);
    // The operation names are string literals and outlive the statement, so SQLite need not copy
    // them.
    sqlite3_bind_text(row_note_, 4, op, -1, SQLITE_STATIC);
    if (!run(row_note_)) fail(sqlite3_errmsg(db_));
}

bool Consolidated::apply_upsert(TableState& t, const std::vector<Bound>& values) {
    // The values are in column order, which is the order of the insert's parameters from ?1 on. A
    // false return means fail() has been called and the row must not be noted.
    for (size_t k = 0; k < values.size(); ++k) bind(t.insert, (int)k + 1, values[k]);
    if (!run(t.insert)) {
        fail(sqlite3_errmsg(db_));
        return false;
    }
    return true;
}

// Operation 1 inserts, 2 deletes, and any other value is taken as an update, for which `after`
// must not be null. For an insert or a delete, `image` is the row itself; for an update it is the
// row before the change.
void Consolidated::row(size_t table, uint8_t op, const std::vector<UploadValue>& image,
                       const std::vector<UploadValue>* after) {
    if (!applying()) return;
    if (table >= tables_.size()) return fail("a row of no table");
    TableState& t = *tables_[table];
    // Counted before the row is applied; end() stores the total in syncserv_upload.
    ++rows_;
    // Each image is bound once, for the row and for its note. The row's
    // vectors are kept between rows: their strings keep their room.
    std::vector<Bound>& before = t.before;
    if (!t.bound(image, &before)) return refuse("table=" + t.name + " reason=a value that cannot be stored");
    if (op == 1) {
        if (apply_upsert(t, before)) note_row(t, before, "insert");
        return;
    }
    if (op == 2) {
        // A delete binds only the key columns, in the order check_table() wrote them. A row that
        // is already gone is no error and is still noted as deleted.
        for (size_t i = 0; i < t.keys.size(); ++i) bind(t.remove, (int)i + 1, before[t.keys[i]]);
        if (!run(t.remove)) return fail(sqlite3_errmsg(db_));
        return note_row(t, before, "delete");
    }
    // An update finds its row by the key of its before image, and becomes
    // an insert where that row is missing.
    std::vector<Bound>& values = t.after;
    if (!t.bound(*after, &values)) return refuse("table=" + t.name + " reason=a value that cannot be stored");
    const int n = (int)values.size();
    // The new values take the first n parameters and the old key the ones after them. With three
    // columns and one key column, ?1 to ?3 are the new row and ?4 is the key to look for.
    for (int k = 0; k < n; ++k) bind(t.update, k + 1, values[(size_t)k]);
    for (size_t i = 0; i < t.keys.size(); ++i) bind(t.update, n + (int)i + 1, before[t.keys[i]]);
    if (!run(t.update)) return fail(sqlite3_errmsg(db_));
    // The count must be read before note_row() runs its own statement, which would replace it.
    // Changes made by triggers are not included, so zero means that no row had the old key.
    if (sqlite3_changes(db_) == 0 && !apply_upsert(t, values)) return;
    note_row(t, values, "update");
    // When the update moved the row to another key, the old key is noted as deleted. Changing 5 to
    // 7 leaves an "update" under 7 and a "delete" under 5.
    if (t.key(before) != t.key(values)) note_row(t, before, "delete");
}

void Consolidated::end(const UploadTrailerInfo& trailer) {
    // Increments that begin() left early have no savepoint, so there is nothing to release.
    if (!in_increment_) return;
    in_increment_ = false;
    if (refused_ || failed_) return;
    if (trailer.has_error && trailer.error != 0)
        return refuse("reason=the client reports SQL error " + std::to_string(trailer.error));
    if (!trailer.has_end_offset) return refuse("reason=no end offset");
    const uint64_t end = trailer.end_offset;
    // `any` is needed because `covered` starts true and would stay so for an empty list. With
    // progress 500, an end of 500 is covered and an end of 620 is not. One publication without a
    // record is enough to make the increment new.
    bool any = false, covered = true;
    for (const UploadPublicationInfo& p : header_.publications) {
        uint64_t progress = 0;
        if (!progress_of(p.name, &progress)) {
            covered = false;
            continue;
        }
        any = true;
        if (end > progress) covered = false;
    }
    // Every publication already stands at or beyond this end: the same
    // upload again, taken back whole.
    if (any && covered) {
        // ROLLBACK TO undoes the rows, the notes and the syncserv_upload entry but leaves the
        // savepoint open, so RELEASE has to follow.
        if (!exec("ROLLBACK TO increment") || !exec("RELEASE increment")) return fail(sqlite3_errmsg(db_));
        log_(tag_ + "already-applied end_offset=" + std::to_string(end));
        outcome_.already_applied = true;
        return;
    }
    // The second list's offsets are the client's view of the site's other
    // publications: they too must match what the server recorded.
    for (const auto* list : {&header_.publications, &header_.site_publications}) {
        for (const UploadPublicationInfo& p : *list) {
            // The site's publications may not have been looked up in this message yet, so their
            // starting progress is fetched here.
            if (start_progress_.find(p.name) == start_progress_.end()) {
                uint64_t ignored = 0;
                (void)progress_of(p.name, &ignored);
            }
            const std::optional<uint64_t>& was = start_progress_[p.name];
            // Publications without a carried offset or without a record are not compared. If a
            // message starts at 300 and its first increment moves the progress to 400, a second
            // one that still says 300 is accepted, because the starting value is what counts.
            if (p.has_offset && was && *was != p.offset)
                return refuse("reason=publication " + p.name + " uploaded from offset " + std::to_string(p.offset) +
                              ", the server's progress is " + std::to_string(*was));
        }
    }
    sqlite3_stmt* st = prepare(db_,
                               "INSERT INTO syncserv_progress(user, publication, sync_id, progress, upload_id)"
                               " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(user, publication) DO UPDATE SET"
                               " sync_id = excluded.sync_id, progress = excluded.progress,"
                               " upload_id = excluded.upload_id");
    if (st == nullptr) return fail(sqlite3_errmsg(db_));
    // Only the publications being uploaded advance, all to the same end offset. The site's other
    // publications were merely compared.
    for (const UploadPublicationInfo& p : header_.publications) {
        sqlite3_bind_text(st, 1, header_.user.data(), (int)header_.user.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, p.name.data(), (int)p.name.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, p.sync_id);
        sqlite3_bind_int64(st, 4, (int64_t)end);  // offsets keep their 64 bits
        sqlite3_bind_int64(st, 5, upload_id_);
        if (!run(st)) {
            sqlite3_finalize(st);
            return fail(sqlite3_errmsg(db_));
        }
    }
    sqlite3_finalize(st);
    st = prepare(db_, "UPDATE syncserv_upload SET end_offset = ?1, rows = ?2 WHERE upload_id = ?3");
    if (st == nullptr) return fail(sqlite3_errmsg(db_));
    sqlite3_bind_int64(st, 1, (int64_t)end);
    sqlite3_bind_int64(st, 2, (int64_t)rows_);
    sqlite3_bind_int64(st, 3, upload_id_);
    const bool ok = run(st);
    sqlite3_finalize(st);
    // Releasing the savepoint folds the increment into the message's transaction. Nothing is final
    // until finish() commits.
    if (!ok || !exec("RELEASE increment")) return fail(sqlite3_errmsg(db_));
    log_(tag_ + "applied upload=" + std::to_string(upload_id_) + " rows=" + std::to_string(rows_) +
         " end_offset=" + std::to_string(end));
}

Consolidated::Outcome Consolidated::finish(bool decoded, const Veto& veto) {
    // The statements are finalized before the transaction ends, so none is left over for the next
    // message, whose tables are checked afresh.
    tables_.clear();
    sqlite3_finalize(row_note_);
    row_note_ = nullptr;
    const std::string done = "consolidated-done conn=" + std::to_string(conn_) + " result=";
    if (!decoded) log_(tag_ + "rolled-back reason=malformed upload");
    // The caller's last say, asked while everything can still be rolled back. A text that is not
    // empty refuses the message.
    if (decoded && veto && outcome_.has_header) {
        const std::string why = veto(outcome_);
        if (!why.empty()) refuse("reason=" + why);
    }
    if (!decoded || refused_ || failed_ || !in_transaction_) {
        // ROLLBACK is sent only if start() did open a transaction.
        if (in_transaction_) (void)exec("ROLLBACK");
        in_transaction_ = false;
        log_(done + "rolled-back");
        outcome_.committed = false;
        return outcome_;
    }
    in_transaction_ = false;
    // The mark is removed inside the same transaction, so the committed file holds none and later
    // changes by other writers are not credited to this upload.
    if (!exec("DELETE FROM syncserv_applying") || !exec("COMMIT")) {
        // The error text is read before ROLLBACK, which would replace it.
        log_(tag_ + "failed reason=" + sqlite3_errmsg(db_));
        (void)exec("ROLLBACK");
        log_(done + "rolled-back");
        outcome_.committed = false;
        return outcome_;
    }
    log_(done + "committed");
    outcome_.committed = true;
    // True when at least one increment was more than a short form, even if it turned out to be
    // already applied.
    outcome_.body = !all_short_;
    return outcome_;
}
