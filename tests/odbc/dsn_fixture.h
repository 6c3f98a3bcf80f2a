// What data-source tests of the driver's internals share: the installer
// library switched off for a scope (so the driver's own reader answers), a
// ".odbc.ini" that unixODBC and the own reader both find (ODBCINI names it,
// ODBCSYSINI an empty folder of its own), and a body run in a forked process
// whose result comes back as text: unixODBC keeps what it read in a cache
// for the life of the process, under the file's name, so every case that
// reads through it runs in a process of its own, and the test process itself
// never reads through it.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "odbc/odbc_dsn.h"
#include "tests/odbc/odbc_test_env.h"
#include "tests/support/test_util.h"
#include "tests/tasks/child_process.h"

namespace odbc_test {

// Binds first: an environment made later would otherwise bind behind the
// guard's back.
class WithoutInstaller {
public:
    WithoutInstaller() : saved_((odbc_installer_bind(), odbc_installer_calls)) {
        odbc_installer_calls = odbc_installer{};
    }
    ~WithoutInstaller() { odbc_installer_calls = saved_; }
    WithoutInstaller(const WithoutInstaller&) = delete;
    WithoutInstaller& operator=(const WithoutInstaller&) = delete;

private:
    odbc_installer saved_;
};

class DsnFile {
public:
    explicit DsnFile(const DriverSettings& settings)
        : path(settings.dir.file(".odbc.ini")),
          sys_dir(settings.dir.file("sys")),
          ini_(std::make_unique<testing_util::ScopedEnv>("ODBCINI", path.c_str())),
          sys_(std::make_unique<testing_util::ScopedEnv>("ODBCSYSINI", sys_dir.c_str())) {
        mkdir(sys_dir.c_str(), 0700);
    }
    void write(const std::string& text) const { testing_util::write_file(path, text); }
    std::string read() const { return testing_util::read_file(path); }

    const std::string path;
    const std::string sys_dir;

private:
    std::unique_ptr<testing_util::ScopedEnv> ini_, sys_;
};

// The body's text from a forked process; a line naming the failure when the
// process did not end cleanly (a crash, a leak).
inline std::string in_own_process(const std::function<std::string()>& body) {
    // One note line: line ends travel escaped.
    const child::Result r = child::run([&] {
        std::string text;
        for (const char c : body()) {
            if (c == '\n') text += "\\n";
            else if (c == '\\') text += "\\\\";
            else text += c;
        }
        child::note("text=" + text);
    });
    if (!r.exited_cleanly()) return "(the process failed) " + r.describe();
    const std::string key = "\ntext=";
    const std::string notes = "\n" + r.notes;
    const size_t at = notes.find(key);
    if (at == std::string::npos) return "(no text) " + r.describe();
    const std::string escaped = notes.substr(at + key.size(), notes.find('\n', at + key.size()) - at - key.size());
    std::string text;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 == escaped.size()) {
            text += escaped[i];
            continue;
        }
        text += escaped[++i] == 'n' ? '\n' : escaped[i];
    }
    return text;
}

}  // namespace odbc_test
