// Data sources over the keyword slots: reading one into a connection,
// writing one back, the environment's list of data sources with SQLDataSources
// on it, and the setup entry point ConfigDSN, which the installer calls to
// add, configure and remove data sources.
//
// Writing goes through the installer, whose SQLWriteDSNToIni replaces the
// whole section: so the section is read before it is written, for the key
// spellings it uses and for the keys that are no connection keywords (a
// setup tool's own, say), which are written back as they were. A configure
// request renames a data source when its list carries a second, different
// DSN item (there is no setup dialog to type the new name in); the renamed
// source is written before the old one is removed.
#include <cstring>
#include <initializer_list>

#include "odbc/odbc_dsn.h"
#include "odbc/odbc_driver.h"
#include "odbc/odbc_handle.h"
#include "odbc/odbc_keywords.h"
#include "utils/ut_message_ids.h"
#include "utils/ut_str.h"

namespace {

// BOOL's false: unixODBC's public headers leave the name undefined.
constexpr BOOL kNo = 0;

bool row_named(int row, const char* name) {
    const odbc_keyword_row& r = odbc_keyword_table[row];
    for (const char* candidate : {r.keyword, r.abbreviation, r.alternate})
        if (candidate != nullptr && ut_stricmp(name, candidate) == 0) return true;
    return false;
}

// The names of a key list, each followed by its NUL, up to the empty one.
template <typename F>
void each_name(const char* list, F f) {
    for (const char* name = list; *name != '\0'; name += strlen(name) + 1) f(name);
}

void free_text(char* text, size_t length) {
    if (text == nullptr) return;
    explicit_bzero(text, length);
    odbc_free(text);
}

bool table_key(const char* name) {
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row)
        if (row_named(row, name)) return true;
    return false;
}

// A section as it stood before it is written: its key list, and the keys
// outside the keyword table with their values ("key", NUL, "value", NUL).
class section_snapshot {
public:
    section_snapshot(odbc_handle* handle, const char* section) {
        keys_ = odbc_profile_text(handle, section, nullptr, ODBC_DSN_FILE, &keys_length_);
        each_name(keys(), [&](const char* key) {
            if (table_key(key)) return;
            size_t length = 0;
            char* value = odbc_profile_text(handle, section, key, ODBC_DSN_FILE, &length);
            if (value != nullptr && length != 0) {
                (void)odbc_strbuf_cat(handle, &foreign_, key, static_cast<SQLINTEGER>(strlen(key) + 1));
                (void)odbc_strbuf_cat(handle, &foreign_, value, static_cast<SQLINTEGER>(length + 1));
            }
            free_text(value, length);
        });
    }
    ~section_snapshot() {
        free_text(keys_, keys_length_);
        odbc_strbuf_free(&foreign_, true);
    }
    section_snapshot(const section_snapshot&) = delete;
    section_snapshot& operator=(const section_snapshot&) = delete;

    const char* keys() const { return keys_ != nullptr ? keys_ : ""; }
    bool has(const char* key) const {
        bool found = false;
        each_name(keys(), [&](const char* name) { found |= ut_stricmp(name, key) == 0; });
        return found;
    }
    // f(key, value) for each key outside the table.
    template <typename F>
    void each_foreign(F f) const {
        if (foreign_.text == nullptr) return;
        for (const char* p = foreign_.text; p < foreign_.text + foreign_.length;) {
            const char* key = p;
            const char* value = key + strlen(key) + 1;
            f(key, value);
            p = value + strlen(value) + 1;
        }
    }

private:
    char* keys_ = nullptr;
    size_t keys_length_ = 0;
    odbc_strbuf foreign_{};
};

// The key a row is written under: four rows keep the spelling the section
// already uses.
const char* written_key(int row, const section_snapshot& before) {
    struct spelling {
        int row;
        const char* names[4];  // the candidates in order, the default last
    };
    static const spelling kSpellings[] = {
        {ODBC_KW_UID, {"Userid", "UID", nullptr}},
        {ODBC_KW_PWD, {"Password", "PWD", nullptr}},
        {ODBC_KW_ENGINE_NAME, {"ServerName", "ENG", "EngineName", nullptr}},
        {ODBC_KW_START, {"StartLine", "START", nullptr}},
    };
    for (const spelling& s : kSpellings) {
        if (s.row != row) continue;
        const char* last = nullptr;
        for (const char* name : s.names) {
            if (name == nullptr) break;
            if (before.has(name)) return name;
            last = name;
        }
        return last;
    }
    return odbc_keyword_table[row].keyword;
}

// Writes the section from the slots, given what it held before.
int write_section(odbc_dbc* dbc, const char* name, const char* driver, const section_snapshot& before) {
    const odbc_installer& calls = odbc_installer_calls;
    if (calls.write_dsn_to_ini == nullptr || name == nullptr || !calls.write_dsn_to_ini(name, driver)) return 0;
    const auto write = calls.write_private_profile_string;
    if (write == nullptr) return 1;
    for (int row = 0; row < ODBC_KEYWORD_SLOTS; ++row) {
        if (row == ODBC_KW_DSN || row == ODBC_KW_DRIVER) continue;
        const char* key = written_key(row, before);
        const char* value = odbc_slot_text(dbc, row);
        if (odbc_slot_set(dbc, row) && value[0] != '\0') (void)write(name, key, value, ODBC_DSN_FILE);
        // An emptied key goes; one the section never had needs no removal.
        else if (before.has(key)) (void)write(name, key, nullptr, ODBC_DSN_FILE);
    }
    before.each_foreign([&](const char* key, const char* value) { (void)write(name, key, value, ODBC_DSN_FILE); });
    return 1;
}

// One pair of enclosing quotes taken off a description.
void unquote(const char** text, size_t* length) {
    const char* t = *text;
    const size_t n = *length;
    if (n > 1 && (t[0] == '\'' || t[0] == '"') && t[n - 1] == t[0]) {
        ++*text;
        *length = n - 2;
    }
}

// The attribute list's DSN items: the first names the data source, a later
// different one its new name.
const char* renamed_to(const char* attributes, size_t* length) {
    const char* end = attributes;
    while (*end != '\0') end += strlen(end) + 1;
    const char* first = nullptr;
    size_t first_length = 0;
    const char* last = nullptr;
    *length = 0;
    for (const char* p = attributes; p < end;) {
        odbc_connstr_span span;
        odbc_connstr_scan(p, end, '\0', &span);
        p = span.next;
        if (span.row != ODBC_KW_DSN || span.value_length == 0) continue;
        if (first == nullptr) {
            first = span.value;
            first_length = span.value_length;
            continue;
        }
        last = span.value;
        *length = span.value_length;
    }
    if (last == nullptr || (*length == first_length && ut_strnicmp(first, last, first_length) == 0)) return nullptr;
    return last;
}

// The private handles of one ConfigDSN call, freed on every path.
struct setup_handles {
    odbc_env* env = nullptr;
    odbc_dbc* dbc = nullptr;
    ~setup_handles() {
        if (dbc != nullptr) {
            odbc_dbc_clear_keywords(dbc);
            (void)odbc_dbc_free(dbc);
        }
        if (env != nullptr) (void)odbc_env_free(env);
    }
};

// The text of a message of the driver's resources, for the installer's queue.
void post_setup_error(DWORD code, int32_t message) {
    char text[ODBC_MESSAGE_MAX];
    odbc_message_text(message, text, sizeof text);
    (void)odbc_post_installer_error(code, text);
}

BOOL config_dsn(HWND window, WORD request, LPCSTR driver, LPCSTR attributes) {
    setup_handles h;
    char message[80];
    if (odbc_env_alloc(&h.env, message, sizeof message) != SQL_SUCCESS) return kNo;
    SQLHDBC dbc = nullptr;
    if (odbc_dbc_alloc(h.env, &dbc) != SQL_SUCCESS) return kNo;
    h.dbc = static_cast<odbc_dbc*>(dbc);

    const char* list = attributes != nullptr ? attributes : "";
    if (odbc_connstr_parse(h.dbc, list, SQL_NTS, '\0', nullptr) == 0) {
        post_setup_error(ODBC_ERROR_INVALID_KEYWORD_VALUE, odbc_default_text_id(ODBC_01S00.odbc3));
        return kNo;
    }
    if (h.dbc->return_code == SQL_ERROR) {
        post_setup_error(ODBC_ERROR_OUT_OF_MEM, odbc_default_text_id(ODBC_HY001.odbc3));
        return kNo;
    }
    switch (request) {
    case ODBC_REMOVE_DSN: {
        const char* dsn = odbc_slot_text(h.dbc, ODBC_KW_DSN);
        return dsn[0] != '\0' ? odbc_remove_dsn(dsn) : kNo;
    }
    case ODBC_ADD_DSN: {
        // No setup dialog to show.
        if (window != nullptr) return kNo;
        return odbc_write_dsn(h.dbc, odbc_slot_text(h.dbc, ODBC_KW_DSN), driver);
    }
    case ODBC_CONFIG_DSN: {
        if (window != nullptr) return kNo;
        size_t saved_length = 0;
        char* saved = odbc_strbuf_dup(h.dbc, &h.dbc->keywords[ODBC_KW_DSN].value);
        if (saved == nullptr) return kNo;
        saved_length = strlen(saved);
        size_t new_length = 0;
        const char* new_name = renamed_to(list, &new_length);
        BOOL result = kNo;
        if (saved[0] != '\0' && new_name != nullptr) {
            // A failed write loses nothing: the old source is still there.
            const section_snapshot before(h.dbc, saved);
            if (odbc_slot_store(h.dbc, ODBC_KW_DSN, new_name, new_length, ODBC_SLOT_FROM_APPLICATION) == 0 &&
                write_section(h.dbc, odbc_slot_text(h.dbc, ODBC_KW_DSN), driver, before) != 0)
                result = odbc_remove_dsn(saved);
        } else {
            result = odbc_write_dsn(h.dbc, saved, driver);
        }
        free_text(saved, saved_length);
        return result;
    }
    default:
        post_setup_error(ODBC_ERROR_INVALID_REQUEST_TYPE, ODBC_MSG_INVALID_REQUEST_TYPE);
        return kNo;
    }
}

}  // namespace

void odbc_read_dsn(odbc_dbc* dbc) {
    const char* section = nullptr;
    const char* file = nullptr;
    if (odbc_slot_text(dbc, ODBC_KW_DSN)[0] != '\0') {
        section = odbc_slot_text(dbc, ODBC_KW_DSN);
        file = ODBC_DSN_FILE;
    } else if (odbc_slot_text(dbc, ODBC_KW_FILEDSN)[0] != '\0') {
        section = ODBC_FILE_DSN_SECTION;
        file = odbc_slot_text(dbc, ODBC_KW_FILEDSN);
    } else {
        return;
    }
    size_t names_length = 0;
    char* names = odbc_profile_text(dbc, section, nullptr, file, &names_length);
    if (names == nullptr) return;
    for (int row = 0; row < ODBC_KEYWORD_SLOTS && names[0] != '\0'; ++row) {
        // The application's value wins; an empty password it gave does not.
        if (odbc_slot_set(dbc, row) && (row != ODBC_KW_PWD || odbc_slot_text(dbc, row)[0] != '\0')) continue;
        const char* match = nullptr;
        each_name(names, [&](const char* name) {
            if (match == nullptr && row_named(row, name)) match = name;
        });
        if (match == nullptr) continue;
        size_t length = 0;
        char* value = odbc_profile_text(dbc, section, match, file, &length);
        if (value != nullptr && length != 0) (void)odbc_slot_store(dbc, row, value, length, ODBC_SLOT_FROM_DATA_SOURCE);
        free_text(value, length);
    }
    free_text(names, names_length);
}

int odbc_write_dsn(odbc_dbc* dbc, const char* name, const char* driver) {
    if (odbc_installer_calls.write_dsn_to_ini == nullptr || name == nullptr) return 0;
    const section_snapshot before(dbc, name);
    return write_section(dbc, name, driver, before);
}

SQLRETURN odbc_dsn_list(odbc_env* env) {
    size_t names_length = 0;
    char* names = odbc_profile_text(env, ODBC_DSN_LIST_SECTION, nullptr, ODBC_DSN_FILE, &names_length);
    if (names == nullptr) return SQL_ERROR;
    odbc_strbuf list{};
    int failed = 0;
    each_name(names, [&](const char* name) {
        if (failed != 0) return;
        size_t length = 0;
        char* description = odbc_profile_text(env, ODBC_DSN_LIST_SECTION, name, ODBC_DSN_FILE, &length);
        if (description == nullptr) {
            failed = -1;
            return;
        }
        failed |= odbc_strbuf_cat(env, &list, name, SQL_NTS);
        failed |= odbc_strbuf_cat(env, &list, "=", 1);
        // Each entry keeps its NUL.
        failed |= odbc_strbuf_cat(env, &list, description, static_cast<SQLINTEGER>(length + 1));
        free_text(description, length);
    });
    free_text(names, names_length);
    // The closing empty entry.
    if (failed == 0) failed = odbc_strbuf_cat(env, &list, "", 1);
    if (failed != 0) {
        odbc_strbuf_free(&list);
        return SQL_ERROR;
    }
    odbc_free(env->data_sources);
    env->data_sources = list.text;
    env->data_source_position = 0;
    return env->return_code;
}

SQLRETURN SQL_API SQLDataSources(SQLHENV EnvironmentHandle, SQLUSMALLINT Direction, SQLCHAR* ServerName,
                                 SQLSMALLINT BufferLength1, SQLSMALLINT* NameLength1Ptr, SQLCHAR* Description,
                                 SQLSMALLINT BufferLength2, SQLSMALLINT* NameLength2Ptr) {
    const SQLRETURN r = odbc_env_enter(EnvironmentHandle);
    if (r != SQL_SUCCESS) return r;
    auto* env = static_cast<odbc_env*>(EnvironmentHandle);
    if (Direction == SQL_FETCH_FIRST) {
        odbc_free(env->data_sources);
        env->data_sources = nullptr;
        env->data_source_position = 0;
    } else if (Direction != SQL_FETCH_NEXT) {
        return odbc_diag_post_state(env, ODBC_HY103);
    }
    if (env->data_sources == nullptr && odbc_dsn_list(env) == SQL_ERROR) return env->return_code;
    const char* entry = env->data_sources + env->data_source_position;
    if (*entry == '\0') return SQL_NO_DATA;
    const size_t length = strlen(entry);
    env->data_source_position += length + 1;
    const char* equals = strchr(entry, '=');
    if (equals == nullptr) return odbc_diag_post_state(env, ODBC_HY000);
    const size_t name_length = static_cast<size_t>(equals - entry);
    const char* description = equals + 1;
    size_t description_length = length - name_length - 1;
    unquote(&description, &description_length);
    if (odbc_copy_out_string(env, ServerName, BufferLength1, NameLength1Ptr, entry,
                             static_cast<SQLINTEGER>(name_length)) < 0)
        return env->return_code;
    (void)odbc_copy_out_string(env, Description, BufferLength2, NameLength2Ptr, description,
                               static_cast<SQLINTEGER>(description_length));
    return env->return_code;
}

BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
    return config_dsn(hwndParent, fRequest, lpszDriver, lpszAttributes);
}
