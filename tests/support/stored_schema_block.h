// Writer of the table-schema block a restart or download file stores
// (host byte order), for the schema check's fixtures and fuzz seeds.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vostras/sync/sync_database.h"
#include "vostras/sync/table_sort.h"

namespace stored_schema {

struct Column {
    uint8_t domain;
    bool nullable = false;
    bool key = false;
    uint16_t width = 0;  // precision for NUMERIC and DECIMAL
    uint8_t scale = 0;
};
struct Table {
    std::string name;
    std::vector<Column> columns;
};

inline bool has_precision(uint8_t d) { return d == 3 || d == 27; }
inline bool has_width(uint8_t d) { return d == 7 || d == 8 || d == 9 || d == 11 || d == 25 || d == 26 || d == 28; }

inline void put16(std::vector<uint8_t>* out, uint16_t v) {
    uint8_t b[2];
    memcpy(b, &v, 2);
    out->insert(out->end(), b, b + 2);
}

inline std::vector<uint8_t> block(const std::vector<Table>& tables) {
    std::vector<uint8_t> out;
    put16(&out, (uint16_t)tables.size());
    for (const Table& t : tables) {
        put16(&out, (uint16_t)t.name.size());
        out.insert(out.end(), t.name.begin(), t.name.end());
        put16(&out, (uint16_t)t.columns.size());
        for (const Column& c : t.columns) {
            out.push_back((uint8_t)(c.domain | (c.nullable ? 0x80 : 0) | (c.key ? 0x40 : 0)));
            if (has_precision(c.domain)) {
                out.push_back((uint8_t)c.width);
                out.push_back(c.scale);
            } else if (has_width(c.domain)) {
                put16(&out, c.width);
            }
        }
    }
    return out;
}

// The database's side: the tables as the synchronisation holds them, each
// in a fresh dummy sorter (one publication).
class Tables {
public:
    explicit Tables(const std::vector<Table>& tables) : specs_(tables) {
        columns_.resize(tables.size());
        db_.resize(tables.size());
        for (size_t i = 0; i < tables.size(); ++i) {
            for (const Column& c : tables[i].columns) {
                SyncColumn s{};
                s.column_id = (uint32_t)columns_[i].size() + 1;
                s.domain = c.domain;
                s.width = c.width;
                s.scale = c.scale;
                snprintf(s.name, sizeof s.name, "c%zu", columns_[i].size());
                s.flags = (uint8_t)((c.nullable ? SYNC_COLUMN_NULLABLE : 0) | (c.key ? SYNC_COLUMN_KEY : 0));
                columns_[i].push_back(s);
            }
            SyncDbTable& t = db_[i];
            t = SyncDbTable{};
            t.table.table_id = (uint32_t)(100 + i);
            t.table.columns = columns_[i].data();
            t.table.column_count = (uint32_t)columns_[i].size();
            snprintf(t.table.name, sizeof t.table.name, "%s", tables[i].name.c_str());
        }
    }
    // A sorter holding every table; null when it cannot be made.
    TableSortDummy* sorter() {
        auto* s = new TableSortDummy(1, (uint32_t)db_.size());
        if (s == nullptr || !s->ok()) {
            delete s;
            return nullptr;
        }
        for (SyncDbTable& t : db_) {
            bool added = false;
            if (s->addTable(&t, &added) == nullptr) {
                delete s;
                return nullptr;
            }
        }
        return s;
    }
    const std::vector<Table>& specs() const { return specs_; }

private:
    std::vector<Table> specs_;
    std::vector<std::vector<SyncColumn>> columns_;
    std::vector<SyncDbTable> db_;
};

// The fixed set of the tests and the fuzz target: every kind of column
// description.
inline std::vector<Table> fixed_set() {
    return {
        {"orders", {{2, false, true}, {3, true, false, 10, 2}, {8, true, false, 40}, {10, true}}},
        {"lines", {{7, false, true, 8}, {27, false, false, 20, 4}, {11, true, false, 16}, {28, true, false, 300}}},
        {"notes", {{2, false, true}}},
    };
}

}  // namespace stored_schema
