// Every entry point of the real libcardel9_n.so called directly, the way
// the driver front calls them (loaded with dlopen, no driver manager in
// between), in a process of its own against a stand-in server: null,
// freed, made-up and wrong-kind handles are answered SQL_INVALID_HANDLE by
// all 75 ODBC functions without their memory being read, and the live
// handles work on afterwards; the setup entry points refuse null
// arguments; and the thin entry points give their cores' answers
// (SQLColAttributes is SQLColAttribute; SQLSetConnectOption stores strings
// NUL-terminated, SQLGetConnectOption reads into 256 bytes, SQLSetStmtAttr
// ignores its string length).
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "tests/odbc/odbc_interface.h"
#include "tests/odbc/odbc_test_env.h"
#include "tests/support/engine_process.h"
#include "tests/tasks/child_process.h"

namespace {

using odbc_interface::First;

const std::string kDriver = std::string(ZRV_LIB_DIR) + "/libcardel9_n.so";

// Every export of the driver, bound by name with its unixODBC prototype.
struct Api {
    void* library = nullptr;
#define ZRV_MEMBER(name, ...) decltype(&::name) name = nullptr;
    ZRV_ODBC_FUNCTIONS(ZRV_MEMBER)
    ZRV_ODBC_SETUP_ENTRY_POINTS(ZRV_MEMBER)
#undef ZRV_MEMBER

    bool load() {
        library = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            child::note(std::string("dlopen: ") + dlerror());
            return false;
        }
        bool all = true;
#define ZRV_BIND(name, ...)                                                  \
    name = reinterpret_cast<decltype(name)>(dlsym(library, #name));          \
    if (name == nullptr) child::note("not exported: " #name), all = false;
        ZRV_ODBC_FUNCTIONS(ZRV_BIND)
        ZRV_ODBC_SETUP_ENTRY_POINTS(ZRV_BIND)
#undef ZRV_BIND
        CHILD_CHECK(all);
        return all;
    }
    std::string state(SQLSMALLINT type, SQLHANDLE h) const {
        SQLCHAR s[6] = {};
        SQLCHAR text[600];
        if (SQLGetDiagRec(type, h, 1, s, nullptr, text, sizeof text, nullptr) != SQL_SUCCESS) return "";
        return reinterpret_cast<char*>(s);
    }
};

// A connection to the stand-in with a statement and an explicit descriptor.
struct Live {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLHDESC desc = nullptr;
    bool open(const Api& api, const std::string& connect) {
        CHILD_CHECK(api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) ==
                    SQL_SUCCESS);
        CHILD_CHECK(api.SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS);
        SQLCHAR* in = reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect.c_str()));
        CHILD_CHECK(api.SQLDriverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT) ==
                    SQL_SUCCESS);
        CHILD_CHECK(api.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc) == SQL_SUCCESS);
        return env != nullptr && dbc != nullptr && stmt != nullptr && desc != nullptr;
    }
    void close(const Api& api) {
        CHILD_CHECK(api.SQLFreeHandle(SQL_HANDLE_DESC, desc) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLFreeHandle(SQL_HANDLE_STMT, stmt) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLDisconnect(dbc) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLFreeHandle(SQL_HANDLE_DBC, dbc) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS);
    }
};

// A function whose first argument is a handle, called with `handle` and
// every other argument zero or null.
template <First K, class R, class H, class... A>
SQLRETURN with_first(R (*f)(H, A...), void* handle) {
    if constexpr (K == First::Other) {
        return SQL_SUCCESS;  // called one by one below
    } else {
        return f(static_cast<H>(handle), A{}...);
    }
}

class DriverInterface : public testing::Test {
protected:
    odbc_test::DriverSettings outer;
    std::unique_ptr<wire::StandInServer> server;
    std::string connect;

    void SetUp() override {
        server = std::make_unique<wire::StandInServer>(
            std::vector<std::string>{"-n", "drviface", "-zr-create", outer.dir.file("drviface.db")});
        ASSERT_TRUE(server->started());
        connect = "UID=DBA;PWD=sql;ENG=drviface;CommLinks=tcpip{host=127.0.0.1:" + std::to_string(server->port()) +
                  ";DoBroadcast=NONE;LDAP=OFF}";
    }
};

TEST_F(DriverInterface, EveryEntryPointRefusesNullFreedMadeUpAndWrongKindHandles) {
    auto r = child::run([&] {
        odbc_test::DriverSettings settings;
        Api api;
        Live live;
        if (!api.load() || !live.open(api, connect)) return;

        // Freed handles of every kind, nothing allocated after them.
        Live gone;
        if (!gone.open(api, connect)) return;
        gone.close(api);
        // Made up: a buffer that looks like a header of each kind, and
        // addresses nothing was ever allocated at.
        alignas(16) static uint32_t fake[256];
        for (uint32_t& w : fake) w = SQL_HANDLE_STMT;
        const std::vector<void*> made_up{fake, fake + 8, reinterpret_cast<void*>(0x10),
                                         reinterpret_cast<void*>(~uintptr_t{0} - 15)};

        struct Entry {
            const char* name;
            First first;
            SQLRETURN (*call)(const Api&, void*);
        };
#define ZRV_ENTRY(name, id, first) \
    {#name, First::first, [](const Api& a, void* h) { return with_first<First::first>(a.name, h); }},
        const Entry entries[] = {ZRV_ODBC_FUNCTIONS(ZRV_ENTRY)};
#undef ZRV_ENTRY
        const auto live_of = [&](First k) -> void* {
            switch (k) {
            case First::Env: return live.env;
            case First::Dbc: return live.dbc;
            case First::Stmt: return live.stmt;
            case First::Desc: return live.desc;
            default: return nullptr;
            }
        };
        const auto gone_of = [&](First k) -> void* {
            switch (k) {
            case First::Env: return gone.env;
            case First::Dbc: return gone.dbc;
            case First::Stmt: return gone.stmt;
            case First::Desc: return gone.desc;
            default: return nullptr;
            }
        };
        const First kinds[] = {First::Env, First::Dbc, First::Stmt, First::Desc};
        int calls = 0;
        for (const Entry& e : entries) {
            if (e.first == First::Other) continue;
            std::vector<void*> bad{nullptr, gone_of(e.first)};
            bad.insert(bad.end(), made_up.begin(), made_up.end());
            for (First k : kinds)
                if (k != e.first) bad.push_back(live_of(k));
            for (void* h : bad) {
                const SQLRETURN rc = e.call(api, h);
                if (rc != SQL_INVALID_HANDLE) child::note(std::string(e.name) + " answered " + std::to_string(rc));
                CHILD_CHECK(rc == SQL_INVALID_HANDLE);
                ++calls;
            }
        }
        // The functions that take a handle type, several handles or none.
        const SQLSMALLINT types[] = {SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT, SQL_HANDLE_DESC};
        std::vector<void*> any_bad{nullptr, gone.env, gone.dbc, gone.stmt, gone.desc};
        any_bad.insert(any_bad.end(), made_up.begin(), made_up.end());
        for (SQLSMALLINT type : types) {
            std::vector<void*> bad = any_bad;
            for (First k : kinds)
                if (static_cast<SQLSMALLINT>(k) + 1 != type) bad.push_back(live_of(k));
            for (void* h : bad) {
                SQLCHAR state[6];
                SQLCHAR text[64];
                SQLINTEGER native = 0;
                SQLSMALLINT length = 0;
                CHILD_CHECK(api.SQLFreeHandle(type, h) == SQL_INVALID_HANDLE);
                CHILD_CHECK(api.SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length) ==
                            SQL_INVALID_HANDLE);
                CHILD_CHECK(api.SQLGetDiagField(type, h, 0, SQL_DIAG_NUMBER, &native, 0, &length) ==
                            SQL_INVALID_HANDLE);
                if (type <= SQL_HANDLE_DBC) CHILD_CHECK(api.SQLEndTran(type, h, SQL_COMMIT) == SQL_INVALID_HANDLE);
                calls += 4;
            }
        }
        // A new handle's parent: bad, or of another kind than the new
        // handle needs (an environment for a connection, a connection for
        // a statement or descriptor).
        const struct {
            SQLSMALLINT type;
            void* wrong_parent[2];
        } children[] = {{SQL_HANDLE_DBC, {live.dbc, live.stmt}},
                        {SQL_HANDLE_STMT, {live.env, live.stmt}},
                        {SQL_HANDLE_DESC, {live.env, live.desc}}};
        for (const auto& c : children) {
            std::vector<void*> bad = any_bad;
            bad.insert(bad.end(), std::begin(c.wrong_parent), std::end(c.wrong_parent));
            for (void* h : bad) {
                SQLHANDLE out = nullptr;
                CHILD_CHECK(api.SQLAllocHandle(c.type, h, &out) == SQL_INVALID_HANDLE);
                CHILD_CHECK(out == nullptr);
                ++calls;
            }
        }
        for (void* h : any_bad) {
            SQLCHAR state[6];
            SQLCHAR text[64];
            CHILD_CHECK(api.SQLError(h, nullptr, nullptr, state, nullptr, text, sizeof text, nullptr) ==
                        SQL_INVALID_HANDLE);
            CHILD_CHECK(api.SQLError(nullptr, h, nullptr, state, nullptr, text, sizeof text, nullptr) ==
                        SQL_INVALID_HANDLE);
            CHILD_CHECK(api.SQLError(nullptr, nullptr, h, state, nullptr, text, sizeof text, nullptr) ==
                        SQL_INVALID_HANDLE);
            CHILD_CHECK(api.SQLTransact(h, nullptr, SQL_COMMIT) == SQL_INVALID_HANDLE);
            CHILD_CHECK(api.SQLTransact(nullptr, h, SQL_COMMIT) == SQL_INVALID_HANDLE);
            calls += 5;
        }
        CHILD_CHECK(api.SQLAllocEnv(nullptr) != SQL_SUCCESS);
        child::note_int("calls", calls);

        // The live handles were left as they were.
        SQLCHAR select[] = "SELECT 41 + 1";
        CHILD_CHECK(api.SQLExecDirect(live.stmt, select, SQL_NTS) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLFetch(live.stmt) == SQL_SUCCESS);
        char value[8] = {};
        CHILD_CHECK(api.SQLGetData(live.stmt, 1, SQL_C_CHAR, value, sizeof value, nullptr) == SQL_SUCCESS);
        CHILD_CHECK(strcmp(value, "42") == 0);
        CHILD_CHECK(api.SQLCloseCursor(live.stmt) == SQL_SUCCESS);
        live.close(api);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
    EXPECT_GT(r.value("calls"), 700);
}

TEST_F(DriverInterface, SetupEntryPointsRefuseNullArguments) {
    auto r = child::run([] {
        odbc_test::DriverSettings settings;
        Api api;
        if (!api.load()) return;
        CHILD_CHECK(api.ConfigDSN(nullptr, ODBC_ADD_DSN, nullptr, nullptr) == 0);
        CHILD_CHECK(api.ConfigDSN(nullptr, ODBC_CONFIG_DSN, "ZRV", nullptr) == 0);
        CHILD_CHECK(api.ConfigDSN(nullptr, 77, "ZRV", "DSN=x\0") == 0);
        CHILD_CHECK(api.ODBCINSTGetProperties(nullptr) == 0);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

TEST_F(DriverInterface, ThinEntryPointsGiveTheirCoresAnswers) {
    const std::string translator = std::string(ZRV_LIB_DIR) + "/libzrv_translate_test.so";
    auto r = child::run([&] {
        odbc_test::DriverSettings settings;
        Api api;
        Live live;
        if (!api.load() || !live.open(api, connect)) return;
        // One body under two names.
        CHILD_CHECK(reinterpret_cast<void*>(api.SQLColAttributes) == reinterpret_cast<void*>(api.SQLColAttribute));

        // Connection options and attributes are one store: what one call
        // sets the other reads.
        const struct {
            SQLINTEGER attribute;
            SQLULEN by_option, by_attribute;
        } numbers[] = {
            {SQL_ATTR_QUERY_TIMEOUT, 30, 45},          {SQL_ATTR_LOGIN_TIMEOUT, 5, 9},
            {SQL_ATTR_ACCESS_MODE, 1, 0},              {SQL_ATTR_AUTOCOMMIT, 0, 1},
            {SQL_ATTR_TXN_ISOLATION, 8, 2},            {SQL_ATTR_MAX_ROWS, 100, 7},
            {SQL_ATTR_TRANSLATE_OPTION, 17, 18},       {SQL_ATTR_MAX_LENGTH, 4096, 262144},
        };
        for (const auto& n : numbers) {
            SQLULEN read = 0;
            CHILD_CHECK(api.SQLSetConnectOption(live.dbc, static_cast<SQLUSMALLINT>(n.attribute), n.by_option) ==
                        SQL_SUCCESS);
            CHILD_CHECK(api.SQLGetConnectAttr(live.dbc, n.attribute, &read, 0, nullptr) == SQL_SUCCESS);
            CHILD_CHECK(read == n.by_option);
            CHILD_CHECK(api.SQLSetConnectAttr(live.dbc, n.attribute, reinterpret_cast<SQLPOINTER>(n.by_attribute),
                                              SQL_IS_UINTEGER) == SQL_SUCCESS);
            CHILD_CHECK(api.SQLGetConnectOption(live.dbc, static_cast<SQLUSMALLINT>(n.attribute), &read) ==
                        SQL_SUCCESS);
            CHILD_CHECK(read == n.by_attribute);
        }
        // SQLSetConnectOption takes a string to its NUL: the translation
        // library's path is loaded and read back whole.
        CHILD_CHECK(api.SQLSetConnectOption(live.dbc, SQL_ATTR_TRANSLATE_LIB,
                                            reinterpret_cast<SQLULEN>(translator.c_str())) == SQL_SUCCESS);
        char path[512] = {};
        SQLINTEGER length = 0;
        CHILD_CHECK(api.SQLGetConnectAttr(live.dbc, SQL_ATTR_TRANSLATE_LIB, path, sizeof path, &length) ==
                    SQL_SUCCESS);
        CHILD_CHECK(path == translator && length == static_cast<SQLINTEGER>(translator.size()));
        // SQLGetConnectOption reads a string into 256 bytes, no more.
        const std::string trace(300, 't');
        CHILD_CHECK(api.SQLSetConnectAttr(live.dbc, SQL_ATTR_TRACEFILE, const_cast<char*>(trace.c_str()), SQL_NTS) ==
                    SQL_SUCCESS);
        char buffer[512];
        memset(buffer, 'x', sizeof buffer);
        CHILD_CHECK(api.SQLGetConnectOption(live.dbc, SQL_ATTR_TRACEFILE, buffer) == SQL_SUCCESS_WITH_INFO);
        CHILD_CHECK(api.state(SQL_HANDLE_DBC, live.dbc) == "01004");
        CHILD_CHECK(std::string(buffer) == trace.substr(0, 255));
        CHILD_CHECK(buffer[256] == 'x' && buffer[511] == 'x');

        // SQLSetStmtAttr takes no notice of a string length; the statement
        // options and attributes are one store too.
        CHILD_CHECK(api.SQLSetStmtAttr(live.stmt, SQL_ATTR_MAX_LENGTH, nullptr, -12345) == SQL_SUCCESS);
        SQLULEN value = 0;
        CHILD_CHECK(api.SQLGetStmtOption(live.stmt, SQL_ATTR_MAX_LENGTH, &value) == SQL_SUCCESS);
        CHILD_CHECK(value == 262144);
        CHILD_CHECK(api.SQLSetStmtOption(live.stmt, SQL_ATTR_MAX_ROWS, 12) == SQL_SUCCESS);
        CHILD_CHECK(api.SQLGetStmtAttr(live.stmt, SQL_ATTR_MAX_ROWS, &value, 0, nullptr) == SQL_SUCCESS);
        CHILD_CHECK(value == 12);
        live.close(api);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

}  // namespace
