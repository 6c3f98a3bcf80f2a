// Temporary directory from the environment, the fatal assertion and the fatal
// exit. The assertion writes with plain system calls so its report gets out
// even when standard I/O is in a bad state.
#include "utils/unix/ut_fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"

namespace {

constexpr size_t kEnvValueMax = 4095;
constexpr size_t kReportMax = 255;

}  // namespace

size_t ut_tmp_dir_from_env(char* buffer, size_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    static const char* const names[] = {"QNTMP", "TMP", "TMPDIR", "TEMP"};
    // One byte more than a usable value, to tell a value that fits from one
    // that was cut.
    char value[kEnvValueMax + 2];
    for (const char* name : names) {
        if (ut_getenv_copy(name, value, sizeof value) == nullptr) continue;
        size_t len = strnlen(value, sizeof value);
        // An empty value names no directory; an overlong one would only
        // name one cut short.
        if (len == 0 || len > kEnvValueMax) continue;
        if (len >= size) return 0;
        memcpy(buffer, value, len + 1);
        return len;
    }
    return 0;
}

void ut_assert_failed(const char* format, const char* file, int line, ...) {
    char line_text[16];
    ut_itoa(line, line_text, 10);
    char tail[kReportMax + 1];
    size_t tail_len = 0;
    tail[0] = '\0';
    tail_len = ut_str_append_len(tail, sizeof tail, tail_len, "File '");
    tail_len = ut_str_append_len(tail, sizeof tail, tail_len, file != nullptr ? file : "");
    tail_len = ut_str_append_len(tail, sizeof tail, tail_len, "' at line #");
    tail_len = ut_str_append_len(tail, sizeof tail, tail_len, line_text);
    tail_len = ut_str_append_len(tail, sizeof tail, tail_len, "\n");
    tail_len = ut_str_append_len(tail, sizeof tail, tail_len, "Aborting execution...");

    char report[kReportMax + 1];
    size_t used = 0;
    report[0] = '\0';
    if (format != nullptr && format[0] != '\0') {
        char message[kReportMax + 1];
        va_list args;
        va_start(args, line);
        int n = vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (n < 0) message[0] = '\0';
        // The message gives way to the file and line.
        size_t room = kReportMax - tail_len;
        size_t keep = room > 0 ? room - 1 : 0;  // leaves the "\n"
        if (strlen(message) > keep) message[keep] = '\0';
        used = ut_str_append_len(report, sizeof report, used, message);
        used = ut_str_append_len(report, sizeof report, used, "\n");
    }
    used = ut_str_append_len(report, sizeof report, used, tail);

    static const char head[] = "*** Assertion Failure ***\n";
    (void)ut_write_all(2, head, sizeof head - 1);
    (void)ut_write_all(2, report, used);
    (void)ut_write_all(2, "\n\n", 2);
    abort();
}

void ut_fatal_exit(const char* text) {
    if (text != nullptr) {
        ut_syslog_error(text, "SQLTeralwyn");
        puts(text);
    }
    exit(1);
}
