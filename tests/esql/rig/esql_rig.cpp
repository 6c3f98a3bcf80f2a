// The embedded-SQL tests' sandbox and stand-in server (esql_rig.h).
#include "tests/esql/rig/esql_rig.h"

#include <unistd.h>

#include <stdexcept>

namespace esqltest {

// The old working directory is noted before the move; if getcwd fails, old_cwd_ stays empty and
// the destructor moves nowhere.
Sandbox::Sandbox() {
    const std::pair<const char*, const char*> settings[] = {
        {"QNDIR", nullptr},          {"QERNA9", nullptr},         {"QERNA", nullptr},
        {"PALVEX", nullptr},         {"QNCHARSET", "utf8"},       {"QNLANG", "en"},
        {"HOME", dir_.path().c_str()}, {"QNTMP", dir_.path().c_str()}, {"ODBCINI", nullptr},
        {"ODBC_INI", nullptr},       {"SQLCONNECT", nullptr},     {"QERNA_VERSION_INFO", nullptr},
    };
    for (const auto& [name, value] : settings) vars_.push_back(std::make_unique<testing_util::ScopedEnv>(name, value));
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
    if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir failed");
}

// Runs before the members are destroyed, so the process has left the temporary folder by the time
// dir_ goes.
Sandbox::~Sandbox() {
    if (!old_cwd_.empty()) (void)chdir(old_cwd_.c_str());
}

std::unique_ptr<Server> Sandbox::server(const std::string& prefix, const std::string& answers,
                                        std::vector<std::string> extra) {
    // Counted up first, so the numbers start at 1: prefix "a" in process 4711 gives "a4711_2" and
    // answers2.txt for the second server.
    const std::string n = std::to_string(++servers_);
    if (!answers.empty()) {
        const std::string file = dir_.file("answers" + n + ".txt");
        testing_util::write_file(file, answers);
        extra.push_back("-zr-answers");
        // The path is kept among the server's switches and passed again by restart(), so the
        // sandbox must outlive the server.
        extra.push_back(file);
    }
    return std::make_unique<Server>(prefix + std::to_string(getpid()) + "_" + n, extra);
}

// The braces hold the inner semicolons within the LINKS value, so dba() can append more settings
// after it.
std::string links(uint16_t port) {
    return "LINKS=tcpip{host=127.0.0.1:" + std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
}

Server::Server(const std::string& name, const std::vector<std::string>& extra)
    : name_(name), extra_(extra), dir_(std::make_unique<testing_util::TempDir>()) {
    // The lifetime only backs up the parent watch: longer than a suite may
    // run (the allocation-failure loops take minutes on busy cores).
    std::vector<std::string> args = {"-n", name, "-zr-create", dir_->file(name + ".db"), "-zr-lifetime", "1800"};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<wire::StandInServer>(args);
}

// Leaves out -zr-create and names the existing file instead. Strings taken earlier from reach() or
// dba() carry the old port and must be built again.
bool Server::restart() {
    server_->stop();
    server_.reset();
    std::vector<std::string> args = {"-n", name_, dir_->file(name_ + ".db"), "-zr-lifetime", "1800"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    server_ = std::make_unique<wire::StandInServer>(args);
    return server_->started();
}

std::string Server::reach() const { return "ENG=" + name_ + ";" + links(port()); }

std::string Server::dba(const std::string& extra) const {
    return "UID=DBA;PWD=sql;" + reach() + (extra.empty() ? "" : ";" + extra);
}

// Counts lines, not occurrences, by plain substring: "statement=7" also counts a line with
// "statement=77".
int Server::count_log(const std::string& text) const {
    int n = 0;
    for (const std::string& line : server_->log_lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace esqltest
