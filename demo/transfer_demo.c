/* The log-transfer step of the demo: a client of libtamso9.so changes a
 * replicated table (one transaction committed, one rolled back), then the
 * program acts as a log-transfer agent on libvostra9.so: DBTKVQInit opens
 * the database's log through the server, DBTKVQProcessLog delivers the
 * commands of the committed transaction (printed one a line, with its
 * kind), DBTKVQSetTrunc tells the database the replication server has
 * everything up to the commit, and DBTKVQFini ends it. Argument: the
 * connection string. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tamso9.h"
#include "vostra9.h"

static char last_qid[65];

static int show(const char* text) {
    printf("transfer: %s\n", text ? text : "(no text)");
    return 0;
}

static int command(void* context, const LtlOutputRecord* record, uint32_t commit_low, uint32_t commit_high) {
    (void)context;
    const char* kinds[] = {"begin", "data", "commit"};
    size_t n = strlen(record->text);
    if (n > 0 && record->text[n - 1] == '\n') --n;
    printf("transfer: %-6s (commit at %llu) %.*s\n", kinds[record->kind / 100 % 3],
           (unsigned long long)commit_high << 32 | commit_low, (int)n, record->text);
    const char* qid = strstr(record->text, "@origin_qid=0x");
    if (qid != NULL && strlen(qid) >= 14 + 64) {
        memcpy(last_qid, qid + 14, 64);
        last_qid[64] = '\0';
    }
    return 1;
}

static void run(SQLCA* ca, const char* sql) {
    dbpp_execute_imm(ca, sql);
    printf("transfer: client: %s (SQLCODE %d)\n", sql, (int)ca->code);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca) || !db_string_connect(&ca, argv[1])) return 3;
    run(&ca, "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), qty INT NOT NULL)");
    run(&ca, "INSERT INTO items VALUES (1, 'bolts', 100)");
    run(&ca, "UPDATE items SET qty = 90 WHERE id = 1");
    dbpp_commit(&ca, 0);
    printf("transfer: client: COMMIT (SQLCODE %d)\n", (int)ca.code);
    run(&ca, "INSERT INTO items VALUES (2, 'nuts', 5)");
    dbpp_rollback(&ca, 0);
    printf("transfer: client: ROLLBACK (SQLCODE %d)\n", (int)ca.code);
    dbpp_disconnect(&ca, NULL);
    db_fini(&ca);

    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 4;
    uintptr_t block[DBTKVQ_BLOCK_WORDS];
    memset(block, 0, sizeof block);
    block[DBTKVQ_OPTIONS] = DBTKVQ_OPTION_LEVEL;
    block[DBTKVQ_LEVEL] = 10;
    block[DBTKVQ_ERROR_CALLBACK] = (uintptr_t)&show;
    block[DBTKVQ_CONNECTION] = (uintptr_t)argv[1];
    block[DBTKVQ_POSITION_OUTPUT] = (uintptr_t)&command;
    DBTKVQHandle* handle = NULL;
    int result = DBTKVQInit(&handle, block);
    printf("transfer: DBTKVQInit %d\n", result);
    if (result == 0) {
        const int status = DBTKVQProcessLog(handle, NULL, 0);
        printf("transfer: DBTKVQProcessLog %d (%s)\n", status,
               status == 0 || status == -100 ? "everything committed so far delivered" : "failed");
        if (last_qid[0] != '\0') printf("transfer: DBTKVQSetTrunc %d\n", DBTKVQSetTrunc(handle, last_qid));
        DBTKVQFini(handle);
        result = status == 0 || status == -100 ? 0 : 1;
    }
    VostrasFini(&parms);
    return result;
}
