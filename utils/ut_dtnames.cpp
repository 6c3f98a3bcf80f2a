// Name sets, their loading by message id and matching (see ut_dtnames.h).
#include "utils/ut_dtnames.h"

#include <cstring>
#include <initializer_list>

#include "utils/ut_alloc.h"
#include "utils/ut_charset.h"
#include "utils/ut_collation.h"
#include "utils/ut_in_place.h"
#include "utils/ut_msg.h"
#include "utils/ut_str.h"

// Keeps the built-in English date names and the message ids of their translations, copies a
// language's names from a message catalogue, and matches the start of a bounded text against them.
// A UTDateNames object puts its own loaded names ahead of the English ones in name_sets, and the
// month, day and AM/PM matchers walk such a list in order, so the first set that matches decides.
// Month and day matching comes down to match_list, which compares with ut_dt_match_prefix under a
// collation; the designators add a one-letter rule of their own. The English table, the id table
// and the loaded array share one index layout and must stay aligned entry by entry.
const char* const ut_dt_english_names[UT_DT_NAME_COUNT] = {
    "Sunday",  "Monday",   "Tuesday", "Wednesday", "Thursday", "Friday",   "Saturday", nullptr,
    "Sun",     "Mon",      "Tue",     "Wed",       "Thu",      "Fri",      "Sat",      nullptr,
    "January", "February", "March",   "April",     "May",      "June",     "July",     "August",
    "September", "October", "November", "December", nullptr,
    "Jan",     "Feb",      "Mar",     "Apr",       "May",      "Jun",      "Jul",      "Aug",
    "Sep",     "Oct",      "Nov",     "Dec",       nullptr,
    "am",      "pm",       "am",      "pm",
};

// An id of 0 stands exactly where the English table has a closing NULL. Loading and measuring skip
// those slots, so the lists in a loaded set stay closed.
const int32_t ut_dt_name_ids[UT_DT_NAME_COUNT] = {
    6638,  6628,  6642,  6644,  6640,  6616,  6634,  0,                                   //
    6637,  6627,  6641,  6643,  6639,  6615,  6633,  0,                                   //
    6618,  6614,  6624,  6608,  6626,  6622,  6620,  6610,  6636,  6632,  6630,  6612, 0,  //
    6617,  6613,  6623,  6607,  6625,  6621,  6619,  6609,  6635,  6631,  6629,  6611, 0,  //
    14865, 14866, 6605,  6606,
};

namespace {

// A slice of a set: the index of its first name and how many names it has, the closing NULL not
// counted.
struct NameList {
    int first;
    int count;
};
constexpr NameList kLongDays{UT_DT_LONG_DAYS, 7};
constexpr NameList kShortDays{UT_DT_SHORT_DAYS, 7};
constexpr NameList kLongMonths{UT_DT_LONG_MONTHS, 12};
constexpr NameList kShortMonths{UT_DT_SHORT_MONTHS, 12};

bool is_name_slot(int i) { return ut_dt_name_ids[i] != 0; }

const CollationTable* coll_or_default(const CollationTable* c) { return c != nullptr ? c : ut_dt_default_collation(); }

// Matches a list of at most max names; a NULL entry ends it early.
int match_list(const char* const* names, int max, const char* text, size_t length, size_t* matched, int* index,
               const CollationTable* c) {
    // The bound is tested before the entry is read, so a caller can limit the search to one slot
    // that has no closing NULL behind it.
    for (int k = 0; k < max && names[k] != nullptr; ++k) {
        const size_t n = ut_dt_match_prefix(text, length, names[k], strlen(names[k]), c);
        // One byte is too little to tell names apart. From two on the first entry in list order
        // wins: "Ma" gives March, index 2, although May fits as well.
        if (n < 2) continue;
        // The word must end where the match ends. "Mon5" matches Monday with 3 bytes, but "Mone"
        // does not, because a letter follows the 3 matching bytes.
        if (n < length && (c->classes[static_cast<uint8_t>(text[n])] & UT_CLASS_LETTER)) continue;
        if (matched) *matched = n;
        if (index) *index = k;
        return 1;
    }
    return 0;
}

// Each set is searched completely, long names before short ones, before the next set is tried. The
// index handed out is relative to the list and counts from 0, so January and Sunday both give 0
// whichever list matched.
int match_in_sets(const ut_dt_name_sets* sets, NameList long_list, NameList short_list, const char* text,
                  size_t length, size_t* matched, uint8_t* out, const CollationTable* collation) {
    if (sets == nullptr || text == nullptr) return 0;
    const CollationTable* c = coll_or_default(collation);
    // The count is a plain field that a caller can fill in, so it is capped to the array's size
    // before it is used as a bound.
    const int count = sets->count < UT_DT_MAX_SETS ? sets->count : UT_DT_MAX_SETS;
    for (int s = 0; s < count; ++s) {
        const char* const* set = sets->sets[s];
        if (set == nullptr) continue;
        for (const NameList list : {long_list, short_list}) {
            int index = 0;
            if (match_list(set + list.first, list.count, text, length, matched, &index, c)) {
                if (out) *out = static_cast<uint8_t>(index);
                return 1;
            }
        }
    }
    return 0;
}

// Unlike the month and day search, a missing list of sets is no failure here: the count becomes 0
// and the single-letter rule at the end still applies.
int match_designator(const ut_dt_name_sets* sets, int short_index, int long_index, char letter, const char* text,
                     size_t length, size_t* matched, const CollationTable* collation) {
    if (text == nullptr) return 0;
    const CollationTable* c = coll_or_default(collation);
    const int count = sets == nullptr ? 0 : (sets->count < UT_DT_MAX_SETS ? sets->count : UT_DT_MAX_SETS);
    for (int s = 0; s < count; ++s) {
        const char* const* set = sets->sets[s];
        if (set == nullptr || set[short_index] == nullptr) continue;
        // The limit of 1 keeps the search on this slot. The AM and PM entries are neighbours, so a
        // longer search for AM would run on into PM.
        if (match_list(set + short_index, 1, text, length, matched, nullptr, c)) return 1;
        if (set[long_index] != nullptr && match_list(set + long_index, 1, text, length, matched, nullptr, c))
            return 1;
    }
    // A lone letter gets this far because match_list wants two bytes. What follows the letter is
    // not looked at: "a.m." matches with length 1. Subtracting 32 gives the ASCII capital.
    if (length > 0 && (text[0] == letter || text[0] == letter - 32)) {
        if (matched) *matched = 1;
        return 1;
    }
    return 0;
}

// Whether the catalogue's first file that holds the id is one of its own
// language: the same search order as the lookup itself.
bool own_language_text(UTMsgCatalog* catalog, int32_t id) {
    const bool wide = catalog->text_charset == UT_CHARSET_UTF16;
    char narrow[UT_MSG_TEXT_SIZE];
    uint16_t units[UT_MSG_TEXT_SIZE];
    for (int i = 0; i < catalog->file_count && i < UT_MSG_MAX_FILES; ++i) {
        UTResFile* f = catalog->files[i];
        if (f == nullptr) continue;
        // The text itself is thrown away; only whether the file has one counts. The buffer has to
        // suit the catalogue's character set, since wide files deliver 16-bit units.
        const size_t n = wide ? f->getWideString(id, units, UT_MSG_TEXT_SIZE) : f->getString(id, narrow, sizeof narrow);
        // The first file with a text settles the answer, even if a later file in the catalogue's
        // language has one too, because the lookup would take that first text.
        if (n != 0) return f->languageRow() == catalog->language;
    }
    return false;
}

}  // namespace

// Never destroyed: dates may still be formatted while a library unloads,
// after exit() has run the C++ destructors.
const CollationTable* ut_dt_default_collation() {
    // The initializer runs once, on the first call, and the language makes concurrent first calls
    // wait until the table is built.
    static const CollationTable* const table = [] {
        static UTInPlace<CollationTable> t{std::in_place};
        t->buildDefault(0);
        return &*t;
    }();
    return table;
}

const char* ut_dt_name_or_english(const char* const* set, int index) {
    if (index < 0 || index >= UT_DT_NAME_COUNT) return nullptr;
    // An empty name counts as missing, like NULL. The closing slots have no English name either,
    // so index 7 can still give NULL.
    if (set != nullptr && set[index] != nullptr && set[index][0] != '\0') return set[index];
    return ut_dt_english_names[index];
}

// ---- UTDateNames ----

UTDateNames::UTDateNames(const CollationTable* c) : collation(c) {
    name_sets.count = 2;
    // This points into the object itself, so names loaded later are found without registering the
    // set again. With nothing loaded yet, longest starts at 9, the length of "Wednesday" and
    // "September".
    name_sets.sets[0] = loaded;
    name_sets.sets[1] = ut_dt_english_names;
    computeLongest();
}

UTDateNames::~UTDateNames() { ut_dt_names_free_set(loaded); }

// The loaded names are not registered as a set here, so longest stays 0 after a load until
// setNameSets supplies some sets.
void UTDateNames::initEmpty(const CollationTable* c) {
    collation = c;
    flag = 1;
    year_pivot = 50;
    longest = 0;
    name_sets = ut_dt_name_sets{};
}

// Only the pointers are kept, so the sets must outlive their use here. A negative count or a NULL
// array leaves no sets, and unused places are set to NULL.
void UTDateNames::setNameSets(int count, const char* const* const* sets) {
    if (count < 0 || sets == nullptr) count = 0;
    name_sets.count = count < UT_DT_MAX_SETS ? count : UT_DT_MAX_SETS;
    for (int i = 0; i < UT_DT_MAX_SETS; ++i) name_sets.sets[i] = i < name_sets.count ? sets[i] : nullptr;
    computeLongest();
}

void UTDateNames::load(UTMsgCatalog* catalog) {
    ut_dt_names_load_set(loaded, catalog);
    computeLongest();
}

void UTDateNames::release() { ut_dt_names_free_set(loaded); }

void UTDateNames::deleteEmpty(int delete_flag) {
    // Clearing the pointers first leaves the destructor no names to free when the object is
    // deleted below.
    for (char*& n : loaded) n = nullptr;
    if (delete_flag & 1) delete this;
}

void UTDateNames::computeLongest() {
    size_t best = 0;
    const int count = name_sets.count < UT_DT_MAX_SETS ? name_sets.count : UT_DT_MAX_SETS;
    for (int s = 0; s < count; ++s) {
        const char* const* set = name_sets.sets[s];
        if (set == nullptr) continue;
        for (int i = 0; i < UT_DT_NAME_COUNT; ++i) {
            // A missing name is passed over and does not end the list here, as it would in
            // matching. Lengths are in bytes, not characters.
            if (!is_name_slot(i) || set[i] == nullptr) continue;
            const size_t n = strlen(set[i]);
            if (n > best) best = n;
        }
    }
    longest = static_cast<int32_t>(best);
}

// ---- Loading ----

void ut_dt_names_load_set(char** set, UTMsgCatalog* catalog) {
    if (set == nullptr) return;
    // Freeing comes before the catalogue check, so loading from NULL leaves an empty set rather
    // than the old names.
    ut_dt_names_free_set(set);
    if (catalog == nullptr) return;
    for (int i = 0; i < UT_DT_NAME_COUNT; ++i) {
        if (!is_name_slot(i)) continue;
        const int32_t id = ut_dt_name_ids[i];
        if (!own_language_text(catalog, id)) continue;
        set[i] = ut_msg_dup_text(catalog, id);
    }
}

void ut_dt_names_free_set(char** set) {
    if (set == nullptr) return;
    for (int i = 0; i < UT_DT_NAME_COUNT; ++i) {
        ut_free(set[i]);
        // The cleared slot lets the set be freed or loaded again without releasing the same name
        // twice.
        set[i] = nullptr;
    }
}

char* ut_msg_dup_text(UTMsgCatalog* catalog, int32_t id) {
    if (catalog == nullptr) return nullptr;
    char text[UT_MSG_TEXT_SIZE];
    if (ut_msg_get_text(catalog, id, text, sizeof text) == 0) return nullptr;
    return ut_strdup(text);
}

// The array needs one place more than there are ids, for the closing NULL. An id without text
// leaves a NULL in the middle, which would end the list early for a matcher.
char** ut_msg_dup_list(UTMsgCatalog* catalog, char** out, const int32_t* ids) {
    if (out == nullptr) return nullptr;
    size_t i = 0;
    for (; ids != nullptr && ids[i] != 0; ++i) out[i] = ut_msg_dup_text(catalog, ids[i]);
    out[i] = nullptr;
    return out;
}

// ---- Matching ----

size_t ut_dt_match_prefix(const char* text, size_t text_length, const char* name, size_t name_length,
                          const CollationTable* collation) {
    if (text == nullptr || name == nullptr) return 0;
    const CollationTable* c = coll_or_default(collation);
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    const auto* n = reinterpret_cast<const uint8_t*>(name);
    size_t i = 0, j = 0;
    while (i < text_length && j < name_length) {
        if (c->folded[t[i]] != c->folded[n[j]]) break;
        // A character cut short by either end has fewer bytes than the other.
        size_t ta = c->charLength(t[i]), tb = c->charLength(n[j]);
        if (ta > text_length - i) ta = text_length - i;
        if (tb > name_length - j) tb = name_length - j;
        // Unequal lengths mean one side was cut inside a character, which is then not counted.
        // Since both sides advance by the same amount, the result holds for text and name alike.
        if (ta != tb || memcmp(t + i + 1, n + j + 1, ta - 1) != 0) break;
        i += ta;
        j += tb;
    }
    return i;
}

int ut_dt_match_name_list(const char* const* names, const char* text, size_t text_length, size_t* matched,
                          int* index, const CollationTable* collation) {
    if (names == nullptr || text == nullptr) return 0;
    // Nothing but the closing NULL ends this search, so the list must have one.
    return match_list(names, INT32_MAX, text, text_length, matched, index, coll_or_default(collation));
}

int ut_dt_match_month_name(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                           uint8_t* month, const CollationTable* collation) {
    return match_in_sets(sets, kLongMonths, kShortMonths, text, length, matched, month, collation);
}

int ut_dt_match_day_name(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                         uint8_t* day, const CollationTable* collation) {
    return match_in_sets(sets, kLongDays, kShortDays, text, length, matched, day, collation);
}

int ut_dt_match_am(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                   const CollationTable* collation) {
    return match_designator(sets, UT_DT_SHORT_AM, UT_DT_LONG_AM, 'a', text, length, matched, collation);
}

int ut_dt_match_pm(const ut_dt_name_sets* sets, const char* text, size_t length, size_t* matched,
                   const CollationTable* collation) {
    return match_designator(sets, UT_DT_SHORT_PM, UT_DT_LONG_PM, 'p', text, length, matched, collation);
}
