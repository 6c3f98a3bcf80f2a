// What the code-object tests share: class files made by the JDK's compiler
// (a tiny class, and one of 2,000 to 3,000 bytes that a reload script loads
// in three pieces), bytes as hexadecimal, and the statements that set a
// binary connection variable as a reload script sets it, the sections of a
// reload script that a reload runs, and the end-point database's statements
// beyond the demo's schema.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace code_objects_rig {

inline std::string hex_of(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The statements of a reload script for the bytes: a set and a
// continuation per further 1,000 bytes.
inline std::vector<std::string> set_variable(const std::string& name, const std::string& bytes) {
    std::vector<std::string> out;
    for (size_t at = 0; at < bytes.size() || at == 0; at += 1000) {
        const std::string piece = hex_of(bytes.substr(at, 1000));
        out.push_back("set " + name + " = " + (at == 0 ? "" : name + " || ") + "0x" + piece);
        if (bytes.empty()) break;
    }
    return out;
}

// The bodies of the script's sections with these titles, in the order
// given: each from its title to the next title.
inline std::string sections(const std::string& script, const std::vector<int>& titles) {
    std::string out;
    for (int title : titles) {
        const std::string head =
            "--   ID " + std::to_string(title) + ":\n-------------------------------------------------\n";
        const size_t start = script.find(head);
        if (start == std::string::npos) continue;
        const size_t from = start + head.size();
        const size_t end = script.find("\n-------------------------------------------------\n--   ID ", from);
        out += script.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    return out;
}

// Every section a reload runs but the options (their texts are the test
// resource file's): users to services, and the passwords.
inline const std::vector<int>& reload_titles() {
    static const std::vector<int> titles = {9289, 9290, 9291, 9292, 9293, 9294, 9295, 10226, 9296,
                                            9297, 9298, 9299, 9300, 9301, 9302, 9308, 11212, 9310};
    return titles;
}

inline std::string long_text() {
    std::string out;
    for (int i = 0; i < 2000; ++i) out += "long ";
    return out;
}

// The end-point database's statements beyond the demo's schema: a table of
// many column types using a domain, a message, an event with a schedule
// and a service.
inline const std::vector<std::string>& endpoint_statements() {
    static const std::vector<std::string> kMore = {
        "CREATE DOMAIN \"part code\" varchar(12) NOT NULL CHECK (@c <> '')",
        "CREATE TABLE \"buyer\".\"every type\" (\"id\" integer NOT NULL PRIMARY KEY, \"small\" smallint, "
        "\"big\" bigint, \"dec\" numeric(12,3), \"dbl\" double, \"ch\" char(5), \"vch\" varchar(30), "
        "\"lvc\" long varchar, \"bin\" binary(4), \"lbin\" long binary, \"day\" date, \"tm\" time, "
        "\"ts\" timestamp, \"code\" \"part code\")",
        "INSERT INTO \"buyer\".\"every type\" VALUES (1, -2, 9000000000, 12.345, 0.5, 'ab', 'it''s \\\\ x', "
        "'" + long_text() + "', 0x01020304, 0x00FF00, '2024-02-29', '12:34:56', '2024-02-29 12:34:56.789', 'X1')",
        "INSERT INTO \"buyer\".\"every type\" (\"id\", \"code\") VALUES (2, 'Y2')",
        "CREATE MESSAGE 20100 AS 'the part ''%1'' is sold out'",
        "CREATE EVENT \"restock\" SCHEDULE \"weekly\" START TIME '06:00' ON ('Mon') HANDLER BEGIN MESSAGE 'restock' END",
        "CREATE SERVICE \"parts\" TYPE 'XML' AUTHORIZATION OFF USER \"clerk\" AS SELECT * FROM \"DBA\".demo_parts",
    };
    return kMore;
}

inline bool have_javac() { return system("command -v javac >/dev/null 2>&1") == 0; }

// Tiny (no package) and pkg.deep.Big, compiled in a folder of their own.
struct Classes {
    testing_util::TempDir dir;
    bool made = false;
    Classes() {
        testing_util::write_file(dir.file("Tiny.java"), "public class Tiny { }\n");
        std::string big = "package pkg.deep;\npublic class Big {\n";
        for (int i = 0; i < 44; ++i)
            big += "  public static String s" + std::to_string(i) + "() { return \"constant text number " +
                   std::to_string(i) + "\"; }\n";
        big += "}\n";
        testing_util::write_file(dir.file("Big.java"), big);
        const std::string command = "javac -g:none -d '" + dir.path() + "' '" + dir.file("Tiny.java") + "' '" +
                                    dir.file("Big.java") + "' >/dev/null 2>&1";
        const int status = system(command.c_str());
        made = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string tiny() const { return testing_util::read_file(dir.file("Tiny.class")); }
    std::string big() const { return testing_util::read_file(dir.file("pkg/deep/Big.class")); }
};

}  // namespace code_objects_rig
