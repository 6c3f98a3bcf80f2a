// Splitting a link list into elements and writing it back.
#include "utils/ut_linklist.h"
#include "utils/ut_str.h"

#include <cstring>

#include "utils/ut_alloc.h"

namespace {


// Turns a link list text into owned elements and joins them into text again. Each element holds
// its own copies of name and options, made here, so the text parsed may go away afterwards. The
// caller owns the head, and i_cs_FreeLinkList deletes the elements but not the head.
char* copy_n(const char* text, size_t len) {
    auto* out = static_cast<char*>(ut_alloc(len + 1));
    memcpy(out, text, len);
    out[len] = '\0';
    return out;
}

}  // namespace

a_cs_list_element::a_cs_list_element(const char* n, size_t name_len, const char* o, size_t options_len)
    : name(copy_n(n, name_len)), options(o != nullptr ? copy_n(o, options_len) : nullptr) {}

// Leaving the list here is what lets i_cs_FreeLinkList end: it deletes head->prev until the head
// points at itself.
a_cs_list_element::~a_cs_list_element() {
    ut_free(name);
    ut_free(options);
    unlink();
}

a_cs_list_element* i_cs_LinkListFirst(const c_utils_link* head) {
    // An empty list is a head linked to itself.
    if (head == nullptr || head->prev == head) return nullptr;
    return static_cast<a_cs_list_element*>(head->prev);
}

a_cs_list_element* i_cs_LinkListNext(const c_utils_link* head, const a_cs_list_element* element) {
    if (element == nullptr || element->prev == head) return nullptr;
    return static_cast<a_cs_list_element*>(element->prev);
}

int i_cs_ParseLinkList(const char* text, c_utils_link* head) {
    if (head == nullptr) return 1;
    if (text == nullptr) return 0;
    const char* p = text;
    for (;;) {
        while (ut_is_blank(*p)) ++p;
        if (*p == '\0') return 0;
        const char* stop = strpbrk(p, ",{(");
        const char* name_end = stop != nullptr ? stop : p + strlen(p);
        while (name_end > p && ut_is_blank(name_end[-1])) --name_end;
        const char* options = nullptr;
        size_t options_len = 0;
        const char* comma = stop;
        if (stop != nullptr && *stop != ',') {
            // The first matching bracket closes the block, without nesting. In
            // "tcpip{host=a;port=2638},shmem" the options are the 16 bytes between the braces, and
            // the search for "," resumes after "}", so commas inside a block do not split the
            // list.
            const char* close = strchr(stop + 1, *stop == '{' ? '}' : ')');
            if (close == nullptr) return 5;
            options = stop + 1;
            options_len = static_cast<size_t>(close - options);
            // Text between the closing bracket and the next "," is ignored.
            comma = strchr(close + 1, ',');
        }
        // An empty element ("a,,b") names no link; kept, it could not be
        // written back at the end of a list.
        if (name_end > p || options != nullptr)
            (new a_cs_list_element(p, static_cast<size_t>(name_end - p), options, options_len))->linkAfter(head);
        if (comma == nullptr) return 0;
        p = comma + 1;
    }
}

char* i_cs_BuildLinkList(const c_utils_link* head) {
    size_t len = 0;
    for (auto* e = i_cs_LinkListFirst(head); e != nullptr; e = i_cs_LinkListNext(head, e)) {
        // The extra byte is for a comma; as the first element has none, its byte serves the final
        // NUL. For "a{x},b" the sum is 2 + 3 + 2 = 7: six characters and the NUL.
        len += strlen(e->name) + 1;
        if (e->options != nullptr) len += strlen(e->options) + 2;
    }
    if (len == 0) return nullptr;
    auto* out = static_cast<char*>(ut_alloc(len));
    char* p = out;
    for (auto* e = i_cs_LinkListFirst(head); e != nullptr; e = i_cs_LinkListNext(head, e)) {
        if (p != out) *p++ = ',';
        size_t n = strlen(e->name);
        memcpy(p, e->name, n);
        p += n;
        if (e->options != nullptr) {
            // Options read from parentheses may hold a "}", never a ")".
            const bool parens = strchr(e->options, '}') != nullptr;
            *p++ = parens ? '(' : '{';
            n = strlen(e->options);
            memcpy(p, e->options, n);
            p += n;
            *p++ = parens ? ')' : '}';
        }
    }
    *p = '\0';
    return out;
}

void i_cs_FreeLinkList(c_utils_link* head) {
    if (head == nullptr) return;
    while (head->prev != head) delete static_cast<a_cs_list_element*>(head->prev);
}
