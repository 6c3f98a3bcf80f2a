// The connect request's connection text, read back the way the server reads
// it (the keyword parser), and the masking of passwords in connection texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmdseq/cs_connparms.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"

namespace {

const char kApp[] = "\"IP=10.0.0.1;HOST=h;PID=7\"";

std::string server_text(const char* conn, int verify, const char* app = kApp) {
    a_cs_parms p{};
    EXPECT_EQ(i_cs_ParseConnString(conn, &p), 0) << conn;
    char* text = i_cs_BuildServerConnString(nullptr, &p, verify, app);
    i_cs_FreeParms(&p);
    std::string s = text != nullptr ? text : "<null>";
    i_cs_FreeConnString(text);
    return s;
}

std::string masked(const char* text) {
    char* m = i_cs_MaskPasswords(text);
    std::string s = m != nullptr ? m : "<null>";
    ut_free(m);
    return s;
}

TEST(ServerConnText, ItemsInOrder) {
    const struct {
        const char* conn;
        int verify;
        const char* expected;
    } cases[] = {
        {"UID=dba;PWD=sql;DBN=demo;DBF=/db/demo.db;ENG=srv;CON=c1;DBS=-d;ASTOP=yes;DBKEY=k", 1,
         "DBN=demo@/db/demo.db;UID=dba;PWD=sql;ENG=srv;CON=c1;APP=\"IP=10.0.0.1;HOST=h;PID=7\";DBS=\"-d\";"
         "AUTOSTOP=YES;DBKEY=\"k\""},
        {"UID=dba;ENG=srv", 0, "UID=dba;APP=\"IP=10.0.0.1;HOST=h;PID=7\""},
        {"DBN=demo", 0, "DBN=demo@;APP=\"IP=10.0.0.1;HOST=h;PID=7\""},
        {"DBF=/x.db", 0, "DBN=@/x.db;APP=\"IP=10.0.0.1;HOST=h;PID=7\""},
        // The key goes only with a database file.
        {"DBN=demo;DBKEY=k", 0, "DBN=demo@;APP=\"IP=10.0.0.1;HOST=h;PID=7\""},
        // Empty values are not given.
        {"UID=;PWD=;CON=", 1, "APP=\"IP=10.0.0.1;HOST=h;PID=7\""},
    };
    for (const auto& c : cases) EXPECT_EQ(server_text(c.conn, c.verify), c.expected) << c.conn;
    EXPECT_EQ(server_text("UID=a", 0, nullptr), "UID=a");
    EXPECT_EQ(server_text("", 0, nullptr), "");
    EXPECT_EQ(i_cs_BuildServerConnString(nullptr, nullptr, 0, kApp), nullptr);
}

// Every value reaches the server whole: a password with ";" or quotes, a
// user with blanks around it, switches and keys with double quotes inside.
TEST(ServerConnText, ValuesReadBackWhole) {
    const struct {
        uint16_t row;
        const char* key;
        const char* value;
    } values[] = {
        {CS_CONN_PASSWORD, "PWD", "a;b"},        {CS_CONN_PASSWORD, "PWD", "it's \"x\""},
        {CS_CONN_PASSWORD, "PWD", "x START=y"},  {CS_CONN_USERID, "UID", " padded "},
        {CS_CONN_CONNECTION_NAME, "CON", "c;UID=intruder"},
        {CS_CONN_DATABASE_SWITCHES, "DBS", "-n \"my db\";x"},
        {CS_CONN_DATABASE_KEY, "DBKEY", "k\"e;y"},
        {CS_CONN_SERVER_NAME, "ENG", "srv;x"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.value);
        a_cs_parms p{};
        ASSERT_EQ(i_cs_AllocParms(&p, CS_CONN_ROWS), 1);
        p.values[v.row] = static_cast<char*>(ut_alloc(strlen(v.value) + 1));
        strcpy(p.values[v.row], v.value);
        p.values[CS_CONN_DATABASE_FILE] = static_cast<char*>(ut_alloc(8));
        strcpy(p.values[CS_CONN_DATABASE_FILE], "/d;b.db");
        char* text = i_cs_BuildServerConnString(nullptr, &p, 1, kApp);
        ASSERT_NE(text, nullptr);
        i_cs_FreeParms(&p);
        // The server's reading: unlisted keywords (APP, AUTOSTOP) pass.
        a_cs_parms back{};
        ASSERT_EQ(i_cs_ParseParmsOfKind(text, &back, CS_KIND_CONNECTION, 1), 0) << text;
        int row = -1;
        for (int r = 0; r < CS_CONN_ROWS; ++r)
            if (strcmp(i_cs_ConnKeywords[r].short_name, v.key) == 0) row = r;
        ASSERT_GE(row, 0);
        ASSERT_NE(back.values[row], nullptr) << text;
        EXPECT_STREQ(back.values[row], v.value) << text;
        EXPECT_STREQ(back.values[CS_CONN_DATABASE_NAME], "@/d;b.db") << text;
        if (v.row != CS_CONN_USERID) {
            EXPECT_EQ(back.values[CS_CONN_USERID], nullptr) << text;
        }
        EXPECT_EQ(back.values[CS_CONN_START_LINE], nullptr) << text;
        i_cs_FreeParms(&back);
        i_cs_FreeConnString(text);
    }
}

TEST(MaskPasswords, HidesEveryPasswordItem) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"PWD=", "PWD=********"},
        {"PWD=x", "PWD=********"},
        {"UID=dba;PWD=sql;DBN=demo", "UID=dba;PWD=********;DBN=demo"},
        // Every occurrence, whatever its case or name.
        {"UID=a;PWD=one;pwd=two;Password=three;PASSWORD=four", "UID=a;PWD=********;pwd=********;"
                                                               "Password=********;PASSWORD=********"},
        {"ENP=abcd;EncryptedPassword=ef01;enp=99", "ENP=********;EncryptedPassword=********;enp=********"},
        {"DBKEY=secret;DatabaseKey=s2;DBF=x", "DBKEY=********;DatabaseKey=********;DBF=x"},
        // Quoted values are hidden whole, separators and blanks as the parser
        // reads them.
        {"PWD='a;b';UID=u", "PWD=********;UID=u"},
        {"PWD=\"x\"\"y;z\"tail;UID=u", "PWD=********;UID=u"},
        {"  pwd  =  secret ; UID=u", "  pwd  =  ********; UID=u"},
        {"PWD#secret;UID=u", "PWD#********;UID=u"},
        {";;PWD=s", ";;PWD=********"},
        {"UID=u;;;PWD=s;", "UID=u;;;PWD=********;"},
        // A keyword the parser refuses still has its value hidden.
        {"junk;PWD=s", "junk;PWD=********"},
        // Values that only look like password items are not items.
        {"UID='PWD=x';CON=\"a;PWD=y\"", "UID='PWD=x';CON=\"a;PWD=y\""},
        {"LOG=/tmp/pwd=1.log", "LOG=/tmp/pwd=1.log"},
        // Option blocks: a certificate password among the options hides the
        // rest of its block; brackets and quotes stay where they were.
        {"ENC=tls(trusted_certificates=ca.pem;certificate_password=pw);UID=u",
         "ENC=tls(trusted_certificates=ca.pem;certificate_password=********);UID=u"},
        {"ENC=tls(CERTIFICATE_PASSWORD = pw;trusted_certificates=ca.pem)", "ENC=tls(CERTIFICATE_PASSWORD = ********)"},
        {"ENC=\"tls(certificate_password=a\"\"b;x=y)\";UID=u", "ENC=\"tls(certificate_password=********)\";UID=u"},
        // A block that never closes: the parser refuses the text, and the
        // items after it are still read for masking.
        {"LINKS=tcpip{host=h;PWD=secret", "LINKS=tcpip{host=h;PWD=********"},
        {"LINKS=tcpip{host=h;port=1};PWD=p", "LINKS=tcpip{host=h;port=1};PWD=********"},
        {"START=eng -ec tls(certificate_password='a;b') -c 8m;PWD=p",
         "START=eng -ec tls(certificate_password=********) -c 8m;PWD=********"},
        // The positional form: the second field is the password.
        {"dba,sql,/db/x.db,c", "dba,********,/db/x.db,c"},
        {"dba,sql", "dba,********"},
        {"dba", "dba"},
        {"", ""},
        // What the connect request sends.
        {"DBN=d@;UID=u;PWD=\"a;b\";APP=\"PID=1;EXE=x\";DBS=\"-d\";DBKEY=\"k\"",
         "DBN=d@;UID=u;PWD=********;APP=\"PID=1;EXE=x\";DBS=\"-d\";DBKEY=********"},
    };
    for (const auto& c : cases) EXPECT_EQ(masked(c.text), c.expected) << c.text;
    EXPECT_EQ(i_cs_MaskPasswords(nullptr), nullptr);
}

// Whatever parses, parses the same after masking except for the hidden
// values, which are exactly the eight asterisks.
TEST(MaskPasswords, MaskedTextParsesToTheSameSet) {
    const char* texts[] = {
        "UID=dba;PWD='x;y';ENG=e;pwd=z",
        "Userid=a;Password=\"p\"\"q\";EncryptedPassword=00;DBKEY=k;DBF=f",
        "dba,sql,/db/x.db",
        "UID=a;PWD=\"START=x\";CON=c",
        "PWD=;UID=b",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        a_cs_parms a{}, b{};
        ASSERT_EQ(i_cs_ParseConnString(t, &a), 0);
        std::string m = masked(t);
        ASSERT_EQ(i_cs_ParseConnString(m.c_str(), &b), 0) << m;
        for (uint16_t r = 0; r < CS_CONN_ROWS; ++r) {
            const bool secret = r == CS_CONN_PASSWORD || r == CS_CONN_ENCRYPTED_PASSWORD || r == CS_CONN_DATABASE_KEY;
            if (a.values[r] == nullptr) {
                EXPECT_EQ(b.values[r], nullptr) << r;
            } else {
                ASSERT_NE(b.values[r], nullptr) << r;
                EXPECT_STREQ(b.values[r], secret ? CS_MASKED_VALUE : a.values[r]) << r;
            }
        }
        i_cs_FreeParms(&a);
        i_cs_FreeParms(&b);
    }
}

}  // namespace
