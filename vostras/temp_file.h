// The temporary files under the paged temporary store (temp_page.h) and the
// memory spill stream (mem_spill.h): made under a fresh name and read and
// written at explicit offsets. Neither user keeps a file position, so no
// seek can fail between positioning and transfer and a read can never move
// where the next write lands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Attempts at a fresh name before giving up.
constexpr int TEMP_FILE_ATTEMPTS = 5;

// Makes a new file under a name from ut_tmp_file_name (prefix null: the
// default), created exclusively, open for reading and writing with the mode:
// its descriptor, or -1 with errno set after TEMP_FILE_ATTEMPTS names. The
// name tried last is left in name (size bytes).
[[nodiscard]] int TempFileCreate(char* name, size_t size, const char* prefix, mode_t mode);

// Writes all count bytes at offset, repeating short writes: true when all
// landed. *written (when given) gets the bytes that landed either way; a
// write that moves nothing fails with ENOSPC.
[[nodiscard]] bool TempFileWriteAt(int fd, const void* data, size_t count, int64_t offset, size_t* written);
// Reads up to count bytes at offset, repeating short reads until the count,
// the end of the file or an error: the bytes read, or -1 on an error.
[[nodiscard]] ssize_t TempFileReadAt(int fd, void* data, size_t count, int64_t offset);
