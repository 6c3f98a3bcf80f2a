// The message catalogue, the message resources, the placeholder formatter and
// the built-in load-error texts. Lookups and formatting allocate nothing:
// every buffer is local and bounded.
#include "utils/ut_msg.h"

#include <cstring>

#include "utils/ut_charset.h"
#include "utils/ut_chartab.h"
#include "utils/ut_locale_defaults.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_str.h"

namespace {

const ut_language_entry* english_row() { return ut_language_by_name("en"); }
const ut_language_entry* unknown_row() { return &ut_language_table[UT_LANGUAGE_UNKNOWN]; }

// A row that names a file: any real language; anything else means English.
const ut_language_entry* file_language(const ut_language_entry* row) {
    // The null test comes first because the row is passed on to ut_language_index. Rows at or past
    // UT_LANGUAGE_REAL_COUNT, the "unknown" row among them, become English, so callers can read
    // the result's code directly.
    if (row == nullptr || row->code == nullptr || ut_language_index(row) >= UT_LANGUAGE_REAL_COUNT) {
        return english_row();
    }
    return row;
}

// ---- Charset conversion ----

// Chooses how texts go from the file's charset to the client's.
void converter_select(UTMsgCatalog* cat, int32_t source, int32_t target) {
    ut_msg_converter* c = &cat->converter;
    c->source = source;
    c->target = target;
    // This test precedes the equality test, so two equal indexes that are not real charsets give
    // NONE rather than IDENTITY.
    if (source < UT_CHARSET_FIRST_REAL || target < UT_CHARSET_FIRST_REAL) c->kind = UT_MSG_CONV_NONE;
    else if (source == target) c->kind = UT_MSG_CONV_IDENTITY;
    else c->kind = UT_MSG_CONV_CONVERT;
    // Only the CONVERT kind needs the converter, so for the other kinds its earlier selection
    // stays untouched. Note the argument order: target first, then source.
    if (c->kind == UT_MSG_CONV_CONVERT) (void)cat->charconv.select(target, source);
}

// Converts length bytes into at most capacity bytes; the count written. Only
// whole characters are written, so a cut text stays valid in its charset.
size_t convert_text(UTMsgCatalog* cat, char* out, size_t capacity, const char* in, size_t length) {
    size_t count = 0;
    (void)cat->charconv.convert(out, capacity, &count, in, length);
    // The clamp matters to ut_msg_get_text, which writes its terminator at the returned index.
    return count < capacity ? count : capacity;
}

// ---- Lookup ----

struct Found {
    size_t length;  // bytes (16-bit texts: 2 per unit)
    // Null exactly when length is 0; add_prefix therefore tests the length before it follows the
    // pointer.
    UTResFile* file;
};

// The first listed file with the id, its text in buffer (size bytes).
Found lookup_narrow(UTMsgCatalog* cat, int32_t id, char* buffer, size_t size) {
    for (int i = 0; i < cat->file_count; ++i) {
        UTResFile* f = cat->files[i];
        if (f == nullptr) continue;
        const size_t n = f->getString(id, buffer, size);
        // An id whose text is empty counts as absent here, so the search goes on and a later file
        // may supply the text.
        if (n != 0) return {n, f};
    }
    if (size > 0) buffer[0] = '\0';
    return {0, nullptr};
}

// The same for 16-bit texts, into buffer as 16-bit units in machine order
// with a 16-bit terminator; size is in bytes.
Found lookup_wide(UTMsgCatalog* cat, int32_t id, char* buffer, size_t size) {
    // Texts are read into a real uint16_t array and then copied bytewise, because the caller's
    // char buffer need not be aligned for 16-bit access.
    uint16_t units[UT_MSG_CONVERT_SIZE / 2];
    // An odd last byte is left unused: a size of 7 gives 3 units, of which one is kept for the
    // terminator.
    size_t capacity = size / 2;
    if (capacity > sizeof units / 2) capacity = sizeof units / 2;
    if (size > 0) buffer[0] = '\0';
    if (size > 1) buffer[1] = '\0';
    if (capacity == 0) return {0, nullptr};
    for (int i = 0; i < cat->file_count; ++i) {
        UTResFile* f = cat->files[i];
        if (f == nullptr) continue;
        size_t n = f->getWideString(id, units, capacity);
        if (n == 0) continue;
        // Keeps the terminator inside the array when the file reports a length that fills or
        // exceeds the capacity.
        if (n > capacity - 1) n = capacity - 1;
        units[n] = 0;
        memcpy(buffer, units, (n + 1) * 2);
        return {n * 2, f};
    }
    return {0, nullptr};
}

// "de:" in front of a text that another language's file gave, when it fits.
size_t add_prefix(const UTMsgCatalog* cat, int32_t id, const Found& found, char* buffer, size_t size,
                  bool wide) {
    const ut_language_entry* lang = cat->language;
    if (found.length == 0 || lang == nullptr || lang->code == nullptr || strlen(lang->code) < 2) {
        return found.length;
    }
    // The catalogue's language is that of its first open file, so only texts from a file with
    // another language row get a prefix. The version text is exempt and comes back exactly as
    // stored.
    if (lang == found.file->languageRow() || id == UT_RES_MSG_VERSION) return found.length;
    const char prefix[3] = {lang->code[0], lang->code[1], ':'};
    if (!wide) {
        // The terminator needs a byte too. A text of 10 bytes fits with its prefix into 14 (13 and
        // the NUL); with 13 bytes it is returned whole and unprefixed rather than cut.
        if (found.length + 3 >= size) return found.length;
        // The ranges overlap, hence memmove; the extra byte carries the terminator along.
        memmove(buffer + 3, buffer, found.length + 1);
        memcpy(buffer, prefix, 3);
        return found.length + 3;
    }
    const size_t units = found.length / 2;
    if (units + 3 >= size / 2) return found.length;
    memmove(buffer + 6, buffer, (units + 1) * 2);
    for (int i = 0; i < 3; ++i) {
        // Going through unsigned char avoids sign extension when the byte is widened, and the
        // memcpy below avoids an unaligned 16-bit store.
        const uint16_t u = (unsigned char)prefix[i];
        memcpy(buffer + 2 * i, &u, 2);
    }
    return found.length + 6;
}

Found lookup(UTMsgCatalog* cat, int32_t id, char* buffer, size_t size) {
    // The choice follows text_charset, so ut_msg_select_conversion must have run since the list or
    // the client charset last changed.
    return cat->text_charset == UT_CHARSET_UTF16 ? lookup_wide(cat, id, buffer, size)
                                                 : lookup_narrow(cat, id, buffer, size);
}

// ---- Formatting ----

struct Suffix {
    const char* text;
    int32_t type;
};
// Each suffix starts and ends with '!', so none is the beginning of another and the order of the
// rows does not affect matching. An unlisted form such as "!x!" is no suffix and prints as
// ordinary text.
constexpr Suffix kSuffixes[] = {
    {"!s!", UT_MSG_T_S},     {"!d!", UT_MSG_T_D},     {"!c!", UT_MSG_T_C},       {"!u!", UT_MSG_T_U},
    {"!ld!", UT_MSG_T_LD},   {"!lu!", UT_MSG_T_LU},   {"!lld!", UT_MSG_T_LLD},   {"!llu!", UT_MSG_T_LLU},
    {"!4x!", UT_MSG_T_HEX4}, {"!8x!", UT_MSG_T_HEX8}, {"!at!", UT_MSG_T_AT},
};

// Zero is excluded, so "%0" is ordinary text. The range also guarantees that digit minus one is a
// valid index into the nine entries.
inline bool is_placeholder_digit(char c) { return c >= '1' && c <= '9'; }

// Copies text up to out_end, a "%%" as one '%'.
char* put_text(const char* text, char* out, char* out_end) {
    // Only "%%" is special here. A "%1" inside a value is copied as it stands and never expanded
    // again, so a value cannot pull in other arguments.
    while (*text != '\0' && out < out_end) {
        if (text[0] == '%' && text[1] == '%') ++text;
        *out++ = *text++;
    }
    return out;
}

// Resets all nine entries, not just those in use, so a number the text skips reads as missing
// instead of as leftover stack data.
void clear_table(ut_msg_placeholders* table) {
    table->count = 0;
    for (auto& e : table->entries) e = {nullptr, UT_MSG_T_ABSENT, ut_msg_arg()};
}

size_t finish(char* buffer, size_t size, const char* text, ut_msg_placeholders* table) {
    // ut_msg_expand computes its end as buffer + size - 1 and always writes a terminator, so a
    // null buffer or a zero size has to be stopped here.
    if (buffer == nullptr || size == 0) return 0;
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    return (size_t)(ut_msg_expand(text, buffer, size, table) - buffer);
}

}  // namespace

// ---- Catalogue and resources ----

UTMsgCatalog::UTMsgCatalog(CharsetContext* ctx) : context(ctx), charconv(ctx, 0, 0), language(unknown_row()) {}

UTMsgCatalog::~UTMsgCatalog() = default;

UTMsgResources::UTMsgResources(CharsetContext* ctx) : UTMsgCatalog(ctx) {}

UTMsgResources::~UTMsgResources() = default;

// Versions of 0 or below are not treated as old: 0 and 92 pass, 1 and 91 do not.
int ut_msg_version_too_old(int32_t version) { return version >= 1 && version < 92 ? 1 : 0; }

int ut_msg_open_file(UTResFile* file, const ut_language_entry* row, int second_stem, int product) {
    if (!file->openLanguageRow(row, second_stem, product)) {
        return product ? UT_MSG_PRODUCT_NOT_FOUND : UT_MSG_NOT_FOUND;
    }
    if (ut_msg_version_too_old(file->versionNumber())) {
        // Closing here means a caller who gets a mismatch has no open file left to look after.
        file->close();
        return UT_MSG_VERSION_MISMATCH;
    }
    return UT_MSG_LOADED;
}

int ut_msg_open_and_add(UTMsgCatalog* catalog, UTResFile* file, const ut_language_entry* row, int second_stem,
                        int product) {
    const int status = ut_msg_open_file(file, row, second_stem, product);
    // The result reports the opening alone; a list that is already full does not change it.
    if (status == UT_MSG_LOADED) ut_msg_add_file(catalog, file);
    return status;
}

int ut_msg_add_file(UTMsgCatalog* catalog, UTResFile* file) {
    // The limit for adding is three, below the array's UT_MSG_MAX_FILES; ut_msg_share_files can
    // list four.
    if (catalog->file_count >= 3) return 0;
    catalog->files[catalog->file_count++] = file;
    // The first open file decides charset and language for the whole catalogue, so every change to
    // the list has to be followed by a new selection.
    ut_msg_select_conversion(catalog);
    return 1;
}

void ut_msg_share_files(UTMsgCatalog* catalog, UTResFile* const* files, int count) {
    if (files == nullptr || count < 0) count = 0;
    if (count > UT_MSG_MAX_FILES) count = UT_MSG_MAX_FILES;
    // Slots past count are cleared so that no pointer from an earlier list remains. Only pointers
    // are stored: the files' owner must keep them alive as long as this catalogue uses them.
    for (int i = 0; i < UT_MSG_MAX_FILES; ++i) catalog->files[i] = i < count ? files[i] : nullptr;
    catalog->file_count = count;
    ut_msg_select_conversion(catalog);
}

int ut_msg_select_conversion(UTMsgCatalog* catalog) {
    UTResFile* first = nullptr;
    // Listed files that are closed are passed over, so the language and charset can come from a
    // later entry, such as the fallback.
    for (int i = 0; i < catalog->file_count && first == nullptr; ++i) {
        if (catalog->files[i] != nullptr && catalog->files[i]->isOpen()) first = catalog->files[i];
    }
    if (first == nullptr) {
        catalog->text_charset = 0;
        catalog->language = unknown_row();
        converter_select(catalog, 0, catalog->client_charset);
        return 1;
    }
    catalog->text_charset = first->textCharset();
    catalog->language = first->languageRow();
    // When the client uses the file's own narrow charset, those texts need no conversion and the
    // 16-bit ones are ignored. For any other client charset the 16-bit texts are the preferred
    // source.
    if (first->hasWideText() && catalog->client_charset != catalog->text_charset) {
        converter_select(catalog, UT_CHARSET_UTF16, catalog->client_charset);
        // NONE means the client charset is not a real one. The code then falls through to the
        // narrow texts, and the selection below replaces this attempt.
        if (catalog->converter.kind != UT_MSG_CONV_NONE) {
            catalog->text_charset = UT_CHARSET_UTF16;
            return 1;
        }
    }
    converter_select(catalog, catalog->text_charset, catalog->client_charset);
    return 1;
}

int ut_msg_open(UTMsgResources* res, const char* language, int charset_index, int second_stem) {
    if (res->loaded) return UT_MSG_LOADED;
    ut_char_table_init(&ut_char_table);

    char locale_charset[UT_LABEL_SIZE] = "";
    char locale_language[UT_LABEL_SIZE] = "";
    // The locale is consulted only when the caller left the language or the charset open; an
    // explicit value is never overridden by it.
    if (language == nullptr || charset_index == 0 || charset_index == 1) {
        ut_locale_defaults(locale_charset, locale_language, nullptr);
    }
    if (language == nullptr) language = locale_language[0] != '\0' ? locale_language : "en";
    if (charset_index == 0 || charset_index == 1) {
        charset_index = ut_charset_index(ut_charset_by_label(locale_charset));
        // A locale charset that the table does not know becomes index 0 instead of a negative
        // index.
        if (charset_index < 0) charset_index = 0;
    }

    const ut_language_entry* en = english_row();
    const ut_language_entry* row = file_language(ut_language_by_name(language));
    // Provisional: the selections made below, or the one in ut_msg_close on failure, replace it
    // with the first open file's language.
    res->language = row;

    // The primary file must be added before the fallback, because list order is search order and
    // decides whose texts win.
    int status = ut_msg_open_and_add(res, &res->primary, row, second_stem, 0);
    // English as the chosen language opens no second file. Otherwise a loaded fallback turns a
    // failed primary into success, while a failed fallback leaves the primary's status as it was.
    if (row != en && ut_msg_open_and_add(res, &res->fallback, en, second_stem, 0) == UT_MSG_LOADED) {
        status = UT_MSG_LOADED;
    }
    if (status != UT_MSG_LOADED) {
        ut_msg_close(res);
        return status;
    }
    res->client_charset = charset_index;
    // The selections made while adding the files still used the previous client charset, so the
    // choice has to be repeated now that the new one is stored.
    ut_msg_select_conversion(res);
    res->loaded = 1;
    return UT_MSG_LOADED;
}

void ut_msg_close(UTMsgResources* res) {
    res->primary.close();
    res->fallback.close();
    // The list may also hold files added from outside. They are dropped but not closed, since only
    // primary and fallback belong to this object.
    for (auto& f : res->files) f = nullptr;
    res->file_count = 0;
    res->loaded = 0;
    // Must come after the list is emptied; it then finds no open file and resets the text charset
    // and the language.
    ut_msg_select_conversion(res);
}

size_t ut_msg_get_text(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const bool wide = catalog->text_charset == UT_CHARSET_UTF16;
    const int32_t kind = catalog->converter.kind;
    if (kind == UT_MSG_CONV_NONE || kind == UT_MSG_CONV_IDENTITY) {
        // No conversion is needed, so the text goes straight into the caller's buffer. For 16-bit
        // texts the length returned is in bytes and the terminator takes two.
        return add_prefix(catalog, id, lookup(catalog, id, buffer, size), buffer, size, wide);
    }
    buffer[0] = '\0';
    char text[UT_MSG_CONVERT_SIZE];
    const Found found = lookup(catalog, id, text, sizeof text);
    // The prefix is added before conversion, in the text's own charset and unit width, so that
    // text and prefix are converted together.
    const size_t length = add_prefix(catalog, id, found, text, sizeof text, wide);
    // One byte is held back for the terminator; with a size of 1 the result is an empty text.
    const size_t n = convert_text(catalog, buffer, size - 1, text, length);
    buffer[n] = '\0';
    return n;
}

size_t ut_msg_get_text_raw(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // The bytes stay in text_charset, so a caller has to check that field to know whether it
    // received 16-bit units.
    const bool wide = catalog->text_charset == UT_CHARSET_UTF16;
    return add_prefix(catalog, id, lookup(catalog, id, buffer, size), buffer, size, wide);
}

size_t ut_msg_empty_text(char* buffer) {
    if (buffer != nullptr) buffer[0] = '\0';
    return 0;
}

int ut_msg_first_file_path(UTMsgCatalog* catalog, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    for (int i = 0; i < catalog->file_count; ++i) {
        UTResFile* f = catalog->files[i];
        if (f == nullptr || !f->isOpen() || f->languageRow() == nullptr || f->languageRow()->code == nullptr) {
            continue;
        }
        if (f->locate(buffer, size, f->languageRow()->code, 0, 0)) return 1;
    }
    // The buffer is emptied again because failed locate calls before this point were given it to
    // write to.
    buffer[0] = '\0';
    return 0;
}

size_t ut_msg_find_localized_file(const char* const* patterns, char* buffer, size_t size) {
    const ut_language_entry* row = file_language(ut_language_current());
    if (patterns != nullptr) {
        for (const char* const* p = patterns; *p != nullptr; ++p) {
            char name[UT_PATH_SIZE];
            // For the code "de" a pattern "help_%1.txt" becomes "help_de.txt". Patterns are tried
            // in array order up to the null that must end the array.
            ut_msg_format(name, sizeof name, *p, row->code);
            const size_t found = ut_find_product_file(name, buffer, size);
            if (found != 0) return found;
        }
    }
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
}

// ---- Formatting ----

int32_t ut_msg_suffix_type(const char* text, size_t* length) {
    for (const Suffix& s : kSuffixes) {
        const size_t n = strlen(s.text);
        // strncmp stops at the text's terminator, so a text that ends in mid-suffix, such as
        // "%1!l", is not read past its end.
        if (strncmp(text, s.text, n) == 0) {
            if (length != nullptr) *length = n;
            return s.type;
        }
    }
    if (length != nullptr) *length = 0;
    return UT_MSG_T_STRING;
}

void ut_msg_parse_placeholders(const char* text, ut_msg_placeholders* table) {
    clear_table(table);
    if (text == nullptr) return;
    for (const char* t = text; *t != '\0';) {
        if (t[0] != '%') {
            ++t;
        } else if (t[1] == '%') {
            // Both characters are skipped together; otherwise the second '%' of "%%1" would start
            // a placeholder. That text prints as "%1".
            t += 2;
        } else if (is_placeholder_digit(t[1])) {
            const uint32_t number = (uint32_t)(t[1] - '0');
            size_t len;
            ut_msg_placeholder& e = table->entries[number - 1];
            e.type = ut_msg_suffix_type(t + 2, &len);
            e.position = t;
            // This is the highest number, not how many were found: "%3 %1" gives 3, and entry 2
            // stays marked absent.
            if (number > table->count) table->count = number;
            // Steps over '%', the digit and the suffix: for "%2!ld!" that is 2 + 4 = 6 characters.
            t += 2 + len;
        } else {
            ++t;
        }
    }
}

void ut_msg_fetch_args(ut_msg_arg_list args, ut_msg_placeholders* table) {
    for (uint32_t k = 0; k < table->count; ++k) {
        table->entries[k].value = args.args != nullptr && k < args.count ? args.args[k] : ut_msg_arg();
    }
}

char* ut_hex4_text(uint32_t value, char* buffer) {
    static const char kDigits[] = "0123456789abcdef";
    // Takes four bits at a time from the top, with shifts 12, 8, 4 and 0, which keeps leading
    // zeros: 0x2f gives "002f". Bits above the low 16 are ignored.
    for (int i = 0; i < 4; ++i) buffer[i] = kDigits[(value >> (12 - 4 * i)) & 0xF];
    buffer[4] = '\0';
    return buffer;
}

char* ut_hex8_text(uint32_t value, char* buffer) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) buffer[i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
    buffer[8] = '\0';
    return buffer;
}

char* ut_msg_expand_one(int32_t type, const ut_msg_arg& value, char* out, char* out_end) {
    if (value.kind == ut_msg_arg::NONE || (value.kind == ut_msg_arg::STRING && value.text == nullptr)) {
        return put_text("???", out, out_end);
    }
    // A string never reaches the number conversions below, whatever suffix the text asks for.
    if (value.kind == ut_msg_arg::STRING) return put_text(value.text, out, out_end);

    // A 64-bit value in decimal needs at most 20 characters and the NUL, so every case below fits.
    char digits[72];
    const uint64_t bits = value.bits;
    switch (type) {
        case UT_MSG_T_D:
        case UT_MSG_T_LD:
            // Only the low 32 bits count, read as signed: 5000000000 prints as 705032704 and
            // 4294967295 as -1.
            ut_itoa((int32_t)(uint32_t)bits, digits, 10);
            break;
        case UT_MSG_T_U:
        case UT_MSG_T_LU:
            ut_utoa((uint32_t)bits, digits, 10);
            break;
        case UT_MSG_T_LLD:
            ut_i64_to_text((int64_t)bits, digits, 10);
            break;
        case UT_MSG_T_LLU:
            // A negative argument was sign-extended to 64 bits when passed, so -1 prints here as
            // 18446744073709551615.
            ut_u64_to_text(bits, digits, 10);
            break;
        case UT_MSG_T_HEX4:
            ut_hex4_text((uint32_t)bits & 0xFFFF, digits);
            break;
        case UT_MSG_T_HEX8:
            ut_hex8_text((uint32_t)bits, digits);
            break;
        case UT_MSG_T_C:
            // A zero byte makes an empty string, so such a character adds nothing to the output.
            digits[0] = (char)(bits & 0xFF);
            digits[1] = '\0';
            break;
        default:
            // A number under a string suffix: the value as it was passed.
            if (value.kind == ut_msg_arg::CHAR) {
                digits[0] = (char)(bits & 0xFF);
                digits[1] = '\0';
            } else if (value.kind == ut_msg_arg::SIGNED) {
                ut_i64_to_text((int64_t)bits, digits, 10);
            } else {
                ut_u64_to_text(bits, digits, 10);
            }
            break;
    }
    for (const char* d = digits; *d != '\0' && out < out_end;) *out++ = *d++;
    return out;
}

char* ut_msg_expand(const char* text, char* buffer, size_t size, const ut_msg_placeholders* table) {
    char* out = buffer;
    // The last byte is reserved for the terminator, so size must be at least 1; finish sees to
    // that for the format functions.
    char* const out_end = buffer + size - 1;
    for (const char* t = text; *t != '\0' && out < out_end;) {
        if (t[0] == '%' && t[1] == '%') {
            *out++ = '%';
            t += 2;
        } else if (t[0] == '%' && is_placeholder_digit(t[1])) {
            size_t len;
            const int32_t type = ut_msg_suffix_type(t + 2, &len);
            // The type is taken from this occurrence, not from the table, which remembers only the
            // last one. "%1!d! %1!8x!" with 47 therefore prints "47 0000002f".
            out = ut_msg_expand_one(type, table->entries[t[1] - '1'].value, out, out_end);
            t += 2 + len;
        } else {
            *out++ = *t++;
        }
    }
    *out = '\0';
    return out;
}

size_t ut_msg_format_va(char* buffer, size_t size, const char* text, ut_msg_arg_list args) {
    ut_msg_placeholders table;
    ut_msg_parse_placeholders(text, &table);
    // Needs the parsed table first, because it fills values only up to the highest number found.
    ut_msg_fetch_args(args, &table);
    return finish(buffer, size, text, &table);
}

size_t ut_msg_format_argv(char* buffer, size_t size, const char* text, const char* const* argv) {
    ut_msg_placeholders table;
    ut_msg_parse_placeholders(text, &table);
    bool missing = argv == nullptr;
    for (uint32_t k = 0; k < table.count; ++k) {
        // Once set, the flag stays set, so nothing after the array's closing NULL is read. With
        // {"a", NULL} and a text using "%3", element 2 is never touched.
        if (!missing && argv[k] == nullptr) missing = true;
        table.entries[k].value = missing ? ut_msg_arg() : ut_msg_arg(argv[k]);
    }
    return finish(buffer, size, text, &table);
}

size_t ut_msg_format_block(char* buffer, size_t size, const char* text, const void* block, size_t length) {
    ut_msg_placeholders table;
    ut_msg_parse_placeholders(text, &table);
    const char* p = static_cast<const char*>(block);
    const char* const end = p != nullptr ? p + length : p;
    bool missing = p == nullptr;
    for (uint32_t k = 0; k < table.count; ++k) {
        // A string counts only when its terminator lies inside the block.
        const char* nul = missing || p >= end ? nullptr : static_cast<const char*>(memchr(p, '\0', (size_t)(end - p)));
        if (nul == nullptr) missing = true;
        table.entries[k].value = missing ? ut_msg_arg() : ut_msg_arg(p);
        if (!missing) p = nul + 1;
    }
    return finish(buffer, size, text, &table);
}

size_t ut_msg_format_id_va(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size, ut_msg_arg_list args) {
    // The message is fetched into this local buffer first, so at most UT_MSG_TEXT_SIZE - 1 bytes
    // of it reach the formatter, however large the caller's buffer is.
    char text[UT_MSG_TEXT_SIZE];
    if (ut_msg_get_text(catalog, id, text, sizeof text) == 0) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return 0;
    }
    return ut_msg_format_va(buffer, size, text, args);
}

size_t ut_msg_format_id_argv(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size, const char* const* argv) {
    char text[UT_MSG_TEXT_SIZE];
    if (ut_msg_get_text(catalog, id, text, sizeof text) == 0) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return 0;
    }
    return ut_msg_format_argv(buffer, size, text, argv);
}

size_t ut_msg_format_id_block(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size, const void* block,
                              size_t length) {
    char text[UT_MSG_TEXT_SIZE];
    if (ut_msg_get_text(catalog, id, text, sizeof text) == 0) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return 0;
    }
    return ut_msg_format_block(buffer, size, text, block, length);
}

// ---- System errors and load failures ----

int32_t ut_msg_errno_id(int error) {
    struct Row {
        int error;
        int32_t id;
    };
    // The first column follows Linux errno numbering, for example 2 for ENOENT and 36 for
    // ENAMETOOLONG.
    static const Row kRows[] = {
        {0, 5017},  {2, 5031},  {5, 5026},  {7, 5018},  {8, 5032},  {9, 5020},  {12, 5033},  {13, 5019},
        {16, 5021}, {17, 5024}, {18, 5038}, {19, 5030}, {20, 5035}, {21, 5027}, {22, 5025},  {23, 5029},
        {24, 5028}, {28, 5034}, {30, 5037}, {33, 5023}, {34, 5036}, {35, 5022}, {36, 18185},
    };
    for (const Row& r : kRows) {
        if (r.error == error) return r.id;
    }
    // An error without a row, such as 1, shares this general id; ut_msg_errno_text still passes
    // the number on, so the text can show it.
    return CS_MSG_OS_ERROR;
}

char* ut_msg_errno_text(UTMsgCatalog* catalog, int error, char* buffer, size_t size) {
    ut_msg_format_id(catalog, ut_msg_errno_id(error), buffer, size, error);
    return buffer;
}

namespace {

constexpr int kLoadErrorTexts = 7;
// Indexed by load status, so positions must not shift. The null at index 2 belongs to
// UT_MSG_LOADED, which has no error to report.
const char* const kEnglishLoadErrors[kLoadErrorTexts] = {
    "An error occurred loading the language resource file (%1).",
    "Language resource file (%1) version mismatch.",
    nullptr,
    "Cannot find the language resource file (%1).",
    "An error occurred parsing the SQLLOCALE environment variable.",
    "Cannot find the language resource file (%1).",
    "An error occurred loading the language resource file (%1).",
};

struct LoadErrorTexts {
    const char* code;
    const char* const* texts;
};
// The null row ends the search loop. Each texts array must have kLoadErrorTexts entries, since the
// index is checked only against that count.
const LoadErrorTexts kLoadErrorLanguages[] = {
    {"en", kEnglishLoadErrors},
    {nullptr, nullptr},
};

}  // namespace

char* ut_msg_load_error_text(int index, char* buffer, size_t size, const char* language, int second_stem,
                             int product) {
    if (buffer == nullptr || size == 0) return buffer;
    buffer[0] = '\0';
    const ut_language_entry* en = english_row();
    const ut_language_entry* row =
        file_language(language != nullptr ? ut_language_by_name(language) : ut_language_current());

    const char* const* texts = kEnglishLoadErrors;
    for (const LoadErrorTexts* l = kLoadErrorLanguages; l->code != nullptr; ++l) {
        if (ut_strnicmp(l->code, row->code, 2) == 0) {
            texts = l->texts;
            break;
        }
    }

    // Room for two full names, the ", " between them and the terminator.
    char names[2 * UT_RES_NAME_SIZE + 2];
    ut_res_file_name(names, sizeof names, row->code, second_stem, product);
    if (row != en) {
        char english[UT_RES_NAME_SIZE];
        ut_res_file_name(english, sizeof english, en->code, second_stem, product);
        ut_str_append(names, sizeof names, ", ", nullptr, nullptr);
        ut_str_append(names, sizeof names, english, nullptr, nullptr);
    }

    // Leaves the text empty for an index outside the table and for the loaded status.
    if (index < 0 || index >= kLoadErrorTexts || texts[index] == nullptr) return buffer;
    const size_t length = ut_msg_format(buffer, size, texts[index], names);
    // The extra 2 covers the newline and the terminator, so at least one character of English text
    // fits. The newline overwrites the first text's NUL, and the second call terminates the buffer
    // again.
    if (texts != kEnglishLoadErrors && size > length + 2) {
        buffer[length] = '\n';
        ut_msg_format(buffer + length + 1, size - length - 1, kEnglishLoadErrors[index], names);
    }
    return buffer;
}

char* ut_msg_start_failure_text(int status, char* buffer, size_t size) {
    // The status doubles as the text index. This call also deals with a null or empty buffer, so
    // the test below only has to decide whether to go on.
    ut_msg_load_error_text(status, buffer, size, nullptr, 0, 0);
    if (buffer == nullptr || size == 0 || (status != UT_MSG_NOT_FOUND && status != UT_MSG_PRODUCT_NOT_FOUND))
        return buffer;
    char places[UT_PATH_SIZE];
    ut_product_file_places(places, sizeof places);
    // The places are appended behind the finished sentence, each step bounded by the size of the
    // whole buffer.
    ut_str_append(buffer, size, " Searched ", nullptr, nullptr);
    ut_str_append(buffer, size, places, nullptr, nullptr);
    ut_str_append(buffer, size, ".", nullptr, nullptr);
    return buffer;
}
