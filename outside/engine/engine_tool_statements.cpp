// The tools' statements the stand-in answers itself (engine_tool_statements.h).
// The text comes from a client: it is read within its length, a name part
// of any length is refused rather than cut, and every lookup binds the
// names as values.
#include "outside/engine/engine_tool_statements.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "outside/engine/engine_database.h"
#include "outside/engine/engine_dbfile_read.h"
#include "utils/ut_str.h"

namespace {

constexpr size_t kNameMax = 128;  // the longest name part a statement may give
constexpr size_t kPartsMax = 3;
constexpr char kSuccess[] = "UPDATE temp.zr_one SET v = v WHERE 0";

bool word_char(uint8_t c) { return isalnum(c) || c == '_' || c == '$' || c == '#' || c == '@' || c >= 0x80; }
bool blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class c_text {
public:
    c_text(const uint8_t* text, size_t length) : p_(text), n_(length) {}

    void blanks() {
        while (i_ < n_ && blank(p_[i_])) ++i_;
    }
    // The word (any case) and, after it, no word character.
    bool word(const char* w) {
        blanks();
        const size_t k = strlen(w);
        if (i_ + k > n_ || ut_strnicmp(reinterpret_cast<const char*>(p_ + i_), w, k) != 0) return false;
        if (i_ + k < n_ && word_char(p_[i_ + k])) return false;
        i_ += k;
        return true;
    }
    bool punct(char c) {
        blanks();
        if (i_ >= n_ || p_[i_] != static_cast<uint8_t>(c)) return false;
        ++i_;
        return true;
    }
    // Only blanks and one optional ';' are left.
    bool end() {
        punct(';');
        blanks();
        return i_ == n_;
    }
    // A name part: "quoted" (a doubled quote inside) or a run of word
    // characters; false for none, an unclosed quote or a part too long.
    bool part(char* out) {
        blanks();
        size_t k = 0;
        if (i_ < n_ && p_[i_] == '"') {
            ++i_;
            for (;;) {
                if (i_ >= n_) return false;
                if (p_[i_] == '"') {
                    if (i_ + 1 < n_ && p_[i_ + 1] == '"') {
                        ++i_;
                    } else {
                        ++i_;
                        break;
                    }
                }
                if (k == kNameMax) return false;
                out[k++] = static_cast<char>(p_[i_++]);
            }
        } else {
            while (i_ < n_ && word_char(p_[i_])) {
                if (k == kNameMax) return false;
                out[k++] = static_cast<char>(p_[i_++]);
            }
        }
        out[k] = '\0';
        return k > 0;
    }
    // Dot-separated parts; their count, 0 when the name cannot be read.
    size_t name(char (*parts)[kNameMax + 1]) {
        size_t count = 0;
        for (;;) {
            if (count == kPartsMax || !part(parts[count])) return 0;
            ++count;
            if (i_ >= n_ || p_[i_] != '.') return count;
            ++i_;
        }
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
};

void set(a_fixed_text_error* e, int32_t code, const char* state, const char* text) {
    e->code = code;
    snprintf(e->state, sizeof e->state, "%s", state);
    snprintf(e->text, sizeof e->text, "%s", text);
}

e_fixed_text syntax_error(a_fixed_text_error* e) {
    set(e, -131, "42W04", "Syntax error near VALIDATE");
    return e_fixed_text::error;
}

// The count of the query's first column, the texts bound in order (null:
// NULL); -1 when SQLite fails.
int64_t count(sqlite3* db, const char* sql, const char* const* values, int n) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return -1;
    for (int i = 0; i < n; ++i) {
        if (values[i] != nullptr) sqlite3_bind_text(stmt, i + 1, values[i], -1, SQLITE_TRANSIENT);
    }
    const int64_t found = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return found;
}

bool has_table(sqlite3* db, const char* owner, const char* table) {
    const char* values[] = {table, owner};
    return count(db,
                 "SELECT count(*) FROM temp.zr_tables WHERE kind = 'table' AND table_name = ?1 COLLATE NOCASE"
                 " AND (?2 IS NULL OR creator = ?2 COLLATE NOCASE)",
                 values, 2) > 0;
}

// An index of the store: of that table and owner when given; `either` is
// the table or the owner (a two-part name).
bool has_index(sqlite3* db, const char* owner, const char* table, const char* either, const char* index) {
    const char* values[] = {index, table, owner, either};
    return count(db,
                 "SELECT count(*) FROM main.sqlite_master i JOIN temp.zr_tables t"
                 " ON t.table_name = i.tbl_name AND t.store = 'main'"
                 " WHERE i.type = 'index' AND i.name = ?1 COLLATE NOCASE"
                 " AND (?2 IS NULL OR t.table_name = ?2 COLLATE NOCASE)"
                 " AND (?3 IS NULL OR t.creator = ?3 COLLATE NOCASE)"
                 " AND (?4 IS NULL OR t.table_name = ?4 COLLATE NOCASE OR t.creator = ?4 COLLATE NOCASE)",
                 values, 4) > 0;
}

constexpr int64_t kNoBadPage = -1;

// The first page of the database file whose checksum is wrong (or that
// cannot be deciphered), kNoBadPage for none; page 0 when the file cannot
// be read as the database's at all. A file without checksums has none to
// check, nor has a database kept without a file.
int64_t first_bad_page(const a_engine_database* database) {
    if (database == nullptr || database->real[0] == '\0') return kNoBadPage;
    c_dbfile_image image;
    if (image.load(database->real, database->key[0] != '\0' ? database->key : nullptr) != e_dbfile_open::ok)
        return 0;
    if (!image.layout().checksums) return kNoBadPage;
    c_engine_buf page;
    if (!page.resize(image.layout().page_size)) return 0;
    for (uint32_t n = 1; n <= image.page_count(); ++n)
        if (!image.page(n, page.data())) return n;
    return kNoBadPage;
}

// The database file's pages and those of them on the free list; false when
// it cannot be read.
bool file_page_counts(const a_engine_database* database, int64_t* total, int64_t* free_pages) {
    *total = *free_pages = 0;
    if (database == nullptr || database->real[0] == '\0') return true;
    c_dbfile_image image;
    if (image.load(database->real, database->key[0] != '\0' ? database->key : nullptr) != e_dbfile_open::ok)
        return false;
    c_engine_buf page;
    if (!page.resize(image.layout().page_size)) return false;
    *total = static_cast<int64_t>(image.page_count()) + 1;
    for (uint32_t n = 1; n <= image.page_count(); ++n) {
        if (!image.page(n, page.data())) return false;
        if ((page.data()[4] & 0x07) == kDbfileFreeList) ++*free_pages;
    }
    return true;
}

// One of SQLite's counts of the store: page_count or freelist_count.
bool store_count(sqlite3* db, const char* pragma, int64_t* out) {
    sqlite3_stmt* stmt = nullptr;
    const bool ok = sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) *out = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return ok;
}

e_fixed_text validate(c_text* t, sqlite3* db, const a_engine_database* database, char* out, size_t size,
                      a_fixed_text_error* error) {
    if (t->word("checksum")) {
        if (!t->end()) return syntax_error(error);
        if (const int64_t page = first_bad_page(database); page != kNoBadPage) {
            char text[96];
            snprintf(text, sizeof text, "Page %lld of the database file has a bad checksum",
                     static_cast<long long>(page));
            set(error, -301, "WW000", text);
            return e_fixed_text::error;
        }
        snprintf(out, size, "%s", kSuccess);
        return e_fixed_text::sql;
    }
    const bool index = t->word("index");
    if (!index && !t->word("table")) return syntax_error(error);
    char parts[kPartsMax][kNameMax + 1];
    const size_t n = t->name(parts);
    if (n == 0 || (!index && n > 2)) return syntax_error(error);
    if (t->word("with")) {
        if (!t->word("data") && !t->word("index") && !t->word("express") && !t->word("full")) return syntax_error(error);
        if (!t->word("check")) return syntax_error(error);
    }
    if (!t->end()) return syntax_error(error);
    bool found = false;
    if (!index) {
        found = has_table(db, n == 2 ? parts[0] : nullptr, parts[n - 1]);
    } else if (n == 3) {
        found = has_index(db, parts[0], parts[1], nullptr, parts[2]);
    } else {
        found = has_index(db, nullptr, nullptr, n == 2 ? parts[0] : nullptr, parts[n - 1]);
    }
    if (!found) {
        char text[sizeof error->text];
        snprintf(text, sizeof text, "%s '%s' not found", index ? "Index" : "Table", parts[n - 1]);
        set(error, -141, "42W33", text);
        return e_fixed_text::error;
    }
    snprintf(out, size, "%s", kSuccess);
    return e_fixed_text::sql;
}

// The database's pages of a kind, "total" or "free": those of its file
// (the free ones on the free list) and of its store (the free ones on
// SQLite's free list).
void file_pages(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const unsigned char* kind = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
    const bool free_pages = kind != nullptr && strcmp(reinterpret_cast<const char*>(kind), "free") == 0;
    const auto* database = static_cast<const a_engine_database*>(sqlite3_user_data(context));
    int64_t file_total = 0, file_free = 0, store = 0;
    if (!file_page_counts(database, &file_total, &file_free) ||
        !store_count(sqlite3_context_db_handle(context),
                     free_pages ? "PRAGMA main.freelist_count" : "PRAGMA main.page_count", &store))
        return sqlite3_result_error(context, "zr: the database's pages cannot be counted", -1);
    sqlite3_result_int64(context, (free_pages ? file_free : file_total) + store);
}

// Per table of the store: its pages and use, and its indexes'; then the
// file's rows. Ordered by a key column the outer select leaves out.
constexpr char kPageUsageView[] =
    "CREATE TEMP VIEW zr_page_usage AS"
    " WITH s AS MATERIALIZED (SELECT m.tbl_name AS tbl, m.type AS kind, d.pageno AS pages, d.pgsize AS bytes,"
    "  d.unused AS unused FROM dbstat('main', 1) d JOIN main.sqlite_master m ON m.name = d.name),"
    " u AS (SELECT t.table_id AS table_id, t.table_name AS table_name,"
    "  (SELECT coalesce(sum(pages), 0) FROM s WHERE s.tbl = t.table_name AND s.kind = 'table') AS tp,"
    "  (SELECT coalesce(sum(bytes), 0) FROM s WHERE s.tbl = t.table_name AND s.kind = 'table') AS tb,"
    "  (SELECT coalesce(sum(unused), 0) FROM s WHERE s.tbl = t.table_name AND s.kind = 'table') AS tu,"
    "  (SELECT coalesce(sum(pages), 0) FROM s WHERE s.tbl = t.table_name AND s.kind = 'index') AS ip,"
    "  (SELECT coalesce(sum(bytes), 0) FROM s WHERE s.tbl = t.table_name AND s.kind = 'index') AS ib,"
    "  (SELECT coalesce(sum(unused), 0) FROM s WHERE s.tbl = t.table_name AND s.kind = 'index') AS iu"
    "  FROM temp.zr_tables t WHERE t.store = 'main' AND t.kind = 'table'),"
    " f AS (SELECT zr_file_pages('total') AS total, zr_file_pages('free') AS free)"
    " SELECT table_id, table_pages, table_use, index_pages, index_use, reserved, table_name FROM ("
    "  SELECT 0 AS k, table_id, tp AS table_pages,"
    "   CASE WHEN tb > 0 THEN CAST(round(100.0 * (tb - tu) / tb) AS INTEGER) ELSE 0 END AS table_use,"
    "   ip AS index_pages,"
    "   CASE WHEN ib > 0 THEN CAST(round(100.0 * (ib - iu) / ib) AS INTEGER) ELSE 0 END AS index_use,"
    "   0 AS reserved, table_name FROM u"
    "  UNION ALL SELECT 1, 0, free, 0, 0, 0, 0, 'Free pages' FROM f"
    "  UNION ALL SELECT 2, 0, total - free - (SELECT coalesce(sum(tp + ip), 0) FROM u), 0, 0, 0, 0, 'Other pages'"
    "   FROM f"
    "  UNION ALL SELECT 3, 0, total, 0, 0, 0, 0, 'Total pages' FROM f)"
    " ORDER BY k, table_id";

}  // namespace

e_fixed_text engine_tool_statement(const uint8_t* text, size_t length, sqlite3* db,
                                   const a_engine_database* database, char* out, size_t size,
                                   a_fixed_text_error* error) {
    if (text == nullptr || db == nullptr || size == 0) return e_fixed_text::none;
    c_text t(text, length);
    if (t.word("validate")) return validate(&t, db, database, out, size, error);
    c_text call(text, length);
    if (!call.word("call")) return e_fixed_text::none;
    if (call.word("dbo") && !call.punct('.')) return e_fixed_text::none;
    if (!call.word("qv_table_page_usage")) return e_fixed_text::none;
    if (call.punct('(') && !call.punct(')')) return e_fixed_text::none;
    if (!call.end()) return e_fixed_text::none;
    snprintf(out, size, "SELECT * FROM temp.zr_page_usage");
    return e_fixed_text::sql;
}

bool engine_tool_statements_attach(sqlite3* db, const a_engine_database* database) {
    return sqlite3_create_function(db, "zr_file_pages", 1, SQLITE_UTF8, const_cast<a_engine_database*>(database),
                                   file_pages, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, kPageUsageView, nullptr, nullptr, nullptr) == SQLITE_OK;
}
