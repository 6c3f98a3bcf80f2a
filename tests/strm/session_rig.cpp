// Session-open test equipment; see session_rig.h.
#include "tests/strm/session_rig.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <sstream>

namespace sessrig {

CacheHome::CacheHome() {
    env_[0] = std::make_unique<testing_util::ScopedEnv>("HOME", dir_.path().c_str());
    // The product-file search must not find a cache file of the machine's.
    env_[1] = std::make_unique<testing_util::ScopedEnv>("PALVEX", nullptr);
    env_[2] = std::make_unique<testing_util::ScopedEnv>("QNDIR", nullptr);
    env_[3] = std::make_unique<testing_util::ScopedEnv>("QERNA9", nullptr);
    env_[4] = std::make_unique<testing_util::ScopedEnv>("QERNA", nullptr);
    env_[5] = std::make_unique<testing_util::ScopedEnv>("LD_LIBRARY_PATH", nullptr);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    if (chdir(dir_.path().c_str()) != 0) old_cwd_.clear();
}

CacheHome::~CacheHome() {
    if (!old_cwd_.empty()) (void)chdir(old_cwd_.c_str());
}

bool CacheHome::exists() const { return access(path().c_str(), F_OK) == 0; }

std::string CacheHome::text() const { return testing_util::read_file(path()); }

void CacheHome::write(const std::string& text) const { testing_util::write_file(path(), text); }

std::map<std::string, std::map<std::string, std::string>> CacheHome::sections() const {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::istringstream in(text());
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            out[current];
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !current.empty()) out[current][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

bool CacheHome::has(const std::string& server) const {
    const auto s = sections();
    return s.find(server) != s.end();
}

std::string CacheHome::link(const std::string& server) const {
    auto s = sections();
    return s.count(server) ? s[server]["Link"] : "";
}

std::string CacheHome::address(const std::string& server) const {
    auto s = sections();
    return s.count(server) ? s[server]["Address"] : "";
}

a_strm_appconnect client_record() {
    a_strm_appconnect r;
    r.api = 2;
    r.liveness = 60;
    r.max_packet = 1460;
    r.flags = STRM_AC_DEFAULT_BUFFER | STRM_AC_COMPRESS_ALLOWED;
    r.threshold = 120;
    r.echo1 = 0x01020304;
    r.echo2 = 0x0A0B0C0D;
    strcpy(r.charset, "utf-8");
    strcpy(r.language, "us_english");
    return r;
}

std::string tcp_links(const std::string& options) { return "tcpip{" + options + "}"; }

std::string host_links(uint16_t port, const std::string& more) {
    std::string o = "host=127.0.0.1:" + std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF";
    if (!more.empty()) o += ";" + more;
    return tcp_links(o);
}

Opened open_session(tcprig::TcpRig& rig, const char* server_name, const std::string& links, int use_cache,
                    int32_t encryption) {
    Opened o;
    a_strm_open_request request;
    request.server_name = server_name;
    request.name_length = server_name != nullptr ? strlen(server_name) : 0;
    request.links = links.empty() ? nullptr : links.c_str();
    request.use_cache = use_cache;
    request.encryption.enc_kind = encryption;
    char message[256] = "";
    o.result = StrmOpenSession(&request, rig.env, &o.session, message, sizeof message, nullptr, rig.log);
    o.message = message;
    rig.sigio.drain();
    return o;
}

int handshake(c_strm_sconn* session, a_strm_appconnect* reply, const a_strm_appconnect* request) {
    const a_strm_appconnect mine = request != nullptr ? *request : client_record();
    return StrmGetInd(session, &mine, reply);
}

}  // namespace sessrig
