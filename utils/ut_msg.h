// Messages by id: the catalogue that looks an id up across an ordered list of
// language resource files (ut_resfile.h), the message resources that own a
// language's file and the English fallback, and the formatter that fills a
// text's %1 to %9 placeholders. Every user-visible text of the system goes
// through here, except the built-in texts that report a failure to load the
// files themselves.
//
// A text found only in the fallback file carries the catalogue language's
// two-letter code and a colon in front; a missing id gives an empty text and
// 0. "???" stands for a value that is missing: a NULL string, or a
// placeholder the caller passed nothing for.
//
// Message texts come from files on disk and are not trusted as formats: the
// formatter takes its values from typed argument lists (ut_msg_arg) or from
// arrays and blocks of strings, never through C variable arguments, so a
// damaged text can ask for any placeholder and type without reading a value
// that was not passed.
#pragma once
#include "utils/ut_charconv.h"
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"
#include "utils/ut_language.h"
#include "utils/ut_resfile.h"

// The charset converter's context; the catalogue keeps the pointer for the
// converter and never owns it.
class CharsetContext;

// Load statuses of ut_msg_open and its steps; also the indexes of the
// built-in load-error texts.
constexpr int UT_MSG_VERSION_MISMATCH = 1;
constexpr int UT_MSG_LOADED = 2;
constexpr int UT_MSG_NOT_FOUND = 3;
constexpr int UT_MSG_PRODUCT_NOT_FOUND = 5;

constexpr int UT_MSG_MAX_FILES = 4;
constexpr size_t UT_MSG_TEXT_SIZE = 256;     // the by-id forms' text buffer
constexpr size_t UT_MSG_CONVERT_SIZE = 768;  // a text on its way to the client charset

// How the catalogue's texts reach the client charset: none when either
// charset is not a real one, identity when both are the same, else through
// the catalogue's CharsetConverter.
struct ut_msg_converter {
    int32_t source = 0;
    int32_t target = 0;
    int32_t kind = 0;  // UT_MSG_CONV_*
};
constexpr int32_t UT_MSG_CONV_NONE = 0;
constexpr int32_t UT_MSG_CONV_CONVERT = 1;
constexpr int32_t UT_MSG_CONV_IDENTITY = 4;

class UTMsgCatalog : public c_utils_base {
public:
    explicit UTMsgCatalog(CharsetContext* context);
    virtual ~UTMsgCatalog();
    UTMsgCatalog(const UTMsgCatalog&) = delete;
    UTMsgCatalog& operator=(const UTMsgCatalog&) = delete;

    CharsetContext* context;
    ut_msg_converter converter;  // text charset -> client charset
    CharsetConverter charconv;   // does the converting kind's work
    int32_t file_count = 0;
    UTResFile* files[UT_MSG_MAX_FILES] = {};  // searched in order; not owned
    // Charset-table index of the first open file's texts (56 when its 16-bit
    // texts are used).
    int32_t text_charset = 0;
    // The caller's charset; a caller that stores a new one calls
    // ut_msg_select_conversion.
    int32_t client_charset = 0;
    // The first open file's language; the "unknown" row with no open file.
    const ut_language_entry* language = nullptr;
};

// A catalogue owning a language's file and the English fallback.
class UTMsgResources : public UTMsgCatalog {
public:
    explicit UTMsgResources(CharsetContext* context);
    ~UTMsgResources() override;

    int32_t loaded = 0;
    UTZresResFile primary;
    UTZresResFile fallback;
};

// Opens the language's file and, for another language than English, the
// English one (NULL language: the client language, else "en"; charset index
// 0 or 1: the client charset). 2 when either opened, else the primary
// file's status (1 or 3) with the resources left closed. A second call
// while loaded returns 2 and changes nothing.
int ut_msg_open(UTMsgResources* resources, const char* language, int charset_index, int second_stem);
void ut_msg_close(UTMsgResources* resources);
// One file for the row: 2 opened; 1 its version (message 5000) is 1 to 91,
// and it is closed again; 3 not found or not readable; 5 the same with the
// product flag.
int ut_msg_open_file(UTResFile* file, const ut_language_entry* row, int second_stem, int product);
// As ut_msg_open_file, and on 2 the file joins the list (not beyond three).
int ut_msg_open_and_add(UTMsgCatalog* catalog, UTResFile* file, const ut_language_entry* row, int second_stem,
                        int product);
int ut_msg_add_file(UTMsgCatalog* catalog, UTResFile* file);  // 0 when three are listed already
void ut_msg_share_files(UTMsgCatalog* catalog, UTResFile* const* files, int count);  // the first four
int ut_msg_select_conversion(UTMsgCatalog* catalog);
int ut_msg_version_too_old(int32_t version);  // 1 for 1..91

// The id's text in the client charset, at most size - 1 bytes and a NUL;
// its length (a language prefix included), 0 when no file has the id.
size_t ut_msg_get_text(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size);
// The same without charset conversion.
size_t ut_msg_get_text_raw(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size);
size_t ut_msg_empty_text(char* buffer);

// 1 with the path of the first listed open file that the product-file search
// finds again (client stem, no product suffix); 0 and an empty text
// otherwise; 0 and nothing written for size 0.
int ut_msg_first_file_path(UTMsgCatalog* catalog, char* buffer, size_t size);
// The first pattern (a text with %1 for the client language's two-letter
// code) whose file the product-file search finds: the search's result, the
// path in the buffer; 0 and an empty text when none is found.
size_t ut_msg_find_localized_file(const char* const* patterns, char* buffer, size_t size);

// ---- Formatting ----
//
// Placeholders: '%' and a digit 1 to 9, optionally followed by a type
// suffix: "!s!" string, "!d!" "!ld!" 32-bit signed, "!u!" "!lu!" 32-bit
// unsigned, "!lld!" "!llu!" 64-bit, "!c!" one character, "!4x!" four and
// "!8x!" eight lower-case hex digits, "!at!" string; none: string. Every
// occurrence of a number is replaced. "%%" prints one '%', and so does "%%"
// inside a string value. Value k of the list is placeholder k + 1; a value
// printed under another type's suffix keeps its own value (a number under a
// string suffix prints in decimal, a string under a number suffix prints as
// the string). Output is cut at size - 1 characters and always terminated;
// the result is the length written.

struct ut_msg_arg {
    enum Kind : uint8_t { NONE, STRING, SIGNED, UNSIGNED, CHAR };
    Kind kind = NONE;
    const char* text = nullptr;
    uint64_t bits = 0;  // SIGNED: the value as int64_t; CHAR: the byte

    constexpr ut_msg_arg() = default;
    constexpr ut_msg_arg(const char* s) : kind(STRING), text(s) {}
    constexpr ut_msg_arg(char* s) : kind(STRING), text(s) {}
    constexpr ut_msg_arg(decltype(nullptr)) : kind(STRING) {}
    constexpr ut_msg_arg(char c) : kind(CHAR), bits((unsigned char)c) {}
    constexpr ut_msg_arg(signed char v) : kind(SIGNED), bits((uint64_t)(int64_t)v) {}
    constexpr ut_msg_arg(short v) : kind(SIGNED), bits((uint64_t)(int64_t)v) {}
    constexpr ut_msg_arg(int v) : kind(SIGNED), bits((uint64_t)(int64_t)v) {}
    constexpr ut_msg_arg(long v) : kind(SIGNED), bits((uint64_t)(int64_t)v) {}
    constexpr ut_msg_arg(long long v) : kind(SIGNED), bits((uint64_t)(int64_t)v) {}
    constexpr ut_msg_arg(unsigned char v) : kind(UNSIGNED), bits(v) {}
    constexpr ut_msg_arg(unsigned short v) : kind(UNSIGNED), bits(v) {}
    constexpr ut_msg_arg(unsigned v) : kind(UNSIGNED), bits(v) {}
    constexpr ut_msg_arg(unsigned long v) : kind(UNSIGNED), bits(v) {}
    constexpr ut_msg_arg(unsigned long long v) : kind(UNSIGNED), bits(v) {}
    // Any other pointer is a mistake, not a string.
    template <typename T>
    ut_msg_arg(T*) = delete;
};

struct ut_msg_arg_list {
    const ut_msg_arg* args;
    size_t count;
};

size_t ut_msg_format_va(char* buffer, size_t size, const char* text, ut_msg_arg_list args);
// Strings only: element k of a NULL-terminated array (or NULL) is
// placeholder k + 1; from the first missing element on, "???".
size_t ut_msg_format_argv(char* buffer, size_t size, const char* text, const char* const* argv);
// Strings only: up to 10 NUL-terminated strings back to back in a block of
// length bytes; a string must end inside the block to count.
size_t ut_msg_format_block(char* buffer, size_t size, const char* text, const void* block, size_t length);

size_t ut_msg_format_id_va(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size, ut_msg_arg_list args);
size_t ut_msg_format_id_argv(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size,
                             const char* const* argv);
size_t ut_msg_format_id_block(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size, const void* block,
                              size_t length);

template <typename... A>
size_t ut_msg_format(char* buffer, size_t size, const char* text, const A&... values) {
    const ut_msg_arg args[sizeof...(A) + 1] = {ut_msg_arg(values)..., ut_msg_arg()};
    return ut_msg_format_va(buffer, size, text, ut_msg_arg_list{args, sizeof...(A)});
}

template <typename... A>
size_t ut_msg_format_id(UTMsgCatalog* catalog, int32_t id, char* buffer, size_t size, const A&... values) {
    const ut_msg_arg args[sizeof...(A) + 1] = {ut_msg_arg(values)..., ut_msg_arg()};
    return ut_msg_format_id_va(catalog, id, buffer, size, ut_msg_arg_list{args, sizeof...(A)});
}

// The formatter's steps.
enum : int32_t {
    UT_MSG_T_STRING = 0, UT_MSG_T_S, UT_MSG_T_D, UT_MSG_T_C, UT_MSG_T_U, UT_MSG_T_LD, UT_MSG_T_LU,
    UT_MSG_T_LLD, UT_MSG_T_LLU, UT_MSG_T_HEX4, UT_MSG_T_HEX8, UT_MSG_T_AT, UT_MSG_T_ABSENT,
};
struct ut_msg_placeholder {
    const char* position;  // the last occurrence's '%'
    int32_t type;          // the last occurrence's; UT_MSG_T_ABSENT when none
    ut_msg_arg value;
};
struct ut_msg_placeholders {
    uint32_t count;  // the highest number found
    ut_msg_placeholder entries[9];
};
// The type of the suffix at text (right after the digit) and its length.
int32_t ut_msg_suffix_type(const char* text, size_t* length);
void ut_msg_parse_placeholders(const char* text, ut_msg_placeholders* table);
void ut_msg_fetch_args(ut_msg_arg_list args, ut_msg_placeholders* table);
// Writes the value as the type prints it, stopping at out_end; the new end.
char* ut_msg_expand_one(int32_t type, const ut_msg_arg& value, char* out, char* out_end);
// The text with its placeholders filled into buffer; the output's end (its NUL).
char* ut_msg_expand(const char* text, char* buffer, size_t size, const ut_msg_placeholders* table);
char* ut_hex4_text(uint32_t value, char* buffer);  // 5 bytes
char* ut_hex8_text(uint32_t value, char* buffer);  // 9 bytes

// ---- System errors and load failures ----

int32_t ut_msg_errno_id(int error);
// The text of the error's id with the number as its argument.
char* ut_msg_errno_text(UTMsgCatalog* catalog, int error, char* buffer, size_t size);
// The built-in text of a load status (the index) naming the resource files of
// the language (NULL: the client language) and of English; a language with
// texts of its own also gets the English text on a second line.
char* ut_msg_load_error_text(int index, char* buffer, size_t size, const char* language, int second_stem,
                             int product);
// What a library whose start failed on its message resources reports: the
// load-error text for the client language's client file, and for a file
// that was not found where it was looked for (ut_product_file_places):
// "Cannot find the language resource file (wexlgen9.res). Searched the
// working directory, PATH, LD_LIBRARY_PATH, /opt/x/lib, /opt/x and /usr/bin."
// Cut to the buffer.
char* ut_msg_start_failure_text(int status, char* buffer, size_t size);
