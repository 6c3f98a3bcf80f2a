// The schema dictionary's records, lookups and row images.
#include "vostras/logscan/schema_dict.h"

#include <cstring>
#include <new>

#include "utils/ut_alloc.h"
#include "vostras/tool_common.h"

namespace {

// A zeroed heap record; the failure is reported by size.
template <typename T>
T* new_record(size_t count, ToolMessageCallback error) {
    // No constructor runs on the record, so T must be usable with all bytes zero. Fields whose
    // empty state is not zero, such as NULL values, are set by the caller.
    const size_t size = sizeof(T) * count;
    auto* record = static_cast<T*>(ut_alloc_zeroed(size));
    if (record == nullptr) ToolReportAllocFailure(size, error);
    return record;
}

// A zeroed value is not NULL, since NULL is a flag; records from new_record therefore need this
// assigned to their values.
ColumnValue null_value() {
    ColumnValue v{};
    v.flags = COLUMN_VALUE_NULL;
    return v;
}

// A heap copy of the value (NULL stays NULL).
bool copy_owned(ColumnValue* into, const ColumnValue& from, ToolMessageCallback error) {
    *into = null_value();
    // The target was overwritten without a release, so it must not own bytes when passed in. On
    // failure the callers can still release it along with its record.
    if (into->copyFrom(from, nullptr)) return true;
    // Widened before the addition, so that the largest length does not wrap to 0 in the report.
    ToolReportAllocFailure((size_t)from.length + 1, error);
    return false;
}

// Only A to Z change, whatever the locale: 'A' (65) becomes 'a' (97), and bytes outside ASCII
// compare as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

// The first name is bounded by its length and needs no terminator; the second must be terminated.
// "Orders" with length 6 matches "ORDERS", and a null second name matches nothing.
bool same_name(const char* a, uint32_t a_length, const char* b) {
    if (b == nullptr) return false;
    const size_t b_length = strlen(b);
    if (b_length != a_length) return false;
    for (uint32_t i = 0; i < a_length; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// A NULL value matches no name, while a value that is empty but not NULL may have no data pointer
// and is compared as "".
bool value_names(const ColumnValue& value, const char* name) {
    return !value.isNull() && same_name(value.data != nullptr ? value.data : "", value.length, name);
}

// Does not unlink the article, so the caller must be dropping the whole list or hold an article
// not yet linked. The column set may be null, as when addArticle fails before copying it.
void free_article(SchemaArticle* article) {
    ColumnSet::free(article->columns);
    article->where.release();
    article->subscribe_by.release();
    article->old_value.release();
    article->new_value.release();
    ut_free(article);
}

}  // namespace

// Binary search for the first entry not below the id, so tables must be sorted by table_id. With
// ids 3, 7, 9 a search for 8 stops at 9, which differs, and gives null.
const LogResolveTable* LogResolveTables::find(uint32_t table_id) const {
    uint32_t low = 0, high = count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (tables[mid].table_id < table_id) low = mid + 1;
        else high = mid;
    }
    return low < count && tables[low].table_id == table_id ? &tables[low] : nullptr;
}

// Linear search without regard to ASCII case; the first matching column wins.
const LogResolveColumn* LogResolveTables::findColumn(const LogResolveTable* table, const char* name,
                                                     uint32_t length) {
    if (table == nullptr || name == nullptr) return nullptr;
    for (uint32_t i = 0; i < table->column_count; ++i) {
        if (same_name(name, length, table->columns[i].name)) return &table->columns[i];
    }
    return nullptr;
}

// Being noexcept, this may return null, and the new expression then skips the constructor and
// yields null; create relies on that.
void* SchemaDict::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void SchemaDict::operator delete(void* block) { ut_free(block); }

// Each list is a ring through a head inside the object: an empty list points at its own head, and
// walks stop on returning to it. The object must therefore stay at its address.
SchemaDict::SchemaDict(ToolMessageCallback error) : error_(error) {
    tables_.next = &tables_;
    procs_.next = &procs_;
    classes_.next = &classes_;
}

SchemaDict::~SchemaDict() {
    for (SchemaTable* t = tables_.next; t != &tables_;) {
        // The successor is read before the record is freed. The heads are not kept up to date, as
        // nothing walks the lists afterwards.
        SchemaTable* next = t->next;
        freeTable(t);
        t = next;
    }
    for (SchemaProc* p = procs_.next; p != &procs_;) {
        SchemaProc* next = p->next;
        freeProc(p);
        p = next;
    }
    for (SchemaClass* c = classes_.next; c != &classes_;) {
        SchemaClass* next = c->next;
        // Released directly rather than through freeClass, which would search the ring for a
        // record that is going anyway.
        c->definition.release();
        ut_free(c);
        c = next;
    }
}

SchemaDict* SchemaDict::create(ToolMessageCallback error_callback) {
    SchemaDict* dict = new SchemaDict(error_callback);
    if (dict == nullptr) ToolReportAllocFailure(sizeof(SchemaDict), error_callback);
    return dict;
}

void SchemaDict::free(SchemaDict* dict) { delete dict; }

// New tables go to the front of the ring, so if an id was added twice the latest definition is
// found.
SchemaTable* SchemaDict::findTable(uint32_t id) const {
    for (SchemaTable* t = tables_.next; t != &tables_; t = t->next) {
        if (t->id == id) return t;
    }
    return nullptr;
}

SchemaProc* SchemaDict::findProc(uint32_t id) const {
    for (SchemaProc* p = procs_.next; p != &procs_; p = p->next) {
        if (p->id == id) return p;
    }
    return nullptr;
}

SchemaClass* SchemaDict::findClass(uint32_t id) const {
    for (SchemaClass* c = classes_.next; c != &classes_; c = c->next) {
        if (c->id == id) return c;
    }
    return nullptr;
}

// Frees the table and all it owns but does not unlink it: removeTable unlinks first, and addTable
// calls this for a table not yet linked. The info pointer is borrowed and left alone.
void SchemaDict::freeTable(SchemaTable* table) {
    for (SchemaArticle* a = table->articles; a != nullptr;) {
        SchemaArticle* next = a->next;
        free_article(a);
        a = next;
    }
    if (table->columns != nullptr) {
        for (uint32_t i = 0; i < table->column_count; ++i) table->columns[i].name.release();
        ut_free(table->columns);
    }
    table->name.release();
    table->owner.release();
    ut_free(table);
}

void SchemaDict::freeProc(SchemaProc* proc) {
    if (proc->params != nullptr) {
        for (uint32_t i = 0; i < proc->param_count; ++i) proc->params[i].name.release();
        ut_free(proc->params);
    }
    proc->owner.release();
    proc->name.release();
    ut_free(proc);
}

// Builds the table fully before linking it, so a failure returns null and leaves the dictionary as
// it was. The columns start with NULL names and are filled in by setColumn.
SchemaTable* SchemaDict::addTable(uint32_t id, const ColumnValue& name, const ColumnValue& owner, bool key_list,
                                  bool replicated, uint32_t column_count, uint64_t defined_at,
                                  const LogResolveTable* info) {
    auto* table = new_record<SchemaTable>(1, error_);
    if (table == nullptr) return nullptr;
    table->name = null_value();
    table->owner = null_value();
    if (column_count > 0) {
        table->columns = new_record<SchemaColumn>(column_count, error_);
        if (table->columns == nullptr) {
            // Neither name nor owner holds bytes yet, so freeing the bare record is enough.
            ut_free(table);
            return nullptr;
        }
        for (uint32_t i = 0; i < column_count; ++i) {
            table->columns[i].index = i;
            table->columns[i].name = null_value();
        }
    }
    // Must be set before the copies below, because freeTable uses the count to release the column
    // names.
    table->column_count = column_count;
    if (!copy_owned(&table->name, name, error_) || !copy_owned(&table->owner, owner, error_)) {
        freeTable(table);
        return nullptr;
    }
    // The flag is added after the copy, which replaces the whole value, flags included.
    table->name.flags |= COLUMN_VALUE_IDENTIFIER;
    table->owner.flags |= COLUMN_VALUE_IDENTIFIER;
    table->id = id;
    table->defined_at = defined_at;
    table->info = info;
    // A table starts out selected; applyTableList can only take that away.
    table->flags = (uint8_t)(SCHEMA_TABLE_SELECTED | (key_list ? SCHEMA_TABLE_KEY_LIST : 0) |
                             (replicated ? SCHEMA_TABLE_REPLICATED : 0));
    table->next = tables_.next;
    tables_.next = table;
    return table;
}

// Returns 0 for a null table, an index past the columns or a failed copy, with the column
// unchanged in each case.
int SchemaDict::setColumn(SchemaTable* table, uint32_t index, const ColumnValue& name, uint16_t max_length,
                          bool key, bool binary, bool text, bool nullable, const LogResolveColumn* info) {
    if (table == nullptr || index >= table->column_count) return 0;
    SchemaColumn& column = table->columns[index];
    ColumnValue copied;
    // Copied to a local first: the old name survives a failure, and the source may even be the
    // column's present name. Ownership then passes to the column, so the local is not released.
    if (!copy_owned(&copied, name, error_)) return 0;
    column.name.release();
    column.name = copied;
    column.name.flags |= COLUMN_VALUE_IDENTIFIER;
    column.index = index;
    column.max_length = max_length;
    column.info = info;
    column.flags = (uint8_t)((key ? SCHEMA_COLUMN_KEY : 0) | (binary ? SCHEMA_COLUMN_BINARY : 0) |
                             (text ? SCHEMA_COLUMN_TEXT : 0) | (nullable ? SCHEMA_COLUMN_NULLABLE : 0));
    return 1;
}

SchemaArticle* SchemaDict::addArticle(SchemaTable* table, int32_t publication, const ColumnValue& where,
                                      const ColumnValue& subscribe_by, const ColumnSet* columns) {
    if (table == nullptr) return nullptr;
    auto* article = new_record<SchemaArticle>(1, error_);
    if (article == nullptr) return nullptr;
    article->where = null_value();
    article->subscribe_by = null_value();
    article->old_value = null_value();
    article->new_value = null_value();
    bool ok = copy_owned(&article->where, where, error_) && copy_owned(&article->subscribe_by, subscribe_by, error_);
    // A null set is not an error; the article's own set then stays null.
    if (ok && columns != nullptr) {
        article->columns = ColumnSet::copy(columns);
        if (article->columns == nullptr) {
            ToolReportAllocFailure(sizeof(ColumnSet) + columns->count * sizeof(uint32_t), error_);
            ok = false;
        }
    }
    if (!ok) {
        free_article(article);
        return nullptr;
    }
    // The list is walked to its end, so articles keep the order they were added in, unlike tables,
    // procedures and classes, which go in front.
    article->publication = publication;
    SchemaArticle** tail = &table->articles;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = article;
    table->flags |= SCHEMA_TABLE_ARTICLES;
    ++table->article_count;
    return article;
}

void SchemaDict::setReplicated(SchemaTable* table, bool on) {
    if (on) table->flags |= SCHEMA_TABLE_REPLICATED;
    else table->flags &= (uint8_t)~SCHEMA_TABLE_REPLICATED;
}

// No list, or an empty one, leaves the selection unchanged. Otherwise one matching entry is
// enough, and an entry without an owner matches the name under any owner. A table once deselected
// is not selected again by a later list that names it.
bool SchemaDict::applyTableList(SchemaTable* table, const LogTableList* list) {
    if (list == nullptr || list->count == 0) return table->selected();
    bool match = false;
    for (uint32_t i = 0; i < list->count && !match; ++i) {
        const LogTableListEntry& e = list->entries[i];
        match = value_names(table->name, e.name) && (e.owner == nullptr || value_names(table->owner, e.owner));
    }
    if (!match) table->flags &= (uint8_t)~SCHEMA_TABLE_SELECTED;
    return table->selected();
}

void SchemaDict::removeTable(SchemaTable* table) {
    // The walk starts at the head itself, so the first table is unlinked in the same way as any
    // other.
    for (SchemaTable* t = &tables_; t->next != &tables_; t = t->next) {
        if (t->next == table) {
            t->next = table->next;
            break;
        }
    }
    // Image entries may point at the table: they go with it.
    for (SchemaImage& image : images_) {
        for (SchemaValueEntry* e = image.first; e != nullptr; e = e->next) {
            if (e->table == table) {
                // This empties both the images and the arguments. The break leaves only the inner
                // loop, and the outer one then finds the remaining images without entries.
                clearImages();
                break;
            }
        }
    }
    freeTable(table);
}

// Same order as addTable: parameters are given NULL names, the count is set, the names are copied,
// and only a complete procedure is linked.
SchemaProc* SchemaDict::addProc(uint32_t id, const ColumnValue& owner, const ColumnValue& name,
                                uint32_t param_count, uint32_t options) {
    auto* proc = new_record<SchemaProc>(1, error_);
    if (proc == nullptr) return nullptr;
    proc->owner = null_value();
    proc->name = null_value();
    if (param_count > 0) {
        proc->params = new_record<SchemaParam>(param_count, error_);
        if (proc->params == nullptr) {
            ut_free(proc);
            return nullptr;
        }
        for (uint32_t i = 0; i < param_count; ++i) {
            proc->params[i].index = i;
            proc->params[i].name = null_value();
        }
    }
    proc->param_count = param_count;
    if (!copy_owned(&proc->owner, owner, error_) || !copy_owned(&proc->name, name, error_)) {
        freeProc(proc);
        return nullptr;
    }
    proc->owner.flags |= COLUMN_VALUE_IDENTIFIER;
    proc->name.flags |= COLUMN_VALUE_IDENTIFIER;
    proc->id = id;
    proc->options = options;
    proc->next = procs_.next;
    procs_.next = proc;
    return proc;
}

void SchemaDict::removeProc(SchemaProc* proc) {
    for (SchemaProc* p = &procs_; p->next != &procs_; p = p->next) {
        if (p->next == proc) {
            p->next = proc->next;
            break;
        }
    }
    // Collected arguments point at parameters, which may be this procedure's and are about to be
    // freed, so they are dropped without checking whose they are.
    arg_count_ = 0;
    freeProc(proc);
}

// The parameter is touched only after its name is copied, so a return of 0 leaves it as it was.
int SchemaDict::setParam(SchemaProc* proc, uint32_t index, const ColumnValue& name, uint32_t type) {
    if (proc == nullptr || index >= proc->param_count) return 0;
    ColumnValue copied;
    if (!copy_owned(&copied, name, error_)) return 0;
    SchemaParam& param = proc->params[index];
    param.name.release();
    param.name = copied;
    param.name.flags |= COLUMN_VALUE_IDENTIFIER;
    param.index = index;
    param.type = type;
    return 1;
}

SchemaClass* SchemaDict::addClass(uint32_t id, const ColumnValue& definition, uint64_t defined_at) {
    auto* cls = new_record<SchemaClass>(1, error_);
    if (cls == nullptr) return nullptr;
    if (!copy_owned(&cls->definition, definition, error_)) {
        // The definition is the only value here and its copy has just failed, so only the record
        // itself is freed.
        ut_free(cls);
        return nullptr;
    }
    cls->id = id;
    cls->defined_at = defined_at;
    cls->next = classes_.next;
    classes_.next = cls;
    return cls;
}

// Unlinks the class as well as freeing it, unlike freeTable and freeProc, so it can be called on
// its own.
void SchemaDict::freeClass(SchemaClass* cls) {
    for (SchemaClass* c = &classes_; c->next != &classes_; c = c->next) {
        if (c->next == cls) {
            c->next = cls->next;
            break;
        }
    }
    cls->definition.release();
    ut_free(cls);
}

// Records one column of a row image. Entries sit in an array by column number, for direct access,
// and are also chained in order of arrival. A null return means a bad argument, an image already
// in use that is too narrow, or no memory.
SchemaValueEntry* SchemaDict::addValue(SchemaTable* table, uint32_t column, const ColumnValue* value,
                                       uint8_t image_kind, int64_t stream_position, bool is_null, bool stored) {
    if (table == nullptr || image_kind < SCHEMA_IMAGE_NEW || image_kind > SCHEMA_IMAGE_OLD ||
        column >= table->column_count) {
        return nullptr;
    }
    SchemaImage& image = images_[image_kind - 1];
    if (image.capacity < table->column_count) {
        // A wider table than any before: arrays of its width, the narrower
        // ones left in the pool. An image is filled for one table at a time.
        if (image.count > 0) return nullptr;
        const uint32_t columns = table->column_count;
        auto* entries = pool_.allocateArray<SchemaValueEntry>(columns);
        // One bit per column, rounded up: 8 columns take 2 bytes, 7 take 1. The same formula must
        // be used wherever the bitmap is cleared.
        auto* present = entries != nullptr ? static_cast<uint8_t*>(pool_.allocate(columns / 8 + 1)) : nullptr;
        if (present == nullptr) {
            ToolReportAllocFailure(sizeof(SchemaValueEntry) * columns, error_);
            return nullptr;
        }
        // Replaced only when both allocations succeeded, so a failure leaves the image with its
        // former arrays and capacity.
        image.entries = entries;
        image.present = present;
        image.capacity = columns;
        memset(present, 0, columns / 8 + 1);
    }
    SchemaValueEntry& entry = image.entries[column];
    const bool again = image.has(column);
    // The entry's old fields mean something only if its present bit is set. Taking back its count
    // here keeps a column given twice from counting as two stored values.
    if (again && entry.stored) --image.stored_count;
    entry.column = &table->columns[column];
    entry.table = table;
    entry.image_kind = image_kind;
    entry.stored = stored ? 1 : 0;
    entry.stream_position = stored ? stream_position : -1;
    // A stored value gets an empty value that is not NULL, with its place in stream_position; a
    // null pointer without is_null gives the same empty value.
    if (is_null || stored || value == nullptr) {
        entry.value = is_null ? null_value() : ColumnValue{};
    } else {
        entry.value = *value;
        // Without these flags the entry does not claim the bytes as its own. The caller keeps
        // ownership and must keep them alive while the image is in use.
        entry.value.flags &= (uint8_t)~(COLUMN_VALUE_HEAP | COLUMN_VALUE_POOLED);
        entry.value.capacity = 0;
    }
    if (stored) ++image.stored_count;
    // A column given twice keeps its first place in the order.
    if (again) return &entry;
    // Column 10 sets bit 2 of byte 1, the value 4.
    image.present[column / 8] |= (uint8_t)(1u << (column % 8));
    ++image.count;
    // The array is reused from row to row, so a link left from an earlier row must be cleared
    // before the entry joins the chain.
    entry.next = nullptr;
    if (image.last != nullptr) image.last->next = &entry;
    else image.first = &entry;
    image.last = &entry;
    return &entry;
}

// Arguments are kept in order of arrival; index is only recorded and does not choose the place. A
// null value pointer is recorded as NULL.
int SchemaDict::addArgument(const SchemaParam* param, uint32_t index, const ColumnValue* value) {
    if (arg_count_ == arg_capacity_) {
        // Capacity goes 8, 16, 32 and so on. The outgrown array stays in the pool, and pointers
        // into it no longer see later changes.
        const uint32_t capacity = arg_capacity_ == 0 ? 8 : arg_capacity_ * 2;
        auto* grown = pool_.allocateArray<SchemaCallArg>(capacity);
        if (grown == nullptr) {
            ToolReportAllocFailure(sizeof(SchemaCallArg) * capacity, error_);
            return 0;
        }
        if (arg_count_ > 0) memcpy(grown, args_, sizeof(SchemaCallArg) * arg_count_);
        args_ = grown;
        arg_capacity_ = capacity;
    }
    SchemaCallArg& arg = args_[arg_count_++];
    arg.index = index;
    arg.param = param;
    if (value != nullptr) {
        arg.value = *value;
        arg.value.flags &= (uint8_t)~(COLUMN_VALUE_HEAP | COLUMN_VALUE_POOLED);
        arg.value.capacity = 0;
    } else {
        arg.value = null_value();
    }
    return 1;
}

// Forgets the current row and call but keeps the arrays and their capacity for the next one. Entry
// contents stay in place and are made meaningless by the cleared present bits.
void SchemaDict::clearImages() {
    for (SchemaImage& image : images_) {
        // The bitmap is null until the image receives its first value.
        if (image.present != nullptr) memset(image.present, 0, image.capacity / 8 + 1);
        image.count = 0;
        image.stored_count = 0;
        image.first = nullptr;
        image.last = nullptr;
    }
    arg_count_ = 0;
}

int SchemaDict::setArticleValues(SchemaArticle* article, uint8_t kind, const ColumnValue& old_value,
                                 const ColumnValue& new_value) {
    // copy_owned would not do here: it blanks its target without releasing it, and these values
    // may hold bytes from an earlier call. A failure is returned as 0 without a message, and kind
    // changes only when both copies succeed.
    if (!article->old_value.copyFrom(old_value, nullptr) || !article->new_value.copyFrom(new_value, nullptr)) return 0;
    article->kind = kind;
    return 1;
}
