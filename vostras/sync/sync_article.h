// The synchronisation client's description of an uploaded table as the
// database object reads it from the catalogue: the article table record and
// its column entries. The log scan binds its own table definitions to them
// (schema_dict.h): the resolve object's table and column records carry a
// pointer to the article table and to the column entry in their `info`
// words, so the scan handlers and the upload row store reach a log column's
// domain, nullability and the table's bit area size through the binding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vostras/logscan/schema_dict.h"

constexpr size_t SYNC_NAME_CAPACITY = 129;
constexpr size_t SYNC_OWNER_CAPACITY = 131;

enum : uint8_t {
    SYNC_COLUMN_NULLABLE = 0x01,
    SYNC_COLUMN_KEY = 0x02,
};

struct SyncColumn {
    uint32_t column_id;
    uint16_t domain;  // a ColumnDomain (row_codec.h)
    uint16_t width;
    uint16_t scale;
    char name[SYNC_NAME_CAPACITY];
    uint8_t flags;

    bool nullable() const { return (flags & SYNC_COLUMN_NULLABLE) != 0; }
    bool key() const { return (flags & SYNC_COLUMN_KEY) != 0; }
};

enum : uint8_t {
    SYNC_TABLE_ALL_COLUMNS = 0x01,
    SYNC_TABLE_COLUMNS_DIFFER = 0x02,
    SYNC_TABLE_SEEN = 0x08,
    // The table belongs to a publication of this synchronisation; the mark
    // the publication coverage check clears (sync_sql.h).
    SYNC_TABLE_IN_SYNC = 0x10,
    SYNC_TABLE_COVERAGE_MARK = 0x20,
};

struct SyncArticleTable {
    uint32_t table_id;
    SyncColumn* columns;
    uint32_t column_count;
    uint32_t column_capacity;
    uint16_t row_bytes;  // B of the table's row images
    uint16_t key_bits;
    uint32_t key_count;
    // Kept by the upload handler: the first log offsets of a recorded change
    // and of an ALTER TABLE statement, all ones while there is none.
    uint64_t first_change;
    uint64_t first_ddl;
    char name[SYNC_NAME_CAPACITY];
    char owner[SYNC_OWNER_CAPACITY];
    uint8_t flags;
};

// The upload column bound to a log column, and the article table bound to
// a log table: null when there is none.
inline const SyncColumn* SyncBoundColumn(const SchemaColumn& column) {
    return column.info != nullptr ? static_cast<const SyncColumn*>(column.info->info) : nullptr;
}
inline const SyncArticleTable* SyncBoundTable(const SchemaTable& table) {
    return table.info != nullptr ? static_cast<const SyncArticleTable*>(table.info->info) : nullptr;
}
