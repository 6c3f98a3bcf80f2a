// Paths and file location. Every scan walks character starts with the
// character-class table, so only a single-byte "/", "." (or, in the DOS
// style, backslash and ":") counts; a path is never looked at past its first
// 4095 bytes, which is all a path buffer can hold besides its terminator.
#include "utils/ut_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

#include "utils/ut_chartab.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_sys.h"

namespace {

constexpr size_t kPathMax = UT_PATH_SIZE - 1;  // bytes of text in a path buffer
constexpr size_t kNameMax = UT_NAME_SIZE - 1;

inline size_t path_len(const char* path) { return strnlen(path, kPathMax); }

const ut_char_table_t& table() {
    ut_char_table_init(&ut_char_table);
    return ut_char_table;
}

// Byte length of the character at p; a lead byte whose partner would lie at or
// past `end` counts alone.
inline size_t char_len(const char* p, const char* end) {
    size_t n = (size_t)ut_char_len((unsigned char)*p);
    size_t left = (size_t)(end - p);
    return n < left ? n : left;
}

// Calls f(character start) for every character of [p, end); f returns false
// to stop.
template <typename F>
void each_char(const char* p, const char* end, F f) {
    while (p < end) {
        if (!f(p)) return;
        p += char_len(p, end);
    }
}

inline bool is_sep(char c, int style) {
    if (c == '/') return true;
    return style == UT_PATH_STYLE_DOS && (c == '\\' || c == ':');
}

// The longest prefix of [s, s + len) of at most `max` bytes that ends on a
// character boundary.
size_t cut_to(const char* s, size_t len, size_t max) {
    if (len <= max) return len;
    size_t taken = 0;
    each_char(s, s + len, [&](const char* p) {
        size_t n = char_len(p, s + len);
        if (taken + n > max) return false;
        taken += n;
        return true;
    });
    return taken;
}

// The last single-byte "." after the last "/" of [begin, end); NULL when none.
const char* find_ext_in(const char* begin, const char* end) {
    const char* dot = nullptr;
    each_char(begin, end, [&](const char* p) {
        if (*p == '/') dot = nullptr;
        else if (*p == '.') dot = p;
        return true;
    });
    return dot;
}

// The character after the last "/" of [path, end).
const char* file_part(const char* path, const char* end) {
    const char* part = path;
    each_char(path, end, [&](const char* p) {
        if (*p == '/') part = p + 1;
        return true;
    });
    return part;
}

// Copies the first `len` bytes of `s` into `out` (UT_NAME_SIZE bytes), cut on a
// character boundary.
char* copy_name(const char* s, size_t len, char* out) {
    len = cut_to(s, len, kNameMax);
    memcpy(out, s, len);
    out[len] = '\0';
    return out;
}

inline bool exists(const char* path) { return ut_access(path, F_OK) == 0; }

}  // namespace

char* ut_path_find_ext(const char* path) {
    return const_cast<char*>(find_ext_in(path, path + path_len(path)));
}

char* ut_path_add_slash(char* path, size_t* room) {
    size_t len = path_len(path);
    if (len > kPathMax - 2) return path + len;
    if (len > 0 && *ut_char_table_prev(&table(), path, path + len) == '/') return path + len;
    path[len++] = '/';
    path[len] = '\0';
    if (room != nullptr && *room > 0) --*room;
    return path + len;
}

char* ut_path_file_name(const char* path, char* out) {
    const char* end = path + path_len(path);
    const char* part = file_part(path, end);
    return copy_name(part, (size_t)(end - part), out);
}

char* ut_path_base_name(const char* path, char* out) {
    const char* end = path + path_len(path);
    const char* part = file_part(path, end);
    const char* dot = find_ext_in(part, end);
    return copy_name(part, (size_t)((dot != nullptr ? dot : end) - part), out);
}

char* ut_path_dir_part(char* path) {
    // The cut lies within the first 4095 bytes, so the terminator always
    // lands inside the buffer.
    path[file_part(path, path + path_len(path)) - path] = '\0';
    return path;
}

char* ut_path_strip_slash(char* path) {
    size_t len = path_len(path);
    if (len == 0) return path;
    char* last = const_cast<char*>(ut_char_table_prev(&table(), path, path + len));
    if (*last != '/') return path;
    char* first = ut_path_first_sep(path, UT_PATH_STYLE_DOS);
    if (last == first || last == first + 1) return path;
    *last = '\0';
    return path;
}

char* ut_path_last_sep(const char* path, int style) {
    const char* sep = nullptr;
    each_char(path, path + path_len(path), [&](const char* p) {
        if (is_sep(*p, style)) sep = p;
        return true;
    });
    return const_cast<char*>(sep);
}

char* ut_path_first_sep(const char* path, int style) {
    const char* sep = nullptr;
    each_char(path, path + path_len(path), [&](const char* p) {
        if (!is_sep(*p, style)) return true;
        sep = p;
        return false;
    });
    return const_cast<char*>(sep);
}

char* ut_path_first_slash(const char* path) { return ut_path_first_sep(path, UT_PATH_STYLE_UNIX); }

char* ut_path_skip_dir(const char* path, int style) {
    const char* sep = ut_path_last_sep(path, style);
    return const_cast<char*>(sep != nullptr ? sep + 1 : path);
}

namespace {

// Appends "." (unless the extension brings its own) and the extension, as far
// as they fit in 4095 bytes.
void append_ext(char* name, const char* ext) {
    if (ext[0] != '.') (void)ut_str_append(name, UT_PATH_SIZE, ".", nullptr, nullptr);
    (void)ut_str_append(name, UT_PATH_SIZE, ext, nullptr, nullptr);
}

}  // namespace

void ut_path_add_ext(char* name, const char* ext) {
    if (ext == nullptr || ut_path_find_ext(name) != nullptr) return;
    append_ext(name, ext);
}

// Appends after the cut even when the rest of the name still holds a dot
// ("a.b.c" becomes "a.b.z", not "a.b").
void ut_path_set_ext(char* name, const char* ext) {
    char* dot = ut_path_find_ext(name);
    if (dot != nullptr) *dot = '\0';
    if (ext != nullptr) append_ext(name, ext);
}

char* ut_path_numbered(char* out, const char* name, long number) {
    char suffix[24];
    int n = snprintf(suffix, sizeof suffix, ".%ld", number);
    size_t keep = cut_to(name, strlen(name), kPathMax - (size_t)n);
    memmove(out, name, keep);
    memcpy(out + keep, suffix, (size_t)n + 1);
    return out;
}

int ut_file_readable(const char* path) {
    return path != nullptr && ut_access(path, R_OK) == 0 ? 1 : 0;
}

int ut_file_backup(const char* path, int keep) {
    // Without a file to move, the copies already kept stay as they are.
    if (path == nullptr || !exists(path)) return 0;
    char to[UT_PATH_SIZE];
    if (keep < 0) {
        // rename replaces an earlier ".old" in one step, so it is never lost
        // while the new copy is not yet in place.
        size_t len = cut_to(path, strlen(path), kPathMax - 4);
        memcpy(to, path, len);
        memcpy(to + len, ".old", 5);
        return ut_rename(path, to) == 0 ? 1 : 0;
    }
    const int last = keep == 0 ? 1000 : keep;
    for (int i = 1; i <= last; ++i) {
        ut_path_numbered(to, path, i);
        if (!exists(to)) return ut_rename(path, to) == 0 ? 1 : 0;
    }
    if (keep == 0) return 0;
    // Every number is taken: drop the oldest and shift the rest down, so the
    // highest number always holds the newest copy.
    char from[UT_PATH_SIZE];
    (void)ut_unlink(ut_path_numbered(to, path, 1));
    for (int i = 2; i <= keep; ++i) {
        ut_path_numbered(from, path, i);
        ut_path_numbered(to, path, i - 1);
        if (ut_rename(from, to) != 0) return 0;
    }
    return ut_rename(path, ut_path_numbered(to, path, keep)) == 0 ? 1 : 0;
}

int ut_disk_space(const char* path, uint64_t* free_bytes, uint64_t* total_bytes) {
    if (path == nullptr) return 0;
    struct statvfs fs;
    int r;
    do {
        r = statvfs(path, &fs);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return 0;
    const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    if (free_bytes != nullptr) *free_bytes = blocks * unit;
    if (total_bytes != nullptr) *total_bytes = (uint64_t)fs.f_blocks * unit;
    return 1;
}

int ut_find_file_on_path(const char* file, const char* var, char* out, const char* base) {
    out[0] = '\0';
    if (file == nullptr || file[0] == '\0') return 0;
    const int saved_errno = errno;

    if (exists(file)) {
        char* end = out;
        size_t room = UT_PATH_SIZE;
        if (file[0] != '/' && file[0] != '.') {
            char cwd[UT_PATH_SIZE];
            if (getcwd(cwd, sizeof cwd) != nullptr) {
                (void)ut_str_copy(end, room, cwd, &end, &room);
                (void)ut_str_copy(end, room, "/", &end, &room);
            }
        }
        (void)ut_str_copy(end, room, file, &end, &room);
        errno = saved_errno;
        return 1;
    }
    errno = saved_errno;
    return ut_find_file_in_path_dirs(file, var, out, base);
}

int ut_find_file_in_path_dirs(const char* file, const char* var, char* out, const char* base) {
    return ut_find_in_path_dirs(file, var, out, base, F_OK);
}

int ut_find_in_path_dirs(const char* file, const char* var, char* out, const char* base, int mode) {
    out[0] = '\0';
    if (file == nullptr || file[0] == '\0') return 0;
    const int saved_errno = errno;
    const char* value = var != nullptr ? getenv(var) : nullptr;
    if (value == nullptr) return 0;
    const size_t file_len = strlen(file);
    const char* value_end = value + strlen(value);
    const char* p = value;
    while (p < value_end) {
        // One element: up to the next single-byte ":", quotes dropped, at most
        // 4095 bytes kept.
        char dir[UT_PATH_SIZE];
        size_t len = 0;
        bool full = false;
        while (p < value_end && *p != ':') {
            size_t n = char_len(p, value_end);
            if (*p != '"' && !full) {
                if (len + n <= kPathMax) {
                    memcpy(dir + len, p, n);
                    len += n;
                } else {
                    full = true;
                }
            }
            p += n;
        }
        if (p < value_end) ++p;  // the ":"
        // An empty element would name the root; the current directory it
        // stands for was already tried under the name passed.
        if (len == 0) continue;
        if (base != nullptr && dir[0] != '/') {
            const size_t base_len = strlen(base);
            if (base_len == 0 || full) continue;
            const size_t head = base[base_len - 1] == '/' ? base_len : base_len + 1;
            if (head + len > kPathMax) continue;
            memmove(dir + head, dir, len);
            memcpy(dir, base, base_len);
            dir[head - 1] = '/';
            len += head;
        }
        dir[len] = '\0';
        if (len < kPathMax && *ut_char_table_prev(&table(), dir, dir + len) != '/') {
            dir[len++] = '/';
            dir[len] = '\0';
        }
        if (len + file_len > kPathMax) continue;
        memcpy(dir + len, file, file_len + 1);
        if (ut_access(dir, mode) == 0) {
            memcpy(out, dir, len + file_len + 1);
            errno = saved_errno;
            return 1;
        }
    }
    return 0;
}
