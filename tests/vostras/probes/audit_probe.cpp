// Appends to a database's activity log, then asks the log-name tool to
// change the database's log, printing what each answered, so that a test can
// run both under a password database of its own (nss_wrapper) in a fresh
// process. Prints "append <result> <whether the .alg file exists>", each
// error text as "error <text>", then "change <result>".
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vostra9.h"
#include "vostras/activity_log.h"

namespace {

int print_error(const char* text) {
    printf("error %s\n", text != nullptr ? text : "(null)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const ToolInitParms init{print_error};
    if (VostrasInit(&init) != TOOL_OK) return 3;
    std::string alg = argv[1];
    alg = alg.substr(0, alg.rfind('.')) + ".alg";
    const int appended = AppendActivityLog("PROBE", argv[1]);
    printf("append %d %d\n", appended, access(alg.c_str(), F_OK) == 0 ? 1 : 0);
    DBChangeLogNameParms block = {};
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.database_file = argv[1];
    block.new_log_name = "b.log";
    block.error_callback = print_error;
    block.message_callback = print_error;
    block.flags = DB_LOGNAME_CHANGE_LOG;
    printf("change %d\n", DBChangeLogName(&block));
    VostrasFini(&init);
    return 0;
}
