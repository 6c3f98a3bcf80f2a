#!/usr/bin/env bash
# The synchronisation step of the demo: a remote database on the stand-in
# server (fenro9, its log read online) with table parts in publication
# demo_pub for site site1, and syncserv, the stand-in synchronisation
# server, with its consolidated SQLite database holding parts and a row of
# its own. A C program on libvostra9.so (zrv_sync_demo) sets the remote up,
# changes rows and runs DBSynchronizeLog twice: each run uploads the
# remote's changes (its counts printed), syncserv applies them and sends
# the consolidated rows the remote lacks, which the run applies; both
# databases' rows are printed after each run. Nothing outside the
# temporary folder is touched. Arguments: the library folder and the
# program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvremote sync "$work/zrvremote.db" -zr-log-online -zr-foreign-keys
remote_server="$server"
consolidated="$work/consolidated.db"
python3 - "$consolidated" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE parts(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40))")
db.commit()
PY
"$bin/syncserv" -port 0 -port-file "$work/syncport" -parent-pid $$ -lifetime 60 -consolidated "$consolidated" \
  -event-log "$work/syncserv.log" &
syncserv=$!
trap 'kill "$syncserv" 2>/dev/null && wait "$syncserv" 2>/dev/null; demo_cleanup' EXIT
for _ in $(seq 100); do [ -s "$work/syncport" ] && break; sleep 0.1; done
address="host=127.0.0.1;port=$(cat "$work/syncport")"
echo "sync: syncserv on $address with its consolidated database"

consolidated_rows() {
    echo "sync: the consolidated database's rows:"
    python3 - "$consolidated" <<'PY'
import sqlite3, sys
for row in sqlite3.connect(sys.argv[1]).execute("SELECT id, name FROM parts ORDER BY id"):
    print("sync:   %d %s" % row)
PY
}
consolidated_insert() {
    python3 - "$consolidated" "$1" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO parts VALUES (?, ?)", (int(sys.argv[2]), sys.argv[3]))
db.commit()
PY
    echo "sync: consolidated row $1 '$2' inserted"
}

export LD_LIBRARY_PATH="$lib"
"$bin/zrv_sync_demo" setup "$connection"
consolidated_insert 10 gear
"$bin/zrv_sync_demo" sync "$connection" "$address"
"$bin/zrv_sync_demo" show "$connection"
consolidated_rows
"$bin/zrv_sync_demo" change "$connection"
consolidated_insert 11 spring
"$bin/zrv_sync_demo" sync "$connection" "$address"
"$bin/zrv_sync_demo" show "$connection"
consolidated_rows
