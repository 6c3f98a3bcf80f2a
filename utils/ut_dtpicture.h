// Dates and times by picture: reading a text by a picture such as
// "yyyy-mm-dd hh:nn:ss.sss", writing a record by one such as
// "Ddd Mmm dd yyyy hh:nn:ss", and the small scanners that free-form date
// text is taken apart with (numbers with their separators, and the kind of
// the next word: number, month, day, AM, PM or other). Names come from the
// name sets of ut_dtnames.h; the record is ut_datetime.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_datetime.h"
#include "utils/ut_dtnames.h"

class CollationTable;

// Reads text (NUL-terminated) by the picture into the record. Fields the
// picture leaves out come from today. 1 when the text matched and the result
// passed the checks; 0 otherwise, the record then holding what was read.
// NULL sets: the English names; NULL collation: plain ASCII.
[[nodiscard]] int ut_dt_parse(const char* text, ut_dt_record* record, const char* picture,
                              const CollationTable* collation, int year_pivot, const ut_dt_name_sets* sets);

// Writes the record by the picture into buffer, as much as fits in size
// bytes, without a terminator; returns the length of the whole output (a
// result above size means it was cut). NULL names: the English set; a name
// the set lacks is written in English.
size_t ut_dt_format(const ut_dt_record* record, char* buffer, size_t size, const char* picture,
                    const char* const* names);

// The formatter's output: bytes land while they fit, the length counts on.
struct ut_dt_out {
    char* buffer;
    size_t size;
    size_t length;
};
// Appends count bytes of source, ASCII letters upper-cased for a case flag
// above 0 and lower-cased below 0.
void ut_dt_copy_cased(ut_dt_out* out, int case_flag, const char* source, size_t count);

// Scanning. Texts are NUL-terminated; blanks are spaces and tabs.
const char* ut_dt_skip_blanks(const char* text);
// Past the blanks, and past one character that is not the end, an ASCII
// letter or digit or a byte above 127, with the blanks after it.
const char* ut_dt_skip_separator(const char* text);
// Up to n decimal digits as a number, the position passed; none: 0 and the
// position unchanged.
int32_t ut_dt_parse_digits(const char** position, int n);

// Numbers met while scanning: values and their digit counts, at most six.
struct ut_dt_number_list {
    int32_t count = 0;
    int32_t values[6] = {};
    int32_t digits[6] = {};
};
// Reads a number (its digits, none giving 0; a value beyond 32 bits stays at
// INT32_MAX) into the next slot of the list (a seventh number is read but
// not kept) and through value, then the separator after it; returns the
// separator ("/", ":", ".", "-", another character that is no letter or
// digit, or a blank when a word, a number or the end follows).
char ut_dt_scan_number(const char** position, ut_dt_number_list* list, int32_t* value);

// Kinds of the next token.
constexpr int UT_DT_TOKEN_NUMBER = 0;
constexpr int UT_DT_TOKEN_MONTH = 1;
constexpr int UT_DT_TOKEN_DAY = 2;
constexpr int UT_DT_TOKEN_AM = 3;
constexpr int UT_DT_TOKEN_PM = 4;
constexpr int UT_DT_TOKEN_OTHER = 5;
// The kind of the token at the text, its byte length and, for months and
// days, its index.
int ut_dt_classify_token(const char* text, const CollationTable* collation, size_t* length, int* index,
                         const ut_dt_name_sets* sets);
// 0..6 when the text's first word is a day name or an abbreviation of one,
// else -1.
int ut_dt_day_index(const char* text, const CollationTable* collation, const ut_dt_name_sets* sets);
