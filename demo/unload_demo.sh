#!/usr/bin/env bash
# The unload step of the demo: the stand-in server is started with fenro9 on
# a free loopback port with a database of its own, and a C program on the
# tools library (zrv_unload_demo) makes two tables with keys, checks,
# defaults, a comment, an index, a foreign key and rows in it, users with
# passwords, a group with members and grants, a view, a procedure, a
# function and a trigger (demo/unload_demo_schema.h), unloads the database with DBUnload
# into a reload script and a data folder, prints the script's header and
# the titles of its sections, and makes a second, empty database on the
# same server. The script's sections from the users to the passwords (GRANT
# CONNECT, groups and memberships, CREATE TABLE with its grants, statistics,
# INPUT of each table's data file, indexes, the function, the view, the
# procedure, the trigger, the users' passwords) are then run into that
# second database by the script runner zrv_scriptrun, which prints the rows
# each table received, and the program prints both databases' tables by
# names and their rows, the users, groups and grants, the views,
# procedures, functions and triggers with their owners and the view's
# rows, and whether they match; a user then connects with its own password and
# is refused with another. Last the first database is rebuilt in place
# and compared again with the second. Nothing
# outside the temporary folder is touched. Arguments: the library folder and
# the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvunload unload "$work/zrvunload.db" -x sharedmemory,tcpip
links="LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
utility="UID=DBA;PWD=KWT;ENG=zrvunload;DBN=utility_db;$links"
# Kept running between connections: a user of its own is known only to a
# database that runs.
second="ENG=zrvunload;DBN=reloaded;DBF=$work/reloaded.db;AutoStop=NO;$links"
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" "$connection" "$work/reload.sql" "$work/data" \
  "$utility" "$work/reloaded.db" "$second"

# The sections from the title "Create users, groups and authorities" to
# the users' passwords: users, tables, data, indexes, functions, views,
# procedures, triggers and the rest of the schema (the options are the
# server's defaults).
awk '/^--   Create users, groups and authorities$/ { p = 1 } /^--   Set database options$/ { p = 0 } p' \
  "$work/reload.sql" > "$work/reload_tables.sql"
echo "reload: $(grep -c '^GRANT CONNECT' "$work/reload_tables.sql") GRANT CONNECT," \
  "$(grep -c '^CREATE TABLE' "$work/reload_tables.sql") CREATE TABLE," \
  "$(grep -c '^INPUT INTO' "$work/reload_tables.sql") INPUT," \
  "$(grep -ci '^CREATE VIEW' "$work/reload_tables.sql") CREATE VIEW," \
  "$(grep -ci '^CREATE PROCEDURE' "$work/reload_tables.sql") CREATE PROCEDURE," \
  "$(grep -ci '^CREATE FUNCTION' "$work/reload_tables.sql") CREATE FUNCTION and" \
  "$(grep -ci '^CREATE TRIGGER' "$work/reload_tables.sql") CREATE TRIGGER statements into the second database"
grep -i '^CREATE \(VIEW\|PROCEDURE\|FUNCTION\|TRIGGER\)' "$work/reload_tables.sql" | cut -c1-60 | sed 's/^/reload: /'
grep '^GRANT' "$work/reload_tables.sql" | sed 's/ENCRYPTED .*/ENCRYPTED .../; s/^/reload: /'
LD_LIBRARY_PATH="$lib" "$bin/zrv_scriptrun" "UID=DBA;PWD=sql;$second" "$work/reload_tables.sql"
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" compare "$connection" "UID=DBA;PWD=sql;$second"
# The users came with their passwords: clerk connects to the reloaded
# database with its own, and not with another.
echo "reload: clerk with its own password:"
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" connect "UID=clerk;PWD=counter;$second"
echo "reload: clerk with another password:"
! LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" connect "UID=clerk;PWD=wrong;$second"

# The database rebuilt in place (over shared memory, alone on it): the new
# files take the old names, and its rows, users and objects are what they
# were, as the comparison with the reloaded copy shows.
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" rebuild "UID=DBA;PWD=sql;ENG=zrvunload;DBN=zrvunload;LINKS=ShMem" \
  "ENG=zrvunload;DBN=zrvunload;DBF=$work/zrvunload.db;AutoStop=NO;$links"
echo "rebuild: files left with an R name: $(find "$work" -maxdepth 1 -name '*R' | wc -l)"
LD_LIBRARY_PATH="$lib" "$bin/zrv_unload_demo" compare "$connection" "UID=DBA;PWD=sql;$second"
