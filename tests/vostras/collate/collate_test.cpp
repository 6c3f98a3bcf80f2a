// DBCollate through the real libvostra9.so against real fenro9 processes on
// loopback, the catalogue filled with ordinary statements: definition files
// parsed, put into a database, extracted and parsed again to the same block;
// order values of the older lengths and of no known length; the internal
// collation (a NULL default, a database without SYSCOLLATION, the label
// given); labels the database lacks; mappings from the static table, from
// SYSCOLLATIONMAPPINGS, NULL and missing; the replacement question; a
// failed connection; the SQL script of a definition file; and a write that
// fails under a file-size limit, in a C program of its own. The library
// runs on the test resources, so messages read "ID <n>: arguments".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/vostras/collation_files.h"
#include "tests/vostras/command_output.h"
#include "tests/vostras/id_messages.h"
#include "vostra9.h"

namespace {

using esqltest::ConnectedClient;
using esqltest::Sandbox;
using esqltest::Server;
using vostras_test::id_text;
using vostras_test::Parsed;
using vostras_test::parse_collation;

using Bytes = std::vector<uint8_t>;

constexpr char kInternalHeader[] =
    "Collation internal (internal, based on CP850) (cp850) (dictionary_cp850) (nocase_cp850) (Cp850)";

// What DBCollate's three callbacks received.
struct Calls {
    std::vector<std::string> confirms, errors, messages;
    int answer = 0;
};
Calls g_calls;

std::string text_of(const char* text) { return text != nullptr ? text : "(null)"; }
int on_confirm(const char* text) {
    g_calls.confirms.push_back(text_of(text));
    return g_calls.answer;
}
int on_error(const char* text) {
    g_calls.errors.push_back(text_of(text));
    return 0;
}
int on_message(const char* text) {
    g_calls.messages.push_back(text_of(text));
    return 0;
}

std::string corpus(const std::string& name) {
    return std::string(ZRV_SOURCE_DIR) + "/fuzz/seeds/collation_file/" + name + ".col";
}

std::string hex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kDigits[p[i] >> 4];
        text += kDigits[p[i] & 15];
    }
    return text;
}

// A text as an SQL literal of the stand-in (quotes doubled).
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

Bytes table_of(const Parsed& p, size_t at) { return Bytes(p.block.begin() + at, p.block.begin() + at + 256); }

class Collate : public ::testing::Test {
protected:
    void SetUp() override {
        resources_.write();
        ASSERT_EQ(VostrasInit(&init_), TOOL_OK);
    }
    void TearDown() override { VostrasFini(&init_); }

    // DBCollate with a fresh record of the calls.
    int collate(const std::string& connection, const char* label, const std::string& output, uint8_t flags = 0,
                const char* definition = nullptr, uint16_t version = VOSTRAS_INTERFACE_VERSION, int answer = 0) {
        g_calls = Calls{};
        g_calls.answer = answer;
        DBCollateParms block{};
        block.version = version;
        block.connection_string = connection.c_str();
        block.collation_label = label;
        block.output_file = output.c_str();
        block.confirm_callback = on_confirm;
        block.error_callback = on_error;
        block.message_callback = on_message;
        block.flags = flags;
        block.definition_file = definition;
        return DBCollate(&block);
    }

    std::string out(const std::string& name) const { return dir_.file(name); }

    // A parsed file's collation in the database under the id, with its
    // mapping row.
    static void install(ConnectedClient& c, int id, const Parsed& p) {
        c.run(("DELETE FROM SYS.SYSCOLLATION WHERE collation_label = " + literal(p.label())).c_str());
        c.run(("DELETE FROM SYS.SYSCOLLATIONMAPPINGS WHERE collation_label = " + literal(p.label())).c_str());
        c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (" + std::to_string(id) + ", " + literal(p.label()) + ", " +
               literal(p.name()) + ", x'" + hex(p.order(), DB_COLLATION_ORDER_SIZE) + "')")
                  .c_str());
        c.run(("INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES (" + literal(p.label()) + ", " + literal(p.name()) +
               ", " + literal(p.cs_label()) + ", " + literal(p.case_label()) + ", " + literal(p.caseless_label()) +
               ", " + literal(p.jdk_label()) + ")")
                  .c_str());
    }

    Sandbox sandbox_;
    vostras_test::ToolResources resources_;
    testing_util::TempDir dir_;
    const ToolInitParms init_{on_error};
};

class CollateServer : public Collate {
protected:
    void SetUp() override {
        Collate::SetUp();
        ASSERT_TRUE(server_.started());
    }
    Server server_{"collate_db"};
};

}  // namespace

// Files parsed, put into the database, extracted with each writing flag
// and parsed again give the same block from the label on.
TEST_F(CollateServer, RoundTrip) {
    ConnectedClient c(server_);
    const char* files[] = {"sort_token_forms", "encodings_two_byte", "properties", "letters_by_position",
                           "unassigned",       "field_128",          "header_nested", "sort_wrap"};
    int id = 10;
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const Parsed source = parse_collation(corpus(name));
        ASSERT_EQ(source.result, 0);
        install(c, ++id, source);
        c.commit();
        for (uint8_t flags : {0, DB_COLLATE_EMPTY_POSITIONS, DB_COLLATE_HIGH_AS_HEX,
                              DB_COLLATE_EMPTY_POSITIONS | DB_COLLATE_HIGH_AS_HEX | DB_COLLATE_REPLACE}) {
            const std::string path = out(std::string(name) + std::to_string(flags) + ".col");
            ASSERT_EQ(collate(server_.dba(), source.label().c_str(), path, flags), TOOL_OK)
                << (g_calls.errors.empty() ? "" : g_calls.errors[0]);
            EXPECT_EQ(g_calls.messages, std::vector<std::string>{id_text(5396, {source.label(), source.name()})});
            EXPECT_TRUE(g_calls.errors.empty());
            const Parsed again = parse_collation(path);
            ASSERT_EQ(again.result, 0) << (again.errors.empty() ? "" : again.errors[0]);
            EXPECT_EQ(again.written(), source.written()) << flags;
        }
    }
    // The database's default, named by no label.
    c.run("UPDATE SYS.SYSINFO SET default_collation = 'NEST'");
    c.commit();
    const std::string path = out("default.col");
    ASSERT_EQ(collate(server_.dba(), nullptr, path, DB_COLLATE_QUIET), TOOL_OK);
    EXPECT_TRUE(g_calls.messages.empty()) << "quiet";
    EXPECT_EQ(parse_collation(path).written(), parse_collation(corpus("header_nested")).written());
}

// Values of 256 and 1024 bytes: the tables they hold, and the defaults for
// the rest (ASCII case forms and classes). NULL is the built-in order.
TEST_F(CollateServer, OlderOrderValues) {
    ConnectedClient c(server_);
    Bytes value(1024);
    for (int b = 0; b < 256; ++b) {
        value[b] = static_cast<uint8_t>(255 - b);
        value[256 + b] = static_cast<uint8_t>(255 - b);
        value[512 + b] = static_cast<uint8_t>(b == 'x' ? 'Y' : b);  // upper forms
        value[768 + b] = static_cast<uint8_t>(b == 'Y' ? 'x' : b);  // lower forms
    }
    Bytes ascii_upper(256), ascii_lower(256), builtin(256);
    for (int b = 0; b < 256; ++b) {
        ascii_upper[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
        ascii_lower[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
    c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (20, 'OLD256', 'Sort only', x'" + hex(value.data(), 256) + "')")
              .c_str());
    c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (21, 'OLD1024', 'Four tables', x'" + hex(value.data(), 1024) + "')")
              .c_str());
    c.run("INSERT INTO SYS.SYSCOLLATION VALUES (22, 'NOORDER', 'No order', NULL)");
    c.commit();

    const Parsed sort_only = [&] {
        EXPECT_EQ(collate(server_.dba(), "OLD256", out("old256.col")), TOOL_OK);
        return parse_collation(out("old256.col"));
    }();
    ASSERT_EQ(sort_only.result, 0);
    EXPECT_EQ(table_of(sort_only, vostras_test::kSortAt), Bytes(value.begin(), value.begin() + 256));
    EXPECT_EQ(table_of(sort_only, vostras_test::kUpperAt), ascii_upper);
    EXPECT_EQ(table_of(sort_only, vostras_test::kLowerAt), ascii_lower);
    for (int b = 0; b < 256; ++b) {
        const int expected = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ? 0x20
                             : b >= '0' && b <= '9'                           ? 0x40
                             : b == ' ' || (b >= '\t' && b <= '\r')           ? 0x80
                                                                              : 0;
        EXPECT_EQ(sort_only.classes(b), expected) << b;
    }

    ASSERT_EQ(collate(server_.dba(), "OLD1024", out("old1024.col")), TOOL_OK);
    const Parsed tables = parse_collation(out("old1024.col"));
    ASSERT_EQ(tables.result, 0);
    EXPECT_EQ(table_of(tables, vostras_test::kUpperAt), Bytes(value.begin() + 512, value.begin() + 768));
    EXPECT_EQ(table_of(tables, vostras_test::kLowerAt), Bytes(value.begin() + 768, value.begin() + 1024));
    EXPECT_EQ(tables.classes('q'), 0x20);
    EXPECT_EQ(tables.classes(0xE9), 0);

    ASSERT_EQ(collate(server_.dba(), "NOORDER", out("none.col")), TOOL_OK);
    ASSERT_EQ(collate(server_.dba(), "internal", out("internal.col")), TOOL_OK);
    const Parsed none = parse_collation(out("none.col"));
    const Parsed internal = parse_collation(out("internal.col"));
    EXPECT_EQ(table_of(none, vostras_test::kSortAt), table_of(internal, vostras_test::kSortAt));
}

// Order values of no known length: reported with their length, nothing
// written. A label the database lacks: the same.
TEST_F(CollateServer, ValuesAndLabelsItCannotUse) {
    ConnectedClient c(server_);
    c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (30, 'ODD500', 'Odd', x'" + hex(Bytes(500, 1).data(), 500) + "')")
              .c_str());
    c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (31, 'LONG1300', 'Long', x'" + hex(Bytes(1300, 2).data(), 1300) +
           "')")
              .c_str());
    c.commit();
    const struct {
        const char* label;
        std::string error;
    } cases[] = {
        {"ODD500", id_text(5393, {"500"})},
        {"LONG1300", id_text(5393, {"1300"})},
        {"MISSING", id_text(5395, {"MISSING"})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        const std::string path = out(std::string(k.label) + ".col");
        EXPECT_EQ(collate(server_.dba(), k.label, path), TOOL_FAILED);
        EXPECT_EQ(g_calls.errors, std::vector<std::string>{k.error});
        EXPECT_FALSE(exists(path)) << "no output file";
    }
}

// The internal collation: a NULL default, the label in any case, a
// database without SYSCOLLATION.
TEST_F(CollateServer, InternalCollation) {
    ConnectedClient c(server_);
    c.run("UPDATE SYS.SYSINFO SET default_collation = NULL");
    c.commit();
    uint8_t builtin[256];
    {
        // The built-in order through the header the client knows: the
        // internal file's sort positions.
        ASSERT_EQ(collate(server_.dba(), nullptr, out("null.col")), TOOL_OK);
        EXPECT_EQ(g_calls.messages, std::vector<std::string>{id_text(5396, {"internal", "internal, based on CP850"})});
        const std::string text = testing_util::read_file(out("null.col"));
        EXPECT_EQ(first_line(text), kInternalHeader);
        const Parsed p = parse_collation(out("null.col"));
        ASSERT_EQ(p.result, 0);
        memcpy(builtin, p.block.data() + vostras_test::kSortAt, 256);
        EXPECT_EQ(builtin['A'], 'A');
        EXPECT_EQ(builtin[128], 'C') << "accented letters sort as their base letters";
        EXPECT_EQ(p.upper('e'), 'E');
    }
    ASSERT_EQ(collate(server_.dba(), "INTERNAL", out("given.col")), TOOL_OK);
    EXPECT_EQ(first_line(testing_util::read_file(out("given.col"))), kInternalHeader);
    c.run("DROP TABLE SYS.SYSCOLLATION");
    c.commit();
    ASSERT_EQ(collate(server_.dba(), "1252LATIN1", out("notable.col")), TOOL_OK);
    EXPECT_EQ(testing_util::read_file(out("notable.col")), testing_util::read_file(out("given.col")));
}

// The mapping: the static row of a built-in label (whatever the mappings
// table says), a row of SYSCOLLATIONMAPPINGS with NULL columns, none, and a
// database without the table.
TEST_F(CollateServer, Mappings) {
    ConnectedClient c(server_);
    const Parsed p = parse_collation(corpus("properties"));
    ASSERT_EQ(p.result, 0);
    const std::string value = "x'" + hex(p.order(), DB_COLLATION_ORDER_SIZE) + "'";
    c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (40, '850LATIN1', 'Built in', " + value + ")").c_str());
    c.run(("INSERT INTO SYS.SYSCOLLATION VALUES (41, 'OWN', 'Own', " + value + ")").c_str());
    c.run("INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES ('850LATIN1', 'Built in', 'a', 'b', 'c', 'd')");
    c.run("INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES ('OWN', 'Own', 'own_cs', NULL, 'own_nocase', NULL)");
    c.commit();
    const struct {
        const char* label;
        const char* header;
    } cases[] = {
        {"850LATIN1", "Collation 850LATIN1 (Built in) (cp850) (dictionary_cp850) (nocase_cp850) (Cp850)"},
        {"OWN", "Collation OWN (Own) (own_cs) (NULL) (own_nocase) (NULL)"},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(collate(server_.dba(), k.label, out("m.col"), DB_COLLATE_REPLACE), TOOL_OK) << k.label;
        EXPECT_EQ(first_line(testing_util::read_file(out("m.col"))), k.header);
    }
    c.run("DELETE FROM SYS.SYSCOLLATIONMAPPINGS");
    c.commit();
    ASSERT_EQ(collate(server_.dba(), "OWN", out("m.col"), DB_COLLATE_REPLACE), TOOL_OK);
    EXPECT_EQ(first_line(testing_util::read_file(out("m.col"))), "Collation OWN (Own) (NULL) (NULL) (NULL) (NULL)");
    c.run("DROP TABLE SYS.SYSCOLLATIONMAPPINGS");
    c.commit();
    ASSERT_EQ(collate(server_.dba(), "OWN", out("m.col"), DB_COLLATE_REPLACE), TOOL_OK)
        << (g_calls.errors.empty() ? "" : g_calls.errors[0]);
    EXPECT_EQ(first_line(testing_util::read_file(out("m.col"))), "Collation OWN (Own) (NULL) (NULL) (NULL) (NULL)");
}

// An existing output file: asked about unless the block says replace; a
// no keeps it as it was.
TEST_F(CollateServer, ReplacementQuestion) {
    const std::string path = out("exists.col");
    testing_util::write_file(path, "keep me\n");
    EXPECT_EQ(collate(server_.dba(), nullptr, path, 0, nullptr, VOSTRAS_INTERFACE_VERSION, 0), TOOL_FAILED);
    EXPECT_EQ(g_calls.confirms, std::vector<std::string>{id_text(5533, {path})});
    EXPECT_TRUE(g_calls.errors.empty());
    EXPECT_TRUE(g_calls.messages.empty()) << "nothing was done";
    EXPECT_EQ(testing_util::read_file(path), "keep me\n");

    EXPECT_EQ(collate(server_.dba(), nullptr, path, 0, nullptr, VOSTRAS_INTERFACE_VERSION, 0x10000), TOOL_FAILED)
        << "only the answer's low 16 bits count";
    EXPECT_EQ(collate(server_.dba(), nullptr, path, 0, nullptr, VOSTRAS_INTERFACE_VERSION, 1), TOOL_OK);
    EXPECT_EQ(g_calls.confirms.size(), 1u);
    EXPECT_EQ(first_line(testing_util::read_file(path)).rfind("Collation 1252LATIN1 (", 0), 0u);

    testing_util::write_file(path, "keep me\n");
    EXPECT_EQ(collate(server_.dba(), nullptr, path, DB_COLLATE_REPLACE), TOOL_OK);
    EXPECT_TRUE(g_calls.confirms.empty());
    EXPECT_NE(testing_util::read_file(path), "keep me\n");
}

// A connection that fails: 9, reported, no output; a block of a newer
// version: 1.
TEST_F(CollateServer, ConnectionAndVersion) {
    const std::string path = out("never.col");
    EXPECT_EQ(collate("UID=DBA;PWD=wrong;" + server_.reach(), nullptr, path), TOOL_CONNECT_FAILED);
    ASSERT_EQ(g_calls.errors.size(), 1u);
    EXPECT_EQ(g_calls.errors[0].rfind("ID 5451: ", 0), 0u) << g_calls.errors[0];
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(collate(server_.dba(), nullptr, path, 0, nullptr, VOSTRAS_INTERFACE_VERSION + 1), TOOL_FAILED);
    EXPECT_EQ(g_calls.errors.size(), 1u);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(DBCollate(nullptr), TOOL_FAILED);
}

// The script of a definition file, with no database: the comment, both
// statements with their conditions, quoted texts with quotes and
// backslashes, and the 1280 order bytes in 2560 hexadecimal digits.
TEST_F(Collate, ScriptOfADefinitionFile) {
    const std::string source = dir_.file("quoted.col");
    testing_util::write_file(source, "Collation O'B\\X (it's a \\ name) (c's) (s) (i) (j)\n");
    const std::string internal = dir_.file("internal_definition.col");
    testing_util::write_file(internal, "% the built-in label, compared in lower case\n"
                                       "Collation internal (Internal collation) (cp850) (dictionary_cp850) "
                                       "(nocase_cp850) (Cp850)\n");
    const struct {
        std::string file;
        std::string label_condition;  // the label as the conditions compare it
        std::string label;            // as a literal
        std::string name;
        std::string mapping;
    } cases[] = {
        {source, "upper( @default_collation ) = upper( 'O''B\\\\X' )", "'O''B\\\\X'", "'it''s a \\\\ name'",
         "'c''s', 's', 'i', 'j'"},
        {internal, "lower( @default_collation ) = 'internal'", "'internal'",
         "'Internal collation'", "'cp850', 'dictionary_cp850', 'nocase_cp850', 'Cp850'"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        const Parsed parsed = parse_collation(k.file);
        ASSERT_EQ(parsed.result, 0);
        const std::string path = out("script.sql");
        ASSERT_EQ(collate("", nullptr, path, DB_COLLATE_REPLACE, k.file.c_str()), TOOL_OK)
            << (g_calls.errors.empty() ? "" : g_calls.errors[0]);
        std::string mapping_condition = k.label_condition;
        mapping_condition.replace(mapping_condition.find("@default_collation") + 18, 0, "_mapping");
        const std::string digits = hex(parsed.order(), DB_COLLATION_ORDER_SIZE);
        ASSERT_EQ(digits.size(), 2560u);
        EXPECT_EQ(testing_util::read_file(path),
                  "// " + id_text(5397) + "\n\n" + "if " + k.label_condition +
                      " then\n  INSERT INTO SYS.SYSCOLLATION VALUES( 1000, " + k.label + ", " + k.name + ", 0x" +
                      digits + " );\nend if\ngo\n\nif " + mapping_condition +
                      " then\n  INSERT INTO SYS.SYSCOLLATIONMAPPINGS VALUES( " + k.label + ", " + k.name + ", " +
                      k.mapping + " );\nend if\ngo\n\n");
    }
    // A block of version 14 has no definition file: it connects instead.
    const std::string path = out("v14.sql");
    EXPECT_EQ(collate("UID=DBA;PWD=sql;ENG=nowhere;LINKS=tcpip{host=127.0.0.1:1;DoBroadcast=NONE}", nullptr, path,
                      0, source.c_str(), 14),
              TOOL_CONNECT_FAILED);
    EXPECT_FALSE(exists(path));
}

// A definition file that does not parse: its messages, 1, nothing written.
TEST_F(Collate, ScriptOfAFileThatDoesNotParse) {
    const std::string path = out("bad.sql");
    EXPECT_EQ(collate("", nullptr, path, 0, corpus("label_11").c_str()), TOOL_FAILED);
    EXPECT_EQ(g_calls.errors, std::vector<std::string>{id_text(5394, {id_text(5462), "10", "1"})});
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(collate("", nullptr, path, 0, dir_.file("absent.col").c_str()), TOOL_FAILED);
    ASSERT_EQ(g_calls.errors.size(), 1u);
    EXPECT_EQ(g_calls.errors[0].rfind("ID 5505: " + dir_.file("absent.col") + "|", 0), 0u) << g_calls.errors[0];
    EXPECT_EQ(collate("", nullptr, dir_.file("no/such/folder.sql"), 0, corpus("properties").c_str()), TOOL_FAILED);
    ASSERT_EQ(g_calls.errors.size(), 1u);
    EXPECT_EQ(g_calls.errors[0].rfind("ID ", 0), 0u);
}

// A write that fails (a file-size limit in a C program of its own): the
// file and the system's reason, and 1, for an extraction and a script.
TEST_F(CollateServer, WriteThatFails) {
    const std::string probe = std::string(ZRV_BIN_DIR) + "/vostras_collate_probe";
    const std::string head = "env -u LD_LIBRARY_PATH QNDIR=" + resources_.install_dir() + " " + probe + " ";
    const struct {
        std::string args;
        std::string output;
    } cases[] = {
        {"'" + server_.dba() + "' - " + out("limited.col") + " - 300", out("limited.col")},
        {"- - " + out("limited.sql") + " " + corpus("properties") + " 600", out("limited.sql")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args);
        const std::string output = vostras_test::command_output(head + k.args);
        const std::string expected_error = "error: " + id_text(5453, {k.output}).substr(0) + "|ID ";
        EXPECT_NE(output.find(expected_error), std::string::npos) << output;
        EXPECT_NE(output.find("DBCollate 1\n"), std::string::npos) << output;
        EXPECT_LE(testing_util::read_file(k.output).size(), 600u);
    }
    // The same program without a limit writes the whole file.
    const std::string whole = vostras_test::command_output(head + "'" + server_.dba() + "' - " + out("whole.col") +
                                                           " - 0");
    EXPECT_NE(whole.find("DBCollate 0\n"), std::string::npos) << whole;
    EXPECT_EQ(parse_collation(out("whole.col")).result, 0);
}
