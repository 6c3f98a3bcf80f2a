// Property settings (engine_property.h), kept as "name\0value\0" pairs in
// the configuration in the order given.
#include "outside/engine/engine_property.h"

#include <cstring>

#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_options.h"
#include "utils/ut_charset.h"
#include "utils/ut_collation_label.h"
#include "utils/ut_str.h"

namespace {

// Answers property lookups from the configuration's settings first and then, for a database, from
// what is recorded about it. Settings go in through engine_property_key and
// engine_property_setting, and engine_property walks the packed buffer to read them back.
// engine_property_use installs one shared pointer to the configuration, so it has to run before
// the database lookups if the settings are to count there. That pointer is borrowed, and the
// configuration must outlive its use.
constexpr char kPrefix[] = "property.";
// Leaves out the terminating NUL that sizeof counts, so the 9 characters of "property." are
// compared and then skipped.
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

}  // namespace

bool engine_property_key(const char* key) { return ut_strnicmp(key, kPrefix, kPrefixLength) == 0; }

bool engine_property_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                             size_t error_size) {
    // Skips the prefix unchecked, so the key must already have passed engine_property_key; a
    // shorter one would be read past its end.
    const char* name = key + kPrefixLength;
    if (name[0] == '\0') {
        ut_snprintf(error, error_size, "bad property setting %s", key);
        return false;
    }
    // The + 1 stores the NULs that engine_property steps by.
    return (cfg->properties.append(name, strlen(name) + 1) && cfg->properties.append(value, strlen(value) + 1)) ||
           (ut_snprintf(error, error_size, "out of memory"), false);
}

const char* engine_property(const a_engine_config& config, const char* name) {
    const c_engine_buf& b = config.properties;
    const char* found = nullptr;
    // Goes on after a match, so a later setting wins. For name "A" and value "12", v is 2 bytes
    // past k and the next pair starts 3 bytes after v, at offset 5. The result points into the
    // buffer and holds only while that is unchanged.
    for (size_t at = 0; at < b.size();) {
        const char* k = reinterpret_cast<const char*>(b.data() + at);
        const char* v = k + strlen(k) + 1;
        if (ut_stricmp(k, name) == 0) found = v;
        at = static_cast<size_t>(v - reinterpret_cast<const char*>(b.data())) + strlen(v) + 1;
    }
    return found;
}

bool engine_property_yes(const a_engine_config& config, const char* name) {
    const char* value = engine_property(config, name);
    return value != nullptr && ut_stricmp(value, "YES") == 0;
}

namespace {

const a_engine_config* g_used = nullptr;

}  // namespace

void engine_property_use(const a_engine_config* config) { g_used = config; }

const a_engine_config* engine_used_config() { return g_used; }

bool engine_database_property(const a_engine_database* db, const char* name, char* out, size_t size) {
    if (name == nullptr || size == 0) return false;
    // A setting overrides the recorded value and answers even when db is null.
    if (g_used != nullptr) {
        if (const char* set = engine_property(*g_used, name)) {
            ut_snprintf(out, size, "%s", set);
            return true;
        }
    }
    if (ut_stricmp(name, "File") == 0) {
        if (db == nullptr || db->real[0] == '\0' || strncmp(db->real, "file:", 5) == 0) return false;
        ut_snprintf(out, size, "%s", db->real);
        return true;
    }
    // The rest from what the database's file records (utility_db: the
    // server's "-gp" page size and defaults).
    a_engine_dbprops none;
    if (g_used != nullptr) none.page_size = g_used->page_size;
    // Without a database the defaults of a_engine_dbprops answer, with the configured page size
    // put in when there is a configuration.
    const a_engine_dbprops& p = db != nullptr ? db->props : none;
    auto on_off = [&](bool on) {
        ut_snprintf(out, size, "%s", on ? "ON" : "OFF");
        return true;
    };
    if (ut_stricmp(name, "PageSize") == 0) {
        ut_snprintf(out, size, "%u", p.page_size);
        return true;
    }
    if (ut_stricmp(name, "FileVersion") == 0) {
        ut_snprintf(out, size, "%u", (unsigned)p.version);
        return true;
    }
    if (ut_stricmp(name, "Encryption") == 0) {
        ut_snprintf(out, size, "%s", p.cipher == e_dbfile_cipher::none     ? "None"
                                     : p.cipher == e_dbfile_cipher::scramble ? "Simple"
                                     : p.algorithm[0] != '\0'               ? p.algorithm
                                                                            : "AES");
        return true;
    }
    if (ut_stricmp(name, "Collation") == 0) {
        ut_snprintf(out, size, "%s", p.collation[0] != '\0' ? p.collation : kEngineDefaultCollation);
        return true;
    }
    if (ut_stricmp(name, "CharSet") == 0) {
        // The charset of the database's collation.
        const ut_collation_entry* c =
            ut_collation_by_label(p.collation[0] != '\0' ? p.collation : kEngineDefaultCollation);
        // A label without an entry gives -1, which fails the range test below and ends as
        // windows-1252.
        const int32_t index = c != nullptr ? c->charset : -1;
        ut_snprintf(out, size, "%s",
                    index >= 0 && index < UT_CHARSET_COUNT ? ut_charset_table[index].label : "windows-1252");
        return true;
    }
    if (ut_stricmp(name, "Compression") == 0) return on_off(p.compressed);
    if (ut_stricmp(name, "BlankPadding") == 0) return on_off((p.bits & kEngineDbBlankPadding) != 0);
    if (ut_stricmp(name, "CaseSensitive") == 0) return on_off((p.bits & kEngineDbCaseRespect) != 0);
    if (ut_stricmp(name, "Checksum") == 0) return on_off(p.checksums);
    if (ut_stricmp(name, "SeparateForeignKeys") == 0) return on_off(false);
    if (ut_stricmp(name, "CaseSensitivePasswords") == 0) return on_off((p.bits & kEngineDbPasswordCase) != 0);
    // Constraints keep their names (engine_table_statements.h).
    if (ut_stricmp(name, "NamedConstraints") == 0) return on_off(true);
    // The names below read the open database itself, so the defaults cannot stand in for them.
    if (db == nullptr) return false;
    if (ut_stricmp(name, "Name") == 0) {
        ut_snprintf(out, size, "%s", db->name);
        return true;
    }
    if (ut_stricmp(name, "ConnCount") == 0) {
        ut_snprintf(out, size, "%zu", db->users);
        return true;
    }
    return false;
}

bool engine_database_respects_case(const a_engine_database* db) {
    char respects[8] = "";
    // Going through engine_database_property lets a CaseSensitive setting override the file's bit.
    // "Yes" is accepted for such settings, since the built-in answer is ON or OFF.
    return db != nullptr && engine_database_property(db, "CaseSensitive", respects, sizeof respects) &&
           (ut_stricmp(respects, "On") == 0 || ut_stricmp(respects, "Yes") == 0);
}
