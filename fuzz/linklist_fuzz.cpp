// Fuzz target for the link-list parser: any text parses or fails with 1 or 5
// without crashing, and a list that parsed is written back into a text that
// parses and writes back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ut_alloc.h"
#include "utils/ut_linklist.h"

#include "fuzz/fuzz_entry.h"

namespace linklist_fuzz {

ZRV_FUZZ_ENTRY(linklist)(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    c_utils_link head;
    int code = i_cs_ParseLinkList(text.c_str(), &head);
    if (code != 0 && code != 1 && code != 5) abort();
    char* built = i_cs_BuildLinkList(&head);
    if (code == 0 && built != nullptr) {
        c_utils_link again;
        if (i_cs_ParseLinkList(built, &again) != 0) abort();
        char* twice = i_cs_BuildLinkList(&again);
        if (twice == nullptr || strcmp(twice, built) != 0) abort();
        ut_free(twice);
        i_cs_FreeLinkList(&again);
    }
    ut_free(built);
    i_cs_FreeLinkList(&head);
    return 0;
}

}  // namespace linklist_fuzz
