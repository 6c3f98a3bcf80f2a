// Paths and the small file-location helpers built on them. Path texts are
// stepped through by character with the character-class table (ut_chartab),
// so the trailing byte of a two-byte character is never taken for a
// separator. Path buffers hold UT_PATH_SIZE bytes and no routine here reads or
// writes past that, whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t UT_PATH_SIZE = 4096;  // a path buffer: 4095 bytes and the NUL
constexpr size_t UT_NAME_SIZE = 255;   // a file-name part: 254 bytes and the NUL

// Separator styles: 0 and 1 mean "/" only; 2 means a backslash, "/" and ":".
constexpr int UT_PATH_STYLE_UNIX = 0;
constexpr int UT_PATH_STYLE_DOS = 2;

// The last "." of the file-name part; NULL when it has none.
char* ut_path_find_ext(const char* path);
// Appends "/" unless the path ends in one or is longer than 4093 bytes; a
// given room counter is decreased by the byte added. Returns the new end.
char* ut_path_add_slash(char* path, size_t* room);
// The part after the last "/" into `out` (UT_NAME_SIZE bytes), with and
// without its extension. Both return `out`.
char* ut_path_file_name(const char* path, char* out);
char* ut_path_base_name(const char* path, char* out);
// Cuts the path just after its last "/" (no "/": empty text). Returns it.
char* ut_path_dir_part(char* path);
// Removes one trailing "/" unless it is, or directly follows, the first
// separator. Returns the path.
char* ut_path_strip_slash(char* path);
char* ut_path_last_sep(const char* path, int style);
char* ut_path_first_sep(const char* path, int style);
char* ut_path_first_slash(const char* path);
// The character after the last separator; the path itself when none.
char* ut_path_skip_dir(const char* path, int style);
// Adds "." and the extension when the name has none (a NULL extension does
// nothing); the name stays within 4095 bytes.
void ut_path_add_ext(char* name, const char* ext);
// Replaces the name's extension (or adds one).
void ut_path_set_ext(char* name, const char* ext);
// `name` "." `number` into `out` (UT_PATH_SIZE bytes), the name cut to fit.
char* ut_path_numbered(char* out, const char* name, long number);

// 1 when the file can be opened for reading, else 0.
int ut_file_readable(const char* path);
// Moves a file out of the way: keep < 0 renames it to path ".old"; keep >= 0
// renames it to the first free path "." n (n up to keep, or 1000 for 0) and
// with keep > 0 rotates the numbered copies when all are taken. 1 on success.
[[nodiscard]] int ut_file_backup(const char* path, int keep);
// Free bytes (for this user) and total bytes of the file system holding the
// path. 1 on success; 0 for a NULL path or when the system call fails, and
// then nothing is written.
[[nodiscard]] int ut_disk_space(const char* path, uint64_t* free_bytes, uint64_t* total_bytes);
// Finds `file` under its own name or in one of the ":"-separated directories
// of the environment variable `var`; the path goes to `out` (UT_PATH_SIZE
// bytes), an empty text when nothing was found. 1 when found, else 0.
// A relative directory of `var` is taken as it stands (against the working
// directory of the moment) when `base` is NULL, below the folder `base`
// otherwise, and not at all when `base` is empty.
int ut_find_file_on_path(const char* file, const char* var, char* out, const char* base = nullptr);
// The same search without the first step: only the directories of `var`, so
// the working directory is never looked at through a relative name.
int ut_find_file_in_path_dirs(const char* file, const char* var, char* out, const char* base = nullptr);
// The same search for a file `mode` (an access mode: X_OK for a program
// to run) allows.
int ut_find_in_path_dirs(const char* file, const char* var, char* out, const char* base, int mode);
