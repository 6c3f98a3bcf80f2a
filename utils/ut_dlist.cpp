// The plain doubly linked list (see ut_dlist.h).
#include "utils/ut_dlist.h"

ut_dlist_node* ut_dlist_remove(ut_dlist_node* node) {
    ut_dlist_node* next = node->next;
    ut_dlist_node* prev = node->prev;
    if (prev != nullptr) prev->next = next;
    if (next != nullptr) next->prev = prev;
    return next;
}

void ut_dlist_insert_after(ut_dlist_node* pos, ut_dlist_node* node) {
    // A zeroed head is an empty ring that was never closed.
    if (pos->next == nullptr && pos->prev == nullptr) pos->next = pos->prev = pos;
    ut_dlist_node* next = pos->next;
    node->next = next;
    node->prev = pos;
    if (next != nullptr) next->prev = node;
    pos->next = node;
}

ut_dlist_node* ut_dlist_pop_last(ut_dlist_node* head) {
    ut_dlist_node* last = head->prev;
    if (last == nullptr || last == head) return nullptr;
    ut_dlist_remove(last);
    return last;
}
