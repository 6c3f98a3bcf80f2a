#!/usr/bin/env bash
# The tools' step of the demo: the stand-in server is started with fenro9 on
# a free loopback port with a database of its own, and a C program on the
# tools library (zrv_collations_demo) connects to it the tools' way
# (StartDatabaseWithCA), lists the database's collations with the
# collation-name exports, and extracts the database's default collation
# with DBCollate into a collation definition file whose header line it
# prints; then a second one (zrv_info_demo) prints the database's
# information with its page usage (DBInfo, DBInfoDump) and validates every
# table (DBValidate). Nothing outside the temporary folder is touched.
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

"$bin/fenro9" -n zrvtools -zr-create "$work/zrvtools.db" -zr-port 0 -zr-port-file "$work/port" \
  -zr-lifetime 60 -zr-parent-pid $$ &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
echo "tools: stand-in server zrvtools on 127.0.0.1:$port"
connection="UID=DBA;PWD=sql;ENG=zrvtools;DBN=zrvtools;LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
LD_LIBRARY_PATH="$lib" "$bin/zrv_collations_demo" "$connection" "$work/zrvtools.col"
# The same database's information and page usage, then every table validated.
LD_LIBRARY_PATH="$lib" "$bin/zrv_info_demo" "$connection"
