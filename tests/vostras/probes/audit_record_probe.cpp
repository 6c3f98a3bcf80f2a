// Writes the tools' audit record on an SQLCA that has no connection and
// prints "audit <result>", so that a test can run it under a password
// database of its own (nss_wrapper) in a fresh process: without a login name
// the result is 0 and nothing is sent; with one it is 1 whatever the server
// said.
#include <cstdio>

#include "tamso9.h"
#include "vostra9.h"
#include "vostras/tool_sql.h"

namespace {

int ignore(const char*) { return 0; }

}  // namespace

int main() {
    const ToolInitParms init{ignore};
    if (VostrasInit(&init) != TOOL_OK) return 3;
    SQLCA ca{};
    if (db_init(&ca) != 1) return 4;
    printf("audit %d\n", WriteAuditString("ulvane", &ca));
    db_fini(&ca);
    VostrasFini(&init);
    return 0;
}
