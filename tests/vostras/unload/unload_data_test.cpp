// Table data on real fenro9 servers: the statements that read a table's
// rows and load them back (golden texts for each option), the data file a
// client-side unload writes read back value by value, progress and row
// count reports, an extraction's conditions from article rows, column
// statistics, and the failures of a data file (not opened, not written).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outside/scriptrun/scriptrun_data.h"
#include "tests/support/test_util.h"
#include "tests/vostras/unload/unload_rig.h"
#include "utils/ut_alloc.h"
#include "utils/ut_message_ids.h"
#include "vostras/grow_buffer.h"
#include "vostras/unload/unload_data.h"
#include "vostras/unload/unload_sections.h"
#include "vostras/unload/unload_text.h"

namespace unload_test {
namespace {

// The status callback is a plain function with no pointer to the fixture, so what it receives
// lands in this one list shared by the tests. SetUp empties it; a test that unloads more than once
// must clear it between rounds.
std::vector<std::string>& statuses() {
    static std::vector<std::string> s;
    return s;
}
// A null text is a valid call, made when a table's progress ends. It is kept as "(null)" so that
// tests can check it came, and because a std::string cannot be built from a null pointer.
int record_status(const char* text) {
    statuses().push_back(text != nullptr ? text : "(null)");
    return 1;
}

// Reads in binary mode so that line ends and control bytes are compared as written. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads a stream that was just written: the flush and rewind are needed between writing and
// reading the same FILE. The position is left at the end.
std::string contents(FILE* f) {
    fflush(f);
    std::string out;
    rewind(f);
    char block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) out.append(block, n);
    return out;
}

// A data-file line cut into its fields by the script runner's reader: NULL
// as "(null)", binary as "0x" and upper-case digits, text unescaped.
bool read_line(const std::string& line, char escape, std::vector<std::string>* fields) {
    static const char digits[] = "0123456789ABCDEF";
    DataFileReader reader(line.data(), line.size(), escape);
    std::vector<DataField> read, more;
    // The line must hold exactly one record: the first call has to deliver it and the second has
    // to find nothing more. A line feed left bare inside a value, or a broken quote, therefore
    // makes the function return false.
    if (reader.next(&read) != 1 || reader.next(&more) != 0) return false;
    fields->clear();
    for (const DataField& f : read) {
        if (f.kind == DataFieldKind::null) {
            fields->push_back("(null)");
        } else if (f.kind == DataFieldKind::binary) {
            std::string hex = "0x";
            for (char c : f.bytes) {
                // The cast keeps the index in range where char is signed: byte 0xFF gives 15 and
                // 15, so "FF", while a negative char would index before the table.
                hex += digits[(unsigned char)c >> 4];
                hex += digits[(unsigned char)c & 15];
            }
            fields->push_back(hex);
        } else {
            fields->push_back(f.bytes);
        }
    }
    return true;
}

// Drives the unload's building blocks directly, without DBUnload. context_ points at parms_, so a
// test changes options, verbosity or the remote user between calls and the next call sees it. The
// order is start(), then sql() for the tables, then ready(), since the builders query the
// catalogue through context_.source.
class UnloadData : public UnloadTest {
protected:
    void SetUp() override {
        UnloadTest::SetUp();
        statuses().clear();
        parms_.version = VOSTRAS_INTERFACE_VERSION;
        parms_.error_callback = vostras_test::record_text;
        parms_.message_callback = vostras_test::record_text;
        parms_.status_callback = record_status;
        context_.parms = &parms_;
        context_.escapeChar = '\\';
        // Every section of the reload script gets a temporary file of its own, so that a test can
        // read one section without the others.
        for (auto& s : context_.sections) s.stream = tmpfile();
        dir_ = sandbox_.dir().file("data");
        mkdir(dir_.c_str(), 0700);
    }
    void TearDown() override {
        // tmpfile() may have returned null, and fclose() must not be given that.
        for (auto& s : context_.sections)
            if (s.stream != nullptr) fclose(s.stream);
        UnloadTest::TearDown();
    }
    // Joins the context to the connection that connect() leaves in c_. The argument concerns the
    // connection alone; the messages of the unload itself follow parms_.verbosity, which tests set
    // separately.
    void ready(int verbose = 0) {
        connect(verbose);
        context_.source = c_;
    }
    // Takes what was written since the last call: the stream is read, closed and replaced by an
    // empty one. That lets successive statements be compared whole, and lets a test discard
    // earlier output by calling it.
    std::string section(int s) {
        std::string out = contents(context_.sections[s].stream);
        fclose(context_.sections[s].stream);
        context_.sections[s].stream = tmpfile();
        return out;
    }
    // Looks up the id that also names the table's data file, "<id>.dat". The text is copied before
    // the cursor closes, and the close frees the kind for the next call. The table name goes into
    // the query unescaped, so it must hold no quote. EXPECT is used because ASSERT cannot stand in
    // a function that returns a value.
    std::string table_id(const std::string& table) {
        EXPECT_EQ(c_->openCursor(UNLOAD_CURSOR_DBVERSION,
                                 ("SELECT table_id FROM SYS.SYSTABLE WHERE table_name = '" + table + "'").c_str()),
                  1);
        EXPECT_EQ(c_->fetch(UNLOAD_CURSOR_DBVERSION), 1);
        std::string id = c_->columnText(UNLOAD_CURSOR_DBVERSION, 0);
        c_->closeCursor(UNLOAD_CURSOR_DBVERSION);
        return id;
    }
    // The literal must already be escaped, as DataFileLiteral leaves it. A null id asks for the
    // statement without a column list. The buffer is copied by its length and then released here,
    // as the caller owns it.
    std::string load_table(const char* owner, const char* table, const char* id, const char* literal) {
        GrowBuffer b{};
        BuildLoadTable(&context_, &b, owner, table, id, literal, "\ngo\n");
        std::string out(b.data, (size_t)b.length);
        b.release();
        return out;
    }
    // A null select gives UNLOAD TABLE for the named table; otherwise the given query is unloaded
    // and the owner and table do not appear in the text.
    std::string unload(const char* owner, const char* table, const char* literal, const char* select) {
        GrowBuffer b{};
        BuildUnload(&context_, &b, owner, table, literal, select);
        std::string out(b.data, (size_t)b.length);
        b.release();
        return out;
    }
    // Copies the text and frees it with ut_free, since BuildDataSelect hands it over to the
    // caller. When no column is found the text is empty and *columns is 0. An empty order gives no
    // ORDER BY.
    std::string select(const char* owner, const char* table, const std::string& id, const char* order,
                       int* columns, int for_update = 0) {
        char* text = BuildDataSelect(&context_, owner, table, id.c_str(), order, columns, for_update);
        std::string out = text;
        ut_free(text);
        return out;
    }

    UnloadParms parms_{};
    UnloadContext context_{};
    std::string dir_;
};

// The owner "o" is never created: it is only printed, while the column names are found by the
// table id. Names come out quoted, so the blank in "b q" survives.
TEST_F(UnloadData, LoadTableUnloadAndSelectTexts) {
    start();
    sql("CREATE TABLE t (a INT PRIMARY KEY, \"b q\" VARCHAR(10))");
    sql("CREATE TABLE cv_subscription (publication_name VARCHAR(10), x INT)");
    ready();
    const std::string id = table_id("t");
    const std::string head = "LOAD TABLE \"o\".\"t\" (\"a\", \"b q\" )\n\tFROM 'd/1.dat'\n";
    const std::string tail = "\tCHECK CONSTRAINTS OFF COMPUTES OFF\n\tSTRIP OFF DELIMITED BY ','\ngo\n";
    EXPECT_EQ(load_table("o", "t", id.c_str(), "d/1.dat"),
              head + "\tFORMAT 'ASCII' QUOTES ON\n\tORDER OFF ESCAPES ON\n" + tail);
    EXPECT_EQ(load_table("o", "t", nullptr, "d/1.dat"),
              "LOAD TABLE \"o\".\"t\" \n\tFROM 'd/1.dat'\n\tFORMAT 'ASCII' QUOTES ON\n\tORDER OFF ESCAPES ON\n" +
                  tail);
    EXPECT_EQ(unload("o", "t", "d/1.dat", nullptr),
              "UNLOAD TABLE \"o\".\"t\" TO 'd/1.dat' FORMAT 'ASCII' ORDER ON QUOTES ON ESCAPES ON DELIMITED BY ',' ");
    int columns = 0;
    EXPECT_EQ(select("o", "t", id, "\"a\"", &columns), "SELECT \"a\", \"b q\" FROM \"o\".\"t\" ORDER BY \"a\"");
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(select("o", "t", id, "\"a\"", &columns, 1),
              "SELECT \"a\", \"b q\" FROM \"o\".\"t\" ORDER BY \"a\" FOR UPDATE");
    EXPECT_EQ(select("o", "t", id, "", &columns), "SELECT \"a\", \"b q\" FROM \"o\".\"t\" ");
    // An id no table has gives no columns and an empty text, so a caller can tell that there is
    // nothing to unload.
    EXPECT_EQ(select("o", "t", "999999", "\"a\"", &columns), "");
    EXPECT_EQ(columns, 0);

    // Unordered, with a tilde for escape.
    parms_.options = DB_UNLOAD_UNORDERED;
    // The unordered option turns the two ORDER clauses opposite ways: UNLOAD goes from ON to OFF
    // and LOAD TABLE from OFF to ON, and the SELECT loses its ORDER BY. The escape clause appears
    // only for a character other than the backslash.
    context_.escapeChar = '~';
    EXPECT_EQ(load_table("o", "t", id.c_str(), "d/1.dat"),
              head + "\tFORMAT 'ASCII' QUOTES ON\n\tORDER ON ESCAPES ON\n\tESCAPE CHARACTER '~'\n" + tail);
    EXPECT_EQ(unload("o", "t", "d/1.dat", "SELECT 1"),
              "UNLOAD SELECT 1 TO 'd/1.dat' FORMAT 'ASCII' ORDER OFF QUOTES ON ESCAPES ON DELIMITED BY ',' "
              "\tESCAPE CHARACTER '~'\n");
    EXPECT_EQ(select("o", "t", id, "\"a\"", &columns), "SELECT \"a\", \"b q\" FROM \"o\".\"t\" ");
    parms_.options = 0;
    context_.escapeChar = '\\';

    // The synchronisation tables load with their defaults; the old
    // cv_subscription's publication_name is the new subscription_id.
    const std::string sub = table_id("cv_subscription");
    context_.oldCvSubscription = 1;
    // The owner is given in capitals and still matches: the column is renamed and DEFAULTS ON is
    // written.
    const std::string loaded = load_table("DBO", "cv_subscription", sub.c_str(), "f");
    EXPECT_NE(loaded.find("(\"subscription_id\", \"x\" )"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("\tDEFAULTS ON\n"), std::string::npos);
    // cv_user loads with its defaults under the owner u too, but cv_script does so only under dbo,
    // as the two checks after this one show.
    EXPECT_NE(load_table("u", "cv_user", nullptr, "f").find("DEFAULTS ON"), std::string::npos);
    EXPECT_NE(load_table("dbo", "cv_script", nullptr, "f").find("DEFAULTS ON"), std::string::npos);
    EXPECT_EQ(load_table("u", "cv_script", nullptr, "f").find("DEFAULTS ON"), std::string::npos);
    context_.oldCvSubscription = 0;
    EXPECT_NE(load_table("dbo", "cv_subscription", sub.c_str(), "f").find("(\"publication_name\", \"x\" )"),
              std::string::npos);

    // A long SELECT and a path of 4095 bytes still fit.
    const std::string long_select = "SELECT " + std::string(5000, 'x');
    const std::string long_path(4095, 'p');
    // The SELECT has 5,007 bytes and the path 4,095, so the statement passes 9,100 bytes and the
    // buffer has to grow while it is built.
    const std::string text = unload("o", "t", long_path.c_str(), long_select.c_str());
    EXPECT_NE(text.find(long_select + " TO '" + long_path + "'"), std::string::npos);
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

TEST_F(UnloadData, FileLiteralsAndReloadStatements) {
    char literal[kUnloadPathSize];
    // Both the quote and the backslash are doubled, because the result stands inside a quoted SQL
    // string.
    EXPECT_EQ(DataFileLiteral("/d/it's\\x/", literal, sizeof literal), 1);
    EXPECT_STREQ(literal, "/d/it''s\\\\x/");
    EXPECT_EQ(DataFileLiteral(std::string(4096, 'a').c_str(), literal, sizeof literal), 0);
    // The limit applies to the escaped length: 2,048 quotes become 4,096 bytes and no longer fit,
    // just as 4,096 plain letters do not.
    EXPECT_EQ(DataFileLiteral(std::string(2048, '\'').c_str(), literal, sizeof literal), 0);

    start();
    ready();
    parms_.verbosity = 1;
    char path[kUnloadPathSize];
    const std::string dir = "/data/it's";
    // Two forms of the same path come back: the literal, escaped for the statement, and the plain
    // path for opening the file. The messages checked below show the plain one. The argument after
    // the id chooses between message 5444 (0) and 5445 (1).
    ASSERT_EQ(WriteReloadStatement(&context_, dir.c_str(), "o", "t\"x", "12", 0, literal, sizeof literal, path,
                                   sizeof path),
              1);
    EXPECT_STREQ(path, "/data/it's/12.dat");
    EXPECT_EQ(section(UNLOAD_SECTION_DATA),
              "INPUT INTO \"o\".\"t\"\"x\"\n\tFROM '/data/it''s/12.dat'\n\tFORMAT ASCII\n\tBY ORDER\ngo\n");
    context_.escapeChar = '~';
    ASSERT_EQ(WriteReloadStatement(&context_, "/d", "o", "t", "12", 1, literal, sizeof literal, path, sizeof path),
              1);
    EXPECT_EQ(section(UNLOAD_SECTION_DATA),
              "INPUT INTO \"o\".\"t\"\n\tFROM '/d/12.dat'\n\tFORMAT ASCII\n\tESCAPE CHARACTER '~'\n\tBY ORDER\ngo\n");
    EXPECT_EQ(reports(), (std::vector<std::string>{id_text(5444, {"o", "t\"x", "/data/it's/12.dat"}),
                                                   id_text(5445, {"o", "t", "/d/12.dat"})}));
    // Server-side reload: LOAD TABLE.
    parms_.options = DB_UNLOAD_RELOAD_OPTIONS_VALID;
    parms_.reload_options = DB_RELOAD_SERVER_SIDE;
    parms_.verbosity = 0;
    ASSERT_EQ(WriteReloadStatement(&context_, "/d", "o", "t", "12", 0, literal, sizeof literal, path, sizeof path),
              1);
    // Nothing is listed for the id 12, and the statement is still written, with an empty column
    // list. Only the beginning is compared.
    EXPECT_EQ(section(UNLOAD_SECTION_DATA).rfind("LOAD TABLE \"o\".\"t\" ( )\n\tFROM '/d/12.dat'", 0), 0u);
    // A directory too long for the path fails the run, with a report.
    EXPECT_EQ(WriteReloadStatement(&context_, std::string(5000, 'd').c_str(), "o", "t", "12", 0, literal,
                                   sizeof literal, path, sizeof path),
              0);
    EXPECT_EQ(context_.status, TOOL_FAILED);
    // The failed call leaves no part of a statement in the script, so the script never names a
    // file whose path could not be built.
    EXPECT_EQ(section(UNLOAD_SECTION_DATA), "");
    ASSERT_EQ(reports().size(), 1u);
}

// Values of many forms through the client-side unload, read back from the
// data file and compared with what the server gives for each.
TEST_F(UnloadData, ClientSideRowsReadBack) {
    // The option makes the open report an estimate of 250 rows. The table really gets 260, so the
    // progress below is seen to be counted against the estimate and not against the true count.
    start("", {"-zr-reply", "open.value=2:250"});
    sql("CREATE TABLE v (k INT PRIMARY KEY, t LONG VARCHAR, b LONG BINARY, n NUMERIC(10,3), d DATE, f DOUBLE)");
    std::string controls;
    // Bytes 1 to 31, line feed included. The file is cut at line feeds further down, so this value
    // also proves that they are written as escapes.
    for (int c = 1; c < 0x20; ++c) controls += (char)c;
    // The index of a text fixes its row: key i + 1 and i extra bytes in the binary column. The
    // last text has 1,048,578 bytes and ends in a quote and a backslash, so a lost tail or a
    // missed escape at the very end shows.
    std::vector<std::string> texts = {"", "it's", "back\\slash", "~tilde", controls, std::string(32760, 'x'),
                                      std::string(32761, 'y'), std::string(1 << 20, 'z') + "'\\"};
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string quoted;
        // Writes the text as a SQL literal. The server reads backslash escapes there, so quotes
        // and backslashes are doubled and a control byte becomes its hex form: a line feed is sent
        // as \x0A.
        for (char c : texts[i]) {
            if (c == '\'') quoted += "''";
            else if (c == '\\') quoted += "\\\\";
            else if ((unsigned char)c < 0x20) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", (unsigned char)c);
                quoted += hex;
            } else quoted += c;
        }
        // Each row's binary value is one byte longer than the one before, two hex digits at a
        // time: i = 3 gives x'00FFAAAAAA', five bytes.
        sql("INSERT INTO v VALUES (" + std::to_string(i + 1) + ", '" + quoted + "', x'00FF" +
            std::string(i * 2, 'A') + "', 12.5, '2024-02-29', 1.25)");
    }
    sql("INSERT INTO v VALUES (100, NULL, NULL, NULL, NULL, NULL)");
    // A double that needs all 17 digits to read back as itself.
    sql("INSERT INTO v VALUES (101, 'x', x'', -1, '1999-12-31', 0.30000000000000004)");
    {
        esqltest::ConnectedClient client(server());
        // Keys 200 to 449 sort after 100 and 101, so the rows checked one by one stay at the front
        // of the file. The commit matters because the unload reads them on another connection.
        for (int i = 200; i < 450; ++i) client.run("INSERT INTO v VALUES (" + std::to_string(i) + ", 'r', NULL, 1, NULL, 2)");
        dbpp_commit(&client.ca, 0);
    }
    // Both rounds write the same file name, and the line count must be right each time, so the
    // second unload has to replace the file and not add to it. The texts hold both escape
    // characters, so each round has one that needs escaping.
    for (char escape : {'\\', '~'}) {
        SCOPED_TRACE(escape);
        context_.escapeChar = escape;
        parms_.verbosity = 1;
        ready(0);
        const std::string id = table_id("v");
        UnloadTableRows(&context_, dir_.c_str(), "DBA", "v", id.c_str(), "\"k\"", nullptr);
        EXPECT_EQ(context_.status, TOOL_OK);
        const std::string data = read_file(dir_ + "/" + id + ".dat");
        std::vector<std::string> lines;
        std::stringstream in(data);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // 8 texts, the NULL row, the row 101 and 250 short rows make 260 lines.
        ASSERT_EQ(lines.size(), texts.size() + 2 + 250);
        std::vector<std::string> fields;
        for (size_t i = 0; i < texts.size(); ++i) {
            ASSERT_TRUE(read_line(lines[i], escape, &fields)) << i;
            ASSERT_EQ(fields.size(), 6u);
            EXPECT_EQ(fields[0], std::to_string(i + 1));
            // Compared inside EXPECT_TRUE so that a mismatch does not print values of up to a
            // megabyte; the row index is shown instead.
            EXPECT_TRUE(fields[1] == texts[i]) << i;
            EXPECT_EQ(fields[2], "0x00FF" + std::string(i * 2, 'A'));
            // At the column's scale.
            EXPECT_EQ(fields[3], "12.500");
            EXPECT_EQ(fields[4].substr(0, 10), "2024-02-29");
            EXPECT_EQ(fields[5], "1.25");
        }
        // A NULL is nothing at all between its commas, whereas an empty value is written as '', as
        // the empty binary in row 101 shows. A reader depends on that difference.
        EXPECT_EQ(lines[texts.size()], "'100',,,,,");
        ASSERT_TRUE(read_line(lines[texts.size() + 1], escape, &fields));
        EXPECT_EQ(lines[texts.size() + 1].substr(0, 13), "'101','x','',");
        ASSERT_EQ(fields.size(), 6u);
        EXPECT_EQ(fields[3], "-1.000");
        // Compared as a number, since the text of a double may take several forms. It has to
        // convert back to exactly the same value.
        EXPECT_EQ(strtod(fields[5].c_str(), nullptr), 0.30000000000000004) << fields[5];
        // Progress every 100 rows against the open's estimate, then the end.
        ASSERT_EQ(statuses().size(), 3u);
        // 100 of 250 rows is 40 per cent and 200 is 80. The next step would be row 300, which 260
        // rows never reach, so the null that ends the progress follows directly.
        EXPECT_EQ(statuses()[0], id_text(5446, {"v", "100", "250", "40"}));
        EXPECT_EQ(statuses()[1], id_text(5446, {"v", "200", "250", "80"}));
        EXPECT_EQ(statuses()[2], "(null)");
        std::vector<std::string> got = reports();
        ASSERT_EQ(got.size(), 2u);
        // The first message belongs to the reload statement; the second gives the number of rows
        // written, here 260.
        EXPECT_EQ(got[1], id_text(5550, {std::to_string(lines.size())}));
        const std::string statement = section(UNLOAD_SECTION_DATA);
        EXPECT_NE(statement.find("INPUT INTO \"DBA\".\"v\""), std::string::npos);
        EXPECT_EQ(statement.find("ESCAPE CHARACTER") != std::string::npos, escape == '~');
        // Each round starts with no statuses and a new connection. The pointer is cleared after
        // the destroy so that nothing later uses a dead connection.
        statuses().clear();
        UnloadConnection::destroy(c_);
        c_ = nullptr;
    }
}

TEST_F(UnloadData, ProgressWithoutAnEstimate) {
    // The open reports an estimate of 0. No percentage can be worked out from that, so another
    // message is expected, with the table and the count alone.
    start("", {"-zr-reply", "open.value=2:0"});
    sql("CREATE TABLE w (k INT PRIMARY KEY)");
    {
        esqltest::ConnectedClient client(server());
        for (int i = 0; i < 100; ++i) client.run("INSERT INTO w VALUES (" + std::to_string(i) + ")");
        dbpp_commit(&client.ca, 0);
    }
    parms_.verbosity = 2;
    ready();
    const std::string id = table_id("w");
    UnloadTableRows(&context_, dir_.c_str(), "DBA", "w", id.c_str(), "", nullptr);
    EXPECT_EQ(statuses(), (std::vector<std::string>{id_text(5561, {"w", "100"}), "(null)"}));
    // Keys 0 to 9 take four bytes each, as in '7' with its quotes and line feed, and keys 10 to 99
    // take five: 40 + 450 = 490.
    EXPECT_EQ(read_file(dir_ + "/" + id + ".dat").size(), 10u * 4 + 90u * 5);
}

TEST_F(UnloadData, DataFilesThatFail) {
    start();
    sql("CREATE TABLE w (k INT PRIMARY KEY)");
    sql("INSERT INTO w VALUES (1)");
    sql("CREATE TABLE x (k INT PRIMARY KEY)");
    sql("INSERT INTO x VALUES (2)");
    ready();
    // Not opened: reported, the run fails, the next table still goes.
    UnloadTableRows(&context_, (dir_ + "/missing").c_str(), "DBA", "w", table_id("w").c_str(), "", nullptr);
    // The failure stays in the status while the next table is unloaded, so one bad file does not
    // cost the data of the others.
    EXPECT_EQ(context_.status, TOOL_FAILED);
    std::vector<std::string> got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("ID 5382:", 0), 0u) << got[0];
    const std::string x = table_id("x");
    UnloadTableRows(&context_, dir_.c_str(), "DBA", "x", x.c_str(), "", nullptr);
    EXPECT_EQ(read_file(dir_ + "/" + x + ".dat"), "'2'\n");
    // A full device: the write fails, reported, the run fails.
    if (access("/dev/full", W_OK) == 0) {
        // The status still holds the first failure. Without this reset the check after the write
        // would pass whatever happened.
        context_.status = TOOL_OK;
        const std::string full = sandbox_.dir().file("full");
        mkdir(full.c_str(), 0700);
        // The link carries the name the data file will have, so the open succeeds and it is the
        // writing that fails with a full device.
        ASSERT_EQ(symlink("/dev/full", (full + "/" + x + ".dat").c_str()), 0);
        UnloadTableRows(&context_, full.c_str(), "DBA", "x", x.c_str(), "", nullptr);
        EXPECT_EQ(context_.status, TOOL_FAILED);
        got = reports();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].rfind("ID 5565:", 0), 0u) << got[0];
    }
    // No data: nothing at all.
    parms_.unload_type = DB_UNLOAD_NO_DATA;
    (void)section(UNLOAD_SECTION_DATA);
    // The section was emptied just before, because the earlier tables left their reload statements
    // in it. What is read below can only come from these two calls.
    UnloadTableData(&context_, dir_.c_str(), nullptr, "DBA", "x", x.c_str(), "", nullptr);
    WriteTableStatistics(&context_, "DBA", "x", x.c_str());
    EXPECT_EQ(section(UNLOAD_SECTION_DATA), "");
    EXPECT_EQ(section(UNLOAD_SECTION_STATISTICS), "");
}

TEST_F(UnloadData, ExtractionConditionsFromArticles) {
    // The article rows as the catalogue would give them: where_expr,
    // subscribe_by_expr, subscribe_by, query.
    const std::string answers =
        "match SELECT where_expr, subscribe_by_expr, subscribe_by, query *user_name = 'rem''1' \n"
        "rows=SELECT 'a > 1', NULL, NULL, 'N' UNION ALL SELECT NULL, '''x''', 'col', 'N' UNION ALL "
        "SELECT 'b = 2', 'lst', 'c''q', 'y'\n"
        "match SELECT where_expr, subscribe_by_expr, subscribe_by, query *user_name = 'all' \n"
        "rows=SELECT 'a > 1', NULL, NULL, 'N' UNION ALL SELECT NULL, NULL, '', 'N'\n"
        "match SELECT column_name FROM #extract_columns WHERE table_id = *\n"
        "rows=SELECT 'k' UNION ALL SELECT 'v'\n";
    // Statements that match a pattern get the rows written above, and the rest reach the server,
    // which is why the table can still be created and its id looked up. The user name in the
    // pattern tells the two sets of articles apart.
    start(answers);
    sql("CREATE TABLE e (k INT PRIMARY KEY, v INT, w INT)");
    ready();
    const std::string id = table_id("e");
    parms_.options = DB_UNLOAD_EXTRACT;
    context_.hasArticleQuery = 1;
    // The quote must be doubled in the article query, otherwise the pattern with 'rem''1' does not
    // match.
    parms_.remote_user_name = "rem'1";
    int columns = 0;
    // Each article gives one bracketed group, and groups are joined with OR. The first has only
    // its where_expr; the second compares the subscription value with its expression; the third
    // joins its condition with AND to an IN, as its query column is 'y'. Column w is missing
    // because the extracted columns are only k and v.
    EXPECT_EQ(select("o", "e", id, "\"k\"", &columns),
              "SELECT \"k\", \"v\" FROM \"o\".\"e\" WHERE ((a > 1)) OR (( 'col' = 'x' )) "
              "OR ((b = 2) AND ( 'c''q' IN lst )) ORDER BY \"k\"");
    EXPECT_EQ(columns, 2);
    parms_.remote_user_name = "all";
    // The second article has no condition of its own, so it takes every row. Joined with OR it
    // makes the first article's condition pointless, and the whole WHERE is dropped.
    EXPECT_EQ(select("o", "e", id, "\"k\"", &columns), "SELECT \"k\", \"v\" FROM \"o\".\"e\" ORDER BY \"k\"");
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// An extraction's SELECT shown at verbosity 2 is the text itself, not a
// message format: the per cents of its conditions stay as they are, for
// the client-side and the server-side unload alike.
TEST_F(UnloadData, ExtractionSelectShownAsItIs) {
    const std::string answers =
        "match SELECT where_expr, subscribe_by_expr, subscribe_by, *\n"
        "rows=SELECT 'v <> ''%1!s! %2 100%''', NULL, NULL, 'N'\n"
        "match SELECT column_name FROM #extract_columns WHERE table_id = *\n"
        "rows=SELECT 'k' UNION ALL SELECT 'v'\n"
        "match UNLOAD *\nok\n";
    start(answers);
    sql("CREATE TABLE e (k INT PRIMARY KEY, v VARCHAR(10))");
    sql("INSERT INTO e VALUES (1, 'a')");
    ready();
    const std::string id = table_id("e");
    parms_.remote_user_name = "rem";
    parms_.verbosity = 2;
    int columns = 0;
    parms_.options = DB_UNLOAD_EXTRACT;
    // The local variable has the same name as the member function and hides it from here on, hence
    // this->.
    const std::string select = this->select("DBA", "e", id, "\"k\"", &columns);
    EXPECT_NE(select.find("WHERE ((v <> '%1!s! %2 100%'))"), std::string::npos) << select;
    for (uint8_t side : {uint8_t{0}, uint8_t{DB_UNLOAD_SERVER_SIDE}}) {
        SCOPED_TRACE(side);
        parms_.options = static_cast<uint8_t>(DB_UNLOAD_EXTRACT | side);
        EXPECT_EQ(trapped([&] {
                      UnloadTableData(&context_, dir_.c_str(), nullptr, "DBA", "e", id.c_str(), "\"k\"", nullptr);
                  }),
                  0);
        EXPECT_EQ(context_.status, TOOL_OK);
        const std::vector<std::string> shown = reports();
        // Exactly one message must equal the whole SELECT. The connection was opened without echo,
        // so the one counted comes from the unload's own verbosity.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), select), 1) << ::testing::PrintToString(shown);
    }
}

// A server-side extraction of a table none of whose columns is extracted
// makes no data file, so it writes no statement to reload one, and sends
// no UNLOAD.
TEST_F(UnloadData, ServerSideExtractionWithoutColumns) {
    // The query for the extracted columns is answered with no rows. An UNLOAD would be answered
    // with ok if it were sent, so only the statement log can show that none was.
    start("match SELECT column_name FROM #extract_columns WHERE table_id = *\nrows=SELECT 'k' WHERE 0\n"
          "match UNLOAD *\nok\n");
    sql("CREATE TABLE e (k INT PRIMARY KEY)");
    ready();
    const std::string id = table_id("e");
    parms_.options = DB_UNLOAD_EXTRACT | DB_UNLOAD_SERVER_SIDE;
    parms_.remote_user_name = "rem";
    EXPECT_EQ(trapped([&] {
                  UnloadTableData(&context_, dir_.c_str(), nullptr, "DBA", "e", id.c_str(), "\"k\"", nullptr);
              }),
              0);
    EXPECT_EQ(context_.status, TOOL_OK);
    EXPECT_EQ(section(UNLOAD_SECTION_DATA), "");
    EXPECT_EQ(log_lines("statement text=UNLOAD"), std::vector<std::string>{});
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

// The connections echo their statements when the block's echo bit asks,
// whatever the verbosity; a progress verbosity alone echoes none.
TEST_F(UnloadData, StatementEchoFollowsTheEchoBit) {
    start();
    sql("CREATE TABLE ka (k INT PRIMARY KEY, v VARCHAR(10))");
    sql("INSERT INTO ka VALUES (1, 'one')");
    const std::string dba = server().dba();
    struct Case {
        uint8_t verbosity, extract_options;
        bool echoed;
    };
    int n = 0;
    for (const Case& c : {Case{1, 0, false}, Case{2, 0, false}, Case{0, DB_EXTRACT_ECHO_STATEMENTS, true}}) {
        SCOPED_TRACE(n);
        const std::string script = sandbox_.dir().file("echo" + std::to_string(++n) + ".sql");
        UnloadParms block = unload_block(dba, script, dir_);
        block.verbosity = c.verbosity;
        block.extract_options = c.extract_options;
        ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
        const std::vector<std::string> shown = reports();
        // An echoed statement is recognised by its first word, in either case. The unload's
        // catalogue queries are counted with a lower bound, as their exact number is not what is
        // tested; without the echo bit there must be none.
        const auto statements = std::count_if(shown.begin(), shown.end(), [](const std::string& t) {
            return t.rfind("SELECT ", 0) == 0 || t.rfind("select ", 0) == 0;
        });
        if (c.echoed)
            EXPECT_GE(statements, 20) << ::testing::PrintToString(shown);
        else
            EXPECT_EQ(statements, 0) << ::testing::PrintToString(shown);
    }
}

TEST_F(UnloadData, StatisticsWrappedByDomain) {
    const std::string answers =
        "match SELECT C.column_name, format_id, density*\n"
        "rows=SELECT NULL, 1, 0.5, 20, 3, x'01', x'FF', 9 UNION ALL SELECT 'name', 1, 0.5, 20, 3, x'0102', x'FF', 9 "
        "UNION ALL SELECT 'num', 2, 0.25, 10, 2, x'', x'00', 2 UNION ALL SELECT 'nul', 2, NULL, 10, 2, x'', x'00', 2\n"
        "match select db_property*\n"
        "rows=SELECT 'x'\n";
    // Four columns are answered: one without a name, "name", "num", and "nul" without a density.
    // The eighth value of each row, 9 or 2, does not appear in the statements expected below.
    start(answers);
    sql("CREATE TABLE s (name VARCHAR(10), num INT)");
    ready();
    // The id 42 need not exist: the query is answered by its opening words alone.
    WriteTableStatistics(&context_, "o", "s", "42");
    const std::string text = section(UNLOAD_SECTION_STATISTICS);
    EXPECT_NE(text.find("if ( (select db_property( 'collation') ) = '"), std::string::npos) << text;
    // Binary values are written as 0x and their digits, so x'0102' becomes 0x0102 and an empty one
    // is a bare 0x. The checks around this one want both a collation and a page size condition in
    // the script.
    EXPECT_NE(text.find("LOAD STATISTICS \"o\".\"s\".\"name\"\n\t1, 0.5, 20, 3,\n\t0x0102, \n\t0xFF\nend if\ngo\n\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" then \n\tLOAD STATISTICS \"o\".\"s\".\"num\"\n\t2, 0.25, 10, 2,\n\t0x, \n\t0x00\nend if"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("if ( select db_property( 'PageSize' ) ) >= "), std::string::npos);
    // Rows short of a value (a NULL name, a NULL density) write nothing.
    EXPECT_EQ(text.find("LOAD STATISTICS"), text.find("LOAD STATISTICS \"o\".\"s\".\"name\"")) << text;
    // The check above finds the first LOAD STATISTICS at "name", so the nameless row wrote nothing
    // before it. This one shows the same for the row without a density.
    EXPECT_EQ(text.find("\"nul\""), std::string::npos) << text;
    EXPECT_EQ(reports(), std::vector<std::string>{});
}


// A whole data-only DBUnload: each user table's rows in its data file in
// key order, and the statement that reads it back in the script.
TEST_F(UnloadData, WholeUnloadWritesDataFilesAndStatements) {
    start();
    sql("CREATE TABLE ka (k INT PRIMARY KEY, v VARCHAR(10))");
    // Key 2 is inserted before key 1, so the file's order shows the sorting by key and not the
    // order of insertion.
    sql("INSERT INTO ka VALUES (2, 'two''s')");
    sql("INSERT INTO ka VALUES (1, NULL)");
    sql("CREATE TABLE kb (x INT, y VARCHAR(5))");
    sql("INSERT INTO kb VALUES (5, 'a\\b')");
    ready();
    const std::string a = table_id("ka"), b = table_id("kb");
    // The connection served only to learn the ids that name the files. DBUnload opens its own from
    // the connection string.
    UnloadConnection::destroy(c_);
    c_ = nullptr;
    // The block keeps bare pointers into these strings, so they are named variables that live
    // until DBUnload returns.
    const std::string dba = server().dba();
    const std::string script = sandbox_.dir().file("reload.sql");
    UnloadParms block{};
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.connection_string = dba.c_str();
    block.error_callback = vostras_test::record_text;
    block.message_callback = vostras_test::record_text;
    block.reload_file_name = script.c_str();
    block.data_directory = dir_.c_str();
    block.unload_type = DB_UNLOAD_DATA_ONLY;
    block.options = DB_UNLOAD_NO_CONFIRM;
    ASSERT_EQ(DBUnload(&block), TOOL_OK) << ::testing::PrintToString(reports());
    // The NULL in the last column leaves the line ending in a comma.
    EXPECT_EQ(read_file(dir_ + "/" + a + ".dat"), "'1',\n'2','two''s'\n");
    EXPECT_EQ(read_file(dir_ + "/" + b + ".dat"), "'5','a\\\\b'\n");
    const std::string text = read_file(script);
    EXPECT_NE(text.find("INPUT INTO \"DBA\".\"ka\"\n\tFROM '" + dir_ + "/" + a + ".dat'\n\tFORMAT ASCII\n\tBY ORDER\ngo\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("INPUT INTO \"DBA\".\"kb\""), std::string::npos);
}


// A server-side unload: the reload statement names the server's directory
// and the server is sent UNLOAD with the file's literal.
TEST_F(UnloadData, ServerSideUnloadSendsItsStatement) {
    start("match UNLOAD *\nok\n");
    sql("CREATE TABLE t (k INT PRIMARY KEY)");
    ready();
    const std::string id = table_id("t");
    parms_.options = DB_UNLOAD_SERVER_SIDE | DB_UNLOAD_UNORDERED;
    context_.escapeChar = '~';
    EXPECT_EQ(trapped([&] {
                  // The statement must name the server's directory, not dir_. Its quote has to be
                  // doubled both in the reload script and in the UNLOAD that is sent.
                  UnloadTableData(&context_, dir_.c_str(), "/srv/d'x", "DBA", "t", id.c_str(), "\"k\"", nullptr);
              }),
              0);
    EXPECT_EQ(context_.status, TOOL_OK);
    EXPECT_EQ(section(UNLOAD_SECTION_DATA), "INPUT INTO \"DBA\".\"t\"\n\tFROM '/srv/d''x/" + id +
                                                ".dat'\n\tFORMAT ASCII\n\tESCAPE CHARACTER '~'\n\tBY ORDER\ngo\n");
    // The item log writes blanks, tabs and line feeds as %20, %09 and %0A.
    std::string logged;
    // Builds the log's form of the expected statement character by character, so that the whole
    // text is compared. ORDER OFF comes from the unordered option and the last clause from the
    // tilde.
    for (char c : "UNLOAD TABLE \"DBA\".\"t\" TO '/srv/d''x/" + id +
                      ".dat' FORMAT 'ASCII' ORDER OFF QUOTES ON ESCAPES ON DELIMITED BY ',' \tESCAPE CHARACTER '~'\n")
        logged += c == ' ' ? std::string("%20") : c == '\t' ? std::string("%09") : c == '\n' ? std::string("%0A")
                                                                                              : std::string(1, c);
    EXPECT_EQ(log_lines("statement text=" + logged).size(), 1u) << ::testing::PrintToString(log_lines("UNLOAD"));
    EXPECT_EQ(reports(), std::vector<std::string>{});
}

}  // namespace
}  // namespace unload_test
