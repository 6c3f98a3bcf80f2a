// The stand-in server's table-data statements through the real libtamso9.so
// against real fenro9 processes: UNLOAD of a table and of a SELECT into a
// data file and LOAD TABLE of it back (every value kind, both escape
// characters, in key order and not), the LOAD TABLE clauses and the files
// edited by hand it takes, the damaged ones it refuses whole, LOAD
// STATISTICS inside the IF statement the unload writes and read back
// through SYSCOLSTATS, SET OPTION read back by get option and SYSOPTIONS,
// and a SELECT ending in FOR UPDATE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tamso9.h"
#include "tests/esql/rig/esql_rig.h"
#include "tests/esql/rig/esql_sqlda.h"
#include "tests/support/test_util.h"

// A namespace of its own: the folder's files are compiled a few to a unit.
namespace standin_data_test {

using esqltest::ConnectedClient;
using esqltest::Server;
using esqltest::Sqlda;
using esqltest::set_var;
using esqltest::sqlda;

using esqltest::one;

std::string message(SQLCA* ca) {
    char text[1024] = "";
    return sqlerror_message(ca, text, sizeof text);
}

// n bytes as 0x and hexadecimal digits, each byte from its place.
std::string hex_bytes(size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (size_t i = 0; i < n; ++i) {
        const unsigned b = static_cast<unsigned>((i * 37 + 11) & 0xFF);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

constexpr const char* kColumns =
    "(k INTEGER PRIMARY KEY, txt LONG VARCHAR, bin LONG BINARY, n NUMERIC(10,2), d DATE, f DOUBLE, b BIT, "
    "x NUMERIC(30,8))";
constexpr const char* kColumnList = " (\"k\", \"txt\", \"bin\", \"n\", \"d\", \"f\", \"b\", \"x\" )\n";

// Rows of every value kind: quotes, backslashes, the tilde, control bytes
// and a zero byte, bytes above 127, NULL in every column, binary values of
// 0, 1 and 32761 bytes, decimals of more digits than a double holds.
void fill_source(ConnectedClient& c) {
    c.run(std::string("create table src ") + kColumns);
    c.run("insert into src values (1, 'it''s \\\\ back\\\\\\\\slash', 0x, 12.50, '2024-02-29', 0.1, 1, "
          "1234567890123456789012.12345678)");
    c.run("insert into src values (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    c.run("insert into src values (3, 'tab\\tnl\\ncr\\rnul\\x00bell\\x07 tilde~ comma, quote''', 0x00, -1.25,"
          " '1999-12-31', 0.30000000000000004, 0, 0.000001)");
    c.run("insert into src values (4, '', " + hex_bytes(32761) + ", 0, '2000-01-01', -2.5e-300, 1, 0)");
    c.run("insert into src values (5, 'high \\xE9\\x80\\xFF bytes', " + hex_bytes(1) +
          ", 99999999.99, NULL, 1e300, 0, '-98765432109876543210.00000001')");
    c.commit();
}

// Whether every row of `dst` equals its row of `src`, value and kind.
std::string same_rows(SQLCA* ca, const std::string& dst) {
    std::string on = "s.k = d.k";
    for (const char* column : {"txt", "bin", "n", "d", "f", "b", "x"})
        on += std::string(" and s.") + column + " is d." + column + " and typeof(s." + column + ") = typeof(d." +
              column + ")";
    return one(ca, "select count(*) from src s join " + dst + " d on " + on) + "/" +
           one(ca, "select count(*) from " + dst);
}

struct StandInData : ::testing::Test {
    esqltest::Sandbox sandbox;
    std::string file(const std::string& name) const { return sandbox.dir().file(name); }
};

TEST_F(StandInData, UnloadThenLoadTableGivesEveryValueBack) {
    Server server("data_trip");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    fill_source(c);
    const struct {
        const char* name;  // the data file's (an apostrophe: the literal doubles it)
        const char* escape_clause;
        bool ordered;
    } cases[] = {
        {"backslash.dat", "", true},
        {"it''s tilde.dat", "\tESCAPE CHARACTER '~'\n", true},
        {"unordered.dat", "", false},
    };
    int n = 0;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        std::string literal = file(t.name);
        const std::string dst = "dst" + std::to_string(++n);
        c.run("UNLOAD TABLE \"DBA\".\"src\" TO '" + literal + "' FORMAT 'ASCII' ORDER " + (t.ordered ? "ON " : "OFF ") +
              "QUOTES ON ESCAPES ON DELIMITED BY ',' " + t.escape_clause);
        c.run("create table " + dst + " " + kColumns);
        c.run("LOAD TABLE \"DBA\".\"" + dst + "\"" + kColumnList + "\tFROM '" + literal +
              "'\n\tFORMAT 'ASCII' QUOTES ON\n\tORDER " + (t.ordered ? "OFF " : "ON ") + "ESCAPES ON\n" +
              t.escape_clause + "\tCHECK CONSTRAINTS OFF COMPUTES OFF\n\tSTRIP OFF DELIMITED BY ','");
        EXPECT_EQ(c.ca.counters[2], 5);
        c.commit();
        EXPECT_EQ(same_rows(&c.ca, dst), "5/5");
    }
    EXPECT_EQ(server.count_log("data statement=unload"), 3);
    EXPECT_EQ(server.count_log("data statement=load"), 3);

    // The file as the tools write it: every value but a binary one quoted,
    // the quote and the escape doubled, a control byte as escape, x, hex; a
    // decimal with every digit at its column's scale.
    const std::string backslash = testing_util::read_file(file("backslash.dat"));
    const std::vector<std::string> expected = {
        "'1','it''s \\\\ back\\\\\\\\slash','','12.50','2024-02-29','0.1','1',"
        "'1234567890123456789012.12345678'",
        "'2',,,,,,,",
        "'3','tab\\x09nl\\x0Acr\\x0Dnul\\x00bell\\x07 tilde~ comma, quote''',0x00,'-1.25','1999-12-31',"
        "'0.30000000000000004','0','0.00000100'",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t end = backslash.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(backslash.substr(at, end - at), line);
        at = end + 1;
    }
    const std::string tilde = testing_util::read_file(file("it's tilde.dat"));
    EXPECT_EQ(tilde.substr(0, tilde.find('\n')),
              "'1','it''s \\ back\\\\slash','','12.50','2024-02-29','0.1','1','1234567890123456789012.12345678'");
    EXPECT_NE(tilde.find("'tab~x09nl~x0Acr~x0Dnul~x00bell~x07 tilde~~ comma, quote'''"), std::string::npos);
}

TEST_F(StandInData, UnloadOfASelectWritesItsRowsAndKinds) {
    Server server("data_select");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    fill_source(c);
    const std::string path = file("select.dat");
    c.run("UNLOAD SELECT \"k\", \"txt\", 0x0AFF, k * 2, 'to' FROM \"DBA\".\"src\" WHERE k < 3 ORDER BY \"k\" DESC TO '" +
          path + "' FORMAT 'ASCII' ORDER OFF QUOTES ON ESCAPES ON DELIMITED BY ',' ");
    EXPECT_EQ(testing_util::read_file(path),
              "'2',,0x0AFF,'4','to'\n"
              "'1','it''s \\\\ back\\\\\\\\slash',0x0AFF,'2','to'\n");
    // Another delimiter, and a SELECT that finds nothing: an empty file.
    c.run("UNLOAD SELECT k, d FROM src WHERE k = 1 TO '" + path + "' DELIMITED BY '|'");
    EXPECT_EQ(testing_util::read_file(path), "'1'|'2024-02-29'\n");
    c.run("UNLOAD SELECT k FROM src WHERE k > 100 TO '" + path + "'");
    EXPECT_EQ(testing_util::read_file(path), "");

    // Refused: no TO, a table or column the database lacks, a folder that
    // is not there (no file is left behind), QUOTES OFF, another format.
    const struct {
        std::string sql;
        int32_t code;
    } refusals[] = {
        {"UNLOAD TABLE src", -131},
        {"UNLOAD SELECT k FROM src", -131},
        {"UNLOAD TABLE \"DBA\".\"none\" TO '" + path + "'", -141},
        {"UNLOAD TABLE \"nobody\".\"src\" TO '" + path + "'", -141},
        {"UNLOAD SELECT no_such_column FROM src TO '" + path + "'", -143},
        {"UNLOAD TABLE src TO '" + file("no/such/folder.dat") + "'", -603},
        {"UNLOAD TABLE src TO '" + path + "' QUOTES OFF", -131},
        {"UNLOAD TABLE src TO '" + path + "' FORMAT 'BCP'", -131},
        {"UNLOAD TABLE src TO '" + path + "' DELIMITED BY ',,'", -131},
        {"UNLOAD TABLE src TO '" + path + "' ESCAPE CHARACTER ','", -131},
    };
    for (const auto& r : refusals) EXPECT_EQ(c.code(r.sql.c_str()), r.code) << r.sql << ": " << message(&c.ca);
    struct stat st;
    EXPECT_NE(stat(file("no/such/folder.dat").c_str(), &st), 0);
    // UNLOAD holds no lock afterwards: another connection commits at once.
    ConnectedClient other(server);
    other.run("insert into src(k) values (10)");
    other.commit();
}

TEST_F(StandInData, LoadTableTakesEditedFilesAndItsClauses) {
    Server server("data_load");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    c.run("create table t (k INTEGER PRIMARY KEY, a VARCHAR(20) DEFAULT 'dflt', b LONG BINARY)");
    c.commit();
    const std::string path = file("edited.dat");
    // Line ends of \r\n, a last row without its line feed, a quoted value
    // into a binary column, escapes the writer never makes.
    testing_util::write_file(path, "1,0x0A0b\r\n2,'x\\n\\t\\''\r\n3,");
    c.run("LOAD TABLE t (k, b) FROM '" + path + "' DEFAULTS ON");
    EXPECT_EQ(one(&c.ca, "select group_concat(k || ':' || a || ':' || quote(b), ' ') from t"),
              "1:dflt:X'0A0B' 2:dflt:X'780A0927' 3:dflt:NULL");
    c.run("delete from t");
    c.run("LOAD TABLE t (k, b) FROM '" + path + "' DEFAULTS OFF");
    EXPECT_EQ(one(&c.ca, "select count(*) from t where a is null"), "3");
    c.run("delete from t");
    // STRIP ON takes trailing blanks off unquoted values only; LOAD INTO
    // TABLE, every column without a list.
    testing_util::write_file(path, "4,  spaced  ,\n5,'quoted  ',0x\n");
    c.run("LOAD INTO TABLE \"DBA\".t FROM '" + path + "' STRIP ON");
    EXPECT_EQ(one(&c.ca, "select group_concat('[' || a || ']' || typeof(b), ' ') from t"), "[  spaced]null [quoted  ]blob");
    c.commit();

    // Damaged files: the whole statement fails, naming the line where the
    // row began, and none of the file's rows stays.
    const struct {
        const char* contents;
        const char* why;
    } damaged[] = {
        {"6,'a',0x00\n7,'open\n", "line 2: a quoted value that does not end"},
        {"6,'a'x,\n", "line 1: text after a quoted value"},
        {"6,'a'\n", "line 1: 2 values for 3 columns"},
        {"6,'a',0x00,1\n", "line 1: 4 values for 3 columns"},
        {"6,'multi\nline',0x00\n7,'a',0xZZ\n", "line 3: a value after 0x that is not hexadecimal"},
        {"6,'a',0x123\n", "line 1: a hexadecimal value with an odd number of digits"},
        {"6,it's,\n", "line 1: an apostrophe inside an unquoted value"},
        {"6,'a',0x00\n6,'a',0x00\n", "UNIQUE"},
    };
    for (const auto& d : damaged) {
        testing_util::write_file(path, d.contents);
        EXPECT_LT(c.code(("LOAD TABLE t FROM '" + path + "'").c_str()), 0) << d.contents;
        EXPECT_NE(message(&c.ca).find(d.why), std::string::npos) << message(&c.ca);
        EXPECT_EQ(one(&c.ca, "select count(*) from t where k >= 6"), "0") << d.contents;
    }
    EXPECT_EQ(server.count_log("data statement=load file=" + path + " rows=1 result=-131"), 2);
    // Files that cannot be read, tables and columns that are not there.
    const struct {
        std::string sql;
        int32_t code;
    } refusals[] = {
        {"LOAD TABLE t FROM '" + file("missing.dat") + "'", -602},
        {"LOAD TABLE t FROM '" + sandbox.dir().path() + "'", -602},
        {"LOAD TABLE none FROM '" + path + "'", -141},
        {"LOAD TABLE t (k, nothing) FROM '" + path + "'", -143},
        {"LOAD TABLE t (k FROM '" + path + "'", -131},
        {"LOAD TABLE t", -131},
        {"LOAD TABLE t FROM '" + path + "' DEFAULTS MAYBE", -131},
        {"LOAD TABLE t FROM '" + path + "' DELIMITED BY ''''", -131},
    };
    for (const auto& r : refusals) EXPECT_EQ(c.code(r.sql.c_str()), r.code) << r.sql << ": " << message(&c.ca);
    EXPECT_EQ(one(&c.ca, "select count(*) from t"), "2");
}

TEST_F(StandInData, StatisticsLoadInsideTheIfStatementAndReadBack) {
    Server server("data_stats");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    c.run("create table st (c1 VARCHAR(10), c2 INTEGER)");
    c.commit();
    const std::string collation = one(&c.ca, "select db_property('collation')");
    const std::string pages = one(&c.ca, "select db_property('PageSize')");
    // As the unload writes them: a character column under the collation's
    // test, a numeric one under the page size's.
    c.run("if ( (select db_property( 'collation') ) = '" + collation +
          "' ) and ( ( select db_property( 'PageSize' ) ) >= " + pages +
          " ) then \n\tLOAD STATISTICS \"DBA\".\"st\".\"c1\"\n\t1, 0.25, 10, 2,\n\t0x0102, \n\t0x0304\nend if");
    c.run("if ( select db_property( 'PageSize' ) ) >= " + pages +
          " then \n\tLOAD STATISTICS \"DBA\".\"st\".\"c2\"\n\t2, 0.5, 20, 0,\n\t, \n\t\nend if");
    // A condition that does not hold runs nothing (and succeeds).
    c.run("if ( (select db_property( 'collation') ) = 'other' ) then \n\tLOAD STATISTICS \"DBA\".\"st\".\"c2\"\n\t"
          "9, 0.9, 9, 9,\n\t0x09, \n\t0x09\nend if");
    c.commit();
    EXPECT_EQ(one(&c.ca, "select group_concat(user_name || ':' || table_name || ':' || column_name || ':' || format_id"
                         " || ':' || density || ':' || max_steps || ':' || actual_steps || ':' ||"
                         " quote(step_values) || ':' || quote(frequencies), ' ')"
                         " from (select * from SYS.SYSCOLSTATS order by column_name)"),
              "DBA:st:c1:1:0.25:10:2:X'0102':X'0304' DBA:st:c2:2:0.5:20:0:NULL:NULL");
    // The unload's own query reads them with the column's domain.
    const std::string id = one(&c.ca, "select table_id from SYS.SYSTABLE where table_name = 'st'");
    EXPECT_EQ(one(&c.ca, "select group_concat(column_name || ':' || domain_id, ' ') from (SELECT C.column_name,"
                         " format_id, density, max_steps,        actual_steps, step_values, frequencies, domain_id FROM"
                         " SYS.SYSCOLSTAT S, SYS.SYSCOLUMN C WHERE S.table_id = '" + id +
                         "'  AND S.table_id = C.table_id AND S.column_id = C.column_id order by 1)"),
              "c1:8 c2:2");
    // Loaded again: the row is replaced.
    c.run("LOAD STATISTICS st.c1 3, 1, 1, 1, 0xFF, 0xFF");
    EXPECT_EQ(one(&c.ca, "select count(*) || ':' || max(format_id) from SYS.SYSCOLSTAT"), "2:3");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSTABLE where table_name in ('SYSCOLSTAT', 'SYSCOLSTATS')"), "2");

    const struct {
        const char* sql;
        int32_t code;
    } refusals[] = {
        {"LOAD STATISTICS st.none 1, 1, 1, 1, 0x00, 0x00", -143},
        {"LOAD STATISTICS nobody.st.c1 1, 1, 1, 1, 0x00, 0x00", -143},
        {"LOAD STATISTICS st.c1 1, 2", -131},
        {"LOAD STATISTICS st.c1 1, x, 1, 1, 0x00, 0x00", -131},
        {"LOAD STATISTICS st.c1 1, 1, 1, 1, 0x0, 0x00", -131},
        {"LOAD STATISTICS st 1, 1, 1, 1, 0x00, 0x00", -131},
        {"if 1 = 1 then LOAD STATISTICS st.c1 1, 1, 1, 1, 0x00, 0x00", -131},
        {"if 1 = 1 LOAD STATISTICS st.c1 1, 1, 1, 1, 0x00, 0x00 end if", -131},
        {"if 1 = 1 then select 1 else select 2 end if", -131},
        {"if 1 = 1 then select 1 end if junk", -131},
        {"if no_such_column = 1 then select 1 end if", -143},
    };
    for (const auto& r : refusals) EXPECT_EQ(c.code(r.sql), r.code) << r.sql << ": " << message(&c.ca);
    // The statement form takes the expression form inside it.
    c.run("if if 1 = 1 then 'a' else 'b' endif = 'a' then insert into st values ('x', 1) end if;");
    c.run("IF (select count(*) from st) = 1 THEN insert into st values ('y', if 1 = 2 then 1 else 2 end if) END IF");
    EXPECT_EQ(one(&c.ca, "select group_concat(c1 || c2, ' ') from st"), "x1 y2");
    // A condition on the catalogue reads it as it stands.
    c.run("create table st2 (z INTEGER)");
    c.run("IF EXISTS (SELECT 1 FROM SYS.SYSCOLUMN WHERE column_name = 'z') THEN insert into st values ('z', 3) END IF");
    EXPECT_EQ(one(&c.ca, "select count(*) from st where c1 = 'z'"), "1");
}

// Get option for the connection's user through dbpp_getoption: the value,
// or "<code n>".
std::string get_option(SQLCA* ca, const char* option) {
    char value[256] = "";
    Sqlda out = sqlda(1);
    set_var(out.get(), 0, SQLDA_TEXT | SQLDA_NULLABLE, sizeof value, value);
    dbpp_getoption(ca, nullptr, "", option, out.get());
    if (ca->code != 0) return "<code " + std::to_string(ca->code) + ">";
    return value;
}

TEST_F(StandInData, SetOptionKeepsTheDatabasesRowsThatGetOptionReads) {
    Server server("data_options");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    // The script's header as the unload writes it.
    c.run("SET OPTION Statistics          = 3");
    c.run("SET OPTION Date_order          = 'YMD'");
    c.run("SET OPTION describe_java_format= 'binary'");
    c.run("SET OPTION PUBLIC.Preserve_source_format = 'OFF'");
    c.run("SET OPTION \"DBA\".\"Login_mode\" = 'Standard'");
    EXPECT_EQ(get_option(&c.ca, "Statistics"), "3");
    EXPECT_EQ(get_option(&c.ca, "date_order"), "YMD");
    // PUBLIC's row when the user has none.
    EXPECT_EQ(get_option(&c.ca, "Preserve_source_format"), "OFF");
    EXPECT_EQ(one(&c.ca, "select group_concat(user_name || '.' || \"option\" || '=' || setting, ' ') from"
                         " SYS.SYSOPTIONS where \"option\" in ('Date_order', 'Preserve_source_format', 'Login_mode')"),
              "DBA.Date_order=YMD PUBLIC.Preserve_source_format=OFF DBA.Login_mode=Standard");
    // Committed: another connection reads them; its temporary option comes first.
    ConnectedClient other(server);
    EXPECT_EQ(get_option(&other.ca, "Date_order"), "YMD");
    other.run("SET TEMPORARY OPTION Date_order = 'DMY'");
    EXPECT_EQ(get_option(&other.ca, "Date_order"), "DMY");
    // As a script runner sends it after a section's heading: the comment
    // lines go with the statement.
    other.run("-------------------------------------------------\n--   Create views\n"
              "-------------------------------------------------\n\nSET TEMPORARY OPTION Date_order = 'YDM'\n");
    EXPECT_EQ(get_option(&other.ca, "Date_order"), "YDM");
    other.run("-- two\nSET TEMPORARY OPTION Date_order = 'DMY';\n-- of them\nSET TEMPORARY OPTION Blocking = 'Off'");
    EXPECT_EQ(get_option(&other.ca, "Date_order"), "DMY");
    EXPECT_EQ(get_option(&other.ca, "Blocking"), "Off");
    EXPECT_EQ(get_option(&c.ca, "Date_order"), "YMD");
    c.run("SET OPTION Date_order = 'MDY'");
    EXPECT_EQ(get_option(&c.ca, "Date_order"), "MDY");
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSOPTIONS where \"option\" = 'Date_order'"), "1");
    // Section 23's resets: an empty value takes the row away.
    c.run("SET OPTION Statistics =");
    c.run("SET OPTION Date_order =\n");
    c.run("SET OPTION PUBLIC.Preserve_source_format=''");
    EXPECT_LT(get_option(&c.ca, "Date_order").find("<code -200>"), std::string::npos);
    EXPECT_EQ(one(&c.ca, "select count(*) from SYS.SYSOPTIONS where \"option\" in ('Statistics', 'Date_order',"
                         " 'Preserve_source_format')"),
              "0");
    EXPECT_EQ(c.code("SET OPTION nobody.Date_order = 'YMD'"), -140);
    EXPECT_EQ(c.code("SET OPTION = 1"), -131);
    EXPECT_EQ(c.code("SET OPTION x 1"), -131);
    EXPECT_EQ(c.code("SET OPTION x = 'open"), -131);
    EXPECT_EQ(server.count_log("set option user=DBA option=Date_order value=MDY"), 1);
}

TEST_F(StandInData, ASelectEndingInForUpdateRunsWithoutIt) {
    Server server("data_update");
    ASSERT_TRUE(server.started());
    ConnectedClient c(server);
    c.run("create table u (k INTEGER PRIMARY KEY, v VARCHAR(10))");
    c.run("insert into u values (1, 'a'), (2, 'b')");
    EXPECT_EQ(one(&c.ca, "SELECT \"v\" FROM \"DBA\".\"u\" ORDER BY \"k\" DESC FOR UPDATE"), "b");
    EXPECT_EQ(one(&c.ca, "select v from u where k = 1 for   update ;"), "a");
    EXPECT_EQ(one(&c.ca, "select 'FOR UPDATE'"), "FOR UPDATE");
    EXPECT_EQ(one(&c.ca, "select v from u where v = 'for update' -- for update"), "<code 100>");
    // Only at the end of a SELECT.
    EXPECT_EQ(c.code("update u set v = 'c' where k = 3 for update"), -131);
}

}  // namespace standin_data_test
