#!/usr/bin/env bash
# The extraction step of the demo: the stand-in server is started with fenro9
# on a free loopback port with a consolidated database, and a C program on
# the tools library (zrv_extract_demo) makes its tables, rows, publisher,
# the remote user field1 and the publication field1 subscribes to (some
# columns and rows of orders, all customers), then extracts field1's share
# with DBUnload. The script's statements that build the remote database are
# listed, the whole script is run by zrv_scriptrun into an empty database
# on the same server, and both
# databases' tables, rows, publications and remote users are printed: the
# remote one holds the share only, with the consolidated database as its
# publisher. Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvextract extract "$work/zrvextract.db"
links="LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
remote="ENG=zrvextract;DBN=field1;DBF=$work/field1.db;AutoStop=NO;$links"
LD_LIBRARY_PATH="$lib" "$bin/zrv_extract_demo" extract "$connection" "$work/field1.sql" "$work/data"
grep -E '^(CREATE (TABLE|PUBLICATION|REMOTE TYPE)|INPUT INTO|GRANT (CONSOLIDATE|REMOTE|PUBLISH)|START SUBSCRIPTION|CREATE SUBSCRIPTION)' \
  "$work/field1.sql" | sed 's/^/script      | /'
echo "--- consolidated database"
LD_LIBRARY_PATH="$lib" "$bin/zrv_extract_demo" show "$connection"
LD_LIBRARY_PATH="$lib" "$bin/zrv_extract_demo" fresh "UID=DBA;PWD=KWT;ENG=zrvextract;DBN=utility_db;$links" \
  "$work/field1.db" "$remote"
LD_LIBRARY_PATH="$lib" "$bin/zrv_scriptrun" "UID=DBA;PWD=sql;$remote" "$work/field1.sql" >/dev/null
echo "--- field1's database, reloaded from the extraction"
LD_LIBRARY_PATH="$lib" "$bin/zrv_extract_demo" show "UID=DBA;PWD=sql;$remote"
