// The front's call trace through the real libcardel9.so in front of the
// recording driver: the level from ZRV_ODBCTRACE_VERBOSE (a table through
// the parser, and the cases that give no file at all), one fixed script of
// calls traced at every named level and at every bit alone against golden
// files (golden/, rewritten with ZRV_UPDATE_GOLDEN=1), the process prefix
// and the timestamp, the trace file's name and failures, passwords kept
// out, a fresh file at every load, and records of several threads kept
// whole.
#include <gtest/gtest.h>
#include <odbcinst.h>
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <syslog.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "odbcfront/front_trace.h"
#include "tests/odbcfront/front_fixture.h"
#include "tests/support/recording_driver.h"

namespace {

using front_test::FrontLoad;
using recorder::Recorder;

// Calls the parser directly, with no front loaded. Names match only in capitals. In other text the
// leading decimal digits count, after blanks and a sign, and reading stops at the first other
// character: "17abc" gives 17, "0x10" gives 0. A number above 0 gets bit 0x001 added, so 12
// becomes 13. One above 65535 becomes 0xFFFF instead of being cut to 16 bits, which would turn
// 70000 into 4464. Zero and negative numbers mean no trace.
TEST(FrontTraceLevel, IsReadAsTheNamesOrAsADecimalNumber) {
    const struct {
        // Null stands for the variable not being set.
        const char* value;
        int level;
    } cases[] = {
        {nullptr, 0},      {"NONE", 0},          {"MINIMAL", 0x001}, {"LOW", 0x181},   {"MEDIUM", 0x18B},
        {"HIGH", 0x1AF},   {"ALL", 0xFFFF},      {"low", 0},         {"All", 0},       {"", 0},
        {"0", 0},          {"2", 3},             {"4", 5},           {"0x10", 0},      {"17abc", 17},
        {" 12", 13},       {"+8", 9},            {"-5", 0},          {"-1", 0},        {"65535", 0xFFFF},
        {"65534", 0xFFFF}, {"70000", 0xFFFF},    {"99999999999999999999999", 0xFFFF},
        {"-99999999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(front_trace_level_parse(c.value), c.level) << (c.value ? c.value : "(unset)");
}

// ---- One script of calls ------------------------------------------------------------------------

// The buffers the script hands the front, at addresses the golden files name.
struct Buffers {
    SQLHANDLE out_handle = nullptr;
    // run_script passes a length of 8, so "SELECT 1" is the statement and the rest must not show
    // in the trace.
    char statement[32] = "SELECT 1; DROP TABLE t";
    char prepared[32] = "SELECT name FROM t";
    SQLCHAR col_name[16];
    SQLSMALLINT col_name_length = -1;
    SQLSMALLINT col_type = -1;
    // Starts at a value other than the driver's answer, so a record written before the call can be
    // told from one written after it.
    SQLULEN col_size = 7;
    SQLSMALLINT col_scale = -1;
    SQLSMALLINT col_nullable = -1;
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    // Holds exactly the seven characters of "Table n" and the terminator.
    SQLCHAR message[8];
    SQLSMALLINT message_length = 0;
    SQLSMALLINT columns = 0;
    SQLBIGINT parameter = 42;
    // Needs more than 32 bits, so a trace that cut the pointed-to length would differ from the
    // golden file.
    SQLLEN indicator = 5000000000;
    SQLPOINTER data_ptr = nullptr;
    char native_in[16] = "{fn NOW()}";
    SQLCHAR native_out[32];
    SQLINTEGER native_length = 0;
    char conn_in[32] = "DSN=zrv;UID=dba";
    SQLCHAR conn_out[64];
    SQLSMALLINT conn_out_length = 0;
    SQLULEN rows_fetched = 0;
    SQLUSMALLINT row_status[1] = {0};
    char data[100];
    SQLLEN data_length = 0;
};

// Made-up handles with fixed values: they match no entry of buffer_names, so masked() leaves them
// as they are and the golden files show them as numbers.
const SQLHDBC kDbc = reinterpret_cast<SQLHDBC>(uintptr_t(0x5a5a00000100));
const SQLHSTMT kStmt = reinterpret_cast<SQLHSTMT>(uintptr_t(0x5a5a00000200));
// Two different descriptors, so that swapped arguments of SQLCopyDesc would show.
const SQLHDESC kDescA = reinterpret_cast<SQLHDESC>(uintptr_t(0x5a5a00000300));
const SQLHDESC kDescB = reinterpret_cast<SQLHDESC>(uintptr_t(0x5a5a00000400));

// Each buffer's address as the trace writes it, with the name the golden
// files show in its place.
std::map<uintptr_t, std::string> buffer_names(const Buffers& b) {
    // Keyed by address, which works because no two members of Buffers share one. An array goes in
    // by its first element, the pointer the script passes. A buffer added to the struct and the
    // script needs an entry here too, or its address stays in the trace and changes from run to
    // run.
    std::map<uintptr_t, std::string> n;
    auto add = [&](const void* p, const char* name) { n[reinterpret_cast<uintptr_t>(p)] = name; };
    add(&b.out_handle, "&out_handle");
    add(b.statement, "statement");
    add(b.prepared, "prepared");
    add(b.col_name, "col_name");
    add(&b.col_name_length, "&col_name_length");
    add(&b.col_type, "&col_type");
    add(&b.col_size, "&col_size");
    add(&b.col_scale, "&col_scale");
    add(&b.col_nullable, "&col_nullable");
    add(b.state, "state");
    add(&b.native, "&native");
    add(b.message, "message");
    add(&b.message_length, "&message_length");
    add(&b.columns, "&columns");
    add(&b.parameter, "&parameter");
    add(&b.indicator, "&indicator");
    add(&b.data_ptr, "&data_ptr");
    add(b.native_in, "native_in");
    add(b.native_out, "native_out");
    add(&b.native_length, "&native_length");
    add(b.conn_in, "conn_in");
    add(b.conn_out, "conn_out");
    add(&b.conn_out_length, "&conn_out_length");
    add(&b.rows_fetched, "&rows_fetched");
    add(b.row_status, "row_status");
    add(b.data, "data");
    add(&b.data_length, "&data_length");
    return n;
}

// The driver's answers: every return code, outputs of every width, an
// output text cut to its buffer with the full length reported.
void script_driver(Recorder& rec) {
    // The numbers are argument positions counted from 0: the output handle of SQLAllocHandle is
    // its third argument, so 2.
    rec.output_value("SQLAllocHandle", 2, reinterpret_cast<SQLHANDLE>(uintptr_t(0x5a5a00000500)));
    rec.result("SQLPrepare", SQL_SUCCESS_WITH_INFO);
    rec.output_text("SQLDescribeCol", 2, "name");
    rec.output_value("SQLDescribeCol", 4, SQLSMALLINT(4));
    rec.output_value("SQLDescribeCol", 5, SQLSMALLINT(SQL_VARCHAR));
    // Beyond 32 bits, to show that the column size is written at its full width.
    rec.output_value("SQLDescribeCol", 6, SQLULEN(5000000000));
    rec.output_value("SQLDescribeCol", 7, SQLSMALLINT(0));
    rec.output_value("SQLDescribeCol", 8, SQLSMALLINT(SQL_NULLABLE));
    rec.result("SQLGetDiagRec", SQL_SUCCESS_WITH_INFO);
    rec.output_text("SQLGetDiagRec", 3, "42S02");
    rec.output_value("SQLGetDiagRec", 4, SQLINTEGER(-141));
    // The cut text: seven characters and a terminator fill the 8-byte buffer, while the length
    // reported below is 20. The front must not read 20 characters from it.
    rec.output_text("SQLGetDiagRec", 5, "Table n");
    rec.output_value("SQLGetDiagRec", 7, SQLSMALLINT(20));
    // 3 is not one of ODBC's named return codes, so the golden files also cover a code that has no
    // name to print.
    rec.result("SQLNumResultCols", 3);
    rec.output_value("SQLNumResultCols", 1, SQLSMALLINT(2));
    rec.result("SQLFetch", SQL_NO_DATA);
    rec.result("SQLGetInfo", SQL_ERROR);
    rec.result("SQLParamData", SQL_NEED_DATA);
    rec.output_text("SQLNativeSql", 3, "NOW()");
    rec.output_value("SQLNativeSql", 5, SQLINTEGER(5));
    rec.output_text("SQLDriverConnect", 4, "DSN=zrv;UID=dba");
    // The length of the text above, without its terminator: 7 for "DSN=zrv", 1 for the semicolon
    // and 7 for "UID=dba".
    rec.output_value("SQLDriverConnect", 6, SQLSMALLINT(15));
    rec.result("SQLExtendedFetch", SQL_STILL_EXECUTING);
    rec.output_value("SQLExtendedFetch", 3, SQLULEN(1));
    // The largest value of the unsigned 16-bit type; read as signed it would show as -1.
    rec.output_value("SQLExtendedFetch", 4, SQLUSMALLINT(0xFFFF));
    rec.result("SQLGetData", SQL_INVALID_HANDLE);
}

// The return codes are not checked here: they are part of the trace and so of the golden files.
// The order of the calls is the order of the records, so adding, moving or changing a call means
// writing the golden files again.
void run_script(const FrontLoad& f, Buffers& b) {
    FRONT_CALL(f, SQLAllocHandle, SQL_HANDLE_STMT, kDbc, &b.out_handle);
    // Only the length's worth of the text is the statement.
    FRONT_CALL(f, SQLExecDirect, kStmt, reinterpret_cast<SQLCHAR*>(b.statement), 8);
    FRONT_CALL(f, SQLPrepare, kStmt, reinterpret_cast<SQLCHAR*>(b.prepared), SQL_NTS);
    FRONT_CALL(f, SQLDescribeCol, kStmt, 1, b.col_name, SQLSMALLINT(sizeof b.col_name), &b.col_name_length,
               &b.col_type, &b.col_size, &b.col_scale, &b.col_nullable);
    FRONT_CALL(f, SQLGetDiagRec, SQL_HANDLE_STMT, kStmt, 1, b.state, &b.native, b.message,
               SQLSMALLINT(sizeof b.message), &b.message_length);
    FRONT_CALL(f, SQLNumResultCols, kStmt, &b.columns);
    FRONT_CALL(f, SQLFetch, kStmt);
    // Null output pointers and a zero length: the trace has to write them without reading through
    // them.
    FRONT_CALL(f, SQLGetInfo, kDbc, SQL_DBMS_NAME, nullptr, 0, nullptr);
    // The column size 0x100000000 would become 0 if it were cut to 32 bits; the row 0x100000001
    // given to SQLSetPos below would become 1.
    FRONT_CALL(f, SQLBindParameter, kStmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, SQLULEN(0x100000000), 0,
               &b.parameter, SQLLEN(sizeof b.parameter), &b.indicator);
    FRONT_CALL(f, SQLSetPos, kStmt, SQLSETPOSIROW(0x100000001), SQL_POSITION, SQL_LOCK_NO_CHANGE);
    FRONT_CALL(f, SQLParamData, kStmt, &b.data_ptr);
    FRONT_CALL(f, SQLCopyDesc, kDescA, kDescB);
    FRONT_CALL(f, SQLNativeSql, kDbc, reinterpret_cast<SQLCHAR*>(b.native_in), SQL_NTS, b.native_out,
               SQLINTEGER(sizeof b.native_out), &b.native_length);
    FRONT_CALL(f, SQLDriverConnect, kDbc, nullptr, reinterpret_cast<SQLCHAR*>(b.conn_in), SQL_NTS, b.conn_out,
               SQLSMALLINT(sizeof b.conn_out), &b.conn_out_length, SQL_DRIVER_NOPROMPT);
    // A negative offset that does not fit in 32 bits, for both the sign and the width.
    FRONT_CALL(f, SQLExtendedFetch, kStmt, SQL_FETCH_NEXT, SQLLEN(-5000000000), &b.rows_fetched, b.row_status);
    FRONT_CALL(f, SQLGetData, kStmt, 1, SQL_C_CHAR, b.data, SQLLEN(sizeof b.data), &b.data_length);
    // The attributes are a list of strings closed by an empty one. The literal's own terminator
    // follows the written \0 and makes that empty string, so the list ends after UID=dba.
    FRONT_CALL(f, ConfigDSN, nullptr, ODBC_ADD_DSN, "zrv driver", "DSN=zrv\0UID=dba\0");
    // The same export with neither driver nor attributes, so both texts are null.
    FRONT_CALL(f, ConfigDSN, nullptr, ODBC_REMOVE_DSN, nullptr, nullptr);
}

// The trace with what differs from run to run masked: the time, the process
// ids, the test's buffer addresses.
std::string masked(std::string text, const std::map<uintptr_t, std::string>& names) {
    // The time is day/month/year with microseconds. The pattern has to keep step with the front's
    // format, or real times would stay in the text and no golden file would match twice.
    text = std::regex_replace(text, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{6})"), "<time>");
    text = std::regex_replace(text, std::regex(R"(pid=\d+, ppid=\d+, thread=-?\d+)"),
                              "pid=<pid>, ppid=<ppid>, thread=<thread>");
    std::string out;
    // Matches handles as well as buffer addresses; the lookup below decides which of them get a
    // name.
    const std::regex hex("0x[0-9a-f]+");
    // The end of what has been copied so far. The loop copies the text between two matches
    // unchanged and puts the name or the number in between; text itself must not change meanwhile,
    // since the iterator points into it.
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), hex), end; it != end; ++it) {
        out.append(last, text.cbegin() + it->position());
        // Compared as a number, so leading zeros in the trace would make no difference. A handle
        // such as 0x5a5a00000200 is not found and is copied as written.
        const auto found = names.find(uintptr_t(std::stoull(it->str().substr(2), nullptr, 16)));
        out += found != names.end() ? "<" + found->second + ">" : it->str();
        last = text.cbegin() + it->position() + it->length();
    }
    // What follows the last number, or the whole text if there was none.
    out.append(last, text.cend());
    return out;
}

// The trace the script leaves at a level, masked.
std::string trace_of(const char* verbose, const std::string& file) {
    // Made before the front and so destroyed after it; the answers have to be set before the
    // script makes its calls.
    Recorder rec(front_test::recorder_path());
    script_driver(rec);
    // make_unique value-initializes the struct, so the arrays without an initializer start as
    // zeros and not as leftover bytes that could reach the trace. The buffers must also stay alive
    // until the addresses in the trace have been given their names.
    auto b = std::make_unique<Buffers>();
    {
        // The block ends before the file is read, because unloading the front is what closes its
        // trace. The temporary path strings live until the constructor returns, which covers the
        // time their pointers are in the environment list.
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", verbose},
                         {"ZRV_ODBCTRACE_FILE", file.c_str()}});
        run_script(front, *b);
    }
    return masked(testing_util::read_file(file), buffer_names(*b));
}

// With ZRV_UPDATE_GOLDEN set to a non-empty value, the file in the source tree is written first
// and then compared with what was just written, so such a run accepts the new trace and the
// difference has to be looked at by hand.
void expect_golden(const std::string& got, const std::string& name) {
    const std::string path = std::string(ZRV_SOURCE_DIR) + "/tests/odbcfront/golden/" + name + ".txt";
    const char* update = getenv("ZRV_UPDATE_GOLDEN");
    if (update != nullptr && *update != '\0') testing_util::write_file(path, got);
    EXPECT_EQ(got, testing_util::read_file(path)) << "golden file " << path;
}

TEST(FrontTrace, EachNamedLevelWritesItsGoldenTrace) {
    for (const char* level : {"MINIMAL", "LOW", "MEDIUM", "HIGH", "ALL"}) {
        SCOPED_TRACE(level);
        testing_util::TempDir dir;
        expect_golden(trace_of(level, dir.file("trace")), std::string("level_") + level);
    }
}

TEST(FrontTrace, EachBitAloneWritesItsGoldenTrace) {
    // Eight levels, from 0x002 to 0x100. Bit 0x001 goes with each of them, as the parser would add
    // it anyway.
    for (int bit = 0x002; bit <= 0x100; bit <<= 1) {
        char level[16], name[32];
        // In decimal, because the parser reads hexadecimal text as 0. The first round gives level
        // 3 and the name bit_0x002, the last one 257 and bit_0x100.
        snprintf(level, sizeof level, "%d", bit | 1);
        snprintf(name, sizeof name, "bit_0x%03x", bit);
        SCOPED_TRACE(name);
        testing_util::TempDir dir;
        expect_golden(trace_of(level, dir.file("trace")), name);
    }
}

TEST(FrontTrace, NumbersNamingTheSameLevelWriteTheSameTrace) {
    testing_util::TempDir dir;
    // The two traces come from different buffers and processes' worth of state may differ, but
    // masking removes addresses, times and ids, so they can be compared as text.
    EXPECT_EQ(trace_of("70000", dir.file("a")), trace_of("ALL", dir.file("b")));
    EXPECT_EQ(trace_of("2", dir.file("c")), trace_of("3", dir.file("d")));
    // 385 is 0x181, the value of LOW.
    EXPECT_EQ(trace_of("385", dir.file("e")), trace_of("LOW", dir.file("f")));
}

TEST(FrontTrace, NoLevelMeansNoFile) {
    // The cast makes the null a const char*; a bare nullptr has another type than the strings, and
    // the list's type could not be deduced.
    for (const char* level : {static_cast<const char*>(nullptr), "NONE", "0", "low", "-5", "verbose"}) {
        SCOPED_TRACE(level ? level : "(unset)");
        testing_util::TempDir dir;
        Recorder rec(front_test::recorder_path());
        {
            // A file is named all the same, so its absence below is due to the level alone.
            FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                             {"ZRV_ODBCTRACE_VERBOSE", level},
                             {"ZRV_ODBCTRACE_FILE", dir.file("trace").c_str()}});
            // Without a trace the call must still reach the driver: it succeeds, and the recorder
            // holds one line for it.
            EXPECT_EQ(FRONT_CALL(front, SQLCancel, kStmt), SQL_SUCCESS);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("trace")));
        EXPECT_EQ(rec.lines().size(), 1u);
    }
}

TEST(FrontTrace, ProcessPrefixAndTimestampAreTheCallers) {
    testing_util::TempDir dir;
    Recorder rec(front_test::recorder_path());
    const time_t before = time(nullptr);
    {
        // 25 is 0x001, 0x008 and 0x010 together. Bit 0x002 is not set, so the call leaves a single
        // record and no entry record.
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", "25"},  // time and process
                         {"ZRV_ODBCTRACE_FILE", dir.file("trace").c_str()}});
        FRONT_CALL(front, SQLCancel, kStmt);
    }
    const std::string text = testing_util::read_file(dir.file("trace"));
    std::smatch m;
    // regex_match has to cover the whole text, so anything beside this one record fails the test.
    // The hour, minute and second are checked for their form only.
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex(R"((\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)\.\d{6} )"
                                            R"(pid=(\d+), ppid=(\d+), thread=(-?\d+) SQLCancel\( 0x5a5a00000200 \) SQL_SUCCESS\n)")))
        << text;
    struct tm local;
    localtime_r(&before, &local);
    EXPECT_EQ(std::stoi(m[1]), local.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900.
    EXPECT_EQ(std::stoi(m[2]), local.tm_mon + 1);
    EXPECT_EQ(std::stoi(m[3]), local.tm_year + 1900);
    EXPECT_EQ(std::stol(m[7]), long(getpid()));
    EXPECT_EQ(std::stol(m[8]), long(getppid()));
    // The call was made on this thread. The id is compared as a signed long, which is why the
    // pattern allows a minus sign.
    EXPECT_EQ(std::stol(m[9]), long(pthread_self()));
}

TEST(FrontTrace, GoesToOdbctraceInTheWorkingFolderUnlessNamed) {
    testing_util::TempDir dir;
    const std::string was = std::filesystem::current_path();
    // Must come before the load, since the front opens its file by a relative name while it loads.
    // The working folder belongs to the whole process, so it is put back before the result is
    // read.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Recorder rec(front_test::recorder_path());
    {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", "MINIMAL"},
                         {"ZRV_ODBCTRACE_FILE", nullptr}});
        FRONT_CALL(front, SQLCancel, kStmt);
    }
    ASSERT_EQ(chdir(was.c_str()), 0);
    EXPECT_EQ(testing_util::read_file(dir.file("odbctrace")), "SQLCancel( 0x5a5a00000200 ) SQL_SUCCESS\n");
}

// A program the driver starts (a database engine) does not keep the trace
// file open.
TEST(FrontTrace, TheFileIsClosedOnExec) {
    testing_util::TempDir dir;
    const std::string trace = dir.file("trace");
    Recorder rec(front_test::recorder_path());
    // No call is made before the descriptors are looked at, so the test also requires the file to
    // be open as soon as the front is loaded.
    FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                     {"ZRV_ODBCTRACE_VERBOSE", "LOW"},
                     {"ZRV_ODBCTRACE_FILE", trace.c_str()}});
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // An entry that cannot be read gives an empty path and is passed over like one that leads
        // to another file.
        if (std::filesystem::read_symlink(entry.path(), ec) != trace) continue;
        ++found;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    // Without this the test would pass even if the loop had found no descriptor to check.
    EXPECT_EQ(found, 1);
}

// A file that cannot be opened, or whose name is longer than the front's
// path buffer: one system-log line, no trace, the calls forwarded as usual.
TEST(FrontTrace, AnUnopenableFileIsReportedAndTracingIsOff) {
    testing_util::TempDir dir;
    const std::string in_missing_folder = dir.file("no/such/folder/trace");
    const std::string too_long = dir.path() + "/" + std::string(4200, 'x');
    // The empty name is a third case: a variable that is set but empty counts as a name that
    // cannot be opened, unlike an unset one, which leads to odbctrace in the working folder.
    for (const std::string& file : {in_missing_folder, too_long, std::string()}) {
        SCOPED_TRACE(file.substr(0, 80));
        // The captured lines belong to the whole test program, so they are cleared before each
        // load to count this one's alone.
        front_test::clear_syslog();
        Recorder rec(front_test::recorder_path());
        {
            FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                             {"ZRV_ODBCTRACE_VERBOSE", "ALL"},
                             {"ZRV_ODBCTRACE_FILE", file.c_str()}});
            EXPECT_EQ(FRONT_CALL(front, SQLCancel, kStmt), SQL_SUCCESS);
        }
        EXPECT_EQ(rec.lines(), std::vector<std::string>{"SQLCancel(0x5a5a00000200)"});
        const auto lines = front_test::syslog_lines();
        // Stops here if there is no line, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, LOG_ERR);
        // The message carries the name in full, even the one of more than 4200 characters; the
        // capture buffer of 8192 bytes has room for it.
        EXPECT_EQ(lines[0].second, "SQLTeralwyn odbc trace: could not open file: " + file);
    }
    // The front must not create the missing folders on its own.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

// Passwords never reach the trace: SQLConnect's whole, and in connection
// strings (in and out, SQLDriverConnect, SQLBrowseConnect, ConfigDSN) the
// values of the password keywords in any case, braced values with ';' and
// "}}" in them, blanks around the keyword; other keywords stay readable.
TEST(FrontTrace, PasswordsAreNeverWritten) {
    // A brace protects what is inside it: in {se;cr}}et} the semicolon and the doubled brace
    // belong to the value, which ends at the single brace. A brace never closed hides the rest of
    // the text, UID included. PWD=c inside UID's braces is part of that value and stays, while the
    // PWD=d after it is hidden. PWDX is another keyword, and a last PWD without an equals sign has
    // no value to hide.
    const struct {
        const char* in;
        // The mask has the same four stars whatever the value's length, and takes the place of the
        // braces and blanks around the value too.
        const char* written;
    } strings[] = {
        {"DSN=zrv;UID=dba;PWD=secret", "DSN=zrv;UID=dba;PWD=****"},
        {"pwd=secret;UID=dba", "pwd=****;UID=dba"},
        {" Password = secret ;ENG=x", " Password =****;ENG=x"},
        {"PWD={se;cr}}et};UID=dba", "PWD=****;UID=dba"},
        {"ENP=qw1r;encryptedpassword=xy7", "ENP=****;encryptedpassword=****"},
        {"PWD={never closed;UID=dba", "PWD=****"},
        {"DSN=zrv;;PWDX=shown;X;PWD", "DSN=zrv;;PWDX=shown;X;PWD"},
        {"UID={a=b;PWD=c};PWD=d;", "UID={a=b;PWD=c};PWD=****;"},
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(c.in);
        testing_util::TempDir dir;
        Recorder rec(front_test::recorder_path());
        // The driver hands back the same text, so the output strings are put to the same test as
        // the input.
        rec.output_text("SQLDriverConnect", 4, c.in);
        rec.output_value("SQLDriverConnect", 6, SQLSMALLINT(strlen(c.in)));
        rec.output_text("SQLBrowseConnect", 3, c.in);
        rec.output_value("SQLBrowseConnect", 5, SQLSMALLINT(strlen(c.in)));
        {
            FrontLoad f({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", "LOW"},
                         {"ZRV_ODBCTRACE_FILE", dir.file("trace").c_str()}});
            std::string in = c.in;
            char out[128];
            SQLSMALLINT out_length = 0;
            SQLCHAR* text = reinterpret_cast<SQLCHAR*>(in.data());
            SQLCHAR* out_text = reinterpret_cast<SQLCHAR*>(out);
            FRONT_CALL(f, SQLDriverConnect, kDbc, nullptr, text, SQL_NTS, out_text, SQLSMALLINT(sizeof out),
                       &out_length, SQL_DRIVER_NOPROMPT);
            // The input has a counted length here, where SQLDriverConnect above got SQL_NTS, so
            // both ways of giving a text are covered.
            FRONT_CALL(f, SQLBrowseConnect, kDbc, text, SQLSMALLINT(in.size()), out_text, SQLSMALLINT(sizeof out),
                       &out_length);
            FRONT_CALL(f, ConfigDSN, nullptr, ODBC_ADD_DSN, "zrv", in.c_str());
        }
        const std::string traced = testing_util::read_file(dir.file("trace"));
        const std::string in_out = "[" + std::string(c.written) + "]";
        EXPECT_NE(traced.find(in_out + ", -3, "), std::string::npos) << traced;
        EXPECT_NE(traced.find(in_out + ", 128, "), std::string::npos) << traced;
        EXPECT_NE(traced.find(", zrv, " + std::string(c.written) + " ) TRUE\n"), std::string::npos) << traced;
        // Hidden values with letters past f: the trace's addresses are hex.
        for (const char* hidden : {"secret", "se;cr", "qw1r", "xy7", "PWD=d"})
            EXPECT_EQ(traced.find(hidden), std::string::npos) << hidden << "\n" << traced;
    }
    // SQLConnect's password: not its text, not its length, not whether there
    // is one; at every level that writes pointed-to values, entry and exit.
    for (const char* level : {"LOW", "ALL"}) {
        SCOPED_TRACE(level);
        testing_util::TempDir dir;
        Recorder rec(front_test::recorder_path());
        {
            FrontLoad f({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", level},
                         {"ZRV_ODBCTRACE_FILE", dir.file("trace").c_str()}});
            SQLCHAR dsn[] = "zrv", user[] = "dba", password[] = "topsecret", empty[] = "";
            FRONT_CALL(f, SQLConnect, kDbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS);
            // Three characters of the password are "top", so the search for "top" below would find
            // the counted text as well as the whole one.
            FRONT_CALL(f, SQLConnect, kDbc, dsn, 3, user, 3, password, 3);
            // An empty password has to leave the same mask, or the trace would tell that there is
            // none.
            FRONT_CALL(f, SQLConnect, kDbc, dsn, SQL_NTS, user, SQL_NTS, empty, SQL_NTS);
        }
        const std::string traced = testing_util::read_file(dir.file("trace"));
        EXPECT_EQ(traced.find("top"), std::string::npos) << traced;
        // LOW lacks bit 0x002 and writes one record for each of the three calls; ALL writes entry
        // and exit, so six.
        const size_t connects = std::string(level) == "LOW" ? 3 : 6;
        size_t masked = 0;
        for (size_t at = traced.find(" [****]"); at != std::string::npos; at = traced.find(" [****]", at + 1)) ++masked;
        EXPECT_EQ(masked, connects) << traced;
        // The user name stays readable, which shows that the mask is kept to the password.
        EXPECT_NE(traced.find(" [dba]"), std::string::npos) << traced;
    }
}

TEST(FrontTrace, EveryLoadStartsAFreshFile) {
    testing_util::TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    Recorder rec(front_test::recorder_path());
    // The front is unloaded when the lambda returns, so the file is closed before it is read and
    // the next call reads its environment anew.
    auto session = [&](const char* level, const std::string& file, int calls) {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", level},
                         {"ZRV_ODBCTRACE_FILE", file.c_str()}});
        for (int i = 0; i < calls; ++i) FRONT_CALL(front, SQLCancel, kStmt);
    };
    session("MINIMAL", a, 3);
    EXPECT_EQ(testing_util::read_file(a),
              "SQLCancel( 0x5a5a00000200 ) SQL_SUCCESS\n"
              "SQLCancel( 0x5a5a00000200 ) SQL_SUCCESS\n"
              "SQLCancel( 0x5a5a00000200 ) SQL_SUCCESS\n");
    // Another level and another file in between: neither may be kept from the load before. Level 2
    // is read as 3, which gives an entry and an exit record.
    session("2", b, 1);
    EXPECT_EQ(testing_util::read_file(b),
              "Enter SQLCancel( 0x5a5a00000200 )\nExit  SQLCancel( 0x5a5a00000200 ) SQL_SUCCESS\n");
    // The first file again: if the front appended, it would hold four lines instead of one.
    session("MINIMAL", a, 1);
    EXPECT_EQ(testing_util::read_file(a), "SQLCancel( 0x5a5a00000200 ) SQL_SUCCESS\n");
}

// Records of calls in several threads at once each stay whole on their lines.
TEST(FrontTrace, RecordsOfConcurrentCallsStayWhole) {
    testing_util::TempDir dir;
    Recorder rec(front_test::recorder_path());
    rec.recording(false);
    const int threads = 4, calls = testing_util::loop_count(300, 5000);
    {
        FrontLoad front({{"ZRV_ODBCTRACE_DRIVER", front_test::recorder_path().c_str()},
                         {"ZRV_ODBCTRACE_VERBOSE", "487"},  // all but time and process
                         {"ZRV_ODBCTRACE_FILE", dir.file("trace").c_str()}});
        // Looked up once on this thread. fn() throws when the name is missing, and an exception
        // leaving a worker would end the program.
        auto prepare = front.fn<decltype(&::SQLPrepare)>("SQLPrepare");
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop goes on changing it; the rest is captured by
            // reference and outlives the threads, which are joined below.
            workers.emplace_back([&, t] {
                // A letter and a length for each thread: 200 times a for the first, 203 times d
                // for the last. The back reference in the pattern accepts one letter repeated, so
                // a text mixed from two threads does not match.
                std::string text = "SELECT " + std::string(200 + t, char('a' + t));
                for (int i = 0; i < calls; ++i)
                    prepare(kStmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
            });
        }
        // Must come before the block ends: unloading the front while a worker is still inside it
        // would take away the code it runs.
        for (auto& w : workers) w.join();
    }
    const std::string text = testing_util::read_file(dir.file("trace"));
    // Multi-line records: a blank line, the head, three parameter lines.
    const std::regex record(
        R"(\n(Enter|Exit ) SQLPrepare(: return code 0 \( SQL_SUCCESS \))?:\n)"
        R"(\tSQLHSTMT         hstmt                0x5a5a00000200\n)"
        R"(\tSQLCHAR \*        szSqlStr             0x[0-9a-f]{8,} \[SELECT ([a-d])\3{199,202}\]\n)"
        R"(\tSQLINTEGER       cbSqlStr             -3\n)"
        R"(\n)");
    size_t records = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) ++records;
    // A record broken by another does not match and leaves the count short. Each call gives an
    // entry and an exit: with 300 calls in each of 4 threads, 2400 records.
    EXPECT_EQ(records, size_t(2 * threads * calls));
}

}  // namespace
