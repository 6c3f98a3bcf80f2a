// The articles the stand-in's transaction log writes (engine_txlog_articles.h).
#include "outside/engine/engine_txlog_articles.h"

// Debian's SQLite is built with the pre-update hook; its header declares
// the hook's functions only when asked.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <cstring>

#include "utils/ut_str.h"

namespace {

// FNV-1a, over what a table definition writes of the articles.
void mix(uint64_t* h, const void* data, size_t n) {
    // The hash in h carries on from call to call, so both the bytes and the order in which fields
    // are mixed decide the result.
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) *h = (*h ^ p[i]) * 1099511628211ull;
}

const char* text_column(sqlite3_stmt* q, int i) {
    // SQLite returns a null pointer for NULL, which a std::string cannot take, so it becomes an
    // empty text. The pointer belongs to the statement and lasts only until its next step, reset
    // or finalize; callers copy it before that.
    const unsigned char* t = sqlite3_column_text(q, i);
    return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

// Makes an SQL identifier by doubling inner quotes: a"b becomes "a""b".
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

c_engine_articles::~c_engine_articles() {
    // The statements go first, since sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (a_cached_table& t : tables_) finalize(t);
    sqlite3_close(eval_);
}

void c_engine_articles::finalize(a_cached_table& t) {
    for (a_cached_article& a : t.articles) {
        sqlite3_finalize(a.where_stmt);
        sqlite3_finalize(a.by_stmt);
        a.where_stmt = a.by_stmt = nullptr;
        a.where_broken = a.by_broken = false;
    }
    // An empty prepared_for makes the next prepare() build the statements again.
    t.prepared_for.clear();
}

c_engine_articles::a_cached_table* c_engine_articles::find(const char* table) {
    for (a_cached_table& t : tables_)
        if (ut_stricmp(t.name.c_str(), table) == 0) return &t;
    return nullptr;
}

const c_engine_articles::a_cached_table* c_engine_articles::find(const char* table) const {
    return const_cast<c_engine_articles*>(this)->find(table);
}

void c_engine_articles::reload(sqlite3* db) {
    // The catalogue's own view of the tables names them; its ids are the
    // ones SYSARTICLE keeps.
    sqlite3_stmt* q = nullptr;
    // The order by table name puts the articles of one table next to each other, which the
    // grouping below relies on.
    if (sqlite3_prepare_v2(db,
                           "SELECT a.publication_id, t.table_name, a.where_expr, a.subscribe_by_expr, a.table_id"
                           " FROM zrcat.SYSARTICLE a JOIN temp.zr_tables t ON t.table_id = a.table_id"
                           " WHERE t.store = 'main' ORDER BY t.table_name, a.publication_id",
                           -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return;
    }
    // Everything is gathered here and replaces tables_ only after both queries have run to their
    // end, so an early return leaves the old articles and the stale mark as they were.
    std::vector<a_cached_table> fresh;
    std::vector<int64_t> ids;  // the table id of each article, in order
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        const char* name = text_column(q, 1);
        if (fresh.empty() || ut_stricmp(fresh.back().name.c_str(), name) != 0) {
            fresh.emplace_back();
            fresh.back().name = name;
        }
        a_cached_article a;
        a.publication = sqlite3_column_int(q, 0);
        // text_column gives an empty text for NULL too, so these flags keep a missing expression
        // apart from an empty one.
        a.has_where = sqlite3_column_type(q, 2) != SQLITE_NULL;
        a.has_by = sqlite3_column_type(q, 3) != SQLITE_NULL;
        a.where = text_column(q, 2);
        a.by = text_column(q, 3);
        fresh.back().articles.push_back(std::move(a));
        ids.push_back(sqlite3_column_int64(q, 4));
    }
    sqlite3_finalize(q);
    // Any other code means the read broke off, and a partial list would drop articles.
    if (rc != SQLITE_DONE) return;
    // Each article's columns: SYSCOLUMN's ids count from 1, the log's from 0.
    if (sqlite3_prepare_v2(db,
                           "SELECT column_id FROM zrcat.SYSARTICLECOL WHERE publication_id = ?1 AND table_id = ?2"
                           " ORDER BY column_id",
                           -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return;
    }
    // Walks ids in the order the articles were added: with two articles in the first table and one
    // in the second, they take ids 0, 1 and then 2.
    size_t at = 0;
    for (a_cached_table& t : fresh) {
        for (a_cached_article& a : t.articles) {
            // A statement that has been stepped must be reset before SQLite accepts new bindings.
            sqlite3_reset(q);
            sqlite3_bind_int(q, 1, a.publication);
            sqlite3_bind_int64(q, 2, ids[at++]);
            while ((rc = sqlite3_step(q)) == SQLITE_ROW)
                if (sqlite3_column_int(q, 0) >= 1) a.columns.push_back(sqlite3_column_int(q, 0) - 1);
            if (rc != SQLITE_DONE) {
                sqlite3_finalize(q);
                return;
            }
        }
    }
    sqlite3_finalize(q);
    // The cached articles hold raw statement pointers and have no destructor to free them, so the
    // old ones are finalized before they are overwritten.
    for (a_cached_table& t : tables_) finalize(t);
    tables_ = std::move(fresh);
    for (a_cached_table& t : tables_) {
        uint64_t h = 14695981039346656037ull;
        for (const a_cached_article& a : t.articles) {
            // A description holds bare pointers into the article's strings and column list, so it
            // is made once these are final and must not outlive them.
            txlog::a_article d;
            d.publication = a.publication;
            d.where = a.has_where ? a.where.c_str() : nullptr;
            d.subscribe_by = a.has_by ? a.by.c_str() : nullptr;
            d.columns = a.columns.data();
            d.column_count = a.columns.size();
            t.described.push_back(d);
            const uint8_t flags[2] = {a.has_where, a.has_by};
            mix(&h, &a.publication, sizeof a.publication);
            mix(&h, flags, sizeof flags);
            // The terminating zero is hashed as well, so that "ab" followed by "c" differs from
            // "a" followed by "bc".
            mix(&h, a.where.c_str(), a.where.size() + 1);
            mix(&h, a.by.c_str(), a.by.size() + 1);
            mix(&h, a.columns.data(), a.columns.size() * sizeof(int32_t));
            mix(&h, "|", 1);
        }
        t.signature = h;
    }
    stale_ = false;
}

const txlog::a_article* c_engine_articles::of(const char* table, size_t* count, uint64_t* signature) const {
    const a_cached_table* t = find(table);
    *count = t != nullptr ? t->described.size() : 0;
    *signature = t != nullptr ? t->signature : 0;
    return t != nullptr && !t->described.empty() ? t->described.data() : nullptr;
}

bool c_engine_articles::prepare(a_cached_table& t, const std::vector<std::string>& columns) {
    // For the columns id and name the list is ?1 AS "id", ?2 AS "name", so parameter i + 1 stands
    // for column i.
    std::string list;
    for (size_t i = 0; i < columns.size(); ++i)
        list += (i ? ", ?" : "?") + std::to_string(i + 1) + " AS " + quoted(columns[i]);
    // An empty list would equal the cleared prepared_for and pass for prepared, hence the second
    // test.
    if (t.prepared_for == list && !list.empty()) return true;
    finalize(t);
    // Opened at the first need and then shared by the statements of every table.
    if (eval_ == nullptr && sqlite3_open(":memory:", &eval_) != SQLITE_OK) return false;
    // The row as a table of the table's name, so that the expressions may
    // name its columns either way.
    const std::string from = " FROM (SELECT " + list + ") AS " + quoted(t.name);
    for (a_cached_article& a : t.articles) {
        if (a.has_where && !a.where.empty()) {
            // CASE turns both false and NULL into 0, so a row whose condition is NULL is outside
            // the article.
            const std::string sql = "SELECT CASE WHEN (" + a.where + ") THEN 1 ELSE 0 END" + from;
            if (sqlite3_prepare_v2(eval_, sql.c_str(), -1, &a.where_stmt, nullptr) != SQLITE_OK) {
                sqlite3_finalize(a.where_stmt);
                a.where_stmt = nullptr;
                a.where_broken = true;
            }
        }
        if (a.has_by && !a.by.empty()) {
            const std::string sql = "SELECT (" + a.by + ")" + from;
            if (sqlite3_prepare_v2(eval_, sql.c_str(), -1, &a.by_stmt, nullptr) != SQLITE_OK) {
                sqlite3_finalize(a.by_stmt);
                a.by_stmt = nullptr;
                a.by_broken = true;
            }
        }
    }
    // Set even when an expression failed to prepare, so it is not tried again for every row, only
    // after a reload or with another column list.
    t.prepared_for = list;
    return true;
}

bool c_engine_articles::evaluate(a_cached_article& a, sqlite3* db, bool old_image, size_t column_count,
                                 std::string* value) {
    // Binds one image of the row and steps to the single result row. The pre-update calls work
    // only inside the hook, so evaluate() must run there. Each parameter is bound anew, as a reset
    // keeps the old bindings.
    auto bind = [&](sqlite3_stmt* q) {
        sqlite3_reset(q);
        for (size_t i = 0; i < column_count; ++i) {
            sqlite3_value* v = nullptr;
            const int rc = old_image ? sqlite3_preupdate_old(db, static_cast<int>(i), &v)
                                     : sqlite3_preupdate_new(db, static_cast<int>(i), &v);
            if (rc == SQLITE_OK && v != nullptr) sqlite3_bind_value(q, static_cast<int>(i + 1), v);
            else sqlite3_bind_null(q, static_cast<int>(i + 1));
        }
        return sqlite3_step(q) == SQLITE_ROW;
    };
    bool in = true;
    // Without a statement the row counts as inside; a step that fails counts as outside.
    if (a.where_stmt != nullptr) in = bind(a.where_stmt) && sqlite3_column_int(a.where_stmt, 0) == 1;
    value->clear();
    // A NULL value is an empty one: the log's values cannot say NULL.
    if (a.by_stmt != nullptr && bind(a.by_stmt)) {
        const unsigned char* t = sqlite3_column_text(a.by_stmt, 0);
        // The text is copied with its byte length before the resets below, which end the life of
        // SQLite's pointer.
        if (t != nullptr) value->assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(a.by_stmt, 0)));
    }
    if (a.where_stmt != nullptr) sqlite3_reset(a.where_stmt);
    if (a.by_stmt != nullptr) sqlite3_reset(a.by_stmt);
    return in;
}

const txlog::a_article_value* c_engine_articles::values(const char* table, sqlite3* db, int op,
                                                        const std::vector<std::string>& columns) {
    a_cached_table* t = find(table);
    if (t == nullptr || t->articles.empty() || !prepare(*t, columns)) return nullptr;
    const size_t n = t->articles.size();
    // All three vectors get their full size before the loop, because values_ will point into the
    // strings of olds_ and news_ and growing them would move those strings.
    values_.assign(n, txlog::a_article_value{});
    olds_.assign(n, std::string());
    news_.assign(n, std::string());
    for (size_t i = 0; i < n; ++i) {
        a_cached_article& a = t->articles[i];
        txlog::a_article_value& v = values_[i];
        // An insert has no old image and a delete no new one; the short circuit skips reading it
        // and leaves its text empty.
        const bool was = op != SQLITE_INSERT && evaluate(a, db, true, columns.size(), &olds_[i]);
        const bool is = op != SQLITE_DELETE && evaluate(a, db, false, columns.size(), &news_[i]);
        // Kinds: 0 outside, 1 inside (staying inside), 2 moving in, 3 moving
        // out, 4 staying inside with another subscribe-by value.
        if (op == SQLITE_INSERT) {
            v.kind = is ? 1 : 0;
        } else if (op == SQLITE_DELETE) {
            v.kind = was ? 1 : 0;
            // A deleted row's value goes as the kind's one value.
            news_[i] = olds_[i];
        } else if (was && is) {
            // With a subscribe-by value going from 'east' to 'west' the kind is 4; with 'east'
            // both times, or without a subscribe-by, it is 1.
            v.kind = a.has_by && olds_[i] != news_[i] ? 4 : 1;
        } else {
            // Only updates get here. The subscribe-by values are filled in for rows outside the
            // article too, since evaluate() reads them whatever the where clause says.
            v.kind = is ? 2 : was ? 3 : 0;
        }
        // True for kinds 1, 2 and 4, thus also for a deleted row that was inside.
        v.satisfies = v.kind != 0 && v.kind != 3;
        // Taken only now, after the delete case may have replaced the new text, which could move
        // its bytes.
        v.old_value = reinterpret_cast<const uint8_t*>(olds_[i].data());
        v.old_length = olds_[i].size();
        v.new_value = reinterpret_cast<const uint8_t*>(news_[i].data());
        v.new_length = news_[i].size();
    }
    return values_.data();
}
