// The validators of keyword values: the yes/no words, the comm buffer size,
// numbers, and the check of Encryption values (a link list of known names).
// A keyword table names a row's validator; the parser calls it before it
// stores a value, and stores what it returns.
#include "utils/ut_keywords.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "utils/ut_alloc.h"
#include "utils/ut_linklist.h"
#include "utils/ut_str.h"

int i_cs_YesNoWord(const char* text, size_t len) {
    if (text == nullptr) return -1;
    auto is = [&](const char* word) { return strlen(word) == len && strncasecmp(text, word, len) == 0; };
    for (const char* yes : {"yes", "on", "1", "true"})
        if (is(yes)) return 1;
    for (const char* no : {"no", "off", "0", "false"})
        if (is(no)) return 0;
    return -1;
}

const char* i_cs_YesNoValue(const char* value) {
    if (value == nullptr) return nullptr;
    const int word = i_cs_YesNoWord(value, strlen(value));
    return word == 1 ? "YES" : word == 0 ? "NO" : nullptr;
}

const char* i_cs_CheckCommBufferSize(const char* value) {
    if (value == nullptr) return nullptr;
    unsigned long n = strtoul(value, nullptr, 10);
    return n >= 300 && n <= 16000 ? value : nullptr;
}

const char* i_cs_CheckNumber(const char* value) {
    if (value == nullptr) return nullptr;
    const char* p = value;
    while (ut_is_blank(*p)) ++p;
    // The value is stored as given, blanks and all; its readers skip them.
    return *p >= '0' && *p <= '9' ? value : nullptr;
}

int i_cs_CheckEncryption(const char* value, char** normalised) {
    if (normalised != nullptr) *normalised = nullptr;
    if (value == nullptr || value[0] == '\0') return CS_PARSE_OK;
    static const char* const kNames[] = {"none", "simple", "ecc_tls", "ecc", "rsa_tls", "rsa_tls_fips", "all"};
    c_utils_link list;
    int code = i_cs_ParseLinkList(value, &list);
    for (auto* e = i_cs_LinkListFirst(&list); code == CS_PARSE_OK && e != nullptr; e = i_cs_LinkListNext(&list, e)) {
        bool known = false;
        for (const char* n : kNames) known = known || strcasecmp(e->name, n) == 0;
        if (known) continue;
        const char* yn = i_cs_YesNoValue(e->name);
        if (yn == nullptr) {
            code = CS_PARSE_BAD_VALUE;
            break;
        }
        char* replacement = ut_strdup(yn[0] == 'Y' ? "simple" : "none");
        ut_free(e->name);
        e->name = replacement;
    }
    if (code == CS_PARSE_OK && normalised != nullptr) *normalised = i_cs_BuildLinkList(&list);
    i_cs_FreeLinkList(&list);
    return code;
}
