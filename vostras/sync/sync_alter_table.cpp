// Reading an ALTER TABLE statement from the log's text: the statement is
// the database's own record of what ran, but its bytes are read as outside
// input - every step is bounded by the text's length.
#include <cstring>

#include "vostras/sync/sync_upload_handler.h"

namespace {

bool blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

size_t skip_space_and_comments(const char* t, size_t n, size_t i) {
    while (i < n) {
        if (blank(t[i])) {
            ++i;
        } else if (i + 1 < n && ((t[i] == '-' && t[i + 1] == '-') || (t[i] == '/' && t[i + 1] == '/'))) {
            while (i < n && t[i] != '\n') ++i;
        } else if (i + 1 < n && t[i] == '/' && t[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(t[i] == '*' && t[i + 1] == '/')) ++i;
            // An unterminated comment runs to the end of the text.
            i = i + 1 < n ? i + 2 : n;
        } else {
            break;
        }
    }
    return i;
}

// One name at i: quoted (to the closing quote) or plain (to a blank, a dot
// or a NUL). False for an empty or unterminated name.
bool read_name(const char* t, size_t n, size_t* i, const char** name, uint32_t* length) {
    size_t at = *i;
    if (at < n && t[at] == '"') {
        const size_t from = at + 1;
        const void* close = from < n ? memchr(t + from, '"', n - from) : nullptr;
        if (close == nullptr) return false;
        const size_t end = (size_t)(static_cast<const char*>(close) - t);
        if (end == from) return false;
        *name = t + from;
        *length = (uint32_t)(end - from);
        *i = end + 1;
        return true;
    }
    const size_t from = at;
    while (at < n && !blank(t[at]) && t[at] != '.' && t[at] != '\0' && t[at] != ';' && t[at] != '(') ++at;
    if (at == from) return false;
    *name = t + from;
    *length = (uint32_t)(at - from);
    *i = at;
    return true;
}

}  // namespace

bool SyncParseAlterTable(const char* text, size_t length, SyncAlterTarget* target) {
    *target = SyncAlterTarget{};
    if (text == nullptr) return false;
    static const char kAlter[] = "alter table";
    const size_t keyword = sizeof kAlter - 1;
    size_t i = skip_space_and_comments(text, length, 0);
    if (length - i < keyword || memcmp(text + i, kAlter, keyword) != 0) return false;
    i += keyword;
    if (i >= length || !blank(text[i])) return false;
    while (i < length && blank(text[i])) ++i;
    const char* first = nullptr;
    uint32_t first_length = 0;
    if (!read_name(text, length, &i, &first, &first_length)) return false;
    if (i < length && text[i] == '.') {
        ++i;
        const char* second = nullptr;
        uint32_t second_length = 0;
        if (!read_name(text, length, &i, &second, &second_length)) return false;
        target->owner = first;
        target->owner_length = first_length;
        target->name = second;
        target->name_length = second_length;
        return true;
    }
    target->name = first;
    target->name_length = first_length;
    return true;
}
