/* A tool program in C that calls DBUnload through libvostra9.so, each block
 * in an allocation exactly as long as the test says its version carries:
 *     vostras_unload_probe <connection> <case>...
 * a case being "version:size:data directory:unload type:options:flags",
 * the directory "-" for none and "=" for an empty text, flags a set of letters: s the stop request
 * set, r a new database file named, p replace_database, t the reload
 * connection string from UNLOAD_TARGET, e reload_options' server-side bit
 * (with reload options valid), k the encryption key from UNLOAD_KEY, d the
 * server directory printed with each error and after the run, R the
 * replication state kept. The reload file is UNLOAD_SCRIPT's, kept, else
 * UNLOAD_RELOAD's, removed after each case; either is replaced without a
 * question. UNLOAD_FIELDS sets text fields after the case's: lines "name"
 * (null), "name=" (empty) or "name=value", "table=name" adding a
 * table-list entry (a node of the tools' form, its name in the node), or "verbosity=", "engine_page_size=" or "more_options="
 * with a number. Errors and messages are printed as "error:" and
 * "message:" lines, then the result, then "script" when the run left an
 * UNLOAD_RELOAD file; last the block's size and the offsets of its late
 * fields. A table list the run converted is given back with DBFree. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tamso9.h"
#include "tool_probe.h"
#include "vostra9.h"

static const UnloadParms* g_block;
static int g_show_directory;

static void print_directory(const char* when) {
    printf("server_directory %s %s\n", when,
           g_block->server_directory != NULL ? g_block->server_directory : "(null)");
}

static int print_error_and_directory(const char* text) {
    print_error(text);
    if (g_show_directory) print_directory("during");
    return 0;
}

static DBUnloadTableName* g_tables[8];
static size_t g_table_count;
static char g_fields[16384];

static const char** text_field(UnloadParms* p, const char* name) {
    if (strcmp(name, "connection_string") == 0) return &p->connection_string;
    if (strcmp(name, "data_directory") == 0) return &p->data_directory;
    if (strcmp(name, "reload_file_name") == 0) return &p->reload_file_name;
    if (strcmp(name, "server_directory") == 0) return &p->server_directory;
    if (strcmp(name, "remote_user_name") == 0) return &p->remote_user_name;
    if (strcmp(name, "reload_connection_string") == 0) return &p->reload_connection_string;
    if (strcmp(name, "new_database_file") == 0) return &p->new_database_file;
    if (strcmp(name, "sync_site_name") == 0) return &p->sync_site_name;
    if (strcmp(name, "new_log_name") == 0) return &p->new_log_name;
    if (strcmp(name, "encryption_key") == 0) return &p->encryption_key;
    if (strcmp(name, "encryption_algorithm") == 0) return &p->encryption_algorithm;
    return NULL;
}

/* The block's small numbers set from UNLOAD_FIELDS: 1 when the name is one. */
static int number_field(UnloadParms* p, const char* name, const char* value) {
    const unsigned long n = strtoul(value, NULL, 10);
    if (strcmp(name, "verbosity") == 0) p->verbosity = (uint8_t)n;
    else if (strcmp(name, "engine_page_size") == 0) p->engine_page_size = (uint16_t)n;
    else if (strcmp(name, "more_options") == 0) p->more_options = (uint8_t)n;
    else return 0;
    return 1;
}

/* 0 for a line naming no field. */
static int set_fields(UnloadParms* p) {
    const char* env = getenv("UNLOAD_FIELDS");
    if (env == NULL) return 1;
    snprintf(g_fields, sizeof g_fields, "%s", env);
    for (char* save = NULL, *line = strtok_r(g_fields, "\n", &save); line != NULL;
         line = strtok_r(NULL, "\n", &save)) {
        char* eq = strchr(line, '=');
        if (eq != NULL) *eq = '\0';
        const char* value = eq != NULL ? eq + 1 : NULL;
        if (strcmp(line, "table") == 0 && g_table_count < sizeof g_tables / sizeof g_tables[0]) {
            const char* name = value != NULL ? value : "";
            DBUnloadTableName* node = (DBUnloadTableName*)malloc(sizeof(DBUnloadTableName) + strlen(name) + 1);
            if (node == NULL) return 0;
            strcpy(node->name, name);
            node->next = p->table_list;
            p->table_list = node;
            g_tables[g_table_count++] = node;
            continue;
        }
        if (value != NULL && number_field(p, line, value)) continue;
        const char** field_at = text_field(p, line);
        if (field_at == NULL) return 0;
        *field_at = value;
    }
    return 1;
}

static int run_case(const char* connection, char* text) {
    const char* parts[6] = {0};
    int n = 0;
    for (char* save = NULL, *t = strtok_r(text, ":", &save); t != NULL && n < 6; t = strtok_r(NULL, ":", &save))
        parts[n++] = t;
    if (n != 6) return 0;
    UnloadParms full;
    memset(&full, 0, sizeof full);
    full.version = (uint16_t)strtoul(parts[0], NULL, 10);
    full.connection_string = connection;
    full.data_directory = strcmp(parts[2], "=") == 0 ? "" : field(parts[2]);
    const char* kept = getenv("UNLOAD_SCRIPT");
    full.reload_file_name = kept != NULL ? kept : getenv("UNLOAD_RELOAD");
    full.error_callback = print_error_and_directory;
    full.message_callback = print_message;
    full.unload_type = (uint8_t)strtoul(parts[3], NULL, 10);
    full.options = (uint8_t)strtoul(parts[4], NULL, 10) | DB_UNLOAD_NO_CONFIRM;
    full.stop_request = strchr(parts[5], 's') != NULL;
    full.replace_database = strchr(parts[5], 'p') != NULL;
    if (strchr(parts[5], 'r') != NULL) full.new_database_file = "rebuilt.db";
    if (strchr(parts[5], 't') != NULL) full.reload_connection_string = getenv("UNLOAD_TARGET");
    if (strchr(parts[5], 'e') != NULL) {
        full.options |= DB_UNLOAD_RELOAD_OPTIONS_VALID;
        full.reload_options = DB_RELOAD_SERVER_SIDE;
    }
    if (strchr(parts[5], 'k') != NULL) full.encryption_key = getenv("UNLOAD_KEY");
    if (strchr(parts[5], 'R') != NULL) full.replication_state = DB_UNLOAD_KEEP_REPLICATION;
    g_show_directory = strchr(parts[5], 'd') != NULL;
    if (!set_fields(&full)) return 0;
    const size_t size = strtoul(parts[1], NULL, 10);
    UnloadParms* block = (UnloadParms*)malloc(size);
    if (block == NULL) return 0;
    memcpy(block, &full, size);
    printf("block %u\n", (unsigned)full.version);
    fflush(stdout);
    g_block = block;
    const int result = DBUnload(block);
    if (g_show_directory) print_directory("after");
    /* A converted list is the caller's to give back; its own nodes are its own. */
    if (block->table_list != full.table_list) {
        for (DBUnloadTableName* n = block->table_list; n != NULL;) {
            DBUnloadTableName* next = n->next;
            DBFree(n);
            n = next;
        }
    }
    for (size_t t = 0; t < g_table_count; ++t) free(g_tables[t]);
    g_table_count = 0;
    printf("result %d\n", result);
    if (kept == NULL && full.reload_file_name != NULL && remove(full.reload_file_name) == 0) printf("script\n");
    free(block);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <connection> <case>...\n", argv[0]);
        return 2;
    }
    ToolInitParms parms = {print_error};
    if (VostrasInit(&parms) != 0) return 1;
    for (int i = 2; i < argc; ++i)
        if (!run_case(argv[1], argv[i])) return 2;
    printf("sizeof UnloadParms %zu database_info %zu table_list %zu stop_request %zu replication_state %zu "
           "engine_page_size %zu\n",
           sizeof(UnloadParms), offsetof(UnloadParms, database_info), offsetof(UnloadParms, table_list),
           offsetof(UnloadParms, stop_request), offsetof(UnloadParms, replication_state),
           offsetof(UnloadParms, engine_page_size));
    fflush(stdout);
    VostrasFini(&parms);
    return 0;
}
