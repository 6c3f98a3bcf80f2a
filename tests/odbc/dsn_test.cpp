// Data sources on the driver's internals: the driver's own ".odbc.ini"
// reader (its results as a table, a key list's whole length, whole names and
// two NULs when cut, warnings for a missing file or section, a file changed
// under it), whole reads of long values and long key lists, one data source
// read into the keyword slots through unixODBC's installer library and
// through the own reader with the same result, a file data source,
// SQLDataSources over more sources than a first buffer holds with both
// readers and over a list past 32 KB, writing a data source back, and the
// setup property list built, walked and failed at each allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/odbc_dsn.h"
#include "odbc/odbc_keywords.h"
#include "odbc/odbc_setup_props.h"
#include "tests/support/setup_properties.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/dsn_fixture.h"
#include "tests/odbc/odbc_fixture.h"

using odbc_test::DriverSettings;
using odbc_test::DsnFile;
using odbc_test::in_own_process;
using odbc_test::OdbcEnv;
using odbc_test::records;
using odbc_test::states;
using odbc_test::WithoutInstaller;

namespace {

// NULs shown as '|'.
std::string shown(const char* text, size_t length) {
    std::string out(text, length);
    for (char& c : out)
        if (c == '\0') c = '|';
    return out;
}

std::string slots_of(const odbc_dbc* dbc) {
    std::string out;
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row) {
        if (!odbc_slot_set(dbc, row)) continue;
        out += std::string(odbc_keyword_table[row].keyword) + "=" + odbc_slot_text(dbc, row) + "(" +
               std::to_string(dbc->keywords[row].source) + ");";
    }
    return out;
}

// A new environment in a process that holds none (a forked child's first).
odbc_env* first_env() {
    odbc_env* env = nullptr;
    char message[80];
    if (odbc_env_alloc(&env, message, sizeof message) != SQL_SUCCESS) return nullptr;
    return env;
}

// "" when reads go where the case means them to: through the installer
// library, or (switched off) the own reader.
std::string reader(bool installer) {
    return (odbc_installer_calls.get_private_profile_string != nullptr) == installer ? "" : "(the other reader) ";
}

// The connection's slots after parsing the string, with the records posted.
std::string parsed_slots(const char* input, bool installer) {
    odbc_env* env = first_env();
    if (env == nullptr) return "(no environment)";
    if (!reader(installer).empty()) return reader(installer);
    SQLHDBC handle = nullptr;
    if (odbc_dbc_alloc(env, &handle) != SQL_SUCCESS) return "(no connection)";
    auto* dbc = static_cast<odbc_dbc*>(handle);
    (void)odbc_dbc_enter(dbc);
    odbc_seen seen{};
    (void)odbc_connstr_parse(dbc, input, SQL_NTS, ';', &seen);
    std::string out = slots_of(dbc);
    for (const auto& r : records(dbc)) out += " [" + r.state + " " + r.text + "]";
    (void)odbc_dbc_free(dbc);
    (void)odbc_env_free(env);
    return out;
}

// Every data source SQLDataSources hands out, "name=description;" each,
// then the code that ended the walk.
std::string walk_sources(odbc_env* env, SQLSMALLINT name_room = 64, SQLSMALLINT description_room = 2048) {
    std::string out;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (int n = 0; n < 100000; ++n) {
        std::vector<SQLCHAR> name(static_cast<size_t>(name_room) + 1, 0);
        std::vector<SQLCHAR> description(static_cast<size_t>(description_room) + 1, 0);
        SQLSMALLINT name_length = -1, description_length = -1;
        const SQLRETURN rc = SQLDataSources(env, direction, name.data(), name_room, &name_length, description.data(),
                                            description_room, &description_length);
        direction = SQL_FETCH_NEXT;
        if (rc != SQL_SUCCESS) return out + "rc " + std::to_string(rc);
        out += std::string(reinterpret_cast<char*>(name.data())) + "=" +
               reinterpret_cast<char*>(description.data()) + ";";
    }
    return out + "(no end)";
}

const char kPayroll[] =
    "[ODBC Data Sources]\n"
    "payroll=Payroll data\n"
    "\n"
    "[payroll]\n"
    "Driver=/x/libcardel9_n.so\n"
    "userid=bob\n"
    "Password=fromfile\n"
    "ServerName=srv\n"
    "DBN=pay\n"
    "CommLinks=tcpip{host=127.0.0.1;port=2638}\n"
    "Database=/data/PAY.DB\n"
    "LogFile=\n"
    "InitString={set a=1;set b=2}\n"
    "unknownkey=zz\n";

}  // namespace

// ---- The own reader ----

class OwnReader : public OdbcEnv {
protected:
    WithoutInstaller without;
    DsnFile file{settings};

    struct Read {
        int result;
        std::string text;  // the buffer up to two bytes past the result, NULs as '|'
    };
    Read read(const char* section, const char* key, int size, const char* fallback = "dflt",
              const char* name = ODBC_DSN_FILE) {
        std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1) + 8, '#');
        const int r = odbc_read_profile(env, section, key, fallback, buffer.data(), size, name);
        // The text and its NUL; a list's two closing NULs even when empty.
        size_t n = 0;
        if (r < 0) n = 1;
        else if (size > 0) n = std::min<size_t>(static_cast<size_t>(r) + (key == nullptr && r == 0 ? 2 : 1), size);
        return {r, shown(buffer.data(), n)};
    }
};

TEST_F(OwnReader, ResultsAsLibodbcinstGivesThem) {
    file.write(kPayroll);
    struct Case {
        const char* section;
        const char* key;
        int size;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"payroll", "userid", 100, 3, "bob|"},
        {"payroll", "USERID", 100, 3, "bob|"},  // keys in any case
        {"payroll", "userid", 3, 2, "bo|"},     // cut to size - 1
        {"payroll", "nokey", 100, 4, "dflt|"},  // the default stands
        {"payroll", "LogFile", 100, 0, "|"},    // an empty value replaces it
        {"ODBC Data Sources", nullptr, 100, 8, "payroll||"},
        // The whole list's length, not its first name's.
        {"payroll", nullptr, 200, 87,
         "Driver|userid|Password|ServerName|DBN|CommLinks|Database|LogFile|InitString|unknownkey||"},
        // Cut after the last whole name, still closed by two NULs.
        {"payroll", nullptr, 16, 14, "Driver|userid||"},
        {"payroll", nullptr, 8, 7, "Driver||"},
        {"payroll", nullptr, 2, 0, "||"},
        {"payroll", "userid", 0, 0, ""},
        {"payroll", "userid", -5, -5, "|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + (c.key != nullptr ? c.key : "(keys)") + "/" +
                     std::to_string(c.size));
        const Read r = read(c.section, c.key, c.size);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.text, c.text);
    }
    EXPECT_EQ(states(env), std::vector<std::string>{});
}

TEST_F(OwnReader, MissingFileOrSectionWarnsOncePerCall) {
    // No file at all (a file data source's: the data-source file's search
    // ends in the account's own home, which the test does not own).
    const std::string missing = settings.dir.file("missing.dsn");
    ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
    EXPECT_EQ(read(ODBC_FILE_DSN_SECTION, "UID", 100, "dflt", missing.c_str()).text, "dflt|");
    EXPECT_EQ(read(ODBC_FILE_DSN_SECTION, "PWD", 100, "dflt", missing.c_str()).text, "dflt|");
    auto posted = records(env);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].state, "01000");
    EXPECT_NE(posted[0].text.find("Data source file not found"), std::string::npos) << posted[0].text;

    file.write(kPayroll);
    ASSERT_EQ(odbc_env_enter(env), SQL_SUCCESS);
    EXPECT_EQ(read("nosuch", "userid", 100).text, "dflt|");
    posted = records(env);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].text.find("Data source 'nosuch' not found"), std::string::npos) << posted[0].text;
}

// The environment keeps its file open between reads and reads it again when
// it changed; a file data source's file replaces it.
TEST_F(OwnReader, FollowsTheFile) {
    file.write(kPayroll);
    EXPECT_EQ(read("payroll", "userid", 100).text, "bob|");
    c_odbc_inifile* open = env->data_source_file;
    ASSERT_NE(open, nullptr);
    file.write("[payroll]\nuserid=ann\n");
    EXPECT_EQ(read("payroll", "userid", 100).text, "ann|");
    EXPECT_EQ(env->data_source_file, open);

    const std::string dsn_file = settings.dir.file("f.dsn");
    testing_util::write_file(dsn_file, "[ODBC]\nUID=filed\n");
    EXPECT_EQ(read(ODBC_FILE_DSN_SECTION, "UID", 100, "", dsn_file.c_str()).text, "filed|");
    EXPECT_EQ(read("payroll", "userid", 100).text, "ann|");
}

// Values and key lists of any length come whole (a CommLinks list, an
// InitString, a section of many keys).
TEST_F(OwnReader, WholeReads) {
    std::string section = "[big]\n";
    std::string names;
    for (int i = 0; i < 300; ++i) {
        section += "Key" + std::to_string(i) + "=v\n";
        names += "Key" + std::to_string(i) + "|";
    }
    const std::string links = "tcpip{" + std::string(5000, 'h') + "}";
    section += "CommLinks=" + links + "\n";
    names += "CommLinks|";
    file.write(section);
    size_t length = 0;
    char* text = odbc_profile_text(env, "big", nullptr, ODBC_DSN_FILE, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(shown(text, length + 1), names + "|");
    odbc_free(text);
    text = odbc_profile_text(env, "big", "CommLinks", ODBC_DSN_FILE, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), links);
    odbc_free(text);

    // And into a connection: the matching name is the last of the list.
    odbc_dbc* dbc = new_dbc();
    ASSERT_EQ(odbc_dbc_enter(dbc), SQL_SUCCESS);
    EXPECT_EQ(odbc_connstr_parse(dbc, "DSN=big", SQL_NTS, ';', nullptr), 1);
    EXPECT_EQ(std::string(odbc_slot_text(dbc, ODBC_KW_COMM_LINKS)), links);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
}

// ---- One data source, two readers ----

TEST(DataSourceRead, LibodbcinstAndOwnReaderFillTheSameSlots) {
    DriverSettings settings;
    DsnFile file(settings);
    file.write(kPayroll);
    const char* input = "DSN=payroll;PWD=;ENG=mine";
    const std::string through_installer = in_own_process([&] { return parsed_slots(input, true); });
    const std::string through_own = in_own_process([&] {
        WithoutInstaller without;
        return parsed_slots(input, false);
    });
    // The application's EngineName wins; its empty password does not; the
    // empty LogFile and the unknown key set nothing; Database gives
    // DatabaseFile; Driver is read as a data-source value.
    const std::string expected =
        "UID=bob(2);PWD=fromfile(2);DatabaseName=pay(2);DatabaseFile=/data/PAY.DB(2);EngineName=mine(1);"
        "DSN=payroll(1);CommLinks=tcpip{host=127.0.0.1;port=2638}(2);Database=/data/PAY.DB(2);"
        "Driver=/x/libcardel9_n.so(2);InitString={set a=1;set b=2}(2);";
    EXPECT_EQ(through_installer, expected);
    EXPECT_EQ(through_own, expected);
}

// A file data source's section "ODBC", named by its path even while ODBCINI
// names the data-source file.
TEST(DataSourceRead, FileDataSource) {
    DriverSettings settings;
    DsnFile file(settings);
    file.write("[ODBC]\nUID=wrong\n");
    const std::string dsn_file = settings.dir.file("pay.dsn");
    testing_util::write_file(dsn_file, "[ODBC]\nUID=filed\nDatabaseFile=/d/f.db\n");
    const std::string input = "FILEDSN=" + dsn_file;
    const std::string expected = "UID=filed(2);DatabaseFile=/d/f.db(2);FILEDSN=" + dsn_file + "(1);";
    EXPECT_EQ(in_own_process([&] { return parsed_slots(input.c_str(), true); }), expected);
    EXPECT_EQ(in_own_process([&] {
                  WithoutInstaller without;
                  return parsed_slots(input.c_str(), false);
              }),
              expected);
}

// The installer cuts its lines at 1000 bytes; what it holds comes whole.
TEST(DataSourceRead, LongValuesAndListsThroughLibodbcinst) {
    DriverSettings settings;
    DsnFile file(settings);
    std::string section = "[big]\n";
    for (int i = 0; i < 300; ++i) section += "Key" + std::to_string(i) + "=v\n";
    const std::string links = "tcpip{" + std::string(900, 'h') + "}";
    section += "CommLinks=" + links + "\n";
    file.write(section);
    EXPECT_EQ(in_own_process([] {
                  odbc_env* env = first_env();
                  size_t length = 0;
                  char* names = odbc_profile_text(env, "big", nullptr, ODBC_DSN_FILE, &length);
                  std::string out = reader(true) + (names != nullptr ? shown(names, length) : "(none)");
                  odbc_free(names);
                  SQLHDBC handle = nullptr;
                  (void)odbc_dbc_alloc(env, &handle);
                  auto* dbc = static_cast<odbc_dbc*>(handle);
                  (void)odbc_connstr_parse(dbc, "DSN=big", SQL_NTS, ';', nullptr);
                  out += "\n" + std::string(odbc_slot_text(dbc, ODBC_KW_COMM_LINKS));
                  (void)odbc_dbc_free(dbc);
                  (void)odbc_env_free(env);
                  return out;
              }),
              [&] {
                  std::string names;
                  for (int i = 0; i < 300; ++i) names += "Key" + std::to_string(i) + "|";
                  return names + "CommLinks|\n" + links;
              }());
}

// ---- SQLDataSources ----

namespace {

// 150 sources: their list is longer than the first buffer of any read.
std::string many_sources(std::string* expected) {
    std::string list = "[ODBC Data Sources]\n";
    const char* descriptions[] = {"plain", "'quoted'", "\"double\"", "'", "'mixed\"", "''"};
    const char* shown_as[] = {"plain", "quoted", "double", "'", "'mixed\"", ""};
    for (int i = 0; i < 150; ++i) {
        const std::string name = "source_number_" + std::to_string(i);
        list += name + "=" + descriptions[i % 6] + "\n";
        *expected += name + "=" + shown_as[i % 6] + ";";
    }
    *expected += "rc 100";
    return list;
}

}  // namespace

TEST(DataSources, ManySourcesThroughBothReaders) {
    DriverSettings settings;
    DsnFile file(settings);
    std::string expected;
    file.write(many_sources(&expected));
    auto walk = [](bool installer) {
        odbc_env* env = first_env();
        std::string out = reader(installer) + walk_sources(env);
        // SQL_FETCH_FIRST after the end starts again.
        SQLCHAR name[64], description[64];
        SQLSMALLINT length = 0;
        if (SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof name, &length, description, sizeof description,
                           nullptr) != SQL_SUCCESS ||
            strcmp(reinterpret_cast<char*>(name), "source_number_0") != 0)
            out += " (no restart)";
        (void)odbc_env_free(env);
        return out;
    };
    EXPECT_EQ(in_own_process([&] { return walk(true); }), expected);
    EXPECT_EQ(in_own_process([&] {
                  WithoutInstaller without;
                  return walk(false);
              }),
              expected);
}

TEST_F(OwnReader, DataSourcesEdges) {
    file.write("[ODBC Data Sources]\nlong_name_of_a_source=d\nb=\n");
    SQLCHAR name[8];
    SQLCHAR description[8];
    SQLSMALLINT name_length = 0, description_length = 0;
    // A name cut to the buffer: a warning, the whole length, the walk goes on.
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof name, &name_length, description,
                             sizeof description, &description_length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "long_na");
    EXPECT_EQ(name_length, 21);
    EXPECT_EQ(states(env), std::vector<std::string>{"01004"});
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_NEXT, name, sizeof name, &name_length, description, sizeof description,
                             &description_length),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "b");
    EXPECT_EQ(description_length, 0);
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_NEXT, name, sizeof name, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_NEXT, name, sizeof name, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_LAST, name, sizeof name, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY103"});
    EXPECT_EQ(SQLDataSources(nullptr, SQL_FETCH_FIRST, name, sizeof name, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
    // A negative buffer length.
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, name, -1, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(states(env), std::vector<std::string>{"HY090"});

    // No file: nothing to list, and the warning says why.
    std::remove(file.path.c_str());
    EXPECT_EQ(SQLDataSources(env, SQL_FETCH_FIRST, name, sizeof name, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(states(env), std::vector<std::string>{"01000"});
}

// A list past 32 KB: the position runs on past where a 16-bit offset wraps.
TEST_F(OwnReader, DataSourceListPast32K) {
    std::string list = "[ODBC Data Sources]\n";
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "s" + std::to_string(i);
        const std::string description = std::string(1000, static_cast<char>('a' + i % 26));
        list += name + "=" + description + "\n";
        expected += name + "=" + description + ";";
    }
    file.write(list);
    EXPECT_EQ(walk_sources(env), expected + "rc 100");
    EXPECT_GT(env->data_source_position, 32768u);
}

// ---- Writing back ----

// The section's own spellings stay, emptied keys go, keys outside the table
// are kept, the application's values replace the file's.
TEST(DataSourceWrite, KeepsSpellingsAndForeignKeys) {
    DriverSettings settings;
    DsnFile file(settings);
    file.write("[ODBC Data Sources]\npayroll=Payroll\n\n[payroll]\nDriver=old\nUserid=bob\nServerName=srv\n"
               "LogFile=\nSTART=eng -q\nOwnSetting=7\nDBN=pay\n");
    const std::string written = in_own_process([] {
        odbc_env* env = first_env();
        SQLHDBC handle = nullptr;
        (void)odbc_dbc_alloc(env, &handle);
        auto* dbc = static_cast<odbc_dbc*>(handle);
        (void)odbc_connstr_parse(dbc, "DSN=payroll;PWD=new", SQL_NTS, ';', nullptr);
        const int r = odbc_write_dsn(dbc, "payroll", "ZRV");
        (void)odbc_dbc_free(dbc);
        (void)odbc_env_free(env);
        return reader(true) + std::to_string(r);
    });
    EXPECT_EQ(written, "1");
    const std::string text = file.read();
    const std::string section = text.substr(text.find("[payroll]"));
    for (const char* line : {"Driver=ZRV\n", "Userid=bob\n", "PWD=new\n", "ServerName=srv\n", "START=eng -q\n",
                             "DatabaseName=pay\n", "OwnSetting=7\n"})
        EXPECT_NE(section.find(line), std::string::npos) << line << " in\n" << section;
    for (const char* gone : {"UID=", "LogFile", "EngineName", "DBN="})
        EXPECT_EQ(section.find(gone), std::string::npos) << gone << " in\n" << section;

    // Without the installer nothing is written.
    EXPECT_EQ(in_own_process([] {
                  WithoutInstaller without;
                  odbc_env* env = first_env();
                  SQLHDBC handle = nullptr;
                  (void)odbc_dbc_alloc(env, &handle);
                  const int r = odbc_write_dsn(static_cast<odbc_dbc*>(handle), "other", "ZRV");
                  (void)odbc_dbc_free(handle);
                  (void)odbc_env_free(env);
                  return std::to_string(r);
              }),
              "0");
    EXPECT_EQ(file.read(), text);
}

// ---- ConfigDSN without the installer ----

// Nothing can be written, and no call leaves a handle behind, whatever
// allocation fails.
TEST_F(OwnReader, ConfigDsnWithoutTheInstaller) {
    file.write(kPayroll);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "ZRV", "DSN=other\0UID=u\0\0"), 0);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_CONFIG_DSN, "ZRV", "DSN=payroll\0UID=u\0\0"), 0);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_REMOVE_DSN, "ZRV", "DSN=payroll\0\0"), 0);
    EXPECT_EQ(ConfigDSN(nullptr, 9, "ZRV", "DSN=payroll\0\0"), 0);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "ZRV", nullptr), 0);
    EXPECT_EQ(file.read(), kPayroll);
    EXPECT_EQ(odbc_env_list, env);
    EXPECT_EQ(env->next_sibling, nullptr);
    EXPECT_EQ(env->first_child, nullptr);

    const unsigned long live = odbc_live_count();
    int at = 1;
    for (; at < 200; ++at) {
        bool reached;
        {
            cmdseq_test::FailAt fail(at);
            (void)ConfigDSN(nullptr, ODBC_ADD_DSN, "ZRV", "UID=u\0PWD=p\0Database=/d/SALES.DB\0\0");
            reached = fail.reached();
        }
        EXPECT_EQ(odbc_live_count(), live) << at;
        EXPECT_EQ(odbc_env_list, env) << at;
        if (!reached) break;
    }
    EXPECT_GT(at, 5);
}

// ---- The setup property list ----

namespace {

// Fails the n-th block (from 1) and counts the calls.
int g_fail_at = 0;
int g_calls = 0;
void* failing_malloc(size_t size) { return ++g_calls == g_fail_at ? nullptr : malloc(size); }

}  // namespace

TEST(SetupProperties, FifteenRecordsInOrder) {
    ODBCINSTPROPERTY head{};
    ASSERT_EQ(ODBCINSTGetProperties(&head), 1);
    ODBCINSTPROPERTY* second_list = nullptr;
    ASSERT_EQ(odbc_setup_property_list(&second_list, malloc), 1);
    setup_properties::expect_list(head.pNext);
    // Two calls, two lists.
    EXPECT_NE(second_list, head.pNext);
    EXPECT_EQ(second_list->pszHelp == head.pNext->pszHelp, false);
    setup_properties::free_list(head.pNext);
    setup_properties::free_list(second_list);
    EXPECT_EQ(ODBCINSTGetProperties(nullptr), 0);
}

// Each block failing in turn: no list, and (under the leak checker) nothing
// left behind.
TEST(SetupProperties, EveryFailedAllocation) {
    int at = 1;
    for (; at < 200; ++at) {
        g_fail_at = at;
        g_calls = 0;
        ODBCINSTPROPERTY* head = nullptr;
        const int r = odbc_setup_property_list(&head, failing_malloc);
        if (g_calls < at) {
            EXPECT_EQ(r, 1);
            setup_properties::free_list(head);
            break;
        }
        EXPECT_EQ(r, 0) << at;
        EXPECT_EQ(head, nullptr) << at;
    }
    // A record and a help text each, and six choice lists: 36 blocks.
    EXPECT_EQ(at, 37);
}
