// Parsing the include-source lists.
#include "vostras/logscan/include_sources.h"

#include <strings.h>

#include <cstring>

#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/tool_common.h"

namespace {

// Turns a comma-separated list of include keywords into mask bits, with any user numbers and names
// given in parentheses. ParseIncludeSources() hands the text to parse(), which cuts it into items,
// looks each keyword up and passes a parenthesised part to members() before it sets the bit. The
// users found are stored in the IncludeSources itself, as a sorted number array and a name list,
// which the two lookup methods search. A failed parse leaves earlier additions in place, so the
// owner still has to call clear().
struct Keyword {
    const char* name;
    uint32_t bits;
};
const Keyword kKeywords[] = {
    {"all", INCLUDE_ALL}, {"local", INCLUDE_LOCAL},  {"DT", INCLUDE_REMOTE}, {"Dastrel", INCLUDE_REMOTE},
    {"MW", INCLUDE_MIRROR}, {"Mirrowend", INCLUDE_MIRROR}, {"CV", INCLUDE_SYNC}, {"Corrivox", INCLUDE_SYNC},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// [begin, end) without its blanks at both ends.
void trim(const char** begin, const char** end) {
    while (*begin < *end && blank(**begin)) ++*begin;
    while (*end > *begin && blank((*end)[-1])) --*end;
}

uint32_t keyword_bits(const char* begin, const char* end) {
    const size_t n = static_cast<size_t>(end - begin);
    // The lengths must match first, since comparing n characters alone would take the prefix "loc"
    // for "local". The range lies inside the list's text and need not end at a NUL.
    for (const Keyword& k : kKeywords)
        if (strlen(k.name) == n && strncasecmp(k.name, begin, n) == 0) return k.bits;
    return 0;
}

// A decimal number of 1 to 2^32 - 1, nothing else.
bool user_number(const char* begin, const char* end, uint32_t* out) {
    if (begin == end) return false;
    uint64_t v = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Tested after every digit, so v is at most 2^32 - 1 before the next multiplication and a
        // long run of digits cannot wrap the 64 bits.
        if (v > UINT32_MAX) return false;
    }
    *out = static_cast<uint32_t>(v);
    return v != 0;
}

// Keeps the array ascending and free of duplicates, as the binary search in listsRemoteUser()
// needs. Adding 5 to {3, 7} stops at i = 1, moves 7 up one place and gives {3, 5, 7}.
bool add_remote_user(IncludeSources* s, uint32_t user, ToolMessageCallback error) {
    uint32_t i = 0;
    while (i < s->remote_user_count && s->remote_users[i] < user) ++i;
    if (i < s->remote_user_count && s->remote_users[i] == user) return true;
    void* more = ut_realloc(s->remote_users, sizeof(uint32_t) * (s->remote_user_count + 1));
    if (more == nullptr) {
        ToolReportAllocFailure(sizeof(uint32_t) * (s->remote_user_count + 1), error);
        return false;
    }
    s->remote_users = static_cast<uint32_t*>(more);
    memmove(&s->remote_users[i + 1], &s->remote_users[i], sizeof(uint32_t) * (s->remote_user_count - i));
    s->remote_users[i] = user;
    ++s->remote_user_count;
    return true;
}

bool add_sync_user(IncludeSources* s, const char* begin, const char* end, ToolMessageCallback error) {
    const size_t n = static_cast<size_t>(end - begin);
    NameList* node = static_cast<NameList*>(ut_try_alloc(NameList::nodeSize(n)));
    if (node == nullptr) {
        ToolReportAllocFailure(NameList::nodeSize(n), error);
        return false;
    }
    node->next = nullptr;
    memcpy(node->name(), begin, n);
    node->name()[n] = '\0';
    s->sync_users = AppendNameList(s->sync_users, node);
    return true;
}

// The members of "(...)" between begin and end (the parentheses left out),
// separated by semicolons.
bool members(IncludeSources* s, uint32_t bits, const char* begin, const char* end, ToolMessageCallback error) {
    for (const char* item = begin;;) {
        const char* stop = item;
        while (stop < end && *stop != ';') ++stop;
        const char* a = item;
        const char* b = stop;
        trim(&a, &b);
        // An empty member fails the list, so "()", "(3;)" and "(3;;5)" are all malformed.
        if (a == b) return false;
        if (bits == INCLUDE_REMOTE) {
            uint32_t user = 0;
            if (!user_number(a, b, &user) || !add_remote_user(s, user, error)) return false;
        } else if (!add_sync_user(s, a, b, error)) {
            return false;
        }
        if (stop == end) return true;
        item = stop + 1;
    }
}

bool parse(const char* text, bool second, IncludeSources* s, ToolMessageCallback error) {
    const char* p = text;
    const char* const end = text + strlen(text);
    for (;;) {
        // An item runs to the next comma outside parentheses.
        const char* stop = p;
        const char* open = nullptr;
        const char* close = nullptr;
        // A comma does not end the item while a parenthesis is open. In "DT(3;5),local" the first
        // item stops at index 7, with open at 2 and close at 6. An unclosed parenthesis runs to
        // the end of the text and is refused below.
        while (stop < end && (*stop != ',' || (open != nullptr && close == nullptr))) {
            if (*stop == '(' && open == nullptr) open = stop;
            else if (*stop == ')' && open != nullptr && close == nullptr) close = stop;
            ++stop;
        }
        const char* a = p;
        const char* b = open != nullptr ? open : stop;
        trim(&a, &b);
        const uint32_t bits = keyword_bits(a, b);
        if (bits == 0) return false;
        if (open != nullptr) {
            // Only list 1's DT and CV take members, and nothing follows them.
            const char* after = close != nullptr ? close + 1 : stop;
            const char* rest_end = stop;
            trim(&after, &rest_end);
            if (second || close == nullptr || after != rest_end || (bits != INCLUDE_REMOTE && bits != INCLUDE_SYNC))
                return false;
            if (!members(s, bits, open + 1, close, error)) return false;
        }
        // Set only once the members were taken. "DT(3;5),local" gives 0x2, then 0x3; "MW" in list
        // 2 gives 0x4 << 16 = 0x40000.
        s->mask |= second ? bits << INCLUDE_SECOND_LIST_SHIFT : bits;
        // After a trailing comma stop is still short of end, so another round starts, finds an
        // empty keyword and fails.
        if (stop == end) return true;
        p = stop + 1;
    }
}

}  // namespace

// Finds the first number not below `user`. With no numbers, low stays 0 and the count test keeps
// the null array from being read.
bool IncludeSources::listsRemoteUser(uint32_t user) const {
    uint32_t low = 0, high = remote_user_count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (remote_users[mid] < user) low = mid + 1;
        else high = mid;
    }
    return low < remote_user_count && remote_users[low] == user;
}

// Case matters here, unlike in the keywords.
bool IncludeSources::listsSyncUser(const char* name) const {
    for (const NameList* n = sync_users; n != nullptr; n = n->next)
        if (strcmp(n->name(), name) == 0) return true;
    return false;
}

void IncludeSources::clear() {
    ut_free(remote_users);
    remote_users = nullptr;
    remote_user_count = 0;
    FreeNameList(sync_users);
    sync_users = nullptr;
    mask = 0;
}

bool ParseIncludeSources(const char* text, bool second, IncludeSources* sources, ToolMessageCallback error_callback) {
    if (text == nullptr) text = "all";
    if (parse(text, second, sources, error_callback)) return true;
    ToolPrintMessage(error_callback, TRANSLATE_MSG_BAD_INCLUDE_SOURCE, text);
    return false;
}
