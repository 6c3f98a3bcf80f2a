// A real OpenLDAP slapd for the server-directory tests (see slapd_process.h).
#include "tests/support/slapd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_process.h"

namespace testing_util {

namespace {

// Starts a private slapd on a loopback port with a small directory below dc=test, and ends it
// again. The constructor does the whole job in order: it finds the program and its modules, writes
// the configuration, loads the base entries offline, forks the server and polls until the port
// accepts a connection. Each failure leaves a text in problem_ and no running server, and pid_ is
// above zero only while there is a child to stop and reap.
const char* const kSchemaDir = "/etc/ldap/schema";
const char* const kModuleDir = "/usr/lib/ldap";
// The units the tests work below, made empty at load time.
const char* const kUnits[] = {"register", "special", "live",   "stale", "listing", "hostile",
                              "locate",   "bare",    "zone",   "reader", "ad",     "update"};

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Runs the program to its end with its output into a file: its exit status,
// or -1.
int run(const std::vector<std::string>& args, const std::string& output) {
    // The program must be given by path, since execv does not search PATH. A child ended by a
    // signal gives -1, as a failed fork does; a program that could not be executed gives 127.
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test process.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A completed connect is enough; no LDAP message is sent.
bool answers(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The suffix entry comes first so that every other entry follows its parent, and a blank line ends
// each record. The unit "zone" becomes "dn: ou=zone,dc=test".
std::string base_ldif() {
    std::string text =
        "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: test\no: test\n\n"
        "dn: cn=reader,dc=test\nobjectClass: person\ncn: reader\nsn: reader\nuserPassword: ";
    text += SlapdProcess::kReaderPassword;
    text += "\n\n";
    for (const char* u : kUnits) {
        text += "dn: ou=" + std::string(u) + ",dc=test\nobjectClass: organizationalUnit\nou: " + u + "\n\n";
    }
    return text;
}

}  // namespace

// The first executable candidate wins; an empty string means that none was found.
std::string slapd_program() {
    for (const char* p : {"/usr/sbin/slapd", "/usr/local/libexec/slapd", "/usr/libexec/slapd"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

SlapdProcess::SlapdProcess(const Options& options) {
    const std::string slapd = slapd_program();
    if (slapd.empty()) {
        problem_ = "slapd is not installed";
        return;
    }
    const std::string core = std::string(kSchemaDir) + "/core.schema";
    if (!exists(core) || !exists(std::string(kModuleDir) + "/back_mdb.so")) {
        problem_ = "the OpenLDAP schema or the mdb backend is not installed";
        return;
    }
    std::string schema = core;
    std::string ad_lines;
    if (options.active_directory) {
        // The presentation address has no validator in slapd; Active
        // Directory takes it as a plain string.
        std::string text = read_file(core);
        // Syntax and matching rule change together, because the equality rule has to suit the
        // syntax of its attribute.
        const std::pair<std::string, std::string> swaps[] = {
            {"1.3.6.1.4.1.1466.115.121.1.43", "1.3.6.1.4.1.1466.115.121.1.15"},
            {"presentationAddressMatch", "caseIgnoreMatch"}};
        // The search resumes where the replacement was put in. That ends, because neither
        // replacement contains the text it replaces.
        for (const auto& [from, to] : swaps)
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
                text.replace(at, from.size(), to);
        // The edited schema goes into the test's own directory, and the installed one stays as it
        // is.
        schema = dir_.file("core.schema");
        write_file(schema, text);
        write_file(dir_.file("root.ldif"), "dn:\nsupportedCapabilities: 1.2.840.113556.1.4.800\n");
        // The attribute type is declared ahead of the rootDSE line, because the file named there
        // uses it.
        ad_lines =
            "attributetype ( 1.3.6.1.4.1.99999.1 NAME 'supportedCapabilities' EQUALITY objectIdentifierMatch "
            "SYNTAX 1.3.6.1.4.1.1466.115.121.1.38 )\nrootDSE " +
            dir_.file("root.ldif") + "\n";
    }
    ::mkdir(dir_.file("db").c_str(), 0700);
    const std::string conf = dir_.file("slapd.conf");
    // slapd reads this from top to bottom: the schema comes before the entries that need it, and
    // the mdb module is loaded before the database line names its backend.
    write_file(conf, "include " + schema + "\n" + ad_lines + "pidfile " + dir_.file("slapd.pid") + "\n" +
                         "modulepath " + kModuleDir + "\nmoduleload back_mdb\n" +
                         "database mdb\nsuffix \"dc=test\"\nrootdn \"" + kAdmin + "\"\nrootpw " + kAdminPassword +
                         "\ndirectory " + dir_.file("db") + "\nmaxsize 10485760\n");
    write_file(dir_.file("base.ldif"), base_ldif());
    // With -Tadd slapd acts as slapadd and writes the database files directly, so this must finish
    // before the server opens them.
    if (run({slapd, "-Tadd", "-f", conf, "-l", dir_.file("base.ldif")}, dir_.file("slapadd.out")) != 0) {
        problem_ = "slapadd failed: " + read_file(dir_.file("slapadd.out"));
        return;
    }

    port_ = wire::free_port();
    const std::string url = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
    const std::string log = dir_.file("slapd.out");
    // Taken before the fork so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        problem_ = "fork failed";
        return;
    }
    if (pid == 0) {
        // Never outlive the test process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come, so the child
        // checks for a new parent itself.
        if (getppid() != parent) _exit(1);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // The -d option keeps slapd in the foreground even at level 0. Otherwise it would detach,
        // and the forked pid would no longer be the server's.
        execl(slapd.c_str(), slapd.c_str(), "-h", url.c_str(), "-f", conf.c_str(), "-d", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child is checked before the port, so an early exit is reported at once with its log
        // instead of after 15 seconds. waitpid has then reaped it, and pid_ is cleared so that
        // stop() signals nothing.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "slapd ended at once: " + read_file(log);
            return;
        }
        // The one return that leaves problem_ untouched.
        if (answers(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stopped before the log is read, so the text includes what slapd wrote while shutting down.
    stop();
    problem_ = "slapd did not answer: " + read_file(log);
}

// Members are destroyed after this body, so the server has ended before dir_ goes.
SlapdProcess::~SlapdProcess() { stop(); }

void SlapdProcess::stop() {
    // Also keeps kill from getting 0 or -1, which would address a process group or every process
    // it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means still running; the pid or an error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // After five seconds without an exit the child is killed, and the blocking wait reaps
            // it.
            kill(pid_, SIGKILL);
            (void)waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A second call, such as the destructor's after a failed start, then does nothing.
    pid_ = -1;
}

}  // namespace testing_util
