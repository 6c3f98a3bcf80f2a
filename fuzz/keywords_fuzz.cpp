// Fuzz target for the keyword parsers: the first byte picks the kind of text
// (connection, data source, synchronisation, application information, TLS,
// message options) and whether unlisted keywords pass; the rest is the text.
// Every kind also goes through START= extraction, the positional form and
// the Encryption check. Nothing may crash or read past a buffer, the message
// buffer stays terminated within its 256 bytes, and a set that parsed writes
// back into text that parses to the same set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"

#include "fuzz/fuzz_entry.h"

namespace keywords_fuzz {

namespace {

void check_message(const a_cs_parms& p) {
    if (p.values == nullptr) return;
    if (memchr(p.values[p.count], '\0', CS_PARMS_MESSAGE_SIZE) == nullptr) abort();
}

bool same(const a_cs_parms& a, const a_cs_parms& b) {
    if (a.count != b.count) return false;
    for (uint16_t i = 0; i < a.count; ++i) {
        if ((a.values[i] == nullptr) != (b.values[i] == nullptr)) return false;
        if (a.values[i] != nullptr && strcmp(a.values[i], b.values[i]) != 0) return false;
    }
    return true;
}

}  // namespace

ZRV_FUZZ_ENTRY(keywords)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int kind = data[0] % 7;
    const int allow = (data[0] >> 3) & 1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();

    a_cs_parms p{};
    int code = i_cs_ParseParmsOfKind(text.c_str(), &p, kind, allow);
    check_message(p);
    if (code == 0 && p.values != nullptr && !(p.flags & CS_PARMS_POSITIONAL) && kind != CS_KIND_SYNC) {
        // Written back and read again, the set is the same.
        char* built = i_cs_BuildParmText(&p, kind, 0, ";");
        if (built == nullptr) abort();
        a_cs_parms q{};
        int again = i_cs_ParseParmsOfKind(built, &q, kind, 0);
        if (again != 0 || !same(p, q)) abort();
        i_cs_FreeParms(&q);
        ut_free(built);
    }
    i_cs_FreeParms(&p);

    a_cs_parms s{};
    if (i_cs_AllocParms(&s, CS_CONN_ROWS)) {
        (void)i_cs_ParseStartLine(text.c_str(), &s, i_cs_ConnKeywords, allow);
        check_message(s);
        i_cs_FreeParms(&s);
    }
    a_cs_parms t{};
    if (i_cs_AllocParms(&t, CS_TLS_ROWS)) {
        (void)i_cs_ParsePositional(text.c_str(), &t);
        check_message(t);
        i_cs_FreeParms(&t);
    }
    char* enc = nullptr;
    if (i_cs_CheckEncryption(text.c_str(), &enc) == 0 && enc != nullptr) {
        char* again = nullptr;
        if (i_cs_CheckEncryption(enc, &again) != 0 || again == nullptr || strcmp(again, enc) != 0) abort();
        ut_free(again);
    }
    ut_free(enc);
    (void)i_cs_FindStartLineEnd(text.c_str());
    return 0;
}

}  // namespace keywords_fuzz
