// The names a backup makes (backup.h): where the copy of a server's file
// goes, the dated names of old logs, and the server-side statement. A name
// that comes from the server is read within its area and only its
// file-name part is used, so no copy lands outside the directory.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "utils/ut_datetime.h"
#include "vostras/backup.h"
#include "vostras/tool_statement_text.h"
#include "vostras/tool_text.h"

namespace {

// Directory, a '/' unless it ends in one (none for an empty directory),
// then the name.
bool join(const char* directory, const char* name, char* out, size_t size) {
    const size_t n = strlen(directory);
    const char* slash = n == 0 || directory[n - 1] == '/' ? "" : "/";
    const int used = snprintf(out, size, "%s%s%s", directory, slash, name);
    if (used < 0 || static_cast<size_t>(used) >= size) {
        if (size != 0) out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

bool BackupNamePart(const char* name, size_t area_size, char* part) {
    part[0] = '\0';
    if (name == nullptr) return false;
    char text[UT_PATH_SIZE];
    const size_t n = strnlen(name, area_size < sizeof text ? area_size : sizeof text - 1);
    memcpy(text, name, n);
    text[n] = '\0';
    TrimTrailingBlanks(text);
    ut_path_file_name(text, part);
    // The system parts paths at every '/' byte, also one a double-byte
    // character's walk took for a trail byte.
    if (part[0] == '\0' || strcmp(part, ".") == 0 || strcmp(part, "..") == 0 || strchr(part, '/') != nullptr) {
        part[0] = '\0';
        return false;
    }
    return true;
}

bool BackupOutputPath(const char* directory, const char* name, size_t area_size, char* out, size_t size) {
    if (size != 0) out[0] = '\0';
    char part[UT_NAME_SIZE];
    return BackupNamePart(name, area_size, part) && join(directory != nullptr ? directory : "", part, out, size);
}

bool BackupFreeLogName(const char* directory, char* out, size_t size) {
    ut_dt_record today;
    ut_dt_today(&today);
    for (int n = 0; n < 26 * 26; ++n) {
        char name[16];
        snprintf(name, sizeof name, "%02u%02u%02u%c%c.log", static_cast<unsigned>(today.year % 100),
                 static_cast<unsigned>(today.month + 1), static_cast<unsigned>(today.day), 'A' + n / 26,
                 'A' + n % 26);
        if (!join(directory, name, out, size)) return false;
        if (access(out, F_OK) != 0) return true;
    }
    if (size != 0) out[0] = '\0';
    return false;
}

bool BackupReplaceFileName(const char* path, const char* name, char* out, size_t size) {
    char folder[UT_PATH_SIZE];
    const size_t n = strnlen(path, sizeof folder - 1);
    memcpy(folder, path, n);
    folder[n] = '\0';
    ut_path_dir_part(folder);
    return join(folder, name, out, size);
}

void BuildBackupStatement(ToolStatementText* text, const char* directory, uint8_t flags, bool overwrite) {
    const bool truncate_only = (flags & 0x47) == DB_BACKUP_TRUNCATE_LOG;
    // The directory goes as a literal the server reads back exactly: a
    // quote in it cannot end the literal, a backslash stays one.
    text->text("BACKUP DATABASE DIRECTORY ").literal(truncate_only || directory == nullptr ? "" : directory).text(" ");
    const uint8_t files = flags & (DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG);
    if (files == DB_BACKUP_DATABASE_FILES)
        text->text("DBFILE ONLY ");
    else if (files == DB_BACKUP_LOG || truncate_only)
        text->text("TRANSACTION LOG ONLY ");
    if ((flags & DB_BACKUP_RENAME_LOG) != 0) {
        text->text("TRANSACTION LOG RENAME ");
        if ((flags & DB_BACKUP_MATCH_LOG_NAME) != 0) text->text("MATCH ");
    } else if ((flags & DB_BACKUP_TRUNCATE_LOG) != 0) {
        text->text("TRANSACTION LOG TRUNCATE ");
    }
    if (!overwrite) text->text("ON EXISTING ERROR ");
}
