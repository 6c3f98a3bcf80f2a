// Fuzz target for the connection string a reload script's CONNECT statement
// asks for (the script's text, and the rebuild's target string). Input: the
// target's connection string, a NUL, then the connection string the
// statement gives, and optionally a NUL and a byte that picks the charset
// the script is written in (none, cp932, cp936, big5hk, windows-1252). The
// statement is made by the script's literal rule (apostrophes and
// backslashes doubled, a character of the charset copied whole) and also
// taken as it stands. A result is made exactly when both
// strings parse; it parses back, with the statement's user and passwords,
// Charset the script's (NONE when it names none) and every other item of
// the target's as the target's own string written and read back holds it.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_entry.h"
#include "fuzz/tool_fuzz.h"
#include "tamso9.h"
#include "utils/ut_charlen.h"
#include "utils/ut_connstr.h"
#include "utils/ut_str.h"
#include "vostras/unload/reload_execute.h"
#include "vostras/unload/reload_script_scan.h"

namespace reload_connect_fuzz {

using tool_fuzz::fail;

namespace {

struct Parsed {
    a_db_string_parms parms{};
    bool ok = false;
    explicit Parsed(const char* text) {
        ok = db_parse_string_parms_ex(text, &parms) == CS_PARSE_OK && parms.values != nullptr &&
             parms.count >= CS_CONN_ROWS;
    }
    ~Parsed() { db_free_string_parms(&parms); }
    std::string value(uint16_t row) const {
        return parms.values[row] != nullptr ? std::string(parms.values[row]) : std::string("\x01none");
    }
};

bool given(const std::string& v) { return v != "\x01none" && !v.empty(); }

}  // namespace

ZRV_FUZZ_ENTRY(reload_connect)(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    if (nul == std::string::npos) return 0;
    const std::string target = input.substr(0, nul);
    std::string asked = input.substr(nul + 1);
    const size_t second = asked.find('\0');
    static const char* const kCharsets[] = {"", "cp932", "cp936", "big5hk", "windows-1252"};
    const char* charset =
        second == std::string::npos || second + 1 >= asked.size()
            ? ""
            : kCharsets[static_cast<unsigned char>(asked[second + 1]) % (sizeof kCharsets / sizeof kCharsets[0])];
    asked = asked.substr(0, second);
    unsetenv("SQLCONNECT");
    UnloadContext context{};
    context.reloadConnectionString = target.c_str();
    ut_str_copy(context.scriptCharset, sizeof context.scriptCharset, charset, nullptr, nullptr);
    CharLengths lengths;
    CharLengthsForLabel(&lengths, context.scriptCharset);

    // Whatever the statement holds, never more than a result or none.
    char* raw = ConnectStatementToConnString(&context, asked.c_str());
    if (raw != nullptr) i_cs_FreeConnString(raw);

    std::string statement = "CONNECT USING '";
    for (size_t i = 0; i < asked.size();) {
        const size_t n = reload_script::CharacterAt(asked.data(), i, asked.size(), &lengths);
        if (n == 1 && (asked[i] == '\'' || asked[i] == '\\')) statement += asked[i];
        statement.append(asked, i, n);
        i += n;
    }
    statement += "'";
    char* built = ConnectStatementToConnString(&context, statement.c_str());
    const Parsed t(target.c_str()), a(asked.c_str());
    if ((built != nullptr) != (t.ok && a.ok)) {
        // Short memory is the only other way to none.
        if (built != nullptr) fail();
        return 0;
    }
    if (built == nullptr) return 0;
    const Parsed b(built);
    i_cs_FreeConnString(built);
    if (!b.ok) fail();
    // The target's other items as its own string, written and read back,
    // holds them (the parser caps some values, such as a server's name).
    const a_cs_parms view{t.parms.count, t.parms.values, t.parms.flags};
    char* own = i_cs_BuildConnString(&view);
    if (own == nullptr) return 0;
    const Parsed tb(own);
    i_cs_FreeConnString(own);
    for (uint16_t row = 0; row < CS_CONN_ROWS; ++row) {
        const std::string got = b.value(row);
        std::string want;
        if (row == CS_CONN_USERID || row == CS_CONN_PASSWORD || row == CS_CONN_ENCRYPTED_PASSWORD)
            want = a.value(row);
        else if (row == CS_CONN_CHARSET)
            want = context.scriptCharset[0] != '\0' ? context.scriptCharset : "NONE";
        else
            want = tb.value(row);
        if (given(got) != given(want) || (given(got) && got != want)) fail();
    }
    return 0;
}

}  // namespace reload_connect_fuzz
