// Names for temporary files: the temporary directory the environment names
// (ut_tmp_dir_from_env in ut_fatal.h), else "/tmp", and a file name in it
// that nothing holds yet. The file itself is not made: whoever opens the name
// creates it exclusively (O_CREAT | O_EXCL), so a name that someone else
// takes in between fails that open instead of opening their file.
#pragma once
#include <cstddef>

// The default prefix of the names.
constexpr const char* UT_TMP_DEFAULT_PREFIX = "_T";

// Writes the directory, a "/" when it does not end in one, the prefix (null:
// UT_TMP_DEFAULT_PREFIX) and a random part into buffer: at most size - 1
// characters and a NUL. Its length; 0 and an empty text (size > 0) when the
// name does not fit or every name tried is taken.
size_t ut_tmp_file_name(char* buffer, size_t size, const char* prefix);
