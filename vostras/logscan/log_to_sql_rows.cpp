// The translator's row ops: INSERT, UPDATE and DELETE statements written
// from the schema dictionary's row images, the long-value variables around
// them, and the split of a row change of a published table into groups by
// publication article, each with the subscribe-by records the replication
// agent routes on. In reverse mode each change is written as its inverse.
#include <cstdio>
#include <utility>

#include "vostras/logscan/log_scan.h"
#include "vostras/logscan/log_scan_throw.h"
#include "vostras/logscan/log_to_sql_state.h"

namespace log_to_sql {

namespace {

constexpr int32_t kConsumed = 0x1;
constexpr int32_t kTouched = 0x2;
constexpr uint32_t kWrapColumn = 80;

LogToSQLState* state_of(LogHandlerState state) { return static_cast<LogToSQLState*>(state); }

const SchemaImage& image(const LogToSQLState* s, uint8_t kind) { return s->dict->image(kind); }
const SchemaImage& new_image(const LogToSQLState* s) { return image(s, SCHEMA_IMAGE_NEW); }
const SchemaImage& key_image(const LogToSQLState* s) { return image(s, SCHEMA_IMAGE_KEY); }
const SchemaImage& old_image(const LogToSQLState* s) { return image(s, SCHEMA_IMAGE_OLD); }

// The table of the row op: the one its values belong to.
const SchemaTable* row_table(const LogToSQLState* s) {
    for (uint8_t kind : {SCHEMA_IMAGE_KEY, SCHEMA_IMAGE_NEW, SCHEMA_IMAGE_OLD}) {
        const SchemaValueEntry* e = image(s, kind).first;
        if (e != nullptr && e->table != nullptr) return e->table;
    }
    return nullptr;
}

bool in_set(const ColumnSet* set, uint32_t column) { return set == nullptr || ColumnSet::contains(set, column); }
bool in_filter(const SchemaArticle* filter, uint32_t column) {
    return filter == nullptr || in_set(filter->columns, column);
}
bool is_key(const SchemaValueEntry* e) { return (e->column->flags & SCHEMA_COLUMN_KEY) != 0; }
bool is_null(const SchemaValueEntry* e) { return !e->stored && e->value.isNull(); }

// "-- " opens every line of a statement written as a comment inside a trigger.
void statement(LogToSQLState* s, uint8_t kind, uint32_t value) {
    record(s, kind, value);
    if (triggerAsComment(s)) text(s, "-- ");
}

// A column name of a list, on a new line when the current one would pass
// the wrap column.
void list_name(LogToSQLState* s, const SchemaColumn* column) {
    if (s->stream->appendedBytes() + column->name.length + 2 > kWrapColumn) {
        lineEnd(s);
        text(s, "      ");
    }
    name(s, column->name);
}

// ---- Long-value variables ----

enum class Statement { insert, update, remove };

// Calls f for every value held in the temporary store that the statement
// names or may name, inside the article filter.
template <typename F>
void for_each_variable(const LogToSQLState* s, Statement statement, const SchemaArticle* filter, F f) {
    auto stored = [&](const SchemaValueEntry* e) {
        return e->stored && !e->value.isNull() && e->stream_position >= 0 && in_filter(filter, e->column->index);
    };
    const SchemaImage& nw = new_image(s);
    const SchemaImage& key = key_image(s);
    switch (statement) {
        case Statement::insert:
            for (const SchemaImage* img : {&nw, &key}) {
                for (const SchemaValueEntry* e = img->first; e != nullptr; e = e->next) {
                    if (stored(e)) f(e);
                }
            }
            break;
        case Statement::update:
            for (const SchemaValueEntry* e = nw.first; e != nullptr; e = e->next) {
                if (stored(e)) f(e);
            }
            for (const SchemaValueEntry* e = key.first; e != nullptr; e = e->next) {
                if (!stored(e)) continue;
                bool named = is_key(e);
                if (!named && s->verify_mode == 1) {
                    named = nw.has(e->column->index) && e->column->max_length <= s->verify_threshold;
                } else if (!named) {
                    named = s->verify_mode != 0;
                }
                if (named) f(e);
            }
            break;
        case Statement::remove:
            for (const SchemaValueEntry* e = (key.count > 0 ? key : nw).first; e != nullptr; e = e->next) {
                if (stored(e) && is_key(e)) f(e);
            }
            break;
    }
    for (const SchemaValueEntry* e = old_image(s).first; e != nullptr; e = e->next) {
        if (stored(e)) f(e);
    }
}

void declare_variables(LogToSQLState* s, Statement statement, const SchemaArticle* filter, uint8_t kind,
                       uint32_t value) {
    for_each_variable(s, statement, filter, [&](const SchemaValueEntry* e) {
        // A value whose place holds none fails the store's replay, which
        // ends the scan through the store's handler.
        TempStream* values = s->dict->storedValues();
        if (values == nullptr) LogScanThrow(LOG_SCAN_FAILED);
        (void)s->writer->declareStoredValue(e->column->index, e->image_kind, (e->column->flags & SCHEMA_COLUMN_BINARY) != 0,
                                            values, e->stream_position, kind, value);
    });
}

void drop_variables(LogToSQLState* s, Statement statement, const SchemaArticle* filter, uint8_t kind,
                    uint32_t value) {
    for_each_variable(s, statement, filter, [&](const SchemaValueEntry* e) {
        s->writer->dropLongValue(e->column->index, e->image_kind, kind, value);
    });
}

// ---- Statements ----

// The comment flag of kinds other than 3 in replication mode without a
// publication filter: the statement is written out as comment lines. A
// router sends them as statements, which a "--" after a line end would cut
// short (a DELETE without its WHERE list) and hide the message's operation
// end from the receiver's tokenizer.
void comment_or_flag(LogToSQLState* s, uint8_t kind, const char* word) {
    if (kind == LOG_SQL_ROW) {
        if (commentLine(s, word)) s->writer->endLine();
    } else if (s->replication && s->filter.empty() && !s->whole_statements) {
        s->writer->setComment(true);
    }
}

void finish(LogToSQLState* s, bool row_end, uint32_t value) {
    (void)s->stream->setGrouping(false);
    if (row_end) record(s, LOG_SQL_ROW_END, value);
    s->writer->setComment(s->comment_setting);
}

void where_list(LogToSQLState* s) {
    const SchemaImage& key = key_image(s);
    bool first = true;
    for (const SchemaValueEntry* e = (key.count > 0 ? key : new_image(s)).first; e != nullptr; e = e->next) {
        if (!is_key(e)) continue;
        lineEnd(s);
        text(s, first ? " WHERE" : "   AND");
        text(s, " ");
        name(s, e->column->name);
        if (is_null(e)) {
            text(s, " IS NULL");
        } else {
            text(s, "=");
            s->writer->writeEntry(e);
        }
        first = false;
    }
}

void write_insert(LogToSQLState* s, const SchemaTable* t, uint8_t kind, const SchemaArticle* filter, uint32_t value) {
    (void)s->stream->setGrouping(true);
    comment_or_flag(s, kind, "INSERT");
    declare_variables(s, Statement::insert, filter, kind, value);
    if ((kind == LOG_SQL_ROW_GROUP || kind == LOG_SQL_NEW_SUBSCRIBERS) && s->replication &&
        commentLine(s, kind == LOG_SQL_ROW_GROUP ? "PUBLISHED_SQL" : "NEW")) {
        s->writer->endLine();
    }
    statement(s, kind, value);
    text(s, "INSERT INTO ");
    tableName(s, t);
    const SchemaImage& key = key_image(s);
    const SchemaImage& nw = new_image(s);
    const bool from_key = key.count > 0;
    const SchemaImage& listed = from_key ? key : nw;
    bool any = false;
    for (const SchemaValueEntry* e = listed.first; e != nullptr; e = e->next) {
        if (!in_filter(filter, e->column->index)) continue;
        text(s, any ? "," : "(");
        list_name(s, e->column);
        any = true;
    }
    if (any) {
        text(s, ")");
        lineEnd(s);
        text(s, "VALUES (");
        bool first = true;
        for (const SchemaValueEntry* e = listed.first; e != nullptr; e = e->next) {
            if (!in_filter(filter, e->column->index)) continue;
            if (!first) text(s, ",");
            const SchemaValueEntry* newer = from_key ? nw.at(e->column->index) : nullptr;
            s->writer->writeEntry(newer != nullptr ? newer : e);
            first = false;
        }
        text(s, ")");
    }
    drop_variables(s, Statement::insert, filter, kind, value);
    finish(s, kind == LOG_SQL_ROW || kind == LOG_SQL_ROW_GROUP, value);
}

// The non-key columns short enough to verify, from the image the verify
// list takes them from.
const SchemaImage& verify_source(const LogToSQLState* s) {
    const SchemaImage& key = key_image(s);
    return key.count > 0 && s->verify_mode != 1 ? key : new_image(s);
}

bool verifiable(const LogToSQLState* s, const SchemaValueEntry* e) {
    return !is_key(e) && e->column->max_length < s->verify_threshold;
}

// "(names)", a line end, "VALUES (values)" of the columns chosen from the
// source, valued from `values` ("NULL" where it lacks one); nothing when no
// column is chosen.
template <typename Pick>
void column_check(LogToSQLState* s, const char* keyword, const SchemaImage& source, const SchemaImage& values,
                  Pick pick) {
    bool any = false;
    for (const SchemaValueEntry* e = source.first; e != nullptr && !any; e = e->next) any = pick(e);
    if (!any) return;
    lineEnd(s);
    text(s, keyword);
    bool first = true;
    for (const SchemaValueEntry* e = source.first; e != nullptr; e = e->next) {
        if (!pick(e)) continue;
        if (!first) text(s, ",");
        list_name(s, e->column);
        first = false;
    }
    text(s, ")");
    lineEnd(s);
    text(s, "VALUES (");
    first = true;
    for (const SchemaValueEntry* e = source.first; e != nullptr; e = e->next) {
        if (!pick(e)) continue;
        if (!first) text(s, ",");
        s->writer->writeEntry(values.at(e->column->index));
        first = false;
    }
    text(s, ")");
}

void write_update(LogToSQLState* s, const SchemaTable* t, uint8_t kind, const SchemaArticle* filter, uint32_t value) {
    (void)s->stream->setGrouping(true);
    comment_or_flag(s, kind, "UPDATE");
    declare_variables(s, Statement::update, filter, kind, value);
    record(s, LOG_SQL_BEFORE_UPDATE, value);
    statement(s, kind, value);
    text(s, "UPDATE ");
    if (!(t->flags & SCHEMA_TABLE_KEY_LIST) && !s->no_first) text(s, "FIRST ");
    tableName(s, t);
    bool first = true;
    for (const SchemaValueEntry* e = new_image(s).first; e != nullptr; e = e->next) {
        if (!in_filter(filter, e->column->index)) continue;
        if (!first) text(s, ",");
        lineEnd(s);
        text(s, first ? "   SET" : "      ");
        text(s, " ");
        name(s, e->column->name);
        text(s, "=");
        s->writer->writeEntry(e);
        first = false;
    }
    if (s->verify_mode != 0) {
        const SchemaImage& old = old_image(s);
        column_check(s, "VERIFY (", verify_source(s), old.count > 0 ? old : key_image(s),
                     [&](const SchemaValueEntry* e) { return verifiable(s, e) && in_filter(filter, e->column->index); });
    }
    where_list(s);
    if (kind == LOG_SQL_CONFLICT_UPDATE) {
        column_check(s, " FOUND (", verify_source(s), key_image(s),
                     [&](const SchemaValueEntry* e) { return verifiable(s, e); });
    }
    drop_variables(s, Statement::update, filter, kind, value);
    finish(s, kind == LOG_SQL_ROW || kind == LOG_SQL_ROW_GROUP, value);
}

void write_delete(LogToSQLState* s, const SchemaTable* t, uint8_t kind, uint32_t value) {
    (void)s->stream->setGrouping(true);
    comment_or_flag(s, kind, "DELETE");
    declare_variables(s, Statement::remove, nullptr, kind, value);
    if (kind == LOG_SQL_OLD_SUBSCRIBERS && s->replication && commentLine(s, "OLD")) s->writer->endLine();
    statement(s, kind, value);
    text(s, !(t->flags & SCHEMA_TABLE_KEY_LIST) && !s->no_first ? "DELETE FIRST FROM " : "DELETE FROM ");
    tableName(s, t);
    where_list(s);
    drop_variables(s, Statement::remove, nullptr, kind, value);
    finish(s, kind == LOG_SQL_ROW || kind == LOG_SQL_SUBSCRIPTION_DELETE, value);
}

// ---- Articles ----

// A subscribe-by record (base kind 12, 13 or 14; NULL values take the
// kind 4 above) for the article's publication, when the filter takes it.
void subscribe_by(LogToSQLState* s, uint8_t base, const SchemaArticle* a, const ColumnValue& v) {
    const bool null = v.isNull();
    const uint8_t kind = (uint8_t)(null ? base + 4 : base);
    if (!s->filter.accepts(kind, a->publication, &v)) return;
    if (s->replication && commentLine(s, "PUBLICATION")) {
        char id[24];
        snprintf(id, sizeof id, "-%04ld", (long)a->publication);
        text(s, id);
        text(s, base == LOG_SQL_SUBSCRIBE_BY ? "-" : base == LOG_SQL_OLD_SUBSCRIBE_BY ? "-OLD_" : "-NEW_");
        text(s, "SUBSCRIBE");
        if (!null) text(s, "_BY-");
    }
    record(s, kind, (uint32_t)a->publication);
    if (!null && v.data != nullptr) bytes(s, v.data, v.length);
}

// Every column of the image is in the article's set.
bool holds_all(const SchemaArticle* a, const SchemaImage& img) {
    for (const SchemaValueEntry* e = img.first; e != nullptr; e = e->next) {
        if (!in_set(a->columns, e->column->index)) return false;
    }
    return true;
}

// The article's set and the filter's agree on every column of the image;
// without a filter the article must hold them all.
bool agrees(const SchemaArticle* a, const SchemaArticle* filter, const SchemaImage& img) {
    if (filter == nullptr) return holds_all(a, img);
    for (const SchemaValueEntry* e = img.first; e != nullptr; e = e->next) {
        if (in_set(a->columns, e->column->index) != in_set(filter->columns, e->column->index)) return false;
    }
    return true;
}

SchemaArticle* first_unconsumed(const SchemaTable* t) {
    for (SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
        if (!(a->work & kConsumed)) return a;
    }
    return nullptr;
}

// Reverse mode's UPDATE: the old and the new values of the columns both
// images hold trade places.
void exchange_images(LogToSQLState* s) {
    const SchemaImage& key = key_image(s);
    for (SchemaValueEntry* e = new_image(s).first; e != nullptr; e = e->next) {
        const uint32_t column = e->column->index;
        if (!key.has(column)) continue;
        SchemaValueEntry& k = key.entries[column];
        std::swap(e->value, k.value);
        std::swap(e->stored, k.stored);
        std::swap(e->stream_position, k.stream_position);
    }
}

bool prepare(LogToSQLState* s, const SchemaTable** table) {
    if (s->stream == nullptr) return false;
    *table = row_table(s);
    if (*table == nullptr) return false;
    // Reverse mode writes only what a publication can undo.
    if (s->reverse && (*table)->articles == nullptr) return false;
    for (SchemaArticle* a = (*table)->articles; a != nullptr; a = a->next) a->work = 0;
    s->stream->markUnitStart();
    return true;
}

}  // namespace

void insertRow(LogHandlerState state, int, uint64_t) {
    LogToSQLState* s = state_of(state);
    const SchemaTable* t = nullptr;
    if (!prepare(s, &t)) return;
    const SchemaImage& nw = new_image(s);
    for (SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
        if (a->kind == 0 || !holds_all(a, nw)) continue;
        subscribe_by(s, LOG_SQL_SUBSCRIBE_BY, a, a->new_value);
        a->work |= kConsumed;
    }
    if (s->reverse) write_delete(s, t, LOG_SQL_ROW, 0);
    else write_insert(s, t, LOG_SQL_ROW, nullptr, 0);
    // An article the row lies outside of (its where clause) has no group: a
    // group would send the row to the publication's subscribers. Reverse
    // mode undoes the row in every article.
    for (SchemaArticle* a = t->articles; a != nullptr && !s->reverse; a = a->next) {
        if (a->kind == 0) a->work |= kConsumed;
    }
    while (SchemaArticle* filter = first_unconsumed(t)) {
        for (SchemaArticle* a = filter; a != nullptr; a = a->next) {
            if ((a->work & kConsumed) || !agrees(a, filter, nw)) continue;
            subscribe_by(s, LOG_SQL_SUBSCRIBE_BY, a, a->new_value);
            a->work |= kConsumed;
        }
        if (s->reverse) write_delete(s, t, LOG_SQL_ROW_GROUP, 0);
        else write_insert(s, t, LOG_SQL_ROW_GROUP, filter, 0);
    }
    if (s->stream->ownerId() != -1 && t->articles != nullptr) write_delete(s, t, LOG_SQL_FILTERED_DELETE, 1);
}

void deleteRow(LogHandlerState state, int, uint64_t) {
    LogToSQLState* s = state_of(state);
    const SchemaTable* t = nullptr;
    if (!prepare(s, &t)) return;
    for (SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
        if (a->kind == 1) subscribe_by(s, LOG_SQL_SUBSCRIBE_BY, a, a->new_value);
    }
    if (s->reverse) write_insert(s, t, LOG_SQL_ROW, nullptr, 0);
    else write_delete(s, t, LOG_SQL_ROW, 0);
}

void updateRow(LogHandlerState state, int move, int resolve, int, uint64_t) {
    LogToSQLState* s = state_of(state);
    if (s->stream == nullptr) return;
    const SchemaTable* t = row_table(s);
    if (t == nullptr || (s->reverse && t->articles == nullptr)) return;
    if (move && commentLine(s, "UPDATE PUBLICATION")) {
        text(s, " ");
        tableName(s, t);
        s->writer->endLine();
    }
    if (!prepare(s, &t)) return;
    const uint32_t value = resolve ? 1 : 0;
    if (old_image(s).count > 0) {
        write_update(s, t, LOG_SQL_CONFLICT_UPDATE, nullptr, value);
        return;
    }
    const SchemaImage& nw = new_image(s);
    const SchemaImage& key = key_image(s);
    for (SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
        for (const SchemaValueEntry* e = nw.first; e != nullptr; e = e->next) {
            if (in_set(a->columns, e->column->index)) {
                a->work |= kTouched;
                break;
            }
        }
    }
    bool exchanged = false;
    SchemaArticle* filter = nullptr;
    for (bool first = true;; first = false) {
        const bool touched = !move && (first || (filter->work & kTouched) != 0);
        bool gain = false, lose = false;
        for (SchemaArticle* a = t->articles; a != nullptr; a = a->next) {
            if ((a->work & kConsumed) || ((a->work & kTouched) != 0) != touched) continue;
            const SchemaImage& test = a->kind == 1 && s->verify_mode == 1 ? nw : key;
            if (a->kind != 3 && !agrees(a, filter, test)) continue;
            switch (a->kind) {
                case 1:
                    subscribe_by(s, LOG_SQL_SUBSCRIBE_BY, a, a->new_value);
                    break;
                case 2:
                    subscribe_by(s, LOG_SQL_NEW_SUBSCRIBE_BY, a, a->new_value);
                    gain = true;
                    break;
                case 4:
                    subscribe_by(s, LOG_SQL_NEW_SUBSCRIBE_BY, a, a->new_value);
                    subscribe_by(s, LOG_SQL_OLD_SUBSCRIBE_BY, a, a->old_value);
                    gain = lose = true;
                    break;
                case 3:
                    subscribe_by(s, LOG_SQL_OLD_SUBSCRIBE_BY, a, a->old_value);
                    lose = true;
                    break;
                default:
                    break;
            }
            a->work |= kConsumed;
        }
        // The group's own article always ends in it, so the groups end.
        if (filter != nullptr) filter->work |= kConsumed;
        if (gain) write_insert(s, t, LOG_SQL_NEW_SUBSCRIBERS, filter, value);
        if (lose) write_delete(s, t, LOG_SQL_OLD_SUBSCRIBERS, value);
        if (touched || !s->filter.empty()) {
            // Exchanged once for the whole op: a second group must not undo it.
            if (s->reverse && !exchanged) {
                exchange_images(s);
                exchanged = true;
            }
            write_update(s, t, first ? LOG_SQL_ROW : LOG_SQL_ROW_GROUP, filter, value);
        } else {
            record(s, LOG_SQL_ROW_END, value);
        }
        filter = first_unconsumed(t);
        if (filter == nullptr) break;
    }
    if (!s->filter.empty()) record(s, LOG_SQL_UPDATE_END, value);
}

}  // namespace log_to_sql
