// Fuzz target for the tools' comma-separated name lists (option texts from
// a command line). Input: one byte n, then the text (up to a NUL). When n is
// not 0 the n-th allocation of the parse fails: then the result is null and
// the failure was reported once; otherwise the names are the text's items
// between commas without their outer blanks and tabs, the last item dropped
// when empty. The nodes go back either way, so a leak shows under ASan.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "utils/ut_alloc.h"
#include "vostras/name_list.h"

namespace name_list_fuzz {

using tool_fuzz::fail;

namespace {

int g_fail_at = 0;
int g_calls = 0;
int g_reports = 0;

bool fails() { return ++g_calls == g_fail_at; }
void* failing_malloc(size_t size) { return fails() ? nullptr : malloc(size); }
void* failing_realloc(void* block, size_t size) { return fails() ? nullptr : realloc(block, size); }

int count_report(const char*) {
    ++g_reports;
    return 0;
}

std::string trimmed(const std::string& item) {
    const size_t begin = item.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return item.substr(begin, item.find_last_not_of(" \t") - begin + 1);
}

std::vector<std::string> items_of(const std::string& text) {
    std::vector<std::string> items;
    size_t at = 0;
    for (size_t comma; (comma = text.find(',', at)) != std::string::npos; at = comma + 1) {
        items.push_back(trimmed(text.substr(at, comma - at)));
    }
    const std::string last = trimmed(text.substr(at));
    if (!last.empty()) items.push_back(last);
    return items;
}

}  // namespace

ZRV_FUZZ_ENTRY(name_list)(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    g_fail_at = data[0];
    g_calls = g_reports = 0;
    static const ut_sys_allocator sys = {failing_malloc, failing_realloc};
    ut_alloc_set_system(&sys);
    NameList* list = ParseNameList(text.c_str(), count_report);
    ut_alloc_set_system(nullptr);

    const std::vector<std::string> want = items_of(text);
    if (g_fail_at != 0 && (size_t)g_fail_at <= want.size()) {
        if (list != nullptr || g_reports != 1) fail();
        return 0;
    }
    if (g_reports != 0) fail();
    size_t i = 0;
    for (const NameList* n = list; n != nullptr; n = n->next, ++i) {
        if (i >= want.size() || want[i] != n->name()) fail();
    }
    if (i != want.size()) fail();
    FreeNameList(list);
    return 0;
}

}  // namespace name_list_fuzz
