// An intrusive link that keeps its list in ascending order of a key the
// derived class gives (orderKey). The stream layer's free lists sit in their
// buffer pool this way, ascending by buffer size.
#pragma once
#include <cstdint>

#include "utils/ut_base.h"

class c_utils_ord_link : public c_utils_link {
public:
    virtual int64_t orderKey() const = 0;

    // Links this before the first member of the list with a larger key (at
    // the back when none is larger); equal keys keep their arrival order.
    void linkOrdered(c_utils_link* head) {
        c_utils_link* at = head->next;
        while (at != head && static_cast<c_utils_ord_link*>(at)->orderKey() <= orderKey()) at = at->next;
        linkBefore(at);
    }
};
