// Every deliverable left started by an application that then ends: it
// returns from main, calls exit() from inside a function, or lets go of the
// library with dlclose. The C program tests/deliverables/programs/
// left_started.c does that to each library with a connection to a real
// stand-in server where one applies; it runs in an IPC namespace of its own
// so that the semaphore sets it leaves can be counted. Each run must keep
// its exit status, leave no semaphore set and draw no report from the
// sanitizers: the libraries' unload work runs after exit() has run the C++
// destructors of static objects, and must not meet any of them destroyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/esql/rig/esql_rig.h"

namespace {

// What one run of the program left.
struct Ending {
    int exit_status = -1;
    int sets_left = -1;  // -1: no IPC namespace of its own could be had
    std::string standard_error;
};

bool own_ipc_namespace_possible() {
    return wire::run_program("/usr/bin/unshare", {"--ipc", "/bin/true"}).exit_status == 0;
}

// The program under the sanitizers as the tests run them, with a report
// ending the process; in an IPC namespace of its own when one can be had.
Ending run_left_started(const esqltest::Sandbox& sandbox, const std::string& library, const std::string& start,
                        const std::string& end, const std::string& connection, bool own_ipc) {
    const std::string err = sandbox.dir().file("left_started.err");
    const std::string sets = sandbox.dir().file("left_started.sets");
    testing_util::write_file(sets, "");
    // "$@" is the program's command line; the sets still there when it has
    // ended are the lines of /proc/sysvipc/sem after its heading. The
    // library folder is on the library path, as installed, and the client
    // charset is one the messages must be converted to: so the Unicode
    // library is bound, whose release is part of the unload work.
    const std::string script =
        "LD_LIBRARY_PATH=" ZRV_LIB_DIR " QNCHARSET=cp1252 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \"$@\" "
        ">/dev/null 2>" + err +
        "; status=$?; tail -n +2 /proc/sysvipc/sem | wc -l >" + sets + "; exit $status";
    std::vector<std::string> args;
    if (own_ipc) args = {"--ipc", "/bin/sh"};
    args.insert(args.end(), {"-c", script, "sh", std::string(ZRV_BIN_DIR) + "/left_started",
                             std::string(ZRV_LIB_DIR) + "/" + library, start, end, connection});
    Ending e;
    e.exit_status = wire::run_program(own_ipc ? "/usr/bin/unshare" : "/bin/sh", args, false, 60000).exit_status;
    if (own_ipc) {
        const std::string counted = testing_util::read_file(sets);
        if (!counted.empty()) e.sets_left = std::stoi(counted);
    }
    e.standard_error = testing_util::read_file(err);
    return e;
}

struct Deliverable {
    const char* library;
    const char* start;
    bool connects;
};

}  // namespace

TEST(LeftStarted, EachDeliverableEndsCleanlyHoweverTheProgramEnds) {
    const bool own_ipc = own_ipc_namespace_possible();
    if (!own_ipc) std::printf("no IPC namespace of its own: the semaphore sets are not counted\n");
    esqltest::Sandbox sandbox;
    esqltest::Server server("left_started");
    ASSERT_TRUE(server.started());
    const Deliverable deliverables[] = {
        {"libhorvats9.so", "tasks", false}, {"libtamso9.so", "client", true},  {"libcardel9_n.so", "driver", true},
        {"libcardel9.so", "driver", true},  {"libvostra9.so", "tools", false},
    };
    for (const Deliverable& d : deliverables) {
        for (const char* end : {"return", "exit", "dlclose"}) {
            SCOPED_TRACE(std::string(d.library) + " " + end);
            const Ending e =
                run_left_started(sandbox, d.library, d.start, end, d.connects ? server.dba() : "", own_ipc);
            EXPECT_EQ(e.exit_status, 7) << e.standard_error;
            EXPECT_EQ(e.standard_error.find("runtime error"), std::string::npos) << e.standard_error;
            EXPECT_EQ(e.standard_error.find("Sanitizer"), std::string::npos) << e.standard_error;
            if (own_ipc) {
                EXPECT_EQ(e.sets_left, 0);
            }
        }
    }
}
