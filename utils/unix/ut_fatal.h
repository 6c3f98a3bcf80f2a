// The temporary directory named by the environment (used by the temporary IPC
// area when no root is set), the fatal assertion (report on standard error,
// then abort) and the fatal exit (system log and standard output, status 1).
#pragma once
#include <cstddef>

// Copies the first usable one of QNTMP, TMP, TMPDIR and TEMP into buffer and
// returns its length; 0 (and an empty buffer, when size > 0) when none is.
// An empty value or one over 4095 characters counts as unset. A value that
// does not fit size is not cut into another directory's name: the result is
// then 0.
size_t ut_tmp_dir_from_env(char* buffer, size_t size);

// The report is held to 255 characters; a long message is cut first so that
// the file and line survive.
[[noreturn]] void ut_assert_failed(const char* format, const char* file, int line, ...)
    __attribute__((format(printf, 1, 4)));
[[noreturn]] void ut_fatal_exit(const char* text);

#define UT_ASSERT(cond) \
    ((cond) ? (void)0 : ut_assert_failed("%s", __FILE__, __LINE__, #cond))
