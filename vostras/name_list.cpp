// Parsing and joining of comma-separated name lists.
#include "vostras/name_list.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/tool_common.h"

namespace {

// Other white space, such as a newline, stays part of a name.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

NameList* ParseNameList(const char* text, ToolMessageCallback error_callback) {
    if (text == nullptr) return nullptr;
    NameList* head = nullptr;
    // Points at the link to fill next, so the first node needs no case of its own.
    NameList** tail = &head;
    for (const char* item = text;;) {
        const char* end = strchr(item, ',');
        const bool last = end == nullptr;
        if (last) end = item + strlen(item);
        const char* begin = item;
        while (begin < end && is_blank(*begin)) ++begin;
        const char* stop = end;
        while (stop > begin && is_blank(stop[-1])) --stop;
        // Nothing after the last comma (or in the whole text) is no item.
        if (last && begin == stop) break;
        const size_t length = (size_t)(stop - begin);
        const size_t size = NameList::nodeSize(length);
        auto* node = static_cast<NameList*>(ut_try_alloc(size));
        if (node == nullptr) {
            ToolReportAllocFailure(size, error_callback);
            // The null link set in each node before it is attached keeps the partial list walkable
            // here.
            FreeNameList(head);
            return nullptr;
        }
        node->next = nullptr;
        memcpy(node->name(), begin, length);
        node->name()[length] = '\0';
        *tail = node;
        tail = &node->next;
        if (last) break;
        // For "a, b," this leads to a third, empty item that ends the loop, leaving the names "a"
        // and "b".
        item = end + 1;
    }
    return head;
}

void FreeNameList(NameList* list) {
    while (list != nullptr) {
        // The link lies inside the node, so it is read before the node is freed.
        NameList* next = list->next;
        ut_free(list);
        list = next;
    }
}

// The second list's nodes now belong to the joined list, to be freed once through its head.
// Passing the same non-empty list twice would close it into a circle.
NameList* AppendNameList(NameList* first, NameList* second) {
    if (first == nullptr) return second;
    NameList* last = first;
    while (last->next != nullptr) last = last->next;
    last->next = second;
    return first;
}
