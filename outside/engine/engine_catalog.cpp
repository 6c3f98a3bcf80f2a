// The system catalogue (engine_catalog.h). The views are temporary objects
// of each connection, so they never reach the database's store; the side
// store's tables are made once, when the side store has none.
#include "outside/engine/engine_conn_info.h"
#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_catalog_objects.h"
#include "outside/engine/engine_catalog_tables.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "outside/engine/engine_bytes.h"
#include "outside/engine/engine_database.h"
#include "outside/engine/engine_log.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_property.h"
#include "outside/engine/engine_replication_catalog.h"
#include "outside/engine/engine_sql_internal.h"
#include "outside/engine/engine_state.h"
#include "outside/engine/engine_sync_procedures.h"
#include "outside/engine/engine_tool_statements.h"
#include "outside/engine/engine_txlog.h"
#include "outside/engine/engine_user_statements.h"
#include "outside/engine/engine_object_statements.h"
#include "outside/engine/engine_variables.h"
#include "utils/ut_alloc.h"
#include "utils/ut_str.h"

struct a_engine_catalog : public c_utils_base {
    a_engine_conn* conn = nullptr;
    // A handle of its own on the side store with the database attached as
    // "store": who made a table is written there after each request, so the
    // connection's own transaction and change counts never see it.
    sqlite3* recorder = nullptr;
    // What the recorder last saw of the side store and the database: their
    // data versions change only with another handle's commit, and without
    // one no table can have come or gone since it last looked.
    sqlite3_stmt* versions[2] = {nullptr, nullptr};
    int64_t seen[2] = {0, 0};
    bool looked = false;
    // What the connection's kept tables were made from.
    a_kept_state kept;
    c_engine_log* log = nullptr;
    const char* who = "";
    c_engine_state* state = nullptr;
};

namespace {

// @TYPE@ takes the server-type setting (make_views).
constexpr char kViews[] =
    "CREATE TEMP TABLE zr_one(v);"
    "INSERT INTO temp.zr_one VALUES (0);"
    "CREATE TEMP VIEW DUMMY AS SELECT 0 AS dummy_col;"
    // The server's permanent options, then the rows tests add.
    "CREATE TEMP VIEW SYSOPTIONS AS SELECT json_extract(value, '$[0]') AS user_name,"
    " json_extract(value, '$[1]') AS \"option\", json_extract(value, '$[2]') AS setting"
    " FROM json_each(zr_permanent_options())"
    " UNION ALL SELECT user_name, \"option\", setting FROM zrcat.zr_options;"
    "CREATE TEMP TRIGGER zr_options_insert INSTEAD OF INSERT ON SYSOPTIONS BEGIN"
    " INSERT INTO zr_options VALUES (NEW.user_name, NEW.\"option\", NEW.setting); END;"
    "CREATE TEMP VIEW zr_all_tables AS"
    // Names compare and sort without regard to case, as the server's.
    " SELECT m.rowid AS table_id, m.name COLLATE NOCASE AS table_name, m.type AS kind, 'main' AS store,"
    "  coalesce((SELECT o.owner FROM temp.zr_owners o WHERE o.table_name = m.name), c.creator, 'DBA') AS creator"
    "  FROM main.sqlite_master m LEFT JOIN zrcat.zr_creators c ON c.name = m.name"
    "  WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
    "  AND m.name NOT LIKE 'zr\\_%' ESCAPE '\\'"
    " UNION ALL SELECT 100000 + rowid, name COLLATE NOCASE, type, 'zrcat', 'SYS' FROM zrcat.sqlite_master"
    "  WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'zr\\_%' ESCAPE '\\'"
    // The synchronisation client's exclusion list is read by name only; a
    // database's own table of that name keeps the listings as they were.
    "  AND name <> 'EXCLUDEOBJECT'"
    // The catalogue describes itself: its views and kept tables are SYS's,
    // each with an id fixed by its name, so probes on them and on their
    // columns answer as a server's catalogue does.
    // SYSTABLE, SYSUSERTYPE and SYSATTRIBUTE are base tables of the
    // catalogue, as a server's are.
    " UNION ALL SELECT zr_self_id(s.name), s.name COLLATE NOCASE, CASE WHEN s.name IN ('SYSTABLE', 'SYSUSERTYPE',"
    "  'SYSATTRIBUTE') THEN 'table' ELSE s.type END, 'temp', 'SYS' FROM temp.sqlite_master s"
    "  WHERE s.type IN ('table', 'view') AND (s.name GLOB 'SYS*' OR s.name = 'DUMMY')"
    "  AND s.name NOT IN (SELECT z.name FROM zrcat.sqlite_master z);"
    // catalog.hide: what an older catalogue lacked is not listed.
    "CREATE TEMP VIEW zr_tables AS SELECT * FROM temp.zr_all_tables a WHERE NOT EXISTS"
    " (SELECT 1 FROM temp.zr_hidden h WHERE h.table_name = a.table_name AND h.column_name IS NULL);"
    // The creator as SYSTABLE has it: the user's id.
    // The kind, ending, dbspace, remote location and the rest of the
    // server's definition come from the side store's records of it
    // (engine_catalog_tables.h).
    "CREATE TEMP VIEW SYSTABLE AS SELECT t.table_id AS table_id, t.table_name AS table_name,"
    " (SELECT u.user_id FROM zrcat.SYSUSERPERM u WHERE u.user_name = t.creator COLLATE NOCASE) AS creator,"
    " CASE t.kind WHEN 'view' THEN 'VIEW' ELSE coalesce(d.table_type, 'BASE') END AS table_type,"
    " coalesce((SELECT f.file_id FROM zrcat.SYSFILE f WHERE f.dbspace_name = d.dbspace), 0) AS file_id,"
    " CASE t.store WHEN 'zrcat' THEN 1 WHEN 'temp' THEN 1 ELSE 0 END AS is_system,"
    // The row count and the remarks (engine_catalog_objects.h) of the
    // driver's catalog queries; a comment made by a statement comes first.
    " zr_row_count(t.table_name, t.store) AS count, coalesce(d.remarks, (SELECT r.remarks FROM temp.zr_remarks r"
    "  WHERE r.table_name = t.table_name AND r.column_name IS NULL)) AS remarks,"
    // A view's text; a base table's checks, as older catalogues keep them.
    // A view's text as CREATE VIEW gave it (engine_object_statements.h),
    // else SQLite's.
    " CASE t.kind WHEN 'view' THEN coalesce((SELECT v.view_def FROM zrcat.zr_view_defs v WHERE t.store = 'main'"
    "  AND v.view_name = t.table_name), (SELECT m.sql FROM main.sqlite_master m WHERE t.store = 'main'"
    "  AND m.name = t.table_name)) ELSE (SELECT group_concat(k.check_defn, ', ') FROM zrcat.zr_constraints k"
    "  WHERE t.store = 'main' AND k.table_name = t.table_name AND k.constraint_type = 'T') END AS view_def,"
    " coalesce(d.last_page, 0) AS last_page, coalesce(d.replicate, 'N') AS replicate,"
    " (SELECT s.srvid FROM zrcat.SYSSERVERS s WHERE s.srvname = d.remote_server) AS srvid,"
    " d.remote_location AS remote_location, coalesce(d.primary_hash_limit, 10) AS primary_hash_limit,"
    " (SELECT v.source FROM zrcat.zr_view_defs v WHERE t.kind = 'view' AND t.store = 'main'"
    "  AND v.view_name = t.table_name) AS source@TYPE@"
    " FROM temp.zr_tables t LEFT JOIN zrcat.zr_table_defs d ON t.store = 'main' AND d.table_name = t.table_name;"
    // A column's domain, width and scale come from its declared type
    // (engine_catalog_objects.h); a primary key's columns take no NULL.
    // SYSCOLUMN is this view's rows, made again before each statement that
    // reads the catalogue (engine_catalog_objects.h).
    "CREATE TEMP VIEW zr_v_syscolumn AS SELECT t.table_id AS table_id, p.cid + 1 AS column_id,"
    " p.name COLLATE NOCASE AS column_name,"
    " (SELECT d.domain_id FROM zrcat.SYSDOMAIN d WHERE d.domain_name = zr_domain_name(p.type)) AS domain_id,"
    " CASE WHEN p.\"notnull\" = 0 AND p.pk = 0 THEN 'Y' ELSE 'N' END AS nulls,"
    " zr_type_width(p.type) AS width, zr_type_scale(p.type) AS scale,"
    // The default as the definition wrote it when the side store has it
    // (engine_catalog_tables.h), else SQLite's; the check of older
    // catalogues, the user type and 'C' for a computed column from there too.
    " CASE WHEN (SELECT cd.has_default FROM zrcat.zr_column_defs cd WHERE t.store = 'main'"
    "  AND cd.table_name = t.table_name AND cd.column_name = p.name) = 1 THEN zr_default((SELECT cd.dflt FROM"
    "  zrcat.zr_column_defs cd WHERE cd.table_name = t.table_name AND cd.column_name = p.name))"
    "  ELSE zr_default(p.dflt_value) END AS \"default\", CASE p.pk WHEN 0 THEN 'N' ELSE 'Y' END AS pkey,"
    " coalesce((SELECT cd.remarks FROM zrcat.zr_column_defs cd WHERE t.store = 'main'"
    "  AND cd.table_name = t.table_name AND cd.column_name = p.name), (SELECT r.remarks FROM temp.zr_remarks r"
    "  WHERE r.table_name = t.table_name AND r.column_name = p.name)) AS remarks,"
    " (SELECT group_concat(k.check_defn, ' ') FROM zrcat.zr_constraints k WHERE t.store = 'main'"
    "  AND k.table_name = t.table_name AND k.constraint_type = 'C' AND k.column_name = p.name) AS \"check\","
    " (SELECT u.type_id FROM zrcat.zr_column_defs cd JOIN temp.SYSUSERTYPE u ON u.type_name = cd.user_type"
    "  WHERE t.store = 'main' AND cd.table_name = t.table_name AND cd.column_name = p.name) AS user_type,"
    " coalesce((SELECT cd.column_type FROM zrcat.zr_column_defs cd WHERE t.store = 'main'"
    "  AND cd.table_name = t.table_name AND cd.column_name = p.name), 'R') AS column_type"
    " FROM temp.zr_tables t, pragma_table_info(t.table_name, t.store) p"
    " WHERE NOT EXISTS (SELECT 1 FROM temp.zr_hidden h WHERE h.table_name = t.table_name AND h.column_name = p.name);"
    "CREATE TEMP VIEW SYSCOLUMNS AS SELECT t.creator AS creator, t.table_name AS tname, p.name AS cname,"
    " upper(p.type) AS coltype, CASE p.\"notnull\" WHEN 0 THEN 'Y' ELSE 'N' END AS nulls,"
    " CASE p.pk WHEN 0 THEN 'N' ELSE 'Y' END AS in_primary_key, p.cid + 1 AS colno,"
    // The keys the tools join on: the table's id and the column's domain.
    " t.table_id AS table_id, (SELECT d.domain_id FROM zrcat.SYSDOMAIN d WHERE upper(d.domain_name) = upper(p.type))"
    " AS domain_id"
    " FROM temp.zr_tables t, pragma_table_info(t.table_name, t.store) p"
    " WHERE NOT EXISTS (SELECT 1 FROM temp.zr_hidden h WHERE h.table_name = t.table_name AND h.column_name = p.name);"
    "CREATE TEMP VIEW SYSCATALOG AS SELECT t.creator AS creator, t.table_name AS tname,"
    " CASE t.kind WHEN 'view' THEN 'VIEW' ELSE 'TABLE' END AS tabletype,"
    " (SELECT count(*) FROM pragma_table_info(t.table_name, t.store)) AS ncols FROM temp.zr_tables t;";

constexpr char kSideTables[] =
    "CREATE TABLE zrcat.SYSINFO(page_size INTEGER, encryption CHAR(1), blank_padding CHAR(1),"
    " case_sensitivity CHAR(1), default_collation VARCHAR(10), database_version SMALLINT,"
    " classes_version VARCHAR(10));"
    "CREATE TABLE zrcat.SYSCOLLATION(collation_id SMALLINT PRIMARY KEY, collation_label VARCHAR(10),"
    " collation_name VARCHAR(128), collation_order BINARY(1280));"
    "CREATE TABLE zrcat.SYSCOLLATIONMAPPINGS(collation_label VARCHAR(10), collation_name VARCHAR(128),"
    " cs_label VARCHAR(128), so_case_label VARCHAR(128), so_caseless_label VARCHAR(128), jdk_label VARCHAR(128));"
    "CREATE TABLE zrcat.zr_options(user_name VARCHAR(128), \"option\" VARCHAR(128), setting VARCHAR(128));"
    "CREATE TABLE zrcat.SYSDOMAIN(domain_id SMALLINT, domain_name VARCHAR(128), type_id SMALLINT,"
    " \"precision\" SMALLINT);"
    // User names compare and sort without regard to case, as the server's.
    "CREATE TABLE zrcat.SYSUSERPERM(user_id INTEGER, user_name VARCHAR(128) COLLATE NOCASE, resourceauth CHAR(1),"
    " dbaauth CHAR(1), scheduleauth CHAR(1), publishauth CHAR(1), remotedbaauth CHAR(1), user_group CHAR(1),"
    " password BINARY(36), remarks LONG VARCHAR);"
    // The product's system users under their fixed ids: the unload passes
    // them over by name and checks mw_systabgroup and QV_DEBUG by id.
    "INSERT INTO zrcat.SYSUSERPERM(user_id, user_name, resourceauth, dbaauth, scheduleauth, publishauth,"
    " remotedbaauth, user_group, password) VALUES (0, 'SYS', 'Y', 'Y', 'N', 'N', 'N', 'Y', NULL),"
    " (1, 'DBA', 'Y', 'Y', 'Y', 'N', 'N', 'N', NULL), (2, 'PUBLIC', 'N', 'N', 'N', 'N', 'N', 'Y', NULL),"
    " (3, 'dbo', 'Y', 'Y', 'N', 'N', 'N', 'N', NULL), (4, 'mw_systabgroup', 'N', 'N', 'N', 'N', 'N', 'Y', NULL),"
    " (5, 'QV_DEBUG', 'N', 'N', 'N', 'N', 'N', 'N', NULL);"
    "CREATE TABLE zrcat.SYSUSERPERMS(user_id INTEGER, user_name VARCHAR(128) COLLATE NOCASE, resourceauth CHAR(1),"
    " dbaauth CHAR(1), scheduleauth CHAR(1), user_group CHAR(1), publishauth CHAR(1), remotedbaauth CHAR(1),"
    " remarks VARCHAR(128));"
    "INSERT INTO zrcat.SYSUSERPERMS SELECT user_id, user_name, resourceauth, dbaauth, scheduleauth,"
    " user_group, publishauth, remotedbaauth, NULL FROM zrcat.SYSUSERPERM;"
    "CREATE TABLE zrcat.SYSPROCEDURE(proc_id INTEGER, creator INTEGER, proc_name VARCHAR(128),"
    " proc_defn TEXT, remarks TEXT, replicate CHAR(1));"
    "CREATE TABLE zrcat.SYSJAR(jar_id INTEGER, creator INTEGER, jar_name VARCHAR(128), jar_file VARCHAR(255),"
    " create_time TIMESTAMP, update_time TIMESTAMP, remarks TEXT);"
    "CREATE TABLE zrcat.SYSJAVACLASS(class_id INTEGER, replaced_by INTEGER, creator INTEGER, jar_id INTEGER,"
    " type_id SMALLINT, class_name VARCHAR(128), public CHAR(1), component_id INTEGER,"
    " create_time TIMESTAMP, update_time TIMESTAMP, class_descriptor BINARY, remarks TEXT);";

// A plain order: sort positions and case-insensitive positions by byte
// value (letters of either case together), upper and lower forms, and the
// classes (0x20 letter, 0x40 digit, 0x80 space; every character one byte).
void default_order(uint8_t out[kEngineCollationOrderSize]) {
    for (int i = 0; i < 256; ++i) {
        out[i] = static_cast<uint8_t>(i);
        out[256 + i] = static_cast<uint8_t>(i < 128 ? toupper(i) : i);
        out[512 + i] = static_cast<uint8_t>(i < 128 ? toupper(i) : i);
        out[768 + i] = static_cast<uint8_t>(i < 128 ? tolower(i) : i);
        out[1024 + i] = static_cast<uint8_t>(i >= 128 ? 0 : isalpha(i) ? 0x20 : isdigit(i) ? 0x40 : isspace(i) ? 0x80 : 0);
    }
}

// SYSINFO's row and the first collation from what the database's file
// records.
bool database_rows(sqlite3* db, const a_engine_database* d) {
    const a_engine_dbprops& p = d->props;
    const bool own_label = p.collation[0] != '\0';
    const char* label = own_label ? p.collation : kEngineDefaultCollation;
    const char* classes = p.jdk[0] != '\0' ? p.jdk : (p.bits & kEngineDbJava) != 0 ? "1.1.3" : nullptr;
    sqlite3_stmt* info = nullptr;
    bool ok = sqlite3_prepare_v2(db, "INSERT INTO zrcat.SYSINFO VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &info,
                                 nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(info, 1, static_cast<int>(p.page_size));
        sqlite3_bind_text(info, 2, p.cipher != e_dbfile_cipher::none ? "Y" : "N", -1, SQLITE_STATIC);
        sqlite3_bind_text(info, 3, (p.bits & kEngineDbBlankPadding) != 0 ? "Y" : "N", -1, SQLITE_STATIC);
        sqlite3_bind_text(info, 4, (p.bits & kEngineDbCaseRespect) != 0 ? "Y" : "N", -1, SQLITE_STATIC);
        sqlite3_bind_text(info, 5, label, -1, SQLITE_STATIC);
        sqlite3_bind_int(info, 6, p.version);
        if (classes != nullptr) sqlite3_bind_text(info, 7, classes, -1, SQLITE_STATIC);
        ok = sqlite3_step(info) == SQLITE_DONE;
    }
    sqlite3_finalize(info);
    sqlite3_stmt* insert = nullptr;
    if (ok)
        ok = sqlite3_prepare_v2(db, "INSERT INTO zrcat.SYSCOLLATION VALUES (1, ?1, ?2, ?3)", -1, &insert, nullptr) ==
             SQLITE_OK;
    if (ok) {
        uint8_t order[kEngineCollationOrderSize];
        default_order(order);
        sqlite3_bind_text(insert, 1, label, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, own_label ? label : "Code Page 1252, Western European", -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, order, sizeof order, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    return ok;
}

bool side_tables(sqlite3* db, const a_engine_database* d) {
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM zrcat.sqlite_master", -1, &probe, nullptr) != SQLITE_OK)
        return false;
    const bool empty = sqlite3_step(probe) == SQLITE_ROW && sqlite3_column_int(probe, 0) == 0;
    sqlite3_finalize(probe);
    if (!empty) return true;
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    const bool ok = sqlite3_exec(db, kSideTables, nullptr, nullptr, nullptr) == SQLITE_OK && database_rows(db, d) &&
                    engine_catalog_domains(db) && engine_conn_info_catalog(db);
    sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

// A text as a JSON string.
bool json_text(c_engine_buf* out, const uint8_t* p, size_t n) {
    bool ok = out->put_u8('"');
    for (size_t i = 0; ok && i < n; ++i) {
        const uint8_t b = p[i];
        if (b == '"' || b == '\\') {
            ok = out->put_u8('\\') && out->put_u8(b);
        } else if (b < 0x20) {
            char esc[8];
            ut_snprintf(esc, sizeof esc, "\\u%04x", b);
            ok = out->append_text(esc);
        } else {
            ok = out->put_u8(b);
        }
    }
    return ok && out->put_u8('"');
}

struct a_options_json {
    c_engine_buf out;
    bool ok = true;
};

void add_option(void* context, const c_engine_buf& user, const c_engine_buf& name, const c_engine_buf& value) {
    auto* j = static_cast<a_options_json*>(context);
    static const uint8_t kPublic[] = {'P', 'U', 'B', 'L', 'I', 'C'};
    const bool anyone = user.empty();
    j->ok = j->ok && j->out.put_u8(j->out.size() > 1 ? ',' : ' ') && j->out.put_u8('[') &&
            json_text(&j->out, anyone ? kPublic : user.data(), anyone ? sizeof kPublic : user.size()) &&
            j->out.put_u8(',') && json_text(&j->out, name.data(), name.size()) && j->out.put_u8(',') &&
            json_text(&j->out, value.data(), value.size()) && j->out.put_u8(']');
}

// The server's permanent options as a JSON array of [user, option, value].
void permanent_options(sqlite3_context* context, int, sqlite3_value**) {
    auto* c = static_cast<a_engine_catalog*>(sqlite3_user_data(context));
    a_options_json j;
    j.ok = j.out.put_u8('[');
    if (c->state != nullptr) c->state->permanent().each(add_option, &j);
    j.ok = j.ok && j.out.put_u8(']');
    if (!j.ok) return sqlite3_result_error_nomem(context);
    sqlite3_result_text(context, reinterpret_cast<const char*>(j.out.data()), static_cast<int>(j.out.size()),
                        SQLITE_TRANSIENT);
}

void audit(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* c = static_cast<a_engine_catalog*>(sqlite3_user_data(context));
    const unsigned char* text = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
    const char* t = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    if (c->log != nullptr) c->log->text(c->who, "audit text=", t);
    if (c->conn->sql != nullptr) engine_txlog_audit(c->conn->sql->txlog, t);
    sqlite3_result_int(context, 0);
}

// Ends the numbered connection: the number is given up at once, so later
// statements of that connection find it gone.
void drop_connection(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* c = static_cast<a_engine_catalog*>(sqlite3_user_data(context));
    const sqlite3_int64 n = argc > 0 ? sqlite3_value_int64(argv[0]) : 0;
    if (c->state == nullptr || n <= 0 || n > UINT32_MAX || !c->state->request_drop(static_cast<uint32_t>(n))) {
        sqlite3_result_error(context, kEngineConnectionNotFound, -1);
        return;
    }
    engine_sync_locks_release_number(static_cast<uint32_t>(n));
    if (c->log != nullptr) c->log->line(c->who, "drop connection=%lld", static_cast<long long>(n));
    sqlite3_result_int(context, 0);
}

// The catalogue's own objects' ids: SYSTABLE's first, the others' fixed by
// their names, clear of the store's and the side store's ids.
void self_id(sqlite3_context* context, int, sqlite3_value** argv) {
    const unsigned char* name = sqlite3_value_text(argv[0]);
    if (name == nullptr) return sqlite3_result_null(context);
    if (ut_stricmp(reinterpret_cast<const char*>(name), "SYSTABLE") == 0)
        return sqlite3_result_int(context, kEngineCatalogSelfId);
    uint32_t h = 2166136261u;
    for (const unsigned char* p = name; *p != '\0'; ++p) h = (h ^ static_cast<uint8_t>(toupper(*p))) * 16777619u;
    sqlite3_result_int(context, kEngineCatalogSelfId + 1 + static_cast<int>(h % 99998u));
}

// The views with the server-type setting in place: SYSTABLE's server_type
// column, or nothing.
bool make_views(const char* server_type, c_engine_buf* out) {
    char column[64] = "";
    if (server_type != nullptr && server_type[0] != '\0') {
        // The setting's value is the server's own text, quoted as a literal.
        c_engine_buf literal;
        bool ok = literal.put_u8('\'');
        for (const char* p = server_type; ok && *p != '\0'; ++p)
            ok = (*p != '\'' || literal.put_u8('\'')) && literal.put_u8(static_cast<uint8_t>(*p));
        if (!ok || !literal.put_u8('\'') || !literal.put_u8(0)) return false;
        ut_snprintf(column, sizeof column, ", %s AS server_type", reinterpret_cast<const char*>(literal.data()));
    }
    out->clear();
    for (const char* p = kViews; *p != '\0';) {
        const char* mark = strchr(p, '@');
        const char* type_mark = "@TYPE@";
        if (mark == nullptr) return out->append_text(p) && out->put_u8(0);
        if (!out->append(p, static_cast<size_t>(mark - p))) return false;
        if (strncmp(mark, type_mark, 6) == 0) {
            if (!out->append_text(column)) return false;
            p = mark + 6;
        } else {
            if (!out->put_u8('@')) return false;
            p = mark + 1;
        }
    }
    return out->put_u8(0);
}

// Every creator of a table gets a user id (SYSUSERPERM and SYSUSERPERMS)
// when it has none, so SYSTABLE can name it by id.
void user_ids(sqlite3* recorder) {
    sqlite3_stmt* missing = nullptr;
    std::vector<std::string> names;
    if (sqlite3_prepare_v2(recorder,
                           "SELECT DISTINCT creator FROM main.zr_creators c WHERE NOT EXISTS (SELECT 1 FROM"
                           " main.SYSUSERPERM u WHERE u.user_name = c.creator COLLATE NOCASE)",
                           -1, &missing, nullptr) == SQLITE_OK) {
        while (sqlite3_step(missing) == SQLITE_ROW)
            if (const unsigned char* name = sqlite3_column_text(missing, 0); name != nullptr)
                names.emplace_back(reinterpret_cast<const char*>(name));
    }
    sqlite3_finalize(missing);
    for (const std::string& name : names) engine_catalog_add_user(recorder, "main", name.c_str(), false);
}

sqlite3* open_recorder(const char* side, const char* store) {
    sqlite3* r = nullptr;
    if (sqlite3_open_v2(side, &r, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(r);
        return nullptr;
    }
    // Busy or locked by a connection's open transaction: skipped this time.
    sqlite3_busy_timeout(r, 0);
    sqlite3_stmt* attach = nullptr;
    bool ok = sqlite3_prepare_v2(r, "ATTACH ?1 AS store", -1, &attach, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(attach, 1, store, -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(attach) == SQLITE_DONE;
    }
    sqlite3_finalize(attach);
    if (!ok) {
        sqlite3_close(r);
        return nullptr;
    }
    return r;
}

}  // namespace

void engine_catalog_add_user(sqlite3* db, const char* schema, const char* name, bool group) {
    if (name == nullptr || name[0] == '\0') return;
    char* sql[4] = {
        sqlite3_mprintf("INSERT INTO \"%w\".SYSUSERPERM(user_id, user_name, resourceauth, dbaauth, scheduleauth,"
                        " publishauth, remotedbaauth, user_group) SELECT next, ?1, 'N', 'N', 'N', 'N', 'N', ?2 FROM"
                        " (SELECT coalesce(max(user_id), 0) + 1 AS next FROM \"%w\".SYSUSERPERM) WHERE NOT EXISTS"
                        " (SELECT 1 FROM \"%w\".SYSUSERPERM WHERE user_name = ?1 COLLATE NOCASE)",
                        schema, schema, schema),
        sqlite3_mprintf("INSERT INTO \"%w\".SYSUSERPERMS(user_id, user_name, resourceauth, dbaauth, scheduleauth,"
                        " user_group, publishauth, remotedbaauth) SELECT user_id, user_name, 'N', 'N', 'N', user_group,"
                        " 'N', 'N' FROM \"%w\".SYSUSERPERM u WHERE user_name = ?1 COLLATE NOCASE AND NOT EXISTS"
                        " (SELECT 1 FROM \"%w\".SYSUSERPERMS s WHERE s.user_id = u.user_id)",
                        schema, schema, schema),
        // A user named as a group becomes one.
        sqlite3_mprintf("UPDATE \"%w\".SYSUSERPERM SET user_group = 'Y' WHERE ?2 = 'Y' AND user_name = ?1"
                        " COLLATE NOCASE",
                        schema),
        sqlite3_mprintf("UPDATE \"%w\".SYSUSERPERMS SET user_group = 'Y' WHERE ?2 = 'Y' AND user_name = ?1"
                        " COLLATE NOCASE",
                        schema)};
    for (char* text : sql) {
        sqlite3_stmt* add = nullptr;
        if (text != nullptr && sqlite3_prepare_v2(db, text, -1, &add, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(add, 1, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(add, 2, group ? "Y" : "N", -1, SQLITE_STATIC);
            (void)sqlite3_step(add);
        }
        sqlite3_finalize(add);
        sqlite3_free(text);
    }
}

bool engine_catalog_side_path(const a_engine_database* d, char* path, size_t size) {
    const bool in_memory = d->real[0] == '\0' || strncmp(d->real, "file:", 5) == 0;
    if (in_memory)
        ut_snprintf(path, size, "file:zrcat_%s?mode=memory&cache=shared", d->name);
    else
        ut_snprintf(path, size, "%s.catalog", d->real);
    return !in_memory;
}

bool engine_catalog_new_database(const a_engine_database& d, const char* dba_password) {
    char path[kEnginePathMax + 64];
    if (!engine_catalog_side_path(&d, path, sizeof path)) return false;
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    sqlite3_stmt* q = nullptr;
    if (ok && sqlite3_prepare_v2(db, "ATTACH ?1 AS zrcat", -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, path, -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(q) == SQLITE_DONE;
    } else {
        ok = false;
    }
    sqlite3_finalize(q);
    q = nullptr;
    uint8_t hash[kEnginePasswordHashSize];
    ok = ok && side_tables(db, &d) &&
         engine_user_password_hash(dba_password, strlen(dba_password), hash) &&
         sqlite3_prepare_v2(db, "UPDATE zrcat.SYSUSERPERM SET password = ?1 WHERE user_name = 'DBA'", -1, &q,
                            nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_blob(q, 1, hash, sizeof hash, SQLITE_STATIC);
        ok = sqlite3_step(q) == SQLITE_DONE;
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return ok;
}

a_engine_catalog* engine_catalog_attach(sqlite3* db, a_engine_conn* conn) {
    if (db == nullptr || conn == nullptr || conn->database == nullptr) return nullptr;
    char path[kEnginePathMax + 64];
    const a_engine_database* d = conn->database;
    const bool in_memory = !engine_catalog_side_path(d, path, sizeof path);
    if (!in_memory) {
        // ATTACH opens with the connection's own flags, which do not create.
        sqlite3* side = nullptr;
        const int rc = sqlite3_open_v2(path, &side, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_close(side);
        if (rc != SQLITE_OK) return nullptr;
    }
    // The side store may be there already (engine_catalog_side_attach).
    bool ok = sqlite3_db_filename(db, "zrcat") != nullptr;
    if (!ok) {
        sqlite3_stmt* attach = nullptr;
        ok = sqlite3_prepare_v2(db, "ATTACH ?1 AS zrcat", -1, &attach, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_text(attach, 1, path, -1, SQLITE_TRANSIENT);
            ok = sqlite3_step(attach) == SQLITE_DONE;
        }
        sqlite3_finalize(attach);
    }
    // The functions first: the views call them. The object stays with the
    // connection even when the catalogue could not be made (the statements
    // that name it then fail as statements on a missing table do).
    a_engine_catalog* c = new a_engine_catalog;
    c->conn = conn;
    sqlite3_create_function(db, "zr_audit", 1, SQLITE_UTF8, c, audit, nullptr, nullptr);
    sqlite3_create_function(db, "zr_drop_connection", 1, SQLITE_UTF8, c, drop_connection, nullptr, nullptr);
    sqlite3_create_function(db, "zr_permanent_options", 0, SQLITE_UTF8, c, permanent_options, nullptr, nullptr);
    sqlite3_create_function(db, "zr_self_id", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, self_id, nullptr,
                            nullptr);
    const a_engine_config* config = engine_used_config();
    c_engine_buf views;
    ok = ok && side_tables(db, d) && engine_replication_catalog_attach(db) &&
         sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS zrcat.zr_creators(name TEXT PRIMARY KEY, creator TEXT)",
                      nullptr, nullptr, nullptr) == SQLITE_OK &&
         engine_catalog_tables_attach(db, d) && engine_user_tables(db) && engine_object_tables(db) &&
         engine_catalog_objects_before(db, config) &&
         make_views(config != nullptr ? config->catalog_server_type : nullptr, &views) &&
         sqlite3_exec(db, reinterpret_cast<const char*>(views.data()), nullptr, nullptr, nullptr) == SQLITE_OK &&
         engine_catalog_objects_views(db) && engine_tool_statements_attach(db, d);
    if (ok) engine_catalog_objects_users(db, config);
    // The rows made here are no client's: the connection's first statement
    // must not report them as its own changes.
    sqlite3_exec(db, "DELETE FROM temp.zr_one WHERE 0", nullptr, nullptr, nullptr);
    if (ok) c->recorder = open_recorder(path, d->store);
    return c;
}

void engine_catalog_side_attach(sqlite3* db, const a_engine_conn* conn) {
    if (db == nullptr || conn == nullptr || conn->database == nullptr) return;
    if (sqlite3_db_filename(db, "zrcat") != nullptr) return;
    char path[kEnginePathMax + 64];
    // The connection's own flags do not create a missing file.
    (void)engine_catalog_side_path(conn->database, path, sizeof path);
    sqlite3_stmt* attach = nullptr;
    if (sqlite3_prepare_v2(db, "ATTACH ?1 AS zrcat", -1, &attach, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(attach, 1, path, -1, SQLITE_TRANSIENT);
        (void)sqlite3_step(attach);
    }
    sqlite3_finalize(attach);
}

void engine_catalog_detach(a_engine_catalog* catalog) {
    if (catalog == nullptr) return;
    for (sqlite3_stmt* v : catalog->versions) sqlite3_finalize(v);
    engine_catalog_objects_release(&catalog->kept);
    sqlite3_close(catalog->recorder);
    delete catalog;
}

namespace {

// True when a commit on another handle (the connection's own among them)
// may have changed the side store or the database since the last call.
bool changed_since(a_engine_catalog* catalog) {
    static const char* const kVersions[2] = {"PRAGMA main.data_version", "PRAGMA store.data_version"};
    bool changed = !catalog->looked;
    for (int i = 0; i < 2; ++i) {
        sqlite3_stmt*& v = catalog->versions[i];
        if (v == nullptr && sqlite3_prepare_v2(catalog->recorder, kVersions[i], -1, &v, nullptr) != SQLITE_OK) {
            sqlite3_finalize(v);
            v = nullptr;
            return true;
        }
        const bool read = sqlite3_step(v) == SQLITE_ROW;
        const int64_t now = read ? sqlite3_column_int64(v, 0) : 0;
        sqlite3_reset(v);
        if (!read) return true;
        changed = changed || now != catalog->seen[i];
        catalog->seen[i] = now;
    }
    catalog->looked = true;
    return changed;
}

}  // namespace

void engine_catalog_after(a_engine_catalog* catalog) {
    if (catalog == nullptr || catalog->recorder == nullptr || catalog->conn == nullptr) return;
    if (!changed_since(catalog)) return;
    // Tables that appeared since the last request were made by this one
    // (the server runs one request at a time; another connection's
    // uncommitted table shows when that connection commits).
    sqlite3_stmt* add = nullptr;
    bool done = false;
    if (sqlite3_prepare_v2(catalog->recorder,
                           "INSERT OR IGNORE INTO main.zr_creators(name, creator) SELECT name, ?1 FROM "
                           "store.sqlite_master WHERE type IN ('table', 'view')",
                           -1, &add, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(add, 1, engine_user_owner(catalog->conn), -1, SQLITE_TRANSIENT);
        done = sqlite3_step(add) == SQLITE_DONE;
    }
    sqlite3_finalize(add);
    user_ids(catalog->recorder);
    // A dropped table forgets its creator, so one made again gets its own.
    done = sqlite3_exec(catalog->recorder,
                        "DELETE FROM main.zr_creators WHERE name NOT IN (SELECT name FROM store.sqlite_master)",
                        nullptr, nullptr, nullptr) == SQLITE_OK &&
           done;
    engine_catalog_tables_forget(catalog->recorder);
    // Skipped for a lock another connection holds: the next request looks
    // again whether or not anything was committed meanwhile.
    if (!done) catalog->looked = false;
}

void engine_catalog_refresh(a_engine_catalog* catalog, const char* text, size_t length) {
    if (catalog == nullptr || catalog->conn == nullptr || catalog->conn->sql == nullptr) return;
    engine_catalog_objects_refresh(catalog->conn->sql->db, text, length, &catalog->kept);
}

void engine_catalog_request(a_engine_catalog* catalog, c_engine_log* log, const char* who, c_engine_state* state) {
    if (catalog == nullptr) return;
    catalog->log = log;
    catalog->who = who;
    catalog->state = state;
}

bool engine_catalog_key(const char* key) { return ut_stricmp(key, "catalog.server_type") == 0; }

bool engine_catalog_setting(a_engine_config* cfg, const char* key, const char* value, char* error, size_t error_size) {
    if (strlen(value) >= sizeof cfg->catalog_server_type) {
        ut_snprintf(error, error_size, "%s: a server type of at most %zu characters", key,
                    sizeof cfg->catalog_server_type - 1);
        return false;
    }
    ut_snprintf(cfg->catalog_server_type, sizeof cfg->catalog_server_type, "%s", value);
    return true;
}
