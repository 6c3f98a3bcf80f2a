// The connect request's connection text, read back the way the server reads
// it (the keyword parser), and the masking of passwords in connection texts:
// tables of texts with their masked form, and texts made from every spelling
// of a secret keyword in every value form and place, where whatever a parse
// stores as a secret must be gone from the masked text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cmdseq/cs_connparms.h"
#include "tests/support/conn_secrets.h"
#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_keywords.h"
#include "utils/ut_odbcini.h"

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
        // Where a START= item is taken out of a value, both parts of the
        // value are hidden.
        {"PWD=x START=eng;z;UID=u", "PWD=********START=eng;********;UID=u"},
        {"UID=u;START=eng -x tcpip{a;PWD=b};PWD=p", "UID=u;START=eng -x tcpip{a;PWD=b};PWD=********"},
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

// Texts the parser refuses still reach the log: whatever a reading of them
// could take for a password is hidden, whether the value with the missing
// quote or bracket runs to the end or stops at the next ";".
TEST(MaskPasswords, RefusedTextsStillHideTheirPasswords) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"PWD='Zq1;UID=u", "PWD=********"},
        {"DBKEY=\"Zq1", "DBKEY=********"},
        {"UID='u;PWD=Zq1;CON=c", "UID='u;PWD=********;CON=c"},
        {"LINKS=tcpip{host=h;PWD=Zq1", "LINKS=tcpip{host=h;PWD=********"},
        {"LINKS=tcpip{host=h;PWD=Zq1;CON=c", "LINKS=tcpip{host=h;PWD=********;CON=c"},
        {"ENC=tls(certificate_password=Zq1;x=y", "ENC=tls(certificate_password=********"},
        {"START=-x{abc;PWD=Zq1", "START=-x{abc;PWD=********"},
        {"START=eng -ec tls(certificate_password=Zq1;UID=u", "START=eng -ec tls(certificate_password=********"},
        // One refused value after another: a later one hides its own
        // secret even where an earlier one's rest was read for blocks.
        {"ENC=(a;PWD='Zq1;UID=u", "ENC=(a;PWD=********"},
        {"ENC=(a;ENC=(certificate_password=Zq1;x", "ENC=(a;ENC=(certificate_password=********"},
        {"START=-x(a;START=-x(certificate_password=Zq1;UID=u", "START=-x(a;START=-x(certificate_password=********"},
        {"START=-x(a;START=-x{b;UID=u;ENC=(c;PWD='Zq1", "START=-x(a;START=-x{b;UID=u;ENC=(c;PWD=********"},
        // Keywords the parser refuses or passes over.
        {"UID=u;; PWD=Zq1", "UID=u;; PWD=********"},
        {"junk;ENP=Zq1", "junk;ENP=********"},
        {"UID=u;bogus=1;PWD=Zq1", "UID=u;bogus=1;PWD=********"},
    };
    for (const auto& c : cases) {
        a_cs_parms p{};
        EXPECT_NE(i_cs_ParseConnString(c.text, &p), 0) << c.text;
        i_cs_FreeParms(&p);
        EXPECT_EQ(masked(c.text), c.expected) << c.text;
    }
}

// ---- every stored secret, in every spelling, form and place ----

std::string with_case(std::string s, int (*to)(int)) {
    for (char& c : s) c = static_cast<char>(to(static_cast<unsigned char>(c)));
    return s;
}

// Each "@" of the pattern becomes a token of its own ("Zq1", "Zq2", ...), so
// that a token found in the masked text shows which value leaked.
std::string fill(const std::string& pattern, int* next, std::vector<std::string>* tokens) {
    std::string out;
    for (char c : pattern) {
        if (c != '@') {
            out += c;
            continue;
        }
        tokens->push_back("Zq" + std::to_string((*next)++) + "q");
        out += tokens->back();
    }
    return out;
}

// Parses the text every way the client does and masks it: no stored secret,
// nor any token inside one, is left. A text the parser accepts must have
// stored one of its tokens as a secret, or the case would test nothing.
void expect_stored_secrets_hidden(const std::string& text, const std::vector<std::string>& tokens) {
    const std::string m = masked(text.c_str());
    bool stored = false;
    for (const std::string& v : conn_secrets::secret_values(text.c_str())) {
        EXPECT_EQ(m.find(v), std::string::npos) << text << "\n  masked: " << m << "\n  shows: " << v;
        for (const std::string& t : tokens) {
            if (v.find(t) == std::string::npos) continue;
            stored = true;
            EXPECT_EQ(m.find(t), std::string::npos) << text << "\n  masked: " << m << "\n  shows: " << t;
        }
    }
    a_cs_parms p{};
    const int code = i_cs_ParseConnString(text.c_str(), &p);
    i_cs_FreeParms(&p);
    EXPECT_TRUE(stored || code != 0) << text << " stores no secret";
}

std::string item_in(std::string context, const std::string& item) {
    return context.replace(context.find("ITEM"), 4, item);
}

TEST(MaskPasswords, NoSecretThatAParseStoresSurvives) {
    std::vector<std::string> names;
    for (uint16_t row : {CS_CONN_PASSWORD, CS_CONN_ENCRYPTED_PASSWORD, CS_CONN_DATABASE_KEY}) {
        for (std::string name : {i_cs_ConnKeywords[row].long_name, i_cs_ConnKeywords[row].short_name}) {
            names.push_back(name);
            names.push_back(with_case(name, tolower));
            names.push_back(with_case(name, toupper));
        }
    }
    const char* forms[] = {
        "@", "'@'", "\"a\"\"@;b\"tail", "'@''x' ", "  @  ", "\t@", "@{a;b}", "@(x;y)", "\"\"@", "'@;UID=u", "\"@",
    };
    const char* places[] = {
        "ITEM",
        "UID=u;ITEM;CON=c",
        "ITEM;UID=u",
        "  ITEM  ",
        "UID=u;;ITEM",
        "UID#u;ITEM;;",
        "UID=u; \n ITEM",
        "START=eng -x tcpip{a;b};ITEM;UID=u",
        "UID=u;START=eng -ec tls(x;y);ITEM",
        "ITEM;START=eng;CON=c",
        "ENC=tls(a;b);ITEM",
        "LINKS=tcpip{host=h;port=1},shmem;ITEM",
        "UID='a;b';ITEM",
        "UID=u;ITEM;ITEM",
    };
    int next = 1;
    for (const std::string& name : names) {
        for (const char* form : forms) {
            for (const char* place : places) {
                std::vector<std::string> tokens;
                std::string item = name + "=" + form;
                std::string text = item_in(place, item);
                if (text.find("ITEM") != std::string::npos) text = item_in(text, name + "#" + form);
                expect_stored_secrets_hidden(fill(text, &next, &tokens), tokens);
            }
        }
        // A START= item taken out of the middle of a value: the value is
        // what stands before it and after its ";".
        std::vector<std::string> tokens;
        expect_stored_secrets_hidden(fill(name + "=@ START=eng -x{a;b};@;UID=u", &next, &tokens), tokens);
    }
    // The positional form: the second field.
    for (const char* text : {"u,@,/db/f.db,c", "u,@", "u,'@;x'"}) {
        std::vector<std::string> tokens;
        expect_stored_secrets_hidden(fill(text, &next, &tokens), tokens);
    }
}

TEST(MaskPasswords, NoCertificatePasswordInAnOptionBlockSurvives) {
    const char* names[] = {"certificate_password", "CERTIFICATE_PASSWORD", "Certificate_Password"};
    const char* forms[] = {"@", "'@'", " @ ", "'a;@'", "@;trusted_certificates=ca", "a\"\"@"};
    const char* places[] = {
        "ENC=tls(ITEM)",
        "ENC=ecc_tls{trusted_certificates=ca;ITEM};UID=u",
        "ENC=\"rsa_tls(ITEM)\";UID=u",
        "ENC=rsa_tls(x),ecc_tls{ITEM}",
        "LINKS=tcpip{host=h;ITEM},shmem;UID=u",
        "START=eng -ec tls(ITEM) -c 8m;UID=u",
        "UID=u;START=eng -x tcpip{port=1;ITEM}",
    };
    int next = 1;
    for (const char* name : names) {
        for (const char* form : forms) {
            for (const char* place : places) {
                std::vector<std::string> tokens;
                std::string text = item_in(place, std::string(name) + "=" + form);
                expect_stored_secrets_hidden(fill(text, &next, &tokens), tokens);
            }
        }
    }
    // A link list opens a block only at the first bracket of an element, so
    // its blocks can reach past the ones the item scanner sees; and a later
    // password's block may end beyond an earlier one's.
    for (const char* text : {"LINKS=a{b}(c,d{certificate_password=@)@};UID=u",
                             "ENC=rsa_tls(x) (y,ecc_tls{certificate_password=@)@}",
                             "LINKS=a{b}(c,d{certificate_password=@!@}e(f,g{certificate_password=@)@}",
                             // Several in one block, and in blocks one after another.
                             "ENC=tls(certificate_password=@;certificate_password=@),ecc_tls{x=1;"
                             "certificate_password=@;certificate_password=@};UID=u",
                             "START=e -x a(certificate_password=@;{certificate_password=@};b) -ec t{certificate_password=@}"}) {
        std::vector<std::string> tokens;
        expect_stored_secrets_hidden(fill(text, &next, &tokens), tokens);
    }
}

// What the connect step logs is the text built from the merged parameters:
// passwords that came from a data source are hidden there too, whatever
// characters they hold.
TEST(MaskPasswords, PasswordsFromADataSourceAreHiddenInTheLoggedText) {
    testing_util::TempDir dir;
    const std::string ini = dir.file(".odbc.ini");
    testing_util::ScopedEnv odbcini("ODBCINI", ini.c_str());
    testing_util::ScopedEnv odbc_ini("ODBC_INI", nullptr);
    testing_util::ScopedEnv home("HOME", dir.path().c_str());
    testing_util::ScopedEnv sqlconnect("SQLCONNECT", nullptr);
    testing_util::write_file(ini,
                             "[src]\n"
                             "UID=dba\n"
                             "PWD=a;Zq1q 'b' START=x\n"
                             "EncryptedPassword=\"Zq2q\n"
                             "DatabaseKey= Zq3q{;}\n"
                             "DBF=/db/k.db\n"
                             "Encryption=ecc_tls(certificate_password=Zq4q;x=y)\n");
    char* source = nullptr;
    ASSERT_EQ(i_cs_ReadOdbcDataSource("src", &source, 0), 0);
    a_cs_parms p{};
    ASSERT_EQ(i_cs_ParseConnParms("DSN=src;CON=c", &p), 0) << i_cs_ParmsMessage(&p);
    char* built = i_cs_BuildConnString(&p);
    ASSERT_NE(built, nullptr);
    for (const char* text : {static_cast<const char*>(source), static_cast<const char*>(built)}) {
        SCOPED_TRACE(text);
        const std::string m = masked(text);
        for (const char* token : {"Zq1q", "Zq2q", "Zq3q", "Zq4q"}) {
            EXPECT_NE(strstr(text, token), nullptr) << token;
            EXPECT_EQ(m.find(token), std::string::npos) << m;
        }
        expect_stored_secrets_hidden(text, {"Zq1q", "Zq2q", "Zq3q"});
    }
    i_cs_FreeConnString(built);
    i_cs_FreeConnString(source);
    i_cs_FreeParms(&p);
    i_cs_ReleaseOdbcIni();
}

}  // namespace
