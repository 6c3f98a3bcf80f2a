// Table lists for DBUnload in the tools' own node form (each name carried
// in its node, as ParseNameList makes them and a tool program hands them
// on), and the list a run converted into the database's charset, which it
// leaves in the block for the caller to give back.
#pragma once
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tamso9.h"
#include "vostra9.h"

namespace unload_test {

class TableList {
public:
    TableList(std::initializer_list<std::string> names) : TableList(std::vector<std::string>(names)) {}
    explicit TableList(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            auto* node = static_cast<DBUnloadTableName*>(std::malloc(sizeof(DBUnloadTableName) + n.size() + 1));
            node->next = nullptr;
            std::memcpy(node->name, n.c_str(), n.size() + 1);
            if (!nodes_.empty()) nodes_.back()->next = node;
            nodes_.emplace_back(node);
        }
    }
    DBUnloadTableName* head() { return nodes_.empty() ? nullptr : nodes_.front().get(); }

private:
    struct Free {
        void operator()(DBUnloadTableName* n) const { std::free(n); }
    };
    std::vector<std::unique_ptr<DBUnloadTableName, Free>> nodes_;
};

// The names of a list in order.
inline std::vector<std::string> names_of(const DBUnloadTableName* list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) out.emplace_back(list->name);
    return out;
}

// Gives back the list a run left in the block when it is not `own`, the
// caller's, and puts `own` back; the names the run left, in order.
inline std::vector<std::string> release_converted(UnloadParms* block, DBUnloadTableName* own) {
    std::vector<std::string> left = names_of(block->table_list);
    if (block->table_list != own) {
        for (DBUnloadTableName* n = block->table_list; n != nullptr;) {
            DBUnloadTableName* next = n->next;
            DBFree(n);
            n = next;
        }
        block->table_list = own;
    }
    return left;
}

}  // namespace unload_test
