// The extended-state text (sync_ext_state.h). Pairs are found by walking the
// separators; a pair without '=' is no pair of any key.
#include "vostras/sync/sync_ext_state.h"

#include <cstdio>
#include <cstring>

#include "utils/ut_alloc.h"

namespace {

// Indexed by SyncStateKey, so the order here has to follow the enum's numbers. The texts are what
// stored rows hold: with a changed key, a pair saved by an earlier run would no longer be found.
const char* const kKeys[] = {"df", "di"};

// Null for a number outside the table; the getters, setters and RemoveStateKey turn that into
// their 0.
const char* key_name(int key) {
    return key >= 0 && key < static_cast<int>(sizeof kKeys / sizeof kKeys[0]) ? kKeys[key] : nullptr;
}

// The pair of the key: its start and end in the text, and where its value
// starts. False when there is none.
bool find_pair(const ExtendedState* state, const char* key, size_t* begin, size_t* end, size_t* value) {
    const size_t key_length = strlen(key);
    size_t at = 0;
    // The equal case lets an empty text, or the empty piece after a trailing ';', through for one
    // pass that finds no separator and breaks.
    while (at <= state->length) {
        const char* start = state->text + at;
        const char* sep = static_cast<const char*>(memchr(start, ';', state->length - at));
        const size_t pair_end = sep != nullptr ? static_cast<size_t>(sep - state->text) : state->length;
        // The search stops at the pair's end, so a piece without '=' cannot borrow one from its
        // neighbour. The first '=' splits the pair; later ones belong to the value.
        const char* eq = static_cast<const char*>(memchr(start, '=', pair_end - at));
        if (eq != nullptr && static_cast<size_t>(eq - start) == key_length && memcmp(start, key, key_length) == 0) {
            *begin = at;
            *end = pair_end;
            *value = static_cast<size_t>(eq - state->text) + 1;
            // The first match wins, so a second pair of the same key further on stays hidden until
            // this one is removed.
            return true;
        }
        if (sep == nullptr) break;
        at = pair_end + 1;
    }
    return false;
}

int append_pair(ExtendedState* state, const char* key, const char* value) {
    const size_t separator = state->length > 0 ? 1 : 0;
    const size_t added = separator + strlen(key) + 1 + strlen(value);
    // With "df=a" loaded (length 4), adding di as "1F" takes 1+2+1+2 = 6 bytes, and 4+6+1 = 11
    // fits. A loaded text may already be past the limit; then appends fail until enough is
    // removed.
    if (state->length + added + 1 > SYNC_EXT_STATE_SET_LIMIT) return 0;
    snprintf(state->text + state->length, SYNC_EXT_STATE_CAPACITY - state->length, "%s%s=%s", separator ? ";" : "",
             key, value);
    state->length += static_cast<uint32_t>(added);
    return 1;
}

}  // namespace

void LoadExtendedState(ExtendedState* state, const char* text) {
    size_t n = text != nullptr ? strnlen(text, SYNC_EXT_STATE_CAPACITY - 1) : 0;
    if (n > 0) memcpy(state->text, text, n);
    state->text[n] = '\0';
    state->length = static_cast<uint32_t>(n);
}

const char* ExtendedStateText(const ExtendedState* state) { return state->text; }

int GetStateInt(const ExtendedState* state, int key, uint32_t* value) {
    const char* name = key_name(key);
    size_t begin = 0, end = 0, at = 0;
    if (name == nullptr || !find_pair(state, name, &begin, &end, &at)) return 0;
    const size_t digits = end - at;
    // More digits than 32 bits hold is no number either.
    if (digits == 0 || digits > 8) return 0;
    uint32_t v = 0;
    for (size_t i = at; i < end; ++i) {
        const char c = state->text[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
        else return 0;
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1<<4|15 = 31. Eight
        // digits just fill the 32 bits.
        v = v << 4 | d;
    }
    *value = v;
    return 1;
}

// A failed allocation also gives 0, the same as a missing or empty value, and *copy is then left
// untouched.
int GetStateText(const ExtendedState* state, int key, char** copy) {
    const char* name = key_name(key);
    size_t begin = 0, end = 0, at = 0;
    if (name == nullptr || !find_pair(state, name, &begin, &end, &at) || end == at) return 0;
    char* out = static_cast<char*>(ut_try_alloc(end - at + 1));
    if (out == nullptr) return 0;
    memcpy(out, state->text + at, end - at);
    out[end - at] = '\0';
    *copy = out;
    return 1;
}

int SetStateInt(ExtendedState* state, int key, uint32_t value) {
    const char* name = key_name(key);
    if (name == nullptr) return 0;
    char digits[16];
    // At most eight digits without a prefix, which is the form GetStateInt accepts.
    snprintf(digits, sizeof digits, "%X", value);
    return append_pair(state, name, digits);
}

// The value goes in unescaped, so a ';' inside it would end the pair when read back.
int SetStateText(ExtendedState* state, int key, const char* value) {
    const char* name = key_name(key);
    if (name == nullptr || value == nullptr) return 0;
    return append_pair(state, name, value);
}

int RemoveStateKey(ExtendedState* state, int key) {
    const char* name = key_name(key);
    size_t begin = 0, end = 0, at = 0;
    if (name == nullptr || !find_pair(state, name, &begin, &end, &at)) return 0;
    // The separator after the pair goes with it; the last pair takes the one
    // before it instead.
    if (end < state->length) ++end;
    else if (begin > 0) --begin;
    // The extra byte carries the terminator along. Removing df from "df=a;di=1F" has begin 0 and
    // end 5, moves six bytes and leaves length 5.
    memmove(state->text + begin, state->text + end, state->length - end + 1);
    state->length -= static_cast<uint32_t>(end - begin);
    return 1;
}
