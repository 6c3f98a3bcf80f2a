// Bounded text routines and integer conversion in radixes 2 to 36. Bounded
// copies always terminate and report the end (where the next text goes) and
// the room left (the terminator's byte included; 0 when nothing more fits).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The white space the parsers of this layer skip: blank, tab, line feed,
// vertical tab, form feed, carriage return (never locale-dependent).
inline bool ut_is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char* ut_strdup(const char* text);  // NULL for NULL; exhausted memory: fatal
// Copies the variable's value, always terminated; NULL when unset.
char* ut_getenv_copy(const char* name, char* buffer, size_t size);

// 1 when the whole source fit, 0 when it was cut (or a NULL source).
int ut_str_copy(char* dst, size_t size, const char* src, char** end, size_t* room);
int ut_str_copy_n(char* dst, size_t size, const char* src, size_t len, char** end, size_t* room);
int ut_str_append(char* dst, size_t size, const char* src, char** end, size_t* room);
int ut_str_append_n(char* dst, size_t size, const char* src, size_t len, char** end, size_t* room);

size_t ut_strnlen(const char* buffer, size_t n);
int ut_stricmp(const char* a, const char* b);
int ut_strcmpi(const char* a, const char* b);   // forwards to ut_stricmp
int ut_strcasecmp(const char* a, const char* b);  // forwards to ut_stricmp
int ut_strnicmp(const char* a, const char* b, size_t n);
int ut_strncasecmp(const char* a, const char* b, size_t n);  // forwards
const char* ut_stristr(const char* text, const char* pattern);
int ut_is_ascii(const void* buffer, size_t n);
size_t ut_wstrlen(const uint16_t* text);
// vsnprintf that always terminates; the length when it fit, else -1.
int ut_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int ut_vsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// Splits text in place into at most capacity-1 words, NULL-terminated array.
int ut_split_args(char** words, int capacity, char* text);

// Integer text: lower-case digits above 9; a radix outside 2..36 gives "".
// Buffers hold at least 66 bytes for radix 2 of 64-bit values.
// Text to integer: digits at the very start (no blanks; "-" only for the
// signed forms); radix 0 reads "0x" as 16 and a leading 0 as 8. A value out of
// range gives the nearest limit and ERANGE; a bad radix gives 0, EINVAL and
// the end at the text.
char* ut_itoa(int32_t value, char* buffer, int radix);
char* ut_utoa(uint32_t value, char* buffer, int radix);
char* ut_i64_to_text(int64_t value, char* buffer, int radix);
char* ut_u64_to_text(uint64_t value, char* buffer, int radix);
uint32_t ut_text_to_u32(const char* text, char** end, int radix);
int32_t ut_text_to_i32(const char* text, char** end, int radix);
uint64_t ut_text_to_u64(const char* text, char** end, int radix);
int64_t ut_text_to_i64(const char* text, char** end, int radix);
