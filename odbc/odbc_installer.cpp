// The installer library's binding and the profile reads: unixODBC's
// SQLGetPrivateProfileString when it is there, else the driver's own reader
// over the environment's ".odbc.ini" (one ini object per environment, kept
// open, re-read when the file changes), and the reads of whole key lists and
// values that every reader of data sources goes through.
//
// Reading whole takes care with the installer: it cuts a key list after the
// last whole name that fits, so a short result does not prove the list
// complete until a name of its longest line could still have fitted; and it
// keeps what it read in a cache within the process, a cut value included, so
// a value is read with room for its longest line the first time.
#include <climits>
#include <cstring>
#include <new>

#pragma GCC visibility push(default)
#include <odbcinstext.h>
#pragma GCC visibility pop

#include "odbc/odbc_dsn.h"
#include "odbc/odbc_handle.h"
#include "utils/ut_dl.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_odbcini.h"
#include "utils/ut_path.h"
#include "utils/ut_product_file.h"
#include "utils/ut_str.h"
#include "odbc/odbc_driver.h"

odbc_installer odbc_installer_calls = {};

namespace {

// BOOL's false: unixODBC's public headers leave the name undefined.
constexpr BOOL kNo = 0;

bool g_bind_tried = false;

// The installer's lines hold at most this many bytes, names and values alike.
constexpr size_t kInstallerLine = INI_MAX_PROPERTY_VALUE;
// The first buffer of a whole read: a value of any installer line fits it.
constexpr size_t kFirstRead = 1024;
static_assert(kFirstRead > kInstallerLine + 1);

odbc_env* env_of(odbc_handle* handle) {
    if (handle == nullptr) return nullptr;
    if (handle->type == ODBC_HANDLE_ENV) return static_cast<odbc_env*>(handle);
    odbc_dbc* dbc = odbc_handle_dbc(handle);
    return dbc != nullptr ? static_cast<odbc_env*>(dbc->parent) : nullptr;
}

// The file a request names: a file data source as given when it can be
// read there (so ODBCINI does not stand in for it), else the data-source
// file's search.
bool locate(const char* file, char* out, size_t size) {
    if (strcmp(file, ODBC_DSN_FILE) != 0 && ut_file_readable(file) == 1) {
        if (strlen(file) >= size) return false;
        ut_str_copy(out, size, file, nullptr, nullptr);
        return true;
    }
    const size_t n = ut_odbc_ini_path(file, out, size, 1);
    return n != 0 && n < size;
}

// Only the first condition of a call is worth a warning.
void warn(odbc_handle* handle, int32_t message, const char* argument) {
    if (handle == nullptr || handle->return_code != SQL_SUCCESS) return;
    char text[ODBC_MESSAGE_MAX];
    odbc_message_text(message, text, sizeof text, argument);
    odbc_diag_post_text(handle, ODBC_01000, text, SQL_NTS);
}

void close_file(odbc_env* env) {
    if (env->data_source_file == nullptr) return;
    env->data_source_file->close();
    delete env->data_source_file;
    env->data_source_file = nullptr;
}

// The environment's open file for the path, opened when needed; NULL with
// the warning posted.
c_odbc_inifile* open_file(odbc_handle* handle, odbc_env* env, const char* path) {
    if (env->data_source_file != nullptr && strcmp(env->data_source_file->fileName(), path) == 0)
        return env->data_source_file;
    close_file(env);
    void* block = odbc_alloc(handle, sizeof(c_odbc_inifile));
    if (block == nullptr) return nullptr;
    auto* file = new (block) c_odbc_inifile(path);
    if (!file->openForRead()) {
        delete file;
        warn(handle, CS_MSG_DSN_FILE_OPEN, path);
        return nullptr;
    }
    env->data_source_file = file;
    return file;
}

// Copies at most size - 1 bytes with a NUL; the length copied.
size_t copy_cut(char* buffer, size_t size, const char* text) {
    const size_t n = strnlen(text, size - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}

// Whole names while they fit with the list's closing NUL; *whole gets the
// length of the entire list.
size_t copy_names(const c_cfg_section* section, char* buffer, size_t size, size_t* whole) {
    size_t used = 0;
    bool cut = false;
    *whole = 0;
    for (c_cfg_entry* e = section->firstEntry(); e != nullptr; e = section->nextEntry(e)) {
        const size_t n = strlen(e->key) + 1;
        *whole += n;
        if (cut || used + n + 1 > size) {
            cut = true;
            continue;
        }
        memcpy(buffer + used, e->key, n);
        used += n;
    }
    buffer[used] = '\0';
    if (used == 0 && size > 1) buffer[1] = '\0';
    return used;
}

// The own reader; *whole: the length the whole value or list needs, without
// the closing NUL.
int own_read(odbc_handle* handle, const char* section, const char* key, const char* fallback, char* buffer, int size,
             const char* file, size_t* whole) {
    *whole = 0;
    if (size == 0) return 0;
    if (size < 0) {
        if (buffer != nullptr) buffer[0] = '\0';
        return size;
    }
    const size_t room = static_cast<size_t>(size);
    // A key list's default keeps room for the list's two closing NULs.
    const bool list = key == nullptr && room >= 2;
    size_t length = copy_cut(buffer, list ? room - 1 : room, fallback != nullptr ? fallback : "");
    if (list) buffer[length + 1] = '\0';
    *whole = length;
    odbc_env* env = env_of(handle);
    if (env == nullptr || section == nullptr || file == nullptr) return static_cast<int>(length);

    char path[UT_PATH_SIZE];
    if (!locate(file, path, sizeof path)) {
        close_file(env);
        warn(handle, CS_MSG_NO_DSN_FILE, file);
        return static_cast<int>(length);
    }
    c_odbc_inifile* ini = open_file(handle, env, path);
    if (ini == nullptr) return static_cast<int>(length);
    c_cfg_section* found = ini->getSection(section);
    if (found == nullptr) {
        warn(handle, CS_MSG_NO_DSN, section);
        return static_cast<int>(length);
    }
    if (key != nullptr) {
        if (const char* value = found->getValue(key); value != nullptr) {
            length = copy_cut(buffer, room, value);
            *whole = strlen(value);
        }
    } else if (room >= 2) {
        length = copy_names(found, buffer, room, whole);
    }
    delete found;
    return static_cast<int>(length);
}

}  // namespace

void odbc_installer_bind() {
    if (g_bind_tried) return;
    g_bind_tried = true;
    void* library = ut_dl_open("libodbcinst.so");
    if (library == nullptr) return;
    odbc_installer& c = odbc_installer_calls;
    c.library = library;
    (void)ut_dl_bind(library, "SQLWriteDSNToIni", &c.write_dsn_to_ini);
    (void)ut_dl_bind(library, "SQLRemoveDSNFromIni", &c.remove_dsn_from_ini);
    (void)ut_dl_bind(library, "SQLValidDSN", &c.valid_dsn);
    (void)ut_dl_bind(library, "SQLSetConfigMode", &c.set_config_mode);
    (void)ut_dl_bind(library, "SQLGetConfigMode", &c.get_config_mode);
    (void)ut_dl_bind(library, "SQLPostInstallerError", &c.post_installer_error);
    (void)ut_dl_bind(library, "SQLGetPrivateProfileString", &c.get_private_profile_string);
    (void)ut_dl_bind(library, "SQLWritePrivateProfileString", &c.write_private_profile_string);
}

int odbc_read_profile(odbc_handle* handle, const char* section, const char* key, const char* fallback, char* buffer,
                      int size, const char* file) {
    size_t whole = 0;
    return own_read(handle, section, key, fallback, buffer, size, file, &whole);
}

int odbc_get_profile_string(odbc_handle* handle, const char* section, const char* key, const char* fallback,
                            char* buffer, int size, const char* file) {
    if (buffer != nullptr && size > 0) copy_cut(buffer, static_cast<size_t>(size), fallback != nullptr ? fallback : "");
    if (odbc_installer_calls.get_private_profile_string == nullptr)
        return odbc_read_profile(handle, section, key, fallback, buffer, size, file);
    return odbc_installer_calls.get_private_profile_string(section, key, fallback, buffer, size, file);
}

char* odbc_profile_text(odbc_handle* handle, const char* section, const char* key, const char* file, size_t* length) {
    const auto get = odbc_installer_calls.get_private_profile_string;
    for (size_t size = kFirstRead;; size *= 2) {
        auto* buffer = static_cast<char*>(odbc_alloc(handle, size));
        if (buffer == nullptr) return nullptr;
        // Two bytes are kept back, so the text always ends in two NULs.
        const int room = static_cast<int>(size - 2);
        size_t n = 0;
        bool whole = false;
        if (get != nullptr) {
            const int r = get(section, key, "", buffer, room, file);
            n = r > 0 ? static_cast<size_t>(r) : 0;
            // A value's cut fills the buffer; a list's leaves out a whole name.
            const size_t needed = key != nullptr ? n + 1 : n + 1 + kInstallerLine + 1;
            whole = needed < static_cast<size_t>(room);
        } else {
            size_t needed = 0;
            const int r = own_read(handle, section, key, "", buffer, room, file, &needed);
            n = r > 0 ? static_cast<size_t>(r) : 0;
            whole = needed + 1 < static_cast<size_t>(room);
        }
        // A longer text than an int measures cannot be read whole: what came
        // is what there is.
        if (whole || size > static_cast<size_t>(INT_MAX) / 2) {
            if (n > size - 2) n = size - 2;
            buffer[n] = '\0';
            buffer[n + 1] = '\0';
            *length = n;
            return buffer;
        }
        explicit_bzero(buffer, size);
        odbc_free(buffer);
    }
}

BOOL odbc_remove_dsn(const char* name) {
    if (odbc_installer_calls.remove_dsn_from_ini == nullptr) return kNo;
    return odbc_installer_calls.remove_dsn_from_ini(name);
}

RETCODE odbc_post_installer_error(DWORD code, const char* text) {
    if (odbc_installer_calls.post_installer_error == nullptr) return 0;
    return odbc_installer_calls.post_installer_error(code, text);
}

void odbc_env_release_data_sources(odbc_env* env) {
    if (env->data_sources != nullptr) {
        odbc_free(env->data_sources);
        env->data_sources = nullptr;
    }
    env->data_source_position = 0;
    close_file(env);
}
