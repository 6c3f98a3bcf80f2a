// SQLGetFunctions and SQLGetInfo as the real libcardel9_n.so exports them,
// loaded with dlopen as a driver manager loads it, in a process of its own:
// the function bitmaps and single ids, and what an unconnected connection
// answers, and the handle answers of a connection to a stand-in server.
// (A driver manager answers these on an unconnected connection itself and
// translates the handles, so only a direct load reaches the driver.)
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

#include <sql.h>
#include <sqlext.h>

#include "tests/odbc/info_table.h"
#include "tests/odbc/odbc_test_env.h"
#include "tests/support/engine_process.h"
#include "tests/tasks/child_process.h"

namespace {

// Checks the driver's answers by calling its exported functions through pointers, with no handle
// translation in between. Driver opens the library, binds five functions and allocates an
// environment and a connection; the tests call through those pointers and read errors back with
// state() and records(). Each test body runs inside child::run, and the parent only judges how
// that process exited. The first two tests stay unconnected, while the third starts a server in
// the parent and connects to it from the child. In each test open() has to succeed before any
// other call, and close() comes last.
const std::string kDriver = std::string(ZRV_LIB_DIR) + "/libcardel9_n.so";

// F is the exact function pointer type, so a call through the result is checked against the
// prototype in the ODBC headers. A missing symbol fails the check here but is still returned as
// null, so callers test the pointer before using it.
template <class F>
F bound(void* library, const char* name) {
    auto f = reinterpret_cast<F>(dlsym(library, name));
    CHILD_CHECK(f != nullptr);
    return f;
}

struct Driver {
    void* library = nullptr;
    // decltype takes only the type from the header declaration, so these members do not themselves
    // refer to a linked SQLAllocHandle; the addresses come from dlsym alone.
    decltype(&SQLAllocHandle) alloc = nullptr;
    decltype(&SQLFreeHandle) free_handle = nullptr;
    decltype(&SQLGetFunctions) functions = nullptr;
    decltype(&SQLGetInfo) info = nullptr;
    decltype(&SQLGetDiagRec) diag = nullptr;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;

    bool open() {
        // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here
        // and not in the middle of a test. RTLD_LOCAL keeps its SQL* names from being used to
        // resolve symbols of libraries loaded later.
        library = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            child::note(std::string("dlopen: ") + dlerror());
            CHILD_CHECK(false);
            return false;
        }
        alloc = bound<decltype(alloc)>(library, "SQLAllocHandle");
        free_handle = bound<decltype(free_handle)>(library, "SQLFreeHandle");
        functions = bound<decltype(functions)>(library, "SQLGetFunctions");
        info = bound<decltype(info)>(library, "SQLGetInfo");
        diag = bound<decltype(diag)>(library, "SQLGetDiagRec");
        if (alloc == nullptr || free_handle == nullptr || functions == nullptr || info == nullptr || diag == nullptr)
            return false;
        // The environment has no parent, hence SQL_NULL_HANDLE; the connection then needs the
        // environment just made. No ODBC version is set in between, and both calls must still
        // return plain SQL_SUCCESS.
        CHILD_CHECK(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        CHILD_CHECK(alloc(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS);
        return env != nullptr && dbc != nullptr;
    }
    // Child before parent: ODBC refuses to free an environment that still has a connection. A
    // connected dbc must be disconnected before this is called.
    void close() {
        CHILD_CHECK(free_handle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS);
        CHILD_CHECK(free_handle(SQL_HANDLE_ENV, env) == SQL_SUCCESS);
    }
    // The first record's state, empty when there is none.
    std::string state() const {
        SQLCHAR s[6] = {};
        // The buffer must hold the whole message, because a cut one returns SQL_SUCCESS_WITH_INFO,
        // which counts here as no record.
        SQLCHAR text[600];
        if (diag(SQL_HANDLE_DBC, dbc, 1, s, nullptr, text, sizeof text, nullptr) != SQL_SUCCESS) return "";
        return reinterpret_cast<char*>(s);
    }
    // Asks for record 1, 2 and so on until the answer is not SQL_SUCCESS. Reading records does not
    // clear them, so state() and records() can both be used after the same call.
    int records() const {
        int n = 0;
        SQLCHAR s[6];
        SQLCHAR text[600];
        while (diag(SQL_HANDLE_DBC, dbc, static_cast<SQLSMALLINT>(n + 1), s, nullptr, text, sizeof text, nullptr) ==
               SQL_SUCCESS)
            ++n;
        return n;
    }
};

// The expected set of function ids, written as ranges and kept in step by hand with the bitmap
// words in the test below. The gaps matter as much as the ranges: 1002, 1013 and 1015 are refused
// although their neighbours are supported.
bool supported(unsigned id) {
    return (id >= 1 && id <= 24) || (id >= 40 && id <= 72) || id == 1001 || (id >= 1003 && id <= 1012) ||
           id == 1014 || (id >= 1016 && id <= 1021);
}

}  // namespace

TEST(DriverFunctions, BitmapArrayAndSingleIds) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        Driver d;
        if (!d.open()) return;

        // The ODBC 3 bitmap: 250 words, one guard word after them.
        SQLUSMALLINT words[251];
        // A non-zero fill shows that the driver writes the zero words too, rather than leaving
        // them as they were.
        for (auto& w : words) w = 0xA5A5;
        CHILD_CHECK(d.functions(d.dbc, SQL_API_ODBC3_ALL_FUNCTIONS, words) == SQL_SUCCESS);
        // Id n is bit n % 16 of word n / 16. Word 1 is 0x01FF, bits 0 to 8, so ids 16 to 24; word
        // 62 starts at id 992, and 0xFA00 sets bits 9 and 11 to 15, so 1001 and 1003 to 1007.
        // Words not listed must be zero.
        const struct {
            int word;
            SQLUSMALLINT bits;
        } set[] = {{0, 0xFFFE}, {1, 0x01FF}, {2, 0xFF00}, {3, 0xFFFF}, {4, 0x01FF}, {62, 0xFA00}, {63, 0x3F5F}};
        for (int w = 0; w < 250; ++w) {
            SQLUSMALLINT expect = 0;
            for (const auto& s : set)
                if (s.word == w) expect = s.bits;
            if (words[w] != expect) child::note("word " + std::to_string(w) + " is " + std::to_string(words[w]));
            CHILD_CHECK(words[w] == expect);
        }
        CHILD_CHECK(words[250] == 0xA5A5);
        // The macro an application tests the bitmap with agrees.
        CHILD_CHECK(SQL_FUNC_EXISTS(words, SQL_API_SQLFETCHSCROLL) == SQL_TRUE);
        // Id 1002 is word 62, bit 10, which is clear in 0xFA00.
        CHILD_CHECK(SQL_FUNC_EXISTS(words, SQL_API_SQLBINDPARAM) == SQL_FALSE);

        // The ODBC 2 array: 100 words, one guard word.
        SQLUSMALLINT array[101];
        for (auto& w : array) w = 0xA5A5;
        CHILD_CHECK(d.functions(d.dbc, SQL_API_ALL_FUNCTIONS, array) == SQL_SUCCESS);
        // Here the index is the id itself, one word each, so the ids from 1001 up have no place in
        // this array.
        for (unsigned i = 0; i < 100; ++i) CHILD_CHECK(array[i] == (supported(i) ? 1 : 0));
        // Fixed values beside the loop, so that a mistake in supported() cannot hide one at these
        // edges.
        CHILD_CHECK(array[0] == 0 && array[72] == 1 && array[73] == 0);
        CHILD_CHECK(array[100] == 0xA5A5);

        // Single ids, at the edges of every range.
        const unsigned ids[] = {1,    24,   25,   30,   39,   40,   72,   73,   1000, 1001, 1002, 1003,
                                1012, 1013, 1014, 1015, 1016, 1021, 1022, 998,  4000, 65535};
        // 4000 is the first id past the bitmap's 250 * 16 bits, and 65535 is the largest the
        // argument can carry.
        for (unsigned id : ids) {
            SQLUSMALLINT one = 0xA5A5;
            const SQLRETURN rc = d.functions(d.dbc, static_cast<SQLUSMALLINT>(id), &one);
            if (supported(id)) {
                CHILD_CHECK(rc == SQL_SUCCESS && one == SQL_TRUE);
            } else {
                // Refused, nothing written.
                CHILD_CHECK(rc == SQL_ERROR && one == 0xA5A5);
                CHILD_CHECK(d.state() == "HY095");
            }
        }
        // One id for each form of the call: 1 is a single function, 999 the ODBC 3 bitmap and 0
        // the ODBC 2 array. All three must refuse a null output.
        for (unsigned id : {1u, 999u, 0u}) {
            CHILD_CHECK(d.functions(d.dbc, static_cast<SQLUSMALLINT>(id), nullptr) == SQL_ERROR);
            CHILD_CHECK(d.state() == "HY009");
        }
        // A live handle of the wrong kind; the id and the output are valid, so only the handle can
        // cause the refusal.
        CHILD_CHECK(d.functions(d.env, 1, words) == SQL_INVALID_HANDLE);
        d.close();
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(DriverInfo, UnconnectedAnswersOnlyTheOdbcVersions) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        Driver d;
        if (!d.open()) return;
        for (const info_table::Row& row : info_table::kRows) {
            // These two are answered without a connection and are checked after the loop.
            if (row.type == SQL_ODBC_VER || row.type == SQL_DRIVER_ODBC_VER) continue;
            // The text and the odd length are markers: a refused call must change neither.
            char buffer[16] = "untouched";
            SQLSMALLINT length = -3;
            CHILD_CHECK(d.info(d.dbc, row.type, buffer, sizeof buffer, &length) == SQL_ERROR);
            CHILD_CHECK(d.state() == "08003" && d.records() == 1);
            CHILD_CHECK(strcmp(buffer, "untouched") == 0 && length == -3);
        }
        // The missing connection is reported even when there is no buffer to write to.
        CHILD_CHECK(d.info(d.dbc, SQL_DM_VER, nullptr, 0, nullptr) == SQL_ERROR);
        CHILD_CHECK(d.state() == "08003");

        char buffer[16];
        SQLSMALLINT length = 0;
        CHILD_CHECK(d.info(d.dbc, SQL_ODBC_VER, buffer, sizeof buffer, &length) == SQL_SUCCESS);
        // Zero records also shows that the successful call cleared the 08003 left by the one
        // before.
        CHILD_CHECK(strcmp(buffer, "03.51.0000") == 0 && length == 10 && d.records() == 0);
        CHILD_CHECK(d.info(d.dbc, SQL_DRIVER_ODBC_VER, buffer, sizeof buffer, &length) == SQL_SUCCESS);
        CHILD_CHECK(strcmp(buffer, "03.51") == 0 && length == 5);
        // Cut to the buffer, NUL-terminated, the full length told.
        memset(buffer, 'x', sizeof buffer);
        // Six bytes hold five characters and the NUL, so "03.51.0000" becomes "03.51", while
        // length still reports 10. buffer[6] is the first byte beyond the stated size and must
        // keep its x.
        CHILD_CHECK(d.info(d.dbc, SQL_ODBC_VER, buffer, 6, &length) == SQL_SUCCESS_WITH_INFO);
        CHILD_CHECK(strcmp(buffer, "03.51") == 0 && buffer[6] == 'x' && length == 10);
        CHILD_CHECK(d.state() == "01004");
        CHILD_CHECK(d.info(d.dbc, SQL_ODBC_VER, buffer, -1, &length) == SQL_ERROR);
        CHILD_CHECK(d.state() == "HY090");
        CHILD_CHECK(d.info(d.env, SQL_ODBC_VER, buffer, sizeof buffer, &length) == SQL_INVALID_HANDLE);
        d.close();
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST(DriverInfo, HandlesOfAConnectedConnection) {
    // Declared before the server, so the directory holding the database file is destroyed after
    // it.
    odbc_test::DriverSettings outer;
    wire::StandInServer server({"-n", "drvinfo", "-zr-create", outer.dir.file("drvinfo.db")});
    ASSERT_TRUE(server.started());
    const std::string connect = "UID=DBA;PWD=sql;ENG=drvinfo;CommLinks=tcpip{host=127.0.0.1:" +
                                std::to_string(server.port()) + ";DoBroadcast=NONE;LDAP=OFF}";
    auto r = child::run([&] {
        odbc_test::DriverSettings settings;
        Driver d;
        if (!d.open()) return;
        // Bound from the same library handle as the other functions, since the handles in d belong
        // to that copy of the driver.
        auto driver_connect = bound<decltype(&SQLDriverConnect)>(d.library, "SQLDriverConnect");
        auto disconnect = bound<decltype(&SQLDisconnect)>(d.library, "SQLDisconnect");
        if (driver_connect == nullptr || disconnect == nullptr) return;
        SQLCHAR* in = reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect.c_str()));
        CHILD_CHECK(driver_connect(d.dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT) ==
                    SQL_SUCCESS);
        // Pointer-wide, length 8: the connection and its environment; a
        // statement or descriptor handle is the value the caller put there.
        uint64_t value = 0;
        SQLSMALLINT length = 0;
        CHILD_CHECK(d.info(d.dbc, SQL_DRIVER_HDBC, &value, 0, &length) == SQL_SUCCESS);
        CHILD_CHECK(value == reinterpret_cast<uint64_t>(d.dbc) && length == 8);
        CHILD_CHECK(d.info(d.dbc, SQL_DRIVER_HENV, &value, 0, &length) == SQL_SUCCESS);
        // value still held the connection handle from the call before, so a match shows that it
        // was overwritten.
        CHILD_CHECK(value == reinterpret_cast<uint64_t>(d.env) && length == 8);
        for (SQLUSMALLINT type : {SQLUSMALLINT{SQL_DRIVER_HSTMT}, SQLUSMALLINT{SQL_DRIVER_HDESC}}) {
            // An arbitrary number, not a handle: it must come back unchanged with SQL_SUCCESS.
            // length is reset because the earlier calls left 8 in it.
            value = 0xCAFEF00DDEADBEEFull;
            length = 0;
            CHILD_CHECK(d.info(d.dbc, type, &value, 0, &length) == SQL_SUCCESS);
            CHILD_CHECK(value == 0xCAFEF00DDEADBEEFull && length == 8);
        }
        char name[64] = {};
        CHILD_CHECK(d.info(d.dbc, SQL_SERVER_NAME, name, sizeof name, &length) == SQL_SUCCESS);
        // The name is the one given to the server with -n and to the connection as ENG.
        CHILD_CHECK(strcmp(name, "drvinfo") == 0 && length == 7);
        // Has to precede close(), as ODBC does not free a connection that is still open.
        CHILD_CHECK(disconnect(d.dbc) == SQL_SUCCESS);
        d.close();
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}
