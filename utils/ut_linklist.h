// Link lists: comma-separated names, each with an optional option block in
// braces or parentheses, as in "tcpip{host=a;port=2638},shmem". The CommLinks
// value, the Encryption value and other lists of link names are read with
// this; the options inside a block are link parameters (ut_linkparm.h).
#pragma once
#include "utils/ut_base.h"

// One element: the name and the text inside its block (NULL without one).
// Elements are pushed at the front of the list head, so text order is the
// walk from head->prev along prev (i_cs_LinkListFirst / Next).
class a_cs_list_element : public c_utils_link {
public:
    char* name;
    char* options;
    a_cs_list_element(const char* name, size_t name_len, const char* options, size_t options_len);
    ~a_cs_list_element() override;
};

// 0; 1 when memory is short; 5 for a block without its closing bracket (the
// elements before it stay in the list).
[[nodiscard]] int i_cs_ParseLinkList(const char* text, c_utils_link* head);
// The elements in text order joined by ","; options in braces, or in
// parentheses when they hold a "}" (so that the text parses back the same).
// NULL for an empty list.
[[nodiscard]] char* i_cs_BuildLinkList(const c_utils_link* head);
void i_cs_FreeLinkList(c_utils_link* head);

a_cs_list_element* i_cs_LinkListFirst(const c_utils_link* head);
a_cs_list_element* i_cs_LinkListNext(const c_utils_link* head, const a_cs_list_element* element);
