#!/usr/bin/env bash
# The backup step of the demo: the stand-in server is started with fenro9 on
# a free loopback port with a database of its own, a C program on the tools
# library (zrv_dbbackup_demo) backs the database up into a folder with
# DBBackup, renaming the log, and truncates the log with DBTruncateLog; the
# copies in the backup folder and the logs beside the database are listed.
# Nothing outside the temporary folder is touched.
# Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
work="$(mktemp -d)"
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" QNTMP="$work" QNLANG=en QNCHARSET=utf8
mkdir "$work/db"

"$bin/fenro9" -n zrvbackup -zr-create "$work/db/zrvbackup.db" -zr-port 0 -zr-port-file "$work/port" \
  -zr-lifetime 60 -zr-parent-pid $$ &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
echo "backup: stand-in server zrvbackup on 127.0.0.1:$port"
LD_LIBRARY_PATH="$lib" "$bin/zrv_dbbackup_demo" \
  "UID=DBA;PWD=sql;ENG=zrvbackup;LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}" \
  "$work/backup"
echo "backup: the copies"
(cd "$work/backup" && ls -l | sed 's/^/backup:   /')
echo "backup: the server's logs"
(cd "$work/db" && ls -1 *.log | sed 's/^/backup:   /')
