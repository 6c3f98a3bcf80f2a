// Fuzz target for the connection texts of the connect step: the first byte
// picks the verify-server-name flag; the rest is a connection string, in
// which each "$" becomes a token of its own (a DEL byte and a letter; DEL
// bytes of the input are dropped first, so each token stands once).
// - Masking never crashes, and no token that a parse stores inside a secret
//   (password, encrypted password, database key, a certificate password in
//   an option block; tests/support/conn_secrets.h) is left in the masked
//   text, whatever quotes, blocks, START= lines or faults surround it.
// - What parses parses the same after masking, except that every password,
//   encrypted password and database key reads "********" (checked where no
//   START= line can move items around and no certificate password is
//   hidden).
// - The connect request's text, read back as the server reads it, gives
//   every value whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdseq/cs_connparms.h"
#include "fuzz/fuzz_entry.h"
#include "tests/support/conn_secrets.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_str.h"

namespace conntext_fuzz {

namespace {

bool same(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

// The text with each "$" replaced by a token of its own.
std::string with_tokens(const std::string& input) {
    std::string out;
    char letter = 'A';
    for (char c : input) {
        if (c == '\x7f') continue;
        if (c == '$' && letter <= 'Z') {
            out += '\x7f';
            out += letter++;
        } else {
            out += c;
        }
    }
    return out;
}

void check_secrets_hidden(const char* text, const char* masked) {
    for (const std::string& secret : conn_secrets::secret_values(text)) {
        for (size_t at = secret.find('\x7f'); at != std::string::npos && at + 1 < secret.size();
             at = secret.find('\x7f', at + 1)) {
            const char token[3] = {'\x7f', secret[at + 1], '\0'};
            if (strstr(masked, token) != nullptr) abort();
        }
    }
}

void check_mask(const char* text) {
    char* m = i_cs_MaskPasswords(text);
    if (m == nullptr) abort();
    check_secrets_hidden(text, m);
    // A certificate password is hidden to the farthest end a block holding
    // it can have, brackets and all, so the masked text may read otherwise.
    if (ut_stristr(text, "start") == nullptr && ut_stristr(text, "certificate_password") == nullptr) {
        a_cs_parms a{}, b{};
        if (i_cs_ParseParmsOfKind(text, &a, CS_KIND_CONNECTION, 1) == 0) {
            if (i_cs_ParseParmsOfKind(m, &b, CS_KIND_CONNECTION, 1) != 0) abort();
            for (uint16_t r = 0; r < CS_CONN_ROWS; ++r) {
                const bool secret =
                    r == CS_CONN_PASSWORD || r == CS_CONN_ENCRYPTED_PASSWORD || r == CS_CONN_DATABASE_KEY;
                if (!same(b.values[r], secret && a.values[r] != nullptr ? CS_MASKED_VALUE : a.values[r])) abort();
            }
        }
        i_cs_FreeParms(&a);
        i_cs_FreeParms(&b);
    }
    ut_free(m);
}

void check_server_text(const char* text, int verify) {
    a_cs_parms p{};
    if (i_cs_ParseConnString(text, &p) != 0 || p.values == nullptr) {
        i_cs_FreeParms(&p);
        return;
    }
    char* sent = i_cs_BuildServerConnString(nullptr, &p, verify, "\"PID=1;EXE=x\"");
    if (sent == nullptr) abort();
    a_cs_parms back{};
    if (i_cs_ParseParmsOfKind(sent, &back, CS_KIND_CONNECTION, 1) != 0) abort();
    auto given = [](const a_cs_parms& s, uint16_t r) {
        return s.values[r] != nullptr && s.values[r][0] != '\0' ? s.values[r] : nullptr;
    };
    for (uint16_t r : {CS_CONN_USERID, CS_CONN_PASSWORD, CS_CONN_CONNECTION_NAME, CS_CONN_DATABASE_SWITCHES})
        if (!same(given(p, r), given(back, r))) abort();
    // A server name reads back cut to its 40 bytes, as any parse cuts it (a
    // positional string's name, taken from the file, is not cut).
    const char* eng = verify ? given(p, CS_CONN_SERVER_NAME) : nullptr;
    const char* eng_back = given(back, CS_CONN_SERVER_NAME);
    if (eng == nullptr || strlen(eng) <= CS_SERVER_NAME_MAX) {
        if (!same(eng, eng_back)) abort();
    } else if (eng_back == nullptr || strlen(eng_back) > CS_SERVER_NAME_MAX ||
               strncmp(eng, eng_back, strlen(eng_back)) != 0) {
        abort();
    }
    const char* file = given(p, CS_CONN_DATABASE_FILE);
    if (!same(file != nullptr ? given(p, CS_CONN_DATABASE_KEY) : nullptr, given(back, CS_CONN_DATABASE_KEY)))
        abort();
    const char* name = given(p, CS_CONN_DATABASE_NAME);
    if (name != nullptr || file != nullptr) {
        std::string db = std::string(name ? name : "") + "@" + (file ? file : "");
        if (!same(db.c_str(), back.values[CS_CONN_DATABASE_NAME])) abort();
    } else if (back.values[CS_CONN_DATABASE_NAME] != nullptr) {
        abort();
    }
    if (back.values[CS_CONN_START_LINE] != nullptr) abort();
    i_cs_FreeParms(&back);
    i_cs_FreeConnString(sent);
    i_cs_FreeParms(&p);
}

}  // namespace

ZRV_FUZZ_ENTRY(conntext)(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int verify = data[0] & 1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = with_tokens(text.c_str());
    check_mask(text.c_str());
    check_server_text(text.c_str(), verify);
    return 0;
}

}  // namespace conntext_fuzz
