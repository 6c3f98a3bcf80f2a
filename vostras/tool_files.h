// The file-system and file-name functions the tools share: deleting a file
// with retries, telling whether two paths name one file, placing a name in
// the directory of another file, forcing or defaulting an extension, and
// doubling backslashes for an SQL literal. They sit on the runtime's path and
// file wrappers (utils/ut_path.h, utils/unix/ut_sys.h); failures are reported
// by message id through the caller's error callback (tool_common.h). Every
// output path buffer holds UT_PATH_SIZE bytes; apart from a resolved name,
// a result that does not fit is cut to it, as the runtime's path routines
// cut theirs.
#pragma once
#include <cstdint>

#include "vostra9.h"

// Deletes the file in up to `attempts` tries: try i (from 0) first sleeps
// i * 1000 ms, then makes the file readable and writable by its owner and
// unlinks it. 1 when it was deleted or is not there (no message); else 0
// after one message: 5537 with the path when the last mode change failed
// (also for attempts <= 0), 5383 with the path and the last error number
// when the unlink failed.
int DeleteFileWithRetry(const char* path, ToolMessageCallback error_callback, int attempts);
// One unlink: 1 when deleted or absent; 0 on failure, reported as 5383 with
// the path and the error number when report is 1.
int DeleteFileOnce(const char* path, ToolMessageCallback error_callback, int report);

// 1 when the two paths name one file: both exist with the same device and
// inode (links and relative paths included), or their absolute, normalised
// forms are equal, letter case counting.
int SameFile(const char* first, const char* second);
// 1 when SameFile, after the message with the first path went to the
// callback.
int CheckNotSameFile(const char* first, const char* second, int32_t message_id, ToolMessageCallback error_callback);

// 0, output untouched, for an empty (or null) name. Otherwise 1 with the
// name as it is when it has a directory part, else the reference path's
// directory followed by the name; the default extension (null: none) is
// added when the result has no extension. A result that does not fit a path
// buffer is no name: 0 and an empty output.
int ResolveFileName(char* out, const char* name, const char* reference_path, const char* default_extension);
// The path with the extension added when it has none: 1.
int CopyWithDefaultExtension(char* out, const char* path, const char* extension);
// The path with its extension replaced (or added): out.
char* CopyWithExtension(char* out, const char* path, const char* extension);
// The path's file-name part with its extension replaced (or added).
void FileNameWithExtension(char* out, const char* path, const char* extension);
// When the path's directory is exactly the working directory, the path is
// cut to its file-name part in place: 1; else the path stays: 0.
int MakeRelativeToCwd(char* path);

// ToolStrdup of the text, or of an empty text for null.
char* ToolStrdupOrEmpty(const char* text, ToolMessageCallback error_callback);
// A new text (free with ut_free) with every backslash character doubled; a
// trail byte of a double-byte character is not a backslash. Null for null.
char* DoubleBackslashes(const char* text);

// Test seam: the sleep between the tries of DeleteFileWithRetry (null
// restores ut_sleep_ms).
using ToolSleepFunction = void (*)(uint32_t milliseconds);
void SetToolSleepForTests(ToolSleepFunction sleep);
