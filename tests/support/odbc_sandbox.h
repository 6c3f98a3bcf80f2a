// unixODBC set up in a folder of the test's own: an odbcinst.ini naming the
// drivers, an odbc.ini naming the data sources, and the environment that
// points the driver manager at them (ODBCSYSINI, ODBCINI, HOME); and a child
// process run with that environment, for the real peers (isql, python3 with
// pyodbc) and the test's own helper programs. A program that was not built
// with this build's sanitizers gets their runtime preloaded, so it can load
// our sanitized libraries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"

namespace odbc_sandbox {

using Environment = std::vector<std::pair<std::string, std::string>>;

class Sandbox {
public:
    Sandbox();
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // A driver section of odbcinst.ini: the library as driver and setup.
    void add_driver(const std::string& name, const std::string& library);
    // A system data source for the driver, with further key=value lines.
    void add_dsn(const std::string& name, const std::string& driver, const Environment& keys = {});

    // The variables that point unixODBC here.
    Environment environment() const;
    // Sets them in this process; unixODBC reads them once, at its first use
    // in the process.
    void apply() const;

private:
    testing_util::TempDir dir_;
    std::string drivers_;
    std::string sources_;
};

// The sanitizer runtime a program not built with it must preload to load
// this build's libraries; empty in a build without sanitizers.
std::string sanitizer_runtime();
// The environment for such a program: the runtime preloaded, leak checks
// off (the interpreter's own leaks are not ours), nothing else.
Environment foreign_program_environment();

struct ChildResult {
    int status = -1;     // exit status; 128 + signal; -1 when killed after the time
    std::string output;  // standard output and error together
};

// Runs argv[0] (a path, or a name looked up in PATH) with the variables
// added to this process's environment (an empty value unsets), the text on
// its standard input, in `workdir` when given.
ChildResult run_child(const std::vector<std::string>& argv, const Environment& environment,
                      const std::string& input = "", const std::string& workdir = "", int timeout_ms = 60000);

}  // namespace odbc_sandbox
