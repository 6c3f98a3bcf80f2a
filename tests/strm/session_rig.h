// Test equipment for opening sessions the way the connect driver does: a
// home of its own for the server address cache (HOME, the working directory
// and the product directories pointed away from the machine's), a reader of
// the cache file as written, the client's app-connect record, and the open
// and handshake calls over a TcpRig (tcp_rig.h) against stand-in servers.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "strm/strm_session.h"
#include "tests/strm/tcp_rig.h"
#include "tests/support/test_util.h"

namespace sessrig {

// The cache's file lives in a temporary home for the object's life.
class CacheHome {
public:
    CacheHome();
    ~CacheHome();
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

    std::string path() const { return dir_.file(".zrvsrv.ini"); }
    bool exists() const;
    std::string text() const;
    void write(const std::string& text) const;
    // Section name -> key -> value, as the file stands.
    std::map<std::string, std::map<std::string, std::string>> sections() const;
    // The server's Link and Address, or empty texts.
    std::string link(const std::string& server) const;
    std::string address(const std::string& server) const;
    bool has(const std::string& server) const;

private:
    testing_util::TempDir dir_;
    std::unique_ptr<testing_util::ScopedEnv> env_[6];
    std::string old_cwd_;
};

// The record the connect driver sends for embedded SQL.
a_strm_appconnect client_record();

// "tcpip{...}" with the options.
std::string tcp_links(const std::string& options);
// Direct TCP to the port on loopback only, no UDP.
std::string host_links(uint16_t port, const std::string& more = "");

struct Opened {
    int result = -1;
    c_strm_sconn* session = nullptr;
    std::string message;
};
Opened open_session(tcprig::TcpRig& rig, const char* server_name, const std::string& links, int use_cache = 1,
                    int32_t encryption = STRM_ENC_NONE);
// StrmGetInd with the client's record (or the given one).
int handshake(c_strm_sconn* session, a_strm_appconnect* reply, const a_strm_appconnect* request = nullptr);

}  // namespace sessrig
