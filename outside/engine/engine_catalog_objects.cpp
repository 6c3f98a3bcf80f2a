// Indexes, keys, domains, groups and permissions of the catalogue
// (engine_catalog_objects.h). The views read SQLite's pragmas over the
// tables engine_catalog.cpp lists (temp.zr_tables); the settings live in
// temporary tables of each connection, filled when its catalogue is
// attached.
#include "outside/engine/engine_catalog_objects.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "outside/engine/engine_catalog.h"
#include "outside/engine/engine_dialect_reader.h"
#include "outside/engine/engine_fixed_texts.h"
#include "outside/engine/engine_options.h"
#include "outside/engine/engine_property.h"
#include "utils/ut_str.h"

namespace {

constexpr char kPrefix[] = "catalog.";

constexpr char kSettingTables[] =
    "CREATE TEMP TABLE zr_owners(table_name TEXT COLLATE NOCASE, owner TEXT);"
    "CREATE TEMP TABLE zr_hidden(table_name TEXT COLLATE NOCASE, column_name TEXT COLLATE NOCASE);"
    "CREATE TEMP TABLE zr_remarks(table_name TEXT COLLATE NOCASE, column_name TEXT COLLATE NOCASE, remarks TEXT);"
    "CREATE TEMP TABLE zr_groups(group_name TEXT COLLATE NOCASE, member TEXT COLLATE NOCASE);"
    "CREATE TEMP TABLE zr_grants(table_name TEXT COLLATE NOCASE, grantee TEXT COLLATE NOCASE, grantor TEXT,"
    " s TEXT, i TEXT, u TEXT, d TEXT, r TEXT, a TEXT);"
    "CREATE TEMP TABLE zr_colgrants(table_name TEXT COLLATE NOCASE, column_name TEXT COLLATE NOCASE,"
    " grantee TEXT COLLATE NOCASE, grantor TEXT, grantable TEXT);"
    "CREATE TEMP TABLE zr_parameters(procedure TEXT COLLATE NOCASE, parm_id INTEGER, parm_name TEXT, mode TEXT,"
    " kind INTEGER, declared TEXT, remarks TEXT, dflt TEXT);"
    // The user types: the settings' (money, smallmoney, ...), then the
    // domains CREATE DOMAIN stored (engine_catalog_tables.h).
    "CREATE TEMP TABLE zr_setting_types(type_id INTEGER, creator INTEGER, domain_id SMALLINT, nulls CHAR(1),"
    " width INTEGER, scale SMALLINT, type_name VARCHAR(128) COLLATE NOCASE, \"default\" LONG VARCHAR,"
    " base_type_str VARCHAR(128));"
    "CREATE TEMP VIEW SYSUSERTYPE AS SELECT type_id, creator, domain_id, nulls, width, scale, type_name,"
    " \"default\", NULL AS \"check\", base_type_str FROM temp.zr_setting_types UNION ALL SELECT type_id, creator,"
    " domain_id, nulls, width, scale, type_name, \"default\", \"check\", base_type_str FROM zrcat.zr_user_types;";

// The index id is the index's row in its store's schema, so the first
// index made has the lowest.
constexpr char kViews[] =
    "CREATE TEMP VIEW zr_indexes AS SELECT t.table_id AS table_id, t.store AS store, l.name AS index_name,"
    " l.origin AS origin, l.\"unique\" AS is_unique,"
    " coalesce((SELECT m.rowid FROM main.sqlite_master m WHERE t.store = 'main' AND m.name = l.name),"
    "  (SELECT z.rowid FROM zrcat.sqlite_master z WHERE t.store = 'zrcat' AND z.name = l.name), l.seq + 1)"
    "  AS index_id"
    " FROM temp.zr_tables t, pragma_index_list(t.table_name, t.store) l WHERE l.origin <> 'pk'"
    // The kept tables' own lookups are no catalogue's indexes.
    " AND l.name NOT LIKE 'zr\\_kx\\_%' ESCAPE '\\';"
    // An index's hash limit, dbspace and comment, and the unique
    // constraints ALTER TABLE made, from the side store's records
    // (engine_catalog_tables.h); its creator is its table's.
    "CREATE TEMP VIEW zr_v_sysindex AS SELECT i.table_id AS table_id, i.index_id AS index_id,"
    " i.index_name AS index_name,"
    " CASE WHEN i.origin = 'u' OR x.kind = 'U' THEN 'U' WHEN i.is_unique THEN 'Y' ELSE 'N' END AS \"unique\","
    " coalesce((SELECT f.file_id FROM zrcat.SYSFILE f WHERE f.dbspace_name = x.dbspace), 0) AS file_id,"
    " (SELECT u.user_id FROM temp.zr_tables t JOIN zrcat.SYSUSERPERM u ON u.user_name = t.creator COLLATE NOCASE"
    "  WHERE t.table_id = i.table_id) AS creator, coalesce(x.hash_limit, 10) AS hash_limit, x.remarks AS remarks"
    " FROM temp.zr_indexes i LEFT JOIN zrcat.zr_index_defs x ON i.store = 'main' AND x.index_name = i.index_name;"
    "CREATE TEMP VIEW zr_v_sysixcol AS SELECT i.table_id AS table_id, i.index_id AS index_id, x.seqno AS sequence,"
    " x.cid + 1 AS column_id, CASE x.\"desc\" WHEN 0 THEN 'A' ELSE 'D' END AS \"order\""
    // Index names are the schema's own, so the store need not be named
    // (SQLite's planner passes a view's store column here as no store).
    " FROM temp.zr_indexes i, pragma_index_xinfo(i.index_name) x WHERE x.\"key\" = 1 AND x.cid >= 0;"
    // One row per column of each foreign key; SQLite numbers the keys of a
    // table from 0.
    // Only the database's own tables have keys (the side store's and the
    // catalogue's have none), and reading the schema itself keeps the
    // pragma out of the inner loops of the statements that join the keys
    // with columns (a table's id is its row in the schema, engine_catalog.cpp).
    "CREATE TEMP VIEW zr_fkeys AS SELECT t.rowid AS foreign_table_id, t.name COLLATE NOCASE AS table_name,"
    " 'main' AS store, f.id + 1 AS foreign_key_id, f.seq AS seq, f.\"table\" AS primary_name,"
    " f.\"from\" AS from_column, f.\"to\" AS to_column, upper(f.on_update) AS on_update,"
    " upper(f.on_delete) AS on_delete, p.rowid AS primary_table_id"
    " FROM main.sqlite_master t, pragma_foreign_key_list(t.name, 'main') f"
    " JOIN main.sqlite_master p ON p.type = 'table' AND p.name = f.\"table\" COLLATE NOCASE"
    " WHERE t.type = 'table' AND t.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND t.name NOT LIKE 'zr\\_%' ESCAPE '\\';"
    "CREATE TEMP VIEW zr_own_keys AS SELECT k.foreign_table_id AS foreign_table_id,"
    " k.foreign_key_id AS foreign_key_id, k.primary_table_id AS primary_table_id, 0 AS root,"
    " 'N' AS check_on_commit, 'Y' AS nulls,"
    // The role is the primary table's name; a second key to the same
    // table has its number behind it.
    " k.primary_name || CASE WHEN EXISTS (SELECT 1 FROM temp.zr_fkeys o WHERE o.foreign_table_id ="
    "  k.foreign_table_id AND o.primary_table_id = k.primary_table_id AND o.foreign_key_id > k.foreign_key_id)"
    "  THEN k.foreign_key_id ELSE '' END AS role, k.table_name AS table_name, k.store AS store"
    " FROM temp.zr_fkeys k WHERE k.seq = 0;"
    // SQLite's own keys (their comments from the side store), then the keys
    // the side store keeps (engine_catalog_tables.h), which SQLite could not
    // add to a table.
    "CREATE TEMP VIEW zr_v_sysforeignkey AS SELECT o.foreign_table_id, o.foreign_key_id, o.primary_table_id,"
    " o.root, o.check_on_commit, o.nulls, o.role, (SELECT z.remarks FROM zrcat.zr_keys z WHERE o.store = 'main'"
    "  AND z.stored = 0 AND z.table_name = o.table_name AND z.role = o.role) AS remarks, 10 AS hash_limit"
    " FROM temp.zr_own_keys o"
    // A store's table id is its row in the schema (engine_catalog.cpp), read
    // here straight from the schema: a view of views joined twice costs
    // more than the catalogue statements may.
    " UNION ALL SELECT t.rowid, z.fkey_id, p.rowid, 0, z.check_on_commit, 'Y', z.role, z.remarks,"
    " z.hash_limit FROM zrcat.zr_keys z"
    " JOIN main.sqlite_master t ON t.type = 'table' AND t.name = z.table_name COLLATE NOCASE"
    " JOIN main.sqlite_master p ON p.type = 'table' AND p.name = z.primary_table COLLATE NOCASE WHERE z.stored = 1;"
    // A key without its primary columns named refers to the primary key,
    // its columns in column order.
    // SQLite's keys are read once: the planner would otherwise call the
    // schema's pragmas once per column of every table.
    "CREATE TEMP VIEW zr_v_sysfkcol AS WITH zr_keys_read AS MATERIALIZED (SELECT * FROM temp.zr_fkeys)"
    " SELECT k.foreign_table_id AS foreign_table_id,"
    " k.foreign_key_id AS foreign_key_id, fc.column_id AS foreign_column_id, pc.column_id AS primary_column_id"
    " FROM zr_keys_read k JOIN temp.SYSCOLUMN fc ON fc.table_id = k.foreign_table_id"
    "  AND fc.column_name = k.from_column"
    " JOIN temp.SYSCOLUMN pc ON pc.table_id = k.primary_table_id AND (pc.column_name = k.to_column"
    "  OR (k.to_column IS NULL AND pc.pkey = 'Y' AND (SELECT count(*) FROM temp.SYSCOLUMN o WHERE"
    "  o.table_id = pc.table_id AND o.pkey = 'Y' AND o.column_id <= pc.column_id) = k.seq + 1))"
    // The kept keys' columns, pair by pair in their order.
    " UNION ALL SELECT t.rowid, z.fkey_id, fc.cid + 1, pc.cid + 1 FROM zrcat.zr_keys z"
    " JOIN main.sqlite_master t ON t.type = 'table' AND t.name = z.table_name COLLATE NOCASE"
    " JOIN main.sqlite_master p ON p.type = 'table' AND p.name = z.primary_table COLLATE NOCASE"
    " JOIN json_each(z.foreign_columns) f JOIN json_each(z.primary_columns) q ON q.key = f.key"
    " JOIN pragma_table_info(t.name, 'main') fc ON fc.name = f.value COLLATE NOCASE"
    " JOIN pragma_table_info(p.name, 'main') pc ON pc.name = q.value COLLATE NOCASE WHERE z.stored = 1;"
    // The referential actions: 'C' is the update event, 'D' the delete
    // event; a key without an action has no row.
    "CREATE TEMP VIEW zr_actions AS SELECT primary_table_id AS table_id, foreign_table_id, foreign_key_id,"
    " 'C' AS event, on_update AS action FROM temp.zr_fkeys WHERE seq = 0"
    " UNION ALL SELECT primary_table_id, foreign_table_id, foreign_key_id, 'D', on_delete FROM temp.zr_fkeys"
    " WHERE seq = 0"
    " UNION ALL SELECT p.rowid, t.rowid, z.fkey_id, 'C', z.on_update FROM zrcat.zr_keys z"
    " JOIN main.sqlite_master t ON t.type = 'table' AND t.name = z.table_name COLLATE NOCASE"
    " JOIN main.sqlite_master p ON p.type = 'table' AND p.name = z.primary_table COLLATE NOCASE"
    " WHERE z.stored = 1 AND z.on_update IS NOT NULL"
    " UNION ALL SELECT p.rowid, t.rowid, z.fkey_id, 'D', z.on_delete FROM zrcat.zr_keys z"
    " JOIN main.sqlite_master t ON t.type = 'table' AND t.name = z.table_name COLLATE NOCASE"
    " JOIN main.sqlite_master p ON p.type = 'table' AND p.name = z.primary_table COLLATE NOCASE"
    " WHERE z.stored = 1 AND z.on_delete IS NOT NULL;"
    "CREATE TEMP VIEW zr_v_systrigger AS SELECT table_id, foreign_table_id, foreign_key_id, event,"
    " CASE action WHEN 'CASCADE' THEN 'C' WHEN 'SET NULL' THEN 'N' WHEN 'SET DEFAULT' THEN 'D' ELSE 'R' END"
    "  AS referential_action, 'A' AS trigger_time, NULL AS trigger_id, NULL AS trigger_name,"
    " NULL AS trigger_defn, NULL AS remarks, NULL AS source"
    " FROM temp.zr_actions WHERE action <> 'NO ACTION'"
    // The triggers CREATE TRIGGER made, those SQLite runs and those it
    // only keeps (engine_object_statements.h).
    " UNION ALL SELECT m.rowid, NULL, NULL, z.event, NULL, z.trigger_time, z.trigger_id, z.trigger_name,"
    " z.trigger_defn, z.remarks, z.source FROM zrcat.zr_triggers z"
    " JOIN main.sqlite_master m ON m.type = 'table' AND m.name = z.table_name COLLATE NOCASE;"
    // The settings' groups, then those GRANT MEMBERSHIP made
    // (engine_user_statements.h).
    "CREATE TEMP VIEW zr_v_sysgroup AS SELECT g.user_id AS group_id, m.user_id AS group_member"
    " FROM (SELECT group_name, member FROM temp.zr_groups UNION SELECT group_name, member FROM"
    " zrcat.zr_user_groups) z JOIN zrcat.SYSUSERPERM g ON g.user_name = z.group_name"
    " JOIN zrcat.SYSUSERPERM m ON m.user_name = z.member;"
    // A grantee with column grants and no table grant has a row of its own
    // that grants nothing but the columns.
    "CREATE TEMP VIEW zr_grant_pairs AS SELECT table_name, grantee FROM temp.zr_grants"
    " UNION SELECT table_name, grantee FROM temp.zr_colgrants;"
    "CREATE TEMP VIEW zr_v_systableperm AS SELECT t.table_id AS stable_id, u.user_id AS grantee,"
    " coalesce((SELECT r.user_id FROM zrcat.SYSUSERPERM r WHERE r.user_name = coalesce(g.grantor,"
    "  (SELECT c.grantor FROM temp.zr_colgrants c WHERE c.table_name = p.table_name AND c.grantee = p.grantee"
    "  AND c.grantor IS NOT NULL))), t.creator) AS grantor,"
    " coalesce(g.s, 'N') AS selectauth, coalesce(g.i, 'N') AS insertauth, coalesce(g.d, 'N') AS deleteauth,"
    " coalesce(g.u, 'N') AS updateauth,"
    " CASE WHEN EXISTS (SELECT 1 FROM temp.zr_colgrants c WHERE c.table_name = p.table_name"
    "  AND c.grantee = p.grantee AND c.grantable = 'G') THEN 'G'"
    "  WHEN EXISTS (SELECT 1 FROM temp.zr_colgrants c WHERE c.table_name = p.table_name"
    "  AND c.grantee = p.grantee) THEN 'Y' ELSE 'N' END AS updatecols,"
    " coalesce(g.a, 'N') AS alterauth, coalesce(g.r, 'N') AS referenceauth"
    " FROM temp.zr_grant_pairs p JOIN SYSTABLE t ON t.table_name = p.table_name COLLATE NOCASE"
    " JOIN zrcat.SYSUSERPERM u ON u.user_name = p.grantee"
    " LEFT JOIN temp.zr_grants g ON g.table_name = p.table_name AND g.grantee = p.grantee"
    // The GRANTs' rows, one per grantor; updatecols from their UPDATE( ).
    " UNION ALL SELECT t.table_id, u.user_id, coalesce(r.user_id, t.creator), g.s, g.i, g.d, g.u,"
    " CASE WHEN EXISTS (SELECT 1 FROM zrcat.zr_user_colgrants c WHERE c.table_name = g.table_name"
    "  AND c.grantee = g.grantee AND c.grantor = g.grantor AND c.privilege_type = 8 AND c.grantable = 'Y') THEN 'G'"
    "  WHEN EXISTS (SELECT 1 FROM zrcat.zr_user_colgrants c WHERE c.table_name = g.table_name"
    "  AND c.grantee = g.grantee AND c.grantor = g.grantor AND c.privilege_type = 8) THEN 'Y' ELSE 'N' END,"
    " g.a, g.r"
    " FROM zrcat.zr_user_grants g JOIN SYSTABLE t ON t.table_name = g.table_name COLLATE NOCASE"
    " JOIN zrcat.SYSUSERPERM u ON u.user_name = g.grantee LEFT JOIN zrcat.SYSUSERPERM r ON r.user_name = g.grantor;"
    "CREATE TEMP VIEW zr_v_syscolperm AS SELECT t.table_id AS table_id, u.user_id AS grantee,"
    " coalesce((SELECT r.user_id FROM zrcat.SYSUSERPERM r WHERE r.user_name = g.grantor), t.creator) AS grantor,"
    " c.column_id AS column_id, 8 AS privilege_type, g.grantable AS is_grantable"
    " FROM temp.zr_colgrants g JOIN SYSTABLE t ON t.table_name = g.table_name COLLATE NOCASE"
    " JOIN SYSCOLUMN c ON c.table_id = t.table_id AND c.column_name = g.column_name COLLATE NOCASE"
    " JOIN zrcat.SYSUSERPERM u ON u.user_name = g.grantee"
    // The column GRANTs: 1 SELECT, 8 UPDATE, 16 REFERENCE.
    " UNION ALL SELECT t.table_id, u.user_id, coalesce(r.user_id, t.creator), c.column_id, g.privilege_type,"
    " g.grantable FROM zrcat.zr_user_colgrants g JOIN SYSTABLE t ON t.table_name = g.table_name COLLATE NOCASE"
    " JOIN SYSCOLUMN c ON c.table_id = t.table_id AND c.column_name = g.column_name COLLATE NOCASE"
    " JOIN zrcat.SYSUSERPERM u ON u.user_name = g.grantee LEFT JOIN zrcat.SYSUSERPERM r ON r.user_name = g.grantor;"
    // Parameter kinds: 0 a parameter, 1 a result-set column, 4 the return
    // value.
    "CREATE TEMP VIEW zr_v_sysprocparm AS SELECT p.proc_id AS proc_id, z.parm_id AS parm_id, z.kind AS parm_type,"
    " CASE WHEN z.mode IN ('in', 'inout') THEN 'Y' ELSE 'N' END AS parm_mode_in,"
    " CASE WHEN z.mode IN ('out', 'inout') THEN 'Y' ELSE 'N' END AS parm_mode_out,"
    " (SELECT d.domain_id FROM zrcat.SYSDOMAIN d WHERE d.domain_name = zr_domain_name(z.declared)) AS domain_id,"
    " zr_type_width(z.declared) AS width, zr_type_scale(z.declared) AS scale, z.parm_name AS parm_name,"
    " z.remarks AS remarks, z.dflt AS \"default\""
    " FROM temp.zr_parameters z JOIN zrcat.SYSPROCEDURE p ON p.proc_name = z.procedure"
    // The parameters of the definitions CREATE PROCEDURE and FUNCTION kept
    // (engine_procedures.h): a domain's by its base type.
    " UNION ALL SELECT z.proc_id, z.parm_id, z.parm_type,"
    " CASE WHEN z.mode IN ('in', 'inout') THEN 'Y' ELSE 'N' END, CASE WHEN z.mode IN ('out', 'inout') THEN 'Y'"
    "  ELSE 'N' END,"
    " coalesce((SELECT u.domain_id FROM temp.SYSUSERTYPE u WHERE u.type_name = z.declared COLLATE NOCASE),"
    "  (SELECT d.domain_id FROM zrcat.SYSDOMAIN d WHERE d.domain_name = zr_domain_name(z.declared))),"
    " coalesce((SELECT u.width FROM temp.SYSUSERTYPE u WHERE u.type_name = z.declared COLLATE NOCASE),"
    "  zr_type_width(z.declared)),"
    " coalesce((SELECT u.scale FROM temp.SYSUSERTYPE u WHERE u.type_name = z.declared COLLATE NOCASE),"
    "  zr_type_scale(z.declared)), z.parm_name, NULL, z.dflt FROM zrcat.zr_proc_parms z;"
    // The constraints of the side store's records (engine_catalog_tables.h):
    // a unique constraint's index by its name, or else the lowest of
    // SQLite's unique constraints over the same columns; a foreign key's by
    // its role; a column check's column.
    "CREATE TEMP VIEW zr_v_sysconstraint AS SELECT c.constraint_id AS constraint_id,"
    " c.constraint_type AS constraint_type, m.rowid AS table_id,"
    " CASE c.constraint_type WHEN 'U' THEN coalesce((SELECT x.rowid FROM main.sqlite_master x WHERE"
    "  x.type = 'index' AND x.tbl_name = m.name AND x.name = c.index_name COLLATE NOCASE), (SELECT min(x.rowid) FROM"
    "  pragma_index_list(m.name, 'main') l JOIN main.sqlite_master x ON x.type = 'index' AND x.name = l.name"
    "  WHERE l.origin = 'u' AND (SELECT json_group_array(lower(xi.name)) FROM pragma_index_xinfo(l.name) xi"
    "  WHERE xi.\"key\" = 1 AND xi.cid >= 0) = lower(c.columns))) END AS index_id,"
    " CASE c.constraint_type WHEN 'F' THEN coalesce((SELECT z.fkey_id FROM zrcat.zr_keys z WHERE z.stored = 1"
    "  AND z.table_name = c.table_name AND z.role = c.role),"
    // A key of CREATE TABLE is SQLite's own: the lowest over its columns.
    "  (SELECT min(k.id) + 1 FROM pragma_foreign_key_list(m.name, 'main') k WHERE c.role IS NULL AND k.seq = 0"
    "  AND (SELECT json_group_array(lower(f.\"from\")) FROM (SELECT g.\"from\" FROM"
    "  pragma_foreign_key_list(m.name, 'main') g WHERE g.id = k.id ORDER BY g.seq) f) = lower(c.columns))) END"
    "  AS fkey_id,"
    " CASE c.constraint_type WHEN 'C' THEN (SELECT p.cid + 1 FROM pragma_table_info(m.name, 'main') p"
    "  WHERE p.name = c.column_name) END AS column_id, c.constraint_name AS constraint_name"
    " FROM zrcat.zr_constraints c"
    " JOIN main.sqlite_master m ON m.type = 'table' AND m.name = c.table_name COLLATE NOCASE;"
    "CREATE TEMP VIEW zr_v_syscheck AS SELECT c.constraint_id AS check_id, c.check_defn AS check_defn"
    " FROM zrcat.zr_constraints c"
    " JOIN main.sqlite_master m ON m.type = 'table' AND m.name = c.table_name COLLATE NOCASE"
    " WHERE c.constraint_type IN ('C', 'T');"
    // A table's attributes: 1 its clustered index ("0" the primary key,
    // else the index's or the foreign key's id), 2 its PCTFREE.
    "CREATE TEMP VIEW SYSATTRIBUTE AS SELECT * FROM (SELECT 'T' AS object_type, m.rowid AS object_id,"
    " 1 AS attribute_id, CASE WHEN d.pk_clustered = 1 THEN '0' ELSE coalesce((SELECT CAST(x.rowid AS TEXT)"
    "  FROM main.sqlite_master x JOIN zrcat.zr_index_defs i ON i.index_name = x.name WHERE x.type = 'index'"
    "  AND x.tbl_name = m.name AND i.clustered = 1), (SELECT CAST(z.fkey_id AS TEXT) FROM zrcat.zr_keys z"
    "  WHERE z.stored = 1 AND z.table_name = m.name AND z.clustered = 1)) END AS attribute_value"
    " FROM zrcat.zr_table_defs d"
    " JOIN main.sqlite_master m ON m.type = 'table' AND m.name = d.table_name COLLATE NOCASE)"
    " WHERE attribute_value IS NOT NULL"
    " UNION ALL SELECT 'T', m.rowid, 2, d.pctfree FROM zrcat.zr_table_defs d JOIN main.sqlite_master m"
    " ON m.type = 'table' AND m.name = d.table_name COLLATE NOCASE WHERE d.pctfree IS NOT NULL;";

// The objects kept as tables, in the order they are made again (a later
// one's rows may read an earlier one): each is its view's (zr_v_<name>)
// rows. Views this complex, joined and sorted in one statement, are more
// than SQLite's planner reads right every time; tables are plain rows.
struct a_kept {
    const char* name;
    const char* columns;
};
constexpr a_kept kKept[] = {
    {"SYSCOLUMN",
     "table_id INTEGER, column_id INTEGER, column_name VARCHAR(128) COLLATE NOCASE, domain_id SMALLINT,"
     " nulls CHAR(1), width INTEGER, scale SMALLINT, \"default\" LONG VARCHAR, pkey CHAR(1), remarks VARCHAR(254),"
     " \"check\" LONG VARCHAR, user_type SMALLINT, column_type CHAR(1)"},
    {"SYSINDEX",
     "table_id INTEGER, index_id INTEGER, index_name VARCHAR(128) COLLATE NOCASE, \"unique\" CHAR(1),"
     " file_id SMALLINT, creator INTEGER, hash_limit INTEGER, remarks VARCHAR(254)"},
    {"SYSIXCOL", "table_id INTEGER, index_id INTEGER, sequence SMALLINT, column_id INTEGER, \"order\" CHAR(1)"},
    {"SYSFOREIGNKEY",
     "foreign_table_id INTEGER, foreign_key_id SMALLINT, primary_table_id INTEGER, root INTEGER,"
     " check_on_commit CHAR(1), nulls CHAR(1), role VARCHAR(128) COLLATE NOCASE, remarks VARCHAR(254),"
     " hash_limit INTEGER"},
    {"SYSFKCOL", "foreign_table_id INTEGER, foreign_key_id SMALLINT, foreign_column_id INTEGER,"
                 " primary_column_id INTEGER"},
    {"SYSTRIGGER", "table_id INTEGER, foreign_table_id INTEGER, foreign_key_id SMALLINT, event CHAR(1),"
                   " referential_action CHAR(1), trigger_time CHAR(1), trigger_id INTEGER,"
                   " trigger_name VARCHAR(128) COLLATE NOCASE, trigger_defn LONG VARCHAR, remarks LONG VARCHAR,"
                   " source LONG VARCHAR"},
    {"SYSGROUP", "group_id INTEGER, group_member INTEGER"},
    {"SYSTABLEPERM",
     "stable_id INTEGER, grantee INTEGER, grantor INTEGER, selectauth CHAR(1), insertauth CHAR(1),"
     " deleteauth CHAR(1), updateauth CHAR(1), updatecols CHAR(1), alterauth CHAR(1), referenceauth CHAR(1)"},
    {"SYSCOLPERM", "table_id INTEGER, grantee INTEGER, grantor INTEGER, column_id INTEGER,"
                   " privilege_type SMALLINT, is_grantable CHAR(1)"},
    {"SYSPROCPARM",
     "proc_id INTEGER, parm_id SMALLINT, parm_type SMALLINT, parm_mode_in CHAR(1), parm_mode_out CHAR(1),"
     " domain_id SMALLINT, width INTEGER, scale SMALLINT, parm_name VARCHAR(128) COLLATE NOCASE,"
     " remarks VARCHAR(254), \"default\" LONG VARCHAR"},
    {"SYSCONSTRAINT",
     "constraint_id INTEGER, constraint_type CHAR(1), table_id INTEGER, index_id INTEGER, fkey_id SMALLINT,"
     " column_id INTEGER, constraint_name VARCHAR(128)"},
    {"SYSCHECK", "check_id INTEGER, check_defn LONG VARCHAR"},
};

// Whether the text names the table as a word of its own (not inside a
// quoted text or a comment).
bool names_word(const char* text, size_t length, const char* name) {
    engine_dialect::c_reader r(text, length);
    while (!r.end()) {
        const size_t k = r.token();
        if (engine_dialect::word_char(r.peek()) && r.is_word(k, name)) return true;
        r.skip(k);
    }
    return false;
}

// Servers above this version keep their indexes in SYSZENDAVINDEX too.
constexpr uint64_t kNewerIndexVersion = 11999;

// A version text's number, major * 1000 + minor * 100 + patch, each part
// held below a million so nothing overflows.
uint64_t version_number(const char* text) {
    uint64_t parts[3] = {};
    const char* p = text;
    while (*p != '\0' && !isdigit(static_cast<unsigned char>(*p))) ++p;
    for (int i = 0; i < 3 && isdigit(static_cast<unsigned char>(*p)); ++i) {
        for (; isdigit(static_cast<unsigned char>(*p)); ++p)
            parts[i] = std::min<uint64_t>(parts[i] * 10 + static_cast<uint64_t>(*p - '0'), 999999);
        if (*p != '.') break;
        ++p;
    }
    return parts[0] * 1000 + parts[1] * 100 + parts[2];
}

// The domains the driver's type expressions ask for, by id.
// The domains and their ids: the column type codes the synchronisation
// client reads from SYSCOLUMN.domain_id, the same the log writer gives each
// column (engine_txlog.cpp).
struct a_domain {
    const char* name;
    int id;
};
constexpr a_domain kDomains[] = {
    {"smallint", 1},          {"integer", 2},           {"numeric", 3},         {"float", 4},
    {"double", 5},            {"date", 6},              {"char", 7},            {"varchar", 8},
    {"long varchar", 10},     {"binary", 11},           {"long binary", 12},    {"timestamp", 13},
    {"time", 14},             {"tinyint", 19},          {"bigint", 20},         {"unsigned int", 21},
    {"unsigned smallint", 22}, {"unsigned bigint", 23}, {"bit", 24},            {"java.lang.Object", 25},
    {"java.io.Serializable", 26}, {"decimal", 27},      {"varbinary", 28},      {"uniqueidentifier", 29},
    {"timestamp with time zone", 17},
};

bool has(const std::string& upper_text, const char* word) { return upper_text.find(word) != std::string::npos; }

std::string upper_of(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// "(n" or "(p,s)": the numbers given, or -1.
void type_numbers(const char* declared, int* first, int* second) {
    *first = *second = -1;
    const char* open = declared != nullptr ? strchr(declared, '(') : nullptr;
    if (open == nullptr) return;
    char* end = nullptr;
    const long a = strtol(open + 1, &end, 10);
    if (end == open + 1) return;
    *first = static_cast<int>(a);
    while (*end == ' ') ++end;
    if (*end != ',') return;
    const long b = strtol(end + 1, &end, 10);
    *second = static_cast<int>(b);
}

// ---- Functions the views call ----

void fn_domain_name(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_text(context, engine_domain_name(reinterpret_cast<const char*>(sqlite3_value_text(argv[0]))), -1,
                        SQLITE_STATIC);
}

void fn_type_width(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int(context, engine_type_width(reinterpret_cast<const char*>(sqlite3_value_text(argv[0]))));
}

void fn_type_scale(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int(context, engine_type_scale(reinterpret_cast<const char*>(sqlite3_value_text(argv[0]))));
}

// The rows of a table or view, counted on the connection that asks.
void fn_row_count(sqlite3_context* context, int, sqlite3_value** argv) {
    const char* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const char* store = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (name == nullptr || store == nullptr) return sqlite3_result_null(context);
    char* sql = sqlite3_mprintf("SELECT count(*) FROM \"%w\".\"%w\"", store, name);
    if (sql == nullptr) return sqlite3_result_error_nomem(context);
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(sqlite3_context_db_handle(context), sql, -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        sqlite3_result_int64(context, sqlite3_column_int64(count, 0));
    else
        sqlite3_result_null(context);
    sqlite3_finalize(count);
    sqlite3_free(sql);
}

// The default as the server shows it: the special values by name.
void fn_default(sqlite3_context* context, int, sqlite3_value** argv) {
    const char* value = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (value == nullptr) return sqlite3_result_null(context);
    const std::string u = upper_of(value);
    if (u == "CURRENT_TIMESTAMP") return sqlite3_result_text(context, "current timestamp", -1, SQLITE_STATIC);
    if (u == "CURRENT_DATE") return sqlite3_result_text(context, "current date", -1, SQLITE_STATIC);
    if (u == "CURRENT_TIME") return sqlite3_result_text(context, "current time", -1, SQLITE_STATIC);
    sqlite3_result_value(context, argv[0]);
}

// ---- Settings ----

struct a_setting {
    std::string key;  // after "catalog."
    std::string value;
};

std::vector<a_setting> settings_of(const a_engine_config* config) {
    std::vector<a_setting> out;
    if (config == nullptr) return out;
    const char* p = reinterpret_cast<const char*>(config->catalog_objects.data());
    const char* end = p + config->catalog_objects.size();
    while (p < end) {
        const char* key = p;
        p += strlen(p) + 1;
        if (p >= end) break;
        const char* value = p;
        p += strlen(p) + 1;
        out.push_back({key + strlen(kPrefix), value});
    }
    return out;
}

// The parts of a value between ':' (or the separator given).
std::vector<std::string> split(const std::string& value, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = value.find(separator, start);
        parts.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// "<table>.<column>" or "<table>": split at the last dot when `column`.
void table_column(const std::string& rest, bool column, std::string* table, std::string* name) {
    const size_t dot = column ? rest.rfind('.') : std::string::npos;
    *table = dot == std::string::npos ? rest : rest.substr(0, dot);
    *name = dot == std::string::npos ? "" : rest.substr(dot + 1);
}

bool insert(sqlite3* db, const char* sql, std::initializer_list<const std::string*> values) {
    sqlite3_stmt* s = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK;
    int n = 0;
    for (const std::string* v : values) {
        ++n;
        if (!ok) break;
        if (v == nullptr) sqlite3_bind_null(s, n);
        else sqlite3_bind_text(s, n, v->c_str(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    }
    ok = ok && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return ok;
}

// A grant's letters as the permission columns hold them.
std::string auth(const std::string& letters, char letter) {
    for (char c : letters) {
        if (c == letter) return "Y";
        if (c == toupper(static_cast<unsigned char>(letter))) return "G";
    }
    return "N";
}

bool fill_settings(sqlite3* db, const a_engine_config* config) {
    bool ok = true;
    std::map<std::string, int> parameters;  // per procedure, numbered in order
    for (const a_setting& s : settings_of(config)) {
        const std::string& k = s.key;
        std::string table, column;
        if (ut_stricmp(k.c_str(), "hide") == 0) {
            // <table>[.<column>],...: gone from the listings, as in an older
            // catalogue.
            for (const std::string& item : split(s.value, ',')) {
                if (item.empty()) continue;
                table_column(item, item.find('.') != std::string::npos, &table, &column);
                ok = ok && insert(db, "INSERT INTO temp.zr_hidden VALUES (?1, ?2)",
                                  {&table, column.empty() ? nullptr : &column});
            }
        } else if (ut_strnicmp(k.c_str(), "owner.", 6) == 0) {
            table = k.substr(6);
            ok = ok && insert(db, "INSERT INTO temp.zr_owners VALUES (?1, ?2)", {&table, &s.value});
        } else if (ut_strnicmp(k.c_str(), "remarks.", 8) == 0) {
            // "<table>.<column>" names a column's remarks.
            const std::string rest = k.substr(8);
            table_column(rest, rest.find('.') != std::string::npos, &table, &column);
            ok = ok && insert(db, "INSERT INTO temp.zr_remarks VALUES (?1, ?2, ?3)",
                              {&table, column.empty() ? nullptr : &column, &s.value});
        } else if (ut_strnicmp(k.c_str(), "group.", 6) == 0) {
            const std::string group = k.substr(6);
            for (const std::string& member : split(s.value, ','))
                if (!member.empty())
                    ok = ok && insert(db, "INSERT INTO temp.zr_groups VALUES (?1, ?2)", {&group, &member});
        } else if (ut_strnicmp(k.c_str(), "grant.", 6) == 0) {
            table = k.substr(6);
            const std::vector<std::string> p = split(s.value, ':');
            const std::string letters = p.size() > 1 ? p[1] : "";
            const std::string grantor = p.size() > 2 ? p[2] : "";
            const std::string a[6] = {auth(letters, 's'), auth(letters, 'i'), auth(letters, 'u'),
                                      auth(letters, 'd'), auth(letters, 'r'), auth(letters, 'a')};
            ok = ok && insert(db, "INSERT INTO temp.zr_grants VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                              {&table, &p[0], grantor.empty() ? nullptr : &grantor, &a[0], &a[1], &a[2], &a[3],
                               &a[4], &a[5]});
        } else if (ut_strnicmp(k.c_str(), "parameter.", 10) == 0) {
            // <name>:<mode>:<kind>:<declared type>[:<remarks>[:<default>]],
            // empty ones none.
            const std::string procedure = k.substr(10);
            const std::vector<std::string> p = split(s.value, ':');
            static const char* const kKinds[] = {"parameter", "result", "", "", "return"};
            std::string kind = "0";
            for (int i = 0; i < 5; ++i)
                if (p.size() > 2 && kKinds[i][0] != '\0' && ut_stricmp(p[2].c_str(), kKinds[i]) == 0)
                    kind = std::to_string(i);
            const std::string id = std::to_string(++parameters[upper_of(procedure.c_str())]);
            const std::string none;
            ok = ok && insert(db, "INSERT INTO temp.zr_parameters VALUES (?1, ?2, ?3, lower(?4), ?5, ?6, ?7, ?8)",
                              {&procedure, &id, &p[0], p.size() > 1 ? &p[1] : &none, &kind,
                               p.size() > 3 ? &p[3] : &none, p.size() > 4 && !p[4].empty() ? &p[4] : nullptr,
                               p.size() > 5 && !p[5].empty() ? &p[5] : nullptr});
        } else if (ut_strnicmp(k.c_str(), "user_type.", 10) == 0) {
            // <width>,<scale>[,<base type>]
            const std::string name = k.substr(10);
            const std::vector<std::string> p = split(s.value, ',');
            const std::string width = p[0];
            const std::string scale = p.size() > 1 ? p[1] : "0";
            const std::string base = p.size() > 2 ? p[2] : "numeric";
            ok = ok && insert(db,
                              "INSERT INTO temp.zr_setting_types(type_id, creator, domain_id, nulls, width, scale,"
                              " type_name, base_type_str) SELECT 100 + count(*), 0, (SELECT d.domain_id FROM"
                              " zrcat.SYSDOMAIN d WHERE d.domain_name = zr_domain_name(?4)), 'Y', ?2, ?3, ?1, ?4 FROM"
                              " temp.zr_setting_types",
                              {&name, &width, &scale, &base});
        } else if (ut_strnicmp(k.c_str(), "colgrant.", 9) == 0) {
            table_column(k.substr(9), true, &table, &column);
            const std::vector<std::string> p = split(s.value, ':');
            const std::string grantable = p.size() > 1 && (p[1] == "G" || p[1] == "g") ? "G" : "Y";
            const std::string grantor = p.size() > 2 ? p[2] : "";
            ok = ok && insert(db, "INSERT INTO temp.zr_colgrants VALUES (?1, ?2, ?3, ?4, ?5)",
                              {&table, &column, &p[0], grantor.empty() ? nullptr : &grantor, &grantable});
        }
    }
    return ok;
}

}  // namespace

const char* engine_domain_name(const char* declared) {
    const std::string u = upper_of(declared);
    if (u.empty()) return "long varchar";
    if (has(u, "JAVA.")) {
        for (const a_domain& d : kDomains)
            if (ut_stricmp(d.name, declared) == 0) return d.name;
    }
    const bool is_unsigned = has(u, "UNSIGNED");
    if (has(u, "BIGINT")) return is_unsigned ? "unsigned bigint" : "bigint";
    if (has(u, "SMALLINT")) return is_unsigned ? "unsigned smallint" : "smallint";
    if (has(u, "TINYINT")) return "tinyint";
    if (has(u, "INT")) return is_unsigned ? "unsigned int" : "integer";
    if (has(u, "BIT") || has(u, "BOOL")) return "bit";
    // The store keeps a FLOAT in 8 bytes, as the log says.
    if (has(u, "DOUB") || has(u, "FLOA")) return "double";
    if (has(u, "REAL")) return "float";
    if (has(u, "NUMERIC")) return "numeric";
    if (has(u, "DEC")) return "decimal";
    if (has(u, "UNIQUEIDENTIFIER")) return "uniqueidentifier";
    if (has(u, "LONG BINARY") || has(u, "BLOB")) return "long binary";
    if (has(u, "VARBINARY")) return "varbinary";
    if (has(u, "BINARY")) return "binary";
    if (has(u, "LONG VARCHAR") || has(u, "TEXT") || has(u, "CLOB")) return "long varchar";
    if (has(u, "VARCHAR")) return "varchar";
    if (has(u, "CHAR")) return "char";
    if (has(u, "TIMESTAMP") && has(u, "TIME ZONE")) return "timestamp with time zone";
    if (has(u, "TIMESTAMP") || has(u, "DATETIME")) return "timestamp";
    if (has(u, "DATE")) return "date";
    if (has(u, "TIME")) return "time";
    return "varchar";
}

int engine_domain_code(const char* declared) {
    const char* name = engine_domain_name(declared);
    for (const a_domain& d : kDomains)
        if (strcmp(d.name, name) == 0) return d.id;
    return 8;
}

int engine_type_width(const char* declared) {
    int first = -1, second = -1;
    type_numbers(declared, &first, &second);
    const char* d = engine_domain_name(declared);
    static const struct {
        const char* domain;
        int width;
    } kFixed[] = {{"smallint", 2},  {"unsigned smallint", 2}, {"integer", 4}, {"unsigned int", 4},
                  {"bigint", 8},    {"unsigned bigint", 8},   {"tinyint", 1}, {"bit", 1},
                  {"float", 4},     {"double", 8},            {"date", 4},    {"time", 8},
                  {"timestamp", 8}, {"timestamp with time zone", 8}, {"uniqueidentifier", 16}};
    for (const auto& f : kFixed)
        if (strcmp(d, f.domain) == 0) return f.width;
    if (first > 0) return first;
    if (strcmp(d, "numeric") == 0 || strcmp(d, "decimal") == 0) return 30;
    if (strncmp(d, "long", 4) == 0 || strncmp(d, "java", 4) == 0) return 32767;
    return strcmp(d, "varchar") == 0 ? 32767 : 1;
}

int engine_time_fraction(const char* declared) {
    const char* d = engine_domain_name(declared);
    if (strcmp(d, "time") != 0 && strcmp(d, "timestamp") != 0) return -1;
    int first = -1, second = -1;
    type_numbers(declared, &first, &second);
    return first >= 0 && first <= 9 ? first : -1;
}

int engine_type_scale(const char* declared) {
    int first = -1, second = -1;
    type_numbers(declared, &first, &second);
    const char* d = engine_domain_name(declared);
    if (engine_time_fraction(declared) > 0) return engine_time_fraction(declared);
    if (strcmp(d, "numeric") != 0 && strcmp(d, "decimal") != 0) return 0;
    return second >= 0 ? second : first >= 0 ? 0 : 6;
}

bool engine_catalog_objects_before(sqlite3* db, const a_engine_config* config) {
    sqlite3_create_function(db, "zr_domain_name", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_domain_name,
                            nullptr, nullptr);
    sqlite3_create_function(db, "zr_type_width", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_type_width,
                            nullptr, nullptr);
    sqlite3_create_function(db, "zr_type_scale", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_type_scale,
                            nullptr, nullptr);
    sqlite3_create_function(db, "zr_row_count", 2, SQLITE_UTF8, nullptr, fn_row_count, nullptr, nullptr);
    sqlite3_create_function(db, "zr_default", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn_default, nullptr,
                            nullptr);
    return sqlite3_exec(db, kSettingTables, nullptr, nullptr, nullptr) == SQLITE_OK && fill_settings(db, config);
}

bool engine_catalog_objects_views(sqlite3* db) {
    if (sqlite3_exec(db, kViews, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (sqlite3_exec(db, "CREATE TEMP TABLE zr_kept_mark(generation INTEGER); INSERT INTO temp.zr_kept_mark VALUES (0)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    for (const a_kept& k : kKept) {
        char* sql = sqlite3_mprintf("CREATE TEMP TABLE %s(%s)", k.name, k.columns);
        const bool ok = sql != nullptr && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_free(sql);
        if (!ok) return false;
    }
    // The catalogue statements of an unload read one table at a time: by
    // table id they find its rows without reading every table's.
    if (sqlite3_exec(db,
                     "CREATE INDEX temp.zr_kx_column ON SYSCOLUMN(table_id, column_id);"
                     "CREATE INDEX temp.zr_kx_index ON SYSINDEX(table_id, index_id);"
                     "CREATE INDEX temp.zr_kx_ixcol ON SYSIXCOL(table_id, index_id);"
                     "CREATE INDEX temp.zr_kx_fkey ON SYSFOREIGNKEY(foreign_table_id, foreign_key_id);"
                     "CREATE INDEX temp.zr_kx_fkcol ON SYSFKCOL(foreign_table_id, foreign_key_id);"
                     "CREATE INDEX temp.zr_kx_trigger ON SYSTRIGGER(foreign_table_id, foreign_key_id);"
                     "CREATE INDEX temp.zr_kx_constraint ON SYSCONSTRAINT(table_id);"
                     "CREATE INDEX temp.zr_kx_check ON SYSCHECK(check_id);",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    // The kept tables are filled when a statement names them.
    // A newer server's index table, when the setting makes the server one.
    const a_engine_config* config = engine_used_config();
    const char* version = config != nullptr ? engine_fixed_setting(*config, "fixed.setup") : nullptr;
    if (version != nullptr && version_number(version) > kNewerIndexVersion)
        return sqlite3_exec(db, "CREATE TEMP VIEW SYSZENDAVINDEX AS SELECT * FROM temp.SYSINDEX", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    return true;
}

namespace {

// The versions the kept tables depend on, read now; false when one could
// not be read (then nothing is taken as still right).
bool read_versions(sqlite3* db, a_kept_state* state, int64_t now[6]) {
    static const char* const kPragmas[5] = {"PRAGMA main.schema_version", "PRAGMA zrcat.schema_version",
                                            "PRAGMA temp.schema_version", "PRAGMA zrcat.data_version",
                                            "PRAGMA main.data_version"};
    for (int i = 0; i < 5; ++i) {
        sqlite3_stmt*& v = state->versions[i];
        if (v == nullptr && sqlite3_prepare_v2(db, kPragmas[i], -1, &v, nullptr) != SQLITE_OK) {
            sqlite3_finalize(v);
            v = nullptr;
            return false;
        }
        const bool read = sqlite3_step(v) == SQLITE_ROW;
        now[i] = read ? sqlite3_column_int64(v, 0) : 0;
        sqlite3_reset(v);
        if (!read) return false;
    }
    now[5] = sqlite3_total_changes64(db);
    return true;
}

// The generation the kept tables' rows were made in, as the connection's
// transaction has it now; -1 when it cannot be read.
int64_t read_generation(sqlite3* db, a_kept_state* state) {
    sqlite3_stmt*& m = state->mark_read;
    if (m == nullptr && sqlite3_prepare_v2(db, "SELECT generation FROM temp.zr_kept_mark", -1, &m, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m);
        m = nullptr;
        return -1;
    }
    const int64_t g = sqlite3_step(m) == SQLITE_ROW ? sqlite3_column_int64(m, 0) : -1;
    sqlite3_reset(m);
    return g;
}

bool write_generation(sqlite3* db, a_kept_state* state, int64_t generation) {
    sqlite3_stmt*& m = state->mark_write;
    if (m == nullptr &&
        sqlite3_prepare_v2(db, "UPDATE temp.zr_kept_mark SET generation = ?1", -1, &m, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m);
        m = nullptr;
        return false;
    }
    sqlite3_bind_int64(m, 1, generation);
    const bool ok = sqlite3_step(m) == SQLITE_DONE && sqlite3_changes(db) == 1;
    sqlite3_reset(m);
    return ok;
}

}  // namespace

void engine_catalog_objects_release(a_kept_state* state) {
    if (state == nullptr) return;
    for (sqlite3_stmt*& v : state->versions) {
        sqlite3_finalize(v);
        v = nullptr;
    }
    sqlite3_finalize(state->mark_read);
    sqlite3_finalize(state->mark_write);
    state->mark_read = state->mark_write = nullptr;
    state->known = false;
}

void engine_catalog_objects_refresh(sqlite3* db, const char* text, size_t length, a_kept_state* state) {
    static_assert(std::size(kKept) <= std::size(a_kept_state{}.fresh), "a freshness flag per kept table");
    // Which kept tables the text names (SYSZENDAVINDEX is SYSINDEX's view);
    // the foreign-key columns and the column permissions are read through
    // SYSCOLUMN, which comes first.
    bool named[std::size(kKept)] = {};
    bool any = false;
    for (size_t i = 0; i < std::size(kKept); ++i) {
        named[i] = text == nullptr || names_word(text, length, kKept[i].name) ||
                   (strcmp(kKept[i].name, "SYSINDEX") == 0 && names_word(text, length, "SYSZENDAVINDEX"));
        any = any || named[i];
    }
    if (!any) return;
    for (size_t i = 0; i < std::size(kKept); ++i)
        if (named[i] && (strcmp(kKept[i].name, "SYSFKCOL") == 0 || strcmp(kKept[i].name, "SYSCOLPERM") == 0))
            named[0] = true;
    // Anything changed since the tables were last made: all are stale.
    int64_t now[6] = {};
    const bool read = state != nullptr && read_versions(db, state, now);
    if (state != nullptr && (!read || !state->known || memcmp(now, state->seen, sizeof now) != 0 ||
                             read_generation(db, state) != state->generation))
        for (bool& f : state->fresh) f = false;
    for (size_t i = 0; i < std::size(kKept); ++i) {
        if (!named[i] || (state != nullptr && state->fresh[i])) continue;
        const a_kept& k = kKept[i];
        std::string lower = k.name;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        char* sql = sqlite3_mprintf("DELETE FROM temp.%s; INSERT INTO temp.%s SELECT * FROM temp.zr_v_%s", k.name,
                                    k.name, lower.c_str());
        const bool made = sql != nullptr && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_free(sql);
        if (state != nullptr) state->fresh[i] = made && read;
    }
    // The rebuild's own changes are counted in: the next statement compares
    // against the state after it.
    if (state != nullptr)
        state->known = write_generation(db, state, ++state->generation) && read_versions(db, state, state->seen);
    // The rows made here are no client's: the statement's own changes are
    // counted from the next one on.
    (void)sqlite3_exec(db, "DELETE FROM temp.zr_one WHERE 0", nullptr, nullptr, nullptr);
}

void engine_catalog_objects_users(sqlite3* db, const a_engine_config* config) {
    if (config == nullptr) return;
    const char* p = reinterpret_cast<const char*>(config->users.data());
    const char* end = p + config->users.size();
    while (p < end) {
        engine_catalog_add_user(db, "zrcat", p, false);
        p += strlen(p) + 1;
        if (p < end) p += strlen(p) + 1;
    }
    for (const a_setting& s : settings_of(config)) {
        const std::string& k = s.key;
        if (ut_strnicmp(k.c_str(), "owner.", 6) == 0) {
            engine_catalog_add_user(db, "zrcat", s.value.c_str(), false);
        } else if (ut_strnicmp(k.c_str(), "group.", 6) == 0) {
            engine_catalog_add_user(db, "zrcat", k.c_str() + 6, true);
            for (const std::string& member : split(s.value, ','))
                if (!member.empty()) engine_catalog_add_user(db, "zrcat", member.c_str(), false);
        } else if (ut_strnicmp(k.c_str(), "procedure.", 10) == 0) {
            // <owner>[:<remarks>]: the procedure in the side store, once.
            const std::vector<std::string> p = split(s.value, ':');
            const std::string name = k.substr(10);
            engine_catalog_add_user(db, "zrcat", p[0].c_str(), false);
            (void)insert(db,
                         "INSERT INTO zrcat.SYSPROCEDURE(proc_id, creator, proc_name, remarks) SELECT next,"
                         " (SELECT u.user_id FROM zrcat.SYSUSERPERM u WHERE u.user_name = ?2 COLLATE NOCASE), ?1, ?3"
                         " FROM (SELECT coalesce(max(proc_id), 0) + 1 AS next FROM zrcat.SYSPROCEDURE) WHERE NOT"
                         " EXISTS (SELECT 1 FROM zrcat.SYSPROCEDURE WHERE proc_name = ?1 COLLATE NOCASE)",
                         {&name, &p[0], p.size() > 1 ? &p[1] : nullptr});
        } else if (ut_strnicmp(k.c_str(), "grant.", 6) == 0 || ut_strnicmp(k.c_str(), "colgrant.", 9) == 0) {
            const std::vector<std::string> parts = split(s.value, ':');
            if (!parts[0].empty()) engine_catalog_add_user(db, "zrcat", parts[0].c_str(), false);
            if (parts.size() > 2 && !parts[2].empty()) engine_catalog_add_user(db, "zrcat", parts[2].c_str(), false);
        }
    }
}

bool engine_catalog_domains(sqlite3* db) {
    for (const a_domain& d : kDomains) {
        const std::string name = d.name;
        const std::string number = std::to_string(d.id);
        if (!insert(db, "INSERT INTO zrcat.SYSDOMAIN(domain_id, domain_name, type_id) VALUES (?1, ?2, ?1)",
                    {&number, &name}))
            return false;
    }
    return true;
}

bool engine_catalog_objects_key(const char* key) {
    static const char* const kKinds[] = {"owner.",     "remarks.",  "group.",     "grant.",
                                         "colgrant.",  "procedure.", "parameter.", "user_type."};
    if (ut_strnicmp(key, kPrefix, sizeof kPrefix - 1) != 0) return false;
    if (ut_stricmp(key + sizeof kPrefix - 1, "hide") == 0) return true;
    for (const char* kind : kKinds)
        if (ut_strnicmp(key + sizeof kPrefix - 1, kind, strlen(kind)) == 0) return true;
    return false;
}

bool engine_catalog_objects_setting(a_engine_config* cfg, const char* key, const char* value, char* error,
                                    size_t error_size) {
    const char* dot = strchr(key + sizeof kPrefix - 1, '.');
    if (dot != nullptr && dot[1] == '\0') {
        ut_snprintf(error, error_size, "%s: a setting needs a name after its kind", key);
        return false;
    }
    if (!cfg->catalog_objects.append(key, strlen(key) + 1) || !cfg->catalog_objects.append(value, strlen(value) + 1)) {
        ut_snprintf(error, error_size, "out of memory");
        return false;
    }
    return true;
}
