// Temporary directory from the environment, the fatal assertion and the fatal
// exit.
#pragma once
#include <cstddef>

size_t ut_tmp_dir_from_env(char* buffer, size_t size);
[[noreturn]] void ut_assert_failed(const char* format, const char* file, int line, ...)
    __attribute__((format(printf, 1, 4)));
[[noreturn]] void ut_fatal_exit(const char* text);

#define UT_ASSERT(cond) \
    ((cond) ? (void)0 : ut_assert_failed("%s", __FILE__, __LINE__, #cond))
