#!/usr/bin/env bash
# The unload step of the demo: the stand-in server is started with fenro9 on
# a free loopback port with a database of its own, and a C program on the
# tools library (zrv_unload_demo) makes two tables with keys, checks,
# defaults, a comment and rows in it, unloads the database with DBUnload
# into a reload script and a data folder, prints the script's header and
# the titles of its sections, and makes a second, empty database on the
# same server. The script's sections from the tables to the indexes (CREATE
# TABLE, statistics, INPUT of each table's data file, indexes) are then run
# into that second database by the script runner zrv_scriptrun, which
# prints the rows each table received, and the program prints both
# databases' tables by names and their rows and whether they match. Nothing
# outside the temporary folder is touched. Arguments: the library folder and
# the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvunload unload "$work/zrvunload.db"
links="LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
utility="UID=DBA;PWD=KWT;ENG=zrvunload;DBN=utility_db;$links"
second="ENG=zrvunload;DBN=reloaded;DBF=$work/reloaded.db;$links"
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" "$connection" "$work/reload.sql" "$work/data" \
  "$utility" "$work/reloaded.db" "$second"

# The sections of the tables: from the title "Create tables" to the one
# after "Create indexes and foreign keys".
awk '/^--   Create tables$/ { p = 1 } /^--   Create functions$/ { p = 0 } p' "$work/reload.sql" > "$work/reload_tables.sql"
echo "reload: $(grep -c '^CREATE TABLE' "$work/reload_tables.sql") CREATE TABLE and" \
  "$(grep -c '^INPUT INTO' "$work/reload_tables.sql") INPUT statements into the second database"
LD_LIBRARY_PATH="$lib" "$bin/zrv_scriptrun" "UID=DBA;PWD=sql;$second" "$work/reload_tables.sql"
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" compare "$connection" "UID=DBA;PWD=sql;$second"
