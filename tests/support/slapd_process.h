// A real OpenLDAP slapd for the server-directory tests: a minimal
// configuration with an mdb database under "dc=test" (an administrator, a
// reader and a few organisational units to work below) written into a
// temporary directory, loaded with slapadd, and slapd started on a free
// loopback port as a child that dies with the test process. When slapd or
// its schema is not installed the object says why, and the tests skip.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/test_util.h"

namespace testing_util {

class SlapdProcess {
public:
    struct Options {
        // The root entry lists Active Directory's capability, and the
        // schema lets an applicationEntity carry a plain presentation
        // address, as that directory does.
        bool active_directory = false;
    };

    static constexpr const char* kSuffix = "dc=test";
    static constexpr const char* kAdmin = "cn=admin,dc=test";
    static constexpr const char* kAdminPassword = "admin-secret";
    static constexpr const char* kReader = "cn=reader,dc=test";
    static constexpr const char* kReaderPassword = "reader-secret";

    SlapdProcess() : SlapdProcess(Options{}) {}
    explicit SlapdProcess(const Options& options);
    ~SlapdProcess();
    SlapdProcess(const SlapdProcess&) = delete;
    SlapdProcess& operator=(const SlapdProcess&) = delete;

    bool running() const { return pid_ > 0; }
    // Why it is not running ("" when it is).
    const std::string& problem() const { return problem_; }
    uint16_t port() const { return port_; }
    const TempDir& dir() const { return dir_; }
    // Sends SIGTERM and reaps it (SIGKILL after a few seconds).
    void stop();

    // "ou=<name>,dc=test": units made at load time, each test its own.
    static std::string unit(const std::string& name) { return "ou=" + name + "," + kSuffix; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string problem_;
};

// The slapd program, or "" when it is not installed.
std::string slapd_program();

}  // namespace testing_util
