// The front loaded by unixODBC's real driver manager from a temporary
// ODBCSYSINI: a session of this process reaches the recording driver with
// the application's arguments, and the installer's property form is built
// from the front's list.
#include <gtest/gtest.h>
#include <odbcinstext.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "tests/support/odbc_sandbox.h"
#include "tests/support/recording_driver.h"

namespace {

std::string lib(const std::string& name) { return std::string(ZRV_LIB_DIR) + "/" + name; }

// Prints an address the way the recorder writes pointer arguments, so a test can search the
// driver's log for the application's own buffers.
std::string hex(const void* p) { return recorder::render(p); }

TEST(FrontUnderDriverManager, ASessionReachesTheDriverWithTheApplicationsArguments) {
    odbc_sandbox::Sandbox sandbox;
    sandbox.add_driver("ZRV front", lib("libcardel9.so"));
    sandbox.add_dsn("zrvrec", "ZRV front");
    sandbox.apply();
    const std::string trace = sandbox.file("trace");
    // The front reads these variables when it is loaded, so they have to be set before SQLConnect
    // makes the driver manager load it.
    setenv("ZRV_ODBCTRACE_DRIVER", lib("libzrv_recorder.so").c_str(), 1);
    setenv("ZRV_ODBCTRACE_VERBOSE", "LOW", 1);
    setenv("ZRV_ODBCTRACE_FILE", trace.c_str(), 1);

    recorder::Recorder rec(lib("libzrv_recorder.so"));
    // Larger than 32 bits can hold: a count cut on its way back would arrive as 705032704
    // (5000000000 - 4294967296).
    const SQLLEN rows = 5000000000;
    // Argument positions count from 0, so 1 is the output pointer that follows the statement
    // handle.
    rec.output_value("SQLRowCount", 1, rows);
    rec.output_value("SQLNumResultCols", 1, SQLSMALLINT(3));

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The driver manager wants the ODBC version declared before it will allocate a connection on
    // this environment.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLCHAR dsn[] = "zrvrec", uid[] = "dba", pwd[] = "sql";
    const SQLRETURN connected = SQLConnect(dbc, dsn, SQL_NTS, uid, SQL_NTS, pwd, SQL_NTS);
    // SQL_SUCCESS_WITH_INFO passes too, since a driver manager may attach a warning to a good
    // connection.
    ASSERT_TRUE(SQL_SUCCEEDED(connected)) << rec.log();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS) << rec.log();

    SQLCHAR sql[] = "SELECT a, b, c FROM t WHERE k = ?";
    SQLBIGINT key = 7;
    SQLLEN key_length = 0x100000008;  // the driver must see all 64 bits
    // Both sizes need more than 32 bits: 0x100000013 is 4294967315 and would be cut to 19,
    // 0x200000000 is 8589934592 and would be cut to 0.
    EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, SQLULEN(0x100000013), 0, &key,
                               SQLLEN(0x200000000), &key_length),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(stmt, sql, SQL_NTS), SQL_SUCCESS);
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 3);
    SQLLEN got_rows = 0;
    EXPECT_EQ(SQLRowCount(stmt, &got_rows), SQL_SUCCESS);
    EXPECT_EQ(got_rows, rows);

    const auto lines = rec.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        // rfind from position 0 is a prefix test. The handle is left out of the match because the
        // driver manager gives the driver a different one from the application's; -3 is SQL_NTS.
        return l.rfind("SQLConnect(", 0) == 0 && l.find(hex(uid) + ", -3, " + hex(pwd) + ", -3)") != std::string::npos;
    })) << rec.log();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("SQLExecDirect(", 0) == 0 && l.find(", " + hex(sql) + ", -3)") != std::string::npos;
    })) << rec.log();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        // After the handle come parameter number 1, SQL_PARAM_INPUT (1), SQL_C_SBIGINT (-25) and
        // SQL_BIGINT (-5), then the two wide sizes in decimal around the scale 0.
        return l.rfind("SQLBindParameter(", 0) == 0 &&
               l.find(", 1, 1, -25, -5, 4294967315, 0, " + hex(&key) + ", 8589934592, " + hex(&key_length) + ")") !=
                   std::string::npos;
    })) << rec.log();

    // Handles go in reverse order of creation, and the connection must be closed before its handle
    // can be freed.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);

    // The driver manager has let the front go: its trace is complete.
    const std::string traced = testing_util::read_file(trace);
    EXPECT_NE(traced.find("SQLExecDirect( 0x"), std::string::npos) << traced;
    EXPECT_NE(traced.find("[SELECT a, b, c FROM t WHERE k = ?], -3 ) SQL_SUCCESS\n"), std::string::npos) << traced;
    EXPECT_NE(traced.find("SQLRowCount( 0x"), std::string::npos);
    // The bracketed number is the value behind the output pointer, so the record was written after
    // the driver had filled it in.
    EXPECT_NE(traced.find(" [5000000000] ) SQL_SUCCESS\n"), std::string::npos) << traced;
}

// unixODBC builds the form from the setup library (here the front), closes
// it, and the caller reads and frees the list afterwards.
TEST(FrontUnderDriverManager, TheInstallerBuildsItsPropertyFormFromTheFront) {
    odbc_sandbox::Sandbox sandbox;
    sandbox.add_driver("ZRV front", lib("libcardel9.so"));
    sandbox.apply();
    setenv("ZRV_ODBCTRACE_DRIVER", lib("libzrv_recorder.so").c_str(), 1);
    // The second round shows that the form can be built again after the first list has been freed.
    for (int round = 0; round < 2; ++round) {
        HODBCINSTPROPERTY first = nullptr;
        char driver[] = "ZRV front";
        ASSERT_EQ(ODBCINSTConstructProperties(driver, &first), ODBCINST_SUCCESS);
        std::vector<std::string> names;
        // Starts at 0 in each round, so the total below is for one form and not a running sum.
        size_t choices = 0;
        for (HODBCINSTPROPERTY p = first; p != nullptr; p = p->pNext) {
            names.push_back(p->szName);
            if (p->pszHelp != nullptr) {
                EXPECT_GT(strlen(p->pszHelp), 10u);
            }
            // Choice lists end with a null pointer and a property may have none; empty strings are
            // walked over but not counted.
            for (char** c = p->aPromptData; c != nullptr && *c != nullptr; ++c) choices += strlen(*c) > 0;
        }
        // unixODBC's own three, then the driver's fifteen.
        const std::vector<std::string> want = {
            "Name",          "Description",    "Driver",          "Userid",    "Password",
            "ServerName",    "StartLine",      "DatabaseName",    "DatabaseFile", "CommLinks",
            "AutoStart",     "AutoStop",       "Unconditional",   "DisableMultiRowFetch", "CommBufferSize",
            "CommBufferSpace", "Debug",        "LogFile"};
        // Compares order as well as content, so a property that moved fails just like a missing
        // one.
        EXPECT_EQ(names, want);
        // 14 non-empty choices, summed over all properties of the form.
        EXPECT_EQ(choices, 4u + 5 * 2);
        EXPECT_EQ(ODBCINSTDestructProperties(&first), ODBCINST_SUCCESS);
    }
}

}  // namespace
