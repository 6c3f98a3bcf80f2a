// Connection strings over a connection's keyword slots: the item parser as a
// table (input, the slots it fills with their sources, the 01S00 warnings,
// the output and client strings), the client string's quoting proved by the
// client's own keyword parser and its refusal of a value that parser would
// misread, the database names derived from Database, the browse request, and
// a parse whose every allocation fails in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "odbc/odbc_keywords.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/dsn_fixture.h"
#include "tests/odbc/odbc_fixture.h"
#include "utils/ut_keywords.h"

using odbc_test::OdbcEnv;
using odbc_test::records;
using odbc_test::states;

namespace {

// A filled slot as the tests compare it. Equality covers all three fields, so the right text
// carrying the wrong source still fails a comparison.
struct Slot {
    int row;
    std::string text;
    uint32_t source;
    bool operator==(const Slot&) const = default;
};

// Found by gtest when a comparison of slots fails. The row indexes odbc_keyword_table without a
// check, so a Slot must hold a real row even if it is just being printed.
std::ostream& operator<<(std::ostream& out, const Slot& s) {
    return out << "{" << odbc_keyword_table[s.row].keyword << "=" << s.text << " (" << s.source << ")}";
}

// Walks the rows upwards, so an expected list must stand in row order, not in the order of the
// string: "DSN=d", "UID=u;v", "PWD=" is expected as UID, PWD, DSN. Whether a slot counts is
// decided by odbc_slot_set and not by its text, which is how an empty password still appears.
std::vector<Slot> slots_of(const odbc_dbc* dbc) {
    std::vector<Slot> out;
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row)
        if (odbc_slot_set(dbc, row)) out.push_back({row, odbc_slot_text(dbc, row), dbc->keywords[row].source});
    return out;
}

// The assertion needs a void function, and when it fails it leaves this helper alone: the calling
// test carries on with the slots stored so far, marked as failed.
void preset(odbc_dbc* dbc, const std::vector<Slot>& slots) {
    for (const Slot& s : slots) ASSERT_EQ(odbc_slot_store(dbc, s.row, s.text.data(), s.text.size(), s.source), 0);
}

std::string build(odbc_dbc* dbc, int mode) {
    odbc_strbuf out{};
    EXPECT_EQ(odbc_connstr_build(dbc, mode, &out), 0);
    // The text is copied before the buffer is freed. A build with nothing to write may leave a
    // null pointer, which std::string must not be given.
    std::string text = out.text != nullptr ? std::string(out.text, out.length) : "";
    odbc_strbuf_free(&out);
    return text;
}

// The client string with the handle's name written as "$NAME".
std::string client_string(odbc_dbc* dbc) {
    odbc_strbuf out{};
    const int r = odbc_client_connstr(dbc, &out);
    // A refusal becomes a visible word, so a case that expected a string fails with a readable
    // difference instead of an empty one.
    std::string text = r == 0 && out.text != nullptr ? std::string(out.text, out.length) : "(refused)";
    odbc_strbuf_free(&out);
    const std::string name = dbc->name;
    // The handle's name differs between connections, so the table can't spell it out. Just the
    // first occurrence is replaced, and a text without the name is left alone, as in the case that
    // sets ConnectionName=mine.
    if (const size_t at = text.find(name); at != std::string::npos) text.replace(at, name.size(), "$NAME");
    return text;
}

int count_of(const std::vector<std::string>& states, const std::string& state) {
    return static_cast<int>(std::count(states.begin(), states.end(), state));
}

constexpr uint32_t APP = ODBC_SLOT_FROM_APPLICATION;
constexpr uint32_t DS = ODBC_SLOT_FROM_DATA_SOURCE;

// One row of the table. The test stores the before slots, parses the input, then compares the
// slots, the warnings and both strings, so each row describes the whole state a parse leaves
// behind.
struct ParseCase {
    const char* what;
    std::vector<Slot> before;  // set ahead of the string
    std::string input;         // NUL-separated when it holds a NUL
    // Whether the parse is handed an odbc_seen. With one, a keyword filled ahead of the string is
    // refused with a warning; without one it is passed over silently. The two "UID=new" cases
    // differ in this flag alone and expect 1 and 0 warnings.
    bool with_seen;
    // In row order, as slots_of returns them, and including the slots from before that survive.
    std::vector<Slot> after;
    // Also the total number of records expected, since the test allows no other state.
    int refused;               // 01S00 warnings
    // In this table it is 1 exactly where no item is refused and 0 where one is, even though the
    // remaining items are still stored.
    int result;                // odbc_connstr_parse's
    std::string output;        // mode 0
    std::string client;        // the client string, "$NAME" for the handle's name
};

// Makes gtest show the case's description as the parameter instead of a dump of its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.what; }

// Names on either side of the 80-character limit. These must stay above kParseCases: objects in
// one source file are initialised in the order they are defined, and the table concatenates both
// strings while it is being built.
const std::string k79(79, 'K');
const std::string k80(80, 'K');

// How the less obvious rows come out: "Description={a;b};UID=u" is cut at the first ';' to "{a",
// and the leftover "b}" has no '=', which is its one warning. In "a{b)c;d}" the ')' is the latest
// bracket before the ';', so the value ends at "a{b)c" and "d}" is the refused item. The ConfigDSN
// list gives its length, 20, because a std::string made from the literal alone would stop at the
// first NUL and hold just "DSN=d".
const ParseCase kParseCases[] = {
    {"the first of two names for one keyword wins, silently", {}, "UID=bob;Userid=ann;PWD=x", true,
     {{ODBC_KW_UID, "bob", APP}, {ODBC_KW_PWD, "x", APP}}, 0, 1, "UID=bob;PWD=x",
     "UID=bob;PWD=x;ConnectionName=$NAME"},
    {"an empty password is stored and sent", {}, "PWD=;UID=a", true,
     {{ODBC_KW_UID, "a", APP}, {ODBC_KW_PWD, "", APP}}, 0, 1, "UID=a;PWD=", "UID=a;PWD=;ConnectionName=$NAME"},
    {"other empty values set nothing", {}, "UID=;DBN=x", true, {{ODBC_KW_DATABASE_NAME, "x", APP}}, 0, 1,
     "DatabaseName=x", "DatabaseName=x;ConnectionName=$NAME"},
    {"a CommLinks block keeps its ';' and the items after it are found", {},
     "CommLinks=tcpip{host=a;port=2};UID=u", true,
     {{ODBC_KW_UID, "u", APP}, {ODBC_KW_COMM_LINKS, "tcpip{host=a;port=2}", APP}}, 0, 1,
     "UID=u;CommLinks=tcpip{host=a;port=2}", "UID=u;CommLinks=tcpip{host=a;port=2};ConnectionName=$NAME"},
    {"the same braces end a Description at its first ';'", {}, "Description={a;b};UID=u", true,
     {{ODBC_KW_UID, "u", APP}, {ODBC_KW_DESCRIPTION, "{a", APP}}, 1, 0, "UID=u;Description={a",
     "UID=u;ConnectionName=$NAME"},
    {"the latest bracket decides", {}, "Encryption=a{b)c;d};UID=u", true,
     {{ODBC_KW_UID, "u", APP}, {ODBC_KW_ENCRYPTION, "a{b)c", APP}}, 1, 0, "UID=u;Encryption=a{b)c",
     "UID=u;Encryption=\"a{b)c\";ConnectionName=$NAME"},
    {"a start line keeps its block", {}, "Start=eng -x tcpip{a;b} ;UID=u", true,
     {{ODBC_KW_UID, "u", APP}, {ODBC_KW_START, "eng -x tcpip{a;b}", APP}}, 0, 1,
     "UID=u;Start=eng -x tcpip{a;b}", "UID=u;Start=eng -x tcpip{a;b};ConnectionName=$NAME"},
    {"an unknown keyword is refused and the next item still read", {}, "Foo=1;UID=u", true,
     {{ODBC_KW_UID, "u", APP}}, 1, 0, "UID=u", "UID=u;ConnectionName=$NAME"},
    {"an item without '=' is refused", {}, "UID;PWD=x", true, {{ODBC_KW_PWD, "x", APP}}, 1, 0, "PWD=x",
     "PWD=x;ConnectionName=$NAME"},
    {"a keyword of 80 characters is refused", {}, k80 + "=1;UID=u", true, {{ODBC_KW_UID, "u", APP}}, 1, 0, "UID=u",
     "UID=u;ConnectionName=$NAME"},
    {"one of 79 is looked up (and not found)", {}, k79 + "=1;UID=u", true, {{ODBC_KW_UID, "u", APP}}, 1, 0, "UID=u",
     "UID=u;ConnectionName=$NAME"},
    {"DSN then Driver: the first wins, silently", {}, "DSN=a;Driver=b", true, {{ODBC_KW_DSN, "a", APP}}, 0, 1,
     "DSN=a", "ConnectionName=$NAME"},
    {"Driver then DSN", {}, "Driver=b;DSN=a", true, {{ODBC_KW_DRIVER, "b", APP}}, 0, 1, "Driver=b",
     "ConnectionName=$NAME"},
    {"a DSN given before keeps a Driver out with a warning", {{ODBC_KW_DSN, "a", APP}}, "Driver=b", true,
     {{ODBC_KW_DSN, "a", APP}}, 1, 0, "DSN=a", "ConnectionName=$NAME"},
    {"abbreviations and alternates in any case", {}, "dbn=x;servername=s;STARTLINE=eng;enp=q;force=yes", true,
     {{ODBC_KW_DATABASE_NAME, "x", APP},
      {ODBC_KW_ENGINE_NAME, "s", APP},
      {ODBC_KW_START, "eng", APP},
      {ODBC_KW_ENCRYPTED_PASSWORD, "q", APP},
      {ODBC_KW_FORCE_START, "yes", APP}},
     0, 1, "DatabaseName=x;EngineName=s;Start=eng;EncryptedPassword=q;ForceStart=yes",
     "DatabaseName=x;EngineName=s;Start=eng;EncryptedPassword=q;ForceStart=yes;ConnectionName=$NAME"},
    {"blanks around keywords and values", {}, "  UID = bob  ;\tPWD= p ;  ", true,
     {{ODBC_KW_UID, "bob", APP}, {ODBC_KW_PWD, "p", APP}}, 0, 1, "UID=bob;PWD=p",
     "UID=bob;PWD=p;ConnectionName=$NAME"},
    {"empty items name nothing", {}, ";;UID=a;;", true, {{ODBC_KW_UID, "a", APP}}, 0, 1, "UID=a",
     "UID=a;ConnectionName=$NAME"},
    {"a keyword fixed before the string is refused", {{ODBC_KW_UID, "old", APP}}, "UID=new;PWD=p", true,
     {{ODBC_KW_UID, "old", APP}, {ODBC_KW_PWD, "p", APP}}, 1, 0, "UID=old;PWD=p",
     "UID=old;PWD=p;ConnectionName=$NAME"},
    {"... and ignored without seen flags", {{ODBC_KW_UID, "old", APP}}, "UID=new;PWD=p", false,
     {{ODBC_KW_UID, "old", APP}, {ODBC_KW_PWD, "p", APP}}, 0, 1, "UID=old;PWD=p",
     "UID=old;PWD=p;ConnectionName=$NAME"},
    {"a data source's value goes to the client, not the output", {{ODBC_KW_DATABASE_FILE, "x.db", DS}}, "UID=u",
     true, {{ODBC_KW_UID, "u", APP}, {ODBC_KW_DATABASE_FILE, "x.db", DS}}, 0, 1, "UID=u",
     "UID=u;DatabaseFile=x.db;ConnectionName=$NAME"},
    {"the driver's own keywords stay out of the client string", {},
     "Description=d;LazyAutocommit=yes;ConnectionName=mine;InitString={set a=1;set b=2}", true,
     {{ODBC_KW_CONNECTION_NAME, "mine", APP},
      {ODBC_KW_DESCRIPTION, "d", APP},
      {ODBC_KW_LAZY_AUTOCOMMIT, "yes", APP},
      {ODBC_KW_INIT_STRING, "{set a=1;set b=2}", APP}},
     0, 1, "ConnectionName=mine;Description=d;LazyAutocommit=yes;InitString={set a=1;set b=2}",
     "ConnectionName=mine"},
    {"a ConfigDSN list, NUL-separated", {}, std::string("DSN=d\0UID=u;v\0PWD=\0\0", 20), false,
     {{ODBC_KW_UID, "u;v", APP}, {ODBC_KW_PWD, "", APP}, {ODBC_KW_DSN, "d", APP}}, 0, 1, "DSN=d;UID=u;v;PWD=",
     "UID=\"u;v\";PWD=;ConnectionName=$NAME"},
};

}  // namespace

// The data sources the cases name exist and add nothing; the own reader
// reads them, so the test process never fills unixODBC's cache.
class ParseTable : public OdbcEnv, public ::testing::WithParamInterface<ParseCase> {
protected:
    odbc_test::WithoutInstaller without;
    odbc_test::DsnFile file{settings};
    // The sections match the DSN=a and DSN=d of the table. Their LogFile is empty, and an empty
    // value sets nothing, so no LogFile slot has to be listed in the expected results.
    void SetUp() override {
        OdbcEnv::SetUp();
        file.write("[a]\nLogFile=\n\n[d]\nLogFile=\n");
    }
};

TEST_P(ParseTable, SlotsWarningsAndStrings) {
    const ParseCase& c = GetParam();
    odbc_dbc* dbc = new_dbc();
    preset(dbc, c.before);
    ASSERT_EQ(odbc_dbc_enter(dbc), SQL_SUCCESS);
    odbc_seen seen{};
    // With NUL as the separator a ';' is ordinary text: "UID=u;v" stores "u;v", which the client
    // string then has to quote.
    const bool nul_separated = c.input.find('\0') != std::string::npos;
    // The length is passed explicitly because a NUL-separated input would end at its first item if
    // it were measured as a C string.
    const int result = odbc_connstr_parse(dbc, c.input.data(), static_cast<SQLINTEGER>(c.input.size()),
                                          nul_separated ? '\0' : ';', c.with_seen ? &seen : nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(slots_of(dbc), c.after);
    const auto posted = states(dbc);
    EXPECT_EQ(count_of(posted, "01S00"), c.refused);
    // Together with the line above this proves that nothing but 01S00 was posted, so the items
    // described as silent really are.
    EXPECT_EQ(static_cast<int>(posted.size()), c.refused);
    EXPECT_EQ(build(dbc, ODBC_CONNSTR_OUTPUT), c.output);
    EXPECT_EQ(client_string(dbc), c.client);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// Makes one test per row, numbered from 0 in table order, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Items, ParseTable, ::testing::ValuesIn(kParseCases));

// The client string through the client's own keyword parser: every value a
// connection may hold, from SQLConnect's arguments or a data source, reads
// back as it was, and none adds an item.
TEST_F(OdbcEnv, ClientStringReadsBackThroughTheClientParser) {
    struct Case {
        int row;
        const char* value;
        const char* written;  // the item as the client string carries it
    };
    // What decides the quoting: a quote at the start of a value forces quotes around it and is
    // doubled inside, while the apostrophe in "it's" also leads to quoting. Blanks at the ends
    // need quotes, but the one inside "/data/a b.db" does not. A ';' within a closed tcpip{...}
    // block goes out raw; with the brace left open, or no block at all, the value is quoted. A
    // quoted start line is written under StartLine instead of Start.
    const Case cases[] = {
        {ODBC_KW_PWD, "x;DBF=other.db", "PWD=\"x;DBF=other.db\""},
        {ODBC_KW_PWD, "\"quoted\"", "PWD=\"\"\"quoted\"\"\""},
        {ODBC_KW_PWD, "it's", "PWD=\"it's\""},
        {ODBC_KW_UID, " padded ", "UID=\" padded \""},
        {ODBC_KW_UID, "x START=-q", "UID=\"x START=-q\""},
        {ODBC_KW_DATABASE_SWITCHES, "START=-q", "DatabaseSwitches=\"START=-q\""},
        {ODBC_KW_DATABASE_FILE, "/data/a b.db", "DatabaseFile=/data/a b.db"},
        {ODBC_KW_START, "eng -x tcpip{a;b} -n s", "Start=eng -x tcpip{a;b} -n s"},
        {ODBC_KW_START, "eng;-n s", "StartLine=\"eng;-n s\""},
        {ODBC_KW_COMM_LINKS, "tcpip{host=a;port=2}", "CommLinks=tcpip{host=a;port=2}"},
        {ODBC_KW_COMM_LINKS, "tcpip{host=a;port=2", "CommLinks=\"tcpip{host=a;port=2\""},
        {ODBC_KW_LOG_FILE, "log;name", "LogFile=\"log;name\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        odbc_dbc* dbc = new_dbc();
        ASSERT_EQ(odbc_slot_store(dbc, c.row, c.value, strlen(c.value), DS), 0);
        // A second value beside the one under test, so that a value ending in the wrong place
        // could also be seen to damage its neighbour.
        ASSERT_EQ(odbc_slot_store(dbc, ODBC_KW_DATABASE_NAME, "demo", 4, APP), 0);
        const std::string text = client_string(dbc);
        // The ';' is part of the search, so the item must end right there and a longer value can't
        // match. One is there to find because ConnectionName is written after the other values.
        const std::string item = std::string(c.written) + ";";
        EXPECT_NE(text.find(item), std::string::npos) << text;

        // Built a second time because client_string has put "$NAME" in place of the handle's name,
        // and the parser has to see the real text.
        odbc_strbuf raw{};
        ASSERT_EQ(odbc_client_connstr(dbc, &raw), 0);
        a_cs_parms parsed{};
        ASSERT_EQ(i_cs_ParseConnString(raw.text, &parsed), CS_PARSE_OK) << raw.text;
        // The client's rows and the ODBC_KW_ rows are compared by number, so this loop relies on
        // both numberings agreeing.
        for (uint16_t row = 0; row < CS_CONN_ROWS; ++row) {
            // Three rows have an expected value and the rest must be null. Without its quotes,
            // "x;DBF=other.db" would read back as "x" in the PWD row, and an item slipped in by a
            // value would show up in a row expected to be null.
            const char* want = row == c.row                    ? c.value
                               : row == ODBC_KW_DATABASE_NAME   ? "demo"
                               : row == ODBC_KW_CONNECTION_NAME ? dbc->name
                                                                : nullptr;
            if (want == nullptr) {
                EXPECT_EQ(parsed.values[row], nullptr) << "row " << row;
            } else {
                ASSERT_NE(parsed.values[row], nullptr) << "row " << row;
                EXPECT_STREQ(parsed.values[row], want);
            }
        }
        i_cs_FreeParms(&parsed);
        odbc_strbuf_free(&raw, true);
        EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    }
}

// What the check refuses: a value written raw, as the client string was
// once written, reads back otherwise, and the refusal names its keyword.
TEST_F(OdbcEnv, ClientStringCheckNamesAMisreadValue) {
    odbc_dbc* dbc = new_dbc();
    // Stored directly and checked against strings written by hand, so the check is tested apart
    // from the code that builds client strings. The lengths are literal (14 here, 10 below) and
    // must change along with the text.
    ASSERT_EQ(odbc_slot_store(dbc, ODBC_KW_PWD, "x;DBF=other.db", 14, APP), 0);
    const std::string name = dbc->name;
    // The result is the row of the misread keyword, or -1 when all values read back as stored.
    // Raw, the password ends at the ';' and comes back as "x"; quoted, as on the next line, it
    // matches. The handle's name is added because ConnectionName is expected in the text too.
    EXPECT_EQ(odbc_client_connstr_misread(dbc, ("PWD=x;DBF=other.db;ConnectionName=" + name).c_str()), ODBC_KW_PWD);
    EXPECT_EQ(odbc_client_connstr_misread(dbc, ("PWD=\"x;DBF=other.db\";ConnectionName=" + name).c_str()), -1);
    // A START= inside a raw value becomes the start line.
    ASSERT_EQ(odbc_slot_store(dbc, ODBC_KW_PWD, "x START=-q", 10, APP), 0);
    EXPECT_EQ(odbc_client_connstr_misread(dbc, ("PWD=x START=-q;ConnectionName=" + name).c_str()), ODBC_KW_PWD);
    // A value the client would never see, or one it sees that was not sent.
    EXPECT_EQ(odbc_client_connstr_misread(dbc, "PWD=\"x START=-q\""), ODBC_KW_CONNECTION_NAME);
    EXPECT_EQ(odbc_client_connstr_misread(dbc, ("PWD=\"x START=-q\";UID=u;ConnectionName=" + name).c_str()),
              ODBC_KW_UID);
    // A text the parser refuses names the last value sent.
    EXPECT_EQ(odbc_client_connstr_misread(dbc, ("PWD=\"x START=-q\";ConnectionName=" + name + ";\"").c_str()),
              ODBC_KW_CONNECTION_NAME);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, DerivedDatabaseNames) {
    struct Case {
        const char* database;
        std::vector<Slot> before;
        const char* name;  // DatabaseName afterwards, "" unset
        const char* file;  // DatabaseFile afterwards, "" unset
    };
    const std::string long_base(50, 'a');
    // The cases keep bare pointers into this string and the next, so both must outlive the loop.
    const std::string long_path = "/x/" + long_base + ".db";
    // The derived name is cut to 39 characters: the 50-letter base gives a capital and 38 more.
    const std::string capped = "A" + std::string(38, 'a');
    // A value with a directory or an extension becomes DatabaseFile whole, and its base name
    // without the last extension becomes DatabaseName. A base in one case is capitalised, so SALES
    // gives "Sales" and demo gives "Demo", while MixedCase stays. A plain word such as "SALES"
    // goes to DatabaseName untouched and sets no file. "dir/" has no base and so yields no name. A
    // slot filled beforehand is kept, and the name still comes from Database: "/d/x.db" beside the
    // file "other.db" gives "X".
    const Case cases[] = {
        {"C:\\dbs\\SALES.DB", {}, "Sales", "C:\\dbs\\SALES.DB"},
        {"/var/db/demo.db", {}, "Demo", "/var/db/demo.db"},
        {"/var/db/MixedCase.db", {}, "MixedCase", "/var/db/MixedCase.db"},
        {"payroll.2024.db", {}, "Payroll.2024", "payroll.2024.db"},
        {"sales", {}, "sales", ""},
        {"SALES", {}, "SALES", ""},
        {"dir/", {}, "", "dir/"},
        {long_path.c_str(), {}, capped.c_str(), long_path.c_str()},
        {"/d/x.db", {{ODBC_KW_DATABASE_NAME, "keep", APP}}, "keep", "/d/x.db"},
        {"/d/x.db", {{ODBC_KW_DATABASE_FILE, "other.db", APP}}, "X", "other.db"},
        {"/d/x.db",
         {{ODBC_KW_DATABASE_FILE, "f", APP}, {ODBC_KW_DATABASE_NAME, "n", APP}, {ODBC_KW_ENGINE_NAME, "e", APP}},
         "n", "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.database);
        odbc_dbc* dbc = new_dbc();
        preset(dbc, c.before);
        // Stored as coming from the data source while the presets come from the application, so
        // the source check below can tell a derived slot from a given one.
        ASSERT_EQ(odbc_slot_store(dbc, ODBC_KW_DATABASE, c.database, strlen(c.database), DS), 0);
        odbc_derive_database(dbc);
        EXPECT_EQ(std::string(odbc_slot_text(dbc, ODBC_KW_DATABASE_NAME)), c.name);
        EXPECT_EQ(std::string(odbc_slot_text(dbc, ODBC_KW_DATABASE_FILE)), c.file);
        // What was derived carries the Database value's source.
        for (const int row : {ODBC_KW_DATABASE_NAME, ODBC_KW_DATABASE_FILE}) {
            const auto same_row = [&](const Slot& s) { return s.row == row; };
            const bool given = std::any_of(c.before.begin(), c.before.end(), same_row);
            // Preset slots keep their own source and unset ones have none to check. With
            // "other.db" preset, for instance, just the derived name "X" is examined.
            if (!given && odbc_slot_set(dbc, row)) {
                EXPECT_EQ(dbc->keywords[row].source, DS);
            }
        }
        EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    }

    // The start line loses its first " %d" even when nothing is derived.
    odbc_dbc* dbc = new_dbc();
    // Database is not set here, and the file, name and engine are all given. The blank before the
    // first "%d" goes with it, and the second "%d" stays.
    preset(dbc, {{ODBC_KW_START, "eng -n x %d -c 8m %d", APP}, {ODBC_KW_DATABASE_FILE, "f", APP},
                 {ODBC_KW_DATABASE_NAME, "n", APP}, {ODBC_KW_ENGINE_NAME, "e", APP}});
    odbc_derive_database(dbc);
    EXPECT_STREQ(odbc_slot_text(dbc, ODBC_KW_START), "eng -n x -c 8m %d");
    // The stored length must shrink with the text, here from 20 to 17. The string comparison above
    // stops at the NUL and would not notice a stale length.
    EXPECT_EQ(dbc->keywords[ODBC_KW_START].value.length, strlen("eng -n x -c 8m %d"));
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

TEST_F(OdbcEnv, BrowseRequests) {
    struct Case {
        std::vector<Slot> before;
        SQLSMALLINT buffer_length;
        SQLRETURN rc;
        const char* request;
        std::vector<std::string> states;
    };
    // The full request, 56 characters, made when no database, user or password is known.
    const std::string all = "DatabaseName:Database File=?;UID:Userid=?;PWD:Password=?";
    // A file, an engine or a database name each settles the database part, while a DSN alone does
    // not. An empty password counts as given, because its slot is set. Once nothing is left to ask
    // for, the result is SQL_SUCCESS with an empty request. A buffer of 10 takes 9 characters and
    // the NUL, hence "DatabaseN" and the 01004.
    const Case cases[] = {
        {{{ODBC_KW_DSN, "d", APP}}, 128, SQL_NEED_DATA, all.c_str(), {}},
        {{{ODBC_KW_DATABASE_FILE, "f.db", DS}}, 128, SQL_NEED_DATA, "UID:Userid=?;PWD:Password=?", {}},
        {{{ODBC_KW_ENGINE_NAME, "e", APP}, {ODBC_KW_UID, "u", APP}}, 128, SQL_NEED_DATA, "PWD:Password=?", {}},
        {{{ODBC_KW_DATABASE_NAME, "n", APP}, {ODBC_KW_UID, "u", DS}, {ODBC_KW_PWD, "", APP}}, 128, SQL_SUCCESS, "",
         {}},
        {{}, 10, SQL_NEED_DATA, "DatabaseN", {"01004"}},
    };
    for (const Case& c : cases) {
        odbc_dbc* dbc = new_dbc();
        preset(dbc, c.before);
        ASSERT_EQ(odbc_dbc_enter(dbc), SQL_SUCCESS);
        SQLCHAR out[128];
        // Gives the comparison below a terminated string even if the call writes nothing, and the
        // -1 exposes a length that was not set.
        strcpy(reinterpret_cast<char*>(out), "");
        SQLSMALLINT length = -1;
        EXPECT_EQ(odbc_browse_request(dbc, out, c.buffer_length, &length), c.rc);
        EXPECT_STREQ(reinterpret_cast<char*>(out), c.request);
        if (c.rc == SQL_NEED_DATA) {
            // The length reported is that of the whole request even when it is cut: 56 for the
            // 10-byte buffer, not 9.
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(c.states.empty() ? strlen(c.request) : all.size()));
        }
        EXPECT_EQ(states(dbc), c.states);
        EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    }
}

// Every allocation of a parse and of the strings built from it failing in
// turn: the call reports HY001 or succeeds, a slot holds its whole value or
// none, and the connection is freed whole. (The client string's check reads
// it with the client's parser, which ends the process when memory runs out,
// as the client's connect would a moment later: that part stays out.)
TEST_F(OdbcEnv, EveryFailedAllocationOfAParse) {
    const char input[] = "UID=bob;PWD=secret;Database=/d/SALES.DB;CommLinks=tcpip{host=a;port=2};Description=d";
    // Five items fill seven slots, because the parse itself derives DatabaseName and DatabaseFile
    // from Database. The list is searched and counted, not compared in sequence, so its order is
    // free.
    const std::vector<Slot> whole = {
        {ODBC_KW_UID, "bob", APP},        {ODBC_KW_PWD, "secret", APP},
        {ODBC_KW_DATABASE_NAME, "Sales", APP}, {ODBC_KW_DATABASE_FILE, "/d/SALES.DB", APP},
        {ODBC_KW_COMM_LINKS, "tcpip{host=a;port=2}", APP}, {ODBC_KW_DESCRIPTION, "d", APP},
        {ODBC_KW_DATABASE, "/d/SALES.DB", APP},
    };
    // The number of the allocation that fails. It is declared outside the loop to be checked
    // afterwards, and 200 bounds the loop should the failures never run out.
    int at = 1;
    for (; at < 200; ++at) {
        SCOPED_TRACE(at);
        // The handle is made and entered before FailAt exists, so the count starts with the
        // parse's own allocations.
        odbc_dbc* dbc = new_dbc();
        ASSERT_EQ(odbc_dbc_enter(dbc), SQL_SUCCESS);
        odbc_seen seen{};
        bool reached;
        int built[2];
        odbc_strbuf out[2] = {};
        {
            // Lives just for this block: the checks below allocate vectors and strings of their
            // own and must not meet the failure. For the same reason reached() is read before the
            // block ends.
            cmdseq_test::FailAt fail(at);
            (void)odbc_connstr_parse(dbc, input, SQL_NTS, ';', &seen);
            // Both strings are built even if the parse failed, from whatever slots it left, so a
            // later failure can also fall inside either build.
            built[0] = odbc_connstr_build(dbc, ODBC_CONNSTR_OUTPUT, &out[0]);
            built[1] = odbc_connstr_build(dbc, ODBC_CONNSTR_CLIENT, &out[1]);
            reached = fail.reached();
        }
        for (const Slot& s : slots_of(dbc)) {
            EXPECT_NE(std::find(whole.begin(), whole.end(), s), whole.end()) << s;
            // A slot that counts as set must not carry the mark of a failed buffer.
            EXPECT_NE(dbc->keywords[s.row].value.capacity, ODBC_STRBUF_FAILED);
        }
        // A missing slot or a failed build means memory ran out somewhere, and then the error must
        // have been reported. HY001 is looked for as the last record, so others may stand before
        // it.
        if (slots_of(dbc).size() != whole.size() || built[0] != 0 || built[1] != 0) {
            EXPECT_EQ(dbc->return_code, SQL_ERROR);
            EXPECT_EQ(states(dbc).back(), "HY001");
        }
        for (int mode = 0; mode < 2; ++mode) {
            // A failed build must leave no partial text behind. The buffer is freed below in
            // either case.
            if (built[mode] != 0) {
                EXPECT_EQ(out[mode].text, nullptr);
            }
            odbc_strbuf_free(&out[mode], true);
        }
        // Counted before the handle is freed, since the slots belong to it.
        const size_t filled = slots_of(dbc).size();
        EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
        // The parse and both builds finished without using up the count, so nothing failed in this
        // round: all slots must be filled, and higher numbers would change nothing.
        if (!reached) {
            EXPECT_EQ(filled, whole.size());
            break;
        }
    }
    // If the failure hook saw no allocations, the first round would already end the loop with
    // everything filled. Requiring more than 5 shows that failures did take place.
    EXPECT_GT(at, 5);
}
