// The tools' file-system and file-name functions.
#include "vostras/tool_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/ut_chartab.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"
#include "utils/unix/ut_time.h"
#include "vostras/grow_buffer.h"
#include "vostras/tool_common.h"

namespace {

ToolSleepFunction g_sleep = ut_sleep_ms;

// Owner read and write, so a read-only file can be unlinked where the
// file system asks for it.
constexpr mode_t kDeletableMode = 0600;
constexpr uint32_t kRetryStepMs = 1000;

void copy_path(char* out, const char* path) { (void)ut_str_copy(out, UT_PATH_SIZE, path, nullptr, nullptr); }

}  // namespace

void SetToolSleepForTests(ToolSleepFunction sleep) { g_sleep = sleep != nullptr ? sleep : ut_sleep_ms; }

int DeleteFileOnce(const char* path, ToolMessageCallback error_callback, int report) {
    if (ut_unlink(path) == 0 || errno == ENOENT) return 1;
    const int error = errno;
    if (report == 1) ToolPrintMessage(error_callback, TOOL_MSG_DELETE_ERROR, path, error);
    return 0;
}

int DeleteFileWithRetry(const char* path, ToolMessageCallback error_callback, int attempts) {
    bool mode_failed = true;
    int unlink_error = 0;
    for (int i = 0; i < attempts; ++i) {
        g_sleep((uint32_t)i * kRetryStepMs);
        // A symbolic link is unlinked as it is: changing its mode would
        // change the mode of the file it names, which stays, and a link
        // whose file is gone would pass for deleted.
        a_file_info info;
        const bool changed = ut_lstat(path, &info) == 0 &&
                             (S_ISLNK(info.mode) || ut_chmod(path, kDeletableMode) == 0);
        if (!changed) {
            if (errno == ENOENT) return 1;
            mode_failed = true;
            continue;
        }
        mode_failed = false;
        // The failure is reported once, below, whatever the number of tries.
        if (DeleteFileOnce(path, error_callback, 0) == 1) return 1;
        unlink_error = errno;
    }
    if (mode_failed) {
        ToolPrintMessage(error_callback, TOOL_MSG_DELETE_FAILED, path);
    } else {
        ToolPrintMessage(error_callback, TOOL_MSG_DELETE_ERROR, path, unlink_error);
    }
    return 0;
}

int SameFile(const char* first, const char* second) {
    if (first == nullptr || second == nullptr) return 0;
    // Two names of one existing file (a link, "..", a relative path) share
    // its device and inode whatever their texts.
    a_file_info a, b;
    if (ut_stat(first, &a) == 0 && ut_stat(second, &b) == 0) return a.device == b.device && a.inode == b.inode;
    char abs_first[UT_PATH_SIZE], abs_second[UT_PATH_SIZE];
    if (ut_abs_path(abs_first, first, sizeof abs_first) == nullptr ||
        ut_abs_path(abs_second, second, sizeof abs_second) == nullptr) {
        return strcmp(first, second) == 0;
    }
    // Letter case counts: on Linux "A.db" and "a.db" are two files.
    return strcmp(abs_first, abs_second) == 0;
}

int CheckNotSameFile(const char* first, const char* second, int32_t message_id, ToolMessageCallback error_callback) {
    if (SameFile(first, second) == 0) return 0;
    ToolPrintMessage(error_callback, message_id, first);
    return 1;
}

int ResolveFileName(char* out, const char* name, const char* reference_path, const char* default_extension) {
    if (name == nullptr || name[0] == '\0') return 0;
    // Built aside: out may be the reference path's own buffer.
    char resolved[UT_PATH_SIZE] = "";
    bool fits = true;
    if (reference_path != nullptr && ut_path_last_sep(name, UT_PATH_STYLE_UNIX) == nullptr) {
        fits = ut_str_copy(resolved, sizeof resolved, reference_path, nullptr, nullptr) == 1;
        ut_path_dir_part(resolved);
    }
    fits = fits && ut_str_append(resolved, sizeof resolved, name, nullptr, nullptr) == 1;
    if (fits && default_extension != nullptr && ut_path_find_ext(resolved) == nullptr) {
        if (default_extension[0] != '.') fits = ut_str_append(resolved, sizeof resolved, ".", nullptr, nullptr) == 1;
        fits = fits && ut_str_append(resolved, sizeof resolved, default_extension, nullptr, nullptr) == 1;
    }
    // A cut name is another file's name, which the tools would then create,
    // overwrite or delete: none is better.
    if (!fits) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, resolved, strlen(resolved) + 1);
    return 1;
}

int CopyWithDefaultExtension(char* out, const char* path, const char* extension) {
    if (out != path) copy_path(out, path);
    ut_path_add_ext(out, extension);
    return 1;
}

char* CopyWithExtension(char* out, const char* path, const char* extension) {
    if (out != path) copy_path(out, path);
    ut_path_set_ext(out, extension);
    return out;
}

void FileNameWithExtension(char* out, const char* path, const char* extension) {
    char name[UT_NAME_SIZE];
    ut_path_file_name(path, name);
    copy_path(out, name);
    ut_path_set_ext(out, extension);
}

int MakeRelativeToCwd(char* path) {
    char directory[UT_PATH_SIZE];
    if (ut_str_copy(directory, sizeof directory, path, nullptr, nullptr) == 0) return 0;
    ut_path_dir_part(directory);
    const size_t name_at = strlen(directory);
    // No directory, or no name after it: nothing to take away.
    if (name_at == 0 || path[name_at] == '\0') return 0;
    if (name_at > 1) directory[name_at - 1] = '\0';
    char cwd[UT_PATH_SIZE];
    if (getcwd(cwd, sizeof cwd) == nullptr || strcmp(directory, cwd) != 0) return 0;
    memmove(path, path + name_at, strlen(path + name_at) + 1);
    return 1;
}

char* ToolStrdupOrEmpty(const char* text, ToolMessageCallback error_callback) {
    return ToolStrdup(text != nullptr ? text : "", error_callback);
}

char* DoubleBackslashes(const char* text) {
    if (text == nullptr) return nullptr;
    GrowBuffer doubled{};
    for (const char* p = text; *p != '\0';) {
        // A lead byte right before the terminator stands alone.
        const size_t n = ut_char_len((unsigned char)*p) == 2 && p[1] != '\0' ? 2 : 1;
        if (n == 1 && *p == '\\') doubled.appendChar('\\');
        doubled.appendBytes(n, p);
        p += n;
    }
    doubled.terminate();
    return doubled.data;
}
