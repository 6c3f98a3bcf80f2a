// The publication articles of a database's tables as its transaction log
// writes them (engine_txlog.h): the articles that SYSARTICLE and
// SYSARTICLECOL give each table (by SYSTABLE's name; the log keeps its own
// table ids), kept in memory and read again on a client's handle at a
// statement's start once a change to either table, a definition or the end
// of a transaction that changed them made them stale; and, for each row op,
// every article's kind and subscribe-by values.
//
// The pre-update hook may not run statements on the connection it reports,
// so the where clause and the subscribe-by expression are evaluated on a
// private in-memory SQLite connection: one prepared SELECT each per article,
// over a one-row subquery named like the table whose columns are bound to
// the image's values. An expression that SQLite cannot prepare there (one
// that reads another table, say) counts as satisfied, and as an empty
// subscribe-by value. README.md ("Articles and subscriptions") says more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/txlog/txlog_ops.h"

struct sqlite3;
struct sqlite3_stmt;

class c_engine_articles {
public:
    c_engine_articles() = default;
    ~c_engine_articles();
    c_engine_articles(const c_engine_articles&) = delete;
    c_engine_articles& operator=(const c_engine_articles&) = delete;

    // SYSARTICLE, SYSARTICLECOL or the tables changed: read them again at
    // the next statement's start.
    void mark_stale() { stale_ = true; }
    bool stale() const { return stale_; }
    // Reads the articles on a client's handle (its own uncommitted changes
    // included); a read that fails keeps what was there and stays stale.
    void reload(sqlite3* db);

    // The table's articles in definition order (count 0: none), valid until
    // the next reload, and a signature that changes when they do.
    const txlog::a_article* of(const char* table, size_t* count, uint64_t* signature) const;

    // The articles' values for a row op of the table that the pre-update
    // hook of `db` reports (`op` SQLite's insert, update or delete), the
    // columns named as the log defines them. Null when the table has no
    // articles; the values stay valid until the next call.
    const txlog::a_article_value* values(const char* table, sqlite3* db, int op,
                                         const std::vector<std::string>& columns);

private:
    struct a_cached_article {
        int32_t publication = 0;
        std::string where, by;
        bool has_where = false, has_by = false;
        std::vector<int32_t> columns;  // the log's column indexes
        sqlite3_stmt* where_stmt = nullptr;
        sqlite3_stmt* by_stmt = nullptr;
        bool where_broken = false, by_broken = false;
    };
    struct a_cached_table {
        std::string name;
        std::vector<a_cached_article> articles;
        std::vector<txlog::a_article> described;  // points into `articles`, made last
        uint64_t signature = 0;
        std::string prepared_for;  // the column list the statements were made for
    };

    a_cached_table* find(const char* table);
    const a_cached_table* find(const char* table) const;
    void finalize(a_cached_table& t);
    bool prepare(a_cached_table& t, const std::vector<std::string>& columns);
    // Evaluates one image: whether the row is in the article, and its
    // subscribe-by value.
    bool evaluate(a_cached_article& a, sqlite3* db, bool old_image, size_t column_count, std::string* value);

    bool stale_ = true;
    sqlite3* eval_ = nullptr;  // the private connection
    std::vector<a_cached_table> tables_;
    std::vector<txlog::a_article_value> values_;
    std::vector<std::string> olds_, news_;
};
