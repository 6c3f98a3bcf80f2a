// The front's forwarding, called directly through the real libcardel9.so:
// every export reaches the driver with its arguments unchanged and hands back
// the driver's result; an entry point the driver lacks, or a driver that
// cannot be loaded, answers SQL_ERROR (ConfigDSN FALSE) and says why in the
// system log instead of ending the process; the driver build the front picks
// by itself, found beside the front wherever it lies.
#include <gtest/gtest.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <syslog.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "tests/odbcfront/front_fixture.h"
#include "tests/support/odbc_sandbox.h"
#include "tests/support/recording_driver.h"

namespace {

using front_test::FrontLoad;
using recorder::Recorder;

// Argument i of a call: a value of its C type that a cut to a narrower type,
// a lost sign or a swapped argument would change. Pointers are never followed
// with the trace off, so they can point nowhere.
template <typename T>
T make_arg(int i) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(uintptr_t(0x7e5500000000) + 0x10 * uintptr_t(i + 1));
    else if constexpr (std::is_same_v<T, short>)
        return short(-30000 + i);
    else if constexpr (std::is_same_v<T, unsigned short>)
        return static_cast<unsigned short>(60000 + i);
    else if constexpr (std::is_same_v<T, int>)
        return -2000000000 + i;
    else if constexpr (std::is_same_v<T, unsigned int>)
        return 4000000000u + unsigned(i);
    else if constexpr (std::is_same_v<T, long>)
        return -0x123456789L - i;
    else
        return static_cast<T>(0xF000000000000000ull + unsigned(i));
}

// Calls the front's export `name` with distinct arguments and checks the
// driver's log line and the result.
template <typename R, typename... A, size_t... I>
void exercise(const FrontLoad& front, Recorder& rec, const char* name, R (*)(A...), long scripted,
              std::index_sequence<I...>) {
    SCOPED_TRACE(name);
    rec.reset();
    rec.filling_in(false);
    rec.result(name, scripted);
    auto fn = front.fn<R (*)(A...)>(name);
    const std::tuple<A...> args{make_arg<A>(int(I))...};
    const R rc = std::apply(fn, args);
    EXPECT_EQ(long(rc), scripted);
    const std::string want = std::apply([&](auto... a) { return recorder::call_line(name, a...); }, args);
    EXPECT_EQ(rec.lines(), std::vector<std::string>{want});
}

template <typename F>
struct Arity;
template <typename R, typename... A>
struct Arity<R (*)(A...)> {
    using type = std::index_sequence_for<A...>;
};
template <typename F>
typename Arity<F>::type arity() {
    return {};
}

struct ForwardCase {
    const char* name;
    void (*run)(const FrontLoad&, Recorder&, long);
};

#define CASE(fn)                                                                                   \
    ForwardCase {                                                                                  \
        #fn, [](const FrontLoad& f, Recorder& r, long rc) {                                        \
            using F = decltype(&::fn);                                                             \
            exercise(f, r, #fn, F(nullptr), rc, arity<F>());                                       \
        }                                                                                          \
    }

const ForwardCase kCases[] = {
    CASE(SQLColAttribute), CASE(SQLColAttributes), CASE(SQLConnect), CASE(SQLDescribeCol), CASE(SQLError),
    CASE(SQLExecDirect), CASE(SQLGetConnectAttr), CASE(SQLGetCursorName), CASE(SQLSetDescField),
    CASE(SQLGetDescField), CASE(SQLGetDescRec), CASE(SQLGetDiagField), CASE(SQLGetDiagRec), CASE(SQLPrepare),
    CASE(SQLSetConnectAttr), CASE(SQLSetCursorName), CASE(SQLColumns), CASE(SQLGetConnectOption), CASE(SQLGetInfo),
    CASE(SQLGetTypeInfo), CASE(SQLSetConnectOption), CASE(SQLSpecialColumns), CASE(SQLStatistics), CASE(SQLTables),
    CASE(SQLDataSources), CASE(SQLDriverConnect), CASE(SQLBrowseConnect), CASE(SQLColumnPrivileges),
    CASE(SQLGetStmtAttr), CASE(SQLSetStmtAttr), CASE(SQLForeignKeys), CASE(SQLNativeSql), CASE(SQLPrimaryKeys),
    CASE(SQLProcedureColumns), CASE(SQLProcedures), CASE(SQLTablePrivileges), CASE(SQLAllocHandle),
    CASE(SQLFreeHandle), CASE(SQLAllocEnv), CASE(SQLFreeEnv), CASE(SQLSetEnvAttr), CASE(SQLGetEnvAttr),
    CASE(SQLAllocConnect), CASE(SQLDisconnect), CASE(SQLFreeConnect), CASE(SQLSetDescRec), CASE(SQLCopyDesc),
    CASE(SQLGetFunctions), CASE(SQLSetStmtOption), CASE(SQLParamOptions), CASE(SQLSetScrollOptions),
    CASE(SQLGetStmtOption), CASE(SQLGetData), CASE(SQLFetch), CASE(SQLExtendedFetch), CASE(SQLFetchScroll),
    CASE(SQLSetPos), CASE(SQLBulkOperations), CASE(SQLAllocStmt), CASE(SQLFreeStmt), CASE(SQLExecute),
    CASE(SQLMoreResults), CASE(SQLCloseCursor), CASE(SQLCancel), CASE(SQLBindParameter), CASE(SQLSetParam),
    CASE(SQLParamData), CASE(SQLPutData), CASE(SQLNumParams), CASE(SQLDescribeParam), CASE(SQLNumResultCols),
    CASE(SQLBindCol), CASE(SQLRowCount), CASE(SQLEndTran), CASE(SQLTransact), CASE(ConfigDSN),
};

// The names the front's version script exports, but ODBCINSTGetProperties,
// which it answers itself.
std::set<std::string> forwarded_names() {
    std::istringstream map(testing_util::read_file(std::string(ZRV_SOURCE_DIR) + "/odbcfront/libcardel9.map"));
    std::set<std::string> names;
    std::string word;
    while (map >> word)
        if (word.back() == ';' && isalpha(static_cast<unsigned char>(word[0])) && word != "ODBCINSTGetProperties;")
            names.insert(word.substr(0, word.size() - 1));
    return names;
}

TEST(FrontForwarding, EveryExportReachesTheDriverUnchangedAndReturnsItsResult) {
    std::set<std::string> covered;
    for (const auto& c : kCases) covered.insert(c.name);
    ASSERT_EQ(covered, forwarded_names());

    Recorder rec(front_test::recorder_path());
    FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                     {"ZRV_ODBCTRACE_VERBOSE", nullptr}});
    // Results the front must not read anything into: every code, and codes
    // that are none.
    const long results[] = {SQL_SUCCESS_WITH_INFO, SQL_NO_DATA, SQL_NEED_DATA, SQL_ERROR,
                            SQL_INVALID_HANDLE,    SQL_STILL_EXECUTING, 3, -7};
    int k = 0;
    for (const auto& c : kCases) {
        const long rc = std::string(c.name) == "ConfigDSN" ? long(k % 2) : results[k % std::size(results)];
        c.run(front, rec, rc);
        ++k;
    }
}

TEST(FrontForwarding, OutputsTheDriverWritesReachTheCaller) {
    Recorder rec(front_test::recorder_path());
    FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                     {"ZRV_ODBCTRACE_VERBOSE", "ALL"},
                     {"ZRV_ODBCTRACE_FILE", "/dev/null"}});
    const SQLLEN rows = 5000000000;  // above 2^32
    rec.output_value("SQLRowCount", 1, rows);
    const SQLHANDLE made = reinterpret_cast<SQLHANDLE>(uintptr_t(0x7f0012345678));
    rec.output_value("SQLAllocHandle", 2, made);

    SQLLEN got_rows = 0;
    EXPECT_EQ(FRONT_CALL(front, SQLRowCount, reinterpret_cast<SQLHSTMT>(1), &got_rows), SQL_SUCCESS);
    EXPECT_EQ(got_rows, rows);
    SQLHANDLE got = nullptr;
    EXPECT_EQ(FRONT_CALL(front, SQLAllocHandle, SQL_HANDLE_ENV, nullptr, &got), SQL_SUCCESS);
    EXPECT_EQ(got, made);
}

TEST(FrontForwarding, AnEntryPointTheDriverLacksAnswersErrorAndIsStillTraced) {
    testing_util::TempDir dir;
    const std::string trace = dir.file("trace");
    Recorder rec(front_test::recorder_nobulk_path());
    {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_nobulk_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", "MINIMAL"},
                         {"ZRV_ODBCTRACE_FILE", trace.c_str()}});
        const SQLHSTMT stmt = reinterpret_cast<SQLHSTMT>(uintptr_t(0x5a5a00000300));
        EXPECT_EQ(FRONT_CALL(front, SQLBulkOperations, stmt, SQL_ADD), SQL_ERROR);
        EXPECT_TRUE(rec.lines().empty());
        // The rest of the driver is there.
        EXPECT_EQ(FRONT_CALL(front, SQLCancel, stmt), SQL_SUCCESS);
        EXPECT_EQ(rec.lines(), std::vector<std::string>{"SQLCancel(0x5a5a00000300)"});
    }
    EXPECT_EQ(testing_util::read_file(trace),
              "SQLBulkOperations( 0x5a5a00000300, 4 ) SQL_ERROR\n"
              "SQLCancel( 0x5a5a00000300 ) SQL_SUCCESS\n");
}

// A driver that cannot be loaded: named and missing, named with more than the
// path buffer holds, named empty, or the front itself.
TEST(FrontForwarding, ADriverThatCannotBeLoadedLeavesTheFrontLoadedAnsweringError) {
    const std::string too_long(5000, 'x');
    const std::string missing = "/nonexistent/libzrv_no_such_driver.so";
    const struct {
        std::string driver;
        std::string reason;  // part of the system-log line
    } cases[] = {
        {missing, "libzrv_no_such_driver.so: cannot open shared object file"},
        {too_long, "the file name is too long"},
        {"", "no file name"},
        {front_test::front_path(), "leads back to the driver front itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver.substr(0, 60));
        testing_util::TempDir dir;
        const std::string trace = dir.file("trace");
        front_test::clear_syslog();
        {
            FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", c.driver.c_str()},
                             {"ZRV_ODBCTRACE_VERBOSE", "MINIMAL"},
                             {"ZRV_ODBCTRACE_FILE", trace.c_str()}});
            const auto lines = front_test::syslog_lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, LOG_ERR);
            EXPECT_EQ(lines[0].second.rfind("SQLTeralwyn odbc: could not load driver " + c.driver + ": ", 0), 0u)
                << lines[0].second.substr(0, 200);
            EXPECT_NE(lines[0].second.find(c.reason), std::string::npos) << lines[0].second.substr(0, 200);

            EXPECT_EQ(FRONT_CALL(front, SQLAllocHandle, SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
            EXPECT_EQ(FRONT_CALL(front, ConfigDSN, nullptr, ODBC_ADD_DSN, "zrv", "DSN=x\0"), 0);
        }
        EXPECT_EQ(testing_util::read_file(trace),
                  "SQLAllocHandle( 1, 0x00000000, 0x00000000 ) SQL_ERROR\n"
                  "ConfigDSN( 0x00000000, 0x00000001, zrv, DSN=x ) FALSE\n");
    }
}

TEST(FrontForwarding, ReloadingReadsTheEnvironmentAgain) {
    Recorder first(front_test::recorder_path());
    Recorder second(front_test::recorder_nobulk_path());
    const SQLHSTMT stmt = reinterpret_cast<SQLHSTMT>(uintptr_t(0x5a5a00000400));
    {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()}});
        EXPECT_EQ(FRONT_CALL(front, SQLBulkOperations, stmt, SQL_ADD), SQL_SUCCESS);
    }
    {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_nobulk_path().c_str()}});
        EXPECT_EQ(FRONT_CALL(front, SQLBulkOperations, stmt, SQL_ADD), SQL_ERROR);
        EXPECT_EQ(FRONT_CALL(front, SQLExecute, stmt), SQL_SUCCESS);
    }
    EXPECT_EQ(first.lines(), std::vector<std::string>{"SQLBulkOperations(0x5a5a00000400, 4)"});
    EXPECT_EQ(second.lines(), std::vector<std::string>{"SQLExecute(0x5a5a00000400)"});
}

// The front picks the driver by itself: libcardel9_r.so in a process whose
// pthread_self answers a thread (every glibc process), libcardel9_n.so when a
// preloaded pthread_self answers 0. Both are found beside the front through
// its run path: here a copy of the front sits in a folder with recorders
// copied under the two names, which log under which name they were loaded.
TEST(FrontForwarding, PicksTheDriverBuildBesideItselfByThreading) {
    namespace fs = std::filesystem;
    testing_util::TempDir dir;
    fs::copy_file(front_test::front_path(), dir.file("libcardel9.so"));
    fs::copy_file(front_test::recorder_path(), dir.file("libcardel9_r.so"));
    fs::copy_file(front_test::recorder_path(), dir.file("libcardel9_n.so"));
    const std::string helper = std::string(ZRV_BIN_DIR) + "/zrv_front_call";

    const std::string runtime = odbc_sandbox::sanitizer_runtime();
    const std::string fake = front_test::lib("libzrv_fake_pthread_self.so");
    const struct {
        const char* label;
        std::string preload;
        const char* driver;
        bool threaded;
    } cases[] = {
        {"threaded", runtime, "libcardel9_r.so", true},
        {"unthreaded", runtime.empty() ? fake : runtime + " " + fake, "libcardel9_n.so", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string log = dir.file(std::string(c.label) + ".log");
        const std::string trace = dir.file(std::string(c.label) + ".trace");
        const auto run = odbc_sandbox::run_child({helper, dir.file("libcardel9.so")},
                                                 {{"LD_PRELOAD", c.preload},
                                                  {"ZRV_RECORDER_LOG", log},
                                                  {"ZRV_ODBCTRACE_DRIVER", ""},
                                                  {"ZRV_ODBCTRACE_VERBOSE", "17"},
                                                  {"ZRV_ODBCTRACE_FILE", trace},
                                                  {"LD_LIBRARY_PATH", ""}});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output, std::string("SQLAllocEnv 0 SQLFreeEnv 0\ndriver ") + c.driver + "\n");
        const std::string logged = testing_util::read_file(log);
        EXPECT_EQ(logged.rfind(std::string("load ") + c.driver + "\nSQLAllocEnv(0x", 0), 0u) << logged;
        // The process prefix names the calling thread; 0 where the process
        // has none.
        const std::string traced = testing_util::read_file(trace);
        const bool thread_zero = traced.find("thread=0 SQLAllocEnv") != std::string::npos;
        EXPECT_EQ(thread_zero, !c.threaded) << traced;
    }
    // The same choice in this build's folder, between the driver and the
    // libcardel9_r stand-in.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " in the build");
        const auto run = odbc_sandbox::run_child({helper, front_test::front_path()},
                                                 {{"LD_PRELOAD", c.preload},
                                                  {"ZRV_ODBCTRACE_DRIVER", ""},
                                                  {"ZRV_ODBCTRACE_VERBOSE", ""},
                                                  {"LD_LIBRARY_PATH", ""}});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("\ndriver ") + c.driver + "\n"), std::string::npos) << run.output;
    }
}

}  // namespace
