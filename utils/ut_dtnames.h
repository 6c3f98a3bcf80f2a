// Name sets: the day and month names and the AM/PM designators of a language,
// loaded by message id from the message catalogue (ut_msg.h), with the
// built-in English set behind them, and the matching of a word against them
// by a collation's character classes and folded weights (ut_collation.h).
// Pictures (ut_dtpicture.h) and schedules (ut_schedule.h) read and write
// dates with these names.
//
// A name set is 46 text pointers: the long and short day names (Sunday
// first), the long and short month names, each list closed by a NULL entry,
// then the long and short designators. A name a catalogue lacks stays NULL:
// it ends its list for matching, and formatting writes the English name in
// its place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "utils/ut_base.h"

class CollationTable;
class UTMsgCatalog;

constexpr int UT_DT_NAME_COUNT = 46;
constexpr int UT_DT_LONG_DAYS = 0;      // 7 names, NULL at 7
constexpr int UT_DT_SHORT_DAYS = 8;     // 7 names, NULL at 15
constexpr int UT_DT_LONG_MONTHS = 16;   // 12 names, NULL at 28
constexpr int UT_DT_SHORT_MONTHS = 29;  // 12 names, NULL at 41
constexpr int UT_DT_LONG_AM = 42;
constexpr int UT_DT_LONG_PM = 43;
constexpr int UT_DT_SHORT_AM = 44;
constexpr int UT_DT_SHORT_PM = 45;
constexpr int UT_DT_MAX_SETS = 3;

// The built-in English set: read-only, shared by the process.
extern const char* const ut_dt_english_names[UT_DT_NAME_COUNT];

// The name sets in the order they are searched; a caller may pass a list of
// its own.
struct ut_dt_name_sets {
    int32_t count = 0;
    const char* const* sets[UT_DT_MAX_SETS] = {};
};

// The message ids of a set's names, in entry order (lists closed by 0).
extern const int32_t ut_dt_name_ids[UT_DT_NAME_COUNT];

class UTDateNames : public c_utils_base {
public:
    // The loaded set empty, searched first; the English set second.
    explicit UTDateNames(const CollationTable* collation);
    ~UTDateNames();
    UTDateNames(const UTDateNames&) = delete;
    UTDateNames& operator=(const UTDateNames&) = delete;

    // No sets, longest 0; the loaded set is left as it is.
    void initEmpty(const CollationTable* collation);
    // The first min(count, 3) sets, in order.
    void setNameSets(int count, const char* const* const* sets);
    // The loaded set from the catalogue, replacing what it held.
    void load(UTMsgCatalog* catalog);
    // Frees the loaded names.
    void release();
    // For objects set up with initEmpty: forgets the loaded set without
    // freeing it, and deletes the object when bit 0 of flag is set.
    void deleteEmpty(int flag);
    void computeLongest();

    const CollationTable* collation;  // not owned; NULL: plain ASCII
    int32_t flag = 1;
    int32_t year_pivot = 50;
    int32_t longest = 0;
    ut_dt_name_sets name_sets;
    char* loaded[UT_DT_NAME_COUNT] = {};
};

// Fills a set from the catalogue: one heap copy per id, NULL where the
// catalogue's own language has no text (a text that only the English
// fallback file holds is the built-in English name, which the English set
// gives without the fallback's language prefix). The set's old names are
// freed first.
void ut_dt_names_load_set(char** set, UTMsgCatalog* catalog);
void ut_dt_names_free_set(char** set);
// A heap copy of the id's text (as ut_msg_get_text gives it), NULL when the
// catalogue has none.
char* ut_msg_dup_text(UTMsgCatalog* catalog, int32_t id);
// One copy or NULL per id of a 0-ended list, then a NULL entry; the array.
char** ut_msg_dup_list(UTMsgCatalog* catalog, char** out, const int32_t* ids);

// The entry of a set, or the English one where the set has none.
const char* ut_dt_name_or_english(const char* const* set, int index);

// The plain ASCII case-blind collation used where none is given.
const CollationTable* ut_dt_default_collation();

// Matching. Texts are bounded by their length and need no terminator.
// The bytes of the text that match the start of the name, character by
// character (lead bytes by folded weight, trailing bytes exactly).
size_t ut_dt_match_prefix(const char* text, size_t text_length, const char* name, size_t name_length,
                          const CollationTable* collation);
// 1 with the first name of the NULL-ended list that the text abbreviates by
// at least two bytes, ending there or before a non-letter.
int ut_dt_match_name_list(const char* const* names, const char* text, size_t text_length, size_t* matched,
                          int* index, const CollationTable* collation);
int ut_dt_match_month_name(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                           uint8_t* month, const CollationTable* collation);
int ut_dt_match_day_name(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                         uint8_t* day, const CollationTable* collation);
// Short then long designator of each set; with no set matching, a text that
// begins with "a" (for PM "p"), either case, matches one byte.
int ut_dt_match_am(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                   const CollationTable* collation);
int ut_dt_match_pm(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                   const CollationTable* collation);
