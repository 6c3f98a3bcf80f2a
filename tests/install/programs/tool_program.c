/* A tool program of a user of the installed tools library: built from an
 * installed prefix with pkg-config alone and run with no product variable
 * set. It starts the tools library and reads the information of the
 * database the connection string names. Exits 0 when both worked and the
 * information names a database file.
 *   tool_program "<connection string>" */
#include <stdio.h>
#include <string.h>

#include <vostra9.h>

static int show(const char* text) {
    printf("tools: %s\n", text != NULL ? text : "(no text)");
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: tool_program <connection string>\n");
        return 2;
    }
    ToolInitParms parms = {show};
    const int started = VostrasInit(&parms);
    printf("VostrasInit %d\n", started);
    if (started != TOOL_OK) return 1;

    char file[256] = "", log[256] = "", note[64] = "", mirror[256] = "", collation[130] = "", classes[16] = "";
    DBInfoParms info;
    memset(&info, 0, sizeof info);
    info.version = VOSTRAS_INTERFACE_VERSION;
    info.error_callback = show;
    info.message_callback = show;
    info.file_name = file;
    info.file_name_size = sizeof file;
    info.log_name = log;
    info.log_name_size = sizeof log;
    info.note = note;
    info.note_size = sizeof note;
    info.connection_string = argv[1];
    info.mirror_name = mirror;
    info.mirror_name_size = sizeof mirror;
    info.collation_name = collation;
    info.collation_name_size = sizeof collation;
    info.classes_version = classes;
    info.classes_version_size = sizeof classes;
    const int result = DBInfo(&info);
    printf("DBInfo %d: file %s, page size %u, collation %s\n", result, file, (unsigned)info.page_size,
           collation);
    DBInfoFree(&info);
    VostrasFini(&parms);
    return result == TOOL_OK && file[0] != '\0' ? 0 : 1;
}
