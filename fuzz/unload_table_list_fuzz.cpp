// Fuzz target for the unload's table-list rule (lists come from the
// caller, names from the catalogue). Input: a mode byte (bit 0 include,
// bit 1 exclude), then NUL-separated texts: the owner, the table and the
// list's entries. Checked: exclude mode is include mode turned round, and
// an entry spelt as the owner, a full stop and the table (any case)
// always matches.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/unload/unload_tables.h"

namespace unload_table_list_fuzz {

using tool_fuzz::fail;

namespace {

int selected(const std::vector<std::string>& entries, uint8_t options, const char* owner, const char* table) {
    std::vector<DBUnloadTableName> names(entries.size());
    for (size_t i = 0; i < names.size(); ++i) {
        names[i].name = entries[i].c_str();
        names[i].next = i + 1 < names.size() ? &names[i + 1] : nullptr;
    }
    UnloadParms parms{};
    parms.options = options;
    parms.table_list = names.empty() ? nullptr : names.data();
    UnloadContext context{};
    context.parms = &parms;
    return IsTableSelected(&context, owner, table);
}

}  // namespace

ZRV_FUZZ_ENTRY(unload_table_list)(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const uint8_t mode = data[0];
    std::vector<std::string> parts;
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += (char)data[i];
        }
    }
    parts.push_back(current);
    if (parts.size() < 2) return 0;
    const std::string owner = parts[0], table = parts[1];
    std::vector<std::string> entries(parts.begin() + 2, parts.end());

    const int include = selected(entries, DB_UNLOAD_TABLES_INCLUDE, owner.c_str(), table.c_str());
    const int exclude = selected(entries, DB_UNLOAD_TABLES_EXCLUDE, owner.c_str(), table.c_str());
    if (include + exclude != 1) fail();
    if (selected(entries, 0, owner.c_str(), table.c_str()) != 1) fail();
    (void)selected(entries, (uint8_t)(mode & 0x60), owner.c_str(), table.c_str());
    (void)selected(entries, DB_UNLOAD_TABLES_INCLUDE, nullptr, table.c_str());
    // A qualified entry of the row's own names matches when the owner holds
    // no full stop (the owner ends at the first one).
    if (owner.find('.') == std::string::npos) {
        std::string entry = owner + "." + table;
        for (char& c : entry) c = (mode & 1) != 0 ? (char)toupper((unsigned char)c) : c;
        std::vector<std::string> with = entries;
        with.push_back(entry);
        if (selected(with, DB_UNLOAD_TABLES_INCLUDE, owner.c_str(), table.c_str()) != 1) fail();
    }
    return 0;
}

}  // namespace unload_table_list_fuzz
