// A corrupted TLS record on its way from a real fenro9 (speaking TLS with a
// certificate made here) to the real libtamso9.so: one byte of the
// server's stream flipped, repeated or zeroed by a relay, at bytes spread
// over the connect and the session (wire::check_tls_damage). The call that
// meets the damaged record returns at once with -308, and every call after
// it fails; a damaged connect fails; nothing hangs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/test_util.h"
#include "tests/support/tls_certificates.h"
#include "tests/support/tls_damage_relay.h"

namespace tls_damage_test {
namespace {

TEST(TlsDamage, ACorruptedRecordFailsTheCallWithACommunicationError) {
    ASSERT_TRUE(tls_test::certificates().ok()) << "the openssl command could not make certificates";
    // The build's stand-in TLS libraries are found on the library path.
    testing_util::ScopedEnv library_path("LD_LIBRARY_PATH", ZRV_LIB_DIR);
    esqltest::Sandbox sandbox;
    esqltest::Server server("tlsdmg", {"-zr-tls-cert", tls_test::certificates().cert("rsa"), "-zr-tls-key",
                                       tls_test::certificates().key("rsa")});
    ASSERT_TRUE(server.started());
    const std::string encryption = tls_test::trusting("rsa_tls", "rsa");
    wire::check_tls_damage(server.port(), [&](uint16_t port, int requests, const std::function<void()>& before_end) {
        wire::TlsSessionOutcome o;
        SQLCA ca{};
        EXPECT_EQ(db_init(&ca), 1);
        const std::string text = "UID=DBA;PWD=sql;ENG=tlsdmg;" + esqltest::links(port) + ";Encryption=" + encryption;
        if (db_string_connect(&ca, text.c_str()) != 1 || ca.code < 0) {
            o.what = "connect: " + std::to_string(ca.code);
            EXPECT_EQ(db_fini(&ca), 1);
            return o;
        }
        o.connected = true;
        for (int i = 0; i < requests; ++i) {
            // Now and then a value that takes records of its own.
            const std::string value = i % 4 == 3 ? std::string(3000, 'v') : "x";
            const std::string got = esqltest::one(&ca, "select '" + value + "' from SYS.DUMMY");
            if (got == value) {
                if (o.failed_at >= 0) o.communication_error = false;
                continue;
            }
            if (o.failed_at < 0) {
                o.failed_at = i;
                o.communication_error = got == "<code -308>";
                o.what = "request " + std::to_string(i) + ": " + got;
            }
        }
        before_end();
        dbpp_disconnect(&ca, nullptr);
        EXPECT_EQ(db_fini(&ca), 1);
        return o;
    });
}

}  // namespace
}  // namespace tls_damage_test
