// The texts of the logon endpoint resolution (esql_endpoint.h): the reduced
// connection string a logon dialog connects with, the CommLinks elements
// sorted by kind and written back, and what the TCP/IP element's options say
// about the server's address. Nothing here reaches a server, so all of it is
// fuzzed and tested on texts alone.
#include <cstring>

#include "cmdseq/cs_connparms.h"
#include "esql/esql_endpoint.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_linklist.h"
#include "utils/ut_linkparm.h"
#include "utils/ut_str.h"

namespace {

// The rows of the reduced string, in the order it names them.
constexpr uint16_t kLogonRows[] = {
    CS_CONN_USERID,          CS_CONN_PASSWORD,          CS_CONN_DATABASE_NAME, CS_CONN_DATABASE_FILE,
    CS_CONN_SERVER_NAME,     CS_CONN_CONNECTION_NAME,   CS_CONN_AUTO_STOP,     CS_CONN_ENCRYPTED_PASSWORD,
    CS_CONN_DATABASE_KEY,    CS_CONN_LANGUAGE,
};

bool named(const char* name, const char* a, const char* b) {
    return name != nullptr && (ut_stricmp(name, a) == 0 || ut_stricmp(name, b) == 0);
}

bool is_tcpip(const char* name) { return named(name, "TCPIP", "TCP"); }
bool is_shmem(const char* name) { return named(name, "SharedMemory", "ShMem"); }

// [from, to) with the blanks at both ends cut.
void trim(const char** from, const char** to) {
    while (*from < *to && ut_is_blank(**from)) ++*from;
    while (*to > *from && ut_is_blank((*to)[-1])) --*to;
}

// Whether [name, name_end) is one of the two option names, whole, any case.
bool option_is(const char* name, const char* name_end, const char* a, const char* b) {
    const size_t n = static_cast<size_t>(name_end - name);
    return (strlen(a) == n && ut_strnicmp(name, a, n) == 0) || (strlen(b) == n && ut_strnicmp(name, b, n) == 0);
}

// The first port of a list or range ("2638", "5000-5010", "0x1f90,5001");
// DB_JNI_NO_PORT when the value does not begin with a usable number.
int32_t first_port(const char* value, const char* end) {
    char text[16];
    const size_t n = static_cast<size_t>(end - value);
    if (n == 0) return DB_JNI_NO_PORT;
    ut_str_copy_n(text, sizeof text, value, n < sizeof text - 1 ? n : sizeof text - 1, nullptr, nullptr);
    uint16_t port = 0;
    if (i_cs_ParseUShort(text, &port) == nullptr || port == 0) return DB_JNI_NO_PORT;
    return port;
}

// The first host of the value; a "name:port" host gives its port too. IPv6
// texts (more than one colon) are kept whole.
void take_host(const char* value, const char* end, a_db_tcp_address* out) {
    const char* comma = static_cast<const char*>(memchr(value, ',', static_cast<size_t>(end - value)));
    if (comma != nullptr) end = comma;
    trim(&value, &end);
    if (value == end) return;
    const char* colon = static_cast<const char*>(memchr(value, ':', static_cast<size_t>(end - value)));
    if (colon != nullptr && memchr(colon + 1, ':', static_cast<size_t>(end - colon - 1)) == nullptr) {
        const int32_t port = first_port(colon + 1, end);
        if (port != DB_JNI_NO_PORT) {
            out->port = port;
            end = colon;
            trim(&value, &end);
        }
    }
    if (value == end) return;
    out->host_given = 1;
    const size_t n = static_cast<size_t>(end - value);
    if (n >= sizeof out->host) {
        out->host_too_long = 1;
        return;
    }
    memcpy(out->host, value, n);
    out->host[n] = '\0';
}

}  // namespace

int db_jni_logon_string(const a_cs_parms* parms, char* buffer, size_t size, int with_server) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    // Every item with its ";"; the last ";" becomes the terminator.
    size_t total = 0;
    for (const uint16_t row : kLogonRows) {
        if (row == CS_CONN_SERVER_NAME && !with_server) continue;
        const char* value = cs_given(parms, row);
        if (value != nullptr) total += i_cs_WrittenItemSize(&i_cs_ConnKeywords[row], value) + 1;
    }
    if (total == 0) return 1;
    if (total > size) return 0;
    char* at = buffer;
    for (const uint16_t row : kLogonRows) {
        if (row == CS_CONN_SERVER_NAME && !with_server) continue;
        const char* value = cs_given(parms, row);
        if (value == nullptr) continue;
        at = i_cs_PutItem(at, &i_cs_ConnKeywords[row], value);
        *at++ = ';';
    }
    at[-1] = '\0';
    return 1;
}

a_db_links::~a_db_links() { i_cs_FreeLinkList(&head); }

a_cs_list_element* db_jni_add_link(a_db_links* links, const char* name, const char* options) {
    auto* element =
        new a_cs_list_element(name, strlen(name), options, options != nullptr ? strlen(options) : 0);
    // At the front of the head is the end of the text.
    element->linkAfter(&links->head);
    links->added = 1;
    return element;
}

int db_jni_classify_links(const char* comm_links, a_db_links* links) {
    if (comm_links != nullptr) {
        const int parsed = i_cs_ParseLinkList(comm_links, &links->head);
        if (parsed != 0) return parsed;
    }
    // No value, or one without a single link: shared memory alone.
    if (i_cs_LinkListFirst(&links->head) == nullptr) {
        links->shmem = db_jni_add_link(links, "SharedMemory", nullptr);
        return links->shmem != nullptr ? DB_LINKS_OK : CS_PARSE_NO_MEMORY;
    }
    bool all = false;
    for (a_cs_list_element* e = i_cs_LinkListFirst(&links->head); e != nullptr && !all;
         e = i_cs_LinkListNext(&links->head, e)) {
        if (is_tcpip(e->name)) {
            if (links->tcpip == nullptr) links->tcpip = e;
        } else if (is_shmem(e->name)) {
            if (links->shmem == nullptr) links->shmem = e;
        } else if (ut_stricmp(e->name, "ALL") == 0) {
            all = true;
        } else {
            links->unsupported = 1;
        }
    }
    if (all) {
        if (links->shmem == nullptr && (links->shmem = db_jni_add_link(links, "SharedMemory", nullptr)) == nullptr)
            return CS_PARSE_NO_MEMORY;
        if (links->tcpip == nullptr && (links->tcpip = db_jni_add_link(links, "TCPIP", nullptr)) == nullptr)
            return CS_PARSE_NO_MEMORY;
    }
    if (links->unsupported && links->tcpip == nullptr && links->shmem == nullptr) return DB_LINKS_UNSUPPORTED;
    return DB_LINKS_OK;
}

char* db_jni_links_text(const a_db_links* links) { return i_cs_BuildLinkList(&links->head); }

void db_jni_scan_tcp_options(const char* options, a_db_tcp_address* out) {
    *out = a_db_tcp_address{};
    if (options == nullptr) return;
    const char* p = options;
    while (*p != '\0') {
        const char* end = strchr(p, ';');
        if (end == nullptr) end = p + strlen(p);
        const char* sep = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
        if (sep == nullptr) sep = static_cast<const char*>(memchr(p, '#', static_cast<size_t>(end - p)));
        if (sep != nullptr) {
            const char* name = p;
            const char* name_end = sep;
            trim(&name, &name_end);
            const char* value = sep + 1;
            // A value read from braces may still hold the ")" of a text that
            // was meant for parentheses.
            const char* value_end = static_cast<const char*>(memchr(value, ')', static_cast<size_t>(end - value)));
            if (value_end == nullptr) value_end = end;
            trim(&value, &value_end);
            if (option_is(name, name_end, "Host", "IP")) {
                if (!out->host_given) take_host(value, value_end, out);
            } else if (option_is(name, name_end, "ServerPort", "Port")) {
                // A port written with the host is that host's own.
                if (out->port == DB_JNI_NO_PORT) out->port = first_port(value, value_end);
            }
        }
        p = *end != '\0' ? end + 1 : end;
    }
}
