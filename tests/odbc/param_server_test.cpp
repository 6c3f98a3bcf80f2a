// Parameter values against the real stand-in server: values converted into
// the parameter set of a prepared INSERT, executed through the request layer
// over loopback and read back from the database file with the sqlite3
// command; values put in pieces; long values through long-data variables
// (with the item log showing the variable statements); the test translation
// library over texts and pieces; and every allocation of a conversion and
// of a piece failing in turn.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cmdseq/cs_bindset.h"
#include "cmdseq/cs_values.h"
#include "odbc/odbc_bindset.h"
#include "odbc/odbc_desc.h"
#include "odbc/odbc_long_var.h"
#include "odbc/odbc_param_convert.h"
#include "odbc/odbc_stmt.h"
#include "odbc/odbc_stmt_attr.h"
#include "tests/cmdseq/fail_at.h"
#include "tests/odbc/param_fixture.h"

namespace {

// A statement text as the item log writes it.
std::string logged(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "statement text=";
    for (unsigned char c : text) {
        // Visible ASCII except '%' stays, and other bytes turn into '%' and two hex digits: a
        // blank becomes %20, while a double quote is copied as it is. Expected texts must go
        // through here before they are searched in the log.
        if (c > ' ' && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string hex_upper(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned loop variable matters: where plain char is signed, a byte such as 0xFF would
    // shift to a negative index into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A test binds its parameters, stages them into a parameter set and then sends that set. stage()
// and execute() serve rows of one parameter set; tests with data at execution or long-data
// variables call the underlying steps themselves.
class ParamServer : public odbc_test::ParamEnv {
protected:
    // A failed ASSERT leaves this helper but not the test that called it, so later statements
    // still run and may fail as a consequence. Codes above zero pass.
    void run(const std::string& sql) {
        ASSERT_GE(odbc_req_run_text(dbc, nullptr, sql.c_str(), SQL_NTS), 0) << sql << describe(dbc);
    }
    void prepare(const std::string& sql) {
        ASSERT_EQ(odbc_req_prepare(stmt, sql.c_str(), SQL_NTS, false, nullptr, nullptr), 0) << describe(dbc);
    }
    // The length pointer serves as octet length and indicator.
    odbc_desc_record* bind(int n, SQLSMALLINT c_type, SQLSMALLINT sql_type, void* data, SQLLEN buffer,
                           SQLLEN* length) {
        return ParamEnv::bind(n, c_type, sql_type, data, buffer, length, length);
    }
    // Sets the data-at-execution position back to the first parameter and clears the flags of the
    // last execution. Without it a second row would go on where the previous one stopped.
    void restage() {
        reset_dae();
        stmt->exec_flags = 0;
    }
    // Builds a new set for one row and hands the staging result back unjudged, since callers also
    // expect ODBC_PARAM_AT_EXEC or ODBC_PARAM_FAILED. The check inside is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    int stage() {
        odbc_free_param_sets(stmt);
        EXPECT_EQ(odbc_build_param_bind_set(stmt, 1), 1) << describe(stmt);
        restage();
        return odbc_stage_values(stmt, false, 0, 0);
    }
    // The row sent and committed.
    void execute() {
        // Exactly one row must be affected. The commit has to come before any stored() check,
        // which reads the database file from outside this connection.
        uint32_t affected = 0;
        const int32_t code = odbc_req_execute(stmt, 1, &affected);
        char message[512] = "";
        if (code < 0) odbc_client_message_text(dbc, message, sizeof message);
        ASSERT_GE(code, 0) << message;
        EXPECT_EQ(affected, 1u);
        ASSERT_EQ(odbc_req_commit(dbc), 0) << describe(dbc);
    }
};

// Each form the driver sends, inserted and read back from the file.
TEST_F(ParamServer, EveryFormStoredAsSent) {
    run("CREATE TABLE p(ts TIMESTAMP, d DATE, n DECIMAL(5,2), g UNIQUEIDENTIFIER, t VARCHAR(20), b BINARY(3), "
        "h LONG BINARY)");
    prepare("INSERT INTO p VALUES(?, ?, ?, ?, ?, ?, ?)");
    char ts[] = "{ts '2024-02-29 13:45:00'}";
    SQL_DATE_STRUCT d{2024, 2, 29};
    SQL_NUMERIC_STRUCT n{};
    n.precision = 5;
    n.scale = 2;
    n.sign = 1;
    // The value is little-endian: 0x39 + 0x30 * 256 = 12345, which scale 2 makes 123.45.
    n.val[0] = 0x39;
    n.val[1] = 0x30;
    char g[] = "12345678-9ABC-def0-0123-456789abcdef";
    char t[] = "plain text";
    unsigned char b[] = {0x00, 0x7F, 0xFF};
    char h[] = "DEADbeef";
    // 6 and 19 are the sizes of the date and numeric structures; the texts rely on their
    // terminators.
    SQLLEN lengths[7] = {SQL_NTS, 6, 19, SQL_NTS, SQL_NTS, 3, SQL_NTS};
    bind(1, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, ts, sizeof ts, &lengths[0]);
    bind(2, SQL_C_TYPE_DATE, SQL_TYPE_DATE, &d, 6, &lengths[1]);
    bind(3, SQL_C_NUMERIC, SQL_DECIMAL, &n, 19, &lengths[2]);
    bind(4, SQL_C_CHAR, SQL_GUID, g, sizeof g, &lengths[3]);
    // The buffer length of 0 here, and of 1 for parameter 7, is shorter than the value. Both
    // values are still expected whole, so for these inputs the length pointer decides and not the
    // buffer length.
    bind(5, SQL_C_CHAR, SQL_VARCHAR, t, 0, &lengths[4]);
    bind(6, SQL_C_BINARY, SQL_BINARY, b, 3, &lengths[5]);
    bind(7, SQL_C_CHAR, SQL_LONGVARBINARY, h, 1, &lengths[6]);
    ASSERT_EQ(stage(), ODBC_PARAM_OK) << describe(stmt);
    // The escape went as a timestamp text of subtype 3, its content only.
    const auto* e1 = odbc_bind_slot_entry(stmt->parameters, 1, 0);
    EXPECT_EQ(e1->type, CS_HOST_STRING);
    EXPECT_EQ(e1->qualifier, 3);
    const auto* e3 = odbc_bind_slot_entry(stmt->parameters, 3, 0);
    // Packed decimal: the digits 1 2 3 4 5 take one nibble each and the sign nibble C closes the
    // last byte, giving 12 34 5C.
    EXPECT_EQ(std::string(static_cast<const char*>(e3->row(0)->data), e3->length), "\x12\x34\x5C");
    EXPECT_EQ(e3->precision, 5);
    EXPECT_EQ(e3->scale, 2);
    execute();
    // The GUID is expected as 16 bytes in the order of its text, with no group swapped, and the
    // eight hex digits of h as four bytes.
    EXPECT_EQ(stored("SELECT ts, d, n, typeof(n), hex(g), length(g), t, hex(b), hex(h) FROM p"),
              "2024-02-29 13:45:00|2024-02-29|123.45|real|123456789ABCDEF00123456789ABCDEF|16|plain "
              "text|007FFF|DEADBEEF");
    // The text reaches the server once, with the prepare; executing does not send it again. The
    // searched part ends at INSERT because the log writes the following blank as %20.
    EXPECT_EQ(log_count("statement text=INSERT"), 1u);
}

// Pieces of 1, 7 and 4096 bytes: character, binary and hexadecimal values
// reassemble exactly, hexadecimal digits split anywhere between pieces.
TEST_F(ParamServer, PiecesReassemble) {
    run("CREATE TABLE q(t LONG VARCHAR, b LONG BINARY, h LONG BINARY, i INTEGER)");
    prepare("INSERT INTO q VALUES(?, ?, ?, ?)");
    // A fixed seed gives the same data on every run, so a failing offset can be reproduced.
    std::mt19937 random(7);
    std::string text(10000, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    // The random bytes include values such as zero, so a binary piece must be taken by its length.
    // The hex form has 18002 digits.
    std::string bytes(9001, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string hex = hex_upper(bytes);
    SQLINTEGER number = 5;
    // Both forms mark a value as supplied at execution: SQL_DATA_AT_EXEC is -2 and
    // SQL_LEN_DATA_AT_EXEC(0) is -100.
    SQLLEN lengths[4] = {SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(0), SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(piece);
        // The table must hold one row at a time, because the queries below have no WHERE clause.
        run("DELETE FROM q");
        ASSERT_EQ(odbc_req_commit(dbc), 0);
        // The previous round overwrote these lengths with 0, so they are marked again before the
        // set is built.
        lengths[0] = lengths[2] = lengths[3] = SQL_DATA_AT_EXEC;
        lengths[1] = SQL_LEN_DATA_AT_EXEC(0);
        bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, nullptr, 0, &lengths[0]);
        bind(2, SQL_C_BINARY, SQL_LONGVARBINARY, nullptr, 0, &lengths[1]);
        bind(3, SQL_C_CHAR, SQL_LONGVARBINARY, nullptr, 0, &lengths[2]);
        bind(4, SQL_C_LONG, SQL_INTEGER, &number, 4, &lengths[3]);
        odbc_free_param_sets(stmt);
        ASSERT_EQ(odbc_build_param_bind_set(stmt, 1), 1);
        restage();
        const std::string* values[3] = {&text, &bytes, &hex};
        // Each staging call stops at the next value still to be supplied, and dae_index counts
        // from 0: k = 2 stands for parameter 3. After four values the fifth call, below the loop,
        // returns ODBC_PARAM_OK.
        for (uint32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_AT_EXEC);
            ASSERT_EQ(stmt->dae_index, k) << "the value awaited";
            if (k < 3) {
                const std::string& v = *values[k];
                // With pieces of 7 the hex text splits inside a byte: the first piece gives three
                // bytes and one digit over, which must wait for the first digit of the next piece.
                for (size_t at = 0; at < v.size(); at += piece) {
                    const size_t n = std::min(piece, v.size() - at);
                    ASSERT_EQ(odbc_put_data(stmt, v.data() + at, static_cast<SQLLEN>(n), 0), ODBC_PARAM_OK) << at;
                }
            } else {
                ASSERT_EQ(odbc_put_data(stmt, &number, 4, 0), ODBC_PARAM_OK);
                // An integer is one piece: a second is refused.
                EXPECT_EQ(odbc_put_data(stmt, &number, 4, 0), ODBC_PARAM_ONE_PIECE);
                EXPECT_EQ(odbc_param_post_result(stmt, ODBC_PARAM_ONE_PIECE), SQL_ERROR);
                EXPECT_EQ(odbc_test::states(stmt).back(), "HY019");
                // The refusal must not harm the piece already taken: the same row goes on, and i
                // reads back as 5. The diagnostics and return code are cleared so that the
                // following calls start without the error.
                odbc_diag_clear(stmt);
                stmt->return_code = SQL_SUCCESS;
            }
            // SQLParamData moves on to the next value.
            ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
            // Overwriting the length of a finished value shows that staging does not read it
            // again; otherwise the text would come out empty.
            lengths[k] = 0;
        }
        EXPECT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_OK);
        execute();
        EXPECT_EQ(stored("SELECT t FROM q"), text);
        // The same bytes went in once as binary and once as digits, so both columns must give the
        // same hex text.
        EXPECT_EQ(stored("SELECT hex(b), hex(h), i FROM q"), hex + "|" + hex + "|5");
    }
}

TEST_F(ParamServer, PiecesRefuseWhatIsNoValue) {
    run("CREATE TABLE r(h LONG BINARY)");
    prepare("INSERT INTO r VALUES(?)");
    SQLLEN length = SQL_DATA_AT_EXEC;
    bind(1, SQL_C_CHAR, SQL_LONGVARBINARY, nullptr, 0, &length);
    odbc_free_param_sets(stmt);
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 1), 1);
    restage();
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_AT_EXEC);
    // Three digits make the byte 0xAB, and the digit c stays behind.
    EXPECT_EQ(odbc_put_data(stmt, "abc", 3, 0), ODBC_PARAM_OK) << "half a byte waits";
    EXPECT_EQ(odbc_put_data(stmt, "xy", 2, 0), ODBC_PARAM_BAD_TEXT);
    EXPECT_EQ(odbc_put_data(stmt, nullptr, 2, 0), ODBC_PARAM_NULL_DATA);
    // -7 is none of the negative lengths that carry a meaning, such as SQL_NTS (-3) or
    // SQL_NULL_DATA (-1).
    EXPECT_EQ(odbc_put_data(stmt, "ab", -7, 0), ODBC_PARAM_BAD_LENGTH);
    // The refused calls did not use up the waiting digit, so the value cannot be closed. The
    // position stays on the same parameter.
    EXPECT_EQ(odbc_dae_next(stmt), ODBC_PARAM_BAD_TEXT) << "the value ended inside a byte";
    EXPECT_EQ(stmt->dae_index, 0u);
    // ODBC_PARAM_BAD_TEXT is a result code without a diagnostic; this call turns it into SQLSTATE
    // 22018.
    EXPECT_EQ(odbc_param_post_result(stmt, ODBC_PARAM_BAD_TEXT), SQL_ERROR);
    EXPECT_EQ(odbc_test::states(stmt).back(), "22018");
}

// A value longer than one request goes into a long-data variable in pieces
// of the maximum length less 2, and the statement names the variable.
TEST_F(ParamServer, LongValuesThroughVariables) {
    run("CREATE TABLE l(t LONG VARCHAR, b LONG BINARY)");
    prepare("INSERT INTO l VALUES(?, ?)");
    // With no maximum length set, a piece holds 262142 bytes, so this text takes two: 262142 and
    // 37858.
    std::string text(300000, ' ');
    // 262142 leaves 11 when divided by 23, so the second piece begins with 'L' and not 'A'. A
    // lost, doubled or swapped piece therefore changes the text.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 23);
    std::string bytes(1 << 20, '\0');
    std::mt19937 random(11);
    for (char& c : bytes) c = static_cast<char>(random());
    std::string hex = hex_upper(bytes);
    SQLLEN lengths[2] = {SQL_NTS, static_cast<SQLLEN>(hex.size())};
    bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, text.data(), 0, &lengths[0]);
    bind(2, SQL_C_CHAR, SQL_LONGVARBINARY, hex.data(), 0, &lengths[1]);
    // The variables are created and filled during staging already, before the INSERT runs; the log
    // checks below depend on that.
    ASSERT_EQ(stage(), ODBC_PARAM_OK) << describe(stmt);
    ASSERT_EQ(stmt->long_var_count, 2);
    EXPECT_NE(odbc_desc_record_at(apd, 1)->flags & ODBC_REC_LONG_DATA, 0);
    // A variable is named after the statement's cursor name, an underscore and the parameter
    // number counted from 1.
    const std::string name = std::string(stmt->name) + "_1";
    EXPECT_STREQ(stmt->long_vars[0].name, name.c_str());
    EXPECT_EQ(log_count(logged("create variable \"" + name + "\" long varchar")), 1u);
    EXPECT_EQ(log_count(logged("create variable \"" + std::string(stmt->name) + "_2\" long binary")), 1u);
    // The text of the appending statement shows up once although two pieces pass through it.
    EXPECT_EQ(log_count(logged("set \"" + name + "\" = \"" + name + "\" || ?")), 1u);
    // The logged size is the length after the append, not that of the piece: 262142, then 262142 +
    // 37858 = 300000.
    EXPECT_EQ(log_count("variable append name=" + name + " kind=varchar size=262142"), 1u);
    EXPECT_EQ(log_count("variable append name=" + name + " kind=varchar size=300000"), 1u);
    // The limit counts converted bytes, not hex digits: four pieces make 1048568 bytes and a fifth
    // carries the last 8.
    EXPECT_EQ(log_count("variable append name=" + std::string(stmt->name) + "_2 kind=binary"), 5u)
        << "1 MiB in pieces of 262142 bytes";

    // The run names the variables; the entries are back afterwards.
    const a_cmdseq_bind_entry* e = odbc_bind_slot_entry(stmt->parameters, 1, 0);
    // Kept for comparison: the run replaces the entry's type with CS_HOST_BYTES and must put the
    // old one back.
    const int16_t type = e->type;
    // Static, because the lambda has no capture and could not reach ordinary locals.
    static uint32_t affected;
    static std::string named;
    const SQLRETURN rc = odbc_run_with_long_variables(stmt, apd, ipd, 1, true, [](odbc_stmt* s, uint32_t rows) {
        // While the row runs its entry names the variable.
        const a_cmdseq_bind_entry* during = odbc_bind_slot_entry(s->parameters, 1, 0);
        // The name has to be copied here, since the entry is restored once the run ends. It is
        // taken by its length and not by a terminator.
        if (during->type == CS_HOST_BYTES) named.assign(static_cast<const char*>(during->row(0)->data), during->length);
        return odbc_req_execute(s, rows, &affected) >= 0 ? SQLRETURN{SQL_SUCCESS} : SQLRETURN{SQL_ERROR};
    });
    EXPECT_EQ(named, name);
    EXPECT_EQ(rc, SQL_SUCCESS) << describe(dbc);
    EXPECT_EQ(e->type, type);
    ASSERT_EQ(odbc_req_commit(dbc), 0);
    // Dropping resets the count and the APD flag as well as the server's variables. TearDown calls
    // this again and then finds none left.
    odbc_long_vars_drop_all(stmt, apd);
    EXPECT_EQ(stmt->long_var_count, 0);
    EXPECT_EQ(odbc_desc_record_at(apd, 1)->flags & ODBC_REC_LONG_DATA, 0);
    EXPECT_EQ(log_count(logged("drop variable \"" + name + "\"")), 1u);
    EXPECT_EQ(log_count("variable drop name="), 2u);
    EXPECT_EQ(stored("SELECT length(t), length(b) FROM l"), "300000|1048576");
    EXPECT_EQ(stored("SELECT t FROM l"), text);
    EXPECT_EQ(stored("SELECT hex(b) FROM l"), hex);
}

// Pieces that outgrow the limit of one value: the entry fills to the limit,
// then the value goes on in a long-data variable, where later pieces follow.
TEST_F(ParamServer, PiecesOutgrowingTheLimitGoIntoAVariable) {
    run("CREATE TABLE g(t LONG VARCHAR, n INTEGER)");
    prepare("INSERT INTO g VALUES(?, ?)");
    ASSERT_EQ(odbc_set_stmt_attr(stmt, SQL_ATTR_MAX_LENGTH, 102), SQL_SUCCESS);  // 100 bytes a value
    SQLLEN lengths[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    SQLINTEGER number = 0;
    bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, nullptr, 0, &lengths[0]);
    bind(2, SQL_C_LONG, SQL_INTEGER, &number, 4, &lengths[1]);
    odbc_free_param_sets(stmt);
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 1), 1);
    restage();
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_AT_EXEC);
    // The sizes are chosen against the limit of 100: a fits, b crosses it after 40 bytes, and c
    // arrives when the variable already exists.
    const std::string a(60, 'a'), b(60, 'b'), c(60, 'c');
    ASSERT_EQ(odbc_put_data(stmt, a.data(), 60, 0), ODBC_PARAM_OK);
    // The append alone cuts at the limit and says how much went in.
    SQLLEN taken = -1;
    // 60 bytes are collected and the limit is 100, so 40 of the 60 go in. The caller must send on
    // the rest itself, starting at data + taken.
    EXPECT_EQ(odbc_append_piece(stmt, odbc_desc_record_at(apd, 1), b.data(), 60, 100, 0, &taken), ODBC_PARAM_CUT);
    EXPECT_EQ(taken, 40);
    EXPECT_EQ(stmt->long_var_count, 0) << "no variable yet";
    // This moves the 100 collected bytes into a new variable and appends the remaining 20, which
    // makes 120.
    ASSERT_EQ(odbc_put_data_long(stmt, b.data() + taken, 60 - taken, odbc_piece_limit(stmt), 0), ODBC_PARAM_OK)
        << describe(stmt);
    ASSERT_EQ(stmt->long_var_count, 1);
    EXPECT_STREQ(stmt->long_vars[0].name, (std::string(stmt->name) + "_1").c_str());
    // The ordinary call now follows the value into the variable: 120 + 60 = 180, the last size
    // logged.
    ASSERT_EQ(odbc_put_data(stmt, c.data(), 60, 0), ODBC_PARAM_OK) << describe(stmt);
    ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_AT_EXEC);
    ASSERT_EQ(odbc_put_data(stmt, &number, 4, 0), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_OK);
    auto runner = [](odbc_stmt* s, uint32_t rows) {
        uint32_t affected = 0;
        return odbc_req_execute(s, rows, &affected) >= 0 ? SQLRETURN{SQL_SUCCESS} : SQLRETURN{SQL_ERROR};
    };
    ASSERT_EQ(odbc_run_with_long_variables(stmt, apd, ipd, 1, true, runner), SQL_SUCCESS) << describe(dbc);
    ASSERT_EQ(odbc_req_commit(dbc), 0);
    // The two runs of b are the two sides of the cut; a byte lost or repeated there would change
    // the text.
    EXPECT_EQ(stored("SELECT t, n FROM g"), a + std::string(40, 'b') + std::string(20, 'b') + c + "|0");
    const std::string name = std::string(stmt->name) + "_1";
    EXPECT_EQ(log_count("variable append name=" + name + " kind=varchar size=100"), 1u) << "the collected value";
    EXPECT_EQ(log_count("variable append name=" + name + " kind=varchar size=180"), 1u) << "the last piece";

    // NULL and the default as whole values put at execution.
    restage();
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_AT_EXEC);
    ASSERT_EQ(odbc_put_data(stmt, nullptr, SQL_NULL_DATA, 0), ODBC_PARAM_OK);
    EXPECT_EQ(*odbc_bind_slot_entry(stmt->parameters, 1, 0)->row(0)->indicator, -1);
    ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_AT_EXEC);
    ASSERT_EQ(odbc_put_data(stmt, nullptr, SQL_DEFAULT_PARAM, 0), ODBC_PARAM_OK);
    // The column n declares no default, so the server stores NULL for it, as the last query shows.
    EXPECT_EQ(odbc_bind_slot_entry(stmt->parameters, 2, 0)->row(0)->data, nullptr) << "no value: the default";
    ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_OK);
    // The variable of the first row no longer stands in for the value.
    ASSERT_EQ(odbc_run_with_long_variables(stmt, apd, ipd, 1, true, runner), SQL_SUCCESS) << describe(dbc);
    ASSERT_EQ(odbc_req_commit(dbc), 0);
    EXPECT_EQ(stored("SELECT t IS NULL, n IS NULL FROM g WHERE rowid = 2"), "1|1");
}

// A second value for the same parameter starts its variable afresh, and a
// cursor name with blanks, quotes and ";" stays one name.
TEST_F(ParamServer, EveryLongValueStartsEmpty) {
    run("CREATE TABLE m(t LONG VARCHAR)");
    prepare("INSERT INTO m VALUES(?)");
    // Inside a quoted identifier each double quote must be doubled, so the create statement names
    // "a ""b""; c_1" while the log of the variable itself shows the plain name.
    ASSERT_EQ(odbc_stmt_set_cursor_name(stmt, reinterpret_cast<const SQLCHAR*>("a \"b\"; c"), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(odbc_set_stmt_attr(stmt, SQL_ATTR_MAX_LENGTH, 102), SQL_SUCCESS);  // 100 bytes a request
    std::string value(250, 'v');
    SQLLEN length = SQL_NTS;
    bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, value.data(), 0, &length);
    auto runner = [](odbc_stmt* s, uint32_t rows) {
        uint32_t affected = 0;
        return odbc_req_execute(s, rows, &affected) >= 0 ? SQLRETURN{SQL_SUCCESS} : SQLRETURN{SQL_ERROR};
    };
    for (char fill : {'v', 'w'}) {
        // The second value is shorter on purpose: appended to the old contents it would read 400
        // instead of 150. Neither length exceeds the 250 characters value began with, so the
        // pointer bound above stays valid; a longer fill could move the buffer and would need a
        // new bind.
        value.assign(fill == 'v' ? 250 : 150, fill);
        ASSERT_EQ(stage(), ODBC_PARAM_OK) << describe(stmt) << describe(dbc);
        ASSERT_EQ(odbc_run_with_long_variables(stmt, apd, ipd, 1, true, runner), SQL_SUCCESS) << describe(dbc);
    }
    ASSERT_EQ(odbc_req_commit(dbc), 0);
    EXPECT_EQ(stored("SELECT length(t), substr(t, 1, 1) FROM m ORDER BY rowid"), "250|v\n150|w");
    // Two creates stand against one drop because the second variable still exists here; TearDown
    // drops it.
    EXPECT_EQ(log_count(logged("create variable \"a \"\"b\"\"; c_1\" long varchar")), 2u);
    EXPECT_EQ(log_count("variable drop name=a \"b\"; c_1"), 1u) << "the first went before the second";
}

// The test library swaps letter case and refuses '~': text parameters and
// pieces go through it, the application's buffers stay as they were.
TEST_F(ParamServer, TranslationLibraryOverTextsAndPieces) {
    const std::string library = std::string(ZRV_LIB_DIR) + "/libzrv_translate_test.so";
    ASSERT_EQ(SQLSetConnectOption(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(library.c_str())), SQL_SUCCESS)
        << describe(dbc);
    run("CREATE TABLE x(a VARCHAR(20), b VARCHAR(20), c INTEGER)");
    prepare("INSERT INTO x VALUES(?, ?, ?)");
    char text[] = "Hello World";
    // The bytes lie in memory as 41 42 43 44 on a little-endian host, which the expected result
    // relies on.
    SQLINTEGER number = 0x44434241;  // "ABCD"
    SQLLEN lengths[3] = {SQL_NTS, SQL_DATA_AT_EXEC, 4};
    bind(1, SQL_C_CHAR, SQL_VARCHAR, text, sizeof text, &lengths[0]);
    bind(2, SQL_C_CHAR, SQL_VARCHAR, nullptr, 0, &lengths[1]);
    bind(3, SQL_C_LONG, SQL_INTEGER, &number, 4, &lengths[2]);
    ASSERT_EQ(stage(), ODBC_PARAM_AT_EXEC);
    // The pieces are translated one by one: "Ab" becomes "aB" and "cD" becomes "Cd", together
    // "aBCd".
    ASSERT_EQ(odbc_put_data(stmt, "Ab", 2, 0), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_put_data(stmt, "cD", 2, 0), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_OK);
    EXPECT_STREQ(text, "Hello World");
    EXPECT_EQ(number, 0x44434241) << "a direct value is translated in a copy";
    execute();
    // The integer's bytes "ABCD" became "abcd": 0x64636261.
    EXPECT_EQ(stored("SELECT a, b, c FROM x"), "hELLO wORLD|aBCd|1684234849");

    char refused[] = "no~way";
    // The records are changed in place and keep their length pointers. Parameter 2 becomes an
    // ordinary two-byte value, so no data is awaited and the failure comes from the first text.
    odbc_desc_record_at(apd, 1)->data = refused;
    lengths[1] = 2;
    odbc_desc_record_at(apd, 2)->data = const_cast<char*>("ok");
    // ODBC_PARAM_FAILED means the diagnostic is already posted; unlike ODBC_PARAM_BAD_TEXT above,
    // it needs no odbc_param_post_result.
    EXPECT_EQ(stage(), ODBC_PARAM_FAILED);
    EXPECT_EQ(odbc_test::states(stmt).back(), "HY000");
    EXPECT_NE(describe(stmt).find("refuses"), std::string::npos) << describe(stmt);
}

// Every allocation of a conversion and of a piece fails in turn: HY001,
// nothing left half done, and the same row converts whole afterwards.
TEST_F(ParamServer, EveryAllocationFailingInTurn) {
    run("CREATE TABLE f(t VARCHAR(9000), h LONG BINARY)");
    prepare("INSERT INTO f VALUES(?, ?)");
    std::string text(6000, 't');
    SQLLEN lengths[2] = {SQL_NTS, SQL_DATA_AT_EXEC};
    bind(1, SQL_C_CHAR, SQL_VARCHAR, text.data(), 1, &lengths[0]);
    bind(2, SQL_C_CHAR, SQL_LONGVARBINARY, nullptr, 0, &lengths[1]);
    const std::string piece(5000, 'A');
    bool whole = false;
    // Round n makes the n-th allocation fail. The first round that ends before reaching its n-th
    // allocation has run undisturbed and ends the loop; the bound of 100 stops a run that never
    // gets there, and the check after the loop reports it.
    for (int n = 1; n < 100 && !whole; ++n) {
        SCOPED_TRACE(n);
        odbc_free_param_sets(stmt);
        for (int k = 1; k <= 2; ++k) {
            odbc_desc_record* r = odbc_desc_record_at(apd, k);
            // A buffer kept from the previous round would be reused, and its allocation would no
            // longer be tested. The pointer is cleared because the record still refers to it.
            odbc_free(r->driver_buffer);
            r->driver_buffer = nullptr;
        }
        ASSERT_EQ(odbc_build_param_bind_set(stmt, 1), 1);
        restage();
        int staged = 0;
        int put = 0;
        {
            // The failure covers just the two calls under test; building the set and reading the
            // diagnostics stay outside. reached() has to be asked before the block ends, while the
            // object exists.
            cmdseq_test::FailAt fail(n);
            staged = odbc_stage_values(stmt, false, 0, 0);
            if (staged == ODBC_PARAM_AT_EXEC) put = odbc_put_data(stmt, piece.data(), 5000, 0);
            whole = !fail.reached();
        }
        if (staged == ODBC_PARAM_AT_EXEC && put == ODBC_PARAM_OK) {
            // A failed allocation may be survived, but then no diagnostic may be left behind.
            EXPECT_TRUE(whole || odbc_test::records(stmt).empty());
            continue;
        }
        // If staging itself failed, no piece was put and its own result counts; otherwise the
        // failure must be that of the piece.
        EXPECT_EQ(staged == ODBC_PARAM_AT_EXEC ? put : staged, ODBC_PARAM_FAILED);
        EXPECT_EQ(odbc_test::states(stmt).back(), "HY001");
        odbc_diag_clear(stmt);
        stmt->return_code = SQL_SUCCESS;
    }
    EXPECT_TRUE(whole);
    // The row of the last, undisturbed round is finished and sent without staging it anew, so 5000
    // digits arrive as 2500 bytes.
    ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_OK);
    execute();
    EXPECT_EQ(stored("SELECT length(t), length(h) FROM f"), "6000|2500");
}

// The stand-in's variable statements refuse what they cannot do: a name
// made twice, an unknown one dropped or named by a value.
TEST_F(ParamServer, VariableStatementsRefuseUnknownAndDoubledNames) {
    run("CREATE TABLE v(t LONG VARCHAR)");
    EXPECT_EQ(odbc_req_run_text(dbc, nullptr, "create variable \"x y\" long varchar", SQL_NTS), 0) << describe(dbc);
    // Names are compared without regard to case, even when quoted: "X Y" meets the existing "x y"
    // and is refused with -261. An unknown name gives -260.
    EXPECT_EQ(odbc_req_run_text(dbc, nullptr, "CREATE VARIABLE \"X Y\" LONG BINARY", SQL_NTS), -261);
    EXPECT_EQ(odbc_req_run_text(dbc, nullptr, "drop variable nope;", SQL_NTS), -260);
    // A value naming an unknown variable.
    prepare("INSERT INTO v VALUES(?)");
    a_cmdseq_bind_set set;
    i_cs_BindSetInit(&set);
    ASSERT_EQ(i_cs_BindSetAlloc(&set, 1, 1), CS_BIND_OK);
    int32_t indicator = 0;
    char name[] = "nope";
    // An entry of type CS_HOST_BYTES carries the name of a variable instead of a value, as the
    // long-data run does it. The length 4 leaves out the terminator.
    set.first->type = CS_HOST_BYTES;
    set.first->length = 4;
    set.first->row(0)->data = name;
    set.first->row(0)->indicator = &indicator;
    // The statement must have no set of its own, because the next line would overwrite the pointer
    // to it.
    ASSERT_EQ(stmt->parameters, nullptr);
    stmt->parameters = &set;
    uint32_t affected = 0;
    // This must stay an EXPECT: an ASSERT would leave the test with the statement still pointing
    // at a set on the stack, and TearDown frees the statement afterwards.
    EXPECT_EQ(odbc_req_execute(stmt, 1, &affected), -260);
    stmt->parameters = nullptr;
    i_cs_BindSetClear(&set);
    // The variable made first is still there after the refused attempts and can be dropped.
    EXPECT_EQ(odbc_req_run_text(dbc, nullptr, "drop variable \"x y\"", SQL_NTS), 0);
    // A new variable holds NULL until something is appended.
    EXPECT_EQ(log_count("variable create name=x y kind=varchar null"), 1u);
    EXPECT_EQ(log_count("variable create name=X Y refused"), 1u);
    EXPECT_EQ(log_count("variable drop name=nope refused"), 1u);
}

// Many pieces of uneven sizes, large ones among them, through the long-data
// variables: the values reach the table byte for byte, whatever the packets
// and the server's reads cut them into.
TEST_F(ParamServer, ManyUnevenPiecesArriveWhole) {
    run("CREATE TABLE w(t LONG VARCHAR, b LONG BINARY)");
    prepare("INSERT INTO w VALUES(?, ?)");
    std::mt19937 random(23);
    // 2621443 and 1572865 bytes: both odd, so neither is a multiple of the even piece limit.
    std::string text((size_t{5} << 19) + 3, ' ');
    for (char& c : text) c = static_cast<char>('a' + random() % 26);
    std::string bytes((size_t{3} << 19) + 1, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    SQLLEN lengths[2] = {SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(0)};
    bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, nullptr, 0, &lengths[0]);
    bind(2, SQL_C_BINARY, SQL_LONGVARBINARY, nullptr, 0, &lengths[1]);
    odbc_free_param_sets(stmt);
    ASSERT_EQ(odbc_build_param_bind_set(stmt, 1), 1);
    restage();
    // The sizes lie on both sides of the 262142-byte limit and of 64 KiB. Pieces of 262143 and
    // 300001 bytes exceed the limit, so odbc_put_data has to divide them itself.
    const size_t sizes[] = {1, 65535, 262142, 7, 300001, 65536, 4096, 262143, 131071};
    const std::string* values[2] = {&text, &bytes};
    size_t pieces = 0;
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_AT_EXEC);
        const std::string& v = *values[k];
        for (size_t at = 0, i = 0; at < v.size(); ++i, ++pieces) {
            // The last piece is cut to what is left. One round of sizes covers 1090532 bytes, so
            // the text takes 23 pieces and the bytes 14.
            const size_t n = std::min(sizes[i % std::size(sizes)], v.size() - at);
            ASSERT_EQ(odbc_put_data(stmt, v.data() + at, static_cast<SQLLEN>(n), 0), ODBC_PARAM_OK)
                << at << describe(stmt);
            at += n;
        }
        ASSERT_EQ(odbc_dae_next(stmt), ODBC_PARAM_OK);
    }
    EXPECT_GT(pieces, 20u);
    ASSERT_EQ(odbc_stage_values(stmt, false, 0, 0), ODBC_PARAM_OK);
    auto runner = [](odbc_stmt* s, uint32_t rows) {
        uint32_t affected = 0;
        return odbc_req_execute(s, rows, &affected) >= 0 ? SQLRETURN{SQL_SUCCESS} : SQLRETURN{SQL_ERROR};
    };
    ASSERT_EQ(odbc_run_with_long_variables(stmt, apd, ipd, 1, true, runner), SQL_SUCCESS) << describe(dbc);
    ASSERT_EQ(odbc_req_commit(dbc), 0);
    // typeof shows that the appended pieces are stored as text and not as a blob.
    EXPECT_EQ(stored("SELECT length(t), length(b), typeof(t) FROM w"),
              std::to_string(text.size()) + "|" + std::to_string(bytes.size()) + "|text");
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two values of
    // several megabytes.
    EXPECT_TRUE(stored("SELECT t FROM w") == text) << "the text differs";
    EXPECT_TRUE(stored("SELECT hex(b) FROM w") == hex_upper(bytes)) << "the bytes differ";
}

}  // namespace
