// Fuzz target for the stream parameter text of the synchronisation client
// (ParseStreamParms of vostras/sync/sync_stream.h): address texts come from
// the catalogue and from hook procedures. Input: the text (to its first
// NUL). A parsed list written back by BuildStreamParmText must parse to the
// same pairs; an error's position lies within the text; take, split and
// add work on any list.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "vostras/sync/sync_stream.h"

namespace sync_stream_parms_fuzz {

using tool_fuzz::fail;

namespace {

struct Error {
    int kind = -1;
    size_t position = 0;
};
void on_error(void* user, int kind, size_t position) { *static_cast<Error*>(user) = {kind, position}; }

std::string pairs(const StreamParmList* list) {
    std::string out;
    for (const StreamParm* p = list->first; p != nullptr; p = p->next) out += std::string(p->name) + '=' + p->value + '\n';
    return out;
}

}  // namespace

ZRV_FUZZ_ENTRY(sync_stream_parms)(const uint8_t* data, size_t size) {
    const std::string text = size == 0 ? std::string()
                                       : std::string(reinterpret_cast<const char*>(data),
                                                     strnlen(reinterpret_cast<const char*>(data), size));
    Error e;
    StreamParmList* list = ParseStreamParms(text.c_str(), on_error, &e);
    if (list == nullptr) {
        if (e.kind != 0 && e.kind != 1) fail();
        if (e.position > text.size()) fail();
        return 0;
    }
    if (e.kind != -1) fail();
    uint32_t count = 0;
    for (const StreamParm* p = list->first; p != nullptr; p = p->next) {
        if (p->flags != STREAM_PARM_NOT_TAKEN || p->name[0] == '\0') fail();
        ++count;
    }
    if (count != list->count) fail();
    char* back = BuildStreamParmText(list, 0);
    if (back == nullptr) fail();
    StreamParmList* again = ParseStreamParms(back, nullptr, nullptr);
    if (again == nullptr || pairs(again) != pairs(list)) fail();
    ut_free(back);
    FreeStreamParms(again);
    if (list->first != nullptr) {
        const std::string name = list->first->name;
        if (TakeStreamParm(list, name.c_str()) == nullptr) fail();
        if (!SplitStreamParm(list, name.c_str(), "split_part")) fail();
        if (list->count != count + 1 || strcmp(list->last->name, "split_part") != 0) fail();
        if (strpbrk(list->first->value, "({") != nullptr) fail();
    }
    FreeStreamParms(list);
    return 0;
}

}  // namespace sync_stream_parms_fuzz
