// The translator's subscription op: a subscription started or ended for a
// publication, with the statements that empty the subscriber's rows of the
// publication's articles (DELETE) and those that send it their rows (LOCK
// TABLE and SELECT), and the records that carry the subscription value.
#include <cstdio>

#include "utils/ut_alloc.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_to_sql_state.h"
#include "vostras/tool_common.h"

namespace log_to_sql {

namespace {

struct ArticleOf {
    const SchemaTable* table;
    const SchemaArticle* article;
};

bool has_text(const ColumnValue& v) { return !v.isNull() && v.data != nullptr && v.length > 0; }
uint32_t where_length(const SchemaArticle* a) { return has_text(a->where) ? a->where.length : 0; }

// The articles of the publication in table order, then article order.
// The caller frees the list (ut_free).
ArticleOf* articles_of(LogToSQLState* s, int32_t publication, uint32_t* count) {
    uint32_t n = 0;
    for (const SchemaTable* t = s->dict->firstTable(); t != nullptr; t = s->dict->nextTable(t)) {
        for (const SchemaArticle* a = t->articles; a != nullptr; a = a->next) n += a->publication == publication;
    }
    *count = n;
    if (n == 0) return nullptr;
    auto* list = static_cast<ArticleOf*>(ut_try_alloc(sizeof(ArticleOf) * n));
    if (list == nullptr) {
        ToolReportAllocFailure(sizeof(ArticleOf) * n, s->error);
        LogScanThrow(4);
    }
    n = 0;
    for (const SchemaTable* t = s->dict->firstTable(); t != nullptr; t = s->dict->nextTable(t)) {
        for (const SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
            if (a->publication == publication) list[n++] = ArticleOf{t, a};
        }
    }
    return list;
}

struct ListGuard {
    ArticleOf* list;
    ~ListGuard() { ut_free(list); }
};

// kind 22 "DELETE FROM T", 23 and 24 "SELECT columns FROM T"; all but 23
// restricted by the article's where clause and its subscribe-by
// expression against the value.
void subscription_statement(LogToSQLState* s, uint8_t kind, const ArticleOf& of, const ColumnValue* value) {
    const SchemaTable* t = of.table;
    const SchemaArticle* a = of.article;
    record(s, kind, kNoValue);
    if (kind == LOG_SQL_SUBSCRIPTION_DELETE) {
        text(s, "DELETE FROM ");
    } else {
        text(s, "SELECT ");
        bool first = true;
        for (uint32_t c = 0; c < t->column_count; ++c) {
            if (a->columns != nullptr && !ColumnSet::contains(a->columns, c)) continue;
            if (!first) text(s, ", ");
            name(s, t->columns[c].name);
            first = false;
        }
        text(s, " FROM ");
    }
    tableName(s, t);
    if (kind == LOG_SQL_SUBSCRIPTION_SELECT) return;
    const bool where = has_text(a->where);
    const bool by = !a->subscribe_by.isNull() && value != nullptr && has_text(*value);
    if (!where && !by) return;
    text(s, " WHERE ");
    if (where) bytes(s, a->where.data, a->where.length);
    if (where && by) text(s, " AND ( ");
    if (by) {
        // The value is a literal of its own, whatever it holds.
        ColumnValue literal{};
        literal.setBuffer(value->data, value->length);
        literal.flags = COLUMN_VALUE_QUOTED;
        s->writer->writeValue(literal);
        text(s, " ");
        const ColumnValue& e = a->subscribe_by;
        text(s, e.length > 0 && e.data != nullptr && e.data[0] == '(' ? "IN " : "= ");
        if (e.data != nullptr) bytes(s, e.data, e.length);
    }
    if (where && by) text(s, " )");
}

}  // namespace

void subscription(LogHandlerState state, int32_t publication, int send_rows, int delete_rows,
                  const ColumnValue* value) {
    auto* s = static_cast<LogToSQLState*>(state);
    if (s->stream == nullptr) return;
    const bool has_value = value != nullptr && has_text(*value);
    if (s->replication && commentLine(s, "SUBSCRIPTION")) {
        char id[24];
        if (publication == -1) snprintf(id, sizeof id, "-NA");
        else snprintf(id, sizeof id, "-%04ld", (long)publication);
        text(s, id);
        text(s, "-ACTION");
        if (has_value) {
            text(s, "-");
            commentText(s, value);
        }
        s->writer->endLine();
    }
    if (send_rows || delete_rows) {
        record(s, LOG_SQL_SUBSCRIPTION_ACTION, (uint32_t)publication);
        if (has_value) bytes(s, value->data, value->length);
    } else {
        record(s, LOG_SQL_SUBSCRIPTION_ACTION, kNoValue);
    }
    uint32_t count = 0;
    ListGuard articles{(send_rows || delete_rows) ? articles_of(s, publication, &count) : nullptr};
    if (delete_rows) {
        // Longer where clauses first; table order kept within one length.
        for (uint32_t i = 1; i < count; ++i) {
            const ArticleOf moving = articles.list[i];
            uint32_t j = i;
            for (; j > 0 && where_length(articles.list[j - 1].article) < where_length(moving.article); --j) {
                articles.list[j] = articles.list[j - 1];
            }
            articles.list[j] = moving;
        }
        for (uint32_t i = 0; i < count; ++i) subscription_statement(s, LOG_SQL_SUBSCRIPTION_DELETE, articles.list[i], value);
    }
    if (send_rows) {
        if (delete_rows) {
            // Back to table order for the sending statements.
            ut_free(articles.list);
            articles.list = articles_of(s, publication, &count);
        }
        record(s, LOG_SQL_LOCK_TABLES, kNoValue);
        for (uint32_t i = 0; i < count; ++i) {
            if (i > 0 && articles.list[i - 1].table == articles.list[i].table) continue;
            text(s, "LOCK TABLE ");
            tableName(s, articles.list[i].table);
            text(s, " IN SHARE MODE; ");
        }
        for (uint32_t i = 0; i < count; ++i) {
            subscription_statement(s, LOG_SQL_SUBSCRIPTION_SELECT, articles.list[i], value);
            subscription_statement(s, LOG_SQL_SUBSCRIPTION_SELECT_WHERE, articles.list[i], value);
        }
        record(s, LOG_SQL_SUBSCRIPTION_SEND, (uint32_t)publication);
        if (has_value) bytes(s, value->data, value->length);
    }
    record(s, LOG_SQL_DISTRIBUTE, kNoValue);
}

}  // namespace log_to_sql
