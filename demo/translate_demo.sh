#!/usr/bin/env bash
# The log translation step of the demo: the stand-in server is started with
# fenro9 on a free loopback port with a database of its own (its log's clock
# fixed, so the script's times are too), and a C program on the tools
# library (zrv_translate_demo) does a little work on two connections and
# translates the database's log through the server with DBTranslateLog,
# printing the script. Nothing outside the temporary folder is touched.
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

"$bin/fenro9" -n zrvlog -zr-create "$work/zrvlog.db" -zr-port 0 -zr-port-file "$work/port" \
  -zr-lifetime 60 -zr-parent-pid $$ -zr-log-clock 1765558320 -zr-log-online &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
echo "translate: stand-in server zrvlog on 127.0.0.1:$port"
connection="UID=DBA;PWD=sql;ENG=zrvlog;DBN=zrvlog;LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
LD_LIBRARY_PATH="$lib" "$bin/zrv_translate_demo" "$connection" "$work/zrvlog.sql"
