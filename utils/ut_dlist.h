// The plain doubly linked list: records whose first word is `next` and second
// word `prev`, joined through a head record of the same shape. It is a bare
// C-style list with no ownership, separate from the intrusive object links of
// c_utils_link (ut_base.h). The list is a ring through its head; an empty head
// points to itself both ways, and a zeroed head counts as empty too.
#pragma once

struct ut_dlist_node {
    ut_dlist_node* next;
    ut_dlist_node* prev;
};

// Joins the node's neighbours; returns its former `next`. The node's own links
// are left as they were.
ut_dlist_node* ut_dlist_remove(ut_dlist_node* node);
// Links `node` directly after `pos` (a node or the head).
void ut_dlist_insert_after(ut_dlist_node* pos, ut_dlist_node* node);
// Unlinks and returns the node before the head; NULL when the list is empty.
ut_dlist_node* ut_dlist_pop_last(ut_dlist_node* head);
