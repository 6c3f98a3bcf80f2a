// Building a resource directory (ut_resfile.h): what the layout readers
// (ut_resfile_layout.cpp) use to fill the in-memory directory that the
// directory and lookup code (ut_resfile.cpp) keeps. Nodes come from the I/O
// table's allocator; the node limit bounds what a damaged file can cost. Only
// those two files include this header; everyone else goes through
// ut_resfile.h.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>

#include "utils/ut_resfile.h"

namespace ut_res_build {

// What a 16-bit count can list.
constexpr uint32_t kMaxNodes = 65535;

// A node and its id's characters in one block from the table's allocator.
template <typename Node>
Node* new_node(const ut_res_id& id, const char* chars) {
    void* block = ut_res_get_io()->alloc(sizeof(Node) + id.name_len);
    if (block == nullptr) return nullptr;
    Node* node = new (block) Node{};
    node->id = id;
    char* store = static_cast<char*>(block) + sizeof(Node);
    if (chars != nullptr && id.name_len > 0) memcpy(store, chars, id.name_len);
    node->id.name = id.is_name ? store : nullptr;
    return node;
}

template <typename Node>
void link_last(Node*& first, Node*& last, Node* node) {
    node->prev = last;
    node->next = nullptr;
    if (last != nullptr) last->next = node;
    else first = node;
    last = node;
}

// Frees every node and zeroes the counts; the directory record stays.
void free_contents(ut_res_dir* dir);

// 0, UT_RES_NO_MEMORY or UT_RES_BAD_LAYOUT.
int add_lang(ut_res_dir* dir, ut_res_name* name, uint16_t language, uint8_t sublanguage, uint16_t flags,
             uint32_t offset, uint32_t length, uint32_t file_id);

// 0, UT_RES_DUPLICATE, UT_RES_NO_MEMORY or UT_RES_BAD_LAYOUT.
int dir_add(const ut_res_id* type, const ut_res_id* name, uint16_t flags, uint32_t offset, uint32_t length,
            ut_res_dir* dir, const ut_res_language_key* language, ut_res_found* duplicate, uint32_t file_id);

}  // namespace ut_res_build
