// The application-information text that the connect request carries as its
// APP= value (cs_conntext.cpp writes it as it stands): where the client
// runs, which interface it uses and what the application said about itself,
// as key=value items between double quotes.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cmdseq/cs_connect.h"
#include "cmdseq/cs_env.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_host.h"
#include "utils/unix/ut_time.h"

namespace {

constexpr size_t kHostNameSize = 64;
constexpr size_t kOsSize = 256;

// The dotted address of the first IPv4 address of this host's name.
void host_address(char* buffer, size_t size) {
    buffer[0] = '\0';
    char name[kHostNameSize] = "";
    if (gethostname(name, sizeof name - 1) != 0) return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, buffer, static_cast<socklen_t>(size)) == nullptr) buffer[0] = '\0';
    freeaddrinfo(found);
}

const char* api_name(int32_t kind) {
    switch (kind) {
        case CS_API_ESQL: return "TAMSO";
        case CS_API_ODBC: return "ODBC";
        case CS_API_OLEDB: return "OLEDB";
        case CS_API_ADONET: return "ADO.NET";
        default: return nullptr;
    }
}

}  // namespace

int i_cs_AppInfoAdd(char** text, const char* key, const char* value) {
    if (text == nullptr || *text == nullptr || key == nullptr || value == nullptr || value[0] == '\0') return 1;
    const size_t have = strlen(*text);
    // Nothing but the opening quote yet: no separator.
    const char* separator = have <= 1 ? "" : ";";
    // A quote inside a value is doubled, so the text stays one quoted value
    // of the connection text whatever the application wrote.
    size_t quotes = 0;
    for (const char* p = value; *p != '\0'; ++p) quotes += *p == '"';
    const size_t add = strlen(separator) + strlen(key) + 1 + strlen(value) + quotes;
    char* grown = static_cast<char*>(ut_realloc(*text, have + add + 1));
    if (grown == nullptr) return 0;
    char* out = grown + have;
    out += snprintf(out, add + 1, "%s%s=", separator, key);
    for (const char* p = value; *p != '\0'; ++p) {
        *out++ = *p;
        if (*p == '"') *out++ = '"';
    }
    *out = '\0';
    *text = grown;
    return 1;
}

char* i_cs_BuildAppInfo(const a_cmdseq_env* env, const char* app_info) {
    char* text = static_cast<char*>(ut_try_alloc(2));
    if (text == nullptr) return nullptr;
    text[0] = '"';
    text[1] = '\0';

    char address[INET_ADDRSTRLEN] = "";
    host_address(address, sizeof address);
    char host[kHostNameSize] = "";
    ut_host_name(host, sizeof host);
    char os[kOsSize] = "";
    ut_os_description2(os, sizeof os);
    char pid[16];
    snprintf(pid, sizeof pid, "0x%x", static_cast<unsigned>(getpid()));
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d.%d", 9, 0, 2, 3648);
    const char* api = api_name(env != nullptr ? env->api_kind : CS_API_NONE);
    char zone[16];
    ut_itoa(ut_utc_offset() / 60, zone, 10);

    bool ok = i_cs_AppInfoAdd(&text, "IP", address) && i_cs_AppInfoAdd(&text, "HOST", host) &&
              i_cs_AppInfoAdd(&text, "OS", os) && i_cs_AppInfoAdd(&text, "PID", pid) &&
              i_cs_AppInfoAdd(&text, "VERSION", version) && i_cs_AppInfoAdd(&text, "API", api ? api : "") &&
              i_cs_AppInfoAdd(&text, "TIMEZONEADJUSTMENT", zone) &&
              i_cs_AppInfoAdd(&text, "APPINFO", app_info != nullptr ? app_info : "");
    if (ok) {
        const size_t n = strlen(text);
        char* closed = static_cast<char*>(ut_realloc(text, n + 2));
        if (closed != nullptr) {
            closed[n] = '"';
            closed[n + 1] = '\0';
            text = closed;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        ut_free(text);
        return nullptr;
    }
    return text;
}
