// The driver as unixODBC's installer library meets it: the built
// libcardel9_n.so registered with `odbcinst -i -d` in a temporary
// ODBCSYSINI as driver and setup library, data sources added, configured,
// renamed and removed through SQLConfigDataSource (which loads the driver
// and calls its ConfigDSN), listed with `odbcinst -q -s`, the installer's
// error queue read with SQLInstallerError, SQLDataSources called directly
// (a driver manager answers it itself), and the setup property list built,
// walked and destroyed by ODBCINSTConstructProperties and
// ODBCINSTDestructProperties in a process that never loads the driver
// itself. unixODBC keeps what it read for the life of a process, so each
// case runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <odbcinst.h>
#include <odbcinstext.h>
#include <sql.h>

#include "tests/odbc/odbc_test_env.h"
#include "tests/support/test_util.h"
#include "tests/tasks/child_process.h"

namespace {

const std::string kDriver = std::string(ZRV_LIB_DIR) + "/libcardel9_n.so";

// The process settings, the installer's two files in the temporary folder,
// and the driver registered under the name "ZRV".
class Installer {
public:
    Installer()
        : ini_path(settings.dir.file(".odbc.ini")),
          sys_dir(settings.dir.file("sys")),
          ini_("ODBCINI", ini_path.c_str()),
          sys_("ODBCSYSINI", sys_dir.c_str()) {
        mkdir(sys_dir.c_str(), 0700);
        const std::string tmpl = settings.dir.file("driver.tmpl");
        testing_util::write_file(tmpl,
                                 "[ZRV]\nDescription=zrv driver\nDriver=" + kDriver + "\nSetup=" + kDriver + "\n");
        registered = run("odbcinst -i -d -f " + tmpl + " >/dev/null 2>&1").empty() &&
                     testing_util::read_file(sys_dir + "/odbcinst.ini").find(kDriver) != std::string::npos;
    }

    // A command's standard output; "" also when it failed to run.
    static std::string run(const std::string& command) {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr) return out;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
        return out;
    }

    std::string file() const { return testing_util::read_file(ini_path); }
    // The section's lines, "" when it is missing.
    std::string section(const std::string& name) const {
        const std::string text = file();
        const size_t at = text.find("[" + name + "]\n");
        if (at == std::string::npos) return "";
        const size_t end = text.find("\n[", at + 1);
        return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }

    odbc_test::DriverSettings settings;
    const std::string ini_path;
    const std::string sys_dir;
    bool registered = false;

private:
    testing_util::ScopedEnv ini_, sys_;
};

// The installer's queued errors, "code text" each.
std::vector<std::string> installer_errors() {
    std::vector<std::string> out;
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char text[SQL_MAX_MESSAGE_LENGTH] = {};
        WORD length = 0;
        if (SQLInstallerError(i, &code, text, sizeof text, &length) != SQL_SUCCESS) break;
        out.push_back(std::to_string(code) + " " + text);
    }
    return out;
}

bool has_line(const std::string& section, const std::string& line) {
    return ("\n" + section).find("\n" + line + "\n") != std::string::npos;
}

bool driver_mapped() {
    void* h = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

}  // namespace

// Add, configure, rename and remove, each through SQLConfigDataSource; a
// window handle (there is no setup dialog) writes nothing.
TEST(Installer, AddConfigureRenameRemove) {
    auto r = child::run([] {
        Installer in;
        CHILD_CHECK(in.registered);
        CHILD_CHECK(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, "ZRV",
                                        "DSN=pay\0UID=bob\0PWD=x;y\0CommLinks=tcpip{host=a;port=2}\0"
                                        "Description=Payroll\0\0") != 0);
        std::string s = in.section("pay");
        CHILD_CHECK(has_line(s, "Driver=ZRV"));
        CHILD_CHECK(has_line(s, "UID=bob"));
        CHILD_CHECK(has_line(s, "PWD=x;y"));
        CHILD_CHECK(has_line(s, "CommLinks=tcpip{host=a;port=2}"));
        CHILD_CHECK(has_line(s, "Description=Payroll"));
        CHILD_CHECK(Installer::run("odbcinst -q -s") == "[pay]\n");

        // Configure: what the list gives is added, the rest read and kept.
        CHILD_CHECK(SQLConfigDataSource(nullptr, ODBC_CONFIG_DSN, "ZRV", "DSN=pay\0DatabaseName=payroll\0\0") != 0);
        s = in.section("pay");
        CHILD_CHECK(has_line(s, "DatabaseName=payroll"));
        CHILD_CHECK(has_line(s, "UID=bob"));
        CHILD_CHECK(has_line(s, "PWD=x;y"));
        CHILD_CHECK(has_line(s, "CommLinks=tcpip{host=a;port=2}"));

        // Rename: a second DSN item names the new source.
        CHILD_CHECK(SQLConfigDataSource(nullptr, ODBC_CONFIG_DSN, "ZRV", "DSN=pay\0DSN=payroll\0\0") != 0);
        CHILD_CHECK(in.section("pay").empty());
        s = in.section("payroll");
        CHILD_CHECK(has_line(s, "DatabaseName=payroll"));
        CHILD_CHECK(has_line(s, "UID=bob"));
        CHILD_CHECK(Installer::run("odbcinst -q -s") == "[payroll]\n");

        // A window handle asks for a dialog the driver does not have.
        const std::string before = in.file();
        HWND window = reinterpret_cast<HWND>(uintptr_t{1});
        CHILD_CHECK(SQLConfigDataSource(window, ODBC_ADD_DSN, "ZRV", "DSN=other\0UID=u\0\0") == 0);
        CHILD_CHECK(SQLConfigDataSource(window, ODBC_CONFIG_DSN, "ZRV", "DSN=payroll\0UID=u\0\0") == 0);
        CHILD_CHECK(in.file() == before);

        CHILD_CHECK(SQLConfigDataSource(nullptr, ODBC_REMOVE_DSN, "ZRV", "DSN=payroll\0\0") != 0);
        CHILD_CHECK(in.section("payroll").empty());
        // An empty list is an error to odbcinst: no section is named.
        CHILD_CHECK(Installer::run("odbcinst -q -s 2>/dev/null").find('[') == std::string::npos);
        // Without a name there is nothing to remove.
        CHILD_CHECK(SQLConfigDataSource(nullptr, ODBC_REMOVE_DSN, "ZRV", "UID=u\0\0") == 0);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// A data source written by hand (and by odbcinst) keeps its spellings and
// the keys the driver does not know; emptied keys go.
TEST(Installer, ConfigureKeepsWhatTheSectionHeld) {
    auto r = child::run([] {
        Installer in;
        CHILD_CHECK(in.registered);
        const std::string tmpl = in.settings.dir.file("dsn.tmpl");
        testing_util::write_file(tmpl, "[pay]\nDriver=ZRV\nUserid=bob\nServerName=srv\nStartLine=eng -q\n"
                                       "LogFile=\nCommBufferSpace=64\n");
        CHILD_CHECK(Installer::run("odbcinst -i -s -f " + tmpl + " >/dev/null 2>&1").empty());
        CHILD_CHECK(Installer::run("odbcinst -q -s") == "[pay]\n");
        CHILD_CHECK(SQLConfigDataSource(nullptr, ODBC_CONFIG_DSN, "ZRV", "DSN=pay\0PWD=new\0\0") != 0);
        const std::string s = in.section("pay");
        for (const char* line : {"Userid=bob", "PWD=new", "ServerName=srv", "StartLine=eng -q", "CommBufferSpace=64"})
            CHILD_CHECK(has_line(s, line));
        CHILD_CHECK(s.find("LogFile") == std::string::npos);
        CHILD_CHECK(s.find("UID=") == std::string::npos);
        CHILD_CHECK(s.find("EngineName") == std::string::npos);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// Failures reach the caller through the installer's error queue: a request
// that is none of the three (called directly, since SQLConfigDataSource
// refuses it itself) and a keyword outside the table.
TEST(Installer, ErrorsGoToTheInstallersQueue) {
    auto r = child::run([] {
        Installer in;
        CHILD_CHECK(in.registered);
        CHILD_CHECK(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, "ZRV", "DSN=pay\0Bogus=1\0\0") == 0);
        auto errors = installer_errors();
        CHILD_CHECK(errors.size() == 1 && errors[0] == "8 Invalid connection string attribute");
        CHILD_CHECK(in.file().find("[pay]") == std::string::npos);

        void* driver = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
        CHILD_CHECK(driver != nullptr);
        if (driver == nullptr) return;
        auto config = reinterpret_cast<decltype(&ConfigDSN)>(dlsym(driver, "ConfigDSN"));
        CHILD_CHECK(config != nullptr);
        CHILD_CHECK(config(nullptr, 9, "ZRV", "DSN=pay\0\0") == 0);
        errors = installer_errors();
        CHILD_CHECK(errors.size() == 1 && errors[0] == "5 Invalid request type for the data source setup");
        CHILD_CHECK(in.file().find("[pay]") == std::string::npos);
        dlclose(driver);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// The driver's SQLDataSources, called directly on the loaded library, reads
// through the same installer library the process has loaded.
TEST(Installer, DataSourcesThroughTheLoadedDriver) {
    auto r = child::run([] {
        Installer in;
        std::string list = "[ODBC Data Sources]\n";
        std::string expected;
        for (int i = 0; i < 120; ++i) {
            list += "source" + std::to_string(i) + "='Data source " + std::to_string(i) + "'\n";
            expected += "source" + std::to_string(i) + "=Data source " + std::to_string(i) + ";";
        }
        testing_util::write_file(in.ini_path, list);
        void* driver = dlopen(kDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
        CHILD_CHECK(driver != nullptr);
        if (driver == nullptr) return;
        auto alloc = reinterpret_cast<decltype(&SQLAllocHandle)>(dlsym(driver, "SQLAllocHandle"));
        auto free_handle = reinterpret_cast<decltype(&SQLFreeHandle)>(dlsym(driver, "SQLFreeHandle"));
        auto sources = reinterpret_cast<decltype(&SQLDataSources)>(dlsym(driver, "SQLDataSources"));
        SQLHENV env = nullptr;
        CHILD_CHECK(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        std::string got;
        SQLUSMALLINT direction = SQL_FETCH_FIRST;
        SQLRETURN rc;
        SQLCHAR name[32], description[64];
        while ((rc = sources(env, direction, name, sizeof name, nullptr, description, sizeof description, nullptr)) ==
               SQL_SUCCESS) {
            got += std::string(reinterpret_cast<char*>(name)) + "=" + reinterpret_cast<char*>(description) + ";";
            direction = SQL_FETCH_NEXT;
        }
        CHILD_CHECK(rc == SQL_NO_DATA);
        CHILD_CHECK(got == expected);
        CHILD_CHECK(free_handle(SQL_HANDLE_ENV, env) == SQL_SUCCESS);
        dlclose(driver);
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}

// unixODBC loads the driver as setup library, takes its list, unloads it,
// and only then does the caller read the list: every text must live in the
// list's own blocks. Twice, so the second load builds a list of its own.
TEST(Installer, PropertyListSurvivesTheSetupLibrarysUnload) {
    auto r = child::run([] {
        Installer in;
        CHILD_CHECK(in.registered);
        for (int round = 0; round < 2; ++round) {
            HODBCINSTPROPERTY first = nullptr;
            CHILD_CHECK(ODBCINSTConstructProperties(const_cast<char*>("ZRV"), &first) == ODBCINST_SUCCESS);
            CHILD_CHECK(!driver_mapped());
            std::string walked;
            int count = 0;
            for (HODBCINSTPROPERTY p = first; p != nullptr; p = p->pNext, ++count) {
                walked += std::string(p->szName) + "=" + p->szValue + " " + std::to_string(p->nPromptType);
                for (char** c = p->aPromptData; c != nullptr && *c != nullptr; ++c) walked += std::string(" ") + *c;
                if (p->pszHelp != nullptr) walked += std::string(" (") + p->pszHelp + ")";
                walked += "\n";
            }
            // The installer's own three, then the driver's fifteen.
            CHILD_CHECK(count == 18);
            for (const char* line :
                 {"Userid= 1 (User id to use for database logon)\n",
                  "CommLinks= 3 ALL NONE SharedMemory TCPIP (To specify network communications links.)\n",
                  "AutoStop=YES 2 YES NO (Used to prevent a database from being stoped as soon as there are no more "
                  "open connections.)\n",
                  "Debug=NO 2 YES NO (Provide diagnostic information on communications links on startup.)\n",
                  "LogFile= 4 (File name to store client error messages and debugging messages.)\n"})
                CHILD_CHECK(walked.find(line) != std::string::npos);
            CHILD_CHECK(walked.rfind("LogFile=", std::string::npos) > walked.find("Userid="));
            CHILD_CHECK(ODBCINSTDestructProperties(&first) == ODBCINST_SUCCESS);
        }
    });
    EXPECT_TRUE(r.exited_cleanly()) << r.describe();
}
