// A corrupted TLS record on its way from a real fenro9 (speaking TLS with a
// certificate made here) to the ODBC driver under unixODBC's driver
// manager: one byte of the server's stream flipped, repeated or zeroed by
// a relay, at bytes spread over the connect and the session
// (wire::check_tls_damage). The call that meets the damaged record returns
// at once with 08S01, and every call after it fails; a damaged connect
// fails; nothing hangs.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "tests/odbc/dm/dm_client.h"
#include "tests/odbc/dm/fetch_rig.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_certificates.h"
#include "tests/support/tls_damage_relay.h"

namespace tls_damage_dm_test {
namespace {

using dm_fetch::Statement;

// The first column of the statement's one row, or its first state.
std::string one(SQLHDBC dbc, const std::string& sql) {
    Statement s(dbc);
    if (!SQL_SUCCEEDED(s.exec(sql))) return "<" + s.diagnostic().substr(0, 5) + ">";
    SQLCHAR value[4096] = {};
    SQLLEN length = 0;
    SQLRETURN rc = SQLFetch(s.h);
    if (SQL_SUCCEEDED(rc)) rc = SQLGetData(s.h, 1, SQL_C_CHAR, value, sizeof value, &length);
    if (!SQL_SUCCEEDED(rc)) return "<" + s.diagnostic().substr(0, 5) + ">";
    return std::string(reinterpret_cast<char*>(value), length > 0 ? (size_t)length : 0);
}

class TlsDamage : public dm_fetch::FetchThroughTheManager {};

TEST_F(TlsDamage, ACorruptedRecordFailsTheCallWith08S01) {
    ASSERT_TRUE(tls_test::certificates().ok()) << "the openssl command could not make certificates";
    testing_util::ScopedEnv library_path("LD_LIBRARY_PATH", ZRV_LIB_DIR);
    start({"-zr-tls-cert", tls_test::certificates().cert("rsa"), "-zr-tls-key", tls_test::certificates().key("rsa")});
    const std::string encryption = tls_test::trusting("rsa_tls", "rsa");
    wire::check_tls_damage(server->port(), [&](uint16_t port, int requests, const std::function<void()>& before_end) {
        wire::TlsSessionOutcome o;
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        const std::string text = "DRIVER=ZRV;ServerName=dmfetch;UID=DBA;PWD=sql;Encryption=" + encryption +
                                 ";CommLinks=tcpip{host=127.0.0.1:" + std::to_string(port) +
                                 ";DoBroadcast=NONE;LDAP=OFF}";
        const std::string refused = dm_fetch::driver_connect(text, &env, &dbc);
        if (!refused.empty()) {
            o.what = "connect: " + refused;
        } else {
            o.connected = true;
            for (int i = 0; i < requests; ++i) {
                const std::string value = i % 4 == 3 ? std::string(3000, 'v') : "x";
                const std::string got = one(dbc, "select '" + value + "' from SYS.DUMMY");
                if (got == value) {
                    if (o.failed_at >= 0) o.communication_error = false;
                    continue;
                }
                if (o.failed_at < 0) {
                    o.failed_at = i;
                    o.communication_error = got == "<08S01>";
                    o.what = "request " + std::to_string(i) + ": " + got;
                }
            }
            before_end();
            (void)SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return o;
    });
}

}  // namespace
}  // namespace tls_damage_dm_test
