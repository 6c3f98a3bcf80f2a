// SQLNativeSql as the real libcardel9_n.so exports it, loaded with dlopen as
// a driver manager loads it, in a process of its own: the entry check on
// the handle, and a connection that is not connected refused with 08003.
// Translation itself is tested in process (tests/odbc/native_sql_test.cpp)
// until the driver can connect.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include <sql.h>
#include <sqlext.h>

#include "tests/odbc/odbc_test_env.h"
#include "tests/tasks/child_process.h"

namespace {

const std::string kDriver = std::string(ZRV_LIB_DIR) + "/libcardel9_n.so";

template <class F>
F bound(void* library, const char* name) {
    auto f = reinterpret_cast<F>(dlsym(library, name));
    CHILD_CHECK(f != nullptr);
    return f;
}

}  // namespace

TEST(DriverNativeSql, RefusesWhatIsNotAConnectedConnection) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        void* library = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            child::note(std::string("dlopen: ") + dlerror());
            CHILD_CHECK(false);
            return;
        }
        auto alloc = bound<decltype(&SQLAllocHandle)>(library, "SQLAllocHandle");
        auto free_handle = bound<decltype(&SQLFreeHandle)>(library, "SQLFreeHandle");
        auto native = bound<decltype(&SQLNativeSql)>(library, "SQLNativeSql");
        auto diag = bound<decltype(&SQLGetDiagRec)>(library, "SQLGetDiagRec");
        if (alloc == nullptr || free_handle == nullptr || native == nullptr || diag == nullptr) return;

        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        CHILD_CHECK(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        CHILD_CHECK(alloc(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS);
        SQLCHAR in[] = "SELECT {fn UCASE(x)}";
        SQLCHAR out[64] = "untouched";
        SQLINTEGER length = -7;
        CHILD_CHECK(native(dbc, in, SQL_NTS, out, sizeof out, &length) == SQL_ERROR);
        SQLCHAR state[6] = {};
        SQLCHAR text[256] = {};
        CHILD_CHECK(diag(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, nullptr) == SQL_SUCCESS);
        CHILD_CHECK(std::string(reinterpret_cast<char*>(state)) == "08003");
        CHILD_CHECK(std::string(reinterpret_cast<char*>(text)) == "[Palvex][ODBC Driver]Connection does not exist");
        CHILD_CHECK(std::string(reinterpret_cast<char*>(out)) == "untouched" && length == -7);
        // An environment, a freed connection and a null pointer are no
        // connection handles.
        CHILD_CHECK(native(env, in, SQL_NTS, out, sizeof out, &length) == SQL_INVALID_HANDLE);
        CHILD_CHECK(native(nullptr, in, SQL_NTS, out, sizeof out, &length) == SQL_INVALID_HANDLE);
        CHILD_CHECK(free_handle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS);
        CHILD_CHECK(native(dbc, in, SQL_NTS, out, sizeof out, &length) == SQL_INVALID_HANDLE);
        CHILD_CHECK(free_handle(SQL_HANDLE_ENV, env) == SQL_SUCCESS);
        CHILD_CHECK(dlclose(library) == 0);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}
