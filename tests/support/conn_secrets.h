// The secrets a connection text carries, as the client's parsers read it:
// every non-empty value a parse of the text stores in the Password,
// EncryptedPassword or DatabaseKey slot (under each way the client parses a
// connection text, a failed parse included, since slots filled before a
// fault stay filled), and every certificate password in the option blocks of
// its Encryption, CommLinks and start-line values, read as TLS parameters.
// The masking tests and the masking fuzz target check that none of them
// survives i_cs_MaskPasswords. Header-only, so the fuzz target takes it too.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "utils/ut_keywords.h"
#include "utils/ut_linklist.h"

namespace conn_secrets {

constexpr uint16_t kTlsCertificatePassword = 5;

inline void add(std::vector<std::string>* out, const char* value) {
    if (value != nullptr && value[0] != '\0') out->push_back(value);
}

inline void add_tls(std::vector<std::string>* out, const char* options) {
    a_cs_parms tls{};
    (void)i_cs_ParseParmsOfKind(options, &tls, CS_KIND_TLS, 1);
    if (tls.values != nullptr) add(out, tls.values[kTlsCertificatePassword]);
    i_cs_FreeParms(&tls);
}

// The options of every element of a link list (Encryption, CommLinks).
inline void add_link_options(std::vector<std::string>* out, const char* value) {
    if (value == nullptr) return;
    c_utils_link list;
    (void)i_cs_ParseLinkList(value, &list);
    for (auto* e = i_cs_LinkListFirst(&list); e != nullptr; e = i_cs_LinkListNext(&list, e))
        if (e->options != nullptr) add_tls(out, e->options);
    i_cs_FreeLinkList(&list);
}

// Every bracketed block of an engine command line (its -ec and -x options).
inline void add_block_options(std::vector<std::string>* out, const char* line) {
    if (line == nullptr) return;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p != '(' && *p != '{') continue;
        const char* close = strchr(p + 1, *p == '(' ? ')' : '}');
        std::string options = close != nullptr ? std::string(p + 1, close) : std::string(p + 1);
        add_tls(out, options.c_str());
        if (close == nullptr) break;
        p = close;
    }
}

inline void add_set(std::vector<std::string>* out, const a_cs_parms& p) {
    if (p.values == nullptr || p.count < CS_CONN_ROWS) return;
    for (uint16_t row : {CS_CONN_PASSWORD, CS_CONN_ENCRYPTED_PASSWORD, CS_CONN_DATABASE_KEY}) add(out, p.values[row]);
    add_link_options(out, p.values[CS_CONN_ENCRYPTION]);
    add_link_options(out, p.values[CS_CONN_COMM_LINKS]);
    add_block_options(out, p.values[CS_CONN_START_LINE]);
}

// The secrets of `text`, each once per reading that finds it.
inline std::vector<std::string> secret_values(const char* text) {
    std::vector<std::string> out;
    for (int allow_unlisted : {0, 1}) {
        a_cs_parms p{};
        (void)i_cs_ParseParmsOfKind(text, &p, CS_KIND_CONNECTION, allow_unlisted);
        add_set(&out, p);
        i_cs_FreeParms(&p);
    }
    a_cs_parms start{};
    (void)i_cs_ParseConnParmsStart(text, &start);
    add_set(&out, start);
    i_cs_FreeParms(&start);
    return out;
}

}  // namespace conn_secrets
