// The translator's publication filter list.
#include "vostras/logscan/pub_filter.h"

#include <cstring>

#include "utils/ut_alloc.h"
#include "vostras/logscan/column_value.h"

namespace {

// Turns a subscription list into a flat table of publication ids with name ranges, then tests
// records against that table. parse copies the text once, cuts the names in place and stores each
// entry as a start and a count into one shared name array; accepts walks the entries and compares
// their names with the comma-parted pieces of a value. The names point into the copy, so the three
// blocks are made and dropped together by way of clear.
bool blank(char c) { return c == ' ' || c == '\t'; }

// The part [from, to) without the blanks around it.
void trim(const char** from, const char** to) {
    while (*from < *to && blank(**from)) ++*from;
    while (*to > *from && blank((*to)[-1])) --*to;
}

// A decimal id filling [from, to), with an optional sign: false when the
// part is not one or does not fit 32 bits.
bool parse_id(const char* from, const char* to, int32_t* id) {
    bool negative = false;
    if (from < to && (*from == '-' || *from == '+')) negative = *from++ == '-';
    // An empty part or a lone sign has no digits and is no id.
    if (from == to) return false;
    int64_t v = 0;
    for (; from < to; ++from) {
        if (*from < '0' || *from > '9') return false;
        v = v * 10 + (*from - '0');
        // Testing after each digit keeps v far from 64-bit overflow, however long the text. One
        // past INT32_MAX is let through here because -2147483648 needs it.
        if (v > (int64_t)INT32_MAX + 1) return false;
    }
    v = negative ? -v : v;
    // Refuses 2147483648 without a minus sign, which the loop let pass.
    if (v > INT32_MAX) return false;
    *id = (int32_t)v;
    return true;
}

// Folds ASCII letters only; other bytes, such as those of accented letters, must be identical.
bool same_caseless(const char* a, size_t a_length, const char* b, size_t b_length) {
    if (a_length != b_length) return false;
    for (size_t i = 0; i < a_length; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

void* LogPubFilter::operator new(size_t size) noexcept { return ut_try_alloc(size); }
void LogPubFilter::operator delete(void* block) { ut_free(block); }

// The pointers are reset because parse and the destructor both come here again and must not free a
// block twice.
void LogPubFilter::clear() {
    ut_free(text_);
    ut_free(entries_);
    ut_free(names_);
    text_ = nullptr;
    entries_ = nullptr;
    names_ = nullptr;
    count_ = name_total_ = 0;
}

int LogPubFilter::parse(const char* text) {
    clear();
    if (text == nullptr || *text == '\0') return 1;
    const size_t length = strlen(text);
    // Room by the separators: each entry has a ";" after it but the last,
    // each name a "," or ":" before it.
    size_t entries = 1, names = 1;
    // These counts are upper bounds: "5:a,b;7" gives room for 2 entries and 3 names, of which 2
    // names are stored.
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ';') ++entries;
        else if (text[i] == ',' || text[i] == ':') ++names;
    }
    text_ = static_cast<char*>(ut_try_alloc(length + 1));
    entries_ = static_cast<Entry*>(ut_try_alloc(sizeof(Entry) * entries));
    names_ = static_cast<const char**>(ut_try_alloc(sizeof(char*) * names));
    // Tested after all three requests, so clear gives back whichever succeeded.
    if (text_ == nullptr || entries_ == nullptr || names_ == nullptr) {
        clear();
        return 0;
    }
    memcpy(text_, text, length + 1);
    char* at = text_;
    char* const end = text_ + length;
    // The bound is inclusive: after a closing ";" one more pass sees an empty part, which parse_id
    // refuses. The last entry sets at to end + 1 and stops the loop.
    while (at <= end) {
        char* entry_end = static_cast<char*>(memchr(at, ';', (size_t)(end - at)));
        if (entry_end == nullptr) entry_end = end;
        char* colon = static_cast<char*>(memchr(at, ':', (size_t)(entry_end - at)));
        const char* id_from = at;
        const char* id_to = colon != nullptr ? colon : entry_end;
        trim(&id_from, &id_to);
        int32_t id = 0;
        // A part without a valid id is dropped together with its names: "x:a;5:b" keeps only
        // publication 5.
        if (parse_id(id_from, id_to, &id)) {
            Entry& e = entries_[count_++];
            e.publication = id;
            e.first_name = name_total_;
            e.name_count = 0;
            char* name = colon != nullptr ? colon + 1 : entry_end;
            while (name < entry_end) {
                char* name_end = static_cast<char*>(memchr(name, ',', (size_t)(entry_end - name)));
                if (name_end == nullptr) name_end = entry_end;
                const char* from = name;
                const char* to = name_end;
                trim(&from, &to);
                if (to > from) {
                    // Cut in the private copy: the name ends where its blanks began.
                    *const_cast<char*>(to) = '\0';
                    names_[name_total_++] = from;
                    ++e.name_count;
                }
                // name_end was found before the cut, so a terminator written over the separator
                // does not disturb the walk.
                name = name_end + 1;
            }
        }
        at = entry_end + 1;
    }
    return 1;
}

bool LogPubFilter::accepts(uint8_t kind, int32_t publication, const ColumnValue* value) const {
    if (count_ == 0) return true;
    const bool is_null = value == nullptr || value->isNull();
    // Tested ahead of the entries, so even an entry that lists no names does not let such a value
    // through.
    if (!is_null && value->length == 0 && kind >= 12 && kind <= 14) return false;
    for (uint32_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        // Entries with the same id add up: "5:a;5:b" takes either name.
        if (e.publication != publication) continue;
        if (e.name_count == 0) return true;
        // Goes on instead of refusing, since a later entry for this publication may list no names
        // and take the NULL.
        if (is_null) continue;
        const char* part = value->data != nullptr ? value->data : "";
        const char* const end = part + (value->data != nullptr ? value->length : 0);
        while (part <= end) {
            const char* part_end = static_cast<const char*>(memchr(part, ',', (size_t)(end - part)));
            if (part_end == nullptr) part_end = end;
            const char* from = part;
            const char* to = part_end;
            trim(&from, &to);
            for (uint32_t n = 0; n < e.name_count; ++n) {
                const char* name = names_[e.first_name + n];
                if (same_caseless(name, strlen(name), from, (size_t)(to - from))) return true;
            }
            part = part_end + 1;
        }
    }
    return false;
}
