// Fuzz target for the engine's argument vector built from a connection
// string: the first byte picks the no-"-ha" flag (bit 0), whether the
// candidate is the program name (bit 1) and whether a server name goes on
// (bit 2); the rest is the connection string.
// - The vector never holds more words than the limit and ends with NULL.
// - The database file, the key and the server name, when they go on, are
//   each exactly one word, whatever they hold.
// - Its text can always be made.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_engine.h"
#include "cmdseq/cs_request.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"

#include "fuzz/fuzz_entry.h"

namespace cs_startline_fuzz {

namespace {

bool has_word(const a_cs_engine_line& line, const char* word) {
    for (int i = 0; i < line.count; ++i)
        if (strcmp(line.words[i], word) == 0) return true;
    return false;
}

}  // namespace

ZRV_FUZZ_ENTRY(cs_startline)(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (text.find('\0') != std::string::npos) return 0;
    a_cs_parms parms{};
    if (i_cs_ParseParmsOfKind(text.c_str(), &parms, CS_KIND_CONNECTION, 0) != CS_PARSE_OK) {
        i_cs_FreeParms(&parms);
        return 0;
    }
    const char* start = cs_given(&parms, CS_CONN_START_LINE);
    const bool program = (flags & 2) != 0 || start == nullptr;
    const char* candidate = program ? CS_ENGINE_PROGRAM : start;
    const char* server = (flags & 4) != 0 ? cs_given(&parms, CS_CONN_SERVER_NAME) : nullptr;
    a_cs_engine_line line;
    int dbn_used = 0;
    if (i_cs_BuildEngineLine(&parms, candidate, program ? 1 : 0, flags & 1, server, &line, &dbn_used) != CS_REQ_OK)
        abort();
    if (line.count > CS_ENGINE_WORDS_MAX || line.words == nullptr || line.words[line.count] != nullptr) abort();
    if (!line.too_many) {
        const char* file = cs_given(&parms, CS_CONN_DATABASE_FILE);
        const char* key = cs_given(&parms, CS_CONN_DATABASE_KEY);
        if (file != nullptr && !has_word(line, file)) abort();
        if (file != nullptr && key != nullptr && !has_word(line, key)) abort();
        if (server != nullptr && strstr(candidate, "-n") == nullptr && !has_word(line, server)) abort();
        if (dbn_used && !has_word(line, cs_given(&parms, CS_CONN_DATABASE_NAME))) abort();
    }
    (void)i_cs_SwitchesNameDatabase(cs_given(&parms, CS_CONN_DATABASE_SWITCHES));
    char* rendered = i_cs_EngineLineText(&line);
    if (rendered == nullptr) abort();
    ut_free(rendered);
    i_cs_FreeEngineLine(&line);
    i_cs_FreeParms(&parms);
    return 0;
}

}  // namespace cs_startline_fuzz
