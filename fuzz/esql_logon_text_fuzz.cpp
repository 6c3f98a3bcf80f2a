// Fuzz target for the texts the logon endpoint resolution builds before it
// first reaches the network: the input (up to its first NUL) is parsed as
// the connection parameters are (no SQLCONNECT, no data-source file), then
// the reduced connection string is written with and without the server,
// the CommLinks value is sorted and written back, and the TCP/IP element's
// options are scanned.
// - A reduced string fits its 256 bytes, or the helper says it did not and
//   left it empty; one that fits parses back to the same user, password,
//   database, connection name and (up to the parser's 40 characters) server.
// - The sorted links name at most one element of each kind, and a list that
//   had elements added is written back into a text that parses again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdseq/cs_connparms.h"
#include "esql/esql_endpoint.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_linklist.h"

#include "fuzz/fuzz_entry.h"

namespace esql_logon_text_fuzz {

namespace {

const uint16_t kCompared[] = {CS_CONN_USERID, CS_CONN_PASSWORD, CS_CONN_DATABASE_NAME, CS_CONN_DATABASE_FILE,
                              CS_CONN_SERVER_NAME, CS_CONN_CONNECTION_NAME};

void check_logon(const a_cs_parms* parms, int with_server) {
    char buffer[DB_JNI_CONNECTION_SIZE];
    memset(buffer, 'x', sizeof buffer);
    const int fit = db_jni_logon_string(parms, buffer, sizeof buffer, with_server);
    if (memchr(buffer, '\0', sizeof buffer) == nullptr) abort();
    if (!fit) {
        if (buffer[0] != '\0') abort();
        return;
    }
    a_cs_parms back{};
    if (i_cs_ParseConnString(buffer, &back) != CS_PARSE_OK) abort();
    for (uint16_t row : kCompared) {
        const char* want = row == CS_CONN_SERVER_NAME && !with_server ? nullptr : cs_given(parms, row);
        const char* got = cs_given(&back, row);
        if ((want == nullptr) != (got == nullptr)) abort();
        if (want == nullptr) continue;
        // The keyword parser keeps the first 40 characters of a server
        // name; a positional text may have named a longer one.
        const size_t n = row == CS_CONN_SERVER_NAME ? strlen(got) : strlen(want) + 1;
        if (strncmp(want, got, n) != 0) abort();
    }
    i_cs_FreeParms(&back);
}

}  // namespace

ZRV_FUZZ_ENTRY(esql_logon_text)(const uint8_t* data, size_t size) {
    static const bool isolated = [] {
        setenv("ODBCINI", "/nonexistent/zrv-fuzz-odbc.ini", 1);
        unsetenv("SQLCONNECT");
        return true;
    }();
    (void)isolated;
    const std::string text(reinterpret_cast<const char*>(data), size);
    a_cs_parms parms{};
    const int parsed = i_cs_ParseConnParms(text.c_str(), &parms);
    if (parsed != CS_PARSE_OK) {
        i_cs_FreeParms(&parms);
        return 0;
    }
    check_logon(&parms, 1);
    check_logon(&parms, 0);

    a_db_links links;
    const int sorted = db_jni_classify_links(cs_given(&parms, CS_CONN_COMM_LINKS), &links);
    if (sorted == DB_LINKS_OK) {
        if (links.tcpip == links.shmem && links.tcpip != nullptr) abort();
        if (links.added) {
            char* written = db_jni_links_text(&links);
            if (written == nullptr) abort();
            c_utils_link again;
            if (i_cs_ParseLinkList(written, &again) != 0) abort();
            i_cs_FreeLinkList(&again);
            ut_free(written);
        }
        if (links.tcpip != nullptr) {
            a_db_tcp_address address;
            db_jni_scan_tcp_options(links.tcpip->options, &address);
        }
    } else if (sorted == DB_LINKS_UNSUPPORTED && (links.tcpip != nullptr || links.shmem != nullptr)) {
        abort();
    }
    i_cs_FreeParms(&parms);
    return 0;
}

}  // namespace esql_logon_text_fuzz
