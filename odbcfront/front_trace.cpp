// The front's call trace: reading the level, opening and closing the trace
// file, and writing the records. Each record is put together in a buffer of
// its own and written under the stream's lock, so records of calls in
// different threads never mix mid-line. Passwords the calls carry (SQLConnect's,
// and the password keywords of connection strings) are written as "****":
// a trace file is read by more people than the application's user.
#include "odbcfront/front_trace.h"

#include <inttypes.h>
#include <sql.h>
#include <sqlext.h>
#include <strings.h>
#include <sys/time.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

FrontTraceTarget front_trace_target;

int front_trace_level_parse(const char* value) {
    if (value == nullptr) return 0;
    static const struct {
        const char* name;
        long level;
    } kNamed[] = {{"NONE", 0},       {"MINIMAL", 0x1}, {"LOW", 0x180},
                  {"MEDIUM", 0x18A}, {"HIGH", 0x1AE},  {"ALL", 0xFFFF}};
    long level = 0;
    bool named = false;
    for (const auto& n : kNamed) {
        if (strcmp(value, n.name) == 0) {
            level = n.level;
            named = true;
            break;
        }
    }
    if (!named) level = strtol(value, nullptr, 10);  // saturates rather than overflows
    if (level != 0) level |= kTraceOn;
    if (level > kTraceAll) level = kTraceAll;
    if (level < 0) level = 0;
    return int(level);
}

const char* front_return_code_name(int rc) {
    switch (rc) {
        case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
        case SQL_ERROR: return "SQL_ERROR";
        case SQL_SUCCESS: return "SQL_SUCCESS";
        case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
        case SQL_STILL_EXECUTING: return "SQL_STILL_EXECUTING";
        case SQL_NEED_DATA: return "SQL_NEED_DATA";
        case SQL_NO_DATA: return "SQL_NO_DATA";
        default: return "(unrecogized SQL return code)";
    }
}

void front_trace_open(int pid, int ppid, FrontThreadSelf thread_self) {
    FrontTraceTarget t;
    t.pid = pid;
    t.ppid = ppid;
    t.thread_self = thread_self;
    t.level = front_trace_level_parse(getenv("ZRV_ODBCTRACE_VERBOSE"));
    if (t.level > 0) {
        const char* named = getenv("ZRV_ODBCTRACE_FILE");
        const char* wanted = named != nullptr ? named : "odbctrace";
        char path[kFrontPathMax];
        // A path that does not fit is a file that cannot be opened.
        const size_t length = strnlen(wanted, sizeof path);
        if (length < sizeof path) {
            memcpy(path, wanted, length + 1);
            // Not inherited by programs the driver starts (a database engine).
            t.file = fopen(path, "w+e");
        }
        if (t.file == nullptr) {
            syslog(LOG_ERR, "SQLTeralwyn odbc trace: could not open file: %s", wanted);
            t.level = 0;
        }
    }
    front_trace_target = t;
}

void front_trace_close() {
    if (front_trace_target.level > 0 && front_trace_target.file != nullptr) fclose(front_trace_target.file);
    // The level stays as the load left it; only the stream is gone.
    front_trace_target.file = nullptr;
}

namespace {

// One record, gathered in a buffer and handed to the stream in as few
// writes as it takes.
class RecordOut {
public:
    explicit RecordOut(FILE* file) : file_(file) { flockfile(file_); }
    ~RecordOut() {
        flush();
        funlockfile(file_);
    }
    RecordOut(const RecordOut&) = delete;
    RecordOut& operator=(const RecordOut&) = delete;

    void put(const char* bytes, size_t n) {
        while (n > 0) {
            if (used_ == sizeof buf_) flush();
            size_t take = sizeof buf_ - used_;
            if (take > n) take = n;
            memcpy(buf_ + used_, bytes, take);
            used_ += take;
            bytes += take;
            n -= take;
        }
    }
    void put(const char* text) { put(text, strlen(text)); }

    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
        char piece[256];
        va_list ap;
        va_start(ap, format);
        const int n = vsnprintf(piece, sizeof piece, format, ap);
        va_end(ap);
        if (n > 0) put(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
    }

private:
    void flush() {
        if (used_ > 0) (void)fwrite_unlocked(buf_, 1, used_, file_);  // write errors are ignored
        used_ = 0;
    }

    FILE* file_;
    char buf_[4096];
    size_t used_ = 0;
};

bool is_unsigned(FrontArg a) { return a == FrontArg::U16 || a == FrontArg::U32 || a == FrontArg::U64; }

// An integer argument at the width of its C type.
int64_t int_value(FrontArg a, uintptr_t w) {
    switch (a) {
        case FrontArg::I16: return int16_t(w);
        case FrontArg::U16: return uint16_t(w);
        case FrontArg::I32: return int32_t(w);
        case FrontArg::U32: return uint32_t(w);
        default: return int64_t(w);
    }
}

// The bits of a word the C type really holds.
uintptr_t word_bits(FrontArg a, uintptr_t w) {
    switch (a) {
        case FrontArg::I16:
        case FrontArg::U16: return w & 0xFFFF;
        case FrontArg::I32:
        case FrontArg::U32: return w & 0xFFFFFFFF;
        default: return w;
    }
}

// The integer a pointer argument points to, read no wider than its C type;
// 16-bit values are read as signed, as the trace always showed them.
bool pointed_int(FrontArg a, uintptr_t w, int64_t* value, bool* unsigned_value) {
    const void* at = reinterpret_cast<const void*>(w);
    *unsigned_value = false;
    switch (a) {
        case FrontArg::PtrI16:
        case FrontArg::PtrU16: {
            int16_t v;
            memcpy(&v, at, sizeof v);
            *value = v;
            return true;
        }
        case FrontArg::PtrI32: {
            int32_t v;
            memcpy(&v, at, sizeof v);
            *value = v;
            return true;
        }
        case FrontArg::PtrI64:
        case FrontArg::PtrU64: {
            int64_t v;
            memcpy(&v, at, sizeof v);
            *value = v;
            *unsigned_value = a == FrontArg::PtrU64;
            return true;
        }
        default: return false;
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The connection keywords whose values are passwords, in any case.
bool is_password_keyword(const char* key, size_t n) {
    while (n > 0 && is_blank(*key)) ++key, --n;
    while (n > 0 && is_blank(key[n - 1])) --n;
    for (const char* name : {"PWD", "Password", "ENP", "EncryptedPassword"})
        if (strlen(name) == n && strncasecmp(name, key, n) == 0) return true;
    return false;
}

// Where a keyword's value that starts at `at` ends: at the next ';', unless
// it is in braces, where a ';' belongs to the value up to the closing brace
// ("}}" stands for one brace).
size_t value_end(const char* text, size_t n, size_t at) {
    size_t i = at;
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && text[i] == '{') {
        for (++i; i < n; ++i) {
            if (text[i] != '}') continue;
            if (i + 1 < n && text[i + 1] == '}') {
                ++i;
                continue;
            }
            ++i;
            break;
        }
    }
    while (i < n && text[i] != ';') ++i;
    return i;
}

// A connection string with every password value written as "****".
void put_masked_keywords(RecordOut& out, const char* text, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t equals = i;
        while (equals < n && text[equals] != '=' && text[equals] != ';') ++equals;
        if (equals == n || text[equals] == ';') {
            const size_t next = equals < n ? equals + 1 : n;
            out.put(text + i, next - i);
            i = next;
            continue;
        }
        const size_t end = value_end(text, n, equals + 1);
        out.put(text + i, equals + 1 - i);
        if (is_password_keyword(text + i, equals - i))
            out.put("****");
        else
            out.put(text + equals + 1, end - equals - 1);
        i = end;
        if (i < n) {
            out.put(";");
            ++i;
        }
    }
}

// A text argument, at most `bound` bytes of it, its passwords hidden.
void put_text(RecordOut& out, const char* text, size_t bound, FrontSecret secret) {
    const size_t n = strnlen(text, bound < kFrontTraceTextMax ? bound : kFrontTraceTextMax);
    switch (secret) {
        case FrontSecret::None: out.put(text, n); return;
        // Not even its length or whether there is one.
        case FrontSecret::Password: out.put("****"); return;
        case FrontSecret::Keywords: put_masked_keywords(out, text, n); return;
    }
}

void put_hex(RecordOut& out, uintptr_t v) { out.print("0x%08" PRIxPTR, v); }

void write_value(RecordOut& out, const FrontParam& p, uintptr_t w) {
    switch (p.value) {
        case FrontValue::Decimal:
            if (is_unsigned(p.arg))
                out.print("%" PRIu64, uint64_t(word_bits(p.arg, w)));
            else
                out.print("%" PRId64, int_value(p.arg, w));
            return;
        case FrontValue::Text:
            if (p.arg == FrontArg::Text) {
                if (w == 0)
                    out.put("(null)");
                else
                    put_text(out, reinterpret_cast<const char*>(w), kFrontTraceTextMax, p.secret);
                return;
            }
            put_hex(out, w);
            return;
        case FrontValue::Handle:
        case FrontValue::Pointer: put_hex(out, word_bits(p.arg, w)); return;
    }
}

// How many bytes of a text argument the record may show, or -1 for none.
long text_bound(const FrontExport& ex, const FrontParam& p, const uintptr_t* args, FrontDirection direction,
                int rc) {
    const bool returned_ok =
        direction == FrontDirection::Exit && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO);
    switch (p.role) {
        case FrontTextRole::None: return long(kFrontTraceTextMax);
        case FrontTextRole::In: {
            const FrontParam& lp = ex.params[p.size];
            const int64_t length = int_value(lp.arg, args[p.size]);
            if (length == SQL_NTS) return long(kFrontTraceTextMax);
            return length < 0 ? -1 : long(length < int64_t(kFrontTraceTextMax) ? length : kFrontTraceTextMax);
        }
        case FrontTextRole::State: return returned_ok ? SQL_SQLSTATE_SIZE + 1 : -1;
        case FrontTextRole::Out: {
            // Before the call an output buffer holds nothing of the call's,
            // and after a failed one nothing the driver vouches for.
            if (!returned_ok) return -1;
            const FrontParam& sp = ex.params[p.size];
            int64_t bound = int_value(sp.arg, args[p.size]);
            if (bound <= 0) return -1;
            if (p.returned >= 0 && args[p.returned] != 0) {
                int64_t given;
                bool unsigned_value;
                if (pointed_int(ex.params[p.returned].arg, args[p.returned], &given, &unsigned_value) &&
                    given >= 0 && given < bound)
                    bound = given;
            }
            return long(bound < int64_t(kFrontTraceTextMax) ? bound : kFrontTraceTextMax);
        }
    }
    return -1;
}

void write_pointee(RecordOut& out, const FrontExport& ex, int i, const uintptr_t* args, FrontDirection direction,
                   int rc) {
    const FrontParam& p = ex.params[i];
    const uintptr_t w = args[i];
    if (w == 0) return;
    switch (p.pointee) {
        case FrontPointee::None: return;
        case FrontPointee::Handle:
            if (p.arg == FrontArg::PtrPtr) {
                uintptr_t handle;
                memcpy(&handle, reinterpret_cast<const void*>(w), sizeof handle);
                out.print(" [0x%08" PRIxPTR "]", handle);
            }
            return;
        case FrontPointee::Int:
        case FrontPointee::Int16: {
            int64_t value;
            bool unsigned_value;
            if (!pointed_int(p.arg, w, &value, &unsigned_value)) return;
            if (unsigned_value)
                out.print(" [%" PRIu64 "]", uint64_t(value));
            else
                out.print(" [%" PRId64 "]", value);
            return;
        }
        case FrontPointee::Text: {
            if (p.arg != FrontArg::Text) return;
            const long bound = text_bound(ex, p, args, direction, rc);
            if (bound < 0) return;
            out.put(" [");
            put_text(out, reinterpret_cast<const char*>(w), size_t(bound), p.secret);
            out.put("]");
            return;
        }
    }
}

void write_time(RecordOut& out) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    out.print("%02d/%02d/%4d %02d:%02d:%09.6f ", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
              local.tm_hour, local.tm_min, local.tm_sec + now.tv_usec / 1000000.0);
}

}  // namespace

void front_trace_write(const FrontTraceTarget& t, FrontDirection direction, const FrontExport& ex, int rc,
                       const uintptr_t* args) {
    const int level = t.level;
    if (level <= 0 || t.file == nullptr) return;
    const bool exit = direction == FrontDirection::Exit;
    if (!exit && !(level & kTraceEntries)) return;
    const long thread = t.thread_self != nullptr ? long(t.thread_self()) : 0;
    const bool multi = level & kTraceMultiLine;
    const bool prefixed = level & (kTraceTime | kTraceProcess);

    RecordOut out(t.file);
    if (level & kTraceTime) write_time(out);
    if (level & kTraceProcess) out.print("pid=%d, ppid=%d, thread=%ld ", t.pid, t.ppid, thread);
    if (multi) out.put(prefixed ? "\n\t" : "\n");
    if (level & kTraceEntries) out.put(exit ? "Exit  " : "Enter ");

    // ConfigDSN's FALSE is a failure, not the SQL_SUCCESS its number would name.
    const char* rc_name = ex.boolean_result ? (rc != 0 ? "TRUE" : "FALSE") : front_return_code_name(rc);
    if (exit && (level & kTraceReturnHead) && multi) {
        out.print("%s: return code %d ( %s ):\n", ex.name, rc, rc_name);
    } else {
        out.put(ex.name);
        out.put(multi ? ":\n" : "( ");
    }

    for (int i = 0; i < ex.count; ++i) {
        const FrontParam& p = ex.params[i];
        if (multi) out.put(prefixed ? "\t\t" : "\t");
        if (level & kTraceTypes) out.print(multi ? "%-16s" : "%s", p.type);
        if (level & kTraceNames) {
            if (level & kTraceTypes) out.put(" ");
            out.print(multi ? "%-20s" : "%s", p.name);
        }
        if (level & (kTraceTypes | kTraceNames)) out.put(" ");
        write_value(out, p, args[i]);
        if (level & kTracePointees) write_pointee(out, ex, i, args, direction, rc);
        if (multi)
            out.put("\n");
        else
            out.put(i + 1 < ex.count ? ", " : " ");
    }

    if (multi)
        out.put("\n");
    else if (exit)
        out.print(") %s\n", rc_name);
    else
        out.put(")\n");
}
