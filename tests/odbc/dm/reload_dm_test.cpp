// The driver let go by unixODBC's driver manager with its last connection
// and loaded again, in a process that goes on taking SIGIO and SIGALRM: the
// program dm_reload (programs/dm_reload.c) run in the sandbox, alone and
// linked with libtamso9.so, whose copy of the client code puts its handlers
// on top of the driver's copy and chains to them. No handler may be left in
// an unloaded library, nor chain back to itself through the next copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/odbc/dm/dm_client.h"

namespace {

class DriverReloaded : public dm_client::ServedTest {
protected:
    odbc_sandbox::ChildResult run(const std::string& program, const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv{std::string(ZRV_BIN_DIR) + "/" + program, "zrvdsn",
                                      dm_client::driver_library()};
        argv.insert(argv.end(), more.begin(), more.end());
        return odbc_sandbox::run_child(argv, sandbox.environment());
    }
};

TEST_F(DriverReloaded, AloneItsHandlersGoWithItAndComeBackWithIt) {
    serve("reload");
    const odbc_sandbox::ChildResult r = run("dm_reload");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("every step held\n"), std::string::npos) << r.output;
    // The manager really let the driver go each time: the reload is a
    // fresh copy of the library.
    EXPECT_EQ(r.output.find("driver loaded after its last connection: yes"), std::string::npos) << r.output;
    EXPECT_EQ(log_count(" connected number="), 3u);
}

TEST_F(DriverReloaded, UnderTheClientLibrarysHandlersNothingChainsIntoUnloadedCode) {
    serve("reload");
    const std::string client = "ENG=reload;LINKS=tcpip{host=127.0.0.1:" + std::to_string(server->port()) +
                               ";DoBroadcast=NONE;LDAP=OFF}";
    const odbc_sandbox::ChildResult r = run("dm_reload_with_client", {client});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("every step held\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("FAILED"), std::string::npos) << r.output;
    // Three connections of the driver and the client library's own.
    EXPECT_EQ(log_count(" connected number="), 4u);
}

}  // namespace
