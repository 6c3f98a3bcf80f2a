// The search orders that turn a file name into a path. Candidates are built in
// a local path buffer through Candidate, which refuses (rather than cuts) a
// path too long for it, so a long directory can never turn into the name of
// some other file; only a found result reaches the caller's buffer.
#include "utils/ut_product_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "utils/ut_chartab.h"
#include "utils/ut_path.h"
#include "utils/ut_str.h"
#include "utils/unix/ut_userdir.h"

namespace {

constexpr size_t kPathMax = UT_PATH_SIZE - 1;

const char* const kProductSubdirs[] = {
    "res/", "scripts/", "tix/", "bin32/", "lib32/", "java/", "shared/", "../shared/",
};
// All of them but the last, which leads out of the folder.
constexpr size_t kSubdirsInside = sizeof kProductSubdirs / sizeof kProductSubdirs[0] - 1;

const char* const kRelativeForms[] = {
    "../",       "res/",   "../res/",   "scripts/", "../scripts/", "tix/",    "../tix/",   "bin32/",
    "../bin32/", "lib32/", "../lib32/", "java/",    "../java/",    "shared/", "../shared/",
};

// A path under construction; once a part does not fit, it stays unusable.
class Candidate {
public:
    Candidate() { buf_[0] = '\0'; }
    Candidate& add(const char* text) {
        if (ok_ && ut_str_append_n(buf_, sizeof buf_, text, SIZE_MAX, nullptr, nullptr) == 0) ok_ = false;
        return *this;
    }
    // A "/" unless the text so far ends in one (a trail byte that looks like
    // "/" does not count) or is empty.
    Candidate& slash() {
        if (!ok_) return *this;
        const size_t len = strlen(buf_);
        if (len == 0) return *this;
        ut_char_table_init(&ut_char_table);
        if (*ut_char_table_prev(&ut_char_table, buf_, buf_ + len) != '/') add("/");
        return *this;
    }
    bool ok() const { return ok_; }
    const char* path() const { return buf_; }
    bool readable() const { return ok_ && ut_file_readable(buf_) == 1; }

private:
    char buf_[UT_PATH_SIZE];
    bool ok_ = true;
};

// Hands a result to the caller: copied when it fits, else an empty text.
size_t deliver(const char* path, char* out, size_t size) {
    const size_t len = strlen(path);
    if (out != nullptr && size > 0) {
        if (len < size) {
            memcpy(out, path, len + 1);
        } else {
            out[0] = '\0';
        }
    }
    return len;
}

size_t nothing(char* out, size_t size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    return 0;
}

inline bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// The variable's value when it is set, not empty and short enough for a path.
const char* env_path(const char* name) {
    const char* value = ut_getenv_path(name);
    return empty(value) ? nullptr : value;
}

// What a relative entry of PATH or LD_LIBRARY_PATH means: the working
// directory this code was loaded in, as the loader took it then. The one of
// the moment of a search may be any folder a program moved to, whose
// lib/fenro9 would be started as the engine; with none known the entry is
// skipped (an empty base).
struct EntryBase {
    char dir[UT_PATH_SIZE];
    EntryBase() { (void)ut_load_work_dir(dir, sizeof dir); }
};

// The PATH-style walk of one name: with `cwd` also the name relative to the
// working directory.
int walk(const char* name, const char* var, bool cwd, const EntryBase& base, char* found) {
    return cwd ? ut_find_file_on_path(name, var, found, base.dir)
               : ut_find_file_in_path_dirs(name, var, found, base.dir);
}

size_t search_path(const char* name, const char* var, bool cwd, char* out, size_t size) {
    if (empty(name) || empty(var)) return nothing(out, size);
    const EntryBase base;
    char found[UT_PATH_SIZE];
    if (walk(name, var, cwd, base, found)) return deliver(found, out, size);
    for (const char* form : kRelativeForms) {
        Candidate relative;
        relative.add(form).add(name);
        if (!relative.ok()) continue;
        if (walk(relative.path(), var, cwd, base, found)) return deliver(found, out, size);
    }
    return nothing(out, size);
}

// The install directory's subdirectory for the name's extension, or NULL.
const char* subdir_for_extension(const char* name) {
    const char* ext = ut_path_find_ext(name);
    if (ext == nullptr) return nullptr;
    if (strcmp(ext, ".sql") == 0) return "scripts/";
    if (strcmp(ext, ".zip") == 0 || strcmp(ext, ".jar") == 0) return "java/";
    if (strcmp(ext, ".uct") == 0) return "charsets/unicode/";
    return nullptr;
}

// The working directory takes part unless it is the root: a process started
// from "/" (a daemon, a service) must not pick up files lying there.
bool cwd_searchable() {
    char real[PATH_MAX];
    if (realpath(".", real) == nullptr) return false;
    return strcmp(real, "/") != 0;
}

// The folders the search takes after PATH and LD_LIBRARY_PATH, in order.
// The install directory is QNDIR, QERNA9 or QERNA; without one it is where
// the product was installed: the folder of the library that carries this
// code, and the prefix above it, whose res/, bin/ and lib/ the installed
// layout keeps side by side. Last come the running program's folder and its
// parent. A folder already listed is not listed again.
//
// The install directory, the prefix and the program's parent are each the
// top of what the install owns. From them the "../shared/" form would lead
// into a folder beside the install (/opt/shared for /opt/zrv, /tmp/shared
// for a product unpacked in /tmp), which whoever may write there could fill
// with a message file or an engine program; they are searched without it.
// Below a top the form stays inside (lib/../shared/ is the prefix's).
class SearchFolders {
public:
    enum Kind {
        kInstall,  // the install directory: its subfolder for the extension, then itself
        kPrefix,   // the prefix above the library's folder: as kInstall, then its bin/ and lib/
        kFolder,   // the folder itself (with its product subfolders)
    };
    struct Folder {
        Kind kind;
        bool top;  // the top of an install: no "../shared/"
        char path[UT_PATH_SIZE];
    };

    SearchFolders() {
        char dir[UT_PATH_SIZE];
        if (ut_install_dir(dir, sizeof dir) != 0) {
            add(kInstall, true, dir);
        } else if (ut_module_dir(dir, sizeof dir) != 0) {
            add(kFolder, false, dir);
            if (parent_of(dir)) add(kPrefix, true, dir);
        }
        if (ut_program_dir(dir, sizeof dir) != 0) {
            add(kFolder, false, dir);
            if (parent_of(dir)) add(kFolder, true, dir);
        }
    }
    int count() const { return count_; }
    const Folder& at(int i) const { return folders_[i]; }

private:
    // The parent folder, in place; false for "/".
    static bool parent_of(char* dir) {
        char* last = strrchr(dir, '/');
        if (last == nullptr || dir[1] == '\0') return false;
        last[last == dir ? 1 : 0] = '\0';
        return true;
    }
    void add(Kind kind, bool top, const char* path) {
        for (int i = 0; i < count_; ++i)
            if (strcmp(folders_[i].path, path) == 0) return;
        folders_[count_].kind = kind;
        folders_[count_].top = top;
        strcpy(folders_[count_].path, path);
        ++count_;
    }

    Folder folders_[4];
    int count_ = 0;
};

// ut_find_in_dir, with the product subfolders up to `subdirs`.
size_t find_in_dir(const char* name, const char* dir, size_t subdirs, char* out, size_t size) {
    if (empty(name) || empty(dir)) return nothing(out, size);
    Candidate plain;
    plain.add(dir).slash().add(name);
    if (plain.readable()) return deliver(plain.path(), out, size);

    char real[PATH_MAX];
    if (realpath(dir, real) != nullptr) {
        Candidate resolved;
        resolved.add(real).slash().add(name);
        if (resolved.readable()) return deliver(resolved.path(), out, size);
    }
    for (size_t i = 0; i < subdirs; ++i) {
        Candidate below;
        below.add(dir).slash().add(kProductSubdirs[i]).add(name);
        if (below.readable()) return deliver(below.path(), out, size);
    }
    return nothing(out, size);
}

size_t find_in_install(const char* name, const char* dir, size_t subdirs, char* out, size_t size) {
    const char* sub = subdir_for_extension(name);
    size_t len;
    if (sub != nullptr) {
        Candidate below;
        below.add(dir).slash().add(sub);
        if (below.ok() && (len = ut_find_in_dir(name, below.path(), out, size)) != 0) return len;
    }
    return find_in_dir(name, dir, subdirs, out, size);
}

size_t find_in_folder(const SearchFolders::Folder& f, const char* name, char* out, size_t size) {
    const size_t subdirs = f.top ? kSubdirsInside : kSubdirsInside + 1;
    if (f.kind == SearchFolders::kFolder) return find_in_dir(name, f.path, subdirs, out, size);
    size_t len = find_in_install(name, f.path, subdirs, out, size);
    if (len != 0 || f.kind != SearchFolders::kPrefix) return len;
    static const char* const kBeside[] = {"bin/", "lib/"};
    for (const char* sub : kBeside) {
        Candidate beside;
        beside.add(f.path).slash().add(sub).add(name);
        if (beside.readable()) return deliver(beside.path(), out, size);
    }
    return 0;
}

bool ends_with_nocase(const char* text, size_t len, const char* suffix) {
    const size_t n = strlen(suffix);
    return len >= n && ut_stricmp(text + len - n, suffix) == 0;
}

}  // namespace

int ut_is_shared_library_name(const char* name) {
    if (empty(name)) return 0;
    const char* base = ut_path_skip_dir(name, UT_PATH_STYLE_UNIX);
    const size_t len = strlen(base);
    if (len >= 3 && strcmp(base + len - 3, ".so") == 0) return 1;
    return strstr(base, ".so.") != nullptr ? 1 : 0;
}

size_t ut_find_in_dir(const char* name, const char* dir, char* out, size_t size) {
    return find_in_dir(name, dir, kSubdirsInside + 1, out, size);
}

size_t ut_find_on_search_path(const char* name, const char* var, char* out, size_t size) {
    return search_path(name, var, true, out, size);
}

size_t ut_find_product_file(const char* name, char* out, size_t size, int flags) {
    ut_char_table_init(&ut_char_table);
    if (empty(name)) return nothing(out, size);
    if (strcmp(name, ".odbc.ini") == 0) return ut_odbc_ini_path(name, out, size, 1);

    const bool library = (flags & UT_FIND_LIBRARY) != 0 || ut_is_shared_library_name(name);
    const bool cwd = !library && cwd_searchable();
    size_t len;

    if (cwd && (len = ut_find_in_dir(name, ".", out, size)) != 0) return len;

    char dir[UT_PATH_SIZE];
    if (ut_company_dir(dir, sizeof dir) != 0 && (len = ut_find_in_dir(name, dir, out, size)) != 0) {
        return len;
    }

    if (!library && (len = search_path(name, "PATH", cwd, out, size)) != 0) return len;
    if ((len = search_path(name, "LD_LIBRARY_PATH", cwd, out, size)) != 0) return len;

    const SearchFolders folders;
    for (int i = 0; i < folders.count(); ++i) {
        if ((len = find_in_folder(folders.at(i), name, out, size)) != 0) return len;
    }
    return nothing(out, size);
}

size_t ut_product_file_places(char* out, size_t size, int flags) {
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    const bool library = (flags & UT_FIND_LIBRARY) != 0;
    const char* parts[8];
    int n = 0;
    if (!library && cwd_searchable()) parts[n++] = "the working directory";
    char company[UT_PATH_SIZE];
    if (ut_company_dir(company, sizeof company) != 0) parts[n++] = company;
    if (!library) parts[n++] = "PATH";
    parts[n++] = "LD_LIBRARY_PATH";
    const SearchFolders folders;
    for (int i = 0; i < folders.count(); ++i) parts[n++] = folders.at(i).path;
    for (int i = 0; i < n; ++i) {
        if (i > 0) ut_str_append(out, size, i == n - 1 ? " and " : ", ", nullptr, nullptr);
        ut_str_append(out, size, parts[i], nullptr, nullptr);
    }
    return strlen(out);
}

size_t ut_odbc_ini_path(const char* file, char* out, size_t size, int must_exist) {
    if (empty(file)) return nothing(out, size);
    const int saved_errno = errno;
    Candidate candidates[5];
    if (const char* v = env_path("ODBCINI")) candidates[0].add(v);
    if (const char* v = env_path("ODBC_INI")) candidates[1].add(v);
    if (const char* v = env_path("ODBCHOME")) candidates[2].add(v).add("/").add(file);
    if (const char* v = env_path("HOME")) candidates[3].add(v).add("/").add(file);
    char home[UT_PATH_SIZE];
    if (ut_home_dir_from_passwd(home, sizeof home)) candidates[4].add(home).add("/").add(file);

    for (const Candidate& c : candidates) {
        if (!c.ok() || c.path()[0] == '\0') continue;
        if (!must_exist || c.readable()) {
            errno = saved_errno;
            return deliver(c.path(), out, size);
        }
    }
    errno = saved_errno;
    if (!must_exist) return nothing(out, size);
    char found[UT_PATH_SIZE];
    const EntryBase base;
    if (ut_find_file_on_path(file, "PATH", found, base.dir)) return deliver(found, out, size);
    return nothing(out, size);
}

size_t ut_odbc_ini_write_path(const char* file, char* out, size_t size) {
    return ut_odbc_ini_path(file, out, size, 0);
}

size_t ut_user_file_path(const char* name, char* out, size_t size) {
    if (empty(name)) return nothing(out, size);
    if (strcmp(name, ".odbc.ini") == 0) return ut_odbc_ini_write_path(name, out, size);
    if (strcmp(name, ".zrvsrv.ini") == 0) {
        char home[UT_PATH_SIZE];
        if (ut_home_dir(home, sizeof home, 0)) {
            Candidate c;
            c.add(home).add("/").add(name);
            if (c.ok()) return deliver(c.path(), out, size);
        }
    }
    return deliver(name, out, size);
}

size_t ut_find_on_class_path(const char* name, const char* search_path, char* out, size_t size) {
    if (empty(search_path)) return ut_find_product_file(name, out, size);
    if (empty(name)) return nothing(out, size);
    const size_t name_len = strlen(name);
    if (!ends_with_nocase(name, name_len, ".class") && !ends_with_nocase(name, name_len, ".cls") &&
        !ends_with_nocase(name, name_len, ".jar") && !ends_with_nocase(name, name_len, ".zip")) {
        return nothing(out, size);
    }
    const char* p = search_path;
    const char* end = p + strlen(p);
    while (p < end) {
        // One element, up to the next single-byte ":".
        const char* start = p;
        while (p < end && *p != ':') {
            size_t n = (size_t)ut_char_len((unsigned char)*p);
            p += n <= (size_t)(end - p) ? n : (size_t)(end - p);
        }
        const size_t len = (size_t)(p - start);
        if (p < end) ++p;
        if (len == 0) continue;
        if (len + 1 + name_len > kPathMax) break;
        char element[UT_PATH_SIZE];
        memcpy(element, start, len);
        element[len] = '\0';
        Candidate c;
        c.add(element);
        if (strstr(element, name) == nullptr) c.add("/").add(name);
        if (c.readable()) return deliver(c.path(), out, size);
    }
    if (ut_file_readable(name)) return deliver(name, out, size);
    return nothing(out, size);
}

size_t ut_log_file_path(const char* name, char* out, size_t size) {
    if (empty(name)) return nothing(out, size);
    Candidate c;
    if (const char* dir = env_path("QNLOGDIR")) {
        c.add(dir).add("/").add(name);
    } else {
        char home[UT_PATH_SIZE];
        if (ut_home_dir(home, sizeof home, 0)) c.add(home).add("/.").add(name);
    }
    if (c.ok() && c.path()[0] != '\0') return deliver(c.path(), out, size);
    return deliver(name, out, size);
}
