// The schema dictionary of one log scan: the tables, procedures and classes
// the log defined so far, in the form the log-operation handlers read them
// (log_op_handler.h), and the row images and call arguments of the op being
// handled. The op decoder fills it before each handler call and clears the
// images after it.
//
// Ownership: table, procedure and class records, their names, columns,
// articles and column sets are heap blocks freed with their record; the
// images' entry arrays and bitmaps come from the pool and are reused from
// op to op, so a long scan does not grow the pool per row. Values put into
// an image or the argument list are borrowed: their bytes must stay valid
// until the images are cleared. Article values are copied.
//
// The resolve object is the caller's description of the tables it wants
// to see: per-table entries sorted by table id, each with column records
// named by column. The dictionary keeps pointers into it for the handlers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostra9.h"
#include "vostras/logscan/column_value.h"
#include "vostras/logscan/schema_pool.h"

class TempStream;

struct LogResolveColumn {
    const char* name;
    void* info;  // the caller's
};

struct LogResolveTable {
    uint32_t table_id;
    void* info;  // the caller's
    const LogResolveColumn* columns;
    uint32_t column_count;
};

struct LogResolveTables {
    const LogResolveTable* tables;  // sorted by table id, ascending
    uint32_t count;

    // Binary search; null when absent.
    const LogResolveTable* find(uint32_t table_id) const;
    // The column record whose name equals the name without regard to case
    // (the name need not be NUL-terminated); null when none.
    static const LogResolveColumn* findColumn(const LogResolveTable* table, const char* name, uint32_t length);
};

// One entry of the scan's table list: a table name with or without owner.
struct LogTableListEntry {
    const char* owner;  // null: any owner
    const char* name;
};

struct LogTableList {
    const LogTableListEntry* entries;
    uint32_t count;
};

enum : uint8_t {
    SCHEMA_TABLE_KEY_LIST = 0x01,
    SCHEMA_TABLE_REPLICATED = 0x02,
    SCHEMA_TABLE_ARTICLES = 0x04,
    SCHEMA_TABLE_SELECTED = 0x08,
};

enum : uint8_t {
    SCHEMA_COLUMN_KEY = 0x01,
    SCHEMA_COLUMN_BINARY = 0x02,
    SCHEMA_COLUMN_TEXT = 0x04,
    SCHEMA_COLUMN_NULLABLE = 0x20,
};

// The image kinds of a row value.
enum SchemaImageKind : uint8_t { SCHEMA_IMAGE_NEW = 1, SCHEMA_IMAGE_KEY = 2, SCHEMA_IMAGE_OLD = 3 };

struct SchemaColumn {
    uint32_t index;
    ColumnValue name;
    uint16_t max_length;
    const LogResolveColumn* info;
    uint8_t flags;
};

struct SchemaArticle {
    SchemaArticle* next;
    int32_t publication;
    ColumnSet* columns;  // null: every column
    ColumnValue where;
    ColumnValue subscribe_by;
    // The current op's article values.
    uint8_t kind;
    ColumnValue old_value;
    ColumnValue new_value;
    int32_t work;  // for handlers
};

struct SchemaTable {
    SchemaTable* next;
    uint32_t id;
    ColumnValue name;
    ColumnValue owner;
    SchemaArticle* articles;
    uint32_t article_count;
    uint32_t column_count;
    uint8_t flags;
    uint64_t defined_at;
    const LogResolveTable* info;
    SchemaColumn* columns;

    bool selected() const { return (flags & SCHEMA_TABLE_SELECTED) != 0; }
};

struct SchemaParam {
    uint32_t index;
    ColumnValue name;
    uint32_t type;
};

struct SchemaProc {
    SchemaProc* next;
    uint32_t id;
    ColumnValue owner;
    ColumnValue name;
    uint32_t param_count;
    SchemaParam* params;
    uint32_t options;  // the scan's procedure option word
};

struct SchemaClass {
    SchemaClass* next;
    uint32_t id;
    ColumnValue definition;
    uint64_t defined_at;
};

struct SchemaValueEntry {
    SchemaValueEntry* next;  // in the order the values were added
    SchemaColumn* column;
    SchemaTable* table;
    ColumnValue value;
    uint8_t image_kind;
    uint8_t stored;           // held in the scan's temporary store
    int64_t stream_position;  // in storedValues() (row_images.h), -1 when in memory
};

struct SchemaImage {
    SchemaValueEntry* entries;  // one per column of the table
    uint8_t* present;           // column count / 8 + 1 bytes
    uint32_t capacity;          // columns the arrays have room for
    uint32_t count;
    uint32_t stored_count;
    SchemaValueEntry* first;
    SchemaValueEntry* last;

    bool has(uint32_t column) const {
        return column < capacity && present != nullptr && (present[column / 8] >> (column % 8) & 1) != 0;
    }
    // Null when the column has no value in the image.
    const SchemaValueEntry* at(uint32_t column) const { return has(column) ? &entries[column] : nullptr; }
};

struct SchemaCallArg {
    uint32_t index;  // of the parameter
    const SchemaParam* param;
    ColumnValue value;
};

class SchemaDict {
public:
    // Null when memory is short.
    static SchemaDict* create(ToolMessageCallback error_callback);
    // Every table, procedure, class and pool block; null is nothing.
    static void free(SchemaDict* dict);

    // Linear searches: null when absent.
    SchemaTable* findTable(uint32_t id) const;
    SchemaProc* findProc(uint32_t id) const;
    SchemaClass* findClass(uint32_t id) const;
    // Walks: the first record and the one after, null at the end.
    SchemaTable* firstTable() const { return end(tables_.next); }
    SchemaTable* nextTable(const SchemaTable* t) const { return end(t->next); }

    // A selected table with room for its columns (set one by one next);
    // null when memory is short.
    SchemaTable* addTable(uint32_t id, const ColumnValue& name, const ColumnValue& owner, bool key_list,
                          bool replicated, uint32_t column_count, uint64_t defined_at, const LogResolveTable* info);
    // 1, or 0 for an index beyond the table or memory short.
    int setColumn(SchemaTable* table, uint32_t index, const ColumnValue& name, uint16_t max_length, bool key,
                  bool binary, bool text, bool nullable, const LogResolveColumn* info);
    // Appended with a copy of the column set; null when memory is short.
    SchemaArticle* addArticle(SchemaTable* table, int32_t publication, const ColumnValue& where,
                              const ColumnValue& subscribe_by, const ColumnSet* columns);
    static void setReplicated(SchemaTable* table, bool on);
    // Keeps the table selected only when an entry of the list names it;
    // a null or empty list keeps it. The selection that results.
    static bool applyTableList(SchemaTable* table, const LogTableList* list);
    void removeTable(SchemaTable* table);

    SchemaProc* addProc(uint32_t id, const ColumnValue& owner, const ColumnValue& name, uint32_t param_count,
                        uint32_t options);
    // Frees the procedure and unlinks it; the argument list that may point
    // at its parameters is emptied.
    void removeProc(SchemaProc* proc);
    int setParam(SchemaProc* proc, uint32_t index, const ColumnValue& name, uint32_t type);
    SchemaClass* addClass(uint32_t id, const ColumnValue& definition, uint64_t defined_at);
    void freeClass(SchemaClass* cls);

    // Adds a value of a column to the image of its kind: the entry, or null
    // for a bad kind or column, or memory short. NULL and stored values are
    // kept as an empty value; the value's bytes are borrowed.
    SchemaValueEntry* addValue(SchemaTable* table, uint32_t column, const ColumnValue* value, uint8_t image_kind,
                               int64_t stream_position, bool is_null, bool stored);
    // 1, or 0 when memory is short.
    int addArgument(const SchemaParam* param, uint32_t index, const ColumnValue* value);
    // The three images and the argument list empty again.
    void clearImages();
    // Copies both values: 1, or 0 when memory is short.
    static int setArticleValues(SchemaArticle* article, uint8_t kind, const ColumnValue& old_value,
                                const ColumnValue& new_value);

    const SchemaImage& image(uint8_t kind) const { return images_[kind >= 1 && kind <= 3 ? kind - 1 : 0]; }
    const SchemaCallArg* arguments() const { return args_; }
    uint32_t argumentCount() const { return arg_count_; }
    SchemaPool& pool() { return pool_; }
    ToolMessageCallback errorCallback() const { return error_; }
    // The temporary-store stream in which the images' stored values lie
    // while the op is handled (row_images.h reads them); null when none.
    TempStream* storedValues() const { return stored_values_; }
    void setStoredValues(TempStream* stream) { stored_values_ = stream; }

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

private:
    explicit SchemaDict(ToolMessageCallback error);
    ~SchemaDict();
    SchemaTable* end(SchemaTable* t) const { return t == &tables_ ? nullptr : t; }
    static void freeTable(SchemaTable* table);
    static void freeProc(SchemaProc* proc);

    SchemaTable tables_{};  // heads of the circular lists
    SchemaProc procs_{};
    SchemaClass classes_{};
    SchemaPool pool_;
    ToolMessageCallback error_;
    SchemaImage images_[3]{};
    SchemaCallArg* args_ = nullptr;
    uint32_t arg_count_ = 0;
    uint32_t arg_capacity_ = 0;
    TempStream* stored_values_ = nullptr;
};
