// A small model of the upload row store: per key the row's state and the
// parts of its record (code, image, blob positions), the merge of a change
// written from the table of states and codes as the documentation states
// it, and what the store's records must then hold. Blob references follow
// from the rows: a blob is held once by every record part that names it.
#pragma once
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/vostras/sync/rows/sync_rows_rig.h"

namespace sync_rows_test {

struct MPart {
    uint8_t code = 0;  // in the part's header
    std::vector<uint8_t> image;
    std::vector<TempRowPosition> blobs;
};

struct MRow {
    uint8_t state = 0;
    MPart first;
    std::optional<MPart> second;
};

struct MOp {
    uint8_t code = 0;  // the list code the store is given
    MPart first;       // its header code is the data code
    std::optional<MPart> second;

    std::string data() const {
        std::string d = op_part(first.code, first.image, first.blobs);
        if (second) d += op_part(second->code, second->image, second->blobs);
        return d;
    }
};

inline std::string record_bytes(const MRow& row) {
    std::string r = op_part(row.first.code, row.first.image, row.first.blobs);
    if (row.second) r += op_part(row.second->code, row.second->image, row.second->blobs);
    return r;
}

struct MResult {
    bool existed = false;
    bool flag = false;
    UploadCopies copies;
};

inline uint8_t model_state_of_code(uint8_t code) {
    switch (code) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 18: return 4;
        case 19: return 6;
        case 20: return 5;
        default: return 0;
    }
}

// The table of the documentation, state (1-6) by code (1, 2, 3, 18, 19,
// 20), in its own words.
inline const char* model_cell(uint8_t state, uint8_t code) {
    static const char* const cells[6][6] = {
        {"insert of the new row", "drop", "insert of the after image", "flag", "flag", "flag"},
        {"3 + new row", "flag", "3 + after image", "flag", "flag", "flag"},
        {"3 + new row", "2", "3 + after image", "flag", "flag", "flag"},
        {"insert of the new row", "drop", "insert of the after image", "keep", "keep", "drop"},
        {"3 + new row", "2", "3 + after image", "19 + new row", "keep", "keep"},
        {"3 + new row", "2", "3 + after image", "keep", "keep", "keep"},
    };
    const int column = code == 1 ? 0 : code == 2 ? 1 : code == 3 ? 2 : code == 18 ? 3 : code == 19 ? 4 : 5;
    return cells[state - 1][column];
}

using MKey = std::string;  // the key columns' values, as the test names them

inline MResult model_apply(std::map<MKey, MRow>& rows, const MKey& key, const MOp& op, bool merge_only) {
    MResult result;
    auto it = rows.find(key);
    if (it == rows.end()) {
        if (merge_only || op.code == 22) return result;
        MRow row;
        row.state = model_state_of_code(op.code);
        row.first = op.first;
        row.first.code = op.code;
        ++result.copies.first;
        if (op.code == 3 || op.code == 19) {
            row.second = op.second;
            row.second->code = 1;
            ++result.copies.second;
        }
        rows[key] = row;
        return result;
    }
    result.existed = true;
    MRow& row = it->second;
    if (op.code == 22) {
        rows.erase(it);
        return result;
    }
    const std::string cell = model_cell(row.state, op.code);
    MPart row_part = op.first;
    MPart after = op.second ? *op.second : MPart{};
    row_part.code = 1;
    after.code = 1;
    if (cell == "keep") return result;
    if (cell == "flag") {
        result.flag = true;
        return result;
    }
    if (cell == "drop") {
        rows.erase(it);
        return result;
    }
    if (cell == "insert of the new row" || cell == "insert of the after image") {
        const bool is_after = cell == "insert of the after image";
        row = MRow{1, is_after ? after : row_part, std::nullopt};
        ++(is_after ? result.copies.second : result.copies.first);
        return result;
    }
    // Rewrites keep the old first part under a new code.
    const uint8_t x = cell[0] == '3' ? 3 : cell[0] == '2' ? 2 : 19;
    row.first.code = x;
    row.state = x == 2 ? 2 : 3;
    if (cell == "2") {
        row.second.reset();
    } else if (cell.find("after") != std::string::npos) {
        row.second = after;
        ++result.copies.second;
    } else {
        row.second = row_part;
        ++result.copies.first;
    }
    return result;
}

// References the model's rows hold on each blob.
inline void count_references(const std::map<MKey, MRow>& rows, std::map<std::tuple<int32_t, uint16_t>, int>* counts) {
    for (const auto& [key, row] : rows) {
        for (TempRowPosition p : row.first.blobs) ++(*counts)[{p.page_index, p.offset}];
        if (row.second) {
            for (TempRowPosition p : row.second->blobs) ++(*counts)[{p.page_index, p.offset}];
        }
    }
}

inline std::vector<std::string> model_records(const std::map<MKey, MRow>& rows) {
    std::vector<std::string> out;
    for (const auto& [key, row] : rows) out.push_back(record_bytes(row));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace sync_rows_test
