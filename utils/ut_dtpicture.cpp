// Reading and writing dates by picture, and the free-form scanners (see
// ut_dtpicture.h). Every read of the text stops at its terminator: a picture
// element that wants more characters than are left takes what there is.
#include "utils/ut_dtpicture.h"

#include <climits>
#include <cstring>

#include "utils/ut_collation.h"
#include "utils/ut_str.h"

namespace {

// Reads and writes dates by picture strings and scans free-form date text. Parsing walks the
// picture in runs of one letter, lets parse_element consume the text for each run into a
// ParseState, then fills missing date fields from today, checks the ranges and stores the result
// in the record. Formatting walks the picture in a similar way and sends its output through
// ut_dt_copy_cased, which goes on counting when the buffer is full. The scanners work without a
// picture and step through the text by numbers, separators and words. Months, weekdays and days of
// the year count from 0 in the record.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Letters and digits for the separator rules; bytes above 127 belong to
// words, so a multibyte character is never taken apart as a separator.
bool is_word_byte(char c) {
    // Plain char may be signed, in which case bytes above 127 would compare as negative; the cast
    // makes the last test work.
    const auto u = static_cast<unsigned char>(c);
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u > 127;
}

// One bit per field, so that a set of fields fits one mask and can be tested together.
enum Given : unsigned {
    kDay = 1,
    kHour = 2,
    kMonth = 4,
    kMinute = 8,
    kSecond = 16,
    kMillis = 32,
    kYear = 64,
};

// Notes a field as given; false when it already was.
bool give(unsigned* given, unsigned field) {
    // A picture that names a field twice, such as "DD DD", fails at the second one.
    if (*given & field) return false;
    *given |= field;
    return true;
}

// The caller lends the storage for the English list, so the returned pointer is good only as long
// as that local lives. A list that is given but empty is used as it is.
const ut_dt_name_sets* sets_or_english(const ut_dt_name_sets* sets, ut_dt_name_sets* english) {
    if (sets != nullptr) return sets;
    english->count = 1;
    english->sets[0] = ut_dt_english_names;
    return english;
}

// ---- Parsing ----

struct ParseState {
    // The next unread character; each element moves it on past what it takes. The numbers below
    // stay int, so that values out of range survive until they are checked.
    const char* t;
    unsigned given = 0;
    int ampm = 0;  // 1 AM, 2 PM
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t micros = 0;
};

// A two-digit element (the letter twice) for a field given at most once.
bool two_digits(ParseState& s, size_t run, unsigned field, int* value) {
    // The run length is tested first, so an element of the wrong length does not mark its field as
    // given.
    if (run != 2 || !give(&s.given, field)) return false;
    *value = ut_dt_parse_digits(&s.t, 2);
    return true;
}

// One picture element of letter `pc` repeated `run` times.
bool parse_element(ParseState& s, char pc, size_t run, const CollationTable* c, int pivot,
                   const ut_dt_name_sets* sets) {
    // Names are compared within the next two or three bytes only, fewer if the text ends sooner,
    // so the matchers never look past the terminator.
    const size_t avail2 = strnlen(s.t, 2);
    const size_t avail3 = strnlen(s.t, 3);
    switch (pc) {
        case ' ':
        case '\t':
            // Blanks in the picture ask for nothing: ut_dt_parse has already skipped those in the
            // text.
            return true;
        case '-':
        case '.':
        case '/':
            // The three separators stand for one another, so "2024/05/01" reads by "YYYY-MM-DD".
            // The terminator is none of them, which stops the loop at the end of the text.
            for (size_t k = 0; k < run; ++k, ++s.t)
                if (*s.t != '-' && *s.t != '.' && *s.t != '/') return false;
            return true;
        case 'A': {
            if (run != 2) return false;
            size_t n = 0;
            if (ut_dt_match_am(sets, s.t, avail2, &n, c)) s.ampm = 1;
            else if (ut_dt_match_pm(sets, s.t, avail2, &n, c)) s.ampm = 2;
            else return false;
            // Both bytes are taken even if the one-letter rule matched only the first, so "p." is
            // used up whole. AM/PM is not marked as given; a later designator replaces an earlier
            // one.
            s.t += avail2;
            return true;
        }
        case 'D': return two_digits(s, run, kDay, &s.day);
        case 'H': return two_digits(s, run, kHour, &s.hour);
        case 'M':
            if ((run != 2 && run != 3) || !give(&s.given, kMonth)) return false;
            if (run == 2) {
                // Month "00" becomes -1 here and is turned down by the range check in ut_dt_parse.
                s.month = ut_dt_parse_digits(&s.t, 2) - 1;
            } else {
                uint8_t month = 0;
                if (!ut_dt_match_month_name(sets, s.t, avail3, nullptr, &month, c)) return false;
                s.month = month;
                // Exactly three bytes are taken, or what is left. Of "March" the "ch" stays behind
                // for the next element, which will normally fail on it.
                s.t += avail3;
            }
            return true;
        case 'N': return two_digits(s, run, kMinute, &s.minute);
        case 'S':
            // The run length decides the meaning: "SS" is seconds and "SSS" is milliseconds, each
            // with its own bit, so one picture can hold both.
            if (run == 2) return two_digits(s, run, kSecond, &s.second);
            if (run == 3) {
                if (!give(&s.given, kMillis)) return false;
                const char* from = s.t;
                int32_t ms = ut_dt_parse_digits(&s.t, 3);
                // Digits after a point: 5 is 500 ms, 05 is 50 ms.
                if (ms != 0)
                    for (size_t d = static_cast<size_t>(s.t - from); d < 3; ++d) ms *= 10;
                s.micros = static_cast<uint32_t>(ms) * 1000u;
                return true;
            }
            return false;
        case 'Y':
            if ((run != 2 && run != 4) || !give(&s.given, kYear)) return false;
            if (run == 2) {
                const int yy = ut_dt_parse_digits(&s.t, 2);
                // Two-digit years below the pivot belong to the 2000s, the others to the 1900s:
                // with a pivot of 50, 49 gives 2049 and 50 gives 1950.
                s.year = yy + (yy < pivot ? 2000 : 1900);
            } else {
                s.year = ut_dt_parse_digits(&s.t, 4);
            }
            return true;
        default:
            // Other characters must stand in the text as often as in the picture. None of them is
            // the terminator, so a short text fails here instead of being overrun.
            for (size_t k = 0; k < run; ++k, ++s.t)
                if (*s.t != pc) return false;
            return true;
    }
}

// Narrows the values without checking them, so after a failed parse the record may hold odd ones:
// a month of -1 shows as 255. Weekday and day of year are left alone.
void store(const ParseState& s, ut_dt_record* r) {
    r->year = static_cast<uint16_t>(s.year);
    r->month = static_cast<uint8_t>(s.month);
    r->day = static_cast<uint8_t>(s.day);
    r->hour = static_cast<uint8_t>(s.hour);
    r->minute = static_cast<uint8_t>(s.minute);
    r->second = static_cast<uint8_t>(s.second);
    r->microseconds = s.micros;
}

// ---- Formatting ----

void put_text(ut_dt_out* out, int case_flag, const char* text, size_t width, bool cut) {
    size_t n = strlen(text);
    // The width only shortens a text, never pads it, and counts bytes: "MMMM" gives "Janu" for
    // January.
    if (cut && n > width) n = width;
    ut_dt_copy_cased(out, case_flag, text, n);
}

void put_number(ut_dt_out* out, uint64_t value, size_t width, bool pad) {
    char digits[32];
    ut_u64_to_text(value, digits, 10);
    const size_t n = strlen(digits);
    // A number too wide for its field is replaced by asterisks rather than cut, so hour 12 under a
    // single "H" gives "*" and not a wrong digit.
    if (n > width) {
        for (size_t k = 0; k < width; ++k) ut_dt_copy_cased(out, 0, "*", 1);
        return;
    }
    if (pad)
        for (size_t k = n; k < width; ++k) ut_dt_copy_cased(out, 0, "0", 1);
    ut_dt_copy_cased(out, 0, digits, n);
}

uint64_t pow10(size_t e) {
    uint64_t v = 1;
    while (e-- > 0) v *= 10;
    return v;
}

}  // namespace

// Returns 1 only if the whole text was read and the given fields are in range. The picture may be
// longer than the text: "2024" by "YYYY-MM-DD" succeeds and takes month and day from today. After
// a failure the record keeps the fields read so far.
int ut_dt_parse(const char* text, ut_dt_record* record, const char* picture, const CollationTable* collation,
                int year_pivot, const ut_dt_name_sets* sets) {
    if (record == nullptr) return 0;
    *record = ut_dt_record{};
    if (text == nullptr || picture == nullptr) return 0;
    const CollationTable* c = collation != nullptr ? collation : ut_dt_default_collation();
    ut_dt_name_sets english;
    sets = sets_or_english(sets, &english);

    ParseState s;
    s.t = text;
    const char* p = picture;
    while (*s.t != '\0' && *p != '\0') {
        // Blanks are skipped before every element, so "12 : 30" reads by "HH:NN".
        s.t = ut_dt_skip_blanks(s.t);
        // Blanks that end the text end it: the rest of the picture stays unset.
        if (*s.t == '\0') break;
        const char pc = ascii_upper(*p);
        // Runs are formed without regard to case, so "Mm" is one two-letter element, and
        // "YYYYMMDD" splits into runs of 4, 2 and 2 without separators.
        size_t run = 1;
        while (p[run] != '\0' && ascii_upper(p[run]) == pc) ++run;
        p += run;
        if (!parse_element(s, pc, run, c, year_pivot, sets)) {
            store(s, record);
            return 0;
        }
    }
    s.t = ut_dt_skip_blanks(s.t);
    store(s, record);
    // Text left over once the picture is used up is an error.
    if (*s.t != '\0') return 0;

    const unsigned date_fields = kYear | kMonth | kDay;
    if ((s.given & date_fields) != date_fields) {
        ut_dt_record today;
        ut_dt_today(&today);
        // Today's weekday and day of year are only a starting point. They remain if the completed
        // date does not exist, for example day 31 in a current month of 30 days.
        record->weekday = today.weekday;
        record->day_of_year = today.day_of_year;
        if (!(s.given & kYear)) s.year = today.year;
        if (!(s.given & kMonth)) s.month = today.month;
        if (!(s.given & kDay)) s.day = today.day;
    }

    // A given year of 0 would make the record a time without a date.
    if ((s.given & kYear) && s.year < 1) return 0;
    if (s.given & kMonth) {
        if (s.month < 0 || s.month > 11) return 0;
        if (s.given & kDay) {
            if (s.day < 1 || s.day > ut_dt_month_days[s.month]) return 0;
            // February 29 is held against the leap year rule only when the year was read from the
            // text, not when it comes from today.
            if (s.month == 1 && s.day == 29 && (s.given & kYear) && !ut_dt_is_leap_year(s.year)) return 0;
        }
    }
    // A day without its month is not held against today's month, but it
    // must be a day some month has.
    if ((s.given & kDay) && (s.day < 1 || s.day > 31)) return 0;
    // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. An hour already above 12 is refused
    // with AM but kept with PM. Without an hour in the picture the designator has no effect.
    if (s.given & kHour) {
        if (s.ampm == 1) {
            if (s.hour > 12) return 0;
            if (s.hour == 12) s.hour = 0;
        } else if (s.ampm == 2 && s.hour <= 11) {
            s.hour += 12;
        }
        if (s.hour > 23) return 0;
    }
    if ((s.given & kMinute) && s.minute > 59) return 0;
    if ((s.given & kSecond) && s.second > 59) return 0;
    const uint8_t weekday = record->weekday;
    const uint16_t day_of_year = record->day_of_year;
    store(s, record);
    record->weekday = weekday;
    record->day_of_year = day_of_year;
    // Weekday and day of year follow the date read, whenever it is one.
    if (record->year >= 1 && record->month <= 11 && record->day >= 1 &&
        record->day <= ut_dt_days_in_month(record->year, record->month))
        ut_dt_fill_weekday(record);
    return 1;
}

void ut_dt_copy_cased(ut_dt_out* out, int case_flag, const char* source, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char ch = source[i];
        if (case_flag > 0) ch = ascii_upper(ch);
        else if (case_flag < 0) ch = ascii_lower(ch);
        // A full or missing buffer stops the writing but not the counting, so the final length
        // tells how much room the whole text needs. No terminator is added.
        if (out->buffer != nullptr && out->length < out->size) out->buffer[out->length] = ch;
        ++out->length;
    }
}

size_t ut_dt_format(const ut_dt_record* r, char* buffer, size_t size, const char* picture, const char* const* names) {
    // A NULL buffer is treated as size 0, which turns the call into a pure measurement.
    ut_dt_out out{buffer, buffer != nullptr ? size : 0, 0};
    if (r == nullptr || picture == nullptr) return 0;
    // One A or P anywhere in the picture switches all its hours to the 12-hour clock, so this must
    // be known before the first field is written.
    const bool twelve_hour = strpbrk(picture, "AaPp") != nullptr;
    char last_literal = ' ';
    bool seen_seconds = false;
    const char* p = picture;
    while (*p != '\0') {
        const char up = ascii_upper(*p);
        // These two letters produce no output.
        if (up == 'E' || up == 'F') {
            ++p;
            continue;
        }
        if (strchr("MDYJAHNSIUP", up) == nullptr) {
            ut_dt_copy_cased(&out, 0, p, 1);
            // Remembered for "M", which means minutes after a colon. Fields do not reset it, so in
            // "HH:MM" the M still sees the colon, while in "HH:NN MM" the blank has replaced it.
            last_literal = up;
            ++p;
            continue;
        }
        // Before noon a P writes nothing; a run of them is skipped letter by letter.
        if (up == 'P' && r->hour < 12) {
            ++p;
            continue;
        }
        size_t run = 1;
        bool same = true;
        while (p[run] != '\0' && ascii_upper(p[run]) == up) {
            if (p[run] != p[0]) same = false;
            ++run;
        }
        const bool first_lower = *p >= 'a' && *p <= 'z';
        // The letters' case sets the case of a name: "MMM" gives "JAN", "mmm" gives "jan", and the
        // mixed "Mmm" leaves the name as the set spells it.
        const int case_flag = !same ? 0 : (first_lower ? -1 : 1);
        // For numbers the first two letters decide on leading zeros: day 7 is "07" under "DD" and
        // "7" under "Dd".
        bool pad = run == 1 || p[0] == p[1];
        p += run;

        int hour = r->hour;
        // Hour 0 shows as 12 and 13 as 1, while 12 stays as it is.
        if (twelve_hour) {
            if (hour >= 13 && hour <= 23) hour -= 12;
            else if (hour == 0) hour = 12;
        }
        const char* text = nullptr;  // a name field; else a number
        bool cut = true;
        uint64_t value = 0;
        size_t width = run;
        switch (up) {
            case 'A':
                if (run <= 2) text = ut_dt_name_or_english(names, r->hour < 12 ? UT_DT_SHORT_AM : UT_DT_SHORT_PM);
                else text = ut_dt_name_or_english(names, r->hour > 11 ? UT_DT_LONG_PM : UT_DT_LONG_AM);
                break;
            case 'P':
                text = ut_dt_name_or_english(names, UT_DT_SHORT_PM);
                break;
            case 'D':
                if (run == 1) {
                    // A single D is the weekday as a number, Sunday being 1; "DD" is the day of
                    // the month.
                    value = r->weekday + 1u;
                } else if (run == 2) {
                    value = r->day;
                } else if (r->weekday > 6) {
                    text = "ERR";
                } else {
                    const char* shortname = ut_dt_name_or_english(names, UT_DT_SHORT_DAYS + r->weekday);
                    if (run == 3) {
                        text = shortname;
                        // A short name may have more than three bytes in some languages, so "DDD"
                        // writes it whole.
                        cut = false;
                    } else {
                        // A run as long as the short name selects that name, otherwise the long
                        // one is cut to the run: for Wednesday in English, "DDDD" gives "Wedn" and
                        // nine Ds the full name.
                        text = strlen(shortname) == run ? shortname
                                                        : ut_dt_name_or_english(names, UT_DT_LONG_DAYS + r->weekday);
                    }
                }
                break;
            case 'H':
                value = static_cast<uint64_t>(hour);
                break;
            case 'I':
                value = r->microseconds / 1000u;
                break;
            case 'J':
                value = r->day_of_year + 1u;
                break;
            case 'M':
                if (last_literal == ':') value = r->minute;
                else if (run <= 2) value = r->month + 1u;
                else if (r->month > 11) text = "ERR";
                else text = ut_dt_name_or_english(names, (run == 3 ? UT_DT_SHORT_MONTHS : UT_DT_LONG_MONTHS) + r->month);
                break;
            case 'N':
                value = r->minute;
                break;
            case 'S':
                // The first run of S is the seconds, later ones are the fraction, so "SS.SSS"
                // needs no letter of its own for milliseconds.
                if (!seen_seconds) {
                    seen_seconds = true;
                    value = r->second;
                    break;
                }
                if (run <= 6) {
                    // Keeps the leading digits of the six-digit fraction: 123456 microseconds
                    // under "SSS" is divided by 1000 and gives 123. Digits beyond the run are
                    // dropped, not rounded.
                    value = r->microseconds / pow10(6 - run);
                } else {
                    value = r->microseconds;
                    // Microseconds have no more than six digits to show, so a longer run is
                    // narrowed to six instead of being filled with zeros in front.
                    width = 6;
                }
                if (!pad && value != 0) {
                    // A mixed-case fraction drops its trailing zeros.
                    while (value % 10 == 0 && width > 1) {
                        // The width shrinks along with the value so that leading zeros survive:
                        // 50000 microseconds under "Sss" go from 50 in width 3 to 5 in width 2,
                        // written as "05". That is also why padding is turned on afterwards.
                        value /= 10;
                        --width;
                    }
                    pad = true;
                }
                break;
            case 'U':
                value = r->microseconds;
                break;
            case 'Y':
                value = run <= 2 ? r->year % 100u : r->year;
                break;
            default:
                break;
        }
        if (text != nullptr) put_text(&out, case_flag, text, width, cut);
        else put_number(&out, value, width, pad);
    }
    // The full length of the text, which may exceed the buffer's size; the caller has to compare
    // the two to notice a cut.
    return out.length;
}

// ---- Scanning ----

const char* ut_dt_skip_blanks(const char* text) {
    if (text == nullptr) return nullptr;
    while (is_blank(*text)) ++text;
    return text;
}

const char* ut_dt_skip_separator(const char* text) {
    if (text == nullptr) return nullptr;
    text = ut_dt_skip_blanks(text);
    // At most one separator character is passed, with the blanks around it. A second one stays for
    // the caller, and so does a letter or digit.
    if (*text != '\0' && !is_word_byte(*text)) text = ut_dt_skip_blanks(text + 1);
    return text;
}

int32_t ut_dt_parse_digits(const char** position, int n) {
    if (position == nullptr || *position == nullptr) return 0;
    // Nine digits is the most that fits an int32_t whatever the digits are.
    if (n > 9) n = 9;
    const char* t = *position;
    int32_t value = 0;
    // Fewer digits than asked for are accepted. With none at all the result is 0 and the position
    // stays where it was.
    for (int k = 0; k < n && is_digit(*t); ++k, ++t) value = value * 10 + (*t - '0');
    *position = t;
    return value;
}

char ut_dt_scan_number(const char** position, ut_dt_number_list* list, int32_t* value) {
    if (position == nullptr || *position == nullptr) return ' ';
    const char* t = *position;
    int64_t v = 0;
    int32_t digits = 0;
    for (; is_digit(*t); ++t) {
        // The value stops growing once it has passed INT32_MAX, so it cannot overflow the 64-bit
        // sum. The remaining digits are still consumed, and the result is held at INT32_MAX.
        if (v <= INT32_MAX) v = v * 10 + (*t - '0');
        if (digits < INT32_MAX) ++digits;
    }
    const int32_t result = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    // Numbers past the sixth are not recorded but are still read and returned through value. The
    // digit count lets a caller tell "05" from "5".
    if (list != nullptr && list->count >= 0 && list->count < 6) {
        list->values[list->count] = result;
        list->digits[list->count] = digits;
        ++list->count;
    }
    if (value != nullptr) *value = result;

    char sep = ' ';
    if (*t == '/' || *t == ':' || *t == '.' || *t == '-') {
        sep = *t;
        t = ut_dt_skip_blanks(t + 1);
    } else {
        t = ut_dt_skip_blanks(t);
        // After blanks any byte that is not part of a word counts as the separator: "12 , 5" gives
        // a comma, while "12 May" gives a blank and leaves the position at the M.
        if (*t != '\0' && !is_word_byte(*t)) {
            sep = *t;
            t = ut_dt_skip_blanks(t + 1);
        }
    }
    *position = t;
    return sep;
}

int ut_dt_classify_token(const char* text, const CollationTable* collation, size_t* length, int* index,
                         const ut_dt_name_sets* sets) {
    size_t dummy_length = 0;
    // Lets the code below store a length without testing for NULL each time.
    if (length == nullptr) length = &dummy_length;
    *length = 0;
    if (text == nullptr) return UT_DT_TOKEN_OTHER;
    const CollationTable* c = collation != nullptr ? collation : ut_dt_default_collation();
    ut_dt_name_sets english;
    sets = sets_or_english(sets, &english);
    const size_t n = strlen(text);
    if (is_digit(text[0])) {
        size_t k = 0;
        while (is_digit(text[k])) ++k;
        *length = k;
        return UT_DT_TOKEN_NUMBER;
    }
    uint8_t which = 0;
    // Months and days have to be tried before the designators, whose one-letter rule accepts any
    // text starting with "a" or "p"; otherwise "April" could be taken for AM.
    if (ut_dt_match_month_name(sets, text, n, length, &which, c)) {
        if (index) *index = which;
        return UT_DT_TOKEN_MONTH;
    }
    if (ut_dt_match_day_name(sets, text, n, length, &which, c)) {
        if (index) *index = which;
        return UT_DT_TOKEN_DAY;
    }
    if (ut_dt_match_am(sets, text, n, length, c)) return UT_DT_TOKEN_AM;
    if (ut_dt_match_pm(sets, text, n, length, c)) return UT_DT_TOKEN_PM;
    size_t i = 0;
    while (i < n) {
        // Steps by whole characters, so a multibyte one is never split. The first character is
        // taken whatever it is, so a comma gives length 1 and a caller moving by the length gets
        // past it.
        size_t step = c->charLength(static_cast<uint8_t>(text[i]));
        if (step > n - i) step = n - i;
        i += step;
        if (step == 1 && (i >= n || !(c->classes[static_cast<uint8_t>(text[i])] & UT_CLASS_LETTER))) break;
    }
    *length = i;
    return UT_DT_TOKEN_OTHER;
}

int ut_dt_day_index(const char* text, const CollationTable* collation, const ut_dt_name_sets* sets) {
    if (text == nullptr) return -1;
    ut_dt_name_sets english;
    sets = sets_or_english(sets, &english);
    uint8_t day = 0;
    // Only the start of the text has to be a day name: "Mon, 5" gives 1 with the English names.
    if (ut_dt_match_day_name(sets, text, strlen(text), nullptr, &day, collation)) return day;
    return -1;
}
