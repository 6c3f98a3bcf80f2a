// The texts of the logon endpoint resolution, on texts alone: the reduced
// connection string (its keys and order, the quoting that keeps a value
// whole, the 255-byte limit), the CommLinks elements sorted by kind and
// written back, and the TCP/IP option scan that reads the server's host
// and port by whole option names.
#include <gtest/gtest.h>

#include <string>

#include "cmdseq/cs_connparms.h"
#include "esql/esql_endpoint.h"
#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_linklist.h"

namespace {

struct Parsed {
    a_cs_parms parms{};
    explicit Parsed(const std::string& text) { EXPECT_EQ(i_cs_ParseConnString(text.c_str(), &parms), 0) << text; }
    ~Parsed() { i_cs_FreeParms(&parms); }
};

std::string logon(const std::string& text, int with_server, int* result = nullptr) {
    Parsed p(text);
    char buffer[DB_JNI_CONNECTION_SIZE];
    memset(buffer, 'x', sizeof buffer);
    const int r = db_jni_logon_string(&p.parms, buffer, sizeof buffer, with_server);
    if (result != nullptr) *result = r;
    return buffer;
}

TEST(LogonString, NamesItsTenKeysInOrderAndNothingElse) {
    struct Case {
        const char* text;
        int with_server;
        const char* want;
    };
    const Case cases[] = {
        {"LANG=de;DBKEY=k;ENP=e;ASTOP=on;CON=c;ENG=Srv;DBF=/d/f.db;DBN=n;PWD=p;UID=u", 1,
         "UID=u;PWD=p;DBN=n;DBF=/d/f.db;ENG=Srv;CON=c;ASTOP=YES;ENP=e;DBKEY=k;LANG=de"},
        {"LANG=de;DBKEY=k;ENP=e;ASTOP=on;CON=c;ENG=Srv;DBF=/d/f.db;DBN=n;PWD=p;UID=u", 0,
         "UID=u;PWD=p;DBN=n;DBF=/d/f.db;CON=c;ASTOP=YES;ENP=e;DBKEY=k;LANG=de"},
        {"Userid=u;ServerName=s;LINKS=tcpip{host=a};CS=utf8;START=fenro9 -x", 1, "UID=u;ENG=s"},
        {"LINKS=tcpip", 1, ""},
        // Values that would not parse back plainly are quoted by the
        // connection-string rule.
        {"UID=u;PWD='a;b'", 1, "UID=u;PWD=\"a;b\""},
        {"UID=u;PWD=\"it's\"", 1, "UID=u;PWD=\"it's\""},
        {"UID=u;PWD=' lead'", 1, "UID=u;PWD=\" lead\""},
        {"UID=u;PWD='x START=y'", 1, "UID=u;PWD=\"x START=y\""},
    };
    for (const Case& c : cases) {
        int result = 0;
        const std::string got = logon(c.text, c.with_server, &result);
        EXPECT_EQ(result, 1) << c.text;
        EXPECT_EQ(got, c.want) << c.text;
        // Whatever was written parses back to the same values.
        Parsed in(c.text);
        Parsed back(got);
        for (uint16_t row : {CS_CONN_USERID, CS_CONN_PASSWORD, CS_CONN_CONNECTION_NAME})
            EXPECT_STREQ(cs_given(&back.parms, row) ? cs_given(&back.parms, row) : "",
                         cs_given(&in.parms, row) ? cs_given(&in.parms, row) : "")
                << c.text;
    }
}

TEST(LogonString, Holds255BytesAndIsEmptyBeyond) {
    // "UID=" + value + ";" is 256 bytes when the value has 251: the ";"
    // becomes the terminator.
    int result = 0;
    const std::string fits = logon("UID=" + std::string(251, 'u'), 1, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fits, "UID=" + std::string(251, 'u'));
    EXPECT_EQ(logon("UID=" + std::string(252, 'u'), 1, &result), "");
    EXPECT_EQ(result, 0);
    // The pairs count together, and so do the quotes a value needs.
    EXPECT_EQ(logon("UID=" + std::string(120, 'u') + ";PWD=" + std::string(126, 'p'), 1, &result).size(), 255u);
    EXPECT_EQ(logon("UID=" + std::string(120, 'u') + ";PWD='" + std::string(125, 'p') + ";'", 1, &result), "");
    EXPECT_EQ(result, 0);
    // Without the server the same text may fit.
    const std::string with_server = "UID=" + std::string(210, 'u') + ";ENG=" + std::string(40, 's');
    EXPECT_EQ(logon(with_server, 1, &result), "");
    EXPECT_EQ(logon(with_server, 0, &result), "UID=" + std::string(210, 'u'));
}

TEST(LogonLinks, SortsTheElementsAndAddsWhatAllAndNoValueAsk) {
    struct Case {
        const char* links;  // NULL: no CommLinks value
        int result;
        const char* tcpip;  // the element's name, or NULL
        const char* shmem;
        int unsupported;
        const char* rebuilt;  // the text written back when elements were added, else NULL
    };
    const Case cases[] = {
        {nullptr, 0, nullptr, "SharedMemory", 0, "SharedMemory"},
        {" , ", 0, nullptr, "SharedMemory", 0, "SharedMemory"},
        {"tcpip{host=a;port=5}", 0, "tcpip", nullptr, 0, nullptr},
        {"ShMem,TCP(port=5)", 0, "TCP", "ShMem", 0, nullptr},
        {"TCPIP{port=1},tcp{port=2}", 0, "TCPIP", nullptr, 0, nullptr},
        {"all", 0, "TCPIP", "SharedMemory", 0, "all,SharedMemory,TCPIP"},
        {"tcpip(host=a),ALL", 0, "tcpip", "SharedMemory", 0, "tcpip{host=a},ALL,SharedMemory"},
        // Nothing after ALL is looked at.
        {"all,spx", 0, "TCPIP", "SharedMemory", 0, "all,spx,SharedMemory,TCPIP"},
        {"spx,tcpip", 0, "tcpip", nullptr, 1, nullptr},
        {"spx", DB_LINKS_UNSUPPORTED, nullptr, nullptr, 1, nullptr},
        {"spx,ldap", DB_LINKS_UNSUPPORTED, nullptr, nullptr, 1, nullptr},
        {"tcpip{host=a", CS_PARSE_OPEN_BLOCK, nullptr, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        a_db_links links;
        EXPECT_EQ(db_jni_classify_links(c.links, &links), c.result) << (c.links ? c.links : "(none)");
        if (c.result != 0) continue;
        EXPECT_STREQ(links.tcpip != nullptr ? links.tcpip->name : nullptr, c.tcpip) << (c.links ? c.links : "");
        EXPECT_STREQ(links.shmem != nullptr ? links.shmem->name : nullptr, c.shmem) << (c.links ? c.links : "");
        EXPECT_EQ(links.unsupported, c.unsupported) << (c.links ? c.links : "");
        EXPECT_EQ(links.added, c.rebuilt != nullptr ? 1 : 0) << (c.links ? c.links : "");
        if (c.rebuilt == nullptr) continue;
        char* text = db_jni_links_text(&links);
        EXPECT_STREQ(text, c.rebuilt);
        // The text written back parses to the same elements.
        c_utils_link again;
        EXPECT_EQ(i_cs_ParseLinkList(text, &again), 0) << text;
        char* twice = i_cs_BuildLinkList(&again);
        EXPECT_STREQ(twice, text);
        ut_free(twice);
        i_cs_FreeLinkList(&again);
        ut_free(text);
    }
}

TEST(LogonLinks, AnAddedElementCarriesItsOptionsIntoTheText) {
    a_db_links links;
    ASSERT_EQ(db_jni_classify_links("SharedMemory", &links), 0);
    a_cs_list_element* added = db_jni_add_link(&links, "TCPIP", "LocalOnly=YES");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(links.added, 1);
    char* text = db_jni_links_text(&links);
    EXPECT_STREQ(text, "SharedMemory,TCPIP{LocalOnly=YES}");
    ut_free(text);
}

TEST(TcpOptions, AreMatchedByWholeNamesInAnyCase) {
    struct Case {
        const char* options;
        const char* host;  // "" when none
        int host_given;
        int32_t port;
    };
    const Case cases[] = {
        {"host=db1", "db1", 1, DB_JNI_NO_PORT},
        {"IP=10.0.0.1;ServerPort=5000", "10.0.0.1", 1, 5000},
        {"HOST = db1 ; PORT = 6000", "db1", 1, 6000},
        {"host#db1;port#6001", "db1", 1, 6001},
        // The client's own address and port are not the server's.
        {"MyIP=127.0.0.2;ClientPort=4000;Host=db1;Port=5001", "db1", 1, 5001},
        {"Me=127.0.0.2;CPort=4000", "", 0, DB_JNI_NO_PORT},
        {"hostname=x;ip6=y;ports=7", "", 0, DB_JNI_NO_PORT},
        // The first of a list, range or numbering.
        {"host=a,b;port=5000-5010", "a", 1, 5000},
        {"port=0x1f90,5001", "", 0, 8080},
        {"port=abc", "", 0, DB_JNI_NO_PORT},
        {"port=70000", "", 0, DB_JNI_NO_PORT},
        {"port=0", "", 0, DB_JNI_NO_PORT},
        // A host's own port, before or after a port option.
        {"host=db1:7000;port=5", "db1", 1, 7000},
        {"port=5;host=db1:7000", "db1", 1, 7000},
        {"IP = db1 : 7000 ; Port = 5", "db1", 1, 7000},
        {"host=:7000", "", 0, 7000},
        {"host=::1", "::1", 1, DB_JNI_NO_PORT},
        // The first host counts; an empty one is none.
        {"host=;ip=db2;host=db3", "db2", 1, DB_JNI_NO_PORT},
        {"verify=no;host=a)", "a", 1, DB_JNI_NO_PORT},
        {";;;", "", 0, DB_JNI_NO_PORT},
        {"", "", 0, DB_JNI_NO_PORT},
    };
    for (const Case& c : cases) {
        a_db_tcp_address out;
        db_jni_scan_tcp_options(c.options, &out);
        EXPECT_STREQ(out.host, c.host) << c.options;
        EXPECT_EQ(out.host_given, c.host_given) << c.options;
        EXPECT_EQ(out.host_too_long, 0) << c.options;
        EXPECT_EQ(out.port, c.port) << c.options;
    }
    a_db_tcp_address none;
    db_jni_scan_tcp_options(nullptr, &none);
    EXPECT_EQ(none.host_given, 0);
}

TEST(TcpOptions, AHostNoBufferHoldsIsMarkedNeverCut) {
    for (size_t n : {DB_JNI_HOST_SIZE - 1, DB_JNI_HOST_SIZE, size_t{1000}}) {
        const std::string options = "port=5;host=" + std::string(n, 'h');
        a_db_tcp_address out;
        db_jni_scan_tcp_options(options.c_str(), &out);
        EXPECT_EQ(out.host_given, 1) << n;
        EXPECT_EQ(out.port, 5) << n;
        if (n < DB_JNI_HOST_SIZE) {
            EXPECT_EQ(out.host_too_long, 0) << n;
            EXPECT_EQ(std::string(out.host), std::string(n, 'h'));
        } else {
            EXPECT_EQ(out.host_too_long, 1) << n;
            EXPECT_STREQ(out.host, "") << n;
        }
    }
}

}  // namespace
