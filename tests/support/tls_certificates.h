// Self-signed server certificates for tests of TLS connections, made once
// per test program by the openssl command: one per key type ("rsa", "ecc")
// and a stranger's ("stranger"), each with O=Zrv Test, OU=Engines and
// CN=tlssrv, and the arguments that give the stand-in server one of them.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace tls_test {

class Certificates {
public:
    Certificates() {
        ok_ = make("rsa", "-newkey rsa:2048", "tlssrv") &&
              make("ecc", "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1", "tlssrv") &&
              make("stranger", "-newkey rsa:2048", "tlssrv");
    }
    bool ok() const { return ok_; }
    std::string cert(const std::string& name) const { return dir_.file(name + ".pem"); }
    std::string key(const std::string& name) const { return dir_.file(name + ".key"); }

private:
    bool make(const std::string& name, const std::string& key_options, const std::string& cn) {
        const std::string command = "openssl req -x509 -nodes -days 2 " + key_options + " -keyout '" + key(name) +
                                    "' -out '" + cert(name) + "' -subj '/O=Zrv Test/OU=Engines/CN=" + cn +
                                    "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    testing_util::TempDir dir_;
    bool ok_ = false;
};

inline const Certificates& certificates() {
    static const Certificates* made = new Certificates;
    return *made;
}

// The stand-in server's arguments for the server "tlssrv" with the named
// certificate (none for an empty name), and more.
inline std::vector<std::string> server_args(const std::string& cert, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-n", "tlssrv"};
    if (!cert.empty())
        args.insert(args.end(), {"-zr-tls-cert", certificates().cert(cert), "-zr-tls-key", certificates().key(cert)});
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The Encryption value of a kind that trusts the named certificate.
inline std::string trusting(const char* kind, const std::string& cert, const std::string& more = "") {
    return std::string(kind) + "(trusted_certificates=" + certificates().cert(cert) + more + ")";
}

}  // namespace tls_test
