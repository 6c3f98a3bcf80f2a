// The driver's exports through the real libcardel9_n.so, loaded with dlopen
// as a driver manager loads it, each case in a forked process of its own so
// that every load is a real first load: the handle lifecycle an application
// sees, a forked child refused everything it inherited and starting over
// when it inherited nothing, a second load and one unload, and the
// load-tracking lines on standard error.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

#include "tests/odbc/odbc_test_env.h"
#include "tests/tasks/child_process.h"

namespace {

// load() and mapped() both use this path, so they ask the loader about the same library.
const std::string kDriver = std::string(ZRV_LIB_DIR) + "/libcardel9_n.so";

// The driver's entry points, bound by name from one handle.
struct Driver {
    // Stands for one reference on the library: load() takes it and unload() gives it back.
    void* handle = nullptr;
    // decltype takes the exact signature from the ODBC headers without calling or linking to the
    // function; the pointer itself is filled from dlsym.
    decltype(&SQLAllocHandle) AllocHandle = nullptr;
    decltype(&SQLFreeHandle) FreeHandle = nullptr;
    decltype(&SQLAllocEnv) AllocEnv = nullptr;
    decltype(&SQLFreeEnv) FreeEnv = nullptr;
    decltype(&SQLAllocConnect) AllocConnect = nullptr;
    decltype(&SQLFreeConnect) FreeConnect = nullptr;
    decltype(&SQLSetEnvAttr) SetEnvAttr = nullptr;
    decltype(&SQLGetEnvAttr) GetEnvAttr = nullptr;
    decltype(&SQLGetDiagRec) GetDiagRec = nullptr;
    decltype(&SQLGetDiagField) GetDiagField = nullptr;
    decltype(&SQLError) Error = nullptr;
    decltype(&SQLCancel) Cancel = nullptr;

    // On failure it notes the loader's message and returns false, and the calling body then
    // returns at once. A missing entry point is caught in bind() instead.
    bool load() {
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call. RTLD_LOCAL
        // keeps the driver's SQL names from being used to resolve symbols of libraries loaded
        // afterwards.
        handle = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            child::note(std::string("dlopen: ") + dlerror());
            return false;
        }
        bind(AllocHandle, "SQLAllocHandle");
        bind(FreeHandle, "SQLFreeHandle");
        bind(AllocEnv, "SQLAllocEnv");
        bind(FreeEnv, "SQLFreeEnv");
        bind(AllocConnect, "SQLAllocConnect");
        bind(FreeConnect, "SQLFreeConnect");
        bind(SetEnvAttr, "SQLSetEnvAttr");
        bind(GetEnvAttr, "SQLGetEnvAttr");
        bind(GetDiagRec, "SQLGetDiagRec");
        bind(GetDiagField, "SQLGetDiagField");
        bind(Error, "SQLError");
        bind(Cancel, "SQLCancel");
        return true;
    }
    template <class F>
    void bind(F& f, const char* name) {
        // F is deduced from the member passed in, so the cast always matches that member's
        // declared type.
        f = reinterpret_cast<F>(dlsym(handle, name));
        CHILD_CHECK(f != nullptr);
    }
    // Only the handle is cleared. The entry points keep their old addresses and must not be called
    // once the last reference is gone.
    void unload() {
        CHILD_CHECK(dlclose(handle) == 0);
        handle = nullptr;
    }

    // The value starts as 0xDEAD, so a call that writes nothing cannot pass for version 2 or 3.
    // The return code is handed out only when the caller asks for it.
    SQLUINTEGER env_attr(SQLHENV env, SQLINTEGER attribute, SQLRETURN* rc = nullptr) const {
        SQLUINTEGER value = 0xDEAD;
        const SQLRETURN r = GetEnvAttr(env, attribute, &value, 0, nullptr);
        if (rc != nullptr) *rc = r;
        return value;
    }
    // The first record's state and text, "state text".
    std::string first_record(SQLSMALLINT type, SQLHANDLE h) const {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        // Every result but SQL_SUCCESS reads as "none", a text cut short by the buffer included.
        if (GetDiagRec(type, h, 1, state, nullptr, text, sizeof text, nullptr) != SQL_SUCCESS) return "none";
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }
};

// RTLD_NOLOAD yields a handle only if the library is already in the process, but it also takes a
// reference. That reference is dropped at once; kept, it would hold the library in memory past the
// last unload().
bool mapped() {
    void* h = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// Lower-case hex with no 0x: prefix "SQL_DBC_" and address 0x7f10 give "SQL_DBC_7f10". The
// 8-character prefix, up to 16 digits and the null fit in 64 bytes.
std::string hex_name(const char* prefix, const void* p) {
    char text[64];
    snprintf(text, sizeof text, "%s%" PRIxPTR, prefix, reinterpret_cast<uintptr_t>(p));
    return text;
}

// A grandchild's exit status.
int in_child(const std::function<int()>& body) {
    // Output still buffered at the fork would be written by both processes, so it is flushed
    // first.
    fflush(nullptr);
    const pid_t pid = fork();
    // exit, not _exit: the exit handlers and the destructors of loaded libraries run in the child.
    // LoadTrackingLines relies on this for its "(ignored)" line.
    if (pid == 0) exit(body());
    int status = 0;
    // A child killed by a signal gives -1, so it can never be mistaken for one that returned 0.
    // The wait also means that the child has finished before the caller goes on.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST(Driver, HandleLifecycle) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        Driver d;
        if (!d.load()) return;
        SQLHENV env = nullptr, env2 = nullptr;
        CHILD_CHECK(d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        // The version follows the call that made the environment: 3 from SQLAllocHandle and 2 from
        // SQLAllocEnv, with no SQLSetEnvAttr in between.
        CHILD_CHECK(d.env_attr(env, SQL_ATTR_ODBC_VERSION) == 3);
        CHILD_CHECK(d.AllocEnv(&env2) == SQL_SUCCESS);
        CHILD_CHECK(d.env_attr(env2, SQL_ATTR_ODBC_VERSION) == 2);

        // Starts as a non-null handle, so the null found afterwards must have been written by the
        // failed call. The record of the failure sits on env, the handle passed as parent.
        SQLHANDLE out = env;
        CHILD_CHECK(d.AllocHandle(SQL_HANDLE_ENV, env, &out) == SQL_ERROR);
        CHILD_CHECK(out == nullptr);
        CHILD_CHECK(d.first_record(SQL_HANDLE_ENV, env) == "HY000 [Palvex][ODBC Driver]General error");

        SQLRETURN rc;
        // An attribute number the driver has no special use for is still stored and read back: 5
        // goes in as the pointer's value and comes out as 5. The number 88888 was never set and
        // gives SQL_NO_DATA.
        CHILD_CHECK(d.SetEnvAttr(env, 99999, reinterpret_cast<SQLPOINTER>(5), 0) == SQL_SUCCESS);
        CHILD_CHECK(d.env_attr(env, 99999, &rc) == 5 && rc == SQL_SUCCESS);
        d.env_attr(env, 88888, &rc);
        CHILD_CHECK(rc == SQL_NO_DATA);

        SQLHDBC dbc = nullptr;
        CHILD_CHECK(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS);
        SQLHSTMT stmt = nullptr;
        // The statement needs an open connection. As no statement handle comes into being, the
        // error record is left on the connection.
        CHILD_CHECK(d.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_ERROR);
        CHILD_CHECK(d.first_record(SQL_HANDLE_DBC, dbc) == "08003 [Palvex][ODBC Driver]Connection does not exist");
        SQLCHAR name[64] = {};
        SQLSMALLINT length = 0;
        CHILD_CHECK(d.GetDiagField(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_CONNECTION_NAME, name, sizeof name, &length) ==
                    SQL_SUCCESS);
        // An unconnected handle is named after its own address, and the length reported leaves out
        // the terminating null.
        CHILD_CHECK(reinterpret_cast<char*>(name) == hex_name("SQL_DBC_", dbc));
        CHILD_CHECK(length == static_cast<SQLSMALLINT>(hex_name("SQL_DBC_", dbc).size()));

        // Nothing that still holds children is freed.
        CHILD_CHECK(d.FreeHandle(SQL_HANDLE_ENV, env) == SQL_ERROR);
        CHILD_CHECK(d.first_record(SQL_HANDLE_ENV, env) == "HY010 [Palvex][ODBC Driver]Function sequence error");
        SQLHDESC desc = nullptr;
        // A descriptor, unlike the statement above, can be allocated before the connection is
        // open. It counts as a child, so the connection cannot be freed until the descriptor is.
        CHILD_CHECK(d.AllocHandle(SQL_HANDLE_DESC, dbc, &desc) == SQL_SUCCESS);
        CHILD_CHECK(d.FreeConnect(dbc) == SQL_ERROR);
        CHILD_CHECK(d.FreeHandle(SQL_HANDLE_DESC, desc) == SQL_SUCCESS);
        CHILD_CHECK(d.FreeConnect(dbc) == SQL_SUCCESS);
        CHILD_CHECK(d.FreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS);
        CHILD_CHECK(d.FreeEnv(env2) == SQL_SUCCESS);

        // Freed and made-up handles.
        alignas(16) uint32_t fake[64] = {SQL_HANDLE_ENV};
        // Two handles already freed and a block of memory that merely begins with the
        // environment's type code. All three must be answered with SQL_INVALID_HANDLE, whichever
        // kind of handle the call expects.
        for (SQLHANDLE bad : {env, dbc, static_cast<SQLHANDLE>(fake)}) {
            CHILD_CHECK(d.GetEnvAttr(bad, SQL_ATTR_ODBC_VERSION, &length, 0, nullptr) == SQL_INVALID_HANDLE);
            CHILD_CHECK(d.FreeConnect(bad) == SQL_INVALID_HANDLE);
            CHILD_CHECK(d.Cancel(bad) == SQL_INVALID_HANDLE);
            CHILD_CHECK(d.Error(bad, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr) == SQL_INVALID_HANDLE);
        }
        d.unload();
        // One load and one unload: the library must really leave the process, with nothing holding
        // a further reference.
        CHILD_CHECK(!mapped());
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// A forked child gets SQL_ERROR from every call on what it inherited, and
// the parent's handles stay as they were; a child of a process that holds no
// environment starts over with its own.
TEST(Driver, ForkedChildren) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        Driver d;
        if (!d.load()) return;
        SQLHENV env = nullptr;
        CHILD_CHECK(d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        // The parent is told that 16 is no handle. The child below gets SQL_ERROR for the same
        // value, so the refusal after a fork takes precedence over the handle check.
        CHILD_CHECK(d.FreeHandle(SQL_HANDLE_ENV, reinterpret_cast<SQLHANDLE>(uintptr_t{16})) == SQL_INVALID_HANDLE);
        const int refused = in_child([&] {
            SQLHANDLE out = nullptr;
            SQLUINTEGER v = 0;
            SQLCHAR state[6];
            // Each comparison adds 1 when the answer is not SQL_ERROR, so 0 means that all nine
            // calls were refused. The count is small enough to pass through an exit status whole.
            int wrong = 0;
            wrong += d.AllocHandle(SQL_HANDLE_DBC, env, &out) != SQL_ERROR;
            wrong += d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr) != SQL_ERROR;
            wrong += d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0) != SQL_ERROR;
            wrong += d.FreeHandle(SQL_HANDLE_ENV, env) != SQL_ERROR;
            wrong += d.FreeHandle(SQL_HANDLE_ENV, reinterpret_cast<SQLHANDLE>(uintptr_t{16})) != SQL_ERROR;
            // Even a new environment is refused here, because the parent held one at the moment of
            // the fork.
            wrong += d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &out) != SQL_ERROR;
            wrong += d.AllocEnv(&out) != SQL_ERROR;
            wrong += d.GetDiagRec(SQL_HANDLE_ENV, env, 1, state, nullptr, nullptr, 0, nullptr) != SQL_ERROR;
            wrong += d.Error(env, nullptr, nullptr, state, nullptr, nullptr, 0, nullptr) != SQL_ERROR;
            return wrong;
        });
        CHILD_CHECK(refused == 0);
        // Untouched by the child: the environment and its diagnostics.
        CHILD_CHECK(d.env_attr(env, SQL_ATTR_ODBC_VERSION) == 3);
        // Has to come before the next fork: with no environment left in the parent, the second
        // child may start over.
        CHILD_CHECK(d.FreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS);

        const int fresh = in_child([&] {
            SQLHENV own = nullptr;
            SQLHDBC dbc = nullptr;
            // Each step returns its own number, so a nonzero result tells which call failed; -1
            // would mean that the child did not exit normally.
            if (d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &own) != SQL_SUCCESS) return 1;
            if (d.AllocHandle(SQL_HANDLE_DBC, own, &dbc) != SQL_SUCCESS) return 2;
            if (d.FreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS) return 3;
            if (d.FreeHandle(SQL_HANDLE_ENV, own) != SQL_SUCCESS) return 4;
            return 0;
        });
        CHILD_CHECK(fresh == 0);
        child::note_int("fresh", fresh);
        d.unload();
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(Driver, LoadedTwiceUnloadedOnceStaysUsable) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        Driver first, second;
        // Opening the same path twice gives the same loaded copy with two references, not two
        // copies.
        if (!first.load() || !second.load()) return;
        SQLHENV env = nullptr;
        CHILD_CHECK(first.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        first.unload();
        CHILD_CHECK(mapped());
        // The environment was made through first and is used through second, which works because
        // both reach the same state in the one copy. The first unload took the references from 2
        // to 1.
        CHILD_CHECK(second.env_attr(env, SQL_ATTR_ODBC_VERSION) == 3);
        SQLHDBC dbc = nullptr;
        CHILD_CHECK(second.AllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS);
        CHILD_CHECK(second.FreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS);
        CHILD_CHECK(second.FreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS);
        // Takes the last reference, so only now does the library leave the process.
        second.unload();
        CHILD_CHECK(!mapped());
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// With QERNA_TRACK_LIBS set the load and the last unload write their lines;
// a forked child's unload writes only the ignored line. Unset, nothing.
TEST(Driver, LoadTrackingLines) {
    // The cast gives both list elements the type const char*; a bare nullptr beside "1" would not
    // compile.
    for (const char* value : {"1", static_cast<const char*>(nullptr)}) {
        auto r = child::run([value] {
            odbc_test::DriverSettings settings;
            // Set before load(), since the first lines are written while the library is being
            // loaded.
            testing_util::ScopedEnv track("QERNA_TRACK_LIBS", value);
            Driver d;
            if (!d.load()) return;
            SQLHENV env = nullptr;
            CHILD_CHECK(d.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
            // The child does nothing but exit, which still runs the library's unload code in it.
            // That is the source of the "(ignored)" line, and the environment stays the parent's
            // to free.
            CHILD_CHECK(in_child([] { return 0; }) == 0);
            // The last unload frees what is still allocated.
            d.unload();
        });
        ASSERT_TRUE(r.exited_cleanly()) << r.describe();
        if (value == nullptr) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        // The order is fixed: loading writes the two init lines, in_child waits for its child and
        // so places the ignored line next, and d.unload() writes the last two.
        EXPECT_EQ(r.err,
                  "[ZRV] odbc init ...\n[ZRV] odbc init complete\n[ZRV] odbc fini (ignored)\n"
                  "[ZRV] odbc fini ...\n[ZRV] odbc fini completed\n");
    }
}
