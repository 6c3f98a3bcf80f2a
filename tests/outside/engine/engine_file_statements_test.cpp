// The stand-in's reading of the whole-file statements
// (engine_file_statements.h): literals by the server's rules, the texts it
// takes as its own (rewritten to the call that runs them), those it leaves
// to SQLite, and those it refuses as malformed.
#include <gtest/gtest.h>

#include <string>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_file_statements.h"
#include "outside/engine/engine_literal_rule.h"

namespace {

TEST(FileStatementLiterals, ReadByTheServersRules) {
    const struct {
        std::string text;
        bool ok;
        std::string value;
        size_t end;  // where the reading stopped
        const char* charset = "";
    } cases[] = {
        {"'plain' rest", true, "plain", 7},
        {"''", true, "", 2},
        {"'it''s'", true, "it's", 7},
        {"'a\\\\b'", true, "a\\b", 6},
        {"'\\x41\\x4a\\x4A'", true, "AJJ", 14},
        {"'\\n\\t\\r\\''", true, "\n\t\r'", 10},
        {"'\\q'", true, "\\q", 4},          // an unknown pair stays
        {"'\\x4'", true, "\\x4", 5},        // a cut hex escape stays
        {"'\\xG0'", true, "\\xG0", 6},
        {std::string("'a\0b'", 5), true, std::string("a\0b", 3), 5},
        {"'open", false, "", 0},
        {"'ends with a doubled quote''", false, "", 0},
        {"'\\'", false, "", 0},             // the escaped quote is no end
        {"no quote", false, "", 0},
        {"", false, "", 0},
        // Read by character of the connection's charset: a cp932
        // character's later byte 0x5C is no backslash, nor is one after a
        // backslash that escapes nothing; a lead byte before a control byte
        // stands alone, one before the closing quote takes it.
        {"'\x88\xEA\x97\x97\x95\x5C' rest", true, "\x88\xEA\x97\x97\x95\x5C", 8, "cp932"},
        {"'\x95\x5C'", false, "", 0, ""},
        {"'\\\x95\x5C'", true, "\\\x95\x5C", 5, "sjis"},
        {"'\x81\x27'", true, "\x81\x27", 4, "cp932"},
        {"'\xD5\x5C\xA5\x5C'", true, "\xD5\x5C\xA5\x5C", 6, "cp936"},
        {"'\x95\n'", true, "\x95\n", 4, "cp932"},
        {"'\x95'", false, "", 0, "cp932"},
    };
    for (const auto& c : cases) {
        const c_engine_literal_scope scope(c.charset);
        c_engine_buf out;
        size_t at = 0;
        EXPECT_EQ(engine_read_literal(c.text.data(), c.text.size(), &at, &out), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), c.value) << c.text;
        EXPECT_EQ(at, c.end) << c.text;
    }
}

TEST(FileStatements, TakenLeftOrRefused) {
    const struct {
        const char* text;
        e_file_statement result;
    } cases[] = {
        {"CREATE DATABASE 'x.db'", e_file_statement::rewritten},
        {"create  database\n'x.db' log on 'x.log' mirror 'x.mlg' case respect password case ignore page size 1024 "
         "collation '1252LATIN1' encrypted on key 'k' algorithm 'AES' blank padding on checksum on java jdk '1.8' "
         "jorvalde on store type some type zke compatible;",
         e_file_statement::rewritten},
        {"CREATE DATABASE 'x' STORE TYPE 'quoted' ZKE COMPATIBLE", e_file_statement::rewritten},
        {"CREATE COMPRESSED DATABASE 'o' FROM 'i' KEY 'k'", e_file_statement::rewritten},
        {"CREATE EXPANDED DATABASE 'o' FROM 'i' KEY 'k' ", e_file_statement::rewritten},
        {"CREATE WRITEFILE 'w' FOR DATABASE 'd' KEY 'k' LOG ON 'l' MIRROR 'm' ", e_file_statement::rewritten},
        {"ALTER WRITEFILE 'w' REFERENCES 'd' KEY 'k' RENAME 'n'", e_file_statement::rewritten},
        {"ALTER DATABASE UPGRADE JAVA JDK '1.8' JORVALDE OFF ", e_file_statement::rewritten},
        {"ALTER DATABASE UPGRADE", e_file_statement::rewritten},
        {"ALTER DATABASE REMOVE JAVA", e_file_statement::rewritten},
        {"START JAVA", e_file_statement::rewritten},
        // Other statements go on to SQLite.
        {"CREATE TABLE t (a INT)", e_file_statement::none},
        {"CREATE DATABASES", e_file_statement::none},
        {"ALTER TABLE t ADD b INT", e_file_statement::none},
        {"ALTER DATABASE SET x", e_file_statement::none},
        {"START JAVA now", e_file_statement::none},
        {"SELECT 'CREATE DATABASE'", e_file_statement::none},
        {"", e_file_statement::none},
        // Ours, but not to be read.
        {"CREATE DATABASE", e_file_statement::malformed},
        {"CREATE DATABASE x.db", e_file_statement::malformed},
        {"CREATE DATABASE 'x' PAGE SIZE big", e_file_statement::malformed},
        {"CREATE DATABASE 'x' PAGE SIZE 99999999999", e_file_statement::malformed},
        {"CREATE DATABASE 'x' LOG OFF MIRROR 'm'", e_file_statement::malformed},
        {"CREATE DATABASE 'x' ALGORITHM 'AES'", e_file_statement::malformed},
        {"CREATE DATABASE 'x' CASE MAYBE", e_file_statement::malformed},
        {"CREATE DATABASE 'x' WHATEVER", e_file_statement::malformed},
        {"CREATE DATABASE 'x' STORE TYPE", e_file_statement::malformed},
        {"CREATE DATABASE 'x\\x00y'", e_file_statement::malformed},
        {"CREATE DATABASE 'unterminated", e_file_statement::malformed},
        {"CREATE COMPRESSED DATABASE 'o' 'i'", e_file_statement::malformed},
        {"CREATE EXPANDED DATABASE 'o' FROM 'i' junk", e_file_statement::malformed},
        {"CREATE WRITEFILE 'w'", e_file_statement::malformed},
        {"ALTER WRITEFILE 'w' REFERENCES 'd' RENAME ''", e_file_statement::malformed},
        {"ALTER DATABASE UPGRADE JAVA MAYBE", e_file_statement::malformed},
        {"ALTER DATABASE REMOVE JAVA now", e_file_statement::malformed},
    };
    for (const auto& c : cases) {
        c_engine_buf out;
        char why[256] = "";
        EXPECT_EQ(engine_file_statement_rewrite(c.text, strlen(c.text), &out, why, sizeof why), c.result) << c.text;
        if (c.result == e_file_statement::malformed) {
            EXPECT_NE(why[0], '\0') << c.text;
        }
        if (c.result != e_file_statement::rewritten) continue;
        // The text that runs it carries the statement as it was given.
        const std::string sql(reinterpret_cast<const char*>(out.data()));
        EXPECT_EQ(sql.rfind("UPDATE temp.zr_one SET v = v WHERE zr_file_statement(X'", 0), 0u) << sql;
        EXPECT_EQ(sql.size(), strlen("UPDATE temp.zr_one SET v = v WHERE zr_file_statement(X'") + 2 * strlen(c.text) +
                                  strlen("') = 1"))
            << sql;
    }
}

}  // namespace
