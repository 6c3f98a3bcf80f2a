/* The backup tool as a tool program calls it: the tools library is
 * started, the running database is backed up into a folder with DBBackup
 * (its files and its transaction log, which the server then goes on in a
 * new log while the old one is kept under a dated name), and then the
 * server starts a new log once more with DBTruncateLog, which deletes the
 * old one. Progress lines and messages are printed as they come. Links
 * libvostra9.so as a tool program does. Arguments: the connection string
 * and the backup folder. */
#include <stdio.h>
#include <string.h>

#include "vostra9.h"

static int show(const char* text) {
    printf("backup: %s\n", text ? text : "(file done)");
    return 0;
}

static int yes(const char* text) {
    printf("backup: %s yes\n", text ? text : "");
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    DBBackupParms backup;
    memset(&backup, 0, sizeof backup);
    backup.version = VOSTRAS_INTERFACE_VERSION;
    backup.connection_string = argv[1];
    backup.backup_directory = argv[2];
    backup.confirm_callback = yes;
    backup.error_callback = show;
    backup.message_callback = show;
    backup.status_callback = show;
    backup.flags = DB_BACKUP_DATABASE_FILES | DB_BACKUP_LOG | DB_BACKUP_RENAME_LOG;
    int result = DBBackup(&backup);
    printf("backup: DBBackup %d\n", result);
    if (result == TOOL_OK) {
        DBTruncateLogParms truncate;
        memset(&truncate, 0, sizeof truncate);
        truncate.version = VOSTRAS_INTERFACE_VERSION;
        truncate.connection_string = argv[1];
        truncate.error_callback = show;
        truncate.message_callback = show;
        result = DBTruncateLog(&truncate);
        printf("backup: DBTruncateLog %d\n", result);
    }
    VostrasFini(&parms);
    return result;
}
