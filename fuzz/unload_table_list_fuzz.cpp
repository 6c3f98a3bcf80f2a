// Fuzz target for the unload's table-list rule over lists in the tools' own
// node form (the name carried in the node), as a tool program hands them on.
// Input: a mode byte, then the owner and the table, each ended by a NUL,
// then the list: with mode bit 1 clear a comma-separated text made into
// nodes by ParseNameList, with it set NUL-separated entries laid out as
// nodes one after the other in one block. Checked: exclude mode is include
// mode turned round, no list mode takes every table, an entry spelt as the
// owner, a full stop and the table (any case) always matches, and nothing
// is read past a node's name.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "vostras/name_list.h"
#include "vostras/unload/unload_tables.h"

namespace unload_table_list_fuzz {

using tool_fuzz::fail;

namespace {

// Nodes laid out back to back in one block, each on the node's alignment.
class LaidOut {
public:
    explicit LaidOut(const std::vector<std::string>& entries) {
        size_t size = 0;
        for (const std::string& e : entries) size += step(e);
        block_.reset(new (std::align_val_t(alignof(DBUnloadTableName))) unsigned char[size > 0 ? size : 1]);
        DBUnloadTableName** tail = &head_;
        unsigned char* at = block_.get();
        for (const std::string& e : entries) {
            auto* node = reinterpret_cast<DBUnloadTableName*>(at);
            node->next = nullptr;
            std::memcpy(node->name, e.c_str(), e.size() + 1);
            *tail = node;
            tail = &node->next;
            at += step(e);
        }
    }
    DBUnloadTableName* head() const { return head_; }

private:
    static size_t step(const std::string& e) {
        const size_t a = alignof(DBUnloadTableName);
        return (sizeof(DBUnloadTableName) + e.size() + 1 + a - 1) / a * a;
    }
    struct Free {
        void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t(alignof(DBUnloadTableName))); }
    };
    std::unique_ptr<unsigned char[], Free> block_;
    DBUnloadTableName* head_ = nullptr;
};

int selected(DBUnloadTableName* list, uint8_t options, const char* owner, const char* table) {
    UnloadParms parms{};
    parms.options = options;
    parms.table_list = list;
    UnloadContext context{};
    context.parms = &parms;
    return IsTableSelected(&context, owner, table);
}

// The rule's checks over one list.
void check(DBUnloadTableName* list, const std::string& owner, const std::string& table) {
    const int include = selected(list, DB_UNLOAD_TABLES_INCLUDE, owner.c_str(), table.c_str());
    const int exclude = selected(list, DB_UNLOAD_TABLES_EXCLUDE, owner.c_str(), table.c_str());
    if (include + exclude != 1) fail();
    if (selected(list, 0, owner.c_str(), table.c_str()) != 1) fail();
    if (selected(list, DB_UNLOAD_TABLES_INCLUDE, nullptr, table.c_str()) != 0) fail();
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
    // A qualified entry of the row's own names matches when the owner holds
    // no full stop (the owner ends at the first one) and, in a parsed list,
    // the entry keeps its blanks and holds no comma.
    std::string own = owner + "." + table;
    for (char& c : own) c = (mode & 1) != 0 ? (char)toupper((unsigned char)c) : c;
    const bool own_matches = owner.find('.') == std::string::npos;

    if ((mode & 2) != 0) {
        const LaidOut list(entries);
        check(list.head(), owner, table);
        if (own_matches) {
            std::vector<std::string> with = entries;
            with.push_back(own);
            const LaidOut longer(with);
            if (selected(longer.head(), DB_UNLOAD_TABLES_INCLUDE, owner.c_str(), table.c_str()) != 1) fail();
        }
        return 0;
    }
    // The entries joined as a tool's option text: a NUL inside becomes a comma.
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) text += (i > 0 ? "," : "") + entries[i];
    struct Free {
        void operator()(NameList* l) const { FreeNameList(l); }
    };
    const std::unique_ptr<NameList, Free> parsed(ParseNameList(text.c_str(), nullptr));
    check(reinterpret_cast<DBUnloadTableName*>(parsed.get()), owner, table);
    const bool plain = own.find(',') == std::string::npos && own.find_first_of(" \t") == std::string::npos;
    if (own_matches && plain) {
        const std::unique_ptr<NameList, Free> longer(ParseNameList((text + "," + own).c_str(), nullptr));
        if (selected(reinterpret_cast<DBUnloadTableName*>(longer.get()), DB_UNLOAD_TABLES_INCLUDE, owner.c_str(),
                     table.c_str()) != 1)
            fail();
    }
    return 0;
}

}  // namespace unload_table_list_fuzz
