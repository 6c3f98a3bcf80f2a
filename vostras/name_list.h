// Comma-separated name lists of the tools' options (tables, files, users):
// a singly linked list of heap nodes, each carrying its name in the node
// itself right after the link, so one allocation holds a whole item. The
// caller owns the list and gives it back with FreeNameList.
#pragma once
#include <cstddef>

#include "vostra9.h"

struct NameList {
    NameList* next;

    // The NUL-terminated name stored after the link.
    char* name() { return reinterpret_cast<char*>(this + 1); }
    const char* name() const { return reinterpret_cast<const char*>(this + 1); }
    // The allocation a node with a name of `length` bytes takes.
    static constexpr size_t nodeSize(size_t length) { return sizeof(NameList) + length + 1; }
};

// The items of the text between commas, in order, each without its leading
// and trailing blanks and tabs. An empty item is an empty name, except
// the last one: "a,,b" has three names and "a," one. Null for a null or
// empty text, and when a node cannot be allocated: then the node's size is
// reported through the callback (5524) and nothing is kept.
NameList* ParseNameList(const char* text, ToolMessageCallback error_callback);
// Frees every node; null is an empty list.
void FreeNameList(NameList* list);
// The second list after the last node of the first: the head of the joined
// list (the second when the first is null).
NameList* AppendNameList(NameList* first, NameList* second);
