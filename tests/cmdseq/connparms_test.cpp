// Completing connection parameters from SQLCONNECT and data sources, read
// from real ".odbc.ini" files in temporary directories; the stream-level
// settings taken from a set; and the parse entry run with the 1st, 2nd, 3rd
// ... allocation failing, each run in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cmdseq/cs_connparms.h"
#include "cmdseq/cs_env.h"
#include "tests/support/test_alloc_hook.h"
#include "tests/support/test_util.h"
#include "utils/ut_alloc.h"
#include "utils/ut_connstr.h"
#include "utils/ut_odbcini.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

using testing_util::ScopedEnv;
using testing_util::TempDir;
using testing_util::write_file;

namespace {

using Slots = std::map<uint16_t, std::string>;

class ConnParms : public ::testing::Test {
protected:
    void TearDown() override { i_cs_ReleaseOdbcIni(); }

    // Parses with SQLCONNECT set to `env` (NULL: unset); the code, and the
    // slots that hold a value.
    int parse(const char* text, const char* env, Slots* slots, std::string* message = nullptr) {
        ScopedEnv sql("SQLCONNECT", env);
        a_cs_parms p{};
        int code = i_cs_ParseConnParms(text, &p);
        slots->clear();
        if (p.values != nullptr) {
            for (uint16_t i = 0; i < p.count; ++i)
                if (p.values[i] != nullptr) (*slots)[i] = p.values[i];
            if (message != nullptr) *message = i_cs_ParmsMessage(&p);
        }
        EXPECT_EQ(p.count, p.values != nullptr ? CS_CONN_ROWS : 0);
        i_cs_FreeParms(&p);
        return code;
    }

    TempDir dir;
    std::string ini = dir.file(".odbc.ini");
    ScopedEnv odbcini{"ODBCINI", ini.c_str()};
    ScopedEnv odbc_ini{"ODBC_INI", nullptr};
    ScopedEnv odbchome{"ODBCHOME", nullptr};
    ScopedEnv home{"HOME", dir.path().c_str()};
};

constexpr uint16_t UID = CS_CONN_USERID, PWD = CS_CONN_PASSWORD, DBN = CS_CONN_DATABASE_NAME,
                   DBF = CS_CONN_DATABASE_FILE, ENG = CS_CONN_SERVER_NAME, CON = CS_CONN_CONNECTION_NAME,
                   DSN = CS_CONN_DATA_SOURCE_NAME, FILEDSN = CS_CONN_FILE_DATA_SOURCE_NAME,
                   ENP = CS_CONN_ENCRYPTED_PASSWORD, ENC = CS_CONN_ENCRYPTION, IGN = CS_CONN_IGNORE_SQLCONNECT;

// The string first, SQLCONNECT second, the data source last; the user and
// its passwords travel together.
TEST_F(ConnParms, PrecedenceOfStringSqlconnectAndDataSource) {
    write_file(ini,
               "[src]\nUID=dsnuser\nPWD=dsnpwd\nENG=dsneng\nDBN=dsndb\nCON=dsncon\n"
               "[ignoring]\nENG=quiet\nIgnoreSQLCONNECT=yes\n"
               "[plain]\nENG=plain\n"
               "[keys]\nENP=abcd\nDBF=/db/k.db\n");
    const struct {
        const char* name;
        const char* text;
        const char* env;
        Slots expected;
    } cases[] = {
        {"string alone", "UID=u;PWD=p", nullptr, {{UID, "u"}, {PWD, "p"}}},
        {"user from the string keeps SQLCONNECT's password out", "UID=u", "UID=e;PWD=ep;DBN=edb",
         {{UID, "u"}, {DBN, "edb"}}},
        {"password from the string joins SQLCONNECT's user", "PWD=p", "UID=e;PWD=ep",
         {{UID, "e"}, {PWD, "p"}}},
        {"empty value counts as not given", "DSN=src;ENG=", nullptr,
         {{DSN, "src"}, {UID, "dsnuser"}, {PWD, "dsnpwd"}, {ENG, "dsneng"}, {DBN, "dsndb"}, {CON, "dsncon"}}},
        {"SQLCONNECT before the data source", "DSN=src", "ENG=enveng;UID=e",
         {{DSN, "src"}, {UID, "e"}, {ENG, "enveng"}, {DBN, "dsndb"}, {CON, "dsncon"}}},
        {"data source named only by SQLCONNECT", "CON=c", "DSN=src;PWD=ep",
         {{DSN, "src"}, {CON, "c"}, {UID, "dsnuser"}, {PWD, "ep"}, {ENG, "dsneng"}, {DBN, "dsndb"}}},
        {"data source of the string turns SQLCONNECT off", "DSN=ignoring", "UID=e",
         {{DSN, "ignoring"}, {ENG, "quiet"}, {IGN, "YES"}}},
        {"the string turns SQLCONNECT off", "IgnoreSQLCONNECT=on;UID=u", "PWD=ep",
         {{UID, "u"}, {IGN, "YES"}}},
        {"inside SQLCONNECT the switch does not stop it", "UID=u", "IgnoreSQLCONNECT=yes;DBN=edb",
         {{UID, "u"}, {DBN, "edb"}, {IGN, "YES"}}},
        {"ODBC data source before a file data source", "DSN=plain;FILEDSN=/nowhere/x.dsn", nullptr,
         {{DSN, "plain"}, {FILEDSN, "/nowhere/x.dsn"}, {ENG, "plain"}}},
        {"encrypted password moves with the user", "DSN=keys", nullptr,
         {{DSN, "keys"}, {ENP, "abcd"}, {DBF, "/db/k.db"}}},
        {"positional string", "dba,sql", "DBF=/db/e.db;UID=e", {{UID, "dba"}, {PWD, "sql"}, {DBF, "/db/e.db"}}},
        {"encryption yes stored as simple", "ENC=yes", nullptr, {{ENC, "simple"}}},
        {"empty SQLCONNECT", "UID=u", "", {{UID, "u"}}},
        // An empty or blank string names nothing, so SQLCONNECT gives it all.
        {"empty string", "", "UID=e;PWD=ep;DBF=/db/e.db", {{UID, "e"}, {PWD, "ep"}, {DBF, "/db/e.db"}}},
        {"blank string", "  ", "UID=e;PWD=ep;DBF=/db/e.db", {{UID, "e"}, {PWD, "ep"}, {DBF, "/db/e.db"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slots got;
        ASSERT_EQ(parse(c.text, c.env, &got), 0);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ConnParms, FileDataSourceIsReadWhenNoOdbcOneIsNamed) {
    const std::string file = dir.file("f.dsn");
    write_file(file, "[ODBC]\nUID=fileuser\nDBF=/db/f.db\n");
    Slots got;
    ASSERT_EQ(parse(("FILEDSN=" + file).c_str(), "UID=e", &got), 0);
    EXPECT_EQ(got, (Slots{{FILEDSN, file}, {UID, "e"}, {DBF, "/db/f.db"}}));
}

// SQLCONNECT is read whole: a value cut at 254 characters could end inside
// the password or a quoted value.
TEST_F(ConnParms, LongSqlconnectIsReadWhole) {
    const std::string con(300, 'c');
    const std::string env = "CON=" + con + ";PWD='x;y'";
    Slots got;
    ASSERT_EQ(parse("UID=u", env.c_str(), &got), 0);
    EXPECT_EQ(got, (Slots{{UID, "u"}, {CON, con}}));
    ASSERT_EQ(parse("DBN=d", env.c_str(), &got), 0);
    EXPECT_EQ(got, (Slots{{PWD, "x;y"}, {DBN, "d"}, {CON, con}}));
}

TEST_F(ConnParms, FailuresNameTheOffendingText) {
    write_file(ini, "[bad]\nAutoStop=maybe\n[ok]\nENG=e\n");
    const struct {
        const char* name;
        const char* text;
        const char* env;
        int code;
        const char* message;
    } cases[] = {
        {"string", "UID=u;bogus=1", nullptr, CS_PARSE_UNKNOWN_KEYWORD, "bogus"},
        {"SQLCONNECT", "UID=u", "DBN='open", CS_PARSE_OPEN_QUOTE, "n"},
        {"SQLCONNECT keyword", "UID=u", "nokey=1", CS_PARSE_UNKNOWN_KEYWORD, "nokey"},
        {"missing data source", "DSN=absent", nullptr, CS_PARSE_NO_DSN, "absent"},
        {"missing data source named by SQLCONNECT", "UID=u", "DSN=absent", CS_PARSE_NO_DSN, "absent"},
        {"bad value in the data source", "DSN=bad", nullptr, CS_PARSE_BAD_VALUE, "maybe"},
        // A file data source that is not there is looked for in the ODBC file.
        {"missing file data source", "FILEDSN=/nowhere/none.dsn", nullptr, CS_PARSE_NO_DSN, "/nowhere/none.dsn"},
        {"bad encryption", "ENC=rot13", nullptr, CS_PARSE_BAD_VALUE, "rot13"},
        {"open block in SQLCONNECT", "DSN=ok", "ENC=tls(x", CS_PARSE_OPEN_BLOCK, "tls(x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slots got;
        std::string message;
        EXPECT_EQ(parse(c.text, c.env, &got, &message), c.code);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(ConnParms, MissingDataSourceFile) {
    ScopedEnv none("ODBCINI", dir.file("nowhere.ini").c_str());
    ScopedEnv nohome("HOME", dir.file("nohome").c_str());
    ScopedEnv passwd_home("ZRV_TEST_PASSWD_HOME", dir.file("nohome").c_str());
    ScopedEnv path("PATH", dir.path().c_str());
    Slots got;
    std::string message;
    EXPECT_EQ(parse("DSN=x", nullptr, &got, &message), CS_PARSE_NO_DSN_FILE);
    EXPECT_EQ(message, "x");
}

// Slots are exchanged, never copied: every value has one owner, and what the
// target held as empty goes to the source for freeing.
TEST_F(ConnParms, MergeExchangesSlots) {
    a_cs_parms target{}, source{};
    ASSERT_EQ(i_cs_ParseConnString("ENG=;CON=mine", &target), 0);
    ASSERT_EQ(i_cs_ParseConnString("UID=u;PWD=p;ENP=e;ENG=srv;CON=theirs;DBS=-x", &source), 0);
    char* eng = source.values[ENG];
    char* empty = target.values[ENG];
    i_cs_MergeParms(&target, &source);
    EXPECT_EQ(target.values[ENG], eng);
    EXPECT_EQ(source.values[ENG], empty);
    EXPECT_STREQ(target.values[UID], "u");
    EXPECT_STREQ(target.values[PWD], "p");
    EXPECT_STREQ(target.values[ENP], "e");
    EXPECT_STREQ(target.values[CON], "mine");
    EXPECT_STREQ(source.values[CON], "theirs");
    EXPECT_STREQ(target.values[CS_CONN_DATABASE_SWITCHES], "-x");
    i_cs_FreeParms(&source);
    i_cs_FreeParms(&target);
}

TEST_F(ConnParms, ConnectionAndDataSourceKeywordsTogether) {
    a_cs_parms p{};
    ASSERT_EQ(i_cs_ParseConnOrDsnParms("UID=u;Description=mine;START=eng -c 8m;Driver=/lib/x.so", &p), 0);
    ASSERT_EQ(p.count, CS_CONN_DSN_ROWS);
    EXPECT_STREQ(p.values[UID], "u");
    EXPECT_STREQ(p.values[CS_CONN_START_LINE], "eng -c 8m");
    EXPECT_STREQ(p.values[CS_CONN_ROWS + 1], "mine");
    EXPECT_STREQ(p.values[CS_CONN_ROWS + 8], "/lib/x.so");
    i_cs_FreeParms(&p);
    EXPECT_EQ(i_cs_ParseConnOrDsnParms("nothing=1", &p), CS_PARSE_UNKNOWN_KEYWORD);
    i_cs_FreeParms(&p);
}

TEST_F(ConnParms, ReadDataSourceIntoASet) {
    write_file(ini, "[d]\nUID=dba\nServerName=s\n");
    a_cs_parms p{};
    i_cs_ReadDataSourceParms("d", &p);
    ASSERT_EQ(p.count, CS_CONN_ROWS);
    EXPECT_STREQ(p.values[UID], "dba");
    EXPECT_STREQ(p.values[ENG], "s");
    i_cs_ReadDataSourceParms("none", &p);  // leaves the set as it was
    EXPECT_STREQ(p.values[UID], "dba");
    i_cs_FreeParms(&p);
}

TEST(StreamParms, NumberParametersSkipLeadingBlanks) {
    const struct {
        const char* value;
        uint16_t expect;
    } cases[] = {
        {nullptr, 0xFFFF}, {"120", 120}, {" 120", 120}, {"\t 7", 7}, {"x1", 0}, {"", 0}, {"65537", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(cs_parm_decimal16(c.value, 0xFFFF), c.expect) << (c.value ? c.value : "NULL");
}

TEST(StreamParms, PrefetchBudgetAndSessionSettings) {
    const struct {
        const char* text;
        uint32_t budget;
        uint32_t comm;
        int16_t liveness;
        int16_t idle;
        const char* dump;
    } cases[] = {
        {"", 65536, 0, -1, 0, nullptr},
        {"PBUF=2", 4096, 0, -1, 0, nullptr},
        {"PBUF=100000", 8388608, 0, -1, 0, nullptr},
        {"PBUF=99999999999", 8388608, 0, -1, 0, nullptr},
        {"PBUF=0", 65536, 0, -1, 0, nullptr},
        {"PBUF=64;CBSIZE=1460;LTO=120;IDLE=60;DUMP=/tmp/d", 65536, 1460, 120, 60, "/tmp/d"},
        {"LTO=0;IDLE=0", 65536, 0, 0, 0, nullptr},
        // A timeout beyond the 16-bit field is its largest value, not one
        // that wraps to a negative number.
        {"LTO=40000;IDLE=70000", 65536, 0, 32767, 32767, nullptr},
        // A quoted number keeps its leading blanks; they do not make it 0.
        {"PBUF=' 8';LTO=' 120';IDLE='\t60'", 8192, 0, 120, 60, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        a_cs_parms p{};
        ASSERT_EQ(i_cs_ParseConnString(c.text, &p), 0);
        a_cmdseq_env env;
        a_cmdseq_session_settings s;
        s.tds_mode = 7;
        i_cs_ApplyStreamParms(&env, &p, &s);
        EXPECT_EQ(env.prefetch_budget, c.budget);
        EXPECT_EQ(s.comm_buffer_size, c.comm);
        EXPECT_EQ(s.liveness_timeout, c.liveness);
        EXPECT_EQ(s.idle_timeout, c.idle);
        EXPECT_EQ(s.tds_mode, 0);
        if (c.dump == nullptr) {
            EXPECT_EQ(s.pkt_dump, nullptr);
        } else {
            EXPECT_STREQ(s.pkt_dump, c.dump);
        }
        i_cs_FreeParms(&p);
    }
}

// ---- The parse entry with each allocation failing in turn

int g_fail_at = 0;
int g_calls = 0;

void* fail_one_malloc(size_t size) { return ++g_calls == g_fail_at ? nullptr : malloc(size); }
void* fail_one_realloc(void* block, size_t size) { return ++g_calls == g_fail_at ? nullptr : realloc(block, size); }

enum ChildResult { INJECTED_OK = 0, NOT_REACHED = 2, WRONG = 3 };

// In a child: parses with allocation `at` failing; a result must be the full
// merge, or 1 with the set freed, and nothing may leak.
[[noreturn]] void run_child(int at) {
    // A fatal exit for memory ends the child without the leak check, which
    // would report what the exit left in flight.
    atexit([] { _exit(1); });
    testing_alloc::set_hook_result(0);
    static const ut_sys_allocator sys = {fail_one_malloc, fail_one_realloc};
    g_fail_at = at;
    g_calls = 0;
    ut_alloc_set_system(&sys);
    a_cs_parms p{};
    int code = i_cs_ParseConnParms("DSN=src;ENC=yes", &p);
    const bool injected = g_calls >= at;
    ut_alloc_set_system(nullptr);
    int result = injected ? INJECTED_OK : NOT_REACHED;
    auto holds = [&p](uint16_t row, const char* v) {
        return p.values != nullptr && p.values[row] != nullptr && strcmp(p.values[row], v) == 0;
    };
    if (code == 0) {
        if (!holds(UID, "e") || !holds(PWD, "sqlpwd") || !holds(ENG, "dsneng") || !holds(ENC, "simple"))
            result = WRONG;
    } else if (code == CS_PARSE_NO_DSN) {
        // The ini layer takes a file it cannot hold in memory for an empty
        // one, so the data source is not found; the set is still whole.
        if (p.values == nullptr || strcmp(i_cs_ParmsMessage(&p), "src") != 0) result = WRONG;
    } else if (code != CS_PARSE_NO_MEMORY || p.values != nullptr) {
        result = WRONG;
    }
    i_cs_FreeParms(&p);
    i_cs_ReleaseOdbcIni();
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0) result = WRONG;
    _exit(result);
}

TEST_F(ConnParms, EveryAllocationFailureEndsCleanly) {
    write_file(ini, "[src]\nUID=dsnuser\nENG=dsneng\n");
    ScopedEnv sql("SQLCONNECT", "UID=e;PWD=sqlpwd;CON=c");
    int injected = 0;
    testing_util::prepare_forked_leak_checks();
    for (int at = 1; at < 2000; ++at) {
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) run_child(at);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "allocation " << at;
        const int result = WEXITSTATUS(status);
        // 1: the guarded allocator's fatal exit, where a failure is fatal.
        ASSERT_TRUE(result == INJECTED_OK || result == 1 || result == NOT_REACHED)
            << "allocation " << at << " gave " << result;
        if (result == NOT_REACHED) break;
        ++injected;
    }
    EXPECT_GT(injected, 5);
}

}  // namespace
