// Keyword tables and the parsers: the general parse with quoting, brackets
// and validators, START= taken out ahead of it, the positional form, the
// Encryption check, link lists, and the quoting rule that writers use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/ut_alloc.h"
#include "utils/ut_keywords.h"
#include "utils/ut_keywords_scan.h"
#include "utils/ut_linklist.h"

namespace {

// The set as "NAME=value|..." in slot order (short names where the table has
// them), or "code N: message" after a failure.
std::string render(const a_cs_parms& p, const a_cs_keyword* table) {
    std::string out;
    for (uint16_t i = 0; i < p.count; ++i) {
        if (p.values[i] == nullptr) continue;
        if (!out.empty()) out += "|";
        out += std::string(table[i].short_name ? table[i].short_name : table[i].long_name) + "=" + p.values[i];
    }
    return out;
}

std::string parse(int (*fn)(const char*, a_cs_parms*), const char* text, const a_cs_keyword* table) {
    a_cs_parms p{};
    int code = fn(text, &p);
    std::string out;
    if (p.values == nullptr) return "code " + std::to_string(code) + " (no set)";
    out = code == 0 ? render(p, table) : "code " + std::to_string(code) + ": " + i_cs_ParmsMessage(&p);
    i_cs_FreeParms(&p);
    EXPECT_EQ(p.values, nullptr);
    return out;
}

std::string conn(const char* text) { return parse(i_cs_ParseConnString, text, i_cs_ConnKeywords); }

TEST(Keywords, TablesHaveTheirRows) {
    struct Case {
        int kind;
        uint16_t rows;
    } cases[] = {{CS_KIND_CONNECTION, 37}, {CS_KIND_DSN, 22}, {CS_KIND_CONNECTION_STRING, 37}, {CS_KIND_SYNC, 40},
                 {CS_KIND_APPINFO, 10},    {CS_KIND_TLS, 6},  {CS_KIND_MESSAGE, 11}};
    for (const auto& c : cases) {
        uint16_t rows = 0;
        const a_cs_keyword* t = i_cs_KeywordTable(c.kind, &rows);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(rows, c.rows);
        for (uint16_t i = 0; i < rows; ++i) EXPECT_NE(t[i].long_name, nullptr) << c.kind << " " << i;
        EXPECT_EQ(t[rows].long_name, nullptr);
    }
    EXPECT_EQ(i_cs_KeywordTable(7, nullptr), nullptr);
    EXPECT_STREQ(i_cs_ConnKeywords[CS_CONN_START_LINE].short_name, "START");
    EXPECT_STREQ(i_cs_ConnKeywords[36].long_name, "IgnoreCache");
    EXPECT_STREQ(i_cs_SyncKeywords[39].short_name, "NSS");
}

TEST(Keywords, GeneralParse) {
    const std::string eng50(50, 'e');
    const std::string eng_item = "ENG=" + eng50;
    const std::string eng40 = "ENG=" + std::string(40, 'e');
    struct Case {
        std::string text;
        std::string expect;
    } cases[] = {
        {"UID=dba;PWD=sql", "UID=dba|PWD=sql"},
        {"  uid = a ;UID=b  ", "UID=b"},  // the later item wins
        {"Userid=a;Data Source=x;enginename=e", "UID=a|ENG=e|DSN=x"},
        {"UID#a;;;PWD#b", "UID=a|PWD=b"},
        {"UID=a; \t\nPWD=b", "UID=a|PWD=b"},  // blanks after the item's ";" are passed over
        {"UID=a;; PWD=b", "code 4:  PWD"},     // a blank after a leading ";" is the keyword's
        {"; PWD=b", "code 4:  PWD"},
        {"PWD='a;b''c';UID=d", "UID=d|PWD=a;b'c"},
        {"PWD=\"x\"tail;UID=d", "UID=d|PWD=xtail"},
        {"PWD='  pad  '  ", "PWD=  pad  "},  // blanks inside quotes stay
        {"PWD='a  'b  ;UID=u", "UID=u|PWD=a  b"},  // those after them go
        {"UID=;PWD=x", "UID=|PWD=x"},
        {"DBF=a=b", "DBF=a=b"},
        {eng_item, eng40},
        {"CBSIZE=300;LTO= 12", "CBSIZE=300|LTO=12"},
        {"LTO=' 12'", "LTO= 12"},  // the number is stored as given
        {"CBSIZE=16000", "CBSIZE=16000"},
        {"CBSIZE=299", "code 6: 299"},
        {"CBSIZE=16001", "code 6: 16001"},
        {"ASTART=On;Compress=false", "ASTART=YES|COMP=NO"},
        {"ASTART=maybe", "code 6: maybe"},
        {"LTO=abc", "code 6: abc"},
        {"UID=a;bogus=1", "code 4: bogus"},
        {"UID=a;noequals", "code 2: noequals"},
        {"PWD='abc", "code 3: c"},
        {"LINKS=tcpip{host=a;port=1};UID=x", "UID=x|LINKS=tcpip{host=a;port=1}"},
        {"ENC=ecc_tls(trusted=a;b);UID=x", "UID=x|ENC=ecc_tls(trusted=a;b)"},
        {"LINKS=tcpip{host=a", "code 5: tcpip{host=a"},
        {"DBN=x;UID", "code 2: UID"},
    };
    for (const auto& c : cases) EXPECT_EQ(conn(c.text.c_str()), c.expect) << c.text;
}

TEST(Keywords, StartLine) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"UID=dba;START=eng -x tcpip{host=a;port=2};DBN=d", "UID=dba|DBN=d|START=eng -x tcpip{host=a;port=2}"},
        {"START=eng -xs(a;b) -ec rsa_tls(x;y);UID=u", "UID=u|START=eng -xs(a;b) -ec rsa_tls(x;y)"},
        {"START=eng -x{a;b}", "START=eng -x{a;b}"},
        {"START=eng -y{a;b}", "code 2: b}"},  // not a block option: ";" ends it
        {"START=a;START=b;UID=u", "UID=u|START=b"},
        {"ASTART=yes;UID=a", "UID=a|ASTART=YES"},
        {"UID=a START=b", "UID=a|START=b"},
        {"START=-x{abc", "code 5: -x{abc"},
        {"StartLine=eng -x tcpip{a;b};UID=u", "UID=u|START=eng -x tcpip{a;b}"},
        {"START=;UID=u", "UID=u|START="},
        // A START inside a quoted value is part of that value.
        {"PWD='x START=evil -x{a;b}';UID=u", "UID=u|PWD=x START=evil -x{a;b}"},
        {"PWD=\"a;START=b\"", "PWD=a;START=b"},
        // The start line is a command line: its quotes are its own, so a
        // quoted program path keeps them for the engine's word split.
        {"START=\"/opt/my eng/fenro9\" -n x;UID=u", "UID=u|START=\"/opt/my eng/fenro9\" -n x"},
        {"START='eng -x{a;b}';UID=u", "UID=u|START='eng -x{a;b}'"},
        {"START='x;y'", "code 2: y'"},
        {"UID=u;START=eng  ", "UID=u|START=eng  "},  // taken as found
        // Written under its long name, the general parse reads it, quotes
        // and all.
        {"StartLine='x;y';UID=u", "UID=u|START=x;y"},
    };
    for (const auto& c : cases) EXPECT_EQ(conn(c.text), c.expect) << c.text;
    EXPECT_EQ(parse(i_cs_ParseConnParmsStart, "START=e -x{;};UID=u", i_cs_ConnKeywords), "UID=u|START=e -x{;}");
    // Without the positional form.
    EXPECT_EQ(parse(i_cs_ParseConnParmsStart, "a,b", i_cs_ConnKeywords), "code 2: a,b");
}

// Whether byte `at` of `text` lies inside a quoted value as the general
// parse reads the text.
bool inside_quoted_value(const std::string& text, size_t at) {
    struct Sink : c_cs_item_sink {
        const c_cs_scan_text* walked;
        size_t at;
        bool inside = false;
        int item(const char*, const a_cs_scan_item& item) override {
            if (item.quoted && at > walked->origin(item.value) && at <= walked->origin(item.close)) inside = true;
            return CS_PARSE_OK;
        }
        int fault(int code, const char*, const a_cs_scan_item& item) override {
            if (code == CS_PARSE_OPEN_QUOTE && at > walked->origin(item.value)) inside = true;
            return code;
        }
    } sink;
    c_cs_scan_text walked;
    EXPECT_TRUE(walked.init(text.c_str(), true, false));
    sink.walked = &walked;
    sink.at = at;
    (void)i_cs_WalkKeywordText(walked, i_cs_ConnKeywords, false, sink);
    return sink.inside;
}

// The start-line rule as it is written: find the first START word outside
// quoted values, take its item out, and search the text that is left again
// from its start; then the general parse of the rest.
std::string start_rule_as_written(std::string text, int allow_unlisted) {
    a_cs_parms p{};
    EXPECT_TRUE(i_cs_AllocParms(&p, CS_CONN_ROWS));
    std::string start;
    bool found = false;
    for (;;) {
        const char* t = text.c_str();
        const char* m = nullptr;
        for (const char* q = t; (q = i_cs_NextStartWord(t, q)) != nullptr; ++q)
            if (!inside_quoted_value(text, static_cast<size_t>(q - t))) {
                m = q;
                break;
            }
        if (m == nullptr) break;
        const char* a = m + 5;
        while (*a == ' ' || (*a >= '\t' && *a <= '\r')) ++a;
        if (*a != '=') break;
        ++a;
        while (*a == ' ' || (*a >= '\t' && *a <= '\r')) ++a;
        if (*a == '\0' || *a == ';') break;
        const char* end = i_cs_FindStartLineEnd(a);
        if (end == nullptr) {
            i_cs_FreeParms(&p);
            return "code 5: " + std::string(a).substr(0, CS_PARMS_MESSAGE_SIZE - 1);
        }
        start.assign(a, end);
        found = true;
        text = text.substr(0, static_cast<size_t>(m - t)) + (*end != '\0' ? end + 1 : "");
    }
    if (found) p.values[CS_CONN_START_LINE] = static_cast<char*>(ut_memdup(start.c_str(), start.size() + 1));
    const int code = i_cs_ParseKeywordText(text.c_str(), &p, i_cs_ConnKeywords, allow_unlisted);
    std::string out = code == 0 ? render(p, i_cs_ConnKeywords)
                                : "code " + std::to_string(code) + ": " + i_cs_ParmsMessage(&p);
    i_cs_FreeParms(&p);
    return out;
}

std::string start_line_parse(const std::string& text, int allow_unlisted) {
    a_cs_parms p{};
    EXPECT_TRUE(i_cs_AllocParms(&p, CS_CONN_ROWS));
    const int code = i_cs_ParseStartLine(text.c_str(), &p, i_cs_ConnKeywords, allow_unlisted);
    std::string out = code == 0 ? render(p, i_cs_ConnKeywords)
                                : "code " + std::to_string(code) + ": " + i_cs_ParmsMessage(&p);
    i_cs_FreeParms(&p);
    return out;
}

// The parse takes START= items out in one pass, going on where it stood
// after each one; the rule searches again from the start. Every text of a
// few pieces (START words, quotes, blocks, separators) reads alike both ways,
// and so do longer texts made of them at random.
TEST(Keywords, StartLinesTakenOutInOnePassAsTheRuleReadsThem) {
    static const char* const kPieces[] = {"START", "START=", "=", ";", " ", "\"", "'", "''", "x", "-x", "{",
                                          "}", "PWD=", "LINKS=(", ")", "#", "\t"};
    constexpr size_t kCount = sizeof kPieces / sizeof kPieces[0];
    auto check = [](const std::string& text) {
        for (int allow = 0; allow <= 1; ++allow)
            ASSERT_EQ(start_line_parse(text, allow), start_rule_as_written(text, allow)) << text << " " << allow;
    };
    for (size_t n = 1; n <= 3; ++n) {
        size_t combinations = 1;
        for (size_t i = 0; i < n; ++i) combinations *= kCount;
        for (size_t c = 0; c < combinations; ++c) {
            std::string text;
            for (size_t i = 0, k = c; i < n; ++i, k /= kCount) text += kPieces[k % kCount];
            check(text);
            if (HasFatalFailure()) return;
        }
    }
    uint64_t x = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        for (uint64_t k = 4 + x % 20; k > 0; --k) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            text += kPieces[x % kCount];
        }
        check(text);
        if (HasFatalFailure()) return;
    }
}

TEST(Keywords, PositionalForm) {
    a_cs_parms p{};
    ASSERT_EQ(i_cs_ParseConnString("dba,sql,/db/demo.v2.db,conn", &p), 0);
    EXPECT_EQ(render(p, i_cs_ConnKeywords), "UID=dba|PWD=sql|DBF=/db/demo.v2.db|ENG=demo|CON=conn");
    EXPECT_EQ(p.flags & CS_PARMS_POSITIONAL, CS_PARMS_POSITIONAL);
    i_cs_FreeParms(&p);

    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        // A text without "=" and "#" is positional; an empty or blank one
        // names nothing.
        {"", ""},
        {" \t ", ""},
        {"a,b", "UID=a|PWD=b"},
        {" a , ,c:\\x\\y.db", "UID= a |PWD= |DBF=c:\\x\\y.db|ENG=y"},
        {"a,b,user@host:my", "UID=a|PWD=b|DBF=user@host:my|ENG=my"},
        {"a,b,c,d,e,f", "code 6: ,e,f"},
        {"a,b,c,d,", "code 6: ,"},
    };
    for (const auto& c : cases) EXPECT_EQ(conn(c.text), c.expect) << c.text;

    for (const char* blank : {"", "  "}) {
        ASSERT_EQ(i_cs_ParseConnString(blank, &p), 0);
        EXPECT_EQ(p.flags & CS_PARMS_POSITIONAL, 0u);
        EXPECT_EQ(p.values[CS_CONN_USERID], nullptr);
        i_cs_FreeParms(&p);
    }

    // A set with fewer slots than the form fills refuses it; an empty TLS
    // text (no options) gives no parameters.
    EXPECT_EQ(parse(i_cs_ParseTlsParms, "u,p,f,c", i_cs_TlsKeywords), "code 2: u,p,f,c");
    EXPECT_EQ(parse(i_cs_ParseTlsParms, "", i_cs_TlsKeywords), "");
    EXPECT_EQ(parse(i_cs_ParseTlsParms, " ", i_cs_TlsKeywords), "");
    // The synchronisation options refuse it and keep no set.
    EXPECT_EQ(parse(i_cs_ParseSyncOptions, "a,b", i_cs_SyncKeywords), "code 2 (no set)");
    EXPECT_EQ(parse(i_cs_ParseSyncOptions, "", i_cs_SyncKeywords), "");
}

TEST(Keywords, OtherKinds) {
    EXPECT_EQ(parse(i_cs_ParseDsnParms, "DSN=x;Driver=d;VBRDO=1", i_cs_DsnKeywords), "DSN=x|Driver=d|VBRDO=YES");
    EXPECT_EQ(parse(i_cs_ParseDsnParms, "DSN=x;UID=u", i_cs_DsnKeywords), "code 4: UID");
    EXPECT_EQ(parse(i_cs_ParseAppInfo, "IP=1;FOO=2;HOST=h", i_cs_AppInfoKeywords), "IP=1|HOST=h");
    EXPECT_EQ(parse(i_cs_ParseTlsParms, "certificate=c;certificate_password='p;w'", i_cs_TlsKeywords),
              "certificate=c|certificate_password=p;w");
    EXPECT_EQ(parse(i_cs_ParseSyncOptions, "V=on;SCH=every:1", i_cs_SyncKeywords), "V=YES|SCH=every:1");
    EXPECT_EQ(parse(i_cs_ParseMessageParms, "continue=no;subject=s", i_cs_MessageKeywords),
              "subject=s|continue=NO");
    a_cs_parms p{};
    ASSERT_EQ(i_cs_ParseParmsOfKind("UID=a;weird=1", &p, CS_KIND_CONNECTION, 1), 0);
    EXPECT_EQ(render(p, i_cs_ConnKeywords), "UID=a");
    i_cs_FreeParms(&p);
    ASSERT_EQ(i_cs_ParseParmsOfKind(nullptr, &p, CS_KIND_CONNECTION, 0), 0);
    EXPECT_EQ(render(p, i_cs_ConnKeywords), "");
    i_cs_FreeParms(&p);
    i_cs_FreeParms(&p);  // a freed set is left without values: freeing again is harmless
}

TEST(Keywords, MessageBufferIsBounded) {
    const std::string big(5000, 'k');
    EXPECT_EQ(conn((big + "=1").c_str()), "code 4: " + big.substr(0, 255));
    EXPECT_EQ(conn(("UID=a;" + big).c_str()), "code 2: " + big.substr(0, 255));
    EXPECT_EQ(conn(("CBSIZE=" + big).c_str()), "code 6: " + big.substr(0, 255));
    EXPECT_EQ(conn(("a,b,c,d," + big).c_str()), "code 6: ," + big.substr(0, 254));
}

TEST(Keywords, Validators) {
    EXPECT_STREQ(i_cs_YesNoValue("TRUE"), "YES");
    EXPECT_STREQ(i_cs_YesNoValue("0"), "NO");
    EXPECT_EQ(i_cs_YesNoValue("y"), nullptr);
    EXPECT_NE(i_cs_CheckCommBufferSize("  1000x"), nullptr);  // read like strtoul
    EXPECT_EQ(i_cs_CheckCommBufferSize("-1"), nullptr);
    EXPECT_EQ(i_cs_CheckCommBufferSize("99999999999999999999999"), nullptr);
    const char* number = " 7";
    EXPECT_EQ(i_cs_CheckNumber(number), number);  // stored unchanged
    EXPECT_EQ(i_cs_CheckNumber("x7"), nullptr);
}

TEST(Keywords, Encryption) {
    struct Case {
        const char* value;
        int code;
        const char* text;
    } cases[] = {
        {"yes", 0, "simple"},
        {"Off", 0, "none"},
        {"ecc_tls(certificate=a;b)", 0, "ecc_tls{certificate=a;b}"},
        {"RSA_TLS{x=1}, none", 0, "RSA_TLS{x=1},none"},
        {"bogus", 6, nullptr},
        {"none,tls", 6, nullptr},
        {"rsa_tls{x", 5, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& c : cases) {
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(i_cs_CheckEncryption(c.value, &out), c.code) << c.value;
        if (c.text == nullptr) {
            EXPECT_EQ(out, nullptr) << c.value;
        } else {
            ASSERT_NE(out, nullptr) << c.value;
            EXPECT_STREQ(out, c.text);
        }
        ut_free(out);
    }
    EXPECT_EQ(i_cs_CheckEncryption(nullptr, nullptr), 0);
    EXPECT_EQ(i_cs_CheckEncryption("simple", nullptr), 0);
}

TEST(LinkList, ParseAndBuild) {
    struct Case {
        const char* text;
        int code;
        const char* elements;  // name[options] in text order
        const char* built;
    } cases[] = {
        {"tcpip(host=a;port=2638), shmem", 0, "tcpip[host=a;port=2638] shmem", "tcpip{host=a;port=2638},shmem"},
        {" a {x} junk , b", 0, "a[x] b", "a{x},b"},
        {"a(x}y)", 0, "a[x}y]", "a(x}y)"},  // written back so that it reads back
        {"a,,b, ,", 0, "a b", "a,b"},  // empty elements name no link
        {"{x},(y)", 0, "[x] [y]", "{x},{y}"},
        {"", 0, "", nullptr},
        {"a,b{x", 5, "a", "a"},
    };
    for (const auto& c : cases) {
        c_utils_link head;
        EXPECT_EQ(i_cs_ParseLinkList(c.text, &head), c.code) << c.text;
        std::string els;
        for (auto* e = i_cs_LinkListFirst(&head); e != nullptr; e = i_cs_LinkListNext(&head, e)) {
            if (e != i_cs_LinkListFirst(&head)) els += " ";
            els += e->name;
            if (e->options != nullptr) els += "[" + std::string(e->options) + "]";
        }
        EXPECT_EQ(els, c.elements) << c.text;
        char* built = i_cs_BuildLinkList(&head);
        if (c.built == nullptr) {
            EXPECT_EQ(built, nullptr);
        } else {
            ASSERT_NE(built, nullptr);
            EXPECT_STREQ(built, c.built);
            // What is written parses back to the same elements.
            c_utils_link again;
            EXPECT_EQ(i_cs_ParseLinkList(built, &again), 0);
            char* twice = i_cs_BuildLinkList(&again);
            EXPECT_STREQ(twice, built);
            ut_free(twice);
            i_cs_FreeLinkList(&again);
        }
        ut_free(built);
        i_cs_FreeLinkList(&head);
        EXPECT_EQ(head.prev, &head);
    }
}

TEST(Keywords, QuotingRule) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"it's", "\"it's\""},
        {" lead", "\" lead\""},
        {"trail\t", "\"trail\t\""},
        {"a=b{c}", "a=b{c}"},
        {"x START=y", "\"x START=y\""},
        {"start=y", "\"start=y\""},
        {"ASTART=y", "ASTART=y"},
    };
    for (const auto& c : cases) {
        std::string out(i_cs_WrittenValueSize(c.value, nullptr), '?');
        char* end = i_cs_PutValue(out.data(), c.value, nullptr);
        EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
        EXPECT_EQ(out, c.written);
        // And the general parse reads it back as it was.
        std::string item = "PWD=" + out + ";UID=u";
        EXPECT_EQ(conn(item.c_str()), "UID=u|PWD=" + std::string(c.value)) << item;
    }
}

// A start line goes down as it is when the START= scan reads it back whole
// (its quotes are the command line's); one that scan cannot carry goes under
// the long name, which the general parse reads with its quotes and blocks.
TEST(Keywords, StartLinesAreWrittenSoThatTheyReadBack) {
    const a_cs_keyword* row = &i_cs_ConnKeywords[CS_CONN_START_LINE];
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"eng -x tcpip{a;b}", "START=eng -x tcpip{a;b}"},
        {"\"/opt/my eng/e\" -n 'x'", "START=\"/opt/my eng/e\" -n 'x'"},
        {"eng -n a START=b", "START=eng -n a START=b"},
        {"", "START="},
        {"eng {a;b}", "StartLine=eng {a;b}"},
        {"x;y", "StartLine=\"x;y\""},
        {" lead", "StartLine=\" lead\""},
        {"-x{open", "StartLine=\"-x{open\""},
        {"say \"x;y\"", "StartLine=\"say \"\"x;y\"\"\""},
    };
    for (const auto& c : cases) {
        std::string out(i_cs_WrittenItemSize(row, c.value), '?');
        char* end = i_cs_PutItem(out.data(), row, c.value);
        EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
        EXPECT_EQ(out, c.written);
        std::string text = "UID=u;" + out + ";CON=c";
        EXPECT_EQ(conn(text.c_str()), "UID=u|START=" + std::string(c.value) + "|CON=c") << text;
    }
}

}  // namespace
