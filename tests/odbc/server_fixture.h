// A driver environment (odbc_fixture.h) beside a real stand-in server, with
// the data-source files in the test's folder:
// fenro9 started on a free loopback port with a database of the test's own
// and the settings a case asks for, the connection string that reaches it,
// and helpers that connect a connection through the driver's own cores and
// read what the server's item log saw.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "odbc/odbc_connect.h"
#include "odbc/odbc_query.h"
#include "odbc/odbc_request.h"
#include "tests/odbc/dsn_fixture.h"
#include "tests/odbc/odbc_fixture.h"
#include "tests/support/engine_process.h"

namespace odbc_test {

class ServerEnv : public OdbcEnv {
protected:
    // unixODBC finds the user's data sources from the password entry's home,
    // not HOME: ODBCINI and ODBCSYSINI keep a data source lookup in the
    // test's folder.
    DsnFile data_sources{settings};
    std::unique_ptr<wire::StandInServer> server;
    std::vector<odbc_dbc*> connections;
    std::unique_ptr<testing_util::ScopedEnv> user_ini_;

    // The server with "-zr-reply" settings and further arguments.
    void start(const std::vector<std::string>& settings = {}, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"-n", "odbcs", "-zr-create", settings_dir_file("odbcs.db")};
        for (const std::string& s : settings) {
            args.push_back("-zr-reply");
            args.push_back(s);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<wire::StandInServer>(args);
        ASSERT_TRUE(server->started());
        // unixODBC's installer finds the user's data sources through the
        // password file, not HOME, and creates the file it looks for: an
        // empty one here keeps data-source lookups off the real home.
        const std::string user_ini = settings_dir_file("user.odbc.ini");
        if (FILE* f = fopen(user_ini.c_str(), "a")) fclose(f);
        user_ini_ = std::make_unique<testing_util::ScopedEnv>("ODBCINI", user_ini.c_str());
    }
    void TearDown() override {
        for (odbc_dbc* dbc : connections) {
            if (dbc->state != ODBC_DBC_ALLOCATED) (void)odbc_disconnect(dbc);
            EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
        }
        server.reset();
        user_ini_.reset();
        OdbcEnv::TearDown();
    }

    // The end of one round of a table of cases: its connections are
    // disconnected and freed and its server stopped, so the next round
    // starts its own.
    void end_round() {
        for (odbc_dbc* dbc : connections) {
            if (dbc->state != ODBC_DBC_ALLOCATED) (void)odbc_disconnect(dbc);
            EXPECT_EQ(odbc_dbc_free(dbc), SQL_SUCCESS);
        }
        connections.clear();
        server.reset();
    }

    std::string links() const { return links_to(server->port()); }
    static std::string links_to(uint16_t port) {
        return "CommLinks=tcpip{host=127.0.0.1:" + std::to_string(port) + ";DoBroadcast=NONE;LDAP=OFF}";
    }
    std::string connection_string(const std::string& password = "sql", const std::string& more = "") const {
        return "UID=DBA;PWD=" + password + ";ENG=odbcs;" + links() + (more.empty() ? "" : ";" + more);
    }

    odbc_dbc* connection() {
        odbc_dbc* dbc = new_dbc();
        if (dbc != nullptr) connections.push_back(dbc);
        return dbc;
    }
    // Through SQLDriverConnect's core without a prompt.
    SQLRETURN driver_connect(odbc_dbc* dbc, const std::string& text, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
        (void)odbc_dbc_enter(dbc);
        return odbc_driver_connect(dbc, nullptr, reinterpret_cast<const SQLCHAR*>(text.c_str()), SQL_NTS, nullptr,
                                   0, nullptr, completion);
    }
    odbc_dbc* connected(const std::string& more = "") {
        odbc_dbc* dbc = connection();
        EXPECT_EQ(driver_connect(dbc, connection_string("sql", more)), SQL_SUCCESS) << describe(dbc);
        return dbc;
    }
    static std::string describe(odbc_handle* h) {
        std::string out;
        for (const DiagRecord& r : records(h)) out += r.state + " " + r.text + "; ";
        return out;
    }
    // The item log's lines that contain the text.
    size_t log_count(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : server->log_lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    std::string value(odbc_dbc* dbc, const std::string& sql) {
        char buffer[256] = "?";
        const int32_t code = odbc_query_value(dbc, buffer, sql.c_str(), sizeof buffer);
        if (code < 0) return "error " + std::to_string(code);
        return buffer;
    }

    // What the sqlite3 command reads from the server's database file,
    // without the server: rows on lines, columns split by "|".
    std::string stored(const std::string& query) const {
        const std::string command = "sqlite3 -readonly '" + wire::database_store(settings_dir_file("odbcs.db")) + "' \"" + query + "\"";
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr) return "<no sqlite3>";
        std::string out;
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
        pclose(p);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    std::string settings_dir_file(const std::string& name) const { return settings.dir.file(name); }
};

}  // namespace odbc_test
