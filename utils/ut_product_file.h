// Locating files by name: the product-file search that every loader of
// resource, charset, collation and ini files and of run-time libraries goes
// through, the data-source file's own search, the per-user place of a
// configuration file, the class-path search and the log-file place. The
// directories come from ut_userdir.h; the PATH-style walk is ut_path's.
//
// Every function builds its candidates in a path buffer (at most 4095 bytes;
// a longer candidate is skipped, never cut) and returns the result's length:
// 0 when nothing was found, with an empty text in the caller's buffer. A
// result is copied only when it fits the buffer with its terminator; when it
// does not, the buffer holds an empty text and the length returned is at
// least the size, so a caller that only tests for nonzero never reads a path
// that is not there.
#pragma once
#include <cstddef>

// Flags of ut_find_product_file.
// The name is a shared library that will be loaded: the working directory and
// PATH are not searched, so a library planted there is never picked up.
// Names that end in ".so" or hold ".so." are taken as libraries without it.
constexpr int UT_FIND_LIBRARY = 0x1;

// 1 when the file-name part of name ends in ".so" or contains ".so.".
int ut_is_shared_library_name(const char* name);

// The product-file search:
//  1. ".odbc.ini" (exactly) is the data-source file: ut_odbc_ini_path with the
//     must-exist flag, and nothing else;
//  2. the working directory (ut_find_in_dir with "."), unless its real path is
//     "/" or the name is a library;
//  3. the company directory (PALVEX);
//  4. PATH (not for a library), then LD_LIBRARY_PATH, each with the relative
//     forms; where step 2 was skipped, names relative to the working
//     directory are not tried here either. A relative entry of either is
//     taken below the working directory this code was loaded in
//     (ut_load_work_dir), never below the one of the search, and skipped
//     when that is unknown;
//  5. the install directory's subdirectory for the extension (".sql":
//     "scripts/", ".zip" and ".jar": "java/", ".uct": "charsets/unicode/");
//  6. the install directory itself (QNDIR, QERNA9, QERNA). Without one, the
//     product is taken to be installed where this code was loaded from
//     (ut_module_dir): that folder, then the prefix above it as an install
//     directory (steps 5 and 6) and its "bin/" and "lib/", the installed
//     layout that keeps lib/ beside res/ and bin/;
//  7. the directory of the running program, then its parent.
// In steps 5 to 7 the tops of the install (the install directory, the prefix
// and the program's parent) are searched without the "../shared/" form, which
// would lead out of them into a folder the install does not own.
size_t ut_find_product_file(const char* name, char* out, size_t size, int flags = 0);

// Where the search with these flags looks, for a message that says a file
// was not found: "the working directory, PATH, LD_LIBRARY_PATH, /opt/x/lib,
// /opt/x and /home/u/bin" (the folders of steps 3, 6 and 7 by their paths),
// cut to the buffer. The length.
size_t ut_product_file_places(char* out, size_t size, int flags = 0);

// The name in the directory; else in the directory's real path; else in each
// product subdirectory ("res/", "scripts/", "tix/", "bin32/", "lib32/",
// "java/", "shared/", "../shared/"). Empty or NULL arguments find nothing.
size_t ut_find_in_dir(const char* name, const char* dir, char* out, size_t size);

// The name along the ":"-separated directories of the variable (and as given,
// relative to the working directory), then each relative form ("../", "res/",
// "../res/", "scripts/", ... "../shared/") followed by the name. Relative
// directories of the variable are taken as in step 4 above.
size_t ut_find_on_search_path(const char* name, const char* var, char* out, size_t size);

// The data-source file: ODBCINI (the full path), ODBC_INI, ODBCHOME + "/" +
// file, HOME + "/" + file, the password-file home + "/" + file, and with
// must_exist a PATH search of the file (its relative entries taken as in
// step 4 of the product-file search). With must_exist a candidate counts
// only when readable; without it the first candidate is the answer.
// Environment values up to 4095 bytes are taken whole; longer ones and empty
// ones count as unset.
size_t ut_odbc_ini_path(const char* file, char* out, size_t size, int must_exist);
// Where the data-source file would be created: the same order, no existence
// check and no PATH step.
size_t ut_odbc_ini_write_path(const char* file, char* out, size_t size);

// The per-user place of a configuration file: ut_odbc_ini_write_path for
// ".odbc.ini"; the home directory + "/" + name for ".zrvsrv.ini" (the bare
// name without a home directory); the bare name for anything else.
size_t ut_user_file_path(const char* name, char* out, size_t size);

// Without a search path (NULL or empty): ut_find_product_file. Otherwise the
// name must end in ".class", ".cls", ".jar" or ".zip" (any case). Each
// non-empty ":"-separated element that contains the name is tried as a file
// by itself, any other with "/" and the name; an element too long for a path
// with the name ends the search. Failing all, the name itself.
size_t ut_find_on_class_path(const char* name, const char* search_path, char* out, size_t size);

// QNLOGDIR + "/" + name; else the home directory + "/." + name; else the name.
size_t ut_log_file_path(const char* name, char* out, size_t size);
