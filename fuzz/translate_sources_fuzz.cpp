// Fuzz target for the include-source lists of log translation: the input
// up to its first NUL is list 1, the rest list 2. A list is taken or
// refused, never read past its end; what is taken holds only the sources'
// bits, remote users in ascending order without 0 or repeats, and names
// without their separators.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "vostras/logscan/include_sources.h"

#include "fuzz/fuzz_entry.h"

namespace translate_sources_fuzz {

namespace {

[[noreturn]] void fail() { abort(); }

}  // namespace

ZRV_FUZZ_ENTRY(translate_sources)(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t cut = strnlen(text, size);
    const std::string list1(text, cut);
    const std::string list2 = cut < size ? std::string(text + cut + 1, size - cut - 1) : std::string();
    IncludeSources s;
    const bool taken = ParseIncludeSources(list1.c_str(), false, &s, nullptr) &&
                       ParseIncludeSources(cut < size ? list2.c_str() : nullptr, true, &s, nullptr);
    if (taken) {
        for (const uint32_t half : {s.mask & 0xFFFF, s.mask >> 16})
            if (half != 0xFFFF && (half & ~0xFu) != 0) fail();
        for (uint32_t i = 0; i < s.remote_user_count; ++i) {
            if (s.remote_users[i] == 0) fail();
            if (i > 0 && s.remote_users[i] <= s.remote_users[i - 1]) fail();
            if (!s.listsRemoteUser(s.remote_users[i])) fail();
        }
        for (const NameList* n = s.sync_users; n != nullptr; n = n->next) {
            const char* name = n->name();
            if (name[0] == '\0' || strchr(name, ';') != nullptr || strchr(name, ')') != nullptr) fail();
            if (!s.listsSyncUser(name)) fail();
        }
    }
    s.clear();
    return 0;
}

}  // namespace translate_sources_fuzz
