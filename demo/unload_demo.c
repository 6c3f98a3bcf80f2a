/* The unload tool, as a tool program calls it: the tools library is
 * started, two tables with keys, checks, defaults, a comment and rows,
 * users with passwords, a group with members and grants on the tables, and
 * a view, a procedure, a function and a trigger (unload_demo_schema.h) are
 * made in the database (through the client library, as any application
 * would), then DBUnload unloads the database into a reload script and a
 * data folder, and the script's header and the titles of its sections are
 * printed. With three more arguments a second, empty database is made on
 * the same server for the reload (CREATE DATABASE on utility_db, started by
 * request). Called as "compare <first> <second>" after the reload, it
 * prints the tables' definitions by names and their rows, the users, their
 * groups and grants, the views, procedures, functions and triggers with
 * their owners, the view's rows, in both databases and whether they match. Called as
 * "connect <connection>" it says whether that connection string connects.
 * Called as "rebuild <connection> <start text>" it rebuilds the database in
 * place with DBUnload and starts it again. Links libvostra9.so and libtamso9.so. Arguments:
 * the connection string, the reload script and the data folder; then the
 * utility_db connection string, the second database's file and the
 * connection text that starts it. */
#include <stdio.h>
#include <string.h>

#include "tamso9.h"
#include "unload_demo_schema.h"
#include "vostra9.h"

static int show(const char* text) {
    printf("unload: %s\n", text ? text : "(no text)");
    return 0;
}


static int make_tables(const char* connection) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca)) return 1;
    int ok = db_string_connect(&ca, connection) && ca.code >= 0;
    for (int i = 0; ok && kUnloadDemoSchema[i] != NULL; ++i) {
        dbpp_execute_imm(&ca, kUnloadDemoSchema[i]);
        ok = ca.code >= 0;
    }
    if (ok) dbpp_commit(&ca, DB_COMMIT);
    if (ca.code >= -1000) db_string_disconnect(&ca, NULL);
    db_fini(&ca);
    return ok ? 0 : 1;
}

/* The rows of a query, each column as text, "|" between columns and a
 * line feed after each row, appended to out (cut at its size). */
static int query_text(SQLCA* ca, const char* query, int columns, char* out, size_t size) {
    char values[8][256];
    int16_t indicators[8];
    int16_t number = 0;
    SQLDA* row = alloc_sqlda(8);
    if (row == NULL || columns > 8) return 0;
    row->count = (int16_t)columns;
    for (int i = 0; i < columns; ++i) {
        row->var[i].type = SQLDA_TEXT | SQLDA_NULLABLE;
        row->var[i].length = sizeof values[i];
        row->var[i].data = values[i];
        row->var[i].indicator = &indicators[i];
    }
    dbpp_prepare(ca, NULL, NULL, &number, query, NULL, 0);
    if (ca->code >= 0) dbpp_declare(ca, "demo_rows", NULL, NULL, &number, 0);
    if (ca->code >= 0) dbpp_open(ca, "demo_rows", NULL, NULL, NULL, NULL, 0, 0, 0);
    int ok = ca->code >= 0;
    while (ok) {
        dbpp_fetch(ca, "demo_rows", DB_FETCH_RELATIVE, 1, row, 0, 0);
        if (ca->code == 100) break;
        ok = ca->code >= 0;
        for (int i = 0; ok && i < columns; ++i) {
            const size_t used = strlen(out);
            snprintf(out + used, size - used, "%s%s", i > 0 ? "|" : "", indicators[i] < 0 ? "NULL" : values[i]);
        }
        if (ok) strncat(out, "\n", size - strlen(out) - 1);
    }
    dbpp_close(ca, "demo_rows");
    dbpp_dropstmt(ca, NULL, NULL, &number);
    free_sqlda(row);
    return ok;
}

/* The user tables by names (owner, name, columns with type, nulls,
 * default, key and check, the constraints' names, indexes with their
 * columns, foreign keys) and their rows. */
static int describe(const char* connection, char* out, size_t size) {
    static const char* const kQueries[][2] = {
        {"SELECT user_name || '.' || table_name, table_type, t.remarks FROM SYS.SYSTABLE t, SYS.SYSUSERPERM u "
         "WHERE u.user_id = t.creator AND u.user_id <> 0 AND user_name <> 'SYS' ORDER BY 1", "3"},
        {"SELECT table_name || '.' || column_name, domain_name, width, scale, nulls, \"default\", pkey FROM "
         "SYS.SYSCOLUMN c, SYS.SYSTABLE t, SYS.SYSDOMAIN d WHERE c.table_id = t.table_id AND c.domain_id = "
         "d.domain_id AND t.creator <> 0 ORDER BY 1", "7"},
        {"SELECT table_name, constraint_type, check_defn FROM SYS.SYSCONSTRAINT c, SYS.SYSTABLE t, SYS.SYSCHECK k "
         "WHERE c.table_id = t.table_id AND k.check_id = c.constraint_id ORDER BY 1, 3", "3"},
        {"SELECT table_name || '.' || index_name, \"unique\", column_name, \"order\" FROM SYS.SYSINDEX i, "
         "SYS.SYSIXCOL x, SYS.SYSCOLUMN c, SYS.SYSTABLE t WHERE i.table_id = x.table_id AND i.index_id = "
         "x.index_id AND c.table_id = x.table_id AND c.column_id = x.column_id AND t.table_id = i.table_id AND "
         "t.creator <> 0 ORDER BY 1, 3", "4"},
        {"SELECT f.table_name || '.' || role, p.table_name FROM SYS.SYSFOREIGNKEY k, SYS.SYSTABLE f, "
         "SYS.SYSTABLE p WHERE f.table_id = k.foreign_table_id AND p.table_id = k.primary_table_id AND "
         "f.creator <> 0 ORDER BY 1", "2"},
        {"SELECT \"order\", line, part, amount FROM \"order lines\" ORDER BY 1, 2", "4"},
        {"SELECT 'user ' || user_name, resourceauth || dbaauth || user_group, remarks FROM SYS.SYSUSERPERM "
         "ORDER BY 1", "3"},
        {"SELECT 'member ' || m.user_name, g.user_name FROM SYS.SYSGROUP, SYS.SYSUSERPERM g, SYS.SYSUSERPERM m "
         "WHERE g.user_id = group_id AND m.user_id = group_member ORDER BY 1, 2", "2"},
        {"SELECT 'grant ' || table_name, e.user_name, selectauth || insertauth || deleteauth || updateauth FROM "
         "SYS.SYSTABLEPERM p, SYS.SYSTABLE t, SYS.SYSUSERPERM e WHERE t.table_id = p.stable_id AND e.user_id = "
         "p.grantee ORDER BY 1, 2", "3"},
        {"SELECT 'column grant ' || table_name || '.' || column_name, e.user_name, privilege_type FROM "
         "SYS.SYSCOLPERM p, SYS.SYSTABLE t, SYS.SYSCOLUMN c, SYS.SYSUSERPERM e WHERE t.table_id = p.table_id AND "
         "c.table_id = p.table_id AND c.column_id = p.column_id AND e.user_id = p.grantee ORDER BY 1, 2", "3"},
        {"SELECT if (SELECT count(*) FROM SYS.SYSPROCPARM r WHERE r.proc_id = p.proc_id AND parm_type = 4) > 0 "
         "then 'function ' else 'procedure ' endif || user_name || '.' || proc_name, p.remarks FROM "
         "SYS.SYSPROCEDURE p, SYS.SYSUSERPERM u WHERE u.user_id = p.creator AND user_name NOT IN ('SYS', 'dbo') "
         "ORDER BY 1", "2"},
        {"SELECT 'execute ' || proc_name, user_name FROM SYS.SYSPROCPERM g, SYS.SYSPROCEDURE p, SYS.SYSUSERPERM u "
         "WHERE p.proc_id = g.proc_id AND u.user_id = g.grantee ORDER BY 1, 2", "2"},
        {"SELECT 'trigger ' || user_name || '.' || table_name || '.' || trigger_name FROM SYS.SYSTRIGGER g, "
         "SYS.SYSTABLE t, SYS.SYSUSERPERM u WHERE g.table_id = t.table_id AND u.user_id = t.creator AND "
         "g.foreign_table_id IS NULL ORDER BY 1", "1"},
        {"SELECT 'view row', id, name, price FROM buyer.\"cheap parts\" ORDER BY 2", "4"},
    };
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    out[0] = '\0';
    if (!db_init(&ca)) return 0;
    int ok = db_string_connect(&ca, connection) && ca.code >= 0;
    for (size_t i = 0; ok && i < sizeof kQueries / sizeof kQueries[0]; ++i)
        if (!(ok = query_text(&ca, kQueries[i][0], kQueries[i][1][0] - '0', out, size)))
            printf("compare: SQLCODE %d from query %d\n", (int)ca.code, (int)i + 1);
    db_string_disconnect(&ca, NULL);
    db_fini(&ca);
    return ok;
}

static int compare(const char* first, const char* second) {
    static char a[16384], b[16384];
    if (!describe(first, a, sizeof a) || !describe(second, b, sizeof b)) {
        printf("compare: the databases cannot be read\n");
        return 1;
    }
    printf("%s", a);
    const int same = strcmp(a, b) == 0;
    printf(same ? "compare: catalogues and rows match\n" : "compare: the reloaded database differs:\n%s", b);
    return same ? 0 : 1;
}

/* The second database: made on utility_db and started, empty. */
static int make_second_database(const char* utility, const char* file, const char* start) {
    SQLCA ca;
    char text[2048];
    int ok;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca)) return 1;
    ok = db_string_connect(&ca, utility) && ca.code >= 0;
    if (ok) {
        snprintf(text, sizeof text, "CREATE DATABASE '%s'", file);
        dbpp_execute_imm(&ca, text);
        ok = ca.code >= 0 && db_start_database(&ca, start) == 1;
        db_string_disconnect(&ca, NULL);
    }
    db_fini(&ca);
    return ok ? 0 : 1;
}

/* The header (up to the first section's separator) and every section's
 * title line. */
static void print_outline(const char* script) {
    FILE* f = fopen(script, "r");
    if (f == NULL) {
        printf("unload: the reload script cannot be read\n");
        return;
    }
    char line[512];
    int in_header = 1, sections = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        if (in_header && strncmp(line, "-----", 5) == 0) in_header = 0;
        if (in_header) {
            if (line[0] != '\n') printf("header  | %s", line);
        } else if (strncmp(line, "--   ", 5) == 0) {
            printf("section | %s", line + 5);
            ++sections;
        }
    }
    fclose(f);
    printf("unload: %d sections\n", sections);
}

/* Whether the connection string connects. */
static int try_connect(const char* connection) {
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    if (!db_init(&ca)) return 1;
    const int ok = db_string_connect(&ca, connection) && ca.code >= 0;
    if (ok) db_string_disconnect(&ca, NULL);
    db_fini(&ca);
    printf("connect: %s\n", ok ? "connected" : "refused");
    return ok ? 0 : 1;
}

/* The database rebuilt in place: a new database made beside it from its
 * unload, its rows copied, and its files put in place of the old ones (the
 * database stops with it); then started again from `start`. */
static int rebuild(const char* connection, const char* start) {
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    UnloadParms block;
    memset(&block, 0, sizeof block);
    block.version = VOSTRAS_INTERFACE_VERSION;
    block.connection_string = connection;
    block.error_callback = show;
    block.message_callback = show;
    block.unload_type = DB_UNLOAD_ALL;
    block.options = DB_UNLOAD_NO_CONFIRM;
    block.replication_state = DB_UNLOAD_KEEP_REPLICATION;
    block.replace_database = 1;
    const int result = DBUnload(&block);
    printf("rebuild: DBUnload in place returned %d\n", result);
    VostrasFini(&parms);
    SQLCA ca;
    memset(&ca, 0, sizeof ca);
    int started = db_init(&ca) == 1 && db_start_database(&ca, start) == 1;
    db_fini(&ca);
    printf("rebuild: the database at its name %s\n", started ? "started again" : "did not start");
    return result == 0 && started ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "compare") == 0) return compare(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "rebuild") == 0) return rebuild(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "connect") == 0) return try_connect(argv[2]);
    if (argc != 4 && argc != 7) return 2;
    ToolInitParms parms = {show};
    if (VostrasInit(&parms) != TOOL_OK) return 3;
    if (make_tables(argv[1]) != 0) printf("unload: the demo tables could not be made\n");

    UnloadParms unload;
    memset(&unload, 0, sizeof unload);
    unload.version = VOSTRAS_INTERFACE_VERSION;
    unload.connection_string = argv[1];
    unload.reload_file_name = argv[2];
    unload.data_directory = argv[3];
    unload.error_callback = show;
    unload.message_callback = show;
    unload.unload_type = DB_UNLOAD_ALL;
    unload.options = DB_UNLOAD_NO_CONFIRM;
    unload.replication_state = DB_UNLOAD_KEEP_REPLICATION;
    int result = DBUnload(&unload);
    printf("unload: DBUnload returned %d\n", result);
    if (result == 0) print_outline(argv[2]);
    if (result == 0 && argc == 7) {
        if (make_second_database(argv[4], argv[5], argv[6]) != 0) {
            printf("unload: the second database could not be made\n");
            result = 1;
        } else {
            printf("unload: second database %s made for the reload\n", argv[5]);
        }
    }
    VostrasFini(&parms);
    return result == 0 ? 0 : 1;
}
