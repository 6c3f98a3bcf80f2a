// Parsing link-parameter strings into typed rows.
#include "utils/ut_linkparm.h"

#include <cstring>
#include <strings.h>

#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_msgid.h"
#include "utils/ut_str.h"

namespace {

// Reads "name=value;name=value" texts into the rows of a caller's table, each value converted as
// its row's type asks. i_cs_ParseLinkParms splits the text and finds the row, i_cs_ParseLinkValue
// checks and stores the value, and the item parsers add to list rows. A failure comes back as a
// code that i_cs_LinkParmMessage turns into text, with the help of the offending name kept in
// g_offending; ask for the message before another parse replaces that name. Rows own what they
// point to, so the table is released with i_cs_FreeLinkParms, after a failed parse as well.
constexpr size_t kOffendingMax = 15;
// The item or name of the last 1024 or 2048 result; process-wide.
char g_offending[kOffendingMax + 1];


const char* skip_blanks(const char* p) {
    while (ut_is_blank(*p)) ++p;
    return p;
}

// Takes a length because a name inside an item has no NUL of its own. Longer text is cut to 15
// bytes, which leaves room for the NUL.
void keep_offending(const char* text, size_t len) {
    if (len > kOffendingMax) len = kOffendingMax;
    memcpy(g_offending, text, len);
    g_offending[len] = '\0';
}

// Number of items the value splits into at ",".
size_t item_count(const char* value) {
    // Starts at one because items are one more than commas: an empty value counts as one item,
    // "a,b" as two.
    size_t n = 1;
    for (const char* p = value; *p != '\0'; ++p) n += *p == ',';
    return n;
}

// Grows a row's array to hold `n` elements of `elem` bytes.
bool grow(void** array, size_t n, size_t elem) {
    void* grown = ut_realloc(*array, n * elem);
    // The caller's pointer is replaced only on success, so the row still refers to its old array
    // when this fails.
    if (grown == nullptr) return false;
    *array = grown;
    return true;
}

// Appends an item the row now owns to one of its lists; without memory the
// item is freed and the list stays as it was.
template <typename T>
int append_owned(T*** list, int32_t* count, T* item) {
    // A T** cannot be passed as a void*, by address, without a cast that breaks the type rules, so
    // the pointer goes through a local of the right type and back.
    void* array = *list;
    if (!grow(&array, static_cast<size_t>(*count) + 1, sizeof(T*))) {
        ut_free(item);
        return CS_LP_NO_MEMORY;
    }
    *list = static_cast<T**>(array);
    (*list)[(*count)++] = item;
    return 0;
}

// Reads a decimal or "0x" number after leading blanks and returns the place after its last digit,
// or NULL for no digits or a value above max. What follows the number is left for the caller to
// judge. A leading zero does not mean octal: "010" is ten, "0x1F" is 31.
const char* parse_number(const char* text, uint64_t max, uint64_t* value) {
    const char* p = skip_blanks(text);
    uint64_t v = 0;
    int radix = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        radix = 16;
        p += 2;
    }
    const char* digits = p;
    for (;; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (radix == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (radix == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        // Testing after each digit keeps v small enough that the next step cannot overflow 64
        // bits. With max 255, "256" goes 2, 25, 256 and is refused at the last digit.
        if (v > max) return nullptr;
    }
    // Catches an empty text, a sign, and "0x" with nothing after it.
    if (p == digits) return nullptr;
    *value = v;
    return p;
}

// The item [p, end) holds only blanks.
bool only_blanks(const char* p, const char* end) {
    while (p < end && ut_is_blank(*p)) ++p;
    return p == end;
}

// Returns NULL when memory is short, which the callers report as CS_LP_NO_MEMORY.
char* copy_n(const char* text, size_t len) {
    auto* out = static_cast<char*>(ut_try_alloc(len + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, text, len);
    out[len] = '\0';
    return out;
}

// Adds one number or an inclusive range to the row: "5-8" appends 5, 6, 7 and 8, and "7-7" just 7.
// A range that runs downwards is refused.
int parse_numbers_item(const char* item, const char* end, a_cs_link_parm* row) {
    uint16_t low;
    const char* p = i_cs_ParseUShort(item, &low);
    if (p == nullptr || p > end) return CS_LP_BAD_VALUE;
    while (p < end && ut_is_blank(*p)) ++p;
    uint16_t high = low;
    if (p < end && *p == '-') {
        const char* q = i_cs_ParseUShort(p + 1, &high);
        // The second number ends the item.
        if (q != end || high < low) return CS_LP_BAD_VALUE;
    } else if (p != end) {
        return CS_LP_BAD_VALUE;
    }
    // Counted in size_t because the full range 0-65535 has 65536 numbers, which would be 0 in 16
    // bits.
    const size_t add = static_cast<size_t>(high) - low + 1;
    const size_t total = static_cast<size_t>(row->count) + add;
    // The limit covers the whole row, with numbers from earlier items and earlier mentions of the
    // same name, and is tested before the array grows.
    if (total > static_cast<size_t>(CS_LP_MAX_NUMBERS)) return CS_LP_BAD_VALUE;
    void* array = row->value.numbers;
    if (!grow(&array, total, sizeof(uint16_t))) return CS_LP_NO_MEMORY;
    row->value.numbers = static_cast<uint16_t*>(array);
    for (size_t i = 0; i < add; ++i) row->value.numbers[row->count + static_cast<int32_t>(i)] = static_cast<uint16_t>(low + i);
    row->count = static_cast<int32_t>(total);
    return 0;
}

int parse_address_item(const char* item, const char* end, a_cs_link_parm* row) {
    auto* block = static_cast<uint8_t*>(ut_try_alloc(CS_NODE_ADDRESS_SIZE + 1));
    if (block == nullptr) return CS_LP_NO_MEMORY;
    char text[128];
    size_t len = static_cast<size_t>(end - item);
    const char* p = nullptr;
    // The item is copied to give it a NUL of its own, so the test below can demand that the
    // address fill it. Items of 128 bytes or more do not fit and end as bad values.
    if (len < sizeof text) {
        memcpy(text, item, len);
        text[len] = '\0';
        p = i_cs_ParseNodeAddress(text, block);
    }
    if (p == nullptr || *p != '\0') {
        ut_free(block);
        return CS_LP_BAD_VALUE;
    }
    block[CS_NODE_ADDRESS_SIZE] = 0;
    // From here the block belongs to append_owned, which frees it if the list cannot grow; freeing
    // it here as well would be a double free.
    return append_owned(&row->value.addresses, &row->count, block);
}

// Leading blanks go, trailing ones stay. An empty item is kept as an empty string, so "a,,b" gives
// three texts.
int parse_text_item(const char* item, const char* end, a_cs_link_parm* row) {
    item = skip_blanks(item);
    if (item > end) item = end;
    char* copy = copy_n(item, static_cast<size_t>(end - item));
    if (copy == nullptr) return CS_LP_NO_MEMORY;
    return append_owned(&row->value.texts, &row->count, copy);
}

}  // namespace

const char* i_cs_ParseULong(const char* text, uint32_t* value) {
    uint64_t v;
    const char* p = text != nullptr ? parse_number(text, 0xFFFFFFFFu, &v) : nullptr;
    // The output is written only on success, so a caller's default survives a failed parse. A NULL
    // value just checks the text.
    if (p != nullptr && value != nullptr) *value = static_cast<uint32_t>(v);
    return p;
}

const char* i_cs_ParseUShort(const char* text, uint16_t* value) {
    uint64_t v;
    const char* p = text != nullptr ? parse_number(text, 0xFFFF, &v) : nullptr;
    if (p != nullptr && value != nullptr) *value = static_cast<uint16_t>(v);
    return p;
}

const char* i_cs_ParseUByte(const char* text, uint8_t* value) {
    uint64_t v;
    const char* p = text != nullptr ? parse_number(text, 0xFF, &v) : nullptr;
    if (p != nullptr && value != nullptr) *value = static_cast<uint8_t>(v);
    return p;
}

// Reads six numbers, a "/" and four more, each 0 to 255, but stores the last four first:
// "1:2:3:4:5:6/7:8:9:10" becomes the bytes 7 8 9 10 1 2 3 4 5 6. The address must have room for
// ten bytes.
const char* i_cs_ParseNodeAddress(const char* text, uint8_t* address) {
    if (text == nullptr || address == nullptr) return nullptr;
    uint8_t parts[10];
    const char* p = text;
    for (int i = 0; i < 10; ++i) {
        p = i_cs_ParseUByte(p, &parts[i]);
        if (p == nullptr) return nullptr;
        p = skip_blanks(p);
        // Leaves before the separator test, since none follows the tenth number; p then stands
        // after any trailing blanks.
        if (i == 9) break;
        char want = i == 5 ? '/' : ':';
        if (*p != want) return nullptr;
        ++p;
    }
    // Copied only once all ten numbers are read, so a refused text leaves the address untouched.
    memcpy(address + 4, parts, 6);
    memcpy(address, parts + 6, 4);
    return p;
}

// Writes the text form that i_cs_ParseNodeAddress reads, undoing its change of order. The longest
// text is ten three-digit numbers and nine separators, so 40 bytes hold it with the NUL.
char* i_cs_FormatNodeAddress(const uint8_t* address, char* buffer, size_t size) {
    if (buffer == nullptr) return nullptr;
    if (size == 0) return buffer;
    if (address == nullptr) {
        buffer[0] = '\0';
        return buffer;
    }
    int n = ut_snprintf(buffer, size, "%u:%u:%u:%u:%u:%u/%u:%u:%u:%u", address[4], address[5], address[6], address[7],
                        address[8], address[9], address[0], address[1], address[2], address[3]);
    return buffer + (n < 0 ? strlen(buffer) : static_cast<size_t>(n));
}

void i_cs_FreeLinkParm(a_cs_link_parm* row) {
    if (row == nullptr) return;
    // A row owns memory only while its count is above zero, so a table must start with zero
    // counts.
    if (row->count > 0) {
        switch (row->type) {
            case CS_LP_ADDRESS_LIST:
                for (int32_t i = 0; i < row->count; ++i) ut_free(row->value.addresses[i]);
                ut_free(row->value.addresses);
                break;
            case CS_LP_TEXT_LIST:
                for (int32_t i = 0; i < row->count; ++i) ut_free(row->value.texts[i]);
                ut_free(row->value.texts);
                break;
            case CS_LP_U16_LIST:
            case CS_LP_TEXT:
            // One free serves number lists and texts alike, which relies on the pointers in value
            // sharing the same storage.
            case CS_LP_TEXT_COMMAS: ut_free(row->value.text); break;
            default: break;
        }
        // With value and count cleared, the row can be freed again or filled anew.
        row->value.word = 0;
    }
    row->count = 0;
}

void i_cs_FreeLinkParms(a_cs_link_parm* table) {
    if (table == nullptr) return;
    for (a_cs_link_parm* row = table; row->long_name != nullptr; ++row) i_cs_FreeLinkParm(row);
}

// Stores one value in a row, by type. List rows add to what they hold, a CS_LP_TEXT_COMMAS row
// replaces its text, and the single-valued types refuse a second value. A list that fails midway
// keeps the items read before the bad one.
int i_cs_ParseLinkValue(const char* value, a_cs_link_parm* row) {
    if (value == nullptr || row == nullptr) return CS_LP_BAD_VALUE;
    if (row->type == CS_LP_TEXT_COMMAS) {
        char* copy = copy_n(skip_blanks(value), strlen(skip_blanks(value)));
        // The new copy is made before the old text is freed, so short memory leaves the row as it
        // was.
        if (copy == nullptr) return CS_LP_NO_MEMORY;
        if (row->count > 0) ut_free(row->value.text);
        row->value.text = copy;
        row->count = 1;
        return 0;
    }
    const bool single = row->type == CS_LP_BOOL || row->type == CS_LP_U8 || row->type == CS_LP_U16 ||
                        row->type == CS_LP_U32 || row->type == CS_LP_TEXT;
    // The sum is 1 only for a single item in a row still empty. "a,b" gives 2 + 0, and a second
    // mention gives 1 + 1; both are CS_LP_TWICE.
    if (single && (item_count(value) + static_cast<size_t>(row->count > 0 ? row->count : 0)) != 1) return CS_LP_TWICE;
    const char* vend = value + strlen(value);
    switch (row->type) {
        case CS_LP_BOOL: {
            const char* w = skip_blanks(value);
            const char* e = w;
            while (*e != '\0' && !ut_is_blank(*e)) ++e;
            const int word = i_cs_YesNoWord(w, static_cast<size_t>(e - w));
            if (!only_blanks(e, vend) || word < 0) {
                row->count = 0;
                return CS_LP_BAD_VALUE;
            }
            row->value.number = static_cast<uint32_t>(word);
            row->count = 1;
            return 0;
        }
        case CS_LP_U8:
        case CS_LP_U16:
        case CS_LP_U32: {
            uint32_t n = 0;
            const char* p = nullptr;
            if (row->type == CS_LP_U8) {
                uint8_t b;
                if ((p = i_cs_ParseUByte(value, &b)) != nullptr) n = b;
            } else if (row->type == CS_LP_U16) {
                uint16_t s;
                if ((p = i_cs_ParseUShort(value, &s)) != nullptr) n = s;
            } else {
                p = i_cs_ParseULong(value, &n);
            }
            // Nothing but blanks may follow the number, so "12 " passes and "12x" does not.
            if (p == nullptr || !only_blanks(p, vend)) return CS_LP_BAD_VALUE;
            row->value.number = n;
            row->count = 1;
            return 0;
        }
        case CS_LP_U16_LIST:
        case CS_LP_ADDRESS_LIST:
        case CS_LP_TEXT_LIST: {
            const char* item = value;
            for (;;) {
                const char* comma = strchr(item, ',');
                const char* end = comma != nullptr ? comma : vend;
                int r = row->type == CS_LP_U16_LIST       ? parse_numbers_item(item, end, row)
                        : row->type == CS_LP_ADDRESS_LIST ? parse_address_item(item, end, row)
                                                          : parse_text_item(item, end, row);
                if (r != 0) return r;
                if (comma == nullptr) return 0;
                item = comma + 1;
            }
        }
        case CS_LP_TEXT: {
            const char* t = skip_blanks(value);
            char* copy = copy_n(t, strlen(t));
            if (copy == nullptr) return CS_LP_NO_MEMORY;
            row->value.text = copy;
            row->count = 1;
            return 0;
        }
        default: return CS_LP_UNKNOWN_NAME;
    }
}

int i_cs_ParseLinkParms(const char* text, a_cs_link_parm* table) {
    if (text == nullptr || text[0] == '\0' || table == nullptr) return 0;
    // The loop writes a NUL over each ";", so it works on a copy. Rows make copies of their own
    // texts, so this one can be freed at the end.
    char* copy = copy_n(text, strlen(text));
    if (copy == nullptr) return CS_LP_NO_MEMORY;
    int code = 0;
    char* item = copy;
    while (code == 0 && item != nullptr) {
        char* semi = strchr(item, ';');
        if (semi != nullptr) *semi = '\0';
        char* next = semi != nullptr ? semi + 1 : nullptr;
        const char* written = item;
        char* start = const_cast<char*>(skip_blanks(item));
        // Moves on before the blank-item test, or its continue would meet the same item again.
        item = next;
        if (*start == '\0') continue;
        char* sep = strchr(start, '=');
        // "#" separates only when the item has no "=" at all: in "a#b=c" the name is "a#b".
        if (sep == nullptr) sep = strchr(start, '#');
        if (sep == nullptr) {
            keep_offending(start, strlen(start));
            code = CS_LP_NO_SEPARATOR;
            break;
        }
        char* name_end = sep;
        while (name_end > start && ut_is_blank(name_end[-1])) --name_end;
        const size_t name_len = static_cast<size_t>(name_end - start);
        int index = -1;
        for (int i = 0; table[i].long_name != nullptr; ++i) {
            const a_cs_link_parm& r = table[i];
            if ((strlen(r.long_name) == name_len && strncasecmp(r.long_name, start, name_len) == 0) ||
                (r.short_name != nullptr && strlen(r.short_name) == name_len &&
                 strncasecmp(r.short_name, start, name_len) == 0)) {
                index = i;
                break;
            }
        }
        // A row whose type lies outside the known range is treated as if the name were unknown.
        if (index < 0 || table[index].type < 0 || table[index].type > CS_LP_TEXT_COMMAS) {
            keep_offending(written, static_cast<size_t>(name_end - written));
            code = CS_LP_UNKNOWN_NAME;
            break;
        }
        int r = i_cs_ParseLinkValue(sep + 1, &table[index]);
        // The row's index travels in the low byte beside the error bit: 256 on row 3 becomes 259.
        // The message function takes it out again with the same mask.
        if (r != 0) code = r | (index & 0xFF);
    }
    ut_free(copy);
    return code;
}

const char* i_cs_LinkParmOffending() { return g_offending; }

void i_cs_LinkParmMessage(int code, char* buffer, size_t size, UTMsgCatalog* catalog, const a_cs_link_parm* table) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    // The row a 256 or 512 result names, when the table has it.
    const char* row_name = nullptr;
    if (table != nullptr) {
        int index = code & 0xFF;
        for (int i = 0; table[i].long_name != nullptr; ++i)
            if (i == index) row_name = table[i].long_name;
    }
    const char* first = table != nullptr && table[0].long_name != nullptr ? table[0].long_name : "";
    // With no offending text kept, the table's first long name stands in.
    const char* offending = g_offending[0] != '\0' ? g_offending : first;
    if (code & CS_LP_NO_MEMORY) i_cs_FormatMessage(catalog, CS_MSG_LP_NO_MEMORY, buffer, size, nullptr);
    else if (code & CS_LP_UNKNOWN_NAME) i_cs_FormatMessage(catalog, CS_MSG_LP_UNKNOWN_NAME, buffer, size, offending);
    else if (code & CS_LP_BAD_VALUE) i_cs_FormatMessage(catalog, CS_MSG_LP_BAD_VALUE, buffer, size, row_name);
    else if (code & CS_LP_NO_SEPARATOR) i_cs_FormatMessage(catalog, CS_MSG_LP_NO_SEPARATOR, buffer, size, offending);
    else if (code & CS_LP_TWICE) i_cs_FormatMessage(catalog, CS_MSG_LP_TWICE, buffer, size, row_name);
    ut_str_append(buffer, size, "\n", nullptr, nullptr);
}

namespace {

// 1 on, 0 off, -1 neither (or not given): a yes/no row, or the yes/no word
// of a text row.
int on_or_off(const a_cs_link_parm* row) {
    // A row never given is neither on nor off, so i_cs_LinkParmIsOn and i_cs_LinkParmIsOff are
    // both false for it. Callers can tell a missing setting from a refused one by asking both.
    if (row == nullptr || row->count < 1) return -1;
    const char* t = nullptr;
    if (row->type == CS_LP_BOOL) return row->value.number != 0 ? 1 : 0;
    if (row->type == CS_LP_TEXT) t = row->value.text;
    else if (row->type == CS_LP_TEXT_LIST) t = row->value.texts[0];
    // Number and address rows leave t NULL and so count as neither.
    return t != nullptr ? i_cs_YesNoWord(t, strlen(t)) : -1;
}

}  // namespace

int i_cs_LinkParmIsOn(const a_cs_link_parm* row) { return on_or_off(row) == 1; }
int i_cs_LinkParmIsOff(const a_cs_link_parm* row) { return on_or_off(row) == 0; }
