// The engine's argument vector (cs_engine.h). The words are built apart
// instead of as one text to be split again: a database file, key or server
// name goes on as exactly one word, so blanks and quotes in it can neither
// split it nor add options, and the program is started without a shell.
// Only the StartLine candidate and DatabaseSwitches, which are command-line
// texts by nature, are split at blanks (a double-quoted part is one word).
#include <cstring>

#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_request.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_str.h"

namespace {

// Appends a copy of the text's first n bytes; a word past the limit only
// marks the line. False when memory is short.
bool add_word(a_cs_engine_line* line, const char* text, size_t n) {
    if (line->count >= CS_ENGINE_WORDS_MAX) {
        line->too_many = 1;
        return true;
    }
    if (line->count + 1 >= line->capacity) {
        const int capacity = line->capacity == 0 ? 8 : line->capacity * 2;
        auto* words = static_cast<char**>(ut_try_alloc(sizeof(char*) * static_cast<size_t>(capacity)));
        if (words == nullptr) return false;
        for (int i = 0; i < line->count; ++i) words[i] = line->words[i];
        ut_free(line->words);
        line->words = words;
        line->capacity = capacity;
    }
    char* word = static_cast<char*>(ut_try_alloc(n + 1));
    if (word == nullptr) return false;
    memcpy(word, text, n);
    word[n] = '\0';
    line->words[line->count++] = word;
    line->words[line->count] = nullptr;
    return true;
}

bool add_word(a_cs_engine_line* line, const char* text) { return add_word(line, text, strlen(text)); }

// Splits a command-line text into words (blanks separate, a double-quoted
// part is one word without its quotes). False when memory is short.
bool add_split(a_cs_engine_line* line, const char* text) {
    const size_t n = strlen(text);
    char* copy = static_cast<char*>(ut_try_alloc(n + 1));
    if (copy == nullptr) return false;
    memcpy(copy, text, n + 1);
    // One slot more than may be taken shows a text with too many words.
    char* words[CS_ENGINE_WORDS_MAX + 2];
    const int count = ut_split_args(words, CS_ENGINE_WORDS_MAX + 2, copy);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) ok = add_word(line, words[i]);
    if (count > CS_ENGINE_WORDS_MAX) line->too_many = 1;
    ut_free(copy);
    return ok;
}

// "fenro" (else "gorla") followed by a number above 8: an engine that
// understands "-ha".
bool names_current_engine(const char* line) {
    const char* p = strstr(line, "fenro");
    if (p == nullptr) p = strstr(line, "gorla");
    if (p == nullptr) return false;
    return ut_text_to_u32(p + 5, nullptr, 10) > 8;
}

bool yes_or_absent(const char* value) { return value == nullptr || ut_stricmp(value, "YES") == 0; }

}  // namespace

void i_cs_FreeEngineLine(a_cs_engine_line* line) {
    if (line == nullptr) return;
    for (int i = 0; i < line->count; ++i) ut_free(line->words[i]);
    ut_free(line->words);
    *line = a_cs_engine_line{};
}

int i_cs_SwitchesNameDatabase(const char* switches) {
    if (switches == nullptr) return 0;
    const char* p = switches;
    for (;;) {
        while (ut_is_blank(*p)) ++p;
        if (*p != '-') return 0;
        if (p[1] == '\0') return 0;
        if (p[1] == 'n') return 1;
        p += 2;
    }
}

int i_cs_BuildEngineLine(const a_cs_parms* parms, const char* candidate, int whole, int no_ha,
                         const char* server_name, a_cs_engine_line* out, int* dbn_used) {
    *out = a_cs_engine_line{};
    *dbn_used = 0;
    if (candidate == nullptr) candidate = "";

    // The candidate without its first "%d".
    const size_t n = strlen(candidate);
    char* text = static_cast<char*>(ut_try_alloc(n + 1));
    if (text == nullptr) return CS_REQ_NO_MEMORY;
    memcpy(text, candidate, n + 1);
    char* marker = strstr(text, "%d");
    if (marker != nullptr) memmove(marker, marker + 2, strlen(marker + 2) + 1);

    const char* file = cs_given(parms, CS_CONN_DATABASE_FILE);
    bool ok = whole ? (text[0] != '\0' ? add_word(out, text) : true) : add_split(out, text);
    if (ok && no_ha == 0 && file != nullptr && names_current_engine(text)) ok = add_word(out, "-ha");
    if (ok && yes_or_absent(cs_given(parms, CS_CONN_AUTO_STOP))) ok = add_word(out, "-ga");
    if (ok && server_name != nullptr && server_name[0] != '\0' && strstr(text, "-n") == nullptr)
        ok = add_word(out, "-n") && add_word(out, server_name);
    if (ok && file != nullptr) {
        ok = add_word(out, file);
        const char* key = cs_given(parms, CS_CONN_DATABASE_KEY);
        if (ok && key != nullptr) ok = add_word(out, "-ek") && add_word(out, key);
        const char* switches = cs_given(parms, CS_CONN_DATABASE_SWITCHES);
        if (ok && switches != nullptr) ok = add_split(out, switches);
        const char* dbn = cs_given(parms, CS_CONN_DATABASE_NAME);
        if (ok && dbn != nullptr && !i_cs_SwitchesNameDatabase(switches)) {
            ok = add_word(out, "-n") && add_word(out, dbn);
            *dbn_used = 1;
        }
    }
    ut_free(text);
    if (!ok) {
        i_cs_FreeEngineLine(out);
        return CS_REQ_NO_MEMORY;
    }
    return CS_REQ_OK;
}

char* i_cs_EngineLineText(const a_cs_engine_line* line) {
    size_t size = 1;
    for (int i = 0; i < line->count; ++i) size += strlen(line->words[i]) + 3;
    char* text = static_cast<char*>(ut_try_alloc(size));
    if (text == nullptr) return nullptr;
    char* p = text;
    for (int i = 0; i < line->count; ++i) {
        const char* w = line->words[i];
        const size_t n = strlen(w);
        bool quote = n == 0;
        for (size_t k = 0; k < n && !quote; ++k) quote = ut_is_blank(w[k]) || w[k] == '"';
        if (i != 0) *p++ = ' ';
        if (quote) *p++ = '"';
        memcpy(p, w, n);
        p += n;
        if (quote) *p++ = '"';
    }
    *p = '\0';
    return text;
}
