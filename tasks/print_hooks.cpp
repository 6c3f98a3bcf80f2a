// The print hooks: the library's informational and error texts go to a hook
// that a host registers (a server writes them into its own console), or else
// to standard output and standard error.
#include <cstdarg>
#include <cstdio>
#include "tasks/tasks_internal.h"

namespace {

constexpr size_t k_print_buffer = 4096;

struct a_print_hook {
    ut_print_hook hook = nullptr;
    void* cookie = nullptr;
};

a_print_hook g_message_hook;
a_print_hook g_error_hook;

int print_text(const a_print_hook& hook, FILE* stream, const char* text) {
    if (text == nullptr) text = "";
    if (hook.hook != nullptr) return hook.hook(hook.cookie, text);
    fputs(text, stream);
    return fflush(stream);
}

// Texts that do not fit are cut; the buffer always ends with its NUL.
__attribute__((format(printf, 2, 0))) void format_text(char* buffer, const char* format, va_list args) {
    buffer[0] = '\0';
    if (format == nullptr) return;
    if (vsnprintf(buffer, k_print_buffer, format, args) < 0) buffer[0] = '\0';
}

}  // namespace

void ut_MsgPrint_Register(ut_print_hook hook, void* cookie) { g_message_hook = {hook, cookie}; }

void ut_ErrPrint_Register(ut_print_hook hook, void* cookie) { g_error_hook = {hook, cookie}; }

int ut_MsgPrintf(const char* format, ...) {
    char buffer[k_print_buffer];
    va_list args;
    va_start(args, format);
    format_text(buffer, format, args);
    va_end(args);
    return print_text(g_message_hook, stdout, buffer);
}

int ut_ErrPrintf(const char* format, ...) {
    char buffer[k_print_buffer];
    va_list args;
    va_start(args, format);
    format_text(buffer, format, args);
    va_end(args);
    return print_text(g_error_hook, stderr, buffer);
}

int ut_MsgPrint(const char* text) { return print_text(g_message_hook, stdout, text); }

int ut_ErrPrint(const char* text) { return print_text(g_error_hook, stderr, text); }
