// This program's own syslog, exported so that it comes first in the global
// scope: what the front sends to the system log lands here for the tests to
// read, instead of in the machine's log.
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tests/odbcfront/front_fixture.h"

namespace {
std::mutex lines_mutex;
std::vector<std::pair<int, std::string>>& lines() {
    static std::vector<std::pair<int, std::string>> l;
    return l;
}

void keep(int priority, const char* format, va_list ap) {
    char text[8192];
    vsnprintf(text, sizeof text, format, ap);
    std::lock_guard<std::mutex> hold(lines_mutex);
    lines().emplace_back(priority, text);
}
}  // namespace

namespace front_test {
std::vector<std::pair<int, std::string>> syslog_lines() {
    std::lock_guard<std::mutex> hold(lines_mutex);
    return lines();
}
void clear_syslog() {
    std::lock_guard<std::mutex> hold(lines_mutex);
    lines().clear();
}
}  // namespace front_test

extern "C" __attribute__((visibility("default"))) void syslog(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    keep(priority, format, ap);
    va_end(ap);
}

extern "C" __attribute__((visibility("default"))) void __syslog_chk(int priority, int, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    keep(priority, format, ap);
    va_end(ap);
}
