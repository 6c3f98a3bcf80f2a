// The recording stand-in driver: every ODBC name the driver front binds, each
// with unixODBC's 64-bit prototype, each writing its call into the log (and,
// with ZRV_RECORDER_LOG set, into that file, for a driver loaded in another
// process) and answering with its scripted result and outputs. Unscripted,
// a call returns SQL_SUCCESS (ConfigDSN TRUE), SQLGetFunctions reports every
// function and the allocation calls hand out made-up handles above 4 GiB
// (unless told not to fill these in): enough for a driver manager's session.
// Built with ZRVREC_NO_BULK_OPERATIONS it lacks SQLBulkOperations.
// recording_driver.h holds the log format and the control calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/zrv_export.h"
#include "tests/support/recording_driver.h"

namespace {

// Stands in for an ODBC driver: each exported function looks up its script by name once, logs the
// call, copies scripted bytes through its pointer arguments and returns the scripted result. The
// zrvrec_ control calls change the same scripts, so a change shows at the function's next call and
// lasts until it is changed again or reset. Allocation calls and SQLGetFunctions also fill in
// outputs of their own when none are scripted. The scripts, the log and two switches are shared by
// the whole library.
struct Script {
    long initial = SQL_SUCCESS;
    long result = SQL_SUCCESS;
    std::vector<std::pair<int, std::string>> outputs;
};

// Guards the script table, the log text and the handle counter. It is not recursive, so nothing
// called with it held may lock it again; append_to_file takes no lock for that reason.
std::mutex mutex;
// Built at first use, so it does not depend on the order of static initialisation. Entries are
// never erased and a std::map does not move its nodes, so the pointers the wrappers keep stay
// valid.
std::map<std::string, Script>& scripts() {
    static std::map<std::string, Script> s;
    return s;
}
std::string& log_text() {
    static std::string s;
    return s;
}
// Switches off the logging alone: scripted outputs and results still apply.
bool recording = true;
bool filling_in = true;  // the unscripted outputs below
// Starts at zero and is left alone by a reset, so handles given before and after one differ.
uintptr_t handles_given;

// Each wrapper calls this once, at its first call, and keeps the pointer. The entry may already
// exist, made by a control call that scripted the function beforehand.
Script* script_for(const char* name, long initial = SQL_SUCCESS) {
    std::lock_guard<std::mutex> hold(mutex);
    auto [at, inserted] = scripts().try_emplace(name);
    // A result scripted before the first call stays.
    at->second.initial = initial;
    // Only a new entry takes the default. If ConfigDSN was scripted to return 0 before its first
    // call, initial becomes 1 here but result stays 0.
    if (inserted) at->second.result = initial;
    return &at->second;
}

// Does nothing unless the variable is set. The file is opened for each line in append mode and the
// line goes out with its newline in one write, so several processes can add to the same log.
void append_to_file(const std::string& line) {
    const char* path = getenv("ZRV_RECORDER_LOG");
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

// Brings any argument to one integer type, so that a mixed argument list fits in one array and can
// be indexed. Pointers keep their address; a negative number is sign-extended.
template <typename T>
uintptr_t word(T v) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(v);
    else
        return static_cast<uintptr_t>(v);
}

template <typename... A>
long record(Script* s, const char* name, A... args) {
    if (recording) {
        const std::string line = recorder::call_line(name, args...);
        // The line is made before the lock is taken, then added to the memory log and the file
        // under one lock, so both hold the calls in the same order.
        std::lock_guard<std::mutex> hold(mutex);
        log_text() += line + "\n";
        append_to_file(line);
    }
    const uintptr_t words[] = {word(args)...};
    // An output's index is the argument's position from 0: for SQLGetData, 3 is the data buffer
    // and 5 the length pointer. An index out of range or a null argument is skipped. The bytes are
    // copied whole, without a look at the call's length arguments, so a script must name a pointer
    // argument and give no more than the caller's buffer holds.
    for (const auto& [index, bytes] : s->outputs)
        if (index >= 0 && size_t(index) < sizeof...(A) && words[index] != 0)
            memcpy(reinterpret_cast<void*>(words[index]), bytes.data(), bytes.size());
    return s->result;
}

// A made-up handle: above 4 GiB, so a cut to 32 bits shows, and never
// dereferenced by anyone.
void give_handle(const Script* s, void** out) {
    // Any scripted output, whichever argument it is for, turns the made-up handle off. The result
    // plays no part: a call scripted to fail still hands one out. The first handle is
    // 0x5a5a00000100 and the second 0x5a5a00000200; cut to 32 bits the first would be 0x100.
    if (out == nullptr || !filling_in || !s->outputs.empty()) return;
    std::lock_guard<std::mutex> hold(mutex);
    *out = reinterpret_cast<void*>(uintptr_t(0x5a5a00000000) + 0x100 * ++handles_given);
}

// Runs as the library is loaded, before any ODBC call, so the file shows the load even when no
// function is called after it. The line goes to the file alone, not to the memory log.
__attribute__((constructor)) void recorder_loaded() {
    Dl_info self;
    // Looking up an address of its own gives the path this library was loaded from; only the part
    // after the last slash is logged, so the line does not depend on the folder.
    if (dladdr(reinterpret_cast<void*>(&recorder_loaded), &self) != 0 && self.dli_fname != nullptr) {
        const char* slash = strrchr(self.dli_fname, '/');
        append_to_file(std::string("load ") + (slash != nullptr ? slash + 1 : self.dli_fname));
    }
}

}  // namespace

ZRV_EXPORT void zrvrec_reset() {
    std::lock_guard<std::mutex> hold(mutex);
    // Entries are restored in place instead of being cleared from the map, because the wrappers
    // hold pointers to them. The file named by ZRV_RECORDER_LOG is not touched.
    for (auto& [name, s] : scripts()) {
        s.result = s.initial;
        s.outputs.clear();
    }
    log_text().clear();
    recording = true;
    filling_in = true;
}

ZRV_EXPORT void zrvrec_set_recording(int on) { recording = on != 0; }

ZRV_EXPORT void zrvrec_set_filling_in(int on) { filling_in = on != 0; }

// Works before or after the function's first call, since the wrapper finds the same entry by name.
// A misspelt name raises no error: it makes an entry that no wrapper reads.
ZRV_EXPORT void zrvrec_script_result(const char* function, long result) {
    std::lock_guard<std::mutex> hold(mutex);
    scripts()[function].result = result;
}

// The bytes are copied, zeros included, so the caller's buffer may go afterwards. Outputs add up
// until a reset and are applied in the order given, so a later one for the same index overwrites
// the earlier.
ZRV_EXPORT void zrvrec_script_output(const char* function, int index, const void* bytes, size_t length) {
    std::lock_guard<std::mutex> hold(mutex);
    scripts()[function].outputs.emplace_back(index, std::string(static_cast<const char*>(bytes), length));
}

// Returns the full length without the terminator, even when the copy was cut: a log of 10 bytes
// read into a buffer of 5 gives 4 bytes and a null, and returns 10. A null buffer or size 0 just
// asks for the length.
ZRV_EXPORT size_t zrvrec_log(char* buffer, size_t size) {
    std::lock_guard<std::mutex> hold(mutex);
    const std::string& text = log_text();
    if (buffer != nullptr && size > 0) {
        const size_t n = text.size() < size - 1 ? text.size() : size - 1;
        memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

// The function's name, turned into a string, is both the script key and the name in the log. The
// static pointer is set at the first call, so later calls skip the table lookup.
#define REC(fn, params, ...)                                 \
    ZRV_EXPORT SQLRETURN SQL_API fn params {                 \
        static Script* const s = script_for(#fn);            \
        return SQLRETURN(record(s, #fn, __VA_ARGS__));       \
    }

// The allocation calls also hand out a handle unless an output is scripted.
#define REC_ALLOC(fn, params, out, ...)                      \
    ZRV_EXPORT SQLRETURN SQL_API fn params {                 \
        static Script* const s = script_for(#fn);            \
        const SQLRETURN rc = SQLRETURN(record(s, #fn, __VA_ARGS__)); \
        give_handle(s, out);                                 \
        return rc;                                           \
    }

// The parameter letters follow the order of the arguments, and each list passes them all on in
// that order, so a letter gives the index for zrvrec_script_output: a is 0, b is 1, g is 6.
REC(SQLColAttribute, (SQLHSTMT a, SQLUSMALLINT b, SQLUSMALLINT c, SQLPOINTER d, SQLSMALLINT e, SQLSMALLINT* f, SQLLEN* g), a, b, c, d, e, f, g)
REC(SQLColAttributes, (SQLHSTMT a, SQLUSMALLINT b, SQLUSMALLINT c, SQLPOINTER d, SQLSMALLINT e, SQLSMALLINT* f, SQLLEN* g), a, b, c, d, e, f, g)
REC(SQLConnect, (SQLHDBC a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g), a, b, c, d, e, f, g)
REC(SQLDescribeCol, (SQLHSTMT a, SQLUSMALLINT b, SQLCHAR* c, SQLSMALLINT d, SQLSMALLINT* e, SQLSMALLINT* f, SQLULEN* g, SQLSMALLINT* h, SQLSMALLINT* i), a, b, c, d, e, f, g, h, i)
REC(SQLError, (SQLHENV a, SQLHDBC b, SQLHSTMT c, SQLCHAR* d, SQLINTEGER* e, SQLCHAR* f, SQLSMALLINT g, SQLSMALLINT* h), a, b, c, d, e, f, g, h)
REC(SQLExecDirect, (SQLHSTMT a, SQLCHAR* b, SQLINTEGER c), a, b, c)
REC(SQLGetConnectAttr, (SQLHDBC a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d, SQLINTEGER* e), a, b, c, d, e)
REC(SQLGetCursorName, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLSMALLINT* d), a, b, c, d)
REC(SQLSetDescField, (SQLHDESC a, SQLSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLINTEGER e), a, b, c, d, e)
REC(SQLGetDescField, (SQLHDESC a, SQLSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLINTEGER e, SQLINTEGER* f), a, b, c, d, e, f)
REC(SQLGetDescRec, (SQLHDESC a, SQLSMALLINT b, SQLCHAR* c, SQLSMALLINT d, SQLSMALLINT* e, SQLSMALLINT* f, SQLSMALLINT* g, SQLLEN* h, SQLSMALLINT* i, SQLSMALLINT* j, SQLSMALLINT* k), a, b, c, d, e, f, g, h, i, j, k)
REC(SQLGetDiagField, (SQLSMALLINT a, SQLHANDLE b, SQLSMALLINT c, SQLSMALLINT d, SQLPOINTER e, SQLSMALLINT f, SQLSMALLINT* g), a, b, c, d, e, f, g)
REC(SQLGetDiagRec, (SQLSMALLINT a, SQLHANDLE b, SQLSMALLINT c, SQLCHAR* d, SQLINTEGER* e, SQLCHAR* f, SQLSMALLINT g, SQLSMALLINT* h), a, b, c, d, e, f, g, h)
REC(SQLPrepare, (SQLHSTMT a, SQLCHAR* b, SQLINTEGER c), a, b, c)
REC(SQLSetConnectAttr, (SQLHDBC a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d), a, b, c, d)
REC(SQLSetCursorName, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c), a, b, c)
REC(SQLColumns, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i), a, b, c, d, e, f, g, h, i)
REC(SQLGetConnectOption, (SQLHDBC a, SQLUSMALLINT b, SQLPOINTER c), a, b, c)
REC(SQLGetInfo, (SQLHDBC a, SQLUSMALLINT b, SQLPOINTER c, SQLSMALLINT d, SQLSMALLINT* e), a, b, c, d, e)
REC(SQLGetTypeInfo, (SQLHSTMT a, SQLSMALLINT b), a, b)
REC(SQLSetConnectOption, (SQLHDBC a, SQLUSMALLINT b, SQLULEN c), a, b, c)
REC(SQLSpecialColumns, (SQLHSTMT a, SQLUSMALLINT b, SQLCHAR* c, SQLSMALLINT d, SQLCHAR* e, SQLSMALLINT f, SQLCHAR* g, SQLSMALLINT h, SQLUSMALLINT i, SQLUSMALLINT j), a, b, c, d, e, f, g, h, i, j)
REC(SQLStatistics, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g, SQLUSMALLINT h, SQLUSMALLINT i), a, b, c, d, e, f, g, h, i)
REC(SQLTables, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i), a, b, c, d, e, f, g, h, i)
REC(SQLDataSources, (SQLHENV a, SQLUSMALLINT b, SQLCHAR* c, SQLSMALLINT d, SQLSMALLINT* e, SQLCHAR* f, SQLSMALLINT g, SQLSMALLINT* h), a, b, c, d, e, f, g, h)
REC(SQLDriverConnect, (SQLHDBC a, SQLHWND b, SQLCHAR* c, SQLSMALLINT d, SQLCHAR* e, SQLSMALLINT f, SQLSMALLINT* g, SQLUSMALLINT h), a, b, c, d, e, f, g, h)
REC(SQLBrowseConnect, (SQLHDBC a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLSMALLINT* f), a, b, c, d, e, f)
REC(SQLColumnPrivileges, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i), a, b, c, d, e, f, g, h, i)
REC(SQLGetStmtAttr, (SQLHSTMT a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d, SQLINTEGER* e), a, b, c, d, e)
REC(SQLSetStmtAttr, (SQLHSTMT a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d), a, b, c, d)
REC(SQLForeignKeys, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i, SQLCHAR* j, SQLSMALLINT k, SQLCHAR* l, SQLSMALLINT m), a, b, c, d, e, f, g, h, i, j, k, l, m)
REC(SQLNativeSql, (SQLHDBC a, SQLCHAR* b, SQLINTEGER c, SQLCHAR* d, SQLINTEGER e, SQLINTEGER* f), a, b, c, d, e, f)
REC(SQLPrimaryKeys, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g), a, b, c, d, e, f, g)
REC(SQLProcedureColumns, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g, SQLCHAR* h, SQLSMALLINT i), a, b, c, d, e, f, g, h, i)
REC(SQLProcedures, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g), a, b, c, d, e, f, g)
REC(SQLTablePrivileges, (SQLHSTMT a, SQLCHAR* b, SQLSMALLINT c, SQLCHAR* d, SQLSMALLINT e, SQLCHAR* f, SQLSMALLINT g), a, b, c, d, e, f, g)
REC_ALLOC(SQLAllocHandle, (SQLSMALLINT a, SQLHANDLE b, SQLHANDLE* c), c, a, b, c)
REC(SQLFreeHandle, (SQLSMALLINT a, SQLHANDLE b), a, b)
REC_ALLOC(SQLAllocEnv, (SQLHENV* a), a, a)
REC(SQLFreeEnv, (SQLHENV a), a)
REC(SQLSetEnvAttr, (SQLHENV a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d), a, b, c, d)
REC(SQLGetEnvAttr, (SQLHENV a, SQLINTEGER b, SQLPOINTER c, SQLINTEGER d, SQLINTEGER* e), a, b, c, d, e)
REC_ALLOC(SQLAllocConnect, (SQLHENV a, SQLHDBC* b), b, a, b)
REC(SQLDisconnect, (SQLHDBC a), a)
REC(SQLFreeConnect, (SQLHDBC a), a)
REC(SQLSetDescRec, (SQLHDESC a, SQLSMALLINT b, SQLSMALLINT c, SQLSMALLINT d, SQLLEN e, SQLSMALLINT f, SQLSMALLINT g, SQLPOINTER h, SQLLEN* i, SQLLEN* j), a, b, c, d, e, f, g, h, i, j)
REC(SQLCopyDesc, (SQLHDESC a, SQLHDESC b), a, b)
// Unscripted, every function is there, as a driver manager asks first.
ZRV_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC a, SQLUSMALLINT b, SQLUSMALLINT* c) {
    // Written out instead of made by REC, because what it fills in depends on the function number
    // asked for.
    static Script* const s = script_for("SQLGetFunctions");
    const SQLRETURN rc = SQLRETURN(record(s, "SQLGetFunctions", a, b, c));
    // The array's form follows b. The ODBC 3 form is a bitmap with 16 functions to an element,
    // hence 0xFFFF; the older form has 100 elements with one flag each; any other number asks
    // about one function and gets a single flag. Writing the wrong size would overrun the caller's
    // variable. A scripted output replaces all of this.
    if (c != nullptr && filling_in && s->outputs.empty()) {
        if (b == SQL_API_ODBC3_ALL_FUNCTIONS)
            std::fill(c, c + SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, SQLUSMALLINT(0xFFFF));
        else if (b == SQL_API_ALL_FUNCTIONS)
            std::fill(c, c + 100, SQLUSMALLINT(SQL_TRUE));
        else
            *c = SQL_TRUE;
    }
    return rc;
}
// Unscripted calls here leave their output arguments as they were, so a caller that reads a count
// from SQLNumResultCols or SQLRowCount needs it scripted. SQLFetch likewise keeps returning
// SQL_SUCCESS, so a loop over rows ends only once its result is scripted to something else, such
// as SQL_NO_DATA.
REC(SQLSetStmtOption, (SQLHSTMT a, SQLUSMALLINT b, SQLULEN c), a, b, c)
REC(SQLParamOptions, (SQLHSTMT a, SQLULEN b, SQLULEN* c), a, b, c)
REC(SQLSetScrollOptions, (SQLHSTMT a, SQLUSMALLINT b, SQLLEN c, SQLUSMALLINT d), a, b, c, d)
REC(SQLGetStmtOption, (SQLHSTMT a, SQLUSMALLINT b, SQLPOINTER c), a, b, c)
REC(SQLGetData, (SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLLEN e, SQLLEN* f), a, b, c, d, e, f)
REC(SQLFetch, (SQLHSTMT a), a)
REC(SQLExtendedFetch, (SQLHSTMT a, SQLUSMALLINT b, SQLLEN c, SQLULEN* d, SQLUSMALLINT* e), a, b, c, d, e)
REC(SQLFetchScroll, (SQLHSTMT a, SQLSMALLINT b, SQLLEN c), a, b, c)
REC(SQLSetPos, (SQLHSTMT a, SQLSETPOSIROW b, SQLUSMALLINT c, SQLUSMALLINT d), a, b, c, d)
#ifndef ZRVREC_NO_BULK_OPERATIONS
REC(SQLBulkOperations, (SQLHSTMT a, SQLSMALLINT b), a, b)
#endif
REC_ALLOC(SQLAllocStmt, (SQLHDBC a, SQLHSTMT* b), b, a, b)
REC(SQLFreeStmt, (SQLHSTMT a, SQLUSMALLINT b), a, b)
REC(SQLExecute, (SQLHSTMT a), a)
REC(SQLMoreResults, (SQLHSTMT a), a)
REC(SQLCloseCursor, (SQLHSTMT a), a)
REC(SQLCancel, (SQLHSTMT a), a)
REC(SQLBindParameter, (SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT c, SQLSMALLINT d, SQLSMALLINT e, SQLULEN f, SQLSMALLINT g, SQLPOINTER h, SQLLEN i, SQLLEN* j), a, b, c, d, e, f, g, h, i, j)
REC(SQLSetParam, (SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT c, SQLSMALLINT d, SQLULEN e, SQLSMALLINT f, SQLPOINTER g, SQLLEN* h), a, b, c, d, e, f, g, h)
REC(SQLParamData, (SQLHSTMT a, SQLPOINTER* b), a, b)
REC(SQLPutData, (SQLHSTMT a, SQLPOINTER b, SQLLEN c), a, b, c)
REC(SQLNumParams, (SQLHSTMT a, SQLSMALLINT* b), a, b)
REC(SQLDescribeParam, (SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT* c, SQLULEN* d, SQLSMALLINT* e, SQLSMALLINT* f), a, b, c, d, e, f)
REC(SQLNumResultCols, (SQLHSTMT a, SQLSMALLINT* b), a, b)
REC(SQLBindCol, (SQLHSTMT a, SQLUSMALLINT b, SQLSMALLINT c, SQLPOINTER d, SQLLEN e, SQLLEN* f), a, b, c, d, e, f)
REC(SQLRowCount, (SQLHSTMT a, SQLLEN* b), a, b)
REC(SQLEndTran, (SQLSMALLINT a, SQLHANDLE b, SQLSMALLINT c), a, b, c)
REC(SQLTransact, (SQLHENV a, SQLHDBC b, SQLUSMALLINT c), a, b, c)

ZRV_EXPORT BOOL INSTAPI ConfigDSN(HWND a, WORD b, LPCSTR c, LPCSTR d) {
    // The default is 1 because this call returns a BOOL, where the 0 of SQL_SUCCESS would mean
    // failure. As it is kept as the initial result, a reset after the first call brings back 1
    // too.
    static Script* const s = script_for("ConfigDSN", 1);
    return BOOL(record(s, "ConfigDSN", a, b, c, d));
}
