#!/usr/bin/env bash
# The log-transfer step of the demo: the stand-in server is started with
# fenro9 on a free loopback port with a database whose table "items" its
# log marks replicated, and a C program (zrv_transfer_demo) changes the
# table as a client, then follows the database's log as a log-transfer
# agent with the four exports, printing the commands of the one committed
# transaction; the server's item log shows the truncation controls it
# sent. Nothing outside the temporary folder is touched.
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

"$bin/fenro9" -n zrvlog -zr-create "$work/zrvlog.db" -zr-log-online -zr-log-replicate items -zr-port 0 \
  -zr-port-file "$work/port" -zr-lifetime 60 -zr-parent-pid $$ -zr-item-log "$work/items.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
echo "transfer: stand-in server zrvlog on 127.0.0.1:$port"
LD_LIBRARY_PATH="$lib" "$bin/zrv_transfer_demo" \
  "UID=DBA;PWD=sql;ENG=zrvlog;DBN=zrvlog;LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
sed -n 's/.*\(log control op=.*\)/transfer: the server: \1/p' "$work/items.log"
