// syncserv's change tracking and computed downloads (syncserv_changes.h):
// the side tables and triggers, the SQLite values turned back into the
// typed values the download writer encodes for each domain, and the
// download taken under the file's write lock so that no change can slip in
// between the rows read and the time the trailer carries.
#include "outside/syncstream/syncserv_changes.h"

#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/syncstream/syncserv_download.h"
#include "utils/ut_minutes.h"

namespace {

// SQLite's clock in whole milliseconds: 'now' stays the same through one
// statement, so both halves agree.
const char kNow[] = "(CAST(strftime('%s','now') AS INTEGER) * 1000 + CAST(substr(strftime('%f','now'), 4, 3) AS INTEGER))";

// An SQL identifier in double quotes, with inner quotes doubled: a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string s = "\"";
    for (char c : name) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

// Runs one or more statements and stops at the first that fails. *why is written only on failure,
// so a reason stored earlier survives a call that succeeds.
bool exec(sqlite3* db, const std::string& sql, std::string* why) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    *why = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

// Null when the statement does not compile; otherwise the caller must finalize it. Finalizing null
// does nothing, so callers need no test of their own for that.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return st;
}

int64_t clock_now(sqlite3* db) {
    sqlite3_stmt* st = prepare(db, std::string("SELECT ") + kNow);
    int64_t ms = 0;
    // The clock reads 0 when the query cannot run.
    if (st != nullptr && sqlite3_step(st) == SQLITE_ROW) ms = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return ms;
}

struct Column {
    std::string name, type;
    int pk = 0;  // position in the primary key, from 1; 0 none
};

// The table as the file spells it and its columns; false when it has none.
bool table_columns(sqlite3* db, const std::string& wanted, std::string* name, std::vector<Column>* columns) {
    sqlite3_stmt* st = prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    if (st == nullptr) return false;
    sqlite3_bind_text(st, 1, wanted.data(), (int)wanted.size(), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    // Copied before the finalize, which ends the life of SQLite's text.
    if (found) *name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (!found) return false;
    st = prepare(db, "PRAGMA table_info(" + quoted(*name) + ")");
    if (st == nullptr) return false;
    columns->clear();
    while (sqlite3_step(st) == SQLITE_ROW) {
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        // table_info gives the name in column 1, the declared type in 2 and the place in the
        // primary key in 5.
        columns->push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), type != nullptr ? type : "",
                            sqlite3_column_int(st, 5)});
    }
    sqlite3_finalize(st);
    return !columns->empty();
}

bool own_table(const std::string& name) {
    // Compares without case, as SQLite treats names; the lengths must match the prefixes. Without
    // this test TrackAllTables would find the side tables in sqlite_master and start tracking them
    // too.
    return strncasecmp(name.c_str(), "syncserv_", 9) == 0 || strncasecmp(name.c_str(), "sqlite_", 7) == 0;
}

std::string side_name(const std::string& table) { return "syncserv_chg_" + table; }

// "k1 IS <p>.k1 AND ..." over the key columns.
std::string same_key(const std::vector<Column>& keys, const std::string& left, const std::string& right) {
    // IS rather than =, because SQLite lets a key column that is not an INTEGER PRIMARY KEY hold
    // NULL, and NULL = NULL is not true. With keys a and b, an empty left and NEW on the right
    // this gives "a" IS NEW."a" AND "b" IS NEW."b".
    std::string s;
    for (const Column& k : keys) {
        if (!s.empty()) s += " AND ";
        s += (left.empty() ? "" : left + ".") + quoted(k.name) + " IS " + right + "." + quoted(k.name);
    }
    return s;
}

// The statements a trigger runs to record the row of `row` (NEW or OLD).
std::string record_change(const std::string& side, const std::vector<Column>& keys, const std::string& row,
                          bool deleted, const std::string& only_when = "") {
    // The side table holds one record per key, the latest: a row deleted and inserted again loses
    // its deleted mark. The upload id is NULL when syncserv_applying has no row. Both lists end in
    // a comma because the fixed columns follow them.
    std::string names, values;
    for (const Column& k : keys) {
        names += quoted(k.name) + ",";
        values += row + "." + quoted(k.name) + ",";
    }
    // The condition guards the delete as well as the insert, so when it is false the pair leaves
    // the side table alone.
    const std::string when = only_when.empty() ? "" : " AND (" + only_when + ")";
    // Delete, then insert: an OR clause of the statement that fired the
    // trigger would override one of ours, but a plain insert after the
    // delete meets no conflict to resolve.
    return "DELETE FROM " + quoted(side) + " WHERE " + same_key(keys, "", row) + when + "; INSERT INTO " +
           quoted(side) + "(" + names + "syncserv_at, syncserv_deleted, syncserv_upload) SELECT " + values + kNow +
           ", " + (deleted ? "1" : "0") + ", (SELECT upload_id FROM syncserv_applying)" +
           (only_when.empty() ? "" : " WHERE " + only_when) + "; ";
}

}  // namespace

// Turns a stamp into milliseconds since 1970. The microseconds are cut to whole milliseconds: one
// minute past the epoch with 2500 microseconds gives 60002.
int64_t ChangeClockFromStamp(uint32_t minute, uint32_t microseconds) {
    // A time of day alone, a day-only value or the zero stamp: the client
    // has had no download yet.
    if (minute < 1440 || minute >= UT_DT_DAY_ONLY) return kChangeClockEarliest;
    const int64_t epoch = ut_dt_date_to_minutes(1970, 1, 1);
    return ((int64_t)minute - epoch) * 60000 + microseconds / 1000;
}

void ChangeClockToStamp(int64_t ms, uint32_t* minute, uint32_t* microseconds) {
    const int64_t epoch = ut_dt_date_to_minutes(1970, 1, 1);
    int64_t m = ms / 60000, rest = ms % 60000;
    // Division rounds towards zero, so a time before 1970 needs a borrow: -1 ms gives m 0 and rest
    // -1, which become minute -1 and 59999 ms.
    if (rest < 0) rest += 60000, --m;
    *minute = (uint32_t)(epoch + m);
    *microseconds = (uint32_t)rest * 1000;
}

bool TrackTableChanges(sqlite3* db, const std::string& wanted, std::string* why) {
    std::string table;
    std::vector<Column> columns;
    // A table that is missing, or one of syncserv's own, is no error: false is kept for SQL that
    // failed.
    if (own_table(wanted) || !table_columns(db, wanted, &table, &columns)) return true;
    std::vector<Column> keys;
    for (const Column& c : columns) {
        if (c.pk > 0) keys.push_back(c);
    }
    // Without a key no record could name a row. This still returns true; write_table reports the
    // missing key when such a table is asked for.
    if (keys.empty()) return true;
    const std::string side = side_name(table);
    std::string had;
    // An existing side table ends the work, so repeated calls cost only the lookups. The call
    // overwrites columns, which is why the keys were copied out first.
    if (table_columns(db, side, &had, &columns)) return true;
    std::string defs, names, pk;
    for (const Column& k : keys) {
        // The same declared type, so keys compare as the table's do.
        defs += quoted(k.name) + " " + k.type + ", ";
        names += (names.empty() ? "" : ",") + quoted(k.name);
    }
    const std::string t = quoted(table), s = quoted(side);
    std::string sql = "CREATE TABLE " + s + "(" + defs +
                      "syncserv_at INTEGER NOT NULL, syncserv_deleted INTEGER NOT NULL, syncserv_upload INTEGER,"
                      " PRIMARY KEY(" + names + "));";
    // The rows already there count as changed from now on.
    sql += "INSERT INTO " + s + "(" + names + ", syncserv_at, syncserv_deleted) SELECT " + names + ", " + kNow +
           ", 0 FROM " + t + ";";
    // The triggers run inside the statement that changes the row, so the record and the change
    // commit or roll back together.
    sql += "CREATE TRIGGER " + quoted("syncserv_ins_" + table) + " AFTER INSERT ON " + t + " BEGIN " +
           record_change(side, keys, "NEW", false) + "END;";
    // True only when an update changed the key. Moving key 5 to 7 records 5 as deleted and 7 as
    // present; an update that keeps the key skips the first half and just renews the record's
    // time.
    const std::string moved = "NOT (" + same_key(keys, "OLD", "NEW") + ")";
    sql += "CREATE TRIGGER " + quoted("syncserv_upd_" + table) + " AFTER UPDATE ON " + t + " BEGIN " +
           record_change(side, keys, "OLD", true, moved) + record_change(side, keys, "NEW", false) + "END;";
    sql += "CREATE TRIGGER " + quoted("syncserv_del_" + table) + " AFTER DELETE ON " + t + " BEGIN " +
           record_change(side, keys, "OLD", true) + "END;";
    // Several statements in one call, each of which would commit by itself outside a transaction.
    // TrackAllTables and ComputeDownload both open one before they get here.
    return exec(db, sql, why);
}

bool TrackAllTables(sqlite3* db, std::vector<std::string>* tracked, std::string* why) {
    // Takes the write lock at the start, so the list of tables cannot change under another writer
    // while it is worked through.
    if (!exec(db, "BEGIN IMMEDIATE", why)) return false;
    std::vector<std::string> names;
    sqlite3_stmt* st = prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    // The names are collected and the statement finalized before any tracking starts, because
    // tracking adds tables and triggers to the same sqlite_master.
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const std::string& n : names) {
        if (own_table(n)) continue;
        if (!TrackTableChanges(db, n, why)) {
            // The rollback's own message goes elsewhere, so *why keeps the reason that tracking
            // failed.
            std::string ignored;
            (void)exec(db, "ROLLBACK", &ignored);
            return false;
        }
        std::string side;
        std::vector<Column> columns;
        // Success above also covers a table without a primary key, so the side table's presence
        // decides what is listed. Names are appended; the list is not cleared first.
        if (table_columns(db, side_name(n), &side, &columns)) tracked->push_back(n);
    }
    return exec(db, "COMMIT", why);
}

bool WantsComputedDownload(const Consolidated::Outcome& o) {
    const UploadHeaderInfo& h = o.header;
    return o.committed && o.has_header && h.mode == 0 && !h.ping && (h.flags1 & 0x0200) == 0;
}

// Works out where the download starts. The header's base is the stamp of the publication
// synchronised longest ago, kept as the client sent it, while each table gets its own starting
// time in since.
DownloadRequest MakeDownloadRequest(const Consolidated::Outcome& o) {
    DownloadRequest r;
    r.user = o.header.user;
    r.tables = o.tables;
    r.exclude = o.upload_ids;
    const std::vector<UploadPublicationInfo>& pubs = o.header.publications;
    std::vector<int64_t> last;
    int64_t earliest = INT64_MAX;
    for (const UploadPublicationInfo& p : pubs) {
        last.push_back(ChangeClockFromStamp(p.last_minute, p.last_microseconds));
        // Strictly less, so among equal times the first publication supplies the base stamp.
        if (last.back() < earliest) {
            earliest = last.back();
            r.base_minute = p.last_minute;
            r.base_microseconds = p.last_microseconds;
        }
    }
    if (pubs.empty()) earliest = kChangeClockEarliest;
    // r.since runs parallel to r.tables; write_table reads both with the same index.
    for (const UploadTableInfo& t : r.tables) {
        int64_t since = INT64_MAX;
        for (size_t i = 0; i < last.size(); ++i) {
            // An empty bitmap puts the table in all publications. Otherwise publication i is bit i
            // % 8 of byte i / 8, lowest bit first, so publication 9 is mask 0x02 of byte 1, and a
            // byte past the end means no member.
            const bool member = t.membership.empty() ||
                                (i / 8 < t.membership.size() && ((uint8_t)t.membership[i / 8] & (1u << (i % 8))) != 0);
            // The oldest time wins: a table in publications last synchronised at 5000 and 3000
            // starts from 3000, so neither misses a change.
            if (member && last[i] < since) since = last[i];
        }
        // A table of none of the publications goes from the earliest.
        r.since.push_back(since == INT64_MAX ? earliest : since);
    }
    return r;
}

namespace {

bool is_long(uint8_t d) { return d == 10 || d == 12; }

// A whole number in the text: false when it is none.
bool parse_integer(const char* t, bool* negative, uint64_t* magnitude) {
    // Sign and magnitude are kept apart so that both -2^63 and 2^64 - 1 fit.
    if (t == nullptr) return false;
    *negative = *t == '-';
    if (*t == '-' || *t == '+') ++t;
    // strtoull would itself skip spaces and take a sign, so without this test "--5" would pass.
    if (!isdigit((unsigned char)*t)) return false;
    // strtoull sets errno on overflow but never clears it, so a stale value would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    *magnitude = strtoull(t, &end, 10);
    return errno == 0 && *end == '\0';
}

// Reads exactly n digits and moves p past them. A NUL is no digit, so a short text stops the loop
// at its end.
bool digits(const char*& p, int n, unsigned* out) {
    *out = 0;
    for (int i = 0; i < n; ++i, ++p) {
        if (!isdigit((unsigned char)*p)) return false;
        *out = *out * 10 + (unsigned)(*p - '0');
    }
    return true;
}

// "HH:NN:SS[.f...]" from p: minute of the day and microseconds.
bool parse_time(const char*& p, uint32_t* minute, uint32_t* micro) {
    unsigned h, m, s;
    // The tests must run in this order, each leaving p where the next begins. After a failure p
    // may stand past the terminator, so a caller must not read through it.
    if (!digits(p, 2, &h) || *p++ != ':' || !digits(p, 2, &m) || *p++ != ':' || !digits(p, 2, &s)) return false;
    if (h > 23 || m > 59 || s > 59) return false;
    uint32_t f = 0;
    int places = 0;
    if (*p == '.') {
        ++p;
        while (isdigit((unsigned char)*p)) {
            // Digits past the sixth are read but dropped, and the loop below pads the rest: ".5"
            // is 500000 microseconds, ".1234567" is 123456.
            if (places < 6) f = f * 10 + (uint32_t)(*p - '0'), ++places;
            ++p;
        }
    }
    while (places < 6) f *= 10, ++places;
    *minute = h * 60 + m;
    *micro = s * 1000000 + f;
    return true;
}

bool parse_date(const char*& p, uint32_t* minutes) {
    unsigned y, mo, d;
    if (!digits(p, 4, &y) || *p++ != '-' || !digits(p, 2, &mo) || *p++ != '-' || !digits(p, 2, &d)) return false;
    if (y == 0 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    *minutes = ut_dt_date_to_minutes((uint16_t)y, (int16_t)mo, (int16_t)d);
    // A result of 0 from the conversion counts as no date.
    return *minutes != 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of column i as the column's domain carries it; false with the
// reason when it cannot be.
bool column_value(sqlite3_stmt* st, int i, const UploadColumnInfo& c, UploadValue* v, std::string* why) {
    *v = UploadValue{};
    // Has to be asked before the text: reading an integer, real or blob as text converts it, and
    // SQLite leaves the type undefined after that.
    const int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL) {
        v->null = true;
        if (!c.nullable) *why = "NULL in a column that is not nullable";
        return c.nullable;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    const auto bytes = [&] {
        // The pointer is fetched before the byte count, so the count belongs to the same form of
        // the value. An empty blob comes back as null, which becomes an empty string.
        const void* b = type == SQLITE_BLOB ? sqlite3_column_blob(st, i) : (const void*)sqlite3_column_text(st, i);
        return std::string(static_cast<const char*>(b != nullptr ? b : ""), (size_t)sqlite3_column_bytes(st, i));
    };
    switch (c.domain) {
    case 1: case 2: case 20: case 19: case 21: case 22: case 23: case 24: {
        bool negative = false;
        uint64_t magnitude = 0;
        if (type == SQLITE_INTEGER) {
            const int64_t x = sqlite3_column_int64(st, i);
            negative = x < 0;
            // Subtracting as unsigned gives 2^63 for the smallest int64, which plain negation
            // could not represent.
            magnitude = negative ? (uint64_t)0 - (uint64_t)x : (uint64_t)x;
        } else if (type == SQLITE_FLOAT) {
            // Integer affinity keeps values past 2^63 as reals.
            const double x = sqlite3_column_double(st, i);
            // The bound is 2^64 and is excluded, because casting a larger or equal real to
            // uint64_t is undefined.
            if (x != std::floor(x) || std::fabs(x) >= 18446744073709551616.0) {
                *why = "a real that is no whole number in range";
                return false;
            }
            negative = x < 0;
            magnitude = (uint64_t)std::fabs(x);
        } else if (!parse_integer(text, &negative, &magnitude)) {
            *why = "a value that is no integer";
            return false;
        }
        // The text "-0" arrives as negative with magnitude 0; left so, the unsigned domains would
        // refuse it.
        if (magnitude == 0) negative = false;
        uint64_t top = 0;  // the largest magnitude, positive side
        switch (c.domain) {
        case 1: top = 32767; break;
        case 2: top = 2147483647; break;
        case 20: top = INT64_MAX; break;
        case 19: top = 255; break;
        case 22: top = 65535; break;
        case 21: top = 4294967295u; break;
        case 23: top = UINT64_MAX; break;
        default: top = 1; break;
        }
        const bool is_signed = c.domain == 1 || c.domain == 2 || c.domain == 20;
        // Signed domains reach one further below zero: for domain 1, -32768 passes and -32769 does
        // not. The sign test comes first, so top + 1 is never computed for UINT64_MAX, where it
        // would wrap to 0.
        if ((negative && (!is_signed || magnitude > top + 1)) || (!negative && magnitude > top)) {
            *why = "an integer out of the domain's range";
            return false;
        }
        v->negative = negative;
        v->number = magnitude;
        return true;
    }
    case 3: case 27: {
        std::string t;
        if (type == SQLITE_FLOAT) {
            // Numeric affinity keeps a decimal's text as a real: the
            // column's scale brings the digits back.
            char b[400];
            // With scale 2 a stored 12.5 becomes "12.50".
            snprintf(b, sizeof b, "%.*f", (int)c.scale, sqlite3_column_double(st, i));
            t = b;
        } else {
            t = text != nullptr ? text : "";
        }
        if (!DownloadDecimalRecord(t, &v->bytes)) {
            *why = "a value that is no decimal";
            return false;
        }
        return true;
    }
    case 4: case 5:
        // sqlite3_column_double would quietly turn a text such as "abc" into 0, so only integers
        // and reals get through.
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            *why = "a value that is no number";
            return false;
        }
        v->real = sqlite3_column_double(st, i);
        return true;
    case 6: case 13: case 14: case 17: {
        const char* p = text != nullptr ? text : "";
        bool ok = false;
        uint32_t day = 0, minute = 0, micro = 0;
        if (c.domain == 14) {
            ok = parse_time(p, &minute, &micro);
        } else {
            ok = parse_date(p, &day);
            // Domain 6 is a date alone: anything after it leaves p short of the end and is refused
            // below. Domains 13 and 17 may omit the time, which then counts as midnight.
            if (ok && c.domain != 6) {
                if (*p == ' ' || *p == 'T') ++p;
                ok = *p == '\0' || parse_time(p, &minute, &micro);
            }
        }
        // ok is tested first because p can be read only after a successful parse.
        if (!ok || *p != '\0') {
            *why = "a value that is no date or time of the column's kind";
            return false;
        }
        // Both parts are minutes, so "2024-03-05 06:30:00" is that day's number plus 390. For
        // domain 14 day stays 0 and the number is the minute of the day.
        v->number = (uint64_t)day + minute;
        v->micro = micro;
        return true;
    }
    case 7: case 8: case 9: case 10:
        v->bytes = bytes();
        // Domain 10 is the one text domain here that may hold a NUL.
        if (c.domain != 10 && v->bytes.find('\0') != std::string::npos) {
            *why = "a text holding a NUL";
            return false;
        }
        return true;
    case 29: {
        std::string t = bytes();
        // A blob of 16 bytes is taken as the raw value; other values are read as hex digits.
        if (type == SQLITE_BLOB && t.size() == 16) {
            v->bytes = t;
            return true;
        }
        std::string raw;
        for (size_t k = 0; k < t.size(); ++k) {
            if (t[k] == '-') continue;
            // Dashes are skipped only between pairs of digits; one inside a pair ends the loop.
            // The extra step of k at the end consumes the second digit.
            const int hi = hex_digit(t[k]), lo = k + 1 < t.size() ? hex_digit(t[k + 1]) : -1;
            if (hi < 0 || lo < 0) break;
            raw += (char)(hi * 16 + lo);
            ++k;
        }
        if (raw.size() != 16 || t.size() < 32) {
            *why = "a value that is no UUID";
            return false;
        }
        v->bytes = raw;
        return true;
    }
    default:  // binaries and long binaries
        v->bytes = bytes();
        return true;
    }
}

// One table's section: the upserts, then the deletes, then its end. False
// with the reason (the caller ends the download with a server error).
bool write_table(sqlite3* db, const DownloadRequest& r, size_t index, DownloadWriter* w, ComputedDownload* out,
                 std::string* why, int16_t* sqlcode) {
    const UploadTableInfo& u = r.tables[index];
    std::string table;
    std::vector<Column> columns;
    if (!table_columns(db, u.name, &table, &columns) || own_table(table)) {
        *sqlcode = -141;
        *why = "table " + u.name + " not found";
        return false;
    }
    // The upload's columns are matched to the table's by position, not by name, so a differing
    // count would pair values with the wrong columns.
    if (columns.size() != u.columns.size()) {
        *sqlcode = -207;
        *why = "table " + u.name + " has " + std::to_string(columns.size()) + " columns, the upload " +
               std::to_string(u.columns.size());
        return false;
    }
    // A table not tracked before gets its side table here, since the queries below read from it.
    if (!TrackTableChanges(db, table, why)) {
        *sqlcode = -300;
        return false;
    }
    DownloadTable dt;
    dt.name = table;
    // Maps stream positions to table columns. For columns a, b (key) and c it is {1, 0, 2}. The
    // same index serves the values, the upload's column info and the select lists.
    std::vector<size_t> order;  // the stream's columns: keys first
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t k = 0; k < u.columns.size(); ++k) {
            if (u.columns[k].pk != (pass == 0)) continue;
            order.push_back(k);
            (pass == 0 ? dt.key : dt.others).push_back({u.columns[k].domain, u.columns[k].nullable});
        }
    }
    std::vector<Column> keys;
    for (const Column& c : columns) {
        if (c.pk > 0) keys.push_back(c);
    }
    // The upload's own key flags and the file's primary key must both be there: the first shapes
    // the stream, the second made the side table.
    if (dt.key.empty() || keys.empty()) {
        *sqlcode = -300;
        *why = "table " + u.name + " has no primary key";
        return false;
    }
    std::string excluded;
    // With nothing to exclude the text stays empty and its condition is left out of the query.
    for (const int64_t id : r.exclude) excluded += (excluded.empty() ? "" : ",") + std::to_string(id);
    const std::string side = quoted(side_name(table));
    // Nor what any earlier upload of this user made: the remote holds those
    // rows already (an upload whose acknowledgement was lost included), and
    // sending them back would apply them twice there.
    const std::string changed = " c.syncserv_at > ?1 AND (c.syncserv_upload IS NULL" +
                                (excluded.empty() ? std::string() : " OR c.syncserv_upload NOT IN (" + excluded + ")") +
                                ") AND (c.syncserv_upload IS NULL OR c.syncserv_upload NOT IN (SELECT upload_id FROM "
                                "syncserv_upload WHERE user = ?2))";
    std::string list, key_list, join;
    for (size_t k : order) list += (list.empty() ? "" : ",") + std::string("t.") + quoted(columns[k].name);
    for (size_t k : order) {
        // The upload's key columns are looked up by name in the side table, so one that is no key
        // in the file makes the query fail to compile.
        if (!u.columns[k].pk) continue;
        key_list += (key_list.empty() ? "" : ",") + std::string("c.") + quoted(columns[k].name);
        join += (join.empty() ? "" : " AND ") + std::string("t.") + quoted(columns[k].name) + " = c." +
                quoted(columns[k].name);
    }
    struct Pass {
        bool upsert;
        std::string sql;
    } passes[] = {
        {true, "SELECT " + list + " FROM " + side + " c JOIN " + quoted(table) + " t ON " + join +
                   " WHERE c.syncserv_deleted = 0 AND" + changed + " ORDER BY " + key_list},
        {false, "SELECT " + key_list + " FROM " + side + " c WHERE c.syncserv_deleted = 1 AND" + changed +
                    " ORDER BY " + key_list},
    };
    // A key has one record, deleted or not, so it appears in one pass at most. Ordering by key
    // makes the output repeatable.
    for (const Pass& p : passes) {
        sqlite3_stmt* st = prepare(db, p.sql);
        if (st == nullptr) {
            *sqlcode = -300;
            *why = sqlite3_errmsg(db);
            return false;
        }
        // The comparison is strict: a change at exactly the starting time counts as already sent.
        // ComputeDownload's wait before it gives up the lock relies on this.
        sqlite3_bind_int64(st, 1, r.since[index]);
        sqlite3_bind_text(st, 2, r.user.data(), (int)r.user.size(), SQLITE_TRANSIENT);
        // order starts with the key columns, so its first dt.key.size() entries describe a
        // delete's values and the loop below serves both passes.
        const size_t count = p.upsert ? order.size() : dt.key.size();
        std::vector<DownloadValue> values(count);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (size_t k = 0; k < count; ++k) {
                const UploadColumnInfo& c = u.columns[order[k]];
                if (!column_value(st, (int)k, c, &values[k].value, why)) {
                    *sqlcode = -158;
                    *why = "table " + u.name + " column " + columns[order[k]].name + ": " + *why;
                    sqlite3_finalize(st);
                    return false;
                }
                if (is_long(c.domain)) values[k].value.number = 0;
            }
            // A row the writer turns down leaves the loop with rc still SQLITE_ROW. The writer is
            // therefore asked first below; the other way round the reason would be SQLite's last
            // message, which has nothing to do with it.
            if (!(p.upsert ? w->upsert(dt, values) : w->remove(dt, values))) break;
            ++(p.upsert ? out->upserts : out->deletes);
        }
        sqlite3_finalize(st);
        if (!w->ok()) {
            *sqlcode = -300;
            *why = w->error();
            return false;
        }
        if (rc != SQLITE_DONE) {
            *sqlcode = -300;
            *why = sqlite3_errmsg(db);
            return false;
        }
    }
    w->end();
    return true;
}

}  // namespace

// Runs lock, clock, header, table sections and trailer in that order, and puts an error record in
// place of whatever could not be written. Failure shows in out->error and in that record, not in a
// return value.
void ComputeDownload(sqlite3* db, const DownloadRequest& r, const DownloadFaults& faults, ComputedDownload* out,
                     size_t max_bytes) {
    *out = ComputedDownload{};
    std::string why;
    // The write lock: a writer that changed rows has committed, and one
    // that comes after waits, so its changes fall after the trailer's time.
    const bool locked = exec(db, "BEGIN IMMEDIATE", &why);
    const int64_t now = clock_now(db);
    ChangeClockToStamp(now, &out->minute, &out->microseconds);
    DownloadWriter w(max_bytes);
    w.setFillers(faults.fillers);
    int16_t sqlcode = 0;
    // Set when an error record closes the download in place of the trailer. With sqlcode still 0
    // the cause is a requested fault; each failure in write_table sets a code of its own.
    bool ended = false;
    if (!locked) {
        sqlcode = -300;
        ended = true;
    } else if (faults.error_at == 0) {
        ended = true;
    } else {
        w.header(r.base_minute, r.base_microseconds);
        for (size_t t = 0; t < r.tables.size() && !ended; ++t) {
            // Fault positions count tables from 1, and 0 stands for an error before the header, so
            // 2 ends the download after the first table.
            if (faults.error_at == (int)t + 1) {
                ended = true;
                break;
            }
            const size_t mark = w.size();
            // Marks where each section begins. The trailer's start and the total size are added
            // later, so two tables sent in full leave four entries.
            out->sections.push_back(mark);
            if (!write_table(db, r, t, &w, out, &why, &sqlcode)) {
                ended = true;
                // The section so far is dropped: the error record stands in
                // its place.
                w.bytes().resize(mark);
                break;
            }
            ++out->tables;
        }
    }
    if (ended && sqlcode == 0) {
        sqlcode = faults.error_sqlcode;
        why = faults.error_text;
    }
    if (!ended) {
        out->sections.push_back(w.size());
        // With three times asked for they are now - 2000, now - 1000 and now; with none the
        // trailer has only its end.
        for (int k = 0; k < faults.trailer_times; ++k) {
            uint32_t m = 0, us = 0;
            // The earlier ones a second apart, the last the download's time.
            ChangeClockToStamp(now - (int64_t)(faults.trailer_times - 1 - k) * 1000, &m, &us);
            w.lastDownload(m, us);
        }
        w.end();
    }
    if (!w.ok()) {
        // Past the bound: the whole download becomes the error record.
        sqlcode = -300;
        why = w.error();
        ended = true;
        // A fresh writer starts empty, so its filler setting has to be given again, and the
        // section marks into the old bytes no longer apply.
        w = DownloadWriter(max_bytes);
        w.setFillers(faults.fillers);
        out->sections.clear();
    }
    if (ended) {
        w.serverError(sqlcode, why);
        out->error = why;
    }
    if (locked) {
        // Held until the clock has moved on: a change made the moment the
        // lock goes must not carry the trailer's own time. A clock set back
        // meanwhile is not waited out (a second at most).
        for (int waited = 0; clock_now(db) <= now && waited < 5000; ++waited) usleep(200);
        std::string ignored;
        // Committed even after an error, because tracking may have created side tables. If the
        // commit fails, the rollback keeps the connection from staying inside a transaction.
        if (!exec(db, "COMMIT", &ignored)) (void)exec(db, "ROLLBACK", &ignored);
    }
    // The size is taken before the next line moves the bytes out of the writer.
    out->sections.push_back(w.size());
    out->bytes = std::move(w.bytes());
}
